// The connection through the real driver manager and FreeTDS driver, against listeners on 127.0.0.1:
// a closed port, a server that never answers, and one that reads the login the driver sends and refuses
// it as SQL Server does. The login packet shows exactly which settings reached the server.
#include "OdbcConnectString.h"
#include "OdbcConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the loopback server read from one login message, plus a snapshot of the file named by
// ODBCINI taken at that moment.
struct TLogin {
    QString User;
    QString Password;
    QString App;
    QString Server;
    QString Database;
    // The data source file the driver manager was reading while the driver logged in, as it stood then.
    QString DataSourceFile;
    // Read through QFile. If the file does not exist, the permissions come back empty.
    QFileDevice::Permissions DataSourcePermissions;
    QByteArray DataSourceText;
};

int LoopbackSocket(bool listening, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd, 8) != 0))
        return -1;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A TDS listener on 127.0.0.1. Silent: takes connections and never answers. Otherwise: answers the
// pre-login without encryption, records the login and refuses it with SQL Server's error 18456.
class TLoopbackServer {
public:
    explicit TLoopbackServer(bool silent) : FSilent(silent)
    {
        FListen = LoopbackSocket(true, FPort);
        // The thread starts only after the listening socket and port exist, so Run never sees them
        // unset.
        FThread = std::thread([this] { Run(); });
    }
    // FStop is seen within about one 50 ms poll step while the thread waits. The socket is closed
    // only after join, so the thread never polls a closed descriptor.
    ~TLoopbackServer()
    {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    int Port() const { return FPort; }
    int Accepted() const { return FAccepted; }
    // Returns a copy under the lock, because the server thread may be adding a login at the same
    // time.
    std::vector<TLogin> Logins()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLogins;
    }

private:
    // Polls in 50 ms steps until fd is readable or FStop is set. Returns false only for a stop. A
    // hangup also counts as readable, and the recv that follows then sees the close.
    bool WaitReadable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        while (!FStop) {
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    // Loops because recv may return fewer bytes than asked for. A stop, a closed peer (0) or an
    // error all end the loop with false.
    bool ReadAll(int fd, unsigned char* buf, size_t n)
    {
        while (n > 0) {
            if (!WaitReadable(fd))
                return false;
            const ssize_t got = ::recv(fd, buf, n, 0);
            if (got <= 0)
                return false;
            buf += got;
            n -= size_t(got);
        }
        return true;
    }
    // One message: the packets up to the one marked last. Returns its type, or -1.
    int ReadMessage(int fd, std::vector<unsigned char>& body)
    {
        body.clear();
        for (;;) {
            unsigned char header[8];
            if (!ReadAll(fd, header, 8))
                return -1;
            // Bytes 2 and 3 hold the packet's whole length, high byte first, header included. For
            // example 0x01, 0x00 means 256 bytes, of which 248 are body. A length under 8 is
            // refused because length - 8 would wrap around.
            const size_t length = size_t(header[2]) << 8 | header[3];
            if (length < 8)
                return -1;
            const size_t at = body.size();
            body.resize(at + length - 8);
            if (!ReadAll(fd, body.data() + at, length - 8))
                return -1;
            // Bit 0x01 of byte 1 marks the last packet of a message, and byte 0 of that packet
            // gives the message type that is returned.
            if (header[1] & 0x01)
                return header[0];
        }
    }
    // Sends the payload as one packet with the last-packet bit set. The length is patched in high
    // byte first once the payload is in place, and it counts the 8-byte header.
    static void Send(int fd, const std::vector<unsigned char>& payload)
    {
        std::vector<unsigned char> packet = {0x04, 0x01, 0, 0, 0, 0, 1, 0};
        packet.insert(packet.end(), payload.begin(), payload.end());
        packet[2] = static_cast<unsigned char>(packet.size() >> 8);
        packet[3] = static_cast<unsigned char>(packet.size());
        ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    // Reads a two-byte offset and a two-byte character count, both low byte first, at position at.
    // It then reads that many UTF-16LE code units from the offset, stopping early at the end of
    // the body instead of reading past it.
    static QString Field(const std::vector<unsigned char>& login, size_t at, bool password = false)
    {
        const size_t offset = login[at] | size_t(login[at + 1]) << 8;
        const size_t chars = login[at + 2] | size_t(login[at + 3]) << 8;
        QString s;
        for (size_t i = 0; i < chars && offset + 2 * i + 1 < login.size(); ++i) {
            unsigned char lo = login[offset + 2 * i];
            unsigned char hi = login[offset + 2 * i + 1];
            if (password) {
                // The login's obfuscation: XOR 0xA5, then swap the two halves of each byte.
                lo ^= 0xA5;
                hi ^= 0xA5;
                // Swaps the two halves of each byte after the XOR. For example, 0x12 XOR 0xA5
                // gives 0xB7, and the swap turns it into 0x7B.
                lo = static_cast<unsigned char>(lo << 4 | lo >> 4);
                hi = static_cast<unsigned char>(hi << 4 | hi >> 4);
            }
            // Each pair becomes one UTF-16 code unit, so a character outside the BMP comes through
            // as its two surrogates and compares equal to the sent QString.
            s.append(QChar(char16_t(lo | hi << 8)));
        }
        return s;
    }
    // Writes each QChar, which is one UTF-16 code unit, low byte first, the same order that Field
    // reads.
    static void AppendUtf16(std::vector<unsigned char>& out, const QString& s)
    {
        for (QChar ch : s) {
            out.push_back(static_cast<unsigned char>(ch.unicode()));
            out.push_back(static_cast<unsigned char>(ch.unicode() >> 8));
        }
    }
    // Builds the reply that refuses the login. The message repeats the user name as decoded, and
    // the tests compare against that text. The message length is written as two bytes counting
    // UTF-16 code units, followed by a one-byte-length server name, an empty procedure and a
    // four-byte line. The whole error is then prefixed with its own two-byte length, low byte
    // first, and followed by a fixed closing sequence.
    static std::vector<unsigned char> LoginRefused(const QString& user)
    {
        const QString text = QStringLiteral("Login failed for user '%1'.").arg(user);
        std::vector<unsigned char> e = {0x18, 0x48, 0x00, 0x00, 1, 14}; // 18456, state 1, class 14
        e.push_back(static_cast<unsigned char>(text.size()));
        e.push_back(static_cast<unsigned char>(text.size() >> 8));
        AppendUtf16(e, text);
        e.push_back(4);
        AppendUtf16(e, QStringLiteral("TEST"));
        e.push_back(0);             // procedure
        e.insert(e.end(), 4, 0x00); // line
        std::vector<unsigned char> out = {0xAA, static_cast<unsigned char>(e.size()),
                                          static_cast<unsigned char>(e.size() >> 8)};
        out.insert(out.end(), e.begin(), e.end());
        const unsigned char done[] = {0xFD, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        out.insert(out.end(), std::begin(done), std::end(done));
        return out;
    }
    // A silent server reads and throws away everything until the client closes or the server
    // stops, and never writes, so the client can only give up on its login timeout.
    void Serve(int fd)
    {
        if (FSilent) {
            unsigned char sink[512];
            while (WaitReadable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            return;
        }
        std::vector<unsigned char> body;
        // Any first message of another type ends the session with no answer.
        if (ReadMessage(fd, body) != 0x12)
            return;
        // Pre-login answer: version, encryption not supported, instance, thread id, MARS off.
        Send(fd, {0x00, 0, 26, 0, 6, 0x01, 0,  32, 0,    1,    0x02, 0, 33,   0,    1, 0x03, 0, 34, 0,   4,
                  0x04, 0, 38, 0, 1, 0xFF, 15, 0,  0x07, 0xD0, 0,    0, 0x02, 0x00, 0, 0,    0, 0,  0x00});
        // Field reads the fixed entry at 68 through 71, so a login body needs at least 72 bytes.
        if (ReadMessage(fd, body) != 0x10 || body.size() < 72)
            return;
        TLogin login;
        login.User = Field(body, 40);
        login.Password = Field(body, 44, true);
        login.App = Field(body, 48);
        login.Server = Field(body, 52);
        login.Database = Field(body, 68);
        // The client is inside its connect call now, and changes no environment until it returns.
        login.DataSourceFile = qEnvironmentVariable("ODBCINI");
        // Read on the server thread while the client is still blocked in its connect call, so this
        // shows the file as the driver manager saw it during the login.
        QFile file(login.DataSourceFile);
        login.DataSourcePermissions = file.permissions();
        if (file.open(QIODevice::ReadOnly))
            login.DataSourceText = file.readAll();
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FLogins.push_back(login);
        }
        // Every login is refused, so each connect in these tests fails with 18456 and none of them
        // ever gets a working connection.
        Send(fd, LoginRefused(login.User));
    }
    // Serves one connection at a time on the server thread. FAccepted goes up before serving, so
    // silent sessions are counted as well.
    void Run()
    {
        while (WaitReadable(FListen)) {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++FAccepted;
            Serve(fd);
            ::close(fd);
        }
    }

    // FSilent, FListen and FPort are written before the thread starts and only read afterwards.
    // FStop and FAccepted are atomic because the test thread and the server thread both touch
    // them. FLogins is read and written only under FMutex.
    bool FSilent;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::mutex FMutex;
    std::vector<TLogin> FLogins;
    std::thread FThread;
};

// Uses the "host,port" form of the server name and the installed driver. It throws before any
// connection when a value cannot be carried.
QString ConnectStringFor(int port, const QString& login, const QString& password, const QString& database)
{
    TMSSQLConnectSettings s;
    s.Server = QStringLiteral("127.0.0.1,%1").arg(port);
    s.Login = login;
    s.Password = password;
    s.Database = database;
    return BuildMSSQLConnectString(s, FreeTdsDriver());
}

// A login attempt: what it sends, and how a failure message names it.
struct TLoginCase {
    QString login;
    QString password;
    QString database;
    // Used to label failures. It includes the password, which only ever appears in test output.
    std::string Where() const { return (login + " / " + password + " / " + database).toStdString(); }
};

// The attempt reached the server as its next login (after Before ones), carrying the case's login,
// password and database intact, from the loopback address.
void ExpectNextLogin(TLoopbackServer& Server, size_t Before, const TLoginCase& Case)
{
    const std::vector<TLogin> logins = Server.Logins();
    // An ASSERT in this helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test. Before + 1 requires exactly one login per attempt.
    ASSERT_EQ(logins.size(), Before + 1) << Case.Where();
    const TLogin& got = logins.back();
    EXPECT_EQ(got.User, Case.login) << Case.Where();
    EXPECT_EQ(got.Password, Case.password) << Case.Where();
    EXPECT_EQ(got.Database, Case.database) << Case.Where();
    // The name the driver sent as the server is the host alone, without the port from the server
    // name.
    EXPECT_EQ(got.Server, "127.0.0.1") << Case.Where();
}

} // namespace

TEST(OdbcConnection, EveryValueReachesTheServerIntactAndChangesNothingElse)
{
    TLoopbackServer server(false);
    // These values hold ';', braces, '=', blanks at either end, and characters outside the BMP.
    // All of them are carried in a connect string, and each must arrive unchanged as a field of
    // the login.
    const TLoginCase cases[] = {
        {"sa", "plain", "Orders"},
        {"sa", "x;PORT=1", "Orders"},
        {"sa", "x;UID=admin;DATABASE=master", "Orders"},
        {"sa", "{x", "Orders"},
        {"sa", "}x", "Orders"},
        {"sa", "x}", "Orders"},
        {"sa", "x}}", "Orders"},
        {"sa", "a{b}c", "Orders"},
        {"sa", " lead", "Orders"},
        {"sa", "trail ", "Orders"},
        {"sa", "a=b", "Orders"},
        {"sa", "x}DRIVER=SQLite3", "Orders"},
        {"sa", "x}PORT=1", "Orders"},
        {"sa", QStringLiteral("pässwörd€漢字😀"), "Orders"},
        {"sa", "", "Orders"},
        {"user;DATABASE=master", "pw", "Orders"},
        {"{user", "pw", "Orders"},
        {"us}er", "pw", "Orders"},
        {" user", "pw", "Orders"},
        {"sa", "pw", "db;UID=admin"},
        {"sa", "pw", QStringLiteral("Заказы 2024")},
        {"sa", "pw", "d}b"},
    };
    for (const TLoginCase& c : cases) {
        // Counted before each attempt so that ExpectNextLogin can check that exactly this attempt
        // added one login.
        const size_t before = server.Logins().size();
        TOdbcConnection connection;
        try {
            connection.Connect(ConnectStringFor(server.Port(), c.login, c.password, c.database), 10);
            ADD_FAILURE() << "the login was accepted: " << c.Where();
        } catch (const EDatabaseError& e) {
            // The server's own refusal reaches the caller, without the password.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Login failed for user '%1'.").arg(c.login)))
                << e.Message().toStdString();
            EXPECT_EQ(e.NativeError(), 18456) << c.Where();
            // Skipped for the empty password, because every message contains the empty string.
            if (!c.password.isEmpty()) {
                EXPECT_FALSE(e.Message().contains(c.password)) << e.Message().toStdString();
            }
        }
        EXPECT_FALSE(connection.Connected());
        ASSERT_NO_FATAL_FAILURE(ExpectNextLogin(server, before, c));
        // The APP value from the connect string must arrive as the login's application name.
        EXPECT_EQ(server.Logins().back().App, "Kelvaro") << c.Where();
    }
}

TEST(OdbcConnection, ADataSourceCarriesEveryLoginPasswordAndDatabaseIntact)
{
    TLoopbackServer server(false);
    TMSSQLConnectSettings settings;
    settings.Server = QStringLiteral("127.0.0.1,%1").arg(QString::number(server.Port()));
    // Built once without a login and reused for every case. The login, password and database go to
    // Connect separately, so values a connect string refuses still get through, including a NUL
    // and 128 braces.
    const TOdbcDataSource source = MSSQLDataSource(settings, FreeTdsDriver());
    const TLoginCase cases[] = {
        // Refused, or cut, in a connection string: "}" with ";", a leading "{", blanks at an end.
        {"sa", "a}b;c", "Orders"},
        {"sa", "x};SERVER=elsewhere", "Orders"},
        {"sa", "{x}", "Orders"},
        {"sa", " x} ", "Orders"},
        {"sa", "};{", ""},
        {"sa", "}", "Orders"},
        {"sa", "\t;}", "Orders"},
        {"sa", "%1%2 x}DRIVER=SQLite3;", "Orders"},
        {"sa", QStringLiteral("pässwörd€漢字😀};"), "Orders"},
        {"sa", QString(128, QLatin1Char('}')), "Orders"},
        {"sa", "", "Orders"},
        {"u};{ser", "pw", "Orders"},
        {" user ", "pw", "Orders"},
        {"sa", "pw", "d};b"},
        {"sa", "pw", QStringLiteral("Заказы;}#")},
        {"sa", QString("a") + QChar(0) + "b", "Orders"},
    };
    for (const TLoginCase& c : cases) {
        const size_t before = server.Logins().size();
        TOdbcConnection connection;
        try {
            connection.Connect(source, c.login, c.password, c.database, 10);
            ADD_FAILURE() << "the login was accepted: " << c.Where();
        } catch (const EDatabaseError& e) {
            // Only the error number is checked here. The message is not compared with any case.
            EXPECT_EQ(e.NativeError(), 18456) << c.Where() << ": " << e.Message().toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectNextLogin(server, before, c));
    }
}

TEST(OdbcConnection, TheDataSourceFileIsPrivateHoldsNoSecretAndLastsOnlyForTheLogin)
{
    TLoopbackServer server(false);
    TMSSQLConnectSettings settings;
    settings.Server = QStringLiteral("127.0.0.1,%1").arg(QString::number(server.Port()));
    const TOdbcDataSource source = MSSQLDataSource(settings, FreeTdsDriver());
    // A user's own setting of the variable is put back; so is its absence.
    for (const bool userSetting : {true, false}) {
        if (userSetting)
            qputenv("ODBCINI", "/home/someone/.odbc.ini");
        else
            qunsetenv("ODBCINI");
        TOdbcConnection connection;
        EXPECT_THROW(connection.Connect(source, "the login", "the password", "the database", 10),
                     EDatabaseError);
        ASSERT_FALSE(server.Logins().empty());
        const TLogin got = server.Logins().back();
        EXPECT_EQ(got.User, "the login");
        EXPECT_FALSE(got.DataSourceFile.isEmpty());
        // During the login the file can be read and written only by its owner. Qt reports both the
        // Owner and the User flags for a file that this process owns.
        EXPECT_EQ(got.DataSourcePermissions, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_TRUE(got.DataSourceText.contains("Driver=")) << got.DataSourceText.toStdString();
        EXPECT_TRUE(got.DataSourceText.contains("Database=the database")) << got.DataSourceText.toStdString();
        EXPECT_FALSE(got.DataSourceText.contains("the password")) << got.DataSourceText.toStdString();
        EXPECT_FALSE(got.DataSourceText.contains("the login")) << got.DataSourceText.toStdString();
        // Checked after Connect returns: the file has been removed by then, and ODBCINI is back to
        // what the user had.
        EXPECT_FALSE(QFile::exists(got.DataSourceFile));
        EXPECT_EQ(qEnvironmentVariableIsSet("ODBCINI"), userSetting);
        if (userSetting) {
            EXPECT_EQ(qgetenv("ODBCINI"), "/home/someone/.odbc.ini");
        }
    }
    qunsetenv("ODBCINI");
}

TEST(OdbcConnection, AConnectionStringLongerThanAShortIntegerReachesTheDriverWhole)
{
    TLoopbackServer server(false);
    // A setting the driver ignores makes the string long; the login after it must still arrive.
    for (const int filler : {33000, 66000}) {
        // Puts an "Ignored=" pair before UID=. The 33000 and 66000 characters go past the largest
        // signed and unsigned 16-bit lengths, so a cut string would lose the login that follows.
        const QString cs = ConnectStringFor(server.Port(), "sa", "pw", "Orders")
                               .replace("UID=", "Ignored=" + QString(filler, QLatin1Char('x')) + ";UID=");
        TOdbcConnection connection;
        EXPECT_THROW(connection.Connect(cs, 10), EDatabaseError);
        const std::vector<TLogin> logins = server.Logins();
        ASSERT_FALSE(logins.empty()) << filler;
        EXPECT_EQ(logins.back().User, "sa");
        EXPECT_EQ(logins.back().Password, "pw");
    }
    // Exactly one login for each of the two lengths, so a cut string did not lead to a retry or an
    // extra attempt.
    EXPECT_EQ(server.Logins().size(), 2u);
}

TEST(OdbcConnection, AValueThatCannotBeCarriedIsRefusedBeforeAnythingIsSent)
{
    TLoopbackServer server(false);
    // Each of these throws while the string is being built, so Connect is never called, and
    // Accepted staying at 0 shows that no TCP connection reached the listener.
    EXPECT_THROW(ConnectStringFor(server.Port(), "sa", "x};PORT=1", ""), Exception);
    // The driver manager would end the braced value at "}" and load the driver named after it.
    EXPECT_THROW(ConnectStringFor(server.Port(), "sa", "x}DRIVER=SQLite3;PORT=1", ""), Exception);
    EXPECT_THROW(ConnectStringFor(server.Port(), "sa", "pw", QString("a") + QChar(0) + "b"), Exception);
    EXPECT_EQ(server.Accepted(), 0);
}

TEST(OdbcConnection, AClosedPortIsRefusedAtOnceWithAClearMessage)
{
    int port = 0;
    const int bound = LoopbackSocket(false, port); // bound, not listening: connections are refused
    ASSERT_GE(bound, 0);
    TOdbcConnection connection;
    // The 30-second timeout gives the driver plenty of time. The message must still be non-empty,
    // mention connecting, and contain neither the password nor the PWD key of the connect string.
    const QString cs = ConnectStringFor(port, "sa", "Secret#1", "");
    try {
        connection.Connect(cs, 30);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const EDatabaseError& e) {
        EXPECT_FALSE(e.Message().isEmpty());
        EXPECT_FALSE(e.Message().contains("Secret#1")) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains("PWD=")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("connect", Qt::CaseInsensitive)) << e.Message().toStdString();
    }
    EXPECT_FALSE(connection.Connected());
    // A connection that failed to connect refuses queries with the same error type.
    EXPECT_THROW(connection.OpenSQL("select 1"), EDatabaseError);
    ::close(bound);
}

TEST(OdbcConnection, AServerThatNeverAnswersFailsWithinTheLoginTimeout)
{
    // The silent server accepts the TCP connection but never answers the pre-login, so only the
    // 2-second login timeout can end the wait.
    TLoopbackServer server(true);
    TOdbcConnection connection;
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(connection.Connect(ConnectStringFor(server.Port(), "sa", "pw", ""), 2), EDatabaseError);
    // Without the timeout the driver waits for good; the bound is loose on purpose.
    EXPECT_LT(timer.elapsed(), 30000);
    // At least one connection was accepted, so the failure came from the timeout and not from a
    // refused connect.
    EXPECT_GE(server.Accepted(), 1);
    EXPECT_FALSE(connection.Connected());
}
