// The UDF writer's names and tree. Each input describes a small tree: names of
// any bytes (not UTF-8, beyond the Basic Multilingual Plane, long, deep, the
// same but for case) and, on disk, links. The first byte picks the way in:
//   bit 0 clear: the tree is made on disk as a disc folder (BDMV/index.bdmv and
//                the tree under BDMV, CERTIFICATE and beside them), walked and
//                written by DiscImage as `bdforge image` does;
//   bit 0 set:   the paths go to UdfImagePlan as they are, '/' and NUL included;
//                bit 1 also takes the first name as the volume label.
// A tree either becomes an image or is refused with a message; which one is
// decided here on its own from the names (strict UTF-8 within the BMP, at most
// 255 bytes of compressed Unicode a name and 1,023 a path), the tree (no path
// twice, no file as a folder, no link loop, nothing but files and folders). An
// image written is read back with libudfread and must hold exactly the tree,
// every file with its bytes.
//
// After the first byte, records: a kind byte (bits 0-1: file, folder, link to
// an earlier file, link to an earlier folder; bits 4-7: how often the name's
// bytes repeat, 1-16), the folder it goes in (an index into the folders made so
// far), the name's length and the name.

#include "fuzz_support.h"

#include "imagereader.h"

#include <bdforge/udf/discimage.h>
#include <bdforge/udf/udfimage.h>

#include <QCryptographicHash>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t kMaxRecords = 48;
const int kMaxLinks = 4;

const std::string& workDir() {
    static const std::string dir = [] {
        std::string pattern =
            (QDir(QStringLiteral("/dev/shm")).exists() ? std::string("/dev/shm")
                                                       : QDir::tempPath().toStdString()) +
            "/fuzz_udf_tree-XXXXXX";
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, QString::fromLocal8Bit(std::strerror(errno)));
        return pattern;
    }();
    return dir;
}

void removeTree(const std::string& path);

QString bytesText(const std::string& s) {
    QString out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Bytes of compressed Unicode for a strict UTF-8 name within the BMP without
// NUL; -1 for any other name.
int cs0Bytes(const std::string& name) {
    size_t i = 0;
    int chars = 0;
    bool wide = false;
    while (i < name.size()) {
        const unsigned char c = name[i];
        uint32_t cp = 0;
        size_t n = 0;
        if (c >= 0x01 && c <= 0x7F) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            n = 3;
        } else {
            return -1; // NUL, stray continuation, overlong lead, or beyond the BMP
        }
        if (i + n > name.size())
            return -1;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = name[i + k];
            if ((cc & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        wide = wide || cp > 0xFF;
        ++chars;
        i += n;
    }
    return 1 + chars * (wide ? 2 : 1);
}

struct Record {
    int kind = 0;
    size_t parent = 0;
    std::string name;
};

std::vector<Record> records(const uint8_t* data, size_t size) {
    std::vector<Record> out;
    size_t pos = 0;
    while (pos + 3 <= size && out.size() < kMaxRecords) {
        Record r;
        r.kind = data[pos] & 3;
        const int repeat = (data[pos] >> 4) + 1;
        r.parent = data[pos + 1];
        const size_t length = std::min<size_t>(data[pos + 2], size - pos - 3);
        const std::string part(reinterpret_cast<const char*>(data + pos + 3), length);
        pos += 3 + length;
        for (int k = 0; k < repeat; ++k)
            r.name += part;
        out.push_back(r);
    }
    return out;
}

QByteArray sha1(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// What the image holds: path (folders end in '/') to SHA-1 of the bytes. Names
// stay bytes: a QString would drop a byte order mark at a name's start.
using Tree = std::map<std::string, QByteArray>;

// Opened by name, not by path: libudfread also splits paths at backslashes.
void readTree(UDFDIR* d, const std::string& dir, Tree* out) {
    udfread_dirent entry;
    std::vector<std::string> subdirs;
    while (udfread_readdir(d, &entry)) {
        const std::string name = entry.d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir.empty() ? name : dir + "/" + name;
        if (entry.d_type == UDF_DT_DIR) {
            (*out)[path + "/"] = QByteArray();
            subdirs.push_back(name);
            continue;
        }
        UDFFILE* f = udfread_file_openat(d, name.c_str());
        FUZZ_CHECK(f, QStringLiteral("libudfread cannot open ") + bytesText(path));
        QByteArray bytes;
        char buf[4096];
        ssize_t n;
        while ((n = udfread_file_read(f, buf, sizeof buf)) > 0)
            bytes.append(buf, int(n));
        udfread_file_close(f);
        (*out)[path] = sha1(bytes);
    }
    for (const std::string& name : subdirs) {
        const std::string path = dir.empty() ? name : dir + "/" + name;
        UDFDIR* sub = udfread_opendir_at(d, name.c_str());
        FUZZ_CHECK(sub, QStringLiteral("libudfread cannot open the folder ") + bytesText(path));
        readTree(sub, path, out);
        udfread_closedir(sub);
    }
}

Tree readImage(const std::string& image) {
    imagereader::Udf udf;
    FUZZ_CHECK(udf.open(QFile::decodeName(image.c_str())),
               QStringLiteral("libudfread cannot open"));
    Tree tree;
    UDFDIR* root = udfread_opendir(udf.udf, "/");
    FUZZ_CHECK(root, QStringLiteral("libudfread cannot open the root"));
    readTree(root, std::string(), &tree);
    udfread_closedir(root);
    return tree;
}

QString treeText(const Tree& tree) {
    QStringList lines;
    for (const auto& e : tree)
        lines << bytesText(e.first);
    return lines.join(QLatin1Char('\n'));
}

void compare(const Tree& image, const Tree& expected) {
    for (const auto& e : expected) {
        const auto it = image.find(e.first);
        FUZZ_CHECK(it != image.end(), QStringLiteral("%1 is not in the image, which holds\n%2")
                                          .arg(bytesText(e.first), treeText(image)));
        FUZZ_CHECK(it->second == e.second,
                   QStringLiteral("%1 has other bytes").arg(bytesText(e.first)));
    }
    for (const auto& e : image)
        FUZZ_CHECK(expected.count(e.first),
                   QStringLiteral("the image holds %1 too").arg(bytesText(e.first)));
}

// ---- paths given to the plan as they are

void planPaths(const std::vector<Record>& recs, bool withLabel) {
    const std::string dir = workDir();
    // The writer takes a source's whole file: one file per size, made once.
    static const QByteArray content = [] {
        QByteArray bytes;
        for (int i = 0; i < 64; ++i)
            bytes += char(i * 7 + 1);
        return bytes;
    }();
    auto sourceOf = [&](size_t bytes) {
        const std::string path = dir + "/data-" + std::to_string(bytes);
        if (::access(path.c_str(), F_OK) != 0) {
            QFile f(QString::fromStdString(path));
            FUZZ_CHECK(f.open(QIODevice::WriteOnly) &&
                           f.write(content.left(int(bytes))) == qint64(bytes),
                       QString());
        }
        return path;
    };

    UdfImageOptions options;
    bool expectOk = true;
    size_t first = 0;
    if (withLabel && !recs.empty()) {
        options.label = recs[0].name;
        const int cs0 = cs0Bytes(options.label);
        expectOk = cs0 >= 0 && cs0 <= 127;
        first = 1;
    }

    std::vector<UdfImageEntry> entries;
    std::vector<std::string> folders{std::string()}; // paths of the folders given
    std::map<std::string, bool> tree;                // path to whether it is a folder
    Tree expected;
    for (size_t i = first; i < recs.size(); ++i) {
        const Record& r = recs[i];
        UdfImageEntry e;
        const std::string& parent = folders[r.parent % folders.size()];
        e.path = parent.empty() ? r.name : parent + "/" + r.name;
        e.directory = r.kind == 1 || r.kind == 3;
        if (!e.directory) {
            e.size = r.name.size() % (content.size() + 1);
            e.source = sourceOf(e.size);
        } else {
            folders.push_back(e.path);
        }
        entries.push_back(e);

        // The model: components, their names, the whole path's length.
        size_t start = 0;
        long pathBytes = 0;
        std::string prefix;
        while (true) {
            const size_t end = std::min(e.path.find('/', start), e.path.size());
            const std::string part = e.path.substr(start, end - start);
            const bool last = end == e.path.size();
            const int cs0 = cs0Bytes(part);
            if (part.empty() || part == "." || part == ".." || cs0 < 0 || cs0 > 255) {
                expectOk = false;
                break;
            }
            pathBytes += cs0 + (pathBytes > 0 ? 1 : 0);
            if (pathBytes > 1023) {
                expectOk = false;
                break;
            }
            prefix = prefix.empty() ? part : prefix + "/" + part;
            const bool folder = !last || e.directory;
            auto it = tree.find(prefix);
            if (it != tree.end()) {
                if (!folder || !it->second)
                    expectOk = false;
            } else {
                tree[prefix] = folder;
                expected[folder ? prefix + "/" : prefix] =
                    folder ? QByteArray() : sha1(content.left(int(e.size)));
            }
            if (last)
                break;
            start = end + 1;
        }
    }

    UdfImagePlan plan;
    std::string message;
    const int result = plan.plan(entries, options, &message);
    fuzz::print(QStringLiteral("plan: %1 %2").arg(result).arg(bytesText(message)));
    if (!expectOk) {
        FUZZ_CHECK(result == UDF_IMAGE_BAD_TREE && !message.empty(),
                   QStringLiteral("a tree that cannot be is planned (%1)").arg(result));
        return;
    }
    FUZZ_CHECK(result == UDF_IMAGE_OK,
               QStringLiteral("%1: %2").arg(result).arg(bytesText(message)));
    FUZZ_CHECK(plan.imageSize() % kUdfSectorSize == 0 && plan.writtenSize() <= plan.imageSize(),
               QString::number(plan.imageSize()));

    std::string image = dir + "/image-XXXXXX";
    const int fd = mkstemp(&image[0]);
    FUZZ_CHECK(fd >= 0, QString());
    const int written = plan.write(fd, image, nullptr, nullptr, &message);
    ::close(fd);
    FUZZ_CHECK(written == UDF_IMAGE_OK, QString::fromStdString(message));
    struct stat st;
    FUZZ_CHECK(::stat(image.c_str(), &st) == 0 && uint64_t(st.st_size) == plan.imageSize(),
               QString::number(st.st_size));
    compare(readImage(image), expected);
    ::unlink(image.c_str());
}

// ---- a disc folder on disk

struct Made {
    std::string path; // absolute
    bool folder = false;
};

void removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            ::closedir(d);
            for (const std::string& n : names)
                removeTree(path + "/" + n);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Walks a folder as the image takes it, links followed; false for what no image
// holds (a name, a link loop, a dangling link, anything but files and folders).
bool expectTree(const std::string& local, const std::string& disc, long pathBytes,
                std::set<std::pair<dev_t, ino_t>>& above, Tree* out, std::string* why) {
    struct stat st;
    if (::stat(local.c_str(), &st) != 0) {
        *why = "cannot be followed: " + disc;
        return false;
    }
    if (!above.insert({st.st_dev, st.st_ino}).second) {
        *why = "a link loop at " + disc;
        return false;
    }
    (*out)[disc + "/"] = QByteArray();
    std::vector<std::string> names;
    if (DIR* d = ::opendir(local.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    } else {
        *why = "cannot be read: " + disc;
        return false;
    }
    for (const std::string& n : names) {
        const int cs0 = cs0Bytes(n);
        if (cs0 < 0 || cs0 > 255) {
            *why = "the name " + n;
            return false;
        }
        const long bytes = pathBytes + 1 + cs0;
        if (bytes > 1023) {
            *why = "the path length at " + disc + "/" + n;
            return false;
        }
        const std::string child = local + "/" + n;
        struct stat cs;
        if (::stat(child.c_str(), &cs) != 0) {
            *why = "a dangling link " + disc + "/" + n;
            return false;
        }
        if (S_ISDIR(cs.st_mode)) {
            if (!expectTree(child, disc + "/" + n, bytes, above, out, why))
                return false;
        } else if (S_ISREG(cs.st_mode)) {
            const int fd = ::open(child.c_str(), O_RDONLY);
            FUZZ_CHECK(fd >= 0, QString());
            QByteArray bytes;
            char buf[4096];
            ssize_t got;
            while ((got = ::read(fd, buf, sizeof buf)) > 0)
                bytes.append(buf, int(got));
            ::close(fd);
            (*out)[disc + "/" + n] = sha1(bytes);
        } else {
            *why = "neither file nor folder: " + disc + "/" + n;
            return false;
        }
    }
    above.erase({st.st_dev, st.st_ino});
    return true;
}

void discFolder(const std::vector<Record>& recs) {
    const std::string disc = workDir() + "/disc";
    removeTree(disc);
    FUZZ_CHECK(::mkdir(disc.c_str(), 0700) == 0, QString());
    std::vector<Made> folders{{disc + "/BDMV", true}, {disc + "/CERTIFICATE", true}, {disc, true}};
    ::mkdir(folders[0].path.c_str(), 0700);
    ::mkdir(folders[1].path.c_str(), 0700);
    {
        const int fd = ::open((disc + "/BDMV/index.bdmv").c_str(), O_WRONLY | O_CREAT, 0600);
        FUZZ_CHECK(fd >= 0 && ::write(fd, "INDX0200", 8) == 8, QString());
        ::close(fd);
    }
    std::vector<std::string> files{disc + "/BDMV/index.bdmv"};
    int links = 0;
    for (const Record& r : recs) {
        // Names a folder on disk cannot hold are left out.
        if (r.name.empty() || r.name == "." || r.name == ".." ||
            r.name.find('/') != std::string::npos || r.name.find('\0') != std::string::npos ||
            r.name.size() > 255)
            continue;
        const std::string path = folders[r.parent % folders.size()].path + "/" + r.name;
        if (path.size() > 3000)
            continue;
        switch (r.kind) {
        case 0: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                break;
            FUZZ_CHECK(::write(fd, r.name.data(), r.name.size()) == ssize_t(r.name.size()),
                       QString());
            ::close(fd);
            files.push_back(path);
            break;
        }
        case 1:
            if (::mkdir(path.c_str(), 0700) == 0)
                folders.push_back({path, true});
            break;
        case 2:
        case 3: {
            if (links >= kMaxLinks)
                break;
            // The target's index is the name's first byte; a link to the last
            // entry of the other kind's list past its end dangles.
            const unsigned pick = static_cast<unsigned char>(r.name[0]);
            const std::string target = r.kind == 2 ? (pick % (files.size() + 1) == files.size()
                                                          ? disc + "/gone"
                                                          : files[pick % (files.size() + 1)])
                                                   : folders[pick % folders.size()].path;
            if (::symlink(target.c_str(), path.c_str()) == 0)
                ++links;
            break;
        }
        }
    }

    Tree expected;
    bool expectOk = true;
    std::string why;
    for (const char* top : {"BDMV", "CERTIFICATE"}) {
        std::set<std::pair<dev_t, ino_t>> above;
        if (expectOk)
            expectOk =
                expectTree(disc + "/" + top, top, long(cs0Bytes(top)), above, &expected, &why);
    }

    const QString image = QString::fromStdString(workDir() + "/disc.iso");
    QFile::remove(image);
    DiscImage writer;
    writer.setRecordingTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    int result = writer.addDiscFolder(QFile::decodeName(disc.c_str())) ? 0 : -1;
    if (result == 0)
        result = writer.write(image);
    fuzz::print(
        QStringLiteral("folder: %1 %2 (expected %3)")
            .arg(result)
            .arg(writer.errorString(), expectOk ? QStringLiteral("an image") : bytesText(why)));
    if (!expectOk) {
        FUZZ_CHECK(result != UDF_IMAGE_OK && !writer.errorString().isEmpty(),
                   QStringLiteral("an image of a tree no image holds: %1").arg(bytesText(why)));
        FUZZ_CHECK(!QFile::exists(image), QStringLiteral("a refused image is left"));
        return;
    }
    FUZZ_CHECK(result == UDF_IMAGE_OK,
               QStringLiteral("%1: %2").arg(result).arg(fuzz::visible(writer.errorString())));
    compare(readImage(QFile::encodeName(image).toStdString()), expected);
    QFile::remove(image);
    removeTree(disc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::application(argc, argv); // the image writer turns the event loop
    workDir();
    std::atexit([] { removeTree(workDir()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::vector<Record> recs = records(data + 1, size - 1);
    if (data[0] & 1)
        planPaths(recs, data[0] & 2);
    else
        discFolder(recs);
    return 0;
}
