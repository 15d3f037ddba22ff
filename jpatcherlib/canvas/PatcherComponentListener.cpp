/*
 * Drives the feedback a patcher canvas gives during mouse and keyboard work: hints while
 * connecting, snapping with guides and size readouts while boxes move or grow, and highlighting of
 * the cord under the mouse. Three independent listeners do this, each reacting to canvas callbacks
 * and deleting itself when the canvas goes away. For boxes, a begin call must come first to record
 * whether the mouse drives the gesture. Each moved or sized callback then snaps the current boxes
 * and reports the change, and the end call removes the readout and retires the guides. Cord hover
 * keeps a single current line, which every path clears through one common exit routine.
 */
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kiv/jclue.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatchlineDecorations.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/translation.h"
#include "kiv/obex.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Reads JUCE's cached modifier state, so it can be asked outside a mouse event handler.
bool anyMouseButtonDown() { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }

} // namespace

// ---- assistance ----

AssistancePatcherComponentListener::~AssistancePatcherComponentListener() = default;

// The listener must have been created with new, and nothing may touch it once this call returns.
void AssistancePatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

// Replaces the previous overlay, or just removes it when there is no canvas or the canvas is in
// presentation mode. The canvas gets the overlay only as a child; ownership stays with
// assistance_, so resetting that pointer also detaches it from the canvas.
void AssistancePatcherComponentListener::makeAssistanceComponent(PatcherComponent *canvas)
{
    assistance_.reset();
    if (!canvas || canvas->getPresentation())
        return;
    assistance_ = std::make_unique<AssistanceComponent>(canvas);
    // The overlay lies above the canvas, so it must let clicks through to the inlets, outlets and
    // boxes below.
    assistance_->setInterceptsMouseClicks(false, false);
    canvas->addChildComponent(assistance_.get());
    assistance_->show();
}

// Picks one of three hints: idle when no connection is under way, releasing when one is being
// dragged with a button held, clicking when one is under way with no button down. The hint is
// written even in presentation mode, where no overlay is made.
void AssistancePatcherComponentListener::enterArea(PatcherComponent *canvas, const char *idle,
                                                   const char *releasing, const char *clicking)
{
    makeAssistanceComponent(canvas);
    const char *text = !connecting_ ? idle : (anyMouseButtonDown() ? releasing : clicking);
    jclue_writetext(0, "connect", str_tr(text));
}

void AssistancePatcherComponentListener::exitArea()
{
    assistance_.reset();
    jclue_clear();
}

void AssistancePatcherComponentListener::mouseEnterOutletArea(PatcherComponent *canvas)
{
    enterArea(canvas, "Click and drag to connect from the outlet",
              "Release mouse button to connect to highlighted outlet",
              "Click and drag to connect to highlighted outlet");
}

void AssistancePatcherComponentListener::mouseEnterInletArea(PatcherComponent *canvas)
{
    enterArea(canvas, "Drag to connect from this inlet", "Release mouse button to connect to highlighted inlet",
              "Click to connect to highlighted inlet");
}

void AssistancePatcherComponentListener::mouseExitOutletArea(PatcherComponent *) { exitArea(); }

void AssistancePatcherComponentListener::mouseExitInletArea(PatcherComponent *) { exitArea(); }

// Sets the flag that enterArea reads to choose its text, and drops the overlay left from the area
// where the connection began.
void AssistancePatcherComponentListener::mouseConnectBegin(PatcherComponent *)
{
    connecting_ = true;
    assistance_.reset();
}

void AssistancePatcherComponentListener::mouseConnectEnd(PatcherComponent *)
{
    connecting_ = false;
    assistance_.reset();
}

// ---- sizing ----

namespace {

// Boxes carry separate rectangles for patching and presentation, so comparisons between boxes must
// pass the same mode for both.
t_rect boxRect(t_object *box, bool presentation)
{
    t_rect r{};
    if (presentation)
        jbox_get_presentation_rect(box, &r);
    else
        jbox_get_patching_rect(box, &r);
    return r;
}

// Reads a starting coordinate stored as a component property. Callers pass the current value as
// the fallback, so a missing component or property gives a change of zero rather than a jump.
double startProp(BoxComponent *bc, const juce::Identifier &id, double fallback)
{
    if (!bc)
        return fallback;
    const juce::var v = bc->getProperties()[id];
    return v.isVoid() ? fallback : (double)v;
}

// Turns a missing description into an empty string, so the %s formats below never receive a null
// pointer.
std::string description(t_object *box)
{
    t_symbol *d = object_attr_getsym(box, gensym("description"));
    return d && d->name ? d->name : "";
}

// Whether the system font draws U+0394 (the texts then say "Δx").
bool hasDelta()
{
    t_symbol *font = preferences_getsym("system_fontname");
    return font && font->name && *font->name && jgraphics_fontname_hasglyph(font->name, 0x394);
}

} // namespace

SizingPatcherComponentListener::SizingPatcherComponentListener(PatcherComponent *canvas) : canvas_(canvas) {}

// The bubble and the guides are held by pointers that do not own them, so they have to be deleted
// here by hand.
SizingPatcherComponentListener::~SizingPatcherComponentListener()
{
    stopTimer();
    freeAlignmentGuides(false);
    delete bubble_.getComponent();
}

void SizingPatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

void SizingPatcherComponentListener::makeAssistanceComponent()
{
    if (auto *b = bubble_.getComponent())
        delete b;
    auto *b = new canvas::MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    // The bubble becomes a desktop window only when a display exists; without one it is created
    // but never put on the desktop.
    if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        ui::addToDesktopClickThrough(b);
    bubble_ = b;
}

void SizingPatcherComponentListener::freeAssistanceComponent()
{
    if (auto *b = bubble_.getComponent())
        b->deleteMe();
    bubble_ = nullptr;
}

// Converts two opposite corners from canvas to world to screen, then pads by 10 pixels on each
// side. Screen corners (100, 50) and (160, 72) give x 90, y 40, width 80 and height 42. Width and
// height are held at zero or more.
juce::Rectangle<int> SizingPatcherComponentListener::screenRectForCanvasRect(PatcherComponent *canvas,
                                                                             const t_rect *r)
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    canvas->canvasToWorld(r->x, r->y, x0, y0);
    canvas->canvasToWorld(r->x + r->width, r->y + r->height, x1, y1);
    int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
    canvas->worldToScreen(x0, y0, sx0, sy0);
    canvas->worldToScreen(x1, y1, sx1, sy1);
    return {sx0 - 10, sy0 - 10, std::max(0, sx1 - sx0 + 20), std::max(0, sy1 - sy0 + 20)};
}

void SizingPatcherComponentListener::showAt(PatcherComponent *canvas, t_rect *r, const char *text)
{
    if (auto *b = bubble_.getComponent())
        b->showAt(screenRectForCanvasRect(canvas, r), juce::String::fromUTF8(text));
}

// Clears both guides; with fade they dissolve over the canvas's box fade time if they are showing.
void SizingPatcherComponentListener::freeAlignmentGuides(bool fade)
{
    for (auto *guide : {&verticalGuide_, &horizontalGuide_}) {
        // The member is cleared before the component is deleted, so it no longer refers to a guide
        // that is being destroyed.
        juce::Component *c = guide->getComponent();
        *guide = nullptr;
        if (!c)
            continue;
        // JUCE fades a snapshot of the component, which is why the guide itself can be deleted
        // straight after the animation starts.
        if (fade && PatcherComponent::s_boxfadetime > 0 && c->isShowing())
            juce::Desktop::getInstance().getAnimator().fadeOut(c, (int)PatcherComponent::s_boxfadetime);
        delete c;
    }
}

// Stops any timer left from an earlier keyboard move, which would otherwise fade the new gesture's
// guides partway through.
void SizingPatcherComponentListener::begin(bool byMouse)
{
    stopTimer();
    freeAlignmentGuides(false);
    byMouse_ = byMouse;
    if (preferences_getlong("layoutbubbles"))
        makeAssistanceComponent();
}

void SizingPatcherComponentListener::end()
{
    if (preferences_getlong("layoutbubbles"))
        freeAssistanceComponent();
    else
        jclue_clear();
    // Guides of a keyboard move linger a little; by mouse they go at once.
    if (byMouse_)
        freeAlignmentGuides(true);
    else
        startTimer(guideLinger_);
}

void SizingPatcherComponentListener::moveBoxBegin(PatcherComponent *, bool byMouse) { begin(byMouse); }
void SizingPatcherComponentListener::sizeBoxBegin(PatcherComponent *, bool byMouse) { begin(byMouse); }
void SizingPatcherComponentListener::moveBoxEnd(PatcherComponent *) { end(); }
void SizingPatcherComponentListener::sizeBoxEnd(PatcherComponent *) { end(); }

// Records the text even when show is false, so lastText_ follows keyboard moves that display
// nothing. When bubbles are switched on but none exists, the text goes to the clue area instead.
void SizingPatcherComponentListener::report(t_rect *span, const char *text, const char *oneTitle,
                                            const char *manyTitle, long count, bool show)
{
    lastText_ = juce::String::fromUTF8(text);
    if (!show)
        return;
    if (preferences_getlong("layoutbubbles") && bubble_)
        showAt(canvas_, span, text);
    else
        jclue_writetext(0, str_tr(count == 1 ? oneTitle : manyTitle), text);
}

// Snaps the moving boxes as a group, then reports how far the reference box has come from its
// start. The atom array from getCurrentBoxes belongs to this method, so each return after that
// call has to free it.
void SizingPatcherComponentListener::movedBox(PatcherComponent *canvas)
{
    if (!canvas)
        return;
    long count = 0;
    t_atom *boxes = nullptr;
    if (canvas->getCurrentBoxes(&count, &boxes) != 0 || count <= 0) {
        sysmem_freeptr(boxes);
        return;
    }
    t_object *patcher = canvas->getPatcher(), *view = canvas->getView();
    t_rect span{};
    jpatcher_boxspan(patcher, view, count, boxes, &span);
    t_object *reference = nullptr;
    // With the mouse, the reference is the box under the pointer if it is selected, otherwise the
    // one jpatcher_nearestbox finds for the span's top left corner. Keyboard moves have no pointer
    // to go by and use the first box of the list.
    if (byMouse_) {
        auto *near = dynamic_cast<BoxComponent *>(canvas->getMouseNearComponent());
        if (!near) {
            sysmem_freeptr(boxes);
            return;
        }
        if (near->isSelected())
            reference = near->getBox();
        else
            jpatcher_nearestbox(patcher, view, count, boxes, &reference, span.x, span.y);
    } else {
        reference = (t_object *)atom_getobj(boxes);
    }
    if (!reference) {
        sysmem_freeptr(boxes);
        return;
    }
    // 19 is 16 + 2 + 1: the move flag with the top and left edges. The right and bottom bits stay
    // off because a move expresses its whole offset through left and top.
    snapBoxes(canvas, count, boxes, reference, 19);
    // Snapping may have shifted the boxes, so the span is measured again before it positions the
    // bubble.
    jpatcher_boxspan(patcher, view, count, boxes, &span);
    const t_rect r = boxRect(reference, canvas->getPresentation());
    BoxComponent *bc = canvas->boxComponentFromBox(reference);
    // A box that started at x 40 and now stands at 52 gives 12. The cast drops fractions towards
    // zero.
    const int dx = (int)(r.x - startProp(bc, PatcherComponent::PROP_START_X, r.x));
    const int dy = (int)(r.y - startProp(bc, PatcherComponent::PROP_START_Y, r.y));
    char text[512];
    if (hasDelta())
        std::snprintf(text, sizeof text, "\xce\x94x: %d \xce\x94y: %d", dx, dy);
    else if (count == 1)
        std::snprintf(text, sizeof text, "%s: dx: %d dy: %d, x: %d y: %d", description(reference).c_str(), dx, dy,
                      (int)r.x, (int)r.y);
    else
        std::snprintf(text, sizeof text, "dx: %d dy: %d", dx, dy);
    report(&span, text, "Move Object", "Move Objects", count, byMouse_);
    sysmem_freeptr(boxes);
}

// Turns the drag handle into edge flags, snaps using the box under the mouse, then reports the
// change of the first box in the list. With several boxes those two can differ.
void SizingPatcherComponentListener::sizedBox(PatcherComponent *canvas)
{
    if (!canvas)
        return;
    auto *near = dynamic_cast<BoxComponent *>(canvas->getMouseNearComponent());
    if (!near || !near->getBox())
        return;
    long count = 0;
    t_atom *boxes = nullptr;
    if (canvas->getCurrentBoxes(&count, &boxes) != 0 || count <= 0) {
        sysmem_freeptr(boxes);
        return;
    }
    // Modes run clockwise from the top left corner, 0 to 7, and the flags are 1 left, 2 top, 4
    // right, 8 bottom. Mode 4, the bottom right corner, gives 4 + 8 = 12; mode 7 gives just 1. Bit
    // 16 stays clear, which tells snapBoxes that this is a resize.
    const int m = (int)canvas->getSizingMode();
    int flags = 0;
    if (m == 0 || m == 6 || m == 7)
        flags |= 1;
    if (m == 0 || m == 1 || m == 2)
        flags |= 2;
    if (m == 2 || m == 3 || m == 4)
        flags |= 4;
    if (m == 4 || m == 5 || m == 6)
        flags |= 8;
    snapBoxes(canvas, count, boxes, near->getBox(), flags);
    t_object *first = (t_object *)atom_getobj(boxes);
    t_rect span{};
    jpatcher_boxspan(canvas->getPatcher(), canvas->getView(), count, boxes, &span);
    const t_rect r = boxRect(first, canvas->getPresentation());
    BoxComponent *bc = canvas->boxComponentFromBox(first);
    const int dw = (int)(r.width - startProp(bc, PatcherComponent::PROP_START_WIDTH, r.width));
    const int dh = (int)(r.height - startProp(bc, PatcherComponent::PROP_START_HEIGHT, r.height));
    char text[512];
    // Only a box that grows freely in both directions gets a height change of its own in the text;
    // other single boxes report the width change with the resulting size.
    if (count == 1 && jbox_get_growboth(first))
        std::snprintf(text, sizeof text, "%s: \xce\x94w: %d \xce\x94h: %d, w: %d h: %d", description(first).c_str(), dw,
                      dh, (int)r.width, (int)r.height);
    else if (count == 1)
        std::snprintf(text, sizeof text, "%s: \xce\x94w: %d, w: %d h: %d", description(first).c_str(), dw,
                      (int)r.width, (int)r.height);
    else
        std::snprintf(text, sizeof text, "\xce\x94w: %d \xce\x94h: %d", dw, dh);
    report(&span, text, "Size Object", "Size Objects", count, true);
    sysmem_freeptr(boxes);
}

// Collects the other boxes that touch the given box's rectangle widened by 10 on each side. The
// result is null with count 0 when there are none; otherwise the caller must free the array.
void SizingPatcherComponentListener::getNearBoxes(t_object *patcher, bool presentation, t_object *box, long *count,
                                                  t_atom **boxes)
{
    *count = 0;
    *boxes = nullptr;
    if (!patcher || !box)
        return;
    const t_rect r = boxRect(box, presentation);
    const double x0 = r.x - 10, y0 = r.y - 10, x1 = r.x + r.width + 10, y1 = r.y + r.height + 10;
    std::vector<t_object *> near;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        if (b == box)
            continue;
        const t_rect o = boxRect(b, presentation);
        // Touching counts as near. For a box spanning x 100 to 200, a neighbour starting at 210
        // qualifies and one starting at 211 does not, provided they also meet vertically.
        if (o.x <= x1 && o.x + o.width >= x0 && o.y <= y1 && o.y + o.height >= y0)
            near.push_back(b);
    }
    if (near.empty())
        return;
    *boxes = (t_atom *)sysmem_newptrclear((long)(near.size() * sizeof(t_atom)));
    for (size_t i = 0; i < near.size(); ++i)
        atom_setobj(*boxes + i, near[i]);
    *count = (long)near.size();
}

// Works out one correction from the reference box and applies it to all boxes in the list. A
// straight cord is tried first, then edges and centres of other boxes, then the grid for an axis
// still unsnapped. Flags 1, 2, 4 and 8 name the left, top, right and bottom edges, and 16 marks a
// move.
void SizingPatcherComponentListener::snapBoxes(PatcherComponent *canvas, long count, t_atom *boxes,
                                               t_object *reference, int flags)
{
    if (!canvas || count <= 0 || !boxes || !reference)
        return;
    // Each step of a drag draws its guides afresh, so the old pair must go first, even if snapping
    // turns out to be off.
    freeAlignmentGuides(false);
    t_object *patcher = canvas->getPatcher(), *view = canvas->getView();
    bool grid = view && object_attr_getlong(view, gensym("gridsnap")) != 0;
    bool objects = view && object_attr_getlong(view, gensym("snaptoobjects")) != 0;
    // The command key inverts the settings for the moment: if either kind of snapping is on, both
    // go off, and if both are off, object snapping comes on.
    if (juce::ModifierKeys::currentModifiers.isCommandDown()) {
        if (grid || objects)
            grid = objects = false;
        else
            objects = true;
    }
    if (!grid && !objects)
        return;
    // The mouse pulls from up to 5 units away. Keyboard moves use 0, so they match only what
    // already lines up.
    const double distance = byMouse_ ? 5 : 0;
    const bool presentation = canvas->getPresentation();
    const bool moving = (flags & 16) != 0;
    const t_rect r = boxRect(reference, presentation);
    double left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
    double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    bool snappedH = false, snappedV = false, cordSnap = false;
    t_object *hBox = nullptr, *vBox = nullptr;
    double hX = 0, vY = 0;
    double ownx = 0, owny = 0, otherx = 0, othery = 0;
    long destination = 0;

    if (objects && !presentation) {
        // The index starts at -1 so that an unchanged value means no cord was found.
        long best = -1;
        jpatcher_snapobjecttoconnection(patcher, reference, count, boxes, moving ? 0 : 1, &best, distance, &ownx,
                                        &owny, &destination, &otherx, &othery);
        if (best >= 0) {
            // Shifting the box's own cord end by this amount puts both ends at the same x, which
            // makes the cord vertical.
            const double offset = otherx - ownx;
            if (moving) {
                left += offset;
                cordSnap = snappedH = true;
            } else if (best > 0) {
                // Port 0 does not move when the right edge does, hence the test for an index above
                // 0. Ports are taken as evenly spread, so port best moves by best / (n - 1) of the
                // width change. With 5 ports, index 2 and an offset of 6, the right edge must move
                // 6 * 4 / 2 = 12.
                const long n = destination ? jbox_numinlets(reference) : jbox_numoutlets(reference);
                right += offset * (double)(n - 1) / (double)best;
                cordSnap = snappedH = true;
            }
        }
    }

    long nearCount = 0;
    t_atom *nearBoxes = nullptr;
    if (objects)
        getNearBoxes(patcher, presentation, reference, &nearCount, &nearBoxes);

    // One try: snaps *v (x when horizontal) to what mode names; the box
    // found, or null.
    auto snap = [&](double &v, bool horizontal, long mode, bool nearOnly) -> t_object * {
        // An empty near list must stop here, since a count of 0 is also what the unrestricted
        // tries pass.
        if (nearOnly && nearCount == 0)
            return nullptr;
        // The coordinate that is not being snapped is set to the reference box's centre, and its
        // result is discarded.
        double x = horizontal ? v : cx, y = horizontal ? cy : v;
        t_object *found = jpatcher_snappointtoobject(patcher, view, &x, &y, nearOnly ? nearCount : 0,
                                                     nearOnly ? nearBoxes : nullptr, distance, count, boxes, mode);
        if (found)
            v = horizontal ? x : y;
        return found;
    };

    // A cord snap has already settled the horizontal axis, so only the vertical tries still run in
    // that case. The tries go in order of preference: like edges and centres against any box, then
    // opposite edges against nearby boxes, so that boxes can sit side by side.
    if (objects && !cordSnap) {
        const bool doRight = moving || (flags & 4);
        double v;
        // The comma reloads v with the edge under test before each try, and hBox takes the result,
        // so a failed chain leaves it null.
        if ((flags & 1) && (v = left, hBox = snap(v, true, 1, false))) {
            left = v, hX = v;
        } else if ((flags & 1) && (v = cx, hBox = snap(v, true, 6, false))) {
            left += v - cx, hX = v;
        } else if (doRight && (v = right, hBox = snap(v, true, 3, false))) {
            // A move turns a right edge hit into a shift of the left edge: right at 203 snapping
            // to 200 lowers left by 3. A resize moves the right edge itself.
            moving ? (void)(left += v - right) : (void)(right = v);
            hX = v;
        } else if ((flags & 1) && (v = left, hBox = snap(v, true, 3, true))) {
            left = v, hX = v;
        } else if (doRight && (v = right, hBox = snap(v, true, 1, true))) {
            moving ? (void)(left += v - right) : (void)(right = v);
            hX = v;
        }
        snappedH = hBox != nullptr;
    }
    // Same order as the horizontal chain, with top, centre and bottom. It also runs after a cord
    // snap, which fixes x alone.
    if (objects) {
        const bool doBottom = moving || (flags & 8);
        double v;
        if ((flags & 2) && (v = top, vBox = snap(v, false, 2, false))) {
            top = v, vY = v;
        } else if ((flags & 2) && (v = cy, vBox = snap(v, false, 5, false))) {
            top += v - cy, vY = v;
        } else if (doBottom && (v = bottom, vBox = snap(v, false, 4, false))) {
            moving ? (void)(top += v - bottom) : (void)(bottom = v);
            vY = v;
        } else if ((flags & 2) && (v = top, vBox = snap(v, false, 4, true))) {
            top = v, vY = v;
        } else if (doBottom && (v = bottom, vBox = snap(v, false, 2, true))) {
            moving ? (void)(top += v - bottom) : (void)(bottom = v);
            vY = v;
        }
        snappedV = vBox != nullptr;
    }
    sysmem_freeptr(nearBoxes);

    // The grid fills in only for an axis that no object or cord has claimed, so it cannot pull a
    // box off an alignment just found.
    if (grid) {
        if (!snappedH) {
            jpatcher_snappointtogrid(patcher, &left, nullptr);
            jpatcher_snappointtogrid(patcher, &right, nullptr);
        }
        if (!snappedV) {
            jpatcher_snappointtogrid(patcher, nullptr, &top);
            jpatcher_snappointtogrid(patcher, nullptr, &bottom);
        }
    }

    // Edges the gesture does not control return to their old places, undoing what the grid may
    // have done to them. In a move this resets right and bottom, leaving the offset in left and
    // top.
    if (!(flags & 1))
        left = r.x;
    if (!(flags & 2))
        top = r.y;
    if (!(flags & 4))
        right = r.x + r.width;
    if (!(flags & 8))
        bottom = r.y + r.height;
    double dx = left - r.x, dy = top - r.y, dw = right - (r.x + r.width), dh = bottom - (r.y + r.height);
    // In a move, opposite edges must shift equally or the box would change size. With left moved
    // by -3 and right by 0, dx stays -3 and dw becomes -3 too.
    if (moving) {
        if (!(std::fabs(dx) > dw))
            dx = dw;
        if (dh < std::fabs(dy))
            dh = dy;
        else
            dy = dh;
        dw = dx;
    }

    const double newTop = r.y + dy, newBottom = r.y + r.height + dh;
    const double newLeft = r.x + dx, newRight = r.x + r.width + dw;
    if (cordSnap) {
        // The straightened cord: its own end moves with the box.
        const double y1 = owny + dy, y2 = othery;
        double a = std::min(y1, y2), b = std::max(y1, y2);
        const double length = b - a;
        // Trims the guide so it stops short of the ports, keeping at least 6 units where there is
        // room. A cord 40 long loses 4 at each end and shows 32; one 10 long loses 2 at each end
        // and shows 6. Below 6 nothing is trimmed, and a zero length draws no guide.
        const double d = length < 14 ? std::max(0.0, (length - 6) / 2) : 4;
        a += d, b -= d;
        if (a < b)
            verticalGuide_ = new AlignmentGuideComponent(canvas, {otherx + 4, a}, {otherx + 4, b});
    } else if (hBox) {
        const t_rect o = boxRect(hBox, presentation);
        // The guide spans both boxes, using the reference box's corrected top and bottom rather
        // than the ones it came in with.
        verticalGuide_ = new AlignmentGuideComponent(canvas, {hX, std::min(o.y, newTop)},
                                                     {hX, std::max(o.y + o.height, newBottom)});
    }
    if (vBox) {
        const t_rect o = boxRect(vBox, presentation);
        horizontalGuide_ = new AlignmentGuideComponent(canvas, {std::min(o.x, newLeft), vY},
                                                       {std::max(o.x + o.width, newRight), vY});
    }

    // For keyboard moves the work ends with the guides; the boxes keep their positions.
    if (!byMouse_)
        return;
    // Size changes by the difference between opposite edges: pulling the left edge out by 5 gives
    // dx -5 and dw 0, so the width grows by 5 while x falls by 5. In a move both differences are
    // zero.
    const double wchange = dw - dx, hchange = dh - dy;
    for (long i = 0; i < count; ++i) {
        t_object *box = (t_object *)atom_getobj(boxes + i);
        if (!box)
            continue;
        t_rect b = boxRect(box, presentation);
        b.x += dx;
        b.y += dy;
        if (jbox_get_nogrow(box)) {
            // keeps its size
        } else if (jbox_get_growboth(box)) {
            b.width += wchange;
            b.height += hchange;
        } else if (jbox_get_growy(box)) {
            // Keeps the proportions, with the larger of the two changes leading. A 100 by 50 box
            // with changes of 20 and 5 becomes 120 by 60. A zero width falls back to a ratio of 1,
            // and a zero ratio leaves the width alone so nothing is divided by it.
            const double ratio = b.width != 0 ? b.height / b.width : 1;
            if (std::labs((long)hchange) < std::labs((long)wchange)) {
                b.width += wchange;
                b.height = b.width * ratio;
            } else {
                b.height += hchange;
                b.width = ratio != 0 ? b.height / ratio : b.width;
            }
        } else {
            // The remaining boxes grow in width only; a height change is ignored.
            b.width += wchange;
        }
        jbox_set_rect_for_view(box, view, &b);
    }
}

// Stopping the timer first makes it fire once per keyboard gesture, as JUCE timers otherwise
// repeat.
void SizingPatcherComponentListener::timerCallback()
{
    stopTimer();
    freeAlignmentGuides(true);
}

// ---- cord hover ----

PatchlinePatcherComponentListener::PatchlinePatcherComponentListener(PatcherComponent *canvas) : canvas_(canvas) {}

PatchlinePatcherComponentListener::~PatchlinePatcherComponentListener()
{
    stopTimer();
    delete menuButton_.getComponent();
}

PatchlineComponent *PatchlinePatcherComponentListener::getHoveredLine() const { return hovered_.getComponent(); }

void PatchlinePatcherComponentListener::freeingPatcherComponent(PatcherComponent *) { delete this; }

// The single way out of a hover: removes the button, unhighlights the line, restores the cursor
// and cancels the delayed exit. It can be called with nothing hovered. The cursor is reset only if
// the line component still exists.
void PatchlinePatcherComponentListener::handleMouseExitLine()
{
    delete menuButton_.getComponent();
    menuButton_ = nullptr;
    if (auto *line = hovered_.getComponent()) {
        line->setMouseIsOver(false);
        hovered_ = nullptr;
        if (auto *content = canvas_->getContentComponent())
            content->setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    stopTimer();
}

void PatchlinePatcherComponentListener::mouseEnterLine(PatcherComponent *)
{
    static t_symbol *const s_midpoints = gensym("midpoints");
    // Ending the old hover first also stops a pending exit timer, which would otherwise clear the
    // new line shortly after it was entered.
    handleMouseExitLine();
    auto *line = dynamic_cast<PatchlineComponent *>(canvas_->getMouseNearComponent());
    if (!line)
        return;
    hovered_ = line;
    line->setMouseIsOver(true);
    const long segment = canvas_->getMouseNearIndex();
    t_object *cord = line->getObject();
    // Only segments between two midpoints get a resize cursor; the first and last segments, which
    // end at a box, are left out.
    if (cord && segment > 0 && segment < (long)jpatchline_get_nummidpoints(cord)) {
        long ac = 0;
        t_atom *av = nullptr;
        // Midpoints are stored as x, y pairs, and segment n joins points n - 1 and n. Segment 1
        // reads atoms 0 to 3, so at least 4 must be present.
        if (object_attr_getvalueof(cord, s_midpoints, &ac, &av) == KERNEL_ERR_NONE && av && 2 * segment + 1 < ac) {
            const double px = atom_getfloat(av + 2 * (segment - 1)), py = atom_getfloat(av + 2 * (segment - 1) + 1);
            const double qx = atom_getfloat(av + 2 * segment), qy = atom_getfloat(av + 2 * segment + 1);
            // Equal x values mean a vertical segment, which is dragged left and right; equal y
            // values mean a horizontal one, dragged up and down. A slanted segment gets the
            // four-way cursor.
            juce::MouseCursor::StandardCursorType cursor = juce::MouseCursor::LeftRightResizeCursor;
            if (px != qx)
                cursor = py != qy ? juce::MouseCursor::UpDownLeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor;
            if (auto *content = canvas_->getContentComponent())
                content->setMouseCursor(cursor);
        }
        sysmem_freeptr(av);
    }
    createMenuButtonComponent();
}

// Builds the button for the hovered line, replacing any earlier one. No button appears while more
// than one line is selected or when the canvas has no patching layer.
void PatchlinePatcherComponentListener::createMenuButtonComponent()
{
    delete menuButton_.getComponent();
    menuButton_ = nullptr;
    auto *line = hovered_.getComponent();
    if (!line || canvas_->lineselectcount() > 1)
        return;
    auto *layer = canvas_->getPatchingOnlyLayer();
    if (!layer)
        return;
    auto *button = new PatchlineMenuButtonComponent(line);
    // The layer does not take ownership of the button, so menuButton_ is kept for deleting it
    // later.
    layer->addAndMakeVisible(button);
    button->updateComponentBounds();
    menuButton_ = button;
}

void PatchlinePatcherComponentListener::mouseExitLine(PatcherComponent *)
{
    // Leaving a line ends the hover only after 350 ms, so the button stays for that time. Entering
    // another line, a box or a port area ends it sooner.
    if (hovered_)
        startTimer(350);
}

void PatchlinePatcherComponentListener::timerCallback() { handleMouseExitLine(); }

void PatchlinePatcherComponentListener::mouseEnterOutletArea(PatcherComponent *) { handleMouseExitLine(); }
void PatchlinePatcherComponentListener::mouseEnterInletArea(PatcherComponent *) { handleMouseExitLine(); }
void PatchlinePatcherComponentListener::mouseEnterBox(PatcherComponent *) { handleMouseExitLine(); }

// Removes the button while the mouse is down but keeps hovered_, which mouseUpOverLine needs to
// build it again.
void PatchlinePatcherComponentListener::mouseDownOverLine(PatcherComponent *)
{
    delete menuButton_.getComponent();
    menuButton_ = nullptr;
}

void PatchlinePatcherComponentListener::mouseUpOverLine(PatcherComponent *)
{
    if (!menuButton_)
        createMenuButtonComponent();
}

// Ends the hover before the line component is destroyed; other lines being freed leave it
// untouched.
void PatchlinePatcherComponentListener::freeingLine(PatcherComponent *, juce::Component *cordComponent)
{
    if (cordComponent && cordComponent == hovered_.getComponent())
        handleMouseExitLine();
}

} // namespace kiv
