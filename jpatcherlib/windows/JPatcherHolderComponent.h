// The palette holder's desktop window: a rounded, translucent resizable
// window showing a palette view's canvas, with a click screen over the
// canvas that turns mouse moves, clicks and keys into questions to the
// palette client, and an optional count badge on the box under attention.
#pragma once

#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/BoundedDropShadowEffect.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/types.h"

namespace kiv {

class BoxComponent;
class PatcherComponent;
class PatcherClickScreen;

// A resizable window filled with a rounded rectangle of its background colour.
class RoundedResizableWindow : public juce::ResizableWindow {
public:
    explicit RoundedResizableWindow(const juce::String &name);

    virtual juce::Colour getBackgroundColor() = 0;

    void paint(juce::Graphics &g) override;
    void resized() override;
};

// The questions a palette holder asks its palette client.
struct PaletteClient {
    t_object *paletteView = nullptr;
    t_object *openingView = nullptr;
    t_object *client = nullptr;

    // A typed question about a box (or null) with an optional extra atom;
    // the answer atom starts empty (A_NOTHING).
    t_atom ask(const char *message, t_object *box, const t_atom *extra = nullptr) const;
    // The answer as an integer (0 when it is not one) or a symbol (null).
    t_atom_long askLong(const char *message, t_object *box) const;
    symbol *askSymbol(const char *message, t_object *box) const;
};

class JPatcherHolderComponent : public RoundedResizableWindow, private juce::Timer {
public:
    JPatcherHolderComponent(t_object *paletteView, t_object *openingView, t_object *client);
    ~JPatcherHolderComponent() override;

    // The content rectangle on the screen (window bounds less the border),
    // and the window placed around one.
    t_rect getContentRect();
    void setContentRect(const t_rect &r);

    // "vis": shown modally with the keyboard focus; "invis": hidden and off
    // the desktop, the palette view marked invisible.
    void show();
    void hide();

    // A handler answered 1 for a click, double click or key.
    void dismissByClient();

    // The canvas goes back to its view before the window goes.
    void detachContent();

    PatcherClickScreen *getClickScreen() const { return clickScreen.getComponent(); }
    juce::ComponentBoundsConstrainer *getOwnConstrainer() const { return ownConstrainer.get(); }
    juce::ResizableCornerComponent *getCornerResizer() const { return resizableCorner.get(); }
    const PaletteClient &getClient() const { return palette; }

    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void inputAttemptWhenModal() override;
    int getDesktopWindowStyleFlags() const override;
    juce::Colour getBackgroundColor() override;

private:
    void sendShowTarget();
    void askSizeLimits();
    bool holdsFocus();
    void timerCallback() override;

    PaletteClient palette;
    // A child of the canvas: it goes with the canvas when that goes first.
    juce::Component::SafePointer<PatcherClickScreen> clickScreen;
    std::unique_ptr<juce::ComponentBoundsConstrainer> ownConstrainer;
    bool dismissing = false;
    bool hiding = false;
    bool hadFocus = false; // the window held the keyboard focus since it was shown
    int focusTries = 0;
};

// The count badge centred on a box's top edge.
class PrototypeButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    PrototypeButtonComponent(ZoomController *zoom, BoxComponent *box, PatcherClickScreen *screen, long count);
    ~PrototypeButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;

    long getCount() const { return count; }
    bool isHovered() const { return hover; }
    static juce::Colour fillColour() { return juce::Colour::fromRGBA(102, 124, 46, 255); }

private:
    int labelWidth = 0, labelHeight = 0;
    bool hover = false, pressed = false;
    juce::Component::SafePointer<BoxComponent> boxComponent;
    kiv::BoundedDropShadowEffect shadow;
    PatcherClickScreen *screen;
    long count;
};

class PatcherClickScreen : public juce::Component, public juce::ComponentListener {
public:
    PatcherClickScreen(t_object *openingView, JPatcherHolderComponent *holder, const PaletteClient &client,
                       PatcherComponent *canvas);
    ~PatcherClickScreen() override;

    // Back to no tracking box, caption, tracked component or badge.
    void reset();

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void resized() override {}
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component &c) override;

    // The badge was clicked: attention cleared, "specialclick" asked.
    void badgeClicked();

    t_object *getTrackingBox() const { return trackingBox; }
    symbol *getCaption() const { return caption; }
    PrototypeButtonComponent *getBadge() const { return badge.get(); }
    bool isDraggingWindow() const { return draggingWindow; }

private:
    BoxComponent *boxUnder(juce::Point<int> position);
    void assignTrackingBox(t_object *box);
    void deleteBadge();
    void click(const juce::MouseEvent &e, bool isDouble);
    void takeFocus();
    PatcherComponent *patcherCanvas() const;

    JPatcherHolderComponent *holder;
    PaletteClient palette;
    juce::ComponentDragger dragger;
    bool draggingWindow = false;
    t_object *trackingBox = nullptr;
    symbol *caption = nullptr;
    juce::Component::SafePointer<BoxComponent> clickTarget;
    juce::Component::SafePointer<juce::Component> canvas;
    juce::Component::SafePointer<BoxComponent> trackedComponent;
    std::unique_ptr<PrototypeButtonComponent> badge;
    uint32_t lastKeyTime = 0;
    juce::Point<int> lastMouse{-1000000, -1000000};
};

} // namespace kiv
