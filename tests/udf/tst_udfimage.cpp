/*
 * Builds disc images from temporary folders and checks them from several sides: the helpers of
 * imagereader.h walk the raw bytes, libudfread opens the volume, and udfinfo and a loop mount are
 * used where the machine has them. initTestCase() builds one sample disc and its image, which the
 * tests of descriptors, layout and content then share and only read. The later tests make their
 * own small trees in a temporary folder, either through DiscImage, which takes a whole disc
 * folder, or through UdfImagePlan, where plan() checks the entries and write() then fills an open
 * descriptor.
 */
#include "imagereader.h"

#include <bdforge/udf/discimage.h>
#include <bdforge/udf/udfimage.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace imagereader;

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, so the media column of
// mediaCheckAndPadding_data() does not compile without this.
Q_DECLARE_METATYPE(DISC_MEDIA_E)

namespace {

// Kept as a 64-bit value so that products such as 5 * kGiB = 5368709120 do not overflow a 32-bit
// int.
const qint64 kGiB = qint64(1) << 30;

// Creates missing parent folders, so callers can name a file deep in a tree that does not exist
// yet. An existing file is cut to nothing first, and empty bytes give an empty file and true,
// since 0 bytes written equals size 0.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The same seed gives the same bytes in every run, so a failure can be repeated. The callers give
// each file a seed of its own, so two files mixed up in the image would show as a difference in
// content.
QByteArray randomBytes(int n, quint32 seed) {
    QRandomGenerator g(seed);
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

// A sparse file of `size` bytes with a few marks written into it.
bool sparseFile(const QString& path, qint64 size, const QMap<qint64, QByteArray>& marks) {
    // The size is set before any mark is written, so the ranges between the marks stay holes and
    // read as zeros on a file system that has sparse files. False also covers a file system that
    // refuses the size, which the callers turn into a skipped test.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        return false;
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        if (!f.seek(it.key()) || f.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

// The image, or its first `bytes` (a QByteArray of Qt 5 holds less than 2 GiB).
QByteArray readImage(const QString& path, qint64 bytes = -1) {
    // A file that cannot be opened gives an empty array, the same as an empty file, so compare the
    // result with known content or a known size. The tests also read ordinary source files with
    // this.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return bytes < 0 ? f.readAll() : f.read(bytes);
}

// udfinfo's key=value report, and what it printed on standard error.
struct UdfInfo {
    // Stays -1 if the program could not be started or ended abnormally, so a comparison with 0
    // fails in those cases too.
    int exitCode = -1;
    QMap<QString, QString> values;
    QString err;
};

// Runs the tool with no time limit and collects both of its outputs. Check haveUdfinfo() first:
// without the tool the result holds exit code -1 and no values.
UdfInfo udfinfo(const QString& image) {
    UdfInfo info;
    QProcess p;
    p.start(QStringLiteral("udfinfo"), {image});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return info;
    info.exitCode = p.exitCode();
    info.err = QString::fromLocal8Bit(p.readAllStandardError());
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) {
        // The line is split at its first equals sign, so a value may contain further ones. Lines
        // without a key or without the sign are passed over. The map holds one value per key, a
        // later line replacing an earlier one, and the lines beginning with "start=" are kept out
        // of it.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !line.startsWith(QLatin1String("start=")))
            info.values.insert(line.left(eq), line.mid(eq + 1));
    }
    return info;
}

// udfinfo is an extra check, not a requirement: one test is skipped without it, the others just
// leave out that part.
bool haveUdfinfo() {
    return !QStandardPaths::findExecutable(QStringLiteral("udfinfo")).isEmpty();
}

// Writes a planned image to path; UDF_IMAGE_* result.
int writePlan(const UdfImagePlan& plan, const QString& path, std::string* message) {
    // Gives -1, with the message untouched, if the target cannot be opened. The image goes
    // straight into the named file here, with no .part file beside it; that belongs to
    // DiscImage::write(), so tests of leftovers have to go through DiscImage.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    const int r = plan.write(fd, path.toStdString(), nullptr, nullptr, message);
    ::close(fd);
    return r;
}

// Lists the temporary files of DiscImage::write(), hidden ones as well. After a write, whether it
// succeeded or failed, the list is expected to be empty.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order of their declaration; a slot
// ending in _data fills the table of rows for the slot of the same name. If initTestCase() fails,
// no other test runs, so the tests may rely on the members below being filled.
class TestUdfImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void crcOfTheStandardsExample();
    void descriptorTags_data();
    void descriptorTags();
    void tagCheckSeesDamage();
    void libudfreadReadsEveryFile();
    void streamFilesAreContiguousAndLast();
    void udfinfoReportsTheVolume();
    void loopMountGivesTheSameFiles();
    void fileAboveFourGiB();
    void namesAtTheLimits_data();
    void namesAtTheLimits();
    void mediaCheckAndPadding_data();
    void mediaCheckAndPadding();
    void failedWriteKeepsEarlierImage_data();
    void failedWriteKeepsEarlierImage();
    void fullDeviceIsReported();
    void labelsAtTheLimits_data();
    void labelsAtTheLimits();
    void nameThatIsNotUtf8();
    void nameStartingWithByteOrderMark();
    void partsOfDeadWriters();
    void labelFromAName_data();
    void labelFromAName();

private:
    // Holds the sample disc and its image for the whole run and is deleted with the test object.
    // Tests that damage or replace files use a temporary folder of their own.
    QTemporaryDir m_dir;
    QString m_disc;  // a disc folder
    QString m_image; // its image
    // The whole image in memory, read once. Tests that change bytes work on a copy, since the
    // tests after them read the same array.
    QByteArray m_bytes;
};

void TestUdfImage::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_disc = m_dir.filePath(QStringLiteral("disc"));
    // A tree shaped like a built disc: navigation files, stream files (one
    // ending on a sector boundary), empty folders and an empty file, and a
    // folder whose identifiers need more than one sector.
    QVERIFY(writeFile(m_disc + "/BDMV/index.bdmv", randomBytes(120, 1)));
    QVERIFY(writeFile(m_disc + "/BDMV/MovieObject.bdmv", randomBytes(300, 2)));
    QVERIFY(writeFile(m_disc + "/BDMV/PLAYLIST/00000.mpls", randomBytes(2048, 3)));
    QVERIFY(writeFile(m_disc + "/BDMV/CLIPINF/00000.clpi", randomBytes(777, 4)));
    QVERIFY(writeFile(m_disc + "/BDMV/STREAM/00000.m2ts", randomBytes(3 * 1000 * 1000 + 5, 5)));
    // Exactly five sectors, so no padding follows the data in its last sector. The next file, at
    // 192 * 7 = 1344 bytes, does not fill even one.
    QVERIFY(writeFile(m_disc + "/BDMV/STREAM/00001.m2ts", randomBytes(5 * 2048, 6)));
    QVERIFY(writeFile(m_disc + "/BDMV/STREAM/00002.m2ts", randomBytes(192 * 7, 7)));
    QVERIFY(writeFile(m_disc + "/BDMV/AUXDATA/empty.bin", QByteArray()));
    QVERIFY(QDir().mkpath(m_disc + "/BDMV/BACKUP"));
    QVERIFY(QDir().mkpath(m_disc + "/CERTIFICATE/BACKUP"));
    for (int i = 0; i < 60; ++i)
        QVERIFY(writeFile(m_disc + QStringLiteral("/BDMV/META/DL/bdmt_%1_with_a_long_name.xml")
                                       .arg(i, 3, 10, QLatin1Char('0')),
                          randomBytes(10 + i, quint32(100 + i))));
    // Not part of the disc: left out of the image.
    QVERIFY(writeFile(m_disc + "/preview/menu0-page.png", randomBytes(50, 8)));

    // Label and recording time are fixed rather than taken from the folder and the clock, so the
    // label can be compared later and the image does not depend on when the test runs.
    DiscImage image;
    image.setVolumeLabel(QStringLiteral("SAMPLE_DISC"));
    image.setRecordingTime(QDateTime(QDate(2026, 12, 24), QTime(17, 30, 5), Qt::UTC));
    QVERIFY2(image.addDiscFolder(m_disc), qPrintable(image.errorString()));
    m_image = m_dir.filePath(QStringLiteral("sample.iso"));
    QCOMPARE(image.write(m_image), 0);
    m_bytes = readImage(m_image);
    // The size announced by the image object must be the size on disk, and a whole number of
    // 2048-byte sectors, because the tests below turn bytes into blocks by plain division.
    QCOMPARE(qint64(m_bytes.size()), image.imageSize());
    QCOMPARE(m_bytes.size() % 2048, 0);
    QVERIFY(leftovers(m_dir.path()).isEmpty());
}

// The example of the CRC in the UDF standard: bytes 70 6A 77 give 3299.
void TestUdfImage::crcOfTheStandardsExample() {
    // The expected value is hexadecimal: 0x3299, which is 12953 in decimal.
    const uint8_t bytes[] = {0x70, 0x6A, 0x77};
    QCOMPARE(int(crcBitwise(bytes, 3)), 0x3299);
}

void TestUdfImage::descriptorTags_data() {
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("tagId");
    QTest::addColumn<uint>("location");
    // One row for each descriptor found, named after it, so a failure tells which descriptor is
    // wrong. This works because initTestCase() has filled m_bytes before any _data slot runs.
    // Trouble met during the walk itself fails the test here, before a row is added.
    QStringList problems;
    const QVector<Descriptor> found = walkDescriptors(m_bytes, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    for (const Descriptor& d : found)
        QTest::newRow(qPrintable(d.what)) << d.offset << int(d.tagId) << d.location;
}

// Every descriptor a reader reaches has a sound tag: identifier, checksum,
// CRC over the length it names, and the location it lies at.
void TestUdfImage::descriptorTags() {
    QFETCH(qint64, offset);
    QFETCH(int, tagId);
    QFETCH(uint, location);
    // The descriptor is put together again from the row's columns. Its name is left empty, since
    // the row already carries it.
    const QString problem = tagProblem(m_bytes, {QString(), offset, uint16_t(tagId), location});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The walk reaches every kind of descriptor, and the check above finds a
// changed byte in any of them.
void TestUdfImage::tagCheckSeesDamage() {
    QStringList problems;
    const QVector<Descriptor> found = walkDescriptors(m_bytes, &problems);
    QSet<int> kinds;
    for (const Descriptor& d : found)
        kinds.insert(d.tagId);
    // These are the tag identifiers the walk has to meet at least once. Without this check a walk
    // that stopped early would give fewer rows to descriptorTags() and that test would still pass.
    for (int kind : {1, 2, 4, 5, 6, 7, 8, 9, 256, 257, 266})
        QVERIFY2(kinds.contains(kind), qPrintable(QString::number(kind)));
    // 60 files in one folder: some identifiers lie in its second sector.
    int fidsInMeta = 0;
    for (const Descriptor& d : found)
        fidsInMeta += d.what.contains(QLatin1String("in /BDMV/META/DL/")) ? 1 : 0;
    // With 60 files in the folder at least 121 identifiers must be found, so one identifier per
    // file, or even two, is not enough to pass.
    QVERIFY(fidsInMeta > 2 * 60);

    for (const Descriptor& d : found) {
        QByteArray damaged = m_bytes;
        // A descriptor tag is 16 bytes long, so byte 20 lies in the body behind it, where the CRC
        // and not the tag's checksum has to notice the change. Flipping one bit with XOR makes
        // certain that the byte differs, whatever it held. Each round starts from a fresh copy, so
        // damage does not add up.
        damaged[int(d.offset + 20)] = char(damaged[int(d.offset + 20)] ^ 0x40);
        QVERIFY2(!tagProblem(damaged, d).isEmpty(), qPrintable(d.what));
    }
}

// libudfread, the reader of libbluray, finds the same tree with the same bytes.
void TestUdfImage::libudfreadReadsEveryFile() {
    Udf udf;
    QVERIFY(udf.open(m_image));
    QCOMPARE(QString::fromUtf8(udfread_get_volume_id(udf.udf)), QStringLiteral("SAMPLE_DISC"));
    QMap<QString, QByteArray> inImage;
    udfTree(udf.udf, QString(), &inImage);
    // Only the two disc folders are read for comparison, so the file under preview would show up
    // as an extra key if it had got into the image.
    const QMap<QString, QByteArray> inFolder =
        folderTree(m_disc, {QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")});
    // The names are compared before the contents, so a missing or extra file is reported as such
    // and not as a difference in data.
    QCOMPARE(inImage.keys(), inFolder.keys());
    QCOMPARE(inImage, inFolder);
}

// Each file's data is one run of sectors; the stream files follow one another
// after all other files, each from a 64 KiB boundary.
void TestUdfImage::streamFilesAreContiguousAndLast() {
    Udf udf;
    QVERIFY(udf.open(m_image));
    // Gives the sector at which a block of a file lies, the block being counted from the start of
    // the file. A file that cannot be opened gives 0, which is why the first result is checked to
    // be above 0 before others are measured against it.
    auto lba = [&](const char* path, uint32_t block) {
        UDFFILE* f = udfread_file_open(udf.udf, path);
        const uint32_t l = f ? udfread_file_lba(f, block) : 0;
        if (f)
            udfread_file_close(f);
        return l;
    };
    // Rounds up to the next multiple of 32 sectors, which is 64 KiB; a sector already on such a
    // boundary stays where it is. For example 1465 becomes 1496 / 32 * 32 = 1472.
    auto cluster = [](uint32_t sector) { return (sector + 31) / 32 * 32; };
    const uint32_t s0 = lba("/BDMV/STREAM/00000.m2ts", 0);
    // The length from initTestCase() rounded up to sectors: 3000005 bytes need 1465. The last
    // block must then lie 1464 sectors after the first, and the next stream file must start 1472
    // sectors after s0, the first boundary past the end.
    const uint32_t s0blocks = (3 * 1000 * 1000 + 5 + 2047) / 2048;
    QVERIFY(s0 > 0);
    QCOMPARE(s0 % 32, 0u);
    QCOMPARE(lba("/BDMV/STREAM/00000.m2ts", s0blocks - 1), s0 + s0blocks - 1);
    const uint32_t s1 = lba("/BDMV/STREAM/00001.m2ts", 0);
    QCOMPARE(s1, cluster(s0 + s0blocks));
    QCOMPARE(lba("/BDMV/STREAM/00001.m2ts", 4), s1 + 4);
    // The second stream file takes five sectors, s1 to s1 + 4, so the first free one is s1 + 5 and
    // the third file starts at s1 + 32.
    QCOMPARE(lba("/BDMV/STREAM/00002.m2ts", 0), cluster(s1 + 5));
    for (const char* other : {"/BDMV/index.bdmv", "/BDMV/MovieObject.bdmv",
                              "/BDMV/PLAYLIST/00000.mpls", "/BDMV/CLIPINF/00000.clpi"})
        QVERIFY2(lba(other, 0) < s0, other);
}

void TestUdfImage::udfinfoReportsTheVolume() {
    if (!haveUdfinfo())
        QSKIP("udfinfo (udftools) is not installed; scripts/setup-deps installs it");
    const UdfInfo info = udfinfo(m_image);
    QCOMPARE(info.exitCode, 0);
    // An exit code of 0 is not enough: anything the tool prints on standard error, a warning
    // included, fails the test.
    QVERIFY2(info.err.isEmpty(), qPrintable(info.err));
    QCOMPARE(info.values.value("udfrev"), QStringLiteral("2.50"));
    QCOMPARE(info.values.value("label"), QStringLiteral("SAMPLE_DISC"));
    QCOMPARE(info.values.value("vid"), QStringLiteral("SAMPLE_DISC"));
    QCOMPARE(info.values.value("integrity"), QStringLiteral("closed"));
    QCOMPARE(info.values.value("accesstype"), QStringLiteral("readonly"));
    QCOMPARE(info.values.value("blocks").toLongLong(), qint64(m_bytes.size() / 2048));
    // 68 files; the root, BDMV with 7 folders, CERTIFICATE with one.
    QCOMPARE(info.values.value("numfiles").toInt(), 68);
    // The files are 8 named one by one in initTestCase() plus the 60 in META/DL. The folders are
    // the root, BDMV, the seven below it (PLAYLIST, CLIPINF, STREAM, AUXDATA, BACKUP, META and
    // META/DL), CERTIFICATE and its BACKUP: 1 + 1 + 7 + 1 + 1 = 11.
    QCOMPARE(info.values.value("numdirs").toInt(), 11);
}

void TestUdfImage::loopMountGivesTheSameFiles() {
    if (::geteuid() != 0)
        QSKIP("a loop mount needs root; not tried");
    QTemporaryDir mnt;
    QVERIFY(mnt.isValid());
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-o"), QStringLiteral("loop,ro"), QStringLiteral("-t"),
                 QStringLiteral("udf"), m_image, mnt.path()});
    // A refused mount skips the test instead of failing it, since even root may lack loop devices
    // or the udf file system, for instance in a container.
    if (!mount.waitForFinished(-1) || mount.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("this machine does not allow the loop mount: %1")
                             .arg(QString::fromLocal8Bit(mount.readAllStandardError()).trimmed())));
    const QMap<QString, QByteArray> mounted =
        folderTree(mnt.path(), {QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")});
    // Unmounted before the comparison: QCOMPARE returns from the function when it fails, which
    // would leave the image mounted on a folder about to be deleted. The tree has been read
    // completely by then.
    QProcess::execute(QStringLiteral("umount"), {mnt.path()});
    QCOMPARE(mounted, folderTree(m_disc, {QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
}

// A stream file beyond 4 GiB: six extents below 1 GiB each, bytes in place
// at the extent and 4 GiB boundaries, the source's holes kept as holes.
void TestUdfImage::fileAboveFourGiB() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const qint64 size = 5 * kGiB + 1234;
    // An allocation descriptor has 30 bits for its length, and an extent that another one follows
    // must be whole sectors, so the longest is 1 GiB less one sector, 1073739776 bytes. Five of
    // them leave 5 * 2048 + 1234 = 11474 bytes of this file for the sixth.
    const qint64 extent = kGiB - 2048;
    // The marks straddle the places where an offset could go wrong: the end of the first and of
    // the fifth extent, and 4 GiB, where a 32-bit offset wraps. The others sit at the very start
    // and, with 9 characters at size - 9, at the very end of the file.
    const QMap<qint64, QByteArray> marks{{0, "first bytes"},
                                         {extent - 5, "across the first extent"},
                                         {4 * kGiB - 3, "across 4 GiB"},
                                         {5 * extent - 7, "across the fifth"},
                                         {size - 9, "last byte"}};
    const QString stream = dir.filePath(QStringLiteral("big.m2ts"));
    if (!sparseFile(stream, size, marks))
        QSKIP("the temporary folder cannot hold a sparse 5 GiB file");

    UdfImageEntry e;
    e.path = "BDMV/STREAM/00000.m2ts";
    e.source = QFile::encodeName(stream).toStdString();
    e.size = uint64_t(size);
    UdfImagePlan plan;
    std::string message;
    UdfImageOptions options;
    options.label = "BIG";
    QCOMPARE(plan.plan({e}, options, &message), int(UDF_IMAGE_OK));
    const QString image = dir.filePath(QStringLiteral("big.iso"));
    QCOMPARE(writePlan(plan, image, &message), int(UDF_IMAGE_OK));
    QCOMPARE(QFileInfo(image).size(), qint64(plan.imageSize()));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(image).constData(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. An image of
    // more than 5 GiB that takes less than 64 MiB on disk shows that the holes were not written
    // out as zeros.
    QVERIFY2(qint64(st.st_blocks) * 512 < 64 * 1024 * 1024,
             qPrintable(QString::number(qint64(st.st_blocks) * 512)));

    Udf udf;
    QVERIFY(udf.open(image));
    UDFFILE* f = udfread_file_open(udf.udf, "/BDMV/STREAM/00000.m2ts");
    QVERIFY(f);
    QCOMPARE(qint64(udfread_file_size(f)), size);
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        QByteArray got(it.value().size() + 2, 'x');
        // Room for the mark, a byte after it and, except at offset 0, a byte before it. For the
        // last mark this asks for one byte more than the file has, so the read must come back
        // short: 10 bytes of the 11 asked for.
        got.resize(it.value().size() + int(it.key() > 0) + 1);
        // One byte either side of the mark as well (zeros, where the file has them).
        const qint64 from = qMax<qint64>(it.key() - 1, 0);
        QCOMPARE(qint64(udfread_file_seek(f, from, UDF_SEEK_SET)), from);
        const ssize_t n = udfread_file_read(f, got.data(), size_t(got.size()));
        const QByteArray want =
            QByteArray(int(it.key() - from), '\0') + it.value() +
            (it.key() + it.value().size() < size ? QByteArray(1, '\0') : QByteArray());
        QCOMPARE(got.left(int(n)), want);
    }
    udfread_file_close(f);

    // The file entry lists six extents, all but the last of the longest length.
    QByteArray head = readImage(image, 4 * 1024 * 1024);
    QStringList problems;
    bool seen = false;
    for (const Descriptor& d : walkDescriptors(head, &problems)) {
        if (d.what != QLatin1String("EFE /BDMV/STREAM/00000.m2ts"))
            continue;
        seen = true;
        QVERIFY2(tagProblem(head, d).isEmpty(), qPrintable(tagProblem(head, d)));
        const auto* p = reinterpret_cast<const uint8_t*>(head.constData() + d.offset);
        QCOMPARE(qint64(le64(p + 56)), size);
        // Six allocation descriptors of 16 bytes each, 96 bytes in all. They are read from offset
        // 216 on, directly behind the fixed part of the extended file entry.
        QCOMPARE(int(le32(p + 212)), 6 * 16);
        qint64 total = 0;
        for (int i = 0; i < 6; ++i) {
            // The top two bits of the length field give the type of the extent, so they are masked
            // off before the lengths are added up.
            const uint32_t length = le32(p + 216 + 16 * i) & 0x3FFFFFFF;
            QVERIFY(length < kGiB);
            QCOMPARE(int(le16(p + 216 + 16 * i + 8)), 0); // physical partition
            total += length;
        }
        QCOMPARE(total, size);
    }
    QVERIFY(seen);

    if (haveUdfinfo()) {
        const UdfInfo info = udfinfo(image);
        QCOMPARE(info.exitCode, 0);
        QVERIFY2(info.err.isEmpty(), qPrintable(info.err));
    }
}

void TestUdfImage::namesAtTheLimits_data() {
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<bool>("accepted");
    // A UDF file identifier has at most 255 bytes, the first of which tells whether the characters
    // take one or two bytes. That leaves 254 characters up to U+00FF, or 254 / 2 = 127 once a
    // single character lies beyond it.
    const QString a254(254, QLatin1Char('a'));
    const QString greek127(127, QChar(0x03BB));
    QTest::newRow("254 characters up to U+00FF") << QStringList{a254} << true;
    QTest::newRow("255 characters up to U+00FF")
        << QStringList{QString(255, QLatin1Char('b'))} << false;
    QTest::newRow("254 accented characters") << QStringList{QString(254, QChar(0xE9))} << true;
    QTest::newRow("127 characters beyond U+00FF") << QStringList{greek127} << true;
    QTest::newRow("128 characters beyond U+00FF")
        << QStringList{QString(128, QChar(0x03BB))} << false;
    QTest::newRow("one character beyond U+00FF makes all two bytes")
        << QStringList{QString(126, QLatin1Char('c')) + QChar(0x0416)} << true;
    // The five names have 3 * 254 + 200 + 52 = 1014 characters. With one encoding byte for each
    // name and four separators that makes 1023; the next row has one character more.
    QTest::newRow("path of 1023 bytes")
        << QStringList{a254, a254, a254, QString(200, QLatin1Char('d')),
                       QString(52, QLatin1Char('e'))}
        << true;
    QTest::newRow("path of 1024 bytes")
        << QStringList{a254, a254, a254, QString(200, QLatin1Char('d')),
                       QString(53, QLatin1Char('e'))}
        << false;
    QTest::newRow("character beyond the BMP")
        << QStringList{QStringLiteral("clip\U0001F600")} << false;
    QTest::newRow("dot dot") << QStringList{QStringLiteral("BDMV"), QStringLiteral("..")} << false;
}

// Names and paths up to the UDF limits go into the image and come back out as
// they were; longer ones are refused with a message before anything is written.
void TestUdfImage::namesAtTheLimits() {
    QFETCH(QStringList, path);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    QVERIFY(writeFile(source, "content"));
    UdfImageEntry e;
    e.path = path.join(QLatin1Char('/')).toStdString();
    e.source = QFile::encodeName(source).toStdString();
    // Must be the length of "content", as the plan works with the size given in the entry.
    e.size = 7;
    UdfImagePlan plan;
    std::string message;
    const int r = plan.plan({e}, UdfImageOptions(), &message);
    if (!accepted) {
        // A refused tree needs a message as well as the result code, and the test ends here
        // because there is no plan to write.
        QCOMPARE(r, int(UDF_IMAGE_BAD_TREE));
        QVERIFY(!message.empty());
        return;
    }
    QCOMPARE(r, int(UDF_IMAGE_OK));
    const QString image = dir.filePath(QStringLiteral("names.iso"));
    QCOMPARE(writePlan(plan, image, &message), int(UDF_IMAGE_OK));
    Udf udf;
    QVERIFY(udf.open(image));
    QMap<QString, QByteArray> tree;
    udfTree(udf.udf, QString(), &tree);
    const QString want = path.join(QLatin1Char('/'));
    QVERIFY2(tree.contains(want), qPrintable(QStringList(tree.keys()).join(QLatin1Char('|'))));
    // udfTree() stores the SHA-1 of each file under its path without a leading slash, so the
    // expected value is a hash and not the content.
    QCOMPARE(tree.value(want), QCryptographicHash::hash("content", QCryptographicHash::Sha1));
    if (haveUdfinfo()) {
        const UdfInfo info = udfinfo(image);
        QVERIFY2(info.err.isEmpty(), qPrintable(info.err));
    }
}

void TestUdfImage::mediaCheckAndPadding_data() {
    QTest::addColumn<qint64>("streamSize");
    QTest::addColumn<DISC_MEDIA_E>("media");
    QTest::addColumn<bool>("pad");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("imageSize"); // 0: not padded, just checked

    QTest::newRow("fits a BD-25") << qint64(1000000) << DISC_MEDIA_BD25 << false << 0 << qint64(0);
    QTest::newRow("padded to a BD-25")
        << qint64(1000000) << DISC_MEDIA_BD25 << true << 0 << qint64(25025314816);
    QTest::newRow("padded to a BD-50")
        << qint64(1000000) << DISC_MEDIA_BD50 << true << 0 << qint64(50050629632);
    // The stream alone is as large as the disc, so the file system around it no longer fits. In
    // the next row the stream leaves 100000 bytes free, fewer than 49 sectors, and padding must
    // not hide that this is too little.
    QTest::newRow("too big for a BD-25")
        << qint64(25025314816) << DISC_MEDIA_BD25 << false << int(UDF_IMAGE_TOO_BIG) << qint64(0);
    QTest::newRow("too big for a BD-50, padded") << qint64(50050629632 - 100000) << DISC_MEDIA_BD50
                                                 << true << int(UDF_IMAGE_TOO_BIG) << qint64(0);
    QTest::newRow("a BD-25's worth fits a BD-50")
        << qint64(25025314816) << DISC_MEDIA_BD50 << false << 0 << qint64(0);
}

// The size is checked against the media before anything is written; padding
// makes the image the media's size with the last anchor in its last sector.
void TestUdfImage::mediaCheckAndPadding() {
    QFETCH(qint64, streamSize);
    QFETCH(DISC_MEDIA_E, media);
    QFETCH(bool, pad);
    QFETCH(int, result);
    QFETCH(qint64, imageSize);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString disc = dir.filePath(QStringLiteral("disc"));
    QVERIFY(writeFile(disc + "/BDMV/index.bdmv", randomBytes(100, 9)));
    const QString stream = disc + "/BDMV/STREAM/00000.m2ts";
    // The streams are as large as 50 GB but hold four bytes of data, so the test needs little disk
    // space if the file system keeps holes. If the file cannot be made, the row is skipped.
    if (!sparseFile(stream, streamSize, {{0, "data"}}))
        QSKIP("the temporary folder cannot hold a large sparse file");

    DiscImage image;
    image.setMedia(media);
    image.setPadToMedia(pad);
    QVERIFY(image.addDiscFolder(disc));
    const QString target = dir.filePath(QStringLiteral("disc.iso"));
    const int got = image.write(target);
    QCOMPARE(got, result);
    if (result != 0) {
        QVERIFY2(image.errorString().contains(QLatin1String("does not fit")),
                 qPrintable(image.errorString()));
        // A refused size must leave neither the image nor a part of it behind.
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(leftovers(dir.path()).isEmpty());
        return;
    }
    const qint64 size = QFileInfo(target).size();
    QCOMPARE(size, image.imageSize());
    // Rows with padding name the exact size of the media. The others only have to stay below it,
    // as their size depends on the layout.
    if (imageSize > 0)
        QCOMPARE(size, imageSize);
    else
        QVERIFY(size < DiscImage::mediaBytes(media));
    if (haveUdfinfo()) {
        const UdfInfo info = udfinfo(target);
        QCOMPARE(info.exitCode, 0);
        QVERIFY2(info.err.isEmpty(), qPrintable(info.err));
        QCOMPARE(info.values.value("blocks").toLongLong(), size / 2048);
    }
    Udf udf;
    QVERIFY(udf.open(target));
}

// The word in the first column picks the trouble that the test sets up, and the last column is the
// file its message must name: the stream for a source that cannot be read as planned, the image
// for trouble with the target.
void TestUdfImage::failedWriteKeepsEarlierImage_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("named"); // what the message names
    QTest::newRow("a source file is gone") << "gone" << int(UDF_IMAGE_READ_FAILED) << "00000.m2ts";
    QTest::newRow("a source file grew") << "grew" << int(UDF_IMAGE_READ_FAILED) << "00000.m2ts";
    QTest::newRow("the disk takes no more") << "limit" << int(UDF_IMAGE_WRITE_FAILED) << "disc.iso";
    QTest::newRow("the image is one of its files")
        << "self" << int(UDF_IMAGE_BAD_TREE) << "disc.iso";
    QTest::newRow("the image is a hard link to one of its files")
        << "hardlink" << int(UDF_IMAGE_BAD_TREE) << "disc.iso";
    QTest::newRow("the image is a symbolic link to one of its files")
        << "symlink" << int(UDF_IMAGE_BAD_TREE) << "disc.iso";
}

// Whatever fails, the earlier image stays as it was and no partial file is left.
void TestUdfImage::failedWriteKeepsEarlierImage() {
    QFETCH(QString, failure);
    QFETCH(int, result);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString disc = dir.filePath(QStringLiteral("disc"));
    const QString stream = disc + "/BDMV/STREAM/00000.m2ts";
    QVERIFY(writeFile(disc + "/BDMV/index.bdmv", randomBytes(100, 10)));
    QVERIFY(writeFile(stream, randomBytes(3 * 1024 * 1024, 11)));
    QString target = dir.filePath(QStringLiteral("disc.iso"));
    // The target now lies inside the disc folder, so addDiscFolder() finds the earlier image as
    // one of the files to pack.
    if (failure == QLatin1String("self"))
        target = disc + "/BDMV/disc.iso";
    const QByteArray earlier("an earlier image");
    const QString index = disc + "/BDMV/index.bdmv";
    if (failure == QLatin1String("hardlink"))
        QCOMPARE(
            ::link(QFile::encodeName(index).constData(), QFile::encodeName(target).constData()), 0);
    else if (failure == QLatin1String("symlink"))
        QVERIFY(QFile::link(index, target));
    else
        QVERIFY(writeFile(target, earlier));
    // Read before the write, since in the two link cases writing through the target would destroy
    // this very source file.
    const QByteArray indexBytes = readImage(index);

    DiscImage image;
    QVERIFY(image.addDiscFolder(disc));
    // Settles the plan, file sizes included, before the stream is removed or grows below. The
    // change then falls between planning and writing, which is the moment under test.
    QCOMPARE(image.prepare(), 0);
    if (failure == QLatin1String("gone"))
        QVERIFY(QFile::remove(stream));
    if (failure == QLatin1String("grew")) {
        QFile f(stream);
        QVERIFY(f.open(QIODevice::Append));
        f.write("more");
    }
    int got;
    if (failure == QLatin1String("limit")) {
        // Files may not grow beyond 1 MiB: writes fail as on a full disk.
        struct rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // The system sends SIGXFSZ to a process that exceeds the file size limit, and its default
        // action ends the process. Ignored, the write fails with an error instead. Only the soft
        // limit is lowered, so it can be raised again afterwards.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 1024 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The stream of 3 MiB makes the image cross the limit of 1 MiB partway through. Limit and
        // handler are put back before any check of the result, because a failed check returns at
        // once and would leave the limit on for the tests that follow.
        got = image.write(target);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        got = image.write(target);
    }
    QCOMPARE(got, result);
    QVERIFY2(image.errorString().contains(named), qPrintable(image.errorString()));
    // Both link cases end in "link", and there the target still has to read as index.bdmv. In all
    // other cases it has to hold the earlier image.
    QCOMPARE(readImage(target), failure.endsWith(QLatin1String("link")) ? indexBytes : earlier);
    QCOMPARE(readImage(index), indexBytes);
    QVERIFY(leftovers(QFileInfo(target).path()).isEmpty());
}

// A write error comes back with the image's name and the system's reason.
void TestUdfImage::fullDeviceIsReported() {
    // Linux offers /dev/full as a device that opens normally but answers every write with ENOSPC,
    // so a full disk can be tested without filling one.
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0)
        QSKIP("no /dev/full here");
    UdfImageEntry e;
    e.path = "BDMV/index.bdmv";
    // The entry is a folder despite its name, so no source file is needed and the only failure
    // possible comes from the output.
    e.directory = true;
    UdfImagePlan plan;
    std::string message;
    QCOMPARE(plan.plan({e}, UdfImageOptions(), &message), int(UDF_IMAGE_OK));
    // The bytes go to the descriptor; the name serves for the message, which is checked for it
    // below.
    const int r = plan.write(fd, "full.iso", nullptr, nullptr, &message);
    ::close(fd);
    QCOMPARE(r, int(UDF_IMAGE_WRITE_FAILED));
    QVERIFY2(QString::fromStdString(message).contains(QLatin1String("full.iso")), message.c_str());
    QVERIFY2(
        QString::fromStdString(message).contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
        message.c_str());
}

// The label field has 128 bytes, one for the encoding and one for the length, which leaves 126 for
// the characters: 126 of one byte or 63 of two.
void TestUdfImage::labelsAtTheLimits_data() {
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("126 characters up to U+00FF") << QByteArray(126, 'L') << true;
    QTest::newRow("127 characters up to U+00FF") << QByteArray(127, 'L') << false;
    QTest::newRow("63 characters beyond U+00FF") << QString(63, QChar(0x03BB)).toUtf8() << true;
    QTest::newRow("64 characters beyond U+00FF") << QString(64, QChar(0x03BB)).toUtf8() << false;
    // Readers give the label on as a C string, which a NUL would end.
    QTest::newRow("NUL") << QByteArray("MY\0MOVIE", 8) << false;
    QTest::newRow("not UTF-8") << QByteArray("MOVIE\xff") << false;
}

// A label the file system holds is written and read back as it was; any other
// is refused before anything is written.
void TestUdfImage::labelsAtTheLimits() {
    QFETCH(QByteArray, label);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    UdfImageEntry e;
    e.path = "BDMV";
    e.directory = true;
    UdfImageOptions options;
    options.label = label.toStdString();
    UdfImagePlan plan;
    std::string message;
    const int r = plan.plan({e}, options, &message);
    if (!accepted) {
        QCOMPARE(r, int(UDF_IMAGE_BAD_TREE));
        QVERIFY(!message.empty());
        return;
    }
    QCOMPARE(r, int(UDF_IMAGE_OK));
    const QString image = dir.filePath(QStringLiteral("label.iso"));
    QCOMPARE(writePlan(plan, image, &message), int(UDF_IMAGE_OK));
    if (haveUdfinfo())
        QCOMPARE(udfinfo(image).values.value("label"), QString::fromUtf8(label));
}

// Qt's listing leaves out a name that is not UTF-8; the image must not lose
// the file without a word.
void TestUdfImage::nameThatIsNotUtf8() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString disc = dir.filePath(QStringLiteral("disc"));
    QVERIFY(writeFile(disc + "/BDMV/index.bdmv", randomBytes(100, 20)));
    QVERIFY(QDir().mkpath(disc + "/BDMV/JAR"));
    // The bytes c3 a9 are a valid é, while ff occurs nowhere in UTF-8, so the message must show
    // the one as a letter and the other as \xFF. A QString cannot carry such a name unchanged, so
    // the file is created, and at the end removed, through the system calls with the raw bytes.
    const QByteArray odd = QFile::encodeName(disc) + "/BDMV/JAR/caf\xc3\xa9\xff.jar";
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    DiscImage image;
    QVERIFY(!image.addDiscFolder(disc));
    QCOMPARE(image.errorString(),
             QStringLiteral("The name of %1/BDMV/JAR/caf\u00e9\\xFF.jar is not UTF-8, which a "
                            "disc image cannot hold.")
                 .arg(disc));
    ::unlink(odd.constData());
}

// U+FEFF is a character like any other in a name, also at its start, where
// Qt's decoding would drop it.
void TestUdfImage::nameStartingWithByteOrderMark() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString disc = dir.filePath(QStringLiteral("disc"));
    QVERIFY(writeFile(disc + "/BDMV/index.bdmv", randomBytes(100, 21)));
    // The first three bytes are U+FEFF in UTF-8. The escape \xbf ends there only because n is not
    // a hexadecimal digit; a name starting with a to f would be read as part of it.
    const QByteArray name = "\xef\xbb\xbfnote.txt";
    const QByteArray local = QFile::encodeName(disc) + "/BDMV/" + name;
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "bom", 3), ssize_t(3));
    ::close(fd);
    DiscImage image;
    QVERIFY2(image.addDiscFolder(disc), qPrintable(image.errorString()));
    const QString target = dir.filePath(QStringLiteral("bom.iso"));
    QCOMPARE(image.write(target), int(UDF_IMAGE_OK));
    Udf udf;
    QVERIFY(udf.open(target));
    UDFDIR* bdmv = udfread_opendir(udf.udf, "/BDMV");
    QVERIFY(bdmv);
    // The file is looked up by its raw bytes, so a name that had lost its first character on the
    // way into the image would not be found.
    UDFFILE* f = udfread_file_openat(bdmv, name.constData());
    udfread_closedir(bdmv);
    QVERIFY(f);
    // Zeroed and larger than the content, so the three bytes read are followed by a NUL and can be
    // compared as a string.
    char got[8] = {0};
    QCOMPARE(udfread_file_read(f, got, sizeof got), ssize_t(3));
    udfread_file_close(f);
    QCOMPARE(QByteArray(got), QByteArray("bom"));
}

// A writer killed outright leaves its part; the next write of that image
// removes it, but never a part a live writer holds, another image's part, a
// link, or a name of another pattern.
void TestUdfImage::partsOfDeadWriters() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto at = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    QVERIFY(writeFile(at("disc.iso.Ab12Cd.part"), "killed in its last millisecond"));
    QVERIFY(writeFile(at("disc.iso.Xy34Zw.part"), "still being written"));
    const int live = ::open(QFile::encodeName(at("disc.iso.Xy34Zw.part")).constData(), O_RDWR);
    QVERIFY(live >= 0);
    // A flock belongs to the open file description, so the write below, which opens the file anew,
    // meets this lock as if another process held it. The descriptor has to stay open until write()
    // has returned, or this part would count as a dead one.
    QCOMPARE(::flock(live, LOCK_EX | LOCK_NB), 0);
    QVERIFY(writeFile(at("other.iso.Ab12Cd.part"), "another image's"));
    // Five characters between the dots where the names of real parts have six.
    QVERIFY(writeFile(at("disc.iso.Ab12C.part"), "not the pattern"));
    QVERIFY(writeFile(at("victim"), "the user's"));
    QVERIFY(QFile::link(at("victim"), at("disc.iso.Qq11Rr.part")));

    DiscImage image;
    QVERIFY(image.addDiscFolder(m_disc));
    QCOMPARE(image.write(at("disc.iso")), int(UDF_IMAGE_OK));
    ::close(live);
    // The list is sorted by name. Of all the files made above only disc.iso.Ab12Cd.part is gone:
    // it has the right pattern, belongs to this image, is a plain file and nobody holds a lock on
    // it.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("disc.iso"), QStringLiteral("disc.iso.Ab12C.part"),
                     QStringLiteral("disc.iso.Qq11Rr.part"), QStringLiteral("disc.iso.Xy34Zw.part"),
                     QStringLiteral("other.iso.Ab12Cd.part"), QStringLiteral("victim")}));
    QCOMPARE(readImage(at("victim")), QByteArray("the user's"));
    Udf udf;
    QVERIFY(udf.open(at("disc.iso")));
}

// The cuts follow the limits of labelsAtTheLimits_data(): 126 characters of one byte, 63 of two. A
// character beyond the BMP, which the label cannot hold, is dropped and the text behind it kept,
// so "!" survives.
void TestUdfImage::labelFromAName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::newRow("short") << "My Disc"
                           << "My Disc";
    QTest::newRow("130 characters up to U+00FF")
        << QString(130, QLatin1Char('d')) << QString(126, QLatin1Char('d'));
    QTest::newRow("70 characters beyond U+00FF")
        << QString(70, QChar(0x03BB)) << QString(63, QChar(0x03BB));
    QTest::newRow("a character beyond the BMP")
        << QStringLiteral("disc\U0001F600!") << QStringLiteral("disc!");
}

// A default label made from a folder's or file's name always fits, so an
// image of a folder with a long name is written with its name cut.
void TestUdfImage::labelFromAName() {
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(DiscImage::labelFromName(name), label);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString disc = dir.filePath(name);
    QVERIFY(writeFile(disc + "/BDMV/index.bdmv", randomBytes(100, 12)));
    DiscImage image;
    QVERIFY(image.addDiscFolder(disc));
    // No label is set here, so this is the default that addDiscFolder() derives from the folder's
    // name. The write must then accept it without the refusal that a label over the limit gets.
    QCOMPARE(image.volumeLabel(), label);
    const QString target = dir.filePath(QStringLiteral("label.iso"));
    QCOMPARE(image.write(target), 0);
    if (haveUdfinfo())
        QCOMPARE(udfinfo(target).values.value("label"), label);
}

// Supplies main(), which runs the slots of the class. The .moc include after it is needed because
// the class with Q_OBJECT is declared in a .cpp file, so its generated code has to be compiled as
// part of this one.
QTEST_MAIN(TestUdfImage)
#include "tst_udfimage.moc"
