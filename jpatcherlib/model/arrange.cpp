// Where a patcher's boxes lie: sorting sets of boxes, the box under or
// nearest to a point, spans, moving and sizing with the cords that follow,
// snapping a dragged box to a straight cord, scaling and removing boxes.
#include "kiv/jpatcherarrange.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinepaint.h"
#include "kiv/msgtrace.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/arrange_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::asBox;
using kiv::box::asPatcher;
using kiv::box::sym;

namespace kiv::arrange {

// A null view counts as patching, which is how the code below asks for patching coordinates
// without having a view.
bool presents(t_object *view) { return view && object_attr_getlong(view, sym<"presentation">()) != 0; }

symbol *rectNameFor(t_object *view) { return presents(view) ? sym<"presentation_rect">() : sym<"patching_rect">(); }

// A name other than presentation_rect selects the patching rectangle. The result refers into the
// live box, so it follows later changes and must not be kept beyond the box.
const t_rect &rectOf(t_jbox *b, symbol *name)
{
    return name == sym<"presentation_rect">() ? b->presentation_rect : b->patching_rect;
}

// Searches the box list by pointer only, without looking into the box, at a cost that grows with
// the number of boxes.
bool holds(t_jpatcher *x, t_object *box)
{
    return x && x->boxlist && box && linklist_objptr2index(x->boxlist, box) >= 0;
}

// Atoms that name no box are dropped, so the result can be shorter than count and its positions
// need not match the atoms. Order and duplicates are kept.
std::vector<t_jbox *> resolve(t_object *patcher, long count, t_atom *atoms)
{
    std::vector<t_jbox *> out;
    for (long i = 0; atoms && i < count; ++i)
        if (t_jbox *b = asBox(jpatcher_boxfromatom(patcher, atoms + i)))
            out.push_back(b);
    return out;
}

std::vector<t_jbox *> allBoxes(t_object *patcher)
{
    std::vector<t_jbox *> out;
    t_jpatcher *x = asPatcher(patcher);
    // Walks a snapshot of the list, in box-list order, and skips entries that are not boxes.
    for (t_object *o : kiv::box::snapshot(x ? x->boxlist : nullptr))
        if (t_jbox *b = asBox(o))
            out.push_back(b);
    return out;
}

// The listed boxes, or every box of the patcher for count 0.
std::vector<t_jbox *> listedOrAll(t_object *patcher, long count, t_atom *atoms)
{
    // Only a count of exactly 0 means every box; a negative count goes to resolve and gives an
    // empty list.
    return count == 0 ? allBoxes(patcher) : resolve(patcher, count, atoms);
}

// Zero inside the rectangle and on its edges. For a rectangle at (10, 10) sized 20 by 20, the
// point (33, 34) lies 3 and 4 outside, giving 9 + 16 = 25. Comparing squares orders boxes as real
// distances would, without a square root.
double squaredDistance(const t_rect &r, double x, double y)
{
    double dx = x < r.x ? r.x - x : (x > r.x + r.width ? x - (r.x + r.width) : 0.0);
    double dy = y < r.y ? r.y - y : (y > r.y + r.height ? y - (r.y + r.height) : 0.0);
    return dx * dx + dy * dy;
}

// Left and top edges belong to the box, right and bottom do not. A box from 0 with width 10 holds
// 0 but not 10, so two boxes side by side do not both claim their shared edge.
bool contains(const t_rect &r, double x, double y)
{
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Port offsets are added to the rectangle passed as at, not to the box's own, so the caller
// decides where the box is taken to be. With at.x 100 and a port at 5 with width 10, the centre is
// 110. The outputs are written only on success.
bool portCentre(t_jbox *b, t_object *view, long n, bool outlet, const t_rect &at, double *cx, double *cy)
{
    t_rect pr{};
    double radius = 0;
    if (jbox_ioplacement(&b->b_ob, view, n, &pr, &radius, outlet ? 1 : 0) != 0)
        return false;
    *cx = at.x + pr.x + pr.width * 0.5;
    *cy = at.y + pr.y + pr.height * 0.5;
    return true;
}

// A cord's ends in patching coordinates: the bottom middle of its outlet and
// the top middle of its inlet.
bool cordEnds(t_jpatchline *l, double *sx, double *sy, double *ex, double *ey)
{
    t_jbox *src = asBox(l->box1), *dst = asBox(l->box2);
    if (!src || !dst)
        return false;
    // Both ports must be found before an output is written. The null view asks for patching
    // placement, and the start lies one unit above the outlet's lower edge: a box at y 50 with an
    // outlet at 18 and height 4 starts its cord at 71.
    t_rect po{}, pi{};
    double radius = 0;
    if (jbox_ioplacement(&src->b_ob, nullptr, l->outletnum, &po, &radius, 1) != 0 ||
        jbox_ioplacement(&dst->b_ob, nullptr, l->inletnum, &pi, &radius, 0) != 0)
        return false;
    *sx = src->patching_rect.x + po.x + po.width * 0.5;
    *sy = src->patching_rect.y + po.y + po.height - 1;
    *ex = dst->patching_rect.x + pi.x + pi.width * 0.5;
    *ey = dst->patching_rect.y + pi.y;
    return true;
}

// Both a cord without a trail and one with an empty trail count as straight.
bool hasMidpoints(const t_jpatchline *l) { return l->trail && l->trail->count > 0; }

std::vector<t_jpatchline *> cordsOf(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    return kiv::box::snapshot<t_jpatchline>(x ? x->linelist : nullptr);
}

} // namespace kiv::arrange

using namespace kiv::arrange;

namespace {

// Ties are what set the two directions apart. Ascending answers 1 for equal positions and keeps
// the left item first, while descending answers 0 and lets the right one go first, so A and B at
// the same x sort as A, B ascending and B, A descending.
template <bool Presentation, bool X, bool Ascending>
long compareBoxes(void *a, void *b)
{
    // The items are cast without a check, so only boxes may be in a list sorted with these
    // functions.
    auto *ba = static_cast<t_jbox *>(a), *bb = static_cast<t_jbox *>(b);
    const t_rect &ra = Presentation ? ba->presentation_rect : ba->patching_rect;
    const t_rect &rb = Presentation ? bb->presentation_rect : bb->patching_rect;
    double va = X ? ra.x : ra.y, vb = X ? rb.x : rb.y;
    return Ascending ? va <= vb : vb < va;
}

t_cmpfn chooseCompare(symbol *rectname, bool x, long ascending)
{
    // Here another name means presentation, the opposite default to rectOf, so callers should pass
    // one of the two rectangle names.
    bool patching = rectname == sym<"patching_rect">();
    if (patching)
        return x ? (ascending ? jbox_cmpfn_patching_rect_leftright : jbox_cmpfn_patching_rect_rightleft)
                 : (ascending ? jbox_cmpfn_patching_rect_topbottom : jbox_cmpfn_patching_rect_bottomtop);
    return x ? (ascending ? jbox_cmpfn_presentation_rect_leftright : jbox_cmpfn_presentation_rect_rightleft)
             : (ascending ? jbox_cmpfn_presentation_rect_topbottom : jbox_cmpfn_presentation_rect_bottomtop);
}

// The caller has to make sure that the cord has a trail, because the direct path reads it without
// a test; jpatcher_offsetlines does so with hasMidpoints.
void shiftMidpoints(t_jpatchline *l, double dx, double dy)
{
    // The cord's own shifting keeps its end segments straight; without it
    // the points move as they are.
    if (zgetfn(&l->ob, sym<"offsetmidpoints">())) {
        t_atom av[2];
        atom_setfloat(av, dx);
        atom_setfloat(av + 1, dy);
        object_method_typed(&l->ob, sym<"offsetmidpoints">(), 2, av, nullptr);
        return;
    }
    // Coordinates are stored in pairs, x then y, so point 1 sits at indexes 2 and 3.
    for (long i = 0; i < l->trail->count; ++i) {
        l->trail->points[2 * i] += dx;
        l->trail->points[2 * i + 1] += dy;
    }
    // One notification after the loop, so listeners see the points once they have all moved.
    jpatchline_notifychanged(l);
}

template <typename Change>
long changeRects(t_object *patcher, long argc, t_atom *argv, bool shiftCords, Change change)
{
    t_jpatcher *x = asPatcher(patcher);
    // The arguments are a rectangle name, two numbers and then at least one box, so three atoms or
    // fewer are refused.
    if (!x || argc <= 3 || !argv || atom_gettype(argv) != A_SYM)
        return -1;
    symbol *name = atom_getsym(argv);
    double d1 = atom_getfloat(argv + 1), d2 = atom_getfloat(argv + 2);
    std::vector<t_jbox *> boxes = resolve(patcher, argc - 3, argv + 3);
    // Only this patcher's boxes move.
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [&](t_jbox *b) { return !holds(x, &b->b_ob); }),
                boxes.end());
    // The boxes again as atoms: jpatcher_offsetlines needs the complete moved set to tell whether
    // a cord's far end moves too.
    std::vector<t_atom> moved(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&moved[i], boxes[i]);
    std::vector<t_jpatchline *> cords;
    // Midpoints lie in patching coordinates, so moving presentation rectangles must leave them
    // alone.
    if (shiftCords && name == sym<"patching_rect">())
        cords = cordsOf(patcher);
    long result = 0;
    // A box whose rectangle cannot be read is skipped and the others still change. The result is
    // the status of the last rectangle set, or 0 when none was.
    for (t_jbox *b : boxes) {
        t_rect r;
        if (jbox_get_rect_for_sym(&b->b_ob, name, &r) != KERNEL_ERR_NONE)
            continue;
        change(r, d1, d2);
        result = jbox_set_rect_for_sym(&b->b_ob, name, &r);
        if (!cords.empty()) {
            // Every cord is offered once per moved box, but only the box at its source end makes
            // it shift, so a cord between two moved boxes shifts once and not twice.
            t_jpatcher_moverecord move{patcher, d1, d2, &b->b_ob, long(moved.size()), moved.data()};
            for (t_jpatchline *l : cords)
                jpatcher_offsetlines(l, &move);
        }
    }
    return result;
}

// The filters of a hit test: visible, clickable, and not in the locked
// background.
bool clickable(t_jpatcher *x, t_jbox *b) { return !b->hidden && !b->ignoreclick && !(x->bglocked && b->background); }

// Boxes taken out while frees are held, with their patcher.
struct HeldFree {
    t_object *box;
    t_object *patcher;
};
// Counts nested holds. Above zero, boxes that have been taken out wait in g_held, a list shared by
// all patchers.
long g_holdDepth = 0;
std::vector<HeldFree> g_held;

// A box taken out now and freed later leaves as its own free would make it
// leave: the patcher hears "free" (its box channel takes the cords and the
// name along) and unlinks it.
void takeOut(t_jpatcher *x, t_object *box)
{
    // The notification comes while the box is still in the patcher's list, before it is unlinked.
    object_notify(&x->ob, sym<"free">(), box);
    jpatcher_unlinkbox(&x->ob, box);
    // Cleared so that the patcher does not keep a pointer to a box that is about to be freed.
    if (x->lastcreated == box)
        x->lastcreated = nullptr;
    // From here on g_held is what keeps track of the box, and freeHeld is what frees it.
    g_held.push_back({box, &x->ob});
}

void freeHeld(t_object *patcher)
{
    // A free may itself remove boxes (and hold again): take the list first.
    for (;;) {
        // Entries leave g_held before the first object_free. A free that comes back here cannot
        // find the same box again, and its changes to g_held cannot upset this loop.
        std::vector<HeldFree> now;
        for (auto it = g_held.begin(); it != g_held.end();) {
            if (!patcher || it->patcher == patcher) {
                now.push_back(*it);
                it = g_held.erase(it);
            } else {
                ++it;
            }
        }
        // The outer loop ends only when a pass finds nothing, so boxes added by the frees of the
        // previous pass are freed too.
        if (now.empty())
            return;
        for (const HeldFree &h : now)
            object_free(h.box);
    }
}

// Made on first use by jpatcher_removebox_later and used again after that.
t_qelem *g_laterQ = nullptr;

// Boxes removed outside any hold wait for the next queue service: by then
// whatever method asked has returned.
void freeLater(void *)
{
    // If a hold is in force when the queue runs, the boxes stay put; the release that ends the
    // hold frees them.
    if (g_holdDepth <= 0)
        freeHeld(nullptr);
}

} // namespace

extern "C" {

// The template flags are presentation, x axis and ascending, so leftright is ascending x and
// bottomtop is descending y.
long jbox_cmpfn_patching_rect_leftright(void *a, void *b) { return compareBoxes<false, true, true>(a, b); }
long jbox_cmpfn_patching_rect_rightleft(void *a, void *b) { return compareBoxes<false, true, false>(a, b); }
long jbox_cmpfn_patching_rect_topbottom(void *a, void *b) { return compareBoxes<false, false, true>(a, b); }
long jbox_cmpfn_patching_rect_bottomtop(void *a, void *b) { return compareBoxes<false, false, false>(a, b); }
long jbox_cmpfn_presentation_rect_leftright(void *a, void *b) { return compareBoxes<true, true, true>(a, b); }
long jbox_cmpfn_presentation_rect_rightleft(void *a, void *b) { return compareBoxes<true, true, false>(a, b); }
long jbox_cmpfn_presentation_rect_topbottom(void *a, void *b) { return compareBoxes<true, false, true>(a, b); }
long jbox_cmpfn_presentation_rect_bottomtop(void *a, void *b) { return compareBoxes<true, false, false>(a, b); }

long jpatcher_sortboxes(t_object *, long count, t_atom *atoms, t_cmpfn compare)
{
    // Tested before the pointers, so fewer than two atoms succeed even with null atoms or no
    // compare function.
    if (count < 2)
        return 0;
    if (!atoms || !compare)
        return -1;
    // The kernel's merge sort: stable, and it keeps the left item exactly
    // when compare answers 1, which the descending orders rely on.
    t_linklist *l = linklist_new();
    if (!l)
        return -1;
    // Atoms that hold no object stay out of the list, so the sort never hands a null to the
    // compare function.
    for (long i = 0; i < count; ++i)
        if (atom_gettype(atoms + i) == A_OBJ && atom_getobj(atoms + i))
            linklist_append(l, atom_getobj(atoms + i));
    linklist_sort(l, compare);
    t_atom_long n = linklist_getsize(l);
    std::vector<void *> sorted(size_t(n > 0 ? n : 0));
    if (n > 0)
        n = linklist_makearray(l, sorted.data(), n);
    // Sorted boxes move to the front and the rest becomes null objects: B, a number and A end up
    // as A, B, null when A sorts first.
    for (long i = 0; i < count; ++i)
        atom_setobj(atoms + i, i < n ? sorted[size_t(i)] : nullptr);
    // Drops the list without freeing the boxes, which it only borrowed.
    linklist_chuck(l);
    return 0;
}

long jpatcher_sortboxes_byxpos_sym(t_object *patcher, symbol *rectname, long ascending, long count, t_atom *atoms)
{
    return jpatcher_sortboxes(patcher, count, atoms, chooseCompare(rectname, true, ascending));
}

long jpatcher_sortboxes_byypos_sym(t_object *patcher, symbol *rectname, long ascending, long count, t_atom *atoms)
{
    return jpatcher_sortboxes(patcher, count, atoms, chooseCompare(rectname, false, ascending));
}

long jpatcher_sortboxes_byxpos(t_object *patcher, t_object *view, long count, t_atom *atoms, long ascending)
{
    return jpatcher_sortboxes_byxpos_sym(patcher, rectNameFor(view), ascending, count, atoms);
}

long jpatcher_sortboxes_byypos(t_object *patcher, t_object *view, long count, t_atom *atoms, long ascending)
{
    return jpatcher_sortboxes_byypos_sym(patcher, rectNameFor(view), ascending, count, atoms);
}

long jpatcher_sortboxes_byzorder(t_object *patcher, long frontfirst, long count, t_atom *atoms)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || (count > 0 && !atoms))
        return -1;
    if (count <= 1)
        return 0;
    // The atoms only mark which boxes take part; the order itself comes from the patcher's box
    // list.
    std::unordered_set<t_object *> marked;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(atoms + i) == A_OBJ && atom_getobj(atoms + i))
            marked.insert(static_cast<t_object *>(atom_getobj(atoms + i)));
    // The list runs from back to front, so it is reversed when the front box should come first.
    std::vector<t_object *> order = kiv::box::snapshot(x->boxlist);
    if (frontfirst)
        std::reverse(order.begin(), order.end());
    // Writes each marked box once and leaves out boxes of other patchers, so the atoms should be
    // distinct boxes of this patcher for the whole array to be rewritten.
    long written = 0;
    for (t_object *b : order)
        if (marked.count(b))
            atom_setobj(atoms + written++, b);
    return 0;
}

long jpatcher_nearestbox(t_object *patcher, t_object *view, long count, t_atom *atoms, t_object **box, double x,
                         double y)
{
    if (!patcher || !atoms || !box)
        return -1;
    *box = nullptr;
    symbol *name = rectNameFor(view);
    std::vector<t_atom> inside;
    for (long i = 0; i < count; ++i) {
        t_jbox *b = asBox(static_cast<t_object *>(atom_getobj(atoms + i)));
        if (b && contains(rectOf(b, name), x, y)) {
            inside.emplace_back();
            atom_setobj(&inside.back(), b);
        }
    }
    // A box that contains the point beats one that is merely near, and among several the frontmost
    // wins.
    if (!inside.empty()) {
        jpatcher_sortboxes_byzorder(patcher, 1, long(inside.size()), inside.data());
        *box = static_cast<t_object *>(atom_getobj(&inside[0]));
        return 0;
    }
    // The start value is a squared distance, so a box 100000 units or more away is not chosen; box
    // then stays null while the call still returns 0. On a tie the earlier atom wins, because the
    // test is strict.
    double best = 1e10;
    for (long i = 0; i < count; ++i) {
        t_jbox *b = asBox(static_cast<t_object *>(atom_getobj(atoms + i)));
        if (!b)
            continue;
        double d = squaredDistance(rectOf(b, name), x, y);
        if (d < best) {
            best = d;
            *box = &b->b_ob;
        }
    }
    return 0;
}

long jpatcher_excludeboxes(t_object *patcher, long n, t_atom *excluded, long *count, t_atom *atoms)
{
    if (!patcher || !count)
        return -1;
    if (n == 0 || *count == 0)
        return 0;
    if (!excluded || !atoms)
        return -1;
    std::unordered_set<t_object *> marked;
    for (t_jbox *b : resolve(patcher, n, excluded))
        marked.insert(&b->b_ob);
    // Compacts in place: kept never runs ahead of i, so no unread atom is overwritten. Excluding B
    // from A, B, C leaves A, C and a count of 2.
    long kept = 0;
    for (long i = 0; i < *count; ++i) {
        auto *o = static_cast<t_object *>(atom_getobj(atoms + i));
        if (!marked.count(o))
            atoms[kept++] = atoms[i];
    }
    *count = kept;
    return 0;
}

long jpatcher_hittest(t_object *patcher, t_object *view, long *part, t_object **box, long *index, double x, double y)
{
    t_jpatcher *p = asPatcher(patcher);
    // The outputs are cleared before the arguments are checked, so even a refused call leaves
    // "nothing hit" behind. Each of the three may be null.
    if (part)
        *part = JBOX_HITTEST_NONE;
    if (box)
        *box = nullptr;
    if (index)
        *index = 0;
    if (!p || !view)
        return -1;
    // The boxes are asked in the order repeated nearest-box searches would
    // give, each search skipping the boxes already asked: those containing
    // the point front to back, then the others by distance (box-list order
    // on a tie), none farther than the search's start value. One pass
    // instead of one search per box keeps a miss as cheap as a hit.
    symbol *name = rectNameFor(view);
    std::vector<t_object *> order = kiv::box::snapshot(p->boxlist);
    std::vector<t_jbox *> inside;
    std::vector<std::pair<double, t_jbox *>> near;
    for (t_object *o : order) {
        t_jbox *b = asBox(o);
        if (!b || !clickable(p, b))
            continue;
        const t_rect &r = rectOf(b, name);
        // The containing boxes are gathered in list order, back to front, and turned round below.
        // The others are kept with their distance, because the final say lies with jbox_hittest
        // and not with the rectangle.
        if (contains(r, x, y))
            inside.push_back(b);
        else if (double d = squaredDistance(r, x, y); d < 1e10)
            near.emplace_back(d, b);
    }
    std::reverse(inside.begin(), inside.end());
    std::stable_sort(near.begin(), near.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    long zone = JBOX_HITTEST_NONE, port = 0;
    // Holds the last box asked, not only one that was hit. After a miss, box can therefore be
    // non-null, and callers must look at part to know whether there was a hit.
    t_object *asked = nullptr;
    auto ask = [&](t_jbox *b) {
        asked = &b->b_ob;
        jbox_hittest(b, view, &zone, &port, x, y);
        return zone != JBOX_HITTEST_NONE;
    };
    bool hit = false;
    for (t_jbox *b : inside)
        if ((hit = ask(b)))
            break;
    // Runs only if no containing box claimed the point, and stops at the first box that does.
    for (size_t i = 0; !hit && i < near.size(); ++i)
        hit = ask(near[i].second);
    if (part)
        *part = zone;
    if (box)
        *box = asked;
    if (index)
        *index = port;
    return 0;
}

long jpatcher_boxspan(t_object *patcher, t_object *view, long count, t_atom *atoms, t_rect *rect)
{
    if (!asPatcher(patcher) || !rect)
        return -1;
    if (count > 0 && !atoms)
        return -1;
    std::vector<t_jbox *> boxes = listedOrAll(patcher, count, atoms);
    if (boxes.empty()) {
        *rect = {0, 0, 0, 0};
        return 0;
    }
    // Starting from reversed extremes lets the first box replace all four edges.
    double left = 1e10, top = 1e10, right = -1e10, bottom = -1e10;
    bool counted = false;
    for (t_jbox *b : boxes) {
        t_rect r;
        if ((view && jbox_hiddenforview(b, view)) || jbox_get_rect_for_view(&b->b_ob, view, &r) != KERNEL_ERR_NONE)
            continue;
        counted = true;
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    // If every box was skipped, the start values must not reach the result.
    if (!counted)
        left = top = right = bottom = 0;
    // Cords widen the span only outside presentation. The set passed on holds all the boxes,
    // including those skipped above as hidden.
    if (!presents(view)) {
        std::vector<t_atom> set(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(&set[i], boxes[i]);
        long n = 0;
        t_atom *cords = nullptr;
        if (jpatcher_getfullyconnectedlines(patcher, long(set.size()), set.data(), &n, &cords) == 0 && cords) {
            // Hidden cords are left out only when the view is locked; in an unlocked view they
            // still count.
            bool locked = view && object_attr_getlong(view, sym<"locked">());
            for (long i = 0; i < n; ++i) {
                auto *l = static_cast<t_jpatchline *>(atom_getobj(cords + i));
                if (!l || (locked && l->hidden))
                    continue;
                t_rect r{};
                jpatchline_getbounds(l, &r);
                // A rectangle that is zero throughout is taken to mean that the cord has no
                // bounds, and counting it would pull the span to the origin. A vertical cord, with
                // no width but some height, still counts.
                if (r.width <= 0 && r.height <= 0 && r.x == 0 && r.y == 0)
                    continue;
                left = std::min(left, r.x);
                top = std::min(top, r.y);
                right = std::max(right, r.x + r.width);
                bottom = std::max(bottom, r.y + r.height);
            }
            // Only the array is released; the cords in it remain the patcher's.
            sysmem_freeptr(cords);
        }
    }
    *rect = {left, top, right - left, bottom - top};
    return 0;
}

long jpatcher_moveboxes(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    // With patching_rect, 10, 0 and some boxes, a box at x 20 goes to 30, and the midpoints of
    // cords between moved boxes go along.
    return changeRects(patcher, argc, argv, true, [](t_rect &r, double dx, double dy) {
        r.x += dx;
        r.y += dy;
    });
}

long jpatcher_sizeboxes(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    // Position stays fixed and false leaves the cords' midpoints where they are, since the boxes
    // only grow or shrink.
    long r = changeRects(patcher, argc, argv, false, [](t_rect &r, double dw, double dh) {
        r.width += dw;
        r.height += dh;
    });
    // A negative result is passed on only when the patcher is invalid or too few arguments came;
    // otherwise it is turned into 0.
    return r < 0 && argc > 3 && asPatcher(patcher) ? 0 : r;
}

long jpatcher_movebox(t_object *patcher, t_object *box, symbol *rectname, double dx, double dy)
{
    t_rect r;
    // The patcher is only tested for null. Unlike jpatcher_moveboxes, this neither checks that the
    // box belongs to it nor shifts midpoints.
    if (!patcher || !box || !rectname || jbox_get_rect_for_sym(box, rectname, &r) != KERNEL_ERR_NONE)
        return -1;
    r.x += dx;
    r.y += dy;
    return jbox_set_rect_for_sym(box, rectname, &r);
}

long jpatcher_sizebox(t_object *patcher, t_object *box, symbol *rectname, double dw, double dh)
{
    t_rect r;
    if (!patcher || !box || !rectname || jbox_get_rect_for_sym(box, rectname, &r) != KERNEL_ERR_NONE)
        return -1;
    r.width += dw;
    r.height += dh;
    // The new size goes through the attribute as it stands, with no lower limit applied here, and
    // the setter's status is returned.
    return jbox_set_rect_for_sym(box, rectname, &r);
}

long jpatcher_offsetlines(t_jpatchline *cord, t_jpatcher_moverecord *move)
{
    if (!cord || !move)
        return -1;
    // Acting only for the source box keeps a cord from shifting twice when this is called for both
    // of its ends.
    if (!hasMidpoints(cord) || cord->box1 != move->box || !cord->box2)
        return 0;
    // Midpoints follow only if the destination moves as well; with one end fixed they stay where
    // they are. The break keeps a destination listed twice from shifting them twice.
    for (long i = 0; move->boxes && i < move->count; ++i)
        if (atom_getobj(move->boxes + i) == cord->box2) {
            shiftMidpoints(cord, move->dx, move->dy);
            break;
        }
    return 0;
}

long jpatcher_scalebox(t_object *box, double ratio)
{
    if (!asBox(box))
        return -1;
    t_rect r;
    if (jbox_get_patching_rect(box, &r) == KERNEL_ERR_NONE) {
        // Scales about the origin, so position and size change alike: {10, 20, 100, 20} by 1.5
        // becomes {15, 30, 150, 30}.
        r = {r.x * ratio, r.y * ratio, r.width * ratio, r.height * ratio};
        jbox_set_patching_rect(box, &r);
    }
    // Handled apart from the patching rectangle, so failing to read one does not keep the other
    // from being scaled.
    if (jbox_get_presentation_rect(box, &r) == KERNEL_ERR_NONE) {
        r = {r.x * ratio, r.y * ratio, r.width * ratio, r.height * ratio};
        jbox_set_presentation_rect(box, &r);
    }
    return 0;
}

long jpatcher_scaleboxfont(t_object *box, double ratio)
{
    if (!asBox(box))
        return -1;
    // Boxes without a font size are passed over and still count as success. A size of 12 with
    // ratio 1.5 becomes 18.
    if (object_attr_get(box, sym<"fontsize">()))
        jbox_set_fontsize(box, jbox_get_fontsize(box) * ratio);
    return 0;
}

long jpatcher_remove(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(patcher);
    // While the tracer waits for a step, the stepped chain may still be
    // inside one of these boxes.
    if (!x || argc < 1 || !argv || g_msg_debug_intraceloop)
        return -1;
    // All atoms are turned into boxes before the first one is removed, and repeats are dropped so
    // that a box named twice is removed once.
    std::vector<t_jbox *> boxes = resolve(patcher, argc, argv);
    std::vector<t_object *> unique;
    for (t_jbox *b : boxes)
        if (std::find(unique.begin(), unique.end(), &b->b_ob) == unique.end())
            unique.push_back(&b->b_ob);
    for (t_object *b : unique)
        jpatcher_removebox_later(patcher, b);
    return 0;
}

long jpatcher_deleteobj(t_object *patcher, t_object *box)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !box)
        return -1;
    // Returns -1 as well when the box is not in this patcher's list.
    return jpatcher_removebox_later(patcher, box);
}

// Each hold needs its own release, because boxes removed in between are freed only when the depth
// is back at zero.
void jpatcher_holdboxfrees(void) { ++g_holdDepth; }

void jpatcher_releaseboxfrees(void)
{
    // A release without a hold is ignored. From depth 2 the first release only counts down to 1,
    // and the second reaches 0 and frees the boxes of all patchers.
    if (g_holdDepth <= 0 || --g_holdDepth > 0)
        return;
    freeHeld(nullptr);
}

// A held box still reaches its patcher as it is freed.
void jpatcher_freeheldboxes(t_object *patcher) { freeHeld(patcher); }

long jpatcher_removebox_later(t_object *patcher, t_object *box)
{
    t_jpatcher *x = asPatcher(patcher);
    // A box that was already taken out is no longer in the list, so asking again fails here and it
    // cannot be queued for a second free.
    if (!x || !box || !holds(x, box))
        return -1;
    // The box leaves the patcher at once; only its free is put off.
    takeOut(x, box);
    if (g_holdDepth > 0)
        return 0;
    if (!g_laterQ)
        g_laterQ = qelem_new(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(freeLater)));
    // One queue entry serves any number of removed boxes, since freeLater frees everything
    // waiting. If no queue element could be made, this patcher's boxes are freed right away.
    if (g_laterQ)
        qelem_set(g_laterQ);
    else
        freeHeld(patcher);
    return 0;
}

long jpatcher_snapobjecttoconnection_checkline(t_jpatchline *l, t_jpatcher_snaprecord *s)
{
    if (!l || !s || !s->best)
        return -1;
    // Only a straight cord with this box at one end can be snapped to.
    if (hasMidpoints(l) || (l->box1 != s->box && l->box2 != s->box))
        return 0;
    // Tells which end the box is on. The port is then an inlet for a destination and an outlet for
    // a source.
    bool isDestination = l->box2 == s->box;
    long port = isDestination ? l->inletnum : l->outletnum;
    t_object *other = isDestination ? l->box1 : l->box2;
    if (s->skipport0 && port == 0)
        return 0;
    // Once a cord has been found, an outlet cord cannot replace an inlet one, and a lower port
    // cannot replace a higher one. With best at 2, port 1 is refused, while another port 2 takes
    // over, so the later cord wins a tie.
    if (*s->best >= 0) {
        if (!isDestination && s->destination && *s->destination == 1)
            return 0;
        if (port < *s->best)
            return 0;
    }
    // If the other box is being dragged too, it offers no fixed place to snap to.
    for (long i = 0; s->moving && i < s->count; ++i)
        if (atom_getobj(s->moving + i) == other)
            return 0;
    double sx, sy, ex, ey;
    if (!cordEnds(l, &sx, &sy, &ex, &ey))
        return 0;
    // The cord must run downwards and be nearly vertical: with tolerance 5, ends at x 100 and 104
    // qualify, but 100 and 106 do not.
    if (!(sy < ey) || std::fabs(ex - sx) > s->tolerance)
        return 0;
    *s->best = port;
    if (s->destination)
        *s->destination = isDestination ? 1 : 0;
    // Splits the ends into the box's own and the other one. With own x 104 and other x 100, moving
    // the box by 100 - 104 = -4 makes the cord vertical.
    double ox = isDestination ? ex : sx, oy = isDestination ? ey : sy;
    double px = isDestination ? sx : ex, py = isDestination ? sy : ey;
    if (s->ownx)
        *s->ownx = ox;
    if (s->owny)
        *s->owny = oy;
    if (s->otherx)
        *s->otherx = px;
    if (s->othery)
        *s->othery = py;
    return 0;
}

long jpatcher_snapobjecttoconnection(t_object *patcher, t_object *box, long count, t_atom *moving, long skipport0,
                                     long *best, double tolerance, double *ownx, double *owny, long *destination,
                                     double *otherx, double *othery)
{
    if (!asPatcher(patcher) || !box || !best)
        return -1;
    *best = -1;
    // The values fill the record by position, so their order must follow the order of its fields.
    // A best still at -1 after the loop means that no cord qualified, and the coordinate outputs
    // are then untouched.
    t_jpatcher_snaprecord s{box, count, moving, skipport0, tolerance, best, ownx, owny, destination, otherx, othery};
    // Stands in when the caller wants no destination, because the preference for inlet cords needs
    // somewhere to remember which kind was chosen last.
    long dummy = 0;
    if (!destination)
        s.destination = &dummy;
    for (t_jpatchline *l : cordsOf(patcher))
        jpatcher_snapobjecttoconnection_checkline(l, &s);
    return 0;
}

} // extern "C"

namespace {

// Goes through a plain function pointer type on the way to method; the function must still be
// called with its real signature.
template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Internal: the view and the point come as typed arguments.
long hittestM(t_object *patcher, t_object *view, long *part, t_object **box, long *index, double x, double y)
{
    return jpatcher_hittest(patcher, view, part, box, index, x, y);
}

long boxspanM(t_object *patcher, t_object *view, long count, t_atom *atoms, t_rect *rect)
{
    return jpatcher_boxspan(patcher, view, count, atoms, rect);
}

} // namespace

extern "C" void jpatcher_arrange_addmethods(t_class *c)
{
    if (!c)
        return;
    // A_CANT means that the arguments are not checked or converted, so callers must pass exactly
    // the types and order that hittestM declares.
    class_addmethod(c, asMethod(hittestM), "hittest", A_CANT, 0);
    class_addmethod(c, asMethod(boxspanM), "boxspan", A_CANT, 0);
}
