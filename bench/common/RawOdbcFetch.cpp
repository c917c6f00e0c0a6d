/*
 * Connects through ODBC, runs one statement and reads its whole result in block fetches into
 * column arrays bound once, summing what it saw into TFetchTotals. Each column is first described
 * and mapped to a Kind, a C type and a fixed element size, and the buffers are then sized for the
 * row-array size the driver accepted. Check turns failed calls into std::runtime_error carrying
 * the first diagnostic, and Handles frees whatever was allocated however the function leaves.
 */
#include "RawOdbcFetch.h"

#include <cstring>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdexcept>
#include <vector>

namespace {

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Only the first record is read; a message cut to the buffer still comes back, since len is
    // above zero then.
    if (SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len) == SQL_SUCCESS || len > 0)
        return reinterpret_cast<const char*>(text);
    return "ODBC call failed";
}

// Any other code throws, SQL_NO_DATA included.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        throw std::runtime_error(Diagnostics(type, handle));
}

enum class Kind { Integer, Double, Text, Binary, Date, Timestamp, Guid };

// kind picks how a value is totalled; ctype and elem go to SQLBindCol; data holds elem bytes for
// each row of a block, ind one length or null indicator per row.
struct Column {
    Kind kind;
    SQLSMALLINT ctype;
    SQLLEN elem;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
};

// Plain RAII for the three handles.
struct Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    ~Handles()
    {
        // The statement is freed before the disconnect, and the connection after it; connected is
        // set only once the connect succeeds.
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

SQLWCHAR* Wide(const QString& s)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(s.utf16()));
}

} // namespace

TFetchTotals RawOdbcFetch(const QString& ConnectString, const QString& Sql, int ArraySize)
{
    Handles h;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env);
    // ODBC 3 behaviour makes the driver report dates and timestamps as SQL_TYPE_DATE and
    // SQL_TYPE_TIMESTAMP, which the switch below expects.
    SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc), SQL_HANDLE_ENV, h.env);
    SQLSMALLINT outLen = 0;
    Check(SQLDriverConnectW(h.dbc, nullptr, Wide(ConnectString), SQL_NTS, nullptr, 0, &outLen,
                            SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, h.dbc);
    h.connected = true;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &h.stmt), SQL_HANDLE_DBC, h.dbc);
    // The length is given in UTF-16 units, which is what QString::size counts.
    Check(SQLExecDirectW(h.stmt, Wide(Sql), SQLINTEGER(Sql.size())), SQL_HANDLE_STMT, h.stmt);

    SQLSMALLINT count = 0;
    Check(SQLNumResultCols(h.stmt, &count), SQL_HANDLE_STMT, h.stmt);
    std::vector<Column> columns(static_cast<size_t>(count));
    // The requested block size; the driver may lower it, so it is read back after being set.
    SQLULEN rows = SQLULEN(ArraySize);
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeColW(h.stmt, SQLUSMALLINT(i + 1), name, 256, &nameLen, &type, &size, &digits,
                              &nullable),
              SQL_HANDLE_STMT, h.stmt);
        Column& c = columns[size_t(i)];
        switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            // Every integer type is widened to 64 bits, so bit through bigint sum alike.
            c = {Kind::Integer, SQL_C_SBIGINT, sizeof(SQLBIGINT), {}, {}};
            break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            c = {Kind::Double, SQL_C_DOUBLE, sizeof(SQLDOUBLE), {}, {}};
            break;
        case SQL_TYPE_DATE:
            c = {Kind::Date, SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), {}, {}};
            break;
        case SQL_TYPE_TIMESTAMP:
            c = {Kind::Timestamp, SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), {}, {}};
            break;
        case SQL_GUID:
            c = {Kind::Guid, SQL_C_GUID, sizeof(SQLGUID), {}, {}};
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
            // A fixed element holds only a declared size; 0 or above 8000 means a max type.
            if (size == 0 || size > 8000)
                throw std::runtime_error("the raw loop reads bounded columns only");
            c = {Kind::Binary, SQL_C_BINARY, SQLLEN(size), {}, {}};
            break;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // size is the precision; the 4 extra units hold a sign, a leading zero, the point and
            // the terminator, so decimal(4,4) gets 8 units for "-0.1234".
            c = {Kind::Text, SQL_C_WCHAR, SQLLEN(size + 4) * 2, {}, {}};
            break;
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_LONGVARBINARY:
            throw std::runtime_error("the raw loop reads bounded columns only");
        default:
            // Texts, times and everything else as UTF-16 text.
            if (size == 0 || size > 8000)
                size = 48;
            // One unit more for the terminator, two bytes each: nvarchar(50) gets 102 bytes.
            c = {Kind::Text, SQL_C_WCHAR, SQLLEN(size + 1) * 2, {}, {}};
            break;
        }
    }
    Check(SQLSetStmtAttr(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0),
          SQL_HANDLE_STMT, h.stmt);
    // Read back because a lowered size passes Check as success with info.
    SQLGetStmtAttr(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr);
    SQLULEN fetched = 0;
    // Each fetch writes here how many rows the block held; the last block may be short.
    Check(SQLSetStmtAttr(h.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, h.stmt);
    for (size_t i = 0; i < columns.size(); ++i) {
        Column& c = columns[i];
        // Column-wise arrays: row r of a column starts elem * r bytes in, so 1024 rows of 102
        // bytes take 104,448.
        c.data.assign(size_t(c.elem) * rows, 0);
        c.ind.assign(rows, 0);
        Check(SQLBindCol(h.stmt, SQLUSMALLINT(i + 1), c.ctype, c.data.data(), c.elem, c.ind.data()),
              SQL_HANDLE_STMT, h.stmt);
    }

    TFetchTotals totals;
    for (;;) {
        const SQLRETURN rc = SQLFetch(h.stmt);
        // Tested before Check, which would throw on it.
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, h.stmt);
        totals.Rows += int64_t(fetched);
        for (const Column& c : columns) {
            for (SQLULEN r = 0; r < fetched; ++r) {
                const SQLLEN ind = c.ind[r];
                if (ind == SQL_NULL_DATA) {
                    ++totals.Nulls;
                    continue;
                }
                const char* p = c.data.data() + size_t(c.elem) * r;
                switch (c.kind) {
                case Kind::Integer: {
                    SQLBIGINT v;
                    std::memcpy(&v, p, sizeof v);
                    // Added as unsigned so that overflow wraps instead of being undefined.
                    totals.IntegerSum = int64_t(uint64_t(totals.IntegerSum) + uint64_t(v));
                    break;
                } break;
                case Kind::Text:
                    // ind is the byte length without the terminator, so "abc" gives 6 bytes and 3
                    // units.
                    totals.TextUnits += ind / 2;
                    break;
                case Kind::Binary:
                    totals.Bytes += ind;
                    break;
                // Doubles, dates, timestamps and GUIDs count only as rows and nulls.
                default:
                    break;
                }
            }
        }
    }
    return totals;
}
