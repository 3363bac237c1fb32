// The project reader on arbitrary JSON. The project's folder is a private
// one made at start with a few inputs a project names (button pictures, a
// background, subtitle files, junk media), so that reading reaches the checks
// behind the file names: pictures on the page, text buttons, layouts,
// neighbours, commands, subtitle lines. Whatever the text, the reader ends with
// an answer and a reason per fault; a project it accepts holds together: every
// input lies in the folder, every button's pictures fit on the page at their
// place, neighbours name buttons of the menu, subtitle lines stay one line
// each, the label is one a disc image takes, and the project goes into a job.

#include "fuzz_support.h"

#include <bdforge/project/project.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/project/textbutton.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/udf/udfimage.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QTemporaryDir* projectDir() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz_project-XXXXXX"));
    return &dir;
}

void writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(projectDir()->filePath(name));
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), name);
    FUZZ_CHECK(f.write(bytes) == bytes.size(), name);
}

void writePicture(const QString& name, int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    FUZZ_CHECK(img.save(projectDir()->filePath(name)), name);
}

// The inputs the dictionary names.
void makeInputs() {
    writePicture(QStringLiteral("sel.png"), 8, 6, 0xFFFF0000);
    writePicture(QStringLiteral("act.png"), 8, 6, 0xFF00FF00);
    writePicture(QStringLiteral("normal.png"), 8, 6, 0x800000FF);
    writePicture(QStringLiteral("wide.png"), 1900, 2, 0xFF808080);
    writePicture(QStringLiteral("clear.png"), 4, 4, 0x00000000);
    writePicture(QStringLiteral("back.jpg"), 32, 18, 0xFF203040);
    writePicture(QStringLiteral("big.png"), 1921, 1, 0xFFFFFFFF);
    writeFile(QStringLiteral("broken.png"), QByteArray("\x89PNG\r\n\x1a\nbroken", 14));
    writeFile(QStringLiteral("title.mp4"), QByteArray("not media"));
    writeFile(QStringLiteral("title.m2ts"), QByteArray(192 * 4, '\0'));
    writeFile(QStringLiteral("music.wav"), QByteArray("RIFF"));
    writeFile(QStringLiteral("sub.srt"), QByteArray("1\n00:00:01,000 --> 00:00:02,000\nHi\n"));
    writeFile(QStringLiteral("sub.sup"), QByteArray("PG"));
    writeFile(QStringLiteral("a \"b\".srt"), QByteArray("1\n"));
    writeFile(QStringLiteral("sub.txt"), QByteArray("x"));
    FUZZ_CHECK(QDir(projectDir()->path()).mkdir(QStringLiteral("folder.png")), QString());
}

void checkAccepted(const bdforge::Project& project) {
    const QString dir = QFileInfo(projectDir()->path()).canonicalFilePath();
    FUZZ_CHECK(!project.titles.isEmpty(), QStringLiteral("a disc without titles"));
    const QStringList inputs = bdforge::inputFiles(project);
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        FUZZ_CHECK(info.isAbsolute() && info.isFile() &&
                       info.canonicalFilePath().startsWith(dir + QLatin1Char('/')),
                   fuzz::visible(input));
    }

    for (int m = 0; m < project.menus.size(); ++m) {
        const bdforge::MenuSpec& menu = project.menus[m];
        const int n = menu.buttons.size();
        FUZZ_CHECK(n >= 1 && n <= BD_MENU_MAX_BUTTONS, QString::number(n));
        FUZZ_CHECK(menu.video.isEmpty() != menu.background.isEmpty(),
                   QStringLiteral("menu %1: video and background").arg(m));
        FUZZ_CHECK(menu.defaultButton >= 0 && menu.defaultButton < n,
                   QString::number(menu.defaultButton));
        FUZZ_CHECK(menu.background.isEmpty() || (menu.seconds >= 1 && menu.seconds <= 600),
                   QString::number(menu.seconds));
        for (int b = 0; b < n; ++b) {
            const bdforge::ButtonSpec& button = menu.buttons[b];
            const QString where = QStringLiteral("menu %1 button %2").arg(m).arg(b);
            FUZZ_CHECK(!button.selectedImage.isNull() && !button.activatedImage.isNull(), where);
            for (const ButtonPicture* img :
                 {&button.normalImage, &button.selectedImage, &button.activatedImage}) {
                if (img->isNull())
                    continue;
                FUZZ_CHECK(button.x >= 0 && button.y >= 0 &&
                               button.x + img->width() <= BD_MENU_PAGE_WIDTH &&
                               button.y + img->height() <= BD_MENU_PAGE_HEIGHT,
                           QStringLiteral("%1: %2x%3 at (%4, %5)")
                               .arg(where)
                               .arg(img->width())
                               .arg(img->height())
                               .arg(button.x)
                               .arg(button.y));
            }
            for (int side : {button.up, button.down, button.left, button.right})
                FUZZ_CHECK(side >= 0 && side < n,
                           QStringLiteral("%1: neighbour %2").arg(where).arg(side));
            FUZZ_CHECK(button.selectValue >= 0 && button.selectValue <= 0xFFFF,
                       QString::number(button.selectValue));
            FUZZ_CHECK(button.commandSources.size() == button.commands.size(), where);
            unsigned char header[64];
            bdforge::fillButtonHeader(button, b, header);
        }
    }

    for (const bdforge::TitleSpec& title : project.titles) {
        for (int k = 1; k < title.chapters.size(); ++k)
            FUZZ_CHECK(title.chapters[k] > title.chapters[k - 1],
                       QStringLiteral("chapters out of order"));
        // Each file is named in quotes in the muxer's meta file.
        for (const bdforge::SubtitleSpec& sub : title.subtitles)
            for (const QString& file : sub.files)
                FUZZ_CHECK(!file.contains(QLatin1Char('"')) && !file.contains(QLatin1Char('\n')) &&
                               !file.contains(QLatin1Char('\r')),
                           fuzz::visible(file));
        // Each line goes into the muxer's meta file: one line, no more.
        for (const QString& line : bdforge::subtitleStageLines(title)) {
            fuzz::print(line);
            FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')),
                       fuzz::visible(line));
        }
    }

    if (!project.volumeLabel.isEmpty()) {
        UdfImagePlan plan;
        UdfImageOptions options;
        options.label = project.volumeLabel.toStdString();
        std::string message;
        const int result = plan.plan({}, options, &message);
        FUZZ_CHECK(result == UDF_IMAGE_OK, fuzz::visible(project.volumeLabel) +
                                               QStringLiteral(": ") +
                                               QString::fromStdString(message));
    }

    // Nothing of the project lies in a fresh output folder, nor in the project's
    // own folder (no BDMV there).
    QStringList errors;
    FUZZ_CHECK(bdforge::checkOutputFolder(project, projectDir()->filePath(QStringLiteral("out")),
                                          &errors) &&
                   errors.isEmpty(),
               errors.join(QLatin1Char('\n')));
    FUZZ_CHECK(bdforge::checkOutputFolder(project, projectDir()->path(), &errors),
               errors.join('\n'));
    QStringList problems;
    if (!bdforge::checkButtonCommands(project, &problems))
        FUZZ_CHECK(!problems.isEmpty(), QString());
    FUZZ_CHECK(!bdforge::discLayout(project).isEmpty(), QString());

    CBDMixInfo job;
    QVector<QStringList> subtitles;
    bdforge::applyProject(project, {}, &job, &subtitles);
}

} // namespace

// Qt's font database keeps fontconfig's patterns until the process ends without
// giving them back; they are not this project's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Text buttons are drawn with fonts: that needs a GUI application, offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    av_log_set_level(AV_LOG_QUIET); // chapter marks read the title's length
    FUZZ_CHECK(projectDir()->isValid(), QString());
    makeInputs();
    // The font library's first use keeps what it loads for the process; done
    // here, it is not taken for a leak of the first input with a text button.
    bdforge::ButtonStyle style;
    for (bool bold : {false, true}) {
        style.bold = bold;
        bdforge::drawTextButton(QStringLiteral("Ag \u00e9\u65e5"), style,
                                bdforge::ButtonState::Selected,
                                bdforge::textButtonSize(QStringLiteral("Ag"), style));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), int(size));
    bdforge::Project project;
    QStringList errors;
    const bool ok = bdforge::parseProject(json, projectDir()->path(), &project, &errors);
    for (const QString& e : errors)
        fuzz::print(e);
    for (const QString& note : project.notes)
        FUZZ_CHECK(!note.isEmpty(), QStringLiteral("an empty note"));
    if (!ok) {
        FUZZ_CHECK(!errors.isEmpty(), QStringLiteral("refused without a reason"));
        for (const QString& e : errors)
            FUZZ_CHECK(!e.trimmed().isEmpty(), QStringLiteral("an empty reason"));
        return 0;
    }
    FUZZ_CHECK(errors.isEmpty(), errors.join(QLatin1Char('\n')));
    checkAccepted(project);
    return 0;
}
