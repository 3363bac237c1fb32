#ifndef BDFORGE_DISCVIEW_LAYOUT_P_H
#define BDFORGE_DISCVIEW_LAYOUT_P_H

#include <bdforge/discview/menupreview.h>

#include <QHash>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

namespace bdforge {
namespace discview {

class DiscFiles;

struct ButtonRecord {
    PreviewButton button;
    int selectedObject = 0xFFFF;
    QVector<int> turnsTo; // page ids its commands show, in their order
};

// The buttons of one page, as ButtonRecords.
struct LayoutPage {
    int id = 0;
    QVector<ButtonRecord> buttons;
};

struct MenuLayout {
    QSize page;
    QVector<ButtonRecord> buttons; // the button each overlap group of page 0 shows at first
    QVector<LayoutPage> pages;     // every page, page 0 first
    QHash<int, QSize> objects;
    bool complete = false; // an interactive composition was read whole
    bool ended = false;    // and the display set after it ended
};

// Reads the first display set of the menu stream on `pid`: the page size, the
// buttons of page 0 and the sizes of the objects.
bool readMenuLayout(const DiscFiles& files, const QString& rel, int pid, MenuLayout* layout,
                    QString* error);

// A point inside the button's selected picture that no earlier overlap group
// covers: a player picks the first group under the pointer.
bool pointerPosition(const QVector<ButtonRecord>& buttons, int index, QPoint* at);

} // namespace discview
} // namespace bdforge

#endif
