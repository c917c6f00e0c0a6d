// Server names through the real driver on a machine with IPv6 and no IPv4 address but loopback: a network
// namespace of the program's own with only loopback, and fd00::99 on it standing for another machine. The
// driver's lookup (getaddrinfo with AI_ADDRCONFIG) refuses every IPv4 address here, 127.0.0.1 too, and keeps
// the host it had.

#include "FreeTdsConfig.h"
#include "MSSQLConnectProp.h"
#include "NetworkNamespace.h"
#include "QStringPrinter.h"
#include "TdsServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const char* const OtherMachine = "fd00::99";

// Made before main, while the program has one thread; a thread started earlier would stay behind.
const std::string NamespaceFailure = [] {
    const char* const addresses[] = {OtherMachine};
    return kelvaro::dbtest::EnterNamespaces(addresses, 1);
}();

const char* const Login = "kv";
const char* const Password = "kv;pw";

class ServerNamesWithoutIPv4 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(NamespaceFailure, "") << "the test needs a network namespace of its own";
        for (const char* name : {"FREETDSCONF", "FREETDS", "TDSHOST", "TDSPORT"})
            qunsetenv(name);
        ASSERT_TRUE(FDir.isValid());
        // On the other machine, offering no encryption: a login it counts arrived in the clear.
        Server.SetServerName("KV-V6-CLEAR");
        Server.AddUser(Login, Password);
        Server.SetAddress(OtherMachine);
        ASSERT_NO_THROW(Server.Start(1503));
    }

    // The user's file, named by $FREETDSCONF.
    void UseConf(const QByteArray& Text)
    {
        QFile f(FDir.filePath("user.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Text);
        qputenv("FREETDSCONF", QFile::encodeName(FDir.filePath("user.conf")));
    }

    // Connects to Server as typed and answers @@SERVERNAME, or "error: " and the message.
    static QString ServerAt(const QString& Server)
    {
        TMSSQLConnectProperties p;
        p.SetServer(Server);
        p.SetLogin(Login);
        p.SetPassword(Password);
        p.SetLoginTimeout(2);
        try {
            p.Connect(" ");
            const std::unique_ptr<TDataSet> ds = p.OpenSQL("SELECT @@SERVERNAME");
            return ds->Fields(0).AsString();
        } catch (const EDatabaseError& e) {
            return "error: " + e.Message();
        }
    }

    kelvaro::tds::TdsServer Server;
    QTemporaryDir FDir;
};

const QString Why = "on this machine, which has no IPv4 address other than loopback";

} // namespace

TEST_F(ServerNamesWithoutIPv4, ASectionsLoopbackAddressLeavesTheHostOfGlobal)
{
    UseConf("[global]\n\thost = fd00::99\n\tport = 1503\n[db01]\n\thost = 127.0.0.1\n");
    const TFreeTdsServer target = TFreeTdsConfig().Server("db01").value();
    EXPECT_EQ(target.Hosts, QStringList{OtherMachine});
    EXPECT_EQ(target.Unusable, "127.0.0.1");
    const QString message = ServerAt("db01");
    EXPECT_TRUE(message.startsWith(
        QStringLiteral(
            "error: Unable to connect to db01: the driver cannot use the address 127.0.0.1 %1, and "
            "tried fd00::99 instead.")
            .arg(Why)))
        << message.toStdString();
    EXPECT_EQ(Server.LoginsInClear(), 0);
}

TEST_F(ServerNamesWithoutIPv4, ALoopbackAddressTypedLeavesTheDriverNoHost)
{
    for (const char* server : {"127.0.0.1", "127.0.0.1,1503"}) {
        EXPECT_EQ(
            ServerAt(server),
            QStringLiteral("error: Unable to connect to %1: the driver cannot use the address 127.0.0.1 %2.")
                .arg(server, Why));
    }
    // The other machine's own address is used, and held to encryption.
    const QString message = ServerAt("fd00::99,1503");
    EXPECT_TRUE(message.startsWith("error: The server \"fd00::99,1503\" offers no encryption."))
        << message.toStdString();
    EXPECT_EQ(Server.LoginsInClear(), 0);
}
