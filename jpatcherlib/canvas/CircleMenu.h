// The ring of six coloured menu segments shown at the left edge of a box in
// unlocked views; each segment opens one menu of the box's menu bar.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/jbox.h"
#include "kiv/types.h"

namespace kiv {

class BoxComponent;
class PatcherComponent;

class CircleMenuComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    CircleMenuComponent(BoxComponent *box, PatcherComponent *canvas);
    ~CircleMenuComponent() override;

    // The hot zone at a box's left edge (canvas point).
    static bool isPointOverButton(BoxComponent *box, t_pt *point);
    // The inspector button's logo in the ring's colours.
    static void paintLogoCircle(juce::Graphics &g, float size, bool hover, bool darker);
    // No popup open.
    bool canDelete() const;

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

    BoxComponent *getBoxComponent() const { return box; }

private:
    BoxComponent *box;
    PatcherComponent *canvas;
};

} // namespace kiv
