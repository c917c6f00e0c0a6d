// SQL Server column types as the server declares them, values as SQLite keeps them, and their TDS encoding.
//
// Values travel through the server in the five forms SQLite stores (NULL, integer, real, text, blob). A
// column's declared SQL Server type decides how a value is put on the wire; text is the exchange form for
// dates ("2024-01-31 12:34:56.1234567 +01:00"), uniqueidentifiers and exact decimals. A value that does not
// fit its column (a string longer than varchar(n), 300 in a tinyint, "abc" in an int) is answered with the
// error SQL Server would give, never sent as something else.
#pragma once

#include "TdsBuffer.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvaro::tds {

enum class TypeKind : uint8_t {
    Int,
    BigInt,
    SmallInt,
    TinyInt,
    Bit,
    Float,
    Real,
    Decimal,
    Numeric,
    Money,
    NVarChar,
    VarChar,
    NChar,
    Char,
    NText,
    Text,
    VarBinary,
    Binary,
    Image,
    UniqueIdentifier,
    Date,
    Time,
    DateTime,
    DateTime2,
    DateTimeOffset,
    Xml,
};

struct SqlType {
    static constexpr int kMax = -1; // the length of the (max) types
    TypeKind kind = TypeKind::Int;
    int length = 0;    // characters for the character types, bytes for the binary types, or kMax
    int precision = 0; // decimal, numeric
    int scale = 0;     // decimal, numeric; fractional-second digits of time, datetime2, datetimeoffset

    // Reads a declaration as written in CREATE TABLE or CAST: "nvarchar(50)", "decimal(18, 4)",
    // "varchar(max)", "datetime2(3)", "int"; case-insensitive. Empty for names SQL Server does not have.
    static std::optional<SqlType> Parse(std::string_view declared);
    // The type with SQL Server's default length, precision or scale.
    static SqlType Of(TypeKind kind);
    std::string ToString() const;
    bool IsMax() const { return length == kMax; }
    bool UsesPlp() const { return IsMax() || kind == TypeKind::Xml; }
    bool operator==(const SqlType&) const = default;
};

struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;
inline bool IsNull(const Value& v)
{
    return std::holds_alternative<std::monostate>(v);
}

struct Column {
    std::string name;
    SqlType type;
    bool nullable = true;
};

struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
};

// An error as SQL Server reports it: number, severity (class) and state.
struct SqlError : std::runtime_error {
    SqlError(int number, const std::string& text, int severity = 16, int state = 1)
        : std::runtime_error(text), number(number), severity(severity), state(state)
    {
    }
    int number;
    int severity;
    int state;
};

// Date and time in the text form SQLite keeps: "YYYY-MM-DD", "hh:mm:ss[.fffffff]", both joined by a blank
// or 'T', optionally followed by an offset "+hh:mm", "-hh:mm" or "Z"; also "YYYYMMDD".
struct DateTimeParts {
    int year = 1900, month = 1, day = 1;
    int64_t ticks = 0; // 100-nanosecond units since midnight
    int offsetMinutes = 0;
    bool hasDate = false, hasTime = false, hasOffset = false;
};
// TYPE_INFO of a column or output parameter. The text types carry a table name in column metadata.
void WriteTypeInfo(Writer& w, const SqlType& t, bool inColumnMetadata);
// One value of a ROW token or output parameter; throws SqlError when the value does not fit the type.
// A value of a type SET TEXTSIZE governs (the (max) character and binary types, text, ntext, image) is
// cut to textSize bytes (whole UTF-16 units for the N types); other types ignore it.
void WriteValue(Writer& w, const SqlType& t, const Value& v, size_t textSize = SIZE_MAX);
// Whether SET TEXTSIZE cuts values of this type.
bool CutByTextSize(const SqlType& t);
// The date/time and decimal encoders on their own, for callers that already hold the parts.
void WriteDateTimeValue(Writer& w, const SqlType& t, DateTimeParts p);
struct Decimal;
void WriteDecimalValue(Writer& w, const SqlType& t, const Decimal& d);
// Writes a (max) or xml value in the partially length-prefixed form.
void WritePlp(Writer& w, std::string_view bytes);
// The type of a result column with no declared type, from all its values: int or bigint for integers,
// float, nvarchar(n) up to 4000 characters (else max), varbinary(n) up to 8000 bytes (else max); int
// when every value is NULL.
SqlType InferType(const std::vector<std::vector<Value>>& rows, size_t column);

// A TYPE_INFO and value as an RPC parameter carries them. The value comes back in the form SQLite
// keeps (dates, guids and large decimals as text). Throws ProtocolError on malformed input.
std::pair<SqlType, Value> ReadParamValue(Reader& r);

// The server's collation (Latin1_General, case-insensitive, accent-sensitive; code page 1252).
inline constexpr uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

std::optional<DateTimeParts> ParseDateTime(std::string_view text);
// The text form of a date/time type (fraction digits by the type's scale; datetime has three).
std::string FormatDateTime(const SqlType& t, DateTimeParts p);
int64_t DaysFromCivil(int y, int m, int d); // days since 1970-01-01 (proleptic Gregorian)
void CivilFromDays(int64_t days, int& y, int& m, int& d);

// Exact decimals: sign, magnitude and scale.
struct Decimal {
    bool negative = false;
    unsigned __int128 magnitude = 0;
    int scale = 0;
};
// Parses "[-]digits[.digits]" (or an exponent form) and rounds half away from zero to the scale.
std::optional<Decimal> ParseDecimal(std::string_view text, int scale);
std::string FormatDecimal(const Decimal& d);

// "6F9619FF-8B86-D011-B42D-00C04FC964FF" <-> the 16 bytes in wire order.
std::optional<std::string> ParseGuid(std::string_view text);
std::string FormatGuid(std::string_view wireBytes);

} // namespace kelvaro::tds
