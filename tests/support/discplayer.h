#ifndef BDFORGE_TEST_DISCPLAYER_H
#define BDFORGE_TEST_DISCPLAYER_H

// libbluray's HDMV player over a built disc: every navigation event it reports,
// what its graphics controller draws on the interactive-graphics plane (decoded
// with its palette), and reading or waiting until a condition holds.

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/overlay.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPair>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

namespace discplayer {

using Event = QPair<quint32, quint32>; // event, param
using Kinds = QSet<quint32>;           // BD_EVENT_* values

// BT.601 studio range back to RGB.
inline QRgb colour601(const BD_PG_PALETTE_ENTRY& e) {
    const double y = 1.164 * (e.Y - 16);
    const double cr = e.Cr - 128;
    const double cb = e.Cb - 128;
    auto clamp = [](double v) { return qBound(0, int(v + 0.5), 255); };
    return qRgba(clamp(y + 1.596 * cr), clamp(y - 0.813 * cr - 0.391 * cb), clamp(y + 2.018 * cb),
                 e.T);
}

// BT.709 studio range, as a player converts the graphics of an HD page.
inline QRgb colour709(const BD_PG_PALETTE_ENTRY& e) {
    const double y = (e.Y - 16) * 255.0 / 219.0;
    const double pb = (e.Cb - 128) * 255.0 / 224.0, pr = (e.Cr - 128) * 255.0 / 224.0;
    const double r = y + 1.5748 * pr, b = y + 1.8556 * pb;
    const double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    auto clamp = [](double v) { return qBound(0, int(v + 0.5), 255); };
    return qRgba(clamp(r), clamp(g), clamp(b), e.T);
}

// The RLE picture of a draw, ARGB; transparent pixels have alpha 0.
inline QImage decode(const BD_OVERLAY* ov, bool bt709) {
    QImage image(ov->w, ov->h, QImage::Format_ARGB32);
    image.fill(0);
    int x = 0, y = 0;
    for (const BD_PG_RLE_ELEM* e = ov->img; y < ov->h; ++e) {
        if (e->len == 0) {
            x = 0;
            ++y;
            continue;
        }
        const QRgb c = bt709 ? colour709(ov->palette[e->color]) : colour601(ov->palette[e->color]);
        for (int i = 0; i < e->len && x < ov->w; ++i)
            image.setPixel(x++, y, c);
    }
    return image;
}

// One picture drawn on the interactive-graphics plane.
struct Drawn {
    QRect rect;
    QImage image;
};

// What the graphics controller drew, in order.
struct Overlay {
    QVector<Drawn> drawn;
    int flushes = 0;
    QVector<int> drawnAtFlush; // drawn.size() at each flush
    int clears = 0;            // the plane cleared, hidden or closed
    QVector<int64_t> pgDraws;  // pts of each picture drawn on the subtitle plane
    bool closed = false;       // the overlay interface closed
    bool bt709 = false;        // how pictures are decoded
    // The plane as the viewer sees it: every picture drawn into it, wiped
    // areas and cleared planes transparent again.
    QImage plane;

    // Whether any pixel of `part` of the plane is visible.
    bool shows(const QRect& part) const {
        const QRect r = part.intersected(plane.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qAlpha(plane.pixel(x, y)) > 0)
                    return true;
        return false;
    }
};

inline void paintPlane(Overlay* log, const BD_OVERLAY* ov) {
    if (ov->cmd == BD_OVERLAY_INIT || log->plane.isNull()) {
        const QSize size = ov->cmd == BD_OVERLAY_INIT ? QSize(ov->w, ov->h) : QSize(1920, 1080);
        log->plane = QImage(size, QImage::Format_ARGB32);
        log->plane.fill(Qt::transparent);
    }
    const QRect r(ov->x, ov->y, ov->w, ov->h);
    QPainter p(&log->plane);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (ov->cmd == BD_OVERLAY_DRAW && ov->img && ov->palette)
        p.drawImage(r.topLeft(), log->drawn.last().image);
    else if (ov->cmd == BD_OVERLAY_WIPE)
        p.fillRect(r, Qt::transparent);
    else if (ov->cmd == BD_OVERLAY_CLEAR || ov->cmd == BD_OVERLAY_CLOSE)
        log->plane.fill(Qt::transparent);
}

inline void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    auto* log = static_cast<Overlay*>(handle);
    if (!ov) {
        log->closed = true;
        return;
    }
    if (ov->plane == BD_OVERLAY_PG && ov->cmd == BD_OVERLAY_DRAW && ov->img)
        log->pgDraws << ov->pts;
    if (ov->plane != BD_OVERLAY_IG)
        return;
    if (ov->cmd == BD_OVERLAY_DRAW && ov->img && ov->palette)
        log->drawn.append(Drawn{QRect(ov->x, ov->y, ov->w, ov->h), decode(ov, log->bt709)});
    paintPlane(log, ov);
    if (ov->cmd == BD_OVERLAY_FLUSH) {
        ++log->flushes;
        log->drawnAtFlush.append(log->drawn.size());
    } else if (ov->cmd == BD_OVERLAY_CLEAR || ov->cmd == BD_OVERLAY_HIDE ||
               ov->cmd == BD_OVERLAY_CLOSE) {
        ++log->clears;
    }
}

// How a test follows the player.
struct Setup {
    Kinds kinds;        // the events kept in Player::events; every kind when empty
    bool bt709 = false; // pictures decoded as an HD page's are
    int reads = 4000;   // readUntil's bound when a call gives none
};

// The tests of generated menus: titles, playlists, errors, sounds and audio
// streams; the pictures of an HD page.
inline Setup menuSetup() {
    Setup s;
    s.kinds = {BD_EVENT_TITLE, BD_EVENT_PLAYLIST, BD_EVENT_ERROR, BD_EVENT_SOUND_EFFECT,
               BD_EVENT_AUDIO_STREAM};
    s.bt709 = true;
    return s;
}

struct Player {
    BLURAY* bd;
    Overlay overlay;
    QList<Event> all;    // every event, in order
    QList<Event> events; // those of the setup's kinds
    Setup setup;
    bool failed = false; // a read failed

    explicit Player(const QString& root, const Setup& how = Setup())
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)), setup(how) {
        overlay.bt709 = how.bt709;
        if (bd)
            bd_register_overlay_proc(bd, &overlay, overlayProc);
    }
    ~Player() {
        if (bd)
            bd_close(bd);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Every event of the given kinds, in order, from the `from`th of them on.
    QList<Event> eventsOf(const Kinds& kinds, int from = 0) const {
        QList<Event> out;
        for (const Event& e : all)
            if (kinds.contains(e.first))
                out.append(e);
        return out.mid(from);
    }

    // Reads until `done` holds or `reads` units were read; false on a read error.
    template <typename Done> bool readUntil(Done done, int reads = -1) {
        if (reads < 0)
            reads = setup.reads;
        unsigned char buf[6144];
        for (int i = 0; i < reads; ++i) {
            if (done())
                return true;
            BD_EVENT ev;
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            take(ev);
            if (n < 0) {
                failed = true;
                return false;
            }
        }
        return done();
    }

    // Lets the player's clock run without reading on (its timers count wall-clock
    // time), polling every 20 ms for at most `ms`, until `done` holds.
    template <typename Done> bool waitUntil(Done done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QThread::msleep(20);
            BD_EVENT ev;
            bd_read_ext(bd, nullptr, 0, &ev);
            take(ev);
        }
        return true;
    }

    bool saw(quint32 event, quint32 param, int from = 0) const {
        return events.indexOf(Event{event, param}, from) >= 0;
    }

    // The value the last `event` before the `until`th kept event reported, or -1.
    int last(quint32 event, int until = -1) const {
        const int end = until < 0 ? int(events.size()) : until;
        for (int i = end - 1; i >= 0; --i)
            if (events[i].first == event)
                return int(events[i].second);
        return -1;
    }

    // Presses a key and reads until the page is drawn again.
    bool press(uint32_t key) {
        const int flushes = overlay.flushes;
        if (bd_user_input(bd, -1, key) < 0)
            return false;
        return readUntil([&] { return overlay.flushes > flushes; }, 400);
    }

    // The last picture drawn at `at` from the `from`th draw on, or none.
    QImage drawnAt(const QPoint& at, int from = 0) const {
        for (int i = overlay.drawn.size() - 1; i >= from; --i)
            if (overlay.drawn[i].rect.topLeft() == at)
                return overlay.drawn[i].image;
        return QImage();
    }

private:
    // The event bd_read_ext returned and those queued behind it.
    void take(BD_EVENT& ev) {
        while (ev.event != BD_EVENT_NONE) {
            all.append({ev.event, ev.param});
            if (setup.kinds.isEmpty() || setup.kinds.contains(ev.event))
                events.append({ev.event, ev.param});
            if (!bd_get_event(bd, &ev))
                break;
        }
    }
};

inline QString describe(const QList<Event>& events) {
    QStringList parts;
    for (const Event& e : events)
        parts << QStringLiteral("%1=%2")
                     .arg(QString::fromLatin1(bd_event_name(bd_event_e(e.first))))
                     .arg(e.second);
    return parts.join(QLatin1Char(' '));
}

// The mean colour of the opaque pixels of a picture's rectangle.
inline QRgb meanColour(const QImage& image, const QRect& part) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    const QRect area = part.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) == 0)
                continue;
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
            ++n;
        }
    return n ? qRgb(int(r / n), int(g / n), int(b / n)) : qRgba(0, 0, 0, 0);
}

} // namespace discplayer

#endif
