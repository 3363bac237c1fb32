#ifndef BDFORGE_UTIL_VERSION_H
#define BDFORGE_UTIL_VERSION_H

#include <bdforge/util/bdforge_global.h>

BDFORGE_C_BEGIN

// The version of the loaded library, "MAJOR.MINOR.PATCH".
BDFORGE_EXPORT const char* bdforge_version(void);

BDFORGE_C_END

#endif
