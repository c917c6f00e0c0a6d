#pragma once
// The in-memory copy of a query result that the result grid shows. Rows are kept in typed columns, not a
// value object per cell: fixed-width values in arrays (integers as narrow as their type allows, doubles,
// bits, dates as days, date-times as 100-nanosecond ticks, decimals of up to 18 digits as scaled
// integers, GUIDs), texts in a UTF-16 arena with offsets, binaries in a byte arena, and a null bitmap
// where a column has NULLs. Columns grow a chunk of rows at a time, so growing never moves the fixed-width
// values already stored. Rows are numbered from 1 in copy order (their record number).
//
// Texts of a bounded type (char, varchar, nchar, nvarchar: at most 8,000 bytes on the server) are kept
// whole. Of any value longer than MaxValueBytes, in practice a large object (text, ntext, xml, the "max"
// types, image), the copy keeps the first MaxValueBytes bytes (a text's UTF-16, cut at a character
// boundary, never inside a surrogate pair) and remembers that the value was cut.

#include "DataSet.h"
#include "Exceptions.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TMemData {
public:
    // The most bytes the copy keeps of one value.
    static constexpr qint64 MaxValueBytes = GridValueCap;

    TMemData();
    ~TMemData();
    TMemData(const TMemData&) = delete;
    TMemData& operator=(const TMemData&) = delete;

    // True once a copy has given the copy its fields (even without rows); false when empty or closed.
    bool Active() const { return FActive; }
    // The fields copied from the source, in its order (the record number is not one of them).
    int FieldCount() const { return int(FFields.size()); }
    // A field as the copy keeps it: the source's definition.
    const TFieldDef& FieldDef(int Field) const;
    const QString& FieldName(int Field) const { return FieldDef(Field).Name; }
    TFieldType FieldType(int Field) const { return FieldDef(Field).DataType; }
    // Large objects: binary, memo and other fields without a length limit.
    bool IsBlob(int Field) const;
    // The index of the field of that name, compared without regard to case; -1 when there is none.
    int FindField(const QString& Name) const;

    int RecordCount() const { return int(FCount); }
    // The record number of a row (rows are 0-based): its place in copy order, from 1.
    static int RecNo(int Row) { return Row + 1; }

    // Values. Row and Field must be in range (asserted).
    bool IsNull(int Row, int Field) const;
    // Whether the value was longer than MaxValueBytes and the copy keeps only its first part.
    bool IsCut(int Row, int Field) const;
    // The bytes the copy keeps of the value: of a text its UTF-16, of a binary its bytes, of any other
    // value its stored width; 0 for NULL.
    qint64 KeptBytes(int Row, int Field) const;
    // The value's text as TField::AsString gives it (of a cut value, of the part kept); the empty text for
    // NULL.
    QString AsString(int Row, int Field) const;
    // The first MaxChars characters of AsString (never splitting a surrogate pair), made without building
    // the whole text of a long value.
    QString DisplayText(int Row, int Field, int MaxChars) const;

    // Drops every row and field and takes Src's fields; the copy becomes active.
    void Open(const TDataSet& Src);
    // Drops every row and field; the copy becomes inactive.
    void Close();
    // Appends the current row of Src, whose fields are those the copy was opened with; Src->ReadRow()
    // must have been called on that row. A failure leaves the rows stored before.
    void AppendRow(const TDataSet& Src);

    // A block of rows at once, column by column, which reads and writes each column's values in order:
    // StageRows stores up to Rows rows of Src from its current one (Rows <= Src.RowsAhead(); Src->ReadRow()
    // called on the current row) after the rows counted, and answers how many it stored (fewer at the
    // end of a chunk); they count as rows of the copy only once CommitRow is called for each, in order.
    // DropStaged forgets the rows stored but not counted. A failure of StageRows leaves the rows counted.
    qsizetype StageRows(const TDataSet& Src, qsizetype Rows);
    void CommitRow() { ++FCount; }
    void DropStaged() noexcept;

    struct TColumn;
    class TRoom;

private:
    void CheckCell(int Row, int Field) const;

    bool FActive = false;
    std::vector<TFieldDef> FFields;
    std::unique_ptr<TRoom> FRoom; // the columns' room outlives them
    std::vector<std::unique_ptr<TColumn>> FColumns;
    qint64 FCount = 0;
};

// A copy's progress: called after each row is stored, with the rows copied so far. Setting Cancel stops
// the copy after that row.
using TCopyProgressEvent = std::function<void(TMemData& Ds, TDataSet& Src, int RecNo, bool& Cancel)>;

// Stops a copy; CopyToMemData swallows it.
class EProgressCancel : public Exception {
public:
    EProgressCancel() : Exception(QStringLiteral("Progress cancel")) {}
};

// Copies every row of Src from its current one into Ds (which first takes Src's fields and drops what it
// held), calling ProgressEvent (when set) after each stored row. When Src has no fields Ds is left closed.
// A cancel keeps the rows stored so far; any other error propagates, also keeping them. Nothing happens
// when Src is null.
void CopyToMemData(TMemData& Ds, TDataSet* Src, const TCopyProgressEvent& ProgressEvent);
