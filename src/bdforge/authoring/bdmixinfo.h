#ifndef BDFORGE_BDMIXINFO_H
#define BDFORGE_BDMIXINFO_H

/// \file
/// The disc model a host fills (menus with their buttons, titles, chapters) and
/// the job that builds it: CBDMixInfo.

#include <bdforge/authoring/builderror.h>
#include <bdforge/authoring/buildresult.h>
#include <bdforge/bdnav/bd_command.h>
#include <bdforge/igmenu/buttonpicture.h>
#include <bdforge/igmenu/ig_menu.h>
#include <bdforge/prepare/mediaplan.h>
#include <bdforge/prepare/trackchoice.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bdforge_global.h>

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstring>

class InputAnalyses;

/// Fields of a button's 35-byte composition record, by byte offset. The flags
/// and the sound ids are 8 bits; every other field is 16 bits, held in host byte
/// order (the menu stream writes them big-endian). Each state shows the objects
/// FIRST to LAST, or none when FIRST is BD_BUTTON_NO_OBJECT.
enum BD_BUTTON_FIELD_E {
    BD_BUTTON_ID = 0,
    BD_BUTTON_SELECT_VALUE = 2, ///< the number that selects the button
    BD_BUTTON_FLAGS = 4,        ///< BD_BUTTON_AUTO_ACTION
    BD_BUTTON_X = 5,            ///< position on the page
    BD_BUTTON_Y = 7,
    BD_BUTTON_UP = 9, ///< ids of the neighbour buttons
    BD_BUTTON_DOWN = 11,
    BD_BUTTON_LEFT = 13,
    BD_BUTTON_RIGHT = 15,
    BD_BUTTON_NORMAL_FIRST = 17,
    BD_BUTTON_NORMAL_LAST = 19,
    BD_BUTTON_NORMAL_FLAGS = 21,   ///< repeat (bit 7), complete (bit 6)
    BD_BUTTON_SELECTED_SOUND = 22, ///< sound id, BD_BUTTON_NO_SOUND for none
    BD_BUTTON_SELECTED_FIRST = 23,
    BD_BUTTON_SELECTED_LAST = 25,
    BD_BUTTON_SELECTED_FLAGS = 27, ///< repeat (bit 7)
    BD_BUTTON_ACTIVATED_SOUND = 28,
    BD_BUTTON_ACTIVATED_FIRST = 29,
    BD_BUTTON_ACTIVATED_LAST = 31,
    BD_BUTTON_COMMAND_COUNT = 33, ///< filled in by the segment writer
};

/// Values of the button record's fields.
enum {
    BD_BUTTON_AUTO_ACTION = 0x80, ///< in BD_BUTTON_FLAGS: selecting the button activates it
    BD_BUTTON_NO_OBJECT = 0xFFFF,
    BD_BUTTON_NO_SOUND = 0xFF,
};

/// Reads and writes a 16-bit field of a button record, in host byte order.
///@{
inline quint16 bdButtonWord(const unsigned char* record, BD_BUTTON_FIELD_E field) {
    quint16 value;
    std::memcpy(&value, record + field, sizeof value);
    return value;
}
inline void bdSetButtonWord(unsigned char* record, BD_BUTTON_FIELD_E field, quint16 value) {
    std::memcpy(record + field, &value, sizeof value);
}
///@}

/// One menu button: its 35-byte composition record (16-bit fields in host order),
/// its navigation commands and its state pictures (normal, selected, activated).
/// Object ids in the menu stream, for button b of a menu with B buttons: the
/// selected picture is object 2b, the activated one 2b + 1, and the normal picture,
/// when any button of the menu has one, 2B + b. CBDMenu::fillButtonStates writes
/// them into the records.
class BDFORGE_EXPORT CBDButton {
public:
    enum { HeaderSize = 35 };

    CBDButton();
    ~CBDButton();
    CBDButton(const CBDButton& other);
    CBDButton& operator=(const CBDButton& other);

    unsigned char* buttonHeader() { return m_header; }
    const unsigned char* buttonHeader() const { return m_header; }
    /// Fields of the record by name.
    quint16 word(BD_BUTTON_FIELD_E field) const { return bdButtonWord(m_header, field); }
    void setWord(BD_BUTTON_FIELD_E field, quint16 value) {
        bdSetButtonWord(m_header, field, value);
    }
    unsigned char byte(BD_BUTTON_FIELD_E field) const { return m_header[field]; }
    void setByte(BD_BUTTON_FIELD_E field, unsigned char value) { m_header[field] = value; }

    /// Pictures are held compactly (ButtonPicture): a menu's full-page art takes
    /// little memory until its stream is made, one picture at a time.
    void setNormalImage(const QImage& image);
    void setSelectedImage(const QImage& image);
    void setActivatedImage(const QImage& image);
    void setNormalImage(const ButtonPicture& picture);
    void setSelectedImage(const ButtonPicture& picture);
    void setActivatedImage(const ButtonPicture& picture);
    void setNormalImage(const QString& path);
    void setSelectedImage(const QString& path);
    void setActivatedImage(const QString& path);
    /// The pictures as images, for reading and changing. The first call for a
    /// state unpacks its picture and keeps it so until the state is set again;
    /// from then on the image is what the build takes.
    QImage& normalImage() { return expanded(NormalState); }
    QImage& selectedImage() { return expanded(SelectedState); }
    QImage& activatedImage() { return expanded(ActivatedState); }
    enum PictureState { NormalState = 0, SelectedState = 1, ActivatedState = 2 };
    /// A state's picture as the build takes it, without unpacking it.
    ButtonPicture picture(PictureState state) const;
    bool hasPicture(PictureState state) const { return !picture(state).isNull(); }
    /// The files the pictures were given by (normal, selected, activated), for
    /// those given by path.
    QStringList picturePaths() const;
    /// Why a picture given by path was not taken (empty when all were): a file
    /// larger than any menu page is refused from its header, before it is decoded.
    /// The build reports it.
    QString pictureProblem() const;
    /// The same for one state, and the file it was given by (empty when it was
    /// given as an image).
    QString pictureProblem(PictureState state) const;
    QString picturePath(PictureState state) const;

    void addCommand(BD_COMMAND command);
    int commandCount() const { return m_commands.size(); }
    /// The menu page the button is on (0 unless set); see CBDMenu::setPageCount.
    int page() const;
    void setPage(int page);
    /// On unless set: the page opens with the button shown. Off: the button is
    /// alone in its overlap group, which shows nothing until an enable-button
    /// command names it (a mark of the current choice, say).
    bool shownAtStart() const;
    void setShownAtStart(bool shown);
    BD_COMMAND* command(int i) { return &m_commands[i]; }

private:
    struct Private;
    QImage& expanded(PictureState state);
    void setPicture(PictureState state, const ButtonPicture& picture);

    unsigned char m_header[HeaderSize];
    QVector<BD_COMMAND> m_commands;
    /// The pictures and what else a button holds: behind a pointer, so that the
    /// class keeps its size as the button gains features.
    Private* d;
};

/// The page the build lays every menu on.
enum { BD_MENU_PAGE_WIDTH = 1920, BD_MENU_PAGE_HEIGHT = 1080 };

/// One menu page. Owns its buttons.
class BDFORGE_EXPORT CBDMenu {
public:
    CBDMenu();
    ~CBDMenu();
    CBDMenu(const CBDMenu&) = delete;
    CBDMenu& operator=(const CBDMenu&) = delete;

    void setVideoFile(const QString& path) { m_videoFile = path; }
    QString& videoFile() { return m_videoFile; }
    /// With input preparation on, a still picture as the video file becomes a
    /// clip of this many seconds (default 30).
    void setStillSeconds(double seconds);
    double stillSeconds() const;
    void addAudioFile(const QString& path, const QString& second);
    QVector<QPair<QString, QString>>& audioFiles() { return m_audioFiles; }
    /// With input preparation on, the audio files replace the background video's
    /// own sound (players play the first audio stream). On: it is kept, after them.
    bool keepBackgroundAudio() const;
    void setKeepBackgroundAudio(bool keep);

    int width() const { return m_width; }
    void setWidth(int w) { m_width = w; }
    int height() const { return m_height; }
    void setHeight(int h) { m_height = h; }
    BD_VIDEO_RATE_E frameRate() const { return m_frameRate; }
    void setFrameRate(BD_VIDEO_RATE_E rate) { m_frameRate = rate; }

    CBDButton* createButton();
    void addButton(CBDButton* button);
    int buttonCount() const { return m_buttons.size(); }
    CBDButton* button(int i) { return m_buttons[i]; }

    /// The button (by the id in its record) selected when the menu is entered;
    /// 0 unless set.
    int defaultButton() const;
    void setDefaultButton(int buttonId);
    /// Off unless set: every replay of the background selects the default
    /// button again. On: the viewer's selection survives the replays, the menu
    /// is entered with its default button selected, and a return from a title
    /// selects the button that started the title.
    bool keepSelection() const;
    void setKeepSelection(bool keep);
    /// Off (the default): every picture colour is half opaque and pure white is
    /// transparent. On: each colour keeps its pixels' alpha, fully transparent
    /// pixels are transparent whatever their colour, white is a colour like any
    /// other, and colours are converted with the matrix a player uses for the page
    /// (BT.709 above 576 lines, BT.601 up to it).
    bool opacityFromImages() const;
    void setOpacityFromImages(bool on);

    /// A pop-up menu (off unless set): the page shows over a playing title when
    /// the viewer presses the pop-up key and hides on it again, the title going
    /// on underneath. The build sets it for the job's pop-ups (setPopupMenu).
    bool isPopup() const;
    void setPopup(bool popup);
    /// Pages of the menu (1 unless set, at most 255). Each button is on the page
    /// its CBDButton::page names; button ids stay unique over all pages, and
    /// the arrow keys move between buttons of one page. Page 0 shows first.
    int pageCount() const;
    void setPageCount(int pages);
    /// The button selected when page `page` (above 0) is shown; 0xFFFF (the
    /// default) lets the player choose. Page 0 takes defaultButton.
    int pageDefaultButton(int page) const;
    void setPageDefaultButton(int page, int buttonId);
    /// Time without a key, in 90 kHz ticks (at most 0xFFFFFF), after which a
    /// player showing a page other than page 0 goes back to page 0; 0: never.
    unsigned userTimeout() const;
    void setUserTimeout(unsigned ticks);

    /// True when some button has a normal picture; only then do normal objects exist.
    bool hasNormalImages() const;
    static int selectedObjectId(int b) { return igSelectedObject(b); }
    static int activatedObjectId(int b) { return igActivatedObject(b); }
    int normalObjectId(int b) const { return igNormalObject(buttonCount(), b); }
    /// Writes the state fields of every button's record from the pictures it has:
    /// first and last object of the normal, selected and activated states (0xFFFF
    /// for a state without picture) and no sound for the selected and activated
    /// states. Call once all buttons are added; other fields are left as they are.
    void fillButtonStates();

private:
    struct Private;
    QVector<CBDButton*> m_buttons;
    QString m_videoFile;
    QVector<QPair<QString, QString>> m_audioFiles;
    int m_width = 0;
    int m_height = 0;
    BD_VIDEO_RATE_E m_frameRate = BD_VIDEO_RATE_UNKNOWN;
    /// The menu's settings beyond these: behind a pointer, so that the class keeps
    /// its size as menus gain features.
    Private* d;
};

class DiscImage;
class BuildProgress;

/// The disc job: menus, titles, the build and its progress.
///
/// Threads. A job and its model are used from one thread at a time: the thread
/// that calls createBDMovie or createBDImage, which need not be the thread the
/// job lives on (BuildJob runs them on a worker thread of its own). The build
/// calls run to their end on the calling thread and turn that thread's event
/// loop while they wait for their workers (at most 50 ms at a time), so slots
/// of the calling thread run during the call; they must not change the model,
/// and a build started from them is refused (BD_BUILD_ALREADY_RUNNING). Every
/// signal of the job (onProgress, onBuildProgress, onPrepareProgress) is
/// emitted on the thread the job lives on: reports of the build's worker
/// threads (clip-information scans, copies beside them) are queued there and
/// arrive while the build turns the event loop, the newest first, stale ones
/// dropped. A receiver connected without a context object thus runs on the
/// job's thread. terminate(), stopRequested() and isBuilding() may be called
/// from any thread. Two jobs may build on two threads at once (distinct
/// destinations): the build keeps its state in the job.
class BDFORGE_EXPORT CBDMixInfo : public QObject {
    Q_OBJECT
public:
    CBDMixInfo();
    ~CBDMixInfo() override;

    CBDMenu* createMenu();
    void addMenu(CBDMenu* menu);
    void addVideo(const QString& path);
    int menuCount() const { return m_menus.size(); }
    int videoCount() const { return m_videos.size(); }

    /// The pop-up menu shown over title `title` (counted from 0), or null (the
    /// default): none. The job takes ownership and deletes an earlier one; null
    /// removes it. A pop-up is its own interactive-graphics clip on a sub-path of
    /// the title's own playlist, so the title's clip stays as it is; it needs a
    /// disc with menus (there each title has a playlist of its own). Its page
    /// takes the title's picture size and frame rate; its buttons' records and
    /// commands are the host's (CBDMenu), its backgrounds unused.
    void setPopupMenu(int title, CBDMenu* popup);
    CBDMenu* popupMenu(int title) const;
    CBDMenu* menu(int i) { return m_menus[i]; }
    QString& video(int i) { return m_videos[i]; }

    /// Chapter starts of title `title` in milliseconds from the title's start,
    /// rising, at most 999. The first chapter always starts at the title's
    /// start; a list without 0 gets it in front. Empty (the default): the title
    /// is one chapter. Checked by the build against the title's length.
    void setChapters(int title, const QVector<qint64>& startsMs);
    QVector<qint64> chapters(int title) const;

    /// tsMuxeR meta lines of subtitle tracks the build muxes into title `title`
    /// (counted from 0), written as tsMuxeR reads them: "bottom-offset=" counts
    /// from the bottom of the picture, and empty "video-width=," and
    /// "video-height=," fields get the title's picture size. They come before
    /// the lines a list of the build call gives for the title's path, which
    /// count the offset from the top. Empty (the default): none.
    void setSubtitleLines(int title, const QStringList& lines);
    QStringList subtitleLines(int title) const;

    /// The audio and subtitle tracks of title `title` (see TrackSelection): by
    /// default every track of its video a disc can carry, text subtitles drawn
    /// into PGS pictures. With input preparation on, a title whose tracks are
    /// listed is prepared even when it is a Blu-ray stream already, and its
    /// program selects the default tracks (trackStreams) before it plays.
    void setTitleTracks(int title, const TrackSelection& tracks);
    TrackSelection titleTracks(int title) const;

    /// What title `title` does when it has played: BD_TITLE_AFTER_MENU (the
    /// default: back to the menu), BD_TITLE_AFTER_NEXT or BD_TITLE_AFTER_STOP
    /// (movieobject.h). Other values count as the default.
    void setTitleAfter(int title, int after);
    int titleAfter(int title) const;

    /// A clip First Playback plays before the menu (without menus, before the
    /// first title), brought into the disc as a title is (prepared first when
    /// input preparation is on) but not a title of its own: clip and playlist
    /// after all others (discnumbering.h). Empty (the default): none.
    void setFirstPlay(const QString& path);
    QString firstPlay() const;

    int dispositionIndex() const { return m_dispositionIndex; }
    void setDispositionIndex(int index) { m_dispositionIndex = index; }

    /// Input preparation (off by default): the build first turns every title and
    /// menu background that is not a Blu-ray M2TS (any media file; for a menu
    /// also a still picture) into one in its private work folder, and muxes a
    /// menu's audio files into its clip. Streams a disc can carry are copied,
    /// the others converted as `settings` say. The model keeps its paths.
    void setPrepareInputs(bool on);
    bool prepareInputs() const;
    void setPrepareSettings(const PrepareSettings& settings);
    const PrepareSettings& prepareSettings() const;
    /// Video rates of converted titles (kb/s, by title; 0 or missing: the
    /// settings'), each made in two passes at its rate, as a fit to a disc's
    /// size asks for. Empty by default.
    void setTitleVideoBitrates(const QVector<int>& kbps);
    QVector<int> titleVideoBitrates() const;
    /// A fit to a disc's size that cannot be met: builds are refused at their
    /// start with BD_BUILD_IMAGE_TOO_BIG and this message, before anything is
    /// written. Empty (the default): none.
    void setFitRefusal(const QString& message);
    QString fitRefusal() const;

    /// What the host has already found out about the inputs (its check's plans
    /// and probes): the build takes each result that still holds for its file
    /// instead of reading the file again, and keeps there what it reads itself.
    /// Null (the default): every input is read by the build. Not owned; it must
    /// outlive the builds that use it. The disc is the same either way.
    void setInputAnalyses(InputAnalyses* analyses);
    InputAnalyses* inputAnalyses() const;

    /// Places titles and menu backgrounds on the disc by hard link instead of a
    /// copy where source and destination share a file system (a copy otherwise).
    /// The disc's stream file and the source are then one file: changing either
    /// changes both. Off by default.
    void setLinkStreams(bool link);
    bool linkStreams() const;

    /// How many titles the build works on at once: the probes, clip-information
    /// scans and copies of up to this many titles run side by side on worker
    /// threads while the titles' results are taken in title order. 1 runs one
    /// title after the other. The disc, its messages and its result are the
    /// same either way.
    /// Defaults to the number of cores, at most kMaxParallelTitles; values are
    /// kept within 1 and kMaxParallelTitles.
    enum { kMaxParallelTitles = 8 };
    void setParallelTitles(int titles);
    int parallelTitles() const;

    /// Makes the disc an Ultra HD Blu-ray disc: titles and menu backgrounds may
    /// be HEVC (3840x2160 or 1920x1080, progressive), the navigation and clip
    /// files are written in their Ultra HD versions ("0300", with the disc's
    /// 4K and dynamic-range flags and the titles' HDR metadata), and prepared
    /// inputs follow the Ultra HD rules (PrepareSettings::ultraHd follows this
    /// setting). Off by default: a Blu-ray disc every player plays.
    void setUltraHd(bool ultraHd);
    bool ultraHd() const;

    bool renameKoreanFonts(const QString&) { return true; }

    /// The disc's button sounds, written to BDMV/AUXDATA/sound.bdmv: sound id k
    /// is entry k, 48 kHz 16-bit samples of one or two interleaved channels (at
    /// most 255 sounds). Buttons name them in their records' selected and
    /// activated sound fields (after CBDMenu::fillButtonStates, which clears
    /// them). Empty (the default): no sound file.
    struct ButtonSound {
        int channels = 1;
        QVector<qint16> samples;
    };
    void setButtonSounds(const QVector<ButtonSound>& sounds);
    const QVector<ButtonSound>& buttonSounds() const;

    /// Files of the host's that a build must never replace or clear away, besides
    /// the job's own inputs (which it knows): a project file. An image path that
    /// is one of them or of the inputs, or links to one, is refused, and so is a
    /// disc folder whose BDMV or CERTIFICATE holds one.
    void setProtectedFiles(const QStringList& paths);
    const QStringList& protectedFiles() const;

    /// Builds the disc into destination; 0 on success, else a result code
    /// (BD_BUILD_RESULT_E, bd_build_result_text) with the build's message in
    /// errorMessage(). The earlier disc there is replaced only when the new one
    /// is complete. A call while the job is building (from a slot the build's
    /// event loop runs) is refused with BD_BUILD_ALREADY_RUNNING and leaves the
    /// running build alone.
    int createBDMovie(const QString& destination, QVector<QStringList>& subtitles);
    /// Builds the disc straight into a disc image at imagePath, with the label,
    /// media check and padding set on `image`; the stream files are not copied
    /// into a folder first. 0, or a result code with a message.
    int createBDImage(const QString& imagePath, DiscImage& image, QVector<QStringList>& subtitles);

    /// Whether terminate() was called and the stop not yet used up by a build's
    /// end. Read from any thread.
    bool stopRequested() const;
    /// Whether createBDMovie or createBDImage is running on this job.
    bool isBuilding() const;

    /// The messages of the last build (or of a call refused while a build
    /// runs), joined with "\r\n"; empty after a build that succeeded.
    QString errorMessage() const;
    /// The same failures with what they concern (code, message id, title, menu,
    /// button, file), one for each message, in the same order.
    QVector<BuildError> errors() const;
    /// What the last build changed or left out of its inputs without failing
    /// (subtitle cues past a title's end), one sentence each; added on the
    /// build's thread, cleared when a build starts.
    QStringList warnings() const;
    void addWarning(const QString& text);

    /// Weights (bytes) of the progress stages in running order; the total size
    /// becomes their sum. The build sets them before its first stage.
    void setProgressStages(const QVector<qint64>& weights);
    const QVector<qint64>& progressStages() const { return m_stageList; }
    qint64 totalSize() const { return m_totalSize; }
    /// Turns the running stage's percentage into the overall byte-weighted one
    /// and emits onProgress with it (and onBuildProgress). May be called from
    /// any thread; from another thread than the job's the signals are queued.
    void updateProgress(double percent);

public slots:
    /// Stops the build under way; call it from the host's events while
    /// createBDMovie runs (a button, a signal notifier). The running tsMuxeR is
    /// killed, a copy stops at its next chunk, a clip-information scan is let
    /// finish; createBDMovie then returns BD_BUILD_STOPPED with nothing of the
    /// build left and the earlier disc as it was. A stop that comes before the
    /// build starts (a click queued behind the start) is kept: the next build
    /// stops before it touches anything. The end of a build clears the stop, so
    /// the build after it runs.
    void terminate();

signals:
    void onProgress(double progress);
    /// The build's progress as a person reads it: `fraction` (0 to 1) of the
    /// build's expected time, each stage weighed by what it costs (a conversion
    /// by its video's length and the encoder's speed, re-estimated from the
    /// speed measured as it runs; copies, scans and the image by their bytes),
    /// never going back within a build. `stage` says what runs ("converting
    /// title 2", "copying title 3", "writing the image"), `item` the file it
    /// works on (empty when none). Emitted with each onProgress, after it.
    void onBuildProgress(double fraction, const QString& stage, const QString& item);
    /// While an input is prepared: its path, the percent of it done, seconds of
    /// it prepared per second and the seconds left (-1 while unknown).
    void onPrepareProgress(const QString& input, double percent, double speed, double secondsLeft);
    /// Emitted by terminate(); the running steps of the build stop on it.
    void stopping();

private:
    struct RunningBuild;        ///< marks a build under way for terminate()
    struct Private;             ///< the job's own data
    friend class BuildProgress; ///< its state lives in Private
    friend struct CopyAhead;    ///< so do the stream copies made ahead of a build

    QList<CBDMenu*> m_menus;
    QStringList m_videos;
    qint64 m_totalSize = 0;
    QVector<qint64> m_stageList;
    int m_dispositionIndex = 0;
    QStringList* m_errorList;
    /// Everything the job holds beyond these: behind a pointer, so that the class
    /// keeps its size as jobs gain features.
    Private* d;
};

/// Message list for hosts that gather error reports.
class BDFORGE_EXPORT ErrorList : public QStringList {
public:
    void addError(const QString& text);
    void addFunctionError(const QString& name);
    void addFunctionErrorWithCode(const QString& name, int code);
    void addFileNotExistsError(const QString& path);
};

/// The menu as the menu writer takes it: every button's record by field name,
/// its commands and pictures (shared, not copied), the page and its selection.
BDFORGE_EXPORT IgMenu menuGraphicsOf(CBDMenu* menu);

BDFORGE_C_BEGIN

/// Width and height per Blu-ray video format code.
BDFORGE_EXPORT extern const int g_videoFormat[8][2];

/// Progress callback of a build: context is the CBDMixInfo.
BDFORGE_EXPORT bool TSMuxerCallback(void* context, double percent);

/// Stream class of a stream coding type: 1 video, 2 audio, 3 PG, 4 IG, 5 text subtitle, 0 other.
BDFORGE_EXPORT int CodeType2StreamClass(unsigned char codingType);

BDFORGE_C_END

#endif
