// prepareMedia against the ffmpeg CLI doing the same work, side by side.
//
//   prepare_bench [--dir DIR] [--sizes MB,MB,...] [--rounds N] [--input FILE]
//
// From every title (generated in DIR unless --input is given) three sources are
// made once with the ffmpeg CLI: an MKV of the same streams (remux), an MP4 with
// its audio in AAC (audio conversion, video copied), and, from the seed, a
// 10-second MKV whose keyframes lie 10 s apart (video conversion). The contenders
// take turns, each writing a new M2TS that is removed before the next run:
//   remux      ffmpeg -i in.mkv -c copy -f mpegts -mpegts_m2ts_mode 1 out.m2ts
//   audio      ffmpeg -i in.mp4 -c:v copy -c:a ac3 -b:a 448k (same muxer options)
//   video      ffmpeg with the same filter chain and libx264 settings as ours
// prepareMedia runs in a child process of this program. Prints best-of-N and
// median wall times and ratios, the frames per second of the video conversion,
// and the peak resident memory of our process at every size.

#include "benchsupport.h"

#include <bdforge/prepare/mediaprepare.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const QString S(const char* s) {
    return QString::fromLatin1(s);
}

// Child: one preparation; prints wall and CPU seconds, frames per second and peak RSS (KiB).
int prepareOnce(const QString& input, const QString& output) {
    PrepareJob job;
    job.input = QFile::encodeName(input).toStdString();
    job.output = QFile::encodeName(output).toStdString();
    double fps = 0;
    auto report = [](void* context, const PrepareProgress& p) {
        if (p.framesPerSecond > 0)
            *static_cast<double*>(context) = p.framesPerSecond;
        return true;
    };
    std::string message;
    QElapsedTimer timer;
    const double cpu0 = bench::cpuSeconds();
    timer.start();
    const int code = prepareMedia(job, report, &fps, nullptr, &message);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (code != 0) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    std::printf("%.6f %.6f %.3f %ld\n", seconds, bench::cpuSeconds() - cpu0, fps,
                bench::selfPeakRssKiB());
    return 0;
}

QString derived(const QString& title, const char* suffix, const QStringList& codecArgs) {
    const QString path = title + QLatin1String(suffix);
    if (QFileInfo(path).size() > 0)
        return path;
    bench::say(QStringLiteral("making %1 with ffmpeg...").arg(path));
    // The real extension stays last, so ffmpeg picks the muxer from the name.
    const QString tmp = title + S(".part") + QLatin1String(suffix);
    QStringList args{S("-nostdin"), S("-y"), S("-loglevel"), S("error"), S("-i"), title};
    args << codecArgs << tmp;
    const bench::Run run = bench::runProgram(S("ffmpeg"), args);
    if (!run.ok || !QFile::rename(tmp, path)) {
        bench::say(QStringLiteral("ffmpeg could not make %1: %2")
                       .arg(path, QString::fromLocal8Bit(run.errors.trimmed())));
        QFile::remove(tmp);
        return QString();
    }
    return path;
}

struct Figures {
    QString name;
    qint64 bytes = 0;
    QVector<double> theirs, ours;
    double fps = 0;
    long rss = 0;
};

bool measure(const QString& source, const QStringList& reference, int rounds, Figures& f) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString target = source + S(".bench-out.m2ts");
    f.bytes = QFileInfo(source).size();
    bench::warm(source);
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn + r) % 2 == 0;
            QFile::remove(target);
            bench::settle();
            bench::Run run;
            if (ours) {
                run = bench::runProgram(self, {S("--child-prepare"), source, target});
                const QList<QByteArray> v = run.output.trimmed().split(' ');
                run.ok = run.ok && v.size() == 4;
                if (run.ok) {
                    f.ours.append(v[0].toDouble());
                    f.fps = std::max(f.fps, v[2].toDouble());
                    f.rss = std::max(f.rss, v[3].toLong());
                }
            } else {
                QStringList args{S("-nostdin"), S("-y"), S("-loglevel"),
                                 S("error"),    S("-i"), source};
                args << reference << target;
                run = bench::runProgram(S("ffmpeg"), args);
                f.theirs.append(run.seconds);
            }
            if (!run.ok || QFileInfo(target).size() == 0) {
                bench::say(QStringLiteral("%1 failed on %2: %3")
                               .arg(ours ? "prepareMedia" : "ffmpeg", source,
                                    QString::fromLocal8Bit(run.errors.trimmed())));
                QFile::remove(target);
                return false;
            }
        }
    }
    QFile::remove(target);
    bench::settle();
    return true;
}

void print(const Figures& f, const char* target) {
    using bench::best;
    using bench::median;
    bench::say(
        QStringLiteral("%1 %2 MB: ffmpeg best %3 median %4 | prepareMedia best %5 median "
                       "%6 | ratio best %7 median %8 (target %9)%10 | peak RSS %11")
            .arg(f.name, QString::number(f.bytes / 1e6, 'f', 0), bench::seconds(best(f.theirs)),
                 bench::seconds(median(f.theirs)), bench::seconds(best(f.ours)),
                 bench::seconds(median(f.ours)), bench::ratio(best(f.ours) / best(f.theirs)),
                 bench::ratio(median(f.ours) / median(f.theirs)), QLatin1String(target),
                 f.fps > 0 ? QStringLiteral(" | %1 frames/s").arg(f.fps, 0, 'f', 1) : QString(),
                 bench::mib(f.rss)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child-prepare") && args.size() == 4)
        return prepareOnce(args[2], args[3]);

    bench::Options options;
    if (!bench::parseOptions(args, "prepare_bench", options))
        return 2;
    const QStringList titles = bench::titles(options);
    if (titles.isEmpty())
        return 1;
    const QStringList m2ts{S("-f"), S("mpegts"), S("-mpegts_m2ts_mode"), S("1")};

    bench::say(QStringLiteral("== prepare: prepareMedia against the ffmpeg CLI, page cache warm, "
                              "%1 rounds")
                   .arg(options.rounds));
    QVector<Figures> remuxes;
    for (const QString& title : titles) {
        const QString mkv = derived(title, ".remux.mkv", {S("-map"), S("0"), S("-c"), S("copy")});
        Figures f;
        f.name = S("remux MKV");
        if (mkv.isEmpty() ||
            !measure(mkv, QStringList{S("-map"), S("0"), S("-c"), S("copy")} + m2ts, options.rounds,
                     f))
            return 1;
        print(f, "<= 1.20x");
        remuxes << f;

        const QString mp4 = derived(
            title, ".aac.mp4",
            {S("-map"), S("0"), S("-c:v"), S("copy"), S("-c:a"), S("aac"), S("-b:a"), S("192k")});
        Figures a;
        a.name = S("audio to AC-3");
        if (mp4.isEmpty() || !measure(mp4,
                                      QStringList{S("-map"), S("0"), S("-c:v"), S("copy"),
                                                  S("-c:a"), S("ac3"), S("-b:a"), S("448k")} +
                                          m2ts,
                                      options.rounds, a))
            return 1;
        print(a, "<= 1.20x");
    }
    if (remuxes.size() > 1)
        bench::say(QStringLiteral("remux memory: %1 at %2 MB, %3 at %4 MB (%5)")
                       .arg(bench::mib(remuxes.first().rss),
                            QString::number(remuxes.first().bytes / 1e6, 'f', 0),
                            bench::mib(remuxes.last().rss),
                            QString::number(remuxes.last().bytes / 1e6, 'f', 0),
                            bench::memoryVerdict(remuxes.first().rss, remuxes.last().rss)));

    // Video: keyframes 10 s apart make the seed's H.264 one to convert, at its own size
    // and rate, so both sides decode the same and encode with the same settings.
    const QString seed =
        bench::makeSeed(QDir(options.dir.isEmpty() ? QDir::currentPath() : options.dir));
    const QString gop =
        derived(seed, ".longgop.mkv",
                {S("-c:v"), S("libx264"), S("-preset"), S("ultrafast"), S("-g"), S("240"),
                 S("-x264-params"), S("scenecut=0"), S("-c:a"), S("copy")});
    Figures v;
    v.name = S("video to H.264");
    const QStringList sameSettings{
        S("-vf"),
        S("scale=1920:1080:flags=bicubic,setsar=1,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:black,"
          "fps=24000/1001,format=yuv420p"),
        S("-c:v"),
        S("libx264"),
        S("-preset"),
        S("medium"),
        S("-profile:v"),
        S("high"),
        S("-level"),
        S("4.1"),
        S("-color_primaries"),
        S("bt709"),
        S("-color_trc"),
        S("bt709"),
        S("-colorspace"),
        S("bt709"),
        S("-x264-params"),
        S("bluray-compat=1:aud=1:nal-hrd=vbr:slices=4:force-cfr=1:ref=4:keyint=24:min-keyint=1:"
          "vbv-maxrate=40000:vbv-bufsize=30000:crf=20"),
        S("-c:a"),
        S("copy")};
    if (gop.isEmpty() || !measure(gop, sameSettings + m2ts, std::min(options.rounds, 3), v))
        return 1;
    print(v, "<= 1.05x");
    return 0;
}
