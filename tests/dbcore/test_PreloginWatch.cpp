// The watch over the pre-login answers the driver receives, with a client of the test's own that speaks
// through the same connect and recv as the driver does, against the TDS test server on 127.0.0.1.

#include "PreloginWatch.h"

#include "Exceptions.h"
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kelvaro::tds::Encryption;

int Connect(uint16_t Port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends a pre-login request asking for Wanted (0 off, 1 on) and reads the answer in pieces of Piece bytes.
// The bytes read, or what recv last said when it failed.
std::vector<uint8_t> Ask(int Fd, uint8_t Wanted, size_t Piece, ssize_t& Last)
{
    const uint8_t request[] = {0x12,   0x01, 0x00, 0x12, 0x00, 0x00, 0x01, 0x00, // header, 18 bytes in all
                               0x01,   0x00, 0x06, 0x00, 0x01, 0xFF,             // ENCRYPTION at 6, length 1
                               Wanted, 0x00, 0x00, 0x00};
    EXPECT_EQ(::send(Fd, request, sizeof request, MSG_NOSIGNAL), ssize_t(sizeof request));
    std::vector<uint8_t> answer;
    size_t length = 8;
    while (answer.size() < length) {
        uint8_t buffer[64];
        Last = ::recv(Fd, buffer, std::min(Piece, length - answer.size()), 0);
        if (Last <= 0)
            break;
        answer.insert(answer.end(), buffer, buffer + Last);
        if (answer.size() >= 8)
            length = size_t(answer[2]) << 8 | answer[3];
    }
    return answer;
}

} // namespace

TEST(PreloginWatch, AnAnswerThatEncryptsOnlyTheLoginIsCut)
{
    kelvaro::tds::TdsServer offered, required, none;
    offered.SetEncryption(Encryption::Offered);
    required.SetEncryption(Encryption::Required);
    offered.Start();
    required.Start();
    none.Start();
    const struct {
        kelvaro::tds::TdsServer* server;
        uint8_t wanted;
        bool cut, everything;
    } cases[] = {
        {&offered, 1, false, true},  // "on"
        {&required, 0, false, true}, // "required", whatever was asked
        {&offered, 0, true, false},  // "off": the login alone
        {&none, 1, false, false},    // "not supported": the driver refuses it itself
    };
    for (const auto& c : cases) {
        // In one piece, and a byte at a time.
        for (const size_t piece : {size_t(64), size_t(1)}) {
            SCOPED_TRACE(testing::Message()
                         << int(c.wanted) << " to port " << c.server->Port() << " by " << piece);
            const TPreloginWatch watch;
            const int fd = Connect(c.server->Port());
            ssize_t last = 0;
            const std::vector<uint8_t> answer = Ask(fd, c.wanted, piece, last);
            EXPECT_EQ(watch.Cut(), c.cut);
            EXPECT_EQ(watch.LastEncryptsEverything(), c.everything);
            if (c.cut) {
                EXPECT_EQ(last, -1);
                EXPECT_EQ(errno, ECONNRESET);
            } else {
                EXPECT_GT(last, 0);
            }
            ::close(fd);
        }
    }
}

TEST(PreloginWatch, OnlyTheConnectionsOfTheWatchingThreadAndTheLastAnsweredOneCount)
{
    kelvaro::tds::TdsServer offered;
    offered.SetEncryption(Encryption::Offered);
    offered.Start();
    ssize_t last = 0;

    // Made before the watch: not watched, and nothing seen for the watch.
    const int before = Connect(offered.Port());
    {
        const TPreloginWatch watch;
        Ask(before, 0, 64, last);
        EXPECT_GT(last, 0);
        EXPECT_FALSE(watch.Cut());
        EXPECT_FALSE(watch.LastEncryptsEverything());
    }
    ::close(before);

    // Another thread's connections are not this watch's.
    {
        const TPreloginWatch watch;
        std::thread([&] {
            const int fd = Connect(offered.Port());
            Ask(fd, 0, 64, last);
            ::close(fd);
        }).join();
        EXPECT_GT(last, 0);
        EXPECT_FALSE(watch.Cut());
    }

    // The last connection a server answered decides; a peek reads nothing for the watch, and neither a
    // connection that received nothing nor one to a peer that is no SQL Server (a Kerberos ticket service
    // the login asks) counts.
    {
        const TPreloginWatch watch;
        const int first = Connect(offered.Port());
        Ask(first, 1, 64, last);
        EXPECT_TRUE(watch.LastEncryptsEverything());
        const int silent = Connect(offered.Port());
        EXPECT_TRUE(watch.LastEncryptsEverything());

        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        std::thread peer([listener] {
            // A length-prefixed message, as a ticket service answers over TCP, whose bytes would read as an
            // answer of "off" if they were taken for a server's.
            const uint8_t message[] = {0x00, 0x00, 0x00, 0x0E, 0x04, 0x01, 0x00, 0x12, 0x00,
                                       0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00};
            const int fd = ::accept(listener, nullptr, nullptr);
            EXPECT_EQ(::send(fd, message, sizeof message, MSG_NOSIGNAL), ssize_t(sizeof message));
            ::close(fd);
        });
        const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        peer.join();
        uint8_t received[64];
        EXPECT_EQ(::recv(other, received, sizeof received, 0), 18);
        EXPECT_FALSE(watch.Cut());
        EXPECT_TRUE(watch.LastEncryptsEverything());

        const int second = Connect(offered.Port());
        const uint8_t request[] = {0x12, 0x01, 0x00, 0x12, 0x00, 0x00, 0x01, 0x00, 0x01,
                                   0x00, 0x06, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00};
        ASSERT_EQ(::send(second, request, sizeof request, MSG_NOSIGNAL), ssize_t(sizeof request));
        uint8_t peeked[1];
        EXPECT_EQ(::recv(second, peeked, 1, MSG_PEEK), 1);
        EXPECT_TRUE(watch.LastEncryptsEverything());
        EXPECT_FALSE(watch.Cut());
        uint8_t answer[64];
        EXPECT_EQ(::recv(second, answer, sizeof answer, 0), -1);
        EXPECT_TRUE(watch.Cut());
        EXPECT_FALSE(watch.LastEncryptsEverything());
        for (const int fd : {first, silent, listener, other, second})
            ::close(fd);
    }
    EXPECT_THROW(
        {
            const TPreloginWatch watch;
            const TPreloginWatch again;
        },
        EAssertionFailed);
}
