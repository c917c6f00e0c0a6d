// The SQL Server Browser answer on a loopback UDP port, so server enumeration can be tested without
// broadcasting: requests 0x02 (broadcast form) and 0x03 (all instances) get every instance, 0x04 with an
// instance name gets that one (no answer for an unknown name). The answer is 0x05, the length of the
// data (two bytes, little-endian) and the records
//   ServerName;S;InstanceName;I;IsClustered;No;Version;V;tcp;PORT;;
// It listens on 127.0.0.1 (or another address of this machine, for a test in a network namespace of its own)
// and answers only requests from loopback addresses and from its own address.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvaro::tds {

struct BrowserInstance {
    std::string serverName;
    std::string instanceName = "MSSQLSERVER";
    std::string version; // empty: this server's version
    uint16_t tcpPort = 0;
};

class BrowserResponder {
public:
    BrowserResponder() = default;
    ~BrowserResponder();
    BrowserResponder(const BrowserResponder&) = delete;
    BrowserResponder& operator=(const BrowserResponder&) = delete;

    void AddInstance(BrowserInstance instance);
    // Port 0: an ephemeral one. Address: an IPv4 address of this machine. Throws std::runtime_error when
    // it cannot.
    void Start(uint16_t port = 0, const std::string& address = "127.0.0.1");
    uint16_t Port() const { return port_; }
    void Stop();
    int RequestsAnswered() const { return answered_; }

    // The answer to one request; empty when there is none to give. Public for its own tests.
    std::vector<uint8_t> Answer(const uint8_t* request, size_t size) const;

private:
    void Loop();
    mutable std::mutex mutex_;
    std::vector<BrowserInstance> instances_;
    int fd_ = -1;
    uint32_t address_ = 0; // network order
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> answered_{0};
};

} // namespace kelvaro::tds
