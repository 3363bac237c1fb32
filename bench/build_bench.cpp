// A whole disc build (CBDMixInfo::createBDMovie, one title, no menus) against one
// cp and one cat of the same title, the least work a build can do: read the title
// once for its clip information and copy it once into the disc.
//
//   build_bench [--dir DIR] [--sizes MB,MB,...] [--rounds N] [--input FILE]
//
// For every title (generated in DIR unless --input is given) the title is read
// once into the page cache; then the build (in a child process of this program),
// `cp TITLE TARGET` and `cat TITLE > /dev/null` run N times each, taking turns,
// with the previous disc or copy removed and dirty pages written back before
// every run. Prints best-of-N and median times, the ratio of the build to cp + cat,
// where the build's time goes, and the peak resident memory of the build and of
// the clip-information scan on its own.

#include "benchsupport.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/clpimaker/clpimaker.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

namespace {

// Child: one build; prints its result, its time and when its stages ended, in seconds:
// result total scan-start scan-end copy-end, then its peak resident memory (KiB).
int buildOnce(const QString& title, const QString& destination) {
    CBDMixInfo job;
    job.addVideo(title);
    QElapsedTimer timer;
    std::atomic<qint64> scanStart{-1}, scanEnd{-1}, copyEnd{-1};
    // Progress of the clip-information stage comes from its worker thread.
    QObject::connect(
        &job, &CBDMixInfo::onProgress, &job,
        [&](double p) {
            const qint64 now = timer.nsecsElapsed();
            qint64 unset = -1;
            scanStart.compare_exchange_strong(unset, now);
            unset = -1;
            if (p >= 50.0)
                scanEnd.compare_exchange_strong(unset, now);
            unset = -1;
            if (p >= 100.0)
                copyEnd.compare_exchange_strong(unset, now);
        },
        Qt::DirectConnection);
    QVector<QStringList> subtitles;
    timer.start();
    const int result = job.createBDMovie(destination, subtitles);
    const double total = timer.nsecsElapsed() / 1e9;
    std::printf("%d %.6f %.6f %.6f %.6f %ld\n", result, total, scanStart / 1e9, scanEnd / 1e9,
                copyEnd / 1e9, bench::selfPeakRssKiB());
    if (result != 0)
        std::fprintf(stderr, "%s\n", job.errorMessage().toLocal8Bit().constData());
    return result == 0 ? 0 : 1;
}

// Child: the clip-information scan alone, as the build runs it; prints its result
// and its peak resident memory (KiB).
int scanOnce(const QString& title, const QString& clpi) {
    QString error;
    const int result = make_clpi_file(title, clpi, nullptr, nullptr, 100, error);
    std::printf("%d %ld\n", result, bench::selfPeakRssKiB());
    if (result != 0)
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return result == 0 ? 0 : 1;
}

struct Figures {
    qint64 bytes = 0;
    QVector<double> build, cp, cat;
    // Parts of the build, split where its progress reports fall: until the scan's
    // first report, until its last, until the copy's last, and after that.
    QVector<double> probe, scan, copy, rest;
    long buildRss = 0, scanRss = 0;
};

QString streamOf(const QString& destination) {
    return QDir(destination).filePath(QStringLiteral("BDMV/STREAM/00000.m2ts"));
}

bool measure(const QString& file, int rounds, Figures& f) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString disc = file + QStringLiteral(".disc");
    const QString copyTarget = file + QStringLiteral(".copy-target");
    f.bytes = QFileInfo(file).size();
    bench::warm(file);
    auto clean = [&] {
        QDir(disc).removeRecursively();
        QFile::remove(copyTarget);
        bench::settle();
    };
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (turn + r) % 3;
            clean();
            if (which == 0) {
                const bench::Run run =
                    bench::runProgram(self, {QStringLiteral("--child-build"), file, disc});
                const QList<QByteArray> v = run.output.trimmed().split(' ');
                if (!run.ok || v.size() != 6 || QFileInfo(streamOf(disc)).size() != f.bytes) {
                    bench::say(QStringLiteral("the build failed on %1: %2")
                                   .arg(file, QString::fromLocal8Bit(run.errors.trimmed())));
                    clean();
                    return false;
                }
                const double total = v[1].toDouble(), scanStart = v[2].toDouble(),
                             scanEnd = v[3].toDouble(), copyEnd = v[4].toDouble();
                f.build.append(total);
                f.probe.append(scanStart);
                f.scan.append(scanEnd - scanStart);
                f.copy.append(copyEnd - scanEnd);
                f.rest.append(total - copyEnd);
                f.buildRss = std::max(f.buildRss, v[5].toLong());
            } else if (which == 1) {
                const bench::Run run = bench::runProgram(QStringLiteral("cp"), {file, copyTarget});
                if (!run.ok)
                    return false;
                f.cp.append(run.seconds);
            } else {
                const bench::Run run =
                    bench::runProgram(QStringLiteral("cat"), {file}, QStringLiteral("/dev/null"));
                if (!run.ok)
                    return false;
                f.cat.append(run.seconds);
            }
        }
    }
    // The scan on its own, for its memory.
    const QString clpi = file + QStringLiteral(".bench.clpi");
    const bench::Run scan = bench::runProgram(self, {QStringLiteral("--child-scan"), file, clpi});
    QFile::remove(clpi);
    if (!scan.ok) {
        bench::say(QStringLiteral("the clip-information scan failed on %1: %2")
                       .arg(file, QString::fromLocal8Bit(scan.errors.trimmed())));
        return false;
    }
    f.scanRss = scan.output.trimmed().split(' ').value(1).toLong();

    // The disc's stream is the title byte for byte.
    clean();
    bench::runProgram(self, {QStringLiteral("--child-build"), file, disc});
    const bool same = bench::runProgram(QStringLiteral("cmp"), {file, streamOf(disc)}).ok;
    if (!same)
        bench::say(QStringLiteral("the disc's stream differs from %1").arg(file));
    clean();
    return same;
}

// Drops the page cache, so that the next run reads from disk; false where the
// machine does not allow it.
bool dropCaches() {
    bench::settle();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2 && control.flush();
}

// The build and cp of the title, each from a cold page cache, taking turns.
bool measureCold(const QString& file, int rounds, QVector<double>& build, QVector<double>& cp) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString disc = file + QStringLiteral(".disc");
    const QString copyTarget = file + QStringLiteral(".copy-target");
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            QDir(disc).removeRecursively();
            QFile::remove(copyTarget);
            if (!dropCaches())
                return false;
            if ((turn + r) % 2 == 0) {
                const bench::Run run =
                    bench::runProgram(self, {QStringLiteral("--child-build"), file, disc});
                const QList<QByteArray> v = run.output.trimmed().split(' ');
                if (!run.ok || v.size() != 6)
                    return false;
                build.append(v[1].toDouble());
            } else {
                const bench::Run run = bench::runProgram(QStringLiteral("cp"), {file, copyTarget});
                if (!run.ok)
                    return false;
                cp.append(run.seconds);
            }
        }
    }
    QDir(disc).removeRecursively();
    QFile::remove(copyTarget);
    bench::settle();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child-build") && args.size() == 4)
        return buildOnce(args[2], args[3]);
    if (args.value(1) == QLatin1String("--child-scan") && args.size() == 4)
        return scanOnce(args[2], args[3]);

    bench::Options options;
    if (!bench::parseOptions(args, "build_bench", options))
        return 2;
    const QStringList titles = bench::titles(options);
    if (titles.isEmpty())
        return 1;

    bench::say(QStringLiteral("== build: createBDMovie of one title against cp + cat of it, page "
                              "cache warm, %1 rounds (target ratio <= 1.30x)")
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
        const double baseBest = best(f.cp) + best(f.cat);
        const double baseMed = median(f.cp) + median(f.cat);
        bench::say(
            QStringLiteral("build %1 MB: cp median %2, cat median %3, sum best %4 median %5 | "
                           "createBDMovie best %6 median %7 (%8) | ratio best %9 median %10 | "
                           "peak RSS %11")
                .arg(mb, bench::seconds(median(f.cp)), bench::seconds(median(f.cat)),
                     bench::seconds(baseBest), bench::seconds(baseMed),
                     bench::seconds(best(f.build)), bench::seconds(median(f.build)),
                     bench::mbPerSecond(f.bytes, median(f.build)),
                     bench::ratio(best(f.build) / baseBest))
                .arg(bench::ratio(median(f.build) / baseMed), bench::mib(f.buildRss)));
        // The build and the cp of one round run next to each other, so their
        // ratio round by round cancels the machine's drift between rounds.
        QVector<double> pairs;
        for (int r = 0; r < qMin(f.build.size(), f.cp.size()); ++r)
            pairs.append(f.build[r] / f.cp[r]);
        bench::say(QStringLiteral("build %1 MB against cp alone, warm: ratio best %2 median %3, "
                                  "round by round median %4 (target <= 1.05x)")
                       .arg(mb, bench::ratio(best(f.build) / best(f.cp)),
                            bench::ratio(median(f.build) / median(f.cp)),
                            bench::ratio(median(pairs))));
        bench::say(
            QStringLiteral("build %1 MB, medians of its parts: start and probe %2 | entry-point "
                           "scan %3 (%4 of cat) | end of the clip information and copy %5 (%6 "
                           "of cp) | playlists, navigation files, backups %7")
                .arg(mb, bench::seconds(median(f.probe)), bench::seconds(median(f.scan)),
                     bench::ratio(median(f.scan) / median(f.cat)), bench::seconds(median(f.copy)),
                     bench::ratio(median(f.copy) / median(f.cp)), bench::seconds(median(f.rest))));
    }
    // From disk: the page cache dropped before every run, where the machine allows it.
    const QString largest = titles.last();
    QVector<double> coldBuild, coldCp;
    if (measureCold(largest, options.rounds, coldBuild, coldCp)) {
        using bench::median;
        bench::say(QStringLiteral("build %1 MB cold (page cache dropped before every run): cp "
                                  "median %2, createBDMovie median %3 | ratio best %4 median %5 "
                                  "(target <= 1.20x)")
                       .arg(QString::number(QFileInfo(largest).size() / 1e6, 'f', 0),
                            bench::seconds(median(coldCp)), bench::seconds(median(coldBuild)),
                            bench::ratio(bench::best(coldBuild) / bench::best(coldCp)),
                            bench::ratio(median(coldBuild) / median(coldCp))));
    } else {
        bench::say(QStringLiteral("cold runs skipped: this machine does not let the page cache be "
                                  "dropped (/proc/sys/vm/drop_caches)"));
    }
    if (all.size() > 1) {
        const Figures& small = all.first();
        const Figures& large = all.last();
        const QString smallMb = QString::number(small.bytes / 1e6, 'f', 0);
        const QString largeMb = QString::number(large.bytes / 1e6, 'f', 0);
        bench::say(QStringLiteral("build memory: %1 at %2 MB, %3 at %4 MB, growth %5 (%6)")
                       .arg(bench::mib(small.buildRss), smallMb, bench::mib(large.buildRss),
                            largeMb, bench::mib(large.buildRss - small.buildRss),
                            bench::memoryVerdict(small.buildRss, large.buildRss)));
        bench::say(QStringLiteral("scan memory (make_clpi_file alone): %1 at %2 MB, %3 at %4 MB, "
                                  "growth %5 (%6)")
                       .arg(bench::mib(small.scanRss), smallMb, bench::mib(large.scanRss), largeMb,
                            bench::mib(large.scanRss - small.scanRss),
                            bench::memoryVerdict(small.scanRss, large.scanRss)));
    }
    return 0;
}
