#include "MSSQLServerList.h"

#include "AnsiText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUdpSocket>
#include <algorithm>

namespace {

// Browser requests: every instance of whoever hears a broadcast, every instance of one host.
constexpr char BrowserBroadcastRequest = 0x02;
constexpr char BrowserHostRequest = 0x03;
constexpr unsigned char BrowserAnswer = 0x05;

} // namespace

TServerEnumSettings& ServerEnumSettings()
{
    static TServerEnumSettings settings;
    return settings;
}

QStringList ParseBrowserAnswer(const QByteArray& Datagram)
{
    QStringList names;
    if (Datagram.size() < 3 || static_cast<unsigned char>(Datagram[0]) != BrowserAnswer)
        return names;
    const int length =
        static_cast<unsigned char>(Datagram[1]) | (static_cast<unsigned char>(Datagram[2]) << 8);
    if (length != Datagram.size() - 3)
        return names;
    const QString data = AnsiToWide(Datagram.mid(3));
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
    const bool broadcast = Address == QHostAddress(QHostAddress::Broadcast);
    QUdpSocket socket;
    if (!socket.bind(Address.isLoopback() ? QHostAddress(QHostAddress::LocalHost)
                                          : QHostAddress(QHostAddress::AnyIPv4),
                     0))
        return names;
    const QByteArray request(1, broadcast ? BrowserBroadcastRequest : BrowserHostRequest);
    if (socket.writeDatagram(request, Address, Port) != request.size())
        return names;
    const QDeadlineTimer deadline(TimeoutMs);
    while (!deadline.hasExpired()) {
        if (!socket.hasPendingDatagrams() &&
            !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(qsizetype(std::max<qint64>(socket.pendingDatagramSize(), 0)), '\0');
            QHostAddress from;
            const qint64 n = socket.readDatagram(datagram.data(), datagram.size(), &from);
            if (n < 0)
                continue;
            datagram.truncate(n);
            const QStringList found = ParseBrowserAnswer(datagram);
            names << found;
            if (!broadcast && !found.isEmpty())
                return names;
        }
    }
    return names;
}

QString FreeTdsConfigFile()
{
    const TServerEnumSettings& settings = ServerEnumSettings();
    QString file = settings.FreeTdsConfigFile;
    if (file.isEmpty())
        file = qEnvironmentVariable("FREETDSCONF");
    if (file.isEmpty())
        file = qEnvironmentVariable("FREETDS");
    if (file.isEmpty())
        file = QDir::home().filePath(QStringLiteral(".freetds.conf"));
    return QFileInfo(file).isFile() ? file : QString();
}

QStringList FreeTdsServerNames(const QString& FileName)
{
    QStringList names;
    QFile file(FileName);
    if (FileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return names;
    while (!file.atEnd()) {
        const QString line = AnsiToWide(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype end = line.indexOf(QLatin1Char(']'));
        if (end < 0)
            continue;
        const QString name = line.mid(1, end - 1).trimmed();
        if (!name.isEmpty() && name.compare(QLatin1String("global"), Qt::CaseInsensitive) != 0)
            names << name;
    }
    return names;
}

bool IsFreeTdsServerName(const QString& Server)
{
    const QString name = Server.trimmed();
    if (name.isEmpty())
        return false;
    const QStringList names = FreeTdsServerNames(FreeTdsConfigFile());
    return std::any_of(names.begin(), names.end(),
                       [&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
}

QStringList EnumerateServers()
{
    const TServerEnumSettings& settings = ServerEnumSettings();
    QStringList all = BrowseServers(settings.BrowserAddress, settings.BrowserPort, settings.TimeoutMs);
    all << FreeTdsServerNames(FreeTdsConfigFile());
    // Stable: where both sources name a server, the Browser's spelling is kept.
    std::stable_sort(all.begin(), all.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QStringList unique;
    for (const QString& name : all) {
        if (unique.isEmpty() || unique.back().compare(name, Qt::CaseInsensitive) != 0)
            unique << name;
    }
    return unique;
}
