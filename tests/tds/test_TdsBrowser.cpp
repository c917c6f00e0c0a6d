// The SQL Server Browser answer on a loopback UDP port.
#include "TdsBrowser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvaro::tds;

namespace {

// Sends one datagram to 127.0.0.1:port and returns the answer, or empty after the timeout.
std::string Ask(uint16_t port, const std::string& request, int timeoutMs = 300)
{
    // The socket is never bound, so the kernel gives it an ephemeral local port at sendto, and the
    // responder's reply comes back to that port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string answer;
    // A poll result of 0 (timeout) or -1 (error) leaves the answer empty, so the cases cannot tell
    // "no reply" from an empty reply; they use empty to mean "no answer at all".
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) > 0) {
        // 65536 bytes is larger than any UDP payload, so recv never cuts a reply short.
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            answer.assign(buf, size_t(n));
    }
    ::close(fd);
    return answer;
}

// Builds the expected reply: a 0x05 byte, then the length of the records as two bytes with the low
// byte first, then the records. For example, 300 bytes of records (0x12C) give the header bytes
// 0x05, 0x2C, 0x01.
std::string Response(const std::string& records)
{
    return std::string{'\x05', char(records.size() & 0xFF), char(records.size() >> 8)} + records;
}

} // namespace

// Both 0x02 and the one-byte 0x03 list every instance. A 0x04 request names one instance, matched
// without regard to case and with or without a trailing NUL. Every other request, whether
// malformed, too long or for an unknown name, gets no datagram back.
TEST(TdsBrowser, AnswersInstanceRequestsOnLoopback)
{
    // Instances are added before Start, so the listener has all of them from its first request on.
    BrowserResponder browser;
    browser.AddInstance({"TESTBOX", "MSSQLSERVER", "16.0.1000.6", 14330});
    browser.AddInstance({"TESTBOX", "SQLEXPRESS", "15.0.2000.5", 14331});
    browser.Start();
    const std::string first =
        "ServerName;TESTBOX;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;14330;;";
    const std::string second =
        "ServerName;TESTBOX;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;tcp;14331;;";
    struct Case {
        std::string request;
        std::string answer; // empty: no answer at all
    } cases[] = {
        {"\x03", Response(first + second)},
        {"\x02", Response(first + second)},
        {std::string("\x04SQLEXPRESS\0", 12), Response(second)},
        {"\x04sqlexpress", Response(second)}, // instance names ignore case
        {"\x04NOSUCH", ""},
        {"\x04", ""},
        {std::string("\x03\x00", 2), ""}, // the all-instances request is exactly one byte
        {"\x05", ""},
        {"\x0F\x01MSSQLSERVER", ""},
        {std::string("\x04") + std::string(40, 'A'), ""},
    };
    // The request's first byte and its size go into the failure message, because most requests
    // hold bytes that do not print.
    for (const auto& c : cases)
        EXPECT_EQ(Ask(browser.Port(), c.request), c.answer) << int(c.request[0]) << " " << c.request.size();
    // Four cases are answered: 0x03, 0x02 and the two SQLEXPRESS requests. The six that are
    // dropped are not counted.
    EXPECT_EQ(browser.RequestsAnswered(), 4);
    browser.Stop();
    // After Stop nothing answers on the old port, so Ask waits out its 300 ms and returns empty.
    EXPECT_EQ(Ask(browser.Port(), "\x03"), "");
}

// Answer builds the reply without a socket, so Start is not needed. An instance added with an
// empty version is reported with the version given in the expected string.
TEST(TdsBrowser, ReportsItsOwnVersionByDefault)
{
    BrowserResponder browser;
    browser.AddInstance({"BOX", "MSSQLSERVER", {}, 1433});
    const uint8_t request = 0x03;
    const auto answer = browser.Answer(&request, 1);
    // Drops the three header bytes that Response adds, leaving only the record text.
    const std::string text(answer.begin() + 3, answer.end());
    EXPECT_EQ(text, "ServerName;BOX;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;1433;;");
}
