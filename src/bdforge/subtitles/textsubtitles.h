#ifndef BDFORGE_SUBTITLES_TEXTSUBTITLES_H
#define BDFORGE_SUBTITLES_TEXTSUBTITLES_H

/// \file
/// Text subtitles (SRT, ASS/SSA, WebVTT files and the text tracks of MKV and MP4
/// files) read into cues and drawn into a presentation-graphics (PGS) stream,
/// written as a `.sup` file. Drawing needs a QGuiApplication (fonts; the offscreen
/// platform serves) and runs on its thread; reading does not.

#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>
#include <QVector>
#include <Qt>

#include <memory>

namespace bdforge {

/// How text is drawn. For SRT and WebVTT the whole style applies; ASS/SSA cues
/// keep the styles of their file and take from here only the font file and
/// the family used when theirs is not installed.
struct SubtitleStyle {
    QString font =
        QStringLiteral("DejaVu Sans"); ///< family; replaced (with a warning) when missing
    QString fontFile;                  ///< a font file loaded before drawing; its family is used
    int size = 0;                      ///< pixel size; 0: from the picture height
    quint32 color = 0xFFFFFFFF;        ///< text, 0xAARRGGBB
    quint32 outlineColor = 0xFF000000; ///< outline and shadow
    int outline = -1;                  ///< outline width in pixels; -1: from the size
    int shadow = 0;                    ///< shadow offset in pixels, down and right
    bool box = false;                  ///< a background box behind each line
    quint32 boxColor = 0x80000000;     ///< the box, 0xAARRGGBB
    int bottomMargin = -1;             ///< pixels below the lowest line; -1: from the picture
    Qt::Alignment alignment = Qt::AlignHCenter | Qt::AlignBottom; ///< where on the picture
    bool bold = false;
    bool italic = false;
};

/// The picture the subtitles are shown on: the title's video size and frame rate.
struct SubtitlePicture {
    int width = 1920;
    int height = 1080;
    int frameRateNum = 24000;
    int frameRateDen = 1001;
};

/// One cue as read, for hosts that list or check cues.
struct SubtitleCue {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text; ///< the words without markup, lines separated by '\n'
    int line = 0; ///< line of the file where the cue starts (0 for embedded tracks)
    bool forced = false;
};

/// The cues of one subtitle track and the styles of its file. Cues are kept as
/// text; pictures are drawn one display at a time when the stream is written.
class BDFORGE_EXPORT TextSubtitles {
public:
    TextSubtitles();
    ~TextSubtitles();
    TextSubtitles(const TextSubtitles&) = delete;
    TextSubtitles& operator=(const TextSubtitles&) = delete;

    /// Forgets everything read.
    void clear();
    /// Number of cues.
    int count() const;
    /// Cue i (0 .. count() - 1), markup removed.
    SubtitleCue cue(int i) const;
    /// The character set the text was read in ("UTF-8", "UTF-16LE", "windows-1251", ...).
    QString charset() const;
    /// "srt", "ass", "vtt", or the codec of an embedded track.
    QString format() const;
    /// What reading left out or mended (karaoke, drawings, invalid bytes, ...),
    /// one line per kind of problem. writePgsSubtitles repeats them in its warnings.
    QStringList warnings() const;
    /// Whether the media file marks the track forced (its cues are then forced too).
    bool forcedTrack() const;
    /// Marks cue i forced (shown even when subtitles are off), whatever the track says.
    void setForced(int i, bool forced);
    /// Shifts every cue by ms when drawn (a negative shift cuts what falls before 0).
    void setOffsetMs(qint64 ms);
    qint64 offsetMs() const; ///< the shift setOffsetMs gave, 0 by default

    /// \cond internal
    struct Data;
    Data* data() const { return d.get(); }
    /// \endcond

private:
    std::unique_ptr<Data> d;
};

/// Reads a .srt, .ass, .ssa or .vtt file (the kind from its content, else its
/// extension). `charset` names the character set ("cp1252", "windows-1251",
/// "UTF-16", ...); empty detects it. False with *errorString ("file:line: problem")
/// when the file is not a subtitle file or cannot be read.
BDFORGE_EXPORT bool readTextSubtitleFile(const QString& path, const QString& charset,
                                         TextSubtitles* out, QString* errorString);

/// Reads the text subtitle track `streamIndex` (FFmpeg's stream index) of a media
/// file: SubRip, ASS/SSA, MP4 timed text or WebVTT.
BDFORGE_EXPORT bool readEmbeddedTextSubtitles(const QString& mediaPath, int streamIndex,
                                              TextSubtitles* out, QString* errorString);
/// The same for several tracks of one file in one reading of it: *out[k] gets
/// track streamIndexes[k] (out as long, none null). False, with every out[k]
/// cleared, when any cannot be read.
BDFORGE_EXPORT bool readEmbeddedTextSubtitles(const QString& mediaPath,
                                              const QVector<int>& streamIndexes,
                                              const QVector<TextSubtitles*>& out,
                                              QString* errorString);

/// Draws the cues into a PGS stream written to supPath (written to a new file and
/// renamed into place), times exact to the picture's frames and shifted by
/// cues.offsetMs(). `forced` marks every
/// object forced. Warnings (reading's, karaoke left out, font replaced, cues
/// moved to a later frame because the decoder needs the time) are appended to
/// *warnings. Needs a QGuiApplication.
BDFORGE_EXPORT bool writePgsSubtitles(const TextSubtitles& cues, const SubtitleStyle& style,
                                      const SubtitlePicture& picture, bool forced,
                                      const QString& supPath, QStringList* warnings,
                                      QString* errorString);

} // namespace bdforge

#endif
