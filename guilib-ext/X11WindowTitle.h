// UTF-8 names for native windows. The GUI library converts a window's name
// through the process's locale, which is "C" here, and so loses every
// character outside ASCII; this sets the name as UTF8_STRING as well.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

// Names the peer's native window (_NET_WM_NAME, _NET_WM_ICON_NAME, WM_NAME and
// WM_ICON_NAME). Nothing without a peer or native window.
void setNativeWindowTitle(juce::ComponentPeer *peer, const juce::String &title);

} // namespace kiv::ui
