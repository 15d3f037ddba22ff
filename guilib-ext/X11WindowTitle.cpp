// Through the GUI library's own connection and X functions, so the request
// follows (and overrides) the name the library has just set.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "guilib-ext/X11WindowTitle.h"

namespace kiv::ui {

void setNativeWindowTitle(juce::ComponentPeer *peer, const juce::String &title)
{
    if (!peer || !peer->getNativeHandle())
        return;
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display *d = xws ? xws->getDisplay() : nullptr;
    if (!d)
        return;
    auto *x = juce::X11Symbols::getInstance();
    const ::Window w = ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    const auto *bytes = reinterpret_cast<const unsigned char *>(title.toRawUTF8());
    const int length = int(title.getNumBytesAsUTF8());
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ::Atom utf8 = x->xInternAtom(d, "UTF8_STRING", False);
    for (const char *name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME", "WM_NAME", "WM_ICON_NAME"})
        x->xChangeProperty(d, w, x->xInternAtom(d, name, False), utf8, 8, PropModeReplace, bytes, length);
    x->xFlush(d);
}

} // namespace kiv::ui
