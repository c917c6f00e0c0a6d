// A small T-SQL lexer, the statement splitter and the generic rewrite that lets SQLite run common
// SQL Server syntax.
//
// The rewrite is deliberately shallow; it changes only what it can change without understanding the
// query:
//   [name]                      -> "name"
//   N'text'                     -> 'text'
//   0x0A0B                      -> X'0A0B'
//   dbo.name, [dbo].[name]      -> name (the dbo schema prefix is dropped; other schemas are kept)
//   CREATE INDEX i ON schema.t  -> CREATE INDEX schema.i ON t (SQLite's way of naming the schema)
//   REFERENCES schema.table     -> REFERENCES table (SQLite finds a foreign key's table in the schema
//                               of its own table, and allows no other)
//   @@NAME                      -> tds_global('NAME') (a function the server registers)
//   varchar(max) and the other (max) types -> "varchar(max)" (SQLite keeps the declared type verbatim)
//   SELECT [DISTINCT] TOP n | TOP (expr) ... -> SELECT ... LIMIT n, at the end of the same
//                               parenthesis level (so a TOP inside a subquery works too)
//   OFFSET n ROWS [FETCH NEXT|FIRST m ROWS ONLY] -> LIMIT m OFFSET n (LIMIT -1 without FETCH)
//   OPTION (hints) after a query -> dropped (so a recursive CTE with OPTION (MAXRECURSION 0) runs;
//                               SQLite's recursion has no limit to lift)
//   CREATE TABLE computed column c AS (CAST(e AS type)) -> c "type" AS (CAST(e AS type))
//                               (SQLite keeps a generated column's declared type, which SQL Server takes
//                               from the CAST; see CastType)
// Not rewritten (SQLite reports them): TOP ... PERCENT / WITH TIES, IDENTITY columns, '+' as string
// concatenation, T-SQL variables and control flow, other schemas, three-part names.
#pragma once

#include "TdsTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::tds {

struct Token {
    enum Kind { Word, Quoted, String, Number, Variable, Global, Punct, Space, Comment };
    Kind kind;
    std::string text; // as written
    size_t offset;    // byte offset in the source
};

// Never fails: an unterminated string, identifier or comment runs to the end of the text.
std::vector<Token> Tokenize(std::string_view sql);
// The identifier a Word or Quoted token names ([a]]b] -> a]b); the text itself for other tokens.
std::string TokenName(const Token& t);
// The content of a String token ('it''s' -> it's).
std::string StringContent(const Token& t);
bool IsKeyword(const Token& t, std::string_view upper);

struct Statement {
    std::string text; // without the terminating ';', trimmed
    int line;         // 1-based line of its first character in the batch
};
// Splits a batch at ';' outside strings, identifiers and comments; empty statements are dropped. A batch
// that begins with CREATE VIEW or CREATE TRIGGER is one statement (SQL Server keeps them alone in their
// batch, and a trigger's body has statements of its own).
std::vector<Statement> SplitStatements(std::string_view sql);
// Splits a script at lines holding only GO (the batch separator of SQL Server's tools).
std::vector<std::string> SplitScript(std::string_view script);

std::string RewriteForSqlite(std::string_view statement);

// The type SQL Server gives an expression that is one CAST(e AS type) and nothing else; nullopt for any
// other expression and for a type this server does not have. A character or binary type written without
// a length is 30 long in a CAST.
std::optional<SqlType> CastType(std::string_view expression);

// SQLite's quoted forms of a name ("a""b") and of a text ('it''s').
std::string SqliteName(std::string_view name);
std::string SqliteString(std::string_view text);

} // namespace kelvaro::tds
