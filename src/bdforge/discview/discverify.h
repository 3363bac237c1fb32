#ifndef BDFORGE_DISCVIEW_DISCVERIFY_H
#define BDFORGE_DISCVIEW_DISCVERIFY_H

/// \file
/// What a player finds on a disc: libbluray opens a disc folder or a disc image
/// (read in place through its UDF reader) and the report lists the first-play
/// and top-menu objects, the titles, every playlist with its clips, marks and
/// streams, the menus, and the problems that keep the disc from playing.

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

namespace bdforge {

/// An object the index names.
struct VerifyObject {
    enum Kind { None, Movie, Bdj };
    Kind kind = None;
    uint32_t id = 0; ///< movie object number, or BD-J object name as a number
};

/// One stream of a clip, as its playlist lists it.
struct VerifyStream {
    enum Kind { Video, Audio, Subtitle, Menu };
    Kind kind = Video;
    uint8_t codingType = 0; ///< stream coding type as stored (0x1b H.264, 0x81 AC-3, 0x91 IG, ...)
    uint16_t pid = 0;
    uint8_t format = 0; ///< video format or audio layout code
    uint8_t rate = 0;   ///< frame rate or sample rate code
    QString lang;
    int subPath = -1; ///< the sub-path that carries it, -1 for the play item's own clip
    /// HEVC video: the dynamic range and colour space its clip information
    /// gives (BD_DYNAMIC_RANGE_E, BD_COLOR_SPACE_E); -1 when not read.
    int dynamicRange = -1;
    int colorSpace = -1;
};

/// What index.bdmv says of an Ultra HD disc.
struct DiscUltraHd {
    bool present = false;   ///< version "0300" or later
    QString version;        ///< "0300"
    bool extension = false; ///< the Ultra HD extension data is there
    int discType = 0;
    bool has4k = false;
    int hdrFlags = 0;            ///< BD_DISC_HDR_E bits
    int initialDynamicRange = 0; ///< BD_DYNAMIC_RANGE_E
};

/// Times in 90 kHz ticks.
struct VerifyClip {
    QString id; ///< "00001"
    uint64_t inTime = 0, outTime = 0, startTime = 0;
    uint32_t packets = 0;
    QVector<VerifyStream> streams; ///< video, audio, subtitle, menu streams in that order
};

/// A playlist mark; `start` in 90 kHz ticks of the clip's time line.
struct VerifyMark {
    uint64_t start = 0;
    uint32_t clip = 0;
    bool entry = true; ///< an entry mark (a chapter), else a link point
};

/// One playlist; its duration in 90 kHz ticks.
struct VerifyPlaylist {
    uint32_t number = 0;
    uint64_t duration = 0;
    uint32_t chapters = 0;
    int menuStreams = 0;  ///< IG streams in its clips
    QStringList playedBy; ///< "title 1", ...
    QVector<VerifyClip> clips;
    QVector<VerifyMark> marks;
    QStringList subPathClips;
};

/// A clip of a menu's sub-path as its clip information describes it.
struct VerifyMenuClip {
    QString id;
    bool read = false; ///< its clip information could be read
    QVector<uint8_t> codingTypes;
    QVector<uint16_t> pids;
    uint32_t sourcePackets = 0;
};

/// One menu: the playlist whose sub-path carries its interactive-graphics stream.
struct VerifyMenu {
    uint32_t playlist = 0;
    int streams = 0;
    bool popup = false; ///< its composition has the pop-up user-interface model
    QVector<VerifyMenuClip> clips;
};

/// What verifyDisc found on a disc.
struct DiscReport {
    QString disc; ///< the folder or image, as given (absolute, cleaned)

    /// The index, once libbluray opened the disc.
    bool indexRead = false;
    uint32_t hdmvTitles = 0, bdjTitles = 0;
    VerifyObject firstPlay, topMenu;
    QVector<VerifyObject> titles; ///< title 1 first
    DiscUltraHd ultraHd;          ///< an Ultra HD disc's facts (present false otherwise)

    bool movieObjectsRead = false;
    QVector<QVector<BD_COMMAND>> movieObjects;

    int playlistCount = -1; ///< playlists libbluray reads; -1 before they were read
    QVector<VerifyPlaylist> playlists;

    bool menusListed = false;
    QVector<VerifyMenu> menus;

    QStringList problems; ///< empty: libbluray opens the disc and every clip it names is there
    QStringList libblurayMessages; ///< what libbluray said, when there are problems

    bool ok() const { return problems.isEmpty(); }
};

/// How verifyDisc reads the disc.
struct VerifyOptions {
    /// libbluray reads the disc in a child process, so that a damaged file that
    /// crashes it becomes a problem ("libbluray crashed reading ...") instead of
    /// ending the caller; what was found until then stays in the report. The
    /// child is a fork without exec: a host whose other threads may hold locks
    /// at that moment keeps this off (the default); bdforge verify turns it on.
    bool isolated = false;
};

/// Opens the disc at `path` and fills `report`; true when it has no problems.
BDFORGE_EXPORT bool verifyDisc(const QString& path, DiscReport* report,
                               const VerifyOptions& options = VerifyOptions());

/// The report as text, the way `bdforge verify` prints it.
BDFORGE_EXPORT QString formatDiscReport(const DiscReport& report);

/// One navigation command in words ("Play_Item playlist 1, item 0").
BDFORGE_EXPORT QString describeCommand(const BD_COMMAND& command);

/// The clips a playlist file names: its play items' and its sub-paths'.
struct PlaylistClips {
    bool ok = false;
    QStringList items;
    QStringList subPathItems;
};
/// The clips of the playlist file at `mplsPath`; `ok` false when it cannot be read.
BDFORGE_EXPORT PlaylistClips readPlaylistClips(const QString& mplsPath);

/// The command lists of a BDMV/MovieObject.bdmv, one per movie object; false
/// when the file cannot be read or is not a movie-object file.
BDFORGE_EXPORT bool readMovieObjects(const QString& path, QVector<QVector<BD_COMMAND>>* objects);

} // namespace bdforge

#endif
