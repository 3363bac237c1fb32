#ifndef BDFORGE_CLI_PREVIEW_H
#define BDFORGE_CLI_PREVIEW_H

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

namespace bdcli {

// A button of a menu page as the disc's interactive composition lays it out:
// its id, where its selected picture lies on the page, and whether selecting
// it runs its commands at once.
struct PreviewButton {
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool autoAction = false;
};

// One state of a menu as a player composes it: the first frame of the menu's
// background with the interactive-graphics plane on top.
struct PreviewPicture {
    QString name; // file name: menuM-page.png, menuM-buttonB-selected.png, ...-activated.png
    QImage image; // RGB, the size of the menu's graphics plane
};

struct MenuPreview {
    int menu = 0;
    QSize page;        // graphics plane size
    QImage background; // the background's first frame, scaled to the page
    QVector<PreviewButton> buttons;
    QVector<PreviewPicture> pictures; // the page first, then per button selected and activated
    QStringList playerMessages;       // what libbluray complained about while playing
};

// Menus of a disc folder: the playlists 0, 1, ... in a row that carry an
// interactive-graphics stream. -1 with `error` set when libbluray cannot open
// the folder as a disc.
int previewMenuCount(const QString& discDir, QString* error);

// Plays menu `menu` of the disc with libbluray, once for the page as first
// shown and once per button, which is selected with the pointer and then
// activated. Menu 0 starts the way the disc starts (First Play); menu m > 0
// is started by a First Play that plays playlist m, in place of the disc's
// own. The overlay is composed as libbluray's decoder delivers it: palette
// (BT.709 for HD pages, BT.601 for SD), transparency and positions as decoded.
bool previewMenu(const QString& discDir, int menu, MenuPreview* preview, QString* error);

// The background picture of a clip: its first video frame, in RGB.
bool firstVideoFrame(const QString& m2tsPath, QImage* frame, QString* error);

// `bdforge preview OUTDIR [--menu N] [--out DIR]`; args are those after
// "preview". Result: 0 pictures written, 1 a menu could not be previewed or a
// picture not written, 2 wrong command line, 3 no disc or no such menu, or the
// picture folder cannot be made.
int previewCommand(const QStringList& args, QTextStream& out, QTextStream& err);

extern const char* kPreviewUsage;

} // namespace bdcli

#endif
