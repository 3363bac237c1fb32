/*
 * Decides which videos, menu pictures and menu sounds of a project must be converted or repackaged
 * before the disc is built, and does that work. planInput is the shared decision: needsPreparation
 * asks it for a yes or no, and prepareInputs asks it again and hands an input that needs work to a
 * MediaPreparer. After a successful run the project in memory names the prepared clips, so a later
 * step reads the new paths without knowing that anything was converted. Planning and preparing
 * take their settings from the same function, which keeps the printed plan in step with the work.
 */
#include "prepareinputs.h"

#include <bdforge/prepare/mediapreparer.h>

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace bdcli {

// The planning calls and the MediaPreparer both get their settings here, so a new project option
// has to be copied in this one place to change the plan and the result alike.
PrepareSettings prepareSettings(const PrepareSpec& spec) {
    PrepareSettings s;
    s.crf = spec.crf;
    s.videoBitrateKbps = spec.bitrateKbps;
    s.preset = spec.preset.toStdString();
    s.keepLongGop = spec.keepLongGop;
    s.lpcmAudio = spec.lpcm;
    return s;
}

namespace {

QStringList lines(const MediaPlan& plan) {
    QStringList out;
    for (const std::string& line : describePlan(plan))
        out << QString::fromStdString(line);
    return out;
}

QString formatText(const BdVideoFormat& f) {
    const double fps = f.fps();
    // A whole rate prints without decimals and another one with three: 25 interlaced gives
    // "1920x1080 25i", 24000/1001 progressive gives "1920x1080 23.976p".
    return QStringLiteral("%1x%2 %3%4")
        .arg(f.width)
        .arg(f.height)
        .arg(QString::number(fps, 'f', fps == int(fps) ? 0 : 3))
        .arg(f.interlaced ? "i" : "p");
}

} // namespace

// The first file that cannot be planned ends the work, with the reason in code and error. needed
// can hold either value then (true when a menu's audio file failed), so callers have to look at
// code first.
InputPlan planInput(const QString& where, const QString& file, const QStringList& audio, bool still,
                    double seconds, const Project& project) {
    InputPlan p;
    p.where = where;
    p.file = file;
    p.audio = audio;
    p.still = still;
    const PrepareSettings settings = prepareSettings(project.prepare);
    std::string message;
    // A picture does not go through planMedia: it needs work in any case, and plan keeps its
    // default values.
    if (still) {
        p.needed = true;
        p.lines << QStringLiteral("convert picture to H.264 %1 for %2 s, letterboxed: a still "
                                  "background becomes a clip")
                       .arg(formatText(stillFormat(project)))
                       .arg(seconds);
    } else {
        p.code =
            planMedia(QFile::encodeName(file).toStdString(), settings, true, &p.plan, &message);
        if (p.code != 0) {
            p.error = QString::fromStdString(message);
            return p;
        }
        // Separate audio forces preparation even when the video could be copied, because the sound
        // has to end up in the same clip.
        p.needed = p.plan.needsPreparation() || !audio.isEmpty();
        if (p.needed)
            p.lines << lines(p.plan);
    }
    for (const QString& a : audio) {
        MediaPlan audioPlan;
        const int code =
            planMedia(QFile::encodeName(a).toStdString(), settings, false, &audioPlan, &message);
        if (code != 0) {
            p.code = code;
            p.error = QString::fromStdString(message);
            return p;
        }
        // One stream per audio file is described, the first that planMedia lists as audio; a file
        // with two tracks adds one line and its second track is passed over.
        bool found = false;
        for (const StreamPlan& s : audioPlan.streams) {
            if (s.kind != StreamKind::Audio || found)
                continue;
            found = true;
            p.lines << QStringLiteral("%1 menu audio %2 from %3: %4")
                           .arg(s.action == StreamAction::Copy ? "copy" : "convert",
                                QString::fromStdString(s.action == StreamAction::Copy
                                                           ? s.source
                                                           : s.source + " to " + s.result),
                                QDir::toNativeSeparators(a), QString::fromStdString(s.reason));
        }
        // planMedia can accept a file that has no sound at all, such as a silent video, so code is
        // still 0 here and the error has to be set by hand.
        if (!found) {
            p.code = BD_PREPARE_BAD_AUDIO;
            p.error = QStringLiteral("No audio stream in media file \"%1\".").arg(a);
            return p;
        }
    }
    return p;
}

// The size is fixed and the rate follows the project's first title. Without titles, or when the
// first one cannot be planned or has no video stream, the starting value stays: 24000/1001
// progressive. No error is reported from here; planning the title itself brings it up.
BdVideoFormat stillFormat(const Project& project) {
    BdVideoFormat f{1920, 1080, 24000, 1001, false};
    if (project.titles.isEmpty())
        return f;
    MediaPlan plan;
    std::string message;
    if (planMedia(QFile::encodeName(project.titles.first().video).toStdString(),
                  prepareSettings(project.prepare), true, &plan, &message) != 0 ||
        plan.videoStream < 0)
        return f;
    // Zero stands for "no rate found" and becomes 23.976 in the nearestDiscRate call.
    double fps = 0;
    if (plan.videoConverted) {
        fps = plan.videoTarget.format.fps();
    } else {
        // Copied: the source's own rate, which is a disc rate.
        for (const StreamPlan& s : plan.streams) {
            if (s.index == plan.videoStream) {
                // The rate is read from the last word of the source's description without its
                // final letter: a text ending in "29.97i" gives 29.97. A last word that is not a
                // number gives 0.
                const QString text = QString::fromStdString(s.source);
                const QStringList words = text.split(QLatin1Char(' '));
                if (words.size() >= 2)
                    fps = words.at(words.size() - 1).chopped(1).toDouble();
            }
        }
    }
    nearestDiscRate(fps > 0 ? fps : 23.976, &f.rateNum, &f.rateDen);
    // 1080 lines carry 25 and 29.97 interlaced only; 50 and 59.94 go to them too.
    if (f.fps() > 24.5) {
        f.interlaced = true;
        // Halving the numerator turns 60000/1001 into 30000/1001 and 50/1 into 25/1. Rates of
        // 23.976 and 24 lie below 24.5 and stay progressive.
        if (f.fps() > 40)
            f.rateNum /= 2;
    }
    return f;
}

// Ends at the first input that needs work. A file that cannot be planned also counts as needing
// it; prepareInputs then meets the same failure and puts its text into problems.
bool needsPreparation(const Project& project) {
    for (const TitleSpec& t : project.titles) {
        const InputPlan p = planInput(QString(), t.video, QStringList(), false, 0, project);
        if (p.code != 0 || p.needed)
            return true;
    }
    for (const MenuSpec& m : project.menus) {
        // A picture or separate audio settles the answer, so the menu's video need not be opened
        // and planned.
        if (!m.background.isEmpty() || !m.audio.isEmpty())
            return true;
        const InputPlan p = planInput(QString(), m.video, QStringList(), false, 0, project);
        if (p.code != 0 || p.needed)
            return true;
    }
    return false;
}

// Titles are worked through before menus, and the first failure ends the run with one entry in
// problems. Inputs finished by then already carry their new paths, so after false the project is
// partly changed.
bool prepareInputs(Project* project, const QString& scratchDir, bool terminal,
                   QStringList* problems) {
    QTextStream out(stdout);
    // Taken before the first title's path is replaced, so that stills follow the source video and
    // not its prepared clip.
    const BdVideoFormat still = stillFormat(*project);
    int count = 0;
    // For a still, the picture is read from background but the finished clip's path goes into
    // *file, the menu's video. *file is written after success alone; a failure or an input that
    // needs no work leaves it as it was.
    auto run = [&](const QString& where, QString* file, const QString& background,
                   const QStringList& audio, double seconds) -> bool {
        const bool isStill = !background.isEmpty();
        const InputPlan p =
            planInput(where, isStill ? background : *file, audio, isStill, seconds, *project);
        if (p.code != 0) {
            problems->append(QStringLiteral("%1: %2").arg(where, p.error));
            return false;
        }
        if (!p.needed)
            return true;
        // The counter moves on for inputs that need work, over titles and menus together, so the
        // names run prepared0.m2ts, prepared1.m2ts and so on without clashes.
        const QString target =
            QDir(scratchDir).filePath(QStringLiteral("prepared%1.m2ts").arg(count++));
        MediaPreparer preparer;
        preparer.setInput(p.file);
        preparer.setAudioInputs(audio);
        preparer.setOutput(target);
        preparer.setSettings(prepareSettings(project->prepare));
        if (isStill)
            preparer.setStill(seconds, still);
        const QString name = QDir::toNativeSeparators(p.file);
        out << "Preparing " << where << ": " << name << "\n";
        for (const QString& line : p.lines)
            out << "  " << line << "\n";
        out.flush();
        // Off a terminal one line is printed per ten percent: 10 to 19.9 share the value 1.
        // Starting at -1 lets the first report through.
        int lastTenth = -1;
        QObject::connect(
            &preparer, &MediaPreparer::progress, [&](double percent, double speed, double left) {
                const QString text =
                    QStringLiteral("  %1% (%2x real time%3)")
                        .arg(percent, 0, 'f', 0)
                        .arg(speed, 0, 'f', 1)
                        .arg(left >= 0 ? QStringLiteral(", %1 s left").arg(left, 0, 'f', 0)
                                       : QString());
                if (terminal) {
                    // The trailing blanks wipe what a longer earlier text left on the line.
                    out << "\r" << text << "   ";
                } else if (int(percent / 10) != lastTenth) {
                    lastTenth = int(percent / 10);
                    out << text << "\n";
                }
                out.flush();
            });
        const int code = preparer.prepare();
        if (terminal)
            out << "\n";
        out.flush();
        if (code != 0) {
            problems->append(QStringLiteral("%1: %2").arg(where, preparer.errorString()));
            return false;
        }
        *file = target;
        return true;
    };
    for (int j = 0; j < project->titles.size(); ++j) {
        TitleSpec& t = project->titles[j];
        if (!run(QStringLiteral("titles[%1].video").arg(j), &t.video, QString(), QStringList(), 0))
            return false;
    }
    for (int m = 0; m < project->menus.size(); ++m) {
        MenuSpec& menu = project->menus[m];
        const QString where = menu.background.isEmpty()
                                  ? QStringLiteral("menus[%1].video").arg(m)
                                  : QStringLiteral("menus[%1].background").arg(m);
        if (!run(where, &menu.video, menu.background, menu.audio, menu.seconds))
            return false;
        // The audio is in the clip now.
        menu.audio.clear();
        // The picture is in menu.video now. Left set, background would make needsPreparation
        // answer true again and the picture would be converted a second time.
        menu.background.clear();
    }
    return true;
}

} // namespace bdcli
