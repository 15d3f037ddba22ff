// Decorations that stand on one box in unlocked views: the drag-over badge
// and the inspector button.
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/CircleMenu.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"

namespace kiv {

using box::sym;

// ---- drag-over badge ----

DragoverFeedbackBadgeComponent::DragoverFeedbackBadgeComponent(BoxComponent *b, t_object *t, int s)
    : ZoomableComponent(b->getZoomController()), box(b), target(t), size((float)s)
{
    // The effect is kept as a bare pointer to the shadow member, so the destructor has to detach
    // it.
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 1, {0, 0}));
    setComponentEffect(&shadow);
    setInterceptsMouseClicks(false, false);
}

DragoverFeedbackBadgeComponent::~DragoverFeedbackBadgeComponent()
{
    // Members are destroyed before the base class, so the shadow is detached here while it still
    // exists.
    setComponentEffect(nullptr);
}

// Places the badge inside the box's top right corner: a box at x 100 with width 60 and a badge of
// size 16 gives x = 100 + 60 - 16 = 144. The size is in canvas units, so the badge scales with the
// zoom.
void DragoverFeedbackBadgeComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    double bx = 0, by = 0, bw = 0, bh = 0;
    box->getBoundsCanvasRelative(bx, by, bw, bh);
    x = bx + bw - size;
    y = by;
    width = size;
    height = size;
}

void DragoverFeedbackBadgeComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    if (!target)
        return;
    // Loaded at the first paint and then kept. While the target names no drawing, it is asked
    // again at each paint and nothing is drawn.
    if (!drawable) {
        t_symbol *name = nullptr;
        object_method(target, sym<"drawdragoverfeedback">(), &name);
        if (name)
            jsvg_load_drawable(name, &drawable);
    }
    if (!drawable)
        return;
    juce::Path circle;
    circle.addEllipse(0, 0, size, size);
    g.setColour(juce::Colours::white);
    g.strokePath(circle, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    // The half-unit inset keeps the picture inside the ring: size 16 gives a 15 by 15 square at
    // 0.5. The clamp stops a size below 1 from going negative.
    const float s = std::max(size - 1.0f, 0.0f);
    drawable->drawWithin(g, {0.5f, 0.5f, s, s}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

// ---- inspector button ----

InspectorButtonComponent::InspectorButtonComponent(BoxComponent *b)
    : ZoomableComponent(b->getZoomController()), box(b)
{
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow);
    // Listening to the box keeps the button attached to it when it moves. The box must outlive the
    // button, since the destructor deregisters through the same pointer.
    box->addComponentListener(this);
}

InspectorButtonComponent::~InspectorButtonComponent()
{
    setComponentEffect(nullptr);
    box->removeComponentListener(this);
}

void InspectorButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    const double zoom = getZoomController()->getZoomFactor();
    // Dividing by the zoom keeps the button 15 pixels wide on screen: at zoom 2 it is 7.5 canvas
    // units.
    const double s = 15.0 / (zoom > 0 ? zoom : 1.0);
    double bx = 0, by = 0, bw = 0, bh = 0;
    box->getBoundsCanvasRelative(bx, by, bw, bh);
    // The button's right edge lands one and a half margins inside the box's left edge, and its
    // middle on the box's middle.
    x = bx + 1.5 * BoxComponent::getMargin() - s;
    y = by + bh / 2 - s / 2;
    width = s;
    height = s;
}

void InspectorButtonComponent::componentMovedOrResized(juce::Component &, bool, bool)
{
    updateComponentBounds();
}

void InspectorButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    CircleMenuComponent::paintLogoCircle(g, 13.0f, hover, pressed);
}

// True only for a newobj box whose text is being edited in this canvas at the moment.
bool InspectorButtonComponent::actionIsObjectList()
{
    PatcherComponent *canvas = box->getPatcherComponent();
    t_object *b = box->getBox();
    t_object *o = b ? jbox_get_object(b) : nullptr;
    return o && object_classname(o) == sym<"newobj">() && canvas && canvas->getCurrentEditBox() == box;
}

void InspectorButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    hover = true;
    repaint();
    // The clue window (patcher windows) shows "objectlistbutton" or
    // "inspectorbutton" here once it exists.
}

void InspectorButtonComponent::mouseExit(const juce::MouseEvent &)
{
    hover = false;
    repaint();
}

void InspectorButtonComponent::mouseDown(const juce::MouseEvent &)
{
    pressed = true;
    repaint();
}

void InspectorButtonComponent::mouseDrag(const juce::MouseEvent &e)
{
    // Dragging off the button releases it and dragging back presses it again. Repainting only on a
    // change avoids a redraw for each mouse move.
    const bool inside = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight();
    if (inside != pressed) {
        pressed = inside;
        repaint();
    }
}

void InspectorButtonComponent::mouseUp(const juce::MouseEvent &e)
{
    pressed = false;
    repaint();
    // A release outside the button cancels the click. A non-null patcher also implies a non-null
    // canvas, which the call below relies on.
    const bool inside = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight();
    PatcherComponent *canvas = box->getPatcherComponent();
    t_object *patcher = canvas ? canvas->getPatcher() : nullptr;
    if (inside && !actionIsObjectList() && patcher && jpatcher_is_box_namespace(patcher))
        canvas->showCircleMenuFor(box);
}

} // namespace kiv
