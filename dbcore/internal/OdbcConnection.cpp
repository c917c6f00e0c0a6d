#include "OdbcConnection.h"

#include "OdbcDataSet.h"
#include "OdbcHandles.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <mutex>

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
    SQLLEN Ind = 0;
};

// Whether the data source file carries a value as it is: the file is read line by line, with blanks
// trimmed from both ends of a value.
bool FileCarries(const QString& Value)
{
    return !Value.contains(QChar(0)) && !Value.contains(QLatin1Char('\n')) &&
           !Value.contains(QLatin1Char('\r')) &&
           (Value.isEmpty() || (!Value.front().isSpace() && !Value.back().isSpace()));
}

void CheckDataSourceValue(const QString& Key, const QString& Value)
{
    if (!FileCarries(Value) || !FileCarries(Key) || Key.isEmpty() || Key.contains(QLatin1Char('=')))
        throw Exception(
            QStringLiteral("The setting \"%1\" cannot be passed to the ODBC driver: it holds a line "
                           "break, a NUL character or blanks at either end.")
                .arg(Key));
}

// While it lives, the driver manager (and the driver, which asks the driver manager) finds the data
// source under Name() in a file of its own: private to the user (0600, in the runtime folder), holding
// no login or password, and removed again with the guard.
//
// The driver manager finds user data sources through the environment variable ODBCINI, which belongs
// to the whole process: one guard at a time (the lock), and the variable is put back as it was when the
// guard ends. The driver manager also keeps what it read of a data source for some seconds by its
// name, so every guard uses a name never used before in this process. Other processes (tests running
// side by side) have files and names of their own.
class TDataSourceFileGuard {
public:
    explicit TDataSourceFileGuard(const std::vector<std::pair<QString, QString>>& Attributes)
        : FLock(Mutex()), FOld(qgetenv("ODBCINI")), FOldSet(qEnvironmentVariableIsSet("ODBCINI"))
    {
        static int counter = 0;
        FName = QStringLiteral("Kelvaro%1").arg(QString::number(++counter));
        QByteArray text = "[" + FName.toUtf8() + "]\n";
        for (const auto& [key, value] : Attributes) {
            CheckDataSourceValue(key, value);
            text += key.toUtf8() + "=" + value.toUtf8() + "\n";
        }
        QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::tempPath();
        // QTemporaryFile creates the file for the owner alone (0600).
        FFile.setFileTemplate(QDir(folder).filePath(QStringLiteral("kelvaro-odbc-XXXXXX.ini")));
        if (!FFile.open() || FFile.write(text) != text.size() || !FFile.flush())
            throw Exception(
                QStringLiteral("The ODBC data source file could not be written in %1.").arg(folder));
        FFile.close();
        qputenv("ODBCINI", QFile::encodeName(FFile.fileName()));
    }
    ~TDataSourceFileGuard()
    {
        if (FOldSet)
            qputenv("ODBCINI", FOld);
        else
            qunsetenv("ODBCINI");
    }
    TDataSourceFileGuard(const TDataSourceFileGuard&) = delete;
    TDataSourceFileGuard& operator=(const TDataSourceFileGuard&) = delete;

    const QString& Name() const { return FName; }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    std::lock_guard<std::mutex> FLock;
    QByteArray FOld;
    bool FOldSet;
    QString FName;
    QTemporaryFile FFile;
};

// The length of a login or password as SQLConnect takes it.
SQLSMALLINT ShortLength(const QString& Text, const QString& What)
{
    if (Text.size() > 32767)
        throw Exception(QStringLiteral("The %1 is too long to be passed to the ODBC driver.").arg(What));
    return SQLSMALLINT(Text.size());
}

} // namespace

TOdbcConnection::TOdbcConnection() = default;

TOdbcConnection::~TOdbcConnection()
{
    Disconnect();
}

void TOdbcConnection::Allocate(int LoginTimeout)
{
    Disconnect();
    if (!FEnvironment)
        FEnvironment = TOdbcEnvironment::Instance();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, FEnvironment->Handle(), &dbc)))
        RaiseOdbcError(SQL_HANDLE_ENV, FEnvironment->Handle(),
                       QStringLiteral("The ODBC driver manager could not make a connection."));
    FHandle = dbc;
    if (LoginTimeout > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LoginTimeout)), 0);
}

void TOdbcConnection::Opened(short Result)
{
    if (OdbcSucceeded(Result)) {
        FConnected = true;
        return;
    }
    QString state;
    int native = 0;
    QList<TDatabaseDiagnostic> records;
    QString message = OdbcDiagnostics(SQL_HANDLE_DBC, Dbc(FHandle), &state, &native, &records);
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc(FHandle));
    FHandle = nullptr;
    EDatabaseError error(message.isEmpty() ? QStringLiteral("The connection could not be opened.") : message,
                         state, native);
    error.SetDiagnostics(std::move(records));
    throw error;
}

void TOdbcConnection::Connect(const QString& ConnectString, int LoginTimeout)
{
    Allocate(LoginTimeout);
    SQLSMALLINT outLen = 0;
    // SQL_NTS: the text ends with its NUL, and no length of a short integer can limit it.
    Opened(SQLDriverConnectW(Dbc(FHandle), nullptr, OdbcText(ConnectString), SQL_NTS, nullptr, 0, &outLen,
                             SQL_DRIVER_NOPROMPT));
}

void TOdbcConnection::Connect(const TOdbcDataSource& Source, const QString& Login, const QString& Password,
                              const QString& Database, int LoginTimeout)
{
    const SQLSMALLINT loginLength = ShortLength(Login, QStringLiteral("login"));
    const SQLSMALLINT passwordLength = ShortLength(Password, QStringLiteral("password"));
    if (Database.contains(QChar(0)))
        throw Exception(QStringLiteral("The database name contains a NUL character."));
    // The database goes with the login when the file can hold it, so the login need not be able to
    // open its default database. (Set as an attribute before connecting, the driver manager would hand
    // it to the driver as 8-bit text and lose characters outside Latin-1.)
    const bool databaseInFile = !Database.isEmpty() && FileCarries(Database);
    std::vector<std::pair<QString, QString>> attributes = Source.Attributes;
    if (databaseInFile)
        attributes.emplace_back(QStringLiteral("Database"), Database);
    {
        const TDataSourceFileGuard file(attributes);
        Allocate(LoginTimeout);
        const bool integrated = Login.isEmpty() && Password.isEmpty();
        Opened(SQLConnectW(Dbc(FHandle), OdbcText(file.Name()), SQL_NTS,
                           integrated ? nullptr : OdbcText(Login), loginLength,
                           integrated ? nullptr : OdbcText(Password), passwordLength));
    }
    if (!Database.isEmpty() && !databaseInFile) {
        // Now the driver takes the name as it is and changes to it ("USE").
        const SQLRETURN rc = SQLSetConnectAttrW(Dbc(FHandle), SQL_ATTR_CURRENT_CATALOG, OdbcText(Database),
                                                SQLINTEGER(Database.size() * qsizetype(sizeof(SQLWCHAR))));
        if (!OdbcSucceeded(rc)) {
            QString state;
            int native = 0;
            QList<TDatabaseDiagnostic> records;
            const QString message = OdbcDiagnostics(SQL_HANDLE_DBC, Dbc(FHandle), &state, &native, &records);
            Disconnect();
            EDatabaseError error(message.isEmpty() ? QStringLiteral("The database could not be opened.")
                                                   : message,
                                 state, native);
            error.SetDiagnostics(std::move(records));
            throw error;
        }
    }
}

void TOdbcConnection::FreeStatements()
{
    for (const std::weak_ptr<TOdbcStatement>& w : FStatements) {
        if (const std::shared_ptr<TOdbcStatement> s = w.lock())
            s->Free();
    }
    FStatements.clear();
}

void TOdbcConnection::Disconnect()
{
    FreeStatements();
    if (FHandle) {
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

bool TOdbcConnection::Dead() const
{
    if (!FConnected)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(Dbc(FHandle), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return OdbcSucceeded(rc) && dead == SQL_CD_TRUE;
}

QString TOdbcConnection::CurrentCatalog() const
{
    if (!FConnected)
        return QString();
    // A database name has at most 128 characters; room for more, and the length the driver reports
    // tells whether it fitted.
    std::vector<SQLWCHAR> buffer(260);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SQLINTEGER length = 0;
        const SQLRETURN rc = SQLGetConnectAttrW(Dbc(FHandle), SQL_ATTR_CURRENT_CATALOG, buffer.data(),
                                                SQLINTEGER(buffer.size() * sizeof(SQLWCHAR)), &length);
        if (!OdbcSucceeded(rc) || length < 0)
            return QString();
        const size_t units = size_t(length) / sizeof(SQLWCHAR);
        if (units < buffer.size())
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), qsizetype(units));
        buffer.resize(units + 1);
    }
    return QString();
}

std::shared_ptr<TOdbcStatement> TOdbcConnection::Execute(const QString& SQL, const QVariantList& Params,
                                                         bool ReadOn)
{
    if (!FConnected)
        throw EDatabaseError(QStringLiteral("The connection is not open."));
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc(FHandle), &h)))
        RaiseOdbcError(SQL_HANDLE_DBC, Dbc(FHandle), QStringLiteral("The statement could not be prepared."));
    auto statement = std::make_shared<TOdbcStatement>(h, Dbc(FHandle));
    std::erase_if(FStatements, [](const std::weak_ptr<TOdbcStatement>& w) { return w.expired(); });
    FStatements.push_back(statement);

    // The text goes to the server as written: no rewriting of "{fn ...}" escapes.
    SQLSetStmtAttr(h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);

    std::vector<TParamBuffer> buffers(size_t(Params.size()));
    for (qsizetype i = 0; i < Params.size(); ++i) {
        const QVariant& v = Params[i];
        TParamBuffer& b = buffers[size_t(i)];
        const SQLUSMALLINT number = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        if (v.isNull()) {
            b.Ind = SQL_NULL_DATA;
            rc = SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0,
                                  &b.Ind);
        } else if (v.typeId() == QMetaType::QString) {
            b.Text = v.toString();
            b.Ind = SQLLEN(b.Text.size()) * SQLLEN(sizeof(SQLWCHAR));
            const bool isLong = b.Text.size() > LongestShortText;
            rc = SQLBindParameter(
                h, number, SQL_PARAM_INPUT, SQL_C_WCHAR, isLong ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                SQLULEN(std::max<qsizetype>(b.Text.size(), 1)), 0, OdbcText(b.Text), b.Ind, &b.Ind);
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                   v.typeId() == QMetaType::Short || v.typeId() == QMetaType::UInt ||
                   v.typeId() == QMetaType::UShort) {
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
    if (rc != SQL_NO_DATA && !OdbcSucceeded(rc)) {
        // The diagnostics are read first: a call to the driver would replace them.
        EDatabaseError error = statement->Error(QStringLiteral("The statement could not be run."));
        // The server's error on the batch's first statement stops nothing after it, where the rest can be
        // read on: the data set raises it once the batch has been read (OdbcDriverCalls.h).
        if (!ReadOn || rc != SQL_ERROR || !OdbcErrorOfOneStatement(error))
            throw error;
        statement->KeepStartError(std::move(error));
    }
    // The buffers go out of scope here.
    if (!Params.isEmpty())
        statement->Calls().FreeStmt(statement->Handle(), SQL_RESET_PARAMS);
    return statement;
}

std::unique_ptr<TDataSet> TOdbcConnection::OpenSQL(const QString& SQL, const QVariantList& Params,
                                                   std::function<void(const EDatabaseError&)> OnFailure)
{
    return std::make_unique<TOdbcDataSet>(Execute(SQL, Params, true), std::move(OnFailure));
}

void TOdbcConnection::ExecSQL(const QString& SQL, const QVariantList& Params)
{
    const std::shared_ptr<TOdbcStatement> statement = Execute(SQL, Params, false);
    const SQLHSTMT h = statement->Handle();
    for (;;) {
        const SQLRETURN rc = SQLMoreResults(h);
        if (rc == SQL_NO_DATA)
            break;
        if (!OdbcSucceeded(rc))
            throw statement->Error(QStringLiteral("The statement could not be run."));
    }
    statement->Free();
}
