// Encryption of SQL Server connections through the real driver, against the TDS test server with and without
// TLS. Every connection goes to 127.0.0.1; a server that must be treated as remote is written "127.1", which
// the name lookup takes to 127.0.0.1 but which is not one of the plainly loopback spellings Kelvaro exempts.

#include "CatalogServer.h"
#include "FreeTdsFiles.h"
#include "LoopbackAlone.h"
#include "MSSQLConnectProp.h"
#include "QStringPrinter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;
using kelvaro::dbtest::TFreeTdsFiles;
using kelvaro::tds::Encryption;

namespace {

class MSSQLEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.AddDatabase("shop");
        Server.Start();
        Port = QString::number(Server.Port());
    }
    void TearDown() override { qunsetenv("TDSDUMP"); }

    std::unique_ptr<TMSSQLConnectProperties> NewProps(const QString& ServerName)
    {
        auto p = std::make_unique<TMSSQLConnectProperties>();
        p->SetServer(ServerName);
        p->SetLogin(TestLogin);
        p->SetPassword(TestPassword);
        p->SetLoginTimeout(10);
        return p;
    }

    // Connects and reads the database name; the driver's trace tells what the server answered to the
    // client's encryption request: 0 (the login alone encrypted), 1 (everything), 2 (nothing). -1: not
    // connected; the error is kept.
    int ConnectAndTell(const QString& ServerName)
    {
        // The driver opens its trace once per process, at the first connection made with TDSDUMP set, and
        // writes every later connection's there.
        static const QTemporaryDir traceDir;
        const QString dump = traceDir.filePath(QStringLiteral("dump.log"));
        qputenv("TDSDUMP", QFile::encodeName(dump));
        const int before = int(CryptFlags(dump).size());
        auto p = NewProps(ServerName);
        try {
            p->Connect("");
            const std::unique_ptr<TDataSet> ds = p->OpenSQL("SELECT DB_NAME()");
            EXPECT_EQ(ds->Fields(0).AsString(), "shop") << ServerName.toStdString();
        } catch (const EDatabaseError& e) {
            Error = e.Message();
            return -1;
        }
        p->Disconnect();
        const QStringList flags = CryptFlags(dump);
        EXPECT_EQ(flags.size(), before + 1) << ServerName.toStdString();
        return flags.size() == before + 1 ? flags.back().toInt() : -2;
    }

    static QStringList CryptFlags(const QString& Dump)
    {
        QFile f(Dump);
        QStringList flags;
        if (!f.open(QIODevice::ReadOnly))
            return flags;
        auto it =
            QRegularExpression("detected crypt flag (\\d)").globalMatch(QString::fromLatin1(f.readAll()));
        while (it.hasNext())
            flags << it.next().captured(1);
        return flags;
    }

    TCatalogServer Server;
    QString Port;
    TFreeTdsFiles Config;
    QString Error;

private:
    int FDumps = 0;
};

} // namespace

TEST(MSSQLEncryption, RequiredForEveryServerThatIsNotOnLoopback)
{
    TFreeTdsFiles config;
    config.Write("[global]\n"
                 "  encryption = off   ; a default for every server exempts none\n"
                 "  host = 127.0.0.1   ; the host of every section that names none\n"
                 "[remote]\n  host = db01.example.com\n"
                 "[remote-allowed]\n  host = db01.example.com\n  Encryption = off\n"
                 "[remote-request]\n  host = db01.example.com\n  encryption = request # the user's word\n"
                 "[local]\n  host = 127.0.0.1\n  port = 1500\n"
                 "[local6]\n  host = ::1\n"
                 "[nohost]\n  port = 1500\n");
    const struct {
        const char* server;
        bool required;
    } cases[] = {
        {"db01.example.com", true},
        {"REMOTE-ALLOWED,1433", true},
        {"db01.example.com,1500", true},
        {"DB01\\SALES", true},
        {"10.0.0.5", true},
        {"192.168.1.20,1433", true},
        {"fe80::1", true},
        // Only the plain spellings of a loopback address are this machine; a shorthand is judged a name.
        {"127.1", true},
        {"localhost.example.com", true},
        {"127.0.0.1", false},
        {"tcp:127.0.0.1,1500", false},
        {"127.45.6.7\\SQLEXPRESS", false},
        {"localhost", false},
        {"LOCALHOST,1500", false},
        {".", false},
        {"(local)\\SQLEXPRESS", false},
        {"::1", false},
        // A section is judged by the host the driver takes for it, and its own encryption setting is left
        // to the driver; a name given as a host reads nothing of the configuration.
        {"remote", true},
        {"REMOTE-ALLOWED", false},
        {"remote-request", false},
        {"local", false},
        {"local6", false},
        {"nohost", false},
    };
    for (const auto& c : cases) {
        TMSSQLConnectProperties p;
        p.SetServer(c.server);
        p.SetLogin("sa");
        p.SetPassword("pw");
        const QString s = p.ConnectString("");
        EXPECT_EQ(s.contains("Encryption=require;"), c.required) << c.server << ": " << s.toStdString();
        EXPECT_FALSE(s.contains("Encryption=", Qt::CaseInsensitive) && !c.required) << s.toStdString();
    }
}

TEST_F(MSSQLEncryptionTest, ARemoteServerIsReachedOnlyEncryptedOrRefusedWithTheWayToAllowIt)
{
    const QString remote = "127.1," + Port;

    // Encrypted throughout when the server offers encryption, as it does when it requires it.
    Server.Tds().SetEncryption(Encryption::Offered);
    EXPECT_EQ(ConnectAndTell(remote), 1) << Error.toStdString();
    Server.Tds().SetEncryption(Encryption::Required);
    EXPECT_EQ(ConnectAndTell(remote), 3) << Error.toStdString();

    // A server without encryption: refused before any login is sent, saying why and what to write.
    Server.Tds().SetEncryption(Encryption::None);
    ASSERT_EQ(ConnectAndTell(remote), -1);
    EXPECT_TRUE(Error.contains("The server \"127.1," + Port + "\" offers no encryption."))
        << Error.toStdString();
    EXPECT_TRUE(Error.contains(Config.Path())) << Error.toStdString();
    const QString section = "[127.1]\n    host = 127.1\n    port = " + Port + "\n    encryption = off\n";
    EXPECT_TRUE(Error.contains(section)) << Error.toStdString();
    EXPECT_TRUE(Error.contains("connect to \"127.1\"")) << Error.toStdString();
    EXPECT_FALSE(Error.contains(TestPassword)) << Error.toStdString();

    // Following the advice connects, in the clear.
    Config.Write(section);
    EXPECT_EQ(ConnectAndTell("127.1"), 2) << Error.toStdString();
}

TEST_F(MSSQLEncryptionTest, ASectionWithoutAnEncryptionSettingIsRequiredAndOneWithItIsHonoured)
{
    Server.Tds().SetEncryption(Encryption::None);
    Config.Write("[shop-server]\n  host = 127.1\n  port = " + Port + "\n");
    ASSERT_EQ(ConnectAndTell("shop-server"), -1);
    EXPECT_TRUE(Error.contains("The server \"shop-server\" offers no encryption.")) << Error.toStdString();
    EXPECT_TRUE(
        Error.contains("\"encryption = off\" in its section [shop-server] of your FreeTDS configuration (" +
                       Config.Path() + ")"))
        << Error.toStdString();

    Config.Write("[shop-server]\n  host = 127.1\n  port = " + Port + "\n  encryption = off\n");
    EXPECT_EQ(ConnectAndTell("shop-server"), 2) << Error.toStdString();
    // "request" is the user's choice too: the login alone is encrypted by a server that offers encryption.
    Server.Tds().SetEncryption(Encryption::Offered);
    Config.Write("[shop-server]\n  host = 127.1\n  port = " + Port + "\n  encryption = request\n");
    EXPECT_EQ(ConnectAndTell("shop-server"), 0) << Error.toStdString();
}

TEST_F(MSSQLEncryptionTest, LoopbackKeepsTheDriversDefault)
{
    Config.Write("[local-shop]\n  host = 127.0.0.1\n  port = " + Port + "\n");
    // Without encryption on the server: in the clear. With it: the login encrypted, as the driver asks by
    // default.
    for (const auto& [mode, answer] : {std::pair{Encryption::None, 2}, std::pair{Encryption::Offered, 0}}) {
        Server.Tds().SetEncryption(mode);
        for (const QString& name : {"127.0.0.1," + Port, "localhost," + Port, QStringLiteral("local-shop")})
            EXPECT_EQ(ConnectAndTell(name), answer) << name.toStdString() << ": " << Error.toStdString();
    }
}

TEST_F(MSSQLEncryptionTest, TheCertificateIsCheckedWhenTheConfigurationNamesACaFile)
{
    Server.Tds().SetEncryption(Encryption::Offered);
    kelvaro::tds::TdsServer other;
    other.SetEncryption(Encryption::Offered);
    const auto writeCa = [&](const QString& name, const std::string& pem) {
        QFile f(Config.FilePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(pem));
    };
    writeCa("own.pem", Server.Tds().CertificatePem());
    writeCa("other.pem", other.CertificatePem());
    const QString section = "[shop-server]\n  host = 127.0.0.1\n  port = " + Port + "\n";
    const QString remote = "[remote-shop]\n  host = 127.1\n  port = " + Port +
                           "\n  ca file = " + Config.FilePath("other.pem") + "\n";

    // The file may be named for every server or in the server's own section.
    for (const QString& where : {QStringLiteral("[global]\n"), section}) {
        Config.Write(where + "  ca file = " + Config.FilePath("own.pem") + "\n" + section);
        EXPECT_EQ(ConnectAndTell("shop-server"), 0) << where.toStdString() << Error.toStdString();
        Config.Write(where + "  ca file = " + Config.FilePath("other.pem") + "\n" + section + remote);
        EXPECT_EQ(ConnectAndTell("shop-server"), -1) << where.toStdString();
        // The server does offer encryption: the error is the driver's, and advises no turning it off.
        EXPECT_EQ(ConnectAndTell("remote-shop"), -1) << where.toStdString();
        EXPECT_FALSE(Error.contains("encryption = off")) << Error.toStdString();
    }

    // The driver reads the configuration only for a server named by its section: one written as an address
    // is encrypted with its certificate unchecked, as it is wherever no ca file is named.
    Config.Write("[global]\n  ca file = " + Config.FilePath("other.pem") + "\n");
    EXPECT_EQ(ConnectAndTell("127.1," + Port), 1) << Error.toStdString();
    Config.Write(section);
    EXPECT_EQ(ConnectAndTell("shop-server"), 0) << Error.toStdString();
}

TEST_F(MSSQLEncryptionTest, AConfigurationThatRequiresEncryptionOfAServerThatOffersNoneIsNamed)
{
    Server.Tds().SetEncryption(Encryption::None);
    const QString host = "  host = 127.0.0.1\n  port = " + Port + "\n";
    const struct {
        QString conf, section, value;
    } cases[] = {
        {"[shop-server]\n" + host + "  encryption = Require\n", "shop-server", "Require"},
        {"[global]\n  encryption = require\n[shop-server]\n" + host, "global", "require"},
    };
    for (const auto& c : cases) {
        Config.Write(c.conf);
        ASSERT_EQ(ConnectAndTell("shop-server"), -1);
        EXPECT_EQ(Error.section('\n', 0, 0), "Unable to connect to shop-server: the server offers no "
                                             "encryption, which the line \"encryption = " +
                                                 c.value + "\" in the section [" + c.section +
                                                 "] of the FreeTDS configuration (" + Config.Path() +
                                                 ") requires.")
            << Error.toStdString();
        EXPECT_FALSE(Error.contains("unavailable")) << Error.toStdString();
    }
    EXPECT_EQ(Server.Tds().Logins(), 0);
}

TEST_F(MSSQLEncryptionTest, TheDriversRefusalOfAValueIsRecognisedWhateverTheReaderSaw)
{
    // The driver reads a value it refuses; the reader is pointed at another file, where all is well.
    Server.Tds().SetEncryption(Encryption::None);
    const QString section = "[shop-server]\n  host = 127.1\n  port = " + Port + "\n";
    Config.Write(section + "  encryption = bogus\n");
    const QString clean = Config.FilePath("clean.conf");
    {
        QFile f(clean);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(section.toUtf8());
    }
    FreeTdsEnvironmentOverride()->FreeTdsConf = clean;
    ASSERT_EQ(ConnectAndTell("shop-server"), -1);
    // Not "offers no encryption", and no advice to turn it off: the driver never asked the server.
    EXPECT_EQ(Error, "Unable to connect to shop-server: the driver does not take a value in [global] or the "
                     "section [shop-server] of the FreeTDS configuration (" +
                         clean + ").\nLocal configuration error.  Check TDSDUMPCONFIG log for details.");
    EXPECT_EQ(Server.Tds().Logins(), 0);
}
