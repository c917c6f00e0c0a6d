// The FreeTDS configuration read as the driver reads it: which file's section it uses, what it inherits
// from [global], what the environment overrides, and how the lines are read. Every file is the test's own.
// How the driver itself reads them was checked against Debian's FreeTDS 1.3.17 (see test_ServerNames.cpp
// for the same through the driver).

#include "FreeTdsConfig.h"
#include "LoopbackAlone.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// The texts of the files the driver may read; nullptr: no such file (and no $FREETDSCONF or $FREETDS).
struct TFiles {
    const char* Conf = nullptr;    // $FREETDSCONF
    const char* FreeTds = nullptr; // $FREETDS/etc/freetds.conf
    const char* Home = nullptr;    // ~/.freetds.conf
    const char* System = nullptr;  // /etc/freetds/freetds.conf
};

class TPlaces {
public:
    explicit TPlaces(const TFiles& Files)
    {
        Environment.Home = FDir.filePath("home");
        Environment.SystemFile = FDir.filePath("system.conf");
        QDir(FDir.path()).mkpath("home");
        if (Files.Conf) {
            Environment.FreeTdsConf = FDir.filePath("conf");
            Write("conf", Files.Conf);
        }
        if (Files.FreeTds) {
            Environment.FreeTds = FDir.filePath("freetds");
            Write("freetds/etc/freetds.conf", Files.FreeTds);
        }
        if (Files.Home)
            Write("home/.freetds.conf", Files.Home);
        if (Files.System)
            Write("system.conf", Files.System);
    }
    // The path of a file, named as in TFiles.
    QString Path(const QString& Which) const
    {
        if (Which == "conf")
            return FDir.filePath("conf");
        if (Which == "freetds")
            return FDir.filePath("freetds/etc/freetds.conf");
        if (Which == "home")
            return FDir.filePath("home/.freetds.conf");
        return FDir.filePath("system.conf");
    }
    void Write(const QString& Name, const QByteArray& Text)
    {
        QDir(FDir.path()).mkpath(QFileInfo(FDir.filePath(Name)).path());
        QFile f(FDir.filePath(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Text);
    }
    QString Dir() const { return FDir.path(); }

    TFreeTdsEnvironment Environment;

private:
    QTemporaryDir FDir;
};

// A server as one line: file, host, every host, port, instance, the section's encryption, ca file, and
// "uncertain" when the reader could not be sure.
QString Describe(const TPlaces& Places, const std::optional<TFreeTdsServer>& Server)
{
    if (!Server)
        return "none";
    QString file = "?";
    for (const char* which : {"conf", "freetds", "home", "system"})
        if (Server->File == Places.Path(which))
            file = which;
    QString line =
        QStringLiteral("%1 [%2] %3 {%4} port %5")
            .arg(file, Server->Name, Server->Host, Server->Hosts.join(','), QString::number(Server->Port));
    if (!Server->Instance.isEmpty())
        line += " instance " + Server->Instance;
    if (Server->PortFromEnvironment)
        line += " (TDSPORT)";
    if (!Server->Encryption.isEmpty())
        line += " encryption " + Server->Encryption;
    if (!Server->CaFile.isEmpty())
        line += " ca " + Server->CaFile;
    if (!Server->Certain)
        line += " uncertain";
    return line;
}

} // namespace

TEST(FreeTdsConfig, TheDriversFilesInItsOrderWithGlobalInherited)
{
    const struct {
        const char* what;
        TFiles files;
        const char* name;
        const char* expected;
    } cases[] = {
        // $FREETDS names a folder: its etc/freetds.conf is read, not the folder's name as a file.
        {"FREETDS folder",
         {.FreeTds = "[kv]\n host = 10.0.0.5\n port = 1500\n"},
         "kv",
         "freetds [kv] 10.0.0.5 {10.0.0.5} port 1500"},
        // A section without host takes [global]'s, never its own name.
        {"global host",
         {.Conf = "[global]\n host = 10.0.0.5\n[localhost]\n port = 1500\n"},
         "localhost",
         "conf [localhost] 10.0.0.5 {10.0.0.5} port 1500"},
        {"own host",
         {.Conf = "[global]\n host = 10.0.0.5\n[localhost]\n host = 127.0.0.1\n"},
         "localhost",
         "conf [localhost] 127.0.0.1 {127.0.0.1} port 0"},
        {"no host anywhere",
         {.Conf = "[localhost]\n port = 1500\n"},
         "localhost",
         "conf [localhost]  {} port 1500"},
        // A section missing from one file is looked up in the next; the first file that has it wins.
        {"home file",
         {.Conf = "[a]\n host = 10.0.0.1\n", .Home = "[kv]\n host = 10.0.0.2\n"},
         "KV",
         "home [kv] 10.0.0.2 {10.0.0.2} port 0"},
        {"system file",
         {.Conf = "[a]\n",
          .Home = "[b]\n",
          .System = "[global]\n tds version = auto\n[kv]\n host = 10.0.0.3\n"},
         "kv",
         "system [kv] 10.0.0.3 {10.0.0.3} port 0"},
        {"first file wins",
         {.Conf = "[kv]\n host = 10.0.0.1\n", .System = "[kv]\n host = 10.0.0.3\n port = 9\n"},
         "kv",
         "conf [kv] 10.0.0.1 {10.0.0.1} port 0"},
        // [global] of every file tried holds until a later file or the section sets it again.
        {"earlier global",
         {.Conf = "[global]\n port = 1500\n ca file = /ca.pem\n", .System = "[kv]\n host = 10.0.0.3\n"},
         "kv",
         "system [kv] 10.0.0.3 {10.0.0.3} port 1500 ca /ca.pem"},
        {"later global overrides",
         {.Conf = "[global]\n port = 1500\n", .System = "[global]\n port = 1600\n[kv]\n host = 10.0.0.3\n"},
         "kv",
         "system [kv] 10.0.0.3 {10.0.0.3} port 1600"},
        {"global of a file not tried",
         {.Conf = "[kv]\n host = 10.0.0.1\n", .System = "[global]\n port = 1600\n host = 127.0.0.1\n"},
         "kv",
         "conf [kv] 10.0.0.1 {10.0.0.1} port 0"},
        // [global] first wherever it stands, then the section.
        {"global after the section",
         {.Conf = "[kv]\n port = 1600\n[global]\n port = 1500\n host = 10.0.0.5\n"},
         "kv",
         "conf [kv] 10.0.0.5 {10.0.0.5} port 1600"},
        // Only the section's own encryption setting, and only a value the driver knows, is the user's word.
        {"global encryption",
         {.Conf = "[global]\n encryption = off\n[kv]\n host = db01\n"},
         "kv",
         "conf [kv] db01 {db01} port 0"},
        {"own encryption",
         {.Conf = "[kv]\n host = db01\n Encryption = OFF\n"},
         "kv",
         "conf [kv] db01 {db01} port 0 encryption off"},
        {"unknown encryption",
         {.Conf = "[kv]\n host = db01\n encryption = maybe\n"},
         "kv",
         "conf [kv] db01 {db01} port 0"},
        {"own ca file",
         {.Conf = "[global]\n ca file = /a.pem\n[kv]\n ca file = /b.pem\n"},
         "kv",
         "conf [kv]  {} port 0 ca /b.pem"},
        // A port and an instance are both kept; the driver then uses the port.
        {"instance",
         {.Conf = "[global]\n port = 1500\n[kv]\n host = 127.0.0.1\n instance = SALES\n"},
         "kv",
         "conf [kv] 127.0.0.1 {127.0.0.1} port 1500 instance SALES"},
        {"port not a number",
         {.Conf = "[global]\n port = 1500\n[kv]\n port = none\n port = 0\n"},
         "kv",
         "conf [kv]  {} port 1500"},
        // A name that the driver fails to look up leaves the host before it in force.
        {"name after address",
         {.Conf = "[global]\n host = 10.0.0.5\n[kv]\n host = db01\n"},
         "kv",
         "conf [kv] db01 {10.0.0.5,db01} port 0"},
        {"address after name",
         {.Conf = "[global]\n host = db01\n[kv]\n host = ::1\n"},
         "kv",
         "conf [kv] ::1 {::1} port 0"},
        {"names met again",
         {.Conf = "[global]\n host = db01\n host = db02\n[kv]\n host = db01\n host = db03\n host = db02\n"},
         "kv",
         "conf [kv] db02 {db01,db02,db03} port 0"},
        {"empty host",
         {.Conf = "[global]\n host = 127.0.0.1\n[kv]\n host =\n"},
         "kv",
         "conf [kv] 127.0.0.1 {127.0.0.1} port 0"},
        {"shorthand address", {.Conf = "[kv]\n host = 127.1\n"}, "kv", "conf [kv] 127.1 {127.1} port 0"},
        // Lines as the driver reads them.
        {"keys and values",
         {.Conf = "; [kv]\n# [kv]\n  [KV] ; a comment\n  HOST   =  10.0.0.5 # a comment\n  CA   File =  /my  "
                  "ca.pem ;x\n  po rt = 1500\n"},
         "kv",
         "conf [KV] 10.0.0.5 {10.0.0.5} port 0 ca /my ca.pem"},
        {"blanks inside a name",
         {.Conf = "[my   kv]\n host = 10.0.0.5\n"},
         "my kv",
         "conf [my kv] 10.0.0.5 {10.0.0.5} port 0"},
        {"blanks around a name", {.Conf = "[ kv ]\n host = 10.0.0.5\n"}, "kv", "none"},
        {"no global server", {.Conf = "[global]\n host = 10.0.0.5\n"}, "global", "none"},
        {"no empty name", {.Conf = "[]\n host = 10.0.0.5\n"}, "", "none"},
        {"not found", {.Conf = "[kv]\n", .Home = "[kw]\n", .System = "[k]\n"}, "kvx", "none"},
    };
    for (const auto& c : cases) {
        TPlaces places(c.files);
        const TFreeTdsConfig config(places.Environment);
        EXPECT_EQ(Describe(places, config.Server(c.name)), c.expected) << c.what;
    }
}

TEST(FreeTdsConfig, LinesAreReadInPiecesOf255BytesAndEndAtANul)
{
    TPlaces places({});
    places.Environment.FreeTdsConf = places.Path("conf");
    const auto port = [&](const QByteArray& Text) {
        places.Write("conf", "[kv]\n host = 10.0.0.5\n" + Text);
        return TFreeTdsConfig(places.Environment).Server("kv")->Port;
    };
    // A line longer than 255 bytes goes on as a line of its own, key and all.
    EXPECT_EQ(port(";" + QByteArray(253, 'x') + " port = 1500\n"), 1500);
    EXPECT_EQ(port(";" + QByteArray(200, 'x') + " port = 1500\n"), 0);
    // A NUL ends the line.
    static const char nul[] = "[kv\0 is the name]\n port = 1600\n";
    places.Write("conf", QByteArray(nul, sizeof nul - 1));
    EXPECT_EQ(Describe(places, TFreeTdsConfig(places.Environment).Server("kv")), "conf [kv]  {} port 1600");
}

TEST(FreeTdsConfig, TheEnvironmentOverridesTheFiles)
{
    TPlaces places({.Conf = "[kv]\n host = 127.0.0.1\n instance = SALES\n"});
    const struct {
        std::optional<QString> host, port;
        const char* expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "conf [kv] 127.0.0.1 {127.0.0.1} port 0 instance SALES"},
        {"10.0.0.5", std::nullopt, "conf [kv] 10.0.0.5 {10.0.0.5} port 0 instance SALES"},
        // A name may fail to resolve, leaving the section's host.
        {"db01", std::nullopt, "conf [kv] db01 {127.0.0.1,db01} port 0 instance SALES"},
        {"", std::nullopt, "conf [kv] 127.0.0.1 {127.0.0.1} port 0 instance SALES"},
        // TDSPORT drops the instance; a service name is looked up as one.
        {std::nullopt, "1600", "conf [kv] 127.0.0.1 {127.0.0.1} port 1600 (TDSPORT)"},
        {std::nullopt, "ms-sql-s", "conf [kv] 127.0.0.1 {127.0.0.1} port 1433 (TDSPORT)"},
        {std::nullopt, "", "conf [kv] 127.0.0.1 {127.0.0.1} port 0 (TDSPORT)"},
    };
    for (const auto& c : cases) {
        places.Environment.TdsHost = c.host;
        places.Environment.TdsPort = c.port;
        const TFreeTdsConfig config(places.Environment);
        EXPECT_EQ(Describe(places, config.Server("kv")), c.expected)
            << c.host.value_or("-").toStdString() << " " << c.port.value_or("-").toStdString();
    }

    // A server given as a host reads no file; only the environment changes where it goes.
    places.Environment.TdsHost.reset();
    places.Environment.TdsPort.reset();
    const auto typed = [&] { return TFreeTdsConfig(places.Environment).Typed("kv", 1433, ""); };
    EXPECT_EQ(Describe(places, typed()), "? [] kv {kv} port 1433");
    places.Environment.TdsHost = "10.0.0.5";
    places.Environment.TdsPort = "1500";
    EXPECT_EQ(Describe(places, typed()), "? [] 10.0.0.5 {10.0.0.5} port 1500 (TDSPORT)");
    EXPECT_EQ(Describe(places, TFreeTdsConfig(places.Environment).Typed("127.0.0.1", 0, "SALES")),
              "? [] 10.0.0.5 {10.0.0.5} port 1500 (TDSPORT)");
}

TEST(FreeTdsConfig, AFileThatCannotBeReadMakesTheReaderUnsure)
{
    // A folder where the driver expects a file: whatever the driver makes of it, the reader cannot tell.
    TPlaces places({.System = "[kv]\n host = 127.0.0.1\n"});
    places.Environment.FreeTdsConf = places.Dir() + "/folder";
    QDir(places.Dir()).mkpath("folder");
    EXPECT_EQ(Describe(places, TFreeTdsConfig(places.Environment).Server("kv")),
              "system [kv] 127.0.0.1 {127.0.0.1} port 0 uncertain");
    // A file that does not exist is skipped, as the driver skips it.
    places.Environment.FreeTdsConf = places.Dir() + "/missing";
    EXPECT_EQ(Describe(places, TFreeTdsConfig(places.Environment).Server("kv")),
              "system [kv] 127.0.0.1 {127.0.0.1} port 0");
}

TEST(FreeTdsConfig, EveryServerOfEveryFileOnce)
{
    TPlaces places({.Conf = "[global]\n[Orders]\n[ spaced ]\n[trailing ]\n[]\n",
                    .FreeTds = "[reports]\n",
                    .Home = "[ORDERS]\n[archive]\n",
                    .System = "[global]\n[egServer50]\n\ttds version = 5.0\n[egServer73]\n\ttds version = "
                              "7.3\n[Reports]\n[sybase]\n\tTDS  Version = 4.2\n"});
    EXPECT_EQ(TFreeTdsConfig(places.Environment).ServerNames(),
              QStringList({"Orders", "reports", "archive", "egServer73"}));
    places.Environment.FreeTds.reset();
    EXPECT_EQ(TFreeTdsConfig(places.Environment).ServerNames(),
              QStringList({"Orders", "archive", "egServer73", "Reports"}));
}

TEST(FreeTdsConfig, TheFilesOfThisProcessAndTheOneToEdit)
{
    const char* names[] = {"FREETDSCONF", "FREETDS", "HOME", "TDSHOST", "TDSPORT"};
    std::vector<std::optional<QByteArray>> saved;
    for (const char* name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);

    QTemporaryDir dir;
    qputenv("FREETDSCONF", QFile::encodeName(dir.filePath("a.conf")));
    qputenv("FREETDS", QFile::encodeName(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path())); // not where the driver looks
    qunsetenv("TDSHOST");
    qputenv("TDSPORT", "1600");
    const TFreeTdsEnvironment process = TFreeTdsEnvironment::OfThisProcess();
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const QString home = QFile::decodeName(user->pw_dir);
    EXPECT_EQ(process.Files(), QStringList({dir.filePath("a.conf"), dir.path() + "/etc/freetds.conf",
                                            home + "/.freetds.conf", "/etc/freetds/freetds.conf"}));
    EXPECT_EQ(process.UserFile(), dir.filePath("a.conf"));
    EXPECT_FALSE(process.TdsHost.has_value());
    EXPECT_EQ(process.TdsPort, QString("1600"));

    // The reader follows the environment as it is at each use, unless a test has pointed it elsewhere.
    EXPECT_FALSE(FreeTdsEnvironmentOverride().has_value());
    qunsetenv("FREETDSCONF");
    EXPECT_EQ(CurrentFreeTdsEnvironment().UserFile(), dir.path() + "/etc/freetds.conf");
    qunsetenv("FREETDS");
    EXPECT_EQ(CurrentFreeTdsEnvironment().UserFile(), home + "/.freetds.conf");
    TFreeTdsEnvironment none;
    EXPECT_EQ(none.UserFile(), "/etc/freetds/freetds.conf");

    for (size_t i = 0; i < std::size(names); ++i) {
        if (saved[i])
            qputenv(names[i], *saved[i]);
        else
            qunsetenv(names[i]);
    }
}

namespace {

// A refusal as one line: what, where the line stands, and where the driver would go.
QString DescribeRefusal(const TPlaces& Places, const std::optional<TFreeTdsServer>& Server)
{
    if (!Server)
        return "no server";
    if (!Server->Refusal)
        return "none";
    const TFreeTdsRefusal& r = *Server->Refusal;
    QString file = r.Line.File;
    for (const char* which : {"conf", "freetds", "home", "system"})
        if (r.Line.File == Places.Path(which))
            file = which;
    QString line =
        QStringLiteral("%1 \"%2 = %3\"")
            .arg(r.Kind == TFreeTdsRefusal::Refused ? "refused" : "port", r.Line.Key, r.Line.Value);
    if (!file.isEmpty())
        line += QStringLiteral(" %1 [%2]").arg(file, r.Line.Section);
    if (r.Kind == TFreeTdsRefusal::Port)
        line += r.Ignored ? QStringLiteral(" ignored") : QStringLiteral(" to %1").arg(r.DriverPort);
    return line;
}

} // namespace

// Checked against the driver: a value it refuses ends the connection with "Local configuration error"
// before anything is sent; a port is read with atoi (4294967297 is 1), a file's port that is no number above
// 0 is ignored, TDSPORT's is a number or a service name and fails below 1, and the driver connects to the
// port's low 16 bits (70000 goes to 4464).
TEST(FreeTdsConfig, ValuesTheDriverRefusesOrTakesOtherwiseThanWritten)
{
    struct Case {
        const char* what;
        TFiles files;
        std::optional<QString> tdsPort;
        const char* expected;
        int port; // the port the driver holds
    };
    static const std::string cut = "[kv]\n" + std::string(240, ' ') + "encryption = require\n";
    const Case cases[] = {
        {"known levels", {.Conf = "[kv]\n encryption = Require\n port = 1500\n"}, {}, "none", 1500},
        {"unknown level",
         {.Conf = "[kv]\n encryption = bogus\n"},
         {},
         "refused \"encryption = bogus\" conf [kv]",
         0},
        {"a level of a later version",
         {.Conf = "[KV]\n encryption = strict\n"},
         {},
         "refused \"encryption = strict\" conf [KV]",
         0},
        {"empty level", {.Conf = "[kv]\n encryption =\n"}, {}, "refused \"encryption = \" conf [kv]", 0},
        // [global]'s line reaches the driver as well, even of a file before the one with the section.
        {"global",
         {.Conf = "[global]\n encryption = maybe\n", .System = "[kv]\n encryption = off\n"},
         {},
         "refused \"encryption = maybe\" conf [global]",
         0},
        {"another section", {.Conf = "[other]\n encryption = maybe\n[kv]\n"}, {}, "none", 0},
        {"a file not read", {.Conf = "[kv]\n", .System = "[global]\n encryption = maybe\n"}, {}, "none", 0},
        // A line is read in pieces of 255 bytes: this value is cut to "re".
        {"cut by the 255-byte rule", {.Conf = cut.c_str()}, {}, "refused \"encryption = re\" conf [kv]", 0},
        // Options read as yes or no.
        {"yes or no", {.Conf = "[kv]\n use utf-16 = TRUE\n read-only intent = No\n"}, {}, "none", 0},
        {"not yes or no", {.Conf = "[kv]\n use utf-16 = 1\n"}, {}, "refused \"use utf-16 = 1\" conf [kv]", 0},
        {"other options are ignored",
         {.Conf = "[kv]\n tds version = 9.9\n connect timeout = x\n"},
         {},
         "none",
         0},
        // The first refused value is named, before any port.
        {"refusal first",
         {.Conf = "[kv]\n port = 70000\n check certificate hostname = maybe\n encryption = x\n"},
         {},
         "refused \"check certificate hostname = maybe\" conf [kv]",
         70000},
        // Ports of the files: the last line read counts.
        {"port", {.Conf = "[kv]\n port = 65535\n"}, {}, "none", 65535},
        {"trailing text", {.Conf = "[kv]\n port = 1433x\n"}, {}, "none", 1433},
        {"above 16 bits",
         {.Conf = "[kv]\n port = 70000\n"},
         {},
         "port \"port = 70000\" conf [kv] to 4464",
         70000},
        {"16 bits of nothing",
         {.Conf = "[kv]\n port = 65536\n"},
         {},
         "port \"port = 65536\" conf [kv] to 0",
         65536},
        {"beyond int",
         {.Conf = "[kv]\n port = 4294967297\n"},
         {},
         "port \"port = 4294967297\" conf [kv] to 1",
         1},
        {"beyond long",
         {.Conf = "[global]\n port = 1500\n[kv]\n port = 99999999999999999999\n"},
         {},
         "port \"port = 99999999999999999999\" conf [kv] ignored",
         1500},
        {"zero", {.Conf = "[kv]\n port = 0\n"}, {}, "port \"port = 0\" conf [kv] ignored", 0},
        {"negative", {.Conf = "[kv]\n port = -1\n"}, {}, "port \"port = -1\" conf [kv] ignored", 0},
        {"no number", {.Conf = "[kv]\n port = abc\n"}, {}, "port \"port = abc\" conf [kv] ignored", 0},
        {"global's, then the section's",
         {.Conf = "[global]\n port = abc\n[kv]\n port = 1500\n"},
         {},
         "none",
         1500},
        {"the section's, then global's of a later file",
         {.Conf = "[kv]\n", .System = "[global]\n port = abc\n"},
         {},
         "none",
         0},
        // TDSPORT overrides every port of the files.
        {"TDSPORT", {.Conf = "[kv]\n port = abc\n"}, "1500", "none", 1500},
        {"TDSPORT service", {.Conf = "[kv]\n"}, "ms-sql-s", "none", 1433},
        {"TDSPORT negative", {.Conf = "[kv]\n port = 1500\n"}, "-1", "port \"TDSPORT = -1\" to 0", -1},
        {"TDSPORT zero", {.Conf = "[kv]\n"}, "0", "port \"TDSPORT = 0\" to 0", 0},
        {"TDSPORT empty", {.Conf = "[kv]\n"}, "", "port \"TDSPORT = \" to 0", 0},
        {"TDSPORT no service", {.Conf = "[kv]\n"}, "abc", "port \"TDSPORT = abc\" to 0", 0},
        {"TDSPORT above 16 bits", {.Conf = "[kv]\n"}, "99999", "port \"TDSPORT = 99999\" to 34463", 99999},
        {"TDSPORT beyond int", {.Conf = "[kv]\n"}, "4294967297", "port \"TDSPORT = 4294967297\" to 1", 1},
    };
    for (const auto& c : cases) {
        TPlaces places(c.files);
        places.Environment.TdsPort = c.tdsPort;
        const std::optional<TFreeTdsServer> server = TFreeTdsConfig(places.Environment).Server("kv");
        EXPECT_EQ(DescribeRefusal(places, server), c.expected) << c.what;
        EXPECT_EQ(server ? server->Port : -100, c.port) << c.what;
    }

    // A server given as a host reads no file: only TDSPORT can be refused.
    TPlaces places({.Conf = "[global]\n encryption = maybe\n port = 70000\n"});
    EXPECT_EQ(DescribeRefusal(places, TFreeTdsConfig(places.Environment).Typed("db01", 1433, "")), "none");
    places.Environment.TdsPort = "70000";
    EXPECT_EQ(DescribeRefusal(places, TFreeTdsConfig(places.Environment).Typed("db01", 1433, "")),
              "port \"TDSPORT = 70000\" to 4464");
}

TEST(FreeTdsConfig, TheEncryptionLineTheDriverGoesBy)
{
    const struct {
        const char* conf;
        const char* expected;
    } cases[] = {
        {"[kv]\n", "none"},
        {"[global]\n encryption = require\n[kv]\n", "global require"},
        {"[global]\n encryption = require\n[kv]\n encryption = Off\n", "kv Off"},
        {"[global]\n encryption = request\n[kv]\n encryption = maybe\n", "global request"},
    };
    for (const auto& c : cases) {
        TPlaces places({.Conf = c.conf});
        const std::optional<TFreeTdsServer> server = TFreeTdsConfig(places.Environment).Server("kv");
        ASSERT_TRUE(server);
        EXPECT_EQ(server->EncryptionLine
                      ? server->EncryptionLine->Section + " " + server->EncryptionLine->Value
                      : QString("none"),
                  c.expected)
            << c.conf;
    }
}
