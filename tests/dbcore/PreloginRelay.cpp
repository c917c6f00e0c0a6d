#include "PreloginRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kelvaro::dbtest {

namespace {

sockaddr_in AddressOf(const std::string& Address, uint16_t Port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    if (::inet_pton(AF_INET, Address.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + Address);
    return address;
}

// Sets the ENCRYPTION option of a whole pre-login message (header and options) to "off"; false when it has
// none.
bool EncryptionOff(std::vector<uint8_t>& Message)
{
    for (size_t i = 8; i + 5 <= Message.size() && Message[i] != 0xFF; i += 5) {
        const size_t offset = 8 + (size_t(Message[i + 1]) << 8 | Message[i + 2]);
        if (Message[i] == 0x01 && offset < Message.size()) {
            Message[offset] = 0x00;
            return true;
        }
    }
    return false;
}

bool SendAll(int Fd, const uint8_t* Data, size_t Size)
{
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        Data += n;
        Size -= size_t(n);
    }
    return true;
}

} // namespace

TPreloginRelay::TPreloginRelay(const std::string& Address, uint16_t Port, const std::string& To,
                               uint16_t ToPort, TChange Change)
    : FTo(To), FToPort(ToPort), FChange(Change)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = AddressOf(Address, Port);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 4) != 0 || ::pipe2(FWake, O_CLOEXEC) != 0) {
        const std::string error = std::strerror(errno);
        ::close(FListen);
        throw std::runtime_error("the relay cannot listen: " + error);
    }
    FThread = std::thread([this] { Loop(); });
}

TPreloginRelay::~TPreloginRelay()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWake[1], &byte, 1);
    FThread.join();
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

void TPreloginRelay::Loop()
{
    while (true) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Relay(client);
                ::close(client);
            }
        }
    }
}

void TPreloginRelay::Relay(int Client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = AddressOf(FTo, FToPort);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(server);
        return;
    }
    // The first message of the side whose byte is changed is held until it is whole.
    std::vector<uint8_t> held;
    bool first = FChange != TChange::Nothing;
    const int changing = FChange == TChange::Request ? Client : server;
    while (true) {
        pollfd fds[3] = {{Client, POLLIN, 0}, {server, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[2].revents)
            break;
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buffer[16384];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            const int other = fds[i].fd == Client ? server : Client;
            if (first && fds[i].fd == changing) {
                held.insert(held.end(), buffer, buffer + n);
                if (held.size() < 8 || held.size() < (size_t(held[2]) << 8 | held[3]))
                    continue;
                first = false;
                if (EncryptionOff(held))
                    ++FChanged;
                closed = !SendAll(other, held.data(), held.size());
            } else {
                closed = !SendAll(other, buffer, size_t(n));
            }
            if (closed)
                break;
        }
        if (closed)
            break;
    }
    ::close(server);
}

} // namespace kelvaro::dbtest
