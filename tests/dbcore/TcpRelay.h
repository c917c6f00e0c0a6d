#pragma once
// What the test relays share: a listener on its own thread that takes one connection at a time, connects it
// to the server and hands what either side sends to a forwarder of the relay's own, which passes it on,
// changes it, holds it back or ends the connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kelvaro::dbtest {

class TTcpRelay {
public:
    // Takes what one side sent (the client when FromClient) and sends what the other side, To, is to get;
    // false ends the connection: both sockets are closed.
    using TForward = std::function<bool(bool FromClient, const uint8_t* Data, size_t Size, int To)>;
    // The forwarder of one connection, with that connection's own state.
    using TForwarder = std::function<TForward()>;
    // How the client's link ends when the forwarder ends a connection: closed in order (FIN, after every byte
    // sent before), or reset (RST, as a peer that crashed or a firewall that drops the connection sends it),
    // once the bytes sent before have left.
    enum class TEnd { Close, Reset };

    // Listens on Address:Port (0: a port the system chooses) and relays each connection to To:ToPort.
    // Throws std::runtime_error when it cannot listen.
    TTcpRelay(const std::string& Address, uint16_t Port, const std::string& To, uint16_t ToPort,
              TForwarder Forwarder, TEnd End = TEnd::Close);
    ~TTcpRelay();
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    uint16_t Port() const { return FPort; }

private:
    void Loop();
    // Relays one connection; true when the forwarder ended it.
    bool Relay(int Client);

    std::string FTo;
    uint16_t FToPort;
    TForwarder FForwarder;
    TEnd FEnd;
    uint16_t FPort = 0;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::thread FThread;
};

// Sends all of Data; false when the peer is gone.
bool SendAll(int Fd, const uint8_t* Data, size_t Size);

} // namespace kelvaro::dbtest
