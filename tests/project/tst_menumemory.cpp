// Peak memory of a menu of full-page button art, read as a project and built
// into its menu stream in this process alone: the pictures stay packed until
// each is encoded, so 100 buttons of 1920 x 1080 art stay far below the 1.7 GB
// their decoded pixels would take.

#include <bdforge/project/project.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/util/parallel.h>

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int kButtons = 100;

long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A page that is clear but for the button: a gradient with a soft edge at its place.
void drawPage(const QString& path, int button, int state) {
    QImage page(BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT, QImage::Format_ARGB32);
    page.fill(Qt::transparent);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(60 + (button % 5) * 360, 60 + (button / 5) * 48, 320, 40);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor::fromHsv((button * 37) % 360, 200, state ? 255 : 160));
    g.setColorAt(1, QColor::fromHsv((button * 37 + 90) % 360, 150, 110));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, 12, 12);
    p.end();
    // Light compression: the page is mostly clear, and the test should not wait on zlib.
    page.save(path, "PNG", 90);
}

} // namespace

class TestMenuMemory : public QObject {
    Q_OBJECT
private slots:
    void fullPageButtons();
};

void TestMenuMemory::fullPageButtons() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile::copy(QFINDTESTDATA("tst_menumemory.cpp"), dir.filePath(QStringLiteral("t1.m2ts")));
    QFile::copy(QFINDTESTDATA("tst_menumemory.cpp"), dir.filePath(QStringLiteral("menu.m2ts")));
    // Drawn a few at a time, each page let go once written.
    bdforge::forEachIndex(2 * kButtons, 4, [&](int k) {
        drawPage(dir.filePath(QStringLiteral("b%1-%2.png").arg(k / 2).arg(k % 2)), k / 2, k % 2);
    });
    QStringList buttons;
    for (int b = 0; b < kButtons; ++b) {
        buttons << QStringLiteral(R"({"selectedImage": "b%1-1.png", "activatedImage": "b%1-0.png",
            "x": 0, "y": 0, "commands": [{"cmd": "playTitle", "title": 0}]})")
                       .arg(b);
    }
    const QString json = QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}],
        "menus": [{"video": "menu.m2ts", "buttons": [%1]}]})")
                             .arg(buttons.join(QLatin1Char(',')));
    const long before = peakKiB();

    bdforge::Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(json.toUtf8(), dir.path(), &project, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    CBDMixInfo job;
    QVector<QStringList> subtitles;
    bdforge::applyProject(project, {dir.filePath(QStringLiteral("t1.m2ts"))}, &job, &subtitles);
    CBDMenu* menu = job.menu(0);
    menu->setWidth(BD_MENU_PAGE_WIDTH);
    menu->setHeight(BD_MENU_PAGE_HEIGHT);
    QCOMPARE(validateMenuGraphics(menu), QString());
    unsigned int size = 0;
    QCOMPARE(m2ts_build(QFile::encodeName(dir.filePath(QStringLiteral("menu-ig.m2ts"))).constData(),
                        menu, &size),
             0);
    QVERIFY(size > 0);
    const long peak = peakKiB();
    QVERIFY(before > 0 && peak > 0);
    // The pixels alone would be 200 x 8.3 MB; a few hundred MB is plenty. The
    // address sanitizer's shadow and quarantine make the figure meaningless.
#if defined(__SANITIZE_ADDRESS__)
    qInfo("peak %ld MiB under the address sanitizer; not weighed", peak / 1024);
#else
    QVERIFY2(
        peak < 450 * 1024,
        qPrintable(
            QStringLiteral("peak %1 MiB (%2 MiB before)").arg(peak / 1024).arg(before / 1024)));
#endif
}

QTEST_MAIN(TestMenuMemory)
#include "tst_menumemory.moc"
