/*
 * Handles the SQL Server DDL forms that SQLite cannot run as written, and keeps what SQLite cannot
 * hold in three temp tables made by CreateDdlRecord: view and trigger definitions, extended
 * properties and index marks. RunDdlForm reads the statement's significant tokens with a Cursor
 * and hands CREATE SCHEMA, CREATE VIEW, CREATE TRIGGER, ALTER INDEX ... DISABLE and
 * sp_addextendedproperty to their handlers; any other statement gives nullopt so the caller runs
 * it some other way. A schema other than dbo is an attached SQLite database, which
 * SqliteDatabaseOf finds. For a view whose columns are CASTs, a shape table in temp holds the cast
 * types, and ViewColumnTypes reads them back by preparing a query with each shaped view replaced
 * by its shape.
 */
#include "TdsDdl.h"

#include "TdsSql.h"
#include "TdsText.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace kelvaro::tds {
namespace {

using Text = std::optional<std::string>;
using Rows = std::vector<std::vector<Text>>;

// Runs one SQLite statement with the values bound to ?1, ?2, ... and collects its rows as text. On an
// error, adds SQL Server's message for it and returns false.
bool Exec(sqlite3* db, const std::string& sql, const std::vector<Text>& args, int line, Answer& out,
          Rows* rows = nullptr)
{
    // Compile and step errors both add SQLite's mapped message. Only text or NULL is bound and
    // every column is read back as text, so callers compare strings. Without a Rows pointer the
    // statement still runs to the end.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
        out.push_back(MapSqliteError(db, line));
        sqlite3_finalize(st);
        return false;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i])
            sqlite3_bind_text(st, int(i + 1), args[i]->data(), int(args[i]->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, int(i + 1));
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!rows)
            continue;
        auto& row = rows->emplace_back();
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row.push_back(p ? Text(std::string(p, size_t(sqlite3_column_bytes(st, c)))) : std::nullopt);
        }
    }
    if (rc != SQLITE_DONE)
        out.push_back(MapSqliteError(db, line));
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Adds an error message with state 1 and severity 16 unless another is given.
void Error(Answer& out, int number, std::string text, int line, int severity = 16)
{
    out.push_back(Message{number, 1, severity, std::move(text), line, {}});
}

// The significant tokens of a statement, read front to back.
class Cursor {
public:
    // Spaces and comments are dropped, so k_ counts significant tokens only.
    explicit Cursor(const std::string& text)
    {
        for (auto& t : Tokenize(text))
            if (t.kind != Token::Space && t.kind != Token::Comment)
                t_.push_back(std::move(t));
    }
    bool AtEnd() const { return k_ >= t_.size(); }
    const Token* Peek(size_t ahead = 0) const { return k_ + ahead < t_.size() ? &t_[k_ + ahead] : nullptr; }
    // The source offset of the current token, or npos once every token is read.
    size_t Offset() const { return AtEnd() ? std::string::npos : t_[k_].offset; }
    bool Keyword(std::string_view word)
    {
        if (AtEnd() || !IsKeyword(t_[k_], word))
            return false;
        ++k_;
        return true;
    }
    bool Punct(std::string_view p)
    {
        if (AtEnd() || t_[k_].kind != Token::Punct || t_[k_].text != p)
            return false;
        ++k_;
        return true;
    }
    // Reads a plain or quoted identifier as TokenName gives it; any other token leaves the cursor
    // where it is and yields nullopt.
    Text Name()
    {
        if (AtEnd() || (t_[k_].kind != Token::Word && t_[k_].kind != Token::Quoted))
            return std::nullopt;
        return TokenName(t_[k_++]);
    }
    void Skip(size_t n) { k_ += n; }
    // SQL Server's message for a statement that does not parse here.
    Message SyntaxError(int line) const
    {
        // Message 102 with severity 15, naming the token where the cursor stopped, so a handler
        // reports the point at which its parse ended.
        return Message{102,
                       1,
                       15,
                       AtEnd() ? "Incorrect syntax near the end of the statement."
                               : "Incorrect syntax near '" + t_[k_].text + "'.",
                       line,
                       {}};
    }

private:
    std::vector<Token> t_;
    size_t k_ = 0;
};

// [schema.]name; the schema is empty when not written.
struct TwoPartName {
    std::string schema, name;
    std::string Written() const { return schema.empty() ? name : schema + "." + name; }
};

// Reads name or schema.name; a dot not followed by a name fails, with the tokens read so far
// consumed.
std::optional<TwoPartName> ObjectName(Cursor& c)
{
    Text first = c.Name();
    if (!first)
        return std::nullopt;
    if (!c.Punct("."))
        return TwoPartName{{}, *first};
    Text second = c.Name();
    if (!second)
        return std::nullopt;
    return TwoPartName{*first, *second};
}

// The table or view of that name in a SQLite database: its kind ("table" or "view") and its name as kept.
std::optional<std::pair<std::string, std::string>> FindRelation(sqlite3* db, const std::string& database,
                                                                const std::string& name)
{
    // Errors are dropped here, so a failed lookup reads as no such relation. COLLATE NOCASE finds
    // the name in any case; the first row's kind and stored spelling are returned.
    Answer ignored;
    Rows rows;
    Exec(db,
         "SELECT type, name FROM " + SqliteName(database) +
             ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE",
         {name}, 0, ignored, &rows);
    if (rows.empty())
        return std::nullopt;
    return std::make_pair(rows[0][0].value_or(""), rows[0][1].value_or(""));
}

bool SchemaExists(sqlite3* db, const std::string& schema, int line, Answer& out)
{
    // No SQLite database behind the schema gives 2760; true means the caller may go on.
    if (SqliteDatabaseOf(db, schema))
        return true;
    Error(out, 2760,
          "The specified schema name \"" + schema +
              "\" either does not exist or you do not have permission to use it.",
          line);
    return false;
}

bool CreateSchema(sqlite3* db, Cursor& c, int line, Answer& out)
{
    const Text name = c.Name();
    // Accepts CREATE SCHEMA name [AUTHORIZATION owner] and nothing after it; the owner is read and
    // not used.
    if (!name || (c.Keyword("AUTHORIZATION") && !c.Name()) || !c.AtEnd()) {
        out.push_back(c.SyntaxError(line));
        return false;
    }
    // sys, main and temp are refused as already taken: main and temp are SQLite's own databases
    // and must not be taken for a schema.
    if (SqliteDatabaseOf(db, *name) || EqualsNoCase(*name, "sys") || EqualsNoCase(*name, "main") ||
        EqualsNoCase(*name, "temp")) {
        Error(out, 2714, "There is already an object named '" + *name + "' in the database.", line);
        return true;
    }
    // Each new schema is a fresh in-memory database attached under its name.
    Exec(db, "ATTACH DATABASE ':memory:' AS " + SqliteName(*name), {}, line, out);
    return true;
}

// A shape is a temp table named by this prefix, the SQLite database and the view, such as
// "tds_view_shape:main.v"; ViewColumnTypes finds shapes by the prefix.
std::string ShapeName(const std::string& database, const std::string& view)
{
    return "tds_view_shape:" + database + "." + view;
}

// The types SQL Server gives the columns of a view's query (CREATE VIEW as written) that are one CAST, by
// position; nullopt for the others. Empty when the list does not count the columns (it selects *) or when
// a column takes its type from more than one query (UNION, EXCEPT, INTERSECT).
std::vector<std::optional<SqlType>> CastColumns(const std::string& statement)
{
    std::vector<Token> t;
    for (auto& token : Tokenize(statement))
        if (token.kind != Token::Space && token.kind != Token::Comment)
            t.push_back(std::move(token));
    auto punct = [&](size_t k, const char* p) {
        return k < t.size() && t[k].kind == Token::Punct && t[k].text == p;
    };
    auto keyword = [&](size_t k, const char* word) { return k < t.size() && IsKeyword(t[k], word); };
    auto alias = [&](size_t k) {
        return k < t.size() && (t[k].kind == Token::Word || t[k].kind == Token::Quoted);
    };
    // depth[k]: the parentheses open before token k.
    std::vector<int> depth(t.size() + 1, 0);
    for (size_t k = 0; k < t.size(); ++k)
        depth[k + 1] = depth[k] + (punct(k, "(") ? 1 : punct(k, ")") ? -1 : 0);
    // A closing parenthesis that brings depth back from 1 to 0, i.e. the end of a top-level call
    // such as CAST(...) or TOP(...).
    auto closing = [&](size_t k) { return punct(k, ")") && depth[k] == 1; };

    // The query follows the first AS outside parentheses (CREATE VIEW name [(columns)] [WITH ...] AS); its
    // own SELECT is the first outside parentheses (a WITH's common table expressions are inside them).
    size_t k = 0;
    while (k < t.size() && !(depth[k] == 0 && keyword(k, "AS")))
        ++k;
    size_t select = t.size();
    for (size_t j = k + 1; j < t.size(); ++j) {
        if (depth[j] != 0)
            continue;
        // A top-level set operator means more than one query supplies the columns, so no types are
        // claimed at all.
        if (keyword(j, "UNION") || keyword(j, "EXCEPT") || keyword(j, "INTERSECT"))
            return {};
        if (select == t.size() && keyword(j, "SELECT"))
            select = j;
    }
    // When no SELECT was found, select is t.size() and k runs past the end, giving an empty list.
    k = select + 1;
    if (keyword(k, "DISTINCT") || keyword(k, "ALL"))
        ++k;
    // Skips TOP n, TOP (expression), PERCENT and WITH TIES so that k stands on the first column.
    if (keyword(k, "TOP")) {
        if (punct(++k, "("))
            while (k < t.size() && !closing(k))
                ++k;
        ++k;
        if (keyword(k, "PERCENT"))
            ++k;
        if (keyword(k, "WITH") && keyword(k + 1, "TIES"))
            k += 2;
    }
    static constexpr const char* kAfterList[] = {"FROM",   "INTO",  "WHERE",  "GROUP",
                                                 "HAVING", "ORDER", "OPTION", "FOR"};
    auto endsList = [&](size_t j) {
        return depth[j] == 0 && std::any_of(std::begin(kAfterList), std::end(kAfterList),
                                            [&](const char* word) { return keyword(j, word); });
    };
    std::vector<std::optional<SqlType>> types;
    // Each column runs to the next top-level comma or list-ending keyword; an empty item, or one
    // ending in * (t.* as well as *), means the columns cannot be counted.
    while (k < t.size() && !endsList(k)) {
        size_t e = k;
        while (e < t.size() && !endsList(e) && !(depth[e] == 0 && punct(e, ",")))
            ++e;
        if (e == k || punct(e - 1, "*"))
            return {};
        const size_t b = k;
        std::optional<SqlType> type;
        // Only an item that is a CAST(...) alone or followed by an alias, with or without AS, gets
        // a type: "CAST(a AS decimal(9,2)) AS price" is typed from the text "CAST(a AS
        // decimal(9,2))", while "CAST(a AS int) + 1" gets none.
        if (keyword(b, "CAST") && punct(b + 1, "(")) {
            size_t c = b + 1;
            while (c < e && !closing(c))
                ++c;
            // After the call: nothing or the column's alias.
            const bool alone = c < e && (c + 1 == e || (c + 2 == e && alias(c + 1)) ||
                                         (c + 3 == e && keyword(c + 1, "AS") && alias(c + 2)));
            if (alone)
                type =
                    CastType(std::string_view(statement).substr(t[b].offset, t[c].offset + 1 - t[b].offset));
        }
        types.push_back(type);
        k = punct(e, ",") ? e + 1 : e;
    }
    return types;
}

// Makes the view's shape anew (TdsDdl.h), so that none outlives the view it was made for. The shape only
// adds to what the server knows: where it cannot be made, the view's columns are typed as they would be
// without it, and the statement goes on.
void MakeViewShape(sqlite3* db, const std::string& database, const std::string& view,
                   const std::string& statement)
{
    Answer ignored;
    const std::string shape = "temp." + SqliteName(ShapeName(database, view));
    Exec(db, "DROP TABLE IF EXISTS " + shape, {}, 0, ignored);
    const auto types = CastColumns(statement);
    Rows columns;
    Exec(db, "SELECT name FROM pragma_table_xinfo(?1, ?2)", {view, database}, 0, ignored, &columns);
    // A count that differs (an empty type list among them) or no CAST at all leaves the view
    // without a shape. For "SELECT CAST(a AS int), b" the shape's first column takes the cast's
    // type and the second none.
    if (columns.size() != types.size() ||
        std::none_of(types.begin(), types.end(), [](const auto& type) { return type.has_value(); }))
        return;
    std::string create = "CREATE TABLE " + shape + " (";
    for (size_t i = 0; i < columns.size(); ++i)
        create += (i ? ", " : "") + SqliteName(columns[i][0].value_or("")) +
                  (types[i] ? " " + SqliteName(types[i]->ToString()) : std::string());
    Exec(db, create + ")", {}, 0, ignored);
}

bool CreateView(sqlite3* db, const std::string& statement, Cursor& c, const std::vector<Param>& params,
                int line, Answer& out)
{
    const auto name = ObjectName(c);
    if (!name) {
        out.push_back(c.SyntaxError(line));
        return false;
    }
    // An unqualified view goes into dbo, SQLite's main database.
    const std::string schema = name->schema.empty() ? "dbo" : name->schema;
    if (!SchemaExists(db, schema, line, out))
        return true;
    // SQLite creates the view from the rewritten statement; a message above severity 10 means it
    // did not, and nothing is recorded.
    const size_t before = out.size();
    const bool go = RunSqlite(db, RewriteForSqlite(statement), params, line, out);
    for (size_t i = before; i < out.size(); ++i)
        if (const auto* m = std::get_if<Message>(&out[i]); m && m->severity > 10)
            return go;
    // The definition as written is kept for the catalogue, replacing any earlier one of that
    // schema and name.
    Exec(db,
         "INSERT OR REPLACE INTO temp.tds_modules (schema_name, name, definition, is_instead_of, events) "
         "VALUES (?1, ?2, ?3, 0, '')",
         {schema, name->name, statement}, line, out);
    // SchemaExists has just succeeded, so the schema has a SQLite database here.
    MakeViewShape(db, *SqliteDatabaseOf(db, schema), name->name, statement);
    return go;
}

bool CreateTrigger(sqlite3* db, const std::string& statement, Cursor& c, int line, Answer& out)
{
    // Parses CREATE TRIGGER name ON table {INSTEAD OF | AFTER | FOR} event[, event...] AS body;
    // each step runs only if the one before it succeeded, so any missing part leaves listed false.
    const auto trigger = ObjectName(c);
    std::optional<TwoPartName> table;
    if (trigger && c.Keyword("ON"))
        table = ObjectName(c);
    bool insteadOf = false, timing = false;
    if (table && c.Keyword("INSTEAD"))
        timing = insteadOf = c.Keyword("OF");
    else if (table)
        timing = c.Keyword("AFTER") || c.Keyword("FOR");
    std::array<bool, 3> events{};
    static constexpr std::array<const char*, 3> kEvents = {"INSERT", "UPDATE", "DELETE"};
    bool listed = timing;
    for (bool more = timing; more; more = c.Punct(",")) {
        bool found = false;
        for (size_t e = 0; e < kEvents.size() && !found; ++e)
            if (c.Keyword(kEvents[e]))
                found = events[e] = true;
        listed = listed && found;
        if (!found)
            break;
    }
    // Past this check, trigger and table were both read, since listed can be true only after both
    // were parsed.
    if (!listed || !c.Keyword("AS") || c.AtEnd()) {
        out.push_back(c.SyntaxError(line));
        return false;
    }
    // A schema written on both the trigger and the table must agree; otherwise the table's schema,
    // then the trigger's, then dbo is used.
    if (!trigger->schema.empty() && !table->schema.empty() && !EqualsNoCase(trigger->schema, table->schema)) {
        Error(out, 2108,
              "Cannot create trigger '" + trigger->Written() +
                  "' because its schema is different from the schema of the target table or view.",
              line);
        return true;
    }
    const std::string schema = !table->schema.empty()     ? table->schema
                               : !trigger->schema.empty() ? trigger->schema
                                                          : "dbo";
    if (!SchemaExists(db, schema, line, out))
        return true;
    const std::string database = *SqliteDatabaseOf(db, schema);
    const auto parent = FindRelation(db, database, table->name);
    // A view takes only an INSTEAD OF trigger; an AFTER or FOR trigger on a view, or a missing
    // parent, gives 8197.
    if (!parent || (parent->first == "view" && !insteadOf)) {
        Error(out, 8197,
              "The object '" + table->Written() + "' does not exist or is invalid for this operation.", line);
        return true;
    }
    // Events are listed in INSERT, UPDATE, DELETE order whatever order they were written in: "FOR
    // DELETE, INSERT" gives "INSERT,DELETE".
    std::string list;
    for (size_t e = 0; e < kEvents.size(); ++e)
        if (events[e])
            list += (list.empty() ? "" : ",") + std::string(kEvents[e]);
    // SQLite allows only INSTEAD OF on a view, and one event per trigger; the stand-in never fires.
    const std::string standIn = "CREATE TRIGGER " + SqliteName(database) + "." + SqliteName(trigger->name) +
                                (parent->first == "view" ? " INSTEAD OF " : " AFTER ") +
                                list.substr(0, list.find(',')) + " ON " + SqliteName(parent->second) +
                                " WHEN 0 BEGIN SELECT 0; END";
    // The definition and event list are recorded only when SQLite accepted the trigger.
    if (Exec(db, standIn, {}, line, out))
        Exec(db,
             "INSERT OR REPLACE INTO temp.tds_modules (schema_name, name, definition, is_instead_of, events) "
             "VALUES (?1, ?2, ?3, ?4, ?5)",
             {schema, trigger->name, statement, std::string(insteadOf ? "1" : "0"), list}, line, out);
    return true;
}

bool DisableIndex(sqlite3* db, Cursor& c, int line, Answer& out)
{
    // Parses ALTER INDEX name ON table DISABLE and nothing else.
    const Text index = c.Name();
    std::optional<TwoPartName> table;
    if (index && c.Keyword("ON"))
        table = ObjectName(c);
    if (!table || !c.Keyword("DISABLE") || !c.AtEnd()) {
        out.push_back(c.SyntaxError(line));
        return false;
    }
    const std::string schema = table->schema.empty() ? "dbo" : table->schema;
    const auto database = SqliteDatabaseOf(db, schema);
    const auto parent = database ? FindRelation(db, *database, table->name) : std::nullopt;
    // The parent must be a table; a view or an unknown object gives 1088.
    if (!parent || parent->first != "table") {
        Error(out, 1088,
              "Cannot find the object \"" + table->Written() +
                  "\" because it does not exist or you do not have permissions.",
              line);
        return true;
    }
    Rows rows;
    // The index is matched within its table without regard to case, and its stored spelling
    // becomes the mark's key.
    Exec(db,
         "SELECT name FROM " + SqliteName(*database) +
             ".sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND name = ?2 COLLATE NOCASE",
         {parent->second, *index}, line, out, &rows);
    if (rows.empty() || !rows[0][0]) {
        Error(out, 2727, "Cannot find index '" + *index + "'.", line);
        return true;
    }
    // The upsert sets the disabled flag and keeps any partition column already marked; a new mark
    // gets the empty text, meaning not partitioned.
    Exec(db,
         "INSERT INTO temp.tds_index_marks VALUES (?1, ?2, '', 1) "
         "ON CONFLICT (schema_name, index_name) DO UPDATE SET is_disabled = 1",
         {schema, *rows[0][0]}, line, out);
    return true;
}

bool AddExtendedProperty(sqlite3* db, Cursor& c, int line, Answer& out)
{
    // Positional arguments fill these slots in order; a named argument (@name = value) finds its
    // slot by name, without regard to case.
    static constexpr std::array<const char*, 8> kNames = {"@name",       "@value",      "@level0type",
                                                          "@level0name", "@level1type", "@level1name",
                                                          "@level2type", "@level2name"};
    const std::string proc = "sp_addextendedproperty";
    std::array<Text, 8> args;
    size_t next = 0;
    // An unknown parameter name gives 8145 and more than eight arguments give 8144; either ends
    // the handler with true, not with a syntax error.
    auto assign = [&](const std::string& name, Text value) {
        size_t slot = next++;
        if (!name.empty()) {
            slot = kNames.size();
            for (size_t i = 0; i < kNames.size(); ++i)
                if (EqualsNoCase(name, kNames[i]))
                    slot = i;
            if (slot == kNames.size()) {
                Error(out, 8145, name + " is not a parameter for procedure " + proc + ".", line);
                return false;
            }
        }
        if (slot >= kNames.size()) {
            Error(out, 8144, "Procedure or function " + proc + " has too many arguments specified.", line);
            return false;
        }
        args[slot] = std::move(value);
        return true;
    };
    for (bool more = !c.AtEnd(); more; more = c.Punct(",")) {
        std::string name;
        if (c.Peek() && c.Peek()->kind == Token::Variable && c.Peek(1) && c.Peek(1)->text == "=") {
            name = c.Peek()->text;
            c.Skip(2);
        }
        const Token* v = c.Peek();
        Text value;
        // A value is a string or number literal or NULL: a string gives its content as
        // StringContent reads it, a number its text, and NULL leaves the slot empty.
        if (v && (v->kind == Token::String || v->kind == Token::Number)) {
            value = v->kind == Token::String ? StringContent(*v) : v->text;
        } else if (!v || !IsKeyword(*v, "NULL")) {
            out.push_back(c.SyntaxError(line));
            return false;
        }
        c.Skip(1);
        if (!assign(name, std::move(value)))
            return true;
    }
    if (!c.AtEnd()) {
        out.push_back(c.SyntaxError(line));
        return false;
    }

    // Levels: a type and a name each, given from the first on; SCHEMA, then TABLE or VIEW, then COLUMN.
    static constexpr std::array<std::array<const char*, 2>, 3> kLevelTypes = {
        {{"SCHEMA", "SCHEMA"}, {"TABLE", "VIEW"}, {"COLUMN", "COLUMN"}}};
    size_t levels = 0;
    // A property name is required. Each level given needs both a type and a name, must follow the
    // levels before it and must have a type allowed at that level (SCHEMA, TABLE or VIEW, COLUMN);
    // giving level 1 without level 0 fails because levels is 0 at l = 1.
    bool valid = args[0].has_value();
    for (size_t l = 0; l < 3; ++l) {
        const Text& type = args[2 + 2 * l];
        const Text& name = args[3 + 2 * l];
        if (!type && !name)
            continue;
        valid = valid && type && name && levels == l &&
                (EqualsNoCase(*type, kLevelTypes[l][0]) || EqualsNoCase(*type, kLevelTypes[l][1]));
        levels = l + 1;
    }
    if (!valid) {
        Error(out, 15600, "An invalid parameter or option was specified for procedure '" + proc + "'.", line);
        return true;
    }
    std::array<std::string, 3> names;
    std::string path;
    for (size_t l = 0; l < levels; ++l) {
        names[l] = *args[3 + 2 * l];
        path += (l ? "." : "") + names[l];
    }
    // With no levels there is no object to check.
    bool exists = levels == 0;
    if (levels >= 1) {
        const auto database = SqliteDatabaseOf(db, names[0]);
        exists = database.has_value();
        if (exists && levels >= 2) {
            const auto relation = FindRelation(db, *database, names[1]);
            // The level-1 type must match what the relation is: TABLE for a table, VIEW for a
            // view.
            exists = relation && EqualsNoCase(relation->first == "view" ? "VIEW" : "TABLE", *args[4]);
            if (exists && levels == 3) {
                Rows rows;
                exists =
                    Exec(db, "SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE name = ?3 COLLATE NOCASE",
                         {relation->second, *database, names[2]}, line, out, &rows) &&
                    !rows.empty();
            }
        }
    }
    if (!exists) {
        Error(out, 15135,
              "Object is invalid. Extended properties are not permitted on '" + path +
                  "', or the object does not exist.",
              line);
        return true;
    }
    Rows found;
    // Levels not given stay empty strings in the key, so a schema-level property has empty object
    // and column names.
    const std::vector<Text> key = {names[0], names[1], names[2], *args[0]};
    Exec(db,
         "SELECT 1 FROM temp.tds_extended_properties WHERE schema_name = ?1 AND object_name = ?2 "
         "AND column_name = ?3 AND name = ?4",
         key, line, out, &found);
    // A property of the same name on the same object gives 15233; the key columns compare without
    // regard to case.
    if (!found.empty()) {
        Error(out, 15233,
              "Property cannot be added. Property '" + *args[0] + "' already exists for '" + path + "'.",
              line);
        return true;
    }
    std::vector<Text> row = key;
    row.push_back(args[1]);
    Exec(db,
         "INSERT INTO temp.tds_extended_properties (schema_name, object_name, column_name, name, value) "
         "VALUES (?1, ?2, ?3, ?4, ?5)",
         row, line, out);
    return true;
}

} // namespace

// Database's constructor calls this when it opens the connection. The tables sit in temp, so the
// attached schema databases do not hold them; the primary keys make each name unique per schema
// without regard to case, which INSERT OR REPLACE and ON CONFLICT writers rely on.
void CreateDdlRecord(sqlite3* db)
{
    sqlite3_exec(db, R"(
CREATE TABLE temp.tds_modules (
  schema_name TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL COLLATE NOCASE,
  definition TEXT NOT NULL,
  is_instead_of INTEGER NOT NULL,
  events TEXT NOT NULL,
  PRIMARY KEY (schema_name, name));
CREATE TABLE temp.tds_extended_properties (
  schema_name TEXT NOT NULL COLLATE NOCASE,
  object_name TEXT NOT NULL COLLATE NOCASE,
  column_name TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL COLLATE NOCASE,
  value TEXT,
  PRIMARY KEY (schema_name, object_name, column_name, name));
CREATE TABLE temp.tds_index_marks (
  schema_name TEXT NOT NULL COLLATE NOCASE,
  index_name TEXT NOT NULL COLLATE NOCASE,
  partition_column TEXT NOT NULL,
  is_disabled INTEGER NOT NULL,
  PRIMARY KEY (schema_name, index_name));
)",
                 nullptr, nullptr, nullptr);
}

// dbo is main; main and temp are SQLite's own databases, not schemas, and yield nullopt. Any other
// name is an attached database matched without regard to case, returned in its stored spelling.
std::optional<std::string> SqliteDatabaseOf(sqlite3* db, const std::string& schema)
{
    if (EqualsNoCase(schema, "dbo"))
        return std::string("main");
    if (EqualsNoCase(schema, "main") || EqualsNoCase(schema, "temp"))
        return std::nullopt;
    Answer ignored;
    Rows rows;
    Exec(db, "SELECT name FROM pragma_database_list WHERE name = ?1 COLLATE NOCASE", {schema}, 0, ignored,
         &rows);
    if (rows.empty() || !rows[0][0])
        return std::nullopt;
    return rows[0][0];
}

// Does nothing unless some view has a shape; without shapes the list is empty.
std::vector<std::optional<SqlType>> ViewColumnTypes(sqlite3* db, const std::string& sqliteSql)
{
    Answer ignored;
    Rows shapes;
    Exec(db, "SELECT name FROM temp.sqlite_master WHERE type = 'table' AND name LIKE 'tds_view_shape:%'", {},
         0, ignored, &shapes);
    if (shapes.empty())
        return {};
    auto shaped = [&](const std::string& name) {
        return std::any_of(shapes.begin(), shapes.end(),
                           [&](const auto& row) { return row[0] && EqualsNoCase(*row[0], name); });
    };

    const std::vector<Token> t = Tokenize(sqliteSql);
    std::vector<size_t> sig;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].kind != Token::Space && t[i].kind != Token::Comment)
            sig.push_back(i);
    auto punct = [&](size_t k, const char* p) {
        return k < sig.size() && t[sig[k]].kind == Token::Punct && t[sig[k]].text == p;
    };
    auto isName = [&](size_t k) {
        return k < sig.size() && (t[sig[k]].kind == Token::Word || t[sig[k]].kind == Token::Quoted);
    };
    // Every [database.]name that names a shaped view becomes its shape. A name that is something else
    // (a column, an alias) makes the probe fail or leaves its columns untyped: it never types one wrongly.
    std::vector<std::optional<std::string>> replace(t.size());
    bool replaced = false;
    for (size_t k = 0; k < sig.size(); ++k) {
        // Candidates are names that stand alone or begin a dotted pair and are not function calls;
        // a name after a dot was already handled with the name before it.
        if (!isName(k) || (k > 0 && punct(k - 1, ".")) || punct(k + 1, "("))
            continue;
        // An unqualified name is looked up in main. A first part that names an attached database
        // (temp excluded) qualifies the second: "s.v" with s attached looks for the shape
        // "tds_view_shape:s.v".
        std::string database = "main";
        size_t last = k;
        if (punct(k + 1, ".") && isName(k + 2)) {
            Rows found;
            Exec(db,
                 "SELECT name FROM pragma_database_list WHERE name = ?1 COLLATE NOCASE AND name <> 'temp'",
                 {TokenName(t[sig[k]])}, 0, ignored, &found);
            if (!found.empty() && found[0][0]) {
                database = *found[0][0];
                last = k + 2;
            }
        }
        const std::string view = TokenName(t[sig[last]]);
        const std::string shape = ShapeName(database, view);
        const auto relation = shaped(shape) ? FindRelation(db, database, view) : std::nullopt;
        // SQLite looks for a name without its database in temp first.
        if (!relation || relation->first != "view" || (last == k && FindRelation(db, "temp", view)))
            continue;
        // The first token becomes the shape's name in temp, and a qualifier's dot and second name
        // become empty, so "s.v" is read as the shape table.
        replace[sig[k]] = "temp." + SqliteName(shape);
        for (size_t i = sig[k] + 1; i <= sig[last]; ++i)
            replace[i] = "";
        replaced = true;
        k = last;
    }
    // With nothing replaced there is nothing to learn, and no probe is prepared.
    if (!replaced)
        return {};
    // Every token, spaces and comments included, is copied unless replaced, so the probe keeps the
    // query's layout.
    std::string probe;
    for (size_t i = 0; i < t.size(); ++i)
        probe += replace[i] ? *replace[i] : t[i].text;
    std::vector<std::optional<SqlType>> types;
    sqlite3_stmt* st = nullptr;
    // Preparing alone gives the declared types; the probe is never stepped, and one that fails to
    // compile yields an empty list.
    if (sqlite3_prepare_v2(db, probe.c_str(), int(probe.size()), &st, nullptr) == SQLITE_OK && st) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const char* declared = sqlite3_column_decltype(st, i);
            types.push_back(declared ? SqlType::Parse(declared) : std::nullopt);
        }
    }
    sqlite3_finalize(st);
    return types;
}

// nullopt for a statement these forms do not cover; otherwise what the handler returns: false to
// end the batch after a syntax error, true in every other case.
std::optional<bool> RunDdlForm(sqlite3* db, const std::string& statement, const std::vector<Param>& params,
                               int line, Answer& out)
{
    Cursor c(statement);
    if (c.Keyword("CREATE")) {
        if (c.Keyword("SCHEMA"))
            return CreateSchema(db, c, line, out);
        if (c.Keyword("VIEW"))
            return CreateView(db, statement, c, params, line, out);
        if (c.Keyword("TRIGGER"))
            return CreateTrigger(db, statement, c, line, out);
        return std::nullopt;
    }
    if (c.Keyword("ALTER")) {
        if (c.Keyword("INDEX"))
            return DisableIndex(db, c, line, out);
        return std::nullopt;
    }
    // EXEC and EXECUTE are both optional, and a sys. or dbo. prefix on the procedure name is
    // skipped.
    if (!c.Keyword("EXEC"))
        c.Keyword("EXECUTE");
    if (c.Peek(1) && c.Peek(1)->text == "." &&
        (EqualsNoCase(TokenName(*c.Peek()), "sys") || EqualsNoCase(TokenName(*c.Peek()), "dbo")))
        c.Skip(2);
    const Token* name = c.Peek();
    // sp_addextendedproperty is the only procedure handled here.
    if (!name || (name->kind != Token::Word && name->kind != Token::Quoted) ||
        !EqualsNoCase(TokenName(*name), "sp_addextendedproperty"))
        return std::nullopt;
    c.Skip(1);
    return AddExtendedProperty(db, c, line, out);
}

} // namespace kelvaro::tds
