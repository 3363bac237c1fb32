#ifndef BDFORGE_TEST_BADINPUTS_H
#define BDFORGE_TEST_BADINPUTS_H

// Broken inputs made from good clips, snapshots that show whether anything was
// changed, and the machine's means to make reads or writes fail: a user without
// rights (the tests run as root, where file modes do not stop reads), small and
// read-only file systems, a scripted fake tsMuxeR.

#include "support/testclips.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace badinput {

// ---- snapshots

// What a folder holds: every entry below it (files, folders, links) with its
// kind, mode and, for files, a digest of the content. `skip` names a sub-folder
// (relative path) left out, for the destination of a build.
inline QMap<QString, QByteArray> snapshot(const QString& root, const QString& skip = QString()) {
    QMap<QString, QByteArray> state;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        if (!skip.isEmpty() && (rel == skip || rel.startsWith(skip + QLatin1Char('/'))))
            continue;
        const QFileInfo info(path);
        // The modes as stored: owner, group and others, not what they mean to whoever looks.
        const int modes =
            int(info.permissions()) &
            ~int(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QByteArray entry = QByteArray::number(modes, 16) + ' ';
        if (info.isSymLink()) {
            entry += "link " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            entry += "dir";
        } else {
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // Modes do not hold root back; an unreadable file shows as such.
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
            entry += "file " + QByteArray::number(info.size()) + ' ' + hash.result().toHex();
        }
        state.insert(rel, entry);
    }
    return state;
}

inline QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Writes a file, making the folders it lies in.
inline bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() &&
           f.flush();
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An earlier disc in `dest` as a failed build must leave it: a tree with
// navigation files and a clip, and a note of the user's beside it.
inline bool writeEarlierDisc(const QString& dest) {
    return QDir().mkpath(dest + QStringLiteral("/BDMV/STREAM")) &&
           QDir().mkpath(dest + QStringLiteral("/BDMV/BACKUP")) &&
           QDir().mkpath(dest + QStringLiteral("/CERTIFICATE/BACKUP")) &&
           writeFile(dest + QStringLiteral("/BDMV/index.bdmv"), "earlier index") &&
           writeFile(dest + QStringLiteral("/BDMV/BACKUP/index.bdmv"), "earlier index") &&
           writeFile(dest + QStringLiteral("/BDMV/STREAM/00000.m2ts"), "earlier clip") &&
           writeFile(dest + QStringLiteral("/notes.txt"), "the user's notes");
}

// ---- broken inputs

// The kinds of bad input files, all named like a clip. Made from `good`, a
// Blu-ray style M2TS, into `path`; false when it could not be made.
enum InputKind {
    MissingFile,
    UnreadableFile,  // the clip, with no one allowed to read it
    FolderNotFile,   // a folder where the clip should be
    EmptyFile,       // 0 bytes
    CutInsidePacket, // the first 40 % and 100 bytes of a source packet
    HeadersOnly,     // the tables at the start, no picture
    TextFile,        // words, no packets
    ImageFile,       // a PNG picture
    Mp4File,         // H.264 and AC-3, in MP4 instead of a transport stream
    PlainTsFile,     // a transport stream of 188-byte packets, not 192
    NoProgramFile,   // the clip without its PAT and PMT
};

inline QByteArray packetsOf(const QByteArray& m2ts, int from, int count) {
    return m2ts.mid(from * 192, count * 192);
}

// The 13-bit PID of a 192-byte source packet.
inline int pidOf(const char* packet) {
    return ((uchar(packet[5]) & 0x1F) << 8) | uchar(packet[6]);
}

// H.264 and AC-3 in a container other than M2TS (ffmpeg's format name): "mpegts" gives a
// plain transport stream of 188-byte packets, as a broadcast recording would be.
inline QString otherContainerClip(const QString& name, const QString& format) {
    return testclips::generate(
        name, {QStringLiteral("-f"),       QStringLiteral("lavfi"),
               QStringLiteral("-i"),       QStringLiteral("testsrc2=size=720x576:rate=25"),
               QStringLiteral("-f"),       QStringLiteral("lavfi"),
               QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:sample_rate=48000"),
               QStringLiteral("-t"),       QStringLiteral("1"),
               QStringLiteral("-c:v"),     QStringLiteral("libx264"),
               QStringLiteral("-preset"),  QStringLiteral("ultrafast"),
               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
               QStringLiteral("-c:a"),     QStringLiteral("ac3"),
               QStringLiteral("-ac"),      QStringLiteral("2"),
               QStringLiteral("-f"),       format});
}

inline bool makeInput(InputKind kind, const QString& good, const QString& path) {
    const QByteArray clip = readFile(good);
    if (clip.size() < 192 * 100)
        return false;
    switch (kind) {
    case MissingFile:
        return !QFileInfo::exists(path);
    case UnreadableFile:
        return QFile::copy(good, path) && QFile::setPermissions(path, QFileDevice::Permissions());
    case FolderNotFile:
        return QDir().mkpath(path);
    case EmptyFile:
        return writeFile(path, QByteArray());
    case CutInsidePacket: {
        const int packets = clip.size() / 192 * 2 / 5;
        return writeFile(path, clip.left(packets * 192 + 100));
    }
    case HeadersOnly: {
        // Everything before the first packet of the video PID.
        int n = 0;
        while (n < clip.size() / 192 && pidOf(clip.constData() + n * 192) != 0x1011)
            ++n;
        return n > 0 && writeFile(path, packetsOf(clip, 0, n));
    }
    case TextFile: {
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "This is a note about a film, not the film itself.\n";
        return writeFile(path, text);
    }
    case ImageFile: {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(qRgb(10, 120, 200));
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && image.save(&f, "PNG");
    }
    case Mp4File: {
        const QString mp4 =
            otherContainerClip(QStringLiteral("badinput_clip.mp4"), QStringLiteral("mp4"));
        return !mp4.isEmpty() && QFile::copy(mp4, path);
    }
    case PlainTsFile: {
        const QString ts =
            otherContainerClip(QStringLiteral("badinput_plain.ts"), QStringLiteral("mpegts"));
        return !ts.isEmpty() && QFile::copy(ts, path);
    }
    case NoProgramFile: {
        QByteArray kept;
        for (int i = 0; i + 192 <= clip.size(); i += 192) {
            const int pid = pidOf(clip.constData() + i);
            if (pid != 0x0000 && pid != 0x0100 && pid != 0x0011)
                kept += clip.mid(i, 192);
        }
        return writeFile(path, kept);
    }
    }
    return false;
}

// Every kind with its row name, what MediaInfo finds in it, and the message of the
// clip-information maker (%1 the file, %2 its size; empty where FFmpeg cannot open
// it, whose failures carry no text).
struct BrokenInput {
    const char* name;
    InputKind kind;
    int tracks;
    QString error;
};

inline QVector<BrokenInput> brokenInputs() {
    const QString openFailed =
        QStringLiteral("get_m2ts_info: open file_name failed:filename='%1', errno=");
    const QString noProgram =
        QStringLiteral("get_m2ts_info: no program found in file_name:filename='%1'");
    return {
        {"missing", MissingFile, 0, openFailed + QStringLiteral("2")},
        {"unreadable", UnreadableFile, 0, openFailed + QStringLiteral("13")},
        {"a folder", FolderNotFile, 0, openFailed + QStringLiteral("21")},
        {"empty", EmptyFile, 0, QString()},
        {"cut inside a packet", CutInsidePacket, 2,
         QStringLiteral(
             "get_m2ts_info: file_name ends inside a source packet:filename='%1', size=%2")},
        {"tables without pictures", HeadersOnly, 0,
         QStringLiteral(
             "get_m2ts_info: no entry point found in file_name:filename='%1', pid=0x1011")},
        {"text", TextFile, 0, QString()},
        {"picture", ImageFile, 0, noProgram},
        {"MP4", Mp4File, 2, noProgram},
        {"188-byte packets", PlainTsFile, 2,
         QStringLiteral("get_m2ts_info: file_name is not made of 192-byte source "
                        "packets:filename='%1'")},
        {"no program", NoProgramFile, 2, noProgram},
    };
}

// What the title stage says when the clip-information maker gave no text.
inline QString noClipInfoMessage(const QString& file) {
    return QStringLiteral("The clip information of %1 cannot be made.")
        .arg(QDir::toNativeSeparators(file));
}

// ---- a user without rights

// While it lives, file access is checked as the unprivileged user "nobody"
// (effective ids only; the real ids stay root, so it can be undone). Only
// needed where the test runs as root, for whom file modes do not count.
class Unprivileged {
public:
    Unprivileged() {
        if (geteuid() != 0) {
            m_active = true; // rights are checked already
            return;
        }
        if (setegid(65534) != 0)
            return;
        if (seteuid(65534) != 0) {
            setegid(0);
            return;
        }
        m_dropped = true;
        m_active = true;
    }
    ~Unprivileged() {
        if (m_dropped) {
            seteuid(0);
            setegid(0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    // Whether modes are now obeyed.
    bool active() const { return m_active; }

private:
    bool m_dropped = false;
    bool m_active = false;
};

// Lets "nobody" into a folder made by root (QTemporaryDir makes them 0700).
inline bool openFolderToAll(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
}

// Gives the owner back every right on a tree that a case closed, so that the
// temporary folder can be removed by a user who is not root.
inline void reopenTree(const QString& root) {
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    QFile::setPermissions(root, QFile::permissions(root) | QFileDevice::ReadOwner |
                                    QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOwner |
                                       QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

// ---- file systems

// A small tmpfs mounted on a folder for as long as the object lives; the
// machine may not allow it (not root, no mount rights in a container).
class SmallFileSystem {
public:
    // `inodes` limits the number of files and folders (the root counts); 0 for no limit.
    SmallFileSystem(const QString& folder, qint64 bytes, qint64 inodes = 0) : m_folder(folder) {
        QDir().mkpath(folder);
        QByteArray options = "size=" + QByteArray::number((bytes + 4095) / 4096 * 4) + "k";
        if (inodes > 0)
            options += ",nr_inodes=" + QByteArray::number(inodes);
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                    options.constData()) == 0)
            m_mounted = true;
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // Makes it read-only from now on.
    bool makeReadOnly() {
        return m_mounted && ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs",
                                    MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QString m_folder;
    QString m_error;
    bool m_mounted = false;
};

// ---- a scripted tsMuxeR

// The library runs the file "tsMuxeR" beside the running executable. The fake
// put there hands every run to "mux.sh" beside it, which the test writes.
inline QString fakeTsMuxerPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tsMuxeR");
}

inline QString muxScriptPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mux.sh");
}

inline bool installFakeTsMuxer() {
    QFile::remove(fakeTsMuxerPath());
    if (!writeFile(fakeTsMuxerPath(),
                   "#!/bin/sh\nexec /bin/sh \"$(dirname \"$0\")/mux.sh\" \"$@\"\n"))
        return false;
    return QFile::setPermissions(fakeTsMuxerPath(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadGroup |
                                                        QFile::ExeGroup);
}

inline bool setMuxScript(const QByteArray& script) {
    return writeFile(muxScriptPath(), script);
}

// tsMuxeR as the build has it: the stand-in, with the meta file kept as `metaCopy`
// so that a test can read what tsMuxeR was given.
inline QByteArray standInScript(const QString& standIn, const QString& metaCopy = QString()) {
    QByteArray script;
    if (!metaCopy.isEmpty())
        script += "[ $# -eq 2 ] && cp \"$1\" '" + QFile::encodeName(metaCopy) + "'\n";
    return script + "exec '" + QFile::encodeName(standIn) + "' \"$@\"\n";
}

// A tsMuxeR that dies of a segmentation fault, after a little output.
inline QByteArray crashingScript() {
    return "ulimit -c 0\n"
           "[ $# -eq 2 ] && printf 'partial' > \"$2\"\n"
           "kill -SEGV $$\n"
           "sleep 5\n";
}

// Whether the folder has the executable's name in it, so that a test writing
// its fake there cannot meet another one.
inline bool runsFromOwnFolder(const QString& folderName) {
    return QFileInfo(QCoreApplication::applicationDirPath()).fileName() == folderName;
}

} // namespace badinput

#endif
