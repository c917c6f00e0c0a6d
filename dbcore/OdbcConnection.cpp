/*
 * Wraps one ODBC connection handle and runs statements on it with bound parameters. Connect
 * allocates the handle from a shared environment and opens it without prompting. Execute allocates
 * a statement, binds each parameter from a buffer kept until execution, runs the statement and
 * returns it as a shared pointer. The connection keeps weak pointers to every statement it hands
 * out, so Disconnect can free them before releasing the connection handle even while callers still
 * hold them.
 */
#include "OdbcConnection.h"

#include "OdbcDataSet.h"
#include "OdbcHandles.h"

namespace {

SQLHDBC Dbc(void* handle)
{
    return static_cast<SQLHDBC>(handle);
}

// Longest text bound as nvarchar(n); longer ones go as nvarchar(max).
constexpr qsizetype LongestShortText = 4000;

// Parameter values, kept in place until the statement has run.
struct TParamBuffer {
    QString Text;
    SQLBIGINT Integer = 0;
    // ODBC reads Ind through a pointer at execution time. It holds Text's byte length, or
    // SQL_NULL_DATA for a null value.
    SQLLEN Ind = 0;
};

} // namespace

TOdbcConnection::TOdbcConnection() = default;

TOdbcConnection::~TOdbcConnection()
{
    Disconnect();
}

void TOdbcConnection::Connect(const QString& ConnectString, int LoginTimeout)
{
    // Any earlier connection and its statements are released before a new one is opened.
    Disconnect();
    // The environment is fetched once and kept for every later Connect.
    if (!FEnvironment)
        FEnvironment = TOdbcEnvironment::Instance();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, FEnvironment->Handle(), &dbc)))
        RaiseOdbcError(SQL_HANDLE_ENV, FEnvironment->Handle(),
                       QStringLiteral("The ODBC driver manager could not make a connection."));
    FHandle = dbc;
    // The timeout is set only when positive; 0 or less leaves the driver's default.
    if (LoginTimeout > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LoginTimeout)), 0);
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc =
        SQLDriverConnectW(dbc, nullptr, OdbcText(ConnectString), SQLSMALLINT(ConnectString.size()), nullptr,
                          0, &outLen, SQL_DRIVER_NOPROMPT);
    if (!OdbcSucceeded(rc)) {
        QString state;
        int native = 0;
        // Diagnostics are read before the handle is freed, because freeing the handle discards
        // them.
        QString message = OdbcDiagnostics(SQL_HANDLE_DBC, dbc, &state, &native);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        FHandle = nullptr;
        throw EDatabaseError(message.isEmpty() ? QStringLiteral("The connection could not be opened.")
                                               : message,
                             state, native);
    }
    FConnected = true;
}

void TOdbcConnection::FreeStatements()
{
    for (const std::weak_ptr<TOdbcStatement>& w : FStatements) {
        // Statements whose holders have let go have expired and are skipped. Live ones are freed
        // even though callers still hold them.
        if (const std::shared_ptr<TOdbcStatement> s = w.lock())
            s->Free();
    }
    FStatements.clear();
}

void TOdbcConnection::Disconnect()
{
    FreeStatements();
    if (FHandle) {
        // SQLDisconnect is called only after a successful login; the handle itself is freed either
        // way.
        if (FConnected)
            SQLDisconnect(Dbc(FHandle));
        SQLFreeHandle(SQL_HANDLE_DBC, Dbc(FHandle));
        FHandle = nullptr;
    }
    FConnected = false;
}

bool TOdbcConnection::Connected() const
{
    return FConnected;
}

std::shared_ptr<TOdbcStatement> TOdbcConnection::Execute(const QString& SQL, const QVariantList& Params)
{
    if (!FConnected)
        throw EDatabaseError(QStringLiteral("The connection is not open."));
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc(FHandle), &h)))
        RaiseOdbcError(SQL_HANDLE_DBC, Dbc(FHandle), QStringLiteral("The statement could not be prepared."));
    auto statement = std::make_shared<TOdbcStatement>(h);
    // Expired entries are pruned whenever a new statement is made, so the list grows only with
    // statements still held.
    std::erase_if(FStatements, [](const std::weak_ptr<TOdbcStatement>& w) { return w.expired(); });
    FStatements.push_back(statement);

    // The text goes to the server as written: no rewriting of "{fn ...}" escapes.
    SQLSetStmtAttr(h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);

    // The buffers are sized once and never resized, because ODBC keeps the addresses of Text,
    // Integer and Ind until the statement runs.
    std::vector<TParamBuffer> buffers(size_t(Params.size()));
    for (qsizetype i = 0; i < Params.size(); ++i) {
        const QVariant& v = Params[i];
        TParamBuffer& b = buffers[size_t(i)];
        const SQLUSMALLINT number = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        if (v.isNull()) {
            // A null value is bound as a one-character nvarchar marked SQL_NULL_DATA, whatever
            // type the target column has.
            b.Ind = SQL_NULL_DATA;
            rc = SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0,
                                  &b.Ind);
        } else if (v.typeId() == QMetaType::QString) {
            b.Text = v.toString();
            // Ind counts bytes: with two-byte SQLWCHAR, 10 characters give 20. Text longer than
            // 4000 characters, 4001 for example, is sent as SQL_WLONGVARCHAR. The column size is
            // at least 1, so an empty string binds with size 1.
            b.Ind = SQLLEN(b.Text.size()) * SQLLEN(sizeof(SQLWCHAR));
            const bool isLong = b.Text.size() > LongestShortText;
            rc = SQLBindParameter(
                h, number, SQL_PARAM_INPUT, SQL_C_WCHAR, isLong ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                SQLULEN(std::max<qsizetype>(b.Text.size(), 1)), 0, OdbcText(b.Text), b.Ind, &b.Ind);
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                   v.typeId() == QMetaType::Short || v.typeId() == QMetaType::UInt ||
                   v.typeId() == QMetaType::UShort) {
            // Every listed integer type is sent as a 64-bit BIGINT. Any other type, including
            // bool, double and ULongLong, raises before the statement runs.
            b.Integer = v.toLongLong();
            rc = SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.Integer, 0,
                                  nullptr);
        } else {
            throw EDatabaseError(
                QStringLiteral("A parameter of type %1 cannot be passed to the database.").arg(v.typeName()));
        }
        CheckOdbc(rc, SQL_HANDLE_STMT, h, QStringLiteral("A parameter could not be bound."));
    }

    const SQLRETURN rc = SQLExecDirectW(h, OdbcText(SQL), SQLINTEGER(SQL.size()));
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row; not an error.
    if (rc != SQL_NO_DATA && !OdbcSucceeded(rc))
        RaiseOdbcError(SQL_HANDLE_STMT, h, QStringLiteral("The statement could not be run."));
    if (!Params.isEmpty())
        SQLFreeStmt(h, SQL_RESET_PARAMS); // the buffers go out of scope here
    return statement;
}

std::unique_ptr<TDataSet> TOdbcConnection::OpenSQL(const QString& SQL, const QVariantList& Params)
{
    return std::make_unique<TOdbcDataSet>(Execute(SQL, Params));
}

void TOdbcConnection::ExecSQL(const QString& SQL, const QVariantList& Params)
{
    const std::shared_ptr<TOdbcStatement> statement = Execute(SQL, Params);
    const SQLHSTMT h = statement->Handle();
    // Every result of a batch is read through. An error from a later statement arrives through
    // SQLMoreResults, and CheckOdbc raises it.
    for (;;) {
        const SQLRETURN rc = SQLMoreResults(h);
        if (rc == SQL_NO_DATA)
            break;
        CheckOdbc(rc, SQL_HANDLE_STMT, h, QStringLiteral("The statement could not be run."));
    }
    // The statement is freed at once. If CheckOdbc raised, it stays allocated until its last
    // holder lets go or Disconnect frees it.
    statement->Free();
}
