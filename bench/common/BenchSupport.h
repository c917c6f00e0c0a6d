#pragma once
// What the benchmarks that read generated rows from the TDS test server share: the server started in this
// process, its generated result, and readings in child processes of their own.

#include "TdsServer.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <exception>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The benchmarks' login on the test server; its password is the same.
inline constexpr char BenchLogin[] = "bench";

// Starts the server with the benchmarks' login; answers the server as a user writes it ("127.0.0.1,port").
QString StartBenchServer(kelvaro::tds::TdsServer& Server);

// The query of Rows generated rows of int, bigint, nvarchar(50), decimal(18,4), datetime2 and float.
QString GeneratedRowsSql(long long Rows);
// Says on standard output what the generated rows are.
void PrintGeneratedRows(long long Rows);

// The seconds since Timer started.
double SecondsSince(const QElapsedTimer& Timer);

// Runs Reading in a child process, so that the memory it takes is its own, and answers the reading's
// result, copied back through a pipe. TRun is trivially copyable and has "bool Ok" and "char Error[N]": an
// exception in the child, or a child that ends early, comes back as an Error. PeakKiB, when given,
// receives the child's peak resident memory.
template <class TRun> TRun RunInChild(const std::function<TRun()>& Reading, long* PeakKiB = nullptr)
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
            r = Reading();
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
    if (PeakKiB)
        *PeakKiB = usage.ru_maxrss;
    return run;
}
