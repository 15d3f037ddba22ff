/*
 * Marks the inlet or outlet near the pointer with a circle and shows its assistance text. Both
 * components find the port through one helper, which adds the port's placement to the box's
 * rectangle and has the canvas convert the centre to screen pixels. The assistance component reads
 * the canvas's mouse-near state at each call and reuses one bubble while it exists. The hiliter is
 * given its port on construction and recomputes its square from the current zoom.
 */
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/canvas/Assistance.h"

#include <cmath>

#include "kiv/jclue.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/jbox.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jboxports.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"

namespace kiv {

namespace {

// Rounds halves upwards: 2.5 gives 3 and -2.5 gives -2. The tiny addend also lifts values a hair
// below a half, so 2.49999999 gives 3.
int nearest(double v) { return (int)std::floor(v + 0.5 + 1.5e-8); }

constexpr int kInletKind = 2, kOutletKind = 3;

bool onDesktopPossible() { return juce::Desktop::getInstance().getDisplays().displays.size() > 0; }

// The centre of inlet (isOutlet 0) or outlet `index` in screen pixels, and the
// port's width; false when the box has no such port.
bool portCentre(PatcherComponent *canvas, t_object *box, long isOutlet, long index, juce::Point<int> &p,
                double &width)
{
    t_object *view = canvas->getView();
    t_rect br{0, 0, 0, 0}, io{0, 0, 0, 0};
    double corner = 0;
    if (!box || jbox_get_patching_rect(box, &br) != 0 ||
        jbox_ioplacement(box, view, index, &io, &corner, isOutlet ? 1 : 0) != 0)
        return false;
    int sx = 0, sy = 0;
    // The port's rectangle is relative to its box. With the box at x 100 and a port at x 10 of
    // width 8, the centre is 100 + 10 + 4 = 114.
    canvas->canvasToScreen(br.x + io.x + io.width / 2, br.y + io.y + io.height / 2, sx, sy);
    p = {sx, sy};
    width = io.width;
    return true;
}

} // namespace

// ---- AssistanceComponent ----

AssistanceComponent::AssistanceComponent(PatcherComponent *canvas) : canvas_(canvas) {}

AssistanceComponent::~AssistanceComponent()
{
    // The bubble is no child of this component and may already be gone, hence the guarded pointer.
    if (auto *b = bubble_.getComponent())
        b->deleteMe();
    if (preferences_getlong("assistance") == 0)
        jclue_clear();
}

void AssistanceComponent::show()
{
    const int kind = canvas_->getMouseNearKind();
    auto *boxComponent = canvas_->getMouseNearComponent();
    auto *selectable = dynamic_cast<SelectableComponent *>(boxComponent);
    if (!selectable || (kind != kInletKind && kind != kOutletKind))
        return;
    t_object *box = selectable->getObject();
    // Patch cords are selectable too, but have no inlets or outlets of their own.
    if (!box || dynamic_cast<PatchlineComponent *>(selectable))
        return;
    const long isOutlet = kind == kOutletKind;
    const long index = canvas_->getMouseNearIndex();
    juce::Point<int> p;
    double width = 0;
    if (!portCentre(canvas_, box, isOutlet, index, p, width))
        return;
    char text[ASSIST_STRING_MAX] = {0};
    char inletFlag = 0;
    assist_getstring(box, isOutlet ? ASSIST_OUTLET : ASSIST_INLET, index, text, &inletFlag);
    const double zoom = canvas_->getZoomController()->getZoomFactor();
    const int radius = nearest(zoom * width);
    const auto screen = boxComponent->getScreenBounds();

    // The guarded pointer turns null once a bubble is deleted, and the next call then makes a new
    // one.
    if (!bubble_) {
        auto *b = new canvas::MyBubbleMessageComponent();
        bubble_ = b;
        if (onDesktopPossible()) {
            ui::addToDesktopClickThrough(b);
            b->setAlwaysOnTop(true);
        }
    }
    auto *b = bubble_.getComponent();
    b->setFadeTimes(fadeIn_, fadeOut_);
    b->setUseCircle(true, radius, 3.0 * zoom, canvas::MyBubbleComponent::kCircleCentre, isOutlet == 0 && inletFlag);
    if (preferences_getlong("assistance") == 0) {
        b->setShowBubble(false);
        // With the preference at 0 the text goes to the clue under the object's class name, and
        // the destructor clears it under the same condition.
        jclue_writetext(0, object_classname(box)->name, text);
    }
    b->showAt(p.x, p.y, screen, juce::String::fromUTF8(text));
}

// ---- InletOutletHiliter ----

InletOutletHiliter::InletOutletHiliter(PatcherComponent *canvas, t_object *box, long isOutlet, long index)
    : canvas_(canvas), box_(box), isOutlet_(isOutlet), index_(index)
{
    char text[ASSIST_STRING_MAX] = {0};
    if (box_)
        assist_getstring(box_, isOutlet_ ? ASSIST_OUTLET : ASSIST_INLET, index_, text, &inletFlag_);
}

juce::Rectangle<int> InletOutletHiliter::placement() const
{
    juce::Point<int> p;
    double width = 0;
    if (!portCentre(canvas_, box_, isOutlet_, index_, p, width))
        return {};
    const double zoom = canvas_->getZoomController()->getZoomFactor();
    // At zoom 1 a port 8 wide gives r = 3 + 8 = 11, a square of side 22. The extra 3 leaves room
    // for the stroke.
    const int r = nearest(3 * zoom + nearest(zoom * width));
    return {p.x - r, p.y - r, 2 * r, 2 * r};
}

void InletOutletHiliter::resized()
{
    const auto r = placement();
    // setBounds can call resized again, and the comparison with the current screen bounds stops
    // that loop. The square is in screen pixels, so inside a parent it is first converted to the
    // parent's coordinates.
    if (!r.isEmpty() && r != getScreenBounds())
        setBounds(getParentComponent() ? getParentComponent()->getLocalArea(nullptr, r) : r);
}

void InletOutletHiliter::paint(juce::Graphics &g)
{
    const float zoom = (float)canvas_->getZoomController()->getZoomFactor();
    const float inset = 3.0f * zoom;
    g.setColour((inletFlag_ ? juce::Colours::blue : juce::Colours::red).withAlpha(0.3f));
    // The stroke is centred on the ellipse's edge, so it reaches only half its thickness into the
    // inset and is not clipped.
    g.drawEllipse(getLocalBounds().toFloat().reduced(inset), 3.0f * zoom);
}

} // namespace kiv
