// Cues into a PGS stream: a display set at every change of what is shown, each
// showing set its own epoch (at most two windows, one object each), a clearing
// set when the last cue ends; written in the .sup layout.

#include <bdforge/subtitles/cuedraw_p.h>
#include <bdforge/subtitles/pgssegments_p.h>

#include <bdforge/igmenu/quantize.h>
#include <bdforge/igmenu/rle_code_p.h>
#include <bdforge/util/filemode_p.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <map>
#include <set>

namespace bdforge {
namespace subs {
namespace {

// Cues drawn at one time at most; more are left out with a warning.
constexpr int kMaxShown = 8;
// The decoder's buffer of object pixels (one byte each) for an epoch.
constexpr qint64 kObjectBufferBytes = 4 * 1024 * 1024;

struct TimedCue {
    qint64 startFrame;
    qint64 endFrame;
    int index;
};

// Cues shown together that would overlap are moved apart: bottom cues up, the
// others down, in the order they started.
void makeRoom(std::vector<DrawnCue*>& shown, int height) {
    std::vector<QRect> placed;
    for (DrawnCue* c : shown) {
        if (c->positioned) {
            placed.push_back(c->rect);
            continue;
        }
        const bool up = (c->alignment - 1) / 3 == 0;
        for (int guard = 0; guard < 64; ++guard) {
            bool moved = false;
            for (const QRect& p : placed)
                if (p.intersects(c->rect)) {
                    if (up)
                        c->rect.moveBottom(p.top() - 1);
                    else
                        c->rect.moveTop(p.bottom() + 1);
                    moved = true;
                }
            if (!moved)
                break;
        }
        if (c->rect.top() < 0 && up)
            c->rect.moveTop(0);
        if (c->rect.bottom() >= height && !up)
            c->rect.moveBottom(height - 1);
        placed.push_back(c->rect);
    }
}

// At most two windows that do not overlap and cover every rectangle, as small as
// can be found: the rectangles in order from the top, cut once where the two parts'
// areas add up least.
QVector<QRect> windowsFor(QVector<QRect> rects) {
    QVector<QRect> out;
    if (rects.isEmpty())
        return out;
    std::sort(rects.begin(), rects.end(),
              [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    QRect all;
    for (const QRect& r : rects)
        all |= r;
    qint64 best = qint64(all.width()) * all.height();
    out.append(all);
    // The smallest pair of apart windows the rectangles, in their order, split into.
    auto tryCuts = [&] {
        for (int cut = 1; cut < rects.size(); ++cut) {
            QRect a, b;
            for (int i = 0; i < cut; ++i)
                a |= rects[i];
            for (int i = cut; i < rects.size(); ++i)
                b |= rects[i];
            if (a.intersects(b))
                continue;
            const qint64 area = qint64(a.width()) * a.height() + qint64(b.width()) * b.height();
            if (area < best) {
                best = area;
                out = {a, b};
            }
        }
    };
    tryCuts();
    // Side by side at the same height: cut left to right instead.
    if (out.size() == 1 && rects.size() > 1) {
        std::sort(rects.begin(), rects.end(),
                  [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        tryCuts();
    }
    return out;
}

// Windows and objects are at least 8 x 8 and lie inside the picture.
QRect fitWindow(QRect r, int width, int height) {
    if (r.width() < 8)
        r.setWidth(8);
    if (r.height() < 8)
        r.setHeight(8);
    if (r.right() >= width)
        r.moveRight(width - 1);
    if (r.bottom() >= height)
        r.moveBottom(height - 1);
    if (r.left() < 0)
        r.moveLeft(0);
    if (r.top() < 0)
        r.moveTop(0);
    return r & QRect(0, 0, width, height);
}

// Antialiased text has thousands of nearly equal values; six bits a channel (the
// palette carries eight) leaves few enough that reducing them to a palette is quick,
// and changes no value by more than two levels.
QImage coarse(QImage image) {
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) == 0) {
                line[x] = 0;
                continue;
            }
            auto six = [](int v) { return qMin(255, ((v + 2) & ~3) | ((v + 2) >> 6 & 3)); };
            line[x] = qRgba(six(qRed(p)), six(qGreen(p)), six(qBlue(p)), qMax(4, six(qAlpha(p))));
        }
    }
    return image;
}

class Writer {
public:
    Writer(QFile* file, const SubtitlePicture& picture) : m_file(file), m_picture(picture) {}

    bool ok() const { return m_ok; }
    qint64 lastPts() const { return m_lastPts; }

    // 90 kHz time of a frame.
    qint64 ptsOf(qint64 frame) const {
        const qint64 num = qMax(1, m_picture.frameRateNum), den = qMax(1, m_picture.frameRateDen);
        return (frame * 90000 * den + num / 2) / num;
    }

    // Ticks the decoder needs before a showing display set can be presented.
    qint64 showDuration(const QVector<QRect>& windows) const {
        return showTicks(pixelsOf(windows));
    }
    // What a set of two subtitle lines at the bottom needs: the plane cleared, a
    // window a quarter of the picture drawn and decoded.
    qint64 typicalShowDuration() const {
        return showTicks(qint64(m_picture.width) * m_picture.height / 4);
    }
    qint64 clearDuration() const { return pgsWindowDrawTicks(pixelsOf(m_windows)); }

    void show(qint64 pts, const QVector<QRect>& windows, const QVector<QImage>& objects,
              const QVector<bool>& forced) {
        m_windows = windows;
        PgsDisplaySet set = newSet(pts);
        set.epochStart = true;
        set.windows = windows;

        // One palette for both objects; reduced only when they have more colours.
        MenuColorCounter counter(true, PG_PALETTE_MAX_COLORS);
        for (const QImage& o : objects)
            counter.add(o);
        MenuColorQuantizer quantizer(true);
        if (counter.full()) {
            for (const QImage& o : objects)
                quantizer.addImage(o);
            quantizer.build(PG_PALETTE_MAX_COLORS);
        }
        std::memset(&set.palette, 0, sizeof set.palette);
        QVector<unsigned int> colours;
        const int matrix = palette_matrix_for_height(m_picture.height);
        for (int i = 0; i < objects.size(); ++i) {
            PgsObject o;
            o.id = i;
            o.window = i;
            o.x = windows[i].x();
            o.y = windows[i].y();
            o.forced = forced.value(i);
            rle_encode_image(counter.full() ? quantizer.apply(objects[i]) : objects[i],
                             &set.palette, colours, matrix, o.rle, o.width, o.height);
            set.objects.append(o);
        }
        // Entry 0 is never used by a pixel; it stays transparent.
        set.palette.entry[0] = PG_PALETTE_ENTRY{16, 128, 128, 0};
        put(set);
    }

    void clear(qint64 pts) {
        PgsDisplaySet set = newSet(pts);
        set.epochStart = false;
        set.windows = m_windows;
        set.paletteless = true;
        put(set);
    }

    // Written a megabyte at a time.
    bool flush() {
        if (!m_pending.isEmpty() && m_file->write(m_pending) != m_pending.size())
            m_ok = false;
        m_pending.clear();
        return m_ok;
    }

private:
    static qint64 pixelsOf(const QVector<QRect>& windows) {
        qint64 pixels = 0;
        for (const QRect& w : windows)
            pixels += qint64(w.width()) * w.height();
        return pixels;
    }
    qint64 showTicks(qint64 windowPixels) const {
        return pgsPlaneInitTicks(m_picture.width, m_picture.height) +
               2 * pgsWindowDrawTicks(windowPixels) + pgsDecodeTicks(windowPixels);
    }
    // The next display set of the stream, at `pts`.
    PgsDisplaySet newSet(qint64 pts) {
        PgsDisplaySet set;
        set.pts = pts;
        set.width = m_picture.width;
        set.height = m_picture.height;
        set.frameRateCode = pgsFrameRateCode(m_picture.frameRateNum, m_picture.frameRateDen);
        set.compositionNumber = m_number++ & 0xFFFF;
        return set;
    }
    void put(const PgsDisplaySet& set) {
        pgsDisplaySetMake(set, &m_pending, &m_lastPts);
        if (m_pending.size() > (1 << 20))
            flush();
    }

    QFile* m_file;
    SubtitlePicture m_picture;
    QVector<QRect> m_windows;
    int m_number = 0;
    bool m_ok = true;
    qint64 m_lastPts = -1;
    QByteArray m_pending;
};

} // namespace
} // namespace subs

bool writePgsSubtitles(const TextSubtitles& cues, const SubtitleStyle& style,
                       const SubtitlePicture& picture, bool forced, const QString& supPath,
                       QStringList* warnings, QString* errorString) {
    using namespace subs;
    auto fail = [&](const QString& text) {
        if (errorString)
            *errorString = text;
        return false;
    };
    const TextSubtitles::Data& data = *cues.data();
    // Fonts come from the GUI application's font database.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(QStringLiteral("%1: drawing text subtitles needs a QGuiApplication (fonts)")
                        .arg(supPath));
    if (picture.width < 8 || picture.height < 8 || picture.width > 4096 || picture.height > 4096 ||
        picture.frameRateNum <= 0 || picture.frameRateDen <= 0)
        return fail(QStringLiteral("%1: a picture of %2 x %3 at %4/%5 frames a second cannot "
                                   "carry subtitles")
                        .arg(supPath)
                        .arg(picture.width)
                        .arg(picture.height)
                        .arg(picture.frameRateNum)
                        .arg(picture.frameRateDen));
    WarningList drawWarnings;
    CueDrawer drawer(data, style, picture, &drawWarnings);

    // Cue times on the frame grid: a cue shows from the frame nearest its start to
    // the frame nearest its end, at least one frame.
    const qint64 num = picture.frameRateNum, den = picture.frameRateDen;
    auto frameOf = [&](qint64 ms) { return (ms * num + den * 500) / (den * 1000); };
    std::vector<TimedCue> timed;
    timed.reserve(data.cues.size());
    for (size_t i = 0; i < data.cues.size(); ++i) {
        const CueRecord& c = data.cues[i];
        const qint64 start = c.startMs + data.offsetMs, end = c.endMs + data.offsetMs;
        if (end <= 0)
            continue;
        const qint64 sf = frameOf(qMax<qint64>(0, start));
        qint64 ef = frameOf(end);
        if (ef <= sf)
            ef = sf + 1;
        timed.push_back(TimedCue{sf, ef, int(i)});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const TimedCue& a, const TimedCue& b) {
        return a.startFrame < b.startFrame;
    });

    // A new file of a name of its own beside the target, renamed into place: a
    // link at the target is replaced, never written through.
    QTemporaryFile file(QFileInfo(supPath).absoluteDir().filePath(
        QStringLiteral(".%1.XXXXXX").arg(QFileInfo(supPath).fileName())));
    if (!file.open())
        return fail(QStringLiteral("%1: cannot be written (%2)").arg(supPath, file.errorString()));
    Writer writer(&file, picture);

    // Sweep over the changes: cues start in order, end by a queue of their ends.
    std::multimap<qint64, int> ends; // end frame -> position in `timed`
    std::set<int> active;            // positions in `timed`, in order of start
    std::map<int, DrawnCue> drawn;   // pictures of the cues shown now only
    size_t next = 0;
    bool showing = false;
    int late = 0, crowded = 0, bridged = 0, cutToBuffer = 0;
    qint64 earliestFrame = 0; // the decoder is busy until then
    while (next < timed.size() || !ends.empty()) {
        qint64 t = next < timed.size() ? timed[next].startFrame : ends.begin()->first;
        if (!ends.empty())
            t = qMin(t, ends.begin()->first);
        while (!ends.empty() && ends.begin()->first <= t) {
            active.erase(ends.begin()->second);
            drawn.erase(ends.begin()->second);
            ends.erase(ends.begin());
        }
        while (next < timed.size() && timed[next].startFrame <= t) {
            active.insert(int(next));
            ends.emplace(timed[next].endFrame, int(next));
            ++next;
        }
        const qint64 changeAt = next < timed.size() ? timed[next].startFrame : -1;
        const qint64 nextChange = ends.empty()   ? changeAt
                                  : changeAt < 0 ? ends.begin()->first
                                                 : qMin(changeAt, ends.begin()->first);

        if (active.empty()) {
            if (showing) {
                qint64 at = qMax(t, earliestFrame);
                while (writer.ptsOf(at) - writer.clearDuration() < writer.lastPts())
                    ++at;
                // A gap too short for clearing and then starting the next epoch is
                // bridged: the cue before stays up to the next one, which then
                // starts on time.
                const bool bridge =
                    nextChange >= 0 && writer.ptsOf(nextChange) - writer.ptsOf(at) <
                                           writer.clearDuration() + writer.typicalShowDuration();
                if ((nextChange < 0 || at < nextChange) && !bridge) {
                    writer.clear(writer.ptsOf(at));
                    earliestFrame = at + 1;
                    showing = false;
                } else if (bridge) {
                    ++bridged;
                }
            }
            continue;
        }
        // Draw what is shown now (the newest cues when too many are).
        std::vector<DrawnCue*> shown;
        std::vector<int> order;
        for (auto it = active.rbegin(); it != active.rend() && int(order.size()) < kMaxShown; ++it)
            order.insert(order.begin(), *it);
        if (active.size() > order.size())
            ++crowded;
        for (int pos : order) {
            auto it = drawn.find(pos);
            if (it == drawn.end()) {
                const CueRecord& c = data.cues[size_t(timed[size_t(pos)].index)];
                it = drawn.emplace(pos, drawer.draw(c)).first;
                it->second.forced = it->second.forced || forced;
            }
            if (!it->second.image.isNull())
                shown.push_back(&it->second);
        }
        // Drop pictures of cues no longer drawn (crowded out).
        for (auto it = drawn.begin(); it != drawn.end();)
            it = std::find(order.begin(), order.end(), it->first) == order.end() ? drawn.erase(it)
                                                                                 : std::next(it);
        // Layers below first; later cues at the same layer above.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const DrawnCue* a, const DrawnCue* b) { return a->layer < b->layer; });
        std::vector<DrawnCue> placed;
        placed.reserve(shown.size());
        for (DrawnCue* c : shown)
            placed.push_back(*c);
        std::vector<DrawnCue*> ptrs;
        for (DrawnCue& c : placed)
            ptrs.push_back(&c);
        makeRoom(ptrs, picture.height);
        QVector<QRect> rects;
        for (const DrawnCue& c : placed) {
            const QRect r = c.rect & QRect(0, 0, picture.width, picture.height);
            if (!r.isEmpty())
                rects.append(r);
        }
        if (rects.isEmpty()) {
            if (showing) {
                qint64 at = qMax(t, earliestFrame);
                while (writer.ptsOf(at) - writer.clearDuration() < writer.lastPts())
                    ++at;
                writer.clear(writer.ptsOf(at));
                earliestFrame = at + 1;
                showing = false;
            }
            continue;
        }
        QVector<QRect> windows = windowsFor(rects);
        for (QRect& w : windows)
            w = fitWindow(w, picture.width, picture.height);
        if (windows.size() == 2 && windows[0].intersects(windows[1]))
            windows = {fitWindow(windows[0] | windows[1], picture.width, picture.height)};
        // The decoder holds at most 4 MiB of object pixels an epoch: larger
        // pictures (text over most of a large picture) lose their top lines.
        for (;;) {
            qint64 total = 0;
            int largest = 0;
            for (int i = 0; i < windows.size(); ++i) {
                total += qint64(windows[i].width()) * windows[i].height();
                if (windows[i].width() * windows[i].height() >
                    windows[largest].width() * windows[largest].height())
                    largest = i;
            }
            if (total <= kObjectBufferBytes)
                break;
            QRect& w = windows[largest];
            const qint64 rows = (total - kObjectBufferBytes + w.width() - 1) / w.width();
            const int cut = int(qMin<qint64>(rows, w.height() - 8));
            if (cut <= 0)
                break; // cannot happen inside a 4096 x 4096 picture
            w.setTop(w.top() + cut);
            ++cutToBuffer;
        }

        // The decoder needs time before the set can be shown: a later frame if need be,
        // and the set left out when the next change comes first.
        const qint64 need = writer.showDuration(windows);
        qint64 at = qMax(t, earliestFrame);
        while (writer.ptsOf(at) - need < (writer.lastPts() < 0 ? 0 : writer.lastPts()))
            ++at;
        if (nextChange >= 0 && at >= nextChange) {
            ++late;
            continue;
        }
        if (at > t)
            ++late;

        QVector<QImage> objects;
        QVector<bool> objForced;
        for (const QRect& w : windows) {
            QImage canvas(w.size(), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            bool anyForced = false;
            {
                QPainter p(&canvas);
                for (const DrawnCue& c : placed)
                    if (c.rect.intersects(w)) {
                        p.drawImage(c.rect.topLeft() - w.topLeft(), c.image);
                        anyForced = anyForced || c.forced;
                    }
            }
            objects.append(coarse(canvas.convertToFormat(QImage::Format_ARGB32)));
            objForced.append(anyForced);
        }
        writer.show(writer.ptsOf(at), windows, objects, objForced);
        earliestFrame = at + 1;
        showing = true;
        if (!writer.ok())
            break;
    }
    if (!writer.flush() || !file.flush())
        return fail(QStringLiteral("%1: cannot be written (%2)").arg(supPath, file.errorString()));
    ::fchmod(file.handle(), newFileMode());
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(supPath).constData()) != 0)
        return fail(QStringLiteral("%1: cannot be written (%2)")
                        .arg(supPath, QString::fromLocal8Bit(std::strerror(errno))));
    file.setAutoRemove(false);

    if (late > 0)
        drawWarnings.add(QStringLiteral("%1 changes of the subtitles shown later than their cue "
                                        "times, or left out, because the player's decoder needs "
                                        "the time")
                             .arg(late),
                         0);
    if (cutToBuffer > 0)
        drawWarnings.add(QStringLiteral("%1 subtitle pictures larger than the player's 4 MiB "
                                        "object buffer: their top lines left out")
                             .arg(cutToBuffer),
                         0);
    if (bridged > 0)
        drawWarnings.add(QStringLiteral("%1 gaps between cues too short for the player's decoder "
                                        "to clear the picture and draw the next cue: the cue "
                                        "before stays up until the next one")
                             .arg(bridged),
                         0);
    if (crowded > 0)
        drawWarnings.add(QStringLiteral("more than %1 cues at once: only the newest %1 are shown")
                             .arg(kMaxShown),
                         0);
    if (warnings) {
        *warnings += data.warnings.lines(data.file);
        *warnings += drawWarnings.lines(data.file);
    }
    return true;
}

} // namespace bdforge
