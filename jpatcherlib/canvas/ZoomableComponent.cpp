/*
 * Places components from their canvas rectangles and draws them through the zoom controller's
 * transform. The plain JUCE paint callbacks open an event context scope and pass on to overloads
 * that take the transform, which do nothing until a subclass overrides them. updateComponentBounds
 * asks the subclass for its rectangle and turns it into parent pixels, while the selection state
 * is read from a component property.
 */
#include "jpatcherlib/canvas/ZoomableComponent.h"

#include "guilib-ext/EventContext.h"
#include "jpatcherlib/canvas/PatcherComponent.h"

namespace kiv {

const juce::Identifier ZoomableComponent::PROP_ZOOMABLECOMPONENT("ZoomableComponent");
const juce::Identifier SelectableComponent::PROP_SELECTED("selected");

ZoomableComponent::ZoomableComponent(ZoomController *zoomController) : controller(zoomController)
{
    jassert(controller != nullptr);
    getProperties().set(PROP_ZOOMABLECOMPONENT, true);
}

ZoomableComponent::~ZoomableComponent()
{
    // juce::Component's own destructor only detaches children and would leave them allocated.
    deleteAllChildren();
}

void ZoomableComponent::paint(juce::Graphics &g)
{
    kiv::ui::EventContextScope scope(this, eventContextPaint);
    paint(g, controller->getTransform());
}

void ZoomableComponent::paintOverChildren(juce::Graphics &g)
{
    kiv::ui::EventContextScope scope(this, eventContextPaint);
    paintOverChildren(g, controller->getTransform());
}

void ZoomableComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}

void ZoomableComponent::paintOverChildren(juce::Graphics &, const juce::AffineTransform &) {}

void ZoomableComponent::updateComponentBounds()
{
    double x = 0, y = 0, w = 0, h = 0;
    getBoundsCanvasRelative(x, y, w, h);
    auto *parent = getParentComponent();
    if (parent == nullptr)
        parent = controller->getWorldComponent();
    int left = 0, top = 0, right = 0, bottom = 0;
    controller->canvasToComponentPosition(parent, x, y, left, top);
    // At zoom 1.5, rectangles from 0 to 1 and from 1 to 2 get edges 0, 2 and 3 from the canvas
    // origin: the widths differ, but no gap opens.
    controller->canvasToComponentPosition(parent, x + w, y + h, right, bottom);
    const juce::Rectangle<int> bounds(left, top, right - left, bottom - top);
    const int time = controller->getAnimationTime();
    // A hidden component jumps straight to its place; a visible one moves at constant speed while
    // an animation time is set.
    if (isVisible() && time != 0)
        controller->getAnimator().animateComponent(this, bounds, 1.0f, time, false, 1.0, 1.0);
    else
        setBounds(bounds);
}

// canvas is dereferenced here, so it must not be null.
SelectableComponent::SelectableComponent(PatcherComponent *canvas) : ZoomableComponent(canvas->getZoomController()) {}

SelectableComponent::SelectableComponent(ZoomController *zoomController) : ZoomableComponent(zoomController) {}

bool SelectableComponent::canSelect()
{
    return true;
}

void SelectableComponent::selectionStatusChanged(bool) {}

bool SelectableComponent::isSelected() const
{
    return (bool)getProperties().getWithDefault(PROP_SELECTED, false);
}

} // namespace kiv
