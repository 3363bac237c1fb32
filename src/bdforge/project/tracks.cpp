/*
 * Translates a title's audio and subtitle lists into the selection that planTracks works on, and
 * presents the planned tracks as text lines or JSON. planTitleTracks builds the selection with
 * titleTrackSelection, plans it against the video's plan, then reads the text subtitle files as a
 * check. Problems are reported with the entry's place in the project. File names travel through
 * the plan as std::string in the file system's encoding and are decoded again wherever a QString
 * is needed.
 */
#include <bdforge/project/tracks.h>

#include <bdforge/project/prepareinputs.h>
#include <bdforge/subtitles/textsubtitles.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace bdforge {

namespace {

// Counterpart of QFile::decodeName, which the functions below use to get the path back;
// toStdString() on the QString would give UTF-8 whatever the system's encoding.
std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Keys of `own` replace those of the project and the rest stay: {"bold":true,"size":40} with
// {"size":50} gives {"bold":true,"size":50}. The merge is one level deep, so a nested object is
// replaced whole. With no keys at all the result is an empty string, not "{}".
std::string styleText(const QJsonObject& project, const QJsonObject& own) {
    QJsonObject style = project;
    for (auto it = own.begin(); it != own.end(); ++it)
        style.insert(it.key(), it.value());
    if (style.isEmpty())
        return std::string();
    return QJsonDocument(style).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TrackSelection titleTrackSelection(const Project& project, int title) {
    TrackSelection s;
    // A title out of range gives a default-constructed selection rather than an error.
    if (title < 0 || title >= project.titles.size())
        return s;
    const TitleSpec& t = project.titles[title];
    s.style = styleText(project.subtitleStyle, QJsonObject());
    s.audioListed = t.audioListed;
    for (const AudioSpec& a : t.audio) {
        TrackChoice c;
        c.source = a.source;
        c.file = local(a.file);
        c.language = a.lang.toStdString();
        c.isDefault = a.isDefault;
        c.offsetMs = a.offsetMs;
        s.audio.push_back(c);
    }
    for (const SubtitleSpec& sub : t.subtitles) {
        if (!sub.line.isEmpty())
            continue;
        // Set only once an entry without a tsMuxeR line turns up, so a title whose entries are all
        // such lines keeps the default, like one with no subtitles.
        s.subtitlesListed = true;
        TrackChoice c;
        c.source = sub.source;
        // Only the first file is taken; value(0) gives an empty path when the entry has none.
        c.file = local(sub.files.value(0));
        c.language = sub.lang.toStdString();
        c.isDefault = sub.isDefault;
        c.forced = sub.forced;
        c.charset = sub.charset.toStdString();
        c.style = styleText(project.subtitleStyle, sub.style);
        s.subtitles.push_back(c);
    }
    return s;
}

bool planTitleTracks(const Project& project, int title, const MediaPlan& video,
                     QVector<PlannedTrack>* tracks, QStringList* problems) {
    // Cleared before planning, so the caller gets no tracks when planTracks fails.
    tracks->clear();
    std::vector<PlannedTrack> planned;
    std::string message;
    if (planTracks(video, titleTrackSelection(project, title), prepareSettings(project), &planned,
                   &message) != 0) {
        problems->append(
            QStringLiteral("titles[%1].%2").arg(title).arg(QString::fromStdString(message)));
        return false;
    }
    // Text files are read now, so that one that is not a subtitle file (or not
    // in its character set) is refused before the build, with its line.
    const TitleSpec& given = project.titles[title];
    // Track numbers count from 1 and leave out tsMuxeR lines, so they differ from list positions.
    // With a line at 0 and files at 1 and 2, this holds {1, 2}, and track 1 is reported as
    // subtitles[1].
    QVector<int> entries; // the subtitle entries' places in the title's list
    for (int k = 0; k < given.subtitles.size(); ++k)
        if (given.subtitles[k].line.isEmpty())
            entries << k;
    // A bad file doesn't end the loop, so one call reports every unreadable file, and `tracks` is
    // filled completely even when the result is false.
    bool ok = true;
    for (const PlannedTrack& t : planned) {
        tracks->append(t);
        // Only drawn tracks that come from a file of their own are read; a sourceTrack of 0 or
        // more means a stream inside another source.
        if (!t.drawn || t.sourceTrack >= 0)
            continue;
        TextSubtitles cues;
        QString error;
        if (!readTextSubtitleFile(QFile::decodeName(t.file.c_str()),
                                  QString::fromStdString(t.charset), &cues, &error)) {
            problems->append(QStringLiteral("titles[%1].subtitles[%2].file: %3")
                                 .arg(title)
                                 .arg(entries.value(t.number - 1, t.number - 1))
                                 .arg(error));
            ok = false;
        }
    }
    return ok;
}

QStringList trackLines(const QVector<PlannedTrack>& tracks, const QString& video) {
    QStringList lines;
    // Taken by value because the path is rewritten with native separators for display; the
    // caller's tracks keep theirs.
    for (PlannedTrack t : tracks) {
        t.file = local(QDir::toNativeSeparators(QFile::decodeName(t.file.c_str())));
        lines << QString::fromStdString(describeTrack(t, local(QDir::toNativeSeparators(video))));
    }
    return lines;
}

QJsonArray tracksJson(const QVector<PlannedTrack>& tracks) {
    QJsonArray out;
    for (const PlannedTrack& t : tracks) {
        // `drawn` is tested before `action`, so a drawn track is reported as "draw" whatever its
        // action says.
        out << QJsonObject{{"kind", t.kind == StreamKind::Audio ? "audio" : "subtitle"},
                           {"number", t.number},
                           {"pid", t.pid},
                           {"language", QString::fromStdString(t.language)},
                           {"name", QString::fromStdString(t.name)},
                           {"default", t.isDefault},
                           {"forced", t.forced},
                           {"action", t.drawn                             ? "draw"
                                      : t.action == StreamAction::Convert ? "convert"
                                                                          : "copy"},
                           {"source", QString::fromStdString(t.source)},
                           {"result", QString::fromStdString(t.result)},
                           {"file", QFile::decodeName(t.file.c_str())},
                           {"sourceTrack", t.sourceTrack},
                           {"offsetMs", t.offsetMs}};
    }
    return out;
}

QString subtitleTrackLanguage(const SubtitleSpec& sub) {
    if (sub.line.isEmpty())
        return sub.lang;
    // For a tsMuxeR line the entry's own `lang` is ignored. "lang=GER" gives "ger"; a line without
    // a three-letter code gives an empty string.
    static const QRegularExpression lang(QStringLiteral("lang=([A-Za-z]{3})"));
    const QRegularExpressionMatch m = lang.match(sub.line);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

} // namespace bdforge
