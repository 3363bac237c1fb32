// DiscImage (a disc folder into a UDF 2.50 image) against cp -r of the same folder.
//
//   image_bench [--dir DIR] [--sizes MB,MB,...] [--rounds N] [--input FILE]
//
// For every title (generated in DIR unless --input is given) a disc folder is
// laid out beside it: the title as BDMV/STREAM/00000.m2ts (a hard link, so the
// bytes are the title's and no copy is made), a few small navigation files and
// the empty folders. The title is read once into the page cache; then `cp -r`
// of the folder and the image writer (in a child process of this program)
// take turns, N rounds, each into a target removed, with dirty pages written
// back, before every run. Prints best-of-N and median times, their ratios,
// and the peak resident memory of the image writer at every title size. The
// last image is read back with libudfread: its stream file must be the title.

#include "benchsupport.h"

#include <bdforge/udf/discimage.h>

#include <udfread/udfread.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace {

// Child: one image; prints its wall and CPU time in seconds, the number of
// progress reports and its peak resident memory (KiB).
int imageOnce(const QString& disc, const QString& target) {
    DiscImage image;
    int reports = 0;
    QObject::connect(&image, &DiscImage::progress, [&reports](qint64, qint64) { ++reports; });
    if (!image.addDiscFolder(disc)) {
        std::fprintf(stderr, "%s\n", qPrintable(image.errorString()));
        return 1;
    }
    QElapsedTimer timer;
    const double cpu0 = bench::cpuSeconds();
    timer.start();
    const int result = image.write(target);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (result != 0)
        std::fprintf(stderr, "%s\n", qPrintable(image.errorString()));
    std::printf("%.6f %.6f %d %ld\n", seconds, bench::cpuSeconds() - cpu0, reports,
                bench::selfPeakRssKiB());
    return result == 0 ? 0 : 1;
}

bool writeSmall(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(size, 'n')) == size;
}

// The disc folder of a title, made once beside it.
QString discFolder(const QString& title) {
    const QString disc = title + QStringLiteral(".disc");
    const QString stream = disc + QStringLiteral("/BDMV/STREAM/00000.m2ts");
    if (QFileInfo(stream).size() == QFileInfo(title).size())
        return disc;
    QDir(disc).removeRecursively();
    QDir().mkpath(disc + QStringLiteral("/BDMV/STREAM"));
    QDir().mkpath(disc + QStringLiteral("/BDMV/BACKUP/CLIPINF"));
    QDir().mkpath(disc + QStringLiteral("/CERTIFICATE/BACKUP"));
    const bool ok =
        ::link(QFile::encodeName(title).constData(), QFile::encodeName(stream).constData()) == 0 &&
        writeSmall(disc + QStringLiteral("/BDMV/index.bdmv"), 120) &&
        writeSmall(disc + QStringLiteral("/BDMV/MovieObject.bdmv"), 300) &&
        writeSmall(disc + QStringLiteral("/BDMV/PLAYLIST/00000.mpls"), 400) &&
        writeSmall(disc + QStringLiteral("/BDMV/CLIPINF/00000.clpi"), 5000) &&
        writeSmall(disc + QStringLiteral("/BDMV/BACKUP/CLIPINF/00000.clpi"), 5000);
    if (!ok) {
        bench::say(QStringLiteral("cannot lay out the disc folder %1 (a hard link to the title "
                                  "needs the same file system)")
                       .arg(disc));
        return QString();
    }
    return disc;
}

// The image's stream file read back with libudfread, compared with the title.
bool sameStream(const QString& image, const QString& title) {
    udfread* udf = udfread_init();
    if (!udf || udfread_open(udf, QFile::encodeName(image).constData()) < 0) {
        if (udf)
            udfread_close(udf);
        return false;
    }
    UDFFILE* f = udfread_file_open(udf, "/BDMV/STREAM/00000.m2ts");
    QFile in(title);
    bool same = f && in.open(QIODevice::ReadOnly) && udfread_file_size(f) == in.size();
    QByteArray a(8 << 20, 0);
    while (same) {
        const ssize_t n = udfread_file_read(f, a.data(), size_t(a.size()));
        const QByteArray b = in.read(a.size());
        if (n <= 0) {
            same = b.isEmpty();
            break;
        }
        same = b.size() == n && std::equal(b.begin(), b.end(), a.constData());
    }
    if (f)
        udfread_file_close(f);
    udfread_close(udf);
    return same;
}

struct Figures {
    qint64 bytes = 0;
    QVector<double> cp, image, cpCpu, imageCpu;
    long imageRss = 0;
};

bool measure(const QString& title, int rounds, Figures& f) {
    const QString disc = discFolder(title);
    if (disc.isEmpty())
        return false;
    const QString self = QCoreApplication::applicationFilePath();
    const QString copyTarget = title + QStringLiteral(".cp-target");
    const QString imageTarget = title + QStringLiteral(".iso");
    f.bytes = QFileInfo(title).size();
    bench::warm(title);
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn + r) % 2 == 0;
            QDir(copyTarget).removeRecursively();
            QFile::remove(imageTarget);
            bench::settle();
            bench::Run run;
            if (ours) {
                run = bench::runProgram(self, {QStringLiteral("--child-image"), disc, imageTarget});
                const QList<QByteArray> v = run.output.trimmed().split(' ');
                run.ok = run.ok && v.size() == 4 && QFileInfo(imageTarget).size() > f.bytes;
                if (run.ok) {
                    f.image.append(v[0].toDouble());
                    f.imageCpu.append(v[1].toDouble());
                    f.imageRss = std::max(f.imageRss, v[3].toLong());
                }
            } else {
                run = bench::runProgram(QStringLiteral("cp"),
                                        {QStringLiteral("-r"), disc, copyTarget});
                run.ok = run.ok &&
                         QFileInfo(copyTarget + QStringLiteral("/BDMV/STREAM/00000.m2ts")).size() ==
                             f.bytes;
                f.cp.append(run.seconds);
                f.cpCpu.append(run.cpuSeconds);
            }
            if (!run.ok) {
                bench::say(QStringLiteral("%1 failed on %2: %3")
                               .arg(ours ? "DiscImage" : "cp -r", disc,
                                    QString::fromLocal8Bit(run.errors.trimmed())));
                return false;
            }
        }
    }
    QDir(copyTarget).removeRecursively();
    if (!QFileInfo::exists(imageTarget))
        bench::runProgram(self, {QStringLiteral("--child-image"), disc, imageTarget});
    const bool same = sameStream(imageTarget, title);
    QFile::remove(imageTarget);
    bench::settle();
    if (!same)
        bench::say(QStringLiteral("the image's stream file differs from %1").arg(title));
    return same;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child-image") && args.size() == 4)
        return imageOnce(args[2], args[3]);

    bench::Options options;
    if (!bench::parseOptions(args, "image_bench", options))
        return 2;
    const QStringList titles = bench::titles(options);
    if (titles.isEmpty())
        return 1;

    bench::say(QStringLiteral("== image: DiscImage of a disc folder against cp -r of it, page "
                              "cache warm, %1 rounds (target ratio <= 1.10x)")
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
        bench::say(QStringLiteral("image %1 MB wall: cp -r best %2 median %3 (%4) | image best %5 "
                                  "median %6 (%7) | ratio best %8 median %9")
                       .arg(mb, bench::seconds(best(f.cp)), bench::seconds(median(f.cp)),
                            bench::mbPerSecond(f.bytes, median(f.cp)),
                            bench::seconds(best(f.image)), bench::seconds(median(f.image)),
                            bench::mbPerSecond(f.bytes, median(f.image)),
                            bench::ratio(best(f.image) / best(f.cp)),
                            bench::ratio(median(f.image) / median(f.cp))));
        bench::say(QStringLiteral("image %1 MB CPU:  cp -r median %2 | image median %3 | ratio %4 "
                                  "| peak RSS of the image writer's process %5")
                       .arg(mb, bench::seconds(median(f.cpCpu)), bench::seconds(median(f.imageCpu)),
                            bench::ratio(median(f.imageCpu) / median(f.cpCpu)),
                            bench::mib(f.imageRss)));
    }
    if (all.size() > 1) {
        const Figures& small = all.first();
        const Figures& large = all.last();
        bench::say(QStringLiteral("image memory: %1 at %2 MB, %3 at %4 MB, growth %5 (%6)")
                       .arg(bench::mib(small.imageRss), QString::number(small.bytes / 1e6, 'f', 0),
                            bench::mib(large.imageRss), QString::number(large.bytes / 1e6, 'f', 0),
                            bench::mib(large.imageRss - small.imageRss),
                            bench::memoryVerdict(small.imageRss, large.imageRss)));
    }
    return 0;
}
