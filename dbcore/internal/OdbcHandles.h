#pragma once
// The ODBC handles beneath the connection and the data set. Only the dbcore sources include this file:
// the driver manager's headers define many plain names (BOOL, WORD, ...) that must not reach the rest of
// the program.

#include "DataSet.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <utility>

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

// The statement functions the data set calls on its statement, as one table: the driver manager's,
// or, for a batch whose first statement failed, the driver's own (OdbcDriverCalls.h says why).
struct TOdbcStatementCalls {
    using TNumResultCols = SQLRETURN(SQLHSTMT, SQLSMALLINT*);
    using TMoreResults = SQLRETURN(SQLHSTMT);
    using TDescribeColW = SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                    SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
    using TColAttributeW = SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                                     SQLSMALLINT*, SQLLEN*);
    using TSetStmtAttr = SQLRETURN(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using TGetStmtAttr = SQLRETURN(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    using TBindCol = SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using TFetch = SQLRETURN(SQLHSTMT);
    using TGetData = SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using TGetDiagRecW = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*);
    using TGetDiagFieldW = SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                                     SQLSMALLINT, SQLSMALLINT*);
    using TFreeStmt = SQLRETURN(SQLHSTMT, SQLUSMALLINT);

    TNumResultCols* NumResultCols;
    TMoreResults* MoreResults;
    TDescribeColW* DescribeColW;
    TColAttributeW* ColAttributeW;
    TSetStmtAttr* SetStmtAttr;
    TGetStmtAttr* GetStmtAttr;
    TBindCol* BindCol;
    TFetch* Fetch;
    TGetData* GetData;
    TGetDiagRecW* GetDiagRecW;
    TGetDiagFieldW* GetDiagFieldW;
    TFreeStmt* FreeStmt;

    // The driver manager's functions.
    static const TOdbcStatementCalls& DriverManager();
};

class TOdbcDriverLibrary;

// A statement handle shared between the data set that reads it and the connection that made it, so that
// closing the connection can free the statement first and the data set then finds it gone instead of
// using a handle the driver manager has already released.
class TOdbcStatement {
public:
    // Handle was made on Connection, which outlives it.
    TOdbcStatement(SQLHSTMT Handle, SQLHDBC Connection)
        : FHandle(Handle), FCallHandle(Handle), FConnection(Connection)
    {
    }
    ~TOdbcStatement() { Free(); }
    TOdbcStatement(const TOdbcStatement&) = delete;
    TOdbcStatement& operator=(const TOdbcStatement&) = delete;

    // The handle to pass to Calls(): the driver manager's, or the driver's own once KeepStartError has
    // taken the statement there.
    SQLHSTMT Handle() const { return FCallHandle; }
    const TOdbcStatementCalls& Calls() const { return *FCalls; }
    bool Alive() const { return FHandle != SQL_NULL_HSTMT; }
    // Ends a pending result so the connection can run the next statement (no MARS).
    void CloseCursor();
    void Free();

    // The diagnostics of the last call on Handle(), as an error (every record kept), with Fallback as its
    // text when no record has one; but when the driver knows the link dead then, the error has no text and
    // the state 08S01: the broken link is the cause, not the statement.
    EDatabaseError Error(const QString& Fallback) const;
    [[noreturn]] void Raise(const QString& Fallback) const { throw Error(Fallback); }
    void Check(SQLRETURN rc, const QString& Fallback) const
    {
        if (!OdbcSucceeded(rc))
            Raise(Fallback);
    }
    // Whether the driver knows the connection's link to be broken. It asks the driver only, sending nothing.
    bool LinkDead() const;
    // Whether Error, of the last call, leaves nothing more of the batch to read: anything but the server's
    // error on one statement over a live link. The driver files its own report of a link that broke under a
    // number and a state of its own at times ("Unexpected EOF", 01000), and then answers every later call
    // with a general error: only its knowing the link dead tells.
    bool EndsReading(const EDatabaseError& Error) const;

    // The execution of the batch failed on its first statement with StartError, the server's word on that
    // statement. It is kept for the data set, and the rest of the batch is read from here on through the
    // driver's own functions on the driver's own handle, where they can be found.
    void KeepStartError(EDatabaseError StartError);
    // Whether the statement is read through the driver's own functions.
    bool InDriver() const { return FDriver != nullptr; }
    // The error that KeepStartError was given, once; to be raised when the batch has been read.
    std::optional<EDatabaseError> TakeStartError() { return std::exchange(FStartError, std::nullopt); }

private:
    SQLHSTMT FHandle;
    SQLHSTMT FCallHandle;
    SQLHDBC FConnection;
    const TOdbcStatementCalls* FCalls = &TOdbcStatementCalls::DriverManager();
    std::shared_ptr<const TOdbcDriverLibrary> FDriver;
    std::optional<EDatabaseError> FStartError;
};

// The diagnostic records of a handle as one text: the driver's and the server's own messages with the
// "[vendor][component]" prefixes removed, one per line, a record the driver lists twice once. Records, when
// given, receives every record as it is.
QString OdbcDiagnostics(SQLSMALLINT HandleType, SQLHANDLE Handle, QString* SqlState = nullptr,
                        int* NativeError = nullptr, QList<TDatabaseDiagnostic>* Records = nullptr);
// The same, read with the given statement functions (the driver's own, for a handle of the driver's).
QString OdbcDiagnostics(const TOdbcStatementCalls& Calls, SQLSMALLINT HandleType, SQLHANDLE Handle,
                        QString* SqlState, int* NativeError, QList<TDatabaseDiagnostic>* Records);

// Whether an error's state says that the link broke, or that the statement timed out (the driver has
// cancelled it then); a server's error filed under class 08 (911, a database that does not exist) says so
// too, so the records tell them apart (OdbcErrorOfOneStatement).
inline bool OdbcErrorEndsReading(const EDatabaseError& Error)
{
    return Error.SqlState().startsWith(QLatin1String("08")) ||
           Error.SqlState().startsWith(QLatin1String("HYT"));
}

// Whether an error is the server's word on one statement of a batch, after which the rest of the batch can
// still be read, as far as the error itself tells: its first record is the server's message, and it is not a
// timeout.
inline bool OdbcErrorOfOneStatement(const EDatabaseError& Error)
{
    return !Error.Diagnostics().isEmpty() && Error.Diagnostics().front().FromServer &&
           !Error.SqlState().startsWith(QLatin1String("HYT"));
}

// The handle's diagnostics as an error (every record kept), with Fallback as its text when the driver left
// none; read with the given statement functions.
EDatabaseError OdbcError(const TOdbcStatementCalls& Calls, SQLSMALLINT HandleType, SQLHANDLE Handle,
                         const QString& Fallback);

// Raises EDatabaseError with the handle's diagnostics, or with Fallback when the driver left none.
[[noreturn]] void RaiseOdbcError(SQLSMALLINT HandleType, SQLHANDLE Handle, const QString& Fallback);

// Raises when rc is not a success code.
inline void CheckOdbc(SQLRETURN rc, SQLSMALLINT HandleType, SQLHANDLE Handle, const QString& Fallback)
{
    if (!OdbcSucceeded(rc))
        RaiseOdbcError(HandleType, Handle, Fallback);
}
