// The geometric questions the canvas asks while boxes are dragged, cords
// drawn and the selection moved with the arrow keys: grid and box snapping,
// the nearest inlet or outlet, and the next box in a direction.
#include <cmath>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obj.h"
#include "jpatcherlib/model/arrange_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::asBox;
using kiv::box::asPatcher;
using kiv::box::sym;
using namespace kiv::arrange;

namespace {

// Rounds v to the nearest multiple of g, halves away from zero. Half a step is added in the
// direction of the sign, and std::fmod, which keeps the sign of its first argument, gives the part
// to take off. With g = 15, 17 grows to 24.5 and loses 9.5 to give 15; -17 gives -15. g must be
// above zero, which jpatcher_snappointtogrid checks first.
double snapToStep(double v, double g)
{
    double shifted = v > 0 ? v + 0.5 * g : v - 0.5 * g;
    return shifted - std::fmod(shifted, g);
}

enum class Coord { Left, HCentre, Right, Top, VCentre, Bottom };

// Shared body of the six exported selectors. The first three coordinates are compared with the
// record's x, the last three with its y. Both ends of the band count: with x = 100 and a threshold
// of 5, a left edge from 95 to 105 is near.
long isNear(t_object *box, void *arg, Coord which)
{
    t_jbox *b = asBox(box);
    auto *n = static_cast<t_jpatcher_nearrecord *>(arg);
    if (!b || !n)
        return 0;
    const t_rect &r = rectOf(b, n->rectname);
    double v = 0, ref = n->x;
    switch (which) {
    case Coord::Left: v = r.x; break;
    case Coord::HCentre: v = r.x + r.width * 0.5; break;
    case Coord::Right: v = r.x + r.width; break;
    case Coord::Top: v = r.y, ref = n->y; break;
    case Coord::VCentre: v = r.y + r.height * 0.5, ref = n->y; break;
    case Coord::Bottom: v = r.y + r.height, ref = n->y; break;
    }
    return v >= ref - n->threshold && v <= ref + n->threshold;
}

// The filters in jpatcher_snappointtoobject work on this copy, so the caller's own atom array
// keeps its contents.
std::vector<t_atom> asAtoms(const std::vector<t_jbox *> &boxes)
{
    std::vector<t_atom> out(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&out[i], boxes[i]);
    return out;
}

// The span of the canvas the view shows; false without a view that tells.
bool visibleCanvas(t_object *view, t_rect *r)
{
    double v[4];
    if (!view || !object_attr_get(view, sym<"visiblecanvasrect">()) ||
        object_attr_getdouble_array(view, sym<"visiblecanvasrect">(), 4, v) != 4)
        return false;
    *r = {v[0], v[1], v[2], v[3]};
    return true;
}

// Spans [a0, a1] and [b0, b1] overlap when an edge of the second lies in
// the first or the first lies inside the second.
bool spansOverlap(double a0, double a1, double b0, double b1)
{
    // Ends are inclusive, so [0, 10] and [10, 20] overlap. The last test is needed for a first
    // span such as [5, 6] inside [0, 10], where neither edge of the second lies in the first.
    return (b0 >= a0 && b0 <= a1) || (b1 >= a0 && b1 <= a1) || (a0 >= b0 && a1 <= b1);
}

} // namespace

extern "C" {

long jpatcher_leftedgeisnearto_selector(t_object *box, void *n) { return isNear(box, n, Coord::Left); }
long jpatcher_hcenterisnearto_selector(t_object *box, void *n) { return isNear(box, n, Coord::HCentre); }
long jpatcher_rightedgeisnearto_selector(t_object *box, void *n) { return isNear(box, n, Coord::Right); }
long jpatcher_topedgeisnearto_selector(t_object *box, void *n) { return isNear(box, n, Coord::Top); }
long jpatcher_vcenterisnearto_selector(t_object *box, void *n) { return isNear(box, n, Coord::VCentre); }
long jpatcher_bottomedgeisnearto_selector(t_object *box, void *n) { return isNear(box, n, Coord::Bottom); }

// Each axis is handled on its own: a null pointer or a grid step of zero or less leaves that
// coordinate as it is. The step test also keeps std::fmod from dividing by zero, which would yield
// NaN.
void jpatcher_snappointtogrid(t_object *patcher, double *x, double *y)
{
    t_jpatcher *p = asPatcher(patcher);
    if (!p)
        return;
    if (x && p->gridsize[0] > 0)
        *x = snapToStep(*x, p->gridsize[0]);
    if (y && p->gridsize[1] > 0)
        *y = snapToStep(*y, p->gridsize[1]);
}

// Snaps the point to one edge or centre line of a nearby box and returns that box, or null with x
// and y unchanged. The candidates are narrowed in turn by the exclusion list, the visible canvas
// if the view tells it, and the selector for mode; the nearest of those left then wins.
t_object *jpatcher_snappointtoobject(t_object *patcher, t_object *view, double *x, double *y, long count,
                                     t_atom *boxes, double threshold, long excludecount, t_atom *excludeboxes,
                                     long mode)
{
    if (!asPatcher(patcher) || !x || !y || (count > 0 && !boxes))
        return nullptr;
    std::vector<t_atom> candidates = asAtoms(listedOrAll(patcher, count, boxes));
    // From here on n, not the size of the vector, is the number of valid candidates, since the
    // filters take it by address.
    long n = long(candidates.size());
    if (n == 0)
        return nullptr;
    jpatcher_excludeboxes(patcher, excludecount, excludeboxes, &n, candidates.data());
    symbol *name = rectNameFor(view);
    t_rect visible;
    if (visibleCanvas(view, &visible))
        jpatcher_rectintersectsboxrect(patcher, &n, candidates.data(), visible, name);
    t_jpatcher_selectorfn selector = nullptr;
    switch (mode) {
    case 1: selector = jpatcher_leftedgeisnearto_selector; break;
    case 2: selector = jpatcher_topedgeisnearto_selector; break;
    case 3: selector = jpatcher_rightedgeisnearto_selector; break;
    case 4: selector = jpatcher_bottomedgeisnearto_selector; break;
    case 5: selector = jpatcher_vcenterisnearto_selector; break;
    case 6: selector = jpatcher_hcenterisnearto_selector; break;
    // An unknown mode leaves before x or y is written.
    default: return nullptr;
    }
    t_jpatcher_nearrecord near{name, *x, *y, threshold};
    jpatcher_apply_selector(patcher, &n, candidates.data(), selector, &near);
    t_object *found = nullptr;
    if (n == 0 || jpatcher_nearestbox(patcher, view, n, candidates.data(), &found, *x, *y) != 0 || !found)
        return nullptr;
    const t_rect &r = rectOf(asBox(found), name);
    // Only the coordinate that mode measures is moved: x for modes 1, 3 and 6, y for modes 2, 4
    // and 5. The other keeps the caller's value.
    switch (mode) {
    case 1: *x = r.x; break;
    case 2: *y = r.y; break;
    case 3: *x = r.x + r.width; break;
    case 4: *y = r.y + r.height; break;
    case 5: *y = r.y + r.height * 0.5; break;
    case 6: *x = r.x + r.width * 0.5; break;
    }
    return found;
}

// Searches every port of every listed box except fixedbox. The return value tells only whether the
// arguments were usable: 0 also comes back when no port qualified, and then *box is null and
// *index is -1.
long jpatcher_nearestconnectableio(t_object *patcher, t_object *view, t_object *fixedbox, long fixedindex,
                                   long wantinlets, long count, double x, double y, t_atom *boxes, t_object **box,
                                   long *index)
{
    if (box)
        *box = nullptr;
    if (index)
        *index = -1;
    if (!patcher || !boxes)
        return -1;
    symbol *name = rectNameFor(view);
    double best = 1e10;
    for (long i = 0; i < count; ++i) {
        t_jbox *b = asBox(static_cast<t_object *>(atom_getobj(boxes + i)));
        if (!b || &b->b_ob == fixedbox)
            continue;
        long ports = wantinlets ? jbox_numinlets(&b->b_ob) : jbox_numoutlets(&b->b_ob);
        const t_rect &at = rectOf(b, name);
        for (long j = 0; j < ports; ++j) {
            // In both calls the box with the inlet comes first, then the box with the outlet, then
            // the outlet and inlet numbers. Which of them is the fixed end therefore swaps with
            // wantinlets.
            if (fixedbox && !(wantinlets ? jbox_outletcanconnecttoinlet(&b->b_ob, fixedbox, fixedindex, j)
                                         : jbox_outletcanconnecttoinlet(fixedbox, &b->b_ob, j, fixedindex)))
                continue;
            double cx, cy;
            if (!portCentre(b, view, j, !wantinlets, at, &cx, &cy))
                continue;
            // Squared distances order ports as true ones do, so no root is taken. The starting
            // best of 1e10 limits the search to ports less than 100,000 units away, and on a tie
            // the earlier port stays.
            double d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
            if (d < best) {
                best = d;
                if (box)
                    *box = &b->b_ob;
                if (index)
                    *index = j;
            }
        }
    }
    return 0;
}

// A null fixedbox turns off both the connection test and the skipping of a box, so any inlet in
// the list can win.
long jpatcher_nearestinlet(t_object *patcher, t_object *view, long count, t_atom *boxes, t_object **box,
                           long *index, double x, double y)
{
    return jpatcher_nearestconnectableio(patcher, view, nullptr, -1, 1, count, x, y, boxes, box, index);
}

long jpatcher_nearestoutlet(t_object *patcher, t_object *view, long count, t_atom *boxes, t_object **box,
                            long *index, double x, double y)
{
    return jpatcher_nearestconnectableio(patcher, view, nullptr, -1, 0, count, x, y, boxes, box, index);
}

long jpatcher_nearestconnectableinlet(t_object *patcher, t_object *view, t_object *fixedbox, long fixedoutlet,
                                      long count, t_atom *boxes, double x, double y, t_object **box, long *index)
{
    return jpatcher_nearestconnectableio(patcher, view, fixedbox, fixedoutlet, 1, count, x, y, boxes, box, index);
}

long jpatcher_nearestconnectableoutlet(t_object *patcher, t_object *view, t_object *fixedbox, long fixedinlet,
                                       long count, t_atom *boxes, double x, double y, t_object **box, long *index)
{
    return jpatcher_nearestconnectableio(patcher, view, fixedbox, fixedinlet, 0, count, x, y, boxes, box, index);
}

// Finds the box to move to from the given one: 1 is up, 2 down, 3 left, 4 right, with y growing
// downwards. No box that way, or an unknown direction, gives 0 with *next null.
long jpatcher_findnextbox(t_object *patcher, t_object *view, t_object *box, long direction, long count,
                          t_atom *boxes, t_object **next)
{
    if (next)
        *next = nullptr;
    t_jbox *from = asBox(box);
    if (!asPatcher(patcher) || !from || !next || (count > 0 && !boxes))
        return -1;
    symbol *name = rectNameFor(view);
    const t_rect &g = rectOf(from, name);
    double x0 = g.x, x1 = g.x + g.width, y0 = g.y, y1 = g.y + g.height;
    bool found = false, bestAligned = false;
    double bestDistance = 0;
    for (t_jbox *b : listedOrAll(patcher, count, boxes)) {
        if (b == from)
            continue;
        const t_rect &r = rectOf(b, name);
        double a0 = r.x, a1 = r.x + r.width, b0 = r.y, b1 = r.y + r.height;
        double distance = 0;
        bool aligned = false;
        // The distance is the gap between facing edges. If the boxes overlap along this axis the
        // gap is negative and the far edges are compared instead: moving up from a top of 100, a
        // box spanning 70 to 90 is 10 away, and one spanning 90 to 110 is also 10 away.
        switch (direction) {
        case 1: distance = y0 - b1 < 0 ? y0 - b0 : y0 - b1; break;
        case 2: distance = b0 - y1 < 0 ? b1 - y1 : b0 - y1; break;
        case 3: distance = x0 - a1 < 0 ? x0 - a0 : x0 - a1; break;
        case 4: distance = a0 - x1 < 0 ? a1 - x1 : a0 - x1; break;
        default: return 0;
        }
        if (distance <= 0)
            continue;
        aligned = direction <= 2 ? spansOverlap(x0, x1, a0, a1) : spansOverlap(y0, y1, b0, b1);
        // Alignment outranks distance: a box sharing part of the span across the direction beats a
        // closer one that does not, even at 300 against 10. Among equals the nearer wins, and on a
        // tie the later in the list.
        bool better = !found || (aligned && !bestAligned) || (aligned == bestAligned && distance <= bestDistance);
        if (better) {
            found = true;
            bestAligned = aligned;
            bestDistance = distance;
            *next = &b->b_ob;
        }
    }
    return 0;
}

} // extern "C"
