#pragma once
// The forward-only data set every query result arrives in. A data set is returned as a
// std::unique_ptr: the caller owns it and frees it before the connection it came from. It starts on the
// first row (Eof at once when there is none); Next moves to the following row and rows can be read only
// once, first to last, so memory does not grow with the number of rows read.

#include "Exceptions.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

// One diagnostic record of a failed call: the driver's or the server's.
struct TDatabaseDiagnostic {
    QString SqlState;
    int NativeError = 0;
    QString Text; // without the "[vendor][component]" prefixes
    // The server's own message (its error on a statement), not one the driver or its library made (a link
    // that broke, a timeout, a conversion).
    bool FromServer = false;
};

// An error of the database engine or its driver; the message is the engine's own text.

class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(QString message, QString sqlState = {}, int nativeError = 0)
        : Exception(std::move(message)), FSqlState(std::move(sqlState)), FNativeError(nativeError)
    {
    }
    // The five-character ODBC state of the first diagnostic ("28000", "42S02", ...), empty when none.
    const QString& SqlState() const noexcept { return FSqlState; }
    // The engine's own error number (SQL Server's 18456, 208, ...), 0 when none.
    int NativeError() const noexcept { return FNativeError; }
    // Every diagnostic record in the driver's order (the first gives SqlState and NativeError); empty for
    // an error that did not come from the driver.
    const QList<TDatabaseDiagnostic>& Diagnostics() const noexcept { return FDiagnostics; }
    void SetDiagnostics(QList<TDatabaseDiagnostic> Diagnostics) { FDiagnostics = std::move(Diagnostics); }
    // For an error that ended the reading of a batch (a link that broke, a timeout): the server's errors on
    // statements of the batch that had failed before, each as its own text, in their order. They are not its
    // cause, and a message names them as the statements' own.
    const QStringList& StatementErrors() const noexcept { return FStatementErrors; }
    void SetStatementErrors(QStringList Errors) { FStatementErrors = std::move(Errors); }

private:
    QString FSqlState;
    int FNativeError;
    QList<TDatabaseDiagnostic> FDiagnostics;
    QStringList FStatementErrors;
};

// The statements of a batch that failed before its reading ended, as a message says it after the cause; empty
// when there were none.
QString FailedStatementsText(const QStringList& Errors);

// The most of one large value (a text or binary without a length limit) that a result grid fetches and
// keeps: 2 MiB of the value as kept, a text's in UTF-16. SQL Server sessions ask the server for one UTF-16
// unit more than this (their TEXTSIZE), so that a value the server cut is told apart from one of exactly
// this size; a reader that needs whole values raises the session's size for its statement.
constexpr qint64 GridValueCap = qint64(2) << 20;
constexpr qint64 SessionTextSize = GridValueCap + 2;

// Field types. Values arrive as: integers qlonglong, ftBoolean bool, ftFloat double, ftSingle float,
// ftFMTBcd the exact decimal text (QString), texts QString, binaries QByteArray, ftGuid QUuid, ftDate
// QDate, ftTime QTime, ftDateTime QDateTime held as UTC (a server date-time has no zone, and local time
// could shift a value that falls into a daylight-saving gap), ftTimeStampOffset QDateTime with its offset.
enum TFieldType {
    ftUnknown,
    ftString,          // varchar(n)
    ftFixedChar,       // char(n)
    ftWideString,      // nvarchar(n), sql_variant
    ftFixedWideChar,   // nchar(n)
    ftMemo,            // text, varchar(max)
    ftWideMemo,        // ntext, nvarchar(max), xml
    ftBoolean,         // bit
    ftByte,            // tinyint
    ftSmallint,        // smallint
    ftInteger,         // int
    ftLargeint,        // bigint
    ftSingle,          // real
    ftFloat,           // float
    ftFMTBcd,          // decimal, numeric, money
    ftDate,            // date
    ftTime,            // time
    ftDateTime,        // datetime, datetime2, smalldatetime
    ftTimeStampOffset, // datetimeoffset
    ftBytes,           // binary(n), rowversion
    ftVarBytes,        // varbinary(n)
    ftBlob,            // image, varbinary(max), CLR types
    ftGuid,            // uniqueidentifier
};

// What the engine says about one column of a result.
struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;          // characters for texts, bytes for binaries, 0 for the other types
    int Precision = 0;     // digits of decimals, as the driver reports it for the other types
    int Scale = 0;         // digits after the point of decimals; fraction digits of times
    int SqlType = 0;       // the ODBC SQL type code, for callers that tell the engine's types apart
    bool Required = false; // the column does not accept NULL
};

// How a data set holds the values of a field, for readers that copy many rows (the result grid): each
// field's form is fixed for the whole result, so such a reader checks it once and then takes every value
// as a TCell, without a virtual call or a check per value.
enum class TCellFormat : quint8 {
    Int64,     // qint64: integer fields
    Bit,       // quint8, 0 or 1: bit fields
    Double,    // double: float fields
    Single,    // float: real fields
    Date,      // TDateParts
    Timestamp, // TTimestampParts: date-time fields
    Guid,      // TGuidParts
    Utf16,     // UTF-16 code units: texts, decimals as exact text, times and date-times with an offset
    Bytes,     // the bytes of binary fields
    Numeric,   // TNumericParts: decimals a data set holds as an integer with its scale
};

// The form a field of this type is held in unless its data set says otherwise (TDataSet::CellFormat).
TCellFormat CellFormatOf(TFieldType Type);
// Large objects: texts and binaries without a length limit (the "max" types, text, ntext, image, xml).
bool IsBlobType(TFieldType Type);

// The parts of a date and of a date-time (laid out as the ODBC structures, so a bound array reads as is).
struct TDateParts {
    qint16 Year;
    quint16 Month;
    quint16 Day;
};
struct TTimestampParts {
    qint16 Year;
    quint16 Month;
    quint16 Day;
    quint16 Hour;
    quint16 Minute;
    quint16 Second;
    quint32 Fraction; // nanoseconds
};
struct TGuidParts {
    quint32 Data1;
    quint16 Data2;
    quint16 Data3;
    quint8 Data4[8];
};
// A decimal as the integer Magnitude (little-endian) times 10^-Scale, negative when Sign is 0.
struct TNumericParts {
    quint8 Precision;
    qint8 Scale;
    quint8 Sign;
    quint8 Magnitude[16];
};

// One value of the current row as the data set holds it; valid until the data set moves on or is freed.
struct TCell {
    static constexpr std::int64_t NullLength = -1;

    const char* Data;
    std::int64_t Length; // bytes of a text or binary value; NullLength for NULL

    bool IsNull() const { return Length == NullLength; }
    // The value in its cell format's type (see TCellFormat).
    template <typename T> T Load() const
    {
        T v;
        std::memcpy(&v, Data, sizeof v);
        return v;
    }
    QStringView Text() const
    {
        return QStringView(reinterpret_cast<const QChar*>(Data), qsizetype(Length / 2));
    }
};

// Where the values of a field lie in a data set that holds a block of rows in arrays: row r of the block
// at Data + r * Stride, its length at Length[r].
struct TCellArray {
    const char* Data = nullptr;
    qsizetype Stride = 0;
    const std::int64_t* Length = nullptr;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
qint64 DaysFromCivil(qint64 Year, unsigned Month, unsigned Day);
TDateParts CivilFromDays(qint64 Days);
// A date-time as 100-nanosecond ticks from 1970-01-01 00:00:00 (SQL Server keeps no finer fraction), and
// back; every date-time of the years 1 to 9999 fits.
constexpr qint64 TicksPerSecond = 10000000;
constexpr qint64 TicksPerDay = 86400 * TicksPerSecond;
qint64 TimestampToTicks(const TTimestampParts& Value);
TTimestampParts TicksToTimestamp(qint64 Ticks);

// The texts of values as TField::AsString gives them, for every holder of values that shows them.
QString BooleanText(bool Value);
QString FloatText(double Value);           // the shortest text that reads back as the same double
QString SingleText(float Value);           // the shortest text that reads back as the same float
QString DateText(const TDateParts& Value); // "yyyy-MM-dd"
QString TimestampText(const TTimestampParts& Value, int Scale); // "yyyy-MM-dd hh:mm:ss[.fraction]"
QString GuidText(const TGuidParts& Value);                      // upper-case, without braces
QString BytesText(const char* Data, qsizetype Size);            // "0x" and upper-case hex digits
// The exact text of a decimal: "-" when negative, the integer digits (at least one), then "." and its
// Scale digits when Scale > 0.
QString NumericText(const TNumericParts& Value);
// The same text of the decimal Scaled times 10^-Scale.
QString DecimalText(qint64 Scaled, int Scale);
// The decimal as an integer times 10^-Scale, when Scale is its own and the integer has 18 digits at most
// (inline: a result grid asks it of every value of a decimal column).
inline bool NumericToScaled(const TNumericParts& Value, int Scale, qint64& Scaled)
{
    if (Value.Scale != Scale)
        return false;
    quint64 low = 0;
    quint64 high = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&low, Value.Magnitude, 8);
        std::memcpy(&high, Value.Magnitude + 8, 8);
    } else {
        for (int i = 7; i >= 0; --i) {
            low = low << 8 | Value.Magnitude[i];
            high = high << 8 | Value.Magnitude[8 + i];
        }
    }
    if (high != 0 || low > 999999999999999999ULL)
        return false;
    Scaled = Value.Sign == 0 ? -qint64(low) : qint64(low);
    return true;
}

class TDataSet;

// One column of a data set, read on the data set's current row.
class TField {
public:
    TField(TDataSet* DataSet, int Index, TFieldDef Def)
        : FDataSet(DataSet), FIndex(Index), FDef(std::move(Def))
    {
    }

    const QString& FieldName() const { return FDef.Name; }
    TFieldType DataType() const { return FDef.DataType; }
    int Size() const { return FDef.Size; }
    int Precision() const { return FDef.Precision; }
    int Scale() const { return FDef.Scale; }
    int SqlType() const { return FDef.SqlType; }
    bool Required() const { return FDef.Required; }
    int Index() const { return FIndex; }
    const TFieldDef& Def() const { return FDef; }
    // Large objects: texts and binaries without a length limit (the "max" types, text, ntext, image, xml).
    bool IsBlob() const;

    bool IsNull() const;
    // The value in its own type (see TFieldType); a null QVariant for NULL.
    QVariant Value() const;
    // The value as text, as a grid shows it: the empty text for NULL, "True"/"False" for bits, decimals
    // as exact text, binaries as "0x" and upper-case hex digits, date-times as "yyyy-MM-dd hh:mm:ss"
    // with the column's fraction digits.
    QString AsString() const;

    // Typed reads without a QVariant and, for text, without a copy (readers of whole results use the
    // data set's Cell instead). NULL reads as 0 or the empty text.
    // The value of a bit or integer field; raises for a field of another type.
    qint64 AsLargeInt() const;
    // The value of a float, real, bit or integer field; raises for a field of another type.
    double AsFloat() const;
    // The value of a date-time field (for a date field, its midnight), held as UTC like Value; raises for a
    // field of another type.
    QDateTime AsDateTime() const;
    // The value as AsString gives it. Where the data set holds it as text (texts, decimals, times, date-times
    // with an offset) the result views that text, valid until the data set moves or is freed; otherwise
    // the text is made in Buffer, which the result views.
    QStringView AsText(QString& Buffer) const;

private:
    TDataSet* FDataSet;
    int FIndex;
    TFieldDef FDef;
};

class TDataSet {
public:
    virtual ~TDataSet() = default;
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    int FieldCount() const { return int(FFields.size()); }
    TField& Fields(int Index);
    const TField& Fields(int Index) const;
    // The field of that name, compared without regard to case; nullptr when there is none.
    TField* FindField(const QString& Name);
    // As FindField, but raises "Field 'name' not found" when there is none.
    TField& FieldByName(const QString& Name);

    // The form Cell gives a field's values in: CellFormatOf its type, unless the data set holds it
    // otherwise.
    TCellFormat CellFormat(int Index) const { return FFormats[size_t(Index)]; }

    // True when there is no current row: the result is empty or every row has been passed.
    virtual bool Eof() const = 0;
    // Moves to the next row; at Eof nothing happens. Where the result is the first of a batch of
    // statements, the move past its last row lets the rest of the batch run to its end (the later results
    // are read and dropped) and raises EDatabaseError with the server's messages when any of it failed.
    virtual void Next() = 0;
    // The same for a result left before its end: the rows not read yet and every later result are read
    // and dropped, so that no statement of the batch is stopped, and the errors are raised. The data set
    // is at Eof afterwards. At Eof, or for a data set of one result, nothing happens.
    virtual void FinishBatch() {}

    // Bulk reading: the form of each field's values is CellFormatOf its type. On every row, call ReadRow
    // once (not at Eof), then take the values with Cell; they stay valid until the data set moves.
    void ReadRow()
    {
        if (!FHoldsArrays)
            CopyRow();
    }
    // The current row's value of a field, without checks: the row was readied by ReadRow and Index is a
    // field's index.
    TCell Cell(int Index) const noexcept
    {
        const TCellArray& a = FArrays[size_t(Index)];
        return TCell{a.Data + a.Stride * FCellRow, a.Length[FCellRow]};
    }
    // The rows a bulk reader may take at once after ReadRow, the current one first (at least 1): the rest
    // of the block a data set that keeps its rows in arrays holds.
    qsizetype RowsAhead() const noexcept { return FBlockRows - FCellRow; }
    // The value of a field Ahead rows after the current one (Ahead < RowsAhead), without checks.
    TCell Cell(int Index, qsizetype Ahead) const noexcept
    {
        const TCellArray& a = FArrays[size_t(Index)];
        return TCell{a.Data + a.Stride * (FCellRow + Ahead), a.Length[FCellRow + Ahead]};
    }
    // Where a field's values lie from the current row on (RowsAhead of them), for readers that take a
    // column of a block at once: row k's value at Data + k * Stride, its length at Length[k].
    TCellArray CellsAhead(int Index) const noexcept
    {
        const TCellArray& a = FArrays[size_t(Index)];
        return TCellArray{a.Data + a.Stride * FCellRow, a.Stride, a.Length + FCellRow};
    }

protected:
    TDataSet() = default;
    void SetFieldDefs(std::vector<TFieldDef> Defs);
    // For data sets that hold their rows in arrays: the form their Cell gives a field's values in.
    void SetCellFormat(int Index, TCellFormat Format) { FFormats[size_t(Index)] = Format; }
    // A data set that keeps its rows in arrays sets FHoldsArrays and points bulk readers at them: one
    // TCellArray per field for the current block, with FCellRow the current row's place in it. Otherwise
    // ReadRow copies each row's values through the virtual reads below into buffers of its own.
    bool FHoldsArrays = false;
    std::vector<TCellArray> FArrays;
    qsizetype FCellRow = 0;
    qsizetype FBlockRows = 1; // rows of the current block in the arrays (FCellRow counts from its first)
    // Value access for the current row; called only when not Eof with a valid field index.
    virtual bool FieldIsNull(int Index) const = 0;
    virtual QVariant FieldValue(int Index) const = 0;
    virtual QString FieldText(int Index) const = 0;
    // Typed access for the reads above; by default through FieldValue and FieldText.
    virtual qint64 FieldLargeInt(int Index) const;
    virtual double FieldFloat(int Index) const;
    virtual QDateTime FieldDateTime(int Index) const;
    virtual QStringView FieldTextView(int Index, QString& Buffer) const;

private:
    friend class TField;
    void CopyRow();
    void CheckRow() const
    {
        if (Eof())
            RaiseNoRow();
    }
    [[noreturn]] static void RaiseNoRow();
    std::vector<TField> FFields;
    std::vector<TCellFormat> FFormats;
    // The row copies of CopyRow: one value buffer and one length per field.
    std::vector<QByteArray> FRowValues;
    std::vector<std::int64_t> FRowLengths;
};
