// The model's side of the menu writer: each menu converted once into the
// writer's record, and the writer's entry points that take the model.

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/igmenu/ig_menu.h>
#include <bdforge/igmenu/ig_segments.h>

namespace {

// Copies one button out of the model, by value where the model hands out pointers. The numeric
// fields are taken over unchanged; only the page is limited.
IgButton buttonGraphics(CBDButton& button) {
    IgButton b;
    b.id = button.word(BD_BUTTON_ID);
    b.numericSelectValue = button.word(BD_BUTTON_SELECT_VALUE);
    b.flags = button.byte(BD_BUTTON_FLAGS);
    b.x = button.word(BD_BUTTON_X);
    b.y = button.word(BD_BUTTON_Y);
    b.upper = button.word(BD_BUTTON_UP);
    b.lower = button.word(BD_BUTTON_DOWN);
    b.left = button.word(BD_BUTTON_LEFT);
    b.right = button.word(BD_BUTTON_RIGHT);
    b.normalStart = button.word(BD_BUTTON_NORMAL_FIRST);
    b.normalEnd = button.word(BD_BUTTON_NORMAL_LAST);
    b.normalFlags = button.byte(BD_BUTTON_NORMAL_FLAGS);
    b.selectedSound = button.byte(BD_BUTTON_SELECTED_SOUND);
    b.selectedStart = button.word(BD_BUTTON_SELECTED_FIRST);
    b.selectedEnd = button.word(BD_BUTTON_SELECTED_LAST);
    b.selectedFlags = button.byte(BD_BUTTON_SELECTED_FLAGS);
    b.activatedSound = button.byte(BD_BUTTON_ACTIVATED_SOUND);
    b.activatedStart = button.word(BD_BUTTON_ACTIVATED_FIRST);
    b.activatedEnd = button.word(BD_BUTTON_ACTIVATED_LAST);
    // The count is known, so the space is reserved once. The commands themselves are copied, and
    // the record does not depend on the model's command objects afterwards.
    b.commands.reserve(size_t(button.commandCount()));
    for (int i = 0; i < button.commandCount(); ++i)
        b.commands.push_back(*button.command(i));
    b.normal = button.picture(CBDButton::NormalState);
    b.selected = button.picture(CBDButton::SelectedState);
    b.activated = button.picture(CBDButton::ActivatedState);
    b.pictureProblem = button.pictureProblem();
    // The page is stored in one byte. Limiting it first keeps 300 from wrapping to 44: it becomes
    // 255, and -1 becomes 0.
    b.page = static_cast<uint8_t>(qBound(0, button.page(), 255));
    b.shownAtStart = button.shownAtStart();
    return b;
}

} // namespace

// A null menu gives the default record without buttons. Callers that must tell it from an empty
// menu have to test for null themselves.
IgMenu menuGraphicsOf(CBDMenu* menu) {
    IgMenu g;
    if (!menu)
        return g;
    g.width = menu->width();
    g.height = menu->height();
    g.frameRate = static_cast<unsigned char>(menu->frameRate());
    // Naming no default button lets a player keep the selected-button register
    // across the background's replays.
    g.defaultSelected =
        menu->keepSelection() ? 0xFFFF : static_cast<uint16_t>(menu->defaultButton());
    g.opacityFromImages = menu->opacityFromImages();
    g.popup = menu->isPopup();
    g.buttons.reserve(size_t(menu->buttonCount()));
    for (int b = 0; b < menu->buttonCount(); ++b)
        g.buttons.push_back(buttonGraphics(*menu->button(b)));
    // With a single page the list stays empty. With three pages it gets three entries, of which 1
    // and 2 are filled; the default button of page 0 is the menu's own, set above.
    if (menu->pageCount() > 1) {
        g.pages.resize(size_t(menu->pageCount()));
        for (int p = 1; p < menu->pageCount(); ++p)
            g.pages[size_t(p)].defaultSelected = static_cast<uint16_t>(menu->pageDefaultButton(p));
    }
    g.userTimeout = menu->userTimeout();
    return g;
}

// Here and in the functions below the menu is converted anew on each call, so changes made to it
// between calls are seen.
void ics_buffer_make(unsigned char** buffer, unsigned int* size, CBDMenu* menu) {
    igCompositionMake(buffer, size, menuGraphicsOf(menu));
}

int m2ts_build(const char* path, CBDMenu* menu, unsigned int* size) {
    return igWriteMenuStream(path, menuGraphicsOf(menu), size);
}

// Null is caught here because the conversion would turn it into an empty record, and the answer
// would then be about a menu that was not given.
QString validateMenuCommands(CBDMenu* menu) {
    if (!menu)
        return QStringLiteral("No menu was given.");
    return igValidateCommands(menuGraphicsOf(menu));
}

// Checks the same record that m2ts_build() writes from, so both work on identical values as long
// as the menu is not changed in between.
QString validateMenuGraphics(CBDMenu* menu) {
    if (!menu)
        return QStringLiteral("No menu was given.");
    return igValidateMenu(menuGraphicsOf(menu));
}
