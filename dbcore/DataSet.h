#pragma once
// The forward-only data set every query result arrives in. A data set is returned as a
// std::unique_ptr: the caller owns it and frees it before the connection it came from. It starts on the
// first row (Eof at once when there is none); Next moves to the following row and rows can be read only
// once, first to last, so memory does not grow with the number of rows read.

#include "Exceptions.h"

#include <QString>
#include <QVariant>
#include <vector>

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

private:
    QString FSqlState;
    int FNativeError;
};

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

    // Typed reads for callers that copy many values, such as the result grid: no QVariant and, for text,
    // no copy. NULL reads as 0 or the empty text.
    // The value of a bit or integer field; raises for a field of another type.
    qint64 AsLargeInt() const;
    // The value of a float, real, bit or integer field; raises for a field of another type.
    double AsFloat() const;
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

    // True when there is no current row: the result is empty or every row has been passed.
    virtual bool Eof() const = 0;
    // Moves to the next row; at Eof nothing happens.
    virtual void Next() = 0;

protected:
    TDataSet() = default;
    void SetFieldDefs(std::vector<TFieldDef> Defs);
    // Value access for the current row; called only when not Eof with a valid field index.
    virtual bool FieldIsNull(int Index) const = 0;
    virtual QVariant FieldValue(int Index) const = 0;
    virtual QString FieldText(int Index) const = 0;
    // Typed access for the reads above; by default through FieldValue and FieldText.
    virtual qint64 FieldLargeInt(int Index) const;
    virtual double FieldFloat(int Index) const;
    virtual QStringView FieldTextView(int Index, QString& Buffer) const;

private:
    friend class TField;
    void CheckRow() const
    {
        if (Eof())
            RaiseNoRow();
    }
    [[noreturn]] static void RaiseNoRow();
    std::vector<TField> FFields;
};
