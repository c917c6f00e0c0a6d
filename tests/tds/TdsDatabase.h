// One server database: an in-memory SQLite database, the lock its sessions take, and the runner that turns
// SQLite's results into typed result sets, row counts and SQL Server messages.
#pragma once

#include "TdsServer.h"

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvaro::tds {

struct RowCount {
    int64_t count;
};
using AnswerItem = std::variant<ResultSet, RowCount, Message, GeneratedRows>;
using Answer = std::vector<AnswerItem>;

// What the SQL functions (DB_NAME(), @@SPID, ...) read about the session running the statement.
struct SessionInfo {
    int spid = 0;
    std::string user;
    std::string database;
    std::string serverName;
    int64_t lastRowCount = 0;
    bool inTransaction = false;
    int32_t textSize = 2147483647; // SET TEXTSIZE: the most bytes of a large value sent
};
// Set by a session's thread while it runs statements.
extern thread_local const SessionInfo* tCurrentSession;

class Database {
public:
    explicit Database(std::string name);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& Name() const { return name_; }
    sqlite3* Handle() const { return db_; }
    std::mutex& Mutex() { return mutex_; }
    int transactionOwner = 0; // spid that began the open transaction (guarded by Mutex())

private:
    std::string name_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

// Runs SQLite SQL (one or more statements) with the database locked by the caller. Parameters bind by
// name without regard to case; a statement naming one that is not given fails with 137. A result column
// has its declared type (from the schema or a view's shape, ViewColumnTypes in TdsDdl.h), else the type
// InferType gives its values. Returns false when an error should end the batch (SQLite could not compile
// the statement).
bool RunSqlite(sqlite3* db, const std::string& sql, const std::vector<Param>& params, int line, Answer& out);

// The result columns SQLite's statement would give, without changing anything: declared types from the
// schema and from the views' shapes (ViewColumnTypes, TdsDdl.h); expression types inferred by running the
// statement with NULL parameters when it only reads (nvarchar(4000) otherwise). Empty when it has no
// result, nullopt when SQLite cannot compile it.
std::optional<std::vector<Column>> DescribeSqlite(sqlite3* db, const std::string& sql);

// SQL Server's number and text for SQLite's error.
Message MapSqliteError(sqlite3* db, int line);

// The product version this server reports (LOGINACK, @@VERSION, the Browser answer).
inline constexpr int kVersionMajor = 16, kVersionMinor = 0, kVersionBuild = 1000;
std::string VersionString(); // "16.0.1000.6"

} // namespace kelvaro::tds
