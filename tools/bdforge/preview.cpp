// Menu preview: each menu page as a player composes it. libbluray plays the
// disc and drives the menu; its overlay output, the interactive-graphics plane
// as decoded, is laid over the first frame of the menu's background.

#include "preview.h"

#include "discverify.h"

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/navcmd.h>

#include <libbluray/bluray.h>
#include <libbluray/filesystem.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace bdcli {

const char* PreviewUsage =
    "Usage: bdforge preview OUTDIR [--menu N] [--out DIR]\n"
    "  Plays the disc in OUTDIR with libbluray and writes, for every menu (or menu N only),\n"
    "  PNG pictures of the menu page as a player composes it: menuM-page.png as first shown,\n"
    "  then menuM-buttonB-selected.png and menuM-buttonB-activated.png for each button B.\n"
    "  Pictures go to DIR, by default OUTDIR/preview.\n";

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Bounds-checked big-endian reads; any read past the end clears ok().
class Bytes {
public:
    explicit Bytes(const QByteArray& b) : m_data(b) {}
    bool ok() const { return m_ok; }
    unsigned u8(qint64 at) { return has(at, 1) ? uchar(m_data[int(at)]) : 0; }
    unsigned u16(qint64 at) { return u8(at) << 8 | u8(at + 1); }
    bool has(qint64 at, qint64 n) {
        if (at < 0 || n < 0 || at + n > m_data.size())
            m_ok = false;
        return m_ok;
    }

private:
    const QByteArray& m_data;
    bool m_ok = true;
};

// --- colour ---------------------------------------------------------------

struct YcbcrMatrix {
    double kr;
    double kb;
    bool fullRange;
};

constexpr YcbcrMatrix Bt601{0.299, 0.114, false};
constexpr YcbcrMatrix Bt709{0.2126, 0.0722, false};

// Players take HD graphics and HD video as BT.709, SD as BT.601.
YcbcrMatrix matrixForHeight(int height) {
    return height > 576 ? Bt709 : Bt601;
}

int clamp8(double v) {
    return v <= 0.0 ? 0 : v >= 255.0 ? 255 : int(v + 0.5);
}

QRgb ycbcrToRgb(int y, int cb, int cr, const YcbcrMatrix& m) {
    const double luma = m.fullRange ? y : (y - 16) * 255.0 / 219.0;
    const double scale = m.fullRange ? 1.0 : 255.0 / 224.0;
    const double pb = (cb - 128) * scale;
    const double pr = (cr - 128) * scale;
    const double r = luma + 2.0 * (1.0 - m.kr) * pr;
    const double b = luma + 2.0 * (1.0 - m.kb) * pb;
    const double g = (luma - m.kr * r - m.kb * b) / (1.0 - m.kr - m.kb);
    return qRgb(clamp8(r), clamp8(g), clamp8(b));
}

// --- the disc as libbluray reads it ----------------------------------------

// Serves the disc folder to libbluray, with some files replaced by bytes held
// here (the movie objects of a preview that starts in another menu).
class DiscFiles {
public:
    explicit DiscFiles(const QString& root) : m_root(root) {}
    void replace(const QString& relPath, const QByteArray& bytes) {
        m_replaced.insert(relPath, bytes);
    }

    static BD_FILE_H* openFile(void* handle, const char* relPath);
    static BD_DIR_H* openDir(void* handle, const char* relPath);

private:
    static QString clean(const char* relPath) {
        QString rel = QDir::cleanPath(QFile::decodeName(relPath));
        while (rel.startsWith(QLatin1Char('/')))
            rel.remove(0, 1);
        return rel;
    }

    QString m_root;
    QHash<QString, QByteArray> m_replaced;
};

QIODevice* device(BD_FILE_H* file) {
    return static_cast<QIODevice*>(file->internal);
}

void fileClose(BD_FILE_H* file) {
    delete device(file);
    delete file;
}

int64_t fileSeek(BD_FILE_H* file, int64_t offset, int32_t origin) {
    QIODevice* d = device(file);
    const qint64 base = origin == SEEK_CUR ? d->pos() : origin == SEEK_END ? d->size() : 0;
    const qint64 to = base + offset;
    if (to < 0 || to > d->size() || !d->seek(to))
        return -1;
    return to;
}

int64_t fileTell(BD_FILE_H* file) {
    return device(file)->pos();
}

int fileEof(BD_FILE_H* file) {
    return device(file)->atEnd() ? 1 : 0;
}

int64_t fileRead(BD_FILE_H* file, uint8_t* buf, int64_t size) {
    if (size < 0)
        return -1;
    return device(file)->read(reinterpret_cast<char*>(buf), size);
}

int64_t fileWrite(BD_FILE_H*, const uint8_t*, int64_t) {
    return -1; // the disc is read only
}

BD_FILE_H* DiscFiles::openFile(void* handle, const char* relPath) {
    auto* self = static_cast<DiscFiles*>(handle);
    const QString rel = clean(relPath);
    std::unique_ptr<QIODevice> dev;
    const auto replaced = self->m_replaced.constFind(rel);
    if (replaced != self->m_replaced.constEnd()) {
        auto* buffer = new QBuffer;
        buffer->setData(*replaced);
        dev.reset(buffer);
    } else {
        dev.reset(new QFile(QDir(self->m_root).filePath(rel)));
    }
    if (!dev->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    auto* file = new BD_FILE_H;
    std::memset(file, 0, sizeof *file);
    file->internal = dev.release();
    file->close = fileClose;
    file->seek = fileSeek;
    file->tell = fileTell;
    file->eof = fileEof;
    file->read = fileRead;
    file->write = fileWrite;
    return file;
}

struct DirEntries {
    QStringList names;
    int next = 0;
};

void dirClose(BD_DIR_H* dir) {
    delete static_cast<DirEntries*>(dir->internal);
    delete dir;
}

int dirRead(BD_DIR_H* dir, BD_DIRENT* entry) {
    auto* e = static_cast<DirEntries*>(dir->internal);
    if (e->next >= e->names.size())
        return 1;
    const QByteArray name = QFile::encodeName(e->names.at(e->next++));
    qstrncpy(entry->d_name, name.constData(), sizeof entry->d_name);
    return 0;
}

BD_DIR_H* DiscFiles::openDir(void* handle, const char* relPath) {
    auto* self = static_cast<DiscFiles*>(handle);
    const QDir dir(QDir(self->m_root).filePath(clean(relPath)));
    if (!dir.exists())
        return nullptr;
    auto* entries = new DirEntries;
    entries->names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    auto* d = new BD_DIR_H;
    d->internal = entries;
    d->close = dirClose;
    d->read = dirRead;
    return d;
}

// Movie objects with the First Play object (`object`) replaced by "play
// playlist `playlist`": a menu other than the first starts as if a button had
// played its playlist.
bool startingInPlaylist(const QByteArray& movieObjects, unsigned object, int playlist,
                        QByteArray* out) {
    Bytes b(movieObjects);
    if (!movieObjects.startsWith("MOBJ") || object >= b.u16(48))
        return false;
    qint64 start = 50;
    for (unsigned i = 0; i < object && b.ok(); ++i)
        start += 4 + 12 * qint64(b.u16(start + 2));
    const qint64 end = start + 4 + 12 * qint64(b.u16(start + 2));
    if (!b.ok() || !b.has(0, end))
        return false;

    BD_COMMAND play;
    VM_Branch_Play_List(static_cast<unsigned short>(playlist), 0, 0, play.bytes);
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
    const quint32 extension = b.u16(8) << 16 | b.u16(10);
    if (extension != 0)
        put32(8, quint32(qint64(extension) + result.size() - movieObjects.size()));
    *out = result;
    return true;
}

// --- the interactive-graphics plane ----------------------------------------

// Keeps the plane as libbluray composes it, and a copy of it at every flush:
// what the screen shows.
class GraphicsPlane {
public:
    static void overlay(void* handle, const BD_OVERLAY* const ov) {
        if (ov && ov->plane == BD_OVERLAY_IG)
            static_cast<GraphicsPlane*>(handle)->event(*ov);
    }
    const QImage& shown() const { return m_shown; }
    int flushes() const { return m_flushes; }

private:
    void event(const BD_OVERLAY& ov);
    void draw(const BD_OVERLAY& ov);
    void wipe(const QRect& area);

    QImage m_plane; // ARGB32, not premultiplied
    QImage m_shown;
    YcbcrMatrix m_matrix = Bt709;
    int m_flushes = 0;
};

void GraphicsPlane::event(const BD_OVERLAY& ov) {
    switch (ov.cmd) {
    case BD_OVERLAY_INIT:
        m_plane = QImage(ov.w, ov.h, QImage::Format_ARGB32);
        m_plane.fill(0);
        m_matrix = matrixForHeight(ov.h);
        break;
    case BD_OVERLAY_CLOSE:
        m_plane = QImage();
        break;
    case BD_OVERLAY_CLEAR:
        if (!m_plane.isNull())
            m_plane.fill(0);
        break;
    case BD_OVERLAY_WIPE:
        wipe(QRect(ov.x, ov.y, ov.w, ov.h));
        break;
    case BD_OVERLAY_DRAW:
        draw(ov);
        break;
    case BD_OVERLAY_FLUSH:
        if (!m_plane.isNull()) {
            m_shown = m_plane.copy();
            ++m_flushes;
        }
        break;
    default: // HIDE: the plane is empty already
        break;
    }
}

void GraphicsPlane::wipe(const QRect& area) {
    const QRect r = area & m_plane.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(m_plane.scanLine(y));
        std::fill(line + r.left(), line + r.right() + 1, QRgb(0));
    }
}

// The object arrives as runs of palette indices; a run of length 0 ends a line.
void GraphicsPlane::draw(const BD_OVERLAY& ov) {
    if (m_plane.isNull() || !ov.img || !ov.palette)
        return;
    QRgb colours[256];
    for (int i = 0; i < 256; ++i) {
        const BD_PG_PALETTE_ENTRY& e = ov.palette[i];
        colours[i] = (ycbcrToRgb(e.Y, e.Cb, e.Cr, m_matrix) & 0xFFFFFFu) | QRgb(e.T) << 24;
    }
    const qint64 pixels = qint64(ov.w) * ov.h;
    qint64 done = 0;
    int x = 0;
    int y = 0;
    for (const BD_PG_RLE_ELEM* run = ov.img; done < pixels && y < ov.h; ++run) {
        if (run->len == 0) {
            x = 0;
            ++y;
            continue;
        }
        const int py = ov.y + y;
        if (py < m_plane.height()) {
            QRgb* line = reinterpret_cast<QRgb*>(m_plane.scanLine(py));
            const int from = ov.x + x;
            const int to = std::min({ov.x + x + int(run->len), ov.x + int(ov.w), m_plane.width()});
            const QRgb c = colours[run->color & 0xFF];
            for (int px = from; px < to; ++px)
                line[px] = c;
        }
        x += run->len;
        done += run->len;
    }
}

// --- the background ---------------------------------------------------------

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

bool frameToImage(const AVFrame* f, QImage* out, QString* error) {
    const auto format = AVPixelFormat(f->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const uint64_t unsupported = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                 AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE |
                                 AV_PIX_FMT_FLAG_HWACCEL;
    if (!d || (d->flags & unsupported) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        d->nb_components < 3 || d->comp[0].depth < 8 || d->comp[0].depth > 16) {
        *error = QStringLiteral("its picture format %1 is not a planar YCbCr format")
                     .arg(QLatin1String(d ? d->name : "unknown"));
        return false;
    }
    YcbcrMatrix m = matrixForHeight(f->height);
    switch (f->colorspace) {
    case AVCOL_SPC_BT709:
        m = Bt709;
        break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
        m = Bt601;
        break;
    default:
        break;
    }
    m.fullRange = f->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                  format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                  format == AV_PIX_FMT_YUVJ440P;

    auto sample = [&](int c, int x, int y) {
        const AVComponentDescriptor& comp = d->comp[c];
        const uint8_t* p = f->data[comp.plane] + qint64(y) * f->linesize[comp.plane] +
                           qint64(x) * comp.step + comp.offset;
        if (comp.depth <= 8)
            return int(p[0] >> comp.shift);
        const int v = (p[0] | p[1] << 8) >> comp.shift;
        return v >> (comp.depth - 8);
    };
    QImage img(f->width, f->height, QImage::Format_RGB32);
    for (int y = 0; y < f->height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const int cy = y >> d->log2_chroma_h;
        for (int x = 0; x < f->width; ++x) {
            const int cx = x >> d->log2_chroma_w;
            line[x] = ycbcrToRgb(sample(0, x, y), sample(1, cx, cy), sample(2, cx, cy), m);
        }
    }
    *out = img;
    return true;
}

// --- the menu layout --------------------------------------------------------

struct ButtonRecord {
    PreviewButton button;
    int selectedObject = 0xFFFF;
};

struct MenuLayout {
    QSize page;
    QVector<ButtonRecord> buttons; // the button each overlap group shows at first
    QHash<int, QSize> objects;
    bool complete = false; // an interactive composition was read whole
    bool ended = false;    // and the display set after it ended
};

// Skips one effect sequence (in or out effects of a page).
qint64 skipEffects(Bytes& b, qint64 pos) {
    const unsigned windows = b.u8(pos);
    pos += 1 + 9 * qint64(windows);
    const unsigned effects = b.u8(pos++);
    for (unsigned e = 0; e < effects && b.ok(); ++e) {
        pos += 4; // duration and palette
        const unsigned objects = b.u8(pos++);
        for (unsigned o = 0; o < objects && b.ok(); ++o)
            pos += (b.u8(pos + 3) & 0x80) ? 16 : 8; // cropped objects carry a crop rectangle
    }
    return pos;
}

// The buttons of page 0, the page a menu opens on.
bool readComposition(const QByteArray& data, MenuLayout* layout) {
    Bytes b(data);
    qint64 pos = 3; // composition length
    const bool multiplexed = !(b.u8(pos) & 0x80);
    pos += 1 + (multiplexed ? 10 : 0) + 3; // time-outs, user time-out
    const unsigned pages = b.u8(pos++);
    for (unsigned p = 0; p < pages && b.ok(); ++p) {
        const unsigned pageId = b.u8(pos);
        pos += 10; // id, version, user-operation mask
        pos = skipEffects(b, pos);
        pos = skipEffects(b, pos);
        pos += 6; // animation rate, default selected and activated buttons, palette
        const unsigned groups = b.u8(pos++);
        for (unsigned g = 0; g < groups && b.ok(); ++g) {
            const unsigned enabled = b.u16(pos);
            const unsigned count = b.u8(pos + 2);
            pos += 3;
            for (unsigned i = 0; i < count && b.ok(); ++i) {
                const unsigned id = b.u16(pos);
                if (pageId == 0 && id == enabled) {
                    ButtonRecord r;
                    r.button.id = int(id);
                    r.button.autoAction = b.u8(pos + 4) & 0x80;
                    r.button.x = int(b.u16(pos + 5));
                    r.button.y = int(b.u16(pos + 7));
                    // Without repetition a player shows the last object of the state.
                    const unsigned first = b.u16(pos + 23);
                    const unsigned last = b.u16(pos + 25);
                    const bool repeat = b.u8(pos + 27) & 0x80;
                    r.selectedObject = int(!repeat && last < 0xFFFE ? last : first);
                    layout->buttons.append(r);
                }
                pos += 35 + 12 * qint64(b.u16(pos + 33));
            }
        }
        if (pageId == 0)
            break;
    }
    return b.ok();
}

void readSegment(unsigned type, const QByteArray& seg, QByteArray* ics, MenuLayout* layout) {
    Bytes b(seg);
    if (type == 0x18 && !layout->complete && seg.size() >= 9) {
        const unsigned sequence = b.u8(8);
        if (sequence & 0x80) {
            layout->page = QSize(int(b.u16(0)), int(b.u16(2)));
            *ics = seg.mid(9);
        } else {
            ics->append(seg.mid(9));
        }
        if (sequence & 0x40)
            layout->complete = readComposition(*ics, layout);
    } else if (type == 0x15 && seg.size() >= 11 && (b.u8(3) & 0x80)) {
        layout->objects.insert(int(b.u16(0)), QSize(int(b.u16(7)), int(b.u16(9))));
    } else if (type == 0x80 && layout->complete) {
        layout->ended = true;
    }
}

void readPes(const QByteArray& pes, QByteArray* ics, MenuLayout* layout) {
    if (pes.size() < 9 || !pes.startsWith(QByteArray("\0\0\1", 3)))
        return;
    const QByteArray payload = pes.mid(9 + uchar(pes[8]));
    Bytes b(payload);
    qint64 pos = 0;
    while (pos + 3 <= payload.size() && !layout->ended) {
        const unsigned type = b.u8(pos);
        const unsigned length = b.u16(pos + 1);
        if (pos + 3 + length > payload.size())
            break;
        readSegment(type, payload.mid(int(pos + 3), int(length)), ics, layout);
        pos += 3 + length;
    }
}

// Reads the first display set of the menu stream on `pid`: the page size, the
// buttons of page 0 and the sizes of the objects.
bool readMenuLayout(const QString& path, int pid, MenuLayout* layout, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(native(path));
        return false;
    }
    QByteArray ics;
    QByteArray pes;
    bool inPes = false;
    // Blu-ray clips carry 192-byte source packets; plain 188-byte ones are read too.
    const int packetSize = f.peek(5).size() == 5 && f.peek(5).at(4) == 0x47 ? 192 : 188;
    while (!layout->ended) {
        const QByteArray chunk = f.read(packetSize * 1024);
        if (chunk.isEmpty())
            break;
        const int skip = packetSize - 188;
        for (int at = 0; at + packetSize <= chunk.size() && !layout->ended; at += packetSize) {
            const auto* ts = reinterpret_cast<const uchar*>(chunk.constData()) + at + skip;
            if (ts[0] != 0x47) {
                *error = QStringLiteral("%1 is not a transport stream").arg(native(path));
                return false;
            }
            if (((ts[1] << 8 | ts[2]) & 0x1FFF) != pid)
                continue;
            const int control = ts[3] >> 4 & 3;
            const int start = 4 + ((control & 2) ? 1 + ts[4] : 0);
            if (!(control & 1) || start >= 188)
                continue;
            if (ts[1] & 0x40) {
                if (inPes)
                    readPes(pes, &ics, layout);
                pes.clear();
                inPes = true;
            }
            if (inPes)
                pes.append(reinterpret_cast<const char*>(ts) + start, 188 - start);
        }
    }
    if (inPes && !layout->ended)
        readPes(pes, &ics, layout);
    if (!layout->complete) {
        *error = QStringLiteral("%1 holds no interactive composition on PID 0x%2")
                     .arg(native(path))
                     .arg(pid, 4, 16, QLatin1Char('0'));
        return false;
    }
    for (ButtonRecord& r : layout->buttons) {
        const QSize s = layout->objects.value(r.selectedObject);
        r.button.width = s.width();
        r.button.height = s.height();
    }
    return true;
}

// A point inside the button's selected picture that no earlier overlap group
// covers: a player picks the first group under the pointer.
bool pointerPosition(const QVector<ButtonRecord>& buttons, int index, QPoint* at) {
    const PreviewButton& b = buttons[index].button;
    const QRect own(b.x, b.y, b.width, b.height);
    if (own.isEmpty())
        return false;
    auto covered = [&](const QPoint& p) {
        for (int i = 0; i < index; ++i) {
            const PreviewButton& o = buttons[i].button;
            if (QRect(o.x, o.y, o.width, o.height).contains(p))
                return true;
        }
        return false;
    };
    if (!covered(own.center())) {
        *at = own.center();
        return true;
    }
    const int steps = 16;
    for (int j = 0; j < steps; ++j) {
        for (int i = 0; i < steps; ++i) {
            const QPoint p(own.left() + own.width() * (2 * i + 1) / (2 * steps),
                           own.top() + own.height() * (2 * j + 1) / (2 * steps));
            if (!covered(p)) {
                *at = p;
                return true;
            }
        }
    }
    return false;
}

// --- playing a menu -----------------------------------------------------------

QStringList* g_playerMessages = nullptr;

void collectPlayerMessage(const char* message) {
    const QString m = QStringLiteral("libbluray: ") + QString::fromUtf8(message).trimmed();
    // The disc is handed over as files, not as an image: libbluray's look for
    // an image without a path is expected to fail.
    if (!g_playerMessages || m.contains(QLatin1String("failed opening UDF image (null)")) ||
        g_playerMessages->contains(m))
        return;
    g_playerMessages->append(m);
}

// Reads this much of a menu playlist at most while waiting for its page.
constexpr int MaxReads = 2000;

// One run of the disc from its start until a menu page shows, then the user's
// input to it.
class MenuPlayer {
public:
    MenuPlayer(const QString& root, int menu, const QByteArray& movieObjects) : m_files(root) {
        m_menu = menu;
        if (!movieObjects.isEmpty()) {
            m_files.replace(QStringLiteral("BDMV/MovieObject.bdmv"), movieObjects);
            m_files.replace(QStringLiteral("BDMV/BACKUP/MovieObject.bdmv"), movieObjects);
        }
    }
    ~MenuPlayer() {
        if (m_bd)
            bd_close(m_bd);
    }
    MenuPlayer(const MenuPlayer&) = delete;
    MenuPlayer& operator=(const MenuPlayer&) = delete;

    bool start(QString* error);
    bool select(const PreviewButton& button, const QPoint& at, QString* error);
    bool activate(const PreviewButton& button, QString* error);
    const QImage& shown() const { return m_plane.shown(); }

private:
    bool event(const BD_EVENT& ev, QString* error);

    DiscFiles m_files;
    GraphicsPlane m_plane;
    BLURAY* m_bd = nullptr;
    int m_menu = 0;
    qint64 m_playlist = -1;
};

bool MenuPlayer::event(const BD_EVENT& ev, QString* error) {
    switch (ev.event) {
    case BD_EVENT_PLAYLIST:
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
        bd_read_skip_still(m_bd);
        break;
    default:
        break;
    }
    return true;
}

bool MenuPlayer::start(QString* error) {
    m_bd = bd_init();
    if (!m_bd || !bd_open_files(m_bd, &m_files, DiscFiles::openDir, DiscFiles::openFile)) {
        *error = QStringLiteral("libbluray cannot open the disc");
        return false;
    }
    bd_register_overlay_proc(m_bd, &m_plane, GraphicsPlane::overlay);
    bd_get_event(m_bd, nullptr);
    if (!bd_play(m_bd)) {
        *error = QStringLiteral("libbluray cannot start the disc");
        return false;
    }
    std::vector<unsigned char> buf(6144 * 10);
    for (int i = 0; i < MaxReads && m_plane.flushes() == 0; ++i) {
        BD_EVENT ev;
        const int n = bd_read_ext(m_bd, buf.data(), int(buf.size()), &ev);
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
                                      .arg(m_playlist, 5, 10, QLatin1Char('0'));
        return false;
    }
    if (m_playlist != m_menu) {
        *error = QStringLiteral("the page shown belongs to playlist %1, not %2")
                     .arg(m_playlist, 5, 10, QLatin1Char('0'))
                     .arg(m_menu, 5, 10, QLatin1Char('0'));
        return false;
    }
    return true;
}

bool MenuPlayer::select(const PreviewButton& button, const QPoint& at, QString* error) {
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
    if (bd_user_input(m_bd, -1, BD_VK_ENTER) < 0) {
        *error = QStringLiteral("button %1 cannot be activated").arg(button.id);
        return false;
    }
    return true;
}

// The background with the plane laid over it, as a player mixes them.
QImage compose(const QImage& background, const QImage& plane) {
    QImage out(plane.size(), QImage::Format_RGB32);
    for (int y = 0; y < plane.height(); ++y) {
        const QRgb* bg = reinterpret_cast<const QRgb*>(background.constScanLine(y));
        const QRgb* ig = reinterpret_cast<const QRgb*>(plane.constScanLine(y));
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < plane.width(); ++x) {
            const int a = qAlpha(ig[x]);
            auto mix = [a](int over, int under) {
                return (over * a + under * (255 - a) + 127) / 255;
            };
            o[x] = qRgb(mix(qRed(ig[x]), qRed(bg[x])), mix(qGreen(ig[x]), qGreen(bg[x])),
                        mix(qBlue(ig[x]), qBlue(bg[x])));
        }
    }
    return out;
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
    BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, uint32_t(menu), 0);
    if (!ti || ti->clip_count == 0) {
        if (ti)
            bd_free_title_info(ti);
        *error = QStringLiteral("playlist %1 cannot be read").arg(menu, 5, 10, QLatin1Char('0'));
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
                QStringLiteral("BDMV/PLAYLIST/%1.mpls").arg(menu, 5, 10, QLatin1Char('0'))));
            ok = subPath < pl.subPathItems.size();
            if (ok)
                clips->graphics = streamPath(disc, pl.subPathItems.at(subPath));
        }
    }
    if (!ok)
        *error = QStringLiteral("playlist %1 carries no interactive-graphics stream")
                     .arg(menu, 5, 10, QLatin1Char('0'));
    bd_free_title_info(ti);
    return ok;
}

struct MessageCollector {
    QStringList messages;
    MessageCollector() {
        g_playerMessages = &messages;
        bd_set_debug_handler(collectPlayerMessage);
    }
    ~MessageCollector() {
        bd_set_debug_handler(nullptr);
        g_playerMessages = nullptr;
    }
};

BLURAY* openDisc(const QString& disc) {
    return bd_open(QFile::encodeName(disc).constData(), nullptr);
}

} // namespace

bool firstVideoFrame(const QString& m2tsPath, QImage* frame, QString* error) {
    AVFormatContext* fmt = nullptr;
    int rc = avformat_open_input(&fmt, QFile::encodeName(m2tsPath).constData(), nullptr, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(native(m2tsPath), avError(rc));
        return false;
    }
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    struct Release {
        AVFormatContext** fmt;
        AVCodecContext** ctx;
        AVPacket** pkt;
        AVFrame** f;
        ~Release() {
            av_frame_free(f);
            av_packet_free(pkt);
            avcodec_free_context(ctx);
            avformat_close_input(fmt);
        }
    } release{&fmt, &ctx, &pkt, &f};

    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(native(m2tsPath), why);
        return false;
    };
    if (!pkt || !f)
        return fail(QStringLiteral("out of memory"));
    if ((rc = avformat_find_stream_info(fmt, nullptr)) < 0)
        return fail(avError(rc));
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return fail(QStringLiteral("no video stream FFmpeg can decode"));
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) < 0 ||
        (rc = avcodec_open2(ctx, codec, nullptr)) < 0)
        return fail(QStringLiteral("the video decoder cannot be opened"));
    for (;;) {
        const int read = av_read_frame(fmt, pkt);
        if (read >= 0 && pkt->stream_index != index) {
            av_packet_unref(pkt);
            continue;
        }
        avcodec_send_packet(ctx, read >= 0 ? pkt : nullptr);
        av_packet_unref(pkt);
        const int got = avcodec_receive_frame(ctx, f);
        if (got == 0) {
            QString why;
            if (!frameToImage(f, frame, &why))
                return fail(why);
            return true;
        }
        if (got != AVERROR(EAGAIN) || read < 0)
            return fail(QStringLiteral("no picture could be decoded"));
    }
}

int previewMenuCount(const QString& discDir, QString* error) {
    MessageCollector quiet;
    BLURAY* bd = openDisc(discDir);
    const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
    if (!info || !info->bluray_detected) {
        if (bd)
            bd_close(bd);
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
    bd_close(bd);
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
        BLURAY* bd = openDisc(disc);
        const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
        if (!info || !info->bluray_detected) {
            if (bd)
                bd_close(bd);
            *error = QStringLiteral("libbluray cannot open %1 as a Blu-ray disc").arg(native(disc));
            return false;
        }
        if (info->first_play_supported && info->first_play)
            firstPlay = info->first_play->id_ref;
        const bool ok = menuClips(bd, disc, menu, &clips, error);
        bd_close(bd);
        if (!ok)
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
        QFile f(QDir(disc).filePath(QStringLiteral("BDMV/MovieObject.bdmv")));
        if (!f.open(QIODevice::ReadOnly) ||
            !startingInPlaylist(f.readAll(), firstPlay, menu, &movieObjects)) {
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
        err << "bdforge: " << problem << "\n" << PreviewUsage;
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
    if (!QFileInfo(QDir(disc).filePath(QStringLiteral("BDMV"))).isDir()) {
        err << "bdforge: " << native(disc) << " is not a disc folder (it has no BDMV folder)\n";
        return Invalid;
    }
    QString error;
    const int menus = previewMenuCount(disc, &error);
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
        MenuPreview preview;
        if (!previewMenu(disc, m, &preview, &error)) {
            err << "bdforge: menu " << m << ": " << error << "\n";
            result = Failed;
            continue;
        }
        out << "Menu " << m << ": " << preview.buttons.size() << " button(s) on a "
            << preview.page.width() << "x" << preview.page.height() << " page\n";
        for (const PreviewPicture& p : preview.pictures) {
            const QString path = QDir(outDir).filePath(p.name);
            if (!p.image.save(path, "PNG")) {
                err << "bdforge: cannot write " << native(path) << "\n";
                result = Failed;
                continue;
            }
            out << "  " << native(path) << "\n";
        }
        for (const QString& note : preview.playerMessages)
            out << "  note: " << note << "\n";
    }
    out.flush();
    err.flush();
    return result;
}

} // namespace bdcli
