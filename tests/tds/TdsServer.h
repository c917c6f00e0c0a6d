// An in-process SQL Server stand-in for tests and benchmarks: speaks TDS 7.4 on 127.0.0.1 as far as the
// FreeTDS client stack needs, and runs statements on one in-memory SQLite database per server database.
//
//     kelvaro::tds::TdsServer server;
//     server.AddUser("sa", "secret");                  // default database: the first one added, else master
//     server.AddDatabase("shop");
//     server.RunSql("shop", "CREATE TABLE dbo.item (id int NOT NULL, name nvarchar(50))");
//     server.AddHandler(std::regex("select @@foo", std::regex::icase),
//                       [](kelvaro::tds::StatementContext& c) {
//         c.AddResult({{{"foo", *kelvaro::tds::SqlType::Parse("int")}}, {{int64_t(42)}}});
//         return true;
//     });
//     server.Start();                                  // port 0: an ephemeral port
//     ... connect to 127.0.0.1:server.Port() ...
//     server.Stop();                                   // also done by the destructor
//
// What a request can hold
//   SQL batches and RPC requests (sp_executesql, sp_prepare, sp_execute, sp_prepexec, sp_unprepare, and
//   any procedure a handler answers). A batch is split into statements at ';' (T-SQL's optional
//   separators elsewhere are not recognised). Each statement, in turn:
//     1. is offered to the handlers (the last added first); the whole request text is offered first,
//     2. else is one of the built-in forms below or of the schema forms of TdsDdl.h (CREATE SCHEMA,
//        CREATE VIEW, CREATE TRIGGER, sp_addextendedproperty),
//     3. else is rewritten (see TdsSql.h) and run by SQLite. Parameters (@P1...) bind by name.
//   Scripts given to RunSql run the schema forms and SQLite's statements.
//   A compile error of SQLite (syntax, unknown table or column) ends the batch; a run-time error (a
//   constraint) ends only its statement, as on SQL Server. Common SQLite errors are reported with
//   SQL Server's numbers (102, 207, 208, 515, 547, 2627, 2714); the rest as 50000 with SQLite's text.
//
// Built-in statement forms
//   USE db                         changes the database (ENVCHANGE and message 5701; 911 if unknown)
//   SET NOCOUNT ON|OFF             row counts on or off
//   SET ROWCOUNT n                 every later result set of the session stops after n rows (0: no limit)
//   SET TEXTSIZE n [USE db]        the most bytes of a (max) character or binary, text, ntext or image
//                                  value the session is sent (0: 4096, -1: 2147483647, the start value);
//                                  read back as @@TEXTSIZE. Every other SET option is accepted and ignored
//   BEGIN TRAN[SACTION], COMMIT [TRAN[SACTION]], ROLLBACK [TRAN[SACTION]]
//                                  a SQLite transaction of the session: @@TRANCOUNT, COMMIT and ROLLBACK
//                                  see only the one this session began (also after a USE), and one
//                                  left open by a session that goes away is rolled back. The database's
//                                  SQLite connection is shared by all sessions, so the others read its
//                                  changes before they are committed, and cannot begin one meanwhile.
//   WAITFOR DELAY 'hh:mm:ss[.mmm]' waits; a cancel (attention) ends the wait at once
//   RAISERROR('text %s %d', severity, state[, args])   message 50000 (an info message at severity <= 10)
//   THROW number, 'text', state    an error with that number, severity 16
//   GENERATE n ROWS (name type, ...) [DISCONNECT AFTER m]
//                                  streams n generated rows (see GeneratedRows below); with DISCONNECT
//                                  AFTER the connection is dropped once m rows were sent
//   sp_datatype_info[_100] [type[, odbcver]], EXEC sp_datatype_info ...
//                                  the type catalogue ODBC's SQLGetTypeInfo reads
//   @@VERSION, @@SPID, @@SERVERNAME, @@SERVICENAME, @@TRANCOUNT, @@LANGUAGE, @@MAX_PRECISION,
//   @@TEXTSIZE, @@ROWCOUNT, DB_NAME(), SUSER_SNAME(), USER_NAME(), SCHEMA_NAME(),
//   DATETIME2FROMPARTS(year, month, day, hour, minute, seconds, fractions, precision)  in any statement
//
// Types
//   Columns keep the SQL Server type declared in CREATE TABLE (int, bigint, smallint, tinyint, bit,
//   float, real, decimal/numeric(p,s), money, nvarchar/varchar/nchar/char(n|max), ntext, text,
//   varbinary/binary(n|max), image, uniqueidentifier, date, time(n), datetime, datetime2(n),
//   datetimeoffset(n), xml) and are answered in that TDS type; so are a computed column and a view's
//   column that are one CAST, in the type it names (TdsSql.h, TdsDdl.h). Other expressions get a type
//   inferred from their values (TdsTypes.h). varchar, char and text use code page 1252. SQLite holds
//   decimal, numeric and money values as numbers: exact up to 15 significant digits (generated rows and
//   handler results are exact to 38).
//
// Limits worth knowing
//   TLS only as TDS 7.x has it, after the pre-login (SetEncryption); never TDS 8's TLS-first connections.
//   No MARS, no T-SQL variables, control flow, temp-table scoping or IDENTITY; no
//   server cursors (sp_cursoropen and its kin are answered with an error), so ODBC clients must use
//   forward-only statements (Qt: QSqlQuery::setForwardOnly(true)). CAST to a date/time type gives
//   SQLite's numeric conversion, not a date. String comparison is SQLite's (binary, case-sensitive).
//   Results of SQLite are materialised before they are sent (the row generator streams). A schema
//   other than dbo is an attached SQLite database, so views and foreign keys refer only to tables of
//   their own schema. Triggers are recorded, never run. Creating a table takes time in proportion to
//   the tables already in its schema (SQLite reads its whole schema table for every new one).
#pragma once

#include "TdsTls.h"
#include "TdsTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

struct sqlite3;

namespace kelvaro::tds {

// An error or informational message; severity 11 and above is an error.
struct Message {
    int number = 50000;
    int state = 1;
    int severity = 16;
    std::string text;
    int line = 1;
    std::string procedure;
};

// An RPC parameter (name with its '@', type, value in SQLite's form).
struct Param {
    std::string name;
    SqlType type;
    Value value;
    bool output = false;
};

// Rows made on the fly, never held in memory. Row i (1-based) holds, by column type:
//   tinyint i % 256, smallint i % 32768, int i % 2^31, bigint i * 1000000007 (mod 2^63), bit i % 2,
//   float i + 0.5, real (i % 65536) + 0.25, money i + (i % 10000) / 10000,
//   decimal/numeric(p,s) integer part i % 10^(p-s) with the s fraction digits of i % 10^s
//     (decimal(18,4): row 12345 -> 12345.2345, row 7 -> 7.0007),
//   character types "row " + i (cut to n characters; nchar/char padded to n),
//   binary types the last min(n, 8) bytes of i as a big-endian 64-bit number (binary(n) padded to n),
//   uniqueidentifier 00000000-0000-0000-0000-<i as 12 hex digits>,
//   date 2000-01-01 + (i % 2000000) days, datetime 2000-01-01 00:00:00 + i seconds,
//   datetime2(n) 2000-01-01 00:00:00 + i seconds + (i % 1000) milliseconds, cut to n digits,
//   time(n) (i % 86400) seconds + (i % 1000) milliseconds, cut to n digits,
//   datetimeoffset(n) the datetime2 value with offset +01:00, xml "<r>" + i + "</r>".
struct GeneratedRows {
    std::vector<Column> columns;
    int64_t count = 0;
    int64_t disconnectAfter = -1; // drop the connection after this many rows (-1: never)
};

// What a handler sees and how it answers. The handler runs with its database locked.
class StatementContext {
public:
    virtual ~StatementContext() = default;
    virtual const std::string& Text() const = 0;                // the statement as sent
    virtual const std::vector<std::string>& Groups() const = 0; // regex captures; [0] is the whole match
    virtual const std::vector<Param>& Params() const = 0;       // RPC parameters, if any
    virtual sqlite3* Sqlite() const = 0;                        // the current database's SQLite handle
    virtual const std::string& DatabaseName() const = 0;
    virtual const std::string& UserName() const = 0;
    virtual int Spid() const = 0;

    // Runs SQLite SQL (after no rewrite) and appends its results, row counts and errors to the answer.
    virtual void Run(const std::string& sqliteSql) = 0;
    // Runs SQLite SQL and returns its first result set for the handler to work with; throws SqlError.
    virtual ResultSet Query(const std::string& sqliteSql) = 0;
    virtual void AddResult(ResultSet result) = 0;
    virtual void AddRowCount(int64_t count) = 0;
    virtual void AddMessage(Message message) = 0;
    void AddError(int number, std::string text, int severity = 16, int state = 1)
    {
        AddMessage(Message{number, state, severity, std::move(text), 1, {}});
    }
    virtual void AddGeneratedRows(GeneratedRows rows) = 0;
};

// Returns false to decline (the statement then goes on to the next handler or to SQLite).
using StatementHandler = std::function<bool(StatementContext&)>;

// Fault injection. A rule applies to every request (batch text or RPC statement) that contains its
// pattern (plain text, compared without regard to case); `remaining` counts how many more times (-1:
// always).
struct FaultRule {
    std::string pattern;
    int remaining = -1;
    std::chrono::milliseconds delay{0}; // wait before answering; a cancel ends the wait
    int64_t dropAfterRows = -1;         // close the connection once this many rows were sent
    std::optional<Message> error;       // answer with this error instead of running the request
};

class TdsServer {
public:
    TdsServer();
    ~TdsServer();
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    // Logins are matched without regard to case, passwords exactly. Without a default database the
    // login lands in the first database added (master when none is).
    void AddUser(const std::string& login, const std::string& password,
                 const std::string& defaultDatabase = {});
    // Adds an empty database (no-op when it exists). "master" always exists.
    void AddDatabase(const std::string& name);
    // Drops a database (not master) while the server is stopped, as if it had been dropped while the
    // clients were away; throws std::logic_error while it runs.
    void RemoveDatabase(const std::string& name);
    // Every database, master included, in the order added.
    std::vector<std::string> DatabaseNames() const;
    // Runs a script into a database: statements as in a batch, batches separated by GO lines. Throws
    // SqlError on the first error.
    void RunSql(const std::string& database, const std::string& script);
    // Runs SQLite SQL (no rewrite) on a database and returns its first result set; throws SqlError on an
    // error. For tests that look at what the server keeps.
    ResultSet Query(const std::string& database, const std::string& sqliteSql);
    // Exact text (compared without regard to case, surrounding blanks and a trailing ';'), or a pattern
    // that must match the whole statement; a pattern is not tried on statements longer than 4096
    // characters (std::regex recurses once per character). Handlers added later are asked first.
    void AddHandler(const std::string& exactText, StatementHandler handler);
    void AddHandler(const std::regex& pattern, StatementHandler handler);
    void AddFault(FaultRule rule);
    void ClearFaults();

    void SetServerName(const std::string& name); // @@SERVERNAME and the server name of messages
    void SetTrace(bool on);                      // one line per request on stderr
    // Bounds for misbehaving clients: the longest a message may take to arrive once begun (and the
    // login once connected), and the largest request accepted.
    void SetReadTimeout(std::chrono::milliseconds timeout);
    void SetMaxRequestBytes(size_t bytes);
    // What the pre-login answer offers (Encryption::None until set: no TLS at all). Offering encryption
    // makes the server's self-signed certificate (TdsTls.h), once.
    void SetEncryption(Encryption mode);
    // That certificate in PEM form, for a client's trust file; empty while none was made.
    std::string CertificatePem() const;

    // The address (IPv4 or IPv6) to listen on instead of 127.0.0.1: another address of this machine, for
    // a test that runs in a network namespace of its own with only loopback. Before Start.
    void SetAddress(const std::string& address);
    // Listens on 127.0.0.1:port (or the address set; port 0: ephemeral). Throws std::runtime_error when it
    // cannot.
    void Start(uint16_t port = 0);
    uint16_t Port() const;
    // How many logins arrived, and how many of them unencrypted: the password readable by anyone on the way.
    int Logins() const;
    int LoginsInClear() const;
    // Closes the listener and every connection, and waits for their threads. Idempotent.
    void Stop();
    int ActiveConnections() const;
    const std::string& ServerName() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelvaro::tds
