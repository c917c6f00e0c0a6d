/*
 * Base implementation of the connection settings object: nearly every engine operation throws
 * EAbstractError, and what it does itself is keep the settings. Save writes server, login,
 * Windows-authentication flag and password onto an XML node, scrambling the password with the
 * password scramble constants. Load reads the same attributes back and undoes the scramble. Assign
 * copies another object by saving it into a temporary node and loading that, so both objects'
 * StorePassword flags decide what the password becomes. Valid and Keywords are defaults a binding
 * may override.
 */
#include "DBConnectProp.h"

#include "Scramble.h"
#include "xXML.h"

TDBConnectProperties::TDBConnectProperties() = default;

TDBConnectProperties::~TDBConnectProperties() = default;

void TDBConnectProperties::Connect(const QString&)
{
    throw EAbstractError();
}

void TDBConnectProperties::Disconnect()
{
    throw EAbstractError();
}

void TDBConnectProperties::CloseLost()
{
    throw EAbstractError();
}

QString TDBConnectProperties::CurrentDatabase() const
{
    throw EAbstractError();
}

bool TDBConnectProperties::InTransaction()
{
    throw EAbstractError();
}

std::unique_ptr<TDataSet> TDBConnectProperties::OpenSQL(const QString&)
{
    throw EAbstractError();
}

void TDBConnectProperties::ExecSQL(const QString&)
{
    throw EAbstractError();
}

void TDBConnectProperties::SetDatabase(const QString& Value)
{
    FDatabase = Value;
}

QString TDBConnectProperties::GetDatabase() const
{
    return FDatabase;
}

bool TDBConnectProperties::GetConnected() const
{
    throw EAbstractError();
}

std::unique_ptr<TDataSet> TDBConnectProperties::OpenTable(const QString&, int, int)
{
    throw EAbstractError();
}

void TDBConnectProperties::GetTableNames(QStringList&)
{
    throw EAbstractError();
}

void TDBConnectProperties::GetViewNames(QStringList&)
{
    throw EAbstractError();
}

std::unique_ptr<TDBIndexList> TDBConnectProperties::GetIndexes(const QString&)
{
    throw EAbstractError();
}

std::unique_ptr<TDBColumnList> TDBConnectProperties::GetColumns(const QString&)
{
    throw EAbstractError();
}

std::unique_ptr<TDBTriggerList> TDBConnectProperties::GetTriggers(const QString&)
{
    throw EAbstractError();
}

std::unique_ptr<TDBForeignKeyList> TDBConnectProperties::GetForeignKeys(const QString&)
{
    throw EAbstractError();
}

std::unique_ptr<TDataSet> TDBConnectProperties::GetTable(const QString&)
{
    throw EAbstractError();
}

QString TDBConnectProperties::GetMetaSQL(TDBMetadata, const QString&)
{
    throw EAbstractError();
}

QString TDBConnectProperties::QuoteTableName(const QString&)
{
    throw EAbstractError();
}

bool TDBConnectProperties::Valid()
{
    // Windows authentication makes the login optional: server "srv", database "db", winauth off
    // and an empty login give false, and turning winauth on gives true. Database is read through
    // GetDatabase, so an override of it is what counts.
    return !FServer.isEmpty() && !GetDatabase().isEmpty() && (FWinAuthentication || !FLogin.isEmpty());
}

QString TDBConnectProperties::Keywords()
{
    return QStringLiteral(
        "all;and;any;as;avg;between;by;count;create;delete;distinct;exists;grant;in;index;"
        "inner;insert;is;join;left;like;max;min;not;null;on;option;or;outer;some;table;union;"
        "update;view");
}

void TDBConnectProperties::Save(TxmlNode* Root) const
{
    // Under the program's 8-bit code page (UTF-8) the server name's UTF-8 bytes are its 8-bit text, so the
    // attribute holds the name itself.
    Root->SetValues("server", FServer);
    Root->SetValues("login", FLogin);
    Root->SetValueBool("winauth", FWinAuthentication);
    // Without StorePassword this stays empty, so the "password" attribute is overwritten with
    // empty text and any password saved earlier is cleared.
    AnsiString scrambled;
    if (FStorePassword)
        ScrambleText(WideToAnsi(FPassword), PasswordScrambleKey, PasswordScrambleMultiplier, scrambled,
                     PasswordScrambleAddend);
    Root->SetValues("password", AnsiToWide(scrambled));
}

void TDBConnectProperties::Load(TxmlNode* Root)
{
    FServer = Root->GetValues("server");
    FLogin = Root->GetValues("login");
    // Read before the flag test so that, without StorePassword, the attribute's text becomes the
    // password unchanged.
    AnsiString password = WideToAnsi(Root->GetValues("password"));
    FWinAuthentication = Root->GetValueBool("winauth");
    if (FStorePassword)
        UnscrambleText(password, PasswordScrambleKey, PasswordScrambleMultiplier, password,
                       PasswordScrambleAddend);
    FPassword = AnsiToWide(password);
}

void TDBConnectProperties::Assign(const TDBConnectProperties* Props)
{
    // The node lives only for this call; nothing of it outlives Assign.
    TxmlNode node;
    Props->Save(&node);
    Load(&node);
}

QStringList TDBServerConnectProperties::GetServerList()
{
    throw EAbstractError();
}

void TDBServerConnectProperties::GetDatabaseNames(QStringList&)
{
    throw EAbstractError();
}
