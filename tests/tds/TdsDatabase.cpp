/*
 * Runs SQL for one server database on an in-memory SQLite connection and turns what SQLite reports
 * into SQL Server's result sets, row counts and messages. The constructor opens the connection,
 * turns on foreign keys, registers SQL Server functions (the @@ variables through tds_global,
 * DB_NAME and its kin, COUNT_BIG, DATETIME2FROMPARTS) and creates the DDL record tables. Those
 * functions read the running session through tCurrentSession, which the session's thread must set
 * before it runs statements. RunSqlite prepares each statement of the SQL in turn, binds named
 * parameters and adds a result set, a row count or a mapped message to the answer. DescribeSqlite
 * prepares without changing data to report result columns, typing them from declarations, then
 * view shapes, then values.
 */
#include "TdsDatabase.h"

#include "TdsDdl.h"
#include "TdsSql.h"
#include "TdsText.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kelvaro::tds {

// Thread-local so each session thread's SQL functions see only their own session; while it is null
// the functions answer with zeros, empty text or fixed values.
thread_local const SessionInfo* tCurrentSession = nullptr;

namespace {

// SQLITE_TRANSIENT makes SQLite copy the text, so s may be a temporary that dies as soon as this
// returns.
void ResultText(sqlite3_context* ctx, const std::string& s)
{
    sqlite3_result_text(ctx, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
}

// Body of tds_global(name); the name is matched lower-cased, so "SPID" and "spid" agree. An
// unknown name sets an SQL error on the statement, with a text that names the variable as @@name.
// With no session set, spid and rowcount are 0, servername is empty and textsize is 2147483647.
void GlobalVariable(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    const SessionInfo* s = tCurrentSession;
    const char* raw = argc == 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : nullptr;
    const std::string name = raw ? ToLower(raw) : std::string();
    if (name == "version") {
        ResultText(ctx, "Microsoft SQL Server 2022 (RTM) - " + VersionString() +
                            " (X64)\n\tKelvaro TDS test server (SQLite " + sqlite3_libversion() + ")\n");
    } else if (name == "spid") {
        sqlite3_result_int(ctx, s ? s->spid : 0);
    } else if (name == "servername") {
        ResultText(ctx, s ? s->serverName : std::string());
    } else if (name == "servicename") {
        ResultText(ctx, "MSSQLSERVER");
    } else if (name == "trancount") {
        // Only 1 or 0: nesting depth is not kept, only whether the session has a transaction open.
        sqlite3_result_int(ctx, s && s->inTransaction ? 1 : 0);
    } else if (name == "language") {
        ResultText(ctx, "us_english");
    } else if (name == "max_precision") {
        sqlite3_result_int(ctx, 38);
    } else if (name == "textsize") {
        sqlite3_result_int(ctx, s ? s->textSize : 2147483647);
    } else if (name == "rowcount") {
        sqlite3_result_int64(ctx, s ? s->lastRowCount : 0);
    } else {
        const std::string msg = "Unknown global variable '@@" + name + "'.";
        sqlite3_result_error(ctx, msg.c_str(), -1);
    }
}

// One body serves several SQL names; the user data given at registration ("db", "login" or
// anything else) chooses the value returned.
void SessionText(sqlite3_context* ctx, int, sqlite3_value**)
{
    const SessionInfo* s = tCurrentSession;
    const std::string which = static_cast<const char*>(sqlite3_user_data(ctx));
    if (which == "db")
        ResultText(ctx, s ? s->database : std::string());
    else if (which == "login")
        ResultText(ctx, s ? s->user : std::string());
    else
        ResultText(ctx, "dbo"); // every login works as the database owner here
}

// SQL Server's COUNT_BIG(*) and COUNT_BIG(expression): COUNT in 64 bits, which SQLite's count is anyway.
void CountBigStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // sqlite3_aggregate_context zero-fills the 64-bit counter on first use; a null pointer means
    // the allocation failed and the row is not counted. With one argument, NULL values are not
    // counted, as in COUNT(expression).
    auto* n = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(ctx, sizeof(sqlite3_int64)));
    if (n && (argc == 0 || sqlite3_value_type(argv[0]) != SQLITE_NULL))
        ++*n;
}

void CountBigFinal(sqlite3_context* ctx)
{
    // Size 0 asks for the context without allocating it, so a group that never stepped gets null
    // here and the result is 0.
    auto* n = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(ctx, 0));
    sqlite3_result_int64(ctx, n ? *n : 0);
}

// SQL Server's DATETIME2FROMPARTS(year, month, day, hour, minute, seconds, fractions, precision).
void DateTime2FromParts(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // The precision is checked first and must be an integer from 0 to 7, so a NULL or text
    // precision is an error rather than a NULL result.
    if (sqlite3_value_type(argv[7]) != SQLITE_INTEGER || sqlite3_value_int(argv[7]) < 0 ||
        sqlite3_value_int(argv[7]) > 7) {
        sqlite3_result_error(ctx,
                             "Scale argument is not valid. Valid expressions for data type datetime2 scale "
                             "argument are integer constants and integer constant expressions.",
                             -1);
        return;
    }
    int64_t v[7];
    // Any NULL among the seven parts makes the whole result NULL.
    for (int i = 0; i < 7 && i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
        v[i] = sqlite3_value_int64(argv[i]);
    }
    const int precision = sqlite3_value_int(argv[7]);
    // limit is 10 to the power of precision, so the fraction must fit in that many digits:
    // precision 3 allows 0 to 999.
    int64_t limit = 1;
    for (int i = 0; i < precision; ++i)
        limit *= 10;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 and 2024 are leap years, 1900 is not. The day limit adds one only
    // for February of a leap year, so 1900-02-29 fails.
    const bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
    const bool valid = v[0] >= 1 && v[0] <= 9999 && v[1] >= 1 && v[1] <= 12 && v[2] >= 1 &&
                       v[2] <= kDays[v[1] - 1] + (v[1] == 2 && leap) && v[3] >= 0 && v[3] <= 23 &&
                       v[4] >= 0 && v[4] <= 59 && v[5] >= 0 && v[5] <= 59 && v[6] >= 0 && v[6] < limit;
    if (!valid) {
        sqlite3_result_error(ctx,
                             "Cannot construct data type datetime2, some of the arguments have values which "
                             "are not valid.",
                             -1);
        return;
    }
    // The widest text is 19 characters of date and time plus a dot and 7 digits, 27 in all, well
    // inside the 40-byte buffer.
    char text[40];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int(v[0]), int(v[1]), int(v[2]),
                          int(v[3]), int(v[4]), int(v[5]));
    // %0*lld pads the fraction to precision digits: fractions 5 at precision 3 turns 2024-01-02
    // 03:04:05 into "2024-01-02 03:04:05.005".
    if (precision > 0)
        n += std::snprintf(text + n, sizeof text - size_t(n), ".%0*lld", precision,
                           static_cast<long long>(v[6]));
    sqlite3_result_text(ctx, text, n, SQLITE_TRANSIENT);
}

// The verb of a statement, for deciding whether it reports a row count: after a WITH clause, the first
// verb outside its parentheses.
std::string FirstWord(const char* sql)
{
    // depth counts open parentheses so verbs inside a common table expression's body are passed
    // over; with records that a leading WITH was seen.
    int depth = 0;
    bool with = false;
    for (const auto& t : Tokenize(sql ? sql : "")) {
        if (t.kind == Token::Space || t.kind == Token::Comment)
            continue;
        if (t.kind == Token::Punct && (t.text == "(" || t.text == ")")) {
            depth += t.text == "(" ? 1 : -1;
            continue;
        }
        // Before WITH the first significant token decides: a non-word gives the empty verb and any
        // word other than WITH is the verb.
        if (!with && t.kind != Token::Word)
            return {};
        const std::string word = ToLower(t.text);
        if (!with && word != "with")
            return word;
        with = true;
        // After WITH, words are read until one of these verbs appears at depth 0: "WITH c AS
        // (SELECT 1) DELETE FROM t" yields "delete", as the inner SELECT is at depth 1.
        if (depth == 0 && (word == "insert" || word == "update" || word == "delete" || word == "replace" ||
                           word == "select"))
            return word;
    }
    return {};
}

// Copies the value out of the statement, since SQLite's text and blob pointers last only until the
// next step; the byte count keeps embedded zero bytes, and NULL becomes an empty Value.
Value ColumnValue(sqlite3_stmt* st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return int64_t(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, i);
    case SQLITE_TEXT:
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                           size_t(sqlite3_column_bytes(st, i)));
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st, i);
        return Blob{std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(st, i)))};
    }
    default:
        return Value{};
    }
}

// Binds by the alternative the Value holds; any other alternative, the empty one included, binds
// NULL. SQLITE_TRANSIENT has SQLite copy text and blobs.
void Bind(sqlite3_stmt* st, int index, const Value& v)
{
    if (auto* i = std::get_if<int64_t>(&v))
        sqlite3_bind_int64(st, index, *i);
    else if (auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st, index, *d);
    else if (auto* s = std::get_if<std::string>(&v))
        sqlite3_bind_text(st, index, s->data(), int(s->size()), SQLITE_TRANSIENT);
    else if (auto* b = std::get_if<Blob>(&v))
        sqlite3_bind_blob(st, index, b->bytes.data(), int(b->bytes.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(st, index);
}

// Callers check first that msg starts with prefix; this only cuts the prefix off.
std::string After(const std::string& msg, const std::string& prefix)
{
    return msg.substr(prefix.size());
}

} // namespace

// The major, minor and build numbers followed by a fixed revision of 6.
std::string VersionString()
{
    return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionBuild) + ".6";
}

// FULLMUTEX serialises use of the handle inside SQLite; sessions also lock Mutex() around their
// statements.
Database::Database(std::string name) : name_(std::move(name))
{
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open an in-memory SQLite database");
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    const int flags = SQLITE_UTF8;
    sqlite3_create_function(db_, "tds_global", 1, flags, nullptr, GlobalVariable, nullptr, nullptr);
    // Static so the user-data pointers stay valid for the whole life of the connection; USER_NAME
    // and SCHEMA_NAME share "user" and so both answer "dbo".
    static char db[] = "db", login[] = "login", user[] = "user";
    sqlite3_create_function(db_, "db_name", 0, flags, db, SessionText, nullptr, nullptr);
    sqlite3_create_function(db_, "suser_sname", 0, flags, login, SessionText, nullptr, nullptr);
    sqlite3_create_function(db_, "user_name", 0, flags, user, SessionText, nullptr, nullptr);
    sqlite3_create_function(db_, "schema_name", 0, flags, user, SessionText, nullptr, nullptr);
    sqlite3_create_function(db_, "datetime2fromparts", 8, flags | SQLITE_DETERMINISTIC, nullptr,
                            DateTime2FromParts, nullptr, nullptr);
    // Registered with zero and with one argument so COUNT_BIG(*) and COUNT_BIG(x) both find a
    // function; it has only step and final callbacks, making it an aggregate.
    for (int args : {0, 1})
        sqlite3_create_function(db_, "count_big", args, flags, nullptr, nullptr, CountBigStep, CountBigFinal);
    // The record tables live in this connection's temp database.
    CreateDdlRecord(db_);
}

Database::~Database()
{
    sqlite3_close_v2(db_);
}

// Matches SQLite's message by its opening words and its extended code, in this order. Severity is
// 16 except for duplicate keys (14); anything unmatched becomes 50000 with SQLite's text
// unchanged.
Message MapSqliteError(sqlite3* db, int line)
{
    const std::string msg = sqlite3_errmsg(db);
    const int ext = sqlite3_extended_errcode(db);
    Message m;
    m.line = line;
    m.severity = 16;
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    auto starts = [&](const char* p) { return msg.rfind(p, 0) == 0; };
    if (starts("no such table: ")) {
        m.number = 208, m.text = "Invalid object name '" + After(msg, "no such table: ") + "'.";
    } else if (starts("no such column: ")) {
        m.number = 207, m.text = "Invalid column name '" + After(msg, "no such column: ") + "'.";
    } else if (msg.find("syntax error") != std::string::npos && starts("near \"")) {
        // Takes the token between the first pair of double quotes, 6 being the length of the
        // opening `near "`: 'near "FORM": syntax error' becomes "Incorrect syntax near 'FORM'.".
        const size_t e = msg.find('"', 6);
        m.number = 102, m.text = "Incorrect syntax near '" + msg.substr(6, e - 6) + "'.";
    } else if (msg.find("incomplete input") != std::string::npos) {
        m.number = 102, m.text = "Incorrect syntax near the end of the statement.";
    } else if (ext == SQLITE_CONSTRAINT_PRIMARYKEY || ext == SQLITE_CONSTRAINT_UNIQUE) {
        // SQLite names the key as table.column after ": "; the part before the first dot is the
        // object, so "UNIQUE constraint failed: t.a" reports 'dbo.t'.
        std::string object = msg.substr(msg.find(": ") + 2);
        object = object.substr(0, object.find('.'));
        m.number = 2627, m.text = std::string("Violation of ") +
                                  (ext == SQLITE_CONSTRAINT_PRIMARYKEY ? "PRIMARY KEY" : "UNIQUE KEY") +
                                  " constraint. Cannot insert duplicate key in object 'dbo." + object + "'.";
        m.severity = 14;
    } else if (ext == SQLITE_CONSTRAINT_NOTNULL) {
        std::string where = msg.substr(msg.find(": ") + 2); // table.column
        // For "NOT NULL constraint failed: t.a" this gives column 'a' and table 't'.
        const size_t dot = where.find('.');
        m.number = 515, m.text = "Cannot insert the value NULL into column '" + where.substr(dot + 1) +
                                 "', table '" + where.substr(0, dot) +
                                 "'; column does not allow nulls. INSERT fails.";
    } else if (ext == SQLITE_CONSTRAINT_FOREIGNKEY) {
        m.number = 547, m.text = "The statement conflicted with a FOREIGN KEY constraint.";
    } else if ((starts("table ") || starts("view ") || starts("trigger ")) &&
               msg.find(" already exists") != std::string::npos) {
        // The name lies between the first space and " already": "table t already exists" gives
        // 't'.
        const size_t name = msg.find(' ') + 1;
        m.number = 2714, m.text = "There is already an object named '" +
                                  msg.substr(name, msg.find(" already") - name) + "' in the database.";
    } else if (starts("unknown database ")) {
        m.number = 2760, m.text = "The specified schema name \"" + After(msg, "unknown database ") +
                                  "\" either does not exist or you do not have permission to use it.";
    } else {
        m.number = 50000, m.text = msg;
    }
    return m;
}

// Prepares without stepping first. Types come in three passes: the declared type, then the view
// shape for the columns still untyped, then the values themselves.
std::optional<std::vector<Column>> DescribeSqlite(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return std::nullopt;
    }
    std::vector<Column> columns;
    std::vector<size_t> untyped;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
        Column c;
        c.name = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
        const char* decl = sqlite3_column_decltype(st, i);
        if (auto t = decl ? SqlType::Parse(decl) : std::nullopt)
            c.type = *t;
        else
            untyped.push_back(size_t(i));
        columns.push_back(std::move(c));
    }
    // erase_if both applies the shape's type and drops the column from untyped, so only the
    // columns the shape cannot type go on to the value pass.
    if (!untyped.empty()) {
        const auto shaped = ViewColumnTypes(db, sqlite3_sql(st));
        std::erase_if(untyped, [&](size_t i) {
            if (i >= shaped.size() || !shaped[i])
                return false;
            columns[i].type = *shaped[i];
            return true;
        });
    }
    if (!untyped.empty()) {
        std::vector<std::vector<Value>> rows;
        // Only a read-only statement is stepped, so describing never changes data; its parameters
        // are left unbound and read as NULL. At most 1000 rows are read for inference.
        if (sqlite3_stmt_readonly(st)) {
            for (int n = 0; n < 1000 && sqlite3_step(st) == SQLITE_ROW; ++n) {
                std::vector<Value> row;
                for (int i = 0; i < int(columns.size()); ++i)
                    row.push_back(ColumnValue(st, i));
                rows.push_back(std::move(row));
            }
        }
        for (size_t i : untyped)
            columns[i].type = rows.empty() ? SqlType{TypeKind::NVarChar, 4000, 0, 0} : InferType(rows, i);
    }
    sqlite3_finalize(st);
    return columns;
}

// Walks the SQL statement by statement, using the tail pointer that prepare returns. A compile
// error adds its message and returns false; a run-time error adds its message and returns true.
bool RunSqlite(sqlite3* db, const std::string& sql, const std::vector<Param>& params, int line, Answer& out)
{
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    while (tail < end) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, tail, int(end - tail), &st, &tail) != SQLITE_OK) {
            out.push_back(MapSqliteError(db, line));
            return false;
        }
        if (!st)
            break; // only blanks or comments were left
        // The guard finalises the statement on every exit from this iteration, early returns
        // included.
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } guard{st};

        // SQLite numbers parameters from 1. Each is looked up by name in params without regard to
        // case, and when several match, the last one wins.
        for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
            const char* name = sqlite3_bind_parameter_name(st, i);
            const Param* found = nullptr;
            for (const auto& p : params)
                if (name && EqualsNoCase(p.name, name))
                    found = &p;
            // A parameter that was not given is reported as 137 (severity 15, state 2) and makes
            // the caller end the batch.
            if (!found) {
                out.push_back(
                    Message{137,
                            2,
                            15,
                            std::string("Must declare the scalar variable \"") + (name ? name : "?") + "\".",
                            line,
                            {}});
                return false;
            }
            Bind(st, i, found->value);
        }

        const int columns = sqlite3_column_count(st);
        // A statement with no result columns is stepped once. Only INSERT, UPDATE, DELETE and
        // REPLACE report a row count, which comes from sqlite3_changes64.
        if (columns == 0) {
            const int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                out.push_back(MapSqliteError(db, line));
                return true; // a run-time error ends only this statement
            }
            const std::string word = FirstWord(sqlite3_sql(st));
            if (word == "insert" || word == "update" || word == "delete" || word == "replace")
                out.push_back(RowCount{sqlite3_changes64(db)});
            continue;
        }

        ResultSet rs;
        std::vector<bool> declared(size_t(columns), false);
        for (int i = 0; i < columns; ++i) {
            Column c;
            c.name = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
            // A declared type that SqlType::Parse cannot read leaves the column to the later
            // passes.
            if (const char* decl = sqlite3_column_decltype(st, i)) {
                if (auto t = SqlType::Parse(decl)) {
                    c.type = *t;
                    declared[size_t(i)] = true;
                }
            }
            // Nullability is taken from the origin column only when the result column comes
            // straight from a table; an expression column keeps Column's default.
            const char* table = sqlite3_column_table_name(st, i);
            const char* origin = sqlite3_column_origin_name(st, i);
            if (table && origin) {
                int notNull = 0, primaryKey = 0, autoinc = 0;
                if (sqlite3_table_column_metadata(db, sqlite3_column_database_name(st, i), table, origin,
                                                  nullptr, nullptr, &notNull, &primaryKey,
                                                  &autoinc) == SQLITE_OK)
                    c.nullable = !notNull;
            }
            rs.columns.push_back(std::move(c));
        }
        // The view-shape pass runs only when some column still lacks a declared type.
        if (std::find(declared.begin(), declared.end(), false) != declared.end()) {
            const auto shaped = ViewColumnTypes(db, sqlite3_sql(st));
            for (size_t i = 0; i < shaped.size() && i < declared.size(); ++i) {
                if (!declared[i] && shaped[i]) {
                    rs.columns[i].type = *shaped[i];
                    declared[i] = true;
                }
            }
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<Value> row;
            row.reserve(size_t(columns));
            for (int i = 0; i < columns; ++i)
                row.push_back(ColumnValue(st, i));
            rs.rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) {
            out.push_back(MapSqliteError(db, line));
            return true;
        }
        // The columns still untyped take the type InferType gives from all the rows read.
        for (int i = 0; i < columns; ++i)
            if (!declared[size_t(i)])
                rs.columns[size_t(i)].type = InferType(rs.rows, size_t(i));
        out.push_back(std::move(rs));
    }
    return true;
}

} // namespace kelvaro::tds
