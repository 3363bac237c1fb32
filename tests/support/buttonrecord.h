/*
 * Each named setter ends in one of two primitives, word() for 16-bit fields and byte() for 8-bit
 * ones. These write straight through to the button and return the same object, so calls chain.
 * Nothing is buffered, so a chain needs no closing call.
 */
#ifndef BDFORGE_TESTS_SUPPORT_BUTTONRECORD_H
#define BDFORGE_TESTS_SUPPORT_BUTTONRECORD_H

// Fills a button's composition record by field name, in host byte order, as a
// host does. Fields not named keep what the record holds.
//
//   ButtonRecord(button).id(b).position(x, y).selected(2 * b, 2 * b);

#include <bdforge/authoring/bdmixinfo.h>

namespace testsupport {

class ButtonRecord {
public:
    // Takes no ownership. The pointer must be non-null and stay valid for the whole chain, since
    // the setters dereference it directly.
    explicit ButtonRecord(CBDButton* button) : m_button(button) {}

    ButtonRecord& word(BD_BUTTON_FIELD_E field, quint16 value) {
        m_button->setWord(field, value);
        return *this;
    }
    ButtonRecord& byte(BD_BUTTON_FIELD_E field, quint8 value) {
        m_button->setByte(field, value);
        return *this;
    }

    ButtonRecord& id(quint16 v) { return word(BD_BUTTON_ID, v); }
    ButtonRecord& selectValue(quint16 v) { return word(BD_BUTTON_SELECT_VALUE, v); }
    // Writes the whole flags byte, so both values of `on` replace other flags set there earlier.
    ButtonRecord& autoAction(bool on) {
        return byte(BD_BUTTON_FLAGS, on ? quint8(BD_BUTTON_AUTO_ACTION) : quint8(0));
    }
    ButtonRecord& x(quint16 v) { return word(BD_BUTTON_X, v); }
    ButtonRecord& y(quint16 v) { return word(BD_BUTTON_Y, v); }
    ButtonRecord& position(quint16 xv, quint16 yv) { return x(xv).y(yv); }
    ButtonRecord& neighbours(quint16 up, quint16 down, quint16 left, quint16 right) {
        return word(BD_BUTTON_UP, up)
            .word(BD_BUTTON_DOWN, down)
            .word(BD_BUTTON_LEFT, left)
            .word(BD_BUTTON_RIGHT, right);
    }
    // The objects each state shows, first to last; BD_BUTTON_NO_OBJECT for none.
    ButtonRecord& normal(quint16 first, quint16 last) {
        return word(BD_BUTTON_NORMAL_FIRST, first).word(BD_BUTTON_NORMAL_LAST, last);
    }
    // A state with a single object passes its number twice: for b = 2, selected(2 * b, 2 * b)
    // stores 4 as both first and last.
    ButtonRecord& selected(quint16 first, quint16 last) {
        return word(BD_BUTTON_SELECTED_FIRST, first).word(BD_BUTTON_SELECTED_LAST, last);
    }
    ButtonRecord& activated(quint16 first, quint16 last) {
        return word(BD_BUTTON_ACTIVATED_FIRST, first).word(BD_BUTTON_ACTIVATED_LAST, last);
    }
    ButtonRecord& sounds(quint8 selectedSound, quint8 activatedSound) {
        return byte(BD_BUTTON_SELECTED_SOUND, selectedSound)
            .byte(BD_BUTTON_ACTIVATED_SOUND, activatedSound);
    }
    // Writes the count field only; no command is passed to the button here.
    ButtonRecord& commandCount(quint16 v) { return word(BD_BUTTON_COMMAND_COUNT, v); }

private:
    CBDButton* m_button;
};

} // namespace testsupport

#endif
