// The platform font panel's state, for the font panel's tests.
#pragma once

#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::fontglue {

// The font the panel shows (set by cocoa_utils_fontpanel_setselection).
struct Selection {
    bool set = false;
    std::string name;
    double colour[4] = {0, 0, 0, 1};
    long fixedwidthonly = 0;
    long multiple = 0;
    double size = 12;
};
const Selection &selection();

// The panel's window: null headless or before it was first shown.
juce::DocumentWindow *window();
// What the window shows: the highlighted family (empty when none, as for
// mixed names) and the size field's text (empty for mixed sizes).
juce::String shownFamily();
juce::String shownSize();
// The screen rectangle of a family's row, scrolled into view; empty when
// there is no window or no such family.
juce::Rectangle<int> familyRowOnScreen(const juce::String &family);

// A pick as the user makes it in the panel: a family from the list, a size
// from the field or the size list. Works without a window.
void pickFamily(const juce::String &family);
void pickSize(double size);

// Forgets the selection and closes the window (tests).
void reset();

} // namespace kiv::fontglue
