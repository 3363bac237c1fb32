#ifndef BDFORGE_BUTTONPICTURE_H
#define BDFORGE_BUTTONPICTURE_H

// The picture store lives with the menu writer, which reads it.
#include <bdforge/igmenu/buttonpicture.h>

#endif
