// Patch cord geometry: end points, the midpoint trail and its editing with
// snapping, vertical end segments, the hit test, "lineup" and "route".
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/jpatchlinegeometry.h"
#include "kiv/astar.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "jpatcherlib/model/jpatchline_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

// The cached drawing path belongs to cord painting; until that is linked in,
// a cord without midpoints is hit-tested as the straight segment between its
// ends.
extern "C" __attribute__((weak)) t_jpath *jpatchline_getpath(t_jpatchline *x);

namespace {

// The cast loses the signature, so the argument types listed at class_addmethod or the accessor
// form expected by attribute_new must fit the function given.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// Smallest capacity of a trail, in points. make_room adds kTrailGrowth points at a time once a
// trail is full, so repeated inserts don't reallocate each time.
constexpr long kTrailMin = 10;
constexpr long kTrailGrowth = 20;
constexpr double kEndSnap = 6.0; // fixed: the end segments' capture width
constexpr long kRouteTimeLimit = 1500;
// Side of a routing cell in patcher units. Rounding to cells loses precision: x = 100 falls in
// cell 33, which maps back to 99, so route puts the exact port positions back at the end.
constexpr long kCell = 3;
constexpr long kMargin = 10;

t_rect box_rect(t_object *box) { return reinterpret_cast<t_jbox *>(box)->patching_rect; }

// A cord without a trail counts as having no midpoints. mx and my don't check for one, so they may
// be used only after this gave a count above the index.
long count_of(const t_jpatchline *x) { return x->trail ? x->trail->count : 0; }
// Points are stored as x, y pairs in one array: point 2 has its x in slot 4 and its y in slot 5.
double &mx(t_jpatchline *x, long i) { return x->trail->points[2 * i]; }
double &my(t_jpatchline *x, long i) { return x->trail->points[2 * i + 1]; }

struct Pt {
    double x = 0, y = 0;
};

bool start_point(t_jpatchline *x, Pt &p) { return jpatchline_getstartpoint(x, &p.x, &p.y) == 0; }
bool end_point(t_jpatchline *x, Pt &p) { return jpatchline_getendpoint(x, &p.x, &p.y) == 0; }

// Makes sure one more point fits; false when memory runs out.
bool make_room(t_jpatchline *x)
{
    // A trail that is not the cord's own must not be written to, so the cord gets a fresh one
    // first.
    if (!jpatchline_ownstrail(x))
        return jpatchline_alloctrail(x, kTrailMin) == 0;
    t_jpatchline_trail *t = x->trail;
    if (t->count < t->capacity)
        return true;
    t_jpatchline_trail *bigger = jpatchline_newtrail(t->capacity + kTrailGrowth);
    if (!bigger)
        return false;
    // Count and points are copied before the old trail is dropped, and x->trail changes last. If
    // the allocation above fails, the cord keeps its trail as it was.
    bigger->count = t->count;
    std::memcpy(bigger->points, t->points, sizeof(double) * 2 * static_cast<size_t>(t->count));
    jpatchline_droptrail(x);
    x->trail = bigger;
    return true;
}

double number_of(const t_atom *a) { return atom_getfloat(a); }

// ---- Attribute accessors ----

t_atom *want_atoms(long *ac, t_atom **av, long want)
{
    if (!ac || !av)
        return nullptr;
    if (want <= 0) {
        *ac = 0;
        return *av;
    }
    if (!*av || *ac < want) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * want));
        if (!*av)
            return nullptr;
    }
    *ac = want;
    return *av;
}

t_atom_long point_get(t_jpatchline *x, long (*get)(t_jpatchline *, double *, double *), long *ac, t_atom **av)
{
    if (!want_atoms(ac, av, 2))
        return KERNEL_ERR_OUT_OF_MEM;
    // The result of get is not checked; the zeros set here are what a cord without a box or
    // midpoints reports.
    double px = 0, py = 0;
    get(x, &px, &py);
    atom_setfloat(*av, px);
    atom_setfloat(*av + 1, py);
    return KERNEL_ERR_NONE;
}

t_atom_long startpoint_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    return point_get(x, jpatchline_getstartpoint, ac, av);
}

t_atom_long endpoint_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    return point_get(x, jpatchline_getendpoint, ac, av);
}

t_atom_long midpoints_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    long n = count_of(x);
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    if (n == 0) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    if (!want_atoms(ac, av, 2 * n))
        return KERNEL_ERR_OUT_OF_MEM;
    for (long i = 0; i < 2 * n; i++)
        atom_setfloat(*av + i, x->trail->points[i]);
    return KERNEL_ERR_NONE;
}

// A null array clears the midpoints. Points given here are snapped and have their ends
// straightened by jpatchline_settrail, so reading the attribute back can give other numbers than
// were set.
t_atom_long midpoints_set(t_jpatchline *x, void *, long ac, t_atom *av)
{
    long r = jpatchline_settrail(x, av ? ac : 0, av);
    jpatchline_notifychanged(x);
    return r == 0 ? KERNEL_ERR_NONE : KERNEL_ERR_OUT_OF_MEM;
}

t_atom_long allpoints_get(t_jpatchline *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    std::vector<double> v;
    Pt p;
    // The ends are added only where a box is attached. Without a box the end point is itself the
    // first or last midpoint and would appear twice.
    if (x->box1) {
        start_point(x, p);
        v.insert(v.end(), {p.x, p.y});
    }
    for (long i = 0; i < count_of(x); i++)
        v.insert(v.end(), {mx(x, i), my(x, i)});
    if (x->box2) {
        p = Pt{};
        end_point(x, p);
        v.insert(v.end(), {p.x, p.y});
    }
    long n = static_cast<long>(v.size());
    if (n == 0) {
        *ac = 0;
        return KERNEL_ERR_NONE;
    }
    if (!want_atoms(ac, av, n))
        return KERNEL_ERR_OUT_OF_MEM;
    for (long i = 0; i < n; i++)
        atom_setfloat(*av + i, v[static_cast<size_t>(i)]);
    return KERNEL_ERR_NONE;
}

// Setter of the read-only attributes: it changes nothing and reports an error.
t_atom_long refuse_set(t_jpatchline *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

constexpr long kReadOnly = attr_flag_set_opaque | attr_flag_set_opaque_user;

void add_attr(t_class *c, const char *name, long flags, method get, method set)
{
    if (t_object *a = attribute_new(name, gensym("float64"), flags, get, set))
        class_addattr(c, a);
}

// ---- Messages ----

long insertsegment_m(t_jpatchline *x, t_atom_long i, double px, double py)
{
    return jpatchline_insertsegment(x, static_cast<long>(i), px, py);
}

long removesegment_m(t_jpatchline *x, t_atom_long i) { return jpatchline_removesegment(x, static_cast<long>(i)); }

long setmidpoint_m(t_jpatchline *x, t_atom_long i, double px, double py)
{
    return jpatchline_setmidpoint(x, static_cast<long>(i), px, py);
}

long offsetmidpoints_m(t_jpatchline *x, double dx, double dy) { return jpatchline_offsetmidpoints(x, dx, dy); }

// Puts the raw result in the reply atom, if there is one, and turns it into a kernel error code
// for the caller.
t_atom_long answer(long r, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, r);
    return r == 0 ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

t_atom_long movesegment_m(t_jpatchline *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    return answer(jpatchline_movesegment(x, s, ac, av), rv);
}

t_atom_long straighten_m(t_jpatchline *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    return answer(jpatchline_straighten(x, s, ac, av), rv);
}

t_atom_long hittest_m(t_jpatchline *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    // Here rv gets the index of the segment hit, not the status, which is why answer isn't used.
    long r = jpatchline_hittest(x, s, ac, av, rv);
    return r == 0 ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

long lineup_m(t_jpatchline *x) { return jpatchline_lineup(x); }
long route_m(t_jpatchline *x) { return jpatchline_route(x); }

// ---- Routing ----

struct IRect {
    long x, y, w, h;
};

// The order of the values matters: paint keeps the larger one, so the inside of a box wins over
// the margin of a neighbour.
enum : uint8_t { kFree = 0, kNearBox = 1, kInBox = 2 };

// The obstacles of one "route" call: the boxes and the boxes grown by the
// margin. Cells within the margins' extent are classified once into a map;
// a patcher spread too far for that is answered rect by rect.
struct RouteState {
    std::vector<IRect> obstacles;
    std::vector<IRect> margins;
    long cx0 = 0, cy0 = 0, cw = 0, ch = 0; // map extent, in cells
    // One byte per cell, row by row. An empty map means that build made none, and at then tests
    // the rectangles themselves.
    std::vector<uint8_t> map;

    // Rounds down for negative values too, where plain division would round towards zero:
    // floordiv(-1, 3) is -1 and floordiv(-4, 3) is -2. Without this the cells on both sides of 0
    // would merge. b must be positive.
    static long floordiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    // Tests a cell's square against a rectangle. The comparisons are strict, so merely touching
    // edges don't count, which agrees with the cells that paint marks.
    static bool meets(const IRect &r, long cx, long cy)
    {
        long px = cx * kCell, py = cy * kCell;
        return r.w > 0 && r.h > 0 && px < r.x + r.w && r.x < px + kCell && py < r.y + r.h && r.y < py + kCell;
    }

    void paint(const IRect &r, uint8_t v)
    {
        if (r.w <= 0 || r.h <= 0)
            return;
        // The last cell comes from the last unit inside the rectangle, hence the - 1: x = 10 with
        // w = 20 covers 10 to 29 and so cells 3 to 9. Clipping to the map keeps the writes below
        // in bounds.
        long ax = std::max(floordiv(r.x, kCell), cx0), bx = std::min(floordiv(r.x + r.w - 1, kCell), cx0 + cw - 1);
        long ay = std::max(floordiv(r.y, kCell), cy0), by = std::min(floordiv(r.y + r.h - 1, kCell), cy0 + ch - 1);
        for (long y = ay; y <= by; y++) {
            uint8_t *row = map.data() + (y - cy0) * cw;
            for (long x = ax; x <= bx; x++)
                row[x - cx0] = std::max(row[x - cx0], v);
        }
    }

    // Finds the cell extent of the margins, then paints margins and boxes into a map of that size.
    // The margins are enough for the extent, because each box with an area lies within its own
    // margin.
    void build()
    {
        constexpr long kMaxCells = 1L << 23;
        bool any = false;
        long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (const IRect &r : margins) {
            if (r.w <= 0 || r.h <= 0)
                continue;
            long ax = floordiv(r.x, kCell), ay = floordiv(r.y, kCell);
            long bx = floordiv(r.x + r.w - 1, kCell), by = floordiv(r.y + r.h - 1, kCell);
            if (!any) {
                x0 = ax, y0 = ay, x1 = bx, y1 = by;
                any = true;
            } else {
                x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
            }
        }
        if (!any)
            return;
        long w = x1 - x0 + 1, h = y1 - y0 + 1;
        // Dividing the limit by h avoids an overflow in w * h. Past 8388608 cells the map stays
        // empty.
        if (w <= 0 || h <= 0 || w > kMaxCells / h)
            return;
        cx0 = x0, cy0 = y0, cw = w, ch = h;
        map.assign(static_cast<size_t>(w * h), kFree);
        for (const IRect &r : margins)
            paint(r, kNearBox);
        for (const IRect &r : obstacles)
            paint(r, kInBox);
    }

    // Classifies one cell, with the same answer from the map or from the rectangles. The boxes are
    // tested before the margins so that kInBox wins, as it does in paint.
    uint8_t at(long cx, long cy) const
    {
        if (!map.empty()) {
            // The map spans the margins completely, so a cell outside it can't meet one.
            if (cx < cx0 || cy < cy0 || cx >= cx0 + cw || cy >= cy0 + ch)
                return kFree;
            return map[static_cast<size_t>((cy - cy0) * cw + (cx - cx0))];
        }
        for (const IRect &r : obstacles)
            if (meets(r, cx, cy))
                return kInBox;
        for (const IRect &r : margins)
            if (meets(r, cx, cy))
                return kNearBox;
        return kFree;
    }
};

bool contains(const t_rect &outer, const t_rect &inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Converting a double that is out of range to an integer is undefined, so such values give 0. The
// condition is written negated to catch NaN as well, for which both comparisons are false.
long truncate(double v)
{
    if (!(v > -9.0e15 && v < 9.0e15))
        return 0;
    return static_cast<long>(v);
}

// Collects the patcher's boxes as obstacles. The boxes at the cord's own ends stay in the list, so
// the path is steered around them too. The atom array from jpatcher_getboxes is freed here.
void route_init(t_jpatchline *x, RouteState &st)
{
    long n = 0;
    t_atom *boxes = nullptr;
    if (!x->patcher || jpatcher_getboxes(x->patcher, &n, &boxes) != 0 || !boxes)
        return;
    t_rect src{}, dst{};
    if (x->box1)
        src = box_rect(x->box1);
    if (x->box2)
        dst = box_rect(x->box2);
    st.obstacles.reserve(static_cast<size_t>(n));
    st.margins.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        auto *b = static_cast<t_object *>(atom_getobj(boxes + i));
        if (!b)
            continue;
        t_rect r = box_rect(b);
        // A panel behind either end is no obstacle.
        if (x->box1 && b != x->box1 && contains(r, src))
            continue;
        if (x->box2 && b != x->box2 && contains(r, dst))
            continue;
        IRect o{truncate(r.x), truncate(r.y), truncate(r.width), truncate(r.height)};
        st.obstacles.push_back(o);
        st.margins.push_back(IRect{o.x - kMargin, o.y - kMargin, std::max(0L, o.w + 2 * kMargin),
                                   std::max(0L, o.h + 2 * kMargin)});
    }
    sysmem_freeptr(boxes);
    st.build();
}

long cell_of(double v) { return truncate(std::floor(v)) / kCell; }

// Searches a path over cells, reduces it to its corners and sets these as midpoints. If an end
// point, the search or the path fails, it falls back to jpatchline_lineup and returns -1, so -1
// can still mean that the cord was reshaped.
long route(t_jpatchline *x)
{
    Pt s, e;
    if (!start_point(x, s) || !end_point(x, e)) {
        jpatchline_lineup(x);
        return -1;
    }
    RouteState st;
    route_init(x, st);
    t_astar *search = astar_new(&x->ob, kRouteTimeLimit);
    if (!search) {
        jpatchline_lineup(x);
        return -1;
    }
    search->orthogonal = 1;
    void *saved = x->route;
    // jpatchline_movementcost reads the obstacles through this field. It points to a local
    // variable, so it is put back as soon as the search ends.
    x->route = &st;
    // The search starts one cell below the outlet and ends one cell above the inlet.
    long r = astar_process(search, cell_of(s.x), cell_of(s.y) + 1, cell_of(e.x), cell_of(e.y) - 1);
    x->route = saved;
    long count = 0;
    long *cells = nullptr;
    if (r == 0)
        astar_getpath(search, &count, &cells);
    astar_free(search);
    if (r != 0 || count <= 0 || !cells) {
        if (cells)
            sysmem_freeptr(cells);
        jpatchline_lineup(x);
        return -1;
    }

    std::vector<Pt> pts;
    auto cell = [&](long i) { return Pt{double(cells[2 * i] * kCell), double(cells[2 * i + 1] * kCell)}; };
    if (count == 1) {
        pts = {cell(0), cell(0)};
    } else {
        pts.push_back(cell(0));
        for (long i = 1; i + 1 < count; i++) {
            // A cell is kept only where the step into it differs from the step out of it. In the
            // path (0,0), (0,1), (0,2), (1,2) just the third cell is a corner.
            long inx = cells[2 * i] - cells[2 * i - 2], iny = cells[2 * i + 1] - cells[2 * i - 1];
            long outx = cells[2 * i + 2] - cells[2 * i], outy = cells[2 * i + 3] - cells[2 * i + 1];
            if (inx != outx || iny != outy)
                pts.push_back(cell(i));
        }
        pts.push_back(cell(count - 1));
    }
    sysmem_freeptr(cells);

    // A straight run has no corner, so its two points are levelled to make one horizontal segment
    // between the ports. With more points, a vertical first or last segment loses its outer point,
    // as the cord's own end point takes that place. (0,0), (0,9), (9,9), (9,18) becomes (0,9),
    // (9,9).
    if (pts.size() == 2) {
        pts[1].y = pts[0].y;
    } else {
        if (pts[pts.size() - 1].x == pts[pts.size() - 2].x)
            pts.pop_back();
        if (pts.size() >= 2 && pts[1].x == pts[0].x)
            pts.erase(pts.begin());
    }
    // The exact x of the ports replaces the rounded cell positions, so that the end segments are
    // truly vertical.
    pts.front().x = s.x;
    pts.back().x = e.x;

    std::vector<t_atom> av(2 * pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        atom_setfloat(&av[2 * i], pts[i].x);
        atom_setfloat(&av[2 * i + 1], pts[i].y);
    }
    midpoints_set(x, nullptr, static_cast<long>(av.size()), av.data());
    return 0;
}

} // namespace

extern "C" {

// ---- End points ----

long jpatchline_getstartpoint(t_jpatchline *x, double *px, double *py)
{
    if (!x || !px || !py)
        return -1;
    if (x->box1) {
        t_rect port{};
        long r = jbox_ioplacement(x->box1, nullptr, x->outletnum, &port, nullptr, 1);
        if (r != 0) {
            *px = *py = 0;
            return r;
        }
        t_rect b = box_rect(x->box1);
        *px = b.x + port.x + port.width * 0.5;
        *py = b.y + port.y + port.height - 1;
        return 0;
    }
    if (count_of(x) == 0)
        return -1;
    *px = mx(x, 0);
    *py = my(x, 0);
    return 0;
}

// Mirrors jpatchline_getstartpoint, but takes the upper edge of the inlet, and the last midpoint
// when there is no box.
long jpatchline_getendpoint(t_jpatchline *x, double *px, double *py)
{
    if (!x || !px || !py)
        return -1;
    if (x->box2) {
        t_rect port{};
        long r = jbox_ioplacement(x->box2, nullptr, x->inletnum, &port, nullptr, 0);
        if (r != 0) {
            *px = *py = 0;
            return r;
        }
        t_rect b = box_rect(x->box2);
        *px = b.x + port.x + port.width * 0.5;
        *py = b.y + port.y;
        return 0;
    }
    long n = count_of(x);
    if (n == 0)
        return -1;
    *px = mx(x, n - 1);
    *py = my(x, n - 1);
    return 0;
}

// ---- The midpoint trail ----

long jpatchline_alloctrail(t_jpatchline *x, long n)
{
    if (!x)
        return -1;
    long want = std::max(n, kTrailMin);
    if (jpatchline_ownstrail(x) && x->trail->capacity >= want)
        return 0;
    t_jpatchline_trail *t = jpatchline_newtrail(want);
    jpatchline_droptrail(x);
    if (!t)
        return -4;
    x->trail = t;
    return 0;
}

long jpatchline_settrail(t_jpatchline *x, long count, t_atom *numbers)
{
    if (!x)
        return -1;
    // Two numbers make a point, so an odd one at the end is ignored: five numbers give two points.
    // No numbers leave an empty trail.
    long n = numbers && count > 0 ? count / 2 : 0;
    if (jpatchline_alloctrail(x, n) != 0)
        return -4;
    double ox = 0, oy = 0;
    if (x->patcher)
        jpatcher_getoffset(x->patcher, &ox, &oy);
    x->trail->count = n;
    // Every point is in place before snapping, so a point that snaps to a
    // later one sees the new value.
    for (long i = 0; i < n; i++) {
        mx(x, i) = number_of(numbers + 2 * i) + ox;
        my(x, i) = number_of(numbers + 2 * i + 1) + oy;
    }
    for (long i = 0; i < n; i++)
        jpatchline_dosetmidpoint(x, i, mx(x, i), my(x, i));
    jpatchline_straightenends(x);
    jpatchline_notifychanged(x);
    return 0;
}

// Moves a midpoint and snaps it to its neighbour, without notifying, so that callers can change
// several points first. An index out of range means the last point. The reference is the previous
// point, or for the first one the outlet, or without a box the next point.
long jpatchline_dosetmidpoint(t_jpatchline *x, long i, double px, double py)
{
    long n = x ? count_of(x) : 0;
    if (n == 0)
        return -1;
    if (i < 0 || i >= n)
        i = n - 1;
    double thresh = x->straightthresh;
    if (thresh > 0) {
        Pt ref;
        bool have = true;
        if (i > 0)
            ref = Pt{mx(x, i - 1), my(x, i - 1)};
        else if (x->box1)
            have = start_point(x, ref);
        else if (n == 1)
            have = end_point(x, ref);
        else
            ref = Pt{mx(x, 1), my(x, 1)};
        if (have) {
            // The larger distance decides the direction. With a threshold of 5 and a reference at
            // (100,50), the point (103,90) moves to x = 100 for a vertical segment, and (160,53)
            // moves to y = 50 for a level one.
            double dx = std::fabs(ref.x - px), dy = std::fabs(ref.y - py);
            if (dx > dy) {
                // The segment under the outlet is never levelled.
                if (dy <= thresh && !(i == 0 && x->box1))
                    py = ref.y;
            } else if (dx <= thresh) {
                px = ref.x;
            }
        }
    }
    mx(x, i) = px;
    my(x, i) = py;
    return 0;
}

long jpatchline_setmidpoint(t_jpatchline *x, long i, double px, double py)
{
    long r = jpatchline_dosetmidpoint(x, i, px, py);
    if (r == 0)
        jpatchline_notifychanged(x);
    return r;
}

// Puts a new point before point i, or at the end when i is out of range. The position is taken as
// given, without snapping.
long jpatchline_insertsegment(t_jpatchline *x, long i, double px, double py)
{
    if (!x)
        return -1;
    if (!make_room(x))
        return -4;
    long n = x->trail->count;
    if (i < 0 || i >= n)
        i = n;
    // The points from i on move up by one; the ranges overlap, so memcpy would not do. With three
    // points and i = 1, two points (four doubles) move. make_room has ensured the extra slot.
    std::memmove(&mx(x, i + 1), &mx(x, i), sizeof(double) * 2 * static_cast<size_t>(n - i));
    mx(x, i) = px;
    my(x, i) = py;
    x->trail->count = n + 1;
    jpatchline_notifychanged(x);
    return 0;
}

// An index out of range removes the last point, where the move below copies nothing. An empty
// trail is not an error and sends no notification.
long jpatchline_removesegment(t_jpatchline *x, long i)
{
    long n = x ? count_of(x) : 0;
    if (n == 0)
        return 0;
    if (i < 0 || i >= n)
        i = n - 1;
    std::memmove(&mx(x, i), &mx(x, i + 1), sizeof(double) * 2 * static_cast<size_t>(n - i - 1));
    x->trail->count = n - 1;
    jpatchline_notifychanged(x);
    return 0;
}

long jpatchline_offsetmidpoints(t_jpatchline *x, double dx, double dy)
{
    if (!x)
        return -1;
    for (long i = 0; i < count_of(x); i++) {
        mx(x, i) += dx;
        my(x, i) += dy;
    }
    // A point that belongs to a straight end segment goes back in line with its port, since the
    // port need not have moved with the midpoints.
    jpatchline_dostraighten(x, 0);
    jpatchline_notifychanged(x);
    return 0;
}

// Segment i joins midpoints i - 1 and i, the same numbering as jpatchline_hittest gives. The
// segments that touch the ports have just one midpoint and are refused: with four midpoints, 1 to
// 3 can be moved. A nonzero fourth argument lifts the limit on direction.
long jpatchline_movesegment(t_jpatchline *x, symbol *, long argc, t_atom *argv)
{
    if (!x || argc < 3 || !argv)
        return -1;
    long i = static_cast<long>(atom_getlong(argv));
    double dx = atom_getfloat(argv + 1), dy = atom_getfloat(argv + 2);
    bool free = argc > 3 && atom_getlong(argv + 3) != 0;
    if (i < 1 || i > count_of(x) - 1)
        return -1;
    if (!free) {
        if (mx(x, i - 1) == mx(x, i))
            dy = 0; // a vertical segment moves sideways only
        else if (my(x, i - 1) == my(x, i))
            dx = 0; // a horizontal one up and down only
    }
    for (long k : {i - 1, i}) {
        mx(x, k) += dx;
        my(x, k) += dy;
    }
    jpatchline_notifychanged(x);
    return 0;
}

// ---- Vertical end segments ----

void jpatchline_straightenends(t_jpatchline *x)
{
    long n = x ? count_of(x) : 0;
    if (n < 2)
        return;
    Pt s;
    if (start_point(x, s)) {
        // A level segment between the first two points can have its first point moved sideways and
        // stay level, so that point goes under the outlet at any distance.
        if (my(x, 0) == my(x, 1))
            mx(x, 0) = s.x;
        // Without a box the start point is midpoint 0 itself, so the next point is the one to
        // compare. The window excludes its limits: for s.x = 100, c must lie between 94 and 106.
        double c = x->box1 ? mx(x, 0) : mx(x, 1);
        x->straightstart = (s.x - kEndSnap < c && c < s.x + kEndSnap) ? 1 : 0;
        if (x->straightstart)
            mx(x, 0) = s.x;
    }
    Pt e;
    if (end_point(x, e)) {
        if (my(x, n - 2) == my(x, n - 1))
            mx(x, n - 1) = e.x;
        double c = x->box2 ? mx(x, n - 1) : mx(x, n - 2);
        x->straightend = (e.x - kEndSnap < c && c < e.x + kEndSnap) ? 1 : 0;
        if (x->straightend)
            mx(x, n - 1) = e.x;
    }
    jpatchline_dostraighten(x, 0);
}

// Applies the stored flags again, for use after points or ports have moved. It corrects x only,
// and notifies only when asked and when a value really changed.
void jpatchline_dostraighten(t_jpatchline *x, long notify)
{
    long n = x ? count_of(x) : 0;
    if (n < 2)
        return;
    bool changed = false;
    Pt p;
    if (x->straightstart && start_point(x, p)) {
        // With a box the midpoint next to the port is aligned; without one that midpoint is the
        // end itself, so its neighbour is aligned to it.
        long k = x->box1 ? 0 : 1;
        changed |= mx(x, k) != p.x;
        mx(x, k) = p.x;
    }
    if (x->straightend && end_point(x, p)) {
        long k = x->box2 ? n - 1 : n - 2;
        changed |= mx(x, k) != p.x;
        mx(x, k) = p.x;
    }
    if (notify && changed)
        jpatchline_notifychanged(x);
}

long jpatchline_straighten(t_jpatchline *x, symbol *, long argc, t_atom *argv)
{
    if (!x)
        return -1;
    // Without an argument the change is notified; an argument of 0 turns that off.
    long notify = (argc > 0 && argv) ? (atom_getlong(argv) != 0) : 1;
    jpatchline_dostraighten(x, notify);
    return 0;
}

// ---- Hit test ----

long juce_lineIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4)
{
    // Segments where the first ends at the point the second starts from count as meeting, whatever
    // their directions.
    if (x2 == x3 && y2 == y3)
        return 1;
    float dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x4 - x3, dy2 = y4 - y3;
    float d = dx1 * dy2 - dx2 * dy1;
    auto in01 = [](float t) { return t >= 0.0f && t <= 1.0f; };
    // t1 and t2 are the positions of the crossing along each segment, from 0 at its start to 1 at
    // its end. For (0,0)-(10,0) and (5,-5)-(5,5), d is 100 and both are 0.5. A value outside 0 to
    // 1 means that the lines cross beyond a segment's end.
    if (d != 0.0f) {
        float t1 = (dx2 * (y1 - y3) - dy2 * (x1 - x3)) / d;
        float t2 = (dx1 * (y1 - y3) - dy1 * (x1 - x3)) / d;
        return in01(t1) && in01(t2);
    }
    if ((dx1 == 0.0f && dy1 == 0.0f) || (dx2 == 0.0f && dy2 == 0.0f))
        return 0;
    if (dy1 == 0.0f && dy2 != 0.0f)
        return in01((y1 - y3) / dy2);
    if (dy2 == 0.0f && dy1 != 0.0f)
        return in01((y3 - y1) / dy1);
    if (dx1 == 0.0f && dx2 != 0.0f)
        return in01((x1 - x3) / dx2);
    if (dx2 == 0.0f && dx1 != 0.0f)
        return in01((x3 - x1) / dx1);
    return 0;
}

// First rules out segments that lie wholly beyond one side, then tests the four edges one by one.
long jpatchline_lineintersectsrect(const t_pt *p1, const t_pt *p2, const t_rect *r)
{
    if (!p1 || !p2 || !r)
        return 0;
    double left = r->x, top = r->y, right = r->x + r->width, bottom = r->y + r->height;
    if ((p1->x < left && p2->x < left) || (p1->y < top && p2->y < top) || (p1->x > right && p2->x > right) ||
        (p1->y > bottom && p2->y > bottom))
        return 0;
    float ax = float(p1->x), ay = float(p1->y), bx = float(p2->x), by = float(p2->y);
    float l = float(left), t = float(top), rr = float(right), b = float(bottom);
    return juce_lineIntersection(ax, ay, bx, by, l, t, l, b) || juce_lineIntersection(ax, ay, bx, by, l, t, rr, t) ||
           juce_lineIntersection(ax, ay, bx, by, l, b, rr, b) || juce_lineIntersection(ax, ay, bx, by, rr, t, rr, b);
}

// Puts the index of the first segment that meets the rectangle (x, y, width, height) in result, or
// -1 for none. The return value only says whether the arguments were usable, so a miss also
// returns 0.
long jpatchline_hittest(t_jpatchline *x, symbol *, long argc, t_atom *argv, t_atom *result)
{
    if (!x || argc < 4 || !argv)
        return -1;
    t_rect r{atom_getfloat(argv), atom_getfloat(argv + 1), atom_getfloat(argv + 2), atom_getfloat(argv + 3)};
    long hit = -1;
    long n = count_of(x);
    if (n > 0) {
        Pt s;
        std::vector<t_pt> pts;
        // The start always takes slot 0, with the first midpoint standing in when needed. This
        // keeps segment k between midpoints k - 1 and k, as jpatchline_movesegment expects.
        if (start_point(x, s))
            pts.push_back(t_pt{s.x, s.y});
        else
            pts.push_back(t_pt{mx(x, 0), my(x, 0)});
        for (long i = 0; i < n; i++)
            pts.push_back(t_pt{mx(x, i), my(x, i)});
        Pt e;
        if (x->box2 && end_point(x, e))
            pts.push_back(t_pt{e.x, e.y});
        for (size_t k = 0; k + 1 < pts.size(); k++) {
            if (jpatchline_lineintersectsrect(&pts[k], &pts[k + 1], &r)) {
                hit = static_cast<long>(k);
                break;
            }
        }
    } else if (jpatchline_getpath) {
        if (t_jpath *path = jpatchline_getpath(x)) {
            double l = r.x, t = r.y, rr = r.x + r.width, b = r.y + r.height;
            if (jgraphics_path_intersectsline(path, l, t, rr, t) || jgraphics_path_intersectsline(path, rr, t, rr, b) ||
                jgraphics_path_intersectsline(path, rr, b, l, b) || jgraphics_path_intersectsline(path, l, b, l, t))
                hit = 0;
        }
    } else {
        Pt s, e;
        if (start_point(x, s) && end_point(x, e)) {
            t_pt a{s.x, s.y}, b{e.x, e.y};
            if (jpatchline_lineintersectsrect(&a, &b, &r))
                hit = 0;
        }
    }
    if (result)
        atom_setlong(result, hit);
    return 0;
}

// ---- Automatic shapes ----

long jpatchline_lineup(t_jpatchline *x)
{
    if (!x)
        return -1;
    Pt s, e;
    if (!start_point(x, s) || !end_point(x, e))
        return -1;
    std::vector<double> v;
    // With the inlet lower than the outlet, one level segment halfway is enough: (10,20) to
    // (50,60) gets (10,40) and (50,40). Otherwise the cord leaves downwards, crosses over and
    // enters from above: (10,60) to (50,20) gets (10,70), (30,70), (30,10) and (50,10).
    if (e.y > s.y) {
        double m = (s.y + e.y) * 0.5;
        v = {s.x, m, e.x, m};
    } else {
        double h = (s.x + e.x) * 0.5;
        v = {s.x, s.y + 10, h, s.y + 10, h, e.y - 10, e.x, e.y - 10};
    }
    // Eight atoms hold the longer shape, which has four points.
    t_atom av[8];
    for (size_t i = 0; i < v.size(); i++)
        atom_setfloat(av + i, v[i]);
    midpoints_set(x, nullptr, static_cast<long>(v.size()), av);
    return 0;
}

long jpatchline_route(t_jpatchline *x)
{
    if (!x)
        return -1;
    try {
        return route(x);
    } catch (const std::exception &) {
        // The exception can leave route before it restores the field, which would then point to a
        // destroyed RouteState. Catching here also keeps exceptions from crossing the C interface.
        x->route = nullptr;
        return -1;
    }
}

// Weighs one search step by multiplying the base cost. Boxes are expensive but not forbidden, so a
// path can still cross one. With a base of 1, a turn costs 2, in a margin 4 and inside a box 100;
// a first step without a from node counts as a turn.
long jpatchline_movementcost(t_jpatchline *x, t_astar *search, t_astarnode *from, long cx, long cy, long direction)
{
    long cost = astar_movementcost(search, from, cx, cy);
    if (!from || direction != from->direction)
        cost *= 2; // turns are expensive
    // Cells at negative coordinates are discouraged, and this returns before the obstacles are
    // looked at.
    if (cx * kCell < 0 || cy * kCell < 0)
        return cost * 10;
    auto *st = x ? static_cast<const RouteState *>(x->route) : nullptr;
    if (!st)
        return cost;
    switch (st->at(cx, cy)) {
    case kInBox:
        return cost * 50;
    case kNearBox:
        return cost * 2;
    default:
        return cost;
    }
}

// Called from the cord class set-up.
void jpatchline_geometry_addendpointattrs(t_class *c)
{
    add_attr(c, "startpoint", kReadOnly, as_method(startpoint_get), as_method(refuse_set));
    add_attr(c, "endpoint", kReadOnly, as_method(endpoint_get), as_method(refuse_set));
}

void jpatchline_geometry_addtrailattrs(t_class *c)
{
    add_attr(c, "midpoints", 0, as_method(midpoints_get), as_method(midpoints_set));
    add_attr(c, "allpoints", kReadOnly, as_method(allpoints_get), as_method(refuse_set));
}

void jpatchline_geometry_addmethods(t_class *c)
{
    // The three-argument messages take their numbers as a long and doubles, in the order listed
    // here. Those with A_GIMMEBACK get a reply atom, which answer or the hit test fills in.
    class_addmethod(c, as_method(insertsegment_m), "insertsegment", A_LONG, A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(removesegment_m), "removesegment", A_LONG, 0);
    class_addmethod(c, as_method(setmidpoint_m), "setmidpoint", A_LONG, A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(offsetmidpoints_m), "offsetmidpoints", A_FLOAT, A_FLOAT, 0);
    class_addmethod(c, as_method(movesegment_m), "movesegment", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(hittest_m), "hittest", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(straighten_m), "straighten", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(lineup_m), "lineup", 0);
    class_addmethod(c, as_method(route_m), "route", 0);
    class_addmethod(c, as_method(jpatchline_movementcost), "movementcost", A_CANT, 0);
}

} // extern "C"
