// Native window parenting on X11, through the GUI library's own display
// connection: popups kept with the window they belong to (transient-for),
// device windows placed inside a window of another program.
#pragma once

#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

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

// Gives the keyboard focus to the native parent window of the component's
// window (nothing without a peer or parent).
void MakeParentKeyWindow(juce::Component *component);

} // namespace kiv::ui
