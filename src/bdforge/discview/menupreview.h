#ifndef BDFORGE_DISCVIEW_MENUPREVIEW_H
#define BDFORGE_DISCVIEW_MENUPREVIEW_H

/// \file
/// Menu preview: each menu page as a player composes it. libbluray plays the
/// disc and drives the menu; its overlay output, the interactive-graphics plane
/// as decoded, is laid over the first frame of the menu's background. A disc is
/// a disc folder or a disc image (read in place through libbluray's UDF reader).

#include <bdforge/util/bdforge_global.h>

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace bdforge {

/// A button of a menu page as the disc's interactive composition lays it out:
/// its id, where its selected picture lies on the page, and whether selecting
/// it runs its commands at once.
struct PreviewButton {
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool autoAction = false;
};

/// One state of a menu as a player composes it.
struct PreviewPicture {
    QString name; ///< file name: menuM-page.png, menuM-buttonB-selected.png, ...-activated.png
    QImage image; ///< RGB, the size of the menu's graphics plane
};

/// A menu as previewMenu played it: the page, its buttons and the pictures.
struct MenuPreview {
    int menu = 0;
    QSize page;        ///< graphics plane size
    QImage background; ///< the background's first frame, scaled to the page
    QVector<PreviewButton> buttons;
    QVector<PreviewPicture> pictures; ///< the page first, then per button selected and activated
    QStringList playerMessages;       ///< what libbluray complained about while playing
};

/// Menus of a disc: the playlists 0, 1, ... in a row that carry an
/// interactive-graphics stream. -1 with `error` set when libbluray cannot open
/// the disc.
BDFORGE_EXPORT int previewMenuCount(const QString& disc, QString* error);

/// Receives each picture as it is made, in the order of MenuPreview::pictures.
using PreviewPictureSink = std::function<void(PreviewPicture&& picture)>;

/// Plays menu `menu` of the disc with libbluray once: the page as first shown,
/// then each button selected with the pointer and activated with the enter key
/// (its commands do not run). Menu 0 starts the way the disc starts (First
/// Play); menu m > 0 is started by a First Play that plays playlist m, in place
/// of the disc's own. The overlay is composed as libbluray's decoder delivers
/// it: palette (BT.709 for HD pages, BT.601 for SD), transparency and positions
/// as decoded. With a sink the pictures go there and `preview->pictures` stays
/// empty; without one they are kept in `preview->pictures`.
BDFORGE_EXPORT bool previewMenu(const QString& disc, int menu, MenuPreview* preview, QString* error,
                                const PreviewPictureSink& sink = nullptr);

/// The background picture of a clip: its first video frame, in RGB.
BDFORGE_EXPORT bool firstVideoFrame(const QString& m2tsPath, QImage* frame, QString* error);

/// What writeMenuPreview did for one menu.
struct MenuPreviewReport {
    int menu = 0;
    bool ok = false;      ///< every picture was made and written
    QString error;        ///< why the menu could not be previewed ("" when it was)
    bool crashed = false; ///< libbluray or FFmpeg crashed in the child process; `error` says where
    QSize page;
    int buttons = 0;
    QStringList written;    ///< paths of the pictures written, in their order
    QStringList notWritten; ///< paths that could not be written
    QStringList notes;      ///< what libbluray and the preview noted while playing
};

/// How the preview reads the disc.
struct PreviewOptions {
    /// libbluray and FFmpeg read the disc in a child process, so that a damaged
    /// disc that crashes them fails the menu only. The child is a fork without
    /// exec: a host whose other threads may hold locks at that moment keeps this
    /// off (the default); bdforge preview turns it on.
    bool isolated = false;
    /// Threads that encode the pictures; 0 picks a few by the cores.
    int threads = 0;
};

/// The pictures of menu `menu` as PNG files in `outDir` (which must exist),
/// each written as soon as it is made.
BDFORGE_EXPORT MenuPreviewReport writeMenuPreview(const QString& disc, int menu,
                                                  const QString& outDir,
                                                  const PreviewOptions& options = PreviewOptions());

/// The number of menus as previewMenuCount finds it, read as `options` say: -1
/// with `error` set when the disc cannot be opened (a folder without a BDMV
/// folder, a file that is no disc image); `crashed` when the reader crashed
/// (`error` says where).
BDFORGE_EXPORT int countPreviewMenus(const QString& disc, QString* error, bool* crashed,
                                     const PreviewOptions& options = PreviewOptions());

} // namespace bdforge

#endif
