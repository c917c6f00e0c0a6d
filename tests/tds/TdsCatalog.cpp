#include "TdsCatalog.h"

#include "MSSQLCatalog.h"
#include "TdsDdl.h"
#include "TdsSql.h"
#include "TdsText.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>

namespace kelvaro::tds {
namespace {

// Names compare without regard to case here, so every lookup by name goes through this.
bool Same(const std::string& a, const std::string& b)
{
    return EqualsNoCase(a, b);
}

// Orders by lower-cased text, so "apple" sorts before "Banana", where a plain comparison would put
// "Banana" first.
bool LessNoCase(const std::string& a, const std::string& b)
{
    return ToLower(a) < ToLower(b);
}

// A string is returned as is and an integer in decimal; any other kind, NULL included, gives an
// empty string, so callers cannot tell NULL from ''.
std::string AsText(const Value& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    return {};
}

// A string is parsed with std::stoll, which throws on text that is not a number; any other kind
// gives 0.
int64_t AsInt(const Value& v)
{
    if (const auto* i = std::get_if<int64_t>(&v))
        return *i;
    if (const auto* s = std::get_if<std::string>(&v))
        return std::stoll(*s);
    return 0;
}

// Bit columns are carried as the integers 0 and 1.
Value Bit(bool b)
{
    return int64_t(b ? 1 : 0);
}

// An empty string becomes NULL, so a missing name or comment is reported as NULL.
Value TextOrNull(const std::string& s)
{
    return s.empty() ? Value{} : Value{s};
}

// Every column is nullable, and each type text must parse, because the parse result is
// dereferenced without a check.
ResultSet Result(std::initializer_list<std::pair<const char*, const char*>> columns)
{
    ResultSet rs;
    for (const auto& [name, type] : columns)
        rs.columns.push_back(Column{name, *SqlType::Parse(type), true});
    return rs;
}

// ---- the objects of the current database ----

struct Object {
    // Derived in LoadObjects from the database's sequence number and the row's rowid, so it is
    // unique across attached databases.
    int64_t id = 0;
    std::string schema;   // SQL Server's: "dbo" for SQLite's main database
    std::string sqliteDb; // "main" or the attached database
    std::string name;
    std::string type; // "U", "V", "TR", "TA" (a CLR trigger)
    std::string sql;  // SQLite's text
    // A trigger: its table or view, and what the record says of it (none for a trigger in SQLite's form).
    std::string parent;
    bool insteadOf = false;
    // Comma-separated event names, which AnswerTriggers reads in the order INSERT, UPDATE, DELETE.
    std::string events;
    // Set only for a view or trigger that has a row in temp.tds_modules; otherwise Definition
    // falls back to sql.
    std::optional<std::string> definition; // a view's or trigger's text as written
};

// CREATE TRIGGER ... AS EXTERNAL NAME assembly.class.method: the trigger's code is in an assembly.
bool IsClrTrigger(const std::string& definition)
{
    // Only the first AS token counts. "... AFTER INSERT AS EXTERNAL NAME a.b.c" gives true, while
    // "... AS BEGIN ..." gives false, and no later AS is examined.
    std::vector<Token> t;
    for (auto& token : Tokenize(definition))
        if (token.kind != Token::Space && token.kind != Token::Comment)
            t.push_back(std::move(token));
    for (size_t i = 0; i < t.size(); ++i)
        if (IsKeyword(t[i], "AS"))
            return i + 2 < t.size() && IsKeyword(t[i + 1], "EXTERNAL") && IsKeyword(t[i + 2], "NAME");
    return false;
}

bool IsTrigger(const Object& o)
{
    return o.type == "TR" || o.type == "TA";
}

// The NUL separator keeps ("a", "bc") and ("ab", "c") apart, which plain concatenation would
// merge.
std::string Key(const std::string& schema, const std::string& name)
{
    return ToLower(schema) + '\0' + ToLower(name);
}

std::vector<Object> LoadObjects(StatementContext& c)
{
    // Keyed by lower-cased schema and name; if two rows share a key, the later one wins.
    std::map<std::string, std::vector<Value>> record;
    for (auto& r :
         c.Query("SELECT schema_name, name, definition, is_instead_of, events FROM temp.tds_modules").rows)
        record[Key(AsText(r[0]), AsText(r[1]))] = std::move(r);
    std::vector<Object> objects;
    // Each row holds the sequence number, the name and the file. temp is skipped, so objects in
    // temp never appear in the catalogue.
    for (const auto& db : c.Query("PRAGMA database_list").rows) {
        const int64_t seq = AsInt(db[0]);
        const std::string name = AsText(db[1]);
        if (name == "temp")
            continue;
        // Names starting with sqlite are SQLite's internal objects. Ordering by rowid keeps
        // sqlite_master's own order, which the listings and ids depend on.
        const ResultSet rs = c.Query("SELECT rowid, type, name, tbl_name, sql FROM " + SqliteName(name) +
                                     ".sqlite_master WHERE type IN ('table', 'view', 'trigger') AND name NOT "
                                     "LIKE 'sqlite%' ORDER BY rowid");
        for (const auto& r : rs.rows) {
            Object o;
            // Unique across schemas: SQLite's schema number above its row number.
            o.id = ((seq + 1) << 24) + AsInt(r[0]);
            // SQLite's main database shows as schema dbo; an attached database shows under its own
            // name.
            o.schema = name == "main" ? "dbo" : name;
            o.sqliteDb = name;
            const std::string type = AsText(r[1]);
            // SQLite's object kinds map to SQL Server's type codes; a trigger may later become TA.
            o.type = type == "table" ? "U" : type == "view" ? "V" : "TR";
            o.name = AsText(r[2]);
            o.sql = AsText(r[4]);
            // For a trigger, tbl_name holds the table or view it fires on.
            if (o.type == "TR")
                o.parent = AsText(r[3]);
            const auto found = record.find(Key(o.schema, o.name));
            // A table never takes data from the record, so its definition stays empty.
            if (o.type != "U" && found != record.end()) {
                o.definition = AsText(found->second[2]);
                o.insteadOf = AsInt(found->second[3]) != 0;
                o.events = AsText(found->second[4]);
                // A trigger becomes TA only when its recorded text says AS EXTERNAL NAME; an
                // unrecorded trigger always stays TR.
                if (o.type == "TR" && IsClrTrigger(*o.definition))
                    o.type = "TA";
            }
            objects.push_back(std::move(o));
        }
    }
    return objects;
}

// A linear scan. nullptr means no such id; the handlers then answer with no rows, or with a NULL
// definition.
const Object* FindById(const std::vector<Object>& objects, int64_t id)
{
    for (const Object& o : objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

// Case-insensitive; the first match in load order wins.
const Object* FindByName(const std::vector<Object>& objects, const std::string& schema,
                         const std::string& name)
{
    for (const Object& o : objects)
        if (Same(o.schema, schema) && Same(o.name, name))
            return &o;
    return nullptr;
}

// Whether the name alone finds the object: the login's default schema is dbo.
bool InDefaultSchema(const Object& o)
{
    return Same(o.schema, "dbo");
}

// The name the object lists are ordered by: the name alone in the default schema, else schema.name.
std::string PlainName(const Object& o)
{
    // For example, "Orders" for dbo.Orders but "sales.Orders" for an object in an attached
    // database named sales.
    return InDefaultSchema(o) ? o.name : o.schema + "." + o.name;
}

// OBJECT_DEFINITION: the text of a module written in SQL; NULL for a table and for a CLR trigger.
Value Definition(const Object& o)
{
    if (o.type == "U" || o.type == "TA")
        return {};
    // A view or trigger without a recorded text reports SQLite's stored CREATE statement.
    return o.definition.value_or(o.sql);
}

// The object id is the first parameter; at() throws if the statement has no parameters.
int64_t ObjectIdParam(StatementContext& c)
{
    return AsInt(c.Params().at(0).value);
}

std::string Pragma(const Object& o, const char* pragma, const std::string& arg)
{
    return "PRAGMA " + SqliteName(o.sqliteDb) + "." + pragma + "(" + SqliteName(arg) + ")";
}

// ---- what SQLite's text of CREATE TABLE says beyond its pragmas: constraint names, checks, computed
// columns ----

struct NamedColumns {
    std::string name;
    // Lower-cased and in the order written, because callers compare whole vectors with ==.
    std::vector<std::string> columns; // lower case
};

struct ParsedTable {
    // Empty when the table has no PRIMARY KEY clause.
    std::string primaryKeyName;
    std::vector<NamedColumns> uniques;
    std::vector<std::pair<std::string, std::string>> checks; // name, expression without its parentheses
    std::vector<NamedColumns> foreignKeys;
    // Filled for every DEFAULT: a written CONSTRAINT name, or DF__table__column.
    std::map<std::string, std::string> defaultNames; // lower column -> constraint name
    std::map<std::string, std::string> computed;     // lower column -> expression without its parentheses
};

// Finds the first '(' and its matching ')', splits the body at top-level commas into column
// definitions and table constraints, then scans each piece's keywords. A name given with
// CONSTRAINT is used; otherwise one is made as prefix__table__n, with n counted across all kinds
// in order. For example, an unnamed PRIMARY KEY followed by an unnamed CHECK on table T gives
// PK__T__1 and CK__T__2.
ParsedTable ParseCreateTable(const std::string& sql, const std::string& table)
{
    std::vector<Token> t;
    for (auto& token : Tokenize(sql))
        if (token.kind != Token::Space && token.kind != Token::Comment)
            t.push_back(std::move(token));
    auto punct = [&](size_t i, const char* p) {
        return i < t.size() && t[i].kind == Token::Punct && t[i].text == p;
    };
    // Returns the index of the ')' that closes the '(' at open, or t.size() when the text is
    // unbalanced.
    auto close = [&](size_t open) {
        int depth = 0;
        for (size_t i = open; i < t.size(); ++i) {
            if (punct(i, "("))
                ++depth;
            else if (punct(i, ")") && --depth == 0)
                return i;
        }
        return t.size();
    };
    // Slices the original text from the first token's start to the last token's end, so spacing
    // and comments inside are kept as written; an empty range, as in CHECK (), gives "".
    auto text = [&](size_t from, size_t to) {
        if (from >= to)
            return std::string();
        return sql.substr(t[from].offset, t[to - 1].offset + t[to - 1].text.size() - t[from].offset);
    };
    auto names = [&](size_t open) {
        std::vector<std::string> out;
        for (size_t i = open + 1, end = close(open); i < end; ++i)
            if ((t[i].kind == Token::Word || t[i].kind == Token::Quoted) && !IsKeyword(t[i], "ASC") &&
                !IsKeyword(t[i], "DESC"))
                out.push_back(ToLower(TokenName(t[i])));
        return out;
    };

    ParsedTable p;
    size_t open = 0;
    // With no '(' at all, open and end both equal t.size(), so the loop below never runs and the
    // result is empty.
    while (open < t.size() && !punct(open, "("))
        ++open;
    const size_t end = close(open);
    // Shared by every generated name, so numbering runs across all constraint kinds of the table.
    int generated = 0;
    // Uses and clears a pending CONSTRAINT name, so each name applies to exactly one constraint.
    auto nameOr = [&](std::string& pending, const std::string& prefix) {
        std::string n =
            pending.empty() ? prefix + "__" + table + "__" + std::to_string(++generated) : pending;
        pending.clear();
        return n;
    };
    size_t b = open + 1;
    while (b < end) {
        size_t e = b;
        // Commas nested in parentheses, as in DECIMAL(10,2) or CHECK (a IN (1,2)), do not end the
        // piece.
        for (int depth = 0; e < end; ++e) {
            if (punct(e, "("))
                ++depth;
            else if (punct(e, ")"))
                --depth;
            else if (punct(e, ",") && depth == 0)
                break;
        }
        auto kw = [&](size_t i, const char* w) { return i < e && IsKeyword(t[i], w); };
        // A piece that starts with one of these keywords is a table constraint; any other piece
        // starts with its column name.
        const bool tableConstraint =
            kw(b, "CONSTRAINT") || kw(b, "PRIMARY") || kw(b, "UNIQUE") || kw(b, "CHECK") || kw(b, "FOREIGN");
        std::string column;
        size_t k = b;
        if (!tableConstraint)
            column = ToLower(TokenName(t[k++]));
        std::string pending;
        // Set by FOREIGN KEY so that the REFERENCES that follows it adds no second key.
        bool foreign = false;
        while (k < e) {
            if (kw(k, "CONSTRAINT")) {
                // The name is held until the next constraint keyword uses it.
                pending = k + 1 < e ? TokenName(t[k + 1]) : std::string();
                k += 2;
            } else if (kw(k, "PRIMARY") && kw(k + 1, "KEY")) {
                // Column-level and table-level primary keys both set the single name kept.
                p.primaryKeyName = nameOr(pending, "PK");
                k += 2;
            } else if (kw(k, "UNIQUE")) {
                NamedColumns u{nameOr(pending, "UQ"), {}};
                if (punct(k + 1, "(")) {
                    u.columns = names(k + 1);
                    k = close(k + 1);
                } else {
                    // A column-level UNIQUE covers just its own column.
                    u.columns = {column};
                }
                p.uniques.push_back(std::move(u));
                // Steps past the closing ')' or past the UNIQUE keyword itself.
                ++k;
            } else if (kw(k, "CHECK") && punct(k + 1, "(")) {
                const size_t c = close(k + 1);
                p.checks.emplace_back(nameOr(pending, "CK"), text(k + 2, c));
                k = c + 1;
            } else if (kw(k, "FOREIGN") && kw(k + 1, "KEY") && punct(k + 2, "(")) {
                p.foreignKeys.push_back({nameOr(pending, "FK"), names(k + 2)});
                foreign = true;
                k = close(k + 2) + 1;
            } else if (kw(k, "REFERENCES")) {
                // A column-level REFERENCES makes a key on this column alone.
                if (!foreign)
                    p.foreignKeys.push_back({nameOr(pending, "FK"), {column}});
                // Skips REFERENCES and the table name; the referenced column list is then skipped
                // by the '(' branch.
                k += 2;
            } else if (kw(k, "DEFAULT")) {
                // The generated name uses the lower-cased column, e.g. DF__T__price.
                p.defaultNames[column] = pending.empty() ? "DF__" + table + "__" + column : pending;
                pending.clear();
                // A parenthesised default is skipped whole; otherwise only its single token is
                // skipped, as in DEFAULT 0.
                k = punct(k + 1, "(") ? close(k + 1) + 1 : k + 2;
            } else if (kw(k, "AS") && punct(k + 1, "(")) {
                const size_t c = close(k + 1);
                p.computed[column] = text(k + 2, c);
                k = c + 1;
            } else if (punct(k, "(")) {
                // Skips other parenthesised parts, such as VARCHAR(10), so that words inside them
                // are not read as keywords.
                k = close(k) + 1;
            } else {
                ++k;
            }
        }
        b = e + 1;
    }
    return p;
}

// "int IDENTITY(1,1)" as SQLite keeps the declared type: the type, and the seed and increment (empty when
// the column is no identity; IDENTITY alone is (1,1)).
struct Declared {
    std::string type, seed, increment;
};

// For example, "int IDENTITY(1,1)" gives int, 1, 1; "bigint IDENTITY(-5, 2)" gives bigint, -5, 2;
// and "int IDENTITY" gives int, 1, 1. Any other shape after IDENTITY, such as "IDENTITY(1)",
// returns the whole text with no identity. Only the first IDENTITY is examined.
Declared SplitIdentity(const std::string& declared)
{
    std::vector<Token> t;
    for (auto& token : Tokenize(declared))
        if (token.kind != Token::Space && token.kind != Token::Comment)
            t.push_back(std::move(token));
    for (size_t i = 0; i < t.size(); ++i) {
        if (!IsKeyword(t[i], "IDENTITY"))
            continue;
        // Each argument: a number, possibly negative.
        auto number = [&](size_t& k, std::string& out) {
            // The minus sign arrives as its own token before the number.
            const bool negative = k < t.size() && t[k].text == "-";
            k += negative;
            if (k >= t.size() || t[k].kind != Token::Number)
                return false;
            out = (negative ? "-" : "") + t[k++].text;
            return true;
        };
        // The type is the trimmed text before IDENTITY; the defaults of 1 and 1 hold when IDENTITY
        // is the last token.
        Declared d{Trim(declared.substr(0, t[i].offset)), "1", "1"};
        size_t k = i + 1;
        // Accepted only when IDENTITY ends the text, or when exactly "(number, number)" follows it
        // and ends the text.
        if (k == t.size() || (t[k].text == "(" && number(++k, d.seed) && k < t.size() && t[k].text == "," &&
                              number(++k, d.increment) && k + 1 == t.size() && t[k].text == ")"))
            return d;
        break;
    }
    return {declared, {}, {}};
}

// ---- the handlers ----

void AnswerResolveObject(StatementContext& c)
{
    // The parameters are a whole name, a schema and a name. The whole name is tried first as an
    // object in dbo, but only when it is not NULL and fits in 128 UTF-16 units; otherwise the
    // schema and name pair is tried. The result has at most one row.
    const auto objects = LoadObjects(c);
    const auto& ps = c.Params();
    const Object* o = nullptr;
    const std::string whole = AsText(ps.at(0).value);
    if (!IsNull(ps.at(0).value) && Utf8ToUtf16(whole).size() <= 128)
        o = FindByName(objects, "dbo", whole);
    if (!o && !IsNull(ps.at(1).value) && !IsNull(ps.at(2).value))
        o = FindByName(objects, AsText(ps[1].value), AsText(ps[2].value));
    ResultSet rs = Result({{"object_id", "int"},
                           {"schema_name", "nvarchar(128)"},
                           {"name", "nvarchar(128)"},
                           {"type", "char(2)"}});
    if (o)
        rs.rows.push_back({o->id, o->schema, o->name, o->type});
    c.AddResult(std::move(rs));
}

// Lists every object of one type code, "U" or "V", sorted case-insensitively by PlainName, so dbo
// objects sort by bare name among the others' "schema.name".
void AnswerObjectNames(StatementContext& c, const char* type)
{
    std::vector<std::pair<std::string, const Object*>> listed;
    const auto objects = LoadObjects(c);
    for (const Object& o : objects)
        if (o.type == type)
            listed.emplace_back(PlainName(o), &o);
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
    ResultSet rs =
        Result({{"schema_name", "nvarchar(128)"}, {"name", "nvarchar(128)"}, {"in_default_schema", "int"}});
    for (const auto& [plain, o] : listed)
        rs.rows.push_back({o->schema, o->name, int64_t(InDefaultSchema(*o) ? 1 : 0)});
    c.AddResult(std::move(rs));
}

// The server's database names, sorted without regard to case.
void AnswerDatabaseNames(StatementContext& c, const TdsServer& server)
{
    std::vector<std::string> names = server.DatabaseNames();
    std::sort(names.begin(), names.end(), LessNoCase);
    ResultSet rs = Result({{"name", "nvarchar(128)"}});
    for (const std::string& n : names)
        rs.rows.push_back({n});
    c.AddResult(std::move(rs));
}

struct TypeInfo {
    std::string name;
    int maxLength = 0;
    int precision = 0;
    int scale = 0;
};

// An empty declared type, as SQLite allows, is treated as int; a type that does not parse is
// reported lower-cased, with zero length, precision and scale.
TypeInfo TypeInfoOf(const std::string& declared)
{
    const std::optional<SqlType> t = SqlType::Parse(declared.empty() ? "int" : declared);
    if (!t)
        return {ToLower(declared)};
    TypeInfo info;
    const std::string text = t->ToString();
    // The name is the type text before any '(', e.g. "nvarchar" from "nvarchar(50)".
    info.name = text.substr(0, text.find('('));
    switch (t->kind) {
    case TypeKind::NVarChar:
    case TypeKind::NChar:
        // Counted in bytes at two per character, so nvarchar(50) gives 100; MAX gives -1.
        info.maxLength = t->IsMax() ? -1 : 2 * t->length;
        break;
    case TypeKind::VarChar:
    case TypeKind::Char:
    case TypeKind::VarBinary:
    case TypeKind::Binary:
        info.maxLength = t->IsMax() ? -1 : t->length;
        break;
    default:
        break;
    }
    info.precision = t->precision;
    info.scale = t->scale;
    return info;
}

// One row per column of a table or view, from table_xinfo, which also lists generated columns; a
// trigger or an unknown id gives no rows.
void AnswerColumns(StatementContext& c)
{
    const auto objects = LoadObjects(c);
    ResultSet rs = Result({{"column_id", "int"},
                           {"name", "nvarchar(128)"},
                           {"type_name", "nvarchar(128)"},
                           {"type_schema", "nvarchar(128)"},
                           {"is_user_defined", "bit"},
                           {"max_length", "smallint"},
                           {"precision", "tinyint"},
                           {"scale", "tinyint"},
                           {"is_nullable", "bit"},
                           {"is_identity", "bit"},
                           {"seed_value", "nvarchar(40)"},
                           {"increment_value", "nvarchar(40)"},
                           {"is_computed", "bit"},
                           {"computed_definition", "nvarchar(max)"},
                           {"is_persisted", "bit"},
                           {"default_name", "nvarchar(128)"},
                           {"default_definition", "nvarchar(max)"},
                           {"comment", "nvarchar(4000)"},
                           {"is_key", "int"}});
    const Object* o = FindById(objects, ObjectIdParam(c));
    if (o && !IsTrigger(*o)) {
        // Only tables have CREATE TABLE text to parse; a view gets no constraint names or computed
        // expressions.
        const ParsedTable parsed = o->type == "U" ? ParseCreateTable(o->sql, o->name) : ParsedTable{};
        std::map<std::string, std::string> comments; // lower column -> description
        // Column descriptions come from the MS_Description extended property; column_name <> ''
        // leaves out the object's own description.
        for (const auto& r : c.Query("SELECT column_name, value FROM temp.tds_extended_properties WHERE "
                                     "schema_name = " +
                                     SqliteString(o->schema) + " AND object_name = " + SqliteString(o->name) +
                                     " AND column_name <> '' AND name = 'MS_Description'")
                                 .rows)
            comments[ToLower(AsText(r[0]))] = AsText(r[1]);
        // What SQLite cannot type of a view's columns, its shape may tell.
        const auto shaped = o->type == "V"
                                ? ViewColumnTypes(c.Sqlite(), "SELECT * FROM " + SqliteName(o->sqliteDb) +
                                                                  "." + SqliteName(o->name))
                                : std::vector<std::optional<SqlType>>{};
        // Each row holds cid, name, declared type, notnull, dflt_value, pk and hidden.
        for (const auto& r : c.Query(Pragma(*o, "table_xinfo", o->name)).rows) {
            const std::string name = AsText(r[1]);
            const std::string lower = ToLower(name);
            Declared declared = SplitIdentity(AsText(r[2]));
            // A view column with no declared type takes the type inferred at the same position,
            // when one was found.
            if (const auto cid = size_t(AsInt(r[0]));
                declared.type.empty() && cid < shaped.size() && shaped[cid])
                declared.type = shaped[cid]->ToString();
            const TypeInfo type = TypeInfoOf(declared.type);
            // pk is the column's 1-based position in the primary key, and 0 when the column is not
            // part of it.
            const bool key = AsInt(r[5]) > 0;
            // In SQLite's table_xinfo, 2 marks a virtual generated column and 3 a stored one; this
            // drives is_computed and is_persisted.
            const int64_t hidden = AsInt(r[6]);
            const auto comment = comments.find(lower);
            const auto computed = parsed.computed.find(lower);
            const auto defaultName = parsed.defaultNames.find(lower);
            const std::string dflt = AsText(r[4]);
            // column_id is cid + 1, so numbering starts at 1. A key column is reported NOT NULL
            // even without that clause. A default that has no constraint name is called
            // DF__table__lowercolumn, and its text is wrapped in parentheses, so a default of 0
            // reads "(0)".
            rs.rows.push_back(
                {AsInt(r[0]) + 1, name, type.name, "sys", Bit(false), int64_t(type.maxLength),
                 int64_t(type.precision), int64_t(type.scale), Bit(AsInt(r[3]) == 0 && !key),
                 Bit(!declared.seed.empty()), TextOrNull(declared.seed), TextOrNull(declared.increment),
                 Bit(hidden >= 2),
                 computed == parsed.computed.end() ? Value{} : Value{"(" + computed->second + ")"},
                 hidden >= 2 ? Bit(hidden == 3) : Value{},
                 dflt.empty()
                     ? Value{}
                     : TextOrNull(defaultName == parsed.defaultNames.end() ? "DF__" + o->name + "__" + lower
                                                                           : defaultName->second),
                 dflt.empty() ? Value{} : Value{"(" + dflt + ")"},
                 comment == comments.end() ? Value{} : TextOrNull(comment->second), int64_t(key ? 1 : 0)});
        }
    }
    c.AddResult(std::move(rs));
}

// The tables a statement reads, each once, in the order SQLite first reads them: (database, table).
int CollectRead(void* user, int action, const char* table, const char*, const char* database, const char*)
{
    // Runs as SQLite's authorizer while a statement is prepared. It records each table read,
    // skipping sqlite_ tables, and always allows the action.
    if (action == SQLITE_READ && table && database && std::string_view(table).substr(0, 7) != "sqlite_") {
        auto& read = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
        const std::pair<std::string, std::string> t{database, table};
        if (std::find(read.begin(), read.end(), t) == read.end())
            read.push_back(t);
    }
    return SQLITE_OK;
}

// sys.dm_exec_describe_first_result_set(@tsql, NULL, 1) as SQL Server answers it with browse information:
// a row per column of the result (is_hidden 0), then a row per key column of each base table read that
// the result does not hold (is_hidden 1, named as the column), numbered on after the result's columns.
// The catalogue's query is then run on these rows, so that what it selects, filters and sorts holds.
void AnswerViewOrigins(StatementContext& c)
{
    // This call text must appear verbatim in the catalogue's query, because it is replaced by a
    // table name below.
    static constexpr const char* kCall = "sys.dm_exec_describe_first_result_set(@P1, NULL, 1)";
    struct Described {
        Value name, schema, table, column;
        bool hidden;
    };
    std::vector<Described> rows;
    const std::string sql = RewriteForSqlite(AsText(c.Params().at(0).value));
    std::vector<std::pair<std::string, std::string>> read;
    sqlite3_stmt* st = nullptr;
    // The authorizer is set only around the prepare, so only this statement's reads are collected,
    // and it is removed before any later query.
    sqlite3_set_authorizer(c.Sqlite(), CollectRead, &read);
    const int prepared = sqlite3_prepare_v2(c.Sqlite(), sql.c_str(), int(sql.size()), &st, nullptr);
    sqlite3_set_authorizer(c.Sqlite(), nullptr, nullptr);
    auto schemaOf = [](const std::string& db) { return db == "main" ? std::string("dbo") : db; };
    std::vector<std::pair<std::string, std::string>> selected; // lower "database\0table", lower column
    // If the prepare fails, no rows are described, and the query then runs on an empty set.
    if (prepared == SQLITE_OK && st) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            auto str = [](const char* s) { return s ? Value{std::string(s)} : Value{}; };
            // SQLite reports the origin database, table and column only for a result column taken
            // straight from a table; for an expression all three are NULL.
            const char* db = sqlite3_column_database_name(st, i);
            const char* table = sqlite3_column_table_name(st, i);
            const char* column = sqlite3_column_origin_name(st, i);
            rows.push_back({std::string(sqlite3_column_name(st, i)), db ? Value{schemaOf(db)} : Value{},
                            str(table), str(column), false});
            if (db && table && column)
                selected.emplace_back(Key(db, table), ToLower(column));
        }
        for (const auto& [db, table] : read) {
            // The key columns of each table read, in key order; any that the result does not
            // already select are appended as hidden rows.
            for (const auto& r : c.Query("SELECT name FROM pragma_table_info(" + SqliteString(table) + ", " +
                                         SqliteString(db) + ") WHERE pk > 0 ORDER BY pk")
                                     .rows) {
                const std::string column = AsText(r[0]);
                const std::pair<std::string, std::string> source{Key(db, table), ToLower(column)};
                if (std::find(selected.begin(), selected.end(), source) == selected.end())
                    rows.push_back({column, schemaOf(db), table, column, true});
            }
        }
    }
    // sqlite3_finalize accepts a null statement, so this also covers a failed prepare.
    sqlite3_finalize(st);

    std::string query = c.Text();
    const size_t call = query.find(kCall);
    // Error 208 is SQL Server's invalid-object-name error.
    if (call == std::string::npos) {
        c.AddError(208, "Invalid object name 'sys.dm_exec_describe_first_result_set'.");
        return;
    }
    std::string described;
    // Each row becomes a SELECT of literals, numbered from 1 in order; two result columns and one
    // extra key column give ordinals 1, 2 and 3.
    for (size_t i = 0; i < rows.size(); ++i) {
        auto literal = [](const Value& v) {
            return IsNull(v) ? std::string("NULL") : SqliteString(AsText(v));
        };
        described += std::string(i ? " UNION ALL " : "") + "SELECT " + literal(rows[i].name) + ", " +
                     std::to_string(i + 1) + ", " + (rows[i].hidden ? "1" : "0") + ", " +
                     literal(rows[i].schema) + ", " + literal(rows[i].table) + ", " + literal(rows[i].column);
    }
    // A SELECT with six columns that returns no rows keeps the CTE valid when nothing was
    // described.
    if (rows.empty())
        described = "SELECT NULL, NULL, NULL, NULL, NULL, NULL WHERE 0";
    // Only the first occurrence of the call is replaced by the CTE's name.
    query = "WITH tds_described (name, column_ordinal, is_hidden, source_schema, source_table, "
            "source_column) AS (" +
            described + ") " + query.replace(call, std::string_view(kCall).size(), "tds_described");
    ResultSet rs = c.Query(query);
    // SQL Server's types for the function's columns.
    for (Column& column : rs.columns) {
        const std::string name = ToLower(column.name);
        // Types are chosen by the result column's name, so a column alias in the catalogue's query
        // would turn it into nvarchar(128).
        const char* type = name == "column_ordinal" ? "int" : name == "is_hidden" ? "bit" : "nvarchar(128)";
        column.type = *SqlType::Parse(type);
        column.nullable = true;
    }
    c.AddResult(std::move(rs));
}

// One row per index column of a table, indexes ordered by index_id; views, triggers and unknown
// ids give no rows.
void AnswerIndexes(StatementContext& c)
{
    const auto objects = LoadObjects(c);
    ResultSet rs = Result({{"index_id", "int"},
                           {"name", "nvarchar(128)"},
                           {"type_desc", "nvarchar(60)"},
                           {"is_unique", "bit"},
                           {"is_primary_key", "bit"},
                           {"is_unique_constraint", "bit"},
                           {"is_disabled", "bit"},
                           {"filter_definition", "nvarchar(max)"},
                           {"column_name", "nvarchar(128)"},
                           {"key_ordinal", "tinyint"},
                           {"is_descending_key", "bit"},
                           {"is_included_column", "bit"}});
    const Object* o = FindById(objects, ObjectIdParam(c));
    if (o && o->type == "U") {
        const ParsedTable parsed = ParseCreateTable(o->sql, o->name);
        // The record of MarkIndex and ALTER INDEX: lower index name -> (partitioning column, disabled).
        std::map<std::string, std::pair<std::string, bool>> marks;
        // Keyed by index name alone within the object's schema.
        for (const auto& r : c.Query("SELECT index_name, partition_column, is_disabled FROM "
                                     "temp.tds_index_marks WHERE schema_name = " +
                                     SqliteString(o->schema))
                                 .rows)
            marks[ToLower(AsText(r[0]))] = {AsText(r[1]), AsInt(r[2]) != 0};
        struct Index {
            int64_t id;
            std::string name, origin, sql;
            bool unique = true;
        };
        std::map<std::string, std::pair<std::string, bool>> listed; // index -> (origin, unique)
        // Each row holds seq, name, unique, origin (pk, u or c) and partial.
        for (const auto& r : c.Query(Pragma(*o, "index_list", o->name)).rows)
            listed[AsText(r[1])] = {AsText(r[3]), AsInt(r[2]) != 0};
        const ResultSet list =
            c.Query("SELECT name, sql FROM " + SqliteName(o->sqliteDb) +
                    ".sqlite_master WHERE type = 'index' AND tbl_name = " + SqliteString(o->name) +
                    " ORDER BY rowid");
        std::vector<Index> indexes;
        // The primary key's index gets id 1; the others get 2, 3 and so on in sqlite_master order,
        // and the sort then puts the primary key first.
        int64_t next = 2;
        for (const auto& r : list.rows) {
            const std::string name = AsText(r[0]);
            // A name missing from index_list default-inserts an empty origin and a non-unique
            // flag.
            const auto& [origin, unique] = listed[name];
            indexes.push_back({origin == "pk" ? 1 : next++, name, origin, AsText(r[1]), unique});
        }
        std::sort(indexes.begin(), indexes.end(), [](const Index& a, const Index& b) { return a.id < b.id; });
        for (const Index& i : indexes) {
            std::vector<std::pair<std::string, bool>> columns;
            std::vector<std::string> lower;
            for (const auto& r : c.Query(Pragma(*o, "index_xinfo", i.name)).rows)
                if (AsInt(r[5]) == 1) {
                    columns.emplace_back(AsText(r[2]), AsInt(r[3]) != 0);
                    lower.push_back(ToLower(AsText(r[2])));
                }
            std::string name = i.name;
            // A primary key takes its parsed name, or PK__table; a unique constraint takes the
            // parsed name whose column list matches exactly, in order; any other index keeps
            // SQLite's name.
            if (i.origin == "pk")
                name = parsed.primaryKeyName.empty() ? "PK__" + o->name : parsed.primaryKeyName;
            else if (i.origin == "u")
                for (const NamedColumns& u : parsed.uniques)
                    if (u.columns == lower)
                        name = u.name;
            std::string filter;
            if (i.origin == "c") {
                // The filter is the text after the last " where " in the index's CREATE text, so
                // "... ON t(a) WHERE a > 0" gives "(a > 0)".
                const size_t where = ToLower(i.sql).rfind(" where ");
                if (where != std::string::npos)
                    filter = "(" + i.sql.substr(where + 7) + ")";
            }
            // An unmarked index default-inserts an empty partition column and not disabled.
            const auto& [partitionColumn, disabled] = marks[ToLower(name)];
            auto row = [&](const std::string& column, int64_t keyOrdinal, bool desc) {
                rs.rows.push_back({i.id, name, std::string(i.origin == "pk" ? "CLUSTERED" : "NONCLUSTERED"),
                                   Bit(i.unique), Bit(i.origin == "pk"), Bit(i.origin == "u"), Bit(disabled),
                                   TextOrNull(filter), column, keyOrdinal, Bit(desc), Bit(false)});
            };
            // The partitioning column the server adds when it is none of the keys: neither a key nor
            // included, so key_ordinal 0, which sorts it first.
            if (!partitionColumn.empty() &&
                std::find(lower.begin(), lower.end(), ToLower(partitionColumn)) == lower.end())
                row(partitionColumn, 0, false);
            // Key ordinals start at 1.
            int64_t ordinal = 0;
            for (const auto& [column, desc] : columns)
                row(column, ++ordinal, desc);
        }
    }
    c.AddResult(std::move(rs));
}

// The triggers in the same SQLite database whose parent matches the object's name without regard
// to case, sorted by name.
void AnswerTriggers(StatementContext& c)
{
    const auto objects = LoadObjects(c);
    ResultSet rs = Result({{"name", "nvarchar(128)"},
                           {"type", "char(2)"},
                           {"is_instead_of_trigger", "bit"},
                           {"first_event", "int"},
                           {"definition", "nvarchar(max)"}});
    const Object* parent = FindById(objects, ObjectIdParam(c));
    std::vector<const Object*> found;
    for (const Object& o : objects)
        if (parent && IsTrigger(o) && o.sqliteDb == parent->sqliteDb && Same(o.parent, parent->name))
            found.push_back(&o);
    std::sort(found.begin(), found.end(),
              [](const Object* a, const Object* b) { return LessNoCase(a->name, b->name); });
    for (const Object* t : found) {
        // The events are kept in the order INSERT, UPDATE, DELETE: the first is the one named first.
        const std::string first = t->events.substr(0, t->events.find(','));
        // INSERT gives 1, UPDATE 2 and DELETE 3; a trigger with no recorded events gives NULL.
        const Value event = first == "INSERT"   ? Value{int64_t(1)}
                            : first == "UPDATE" ? Value{int64_t(2)}
                            : first == "DELETE" ? Value{int64_t(3)}
                                                : Value{};
        rs.rows.push_back({t->name, t->type, Bit(t->insteadOf), event, Definition(*t)});
    }
    c.AddResult(std::move(rs));
}

// Each row of foreign_key_list holds id, seq, table, from, to, on_update and on_delete. Rows are
// grouped by id into one key per constraint, and each key's name is taken from the parsed
// constraint whose lower-cased column list matches exactly. A key with no match keeps an empty
// name.
void AnswerForeignKeys(StatementContext& c)
{
    const auto objects = LoadObjects(c);
    ResultSet rs = Result({{"name", "nvarchar(128)"},
                           {"ref_schema", "nvarchar(128)"},
                           {"ref_name", "nvarchar(128)"},
                           {"ref_in_default_schema", "int"},
                           {"update_referential_action_desc", "nvarchar(60)"},
                           {"delete_referential_action_desc", "nvarchar(60)"},
                           {"column_name", "nvarchar(128)"},
                           {"ref_column_name", "nvarchar(128)"}});
    const Object* o = FindById(objects, ObjectIdParam(c));
    if (o && o->type == "U") {
        const ParsedTable parsed = ParseCreateTable(o->sql, o->name);
        struct Key {
            std::string name, refTable, update, del;
            std::vector<std::pair<std::string, std::string>> pairs;
        };
        std::map<int64_t, Key> keys;
        for (const auto& r : c.Query(Pragma(*o, "foreign_key_list", o->name)).rows) {
            Key& k = keys[AsInt(r[0])];
            k.refTable = AsText(r[2]);
            k.update = AsText(r[5]);
            k.del = AsText(r[6]);
            k.pairs.emplace_back(AsText(r[3]), AsText(r[4]));
        }
        std::vector<Key> sorted;
        for (auto& [id, k] : keys) {
            std::vector<std::string> lower;
            for (const auto& pr : k.pairs)
                lower.push_back(ToLower(pr.first));
            for (const NamedColumns& fk : parsed.foreignKeys)
                if (fk.columns == lower)
                    k.name = fk.name;
            sorted.push_back(k);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const Key& a, const Key& b) { return LessNoCase(a.name, b.name); });
        // SQLite's action text becomes SQL Server's form, so "SET NULL" gives SET_NULL and "NO
        // ACTION" gives NO_ACTION.
        auto desc = [](std::string s) {
            std::replace(s.begin(), s.end(), ' ', '_');
            return s;
        };
        for (const Key& k : sorted) {
            // The referenced table is looked up in the referencing table's schema; if found, its
            // stored spelling is reported, otherwise the name as SQLite gives it.
            const Object* ref = FindByName(objects, o->schema, k.refTable);
            for (const auto& [from, to] : k.pairs)
                rs.rows.push_back({k.name, o->schema, ref ? ref->name : k.refTable,
                                   int64_t(Same(o->schema, "dbo") ? 1 : 0), desc(k.update), desc(k.del), from,
                                   to});
        }
    }
    c.AddResult(std::move(rs));
}

// The parsed checks, sorted by name without regard to case, each wrapped back in parentheses.
void AnswerChecks(StatementContext& c)
{
    const auto objects = LoadObjects(c);
    ResultSet rs = Result({{"name", "nvarchar(128)"}, {"definition", "nvarchar(max)"}});
    const Object* o = FindById(objects, ObjectIdParam(c));
    if (o && o->type == "U") {
        auto checks = ParseCreateTable(o->sql, o->name).checks;
        std::sort(checks.begin(), checks.end(),
                  [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
        for (const auto& [name, expr] : checks)
            rs.rows.push_back({name, "(" + expr + ")"});
    }
    c.AddResult(std::move(rs));
}

// Always exactly one row, holding NULL for an unknown id, a table or a CLR trigger.
void AnswerObjectDefinition(StatementContext& c)
{
    const auto objects = LoadObjects(c);
    ResultSet rs = Result({{"definition", "nvarchar(max)"}});
    const Object* o = FindById(objects, ObjectIdParam(c));
    rs.rows.push_back({o ? Definition(*o) : Value{}});
    c.AddResult(std::move(rs));
}

} // namespace

void MarkIndex(TdsServer& server, const std::string& database, const std::string& schema,
               const std::string& index, const std::string& partitionColumn, bool disabled)
{
    // INSERT OR REPLACE overwrites any row the new one conflicts with, so marking an index again
    // replaces its earlier mark.
    server.Query(database, "INSERT OR REPLACE INTO temp.tds_index_marks VALUES (" + SqliteString(schema) +
                               ", " + SqliteString(index) + ", " + SqliteString(partitionColumn) + ", " +
                               (disabled ? "1" : "0") + ")");
}

// Numbers each ? in order, so "a = ? AND b = ?" becomes "a = @P1 AND b = @P2", matching the text
// the client sends.
std::string AsSent(std::string_view sql)
{
    std::string s;
    int n = 0;
    for (const char ch : sql)
        s += ch == '?' ? "@P" + std::to_string(++n) : std::string(1, ch);
    return s;
}

void AddCatalogHandlers(TdsServer& server)
{
    // Each handler is keyed by the query text as sent and returns true after answering.
    auto add = [&server](const char* sql, std::function<void(StatementContext&)> answer) {
        server.AddHandler(AsSent(sql), [answer = std::move(answer)](StatementContext& c) {
            answer(c);
            return true;
        });
    };
    add(MSSQLCatalog::ResolveObjectSQL, AnswerResolveObject);
    add(MSSQLCatalog::TableNamesSQL, [](StatementContext& c) { AnswerObjectNames(c, "U"); });
    add(MSSQLCatalog::ViewNamesSQL, [](StatementContext& c) { AnswerObjectNames(c, "V"); });
    // The handlers belong to the server, which outlives them.
    add(MSSQLCatalog::DatabaseNamesSQL, [&server](StatementContext& c) { AnswerDatabaseNames(c, server); });
    add(MSSQLCatalog::ColumnsSQL, AnswerColumns);
    add(MSSQLCatalog::ViewOriginsSQL, AnswerViewOrigins);
    add(MSSQLCatalog::IndexesSQL, AnswerIndexes);
    add(MSSQLCatalog::TriggersSQL, AnswerTriggers);
    add(MSSQLCatalog::ForeignKeysSQL, AnswerForeignKeys);
    add(MSSQLCatalog::CheckConstraintsSQL, AnswerChecks);
    add(MSSQLCatalog::ObjectDefinitionSQL, AnswerObjectDefinition);
}

} // namespace kelvaro::tds
