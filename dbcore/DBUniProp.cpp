#include "DBUniProp.h"

#include "MSSQLCatalog.h"
#include "MSSQLServerList.h"
#include "OdbcConnectString.h"
#include "OdbcConnection.h"
#include "OdbcDataSet.h"
#include "PreloginProbe.h"
#include "dmProject.h"

#include <optional>

namespace {

const QString SqlServerProvider = QStringLiteral("SQL Server");
constexpr quint16 DefaultSqlServerPort = 1433;

// The host that the driver connects to for a server of the user's FreeTDS configuration: its section's
// "host", else the section's name, which FreeTDS then looks up as a host.
QString ConfiguredHost(const QString& Name)
{
    const QString host = FreeTdsServerSetting(Name, QStringLiteral("host"));
    return host.isEmpty() ? Name : host;
}

bool IsLinkFailure(const EDatabaseError& Error)
{
    return Error.SqlState().startsWith(QLatin1String("08"));
}

// Whether a failure of a statement on an open connection says that its link broke: class 08 from the
// driver itself. The driver files some of the server's own errors under class 08 too (911, a USE of a
// database that does not exist, as 08004): those carry the server's number and leave the link whole.
bool IsBrokenLink(const EDatabaseError& Error)
{
    return IsLinkFailure(Error) && Error.NativeError() == 0;
}

// How the driver is to reach the server. Encryption is required for every server reached over a network:
// judged by the host the driver connects to, as written where Kelvaro finds it (the server name, or the
// "host" of the server's section of the user's FreeTDS configuration, else the section's name, which
// FreeTDS then looks up as a host). Only a plainly loopback host is exempt and keeps the driver's default.
// A section that sets "encryption" itself is the user's word for that server and is left to the driver.
TMSSQLConnectSettings Resolved(TMSSQLConnectSettings Settings)
{
    const QString name = Settings.Server.trimmed();
    Settings.ConfiguredServer = IsFreeTdsServerName(name);
    if (Settings.ConfiguredServer) {
        Settings.RequireEncryption = FreeTdsServerSetting(name, QStringLiteral("encryption")).isEmpty() &&
                                     !IsLoopbackHost(ConfiguredHost(name));
    } else {
        Settings.RequireEncryption = !IsLoopbackHost(ParseServerName(name).Host);
    }
    return Settings;
}

// After a connection that required encryption failed on the way: when the server turns out to offer
// none, the error that says so and how to allow it; else nothing (the driver's error stands).
std::optional<EDatabaseError> NoEncryptionError(const TMSSQLConnectSettings& Settings, int TimeoutSeconds)
{
    const QString name = Settings.Server.trimmed();
    QString host;
    QString section;
    int port = DefaultSqlServerPort;
    if (Settings.ConfiguredServer) {
        host = ConfiguredHost(name);
        const QString portText = FreeTdsServerSetting(name, QStringLiteral("port"));
        if (!portText.isEmpty())
            port = portText.toInt();
        else if (!FreeTdsServerSetting(name, QStringLiteral("instance")).isEmpty())
            port = 0; // its port is the Browser's to tell
    } else {
        const TServerAddress address = ParseServerName(name);
        host = address.Host;
        port = address.Port != 0 ? address.Port : address.Instance.isEmpty() ? DefaultSqlServerPort : 0;
        section = QStringLiteral("[%1]\n    host = %1\n").arg(address.Host);
        if (address.Port != 0)
            section += QStringLiteral("    port = %1\n").arg(QString::number(address.Port));
    }
    if (port < 1 || port > 65535 ||
        ProbeServerEncryption(host, quint16(port), std::max(TimeoutSeconds, 1) * 1000) !=
            TServerEncryption::NotSupported)
        return std::nullopt;
    const QString why = QStringLiteral(
        "The server \"%1\" offers no encryption. Kelvaro logs in to a server on another machine only "
        "encrypted: otherwise the password could be read on the way, and whoever can alter the traffic could "
        "strip the encryption of any server.\n\nIf the network to this server can be trusted, ");
    if (Settings.ConfiguredServer)
        return EDatabaseError(
            (why + QStringLiteral("allow it with the line \"encryption = off\" in its section "
                                  "[%1] of your FreeTDS configuration (%2)."))
                .arg(name, FreeTdsConfigPath()),
            QStringLiteral("08001"));
    return EDatabaseError((why + QStringLiteral("give it a section of its own in your FreeTDS configuration "
                                                "(%2):\n\n%3    encryption = off\n\nand connect to \"%4\"."))
                              .arg(name, FreeTdsConfigPath(), section, host),
                          QStringLiteral("08001"));
}

// FreeTDS's text for a failure it has no better word for.
const QString DriverUnknownError = QStringLiteral("Unknown error");

// The driver's text as the detail of a message of ours, Otherwise when it says nothing: FreeTDS's
// "Unknown error" tells the user nothing.
QString DriverDetail(const EDatabaseError& Error, const QString& Otherwise)
{
    QStringList lines = Error.Message().split(QLatin1Char('\n'));
    lines.removeIf(
        [](const QString& Line) { return Line.trimmed().isEmpty() || Line.trimmed() == DriverUnknownError; });
    return lines.isEmpty() ? Otherwise : lines.join(QLatin1Char('\n'));
}

// Text that ends as a sentence does.
QString Sentence(QString Text)
{
    if (!Text.isEmpty() && !QStringLiteral(".!?").contains(Text.back()))
        Text += QLatin1Char('.');
    return Text;
}

QString LostMessage(const QString& Server, const EDatabaseError& Error)
{
    return QStringLiteral("The connection to %1 was lost: %2\nIt is opened again the next time it is used.")
        .arg(Server, Sentence(DriverDetail(
                         Error, QStringLiteral("the server closed it or can no longer be reached"))));
}

// Why a connection could not be opened, in the user's words, from the first diagnostic's state.
QString ConnectFailureCause(const EDatabaseError& Error)
{
    const QString& state = Error.SqlState();
    // SQL Server's own numbers: 4060 a database the login cannot open, 18456 a login refused.
    if (Error.NativeError() == 4060)
        return QStringLiteral("the database cannot be opened");
    if (state == QLatin1String("28000") || Error.NativeError() == 18456)
        return QStringLiteral("the server refused the login");
    if (state == QLatin1String("HYT00") || state == QLatin1String("HYT01"))
        return QStringLiteral("the server did not answer in time");
    if (IsLinkFailure(Error))
        return QStringLiteral("the server is unavailable or does not exist");
    return QString(); // the driver's text says it best
}

// The server as the user wrote it and the cause, then the driver's and the server's own texts. Neither
// the password nor a connection string is part of either.
QString ConnectFailureMessage(const QString& Server, const EDatabaseError& Error)
{
    const QString cause = ConnectFailureCause(Error);
    const QString detail = DriverDetail(Error, QString());
    if (cause.isEmpty())
        return QStringLiteral("Unable to connect to %1.\n%2").arg(Server, detail).trimmed();
    return QStringLiteral("Unable to connect to %1: %2.\n%3").arg(Server, cause, detail).trimmed();
}

} // namespace

TUnidacConnectProperties::TUnidacConnectProperties()
    : FConnection(std::make_unique<TOdbcConnection>()), FLoginTimeout(TOdbcConnection::DefaultLoginTimeout)
{
}

TUnidacConnectProperties::~TUnidacConnectProperties() = default;

void TUnidacConnectProperties::CheckProvider() const
{
    if (UniProviderName() != SqlServerProvider)
        throw EDatabaseError(
            QStringLiteral("The database provider \"%1\" is not available.").arg(UniProviderName()));
}

TMSSQLConnectSettings TUnidacConnectProperties::Settings(const QString& Database) const
{
    CheckProvider();
    TMSSQLConnectSettings settings;
    settings.Server = FServer;
    if (Database.isEmpty())
        settings.Database = GetDatabase();
    else if (Database != QLatin1String(" "))
        settings.Database = Database;
    settings.Login = FLogin;
    settings.Password = FPassword;
    settings.WinAuthentication = FWinAuthentication;
    return settings;
}

QString TUnidacConnectProperties::ConnectString(const QString& Database) const
{
    return BuildMSSQLConnectString(Resolved(Settings(Database)), FreeTdsDriver());
}

void TUnidacConnectProperties::Connect(const QString& Database)
{
    // Every catalogue call asks for the connection first: an open one with the same settings is kept
    // without reading any configuration.
    const TMSSQLConnectSettings settings = Settings(Database);
    if (FConnection->Connected() && FOpenSettings && *FOpenSettings == settings)
        return;
    Open(settings);
}

void TUnidacConnectProperties::Open(const TMSSQLConnectSettings& Settings)
{
    const TMSSQLConnectSettings settings = Settings; // Settings may be FOpenSettings itself
    // A lost connection that cannot be opened again stays lost: the next operation tries once more.
    const bool healing = FLost && FOpenSettings && *FOpenSettings == settings;
    if (!healing) {
        FLost = false;
        FOpenSettings.reset();
    }
    const TMSSQLConnectSettings resolved = Resolved(settings);
    const TOdbcDataSource source = MSSQLDataSource(resolved, FreeTdsDriver());
    const bool integrated = IntegratedLogin(resolved);
    try {
        FConnection->Connect(source, integrated ? QString() : resolved.Login,
                             integrated ? QString() : resolved.Password, resolved.Database, FLoginTimeout);
    } catch (const EDatabaseError& e) {
        // The driver says only that the connection failed (class 08, no message of the server's) when a
        // server offers no encryption; so do a certificate that fails its check and a server gone away.
        if (resolved.RequireEncryption && IsLinkFailure(e) && e.NativeError() == 0)
            if (const std::optional<EDatabaseError> clear = NoEncryptionError(resolved, FLoginTimeout))
                throw *clear;
        throw EDatabaseError(ConnectFailureMessage(FServer, e), e.SqlState(), e.NativeError());
    }
    FOpenSettings = std::make_unique<TMSSQLConnectSettings>(settings);
    FWholeValues = false;
    const bool restored = FLost;
    FLost = false;
    if (restored && Bus)
        Bus->Publish(QStringLiteral("server.restored"), ObjectToVariant(this));
}

void TUnidacConnectProperties::Disconnect()
{
    FConnection->Disconnect();
    FOpenSettings.reset();
    FLost = false;
}

void TUnidacConnectProperties::CloseLost()
{
    if (!FConnection->Connected())
        return;
    FConnection->Disconnect();
    FLost = true;
    if (Bus)
        Bus->Publish(QStringLiteral("server.lost"), ObjectToVariant(this));
}

bool TUnidacConnectProperties::GetConnected() const
{
    return FConnection->Connected();
}

QString TUnidacConnectProperties::CurrentDatabase() const
{
    return FConnection->CurrentCatalog();
}

void TUnidacConnectProperties::Heal()
{
    if (FConnection->Dead())
        CloseLost();
    if (FLost && !FConnection->Connected() && FOpenSettings) {
        if (!FReopenLost)
            throw EDatabaseError(QStringLiteral("The connection to %1 was lost.").arg(FServer),
                                 QStringLiteral("08S01"));
        Open(*FOpenSettings);
    }
}

void TUnidacConnectProperties::CheckLink(const EDatabaseError& Error)
{
    // Class 08 names a broken link; FreeTDS reports some (a read that found the server gone) only as a
    // general error, after which it knows the connection to be dead.
    if (FConnection->Connected() && (IsBrokenLink(Error) || FConnection->Dead())) {
        const EDatabaseError lost(LostMessage(FServer, Error), Error.SqlState(), Error.NativeError());
        CloseLost();
        throw lost;
    }
}

template <class F> auto TUnidacConnectProperties::Guarded(F Action) -> decltype(Action())
{
    Heal();
    try {
        return Action();
    } catch (const EDatabaseError& e) {
        CheckLink(e);
        throw;
    }
}

std::unique_ptr<TDataSet> TUnidacConnectProperties::OpenQuery(const QString& SQL, const QVariantList& Params)
{
    std::unique_ptr<TDataSet> ds = Guarded([&] { return FConnection->OpenSQL(SQL, Params); });
    // The rows are read after the statement has run: a link that breaks meanwhile is named there too.
    if (auto* odbc = dynamic_cast<TOdbcDataSet*>(ds.get()))
        odbc->SetOnFailure([this](const EDatabaseError& e) { CheckLink(e); });
    return ds;
}

TUnidacConnectProperties::TWholeValues::TWholeValues(TUnidacConnectProperties& Owner)
{
    if (Owner.FWholeValues && Owner.GetConnected())
        return;
    Owner.ExecSQL(QStringLiteral("SET TEXTSIZE 2147483647"));
    Owner.FWholeValues = true;
}

std::unique_ptr<TDataSet> TUnidacConnectProperties::OpenSQL(const QString& SQL)
{
    // Data for a grid: a catalogue read may have left the session reading large values whole.
    if (FWholeValues && GetConnected()) {
        ExecSQL(QStringLiteral("SET TEXTSIZE ") + QString::number(SessionTextSize));
        FWholeValues = false;
    }
    return OpenQuery(SQL);
}

void TUnidacConnectProperties::ExecSQL(const QString& SQL)
{
    Guarded([&] { FConnection->ExecSQL(SQL); });
}

void TUnidacConnectProperties::GetTableNames(QStringList& Items)
{
    Items.clear();
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(MSSQLCatalog::TableNamesSQL));
    Items = MSSQLCatalog::ReadListedNames(*ds);
}

std::unique_ptr<TDataSet> TUnidacConnectProperties::GetTable(const QString& Table)
{
    return OpenSQL(QLatin1String("SELECT * FROM ") + QuoteTableName(Table));
}

QStringList TUnidacConnectProperties::GetServerList()
{
    CheckProvider();
    // No local instances to add: there is no registry of installed instances on this system.
    return EnumerateServers();
}

void TUnidacConnectProperties::GetDatabaseNames(QStringList& Items)
{
    Items.clear();
    const std::unique_ptr<TDataSet> ds = OpenQuery(QLatin1String(MSSQLCatalog::DatabaseNamesSQL));
    for (; !ds->Eof(); ds->Next())
        Items << ds->Fields(0).AsString();
}
