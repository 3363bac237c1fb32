/*
 * Turns one text subtitle track into a PGS file: the style is parsed from JSON, the cues are read
 * from a media stream or a text file, and the pictures are written at the video's size and rate.
 * To avoid a pass over the media file for each track, readEmbeddedTextTracks can load several
 * streams at once, and drawTextTrack then takes its cues from that result through find(). Style
 * checking shares the parser with drawing, so both accept the same text.
 */
#include "subtitledraw_p.h"

#include <bdforge/subtitles/textsubtitles.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace prep {

namespace {

// The project's style fields, as the drawing takes them.
bool readStyle(const std::string& text, bdforge::SubtitleStyle* style, std::string* problem) {
    // No text is valid and leaves the style as the caller constructed it.
    if (text.empty())
        return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *problem = "style: expected a JSON object";
        return false;
    }
    const QJsonObject o = doc.object();
    auto colour = [&](const char* key, quint32* out) {
        // Goes through double and qint64 because a colour with its top bit set does not fit an
        // int: 4294967295 arrives as 0xFFFFFFFF, where toInt() would give its fallback.
        if (o.contains(QLatin1String(key)))
            *out = static_cast<quint32>(qint64(o.value(QLatin1String(key)).toDouble()));
    };
    // Here and below the style's present value is the fallback, so a field that is missing or of
    // another JSON type changes nothing.
    style->font = o.value(QLatin1String("font")).toString(style->font);
    style->fontFile = o.value(QLatin1String("fontFile")).toString(style->fontFile);
    style->size = o.value(QLatin1String("size")).toInt(style->size);
    colour("color", &style->color);
    colour("outlineColor", &style->outlineColor);
    colour("boxColor", &style->boxColor);
    style->outline = o.value(QLatin1String("outline")).toInt(style->outline);
    style->shadow = o.value(QLatin1String("shadow")).toInt(style->shadow);
    style->box = o.value(QLatin1String("box")).toBool(style->box);
    style->bottomMargin = o.value(QLatin1String("bottomMargin")).toInt(style->bottomMargin);
    style->bold = o.value(QLatin1String("bold")).toBool(style->bold);
    style->italic = o.value(QLatin1String("italic")).toBool(style->italic);
    // A missing alignment reads as empty and, like "center", keeps the style's own value; other
    // words are refused.
    const QString alignment = o.value(QLatin1String("alignment")).toString();
    if (alignment == QLatin1String("left"))
        style->alignment = Qt::AlignLeft | Qt::AlignBottom;
    else if (alignment == QLatin1String("right"))
        style->alignment = Qt::AlignRight | Qt::AlignBottom;
    else if (!alignment.isEmpty() && alignment != QLatin1String("center")) {
        *problem = "style.alignment: expected \"left\", \"center\" or \"right\"";
        return false;
    }
    return true;
}

} // namespace

const bdforge::TextSubtitles* EmbeddedTextTracks::find(int stream) const {
    // streams and cues run in parallel: entry k of one belongs to entry k of the other. The
    // pointer returned stays owned by this struct.
    for (size_t k = 0; k < streams.size(); ++k)
        if (streams[k] == stream)
            return cues[k].get();
    return nullptr;
}

int readEmbeddedTextTracks(const std::string& file, const std::vector<int>& streams,
                           EmbeddedTextTracks* out, std::string* message) {
    out->streams = streams;
    out->cues.clear();
    QVector<bdforge::TextSubtitles*> into;
    for (size_t k = 0; k < streams.size(); ++k) {
        out->cues.push_back(std::make_shared<bdforge::TextSubtitles>());
        // The raw pointers stay valid while out->cues grows, since each object lives on the heap
        // and the vector moves just the shared pointers.
        into << out->cues.back().get();
    }
    QString error;
    if (!bdforge::readEmbeddedTextSubtitles(QFile::decodeName(file.c_str()),
                                            QVector<int>(streams.begin(), streams.end()), into,
                                            &error)) {
        // Emptied together, so that find() returns null for any stream after a failure instead of
        // handing out partly read cues.
        out->streams.clear();
        out->cues.clear();
        *message = error.toStdString();
        return BD_PREPARE_NOT_MEDIA;
    }
    return 0;
}

int drawTextTrack(const PlannedTrack& track, bool embedded, const BdVideoFormat& picture,
                  const std::string& supPath, std::vector<std::string>* warnings,
                  std::string* message, const EmbeddedTextTracks* read) {
    // Fonts need the GUI part of Qt (the offscreen platform serves).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        *message = "Drawing the text subtitles of \"" + track.file +
                   "\" needs a QGuiApplication (the host makes one; the offscreen platform "
                   "serves).";
        return BD_PREPARE_FAILED;
    }
    // The style is parsed before the cues are read, so a bad one fails without opening the
    // subtitle file.
    bdforge::SubtitleStyle style;
    std::string problem;
    if (!readStyle(track.style, &style, &problem)) {
        *message = "\"" + track.file + "\": " + problem;
        return BD_PREPARE_FAILED;
    }
    const QString file = QFile::decodeName(track.file.c_str());
    // Null for a text file, without `read`, or when `read` does not hold this stream; the track is
    // then read on its own into `own`.
    const bdforge::TextSubtitles* given = embedded && read ? read->find(track.stream) : nullptr;
    bdforge::TextSubtitles own;
    QString error;
    // Cues already given skip both readers. The character set matters to text files alone;
    // embedded streams are read without it.
    const bool ok =
        given || (embedded ? bdforge::readEmbeddedTextSubtitles(file, track.stream, &own, &error)
                           : bdforge::readTextSubtitleFile(
                                 file, QString::fromStdString(track.charset), &own, &error));
    if (!ok) {
        *message = error.toStdString();
        return BD_PREPARE_NOT_MEDIA;
    }
    // Refers to one of the two without copying, so `own` has to outlive the drawing below.
    const bdforge::TextSubtitles& cues = given ? *given : own;
    bdforge::SubtitlePicture shown;
    // With a size or rate unknown, the defaults of SubtitlePicture stand as a whole rather than
    // being mixed with the video's values.
    if (picture.width > 0 && picture.height > 0 && picture.rateNum > 0) {
        shown.width = picture.width;
        shown.height = picture.height;
        shown.frameRateNum = picture.rateNum;
        shown.frameRateDen = picture.rateDen;
    }
    // Over 2160p video the graphics planes stay 1920x1080, scaled up by the player.
    if (shown.height > 1080) {
        // For example 3840x2160 at 24000/1001 is drawn at 1920x1080, still at 24000/1001.
        shown.width = 1920;
        shown.height = 1080;
    }
    QStringList drawn;
    if (!bdforge::writePgsSubtitles(cues, style, shown, track.forced,
                                    QFile::decodeName(supPath.c_str()), &drawn, &error)) {
        *message = error.toStdString();
        return BD_PREPARE_FAILED;
    }
    // Reached after a successful drawing only; the file name in front tells apart the notes of
    // several tracks gathered in one list.
    if (warnings)
        for (const QString& w : drawn)
            warnings->push_back(track.file + ": " + w.toStdString());
    return 0;
}

bool checkSubtitleStyle(const std::string& style, std::string* problem) {
    // Parsed into a throwaway style, as just the verdict and `problem` are wanted.
    bdforge::SubtitleStyle ignored;
    return readStyle(style, &ignored, problem);
}

} // namespace prep
