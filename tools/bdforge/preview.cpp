// Menu preview: each menu page as a player composes it. libbluray plays the
// disc and drives the menu; its overlay output, the interactive-graphics plane
// as decoded, is laid over the first frame of the menu's background.

#include "preview.h"

#include "imagetree.h"

#include "discverify.h"
#include "isolate.h"
#include "preview_layout.h"
#include "preview_player.h"
#include "safefile.h"

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/bdnav/discnumbering.h>

#include <libbluray/bluray.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>

namespace bdcli {

const char* kPreviewUsage =
    "Usage: bdforge preview OUTDIR [--menu N] [--out DIR]\n"
    "  Plays the disc in OUTDIR with libbluray and writes, for every menu (or menu N only),\n"
    "  PNG pictures of the menu page as a player composes it: menuM-page.png as first shown,\n"
    "  then menuM-buttonB-selected.png and menuM-buttonB-activated.png for each button B.\n"
    "  Pictures go to DIR, by default OUTDIR/preview. OUTDIR may also be a disc image\n"
    "  (as bdforge image writes it); its pictures then go to IMAGE-preview beside it.\n";

using namespace menuplay;

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

struct MenuClips {
    QString background; // path of the background clip
    QString graphics;   // path of the clip with the menu stream
    int pid = 0;
};

QString streamPath(const QString& disc, const QString& clip) {
    return QDir(disc).filePath(QStringLiteral("BDMV/STREAM/%1.m2ts").arg(clip));
}

// Which clips playlist `menu` plays: the background and the menu stream.
bool menuClips(BLURAY* bd, const QString& disc, int menu, MenuClips* clips, QString* error) {
    const int playlist = int(bd_menu_playlist(unsigned(menu)));
    BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, uint32_t(playlist), 0);
    if (!ti || ti->clip_count == 0) {
        if (ti)
            bd_free_title_info(ti);
        *error = QStringLiteral("playlist %1 cannot be read").arg(BuildBDFileName(playlist));
        return false;
    }
    const BLURAY_CLIP_INFO& c = ti->clips[0];
    const QString main = QString::fromLatin1(c.clip_id, int(qstrnlen(c.clip_id, 5)));
    clips->background = streamPath(disc, main);
    bool ok = c.ig_stream_count > 0;
    if (ok) {
        clips->pid = c.ig_streams[0].pid;
        const int subPath = c.ig_streams[0].subpath_id;
        if (subPath < 0 || subPath == 0xFF) {
            clips->graphics = clips->background;
        } else {
            const PlaylistClips pl = readPlaylistClips(QDir(disc).filePath(
                QStringLiteral("BDMV/PLAYLIST/%1.mpls").arg(BuildBDFileName(playlist))));
            ok = subPath < pl.subPathItems.size();
            if (ok)
                clips->graphics = streamPath(disc, pl.subPathItems.at(subPath));
        }
    }
    if (!ok)
        *error = QStringLiteral("playlist %1 carries no interactive-graphics stream")
                     .arg(BuildBDFileName(playlist));
    bd_free_title_info(ti);
    return ok;
}

// The disc opened through callbacks that serve regular files only.
class OpenDisc {
public:
    explicit OpenDisc(const QString& disc) : m_files(disc) {
        m_bd = bd_init();
        if (m_bd && !bd_open_files(m_bd, &m_files, DiscFiles::openDir, DiscFiles::openFile)) {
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
    DiscFiles m_files;
    BLURAY* m_bd = nullptr;
};

} // namespace

int previewMenuCount(const QString& discDir, QString* error) {
    MessageCollector quiet;
    const OpenDisc disc(QDir(discDir).absolutePath());
    BLURAY* bd = disc.bd();
    const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
    if (!info || !info->bluray_detected) {
        *error = QStringLiteral("libbluray cannot open %1 as a Blu-ray disc").arg(native(discDir));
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

bool previewMenu(const QString& discDir, int menu, MenuPreview* preview, QString* error) {
    MessageCollector messages;
    *preview = MenuPreview();
    preview->menu = menu;
    const QString disc = QDir(discDir).absolutePath();

    MenuClips clips;
    unsigned firstPlay = 0;
    {
        const OpenDisc open(disc);
        BLURAY* bd = open.bd();
        const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
        if (!info || !info->bluray_detected) {
            *error = QStringLiteral("libbluray cannot open %1 as a Blu-ray disc").arg(native(disc));
            return false;
        }
        if (info->first_play_supported && info->first_play)
            firstPlay = info->first_play->id_ref;
        if (!menuClips(bd, disc, menu, &clips, error))
            return false;
    }
    QImage frame;
    if (!firstVideoFrame(clips.background, &frame, error))
        return false;
    MenuLayout layout;
    if (!readMenuLayout(clips.graphics, clips.pid, &layout, error))
        return false;

    QByteArray movieObjects;
    if (menu > 0) {
        QByteArray original;
        QString why;
        if (!readRegularFile(QDir(disc).filePath(QStringLiteral("BDMV/MovieObject.bdmv")),
                             kMaxNavigationFile, &original, &why) ||
            !startingInPlaylist(original, firstPlay, int(bd_menu_playlist(unsigned(menu))),
                                &movieObjects)) {
            *error = QStringLiteral("BDMV/MovieObject.bdmv cannot be read");
            return false;
        }
    }

    const QString prefix = QStringLiteral("menu%1-").arg(menu);
    bool havePage = false;
    auto take = [&](const MenuPlayer& player, const QString& name) {
        if (preview->background.size() != player.shown().size()) {
            preview->page = player.shown().size();
            preview->background =
                frame.size() == preview->page
                    ? frame
                    : frame.scaled(preview->page, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        preview->pictures.append({prefix + name, compose(preview->background, player.shown())});
    };

    // The page, then one run per button: activating it may leave the menu.
    for (int i = 0; i < layout.buttons.size() || !havePage; ++i) {
        MenuPlayer player(disc, menu, movieObjects);
        if (!player.start(error))
            return false;
        if (!havePage) {
            take(player, QStringLiteral("page.png"));
            havePage = true;
        }
        if (i >= layout.buttons.size())
            break;
        const PreviewButton& b = layout.buttons[i].button;
        preview->buttons.append(b);
        QPoint at;
        if (!pointerPosition(layout.buttons, i, &at)) {
            messages.messages.append(
                QStringLiteral("button %1 has no selected picture of its own to point at; "
                               "its pictures are left out")
                    .arg(b.id));
            continue;
        }
        const QString name = QStringLiteral("button%1-").arg(b.id);
        if (!player.select(b, at, error))
            return false;
        take(player, name + QStringLiteral("selected.png"));
        if (!player.activate(b, error))
            return false;
        take(player, name + QStringLiteral("activated.png"));
    }
    preview->playerMessages = messages.messages;
    return true;
}

int previewCommand(const QStringList& args, QTextStream& out, QTextStream& err) {
    enum { Ok = 0, Failed = 1, Usage = 2, Invalid = 3 };
    auto usage = [&](const QString& problem) {
        err << "bdforge: " << problem << "\n" << kPreviewUsage;
        err.flush();
        return int(Usage);
    };
    QString disc;
    QString outDir;
    int only = -1;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--menu") || a == QLatin1String("--out")) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("%1 needs a value").arg(a));
            const QString value = args.at(++i);
            if (a == QLatin1String("--out")) {
                outDir = value;
                continue;
            }
            bool ok = false;
            only = value.toInt(&ok);
            if (!ok || only < 0)
                return usage(
                    QStringLiteral("--menu takes a menu number from 0, not \"%1\"").arg(value));
        } else if (a.startsWith(QLatin1String("--")) || !disc.isEmpty()) {
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(a));
        } else {
            disc = a;
        }
    }
    if (disc.isEmpty())
        return usage(QStringLiteral("preview takes a disc folder"));
    disc = QDir::cleanPath(QDir::current().absoluteFilePath(disc));
    // An image is read out first and previewed as the folder it holds; its
    // pictures go beside it by default.
    ImageTree image;
    if (ImageTree::isImage(disc)) {
        QString error;
        if (!image.open(disc, &error)) {
            err << "bdforge: " << error << "\n";
            return Invalid;
        }
        if (outDir.isEmpty())
            outDir = QFileInfo(disc).absolutePath() + QLatin1Char('/') +
                     QFileInfo(disc).completeBaseName() + QStringLiteral("-preview");
        disc = image.root();
    }
    if (!QFileInfo(QDir(disc).filePath(QStringLiteral("BDMV"))).isDir()) {
        err << "bdforge: " << native(disc) << " is not a disc folder (it has no BDMV folder)\n";
        return Invalid;
    }
    // libbluray and FFmpeg read the disc in child processes: a file that crashes
    // them fails the menu, not the program.
    QString error;
    const Isolated counted = runIsolated([&disc] {
        QString why;
        const int count = previewMenuCount(disc, &why);
        return QByteArray::number(count) + '\n' + why.toUtf8();
    });
    if (!counted.finished) {
        err << "bdforge: " << crashMessage(counted) << "\n";
        err.flush();
        return Failed;
    }
    const int menus = counted.result.left(counted.result.indexOf('\n')).toInt();
    error = QString::fromUtf8(counted.result.mid(counted.result.indexOf('\n') + 1));
    if (menus < 0) {
        err << "bdforge: " << error << "\n";
        return Invalid;
    }
    if (menus == 0 || only >= menus) {
        err << "bdforge: " << native(disc) << " has "
            << (menus == 0 ? QStringLiteral("no menus")
                           : QStringLiteral("no menu %1 (menus 0 to %2)").arg(only).arg(menus - 1))
            << "\n";
        return Invalid;
    }
    outDir = QDir::cleanPath(QDir::current().absoluteFilePath(
        outDir.isEmpty() ? QDir(disc).filePath(QStringLiteral("preview")) : outDir));
    if (!QDir().mkpath(outDir)) {
        err << "bdforge: cannot make the picture folder " << native(outDir) << "\n";
        return Invalid;
    }

    int result = Ok;
    for (int m = only < 0 ? 0 : only; m < (only < 0 ? menus : only + 1); ++m) {
        // The child writes the pictures and reports in two texts, kept apart by a
        // line feed and a form feed.
        QString report;
        const Isolated run = runIsolated(
            [&] {
                QString text, problems;
                QTextStream o(&text), e(&problems);
                int code = Ok;
                MenuPreview preview;
                QString why;
                if (!previewMenu(disc, m, &preview, &why)) {
                    e << "bdforge: menu " << m << ": " << why << "\n";
                    code = Failed;
                } else {
                    o << "Menu " << m << ": " << preview.buttons.size() << " button(s) on a "
                      << preview.page.width() << "x" << preview.page.height() << " page\n";
                    for (const PreviewPicture& p : preview.pictures) {
                        const QString path = QDir(outDir).filePath(p.name);
                        if (!p.image.save(path, "PNG")) {
                            e << "bdforge: cannot write " << native(path) << "\n";
                            code = Failed;
                            continue;
                        }
                        o << "  " << native(path) << "\n";
                    }
                    for (const QString& note : preview.playerMessages)
                        o << "  note: " << note << "\n";
                }
                o.flush();
                e.flush();
                return QByteArray::number(code) + '\f' + text.toUtf8() + '\f' + problems.toUtf8();
            },
            &report);
        if (!run.finished) {
            err << "bdforge: menu " << m << ": " << crashMessage(run) << "\n";
            result = Failed;
            continue;
        }
        const QList<QByteArray> parts = run.result.split('\f');
        if (parts.value(0).toInt() != Ok)
            result = Failed;
        out << QString::fromUtf8(parts.value(1));
        err << QString::fromUtf8(parts.value(2));
    }
    out.flush();
    err.flush();
    return result;
}

} // namespace bdcli
