#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdfolders_p.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/bdmixinfo_p.h>
#include <bdforge/authoring/buildarea_p.h>
#include <bdforge/authoring/builderror_p.h>
#include <bdforge/authoring/buildprogress_p.h>
#include <bdforge/authoring/buildstop_p.h>
#include <bdforge/authoring/copyahead_p.h>
#include <bdforge/authoring/discnav_p.h>
#include <bdforge/authoring/inputprep_p.h>
#include <bdforge/authoring/popupstage_p.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/authoring/titlestage_p.h>
#include <bdforge/authoring/ultrahdbuild_p.h>
#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>
#include <bdforge/bdnav/sound.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/muxer/metafile.h>
#include <bdforge/udf/discimage.h>
#include <bdforge/util/videotables.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Movie objects (two plus one per title) are counted in 16 bits.
const int kMaxTitles = 0xFFFF - int(bd_movie_object_count(0));
const int kMaxClipNumber = int(BD_MAX_FILE_NUMBER);
// Entry marks a playlist can hold.
const int kMaxMarks = 999;

// Why the job cannot become a disc a player shows properly, checked before
// anything is written; 0 when it can.
int checkModel(CBDMixInfo& job, BuildError& error) {
    const int menus = job.menuCount();
    const int titles = job.videoCount();
    if (titles > kMaxTitles) {
        return buildFailure(error, BD_BUILD_TOO_MANY_TITLES, "too-many-titles",
                            QCoreApplication::translate(
                                "bdforge", "The disc can hold at most %1 titles; the job has %2.")
                                .arg(kMaxTitles)
                                .arg(titles));
    }
    const qint64 firstPlayClips = job.firstPlay().isEmpty() ? 0 : 1;
    if (qint64(bd_clip_count(unsigned(menus), unsigned(titles))) + firstPlayClips - 1 >
        kMaxClipNumber) {
        return buildFailure(
            error, BD_BUILD_TOO_MANY_TITLES, "too-many-clips",
            QCoreApplication::translate("bdforge",
                                        "%1 menus and %2 titles need more clips than the disc can "
                                        "number (at most %3).")
                .arg(menus)
                .arg(titles)
                .arg(kMaxClipNumber + 1));
    }

    for (int m = 0; m < menus; ++m) {
        CBDMenu* menu = job.menu(m);
        error.menu = m;
        if (menu->buttonCount() > BD_MENU_MAX_BUTTONS)
            return buildFailure(
                error, BD_BUILD_BAD_MENU, "menu-too-many-buttons",
                QCoreApplication::translate("bdforge",
                                            "Menu %1 has %2 buttons; a menu can hold at most %3.")
                    .arg(m + 1)
                    .arg(menu->buttonCount())
                    .arg(BD_MENU_MAX_BUTTONS));
        // Commands the menu stream's counts cannot hold would be cut.
        for (int b = 0; b < menu->buttonCount(); ++b) {
            const int commands = menu->button(b)->commandCount();
            if (commands > 0xFFFF) {
                error.button = b;
                return buildFailure(
                    error, BD_BUILD_BAD_MENU, "button-too-many-commands",
                    QCoreApplication::translate("bdforge",
                                                "Menu %1, button %2 has %3 navigation commands; a "
                                                "button can hold at most 65535.")
                        .arg(m + 1)
                        .arg(b + 1)
                        .arg(commands));
            }
        }
        if (!validateMenuCommands(menu).isEmpty())
            return buildFailure(error, BD_BUILD_BAD_MENU, "menu-too-many-commands",
                                QCoreApplication::translate(
                                    "bdforge",
                                    "Menu %1: its buttons carry more navigation commands than "
                                    "a menu can hold.")
                                    .arg(m + 1));
        bool defaultFound = menu->defaultButton() == 0;
        for (int b = 0; b < menu->buttonCount(); ++b)
            defaultFound =
                defaultFound || menu->button(b)->word(BD_BUTTON_ID) == menu->defaultButton();
        if (!defaultFound)
            return buildFailure(error, BD_BUILD_BAD_MENU, "menu-default-button-unknown",
                                QCoreApplication::translate(
                                    "bdforge",
                                    "Menu %1: the default button %2 is the id of none of its "
                                    "buttons.")
                                    .arg(m + 1)
                                    .arg(menu->defaultButton()));
        for (int b = 0; b < menu->buttonCount(); ++b) {
            CBDButton* button = menu->button(b);
            error.button = b;
            // A picture given by path that was refused would leave its state blank.
            for (int state = CBDButton::NormalState; state <= CBDButton::ActivatedState; ++state) {
                const auto which = CBDButton::PictureState(state);
                if (!button->pictureProblem(which).isEmpty())
                    return buildFailure(
                        error, BD_BUILD_BAD_MENU, "button-picture-refused",
                        QCoreApplication::translate("bdforge", "Menu %1, button %2: %3")
                            .arg(m + 1)
                            .arg(b + 1)
                            .arg(button->pictureProblem(which)),
                        button->picturePath(which));
            }
            const int x = button->word(BD_BUTTON_X);
            const int y = button->word(BD_BUTTON_Y);
            const struct {
                const char* state;
                CBDButton::PictureState which;
                QSize image;
            } images[] = {
                {"normal", CBDButton::NormalState, button->picture(CBDButton::NormalState).size()},
                {"selected", CBDButton::SelectedState,
                 button->picture(CBDButton::SelectedState).size()},
                {"activated", CBDButton::ActivatedState,
                 button->picture(CBDButton::ActivatedState).size()}};
            for (const auto& state : images) {
                // A state without an image shows nothing; there is nothing to place.
                if (state.image.isEmpty())
                    continue;
                if (x + state.image.width() > BD_MENU_PAGE_WIDTH ||
                    y + state.image.height() > BD_MENU_PAGE_HEIGHT) {
                    return buildFailure(error, BD_BUILD_BAD_MENU, "button-picture-off-page",
                                        QCoreApplication::translate(
                                            "bdforge",
                                            "Menu %1, button %2: the %3 image (%4x%5 at %6,%7) "
                                            "does not fit in the %8x%9 menu page.")
                                            .arg(m + 1)
                                            .arg(b + 1)
                                            .arg(QLatin1String(state.state))
                                            .arg(state.image.width())
                                            .arg(state.image.height())
                                            .arg(x)
                                            .arg(y)
                                            .arg(BD_MENU_PAGE_WIDTH)
                                            .arg(BD_MENU_PAGE_HEIGHT),
                                        button->picturePath(state.which));
                }
            }
        }
        error.button = -1;
    }
    error.menu = -1;
    return 0;
}

QString clockTime(qint64 ms) {
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    const qint64 a = qAbs(ms);
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(sign)
        .arg(a / 3600000)
        .arg((a / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((a / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(a % 1000, 3, 10, QLatin1Char('0'));
}

// Marks of a title's chapters: its start, then every chapter that does not
// start there.
int chapterMarkCount(const QVector<qint64>& chapters) {
    if (chapters.isEmpty())
        return 1;
    return chapters.size() + (chapters.first() == 0 ? 0 : 1);
}

// Chapter lists that cannot become marks, whatever the titles' lengths.
int checkChapters(CBDMixInfo& job, BuildError& error) {
    int totalMarks = 0;
    bool anyChapters = false;
    for (int j = 0; j < job.videoCount(); ++j) {
        const QVector<qint64> chapters = job.chapters(j);
        anyChapters = anyChapters || !chapters.isEmpty();
        error.title = j;
        for (int c = 0; c < chapters.size(); ++c) {
            const qint64 t = chapters[c];
            if (t < 0)
                return buildFailure(error, BD_BUILD_BAD_CHAPTERS, "chapter-negative",
                                    QCoreApplication::translate(
                                        "bdforge", "Title %1: the chapter time %2 is negative.")
                                        .arg(j + 1)
                                        .arg(clockTime(t)));
            if (c > 0 && t == chapters[c - 1])
                return buildFailure(error, BD_BUILD_BAD_CHAPTERS, "chapter-twice",
                                    QCoreApplication::translate(
                                        "bdforge", "Title %1: the chapter time %2 is given twice.")
                                        .arg(j + 1)
                                        .arg(clockTime(t)));
            if (c > 0 && t < chapters[c - 1])
                return buildFailure(error, BD_BUILD_BAD_CHAPTERS, "chapter-not-rising",
                                    QCoreApplication::translate(
                                        "bdforge",
                                        "Title %1: the chapter time %2 comes after %3; chapter "
                                        "times must rise.")
                                        .arg(j + 1)
                                        .arg(clockTime(t), clockTime(chapters[c - 1])));
        }
        const int marks = chapterMarkCount(chapters);
        if (marks > kMaxMarks)
            return buildFailure(
                error, BD_BUILD_BAD_CHAPTERS, "title-too-many-chapters",
                QCoreApplication::translate(
                    "bdforge", "Title %1 has %2 chapters; a title can hold at most %3.")
                    .arg(j + 1)
                    .arg(marks)
                    .arg(kMaxMarks));
        totalMarks += marks;
    }
    error.title = -1;
    // Without menus every title's marks share the titles' playlist.
    if (job.menuCount() == 0 && anyChapters && totalMarks > kMaxMarks)
        return buildFailure(error, BD_BUILD_BAD_CHAPTERS, "disc-too-many-chapters",
                            QCoreApplication::translate(
                                "bdforge",
                                "The titles have %1 chapters in all; a disc without menus keeps "
                                "them in one playlist, which can hold at most %2.")
                                .arg(totalMarks)
                                .arg(kMaxMarks));
    return 0;
}

// A chapter must start inside its title, which is known once its clip is made.
int checkChapterEnds(CBDMixInfo& job, int title, const tagPLAYLIST_VIDEO& record,
                     BuildError& error) {
    const QVector<qint64> chapters = job.chapters(title);
    const qint64 length = qint64(record.out_time) - qint64(record.in_time);
    if (chapters.isEmpty() || chapters.last() < length)
        return 0;
    return buildFailure(
        error, BD_BUILD_BAD_CHAPTERS, "chapter-past-end",
        QCoreApplication::translate("bdforge",
                                    "Title %1: the chapter time %2 lies past the title's end (%3).")
            .arg(title + 1)
            .arg(clockTime(chapters.last()), clockTime(length)));
}

// Every file the build reads or must keep: menu backgrounds, music and button
// pictures, titles, the files of subtitle lines and the host's protected files.
QStringList jobInputs(CBDMixInfo& job, const QVector<QStringList>& subtitles) {
    QStringList inputs;
    for (int m = 0; m < job.menuCount(); ++m) {
        CBDMenu* menu = job.menu(m);
        inputs << menu->videoFile();
        for (const auto& audio : menu->audioFiles())
            inputs << audio.first;
        for (int b = 0; b < menu->buttonCount(); ++b)
            inputs << menu->button(b)->picturePaths();
    }
    for (int j = 0; j < job.videoCount(); ++j) {
        inputs << job.video(j);
        if (CBDMenu* popup = job.popupMenu(j))
            for (int b = 0; b < popup->buttonCount(); ++b)
                inputs << popup->button(b)->picturePaths();
    }
    inputs << job.firstPlay();
    for (const QStringList& list : subtitles) {
        for (int i = 1; i < list.size(); ++i)
            inputs << metaLineFiles(list.at(i));
    }
    for (int j = 0; j < job.videoCount(); ++j) {
        for (const QString& line : job.subtitleLines(j))
            inputs << metaLineFiles(line);
        const TrackSelection tracks = job.titleTracks(j);
        for (const auto* list : {&tracks.audio, &tracks.subtitles})
            for (const TrackChoice& c : *list)
                inputs << QFile::decodeName(c.file.c_str());
    }
    inputs << job.protectedFiles();
    inputs.removeAll(QString());
    return inputs;
}

// The build replaces the destination's BDMV and CERTIFICATE, so an input inside
// them would be deleted with the earlier disc.
int checkInputsOutsideTree(const QStringList& inputs, const QString& destination,
                           BuildError& error) {
    const QVector<BDInputInTree> inside = inputsInClearedTree(destination, inputs);
    if (inside.isEmpty())
        return 0;
    return buildFailure(
        error, BD_BUILD_INPUT_IN_TREE, "input-in-tree",
        QCoreApplication::translate("bdforge",
                                    "The input file %1 lies in %2, which the build clears.")
            .arg(QDir::toNativeSeparators(inside.first().input),
                 QDir::toNativeSeparators(destination + QLatin1Char('/') + inside.first().folder)),
        inside.first().input);
}

// The image takes the place of whatever is at its path: never an input.
int checkImageTarget(const QString& imagePath, const QStringList& inputs, BuildError& error) {
    for (const QString& input : inputs) {
        if (DiscImage::replacesFile(imagePath, input))
            return buildFailure(
                error, BD_BUILD_IMAGE_FAILED, "image-is-input",
                QCoreApplication::translate("bdforge",
                                            "Can not write the image %1: it is the input file %2.")
                    .arg(QDir::toNativeSeparators(imagePath), QDir::toNativeSeparators(input)),
                imagePath);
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

// Whether title j gets subtitle tracks: lines of its own in the job, or a list
// of the build call for its path.
bool hasSubtitles(CBDMixInfo& job, const QVector<QStringList>& titleSubtitles, int j) {
    return !job.subtitleLines(j).isEmpty() || !titleSubtitles[j].isEmpty();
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

// A stream of the clip information as the playlist will describe it: the
// playlist takes its facts from there, so they pass the checks the probed
// tracks passed. 0 or the build's result code.
int checkClipStream(const tagPLAYLIST_STREAM& stream, const QString& path, BuildError& error) {
    const QString pid = QStringLiteral("0x%1").arg(stream.pid, 4, 16, QLatin1Char('0'));
    const QString where = QDir::toNativeSeparators(path);
    if (stream.stream_class == BD_STREAM_CLASS_VIDEO) {
        if (stream.format == 0)
            return buildFailure(error, BD_BUILD_BAD_VIDEO_FORMAT, "clip-no-video-format",
                                QCoreApplication::translate(
                                    "bdforge",
                                    "The clip information %1 gives video stream %2 no Blu-ray "
                                    "video format.")
                                    .arg(where, pid),
                                path);
        const BD_FRAME_RATE* rate = bd_frame_rate(stream.rate);
        if (!rate || !rate->disc)
            return buildFailure(error, BD_BUILD_BAD_FRAME_RATE, "clip-no-frame-rate",
                                QCoreApplication::translate(
                                    "bdforge",
                                    "The clip information %1 gives video stream %2 no Blu-ray "
                                    "frame rate.")
                                    .arg(where, pid),
                                path);
    } else if (stream.stream_class == BD_STREAM_CLASS_AUDIO) {
        switch (stream.rate) {
        case BD_AUDIO_RATE_48:
        case BD_AUDIO_RATE_96:
        case BD_AUDIO_RATE_192:
        case BD_AUDIO_RATE_192_COMBO:
        case BD_AUDIO_RATE_96_COMBO:
            break;
        default:
            return buildFailure(error, BD_BUILD_BAD_SAMPLE_RATE, "clip-no-sample-rate",
                                QCoreApplication::translate(
                                    "bdforge",
                                    "The clip information %1 gives audio stream %2 no Blu-ray "
                                    "sample rate.")
                                    .arg(where, pid),
                                path);
        }
    }
    return 0;
}

// In and out times (ms) and streams of a clip as its clip information gives them.
// A file that cannot be read gives times of 0 and keeps the records the stage made.
// 0, or the build's result code with `error` when the clip information
// describes a stream that a playlist cannot carry.
int readClipInfo(const QString& path, tagPLAYLIST_VIDEO& video, BuildError& error) {
    video.in_time = 0;
    video.out_time = 0;
    CLPI_CL* cl = bd_read_clpi(path.toLocal8Bit().constData());
    if (!cl)
        return 0;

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
    for (int i = 0; i < video.stream_count; ++i) {
        const int result = checkClipStream(video.streams[i], path, error);
        if (result != 0)
            return result;
    }
    return 0;
}

// The title records of a build, released however the build ends.
struct TitleRecords {
    std::vector<tagPLAYLIST_VIDEO> records;
    explicit TitleRecords(int count) : records(size_t(count)) {
        // A disc without titles has no records (and data() may be null).
        if (!records.empty())
            std::memset(records.data(), 0, records.size() * sizeof(tagPLAYLIST_VIDEO));
    }
    ~TitleRecords() {
        for (tagPLAYLIST_VIDEO& record : records)
            releaseStreams(record);
    }
};

int writeFailure(BuildError& error, const QString& path) {
    return buildFailure(error, BD_BUILD_WRITE_FAILED, "write-failed",
                        QCoreApplication::translate("bdforge", "Can not write %1.")
                            .arg(QDir::toNativeSeparators(path)),
                        path);
}

int backupFailure(BuildError& error, const QString& path) {
    return buildFailure(error, BD_BUILD_BACKUP_FAILED, "backup-failed",
                        QCoreApplication::translate("bdforge", "Can not make the backup copy %1.")
                            .arg(QDir::toNativeSeparators(path)),
                        path);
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

// Entry-point times (45 kHz, as the clip's entry-point map gives them) of the
// clip's video: the places a player starts decoding from.
std::vector<uint32_t> entryPointTimes(const QString& clipInfo) {
    std::vector<uint32_t> times;
    CLPI_CL* cl = bd_read_clpi(clipInfo.toLocal8Bit().constData());
    if (!cl)
        return times;
    if (cl->cpi.num_stream_pid > 0) {
        const CLPI_EP_MAP_ENTRY& map = cl->cpi.entry[0];
        for (int c = 0; c < map.num_ep_coarse; ++c) {
            const int last =
                c + 1 < map.num_ep_coarse ? map.coarse[c + 1].ref_ep_fine_id : map.num_ep_fine;
            const uint32_t coarse = uint32_t(map.coarse[c].pts_ep & ~0x01) << 18;
            for (int f = map.coarse[c].ref_ep_fine_id; f < last && f < map.num_ep_fine; ++f)
                times.push_back(coarse + (uint32_t(map.fine[f].pts_ep) << 8));
        }
    }
    bd_free_clpi(cl);
    std::sort(times.begin(), times.end());
    return times;
}

// A chapter starts where a player can start: on the entry point nearest its
// time when that lies within a second and strictly between `after` and
// `before`, else where it was asked for.
uint32_t chapterMarkTime(uint32_t time, uint32_t after, uint32_t before,
                         const std::vector<uint32_t>& entryPoints) {
    const uint32_t window = 45000;
    const auto next = std::lower_bound(entryPoints.begin(), entryPoints.end(), time);
    auto nearest = next;
    if (next == entryPoints.end() ||
        (next != entryPoints.begin() && *next - time > time - next[-1]))
        nearest = next == entryPoints.begin() ? next : next - 1;
    if (nearest == entryPoints.end())
        return time;
    const uint32_t distance = *nearest > time ? *nearest - time : time - *nearest;
    if (distance > window || *nearest <= after || *nearest >= before)
        return time;
    return *nearest;
}

// Title j's marks on play item `item`: its start, then each later chapter
// moved onto an entry point where that keeps the marks in their order.
void appendChapterMarks(std::vector<tagPLAYLIST_MARK>& marks, const tagPLAYLIST_VIDEO& record,
                        const QVector<qint64>& chapters, const std::vector<uint32_t>& entryPoints,
                        unsigned short item) {
    auto asked = [&](int c) { return static_cast<uint32_t>((record.in_time + chapters[c]) * 45); };
    marks.push_back(tagPLAYLIST_MARK{item, record.in_time * 45u});
    for (int c = 0; c < chapters.size(); ++c) {
        if (chapters[c] <= 0)
            continue;
        const uint32_t before = c + 1 < chapters.size() ? asked(c + 1) : record.out_time * 45u;
        marks.push_back(tagPLAYLIST_MARK{
            item, chapterMarkTime(asked(c), marks.back().time, before, entryPoints)});
    }
}

// The titles' playlist (one item per title; without menus also the chapters,
// title j's start at titleMarks[j]) and, with menus, each title's own playlist
// with its chapters.
// On an Ultra HD disc `uhd` holds the titles' facts from clip `firstTitleClip` on.
int writeTitlePlaylists(CBDMixInfo& job, const QString& destination,
                        std::vector<tagPLAYLIST_VIDEO>& records,
                        std::vector<unsigned short>& titleMarks, BuildError& error,
                        UltraHdFacts* uhd = nullptr, int firstTitleClip = 0) {
    const int menus = job.menuCount();
    const int titles = int(records.size());
    std::vector<unsigned int> clips(records.size());
    std::vector<tagPLAYLIST_MARK> marks;
    titleMarks.assign(records.size(), 0);
    std::vector<std::vector<uint32_t>> entryPoints(records.size());
    for (int j = 0; j < titles; ++j) {
        clips[size_t(j)] = bd_title_clip(unsigned(menus), unsigned(j));
        if (!job.chapters(j).isEmpty())
            entryPoints[size_t(j)] =
                entryPointTimes(bdClipInfoPath(destination, int(clips[size_t(j)])));
        titleMarks[size_t(j)] = static_cast<unsigned short>(marks.size());
        const auto item = static_cast<unsigned short>(j);
        if (menus == 0)
            appendChapterMarks(marks, records[size_t(j)], job.chapters(j), entryPoints[size_t(j)],
                               item);
        else
            marks.push_back(tagPLAYLIST_MARK{item, records[size_t(j)].in_time * 45u});
    }
    const QString all = bdPlaylistPath(destination, int(bd_titles_playlist(unsigned(menus))));
    if (playlist_build_titles_uhd(all.toLocal8Bit().constData(), records.data(), clips.data(),
                                  unsigned(titles), marks.data(), unsigned(marks.size()),
                                  uhd ? uhd->playlist(firstTitleClip, titles) : nullptr) != 0)
        return writeFailure(error, all);
    if (menus == 0)
        return 0;

    for (int j = 0; j < titles; ++j) {
        std::vector<tagPLAYLIST_MARK> own;
        appendChapterMarks(own, records[size_t(j)], job.chapters(j), entryPoints[size_t(j)], 0);
        const QString path =
            bdPlaylistPath(destination, int(bd_title_playlist(unsigned(menus), unsigned(j))));
        if (writeTitleOwnPlaylist(job, path, records[size_t(j)], clips[size_t(j)], own, j,
                                  uhd ? uhd->playlist(firstTitleClip + j, 1) : nullptr) != 0) {
            error.title = j;
            return writeFailure(error, path);
        }
    }
    return 0;
}

// The button sounds, when the job has any; players keep no backup copy of them.
int writeButtonSounds(const CBDMixInfo& job, const QString& root, BuildError& error) {
    const QVector<CBDMixInfo::ButtonSound>& sounds = job.buttonSounds();
    if (sounds.isEmpty())
        return 0;
    std::vector<tagSOUND_CLIP> clips;
    for (const CBDMixInfo::ButtonSound& s : sounds)
        clips.push_back(tagSOUND_CLIP{static_cast<unsigned char>(s.channels),
                                      unsigned(s.samples.size() / qMax(1, s.channels)),
                                      reinterpret_cast<const short*>(s.samples.constData())});
    const QString path = root + QStringLiteral("/BDMV/AUXDATA/sound.bdmv");
    if (sound_build(path, clips.data(), unsigned(clips.size())) != 0)
        return writeFailure(error, path);
    return 0;
}

int writeMovieObjects(CBDMixInfo& job, const QString& destination,
                      const std::vector<unsigned short>& titleMarks,
                      std::vector<bdforge::TitleLanguages> languages, int firstPlayPlaylist,
                      BuildError& error) {
    std::vector<tagMOVIEOBJECT_MENU> menus(size_t(job.menuCount()));
    for (int m = 0; m < job.menuCount(); ++m) {
        menus[size_t(m)].keep_selection = job.menu(m)->keepSelection() ? 1 : 0;
        menus[size_t(m)].entry_button = static_cast<unsigned short>(job.menu(m)->defaultButton());
    }
    tagMOVIEOBJECT_DISC disc = {};
    disc.title_count = unsigned(job.videoCount());
    disc.menu_count = unsigned(job.menuCount());
    disc.title_marks = titleMarks.empty() ? nullptr : titleMarks.data();
    disc.menus = menus.empty() ? nullptr : menus.data();
    const unsigned version = job.ultraHd() ? BD_FILE_VERSION_ULTRA_HD : BD_FILE_VERSION_STANDARD;
    // Titles whose tracks name a default or forced one select it before they play.
    std::vector<tagMOVIEOBJECT_STREAMS> streams(size_t(job.videoCount()));
    bool anyStreams = false;
    for (int j = 0; j < job.videoCount(); ++j) {
        // The lists shape a title's clip only when the build prepares it.
        const TrackStreams s =
            job.prepareInputs() ? trackStreams(job.titleTracks(j)) : TrackStreams();
        streams[size_t(j)].audio = static_cast<unsigned char>(s.audio);
        streams[size_t(j)].subtitle = static_cast<unsigned short>(s.subtitle);
        streams[size_t(j)].show_subtitles = s.showSubtitles ? 1 : 0;
        anyStreams = anyStreams || s.any();
    }
    disc.title_streams = anyStreams ? streams.data() : nullptr;
    bdforge::DiscNavigation navigation;
    bdforge::planNavigation(job, std::move(languages), firstPlayPlaylist, &navigation);
    if (movieobject_build_nav_version(bdMovieObjectPath(destination), &disc,
                                      navigation.used() ? &navigation.nav : nullptr, version) != 0)
        return writeFailure(error, bdMovieObjectPath(destination));
    return 0;
}

// With more than one title at once, the probes, clip-information scans and
// copies of the titles that are taken as they are given (no subtitles to mux
// first) run ahead, even for a single title, whose copy then runs beside its
// probe. A build into an image copies nothing.
std::unique_ptr<TitleScans> titleScans(CBDMixInfo& job, const QString& root,
                                       const ClipInputs& inputs,
                                       const QVector<QStringList>& titleSubtitles, bool copies) {
    if (job.parallelTitles() <= 1 || job.videoCount() < 1)
        return nullptr;
    std::unique_ptr<TitleScans> scans(new TitleScans(&job, job.parallelTitles()));
    const unsigned menus = unsigned(job.menuCount());
    for (int j = 0; j < job.videoCount(); ++j) {
        const int clip = int(bd_title_clip(menus, unsigned(j)));
        if (!hasSubtitles(job, titleSubtitles, j))
            scans->add(j, inputs.titles.at(j), bdClipInfoPath(root, clip),
                       copies ? bdStreamPath(root, clip) : QString());
    }
    return scans;
}

// The stage of clip `clip` of the build: its files in the tree, the job's progress.
ClipStage clipStage(CBDMixInfo& job, const QString& root, int clip, StreamSources* sources) {
    ClipStage stage;
    stage.clipInfoPath = bdClipInfoPath(root, clip);
    stage.streamPath = bdStreamPath(root, clip);
    stage.context = &job;
    stage.callback = TSMuxerCallback;
    stage.sources = sources;
    stage.ultraHd = job.ultraHd();
    return stage;
}

// The first-play clip: its stream and clip information after the titles', and
// a playlist of its own.
int writeFirstPlay(CBDMixInfo& job, const QString& root, const ClipInputs& inputs,
                   StreamSources* sources, BuildError& error, UltraHdFacts* uhd) {
    const unsigned menus = unsigned(job.menuCount());
    const unsigned titles = unsigned(job.videoCount());
    unsigned int clip = bd_first_play_clip(menus, titles);
    tagPLAYLIST_VIDEO record;
    std::memset(&record, 0, sizeof record);
    ClipStage stage = clipStage(job, root, int(clip), sources);
    stage.scratchPath = bdScratchPath(root, int(bd_first_play_scratch(menus, titles)));
    stage.inputs << inputs.firstPlay;
    stage.video = &record;
    int result = bringClipIntoTree(stage);
    if (result != 0) {
        error = stage.error;
        if (error.file == inputs.firstPlay)
            error.file = job.firstPlay();
        releaseStreams(record);
        return result;
    }
    result = readClipInfo(bdClipInfoPath(root, int(clip)), record, error);
    if (result != 0) {
        releaseStreams(record);
        return result;
    }
    const tagPLAYLIST_MARK mark{0, record.in_time * 45u};
    const QString path = bdPlaylistPath(root, int(bd_first_play_playlist(menus, titles)));
    const tagPLAYLIST_UHD* facts = nullptr;
    if (uhd) {
        const int shown = uhd->addClip(bdClipInfoPath(root, int(clip)), inputs.firstPlay);
        uhd->markFirstShown(shown);
        facts = uhd->playlist(shown, 1);
    }
    const int written = playlist_build_titles_uhd(path.toLocal8Bit().constData(), &record, &clip, 1,
                                                  &mark, 1, facts);
    releaseStreams(record);
    return written != 0 ? writeFailure(error, path) : 0;
}

// Writes the whole disc tree of the job below `root`, in the order a player's
// files depend on each other; 0, or a result code with `error` set. With
// `sources` the clips' stream files are named there instead of copied. The
// clips are made of `inputs`, the job's files or the prepared ones.
int writeDiscTree(CBDMixInfo& job, const QString& root, const ClipInputs& inputs,
                  QVector<QStringList>& titleSubtitles, BuildError& error,
                  StreamSources* sources = nullptr) {
    const int menus = job.menuCount();
    const int titles = job.videoCount();
    std::unique_ptr<UltraHdFacts> uhd(job.ultraHd() ? new UltraHdFacts : nullptr);
    int result = createBDStructure(root);
    if (result != 0)
        return buildFailure(
            error, result, "destination-not-made",
            QCoreApplication::translate("bdforge", "Can not create destination folder."), root);

    // Menu backgrounds and their playlists.
    for (int m = 0; m < menus; ++m) {
        const int clip = int(bd_menu_background_clip(unsigned(m)));
        CBDMenu* bdMenu = job.menu(m);
        tagPLAYLIST_VIDEO record;
        std::memset(&record, 0, sizeof record);
        ClipStage stage = clipStage(job, root, clip, sources);
        stage.scratchPath = bdScratchPath(root, int(bd_menu_scratch(unsigned(m))));
        stage.inputs << inputs.menuVideos.at(m) << inputs.menuAudio.at(m);
        stage.video = &record;
        error.menu = m;
        result = bringClipIntoTree(stage);
        if (result != 0) {
            error = stage.error;
            buildFailureAt(error, -1, m);
            // A prepared background stands for the host's file.
            if (error.file == inputs.menuVideos.at(m))
                error.file = bdMenu->videoFile();
            releaseStreams(record);
            return result;
        }
        result = readClipInfo(bdClipInfoPath(root, clip), record, error);
        if (result != 0) {
            releaseStreams(record);
            return result;
        }

        // The menu page is always full HD, whatever the background's size.
        for (int i = 0; i < record.stream_count; ++i) {
            if (record.streams[i].stream_class == BD_STREAM_CLASS_VIDEO) {
                bdMenu->setFrameRate(static_cast<BD_VIDEO_RATE_E>(record.streams[i].rate));
                bdMenu->setWidth(BD_MENU_PAGE_WIDTH);
                bdMenu->setHeight(BD_MENU_PAGE_HEIGHT);
                break;
            }
        }

        const QString playlist = bdPlaylistPath(root, int(bd_menu_playlist(unsigned(m))));
        const tagPLAYLIST_UHD* facts =
            uhd ? uhd->playlist(uhd->addClip(bdClipInfoPath(root, clip), inputs.menuVideos.at(m)),
                                1)
                : nullptr;
        const int written = playlist_build_menu_uhd(playlist.toLocal8Bit().constData(), &record,
                                                    unsigned(m), facts);
        releaseStreams(record);
        if (written != 0)
            return writeFailure(error, playlist);
        error.menu = -1;
    }

    // Titles: one clip each, all in the titles' playlist; with menus each one
    // also in a playlist of its own.
    std::vector<unsigned short> titleMarks;
    std::vector<bdforge::TitleLanguages> languages;
    {
        TitleRecords records(titles);
        std::unique_ptr<TitleScans> scans = titleScans(job, root, inputs, titleSubtitles, !sources);
        for (int j = 0; j < titles; ++j) {
            const int clip = int(bd_title_clip(unsigned(menus), unsigned(j)));
            if (scans)
                scans->startFrom(j);
            ClipStage stage = clipStage(job, root, clip, sources);
            stage.scratchPath =
                bdScratchPath(root, int(bd_title_scratch(unsigned(menus), unsigned(j))));
            stage.inputs << inputs.titles.at(j);
            stage.subtitles = job.subtitleLines(j);
            stage.hostSubtitles = titleSubtitles[j];
            stage.video = &records.records[size_t(j)];
            stage.scans = scans.get();
            stage.title = j;
            result = bringClipIntoTree(stage);
            if (result != 0) {
                error = stage.error;
                buildFailureAt(error, j, -1);
                if (error.file == inputs.titles.at(j))
                    error.file = job.video(j);
                return result;
            }
            error.title = j;
            result = readClipInfo(bdClipInfoPath(root, clip), records.records[size_t(j)], error);
            if (result == 0)
                result = checkChapterEnds(job, j, records.records[size_t(j)], error);
            if (result != 0)
                return result;
            if (uhd)
                uhd->markTitle(uhd->addClip(bdClipInfoPath(root, clip), inputs.titles.at(j)));
            error.title = -1;
        }
        result =
            writeTitlePlaylists(job, root, records.records, titleMarks, error, uhd.get(), menus);
        if (result == 0)
            result = writePopupClips(job, root, records.records, error);
        if (result != 0)
            return result;
        for (const tagPLAYLIST_VIDEO& record : records.records)
            languages.push_back(bdforge::titleLanguages(record));
    }

    int firstPlayPlaylist = -1;
    if (!inputs.firstPlay.isEmpty()) {
        result = writeFirstPlay(job, root, inputs, sources, error, uhd.get());
        if (result != 0)
            return result;
        firstPlayPlaylist = int(bd_first_play_playlist(unsigned(menus), unsigned(titles)));
    }

    // Menu graphics.
    BuildProgress::of(job).finishing(0);
    for (int m = 0; m < menus; ++m) {
        const int clip = int(bd_menu_graphics_clip(unsigned(m)));
        const QString stream = bdStreamPath(root, clip);
        unsigned int size = 0;
        const int built = m2ts_build(stream.toLocal8Bit().constData(), job.menu(m), &size);
        error.menu = m;
        if (built != 0 || size == 0 || size % 192 != 0)
            return writeFailure(error, stream);
        const QString clipInfo = bdClipInfoPath(root, clip);
        if (clipinfo_build_ig_version(clipInfo.toLocal8Bit().constData(), size / 192,
                                      uhd ? BD_FILE_VERSION_ULTRA_HD : BD_FILE_VERSION_STANDARD) !=
            0)
            return writeFailure(error, clipInfo);
        error.menu = -1;
    }

    const int sounds = writeButtonSounds(job, root, error);
    if (sounds != 0)
        return sounds;

    const tagBD_UHD_INDEX uhdIndex = uhd ? uhd->index() : tagBD_UHD_INDEX{};
    if (index_build_uhd(bdIndexPath(root), unsigned(titles), uhd ? &uhdIndex : nullptr) != 0)
        return writeFailure(error, bdIndexPath(root));
    result =
        writeMovieObjects(job, root, titleMarks, std::move(languages), firstPlayPlaylist, error);
    if (result != 0)
        return result;

    if (!copyBackupFile(bdIndexPath(root), bdBackupIndexPath(root)))
        return backupFailure(error, bdBackupIndexPath(root));
    if (!copyBackupFile(bdMovieObjectPath(root), bdBackupMovieObjectPath(root)))
        return backupFailure(error, bdBackupMovieObjectPath(root));
    QString failed;
    if (!copyBackupFolder(bdClipInfoFolder(root), bdBackupClipInfoFolder(root), failed) ||
        !copyBackupFolder(bdPlaylistFolder(root), bdBackupPlaylistFolder(root), failed))
        return backupFailure(error, failed);
    BuildProgress::of(job).finishing(100);
    return 0;
}

QVector<QStringList> subtitlesOfTitles(CBDMixInfo& job, const QVector<QStringList>& subtitles) {
    QVector<QStringList> titleSubtitles(job.videoCount());
    for (int j = 0; j < job.videoCount(); ++j)
        titleSubtitles[j] = subtitleLinesFor(subtitles, job.video(j));
    return titleSubtitles;
}

// Progress stages in running order, weighed by the clip's video file: clip
// information and copy per clip; a title with subtitles adds its job, which
// runs first but weighs the same. Without copies (an image build) the image
// comes last, weighed by all the clips together.
QVector<qint64> stageWeights(CBDMixInfo& job, const QVector<QStringList>& titleSubtitles,
                             bool copies) {
    QVector<qint64> stages;
    qint64 all = 0;
    for (int m = 0; m < job.menuCount(); ++m) {
        const qint64 size = fileSize(job.menu(m)->videoFile());
        stages << size;
        if (copies)
            stages << size;
        all += size;
    }
    for (int j = 0; j < job.videoCount(); ++j) {
        const qint64 size = fileSize(job.video(j));
        stages << size;
        if (copies)
            stages << size;
        if (hasSubtitles(job, titleSubtitles, j))
            stages << size;
        all += size;
    }
    if (!job.firstPlay().isEmpty()) {
        const qint64 size = fileSize(job.firstPlay());
        stages << size;
        if (copies)
            stages << size;
        all += size;
    }
    if (!copies)
        stages << all;
    return stages;
}

// The stages of stageWeights by expected time, in the order they run (a
// title's subtitles first), the finishing stage (menu streams and navigation
// files) planned before the image.
void planCosts(CBDMixInfo& job, const InputPreparation& preparation,
               const QVector<QStringList>& titleSubtitles, bool copies) {
    QVector<CostStage> stages = preparation.costStages();
    const ClipInputs& inputs = preparation.inputs();
    qint64 all = 0;
    for (int m = 0; m < job.menuCount(); ++m) {
        const qint64 size = fileSize(job.menu(m)->videoFile());
        stages << clipCostStages(QStringLiteral("the background of menu %1").arg(m + 1),
                                 inputs.menuVideos.value(m), size, false, copies);
        all += size;
    }
    for (int j = 0; j < job.videoCount(); ++j) {
        const qint64 size = fileSize(job.video(j));
        stages << clipCostStages(QStringLiteral("title %1").arg(j + 1), inputs.titles.value(j),
                                 size, hasSubtitles(job, titleSubtitles, j), copies);
        all += size;
    }
    if (!job.firstPlay().isEmpty()) {
        const qint64 size = fileSize(job.firstPlay());
        stages << clipCostStages(QStringLiteral("the first-play clip"), inputs.firstPlay, size,
                                 false, copies);
        all += size;
    }
    const int finishingBefore = stages.size();
    if (!copies) {
        CostStage image;
        image.text = QStringLiteral("writing the image");
        image.seconds = double(all) / buildcost::kCopyBytesPerSecond;
        stages << image;
    }
    BuildProgress::of(job).plan(stages, finishingBefore,
                                buildcost::kFinishingSeconds +
                                    buildcost::kFinishingSecondsPerMenu * job.menuCount());
}

// The model, its chapters and the plan for inputs that need preparing: every
// check that needs no file of the destination, made before anything is touched.
int checkAndPlan(CBDMixInfo& job, InputPreparation& preparation, BuildError& error) {
    int result = checkModel(job, error);
    if (result == 0)
        result = checkChapters(job, error);
    if (result == 0)
        result = checkPopups(job, error);
    if (result == 0 && job.prepareInputs())
        result = preparation.plan(error);
    return result;
}

// The last files are written without a turn of the event loop; a stop the host
// was told of meanwhile is seen here, before the result takes any place.
bool stoppedAtTheEnd(CBDMixInfo& job) {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    return buildStopped(&job);
}

} // namespace

// One build at a time on a job; its error list holds this build's messages
// only. A stop asked for before the start is kept and ends here; the end of
// the build clears it, so the next build runs.
struct CBDMixInfo::RunningBuild {
    CBDMixInfo& job;
    const bool refused;
    explicit RunningBuild(CBDMixInfo& j) : job(j), refused(j.d->building.exchange(true)) {
        if (refused) {
            BuildError error;
            buildFailure(error, BD_BUILD_ALREADY_RUNNING, "already-running", refusal());
            fail(error);
        } else {
            job.m_errorList->clear();
            job.d->errors.clear();
            job.d->warnings.clear();
        }
    }
    ~RunningBuild() {
        if (refused)
            return;
        BuildProgress::of(job).close();
        // Refusals of builds started from this one's events are theirs alone.
        for (int i = job.d->errors.size() - 1; i >= 0; --i) {
            if (job.d->errors[i].code == BD_BUILD_ALREADY_RUNNING) {
                job.d->errors.removeAt(i);
                job.m_errorList->removeAt(i);
            }
        }
        job.d->stopRequested = false;
        job.d->building = false;
    }
    // 0 when the build may start, else its result with the message recorded.
    int start() {
        if (refused)
            return BD_BUILD_ALREADY_RUNNING;
        if (buildStopped(&job)) {
            BuildError error;
            buildStoppedFailure(error);
            return fail(error);
        }
        if (!job.d->fitRefusal.isEmpty()) {
            BuildError error;
            buildFailure(error, BD_BUILD_IMAGE_TOO_BIG, "disc-does-not-fit", job.d->fitRefusal);
            return fail(error);
        }
        return 0;
    }
    // Records the failure (its paths in the work folder named as they will be in
    // the destination) and returns its code.
    int fail(BuildError error, const BuildArea* area = nullptr) {
        if (area) {
            error.text = area->inDestination(error.text);
            error.file = area->inDestination(error.file);
        }
        job.m_errorList->append(error.text);
        job.d->errors.append(error);
        return error.code;
    }
    static QString refusal() {
        return QCoreApplication::translate("bdforge", "The job is building a disc already; a job "
                                                      "builds one disc at a time.");
    }
};
// The disc goes straight into an image: navigation and menu files are made in
// the build's work folder beside the image, the stream files go from their
// inputs (or the subtitled streams in the work folder) into the image without a
// copy in a folder. The image is written under a temporary name and renamed at
// the end, so an earlier image stays until the new one is complete.
int CBDMixInfo::createBDImage(const QString& imagePath, DiscImage& image,
                              QVector<QStringList>& subtitles) {
    RunningBuild running(*this);
    int result = running.start();
    if (result != 0)
        return result;
    // An image copies nothing into a folder.
    CopyAhead::drop(*this);
    const QStringList inputs = jobInputs(*this, subtitles);
    // Inputs that are not disc streams are planned before anything is made.
    InputPreparation preparation(*this);
    BuildError error;
    result = checkAndPlan(*this, preparation, error);
    if (result != 0)
        return running.fail(error);

    const QFileInfo target(QDir::cleanPath(QDir::current().absoluteFilePath(imagePath)));
    if (imagePath.isEmpty() || target.isDir() || !target.absoluteDir().exists()) {
        buildFailure(error, BD_BUILD_IMAGE_FAILED, "image-folder-missing",
                     QCoreApplication::translate("bdforge",
                                                 "Can not write the image %1: its folder does not "
                                                 "exist or it is a folder.")
                         .arg(QDir::toNativeSeparators(target.filePath())),
                     imagePath);
        return running.fail(error);
    }
    result = checkImageTarget(target.filePath(), inputs, error);
    if (result != 0)
        return running.fail(error);
    // The streams alone are known now: a disc that cannot fit is refused at once.
    const qint64 media = DiscImage::mediaBytes(image.media());
    qint64 streams = 0;
    for (int m = 0; m < menuCount(); ++m)
        streams += fileSize(menu(m)->videoFile());
    for (int j = 0; j < videoCount(); ++j)
        streams += fileSize(video(j));
    streams += fileSize(firstPlay());
    if (media > 0 && streams > media) {
        buildFailure(error, BD_BUILD_IMAGE_TOO_BIG, "image-too-big",
                     QCoreApplication::translate("bdforge",
                                                 "The disc does not fit on the media: its streams "
                                                 "alone take %1 bytes, the media holds %2.")
                         .arg(streams)
                         .arg(media),
                     imagePath);
        return running.fail(error);
    }

    BuildArea area;
    result = area.open(target.absolutePath(), error, target.fileName());
    if (result != 0)
        return running.fail(error);

    QVector<QStringList> titleSubtitles = subtitlesOfTitles(*this, subtitles);
    setProgressStages(preparation.stages() + stageWeights(*this, titleSubtitles, false));
    planCosts(*this, preparation, titleSubtitles, false);
    setDispositionIndex(0);

    // Prepared streams stay in the work folder until the image is written.
    result = preparation.run(area.workFolder(), error);
    if (result != 0)
        return running.fail(error, &area);

    StreamSources sources;
    result = writeDiscTree(*this, area.workFolder(), preparation.inputs(), titleSubtitles, error,
                           &sources);
    if (result == 0 && stoppedAtTheEnd(*this))
        result = buildStoppedFailure(error);
    if (result != 0)
        return running.fail(error, &area);

    if (image.volumeLabel().isEmpty())
        image.setVolumeLabel(DiscImage::labelFromName(target.completeBaseName()));
    if (!image.addDiscFolder(area.workFolder())) {
        buildFailure(error, BD_BUILD_IMAGE_FAILED, image.errorString(), imagePath);
        return running.fail(error, &area);
    }
    const QString root = area.workFolder() + QLatin1Char('/');
    for (const auto& stream : std::as_const(sources.files))
        image.addFile(QString(stream.first).remove(0, root.size()), stream.second);

    // The image is the last progress stage, by bytes written.
    const QMetaObject::Connection connection = QObject::connect(
        &image, &DiscImage::progress, this, [this, &image](qint64 done, qint64 total) {
            updateProgress(total > 0 ? 100.0 * double(done) / double(total) : 100.0);
            if (buildStopped(this))
                image.requestStop();
        });
    result = image.prepare();
    if (result == UDF_IMAGE_OK)
        result = image.write(target.filePath());
    QObject::disconnect(connection);
    if (result == UDF_IMAGE_STOPPED) {
        buildStoppedFailure(error);
        return running.fail(error);
    }
    if (result != UDF_IMAGE_OK) {
        buildFailure(error,
                     result == UDF_IMAGE_TOO_BIG ? BD_BUILD_IMAGE_TOO_BIG : BD_BUILD_IMAGE_FAILED,
                     image.errorString(), imagePath);
        return running.fail(error, &area);
    }
    setDispositionIndex(progressStages().size());
    updateProgress(100.0);
    return 0;
}

// The earlier disc in the destination stays as it was until the new one is
// complete: the new tree is written into the build's private work folder and
// swapped in at the end. Whatever fails before leaves the destination as it was.
int CBDMixInfo::createBDMovie(const QString& destination, QVector<QStringList>& subtitles) {
    RunningBuild running(*this);
    int result = running.start();
    if (result != 0) {
        if (result != BD_BUILD_ALREADY_RUNNING)
            CopyAhead::drop(*this);
        return result;
    }
    // Copies started ahead of the build work in its area; the ones it does not
    // take stop before the area goes.
    std::unique_ptr<BuildArea> area = CopyAhead::takeArea(*this, destination);
    CopyAheadScope ahead(*this);
    // Inputs that are not disc streams are planned before anything is made.
    InputPreparation preparation(*this);
    BuildError error;
    result = checkAndPlan(*this, preparation, error);
    if (result != 0)
        return running.fail(error);

    if (!area) {
        area.reset(new BuildArea);
        result = area->open(destination, error);
    }
    if (result == 0)
        result = checkInputsOutsideTree(jobInputs(*this, subtitles), destination, error);
    if (result != 0)
        return running.fail(error);

    // Progress stages in running order: the preparations first, then the clips.
    QVector<QStringList> titleSubtitles = subtitlesOfTitles(*this, subtitles);
    setProgressStages(preparation.stages() + stageWeights(*this, titleSubtitles, true));
    planCosts(*this, preparation, titleSubtitles, true);
    setDispositionIndex(0);

    result = preparation.run(area->workFolder(), error);
    if (result != 0)
        return running.fail(error, area.get());

    result = writeDiscTree(*this, area->workFolder(), preparation.inputs(), titleSubtitles, error);
    // A stop the host was told of while the last files were written still keeps
    // the earlier disc.
    if (result == 0 && stoppedAtTheEnd(*this))
        result = buildStoppedFailure(error);
    if (result == 0)
        result = area->swapIn(error);
    if (result != 0)
        return running.fail(error, area.get());
    return 0;
}
