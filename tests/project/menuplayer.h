/*
 * Lets a test open a disc folder with libbluray, steer it and look at the result. The Player
 * registers overlayProc with its own Log, so each read or key press can add decoded pictures and
 * flush counts there, while the reading loops collect chosen events in a list. Tests note the
 * length of either list before an action and pass it as `from`, so that earlier entries don't
 * count. The handle must be checked after construction, because a failed open leaves it null.
 */
#ifndef BDFORGE_TEST_MENUPLAYER_H
#define BDFORGE_TEST_MENUPLAYER_H

// libbluray's HDMV player over a built disc, for the tests of generated menus:
// what the graphics controller draws (decoded with its palette) and the
// navigation events, read until a condition holds.

#include "support/testclips.h"

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/overlay.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QThread>
#include <QVector>

namespace menuplayer {

struct Drawn {
    QRect rect;
    QImage image; // ARGB, transparent pixels alpha 0
};

// BT.709 studio range, as a player converts the graphics of an HD page.
inline QRgb colour709(const BD_PG_PALETTE_ENTRY& e) {
    // Luma 16 to 235 is stretched to 0 to 255: Y 235 gives 219 * 255 / 219 = 255. Chroma is
    // centred on 128 first.
    const double y = (e.Y - 16) * 255.0 / 219.0;
    const double pb = (e.Cb - 128) * 255.0 / 224.0, pr = (e.Cr - 128) * 255.0 / 224.0;
    const double r = y + 1.5748 * pr, b = y + 1.8556 * pb;
    // Green is what remains of the luma once the red and blue shares are taken out; 0.7152 is its
    // own weight.
    const double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    auto clamp = [](double v) { return qBound(0, int(v + 0.5), 255); };
    return qRgba(clamp(r), clamp(g), clamp(b), e.T);
}

// A history, not the present state of the plane: nothing here is removed when the menu wipes or
// clears an area.
struct Log {
    QVector<Drawn> drawn;
    int flushes = 0;
};

// Runs inside libbluray's calls. Other planes, such as subtitles, are ignored.
inline void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    auto* log = static_cast<Log*>(handle);
    if (!ov || ov->plane != BD_OVERLAY_IG)
        return;
    if (ov->cmd == BD_OVERLAY_DRAW && ov->img && ov->palette) {
        QImage image(ov->w, ov->h, QImage::Format_ARGB32);
        image.fill(0);
        int x = 0, y = 0;
        // The run list carries no count, so the loop ends after `h` line ends, which are runs of
        // length 0.
        for (const BD_PG_RLE_ELEM* e = ov->img; y < ov->h; ++e) {
            if (e->len == 0) {
                x = 0;
                ++y;
                continue;
            }
            const QRgb c = colour709(ov->palette[e->color]);
            // A run reaching past the width is cut off, as setPixel needs a valid position.
            for (int i = 0; i < e->len && x < ov->w; ++i)
                image.setPixel(x++, y, c);
        }
        log->drawn.append(Drawn{QRect(ov->x, ov->y, ov->w, ov->h), image});
    } else if (ov->cmd == BD_OVERLAY_FLUSH) {
        ++log->flushes;
    }
}

using Event = QPair<quint32, quint32>;

struct Player {
    BLURAY* bd;
    Log overlay;
    QList<Event> events;

    explicit Player(const QString& root)
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)) {
        if (bd)
            bd_register_overlay_proc(bd, &overlay, overlayProc);
    }
    // The body runs before the members are destroyed, so the Log still exists while libbluray
    // closes.
    ~Player() {
        if (bd)
            bd_close(bd);
    }
    // libbluray holds the address of `overlay`, and a copy would also close `bd` twice.
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The condition is tested before each read, so one that already holds reads nothing. The
    // default limit is 4000 * 6144 = 24,576,000 bytes.
    template <typename Done> bool readUntil(Done done, int reads = 4000) {
        unsigned char buf[6144];
        for (int i = 0; i < reads; ++i) {
            if (done())
                return true;
            BD_EVENT ev;
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            while (ev.event != BD_EVENT_NONE) {
                // Other kinds of event are dropped, so saw() can't find them.
                if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                    ev.event == BD_EVENT_ERROR || ev.event == BD_EVENT_SOUND_EFFECT ||
                    ev.event == BD_EVENT_AUDIO_STREAM)
                    events.append({ev.event, ev.param});
                if (!bd_get_event(bd, &ev))
                    break;
            }
            // Checked after the queue is emptied, so the events that came with a failed read are
            // kept.
            if (n < 0)
                return false;
        }
        // The last read may have made the condition true.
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
            // A read of zero bytes lets the player run its timers and hand over events without
            // taking stream data.
            bd_read_ext(bd, nullptr, 0, &ev);
            while (ev.event != BD_EVENT_NONE) {
                if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                    ev.event == BD_EVENT_ERROR || ev.event == BD_EVENT_SOUND_EFFECT ||
                    ev.event == BD_EVENT_AUDIO_STREAM)
                    events.append({ev.event, ev.param});
                if (!bd_get_event(bd, &ev))
                    break;
            }
        }
        return true;
    }

    bool saw(quint32 event, quint32 param, int from = 0) const {
        return events.indexOf(Event{event, param}, from) >= 0;
    }

    // Presses a key and reads until the page is drawn again.
    bool press(uint32_t key) {
        // Counted before the key is sent, because the redraw may happen within that call.
        const int flushes = overlay.flushes;
        if (bd_user_input(bd, -1, key) < 0)
            return false;
        return readUntil([&] { return overlay.flushes > flushes; }, 400);
    }

    // The last picture drawn at `at`, or none.
    QImage drawnAt(const QPoint& at, int from = 0) const {
        // Searched from the newest back, matching the exact top left corner.
        for (int i = overlay.drawn.size() - 1; i >= from; --i)
            if (overlay.drawn[i].rect.topLeft() == at)
                return overlay.drawn[i].image;
        return QImage();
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
    // No opaque pixel gives alpha 0, which differs from a mean of opaque black.
    return n ? qRgb(int(r / n), int(g / n), int(b / n)) : qRgba(0, 0, 0, 0);
}

// A Blu-ray clip of one colour that fades in from black over its first
// second, with stereo AC-3 tracks in the given languages.
inline QString colourClip(const QString& name, const QString& colour, double seconds,
                          const QStringList& languages = {QStringLiteral("eng")}) {
    QStringList a{
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=%1:size=1920x1080:rate=24000/1001,fade=in:st=0:d=1").arg(colour)};
    // Input 0 is the picture, input k + 1 the tone of language k: 300 Hz, then 400 Hz.
    for (int k = 0; k < languages.size(); ++k)
        a << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
          << QStringLiteral("sine=sample_rate=48000:frequency=%1").arg(300 + 100 * k);
    a << QStringLiteral("-t") << QString::number(seconds, 'f', 3);
    // Hence `<=`: two languages need maps 0, 1 and 2.
    for (int k = 0; k <= languages.size(); ++k)
        a << QStringLiteral("-map") << QString::number(k);
    a << testclips::h264Args() << QStringLiteral("-profile:v") << QStringLiteral("high")
      << QStringLiteral("-level") << QStringLiteral("4.1");
    for (int k = 0; k < languages.size(); ++k)
        a << QStringLiteral("-c:a:%1").arg(k) << QStringLiteral("ac3")
          << QStringLiteral("-ac:a:%1").arg(k) << QStringLiteral("2")
          << QStringLiteral("-metadata:s:a:%1").arg(k)
          << QStringLiteral("language=%1").arg(languages[k]);
    a << testclips::m2tsMuxArgs(int(languages.size()));
    return testclips::generate(name, a);
}

} // namespace menuplayer

#endif
