// Server names as users type them, through the real driver, in a network namespace of the program's own:
// only loopback, with 10.77.0.1 on it standing for another machine ("db01" in the hosts file), the test
// servers on SQL Server's real ports (TCP 1433, the Browser on UDP 1434), and the FreeTDS system file and
// the hosts file of the test's own laid over the machine's for this program alone. Each test runs as a
// program of its own (CTest), so the namespace, the ports and the files are never another test's.

#include "FreeTdsConfig.h"
#include "MSSQLConnectProp.h"
#include "MSSQLServerList.h"
#include "NetworkNamespace.h"
#include "PreloginRelay.h"
#include "QStringPrinter.h"
#include "TdsBrowser.h"
#include "TdsServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

const char* const OtherMachine = "10.77.0.1";

// Made before main, while the program has one thread; a thread started earlier would stay behind.
const std::string NamespaceFailure = [] {
    const char* const addresses[] = {OtherMachine};
    return kelvaro::dbtest::EnterNamespaces(addresses, 1);
}();

const char* const Login = "kv";
const char* const Password = "kv;pw";

class ServerNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A program that cannot make its namespace must not take the machine's ports instead.
        ASSERT_EQ(NamespaceFailure, "") << "the test needs a network namespace of its own";
        for (const char* name : {"FREETDSCONF", "FREETDS", "TDSHOST", "TDSPORT"})
            qunsetenv(name);
        ASSERT_TRUE(FDir.isValid());
        // Laid over once for the program: a file laid over cannot go while the program runs, and each test
        // rewrites it in place.
        static bool laid = false;
        if (!laid) {
            Write("hosts", "127.0.0.1 localhost\n::1 localhost\n10.77.0.1 db01 db01.example.com\n");
            ASSERT_EQ(kelvaro::dbtest::LayOver(FDir.filePath("hosts"), "/etc/hosts"), "");
            Write("system.conf", "");
            ASSERT_EQ(kelvaro::dbtest::LayOver(FDir.filePath("system.conf"), "/etc/freetds/freetds.conf"),
                      "");
            // The user's own file, wherever the user database puts the home folder, is not this test's.
            const passwd* user = getpwuid(getuid());
            ASSERT_NE(user, nullptr);
            const QString home = QFile::decodeName(user->pw_dir) + "/.freetds.conf";
            if (QFileInfo::exists(home)) {
                Write("empty", "");
                ASSERT_EQ(kelvaro::dbtest::LayOver(FDir.filePath("empty"), home), "");
            }
            laid = true;
        }
        // Debian's own system file, with a section an administrator keeps there.
        WriteSystemFile("[global]\n\ttds version = auto\n[kv-system]\n\thost = 127.0.0.1\n\tport = 1501\n");
        ServerEnumSettings().BrowserAddress = QHostAddress(QHostAddress::LocalHost);
        ServerEnumSettings().TimeoutMs = 1000;

        using kelvaro::tds::Encryption;
        // On this machine, without encryption; and on the other, offering it.
        AddServer("KV-LOCAL", "127.0.0.1", 1433, Encryption::None);
        AddServer("KV-LOCAL-SALES", "127.0.0.1", 1501, Encryption::None);
        AddServer("KV-DB01", OtherMachine, 1433, Encryption::Offered);
        AddServer("KV-DB01-1500", OtherMachine, 1500, Encryption::Offered);
        AddServer("KV-DB01-SALES", OtherMachine, 1502, Encryption::Offered);
        AddServer("KV-CLEAR", OtherMachine, 1503, Encryption::None);
        AddServer("KV-FORCED", OtherMachine, 1504, Encryption::Required);
        AddBrowser("127.0.0.1", {"KV-LOCAL", "SALES", "", 1501});
        AddBrowser(OtherMachine, {"KV-DB01", "SALES", "", 1502});
    }

    void AddServer(const std::string& Name, const std::string& Address, uint16_t Port,
                   kelvaro::tds::Encryption Mode)
    {
        auto server = std::make_unique<kelvaro::tds::TdsServer>();
        server->SetServerName(Name);
        server->AddUser(Login, Password);
        server->AddDatabase("shop");
        server->SetEncryption(Mode);
        server->SetAddress(Address);
        ASSERT_NO_THROW(server->Start(Port));
        Servers[Name] = std::move(server);
    }

    void AddBrowser(const std::string& Address, kelvaro::tds::BrowserInstance Instance)
    {
        auto browser = std::make_unique<kelvaro::tds::BrowserResponder>();
        browser->AddInstance(std::move(Instance));
        ASSERT_NO_THROW(browser->Start(1434, Address));
        Browsers.push_back(std::move(browser));
    }

    void Write(const QString& Name, const QByteArray& Text)
    {
        QDir(FDir.path()).mkpath(QFileInfo(FDir.filePath(Name)).path());
        QFile f(FDir.filePath(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Text);
    }

    // Replaces the text of the system file.
    void WriteSystemFile(const QByteArray& Text) { Write("system.conf", Text); }

    // The user's file, named by $FREETDSCONF.
    QString UseConf(const QByteArray& Text)
    {
        Write("user.conf", Text);
        qputenv("FREETDSCONF", QFile::encodeName(FDir.filePath("user.conf")));
        return FDir.filePath("user.conf");
    }

    // Connects to Server as typed and answers @@SERVERNAME, or "error: " and the message.
    static QString ServerAt(const QString& Server, int TimeoutSeconds = 5)
    {
        TMSSQLConnectProperties p;
        p.SetServer(Server);
        p.SetLogin(Login);
        p.SetPassword(Password);
        p.SetLoginTimeout(TimeoutSeconds);
        try {
            p.Connect(" ");
            const std::unique_ptr<TDataSet> ds = p.OpenSQL("SELECT @@SERVERNAME");
            return ds->Fields(0).AsString();
        } catch (const EDatabaseError& e) {
            return "error: " + e.Message();
        }
    }

    int LoginsInClear(const std::string& Name) { return Servers.at(Name)->LoginsInClear(); }

    std::map<std::string, std::unique_ptr<kelvaro::tds::TdsServer>> Servers;
    std::vector<std::unique_ptr<kelvaro::tds::BrowserResponder>> Browsers;
    // The program's files, for every test it runs.
    static inline QTemporaryDir FDir;
};

} // namespace

TEST_F(ServerNames, EveryFormOfTheTableConnects)
{
    UseConf("[global]\n\ttds version = 7.4\n"
            "[kv-own]\n\thost = db01\n\tport = 1500\n"
            "[kv-noport]\n\thost = 127.0.0.1\n"
            "[kv-instance]\n\thost = 127.0.0.1\n\tinstance = SALES\n"
            "[kv-remote]\n\thost = 10.77.0.1\n");
    const struct {
        const char* server;
        const char* reached;
    } cases[] = {
        // Without port and instance: port 1433.
        {"127.0.0.1", "KV-LOCAL"},
        {"localhost", "KV-LOCAL"},
        {".", "KV-LOCAL"},
        {"(local)", "KV-LOCAL"},
        {"tcp:127.0.0.1", "KV-LOCAL"},
        {"db01", "KV-DB01"},
        {"db01.example.com", "KV-DB01"},
        {"10.77.0.1", "KV-DB01"},
        // A port.
        {"db01,1500", "KV-DB01-1500"},
        {"tcp:db01,1500", "KV-DB01-1500"},
        {"(local),1501", "KV-LOCAL-SALES"},
        // An instance, through the Browser of its host.
        {"db01\\SALES", "KV-DB01-SALES"},
        {".\\SALES", "KV-LOCAL-SALES"},
        {"(local)\\sales", "KV-LOCAL-SALES"},
        {"localhost\\SALES", "KV-LOCAL-SALES"},
        // Both: the port.
        {"db01\\SALES,1500", "KV-DB01-1500"},
        // Sections: their port, their instance, else 1433; in the user's file or the system's.
        {"kv-own", "KV-DB01-1500"},
        {"KV-NOPORT", "KV-LOCAL"},
        {"kv-instance", "KV-LOCAL-SALES"},
        {"kv-remote", "KV-DB01"},
        {"kv-system", "KV-LOCAL-SALES"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerAt(c.server), c.reached) << c.server;
    // Another machine is reached encrypted, the login and everything after it.
    for (const char* remote : {"KV-DB01", "KV-DB01-1500", "KV-DB01-SALES"})
        EXPECT_EQ(LoginsInClear(remote), 0) << remote;

    // The drop-down: the Browser's instance, then the servers of every file the driver reads, in its order.
    TMSSQLConnectProperties p;
    EXPECT_EQ(p.GetServerList(), QStringList({"KV-LOCAL\\SALES", "kv-own", "kv-noport", "kv-instance",
                                              "kv-remote", "kv-system"}));
}

TEST_F(ServerNames, SectionsTakeWhatGlobalSaysInTheFilesTheDriverTries)
{
    // $FREETDS is a folder: its etc/freetds.conf, whose [global] gives host and port to every section
    // found there or in a later file.
    Write("freetds/etc/freetds.conf", "[global]\n\thost = db01\n\tport = 1500\n[kv-inherit]\n");
    qputenv("FREETDS", QFile::encodeName(FDir.path() + "/freetds"));
    WriteSystemFile("[global]\n\ttds version = auto\n[kv-later]\n\tinstance = SALES\n");
    EXPECT_EQ(ServerAt("kv-inherit"), "KV-DB01-1500");
    // The instance of the later section and the port of the earlier [global]: the port wins.
    EXPECT_EQ(ServerAt("kv-later"), "KV-DB01-1500");
    // The environment has the last word.
    qputenv("TDSPORT", "1502");
    EXPECT_EQ(ServerAt("kv-inherit"), "KV-DB01-SALES");
    qputenv("TDSHOST", "127.0.0.1");
    qputenv("TDSPORT", "1433");
    EXPECT_EQ(ServerAt("db01"), "KV-LOCAL");
}

TEST_F(ServerNames, AServerThatAnswersOnNoPortIsNamedWithWhereItWasLookedFor)
{
    const QString conf = UseConf("[kv-nohost]\n\tport = 1500\n");
    const struct {
        const char* server;
        QString cause;
    } cases[] = {
        {"127.0.0.2", "no SQL Server answered at 127.0.0.2, port 1433."},
        {"db01,1600", "no SQL Server answered at db01, port 1600."},
        {"(local),1600", "no SQL Server answered at localhost, port 1600."},
        {"db01\\NOPE", "the SQL Server Browser at db01 (UDP port 1434) gave no port for the instance NOPE."},
        {"kv-nohost", "its section [kv-nohost] of the FreeTDS configuration (" + conf + ") names no host."},
    };
    for (const auto& c : cases) {
        const QString message = ServerAt(c.server, 2);
        // The cause, then any line of the driver's that says more than that the connection failed.
        const QString head = QStringLiteral("error: Unable to connect to %1: %2").arg(c.server, c.cause);
        EXPECT_TRUE(message == head || message.startsWith(head + "\n")) << message.toStdString();
    }
}

TEST_F(ServerNames, AServerOnAnotherMachineWithoutEncryptionIsRefusedBeforeTheLogin)
{
    // Each is a server on the other machine that a reader of one file, of $FREETDS as a file, or of the
    // section's name as its host would take for this one; and the environment's host.
    const struct {
        const char* what;
        QByteArray conf;     // $FREETDSCONF; empty: unset
        QByteArray freetds;  // $FREETDS/etc/freetds.conf; empty: unset
        QByteArray system;   // the system file; empty: Debian's
        const char* tdsHost; // nullptr: unset
        const char* server;
        const char* section; // the section and the file to edit that the refusal names (the system file
        const char* file;    // by the name the driver reads it by)
    } cases[] = {
        {"host of [global]", "[global]\n\thost = 10.77.0.1\n[localhost]\n\tport = 1503\n", "", "", nullptr,
         "localhost", "[localhost]", "user.conf"},
        {"$FREETDS folder", "", "[localhost]\n\thost = 10.77.0.1\n\tport = 1503\n", "", nullptr, "localhost",
         "[localhost]", "freetds/etc/freetds.conf"},
        {"system file", "[other]\n", "",
         "[global]\n\ttds version = auto\n[kv-clear]\n\thost = 10.77.0.1\n\tport = 1503\n", nullptr,
         "kv-clear", "[kv-clear]", "/etc/freetds/freetds.conf"},
        {"TDSHOST", "", "", "", "10.77.0.1", "127.0.0.1,1503", "[127.0.0.1]", "user.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"FREETDSCONF", "FREETDS", "TDSHOST"})
            qunsetenv(name);
        if (!c.conf.isEmpty())
            UseConf(c.conf);
        else
            Write("user.conf", "");
        if (!c.freetds.isEmpty()) {
            Write("freetds/etc/freetds.conf", c.freetds);
            qputenv("FREETDS", QFile::encodeName(FDir.path() + "/freetds"));
        }
        WriteSystemFile(c.system.isEmpty() ? QByteArray("[global]\n\ttds version = auto\n") : c.system);
        if (c.tdsHost) {
            qputenv("TDSHOST", c.tdsHost);
            qputenv("FREETDSCONF", QFile::encodeName(FDir.filePath("user.conf")));
        }
        const QString message = ServerAt(c.server);
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("error: The server \"%1\" offers no encryption.").arg(c.server)))
            << message.toStdString();
        EXPECT_TRUE(message.contains(c.section)) << message.toStdString();
        const QString file = QDir::isAbsolutePath(c.file) ? QString(c.file) : FDir.filePath(c.file);
        EXPECT_TRUE(message.contains("(" + file + ")")) << message.toStdString();
        EXPECT_EQ(LoginsInClear("KV-CLEAR"), 0);
    }

    // The user's word in the section: in the clear, as asked.
    for (const char* name : {"FREETDS", "TDSHOST"})
        qunsetenv(name);
    UseConf("[global]\n\thost = 10.77.0.1\n[localhost]\n\tport = 1503\n\tencryption = off\n");
    EXPECT_EQ(ServerAt("localhost"), "KV-CLEAR");
    EXPECT_EQ(LoginsInClear("KV-CLEAR"), 1);
}

TEST_F(ServerNames, ASessionInWhichOnlyTheLoginWouldBeEncryptedIsCutBeforeTheLogin)
{
    using kelvaro::dbtest::TPreloginRelay;
    using TChange = TPreloginRelay::TChange;
    // Someone on the way to db01, on ports of their own.
    TPreloginRelay honest(OtherMachine, 1600, OtherMachine, 1433, TChange::Nothing);
    TPreloginRelay request(OtherMachine, 1601, OtherMachine, 1433, TChange::Request);
    TPreloginRelay answer(OtherMachine, 1602, OtherMachine, 1504, TChange::Answer);
    TPreloginRelay forced(OtherMachine, 1603, OtherMachine, 1504, TChange::Request);

    EXPECT_EQ(ServerAt("db01,1600"), "KV-DB01");
    const int logins = Servers.at("KV-DB01")->Logins();
    const QString cut =
        "the server's answer to the request for encryption said that only the login would be "
        "encrypted, which no SQL Server answers when encryption is required. Someone on the way "
        "may have changed the request; Kelvaro did not log in.";
    // The request changed: the server answers that only the login is to be encrypted.
    EXPECT_EQ(ServerAt("db01,1601"), "error: Unable to connect to db01,1601: " + cut);
    EXPECT_EQ(request.Changed(), 1);
    EXPECT_EQ(Servers.at("KV-DB01")->Logins(), logins);
    // The answer of a server that encrypts everything changed the same way.
    EXPECT_EQ(ServerAt("db01,1602"), "error: Unable to connect to db01,1602: " + cut);
    EXPECT_EQ(answer.Changed(), 1);
    EXPECT_EQ(Servers.at("KV-FORCED")->Logins(), 0);
    // Such a server encrypts everything whatever the request says.
    EXPECT_EQ(ServerAt("db01,1603"), "KV-FORCED");
    EXPECT_EQ(forced.Changed(), 1);
    EXPECT_EQ(Servers.at("KV-FORCED")->LoginsInClear(), 0);

    // A section that requires encryption itself is held to it too, even on this machine.
    TPreloginRelay local("127.0.0.1", 1604, OtherMachine, 1433, TChange::Request);
    UseConf("[kv-require]\n\thost = 127.0.0.1\n\tport = 1604\n\tencryption = require\n");
    EXPECT_EQ(ServerAt("kv-require"), "error: Unable to connect to kv-require: " + cut);
    EXPECT_EQ(local.Changed(), 1);
    EXPECT_EQ(Servers.at("KV-DB01")->Logins(), logins);
}

TEST_F(ServerNames, AnIPv6AddressThisMachineCannotUseLeavesTheHostBeforeIt)
{
    // Here, as on a machine with no IPv6 address but ::1, the driver's lookup refuses every IPv6 address
    // and keeps the host it had: the server on the other machine, which offers no encryption. Kelvaro
    // requires it there, and says why the driver did not go where it was told.
    const QString why = "on this machine, which has no IPv6 address other than ::1";
    const struct {
        const char* what;
        QByteArray conf;     // $FREETDSCONF
        const char* tdsHost; // nullptr: unset
        const char* server;
        const char* address;
    } cases[] = {
        {"TDSHOST", "", "::1", "10.77.0.1,1503", "::1"},
        {"TDSHOST written in full", "", "0:0:0:0:0:0:0:1", "10.77.0.1,1503", "0:0:0:0:0:0:0:1"},
        {"host of a section", "[global]\n\thost = 10.77.0.1\n\tport = 1503\n[db01]\n\thost = ::1\n", nullptr,
         "db01", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qunsetenv("TDSHOST");
        UseConf(c.conf);
        if (c.tdsHost)
            qputenv("TDSHOST", c.tdsHost);
        // The model the decision rests on: the address leaves the host before it in force.
        const TFreeTdsConfig config;
        const TFreeTdsServer target =
            c.tdsHost ? config.Typed("10.77.0.1", 1503, QString()) : config.Server(c.server).value();
        EXPECT_EQ(target.Hosts, QStringList{"10.77.0.1"});
        EXPECT_EQ(target.Unusable, QString(c.address));
        const QString message = ServerAt(c.server);
        EXPECT_TRUE(message.startsWith(
            QStringLiteral(
                "error: Unable to connect to %1: the driver cannot use the address %2 %3, and tried "
                "10.77.0.1 instead.")
                .arg(c.server, c.address, why)))
            << message.toStdString();
        EXPECT_EQ(LoginsInClear("KV-CLEAR"), 0);
    }

    // Typed itself, or as the only host of a section, it leaves the driver no host at all.
    qunsetenv("TDSHOST");
    UseConf("[kv-v6]\n\thost = ::1\n");
    for (const auto& [server, address] :
         {std::pair{"::1", "::1"}, {"0:0:0:0:0:0:0:1,1503", "0:0:0:0:0:0:0:1"}, {"kv-v6", "::1"}}) {
        // Said once: without the driver's own line for the address it could not look up.
        EXPECT_EQ(ServerAt(server, 2),
                  QStringLiteral("error: Unable to connect to %1: the driver cannot use the address %2 %3.")
                      .arg(server, address, why));
    }
    // A later address this machine can use replaces it.
    UseConf("[kv-v4]\n\thost = ::1\n\thost = 127.0.0.1\n");
    const TFreeTdsServer later = TFreeTdsConfig().Server("kv-v4").value();
    EXPECT_EQ(later.Hosts, QStringList{"127.0.0.1"});
    EXPECT_EQ(later.Unusable, "");
    EXPECT_EQ(ServerAt("kv-v4"), "KV-LOCAL");
}
