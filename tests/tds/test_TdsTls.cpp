// TLS on the TDS test server, judged by FreeTDS's own client tsql: what the pre-login settles, and what
// then crosses the wire (watched by a relay on 127.0.0.1 between tsql and the server).
#include "OdbcTestClient.h"
#include "TdsServer.h"
#include "TdsTls.h"
#include "TsqlClient.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kelvaro::tds;

namespace {

int LoopbackListener(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The checks run in order and stop at the first failure, so getsockname only runs on a socket
    // that is bound and listening.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    // sin_port is in network byte order; ntohs gives the host value that clients connect to.
    port = ntohs(addr.sin_port);
    return fd;
}

// Passes one connection at a time from 127.0.0.1:Port() to the server, keeping what the client sent.
class TRelay {
public:
    // The listener is made before the thread starts, so Port() is valid once the constructor
    // returns and Run never polls an unset descriptor.
    explicit TRelay(uint16_t serverPort) : FServerPort(serverPort)
    {
        FListen = LoopbackListener(FPort);
        FThread = std::thread([this] { Run(); });
    }
    // FStop is set before join; both loops poll with a 50 ms timeout and recheck FStop, so join
    // returns shortly after. The listener is closed only once the thread has stopped.
    ~TRelay()
    {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    uint16_t Port() const { return FPort; }
    // Returns a copy taken under the mutex, because the relay thread may still be appending to
    // FClient.
    std::string ClientBytes()
    {
        std::lock_guard lock(FMutex);
        return FClient;
    }

private:
    // Accepts one client, dials the server on the loopback at FServerPort and hands both ends to
    // Pass. Only when Pass returns does it accept the next client. Both descriptors are closed
    // after every attempt, whether or not the connect succeeded.
    void Run()
    {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            // The 50 ms timeout lets the loop notice FStop even when no connection arrives.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(FServerPort);
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                Pass(client, server);
            ::close(client);
            ::close(server);
        }
    }
    // Copies bytes both ways until either side closes or fails, a send falls short, or FStop is
    // set. Only client-to-server data (i == 0) is kept in FClient, and the tests search it for the
    // login name and the statement text.
    void Pass(int client, int server)
    {
        char buffer[16384];
        while (!FStop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR are taken as well, so a peer that has gone makes recv return
                // 0 or an error, which ends the session.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise
                // SIGPIPE.
                if (n <= 0 || ::send(p[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n)
                    return;
                if (i == 0) {
                    std::lock_guard lock(FMutex);
                    // Bytes are kept exactly as they crossed: encrypted traffic stays ciphertext,
                    // and text sent in the clear can still be found.
                    FClient.append(buffer, size_t(n));
                }
            }
        }
    }

    uint16_t FServerPort;
    uint16_t FPort = 0;
    int FListen = -1;
    // Atomic because the destructor writes it on one thread while the relay thread reads it.
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FMutex;
    // Every byte the client sent over all connections of this relay, guarded by FMutex.
    std::string FClient;
};

// UTF-16LE, as TDS carries text.
std::string Utf16(const std::string& ascii)
{
    // Each byte is followed by a zero byte, which is valid UTF-16LE only for ASCII input; for
    // example "ab" becomes "a\0b\0".
    std::string s;
    for (char c : ascii)
        s += c, s += '\0';
    return s;
}

class TdsTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips every test of the fixture before the server starts when tsql is not found.
        if (TsqlPath().isEmpty())
            GTEST_SKIP() << "tsql (freetds-bin) is not installed";
        ASSERT_TRUE(dir.isValid());
        server.AddUser("tester", "s3cret");
        server.AddDatabase("shop");
        server.Start();
    }

    struct TRun {
        QString output;
        // Stays -1 when the trace cannot be opened or has no matching line.
        int cryptFlag = -1; // the server's pre-login answer, as tsql's trace reports it
        std::string sent;   // what tsql sent
    };

    // Runs tsql against the server through a relay, with a configuration section of the given lines.
    TRun Tsql(const QString& settings)
    {
        // A fresh relay for each call, so sent holds only this run's bytes; ClientBytes is copied
        // before the relay is destroyed at return.
        TRelay relay(server.Port());
        const QString conf = dir.filePath("freetds.conf");
        const QString dump = dir.filePath("dump.log");
        // Removes the previous run's trace, so an earlier case cannot supply this run's crypt
        // flag.
        QFile::remove(dump);
        {
            QFile f(conf);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The shop section points tsql at the relay's port rather than the server's, so all
            // traffic passes through the relay; the given settings lines follow tds version.
            f.write(QStringLiteral("[shop]\n  host = 127.0.0.1\n  port = %1\n  tds version = 7.4\n%2")
                        .arg(QString::number(relay.Port()), settings)
                        .toUtf8());
        }
        TRun run;
        // The query's result contains marker-ok, which the tests look for in the output. The tests
        // also search the captured bytes for Utf16("marker-") to tell whether the statement
        // crossed in the clear.
        run.output = RunTsql({"-S", "shop", "-U", "tester", "-P", "s3cret"},
                             {{"FREETDSCONF", conf}, {"TDSDUMP", dump}}, "SELECT N'marker-ok'\ngo\nexit\n");
        QFile trace(dump);
        if (trace.open(QIODevice::ReadOnly)) {
            // Only the first match is used, and \d takes a single digit.
            const auto m =
                QRegularExpression("detected crypt flag (\\d)").match(QString::fromLatin1(trace.readAll()));
            if (m.hasMatch())
                run.cryptFlag = m.captured(1).toInt();
        }
        run.sent = relay.ClientBytes();
        return run;
    }

    QTemporaryDir dir;
    TdsServer server;
};

} // namespace

// Checks NegotiateEncryption by itself, with no network. Each row gives the server mode, the
// client's pre-login byte and the expected answer and flags. For example, Offered with kEncryptOff
// answers kEncryptOff yet sets tls and loginOnly, and Required with kEncryptNotSup is the only row
// that sets refuse.
TEST(TdsTls, TheServersAnswerToEachEncryptionRequest)
{
    const struct {
        Encryption server;
        uint8_t client;
        uint8_t answer;
        bool tls, loginOnly, refuse;
    } cases[] = {
        {Encryption::None, kEncryptOff, kEncryptNotSup, false, false, false},
        {Encryption::None, kEncryptOn, kEncryptNotSup, false, false, false},
        {Encryption::None, kEncryptNotSup, kEncryptNotSup, false, false, false},
        {Encryption::Offered, kEncryptOff, kEncryptOff, true, true, false},
        {Encryption::Offered, kEncryptOn, kEncryptOn, true, false, false},
        {Encryption::Offered, kEncryptReq, kEncryptOn, true, false, false},
        {Encryption::Offered, kEncryptNotSup, kEncryptNotSup, false, false, false},
        {Encryption::Required, kEncryptOff, kEncryptReq, true, false, false},
        {Encryption::Required, kEncryptOn, kEncryptReq, true, false, false},
        {Encryption::Required, kEncryptNotSup, kEncryptReq, false, false, true},
    };
    for (const auto& c : cases) {
        const EncryptionAnswer a = NegotiateEncryption(c.server, c.client);
        // Labels a failure with the numeric mode and client byte, so it is clear which row failed.
        const std::string where =
            "server " + std::to_string(int(c.server)) + ", client " + std::to_string(c.client);
        EXPECT_EQ(a.answer, c.answer) << where;
        EXPECT_EQ(a.tls, c.tls) << where;
        EXPECT_EQ(a.loginOnly, c.loginOnly) << where;
        EXPECT_EQ(a.refuse, c.refuse) << where;
    }
}

// For each server mode and set of tsql settings, checks that the query returned, the crypt flag
// tsql reported, and whether the login name and the statement appear in the relay's capture.
TEST_F(TdsTlsTest, TsqlLogsInEncryptedAndTheWireShowsHowMuch)
{
    const std::string login = Utf16("tester"), statement = Utf16("marker-");
    const struct {
        Encryption server;
        const char* settings;
        int cryptFlag;
        bool loginInClear, statementInClear;
    } cases[] = {
        // Required by the client: everything is encrypted.
        {Encryption::Offered, "  encryption = require\n", 1, false, false},
        // Requested (FreeTDS's default): the login alone, the session then in the clear.
        {Encryption::Offered, "", 0, false, true},
        {Encryption::Offered, "  encryption = request\n", 0, false, true},
        // A server that requires encryption encrypts everything for a client that only requests it.
        {Encryption::Required, "", 3, false, false},
        // The server's certificate, trusted through the configuration, passes the check.
        {Encryption::Offered, "  encryption = require\n  ca file = CA\n", 1, false, false},
        // Without encryption on either side, everything is in the clear.
        {Encryption::None, "", 2, true, true},
        {Encryption::Offered, "  encryption = off\n", 2, true, true},
    };
    const QString ca = dir.filePath("ca.pem");
    for (const auto& c : cases) {
        server.SetEncryption(c.server);
        // The file is rewritten for each case from this server's own certificate, so the ca file
        // case trusts the certificate the server presents.
        QFile f(ca);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(server.CertificatePem()));
        f.close();
        // Replaces the CA placeholder with the real path; settings without it are unchanged.
        const TRun run = Tsql(QString::fromLatin1(c.settings).replace("CA", ca));
        const std::string where = std::to_string(int(c.server)) + " / " + c.settings;
        EXPECT_TRUE(run.output.contains("marker-ok")) << where << run.output.toStdString();
        EXPECT_EQ(run.cryptFlag, c.cryptFlag) << where;
        // Finding the login name in the captured bytes means the login crossed in the clear.
        EXPECT_EQ(run.sent.find(login) != std::string::npos, c.loginInClear) << where;
        EXPECT_EQ(run.sent.find(statement) != std::string::npos, c.statementInClear) << where;
    }
}

// In each case tsql must not get the result, and the login name must never appear in the clear.
TEST_F(TdsTlsTest, TsqlIsTurnedAwayWhereTheTwoSidesDisagree)
{
    const struct {
        Encryption server;
        const char* settings;
    } cases[] = {
        // The client requires encryption; the server offers none.
        {Encryption::None, "  encryption = require\n"},
        // The server requires encryption; the client has it off.
        {Encryption::Required, "  encryption = off\n"},
        // The certificate is not the one the configuration trusts.
        {Encryption::Offered, "  ca file = CA\n"},
    };
    // This server is never started and serves only as the source of a certificate that differs
    // from the running server's.
    TdsServer other;
    other.SetEncryption(Encryption::Offered);
    // The third case trusts this file, so tsql must reject the certificate the running server
    // presents.
    const QString ca = dir.filePath("other.pem");
    QFile f(ca);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(other.CertificatePem()));
    f.close();
    for (const auto& c : cases) {
        server.SetEncryption(c.server);
        const TRun run = Tsql(QString::fromLatin1(c.settings).replace("CA", ca));
        EXPECT_FALSE(run.output.contains("marker-ok")) << c.settings << run.output.toStdString();
        // Even when the connection is refused, the login name must not reach the wire in the
        // clear.
        EXPECT_EQ(run.sent.find(Utf16("tester")), std::string::npos) << c.settings;
    }
}

TEST(TdsTlsOdbc, AWholeSessionRunsEncryptedLargeResultsAndCancelsIncluded)
{
    using namespace kelvaro::tds::test;
    TdsServer server;
    server.AddUser("tester", "s3cret");
    server.AddDatabase("shop");
    server.SetEncryption(Encryption::Required);
    server.Start();
    OdbcConnection conn;
    // The server requires encryption and the connection string requires it too, so the whole
    // session runs over TLS.
    ASSERT_TRUE(SQL_SUCCEEDED(conn.Connect(server.Port(), "tester", "s3cret", "Encryption=require;")))
        << conn.Error();

    // Many TLS records in a row: every row arrives.
    {
        OdbcStatement st(conn);
        // Counts the rows and keeps the last value of column 1 (0 if it is null); expecting 100000
        // for both shows that no row is lost across the many TLS records.
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("GENERATE 100000 ROWS (i int, s nvarchar(50))"))) << st.Error();
        int64_t rows = 0, last = 0;
        while (SQL_SUCCEEDED(SQLFetch(st.Handle()))) {
            ++rows;
            last = std::stoll(st.Get(1).value_or("0"));
        }
        EXPECT_EQ(rows, 100000);
        EXPECT_EQ(last, 100000);
    }
    // A cancel travels encrypted too: a wait ended by the query timeout, then one in the middle of a result.
    {
        OdbcStatement st(conn);
        // A 1-second query timeout against a 30-second wait, so the driver has to cancel; HYT00 is
        // the timeout state it must report.
        SQLSetStmtAttr(st.Handle(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        EXPECT_EQ(st.Exec("WAITFOR DELAY '00:00:30'; SELECT 1"), SQL_ERROR);
        const auto diags = st.Diags();
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].state, "HYT00") << st.Error();
    }
    {
        OdbcStatement st(conn);
        // Far more rows than are fetched, so after 1000 fetches the cancel arrives while the
        // result is still streaming.
        ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("GENERATE 50000000 ROWS (i int, s nvarchar(50))"))) << st.Error();
        for (int k = 0; k < 1000; ++k)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.Handle())));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(st.Handle()))) << st.Error();
        st.Close();
    }
    OdbcStatement st(conn);
    // A last query on the same connection shows the stream is still usable after both cancels.
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT N'still here'"))) << st.Error();
    EXPECT_EQ(st.Rows(), std::vector<Row>{Row{std::string("still here")}});
}

TEST(TdsTlsRobustness, AClientThatBreaksOffOrGarblesTheHandshakeEndsOnlyItsOwnConnection)
{
    using namespace kelvaro::tds::test;
    TdsServer server;
    server.AddUser("tester", "s3cret");
    server.SetEncryption(Encryption::Offered);
    // A 500 ms read timeout keeps the "wait" case short.
    server.SetReadTimeout(std::chrono::milliseconds(500));
    server.Start();
    // A pre-login asking for encryption, then: nothing (closed), a login in the clear, TLS-looking garbage
    // inside a pre-login packet, and a client that says nothing more.
    const std::string prelogin("\x12\x01\x00\x1a\x00\x00\x01\x00"
                               "\x00\x00\x0b\x00\x06\x01\x00\x11\x00\x01\xff"
                               "\x00\x00\x00\x00\x00\x00\x01",
                               26);
    // "wait" is only a marker; it is never sent.
    const std::string afterwards[] = {
        std::string(),
        std::string("\x10\x01\x00\x0c\x00\x00\x01\x00garb", 12),
        std::string("\x12\x01\x00\x10\x00\x00\x01\x00\x16\x03\x03\x00\xff\x01\x02\x03", 16),
        std::string("wait"),
    };
    // Each follow-up gets its own connection.
    for (const std::string& then : afterwards) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server.Port());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, prelogin.data(), prelogin.size(), MSG_NOSIGNAL), ssize_t(prelogin.size()));
        char answer[64];
        // The server must answer the pre-login before any follow-up is sent.
        ASSERT_GT(::recv(fd, answer, sizeof answer, 0), 8);
        EXPECT_EQ(answer[0], 0x04);
        if (then == "wait") {
            // The server gives up after its read timeout and closes the connection.
            pollfd p{fd, POLLIN, 0};
            // Allows 5 seconds, well beyond the 500 ms read timeout; recv returning 0 means the
            // server closed the connection in an orderly way.
            EXPECT_EQ(::poll(&p, 1, 5000), 1);
            EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0);
        } else {
            ::send(fd, then.data(), then.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    // The server still serves an encrypted client.
    OdbcConnection conn;
    // A new encrypted login after the broken connections shows that each of them ended only
    // itself.
    ASSERT_TRUE(SQL_SUCCEEDED(conn.Connect(server.Port(), "tester", "s3cret", "Encryption=require;")))
        << conn.Error();
    OdbcStatement st(conn);
    ASSERT_TRUE(SQL_SUCCEEDED(st.Exec("SELECT 7"))) << st.Error();
    EXPECT_EQ(st.Rows(), std::vector<Row>{Row{std::string("7")}});
}
