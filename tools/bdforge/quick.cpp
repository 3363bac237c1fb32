/*
 * Turns a list of videos into a disc with a menu. parseQuickArgs reads the options; quickCommand
 * checks them against the file system, lets a bdforge::QuickDisc plan the titles, prepares the
 * titles that need it and then the menu, writes a project file and passes that to the build
 * callback. Quick checks run before the conversions, so a wrong path or an overlong label is told
 * at once. A stop signal cancels the QuickDisc, and quickCommand asks for it after the long steps.
 * The prepared media live in the folder of a written project or in a scratch folder.
 */
#include "quick.h"

#include "stopsignals.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/discsize/discsize.h>
#include <bdforge/prepare/mediaplan.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/prepareinputs.h>
#include <bdforge/project/quickplan.h>
#include <bdforge/project/textbutton.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace bdcli {

const char* kQuickUsage =
    "Usage: bdforge quick OUTDIR VIDEO... [--title TEXT]... [--disc-title TEXT]\n"
    "                     [--chapter-every SECONDS] [--menu-background PICTURE]\n"
    "                     [--write-project FILE] [--fit SIZE] [--uhd]\n"
    "  Authors a disc into OUTDIR whose menu shows the disc's title (--disc-title, else\n"
    "  OUTDIR's name), \"Play all\" and a thumbnail per video, on as many pages as they\n"
    "  need; each video plays and comes back to the menu. \"Scenes\" leads to a menu of\n"
    "  each video's chapters (from the source, or one every SECONDS with\n"
    "  --chapter-every), \"Audio & subtitles\" to the languages when a video has more\n"
    "  than one audio track or subtitles. The n-th --title names the n-th video (else\n"
    "  its file name does). The menus show PICTURE, or the first video blurred and\n"
    "  darkened. --write-project saves the project, and the prepared media beside it\n"
    "  in FILE-media/, so that it can be edited and built again with bdforge build.\n"
    "  --fit SIZE (bd25, bd50, bd66, bd100 or a size such as 23G) converts the videos at\n"
    "  the rates, in two passes, that fill at most 95% of it. --uhd makes an Ultra HD\n"
    "  Blu-ray disc: 4K and HDR HEVC videos are kept as they are (only Ultra HD players\n"
    "  play the disc).\n";

namespace {

// ExitUsage is a wrong command line, ExitInvalid an input or folder that cannot be used,
// ExitFailed work that was begun and went wrong. A stop by signal gives 128 plus its number
// instead, and a finished run returns what the build returns.
enum { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitInvalid = 3 };

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Runs one preparation of `quick`, showing its progress; the error is printed
// here unless the run was stopped.
template <typename Step>
int prepare(bdforge::QuickDisc& quick, const QString& input, bool still, QTextStream& out,
            QTextStream& err, Step step) {
    // Asks about stdout itself, not about out, so the two forms of progress fit when out writes
    // there.
    const bool terminal = isatty(fileno(stdout)) != 0;
    int shown = -1;
    // Kept so that it can be cut after the step. quick outlives this call and serves the next
    // title too: a connection left in place would run a lambda that refers to locals already gone.
    const QMetaObject::Connection shows =
        QObject::connect(&quick, &bdforge::QuickDisc::progress, &quick, [&](double percent) {
            // Reports within the same whole percent are dropped; the start value -1 lets 0%
            // through.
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
    const int rc = step();
    QObject::disconnect(shows);
    if (terminal && shown >= 0)
        out << "\n";
    out.flush();
    // Returned without a message, because the caller's stopped() names the signal.
    if (rc == BD_PREPARE_CANCELLED)
        return rc;
    if (rc != 0) {
        err << "bdforge: " << native(input) << " cannot be prepared for the disc (code " << rc
            << "): " << quick.errorString() << "\n";
        err.flush();
    }
    return rc;
}

} // namespace

// Looks at the words alone; whether the files exist is checked in quickCommand. The first fault
// ends the parsing with its text in problem, and o is then partly filled.
bool parseQuickArgs(const QStringList& args, QuickOptions* o, QString* problem) {
    *o = QuickOptions();
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Takes the next word whatever it looks like and moves i past it, so the loop does not see
        // it again. a still refers to the option itself, which the message needs.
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
        } else if (a == QLatin1String("--uhd")) {
            o->ultraHd = true;
        } else if (a == QLatin1String("--write-project")) {
            if (!value(&o->projectFile))
                return false;
        } else if (a == QLatin1String("--fit")) {
            if (!value(&o->fit))
                return false;
            // Parsed here to refuse a bad size early; the result is dropped, and quickCommand
            // hands on the text in o->fit.
            DiscFitTarget target;
            if (!parseDiscFitTarget(o->fit, &target, problem)) {
                *problem = QStringLiteral("--fit: ") + *problem;
                return false;
            }
        } else if (a == QLatin1String("--disc-title")) {
            if (!value(&o->discTitle))
                return false;
            if (o->discTitle.trimmed().isEmpty()) {
                *problem = QStringLiteral("--disc-title needs a text");
                return false;
            }
        } else if (a == QLatin1String("--chapter-every")) {
            QString text;
            if (!value(&text))
                return false;
            bool ok = false;
            o->chapterEvery = text.toDouble(&ok);
            if (!ok || !(o->chapterEvery >= 1 && o->chapterEvery <= 86400)) {
                *problem = QStringLiteral("--chapter-every takes seconds from 1 to 86400, got %1")
                               .arg(text);
                return false;
            }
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
    // The first free word is the output folder and the rest, in their order, are the videos;
    // options may stand between them. The order matters, as the n-th title belongs to the n-th
    // video.
    o->outDir = positional.takeFirst();
    o->videos = positional;
    // Fewer titles than videos are fine, as the remaining videos are named after their files. One
    // too many would belong to no video and is refused.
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

// build gets the absolute paths of the project file and the output folder, and its result becomes
// the command's. It has to be done with the media when it returns: without --write-project they
// lie in the scratch folder, which is removed on leaving this method.
int quickCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                 const std::function<int(const QString&, const QString&)>& build) {
    QuickOptions o;
    QString problem;
    if (!parseQuickArgs(args, &o, &problem)) {
        err << "bdforge: " << problem << "\n" << kQuickUsage;
        err.flush();
        return ExitUsage;
    }

    // Collected first, so that one run names every missing file and not just the first.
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
        // The same choice as for the menu: the given title, or else one made from the file name.
        // Which of the two it was decides the message below, since a name from a file is cured by
        // adding a --title.
        const QString label =
            j < o.titles.size() ? o.titles[j] : bdforge::titleFromFileName(o.videos[j]);
        const QSize size = bdforge::textButtonSize(label, bdforge::ButtonStyle());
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
    bdforge::QuickDisc quick;
    // Declared after quick and therefore destroyed before it, so the callback cannot reach a
    // QuickDisc that is gone.
    StopOnSignals stop([&quick] { quick.cancel(); });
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
        // While path is set, any return removes the folder with its contents. It is set after the
        // folder was found not to exist and was then made here, so a folder the user already had
        // is not touched.
        QString path;
        ~MadeFolder() {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } made;
    if (!o.projectFile.isEmpty()) {
        projectFile = QDir::cleanPath(QDir::current().absoluteFilePath(o.projectFile));
        // film.json keeps its media in film.json-media. Both names are checked below, since an old
        // media folder may remain without its project.
        mediaDir = projectFile + QStringLiteral("-media");
        // Never over an earlier project the user may have edited.
        for (const QString& taken : {projectFile, mediaDir}) {
            if (!QFileInfo::exists(taken))
                continue;
            err << "bdforge: " << native(taken)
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
        // The output folder need not exist yet: for /discs/a the work folder is made in /discs.
        const QString parent = QFileInfo(outDir).absolutePath();
        scratch = bdforge::makeQuickScratch(parent);
        if (!scratch) {
            err << "bdforge: cannot make a work folder in " << native(parent) << "\n";
            err.flush();
            return ExitInvalid;
        }
        // The project file goes into the scratch folder too, so the build reads a project from
        // disk in both cases and nothing of it stays behind.
        mediaDir = scratch->path();
        projectFile = mediaDir + QStringLiteral("/quick.json");
    }
    // Gives 0 while no signal has come, so callers can go on; signal 2 gives 130. The message is
    // printed by each call that finds a signal, which is why a caller returns at once.
    auto stopped = [&]() {
        const int signal = stop.signalNow();
        if (signal == 0)
            return 0;
        err << "bdforge: quick was stopped by signal " << signal << "; nothing was written\n";
        err.flush();
        return 128 + signal;
    };

    quick.setVideos(o.videos, o.titles);
    quick.setMediaFolder(mediaDir);
    quick.setUltraHd(o.ultraHd);
    // The name comes from the cleaned absolute path: for "disc/" it is "disc", where the raw text
    // with its closing slash would give an empty name.
    quick.setDiscTitle(o.discTitle.isEmpty() ? QFileInfo(outDir).fileName() : o.discTitle);
    quick.setChapterEvery(o.chapterEvery);
    quick.plan();
    if (!o.fit.isEmpty()) {
        // Refused before anything is prepared when the copies alone are too big.
        QVector<int> rates;
        QString why;
        if (!bdforge::fitQuickRates(quick, o.fit, &rates, &why)) {
            err << "bdforge: --fit: " << why << "\n";
            err.flush();
            return ExitInvalid;
        }
        quick.setTitleVideoBitrates(rates);
    }
    DiscSizeEstimate e;
    QString sizeError;
    // For information: neither an estimate that cannot be made nor "does not fit" ends the run.
    if (bdforge::estimateQuickSize(quick, o.fit, &e, &sizeError)) {
        out << "Size: about " << discSizeText(e.totalBytes)
            << (e.fits ? ", fits " : ", does not fit ")
            << (e.media == DISC_MEDIA_NONE ? QStringLiteral("the size named")
                                           : DiscImage::mediaText(e.media))
            << "\n";
        out.flush();
    }
    for (int j = 0; j < quick.titles().size(); ++j) {
        const bdforge::QuickTitle& t = quick.titles()[j];
        // What happens to each stream and why, as check says it.
        out << "Title " << j + 1 << ": " << native(t.video)
            << (t.ready ? " (a Blu-ray stream, taken as it is)" : "") << "\n";
        if (t.planCode == 0)
            for (const std::string& line : describePlan(t.plan))
                out << "  " << QString::fromStdString(line) << "\n";
        // Chapters without any in the source are the evenly spaced ones of --chapter-every;
        // otherwise they come from the source.
        if (!t.chapters.isEmpty() && t.sourceChapters == 0) {
            out << "  chapters: " << t.chapters.size() << " every " << o.chapterEvery << " s\n";
        } else if (!t.chapters.isEmpty()) {
            out << "  chapters: " << t.chapters.size() << " from the source";
            // With 12 chapters in the source and 10 kept, the text says that 2 were left out.
            if (t.chapters.size() < t.sourceChapters)
                out << " (" << t.sourceChapters - t.chapters.size()
                    << " left out: past the end or out of order)";
            out << "\n";
        }
        out.flush();
        if (t.ready)
            continue;
        const int rc =
            prepare(quick, t.video, false, out, err, [&] { return quick.prepareTitle(j); });
        // Asked before rc is looked at, because a cancelled step also returns a code other than 0.
        // The other way round a stop would end as ExitFailed, and without a message, as prepare
        // keeps silent then.
        if (const int signal = stopped())
            return signal;
        if (rc != 0)
            return ExitFailed;
    }

    QString picture =
        o.background.isEmpty() ? QString() : QFileInfo(o.background).absoluteFilePath();
    // Without --menu-background, saveBackground writes the picture and returns its path, and from
    // there on it is treated like one the user gave.
    if (picture.isEmpty() && !quick.saveBackground(&picture)) {
        err << "bdforge: cannot write " << native(picture) << "\n";
        err.flush();
        return ExitFailed;
    }
    out << "Menu: "
        << (o.background.isEmpty() ? QStringLiteral("the first video, blurred and darkened")
                                   : native(picture))
        << "\n  convert picture to H.264 " << bdforge::videoFormatText(quick.menuFormat())
        << " for " << bdforge::QuickDisc::kBackgroundSeconds
        << " s: the format most titles have (the first one's among equals)\n";
    const int rc =
        prepare(quick, picture, true, out, err, [&] { return quick.prepareMenu(picture); });
    if (const int signal = stopped())
        return signal;
    if (rc != 0)
        return ExitFailed;

    if (!quick.writeProject(projectFile)) {
        err << "bdforge: cannot write " << native(projectFile) << "\n";
        err.flush();
        return ExitFailed;
    }
    // The written project refers to these media, so they have to stay. Clearing the path keeps the
    // folder even when a stop or a failed build ends the run later.
    made.path.clear();
    if (!o.projectFile.isEmpty()) {
        out << "Project written to " << native(projectFile) << " (media in " << native(mediaDir)
            << ")\n";
        out.flush();
    }
    // Catches a signal that came while the project was being written, before the build is begun.
    if (const int signal = stopped())
        return signal;
    return build(projectFile, outDir);
}

} // namespace bdcli
