#include "quick.h"

#include "chapters.h"
#include "stopsignals.h"
#include "textbutton.h"

#include <bdforge/authoring/bdmixinfo.h>

#include <bdforge/prepare/mediaplan.h>
#include <bdforge/prepare/mediapreparer.h>
#include <bdforge/util/parallel.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bdcli {

const char* kQuickUsage =
    "Usage: bdforge quick OUTDIR VIDEO... [--title TEXT]... [--menu-background PICTURE]\n"
    "                     [--write-project FILE]\n"
    "  Authors a disc into OUTDIR with one menu that lists the videos as text buttons;\n"
    "  each plays its video and comes back to the menu. The n-th --title names the n-th\n"
    "  video (else its file name does). The menu shows PICTURE, or a dark gradient.\n"
    "  --write-project saves the project, and the prepared media beside it in\n"
    "  FILE-media/, so that it can be edited and built again with bdforge build.\n";

namespace {

enum { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitInvalid = 3 };

const double kBackgroundSeconds = 30;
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

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Runs the preparation stage for one input, showing its progress; a stop signal
// cancels it through `running`. `still` pictures become clips in `stillFormat`.
int prepare(const QString& input, const QString& output, bool still,
            const BdVideoFormat& stillFormat, MediaPreparer** running, QTextStream& out,
            QTextStream& err) {
    MediaPreparer preparer;
    preparer.setInput(input);
    preparer.setOutput(output);
    if (still)
        preparer.setStill(kBackgroundSeconds, stillFormat);
    *running = &preparer;
    const bool terminal = isatty(fileno(stdout)) != 0;
    int shown = -1;
    QObject::connect(&preparer, &MediaPreparer::progress, &preparer,
                     [&](double percent, double, double) {
                         const int whole = int(percent);
                         if (whole == shown)
                             return;
                         shown = whole;
                         if (terminal)
                             out << "\r  " << whole << "%";
                         else
                             out << "  " << whole << "%\n";
                         out.flush();
                     });
    out << (still ? "Making the menu background from " : "Preparing ") << native(input) << "\n";
    out.flush();
    const int rc = preparer.prepare();
    *running = nullptr;
    if (terminal && shown >= 0)
        out << "\n";
    out.flush();
    if (rc == BD_PREPARE_CANCELLED)
        return rc;
    if (rc != 0) {
        err << "bdforge: " << native(input) << " cannot be prepared for the disc (code " << rc
            << "): " << preparer.errorString() << "\n";
        err.flush();
    }
    return rc;
}

QString formatText(const BdVideoFormat& f) {
    const double fps = f.fps();
    return QStringLiteral("%1x%2 %3%4")
        .arg(f.width)
        .arg(f.height)
        .arg(QString::number(fps, 'f', fps == int(fps) ? 0 : 3))
        .arg(f.interlaced ? "i" : "p");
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

bool parseQuickArgs(const QStringList& args, QuickOptions* o, QString* problem) {
    *o = QuickOptions();
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&](QString* into) {
            if (i + 1 >= args.size()) {
                *problem = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *into = args.at(++i);
            return true;
        };
        if (a == QLatin1String("--title")) {
            QString t;
            if (!value(&t))
                return false;
            if (t.trimmed().isEmpty()) {
                *problem = QStringLiteral("--title needs a text");
                return false;
            }
            o->titles << t;
        } else if (a == QLatin1String("--menu-background")) {
            if (!value(&o->background))
                return false;
        } else if (a == QLatin1String("--write-project")) {
            if (!value(&o->projectFile))
                return false;
        } else if (a.startsWith(QLatin1String("--"))) {
            *problem = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            positional << a;
        }
    }
    if (positional.size() < 2) {
        *problem = QStringLiteral("quick takes an output folder and at least one video");
        return false;
    }
    o->outDir = positional.takeFirst();
    o->videos = positional;
    if (o->titles.size() > o->videos.size()) {
        *problem =
            QStringLiteral("%1 titles for %2 videos").arg(o->titles.size()).arg(o->videos.size());
        return false;
    }
    if (o->videos.size() > 255) {
        *problem =
            QStringLiteral("%1 videos; a menu holds at most 255 buttons").arg(o->videos.size());
        return false;
    }
    return true;
}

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

int quickCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                 const std::function<int(const QString&, const QString&)>& build) {
    QuickOptions o;
    QString problem;
    if (!parseQuickArgs(args, &o, &problem)) {
        err << "bdforge: " << problem << "\n" << kQuickUsage;
        err.flush();
        return ExitUsage;
    }

    QStringList missing;
    for (const QString& v : o.videos)
        if (!QFileInfo(v).isFile())
            missing << QStringLiteral("%1: no such file").arg(native(v));
    if (!o.background.isEmpty()) {
        QImageReader reader(o.background);
        if (!QFileInfo(o.background).isFile())
            missing
                << QStringLiteral("--menu-background %1: no such file").arg(native(o.background));
        else if (!reader.canRead())
            missing << QStringLiteral("--menu-background %1: not a picture (PNG or JPEG)")
                           .arg(native(o.background));
    }
    if (!missing.isEmpty()) {
        for (const QString& m : missing)
            err << "bdforge: " << m << "\n";
        err.flush();
        return ExitInvalid;
    }

    // Labels that cannot fit on the page are refused before anything is prepared.
    for (int j = 0; j < o.videos.size(); ++j) {
        const QString label = j < o.titles.size() ? o.titles[j] : titleFromFileName(o.videos[j]);
        const QSize size = textButtonSize(label, ButtonStyle());
        if (size.width() <= BD_MENU_PAGE_WIDTH && size.height() <= BD_MENU_PAGE_HEIGHT)
            continue;
        if (j < o.titles.size())
            err << "bdforge: --title \"" << label << "\" is too long for a button (" << size.width()
                << " pixels; the menu page is " << BD_MENU_PAGE_WIDTH << ")\n";
        else
            err << "bdforge: the name of " << native(o.videos[j])
                << " is too long for a button; give the video a --title\n";
        err.flush();
        return ExitInvalid;
    }

    // Prepared media go beside the written project (kept, so it builds again), or to
    // a scratch folder beside the output that goes when the command ends. A stop
    // signal ends the run on the same path as a failure, with 128 + its number.
    MediaPreparer* running = nullptr;
    StopOnSignals stop([&running] {
        if (running)
            running->cancel();
    });
    const QString outDir = QDir::cleanPath(QDir::current().absoluteFilePath(o.outDir));
    if (QFileInfo::exists(outDir) && !QFileInfo(outDir).isDir()) {
        err << "bdforge: " << native(outDir) << " is not a folder\n";
        err.flush();
        return ExitInvalid;
    }
    QString projectFile;
    QString mediaDir;
    std::unique_ptr<QTemporaryDir> scratch;
    // A media folder made for --write-project goes again unless the project is written.
    struct MadeFolder {
        QString path;
        ~MadeFolder() {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } made;
    if (!o.projectFile.isEmpty()) {
        projectFile = QDir::cleanPath(QDir::current().absoluteFilePath(o.projectFile));
        mediaDir = projectFile + QStringLiteral("-media");
        // Never over an earlier project the user may have edited.
        if (QFileInfo::exists(projectFile)) {
            err << "bdforge: " << native(projectFile)
                << " exists already; remove it or write the project elsewhere\n";
            err.flush();
            return ExitInvalid;
        }
        if (QFileInfo::exists(mediaDir)) {
            err << "bdforge: " << native(mediaDir)
                << " exists already; remove it or write the project elsewhere\n";
            err.flush();
            return ExitInvalid;
        }
        if (!QDir().mkpath(mediaDir)) {
            err << "bdforge: cannot make " << native(mediaDir) << "\n";
            err.flush();
            return ExitInvalid;
        }
        made.path = mediaDir;
    } else {
        const QString parent = QFileInfo(outDir).absolutePath();
        QDir().mkpath(parent);
        scratch.reset(new QTemporaryDir(parent + QStringLiteral("/.bdforge-quick-XXXXXX")));
        if (!scratch->isValid() || lockScratch(scratch->path()) < 0) {
            err << "bdforge: cannot make a work folder in " << native(parent) << "\n";
            err.flush();
            return ExitInvalid;
        }
        mediaDir = scratch->path();
        projectFile = mediaDir + QStringLiteral("/quick.json");
        removeDeadScratch(parent, mediaDir);
    }
    auto stopped = [&]() {
        const int signal = stop.signalNow();
        if (signal == 0)
            return 0;
        err << "bdforge: quick was stopped by signal " << signal << "; nothing was written\n";
        err.flush();
        return 128 + signal;
    };

    QStringList videos;
    for (const QString& v : o.videos)
        videos << QFileInfo(v).absoluteFilePath();
    // Which videos can go on the disc as they are, and what the others need: planned
    // side by side.
    const PrepareSettings settings;
    std::vector<MediaPlan> plans(size_t(videos.size()));
    std::vector<int> codes(plans.size(), 0);
    std::vector<char> ready(plans.size(), 0);
    QVector<SourceTimes> sources(videos.size());
    bdforge::forEachIndex(int(videos.size()), bdforge::probeWidth(), [&](int j) {
        const size_t k = size_t(j);
        const QString& video = videos[j];
        std::string message;
        codes[k] =
            planMedia(QFile::encodeName(video).toStdString(), settings, true, &plans[k], &message);
        ready[k] = codes[k] == 0 && isM2ts(video) && plans[k].discReady;
        sources[j] = readSourceTimes(video);
    });
    // The menu is made in the format most titles share, so that players change
    // modes as seldom as can be.
    std::vector<BdVideoFormat> formats;
    for (size_t k = 0; k < plans.size(); ++k)
        if (codes[k] == 0)
            formats.push_back(plans[k].videoFormat);
    const BdVideoFormat menuFormat = stillFormatForTitles(formats);

    QStringList titleVideos;
    QStringList labels;
    QVector<QVector<qint64>> chapters;
    for (int j = 0; j < videos.size(); ++j) {
        const QString& video = videos[j];
        const size_t k = size_t(j);
        labels << (j < o.titles.size() ? o.titles[j] : titleFromFileName(video));
        // What happens to each stream and why, as check says it.
        out << "Title " << j + 1 << ": " << native(video)
            << (ready[k] ? " (a Blu-ray stream, taken as it is)" : "") << "\n";
        if (codes[k] == 0)
            for (const std::string& line : describePlan(plans[k]))
                out << "  " << QString::fromStdString(line) << "\n";
        // A stream taken as it is carries no chapters; the others keep the source's.
        const QVector<qint64> kept = ready[k] ? QVector<qint64>() : usableChapters(sources[j]);
        chapters << kept;
        if (!kept.isEmpty())
            out << "  chapters: " << kept.size() << " from the source";
        if (!kept.isEmpty() && kept.size() < sources[j].chapters.size())
            out << " (" << sources[j].chapters.size() - kept.size()
                << " left out: past the end or out of order)";
        if (!kept.isEmpty())
            out << "\n";
        out.flush();
        if (ready[k]) {
            titleVideos << video;
            continue;
        }
        const QString prepared = mediaDir + QStringLiteral("/title%1.m2ts").arg(j + 1);
        const int rc = prepare(video, prepared, false, menuFormat, &running, out, err);
        if (const int signal = stopped())
            return signal;
        if (rc != 0)
            return ExitFailed;
        titleVideos << prepared;
    }

    QString picture =
        o.background.isEmpty() ? QString() : QFileInfo(o.background).absoluteFilePath();
    if (picture.isEmpty()) {
        picture = mediaDir + QStringLiteral("/menu-background.png");
        if (!quickBackground(BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT).save(picture, "PNG")) {
            err << "bdforge: cannot write " << native(picture) << "\n";
            err.flush();
            return ExitFailed;
        }
    }
    out << "Menu: "
        << (o.background.isEmpty() ? QStringLiteral("a drawn background") : native(picture))
        << "\n  convert picture to H.264 " << formatText(menuFormat) << " for "
        << kBackgroundSeconds << " s: the format most titles have (the first one's among equals)\n";
    const QString menuVideo = mediaDir + QStringLiteral("/menu.m2ts");
    const int rc = prepare(picture, menuVideo, true, menuFormat, &running, out, err);
    if (const int signal = stopped())
        return signal;
    if (rc != 0)
        return ExitFailed;

    const QString projectDir = QFileInfo(projectFile).absolutePath();
    QStringList written;
    for (const QString& v : titleVideos)
        written << projectPath(v, projectDir, mediaDir);
    const QJsonDocument doc =
        quickProject(written, labels, projectPath(menuVideo, projectDir, mediaDir), chapters);
    QSaveFile file(projectFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.toJson()) < 0 || !file.commit()) {
        err << "bdforge: cannot write " << native(projectFile) << "\n";
        err.flush();
        return ExitFailed;
    }
    made.path.clear();
    if (!o.projectFile.isEmpty()) {
        out << "Project written to " << native(projectFile) << " (media in " << native(mediaDir)
            << ")\n";
        out.flush();
    }
    if (const int signal = stopped())
        return signal;
    return build(projectFile, outDir);
}

} // namespace bdcli
