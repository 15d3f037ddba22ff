// A native X window kept over a component, inside the component's peer
// window: a surface that another party (an external object with its own GL
// context) draws into. It selects no input of any kind, so the server passes
// every press, right ones included, every motion and every key on to the
// peer window, and the GUI library hands them to the component under the
// pointer as if the window were not there.
//
// The window handed out sits inside a second window of ours that is cut to
// the part of the component its parents leave visible, so a component
// scrolled half out of its viewport does not draw over its neighbours.
#pragma once

#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

class NativeChildWindow : private juce::ComponentMovementWatcher {
public:
    // The windows are made at once, width × height at (0, 0), unmapped
    // under the root window until the owner shows in a window, so the id
    // handed out stays the same while the owner moves between windows.
    NativeChildWindow(juce::Component &owner, int width, int height);
    ~NativeChildWindow() override;

    NativeChildWindow(const NativeChildWindow &) = delete;
    NativeChildWindow &operator=(const NativeChildWindow &) = delete;

    // The window to draw into (an X window id); 0 without an X connection.
    uintptr_t getWindow() const { return window; }
    // The window it sits in, cut to the owner's visible part; 0 without an
    // X connection.
    uintptr_t getClipWindow() const { return clip; }
    // Whether it is on screen: the owner shows in a window and some of it
    // is left visible by its parents.
    bool isMapped() const { return mapped; }

    // Follows the owner: its place in the peer window, its visible part,
    // its visibility and its peer. Runs by itself on every move, resize,
    // visibility or peer change of the owner or a parent.
    void update();

private:
    // Every move or resize of the owner or of any parent: a parent's
    // resize changes the visible part without moving the owner.
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // Makes both windows under the root window; false without an X
    // connection or when the server refuses.
    bool create(int width, int height);
    void place(bool retry);

    juce::Component &owner;
    uintptr_t clip = 0, window = 0;
    uintptr_t parent = 0; // the X window the clip window is a child of now
    bool mapped = false;
    // What was last asked of the server, in the parent's pixels (clip) and
    // the clip window's pixels (window).
    juce::Rectangle<int> clipBounds, windowBounds;
};

} // namespace kiv::ui
