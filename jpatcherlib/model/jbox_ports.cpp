// A box's view of the inlets and outlets of the object it stands for.
#include "kiv/jboxports.h"
#include "jpatcherlib/model/jbox_private.h"

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/sysmem.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

constexpr double kPortCornerRadius = 3.0;

// An unchecked cast: callers must pass a real, non-null box.
t_jbox *asBox(t_object *box) { return reinterpret_cast<t_jbox *>(box); }

t_jpatcher *patcherOf(t_object *box)
{
    return box ? reinterpret_cast<t_jpatcher *>(asBox(box)->patcher) : nullptr;
}

// Attribute containers sit in the same chain as real inlets. Code that counts, numbers or places
// inlets has to step over them, or its numbers would be off by one for each container.
bool isContainer(void *x) { return x && g_obex_container_class && object_class(x) == g_obex_container_class; }

// Reads the box's own header, which jbox_io points at the object's lists. The result is stale if
// the object's first port changed and jbox_io has not run since.
t_inlet *firstInlet(t_object *box) { return reinterpret_cast<t_inlet *>(asBox(box)->b_ob.o_inlet); }
t_outlet *firstOutlet(t_object *box) { return reinterpret_cast<t_outlet *>(asBox(box)->b_ob.o_outlet); }

long listLength(t_object *box, bool outlets)
{
    long n = 0;
    if (outlets) {
        for (t_outlet *o = firstOutlet(box); o; o = o->o_next)
            n++;
    } else {
        for (t_inlet *i = firstInlet(box); i; i = i->i_next)
            if (!isContainer(i))
                n++;
    }
    return n;
}

// The box an object stands in: itself when it is a box, else its "#B" entry.
t_object *boxOfObject(t_object *obj)
{
    if (!obj)
        return nullptr;
    t_object *box = nullptr;
    if (object_obex_lookup(obj, sym<"#B">(), &box) == 0 && box)
        return box;
    return nullptr;
}

double patchingX(t_object *box) { return box ? asBox(box)->patching_rect.x : 0.0; }

// The measures that jbox_ioplacement works from: w is the box width, o the distance from the side
// to the centre of the outermost port, m the largest port width, and l the scale for the width
// when several ports share the side.
struct Layout {
    double w = 0, o = 0, m = 0, l = 0;
};

Layout layoutOf(t_object *box)
{
    Layout L;
    t_jpatcher *p = patcherOf(box);
    L.w = asBox(box)->patching_rect.width;
    double target = p ? p->inlettargetwidth : 9.0;
    double inset = p ? p->inletinset : 5.0;
    // The inset is measured to the port's edge, so half a port is added to reach its centre: 9 *
    // 0.5 + 5 = 9.5 with the values used when there is no patcher.
    L.o = target * 0.5 + inset;
    L.m = target;
    L.l = p ? p->inletscaleratio : 0.85;
    return L;
}

// The x a port sits at within its box, truncated as the kernel's 16-bit field would hold it.
double portX(t_object *box, long n, bool outlet)
{
    t_rect r{};
    if (jbox_ioplacement(box, nullptr, n, &r, nullptr, outlet ? 1 : 0) != 0)
        return 0.0;
    return std::trunc(r.x);
}

struct Loc {
    double x, y;
    t_dll *node;
    double tx; // whole-number part of x
};

// Rewires the existing nodes in the given order and makes no new ones. The vector must hold every
// node of the outlet, since one left out would drop off the list. The two cache entries are
// cleared because they may still reflect the old order.
void linkFreshList(t_outlet *outlet, const std::vector<Loc> &order)
{
    t_dll *prev = nullptr;
    for (const Loc &c : order) {
        c.node->d_prev = prev;
        if (prev)
            prev->d_next = c.node;
        prev = c.node;
    }
    if (prev)
        prev->d_next = nullptr;
    outlet->o_dll = order.empty() ? nullptr : order.front().node;
    outlet->o_cache[0] = outlet->o_cache[1] = 0;
}

// Positive when b belongs before a: further right first, then lower down. At x 10 and 30 the
// result is 20, so the box at 30 comes first. Differences under one unit count as ties, even
// across a whole number: 10.6 and 11.2 differ by 0.6 and give 0.
long compareLoc(const Loc &a, const Loc &b)
{
    if (std::trunc(a.x) == std::trunc(b.x))
        return static_cast<long>(std::trunc(b.y - a.y));
    return static_cast<long>(std::trunc(b.x - a.x));
}

// When every pair of locations is either clearly apart (by at least one unit
// on the axis that decides) or exactly equal, the comparison is a strict weak
// order and the insertion sort equals a stable sort. [first, last) runs by
// whole-number x, then y, ascending.
template <class It> bool comparisonIsOrder(It first, It last)
{
    double prevMaxX = 0;
    bool havePrev = false;
    for (It i = first; i != last;) {
        It j = i;
        double minX = i->x, maxX = i->x;
        for (It prev = j; j != last && j->tx == i->tx; prev = j, ++j) {
            minX = std::min(minX, j->x);
            maxX = std::max(maxX, j->x);
            // The column runs by ascending y, so checking neighbours is enough. Equal y values are
            // true ties and do no harm; x is not compared here, because y decides within a column.
            if (j != i && j->y != prev->y && j->y - prev->y < 1.0)
                return false;
        }
        // Only neighbouring whole-number columns can hold places under a unit apart.
        if (havePrev && minX - prevMaxX < 1.0)
            return false;
        prevMaxX = maxX;
        havePrev = true;
        i = j;
    }
    return true;
}

// Where the comparison is an order it places greater whole-number x first,
// then greater y.
bool sortsBefore(const Loc &a, const Loc &b) { return a.tx != b.tx ? a.tx > b.tx : a.y > b.y; }

// The rule's insertion sort: each connection, in list order, goes before
// the first placed one it compares greater than.
void insertionSort(std::vector<Loc> &v)
{
    std::vector<Loc> placed;
    placed.reserve(v.size());
    for (const Loc &b : v) {
        // The search wants a strictly greater result, so ties are passed over and equal
        // connections keep their list order. If none is found, the connection goes to the end.
        auto it = std::find_if(placed.begin(), placed.end(), [&](const Loc &a) { return compareLoc(a, b) > 0; });
        placed.insert(it, b);
    }
    v.swap(placed);
}

std::vector<Loc> locations(t_outlet *outlet)
{
    std::vector<Loc> cur;
    size_t n = 0;
    for (t_dll *d = outlet->o_dll; d; d = d->d_next)
        n++;
    cur.reserve(n);
    for (t_dll *d = outlet->o_dll; d; d = d->d_next) {
        Loc l{0, 0, d, 0};
        // The position comes from the inlet at the far end of the connection, and a null one
        // counts as 0, 0. It is read once here, so a sort does not look up boxes for every
        // comparison.
        jbox_inlet_loc(d->d_x1, &l.x, &l.y);
        l.tx = std::trunc(l.x);
        cur.push_back(l);
    }
    return cur;
}

// Sorts an outlet's connections. added, when given, holds the connections
// made while sorting was put off, oldest first: each was put at the head of
// the list, and the list was sorted after each.
void sortOutlet(t_outlet *outlet, const std::vector<t_dll *> *added)
{
    std::vector<Loc> cur = locations(outlet);
    if (cur.size() < 2)
        return;
    // A stable sort of the whole list gives what sorting after each addition
    // gave, when the comparison is an order: newer connections stand before
    // equal older ones. The list order stays in cur for the other cases.
    if (std::is_sorted(cur.begin(), cur.end(), sortsBefore)) {
        // The list runs from greatest to least while the check expects ascending places, hence the
        // reverse iterators. The list is relinked even though its order stands, which also clears
        // the outlet's cache.
        if (comparisonIsOrder(cur.rbegin(), cur.rend())) {
            linkFreshList(outlet, cur);
            return;
        }
    } else {
        std::vector<Loc> sorted(cur);
        std::stable_sort(sorted.begin(), sorted.end(), sortsBefore);
        if (comparisonIsOrder(sorted.rbegin(), sorted.rend())) {
            linkFreshList(outlet, sorted);
            return;
        }
    }
    // The replay is valid only if the recorded connections are still at the head, newest first.
    // After adding A, B and C the list must begin C, B, A. If one was removed or moved meanwhile,
    // the list is sorted once as it stands.
    if (added && !added->empty() && added->size() <= cur.size() &&
        std::equal(added->rbegin(), added->rend(), cur.begin(),
                   [](t_dll *n, const Loc &l) { return n == l.node; })) {
        // Places under a unit apart: the insertion sort is not a stable sort,
        // so replay it one addition at a time.
        size_t k = added->size();
        std::vector<Loc> list(cur.begin() + long(k), cur.end());
        for (size_t i = 0; i < k; ++i) {
            // cur holds the newest first, so the index runs backwards: with k = 3 it takes cur[2],
            // cur[1] and cur[0], which is the order in which the connections were made.
            list.insert(list.begin(), cur[k - 1 - i]);
            insertionSort(list);
        }
        cur.swap(list);
    } else {
        insertionSort(cur);
    }
    linkFreshList(outlet, cur);
}

// An outlet waiting for its sort. The pointers are kept without ownership and may outlive what
// they point to, so the batch end must find the outlet on a live cord before using them.
struct PendingOutlet {
    t_outlet *outlet;
    std::vector<t_dll *> added;
};

// Batches form a stack through outer. The map gives an outlet's place in pending, so repeated
// connections gather in one entry and the outlets are sorted in the order they first came up.
struct SortBatch {
    t_object *patcher;
    SortBatch *outer;
    std::vector<PendingOutlet> pending;
    std::unordered_map<t_outlet *, size_t> index;
};

// One stack per thread: a batch opened on one thread does not hold back sorting on another.
thread_local SortBatch *t_sortBatch = nullptr;

// True when the sort is put off to the end of an open batch for the box's patcher.
bool deferSort(t_object *box, t_outlet *outlet)
{
    if (!t_sortBatch || !box)
        return false;
    t_object *patcher = asBox(box)->patcher;
    // A nested batch may be for another patcher, so the search goes outwards until one fits. With
    // none, the caller sorts at once.
    for (SortBatch *b = t_sortBatch; b; b = b->outer) {
        if (b->patcher != patcher)
            continue;
        auto [it, fresh] = b->index.try_emplace(outlet, b->pending.size());
        if (fresh)
            b->pending.push_back({outlet, {}});
        // Records the head of the list as the newest connection. This must therefore run straight
        // after the connection was put there, before something else changes the list.
        b->pending[it->second].added.push_back(outlet->o_dll);
        return true;
    }
    return false;
}

void relinkPortIn(t_object *box, t_inlet *inlet);
double inletBoxX(t_inlet *in);
double outletBoxX(t_outlet *out);
void relinkPortOut(t_object *box, t_outlet *outlet);

// Walks a copy of the cord list, so fn may free cords or change the list without upsetting the
// walk. Cords added meanwhile are not visited. The callback gets every cord of the patcher and
// must itself pick those that touch the box.
void forEachCord(t_object *box, void (*fn)(t_jpatchline *, t_object *))
{
    t_jpatcher *p = patcherOf(box);
    if (!p || !p->linelist)
        return;
    t_atom_long n = linklist_getsize(p->linelist);
    if (n <= 0)
        return;
    std::vector<void *> cords(static_cast<size_t>(n));
    n = linklist_makearray(p->linelist, cords.data(), n);
    for (t_atom_long i = 0; i < n; ++i)
        // A cord freed by an earlier step of the walk is gone from the list.
        if (cords[i] && linklist_objptr2index(p->linelist, cords[i]) >= 0)
            fn(static_cast<t_jpatchline *>(cords[i]), box);
}

t_object *boxFromAtom(t_atom *a)
{
    return a && atom_gettype(a) == A_OBJ ? static_cast<t_object *>(atom_getobj(a)) : nullptr;
}

// Reads a port out of an attribute that should hold exactly one object atom. The result is null on
// failure. The cast to T is unchecked, so the attribute named must really hold that kind of port.
template <typename T>
kernel_err portOfInOutBox(t_object *box, const char *attr, T **out)
{
    if (out)
        *out = nullptr;
    if (!box || !out)
        return KERNEL_ERR_INVALID_PTR;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(box, gensym(attr), &ac, &av) != KERNEL_ERR_NONE)
        return KERNEL_ERR_GENERIC;
    kernel_err err = KERNEL_ERR_GENERIC;
    if (ac == 1 && av && atom_gettype(av) == A_OBJ) {
        *out = static_cast<T *>(atom_getobj(av));
        err = KERNEL_ERR_NONE;
    }
    // The attribute read allocates the atoms because av starts out null, so they are freed here
    // whether or not they had the right form.
    sysmem_freeptr(av);
    return err;
}

void notifyPorts(t_object *box)
{
    if (t_object *p = asBox(box)->patcher)
        object_notify(p, sym<"inletoutlet">(), box);
}

} // namespace

extern "C" {

// Numbers inlets from 0 as they are drawn. When drawfirstin is set, number 0 is the object itself,
// which has no record in the list, and the rest shift by one: number 2 is then the second real
// record. Callers must be ready for either kind of pointer.
void *jbox_getinlet(t_object *box, long n)
{
    if (!box || n < 0)
        return nullptr;
    t_jbox *b = asBox(box);
    if (b->drawfirstin) {
        if (n == 0)
            return b->object;
        n -= 1;
    }
    for (t_inlet *i = firstInlet(box); i; i = i->i_next) {
        if (isContainer(i))
            continue;
        if (n-- == 0)
            return i;
    }
    return nullptr;
}

void *jbox_getoutlet(t_object *box, long n)
{
    if (!box || n < 0)
        return nullptr;
    for (t_outlet *o = firstOutlet(box); o; o = o->o_next)
        if (n-- == 0)
            return o;
    return nullptr;
}

long jbox_numinlets(t_object *box)
{
    if (!box)
        return 0;
    // Counts the object's implicit first inlet too, so the valid numbers for jbox_getinlet run
    // from 0 to this value less 1.
    return listLength(box, false) + (asBox(box)->drawfirstin ? 1 : 0);
}

long jbox_numoutlets(t_object *box) { return box ? listLength(box, true) : 0; }

// Counts records from 1 and leaves out the implicit first inlet, with 0 for not found. That
// differs from the numbering of jbox_getinlet: with drawfirstin set, index 1 here is number 1
// there, and without it number 0.
long jbox_getinletindex(t_object *box, void *inlet)
{
    if (!box || !asBox(box)->object || !inlet)
        return 0;
    long n = 0;
    for (t_inlet *i = firstInlet(box); i; i = i->i_next) {
        if (isContainer(i))
            continue;
        ++n;
        if (i == inlet)
            return n;
    }
    return 0;
}

long jbox_getoutletindex(t_object *box, void *outlet)
{
    if (!box || !asBox(box)->object || !outlet)
        return 0;
    long n = 0;
    for (t_outlet *o = firstOutlet(box); o; o = o->o_next) {
        ++n;
        if (o == outlet)
            return n;
    }
    return 0;
}

long jbox_isinlet(t_object *x) { return x && object_classname(x) == sym<"inlet">() ? 1 : 0; }

double jbox_jinlet_x(t_inlet *inlet) { return inletBoxX(inlet); }
double jbox_joutlet_x(t_outlet *outlet) { return outletBoxX(outlet); }

kernel_err jinlet_get_inlet(t_object *box, t_inlet **inlet) { return portOfInOutBox(box, "inlet", inlet); }
kernel_err joutlet_get_outlet(t_object *box, t_outlet **outlet) { return portOfInOutBox(box, "outlet", outlet); }

void jbox_unpluglines(t_object *box)
{
    forEachCord(box, [](t_jpatchline *cord, t_object *b) {
        if (cord->box1 == b || cord->box2 == b)
            jpatchline_unplug(cord);
    });
}

// Puts the box's cords back in place. A cord that can no longer be plugged in, for instance when
// its port is gone, is freed; forEachCord allows for that during its walk.
void jbox_pluginlines(t_object *box)
{
    forEachCord(box, [](t_jpatchline *cord, t_object *b) {
        if ((cord->box1 == b || cord->box2 == b) && jpatchline_plugin(cord) != 0)
            object_free(cord);
    });
}

void jbox_freelineifattachedtooutlet(void *cord, void *, void *, t_atom *box)
{
    auto *c = static_cast<t_jpatchline *>(cord);
    t_object *b = boxFromAtom(box);
    // box1 is the end at the outlet and box2 the end at the inlet, which is what separates this
    // function from the next.
    if (c && b && c->box1 == b)
        object_free(c);
}

void jbox_freelineifattachedtoinlet(void *cord, void *, void *, t_atom *box)
{
    auto *c = static_cast<t_jpatchline *>(cord);
    t_object *b = boxFromAtom(box);
    if (c && b && c->box2 == b)
        object_free(c);
}

// Gives the box a new object, or none. The old object's first-inlet flag and lists are cleared
// before anything else, so the box does not go on pointing at ports of the object it had.
void jbox_setinlet(t_object *box, t_object *object)
{
    if (!box)
        return;
    t_jbox *b = asBox(box);
    b->drawfirstin = 0;
    b->object = object;
    // A box that stands for itself keeps its own ports: its header lists are the object's.
    if (object != box) {
        b->b_ob.o_inlet = nullptr;
        b->b_ob.o_outlet = nullptr;
    }
    if (!object)
        return;
    // An object with "imbed" takes over from here, so neither the first-inlet flag nor the lists
    // are set up for it by this function.
    if (method imbed = zgetfn(object, sym<"imbed">())) {
        imbed(object, box);
        return;
    }
    t_class *c = object_class(object);
    if (!(c && c->c_noinlet))
        b->drawfirstin = 1;
    jbox_io(box);
}

void jbox_io(t_object *box)
{
    if (!box)
        return;
    t_jbox *b = asBox(box);
    // A box that stands for itself already holds its own lists; reading them
    // back through inlet_nth would drop them behind an attribute container.
    if (b->object == box)
        return;
    if (b->object) {
        // The box shares the object's records instead of copying them. These are head pointers, so
        // this has to run again whenever a port is added, removed or moved at the front of a list.
        b->b_ob.o_inlet = static_cast<struct inlet *>(inlet_nth(b->object, 1));
        b->b_ob.o_outlet = b->object->o_outlet;
    } else {
        b->b_ob.o_inlet = nullptr;
        b->b_ob.o_outlet = nullptr;
    }
    // The kernel records carry no x position: connection order reads the
    // port's place from the box (jbox_inlet_loc), so nothing is stored here.
}

void jbox_iosetup(t_object *box, t_object *object)
{
    if (!box)
        return;
    t_class *c = object ? object_class(object) : nullptr;
    // Sets the flag but does not clear it, unlike jbox_setinlet, so an earlier setting survives
    // when the class has no first inlet.
    if (c && !c->c_noinlet)
        asBox(box)->drawfirstin = 1;
    jbox_io(box);
}

void jbox_getdrawparams(t_object *box, t_object *view, t_jboxdrawparams *params)
{
    if (!box || !params)
        return;
    t_jpatcher *p = patcherOf(box);
    static const double fallback[6] = {3, 0, 3, 0, 0, 1};
    const double *d = p ? p->boxdrawdefaults.d : fallback;
    params->d_inletheight = static_cast<float>(d[0]);
    params->d_inletoffset = static_cast<float>(d[1]);
    params->d_outletheight = static_cast<float>(d[2]);
    params->d_outletoffset = static_cast<float>(d[3]);
    params->d_cornersize2 = static_cast<float>(d[4]);
    // The border thickness is 0 unless the box draws one; the layout values are not affected by
    // this.
    params->d_borderthickness = asBox(box)->drawborder ? static_cast<float>(d[5]) : 0.0f;
    if (p) {
        params->d_bordercolor = p->boxdrawdefaults.bordercolor;
        params->d_boxfillcolor = p->boxdrawdefaults.fillcolor;
    } else {
        params->d_bordercolor = t_jrgba{146.0 / 255, 146.0 / 255, 146.0 / 255, 1};
        params->d_boxfillcolor = t_jrgba{1, 1, 1, 0};
    }
    // Comes last so that the box's class finds the defaults filled in and may override just the
    // ones it cares about.
    if (method m = zgetfn(box, sym<"getdrawparams">()))
        m(box, view, params);
}

// Places one port in coordinates relative to the box. Returns -1, with the rectangle untouched,
// for a null argument or a number past the last port. Width and centre depend on the number of
// ports on that side, so adding one shifts the others.
long jbox_ioplacement(t_object *box, t_object *view, long n, t_rect *rect, double *cornerradius, long isoutlet)
{
    if (!rect || !box || n < 0)
        return -1;
    long c = isoutlet ? jbox_numoutlets(box) : jbox_numinlets(box);
    if (n >= c)
        return -1;
    t_jboxdrawparams dp{};
    jbox_getdrawparams(box, view, &dp);
    Layout L = layoutOf(box);
    double w = L.w, o = L.o, m = L.m, l = L.l;
    if (cornerradius)
        *cornerradius = kPortCornerRadius;
    double h = asBox(box)->patching_rect.height;
    if (isoutlet) {
        rect->height = dp.d_outletheight;
        rect->y = h - dp.d_outletheight - dp.d_outletoffset;
    } else {
        rect->y = dp.d_inletoffset;
        rect->height = dp.d_inletheight;
    }
    double width;
    if (c == 1) {
        // A lone port must end 3 units short of the right side. With o = 9.5 and m = 9 the full
        // width fits from w = 17. At w = 16 the width shrinks to 2 * (13 - 9.5) = 7, which keeps
        // the centre at 9.5 and ends at 13.
        if (0.5 * m + o <= w - 3) {
            width = m;
        } else if ((w - 3) - o >= 3) {
            width = 2 * ((w - 3) - o);
        } else {
            // Too narrow to keep the centre, so the port is placed from the right: at w = 15 it
            // runs from 6 to 12. At 10 or less it takes up to 80 percent of the box, and no more
            // than 6 units.
            if (w - 9 > 1) {
                rect->x = w - 9;
                rect->width = 6;
            } else {
                rect->x = 0.1 * w;
                rect->width = std::min(0.8 * w, 6.0);
            }
            return 0;
        }
    } else {
        // The width shrinks as ports are added. With w = 60, o = 9.5 and l = 0.85, three ports
        // give 34.85 / 2.15, about 16.2, which is cut to 9; eight give 34.85 / 7.15, about 4.9,
        // which is used as it is.
        double r = l * (w - 2 * o) / (static_cast<double>(c) - l);
        if (r > m) {
            width = m;
        } else if (r < 4) {
            width = 4;
            // Ports of minimum width no longer fit between the usual insets, so the outermost
            // centres move outwards. Twelve ports in 60 units need 48, over the 45 there are; o
            // becomes (60 - 44) / 2 = 8 and the centres lie 4 apart, edge to edge.
            if (4.0 * c > w - 2 * o + 4)
                o = std::max((w - 4.0 * (c - 1)) * 0.5, 0.3 * dp.d_cornersize2);
        } else {
            width = r;
        }
    }
    double centre = o;
    // Spreads the centres evenly between o and w - o. Three ports in 60 units get 9.5, 30 and
    // 50.5.
    if (n > 0 && c > 1)
        centre += n * (w - 2 * o) / static_cast<double>(c - 1);
    rect->width = width;
    rect->x = std::max(centre - width / 2, 0.0);
    return 0;
}

// The width at which the busier side has ports of target width with half a port between them.
// Three ports of 9 with an inset of 5 need 10 + 27 + 9 = 46. Without a patcher there are no
// measures to go by, and the result is 0.
double jbox_iowidth(t_object *box, t_object *)
{
    t_jpatcher *p = patcherOf(box);
    if (!p)
        return 0;
    double k = static_cast<double>(std::max(jbox_numinlets(box), jbox_numoutlets(box)));
    double t = p->inlettargetwidth;
    return 2 * p->inletinset + k * t + (k - 1) * t / 2;
}

// A negative port number stands for whichever port of that box will do, but at least one side must
// be given: two negative numbers give 0. A box cannot be connected to itself.
long jbox_outletcanconnecttoinlet(t_object *inbox, t_object *outbox, long outletnum, long inletnum)
{
    if (!inbox || !outbox || inbox == outbox)
        return 0;
    if (jbox_numinlets(inbox) == 0 || jbox_numoutlets(outbox) == 0)
        return 0;
    t_outlet *outlet = nullptr;
    void *inlet = nullptr;
    if (outletnum >= 0 && !(outlet = static_cast<t_outlet *>(jbox_getoutlet(outbox, outletnum))))
        return 0;
    if (inletnum >= 0 && !(inlet = jbox_getinlet(inbox, inletnum)))
        return 0;
    if (!outlet && !inlet)
        return 0;
    if (outlet && inlet) {
        if (!outlet_canadd(outlet, inlet))
            return 0;
        t_object *outobj = asBox(outbox)->object;
        t_object *inobj = asBox(inbox)->object;
        if (outobj && inobj) {
            // The source object has the last word, and only after outlet_canadd has agreed. It is
            // asked when both ports are named; the searches below go by outlet_canadd alone.
            if (method accept = zgetfn(outobj, sym<"connectionaccept">())) {
                auto fn = reinterpret_cast<long (*)(t_object *, t_object *, long, long, t_outlet *, void *)>(
                    reinterpret_cast<void (*)()>(accept));
                return fn(outobj, inobj, outletnum, inletnum, outlet, inlet) ? 1 : 0;
            }
        }
        return 1;
    }
    if (outlet) {
        for (long i = 0, c = jbox_numinlets(inbox); i < c; ++i)
            if (void *in = jbox_getinlet(inbox, i); in && outlet_canadd(outlet, in))
                return 1;
        return 0;
    }
    for (long i = 0, c = jbox_numoutlets(outbox); i < c; ++i)
        if (auto *out = static_cast<t_outlet *>(jbox_getoutlet(outbox, i)); out && outlet_canadd(out, inlet))
            return 1;
    return 0;
}

// Here box is the source and inletnum counts the inlets of other; one willing outlet of box is
// enough. jbox_outletcanconnect turns the roles round: there other is the source, and outletnum
// counts its outlets.
long jbox_inletcanconnect(t_object *box, t_object *other, long inletnum)
{
    return jbox_outletcanconnecttoinlet(other, box, -1, inletnum);
}

long jbox_outletcanconnect(t_object *box, t_object *other, long outletnum)
{
    return jbox_outletcanconnecttoinlet(box, other, outletnum, -1);
}

// Gives the place that decides connection order: the port's x within the box plus the box's own x,
// and the top of the box as y. A port at 46 in a box at 100 gives 146. An object that has no box
// gives 0, 0, and either result pointer may be null.
void jbox_inlet_loc(t_object *inletobj, double *x, double *y)
{
    double lx = 0, ly = 0;
    if (inletobj) {
        if (inlet_isinlet(inletobj)) {
            auto *in = reinterpret_cast<t_inlet *>(inletobj);
            if (t_object *box = boxOfObject(in->i_owner)) {
                long idx = jbox_getinletindex(box, in);
                // Turns the 1-based record index into a drawn number, making room for the implicit
                // first inlet.
                long n = idx - 1 + (asBox(box)->drawfirstin ? 1 : 0);
                lx = (idx > 0 ? portX(box, n, false) : 0.0) + patchingX(box);
                ly = asBox(box)->patching_rect.y;
            }
        } else if (t_object *box = boxOfObject(inletobj)) {
            // An object in place of an inlet record stands for its implicit first inlet. It is
            // measured at the left edge of the box, without the port's offset.
            lx = patchingX(box);
            ly = asBox(box)->patching_rect.y;
        }
    }
    if (x)
        *x = lx;
    if (y)
        *y = ly;
}

long jbox_compare_inlets(t_object *a, t_object *b)
{
    Loc la{}, lb{};
    jbox_inlet_loc(a, &la.x, &la.y);
    jbox_inlet_loc(b, &lb.x, &lb.y);
    return compareLoc(la, lb);
}

void jbox_sort_outlet(t_object *box, t_outlet *outlet)
{
    if (!outlet)
        return;
    // Must come before the lock and the sort: inside a batch the connection is merely noted here,
    // and the list stays unsorted until the batch ends.
    if (deferSort(box, outlet))
        return;
    critical_enter(0);
    sortOutlet(outlet, nullptr);
    critical_exit(0);
}

void jbox_inrelink(t_object *box, t_inlet *inlet) { relinkPortIn(box, inlet); }
void jbox_outrelink(t_object *box, t_outlet *outlet) { relinkPortOut(box, outlet); }

void jbox_moveinlet(t_object *box, t_inlet *inlet)
{
    if (!box || !inlet)
        return;
    // The inlet list must be in its new order before the cords are renumbered, since their numbers
    // follow from it. Listeners are told last, when both agree.
    jbox_inrelink(box, inlet);
    forEachCord(box, [](t_jpatchline *cord, t_object *b) {
        if (cord->box2 == b)
            jpatchline_updateinletnum(cord, 1);
    });
    notifyPorts(box);
}

void jbox_moveoutlet(t_object *box, t_outlet *outlet)
{
    if (!box || !outlet)
        return;
    jbox_outrelink(box, outlet);
    forEachCord(box, [](t_jpatchline *cord, t_object *b) {
        if (cord->box1 == b)
            jpatchline_updateoutletnum(cord, 1);
    });
    notifyPorts(box);
}

void jbox_inlet(t_object *box, t_inlet *inlet)
{
    // Runs even when inlet is null, where jbox_moveinlet returns at once; the box then still picks
    // up the object's current lists.
    jbox_io(box);
    jbox_moveinlet(box, inlet);
}

void jbox_outlet(t_object *box, t_outlet *outlet)
{
    jbox_io(box);
    jbox_moveoutlet(box, outlet);
}

// Enters critical region 0 and leaves it held. Every begin needs its jbox_dynlet_end, even when
// the ports did not change, or the region stays locked.
void jbox_dynlet_begin(t_object *) { critical_enter(0); }

void jbox_dynlet_update(t_object *box)
{
    if (!box)
        return;
    jbox_io(box);
    forEachCord(box, [](t_jpatchline *cord, t_object *b) {
        if (cord->box1 == b || cord->box2 == b) {
            jpatchline_updateinletnum(cord, 1);
            jpatchline_updateoutletnum(cord, 1);
        }
    });
    notifyPorts(box);
}

void jbox_dynlet_end(t_object *box)
{
    // The lists and cord numbers are brought up to date while the region is still held, so code
    // that takes the same region does not see them half changed. A null box skips the update but
    // still releases the region.
    jbox_dynlet_update(box);
    critical_exit(0);
}

} // extern "C"

namespace {

// The patching x of the inlet box that feeds a subpatcher inlet.
double inletBoxX(t_inlet *in)
{
    t_object *dest = in ? in->i_dest : nullptr;
    // The inlet may feed an outlet record rather than an object; the box then belongs to that
    // outlet's owner. A missing destination counts as x = 0.
    if (dest && outlet_isoutlet(dest))
        dest = reinterpret_cast<t_outlet *>(dest)->o_owner;
    return patchingX(boxOfObject(dest));
}

double outletBoxX(t_outlet *out)
{
    t_inlet *chained = out ? out->o_chained : nullptr;
    return patchingX(chained ? boxOfObject(chained->i_owner) : nullptr);
}

// Moves an inlet to the place in the object's list that matches its box's x. With inlets at 20, 50
// and 90, moving the first to 60 unlinks it and puts it back between 50 and 90. This relies on the
// others already being in order.
void relinkPortIn(t_object *box, t_inlet *inlet)
{
    t_object *obj = box ? asBox(box)->object : nullptr;
    if (!obj || !inlet)
        return;
    critical_enter(0);
    // Attribute containers stay at the head of the object's list.
    struct inlet **head = &obj->o_inlet;
    while (*head && isContainer(*head))
        head = &(*head)->i_next;
    bool found = false;
    for (struct inlet **s = head; *s; s = &(*s)->i_next)
        if (*s == inlet) {
            *s = inlet->i_next;
            found = true;
            break;
        }
    // An inlet that was not in the list is not added, so a port of another object cannot be linked
    // in by mistake.
    if (found) {
        double x = inletBoxX(inlet);
        struct inlet **s = head;
        // Stops at the first inlet that is not further left, so among equal places the moved one
        // comes first.
        while (*s && inletBoxX(*s) < x)
            s = &(*s)->i_next;
        inlet->i_next = *s;
        *s = inlet;
    }
    critical_exit(0);
    // The object's first inlet may have changed, so the box's copy of the head pointer is renewed.
    jbox_io(box);
}

void relinkPortOut(t_object *box, t_outlet *outlet)
{
    t_object *obj = box ? asBox(box)->object : nullptr;
    if (!obj || !outlet)
        return;
    critical_enter(0);
    struct outlet **head = &obj->o_outlet;
    bool found = false;
    for (struct outlet **s = head; *s; s = &(*s)->o_next)
        if (*s == outlet) {
            *s = outlet->o_next;
            found = true;
            break;
        }
    if (found) {
        // The place is taken after the unlinking, and the outlet goes before the first one at the
        // same x or further right. Outlet lists hold no attribute containers, so the search begins
        // at the true head.
        double x = outletBoxX(outlet);
        struct outlet **s = head;
        while (*s && outletBoxX(*s) < x)
            s = &(*s)->o_next;
        outlet->o_next = *s;
        *s = outlet;
    }
    critical_exit(0);
    jbox_io(box);
}

} // namespace

namespace kiv::box {

// Opens a batch on this thread. From now on jbox_sort_outlet puts off sorting for boxes of this
// patcher, so making many connections costs one sort per outlet in the usual case.
OutletSortBatch::OutletSortBatch(t_object *patcher)
{
    t_sortBatch = new SortBatch{patcher, t_sortBatch, {}, {}};
}

// Closes the innermost batch, so batches must end on the thread that opened them and in reverse
// order, as local objects do. The batch is taken off the stack before the sorting starts.
OutletSortBatch::~OutletSortBatch()
{
    SortBatch *b = t_sortBatch;
    t_sortBatch = b->outer;
    if (!b->pending.empty()) {
        // Only outlets that still carry a cord of the patcher are touched: a
        // box freed during the batch took its outlets with it.
        std::unordered_set<t_outlet *> live;
        auto *p = reinterpret_cast<t_jpatcher *>(b->patcher);
        for (t_jpatchline *cord : snapshot<t_jpatchline>(p->linelist))
            if (cord->plugged && cord->outlet)
                live.insert(cord->outlet);
        critical_enter(0);
        for (const PendingOutlet &o : b->pending)
            if (live.count(o.outlet))
                sortOutlet(o.outlet, &o.added);
        critical_exit(0);
    }
    delete b;
}

} // namespace kiv::box
