#include "TdsTypes.h"

#include "TdsText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaro::tds {
namespace {

using u128 = unsigned __int128;

// One spelling of a type name; several spellings can share a kind, as int and integer or decimal
// and dec.
struct TypeName {
    const char* name;
    TypeKind kind;
};
// Parse matches the lower-cased name against these entries, and ToString takes the last entry of a
// kind that is not one of the aliases integer or dec.
constexpr TypeName kNames[] = {
    {"int", TypeKind::Int},
    {"integer", TypeKind::Int},
    {"bigint", TypeKind::BigInt},
    {"smallint", TypeKind::SmallInt},
    {"tinyint", TypeKind::TinyInt},
    {"bit", TypeKind::Bit},
    {"float", TypeKind::Float},
    {"real", TypeKind::Real},
    {"decimal", TypeKind::Decimal},
    {"dec", TypeKind::Decimal},
    {"numeric", TypeKind::Numeric},
    {"money", TypeKind::Money},
    {"nvarchar", TypeKind::NVarChar},
    {"varchar", TypeKind::VarChar},
    {"nchar", TypeKind::NChar},
    {"char", TypeKind::Char},
    {"ntext", TypeKind::NText},
    {"text", TypeKind::Text},
    {"varbinary", TypeKind::VarBinary},
    {"binary", TypeKind::Binary},
    {"image", TypeKind::Image},
    {"uniqueidentifier", TypeKind::UniqueIdentifier},
    {"date", TypeKind::Date},
    {"time", TypeKind::Time},
    {"datetime", TypeKind::DateTime},
    {"datetime2", TypeKind::DateTime2},
    {"datetimeoffset", TypeKind::DateTimeOffset},
    {"xml", TypeKind::Xml},
};

// The kinds that accept (max) in Parse and are then written as PLP.
bool IsVarLength(TypeKind k)
{
    return k == TypeKind::NVarChar || k == TypeKind::VarChar || k == TypeKind::VarBinary;
}
// The kinds that carry a length in characters or bytes; Of gives them length 1, so a bare char
// means char(1).
bool IsSized(TypeKind k)
{
    return IsVarLength(k) || k == TypeKind::NChar || k == TypeKind::Char || k == TypeKind::Binary;
}
// The kinds whose scale is a count of fractional second digits, 0 to 7, with 7 as the default.
bool HasFractionScale(TypeKind k)
{
    return k == TypeKind::Time || k == TypeKind::DateTime2 || k == TypeKind::DateTimeOffset;
}

// Exact for n up to 38, since 10^38 is still below 2^128; callers pass a precision of at most 38
// or 7 minus a time scale.
u128 Pow10(int n)
{
    u128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// Bytes of the decimal magnitude on the wire for a precision; for example precision 18 gives 8
// bytes, so the value's length byte is 9 with the sign.
int DecimalBytes(int precision)
{
    return precision <= 9 ? 4 : precision <= 19 ? 8 : precision <= 28 ? 12 : 16;
}

// Bytes needed for a time of day in units of 10^-scale seconds: at scale 7 a day is
// 864,000,000,000 units, below 2^40, so 5 bytes; at scale 4 it is 864,000,000, below 2^32, so 4;
// at scale 2 it is 8,640,000, below 2^24, so 3.
int TimeBytes(int scale)
{
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

// 86,400 seconds times 10^7 ticks of 100 ns each.
constexpr int64_t kTicksPerDay = 864000000000LL;
// DaysFromCivil counts from a fixed zero, so day numbers on the wire are differences from these
// two: the date types count from year 1, datetime from 1900.
const int64_t kDay1 = DaysFromCivil(1, 1, 1);
const int64_t kDay1900 = DaysFromCivil(1900, 1, 1);

// Integer kinds report error 220 with the offending value in the text; every other kind reports
// 8115 without it.
[[noreturn]] void Overflow(const SqlType& t, const std::string& value)
{
    if (t.kind == TypeKind::TinyInt || t.kind == TypeKind::SmallInt || t.kind == TypeKind::Int)
        throw SqlError(220, "Arithmetic overflow error for data type " + t.ToString() + ", value = " + value +
                                ".");
    throw SqlError(8115,
                   "Arithmetic overflow error converting expression to data type " + t.ToString() + ".");
}

// The text form of a value, used in conversions to character types, in error messages and when
// InferType measures text length; to_chars gives the shortest form that reads back the same
// double, so 0.1 becomes "0.1". A Blob gives its raw bytes and a null gives an empty string.
std::string ValueText(const Value& v)
{
    if (auto* i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, res.ptr);
    }
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    if (auto* b = std::get_if<Blob>(&v))
        return b->bytes;
    return {};
}

// The source type named in error 206; strings and anything not listed are reported as nvarchar.
const char* SourceTypeName(const Value& v)
{
    if (std::holds_alternative<Blob>(v))
        return "varbinary";
    if (std::holds_alternative<double>(v))
        return "float";
    if (std::holds_alternative<int64_t>(v))
        return "int";
    return "nvarchar";
}

// Converts to a whole number and then checks the range of t's kind; BigInt and the kinds not
// listed accept the whole 64-bit range, which is how the bit conversion uses it.
int64_t ToInteger(const Value& v, const SqlType& t)
{
    int64_t x = 0;
    if (auto* i = std::get_if<int64_t>(&v)) {
        x = *i;
    } else if (auto* d = std::get_if<double>(&v)) {
        // The bound is 2^63; NaN, infinities and doubles outside the 64-bit range are reported
        // before the cast, so the cast only sees values that fit.
        if (!std::isfinite(*d) || *d >= 9.2233720368547758e18 || *d < -9.2233720368547758e18)
            Overflow(t, ValueText(v));
        x = int64_t(*d); // SQL Server truncates toward zero
    } else if (auto* s = std::get_if<std::string>(&v)) {
        const std::string txt = Trim(*s);
        const char* b = txt.data();
        const char* e = b + txt.size();
        // std::from_chars accepts a leading minus sign but no plus sign, so a plus sign is stepped
        // over here.
        if (b != e && *b == '+')
            ++b;
        auto res = std::from_chars(b, e, x);
        if (res.ec == std::errc::result_out_of_range)
            Overflow(t, txt);
        // The whole trimmed text must be an integer: "12abc" or "1.5" give error 245 rather than a
        // truncated number.
        if (res.ec != std::errc() || res.ptr != e || txt.empty())
            throw SqlError(245, "Conversion failed when converting the nvarchar value '" + *s +
                                    "' to data type " + t.ToString() + ".");
    } else {
        throw SqlError(206, std::string("Operand type clash: ") + SourceTypeName(v) +
                                " is incompatible with " + t.ToString());
    }
    // For example 300 converted to tinyint fails with error 220, naming the value 300.
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    switch (t.kind) {
    case TypeKind::TinyInt:
        lo = 0, hi = 255;
        break;
    case TypeKind::SmallInt:
        lo = -32768, hi = 32767;
        break;
    case TypeKind::Int:
        lo = INT32_MIN, hi = INT32_MAX;
        break;
    default:
        break;
    }
    if (x < lo || x > hi)
        Overflow(t, std::to_string(x));
    return x;
}

// A Blob is the one non-null alternative left at the end; WriteValue handles null before it calls
// here.
double ToDouble(const Value& v, const SqlType& t)
{
    if (auto* i = std::get_if<int64_t>(&v))
        return double(*i);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    if (auto* s = std::get_if<std::string>(&v)) {
        const std::string txt = Trim(*s);
        double d = 0;
        auto res = std::from_chars(txt.data(), txt.data() + txt.size(), d);
        // The whole trimmed text must parse, so "1e3" gives 1000 and " 2.5 " gives 2.5, while
        // "2.5x" gives error 8114.
        if (res.ec == std::errc() && res.ptr == txt.data() + txt.size() && !txt.empty())
            return d;
        throw SqlError(8114, "Error converting data type nvarchar to " + t.ToString() + ".");
    }
    throw SqlError(206, std::string("Operand type clash: varbinary is incompatible with ") + t.ToString());
}

// Returns the magnitude scaled by 10^scale; precision bounds the total digit count. For
// decimal(5,2) the integer 123 becomes 12300, while 1234 fails at once because it needs more than
// 5 - 2 = 3 integer digits.
Decimal ToDecimal(const Value& v, const SqlType& t, int precision, int scale)
{
    std::optional<Decimal> d;
    if (auto* i = std::get_if<int64_t>(&v)) {
        // Negation is done in 128 bits, so INT64_MIN, whose magnitude has no positive int64, still
        // converts.
        const u128 mag = *i < 0 ? u128(0) - u128(*i) : u128(*i);
        if (mag >= Pow10(precision - scale))
            Overflow(t, ValueText(v));
        d = Decimal{*i < 0, mag * Pow10(scale), scale};
    } else if (auto* r = std::get_if<double>(&v)) {
        if (!std::isfinite(*r))
            Overflow(t, ValueText(v));
        // %.*f rounds the double to scale digits; the largest finite double has 309 integer
        // digits, so with a sign, a point and up to 38 fraction digits the text fits in 400 bytes.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", scale, *r);
        // A double with more integer digits than ParseDecimal accepts comes back empty and is
        // reported as overflow below.
        d = ParseDecimal(buf, scale);
    } else if (auto* s = std::get_if<std::string>(&v)) {
        d = ParseDecimal(Trim(*s), scale);
        if (!d)
            throw SqlError(8114, "Error converting data type nvarchar to " + t.ToString() + ".");
    } else {
        throw SqlError(206, "Operand type clash: varbinary is incompatible with " + t.ToString());
    }
    // Checks total precision for the double and string paths; for example "12345.6" into
    // decimal(5,2) gives magnitude 1234560, which is at least 10^5, so it overflows.
    if (!d || d->magnitude >= Pow10(precision))
        Overflow(t, ValueText(v));
    // A value that rounds to zero loses its sign, so "-0.001" at scale 2 is written as positive
    // zero.
    if (d->magnitude == 0)
        d->negative = false;
    return *d;
}

// The binary form of a value: Blob bytes as they are, a string's UTF-8 bytes, an integer as 8
// big-endian bytes (1 gives seven zero bytes then 01), and a double as its 8 bytes in memory.
std::string ToBytes(const Value& v)
{
    if (auto* b = std::get_if<Blob>(&v))
        return b->bytes;
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    if (auto* i = std::get_if<int64_t>(&v)) {
        std::string r(8, '\0');
        for (int k = 0; k < 8; ++k)
            r[size_t(k)] = char(uint64_t(*i) >> (56 - 8 * k));
        return r;
    }
    double d = std::get<double>(v);
    std::string r(8, '\0');
    std::memcpy(r.data(), &d, 8);
    return r;
}

// Only strings convert to dates and times; any other value, or text ParseDateTime rejects, gives
// error 241.
DateTimeParts ToDateTime(const Value& v)
{
    if (auto* s = std::get_if<std::string>(&v))
        if (auto p = ParseDateTime(*s))
            return *p;
    throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
}

// Rounds the time of day to `scale` fractional digits, carrying into the date.
void RoundToScale(DateTimeParts& p, int scale)
{
    // unit is the tick count of the last kept digit, and adding half a unit rounds half up. At
    // scale 3 the unit is 10,000, so 123,456,789 ticks become 123,460,000; at scale 0,
    // 23:59:59.9999999 reaches a whole day and carries into the next date.
    const int64_t unit = int64_t(Pow10(7 - scale));
    p.ticks = (p.ticks + unit / 2) / unit * unit;
    if (p.ticks >= kTicksPerDay) {
        p.ticks -= kTicksPerDay;
        CivilFromDays(DaysFromCivil(p.year, p.month, p.day) + 1, p.year, p.month, p.day);
    }
}

// Least significant byte first; bytes above `bytes` are dropped, so negative integers go out as
// their low two's-complement bytes.
void WriteLE(Writer& w, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        w.U8(uint8_t(v >> (8 * i)));
}

// The date types hold years 1 to 9999; the message names nvarchar as the source whatever the value
// was.
void CheckDateRange(const DateTimeParts& p)
{
    if (p.year < 1 || p.year > 9999)
        throw SqlError(
            242,
            "The conversion of a nvarchar data type to a date data type resulted in an out-of-range value.");
}

// Three little-endian bytes holding days since the first day of year 1.
void WriteDatePart(Writer& w, const DateTimeParts& p)
{
    CheckDateRange(p);
    WriteLE(w, uint64_t(DaysFromCivil(p.year, p.month, p.day) - kDay1), 3);
}

// Writes the time of day in units of 10^-scale seconds; callers round with RoundToScale first,
// since the division here only truncates.
void WriteTimePart(Writer& w, const DateTimeParts& p, int scale)
{
    WriteLE(w, uint64_t(p.ticks / int64_t(Pow10(7 - scale))), TimeBytes(scale));
}

// length counts characters, so the byte limit is length times unit (2 for UTF-16). Fixed kinds are
// padded to the limit with spaces (for UTF-16 a space is 0x20 0x00) or zero bytes for binary; for
// example nchar(3) holding "ab" grows from 4 bytes to 6. Max types are neither checked nor padded.
std::string PadOrCheck(std::string bytes, const SqlType& t, size_t unit, char pad)
{
    if (t.IsMax())
        return bytes;
    const size_t limit = size_t(t.length) * unit;
    if (bytes.size() > limit)
        throw SqlError(8152, "String or binary data would be truncated.");
    if (t.kind == TypeKind::NChar || t.kind == TypeKind::Char || t.kind == TypeKind::Binary) {
        while (bytes.size() < limit) {
            bytes += pad;
            if (unit == 2)
                bytes += '\0';
        }
    }
    return bytes;
}

// Copies the UTF-16 code units as they lie in memory, two bytes each.
std::string Utf16Bytes(const std::string& utf8)
{
    const std::u16string s = Utf8ToUtf16(utf8);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// The text, ntext and image value layout: a length byte of 16, the 16-byte text pointer and the
// 8-byte timestamp, both the same fixed bytes for every value, then a 4-byte data length and the
// data.
void WriteTextPointerValue(Writer& w, std::string_view bytes)
{
    static const uint8_t kPointer[16] = {0x64, 0x75, 0x6D, 0x6D, 0x79, 0x20, 0x74, 0x65,
                                         0x78, 0x74, 0x70, 0x74, 0x72, 0x00, 0x00, 0x00};
    static const uint8_t kTimestamp[8] = {0x64, 0x75, 0x6D, 0x6D, 0x79, 0x54, 0x53, 0x00};
    w.U8(16);
    w.Raw(kPointer, 16);
    w.Raw(kTimestamp, 8);
    w.U32(uint32_t(bytes.size()));
    w.Raw(bytes);
}

} // namespace

// Normalizes first: whitespace, double quotes and brackets are dropped, letters are lower-cased
// and a dbo. or sys. prefix is removed, so "[NVARCHAR] ( 50 )" becomes "nvarchar(50)". Removing
// spaces is also what turns "double precision" into the "doubleprecision" handled below.
std::optional<SqlType> SqlType::Parse(std::string_view declared)
{
    std::string s;
    for (char c : declared)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '"' && c != '[' && c != ']')
            s += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (s.starts_with("dbo.") || s.starts_with("sys."))
        s = s.substr(4);
    std::string name = s.substr(0, s.find('('));
    std::vector<std::string> args;
    if (const size_t open = s.find('('); open != std::string::npos) {
        // An opening parenthesis must be matched by a closing one at the very end, else the
        // declaration is rejected.
        if (s.back() != ')')
            return std::nullopt;
        // The text between the parentheses is split at commas: "decimal(10,2)" gives "10" and "2",
        // while "decimal()" gives one empty argument that fails to parse as a number below.
        std::string inner = s.substr(open + 1, s.size() - open - 2);
        size_t start = 0;
        while (true) {
            const size_t comma = inner.find(',', start);
            args.push_back(inner.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // sysname is taken as nvarchar(128); sysname with arguments matches no entry and is rejected.
    if (name == "sysname" && args.empty())
        return SqlType{TypeKind::NVarChar, 128, 0, 0};
    if (name == "doubleprecision")
        name = "float";
    std::optional<TypeKind> kind;
    for (const auto& n : kNames)
        if (name == n.name)
            kind = n.kind;
    // Unknown names and more than two arguments are rejected.
    if (!kind || args.size() > 2)
        return std::nullopt;
    SqlType t = Of(*kind);
    std::vector<int> nums;
    for (const auto& a : args) {
        // max, or -1, is valid only as the single argument of a varying kind, and it ends parsing
        // at once.
        if (a == "max" || a == "-1") {
            if (!IsVarLength(t.kind) || args.size() != 1)
                return std::nullopt;
            t.length = kMax;
            return t;
        }
        int n = 0;
        auto res = std::from_chars(a.data(), a.data() + a.size(), n);
        if (res.ec != std::errc() || res.ptr != a.data() + a.size())
            return std::nullopt;
        nums.push_back(n);
    }
    // A bare name keeps the defaults from Of.
    if (nums.empty())
        return t;
    // A sized kind takes one length: 1 to 4000 for the N kinds, 1 to 8000 otherwise.
    if (IsSized(t.kind) && nums.size() == 1) {
        const bool wide = t.kind == TypeKind::NVarChar || t.kind == TypeKind::NChar;
        if (nums[0] < 1 || nums[0] > (wide ? 4000 : 8000))
            return std::nullopt;
        t.length = nums[0];
    } else if (t.kind == TypeKind::Decimal || t.kind == TypeKind::Numeric) {
        t.precision = nums[0];
        t.scale = nums.size() > 1 ? nums[1] : 0;
        if (t.precision < 1 || t.precision > 38 || t.scale < 0 || t.scale > t.precision)
            return std::nullopt;
    } else if (HasFractionScale(t.kind) && nums.size() == 1) {
        if (nums[0] < 0 || nums[0] > 7)
            return std::nullopt;
        t.scale = nums[0];
    } else if (t.kind == TypeKind::Float && nums.size() == 1) {
        if (nums[0] < 1 || nums[0] > 53)
            return std::nullopt;
        if (nums[0] <= 24)
            t.kind = TypeKind::Real;
    } else {
        return std::nullopt;
    }
    return t;
}

// The defaults of a bare declaration: length 1 for sized kinds, decimal(18,0), and scale 7 for the
// time kinds.
SqlType SqlType::Of(TypeKind kind)
{
    SqlType t{kind, 0, 0, 0};
    if (IsSized(kind))
        t.length = 1;
    if (kind == TypeKind::Decimal || kind == TypeKind::Numeric)
        t.precision = 18;
    if (HasFractionScale(kind))
        t.scale = 7;
    return t;
}

// The canonical form used in error messages, such as "nvarchar(max)", "decimal(18,0)" or
// "datetime2(7)"; float and real never show a precision.
std::string SqlType::ToString() const
{
    std::string name;
    for (const auto& n : kNames)
        if (n.kind == kind && std::strcmp(n.name, "integer") != 0 && std::strcmp(n.name, "dec") != 0)
            name = n.name;
    if (IsSized(kind))
        return name + "(" + (IsMax() ? std::string("max") : std::to_string(length)) + ")";
    if (kind == TypeKind::Decimal || kind == TypeKind::Numeric)
        return name + "(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    if (HasFractionScale(kind))
        return name + "(" + std::to_string(scale) + ")";
    return name;
}

// Writes the TYPE_INFO for t: a type byte, then length, precision and scale, or collation as the
// kind needs. Lengths are in bytes, so nvarchar(50) writes 100, and a max type writes 0xFFFF,
// which marks its values as PLP.
void WriteTypeInfo(Writer& w, const SqlType& t, bool inColumnMetadata)
{
    auto sized = [&](uint8_t type, int unit, bool collation) {
        w.U8(type);
        w.U16(t.IsMax() ? 0xFFFF : uint16_t(t.length * unit));
        if (collation)
            w.Raw(kCollation, 5);
    };
    // The text, ntext and image layout: a 4-byte maximum length, the collation for the character
    // kinds, and in column metadata also the table name of the text pointer.
    auto longText = [&](uint8_t type, bool collation) {
        w.U8(type);
        // ntext is given a different maximum from text and image.
        w.U32(type == 0x63 ? 0x7FFFFFFE : 0x7FFFFFFF);
        if (collation)
            w.Raw(kCollation, 5);
        if (inColumnMetadata) {
            // Table name of the text pointer: one part, empty (a computed result has no base table).
            w.U8(1);
            w.USVarChar(u"");
        }
    };
    switch (t.kind) {
    case TypeKind::TinyInt:
        // All four integer kinds share one type byte and differ only in their 1, 2, 4 or 8 length,
        // which ReadParamValue maps back to a kind.
        w.U8(0x26), w.U8(1);
        break;
    case TypeKind::SmallInt:
        w.U8(0x26), w.U8(2);
        break;
    case TypeKind::Int:
        w.U8(0x26), w.U8(4);
        break;
    case TypeKind::BigInt:
        w.U8(0x26), w.U8(8);
        break;
    case TypeKind::Bit:
        w.U8(0x68), w.U8(1);
        break;
    case TypeKind::Float:
        w.U8(0x6D), w.U8(8);
        break;
    case TypeKind::Real:
        w.U8(0x6D), w.U8(4);
        break;
    case TypeKind::Money:
        w.U8(0x6E), w.U8(8);
        break;
    case TypeKind::Decimal:
    case TypeKind::Numeric:
        w.U8(t.kind == TypeKind::Decimal ? 0x6A : 0x6C);
        // The length counts the sign byte plus the magnitude, so precision 18 writes 9.
        w.U8(uint8_t(1 + DecimalBytes(t.precision)));
        w.U8(uint8_t(t.precision));
        w.U8(uint8_t(t.scale));
        break;
    case TypeKind::NVarChar:
        sized(0xE7, 2, true);
        break;
    case TypeKind::NChar:
        sized(0xEF, 2, true);
        break;
    case TypeKind::VarChar:
        sized(0xA7, 1, true);
        break;
    case TypeKind::Char:
        sized(0xAF, 1, true);
        break;
    case TypeKind::VarBinary:
        sized(0xA5, 1, false);
        break;
    case TypeKind::Binary:
        sized(0xAD, 1, false);
        break;
    case TypeKind::NText:
        longText(0x63, true);
        break;
    case TypeKind::Text:
        longText(0x23, true);
        break;
    case TypeKind::Image:
        longText(0x22, false);
        break;
    case TypeKind::UniqueIdentifier:
        w.U8(0x24), w.U8(16);
        break;
    case TypeKind::Date:
        // date has no length or scale in its type info.
        w.U8(0x28);
        break;
    case TypeKind::Time:
        w.U8(0x29), w.U8(uint8_t(t.scale));
        break;
    case TypeKind::DateTime:
        w.U8(0x6F), w.U8(8);
        break;
    case TypeKind::DateTime2:
        w.U8(0x2A), w.U8(uint8_t(t.scale));
        break;
    case TypeKind::DateTimeOffset:
        w.U8(0x2B), w.U8(uint8_t(t.scale));
        break;
    case TypeKind::Xml:
        // The byte after the type is zero: no schema follows, unlike the non-zero case
        // ReadParamValue skips over.
        w.U8(0xF1), w.U8(0);
        break;
    }
}

// PLP form: the total length in 8 bytes, the whole value as one chunk with a 4-byte length, then a
// zero-length chunk that ends it. An empty value writes only the total 0 and the terminator, since
// a chunk of length 0 would end the value.
void WritePlp(Writer& w, std::string_view bytes)
{
    w.U64(bytes.size());
    if (!bytes.empty()) {
        w.U32(uint32_t(bytes.size()));
        w.Raw(bytes);
    }
    w.U32(0);
}

// The kinds SET TEXTSIZE applies to: text, ntext, image, and the varying kinds only when declared
// (max).
bool CutByTextSize(const SqlType& t)
{
    switch (t.kind) {
    case TypeKind::NText:
    case TypeKind::Text:
    case TypeKind::Image:
        return true;
    case TypeKind::NVarChar:
    case TypeKind::VarChar:
    case TypeKind::VarBinary:
        return t.IsMax();
    default:
        return false;
    }
}

namespace {

// The first textSize bytes of a value SET TEXTSIZE governs; whole UTF-16 units of the N types.
std::string CutToTextSize(std::string bytes, const SqlType& t, size_t textSize)
{
    // Only those kinds are cut, and only when longer than textSize.
    if (!CutByTextSize(t) || bytes.size() <= textSize)
        return bytes;
    const bool wide = t.kind == TypeKind::NVarChar || t.kind == TypeKind::NText;
    // The wide kinds are cut to an even byte count, so textSize 5 on ntext keeps 4 bytes, two
    // whole UTF-16 units.
    bytes.resize(wide ? textSize & ~size_t(1) : textSize);
    return bytes;
}

} // namespace

// Converts v to t and writes it with the length prefix its kind needs; textSize only limits the
// kinds CutByTextSize names. Conversion errors are thrown as SqlError before anything of the value
// is written.
void WriteValue(Writer& w, const SqlType& t, const Value& v, size_t textSize)
{
    const bool null = IsNull(v);
    if (null) {
        // Null takes the form of each kind's length prefix: the all-ones PLP total, 0xFFFF for
        // 2-byte lengths, or a zero length byte.
        if (t.UsesPlp())
            w.U64(~uint64_t(0));
        else if (t.kind == TypeKind::NVarChar || t.kind == TypeKind::NChar || t.kind == TypeKind::VarChar ||
                 t.kind == TypeKind::Char || t.kind == TypeKind::VarBinary || t.kind == TypeKind::Binary)
            w.U16(0xFFFF);
        else
            w.U8(0); // byte-length types and the text pointer of text, ntext, image
        return;
    }
    switch (t.kind) {
    case TypeKind::TinyInt:
        // A length byte and then the little-endian value; after the range check the low bytes are
        // the two's-complement form, so smallint -1 goes out as 02 FF FF.
        w.U8(1), WriteLE(w, uint64_t(ToInteger(v, t)), 1);
        break;
    case TypeKind::SmallInt:
        w.U8(2), WriteLE(w, uint64_t(ToInteger(v, t)), 2);
        break;
    case TypeKind::Int:
        w.U8(4), WriteLE(w, uint64_t(ToInteger(v, t)), 4);
        break;
    case TypeKind::BigInt:
        w.U8(8), WriteLE(w, uint64_t(ToInteger(v, t)), 8);
        break;
    case TypeKind::Bit: {
        // "true" and "false", in any case and with surrounding spaces, map to 1 and 0; a double is
        // 1 when non-zero; anything else goes through ToInteger with a bigint target, so "5" gives
        // 1 and "abc" gives error 245.
        int64_t b = 0;
        if (auto* s = std::get_if<std::string>(&v);
            s && (EqualsNoCase(Trim(*s), "true") || EqualsNoCase(Trim(*s), "false")))
            b = EqualsNoCase(Trim(*s), "true");
        else if (std::holds_alternative<double>(v))
            b = std::get<double>(v) != 0;
        else
            b = ToInteger(v, SqlType::Of(TypeKind::BigInt)) != 0;
        w.U8(1), w.U8(uint8_t(b));
        break;
    }
    case TypeKind::Float: {
        const double d = ToDouble(v, t);
        w.U8(8), w.Raw(&d, 8);
        break;
    }
    case TypeKind::Real: {
        const double d = ToDouble(v, t);
        // A finite double beyond the largest float raises 8115 instead of turning into a float
        // infinity.
        if (std::isfinite(d) && std::fabs(d) > 3.40282347e38)
            Overflow(t, ValueText(v));
        const float f = float(d);
        w.U8(4), w.Raw(&f, 4);
        break;
    }
    case TypeKind::Money: {
        // Money is taken as a decimal(19,4), so its magnitude is in ten-thousandths; 1.5 becomes
        // 15000.
        const Decimal d = ToDecimal(v, t, 19, 4);
        // The range is that of a 64-bit integer of ten-thousandths, one more on the negative side.
        if (d.magnitude > u128(INT64_MAX) + (d.negative ? 1 : 0))
            Overflow(t, ValueText(v));
        const int64_t m = d.negative ? int64_t(u128(0) - d.magnitude) : int64_t(d.magnitude);
        // The 8 bytes go as the high 32 bits and then the low 32 bits, each little-endian, so
        // 15000 writes four zero bytes and then 98 3A 00 00.
        w.U8(8), w.U32(uint32_t(uint64_t(m) >> 32)), w.U32(uint32_t(uint64_t(m)));
        break;
    }
    case TypeKind::Decimal:
    case TypeKind::Numeric: {
        WriteDecimalValue(w, t, ToDecimal(v, t, t.precision, t.scale));
        break;
    }
    case TypeKind::NVarChar:
    case TypeKind::NChar:
    case TypeKind::VarChar:
    case TypeKind::Char:
    case TypeKind::VarBinary:
    case TypeKind::Binary: {
        // The N kinds become UTF-16 with 2-byte units, char and varchar become CP-1252 from the
        // UTF-8 text, and binary kinds take ToBytes with zero padding.
        std::string bytes;
        size_t unit = 1;
        char pad = ' ';
        if (t.kind == TypeKind::NVarChar || t.kind == TypeKind::NChar) {
            bytes = Utf16Bytes(ValueText(v)), unit = 2;
        } else if (t.kind == TypeKind::VarChar || t.kind == TypeKind::Char) {
            bytes = Utf8ToCp1252(ValueText(v));
        } else {
            bytes = ToBytes(v), pad = '\0';
        }
        bytes = PadOrCheck(std::move(bytes), t, unit, pad);
        // Max types go as PLP, cut to TEXTSIZE; the rest take a 2-byte length and their bytes.
        if (t.IsMax()) {
            WritePlp(w, CutToTextSize(std::move(bytes), t, textSize));
        } else {
            w.U16(uint16_t(bytes.size()));
            w.Raw(bytes);
        }
        break;
    }
    case TypeKind::NText:
        // Same conversions as the sized kinds, with no length check and cut to TEXTSIZE.
        WriteTextPointerValue(w, CutToTextSize(Utf16Bytes(ValueText(v)), t, textSize));
        break;
    case TypeKind::Text:
        WriteTextPointerValue(w, CutToTextSize(Utf8ToCp1252(ValueText(v)), t, textSize));
        break;
    case TypeKind::Image:
        WriteTextPointerValue(w, CutToTextSize(ToBytes(v), t, textSize));
        break;
    case TypeKind::Xml:
        // xml is always UTF-16 in PLP form and is never cut by TEXTSIZE.
        WritePlp(w, Utf16Bytes(ValueText(v)));
        break;
    case TypeKind::UniqueIdentifier: {
        // A 16-byte Blob is taken as the wire bytes as they are; a string is parsed as GUID text;
        // any other value gives error 8169.
        std::optional<std::string> g;
        if (auto* b = std::get_if<Blob>(&v); b && b->bytes.size() == 16)
            g = b->bytes;
        else if (auto* s = std::get_if<std::string>(&v))
            g = ParseGuid(*s);
        if (!g)
            throw SqlError(8169,
                           "Conversion failed when converting from a character string to uniqueidentifier.");
        w.U8(16), w.Raw(*g);
        break;
    }
    case TypeKind::Date:
    case TypeKind::Time:
    case TypeKind::DateTime2:
    case TypeKind::DateTimeOffset:
    case TypeKind::DateTime:
        WriteDateTimeValue(w, t, ToDateTime(v));
        break;
    }
}

// A length byte, a sign byte (1 for positive, 0 for negative), then the magnitude little-endian in
// DecimalBytes bytes; decimal(5,2) -1.25 has magnitude 125 and writes 05 00 7D 00 00 00.
void WriteDecimalValue(Writer& w, const SqlType& t, const Decimal& d)
{
    const int bytes = DecimalBytes(t.precision);
    w.U8(uint8_t(1 + bytes));
    w.U8(d.negative ? 0 : 1);
    for (int i = 0; i < bytes; ++i)
        w.U8(uint8_t(d.magnitude >> (8 * i)));
}

// Lays out each date and time kind: date as 3 day bytes; time rounded to scale; datetime2 as time
// then date; datetimeoffset as UTC time and date then the offset; datetime as days since 1900 and
// 1/300 seconds.
void WriteDateTimeValue(Writer& w, const SqlType& t, DateTimeParts p)
{
    switch (t.kind) {
    case TypeKind::Date:
        w.U8(3), WriteDatePart(w, p);
        break;
    case TypeKind::Time:
        RoundToScale(p, t.scale);
        w.U8(uint8_t(TimeBytes(t.scale))), WriteTimePart(w, p, t.scale);
        break;
    case TypeKind::DateTime2:
        RoundToScale(p, t.scale);
        w.U8(uint8_t(TimeBytes(t.scale) + 3)), WriteTimePart(w, p, t.scale), WriteDatePart(w, p);
        break;
    case TypeKind::DateTimeOffset: {
        RoundToScale(p, t.scale);
        // The wire keeps the UTC time and the offset; the text keeps the local time.
        const int64_t total = (DaysFromCivil(p.year, p.month, p.day) * kTicksPerDay + p.ticks) -
                              int64_t(p.offsetMinutes) * 600000000LL;
        int64_t days = total / kTicksPerDay;
        int64_t ticks = total % kTicksPerDay;
        if (ticks < 0)
            ticks += kTicksPerDay, --days;
        DateTimeParts utc = p;
        utc.ticks = ticks;
        CivilFromDays(days, utc.year, utc.month, utc.day);
        w.U8(uint8_t(TimeBytes(t.scale) + 5)), WriteTimePart(w, utc, t.scale), WriteDatePart(w, utc);
        // The offset in minutes, as a signed 16-bit value.
        w.U16(uint16_t(int16_t(p.offsetMinutes)));
        break;
    }
    default: { // datetime
        CheckDateRange(p);
        int64_t days = DaysFromCivil(p.year, p.month, p.day) - kDay1900;
        // Ticks to 1/300 second, rounded: one second is 10^7 ticks and gives 300, and 5 ms (50,000
        // ticks) gives (150000 + 50000) / 100000 = 2. A value that rounds to a whole day carries
        // into the next day.
        int64_t t300 = (p.ticks * 3 + 50000) / 100000; // 1/300 s, rounded
        if (t300 >= 300LL * 86400)
            t300 -= 300LL * 86400, ++days;
        // datetime starts at 1753, so earlier years give error 242 even though the day count was
        // already made.
        if (p.year < 1753)
            throw SqlError(242, "The conversion of a nvarchar data type to a datetime data type resulted in "
                                "an out-of-range value.");
        w.U8(8), w.U32(uint32_t(int32_t(days))), w.U32(uint32_t(t300));
        break;
    }
    }
}

// Picks a result column type from its values: any string, or blobs mixed with numbers, gives
// nvarchar sized to the longest text in UTF-16 units (max past 4000); blobs alone give varbinary
// sized to the longest blob (max past 8000); any double gives float; an integer outside 32 bits
// gives bigint; otherwise int, including an all-null column. Lengths are at least 1.
SqlType InferType(const std::vector<std::vector<Value>>& rows, size_t column)
{
    bool anyInt = false, anyReal = false, anyText = false, anyBlob = false, bigInt = false;
    size_t textLen = 1, blobLen = 1;
    for (const auto& row : rows) {
        const Value& v = row[column];
        if (!IsNull(v)) // every value counts, should the column become text
            textLen = std::max(textLen, Utf8ToUtf16(ValueText(v)).size());
        if (auto* i = std::get_if<int64_t>(&v)) {
            anyInt = true;
            bigInt |= *i < INT32_MIN || *i > INT32_MAX;
        } else if (std::holds_alternative<double>(v)) {
            anyReal = true;
        } else if (std::holds_alternative<std::string>(v)) {
            anyText = true;
        } else if (auto* b = std::get_if<Blob>(&v)) {
            anyBlob = true;
            blobLen = std::max(blobLen, b->bytes.size());
        }
    }
    if (anyText || (anyBlob && (anyInt || anyReal)))
        return SqlType{TypeKind::NVarChar, textLen > 4000 ? SqlType::kMax : int(textLen), 0, 0};
    if (anyBlob)
        return SqlType{TypeKind::VarBinary, blobLen > 8000 ? SqlType::kMax : int(blobLen), 0, 0};
    if (anyReal)
        return SqlType::Of(TypeKind::Float);
    if (bigInt)
        return SqlType::Of(TypeKind::BigInt);
    return SqlType::Of(TypeKind::Int);
}

// ---- RPC parameters ----

std::pair<SqlType, Value> ReadParamValue(Reader& r)
{
    // Reads one RPC parameter's TYPE_INFO and value and returns the declared type with the value
    // as a Value: wide and CP-1252 text become UTF-8 strings, binary becomes a Blob, and money,
    // datetime, guid and long decimals become text. A zero length (or 0xFFFF, or all ones, as each
    // layout has it) means null; malformed layouts throw ProtocolError.
    const uint8_t type = r.U8();
    // Little-endian; 2, 4 and 8 bytes are sign-extended, while 1 byte stays unsigned, giving
    // tinyint its 0 to 255.
    auto fixedInt = [&](TypeKind k, int bytes) {
        uint64_t u = 0;
        const uint8_t* p = r.Take(size_t(bytes));
        for (int i = 0; i < bytes; ++i)
            u |= uint64_t(p[i]) << (8 * i);
        int64_t x = bytes == 8   ? int64_t(u)
                    : bytes == 4 ? int64_t(int32_t(u))
                    : bytes == 2 ? int64_t(int16_t(u))
                                 : int64_t(u);
        return std::pair<SqlType, Value>(SqlType::Of(k), x);
    };
    auto readInt = [&](TypeKind k, int len) -> std::pair<SqlType, Value> {
        if (len == 0)
            return {SqlType::Of(k), Value{}};
        if (len != 1 && len != 2 && len != 4 && len != 8)
            throw ProtocolError("bad integer length");
        return fixedInt(k, len);
    };
    // Any declared length other than 1, 2 or 4 maps to bigint; readInt then rejects lengths
    // outside 1, 2, 4 and 8.
    auto intKind = [](int len) {
        return len == 1   ? TypeKind::TinyInt
               : len == 2 ? TypeKind::SmallInt
               : len == 4 ? TypeKind::Int
                          : TypeKind::BigInt;
    };
    // A real is widened to double, but the type reported stays Real.
    auto readFloat = [&](int len) -> std::pair<SqlType, Value> {
        SqlType t = SqlType::Of(len == 4 ? TypeKind::Real : TypeKind::Float);
        if (len == 0)
            return {t, Value{}};
        if (len == 4) {
            float f;
            std::memcpy(&f, r.Take(4), 4);
            return {t, double(f)};
        }
        if (len != 8)
            throw ProtocolError("bad float length");
        double d;
        std::memcpy(&d, r.Take(8), 8);
        return {t, d};
    };
    // A 4-byte value is a signed 32-bit count of ten-thousandths, an 8-byte one is high half then
    // low half; both are returned as text with four decimals, so 15000 gives "1.5000", and both
    // report the Money kind.
    auto readMoney = [&](int len) -> std::pair<SqlType, Value> {
        SqlType t = SqlType::Of(TypeKind::Money);
        if (len == 0)
            return {t, Value{}};
        int64_t m;
        if (len == 4) {
            m = int32_t(r.U32());
        } else if (len == 8) {
            const uint64_t hi = r.U32();
            m = int64_t(hi << 32 | r.U32());
        } else {
            throw ProtocolError("bad money length");
        }
        Decimal d{m < 0, m < 0 ? u128(0) - u128(m) : u128(m), 4};
        return {t, FormatDecimal(d)};
    };
    // 4 bytes: unsigned 16-bit days since 1900 and minutes of the day. 8 bytes: signed days and
    // 1/300 seconds, turned into ticks as (x * 100000 + 1) / 3, so 2 gives 66,667. The result is
    // text in datetime form.
    auto readDateTime = [&](int len) -> std::pair<SqlType, Value> {
        SqlType t = SqlType::Of(TypeKind::DateTime);
        if (len == 0)
            return {t, Value{}};
        DateTimeParts p;
        p.hasDate = p.hasTime = true;
        int64_t days;
        if (len == 4) {
            days = r.U16();
            p.ticks = int64_t(r.U16()) * 600000000LL;
        } else if (len == 8) {
            days = int32_t(r.U32());
            p.ticks = (int64_t(r.U32()) * 100000 + 1) / 3;
        } else {
            throw ProtocolError("bad datetime length");
        }
        CivilFromDays(kDay1900 + days, p.year, p.month, p.day);
        return {t, FormatDateTime(t, p)};
    };
    // The wide kinds decode UTF-16 to UTF-8 and need an even byte count; binary kinds become a
    // Blob; the rest are CP-1252 converted to UTF-8.
    auto readChars = [&](TypeKind k, std::string bytes) -> Value {
        const bool wide =
            k == TypeKind::NVarChar || k == TypeKind::NChar || k == TypeKind::NText || k == TypeKind::Xml;
        if (wide) {
            if (bytes.size() % 2)
                throw ProtocolError("odd UTF-16 length");
            return Utf16ToUtf8(
                std::u16string_view(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
        }
        if (k == TypeKind::VarBinary || k == TypeKind::Binary || k == TypeKind::Image)
            return Blob{std::move(bytes)};
        return Cp1252ToUtf8(bytes);
    };
    // An all-ones total means null; otherwise chunks are appended until a zero-length chunk, and
    // the chunk lengths alone decide how much is read.
    auto readPlp = [&](TypeKind k) -> Value {
        const uint64_t total = r.U64();
        if (total == ~uint64_t(0))
            return Value{};
        std::string bytes;
        while (true) {
            const uint32_t chunk = r.U32();
            if (chunk == 0)
                break;
            const uint8_t* p = r.Take(chunk);
            bytes.append(reinterpret_cast<const char*>(p), chunk);
        }
        return readChars(k, std::move(bytes));
    };
    // The length must match the parts exactly: datetime2(7) is 5 + 3 = 8 bytes and
    // datetimeoffset(7) is 5 + 3 + 2 = 10.
    auto readDateParts = [&](int scale, bool date, bool time, bool offset, int len) {
        DateTimeParts p;
        const int tb = time ? TimeBytes(scale) : 0;
        if (len != tb + (date ? 3 : 0) + (offset ? 2 : 0))
            throw ProtocolError("bad date/time length");
        if (time) {
            uint64_t u = 0;
            const uint8_t* b = r.Take(size_t(tb));
            for (int i = 0; i < tb; ++i)
                u |= uint64_t(b[i]) << (8 * i);
            // Units of 10^-scale seconds become ticks; a value of a day or more is rejected.
            p.ticks = int64_t(u) * int64_t(Pow10(7 - scale));
            if (p.ticks >= kTicksPerDay)
                throw ProtocolError("time out of range");
            p.hasTime = true;
        }
        if (date) {
            const uint8_t* b = r.Take(3);
            // Three little-endian bytes of days since the first day of year 1.
            const int64_t days = b[0] | b[1] << 8 | b[2] << 16;
            CivilFromDays(kDay1 + days, p.year, p.month, p.day);
            p.hasDate = true;
        }
        if (offset) {
            p.offsetMinutes = int16_t(r.U16());
            // The offset may be at most 840 minutes, fourteen hours, either way.
            if (p.offsetMinutes < -840 || p.offsetMinutes > 840)
                throw ProtocolError("offset out of range");
            p.hasOffset = true;
            // The wire holds UTC; the text form keeps local time.
            int64_t total = DaysFromCivil(p.year, p.month, p.day) * kTicksPerDay + p.ticks +
                            int64_t(p.offsetMinutes) * 600000000LL;
            int64_t days = total / kTicksPerDay;
            p.ticks = total % kTicksPerDay;
            if (p.ticks < 0)
                p.ticks += kTicksPerDay, --days;
            CivilFromDays(days, p.year, p.month, p.day);
        }
        return p;
    };

    // The fixed-length codes carry no length; the nullable codes carry a declared maximum and then
    // the actual length.
    switch (type) {
    case 0x30:
        return fixedInt(TypeKind::TinyInt, 1);
    case 0x34:
        return fixedInt(TypeKind::SmallInt, 2);
    case 0x38:
        return fixedInt(TypeKind::Int, 4);
    case 0x7F:
        return fixedInt(TypeKind::BigInt, 8);
    case 0x32: {
        // Any non-zero byte is read as 1.
        auto [t, v] = fixedInt(TypeKind::Bit, 1);
        return {t, int64_t(std::get<int64_t>(v) != 0)};
    }
    case 0x3B:
        return readFloat(4);
    case 0x3E:
        return readFloat(8);
    case 0x3C:
        return readMoney(8);
    case 0x7A:
        return readMoney(4);
    case 0x3D:
        return readDateTime(8);
    case 0x3A:
        return readDateTime(4);
    case 0x26: {
        // The actual length must be 0 (null) or equal to the declared one.
        const int max = r.U8();
        const int len = r.U8();
        if (len != 0 && len != max)
            throw ProtocolError("integer length differs from its type");
        return readInt(intKind(max), len);
    }
    case 0x68: {
        // The declared maximum is skipped; only the actual length matters.
        r.U8();
        const int len = r.U8();
        if (len == 0)
            return {SqlType::Of(TypeKind::Bit), Value{}};
        if (len != 1)
            throw ProtocolError("bad bit length");
        return {SqlType::Of(TypeKind::Bit), int64_t(r.U8() != 0)};
    }
    case 0x6D:
        r.U8();
        return readFloat(r.U8());
    case 0x6E:
        r.U8();
        return readMoney(r.U8());
    case 0x6F:
        r.U8();
        return readDateTime(r.U8());
    case 0x24: {
        r.U8();
        const int len = r.U8();
        SqlType t = SqlType::Of(TypeKind::UniqueIdentifier);
        if (len == 0)
            return {t, Value{}};
        if (len != 16)
            throw ProtocolError("bad guid length");
        const uint8_t* p = r.Take(16);
        return {t, FormatGuid(std::string_view(reinterpret_cast<const char*>(p), 16))};
    }
    case 0x6A:
    case 0x6C:
    case 0x37:
    case 0x3F: {
        // Nullable and older decimal and numeric codes share one layout: maximum length,
        // precision, scale, then the value's length of 2 to 17 bytes.
        r.U8();
        SqlType t = SqlType::Of(type == 0x6C || type == 0x3F ? TypeKind::Numeric : TypeKind::Decimal);
        t.precision = r.U8();
        t.scale = r.U8();
        if (t.precision < 1 || t.precision > 38 || t.scale > t.precision)
            throw ProtocolError("bad decimal precision");
        const int len = r.U8();
        if (len == 0)
            return {t, Value{}};
        if (len < 2 || len > 17)
            throw ProtocolError("bad decimal length");
        Decimal d;
        // A sign byte of 0 means negative; the magnitude is little-endian, so it is built from the
        // last byte down.
        d.negative = r.U8() == 0;
        d.scale = t.scale;
        const uint8_t* p = r.Take(size_t(len - 1));
        for (int i = len - 2; i >= 0; --i)
            d.magnitude = d.magnitude << 8 | p[i];
        if (d.magnitude == 0)
            d.negative = false;
        std::string text = FormatDecimal(d);
        // Values a double holds exactly enough go to SQLite as numbers, so they compare and sort as numbers.
        size_t digits = 0;
        // Counts digits only: "123.45" has 5 and is returned as a double, while 16 or more digits
        // stay text.
        for (char c : text)
            digits += c >= '0' && c <= '9';
        if (digits <= 15)
            return {t, std::strtod(text.c_str(), nullptr)};
        return {t, text};
    }
    case 0x28: {
        const int len = r.U8();
        SqlType t = SqlType::Of(TypeKind::Date);
        if (len == 0)
            return {t, Value{}};
        // date carries only the 3 day bytes, with no scale.
        return {t, FormatDateTime(t, readDateParts(0, true, false, false, len))};
    }
    case 0x29:
    case 0x2A:
    case 0x2B: {
        SqlType t = SqlType::Of(type == 0x29   ? TypeKind::Time
                                : type == 0x2A ? TypeKind::DateTime2
                                               : TypeKind::DateTimeOffset);
        t.scale = r.U8();
        if (t.scale > 7)
            throw ProtocolError("bad time scale");
        const int len = r.U8();
        if (len == 0)
            return {t, Value{}};
        // time has no date part, datetime2 adds one, and datetimeoffset adds the offset too.
        return {t, FormatDateTime(t, readDateParts(t.scale, type != 0x29, true, type == 0x2B, len))};
    }
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
    case 0xA5:
    case 0xAD: {
        const TypeKind k = type == 0xA7   ? TypeKind::VarChar
                           : type == 0xAF ? TypeKind::Char
                           : type == 0xE7 ? TypeKind::NVarChar
                           : type == 0xEF ? TypeKind::NChar
                           : type == 0xA5 ? TypeKind::VarBinary
                                          : TypeKind::Binary;
        // The maximum is in bytes and 0xFFFF marks PLP; the character kinds are followed by 5
        // collation bytes.
        const uint16_t max = r.U16();
        if (type != 0xA5 && type != 0xAD)
            r.Skip(5); // collation
        const bool wide = k == TypeKind::NVarChar || k == TypeKind::NChar;
        // Lengths count characters, half the bytes for the N kinds and at least 1: a maximum of
        // 100 on nvarchar gives nvarchar(50), a maximum of 0 gives length 1.
        SqlType t{k, max == 0xFFFF ? SqlType::kMax : std::max(1, wide ? max / 2 : int(max)), 0, 0};
        if (max == 0xFFFF)
            return {t, readPlp(k)};
        const uint16_t len = r.U16();
        if (len == 0xFFFF)
            return {t, Value{}};
        const uint8_t* p = r.Take(len);
        return {t, readChars(k, std::string(reinterpret_cast<const char*>(p), len))};
    }
    case 0x27:
    case 0x2F:
    case 0x25:
    case 0x2D: {
        // The older 1-byte-length codes, where an actual length of 0 is read as null.
        const TypeKind k = type == 0x27   ? TypeKind::VarChar
                           : type == 0x2F ? TypeKind::Char
                           : type == 0x25 ? TypeKind::VarBinary
                                          : TypeKind::Binary;
        SqlType t{k, std::max(1, int(r.U8())), 0, 0};
        const int len = r.U8();
        if (len == 0)
            return {t, Value{}};
        const uint8_t* p = r.Take(size_t(len));
        return {t, readChars(k, std::string(reinterpret_cast<const char*>(p), size_t(len)))};
    }
    case 0x23:
    case 0x63:
    case 0x22: {
        const TypeKind k = type == 0x23 ? TypeKind::Text : type == 0x63 ? TypeKind::NText : TypeKind::Image;
        // The 4-byte maximum is skipped, then the collation for text and ntext; a length of all
        // ones means null.
        r.U32();
        if (type != 0x22)
            r.Skip(5);
        const uint32_t len = r.U32();
        if (len == 0xFFFFFFFF)
            return {SqlType::Of(k), Value{}};
        const uint8_t* p = r.Take(len);
        return {SqlType::Of(k), readChars(k, std::string(reinterpret_cast<const char*>(p), len))};
    }
    case 0xF1: {
        // A non-zero byte means schema information follows; its three names are read and dropped.
        if (r.U8() != 0) {
            r.BVarChar();
            r.BVarChar();
            r.USVarChar();
        }
        return {SqlType::Of(TypeKind::Xml), readPlp(TypeKind::Xml)};
    }
    default:
        throw ProtocolError("unsupported parameter type " + std::to_string(type));
    }
}

// ---- dates, decimals, guids ----

int64_t DaysFromCivil(int y, int m, int d)
{
    // Counts days in the proleptic Gregorian calendar, zero at the start of 1970. The year is
    // shifted to begin in March so the leap day falls last, and 400-year eras of 146,097 days keep
    // the arithmetic exact for negative years too.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil; ParseDateTime uses the round trip to check that a day exists in
// its month.
void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// Accepts a date as YYYY-MM-DD or YYYYMMDD, then T or spaces, a time as hh:mm, hh:mm:ss or with a
// fraction, then Z or ±hh:mm; at least a date or a time is needed. Fraction digits past the
// seventh are dropped.
std::optional<DateTimeParts> ParseDateTime(std::string_view text)
{
    const std::string s = Trim(text);
    size_t i = 0;
    auto digits = [&](size_t n, int& out) {
        if (i + n > s.size())
            return false;
        out = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        i += n;
        return true;
    };
    auto lit = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    DateTimeParts p;
    // A date: "YYYY-MM-DD" or "YYYYMMDD".
    if (s.size() >= 8 && s.find(':') != 2 && !(s.size() >= 3 && s[1] == ':')) {
        if (!digits(4, p.year))
            return std::nullopt;
        const bool dashed = lit('-');
        if (!digits(2, p.month) || (dashed && !lit('-')) || !digits(2, p.day))
            return std::nullopt;
        if (p.month < 1 || p.month > 12 || p.day < 1 || p.year < 1)
            return std::nullopt;
        int ny, nm, nd;
        // Days past a month's end come back as another date, for example day 31 of a 30-day month
        // returns as day 1, and are rejected.
        CivilFromDays(DaysFromCivil(p.year, p.month, p.day), ny, nm, nd);
        if (nd != p.day)
            return std::nullopt;
        p.hasDate = true;
        // After a date only the end of text, a T or a space may follow.
        if (i < s.size() && !lit('T') && !lit(' '))
            return std::nullopt;
        while (lit(' ')) {
        }
    }
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        int hh = 0, mm = 0, ss = 0;
        if (!digits(2, hh) || !lit(':') || !digits(2, mm))
            return std::nullopt;
        if (lit(':') && !digits(2, ss))
            return std::nullopt;
        if (hh > 23 || mm > 59 || ss > 59)
            return std::nullopt;
        int64_t frac = 0;
        if (lit('.')) {
            int n = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (n < 7)
                    frac = frac * 10 + (s[i] - '0');
                ++n, ++i;
            }
            if (n == 0)
                return std::nullopt;
            // The fraction is padded to 7 digits, so ".5" gives 5,000,000 ticks.
            for (int k = n; k < 7; ++k)
                frac *= 10;
        }
        p.ticks = (int64_t(hh) * 3600 + mm * 60 + ss) * 10000000LL + frac;
        p.hasTime = true;
    }
    while (lit(' ')) {
    }
    if (lit('Z')) {
        p.hasOffset = true;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        // The offset must be two-digit hours and minutes, at most 14:00.
        if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh * 60 + om > 840 || om > 59)
            return std::nullopt;
        p.offsetMinutes = sign * (oh * 60 + om);
        p.hasOffset = true;
    }
    if (i != s.size() || (!p.hasDate && !p.hasTime))
        return std::nullopt;
    return p;
}

// Text forms: date as YYYY-MM-DD, time as hh:mm:ss with scale fraction digits, datetimeoffset
// adding " +hh:mm". datetime truncates to milliseconds and shows 3 digits; the others round to
// their scale, so 12,345,678 ticks as time(3) give "00:00:01.235".
std::string FormatDateTime(const SqlType& t, DateTimeParts p)
{
    char buf[64];
    std::string out;
    const int scale = t.kind == TypeKind::DateTime ? 3 : t.scale;
    if (t.kind == TypeKind::DateTime)
        p.ticks = p.ticks / 10000 * 10000; // the text keeps milliseconds
    else if (t.kind != TypeKind::Date)
        RoundToScale(p, scale);
    if (t.kind != TypeKind::Time) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
        out += buf;
    }
    if (t.kind == TypeKind::Date)
        return out;
    if (!out.empty())
        out += ' ';
    const int64_t secs = p.ticks / 10000000;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
    out += buf;
    if (scale > 0) {
        // All seven tick digits are formatted and the first scale of them kept.
        std::snprintf(buf, sizeof buf, "%07lld", static_cast<long long>(p.ticks % 10000000));
        out += '.';
        out.append(buf, size_t(scale));
    }
    if (t.kind == TypeKind::DateTimeOffset) {
        const int off = std::abs(p.offsetMinutes);
        std::snprintf(buf, sizeof buf, " %c%02d:%02d", p.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
        out += buf;
    }
    return out;
}

// Reads a sign, integer digits, an optional fraction and an optional exponent that moves the
// point, then keeps scale fraction digits, rounding half away from zero on the next digit. "0.125"
// at scale 2 gives 13, and "1.25e1" at scale 1 becomes "12" and "5", giving 125.
std::optional<Decimal> ParseDecimal(std::string_view text, int scale)
{
    std::string s = Trim(text);
    Decimal d;
    d.scale = scale;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        d.negative = s[i++] == '-';
    std::string intDigits, fracDigits;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        intDigits += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            fracDigits += s[i++];
    }
    if (intDigits.empty() && fracDigits.empty())
        return std::nullopt;
    // The exponent must end the text and lie within ±60.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        int exp = 0;
        auto res = std::from_chars(s.data() + i + (s[i] == '+'), s.data() + s.size(), exp);
        if (res.ec != std::errc() || res.ptr != s.data() + s.size() || exp > 60 || exp < -60)
            return std::nullopt;
        i = s.size();
        std::string all = intDigits + fracDigits;
        int point = int(intDigits.size()) + exp;
        if (point < 0) {
            all.insert(0, size_t(-point), '0');
            point = 0;
        }
        if (point > int(all.size()))
            all.append(size_t(point) - all.size(), '0');
        intDigits = all.substr(0, size_t(point));
        fracDigits = all.substr(size_t(point));
    }
    if (i != s.size())
        return std::nullopt;
    // Leading zeros do not count toward the limit; longer integer parts are rejected.
    while (intDigits.size() > 1 && intDigits[0] == '0')
        intDigits.erase(0, 1);
    if (intDigits.size() > 39)
        return std::nullopt;
    u128 m = 0;
    for (char c : intDigits)
        m = m * 10 + u128(c - '0');
    for (int k = 0; k < scale; ++k)
        m = m * 10 + u128(size_t(k) < fracDigits.size() ? fracDigits[size_t(k)] - '0' : 0);
    if (fracDigits.size() > size_t(scale) && fracDigits[size_t(scale)] >= '5')
        ++m; // half away from zero
    d.magnitude = m;
    if (m == 0)
        d.negative = false;
    return d;
}

// Writes the magnitude's digits, pads with zeros so one digit stays before the point, and puts the
// point scale digits from the right: magnitude 5 at scale 2 gives "0.05".
std::string FormatDecimal(const Decimal& d)
{
    std::string digits;
    u128 m = d.magnitude;
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    if (digits.size() <= size_t(d.scale))
        digits.insert(0, size_t(d.scale) + 1 - digits.size(), '0');
    if (d.scale > 0)
        digits.insert(digits.size() - size_t(d.scale), ".");
    return (d.negative ? "-" : "") + digits;
}

// Accepts 36 characters with dashes at the usual places, optionally in braces, with hex digits in
// either case. The result is the 16 wire bytes, with the first three groups byte-reversed: text
// starting 00112233-4455-6677 gives 33 22 11 00 55 44 77 66.
std::optional<std::string> ParseGuid(std::string_view text)
{
    std::string s = Trim(text);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    std::string hex;
    for (char c : s)
        if (c != '-')
            hex += c;
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) {
        int v = 0;
        auto res = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        if (res.ec != std::errc() || res.ptr != hex.data() + 2 * i + 2)
            return std::nullopt;
        b[i] = uint8_t(v);
    }
    // The first three groups are little-endian on the wire.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out(16, '\0');
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = char(b[order[i]]);
    return out;
}

// The inverse of ParseGuid, in upper-case hex with dashes after bytes 4, 6, 8 and 10; the order
// table only swaps pairs of bytes, so the same table serves both directions.
std::string FormatGuid(std::string_view w)
{
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out;
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        std::snprintf(buf, sizeof buf, "%02X", unsigned(uint8_t(w[order[i]])));
        out += buf;
    }
    return out;
}

} // namespace kelvaro::tds
