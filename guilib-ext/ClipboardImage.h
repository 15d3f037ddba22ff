// Images on the X11 clipboard. The GUI library's clipboard carries text
// only; this asks the CLIPBOARD selection's owner for a PNG (target
// "image/png") and decodes it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

// Whether the clipboard offers a PNG image; with read set, the image is
// fetched and decoded into image as well (false when that fails). False
// without a display connection, and when this process owns the clipboard
// (it only ever puts text there).
bool getImageFromClipboard(juce::Image &image, bool read);

} // namespace kiv::ui
