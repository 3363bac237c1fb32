#include <bdforge/project/quickplan.h>

#include <bdforge/project/chapters.h>
#include <bdforge/project/prepareinputs.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/util/parallel.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bdforge {

namespace {

// Buttons per column before the menu becomes a grid.
const int kColumnButtons = 7;

bool isM2ts(const QString& path) {
    QFile f(path);
    const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(4 * 192) : QByteArray();
    bool ok = head.size() >= 192;
    for (int pos = 4; ok && pos < head.size(); pos += 192)
        ok = head.at(pos) == 0x47;
    return ok;
}

// The chapters of a source that a title can carry: rising, inside the title.
QVector<qint64> usableChapters(const SourceTimes& times) {
    QVector<qint64> kept;
    for (qint64 t : times.chapters) {
        if (t < 0 || (!kept.isEmpty() && t <= kept.last()) ||
            (times.durationMs >= 0 && t >= times.durationMs))
            continue;
        kept << t;
    }
    const int room = 999 - (kept.isEmpty() || kept.first() != 0 ? 1 : 0);
    if (kept.size() > room)
        kept.resize(room);
    return kept;
}

// Every scratch folder holds this file, locked for as long as its run lives.
const char kLockName[] = ".lock";

// Takes `folder` for this run: a lock file that is locked before it gets its name,
// so no other run ever finds it unlocked while this one lives. The descriptor
// stays open (and locked) until the process ends.
int lockScratch(const QString& folder) {
    const QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.lock-new"));
    const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
    const int fd =
        ::open(temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temp.constData(), lock.constData()) != 0) {
        ::unlink(temp.constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

// Scratch folders of runs that died (killed, machine down) beside `ours`: only
// folders of this user holding a lock file that no live run holds.
void removeDeadScratch(const QString& parent, const QString& ours) {
    const QStringList names = QDir(parent).entryList({QStringLiteral(".bdforge-quick-*")},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = QDir(parent).filePath(name);
        if (QFileInfo(folder).absoluteFilePath() == QFileInfo(ours).absoluteFilePath())
            continue;
        struct stat st;
        const QByteArray local = QFile::encodeName(folder);
        if (::lstat(local.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        const QByteArray lock =
            QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
        const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue; // not one of ours, or one being made
        struct stat ls;
        const bool dead =
            ::fstat(fd, &ls) == 0 && S_ISREG(ls.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (dead)
            QDir(folder).removeRecursively();
        ::close(fd);
    }
}

// Files inside the project's own folder are named relative to it, so the two can
// move together.
QString projectPath(const QString& path, const QString& projectDir, const QString& mediaDir) {
    if (!mediaDir.isEmpty() && path.startsWith(mediaDir + QLatin1Char('/')))
        return QDir(projectDir).relativeFilePath(path);
    return path;
}

} // namespace

QString titleFromFileName(const QString& path) {
    QString name = QFileInfo(path).completeBaseName();
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    name = name.simplified();
    return name.isEmpty() ? QFileInfo(path).fileName() : name;
}

QJsonDocument quickProject(const QStringList& titleVideos, const QStringList& labels,
                           const QString& menuVideo, const QVector<QVector<qint64>>& chapters) {
    QJsonArray titles;
    for (int j = 0; j < titleVideos.size(); ++j) {
        QJsonObject title{{QStringLiteral("video"), titleVideos[j]}};
        if (j < chapters.size() && !chapters[j].isEmpty()) {
            QJsonArray times;
            for (qint64 ms : chapters[j])
                times.append(double(ms) / 1000.0);
            title[QStringLiteral("chapters")] = times;
        }
        titles.append(title);
    }
    QJsonArray buttons;
    for (int j = 0; j < labels.size(); ++j) {
        const QJsonObject play{{QStringLiteral("cmd"), QStringLiteral("playTitle")},
                               {QStringLiteral("title"), j}};
        buttons.append(QJsonObject{{QStringLiteral("label"), labels[j]},
                                   {QStringLiteral("commands"), QJsonArray{play}}});
    }
    QJsonObject layout{{QStringLiteral("type"), QStringLiteral("column")},
                       {QStringLiteral("x"), BD_MENU_PAGE_WIDTH / 2},
                       {QStringLiteral("y"), BD_MENU_PAGE_HEIGHT / 2},
                       {QStringLiteral("anchor"), QStringLiteral("center")}};
    if (labels.size() > kColumnButtons) {
        layout[QStringLiteral("type")] = QStringLiteral("grid");
        layout[QStringLiteral("columns")] = (labels.size() + kColumnButtons - 1) / kColumnButtons;
    }
    const QJsonObject menu{{QStringLiteral("video"), menuVideo},
                           {QStringLiteral("layout"), layout},
                           {QStringLiteral("buttons"), buttons}};
    const QJsonObject root{{QStringLiteral("_about"),
                            QStringLiteral("Written by bdforge quick; edit it and build it again "
                                           "with bdforge build.")},
                           {QStringLiteral("titles"), titles},
                           {QStringLiteral("menus"), QJsonArray{menu}}};
    return QJsonDocument(root);
}

QImage quickBackground(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fall(0, 0, 0, height);
    fall.setColorAt(0, QColor(28, 34, 56));
    fall.setColorAt(1, QColor(6, 7, 12));
    p.fillRect(image.rect(), fall);
    // A faint light from above, so the page is not flat.
    QRadialGradient glow(QPointF(width / 2.0, -height * 0.2), width * 0.6);
    glow.setColorAt(0, QColor(70, 90, 140, 90));
    glow.setColorAt(1, QColor(70, 90, 140, 0));
    p.fillRect(image.rect(), glow);
    p.end();
    return image;
}

std::unique_ptr<QTemporaryDir> makeQuickScratch(const QString& parent) {
    QDir().mkpath(parent);
    std::unique_ptr<QTemporaryDir> scratch(
        new QTemporaryDir(parent + QStringLiteral("/.bdforge-quick-XXXXXX")));
    if (!scratch->isValid() || lockScratch(scratch->path()) < 0)
        return nullptr;
    removeDeadScratch(parent, scratch->path());
    return scratch;
}

QuickDisc::QuickDisc(QObject* parent) : QObject(parent) {}

QuickDisc::~QuickDisc() = default;

void QuickDisc::setVideos(const QStringList& videos, const QStringList& labels) {
    m_titles.clear();
    for (int j = 0; j < videos.size(); ++j) {
        QuickTitle t;
        t.video = QFileInfo(videos[j]).absoluteFilePath();
        t.label = j < labels.size() ? labels[j] : titleFromFileName(t.video);
        t.discVideo = t.video;
        m_titles << t;
    }
}

void QuickDisc::setMediaFolder(const QString& folder) {
    m_mediaFolder = folder;
}

void QuickDisc::plan() {
    PrepareSettings settings;
    settings.ultraHd = m_ultraHd;
    QVector<SourceTimes> sources(m_titles.size());
    bdforge::forEachIndex(int(m_titles.size()), bdforge::probeWidth(), [&](int j) {
        QuickTitle& t = m_titles[j];
        std::string message;
        t.planCode =
            planMedia(QFile::encodeName(t.video).toStdString(), settings, true, &t.plan, &message);
        t.ready = t.planCode == 0 && isM2ts(t.video) && t.plan.discReady;
        sources[j] = readSourceTimes(t.video);
    });
    std::vector<BdVideoFormat> formats;
    for (int j = 0; j < m_titles.size(); ++j) {
        QuickTitle& t = m_titles[j];
        if (t.planCode == 0)
            formats.push_back(t.plan.videoFormat);
        // A stream taken as it is carries no chapters; the others keep the source's.
        t.chapters = t.ready ? QVector<qint64>() : usableChapters(sources[j]);
        t.sourceChapters = sources[j].chapters.size();
    }
    m_menuFormat = stillFormatForTitles(formats);
}

int QuickDisc::run(const QString& input, const QString& output, bool still) {
    if (m_cancelled) {
        m_error = QStringLiteral("Cancelled.");
        return BD_PREPARE_CANCELLED;
    }
    MediaPreparer preparer;
    preparer.setInput(input);
    preparer.setOutput(output);
    if (m_ultraHd) {
        PrepareSettings settings;
        settings.ultraHd = true;
        preparer.setSettings(settings);
    }
    if (still)
        preparer.setStill(kBackgroundSeconds, m_menuFormat);
    connect(&preparer, &MediaPreparer::progress, this,
            [this](double percent, double, double) { emit progress(percent); });
    m_running = &preparer;
    const int rc = preparer.prepare();
    m_running = nullptr;
    m_error = rc == 0 ? QString() : preparer.errorString();
    return rc;
}

int QuickDisc::prepareTitle(int j) {
    QuickTitle& t = m_titles[j];
    if (t.ready)
        return 0;
    const QString prepared = m_mediaFolder + QStringLiteral("/title%1.m2ts").arg(j + 1);
    const int rc = run(t.video, prepared, false);
    if (rc == 0)
        t.discVideo = prepared;
    return rc;
}

bool QuickDisc::saveBackground(QString* picture) {
    *picture = m_mediaFolder + QStringLiteral("/menu-background.png");
    if (quickBackground(BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT).save(*picture, "PNG"))
        return true;
    m_error = QStringLiteral("%1: cannot be written").arg(QDir::toNativeSeparators(*picture));
    return false;
}

int QuickDisc::prepareMenu(const QString& picture) {
    m_menuVideo = m_mediaFolder + QStringLiteral("/menu.m2ts");
    return run(QFileInfo(picture).absoluteFilePath(), m_menuVideo, true);
}

bool QuickDisc::writeProject(const QString& projectFile) {
    const QString projectDir = QFileInfo(projectFile).absolutePath();
    QStringList written;
    QStringList labels;
    QVector<QVector<qint64>> chapters;
    for (const QuickTitle& t : std::as_const(m_titles)) {
        written << projectPath(t.discVideo, projectDir, m_mediaFolder);
        labels << t.label;
        chapters << t.chapters;
    }
    QJsonDocument doc = quickProject(written, labels,
                                     projectPath(m_menuVideo, projectDir, m_mediaFolder), chapters);
    if (m_ultraHd) {
        QJsonObject root = doc.object();
        root[QStringLiteral("disc")] = QStringLiteral("uhd");
        doc.setObject(root);
    }
    QSaveFile file(projectFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.toJson()) < 0 || !file.commit()) {
        m_error = QStringLiteral("%1: cannot be written (%2)")
                      .arg(QDir::toNativeSeparators(projectFile), file.errorString());
        return false;
    }
    return true;
}

void QuickDisc::cancel() {
    m_cancelled = true;
    if (m_running)
        m_running->cancel();
}

} // namespace bdforge
