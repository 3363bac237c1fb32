// Playing a menu with libbluray: the disc from its start until a page shows,
// then the pointer and the enter key.

#include "player_p.h"

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navcmd.h>

#include <libbluray/keys.h>

#include <vector>

namespace bdforge {
namespace discview {

namespace {

// Bounds-checked big-endian reads; any read past the end clears ok().
class Bytes {
public:
    explicit Bytes(const QByteArray& b) : m_data(b) {}
    bool ok() const { return m_ok; }
    unsigned u8(qint64 at) { return has(at, 1) ? uchar(m_data[int(at)]) : 0; }
    unsigned u16(qint64 at) { return u8(at) << 8 | u8(at + 1); }
    // A failed check sticks: from then on has() is false and reads give 0, so a caller may do
    // several reads and ask ok() once at the end.
    bool has(qint64 at, qint64 n) {
        if (at < 0 || n < 0 || at + n > m_data.size())
            m_ok = false;
        return m_ok;
    }

private:
    // A reference, not a copy: the array must outlive the reader.
    const QByteArray& m_data;
    bool m_ok = true;
};

void collectLine(int level, const char* text, void* user) {
    MessageCollector* c = static_cast<MessageCollector*>(user);
    const QString line = QString::fromUtf8(text);
    const QLatin1String prefix("libbluray: ");
    if (line.startsWith(prefix)) {
        const QString m = line.mid(prefix.size()).trimmed();
        // The disc is handed over as files, not as an image: libbluray's look
        // for an image without a path is expected to fail.
        if (!m.contains(QLatin1String("failed opening UDF image (null)")) &&
            !c->libbluray.contains(m))
            c->libbluray.append(m);
    }
    // Every line goes on unchanged, including those that were filtered out or already gathered.
    if (c->previous)
        c->previous(level, text, c->previousUser);
}

} // namespace

MessageCollector::MessageCollector() {
    // The old callback has to be fetched before the new one is set, or collectLine would hand
    // lines on to itself.
    previous = bdforge_log_callback(&previousUser);
    bdforge_set_log_callback(collectLine, this);
}

MessageCollector::~MessageCollector() {
    // Puts back what the constructor found, so nested collectors would have to end in reverse
    // order.
    bdforge_set_log_callback(previous, previousUser);
}

bool startingInPlaylist(const QByteArray& movieObjects, unsigned object, int playlist,
                        QByteArray* out) {
    // The object count is read at offset 48 and the objects follow from 50, each with 2 bytes of
    // flags, a 2-byte command count and 12 bytes per command. On failure `out` is left untouched.
    Bytes b(movieObjects);
    if (!movieObjects.startsWith("MOBJ") || object >= b.u16(48))
        return false;
    qint64 start = 50;
    // Objects have no index, so the earlier ones are walked: one with 3 commands takes 4 + 36 = 40
    // bytes, and the object after it starts at 90. A read past the end stops the walk.
    for (unsigned i = 0; i < object && b.ok(); ++i)
        start += 4 + 12 * qint64(b.u16(start + 2));
    const qint64 end = start + 4 + 12 * qint64(b.u16(start + 2));
    // The count may be readable while the commands it promises run past the end of the data, so
    // the whole object is checked before it is cut out.
    if (!b.ok() || !b.has(0, end))
        return false;

    BD_COMMAND play;
    VM_Branch_Play_List(static_cast<unsigned short>(playlist), 0, 0, play.bytes);
    // The object keeps its place and flags and gets a list of one command. The objects around it
    // are copied as they are, so their numbers stay valid for jumps from elsewhere on the disc.
    QByteArray result = movieObjects.left(int(start) + 2); // up to and with the object's flags
    result.append(char(0)).append(char(1));
    result.append(reinterpret_cast<const char*>(play.bytes), sizeof play.bytes);
    result.append(movieObjects.mid(int(end)));
    auto put32 = [&result](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            result[at + i] = char(v >> (24 - 8 * i));
    };
    // The block length counts the bytes after offset 44; extension data moves along.
    put32(40, quint32(result.size() - 44));
    // Read from the input, which still has the old offset. 0 means no extension data and must stay
    // 0; otherwise it moves by the change in size: 3 commands replaced by one shrink the file by
    // 24 bytes, and 500 becomes 476.
    const quint32 extension = b.u16(8) << 16 | b.u16(10);
    if (extension != 0)
        put32(8, quint32(qint64(extension) + result.size() - movieObjects.size()));
    *out = result;
    return true;
}

// start() and settle() pass every event through here. False ends the run with `error` set; events
// without a case are ignored.
bool MenuPlayer::event(const BD_EVENT& ev, QString* error) {
    switch (ev.event) {
    case BD_EVENT_PLAYLIST:
        // The latest playlist wins; start() and settle() compare it with the menu's own once a
        // page has been drawn.
        m_playlist = ev.param;
        break;
    case BD_EVENT_ERROR:
        *error = QStringLiteral("the player stopped with an error (%1)")
                     .arg(ev.param == BD_ERROR_HDMV ? QStringLiteral("navigation command failed")
                                                    : QString::number(ev.param));
        return false;
    case BD_EVENT_ENCRYPTED:
        *error = QStringLiteral("the menu's clip is encrypted");
        return false;
    case BD_EVENT_STILL_TIME:
        // Nobody is watching, so a still is skipped at once; otherwise it would hold up the
        // reading that leads to the page.
        bd_read_skip_still(m_bd);
        break;
    default:
        break;
    }
    return true;
}

bool MenuPlayer::start(QString* error) {
    // Kept in the member from the beginning, so the destructor closes it whichever return is
    // taken.
    m_bd = bd_init();
    if (!m_bd ||
        !bd_open_files(m_bd, &m_files, DiscFiles::openDirCallback, DiscFiles::openFileCallback)) {
        *error = QStringLiteral("libbluray cannot open the disc");
        return false;
    }
    bd_register_overlay_proc(m_bd, &m_plane, GraphicsPlane::overlay);
    // A null event sets up libbluray's event queue, which has to happen before bd_play. The
    // overlay is registered earlier as well, so that no drawing is missed.
    bd_get_event(m_bd, nullptr);
    if (!bd_play(m_bd)) {
        *error = QStringLiteral("libbluray cannot start the disc");
        return false;
    }
    std::vector<unsigned char> buf(6144 * 10);
    // Ends at the first flush, or after 2000 reads of at most 61440 bytes, about 123 MB, for a
    // disc that never shows a page.
    for (int i = 0; i < kMaxReads && m_plane.flushes() == 0; ++i) {
        BD_EVENT ev;
        const int n = bd_read_ext(m_bd, buf.data(), int(buf.size()), &ev);
        // The read hands over one event and the queue may hold more. All are handled before `n` is
        // judged, so an error event gives its own message rather than the general one about
        // reading.
        do {
            if (!event(ev, error))
                return false;
        } while (bd_get_event(m_bd, &ev));
        if (n < 0) {
            *error = QStringLiteral("the player cannot read the menu's clips");
            return false;
        }
    }
    if (m_plane.flushes() == 0) {
        *error = m_playlist < 0 ? QStringLiteral("the player plays no playlist")
                                : QStringLiteral("the player shows no menu page while playing "
                                                 "playlist %1")
                                      .arg(BuildBDFileName(int(m_playlist)));
        return false;
    }
    const int menuPlaylist = int(bd_menu_playlist(unsigned(m_menu)));
    // The first page drawn may come from another playlist, if the disc's navigation went
    // elsewhere; its picture must not pass for this menu.
    if (m_playlist != menuPlaylist) {
        *error = QStringLiteral("the page shown belongs to playlist %1, not %2")
                     .arg(BuildBDFileName(int(m_playlist)))
                     .arg(BuildBDFileName(menuPlaylist));
        return false;
    }
    return true;
}

bool MenuPlayer::settle(QString* error) {
    // Taken on entry: a redraw made earlier by select() or activate() does not count as the new
    // page. start() must have succeeded before.
    const int flushes = m_plane.flushes();
    std::vector<unsigned char> buf(6144);
    for (int i = 0; i < kMaxReads && m_plane.flushes() == flushes; ++i) {
        BD_EVENT ev;
        const int n = bd_read_ext(m_bd, buf.data(), int(buf.size()), &ev);
        do {
            if (!event(ev, error))
                return false;
        } while (bd_get_event(m_bd, &ev));
        // No error yet: the page may have been drawn during this last read, which the check after
        // the loop finds out.
        if (n < 0)
            break;
    }
    if (m_plane.flushes() == flushes) {
        *error = QStringLiteral("the player shows no other page");
        return false;
    }
    const int menuPlaylist = int(bd_menu_playlist(unsigned(m_menu)));
    // The commands may have jumped to another playlist that draws a page of its own, which would
    // also raise the flush count.
    if (m_playlist != menuPlaylist) {
        *error = QStringLiteral("the page turn left the menu for playlist %1")
                     .arg(BuildBDFileName(int(m_playlist)));
        return false;
    }
    return true;
}

bool MenuPlayer::select(const PreviewButton& button, const QPoint& at, QString* error) {
    // A result of 0 means that the pointer hit no button. A positive one does not tell which
    // button was hit, so the caller must choose a point that belongs to this one.
    if (bd_mouse_select(m_bd, -1, quint16(at.x()), quint16(at.y())) <= 0) {
        *error = QStringLiteral("button %1 cannot be selected with the pointer at (%2, %3)")
                     .arg(button.id)
                     .arg(at.x())
                     .arg(at.y());
        return false;
    }
    return true;
}

bool MenuPlayer::activate(const PreviewButton& button, QString* error) {
    // Enter acts on whatever button is selected at the moment; `button` serves the message alone,
    // so select() has to come first.
    if (bd_user_input(m_bd, -1, BD_VK_ENTER) < 0) {
        *error = QStringLiteral("button %1 cannot be activated").arg(button.id);
        return false;
    }
    return true;
}

} // namespace discview
} // namespace bdforge
