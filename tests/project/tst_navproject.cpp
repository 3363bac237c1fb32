// The button commands by name, the titles' endings and the first-play clip in
// the project: read, encoded, refused with "field: problem" lines, written
// back, checked against the titles' languages and listed by discLayout().

#include "support/projectfixture.h"
#include "support/testclips.h"
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/project/navcommands.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectcheck.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace projectfixture;
using bdforge::Project;

// Feeds short JSON projects through the parser and compares what comes out: the encoded button
// commands byte by byte, the error lines word for word, the project after a trip through the
// writer, and the layout text. Two data-driven pairs cover accepted and refused commands, one
// command per row. The remaining tests build larger projects or call the encoder and the language
// check directly, where a context or report has to be made up. The parsing tests share one
// temporary folder, which initTestCase() must fill with clips and pictures before the others run.
class TestNavProject : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandsRead_data();
    void commandsRead();
    void commandsRefused_data();
    void commandsRefused();
    void writtenProjectReadsBack();
    void popupContext();
    void languagesNoTitleHas();
    void layoutNamesTheParts();

private:
    // The folder passed here is the base for relative names in the JSON, so "t1.m2ts" becomes a
    // path inside m_dir. Returns the parser's verdict; callers print the errors when a project
    // that should pass does not.
    bool parse(const QString& json, Project* project, QStringList* errors) {
        return bdforge::parseProject(json.toUtf8(), m_dir.path(), project, errors);
    }
    // Lives as long as the test object, and its folder is deleted with it, so paths held by parsed
    // projects are valid in every test.
    QTemporaryDir m_dir;
};

namespace {

// Two titles, the second with three chapters.
const char* const kTitles =
    R"([{ "video": "t1.m2ts" }, { "video": "t2.m2ts", "chapters": [0, 0.5, 0.8] }])";

// Puts the command on the second of two buttons, so results sit at menus[0].buttons[1] and a wrong
// button index would show. The two-argument arg() fills both places in one pass, so a percent sign
// in the first button's text cannot be taken for a placeholder.
QString withNamed(const QString& command) {
    return project(QStringLiteral("[%1, %2]")
                       .arg(button(), button(QString(), QStringLiteral("[%1]").arg(command))),
                   QLatin1String(kTitles));
}

// Each command is 12 bytes, so 24 hex digits, with one space between commands. An empty list gives
// an empty string.
QByteArray hex(const QVector<BD_COMMAND>& commands) {
    QByteArray all;
    for (const BD_COMMAND& c : commands)
        all += QByteArray(reinterpret_cast<const char*>(c.bytes), 12).toHex() + ' ';
    return all.trimmed();
}

} // namespace

void TestNavProject::initTestCase() {
    // A failure here leaves the function at once, and Qt Test then skips the other tests instead
    // of running them without their clips.
    QVERIFY(m_dir.isValid());
    copyProjectClips(m_dir.path(), QStringLiteral("project-fixture.m2ts"));
    writeButtonPictures(m_dir.path());
}

// Titles and chapters count from 0 in the JSON but from 1 in the jump and in register 104: title
// 1, chapter 2 gives the operands 2 and 3.
void TestNavProject::commandsRead_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("bytes");
    // Register 105 = 1, then a jump to title 1.
    QTest::newRow("playAll") << R"({"cmd": "playAll"})"
                             << QByteArray("504000010000006900000001 218100000000000100000000");
    // Register 104 = chapter + 1, then a jump to the title.
    QTest::newRow("playChapter") << R"({"cmd": "playChapter", "title": 1, "chapter": 2})"
                                 << QByteArray("504000010000006800000003 218100000000000200000000");
    // The language value of "fra" (6 << 10 | 18 << 5 | 1) needs more than 12 bits.
    QTest::newRow("setAudio language")
        << R"({"cmd": "setAudio", "language": "fra"})" << QByteArray("504000010000006a00001a41");
    // The stream is given as a string on purpose: "2" must encode as the number 2. Streams (1 to
    // 32) and languages share register 106 without clashing, since even "aaa" is 1 << 10 | 1 << 5
    // | 1 = 1057.
    QTest::newRow("setAudio stream")
        << R"({"cmd": "setAudio", "stream": "2"})" << QByteArray("504000010000006a00000002");
    // "eng" is 5 << 10 | 14 << 5 | 7 = 5575, which is 0x15c7, written to register 107 (0x6b).
    QTest::newRow("setSubtitle language")
        << R"({"cmd": "setSubtitle", "language": "eng"})" << QByteArray("504000010000006b000015c7");
    // Three letters of 5 bits each never exceed 0x7fff, so 0xffff for "off" cannot be mistaken for
    // a language.
    QTest::newRow("setSubtitle off")
        << R"({"cmd": "setSubtitle", "off": true})" << QByteArray("504000010000006b0000ffff");
    // The streams the title selected again (where one did), then the resume.
    QTest::newRow("resume") << R"({"cmd": "resume"})"
                            << QByteArray("500000010000006f0000006e 484002000000006c00000000 "
                                          "504000010000006f00000002 484002000000006f00000001 "
                                          "51400001806cc06d00000000 484002000000006f00000000 "
                                          "51400001806c806d00000000 010400000000000000000000");
    // The page flag (bit 31 of the page operand) set, the button flag clear.
    QTest::newRow("showPage 0") << R"({"cmd": "showPage", "page": 0})"
                                << QByteArray("51c000030000000080000000");
}

// Each command by name as the player gets it.
void TestNavProject::commandsRead() {
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    Project p;
    QStringList errors;
    QVERIFY2(parse(withNamed(command), &p, &errors), qPrintable(errors.join('\n')));
    // Spaces only make the rows readable. Both sides lose them, so the comparison rests on the
    // bytes alone.
    QByteArray want = bytes;
    want.replace(' ', "");
    QByteArray got = hex(p.menus[0].buttons[1].commands);
    got.replace(' ', "");
    QCOMPARE(got, want);
    // One named command stays one entry in commandList however many commands it encodes to, while
    // commandSources keeps one entry for each encoded command. For resume that is 1 entry against
    // 8.
    QCOMPARE(p.menus[0].buttons[1].commandList.size(), 1);
    QCOMPARE(p.menus[0].buttons[1].commandSources.size(), p.menus[0].buttons[1].commands.size());
}

// Each row holds the whole expected line, path included, so a change in wording or in the reported
// field fails the test.
void TestNavProject::commandsRefused_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");
    const QString at = QStringLiteral("menus[0].buttons[1].commands[0]");
    QTest::newRow("chapter beyond the title's")
        << R"({"cmd": "playChapter", "title": 1, "chapter": 3})"
        << at + ".chapter: title 1 has 3 chapters (0 to 2), not 3";
    // A title with no chapter list still counts as having one chapter, index 0.
    QTest::newRow("chapter of a title without chapters")
        << R"({"cmd": "playChapter", "title": 0, "chapter": 1})"
        << at + ".chapter: title 0 has 1 chapter (0 to 0), not 1";
    QTest::newRow("title not on the disc") << R"({"cmd": "playChapter", "title": 2, "chapter": 0})"
                                           << at + ".title: must be from 0 to 1, got 2";
    QTest::newRow("chapter missing") << R"({"cmd": "playChapter", "title": 0})"
                                     << at + ".chapter: missing (the index of a chapter, from 0)";
    QTest::newRow("language in capitals")
        << R"({"cmd": "setAudio", "language": "FRA"})"
        << at + ".language: expected a three-letter ISO 639-2 language code in lower case "
                "(\"fra\"), got \"FRA\"";
    // The line names the command itself and not a field, because neither of the two fields is
    // wrong alone.
    QTest::newRow("language and stream")
        << R"({"cmd": "setAudio", "language": "fra", "stream": 1})"
        << at + ": give one of \"language\" (\"fra\") or \"stream\" (from 1)";
    // The same field is accepted for setSubtitle, so the known fields depend on the command's
    // name.
    QTest::newRow("audio off") << R"({"cmd": "setAudio", "off": true})"
                               << at + ".off: unknown field (known: cmd, language, stream)";
    QTest::newRow("audio stream 0")
        << R"({"cmd": "setAudio", "stream": 0})" << at + ".stream: must be from 1 to 32, got 0";
    QTest::newRow("subtitles off false")
        << R"({"cmd": "setSubtitle", "off": false})"
        << at + ".off: only true is meaningful (give \"language\" or \"stream\" to show "
                "subtitles)";
    QTest::newRow("page beyond the menu's")
        << R"({"cmd": "showPage", "page": 1})" << at + ".page: the menu has 1 page (0 to 0), not 1";
    QTest::newRow("page missing") << R"({"cmd": "showPage"})"
                                  << at + ".page: missing (the index of a page of this menu, "
                                          "from 0)";
    QTest::newRow("resume with a value")
        << R"({"cmd": "resume", "title": 0})" << at + ".title: unknown field (known: cmd)";
}

void TestNavProject::commandsRefused() {
    QFETCH(QString, command);
    QFETCH(QString, error);
    Project p;
    QStringList errors;
    QVERIFY(!parse(withNamed(command), &p, &errors));
    // Looks for the expected line among the errors, so further errors do not fail the row.
    QVERIFY2(errors.contains(error), qPrintable(errors.join('\n')));
}

// Commands by name, endings and the first-play clip read back from what
// projectJson writes, the same.
void TestNavProject::writtenProjectReadsBack() {
    const QString commands = QStringLiteral(
        R"([{"cmd": "playAll"}, {"cmd": "playChapter", "title": 1, "chapter": 2},
            {"cmd": "setAudio", "language": "fra"}, {"cmd": "setAudio", "stream": 2},
            {"cmd": "setSubtitle", "language": "eng"}, {"cmd": "setSubtitle", "stream": 1},
            {"cmd": "setSubtitle", "off": true}, {"cmd": "resume"},
            {"cmd": "showPage", "page": 0}])");
    QString json = project(QStringLiteral("[%1]").arg(button(QString(), commands)),
                           QStringLiteral(R"([{ "video": "t1.m2ts", "after": "stop" },
                 { "video": "t2.m2ts", "chapters": [0, 0.5, 0.8], "after": "next" }])"));
    // The field is spliced in ahead of the titles by text replacement. If the fixture's JSON no
    // longer held that exact key, nothing would be inserted and the firstPlay comparison below
    // would fail.
    json.replace(QStringLiteral(R"("titles":)"),
                 QStringLiteral(R"("firstPlay": "t1.m2ts", "titles":)"));
    Project first;
    QStringList errors;
    QVERIFY2(parse(json, &first, &errors), qPrintable(errors.join('\n')));
    QCOMPARE(first.titles[0].after, int(BD_TITLE_AFTER_STOP));
    QCOMPARE(first.titles[1].after, int(BD_TITLE_AFTER_NEXT));
    QCOMPARE(first.firstPlay, m_dir.filePath(QStringLiteral("t1.m2ts")));
    const QByteArray written = bdforge::projectJson(first).toJson();
    Project second;
    QVERIFY2(parse(QString::fromUtf8(written), &second, &errors),
             qPrintable(errors.join('\n') + QLatin1Char('\n') + QString::fromUtf8(written)));
    QCOMPARE(second.titles[0].after, first.titles[0].after);
    QCOMPARE(second.titles[1].after, first.titles[1].after);
    QCOMPARE(second.firstPlay, first.firstPlay);
    const auto& a = first.menus[0].buttons[0];
    const auto& b = second.menus[0].buttons[0];
    QCOMPARE(b.commandList.size(), 9);
    // Names and arguments are compared one by one because equal bytes alone would not show that
    // the named form survived the writing.
    for (int k = 0; k < a.commandList.size(); ++k) {
        QCOMPARE(b.commandList[k].name, a.commandList[k].name);
        QCOMPARE(b.commandList[k].args, a.commandList[k].args);
    }
    QCOMPARE(hex(b.commands), hex(a.commands));
    // The default ending is not written.
    Project plain;
    QVERIFY(parse(project(QStringLiteral("[%1]").arg(button())), &plain, &errors));
    QVERIFY(!bdforge::projectJson(plain).toJson().contains("\"after\""));
    QVERIFY(!bdforge::projectJson(plain).toJson().contains("firstPlay"));
}

// In a pop-up over a title, playChapter of that title links to the mark, and
// a language choice also switches the playing stream.
void TestNavProject::popupContext() {
    bdforge::NavButtonContext popup;
    // With title 1 playing, chapter 2 becomes a link to mark 2, counted from 0, and needs no
    // register. Title 0 takes the ordinary two-command route.
    popup.popupTitle = 1;
    // The order matters: "fra" is second here, which is why the switch below selects stream 2.
    popup.audioLanguages = QStringList{QStringLiteral("eng"), QStringLiteral("fra")};
    QVector<BD_COMMAND> out;
    QString error;
    QVERIFY(
        bdforge::encodeNamedNavCommand(QStringLiteral("playChapter"), {1, 2}, popup, &out, &error));
    QCOMPARE(hex(out), QByteArray("228500000000000200000000"));
    // Emptied between calls so that each size and index below concerns one call's commands only.
    out.clear();
    QVERIFY(
        bdforge::encodeNamedNavCommand(QStringLiteral("playChapter"), {0, 2}, popup, &out, &error));
    QCOMPARE(out.size(), 2); // another title: the register and a jump
    out.clear();
    QVERIFY(bdforge::encodeNamedNavCommand(QStringLiteral("setAudio"),
                                           {bdforge::NavChoiceLanguage, bd_language_value("fra")},
                                           popup, &out, &error));
    // The choice, then audio stream 2 at once (bit 31 and the stream in bits
    // 16..27 of the destination) with the subtitle display flag as it was.
    QCOMPARE(out.size(), 7);
    // The two variants differ only in bit 14 of the destination, 0x80024000 against 0x80020000:
    // one keeps subtitles shown, the other keeps them hidden.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out[4].bytes), 12).toHex(),
             QByteArray("51c000018002400000000000"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out[6].bytes), 12).toHex(),
             QByteArray("51c000018002000000000000"));
    // The encoder is given no menu here, so it can only apply the fixed limit of 254; the page
    // count of a real menu is checked when parsing.
    QVERIFY(!bdforge::encodeNamedNavCommand(QStringLiteral("showPage"), {255},
                                            bdforge::NavButtonContext(), &out, &error));
    QCOMPARE(error, QStringLiteral("showPage: the page must be from 0 to 254, got 255"));
}

// A language choice no title can follow is refused by the check, with the
// languages the titles have.
void TestNavProject::languagesNoTitleHas() {
    Project p;
    QStringList errors;
    const QString commands = QStringLiteral(
        R"([{"cmd": "setAudio", "language": "fra"}, {"cmd": "setAudio", "language": "deu"},
            {"cmd": "setSubtitle", "language": "eng"}, {"cmd": "setSubtitle", "language": "ita"},
            {"cmd": "setAudio", "stream": 5}])");
    // Parsing accepts "deu" and "ita": they are well-formed codes, and whether a title has them is
    // left to the later check.
    QVERIFY2(parse(project(QStringLiteral("[%1]").arg(button(QString(), commands))), &p, &errors),
             qPrintable(errors.join('\n')));
    p.titles[1].subtitles.append(bdforge::SubtitleSpec());
    p.titles[1].subtitles.last().lang = QStringLiteral("eng");
    // One made-up report for each title, in title order, stands for what reading the clips would
    // give.
    QVector<bdforge::InputReport> reports(2);
    reports[0].audioLanguages = QStringList{QStringLiteral("eng")};
    reports[1].audioLanguages = QStringList{QStringLiteral("fra"), QStringLiteral("eng")};
    QStringList problems;
    QVERIFY(!bdforge::checkLanguageChoices(p, reports, &problems));
    // The whole list is compared, so "fra" and "eng" must pass, and so must stream 5, which this
    // check does not judge. "eng" is listed once although both reports have it.
    QCOMPARE(problems,
             (QStringList{QStringLiteral("menus[0].buttons[0].commands[1].language: no title has "
                                         "audio in \"deu\" (the titles' audio: eng, fra)"),
                          QStringLiteral("menus[0].buttons[0].commands[3].language: no title has "
                                         "subtitles in \"ita\" (the titles' subtitles: eng)")}));

    // Through the whole check: the fixture's audio has no language, which the disc calls "eng".
    problems.clear();
    // The reports now come from the real clips, so "fra", accepted above, is refused as well.
    QVERIFY(!bdforge::checkProject(&p, nullptr, &problems));
    QVERIFY2(problems.contains(QStringLiteral("menus[0].buttons[0].commands[0].language: no title "
                                              "has audio in \"fra\" (the titles' audio: eng)")),
             qPrintable(problems.join('\n')));
}

void TestNavProject::layoutNamesTheParts() {
    Project p;
    QStringList errors;
    QString json = project(
        QStringLiteral("[%1]").arg(button(
            QString(),
            QStringLiteral(R"([{"cmd": "playAll"}, {"cmd": "setAudio", "language": "fra"}])"))),
        QStringLiteral(R"([{ "video": "t1.m2ts", "after": "next" }, { "video": "t2.m2ts",
                            "after": "stop" }])"));
    json.replace(QStringLiteral(R"("titles":)"),
                 QStringLiteral(R"("firstPlay": "t1.m2ts", "titles":)"));
    QVERIFY2(parse(json, &p, &errors), qPrintable(errors.join('\n')));
    const QStringList lines = bdforge::discLayout(p);
    // Joined for substring searches and for failure messages; the checks on lines itself need a
    // whole line to match.
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("playlist 00004: the first-play clip (clip 00004), "
                                           "played by First Play before the menu")),
             qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("playAll: register 105")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("setAudio, setSubtitle: registers 106 and 107")),
             qPrintable(all));
    QVERIFY2(lines.contains(QStringLiteral("title 0: then title 1")), qPrintable(all));
    QVERIFY2(lines.contains(QStringLiteral("title 1: then the disc stops")), qPrintable(all));
    // No button here uses resume, so the layout must not mention it.
    QVERIFY2(!all.contains(QStringLiteral("resume")), qPrintable(all));
}

// The class is declared in a .cpp file, so its generated moc code has to be included here, after
// the declaration.
QTEST_MAIN(TestNavProject)
#include "tst_navproject.moc"
