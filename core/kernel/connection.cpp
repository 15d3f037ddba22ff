// Connections: connection nodes, testing, adding and removing connections,
// monitors, and the conversions applied at a destination.
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/kernel/floattolong.h"
#include "core/kernel/inout_internal.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

using namespace kiv::inout;

namespace {

t_class *s_dllClass = nullptr;
std::once_flag s_dllOnce;

// Freeing a node relinks its neighbours; the list's owner fixes its head.
void dll_free(t_dll *x)
{
    if (x->d_prev)
        x->d_prev->d_next = x->d_next;
    if (x->d_next)
        x->d_next->d_prev = x->d_prev;
    x->d_next = x->d_prev = nullptr;
}

void makeDllClass()
{
    t_class *c = class_new("dll", nullptr, asMethod(dll_free), long(sizeof(t_dll)), nullptr, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_no_attributes;
    s_dllClass = c;
}

inline bool isDll(const void *x)
{
    return isObject(x) && static_cast<const t_object *>(x)->o_messlist == dllClass()->c_messlist;
}

// Every connection operation starts here.
bool chainapply(t_outlet *x)
{
    if (!isOutlet(x)) {
        bug("chainapply");
        return false;
    }
    return true;
}

// A long connection list gets a side index from destination to node, so that
// the check for a second cord to the same place and the removal of a cord do
// not walk the whole list. The list itself stays the only truth: an outlet's
// list may be replaced for a moment by another outlet's (grab, substmess), so
// an index is used only while the list its outlet holds is provably the one it
// describes: the first live node was made for this outlet and the index has
// it. A change to a list through an outlet it was not made for makes every
// index stale (the epoch), and they are rebuilt from their lists when next
// needed.
struct ConnIndex {
    std::unordered_map<const void *, t_dll *> byDest;
    uint64_t epoch;
};

constexpr size_t kIndexFrom = 32; // shorter lists are walked
std::atomic<uint64_t> s_indexEpoch{1};

std::atomic<bool> s_foreignLists{false};

void invalidateAllIndexes()
{
    s_foreignLists.store(true, std::memory_order_relaxed);
    s_indexEpoch.fetch_add(1, std::memory_order_relaxed);
}

// The indexes by outlet; read and changed inside the connection lock only.
// Few outlets have one, so the outlet record keeps no room for it. Made with
// the first index and never freed (outlets may be freed at exit).
using IndexMap = std::unordered_map<const t_outlet *, std::unique_ptr<ConnIndex>>;
IndexMap *s_indexes = nullptr;

ConnIndex *indexOf(const t_outlet *x)
{
    if (!s_indexes || s_indexes->empty())
        return nullptr;
    auto it = s_indexes->find(x);
    return it == s_indexes->end() ? nullptr : it->second.get();
}

void dropIndex(const t_outlet *x)
{
    if (s_indexes && !s_indexes->empty())
        s_indexes->erase(x);
}

t_dll *firstLive(t_dll *n)
{
    while (n && nodeDead(n))
        n = n->d_next;
    return n;
}

// x's index when it describes the list x holds now, else null. A stale one is
// freed when mutate is set (the caller holds the connection lock).
ConnIndex *validIndex(t_outlet *x, bool mutate)
{
    ConnIndex *idx = indexOf(x);
    if (!idx)
        return nullptr;
    if (idx->epoch != s_indexEpoch.load(std::memory_order_relaxed)) {
        if (mutate)
            dropIndex(x);
        return nullptr;
    }
    t_dll *h = firstLive(x->o_dll);
    if (!h)
        return idx->byDest.empty() ? idx : nullptr;
    if (nodeOutlet(h) != x)
        return nullptr; // another outlet's list stands in for the moment
    auto it = idx->byDest.find(h->d_x1);
    return it != idx->byDest.end() && it->second == h ? idx : nullptr;
}

// Indexes x's list when it is long and every node in it was made for x.
void buildIndex(t_outlet *x)
{
    auto idx = std::make_unique<ConnIndex>();
    idx->epoch = s_indexEpoch.load(std::memory_order_relaxed);
    for (t_dll *n = x->o_dll; n; n = n->d_next) {
        if (nodeOutlet(n) != x)
            return;
        if (nodeDead(n))
            continue;
        // A list holding one place twice came from outside this file: walk it.
        if (!idx->byDest.emplace(n->d_x1, n).second)
            return;
    }
    if (!s_indexes)
        s_indexes = new IndexMap;
    (*s_indexes)[x] = std::move(idx);
}

// The first live node of x's list going to dest. locked: the caller holds
// the connection lock, so the index may be read, made or dropped; callers
// outside it (canadd, monitors) walk the list as they always did, since a
// concurrent add may be rehashing the index.
t_dll *findConnection(t_outlet *x, void *dest, bool locked)
{
    const bool mutate = locked;
    if (ConnIndex *idx = locked ? validIndex(x, true) : nullptr) {
        auto it = idx->byDest.find(dest);
        return it == idx->byDest.end() ? nullptr : it->second;
    }
    size_t live = 0;
    bool own = true;
    for (t_dll *n = x->o_dll; n; n = n->d_next) {
        own = own && (!mutate || nodeOutlet(n) == x);
        if (nodeDead(n))
            continue;
        if (n->d_x1 == dest)
            return n;
        ++live;
    }
    if (mutate && own && live >= kIndexFrom)
        buildIndex(x);
    return nullptr;
}

// After a change to x's list that x's index did not follow.
void unindexedChange(t_outlet *x, const t_dll *touched)
{
    if (touched && nodeOutlet(touched) != x)
        invalidateAllIndexes(); // another outlet's list was changed through x
    else
        dropIndex(x);
}

const char *nameForConnecting(t_object *dest)
{
    if (isInlet(dest) && reinterpret_cast<t_inlet *>(dest)->i_owner)
        return object_classname(reinterpret_cast<t_inlet *>(dest)->i_owner)->name;
    return object_classname(dest)->name;
}

// Nonzero refuses.
long outlet_docheck(t_outlet *x, t_object *dest, bool report, bool locked)
{
    const Syms &ss = syms();
    if (!dest)
        return 1;
    if (findConnection(x, dest, locked)) {
        // A second cord to the same place would deliver every message twice.
        if (report)
            object_warn(dest, "outlet_add: already in table");
        return 1;
    }
    symbol *type = x->o_type;
    if (!type)
        return 0;
    if (method checkin = zgetfn(dest, ss.checkin)) {
        if (callAs<long>(checkin, (void *)dest, type)) {
            if (report) {
                object_error(x->o_owner, "can't connect (%s) to (%s)",
                             x->o_owner ? object_classname(x->o_owner)->name : "(nil)", nameForConnecting(dest));
                object_error(x->o_owner, "(doesn't match \"%s\")", type->name);
            }
            return 1;
        }
        return 0;
    }
    if (!zgetfn(dest, type) && !zgetfn(dest, ss.anything)) {
        bool numeric = type == ss.list || type == ss.floatsym || type == ss.intsym;
        if (numeric && (zgetfn(dest, ss.intsym) || zgetfn(dest, ss.floatsym)))
            return 0;
        return 1;
    }
    return 0;
}

void outlet_doadd(t_outlet *x, t_object *dest)
{
    ConnIndex *idx = validIndex(x, true);
    t_dll *head = firstLive(x->o_dll);
    t_dll *n = nodeNew(x->o_dll);
    if (!n)
        return;
    n->d_x1 = dest;
    n->d_x2 = x->o_type ? (void *)egetfn(dest, x->o_type) : nullptr;
    setNodeOutlet(n, x);
    x->o_dll = n;
    if (idx)
        idx->byDest.emplace(dest, n);
    else if (indexOf(x) || (head && nodeOutlet(head) != x))
        unindexedChange(x, head);
    cacheClear(x);
    if (isInlet(dest)) {
        auto *in = reinterpret_cast<t_inlet *>(dest);
        // The inlet holds a node for x only when x holds a node to it, which
        // the check before refused, unless x's list was ever not its own:
        // only then can a long list of feeders hold one (a fan-in would
        // otherwise walk it for every cord).
        long looked = 0;
        const bool foreign = s_foreignLists.load(std::memory_order_relaxed);
        for (t_dll *r = in->i_dll; r && (foreign || looked < long(kIndexFrom)); r = r->d_next, looked++)
            if (r->d_x2 == x) {
                bug("inlet_notify: already in table");
                break;
            }
        if (t_dll *r = nodeNew(in->i_dll)) {
            r->d_x1 = reinterpret_cast<t_object *>(n);
            r->d_x2 = x;
            in->i_dll = r;
            setNodeReverse(n, r);
        }
    }
}

// Takes the node for x's node n out of an inlet's reverse list: the one n
// points at when it still points back at n, else the first for x found by
// walking the list. n's own reverse node leaves the list but stays with n,
// marked dead, until n is freed: a delivery on another thread may still ask
// n for its outlet through it.
void unlinkReverse(t_outlet *x, t_dll *n, t_inlet *in)
{
    t_dll *r = nodeReverse(n);
    const bool own = r && r->d_x1 == reinterpret_cast<t_object *>(n) && !nodeDead(r);
    if (!own) {
        r = in->i_dll;
        while (r && r->d_x2 != x)
            r = r->d_next;
    }
    if (!r) {
        bug("disconnect: not in inlet");
        inlet_print(in);
        return;
    }
    if (in->i_dll == r)
        in->i_dll = r->d_next;
    if (r->d_prev)
        r->d_prev->d_next = r->d_next;
    if (r->d_next)
        r->d_next->d_prev = r->d_prev;
    r->d_next = r->d_prev = nullptr;
    if (own) {
        markDead(r);
    } else {
        forgetReverse(r);
        nodeFree(r);
    }
}

void outlet_dorm(t_outlet *x, void *dest)
{
    cacheClear(x);
    ConnIndex *idx = validIndex(x, true);
    t_dll *n = findConnection(x, dest, true);
    if (!n) {
        bug("outlet_rm: wasn't in table");
        return;
    }
    if (idx)
        idx->byDest.erase(dest);
    else if (indexOf(x) || nodeOutlet(n) != x)
        unindexedChange(x, n);
    if (isInlet(dest))
        unlinkReverse(x, n, static_cast<t_inlet *>(dest));
    // Freed now unless a walk may hold it or its neighbour.
    retireNode(x, n);
    cacheClear(x);
}

} // namespace

namespace kiv::inout {

void noteForeignList() { s_foreignLists.store(true, std::memory_order_relaxed); }

t_class *dllClass()
{
    if (!s_dllClass)
        std::call_once(s_dllOnce, makeDllClass);
    return s_dllClass;
}

t_dll *nodeNew(t_dll *head)
{
    t_class *c = dllClass();
    auto *n = c ? static_cast<t_dll *>(object_alloc(c)) : nullptr;
    if (!n)
        return nullptr;
    n->d_prev = nullptr;
    n->d_next = head;
    n->d_x1 = nullptr;
    n->d_x2 = nullptr;
    n->d_flags = 0;
    n->d_dead = 0;
    n->d_link = nullptr;
    if (head)
        head->d_prev = n;
    return n;
}

void nodeFree(t_dll *n)
{
    t_dll *r = nodeReverse(n);
    if (r && nodeDead(r) && r->d_x1 == reinterpret_cast<t_object *>(n))
        freeobject(r); // its reverse node, kept since it left the inlet's list
    freeobject(n);
}

void forgetReverse(t_dll *r)
{
    auto *n = reinterpret_cast<t_dll *>(r->d_x1);
    if (isDll(n) && nodeReverse(n) == r)
        setNodeOutlet(n, static_cast<t_outlet *>(r->d_x2));
}

void connectionsRemoveAll(t_outlet *x)
{
    critical_enter(0);
    cacheClear(x);
    bool foreign = false;
    for (t_dll *n = x->o_dll; n; n = n->d_next) {
        if (nodeDead(n))
            continue;
        foreign = foreign || nodeOutlet(n) != x;
        if (isInlet(n->d_x1))
            unlinkReverse(x, n, reinterpret_cast<t_inlet *>(n->d_x1));
        markDead(n);
    }
    if (foreign)
        invalidateAllIndexes(); // another outlet's list was changed through x
    dropIndex(x);
    cacheClear(x);
    critical_exit(0);
}

} // namespace kiv::inout

extern "C" {

t_class *dll_getclass(void) { return dllClass(); }

t_dll *dll_new(t_dll *head) { return nodeNew(head); }

void dll_relink(t_dll *x, t_dll *before)
{
    if (!x || !before || x == before)
        return;
    // The node may come from another list: no index can vouch for either now.
    invalidateAllIndexes();
    if (x->d_prev)
        x->d_prev->d_next = x->d_next;
    if (x->d_next)
        x->d_next->d_prev = x->d_prev;
    x->d_prev = before->d_prev;
    x->d_next = before;
    if (before->d_prev)
        before->d_prev->d_next = x;
    before->d_prev = x;
    // Both lists changed (a node knows the outlet it was made for).
    for (t_outlet *o : {nodeOutlet(x), nodeOutlet(before)})
        if (o)
            cacheClear(o);
}

long outlet_add(t_outlet *x, void *dest)
{
    if (!chainapply(x))
        return 1;
    critical_enter(0);
    long refused = outlet_docheck(x, static_cast<t_object *>(dest), true, true);
    if (!refused)
        outlet_doadd(x, static_cast<t_object *>(dest));
    critical_exit(0);
    return refused ? 1 : 0;
}

long outlet_rm(t_outlet *x, void *dest)
{
    if (!chainapply(x))
        return 0;
    critical_enter(0);
    outlet_dorm(x, dest);
    critical_exit(0);
    return 0;
}

long outlet_canadd(t_outlet *x, void *dest)
{
    if (!chainapply(x))
        return 0;
    return outlet_docheck(x, static_cast<t_object *>(dest), false, false) ? 0 : 1;
}

void outlet_notify(t_outlet *x)
{
    if (!isOutlet(x))
        return;
    if (t_inlet *in = x->o_chained) {
        for (t_dll *r = in->i_dll; r; r = r->d_next)
            if (isOutlet(r->d_x2) && r->d_x2 != x)
                outlet_notify(static_cast<t_outlet *>(r->d_x2));
        return;
    }
    if (x->o_owner)
        if (method m = zgetfn(x->o_owner, syms().userconnect))
            callAs<void *>(m, (void *)x->o_owner, x);
}

void *outlet_addmonitor(t_outlet *x, t_object *monitor, void *dest, symbol *name, long flags)
{
    if (!chainapply(x))
        return monitor;
    t_dll *n = findConnection(x, dest, false);
    if (!n)
        return monitor;
    n->d_flags = flags;
    cacheClear(x); // a node with a monitor is never cached
    object_obex_chuck(n, name);
    return (void *)(intptr_t)object_obex_storeflags(n, name, monitor, 1);
}

void outlet_removemonitor(t_outlet *x, void *dest, symbol *name, long flags)
{
    if (!chainapply(x))
        return;
    if (t_dll *n = findConnection(x, dest, false)) {
        n->d_flags &= ~t_int64(flags);
        object_obex_chuck(n, name);
    }
}

long outlet_s2(t_outlet *x, symbol *type)
{
    if (!isOutlet(x))
        return 0;
    if (t_inlet *in = x->o_chained) {
        for (t_dll *r = in->i_dll; r; r = r->d_next) {
            auto *feeder = static_cast<t_outlet *>(r->d_x2);
            if (!isOutlet(feeder) || feeder == x)
                continue;
            if (!feeder->o_chained)
                return feeder->o_type == type;
            if (long found = outlet_s2(feeder, type))
                return found;
        }
        return 0;
    }
    return x->o_type == type;
}

// ---- Conversions at a destination ----

void stdlist(void *x_, symbol *s, short ac, t_atom *av)
{
    auto *x = static_cast<t_object *>(x_);
    const Syms &ss = syms();
    if (ac <= 0 || !av || !isObject(x))
        return;
    t_class *c = object_class(x);
    if (c && c->c_tiny) {
        callAs<void *>(getfn(x, ss.list), (void *)x, s, long(ac), av);
        return;
    }
    if (method m = zgetfn(x, ss.list)) {
        callAs<void *>(m, (void *)x, s, long(ac), av);
        return;
    }
    // Distribute: atom 2 to the first inlet object and so on, left to right;
    // the first atom goes to the object itself last.
    if (ac >= 2) {
        short i = 1;
        for (auto *in = reinterpret_cast<t_inlet *>(x->o_inlet); in && i < ac; in = in->i_next) {
            if (isObexContainer(in))
                continue;
            const t_atom &a = av[i++];
            if (a.a_type == A_FLOAT)
                callAs<void *>(getfn((t_object *)in, ss.floatsym), (void *)in, a.a_w.w_float);
            else if (a.a_type == A_LONG)
                callAs<void *>(getfn((t_object *)in, ss.intsym), (void *)in, a.a_w.w_long);
        }
    }
    if (av[0].a_type == A_FLOAT)
        callAs<void *>(getfn(x, ss.floatsym), (void *)x, av[0].a_w.w_float);
    else if (av[0].a_type == A_LONG)
        callAs<void *>(getfn(x, ss.intsym), (void *)x, av[0].a_w.w_long);
}

void stdfloat(void *x, double f)
{
    callAs<void *>(getfn(static_cast<t_object *>(x), syms().intsym), x, t_atom_long(kiv::floatToLong(f)));
}

void nomess(void *x, symbol *s)
{
    if (!isObject(x)) {
        kiv_error("bad receiver");
        return;
    }
    if (s)
        object_error(x, "doesn't understand \"%s\"", s->name);
    else
        object_error(x, "bad message");
}

void *varmess(void *x_, symbol *s, short ac, void *a, void *b, void *c)
{
    auto *x = static_cast<t_object *>(x_);
    method m = getfn(x, s);
    switch (ac) {
    case 0:
        return callAs<void *>(m, (void *)x);
    case 1:
        return callAs<void *>(m, (void *)x, a);
    case 2:
        return callAs<void *>(m, (void *)x, a, b);
    case 3:
        return callAs<void *>(m, (void *)x, a, b, c);
    default:
        bug("varmess");
        return nullptr;
    }
}

} // extern "C"
