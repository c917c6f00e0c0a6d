// bench_tds_fetch [--rows N] [--repeat R]
// Times how long a client takes to receive N generated rows (int, bigint, nvarchar(50), decimal(18,4),
// datetime2, float) from the in-process TDS test server:
//   server   raw socket drain: the server's own rate of encoding and sending (no client parsing)
//   odbc     unixODBC + FreeTDS, SQLFetch per row into bound columns
//   odbc-blk the same with a 1000-row block cursor (SQL_ATTR_ROW_ARRAY_SIZE)
// Prints the best and the median of R runs of each. A benchmark, never a timed test.
#include "OdbcTestClient.h"
#include "TdsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kelvaro::tds;
using namespace kelvaro::tds::test;
using Clock = std::chrono::steady_clock;

namespace {

const char* kColumns = "(i int, b bigint, s nvarchar(50), d decimal(18,4), t datetime2, f float)";

// Raw TDS: pre-login, login and one batch; reads the answer to its end and returns the bytes received.
size_t DrainRaw(uint16_t port, const std::string& sql)
{
    // Connects to the server over IPv4 loopback only; on a failed connect it returns 0, so the
    // "server" line then prints no MB/s figure.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return 0;
    }
    // Wraps the payload in one 8-byte packet header. The length is big-endian in bytes 2–3 and
    // counts the header too, so the payload must stay under 65528 bytes. Status 1 marks the packet
    // as the last of its message.
    auto send = [&](uint8_t type, const std::vector<uint8_t>& payload) {
        const size_t len = payload.size() + 8;
        std::vector<uint8_t> p = {type, 1, uint8_t(len >> 8), uint8_t(len), 0, 0, 1, 0};
        p.insert(p.end(), payload.begin(), payload.end());
        return ::send(fd, p.data(), p.size(), MSG_NOSIGNAL) == ssize_t(p.size());
    };
    // Scratch space only: the bodies are read and thrown away, and just their sizes are counted.
    std::vector<uint8_t> buf(1 << 20);
    // Reads packets until one has the end-of-message status bit set. It returns the bytes that
    // message's headers claim. EOF or an error stops it early with the count so far.
    auto drain = [&]() -> size_t { // one message
        size_t total = 0;
        uint8_t h[8];
        while (true) {
            for (size_t got = 0; got < 8;) {
                const ssize_t r = ::recv(fd, h + got, 8 - got, 0);
                if (r <= 0)
                    return total;
                got += size_t(r);
            }
            // A header length of 0x1000 gives a body of 4096 − 8 = 4088 bytes.
            size_t body = (size_t(h[2]) << 8 | h[3]) - 8;
            // The count is taken from the header before the body is read, so a cut-off body is
            // still counted in full.
            total += body + 8;
            while (body > 0) {
                const ssize_t r = ::recv(fd, buf.data(), std::min(body, buf.size()), 0);
                if (r <= 0)
                    return total;
                body -= size_t(r);
            }
            if (h[1] & 1)
                return total;
        }
    };
    auto u16 = [](std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8));
    };
    send(0x12, {0x00, 0, 6, 0, 6, 0xFF, 16, 0, 0, 0, 0, 0});
    drain();
    std::vector<uint8_t> login(94, 0);
    const std::string user = "bench", password = "bench";
    std::vector<uint8_t> strings;
    // Appends the string after the 94 fixed bytes, as two bytes per character. Its offset
    // (little-endian) and character count go at `at`. With user "bench" first, the password's
    // offset is 94 + 10 = 104.
    auto field = [&](size_t at, const std::string& s, bool scramble) {
        const uint16_t off = uint16_t(94 + strings.size());
        for (char c : s) {
            // For the password, each character's nibbles are swapped and then XORed with 0xA5. Its
            // second byte, which is zero, becomes 0xA5 under the same XOR.
            const uint8_t lo = scramble ? uint8_t((uint8_t(c) << 4 | uint8_t(c) >> 4) ^ 0xA5) : uint8_t(c);
            strings.push_back(lo), strings.push_back(scramble ? 0xA5 : 0);
        }
        login[at] = uint8_t(off), login[at + 1] = uint8_t(off >> 8), login[at + 2] = uint8_t(s.size());
    };
    field(40, user, false);
    field(44, password, true);
    login.insert(login.end(), strings.begin(), strings.end());
    // These fields are copied in host byte order, which matches the little-endian login layout
    // only on a little-endian host. The packet value of 32767 is requested for the raw run alone.
    const uint32_t total = uint32_t(login.size()), version = 0x74000004, packet = 32767;
    std::memcpy(login.data(), &total, 4), std::memcpy(login.data() + 4, &version, 4),
        std::memcpy(login.data() + 8, &packet, 4);
    send(0x10, login);
    drain();
    std::vector<uint8_t> batch = {22, 0, 0, 0, 18, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // Each `char` is widened through `uint8_t` into one UTF-16LE unit, so bytes above 0x7F become
    // Latin-1 code points.
    for (char c : sql)
        u16(batch, uint8_t(c));
    send(0x01, batch);
    const size_t bytes = drain();
    ::close(fd);
    return bytes;
}

int64_t FetchOdbc(uint16_t port, const std::string& sql, SQLULEN arraySize, const std::string& packetSize)
{
    OdbcConnection c;
    if (!SQL_SUCCEEDED(c.Connect(port, "bench", "bench", packetSize))) {
        std::fprintf(stderr, "connect failed: %s\n", c.Error().c_str());
        // Any failed connection or query ends the whole process, so no partial report is printed.
        std::exit(1);
    }
    OdbcStatement st(c);
    SQLSetStmtAttr(st.Handle(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(arraySize), 0);
    SQLULEN fetched = 0;
    // After each SQLFetch, `fetched` holds how many rows that call filled: 1 per call, or up to
    // 1000 in block mode.
    SQLSetStmtAttr(st.Handle(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    std::vector<SQLINTEGER> i(arraySize);
    std::vector<SQLBIGINT> b(arraySize);
    // 51 units hold nvarchar(50) and its terminator. Column 4 is fetched as text into 24 bytes.
    std::vector<SQLWCHAR> s(arraySize * 51);
    std::vector<SQLCHAR> d(arraySize * 24);
    std::vector<SQL_TIMESTAMP_STRUCT> t(arraySize);
    std::vector<double> f(arraySize);
    // The six indicator arrays lie back to back, and column k uses the slice starting at
    // k·arraySize.
    std::vector<SQLLEN> ind(arraySize * 6);
    if (!SQL_SUCCEEDED(st.Exec(sql))) {
        std::fprintf(stderr, "query failed: %s\n", st.Error().c_str());
        std::exit(1);
    }
    SQLBindCol(st.Handle(), 1, SQL_C_SLONG, i.data(), 0, &ind[0]);
    SQLBindCol(st.Handle(), 2, SQL_C_SBIGINT, b.data(), 0, &ind[arraySize]);
    SQLBindCol(st.Handle(), 3, SQL_C_WCHAR, s.data(), 51 * sizeof(SQLWCHAR), &ind[2 * arraySize]);
    SQLBindCol(st.Handle(), 4, SQL_C_CHAR, d.data(), 24, &ind[3 * arraySize]);
    SQLBindCol(st.Handle(), 5, SQL_C_TYPE_TIMESTAMP, t.data(), 0, &ind[4 * arraySize]);
    SQLBindCol(st.Handle(), 6, SQL_C_DOUBLE, f.data(), 0, &ind[5 * arraySize]);
    int64_t rows = 0, check = 0;
    while (SQL_SUCCEEDED(SQLFetch(st.Handle()))) {
        rows += int64_t(fetched);
        // Adds the `i` of the last row of each fetch so the bound data is read. With 1000-row
        // blocks that is `i[999]`; a final block of 500 reads `i[499]`.
        check += i[fetched - 1];
    }
    if (check == 0 && rows > 0)
        std::fprintf(stderr, "no data?\n");
    return rows;
}

// Takes `seconds` by value so sorting leaves the caller's vector as it was. For 3 runs the median
// is index 1; for 4 runs it is the upper middle, index 2. The rates use the best time.
void Report(const char* name, std::vector<double> seconds, int64_t rows, double bytes = 0)
{
    std::sort(seconds.begin(), seconds.end());
    const double best = seconds.front(), median = seconds[seconds.size() / 2];
    std::printf("%-9s %9lld rows  best %7.3f s  median %7.3f s  %9.0f rows/s", name,
                static_cast<long long>(rows), best, median, double(rows) / best);
    if (bytes > 0)
        std::printf("  %6.1f MB/s", bytes / best / 1e6);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    int64_t rows = 1000000;
    int repeat = 3;
    // Reads arguments in pairs. An unknown flag skips its value, and a last flag with no value is
    // ignored.
    for (int k = 1; k + 1 < argc; k += 2) {
        if (std::strcmp(argv[k], "--rows") == 0)
            rows = std::atoll(argv[k + 1]);
        else if (std::strcmp(argv[k], "--repeat") == 0)
            repeat = std::max(1, std::atoi(argv[k + 1]));
    }
    TdsServer server;
    server.AddUser("bench", "bench");
    server.Start();
    // For `--rows 5` this gives "GENERATE 5 ROWS (i int, …, f float)".
    const std::string sql = "GENERATE " + std::to_string(rows) + " ROWS " + kColumns;

    std::vector<double> raw, odbc, block, bigPackets;
    size_t bytes = 0;
    int64_t got = 0;
    auto time = [](const std::function<void()>& f) {
        const auto start = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (int r = 0; r < repeat; ++r) {
        raw.push_back(time([&] { bytes = DrainRaw(server.Port(), sql); }));
        odbc.push_back(time([&] { got = FetchOdbc(server.Port(), sql, 1, ""); }));
        // Only the row-at-a-time run is checked against `rows`; the block run and the 32767-packet
        // run discard their counts.
        if (got != rows) {
            std::fprintf(stderr, "expected %lld rows, got %lld\n", static_cast<long long>(rows),
                         static_cast<long long>(got));
            return 1;
        }
        block.push_back(time([&] { FetchOdbc(server.Port(), sql, 1000, ""); }));
        bigPackets.push_back(time([&] { FetchOdbc(server.Port(), sql, 1, "PacketSize=32767;"); }));
    }
    std::printf("%s\n", sql.c_str());
    // `bytes` comes from the last repeat's raw drain, and it is divided by the best raw time.
    Report("server", raw, rows, double(bytes));
    Report("odbc", odbc, rows);
    Report("odbc-blk", block, rows);
    Report("odbc-32k", bigPackets, rows);
    server.Stop();
    return 0;
}
