// Finding and loading MediaInfo at run time. The test functions run in order in a
// process of their own: once the library is loaded it stays loaded.

#include "support/testclips.h"
#include <bdforge/muxer/titleobject.h>
#include <bdforge/probe/mediainfolib_p.h>
#include <bdforge/probe/mediaprobe.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <link.h>

namespace {

const QString kCannotLoad = QStringLiteral("Cannot load library libmediainfo.so.0");

// Where the system keeps the real library, found without guessing folders.
QString installedMediaInfo() {
    // The bare file name leaves the search to the dynamic linker, and the handle is needed just
    // long enough to ask where the file was found.
    void* module = dlopen("libmediainfo.so.0", RTLD_LAZY);
    if (!module)
        return QString();
    QString path;
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = QFile::decodeName(map->l_name);
    // QFile::decodeName() has already copied the path, which matters because the link map belongs
    // to the handle closed here.
    dlclose(module);
    return path;
}

} // namespace

// QtTest runs private slots in the order they are declared. The failing loads must come before
// executableFolderIsSearched(), which takes the load count from 0 to 1, and
// loadedLibraryStaysLoaded() needs the library that test loaded.
class TestMediaInfoLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void missingLibraryGivesCode11();
    void libraryWithoutEntryPointsGivesCode11();
    void currentFolderIsNotSearched();
    void executableFolderIsSearched();
    void loadedLibraryStaysLoaded();

private:
    int probe(TitleObject& title, QString& message) { return parseMedia(&title, m_clip, message); }

    QString m_clip;
    QString m_installed;
    QString m_link; // beside the executable
    QTemporaryDir m_tmp;
};

void TestMediaInfoLoad::initTestCase() {
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 0);
    m_clip =
        testclips::h264Ac3(QStringLiteral("probe-good.m2ts"), 1280, 720, QStringLiteral("25"), 1.0);
    QVERIFY(!m_clip.isEmpty());
    m_installed = installedMediaInfo();
    QVERIFY2(!m_installed.isEmpty(), "libmediainfo.so.0 is not installed");
    QVERIFY(m_tmp.isValid());
}

void TestMediaInfoLoad::cleanupTestCase() {
    // m_link is still set when executableFolderIsSearched() ended early or
    // loadedLibraryStaysLoaded() was skipped, so a link left beside the executable is removed
    // here.
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    bdforge_test_setMediaInfoFileName(nullptr);
}

void TestMediaInfoLoad::missingLibraryGivesCode11() {
    bdforge_test_setMediaInfoFileName("libbdforge-test-absent-mediainfo.so");
    // Every probe tries again and fails the same way.
    for (int i = 0; i < 2; ++i) {
        TitleObject title;
        QString message = QStringLiteral("untouched");
        QCOMPARE(probe(title, message), 11);
        QCOMPARE(message, kCannotLoad);
        QCOMPARE(title.codecInfoCount(), 0);
    }
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 0);
}

void TestMediaInfoLoad::libraryWithoutEntryPointsGivesCode11() {
    // A real library that loads, but is not MediaInfo.
    bdforge_test_setMediaInfoFileName("libbluray.so.2");
    TitleObject title;
    QString message;
    QCOMPARE(probe(title, message), 11);
    QCOMPARE(message, kCannotLoad);
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 0);
}

void TestMediaInfoLoad::currentFolderIsNotSearched() {
    const char* name = "libbdforge-test-cwd-mediainfo.so";
    // The link leads to the real library, so a probe that looked in the current folder would
    // succeed and return 0 instead of 11.
    QVERIFY(QFile::link(m_installed, m_tmp.filePath(QString::fromLatin1(name))));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_tmp.path()));
    bdforge_test_setMediaInfoFileName(name);
    TitleObject title;
    QString message;
    const int rc = probe(title, message);
    // The folder is restored before the checks, because a failing QCOMPARE returns from the
    // function at once.
    QDir::setCurrent(previous);
    QCOMPARE(rc, 11);
    QCOMPARE(message, kCannotLoad);
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 0);
}

void TestMediaInfoLoad::executableFolderIsSearched() {
    const char* name = "libbdforge-test-appdir-mediainfo.so";
    m_link = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(name);
    // QFile::link() fails when the name already exists, so a link left by an interrupted run is
    // removed first.
    QFile::remove(m_link);
    QVERIFY(QFile::link(m_installed, m_link));
    bdforge_test_setMediaInfoFileName(name);

    TitleObject title;
    QString message = QStringLiteral("untouched");
    QCOMPARE(probe(title, message), 0);
    QCOMPARE(message, QStringLiteral("untouched"));
    QCOMPARE(title.codecInfoCount(), 2);
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 1);
}

void TestMediaInfoLoad::loadedLibraryStaysLoaded() {
    // Run alone or after a failure, this test has no loaded library to examine, so it is skipped
    // rather than failed.
    if (bdforge_test_mediaInfoLoadCount() != 1)
        QSKIP("needs the library loaded by the test before");
    QFile::remove(m_link);
    m_link.clear();
    // missingLibraryGivesCode11() got 11 with this same name, so 0 below has to come from the
    // library loaded earlier.
    bdforge_test_setMediaInfoFileName("libbdforge-test-absent-mediainfo.so");
    for (int i = 0; i < 3; ++i) {
        TitleObject title;
        QString message;
        QCOMPARE(probe(title, message), 0);
        QCOMPARE(title.codecInfoCount(), 2);
    }
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 1);
}

// The macro creates the QCoreApplication that applicationDirPath() depends on.
QTEST_GUILESS_MAIN(TestMediaInfoLoad)
#include "tst_mediainfoload.moc"
