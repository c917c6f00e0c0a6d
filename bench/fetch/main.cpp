// fetch-bench: reads one result twice, through a raw ODBC fetch loop over bound column arrays and
// through Kelvaro's SQL Server connection (OpenSQL, reading every value as the result grid does), each in
// a child process of its own so that each one's peak memory can be told apart. Prints both times, both
// peaks, and as its last line "ratio <data set time / raw time>". Fails when the two readings saw
// different data.
//
//   fetch-bench [--rows N] [--repeat R]
//       starts the TDS test server in this process and reads N generated rows (1,000,000 by default) of
//       int, bigint, nvarchar(50), decimal(18,4), datetime2 and float
//   FETCH_BENCH_PASSWORD=<password> fetch-bench --server <server> --login <login> [--database <db>] --sql
//   <query>
//       reads a query's result from a server of your own (the password stays off the command line, where
//       every user of the machine could read it)
// Each reading runs R times (3 by default), alternating; the best time of each is compared.

#include "BenchSupport.h"
#include "MSSQLConnectProp.h"
#include "RawOdbcFetch.h"
#include "TdsServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

struct TRun {
    TFetchTotals Totals;
    double Seconds = 0;
    long PeakKiB = 0;
    bool Ok = false;
    char Error[512] = {};
};

struct TSource {
    QString Server;
    QString Login;
    QString Password;
    QString Database;
    QString Sql;
};

TFetchTotals ReadDataSet(const TSource& source)
{
    TMSSQLConnectProperties connection;
    connection.SetServer(source.Server);
    connection.SetLogin(source.Login);
    connection.SetPassword(source.Password);
    connection.SetDatabase(source.Database);
    connection.Connect(QString());
    std::unique_ptr<TDataSet> ds = connection.OpenSQL(source.Sql);
    TFetchTotals t;
    // As the result grid copies a result: each field's form checked once, then every value read as a cell
    // (integers and date-times as 64-bit integers, floats as doubles, texts and exact decimals as UTF-16
    // in an arena, binaries as bytes).
    const int count = ds->FieldCount();
    std::vector<TCellFormat> formats;
    for (int i = 0; i < count; ++i)
        formats.push_back(ds->CellFormat(i));
    // The grid's arenas, emptied as they fill so that the benchmark measures the data set's memory.
    std::vector<char16_t> arena;
    arena.reserve(1 << 16);
    std::vector<char> bytes;
    bytes.reserve(1 << 16);
    double floats = 0;
    uint64_t ticks = 0; // wrapping
    for (; !ds->Eof(); ds->Next()) {
        ++t.Rows;
        ds->ReadRow();
        for (int i = 0; i < count; ++i) {
            const TCell cell = ds->Cell(i);
            if (cell.IsNull()) {
                ++t.Nulls;
                continue;
            }
            switch (formats[size_t(i)]) {
            case TCellFormat::Int64:
                t.IntegerSum = int64_t(uint64_t(t.IntegerSum) + uint64_t(cell.Load<qint64>()));
                break;
            case TCellFormat::Bit:
                t.IntegerSum = int64_t(uint64_t(t.IntegerSum) + cell.Load<quint8>());
                break;
            case TCellFormat::Double:
                floats += cell.Load<double>();
                break;
            case TCellFormat::Single:
                floats += cell.Load<float>();
                break;
            case TCellFormat::Date: {
                const auto d = cell.Load<TDateParts>();
                ticks += uint64_t(DaysFromCivil(d.Year, d.Month, d.Day));
                break;
            }
            case TCellFormat::Timestamp:
                ticks += uint64_t(TimestampToTicks(cell.Load<TTimestampParts>()));
                break;
            case TCellFormat::Utf16: {
                const QStringView text = cell.Text();
                if (arena.size() + size_t(text.size()) > arena.capacity())
                    arena.clear();
                arena.insert(arena.end(), text.utf16(), text.utf16() + text.size());
                t.TextUnits += text.size();
                break;
            }
            case TCellFormat::Numeric: {
                // As the grid keeps a decimal of up to 18 digits: an integer and its scale. Counted as
                // the units of its text, as the raw loop reads it.
                const auto n = cell.Load<TNumericParts>();
                const int scale = ds->Fields(i).Scale();
                qint64 v = 0;
                if (!NumericToScaled(n, scale, v)) {
                    t.TextUnits += NumericText(n).size();
                    break;
                }
                int digits = 1;
                for (quint64 m = v < 0 ? quint64(0) - quint64(v) : quint64(v); m >= 10; m /= 10)
                    ++digits;
                t.TextUnits += std::max(digits, scale + 1) + (scale > 0) + (v < 0);
                break;
            }
            case TCellFormat::Guid:
            case TCellFormat::Bytes:
                if (bytes.size() + size_t(cell.Length) > bytes.capacity())
                    bytes.clear();
                bytes.insert(bytes.end(), cell.Data, cell.Data + cell.Length);
                if (formats[size_t(i)] == TCellFormat::Bytes)
                    t.Bytes += cell.Length;
                break;
            }
        }
    }
    if (floats == 0.5 || ticks == 1) // keeps the reads from being optimised away
        std::fputc(' ', stderr);
    return t;
}

// One reading, timed.
TRun Reading(bool dataSet, const TSource& source, const QString& connectString)
{
    TRun r;
    QElapsedTimer timer;
    timer.start();
    r.Totals = dataSet ? ReadDataSet(source) : RawOdbcFetch(connectString, source.Sql);
    r.Seconds = SecondsSince(timer);
    r.Ok = true;
    return r;
}

void Print(const char* what, const TRun& r)
{
    std::printf("%-18s rows %lld  time %.3f s  peak memory %.1f MiB\n", what, (long long)r.Totals.Rows,
                r.Seconds, double(r.PeakKiB) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TSource source;
    long long rows = 1000000;
    int repeat = 3;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); i += 2) {
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--rows"))
            rows = value.toLongLong();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = value.toInt();
        else if (args[i] == QLatin1String("--server"))
            source.Server = value;
        else if (args[i] == QLatin1String("--login"))
            source.Login = value;
        else if (args[i] == QLatin1String("--database"))
            source.Database = value;
        else if (args[i] == QLatin1String("--sql"))
            source.Sql = value;
        else
            rows = 0;
    }
    if (rows <= 0 || repeat <= 0 || source.Server.isEmpty() != source.Sql.isEmpty()) {
        std::fprintf(stderr, "usage: fetch-bench [--rows N] [--repeat R]\n"
                             "       FETCH_BENCH_PASSWORD=<password> fetch-bench --server <server> --login "
                             "<login> [--database <db>] --sql <query> [--repeat R]\n");
        return 2;
    }

    // The test server streams generated rows; the readers connect to it over loopback.
    kelvaro::tds::TdsServer server;
    source.Password = qEnvironmentVariable("FETCH_BENCH_PASSWORD");
    if (source.Server.isEmpty()) {
        source.Server = StartBenchServer(server);
        source.Login = source.Password = QString::fromLatin1(BenchLogin);
        source.Sql = GeneratedRowsSql(rows);
        PrintGeneratedRows(rows);
    }
    QString connectString;
    try {
        TMSSQLConnectProperties settings;
        settings.SetServer(source.Server);
        settings.SetLogin(source.Login);
        settings.SetPassword(source.Password);
        settings.SetDatabase(source.Database);
        connectString = settings.ConnectString(QString());
    } catch (const Exception& e) {
        std::fprintf(stderr, "fetch-bench: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    // Alternating runs, the best of each: the machine's other work only ever adds time.
    TRun raw;
    TRun ours;
    for (int i = 0; i < repeat; ++i) {
        for (TRun* best : {&raw, &ours}) {
            // Each in a child process, so that each one's peak memory is its own.
            long peak = 0;
            TRun run = RunInChild<TRun>([&] { return Reading(best == &ours, source, connectString); }, &peak);
            run.PeakKiB = peak;
            if (!run.Ok || !best->Ok || run.Seconds < best->Seconds)
                *best = run;
            if (!run.Ok)
                break;
        }
        if (!raw.Ok || !ours.Ok)
            break;
    }
    server.Stop();
    for (const TRun* r : {&raw, &ours}) {
        if (!r->Ok) {
            std::fprintf(stderr, "fetch-bench: %s\n", r->Error);
            return 1;
        }
    }
    Print("raw ODBC loop", raw);
    Print("Kelvaro OpenSQL", ours);
    if (!(raw.Totals == ours.Totals)) {
        std::fprintf(stderr,
                     "fetch-bench: the two readings differ (rows %lld/%lld, nulls %lld/%lld, integers "
                     "%lld/%lld, text %lld/%lld, bytes %lld/%lld)\n",
                     (long long)raw.Totals.Rows, (long long)ours.Totals.Rows, (long long)raw.Totals.Nulls,
                     (long long)ours.Totals.Nulls, (long long)raw.Totals.IntegerSum,
                     (long long)ours.Totals.IntegerSum, (long long)raw.Totals.TextUnits,
                     (long long)ours.Totals.TextUnits, (long long)raw.Totals.Bytes,
                     (long long)ours.Totals.Bytes);
        return 1;
    }
    std::printf("ratio %.2f\n", raw.Seconds > 0 ? ours.Seconds / raw.Seconds : 0.0);
    return 0;
}
