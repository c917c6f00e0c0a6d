#pragma once
// The TDS test server with SQL Server's catalogue (TdsCatalog.h), set up for the tests: a login of their own,
// and short forms of the SQL that makes schemas, views, triggers and column descriptions.

#include "TdsServer.h"

#include <QString>
#include <memory>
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

    // A database, and the test login's default database when it is the first.
    void AddDatabase(const std::string& Name);
    // Runs SQL Server SQL (batches separated by GO lines) into a database.
    void Run(const std::string& Database, const std::string& Script);
    // CREATE SCHEMA.
    void AddSchema(const std::string& Database, const std::string& Schema);
    // Runs a CREATE VIEW; its text is what OBJECT_DEFINITION answers.
    void AddView(const std::string& Database, const std::string& Definition);
    // Runs a CREATE TRIGGER and checks that the server took it as described: on that table, INSTEAD OF
    // or not, firing on those events ("INSERT", "UPDATE", "DELETE").
    void AddTrigger(const std::string& Database, const std::string& Schema, const std::string& Table,
                    const std::string& Name, bool InsteadOf, const std::vector<std::string>& Events,
                    const std::string& Definition);
    // The MS_Description of a column, through sp_addextendedproperty.
    void SetComment(const std::string& Database, const std::string& Schema, const std::string& Table,
                    const std::string& Column, const std::string& Text);
    // An index of a partitioned table (PartitionColumn not empty) or a disabled one, as the catalogue
    // then answers it (kelvaro::tds::MarkIndex).
    void MarkIndex(const std::string& Database, const std::string& Schema, const std::string& Index,
                   const std::string& PartitionColumn, bool Disabled);

    void Start();
    uint16_t Port() const { return FServer->Port(); }
    // The server as a user writes it: "127.0.0.1,port".
    QString ServerName() const;

private:
    std::unique_ptr<kelvaro::tds::TdsServer> FServer;
    bool FHasDatabase = false;
};

} // namespace kelvaro::dbtest
