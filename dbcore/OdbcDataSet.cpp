#include "OdbcDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>

namespace {

// SQL Server's own type codes, as its ODBC drivers (FreeTDS among them) report them.
constexpr SQLSMALLINT SqlSsVariant = -150;
constexpr SQLSMALLINT SqlSsUdt = -151;
constexpr SQLSMALLINT SqlSsXml = -152;
constexpr SQLSMALLINT SqlSsTime2 = -154;
constexpr SQLSMALLINT SqlSsTimestampOffset = -155;

// Texts and binaries of up to this many characters or bytes are bound; the engine's longest bounded
// types (varchar(8000), varbinary(8000)) stay under it, the "max" types report more or nothing.
constexpr SQLULEN LongestBoundSize = 8000;
// The bound arrays of one result take about this much memory at most, and hold at most this many rows.
constexpr size_t ArrayBudget = 4 * 1024 * 1024;
constexpr SQLULEN MaxArrayRows = 1024;
// First piece of a long value read with SQLGetData; later pieces take the rest at once when the
// driver tells the total length.
constexpr size_t PieceSize = 64 * 1024;

template <typename T> T Load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bulk readers take the bound arrays as they are.
static_assert(std::is_same_v<SQLLEN, std::int64_t>, "lengths are read as 64-bit integers");
static_assert(sizeof(TDateParts) == sizeof(SQL_DATE_STRUCT) &&
              offsetof(TDateParts, Day) == offsetof(SQL_DATE_STRUCT, day));
static_assert(sizeof(TTimestampParts) == sizeof(SQL_TIMESTAMP_STRUCT) &&
              offsetof(TTimestampParts, Second) == offsetof(SQL_TIMESTAMP_STRUCT, second) &&
              offsetof(TTimestampParts, Fraction) == offsetof(SQL_TIMESTAMP_STRUCT, fraction));
static_assert(sizeof(TNumericParts) == sizeof(SQL_NUMERIC_STRUCT) &&
              offsetof(TNumericParts, Sign) == offsetof(SQL_NUMERIC_STRUCT, sign) &&
              offsetof(TNumericParts, Magnitude) == offsetof(SQL_NUMERIC_STRUCT, val));
static_assert(sizeof(TGuidParts) == sizeof(SQLGUID) &&
              offsetof(TGuidParts, Data4) == offsetof(SQLGUID, Data4));

QString Utf16(const char* p, SQLLEN bytes)
{
    return QString(reinterpret_cast<const QChar*>(p), qsizetype(bytes / 2));
}

// Reads "hh:mm:ss[.fffffff]" from the start of text; returns the characters used, 0 when it does not fit.
int ParseTime(QStringView text, QTime& time)
{
    if (text.size() < 8 || text[2] != QLatin1Char(':') || text[5] != QLatin1Char(':'))
        return 0;
    bool okH, okM, okS;
    const int h = text.mid(0, 2).toInt(&okH);
    const int m = text.mid(3, 2).toInt(&okM);
    const int s = text.mid(6, 2).toInt(&okS);
    if (!okH || !okM || !okS)
        return 0;
    int used = 8;
    int ms = 0;
    if (used < text.size() && text[used] == QLatin1Char('.')) {
        ++used;
        int digits = 0;
        while (used < text.size() && text[used].isDigit()) {
            if (digits < 3)
                ms = ms * 10 + text[used].digitValue();
            ++digits;
            ++used;
        }
        for (int i = digits; i < 3; ++i)
            ms *= 10;
    }
    time = QTime(h, m, s, ms);
    return time.isValid() ? used : 0;
}

QVariant TimeValue(const QString& text)
{
    QTime t;
    if (ParseTime(text, t) == text.size())
        return t;
    return text;
}

// "yyyy-mm-dd hh:mm:ss[.fffffff] +hh:mm"
QVariant OffsetDateTimeValue(const QString& text)
{
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    QTime time;
    const int used = text.size() > 11 ? ParseTime(QStringView(text).mid(11), time) : 0;
    const QStringView zone = used ? QStringView(text).mid(11 + used).trimmed() : QStringView();
    if (!date.isValid() || zone.size() != 6 || (zone[0] != QLatin1Char('+') && zone[0] != QLatin1Char('-')) ||
        zone[3] != QLatin1Char(':'))
        return text;
    bool okH, okM;
    const int zh = zone.mid(1, 2).toInt(&okH);
    const int zm = zone.mid(4, 2).toInt(&okM);
    if (!okH || !okM)
        return text;
    const int offset = (zone[0] == QLatin1Char('-') ? -1 : 1) * (zh * 3600 + zm * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QString FetchColumnName(const TOdbcStatement& s, SQLUSMALLINT col, SQLSMALLINT& type, SQLULEN& size,
                        SQLSMALLINT& digits, SQLSMALLINT& nullable)
{
    const SQLHSTMT h = s.Handle();
    std::vector<SQLWCHAR> name(256);
    SQLSMALLINT nameLen = 0;
    SQLRETURN rc = s.Calls().DescribeColW(h, col, name.data(), SQLSMALLINT(name.size()), &nameLen, &type,
                                          &size, &digits, &nullable);
    if (OdbcSucceeded(rc) && nameLen >= SQLSMALLINT(name.size())) {
        name.resize(size_t(nameLen) + 1);
        rc = s.Calls().DescribeColW(h, col, name.data(), SQLSMALLINT(name.size()), &nameLen, &type, &size,
                                    &digits, &nullable);
    }
    s.Check(rc, QStringLiteral("The columns of the result could not be read."));
    const int len = qBound(0, int(nameLen), int(name.size()) - 1);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(name.data()), len);
}

// Money and smallmoney arrive as decimals of 19 and 10 digits; only their type name tells them apart.
bool IsMoney(const TOdbcStatement& s, SQLUSMALLINT col)
{
    SQLWCHAR name[64] = {};
    SQLSMALLINT bytes = 0;
    if (!OdbcSucceeded(s.Calls().ColAttributeW(s.Handle(), col, SQL_DESC_TYPE_NAME, name,
                                               SQLSMALLINT(sizeof name), &bytes, nullptr)))
        return false;
    const QString type =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(name), qBound(0, bytes / 2, 63)).toLower();
    return type == QLatin1String("money") || type == QLatin1String("smallmoney");
}

} // namespace

TOdbcDataSet::TOdbcDataSet(std::shared_ptr<TOdbcStatement> Statement, TFailureHandler OnFailure)
    : FStatement(std::move(Statement)), FOnFailure(std::move(OnFailure))
{
    FHoldsArrays = true;
    try {
        Open();
    } catch (...) {
        // The statement goes first: the buffers it is bound to go with this object.
        FStatement->Free();
        throw;
    }
}

void TOdbcDataSet::Open()
{
    // Skip row counts and other results without columns up to the first result set. The server's error for
    // a statement on the way stops nothing after it (closing the statement would: the driver cancels what
    // is left of the batch): it is kept, and raised with the batch's other errors once the batch has been
    // read, or here when no result set follows. The error of the batch's first statement arrives with the
    // statement; the driver may have read on to the next result's columns by then (it does for a batch with
    // parameters), so the columns are asked for after it too.
    if (std::optional<EDatabaseError> start = FStatement->TakeStartError()) {
        if (FStatement->EndsReading(*start))
            EndReading(*start);
        FErrors.push_back(std::move(*start));
        if (!FStatement->InDriver()) {
            // The rest cannot be read on (OdbcDriverCalls.h): closing the statement cancels it.
            FStatement->CloseCursor();
            RaiseErrors();
            return;
        }
    }
    const SQLHSTMT h = FStatement->Handle();
    for (;;) {
        SQLSMALLINT count = 0;
        if (!OdbcSucceeded(FStatement->Calls().NumResultCols(h, &count)))
            EndReading(FStatement->Error(QStringLiteral("The result of the statement could not be read.")));
        if (count > 0)
            break;
        if (!NextResult()) {
            FStatement->CloseCursor();
            RaiseErrors();
            return;
        }
    }
    Describe();
    Bind();
    FEof = false;
    Fetch();
}

TOdbcDataSet::~TOdbcDataSet()
{
    // Release the statement while the buffers it is bound to still exist.
    FStatement->Free();
}

void TOdbcDataSet::Describe()
{
    const SQLHSTMT h = FStatement->Handle();
    SQLSMALLINT count = 0;
    FStatement->Check(FStatement->Calls().NumResultCols(h, &count),
                      QStringLiteral("The result of the statement could not be read."));
    std::vector<TFieldDef> defs;
    FColumns.resize(size_t(count));
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
        TFieldDef def;
        def.Name = FetchColumnName(*FStatement, SQLUSMALLINT(i + 1), type, size, digits, nullable);
        def.SqlType = type;
        def.Required = nullable == SQL_NO_NULLS;
        def.Scale = digits;
        TColumn& c = FColumns[size_t(i)];
        switch (type) {
        case SQL_CHAR:
            def.DataType = ftFixedChar;
            break;
        case SQL_VARCHAR:
            def.DataType = ftString;
            break;
        case SQL_LONGVARCHAR:
            def.DataType = ftMemo;
            c.Long = true;
            break;
        case SQL_WCHAR:
            def.DataType = ftFixedWideChar;
            break;
        case SQL_WVARCHAR:
            def.DataType = ftWideString;
            break;
        case SQL_WLONGVARCHAR:
        case SqlSsXml:
            def.DataType = ftWideMemo;
            c.Long = true;
            break;
        case SqlSsVariant:
            // Any base type: read as the driver's text, however long.
            def.DataType = ftWideString;
            c.Long = true;
            break;
        case SQL_BIT:
            def.DataType = ftBoolean;
            c.Kind = TKind::Bit;
            break;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            def.DataType = type == SQL_TINYINT    ? ftByte
                           : type == SQL_SMALLINT ? ftSmallint
                           : type == SQL_INTEGER  ? ftInteger
                                                  : ftLargeint;
            c.Kind = TKind::Integer;
            break;
        case SQL_REAL:
            def.DataType = ftSingle;
            c.Kind = TKind::Single;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            def.DataType = ftFloat;
            c.Kind = TKind::Double;
            break;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // Exact: as an integer and its scale where the column is bound, else as text. Money keeps the
            // driver's text.
            def.DataType = ftFMTBcd;
            def.Precision = int(size);
            c.Scaled = size >= 1 && size <= 38 && digits >= 0 && SQLULEN(digits) <= size &&
                       !IsMoney(*FStatement, SQLUSMALLINT(i + 1));
            break;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            def.DataType = ftDate;
            c.Kind = TKind::Date;
            break;
        case SQL_TYPE_TIME:
        case SQL_TIME:
        case SqlSsTime2:
            def.DataType = ftTime;
            break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            def.DataType = ftDateTime;
            c.Kind = TKind::Timestamp;
            break;
        case SqlSsTimestampOffset:
            def.DataType = ftTimeStampOffset;
            break;
        case SQL_BINARY:
            def.DataType = ftBytes;
            c.Kind = TKind::Bytes;
            break;
        case SQL_VARBINARY:
            def.DataType = ftVarBytes;
            c.Kind = TKind::Bytes;
            break;
        case SQL_LONGVARBINARY:
        case SqlSsUdt:
            def.DataType = ftBlob;
            c.Kind = TKind::Bytes;
            c.Long = true;
            break;
        case SQL_GUID:
            def.DataType = ftGuid;
            c.Kind = TKind::Guid;
            break;
        default:
            // A type this program does not know: the driver's text of it.
            def.DataType = ftWideString;
            c.Long = true;
            break;
        }
        const bool sized = def.DataType == ftString || def.DataType == ftFixedChar ||
                           def.DataType == ftWideString || def.DataType == ftFixedWideChar ||
                           def.DataType == ftBytes || def.DataType == ftVarBytes;
        if (sized && !c.Long && (size == 0 || size > LongestBoundSize)) {
            // A "max" type reported under its short name.
            c.Long = true;
            def.DataType = c.Kind == TKind::Bytes                                      ? ftBlob
                           : (def.DataType == ftString || def.DataType == ftFixedChar) ? ftMemo
                                                                                       : ftWideMemo;
        }
        if (sized || def.DataType == ftMemo || def.DataType == ftWideMemo || def.DataType == ftBlob)
            def.Size = size > SQLULEN(INT_MAX) ? INT_MAX : int(size);
        else if (def.DataType != ftFMTBcd)
            def.Precision = size > SQLULEN(INT_MAX) ? INT_MAX : int(size);

        switch (c.Kind) {
        case TKind::Integer:
            c.CType = SQL_C_SBIGINT;
            c.Elem = sizeof(SQLBIGINT);
            break;
        case TKind::Bit:
            c.CType = SQL_C_BIT;
            c.Elem = sizeof(SQLCHAR);
            break;
        case TKind::Double:
            c.CType = SQL_C_DOUBLE;
            c.Elem = sizeof(SQLDOUBLE);
            break;
        case TKind::Single:
            c.CType = SQL_C_FLOAT;
            c.Elem = sizeof(SQLREAL);
            break;
        case TKind::Date:
            c.CType = SQL_C_TYPE_DATE;
            c.Elem = sizeof(SQL_DATE_STRUCT);
            break;
        case TKind::Timestamp:
            c.CType = SQL_C_TYPE_TIMESTAMP;
            c.Elem = sizeof(SQL_TIMESTAMP_STRUCT);
            break;
        case TKind::Guid:
            c.CType = SQL_C_GUID;
            c.Elem = sizeof(SQLGUID);
            break;
        case TKind::Numeric: // a bound decimal's, chosen by Bind
            break;
        case TKind::Bytes:
            c.CType = SQL_C_BINARY;
            c.Elem = c.Long ? 0 : SQLLEN(size);
            break;
        case TKind::WText: {
            c.CType = SQL_C_WCHAR;
            SQLULEN chars = size;
            if (def.DataType == ftFMTBcd)
                chars = (size == 0 ? 64 : size) + 3; // sign, leading zero and point
            else if (def.DataType == ftTime || def.DataType == ftTimeStampOffset)
                chars = 48;
            c.Elem = c.Long ? 0 : SQLLEN(chars + 1) * SQLLEN(sizeof(SQLWCHAR));
            break;
        }
        }
        KV_ASSERT(CellFormatOf(def.DataType) == CellFormatOfKind(c.Kind),
                  QStringLiteral("The column \"%1\" is held in a form its type does not say").arg(def.Name));
        defs.push_back(std::move(def));
    }
    SetFieldDefs(std::move(defs));
}

void TOdbcDataSet::Bind()
{
    const SQLHSTMT h = FStatement->Handle();
    const TOdbcStatementCalls& calls = FStatement->Calls();
    // Drivers let SQLGetData read only the columns after the last bound one, so once a column must be
    // read whole, it and every column after it are read that way, a row at a time.
    size_t firstUnbound = FColumns.size();
    for (size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].Long) {
            firstUnbound = i;
            break;
        }
    }
    // A bound decimal comes as the driver's numeric structure, not as text the driver makes and the
    // reader parses again. FreeTDS fills that structure with the value's own precision and scale when
    // asked for the value as binary (asked for SQL_C_NUMERIC it drops the fraction); the length it
    // reports is checked on every value.
    for (size_t i = 0; i < firstUnbound; ++i) {
        TColumn& c = FColumns[i];
        if (c.Scaled) {
            c.Kind = TKind::Numeric;
            c.CType = SQL_C_BINARY;
            c.Elem = sizeof(SQL_NUMERIC_STRUCT);
        }
    }
    size_t rowBytes = 0;
    for (size_t i = 0; i < firstUnbound; ++i)
        rowBytes += size_t(FColumns[i].Elem) + sizeof(SQLLEN);
    FArraySize = 1;
    if (firstUnbound == FColumns.size())
        FArraySize =
            std::clamp<SQLULEN>(SQLULEN(ArrayBudget / std::max<size_t>(rowBytes, 1)), 1, MaxArrayRows);

    if (FArraySize > 1) {
        calls.SetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        calls.SetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(FArraySize), 0);
        // The driver may settle on a smaller array.
        SQLULEN actual = 1;
        if (!OdbcSucceeded(calls.GetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &actual, 0, nullptr)) || actual < 1)
            actual = 1;
        FArraySize = std::min(actual, FArraySize);
    }
    FFetched = 0;
    FHasFetchedCount =
        OdbcSucceeded(calls.SetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, static_cast<SQLPOINTER>(&FFetched), 0));
    if (!FHasFetchedCount && FArraySize > 1) {
        // Without the count a block fetch cannot tell how many rows it brought.
        FArraySize = 1;
        calls.SetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    }
    FRowStatus.assign(FArraySize, SQL_ROW_NOROW);
    FHasStatus = OdbcSucceeded(calls.SetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, FRowStatus.data(), 0));

    for (size_t i = 0; i < FColumns.size(); ++i) {
        TColumn& c = FColumns[i];
        c.Bound = i < firstUnbound;
        if (c.Bound) {
            c.Data.assign(size_t(c.Elem) * FArraySize, 0);
            c.Ind.assign(FArraySize, SQL_NULL_DATA);
            FStatement->Check(
                calls.BindCol(h, SQLUSMALLINT(i + 1), c.CType, c.Data.data(), c.Elem, c.Ind.data()),
                QStringLiteral("The columns of the result could not be bound."));
            if (c.Kind == TKind::Numeric)
                SetCellFormat(int(i), TCellFormat::Numeric);
        } else {
            const bool pieces = c.Kind == TKind::WText || c.Kind == TKind::Bytes;
            c.Data.assign(pieces ? PieceSize : size_t(c.Elem), 0);
            c.Ind.assign(1, SQL_NULL_DATA);
        }
    }
}

void TOdbcDataSet::Next()
{
    if (FEof)
        return;
    if (!FStatement->Alive()) {
        FEof = true;
        throw EDatabaseError(QStringLiteral("The connection was closed while its data set was being read."));
    }
    if (SQLULEN(++FCellRow) < FFetched)
        return;
    Fetch();
}

void TOdbcDataSet::Fetch()
{
    const SQLHSTMT h = FStatement->Handle();
    FCellRow = 0;
    FFetched = 0;
    const SQLRETURN rc = FStatement->Calls().Fetch(h);
    // A link that broke under the block may leave the driver handing on what it had read as if it were whole
    // (a long value cut short to nothing, with no more than a warning), or saying that the result has ended:
    // once the driver knows the link dead, nothing of the block is shown and the loss is raised. One question
    // to the driver per block, which sends nothing.
    const bool dead = FStatement->LinkDead();
    if (rc == SQL_NO_DATA && !dead) {
        Finish();
        return;
    }
    if (!OdbcSucceeded(rc) || dead)
        Fail();
    if (!FHasFetchedCount)
        FFetched = 1;
    if (FFetched == 0) {
        Finish();
        return;
    }
    if (FHasStatus) {
        for (SQLULEN r = 0; r < FFetched; ++r) {
            if (FRowStatus[r] == SQL_ROW_ERROR)
                Fail();
        }
    }
    CheckBoundLengths();
    if (FArraySize == 1) {
        ReadUnbound();
        // A driver that reads a long value from the link as it is asked for it may find the link broken
        // there.
        if (FStatement->LinkDead())
            Fail();
    }
    PointArrays();
}

void TOdbcDataSet::PointArrays()
{
    // Unbound columns may have grown their buffer for a long value: point the readers at it again.
    FBlockRows = qsizetype(FFetched);
    FArrays.resize(FColumns.size());
    for (size_t i = 0; i < FColumns.size(); ++i) {
        const TColumn& c = FColumns[i];
        FArrays[i] = TCellArray{c.Data.data(), c.Bound ? qsizetype(c.Elem) : 0, c.Ind.data()};
    }
}

void TOdbcDataSet::Finish()
{
    FEof = true;
    FFetched = 0;
    SkipRest();
    RaiseErrors();
}

void TOdbcDataSet::Abandon()
{
    FEof = true;
    FFetched = 0;
    // Ends the result so the connection can run its next statement.
    FStatement->CloseCursor();
}

bool TOdbcDataSet::NextResult()
{
    const SQLHSTMT h = FStatement->Handle();
    bool bare = false; // the last call failed without a word
    for (;;) {
        const SQLRETURN rc = FStatement->Calls().MoreResults(h);
        if (rc == SQL_NO_DATA)
            return false;
        if (OdbcSucceeded(rc))
            return true;
        EDatabaseError error = FStatement->Error(QStringLiteral("A statement of the batch failed."));
        if (error.Diagnostics().isEmpty() && !bare && !FStatement->LinkDead()) {
            // The driver says once more that a statement failed whose error it has handed on already (at the
            // end of a batch with parameters, which the server runs as a procedure), and moves on. Twice in a
            // row it would not be moving.
            bare = true;
            if (FErrors.empty())
                FErrors.push_back(std::move(error));
            continue;
        }
        if (FStatement->EndsReading(error))
            EndReading(error);
        FErrors.push_back(std::move(error));
        return true;
    }
}

void TOdbcDataSet::SkipRest()
{
    // Closing a statement whose batch has results left makes the driver send a cancel, which stops the
    // statements the server has not run yet. Moving from result to result instead reads each one to its
    // end (the driver drops the rows), so the server runs the batch to its end; the statement is idle
    // then, and closing it sends nothing. A batch of one statement has nothing left: the driver answers
    // at once without asking the server.
    while (FStatement->Alive() && NextResult()) {
    }
    FStatement->CloseCursor();
}

void TOdbcDataSet::RaiseErrors()
{
    if (FErrors.empty())
        return;
    // One error as the driver gave it, with every diagnostic record; several as one, with the first one's
    // state and number.
    EDatabaseError error = FErrors.size() == 1 ? std::move(FErrors.front())
                                               : EDatabaseError(JoinedErrors(), FErrors.front().SqlState(),
                                                                FErrors.front().NativeError());
    FErrors.clear();
    throw error;
}

QString TOdbcDataSet::JoinedErrors() const
{
    // One line (or the lines of one error) for each statement that failed, also where two failed alike.
    QStringList lines;
    for (const EDatabaseError& e : FErrors)
        lines << e.Message();
    return lines.join(QLatin1Char('\n'));
}

void TOdbcDataSet::EndReading(const EDatabaseError& Error)
{
    FEof = true;
    FFetched = 0;
    FStatement->CloseCursor();
    // The statements that failed before are named apart from the cause, and so are the server's own records
    // that arrived with it (its error on a statement, then the link broke); one that the break cut short of
    // its text says nothing.
    QStringList statements;
    for (const EDatabaseError& e : FErrors)
        statements << e.Message();
    FErrors.clear();
    QList<TDatabaseDiagnostic> own;
    QStringList server;
    for (const TDatabaseDiagnostic& d : Error.Diagnostics()) {
        if (!d.FromServer)
            own << d;
        else if (!d.Text.isEmpty() && !server.contains(d.Text))
            server << d.Text;
    }
    EDatabaseError cause = Error;
    if (own.size() < Error.Diagnostics().size()) {
        if (!server.isEmpty())
            statements << server.join(QLatin1Char('\n'));
        QStringList lines;
        for (const TDatabaseDiagnostic& d : own)
            if (!d.Text.isEmpty() && !lines.contains(d.Text))
                lines << d.Text;
        // Without a record of its own, the driver has only said that the link is dead.
        cause = own.isEmpty() ? EDatabaseError(QString(), QStringLiteral("08S01"))
                              : EDatabaseError(lines.join(QLatin1Char('\n')), own.front().SqlState,
                                               own.front().NativeError);
        cause.SetDiagnostics(own);
    }
    cause.SetStatementErrors(statements);
    if (FOnFailure)
        FOnFailure(cause); // raises when the link broke
    if (statements.isEmpty())
        throw cause;
    QStringList lines = statements;
    if (!cause.Message().isEmpty())
        lines << cause.Message();
    EDatabaseError joined(lines.join(QLatin1Char('\n')), cause.SqlState(), cause.NativeError());
    joined.SetDiagnostics(cause.Diagnostics());
    joined.SetStatementErrors(statements);
    throw joined;
}

void TOdbcDataSet::FinishBatch()
{
    if (FEof)
        return;
    FEof = true;
    FFetched = 0;
    SkipRest();
    RaiseErrors();
}

void TOdbcDataSet::Fail()
{
    // The driver reports here both a row it could not read and the error of a statement after this result
    // (it reads on to the next result's first message when this one ends); here too comes a read after which
    // the driver knows the link dead, whatever it answered. A row the driver could not convert leaves the
    // rest of the batch to read; a link that broke or a timeout does not.
    const EDatabaseError error =
        FStatement->Error(QStringLiteral("The rows of the result could not be read."));
    if (FStatement->LinkDead() || (!OdbcErrorOfOneStatement(error) && OdbcErrorEndsReading(error)))
        EndReading(error);
    FEof = true;
    FFetched = 0;
    FErrors.push_back(error);
    SkipRest();
    RaiseErrors();
    throw error; // not reached: RaiseErrors raises what it was given
}

void TOdbcDataSet::CheckBoundLengths() const
{
    for (size_t i = 0; i < FColumns.size(); ++i) {
        const TColumn& c = FColumns[i];
        if (c.Bound && c.Kind == TKind::Numeric) {
            for (SQLULEN r = 0; r < FFetched; ++r) {
                const SQLLEN len = c.Ind[r];
                if (len != SQL_NULL_DATA && len != SQLLEN(sizeof(SQL_NUMERIC_STRUCT))) {
                    const_cast<TOdbcDataSet*>(this)->Abandon();
                    throw EDatabaseError(
                        QStringLiteral(
                            "The driver did not hand over a value of the column \"%1\" as a number.")
                            .arg(Fields(int(i)).FieldName()));
                }
            }
            continue;
        }
        if (!c.Bound || (c.Kind != TKind::WText && c.Kind != TKind::Bytes))
            continue;
        const SQLLEN room = c.Elem - (c.Kind == TKind::WText ? SQLLEN(sizeof(SQLWCHAR)) : 0);
        for (SQLULEN r = 0; r < FFetched; ++r) {
            const SQLLEN len = c.Ind[r];
            if (len == SQL_NO_TOTAL || len > room) {
                // Never hand on a value cut short: the engine sent more than the column's declared size.
                const_cast<TOdbcDataSet*>(this)->Abandon();
                throw EDatabaseError(
                    QStringLiteral("A value of the column \"%1\" is longer than its declared size of %2.")
                        .arg(Fields(int(i)).FieldName(), QString::number(Fields(int(i)).Size())));
            }
        }
    }
}

void TOdbcDataSet::ReadUnbound()
{
    const SQLHSTMT h = FStatement->Handle();
    for (size_t i = 0; i < FColumns.size(); ++i) {
        TColumn& c = FColumns[i];
        if (c.Bound)
            continue;
        if (c.Kind == TKind::WText || c.Kind == TKind::Bytes) {
            ReadPieces(int(i), c);
        } else {
            const SQLRETURN rc = FStatement->Calls().GetData(h, SQLUSMALLINT(i + 1), c.CType, c.Data.data(),
                                                             c.Elem, &c.Ind[0]);
            if (!OdbcSucceeded(rc))
                Fail();
        }
    }
}

void TOdbcDataSet::ReadPieces(int Index, TColumn& Column)
{
    const SQLHSTMT h = FStatement->Handle();
    const size_t term = Column.Kind == TKind::WText ? sizeof(SQLWCHAR) : 0;
    size_t have = 0;
    for (;;) {
        const size_t room = Column.Data.size() - have;
        SQLLEN ind = 0;
        const SQLRETURN rc = FStatement->Calls().GetData(h, SQLUSMALLINT(Index + 1), Column.CType,
                                                         Column.Data.data() + have, SQLLEN(room), &ind);
        if (rc == SQL_NO_DATA)
            break; // every piece has been read
        if (!OdbcSucceeded(rc))
            Fail();
        if (ind == SQL_NULL_DATA) {
            Column.Ind[0] = SQL_NULL_DATA;
            return;
        }
        const size_t piece = room - term; // what a full piece holds
        if (rc == SQL_SUCCESS || (ind != SQL_NO_TOTAL && size_t(ind) <= piece)) {
            have += size_t(ind);
            break;
        }
        // The piece was cut: keep it and make room for the rest (all of it when the total is known).
        have += piece;
        size_t need = Column.Data.size() + PieceSize;
        if (ind != SQL_NO_TOTAL)
            need = std::max(need, have + (size_t(ind) - piece) + term);
        need += need % 2; // whole UTF-16 units
        Column.Data.resize(need);
    }
    Column.Ind[0] = SQLLEN(have);
}

bool TOdbcDataSet::FieldIsNull(int Index) const
{
    return CellLength(FColumns[size_t(Index)]) == SQL_NULL_DATA;
}

QVariant TOdbcDataSet::FieldValue(int Index) const
{
    const TColumn& c = FColumns[size_t(Index)];
    const char* p = Cell(c);
    switch (c.Kind) {
    case TKind::Integer:
        return QVariant(qlonglong(Load<SQLBIGINT>(p)));
    case TKind::Bit:
        return QVariant(Load<SQLCHAR>(p) != 0);
    case TKind::Double:
        return QVariant(Load<SQLDOUBLE>(p));
    case TKind::Single:
        return QVariant(Load<SQLREAL>(p));
    case TKind::Bytes:
        return QVariant(QByteArray(p, qsizetype(CellLength(c))));
    case TKind::Date: {
        const auto d = Load<SQL_DATE_STRUCT>(p);
        return QVariant(QDate(d.year, d.month, d.day));
    }
    case TKind::Timestamp:
        return QVariant(FieldDateTime(Index));
    case TKind::Guid: {
        const auto g = Load<SQLGUID>(p);
        return QVariant(QUuid(g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                              g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]));
    }
    case TKind::Numeric:
        return QVariant(NumericText(Load<TNumericParts>(p)));
    case TKind::WText: {
        const QString text = Utf16(p, CellLength(c));
        switch (Fields(Index).DataType()) {
        case ftTime:
            return TimeValue(text);
        case ftTimeStampOffset:
            return OffsetDateTimeValue(text);
        default:
            return QVariant(text);
        }
    }
    }
    return QVariant();
}

qint64 TOdbcDataSet::FieldLargeInt(int Index) const
{
    const TColumn& c = FColumns[size_t(Index)];
    switch (c.Kind) {
    case TKind::Integer:
        return qint64(Load<SQLBIGINT>(Cell(c)));
    case TKind::Bit:
        return Load<SQLCHAR>(Cell(c)) != 0 ? 1 : 0;
    default:
        return TDataSet::FieldLargeInt(Index);
    }
}

double TOdbcDataSet::FieldFloat(int Index) const
{
    const TColumn& c = FColumns[size_t(Index)];
    switch (c.Kind) {
    case TKind::Double:
        return Load<SQLDOUBLE>(Cell(c));
    case TKind::Single:
        return Load<SQLREAL>(Cell(c));
    case TKind::Integer:
    case TKind::Bit:
        return double(FieldLargeInt(Index));
    default:
        return TDataSet::FieldFloat(Index);
    }
}

QDateTime TOdbcDataSet::FieldDateTime(int Index) const
{
    const TColumn& c = FColumns[size_t(Index)];
    if (c.Kind != TKind::Timestamp)
        return TDataSet::FieldDateTime(Index);
    // From the parts straight to the instant: QDate and QTime would check and convert each part again.
    const auto t = Load<SQL_TIMESTAMP_STRUCT>(Cell(c));
    const qint64 seconds =
        DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + t.fraction / 1000000, Qt::UTC);
}

QStringView TOdbcDataSet::FieldTextView(int Index, QString& Buffer) const
{
    const TColumn& c = FColumns[size_t(Index)];
    if (c.Kind == TKind::WText)
        return QStringView(reinterpret_cast<const QChar*>(Cell(c)), qsizetype(CellLength(c) / 2));
    return TDataSet::FieldTextView(Index, Buffer);
}

QString TOdbcDataSet::FieldText(int Index) const
{
    const TColumn& c = FColumns[size_t(Index)];
    const char* p = Cell(c);
    switch (c.Kind) {
    case TKind::Integer:
        return QString::number(qlonglong(Load<SQLBIGINT>(p)));
    case TKind::Bit:
        return Load<SQLCHAR>(p) != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case TKind::Double:
        return FloatText(Load<SQLDOUBLE>(p));
    case TKind::Single:
        return SingleText(Load<SQLREAL>(p));
    case TKind::Bytes:
        return BytesText(p, qsizetype(CellLength(c)));
    case TKind::Date:
        return DateText(Load<TDateParts>(p));
    case TKind::Timestamp:
        return TimestampText(Load<TTimestampParts>(p), Fields(Index).Scale());
    case TKind::Guid:
        return GuidText(Load<TGuidParts>(p));
    case TKind::Numeric:
        return NumericText(Load<TNumericParts>(p));
    case TKind::WText:
        return Utf16(p, CellLength(c));
    }
    return QString();
}

TCellFormat TOdbcDataSet::CellFormatOfKind(TKind Kind)
{
    switch (Kind) {
    case TKind::Integer:
        return TCellFormat::Int64;
    case TKind::Bit:
        return TCellFormat::Bit;
    case TKind::Double:
        return TCellFormat::Double;
    case TKind::Single:
        return TCellFormat::Single;
    case TKind::Bytes:
        return TCellFormat::Bytes;
    case TKind::Date:
        return TCellFormat::Date;
    case TKind::Timestamp:
        return TCellFormat::Timestamp;
    case TKind::Guid:
        return TCellFormat::Guid;
    case TKind::Numeric:
        return TCellFormat::Numeric;
    case TKind::WText:
        break;
    }
    return TCellFormat::Utf16;
}
