// fetch-bench: reads one result twice, through a raw ODBC fetch loop over bound column arrays and
// through Kelvaro's data set reading every field as the result grid does, each in a child process of
// its own so that each one's peak memory can be told apart. Prints both times, both peaks, and as its
// last line "ratio <data set time / raw time>". Fails when the two readings saw different data.
//
//   fetch-bench --connect "<ODBC connection string>" --sql "<query>"

#include "OdbcConnection.h"
#include "RawOdbcFetch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TRun {
    TFetchTotals Totals;
    double Seconds = 0;
    long PeakKiB = 0;
    bool Ok = false;
    char Error[512] = {};
};

TFetchTotals ReadDataSet(const QString& connectString, const QString& sql)
{
    TOdbcConnection connection;
    connection.Connect(connectString);
    std::unique_ptr<TDataSet> ds = connection.OpenSQL(sql);
    TFetchTotals t;
    const int count = ds->FieldCount();
    for (; !ds->Eof(); ds->Next()) {
        ++t.Rows;
        for (int i = 0; i < count; ++i) {
            const TField& f = ds->Fields(i);
            const QVariant v = f.Value();
            if (!v.isValid()) {
                ++t.Nulls;
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::LongLong:
            case QMetaType::Bool:
                t.IntegerSum = int64_t(uint64_t(t.IntegerSum) + uint64_t(v.toLongLong()));
                break;
            case QMetaType::QString:
                t.TextUnits += v.toString().size();
                break;
            case QMetaType::QByteArray:
                t.Bytes += v.toByteArray().size();
                break;
            case QMetaType::QTime:
                t.TextUnits += f.AsString().size(); // read as text, as the raw loop does
                break;
            default:
                break;
            }
        }
    }
    return t;
}

// Runs one reading in a child process; the parent gets its result through a pipe and its peak memory
// from the kernel.
TRun RunChild(bool dataSet, const QString& connectString, const QString& sql)
{
    TRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        std::snprintf(run.Error, sizeof run.Error, "pipe failed");
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TRun r;
        try {
            QElapsedTimer timer;
            timer.start();
            r.Totals = dataSet ? ReadDataSet(connectString, sql) : RawOdbcFetch(connectString, sql);
            r.Seconds = double(timer.nsecsElapsed()) / 1e9;
            r.Ok = true;
        } catch (const Exception& e) {
            std::snprintf(r.Error, sizeof r.Error, "%s", e.what());
        } catch (const std::exception& e) {
            std::snprintf(r.Error, sizeof r.Error, "%s", e.what());
        }
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    size_t got = 0;
    while (got < sizeof run) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(&run) + got, sizeof run - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (got != sizeof run) {
        run = TRun();
        std::snprintf(run.Error, sizeof run.Error, "the reading process ended early");
    }
    run.PeakKiB = usage.ru_maxrss;
    return run;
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
    QString connectString;
    QString sql;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--connect"))
            connectString = args[i + 1];
        else if (args[i] == QLatin1String("--sql"))
            sql = args[i + 1];
    }
    if (connectString.isEmpty() || sql.isEmpty()) {
        std::fprintf(stderr, "usage: fetch-bench --connect \"<ODBC connection string>\" --sql \"<query>\"\n");
        return 2;
    }
    std::fflush(stdout);
    const TRun raw = RunChild(false, connectString, sql);
    const TRun ours = RunChild(true, connectString, sql);
    for (const TRun* r : {&raw, &ours}) {
        if (!r->Ok) {
            std::fprintf(stderr, "fetch-bench: %s\n", r->Error);
            return 1;
        }
    }
    Print("raw ODBC loop", raw);
    Print("Kelvaro data set", ours);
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
