#pragma once
// The ODBC handles beneath the connection and the data set. Only the dbcore sources include this file:
// the driver manager's headers define many plain names (BOOL, WORD, ...) that must not reach the rest of
// the program.

#include "DataSet.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide ODBC text must be UTF-16");

inline bool OdbcSucceeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

inline SQLWCHAR* OdbcText(const QString& s)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(s.utf16()));
}

// The one ODBC environment of the process (ODBC 3 behaviour). Connections hold it, so it is released
// only after the last of them.
class TOdbcEnvironment {
public:
    static std::shared_ptr<TOdbcEnvironment> Instance();
    ~TOdbcEnvironment();
    TOdbcEnvironment(const TOdbcEnvironment&) = delete;
    TOdbcEnvironment& operator=(const TOdbcEnvironment&) = delete;

    SQLHENV Handle() const { return FHandle; }
    // The driver names registered with the driver manager (odbcinst.ini).
    QStringList Drivers() const;

private:
    TOdbcEnvironment();
    SQLHENV FHandle = SQL_NULL_HENV;
};

// A statement handle shared between the data set that reads it and the connection that made it, so that
// closing the connection can free the statement first and the data set then finds it gone instead of
// using a handle the driver manager has already released.
class TOdbcStatement {
public:
    explicit TOdbcStatement(SQLHSTMT Handle) : FHandle(Handle) {}
    ~TOdbcStatement() { Free(); }
    TOdbcStatement(const TOdbcStatement&) = delete;
    TOdbcStatement& operator=(const TOdbcStatement&) = delete;

    SQLHSTMT Handle() const { return FHandle; }
    bool Alive() const { return FHandle != SQL_NULL_HSTMT; }
    // Ends a pending result so the connection can run the next statement (no MARS).
    void CloseCursor();
    void Free();

private:
    SQLHSTMT FHandle;
};

// The diagnostic records of a handle as one text: the driver's and the server's own messages with the
// "[vendor][component]" prefixes removed, one per line, repeats dropped. Records, when given, receives every
// record as it is.
QString OdbcDiagnostics(SQLSMALLINT HandleType, SQLHANDLE Handle, QString* SqlState = nullptr,
                        int* NativeError = nullptr, QList<TDatabaseDiagnostic>* Records = nullptr);

// Raises EDatabaseError with the handle's diagnostics, or with Fallback when the driver left none.
[[noreturn]] void RaiseOdbcError(SQLSMALLINT HandleType, SQLHANDLE Handle, const QString& Fallback);

// Raises when rc is not a success code.
inline void CheckOdbc(SQLRETURN rc, SQLSMALLINT HandleType, SQLHANDLE Handle, const QString& Fallback)
{
    if (!OdbcSucceeded(rc))
        RaiseOdbcError(HandleType, Handle, Fallback);
}
