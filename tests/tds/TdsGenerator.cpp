/*
 * Parses a GENERATE n ROWS (name type, ...) [DISCONNECT AFTER m] statement into a GeneratedRows of
 * row count, columns and optional disconnect point, and writes rows for it as TDS ROW tokens.
 * Every value in row i is derived from i and the column's type alone, so a reader can predict what
 * row i holds. Columns are written in the order ParseGenerate recorded them.
 */
#include "TdsGenerator.h"

#include "TdsSql.h"
#include "TdsText.h"

#include <charconv>
#include <cstring>

namespace kelvaro::tds {
namespace {

// Every parse failure ends here as error 102, severity 15, naming the expected form.
[[noreturn]] void Malformed(const std::string& what)
{
    throw SqlError(102,
                   "Incorrect syntax in GENERATE: " + what +
                       ". Expected GENERATE n ROWS (name type, ...) [DISCONNECT AFTER m].",
                   15);
}

// Only a Number token whose whole text parses as an int64 is accepted; a missing token, trailing
// characters or overflow leave n at -1 and throw.
int64_t ParseCount(const Token* t, const char* what)
{
    int64_t n = -1;
    if (t && t->kind == Token::Number) {
        auto res = std::from_chars(t->text.data(), t->text.data() + t->text.size(), n);
        if (res.ec != std::errc() || res.ptr != t->text.data() + t->text.size())
            n = -1;
    }
    if (n < 0)
        Malformed(std::string("expected ") + what);
    return n;
}

// "row 123" in a small buffer; returns its length.
size_t RowText(char* buf, int64_t row)
{
    // The caller's buffer must hold 32 bytes: "row " plus at most 20 characters of an int64, so
    // row 123 gives "row 123", length 7.
    std::memcpy(buf, "row ", 4);
    auto res = std::to_chars(buf + 4, buf + 32, row);
    return size_t(res.ptr - buf);
}

// 128 bits, since decimal precision up to 38 needs 10^38, beyond 64 bits.
unsigned __int128 Pow10(int n)
{
    unsigned __int128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// Non-max character types are cut to their declared length, and fixed ones padded with spaces:
// nchar(10) with "row 5" sends 10 characters, 20 bytes. Wide types send each ASCII byte followed
// by a zero byte.
void WriteChars(Writer& w, const SqlType& t, const char* text, size_t len)
{
    const bool wide = t.kind == TypeKind::NVarChar || t.kind == TypeKind::NChar || t.kind == TypeKind::NText;
    const bool fixed = t.kind == TypeKind::NChar || t.kind == TypeKind::Char;
    size_t chars = len;
    if (!t.IsMax() && t.kind != TypeKind::NText && t.kind != TypeKind::Text) {
        chars = std::min(chars, size_t(t.length));
        if (fixed)
            chars = size_t(t.length);
    }
    const size_t bytes = chars * (wide ? 2 : 1);
    if (t.kind == TypeKind::NText || t.kind == TypeKind::Text) {
        // Text and ntext put the byte 16 and 24 zero bytes before the length.
        static const uint8_t kPointer[24] = {};
        w.U8(16);
        w.Raw(kPointer, 24);
        w.U32(uint32_t(bytes));
    } else if (t.IsMax()) {
        // Max types go as a partially length-prefixed value: total length, one chunk, then the
        // zero-length terminator written at the end.
        w.U64(bytes);
        w.U32(uint32_t(bytes));
    } else {
        w.U16(uint16_t(bytes));
    }
    for (size_t i = 0; i < chars; ++i) {
        w.U8(uint8_t(i < len ? text[i] : ' '));
        if (wide)
            w.U8(0);
    }
    if (t.IsMax())
        w.U32(0);
}

// The value is the row number as 8 big-endian bytes, of which the last take are sent; binary(n) is
// zero-padded to n. Row 258 in varbinary(2) gives 01 02; in binary(10) 8 bytes then 2 zeros.
void WriteBinary(Writer& w, const SqlType& t, int64_t row)
{
    uint8_t be[8];
    for (int k = 0; k < 8; ++k)
        be[k] = uint8_t(uint64_t(row) >> (56 - 8 * k));
    const size_t take = t.IsMax() || t.kind == TypeKind::Image ? 8 : std::min<size_t>(8, size_t(t.length));
    const size_t total = t.kind == TypeKind::Binary ? size_t(t.length) : take;
    if (t.kind == TypeKind::Image) {
        static const uint8_t kPointer[24] = {};
        w.U8(16), w.Raw(kPointer, 24), w.U32(uint32_t(total));
    } else if (t.IsMax()) {
        w.U64(total), w.U32(uint32_t(total));
    } else {
        w.U16(uint16_t(total));
    }
    w.Raw(be + 8 - take, take);
    for (size_t k = take; k < total; ++k)
        w.U8(0);
    if (t.IsMax())
        w.U32(0);
}

} // namespace

// Returns nullopt only when the first token is not GENERATE; after that, any deviation throws.
std::optional<GeneratedRows> ParseGenerate(const std::string& statement)
{
    std::vector<Token> t;
    for (auto& tok : Tokenize(statement))
        if (tok.kind != Token::Space && tok.kind != Token::Comment)
            t.push_back(std::move(tok));
    if (t.empty() || !IsKeyword(t[0], "GENERATE"))
        return std::nullopt;
    auto at = [&](size_t k) -> const Token* { return k < t.size() ? &t[k] : nullptr; };
    auto punct = [&](size_t k, const char* p) {
        return at(k) && at(k)->kind == Token::Punct && at(k)->text == p;
    };
    GeneratedRows g;
    g.count = ParseCount(at(1), "a row count");
    if (!at(2) || !IsKeyword(*at(2), "ROWS"))
        Malformed("expected ROWS");
    if (!punct(3, "("))
        Malformed("expected a column list");
    size_t k = 4;
    while (true) {
        if (!at(k) || (at(k)->kind != Token::Word && at(k)->kind != Token::Quoted))
            Malformed("expected a column name");
        Column c;
        c.name = TokenName(*at(k++));
        // The type runs to the ',' or ')' at this level.
        std::string decl;
        // Depth counts parentheses so the comma in decimal(10,2) stays part of the type; the
        // tokens are joined without spaces.
        int depth = 0;
        for (; at(k); ++k) {
            if (depth == 0 && (punct(k, ",") || punct(k, ")")))
                break;
            depth += punct(k, "(") ? 1 : punct(k, ")") ? -1 : 0;
            decl += at(k)->text;
        }
        auto type = SqlType::Parse(decl);
        if (!type)
            Malformed("unknown type '" + decl + "'");
        c.type = *type;
        // Not nullable, since every generated value is non-null.
        c.nullable = false;
        g.columns.push_back(std::move(c));
        if (punct(k, ")"))
            break;
        if (!punct(k, ","))
            Malformed("expected ',' or ')'");
        ++k;
    }
    // Steps past the column list's closing ')'.
    ++k;
    if (at(k) && IsKeyword(*at(k), "DISCONNECT")) {
        if (!at(k + 1) || !IsKeyword(*at(k + 1), "AFTER"))
            Malformed("expected AFTER");
        g.disconnectAfter = ParseCount(at(k + 2), "a row count after DISCONNECT AFTER");
        k += 3;
    }
    // Anything left after the optional clause is an error.
    if (at(k))
        Malformed("unexpected '" + at(k)->text + "'");
    return g;
}

void WriteGeneratedRow(Writer& w, const std::vector<Column>& columns, int64_t i)
{
    static const int64_t kDay2000 = DaysFromCivil(2000, 1, 1);
    // 0xD1 is the TDS ROW token; each column's value follows in order.
    w.U8(0xD1);
    for (const Column& c : columns) {
        const SqlType& t = c.type;
        switch (t.kind) {
        case TypeKind::TinyInt:
            // Integer types wrap by modulus so values stay non-negative and in range.
            w.U8(1), w.U8(uint8_t(i % 256));
            break;
        case TypeKind::SmallInt:
            w.U8(2), w.U16(uint16_t(i % 32768));
            break;
        case TypeKind::Int:
            w.U8(4), w.U32(uint32_t(i % 2147483648LL));
            break;
        case TypeKind::BigInt:
            // The multiplier spreads values over the range; clearing the sign bit keeps them
            // non-negative.
            w.U8(8), w.U64((uint64_t(i) * 1000000007ULL) & 0x7FFFFFFFFFFFFFFFULL);
            break;
        case TypeKind::Bit:
            w.U8(1), w.U8(uint8_t(i % 2));
            break;
        case TypeKind::Float: {
            const double d = double(i) + 0.5;
            w.U8(8), w.Raw(&d, 8);
            break;
        }
        case TypeKind::Real: {
            const float f = float(i % 65536) + 0.25f;
            w.U8(4), w.Raw(&f, 4);
            break;
        }
        case TypeKind::Money: {
            // Money is scaled by 10000, so row 5 gives 5.0005; it is sent high 32 bits first.
            const int64_t m = (i % 100000000000000LL) * 10000 + i % 10000;
            w.U8(8), w.U32(uint32_t(uint64_t(m) >> 32)), w.U32(uint32_t(uint64_t(m)));
            break;
        }
        case TypeKind::Decimal:
        case TypeKind::Numeric: {
            Decimal d;
            d.scale = t.scale;
            const auto ii = static_cast<unsigned __int128>(uint64_t(i));
            // Integer part i mod 10^(p-s), fraction i mod 10^s: decimal(5,2) at row 12345 gives
            // 345*100 + 45 = 34545, that is 345.45.
            d.magnitude = ii % Pow10(t.precision - t.scale) * Pow10(t.scale) + ii % Pow10(t.scale);
            WriteDecimalValue(w, t, d);
            break;
        }
        case TypeKind::NVarChar:
        case TypeKind::VarChar:
        case TypeKind::NChar:
        case TypeKind::Char:
        case TypeKind::NText:
        case TypeKind::Text: {
            char buf[32];
            WriteChars(w, t, buf, RowText(buf, i));
            break;
        }
        case TypeKind::Xml: {
            char buf[40];
            // "<r>i</r>" sent as UTF-16 in one chunk; to_chars stops by buf+32, leaving room for
            // the closing tag.
            std::memcpy(buf, "<r>", 3);
            auto res = std::to_chars(buf + 3, buf + 32, i);
            std::memcpy(res.ptr, "</r>", 4);
            const size_t len = size_t(res.ptr + 4 - buf);
            w.U64(len * 2), w.U32(uint32_t(len * 2));
            for (size_t k = 0; k < len; ++k)
                w.U8(uint8_t(buf[k])), w.U8(0);
            w.U32(0);
            break;
        }
        case TypeKind::VarBinary:
        case TypeKind::Binary:
        case TypeKind::Image:
            WriteBinary(w, t, i);
            break;
        case TypeKind::UniqueIdentifier: {
            uint8_t g[16] = {};
            // The row number's low 6 bytes, big-endian, fill the last 6 of the 16.
            for (int k = 0; k < 6; ++k)
                g[15 - k] = uint8_t(uint64_t(i) >> (8 * k));
            w.U8(16), w.Raw(g, 16);
            break;
        }
        case TypeKind::Date:
        case TypeKind::Time:
        case TypeKind::DateTime:
        case TypeKind::DateTime2:
        case TypeKind::DateTimeOffset: {
            DateTimeParts p;
            int64_t days = kDay2000, ticks;
            if (t.kind == TypeKind::Date) {
                // Dates count days from 2000-01-01, wrapping every 2000000 rows.
                days += i % 2000000, ticks = 0;
            } else if (t.kind == TypeKind::Time) {
                ticks = (i % 86400) * 10000000LL + (i % 1000) * 10000;
            } else {
                // Row 90061: one day on, 2000-01-02; 3661 seconds gives 01:01:01, and 61 ms more
                // except for datetime.
                days += i / 86400;
                ticks = (i % 86400) * 10000000LL + (t.kind == TypeKind::DateTime ? 0 : (i % 1000) * 10000);
            }
            if (t.kind != TypeKind::DateTime) {
                // Cut (not round) to the scale, so the documented value is exact.
                const int64_t unit = int64_t(Pow10(7 - t.scale));
                ticks = ticks / unit * unit;
            }
            CivilFromDays(days, p.year, p.month, p.day);
            p.ticks = ticks;
            // Datetimeoffset values carry an offset of 60 minutes.
            p.offsetMinutes = t.kind == TypeKind::DateTimeOffset ? 60 : 0;
            WriteDateTimeValue(w, t, p);
            break;
        }
        }
    }
}

} // namespace kelvaro::tds
