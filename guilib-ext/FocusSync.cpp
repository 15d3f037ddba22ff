// Through the GUI library's own connection and X functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/FocusSync.h"

namespace kiv::ui {

namespace {

juce::XWindowSystem *windowSystem()
{
    auto *xws = juce::XWindowSystem::getInstanceWithoutCreating();
    return xws && xws->getDisplay() ? xws : nullptr;
}

::Window windowOf(juce::ComponentPeer *peer)
{
    return ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
}

bool anyMenuOpen()
{
    for (int i = juce::Component::getNumCurrentlyModalComponents(); --i >= 0;)
        if (auto *c = juce::Component::getCurrentlyModalComponent(i); c && c->getName() == "menu")
            return true;
    return false;
}

class MenuFocusWatch;
MenuFocusWatch *s_watch = nullptr;

class MenuFocusWatch : public juce::Timer, private juce::DeletedAtShutdown {
public:
    ~MenuFocusWatch() override { s_watch = nullptr; }
    void timerCallback() override
    {
        if (!anyMenuOpen()) {
            stopTimer();
            return;
        }
        keepActiveWhileFocusIsOurs();
    }
};

} // namespace

bool focusIsOurs()
{
    auto *xws = windowSystem();
    if (!xws)
        return false;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto *peer = juce::ComponentPeer::getPeer(i); peer && peer->getNativeHandle() && xws->isFocused(windowOf(peer)))
            return true;
    return false;
}

bool keepActiveWhileFocusIsOurs()
{
    if (juce::Process::isForegroundProcess())
        return true;
    auto *xws = windowSystem();
    if (!xws || !focusIsOurs())
        return false;
    // The library's own focus-in handling marks the application active. It
    // is handed a window that does not hold the focus, so nothing else
    // changes: the holder's real focus-in, still on its way, does the rest.
    juce::ComponentPeer *target = nullptr;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto *peer = juce::ComponentPeer::getPeer(i); peer && peer->getNativeHandle()) {
            target = peer;
            if (!xws->isFocused(windowOf(peer)))
                break;
        }
    if (!target)
        return false;
    XEvent event{};
    event.xfocus.type = FocusIn;
    event.xfocus.display = xws->getDisplay();
    event.xfocus.window = windowOf(target);
    event.xfocus.mode = NotifyNormal;
    event.xfocus.detail = NotifyNonlinear;
    // On Linux every peer is the library's X peer, whose first base is ComponentPeer.
    xws->handleWindowMessage(reinterpret_cast<juce::LinuxComponentPeer *>(target), event);
    return juce::Process::isForegroundProcess();
}

void watchFocusWhileMenusOpen()
{
    if (!juce::MessageManager::getInstanceWithoutCreating())
        return;
    if (!s_watch)
        s_watch = new MenuFocusWatch();
    if (!s_watch->isTimerRunning())
        s_watch->startTimer(5);
}

} // namespace kiv::ui
