// The GUI library drops the mouse exits of a component that a modal
// component (a popup menu, a dialog) blocks, so whatever lit up under the
// pointer when one opened (a menu title, a column header) would stay lit
// after it closed, wherever the pointer went meanwhile. These tell such a
// component where the pointer is once nothing modal is left.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

// A plain move of the main mouse source (no button, no click) for c at the
// pointer's position now, in c's coordinates.
juce::MouseEvent pointerEventFor(juce::Component &c);

// Calls recheck(c) once no component is modal: at once when none is,
// otherwise when the last of the modal components then up has ended. Nothing
// happens when c is deleted first.
void whenNothingModal(juce::Component &c, std::function<void(juce::Component &)> recheck);

// A mouse listener for a component whose popup-button press opens a menu
// (a table's header): once the menu has gone, the component gets a move at
// the pointer, wherever it is.
class RecheckAfterPopupPress : public juce::MouseListener {
public:
    void mouseDown(const juce::MouseEvent &e) override;
};

} // namespace kiv::ui
