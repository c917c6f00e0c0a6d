/*
 * Finds SQL Server instances by asking the SQL Server Browser over UDP, then merges them with the
 * servers named in the FreeTDS configuration. ServerEnumSettings keeps one process-wide settings
 * object, read from the environment on first use. EnumerateServers reads those settings and calls
 * BrowseServers, which sends one request and collects the answers through AskBrowser;
 * ParseBrowserAnswer turns each datagram into instance names. BrowserInstancePort uses the same
 * send-and-wait loop to ask one host for an instance's TCP port. Every wait, including host-name
 * lookup, blocks the calling thread.
 */
#include "MSSQLServerList.h"

#include "AnsiText.h"
#include "FreeTdsConfig.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QUdpSocket>
#include <algorithm>

namespace {

// Browser requests: every instance of whoever hears a broadcast, every instance of one host.
constexpr char BrowserBroadcastRequest = 0x02;
constexpr char BrowserHostRequest = 0x03;
constexpr char BrowserInstanceRequest = 0x04;
constexpr unsigned char BrowserAnswer = 0x05;

constexpr quint16 BrowserDefaultPort = 1434;

// A Browser named as "host", "host:port", "[v6-address]" or "[v6-address]:port"; false when the text names
// no host or a port outside 1..65535. A host name resolves to its first IPv4 address, else its first one.
bool ParseBrowserTarget(const QString& Text, QHostAddress& Address, quint16& Port)
{
    QString host = Text;
    QString port;
    // For example, "[::1]:1500" gives host ::1 and port 1500, and "[::1]" gives port 1434.
    // "[::1]:" and "[::1]x" are refused.
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        port = rest.mid(1);
        if (!rest.isEmpty() && port.isEmpty())
            return false;
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        // More than one colon is a bare IPv6 address, which can carry no port without brackets.
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        port = host.mid(colon + 1);
        if (port.isEmpty())
            return false;
        host = host.left(colon);
    }
    // For example, "db" keeps 1434, "db:abc" fails toUInt, and "db:70000" fails the range check.
    Port = BrowserDefaultPort;
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok, 10);
        if (!ok || value == 0 || value > 65535)
            return false;
        Port = quint16(value);
    }
    if (host.isEmpty())
        return false;
    // A literal address needs no lookup; otherwise QHostInfo::fromName blocks while it resolves
    // the name.
    if (Address.setAddress(host))
        return true;
    const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
    for (const QHostAddress& a : found)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            Address = a;
            return true;
        }
    if (found.isEmpty())
        return false;
    Address = found.first();
    return true;
}

// Sends Request to the Browser at Address from Socket and hands each answer that comes before the deadline
// to Take, until Take says that it has what it asked for.
template <class F>
void AskBrowser(QUdpSocket& Socket, const QByteArray& Request, const QHostAddress& Address, quint16 Port,
                int TimeoutMs, F Take)
{
    // A failed or short send returns at once without waiting, so the caller's result stays empty.
    if (Socket.writeDatagram(Request, Address, Port) != Request.size())
        return;
    // One deadline covers the whole exchange, not each answer, so a slow stream of answers still
    // ends on time.
    const QDeadlineTimer deadline(TimeoutMs);
    while (!deadline.hasExpired()) {
        // The socket waits only when nothing is queued, for the time left but never less than 1
        // ms. A wait that ends with nothing to read ends the exchange.
        if (!Socket.hasPendingDatagrams() &&
            !Socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return;
        while (Socket.hasPendingDatagrams()) {
            // The buffer is sized to the next datagram, with a size of -1 taken as 0. A failed
            // read is skipped and the loop moves on.
            QByteArray datagram(qsizetype(std::max<qint64>(Socket.pendingDatagramSize(), 0)), '\0');
            const qint64 n = Socket.readDatagram(datagram.data(), datagram.size());
            if (n < 0)
                continue;
            datagram.truncate(n);
            if (Take(datagram))
                return;
        }
    }
}

} // namespace

TServerEnumSettings DefaultServerEnumSettings()
{
    TServerEnumSettings settings;
    // Surrounding blanks are trimmed, so a value of only spaces counts as unset and the broadcast
    // defaults stay.
    const QString target = qEnvironmentVariable("KELVARO_SQL_BROWSER").trimmed();
    if (target.isEmpty())
        return settings;
    QHostAddress address;
    quint16 port = 0;
    if (ParseBrowserTarget(target, address, port)) {
        settings.BrowserAddress = address;
        settings.BrowserPort = port;
    } else {
        // The user asked for one host: asking the whole network instead would not be what was meant.
        settings.BrowserAddress = QHostAddress();
        qWarning("KELVARO_SQL_BROWSER=\"%s\" names no host and port to ask; no SQL Server Browser is asked",
                 qPrintable(target));
    }
    return settings;
}

TServerEnumSettings& ServerEnumSettings()
{
    static TServerEnumSettings settings = DefaultServerEnumSettings();
    return settings;
}

QStringList ParseBrowserAnswer(const QByteArray& Datagram)
{
    QStringList names;
    // At least three bytes are needed: the answer type and the two length bytes.
    if (Datagram.size() < 3 || static_cast<unsigned char>(Datagram[0]) != BrowserAnswer)
        return names;
    // The length is little-endian: bytes 0x2A, 0x01 give 298, so the datagram must be exactly 301
    // bytes long.
    const int length =
        static_cast<unsigned char>(Datagram[1]) | (static_cast<unsigned char>(Datagram[2]) << 8);
    if (length != Datagram.size() - 3)
        return names;
    const QString data = AnsiToWide(Datagram.mid(3));
    // Records split on ";;", and fields split on ";" are read as key/value pairs with keys
    // compared without regard to case. An odd trailing field is ignored. For example,
    // "ServerName;DB1;InstanceName;SALES;tcp;1433;;" gives "DB1\SALES", and with InstanceName
    // MSSQLSERVER it gives "DB1".
    for (const QString& record : data.split(QLatin1String(";;"), Qt::SkipEmptyParts)) {
        const QStringList fields = record.split(QLatin1Char(';'));
        QString server;
        QString instance;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
            if (fields[i].compare(QLatin1String("ServerName"), Qt::CaseInsensitive) == 0)
                server = fields[i + 1].trimmed();
            else if (fields[i].compare(QLatin1String("InstanceName"), Qt::CaseInsensitive) == 0)
                instance = fields[i + 1].trimmed();
        }
        if (server.isEmpty())
            continue;
        if (instance.isEmpty() || instance.compare(QLatin1String("MSSQLSERVER"), Qt::CaseInsensitive) == 0)
            names << server;
        else
            names << server + QLatin1Char('\\') + instance;
    }
    return names;
}

QStringList BrowseServers(const QHostAddress& Address, quint16 Port, int TimeoutMs)
{
    QStringList names;
    if (Address.isNull())
        return names;
    // A broadcast keeps listening until the deadline, since many hosts may answer. A single host's
    // first answer that names an instance ends the wait.
    const bool broadcast = Address == QHostAddress(QHostAddress::Broadcast);
    const bool v6 = Address.protocol() == QAbstractSocket::IPv6Protocol;
    QUdpSocket socket;
    // A loopback target is answered from the matching loopback address; any other target binds the
    // any-address of the target's family, and port 0 lets the system pick.
    const QHostAddress local = Address.isLoopback()
                                   ? QHostAddress(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost)
                                   : QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    if (!socket.bind(local, 0))
        return names;
    const QByteArray request(1, broadcast ? BrowserBroadcastRequest : BrowserHostRequest);
    AskBrowser(socket, request, Address, Port, TimeoutMs, [&](const QByteArray& Datagram) {
        const QStringList found = ParseBrowserAnswer(Datagram);
        names << found;
        return !broadcast && !found.isEmpty();
    });
    return names;
}

int BrowserInstancePort(const QString& Host, const QString& Instance, int TimeoutMs)
{
    QHostAddress address;
    if (!address.setAddress(Host)) {
        const QList<QHostAddress> found = QHostInfo::fromName(Host).addresses();
        if (found.isEmpty())
            return 0;
        address = found.first();
    }
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    QUdpSocket socket;
    if (!socket.bind(v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4), 0))
        return 0;
    // The request is the type byte, the instance name converted by WideToAnsi, and a closing zero
    // byte. It always goes to port 1434, whatever ServerEnumSettings holds.
    const QByteArray request = BrowserInstanceRequest + WideToAnsi(Instance) + '\0';
    int port = 0;
    // The first pair keyed "tcp" gives the port, so "...;tcp;1433;;" gives 1433. A value that is
    // not a number becomes 0 through toInt.
    AskBrowser(socket, request, address, BrowserDefaultPort, TimeoutMs, [&port](const QByteArray& Datagram) {
        if (Datagram.size() < 3 || static_cast<unsigned char>(Datagram[0]) != BrowserAnswer)
            return false;
        const QStringList fields = AnsiToWide(Datagram.mid(3)).split(QLatin1Char(';'));
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
            if (fields[i].compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
                port = fields[i + 1].toInt();
                return true;
            }
        return false;
    });
    return port;
}

QStringList EnumerateServers()
{
    const TServerEnumSettings& settings = ServerEnumSettings();
    // First the instances that answered just now, sorted; then the configured servers in the order the
    // driver meets them (the user's own files before the system's), each name once.
    QStringList found = BrowseServers(settings.BrowserAddress, settings.BrowserPort, settings.TimeoutMs);
    // The sort ignores case, so "alpha" comes before "Beta".
    std::sort(found.begin(), found.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QStringList unique;
    // add keeps the first spelling it meets, so a configured "db1" is dropped when the Browser
    // already gave "DB1".
    const auto add = [&unique](const QString& Name) {
        if (!unique.contains(Name, Qt::CaseInsensitive))
            unique << Name;
    };
    for (const QString& name : found)
        add(name);
    // The FreeTDS configuration is read afresh on each call.
    for (const QString& name : TFreeTdsConfig().ServerNames())
        add(name);
    return unique;
}
