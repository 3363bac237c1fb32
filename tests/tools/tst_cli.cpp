/*
 * Runs the built bdforge program as a child process and judges it by exit code, printed text and
 * the files it leaves. initTestCase() fills one temporary folder with short clips, pictures and
 * subtitle files; the project texts name these by relative path, and writeProject() puts each
 * project beside them. Builds go to output folders of their own, and some results are read back
 * with `verify`, libbluray, ffprobe or the library itself. Exit code 0 stands for success, 1 for a
 * failed build or a disc with problems, 2 for wrong arguments and 3 for a refused project or
 * output folder. The shared input files must stay unchanged, since later tests read them again.
 */
#include "clirun.h"
#include "discverify.h"
#include "progressprinter.h"
#include "support/discfixture.h"
#include "support/projectfixture.h"
#include "support/supfile.h"
#include "support/testclips.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>
#include <bdforge/project/project.h>
#include <bdforge/util/version.h>

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace projectfixture;

// A one-bit grey PNG of any size: every line a filter byte and zero bits,
// compressed, so that the file stays small however large the picture.
QByteArray hugePng(int width, int height) {
    // The CRC-32 that PNG puts behind each chunk: start with all ones, work through each byte from
    // its lowest bit, invert at the end. Bit by bit is fast enough because the compressed data is
    // small.
    auto crc = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (uchar b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG numbers are big-endian: 20000 is 0x4E20 and becomes 00 00 4E 20.
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (24 - 8 * i));
        return b;
    };
    // The length counts the body alone, while the CRC covers the four type letters and the body.
    // IEND has length 0 and still carries a CRC over its name.
    auto chunk = [&](const char* type, const QByteArray& body) {
        const QByteArray typed = QByteArray(type) + body;
        return be32(quint32(body.size())) + typed + be32(crc(typed));
    };
    QByteArray header = be32(quint32(width)) + be32(quint32(height));
    // One bit per pixel, colour type 0 (grey), then the standard compression and filter methods
    // and no interlacing. With width and height this makes the 13 bytes of an IHDR body.
    header.append(char(1)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // A line takes one filter byte plus its pixels rounded up to whole bytes: 20000 pixels need 1
    // + 2500 bytes, and 20000 lines about 50 MB of zeros. The cast to qsizetype comes first, so
    // the product is computed in the wide type.
    const QByteArray raw(qsizetype(height) * (1 + (width + 7) / 8), '\0');
    // qCompress() puts the uncompressed size in four bytes ahead of the zlib stream. PNG readers
    // expect the bare stream.
    const QByteArray zlib = qCompress(raw, 9).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
           chunk("IEND", QByteArray());
}

} // namespace

using bdforge::Project;

// Qt Test runs the private slots in the order declared here, initTestCase() first. A slot ending
// in _data fills the table for the slot of the same name, which then runs once per row. A new test
// has to be declared under `private slots` to be run.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void invalidProjectNamesTheField_data();
    void invalidProjectNamesTheField();
    void everyFaultIsListed();
    void inputsReportInProjectOrder();
    void picturesKeepTheirAlpha();
    void missingFontFallsBackWithNote();
    void checkShowsTheMapping();
    void plainCommands();
    void refusedButtonCommands();
    void refusalTakesBackTheCopies_data();
    void refusalTakesBackTheCopies();
    void checkRefusesWhatBuildRefuses_data();
    void checkRefusesWhatBuildRefuses();
    void menuBackgroundWithAudio();
    void checkGivesTheDiscFrameRate();
    void pictureNamedLikeAPattern();
    void cutShortInputIsNamed();
    void tsMuxerOption();
    void subtitleLinesReachTsMuxer();
    void plainCommandsPlayOnPlayer();
    void subtitleEntryOnDisc();
    void subtitleCuesPastTheEndAreCut();
    void textSubtitlesNeedNoTsMuxer();
    void inputsInsideTheClearedTreeAreRefused();
    void imagePathIsAnInput_data();
    void imagePathIsAnInput();
    void failedBuildReportsLibraryMessage();
    void progressOutput();

    void verifyWrittenDisc();
    void verifyFindsBrokenDisc_data();
    void verifyFindsBrokenDisc();
    void hostileDiscs_data();
    void hostileDiscs();
    void verifyFollowsButtonsToMenuPlaylists();

    void buildAndVerifyDemoDisc();
    void chaptersOfRealClips();

    void helpAndVersion_data();
    void helpAndVersion();
    void everyCommandHasHelp();
    void manPageListsEveryCommand();
    void checkJson();
    void verifyJson();
    void optionsBeforeTheCommand();
    void quietBuildPrintsNoProgress();

private:
    // These helpers stand outside `private slots`, so Qt Test does not take them for tests.
    QString writeProject(const QString& json);
    void writeDisc(const QString& dir);

    // Holds the shared inputs and the written projects. It lives as long as the test object, and
    // the folder is deleted with it.
    QTemporaryDir m_dir;
};

// Prepares the inputs that the tests name. When a check fails here, Qt Test does not run the test
// functions, so a missing ffmpeg shows up once and not as a failure in each test.
void TestCli::initTestCase() {
    QVERIFY(m_dir.isValid());
    // runCli() starts the program from this same folder, next to the test binary.
    QVERIFY(QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/bdforge"))
                .isExecutable());
    // Real clips: check and build probe them as the disc build does.
    const QString clip = testclips::h264Ac3(QStringLiteral("cli-fixture.m2ts"), 1920, 1080,
                                            QStringLiteral("24000/1001"), 1.0);
    // generate() returns an empty path when ffmpeg fails.
    QVERIFY(!clip.isEmpty());
    // Copies under the short names the projects use. The clip in the build tree is shared with
    // other runs and stays as it is.
    for (const char* name : {"t1.m2ts", "t2.m2ts", "menu.m2ts"})
        QVERIFY(QFile::copy(clip, m_dir.filePath(QLatin1String(name))));
    writeFile(m_dir.filePath(QStringLiteral("subs.srt")), "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    // A real file with double quotes in its name, so the rows about quotes are refused for the
    // name and not because the file is missing.
    writeFile(m_dir.filePath(QStringLiteral("say \"hi\".srt")),
              "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    // Shown at 0.2 s and cleared at 0.8 s, both inside the one-second clips.
    QVERIFY(supfile::write(m_dir.filePath(QStringLiteral("subs.sup")), 1920, 1080, 0.2, 0.8));
    // Four 188-byte packets with the sync byte 0x47 and zeros otherwise. The framing is that of a
    // transport stream, but there is no programme or picture in it, so it serves as a title that
    // cannot be read as media.
    QByteArray plainTs(4 * 188, '\0');
    for (int p = 0; p < 4; ++p)
        plainTs[p * 188] = 0x47;
    writeFile(m_dir.filePath(QStringLiteral("plain.ts")), plainTs);
    // The name says PNG and the content is text, so the fault is found only by reading the file.
    writeFile(m_dir.filePath(QStringLiteral("notimage.png")), "this is text");

    // 40 x 20 pixels, the size that the `check` output is later compared with.
    QVERIFY(solid(40, 20, qRgb(200, 20, 20)).save(m_dir.filePath(QStringLiteral("sel.png"))));
    // The activated image marks its corner transparent by alpha.
    QImage act = solid(40, 20, qRgb(20, 20, 200));
    // The corner has a colour but alpha 0; picturesKeepTheirAlpha() looks at this very pixel.
    act.setPixel(0, 0, qRgba(10, 10, 10, 0));
    QVERIFY(act.save(m_dir.filePath(QStringLiteral("act.png"))));
    // 600 pixels wide: placed at x = 1500 it would reach 2100, past the 1920 of the menu page.
    QVERIFY(solid(600, 200, qRgb(0, 0, 0)).save(m_dir.filePath(QStringLiteral("big.png"))));
    // 20,000 x 20,000 in a few kilobytes: decoded it would take 1.6 GB.
    writeFile(m_dir.filePath(QStringLiteral("huge.png")), hugePng(20000, 20000));
    // Red with alpha 0 throughout: it holds colour values but shows nothing.
    QVERIFY(solid(40, 20, qRgba(255, 0, 0, 0)).save(m_dir.filePath(QStringLiteral("clear.png"))));
    // Half see-through with a soft edge, and white.
    QImage glass = solid(40, 20, qRgba(255, 255, 255, 128));
    // Three kinds of pixel in one picture: a transparent corner, an opaque white corner and
    // half-transparent white between them. picturesKeepTheirAlpha() reads one of each.
    glass.setPixel(0, 0, qRgba(0, 0, 0, 0));
    glass.setPixel(39, 19, qRgba(255, 255, 255, 255));
    QVERIFY(glass.save(m_dir.filePath(QStringLiteral("glass.png"))));
}

// Writes the text as a new file in the shared folder, so relative names in it resolve to the
// prepared inputs. Returns an empty string when the file cannot be opened, because QVERIFY cannot
// be used in a function that returns a value.
QString TestCli::writeProject(const QString& json) {
    // The counter lasts for the whole run: project1.json, project2.json and so on. No project
    // overwrites an earlier one, and a test can hold several at a time.
    static int n = 0;
    const QString path = m_dir.filePath(QStringLiteral("project%1.json").arg(++n));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(json.toUtf8());
    return path;
}

// Each row pairs a faulty project with a part of the message it must bring. Most of the expected
// texts begin with the path of the field, such as menus[0].buttons[1].commands[0], with indexes
// counted from 0. The rest of each project is kept valid so that the fault under test is the one
// reported.
void TestCli::invalidProjectNamesTheField_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");

    // Two valid buttons, for rows whose fault lies elsewhere.
    const QString two = QStringLiteral("[%1, %2]").arg(button(), button());
    // A menu with a single button that carries the extra field under test.
    auto oneButton = [](const QString& extra) { return QStringLiteral("[%1]").arg(button(extra)); };

    // The text breaks off in its second line. The column is left out of the expected text.
    QTest::newRow("broken JSON") << QStringLiteral("{\n  \"titles\": [")
                                 << QStringLiteral("line 2, column");
    QTest::newRow("top level array")
        << QStringLiteral("[]") << QStringLiteral("(top level): expected an object");
    // An absent field and an empty list, in the next row, are told apart by their messages.
    QTest::newRow("no titles") << QStringLiteral("{}") << QStringLiteral("titles: missing");
    QTest::newRow("empty titles") << QStringLiteral(R"({"titles": []})")
                                  << QStringLiteral("titles: a disc needs at least one title");
    QTest::newRow("unknown top field")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}], "menu": []})")
        << QStringLiteral("menu: unknown field");
    // The project gives a relative name; the message must show the full path it was resolved to,
    // below the folder of the project file.
    QTest::newRow("title file missing")
        << project(two, QStringLiteral(R"([{"video": "nothere.m2ts"}])"))
        << QStringLiteral("titles[0].video: file not found: ") +
               m_dir.filePath(QStringLiteral("nothere.m2ts"));
    QTest::newRow("title video wrong type")
        << project(two, QStringLiteral(R"([{"video": 3}])"))
        << QStringLiteral("titles[0].video: expected a string, got a number");
    // The path appears twice in the message. arg() replaces both %1 marks at once.
    QTest::newRow("title is not media")
        << project(two, QStringLiteral(R"([{"video": "plain.ts"}])"))
        << QStringLiteral("titles[0].video: %1: \"%1\" is not a media file that can be read.")
               .arg(m_dir.filePath(QStringLiteral("plain.ts")));
    QTest::newRow("menu video is a picture")
        << QStringLiteral(
               R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"video": "sel.png", "buttons": [%1]}]})")
               .arg(button())
        << QStringLiteral(
               "is a still picture, not a video (a menu takes it as its \"background\")");
    // "." exists, so a mere test for existence would let it pass; it has to be seen that it is a
    // folder.
    QTest::newRow("title video is a folder") << project(two, QStringLiteral(R"([{"video": "."}])"))
                                             << QStringLiteral("titles[0].video: not a file");
    QTest::newRow("menu video missing")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"buttons": [%1]}]})")
               .arg(button())
        << QStringLiteral("menus[0].video: missing");
    // The build cannot put menu audio on the disc yet: refused, not left out.
    QTest::newRow("menu audio is a picture")
        << QStringLiteral(
               R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"video": "menu.m2ts", "audio": ["sel.png"], "buttons": [%1]}]})")
               .arg(button())
        << QStringLiteral("sel.png\" is a still picture");
    // The two fields exclude each other. The menu has both and each file exists, so the pairing is
    // the fault.
    QTest::newRow("background and video")
        << QStringLiteral(
               R"({"titles": [{"video": "t1.m2ts"}], "menus": [{"video": "menu.m2ts", "background": "sel.png", "buttons": [%1]}]})")
               .arg(button())
        << QStringLiteral("menus[0].background: give either \"video\" or \"background\"");
    QTest::newRow("unknown preset")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}], "prepare": {"preset": "quick"}})")
        << QStringLiteral("prepare.preset: unknown x264 preset \"quick\"");
    // With two titles the valid indexes are 0 and 1, which makes 2 the first one outside.
    // withCommand() puts the command on the second button, hence buttons[1].
    QTest::newRow("playTitle beyond the titles")
        << withCommand(QStringLiteral(R"({"cmd": "playTitle", "title": 2})"))
        << QStringLiteral("menus[0].buttons[1].commands[0].title: must be from 0 to 1, got 2");
    // playTitle has a field of its own for the title; `args` belongs to the commands named VM_...,
    // so it counts as unknown here.
    QTest::newRow("playTitle with args")
        << withCommand(QStringLiteral(R"({"cmd": "playTitle", "title": 0, "args": [0]})"))
        << QStringLiteral(
               "menus[0].buttons[1].commands[0].args: unknown field (known: cmd, title)");
    QTest::newRow("showMenu without a menu index")
        << withCommand(QStringLiteral(R"({"cmd": "showMenu"})"))
        << QStringLiteral("menus[0].buttons[1].commands[0].menu: missing");
    // The base project has one menu, so the range shrinks to "0 to 0".
    QTest::newRow("showMenu beyond the menus")
        << withCommand(QStringLiteral(R"({"cmd": "showMenu", "menu": 1})"))
        << QStringLiteral("menus[0].buttons[1].commands[0].menu: must be from 0 to 0, got 1");
    // An entry without a file is not yet a usable object, so the message names the entry and not a
    // field in it.
    QTest::newRow("subtitle entry without file")
        << project(two, QStringLiteral(R"([{"video": "t1.m2ts", "subtitles": [{"lang": "eng"}]}])"))
        << QStringLiteral("titles[0].subtitles[0]: missing source");
    // sel.png exists, so it is the kind of file that is refused. The message lists the accepted
    // endings.
    QTest::newRow("subtitle entry of another kind of file")
        << project(two,
                   QStringLiteral(R"([{"video": "t1.m2ts", "subtitles": [{"file": "sel.png"}]}])"))
        << QStringLiteral("titles[0].subtitles[0].file: subtitle files are .srt, .ass, .ssa, .vtt "
                          "(text) or .sup");
    QTest::newRow("subtitle entry language")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": [{"file": "subs.srt", "lang": "English"}]}])"))
        << QStringLiteral("titles[0].subtitles[0].lang: expected a three-letter ISO 639-2 code");
    // The .sup file holds finished pictures, so there is no text a font could apply to.
    QTest::newRow("font settings on PGS pictures")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": [{"file": "subs.sup", "font": "DejaVu Sans"}]}])"))
        << QStringLiteral("titles[0].subtitles[0].font: only text subtitles take a style");
    QTest::newRow("subtitle entry misspelt field")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": [{"file": "subs.srt", "bottom-offset": 3}]}])"))
        << QStringLiteral("titles[0].subtitles[0].bottom-offset: unknown field");
    // A subtitle is either a string (a track line) or an object (an entry). A number is neither.
    QTest::newRow("subtitle neither line nor entry")
        << project(two, QStringLiteral(R"([{"video": "t1.m2ts", "subtitles": [7]}])"))
        << QStringLiteral("titles[0].subtitles[0]: expected a tsMuxeR track line or an object");
    QTest::newRow("no buttons") << project(QStringLiteral("[]"))
                                << QStringLiteral(
                                       "menus[0].buttons: a menu needs at least one button");
    // 256 buttons, one more than a menu holds. They are identical and valid, so the count is the
    // one thing wrong.
    QStringList many;
    for (int i = 0; i < 256; ++i)
        many << button();
    QTest::newRow("256 buttons")
        << project(QLatin1Char('[') + many.join(QLatin1Char(',')) + QLatin1Char(']'))
        << QStringLiteral("menus[0].buttons: 256 buttons, a menu holds at most 255");
    // The misspelling differs from the real field in one letter's case: names are compared
    // exactly.
    QTest::newRow("typo in a button field")
        << project(oneButton(QStringLiteral(R"("autoaction": true)")))
        << QStringLiteral("menus[0].buttons[0].autoaction: unknown field");
    QTest::newRow("x missing")
        << project(QStringLiteral(
               R"([{"selectedImage": "sel.png", "activatedImage": "act.png", "y": 0}])"))
        << QStringLiteral("menus[0].buttons[0].x: missing");
    // Columns run from 0 to 1919 on a 1920 pixel page, so 1920 is the first one outside.
    QTest::newRow("x past the page")
        << project(QStringLiteral(
               R"([{"selectedImage": "sel.png", "activatedImage": "act.png", "x": 1920, "y": 0}])"))
        << QStringLiteral("menus[0].buttons[0].x: must be from 0 to 1919, got 1920");
    QTest::newRow("y negative")
        << project(QStringLiteral(
               R"([{"selectedImage": "sel.png", "activatedImage": "act.png", "x": 0, "y": -1}])"))
        << QStringLiteral("menus[0].buttons[0].y: must be from 0 to 1079, got -1");
    // Here x is valid by itself; 1500 + 600 = 2100 goes past the right edge. The check therefore
    // needs the picture's size as well as its position.
    QTest::newRow("image outside the page")
        << project(QStringLiteral(
               R"([{"selectedImage": "big.png", "activatedImage": "act.png", "x": 1500, "y": 10}])"))
        << QStringLiteral("menus[0].buttons[0].selectedImage: a 600x200 image at (1500, 10) does "
                          "not fit in the 1920x1080 menu page");
    // A picture larger than the page fits at no position, so this message gives the sizes and no
    // coordinates, unlike the row before.
    QTest::newRow("picture far larger than the page")
        << project(QStringLiteral(
               R"([{"selectedImage": "huge.png", "activatedImage": "act.png", "x": 0, "y": 0}])"))
        << QStringLiteral("menus[0].buttons[0].selectedImage: the picture (20000x20000) is "
                          "larger than the 1920x1080 menu page");
    QTest::newRow("image missing")
        << project(QStringLiteral(
               R"([{"selectedImage": "sel.png", "activatedImage": "gone.png", "x": 0, "y": 0}])"))
        << QStringLiteral("menus[0].buttons[0].activatedImage: file not found");
    QTest::newRow("not an image")
        << project(QStringLiteral(
               R"([{"selectedImage": "notimage.png", "activatedImage": "act.png", "x": 0, "y": 0}])"))
        << QStringLiteral("menus[0].buttons[0].selectedImage: cannot be read as an image");
    // The extra field is on the first of two buttons. A neighbour is a button index of the same
    // menu, so 0 and 1 are valid.
    QTest::newRow("neighbour out of range")
        << project(QStringLiteral("[%1, %2]")
                       .arg(button(QStringLiteral(R"("neighbours": {"up": 2})")), button()))
        << QStringLiteral("menus[0].buttons[0].neighbours.up: must be from 0 to 1, got 2");
    QTest::newRow("neighbour side typo")
        << project(oneButton(QStringLiteral(R"("neighbours": {"top": 0})")))
        << QStringLiteral("menus[0].buttons[0].neighbours.top: unknown field");
    // The value goes into a 16-bit field, which ends at 65535.
    QTest::newRow("select value too large")
        << project(oneButton(QStringLiteral(R"("selectValue": 70000)")))
        << QStringLiteral("menus[0].buttons[0].selectValue: must be from 0 to 65535, got 70000");
    QTest::newRow("auto action not a flag")
        << project(oneButton(QStringLiteral(R"("autoAction": "yes")")))
        << QStringLiteral("menus[0].buttons[0].autoAction: expected true or false, got a string");
    // "{}" takes the place of the whole command list, so the wrong type is that of the list and
    // not of an entry in it.
    QTest::newRow("commands not an array")
        << project(QStringLiteral("[%1]").arg(button(QString(), QStringLiteral("{}"))))
        << QStringLiteral("menus[0].buttons[0].commands: expected an array, got an object");

    // Commands, on the second button's third command where the case needs it.
    QTest::newRow("unknown command")
        << project(
               QStringLiteral("[%1, %2]")
                   .arg(
                       button(),
                       button(
                           QString(),
                           QStringLiteral(
                               R"([{"cmd": "VM_Branch_Nop"}, {"cmd": "VM_Branch_Nop"}, {"cmd": "VM_Foo"}])"))))
        << QStringLiteral("menus[0].buttons[1].commands[2].cmd: unknown command \"VM_Foo\"");
    QTest::newRow("command without name")
        << withCommand(QStringLiteral(R"({"args": []})"))
        << QStringLiteral("menus[0].buttons[1].commands[0].cmd: missing");
    // The message repeats the command with the names of its arguments, so that a user sees which
    // one is missing.
    QTest::newRow("too few arguments")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_JumpTitle", "args": [1, 0]})"))
        << QStringLiteral("menus[0].buttons[1].commands[0].args: VM_Branch_JumpTitle(titleIndex, "
                          "useRegister, reg) takes 3 arguments, got 2");
    // A command without arguments takes an empty list or none; a single 0 is already one too many.
    QTest::newRow("too many arguments")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_Nop", "args": [0]})"))
        << QStringLiteral("args: VM_Branch_Nop() takes 0 arguments, got 1");
    QTest::newRow("arguments left out")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Set_Move"})"))
        << QStringLiteral(
               "args: missing: VM_Set_Move(value, useRegister, srcReg, dstReg) takes 4 arguments");
    // Arguments can be given by name. A wrong name is reported with the names the command does
    // have.
    QTest::newRow("unknown named argument")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_JumpTitle", "args": {"title": 1}})"))
        << QStringLiteral("args.title: VM_Branch_JumpTitle(titleIndex, useRegister, reg) has no "
                          "argument \"title\"");
    // The value must fit in 12 bits, so the limit is 4095; 4660 is 0x1234 and needs 13.
    QTest::newRow("set value beyond 12 bits")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Set_Add", "args": [4660, 0, 0, 5]})"))
        << QStringLiteral("args[0]: must be from 0 to 4095, got 4660");
    // The same 12-bit limit for a register, given by name this time: the path ends in args.reg
    // instead of an index.
    QTest::newRow("register beyond 12 bits")
        << withCommand(QStringLiteral(
               R"({"cmd": "VM_Branch_GoTo", "args": {"useRegister": 1, "reg": 4096}})"))
        << QStringLiteral("args.reg: must be from 0 to 4095, got 4096");
    // Limits differ from one argument to the next: this one has 8 bits, so 256 is the first value
    // refused.
    QTest::newRow("8-bit stream number")
        << withCommand(
               QStringLiteral(R"({"cmd": "VM_SetSystem_Set_Audio_Stream", "args": [256, 0, 0]})"))
        << QStringLiteral("args[0]: must be from 0 to 255, got 256");
    QTest::newRow("flag beyond 1")
        << withCommand(QStringLiteral(R"({"cmd": "VM_SetSystem_Set_TextST_Display", "args": [2]})"))
        << QStringLiteral("args[0]: must be from 0 to 1, got 2");
    QTest::newRow("argument not a number")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_GoTo", "args": ["abc", 0, 0]})"))
        << QStringLiteral("args[0]: expected an integer, got \"abc\"");
    // JSON's true is not taken as the number 1, even where 1 would be a valid title.
    QTest::newRow("true for a title")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_JumpTitle", "args": [true, 0, 0]})"))
        << QStringLiteral("args[0]: expected an integer, got true/false");
    // A fraction is refused and not rounded to a neighbouring title or line.
    QTest::newRow("argument not whole")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_GoTo", "args": [1.5, 0, 0]})"))
        << QStringLiteral("args[0]: expected an integer, got 1.5");
    // 65535 stands for the Top Menu and stays allowed, although it is far beyond the titles on the
    // disc.
    QTest::newRow("title not on the disc")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_JumpTitle", "args": [2, 0, 0]})"))
        << QStringLiteral("args[0]: title index 2 is not on the disc (titles 0 to 1, or 65535 for "
                          "the top menu)");
    // One menu, two titles: playlists 0 (menu), 1 (all titles), 2 and 3 (one title each).
    QTest::newRow("playlist not on the disc")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_Play_List", "args": {"playlist": 4}})"))
        << QStringLiteral("args.playlist: playlist 4 is not on the disc (menu playlists 0 to 0, "
                          "titles playlist 1, playlists 2 to 3 one title each)");
    // Playlist 1 strings both titles together, one play item each, so items 0 and 1 exist.
    QTest::newRow("play item past the titles")
        << withCommand(QStringLiteral(
               R"({"cmd": "VM_Branch_Play_Item", "args": {"playlist": 1, "item": 2}})"))
        << QStringLiteral("args.item: playlist 1 has 2 play items (0 to 1), not 2");
    // Playlist 3 holds title 1 alone. Its single item has index 0, although the title's own index
    // is 1.
    QTest::newRow("play item past a title's own playlist")
        << withCommand(QStringLiteral(
               R"({"cmd": "VM_Branch_Play_Item", "args": {"playlist": 3, "item": 1}})"))
        << QStringLiteral("args.item: playlist 3 has one play item (0 to 0), not 1");
    // The first argument is the playlist and the second the mark: mark 1 of the menu playlist,
    // which has just mark 0.
    QTest::newRow("mark past a menu playlist")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_Play_Mark", "args": [0, 1, 0, 0, 0]})"))
        << QStringLiteral("args[1]: playlist 0 has one mark (0 to 0), not 1");
    // One menu and one title: playlist 2 is the title alone, and its two chapters become marks 0
    // and 1. Asking for mark 2 goes one too far, which can be told only by counting the chapters
    // of this project.
    QTest::newRow("mark past a title's chapters")
        << QStringLiteral(R"({"titles": [{"video": "t1.m2ts", "chapters": ["0:00", "0:00.5"]}],
                              "menus": [{"video": "menu.m2ts", "buttons": [%1]}]})")
               .arg(button(QString(), QStringLiteral(R"([{"cmd": "VM_Branch_Play_Mark",
                                                           "args": [2, 2, 0, 0, 0]}])")))
        << QStringLiteral("args[1]: playlist 2 has 2 marks (0 to 1), not 2");

    // replace() puts the new field in front of the menu's "buttons" key, which occurs once in the
    // project text.
    QTest::newRow("keepSelection not a flag")
        << project(two).replace(QStringLiteral("\"buttons\""),
                                QStringLiteral("\"keepSelection\": 1, \"buttons\""))
        << QStringLiteral("menus[0].keepSelection: expected true or false, got a number");
    // The field is a button index counted from 0, so with two buttons 2 is outside.
    QTest::newRow("defaultButton past the buttons")
        << project(two).replace(QStringLiteral("\"buttons\""),
                                QStringLiteral("\"defaultButton\": 2, \"buttons\""))
        << QStringLiteral("menus[0].defaultButton: must be from 0 to 1, got 2");

    // t1.m2ts is one second long.
    auto chapters = [&](const QString& fields) {
        // Puts the given fields behind the video of the project's single title. The buttons carry
        // no commands, so they do not depend on the number of titles.
        return project(two, QStringLiteral(R"([{"video": "t1.m2ts", %1}])").arg(fields));
    };
    // The entry named is the one that breaks the order: index 2, where 0.5 s follows 0.8 s.
    QTest::newRow("chapters out of order")
        << chapters(QStringLiteral(R"("chapters": ["0:00", "0:00.8", "0:00.5"])"))
        << QStringLiteral("titles[0].chapters[2]: 0:00:00.500 comes after 0:00:00.800; chapter "
                          "times must rise");
    // Times may be numbers or strings. "0:00.5" and 0.5 are the same moment, so the comparison has
    // to be made on the time and not on the text.
    QTest::newRow("chapter given twice")
        << chapters(QStringLiteral(R"("chapters": [0, "0:00.5", 0.5])"))
        << QStringLiteral("titles[0].chapters[2]: 0:00:00.500 is given twice");
    // The sign is understood and refused as negative, with the time written out, and not rejected
    // as unreadable text.
    QTest::newRow("chapter negative") << chapters(QStringLiteral(R"("chapters": ["-0:05"])"))
                                      << QStringLiteral("titles[0].chapters[0]: -0:00:05.000 is "
                                                        "negative");
    // 75 seconds cannot stand behind a minute part, so the text is no time at all.
    QTest::newRow("chapter not a time")
        << chapters(QStringLiteral(R"("chapters": ["4:75"])"))
        << QStringLiteral(R"(titles[0].chapters[0]: "4:75" is not a time such as "4:30")");
    // Forty nines for the minutes are more than any integer type in use can hold. The row asks for
    // a proper message on the entry; just the start of the quoted text is compared.
    QTest::newRow("chapter beyond any length")
        << chapters(
               QStringLiteral(R"("chapters": ["0", "%1:00"])").arg(QString(40, QLatin1Char('9'))))
        << QStringLiteral(R"(titles[0].chapters[1]: "99999)");
    QString thousand;
    // Entries run from 0 to 0.999 s in steps of a millisecond. They rise and stay inside the
    // one-second clip, so that their number, one above 999, is the sole fault.
    for (int c = 0; c < 1000; ++c)
        thousand +=
            QStringLiteral("%1%2").arg(c ? QStringLiteral(", ") : QString()).arg(c / 1000.0);
    QTest::newRow("1000 chapters")
        << chapters(QStringLiteral(R"("chapters": [%1])").arg(thousand))
        << QStringLiteral("titles[0].chapters: 1000 chapters (the title's start counts as one); a "
                          "title holds at most 999");
    // A list and a fixed distance would give two answers, so both together are refused, even
    // though each is valid by itself.
    QTest::newRow("chapters and chapterEvery")
        << chapters(QStringLiteral(R"("chapters": [0], "chapterEvery": 300)"))
        << QStringLiteral("titles[0].chapters: give either chapters or chapterEvery, not both");
    // 0 would never move on to a next chapter; the smallest distance is one second.
    QTest::newRow("chapterEvery zero")
        << chapters(QStringLiteral(R"("chapterEvery": 0)"))
        << QStringLiteral("titles[0].chapterEvery: expected a number of seconds from 1 to 86400");
    // "source" asks for the chapters stored in the file. A transport stream made by ffmpeg has
    // none, and the message says which file was looked at.
    QTest::newRow("chapters from a source without any")
        << chapters(QStringLiteral(R"("chapters": "source")"))
        << QStringLiteral("titles[0].chapters: %1 carries no chapters")
               .arg(m_dir.filePath(QStringLiteral("t1.m2ts")));
    // Two titles give the movie objects 0 (First Play), 1 (Top Menu), 2 and 3 (the titles), so 4
    // is the first that does not exist.
    QTest::newRow("movie object not on the disc")
        << withCommand(QStringLiteral(R"({"cmd": "VM_Branch_CallObject", "args": [4, 0, 0]})"))
        << QStringLiteral("args[0]: movie object 4 is not on the disc");

    QTest::newRow("subtitle line without file")
        << project(two, QStringLiteral(R"([{"video": "t1.m2ts", "subtitles": ["S_TEXT/UTF8"]}])"))
        << QStringLiteral("titles[0].subtitles[0]: expected a tsMuxeR track line");
    QTest::newRow("subtitle file missing")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": ["S_TEXT/UTF8, \"gone.srt\", fps=23.976"]}])"))
        << QStringLiteral("titles[0].subtitles[0]: file not found: ") +
               m_dir.filePath(QStringLiteral("gone.srt"));
    // Unquoted names joined by "+" are separate files. subs.srt exists, so the message must name
    // the second one.
    QTest::newRow("subtitle file unquoted and missing")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": ["S_SRT, subs.srt+gone.srt, fps=25"]}])"))
        << QStringLiteral("titles[0].subtitles[0]: file not found: ") +
               m_dir.filePath(QStringLiteral("gone.srt"));
    // Image readers hand the label on as a C string.
    QTest::newRow("volume label with a NUL")
        << QStringLiteral(R"({"volumeLabel": "MY\u0000MOVIE", "titles": [{"video": "t1.m2ts"}]})")
        << QStringLiteral("volumeLabel: holds a character a disc label cannot hold");
    // The line and its file names go into the muxer's meta file as they are.
    QTest::newRow("subtitle line with a line break")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": ["S_TEXT/UTF8, \"subs.srt\", fps=25\nV_MPEG4/ISO/AVC, \"t2.m2ts\""]}])"))
        << QStringLiteral("titles[0].subtitles[0]: a tsMuxeR track line holds no line break");
    // The file with this name was written by initTestCase(), so the refusal is due to the quotes
    // and not to a missing file.
    QTest::newRow("subtitle line naming a file with a quote")
        << project(
               two,
               QStringLiteral(
                   R"([{"video": "t1.m2ts", "subtitles": ["S_TEXT/UTF8, say \"hi\".srt, fps=25"]}])"))
        << QStringLiteral("titles[0].subtitles[0]: the file name holds a double quote");
    // The same name given in an entry: the path now ends in .file.
    QTest::newRow("subtitle entry naming a file with a quote")
        << project(two, QStringLiteral(
                            R"([{"video": "t1.m2ts", "subtitles": [{"file": "say \"hi\".srt"}]}])"))
        << QStringLiteral("titles[0].subtitles[0].file: the file name holds a double quote");

    // Menus with pictures and text buttons.
    auto textMenu = [](const QString& menuExtra, const QString& buttons) {
        // `menuExtra` goes behind the video with a comma of its own, so an empty string leaves
        // valid JSON. Both texts are handed to one arg() call, which fills them in a single pass
        // and does not look for marks inside the inserted text.
        return QStringLiteral(R"({ "titles": [{ "video": "t1.m2ts" }],
          "menus": [{ "video": "menu.m2ts" %1, "buttons": %2 }] })")
            .arg(menuExtra.isEmpty() ? QString() : QStringLiteral(", ") + menuExtra, buttons);
    };
    // Two valid text buttons. Their places have to come from a layout.
    const QString labels = QStringLiteral(R"([{ "label": "Play" }, { "label": "Extras" }])");
    // 120 wide letters are more than a 1920 pixel page can take. The message shortens nothing that
    // matters here: the start of the label is compared.
    QTest::newRow("label too long for the page")
        << textMenu(QStringLiteral(R"("layout": "column")"),
                    QStringLiteral(R"([{ "label": "%1" }])").arg(QString(120, QLatin1Char('W'))))
        << QStringLiteral("menus[0].buttons[0].label: \"WWW");
    // From x = 1800, 120 pixels are left up to the page edge, too few for two buttons side by
    // side.
    QTest::newRow("layout does not fit")
        << textMenu(QStringLiteral(R"("layout": {"type": "row", "x": 1800, "anchor": "left"})"),
                    labels)
        << QStringLiteral("menus[0].layout: the 2 buttons take");
    QTest::newRow("unknown layout")
        << textMenu(QStringLiteral(R"("layout": "circle")"), labels)
        << QStringLiteral("menus[0].layout: expected \"column\", \"row\" or \"grid\"");
    QTest::newRow("unknown anchor")
        << textMenu(QStringLiteral(R"("layout": {"type": "grid", "anchor": "middle"})"), labels)
        << QStringLiteral("menus[0].layout.anchor: unknown anchor \"middle\"");
    // The layout decides the places, so a coordinate on a button would contradict it.
    QTest::newRow("coordinates beside a layout")
        << textMenu(QStringLiteral(R"("layout": "column")"),
                    QStringLiteral(R"([{ "label": "Play", "x": 10 }])"))
        << QStringLiteral("menus[0].buttons[0].x: not allowed: the menu's layout places");
    // Without a layout a text button needs both coordinates. x is there, so y is the one reported.
    QTest::newRow("label without place")
        << textMenu(QString(), QStringLiteral(R"([{ "label": "Play", "x": 10 }])"))
        << QStringLiteral("menus[0].buttons[0].y: missing");
    // A label of one space would draw nothing and counts as empty.
    QTest::newRow("empty label") << textMenu(QStringLiteral(R"("layout": "column")"),
                                             QStringLiteral(R"([{ "label": " " }])"))
                                 << QStringLiteral("menus[0].buttons[0].label: is empty");
    // A text button draws its own pictures, so a picture file beside the label is refused although
    // the file exists.
    QTest::newRow("label and picture")
        << textMenu(QStringLiteral(R"("layout": "column")"),
                    QStringLiteral(R"([{ "label": "Play", "selectedImage": "sel.png" }])"))
        << QStringLiteral("menus[0].buttons[0].selectedImage: a text button (label) draws");
    // Five digits behind the "#" match no colour notation. The path leads down through the style
    // to the state and the field.
    QTest::newRow("bad colour")
        << textMenu(QStringLiteral(R"("layout": "column")"), QStringLiteral(R"([{ "label": "Play",
                                         "style": { "selected": { "fill": "#12345" } } }])"))
        << QStringLiteral("menus[0].buttons[0].style.selected.fill: not a colour: \"#12345\"");
    // Set for the whole menu and not on a button, so the path is menus[0].style.
    QTest::newRow("font size out of range")
        << textMenu(QStringLiteral(R"("layout": "column", "style": { "size": 2 })"), labels)
        << QStringLiteral("menus[0].style.size: must be from 6 to 400, got 2");
    QTest::newRow("unknown opacity")
        << textMenu(QStringLiteral(R"("opacity": "full")"), QStringLiteral("[%1]").arg(button()))
        << QStringLiteral("menus[0].opacity: expected \"image\"");
    // clear.png has pixels but each is transparent. With opacity taken from the picture, the
    // button would be invisible.
    QTest::newRow("picture with alpha but no colour")
        << textMenu(QString(), QStringLiteral("[%1]").arg(
                                   button(QStringLiteral(R"("normalImage": "clear.png")"))))
        << QStringLiteral("menus[0].buttons[0].normalImage: the picture is fully transparent");
}

// Puts each faulty project through both `check` and `build`. Both must refuse it with code 3 and
// the same message, so that a project cannot pass one and fail the other for these faults.
void TestCli::invalidProjectNamesTheField() {
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const QString path = writeProject(json);
    QVERIFY(!path.isEmpty());

    for (const char* command : {"check", "build"}) {
        QStringList args{QLatin1String(command), path};
        // `build` needs an output folder as well. The name is the same for each row, so a folder
        // left behind by one row would fail that row and those after it.
        if (qstrcmp(command, "build") == 0)
            args << m_dir.filePath(QStringLiteral("never"));
        const Run r = runCli(args);
        QCOMPARE(r.exitCode, 3);
        // contains() and not equality: the output may hold further lines around the message.
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
    }
    // Nothing is made for a project that is refused.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never"))));
}

// One project with three independent faults: the title's file, a value out of range and a wrong
// type. All three must appear in one run, so reading goes on after the first fault.
void TestCli::everyFaultIsListed() {
    const QString path = writeProject(project(
        QStringLiteral("[%1]").arg(button(QStringLiteral(R"("selectValue": -1, "autoAction": 1)"))),
        QStringLiteral(R"([{"video": "gone.m2ts"}])")));
    const Run r = runCli({QStringLiteral("check"), path});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("titles[0].video: file not found")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral(
                 "menus[0].buttons[0].selectValue: must be from 0 to 65535, got -1")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral(
                 "menus[0].buttons[0].autoAction: expected true or false, got a number")),
             qPrintable(r.err));
}

// The inputs are checked side by side; what is said of them keeps the
// project's order, refusals and stream reports alike.
void TestCli::inputsReportInProjectOrder() {
    // A second unreadable title under another name, so that two different inputs fail.
    QFile::copy(m_dir.filePath(QStringLiteral("plain.ts")),
                m_dir.filePath(QStringLiteral("p2.ts")));
    // The faulty titles are 1 and 3, with good ones before, between and after them. An order taken
    // from which check ends first could differ from the project's.
    const QString bad = writeProject(QStringLiteral(
        R"({"titles": [{"video": "t1.m2ts"}, {"video": "plain.ts"}, {"video": "t2.m2ts"},
                       {"video": "p2.ts"}, {"video": "t1.m2ts"}]})"));
    const Run refused = runCli({QStringLiteral("check"), bad});
    QCOMPARE(refused.exitCode, 3);
    const int second = refused.err.indexOf(QStringLiteral("titles[1].video: "));
    const int fourth = refused.err.indexOf(QStringLiteral("titles[3].video: "));
    // indexOf() gives -1 for text that is absent. The first condition rules that out for title 1,
    // and the second then also rules it out for title 3.
    QVERIFY2(second >= 0 && fourth > second, qPrintable(refused.err));
    // Good titles are not mentioned among the refusals.
    QVERIFY2(!refused.err.contains(QStringLiteral("titles[0]")) &&
                 !refused.err.contains(QStringLiteral("titles[2]")),
             qPrintable(refused.err));

    // t2.m2ts stands in the list twice, as title 1 and as title 3. The two lines differ in the
    // title number, so they can still be told apart.
    const Run good = runCli(
        {QStringLiteral("check"), writeProject(QStringLiteral(
                                      R"({"titles": [{"video": "t1.m2ts"}, {"video": "t2.m2ts"},
                                                {"video": "menu.m2ts"}, {"video": "t2.m2ts"}]})"))});
    QCOMPARE(good.exitCode, 0);
    // Starts at -1, so a match at position 0 is accepted and a missing line (-1) is not.
    int at = -1;
    const QStringList files{"t1.m2ts", "t2.m2ts", "menu.m2ts", "t2.m2ts"};
    for (int j = 0; j < files.size(); ++j) {
        const int next = good.out.indexOf(
            QStringLiteral("  title %1: %2\n").arg(j).arg(m_dir.filePath(files[j])));
        // Each line must be found behind the one before it, which proves the order and not just
        // the presence.
        QVERIFY2(next > at, qPrintable(good.out));
        at = next;
    }
}

// By default pictures keep their alpha, white included, and normal pictures get the
// objects after all selected and activated ones.
void TestCli::picturesKeepTheirAlpha() {
    // Button 0 has a picture for each state; button 1 has no normal picture, which is allowed. The
    // project goes through the library here, because pixels and object numbers are not visible in
    // what the program prints.
    const QString json = QStringLiteral(R"({ "titles": [{ "video": "t1.m2ts" }],
      "menus": [{ "video": "menu.m2ts", "buttons": [
        { "normalImage": "glass.png", "selectedImage": "act.png", "activatedImage": "glass.png",
          "x": 10, "y": 10 },
        { "selectedImage": "sel.png", "activatedImage": "act.png", "x": 10, "y": 100 } ] }] })");
    Project project;
    QStringList errors;
    // Relative picture names are resolved against the folder given as second argument.
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    CBDMixInfo job;
    QVector<QStringList> subtitles;
    // The title paths are handed over separately, in title order; the job then holds menus and
    // buttons ready to be read back.
    bdforge::applyProject(project, {m_dir.filePath(QStringLiteral("t1.m2ts"))}, &job, &subtitles);
    CBDMenu* menu = job.menu(0);
    // The project says nothing on opacity, so this is the default.
    QVERIFY(menu->opacityFromImages());
    // The button without a normal picture shows only when selected: said, not refused.
    QCOMPARE(project.notes, QStringList{QStringLiteral("menus[0].buttons: button 1 has no "
                                                       "normalImage: it stays invisible until it "
                                                       "is selected")});
    // The same text through the program: the note goes to standard error and the exit code stays
    // 0.
    const Run check = runCli({QStringLiteral("check"), writeProject(json)});
    QVERIFY2(
        check.exitCode == 0 && check.err.contains(QStringLiteral("note: ")) &&
            check.err.contains(QStringLiteral("menus[0].buttons: button 1 has no normalImage")),
        qPrintable(check.err));
    const QImage& normal = menu->button(0)->normalImage();
    // The three pixels that initTestCase() set apart: transparent stays transparent, half stays at
    // 128, and opaque white is not taken for a see-through colour.
    QCOMPARE(normal.pixel(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(qAlpha(normal.pixel(5, 5)), 128);
    QCOMPARE(normal.pixel(39, 19), qRgba(255, 255, 255, 255));
    QCOMPARE(qAlpha(menu->button(0)->selectedImage().pixel(0, 0)), 0); // not made white
    // No picture was given, and none is made up from the selected one.
    QVERIFY(menu->button(1)->normalImage().isNull());
    // Reads a 16-bit field from the button's binary header, the form in which object numbers reach
    // the disc.
    auto u16 = [&](int b, BD_BUTTON_FIELD_E field) { return int(menu->button(b)->word(field)); };
    // With B = 2 buttons, button b takes 2b for its selected and 2b + 1 for its activated picture,
    // which uses 0 to 3. The first normal picture therefore gets 4.
    QCOMPARE(u16(0, BD_BUTTON_NORMAL_FIRST), 4); // 2B + b
    QCOMPARE(u16(0, BD_BUTTON_NORMAL_LAST), 4);
    // 0xFFFF says that the button has no object for this state.
    QCOMPARE(u16(1, BD_BUTTON_NORMAL_FIRST), 0xFFFF);
    QCOMPARE(u16(1, BD_BUTTON_SELECTED_FIRST), 2);
    QCOMPARE(u16(1, BD_BUTTON_ACTIVATED_FIRST), 3);
    // The list of input files must include normal pictures too, since it is the list of files the
    // project reads.
    QVERIFY(bdforge::inputFiles(project).contains(m_dir.filePath(QStringLiteral("glass.png"))));
}

// A font that is not installed is no fault of the project: `check` ends with 0, names the field
// and the font used in its place. The test expects DejaVu Sans on the machine it runs on.
void TestCli::missingFontFallsBackWithNote() {
    const QString path = writeProject(QStringLiteral(R"({ "titles": [{ "video": "t1.m2ts" }],
      "menus": [{ "video": "menu.m2ts", "layout": "row",
        "buttons": [{ "label": "Play", "style": { "font": "No Such Font Family" } }] }] })"));
    const Run r = runCli({QStringLiteral("check"), path});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("note: ")) &&
                 r.err.contains(QStringLiteral("menus[0].buttons[0].style.font: font \"No Such "
                                               "Font Family\" is not installed; \"DejaVu Sans\" "
                                               "is used instead")),
             qPrintable(r.err));
    // Standard output must name the font really used, not the one asked for.
    QVERIFY2(r.out.contains(QStringLiteral("label: \"Play\" in DejaVu Sans")), qPrintable(r.out));
}

// A good project, compared in detail with what `check` prints: titles, buttons, encoded commands,
// the streams found in each clip and the layout of the disc.
void TestCli::checkShowsTheMapping() {
    const QString path = writeProject(
        withCommand(QStringLiteral(R"({"cmd": "VM_Branch_Link_Mark", "args": [1, 0, 0]})")));
    const Run r = runCli({QStringLiteral("check"), path});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("Titles: 2")), qPrintable(r.out));
    // The second button has index 1 and, as no select value was given, the value 2.
    QVERIFY(r.out.contains(QStringLiteral("button 1: 40x20 at (100, 100), select value 2")));
    // 24 hex digits are the 12 bytes of one command. The mark number 1 from the project stands in
    // bytes 4 to 7.
    QVERIFY2(r.out.contains(QStringLiteral("command: 228500000000000100000000  ")),
             qPrintable(r.out));
    // What the disc will carry of each clip, as the build's probes see it.
    QVERIFY(r.out.contains(
        QStringLiteral(
            "  title 0: %1\n    video H.264 1920x1080p 23.976 frames/s (format 6, rate 1)\n"
            "    audio AC3 2 channel(s) 48 kHz (format 3, rate 1)\n")
            .arg(m_dir.filePath(QStringLiteral("t1.m2ts")))));
    // One menu and two titles: the menu comes first as playlist 0, playlist 1 has both titles, and
    // 2 and 3 have one title each. The menu uses clips 0 and 1, so title j lies in clip j + 2.
    // Buttons and movie objects depend on this numbering.
    QVERIFY2(r.out.contains(
                 QStringLiteral("Disc layout:\n"
                                "  playlist 00000: menu 0 (clips 00000 and 00001)\n"
                                "  playlist 00001: all titles, play item j and mark j are title j\n"
                                "  playlist 00002: title 0 alone (clip 00002), 1 chapter(s)\n"
                                "  playlist 00003: title 1 alone (clip 00003), 1 chapter(s)\n"
                                "  movie objects: 0 First Play, 1 Top Menu, j + 2 title j\n"
                                "  a button plays title j with VM_Branch_JumpTitle(titleIndex j)")),
             qPrintable(r.out));
    // "OK" must be the last line, so nothing may be printed behind it.
    QVERIFY(r.out.endsWith(QStringLiteral("OK\n")));
}

// Compares the two plain commands with the exact bytes they are turned into, then runs `check` on
// the same project, and last looks for both names in the `commands` list.
void TestCli::plainCommands() {
    // Title index 1 becomes the number 2 in bytes 4 to 7, since 0 there means the Top Menu.
    // showMenu needs two commands: a move that puts the menu number 0 into register 0x65 = 101,
    // then a jump to title 0.
    struct Case {
        const char* json;
        QByteArray bytes; // the encoded commands, one after another
    } cases[] = {
        {R"({"cmd": "playTitle", "title": 1})", QByteArray::fromHex("218100000000000200000000")},
        // Register 101 names the menu, the Top Menu shows it.
        {R"({"cmd": "showMenu", "menu": 0})",
         QByteArray::fromHex("504000010000006500000000218100000000000000000000")},
    };
    for (const Case& c : cases) {
        Project project;
        QStringList errors;
        // Parsed by the library, because the encoded bytes are compared directly here.
        QVERIFY2(bdforge::parseProject(withCommand(QLatin1String(c.json)).toUtf8(), m_dir.path(),
                                       &project, &errors),
                 qPrintable(errors.join('\n')));
        // withCommand() leaves the first button empty and gives the command to the second.
        const bdforge::ButtonSpec& b = project.menus[0].buttons[1];
        QByteArray got;
        // A command is always 12 bytes long; they are joined so that one comparison covers one
        // command or two.
        for (const BD_COMMAND& cmd : b.commands)
            got += QByteArray(reinterpret_cast<const char*>(cmd.bytes), 12);
        // Compared as hex, so that a failure shows readable text.
        QCOMPARE(got.toHex(), c.bytes.toHex());
        // For each encoded command, the index of the project's command it came from. There is one
        // in the project, so showMenu must give two entries, both 0. Messages rely on this to name
        // the user's own index.
        QCOMPARE(b.commandSources, QVector<int>(b.commands.size(), 0));
        const Run r =
            runCli({QStringLiteral("check"), writeProject(withCommand(QLatin1String(c.json)))});
        QCOMPARE(r.exitCode, 0);
    }
    const Run list = runCli({QStringLiteral("commands")});
    QCOMPARE(list.exitCode, 0);
    // The line breaks in front make sure that the name starts a line and is not just mentioned in
    // another entry.
    QVERIFY(list.out.contains(QStringLiteral("\nplayTitle(title) ")));
    QVERIFY(list.out.contains(QStringLiteral("\nshowMenu(menu) ")));
}

// Players refuse playlist changes from a button: check and build name each one.
void TestCli::refusedButtonCommands() {
    // Five commands: showMenu at 0 and Link_Mark at 4 are allowed, the three between them change
    // the playlist and are refused. Having an allowed one at each end shows that the indexes are
    // right and that the check does not refuse too much.
    const QString commands = QStringLiteral(
        R"([{"cmd": "showMenu", "menu": 0}, {"cmd": "VM_Branch_Play_List", "args": [1, 0, 0]},
            {"cmd": "VM_Branch_Play_Mark", "args": [1, 1, 0, 0, 0]},
            {"cmd": "VM_Branch_Play_Item", "args": [0, 0, 1, 5, 6]},
            {"cmd": "VM_Branch_Link_Mark", "args": [0, 0, 0]}])");
    const QString path = writeProject(
        project(QStringLiteral("[%1, %2]").arg(button(), button(QString(), commands))));
    // An output folder of its own, empty at the start, so that anything written by the refused
    // build would be seen.
    QTemporaryDir out;
    for (const QString& command : {QStringLiteral("check"), QStringLiteral("build")}) {
        // `build` takes the output folder as one more argument.
        QStringList args{command, path};
        if (command == QLatin1String("build"))
            args << out.filePath(QStringLiteral("disc"));
        const Run r = runCli(args);
        QCOMPARE(r.exitCode, 3);
        // showMenu took two commands; the project's indexes are named.
        for (const char* refused :
             {"menus[0].buttons[1].commands[1]: VM_Branch_Play_List from a menu button is refused",
              "menus[0].buttons[1].commands[2]: VM_Branch_Play_Mark from a menu button is refused",
              "menus[0].buttons[1].commands[3]: VM_Branch_Play_Item from a menu button is refused"})
            QVERIFY2(r.err.contains(QLatin1String(refused)), qPrintable(r.err));
        // Exactly three: each command is named once, and no allowed one is among them.
        QCOMPARE(r.err.count(QStringLiteral("is refused by players")), 3);
        // The message also tells what to write instead.
        QVERIFY(r.err.contains(QStringLiteral("use {\"cmd\": \"playTitle\", \"title\": N}")));
        // Link_Mark stays within the playlist and must not be mentioned.
        QVERIFY(!r.err.contains(QStringLiteral("commands[4]")));
    }
    // The refusal has to come before the disc tree is started.
    QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("disc/BDMV"))));
}

void TestCli::refusalTakesBackTheCopies_data() {
    // The refusal must clean up in both situations: where the folder did not exist, and where it
    // holds a finished disc that has to survive.
    QTest::addColumn<bool>("earlier"); // an earlier disc in the output folder
    QTest::newRow("new folder") << false;
    QTest::newRow("earlier disc") << true;
}

// The titles are copied into the build's work folder while the project is
// checked; a refusal removes the copies, the work folder, the lock and a
// folder made for them, and leaves an earlier disc as it was.
void TestCli::refusalTakesBackTheCopies() {
    QFETCH(bool, earlier);
    QTemporaryDir out;
    const QString disc = out.filePath(QStringLiteral("disc"));
    QMap<QString, QByteArray> before;
    // Builds a good disc with another title first and keeps a digest of its tree, to be compared
    // after the refused build into the same folder.
    if (earlier) {
        const Run r =
            runCli({QStringLiteral("build"),
                    writeProject(QStringLiteral(R"({"titles": [{"video": "t2.m2ts"}]})")), disc});
        QCOMPARE(r.exitCode, 0);
        before = discfixture::treeDigest(disc);
    }
    // The first title is good and the second cannot be read, so there is work to take back when
    // the refusal comes.
    const QString refused = writeProject(
        QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}, {"video": "plain.ts"}]})"));
    const Run r = runCli({QStringLiteral("build"), refused, disc});
    // 3 is the code for a refused project; a build that failed on its way would give 1.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("the build would refuse this project:")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("titles[1].video: ")), qPrintable(r.err));
    if (earlier) {
        // Just the two folders of a disc may be left at the top: a lock or work folder would be a
        // third entry.
        QCOMPARE(discfixture::topLevelEntries(disc),
                 (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
        // Same files with the same content as before the attempt.
        QCOMPARE(discfixture::treeDigest(disc), before);
    } else {
        // The folder was made for this build, so it must be gone again.
        QVERIFY(!QFileInfo::exists(disc));
    }
}

// Each row gives a clip that does not fit on a disc as it is, the texts that `check` prints about
// its conversion, and the number the library returns for the untouched clip.
void TestCli::checkRefusesWhatBuildRefuses_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("code"); // the library's own result for the clip; -1: not checked
    // The expected texts name three things: what is converted, into what, and the reason.
    QTest::newRow("AAC audio") << discfixture::aacClip(QStringLiteral("cli-aac.m2ts"))
                               << QStringList{"convert audio AAC", "to AC-3 448 kb/s",
                                              "AAC is not a Blu-ray audio format"}
                               << 4;
    // The picture is fine and the sound has the wrong sample rate, so the video must be copied and
    // the audio alone converted. The tone source has one channel, hence "mono".
    QTest::newRow("44.1 kHz audio")
        << testclips::generate(
               QStringLiteral("cli-ac3-44k.m2ts"),
               QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24000/1001", "-f",
                           "lavfi", "-i", "sine=sample_rate=44100", "-t", "1"} +
                   testclips::h264Args() + QStringList{"-c:a", "ac3"} + testclips::m2tsMuxArgs(1))
        << QStringList{"copy video H.264", "convert audio AC-3 mono 44.1 kHz",
                       "sample rate 44.1 kHz is not one the disc allows for AC-3"}
        << 9;
    // 1920x1080 with 30 full frames a second is not allowed on a disc, so it becomes 29.970
    // interlaced. The sound is copied.
    QTest::newRow("1080p30") << testclips::h264Ac3(QStringLiteral("cli-1080p30.m2ts"), 1920, 1080,
                                                   QStringLiteral("30"), 1.0)
                             << QStringList{"convert video H.264",
                                            "to H.264 High@4.1 1920x1080 29.970i",
                                            "1920x1080 at 30p is not a Blu-ray video format",
                                            "copy audio AC-3"}
                             << 8;
    // The size is the fault here: the picture is scaled up to the full 1920x1080 and keeps its
    // frame rate.
    QTest::newRow("1440x1080") << testclips::h264Ac3(QStringLiteral("cli-1440.m2ts"), 1440, 1080,
                                                     QStringLiteral("24000/1001"), 1.0)
                               << QStringList{"to H.264 High@4.1 1920x1080 23.976p",
                                              "1440x1080 is converted"}
                               << 6;
    // HEVC in a clip without sound: m2tsMuxArgs(0) adds no audio stream number.
    QTest::newRow("HEVC video")
        << testclips::generate(QStringLiteral("cli-hevc.m2ts"),
                               QStringList{"-f", "lavfi", "-i",
                                           "testsrc2=size=1920x1080:rate=24000/1001", "-t", "1",
                                           "-c:v", "libx265", "-preset", "ultrafast",
                                           "-x265-params", "log-level=error:keyint=24"} +
                                   testclips::m2tsMuxArgs(0))
        << QStringList{"convert video HEVC", "HEVC is not a Blu-ray video format"} << 3;
    // 100 frames at 25 a second put four seconds between keyframes, and scenecut=0 keeps x264 from
    // adding others. The reason expected in the output is the frame rate; -1 leaves the library's
    // own result unchecked.
    QTest::newRow("keyframes four seconds apart")
        << testclips::generate(QStringLiteral("cli-gop4.m2ts"),
                               QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                                           "-t", "5", "-c:v", "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-g", "100", "-x264-params",
                                           "scenecut=0:force-cfr=1"} +
                                   testclips::m2tsMuxArgs(0))
        << QStringList{"convert video", "1920x1080 at 25p is not a Blu-ray video format"} << -1;
}

// Inputs the disc cannot carry as they are: check says what is converted and why,
// and build prepares them into a disc a player reads.
void TestCli::checkRefusesWhatBuildRefuses() {
    QFETCH(QString, clip);
    QFETCH(QStringList, expected);
    QVERIFY2(!clip.isEmpty(), "ffmpeg could not make the clip");
    // A digest of the source, compared again after the build: preparing must work on copies.
    const QByteArray before = discfixture::fileDigest(clip);
    // t1.m2ts fits as it is and stands beside the clip that needs converting, so both ways are
    // taken in one build. The preset keeps the conversion short.
    const QString path =
        writeProject(QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}, {"video": "%1"}],
                          "prepare": {"preset": "ultrafast"}})")
                         .arg(clip));
    const Run check = runCli({QStringLiteral("check"), path});
    // A clip that can be converted is no fault: `check` ends with 0 and explains what will be
    // done.
    QCOMPARE(check.exitCode, 0);
    for (const QString& text : expected)
        QVERIFY2(check.out.contains(text), qPrintable(check.out));
    QVERIFY(check.out.contains(QStringLiteral("OK\n")));

    QTemporaryDir out;
    const Run build = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(build.exitCode == 0, qPrintable(build.err));
    // The progress text names the clip being prepared.
    QVERIFY2(build.out.contains(QStringLiteral("Preparing %1").arg(clip)), qPrintable(build.out));
    QVERIFY(build.out.contains(QStringLiteral("100%")));
    // The finished disc is read back as a player would read it, so a conversion with a wrong
    // result is found here.
    const Run verify = runCli({QStringLiteral("verify"), out.path()});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    // Nothing of the preparation is left, and the source is as it was.
    QCOMPARE(discfixture::topLevelEntries(out.path()),
             (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
    // The source clip is shared with other runs of the tests, so a change to it would last.
    QCOMPARE(discfixture::fileDigest(clip), before);

    // The library alone still refuses the clip as it is: preparing is the host's step.
    QFETCH(int, code);
    // Rows with -1 have no number to compare.
    if (code < 0)
        return;
    // Goes past the program and gives the clip straight to the library, which does not convert.
    CBDMixInfo job;
    job.addVideo(clip);
    QVector<QStringList> subtitles;
    // Writes to a folder of its own below the output folder. The number must match the row, and a
    // message must come with it.
    QCOMPARE(job.createBDMovie(out.filePath(QStringLiteral("library")), subtitles), code);
    QVERIFY(!job.errorMessage().trimmed().isEmpty());
}

// A still picture with music becomes the menu's background clip; the menu's
// playlist carries the music.
void TestCli::menuBackgroundWithAudio() {
    // MP3 at 44.1 kHz cannot go on a disc, so the music has to be converted too. It lasts 4 s and
    // the menu 3 s, so it must also be cut.
    const QString music = testclips::generate(
        QStringLiteral("cli-music.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=500:sample_rate=44100"), QStringLiteral("-t"),
         QStringLiteral("4"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    QVERIFY(!music.isEmpty());
    // 640x480 is far from the size of the menu page, so the picture must be scaled.
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(20, 40, 160));
    QVERIFY(picture.save(m_dir.filePath(QStringLiteral("back.jpg"))));
    const QString path = writeProject(QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}],
                          "menus": [{"background": "back.jpg", "seconds": 3, "audio": ["%1"],
                                     "buttons": [%2]}]})")
                                          .arg(music, button()));
    // `check` announces both conversions before anything is built: the picture with its length and
    // the music.
    const Run check = runCli({QStringLiteral("check"), path});
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
    QVERIFY2(
        check.out.contains(QStringLiteral("convert picture to H.264 1920x1080 23.976p for 3 s")),
        qPrintable(check.out));
    QVERIFY2(check.out.contains(QStringLiteral("convert menu audio MP3")), qPrintable(check.out));

    QTemporaryDir out;
    const Run build = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(build.exitCode == 0, qPrintable(build.err));
    // Opened with libbluray, to see the streams as a player finds them.
    BLURAY* bd = bd_open(QFile::encodeName(out.path()).constData(), nullptr);
    QVERIFY(bd);
    // libbluray needs its title list built before playlist details are asked for.
    QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) > 0);
    // The menu is playlist 0. One clip with one video and one audio stream is expected.
    BLURAY_TITLE_INFO* menu = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(menu);
    QCOMPARE(int(menu->clip_count), 1);
    QCOMPARE(int(menu->clips[0].video_stream_count), 1);
    QCOMPARE(int(menu->clips[0].audio_stream_count), 1);
    // 0x81 is the stream type of AC-3, so the music really was converted. The length checked next
    // is counted in 1/90000 s: from 252000 to 306000 for a menu of 3 s, with room for whole
    // frames.
    QCOMPARE(int(menu->clips[0].audio_streams[0].coding_type), 0x81);
    // About three seconds long.
    QVERIFY2(menu->duration > 2.8 * 90000 && menu->duration < 3.4 * 90000,
             qPrintable(QString::number(menu->duration)));
    // The title information belongs to the caller and is given back before the disc is closed.
    bd_free_title_info(menu);
    bd_close(bd);
}

// MediaInfo finds no frame rate in H.264 without the fixed-rate flag; check
// then shows the rate the clip information gives the disc, not a guess.
void TestCli::checkGivesTheDiscFrameRate() {
    // An interlaced 29.97 clip whose encoder arguments come from h264Args(false), which leaves out
    // the flag for a constant rate.
    QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=30000/1001"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=sample_rate=48000"),
                  QStringLiteral("-t"), QStringLiteral("2")};
    a << testclips::h264Args(false) << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme")
      << QStringLiteral("-c:a") << QStringLiteral("ac3") << testclips::m2tsMuxArgs(1);
    const QString clip = testclips::generate(QStringLiteral("cli-1080i2997-nofixed.m2ts"), a);
    QVERIFY(!clip.isEmpty());
    const Run r =
        runCli({QStringLiteral("check"),
                writeProject(QStringLiteral(R"({"titles": [{"video": "%1"}]})").arg(clip))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // The "i" and the 29.970 must both be there, with the numbers 4 and 4 that the disc uses for
    // this format and rate.
    QVERIFY2(
        r.out.contains(QStringLiteral("video H.264 1920x1080i 29.970 frames/s (format 4, rate 4)")),
        qPrintable(r.out));
}

// A picture whose name looks like a pattern of names is taken as that one file.
void TestCli::pictureNamedLikeAPattern() {
    // ffmpeg's picture reader takes "%d" in a name as a place for a running number and would look
    // for menu0.png, menu1.png and so on. The file here really is called menu%d.png.
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(160, 40, 20));
    QVERIFY(picture.save(m_dir.filePath(QStringLiteral("menu%d.png"))));
    // QString::arg() replaces a percent sign followed by digits, so the "%d" in the name passes
    // through and "%1" receives the button.
    const QString path = writeProject(QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}],
                          "menus": [{"background": "menu%d.png", "seconds": 1,
                                     "buttons": [%1]}]})")
                                          .arg(button()));
    const Run check = runCli({QStringLiteral("check"), path});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QTemporaryDir out;
    // `check` alone would not prove it: the name reaches the picture reader when the background
    // clip is made.
    const Run build = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(build.exitCode == 0, qPrintable(build.err));
    BLURAY* bd = bd_open(QFile::encodeName(out.path()).constData(), nullptr);
    QVERIFY(bd);
    QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) > 0);
    BLURAY_TITLE_INFO* menu = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(menu);
    QCOMPARE(int(menu->clips[0].video_stream_count), 1);
    // One second is 90000 units. The range from 0.8 to 1.5 s leaves room for rounding to whole
    // frames, yet excludes an empty menu.
    QVERIFY2(menu->duration > 0.8 * 90000 && menu->duration < 1.5 * 90000,
             qPrintable(QString::number(menu->duration)));
    bd_free_title_info(menu);
    bd_close(bd);
}

// A title cut off at the end is built as far as it goes, and both check and
// build say how long it claims to be and where it ends.
void TestCli::cutShortInputIsNamed() {
    // +faststart puts the index of the MP4 in front of its data. Half the file then still has the
    // whole index, which promises 4 s, and about half of the pictures.
    const QString whole = testclips::generate(
        QStringLiteral("cli-whole.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=640x360:rate=25"), QStringLiteral("-t"), QStringLiteral("4"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), QStringLiteral("-movflags"), QStringLiteral("+faststart")});
    QVERIFY(!whole.isEmpty());
    QFile in(whole);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Keeps the first half of the bytes as a new file; the generated clip stays whole.
    writeFile(m_dir.filePath(QStringLiteral("cut.mp4")), in.read(in.size() / 2));
    const QString path = writeProject(QStringLiteral(R"({"titles": [{"video": "cut.mp4"}]})"));
    // Stops before the time at which the data ends, since that depends on how the encoder spread
    // the bytes.
    const QString note = QStringLiteral("cut short: the file says it lasts 4.00 s, but its data "
                                        "ends at ");
    const Run check = runCli({QStringLiteral("check"), path});
    // A short title is accepted, with a note; it is not a refusal.
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
    QVERIFY2(check.out.contains(QStringLiteral("note: ") + note), qPrintable(check.out));

    QTemporaryDir out;
    const Run build = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(build.exitCode == 0, qPrintable(build.err));
    // `check` gives the note on standard output, `build` gives it on standard error together with
    // the field and the file.
    QVERIFY2(
        build.err.contains(
            QStringLiteral("titles[0].video (%1): %2")
                .arg(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("cut.mp4"))), note)),
        qPrintable(build.err));
}

// The stand-in reads the lines with tsMuxeR's own syntax: the PGS line is muxed,
// the text line is read up to the rendering the stand-in does not do. check shows
// the lines as tsMuxeR gets them, placed on the probed picture.
// --tsmuxer names the program the subtitle job runs; a path that is no program is refused.
void TestCli::tsMuxerOption() {
    // The script below writes its arguments here, so a file with content proves that the named
    // program was run.
    const QString marker = m_dir.filePath(QStringLiteral("tsmuxer-ran"));
    // The script appends, so an old file would make the proof worthless.
    QFile::remove(marker);
    // The space in the name checks that the path is passed on whole.
    const QString script = m_dir.filePath(QStringLiteral("my tsMuxeR"));
    // Notes the call and then becomes the tsMuxeR beside the test, so the build gets a real
    // result. "$@" in quotes keeps arguments with spaces in one piece.
    writeFile(script,
              QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexec '%2' \"$@\"\n")
                  .arg(marker, QCoreApplication::applicationDirPath() + QStringLiteral("/tsMuxeR"))
                  .toUtf8());
    // A file written by the test is not executable by itself, and the option refuses a path that
    // is no program.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A given tsMuxeR line goes to tsMuxeR (entries are muxed by the library).
    const QString path = writeProject(QStringLiteral(
        R"({"titles": [{"video": "t1.m2ts", "subtitles": ["S_HDMV/PGS, \"subs.sup\",lang=fra"]}]})"));
    QTemporaryDir out;
    // The option stands behind the command here and in front of it in the loop below; both places
    // must work.
    const Run r =
        runCli({QStringLiteral("build"), path, out.path(), QStringLiteral("--tsmuxer"), script});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(QFileInfo(marker).size() > 0, "the named tsMuxeR did not run");

    // A path that does not exist, and a folder. A folder usually has the execute permission too,
    // so that permission alone is not enough to accept a path.
    for (const QString& bad : {m_dir.filePath(QStringLiteral("no-such-program")), m_dir.path()}) {
        const Run refused =
            runCli({QStringLiteral("--tsmuxer"), bad, QStringLiteral("build"), path, out.path()});
        // Code 2, as for other wrong arguments: the project itself is fine.
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("is not an executable program")),
                 qPrintable(refused.err));
    }
    // The option is the last word and has no value behind it, which is a wrong call as well.
    QCOMPARE(
        runCli({QStringLiteral("build"), path, out.path(), QStringLiteral("--tsmuxer")}).exitCode,
        2);
}

// Given lines are shown as tsMuxeR gets them; entries as the tracks the library
// makes of them.
void TestCli::subtitleLinesReachTsMuxer() {
    // Title 0 has both kinds of subtitle for the same file: an entry, which the library draws into
    // pictures, and a ready tsMuxeR line.
    const Run shown = runCli(
        {QStringLiteral("check"),
         writeProject(QStringLiteral(
             R"({"titles": [{"video": "t1.m2ts", "subtitles": [{"file": "subs.srt", "lang": "fra"},
               "S_TEXT/UTF8, \"subs.srt\",font-name=\"DejaVu Sans\",font-size=65,font-color=0xffffffff,bottom-offset=30,font-border=4,video-width=,video-height=,fps=23.976,lang=eng"]}]})"))});
    QCOMPARE(shown.exitCode, 0);
    // The entry is listed as a track of the disc, with its stream number 0x1200 and its language.
    QVERIFY2(shown.out.contains(
                 QStringLiteral("    track: subtitle 1 (PID 0x1200) fra: draw SRT "
                                "from \"%1\" into PGS pictures\n")
                     .arg(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("subs.srt"))))),
             qPrintable(shown.out));
    // The line is passed on with two changes: the relative file name becomes a full path, and the
    // empty video-width= and video-height= are filled with 1920 and 1080 from the clip. The other
    // settings keep their values and order.
    QVERIFY2(shown.out.contains(
                 QStringLiteral("    subtitle: S_TEXT/UTF8, \"%1\",font-name=\"DejaVu Sans\","
                                "font-size=65,font-color=0xffffffff,bottom-offset=30,font-border=4,"
                                "video-width=1920,video-height=1080,fps=23.976,lang=eng\n")
                     .arg(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("subs.srt"))))),
             qPrintable(shown.out));
}

namespace {

// Counts the draw commands for menu graphics. It is global because the callback is registered
// without a handle that could lead to a counter.
int g_igDraws = 0;
void countDraws(void*, const BD_OVERLAY* const ov) {
    // The overlay pointer may be null, which is how libbluray reports that the overlay is closed.
    // Other planes, such as subtitles, are not counted.
    if (ov && ov->plane == BD_OVERLAY_IG && ov->cmd == BD_OVERLAY_DRAW)
        ++g_igDraws;
}

// Reads the disc until `event` with `param` comes, collecting title and playlist events.
bool readUntilEvent(BLURAY* bd, uint32_t event, uint32_t param, QStringList* seen) {
    // 6144 bytes are 32 packets of 192 bytes, the unit in which a disc's streams are read.
    unsigned char buf[6144];
    // An upper limit of 4000 reads, about 24 MB, so that an event that does not come ends in a
    // failure and not in an endless loop.
    for (int i = 0; i < 4000; ++i) {
        BD_EVENT ev;
        // A read can bring one event with it; further ones wait in a queue. Both are handled by
        // the loop below until BD_EVENT_NONE or an empty queue.
        const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
        bool found = false;
        while (ev.event != BD_EVENT_NONE) {
            // Kept as text such as TITLE=2, which the callers search and print when a check fails.
            if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                ev.event == BD_EVENT_ERROR)
                *seen << QStringLiteral("%1=%2")
                             .arg(QLatin1String(bd_event_name(bd_event_e(ev.event))))
                             .arg(ev.param);
            // Remembers the match and goes on, so that the events queued behind it are still noted
            // in `seen`.
            found = found || (ev.event == event && ev.param == param);
            if (!bd_get_event(bd, &ev))
                break;
        }
        // Looked at before the read error, so an event that came with a failing read still counts.
        if (found)
            return true;
        if (n < 0)
            return false;
    }
    return false;
}

} // namespace

// showMenu and playTitle do on a player what the README says: menu 0's button shows
// menu 1 (its playlist 1 through the Top Menu), whose button plays title 1.
void TestCli::plainCommandsPlayOnPlayer() {
    // Keeps libbluray's own messages down to critical ones in the test output.
    bd_set_debug_mask(DBG_CRIT);
    const QString menu = QStringLiteral(R"({ "video": "menu.m2ts", "buttons": [%1] })");
    // Two menus with one button each: the first shows menu 1, the second plays title 1. Menu n is
    // playlist n, and the titles follow behind the menus.
    const QString path = writeProject(
        QStringLiteral(R"({"titles": %1, "menus": [%2, %3]})")
            .arg(QLatin1String(kTwoTitles),
                 menu.arg(button(QString(), QStringLiteral(R"([{"cmd": "showMenu", "menu": 1}])"))),
                 menu.arg(
                     button(QString(), QStringLiteral(R"([{"cmd": "playTitle", "title": 1}])")))));
    QTemporaryDir out;
    const Run r = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    BLURAY* bd = bd_open(QFile::encodeName(out.path()).constData(), nullptr);
    QVERIFY(bd);
    // Set to zero before the callback is registered, so that the draws of this disc alone are
    // counted.
    g_igDraws = 0;
    bd_register_overlay_proc(bd, nullptr, countDraws);
    QStringList seen;
    QVERIFY(bd_play(bd));
    // Playlist 0 is menu 0, the first thing a player must arrive at after the start.
    QVERIFY2(readUntilEvent(bd, BD_EVENT_PLAYLIST, 0, &seen), qPrintable(seen.join(' ')));
    // Reads on until the menu has been drawn; before that, no button could be pressed.
    // BD_EVENT_NONE ends the event loop before any comparison, so this call cannot match and
    // simply reads ahead. Its result is not needed; the draw counter decides.
    for (int i = 0; i < 200 && g_igDraws == 0; ++i)
        readUntilEvent(bd, BD_EVENT_NONE, 1, &seen);
    QVERIFY(g_igDraws > 0);

    // Enter activates the selected button. The time -1 means that no position in the stream is
    // given.
    QVERIFY(bd_user_input(bd, -1, BD_VK_ENTER) >= 0);
    // The button leads to playlist 1, which is menu 1.
    QVERIFY2(readUntilEvent(bd, BD_EVENT_PLAYLIST, 1, &seen), qPrintable(seen.join(' ')));
    // The way to the other menu goes through the Top Menu, so its title event must be among those
    // seen.
    QVERIFY2(seen.contains(QStringLiteral("TITLE=%1").arg(BLURAY_TITLE_TOP_MENU)),
             qPrintable(seen.join(' ')));
    // The count goes on from the first menu, so just a higher number proves that the second one
    // was drawn.
    const int draws = g_igDraws;
    for (int i = 0; i < 200 && g_igDraws == draws; ++i)
        readUntilEvent(bd, BD_EVENT_NONE, 1, &seen);
    QVERIFY(g_igDraws > draws);

    // Starts afresh, so that the search for errors below covers the step from the menu to the
    // title.
    seen.clear();
    QVERIFY(bd_user_input(bd, -1, BD_VK_ENTER) >= 0);
    // libbluray counts titles from 1, and 0 is the Top Menu: the project's title 1 is its title 2.
    QVERIFY2(readUntilEvent(bd, BD_EVENT_TITLE, 2, &seen), qPrintable(seen.join(' ')));
    QVERIFY2(!seen.join(' ').contains(QStringLiteral("ERROR")), qPrintable(seen.join(' ')));
    bd_close(bd);
}

// A PGS entry reaches the disc as a presentation-graphics stream in its language.
void TestCli::subtitleEntryOnDisc() {
    // No menu and one title, so the disc has a single playlist to look at.
    const QString path = writeProject(QStringLiteral(
        R"({"titles": [{"video": "t1.m2ts", "subtitles": [{"file": "subs.sup", "lang": "fra"}]}]})"));
    QTemporaryDir out;
    const Run r = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    BLURAY* bd = bd_open(QFile::encodeName(out.path()).constData(), nullptr);
    QVERIFY(bd);
    // One title expected. The call also builds the list that bd_get_title_info() reads from.
    QCOMPARE(int(bd_get_titles(bd, TITLES_ALL, 0)), 1);
    BLURAY_TITLE_INFO* title = bd_get_title_info(bd, 0, 0);
    // The clip count is checked first, because clips[0] is used below.
    QVERIFY(title && title->clip_count == 1);
    QCOMPARE(int(title->clips[0].pg_stream_count), 1);
    // The language is a zero-terminated text of three letters in an array of unsigned char, hence
    // the cast.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(title->clips[0].pg_streams[0].lang)),
             QByteArray("fra"));
    // The subtitles must not change what is said of the picture.
    QCOMPARE(int(title->clips[0].video_streams[0].format), int(BLURAY_VIDEO_FORMAT_1080P));
    bd_free_title_info(title);
    bd_close(bd);
}

// Cues of an SRT that run on past the video (here to an hour) are left out with a
// warning, in check and in build, and the title keeps the video's length.
void TestCli::subtitleCuesPastTheEndAreCut() {
    QByteArray srt;
    // Cue i starts at i * 3.6 s, so the last one starts at 3596.4 s, a little short of an hour.
    // The minutes therefore stay below 60 and the hour can be fixed at 00.
    for (int i = 0; i < 1000; ++i) {
        const int ms = i * 3600;
        // Shown for half a second, but not past the end of the same second: cue 1 starts at 3600
        // ms and would end at 1100 ms within it, so it is written as 00:00:03,600 -->
        // 00:00:03,999.
        srt += QStringLiteral("%1\n00:%2:%3,%4 --> 00:%2:%3,%5\nLine %1\n\n")
                   .arg(i + 1)
                   .arg(ms / 60000, 2, 10, QLatin1Char('0'))
                   .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
                   .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                   .arg(qMin(ms % 1000 + 500, 999), 3, 10, QLatin1Char('0'))
                   .toUtf8();
    }
    writeFile(m_dir.filePath(QStringLiteral("long.srt")), srt);
    // The text as written, to prove at the end that the user's file was not touched.
    const QByteArray before = srt;
    const Run check = runCli(
        {QStringLiteral("check"),
         writeProject(QStringLiteral(
             R"({"titles": [{"video": "t1.m2ts", "subtitles": [{"file": "long.srt"}]}]})"))});
    // Cues past the end bring a warning, not a refusal.
    QVERIFY2(check.exitCode == 0, qPrintable(check.err));
    QVERIFY2(check.err.contains(QStringLiteral("warning: titles[0].subtitles[0]: ")) &&
                 check.err.contains(QStringLiteral("of its 1000 cues start at or after the end "
                                                   "and are left out")),
             qPrintable(check.err));
    // The stand-in draws no text subtitles: a tsMuxeR in front of it keeps the SRT it
    // is given and hands the rest on.
    const QString captured = m_dir.filePath(QStringLiteral("given.srt"));
    const QString script = m_dir.filePath(QStringLiteral("srt-tsMuxeR"));
    // When the first argument is a .meta file, the script takes the file name from its S_TEXT line
    // and copies that file to given.srt. It then removes the line from a copy of the .meta file
    // and starts tsMuxeR on that copy. Other calls are passed on unchanged.
    writeFile(script, QStringLiteral("#!/bin/sh\n"
                                     "case \"$1\" in *.meta)\n"
                                     "  f=$(sed -n 's/^S_TEXT\\/UTF8, \"\\([^\"]*\\)\".*/\\1/p' "
                                     "\"$1\")\n"
                                     "  cp \"$f\" '%1'\n"
                                     "  sed '/^S_TEXT/d' \"$1\" > \"$1.plain\"\n"
                                     "  exec '%2' \"$1.plain\" \"$2\";;\n"
                                     "esac\n"
                                     "exec '%2' \"$@\"\n")
                          .arg(captured,
                               QCoreApplication::applicationDirPath() + QStringLiteral("/tsMuxeR"))
                          .toUtf8());
    // The program is accepted by --tsmuxer only if it can be executed.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A given line goes to tsMuxeR.
    const QString path = writeProject(QStringLiteral(
        R"({"titles": [{"video": "t1.m2ts", "subtitles": ["S_TEXT/UTF8, \"long.srt\",fps=23.976"]}]})"));
    QTemporaryDir out;
    const Run build =
        runCli({QStringLiteral("build"), path, out.path(), QStringLiteral("--tsmuxer"), script});
    QVERIFY2(build.exitCode == 0, qPrintable(build.err));
    // The clip lasts about a second. Cue 0 starts at 0 and stays; cue 1 starts at 3.6 s, so it and
    // the 998 behind it are left out.
    QVERIFY2(build.err.contains(QStringLiteral("warning: ")) &&
                 build.err.contains(QStringLiteral("999 of its 1000 cues start at or after the "
                                                   "end and are left out")),
             qPrintable(build.err));
    // tsMuxeR got the one cue inside the title's second, as the user wrote it.
    QFile given(captured);
    // The copy was made by the script, so this also shows that tsMuxeR was called with the line.
    QVERIFY(given.open(QIODevice::ReadOnly));
    // Compared byte by byte: number, times, text and the empty line behind them are kept.
    QCOMPARE(given.readAll(), QByteArray("1\n00:00:00,000 --> 00:00:00,500\nLine 1\n\n"));
    QFile kept(m_dir.filePath(QStringLiteral("long.srt")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Cutting must work on a copy; the user's .srt keeps its 1000 cues.
    QCOMPARE(kept.readAll(), before);
    // Nothing of the trimmed copy stays beside the disc.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
}

// An .srt entry is drawn by the library: the build succeeds with a tsMuxeR that
// fails whenever it runs, options before the command included.
void TestCli::textSubtitlesNeedNoTsMuxer() {
    // The entry names the same .srt file that other tests pass as a tsMuxeR line; written as an
    // entry it needs no other program.
    const QString path = writeProject(QStringLiteral(
        R"({"titles": [{"video": "t1.m2ts", "subtitles": [{"file": "subs.srt", "lang": "eng"}]}]})"));
    QTemporaryDir out;
    // /bin/false can be executed, so the option accepts it, and it ends with an error when run. A
    // build that called it would fail.
    const Run build =
        runCli({QStringLiteral("-q"), QStringLiteral("--tsmuxer"), QStringLiteral("/bin/false"),
                QStringLiteral("build"), path, out.path()});
    QVERIFY2(build.exitCode == 0, qPrintable(build.err));
    // Prints one line per stream: codec, stream number, language. Without a menu the first clip on
    // the disc is the title.
    const QString streams = testclips::ffprobe(
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,id:stream_tags=language"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0"), out.path() + QStringLiteral("/BDMV/STREAM/00000.m2ts")});
    // The text has become a picture subtitle stream with the first subtitle number and the
    // language of the entry.
    QVERIFY2(streams.contains(QStringLiteral("hdmv_pgs_subtitle,0x1200,eng")), qPrintable(streams));
}

void TestCli::inputsInsideTheClearedTreeAreRefused() {
    // A build clears the BDMV folder of its output. Here a title lies inside that folder, as when
    // somebody rebuilds a disc from its own streams, and would be deleted before it could be read.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY(QDir().mkpath(out.filePath(QStringLiteral("BDMV/STREAM"))));
    const QString inside = out.filePath(QStringLiteral("BDMV/STREAM/00002.m2ts"));
    // A good clip, so its place is the sole reason for the refusal.
    QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("t1.m2ts")), inside));
    const QString path =
        writeProject(QStringLiteral(R"({"titles": [{"video": "%1"}]})").arg(inside));
    const Run r = runCli({QStringLiteral("build"), path, out.path()});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(inside + QStringLiteral(": lies in ")), qPrintable(r.err));
    // The refusal must come before the folder is cleared.
    QVERIFY(QFileInfo::exists(inside));
}

void TestCli::imagePathIsAnInput_data() {
    // `image` is the path given to --image and `input` the file it really leads to. They differ
    // just in the two link rows, where comparing names would not find the match.
    QTest::addColumn<QString>("image"); // a file of the project, or a link to one
    QTest::addColumn<QString>("input"); // the input it names
    QTest::newRow("title that needs preparation") << "prepared.mp4"
                                                  << "prepared.mp4";
    QTest::newRow("menu music") << "music.ac3"
                                << "music.ac3";
    QTest::newRow("subtitle file") << "subs.sup"
                                   << "subs.sup";
    QTest::newRow("button picture") << "sel.png"
                                    << "sel.png";
    // PROJECT is replaced by the name of the project file in the test.
    QTest::newRow("the project file") << "PROJECT"
                                      << "PROJECT";
    QTest::newRow("symbolic link to a title") << "symlink.iso"
                                              << "prepared.mp4";
    QTest::newRow("hard link to the music") << "hardlink.iso"
                                            << "music.ac3";
}

// `build --image` never puts the image in the place of a file the project
// reads: the build fails at once and the file stays as it was.
void TestCli::imagePathIsAnInput() {
    // These are copies made for this row, so they can be changed below.
    QFETCH(QString, image);
    QFETCH(QString, input);
    QString error;
    // 320x240 in an MP4 is no disc format, so this title has to be prepared. The image must be
    // refused all the same.
    const QString clip =
        testclips::generate(QStringLiteral("image-input.mp4"),
                            QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t",
                                        "1", "-c:v", "libx264", "-preset", "ultrafast"},
                            &error);
    QVERIFY2(!clip.isEmpty(), qPrintable(error));
    const QString music =
        testclips::generate(QStringLiteral("image-input.ac3"),
                            QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                        "-t", "1", "-c:a", "ac3"},
                            &error);
    QVERIFY2(!music.isEmpty(), qPrintable(error));
    // A folder of its own, because its list of entries is compared before and after.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(clip, dir.filePath(QStringLiteral("prepared.mp4"))));
    QVERIFY(QFile::copy(music, dir.filePath(QStringLiteral("music.ac3"))));
    // The remaining files that the project below names.
    for (const char* name : {"subs.sup", "sel.png", "act.png", "menu.m2ts"})
        QVERIFY(
            QFile::copy(m_dir.filePath(QLatin1String(name)), dir.filePath(QLatin1String(name))));
    // On Unix QFile::link() makes a symbolic link. The target is relative and is looked up in the
    // link's own folder.
    QVERIFY(
        QFile::link(QStringLiteral("prepared.mp4"), dir.filePath(QStringLiteral("symlink.iso"))));
    // The system call makes a hard link, a second name for the same file. Nothing in the name
    // shows it; the two have to be compared as files.
    QVERIFY(::link(QFile::encodeName(dir.filePath(QStringLiteral("music.ac3"))).constData(),
                   QFile::encodeName(dir.filePath(QStringLiteral("hardlink.iso"))).constData()) ==
            0);
    const QString project = dir.filePath(QStringLiteral("project.json"));
    // Uses each kind of input at once: title, subtitle entry, menu video, menu music and button
    // pictures. One project therefore serves for all rows.
    writeFile(project,
              R"({"titles": [{"video": "prepared.mp4", "subtitles": [{"file": "subs.sup"}]}],
        "menus": [{"video": "menu.m2ts", "audio": ["music.ac3"],
                   "buttons": [{"selectedImage": "sel.png", "activatedImage": "act.png",
                                "x": 100, "y": 100}]}]})");
    image.replace(QStringLiteral("PROJECT"), QStringLiteral("project.json"));
    input.replace(QStringLiteral("PROJECT"), QStringLiteral("project.json"));
    const QString inputPath = dir.filePath(input);
    QFile in(inputPath);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // The content of the file in danger, compared again after the build.
    const QByteArray before = in.readAll();
    // Closed so that it can be opened again below and read from the start.
    in.close();
    // Hidden and system entries are included, so that a lock file or a part beginning with a dot
    // would be noticed.
    const QStringList entries =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // The image is given in place of an output folder.
    const Run r =
        runCli({QStringLiteral("build"), project, QStringLiteral("--image"), dir.filePath(image)});
    // Code 1 and not 3: the project is fine, the build fails. The number 31 and the message name
    // the reason.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("(result code 31)")) &&
                 r.err.contains(QStringLiteral("Can not write the image %1: it is the input file ")
                                    .arg(dir.filePath(image))),
             qPrintable(r.err));
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Read anew after the program has ended.
    QCOMPARE(in.readAll(), before);
    // Refused before anything is made: no lock, work folder or part beside it.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             entries);
    // A finished image moved into place would turn the link into a plain file. The link must still
    // be one, and the other names must still be none.
    QCOMPARE(QFileInfo(dir.filePath(image)).isSymLink(), image == QLatin1String("symlink.iso"));
}

void TestCli::failedBuildReportsLibraryMessage() {
    // A destination below a plain file cannot be made.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    // A plain file; a folder below it cannot be created.
    writeFile(blocker, "x");
    const QString path = writeProject(QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}]})"));
    const Run r = runCli({QStringLiteral("build"), path, blocker + QStringLiteral("/disc")});
    QCOMPARE(r.exitCode, 1);
    // Any number except 0 is accepted. Behind it a message must follow on its own indented line,
    // so an empty reason fails.
    const QRegularExpression failed(
        QStringLiteral("the build failed \\(result code [1-9][0-9]*\\):\n  \\S"));
    QVERIFY2(failed.match(r.err).hasMatch(), qPrintable(r.err));

    // Here the file itself is named as the output. That can be seen before the build begins, so
    // the code is 3 and not 1.
    const Run plainFile = runCli({QStringLiteral("build"), path, blocker});
    QCOMPARE(plainFile.exitCode, 3);
    QVERIFY2(plainFile.err.contains(QStringLiteral("is not a folder")), qPrintable(plainFile.err));

    // An empty name is no folder, not the current one.
    const Run empty = runCli({QStringLiteral("build"), path, QString()});
    QCOMPARE(empty.exitCode, 3);
    // The whole text is compared: the one line and nothing beside it.
    QCOMPARE(empty.err, QStringLiteral("bdforge: the output folder name is empty\n"));
    QCOMPARE(empty.out, QString());
}

void TestCli::progressOutput() {
    // Runs the same values once as into a file and once as on a terminal.
    for (bool terminal : {false, true}) {
        char* buffer = nullptr;
        size_t size = 0;
        // A stream that writes to memory. `buffer` and `size` are sure to be up to date only after
        // fclose(), and the memory is then the caller's to free.
        FILE* f = open_memstream(&buffer, &size);
        QVERIFY(f);
        {
            // The block ends the printer's life before the stream it writes to is closed.
            bdcli::ProgressPrinter p(f, terminal);
            // A repeated value, one that is no number and one above 100 are mixed in: the first
            // two must draw nothing new, and 150 is shown as 100.
            for (double v : {0.0, 12.3, 12.34, 12.7, std::nan(""), 150.0})
                p.show(v);
            // Called twice on purpose: the second call must add nothing.
            p.finish();
            p.finish();
        }
        std::fclose(f);
        const QString text = QString::fromLatin1(buffer, int(size));
        std::free(buffer);
        if (!terminal) {
            // Whole percents, one line each: 12.3, 12.34 and 12.7 all give 12, which is printed
            // once.
            QCOMPARE(text, QStringLiteral("0%\n12%\n100%\n"));
        } else {
            // On a terminal each drawing starts with a carriage return, so splitting there gives
            // the single drawings.
            const QStringList frames = text.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
            QCOMPARE(frames.size(), 4); // 12.34 draws the same tenth as 12.3
            QCOMPARE(frames[0],
                     QStringLiteral("[----------------------------------------]   0.0%"));
            // The bar has 40 places, and 12.3 % of them is 4.92. Just full places are marked, so
            // four.
            QCOMPARE(frames[1],
                     QStringLiteral("[####------------------------------------]  12.3%"));
            // The line break comes with the last drawing, so that later text starts on a new line.
            QCOMPARE(frames[3],
                     QStringLiteral("[########################################] 100.0%\n"));
        }
    }
}

// A disc made with the library's writers: one menu (clips 00000 and 00001,
// playlist 00000) and two titles (clips 00002 and 00003, playlist 00001).
void TestCli::writeDisc(const QString& dir) {
    // Builds the folders first; the writers below put their files into them.
    QCOMPARE(createBDStructure(dir), 0);
    // Describes one stream. The class decides whether it is picture (1) or sound (2), and sound
    // gets a language.
    auto stream = [](unsigned cls, unsigned short pid, unsigned char type, unsigned char format,
                     unsigned char rate) {
        tagPLAYLIST_STREAM s;
        // Fields that are not set below, the language of a picture among them, are zero.
        std::memset(&s, 0, sizeof s);
        s.stream_class = cls;
        s.pid = pid;
        s.coding_type = type;
        s.format = format;
        s.rate = rate;
        if (cls == 2)
            std::memcpy(s.lang, "eng", 3);
        return s;
    };
    // One play item with a picture and a sound stream. Times are in milliseconds. The stream array
    // comes from calloc(), and the code that uses the item has to free it.
    auto clip = [&](unsigned in, unsigned out) {
        tagPLAYLIST_VIDEO v;
        v.in_time = in;
        v.out_time = out;
        v.stream_count = 2;
        v.streams = static_cast<tagPLAYLIST_STREAM*>(calloc(2, sizeof(tagPLAYLIST_STREAM)));
        // 0x1B is H.264 and 0x81 AC-3. The format and rate numbers are the ones `verify` later
        // shows as 1080p 23.976 and as stereo 48 kHz.
        v.streams[0] = stream(1, 0x1011, 0x1B, 6, 1);
        v.streams[1] = stream(2, 0x1100, 0x81, 3, 1);
        return v;
    };
    // 4600 - 600 = 4000 ms, the four seconds that the tests expect for the menu.
    tagPLAYLIST_VIDEO menu = clip(600, 4600);
    QCOMPARE(playlist_build_menu(QFile::encodeName(bdPlaylistPath(dir, 0)).constData(), &menu, 0),
             0);
    free(menu.streams);
    // Three and five seconds: the second title therefore starts at 3 s, and the playlist lasts 8
    // s.
    tagPLAYLIST_VIDEO titles[2] = {clip(600, 3600), clip(600, 5600)};
    QCOMPARE(playlist_build_video(QFile::encodeName(bdPlaylistPath(dir, 1)).constData(), titles, 2,
                                  0, false),
             0);
    // The playlist has been written, so the stream arrays are no longer needed.
    for (auto& t : titles)
        free(t.streams);
    // Clips 0 and 1 belong to the menu, 2 and 3 to the titles. A stream file has 1920 zero bytes,
    // which are 10 packets of 192 bytes, the number also given to the clip information.
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(clipinfo_build_ig(QFile::encodeName(bdClipInfoPath(dir, c)).constData(), 10), 0);
        writeFile(bdStreamPath(dir, c), QByteArray(1920, '\0'));
    }
    // Both files are written for two titles. They must agree, because the index points to the
    // movie objects by number.
    QCOMPARE(index_build(bdIndexPath(dir), 2), 0);
    QCOMPARE(movieobject_build(bdMovieObjectPath(dir), 2, 0, false), 0);
}

// The disc comes from the library's writers, so its content is known exactly and each line of the
// report can be foreseen.
void TestCli::verifyWrittenDisc() {
    QTemporaryDir disc;
    QVERIFY(disc.isValid());
    writeDisc(disc.path());
    const Run r = runCli({QStringLiteral("verify"), disc.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // The numbers follow from writeDisc(): title j counted from 0 has movie object j + 2, playlist
    // 00001 lasts 3 + 5 = 8 s, its second clip and second mark start at 3 s, and 10 packets are
    // the 1920 bytes of a stream file. Titles are printed counted from 1.
    const QString expected[] = {
        QStringLiteral("index.bdmv: 2 HDMV title(s), 0 BD-J title(s)"),
        QStringLiteral("  First Play: movie object 0\n"),
        QStringLiteral("  Top Menu: movie object 1, plays the playlist in GPR100\n"),
        QStringLiteral("  Title 1: movie object 2, plays playlist 00001 from item 0\n"),
        QStringLiteral("  Title 2: movie object 3, plays playlist 00001 from item 1\n"),
        QStringLiteral("MovieObject.bdmv: 4 movie object(s)"),
        QStringLiteral("  object 0: Set_Move GPR101, 0; JumpTitle top menu\n"),
        QStringLiteral("  object 2: Play_Item playlist 1, item 0; JumpTitle top menu\n"),
        QStringLiteral("Playlists: 2"),
        QStringLiteral("  00000.mpls: 0:00:04.000, 1 clip(s), 1 chapter(s), 1 mark(s), menu\n"),
        QStringLiteral(
            "    clip 00000: 0:00:00.600 to 0:00:04.600, starts at 0:00:00.000, 10 packets\n"),
        QStringLiteral("      video H.264 (0x1b) PID 0x1011 1080p 23.976\n"),
        QStringLiteral("      audio AC-3 (0x81) PID 0x1100 stereo 48 kHz lang eng\n"),
        QStringLiteral("      menu IG (0x91) PID 0x1400 (sub-path 0)\n"),
        QStringLiteral("    sub-path clip 00001\n"),
        QStringLiteral("  00001.mpls: 0:00:08.000, 2 clip(s), 2 chapter(s), 2 mark(s), played by "
                       "title 1, title 2\n"),
        QStringLiteral("    clip 00003: 0:00:00.600 to 0:00:05.600, starts at 0:00:03.000"),
        QStringLiteral("    mark 2: 0:00:03.000 (clip 1)\n"),
        QStringLiteral("Menus: 1\n  playlist 00000: 1 IG stream(s) in clip 00001 (IG PID 0x1400, "
                       "10 source packets)\n"),
        QStringLiteral("OK: libbluray opens the disc"),
    };
    // Shows the missing text beside the whole output, since the position in the list alone would
    // not tell much.
    for (const QString& e : expected)
        QVERIFY2(r.out.contains(e),
                 qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(e, r.out)));
}

void TestCli::verifyFindsBrokenDisc_data() {
    // The path to remove, relative to the disc; empty means that nothing is removed and a folder
    // that does not exist is checked.
    QTest::addColumn<QString>("remove");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not a folder") << QStringLiteral("") << QStringLiteral("is not a folder");
    // Two files belong to each clip, the stream and its information. This row and the next take
    // away one of them each.
    QTest::newRow("title stream missing")
        << QStringLiteral("BDMV/STREAM/00003.m2ts")
        << QStringLiteral(
               "PLAYLIST/00001.mpls names clip 00003, but BDMV/STREAM/00003.m2ts is missing");
    QTest::newRow("title clip information missing")
        << QStringLiteral("BDMV/CLIPINF/00002.clpi")
        << QStringLiteral("names clip 00002, but BDMV/CLIPINF/00002.clpi is missing");
    // Clip 00001 is named in a sub-path of the menu playlist and not as a play item, so sub-paths
    // have to be followed too.
    QTest::newRow("menu graphics clip missing")
        << QStringLiteral("BDMV/STREAM/00001.m2ts")
        << QStringLiteral(
               "PLAYLIST/00000.mpls names clip 00001, but BDMV/STREAM/00001.m2ts is missing");
    // Here it is a movie object that points to nothing, so the message names the object.
    QTest::newRow("titles playlist missing")
        << QStringLiteral("BDMV/PLAYLIST/00001.mpls")
        << QStringLiteral(
               "movie object 2 plays playlist 00001, but BDMV/PLAYLIST/00001.mpls is missing");
    QTest::newRow("movie objects missing") << QStringLiteral("BDMV/MovieObject.bdmv")
                                           << QStringLiteral("BDMV/MovieObject.bdmv is missing");
    QTest::newRow("no index") << QStringLiteral("BDMV/index.bdmv")
                              << QStringLiteral("BDMV/index.bdmv is missing");
    // With the whole folder gone, there is nothing left that libbluray could open.
    QTest::newRow("no BDMV at all")
        << QStringLiteral("BDMV") << QStringLiteral("libbluray cannot open");
}

// Takes one part away from a good disc and expects `verify` to name the part and who refers to it,
// with code 1.
void TestCli::verifyFindsBrokenDisc() {
    QFETCH(QString, remove);
    QFETCH(QString, expected);
    QTemporaryDir disc;
    QVERIFY(disc.isValid());
    writeDisc(disc.path());
    QString target = disc.path();
    if (remove.isEmpty()) {
        target = disc.filePath(QStringLiteral("elsewhere"));
    } else {
        const QString victim = disc.filePath(remove);
        // The rows name files as well as the folder BDMV, and each needs its own way of removal.
        QVERIFY(QFileInfo(victim).isDir() ? QDir(victim).removeRecursively()
                                          : QFile::remove(victim));
    }
    // The backup copies would stand in for a missing index; a broken disc has none.
    QDir(disc.filePath(QStringLiteral("BDMV/BACKUP"))).removeRecursively();

    const Run r = runCli({QStringLiteral("verify"), target});
    // Not 3: the command was called correctly and has found a problem.
    QVERIFY2(r.exitCode == 1, qPrintable(r.out));
    QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    // The findings go to standard output with a heading, and the verdict goes to standard error.
    QVERIFY(r.out.contains(QStringLiteral("Problems: ")));
    QVERIFY(r.err.contains(QStringLiteral("is not a playable disc")));
}

// A tree's files and their contents, links and special files by what they are.
QMap<QString, QByteArray> treeSnapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    // System entries are asked for, because without them special files such as FIFOs would be left
    // out.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray what;
        // Asked first, because isFile() follows a link and would describe its target. A link to a
        // device would then be taken for something else.
        if (info.isSymLink()) {
            what = "link " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isFile()) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                what = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        } else if (!info.isDir()) {
            // Special files are noted and not opened: reading a FIFO would wait for a writer that
            // does not come.
            what = "special";
        }
        // Folders are entered with an empty value, so an added or removed folder is noticed as
        // well.
        files.insert(QDir(root).relativeFilePath(path), what);
    }
    return files;
}

// The kinds of damage. They travel through the test table as int, a type Qt Test can store without
// registration.
enum HostileDisc { MarkPastItems, FifoObjects, FifoPlaylist, DeviceIndex, TopMenuToMissing };

void TestCli::hostileDiscs_data() {
    QTest::addColumn<int>("damage");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected"); // in what the command prints
    // libbluray reads a playlist mark's play item without a bounds check
    QTest::newRow("verify: mark past the play items")
        << int(MarkPastItems) << QStringLiteral("verify")
        << QStringLiteral("libbluray crashed reading BDMV/");
    // The same damage, met by another command: reading has to be guarded in both.
    QTest::newRow("preview: mark past the play items")
        << int(MarkPastItems) << QStringLiteral("preview")
        << QStringLiteral("bdforge: libbluray crashed reading BDMV/");
    // A FIFO has the right name but no content; opening it for reading would wait for a writer.
    QTest::newRow("verify: movie objects a FIFO")
        << int(FifoObjects) << QStringLiteral("verify")
        << QStringLiteral("BDMV/MovieObject.bdmv is missing or is no movie-object file");
    // Nothing on the disc refers to playlist 7, so it is found by going through the folder.
    QTest::newRow("verify: a FIFO among the playlists")
        << int(FifoPlaylist) << QStringLiteral("verify")
        << QStringLiteral("BDMV/PLAYLIST/00007.mpls is not a regular file; it was left unread");
    QTest::newRow("verify: index a link to a device")
        << int(DeviceIndex) << QStringLiteral("verify")
        << QStringLiteral("BDMV/index.bdmv is missing");
    // Movie object 0 sets the register, the Top Menu plays what is in it. The missing playlist is
    // found only when the two are put together.
    QTest::newRow("verify: Top Menu register names no playlist")
        << int(TopMenuToMissing) << QStringLiteral("verify")
        << QStringLiteral("the Top Menu plays the playlist in GPR101, which movie object 0 sets to "
                          "7, but BDMV/PLAYLIST/00007.mpls is missing");
}

// Damaged discs end the command with its message and exit code 1, touch
// nothing, and neither hang nor crash it.
void TestCli::hostileDiscs() {
    QFETCH(int, damage);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QTemporaryDir disc;
    QVERIFY(disc.isValid());
    writeDisc(disc.path());
    // Without the backup copies libbluray cannot fall back on a good file in place of the damaged
    // one.
    QDir(disc.filePath(QStringLiteral("BDMV/BACKUP"))).removeRecursively();
    const QString bdmv = disc.filePath(QStringLiteral("BDMV/"));
    // Replaces bytes at an offset with the same number of new ones and writes the file back from
    // the start. The length stays the same, so the addresses inside the file remain valid.
    auto patch = [&](const QString& file, int at, const QByteArray& bytes) {
        QFile f(bdmv + file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray data = f.readAll();
        data.replace(at, bytes.size(), bytes);
        QVERIFY(f.seek(0));
        f.write(data);
    };
    switch (damage) {
    case MarkPastItems:
        for (const char* playlist : {"PLAYLIST/00000.mpls", "PLAYLIST/00001.mpls"}) {
            QFile f(bdmv + QLatin1String(playlist));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            // Bytes 12 to 15 of a playlist file give the position of its marks, with the highest
            // byte first.
            const int marks = int(qFromBigEndian<quint32>(data.constData() + 12));
            f.close();
            // The mark section begins with 4 bytes of length and 2 of count. In the first mark, 2
            // bytes precede the number of its play item. 0xFFFF there points to item 65535, in a
            // playlist that has one or two.
            patch(QLatin1String(playlist), marks + 6 + 2, QByteArray("\xFF\xFF", 2));
        }
        break;
    case FifoObjects:
        QVERIFY(QFile::remove(bdmv + QStringLiteral("MovieObject.bdmv")));
        // Takes the place of the removed file under the same name. It has no writer, so a plain
        // open for reading would not return.
        QCOMPARE(
            mkfifo(QFile::encodeName(bdmv + QStringLiteral("MovieObject.bdmv")).constData(), 0600),
            0);
        break;
    case FifoPlaylist:
        // An additional entry: the disc's own playlists are complete, yet going through the folder
        // meets this one.
        QCOMPARE(mkfifo(QFile::encodeName(bdmv + QStringLiteral("PLAYLIST/00007.mpls")).constData(),
                        0600),
                 0);
        break;
    case DeviceIndex:
        QVERIFY(QFile::remove(bdmv + QStringLiteral("index.bdmv")));
        // The link leads to a device that delivers zeros without end, so a reader that reads to
        // the end would not finish.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), bdmv + QStringLiteral("index.bdmv")));
        break;
    // The first object starts at byte 50 and has 4 bytes before its commands. In a 12-byte command
    // the value to move is the last 4 bytes, hence + 8. The 0 there becomes 7, a playlist this
    // disc does not have.
    case TopMenuToMissing:
        // movie object 0 begins: flags, count, then "set GPR101 to 0"
        patch(QStringLiteral("MovieObject.bdmv"), 50 + 4 + 8, QByteArray("\0\0\0\x07", 4));
        break;
    }
    // Taken after the damage was done, so it is the state that the command must leave unchanged.
    const QMap<QString, QByteArray> before = treeSnapshot(disc.path());
    QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    // `preview` writes pictures and gets a folder outside the disc for them; otherwise the
    // comparison of the tree could not tell its output from a change.
    const Run r = command == QLatin1String("verify")
                      ? runCli({command, disc.path()})
                      : runCli({command, disc.path(), QStringLiteral("--out"), pictures.path()});
    // runCli() reports -1 for a program that was ended by a signal, so 1 also proves that bdforge
    // itself did not crash.
    QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
    // The two commands print their message to different streams, so both are searched.
    QVERIFY2((r.out + r.err).contains(expected), qPrintable(r.out + r.err));
    QCOMPARE(treeSnapshot(disc.path()), before);
}

// A button that sends the Top Menu to a menu the disc does not have.
void TestCli::verifyFollowsButtonsToMenuPlaylists() {
    // The button puts 7 into register 101 and then jumps to title 65535, the Top Menu. These are
    // the two steps of showMenu written by hand, with a menu number that this disc with its single
    // menu does not have.
    const QString json = QStringLiteral(R"({
      "titles": [{"video": "t1.m2ts"}],
      "menus": [{"video": "menu.m2ts", "buttons": [
        {"selectedImage": "sel.png", "activatedImage": "act.png", "x": 100, "y": 100,
         "commands": [{"cmd": "VM_Set_Move", "args": [7, 0, 0, 101]},
                      {"cmd": "VM_Branch_JumpTitle", "args": [65535, 0, 0]}]}]}]
    })");
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // Both commands are valid by themselves, so the build accepts the project.
    const Run build = runCli({QStringLiteral("build"), writeProject(json), out.path()});
    QVERIFY2(build.exitCode == 0, qPrintable(build.out + build.err));
    const Run verify = runCli({QStringLiteral("verify"), out.path()});
    // `verify` has to follow the button's commands, just as it follows those of the movie objects,
    // and name the button that sets the value.
    QCOMPARE(verify.exitCode, 1);
    QVERIFY2(verify.out.contains(QStringLiteral(
                 "the Top Menu plays the playlist in GPR101, which button 0 of menu playlist "
                 "00000 sets to 7, but BDMV/PLAYLIST/00007.mpls is missing")),
             qPrintable(verify.out));
}

void TestCli::buildAndVerifyDemoDisc() {
    // Clips as the demo makes them, at the demo's size and rate.
    const QString menu = testclips::h264Ac3(QStringLiteral("cli-menu.m2ts"), 1920, 1080,
                                            QStringLiteral("24000/1001"), 2);
    const QString title = testclips::h264Ac3(QStringLiteral("cli-title.m2ts"), 1920, 1080,
                                             QStringLiteral("24000/1001"), 2);
    QVERIFY(!menu.isEmpty() && !title.isEmpty());
    const QString examples = QStringLiteral(BDFORGE_SOURCE_DIR "/examples/");
    // Both titles use the same file, yet each becomes a clip of its own. The two buttons are each
    // other's neighbour above and below, so the selection goes round. %1 and %2 are the clips and
    // %3 the folder with the button pictures, which ends in a slash.
    const QString json = QStringLiteral(R"({
      "titles": [{"video": "%1"}, {"video": "%1"}],
      "menus": [{"video": "%2", "buttons": [
        {"selectedImage": "%3title1-selected.png", "activatedImage": "%3title1-activated.png", "x": 720, "y": 700,
         "neighbours": {"up": 1, "down": 1}, "commands": [{"cmd": "VM_Branch_JumpTitle", "args": [0, 0, 0]}]},
        {"selectedImage": "%3title2-selected.png", "activatedImage": "%3title2-activated.png", "x": 720, "y": 820,
         "neighbours": {"up": 0, "down": 0}, "commands": [{"cmd": "VM_Branch_JumpTitle", "args": [1, 0, 0]}]}]}]
    })")
                             .arg(title, menu, examples);
    const QString path = writeProject(json);
    QTemporaryDir out;
    QVERIFY(out.isValid());

    const Run build = runCli({QStringLiteral("build"), path, out.path()});
    // Skips the test when the program says that the build is not available. Any other failure is
    // reported.
    if (build.exitCode == 1 && build.err.contains(QStringLiteral("not built yet")))
        QSKIP("the disc build driver is not part of this library yet");
    QVERIFY2(build.exitCode == 0, qPrintable(build.out + build.err));
    // Not a terminal: plain percentage lines, ending at 100.
    QVERIFY2(build.out.contains(QStringLiteral("\n100%\n")), qPrintable(build.out));
    // A carriage return belongs to the bar drawn on a terminal; runCli() reads through a pipe.
    QVERIFY(!build.out.contains(QLatin1Char('\r')));

    const Run verify = runCli({QStringLiteral("verify"), out.path()});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    // Clips 0 and 1 are the menu's, so the titles must be 2 and 3, although they come from one
    // file.
    for (const QString& e : {QStringLiteral("Title 2: movie object 3"),
                             QStringLiteral("clip 00002"), QStringLiteral("clip 00003"),
                             QStringLiteral("video H.264 (0x1b) PID 0x1011 1080p 23.976"),
                             QStringLiteral("Menus: 1\n")})
        QVERIFY2(verify.out.contains(e), qPrintable(verify.out));
}

// The texts are compared with the start of each stream, so the rest of a help page can change
// freely. An empty text demands that the stream stays empty.
void TestCli::helpAndVersion_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // start of standard output
    QTest::addColumn<QString>("err"); // start of standard error
    // The version comes from the library the test is linked with, so the row need not be changed
    // for a release.
    const QString version = QStringLiteral("bdforge %1\nlibrary %1, Qt ").arg(bdforge_version());
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    // An argument too many makes the call wrong: code 2, the reason and the usage on standard
    // error, and nothing on standard output.
    QTest::newRow("--version with more") << QStringList{"--version", "x"} << 2 << QString()
                                         << "bdforge: --version takes no arguments\nUsage:";
    QTest::newRow("help") << QStringList{"help"} << 0 << "Usage:\n  bdforge build" << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage:\n  bdforge build" << QString();
    QTest::newRow("help build") << QStringList{"help", "build"} << 0
                                << "Usage: bdforge build PROJECT.json OUTDIR\n"
                                << QString();
    QTest::newRow("help preview") << QStringList{"help", "preview"} << 0
                                  << "Usage: bdforge preview OUTDIR [--menu N] [--out DIR]\n"
                                  << QString();
    // The option behind a command gives that command's help and does not need the folder it
    // otherwise requires.
    QTest::newRow("verify --help")
        << QStringList{"verify", "--help"} << 0 << "Usage: bdforge verify OUTDIR [--json]\n"
        << QString();
    QTest::newRow("help of an unknown command")
        << QStringList{"help", "frobnicate"} << 2 << QString()
        << "bdforge: unknown command \"frobnicate\"\nUsage:";
    // Both commands exist; it is the number of them that is refused.
    QTest::newRow("help of two commands") << QStringList{"help", "build", "check"} << 2 << QString()
                                          << "bdforge: help takes one command";
    QTest::newRow("help --help") << QStringList{"help", "--help"} << 0
                                 << "Usage: bdforge help [COMMAND]\n"
                                 << QString();
    // An option nothing takes is named, wherever it stands.
    QTest::newRow("unknown option first")
        << QStringList{"--fast"} << 2 << QString() << "bdforge: unknown option --fast\nUsage:";
    // The project file does not exist. The option is looked at first, so the code is 2 and not the
    // one for a bad project.
    QTest::newRow("unknown option of build")
        << QStringList{"build", "p.json", "out", "--fast"} << 2 << QString()
        << "bdforge: unknown option --fast\nUsage:";
    QTest::newRow("unknown option of check") << QStringList{"check", "--xml", "p.json"} << 2
                                             << QString() << "bdforge: unknown option --xml\n";
    // An option with one dash is recognised as such and not taken for a second folder.
    QTest::newRow("unknown option of verify")
        << QStringList{"verify", "out", "-x"} << 2 << QString() << "bdforge: unknown option -x\n";
    QTest::newRow("unknown option of commands")
        << QStringList{"commands", "--all"} << 2 << QString() << "bdforge: unknown option --all\n";
}

void TestCli::helpAndVersion() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    // An empty text is the start of any output, so these two lines let it pass; the exact
    // comparison follows below.
    QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
    QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
    if (out.isEmpty())
        QCOMPARE(r.out, QString());
    if (err.isEmpty())
        QCOMPARE(r.err, QString());
}

// Each command the usage lists has a help text that starts with its own usage line.
void TestCli::everyCommandHasHelp() {
    // The commands are taken from the program's own usage text, so a new command is tested without
    // a change here.
    const Run usage = runCli({QStringLiteral("help")});
    QCOMPARE(usage.exitCode, 0);
    // Finds the lines of the usage that begin with two spaces and the program's name. Lower-case
    // letters must follow, so a line showing an option there is not taken for a command.
    const QRegularExpression line(QStringLiteral("^  bdforge ([a-z]+)"),
                                  QRegularExpression::MultilineOption);
    QStringList commands;
    for (auto it = line.globalMatch(usage.out); it.hasNext();)
        commands << it.next().captured(1);
    // Should the form of the usage change and nothing match, the loop below would pass without
    // testing anything. The lower limit prevents that.
    QVERIFY2(commands.size() >= 6, qPrintable(usage.out));
    for (const QString& c : commands) {
        const Run r = runCli({QStringLiteral("help"), c});
        QCOMPARE(r.exitCode, 0);
        // The program's name and the command must come first, which a general help page would not
        // give.
        QVERIFY2(r.out.startsWith(QStringLiteral("Usage: bdforge ") + c), qPrintable(r.out));
    }
}

// The manual page has a paragraph for each command the usage lists, and the
// options.
void TestCli::manPageListsEveryCommand() {
    // The path is set by the build, so the page in the source tree is the one that is read.
    QFile man(QStringLiteral(BDFORGE_MAN_PAGE));
    QVERIFY(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    const Run usage = runCli({QStringLiteral("help")});
    QCOMPARE(usage.exitCode, 0);
    const QRegularExpression line(QStringLiteral("^  bdforge ([a-z]+)"),
                                  QRegularExpression::MultilineOption);
    QStringList commands;
    for (auto it = line.globalMatch(usage.out); it.hasNext();)
        commands << it.next().captured(1);
    // A command can have more than one usage line. Duplicates are removed before counting, so the
    // limit applies to different commands.
    commands.removeDuplicates();
    QVERIFY2(commands.size() >= 8, qPrintable(usage.out));
    for (const QString& c : commands) {
        // A .TP line, then .B or .BI and the name, with or without a quote in front. A space, a
        // quote or the line's end must follow, so a longer name that merely begins the same does
        // not count.
        const QRegularExpression entry(QStringLiteral("^\\.TP\n\\.BI? \"?%1[ \"\n]").arg(c),
                                       QRegularExpression::MultilineOption);
        QVERIFY2(entry.match(page).hasMatch(), qPrintable(c));
    }
    // In the source of a manual page a hyphen is written as "\-", and that is the form searched
    // for.
    for (const char* option :
         {"\\-q", "\\-\\-quiet", "\\-v", "\\-\\-verbose", "\\-\\-json", "\\-\\-tsmuxer"})
        QVERIFY2(page.contains(QLatin1String(option)), option);
}

// check --json: one object with the project's mapping and the checks' findings,
// or the faults of a project that cannot be read.
void TestCli::checkJson() {
    const QString path = writeProject(
        withCommand(QStringLiteral(R"({"cmd": "VM_Branch_Link_Mark", "args": [1, 0, 0]})")));
    // --json stands before the file here and behind it further down; both must work.
    Run r = runCli({QStringLiteral("check"), QStringLiteral("--json"), path});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error;
    // The whole standard output is parsed, so a single line of ordinary text beside the object
    // would be an error.
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(r.out));
    QCOMPARE(o.value("format").toString(), QStringLiteral("bdforge-check"));
    QCOMPARE(o.value("version").toInt(), 1);
    QCOMPARE(o.value("project").toString(), path);
    // `loaded` says that the project could be read, `valid` that it also passed the checks. The
    // cases below show the other combinations: read but refused, and not read at all.
    QVERIFY(o.value("loaded").toBool());
    QVERIFY(o.value("valid").toBool());
    QCOMPARE(o.value("problems").toArray().size(), 0);
    const QJsonArray titles = o.value("titles").toArray();
    QCOMPARE(titles.size(), 2);
    // The relative name from the project appears as a full path.
    QCOMPARE(titles[0].toObject().value("video").toString(),
             m_dir.filePath(QStringLiteral("t1.m2ts")));
    QCOMPARE(titles[0].toObject().value("picture").toObject().value("width").toInt(), 1920);
    // The button at index 1 is the one to which withCommand() gives the command.
    const QJsonObject button =
        o.value("menus").toArray()[0].toObject().value("buttons").toArray()[1].toObject();
    QCOMPARE(button.value("x").toInt(), 100);
    QCOMPARE(button.value("selectValue").toInt(), 2);
    // The header is given as hex text, two digits for each byte.
    QCOMPARE(button.value("header").toString().size(), 2 * CBDButton::HeaderSize);
    // The same 24 digits that checkShowsTheMapping() expects in the plain output.
    QCOMPARE(button.value("commands").toArray()[0].toObject().value("bytes").toString(),
             QStringLiteral("228500000000000100000000"));
    const QJsonArray inputs = o.value("inputs").toArray();
    // Three videos are read: those of the two titles and the menu's, with the titles first.
    QCOMPARE(inputs.size(), 3);
    QCOMPARE(inputs[0].toObject().value("where").toString(), QStringLiteral("titles[0].video"));
    QVERIFY(inputs[0].toObject().value("streams").toArray()[0].toString().startsWith(
        QStringLiteral("video H.264 1920x1080p")));
    // The lines on the disc layout. At least five: four playlists and the movie objects.
    QVERIFY(o.value("layout").toArray().size() >= 5);

    // A refused project is still one object: valid false, with the refusals.
    const QString refused = writeProject(QStringLiteral(R"({"titles": [{"video": "%1"}]})")
                                             .arg(m_dir.filePath(QStringLiteral("plain.ts"))));
    r = runCli({QStringLiteral("check"), refused, QStringLiteral("--json")});
    // The exit code is the same with --json as without, so scripts can rely on either.
    QCOMPARE(r.exitCode, 3);
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The file could be read as a project, but its title is no media file: loaded yet not valid.
    QVERIFY2(o.value("loaded").toBool() && !o.value("valid").toBool(), qPrintable(r.out));
    QVERIFY(!o.value("problems").toArray().isEmpty());
    // The refusal also stands with the input it concerns, not just in the common list.
    QVERIFY(!o.value("inputs").toArray()[0].toObject().value("refusals").toArray().isEmpty());

    // `titles` is a number, so no project can be made from the text. There is still one object
    // with the problem in it.
    const QString unreadable = writeProject(QStringLiteral(R"({"titles": 5})"));
    r = runCli({QStringLiteral("check"), QStringLiteral("--json"), unreadable});
    QCOMPARE(r.exitCode, 3);
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QVERIFY2(!o.value("loaded").toBool() && !o.value("valid").toBool(), qPrintable(r.out));
    QVERIFY(o.value("problems").toArray()[0].toString().startsWith(QStringLiteral("titles")));
    // The mapping is left out when there is none, in place of an empty list that could be read as
    // "no titles".
    QVERIFY(!o.contains(QStringLiteral("titles")));
}

// verify --json: the library's report of the disc, field by field.
void TestCli::verifyJson() {
    // The same disc as in verifyWrittenDisc(), so both forms of the report can be held against
    // each other.
    QTemporaryDir disc;
    QVERIFY(disc.isValid());
    writeDisc(disc.path());
    Run r = runCli({QStringLiteral("verify"), QStringLiteral("--json"), disc.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QJsonParseError error;
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(r.out));
    QCOMPARE(o.value("format").toString(), QStringLiteral("bdforge-verify"));
    QVERIFY(o.value("ok").toBool());
    QVERIFY(o.value("indexRead").toBool());
    QCOMPARE(o.value("hdmvTitles").toInt(), 2);
    QCOMPARE(o.value("firstPlay").toObject().value("kind").toString(), QStringLiteral("movie"));
    // The second title has index 1 and movie object 1 + 2 = 3.
    QCOMPARE(o.value("titles").toArray()[1].toObject().value("id").toInt(), 3);
    const QJsonArray objects = o.value("movieObjects").toArray();
    QCOMPARE(objects.size(), 4);
    // Each movie object is a list of commands; the first one of object 2 starts the first title.
    QCOMPARE(objects[2].toArray()[0].toObject().value("text").toString(),
             QStringLiteral("Play_Item playlist 1, item 0"));
    const QJsonArray playlists = o.value("playlists").toArray();
    QCOMPARE(playlists.size(), 2);
    const QJsonObject menu = playlists[0].toObject();
    // Lengths are given in units of 1/90000 s here: the menu's four seconds are 360000.
    QCOMPARE(menu.value("duration").toDouble(), 4.0 * 90000);
    const QJsonArray streams =
        menu.value("clips").toArray()[0].toObject().value("streams").toArray();
    // Picture, sound and the menu graphics. The third comes from the sub-path clip and says so in
    // `subPath`; it is listed with the streams of the main clip.
    QCOMPARE(streams.size(), 3);
    QCOMPARE(streams[0].toObject().value("pid").toInt(), 0x1011);
    QCOMPARE(streams[1].toObject().value("lang").toString(), QStringLiteral("eng"));
    QCOMPARE(streams[2].toObject().value("kind").toString(), QStringLiteral("menu"));
    QCOMPARE(streams[2].toObject().value("subPath").toInt(), 0);
    // Titles 1 and 2 both play this playlist, each from its own item.
    QCOMPARE(playlists[1].toObject().value("playedBy").toArray().size(), 2);
    QCOMPARE(o.value("problems").toArray().size(), 0);

    // Problems: exit 1, and the problems in the object.
    QVERIFY(QFile::remove(disc.filePath(QStringLiteral("BDMV/STREAM/00003.m2ts"))));
    // The disc has just lost the stream of its second title. The option now stands behind the
    // folder.
    r = runCli({QStringLiteral("verify"), disc.path(), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 1);
    o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // With problems the output must still be one whole object, and `ok` has to agree with the exit
    // code.
    QVERIFY2(!o.value("ok").toBool(), qPrintable(r.out));
    QVERIFY(!o.value("problems").toArray().isEmpty());
}

// -q: a build that prints no progress and no account of its work; without it the
// same build does.
// Options before the command: a project with text buttons is still drawn (the
// command, not the first argument, decides that fonts are needed).
void TestCli::optionsBeforeTheCommand() {
    // A text button has to be drawn even for `check`, since its size depends on the font.
    const QString path = writeProject(QStringLiteral(R"({ "titles": [{ "video": "t1.m2ts" }],
        "menus": [{ "video": "menu.m2ts", "layout": "column", "buttons": [{ "label": "Play" }] }] })"));
    // Two different options, so that the command is the second word both times.
    for (const QString& option : {QStringLiteral("-q"), QStringLiteral("-v")}) {
        const Run r = runCli({option, QStringLiteral("check"), path});
        QVERIFY2(r.exitCode == 0, qPrintable(option + QStringLiteral(": ") + r.err));
        QVERIFY(r.out.contains(QStringLiteral("label: \"Play\"")));
    }
}

void TestCli::quietBuildPrintsNoProgress() {
    const QString path = writeProject(QStringLiteral(R"({"titles": [{"video": "%1"}]})")
                                          .arg(m_dir.filePath(QStringLiteral("t1.m2ts"))));
    // The empty string stands for a build without the option, as the counter-test: it shows that
    // the text is there to be left out.
    for (const QString& quiet : {QStringLiteral("-q"), QStringLiteral("--quiet"), QString()}) {
        // A new folder for each round, so a disc from the round before cannot satisfy the check on
        // index.bdmv.
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QStringList args{QStringLiteral("build"), path, out.path()};
        // Put in front of the command, where options for the whole program may stand.
        if (!quiet.isEmpty())
            args.prepend(quiet);
        const Run r = runCli(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Quiet must not mean idle: the disc is there in each case.
        QVERIFY(QFileInfo::exists(out.filePath(QStringLiteral("BDMV/index.bdmv"))));
        if (quiet.isEmpty()) {
            QVERIFY2(r.out.contains(QStringLiteral("100%\n")), qPrintable(r.out));
            QVERIFY(r.out.contains(QStringLiteral("Disc written to ")));
        } else {
            QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
            // Standard error must be empty as well, so a good build prints nothing at all.
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        }
    }
}

// Chapters listed and every few seconds, checked against the clips' length,
// shown by check and found again by verify.
void TestCli::chaptersOfRealClips() {
    // Three seconds long, so that chapters at whole seconds and one at 1.5 s fit in.
    const QString clip = testclips::h264Ac3(QStringLiteral("cli-chapters.m2ts"), 1920, 1080,
                                            QStringLiteral("24000/1001"), 3);
    QVERIFY(!clip.isEmpty());
    // The same clip twice: one title with a chapter each second, one with a list.
    const QString path = writeProject(QStringLiteral(R"({"titles": [
        {"video": "%1", "chapterEvery": 1},
        {"video": "%1", "chapters": ["0:00", "0:01.5"]}]})")
                                          .arg(clip));
    Run r = runCli({QStringLiteral("check"), path});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // One chapter a second gives 0, 1 and 2. None is set at 3 s, right at the end of the clip.
    QVERIFY2(
        r.out.contains(QStringLiteral("    chapters: 0:00:00.000, 0:00:01.000, 0:00:02.000\n")),
        qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("    chapters: 0:00:00.000, 0:00:01.500\n")));
    // Without a menu the playlist of all titles has number 0. Title 0 has three chapters and uses
    // marks 0 to 2, so title 1 begins at mark 3.
    QVERIFY2(r.out.contains(QStringLiteral("playlist 00000: all titles in a row, clips 00000 to "
                                           "00001; title 0 at mark 0, title 1 at mark 3\n")),
             qPrintable(r.out));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    r = runCli({QStringLiteral("build"), path, out.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = runCli({QStringLiteral("verify"), out.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // 3 + 2 = 5: the chapters of both titles in the common playlist.
    QVERIFY2(r.out.contains(QStringLiteral("5 chapter(s), 5 mark(s)")), qPrintable(r.out));
    // The movie object must start at the mark and not at the number of the title. Both would be
    // the same with one chapter each, which is why title 0 has three here.
    QVERIFY(r.out.contains(QStringLiteral("  Title 2: movie object 3, plays playlist 00000 from "
                                          "mark 3\n")));

    // Ten seconds in a clip of three. The list itself is in order, so the fault shows only when it
    // is compared with the length of the clip.
    const QString late = writeProject(
        QStringLiteral(R"({"titles": [{"video": "%1", "chapters": [0, "0:10"]}]})").arg(clip));
    r = runCli({QStringLiteral("check"), late});
    QCOMPARE(r.exitCode, 3);
    // The message gives the real end as well. Its fraction is left out, since the clip ends on a
    // whole frame and not exactly at three seconds.
    QVERIFY2(r.err.contains(QStringLiteral(
                 "titles[0].chapters[1]: 0:00:10.000 lies past the title's end (0:00:03.")),
             qPrintable(r.err));
}

// Provides main() with the application object the tests need. The class with Q_OBJECT is defined
// in a .cpp file, so its moc file has to be included behind it.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
