/*
 * Wraps a TdsServer that answers SQL Server's catalogue queries and runs each setup call as SQL on
 * a named database. The constructor adds the catalogue handlers before any database exists. The
 * first AddDatabase also creates the test login. AddTrigger runs the definition, then asks the
 * server's own tables whether the trigger came out as described. Start opens the port, and the
 * destructor stops the server.
 */
#include "CatalogServer.h"

#include "TdsCatalog.h"
#include "TdsSql.h"

#include <algorithm>
#include <stdexcept>

namespace kelvaro::dbtest {

namespace {

// N'text' with every quote doubled.
std::string Literal(const std::string& Text)
{
    return "N" + kelvaro::tds::SqliteString(Text);
}

// The cast to unsigned char keeps bytes above 127 out of toupper's negative range; letters are
// folded one byte at a time.
std::string Upper(std::string Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return char(std::toupper(C)); });
    return Text;
}

} // namespace

TCatalogServer::TCatalogServer() : FServer(std::make_unique<kelvaro::tds::TdsServer>())
{
    kelvaro::tds::AddCatalogHandlers(*FServer);
}

TCatalogServer::~TCatalogServer()
{
    // Stops the server while FServer still exists, before the unique_ptr destroys it.
    FServer->Stop();
}

void TCatalogServer::AddDatabase(const std::string& Name)
{
    FServer->AddDatabase(Name);
    // Only the first database gets the login, as its default; after AddDatabase("a") then
    // AddDatabase("b") the login still defaults to "a".
    if (!FHasDatabase)
        FServer->AddUser(TestLogin, TestPassword, Name);
    FHasDatabase = true;
}

void TCatalogServer::Run(const std::string& Database, const std::string& Script)
{
    FServer->RunSql(Database, Script);
}

void TCatalogServer::AddSchema(const std::string& Database, const std::string& Schema)
{
    // The schema name is quoted with SqliteName, so it is never pasted into the SQL bare.
    FServer->RunSql(Database, "CREATE SCHEMA " + kelvaro::tds::SqliteName(Schema));
}

void TCatalogServer::AddView(const std::string& Database, const std::string& Definition)
{
    FServer->RunSql(Database, Definition);
}

void TCatalogServer::AddTrigger(const std::string& Database, const std::string& Schema,
                                const std::string& Table, const std::string& Name, bool InsteadOf,
                                const std::vector<std::string>& Events, const std::string& Definition)
{
    FServer->RunSql(Database, Definition);
    // Declared lists the events in the fixed order INSERT, UPDATE, DELETE, each at most once,
    // whatever the order, case or repeats in Events; {"delete", "Insert", "insert"} gives
    // "INSERT,DELETE", and unknown names are dropped.
    std::string Declared;
    for (const char* Event : {"INSERT", "UPDATE", "DELETE"})
        if (std::any_of(Events.begin(), Events.end(),
                        [&](const std::string& E) { return Upper(E) == Event; }))
            Declared += (Declared.empty() ? "" : ",") + std::string(Event);
    // The trigger's table is the one its stand-in in SQLite is on.
    const auto Kept = FServer->Query(
        Database,
        "SELECT m.is_instead_of, m.events, t.tbl_name FROM temp.tds_modules AS m, " +
            kelvaro::tds::SqliteName(Schema == "dbo" ? "main" : Schema) +
            ".sqlite_master AS t WHERE t.type = 'trigger' AND t.name = m.name AND m.schema_name = " +
            kelvaro::tds::SqliteString(Schema) + " AND m.name = " + kelvaro::tds::SqliteString(Name));
    // Exactly one row must match, with is_instead_of 1 or 0, the events string equal to Declared
    // and tbl_name equal to Table; "dbo" is looked up in SQLite's main schema and any other schema
    // under its own name. On a mismatch the trigger is already created and stays.
    if (Kept.rows.size() != 1 || Kept.rows[0][0] != kelvaro::tds::Value{int64_t(InsteadOf ? 1 : 0)} ||
        Kept.rows[0][1] != kelvaro::tds::Value{Declared} || Kept.rows[0][2] != kelvaro::tds::Value{Table})
        throw std::logic_error("the trigger " + Name + " was not created as described");
}

void TCatalogServer::SetComment(const std::string& Database, const std::string& Schema,
                                const std::string& Table, const std::string& Column, const std::string& Text)
{
    // Every part goes in as an N'...' literal; the level names SCHEMA, TABLE and COLUMN fix where
    // the MS_Description lands.
    FServer->RunSql(Database, "EXEC sp_addextendedproperty N'MS_Description', " + Literal(Text) +
                                  ", N'SCHEMA', " + Literal(Schema) + ", N'TABLE', " + Literal(Table) +
                                  ", N'COLUMN', " + Literal(Column));
}

void TCatalogServer::MarkIndex(const std::string& Database, const std::string& Schema,
                               const std::string& Index, const std::string& PartitionColumn, bool Disabled)
{
    kelvaro::tds::MarkIndex(*FServer, Database, Schema, Index, PartitionColumn, Disabled);
}

void TCatalogServer::Start()
{
    FServer->Start();
}

QString TCatalogServer::ServerName() const
{
    return QStringLiteral("127.0.0.1,%1").arg(FServer->Port());
}

} // namespace kelvaro::dbtest
