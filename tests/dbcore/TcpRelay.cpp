/*
 * Runs a TCP relay for tests on one thread of its own. The constructor binds and listens, then
 * starts the thread; Loop accepts one client at a time and hands it to Relay. Relay connects to
 * the target and passes each received chunk to a forwarder made afresh for that connection. The
 * pipe FWake stops the thread: the destructor writes one byte to it, and both poll loops return
 * once it is readable, so the join does not wait on a blocked poll. Whether a client's link is
 * closed or reset depends on FEnd and on whether the forwarder ended the connection.
 */
#include "TcpRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelvaro::dbtest {

namespace {

// Throws std::runtime_error for any text that is not a dotted IPv4 address; host names are not
// resolved.
sockaddr_in AddressOf(const std::string& Address, uint16_t Port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    if (::inet_pton(AF_INET, Address.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + Address);
    return address;
}

// Closed in order: what was sent before goes out ahead of the end.
void CloseLink(int Fd)
{
    ::shutdown(Fd, SHUT_RDWR);
    ::close(Fd);
}

// Reset: what was sent before is given a moment to leave (a reset drops what is still queued), then the
// socket is closed with a zero linger, which sends RST instead of FIN.
void ResetLink(int Fd)
{
    // Waits at most one second, checking every 200 microseconds, until SIOCOUTQ reports nothing
    // left in the send queue. A failing ioctl ends the wait at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int queued = 0;
    while (::ioctl(Fd, SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // l_onoff 1 with l_linger 0 makes close abort the connection.
    const linger reset{1, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(Fd);
}

} // namespace

bool SendAll(int Fd, const uint8_t* Data, size_t Size)
{
    while (Size > 0) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; send returns -1 instead
        // and SendAll returns false.
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        // Partial sends advance the data: of 10 bytes with 6 sent, the next pass sends the
        // remaining 4.
        Data += n;
        Size -= size_t(n);
    }
    return true;
}

TTcpRelay::TTcpRelay(const std::string& Address, uint16_t Port, const std::string& To, uint16_t ToPort,
                     TForwarder Forwarder, TEnd End)
    : FTo(To), FToPort(ToPort), FForwarder(std::move(Forwarder)), FEnd(End)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = AddressOf(Address, Port);
    // Port 0 binds to a port the system chooses; getsockname reads back the real one for Port().
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 4) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        ::pipe2(FWake, O_CLOEXEC) != 0) {
        // errno is read before close, which could change it; the chain above runs each step only
        // if the ones before succeeded.
        const std::string error = std::strerror(errno);
        ::close(FListen);
        throw std::runtime_error("the relay cannot listen: " + error);
    }
    FPort = ntohs(bound.sin_port);
    // The thread starts last, once every member that Loop and Relay read has its value.
    FThread = std::thread([this] { Loop(); });
}

TTcpRelay::~TTcpRelay()
{
    // Any readable byte on FWake[0] stops both loops; its value does not matter.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWake[1], &byte, 1);
    // The join comes before the descriptors are closed, since the thread polls on them until it
    // returns.
    FThread.join();
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

void TTcpRelay::Loop()
{
    while (true) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // On EINTR the revents stay zero, so neither branch below fires and the loop polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // A wake-up wins over a connection that is waiting at the same time.
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Reset applies only to a connection the forwarder ended; one ended by a peer, a
                // failed connect or the wake pipe is closed in order.
                if (Relay(client) && FEnd == TEnd::Reset)
                    ResetLink(client);
                else
                    CloseLink(client);
            }
        }
    }
}

bool TTcpRelay::Relay(int Client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = AddressOf(FTo, FToPort);
    // connect blocks the relay thread. When the target cannot be reached the result is false, so
    // Loop closes the client in order.
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(server);
        return false;
    }
    // One forwarder per connection, so the state it captures starts afresh each time.
    TForward forward = FForwarder();
    bool open = true;
    bool ended = false; // by the forwarder
    while (open) {
        pollfd fds[3] = {{Client, POLLIN, 0}, {server, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[2].revents)
            break;
        // Both sides are handled in one pass; the pass stops as soon as a read or the forwarder
        // closes the connection.
        for (int i = 0; i < 2 && open; ++i) {
            // POLLHUP and POLLERR count too, so that recv returns 0 or -1 and the connection ends
            // instead of polling forever.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buffer[16384];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            open = n > 0 && forward(i == 0, buffer, size_t(n), i == 0 ? server : Client);
            // True only when data arrived and the forwarder refused it; an end of stream or a read
            // error leaves it false.
            ended = n > 0 && !open;
        }
    }
    // Only the server side is closed here; Loop closes or resets the client according to the
    // result.
    CloseLink(server);
    return ended;
}

} // namespace kelvaro::dbtest
