/*
 * Tokenizes T-SQL text into typed tokens that keep their source offsets, and builds the rest on
 * that scanner. The scanner splits a batch into statements at the ';' that lie outside strings,
 * names and comments, and splits a script at GO lines. It also rewrites one statement into
 * SQLite's dialect. RewriteForSqlite records its edits in arrays indexed by token (replacements,
 * insertions, erasures) and joins them in one pass at the end. CastType reads the target type of a
 * lone CAST, and the last two helpers quote names and literals the SQLite way.
 */
#include "TdsSql.h"

#include "TdsText.h"

#include <optional>

namespace kelvaro::tds {
namespace {

// Bytes of 0x80 and above count as letters, so a UTF-8 name stays one word, and '#' lets a
// temporary table's name start a word.
bool IsWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#' || uint8_t(c) >= 0x80;
}
bool IsWordChar(char c)
{
    return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '@';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Lookahead everywhere skips these, so blanks and comments never break a pattern such as "dbo .
// t".
bool Significant(const Token& t)
{
    return t.kind != Token::Space && t.kind != Token::Comment;
}

// The kind of the token that starts at s[i], which is moved past it.
Token::Kind NextToken(std::string_view s, size_t& i)
{
    // The caller must have i < n; each branch advances i by at least one, so scanning loops always
    // end, and an unterminated string, name or comment runs to the end of the text.
    const size_t n = s.size();
    Token::Kind kind;
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
        kind = Token::Space;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
        // The newline is not taken, so it starts the following Space token.
        while (i < n && s[i] != '\n')
            ++i;
        kind = Token::Comment;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
        int depth = 0; // T-SQL block comments nest
        while (i < n) {
            if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
                ++depth, i += 2;
            } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
                i += 2;
                if (--depth == 0)
                    break;
            } else {
                ++i;
            }
        }
        kind = Token::Comment;
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
        // A doubled quote stays inside the literal: 'it''s' is one String token; the N prefix is
        // part of the token.
        i += c == '\'' ? 1 : 2;
        while (i < n) {
            if (s[i] == '\'') {
                if (i + 1 < n && s[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        kind = Token::String;
    } else if (c == '[' || c == '"') {
        // A doubled closer is an escaped closer, as in [a]]b].
        const char close = c == '[' ? ']' : '"';
        ++i;
        while (i < n) {
            if (s[i] == close) {
                if (i + 1 < n && s[i + 1] == close) {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        kind = Token::Quoted;
    } else if (c == '@') {
        // "@@name" is a Global and "@name" a Variable; a lone '@' becomes a Variable whose text is
        // just "@".
        const bool global = i + 1 < n && s[i + 1] == '@';
        i += global ? 2 : 1;
        while (i < n && IsWordChar(s[i]))
            ++i;
        kind = global ? Token::Global : Token::Variable;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]))) {
        // The exponent is taken only when a digit follows: in "1e" the Number is "1" and "e"
        // becomes a Word.
        if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i += 2;
            while (i < n && IsHex(s[i]))
                ++i;
        } else {
            while (i < n && IsDigit(s[i]))
                ++i;
            if (i < n && s[i] == '.')
                for (++i; i < n && IsDigit(s[i]);)
                    ++i;
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-'))
                    ++j;
                if (j < n && IsDigit(s[j])) {
                    i = j;
                    while (i < n && IsDigit(s[i]))
                        ++i;
                }
            }
        }
        kind = Token::Number;
    } else if (IsWordStart(c)) {
        while (i < n && IsWordChar(s[i]))
            ++i;
        kind = Token::Word;
    } else {
        // Operators come one character each, so "<=" is two Punct tokens.
        ++i;
        kind = Token::Punct;
    }
    return kind;
}

} // namespace

// The tokens' texts, joined, give back the input exactly, and each offset is where its token
// starts in s.
std::vector<Token> Tokenize(std::string_view s)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const Token::Kind kind = NextToken(s, i);
        out.push_back(Token{kind, std::string(s.substr(start, i - start)), start});
    }
    return out;
}

// Strips the delimiters and undoes doubled closers: [a]]b] gives a]b. A missing closer is
// tolerated, and other kinds come back unchanged.
std::string TokenName(const Token& t)
{
    if (t.kind != Token::Quoted || t.text.size() < 2)
        return t.text;
    const char close = t.text[0] == '[' ? ']' : '"';
    std::string r;
    const size_t end = t.text.back() == close ? t.text.size() - 1 : t.text.size();
    for (size_t i = 1; i < end; ++i) {
        r += t.text[i];
        if (t.text[i] == close && i + 1 < end && t.text[i + 1] == close)
            ++i;
    }
    return r;
}

// Starts at the first quote, so an N prefix is skipped; 'it''s' gives it's. Text without a quote
// is returned as it is.
std::string StringContent(const Token& t)
{
    size_t b = t.text.find('\'');
    if (b == std::string::npos)
        return t.text;
    std::string r;
    const size_t end = t.text.size() > b + 1 && t.text.back() == '\'' ? t.text.size() - 1 : t.text.size();
    for (size_t i = b + 1; i < end; ++i) {
        r += t.text[i];
        if (t.text[i] == '\'' && i + 1 < end && t.text[i + 1] == '\'')
            ++i;
    }
    return r;
}

// Only Word tokens match, so a quoted [SELECT] is never a keyword.
bool IsKeyword(const Token& t, std::string_view upper)
{
    return t.kind == Token::Word && EqualsNoCase(t.text, upper);
}

std::vector<Statement> SplitStatements(std::string_view sql)
{
    std::vector<Statement> out;
    // Lines are counted once, front to back, and tokens are only scanned, never kept: a long script costs
    // time in proportion to its length.
    size_t counted = 0;
    // One-based line of the next statement; counted is how far the text has been scanned for
    // newlines.
    int line = 1;
    auto add = [&](size_t begin, size_t end) {
        const std::string_view piece = sql.substr(begin, end - begin);
        // Blank pieces are skipped, so ";;" or a trailing ';' adds no empty statement.
        const size_t first = piece.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            return;
        // The line is that of the piece's first non-blank character, so a statement after a
        // newline reports its own line.
        for (; counted < begin + first; ++counted)
            line += sql[counted] == '\n';
        out.push_back(Statement{Trim(piece), line});
    };
    std::vector<size_t> separators; // offsets of the ';' outside strings, names and comments
    std::string_view lead[2];       // the first two significant tokens
    size_t leads = 0;
    // Only the ';' tokens of kind Punct are kept, so a ';' inside a string or comment never
    // splits.
    for (size_t i = 0; i < sql.size();) {
        const size_t start = i;
        const Token::Kind kind = NextToken(sql, i);
        if (kind == Token::Space || kind == Token::Comment)
            continue;
        if (leads < 2)
            lead[leads++] = sql.substr(start, i - start);
        if (kind == Token::Punct && sql[start] == ';')
            separators.push_back(start);
    }
    // CREATE VIEW and CREATE TRIGGER take the rest of the batch, as on SQL Server, where they must be
    // alone in their batch: a trigger's body holds ';' of its own. A terminating ';' is left out.
    if (leads == 2 && EqualsNoCase(lead[0], "CREATE") &&
        (EqualsNoCase(lead[1], "VIEW") || EqualsNoCase(lead[1], "TRIGGER"))) {
        // Only a final ';' followed by nothing but blanks is cut off; every other ';' stays in the
        // body.
        size_t end = sql.size();
        if (!separators.empty() &&
            sql.find_first_not_of(" \t\r\n", separators.back() + 1) == std::string_view::npos)
            end = separators.back();
        add(0, end);
        return out;
    }
    size_t begin = 0;
    for (const size_t at : separators) {
        add(begin, at);
        begin = at + 1;
    }
    add(begin, sql.size());
    return out;
}

std::vector<std::string> SplitScript(std::string_view script)
{
    std::vector<std::string> out;
    std::string current;
    size_t i = 0;
    // The <= lets a last line without a newline be read; after a trailing newline, one empty line
    // is read and appended.
    while (i <= script.size()) {
        size_t e = script.find('\n', i);
        if (e == std::string_view::npos)
            e = script.size();
        const std::string_view line = script.substr(i, e - i);
        // A line that is only GO, in any case, closes the batch, even an empty one.
        if (EqualsNoCase(Trim(line), "GO")) {
            out.push_back(current);
            current.clear();
        } else {
            current.append(line);
            current += '\n';
        }
        i = e + 1;
    }
    // Text after the last GO is kept only when it is not blank.
    if (!Trim(current).empty())
        out.push_back(current);
    return out;
}

std::string RewriteForSqlite(std::string_view statement)
{
    std::vector<Token> t = Tokenize(statement);
    // replace holds a new text for a token, insertBefore holds text placed before a token (its
    // extra slot is the end), and erased wins over both.
    std::vector<std::optional<std::string>> replace(t.size());
    std::vector<std::string> insertBefore(t.size() + 1);
    std::vector<bool> erased(t.size(), false); // left out whatever else is decided for them

    // Indices of significant tokens, for looking ahead past blanks and comments.
    std::vector<size_t> sig;
    for (size_t i = 0; i < t.size(); ++i)
        if (Significant(t[i]))
            sig.push_back(i);
    // Gives null past the end, and every pattern test checks that first.
    auto at = [&](size_t k) -> const Token* { return k < sig.size() ? &t[sig[k]] : nullptr; };
    auto isPunct = [&](size_t k, const char* p) {
        return at(k) && at(k)->kind == Token::Punct && at(k)->text == p;
    };
    // Clears from the token at sig[from] up to, not including, the one at sig[to], or to the end
    // of the text.
    auto drop = [&](size_t from, size_t to) { // significant positions [from, to): cleared, blanks included
        for (size_t i = sig[from]; i < (to < sig.size() ? sig[to] : t.size()); ++i)
            replace[i] = "";
    };
    // The extent of one operand of TOP / OFFSET / FETCH: a token or a parenthesised group.
    auto operand = [&](size_t k, std::string& text) -> size_t {
        // Returns the position after the operand, or 0 when there is none; a group is copied
        // verbatim, so TOP (@n + 1) gives "(@n + 1)", and an unbalanced group gives 0.
        if (!at(k))
            return 0;
        if (!isPunct(k, "(")) {
            if (at(k)->kind != Token::Number && at(k)->kind != Token::Variable)
                return 0;
            text = at(k)->text;
            return k + 1;
        }
        int depth = 0;
        size_t j = k;
        for (; at(j); ++j) {
            depth += isPunct(j, "(") ? 1 : isPunct(j, ")") ? -1 : 0;
            if (depth == 0)
                break;
        }
        if (!at(j))
            return 0;
        text = std::string(statement.substr(at(k)->offset, at(j)->offset + 1 - at(k)->offset));
        return j + 1;
    };

    struct Level {
        std::string limit; // pending LIMIT from a TOP at this level
    };
    // One level per open parenthesis: a TOP in a subquery becomes a LIMIT before that subquery's
    // ')', and the outermost one goes at the end.
    std::vector<Level> levels(1);
    const bool createTable = at(1) && IsKeyword(*at(0), "CREATE") && IsKeyword(*at(1), "TABLE");
    for (size_t k = 0; k < sig.size(); ++k) {
        const size_t i = sig[k];
        const Token& tok = t[i];
        // A top-level OPTION (...) is removed with its hints.
        if (IsKeyword(tok, "OPTION") && levels.size() == 1 && isPunct(k + 1, "(")) {
            std::string hints;
            if (const size_t end = operand(k + 1, hints)) {
                drop(k, end);
                k = end - 1;
                continue;
            }
        }
        auto isName = [&](size_t j) {
            return at(j) && (at(j)->kind == Token::Word || at(j)->kind == Token::Quoted);
        };
        if (IsKeyword(tok, "CREATE")) {
            // CREATE [UNIQUE] INDEX i ON s.t -> CREATE [UNIQUE] INDEX s.i ON t: SQLite names the schema on
            // the index.
            const size_t j = at(k + 1) && IsKeyword(*at(k + 1), "UNIQUE") ? k + 2 : k + 1;
            if (at(j) && IsKeyword(*at(j), "INDEX") && isName(j + 1) && at(j + 2) &&
                IsKeyword(*at(j + 2), "ON") && isName(j + 3) && isPunct(j + 4, ".") && isName(j + 5) &&
                !EqualsNoCase(TokenName(*at(j + 3)), "dbo")) {
                // "CREATE INDEX ix ON s.t (c)" becomes CREATE INDEX "s".ix ON t (c); with dbo, the
                // dbo rule below removes the schema instead.
                insertBefore[sig[j + 1]] += SqliteName(TokenName(*at(j + 3))) + ".";
                erased[sig[j + 3]] = erased[sig[j + 4]] = true;
            }
        }
        // A computed column that is one CAST: SQLite is told its type (as a generated column's declared
        // type), so that the catalogue and its results answer SQL Server's.
        if (createTable && levels.size() == 2 && isName(k) && (isPunct(k - 1, "(") || isPunct(k - 1, ",")) &&
            at(k + 1) && IsKeyword(*at(k + 1), "AS") && isPunct(k + 2, "(")) {
            std::string group;
            if (operand(k + 2, group))
                if (const auto type = CastType(std::string_view(group).substr(1, group.size() - 2)))
                    insertBefore[sig[k + 1]] += SqliteName(type->ToString()) + " ";
        }
        // REFERENCES s.t becomes REFERENCES t, with the schema and dot cleared.
        if (IsKeyword(tok, "REFERENCES") && isName(k + 1) && isPunct(k + 2, ".") && isName(k + 3)) {
            drop(k + 1, k + 3);
            k += 2;
            continue;
        }
        // An unmatched ')' at the top level never pops the outermost level.
        if (tok.kind == Token::Punct && tok.text == "(") {
            levels.push_back({});
        } else if (tok.kind == Token::Punct && tok.text == ")" && levels.size() > 1) {
            if (!levels.back().limit.empty())
                insertBefore[i] += " LIMIT " + levels.back().limit;
            levels.pop_back();
        } else if (tok.kind == Token::Quoted) {
            // [a"b] becomes "a""b": the name is unquoted, then requoted with '"' doubled.
            std::string name = TokenName(tok), q = "\"";
            for (char c : name)
                q += c == '"' ? std::string("\"\"") : std::string(1, c);
            replace[i] = q + "\"";
        } else if (tok.kind == Token::String && (tok.text[0] == 'N' || tok.text[0] == 'n')) {
            replace[i] = tok.text.substr(1);
        } else if (tok.kind == Token::Number && tok.text.size() > 1 &&
                   (tok.text[1] == 'x' || tok.text[1] == 'X')) {
            // 0xABC becomes X'0ABC': a zero pads the digits to whole bytes.
            std::string hex = tok.text.substr(2);
            if (hex.size() % 2)
                hex.insert(0, "0");
            replace[i] = "X'" + hex + "'";
        } else if (tok.kind == Token::Global) {
            // @@ROWCOUNT becomes tds_global('rowcount').
            replace[i] = "tds_global('" + ToLower(tok.text.substr(2)) + "')";
        }
        // Only "dbo" directly followed by '.' is removed, and not when a '.' comes before it, so
        // in a.dbo.t the name stays.
        if ((tok.kind == Token::Word || tok.kind == Token::Quoted) && EqualsNoCase(TokenName(tok), "dbo") &&
            isPunct(k + 1, ".") && sig[k + 1] == i + 1 && !(k > 0 && isPunct(k - 1, "."))) {
            replace[i] = "";
            replace[i + 1] = "";
        }
        if (tok.kind == Token::Word &&
            (EqualsNoCase(tok.text, "varchar") || EqualsNoCase(tok.text, "nvarchar") ||
             EqualsNoCase(tok.text, "varbinary")) &&
            isPunct(k + 1, "(") && at(k + 2) && IsKeyword(*at(k + 2), "MAX") && isPunct(k + 3, ")")) {
            // varchar(max) becomes the single quoted type "varchar(max)", and the tokens through
            // ')' are cleared.
            replace[i] = "\"" + ToLower(tok.text) + "(max)\"";
            for (size_t j = i + 1; j <= sig[k + 3]; ++j)
                replace[j] = "";
            k += 3;
            continue;
        }
        if (IsKeyword(tok, "SELECT")) {
            size_t j = k + 1;
            if (at(j) && (IsKeyword(*at(j), "DISTINCT") || IsKeyword(*at(j), "ALL")))
                ++j;
            if (at(j) && IsKeyword(*at(j), "TOP")) {
                std::string n;
                const size_t end = operand(j + 1, n);
                const bool unsupported =
                    at(end) && (IsKeyword(*at(end), "PERCENT") || IsKeyword(*at(end), "WITH"));
                // "SELECT TOP 5 a FROM t" becomes "SELECT a FROM t LIMIT 5"; TOP ... PERCENT and
                // WITH TIES stay as written, and a later TOP at the same level replaces the
                // pending limit.
                if (end && !unsupported) {
                    drop(j, end);
                    levels.back().limit = n;
                    k = end - 1;
                }
            }
        }
        if (IsKeyword(tok, "OFFSET")) {
            std::string off, fetch;
            size_t end = operand(k + 1, off);
            // "OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY" becomes "LIMIT 5 OFFSET 10"; without a
            // complete FETCH, the limit is -1 and any FETCH text is left in place.
            if (end && at(end) && (IsKeyword(*at(end), "ROWS") || IsKeyword(*at(end), "ROW"))) {
                ++end;
                if (at(end) && IsKeyword(*at(end), "FETCH") && at(end + 1) &&
                    (IsKeyword(*at(end + 1), "NEXT") || IsKeyword(*at(end + 1), "FIRST"))) {
                    const size_t e2 = operand(end + 2, fetch);
                    if (e2 && at(e2) && (IsKeyword(*at(e2), "ROWS") || IsKeyword(*at(e2), "ROW")) &&
                        at(e2 + 1) && IsKeyword(*at(e2 + 1), "ONLY"))
                        end = e2 + 2;
                    else
                        fetch.clear();
                }
                drop(k, end);
                replace[i] = "LIMIT " + (fetch.empty() ? std::string("-1") : fetch) + " OFFSET " + off + " ";
                k = end - 1;
            }
        }
    }
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // Insertions come before their token, and a token is written as replaced unless it is
        // erased.
        out += insertBefore[i];
        if (!erased[i])
            out += replace[i] ? *replace[i] : t[i].text;
    }
    std::string result = Trim(out);
    // The outermost TOP's LIMIT goes after the trimmed text.
    if (!levels.front().limit.empty())
        result += " LIMIT " + levels.front().limit;
    return result;
}

std::optional<SqlType> CastType(std::string_view expression)
{
    std::vector<Token> t;
    for (auto& token : Tokenize(expression))
        if (Significant(token))
            t.push_back(std::move(token));
    auto punct = [&](size_t k, const char* p) { return t[k].kind == Token::Punct && t[k].text == p; };
    // Only blanks and comments are dropped first, so the expression must start with CAST(.
    if (t.size() < 4 || !IsKeyword(t[0], "CAST") || !punct(1, "("))
        return std::nullopt;
    // The type: after the last AS of the call's own level, up to its closing parenthesis, which must end
    // the expression.
    size_t from = 0, to = 0;
    int depth = 0;
    // For "CAST(x AS decimal(10,2))", the AS at depth 1 sets from, the inner group goes to depth 2
    // and back, and the last ')' sets to, giving "decimal(10,2)"; the last AS at depth 1 wins.
    for (size_t k = 1; k < t.size() && to == 0; ++k) {
        if (punct(k, "("))
            ++depth;
        else if (punct(k, ")") && --depth == 0)
            to = k;
        else if (depth == 1 && IsKeyword(t[k], "AS"))
            from = k + 1;
    }
    // The call's closing parenthesis must be the last token, and a type must lie between AS and
    // it.
    if (to + 1 != t.size() || from == 0 || to <= from)
        return std::nullopt;
    const std::string_view written =
        expression.substr(t[from].offset, t[to - 1].offset + t[to - 1].text.size() - t[from].offset);
    std::optional<SqlType> type = SqlType::Parse(written);
    const bool sized = type && (type->kind == TypeKind::NVarChar || type->kind == TypeKind::VarChar ||
                                type->kind == TypeKind::NChar || type->kind == TypeKind::Char ||
                                type->kind == TypeKind::VarBinary || type->kind == TypeKind::Binary);
    // A character or binary type written without a length gets 30, as SQL Server's CAST gives it.
    if (sized && written.find('(') == std::string_view::npos)
        type->length = 30;
    return type;
}

std::string SqliteName(std::string_view name)
{
    // Doubling '"' keeps any name one SQLite identifier.
    std::string r = "\"";
    for (char c : name)
        r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

std::string SqliteString(std::string_view text)
{
    // Doubling '\'' keeps any text one SQLite string literal.
    std::string r = "'";
    for (char c : text)
        r += c == '\'' ? std::string("''") : std::string(1, c);
    return r + "'";
}

} // namespace kelvaro::tds
