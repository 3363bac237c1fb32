#ifndef BDFORGE_FILEMODE_P_H
#define BDFORGE_FILEMODE_P_H

#include <sys/types.h>

// The mode a file the library makes gets, as open() gives it: 0666 less the
// process's file creation mask. Files made elsewhere first (a private
// temporary file, another program's output) are given it when they take their
// place, so that every file of a disc carries the same mode.
mode_t newFileMode();

#endif
