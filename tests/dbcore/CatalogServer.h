#pragma once
// The TDS test server with SQL Server's catalogue: it answers the catalogue queries of the SQL Server
// connection (MSSQLCatalog.h) from the SQLite schema of each of its databases, as SQL Server would from
// its system views. A second schema is an attached SQLite database of that name; "dbo" is SQLite's main
// database. What SQLite does not keep (triggers in SQL Server's form, column descriptions, the text a view
// was written in) the fixture keeps beside it.
//
// Handlers match the catalogue queries exactly as the ODBC driver sends them ("?" becomes @P1, @P2, ...),
// so a changed query is noticed as the server's "no such table" rather than silently answered.

#include "TdsServer.h"

#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvaro::dbtest {

// The login the tests use; the password holds ";" and "{" so that it travels braced.
inline constexpr char TestLogin[] = "kelvaro";
inline constexpr char TestPassword[] = "k3l;v{aro pw";

class TCatalogServer {
public:
    TCatalogServer();
    ~TCatalogServer();
    TCatalogServer(const TCatalogServer&) = delete;
    TCatalogServer& operator=(const TCatalogServer&) = delete;

    kelvaro::tds::TdsServer& Tds() { return *FServer; }

    // A database (listed by sys.databases) and the test login's default database when it is the first.
    void AddDatabase(const std::string& Name);
    // Runs SQL Server SQL (batches separated by GO lines) into a database.
    void Run(const std::string& Database, const std::string& Script);
    void AddSchema(const std::string& Database, const std::string& Schema);
    // Creates a view from its definition and keeps the definition as OBJECT_DEFINITION answers it.
    void AddView(const std::string& Database, const std::string& Definition);
    // A trigger on a table: its kind, the events it fires on ("INSERT", "UPDATE", "DELETE") and its text.
    void AddTrigger(const std::string& Database, const std::string& Schema, const std::string& Table,
                    const std::string& Name, bool InsteadOf, const std::vector<std::string>& Events,
                    const std::string& Definition);
    // The MS_Description of a column.
    void SetComment(const std::string& Database, const std::string& Schema, const std::string& Table,
                    const std::string& Column, const std::string& Text);

    void Start();
    uint16_t Port() const { return FServer->Port(); }
    // The server as a user writes it: "127.0.0.1,port".
    QString ServerName() const;

    struct TTrigger {
        std::string Database, Schema, Table, Name;
        bool InsteadOf = false;
        std::vector<std::string> Events;
        std::string Definition;
    };
    struct TComment {
        std::string Database, Schema, Table, Column, Text;
    };
    struct TView {
        std::string Database, Schema, Name, Definition;
    };
    // What the handlers read (under Mutex).
    std::mutex Mutex;
    std::vector<std::string> Databases;
    std::vector<TTrigger> Triggers;
    std::vector<TComment> Comments;
    std::vector<TView> Views;

private:
    void InstallHandlers();
    std::unique_ptr<kelvaro::tds::TdsServer> FServer;
};

// A catalogue query as the driver sends it: each "?" becomes @P1, @P2, ...
std::string AsSent(const char* Sql);

} // namespace kelvaro::dbtest
