// grid-bench: how long the result grid takes to show a large result, and how much memory the shown
// result takes, against a plain ODBC fetch loop over the same driver and query.
//
//   grid-bench [--rows N] [--repeat R]
//   grid-bench --large [--repeat R]
//
// Starts the TDS test server in this process and generates N rows (1,000,000 by default) of int,
// bigint, nvarchar(50), decimal(18,4), datetime2 and float. Each reading runs in a child process of its
// own, R times (3 by default), alternating; the best time of each is compared:
//   (a) the raw ODBC loop of fetch-bench: connect, run the query, fetch every row into bound arrays;
//   (b) connect, OpenSQL and TDataFrame::Open on an offscreen window, "load them all" answered yes,
//       until the grid has painted its first screen.
// The split of (b): the driver's fetches and the copy, timed apart in a second load in the same process
// after (b) (timing each fetch would add to (b) itself), and the first paint. Also prints how long a
// jump to the last row takes to paint. Memory: the resident memory that (b) holds once the data set is freed
// and the first screen is painted, less what it held before OpenSQL, against the bytes of the result the
// server sent (counted by a relay between a raw reading and the server: TDS payload, packet headers left
// out). The last two lines are "load ratio <(b) / (a)>" and "memory ratio <memory / bytes sent>".
//
// --large: a table of 20 rows, each with an 8 MiB varbinary(max) and an 8 MiB nvarchar(max) value, selected
// into the grid as (b) does, against the same rows read with whole values (the session's text size
// raised) and each value kept whole, as the grid kept them before it capped large values. Prints the
// resident memory each adds; the last lines are "resident memory capped <MiB>" and "resident memory
// uncapped <MiB>".

#include "BenchSupport.h"
#include "MSSQLConnectProp.h"
#include "RawOdbcFetch.h"
#include "SpTBXDialogs.h"
#include "TdsServer.h"
#include "frData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct TRun {
    bool Ok = false;
    double Seconds = 0;     // the whole reading
    double Open = 0;        // (b): OpenSQL and Open
    double SplitOpen = 0;   // (b) again, with the driver's fetches timed: OpenSQL and Open
    double Fetch = 0;       // of which the driver's fetches
    double FirstScreen = 0; // (b): from Open's return to the first screen painted
    double LastScreen = 0;  // (b): jump to the last row and paint it
    long long Rows = 0;
    long long MemoryAdded = 0; // (b): resident bytes
    char Error[512] = {};
};

struct TSource {
    QString Server;
    QString Sql;
};

long long ResidentBytes()
{
    long long pages = 0;
    long long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

TMSSQLConnectProperties* Settings(TMSSQLConnectProperties& c, const QString& server)
{
    c.SetServer(server);
    c.SetLogin(QString::fromLatin1(BenchLogin));
    c.SetPassword(QString::fromLatin1(BenchLogin));
    return &c;
}

TRun RawReading(const TSource& source)
{
    TRun r;
    TMSSQLConnectProperties settings;
    QElapsedTimer timer;
    timer.start();
    r.Rows = RawOdbcFetch(Settings(settings, source.Server)->ConnectString(QString()), source.Sql).Rows;
    r.Seconds = SecondsSince(timer);
    r.Ok = true;
    return r;
}

// A data set that hands on the rows of another and times the calls that fetch from the driver: the
// call that moves past the last row of a block. Each block is handed on as the other data set holds it
// (the same values, in arrays of the same layout), so a copy reads it as it reads the other's.
class TTimedDataSet final : public TDataSet {
public:
    explicit TTimedDataSet(TDataSet& Inner) : FInner(Inner)
    {
        std::vector<TFieldDef> defs;
        for (int i = 0; i < Inner.FieldCount(); ++i)
            defs.push_back(Inner.Fields(i).Def());
        SetFieldDefs(std::move(defs));
        for (int i = 0; i < Inner.FieldCount(); ++i)
            SetCellFormat(i, Inner.CellFormat(i));
        FHoldsArrays = true;
        FArrays.resize(size_t(FieldCount()));
        FLengths.resize(size_t(FieldCount()));
        Point();
    }
    bool Eof() const override { return FInner.Eof(); }
    void Next() override
    {
        if (FInner.RowsAhead() == 1) {
            QElapsedTimer timer;
            timer.start();
            FInner.Next();
            FFetchNs += timer.nsecsElapsed();
            Point();
        } else {
            FInner.Next();
            ++FCellRow;
        }
    }
    double FetchSeconds() const { return double(FFetchNs) / 1e9; }

protected:
    bool FieldIsNull(int Index) const override { return FInner.Fields(Index).IsNull(); }
    QVariant FieldValue(int Index) const override { return FInner.Fields(Index).Value(); }
    QString FieldText(int Index) const override { return FInner.Fields(Index).AsString(); }

private:
    // Points the arrays at the other data set's block from its current row.
    void Point()
    {
        FCellRow = 0;
        FBlockRows = 1;
        if (FInner.Eof())
            return;
        FInner.ReadRow();
        FBlockRows = FInner.RowsAhead();
        for (size_t i = 0; i < FArrays.size(); ++i) {
            const int field = int(i);
            std::vector<std::int64_t>& lengths = FLengths[i];
            lengths.resize(size_t(FBlockRows));
            for (qsizetype r = 0; r < FBlockRows; ++r)
                lengths[size_t(r)] = FInner.Cell(field, r).Length;
            const char* data = FInner.Cell(field, 0).Data;
            const qsizetype stride = FBlockRows > 1 ? FInner.Cell(field, 1).Data - data : 0;
            FArrays[i] = TCellArray{data, stride, lengths.data()};
        }
    }

    TDataSet& FInner;
    qint64 FFetchNs = 0;
    std::vector<std::vector<std::int64_t>> FLengths;
};

// The application of a reading's child process, with a data frame of 1024 x 768 on show (offscreen).
struct TShownFrame {
    int Argc = 1;
    char Name[11] = "grid-bench";
    char* Argv[2] = {Name, nullptr};
    QApplication App{Argc, Argv};
    TDataFrame Frame;

    TShownFrame()
    {
        Frame.resize(1024, 768);
        Frame.show();
        QApplication::processEvents();
    }
};

TRun GridReading(const TSource& source)
{
    TRun r;
    TShownFrame shown;
    TDataFrame& frame = shown.Frame;
    // "Load them all?": yes.
    QTimer answer;
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<TSpTBXDialog*>(QApplication::activeModalWidget())) {
            for (QPushButton* b : dialog->Buttons()) {
                if (b->text() == QLatin1String("OK"))
                    b->click();
            }
        }
    });
    answer.start();

    // Timed from the connect, as the raw loop is.
    QElapsedTimer timer;
    timer.start();
    TMSSQLConnectProperties connection;
    Settings(connection, source.Server)->Connect(QString());
    const long long before = ResidentBytes();
    QElapsedTimer open;
    open.start();
    std::unique_ptr<TDataSet> ds = connection.OpenSQL(source.Sql);
    frame.Open(ds.get(), 0);
    r.Open = SecondsSince(open);
    ds.reset();
    QElapsedTimer paint;
    paint.start();
    QApplication::processEvents();
    frame.View->viewport()->repaint();
    r.FirstScreen = SecondsSince(paint);
    r.Seconds = SecondsSince(timer);
    r.MemoryAdded = ResidentBytes() - before;
    r.Rows = frame.View->model()->rowCount();
    if (r.Rows < 1) {
        std::snprintf(r.Error, sizeof r.Error, "no rows were loaded");
        return r;
    }
    if (frame.View->indexAt(QPoint(1, 1)).row() != 0 || frame.CellText(0, 1) != QLatin1String("1")) {
        std::snprintf(r.Error, sizeof r.Error, "the first screen does not show the first row");
        return r;
    }

    paint.restart();
    const int last = int(r.Rows) - 1;
    frame.View->setCurrentIndex(frame.View->model()->index(last, 1));
    frame.View->viewport()->repaint();
    r.LastScreen = SecondsSince(paint);
    const QRect lastRow = frame.View->visualRect(frame.View->model()->index(last, 1));
    if (!frame.View->viewport()->rect().contains(lastRow)) {
        std::snprintf(r.Error, sizeof r.Error, "the jump does not show the last row");
        return r;
    }
    // The split: the same load again, its driver fetches timed apart from the rest (the copy).
    open.restart();
    ds = connection.OpenSQL(source.Sql);
    const double first = SecondsSince(open); // the statement and the first block
    TTimedDataSet timed(*ds);
    frame.Open(&timed, 0);
    r.SplitOpen = SecondsSince(open);
    r.Fetch = first + timed.FetchSeconds();
    r.Ok = true;
    return r;
}

// --large: the table and its reading.
constexpr int LargeRows = 20;
constexpr long long LargeValueBytes = 8 << 20;
const char* const LargeDatabase = "large";
const char* const LargeSql = "SELECT * FROM [dbo].[big] ORDER BY [k]";

void CreateLargeTable(kelvaro::tds::TdsServer& server)
{
    server.AddDatabase(LargeDatabase);
    server.RunSql(LargeDatabase,
                  "CREATE TABLE [dbo].[big] ([k] int NOT NULL PRIMARY KEY, [b] varbinary(max) NULL, "
                  "[t] nvarchar(max) NULL)");
    // 8 MiB of bytes "b", and 4 Mi characters "a" (8 MiB in UTF-16).
    server.RunSql(LargeDatabase,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(LargeRows) + ") INSERT INTO big SELECT i, CAST(replace(hex(zeroblob(" +
                      std::to_string(LargeValueBytes / 2) + ")), '0', 'b') AS BLOB), replace(hex(zeroblob(" +
                      std::to_string(LargeValueBytes / 4) + ")), '0', 'a') FROM n");
}

// The rows in the grid, as (b) loads them: the memory the grid holds once they are on show.
TRun LargeGridReading(const TSource& source)
{
    TRun r;
    TShownFrame shown;
    TDataFrame& frame = shown.Frame;
    TMSSQLConnectProperties connection;
    Settings(connection, source.Server)->Connect(QString());
    const long long before = ResidentBytes();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TDataSet> ds = connection.OpenSQL(source.Sql);
    frame.Open(ds.get(), 0);
    ds.reset();
    QApplication::processEvents();
    frame.View->viewport()->repaint();
    r.Seconds = SecondsSince(timer);
    r.MemoryAdded = ResidentBytes() - before;
    const TMemData* data = frame.Data();
    r.Rows = data ? data->RecordCount() : 0;
    for (int row = 0; row < r.Rows; ++row) {
        for (int field : {1, 2}) {
            if (!data->IsCut(row, field) || data->KeptBytes(row, field) != TMemData::MaxValueBytes) {
                std::snprintf(r.Error, sizeof r.Error, "row %d does not hold the cap of its values", row + 1);
                return r;
            }
        }
    }
    r.Ok = true;
    return r;
}

// The same rows with whole values, each kept as it arrived: what the grid held before it capped them.
TRun LargeWholeReading(const TSource& source)
{
    TRun r;
    TMSSQLConnectProperties connection;
    Settings(connection, source.Server)->Connect(QString());
    connection.ExecSQL(QStringLiteral("SET TEXTSIZE 2147483647"));
    const long long before = ResidentBytes();
    QElapsedTimer timer;
    timer.start();
    std::vector<QByteArray> values;
    {
        std::unique_ptr<TDataSet> ds = connection.OpenSQL(source.Sql);
        for (; !ds->Eof(); ds->Next(), ++r.Rows) {
            ds->ReadRow();
            for (int i = 0; i < ds->FieldCount(); ++i) {
                const TCell cell = ds->Cell(i);
                values.emplace_back(cell.Data, qsizetype(std::max<std::int64_t>(cell.Length, 0)));
            }
        }
    }
    r.Seconds = SecondsSince(timer);
    r.MemoryAdded = ResidentBytes() - before;
    for (size_t i = 0; i < values.size(); i += 3) {
        if (values[i + 1].size() != LargeValueBytes || values[i + 2].size() != LargeValueBytes) {
            std::snprintf(r.Error, sizeof r.Error, "row %zu did not arrive whole", i / 3 + 1);
            return r;
        }
    }
    r.Ok = true;
    return r;
}

int RunLarge(int repeat)
{
    kelvaro::tds::TdsServer server;
    CreateLargeTable(server);
    TSource source;
    source.Server = StartBenchServer(server);
    source.Sql = QString::fromLatin1(LargeSql);
    std::printf("%d rows of an 8 MiB varbinary(max) and an 8 MiB nvarchar(max) value\n", LargeRows);
    std::fflush(stdout);
    long long capped = 0;
    long long uncapped = -1;
    for (int i = 0; i < repeat; ++i) {
        for (bool whole : {false, true}) {
            const TRun run = RunInChild<TRun>(
                [&] { return whole ? LargeWholeReading(source) : LargeGridReading(source); });
            if (!run.Ok || run.Rows != LargeRows) {
                std::fprintf(stderr, "grid-bench: %s\n", run.Ok ? "not every row was read" : run.Error);
                return 1;
            }
            std::printf("%-9s %.3f s, resident memory added %.1f MiB\n", whole ? "uncapped" : "capped",
                        run.Seconds, double(run.MemoryAdded) / 1048576.0);
            // The figures the claims rest on: the most the capped grid took, the least the whole values did.
            if (whole)
                uncapped = uncapped < 0 ? run.MemoryAdded : std::min(uncapped, run.MemoryAdded);
            else
                capped = std::max(capped, run.MemoryAdded);
        }
    }
    server.Stop();
    std::printf("resident memory capped %.1f MiB\n", double(capped) / 1048576.0);
    std::printf("resident memory uncapped %.1f MiB\n", double(uncapped) / 1048576.0);
    return 0;
}

// A relay on 127.0.0.1 between one client and the server that counts the TDS payload the server sends.
class TCountingRelay {
public:
    explicit TCountingRelay(uint16_t ServerPort) : FServerPort(ServerPort)
    {
        FListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListener, 1) != 0 ||
            getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("the relay cannot listen");
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TCountingRelay()
    {
        FStop = true;
        FThread.join();
        close(FListener);
    }
    uint16_t Port() const { return FPort; }
    long long Payload() const { return FPayload; }

private:
    void Run()
    {
        pollfd p{FListener, POLLIN, 0};
        while (!FStop && poll(&p, 1, 50) == 0) {
        }
        if (FStop)
            return;
        const int client = accept(FListener, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FServerPort);
        if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            return;
        }
        std::vector<char> buf(1 << 16);
        // The server's stream is a run of packets, each an 8-byte header (its length big-endian in
        // bytes 2 and 3) and a payload.
        unsigned char header[8];
        size_t inHeader = 0;
        long long payloadLeft = 0;
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!FStop) {
            if (poll(fds, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    close(client);
                    close(server);
                    return;
                }
                if (send(fds[1 - i].fd, buf.data(), size_t(n), MSG_NOSIGNAL) != n) {
                    close(client);
                    close(server);
                    return;
                }
                if (i == 0)
                    continue;
                for (ssize_t k = 0; k < n;) {
                    if (payloadLeft > 0) {
                        const long long take = std::min<long long>(payloadLeft, n - k);
                        FPayload += take;
                        payloadLeft -= take;
                        k += ssize_t(take);
                    } else {
                        header[inHeader++] = static_cast<unsigned char>(buf[size_t(k++)]);
                        if (inHeader == 8) {
                            payloadLeft = ((header[2] << 8) | header[3]) - 8;
                            inHeader = 0;
                        }
                    }
                }
            }
        }
        close(client);
        close(server);
    }

    uint16_t FServerPort;
    uint16_t FPort = 0;
    int FListener = -1;
    std::atomic<bool> FStop{false};
    std::atomic<long long> FPayload{0};
    std::thread FThread;
};

} // namespace

int main(int argc, char** argv)
{
    long long rows = 1000000;
    int repeat = 3;
    bool large = false;
    for (int i = 1; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (std::strcmp(argv[i], "--rows") == 0) {
            rows = std::atoll(value);
        } else if (std::strcmp(argv[i], "--repeat") == 0) {
            repeat = std::atoi(value);
        } else if (std::strcmp(argv[i], "--large") == 0) {
            large = true;
            --i; // takes no value
        } else {
            rows = 0;
        }
    }
    if (rows <= 0 || rows > 100000000 || repeat <= 0) {
        std::fprintf(stderr,
                     "usage: grid-bench [--rows N] [--repeat R]\n       grid-bench --large [--repeat R]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (large)
        return RunLarge(repeat);

    kelvaro::tds::TdsServer server;
    TSource source;
    source.Server = StartBenchServer(server);
    source.Sql = GeneratedRowsSql(rows);
    PrintGeneratedRows(rows);
    std::fflush(stdout);

    // The bytes the server sends for the result, through the relay.
    long long sent = 0;
    try {
        TCountingRelay relay(server.Port());
        TMSSQLConnectProperties settings;
        Settings(settings, QStringLiteral("127.0.0.1,%1").arg(relay.Port()));
        RawOdbcFetch(settings.ConnectString(QString()), source.Sql);
        sent = relay.Payload();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grid-bench: %s\n", e.what());
        return 1;
    }

    // Alternating runs, the best of each: the machine's other work only ever adds time.
    TRun raw;
    TRun grid;
    for (int i = 0; i < repeat; ++i) {
        for (TRun* best : {&raw, &grid}) {
            // Each in a child process, so that each one's memory is its own.
            const TRun run =
                RunInChild<TRun>([&] { return best == &grid ? GridReading(source) : RawReading(source); });
            if (!run.Ok) {
                std::fprintf(stderr, "grid-bench: %s\n", run.Error);
                return 1;
            }
            if (!best->Ok || run.Seconds < best->Seconds)
                *best = run;
        }
    }
    server.Stop();
    if (raw.Rows != rows || grid.Rows != rows) {
        std::fprintf(stderr, "grid-bench: rows read %lld (raw) and %lld (grid), not %lld\n", raw.Rows,
                     grid.Rows, rows);
        return 1;
    }
    std::printf("raw ODBC loop              %.3f s\n", raw.Seconds);
    std::printf("OpenSQL + grid Open        %.3f s  (to the first screen painted)\n", grid.Seconds);
    std::printf("result sent by the server  %.1f MiB;  resident memory it adds in the grid %.1f MiB\n",
                double(sent) / 1048576.0, double(grid.MemoryAdded) / 1048576.0);
    std::printf("  split: fetch %.3f s, copy %.3f s (a second load, fetches timed), first paint %.3f s\n",
                grid.Fetch, grid.SplitOpen - grid.Fetch, grid.FirstScreen);
    std::printf("first screen painted in    %.1f ms\n", grid.FirstScreen * 1000);
    std::printf("last row jumped to, painted in %.1f ms\n", grid.LastScreen * 1000);
    std::printf("load ratio %.2f\n", raw.Seconds > 0 ? grid.Seconds / raw.Seconds : 0.0);
    std::printf("memory ratio %.2f\n", sent > 0 ? double(grid.MemoryAdded) / double(sent) : 0.0);
    return 0;
}
