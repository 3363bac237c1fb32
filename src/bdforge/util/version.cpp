/*
 * Returns the version text fixed at compile time, with C linkage.
 */
#include <bdforge/util/version.h>

BDFORGE_C_BEGIN

const char* bdforge_version(void) {
    return BDFORGE_VERSION_TEXT;
}

BDFORGE_C_END
