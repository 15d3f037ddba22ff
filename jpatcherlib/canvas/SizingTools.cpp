// Alignment guides, box sizing handles and the box scaling tool.
#include "jpatcherlib/canvas/SizingTools.h"

#include "jpatcherlib/canvas/BoxComponent.h"

namespace kiv {

AlignmentGuideComponent::AlignmentGuideComponent(PatcherComponent *canvas, t_pt a, t_pt b)
    : ZoomableComponent(canvas->getZoomController()), from(a), to(b)
{
}
void AlignmentGuideComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h) { x = y = w = h = 0; }
void AlignmentGuideComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}

BoxSizingComponent::BoxSizingComponent(BoxComponent *b, SizingMode m, int e)
    : ZoomableComponent(b->getZoomController()), box(b), mode(m), enabled(e)
{
}
BoxSizingComponent::~BoxSizingComponent() = default;
void BoxSizingComponent::getBoundsCanvasRelativeForBox(BoxComponent *, SizingMode, double &x, double &y, double &w,
                                                       double &h)
{
    x = y = w = h = 0;
}
bool BoxSizingComponent::isPointOverBox(BoxComponent *, SizingMode, t_pt *) { return false; }
void BoxSizingComponent::mouseEnter(const juce::MouseEvent &) {}
void BoxSizingComponent::mouseExit(const juce::MouseEvent &) {}
void BoxSizingComponent::mouseDown(const juce::MouseEvent &) {}
void BoxSizingComponent::mouseDrag(const juce::MouseEvent &) {}
void BoxSizingComponent::mouseUp(const juce::MouseEvent &) {}
void BoxSizingComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void BoxSizingComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h) { x = y = w = h = 0; }
void BoxSizingComponent::componentMovedOrResized(juce::Component &, bool, bool) {}

BoxScalingComponent::BoxScalingComponent(PatcherComponent *c, int m)
    : ZoomableComponent(c->getZoomController()), canvas(c), mode(m)
{
}
BoxScalingComponent::~BoxScalingComponent() = default;
int BoxScalingComponent::whichSizingRect(int, int) { return -1; }
void BoxScalingComponent::selectObjectsBelowAndToTheRight() {}
void BoxScalingComponent::initMidpoints() {}
void BoxScalingComponent::freeMidpoints() {}
void BoxScalingComponent::makeScaleAssistanceComponent() {}
void BoxScalingComponent::freeScaleAssistanceComponent() {}
void BoxScalingComponent::showScaleAssistanceComponentAt(t_rect *, const char *) {}
void BoxScalingComponent::mouseMove(const juce::MouseEvent &) {}
void BoxScalingComponent::mouseExit(const juce::MouseEvent &) {}
void BoxScalingComponent::mouseDown(const juce::MouseEvent &) {}
void BoxScalingComponent::mouseDrag(const juce::MouseEvent &) {}
void BoxScalingComponent::mouseUp(const juce::MouseEvent &) {}
bool BoxScalingComponent::hitTest(int, int) { return false; }
void BoxScalingComponent::resized() {}
void BoxScalingComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void BoxScalingComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h) { x = y = w = h = 0; }

} // namespace kiv
