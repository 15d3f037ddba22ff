// The cord menu button, cord end handles and the cord deleter.
#include "jpatcherlib/canvas/PatchlineDecorations.h"

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"

namespace kiv {

PatchlineMenuButtonComponent::PatchlineMenuButtonComponent(PatchlineComponent *c)
    : ZoomableComponent(c->getZoomController()), cord(c)
{
}
PatchlineMenuButtonComponent::~PatchlineMenuButtonComponent() = default;
void PatchlineMenuButtonComponent::mouseEnter(const juce::MouseEvent &) {}
void PatchlineMenuButtonComponent::mouseExit(const juce::MouseEvent &) {}
void PatchlineMenuButtonComponent::mouseDown(const juce::MouseEvent &) {}
void PatchlineMenuButtonComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void PatchlineMenuButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    x = y = w = h = 0;
}
void PatchlineMenuButtonComponent::changeListenerCallback(juce::ChangeBroadcaster *) {}

PatchlineHandleComponent::PatchlineHandleComponent(PatcherComponent *c, PatchlineComponent *l, int e)
    : ZoomableComponent(c->getZoomController()), canvas(c), cord(l), end(e)
{
}
PatchlineHandleComponent::~PatchlineHandleComponent() = default;
void PatchlineHandleComponent::moveHandleToPatchline(PatchlineComponent *c) { cord = c; }
t_object *PatchlineHandleComponent::getBox() { return nullptr; }
long PatchlineHandleComponent::getIndex() { return -1; }
void PatchlineHandleComponent::updateMouseCursor() {}
void PatchlineHandleComponent::updatePath() {}
void PatchlineHandleComponent::mouseMove(const juce::MouseEvent &) {}
void PatchlineHandleComponent::mouseEnter(const juce::MouseEvent &) {}
void PatchlineHandleComponent::mouseExit(const juce::MouseEvent &) {}
void PatchlineHandleComponent::mouseDown(const juce::MouseEvent &) {}
void PatchlineHandleComponent::mouseDrag(const juce::MouseEvent &) {}
void PatchlineHandleComponent::mouseUp(const juce::MouseEvent &) {}
bool PatchlineHandleComponent::hitTest(int, int) { return false; }
void PatchlineHandleComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void PatchlineHandleComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h) { x = y = w = h = 0; }
void PatchlineHandleComponent::componentMovedOrResized(juce::Component &, bool, bool) {}

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *c, PatchlineComponent *l, int px, int py)
    : ZoomableComponent(c->getZoomController()), canvas(c), cord(l), x(px), y(py)
{
}
PatchlineDeleterComponent::~PatchlineDeleterComponent() = default;
void PatchlineDeleterComponent::mouseEnter(const juce::MouseEvent &) {}
void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &) {}
void PatchlineDeleterComponent::mouseDown(const juce::MouseEvent &) {}
void PatchlineDeleterComponent::mouseUp(const juce::MouseEvent &) {}
void PatchlineDeleterComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void PatchlineDeleterComponent::getBoundsCanvasRelative(double &px, double &py, double &w, double &h)
{
    px = x;
    py = y;
    w = h = size;
}

} // namespace kiv
