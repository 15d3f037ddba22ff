// The circle menu of unlocked views.
#include "jpatcherlib/canvas/CircleMenu.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"

namespace kiv {

CircleMenuComponent::CircleMenuComponent(BoxComponent *b, PatcherComponent *c)
    : ZoomableComponent(c->getZoomController()), box(b), canvas(c)
{
}
CircleMenuComponent::~CircleMenuComponent() = default;
bool CircleMenuComponent::isPointOverButton(BoxComponent *, t_pt *) { return false; }
void CircleMenuComponent::paintLogoCircle(juce::Graphics &, float, bool, bool) {}
bool CircleMenuComponent::canDelete() const { return true; }
void CircleMenuComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h) { x = y = w = h = 0; }
void CircleMenuComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void CircleMenuComponent::componentMovedOrResized(juce::Component &, bool, bool) {}

// The canvas's hover tools over a box's left edge.
void PatcherComponent::showCircleMenuFor(BoxComponent *) {}
void PatcherComponent::freeInspectorButtonIfSafe() {}

} // namespace kiv
