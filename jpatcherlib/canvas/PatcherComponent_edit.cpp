// The editing gestures of unlocked views: selecting, moving, sizing,
// drawing and re-attaching cords, hover tools and the editing keys. Every
// model change goes through the patcher's editing controller inside one
// named transaction per gesture, so each gesture is one undo step.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <unordered_set>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/PatchlineDecorations.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/jpatchlineprobe.h"
#include "kiv/jpatcherquery.h"
#include "kiv/localize.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace kiv {

namespace {

t_symbol *S(const char *s) { return gensym(s); }

// Object atoms of box components.
std::vector<t_atom> boxAtoms(const std::vector<BoxComponent *> &boxes)
{
    std::vector<t_atom> atoms(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&atoms[i], boxes[i]->getBox());
    return atoms;
}

// Reads back what setStartRect stored. Moving and sizing work from this rect plus the total drag
// distance, so corrections made in one step don't pile up in the next.
t_rect startRectOf(juce::Component *c)
{
    const auto &p = c->getProperties();
    return t_rect{double(p[PatcherComponent::PROP_START_X]), double(p[PatcherComponent::PROP_START_Y]),
                  double(p[PatcherComponent::PROP_START_WIDTH]), double(p[PatcherComponent::PROP_START_HEIGHT])};
}

// A stored font size of 0 means that none has been saved in this gesture yet; sizeBoxes relies on
// that. A key added here must be removed in clearStartRect too.
void setStartRect(juce::Component *c, const t_rect &r)
{
    auto &p = c->getProperties();
    p.set(PatcherComponent::PROP_START_X, r.x);
    p.set(PatcherComponent::PROP_START_Y, r.y);
    p.set(PatcherComponent::PROP_START_WIDTH, r.width);
    p.set(PatcherComponent::PROP_START_HEIGHT, r.height);
    p.set(PatcherComponent::PROP_START_FONTSIZE, 0.0);
    p.set(PatcherComponent::PROP_SIZING_BOX, true);
}

void clearStartRect(juce::Component *c)
{
    auto &p = c->getProperties();
    for (const auto &key : {PatcherComponent::PROP_START_X, PatcherComponent::PROP_START_Y,
                            PatcherComponent::PROP_START_WIDTH, PatcherComponent::PROP_START_HEIGHT,
                            PatcherComponent::PROP_START_FONTSIZE, PatcherComponent::PROP_SIZING_BOX})
        p.remove(key);
}

// A corner mode passes one horizontal and one vertical test, a side mode just one of the four.
bool movesLeft(int mode) { return mode == SizingTopLeft || mode == SizingBottomLeft || mode == SizingLeft; }
bool movesRight(int mode) { return mode == SizingTopRight || mode == SizingRight || mode == SizingBottomRight; }
bool movesTop(int mode) { return mode == SizingTopLeft || mode == SizingTop || mode == SizingTopRight; }
bool movesBottom(int mode) { return mode == SizingBottomRight || mode == SizingBottom || mode == SizingBottomLeft; }

// The patcher's bulk update: boxes move without each dragging its cords
// along; the cords of the moved boxes are brought up to date once at the end.
struct BulkUpdate {
    t_object *patcher;
    explicit BulkUpdate(t_object *p) : patcher(p) { jpatcher_beginbulkupdate(patcher); }
    // The scope decides when the cords catch up. moveBoxes closes it before telling its listeners;
    // sizeBoxes holds it to the end of the function, past its listener calls.
    ~BulkUpdate() { jpatcher_finishbulkupdate(patcher); }
};

// The "things" table's noun, else the identifier itself.
const char *thingsNoun(const char *identifier)
{
    const char *text = nullptr;
    if (localize_lookupstring(S("things"), S(identifier), &text) != 0 || !text)
        return identifier;
    return text;
}

// The boxes hit in the previous drag-over step, held class-wide.
std::vector<juce::Component::SafePointer<BoxComponent>> &previousDragoverHits()
{
    // Being shared by all canvases, the list lets a step in one canvas remove badges left in
    // another. A SafePointer turns null when its component is deleted, so stale entries are
    // skipped.
    static std::vector<juce::Component::SafePointer<BoxComponent>> hits;
    return hits;
}

juce::String badgeId(BoxComponent *box)
{
    // The box's address makes the ID, which is the sole link from a box to its badge; finding and
    // creating must build the same string.
    return juce::String::toHexString((juce::pointer_sized_int)box->getBox()) + "_dofbadge";
}

DragoverFeedbackBadgeComponent *findBadge(PatcherLayerComponent *layer, BoxComponent *box)
{
    if (!layer)
        return nullptr;
    return dynamic_cast<DragoverFeedbackBadgeComponent *>(layer->findChildWithID(badgeId(box)));
}

void deleteBadge(PatcherLayerComponent *layer, BoxComponent *box)
{
    // With no badge there the lookup gives null, and deleting null does nothing.
    delete findBadge(layer, box);
}

void showBadge(PatcherLayerComponent *layer, BoxComponent *box, t_object *target)
{
    if (!layer)
        return;
    // A box has at most one badge in a layer. If it is hit again, the existing badge gets the new
    // target and new bounds.
    auto *badge = findBadge(layer, box);
    if (!badge) {
        badge = new DragoverFeedbackBadgeComponent(box, target, 16);
        badge->setComponentID(badgeId(box));
        layer->addAndMakeVisible(badge);
    }
    badge->setTarget(target);
    badge->updateComponentBounds();
}
bool rectsIntersect(const t_rect &a, const t_rect &b)
{
    // Edges that merely touch don't count: for spans 0 to 10 and 10 to 20 the test 10 < 10 fails.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace

t_symbol *PatcherComponent::getLayoutRectAttribute() const
{
    return gensym(getPresentation() ? "presentation_rect" : "patching_rect");
}

// ---- moving ----

void PatcherComponent::beginMoveBoxes(long count, t_atom *boxes, const char *name, bool fromMouse)
{
    // A second begin ends the move under way and starts no new one; beginSizeBoxes, by contrast,
    // ends the old gesture and goes on.
    if (moving) {
        endMoveBoxes();
        return;
    }
    if (!controller || !patcher)
        return;
    t_symbol *rectName = getLayoutRectAttribute();
    // A transaction that is already open is joined, not nested. finishMoveOrSizeObjects closes
    // whichever one is open, so the whole gesture is one undo step.
    if (!editTransactionOpen) {
        const std::string title =
            std::string(name ? name : "") + " " + thingsNoun(count == 1 ? "box" : "boxes");
        jpatchercontroller_begintransaction(controller, title.c_str());
        editTransactionOpen = true;
    }
    // The rects must be saved before the first change. A duplicating drag moves the boxes in both
    // layouts, so the other layout's rects are saved as well.
    jpatchercontroller_saveboxrects(controller, rectName, count, boxes);
    if (duplicateDrag)
        jpatchercontroller_saveboxrects(controller, S(getPresentation() ? "patching_rect" : "presentation_rect"),
                                        count, boxes);
    currentBoxes.clear();
    for (long i = count; --i >= 0;) {
        // Atoms that lead to no box component or to no rect are skipped, so currentBoxes can be
        // shorter than count. It is filled from the last atom to the first.
        t_object *b = jpatcher_boxfromatom(patcher, boxes + i);
        BoxComponent *bc = b ? boxComponentFromBox(b) : nullptr;
        t_rect r{};
        if (!bc || jbox_get_rect_for_sym(b, rectName, &r) != KERNEL_ERR_NONE)
            continue;
        setStartRect(bc, r);
        currentBoxes.push_back(bc);
    }
    moving = true;
    // The first step is flagged to the controller when cords move, and the last distances turn
    // later totals into steps.
    firstMoveStep = true;
    moveLastDx = moveLastDy = 0;
    callListeners([this, fromMouse](PatcherComponentListener *l) { l->moveBoxBegin(this, fromMouse); });
    object_notify(view, S("startmoveboxes"), nullptr);
    // Stays set until finishMoveOrSizeObjects clears it, so each way out of a move has to pass
    // through there.
    boundsUpdatesSuspended = true;
}

void PatcherComponent::beginMoveSelectedBoxes(bool fromMouse)
{
    long n = 0;
    t_atom *atoms = nullptr;
    getSelectedBoxes(&n, &atoms, 0, 0);
    beginMoveBoxes(n, atoms, str_tr("Move"), fromMouse);
    sysmem_freeptr(atoms);
}

void PatcherComponent::moveBoxes(double dx, double dy)
{
    if (!moving || currentBoxes.empty() || !controller)
        return;
    // The distances are totals since the gesture began. With shift down, a smaller part of at most
    // 9 is dropped: (5, 20) becomes (0, 20) and (30, 4) becomes (30, 0). With (12, 20) both parts
    // are past 9, and the move stays free.
    if (juce::ModifierKeys::getCurrentModifiers().isShiftDown()) {
        const long ix = long(dx), iy = long(dy);
        if (std::labs(iy) > std::labs(ix) && std::labs(ix) <= 9)
            dx = 0;
        else if (std::labs(iy) <= 9)
            dy = 0;
    }
    const bool presentation = getPresentation();
    const bool movePatching = !presentation || duplicateDrag;
    const bool movePresentation = presentation || duplicateDrag;
    {
        BulkUpdate bulk(patcher);
        for (BoxComponent *bc : currentBoxes) {
            // In the layout on view the new rect is the start rect plus the total distance.
            const t_rect s = startRectOf(bc);
            const t_rect r{s.x + dx, s.y + dy, s.width, s.height};
            if (movePatching && !presentation) {
                jpatchercontroller_setboxrect(controller, 0, bc->getBox(), S("patching_rect"), &r);
            } else if (movePatching) {
                t_rect p{};
                jbox_get_rect_for_sym(bc->getBox(), S("patching_rect"), &p);
                // The start rect holds the layout on view only, so the other layout's rect is read
                // as it stands and moved by the step alone: a total of 12 after a last total of 10
                // adds 2.
                p.x += dx - moveLastDx;
                p.y += dy - moveLastDy;
                jpatchercontroller_setboxrect(controller, 0, bc->getBox(), S("patching_rect"), &p);
            }
            if (movePresentation && presentation) {
                jpatchercontroller_setboxrect(controller, 0, bc->getBox(), S("presentation_rect"), &r);
            } else if (movePresentation) {
                t_rect p{};
                jbox_get_rect_for_sym(bc->getBox(), S("presentation_rect"), &p);
                p.x += dx - moveLastDx;
                p.y += dy - moveLastDy;
                jpatchercontroller_setboxrect(controller, 0, bc->getBox(), S("presentation_rect"), &p);
            }
        }
    }
    callListeners([this](PatcherComponentListener *l) { l->movedBox(this); });
    if (movePatching) {
        std::vector<t_atom> atoms = boxAtoms(currentBoxes);
        long n = 0;
        t_atom *cords = nullptr;
        jpatcher_getfullyconnectedlines(patcher, long(atoms.size()), atoms.data(), &n, &cords);
        const double stepX = dx - moveLastDx, stepY = dy - moveLastDy;
        // Cords move by the step, not by the total. A step of zero is skipped unless it is the
        // first, which has to reach the controller with its flag set.
        if (n > 0 && (stepX != 0 || stepY != 0 || firstMoveStep))
            jpatchercontroller_movelines(controller, firstMoveStep ? 1 : 0, n, cords, stepX, stepY);
        sysmem_freeptr(cords);
    }
    // Updated only after the boxes and the cords have used the old values; any sooner and each
    // step would come out as zero.
    moveLastDx = dx;
    moveLastDy = dy;
    firstMoveStep = false;
    updateDragoverFeedback(false);
}

void PatcherComponent::endMoveBoxes()
{
    if (moving) {
        // Listeners are told while moving is still true and currentBoxes is still filled. The
        // feedback call below also needs that list to find the badges to remove, so
        // finishMoveOrSizeObjects, which empties it, comes last.
        callListeners([this](PatcherComponentListener *l) { l->moveBoxEnd(this); });
        moving = false;
    }
    object_notify(view, S("endmoveboxes"), nullptr);
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

void PatcherComponent::finishMoveOrSizeObjects()
{
    t_rect span{};
    bool any = false;
    for (BoxComponent *bc : currentBoxes) {
        t_rect r{};
        if (jbox_get_rect_for_sym(bc->getBox(), getLayoutRectAttribute(), &r) == KERNEL_ERR_NONE) {
            if (!any) {
                span = r;
                any = true;
            } else {
                // The far edges are worked out before x and y change. Joining x 10, width 20 with
                // x 0, width 15 gives a right edge of 30 and so a width of 30; with x overwritten
                // first, the edge would come out as 20.
                const double x1 = std::max(span.x + span.width, r.x + r.width);
                const double y1 = std::max(span.y + span.height, r.y + r.height);
                span.x = std::min(span.x, r.x);
                span.y = std::min(span.y, r.y);
                span.width = x1 - span.x;
                span.height = y1 - span.y;
            }
        }
        clearStartRect(bc);
    }
    currentBoxes.clear();
    if (editTransactionOpen) {
        // The flag falls before the controller is called, and it falls even when there is no
        // controller left to end the transaction.
        editTransactionOpen = false;
        if (controller)
            jpatchercontroller_endtransaction(controller);
    }
    boundsUpdatesSuspended = false;
    // With no rect found there is neither a scroll nor a bounds request, but the transaction and
    // the suspension above are over by then.
    if (!any)
        return;
    // The span stays in view: scrolled to when the gesture left it outside.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    visibleCanvasRect(x0, y0, x1, y1);
    // A visible rect without width never leads to a scroll. Scrolling returns early, so the bounds
    // request below is made only when the span was in view or nothing could be compared.
    if (x1 > x0 && (span.x < x0 || span.y < y0 || span.x + span.width > x1 || span.y + span.height > y1)) {
        scrollViewportToShow(&span, true);
        return;
    }
    requestBoundsUpdate();
}

// ---- sizing ----

void PatcherComponent::beginSizeBoxes(long count, t_atom *boxes, bool fromMouse, SizingMode mode)
{
    // Ending the old gesture also closes its transaction, so the new one gets its own undo step.
    if (sizing)
        endSizeBoxes();
    if (!controller || !patcher)
        return;
    t_symbol *rectName = getLayoutRectAttribute();
    if (!editTransactionOpen) {
        jpatchercontroller_begintransaction_localized(controller, count == 1 ? "sizebox" : "sizeboxes");
        editTransactionOpen = true;
    }
    jpatchercontroller_saveboxrects(controller, rectName, count, boxes);
    currentBoxes.clear();
    for (long i = count; --i >= 0;) {
        t_object *b = jpatcher_boxfromatom(patcher, boxes + i);
        BoxComponent *bc = b ? boxComponentFromBox(b) : nullptr;
        t_rect r{};
        if (!bc || jbox_get_rect_for_sym(b, rectName, &r) != KERNEL_ERR_NONE)
            continue;
        setStartRect(bc, r);
        currentBoxes.push_back(bc);
    }
    sizing = true;
    sizingMode = mode;
    boundsUpdatesSuspended = true;
    callListeners([this, fromMouse](PatcherComponentListener *l) { l->sizeBoxBegin(this, fromMouse); });
}

void PatcherComponent::beginSizeSelectedBoxes(bool fromMouse, SizingMode mode)
{
    long n = 0;
    t_atom *atoms = nullptr;
    getSelectedBoxes(&n, &atoms, 0, 0);
    beginSizeBoxes(n, atoms, fromMouse, mode);
    sysmem_freeptr(atoms);
}

void PatcherComponent::sizeBoxes(double dx, double dy)
{
    if (!sizing || !controller)
        return;
    const int mode = sizingMode;
    const bool shift = juce::ModifierKeys::getCurrentModifiers().isShiftDown();
    t_symbol *rectName = getLayoutRectAttribute();
    BulkUpdate bulk(patcher);
    // Each box starts again from its start rect with the total distance, so dragging back to the
    // starting point restores its size. Up to three tries bring the drag, the aspect ratio and the
    // size check of the box's class into agreement.
    for (BoxComponent *bc : currentBoxes) {
        t_object *b = bc->getBox();
        // A box that can't grow is left alone but stays in currentBoxes, so its start properties
        // are still cleared at the end.
        if (jbox_get_nogrow(b))
            continue;
        const t_rect s = startRectOf(bc);
        const bool growy = jbox_get_growy(b) != 0;
        const bool growboth = jbox_get_growboth(b) != 0;
        double ddx = dx, ddy = dy;
        t_rect r{};
        bool scaleFont = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            double left = s.x, top = s.y, right = s.x + s.width, bottom = s.y + s.height;
            // A dragged edge stops at the opposite one, so no size turns negative: x 10 and width
            // 20 with a distance of 50 give a left edge of min(60, 30) = 30 and a width of 0.
            if (movesLeft(mode))
                left = std::min(left + ddx, right);
            if (movesRight(mode))
                right = std::max(right + ddx, left);
            if (movesTop(mode))
                top = std::min(top + ddy, bottom);
            if (movesBottom(mode))
                bottom = std::max(bottom + ddy, top);
            // The proportions are kept under shift, and without shift for a box that has growy but
            // not growboth.
            if (shift || (growy && !growboth))
                constrainAspectRatio(mode, left, top, right, bottom, s);
            if (!growy && !growboth) {
                // Grows only horizontally: height and y stay, unless shift
                // scales the font of a box that has one.
                if (shift && object_attr_get(b, S("fontsize"))) {
                    scaleFont = true;
                } else {
                    // This also takes back any height that the aspect ratio step set under shift.
                    top = s.y;
                    bottom = s.y + s.height;
                }
            }
            r = t_rect{left, top, right - left, bottom - top};
            // Font scaling leaves here, before the class's size check, so
            // jbox_setrect_scalefontsize gets the rect as dragged.
            if (scaleFont)
                break;
            t_rect checked = r;
            jbox_checksize(reinterpret_cast<t_jbox *>(b), rectName, &checked);
            // The differences are positive when the class enlarged the rect. Say the right edge of
            // a box 100 wide moves by -95: the width of 5 is corrected to 20, the difference is 15
            // and the distance becomes -80. The next try gives 20 and passes.
            const double cw = checked.width - r.width, ch = checked.height - r.height;
            if (cw == 0 && ch == 0)
                break;
            // The class corrected the size: the dragged edge goes back by the
            // difference and the rect is worked out again.
            if (movesLeft(mode))
                ddx -= cw;
            else if (movesRight(mode))
                ddx += cw;
            if (movesTop(mode))
                ddy -= ch;
            else if (movesBottom(mode))
                ddy += ch;
            // This counts only on the third try, where the class's answer is taken as final;
            // earlier tries work the rect out afresh.
            r = checked;
            if (attempt == 2)
                break;
        }
        auto &props = bc->getProperties();
        if (scaleFont) {
            // On the first scaled step the font size is saved into the open transaction for undo,
            // and the starting value is kept in the properties. Later steps find it non-zero and
            // don't save again.
            if (double(props[PROP_START_FONTSIZE]) == 0) {
                t_atom a;
                atom_setobj(&a, b);
                jpatchercontroller_saveattr(controller, jpatchercontroller_toptransaction(controller), 1, &a,
                                            S("fontsize"));
                props.set(PROP_START_FONTSIZE, object_attr_getfloat(b, S("fontsize")));
            }
            jbox_setrect_scalefontsize(reinterpret_cast<t_jbox *>(b), rectName, &r);
        } else {
            const double startFont = props[PROP_START_FONTSIZE];
            // Reached when shift is let go in mid-gesture: the font returns to its starting size,
            // and the 0 makes a later press of shift save it again.
            if (startFont > 0) {
                object_attr_setfloat(b, S("fontsize"), startFont);
                props.set(PROP_START_FONTSIZE, 0.0);
            }
            jpatchercontroller_setboxrect(controller, 0, b, rectName, &r);
        }
    }
    callListeners([this](PatcherComponentListener *l) { l->sizedBox(this); });
    updateDragoverFeedback(false);
}

void PatcherComponent::endSizeBoxes()
{
    if (sizing) {
        // Told while sizing and sizingMode still describe the gesture. As in endMoveBoxes, the
        // badges must go before finishMoveOrSizeObjects empties currentBoxes.
        callListeners([this](PatcherComponentListener *l) { l->sizeBoxEnd(this); });
        sizing = false;
        sizingMode = SizingNone;
    }
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

void PatcherComponent::constrainAspectRatio(int mode, double &left, double &top, double &right, double &bottom,
                                            const t_rect &startRect)
{
    // A start rect without width or height has no ratio, and a mode outside 0 to 7 drags no edge,
    // so the edges stay as they came in.
    if (mode < 0 || mode > 7 || startRect.width <= 0 || startRect.height <= 0)
        return;
    const double ratio = startRect.width / startRect.height;
    double w = right - left, h = bottom - top;
    // For a start rect of 100 by 50 the ratio is 2. A corner dragged to 160 by 60 gives 160 / 2 =
    // 80, more than 60, so the result is 160 by 80. Dragged to 120 by 90, the height leads and the
    // result is 180 by 90.
    switch (mode) {
    case SizingTopLeft:
    case SizingTopRight:
    case SizingBottomRight:
    case SizingBottomLeft: {
        // The dimension in which the corner lies beyond the start rect's
        // diagonal leads; the opposite corner stays.
        if (w / ratio >= h)
            h = w / ratio;
        else
            w = h * ratio;
        if (movesLeft(mode))
            left = right - w;
        else
            right = left + w;
        if (movesTop(mode))
            top = bottom - h;
        else
            bottom = top + h;
        break;
    }
    case SizingLeft:
    case SizingRight: {
        // A side drag spreads the new height evenly about the start rect's centre. With y 0,
        // height 50 and ratio 2, a width of 160 gives a height of 80, running from -15 to 65.
        const double nh = w / ratio;
        const double cy = startRect.y + startRect.height / 2;
        top = cy - nh / 2;
        bottom = cy + nh / 2;
        break;
    }
    case SizingTop:
    case SizingBottom: {
        const double nw = h * ratio;
        const double cx = startRect.x + startRect.width / 2;
        left = cx - nw / 2;
        right = cx + nw / 2;
        break;
    }
    default: break;
    }
}

// ---- drag-over feedback ----

void PatcherComponent::updateDragoverFeedback(bool finishing)
{
    static t_symbol *const s_test = gensym("testdragoverfeedback");
    const bool presentation = getPresentation();
    // The rects straight from the box records: a drag step over many boxes
    // reads them often.
    auto rectOf = [presentation](BoxComponent *bc) {
        auto *jb = reinterpret_cast<t_jbox *>(bc->getBox());
        return presentation ? jb->presentation_rect : jb->patching_rect;
    };
    // The question goes to the box if it has the method, else to the object inside it; null means
    // that neither can answer.
    auto receiverOf = [](t_object *b) -> t_object * {
        if (zgetfn(b, s_test))
            return b;
        t_object *o = jbox_get_object(b);
        return o && o != b && zgetfn(o, s_test) ? o : nullptr;
    };
    auto test = [&](t_object *receiver, t_object *other) {
        t_object *o = receiverOf(receiver);
        return o && object_method(o, s_test, other) != nullptr;
    };
    // Only boxes that understand the question take part.
    std::vector<BoxComponent *> takers;
    // When finishing, the list stays empty, so no test is made. The loops below then only remove
    // badges: those of the moved boxes and those remembered from the previous step.
    if (!finishing)
        for (BoxComponent *bc : boxComponents)
            if (bc->getBox() && receiverOf(bc->getBox()))
                takers.push_back(bc);
    // Knowing whether a badge exists at all spares the search by ID for each moved box in the
    // usual case of none.
    bool anyBadge = false;
    if (patchingOnlyLayer)
        for (auto *child : patchingOnlyLayer->getChildren())
            anyBadge = anyBadge || dynamic_cast<DragoverFeedbackBadgeComponent *>(child) != nullptr;
    std::vector<BoxComponent *> remembered;
    std::vector<juce::Component::SafePointer<BoxComponent>> hits;
    for (BoxComponent *bc : currentBoxes) {
        t_object *b = bc->getBox();
        bool answered = false;
        if (!takers.empty()) {
            const t_rect br = rectOf(bc);
            for (BoxComponent *other : takers) {
                // A moved box that is itself a taker doesn't test itself; it is set aside for the
                // second pass, where it asks the boxes it overlaps.
                if (other == bc) {
                    remembered.push_back(bc);
                    continue;
                }
                if (!other->isVisible() || !rectsIntersect(br, rectOf(other)))
                    continue;
                if (test(other->getBox(), b)) {
                    showBadge(patchingOnlyLayer, bc, other->getBox());
                    // anyBadge is raised as well, so that boxes later in the loop look for badges
                    // of their own to remove.
                    answered = anyBadge = true;
                }
            }
        }
        if (!answered && anyBadge)
            deleteBadge(patchingOnlyLayer, bc);
    }
    // The roles are reversed here: the moved box is asked and the badge goes on the other box.
    // That box may not be in currentBoxes, so the hit is recorded for the next step to clean up.
    for (BoxComponent *bc : remembered) {
        const t_rect br = rectOf(bc);
        for (BoxComponent *other : boxComponents) {
            if (other == bc || !rectsIntersect(br, rectOf(other)))
                continue;
            if (test(bc->getBox(), other->getBox())) {
                showBadge(patchingOnlyLayer, other, bc->getBox());
                hits.emplace_back(other);
            }
        }
    }
    auto &previous = previousDragoverHits();
    for (auto &p : previous) {
        BoxComponent *bc = p.getComponent();
        if (!bc)
            continue;
        // A badge stays only if its box was hit again in this step. It is looked up through the
        // box's own canvas, since the shared list can hold boxes of another one.
        const bool still = std::any_of(hits.begin(), hits.end(), [bc](auto &h) { return h.getComponent() == bc; });
        if (!still)
            if (auto *canvas = bc->getPatcherComponent())
                deleteBadge(canvas->getPatchingOnlyLayer(), bc);
    }
    previous = std::move(hits);
}

// ---- the rubber band ----

void PatcherComponent::selectWithin(bool boxes, bool cords, const juce::Rectangle<int> *rect, bool toggle)
{
    if (getLocked())
        return;
    const bool presentation = getPresentation();
    if (boxes) {
        // The box is shrunk by a margin that grows with the zoom, 3 pixels at factor 1 and 6 at
        // factor 2, so a band that just grazes its edge doesn't select it.
        const int margin = juce::roundToInt(3.0 * getZoomFactor());
        const bool fg = getForegroundVisible();
        // Background boxes can be picked only while the background is visible and not locked.
        const bool bg = getBackgroundVisible() && !jpatcher_get_bglocked(patcher);
        // The vector keeps the order in which items are added, and the set makes the check against
        // the current selection quick.
        std::vector<SelectableComponent *> wanted;
        std::unordered_set<SelectableComponent *> wantedSet;
        for (BoxComponent *bc : boxComponents) {
            t_object *b = bc->getBox();
            if (!b || !bc->isVisible())
                continue;
            const bool background = jbox_get_background(b) != 0;
            if (background ? !bg : !fg)
                continue;
            if (presentation && !jbox_get_presentation(b))
                continue;
            // Without a rect every box that passed the tests above is selected.
            bool select = true;
            if (rect) {
                const bool hit = bc->getBounds().reduced(margin).intersects(*rect);
                // Toggling compares with the state at the start of the drag, not the current one:
                // a box selected then is deselected while the band touches it and comes back when
                // the band draws away.
                if (toggle)
                    select = hit != bool(bc->getProperties()[PROP_SELECTED_AT_DRAG_START]);
                else
                    select = hit;
            }
            if (select) {
                wanted.push_back(bc);
                wantedSet.insert(bc);
            }
        }
        // Only what changes is told: a band step over many boxes that
        // changes nothing costs nothing beyond the test.
        for (int i = boxSelection.getNumSelected(); --i >= 0;)
            if (auto *item = boxSelection.getSelectedItem(i); !wantedSet.count(item))
                boxSelection.deselect(item);
        for (SelectableComponent *item : wanted)
            if (!boxSelection.isSelected(item))
                boxSelection.addToSelection(item);
    }
    if (cords && !presentation) {
        std::vector<SelectableComponent *> wanted;
        std::unordered_set<SelectableComponent *> wantedSet;
        // With the cord layer hidden nothing is wanted, so the loop below deselects any cords
        // still selected.
        if (linesLayer && linesLayer->isVisible()) {
            for (PatchlineComponent *pc : patchlineComponents) {
                if (!pc->isVisible())
                    continue;
                bool select = true;
                if (rect) {
                    const bool hit = pc->intersects(*rect, nullptr);
                    select = toggle ? hit != bool(pc->getProperties()[PROP_SELECTED_AT_DRAG_START]) : hit;
                }
                if (select) {
                    wanted.push_back(pc);
                    wantedSet.insert(pc);
                }
            }
        }
        for (int i = lineSelection.getNumSelected(); --i >= 0;)
            if (auto *item = lineSelection.getSelectedItem(i); !wantedSet.count(item))
                lineSelection.deselect(item);
        for (SelectableComponent *item : wanted)
            if (!lineSelection.isSelected(item))
                lineSelection.addToSelection(item);
    }
}

void PatcherComponent::deleteSelection()
{
    if (!controller)
        return;
    long nb = 0, nl = 0;
    t_atom *boxes = nullptr, *cords = nullptr;
    // The selections are copied into arrays here because they are emptied below, before the
    // controller gets the objects.
    getSelectedBoxes(&nb, &boxes, 0, 0);
    getSelectedLines(&nl, &cords);
    if (nb == 0 && nl == 0)
        return;
    const bool both = nb > 0 && nl > 0;
    // Two controller calls would make two undo steps, so they are wrapped when both kinds are
    // present; a single call goes without a wrapper.
    if (both)
        jpatchercontroller_begintransaction_localized(controller, "delete");
    // Cords first: removing the boxes frees their cords, and with them the
    // cord atoms' objects.
    if (nl > 0) {
        lineSelection.deselectAll();
        jpatchercontroller_removelines(controller, nl, cords);
    }
    if (nb > 0) {
        boxSelection.deselectAll();
        jpatchercontroller_removeobjects(controller, nb, boxes);
    }
    if (both)
        jpatchercontroller_endtransaction(controller);
    sysmem_freeptr(boxes);
    sysmem_freeptr(cords);
}

// ---- cords being drawn ----

void PatcherComponent::startConnecting(t_object *box, long index, bool fromOutlet)
{
    if (!box || !patcher)
        return;
    // The atoms are the patcher, the outlet's box and index, then the inlet's box and index. The
    // end still loose gets a null box and -1.
    t_atom av[5];
    atom_setobj(av, patcher);
    if (fromOutlet) {
        atom_setobj(av + 1, box);
        atom_setlong(av + 2, index);
        atom_setobj(av + 3, nullptr);
        atom_setlong(av + 4, -1);
    } else {
        atom_setobj(av + 1, nullptr);
        atom_setlong(av + 2, -1);
        atom_setobj(av + 3, box);
        atom_setlong(av + 4, index);
    }
    auto *cord = static_cast<t_object *>(jpatchline_new(S("jpatchline"), 5, av));
    if (!cord)
        return;
    connectFromOutlet = fromOutlet;
    // Until it is connected the cord belongs to this list; abandonPendingLine frees whatever is
    // left in it.
    pendingLines.push_back(cord);
    callListeners([this](PatcherComponentListener *l) { l->mouseConnectBegin(this); });
    reinterpret_cast<t_jpatchline *>(cord)->straightthresh = connectWithSegments ? 5.0 : 0.0;
    double cx = 0, cy = 0;
    worldToCanvas(lastMousePosition.x, lastMousePosition.y, cx, cy);
    // The loose end is held as a corner point that follows the mouse: the last one when drawing
    // from an outlet, the first when drawing from an inlet. The methods below find it by that
    // position.
    jpatchline_insertsegment(reinterpret_cast<t_jpatchline *>(cord), fromOutlet ? LONG_MAX : 0, cx, cy);
    updatePendingLinesEndpoint(lastMousePosition);
}

void PatcherComponent::updatePendingLinesEndpoint(juce::Point<int> worldPoint)
{
    double cx = 0, cy = 0;
    worldToCanvas(worldPoint.x, worldPoint.y, cx, cy);
    for (size_t i = 0; i < pendingLines.size(); ++i) {
        auto *l = reinterpret_cast<t_jpatchline *>(pendingLines[i]);
        double x = cx;
        // Cords drawn together are spread sideways: with spacing 10 and multiConnectIndex 1, the
        // cord at position 2 lies (2 + 1) * 10 = 30 to the right of the mouse.
        if (multiConnect)
            x += double(long(i) + multiConnectIndex) * double(multiConnectSpacing);
        const long n = long(jpatchline_get_nummidpoints(pendingLines[i]));
        if (n <= 0)
            jpatchline_insertsegment(l, connectFromOutlet ? LONG_MAX : 0, x, cy);
        else
            jpatchline_setmidpoint(l, connectFromOutlet ? n - 1 : 0, x, cy);
        if (reattachMovesCords) {
            t_atom one;
            atom_setlong(&one, 1);
            jpatchline_straighten(l, S("straighten"), 1, &one);
        }
    }
    // The port is looked for at the mouse position itself, without the sideways offset.
    updateHighlightedInletOrOutlet(cx, cy);
}

void PatcherComponent::insertPendingLineEndpoint(t_object *cord, juce::Point<int> worldPoint)
{
    if (!cord)
        return;
    double cx = 0, cy = 0;
    worldToCanvas(worldPoint.x, worldPoint.y, cx, cy);
    auto *l = reinterpret_cast<t_jpatchline *>(cord);
    // From an outlet with three points, the new corner goes in at 2 and the loose end moves to 3.
    // From an inlet the loose end stays at 0 and the corner goes in at 1.
    const long n = long(jpatchline_get_nummidpoints(cord));
    // The new corner goes next to the loose end, which keeps following.
    jpatchline_insertsegment(l, connectFromOutlet ? std::max(0L, n - 1) : 1, cx, cy);
}

void PatcherComponent::updateHighlightedInletOrOutlet(double cx, double cy)
{
    if (pendingLines.empty()) {
        // Only a highlighted port is cleared; any other near state was set elsewhere and stays.
        if (mouseNearKind == kNearInlet || mouseNearKind == kNearOutlet)
            setMouseNearState(kNearNothing, nullptr, 0);
        return;
    }
    // The search square is 48 wide for a dragged cord but only 2 when clicking segments, where the
    // mouse must be on the box itself.
    const double half = connectWithSegments ? 1.0 : 24.0;
    const t_rect square{cx - half, cy - half, 2 * half, 2 * half};
    t_symbol *rectName = getLayoutRectAttribute();
    std::unordered_set<t_object *> sources;
    // The boxes the cords come from are left out, so a cord is never offered a port on its own
    // box.
    for (t_object *l : pendingLines)
        sources.insert(connectFromOutlet ? jpatchline_get_box1(l) : jpatchline_get_box2(l));
    const bool bglocked = jpatcher_get_bglocked(patcher) != 0;
    BoxComponent *best = nullptr;
    long bestIndex = -1;
    double bestDistance = 0;
    for (BoxComponent *bc : boxComponents) {
        t_object *b = bc->getBox();
        if (!b || !bc->isVisible() || sources.count(b) || (bglocked && jbox_get_background(b)))
            continue;
        t_rect r{};
        if (jbox_get_rect_for_sym(b, rectName, &r) != KERNEL_ERR_NONE || !rectsIntersect(square, r))
            continue;
        const long ports = connectFromOutlet ? jbox_numinlets(b) : jbox_numoutlets(b);
        for (long i = 0; i < ports; ++i) {
            t_rect pr{};
            double radius = 0;
            if (jbox_ioplacement(b, view, i, &pr, &radius, connectFromOutlet ? 0 : 1) != 0)
                continue;
            // Port rects are relative to their box, so the box's position is added. Squared
            // distances are enough for finding the nearest, and on a tie the port found first
            // stays.
            const double px = r.x + pr.x + pr.width / 2, py = r.y + pr.y + pr.height / 2;
            const double d = (px - cx) * (px - cx) + (py - cy) * (py - cy);
            if (!best || d < bestDistance) {
                best = bc;
                bestIndex = i;
                bestDistance = d;
            }
        }
    }
    if (best) {
        t_object *target = best->getBox();
        // Only the nearest port is tried. All pending cords must fit, each at its own offset; if
        // one doesn't, nothing is highlighted and the next nearest port isn't considered.
        for (size_t i = 0; i < pendingLines.size() && best; ++i) {
            t_object *l = pendingLines[i];
            const long offset = multiConnect ? long(i) + multiConnectIndex : 0;
            const long ok = connectFromOutlet
                                ? jbox_outletcanconnecttoinlet(target, jpatchline_get_box1(l),
                                                               long(jpatchline_get_outletnum(l)), bestIndex + offset)
                                : jbox_outletcanconnecttoinlet(jpatchline_get_box2(l), target, bestIndex + offset,
                                                               long(jpatchline_get_inletnum(l)));
            if (!ok)
                best = nullptr;
        }
    }
    // finishPendingLine takes its target from this state and does no search of its own.
    if (best)
        setMouseNearState(connectFromOutlet ? kNearInlet : kNearOutlet, best, int(bestIndex));
    else
        setMouseNearState(kNearNothing, nullptr, 0);
}

void PatcherComponent::finishPendingLine(const juce::MouseEvent &e)
{
    auto *target = dynamic_cast<BoxComponent *>(mouseNearComponent);
    const bool near = target && (mouseNearKind == kNearInlet || mouseNearKind == kNearOutlet);
    // Re-attaching to the very end the cords came from changes nothing.
    const bool sameAsOrigin =
        near && reattachOriginBox && target->getBox() == reattachOriginBox && mouseNearIndex == reattachOriginIndex;
    if (!near || sameAsOrigin || !controller) {
        abandonPendingLine();
        return;
    }
    // Shift goes on with another cord from the same port, but not when existing cords are being
    // re-attached.
    const bool chain = e.mods.isShiftDown() && !reattachOriginBox;
    t_object *chainBox = nullptr;
    long chainIndex = 0;
    const bool chainFromOutlet = connectFromOutlet;
    std::vector<t_object *> lines;
    // The list is emptied before the connections are made, so the later call of abandonPendingLine
    // can't free a cord that is now in the patcher.
    lines.swap(pendingLines);
    if (chain && !lines.empty()) {
        chainBox = connectFromOutlet ? jpatchline_get_box1(lines.front()) : jpatchline_get_box2(lines.front());
        chainIndex = long(connectFromOutlet ? jpatchline_get_outletnum(lines.front())
                                            : jpatchline_get_inletnum(lines.front()));
    }
    t_object *targetBox = target->getBox();
    const long index = mouseNearIndex;
    std::vector<t_object *> failed;
    bool any = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        t_object *l = lines[i];
        const long offset = multiConnect ? long(i) + multiConnectIndex : 0;
        // The corner that followed the mouse goes, because the port takes its place as the end of
        // the cord.
        const long n = long(jpatchline_get_nummidpoints(l));
        if (n > 0)
            jpatchline_removesegment(reinterpret_cast<t_jpatchline *>(l), connectFromOutlet ? n - 1 : 0);
        if (jpatchercontroller_completeconnection(controller, l, targetBox, index + offset) != 0) {
            // Cords that were refused go back to pendingLines below, where abandonPendingLine
            // frees them.
            failed.push_back(l);
            continue;
        }
        any = true;
        if (!chain)
            if (SelectableComponent *c = selectableForLine(l))
                lineSelection.addToSelection(c);
    }
    // The original cords are removed only after at least one replacement has connected; if none
    // did, they remain.
    if (any && reattachMovesCords && !reattachOriginals.empty()) {
        for (t_atom &a : reattachOriginals)
            if (SelectableComponent *c = selectableForLine(static_cast<t_object *>(atom_getobj(&a))))
                lineSelection.deselect(c);
        jpatchercontroller_removelines(controller, long(reattachOriginals.size()), reattachOriginals.data());
    }
    reattachOriginals.clear();
    // Must be set before abandonPendingLine, which uses it to choose between ending and cancelling
    // the transaction. That call closes a successful gesture as well.
    reattachCompleted = any;
    pendingLines = failed;
    abandonPendingLine();
    // Starts only after the cleanup above, which would otherwise free the new cord too.
    if (chain && chainBox) {
        connectWithSegments = true;
        startConnecting(chainBox, chainIndex, chainFromOutlet);
    }
}

void PatcherComponent::abandonPendingLine()
{
    std::vector<t_object *> lines;
    // Swapped out first, so pendingLines is already empty when the listeners hear of the end.
    lines.swap(pendingLines);
    for (t_object *l : lines)
        object_free(l);
    callListeners([this](PatcherComponentListener *l) { l->mouseConnectEnd(this); });
    if (editTransactionOpen && controller) {
        editTransactionOpen = false;
        // The transaction is closed with this canvas's view set in the controller, and the
        // previous view is put back afterwards.
        t_object *previousView = reinterpret_cast<t_jpatchercontroller *>(controller)->view;
        jpatchercontroller_setpatcherview(controller, view);
        // Moving cords without a successful connection is cancelled; a copy, or a move that
        // connected, is ended normally. The flags are reset only after this choice.
        if (reattachMovesCords && !reattachCompleted)
            jpatchercontroller_canceltransaction(controller);
        else
            jpatchercontroller_endtransaction(controller);
        jpatchercontroller_setpatcherview(controller, previousView);
    }
    reattachMovesCords = false;
    reattachCompleted = false;
    reattachOriginBox = nullptr;
    multiConnect = false;
    if (mouseNearKind == kNearInlet || mouseNearKind == kNearOutlet)
        setMouseNearState(kNearNothing, nullptr, 0);
}

void PatcherComponent::handleDragConnection(const juce::MouseEvent &)
{
    // Re-attaching the selected cords at the active end handle: the end at
    // the handle's box comes loose and each cord starts again from its
    // other end.
    auto *handle = activePatchlineHandle;
    if (!pendingLines.empty() || !controller || !handle)
        return;
    t_object *box = handle->getBox();
    // End 1 is the inlet side, so box2 comes loose there and box1 on the other side.
    const bool atInlet = handle->getEnd() == 1;
    if (!box)
        return;
    const bool copy = mouseDownModifiers.isAltDown();
    jpatchercontroller_begintransaction_localized(controller, copy ? "dupconnection" : "moveconnection");
    editTransactionOpen = true;
    reattachMovesCords = !copy;
    reattachCompleted = false;
    reattachOriginBox = box;
    reattachOriginIndex = handle->getIndex();
    reattachOriginals.clear();
    std::vector<t_object *> cords;
    // A selected cord takes part if its end on this side is at the handle's box, whichever port it
    // uses. The cords are gathered first, before new ones are started.
    for (int i = 0; i < lineSelection.getNumSelected(); ++i)
        if (auto *pc = dynamic_cast<PatchlineComponent *>(lineSelection.getSelectedItem(i)))
            if (t_object *l = pc->getObject(); l && (atInlet ? jpatchline_get_box2(l) : jpatchline_get_box1(l)) == box)
                cords.push_back(l);
    for (t_object *l : cords) {
        t_object *from = atInlet ? jpatchline_get_box1(l) : jpatchline_get_box2(l);
        const long index = long(atInlet ? jpatchline_get_outletnum(l) : jpatchline_get_inletnum(l));
        // startConnecting returns nothing, so an unchanged list size shows that it made no cord;
        // the original is then not marked for removal.
        const size_t before = pendingLines.size();
        startConnecting(from, index, atInlet);
        if (pendingLines.size() == before)
            continue;
        t_object *nl = pendingLines.back();
        auto *jl = reinterpret_cast<t_jpatchline *>(nl);
        // Corner points, drawing and state as the original's; the loose end
        // stays last (from an outlet) or first (into an inlet).
        long ac = 0;
        // The values come as x and y pairs. For two corners from an outlet the insert positions
        // are 0 and 1, which pushes the loose end to 2; from an inlet they are 1 and 2, and the
        // loose end stays at 0.
        t_atom *av = nullptr;
        if (object_attr_getvalueof(l, S("midpoints"), &ac, &av) == KERNEL_ERR_NONE && ac >= 2)
            for (long k = 0; k + 1 < ac; k += 2)
                jpatchline_insertsegment(jl, atInlet ? k / 2 : 1 + k / 2, atom_getfloat(av + k),
                                         atom_getfloat(av + k + 1));
        sysmem_freeptr(av);
        for (const char *attr : {"defpaintmethod", "color", "hidden", "disabled"}) {
            long n = 0;
            t_atom *v = nullptr;
            if (object_attr_getvalueof(l, S(attr), &n, &v) == KERNEL_ERR_NONE && n > 0)
                object_attr_setvalueof(nl, S(attr), n, v);
            sysmem_freeptr(v);
        }
        if (jpatchline_get_wiretap(l))
            jpatchline_addwiretap(jl, 0, reinterpret_cast<t_jpatchline *>(l)->wiretapflags);
        t_atom a;
        atom_setobj(&a, l);
        // Only noted here; the originals stay in the patcher until finishPendingLine has connected
        // a replacement.
        reattachOriginals.push_back(a);
    }
    if (pendingLines.empty()) {
        // No cord came loose, so the transaction opened above still has to be closed.
        abandonPendingLine();
        return;
    }
    updatePendingLinesEndpoint(lastMousePosition);
}

void PatcherComponent::handleDragPatchline(const juce::MouseEvent &e)
{
    if (!segmentDragLine || !controller)
        return;
    const juce::Point<int> now = e.getEventRelativeTo(world).getPosition();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The step runs from lastMousePosition to the current position. This method doesn't update
    // lastMousePosition, so the caller has to do so between steps.
    worldToCanvas(lastMousePosition.x, lastMousePosition.y, x0, y0);
    worldToCanvas(now.x, now.y, x1, y1);
    boundsUpdatesSuspended = true;
    // The transaction opens on the first real drag step, so a press without movement leaves no
    // undo step behind.
    if (segmentDragFirstStep && !editTransactionOpen) {
        jpatchercontroller_begintransaction_localized(controller, "movesegment");
        editTransactionOpen = true;
    }
    jpatchercontroller_movesegment(controller, segmentDragLine->getObject(), segmentDragFirstStep ? 1 : 0,
                                   segmentDragIndex, x1 - x0, y1 - y0);
    segmentDragFirstStep = false;
}

} // namespace kiv
