// Cord editing decorations of unlocked views: the menu button on a hovered
// cord's longest segment, the end handles of a selected cord, and the
// deleter of locked cord editing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "guilib-ext/BoundedDropShadowEffect.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/types.h"

namespace kiv {

class PatcherComponent;
class PatchlineComponent;
class BoxComponent;

// Round button at the middle of a cord's longest segment. It listens to the cord for changes and
// recomputes its own bounds, and a click selects that cord alone.
class PatchlineMenuButtonComponent : public ZoomableComponent, public juce::ChangeListener {
public:
    explicit PatchlineMenuButtonComponent(PatchlineComponent *cord);
    ~PatchlineMenuButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void changeListenerCallback(juce::ChangeBroadcaster *source) override;

    // Null once the cord component has been deleted.
    PatchlineComponent *getLine() const { return cord.getComponent(); }
    bool isHovered() const { return hover; }

    // Diameter of the disc in canvas units. The bounds are 2 larger, and the shortest segment that
    // gets a button is size + 21, or 33.
    static constexpr int size = 12;

private:
    // Does not own the cord and clears itself when the cord is deleted, so each use has to test
    // it.
    juce::Component::SafePointer<PatchlineComponent> cord;
    bool hover = false;
    // Attached to the component by pointer, so it must be detached before it is destroyed.
    kiv::BoundedDropShadowEffect shadow;
};

// Diamond shaped grip on one end of a cord. It works out its shape from the cord and passes
// presses and drags to the canvas, which does the reconnecting work.
class PatchlineHandleComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    // end 0 at the cord's outlet, 1 at its inlet.
    PatchlineHandleComponent(PatcherComponent *canvas, PatchlineComponent *cord, int end);
    ~PatchlineHandleComponent() override;

    void moveHandleToPatchline(PatchlineComponent *cord);
    // The box and outlet (end 0) or inlet (end 1) number; null and -1
    // without a cord.
    t_object *getBox();
    long getIndex();
    void updateMouseCursor();
    // Needs points from an earlier getBoundsCanvasRelative.
    void updatePath();
    PatchlineComponent *getLine() const { return cord.getComponent(); }
    int getEnd() const { return end; }
    // Green at the outlet end and red at the inlet end, set when the bounds are computed and not
    // before.
    const juce::Colour &getStrokeColour() const { return stroke; }
    const juce::Colour &getFillColour() const { return fill; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    // Accepts the diamond only, not the whole 20 unit square of the bounds.
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

    // The diamond's points along the cord and its centre, canvas units.
    juce::Point<float> pointA, pointB, centre;

private:
    // Plain pointer used by the mouse handlers without a test: the canvas must outlive the handle.
    PatcherComponent *canvas;
    juce::Component::SafePointer<PatchlineComponent> cord;
    int end;
    // In canvas units. Null means out of date: hitTest and paint then rebuild it.
    std::unique_ptr<juce::Path> outline;
    juce::Colour stroke, fill;
};

// Small red disc that removes its cord when clicked and goes away by itself when the mouse leaves.
// It never deletes itself but posts a request to the canvas.
class PatchlineDeleterComponent : public ZoomableComponent {
public:
    PatchlineDeleterComponent(PatcherComponent *canvas, PatchlineComponent *cord, int x, int y);
    ~PatchlineDeleterComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    PatchlineComponent *getLine() const { return cord.getComponent(); }
    // Stays true after the first press.
    bool isPressed() const { return pressed; }

    static constexpr int size = 13;

private:
    PatcherComponent *canvas;
    juce::Component::SafePointer<PatchlineComponent> cord;
    // Top left corner in canvas units, fixed for the deleter's lifetime.
    int x, y;
    bool pressed = false;
    bool leaving = false; // asked the canvas to delete it
    kiv::BoundedDropShadowEffect shadow;
};

} // namespace kiv
