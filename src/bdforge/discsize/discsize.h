#ifndef BDFORGE_DISCSIZE_DISCSIZE_H
#define BDFORGE_DISCSIZE_DISCSIZE_H

/// \file
/// How big a disc will be before it is built, whether it fits a Blu-ray
/// medium, and the video rates that make converted titles fill one. Streams
/// taken as they are count by their files' sizes; converted video by its
/// bitrate, or for a quality setting (CRF) by the typical rate of its picture
/// format, which is an estimate; the navigation files and the file system's
/// own sectors are added as the build and the image writer lay them out.

#include <bdforge/prepare/mediaplan.h>
#include <bdforge/udf/discimage.h>
#include <bdforge/util/bdforge_global.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

/// One clip of the disc as its size is estimated: a title's video, or a menu's
/// background with its music and its graphics clip.
struct DiscClipInput {
    QString where;        ///< the project field, "titles[0].video"
    qint64 fileBytes = 0; ///< the input file's size
    MediaPlan plan;       ///< planMedia's plan of the input (not for a still)
    bool menu = false;    ///< a menu background
    /// The clip played before the menu: made with the settings, never fitted.
    bool firstPlay = false;
    bool still = false;          ///< a background made from a picture
    double stillSeconds = 0;     ///< length of that background
    QVector<MediaPlan> music;    ///< audio files converted into a menu's clip
    bool keepInputAudio = false; ///< the background's own sound stays beside the music
    qint64 buttonPixels = 0;     ///< pixels of all of a menu's button pictures
    int videoKbps = 0;           ///< converted video at this rate instead of the settings'
    /// Audio a title adds from other files, as planned: the first audio stream
    /// of each, converted or copied, counted over the title's length.
    QVector<MediaPlan> addedAudio;
    qint64 addedBytes = 0; ///< other tracks from other files, by their files' sizes
};

/// A disc to estimate: its clips (titles first, then menus, then a first-play
/// clip) and the settings
/// converted streams are made with.
struct DiscSizeInput {
    QVector<DiscClipInput> clips;
    PrepareSettings settings;
    int titles = 0; ///< titles among the clips
    int menus = 0;  ///< menus among the clips
};

/// The estimate of one clip.
struct DiscClipEstimate {
    QString where;
    qint64 bytes = 0;               ///< the clip's stream file(s) on the disc
    bool exact = false;             ///< taken as it is: its size is known
    qint64 convertedVideoBytes = 0; ///< of `bytes`, the converted video
    double convertedSeconds = 0;    ///< length of converted video; 0 when copied
    int videoKbps = 0;              ///< the converted video's rate as estimated
    QString how;                    ///< "copied", "converted at 8000 kb/s (CRF 20: typical rate)"
};

/// The disc's size as estimated, and the medium it is checked against.
struct DiscSizeEstimate {
    QVector<DiscClipEstimate> clips;
    qint64 streamBytes = 0;     ///< all stream files
    qint64 navigationBytes = 0; ///< index, movie objects, playlists, clip information, backups
    qint64 fileSystemBytes = 0; ///< the image's own sectors and the rounding of files to them
    qint64 totalBytes = 0;      ///< the disc image
    bool exact = true;          ///< every stream is copied (the rest is laid out as built)
    /// The medium checked against; DISC_MEDIA_NONE for a size of its own.
    DISC_MEDIA_E media = DISC_MEDIA_NONE;
    qint64 mediaBytes = 0;
    bool fits = false;
};

/// A disc's size to fit: a medium or a number of bytes.
struct DiscFitTarget {
    DISC_MEDIA_E media = DISC_MEDIA_NONE; ///< when named by a medium
    qint64 bytes = 0;                     ///< the size to fill, 0 when unset
};

/// Share of the size named that a fitted disc fills at most.
constexpr double kDiscFitShare = 0.95;

/// Reads "bd25", "bd50", "bd66", "bd100" or a size: a number with "K", "M",
/// "G" or "T" (powers of 1000, as disc sizes are given; "KiB", "MiB", "GiB"
/// for powers of 1024) or a number of bytes. False with `error` set.
BDFORGE_EXPORT bool parseDiscFitTarget(const QString& text, DiscFitTarget* target, QString* error);

/// The typical average rate of H.264 made with quality `crf` in `format`, in
/// kb/s: an estimate for film-like pictures, from one table by picture size
/// and frame rate, halving with every 6 steps of CRF.
BDFORGE_EXPORT int typicalVideoKbps(const BdVideoFormat& format, int crf);

/// Estimates the disc of `input`. With `media` DISC_MEDIA_NONE the smallest of
/// BD-25, BD-50, BD-66 and BD-100 that holds it is chosen (BD-100 when none
/// does; an Ultra HD disc starts at BD-50).
BDFORGE_EXPORT DiscSizeEstimate estimateDiscSize(const DiscSizeInput& input, DISC_MEDIA_E media);

/// The same checked against a fit's target: its medium, or a size of its own
/// (the estimate's media then DISC_MEDIA_NONE, mediaBytes the size).
BDFORGE_EXPORT DiscSizeEstimate estimateDiscSize(const DiscSizeInput& input,
                                                 const DiscFitTarget& target);

/// The lines a user reads: one per clip, then the total and whether it fits.
BDFORGE_EXPORT QStringList describeDiscSize(const DiscSizeEstimate& estimate);

/// The estimate as JSON: "totalBytes", "exact", "media", "mediaBytes", "fits",
/// "streamBytes", "navigationBytes", "fileSystemBytes", and per clip "where",
/// "bytes", "exact", "videoKbps" (0 when copied) and "how".
BDFORGE_EXPORT QJsonObject discSizeJson(const DiscSizeEstimate& estimate);

/// "1.23 GB", "45.6 MB" (powers of 1000).
BDFORGE_EXPORT QString discSizeText(qint64 bytes);

/// Sets `videoKbps` of every clip whose video is converted so that the whole
/// disc takes at most kDiscFitShare of `targetBytes`: rates in proportion to
/// the typical rates of the clips' formats, none above the disc's average
/// video rate limit. False with `error` set when the copied streams, the
/// menus and the rest alone leave too little room.
BDFORGE_EXPORT bool fitVideoRates(DiscSizeInput* input, qint64 targetBytes, QString* error);

/// The highest average rate a converted title gets, kb/s: below the 40 Mb/s
/// peak that the disc's video buffer allows.
constexpr int kDiscMaxAverageVideoKbps = 35000;
/// The lowest rate a fitted title may get, kb/s; below it the fit is refused.
constexpr int kDiscMinFitVideoKbps = 500;

#endif
