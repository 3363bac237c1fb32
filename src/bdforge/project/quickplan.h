#ifndef BDFORGE_PROJECT_QUICKPLAN_H
#define BDFORGE_PROJECT_QUICKPLAN_H

/// \file
/// A quick disc: menus made from nothing but the video files (quickDiscProject),
/// each title playing its video and coming back. QuickDisc plans the
/// videos, prepares those that are no Blu-ray streams and the menu background
/// into a media folder, and writes the project that builds the disc. A QuickDisc
/// lives on one thread; cancel() may come from a slot of that thread's event
/// loop (a signal notifier) while a preparation runs.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/prepare/mediaplan.h>
#include <bdforge/prepare/mediapreparer.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <atomic>
#include <memory>

namespace bdforge {

/// The button text of a video without a title of its own: its file name without
/// the extension, underscores as spaces.
BDFORGE_EXPORT QString titleFromFileName(const QString& path);

/// The project of a quick disc: the titles in order, each with its chapter starts
/// (milliseconds; none where the list is empty or missing), one menu on `menuVideo`
/// with a text button per title that plays it, and the pop-up of quickPopup()
/// (without stream choices). Paths are written as given.
BDFORGE_EXPORT QJsonDocument quickProject(const QStringList& titleVideos, const QStringList& labels,
                                          const QString& menuVideo,
                                          const QVector<QVector<qint64>>& chapters = {});

/// The pop-up menu of a quick disc, as the project's "popup" section: the
/// scenes of the title it shows over (one button per chapter), a choice of
/// audio and of subtitles where some title offers one (per title, the
/// languages of its audio and subtitle streams in order, "" when unknown:
/// buttons by language when every title names its streams apart, by stream
/// number otherwise), and the main menu.
BDFORGE_EXPORT QJsonObject quickPopup(const QVector<QStringList>& audioLanguages = {},
                                      const QVector<QStringList>& subtitleLanguages = {});

/// One title of a quick disc's project, as quickDiscProject takes it.
struct QuickProjectTitle {
    QString video; ///< as the project names it
    QString label;
    QVector<qint64> chapters;   ///< milliseconds from the start; empty: no scene menu
    QStringList audioLanguages; ///< ISO 639-2 codes of the audio tracks kept, in order ("" unknown)
    QStringList subtitleLanguages; ///< the same for the subtitle tracks
};

/// The project of a quick disc that a person would accept: a main menu with
/// `heading`, "Play all" (with several titles) and a thumbnail button per title
/// in a grid, pages past one screen; "Scenes" when a title has chapters,
/// leading to a scene menu per such title (a thumbnail per chapter, pages, a
/// back button; with several, through a menu of those titles); "Audio &
/// subtitles" when a title has more than one audio track or any subtitles,
/// leading to a menu of the languages the titles have. Every menu shows
/// `menuVideo`. The pop-up over the titles is quickPopup's of the titles'
/// languages.
BDFORGE_EXPORT QJsonDocument quickDiscProject(const QVector<QuickProjectTitle>& titles,
                                              const QString& heading, const QString& menuVideo);

/// The background drawn when no picture is given: a plain dark gradient.
BDFORGE_EXPORT QImage quickBackground(int width, int height);

/// A background made from a frame of a video: filling the page, blurred and
/// darkened so that buttons stand out on it.
BDFORGE_EXPORT QImage quickBackgroundFrom(const QImage& frame, int width, int height);

/// A scratch folder for a run in `parent`, locked for as long as this process
/// lives; scratch folders of this user's runs that died are removed on the way.
/// nullptr when none can be made. The caller owns it; it goes with the object.
BDFORGE_EXPORT std::unique_ptr<QTemporaryDir> makeQuickScratch(const QString& parent);

/// One video of a quick disc, as plan() found it.
struct QuickTitle {
    QString video; ///< absolute path
    QString label;
    int planCode = 0; ///< planMedia's result; the plan means something only when 0
    MediaPlan plan;
    bool ready = false;       ///< a Blu-ray stream the disc takes as it is
    QVector<qint64> chapters; ///< the source's chapters a title can carry (none when ready)
    int sourceChapters = 0;   ///< how many the source has
    QString discVideo;        ///< the file the disc takes: the video, or the prepared one
};

/// Plans and prepares a quick disc; see the file's description.
class BDFORGE_EXPORT QuickDisc : public QObject {
    Q_OBJECT
public:
    /// The length of the menu's background clip.
    static constexpr double kBackgroundSeconds = 30;

    explicit QuickDisc(QObject* parent = nullptr);
    ~QuickDisc() override;

    /// The videos (made absolute) and one button text each; a missing text is
    /// made from the file name.
    void setVideos(const QStringList& videos, const QStringList& labels = QStringList());
    /// Where prepared titles ("titleN.m2ts"), the drawn background and the menu
    /// clip ("menu.m2ts") go.
    void setMediaFolder(const QString& folder);
    QString mediaFolder() const { return m_mediaFolder; }
    /// Makes an Ultra HD disc ("disc": "uhd" in the project): HEVC titles are
    /// copied or coded as HEVC by the Ultra HD rules (PrepareSettings::ultraHd).
    /// Set before plan().
    void setUltraHd(bool ultraHd) { m_ultraHd = ultraHd; }
    bool ultraHd() const { return m_ultraHd; }
    /// The heading of the menus; empty: none.
    void setDiscTitle(const QString& title) { m_discTitle = title; }
    /// A chapter every so many seconds in titles whose source has none; 0: none.
    void setChapterEvery(double seconds) { m_chapterEvery = seconds; }

    /// Plans every video side by side and chooses the menu's format: the one most
    /// titles share, so that players change modes as seldom as can be.
    void plan();
    const QVector<QuickTitle>& titles() const { return m_titles; }
    BdVideoFormat menuFormat() const { return m_menuFormat; }

    /// Video rates of converted titles (kb/s, by title; 0 or missing: the
    /// default quality), each made in two passes at its rate (a fit to a disc).
    void setTitleVideoBitrates(const QVector<int>& kbps) { m_titleKbps = kbps; }
    QVector<int> titleVideoBitrates() const { return m_titleKbps; }
    /// Prepares title j when it needs it: 0, or a BD_PREPARE_* code with
    /// errorString() set (BD_PREPARE_CANCELLED after cancel()). Reports progress().
    int prepareTitle(int j);
    /// Draws the default background into the media folder, from the first
    /// title's frames (quickBackgroundFrom), or the gradient when they cannot be
    /// read; false when it cannot be written. `picture` gets its path.
    bool saveBackground(QString* picture);
    /// Makes the menu's clip from a picture, in menuFormat(); as prepareTitle.
    int prepareMenu(const QString& picture);
    QString menuVideo() const { return m_menuVideo; }

    /// The project (quickProject) to projectFile; media inside the project's
    /// folder are named relative to it. False with errorString() set.
    bool writeProject(const QString& projectFile);

    /// Stops the preparation that runs, and those to come.
    void cancel();
    QString errorString() const { return m_error; }

signals:
    void progress(double percent);

private:
    int run(const QString& input, const QString& output, bool still, int kbps = 0);

    QVector<QuickTitle> m_titles;
    BdVideoFormat m_menuFormat;
    QString m_mediaFolder;
    QString m_menuVideo;
    QString m_discTitle;
    double m_chapterEvery = 0;
    QString m_error;
    bool m_ultraHd = false;
    QVector<int> m_titleKbps;
    MediaPreparer* m_running = nullptr;
    std::atomic<bool> m_cancelled{false};
};

} // namespace bdforge

#endif
