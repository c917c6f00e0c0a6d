#include "DBUniProp.h"

#include "FreeTdsConfig.h"
#include "MSSQLCatalog.h"
#include "MSSQLServerList.h"
#include "OdbcConnectString.h"
#include "OdbcConnection.h"
#include "PreloginProbe.h"
#include "PreloginWatch.h"
#include "dmProject.h"

#include <algorithm>
#include <optional>

namespace {

const QString SqlServerProvider = QStringLiteral("SQL Server");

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

// A server as Kelvaro hands it to the driver, and where the driver goes with it.
struct TResolvedServer {
    TMSSQLConnectSettings Settings;
    TFreeTdsServer Target; // host, port (1433 where Kelvaro gives it), instance, as the driver takes them
    QString ConfigFile;    // the FreeTDS configuration file the user edits about this server
    // The driver requires encryption: Kelvaro has it do so, or the server's section says so itself.
    bool Required = false;
};

// Judged by every host the driver may connect to, as the FreeTDS configuration and the environment give
// them and as its lookup takes them on this machine (an address this machine cannot use leaves the host
// before it), each as written: only plainly loopback hosts are this machine, and nothing is when the
// driver's choice cannot be known for sure (a file it may read could not be read here, the lookup of an
// address failed here for a reason other than the machine's addresses).
bool OnThisMachine(const TFreeTdsServer& Target)
{
    return Target.Certain && !Target.Hosts.isEmpty() &&
           std::all_of(Target.Hosts.begin(), Target.Hosts.end(), IsLoopbackHost);
}

// How the driver is to reach the server. A name of a server section of the FreeTDS configuration goes as
// that configured server, with port 1433 beside it where neither its section nor [global] names a port or
// an instance; any other name goes as a host, with port 1433 when it names neither. Encryption is required
// for every server that is not on this machine, unless its section sets "encryption" itself: that is the
// user's word for that server and is left to the driver.
TResolvedServer Resolve(TMSSQLConnectSettings Settings)
{
    const TFreeTdsConfig config;
    TResolvedServer resolved;
    const QString name = Settings.Server.trimmed();
    if (const std::optional<TFreeTdsServer> server = config.Server(name)) {
        Settings.ConfiguredServer = true;
        Settings.DefaultPort = server->Port == 0 && server->Instance.isEmpty();
        Settings.RequireEncryption = server->Encryption.isEmpty() && !OnThisMachine(*server);
        resolved.Target = *server;
        if (Settings.DefaultPort && !server->PortFromEnvironment)
            resolved.Target.Port = DefaultMSSQLPort;
        resolved.ConfigFile = server->File;
    } else {
        const TServerAddress address = ParseServerName(name);
        const int port = address.Port == 0 && address.Instance.isEmpty() ? DefaultMSSQLPort : address.Port;
        resolved.Target = config.Typed(address.Host, port, address.Instance);
        Settings.RequireEncryption = !OnThisMachine(resolved.Target);
        resolved.ConfigFile = config.Environment().UserFile();
    }
    resolved.Settings = Settings;
    resolved.Required = Settings.RequireEncryption || resolved.Target.Encryption == QLatin1String("require");
    return resolved;
}

// The refusal of a server that offers no encryption when encryption is required, with the way to allow
// it. Port: where the server was asked.
EDatabaseError NoEncryptionError(const TResolvedServer& Resolved, int Port)
{
    const QString name = Resolved.Settings.Server.trimmed();
    const QString why = QStringLiteral(
        "The server \"%1\" offers no encryption. Kelvaro logs in to a server on another machine "
        "only with encryption, so that someone listening on the way cannot read the password, and "
        "someone who can alter the traffic cannot get it by making a server seem to offer none.\n\nIf "
        "the network to this server can be trusted, ");
    const QString after =
        QStringLiteral("The password and everything after it then cross the network unencrypted.");
    if (Resolved.Settings.ConfiguredServer)
        return EDatabaseError((why +
                               QStringLiteral("allow it with the line \"encryption = off\" in its section "
                                              "[%2] of your FreeTDS configuration (%3). ") +
                               after)
                                  .arg(name, Resolved.Target.Name, Resolved.ConfigFile),
                              QStringLiteral("08001"));
    const TServerAddress address = ParseServerName(name);
    QString section = address.Host;
    QString lines = QStringLiteral("    host = %1\n").arg(address.Host);
    if (address.Instance.isEmpty()) {
        lines += QStringLiteral("    port = %1\n").arg(QString::number(Port));
    } else {
        section += QLatin1Char('\\') + address.Instance;
        lines += QStringLiteral("    instance = %1\n").arg(address.Instance);
    }
    return EDatabaseError(
        (why +
         QStringLiteral("give it a section of its own in your FreeTDS configuration (%2):\n\n[%3]\n%4"
                        "    encryption = off\n\nand connect to \"%3\". ") +
         after)
            .arg(name, Resolved.ConfigFile, section, lines),
        QStringLiteral("08001"));
}

// A connection cut before the login: the answer to the request for encryption would have encrypted the
// login alone.
QString DowngradeMessage(const QString& Server)
{
    return QStringLiteral(
               "Unable to connect to %1: the server's answer to the request for encryption said that "
               "only the login would be encrypted, which no SQL Server answers when encryption is "
               "required. Someone on the way may have changed the request; Kelvaro did not log in.")
        .arg(Server);
}

// FreeTDS's text for a failure it has no better word for.
const QString DriverUnknownError = QStringLiteral("Unknown error");

// The driver's texts that say only that a connection failed: after a line of Kelvaro's that says why, they
// add nothing.
bool IsGenericDriverLine(const QString& Line)
{
    static const QStringList generic = {
        QStringLiteral("Unable to connect to data source"),
        QStringLiteral("Unable to connect: Adaptive Server is unavailable or does not exist"),
        QStringLiteral("Adaptive Server is unavailable or does not exist"),
        QStringLiteral("Adaptive Server connection failed"),
        DriverUnknownError,
    };
    return generic.contains(Line.trimmed());
}

// FreeTDS's number for a value of its configuration that it does not take.
constexpr int DriverConfigurationError = 20214;

bool HasDiagnostic(const EDatabaseError& Error, int NativeError)
{
    return Error.NativeError() == NativeError ||
           std::any_of(Error.Diagnostics().begin(), Error.Diagnostics().end(),
                       [NativeError](const TDatabaseDiagnostic& D) { return D.NativeError == NativeError; });
}

// The driver stopped at a value of the FreeTDS configuration and sent nothing.
bool IsConfigurationError(const EDatabaseError& Error)
{
    return HasDiagnostic(Error, DriverConfigurationError) ||
           Error.Message().contains(QLatin1String("Local configuration error"));
}

// Why a value of the configuration, or TDSPORT, keeps the connection from being made.
QString RefusalCause(const TFreeTdsRefusal& Refusal)
{
    const TFreeTdsLine& line = Refusal.Line;
    const bool environment = line.File.isEmpty();
    const QString given =
        environment ? QStringLiteral("the environment gives %1=%2").arg(line.Key, line.Value)
                    : QStringLiteral("the FreeTDS configuration (%1) gives \"%2 = %3\" in its section [%4]")
                          .arg(line.File, line.Key, line.Value, line.Section);
    if (Refusal.Kind == TFreeTdsRefusal::Refused)
        return given + (line.Key == QLatin1String("encryption")
                            ? QStringLiteral(", which the driver does not take: use off, request or require")
                            : QStringLiteral(", which the driver does not take: use yes or no"));
    const QString rule = environment ? QStringLiteral(": TDSPORT takes a port number from 1 to 65535 or the "
                                                      "name of a TCP service")
                                     : QStringLiteral(": a port is a number from 1 to 65535");
    if (Refusal.Ignored)
        return given + QStringLiteral(", which the driver ignores") + rule;
    if (Refusal.DriverPort == 0)
        return given + QStringLiteral(", with which the driver cannot connect") + rule;
    return given + QStringLiteral(", which the driver takes for port %1").arg(Refusal.DriverPort) + rule;
}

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

// The cause as the driver gave it, then the statements of the batch that had failed before, as theirs.
QString LostMessage(const QString& Server, const EDatabaseError& Error)
{
    QStringList lines;
    lines << QStringLiteral("The connection to %1 was lost: %2")
                 .arg(Server,
                      Sentence(DriverDetail(
                          Error, QStringLiteral("the server closed it or can no longer be reached"))));
    if (!Error.StatementErrors().isEmpty())
        lines << FailedStatementsText(Error.StatementErrors());
    lines << QStringLiteral("It is opened again the next time it is used.");
    return lines.join(QLatin1Char('\n'));
}

// Why a connection could not be opened, in the user's words: from SQL Server's numbers among every
// diagnostic, else from the first diagnostic's state.
QString ConnectFailureCause(const EDatabaseError& Error)
{
    const QString& state = Error.SqlState();
    // SQL Server's own numbers: 4060 a database the login cannot open (sent with 18456, which the driver
    // lists first), 18456 a login refused.
    // 911: the database named after the login (one the data source file cannot hold) does not exist; the
    // driver files it under class 08, though the link is whole.
    if (HasDiagnostic(Error, 4060) || HasDiagnostic(Error, 911))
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
QString ConnectFailureMessage(const QString& Server, const EDatabaseError& Error, QString Cause = {},
                              const QStringList& Restated = {})
{
    if (Cause.isEmpty())
        Cause = ConnectFailureCause(Error);
    if (Cause.isEmpty())
        return QStringLiteral("Unable to connect to %1.\n%2")
            .arg(Server, DriverDetail(Error, QString()))
            .trimmed();
    // The cause is said once: the driver's lines that only say that the connection failed are left out, and
    // the server's line for a database it cannot open comes first.
    QStringList lines = Error.Message().split(QLatin1Char('\n'));
    lines.removeIf([&Restated](const QString& Line) {
        return Line.trimmed().isEmpty() || IsGenericDriverLine(Line) || Restated.contains(Line.trimmed());
    });
    if (HasDiagnostic(Error, 4060))
        for (const TDatabaseDiagnostic& d : Error.Diagnostics())
            if (d.NativeError == 4060 && lines.removeOne(d.Text)) {
                lines.prepend(d.Text);
                break;
            }
    return QStringLiteral("Unable to connect to %1: %2.\n%3")
        .arg(Server, Cause, lines.join(QLatin1Char('\n')))
        .trimmed();
}

// Why the driver did not go to the address set last: this machine cannot use it.
QString UnusableAddressCause(const TFreeTdsServer& Target)
{
    const QString why = Target.Unusable.contains(QLatin1Char(':'))
                            ? QStringLiteral("which has no IPv6 address other than ::1")
                            : QStringLiteral("which has no IPv4 address other than loopback");
    QString cause =
        QStringLiteral("the driver cannot use the address %1 on this machine, %2").arg(Target.Unusable, why);
    if (!Target.Host.isEmpty())
        cause += QStringLiteral(", and tried %1 instead").arg(Target.Host);
    return cause;
}

// The error for a connection that could not be opened. When the driver found the link failing (class
// 08), the place it tried is asked as the driver asked it, to say what was there: nothing at that address
// and port, no port for the instance from the SQL Server Browser, or a server that offers no encryption
// when Kelvaro requires it; unless the address set last is one this machine cannot use, which the driver
// passed over.
EDatabaseError ConnectFailure(const QString& Server, const TResolvedServer& Resolved,
                              const EDatabaseError& Error, int TimeoutSeconds)
{
    const TFreeTdsServer& target = Resolved.Target;
    QString cause;
    QStringList restated; // the driver's lines that say only what the cause says
    if (IsConfigurationError(Error)) {
        // The driver read a value it does not take, and sent nothing: there is nothing to ask the server.
        if (target.Refusal && target.Refusal->Kind == TFreeTdsRefusal::Refused)
            cause = RefusalCause(*target.Refusal);
        else if (!target.File.isEmpty())
            cause = QStringLiteral("the driver does not take a value in [global] or the section [%1] of the "
                                   "FreeTDS configuration (%2)")
                        .arg(target.Name, target.File);
        else
            cause = QStringLiteral("the driver does not take a value of the FreeTDS configuration (%1)")
                        .arg(Resolved.ConfigFile);
    } else if (IsLinkFailure(Error) && !HasDiagnostic(Error, 911)) {
        // The driver has waited already: the question is only where it went.
        const int askMs = std::clamp(TimeoutSeconds, 1, 5) * 1000;
        int port = target.Port;
        if (!target.Unusable.isEmpty()) {
            cause = UnusableAddressCause(target);
            // The driver's word for the address it could not look up.
            restated << QStringLiteral("Unknown host machine name.");
        } else if (target.Host.isEmpty()) {
            cause = QStringLiteral("its section [%1] of the FreeTDS configuration (%2) names no host")
                        .arg(target.Name, target.File);
        } else if (port == 0 && !target.Instance.isEmpty()) {
            port = BrowserInstancePort(target.Host, target.Instance, askMs);
            if (port == 0)
                cause = QStringLiteral("the SQL Server Browser at %1 (UDP port 1434) gave no port for the "
                                       "instance %2")
                            .arg(target.Host, target.Instance);
        }
        if (cause.isEmpty() && port > 0 && port <= 65535) {
            const TServerEncryption answer = ProbeServerEncryption(target.Host, quint16(port), askMs);
            if (answer == TServerEncryption::NoServer)
                cause = QStringLiteral("no SQL Server answered at %1, port %2")
                            .arg(target.Host, QString::number(port));
            else if (answer == TServerEncryption::NotSupported && Resolved.Settings.RequireEncryption)
                return NoEncryptionError(Resolved, port);
            else if (answer == TServerEncryption::NotSupported && target.EncryptionLine &&
                     target.EncryptionLine->Value.compare(QLatin1String("require"), Qt::CaseInsensitive) == 0)
                // The configuration requires encryption itself.
                cause = QStringLiteral("the server offers no encryption, which the line \"encryption = %1\" "
                                       "in the section [%2] of the FreeTDS configuration (%3) requires")
                            .arg(target.EncryptionLine->Value, target.EncryptionLine->Section,
                                 target.EncryptionLine->File);
        }
    } else if ((Error.SqlState() == QLatin1String("HYT00") || Error.SqlState() == QLatin1String("HYT01")) &&
               !target.Host.isEmpty() && target.Port != 0) {
        cause = QStringLiteral("the server at %1, port %2 did not answer in time")
                    .arg(target.Host, QString::number(target.Port));
    }
    return EDatabaseError(ConnectFailureMessage(Server, Error, cause, restated), Error.SqlState(),
                          Error.NativeError());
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
    return BuildMSSQLConnectString(Resolve(Settings(Database)).Settings, FreeTdsDriver());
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
    const TResolvedServer server = Resolve(settings);
    // A value the driver refuses, or a port it would not take as written: nothing is sent.
    if (server.Target.Refusal)
        throw EDatabaseError(
            QStringLiteral("Unable to connect to %1: %2.").arg(FServer, RefusalCause(*server.Target.Refusal)),
            QStringLiteral("08001"));
    const TMSSQLConnectSettings& resolved = server.Settings;
    const TOdbcDataSource source = MSSQLDataSource(resolved, FreeTdsDriver());
    const bool integrated = IntegratedLogin(resolved);
    {
        // Where encryption is required, the driver logs in only where everything after the login is
        // encrypted too.
        std::optional<TPreloginWatch> watch;
        if (server.Required)
            watch.emplace();
        try {
            FConnection->Connect(source, integrated ? QString() : resolved.Login,
                                 integrated ? QString() : resolved.Password, resolved.Database,
                                 FLoginTimeout);
        } catch (const EDatabaseError& e) {
            if (watch && watch->Cut())
                throw EDatabaseError(DowngradeMessage(FServer), e.SqlState(), e.NativeError());
            throw ConnectFailure(FServer, server, e, FLoginTimeout);
        }
        if (watch && !watch->LastEncryptsEverything()) {
            FConnection->Disconnect();
            throw EDatabaseError(
                QStringLiteral(
                    "Unable to connect to %1: Kelvaro could not see that the server encrypts more than "
                    "the login, and closed the connection.")
                    .arg(FServer),
                QStringLiteral("08001"));
        }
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
        EDatabaseError lost(LostMessage(FServer, Error), Error.SqlState(), Error.NativeError());
        lost.SetStatementErrors(Error.StatementErrors());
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
    // The rows are read after the statement has run, the first block of them at once: a link that breaks
    // while they are read is named there too.
    return Guarded(
        [&] { return FConnection->OpenSQL(SQL, Params, [this](const EDatabaseError& e) { CheckLink(e); }); });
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
