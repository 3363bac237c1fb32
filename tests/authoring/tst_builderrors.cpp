// What a failed build tells a host besides its result: one BuildError per
// message, with the code, a stable message id and the title, menu, button or
// file it concerns; its text is the one errorMessage() holds, and the texts the
// build makes itself pass through the host's translator.

#include "support/testclips.h"
#include <bdforge/authoring/bdmixinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

enum Case {
    MissingTitle,
    MissingBackground,
    NotMedia,
    DestinationBusy,
    RefusedButtonPicture,
    ChapterPastEnd,
    Stopped,
};

// Brackets every text of the context "bdforge", so a test sees which texts were
// made through it.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override {
        if (qstrcmp(context, "bdforge") != 0)
            return QString();
        return QStringLiteral("[") + QString::fromUtf8(sourceText) + QStringLiteral("]");
    }
    bool isEmpty() const override { return false; }
};

QString withoutMarks(QString text) {
    return text.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
}

} // namespace

class TestBuildErrors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failures_data();
    void failures();
    void refusedBuildIsTheInnerCallsAlone();

private:
    // Runs the case's build; the job's errors and message are read by the caller.
    int build(Case which, CBDMixInfo& job, QString& file);

    QString m_clip;
    QTemporaryDir m_dir;
};

void TestBuildErrors::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_clip = testclips::h264Ac3(QStringLiteral("builderrors_title.m2ts"), 720, 576,
                                QStringLiteral("25"), 1.0);
    QVERIFY(!m_clip.isEmpty());
}

void TestBuildErrors::failures_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("title");
    QTest::addColumn<int>("menu");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("hasFile");
    // Whether the text is the build's own (translatable), not a reader's.
    QTest::addColumn<bool>("translated");

    QTest::newRow("missing title") << int(MissingTitle) << int(BD_BUILD_INPUT_MISSING)
                                   << "input-missing" << 1 << -1 << -1 << true << true;
    QTest::newRow("missing menu background")
        << int(MissingBackground) << int(BD_BUILD_INPUT_MISSING) << "input-missing" << -1 << 0 << -1
        << true << true;
    QTest::newRow("not media") << int(NotMedia) << int(BD_BUILD_NOT_MEDIA) << "input-not-media" << 0
                               << -1 << -1 << true << false;
    QTest::newRow("destination busy") << int(DestinationBusy) << int(BD_BUILD_DESTINATION_BUSY)
                                      << "destination-busy" << -1 << -1 << -1 << true << true;
    QTest::newRow("refused button picture")
        << int(RefusedButtonPicture) << int(BD_BUILD_BAD_MENU) << "button-picture-refused" << -1
        << 1 << 1 << true << true;
    QTest::newRow("chapter past the end") << int(ChapterPastEnd) << int(BD_BUILD_BAD_CHAPTERS)
                                          << "chapter-past-end" << 1 << -1 << -1 << false << true;
    QTest::newRow("stopped") << int(Stopped) << int(BD_BUILD_STOPPED) << "stopped" << -1 << -1 << -1
                             << false << true;
}

int TestBuildErrors::build(Case which, CBDMixInfo& job, QString& file) {
    const QString dest = m_dir.filePath(QStringLiteral("disc"));
    const QString missing = m_dir.filePath(QStringLiteral("missing.mp4"));
    int held = -1;
    file.clear();
    switch (which) {
    case MissingTitle:
        job.setPrepareInputs(true);
        job.addVideo(m_clip);
        job.addVideo(missing);
        file = missing;
        break;
    case MissingBackground:
        job.setPrepareInputs(true);
        job.addVideo(m_clip);
        job.createMenu()->setVideoFile(missing);
        file = missing;
        break;
    case NotMedia: {
        file = m_dir.filePath(QStringLiteral("notes.mp4"));
        QFile text(file);
        if (!text.open(QIODevice::WriteOnly) || text.write("not a video\n") <= 0)
            return -1;
        text.close();
        job.setPrepareInputs(true);
        job.addVideo(file);
        break;
    }
    case DestinationBusy: {
        QDir().mkpath(dest);
        const QByteArray lock = QFile::encodeName(dest + QStringLiteral("/.bdforge.lock"));
        held = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0)
            return -1;
        job.addVideo(m_clip);
        file = dest;
        break;
    }
    case RefusedButtonPicture: {
        // Wider than any menu page: refused from its header.
        file = m_dir.filePath(QStringLiteral("wide.png"));
        QImage wide(2000, 4, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        if (!wide.save(file))
            return -1;
        job.createMenu();
        CBDMenu* menu = job.createMenu();
        menu->createButton()->setSelectedImage(QImage(8, 8, QImage::Format_ARGB32));
        menu->createButton()->setActivatedImage(file);
        job.addVideo(m_clip);
        break;
    }
    case ChapterPastEnd:
        job.addVideo(m_clip);
        job.addVideo(m_clip);
        job.setChapters(1, {0, 60000});
        break;
    case Stopped:
        job.addVideo(m_clip);
        job.terminate();
        break;
    }
    QVector<QStringList> subtitles;
    const int result = job.createBDMovie(dest, subtitles);
    if (held >= 0)
        ::close(held);
    return result;
}

void TestBuildErrors::failures() {
    QFETCH(int, which);
    QFETCH(int, code);
    QFETCH(QString, id);
    QFETCH(int, title);
    QFETCH(int, menu);
    QFETCH(int, button);
    QFETCH(bool, hasFile);
    QFETCH(bool, translated);

    QString file;
    CBDMixInfo job;
    QCOMPARE(build(Case(which), job, file), code);
    const QVector<BuildError> errors = job.errors();
    QCOMPARE(errors.size(), 1);
    const BuildError& error = errors.first();
    QCOMPARE(error.code, code);
    QCOMPARE(error.messageId, id);
    QCOMPARE(error.title, title);
    QCOMPARE(error.menu, menu);
    QCOMPARE(error.button, button);
    QCOMPARE(error.file, hasFile ? file : QString());
    QCOMPARE(error.text, job.errorMessage());
    QVERIFY(!error.text.isEmpty());

    // The same build with a translator installed: the build's own message comes
    // through it, with the same values filled in.
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    CBDMixInfo again;
    const int result = build(Case(which), again, file);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(result, code);
    const QString text = again.errorMessage();
    QCOMPARE(again.errors().value(0).text, text);
    QCOMPARE(again.errors().value(0).messageId, id);
    if (translated) {
        QVERIFY2(text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')),
                 qPrintable(text));
        QCOMPARE(withoutMarks(text), withoutMarks(error.text));
    } else {
        QCOMPARE(text, error.text);
    }

    // A build that succeeds leaves no errors behind.
    if (which == Stopped) {
        QVector<QStringList> none;
        QCOMPARE(job.createBDMovie(m_dir.filePath(QStringLiteral("disc")), none), 0);
        QVERIFY(job.errors().isEmpty());
        QCOMPARE(job.errorMessage(), QString());
    }
}

// A build started from the events of a running one is refused with an error of
// its own, which the running build's end takes back with its message.
void TestBuildErrors::refusedBuildIsTheInnerCallsAlone() {
    CBDMixInfo job;
    job.addVideo(m_clip);
    QVector<BuildError> inner;
    QString innerText;
    QObject receiver;
    QObject::connect(&job, &CBDMixInfo::onProgress, &receiver, [&] {
        if (!inner.isEmpty())
            return;
        QVector<QStringList> none;
        QCOMPARE(job.createBDMovie(m_dir.filePath(QStringLiteral("other")), none),
                 int(BD_BUILD_ALREADY_RUNNING));
        inner = job.errors();
        innerText = job.errorMessage();
    });
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(m_dir.filePath(QStringLiteral("disc2")), subtitles), 0);
    QCOMPARE(inner.size(), 1);
    QCOMPARE(inner.first().messageId, QStringLiteral("already-running"));
    QCOMPARE(inner.first().text, innerText);
    QVERIFY(job.errors().isEmpty());
    QCOMPARE(job.errorMessage(), QString());
}

QTEST_MAIN(TestBuildErrors)
#include "tst_builderrors.moc"
