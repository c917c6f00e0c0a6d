#include "DBUniProp.h"

#include "MSSQLCatalog.h"
#include "MSSQLServerList.h"
#include "OdbcConnectString.h"
#include "OdbcConnection.h"

namespace {

const QString SqlServerProvider = QStringLiteral("SQL Server");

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
    TMSSQLConnectSettings settings = Settings(Database);
    settings.ConfiguredServer = IsFreeTdsServerName(FServer);
    return BuildMSSQLConnectString(settings, FreeTdsDriver());
}

void TUnidacConnectProperties::Connect(const QString& Database)
{
    // Every catalogue call asks for the connection first: an open one with the same settings is kept
    // without reading any configuration.
    const TMSSQLConnectSettings settings = Settings(Database);
    if (FConnection->Connected() && FOpenSettings && *FOpenSettings == settings)
        return;
    FOpenSettings.reset();
    TMSSQLConnectSettings resolved = settings;
    resolved.ConfiguredServer = IsFreeTdsServerName(FServer);
    const TOdbcDataSource source = MSSQLDataSource(resolved, FreeTdsDriver());
    const bool integrated = IntegratedLogin(resolved);
    FConnection->Connect(source, integrated ? QString() : resolved.Login,
                         integrated ? QString() : resolved.Password, resolved.Database, FLoginTimeout);
    FOpenSettings = std::make_unique<TMSSQLConnectSettings>(settings);
}

void TUnidacConnectProperties::Disconnect()
{
    FConnection->Disconnect();
    FOpenSettings.reset();
}

bool TUnidacConnectProperties::GetConnected() const
{
    return FConnection->Connected();
}

template <class F> auto TUnidacConnectProperties::Guarded(F Action) -> decltype(Action())
{
    try {
        return Action();
    } catch (const EDatabaseError& e) {
        // Class 08: the connection is gone (dropped, or the server went away).
        if (e.SqlState().startsWith(QLatin1String("08")))
            Disconnect();
        throw;
    }
}

std::unique_ptr<TDataSet> TUnidacConnectProperties::OpenQuery(const QString& SQL, const QVariantList& Params)
{
    return Guarded([&] { return FConnection->OpenSQL(SQL, Params); });
}

TUnidacConnectProperties::TWholeValues::TWholeValues(TUnidacConnectProperties& Owner) : FOwner(Owner)
{
    FOwner.ExecSQL(QStringLiteral("SET TEXTSIZE 2147483647"));
}

TUnidacConnectProperties::TWholeValues::~TWholeValues()
{
    // A connection that closed meanwhile opens again with the session's size. Should the size not come
    // back, the grids still keep no more than their cap of a value; only the server no longer cuts it.
    if (!FOwner.GetConnected())
        return;
    try {
        FOwner.ExecSQL(QStringLiteral("SET TEXTSIZE ") + QString::number(SessionTextSize));
    } catch (...) {
        // The error of a lost link is the next statement's to report.
    }
}

std::unique_ptr<TDataSet> TUnidacConnectProperties::OpenSQL(const QString& SQL)
{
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
