// Menu preview (writeMenuPreview) of a menu of 10 and of 200 picture buttons
// over a 1080p background, side by side, and the peak memory of each.
//
//   preview_bench [--dir DIR] [--rounds N]
//
// The backgrounds are colour bars (as the demo's menu) and the benchmarks' noisy
// 10-second seed title; button art (140 x 44
// gradients with noise, a selected and an activated picture per button) is
// drawn once into DIR, and the two discs are built from it with the library's
// project calls. Each run is a child process that previews menu 0 into a fresh
// folder in its own process (no child of its own), timing its call and
// reporting its own VmHWM.

#include "benchsupport.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/discview/menupreview.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const int kWidth = 140;
const int kHeight = 44;

QString artPath(const QDir& dir, int button, int state) {
    return dir.filePath(QStringLiteral("button%1-%2.png").arg(button).arg(state));
}

bool drawArt(const QDir& dir, int buttons) {
    QRandomGenerator random(4321);
    for (int b = 0; b < buttons; ++b) {
        for (int state = 0; state < 2; ++state) {
            const QString path = artPath(dir, b, state);
            if (QFile::exists(path))
                continue;
            QImage image(kWidth, kHeight, QImage::Format_ARGB32);
            QPainter p(&image);
            QLinearGradient g(0, 0, kWidth, kHeight);
            g.setColorAt(0, QColor::fromHsv((b * 37) % 360, 200, state ? 255 : 180));
            g.setColorAt(1, QColor::fromHsv((b * 37 + 120) % 360, 160, 120));
            p.fillRect(image.rect(), g);
            for (int i = 0; i < 400; ++i) {
                p.setPen(QColor::fromRgb(random.bounded(256), random.bounded(256),
                                         random.bounded(256), 90));
                p.drawPoint(random.bounded(kWidth), random.bounded(kHeight));
            }
            p.end();
            if (!image.save(path))
                return false;
        }
    }
    return true;
}

// A disc of one menu of `buttons` picture buttons in a grid, made once.
QString makeDisc(const QDir& dir, const QString& name, const QString& background, int buttons) {
    const QString disc = dir.filePath(QStringLiteral("preview-disc-%1-%2").arg(name).arg(buttons));
    if (QFile::exists(disc + QStringLiteral("/BDMV/index.bdmv")))
        return disc;
    QString list;
    for (int b = 0; b < buttons; ++b)
        list +=
            QStringLiteral(R"(%1{"selectedImage": "%2", "activatedImage": "%3",
            "commands": [{"cmd": "playTitle", "title": 0}]})")
                .arg(b ? QStringLiteral(",") : QString(), artPath(dir, b, 0), artPath(dir, b, 1));
    const QString json = QStringLiteral(R"({"titles": [{"video": "%1"}],
        "menus": [{"video": "%1", "layout": {"type": "grid", "columns": 10, "x": 960, "y": 540,
        "anchor": "center", "spacing": 8}, "buttons": [%2]}]})")
                             .arg(background, list);
    bdforge::Project project;
    QStringList errors;
    if (!bdforge::parseProject(json.toUtf8(), dir.path(), &project, &errors)) {
        std::fprintf(stderr, "preview_bench: %s\n", qPrintable(errors.value(0)));
        return QString();
    }
    CBDMixInfo job;
    if (bdforge::buildProject(project, disc, &job) != 0) {
        std::fprintf(stderr, "preview_bench: build failed: %s\n", qPrintable(job.errorMessage()));
        return QString();
    }
    return disc;
}

// A 1080p menu background of colour bars with a tone, as the demo's menu has; made once.
QString makeBars(const QDir& dir) {
    const QString clip = dir.filePath(QStringLiteral("preview-bars.m2ts"));
    if (QFileInfo(clip).size() > 0)
        return clip;
    const bench::Run run = bench::runProgram(
        QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"),
                                   QStringLiteral("-y"),
                                   QStringLiteral("-loglevel"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-f"),
                                   QStringLiteral("lavfi"),
                                   QStringLiteral("-i"),
                                   QStringLiteral("smptehdbars=size=1920x1080:rate=24000/1001"),
                                   QStringLiteral("-f"),
                                   QStringLiteral("lavfi"),
                                   QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=330:sample_rate=48000"),
                                   QStringLiteral("-t"),
                                   QStringLiteral("4"),
                                   QStringLiteral("-c:v"),
                                   QStringLiteral("libx264"),
                                   QStringLiteral("-preset"),
                                   QStringLiteral("veryfast"),
                                   QStringLiteral("-pix_fmt"),
                                   QStringLiteral("yuv420p"),
                                   QStringLiteral("-profile:v"),
                                   QStringLiteral("high"),
                                   QStringLiteral("-level"),
                                   QStringLiteral("4.1"),
                                   QStringLiteral("-force_key_frames"),
                                   QStringLiteral("expr:gte(t,n_forced*1)"),
                                   QStringLiteral("-c:a"),
                                   QStringLiteral("ac3"),
                                   QStringLiteral("-f"),
                                   QStringLiteral("mpegts"),
                                   QStringLiteral("-mpegts_m2ts_mode"),
                                   QStringLiteral("1"),
                                   QStringLiteral("-streamid"),
                                   QStringLiteral("0:0x1011"),
                                   QStringLiteral("-streamid"),
                                   QStringLiteral("1:0x1100"),
                                   clip});
    return run.ok ? clip : QString();
}

// Child: previews menu 0 of the disc; prints seconds, pictures and peak memory (KiB).
int childRun(const QString& disc) {
    QTemporaryDir out;
    bdforge::PreviewOptions options;
    options.isolated = false; // the work is this process's own, memory included
    QElapsedTimer t;
    t.start();
    const bdforge::MenuPreviewReport r = bdforge::writeMenuPreview(disc, 0, out.path(), options);
    std::printf("%d %.6f %d %ld\n", r.ok ? 0 : 1, t.nsecsElapsed() / 1e9, int(r.written.size()),
                bench::selfPeakRssKiB());
    if (!r.ok)
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
    return r.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--child"))
        return childRun(args[2]);

    bench::Options options;
    if (!bench::parseOptions(args, "preview_bench", options))
        return 2;
    QDir dir(QDir(options.dir).absolutePath());
    const QString seed = bench::makeSeed(dir);
    dir.mkpath(QStringLiteral("preview-art"));
    dir.cd(QStringLiteral("preview-art"));
    const QString bars = makeBars(dir);
    const int few = 10, many = 200;
    if (seed.isEmpty() || bars.isEmpty() || !drawArt(dir, many)) {
        std::fprintf(stderr, "preview_bench: cannot make the backgrounds or the art\n");
        return 1;
    }
    // Colour bars as a menu background has them, and the benchmarks' noisy seed
    // title, which no PNG compresses: the slowest pictures to write.
    struct Case {
        QString label, disc;
        int buttons;
    } cases[] = {{QStringLiteral("bars, 10 buttons"), makeDisc(dir, "bars", bars, few), few},
                 {QStringLiteral("bars, 200 buttons"), makeDisc(dir, "bars", bars, many), many},
                 {QStringLiteral("noise, 200 buttons"), makeDisc(dir, "noise", seed, many), many}};
    for (const Case& c : cases)
        if (c.disc.isEmpty())
            return 1;

    bench::say(QStringLiteral("preview_bench: menu 0 of %1 and of %2 picture buttons (%3 x %4) "
                              "over a 1080p background")
                   .arg(few)
                   .arg(many)
                   .arg(kWidth)
                   .arg(kHeight));
    const int n = int(sizeof cases / sizeof cases[0]);
    QVector<QVector<double>> times(n);
    QVector<long> peak(n, 0);
    QVector<int> pictures(n, 0);
    for (int round = 0; round < options.rounds; ++round) {
        for (int i = 0; i < n; ++i) {
            const bench::Run run = bench::runProgram(QCoreApplication::applicationFilePath(),
                                                     {QStringLiteral("--child"), cases[i].disc});
            const QList<QByteArray> f = run.output.trimmed().split(' ');
            if (!run.ok || f.size() != 4) {
                std::fprintf(stderr, "preview_bench: child failed: %s\n", run.errors.constData());
                return 1;
            }
            times[i].append(f[1].toDouble());
            pictures[i] = f[2].toInt();
            peak[i] = std::max(peak[i], f[3].toLong());
        }
    }
    for (int i = 0; i < n; ++i)
        bench::say(QStringLiteral("  %1  %2 pictures  median %3  best %4  peak %5")
                       .arg(cases[i].label, -18)
                       .arg(pictures[i], 3)
                       .arg(bench::seconds(bench::median(times[i])),
                            bench::seconds(bench::best(times[i])), bench::mib(peak[i])));
    bench::say(QStringLiteral("  bars, 200 / 10 buttons: time %1, memory %2 (target: 200 buttons "
                              "<= 2 s, memory flat)")
                   .arg(bench::ratio(bench::median(times[1]) / bench::median(times[0])),
                        bench::ratio(double(peak[1]) / double(peak[0]))));
    return 0;
}
