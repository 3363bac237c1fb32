#ifndef BDFORGE_TESTS_IGREFERENCE_H
#define BDFORGE_TESTS_IGREFERENCE_H

#include <QByteArray>

class CBDMenu;

// A plain, literal computation of the menu stream layout for menus where every button
// has both images, there are at most ten images and at most 254 colours, and every
// object fits one segment: linear colour search, run codes by table, timestamps by the
// byte arithmetic on the PES fields. The library must give the same bytes for them.
// The menu is not changed.
QByteArray referenceMenuStream(CBDMenu* menu);

// The four fixed packets as their hexadecimal table gives them (192 bytes each).
QByteArray referenceFixedPackets();

#endif
