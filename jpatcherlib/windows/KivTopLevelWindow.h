// The desktop window a window object ("jwind") owns: a document window with
// the native title bar that shows its owner's component as its whole
// content, follows the owner's title, edited state and background colour,
// places itself by cascade and reports activation to its window object.
#pragma once

#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

KIV_BEGIN_C
// Set by the kiv object's "allwindowsactive" (never, in this application):
// windows shown afterwards are not brought to the front by a click.
extern KIV_EXPORT char g_kiv_activelock;
// Raised while a window's name changes; the kiv object's menu update does
// nothing meanwhile.
extern KIV_EXPORT char g_kiv_inside_titleset;
KIV_END_C

namespace kiv {

// Limits interactive resizing by the size of one child (the canvas) rather
// than by the window. Without the child the proposed bounds stand.
class ChildComponentBoundsConstrainer : public juce::ComponentBoundsConstrainer {
public:
    void setChild(juce::Component *c) { child = c; }
    juce::Component *getChild() const { return child.getComponent(); }

    void checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previousBounds,
                     const juce::Rectangle<int> &limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;

private:
    juce::Component::SafePointer<juce::Component> child;
};

class KivTopLevelWindow : public juce::DocumentWindow, public juce::AsyncUpdater {
public:
    static constexpr int noSlot = 127;
    static constexpr int numSlots = 6;

    KivTopLevelWindow(t_object *windowObject, t_object *owner);
    ~KivTopLevelWindow() override;

    // Installs the owner's component as content (bounds kept), shows the
    // window and brings it to the front with focus.
    void makeVisible();
    // Hides, clears the kiv object's active window when it is ours, removes
    // the content (not deleted) and gives up the cascade slot.
    void makeInvisible(long flag = 0);
    // Installs the owner's component as content; visibility and bounds stay.
    void updateComponent();

    void updateTitle();
    void updateDirty();
    void setProxyIcon();
    void updateBackgroundColor();
    juce::Colour getOwnerBackgroundColor() const;

    void setTopmost(bool flag);
    void setReallyFullScreen(bool flag);
    void moveIfOffDisplay();

    // Rebuilds the native window after a style change (floating, title bar,
    // HUD, buttons); while rebuilding is suspended it only marks it pending.
    virtual void recreateDesktopWindow();

    // A modified click on the title bar at a window position: the owner gets
    // "atbclick" when it has that method. X11 has no caller for this; tests
    // call it directly.
    virtual void altTitleBarClicked(juce::Point<int> position);

    // Gives up the cascade slot (when one is held).
    void releaseCascadeSlot();

    // Fields, in order. The style flags stay here and never become peer
    // style bits: their old values clash with the GUI library's own flags.
    t_object *windowObject = nullptr;
    t_object *owner = nullptr;
    ChildComponentBoundsConstrainer constrainer;
    int cascadeSlot = noSlot;
    char edited = 0;
    char floating = 0;
    char noTitleBar = 0;
    char reallyFullScreen = 0;
    char hasZoom = 1, hasClose = 1, hasMinimise = 1;
    char rebuildPending = 0;
    char rebuildSuspended = 0;
    char hud = 0;

    // Windows occupying each cascade slot (process-wide).
    static signed char s_wind_canons[numSlots];

    // The native rebuilds done so far (process-wide), for tests.
    static long rebuildCount();

    void setName(const juce::String &newName) override;
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void resized() override;
    void moved() override;
    void broughtToFront() override;
    void activeWindowStatusChanged() override;
    int getDesktopWindowStyleFlags() const override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    void closeButtonPressed() override;
    void handleAsyncUpdate() override;
    void addToDesktop(int windowStyleFlags, void *nativeWindowToAttachTo = nullptr) override;
    void parentHierarchyChanged() override;

private:
    // The installed menu bar and its key mappings (jm.cpp keeps them current).
    void installMenuBar();
    void removeMenuBar();
    // The content (the owner's frame or canvas) fills the window below its
    // menu bar; the window's size counts the menu bar, so the content keeps
    // the size and place it was given.
    void installOwnerComponent();
    void placeContent();
    int contentBorderTop = 0; // the menu bar height the content was placed under
    bool contentPlaced = false;
    void placeByCascade();
    void applyTitleBarStyle();
    void reportWindowObject();
    bool topmostRequested = false;
    // Where the window was when it was hidden: a window manager hands a
    // hidden window back at its frame's corner.
    std::optional<juce::Point<int>> hiddenAt;

    JUCE_DECLARE_NON_COPYABLE(KivTopLevelWindow)
};

// The window logic that needs no display, as plain functions.
namespace toplevel {

// The slot with the smallest counter, the lowest number on ties.
int chooseCascadeSlot(const signed char counters[KivTopLevelWindow::numSlots]);

// The shift that brings a window's title strip (its title bar in screen
// coordinates) back onto a monitor: none when the monitors contain the strip
// entirely; otherwise towards the monitor whose top-left corner is nearest,
// a strip below that monitor ending half a window height above its bottom.
juce::Point<int> offDisplayShift(juce::Rectangle<int> strip, const std::vector<juce::Rectangle<int>> &monitors,
                                 int windowHeight);

// The title strip of a window with bounds b and native frame borders f; a
// window with a title bar whose frame reports no top uses 20.
juce::Rectangle<int> titleStrip(juce::Rectangle<int> b, juce::BorderSize<int> f, bool hasTitleBar);

// Corrects the bounds an interactive resize proposes so that the child (its
// place in the window) stays within the limits; the window's own height is
// what the bottom edge clamps.
void constrainToChild(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previousBounds,
                      juce::Rectangle<int> child, int minW, int minH, int maxW, int maxH, bool stretchingTop,
                      bool stretchingLeft, bool stretchingBottom, bool stretchingRight);

} // namespace toplevel

} // namespace kiv
