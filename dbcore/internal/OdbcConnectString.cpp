#include "OdbcConnectString.h"

#include "Exceptions.h"
#include "OdbcHandles.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

TServerAddress ParseServerName(const QString& Server)
{
    QString text = Server.trimmed();
    if (text.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        text = text.mid(4).trimmed();
    TServerAddress address;
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    if (comma >= 0) {
        const QString portText = text.mid(comma + 1).trimmed();
        bool digitsOnly = !portText.isEmpty();
        for (QChar ch : portText)
            digitsOnly = digitsOnly && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        const int port = digitsOnly && portText.size() <= 5 ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            throw Exception(QStringLiteral("The server name \"%1\" has an invalid port number: use host,port "
                                           "with a port from 1 to 65535.")
                                .arg(Server));
        address.Port = port;
        text = text.left(comma).trimmed();
    }
    const qsizetype slash = text.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        address.Instance = text.mid(slash + 1).trimmed();
        text = text.left(slash).trimmed();
    }
    if (text == QLatin1String(".") || text.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        text = QStringLiteral("localhost");
    if (text.isEmpty())
        throw Exception(QStringLiteral("The server name is empty."));
    address.Host = text;
    // The driver takes an instance or a port, not both; the port is the more precise of the two.
    if (address.Port != 0)
        address.Instance.clear();
    return address;
}

bool IsLoopbackHost(const QString& Host)
{
    const QString host = Host.trimmed();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // Only the usual written forms of an address: "127.1" or a bare number is a name here, and not this
    // machine's.
    const bool v4 = QRegularExpression(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$")).match(host).hasMatch();
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v4 || v6) && address.setAddress(host) && address.isLoopback();
}

QString OdbcConnectPair(const QString& Key, const QString& Value, const QString& What)
{
    // A NUL ends the whole string for the driver manager.
    if (Value.contains(QChar(0)))
        throw Exception(QStringLiteral("The %1 contains a NUL character, which cannot be passed to the ODBC "
                                       "driver.")
                            .arg(What));
    // Unbraced, a value runs to the next ";" and loses blanks at its ends; braced, the driver manager
    // ends it at the first "}" (and reads what follows as further settings, DRIVER among them) while the
    // driver ends it at the first "};". So a value is braced only when it must be, and one that must be
    // braced may hold no "}".
    const bool brace = Value.contains(QLatin1Char(';')) || Value.startsWith(QLatin1Char('{')) ||
                       (!Value.isEmpty() && (Value.front().isSpace() || Value.back().isSpace()));
    if (!brace)
        return Key + QLatin1Char('=') + Value + QLatin1Char(';');
    if (Value.contains(QLatin1Char('}')))
        throw Exception(QStringLiteral("The %1 cannot be passed to the ODBC driver intact: it contains \"}\" "
                                       "together with \";\", a leading \"{\" or blanks at either end.")
                            .arg(What));
    return Key + QLatin1String("={") + Value + QLatin1String("};");
}

void CheckMSSQLLogin(const TMSSQLConnectSettings& Settings)
{
    const std::pair<const QString*, QString> values[] = {
        {&Settings.Login, QStringLiteral("login")},
        {&Settings.Password, QStringLiteral("password")},
        {&Settings.Database, QStringLiteral("database name")},
    };
    for (const auto& [value, what] : values) {
        if (value->size() > MaxMSSQLNameLength)
            throw Exception(QStringLiteral("The %1 is longer than SQL Server allows (%2 characters).")
                                .arg(what, QString::number(MaxMSSQLNameLength)));
        if (value->contains(QChar(0)))
            throw Exception(
                QStringLiteral("The %1 contains a NUL character, which SQL Server does not take.").arg(what));
    }
}

bool IntegratedLogin(const TMSSQLConnectSettings& Settings)
{
    return Settings.WinAuthentication && !Settings.Login.contains(QLatin1Char('\\'));
}

namespace {

// The settings both forms share, as key and value: the server, then what every connection uses.
std::vector<std::pair<QString, QString>> ServerSettings(const TMSSQLConnectSettings& Settings)
{
    std::vector<std::pair<QString, QString>> pairs;
    // The driver has no port of its own for a server named without one: it would try port 0.
    const QString defaultPort = QString::number(DefaultMSSQLPort);
    if (Settings.ConfiguredServer) {
        // The driver looks a SERVERNAME up in the FreeTDS configuration; a SERVER it takes for a host.
        pairs.emplace_back(QStringLiteral("SERVERNAME"), Settings.Server.trimmed());
        if (Settings.DefaultPort)
            pairs.emplace_back(QStringLiteral("PORT"), defaultPort);
    } else {
        const TServerAddress address = ParseServerName(Settings.Server);
        QString host = address.Host;
        if (!address.Instance.isEmpty())
            host += QLatin1Char('\\') + address.Instance;
        pairs.emplace_back(QStringLiteral("SERVER"), host);
        if (address.Port != 0)
            pairs.emplace_back(QStringLiteral("PORT"), QString::number(address.Port));
        else if (address.Instance.isEmpty())
            pairs.emplace_back(QStringLiteral("PORT"), defaultPort);
    }
    // TDS 7.4 carries every SQL Server 2012 type; UTF-8 to the driver keeps every character; and the
    // server itself cuts long (max), text and image values a little past what a grid keeps of them, so
    // they never cross the network whole (catalogue reads raise it for their statements).
    pairs.emplace_back(QStringLiteral("TDS_Version"), QStringLiteral("7.4"));
    pairs.emplace_back(QStringLiteral("ClientCharset"), QStringLiteral("UTF-8"));
    pairs.emplace_back(QStringLiteral("TextSize"), QString::number(SessionTextSize));
    // The driver's own name and values for it (off, request, require); "require" also refuses a server
    // that offers no encryption. Whether the certificate is checked is the FreeTDS configuration's "ca
    // file".
    if (Settings.RequireEncryption)
        pairs.emplace_back(QStringLiteral("Encryption"), QStringLiteral("require"));
    return pairs;
}

} // namespace

TOdbcDataSource MSSQLDataSource(const TMSSQLConnectSettings& Settings, const QString& Driver)
{
    CheckMSSQLLogin(Settings);
    TOdbcDataSource source;
    source.Attributes.emplace_back(QStringLiteral("Driver"), Driver);
    for (auto& pair : ServerSettings(Settings))
        source.Attributes.push_back(std::move(pair));
    if (IntegratedLogin(Settings))
        source.Attributes.emplace_back(QStringLiteral("Trusted_Connection"), QStringLiteral("Yes"));
    return source;
}

QString BuildMSSQLConnectString(const TMSSQLConnectSettings& Settings, const QString& Driver)
{
    CheckMSSQLLogin(Settings);
    // A driver name is always braced, as the driver manager's documentation writes it.
    if (Driver.contains(QLatin1Char('}')) || Driver.contains(QChar(0)))
        throw Exception(QStringLiteral("The ODBC driver name contains \"}\" or a NUL character."));
    QString s = QLatin1String("DRIVER={") + Driver + QLatin1String("};");
    for (const auto& [key, value] : ServerSettings(Settings))
        s += OdbcConnectPair(key, value, QStringLiteral("server name"));
    // The program's name in the server's list of sessions. (A data source cannot name it: the driver
    // reads no such setting from one.)
    s += QLatin1String("APP=Kelvaro;");
    if (!Settings.Database.isEmpty())
        s += OdbcConnectPair(QStringLiteral("DATABASE"), Settings.Database, QStringLiteral("database name"));
    if (IntegratedLogin(Settings)) {
        s += QLatin1String("Trusted_Connection=Yes;");
    } else {
        s += OdbcConnectPair(QStringLiteral("UID"), Settings.Login, QStringLiteral("login"));
        s += OdbcConnectPair(QStringLiteral("PWD"), Settings.Password, QStringLiteral("password"));
    }
    return s;
}

namespace {

QString FindFreeTdsDriver()
{
    const QStringList registered = TOdbcEnvironment::Instance()->Drivers();
    for (const QString& name : registered) {
        if (name.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0)
            return name;
    }
    const QStringList places = {
        QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc"),
        QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc"),
        QStringLiteral("/usr/lib/odbc"),
        QStringLiteral("/usr/lib64"),
        QStringLiteral("/usr/local/lib"),
        QStringLiteral("/usr/lib"),
    };
    for (const QString& place : places) {
        const QFileInfo library(QDir(place), QStringLiteral("libtdsodbc.so"));
        if (library.exists())
            return library.absoluteFilePath();
    }
    return QStringLiteral("libtdsodbc.so");
}

} // namespace

QString FreeTdsDriver()
{
    // The driver manager's list is read from its configuration on every call; it does not change while
    // the program runs.
    static const QString driver = FindFreeTdsDriver();
    return driver;
}
