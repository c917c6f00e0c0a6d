#include "OdbcHandles.h"

#include "DataSet.h"
#include "Exceptions.h"

#include <vector>

std::shared_ptr<TOdbcEnvironment> TOdbcEnvironment::Instance()
{
    // Shared while anyone holds it; a later connection makes a fresh one.
    static std::weak_ptr<TOdbcEnvironment> current;
    std::shared_ptr<TOdbcEnvironment> env = current.lock();
    if (!env) {
        env.reset(new TOdbcEnvironment());
        current = env;
    }
    return env;
}

TOdbcEnvironment::TOdbcEnvironment()
{
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FHandle)))
        throw EDatabaseError(QStringLiteral("The ODBC driver manager could not be initialised."));
    const SQLRETURN rc =
        SQLSetEnvAttr(FHandle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!OdbcSucceeded(rc)) {
        const QString message = OdbcDiagnostics(SQL_HANDLE_ENV, FHandle);
        SQLFreeHandle(SQL_HANDLE_ENV, FHandle);
        throw EDatabaseError(message.isEmpty() ? QStringLiteral("The ODBC driver manager refused ODBC 3.")
                                               : message);
    }
}

TOdbcEnvironment::~TOdbcEnvironment()
{
    SQLFreeHandle(SQL_HANDLE_ENV, FHandle);
}

QStringList TOdbcEnvironment::Drivers() const
{
    QStringList names;
    SQLWCHAR name[512];
    SQLWCHAR attributes[2048];
    SQLSMALLINT nameLen = 0;
    SQLSMALLINT attrLen = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        const SQLRETURN rc = SQLDriversW(FHandle, direction, name, SQLSMALLINT(std::size(name)), &nameLen,
                                         attributes, SQLSMALLINT(std::size(attributes)), &attrLen);
        if (!OdbcSucceeded(rc))
            break;
        const int len = qBound(0, int(nameLen), int(std::size(name)) - 1);
        names.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(name), len));
        direction = SQL_FETCH_NEXT;
    }
    return names;
}

const TOdbcStatementCalls& TOdbcStatementCalls::DriverManager()
{
    static const TOdbcStatementCalls calls = {&SQLNumResultCols, &SQLMoreResults,   &SQLDescribeColW,
                                              &SQLColAttributeW, &SQLSetStmtAttr,   &SQLGetStmtAttr,
                                              &SQLBindCol,       &SQLFetch,         &SQLGetData,
                                              &SQLGetDiagRecW,   &SQLGetDiagFieldW, &SQLFreeStmt};
    return calls;
}

void TOdbcStatement::CloseCursor()
{
    if (FHandle != SQL_NULL_HSTMT)
        FCalls->FreeStmt(FCallHandle, SQL_CLOSE);
}

void TOdbcStatement::Free()
{
    if (FHandle != SQL_NULL_HSTMT) {
        // Through the driver manager, which frees the driver's handle with its own.
        SQLFreeHandle(SQL_HANDLE_STMT, FHandle);
        FHandle = SQL_NULL_HSTMT;
        FCallHandle = SQL_NULL_HSTMT;
    }
}

EDatabaseError TOdbcStatement::Error(const QString& Fallback) const
{
    if (FHandle == SQL_NULL_HSTMT)
        return EDatabaseError(Fallback);
    EDatabaseError error = OdbcError(*FCalls, SQL_HANDLE_STMT, FCallHandle, QString());
    if (!error.Message().isEmpty())
        return error;
    // Not a word from the driver. FreeTDS (built with MARS, as Debian's driver is) reads the socket in one
    // loop of the connection; when polling finds the socket in error (a link that was reset) that loop closes
    // the connection and files no record, on the statement, the connection or the environment. At most a
    // record of a message the break cut short of its text is left. Fallback, which names the statement or its
    // rows, would then stand as the cause of the loss: the cause is the broken link, which the error gives by
    // its state alone.
    EDatabaseError cause = LinkDead() ? EDatabaseError(QString(), QStringLiteral("08S01"))
                                      : EDatabaseError(Fallback, error.SqlState(), error.NativeError());
    cause.SetDiagnostics(error.Diagnostics());
    return cause;
}

bool TOdbcStatement::LinkDead() const
{
    // A freed statement's connection may be closed already.
    if (FHandle == SQL_NULL_HSTMT)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return OdbcSucceeded(SQLGetConnectAttr(FConnection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
}

bool TOdbcStatement::EndsReading(const EDatabaseError& Error) const
{
    return !OdbcErrorOfOneStatement(Error) || LinkDead();
}

namespace {

// SQL Server's drivers give the line of the batch a server's message is about; FreeTDS gives its own messages
// the line 0xFFFF, and none to the errors of its ODBC layer.
constexpr SQLSMALLINT SqlDiagSsLine = -1154;
constexpr SQLUSMALLINT DriverMessageLine = 0xFFFF;

// "[FreeTDS][SQL Server]Login failed" -> "Login failed".
QString StripVendorPrefixes(QString text)
{
    while (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            break;
        text.remove(0, close + 1);
    }
    return text.trimmed();
}

} // namespace

QString OdbcDiagnostics(SQLSMALLINT HandleType, SQLHANDLE Handle, QString* SqlState, int* NativeError,
                        QList<TDatabaseDiagnostic>* Records)
{
    return OdbcDiagnostics(TOdbcStatementCalls::DriverManager(), HandleType, Handle, SqlState, NativeError,
                           Records);
}

QString OdbcDiagnostics(const TOdbcStatementCalls& Calls, SQLSMALLINT HandleType, SQLHANDLE Handle,
                        QString* SqlState, int* NativeError, QList<TDatabaseDiagnostic>* Records)
{
    QStringList lines;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT textLen = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLRETURN rc = Calls.GetDiagRecW(HandleType, Handle, record, state, &native, text.data(),
                                         SQLSMALLINT(text.size()), &textLen);
        if (rc == SQL_SUCCESS_WITH_INFO && textLen >= SQLSMALLINT(text.size())) {
            // The message was cut: ask again with room for all of it.
            text.resize(size_t(textLen) + 1);
            rc = Calls.GetDiagRecW(HandleType, Handle, record, state, &native, text.data(),
                                   SQLSMALLINT(text.size()), &textLen);
        }
        if (!OdbcSucceeded(rc))
            break;
        if (record == 1) {
            if (SqlState)
                *SqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
            if (NativeError)
                *NativeError = int(native);
        }
        const int len = qBound(0, int(textLen), int(text.size()) - 1);
        const QString line =
            StripVendorPrefixes(QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()), len));
        if (Records) {
            // Zeroed whole, as the driver writes two bytes of it.
            SQLINTEGER lineOfBatch = 0;
            const bool hasLine =
                OdbcSucceeded(Calls.GetDiagFieldW(HandleType, Handle, record, SqlDiagSsLine, &lineOfBatch,
                                                  SQLSMALLINT(sizeof lineOfBatch), nullptr));
            const bool driverLine = hasLine && SQLUSMALLINT(lineOfBatch) == DriverMessageLine;
            Records->append({QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5), int(native),
                             line, native != 0 && !driverLine});
        }
        if (!line.isEmpty() && !lines.contains(line))
            lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

EDatabaseError OdbcError(const TOdbcStatementCalls& Calls, SQLSMALLINT HandleType, SQLHANDLE Handle,
                         const QString& Fallback)
{
    QString state;
    int native = 0;
    QList<TDatabaseDiagnostic> records;
    const QString message = OdbcDiagnostics(Calls, HandleType, Handle, &state, &native, &records);
    EDatabaseError error(message.isEmpty() ? Fallback : message, state, native);
    error.SetDiagnostics(std::move(records));
    return error;
}

void RaiseOdbcError(SQLSMALLINT HandleType, SQLHANDLE Handle, const QString& Fallback)
{
    throw OdbcError(TOdbcStatementCalls::DriverManager(), HandleType, Handle, Fallback);
}
