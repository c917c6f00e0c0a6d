// The server against malformed and hostile input: truncated packets, wrong lengths, unknown packet
// types, corrupted login and request messages, and clients that vanish in the middle of an answer. It
// must neither crash nor hang, and must go on serving well-behaved clients. Bounded in count and time.
#include "TdsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

using namespace kelvaro::tds;

namespace {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void PutU32(Bytes& b, uint32_t v)
{
    PutU16(b, uint16_t(v)), PutU16(b, uint16_t(v >> 16));
}
void PutUtf16(Bytes& b, const std::string& ascii)
{
    for (char c : ascii)
        PutU16(b, uint8_t(c));
}

// A minimal TDS client speaking raw bytes, so the test can send anything.
class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool Connected() const { return ok_; }
    void SendRaw(const Bytes& b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // One message as packets of at most `packetSize` bytes.
    void Send(uint8_t type, const Bytes& payload, size_t packetSize = 4096)
    {
        size_t pos = 0;
        do {
            const size_t chunk = std::min(packetSize - 8, payload.size() - pos);
            const size_t len = chunk + 8;
            Bytes p = {type,
                       uint8_t(pos + chunk == payload.size() ? 1 : 0),
                       uint8_t(len >> 8),
                       uint8_t(len),
                       0,
                       0,
                       1,
                       0};
            p.insert(p.end(), payload.begin() + long(pos), payload.begin() + long(pos + chunk));
            SendRaw(p);
            pos += chunk;
        } while (pos < payload.size());
    }
    // Reads one whole answer message; false on close, malformed framing or timeout.
    bool Receive(Bytes& out, int timeoutMs = 2000)
    {
        out.clear();
        while (true) {
            uint8_t h[8];
            if (!Read(h, 8, timeoutMs))
                return false;
            const size_t len = size_t(h[2]) << 8 | h[3];
            if (h[0] != 0x04 || len < 8)
                return false;
            const size_t old = out.size();
            out.resize(old + len - 8);
            if (!Read(out.data() + old, len - 8, timeoutMs))
                return false;
            if (h[1] & 1)
                return true;
        }
    }
    bool Read(uint8_t* p, size_t n, int timeoutMs)
    {
        for (size_t got = 0; got < n;) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, timeoutMs) <= 0)
                return false;
            const ssize_t r = ::recv(fd_, p + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    // True when the server closed the connection within the time.
    bool ClosedByServer(int timeoutMs)
    {
        uint8_t buf[4096];
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) > 0 && ::recv(fd_, buf, sizeof buf, 0) <= 0)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

Bytes Prelogin()
{
    return {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 16, 0, 0, 0, 0, 0, 0x02};
}

Bytes Login7(const std::string& user, const std::string& password, const std::string& database = {})
{
    Bytes b(94, 0);
    Bytes strings;
    auto field = [&](size_t at, const std::string& s, bool scramble) {
        const uint16_t offset = uint16_t(94 + strings.size());
        for (char c : s) {
            uint8_t lo = uint8_t(c), hi = 0;
            if (scramble) {
                lo = uint8_t((lo << 4 | lo >> 4) ^ 0xA5);
                hi = uint8_t((hi << 4 | hi >> 4) ^ 0xA5);
            }
            strings.push_back(lo), strings.push_back(hi);
        }
        b[at] = uint8_t(offset), b[at + 1] = uint8_t(offset >> 8);
        b[at + 2] = uint8_t(s.size()), b[at + 3] = uint8_t(s.size() >> 8);
    };
    field(36, "host", false);
    field(40, user, false);
    field(44, password, true);
    field(48, "robustness", false);
    field(68, database, false);
    b.insert(b.end(), strings.begin(), strings.end());
    const uint32_t total = uint32_t(b.size()), version = 0x74000004, packet = 4096;
    std::memcpy(b.data(), &total, 4);
    std::memcpy(b.data() + 4, &version, 4);
    std::memcpy(b.data() + 8, &packet, 4);
    return b;
}

Bytes Batch(const std::string& sql)
{
    Bytes b;
    PutU32(b, 22), PutU32(b, 18), PutU16(b, 2);
    b.insert(b.end(), 8, 0);
    PutU32(b, 1);
    PutUtf16(b, sql);
    return b;
}

Bytes ExecuteSql(const std::string& sql, int32_t value)
{
    Bytes b;
    PutU32(b, 22), PutU32(b, 18), PutU16(b, 2);
    b.insert(b.end(), 8, 0);
    PutU32(b, 1);
    PutU16(b, 0xFFFF), PutU16(b, 10), PutU16(b, 0); // sp_executesql by id, no options
    auto nvarchar = [&](const std::string& s) {
        b.push_back(0), b.push_back(0), b.push_back(0xE7), PutU16(b, 8000);
        b.insert(b.end(), {0x09, 0x04, 0xD0, 0x00, 0x34});
        PutU16(b, uint16_t(s.size() * 2)), PutUtf16(b, s);
    };
    nvarchar(sql);
    nvarchar("@P1 int");
    b.push_back(3), PutUtf16(b, "@P1"), b.push_back(0), b.push_back(0x26), b.push_back(4), b.push_back(4);
    PutU32(b, uint32_t(value));
    return b;
}

// True when the answer holds the token stream of a successful login (LOGINACK).
bool LoggedIn(const Bytes& answer)
{
    return std::find(answer.begin(), answer.end(), 0xAD) != answer.end();
}

bool LogIn(RawClient& c)
{
    Bytes answer;
    c.Send(0x12, Prelogin());
    if (!c.Receive(answer))
        return false;
    c.Send(0x10, Login7("fuzz", "pw"));
    return c.Receive(answer) && LoggedIn(answer);
}

// A healthy client still gets "SELECT 7*6" answered with 42 (an INTN 4 value in the row).
void ExpectServing(uint16_t port)
{
    RawClient c(port);
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(LogIn(c));
    c.Send(0x01, Batch("SELECT 7*6 AS v"));
    Bytes answer;
    ASSERT_TRUE(c.Receive(answer));
    const uint8_t row[] = {0xD1, 4, 42, 0, 0, 0};
    EXPECT_NE(std::search(answer.begin(), answer.end(), std::begin(row), std::end(row)), answer.end());
}

} // namespace

TEST(TdsRobustness, MalformedInputNeverCrashesOrHangsTheServer)
{
    TdsServer server;
    server.AddUser("fuzz", "pw");
    server.SetReadTimeout(std::chrono::milliseconds(300));
    server.SetMaxRequestBytes(1 << 20);
    server.RunSql("master",
                  "CREATE TABLE t (id int, name nvarchar(20)); INSERT INTO t VALUES (1, 'a'), (2, NULL)");
    server.Start();
    const uint16_t port = server.Port();

    std::mt19937 rng(20240531);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto mutate = [&](Bytes b) {
        switch (pick(4)) {
        case 0: // flip a few bytes
            for (size_t k = 0, n = 1 + pick(6); k < n && !b.empty(); ++k)
                b[pick(b.size())] = uint8_t(rng());
            break;
        case 1: // truncate
            b.resize(pick(b.size() + 1));
            break;
        case 2: // extend with noise
            for (size_t k = 0, n = 1 + pick(64); k < n; ++k)
                b.push_back(uint8_t(rng()));
            break;
        default: // overwrite a length-like word with an extreme value
            if (b.size() >= 2) {
                const size_t at = pick(b.size() - 1);
                const uint16_t v = pick(2) ? 0xFFFF : uint16_t(rng());
                b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
            }
        }
        return b;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    int iterations = 0;
    for (; iterations < 400 && std::chrono::steady_clock::now() < deadline; ++iterations) {
        RawClient c(port);
        ASSERT_TRUE(c.Connected());
        Bytes answer;
        switch (iterations % 8) {
        case 0: { // noise instead of a pre-login
            Bytes noise(pick(300));
            for (auto& x : noise)
                x = uint8_t(rng());
            c.SendRaw(noise);
            break;
        }
        case 1: // a corrupted pre-login, then a corrupted login
            c.Send(0x12, mutate(Prelogin()));
            c.Receive(answer, 500);
            c.Send(0x10, mutate(Login7("fuzz", "pw")));
            break;
        case 2: // a packet header whose length is too small, too large, or whose body never comes
            c.Send(0x12, Prelogin());
            c.Receive(answer, 500);
            c.SendRaw({0x10, 0x01, 0x00, uint8_t(pick(8)), 0, 0, 1, 0});
            c.SendRaw({0x10, 0x01, 0xFF, 0xFF, 0, 0, 1, 0, 1, 2, 3});
            break;
        case 3: // an unknown packet type after the login
            ASSERT_TRUE(LogIn(c));
            c.Send(uint8_t(pick(2) ? 0x07 + pick(8) : 0x20 + pick(200)), Bytes(pick(100), 0x41));
            break;
        case 4: // corrupted SQL batches
            ASSERT_TRUE(LogIn(c));
            for (int k = 0; k < 3; ++k) {
                c.Send(0x01, mutate(Batch("SELECT id, name FROM t; SELECT 1")));
                c.Receive(answer, 500);
            }
            break;
        case 5: // corrupted RPC requests
            ASSERT_TRUE(LogIn(c));
            for (int k = 0; k < 3; ++k) {
                c.Send(0x03, mutate(ExecuteSql("SELECT name FROM t WHERE id = @P1", 1)));
                c.Receive(answer, 500);
            }
            break;
        case 6: // a client that disappears in the middle of a large answer
            ASSERT_TRUE(LogIn(c));
            c.Send(0x01, Batch("GENERATE 1000000 ROWS (i int, s nvarchar(50), d datetime2)"));
            {
                uint8_t buf[1024];
                c.Read(buf, 1 + pick(sizeof buf), 2000);
            }
            break;
        default: // a cancel at a random moment, or in pieces, or a message split oddly
            ASSERT_TRUE(LogIn(c));
            c.Send(0x01, Batch("GENERATE 200000 ROWS (i int)"), 512 + pick(4000));
            if (pick(2))
                c.SendRaw({0x06, 0x01, 0x00, 0x08, 0, 0, 1, 0});
            else
                c.SendRaw({0x06, 0x01, 0x00}); // a truncated cancel, then gone
            break;
        }
    }
    EXPECT_GE(iterations, 40);
    ExpectServing(port);

    // A request larger than the configured bound is refused by closing, without reading it all.
    {
        RawClient c(port);
        ASSERT_TRUE(LogIn(c));
        std::thread sender([&] { c.Send(0x01, Batch(std::string(3 << 20, 'x'))); });
        EXPECT_TRUE(c.ClosedByServer(10000));
        sender.join();
    }
    // Every session ends: none is left hanging on a half-sent message.
    for (int k = 0; k < 300 && server.ActiveConnections() > 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.ActiveConnections(), 0);
    ExpectServing(port);

    // A client that sends a well-formed batch and an attention packet gets the acknowledgement
    // (DONE with the attention flag) as the end of the answer.
    {
        RawClient c(port);
        ASSERT_TRUE(LogIn(c));
        c.Send(0x01, Batch("WAITFOR DELAY '00:00:20'"));
        c.SendRaw({0x06, 0x01, 0x00, 0x08, 0, 0, 1, 0});
        Bytes answer;
        ASSERT_TRUE(c.Receive(answer, 5000));
        ASSERT_GE(answer.size(), 13u);
        EXPECT_EQ(answer[answer.size() - 13], 0xFD);
        EXPECT_EQ(answer[answer.size() - 12], 0x20);
    }
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Statements padded with long runs of text: matching them must not recurse once per character (a
// std::regex over the whole text overflowed the session's stack and took the process down).
TEST(TdsRobustness, LongStatementsAreAnsweredWithoutExhaustingTheStack)
{
    TdsServer server;
    server.AddUser("fuzz", "pw");
    // Pattern handlers and fault rules see every request too.
    server.AddHandler(std::regex("select (\\d+) as answer", std::regex::icase), [](StatementContext& c) {
        c.AddResult({{{"answer", *SqlType::Parse("int")}}, {{int64_t(std::stoll(c.Groups()[1]))}}});
        return true;
    });
    server.AddFault(FaultRule{"never sent", -1, {}, -1, {}});
    server.Start();
    const std::string blanks(30000, ' '), digits(300000, '7');
    const struct {
        std::string sql;
        uint8_t firstToken; // COLMETADATA for a result, ERROR for an error
    } cases[] = {
        {"sp_datatype_info" + blanks, 0x81},
        {"EXEC sp_datatype_info_100" + blanks + "11", 0x81},
        {"sp_datatype_info " + digits, 0xAA},
        {"SELECT " + digits + " AS answer", 0x81},                 // too long for the pattern: SQLite answers
        {"SELECT " + digits.substr(0, 4000) + " AS answer", 0xAA}, // the handler's, whose number overflows
        {"CREATE TRIGGER t ON nosuch AFTER INSERT AS SELECT " + digits, 0xAA},
    };
    for (const auto& c : cases) {
        RawClient client(server.Port());
        ASSERT_TRUE(LogIn(client));
        client.Send(0x01, Batch(c.sql));
        Bytes answer;
        ASSERT_TRUE(client.Receive(answer, 10000)) << c.sql.substr(0, 30);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], c.firstToken) << c.sql.substr(0, 30);
    }
    ExpectServing(server.Port());
}
