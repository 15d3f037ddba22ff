// The computations behind the controller's geometry commands; the commands
// record the old state and make these changes undoably.
#include "jpatcherlib/model/geometry_plan.h"

#include <algorithm>
#include <unordered_set>

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/arrange_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::arrange::rectOf;
using kiv::box::asBox;
using kiv::box::asPatcher;
using kiv::box::sym;

namespace kiv::geometry {

namespace {

// The atom array keeps the order of the boxes. It is a separate copy, so kernel calls that sort or
// filter the atoms in place leave the caller's vector as it was.
std::vector<t_atom> asAtoms(const std::vector<t_jbox *> &boxes)
{
    std::vector<t_atom> out(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&out[i], boxes[i]);
    return out;
}

// Bounding edges plus summed sizes. The sums let distributeBoxes work out how much of the span is
// empty.
struct Extent {
    double left = 0, right = 0, top = 0, bottom = 0, widths = 0, heights = 0;
};

Extent extentOf(const std::vector<t_jbox *> &boxes, symbol *rectname)
{
    Extent e;
    bool first = true;
    for (t_jbox *b : boxes) {
        const t_rect &r = rectOf(b, rectname);
        // Seeding from the first box matters because the zero defaults would otherwise count as an
        // edge: boxes that all start at x = 100 would report left = 0. An empty list keeps the
        // zeros.
        if (first) {
            e.left = r.x, e.right = r.x + r.width, e.top = r.y, e.bottom = r.y + r.height;
            first = false;
        }
        e.left = std::min(e.left, r.x);
        e.right = std::max(e.right, r.x + r.width);
        e.top = std::min(e.top, r.y);
        e.bottom = std::max(e.bottom, r.y + r.height);
        e.widths += r.width;
        e.heights += r.height;
    }
    return e;
}

// Null covers several cases alike: no box, no patcher, no box list, a failed lookup, or a box that
// is already last. A pair whose follower is null is therefore satisfied by a box at the end of the
// list.
t_object *followerOf(t_object *box)
{
    t_jbox *b = asBox(box);
    t_jpatcher *p = b ? asPatcher(b->patcher) : nullptr;
    void *next = nullptr;
    if (!p || !p->boxlist || linklist_next(p->boxlist, box, &next) != KERNEL_ERR_NONE)
        return nullptr;
    return static_cast<t_object *>(next);
}

bool settled(const std::vector<std::pair<t_object *, t_object *>> &pairs)
{
    for (const auto &[box, follower] : pairs)
        if (followerOf(box) != follower)
            return false;
    return true;
}

} // namespace

// Decides between a row and a column by comparing the spread of the top-left corners; box sizes
// play no part. Corners (10,50), (100,60) and (200,40) spread 190 across and 20 down, so they form
// a row and all take y = 50 from the leftmost box.
std::vector<Placement> alignBoxes(const std::vector<t_jbox *> &boxes, symbol *rectname)
{
    std::vector<Placement> out;
    if (boxes.empty())
        return out;
    const t_rect &r0 = rectOf(boxes.front(), rectname);
    double minX = r0.x, maxX = r0.x, minY = r0.y, maxY = r0.y;
    t_jbox *leftmost = boxes.front(), *topmost = boxes.front();
    for (t_jbox *b : boxes) {
        const t_rect &r = rectOf(b, rectname);
        // The strict comparison means that, among boxes tied for leftmost, the earliest in the
        // list sets the line. The topmost test works the same way.
        if (r.x < minX)
            minX = r.x, leftmost = b;
        if (r.y < minY)
            minY = r.y, topmost = b;
        maxX = std::max(maxX, r.x);
        maxY = std::max(maxY, r.y);
    }
    // Equal spreads, including a single box, fall to the column case.
    bool row = maxX - minX > maxY - minY;
    for (t_jbox *b : boxes) {
        t_rect r = rectOf(b, rectname);
        if (row)
            r.y = rectOf(leftmost, rectname).y;
        else
            r.x = rectOf(topmost, rectname).x;
        out.push_back({b, r});
    }
    return out;
}

// Every target comes from one extent measured before any box moves, so the result doesn't depend
// on list order. With left = 10 and right = 110, centering a box 40 wide gives x = 60 - 20 = 40.
// An unknown alignment yields an empty plan.
std::vector<Placement> alignBoxesTo(const std::vector<t_jbox *> &boxes, symbol *rectname, symbol *alignment)
{
    std::vector<Placement> out;
    Extent e = extentOf(boxes, rectname);
    for (t_jbox *b : boxes) {
        t_rect r = rectOf(b, rectname);
        if (alignment == sym<"align_left">())
            r.x = e.left;
        else if (alignment == sym<"align_center">())
            r.x = (e.left + e.right) / 2 - r.width / 2;
        else if (alignment == sym<"align_right">())
            r.x = e.right - r.width;
        else if (alignment == sym<"align_top">())
            r.y = e.top;
        else if (alignment == sym<"align_middle">())
            r.y = (e.top + e.bottom) / 2 - r.height / 2;
        else if (alignment == sym<"align_bottom">())
            r.y = e.bottom - r.height;
        else
            return {};
        out.push_back({b, r});
    }
    return out;
}

// The first box in sorted order stays put and gets no placement; the others are laid after it with
// equal gaps. Widths 20, 30 and 10 spanning 0 to 100 leave 40 spare, so the gap is 20: the second
// box goes to 40 and the third to 90, ending at 100 again.
std::vector<Placement> distributeBoxes(t_object *patcher, const std::vector<t_jbox *> &boxes, symbol *rectname,
                                       symbol *direction)
{
    bool horizontal = direction == sym<"distribute_horizontally">();
    if ((!horizontal && direction != sym<"distribute_vertically">()) || boxes.size() < 2)
        return {};
    Extent e = extentOf(boxes, rectname);
    std::vector<t_atom> sorted = asAtoms(boxes);
    if (horizontal)
        jpatcher_sortboxes_byxpos_sym(patcher, rectname, 1, long(sorted.size()), sorted.data());
    else
        jpatcher_sortboxes_byypos_sym(patcher, rectname, 1, long(sorted.size()), sorted.data());
    double spare = horizontal ? e.right - e.left - e.widths : e.bottom - e.top - e.heights;
    // Overlapping boxes can make the spare space negative. Clamping to zero then packs them edge
    // to edge, and the run may end beyond the old extent. The size check above keeps the divisor
    // at 1 or more.
    double gap = std::max(0.0, spare / double(boxes.size() - 1));
    std::vector<Placement> out;
    double at = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        t_jbox *b = asBox(static_cast<t_object *>(atom_getobj(&sorted[i])));
        if (!b)
            continue;
        t_rect r = rectOf(b, rectname);
        if (i == 0) {
            at = (horizontal ? r.x + r.width : r.y + r.height) + gap;
            continue;
        }
        (horizontal ? r.x : r.y) = at;
        at += (horizontal ? r.width : r.height) + gap;
        out.push_back({b, r});
    }
    return out;
}

// Finds how far right the boxes must slide to clear the others; 0 means no move, whether none is
// needed, a query failed or the distance grew too large.
double collisionShift(t_object *patcher, t_object *view, const std::vector<t_jbox *> &boxes)
{
    symbol *name = kiv::arrange::rectNameFor(view);
    std::vector<t_atom> mine = asAtoms(boxes);
    t_rect probe;
    if (jpatcher_boxspan(patcher, view, long(mine.size()), mine.data(), &probe) != 0)
        return 0;
    // The 3-unit margin also ends up as the clearance. Boxes at x = 100 give a probe at 97; if the
    // obstacles end at 150, the probe moves to 150, the shift is 53 and the boxes land at 153.
    probe = {probe.x - 3, probe.y - 3, probe.width + 6, probe.height + 6};
    long count = 0;
    t_atom *all = nullptr;
    if (jpatcher_getboxes(patcher, &count, &all) != 0 || !all)
        return 0;
    // Without this the probe would hit the very boxes being moved.
    jpatcher_excludeboxes(patcher, long(mine.size()), mine.data(), &count, all);
    const double start = probe.x;
    double shift = 0;
    std::vector<t_atom> hit;
    // Each round starts from all the other boxes again: what the probe
    // uncovers as it slides is in the way too.
    while (count > 0) {
        // The intersection test narrows the list it is given, so it works on a copy and leaves the
        // full set for the next round.
        hit.assign(all, all + count);
        long n = count;
        jpatcher_rectintersectsboxrect(patcher, &n, hit.data(), probe, name);
        if (n == 0)
            break;
        t_rect span;
        if (jpatcher_boxspan(patcher, view, n, hit.data(), &span) != 0)
            break;
        probe.x = span.x + span.width;
        shift = probe.x - start;
        // Beyond 500 the search gives up and reports no shift at all, not a partial one.
        if (shift > 500) {
            shift = 0;
            break;
        }
    }
    sysmem_freeptr(all);
    return shift;
}

// Straightens cords by moving one end sideways. The result is the status of the cord query, not a
// sign that anything moved.
long lineUpConnections(t_object *patcher, const std::vector<t_jbox *> &boxes,
                       const std::function<void(t_jbox *, const t_rect &)> &move, const std::function<void()> &first)
{
    std::vector<t_atom> set = asAtoms(boxes);
    long n = 0;
    t_atom *cords = nullptr;
    long answer = jpatcher_getfullyconnectedlines(patcher, long(set.size()), set.data(), &n, &cords);
    // Boxes that have served as the fixed end of a cord. They are not moved afterwards, since that
    // would bend a cord already straightened.
    std::unordered_set<t_jbox *> anchors;
    bool started = false;
    for (long i = 0; cords && i < n; ++i) {
        auto *l = static_cast<t_jpatchline *>(atom_getobj(cords + i));
        t_jbox *src = l ? asBox(l->box1) : nullptr, *dst = l ? asBox(l->box2) : nullptr;
        // At least one end must be on inlet 0 or outlet 0; other cords are skipped.
        if (!src || !dst || (l->inletnum != 0 && l->outletnum != 0))
            continue;
        t_rect po{}, pi{};
        double radius = 0;
        if (jbox_ioplacement(&src->b_ob, nullptr, l->outletnum, &po, &radius, 1) != 0 ||
            jbox_ioplacement(&dst->b_ob, nullptr, l->inletnum, &pi, &radius, 0) != 0)
            continue;
        // Horizontal offset from inlet center to outlet center. Centers at 110 and 70 give d = 40,
        // so the destination moves right by 40 or the source left by 40. Positions are read anew
        // for each cord, so moves already applied to the boxes count.
        double d = (src->patching_rect.x + po.x + po.width / 2) - (dst->patching_rect.x + pi.x + pi.width / 2);
        // No anchors exist yet at this point, so this callback is always followed by a move; it
        // never runs when there is nothing to change.
        if (!started) {
            started = true;
            first();
        }
        if (l->inletnum != 0) {
            if (anchors.count(src))
                continue;
            anchors.insert(dst);
            t_rect r = src->patching_rect;
            r.x -= d;
            move(src, r);
        } else {
            if (anchors.count(dst))
                continue;
            anchors.insert(src);
            t_rect r = dst->patching_rect;
            r.x += d;
            move(dst, r);
        }
    }
    if (cords)
        sysmem_freeptr(cords);
    return answer;
}

// Repeats passes because fixing one pair can break another. For pairs (A,B) and (B,C) on the list
// C B A, the first pass gives B C A and the second A B C. Pairs that contradict each other, such
// as two boxes wanting the same follower, never settle; the pass limit ends the loop and the
// result is -1.
long orderPairs(const std::vector<std::pair<t_object *, t_object *>> &pairs)
{
    for (size_t pass = 0; pass < pairs.size(); ++pass) {
        bool changed = false;
        for (const auto &[box, follower] : pairs) {
            if (followerOf(box) == follower)
                continue;
            jbox_orderbefore(box, follower);
            changed = true;
        }
        if (!changed)
            return 0;
    }
    // Consistent pairs may settle in the very last pass.
    return settled(pairs) ? 0 : -1;
}

} // namespace kiv::geometry
