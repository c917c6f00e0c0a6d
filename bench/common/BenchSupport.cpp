/*
 * Starts the shared test server with the benchmarks' login, builds the generated-rows query and
 * its printed description, and converts elapsed timer nanoseconds to seconds.
 */
#include "BenchSupport.h"

QString StartBenchServer(kelvaro::tds::TdsServer& Server)
{
    Server.AddUser(BenchLogin, BenchLogin);
    Server.Start();
    return QStringLiteral("127.0.0.1,%1").arg(Server.Port());
}

QString GeneratedRowsSql(long long Rows)
{
    return QStringLiteral("GENERATE %1 ROWS (i int, b bigint, s nvarchar(50), d decimal(18,4), t datetime2, "
                          "f float)")
        .arg(Rows);
}

void PrintGeneratedRows(long long Rows)
{
    std::printf("%lld generated rows of int, bigint, nvarchar(50), decimal(18,4), datetime2, float\n", Rows);
}

double SecondsSince(const QElapsedTimer& Timer)
{
    // Nanoseconds over 1e9, so 1,500,000,000 ns gives 1.5.
    return double(Timer.nsecsElapsed()) / 1e9;
}
