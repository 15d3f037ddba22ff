// Through the GUI library's own connection and X functions, so requests are
// ordered with the library's own on the same windows.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/X11ChildWindow.h"

namespace kiv::ui {

bool nativeWindowExists(uintptr_t) { return false; }
void AssociateWithParent(juce::Component *, juce::Component *) {}
void DisassociateFromParent(juce::Component *) {}
uintptr_t nativeParentOf(juce::Component *) { return 0; }
void MakeParentKeyWindow(juce::Component *) {}

} // namespace kiv::ui
