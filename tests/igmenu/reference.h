#ifndef BDFORGE_TESTS_IGREFERENCE_H
#define BDFORGE_TESTS_IGREFERENCE_H

#include <QByteArray>
#include <QVector>

class CBDMenu;

// A plain, literal computation of the menu stream layout for menus where every button
// has both images, there are at most ten images and at most 254 colours, and every
// object fits one segment: linear colour search, run codes by table, timestamps by the
// byte arithmetic on the PES fields. The library must give the same bytes for them.
// The menu is not changed. With the menu's opacity taken from its pictures, fully
// transparent pixels take entry 255 and every other value an entry with its alpha as
// opacity and Y, Cr, Cb by the page's matrix.
//
// A menu of more colours is given the palette its colour reduction found (that of
// MenuColorQuantizer over the menu's pictures): every pixel that is not transparent
// is first replaced by the nearest palette colour, found by trying each in turn
// (distance over r, g, b and, with opacity from the pictures, alpha; ties go to the
// earlier colour).
QByteArray referenceMenuStream(CBDMenu* menu, const QVector<unsigned int>& reduced = {});

// The four fixed packets as their hexadecimal table gives them (192 bytes each).
QByteArray referenceFixedPackets();

#endif
