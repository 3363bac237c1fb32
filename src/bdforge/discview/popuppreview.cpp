// Each title's pop-up menu over the title's first frame: libbluray plays the
// title from the disc's start, and the pop-up key shows what the viewer sees.

#include <bdforge/discview/popuppreview.h>

#include "background_p.h"
#include "discfiles_p.h"
#include "isolate_p.h"
#include "plane_p.h"
#include "player_p.h"

#include <QDataStream>
#include <QDir>
#include <QSaveFile>

#include <libbluray/bluray.h>
#include <libbluray/keys.h>

#include <vector>

namespace bdforge {

using namespace discview;

namespace {

// Reads on until `done` holds; false on a read error or after `reads` units.
template <typename Done>
bool readUntil(BLURAY* bd, Done done, QVector<quint32>* playlists, int reads = kMaxReads) {
    std::vector<unsigned char> buf(6144);
    for (int i = 0; i < reads; ++i) {
        // Asked before each read, so a condition that already holds costs no reading; the call
        // after the loop covers the last read.
        if (done())
            return true;
        BD_EVENT ev;
        const int n = bd_read_ext(bd, buf.data(), int(buf.size()), &ev);
        do {
            // Appended, never replaced: callers tell a newly started playlist by the growth of the
            // list.
            if (ev.event == BD_EVENT_PLAYLIST)
                playlists->append(ev.param);
            else if (ev.event == BD_EVENT_STILL_TIME)
                bd_read_skip_still(bd);
        } while (bd_get_event(bd, &ev));
        if (n < 0)
            return false;
    }
    return done();
}

// Title `title`'s pop-up over its first frame, written to `outDir`.
PopupPreviewReport previewTitle(DiscFiles& files, int title, const QString& outDir) {
    // Declared first so that it outlives the player and also gathers what libbluray says while
    // closing.
    MessageCollector messages;
    PopupPreviewReport report;
    report.title = title;
    BLURAY* bd = bd_init();
    if (!bd ||
        !bd_open_files(bd, &files, DiscFiles::openDirCallback, DiscFiles::openFileCallback)) {
        if (bd)
            bd_close(bd);
        report.error = QStringLiteral("libbluray cannot open the disc");
        return report;
    }
    // libbluray keeps a pointer to the plane, so every path from here closes the player before the
    // plane goes out of scope.
    GraphicsPlane plane;
    bd_register_overlay_proc(bd, &plane, GraphicsPlane::overlay);
    bd_get_event(bd, nullptr);
    QVector<quint32> playlists;
    // The disc first starts in its own way, up to its first playlist; the jump to the title is
    // made from the running disc.
    bool ok = bd_play(bd) && readUntil(
                                 bd, [&] { return !playlists.isEmpty(); }, &playlists);
    // Playlists seen so far belong to the disc's start. If that was one, the title has started
    // when the list reaches two, and the last entry is the title's.
    const int before = playlists.size();
    ok = ok && bd_play_title(bd, unsigned(title)) &&
         readUntil(
             bd, [&] { return playlists.size() > before; }, &playlists);
    if (!ok) {
        report.error = QStringLiteral("the player cannot start title %1").arg(title);
        bd_close(bd);
        return report;
    }
    report.playlist = playlists.last();
    QString clip;
    if (BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, report.playlist, 0)) {
        // The first clip decides: it is the one whose first frame becomes the background, and
        // without a graphics stream in it the key is not tried.
        report.popup = ti->clip_count > 0 && ti->clips[0].ig_stream_count > 0;
        if (ti->clip_count > 0)
            clip =
                QString::fromLatin1(ti->clips[0].clip_id, int(qstrnlen(ti->clips[0].clip_id, 5)));
        bd_free_title_info(ti);
    }
    // Counted before the key is pressed, so a page that was drawn earlier is not taken for the
    // pop-up.
    const int flushes = plane.flushes();
    // A menu that always shows has drawn itself already; a pop-up waits for its key.
    if (report.popup) {
        bd_user_input(bd, -1, BD_VK_POPUP);
        // The pop-up has 50 reads of at most 6144 bytes, about 300 KB, to draw itself; after that
        // the title is reported as having none.
        report.popup = readUntil(
                           bd, [&] { return plane.flushes() > flushes; }, &playlists, 50) &&
                       plane.flushes() > flushes;
    }
    // Held separately from the plane, so nothing drawn during closing can change it.
    const QImage shown = plane.shown();
    bd_close(bd);
    report.notes = messages.libbluray;
    // A title without a pop-up is no failure: the report goes back without an error and without a
    // picture.
    if (!report.popup)
        return report;

    QImage frame;
    QString error;
    // Read through the same DiscFiles as the player used, so it works for a folder and an image
    // alike; clip 00007 gives BDMV/STREAM/00007.m2ts.
    if (!firstVideoFrame(files, QStringLiteral("BDMV/STREAM/%1.m2ts").arg(clip), &frame, &error)) {
        report.error = error;
        return report;
    }
    report.page = shown.size();
    // compose() pairs pixels one to one, so the sizes must match exactly. The aspect ratio is
    // ignored for that reason: a 1440x1080 frame is stretched to a 1920x1080 plane.
    const QImage background =
        frame.size() == shown.size()
            ? frame
            : frame.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString path = QDir(outDir).filePath(QStringLiteral("title%1-popup.png").arg(title));
    const QImage rgb = compose(background, shown);
    // Written aside and renamed: a link in its place is replaced, not written through.
    QSaveFile file(path);
    // Until commit() succeeds nothing appears under the final name; when encoding fails, the
    // unfinished file is discarded.
    if (!file.open(QIODevice::WriteOnly) || !rgb.save(&file, "PNG") || !file.commit()) {
        report.error = QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(path));
        return report;
    }
    report.written = path;
    report.ok = true;
    return report;
}

// Returns the number of reports, or -1 with `error` set when the disc cannot be opened. A title
// that fails keeps its error in its own report and the others still run.
int previewAll(const QString& disc, const QString& outDir, QVector<PopupPreviewReport>* reports,
               QString* error) {
    DiscFiles files;
    if (!files.open(disc, error))
        return -1;
    int titles = 0;
    {
        // Keeps the lines of this first opening out of the reports. The block ends its life before
        // previewTitle installs a collector of its own.
        MessageCollector quiet;
        BLURAY* bd = bd_init();
        if (bd &&
            bd_open_files(bd, &files, DiscFiles::openDirCallback, DiscFiles::openFileCallback)) {
            // The info belongs to the player, so the title count is taken before bd_close.
            const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
            titles = info && info->bluray_detected ? int(info->num_titles) : -1;
        } else {
            titles = -1;
        }
        if (bd)
            bd_close(bd);
    }
    if (titles < 0) {
        *error = QStringLiteral("libbluray cannot open %1 as a Blu-ray disc")
                     .arg(QDir::toNativeSeparators(disc));
        return -1;
    }
    // Titles count from 1; 0 is libbluray's number for the top menu.
    for (int t = 1; t <= titles; ++t)
        reports->append(previewTitle(files, t, outDir));
    return reports->size();
}

// Carries a report from the child process to the parent. operator>> must name the same fields in
// the same order, so a new field goes into both.
QDataStream& operator<<(QDataStream& s, const PopupPreviewReport& r) {
    return s << r.title << r.playlist << r.popup << r.ok << r.error << r.page << r.written
             << r.notes;
}

QDataStream& operator>>(QDataStream& s, PopupPreviewReport& r) {
    return s >> r.title >> r.playlist >> r.popup >> r.ok >> r.error >> r.page >> r.written >>
           r.notes;
}

} // namespace

int writePopupPreviews(const QString& disc, const QString& outDir,
                       QVector<PopupPreviewReport>* reports, QString* error,
                       const PreviewOptions& options) {
    // Made absolute once, for both ways of running.
    const QString path = QDir(disc).absolutePath();
    reports->clear();
    if (!options.isolated)
        return previewAll(path, outDir, reports, error);
    // What the child changes in its own memory does not reach this process, so the lambda fills
    // local variables and returns everything as bytes.
    const Isolated run = runIsolated([&] {
        QVector<PopupPreviewReport> found;
        QString why;
        const int n = previewAll(path, outDir, &found, &why);
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        // The order the parent reads back: result, error text, number of reports, then the
        // reports.
        s << n << why << int(found.size());
        for (const PopupPreviewReport& r : found)
            s << r;
        return bytes;
    });
    if (!run.finished) {
        *error = crashMessage(run);
        return -1;
    }
    QDataStream s(run.result);
    int n = -1, count = 0;
    s >> n >> *error >> count;
    // A result that breaks off ends the loop early, whatever `count` says.
    for (int i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        PopupPreviewReport r;
        s >> r;
        reports->append(r);
    }
    return n;
}

} // namespace bdforge
