// Menu preview: libbluray plays the menu once; each picture it shows is laid
// over the background's first frame, encoded and written while the next one
// is made.

#include <bdforge/discview/menupreview.h>

#include "background_p.h"
#include "discfiles_p.h"
#include "isolate_p.h"
#include "layout_p.h"
#include "navread_p.h"
#include "player_p.h"
#include "safefile_p.h"

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/util/parallel.h>

#include <libbluray/bluray.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryFile>

#include <cstdio>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace bdforge {

using namespace discview;

namespace {

// Background and graphics are the same clip when the menu stream is multiplexed with the video.
struct MenuClips {
    QString background; // the background clip, relative to the disc
    QString graphics;   // the clip with the menu stream
    int pid = 0;
};

QString streamRel(const QString& clip) {
    return QStringLiteral("BDMV/STREAM/%1.m2ts").arg(clip);
}

// Which clips playlist `menu` plays: the background and the menu stream.
bool menuClips(BLURAY* bd, const DiscFiles& files, int menu, MenuClips* clips, QString* error) {
    // Only the playlist's first clip and that clip's first interactive-graphics stream are looked
    // at.
    const int playlist = int(bd_menu_playlist(unsigned(menu)));
    BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, uint32_t(playlist), 0);
    if (!ti || ti->clip_count == 0) {
        if (ti)
            bd_free_title_info(ti);
        *error = QStringLiteral("playlist %1 cannot be read").arg(BuildBDFileName(playlist));
        return false;
    }
    const BLURAY_CLIP_INFO& c = ti->clips[0];
    // The id is a fixed-size character field, so the length is bounded rather than trusting a
    // terminator.
    const QString main = QString::fromLatin1(c.clip_id, int(qstrnlen(c.clip_id, 5)));
    clips->background = streamRel(main);
    bool ok = c.ig_stream_count > 0;
    if (ok) {
        clips->pid = c.ig_streams[0].pid;
        const int subPath = c.ig_streams[0].subpath_id;
        // No sub-path means that the main clip carries the menu stream itself; otherwise the
        // stream lies in the clip of that sub-path, which is looked up in the playlist file.
        if (subPath < 0 || subPath == 0xFF) {
            clips->graphics = clips->background;
        } else {
            const PlaylistClips pl = readPlaylistClips(
                files, QStringLiteral("BDMV/PLAYLIST/%1.mpls").arg(BuildBDFileName(playlist)));
            ok = subPath < pl.subPathItems.size();
            if (ok)
                clips->graphics = streamRel(pl.subPathItems.at(subPath));
        }
    }
    if (!ok)
        *error = QStringLiteral("playlist %1 carries no interactive-graphics stream")
                     .arg(BuildBDFileName(playlist));
    // `c` refers into `ti`, so this has to come after its last use.
    bd_free_title_info(ti);
    return ok;
}

// The disc opened through callbacks that serve regular files only.
class OpenDisc {
public:
    // A disc that fails to open is closed at once and bd() is then null, which callers must test.
    // libbluray keeps the pointer to `files` for its callbacks, so `files` has to outlive this
    // object.
    explicit OpenDisc(DiscFiles& files) {
        m_bd = bd_init();
        if (m_bd &&
            !bd_open_files(m_bd, &files, DiscFiles::openDirCallback, DiscFiles::openFileCallback)) {
            bd_close(m_bd);
            m_bd = nullptr;
        }
    }
    ~OpenDisc() {
        if (m_bd)
            bd_close(m_bd);
    }
    OpenDisc(const OpenDisc&) = delete;
    OpenDisc& operator=(const OpenDisc&) = delete;
    BLURAY* bd() const { return m_bd; }

private:
    BLURAY* m_bd = nullptr;
};

// Counts playlists from 0 up to the first whose first clip has no interactive graphics. With menus
// in playlists 0 to 2 and a film in 3 the count is 3; a menu after such a gap is not counted. A
// disc that opens but has no menu gives 0, one that does not open -1.
int countMenus(DiscFiles& files, QString* error) {
    MessageCollector quiet;
    const OpenDisc disc(files);
    BLURAY* bd = disc.bd();
    const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
    if (!info || !info->bluray_detected) {
        *error =
            QStringLiteral("libbluray cannot open %1 as a Blu-ray disc").arg(native(files.path()));
        return -1;
    }
    int count = 0;
    for (;; ++count) {
        BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, uint32_t(count), 0);
        const bool menu = ti && ti->clip_count > 0 && ti->clips[0].ig_stream_count > 0;
        if (ti)
            bd_free_title_info(ti);
        if (!menu)
            break;
    }
    return count;
}

// A picture of the page before it is laid over the background.
using PlaneSink = std::function<void(const QString& name, const QImage& plane)>;

// Finds the menu's clips, decodes the background, reads the layout and then drives one player over
// the pages, handing each picture to `sink` as it is made. `preview` is reset first and filled
// along the way, so after a failure it may be half filled, and the sink may already have had
// pictures.
bool playMenu(DiscFiles& files, int menu, MenuPreview* preview, QString* error,
              const PlaneSink& sink) {
    MessageCollector messages;
    *preview = MenuPreview();
    preview->menu = menu;

    MenuClips clips;
    unsigned firstPlay = 0;
    {
        // This handle serves only to find the clips and the first-play object. The block closes it
        // before the movie objects are replaced and the player starts.
        const OpenDisc open(files);
        BLURAY* bd = open.bd();
        const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
        if (!info || !info->bluray_detected) {
            *error = QStringLiteral("libbluray cannot open %1 as a Blu-ray disc")
                         .arg(native(files.path()));
            return false;
        }
        if (info->first_play_supported && info->first_play)
            firstPlay = info->first_play->id_ref;
        if (!menuClips(bd, files, menu, &clips, error))
            return false;
    }
    QImage frame;
    if (!firstVideoFrame(files, clips.background, &frame, error))
        return false;
    MenuLayout layout;
    if (!readMenuLayout(files, clips.graphics, clips.pid, &layout, error))
        return false;

    // Menu 0 is played with the disc's own movie objects. For the others a changed set that starts
    // in the wanted playlist takes their place, in the backup folder too, so that both copies
    // agree.
    if (menu > 0) {
        QByteArray original, movieObjects;
        if (!files.readFile(QStringLiteral("BDMV/MovieObject.bdmv"), kMaxNavigationFile,
                            &original) ||
            !startingInPlaylist(original, firstPlay, int(bd_menu_playlist(unsigned(menu))),
                                &movieObjects)) {
            *error = QStringLiteral("BDMV/MovieObject.bdmv cannot be read");
            return false;
        }
        files.replace(QStringLiteral("BDMV/MovieObject.bdmv"), movieObjects);
        files.replace(QStringLiteral("BDMV/BACKUP/MovieObject.bdmv"), movieObjects);
    }

    const QString prefix = QStringLiteral("menu%1-").arg(menu);
    // The player decides the page size, so the background is fitted to it at the first picture and
    // again only if that size changes. It has to be set before the sink is called, because the
    // sinks in writeMenu and previewMenu read preview->background.
    auto take = [&](const MenuPlayer& player, const QString& name) {
        if (preview->background.size() != player.shown().size()) {
            preview->page = player.shown().size();
            preview->background =
                frame.size() == preview->page
                    ? frame
                    : frame.scaled(preview->page, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        sink(prefix + name, player.shown());
    };

    // One run of the player: selecting and activating a button change what the
    // page shows at once, and the commands activation hands over stay unrun,
    // unless a page turn is wanted: then the player runs the last ones.
    MenuPlayer player(files, menu);
    if (!player.start(error))
        return false;
    auto pageOf = [&](int id) -> const LayoutPage* {
        for (const LayoutPage& p : layout.pages)
            if (p.id == id)
                return &p;
        return nullptr;
    };
    // The page the player is showing; it has to change with every page turn, as buttons can be
    // worked only on that page.
    int current = 0;
    // A page whose only button acts at once and turns the page (a menu with a
    // time-out opens so) is passed by, as a viewer sees it.
    const LayoutPage* opening = pageOf(0);
    if (opening && opening->buttons.size() == 1 && opening->buttons[0].button.autoAction &&
        !opening->buttons[0].turnsTo.isEmpty()) {
        // settle lets the player run the button's own command; the layout already tells which page
        // that leads to.
        if (!player.settle(error))
            return false;
        current = opening->buttons[0].turnsTo.first();
    }
    // Both the queue of pages to visit and the record of those found, so each page is queued once.
    // It grows inside the loop, which is why the loop goes by index. If page 0 turns to 2 and 1,
    // it becomes 0, 2, 1.
    QVector<int> seen{current};
    for (int k = 0; k < seen.size(); ++k) {
        const LayoutPage* page = pageOf(seen[k]);
        // Only the page the opening turn leads to can be missing from the layout; later ones are
        // checked before they are queued.
        if (!page)
            continue;
        if (k > 0) {
            // Turned to from a page seen before, by one of its buttons.
            bool turned = false;
            for (int from = 0; from < k && !turned; ++from) {
                const LayoutPage* before = pageOf(seen[from]);
                for (int i = 0; before && i < before->buttons.size() && !turned; ++i) {
                    const ButtonRecord& r = before->buttons[i];
                    QPoint at;
                    // An auto-action button cannot be pointed at and then activated as a separate
                    // step, and one without a free spot cannot be pointed at, so neither serves to
                    // turn the page.
                    if (!r.turnsTo.contains(seen[k]) || r.button.autoAction ||
                        !pointerPosition(before->buttons, i, &at))
                        continue;
                    if (seen[from] != current) {
                        // Back to that page first: the way it was reached is known.
                        continue;
                    }
                    // The pictures of this page were made by activating its buttons in turn, so
                    // the wanted one is activated again: settle runs the commands handed over
                    // last, and they have to be this button's.
                    if (!player.select(r.button, at, error) || !player.activate(r.button, error) ||
                        !player.settle(error))
                        return false;
                    turned = true;
                }
            }
            // The page gets a note instead of pictures. Its buttons are not listed either, and
            // pages that only they lead to are not found.
            if (!turned) {
                messages.messages.append(
                    QStringLiteral("page %1 is not reached from the page before it").arg(seen[k]));
                continue;
            }
            current = seen[k];
        }
        // The first page shown is page.png whatever its id; later ones carry theirs, as in
        // menu0-page2.png.
        take(player,
             k == 0 ? QStringLiteral("page.png") : QStringLiteral("page%1.png").arg(page->id));
        for (int i = 0; i < page->buttons.size(); ++i) {
            const ButtonRecord& r = page->buttons[i];
            const PreviewButton& b = r.button;
            // Listed before the test for a free spot, so a button without pictures still counts,
            // and the pages it leads to are still queued.
            preview->buttons.append(b);
            for (int next : r.turnsTo)
                if (!seen.contains(next) && pageOf(next))
                    seen.append(next);
            QPoint at;
            // An auto-action button is passed over silently, since it is not one a viewer points
            // at; for the others a note explains the gap.
            if (!pointerPosition(page->buttons, i, &at)) {
                if (!b.autoAction)
                    messages.messages.append(
                        QStringLiteral("button %1 has no selected picture of its own to point "
                                       "at; its pictures are left out")
                            .arg(b.id));
                continue;
            }
            const QString name = QStringLiteral("button%1-").arg(b.id);
            // Selected before activated: the two pictures show the same button's states in the
            // order the player goes through them.
            if (!player.select(b, at, error))
                return false;
            take(player, name + QStringLiteral("selected.png"));
            if (!player.activate(b, error))
                return false;
            take(player, name + QStringLiteral("activated.png"));
        }
    }
    preview->playerMessages = messages.messages;
    return true;
}

// PNG through FFmpeg's encoder: rows predicted from the row above and a fast
// deflate level keep a 1080-line picture at a few milliseconds.
bool encodePng(const QImage& rgb, QByteArray* png, QString* why) {
    // `rgb` must hold three bytes per pixel in the order red, green, blue, as the pixel format set
    // below says. Failures of all kinds end in the same message.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    if (ctx && frame && packet) {
        ctx->width = rgb.width();
        ctx->height = rgb.height();
        ctx->pix_fmt = AV_PIX_FMT_RGB24;
        // Opening a video encoder needs a time base, though a single picture has no use for it.
        ctx->time_base = AVRational{1, 25};
        ctx->compression_level = 1;
        av_opt_set(ctx->priv_data, "pred", "up", 0);
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = rgb.width();
        frame->height = rgb.height();
        // The frame borrows the picture's pixels rather than owning them, so `rgb` has to stay
        // alive while it is encoded; linesize carries the padding QImage may add to each row.
        frame->data[0] = const_cast<uint8_t*>(rgb.constBits());
        frame->linesize[0] = int(rgb.bytesPerLine());
        // The PNG encoder holds no frames back, so one frame sent gives its packet without a
        // flush.
        ok = avcodec_open2(ctx, codec, nullptr) >= 0 && avcodec_send_frame(ctx, frame) >= 0 &&
             avcodec_receive_packet(ctx, packet) >= 0;
        // The bytes are copied out because the packet is freed below.
        if (ok)
            *png = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
    }
    if (!ok)
        *why = QStringLiteral("the PNG encoder failed");
    // FFmpeg's free functions accept null pointers, so this also clears up after an allocation
    // that failed.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok;
}

// A new file replaces the old by renaming, so that a link in its place is
// replaced rather than written through.
bool writeFile(const QString& path, const QByteArray& bytes) {
    // Made next to the target, since a rename cannot cross file systems. On every early return the
    // temporary file is removed with `f`.
    QTemporaryFile f(path + QStringLiteral(".XXXXXX"));
    // write may only fill a buffer; flush brings out an error such as a full disk before the old
    // file is replaced.
    if (!f.open() || f.write(bytes) != bytes.size() || !f.flush())
        return false;
    // QTemporaryFile gives access to the owner alone; the finished picture is to be readable by
    // others.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::ReadOther);
    f.close();
    // QFile::rename refuses an existing target, while the POSIX call replaces it in one step.
    if (::rename(QFile::encodeName(f.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
        return false;
    // The file now has its final name, so there is nothing left to remove under the temporary one.
    f.setAutoRemove(false);
    return true;
}

// Pictures in the order they are made, laid over the background, encoded and
// written by the threads that take them; the thread that makes them takes one
// itself when too many wait, so nothing waits on a thread that never started.
class PictureWriter {
public:
    PictureWriter(const QString& outDir, size_t limit) : m_outDir(outDir), m_limit(limit) {}

    // Meant for one thread only: the count is raised outside the lock. The images are shared
    // rather than copied, so a waiting job costs little more than its plane.
    void add(const QString& name, const QImage& background, const QImage& plane) {
        Job job{m_count++, QDir(m_outDir).filePath(name), background, plane};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_queue.size() < m_limit) {
                m_queue.push_back(std::move(job));
                m_ready.notify_one();
                return;
            }
        }
        // The queue is full and the job was not moved from. Writing it here, outside the lock,
        // slows the player down to the pace of the writers and bounds the pictures held in memory.
        write(job);
    }

    // To be called after the last add, and also when the playing failed, or the threads in drain
    // would wait for ever.
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
    }

    void drain() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Waking with an empty queue can only mean that the writer is closed. A closed
                // writer with jobs left goes on handing them out, so none is lost.
                m_ready.wait(lock, [this] { return m_closed || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            write(job);
        }
    }

    // Written and failed paths, in the order the pictures were made.
    void results(QStringList* written, QStringList* failed) const {
        // Threads finish in no fixed order; sorting by index restores the order of making, so 2,
        // 0, 1 becomes 0, 1, 2. No lock is taken, so this may be called only when all writing is
        // over.
        QVector<QPair<int, QString>> ok = m_written, bad = m_failed;
        std::sort(ok.begin(), ok.end());
        std::sort(bad.begin(), bad.end());
        for (const auto& p : ok)
            written->append(p.second);
        for (const auto& p : bad)
            failed->append(p.second);
    }

private:
    struct Job {
        int index = 0;
        QString path;
        QImage background;
        QImage plane;
    };

    void write(Job& job) {
        const QImage rgb = compose(job.background, job.plane);
        // The sources are let go before the slow encoding, which leaves one picture per thread in
        // memory.
        job.plane = QImage();
        job.background = QImage();
        QByteArray png;
        QString why;
        const bool ok = encodePng(rgb, &png, &why) && writeFile(job.path, png);
        // Only the entry in the lists needs the lock; composing, encoding and writing run side by
        // side.
        std::lock_guard<std::mutex> lock(m_mutex);
        (ok ? m_written : m_failed).append({job.index, job.path});
    }

    QString m_outDir;
    size_t m_limit;
    int m_count = 0;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_queue;
    bool m_closed = false;
    QVector<QPair<int, QString>> m_written, m_failed;
};

MenuPreviewReport writeMenu(const QString& disc, int menu, const QString& outDir, int threads) {
    MenuPreviewReport report;
    report.menu = menu;
    DiscFiles files;
    if (!files.open(disc, &report.error))
        return report;
    // One thread plays and the rest write: 4 asked for gives 5, and none asked for gives at most
    // 7. There are never fewer than 2.
    const int width = std::max(2, threads > 0 ? threads + 1 : std::min(probeWidth(), 6) + 1);
    PictureWriter writer(outDir, size_t(width));
    MenuPreview preview;
    bool played = false;
    QString error;
    // Index 0 plays the menu; the others write what it makes.
    forEachIndex(width, width, [&](int index) {
        // Returns when index 0 has closed the writer and the queue is empty.
        if (index > 0) {
            writer.drain();
            return;
        }
        played =
            playMenu(files, menu, &preview, &error, [&](const QString& name, const QImage& plane) {
                // preview.background is read at each call, after playMenu has fitted it to the
                // page.
                writer.add(name, preview.background, plane);
            });
        // Reached whether or not the menu played. The player's thread then helps with what is
        // left, so all pictures get written even if no other thread is running.
        writer.close();
        writer.drain();
    });
    // Pictures written before the failure stay in the folder but are not listed in the report.
    if (!played) {
        report.error = error;
        return report;
    }
    report.page = preview.page;
    report.buttons = preview.buttons.size();
    writer.results(&report.written, &report.notWritten);
    report.notes = preview.playerMessages;
    report.ok = report.notWritten.isEmpty();
    return report;
}

// Carries the report from the child to the parent. The fields must be in the same order here and
// in the reading operator. `crashed` is left out, as only the parent can know it.
QDataStream& operator<<(QDataStream& s, const MenuPreviewReport& r) {
    return s << r.menu << r.ok << r.error << r.page << r.buttons << r.written << r.notWritten
             << r.notes;
}

QDataStream& operator>>(QDataStream& s, MenuPreviewReport& r) {
    return s >> r.menu >> r.ok >> r.error >> r.page >> r.buttons >> r.written >> r.notWritten >>
           r.notes;
}

} // namespace

int previewMenuCount(const QString& disc, QString* error) {
    DiscFiles files;
    if (!files.open(QDir(disc).absolutePath(), error))
        return -1;
    return countMenus(files, error);
}

bool previewMenu(const QString& disc, int menu, MenuPreview* preview, QString* error,
                 const PreviewPictureSink& sink) {
    DiscFiles files;
    if (!files.open(QDir(disc).absolutePath(), error))
        return false;
    // Filled only when no sink is given, and handed over after playMenu, which resets `preview` at
    // its start. After a failure it holds the pictures made until then.
    QVector<PreviewPicture> kept;
    const bool ok =
        playMenu(files, menu, preview, error, [&](const QString& name, const QImage& plane) {
            PreviewPicture picture{name, compose(preview->background, plane)};
            if (sink)
                sink(std::move(picture));
            else
                kept.append(std::move(picture));
        });
    preview->pictures = kept;
    return ok;
}

int countPreviewMenus(const QString& disc, QString* error, bool* crashed,
                      const PreviewOptions& options) {
    *crashed = false;
    const QString path = QDir(disc).absolutePath();
    // Checked before any child is started, so that a wrong folder gets a plain message. Disc
    // images are left to DiscFiles.
    if (!DiscFiles::isImagePath(path) &&
        !QFileInfo(QDir(path).filePath(QStringLiteral("BDMV"))).isDir()) {
        *error =
            QStringLiteral("%1 is not a disc folder (it has no BDMV folder)").arg(native(path));
        return -1;
    }
    if (!options.isolated)
        return previewMenuCount(path, error);
    const Isolated counted = runIsolated([&path] {
        QString why;
        const int count = previewMenuCount(path, &why);
        // The count, a newline and the error text, such as "3" with nothing after the newline, or
        // "-1" and the reason. Splitting at the first newline lets the reason hold more of them.
        return QByteArray::number(count) + '\n' + why.toUtf8();
    });
    if (!counted.finished) {
        *crashed = true;
        *error = crashMessage(counted);
        return -1;
    }
    *error = QString::fromUtf8(counted.result.mid(counted.result.indexOf('\n') + 1));
    return counted.result.left(counted.result.indexOf('\n')).toInt();
}

MenuPreviewReport writeMenuPreview(const QString& disc, int menu, const QString& outDir,
                                   const PreviewOptions& options) {
    const QString path = QDir(disc).absolutePath();
    if (!options.isolated)
        return writeMenu(path, menu, outDir, options.threads);
    // The child writes the pictures to disk itself; only the report comes back, as bytes, since
    // changes to objects in the child's memory do not reach the parent.
    const Isolated run = runIsolated([&] {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s << writeMenu(path, menu, outDir, options.threads);
        return bytes;
    });
    MenuPreviewReport report;
    // Set for the crash case, in which no report arrives to say which menu it was.
    report.menu = menu;
    if (!run.finished) {
        // Pictures finished before the crash may lie in the folder, though this report lists none.
        report.crashed = true;
        report.error = crashMessage(run);
        return report;
    }
    QDataStream s(run.result);
    s >> report;
    return report;
}

} // namespace bdforge
