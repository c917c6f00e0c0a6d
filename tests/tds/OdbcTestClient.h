// A small raw-ODBC client over unixODBC and the FreeTDS driver, for the server's tests and the fetch
// benchmark. Header-only; every handle is freed by its owner.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvaro::tds::test {

// The FreeTDS driver by its registered name when unixODBC knows it, else by its library path.
inline std::string FreeTdsDriver()
{
    // Runs once per process through the static. It lists unixODBC's drivers from SQL_FETCH_FIRST
    // onward and takes "{FreeTDS}" when a driver has exactly that name. Otherwise it falls back to
    // the library path, so connecting works without a registered driver entry.
    static const std::string driver = [] {
        SQLHENV env = SQL_NULL_HENV;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLCHAR name[256], attrs[1024];
        SQLSMALLINT nameLen = 0, attrsLen = 0;
        std::string found;
        for (SQLUSMALLINT dir = SQL_FETCH_FIRST;
             SQL_SUCCEEDED(SQLDrivers(env, dir, name, sizeof name, &nameLen, attrs, sizeof attrs, &attrsLen));
             dir = SQL_FETCH_NEXT)
            if (std::string(reinterpret_cast<char*>(name)) == "FreeTDS")
                found = "{FreeTDS}";
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return found.empty() ? std::string("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so") : found;
    }();
    return driver;
}

struct Diagnostic {
    std::string state;
    int native = 0;
    std::string text;
};

inline std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<Diagnostic> out;
    // An SQLSTATE is five characters plus a NUL, hence six bytes.
    SQLCHAR state[6], text[2048];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Diagnostic records are numbered from 1 and read until SQLGetDiagRec stops succeeding.
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len)); ++i)
        out.push_back({reinterpret_cast<char*>(state), int(native), reinterpret_cast<char*>(text)});
    return out;
}

inline std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string s;
    for (const auto& d : Diagnostics(type, handle))
        s += "[" + d.state + "] (" + std::to_string(d.native) + ") " + d.text + "\n";
    return s;
}

class OdbcConnection {
public:
    // The ODBC version is set on the environment before the connection handle is allocated from
    // it, as ODBC 3 requires.
    OdbcConnection()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    ~OdbcConnection()
    {
        // Disconnects only after a successful Connect. The connection handle is freed before the
        // environment it came from.
        if (connected_)
            SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    SQLRETURN Connect(uint16_t port, const std::string& user, const std::string& password,
                      const std::string& extra = {})
    {
        // Loopback server on the given port, TDS 7.4 and UTF-8 text. extra is appended last, so a
        // test can add keys to the string.
        const std::string cs =
            "DRIVER=" + FreeTdsDriver() + ";SERVER=127.0.0.1;PORT=" + std::to_string(port) +
            ";TDS_Version=7.4;UID=" + user + ";PWD=" + password + ";ClientCharset=UTF-8;" + extra;
        // With SQL_DRIVER_NOPROMPT and no window, the driver never asks for missing values; it
        // fails instead.
        const SQLRETURN rc =
            SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // SQL_SUCCESS_WITH_INFO also counts as connected, so the destructor disconnects in that
        // case too.
        connected_ = SQL_SUCCEEDED(rc);
        return rc;
    }
    SQLHDBC Handle() const { return dbc_; }
    std::string Error() const { return DiagnosticText(SQL_HANDLE_DBC, dbc_); }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

using Row = std::vector<std::optional<std::string>>;

class OdbcStatement {
public:
    // The statement handle is allocated from the connection, so the OdbcConnection must outlive
    // this statement.
    explicit OdbcStatement(OdbcConnection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.Handle(), &h_); }
    ~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    SQLHSTMT Handle() const { return h_; }
    SQLRETURN Exec(const std::string& sql)
    {
        return SQLExecDirect(h_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    std::string Error() const { return DiagnosticText(SQL_HANDLE_STMT, h_); }
    std::vector<Diagnostic> Diags() const { return Diagnostics(SQL_HANDLE_STMT, h_); }

    // One column of the current row as UTF-8 text (nullopt for NULL), read in pieces of any length.
    std::optional<std::string> Get(SQLUSMALLINT column)
    {
        std::string out;
        char buf[4096];
        SQLLEN ind = 0;
        while (true) {
            const SQLRETURN rc = SQLGetData(h_, column, SQL_C_CHAR, buf, sizeof buf, &ind);
            // SQL_NO_DATA: earlier calls have already returned the whole column.
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return std::string("<error: ") + Error() + ">";
            if (ind == SQL_NULL_DATA)
                return std::nullopt;
            // When the total is unknown or larger than the buffer, the buffer is full with 4095
            // bytes before its NUL. Otherwise ind is the length of this last piece. For example, a
            // 5000-byte value comes in as 4095 and then 905.
            const size_t got =
                (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf)) ? sizeof buf - 1 : size_t(ind);
            out.append(buf, got);
            // SQL_SUCCESS means this piece was the last; SQL_SUCCESS_WITH_INFO means more remains.
            if (rc == SQL_SUCCESS)
                break;
        }
        return out;
    }
    // The remaining rows of the current result set as text.
    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        SQLSMALLINT columns = 0;
        // The column count is read once. Columns are then read for each row in ascending order, as
        // SQLGetData is commonly restricted to.
        SQLNumResultCols(h_, &columns);
        // Stops at the first fetch that does not succeed, with no distinction between the end of
        // the rows and an error.
        while (SQL_SUCCEEDED(SQLFetch(h_))) {
            Row r;
            for (SQLUSMALLINT i = 1; i <= columns; ++i)
                r.push_back(Get(i));
            rows.push_back(std::move(r));
        }
        return rows;
    }
    // SQL_CLOSE discards any pending results so the same handle can run another statement; the
    // handle itself stays allocated.
    void Close() { SQLFreeStmt(h_, SQL_CLOSE); }

private:
    SQLHSTMT h_ = SQL_NULL_HSTMT;
};

} // namespace kelvaro::tds::test
