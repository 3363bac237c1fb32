#ifndef BDFORGE_MEDIAINFOLIB_P_H
#define BDFORGE_MEDIAINFOLIB_P_H

// Inside the library only: MediaInfo loaded at run time, so that the library
// builds and starts on machines without it.

#include <bdforge/util/bdforge_global.h>

#include <QString>

namespace mediainfo {

// The file name of the run-time library, as messages name it.
extern const char* const kLibraryFileName;

enum StreamKind { StreamGeneral = 0, StreamVideo = 1, StreamAudio = 2, StreamText = 3 };

// Loads the library on the first call and keeps it for the life of the process.
// False when no search place gives a library with every entry point; the next
// call then tries all places again. Safe to call from several threads at once.
bool load();
bool isLoaded();

// One MediaInfo handle, created with the object and released with it.
class Handle {
public:
    Handle();
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // False when the library is not loaded or refused to make a handle.
    bool isValid() const { return m_handle != nullptr; }
    // Opens a file; opening another replaces the first. False when MediaInfo cannot.
    bool open(const QString& fileName);
    // A parameter looked up by name, as text; empty when MediaInfo has no value.
    QString get(StreamKind kind, int number, const char* parameter) const;

private:
    void* m_handle = nullptr;
};

} // namespace mediainfo

BDFORGE_C_BEGIN

// For tests only. Replaces the file name tried at every search place until the
// library has been loaded once; null restores the real name. Messages keep the
// real name. Not exported: tests link the internal build of the library.
void bdforge_test_setMediaInfoFileName(const char* fileName);
// For tests only: how often the library has been loaded in this process.
int bdforge_test_mediaInfoLoadCount(void);

BDFORGE_C_END

#endif
