// TSMuxer::myCopyFile against cp of the same title.
//
//   copy_bench [--dir DIR] [--sizes MB,MB,...] [--rounds N] [--input FILE]
//
// For every title (generated in DIR unless --input is given) the source is read
// once into the page cache; then cp and myCopyFile (in a child process of this
// program, with a progress callback) copy it N times each, taking turns, into a
// target beside it that is removed, with dirty pages written back, before every
// run. Prints best-of-N and median times, their ratios, and the peak resident
// memory of the copying process at every title size.

#include "benchsupport.h"

#include <bdforge/muxer/tsmuxer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool countReports(void* context, double) {
    ++*static_cast<int*>(context);
    return true;
}

// Child: one copy; prints its wall and CPU time in seconds, the number of progress
// reports and its peak resident memory (KiB).
int copyOnce(const QString& source, const QString& target) {
    TSMuxer muxer;
    int reports = 0;
    QElapsedTimer timer;
    const double cpu0 = bench::cpuSeconds();
    timer.start();
    const bool ok = muxer.myCopyFile(source, target, &reports, countReports);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.6f %.6f %d %ld\n", seconds, bench::cpuSeconds() - cpu0, reports,
                bench::selfPeakRssKiB());
    return ok ? 0 : 1;
}

struct Figures {
    qint64 bytes = 0;
    QVector<double> cp, copy, cpCpu, copyCpu;
    long copyRss = 0;
};

bool measure(const QString& file, int rounds, Figures& f) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString target = file + QStringLiteral(".copy-target");
    f.bytes = QFileInfo(file).size();
    bench::warm(file);
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn + r) % 2 == 0;
            QFile::remove(target);
            bench::settle();
            bench::Run run;
            if (ours) {
                run = bench::runProgram(self, {QStringLiteral("--child-copy"), file, target});
                const QList<QByteArray> v = run.output.trimmed().split(' ');
                run.ok = run.ok && v.size() == 4;
                if (run.ok) {
                    f.copy.append(v[0].toDouble());
                    f.copyCpu.append(v[1].toDouble());
                    f.copyRss = std::max(f.copyRss, v[3].toLong());
                }
            } else {
                run = bench::runProgram(QStringLiteral("cp"), {file, target});
                f.cp.append(run.seconds);
                f.cpCpu.append(run.cpuSeconds);
            }
            if (!run.ok || QFileInfo(target).size() != f.bytes) {
                bench::say(QStringLiteral("%1 failed on %2: %3")
                               .arg(ours ? "myCopyFile" : "cp", file,
                                    QString::fromLocal8Bit(run.errors.trimmed())));
                QFile::remove(target);
                return false;
            }
        }
    }
    // The last copy made by myCopyFile must be the source byte for byte. The last
    // run (turn 1 of the last round) was ours when the round count is even.
    if (rounds % 2 != 0) {
        QFile::remove(target);
        bench::runProgram(self, {QStringLiteral("--child-copy"), file, target});
    }
    const bool same = bench::runProgram(QStringLiteral("cmp"), {file, target}).ok;
    QFile::remove(target);
    bench::settle();
    if (!same)
        bench::say(QStringLiteral("myCopyFile wrote a target that differs from %1").arg(file));
    return same;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child-copy") && args.size() == 4)
        return copyOnce(args[2], args[3]);

    bench::Options options;
    if (!bench::parseOptions(args, "copy_bench", options))
        return 2;
    const QStringList titles = bench::titles(options);
    if (titles.isEmpty())
        return 1;

    bench::say(QStringLiteral("== copy: TSMuxer::myCopyFile against cp, page cache warm, %1 rounds "
                              "(target ratio <= 1.20x)")
                   .arg(options.rounds));
    QVector<Figures> all;
    for (const QString& title : titles) {
        Figures f;
        if (!measure(title, options.rounds, f))
            return 1;
        all.append(f);
        using bench::best;
        using bench::median;
        const QString mb = QString::number(f.bytes / 1e6, 'f', 0);
        bench::say(QStringLiteral("copy %1 MB wall: cp best %2 median %3 (%4) | myCopyFile best %5 "
                                  "median %6 (%7) | ratio best %8 median %9")
                       .arg(mb, bench::seconds(best(f.cp)), bench::seconds(median(f.cp)),
                            bench::mbPerSecond(f.bytes, median(f.cp)), bench::seconds(best(f.copy)),
                            bench::seconds(median(f.copy)),
                            bench::mbPerSecond(f.bytes, median(f.copy)),
                            bench::ratio(best(f.copy) / best(f.cp)),
                            bench::ratio(median(f.copy) / median(f.cp))));
        bench::say(QStringLiteral("copy %1 MB CPU:  cp median %2 | myCopyFile median %3 | ratio %4 "
                                  "| peak RSS of myCopyFile's process %5")
                       .arg(mb, bench::seconds(median(f.cpCpu)), bench::seconds(median(f.copyCpu)),
                            bench::ratio(median(f.copyCpu) / median(f.cpCpu)),
                            bench::mib(f.copyRss)));
    }
    if (all.size() > 1) {
        const Figures& small = all.first();
        const Figures& large = all.last();
        bench::say(QStringLiteral("copy memory: %1 at %2 MB, %3 at %4 MB, growth %5 (%6)")
                       .arg(bench::mib(small.copyRss), QString::number(small.bytes / 1e6, 'f', 0),
                            bench::mib(large.copyRss), QString::number(large.bytes / 1e6, 'f', 0),
                            bench::mib(large.copyRss - small.copyRss),
                            bench::memoryVerdict(small.copyRss, large.copyRss)));
    }
    return 0;
}
