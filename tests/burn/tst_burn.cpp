// Burning: an image written to a file that stands in for a drive and read back,
// what xorriso reports, the refusals before writing, and a stop while writing.

#include <bdforge/burn/discburner.h>
#include <bdforge/burn/xorrisotext.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>

namespace {

// Drives DiscBurner and the report parsers beside it with generated images, and compares result
// codes, error texts and the bytes left on disk. Tests that need real writing run the xorriso
// named by BDFORGE_XORRISO and are skipped without it, while mediaRefusals and stop put a shell
// script in its place. Each test that burns keeps its image and target in a QTemporaryDir of its
// own, so no row sees what another left behind. The slots ending in _data feed rows to the test of
// the same name, and cli goes through the command-line program instead of the class.
QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file. The missing image
    // in fileRefusals relies on this: it reads as empty before and after the burn.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Random sectors, a number that is not a whole write block of 32 sectors.
QString makeImage(const QString& dir, int sectors = 1465) {
    // The default of 1465 sectors is 45 blocks of 32 plus 25 sectors, so the last block is a
    // partial one. Callers that pass 64 get exactly two blocks.
    QByteArray data(sectors * 2048, '\0');
    // The fixed seed gives the same bytes in each run, so a failed comparison can be repeated.
    QRandomGenerator random(7);
    for (int i = 0; i < data.size(); i += 4) {
        // Four bytes are filled at a time. The size is a multiple of 2048, so the last copy ends
        // exactly at the end of the array.
        const quint32 v = random.generate();
        std::memcpy(data.data() + i, &v, 4);
    }
    const QString path = QDir(dir).filePath(QStringLiteral("disc.iso"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return path;
}

// An empty macro counts as not installed, and a path that is set must still name an executable
// file when the test runs.
bool haveXorriso() {
    return !QString::fromUtf8(BDFORGE_XORRISO).isEmpty() &&
           QFileInfo(QString::fromUtf8(BDFORGE_XORRISO)).isExecutable();
}

// A stand-in for xorriso that plays a drive with `toc` as its report; a write
// leaves "written" beside it, and waits for an interrupt when `hang`.
QString fakeXorriso(const QString& dir, const QString& toc, bool hang = false) {
    const QString script = QDir(dir).filePath(QStringLiteral("xorriso"));
    const QString marker = QDir(dir).filePath(QStringLiteral("written"));
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The script decides by its second argument: -as is the write and leaves the marker, any other
    // call prints the report. A burn refused after the inspection therefore leaves no marker.
    QString body =
        QStringLiteral("#!/bin/sh\ncase \"$2\" in\n-as)\n  echo started > '%1'\n").arg(marker);
    // The printed line, 1 of 10 MB, gives the burner a percentage above zero, which is what stop()
    // waits for. On an interrupt the trap replaces the marker's text and exits with 5. A shell
    // runs a trap once the foreground command has ended, so the loop sleeps in pieces of 0.05 s.
    if (hang)
        body += QStringLiteral("  trap 'echo interrupted > \"%1\"; exit 5' INT\n"
                               "  echo 'xorriso : UPDATE :    1 of   10 MB written'\n"
                               "  while :; do sleep 0.05; done\n")
                    .arg(marker);
    // The quoted END keeps the shell from expanding anything in the report, so its quotes and
    // signs come out as they were given.
    body += QStringLiteral("  exit 0;;\n*)\n  cat <<'END'\n%1\nEND\n  exit 0;;\nesac\n").arg(toc);
    f.write(body.toUtf8());
    f.close();
    // Without the execute permission the script could not be started as a program.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return script;
}

// Space is counted in sectors of 2048 bytes: 12219392s is 25,025,314,816 bytes. reports() parses
// this text, and mediaRefusals uses it as the one report that lets a burn begin.
const char* const kBlankBdr = "Drive current: -outdev '/dev/sr0'\n"
                              "Media current: BD-R sequential recording\n"
                              "Media status : is blank\n"
                              "Media space  : 12219392s\n";

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration, so a new test has to be declared here to run at all.
class TestBurn : public QObject {
    Q_OBJECT
private slots:
    void reports();
    void burnToFile();
    void fileRefusals_data();
    void fileRefusals();
    void linkAfterTheCheck_data();
    void linkAfterTheCheck();
    void dryRun();
    void mediaRefusals_data();
    void mediaRefusals();
    void stop();
    void cli_data();
    void cli();
};

void TestBurn::reports() {
    // The path in quotes after -dev is taken from each line. The vendor and model are quoted too,
    // and must not turn up in the list.
    QCOMPARE(
        xorrisoDrives(QStringLiteral("0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'BD-RE  BH16NS40'\n"
                                     "1  -dev '/dev/sr1' rwrw-- :  'ASUS    ' 'BW-16D1HT'\n")),
        (QStringList{QStringLiteral("/dev/sr0"), QStringLiteral("/dev/sr1")}));
    QVERIFY(xorrisoDrives(QStringLiteral("xorriso : SORRY : No drives found\n")).isEmpty());

    const BurnMediaState bdr = xorrisoMediaState(QString::fromLatin1(kBlankBdr));
    QVERIFY(bdr.present && bdr.blank && bdr.isBluRay() && !bdr.fileTarget);
    QCOMPARE(bdr.freeBytes, qint64(12219392) * 2048);
    const BurnMediaState none =
        xorrisoMediaState(QStringLiteral("Media current: is not present\n"));
    QVERIFY(!none.present);
    // Blank and present is not enough: the disc type is told apart as well, and the DVD row of
    // mediaRefusals shows that this ends the burn.
    const BurnMediaState dvd = xorrisoMediaState(
        QStringLiteral("Media current: DVD+RW\nMedia status : is blank\nMedia space  : 10s\n"));
    QVERIFY(dvd.present && !dvd.isBluRay());

    // The percentage comes from the two amounts, 16 / 32 = 50, and not from the first percent sign
    // in the line, which belongs to the fifo.
    QCOMPARE(xorrisoWriteProgress(QStringLiteral(
                 "xorriso : UPDATE :   16 of   32 MB written (fifo 99%) [buf  50%]")),
             50.0);
    // -1 marks a line that carries no progress, so it cannot be mistaken for a start at 0 percent.
    QCOMPARE(xorrisoWriteProgress(QStringLiteral("Beginning to write data track.")), -1.0);
}

void TestBurn::burnToFile() {
    if (!haveXorriso())
        QSKIP("xorriso is not installed");
    QTemporaryDir dir;
    const QString image = makeImage(dir.path());
    const QString target = dir.filePath(QStringLiteral("disc.bin"));
    DiscBurner burner;
    burner.setImage(image);
    burner.setDevice(target);
    // The writing percentages are all kept, since the test asks both that some arrived and that
    // the last is 100. For the read-back the latest value is enough.
    QVector<double> writing;
    double verified = 0;
    connect(&burner, &DiscBurner::progress, this, [&](DiscBurner::Stage stage, double percent) {
        if (stage == DiscBurner::Writing)
            writing << percent;
        else if (stage == DiscBurner::Verifying)
            verified = percent;
    });
    QCOMPARE(burner.burn(), int(BURN_OK));
    // A plain path gets the stdio: prefix by which xorriso addresses a file; dryRun passes the
    // prefix itself.
    QCOMPARE(burner.target(), QStringLiteral("stdio:") + target);
    // A file that does not exist yet counts as a blank medium.
    QVERIFY(burner.media().fileTarget && burner.media().blank);
    // The lengths are compared too: a write rounded up to whole blocks would leave 1472 sectors
    // instead of 1465.
    QVERIFY(readAll(target) == readAll(image));
    QVERIFY(!writing.isEmpty() && writing.last() == 100);
    QCOMPARE(verified, 100.0);

    // Written once, the file holds data: a second burn is refused, the file kept.
    QCOMPARE(burner.burn(), int(BURN_NOT_BLANK));
    QVERIFY(readAll(target) == readAll(image));
}

// The kind column tells fileRefusals how to prepare the folder, and result is the code burn() has
// to return.
void TestBurn::fileRefusals_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("result");
    QTest::newRow("holds data") << "data" << int(BURN_NOT_BLANK);
    QTest::newRow("link") << "link" << int(BURN_BAD_TARGET);
    QTest::newRow("folder") << "folder" << int(BURN_BAD_TARGET);
    QTest::newRow("no such folder") << "nofolder" << int(BURN_BAD_TARGET);
    // Naming the image as its own target is refused because that file holds data, so the code is
    // the same as for any other written file.
    QTest::newRow("the image") << "image" << int(BURN_NOT_BLANK);
    QTest::newRow("no image") << "noimage" << int(BURN_BAD_IMAGE);
}

void TestBurn::fileRefusals() {
    if (!haveXorriso())
        QSKIP("xorriso is not installed");
    QFETCH(QString, kind);
    QFETCH(int, result);
    QTemporaryDir dir;
    QString image = makeImage(dir.path(), 64);
    QString target = dir.filePath(QStringLiteral("target.bin"));
    const QByteArray before("data that must stay");
    // Each branch changes either what lies at the target's path or one of the two paths. The last
    // one, for a missing image, leaves the target as a name that does not exist yet.
    if (kind == QLatin1String("data")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    } else if (kind == QLatin1String("link")) {
        // A link to a place that does not exist yet: nothing may appear there.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere.bin")), target));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target.bin")));
    } else if (kind == QLatin1String("nofolder")) {
        target = dir.filePath(QStringLiteral("missing/target.bin"));
    } else if (kind == QLatin1String("image")) {
        target = image;
    } else {
        image = dir.filePath(QStringLiteral("none.iso"));
    }
    // Read after the branches, so it belongs to the path that is really handed to the burner.
    const QByteArray imageBytes = readAll(image);
    DiscBurner burner;
    burner.setImage(image);
    burner.setDevice(target);
    QCOMPARE(burner.burn(), result);
    QVERIFY(!burner.errorString().isEmpty());
    // Writing through the dangling link would create this file. In the other rows nothing could
    // make it.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere.bin"))));
    if (kind == QLatin1String("data"))
        QCOMPARE(readAll(target), before);
    QCOMPARE(readAll(image), imageBytes);
}

void TestBurn::linkAfterTheCheck_data() {
    QTest::addColumn<bool>("existing");
    // An empty file and a missing one both pass the check as blank, so in both rows the burn gets
    // as far as the moment of the swap.
    QTest::newRow("an empty file") << true;
    QTest::newRow("a new file") << false;
}

// A link put at the target's name after the check is not written through, nor
// is the file it names cut or removed: the burn is refused.
void TestBurn::linkAfterTheCheck() {
    if (!haveXorriso())
        QSKIP("xorriso is not installed");
    QFETCH(bool, existing);
    QTemporaryDir dir;
    const QString image = makeImage(dir.path(), 64);
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    const QString victim = dir.filePath(QStringLiteral("victim.bin"));
    // 300,000 bytes are more than the image's 64 * 2048 = 131,072, so a cut and an overwritten
    // beginning would both show in the comparison.
    const QByteArray kept(300000, 'v');
    {
        // The file object lives in a block of its own, so the data is flushed and closed before
        // the burn starts.
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kept);
    }
    if (existing) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    DiscBurner burner;
    burner.setImage(image);
    burner.setDevice(target);
    bool swapped = false;
    connect(&burner, &DiscBurner::progress, this, [&](DiscBurner::Stage stage, double percent) {
        // 100 percent of Inspecting marks the end of the check, so the swap falls between it and
        // the opening for writing. The flag keeps a repeated report from doing it again.
        if (stage == DiscBurner::Inspecting && percent == 100 && !swapped) {
            // QFile::link fails when the name is taken, so the target goes first. The result is
            // not looked at, because in the second row there is nothing to remove.
            QFile::remove(target);
            swapped = QFile::link(victim, target);
        }
    });
    QCOMPARE(burner.burn(), int(BURN_BAD_TARGET));
    // Shows that the link was in place, so the refusal cannot stem from a burn in which the swap
    // failed.
    QVERIFY(swapped);
    QVERIFY2(burner.errorString().contains(QStringLiteral("symbolic link")),
             qPrintable(burner.errorString()));
    QCOMPARE(readAll(victim), kept);
    QVERIFY(QFileInfo(target).isSymLink());
}

void TestBurn::dryRun() {
    if (!haveXorriso())
        QSKIP("xorriso is not installed");
    QTemporaryDir dir;
    const QString image = makeImage(dir.path());
    const QString target = dir.filePath(QStringLiteral("disc.bin"));
    DiscBurner burner;
    burner.setImage(image);
    burner.setDevice(QStringLiteral("stdio:") + target);
    burner.setDryRun(true);
    QCOMPARE(burner.burn(), int(BURN_OK));
    QVERIFY(burner.media().blank);
    // The free space has to be known even though nothing is written, or the dry run could not tell
    // whether the image fits.
    QVERIFY(burner.media().freeBytes >= burner.imageBytes());
    QVERIFY(!QFileInfo::exists(target));
}

// The toc column is what the script prints. BURN_OK as a result means here that the report lets
// the write begin, not that the whole burn succeeds.
void TestBurn::mediaRefusals_data() {
    QTest::addColumn<QString>("toc");
    QTest::addColumn<int>("result");
    QTest::newRow("blank BD-R") << QString::fromLatin1(kBlankBdr) << int(BURN_OK);
    // 10 sectors are 20,480 bytes against an image of 131,072.
    QTest::newRow("too small") << QStringLiteral("Media current: BD-R sequential recording\n"
                                                 "Media status : is blank\n"
                                                 "Media space  : 10s\n")
                               << int(BURN_TOO_SMALL);
    // This disc is both written and without space; the expected code shows that not being blank is
    // reported first.
    QTest::newRow("written BD-RE") << QStringLiteral("Media current: BD-RE\n"
                                                     "Media status : is written , is closed\n"
                                                     "Media space  : 0s\n")
                                   << int(BURN_NOT_BLANK);
    QTest::newRow("DVD") << QStringLiteral("Media current: DVD+RW\n"
                                           "Media status : is blank\n"
                                           "Media space  : 2295104s\n")
                         << int(BURN_NO_MEDIA);
    QTest::newRow("no disc") << QStringLiteral("Media current: is not present\n")
                             << int(BURN_NO_MEDIA);
    // A blank disc whose size is not reported is refused as no media, not as too small.
    QTest::newRow("no space said") << QStringLiteral("Media current: BD-R sequential recording\n"
                                                     "Media status : is blank\n")
                                   << int(BURN_NO_MEDIA);
    // A report without any media line means that the drive did not open, unlike the row above
    // where the drive answers that no disc is present.
    QTest::newRow("no drive") << QStringLiteral("xorriso : FAILURE : Cannot open drive\n")
                              << int(BURN_NO_DRIVE);
}

// The drive's report decides before anything is written; the read-back then
// compares what the drive holds (here the device is a plain copy of the image).
void TestBurn::mediaRefusals() {
    QFETCH(QString, toc);
    QFETCH(int, result);
    QTemporaryDir dir;
    const QString image = makeImage(dir.path(), 64);
    const QString program = fakeXorriso(dir.path(), toc);
    QVERIFY(!program.isEmpty());
    // Taken for a drive: a character device. /dev/null reads back nothing, so a
    // burn that gets that far fails its read-back.
    DiscBurner burner;
    burner.setProgram(program);
    burner.setImage(image);
    burner.setDevice(QStringLiteral("/dev/null"));
    const int rc = burner.burn();
    // In the blank row the script's write succeeds and leaves its marker, then the read-back gets
    // no bytes where 131,072 are due.
    if (result == BURN_OK) {
        QCOMPARE(burner.target(), QStringLiteral("/dev/null"));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("written"))));
        QCOMPARE(rc, int(BURN_VERIFY_FAILED));
    } else {
        QCOMPARE(rc, result);
        // The missing marker proves that the write command was not run, not merely that the right
        // code came back.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("written"))));
    }
    QVERIFY(!burner.errorString().isEmpty());
}

// A stop while writing interrupts xorriso as Ctrl+C does, and a file target it
// made is removed.
void TestBurn::stop() {
    QTemporaryDir dir;
    const QString image = makeImage(dir.path(), 64);
    // The report has to pass the inspection, blank and with 100,000 sectors for an image of 64, or
    // the burn would end before there is a write to stop.
    const QString program =
        fakeXorriso(dir.path(),
                    QStringLiteral("Media current: stdio file, overwriteable\n"
                                   "Media status : is blank\nMedia space  : 100000s\n"),
                    true);
    const QString target = dir.filePath(QStringLiteral("disc.bin"));
    DiscBurner burner;
    burner.setProgram(program);
    burner.setImage(image);
    burner.setDevice(target);
    connect(&burner, &DiscBurner::progress, this, [&](DiscBurner::Stage stage, double percent) {
        if (stage == DiscBurner::Writing && percent > 0) {
            // The stand-in makes the file as xorriso would.
            QFile(target).open(QIODevice::WriteOnly);
            // The call comes from inside burn(), which is still running further up the stack and
            // has to notice the request by itself.
            burner.cancel();
        }
    });
    QCOMPARE(burner.burn(), int(BURN_STOPPED));
    // The trap's text shows that the script got an interrupt. A plain kill would have left
    // "started" in the marker.
    QCOMPARE(readAll(dir.filePath(QStringLiteral("written"))).trimmed(), QByteArray("interrupted"));
    QVERIFY(!QFileInfo::exists(target));
}

// The rows fix the exit codes as well as the texts: 0 for a finished run, 2 for a wrong command
// line, 3 for a burn that is refused.
void TestBurn::cli_data() {
    QTest::addColumn<QStringList>("args"); // IMAGE and TARGET stand for the files
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    QTest::newRow("burned") << QStringList{QStringLiteral("IMAGE"), QStringLiteral("--device"),
                                           QStringLiteral("TARGET")}
                            << 0 << "read them back: equal";
    QTest::newRow("dry run") << QStringList{QStringLiteral("IMAGE"), QStringLiteral("--device"),
                                            QStringLiteral("TARGET"), QStringLiteral("--dry-run")}
                             << 0 << "nothing was written";
    QTest::newRow("not blank") << QStringList{QStringLiteral("IMAGE"), QStringLiteral("--device"),
                                              QStringLiteral("IMAGE")}
                               << 3 << "holds data already";
    QTest::newRow("no image") << QStringList{QStringLiteral("none.iso"), QStringLiteral("--device"),
                                             QStringLiteral("TARGET")}
                              << 3 << "cannot be read";
    QTest::newRow("no arguments") << QStringList{} << 2 << "burn takes one image file";
    QTest::newRow("bad speed") << QStringList{QStringLiteral("IMAGE"), QStringLiteral("--speed"),
                                              QStringLiteral("0")}
                               << 2 << "--speed takes a whole number";
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("IMAGE"), QStringLiteral("--eject")} << 2
        << "unknown option --eject";
}

void TestBurn::cli() {
    if (!haveXorriso())
        QSKIP("xorriso is not installed");
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString image = makeImage(dir.path(), 64);
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    // The rows are built before the temporary folder exists, so they hold the words IMAGE and
    // TARGET, and the real paths are filled in here.
    for (QString& a : args) {
        if (a == QLatin1String("IMAGE"))
            a = image;
        else if (a == QLatin1String("TARGET"))
            a = target;
    }
    QProcess cli;
    // The relative name none.iso is looked up in this folder, where no such file exists.
    cli.setWorkingDirectory(dir.path());
    cli.start(QString::fromUtf8(BDFORGE_CLI), QStringList{QStringLiteral("burn")} + args);
    QVERIFY(cli.waitForFinished(120000));
    // Both streams are joined, so a row need not say on which of them its message appears.
    const QString output =
        QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), exit);
    QVERIFY2(output.contains(message), qPrintable(output));
    // Wherever this is false the next check demands that no target exists, so the refusals and the
    // dry run are tested for leaving nothing behind.
    const bool written = exit == 0 && !args.contains(QStringLiteral("--dry-run"));
    QCOMPARE(QFileInfo::exists(target), written);
    if (written)
        QVERIFY(readAll(target) == readAll(image));
}

QTEST_MAIN(TestBurn)
#include "tst_burn.moc"
