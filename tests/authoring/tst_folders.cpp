/*
 * Checks how a Blu-ray style folder tree is built, replaced, deleted and copied, by running the
 * real functions against throwaway directories. Most tests follow one path: writeFile lays out an
 * earlier state, the function under test runs, then listTree and readFile show what is left on
 * disk. listTree and freshTree produce the same sorted text form, so a whole directory tree is
 * compared in one step, which catches leftovers as well as missing folders. Tests share no state
 * beyond the constant folder list, since each one that touches the disk makes its own temporary
 * directories.
 */
#include <bdforge/authoring/bdfolders.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Parents are listed beside their children because listTree reports each folder as an entry of its
// own. The order here is free, as freshTree sorts after adding the slashes.
const QStringList kTree = {"BDMV",
                           "BDMV/AUXDATA",
                           "BDMV/BACKUP",
                           "BDMV/BACKUP/CLIPINF",
                           "BDMV/BACKUP/PLAYLIST",
                           "BDMV/BDJO",
                           "BDMV/CLIPINF",
                           "BDMV/JAR",
                           "BDMV/META",
                           "BDMV/PLAYLIST",
                           "BDMV/STREAM",
                           "CERTIFICATE",
                           "CERTIFICATE/BACKUP"};

// Creates missing parent folders first, so callers can name deep paths directly. The result of
// mkpath is not checked because a missing folder makes the open fail. Existing content is
// replaced, since WriteOnly truncates.
bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The marker text keeps a missing file from comparing equal to an empty one, and it shows up in
// the failure message.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every entry under root (hidden ones too, links not followed), relative, sorted;
// folders end in "/".
QStringList listTree(const QString& root) {
    QStringList entries;
    // System is needed for dangling links, which Qt otherwise leaves out of the listing. Without
    // it, a broken link left behind would go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        // isDir() follows links, so the extra isSymLink() test is what keeps a link to a folder
        // without a slash. A leftover link "BDMV/STREAM" therefore cannot pass for the real folder
        // "BDMV/STREAM/".
        entries << (info.isDir() && !info.isSymLink() ? relative + "/" : relative);
    }
    // The iterator promises no order, so sorting is what makes two listings comparable.
    entries.sort();
    return entries;
}

// Gives the listing expected after a successful build. Entries in extra must already be in
// listTree form: relative, with "/" after folders and each parent folder listed too.
QStringList freshTree(const QStringList& extra = {}) {
    QStringList entries = extra;
    for (const QString& folder : kTree)
        entries << folder + "/";
    entries.sort();
    return entries;
}

} // namespace

// Qt Test finds the tests through the private slots. A slot ending in _data is not a test itself:
// it fills the table of rows for the slot it is named after, which then runs once per row.
class TestFolders : public QObject {
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void pathTemplates();
    void structureOnMissingDestination();
    void structureReplacesEarlierDisc();
    void structureFailsOnHiddenFile();
    void structureFailsOnUnmakeableDestination();
    void structureLeavesLinkTargets_data();
    void structureLeavesLinkTargets();
    void deleteDirectoryOnLinkMissingAndTrailingSlash();
    void copyAppendsSeparators_data();
    void copyAppendsSeparators();
    void copyTakesFilesOnlyAndKeepsExisting();
};

void TestFolders::fileName_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "00000";
    QTest::newRow("7") << 7 << "00007";
    QTest::newRow("42") << 42 << "00042";
    QTest::newRow("99999") << 99999 << "99999";
    // Five digits is a minimum width, not a limit: 7 is padded to "00007", while 123456 keeps all
    // its digits.
    QTest::newRow("six digits") << 123456 << "123456";
}

void TestFolders::fileName() {
    QFETCH(int, number);
    QFETCH(QString, name);
    QCOMPARE(BuildBDFileName(number), name);
}

void TestFolders::pathTemplates() {
    // A destination that holds a placeholder-like "%2" is used as given.
    const QString d = QStringLiteral("/media/disc %2 one");
    // Expected paths are written with "/" and converted, so the comparisons also hold where the
    // native separator is a backslash.
    auto native = [](const QString& p) { return QDir::toNativeSeparators(p); };

    // The scratch path lies directly under the destination, outside BDMV and CERTIFICATE, so a
    // rebuild leaves such files alone, as structureReplacesEarlierDisc checks.
    QCOMPARE(bdScratchPath(d, 3), native(d + "/__bd00003"));
    QCOMPARE(bdClipInfoPath(d, 12), native(d + "/BDMV/CLIPINF/00012.clpi"));
    QCOMPARE(bdStreamPath(d, 123456), native(d + "/BDMV/STREAM/123456.m2ts"));
    QCOMPARE(bdPlaylistPath(d, 0), native(d + "/BDMV/PLAYLIST/00000.mpls"));
    QCOMPARE(bdIndexPath(d), native(d + "/BDMV/index.bdmv"));
    QCOMPARE(bdMovieObjectPath(d), native(d + "/BDMV/MovieObject.bdmv"));
    QCOMPARE(bdBackupIndexPath(d), native(d + "/BDMV/BACKUP/index.bdmv"));
    QCOMPARE(bdBackupMovieObjectPath(d), native(d + "/BDMV/BACKUP/MovieObject.bdmv"));
    QCOMPARE(bdClipInfoFolder(d), native(d + "/BDMV/CLIPINF"));
    QCOMPARE(bdBackupClipInfoFolder(d), native(d + "/BDMV/BACKUP/CLIPINF"));
    QCOMPARE(bdPlaylistFolder(d), native(d + "/BDMV/PLAYLIST"));
    QCOMPARE(bdBackupPlaylistFolder(d), native(d + "/BDMV/BACKUP/PLAYLIST"));
}

void TestFolders::structureOnMissingDestination() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // None of the three levels exists yet, so the call has to create the parents as well.
    const QString destination = tmp.filePath("a/b/disc");

    QCOMPARE(createBDStructure(destination), 0);
    QCOMPARE(listTree(destination), freshTree());

    // Paths from the templates land in the folders just made.
    QVERIFY(writeFile(bdStreamPath(destination, 4), "ts"));
    QVERIFY(writeFile(bdBackupPlaylistFolder(destination) + "/00000.mpls", "pl"));
}

void TestFolders::structureReplacesEarlierDisc() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString d = tmp.path();
    QVERIFY(writeFile(d + "/BDMV/index.bdmv", "old"));
    QVERIFY(writeFile(d + "/BDMV/STREAM/00000.m2ts", "old"));
    // Folders outside the standard tree must go too, at any depth, and so must empty ones such as
    // the next line makes.
    QVERIFY(writeFile(d + "/BDMV/EXTRA/deep/er/file.bin", "old"));
    QVERIFY(QDir(d).mkpath("BDMV/EMPTY/folder"));
    QVERIFY(writeFile(d + "/CERTIFICATE/id.bdmv", "old"));
    QVERIFY(writeFile(d + "/CERTIFICATE/BACKUP/id.bdmv", "old"));
    QVERIFY(writeFile(d + "/notes.txt", "keep"));
    // Only the top-level BDMV is replaced. A folder of the same name further down belongs to the
    // user and stays.
    QVERIFY(writeFile(d + "/other/BDMV/file", "keep"));
    QVERIFY(writeFile(d + "/__bd00000", "keep"));

    QCOMPARE(createBDStructure(d), 0);

    // The 13 standard folders and these 5 extras must be the complete listing, so any surviving
    // "old" file fails the comparison.
    QCOMPARE(listTree(d),
             freshTree({"__bd00000", "notes.txt", "other/", "other/BDMV/", "other/BDMV/file"}));
    QCOMPARE(readFile(d + "/notes.txt"), QByteArray("keep"));
    QCOMPARE(readFile(d + "/other/BDMV/file"), QByteArray("keep"));
}

void TestFolders::structureFailsOnHiddenFile() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString d = tmp.path();
    QVERIFY(writeFile(d + "/BDMV/STREAM/.hidden", "h"));
    QVERIFY(writeFile(d + "/BDMV/STREAM/00000.m2ts", "old"));

    // A result of 1 does not mean the disc is untouched: deletion is not rolled back, and visible
    // files may already be gone.
    QCOMPARE(createBDStructure(d), 1);
    // The folder holding the hidden file stays with it; the visible file went.
    QVERIFY(QFile::exists(d + "/BDMV/STREAM/.hidden"));
    QVERIFY(!QFile::exists(d + "/BDMV/STREAM/00000.m2ts"));
}

void TestFolders::structureFailsOnUnmakeableDestination() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(writeFile(tmp.filePath("plain"), "x"));
    // Here the destination itself is a file; in the next call a file stands where a parent folder
    // is needed. Both must fail without altering that file.
    QCOMPARE(createBDStructure(tmp.filePath("plain")), 1);
    QCOMPARE(createBDStructure(tmp.filePath("plain/disc")), 1);
    QCOMPARE(readFile(tmp.filePath("plain")), QByteArray("x"));
    // An empty destination names no folder.
    QCOMPARE(createBDStructure(QString()), 1);
}

void TestFolders::structureLeavesLinkTargets_data() {
    QTest::addColumn<QString>("link");     // where the link stands, under the destination
    QTest::addColumn<QString>("pointsTo"); // "folder", "file" or "nothing" outside it
    QTest::newRow("BDMV is a link to a folder") << "BDMV"
                                                << "folder";
    QTest::newRow("CERTIFICATE is a link to a folder") << "CERTIFICATE"
                                                       << "folder";
    QTest::newRow("BDMV is a link to a file") << "BDMV"
                                              << "file";
    // exists() follows links and reports false for a dangling one, so deletion code relying on it
    // alone would leave the link, and its name would block the new folder.
    QTest::newRow("BDMV is a dangling link") << "BDMV"
                                             << "nothing";
    QTest::newRow("folder link inside BDMV") << "BDMV/STREAM"
                                             << "folder";
    QTest::newRow("file link inside BDMV") << "BDMV/STREAM/00000.m2ts"
                                           << "file";
    // Neither x nor y is in the standard tree, so the folder around the link has to disappear as
    // well.
    QTest::newRow("folder link deep in CERTIFICATE") << "CERTIFICATE/BACKUP/x/y"
                                                     << "folder";
    QTest::newRow("dangling link inside BDMV") << "BDMV/CLIPINF/00000.clpi"
                                               << "nothing";
}

void TestFolders::structureLeavesLinkTargets() {
    QFETCH(QString, link);
    QFETCH(QString, pointsTo);

    QTemporaryDir outside;
    QTemporaryDir tmp;
    QVERIFY(outside.isValid() && tmp.isValid());
    const QString o = outside.path();
    QVERIFY(writeFile(o + "/folder/precious.m2ts", "keep"));
    QVERIFY(writeFile(o + "/folder/sub/index.bdmv", "keep"));
    QVERIFY(writeFile(o + "/file", "keep"));
    // Taken before the build, so the later comparison reveals both deletions and additions made
    // through a followed link.
    const QStringList outsideBefore = listTree(o);

    // The link among ordinary entries of an earlier disc.
    const QString d = tmp.path();
    const QString linkPath = d + "/" + link;
    const QString linkFolder = QFileInfo(linkPath).absolutePath();
    // For a top-level link such as "BDMV" the containing folder is the destination itself. An
    // old.bin there would rightly survive and spoil the final listing. In the other cases this
    // write also creates the folder that the link is placed in.
    if (linkFolder != QFileInfo(d).absoluteFilePath())
        QVERIFY(writeFile(linkFolder + "/old.bin", "old"));
    // Writing below BDMV when BDMV is to be the link would create a real folder under that name,
    // and making the link would then fail.
    if (!link.startsWith("BDMV"))
        QVERIFY(writeFile(d + "/BDMV/index.bdmv", "old"));
    if (!link.startsWith("CERTIFICATE"))
        QVERIFY(writeFile(d + "/CERTIFICATE/id.bdmv", "old"));
    // The target need not exist, which is how the "nothing" rows get a dangling link.
    QVERIFY(QFile::link(o + "/" + pointsTo, linkPath));

    QCOMPARE(createBDStructure(d), 0);

    QCOMPARE(listTree(o), outsideBefore);
    QCOMPARE(readFile(o + "/folder/precious.m2ts"), QByteArray("keep"));
    QCOMPARE(readFile(o + "/file"), QByteArray("keep"));
    // Also proves that real folders took the place of the links, because listTree shows a link
    // without the trailing slash.
    QCOMPARE(listTree(d), freshTree());
}

void TestFolders::deleteDirectoryOnLinkMissingAndTrailingSlash() {
    QTemporaryDir outside;
    QTemporaryDir tmp;
    QVERIFY(outside.isValid() && tmp.isValid());
    QVERIFY(writeFile(outside.filePath("folder/precious"), "keep"));
    const QString link = tmp.filePath("link");
    QVERIFY(QFile::link(outside.filePath("folder"), link));

    QVERIFY(deleteDirectory(QFileInfo(link)));
    // isSymLink() looks at the link itself, whereas exists() would look at its target.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(readFile(outside.filePath("folder/precious")), QByteArray("keep"));

    QVERIFY(!deleteDirectory(QFileInfo(tmp.filePath("missing"))));

    // A trailing separator still names the folder itself.
    QVERIFY(writeFile(tmp.filePath("full/sub/file"), "x"));
    // With a trailing slash QFileInfo::fileName() is empty, so deletion cannot depend on that
    // name.
    QVERIFY(deleteDirectory(QFileInfo(tmp.filePath("full") + "/")));
    QVERIFY(!QFileInfo::exists(tmp.filePath("full")));
}

void TestFolders::copyAppendsSeparators_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("sourceAfter");
    QTest::addColumn<QString>("targetAfter");
    const QString sep = QDir::separator();
    QTest::newRow("no separators") << "a/b"
                                   << "c/d"
                                   << "a/b" + sep << "c/d" + sep;
    QTest::newRow("slash already") << "a/b/"
                                   << "c/d/"
                                   << "a/b/"
                                   << "c/d/";
    // A backslash counts as a separator on every platform, so nothing is added after it.
    QTest::newRow("backslash already") << "a/b\\"
                                       << "c/d"
                                       << "a/b\\"
                                       << "c/d" + sep;
}

void TestFolders::copyAppendsSeparators() {
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, sourceAfter);
    QFETCH(QString, targetAfter);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path() + "/";
    QVERIFY(QDir(base).mkpath("a/b") && QDir(base).mkpath("c/d"));

    // Both strings are changed by copyDirectory, so they must be modifiable variables. Where the
    // separator is "/", a source ending in "a/b" comes back ending in "a/b/".
    source.prepend(base);
    target.prepend(base);
    QVERIFY(copyDirectory(source, target));
    QCOMPARE(source, base + sourceAfter);
    QCOMPARE(target, base + targetAfter);
}

void TestFolders::copyTakesFilesOnlyAndKeepsExisting() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString source = tmp.filePath("CLIPINF");
    QString target = tmp.filePath("BACKUP/CLIPINF");
    QVERIFY(writeFile(source + "/00000.clpi", "new zero"));
    QVERIFY(writeFile(source + "/00001.clpi", "new one"));
    QVERIFY(writeFile(source + "/sub/00002.clpi", "nested"));
    // This name clashes with a source file. The copy must keep the old content and still report
    // success.
    QVERIFY(writeFile(target + "/00001.clpi", "old one"));

    QVERIFY(copyDirectory(source, target));

    QCOMPARE(listTree(tmp.filePath("BACKUP/CLIPINF")), QStringList({"00000.clpi", "00001.clpi"}));
    // No slash is written here because copyDirectory has already appended one to target and
    // source. Before the call, the paths above had to supply their own.
    QCOMPARE(readFile(target + "00000.clpi"), QByteArray("new zero"));
    QCOMPARE(readFile(target + "00001.clpi"), QByteArray("old one"));
    QCOMPARE(readFile(source + "00001.clpi"), QByteArray("new one"));
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestFolders)
#include "tst_folders.moc"
