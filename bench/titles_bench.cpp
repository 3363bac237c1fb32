// A build of many small titles (CBDMixInfo::createBDMovie, no menus) against one
// cp of all the title files into one folder: the least work the build can do is
// to copy every title once. The build runs twice, with the titles side by side
// (the default) and one after the other (setParallelTitles(1)).
//
//   titles_bench [--dir DIR] [--sizes MB] [--rounds N] [--input FILE]
//
// The first size (default 100 MB) is the size of each title; --count is not an
// option: there are always 20 titles, 20 copies of one generated title under
// different names. All of them are read once into the page cache first; then
// the contenders take turns, each starting with the previous disc or copy
// removed and dirty pages written back. Prints best-of-N and median times, the
// ratios to cp, and the builds' peak resident memory.

#include "benchsupport.h"

#include <bdforge/authoring/bdmixinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const int kTitles = 20;

// Child: one build of the titles listed after the destination; prints its
// result, its time (s) and its peak resident memory (KiB).
int buildOnce(int parallel, const QString& destination, const QStringList& titles) {
    CBDMixInfo job;
    job.setParallelTitles(parallel);
    for (const QString& title : titles)
        job.addVideo(title);
    QVector<QStringList> subtitles;
    QElapsedTimer timer;
    timer.start();
    const int result = job.createBDMovie(destination, subtitles);
    std::printf("%d %.6f %ld\n", result, timer.nsecsElapsed() / 1e9, bench::selfPeakRssKiB());
    if (result != 0)
        std::fprintf(stderr, "%s\n", job.errorMessage().toLocal8Bit().constData());
    return result == 0 ? 0 : 1;
}

struct Contender {
    QString name;
    QVector<double> times;
    long rss = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child-build") && args.size() > 4)
        return buildOnce(args[2].toInt(), args[3], args.mid(4));

    bench::Options options;
    options.sizes = {100};
    if (!bench::parseOptions(args, "titles_bench", options))
        return 2;
    options.sizes = options.sizes.mid(0, 1);
    const QStringList sources = bench::titles(options);
    if (sources.isEmpty())
        return 1;
    const QStringList titles = bench::titleSet(sources.first(), kTitles);
    if (titles.isEmpty()) {
        bench::say(QStringLiteral("could not make the %1 titles").arg(kTitles));
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& t : titles) {
        bench::warm(t);
        bytes += QFileInfo(t).size();
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QString base = QFileInfo(titles.first()).dir().filePath(QStringLiteral("titles-bench"));
    const QString disc = base + QStringLiteral(".disc");
    const QString copies = base + QStringLiteral(".copies");
    auto clean = [&] {
        QDir(disc).removeRecursively();
        QDir(copies).removeRecursively();
        bench::settle();
    };
    const int parallel = CBDMixInfo().parallelTitles();
    Contender side{QStringLiteral("build, %1 titles at once").arg(parallel), {}, 0};
    Contender serial{QStringLiteral("build, one title at a time"), {}, 0};
    Contender cp{QStringLiteral("cp"), {}, 0};

    bench::say(QStringLiteral("== titles: createBDMovie of %1 titles of %2 MB against cp of the "
                              "%1 files, page cache warm, %3 rounds (target ratio <= 1.30x)")
                   .arg(kTitles)
                   .arg(QFileInfo(titles.first()).size() / 1e6, 0, 'f', 0)
                   .arg(options.rounds));
    for (int r = 0; r < options.rounds; ++r) {
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (turn + r) % 3;
            clean();
            if (which == 2) {
                QDir().mkpath(copies);
                const bench::Run run =
                    bench::runProgram(QStringLiteral("cp"), QStringList(titles) << copies);
                if (!run.ok)
                    return 1;
                cp.times.append(run.seconds);
                continue;
            }
            Contender& c = which == 0 ? side : serial;
            QStringList childArgs{QStringLiteral("--child-build"),
                                  QString::number(which == 0 ? parallel : 1), disc};
            const bench::Run run = bench::runProgram(self, childArgs + titles);
            const QList<QByteArray> v = run.output.trimmed().split(' ');
            if (!run.ok || v.size() != 3) {
                bench::say(QStringLiteral("the build failed: %1")
                               .arg(QString::fromLocal8Bit(run.errors.trimmed())));
                clean();
                return 1;
            }
            c.times.append(v[1].toDouble());
            c.rss = std::max(c.rss, v[2].toLong());
        }
    }
    clean();

    using bench::best;
    using bench::median;
    bench::say(QStringLiteral("cp of %1 files: best %2 median %3 (%4)")
                   .arg(kTitles)
                   .arg(bench::seconds(best(cp.times)), bench::seconds(median(cp.times)),
                        bench::mbPerSecond(bytes, median(cp.times))));
    for (const Contender* c : {&side, &serial}) {
        bench::say(QStringLiteral("%1: best %2 median %3 (%4) | ratio to cp best %5 median %6 | "
                                  "peak RSS %7")
                       .arg(c->name, bench::seconds(best(c->times)),
                            bench::seconds(median(c->times)),
                            bench::mbPerSecond(bytes, median(c->times)),
                            bench::ratio(best(c->times) / best(cp.times)),
                            bench::ratio(median(c->times) / median(cp.times)), bench::mib(c->rss)));
    }
    bench::say(QStringLiteral("side by side against one at a time: median %1")
                   .arg(bench::ratio(median(side.times) / median(serial.times))));
    return 0;
}
