#include <bdforge/probe/mediainfolib_p.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace mediainfo {

const char* const kLibraryFileName = "libmediainfo.so.0";

namespace {

// MediaInfo's plain-function interface; on this platform its texts are wchar_t (UTF-32).
using NewFn = void* (*)();
using DeleteFn = void (*)(void*);
using OpenFn = size_t (*)(void*, const wchar_t*);
using OptionFn = const wchar_t* (*)(void*, const wchar_t*, const wchar_t*);
using GetFn = const wchar_t* (*)(void*, int streamKind, size_t streamNumber,
                                 const wchar_t* parameter, int infoKind, int searchKind);

const int kInfoText = 1;
const int kSearchByName = 0;

// Every entry point of the interface must be there, although only four are called:
// a library missing one is not the MediaInfo this code was written against.
const char* const kEntryNames[] = {"MediaInfo_New",
                                   "MediaInfoList_New",
                                   "MediaInfo_Delete",
                                   "MediaInfoList_Delete",
                                   "MediaInfo_Open",
                                   "MediaInfoList_Open",
                                   "MediaInfo_Open_Buffer_Init",
                                   "MediaInfo_Open_Buffer_Continue",
                                   "MediaInfo_Open_Buffer_Continue_GoTo_Get",
                                   "MediaInfo_Open_Buffer_Finalize",
                                   "MediaInfo_Open_NextPacket",
                                   "MediaInfo_Close",
                                   "MediaInfoList_Close",
                                   "MediaInfo_Inform",
                                   "MediaInfoList_Inform",
                                   "MediaInfo_GetI",
                                   "MediaInfoList_GetI",
                                   "MediaInfo_Get",
                                   "MediaInfoList_Get",
                                   "MediaInfo_Output_Buffer_Get",
                                   "MediaInfo_Output_Buffer_GetI",
                                   "MediaInfo_Option",
                                   "MediaInfoList_Option",
                                   "MediaInfo_State_Get",
                                   "MediaInfoList_State_Get",
                                   "MediaInfo_Count_Get",
                                   "MediaInfoList_Count_Get",
                                   "MediaInfoList_Count_Get_Files"};
const int kEntryCount = int(sizeof(kEntryNames) / sizeof(kEntryNames[0]));
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == 28, "MediaInfo entry points");

enum { EntryNew = 0, EntryDelete = 2, EntryOpen = 4, EntryGet = 17, EntryOption = 21 };

// What a query gives while the library is not loaded.
const QLatin1String kNotLoadedText("Unable to load libmediainfo.so.0");

// Probes on several threads may load at once: one loads, the others wait for
// it. The module is published only once its entries are in place.
struct LoadedLibrary {
    std::atomic<void*> module{nullptr};
    int loadCount = 0;
    void* entries[kEntryCount] = {};
};

LoadedLibrary g_library;
std::mutex g_loading;
const char* g_fileName = kLibraryFileName;

template <typename Fn> Fn entry(int index) {
    return reinterpret_cast<Fn>(g_library.entries[index]);
}

// The current directory is deliberately not among the places: whoever controls it
// could put a library there and have it run inside the host.
QList<QByteArray> searchPlaces(const char* fileName) {
    const QByteArray name(fileName);
    QList<QByteArray> places;
    places << name; // the system's own library search
    if (QCoreApplication::instance())
        places << QStringLiteral("%1/%2")
                      .arg(QCoreApplication::applicationDirPath(), QString::fromLocal8Bit(name))
                      .toLocal8Bit();
    for (const char* dir : {"/usr/local/lib", "/usr/local/lib64", "/usr/lib", "/usr/lib64"})
        places << QByteArray(dir) + '/' + name;
    return places;
}

} // namespace

bool load() {
    if (g_library.module.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(g_loading);
    if (g_library.module.load(std::memory_order_acquire))
        return true;

    void* module = nullptr;
    for (const QByteArray& place : searchPlaces(g_fileName)) {
        module = dlopen(place.constData(), RTLD_LAZY);
        if (module)
            break;
    }
    if (!module)
        return false;

    void* entries[kEntryCount];
    for (int i = 0; i < kEntryCount; ++i) {
        entries[i] = dlsym(module, kEntryNames[i]);
        if (!entries[i]) {
            dlclose(module);
            return false;
        }
    }
    for (int i = 0; i < kEntryCount; ++i)
        g_library.entries[i] = entries[i];
    ++g_library.loadCount;
    g_library.module.store(module, std::memory_order_release);
    return true;
}

bool isLoaded() {
    return g_library.module.load(std::memory_order_acquire) != nullptr;
}

Handle::Handle() {
    if (isLoaded())
        m_handle = entry<NewFn>(EntryNew)();
}

Handle::~Handle() {
    if (m_handle)
        entry<DeleteFn>(EntryDelete)(m_handle);
}

bool Handle::open(const QString& fileName) {
    // A NUL would silently cut the name short and open another file.
    if (!m_handle || fileName.isEmpty() || fileName.contains(QChar(0)))
        return false;
    // The default parse depth reads and seeks through large parts of a multi-gigabyte
    // title; the fields the probe asks for are all found at a lighter depth.
    entry<OptionFn>(EntryOption)(m_handle, L"ParseSpeed", L"0.3");
    // Otherwise a file named like t001.m2ts is taken as the first of a numbered
    // sequence: every neighbour (t002, t003, ...) is opened and its duration added,
    // which makes probing a folder of many titles quadratic.
    entry<OptionFn>(EntryOption)(m_handle, L"File_TestContinuousFileNames", L"0");
    const std::wstring name = fileName.toStdWString();
    return entry<OpenFn>(EntryOpen)(m_handle, name.c_str()) != 0;
}

QString Handle::get(StreamKind kind, int number, const char* parameter) const {
    if (!isLoaded())
        return kNotLoadedText;
    if (!m_handle || number < 0)
        return QString();
    const std::wstring name = QString::fromLatin1(parameter).toStdWString();
    const wchar_t* value = entry<GetFn>(EntryGet)(m_handle, kind, size_t(number), name.c_str(),
                                                  kInfoText, kSearchByName);
    // The text belongs to the handle and lives only until the next call: copy it now.
    return value ? QString::fromWCharArray(value) : QString();
}

} // namespace mediainfo

void bdforge_test_setMediaInfoFileName(const char* fileName) {
    static QByteArray stored;
    if (fileName) {
        stored = fileName;
        mediainfo::g_fileName = stored.constData();
    } else {
        mediainfo::g_fileName = mediainfo::kLibraryFileName;
    }
}

int bdforge_test_mediaInfoLoadCount(void) {
    return mediainfo::g_library.loadCount;
}
