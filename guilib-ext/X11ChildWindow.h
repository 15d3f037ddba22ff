// Native window parenting on X11, through the GUI library's own display
// connection: popups kept with the window they belong to (transient-for),
// device windows placed inside a window of another program.
#pragma once

#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

// Makes the window-manager protocol atoms the library's windows advertise
// and answer (WM_PROTOCOLS, WM_DELETE_WINDOW, WM_TAKE_FOCUS, _NET_WM_PING).
// The library only looks them up: on a display where no window manager or
// other client has made them yet, its windows ignored every close request.
// Before the first window; nothing without an X connection.
void makeWindowManagerAtoms();

// Keeps an open menu open when the window manager, raising or focusing a
// window, sends it a configure event that only repeats its place (the
// library would take it for a title-bar drag): on before the first window,
// off before the library shuts down.
void ignoreRepeatedPlaces(bool on);

// Hands events that Xlib has already read from the connection to the
// library's event loop (on, from the message thread) or stops doing so (off,
// before the library shuts down). A reply waited for outside the library's
// event callback reads the events that came before it into Xlib's queue,
// and the loop wakes only for news on the connection: without this, such an
// event (a close request, a focus change) waits for the next unrelated one.
void watchQueuedXEvents(bool on);

// Whether the X window exists (asked under an error handler, so a stale or
// foreign id is answered false instead of ending the process). False for 0
// and without an X connection.
bool nativeWindowExists(uintptr_t window);

// The component's native window stays above the parent's and goes with it
// (X11 transient-for). Nothing unless both have peers.
void AssociateWithParent(juce::Component *component, juce::Component *parent);
// Takes back AssociateWithParent. Nothing without a peer.
void DisassociateFromParent(juce::Component *component);

// The native window the component's window was attached under (its X parent
// when that is not the root window), else 0.
uintptr_t nativeParentOf(juce::Component *component);

// Whether the front peer's native window (or the frame a window manager put
// it in) is stacked above the other's, asked of the X server. False when
// either has no native window or they share a top-level window.
bool nativeStackedAbove(juce::ComponentPeer *front, juce::ComponentPeer *behind);

// Stacks behind's native window directly beneath front's and hands the
// configure events the server answers with to the library at once, before
// whatever the caller does next (a press that raises a window goes on to
// open a menu, which the library would close on that event).
void restackBeneath(juce::ComponentPeer *behind, juce::ComponentPeer *front);

// The screen position of the component's top-left corner, asked of the X
// server (the library's own answer for a window inside another program's
// window lags behind until it hears of the window's moves). False without a
// native window.
bool nativeScreenPosition(juce::Component *component, juce::Point<int> &out);

// Pointer events pass through the component's native window to the window
// beneath it (an empty X input shape). A window that only ignores clicks
// selects no pointer events, and X then hands a press over it to no window of
// ours: a bubble over a box would swallow the press meant for the box.
// Nothing without a peer or the X shape extension.
void makeClickThrough(juce::Component *component);

// Puts the component on the desktop as a window that ignores pointer events,
// which then reach the window beneath it (makeClickThrough).
void addToDesktopClickThrough(juce::Component *component,
                              int styleFlags = juce::ComponentPeer::windowIsTemporary |
                                               juce::ComponentPeer::windowIgnoresKeyPresses);

// Gives the keyboard focus to the native parent window of the component's
// window (nothing without a peer or parent).
void MakeParentKeyWindow(juce::Component *component);

} // namespace kiv::ui
