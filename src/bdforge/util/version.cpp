#include <bdforge/util/version.h>

BDFORGE_C_BEGIN

// The values the library was built with, not those of the host's headers.
void bdforge_get_version(int* major, int* minor, int* patch) {
    if (major)
        *major = BDFORGE_VERSION_MAJOR;
    if (minor)
        *minor = BDFORGE_VERSION_MINOR;
    if (patch)
        *patch = BDFORGE_VERSION_PATCH;
}

const char* bdforge_version(void) {
    return BDFORGE_VERSION_STRING;
}

BDFORGE_C_END
