#ifndef BDFORGE_IGMENU_IG_MENU_H
#define BDFORGE_IGMENU_IG_MENU_H

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/igmenu/buttonpicture.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>

#include <cstdint>
#include <vector>

/// \file
/// What the menu writer makes a menu stream from: the composition's fields by
/// name, as a reader's records of the interactive composition name them. Hosts
/// build menus with the authoring model, which converts itself into this once
/// per stream.

/// One button: its composition record, commands and state pictures. The flag
/// bytes are kept whole.
struct IgButton {
    uint16_t id = 0;
    uint16_t numericSelectValue = 0;
    uint8_t flags = 0; ///< auto action (bit 7)
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t upper = 0; ///< ids of the neighbour buttons
    uint16_t lower = 0;
    uint16_t left = 0;
    uint16_t right = 0;
    uint16_t normalStart = 0; ///< objects each state shows, 0xFFFF none
    uint16_t normalEnd = 0;
    uint8_t normalFlags = 0; ///< repeat (bit 7), complete (bit 6)
    uint8_t selectedSound = 0;
    uint16_t selectedStart = 0;
    uint16_t selectedEnd = 0;
    uint8_t selectedFlags = 0; ///< repeat (bit 7)
    uint8_t activatedSound = 0;
    uint16_t activatedStart = 0;
    uint16_t activatedEnd = 0;
    /// The page the button is on; buttons keep their ids (unique over all pages),
    /// and each page lists its buttons in the order they come here.
    uint8_t page = 0;
    /// False: the button's overlap group names no default valid button, so the
    /// page opens with nothing shown there until an enable-button command.
    bool shownAtStart = true;
    std::vector<BD_COMMAND> commands; ///< their count is written with the record
    ButtonPicture normal;
    ButtonPicture selected;
    ButtonPicture activated;
    QString pictureProblem; ///< why a picture could not be read, empty when all could
};

/// What a page has beside its buttons.
struct IgPage {
    /// The button selected when the page is shown; 0xFFFF: the player's choice
    /// (the selected-button register where the page has that button, else its
    /// first).
    uint16_t defaultSelected = 0xFFFF;
};

/// One menu: pages of buttons on a picture of width x height.
struct IgMenu {
    int width = 0;
    int height = 0;
    unsigned char frameRate = 0; ///< frame-rate code of the page
    /// The button selected when the page shows; 0xFFFF names none, so a player
    /// keeps the selection across the background's replays.
    uint16_t defaultSelected = 0;
    bool opacityFromImages = false; ///< colours keep their pixels' alpha
    /// The pop-up user-interface model: the page stays hidden until the viewer
    /// (or a command) turns the pop-up on, over the playing title.
    bool popup = false;
    std::vector<IgButton> buttons;
    /// Pages past the first, and the settings of every page but the first's
    /// default button (defaultSelected above). Empty: one page, page 0.
    std::vector<IgPage> pages;
    /// 90 kHz ticks without a key after which a player leaves a page other than
    /// the first for the first (a pop-up menu closes); 0: never. 24 bits.
    uint32_t userTimeout = 0;
};

/// Number of pages of `menu`: its page list, or one.
inline int igPageCount(const IgMenu& menu) {
    return menu.pages.empty() ? 1 : int(menu.pages.size());
}

/// Object ids of button b's pictures in a menu of B buttons: selected 2b,
/// activated 2b + 1, normal 2B + b (only when some button has a normal picture).
///@{
inline int igSelectedObject(int b) {
    return 2 * b;
}
inline int igActivatedObject(int b) {
    return 2 * b + 1;
}
inline int igNormalObject(int buttons, int b) {
    return 2 * buttons + b;
}
///@}

/// The menu stream of `menu` written to `path` (local 8-bit), as m2ts_build.
BDFORGE_EXPORT int igWriteMenuStream(const char* path, const IgMenu& menu, unsigned int* size);
/// The interactive composition of `menu`, as ics_buffer_make.
BDFORGE_EXPORT void igCompositionMake(unsigned char** buffer, unsigned int* size,
                                      const IgMenu& menu);
/// Why `menu` cannot become a working menu stream, as validateMenuGraphics.
BDFORGE_EXPORT QString igValidateMenu(const IgMenu& menu);
/// The part of igValidateMenu about commands, as validateMenuCommands.
BDFORGE_EXPORT QString igValidateCommands(const IgMenu& menu);

#endif
