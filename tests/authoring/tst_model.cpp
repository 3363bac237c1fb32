/*
 * Exercises the authoring classes and their free helper functions in memory, plus a few small disc
 * builds in temporary folders. Each test slot makes its own job, menu or button, changes it
 * through the public calls and reads the result back, so no state passes from one slot to the
 * next. Slots with a partner named with _data run once per row of that table, and the row holds
 * both the input and the expected result. Raw button records are filled with a marker byte first,
 * so that a stray write shows up.
 */
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table that the slot of the same name reads with QFETCH, and the column
// names and types in both must agree.
class TestModel : public QObject {
    Q_OBJECT
private slots:
    void errorMessageHoldsTheLastBuild();
    void resultCodesMatchTheReadme();
    void menusAndTitlesKeepOrder();
    void newButtonIsEmpty();
    void addCommandKeepsCountInHeader();
    void imageFromPath();
    void hugePictureRefusedBeforeDecoding();
    void fillButtonStates_data();
    void fillButtonStates();
    void streamClass_data();
    void streamClass();
    void progress_data();
    void progress();
    void errorListMessages_data();
    void errorListMessages();
};

// Each build starts its error list afresh: a failure is not reported again by
// the builds after it.
void TestModel::errorMessageHoldsTheLastBuild() {
    // One job serves the three failing builds on purpose, because a list that was not emptied
    // between builds could only show up on a reused object.
    CBDMixInfo job;
    QCOMPARE(job.errorMessage(), QString());

    // A destination below a plain file can never be made, so every build fails.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Opening for writing creates the empty file, and closing it leaves a plain file where the
    // destination path needs a folder.
    QFile blocker(tmp.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString destination = tmp.filePath("file/disc");
    QVector<QStringList> subtitles;

    QCOMPARE(job.createBDMovie(destination, subtitles), int(BD_BUILD_NO_DESTINATION));
    const QString first = job.errorMessage();
    QCOMPARE(first, QStringLiteral("Can not create destination folder."));

    // The same failure twice must give the same single message. If the second build appended to
    // the old list, the text would hold the sentence twice and differ from the first.
    QCOMPARE(job.createBDMovie(destination, subtitles), int(BD_BUILD_NO_DESTINATION));
    QCOMPARE(job.errorMessage(), first);

    // A failure of another kind replaces it.
    job.addVideo(tmp.filePath("none.m2ts"));
    // Chapter times are in milliseconds and titles count from 0 here, while the message counts
    // from 1: title 0 with -5 is reported as "Title 1" and -0:00:00.005. The clip added above does
    // not exist either, yet the chapter problem is the one reported.
    job.setChapters(0, {0, -5});
    QCOMPARE(job.createBDMovie(tmp.filePath("disc"), subtitles), int(BD_BUILD_BAD_CHAPTERS));
    QCOMPARE(job.errorMessage(),
             QStringLiteral("Title 1: the chapter time -0:00:00.005 is negative."));

    // A disc without titles or menus builds, and leaves no message.
    CBDMixInfo empty;
    // The failing build comes first so that the successful one after it has an old message to
    // clear. Without it an empty text would prove nothing.
    QCOMPARE(empty.createBDMovie(destination, subtitles), int(BD_BUILD_NO_DESTINATION));
    QCOMPARE(empty.createBDMovie(tmp.filePath("empty"), subtitles), 0);
    QCOMPARE(empty.errorMessage(), QString());
}

namespace {

// The rows of the README's table of build result codes: code, meaning.
QMap<int, QString> readmeResultCodes(QStringList& problems) {
    // Keyed by code, so a repeated code can be noticed. Problems are added to the caller's list
    // instead of failing here, since the QVERIFY macros return from the function they stand in and
    // this one has to return a map.
    QMap<int, QString> rows;
    QFile readme(QStringLiteral(BDFORGE_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("README.md cannot be read");
        return rows;
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    // The heading must match a whole line exactly. If it is absent, indexOf gives -1, the loop
    // condition stops at once and the empty map is caught by the caller's size check.
    const int start = lines.indexOf(QStringLiteral("## Result codes"));
    // Takes only rows whose first cell is a number, which skips the table's head and its dashed
    // line. The second group is greedy, so a bar inside the meaning stays part of it.
    const QRegularExpression row(QStringLiteral("^\\| (\\d+) \\| (.*) \\|$"));
    // Runs from the line after the heading to the next line that starts with '#', so numbered
    // tables in later sections are not taken for result codes.
    for (int i = start + 1; start >= 0 && i < lines.size() && !lines[i].startsWith('#'); ++i) {
        const QRegularExpressionMatch m = row.match(lines[i]);
        if (!m.hasMatch())
            continue;
        const int code = m.captured(1).toInt();
        if (rows.contains(code))
            problems << QStringLiteral("code %1 has two rows").arg(code);
        // For a repeated code the later row replaces the earlier one; the problem noted above
        // still makes the test fail.
        rows.insert(code, m.captured(2));
    }
    return rows;
}

} // namespace

// The README's table names every code the build returns, each once, and its
// meaning starts with the words bd_build_result_text gives for it.
void TestModel::resultCodesMatchTheReadme() {
    QStringList problems;
    const QMap<int, QString> rows = readmeResultCodes(problems);
    // Stops early with one clear message when the table was not found or parsed. Going on would
    // list nearly every code as missing.
    QVERIFY2(rows.size() > 20, "the README's result code table was not found");
    // The library's answer for a code that does not exist serves as the mark of an unknown code,
    // so no separate list of valid codes has to be kept here.
    const QString unknown = QString::fromUtf8(bd_build_result_text(-1));
    // Code 0 is success and is left out of the table comparison; it is compared on its own below.
    // Problems are collected over the whole range so that one run names all of them.
    for (int code = 1; code < 256; ++code) {
        const QString text = QString::fromUtf8(bd_build_result_text(code));
        const bool known = text != unknown;
        // Catches both directions: a code the library knows but the README lacks, and a README row
        // for a code the library does not know.
        if (known != rows.contains(code)) {
            problems << QStringLiteral("code %1: %2")
                            .arg(code)
                            .arg(known ? QStringLiteral("\"%1\" is missing in the README").arg(text)
                                       : QStringLiteral("in the README, but not a result code"));
            continue;
        }
        if (!known)
            continue;
        const QString meaning = rows.value(code);
        // The character just after the library's words, or a blank if the README says nothing
        // more. It makes the comparison end at a word boundary: "bad file" is accepted before "bad
        // file: details" but not before "bad files".
        const QChar after = meaning.size() > text.size() ? meaning.at(text.size()) : QChar(' ');
        if (!meaning.startsWith(text) || after.isLetterOrNumber())
            problems << QStringLiteral("code %1: the README says \"%2\", the library \"%3\"")
                            .arg(code)
                            .arg(meaning.left(text.size() + 10), text);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(QString::fromUtf8(bd_build_result_text(BD_BUILD_OK)), QStringLiteral("success"));
    // Gaps inside the numbering as well as values outside it must give the unknown text. A new
    // result code that takes one of these numbers has to be removed from this list.
    for (int code : {-1, 2, 7, 28, 32, 1000})
        QCOMPARE(QString::fromUtf8(bd_build_result_text(code)), unknown);
}

void TestModel::menusAndTitlesKeepOrder() {
    CBDMixInfo job;
    CBDMenu* made = job.createMenu();
    // Allocated with new because addMenu hands the object over to the job, which later deletes it.
    // A menu on the stack would be destroyed twice.
    CBDMenu* added = new CBDMenu;
    job.addMenu(added);
    job.addVideo(QStringLiteral("/t/a.m2ts"));
    job.addVideo(QStringLiteral("/t/b.m2ts"));
    QCOMPARE(job.menuCount(), 2);
    // Compares addresses, not contents: the job must return the very objects it made or was given,
    // in the order they came.
    QCOMPARE(job.menu(0), made);
    QCOMPARE(job.menu(1), added);
    QCOMPARE(job.videoCount(), 2);
    QCOMPARE(job.video(1), QStringLiteral("/t/b.m2ts"));

    QCOMPARE(made->width(), 0);
    QCOMPARE(made->height(), 0);
    QCOMPARE(int(made->frameRate()), 0);
    CBDButton* button = made->createButton();
    made->addButton(new CBDButton);
    QCOMPARE(made->buttonCount(), 2);
    QCOMPARE(made->button(0), button);
    // The job deletes menus and buttons; the sanitizer build checks nothing leaks.
}

void TestModel::newButtonIsEmpty() {
    CBDButton button;
    // The initializer zeroes the whole array, so every byte of a new button's record is compared,
    // including fields no other test looks at.
    const unsigned char zeros[CBDButton::HeaderSize] = {};
    QVERIFY(std::memcmp(button.buttonHeader(), zeros, sizeof zeros) == 0);
    QCOMPARE(button.commandCount(), 0);
    QVERIFY(button.selectedImage().isNull());
    QVERIFY(button.activatedImage().isNull());
    QVERIFY(button.normalImage().isNull());
}

void TestModel::addCommandKeepsCountInHeader() {
    CBDButton button;
    unsigned char* header = button.buttonHeader();
    // Marks the whole record, the count field included. The count must therefore be written from
    // the number of commands: adding 1 three times to the marker 0xABAB would give 0xABAE, not 3.
    std::memset(header, 0xAB, CBDButton::HeaderSize);

    for (int i = 0; i < 3; ++i) {
        BD_COMMAND command;
        // Gives each byte a value of its own, from 0 for the first byte of command 0 to 2 * 16 +
        // 11 = 43 for the last of command 2, so swapped commands or shifted bytes are noticed.
        for (int b = 0; b < 12; ++b)
            command.bytes[b] = static_cast<unsigned char>(i * 16 + b);
        button.addCommand(command);
    }

    QCOMPARE(button.commandCount(), 3);
    quint16 count = 0;
    // The count is two bytes at offset 33. That offset is odd, so it is copied out with memcpy and
    // not read through a quint16 pointer, which could be misaligned.
    std::memcpy(&count, header + 33, sizeof count);
    QCOMPARE(count, quint16(3));
    // The 33 bytes before the count belong to other fields and must still hold the marker.
    for (int b = 0; b < 33; ++b)
        QCOMPARE(int(header[b]), 0xAB);
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 12; ++b)
            QCOMPARE(int(button.command(i)->bytes[b]), i * 16 + b);
    }
}

void TestModel::imageFromPath() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // PNG keeps pixels exactly, so the colour can be compared for equality after loading. The
    // uneven size of 3 by 1 would also reveal swapped width and height.
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 255));
    // The format comes from the file's contents, not from its name.
    const QString path = tmp.filePath("button.dat");
    QVERIFY(picture.save(path, "PNG"));

    CBDButton button;
    button.setSelectedImage(path);
    button.setActivatedImage(path);
    button.setNormalImage(path);
    QCOMPARE(button.selectedImage().size(), QSize(3, 1));
    QCOMPARE(button.normalImage().pixel(0, 0), qRgba(10, 20, 30, 255));
    QCOMPARE(button.activatedImage().pixel(2, 0), qRgba(10, 20, 30, 255));

    // A missing file replaces the image with a null one, silently.
    const QString missing = tmp.filePath("missing.png");
    // The three states are independent: losing the selected picture must leave the activated one
    // in place.
    button.setSelectedImage(missing);
    QVERIFY(button.selectedImage().isNull());
    QVERIFY(!button.activatedImage().isNull());
    button.setNormalImage(missing);
    QVERIFY(button.normalImage().isNull());
}

// A small file that describes a picture of 20,000 x 20,000 pixels is refused from
// its header (decoding it would take 1.6 GB), the build names it, and one file used
// by several buttons is decoded once (they share its pixels).
void TestModel::hugePictureRefusedBeforeDecoding() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // A PNG of a few dozen bytes claiming 20,000 x 20,000: header, a little data, end.
    auto chunk = [](const char* type, const QByteArray& data) {
        // The PNG checksum covers the chunk's type and its data but not the length, so both are
        // joined before the checksum is taken.
        QByteArray body = QByteArray(type) + data;
        quint32 crc = 0xFFFFFFFFu;
        for (char c : body) {
            // The cast to quint8 matters where char is signed: a byte such as 0x89 would otherwise
            // be extended to 0xFFFFFF89 and spoil the upper bits of the checksum.
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xFFFFFFFFu;
        QByteArray out;
        // Writes the length and then the checksum as four bytes each, highest byte first. The body
        // goes in between, when exactly the four length bytes are out; after the checksum the size
        // is at least 12, so it is not added twice.
        for (quint32 v : {quint32(data.size()), crc}) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.append(char((v >> shift) & 0xFF));
            if (out.size() == 4)
                out.append(body);
        }
        return out;
    };
    // Width and height come first: 0x4E20 is 20000. At four bytes a pixel, 20000 * 20000 * 4 gives
    // the 1.6 GB.
    const QByteArray header = QByteArray::fromHex("00004E2000004E200806000000");
    // qCompress puts a four-byte length before its zlib stream, which PNG does not expect; mid(4)
    // drops it.
    const QByteArray png = QByteArray::fromHex("89504E470D0A1A0A") + chunk("IHDR", header) +
                           chunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) +
                           chunk("IEND", QByteArray());
    const QString huge = tmp.filePath("huge.png");
    {
        // The braces close the file, and so flush it, before the button reads it by name.
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(png) == png.size());
    }
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setWidth(1920);
    menu->setHeight(1080);
    CBDButton* button = menu->createButton();
    button->setSelectedImage(huge);
    QVERIFY(button->selectedImage().isNull());
    QVERIFY2(button->pictureProblem().contains(QLatin1String("20000 x 20000")),
             qPrintable(button->pictureProblem()));
    // The refusal is kept on the button, so the menu's validation can still report it later
    // together with the button's number.
    const QString problem = validateMenuGraphics(menu);
    QVERIFY2(problem.startsWith(QLatin1String("Button 0: The selected picture")),
             qPrintable(problem));
    // Setting the state again with a usable picture takes the refusal back.
    QImage small(8, 4, QImage::Format_ARGB32);
    small.fill(Qt::red);
    const QString good = tmp.filePath("good.png");
    QVERIFY(small.save(good));
    button->setSelectedImage(good);
    QVERIFY(button->pictureProblem().isEmpty());

    CBDButton other;
    other.setSelectedImage(good);
    other.setNormalImage(good);
    // Equal addresses prove shared pixels. constBits is needed for this, as bits() would detach
    // the image and return a copy's address.
    QCOMPARE(other.selectedImage().constBits(), button->selectedImage().constBits());
    QCOMPARE(other.normalImage().constBits(), button->selectedImage().constBits());
}

void TestModel::fillButtonStates_data() {
    // Per button the pictures it has: n normal, s selected, a activated.
    QTest::addColumn<QStringList>("pictures");
    QTest::newRow("three full buttons") << QStringList{"nsa", "nsa", "nsa"};
    QTest::newRow("no normal pictures") << QStringList{"sa", "sa"};
    // Covers a button with one picture, one without its selected picture and one with none at all,
    // to show that a missing picture leaves a gap and does not shift the numbers after it.
    QTest::newRow("gaps") << QStringList{"s", "na", "", "ns"};
}

void TestModel::fillButtonStates() {
    QFETCH(QStringList, pictures);
    // One image serves all states: the test looks at which states have a picture and which numbers
    // they get, not at pixels.
    const QImage picture(4, 2, QImage::Format_ARGB32);
    CBDMenu menu;
    for (const QString& p : pictures) {
        CBDButton* b = menu.createButton();
        // Marks every byte before the call, so the loop below can tell the fields fillButtonStates
        // writes from those it must leave alone.
        std::memset(b->buttonHeader(), 0x5A, CBDButton::HeaderSize);
        if (p.contains('n'))
            b->setNormalImage(picture);
        if (p.contains('s'))
            b->setSelectedImage(picture);
        if (p.contains('a'))
            b->setActivatedImage(picture);
    }
    menu.fillButtonStates();
    const int count = pictures.size();
    auto word = [&](int b, BD_BUTTON_FIELD_E field) { return int(menu.button(b)->word(field)); };
    for (int b = 0; b < count; ++b) {
        const QString& p = pictures[b];
        // Selected and activated pictures take numbers in pairs per button, and normal pictures
        // follow after all pairs. In the "gaps" row with four buttons, button 1 has "na": normal 2
        // * 4 + 1 = 9, activated 2 * 1 + 1 = 3 and selected 0xFFFF for none.
        const int normal = p.contains('n') ? 2 * count + b : 0xFFFF;
        const int selected = p.contains('s') ? 2 * b : 0xFFFF;
        const int activated = p.contains('a') ? 2 * b + 1 : 0xFFFF;
        // First and last are equal because each state shows a single picture and no animation.
        QCOMPARE(word(b, BD_BUTTON_NORMAL_FIRST), normal);
        QCOMPARE(word(b, BD_BUTTON_NORMAL_LAST), normal);
        QCOMPARE(word(b, BD_BUTTON_SELECTED_FIRST), selected);
        QCOMPARE(word(b, BD_BUTTON_SELECTED_LAST), selected);
        QCOMPARE(word(b, BD_BUTTON_ACTIVATED_FIRST), activated);
        QCOMPARE(word(b, BD_BUTTON_ACTIVATED_LAST), activated);
        const unsigned char* h = menu.button(b)->buttonHeader();
        QCOMPARE(int(h[BD_BUTTON_SELECTED_SOUND]), 0xFF); // no sounds
        QCOMPARE(int(h[BD_BUTTON_ACTIVATED_SOUND]), 0xFF);
        // The rest of the record is the host's.
        const int hostBytes[] = {BD_BUTTON_ID,
                                 BD_BUTTON_ID + 1,
                                 BD_BUTTON_FLAGS,
                                 BD_BUTTON_X,
                                 BD_BUTTON_RIGHT + 1,
                                 BD_BUTTON_NORMAL_FLAGS,
                                 BD_BUTTON_SELECTED_FLAGS,
                                 BD_BUTTON_COMMAND_COUNT,
                                 BD_BUTTON_COMMAND_COUNT + 1};
        // The command count is among these bytes too: no command was added, so nothing may have
        // rewritten it.
        for (int i : hostBytes)
            QCOMPARE(int(h[i]), 0x5A);
    }
}

void TestModel::streamClass_data() {
    QTest::addColumn<int>("codingType");
    QTest::addColumn<int>("streamClass");
    const int video[] = {0x01, 0x02, 0x1B, 0x24, 0xEA}; // 0x24 HEVC, of Ultra HD discs
    const int audio[] = {0x03, 0x04, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0xA1, 0xA2};
    // Mostly the neighbours of valid codes, such as 0x1A and 0x1C around 0x1B or 0x7F and 0x87
    // around the run from 0x80 to 0x86, to catch a range that is one too wide.
    const int other[] = {0x00, 0x05, 0x06, 0x1A, 0x1C, 0x7F, 0x87,
                         0x8F, 0x93, 0xA0, 0xA3, 0xE9, 0xEB, 0xFF};
    for (int type : video)
        QTest::addRow("0x%02X", type) << type << 1;
    for (int type : audio)
        QTest::addRow("0x%02X", type) << type << 2;
    QTest::addRow("0x90") << 0x90 << 3;
    QTest::addRow("0x91") << 0x91 << 4;
    QTest::addRow("0x92") << 0x92 << 5;
    for (int type : other)
        QTest::addRow("0x%02X", type) << type << 0;
}

void TestModel::streamClass() {
    QFETCH(int, codingType);
    QFETCH(int, streamClass);
    QCOMPARE(CodeType2StreamClass(static_cast<unsigned char>(codingType)), streamClass);
}

void TestModel::progress_data() {
    QTest::addColumn<QVector<qint64>>("stages");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("percent");
    QTest::addColumn<double>("overall");

    const QVector<qint64> three{100, 300, 600};
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The overall figure is the bytes of the finished stages plus the share of the running one,
    // over the total: 100 + 50 % of 300 is 250 of 1000, or 25 %.
    QTest::newRow("middle of second stage") << three << 1 << 50.0 << 25.0;
    QTest::newRow("start") << three << 0 << 0.0 << 0.0;
    QTest::newRow("end of last stage") << three << 2 << 100.0 << 100.0;
    // 50 % of 3 bytes is 1.5, truncated to 1 byte.
    QTest::newRow("stage share truncated") << QVector<qint64>{3, 7} << 0 << 50.0 << 10.0;
    // A muxer's output may outgrow its estimate; the figure is not clamped.
    QTest::newRow("stage past 100") << three << 1 << 150.0 << 55.0;
    // An index at or past the number of stages means everything is done, so the percentage passed
    // in no longer counts.
    QTest::newRow("index at end") << three << 3 << 50.0 << 100.0;
    QTest::newRow("index far past end") << three << 9 << 50.0 << 100.0;
    // A percentage that is not finite counts as no progress in the running stage, which leaves the
    // 100 finished bytes of 1000, or 10 %.
    QTest::newRow("nan percent") << three << 1 << nan << 10.0;
    QTest::newRow("infinite percent") << three << 1 << inf << 10.0;
    // Zero times infinity is not a number in floating point, so this row fails if the stage's size
    // is multiplied before the percentage is tested.
    QTest::newRow("infinite percent, empty stage") << QVector<qint64>{0, 100} << 0 << inf << 0.0;
    // With a total of 0 there is nothing to divide by; the index alone then decides between 0 and
    // 100.
    QTest::newRow("total 0, running") << QVector<qint64>{0, 0} << 1 << 50.0 << 0.0;
    QTest::newRow("total 0, past end") << QVector<qint64>{0, 0} << 2 << 50.0 << 100.0;
    QTest::newRow("total 0, nan") << QVector<qint64>{0, 0} << 0 << nan << 0.0;
    QTest::newRow("no stages") << QVector<qint64>{} << 0 << 50.0 << 100.0;
}

void TestModel::progress() {
    QFETCH(QVector<qint64>, stages);
    QFETCH(int, index);
    QFETCH(double, percent);
    QFETCH(double, overall);

    CBDMixInfo job;
    job.setProgressStages(stages);
    job.setDispositionIndex(index);
    // The spy has to exist before the callback runs, as it records only signals emitted after its
    // creation.
    QSignalSpy spy(&job, &CBDMixInfo::onProgress);

    QVERIFY(TSMuxerCallback(&job, percent));

    QCOMPARE(spy.count(), 1);
    const double reported = spy.at(0).at(0).toDouble();
    QVERIFY2(std::isfinite(reported), qPrintable(QString::number(reported)));
    // QCOMPARE allows a tiny rounding difference between doubles, but not around zero: rows that
    // expect 0.0 need exactly 0.
    QCOMPARE(reported, overall);
}

void TestModel::errorListMessages_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << 0 << QStringLiteral("Disc is full");
    QTest::newRow("function") << 1 << QStringLiteral("ERROR: bd_open function failed.");
    QTest::newRow("function with code")
        << 2 << QStringLiteral("ERROR: bd_open function failed. [Code: -12]");
    QTest::newRow("missing file")
        << 3
        << QStringLiteral(
               "ERROR: The file '/opt/app/tsMuxeR' does not exits, please reinstall program.");
}

void TestModel::errorListMessages() {
    QFETCH(int, operation);
    QFETCH(QString, expected);

    ErrorList list;
    // An entry made beforehand shows that each call appends one message and keeps the older ones
    // in front.
    list.addError(QStringLiteral("earlier"));
    switch (operation) {
    case 0:
        list.addError(QStringLiteral("Disc is full"));
        break;
    case 1:
        list.addFunctionError(QStringLiteral("bd_open"));
        break;
    case 2:
        list.addFunctionErrorWithCode(QStringLiteral("bd_open"), -12);
        break;
    case 3:
        list.addFileNotExistsError(QStringLiteral("/opt/app/tsMuxeR"));
        break;
    }
    // Compares the whole list, so an extra, missing or reordered entry fails as well as a changed
    // word.
    QCOMPARE(list, QStringList() << QStringLiteral("earlier") << expected);
}

// Runs with a core application only: QImage needs no GUI application, so the test works without a
// display.
QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
