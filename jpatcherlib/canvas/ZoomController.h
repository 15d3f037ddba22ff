// Maps canvas units (the patcher's own doubles) to pixels of the canvas's
// world component and back, and re-places every zoomable component of the
// canvas when the zoom factor changes.
//
// The world component is 65,536 pixels square and sits at (-32768, -32768)
// in the canvas's content, so canvas point (0, 0) is world pixel
// (32768, 32768) at every zoom.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class ZoomController {
public:
    static constexpr int worldSize = 65536;
    static constexpr int worldOrigin = 32768;

    // root: whose subtree is re-placed on a zoom change (the canvas);
    // world: the component whose pixels are world coordinates.
    ZoomController(juce::Component *root, juce::Component *world);

    ZoomController(const ZoomController &) = delete;
    ZoomController &operator=(const ZoomController &) = delete;

    // Sets the factor, rebuilds both transforms and re-places the root's tree.
    void ZoomTo(double factor);
    // Re-places component (if zoomable), then its children front-most first.
    void notifyZoom(juce::Component *component);

    void worldToCanvas(int x, int y, double &cx, double &cy) const;
    // Whole pixels: the nearest integer to v + 1.5e-8, ties to even (exact
    // halves go up), clamped to the int range.
    void canvasToWorld(double cx, double cy, int &x, int &y) const;
    void componentPositionToCanvas(juce::Component *component, int x, int y, double &cx, double &cy) const;
    void canvasToComponentPosition(juce::Component *component, double cx, double cy, int &x, int &y) const;

    double getZoomFactor() const { return zoom; }
    const juce::AffineTransform &getTransform() const { return transform; }
    const juce::AffineTransform &getInverseTransform() const { return inverse; }
    int getWorldOriginX() const { return originX; }
    int getWorldOriginY() const { return originY; }
    juce::Component *getRootComponent() const { return root; }
    juce::Component *getWorldComponent() const { return world; }

    juce::ComponentAnimator &getAnimator() { return animator; }
    // Nonzero only while the canvas switches between patching and presentation.
    int getAnimationTime() const { return animationTime; }
    void setAnimationTime(int milliseconds) { animationTime = milliseconds; }

private:
    juce::Component *root;
    juce::Component *world;
    double zoom = 1.0;
    juce::AffineTransform transform, inverse;
    int originX = worldOrigin, originY = worldOrigin;
    juce::ComponentAnimator animator;
    int animationTime = 0;
};

} // namespace kiv
