#ifndef BDFORGE_BUTTONPICTURE_H
#define BDFORGE_BUTTONPICTURE_H

/// \file
/// Button pictures held compactly.

// The picture store lives with the menu writer, which reads it.
#include <bdforge/igmenu/buttonpicture.h>

#endif
