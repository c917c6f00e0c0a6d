// freetds-bench: the cost of reading the FreeTDS configuration as the server list and every connection do.
//
//   freetds-bench [--scale F] [--repeat R]
//
// Three files, each at a size n and at 2n (n scaled by F, 1 by default):
//   sections  n sections of a host each (100,000): the reader built, ServerNames() and Server() of the
//             last section;
//   hosts     one section of n host lines, each another name (40,000): the reader built and Server();
//   line      a line of n bytes without a break (20 MB) before the section: the reader built and Server().
// Each figure is the best of R runs (3 by default). The growth ratio is the time at 2n over the time at n:
// about 2 where the cost grows with the size, about 4 where it grows with its square.

#include "FreeTdsConfig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace {

QByteArray Sections(long long N)
{
    QByteArray text;
    for (long long i = 0; i < N; ++i)
        text += "[server" + QByteArray::number(i) + "]\n    host = 10.0.0.1\n    port = 1433\n";
    return text;
}

QByteArray Hosts(long long N)
{
    QByteArray text = "[kv]\n";
    for (long long i = 0; i < N; ++i)
        text += "    host = db" + QByteArray::number(i) + ".example.com\n";
    return text;
}

QByteArray Line(long long N)
{
    return "; " + QByteArray(qsizetype(N), 'x') + "\n[kv]\n    host = 10.0.0.1\n";
}

// The best time in seconds of Repeat runs of Read over the file holding Text.
double Time(const QByteArray& Text, int Repeat, const std::function<void(const TFreeTdsConfig&)>& Read)
{
    QTemporaryDir dir;
    TFreeTdsEnvironment environment;
    environment.FreeTdsConf = dir.filePath(QStringLiteral("freetds.conf"));
    environment.SystemFile = dir.filePath(QStringLiteral("none.conf"));
    QFile f(*environment.FreeTdsConf);
    if (!f.open(QIODevice::WriteOnly) || f.write(Text) != Text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    f.close();
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < Repeat; ++r) {
        QElapsedTimer timer;
        timer.start();
        const TFreeTdsConfig config(environment);
        Read(config);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    double scale = 1;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: freetds-bench [--scale F] [--repeat R]\n");
            return 2;
        }
    }
    const auto scaled = [scale](long long N) {
        return std::max<long long>(1, (long long)(double(N) * scale));
    };
    bool ok = true;
    const struct {
        const char* name;
        const char* unit;
        long long n;
        std::function<QByteArray(long long)> text;
        std::function<bool(const TFreeTdsConfig&, long long)> read;
    } cases[] = {
        {"sections", "sections", scaled(100000), Sections,
         [](const TFreeTdsConfig& c, long long N) {
             return c.ServerNames().size() == N &&
                    c.Server(QStringLiteral("server%1").arg(N - 1)).has_value();
         }},
        {"hosts", "host lines", scaled(40000), Hosts,
         [](const TFreeTdsConfig& c, long long N) {
             const std::optional<TFreeTdsServer> s = c.Server(QStringLiteral("kv"));
             return s && s->Hosts.size() == N;
         }},
        {"line", "bytes", scaled(20000000), Line,
         [](const TFreeTdsConfig& c, long long) {
             const std::optional<TFreeTdsServer> s = c.Server(QStringLiteral("kv"));
             return s && s->Host == QLatin1String("10.0.0.1");
         }},
    };
    std::printf("%-9s %12s %10s %12s %10s %7s\n", "file", "n", "s at n", "2n", "s at 2n", "ratio");
    for (const auto& c : cases) {
        double seconds[2];
        for (int k = 0; k < 2; ++k) {
            const long long n = c.n * (k + 1);
            bool right = true;
            seconds[k] =
                Time(c.text(n), repeat, [&](const TFreeTdsConfig& config) { right = c.read(config, n); });
            if (!right) {
                std::fprintf(stderr, "%s: the reader read %lld %s wrongly\n", c.name, n, c.unit);
                ok = false;
            }
        }
        std::printf("%-9s %12lld %10.3f %12lld %10.3f %7.2f\n", c.name, c.n, seconds[0], 2 * c.n, seconds[1],
                    seconds[1] / std::max(seconds[0], 1e-9));
    }
    return ok ? 0 : 1;
}
