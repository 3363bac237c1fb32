#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdfolders_p.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/buildarea_p.h>
#include <bdforge/authoring/buildstop_p.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>
#include <bdforge/igmenu/ig_m2ts.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The menu page the build gives every menu.
const int kPageWidth = 1920;
const int kPageHeight = 1080;
// A menu's buttons each take one button-overlap group, counted in 8 bits.
const int kMaxButtons = 255;
// Movie objects (two plus one per title) are counted in 16 bits.
const int kMaxTitles = 0xFFFF - 2;
// Clip files have five-digit numbers.
const int kMaxClipNumber = 99999;

quint16 headerField(const CBDButton& button, int offset) {
    quint16 value;
    std::memcpy(&value, button.buttonHeader() + offset, sizeof value);
    return value;
}

// Why the job cannot become a disc a player shows properly, checked before
// anything is written; 0 when it can.
int checkModel(CBDMixInfo& job, QString& message) {
    const int menus = job.menuCount();
    const int titles = job.videoCount();
    if (titles > kMaxTitles) {
        message = QStringLiteral("The disc can hold at most %1 titles; the job has %2.")
                      .arg(kMaxTitles)
                      .arg(titles);
        return BD_BUILD_TOO_MANY_TITLES;
    }
    if (qint64(2) * menus + titles - 1 > kMaxClipNumber) {
        message = QStringLiteral("%1 menus and %2 titles need more clips than the disc can "
                                 "number (at most %3).")
                      .arg(menus)
                      .arg(titles)
                      .arg(kMaxClipNumber + 1);
        return BD_BUILD_TOO_MANY_TITLES;
    }

    for (int m = 0; m < menus; ++m) {
        CBDMenu* menu = job.menu(m);
        if (menu->buttonCount() > kMaxButtons) {
            message = QStringLiteral("Menu %1 has %2 buttons; a menu can hold at most %3.")
                          .arg(m + 1)
                          .arg(menu->buttonCount())
                          .arg(kMaxButtons);
            return BD_BUILD_BAD_MENU;
        }
        for (int b = 0; b < menu->buttonCount(); ++b) {
            CBDButton* button = menu->button(b);
            const int x = headerField(*button, 5);
            const int y = headerField(*button, 7);
            const struct {
                const char* state;
                const QImage& image;
            } images[] = {{"normal", button->normalImage()},
                          {"selected", button->selectedImage()},
                          {"activated", button->activatedImage()}};
            for (const auto& state : images) {
                // A state without an image shows nothing; there is nothing to place.
                if (state.image.isNull())
                    continue;
                if (x + state.image.width() > kPageWidth ||
                    y + state.image.height() > kPageHeight) {
                    message = QStringLiteral("Menu %1, button %2: the %3 image (%4x%5 at %6,%7) "
                                             "does not fit in the %8x%9 menu page.")
                                  .arg(m + 1)
                                  .arg(b + 1)
                                  .arg(QLatin1String(state.state))
                                  .arg(state.image.width())
                                  .arg(state.image.height())
                                  .arg(x)
                                  .arg(y)
                                  .arg(kPageWidth)
                                  .arg(kPageHeight);
                    return BD_BUILD_BAD_MENU;
                }
            }
        }
    }
    return 0;
}

// The build replaces the destination's BDMV and CERTIFICATE, so an input inside
// them would be deleted with the earlier disc. Links there are removed, not
// followed, so only real folders count; inputs are compared by canonical path.
int checkInputsOutsideTree(CBDMixInfo& job, const QString& destination, QString& message) {
    QStringList inputs;
    for (int m = 0; m < job.menuCount(); ++m) {
        inputs << job.menu(m)->videoFile();
        for (const auto& audio : job.menu(m)->audioFiles())
            inputs << audio.first;
    }
    for (int j = 0; j < job.videoCount(); ++j)
        inputs << job.video(j);

    for (const char* name : {"BDMV", "CERTIFICATE"}) {
        const QFileInfo tree(destination + QLatin1Char('/') + QLatin1String(name));
        if (tree.isSymLink() || !tree.isDir())
            continue;
        const QString root = tree.canonicalFilePath() + QLatin1Char('/');
        for (const QString& input : inputs) {
            const QString path = QFileInfo(input).canonicalFilePath();
            if (!path.isEmpty() && path.startsWith(root)) {
                message = QStringLiteral("The input file %1 lies in %2, which the build clears.")
                              .arg(QDir::toNativeSeparators(input),
                                   QDir::toNativeSeparators(tree.filePath()));
                return BD_BUILD_INPUT_IN_TREE;
            }
        }
    }
    return 0;
}

// The meta lines the host gave for a title: the first list for that path that
// holds any; none when there is no such list.
QStringList subtitleLinesFor(const QVector<QStringList>& lists, const QString& title) {
    for (const QStringList& list : lists) {
        if (list.size() > 1 && list.first() == title)
            return list.mid(1);
    }
    return QStringList();
}

qint64 fileSize(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void releaseStreams(tagPLAYLIST_VIDEO& video) {
    std::free(video.streams);
    video.streams = nullptr;
    video.stream_count = 0;
}

// In and out times (ms) and streams of a clip as its clip information gives them.
// A file that cannot be read gives times of 0 and keeps the records the stage made.
void readClipInfo(const QString& path, tagPLAYLIST_VIDEO& video) {
    video.in_time = 0;
    video.out_time = 0;
    CLPI_CL* cl = bd_read_clpi(path.toLocal8Bit().constData());
    if (!cl)
        return;

    const CLPI_SEQ_INFO& sequence = cl->sequence;
    if (sequence.num_atc_seq > 0 && sequence.atc_seq[0].num_stc_seq > 0) {
        const CLPI_STC_SEQ& stc = sequence.atc_seq[0].stc_seq[0];
        video.in_time = stc.presentation_start_time / 45;
        video.out_time = stc.presentation_end_time / 45;
    }

    if (cl->program.num_prog > 0 && cl->program.progs[0].num_streams > 0) {
        const CLPI_PROG& program = cl->program.progs[0];
        auto* streams = static_cast<tagPLAYLIST_STREAM*>(
            std::calloc(program.num_streams, sizeof(tagPLAYLIST_STREAM)));
        if (streams) {
            releaseStreams(video);
            for (int i = 0; i < program.num_streams; ++i) {
                const CLPI_PROG_STREAM& in = program.streams[i];
                tagPLAYLIST_STREAM& out = streams[i];
                out.stream_class = static_cast<unsigned int>(CodeType2StreamClass(in.coding_type));
                out.pid = in.pid;
                out.coding_type = in.coding_type;
                out.format = in.format;
                out.rate = in.rate;
                std::memcpy(out.lang, in.lang, 3);
            }
            video.streams = streams;
            video.stream_count = program.num_streams;
        }
    }
    bd_free_clpi(cl);
}

// The title records of a build, released however the build ends.
struct TitleRecords {
    std::vector<tagPLAYLIST_VIDEO> records;
    explicit TitleRecords(int count) : records(size_t(count)) {
        std::memset(records.data(), 0, records.size() * sizeof(tagPLAYLIST_VIDEO));
    }
    ~TitleRecords() {
        for (tagPLAYLIST_VIDEO& record : records)
            releaseStreams(record);
    }
};

QString writeFailure(const QString& path) {
    return QStringLiteral("Can not write %1.").arg(QDir::toNativeSeparators(path));
}

QString backupFailure(const QString& path) {
    return QStringLiteral("Can not make the backup copy %1.").arg(QDir::toNativeSeparators(path));
}

bool copyBackupFile(const QString& source, const QString& target) {
    QFile::remove(target);
    return copyFileNoSync(source, target);
}

// Copies the files of a folder and checks that every one of them arrived whole;
// the first one missing is named in `failed`.
bool copyBackupFolder(QString source, QString target, QString& failed) {
    copyDirectory(source, target);
    const QFileInfoList files = QDir(source).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const QFileInfo copy(target + file.fileName());
        if (!copy.isFile() || copy.size() != file.size()) {
            failed = copy.filePath();
            return false;
        }
    }
    return true;
}

// Writes the whole disc tree of the job below `root`, in the order a player's
// files depend on each other; 0, or a result code with `message` set.
int writeDiscTree(CBDMixInfo& job, const QString& root, QVector<QStringList>& titleSubtitles,
                  QString& message) {
    const int menus = job.menuCount();
    const int titles = job.videoCount();
    const bool noMenu = menus == 0;

    int result = createBDStructure(root);
    if (result != 0) {
        message = QStringLiteral("Can not create destination folder.");
        return result;
    }

    // Menu backgrounds: clip 2m, playlist m.
    for (int m = 0; m < menus; ++m) {
        CBDMenu* bdMenu = job.menu(m);
        tagPLAYLIST_VIDEO record;
        std::memset(&record, 0, sizeof record);
        QVector<QPair<QString, QString>> files;
        files.append(qMakePair(bdMenu->videoFile(), QString()));
        files += bdMenu->audioFiles();
        QStringList noSubtitles;

        result = createTempBDMovieAndGetClpiM2ts(
            bdScratchPath(root, m), files, bdClipInfoPath(root, 2 * m), bdStreamPath(root, 2 * m),
            &record, &job, TSMuxerCallback, message, noSubtitles);
        if (result != 0) {
            releaseStreams(record);
            return result;
        }
        readClipInfo(bdClipInfoPath(root, 2 * m), record);

        // The menu page is always full HD, whatever the background's size.
        for (int i = 0; i < record.stream_count; ++i) {
            if (record.streams[i].stream_class == BD_STREAM_CLASS_VIDEO) {
                bdMenu->setFrameRate(static_cast<BD_VIDEO_RATE_E>(record.streams[i].rate));
                bdMenu->setWidth(kPageWidth);
                bdMenu->setHeight(kPageHeight);
                break;
            }
        }

        const QString playlist = bdPlaylistPath(root, m);
        const int written =
            playlist_build_menu(playlist.toLocal8Bit().constData(), &record, unsigned(m));
        releaseStreams(record);
        if (written != 0) {
            message = writeFailure(playlist);
            return BD_BUILD_WRITE_FAILED;
        }
    }

    // Titles: clip 2M + j, all in playlist M.
    {
        TitleRecords records(titles);
        for (int j = 0; j < titles; ++j) {
            QVector<QPair<QString, QString>> files;
            files.append(qMakePair(job.video(j), QString()));
            const int clip = 2 * menus + j;
            result = createTempBDMovieAndGetClpiM2ts(
                bdScratchPath(root, menus + j), files, bdClipInfoPath(root, clip),
                bdStreamPath(root, clip), &records.records[size_t(j)], &job, TSMuxerCallback,
                message, titleSubtitles[j]);
            if (result != 0)
                return result;
            readClipInfo(bdClipInfoPath(root, clip), records.records[size_t(j)]);
        }

        const QString playlist = bdPlaylistPath(root, menus);
        if (playlist_build_video(playlist.toLocal8Bit().constData(), records.records.data(),
                                 unsigned(titles), unsigned(menus - 1), noMenu) != 0) {
            message = writeFailure(playlist);
            return BD_BUILD_WRITE_FAILED;
        }
    }

    // Menu graphics: clip 2m + 1.
    for (int m = 0; m < menus; ++m) {
        const QString stream = bdStreamPath(root, 2 * m + 1);
        unsigned int size = 0;
        const int built = m2ts_build(stream.toLocal8Bit().constData(), job.menu(m), &size);
        if (built != 0 || size == 0 || size % 192 != 0) {
            message = writeFailure(stream);
            return BD_BUILD_WRITE_FAILED;
        }
        const QString clipInfo = bdClipInfoPath(root, 2 * m + 1);
        if (clipinfo_build_ig(clipInfo.toLocal8Bit().constData(), size / 192) != 0) {
            message = writeFailure(clipInfo);
            return BD_BUILD_WRITE_FAILED;
        }
    }

    if (index_build(bdIndexPath(root), unsigned(titles)) != 0) {
        message = writeFailure(bdIndexPath(root));
        return BD_BUILD_WRITE_FAILED;
    }
    if (movieobject_build(bdMovieObjectPath(root), unsigned(titles),
                          static_cast<unsigned short>(menus - 1), noMenu) != 0) {
        message = writeFailure(bdMovieObjectPath(root));
        return BD_BUILD_WRITE_FAILED;
    }

    if (!copyBackupFile(bdIndexPath(root), bdBackupIndexPath(root))) {
        message = backupFailure(bdBackupIndexPath(root));
        return BD_BUILD_BACKUP_FAILED;
    }
    if (!copyBackupFile(bdMovieObjectPath(root), bdBackupMovieObjectPath(root))) {
        message = backupFailure(bdBackupMovieObjectPath(root));
        return BD_BUILD_BACKUP_FAILED;
    }
    QString failed;
    if (!copyBackupFolder(bdClipInfoFolder(root), bdBackupClipInfoFolder(root), failed) ||
        !copyBackupFolder(bdPlaylistFolder(root), bdBackupPlaylistFolder(root), failed)) {
        message = backupFailure(failed);
        return BD_BUILD_BACKUP_FAILED;
    }
    return 0;
}

} // namespace

// The earlier disc in the destination stays as it was until the new one is
// complete: the new tree is written into the build's private work folder and
// swapped in at the end. Whatever fails before leaves the destination as it was.
int CBDMixInfo::createBDMovie(const QString& destination, QVector<QStringList>& subtitles) {
    const int menus = menuCount();
    const int titles = videoCount();
    // terminate() reaches this build only.
    struct Running {
        CBDMixInfo& job;
        explicit Running(CBDMixInfo& j) : job(j) {
            job.m_stopRequested = false;
            job.m_building = true;
        }
        ~Running() { job.m_building = false; }
    } running(*this);

    QString message;
    int result = checkModel(*this, message);
    if (result != 0) {
        m_errorList->append(message);
        return result;
    }

    BuildArea area;
    result = area.open(destination, message);
    if (result == 0)
        result = checkInputsOutsideTree(*this, destination, message);
    if (result != 0) {
        m_errorList->append(message);
        return result;
    }

    // Progress stages in running order, weighed by the clip's video file: clip
    // information and copy per clip; a title with subtitles adds its job, which
    // runs first but weighs the same.
    QVector<qint64> stages;
    for (int m = 0; m < menus; ++m) {
        const qint64 size = fileSize(menu(m)->videoFile());
        stages << size << size;
    }
    QVector<QStringList> titleSubtitles(titles);
    for (int j = 0; j < titles; ++j) {
        const qint64 size = fileSize(video(j));
        stages << size << size;
        titleSubtitles[j] = subtitleLinesFor(subtitles, video(j));
        if (!titleSubtitles[j].isEmpty())
            stages << size;
    }
    setProgressStages(stages);
    setDispositionIndex(0);

    result = writeDiscTree(*this, area.workFolder(), titleSubtitles, message);
    if (result == 0 && buildStopped(this)) {
        message = buildStoppedMessage();
        result = BD_BUILD_STOPPED;
    }
    if (result == 0)
        result = area.swapIn(message);
    if (result != 0) {
        m_errorList->append(area.inDestination(message));
        return result;
    }
    return 0;
}
