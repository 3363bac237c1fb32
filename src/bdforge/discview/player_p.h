#ifndef BDFORGE_DISCVIEW_PLAYER_P_H
#define BDFORGE_DISCVIEW_PLAYER_P_H

#include "discfiles_p.h"
#include "plane_p.h"

#include <bdforge/discview/menupreview.h>

#include <QByteArray>
#include <QPoint>
#include <QStringList>

#include <bdforge/util/log.h>

#include <libbluray/bluray.h>

namespace bdforge {
namespace discview {

// Movie objects with the First Play object (`object`) replaced by "play
// playlist `playlist`": a menu other than the first starts as if a button had
// played its playlist.
bool startingInPlaylist(const QByteArray& movieObjects, unsigned object, int playlist,
                        QByteArray* out);

// Gathers libbluray's lines from the library's log while it lives (one
// collector at a time), each once, and passes every line on to the log
// callback set before. `messages` starts empty; the preview adds its own notes.
struct MessageCollector {
    QStringList messages;  // the preview's own notes
    QStringList libbluray; // what libbluray said, without its "libbluray: "
    MessageCollector();
    ~MessageCollector();
    MessageCollector(const MessageCollector&) = delete;
    MessageCollector& operator=(const MessageCollector&) = delete;

    BDFORGE_LOG_CALLBACK previous = nullptr;
    void* previousUser = nullptr;
};

// Reads this much of a menu playlist at most while waiting for its page.
constexpr int kMaxReads = 2000;

// One run of the disc from its start until a menu page shows, then the user's
// input to it: pointer moves and the enter key, which change the page as a
// player shows it, while the button commands they hand to the player's
// navigation stay unrun (nothing reads on after the page showed).
class MenuPlayer {
public:
    MenuPlayer(DiscFiles& files, int menu) : m_files(files), m_menu(menu) {}
    ~MenuPlayer() {
        if (m_bd)
            bd_close(m_bd);
    }
    MenuPlayer(const MenuPlayer&) = delete;
    MenuPlayer& operator=(const MenuPlayer&) = delete;

    bool start(QString* error);
    // Lets the player run the commands handed over last (a page turn) and reads
    // on until the page is drawn again; false when it is not.
    bool settle(QString* error);
    bool select(const PreviewButton& button, const QPoint& at, QString* error);
    bool activate(const PreviewButton& button, QString* error);
    const QImage& shown() const { return m_plane.shown(); }

private:
    bool event(const BD_EVENT& ev, QString* error);

    DiscFiles& m_files;
    GraphicsPlane m_plane;
    BLURAY* m_bd = nullptr;
    int m_menu = 0;
    qint64 m_playlist = -1;
};

} // namespace discview
} // namespace bdforge

#endif
