// The menu stream of many buttons with detailed art (m2ts_build: palette
// reduction, run-length objects, segments, packets) against decoding the same
// buttons' PNG files, and the peak memory of a 50-button menu against a
// 2-button one.
//
//   menu_bench [--dir DIR] [--rounds N]
//
// Button art is drawn once into DIR: 400 x 100 pictures of gradients, noise and
// anti-aliased text, a selected and an activated one per button, so that the
// menu has far more colours than a palette holds. Each round decodes all PNG
// files (QImageReader) and builds the stream from the decoded pictures, both in
// this process; the memory figures come from child processes that load the
// pictures into a menu and build it, each reporting its own peak (VmHWM).

#include "benchsupport.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <cstring>

namespace {

const int kButtonWidth = 400;
const int kButtonHeight = 100;

QString artPath(const QDir& dir, int button, int state) {
    return dir.filePath(QStringLiteral("button%1-%2.png").arg(button).arg(state));
}

// Gradient, noise and text: thousands of colours per picture, like photo-like art.
bool drawArt(const QDir& dir, int buttons) {
    QRandomGenerator random(1234);
    for (int b = 0; b < buttons; ++b) {
        for (int state = 0; state < 2; ++state) {
            const QString path = artPath(dir, b, state);
            if (QFile::exists(path))
                continue;
            QImage image(kButtonWidth, kButtonHeight, QImage::Format_ARGB32);
            QPainter p(&image);
            QLinearGradient g(0, 0, kButtonWidth, kButtonHeight);
            g.setColorAt(0, QColor::fromHsv((b * 37) % 360, 200, state ? 255 : 180));
            g.setColorAt(1, QColor::fromHsv((b * 37 + 120) % 360, 160, 120));
            p.fillRect(image.rect(), g);
            for (int i = 0; i < 4000; ++i) {
                const QColor c = QColor::fromRgb(random.bounded(256), random.bounded(256),
                                                 random.bounded(256), 90);
                p.setPen(c);
                p.drawPoint(random.bounded(kButtonWidth), random.bounded(kButtonHeight));
            }
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(Qt::white, 2));
            QFont font = p.font();
            font.setPixelSize(40);
            p.setFont(font);
            p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Chapter %1").arg(b + 1));
            p.end();
            if (!image.save(path))
                return false;
        }
    }
    return true;
}

QVector<QImage> decodeAll(const QDir& dir, int buttons) {
    QVector<QImage> images;
    for (int b = 0; b < buttons; ++b)
        for (int state = 0; state < 2; ++state)
            images.append(QImageReader(artPath(dir, b, state)).read());
    return images;
}

// A 1920 x 1080 page of `buttons` buttons laid out in a grid.
void fillMenu(CBDMenu* menu, const QVector<QImage>& images, int buttons) {
    menu->setWidth(1920);
    menu->setHeight(1080);
    for (int b = 0; b < buttons; ++b) {
        CBDButton* button = menu->createButton();
        button->setSelectedImage(images[2 * b]);
        button->setActivatedImage(images[2 * b + 1]);
        unsigned char* h = button->buttonHeader();
        const quint16 x = quint16((b % 4) * 460 + 40), y = quint16((b / 4) * 82 + 20);
        std::memcpy(h + 5, &x, 2);
        std::memcpy(h + 7, &y, 2);
    }
}

// Child: loads and builds one menu, prints build seconds and peak memory (KiB).
int childRun(const QDir& dir, int buttons) {
    const QVector<QImage> images = decodeAll(dir, buttons);
    CBDMixInfo job;
    fillMenu(job.createMenu(), images, buttons);
    const QString out = dir.filePath(QStringLiteral("menu-%1.m2ts").arg(buttons));
    QElapsedTimer t;
    t.start();
    unsigned int size = 0;
    const int rc = m2ts_build(QFile::encodeName(out).constData(), job.menu(0), &size);
    std::printf("%d %.6f %ld\n", rc, t.nsecsElapsed() / 1e9, bench::selfPeakRssKiB());
    QFile::remove(out);
    return rc == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return childRun(QDir(args[2]), args[3].toInt());

    bench::Options options;
    if (!bench::parseOptions(args, "menu_bench", options))
        return 2;
    QDir dir(options.dir);
    dir.mkpath(QStringLiteral("menu-art"));
    dir.cd(QStringLiteral("menu-art"));
    const int many = 50, few = 2;
    if (!drawArt(dir, many)) {
        std::fprintf(stderr, "menu_bench: cannot write the button art into %s\n",
                     qPrintable(dir.path()));
        return 1;
    }

    bench::say(QStringLiteral("menu_bench: %1 buttons of %2 x %3 detailed art, two pictures each")
                   .arg(many)
                   .arg(kButtonWidth)
                   .arg(kButtonHeight));
    QVector<double> decode, build;
    const QString out = dir.filePath(QStringLiteral("menu.m2ts"));
    for (int round = 0; round < options.rounds; ++round) {
        QElapsedTimer t;
        t.start();
        const QVector<QImage> images = decodeAll(dir, many);
        decode.append(t.nsecsElapsed() / 1e9);

        CBDMixInfo job;
        fillMenu(job.createMenu(), images, many);
        t.restart();
        unsigned int size = 0;
        if (m2ts_build(QFile::encodeName(out).constData(), job.menu(0), &size) != 0) {
            std::fprintf(stderr, "menu_bench: m2ts_build failed\n");
            return 1;
        }
        build.append(t.nsecsElapsed() / 1e9);
    }
    QFile::remove(out);
    const double ratio = bench::median(build) / bench::median(decode);
    bench::say(
        QStringLiteral("  decode PNGs   median %1  best %2")
            .arg(bench::seconds(bench::median(decode)), bench::seconds(bench::best(decode))));
    bench::say(QStringLiteral("  m2ts_build    median %1  best %2")
                   .arg(bench::seconds(bench::median(build)), bench::seconds(bench::best(build))));
    bench::say(QStringLiteral("  build / decode %1 (target <= 2.00x)").arg(bench::ratio(ratio)));

    long peak[2] = {0, 0};
    const int counts[2] = {few, many};
    for (int i = 0; i < 2; ++i) {
        const bench::Run run =
            bench::runProgram(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--child"), dir.path(), QString::number(counts[i])});
        const QList<QByteArray> fields = run.output.trimmed().split(' ');
        if (!run.ok || fields.size() != 3) {
            std::fprintf(stderr, "menu_bench: child failed: %s\n", run.errors.constData());
            return 1;
        }
        peak[i] = fields[2].toLong();
    }
    bench::say(QStringLiteral("  peak memory   %1 buttons %2, %3 buttons %4: %5 (target <= 2.00x)")
                   .arg(few)
                   .arg(bench::mib(peak[0]))
                   .arg(many)
                   .arg(bench::mib(peak[1]))
                   .arg(bench::ratio(double(peak[1]) / double(peak[0]))));
    return 0;
}
