#ifndef BDFORGE_TITLESTAGE_P_H
#define BDFORGE_TITLESTAGE_P_H

#include <bdforge/authoring/builderror.h>
#include <bdforge/bdnav/playlist.h>

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class CBDMixInfo;
class ClipScan;
class TitleProbe;

// Where the stream files of a build go. A folder build copies each one into
// BDMV/STREAM; a build straight into a disc image only names the input file
// that holds the stream's bytes, and the image takes them from there. (A
// subtitled stream, made by the build, is moved into the tree instead.)
struct StreamSources {
    QVector<QPair<QString, QString>> files; // stream path in the tree, file with its bytes
};

// The probes, clip-information scans and copies of a build's titles, started
// on worker threads ahead of their titles' turn, for at most `width` titles at
// once; the titles' results still come one after the other on the calling
// thread, each taking its probe, scan and copy when it gets there, so a build
// reports what one title after the other would. A scan or copy reports no
// progress until its title takes it. Scans not taken are let finish when the
// pool goes (a scan cannot be broken off); copies not taken stop and their
// files go. Nothing is started once the build is stopped.
class TitleScans {
public:
    TitleScans(const CBDMixInfo* job, int width);
    ~TitleScans();
    TitleScans(const TitleScans&) = delete;
    TitleScans& operator=(const TitleScans&) = delete;

    // Title `title` (0-based) scans `source` into `clipInfoPath` and, unless
    // `streamPath` is empty or the stream is to be a link, copies it there beside
    // the scan. Titles not added (a subtitled title, whose stream is made
    // first) scan in their turn.
    void add(int title, const QString& source, const QString& clipInfoPath,
             const QString& streamPath);
    // Stops the copies of the titles after `title` and removes what they wrote;
    // those titles copy in their turn.
    void dropCopiesAfter(int title);
    // Starts the scans of titles `title` to `title + width - 1` not yet started.
    void startFrom(int title);
    // The scan of `title` when it was added for these files and started, else null.
    std::unique_ptr<ClipScan> take(int title, const QString& source, const QString& clipInfoPath);
    // The probe of `title` when it was added for `source` and started, else null.
    std::unique_ptr<TitleProbe> takeProbe(int title, const QString& source);

private:
    struct Entry {
        QString source;
        QString clipInfoPath;
        QString streamPath; // where the copy goes; empty for none
        std::unique_ptr<ClipScan> scan;
        std::unique_ptr<TitleProbe> probe;
        bool started = false;
        bool madeByBuild = false; // a prepared input in the build's work folder
    };
    const CBDMixInfo* m_job;
    int m_width;
    std::vector<Entry> m_entries;
};

// One clip brought into the tree by the title muxing stage: what goes in,
// where it goes, and the build it belongs to.
struct ClipStage {
    QString scratchPath; // the stage's private scratch folder, made and removed by it
    QStringList inputs;  // the clip's files; the first is its video
    // tsMuxeR meta lines of subtitle tracks to add: the job's own, whose bottom
    // offset counts from the bottom, then the host's of the build call, whose
    // offset counts from the top and is turned here.
    QStringList subtitles;
    QStringList hostSubtitles;
    bool hasSubtitles() const { return !subtitles.isEmpty() || !hostSubtitles.isEmpty(); }
    QString clipInfoPath;
    QString streamPath;
    tagPLAYLIST_VIDEO* video = nullptr; // gets one stream record per video and audio track

    void* context = nullptr; // the build's CBDMixInfo: progress stages, stop, warnings
    bool (*callback)(void*, double) = nullptr;
    // An image build names the stream file here instead of placing it; that step
    // is then no progress stage of its own.
    StreamSources* sources = nullptr;
    // The scan, probe and copy the pool started for `title`, if any.
    TitleScans* scans = nullptr;
    int title = -1;
    bool ultraHd = false; // the disc is an Ultra HD disc: HEVC tracks are taken

    BuildError error; // why the stage failed
};

// createTempBDMovieAndGetClpiM2ts on a clip described by `clip`. 0, or a result
// code of the build with clip.error set.
int bringClipIntoTree(ClipStage& clip);

#endif
