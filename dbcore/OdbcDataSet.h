#pragma once
// The data set over an executed ODBC statement. Fixed-size columns are bound to arrays and fetched a
// block of rows at a time; when a result holds a long value (the "max" types, text, ntext, image, xml)
// the rows are fetched one at a time and such values are read whole in chunks with SQLGetData. Text
// always travels as UTF-16. The buffers are sized once per result, so memory does not grow with the
// number of rows.

#include "DataSet.h"
#include "internal/OdbcHandles.h"

#include <functional>
#include <memory>
#include <vector>

class TOdbcDataSet final : public TDataSet {
public:
    // Sees an error that ends the reading of the batch (a link that broke, a timeout), before it is raised;
    // it may raise an error of its own instead (the connection names a link that broke). The error's text is
    // the cause alone; the statements that had failed before are its StatementErrors. The data set is at Eof
    // by then.
    using TFailureHandler = std::function<void(const EDatabaseError&)>;

    // Takes a statement that has just been executed: skips to its first result set and stands on the
    // first row. A statement without a result set gives a data set without fields, at Eof. The server's
    // error for a statement skipped on the way (the batch's first one among them, kept on the statement
    // by its execution) is raised once the batch has been read (here when no result set follows), with the
    // errors of the statements after the result set.
    TOdbcDataSet(std::shared_ptr<TOdbcStatement> Statement, TFailureHandler OnFailure = {});
    ~TOdbcDataSet() override;

    bool Eof() const override { return FEof; }
    void Next() override;
    // Once the last row of this result has been read (or a read failed), the statement's later results are
    // read there and then, and Next raises the errors of the batch; FinishBatch does the same for a
    // result left before its end.
    void FinishBatch() override;
    // Rows fetched per call to the driver: above 1 when every column is bound to an array.
    int RowArraySize() const { return int(FArraySize); }

protected:
    bool FieldIsNull(int Index) const override;
    QVariant FieldValue(int Index) const override;
    QString FieldText(int Index) const override;
    qint64 FieldLargeInt(int Index) const override;
    double FieldFloat(int Index) const override;
    QDateTime FieldDateTime(int Index) const override;
    QStringView FieldTextView(int Index, QString& Buffer) const override;

private:
    enum class TKind { Integer, Bit, Double, Single, WText, Bytes, Date, Timestamp, Guid, Numeric };
    struct TColumn {
        TKind Kind = TKind::WText;
        SQLSMALLINT CType = SQL_C_WCHAR;
        SQLLEN Elem = 0;     // bytes of one element of the bound array
        bool Bound = false;  // bound to an array; else read with SQLGetData row by row
        bool Long = false;   // a text or binary without a length limit
        bool Scaled = false; // a decimal or numeric (not money): bound, it is read as an integer and scale
        std::vector<char> Data;
        std::vector<SQLLEN> Ind;
    };

    static TCellFormat CellFormatOfKind(TKind Kind);
    void Open();
    void Describe();
    void Bind();
    void Fetch();
    // The last row has been read: the rest of the batch runs to its end, and its errors are raised.
    void Finish();
    // The rows cannot be read on: the statement is closed, which cancels what is left of the batch.
    void Abandon();
    // Moves to the next result of the batch; false at its end. The server's error on a statement is kept; an
    // error that leaves nothing more to read ends the reading (EndReading).
    bool NextResult();
    // Reads and drops every result left, keeping the errors of the statements that failed.
    void SkipRest();
    // Raises the errors kept, as one (the first one's state and number).
    void RaiseErrors();
    // The errors kept, one after the other.
    QString JoinedErrors() const;
    // Nothing more of the batch can be read after Error: the statement is closed, and Error is raised as the
    // cause, the errors kept before named apart, through the failure handler.
    [[noreturn]] void EndReading(const EDatabaseError& Error);
    // A read failed: the rest of the batch runs to its end where it can, and the errors are raised.
    [[noreturn]] void Fail();
    void ReadUnbound();
    void ReadPieces(int Index, TColumn& Column);
    void CheckBoundLengths() const;
    void PointArrays();
    // The current row's value and length (or SQL_NULL_DATA) of a column; inline, as every read asks.
    const char* Cell(const TColumn& Column) const
    {
        return Column.Bound ? Column.Data.data() + size_t(Column.Elem) * size_t(FCellRow)
                            : Column.Data.data();
    }
    SQLLEN CellLength(const TColumn& Column) const
    {
        return Column.Bound ? Column.Ind[size_t(FCellRow)] : Column.Ind[0];
    }

    std::shared_ptr<TOdbcStatement> FStatement;
    std::vector<TColumn> FColumns;
    SQLULEN FArraySize = 1;
    SQLULEN FFetched = 0;
    std::vector<SQLUSMALLINT> FRowStatus;
    bool FHasStatus = false;
    bool FHasFetchedCount = false;
    bool FEof = true;
    // The errors met while the rest of the batch was read, in their order, until they are raised.
    std::vector<EDatabaseError> FErrors;
    TFailureHandler FOnFailure;
};
