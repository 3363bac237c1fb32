// `bdforge verify` on damaged navigation files. A small disc is written once with
// the library's writers; each input damages one of its playlists, clip
// information files or its movie objects: the first byte picks the file, the
// rest is laid over the file's bytes (exclusive or; bytes past its end are
// added). verify must end with 0 or 1 and its report, whatever libbluray makes
// of the file: libbluray runs in a child process, where a crash becomes a
// "libbluray crashed reading ..." problem. The command's own readers of the
// file also run here, in this process, where the sanitizers watch them.

#include "fuzz_support.h"

#include "discverify.h"

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <libbluray/log_control.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Disc {
    QTemporaryDir dir;
    QStringList files; // relative to the disc
    QVector<QByteArray> originals;
};

Disc* disc() {
    static Disc d;
    return &d;
}

tagPLAYLIST_STREAM stream(unsigned cls, unsigned short pid, unsigned char type,
                          unsigned char format, unsigned char rate) {
    tagPLAYLIST_STREAM s;
    std::memset(&s, 0, sizeof s);
    s.stream_class = cls;
    s.pid = pid;
    s.coding_type = type;
    s.format = format;
    s.rate = rate;
    if (cls == 2)
        std::memcpy(s.lang, "eng", 3);
    return s;
}

tagPLAYLIST_VIDEO clip(unsigned in, unsigned out) {
    tagPLAYLIST_VIDEO v;
    std::memset(&v, 0, sizeof v);
    v.in_time = in;
    v.out_time = out;
    v.stream_count = 2;
    v.streams = static_cast<tagPLAYLIST_STREAM*>(std::calloc(2, sizeof(tagPLAYLIST_STREAM)));
    v.streams[0] = stream(1, 0x1011, 0x1B, 6, 1);
    v.streams[1] = stream(2, 0x1100, 0x81, 3, 1);
    return v;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly), path);
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), path);
    FUZZ_CHECK(f.write(bytes) == bytes.size(), path);
}

// One menu (playlist 0, clips 0 and 1) and two titles (playlist 1, clips 2 and 3).
void writeDisc(Disc& d) {
    const QString root = d.dir.path();
    FUZZ_CHECK(createBDStructure(root) == 0, root);
    tagPLAYLIST_VIDEO menu = clip(600, 4600);
    playlist_build_menu(QFile::encodeName(bdPlaylistPath(root, 0)).constData(), &menu, 0);
    std::free(menu.streams);
    tagPLAYLIST_VIDEO titles[2] = {clip(600, 3600), clip(600, 5600)};
    playlist_build_video(QFile::encodeName(bdPlaylistPath(root, 1)).constData(), titles, 2, 0,
                         false);
    for (tagPLAYLIST_VIDEO& t : titles)
        std::free(t.streams);
    for (int c = 0; c < 4; ++c) {
        clipinfo_build_ig(QFile::encodeName(bdClipInfoPath(root, c)).constData(), 10);
        writeFile(bdStreamPath(root, c), QByteArray(1920, '\0'));
    }
    index_build(bdIndexPath(root), 2);
    movieobject_build(bdMovieObjectPath(root), 2, 0, false);
    d.files = QStringList{
        QStringLiteral("BDMV/PLAYLIST/00000.mpls"), QStringLiteral("BDMV/PLAYLIST/00001.mpls"),
        QStringLiteral("BDMV/CLIPINF/00001.clpi"), QStringLiteral("BDMV/CLIPINF/00002.clpi"),
        QStringLiteral("BDMV/MovieObject.bdmv")};
    for (const QString& f : d.files)
        d.originals.append(readFile(d.dir.filePath(f)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::application(argc, argv);
    bd_set_debug_mask(0);
    FUZZ_CHECK(disc()->dir.isValid(), QString());
    writeDisc(*disc());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Disc& d = *disc();
    const int which = data[0] % d.files.size();
    QByteArray bytes = d.originals[which];
    for (size_t i = 1; i < size; ++i) {
        const int at = int(i - 1);
        if (at < bytes.size())
            bytes[at] = char(uint8_t(bytes[at]) ^ data[i]);
        else
            bytes.append(char(data[i]));
    }
    const QString path = d.dir.filePath(d.files[which]);
    writeFile(path, bytes);

    // The command's own readers, in this process.
    if (which < 2) {
        const bdcli::PlaylistClips clips = bdcli::readPlaylistClips(path);
        FUZZ_CHECK(clips.ok || (clips.items.isEmpty() && clips.subPathItems.isEmpty()), QString());
    } else if (which == 4) {
        QVector<QVector<BD_COMMAND>> objects;
        bdcli::readMovieObjects(path, &objects);
    }

    QString report;
    QTextStream out(&report);
    const int result = bdcli::verifyDisc(d.dir.path(), out);
    out.flush();
    fuzz::print(QStringLiteral("%1: %2").arg(d.files[which]).arg(report.section('\n', -2)));
    FUZZ_CHECK(result == 0 || result == 1, QString::number(result));
    FUZZ_CHECK(report.startsWith(QStringLiteral("Disc: ")), report.left(200));
    FUZZ_CHECK((result == 0) == report.contains(QStringLiteral("\nOK: ")), report.right(300));
    if (report.contains(QStringLiteral(" crashed")))
        FUZZ_CHECK(report.contains(QStringLiteral("libbluray crashed")), report.right(300));

    writeFile(path, d.originals[which]);
    return 0;
}
