/*
 * Checks how the list of SQL Server names is gathered: ParseBrowserAnswer reading one Browser
 * datagram, BrowseServers asking a responder over UDP on loopback, EnumerateServers joining
 * answered instances with the sections of a FreeTDS configuration file, and
 * DefaultServerEnumSettings reading the Browser's address and port from KELVARO_SQL_BROWSER.
 * TLoopbackEnumeration overwrites the process-wide enumeration settings and FreeTDS file override
 * for the length of one test and puts both back in its destructor. This keeps EnumerateServers
 * pointed at a local responder and a temporary file. The test that changes the environment
 * variable restores its earlier value, or its absence, before it ends.
 */
#include "MSSQLServerList.h"

#include "FreeTdsConfig.h"

#include "TdsBrowser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Frames data as a Browser answer: a first byte, the length as two bytes low byte first, then the
// data. A negative length takes the data's real size, so passing another length or first byte
// makes a malformed answer on purpose; for 300 bytes the length bytes are 0x2C, 0x01.
QByteArray Answer(const QByteArray& data, int length = -1, char first = 0x05)
{
    const int n = length < 0 ? int(data.size()) : length;
    return QByteArray(1, first) + char(n & 0xFF) + char(n >> 8) + data;
}

// Points enumeration at the loopback address for the test's lifetime: a test never asks the network.
class TLoopbackEnumeration {
public:
    // Both globals are copied into the members before they are overwritten. The 300 ms timeout
    // keeps an unanswered browse short. SystemFile names a file next to the test file that is
    // never written, so only the test's own file can supply configured names.
    TLoopbackEnumeration(quint16 port, const QString& configFile)
        : FSaved(ServerEnumSettings()), FSavedFiles(FreeTdsEnvironmentOverride())
    {
        TServerEnumSettings& s = ServerEnumSettings();
        s.BrowserAddress = QHostAddress(QHostAddress::LocalHost);
        s.BrowserPort = port;
        s.TimeoutMs = 300;
        TFreeTdsEnvironment files;
        files.FreeTdsConf = configFile;
        files.SystemFile = configFile + ".missing";
        FreeTdsEnvironmentOverride() = files;
    }
    // Runs however the test ends, including after a failed ASSERT or an exception, so later tests
    // see the settings as they were.
    ~TLoopbackEnumeration()
    {
        ServerEnumSettings() = FSaved;
        FreeTdsEnvironmentOverride() = FSavedFiles;
    }

private:
    TServerEnumSettings FSaved;
    // Kept as an optional so that when there was no override, restoring leaves none rather than an
    // empty one.
    std::optional<TFreeTdsEnvironment> FSavedFiles;
};

// A failed open is recorded as a test failure, but the path is still returned and the test goes on
// with a missing or empty file.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

} // namespace

TEST(MSSQLServerList, BrowserAnswers)
{
    // Records end with ";;". The default instance MSSQLSERVER is listed by its server name alone
    // and a named one as server\instance. The pipe path after "np" in the second record does not
    // become part of the name.
    const QByteArray two =
        "ServerName;DB01;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;1433;;"
        "ServerName;DB02;InstanceName;SALES;IsClustered;No;Version;15.0.2000.5;tcp;50123;np;"
        "\\\\DB02\\pipe\\MSSQL$SALES\\sql\\query;;";
    // Every malformed datagram gives an empty list, never part of one. A record with an empty
    // InstanceName gives the bare server name in the case it was sent in, so "db03" stays
    // lowercase.
    const struct {
        QByteArray datagram;
        QStringList names;
    } cases[] = {
        {Answer(two), {"DB01", "DB02\\SALES"}},
        {Answer(two, int(two.size()) - 1), {}},    // length does not match
        {Answer(two, -1, 0x04), {}},               // not an answer
        {QByteArray("\x05\x00", 2), {}},           // cut short
        {Answer(""), {}},                          // no instances
        {Answer("InstanceName;X;tcp;1433;;"), {}}, // a record without a server name
        {Answer("ServerName;db03;InstanceName;;;"), {"db03"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBrowserAnswer(c.datagram), c.names) << c.datagram.toStdString();
}

TEST(MSSQLServerList, BrowserOnLoopback)
{
    kelvaro::tds::BrowserResponder responder;
    responder.AddInstance({"KV1", "MSSQLSERVER", "", 1433});
    responder.AddInstance({"KV1", "REPORTS", "", 50001});
    // The responder answers on its own port. One answered request shows that a browse sends a
    // single query even when two instances are listed.
    responder.Start();
    EXPECT_EQ(BrowseServers(QHostAddress(QHostAddress::LocalHost), responder.Port(), 5000),
              QStringList({"KV1", "KV1\\REPORTS"}));
    EXPECT_EQ(responder.RequestsAnswered(), 1);

    // Nobody answers: the deadline ends the wait with nothing found.
    QUdpSocket silent;
    // Port 0 lets the system choose a free port. The socket is bound but never read, so the browse
    // gets no reply and only the 200 ms deadline ends it.
    ASSERT_TRUE(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
    EXPECT_TRUE(BrowseServers(QHostAddress(QHostAddress::LocalHost), silent.localPort(), 200).isEmpty());
}

// The responder lists REPORTS first, yet KV1 comes first in the result. The section kv1\reports
// matches KV1\REPORTS even though the case differs, so it is dropped. The other sections keep
// their file order (zeta before Archive) and their own spelling.
TEST(MSSQLServerList, WhatAnsweredFirstThenTheConfiguredServersWithoutDuplicates)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, "freetds.conf", "[zeta]\n[kv1\\reports]\n[Archive]\n");
    kelvaro::tds::BrowserResponder responder;
    responder.AddInstance({"KV1", "REPORTS", "", 50001});
    responder.AddInstance({"KV1", "MSSQLSERVER", "", 1433});
    responder.Start();
    // Made after Start so that the responder's port is known. It is destroyed before the
    // responder, so the settings are put back while the responder still exists.
    TLoopbackEnumeration loopback(responder.Port(), file);
    EXPECT_EQ(EnumerateServers(), QStringList({"KV1", "KV1\\REPORTS", "zeta", "Archive"}));
}

TEST(MSSQLServerList, BrowserNamedByTheEnvironment)
{
    // Tells an unset variable apart from an empty one, so that the end of the test can restore
    // either state exactly.
    const std::optional<QByteArray> saved = qEnvironmentVariableIsSet("KELVARO_SQL_BROWSER")
                                                ? std::optional(qgetenv("KELVARO_SQL_BROWSER"))
                                                : std::nullopt;
    // A default-constructed QHostAddress is null. As the expected address, it means the settings
    // name nobody to ask.
    const QHostAddress none;
    const QHostAddress broadcast(QHostAddress::Broadcast);
    const struct {
        const char* value; // nullptr: unset
        QHostAddress address;
        quint16 port;
    } cases[] = {
        {nullptr, broadcast, 1434},
        {"", broadcast, 1434},
        {"  ", broadcast, 1434},
        {"127.0.0.1:40123", QHostAddress("127.0.0.1"), 40123},
        {" 127.0.0.1:40123 ", QHostAddress("127.0.0.1"), 40123},
        {"127.0.0.1", QHostAddress("127.0.0.1"), 1434},
        {"[::1]:5000", QHostAddress("::1"), 5000},
        {"[::1]", QHostAddress("::1"), 1434},
        {"::1", QHostAddress("::1"), 1434},
        // Not a host and port: nobody is asked, least of all the whole network.
        {"127.0.0.1:", none, 1434},
        {"127.0.0.1:0", none, 1434},
        {"127.0.0.1:65536", none, 1434},
        {"127.0.0.1:14x", none, 1434},
        {":1434", none, 1434},
        {"[::1", none, 1434},
        {"[::1]x", none, 1434},
    };
    // Only address literals: a host name would be looked up in the name service, off this machine.
    for (const auto& c : cases) {
        // The variable is set or removed before each case, and the settings are rebuilt from it on
        // every call. Port 1434 is the default in every case that names no port. A bare "::1" is
        // taken as an address without a port, and a port needs brackets around an IPv6 address.
        // Every malformed form gives a null address, not the broadcast one.
        if (c.value)
            qputenv("KELVARO_SQL_BROWSER", c.value);
        else
            qunsetenv("KELVARO_SQL_BROWSER");
        const TServerEnumSettings s = DefaultServerEnumSettings();
        EXPECT_EQ(s.BrowserAddress, c.address) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(s.BrowserPort, c.port) << (c.value ? c.value : "(unset)");
    }

    // The named host is asked for its instances, and a null address asks nobody.
    kelvaro::tds::BrowserResponder responder;
    responder.AddInstance({"KV1", "REPORTS", "", 50001});
    responder.Start();
    // Names the responder's real port, so a browse with the default settings reaches it.
    qputenv("KELVARO_SQL_BROWSER", QByteArray("127.0.0.1:") + QByteArray::number(responder.Port()));
    const TServerEnumSettings s = DefaultServerEnumSettings();
    EXPECT_EQ(BrowseServers(s.BrowserAddress, s.BrowserPort, 5000), QStringList({"KV1\\REPORTS"}));
    // A null address sends nothing, so the responder's count stays at the single request from the
    // line above.
    EXPECT_TRUE(BrowseServers(none, responder.Port(), 200).isEmpty());
    EXPECT_EQ(responder.RequestsAnswered(), 1);

    // Puts back the value saved at the start, or removes the variable when it had none.
    if (saved)
        qputenv("KELVARO_SQL_BROWSER", *saved);
    else
        qunsetenv("KELVARO_SQL_BROWSER");
}
