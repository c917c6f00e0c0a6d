/*
 * Answers SQL Server Browser requests on a UDP socket from a background thread. AddInstance fills
 * the instance list under a mutex. Start binds the socket, opens a wake pipe and runs Loop, which
 * polls both and replies to each request through Answer. Answer reads the list under the same
 * mutex, so instances may be added while the responder runs. Stop writes a byte to the pipe, joins
 * the thread and closes the descriptors; the destructor calls it.
 */
#include "TdsBrowser.h"

#include "TdsDatabase.h"
#include "TdsText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvaro::tds {

BrowserResponder::~BrowserResponder()
{
    Stop();
}

void BrowserResponder::AddInstance(BrowserInstance instance)
{
    std::lock_guard lock(mutex_);
    // An instance without a version gets this server's version string at the time it is added.
    if (instance.version.empty())
        instance.version = VersionString();
    instances_.push_back(std::move(instance));
}

std::vector<uint8_t> BrowserResponder::Answer(const uint8_t* request, size_t size) const
{
    if (size == 0)
        return {};
    std::string wanted;
    size_t limit = 65535;
    if (request[0] == 0x02 || request[0] == 0x03) {
        // The 0x02 and 0x03 requests must be exactly one byte; longer ones get no answer.
        if (size != 1)
            return {};
    } else if (request[0] == 0x04) {
        // The instance name: up to 32 bytes, optionally NUL-terminated.
        const char* name = reinterpret_cast<const char*>(request + 1);
        // The length is bounded by the bytes after the type byte, so a name without a NUL ends
        // with the datagram. For example, 0x04 followed by "SQLEXPRESS" gives 10.
        const size_t len = strnlen(name, size - 1);
        if (len == 0 || len > 32)
            return {};
        wanted.assign(name, len);
        // A single-instance answer is limited to 1024 bytes of data. The other requests keep
        // 65535, the most the two-byte length can carry.
        limit = 1024;
    } else {
        return {};
    }
    std::string data;
    {
        std::lock_guard lock(mutex_);
        for (const auto& i : instances_) {
            // With no name every instance matches; with a name, the match ignores case.
            if (!wanted.empty() && !EqualsNoCase(wanted, i.instanceName))
                continue;
            data += "ServerName;" + i.serverName + ";InstanceName;" + i.instanceName +
                    ";IsClustered;No;Version;" + i.version + ";tcp;" + std::to_string(i.tcpPort) + ";;";
        }
    }
    if (data.empty() || data.size() > limit)
        return {};
    // Data of 300 bytes gives the header bytes 0x05, 0x2C, 0x01.
    std::vector<uint8_t> out{0x05, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void BrowserResponder::Start(uint16_t port, const std::string& address)
{
    // A second Start throws rather than opening another socket.
    if (fd_ >= 0)
        throw std::runtime_error("the Browser responder is already running");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || addr.sin_addr.s_addr == INADDR_ANY) {
        ::close(fd);
        throw std::runtime_error("not an address to answer on: " + address);
    }
    socklen_t len = sizeof addr;
    // getsockname reads back the port the system chose when port is 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0 || ::pipe2(wake_, O_CLOEXEC) < 0) {
        const std::string err = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot bind UDP " + address + ":" + std::to_string(port) + ": " + err);
    }
    // fd_, address_ and port_ are set before the thread starts, because Loop reads fd_ and
    // address_.
    fd_ = fd;
    address_ = addr.sin_addr.s_addr;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
}

void BrowserResponder::Stop()
{
    // Stop does nothing when the responder was never started, so the destructor may always call
    // it.
    if (fd_ < 0)
        return;
    const char byte = 1;
    // The byte wakes poll in Loop, which returns. The thread is joined before the descriptors
    // close, so Loop never polls a closed one.
    [[maybe_unused]] const ssize_t w = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    fd_ = -1;
}

void BrowserResponder::Loop()
{
    uint8_t buf[2048];
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A poll failure other than EINTR ends the thread. After EINTR the revents stay 0 and the
        // loop starts over.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Any event on the wake pipe ends the loop before the socket is read.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Answers go to this machine and nowhere else.
        const bool loopback = (ntohl(from.sin_addr.s_addr) >> 24) == 127;
        // Any 127.x.x.x sender passes, such as 127.0.0.2. Other senders pass only when their
        // address equals the bound address_.
        if (n <= 0 || from.sin_family != AF_INET || !(loopback || from.sin_addr.s_addr == address_))
            continue;
        const auto answer = Answer(buf, size_t(n));
        if (answer.empty())
            continue;
        // Counted before sending, so a client that has the answer also sees it counted.
        ++answered_;
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

} // namespace kelvaro::tds
