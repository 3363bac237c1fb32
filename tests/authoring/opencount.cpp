// Deliberately without <fstream>: the stream buffer's open is defined here under
// its linkage name.
#include "opencount.h"

#include <QByteArray>
#include <QFileInfo>
#include <QMap>
#include <QMutex>

#include <cstring>
#include <dlfcn.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Guards both maps, since builds may analyse inputs on several threads.
QMutex g_lock;
QMap<QByteArray, int> g_analyses;
QMap<QByteArray, int> g_mediaInfo;

// Brings the names seen by the hooks to the absolute form the queries look up: "file:/tmp/a.m2ts"
// and "/tmp/a.m2ts" count as one file.
QByteArray key(const char* name) {
    QByteArray n(name ? name : "");
    if (n.startsWith("file:"))
        n = n.mid(5);
    return QFileInfo(QString::fromUtf8(n)).absoluteFilePath().toUtf8();
}

// Finds the loaded object that holds the calling code and judges by its path, so opens from
// elsewhere in the process stay uncounted.
bool fromMediaInfo(void* caller) {
    Dl_info info;
    if (!dladdr(caller, &info) || !info.dli_fname)
        return false;
    return std::strstr(info.dli_fname, "libzen") || std::strstr(info.dli_fname, "mediainfo");
}

} // namespace

namespace opencount {

void reset() {
    QMutexLocker guard(&g_lock);
    g_analyses.clear();
    g_mediaInfo.clear();
}

int ffmpegAnalyses(const QString& path) {
    QMutexLocker guard(&g_lock);
    return g_analyses.value(QFileInfo(path).absoluteFilePath().toUtf8());
}

int mediaInfoOpens(const QString& path) {
    QMutexLocker guard(&g_lock);
    return g_mediaInfo.value(QFileInfo(path).absoluteFilePath().toUtf8());
}

} // namespace opencount

extern "C" __attribute__((visibility("default"))) int
avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
    using Fn = int (*)(AVFormatContext*, AVDictionary**);
    // RTLD_NEXT searches the objects after this one; a default lookup could find this very
    // function and recurse without end.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "avformat_find_stream_info"));
    {
        // The lock is released before the real call, so counting does not serialise the analyses.
        QMutexLocker guard(&g_lock);
        ++g_analyses[key(ic ? ic->url : nullptr)];
    }
    return real(ic, options);
}

// std::basic_filebuf<char>::open(const char*, std::ios_base::openmode), through
// which MediaInfo's file layer opens files.
#define FILEBUF_OPEN _ZNSt13basic_filebufIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode
#define NAME_OF(x) #x
// The extra step expands FILEBUF_OPEN before it is made a string; NAME_OF alone would give the
// text "FILEBUF_OPEN".
#define NAME(x) NAME_OF(x)
extern "C" __attribute__((visibility("default"))) void* FILEBUF_OPEN(void* self, const char* name,
                                                                     int mode) {
    using Fn = void* (*)(void*, const char*, int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, NAME(FILEBUF_OPEN)));
    // The return address has to be taken here: inside fromMediaInfo it would point back into this
    // function. Counting comes before the open, so failed opens count too.
    if (fromMediaInfo(__builtin_return_address(0))) {
        QMutexLocker guard(&g_lock);
        ++g_mediaInfo[key(name)];
    }
    return real(self, name, mode);
}
