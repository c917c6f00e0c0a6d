#include "CatalogServer.h"

#include "MSSQLCatalog.h"
#include "TdsSql.h"
#include "TdsText.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>

namespace kelvaro::dbtest {

using kelvaro::tds::Column;
using kelvaro::tds::IsKeyword;
using kelvaro::tds::ResultSet;
using kelvaro::tds::SqlType;
using kelvaro::tds::StatementContext;
using kelvaro::tds::Token;
using kelvaro::tds::TokenName;
using kelvaro::tds::ToLower;
using kelvaro::tds::TypeKind;
using kelvaro::tds::Value;

namespace {

bool Same(const std::string& a, const std::string& b)
{
    return kelvaro::tds::EqualsNoCase(a, b);
}

std::string QuoteId(const std::string& s)
{
    std::string r = "\"";
    for (char ch : s)
        r += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return r + "\"";
}

std::string QuoteLiteral(const std::string& s)
{
    std::string r = "'";
    for (char ch : s)
        r += ch == '\'' ? std::string("''") : std::string(1, ch);
    return r + "'";
}

std::string Text(const Value& v)
{
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    if (auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    return {};
}

int64_t Int(const Value& v)
{
    if (auto* i = std::get_if<int64_t>(&v))
        return *i;
    if (auto* s = std::get_if<std::string>(&v))
        return std::stoll(*s);
    return 0;
}

Value Bit(bool b)
{
    return int64_t(b ? 1 : 0);
}

Value TextOrNull(const std::string& s)
{
    return s.empty() ? Value{} : Value{s};
}

ResultSet Result(std::initializer_list<std::pair<const char*, const char*>> columns)
{
    ResultSet rs;
    for (const auto& [name, type] : columns)
        rs.columns.push_back(Column{name, *SqlType::Parse(type), true});
    return rs;
}

// ---- the objects of the current database ----

struct TObject {
    int64_t Id = 0;
    std::string Schema;   // SQL Server's: "dbo" for SQLite's main database
    std::string SqliteDb; // "main" or the attached database
    std::string Name;
    std::string Type; // "U", "V", "TR"
    std::string Sql;  // SQLite's text of a table or view
    const TCatalogServer::TTrigger* Trigger = nullptr;
};

std::vector<TObject> LoadObjects(StatementContext& c, TCatalogServer& f)
{
    std::vector<TObject> objects;
    const ResultSet dbs = c.Query("PRAGMA database_list");
    for (const auto& row : dbs.rows) {
        const int64_t seq = Int(row[0]);
        const std::string db = Text(row[1]);
        if (db == "temp")
            continue;
        const ResultSet rs =
            c.Query("SELECT rowid, type, name, sql FROM " + QuoteId(db) +
                    ".sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite%'");
        for (const auto& r : rs.rows) {
            TObject o;
            o.Id = (seq + 1) * 100000 + Int(r[0]);
            o.Schema = db == "main" ? "dbo" : db;
            o.SqliteDb = db;
            o.Type = Text(r[1]) == "table" ? "U" : "V";
            o.Name = Text(r[2]);
            o.Sql = Text(r[3]);
            objects.push_back(std::move(o));
        }
    }
    for (size_t i = 0; i < f.Triggers.size(); ++i) {
        const TCatalogServer::TTrigger& t = f.Triggers[i];
        if (!Same(t.Database, c.DatabaseName()))
            continue;
        TObject o;
        o.Id = 9000000 + int64_t(i);
        o.Schema = t.Schema;
        o.Name = t.Name;
        o.Type = "TR";
        o.Trigger = &t;
        objects.push_back(std::move(o));
    }
    return objects;
}

const TObject* FindById(const std::vector<TObject>& objects, int64_t id)
{
    for (const TObject& o : objects)
        if (o.Id == id)
            return &o;
    return nullptr;
}

const TObject* FindByName(const std::vector<TObject>& objects, const std::string& schema,
                          const std::string& name)
{
    for (const TObject& o : objects)
        if (Same(o.Schema, schema) && Same(o.Name, name))
            return &o;
    return nullptr;
}

std::string DisplayName(const TObject& o)
{
    return Same(o.Schema, "dbo") ? o.Name : o.Schema + "." + o.Name;
}

int64_t ObjectIdParam(StatementContext& c, size_t index = 0)
{
    return Int(c.Params().at(index).value);
}

// ---- what SQLite's text of CREATE TABLE says beyond its pragmas: constraint names, checks, computed
// columns ----

struct TNamedColumns {
    std::string Name;
    std::vector<std::string> Columns; // lower case
};

struct TParsedTable {
    std::string PrimaryKeyName;
    std::vector<TNamedColumns> Uniques;
    std::vector<std::pair<std::string, std::string>> Checks; // name, expression without its parentheses
    std::vector<TNamedColumns> ForeignKeys;
    std::map<std::string, std::string> DefaultNames; // lower column -> constraint name
    std::map<std::string, std::string> Computed;     // lower column -> expression without its parentheses
};

TParsedTable ParseCreateTable(const std::string& sql, const std::string& table)
{
    std::vector<Token> t;
    for (auto& token : kelvaro::tds::Tokenize(sql))
        if (token.kind != Token::Space && token.kind != Token::Comment)
            t.push_back(std::move(token));
    auto punct = [&](size_t i, const char* p) {
        return i < t.size() && t[i].kind == Token::Punct && t[i].text == p;
    };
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
    auto text = [&](size_t from, size_t to) {
        if (from >= to)
            return std::string();
        return sql.substr(t[from].offset, t[to - 1].offset + t[to - 1].text.size() - t[from].offset);
    };
    auto names = [&](size_t open) {
        std::vector<std::string> out;
        for (size_t i = open + 1; i < close(open); ++i)
            if ((t[i].kind == Token::Word || t[i].kind == Token::Quoted) && !IsKeyword(t[i], "ASC") &&
                !IsKeyword(t[i], "DESC"))
                out.push_back(ToLower(TokenName(t[i])));
        return out;
    };

    TParsedTable p;
    size_t open = 0;
    while (open < t.size() && !punct(open, "("))
        ++open;
    const size_t end = close(open);
    int generated = 0;
    auto nameOr = [&](std::string& pending, const std::string& prefix) {
        std::string n =
            pending.empty() ? prefix + "__" + table + "__" + std::to_string(++generated) : pending;
        pending.clear();
        return n;
    };
    size_t b = open + 1;
    while (b < end) {
        size_t e = b;
        for (int depth = 0; e < end; ++e) {
            if (punct(e, "("))
                ++depth;
            else if (punct(e, ")"))
                --depth;
            else if (punct(e, ",") && depth == 0)
                break;
        }
        auto kw = [&](size_t i, const char* w) { return i < e && IsKeyword(t[i], w); };
        const bool tableConstraint =
            kw(b, "CONSTRAINT") || kw(b, "PRIMARY") || kw(b, "UNIQUE") || kw(b, "CHECK") || kw(b, "FOREIGN");
        std::string column;
        size_t k = b;
        if (!tableConstraint)
            column = ToLower(TokenName(t[k++]));
        std::string pending;
        bool foreign = false;
        while (k < e) {
            if (kw(k, "CONSTRAINT")) {
                pending = TokenName(t[k + 1]);
                k += 2;
            } else if (kw(k, "PRIMARY") && kw(k + 1, "KEY")) {
                p.PrimaryKeyName = nameOr(pending, "PK");
                k += 2;
            } else if (kw(k, "UNIQUE")) {
                TNamedColumns u{nameOr(pending, "UQ"), {}};
                if (punct(k + 1, "(")) {
                    u.Columns = names(k + 1);
                    k = close(k + 1);
                } else {
                    u.Columns = {column};
                }
                p.Uniques.push_back(std::move(u));
                ++k;
            } else if (kw(k, "CHECK") && punct(k + 1, "(")) {
                const size_t c = close(k + 1);
                p.Checks.emplace_back(nameOr(pending, "CK"), text(k + 2, c));
                k = c + 1;
            } else if (kw(k, "FOREIGN") && kw(k + 1, "KEY") && punct(k + 2, "(")) {
                p.ForeignKeys.push_back({nameOr(pending, "FK"), names(k + 2)});
                foreign = true;
                k = close(k + 2) + 1;
            } else if (kw(k, "REFERENCES")) {
                if (!foreign)
                    p.ForeignKeys.push_back({nameOr(pending, "FK"), {column}});
                k += 2;
            } else if (kw(k, "DEFAULT")) {
                p.DefaultNames[column] = pending.empty() ? "DF__" + table + "__" + column : pending;
                pending.clear();
                k = punct(k + 1, "(") ? close(k + 1) + 1 : k + 2;
            } else if (kw(k, "AS") && punct(k + 1, "(")) {
                const size_t c = close(k + 1);
                p.Computed[column] = text(k + 2, c);
                k = c + 1;
            } else if (punct(k, "(")) {
                k = close(k) + 1;
            } else {
                ++k;
            }
        }
        b = e + 1;
    }
    return p;
}

std::string Pragma(const TObject& o, const char* pragma, const std::string& arg)
{
    return "PRAGMA " + QuoteId(o.SqliteDb) + "." + pragma + "(" + QuoteId(arg) + ")";
}

// ---- the handlers ----

void AnswerResolveObject(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    const auto& ps = c.Params();
    const TObject* o = nullptr;
    const std::string whole = Text(ps.at(0).value);
    if (!kelvaro::tds::IsNull(ps.at(0).value) && kelvaro::tds::Utf8ToUtf16(whole).size() <= 128)
        o = FindByName(objects, "dbo", whole);
    if (!o && !kelvaro::tds::IsNull(ps.at(1).value) && !kelvaro::tds::IsNull(ps.at(2).value))
        o = FindByName(objects, Text(ps[1].value), Text(ps[2].value));
    ResultSet rs = Result({{"object_id", "int"},
                           {"schema_name", "nvarchar(128)"},
                           {"name", "nvarchar(128)"},
                           {"type", "char(2)"}});
    if (o)
        rs.rows.push_back({o->Id, o->Schema, o->Name, o->Type});
    c.AddResult(std::move(rs));
}

void AnswerObjectNames(StatementContext& c, TCatalogServer& f, const char* type)
{
    std::vector<std::string> names;
    for (const TObject& o : LoadObjects(c, f))
        if (o.Type == type)
            names.push_back(DisplayName(o));
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
    ResultSet rs = Result({{"name", "nvarchar(257)"}});
    for (const std::string& n : names)
        rs.rows.push_back({n});
    c.AddResult(std::move(rs));
}

void AnswerDatabaseNames(StatementContext& c, TCatalogServer& f)
{
    std::vector<std::string> names = f.Databases;
    names.push_back("master");
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
    ResultSet rs = Result({{"name", "nvarchar(128)"}});
    for (const std::string& n : names)
        rs.rows.push_back({n});
    c.AddResult(std::move(rs));
}

struct TTypeInfo {
    std::string Name;
    int MaxLength = 0;
    int Precision = 0;
    int Scale = 0;
};

TTypeInfo TypeInfo(const std::string& declared)
{
    const std::optional<SqlType> t = SqlType::Parse(declared.empty() ? "int" : declared);
    if (!t)
        return {ToLower(declared)};
    TTypeInfo info;
    const std::string text = t->ToString();
    info.Name = text.substr(0, text.find('('));
    switch (t->kind) {
    case TypeKind::NVarChar:
    case TypeKind::NChar:
        info.MaxLength = t->IsMax() ? -1 : 2 * t->length;
        break;
    case TypeKind::VarChar:
    case TypeKind::Char:
    case TypeKind::VarBinary:
    case TypeKind::Binary:
        info.MaxLength = t->IsMax() ? -1 : t->length;
        break;
    default:
        break;
    }
    info.Precision = t->precision;
    info.Scale = t->scale;
    return info;
}

void AnswerColumns(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    ResultSet rs = Result({{"column_id", "int"},
                           {"name", "nvarchar(128)"},
                           {"type_name", "nvarchar(128)"},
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
    const TObject* o = FindById(objects, ObjectIdParam(c));
    if (o && o->Type != "TR") {
        const TParsedTable parsed = o->Type == "U" ? ParseCreateTable(o->Sql, o->Name) : TParsedTable{};
        static const std::regex identity(R"(^(.*?)\s+identity\s*\(\s*(-?\d+)\s*,\s*(-?\d+)\s*\)\s*$)",
                                         std::regex::icase);
        for (const auto& r : c.Query(Pragma(*o, "table_xinfo", o->Name)).rows) {
            const std::string name = Text(r[1]);
            const std::string lower = ToLower(name);
            std::string declared = Text(r[2]);
            std::string seed, increment;
            std::smatch m;
            if (std::regex_match(declared, m, identity)) {
                seed = m[2];
                increment = m[3];
                declared = m[1];
            }
            const TTypeInfo type = TypeInfo(declared);
            const bool key = Int(r[5]) > 0;
            const int64_t hidden = Int(r[6]);
            std::string comment;
            for (const auto& cm : f.Comments)
                if (Same(cm.Database, c.DatabaseName()) && Same(cm.Schema, o->Schema) &&
                    Same(cm.Table, o->Name) && Same(cm.Column, name))
                    comment = cm.Text;
            const auto computed = parsed.Computed.find(lower);
            const auto defaultName = parsed.DefaultNames.find(lower);
            const std::string dflt = Text(r[4]);
            rs.rows.push_back(
                {Int(r[0]) + 1, name, type.Name, Bit(false), int64_t(type.MaxLength), int64_t(type.Precision),
                 int64_t(type.Scale), Bit(Int(r[3]) == 0 && !key), Bit(!seed.empty()), TextOrNull(seed),
                 TextOrNull(increment), Bit(hidden >= 2),
                 computed == parsed.Computed.end() ? Value{} : Value{"(" + computed->second + ")"},
                 hidden >= 2 ? Bit(hidden == 3) : Value{},
                 dflt.empty()
                     ? Value{}
                     : TextOrNull(defaultName == parsed.DefaultNames.end() ? "DF__" + o->Name + "__" + lower
                                                                           : defaultName->second),
                 dflt.empty() ? Value{} : Value{"(" + dflt + ")"}, TextOrNull(comment),
                 int64_t(key ? 1 : 0)});
        }
    }
    c.AddResult(std::move(rs));
}

void AnswerViewOrigins(StatementContext& c)
{
    ResultSet rs = Result({{"name", "nvarchar(128)"},
                           {"source_schema", "nvarchar(128)"},
                           {"source_table", "nvarchar(128)"},
                           {"source_column", "nvarchar(128)"}});
    const std::string sql = kelvaro::tds::RewriteForSqlite(Text(c.Params().at(0).value));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.Sqlite(), sql.c_str(), int(sql.size()), &st, nullptr) == SQLITE_OK && st) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            auto str = [](const char* s) { return s ? Value{std::string(s)} : Value{}; };
            const char* db = sqlite3_column_database_name(st, i);
            Value schema =
                db ? Value{std::string(db) == "main" ? std::string("dbo") : std::string(db)} : Value{};
            rs.rows.push_back({std::string(sqlite3_column_name(st, i)), schema,
                               str(sqlite3_column_table_name(st, i)),
                               str(sqlite3_column_origin_name(st, i))});
        }
    }
    sqlite3_finalize(st);
    c.AddResult(std::move(rs));
}

void AnswerIndexes(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    ResultSet rs = Result({{"index_id", "int"},
                           {"name", "nvarchar(128)"},
                           {"type_desc", "nvarchar(60)"},
                           {"is_unique", "bit"},
                           {"is_primary_key", "bit"},
                           {"is_unique_constraint", "bit"},
                           {"filter_definition", "nvarchar(max)"},
                           {"column_name", "nvarchar(128)"},
                           {"is_descending_key", "bit"},
                           {"is_included_column", "bit"}});
    const TObject* o = FindById(objects, ObjectIdParam(c));
    if (o && o->Type == "U") {
        const TParsedTable parsed = ParseCreateTable(o->Sql, o->Name);
        std::map<std::string, std::pair<std::string, bool>> origins; // index -> (origin, partial)
        for (const auto& r : c.Query(Pragma(*o, "index_list", o->Name)).rows)
            origins[Text(r[1])] = {Text(r[3]), Int(r[4]) != 0};
        const ResultSet list =
            c.Query("SELECT name, sql FROM " + QuoteId(o->SqliteDb) +
                    ".sqlite_master WHERE type = 'index' AND tbl_name = " + QuoteLiteral(o->Name) +
                    " ORDER BY rowid");
        struct TIndex {
            int64_t Id;
            std::string Name, Origin, Sql;
            bool Unique = true;
        };
        std::vector<TIndex> indexes;
        int64_t next = 2;
        for (const auto& r : list.rows) {
            const std::string name = Text(r[0]);
            const std::string origin = origins[name].first;
            indexes.push_back({origin == "pk" ? 1 : next++, name, origin, Text(r[1])});
        }
        for (const auto& r : c.Query(Pragma(*o, "index_list", o->Name)).rows)
            for (TIndex& i : indexes)
                if (i.Name == Text(r[1]))
                    i.Unique = Int(r[2]) != 0;
        std::sort(indexes.begin(), indexes.end(),
                  [](const TIndex& a, const TIndex& b) { return a.Id < b.Id; });
        for (const TIndex& i : indexes) {
            std::vector<std::pair<std::string, bool>> columns;
            std::vector<std::string> lower;
            for (const auto& r : c.Query(Pragma(*o, "index_xinfo", i.Name)).rows)
                if (Int(r[5]) == 1) {
                    columns.emplace_back(Text(r[2]), Int(r[3]) != 0);
                    lower.push_back(ToLower(Text(r[2])));
                }
            std::string name = i.Name;
            if (i.Origin == "pk")
                name = parsed.PrimaryKeyName.empty() ? "PK__" + o->Name : parsed.PrimaryKeyName;
            else if (i.Origin == "u")
                for (const TNamedColumns& u : parsed.Uniques)
                    if (u.Columns == lower)
                        name = u.Name;
            std::string filter;
            if (i.Origin == "c") {
                const size_t where = ToLower(i.Sql).rfind(" where ");
                if (where != std::string::npos)
                    filter = "(" + i.Sql.substr(where + 7) + ")";
            }
            for (const auto& [column, desc] : columns)
                rs.rows.push_back({i.Id, name, std::string(i.Origin == "pk" ? "CLUSTERED" : "NONCLUSTERED"),
                                   Bit(i.Unique), Bit(i.Origin == "pk"), Bit(i.Origin == "u"),
                                   TextOrNull(filter), column, Bit(desc), Bit(false)});
        }
    }
    c.AddResult(std::move(rs));
}

void AnswerTriggers(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    ResultSet rs = Result({{"name", "nvarchar(128)"},
                           {"is_instead_of_trigger", "bit"},
                           {"first_event", "int"},
                           {"definition", "nvarchar(max)"}});
    const TObject* table = FindById(objects, ObjectIdParam(c));
    std::vector<const TCatalogServer::TTrigger*> found;
    for (const TObject& o : objects)
        if (table && o.Trigger && Same(o.Trigger->Schema, table->Schema) &&
            Same(o.Trigger->Table, table->Name))
            found.push_back(o.Trigger);
    std::sort(found.begin(), found.end(),
              [](auto* a, auto* b) { return ToLower(a->Name) < ToLower(b->Name); });
    for (const auto* t : found) {
        int64_t first = 0;
        for (const std::string& e : t->Events) {
            const int64_t n = Same(e, "INSERT") ? 1 : Same(e, "UPDATE") ? 2 : Same(e, "DELETE") ? 3 : 0;
            if (n && (!first || n < first))
                first = n;
        }
        rs.rows.push_back({t->Name, Bit(t->InsteadOf), first ? Value{first} : Value{}, t->Definition});
    }
    c.AddResult(std::move(rs));
}

void AnswerForeignKeys(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    ResultSet rs = Result({{"name", "nvarchar(128)"},
                           {"ref_schema", "nvarchar(128)"},
                           {"ref_name", "nvarchar(128)"},
                           {"ref_display", "nvarchar(257)"},
                           {"update_referential_action_desc", "nvarchar(60)"},
                           {"delete_referential_action_desc", "nvarchar(60)"},
                           {"column_name", "nvarchar(128)"},
                           {"ref_column_name", "nvarchar(128)"}});
    const TObject* o = FindById(objects, ObjectIdParam(c));
    if (o && o->Type == "U") {
        const TParsedTable parsed = ParseCreateTable(o->Sql, o->Name);
        struct TKey {
            std::string Name, RefTable, Update, Delete;
            std::vector<std::pair<std::string, std::string>> Pairs;
        };
        std::map<int64_t, TKey> keys;
        for (const auto& r : c.Query(Pragma(*o, "foreign_key_list", o->Name)).rows) {
            TKey& k = keys[Int(r[0])];
            k.RefTable = Text(r[2]);
            k.Update = Text(r[5]);
            k.Delete = Text(r[6]);
            k.Pairs.emplace_back(Text(r[3]), Text(r[4]));
        }
        std::vector<TKey> sorted;
        for (auto& [id, k] : keys) {
            std::vector<std::string> lower;
            for (const auto& pr : k.Pairs)
                lower.push_back(ToLower(pr.first));
            for (const TNamedColumns& fk : parsed.ForeignKeys)
                if (fk.Columns == lower)
                    k.Name = fk.Name;
            sorted.push_back(k);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const TKey& a, const TKey& b) { return ToLower(a.Name) < ToLower(b.Name); });
        auto desc = [](std::string s) {
            std::replace(s.begin(), s.end(), ' ', '_');
            return s;
        };
        for (const TKey& k : sorted) {
            const TObject* ref = FindByName(objects, o->Schema, k.RefTable);
            for (const auto& [from, to] : k.Pairs)
                rs.rows.push_back({k.Name, o->Schema, ref ? ref->Name : k.RefTable,
                                   ref ? DisplayName(*ref) : k.RefTable, desc(k.Update), desc(k.Delete), from,
                                   to});
        }
    }
    c.AddResult(std::move(rs));
}

void AnswerChecks(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    ResultSet rs = Result({{"name", "nvarchar(128)"}, {"definition", "nvarchar(max)"}});
    const TObject* o = FindById(objects, ObjectIdParam(c));
    if (o && o->Type == "U") {
        auto checks = ParseCreateTable(o->Sql, o->Name).Checks;
        std::sort(checks.begin(), checks.end(),
                  [](const auto& a, const auto& b) { return ToLower(a.first) < ToLower(b.first); });
        for (const auto& [name, expr] : checks)
            rs.rows.push_back({name, "(" + expr + ")"});
    }
    c.AddResult(std::move(rs));
}

void AnswerObjectDefinition(StatementContext& c, TCatalogServer& f)
{
    const auto objects = LoadObjects(c, f);
    ResultSet rs = Result({{"definition", "nvarchar(max)"}});
    const TObject* o = FindById(objects, ObjectIdParam(c));
    Value definition;
    if (o && o->Trigger) {
        definition = o->Trigger->Definition;
    } else if (o && o->Type == "V") {
        definition = o->Sql;
        for (const auto& v : f.Views)
            if (Same(v.Database, c.DatabaseName()) && Same(v.Schema, o->Schema) && Same(v.Name, o->Name))
                definition = v.Definition;
    }
    rs.rows.push_back({definition});
    c.AddResult(std::move(rs));
}

} // namespace

std::string AsSent(const char* Sql)
{
    std::string s;
    int n = 0;
    for (const char* p = Sql; *p; ++p)
        s += *p == '?' ? "@P" + std::to_string(++n) : std::string(1, *p);
    return s;
}

TCatalogServer::TCatalogServer() : FServer(std::make_unique<kelvaro::tds::TdsServer>())
{
    InstallHandlers();
}

TCatalogServer::~TCatalogServer()
{
    FServer->Stop();
}

void TCatalogServer::AddDatabase(const std::string& Name)
{
    FServer->AddDatabase(Name);
    std::lock_guard lock(Mutex);
    if (Databases.empty())
        FServer->AddUser(TestLogin, TestPassword, Name);
    Databases.push_back(Name);
}

void TCatalogServer::Run(const std::string& Database, const std::string& Script)
{
    FServer->RunSql(Database, Script);
}

void TCatalogServer::AddSchema(const std::string& Database, const std::string& Schema)
{
    FServer->RunSql(Database, "ATTACH ':memory:' AS " + QuoteId(Schema));
}

void TCatalogServer::AddView(const std::string& Database, const std::string& Definition)
{
    FServer->RunSql(Database, Definition);
    // The view's schema and name: the words after CREATE VIEW.
    std::vector<Token> t;
    for (auto& token : kelvaro::tds::Tokenize(Definition))
        if (token.kind != Token::Space && token.kind != Token::Comment)
            t.push_back(std::move(token));
    std::string schema = "dbo";
    std::string name = TokenName(t.at(2));
    if (t.size() > 4 && t[3].text == ".") {
        schema = name;
        name = TokenName(t[4]);
    }
    std::lock_guard lock(Mutex);
    Views.push_back({Database, schema, name, Definition});
}

void TCatalogServer::AddTrigger(const std::string& Database, const std::string& Schema,
                                const std::string& Table, const std::string& Name, bool InsteadOf,
                                const std::vector<std::string>& Events, const std::string& Definition)
{
    std::lock_guard lock(Mutex);
    Triggers.push_back({Database, Schema, Table, Name, InsteadOf, Events, Definition});
}

void TCatalogServer::SetComment(const std::string& Database, const std::string& Schema,
                                const std::string& Table, const std::string& Column, const std::string& Text)
{
    std::lock_guard lock(Mutex);
    Comments.push_back({Database, Schema, Table, Column, Text});
}

void TCatalogServer::Start()
{
    FServer->Start();
}

QString TCatalogServer::ServerName() const
{
    return QStringLiteral("127.0.0.1,%1").arg(FServer->Port());
}

void TCatalogServer::InstallHandlers()
{
    auto add = [this](const char* sql, void (*answer)(StatementContext&, TCatalogServer&)) {
        FServer->AddHandler(AsSent(sql), [this, answer](StatementContext& c) {
            std::lock_guard lock(Mutex);
            answer(c, *this);
            return true;
        });
    };
    add(MSSQLCatalog::ResolveObjectSQL, AnswerResolveObject);
    add(MSSQLCatalog::TableNamesSQL,
        [](StatementContext& c, TCatalogServer& f) { AnswerObjectNames(c, f, "U"); });
    add(MSSQLCatalog::ViewNamesSQL,
        [](StatementContext& c, TCatalogServer& f) { AnswerObjectNames(c, f, "V"); });
    add(MSSQLCatalog::DatabaseNamesSQL, AnswerDatabaseNames);
    add(MSSQLCatalog::ColumnsSQL, AnswerColumns);
    add(MSSQLCatalog::ViewOriginsSQL, [](StatementContext& c, TCatalogServer&) { AnswerViewOrigins(c); });
    add(MSSQLCatalog::IndexesSQL, AnswerIndexes);
    add(MSSQLCatalog::TriggersSQL, AnswerTriggers);
    add(MSSQLCatalog::ForeignKeysSQL, AnswerForeignKeys);
    add(MSSQLCatalog::CheckConstraintsSQL, AnswerChecks);
    add(MSSQLCatalog::ObjectDefinitionSQL, AnswerObjectDefinition);
}

} // namespace kelvaro::dbtest
