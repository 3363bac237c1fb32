#ifndef BDFORGE_TITLEOBJECT_H
#define BDFORGE_TITLEOBJECT_H

/// \file
/// One tsMuxeR job: a title's tracks and options.

#include <bdforge/muxer/codecinfo.h>
#include <bdforge/util/bdforge_global.h>
#include <bdforge/util/textutil.h>

#include <QString>
#include <QStringList>
#include <QVector>

/// One tsMuxeR job: its tracks, the options of the meta file's first line and the
/// rendering settings of text subtitles. The title owns its tracks.
class BDFORGE_EXPORT TitleObject {
public:
    TitleObject();
    ~TitleObject();
    TitleObject(const TitleObject&) = delete;
    TitleObject& operator=(const TitleObject&) = delete;

    /// Appends the track; the title takes ownership. A null track is ignored.
    void addCodecInfo(CodecInfo* info);
    int codecInfoCount() const { return codecInfos.size(); }
    /// No range check: 0 <= i < codecInfoCount().
    CodecInfo* codecInfo(int i) const { return codecInfos[i]; }
    /// The last track, or null for a title without tracks.
    CodecInfo* lastCodecInfo() const;
    /// First track in the current order with that track number, or null.
    CodecInfo* getCodecInfoByTrackID(int id) const;
    /// Destroys every track.
    void clear();

    /// True when a video track has a height other than 480, 576, 720 or 1080 and more.
    bool isVideoCropped() const;

    void setFontName(const QString& name) { fontName = name; }
    void setFontSize(int size) { fontSize = size; }
    void setFontColor(long color) { fontColor = color; }
    void setBottomOffset(int offset) { bottomOffset = offset; }
    void setFontBorder(int border) { fontBorder = border; }
    void setTextAlign(int align) { textAlign = align; }

    /// The meta file: option line, then one line per track. Sorts the tracks
    /// (codec type, then track number) and leaves them sorted.
    QStringList getMetaLines();
    QString getMuxOpts() const;
    QString getVideoMetaInfo(const CodecInfo* info) const;
    QString getAudioMetaInfo(const CodecInfo* info) const;
    QString getSrtParams() const;

    QVector<CodecInfo*> codecInfos;

    bool newAudioPes = true;
    int muxMode = 2;     ///< 2 Blu-ray, 3 AVCHD, 4 demux
    int bitrateMode = 0; ///< 2 constant, 1 variable with limits, else variable
    double cbrBitrate = 8000.0;
    double minBitrate = 0.0;
    double maxBitrate = 99990.0;
    bool asyncIo = true;
    bool insertBlankPl = false;
    int blankOffset = 1900;
    int mplsOffset = 0;
    int m2tsOffset = 0;
    int chapterMode = 0; ///< 0 none, 1 automatic, 2 custom list
    int autoChapterStep = 5;
    QString customChapters;
    int splitMode = 0; ///< 0 none, 1 by duration, 2 by size
    int splitDuration = 60;
    int splitSize = 1024; ///< megabytes
    bool cutEnabled = false;
    double cutStart = 0.0;
    TimeMeasure cutStartUnit;
    double cutEnd = 0.0;
    TimeMeasure cutEndUnit;
    int vbvLen = 500;

    QString fontName;
    int fontSize = 65;
    long fontColor = 255;
    QString fontCharset;
    QString fontStyle; ///< "Italic", "Bold", "Underline", "Strikeout" anywhere switch them on
    int bottomOffset = 24;
    int fontBorder = 4;
    int textAlign = 1; ///< 0 left, 2 right, else centre
    bool restoreCrop = false;
};

#endif
