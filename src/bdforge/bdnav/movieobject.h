#ifndef BDFORGE_MOVIEOBJECT_H
#define BDFORGE_MOVIEOBJECT_H

#include <bdforge/util/bdforge_global.h>

#include <QString>

BDFORGE_C_BEGIN

// Writes BDMV/MovieObject.bdmv, the disc's navigation program: object 0
// First Playback, object 1 Top Menu, object i + 2 title i.
//
// With menus (noMenu false) First Playback sets general-purpose register 101
// (the menu to show) to 0 and jumps to the Top Menu, which keeps playing the
// playlist numbered in register 101; title i plays playlist lastMenuIndex + 1
// from play item i and returns to the Top Menu. Without menus the Top Menu
// starts title 1 and title i plays playlist 0 from mark i.
//
// Returns 0, or -1 when the file cannot be opened, written or closed.
BDFORGE_EXPORT int movieobject_build(const QString& path, unsigned int titleCount,
                                     unsigned short lastMenuIndex, bool noMenu);

BDFORGE_C_END

#endif
