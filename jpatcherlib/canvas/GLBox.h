// The GL box: for an object that draws with OpenGL over its box, one native
// window per patcher view, placed inside the box component. The object makes
// a "jglbox" (nobox class) per view, sends it "newpatcherview", asks it for
// the window ("nativewindow", an X window id here) and attaches its own GL
// context to that; "setrect" and "setvisible" place and show it, and the
// object hears "boxscreenrectchanged" when the view's window moves or
// resizes. The drawing is the object's business.
#pragma once

#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/NativeChildWindow.h"
#include "kiv/types.h"

struct _jglbox;

namespace kiv {

class BoxComponent;

// The native view of a GL box. A press of the right button (any press)
// passes through to the window below, since the window selects no pointer
// events: the peer gets it and the box hears it as a click on the box.
class KivNSView : public ui::NativeChildWindow {
public:
    using ui::NativeChildWindow::NativeChildWindow;
};

// The component a box component holds for its GL box in one view: opaque,
// hidden until the object shows it, with its native view over it. Every
// mouse event it gets goes on to the box component.
class GLBoxComponent : public juce::Component, public juce::ComponentMovementWatcher {
public:
    // top is the view's top component, watched for moves and resizes.
    GLBoxComponent(_jglbox *glbox, t_object *view, juce::Component *top, BoxComponent *boxComponent);
    ~GLBoxComponent() override;

    KivNSView *getNativeView() const { return nativeView.get(); }
    // The native view's window id (0 without an X connection).
    uintptr_t getNativeWindow() const { return nativeView ? nativeView->getWindow() : 0; }
    BoxComponent *getBoxComponent() const { return boxComponent; }
    // Its GL box was freed: the box object hears no more moves through it.
    void forgetGLBox();

    void paint(juce::Graphics &g) override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;

    // ---- juce::ComponentMovementWatcher (of the top component) ----
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    // The box component, unless the event came from it (it passes events
    // on to the component under the pointer, which is this one).
    BoxComponent *forwardTarget(const juce::MouseEvent &e) const;

    _jglbox *glbox;
    t_object *view;
    BoxComponent *boxComponent;
    std::unique_ptr<KivNSView> nativeView;
};

} // namespace kiv

KIV_BEGIN_C

// Registers "jglbox" in the "nobox" namespace (once).
void jglbox_initclass(void);
// A GL box serving the box object (attached to it); null without a box.
struct _jglbox *jglbox_new(t_object *box);
// Detaches from the box object; the component goes with its view.
void jglbox_free(struct _jglbox *x);

KIV_END_C
