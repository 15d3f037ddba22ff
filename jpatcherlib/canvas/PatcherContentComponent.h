// The structural components of a canvas (content, world, layers) and the
// small decorations the canvas places on itself.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/BoundedDropShadowEffect.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/jbox.h" // t_rect
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;
class BoxComponent;

// What the viewport scrolls: paints the patcher background, draws the rubber
// band and the drop highlight, and forwards mouse and keys to the canvas.
class PatcherContentComponent : public juce::Component {
public:
    static constexpr int gridImageTargetWidth = 512;
    static constexpr int gridImageTargetHeight = 512;

    explicit PatcherContentComponent(PatcherComponent *canvas);
    // Deletes the world and everything in it.
    ~PatcherContentComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    // JUCE 7's name for the focus traverser that Tab and Shift-Tab use.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    // Keeps the one grid tile current for the grid size, zoom, lines-or-dots
    // and editing colour; unlocked views only.
    void makeGridBrushImageCurrent();

    PatcherComponent *getCanvas() const { return canvas; }
    // Grid state, for tests and the unlocked paint.
    const juce::Image &getGridBrush() const { return gridBrush; }
    double getGridStepX() const { return gridStepX; }
    double getGridStepY() const { return gridStepY; }
    double getBrushDriftX() const { return brushDriftX; }
    double getBrushDriftY() const { return brushDriftY; }

private:
    void paintLocked(juce::Graphics &g);
    void paintUnlocked(juce::Graphics &g);

    PatcherComponent *canvas;
    juce::Image gridBrush;
    double gridStepX = 0, gridStepY = 0;
    double brushDriftX = 0, brushDriftY = 0;
    juce::Colour brushColour = juce::Colours::white;
    bool brushLines = false;
};

// The 65,536-pixel square whose pixels are world coordinates.
class PatcherWorldComponent : public juce::Component {
public:
    PatcherWorldComponent();
    // Deletes all its children.
    ~PatcherWorldComponent() override;
};

// One of the six layers of the world. The buffered flag is only a flag: it
// never becomes Component::setBufferedToImage (that would be a 65,536-pixel
// square image).
class PatcherLayerComponent : public juce::Component {
public:
    explicit PatcherLayerComponent(PatcherComponent *canvas);
    // Deletes all its children.
    ~PatcherLayerComponent() override;

    bool isBuffered() const { return buffered; }
    void setBuffered(bool b) { buffered = b; }
    void invalidateBufferedImage();

    PatcherComponent *getCanvas() const { return canvas; }

private:
    PatcherComponent *canvas;
    bool buffered = false;
    juce::Image cachedImage;
    int cachedWidth = 0, cachedHeight = 0;
};

// Tab order between boxes of a locked view ("nextfocus" / "prevfocus").
class PatcherKeyboardFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit PatcherKeyboardFocusTraverser(PatcherComponent *canvas);

    juce::Component *getNextComponent(juce::Component *current) override;
    juce::Component *getPreviousComponent(juce::Component *current) override;
    juce::Component *getDefaultComponent(juce::Component *parent) override;

private:
    PatcherComponent *canvas;
};

// Covers a disabled canvas: swallows clicks and follows the canvas's size.
class PatcherComponentDisableScreen : public juce::Component, public juce::ComponentListener {
public:
    explicit PatcherComponentDisableScreen(PatcherComponent *canvas);
    ~PatcherComponentDisableScreen() override;

    void paint(juce::Graphics &g) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

private:
    PatcherComponent *canvas;
};

// A green highlight over a canvas rectangle that fades out.
class TingeComponent : public ZoomableComponent, public juce::Timer {
public:
    TingeComponent(t_rect *canvasRect, PatcherComponent *canvas);
    ~TingeComponent() override;

    // Adds itself to the overlay layer; with false it fades out on its own
    // after a second, with true it waits for startFading.
    void show(bool temporary);
    // Called by the canvas's fadeTinge.
    void startFading();

    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void timerCallback() override;

    double getAlpha() const { return alpha; }
    bool isFading() const { return fading; }

private:
    double rx, ry, rw, rh;
    double alpha = 0.5;
    bool fading = false;
    PatcherComponent *canvas;
};

// The pulsing marker where a palette item would land.
class PaletteTargetComponent : public ZoomableComponent, public juce::Timer {
public:
    PaletteTargetComponent(PatcherComponent *canvas, int x, int y);
    ~PaletteTargetComponent() override;

    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void timerCallback() override;

    double getAlpha() const { return alpha; }

private:
    int size = 20;
    int px, py;
    double alpha = 0.2;
    double step = 0.1;
};

// The badge on a dragged box that another box would take the drop
// (unlocked views only).
class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, t_object *target, int size);
    ~DragoverFeedbackBadgeComponent() override;

    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    void setTarget(t_object *t) { target = t; }
    t_object *getTarget() const { return target; }

private:
    BoxComponent *box;
    t_object *target;
    float size;
    kiv::BoundedDropShadowEffect shadow;
    juce::Drawable *drawable = nullptr; // owned by the drawing cache
};

// The round button on the left edge of a hovered box (unlocked views only).
class InspectorButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    explicit InspectorButtonComponent(BoxComponent *box);
    ~InspectorButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

    bool actionIsObjectList();
    bool isHover() const { return hover; }
    bool isPressed() const { return pressed; }
    BoxComponent *getBoxComponent() const { return box; }

private:
    BoxComponent *box;
    bool hover = false;
    bool pressed = false;
    kiv::BoundedDropShadowEffect shadow;
};

} // namespace kiv
