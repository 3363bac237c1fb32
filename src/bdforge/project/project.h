#ifndef BDFORGE_PROJECT_PROJECT_H
#define BDFORGE_PROJECT_PROJECT_H

/// \file
/// The JSON project: a disc's titles, menus and buttons as a host or a user
/// describes them, read with every check the build would make (faults as
/// "field: problem" lines naming the field), written back, and put into a build
/// job. The structs are plain values the caller owns; the functions keep no state
/// and may run on any thread, except that reading a project with text buttons
/// draws them, which needs a QGuiApplication (fonts) and its thread.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/project/menulayout.h>
#include <bdforge/project/textbutton.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/bd_command.h>

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

class CBDMixInfo;

namespace bdforge {

/// One entry of a button's command list, by name: "playTitle" {title},
/// "showMenu" {menu}, or a VM_* encoder with its arguments in the encoder's order
/// (see navCommands()).
struct ButtonCommand {
    QString name;
    QVector<unsigned> args;
};

/// A thumbnail button's picture: a frame of a title, or of one of its chapters.
struct ThumbnailSpec {
    int title = -1;   ///< title index; -1: the button is no thumbnail
    int chapter = -1; ///< chapter index in the title (0 its start); -1: the whole title
    qint64 atMs = -1; ///< the frame's time in the title; -1: chosen away from black frames
    int width = 384;  ///< the picture's width; the height follows at 16:9
};

/// What made a button that the project does not list itself.
enum class GeneratedButton {
    None,
    Heading,
    PreviousPage,
    NextPage,
    Timer,      ///< the hidden button of a menu's time-out
    ChoiceMark, ///< the mark beside a choice button, shown while that choice holds
    Marker      ///< the hidden button a page opens on, which shows the marks
};

/// One button of a menu: its pictures (given by file, or drawn from a label),
/// its position, its neighbours and its commands.
struct ButtonSpec {
    QString normalImagePath; ///< optional
    QString selectedImagePath;
    QString activatedImagePath;
    /// 32-bit ARGB, held compactly (full-page art is mostly runs). With the old
    /// half-opaque look, fully transparent pixels are made white (the transparent
    /// colour of that encoding).
    ButtonPicture normalImage;
    ButtonPicture selectedImage;
    ButtonPicture activatedImage;
    QString label; ///< a text button: the three pictures are drawn from it
    ButtonStyle style;
    int x = 0;
    int y = 0;
    int up = 0; ///< neighbours: button indexes in the same menu
    int down = 0;
    int left = 0;
    int right = 0;
    int selectValue = 0;
    bool autoAction = false;
    QVector<ButtonCommand> commandList; ///< as the project names them
    QVector<BD_COMMAND> commands;       ///< encoded: showMenu takes two
    QVector<int> commandSources;        ///< per encoded command, its index in commandList
    int page = 0;                       ///< the menu page the button is on
    /// Sound ids (Project::sounds) played when the button is selected and when
    /// it is activated; -1: none. The files they were read from beside them.
    int selectSound = -1;
    int activateSound = -1;
    QString selectSoundPath;
    QString activateSoundPath;
    ThumbnailSpec thumbnail; ///< a thumbnail button: the frame, the label under it
    GeneratedButton generated = GeneratedButton::None;
};

/// Encodes a command by name (values within the encoder's widths; titles and
/// menus are not checked against a disc). False with `errorString` set.
BDFORGE_EXPORT bool encodeButtonCommand(const ButtonCommand& command, QVector<BD_COMMAND>* out,
                                        QString* errorString);

/// Appends a command to the button: its name, its encoded commands and their source.
BDFORGE_EXPORT bool addButtonCommand(ButtonSpec* button, const ButtonCommand& command,
                                     QString* errorString);

/// One menu: its background (a video or a still picture), music and buttons.
struct MenuSpec {
    QString video;       ///< any media file; empty when the menu has a still background
    QString background;  ///< a PNG or JPEG picture instead of a video
    double seconds = 30; ///< length of the still background's clip
    QStringList audio;   ///< any audio files, converted and muxed into the background clip
    bool keepBackgroundAudio = false; ///< the video's own sound stays, after the music
    QVector<ButtonSpec> buttons;
    bool opacityFromImages = true; ///< false: "opacity": "half", the old look
    MenuLayoutSpec layout;
    bool keepSelection = true; ///< the selection survives the background's replays
    int defaultButton = 0;     ///< index of the button selected when the menu is entered
    ButtonStyle style;         ///< the menu's style: its text buttons' and heading's
    QString heading;           ///< text drawn at the top of every page; empty: none
    /// Pages: 1, or as the project's "pages" give them, or as many as the laid-out
    /// buttons need (then with previous and next buttons).
    int pageCount = 1;
    bool explicitPages = false; ///< the project gave "pages"
    /// Seconds without a key after which the button timeoutButton (an index)
    /// acts; 0: never. The menu then has a hidden page 0 in front of its pages.
    double timeout = 0;
    int timeoutButton = 0;
    /// The menu marks the current audio and subtitle choices and opens with
    /// the button of the audio (else subtitle) one selected ("languages": true);
    /// it then has a hidden page 0 too.
    bool markChoices = false;
    /// "chaptersOf" or "languages" as the project gives them (with "back"), and
    /// the index of the first button they made, after the menu's own; -1: none.
    /// A written project gives them again in place of the buttons they made.
    QJsonObject madeBy;
    int madeFrom = -1;
};

/// One subtitle track of a title: a tsMuxeR track line as the project gives it
/// (muxed by tsMuxeR after the title is prepared), or an entry: one of the
/// video's own subtitle tracks, or a file (PGS pictures taken as they are, text
/// drawn into PGS pictures by the library).
struct SubtitleSpec {
    QString line;      ///< the given line, its file names made absolute; empty for an entry
    QStringList files; ///< an entry's file (none for a track of the video)
    /// An entry of a file: text subtitles (.srt, .ass, .ssa, .vtt), else PGS (.sup).
    bool text = true;
    int source = -1;        ///< an entry of the video's own subtitle tracks, counted from 0
    QString charset;        ///< text files: the character set; empty: detected
    bool isDefault = false; ///< shown when the title starts
    bool forced = false;    ///< shown even when subtitles are off
    /// Text subtitles: the style fields the entry gives ("style", and the font
    /// fields below where it gives them), over the project's subtitleStyle.
    QJsonObject style;
    // The fields below make an entry's tsMuxeR line (subtitleTrackLine); reading
    // a project sets them from the style. Drawing takes the style alone.
    QString lang;
    QString font = QStringLiteral("DejaVu Sans");
    int size = 65;
    quint32 color = 0xFFFFFFFFu; ///< ARGB
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int border = 4;
    int bottomOffset = -1; ///< pixels above the bottom of the picture; -1: not given
};

/// The picture subtitles are placed on: the title's first video track as the
/// media probe reads it, 1920x1080 when it reads none.
struct Picture {
    int width = 1920;
    int height = 1080;
    QString fps; ///< MediaInfo's frame-rate text; empty when unknown
    /// Languages of the audio and subtitle streams the disc carries of the title,
    /// in stream order, as the media check plans them (its InputReport's); a
    /// pop-up's setAudio and setSubtitle switch to them.
    QStringList audioLanguages;
    QStringList subtitleLanguages;
};

/// One entry of a title's "audio" list: one of the video's own audio tracks
/// (counted from 0), or the first audio stream of another file.
struct AudioSpec {
    int source = -1;
    QString file;
    QString lang;           ///< ISO 639-2; empty: as the source gives it
    bool isDefault = false; ///< played when the title starts
    int offsetMs = 0;       ///< a file: starts this much later (earlier when negative)
};

/// One title: its video, its audio and subtitle tracks and its chapters.
struct TitleSpec {
    QString video;
    /// With audioListed, exactly these audio tracks in this order; else every
    /// audio track of the video.
    bool audioListed = false;
    QVector<AudioSpec> audio;
    /// Entries listed: exactly these subtitle tracks in this order (lines are
    /// muxed after them); without entries every subtitle track of the video.
    QVector<SubtitleSpec> subtitles;
    Picture picture;          ///< set by the media check
    QVector<qint64> chapters; ///< chapter starts, milliseconds from the title's start
    bool popup = true;        ///< false: "popup": false, the project's pop-up leaves it out
    /// "after": what follows the title, BD_TITLE_AFTER_E ("menu", "next", "stop").
    int after = 0;
};

/// The "popup" section: a menu shown over the playing titles (see
/// <bdforge/project/popup.h> for its commands).
struct PopupSpec {
    bool present = false;
    /// Its buttons, layout, style and opacity as given; no background.
    MenuSpec menu;
    /// "chaptersOf": "current": each title's pop-up starts with one button per
    /// chapter of that title, then the given buttons.
    bool chaptersOfCurrent = false;
    double timeout = 0; ///< seconds without a key before a shown pop-up hides; 0 never
    /// Per title, the pop-up it carries (no buttons for a title without one).
    QVector<MenuSpec> titles;
};

/// The "prepare" section: how inputs that are not Blu-ray streams are converted.
struct PrepareSpec {
    int crf = 20;        ///< x264 quality, used when no bitrate is given
    int bitrateKbps = 0; ///< average video bitrate instead of the quality
    QString preset = QStringLiteral("medium");
    bool keepLongGop = false; ///< keep legal H.264 whose keyframes are more than 1 s apart
    bool lpcm = false;        ///< converted audio becomes LPCM instead of AC-3
};

/// A project as loadProject reads it and saveProject writes it.
struct Project {
    QString file;
    QString volumeLabel; ///< the disc image's label; empty: the project file's name
    QVector<TitleSpec> titles;
    QVector<MenuSpec> menus;
    PopupSpec popup;
    /// "firstPlay": a video played before the menu (without menus, before the
    /// first title); empty: none.
    QString firstPlay;
    PrepareSpec prepare;
    /// "disc": "uhd": an Ultra HD Blu-ray disc (HEVC up to 3840x2160, HDR); the
    /// default "bd" makes a Blu-ray disc every player plays.
    bool ultraHd = false;
    QJsonObject subtitleStyle; ///< the style of drawn subtitles without one of their own
    /// "fit": a medium ("bd25") or a size ("23G") that converted titles are made
    /// to fill (see <bdforge/project/discfit.h>); empty: no fit.
    QString fit;
    /// The button sounds, by sound id, decoded from `soundFiles` (one each).
    QVector<CBDMixInfo::ButtonSound> sounds;
    QStringList soundFiles;
    QStringList notes; ///< "field: remark" lines that do not stop the build (a font replaced)
};

/// Reads and checks a project file. On failure `errors` holds one
/// "field: problem" line per fault found and the result is false.
BDFORGE_EXPORT bool loadProject(const QString& path, Project* project, QStringList* errors);

/// What an Ultra HD project makes, as check tells it.
BDFORGE_EXPORT QString ultraHdDiscText();

/// The same from JSON text; relative paths are taken from baseDir.
BDFORGE_EXPORT bool parseProject(const QByteArray& json, const QString& baseDir, Project* project,
                                 QStringList* errors);

/// Building into outDir clears its BDMV and CERTIFICATE folders: no input may
/// lie there. Appends a line per input that does.
BDFORGE_EXPORT bool checkOutputFolder(const Project& project, const QString& outDir,
                                      QStringList* errors);

/// Every file the project reads, for the check above.
BDFORGE_EXPORT QStringList inputFiles(const Project& project);

/// Writes a button's 35-byte composition record, 16-bit fields in host byte
/// order, the command count left 0 (addCommand keeps it). The state fields name the
/// selected and activated pictures only; applyProject has the menu fill them from
/// the pictures present, normal pictures included.
BDFORGE_EXPORT void fillButtonHeader(const ButtonSpec& button, int index, unsigned char* header);

/// The tsMuxeR track line of a subtitle entry, placed on `picture`: the
/// "video-width=," and "video-height=," fields left for the build to fill and
/// "bottom-offset" counted from the bottom, as tsMuxeR reads it. A given line
/// is returned as given.
BDFORGE_EXPORT QString subtitleTrackLine(const SubtitleSpec& subtitle, const Picture& picture);

/// The tsMuxeR lines of a title's subtitles as the job takes them
/// (CBDMixInfo::setSubtitleLines): the build fills "video-width=," and
/// "video-height=,"; "bottom-offset" counts from the bottom.
BDFORGE_EXPORT QStringList subtitleStageLines(const TitleSpec& title);

/// Puts the project into a job. titleVideos[j] is the path given to addVideo
/// for title j. Subtitle lines go into the job by title; `subtitles` (lists for
/// the build call) is left as it is.
BDFORGE_EXPORT void applyProject(const Project& project, const QStringList& titleVideos,
                                 CBDMixInfo* job, QVector<QStringList>* subtitles);

/// The same with each title's own video.
BDFORGE_EXPORT void applyProject(const Project& project, CBDMixInfo* job,
                                 QVector<QStringList>* subtitles);

/// The project as JSON that reads back (parseProject, loadProject) to the same
/// project: absolute paths, laid-out buttons with all their neighbours, commands
/// by name, every style field. What the reader fills from the files (pictures,
/// chapter lists from the source, notes) is written as the values it found.
BDFORGE_EXPORT QJsonDocument projectJson(const Project& project);

/// Writes projectJson to `path` in one step (a temporary file renamed); false
/// with `errorString` set.
BDFORGE_EXPORT bool saveProject(const Project& project, const QString& path, QString* errorString);

/// What each playlist, clip and movie object of the project's disc is, one
/// line each, and how a button plays one title.
BDFORGE_EXPORT QStringList discLayout(const Project& project);

} // namespace bdforge

#endif
