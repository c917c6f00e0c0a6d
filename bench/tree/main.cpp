// tree-bench: the cost of expanding "Tables (N)" in the object tree, against the catalogue query alone.
//
//   tree-bench [--tables N] [--repeat R]
//
// Starts the TDS test server with SQL Server's catalogue in this process, creates N tables (10,000 by
// default) in one database and reads their list twice:
//   raw   the table-list query through a raw ODBC loop (bound column arrays) on the same driver;
//   tree  what the tree does when the database's table level and then the folder open: the "table"
//         producer's Build on a database item, the level's view list (the counted "Tables (N)" folder)
//         and the folder's Expand, whose view items the tree's nodes then take.
// Each reading runs R times (5 by default), alternating, on connections opened beforehand; the best time
// of each is compared. Prints both elapsed times, the processor time of this thread for each (the client's
// share: the server answers in threads of its own), and as its last line "ratio <tree time / raw time>"
// of the elapsed times. Fails when the two readings saw different names.

#include "CatalogServer.h"
#include "DataView.h"
#include "MSSQLCatalog.h"
#include "MSSQLConnectProp.h"
#include "MSSQLData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

namespace {

using kelvaro::dbtest::TCatalogServer;

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        return;
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len);
    throw std::runtime_error(len > 0 ? reinterpret_cast<const char*>(text) : "ODBC call failed");
}

SQLWCHAR* Wide(const QString& s)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(s.utf16()));
}

struct TTableRow {
    QString Schema;
    QString Name;
    bool InDefaultSchema = false;
};

// A raw ODBC connection kept open across readings.
class TRawConnection {
public:
    explicit TRawConnection(const QString& ConnectString)
    {
        Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv), SQL_HANDLE_ENV, FEnv);
        Check(SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_HANDLE_ENV, FEnv);
        Check(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_HANDLE_ENV, FEnv);
        SQLSMALLINT out = 0;
        Check(SQLDriverConnectW(FDbc, nullptr, Wide(ConnectString), SQL_NTS, nullptr, 0, &out,
                                SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, FDbc);
        FConnected = true;
    }
    ~TRawConnection()
    {
        if (FConnected)
            SQLDisconnect(FDbc);
        if (FDbc)
            SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
        if (FEnv)
            SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
    }
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    // The rows of the table-list query (schema, name, whether the name alone finds the table), fetched a
    // block of rows at a time into bound arrays.
    std::vector<TTableRow> TableList(const QString& Sql)
    {
        SQLHSTMT st = SQL_NULL_HSTMT;
        Check(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_HANDLE_DBC, FDbc);
        struct TFree {
            SQLHSTMT h;
            ~TFree() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
        } freeLater{st};
        constexpr SQLULEN rows = 1024;
        constexpr SQLLEN width = 129; // 128 characters (sysname) and the NUL
        std::vector<SQLWCHAR> schema(rows * width);
        std::vector<SQLWCHAR> name(rows * width);
        std::vector<SQLINTEGER> inDefault(rows);
        std::vector<SQLLEN> schemaInd(rows), nameInd(rows), inDefaultInd(rows);
        SQLULEN fetched = 0;
        Check(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0),
              SQL_HANDLE_STMT, st);
        Check(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, st);
        Check(SQLExecDirectW(st, Wide(Sql), SQL_NTS), SQL_HANDLE_STMT, st);
        const SQLLEN bytes = width * SQLLEN(sizeof(SQLWCHAR));
        Check(SQLBindCol(st, 1, SQL_C_WCHAR, schema.data(), bytes, schemaInd.data()), SQL_HANDLE_STMT, st);
        Check(SQLBindCol(st, 2, SQL_C_WCHAR, name.data(), bytes, nameInd.data()), SQL_HANDLE_STMT, st);
        Check(SQLBindCol(st, 3, SQL_C_SLONG, inDefault.data(), 0, inDefaultInd.data()), SQL_HANDLE_STMT, st);
        auto text = [&](const std::vector<SQLWCHAR>& data, const std::vector<SQLLEN>& ind, SQLULEN i) {
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(&data[i * width]),
                                      ind[i] / qsizetype(sizeof(SQLWCHAR)));
        };
        std::vector<TTableRow> result;
        for (;;) {
            const SQLRETURN rc = SQLFetch(st);
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, SQL_HANDLE_STMT, st);
            for (SQLULEN i = 0; i < fetched; ++i)
                result.push_back({text(schema, schemaInd, i), text(name, nameInd, i), inDefault[i] != 0});
        }
        return result;
    }

private:
    SQLHENV FEnv = SQL_NULL_HENV;
    SQLHDBC FDbc = SQL_NULL_HDBC;
    bool FConnected = false;
};

// Elapsed time and the processor time of the calling thread alone (the server answers in threads of its
// own in this process): the best of each seen.
struct TTiming {
    double Wall = -1;
    double Cpu = -1;
    void Keep(const TTiming& Run)
    {
        if (Wall < 0 || Run.Wall < Wall)
            Wall = Run.Wall;
        if (Cpu < 0 || Run.Cpu < Cpu)
            Cpu = Run.Cpu;
    }
};

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class F> TTiming Timed(F Action)
{
    QElapsedTimer timer;
    const double cpu = ThreadSeconds();
    timer.start();
    Action();
    return {double(timer.nsecsElapsed()) / 1e9, ThreadSeconds() - cpu};
}

// The tree's expansion of the table level below Database: the view items its nodes end up holding.
std::vector<std::unique_ptr<TViewItem>> ExpandTables(const IDataItemPtr& Database)
{
    const std::unique_ptr<cmProducer::TDataList> tables =
        CreateDataProducer(QStringLiteral("table"), Database)->Build();
    std::unique_ptr<TViewList> level = DataViewManager->GetLink(QStringLiteral("table"))->Next(nullptr);
    level->Build(*tables);
    std::vector<std::unique_ptr<TViewItem>> folder = level->TakeItems();
    if (folder.size() != 1)
        throw std::runtime_error("no folder of tables");
    return folder[0]->Expand()->TakeItems();
}

void CreateTables(TCatalogServer& Server, int Count)
{
    // Small scripts: each one is split into its batches before it runs.
    std::string script;
    for (int i = 0; i < Count; ++i) {
        script += "CREATE TABLE [table " + std::to_string(i) + "] ([id] int NOT NULL PRIMARY KEY)\nGO\n";
        if ((i + 1) % 100 == 0 || i + 1 == Count) {
            Server.Run("bench", script);
            script.clear();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int tables = 10000;
    int repeat = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--tables"))
            tables = value.toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = value.toInt();
        else
            tables = 0;
        ++i;
    }
    if (tables <= 0 || repeat <= 0) {
        std::fprintf(stderr, "usage: tree-bench [--tables N] [--repeat R]\n");
        return 2;
    }

    try {
        TCatalogServer server;
        server.AddDatabase("bench");
        QElapsedTimer setup;
        setup.start();
        CreateTables(server, tables);
        server.Start();
        std::printf("%d tables (created in %.1f s)\n", tables, double(setup.elapsed()) / 1000.0);

        TClassManagerScope classes;
        InitDBProducer();
        InitMSSQLData();
        CreateDataViewManager();
        InitDataView();

        // A server item and the database item below it, as the tree holds them.
        std::shared_ptr<TServerDataItem> serverItem =
            ServerDataItemClassOf<TMSSQLServerDataItem>()->Create(nullptr);
        TDBConnectProperties* serverConnect = serverItem->GetConnect();
        serverConnect->SetServer(server.ServerName());
        serverConnect->SetLogin(QString::fromLatin1(kelvaro::dbtest::TestLogin));
        serverConnect->SetPassword(QString::fromLatin1(kelvaro::dbtest::TestPassword));
        auto database = std::make_shared<TDatabaseDataItem>(serverItem);
        database->SetText(QStringLiteral("bench"));
        database->GetConnect(); // open, as after the database's first level

        TMSSQLConnectProperties settings;
        settings.Assign(serverConnect);
        settings.SetDatabase(QStringLiteral("bench"));
        TRawConnection raw(settings.ConnectString(QString()));
        const QString sql = QString::fromLatin1(MSSQLCatalog::TableNamesSQL);

        TTiming rawBest;
        TTiming treeBest;
        std::vector<TTableRow> rows;
        std::vector<std::unique_ptr<TViewItem>> nodes;
        for (int run = 0; run < repeat; ++run) {
            // Alternating which goes first: neither always finds the server's caches warm.
            // What the previous reading left is freed outside the timing: a tree frees nodes when they close.
            auto readRaw = [&] {
                rows.clear();
                rawBest.Keep(Timed([&] { rows = raw.TableList(sql); }));
            };
            auto readTree = [&] {
                nodes.clear();
                treeBest.Keep(Timed([&] { nodes = ExpandTables(database); }));
            };
            if (run % 2 == 0) {
                readRaw();
                readTree();
            } else {
                readTree();
                readRaw();
            }
            if (int(rows.size()) != tables || nodes.size() != rows.size())
                throw std::runtime_error("the readings saw " + std::to_string(rows.size()) + " and " +
                                         std::to_string(nodes.size()) + " tables of " +
                                         std::to_string(tables));
            for (size_t i = 0; i < rows.size(); ++i) {
                const QString listed =
                    MSSQLCatalog::ListedName(rows[i].Schema, rows[i].Name, rows[i].InDefaultSchema);
                if (nodes[i]->Caption() != listed)
                    throw std::runtime_error("the readings differ at " + listed.toStdString());
            }
        }
        server.Tds().Stop();
        std::printf("                          elapsed      client thread\n");
        std::printf("raw catalogue query      %8.2f ms %8.2f ms\n", rawBest.Wall * 1000.0,
                    rawBest.Cpu * 1000.0);
        std::printf("tree expansion of tables %8.2f ms %8.2f ms\n", treeBest.Wall * 1000.0,
                    treeBest.Cpu * 1000.0);
        std::printf("ratio %.3f\n", treeBest.Wall / rawBest.Wall);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tree-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
