// Clip-information maker against a plain sequential read of the same title.
//
//   clpi_bench [--dir DIR] [--sizes MB,MB,...] [--rounds N] [--input FILE]
//
// For every title (generated in DIR unless --input is given: the shared 1080p
// H.264 + AC-3 seed looped with its timestamps running on) the title is read
// once into the page cache; then `cat FILE > /dev/null` and create_clpi_file in
// a child process take turns, N times each. Prints the median times, their ratio
// and the child's peak resident memory.

#include "benchsupport.h"

#include <bdforge/clpimaker/mkclpi.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

// Child: one create_clpi_file; prints its result, its time (s) and its peak
// resident memory (KiB).
int scanOnce(const QString& m2ts, const QString& clpi) {
    ClpiFile maker(nullptr, nullptr, 100);
    QElapsedTimer t;
    t.start();
    const int result = maker.create_clpi_file(m2ts, clpi);
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("%d %.6f %ld\n", result, s, bench::selfPeakRssKiB());
    if (result != 0)
        std::fprintf(stderr, "%s\n", maker.error_string().toLocal8Bit().constData());
    return result == 0 ? 0 : 1;
}

bool measure(const QString& file, int rounds) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString clpi = file + QStringLiteral(".bench.clpi");
    const qint64 size = QFileInfo(file).size();
    bench::warm(file);
    QVector<double> cat, scan;
    long rss = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + r) % 2 == 0) {
                const bench::Run run =
                    bench::runProgram(QStringLiteral("cat"), {file}, QStringLiteral("/dev/null"));
                if (!run.ok)
                    return false;
                cat.append(run.seconds);
                continue;
            }
            const bench::Run run = bench::runProgram(self, {QStringLiteral("--scan"), file, clpi});
            const QList<QByteArray> f = run.output.trimmed().split(' ');
            if (!run.ok || f.size() != 3) {
                bench::say(QStringLiteral("create_clpi_file failed on %1: %2")
                               .arg(file, QString::fromLocal8Bit(run.errors.trimmed())));
                QFile::remove(clpi);
                return false;
            }
            scan.append(f[1].toDouble());
            rss = std::max(rss, f[2].toLong());
        }
    }
    QFile::remove(clpi);
    const double c = bench::median(cat), s = bench::median(scan);
    bench::say(QStringLiteral("%1: %2 MB  cat %3  create_clpi_file %4  ratio %5%6  scan %7  "
                              "peak RSS %8")
                   .arg(QFileInfo(file).fileName(), QString::number(size / 1e6, 'f', 0),
                        bench::seconds(c), bench::seconds(s), bench::ratio(s / c),
                        size >= 2000000000 ? QStringLiteral(" (target <= 1.50x)")
                                           : QStringLiteral(" (fixed costs dominate)"),
                        bench::mbPerSecond(size, s), bench::mib(rss)));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--scan") && args.size() == 4)
        return scanOnce(args[2], args[3]);

    bench::Options options;
    if (!bench::parseOptions(args, "clpi_bench", options))
        return 2;
    const QStringList titles = bench::titles(options);
    if (titles.isEmpty())
        return 1;
    bench::say(QStringLiteral("== clip information: create_clpi_file against cat of the title, "
                              "page cache warm, %1 rounds")
                   .arg(options.rounds));
    for (const QString& title : titles) {
        if (!measure(title, options.rounds))
            return 1;
    }
    return 0;
}
