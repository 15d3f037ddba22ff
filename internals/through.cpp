// Named message buses. The bus is bound as the thing of its name; receivers
// are connections of its outlet or of a peer's outlet (one peer per
// scheduler). Sends to another scheduler are copied and delivered there by
// the peer's clock at the sender's logical time.
#include "kiv/through.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

// A message copy waiting in pending lists. The sender holds one reference
// until its send ends; each pending list holding it holds one more.
struct Copy {
    std::atomic<int> refs{1};
    symbol *sel = nullptr;
    std::vector<t_atom> atoms;
    through_freefn freefn = nullptr;
    void *freearg = nullptr;
};

void copyRelease(Copy *c)
{
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    through_freefn fn = c->freefn;
    void *arg = c->freearg;
    delete c;
    if (fn)
        fn(arg);
}

// Adding or removing receivers never waits for the peers lock: a new peer
// waits in `added` (delivered to as well) and a peer whose last receiver left
// stays in the list, until a writer gets the lock without waiting (at once,
// or when the sends walking the list end). So a receiver made or freed by a
// message on its own bus, or by a thread holding a region a sender wants,
// cannot deadlock. Peers are freed only under the write lock.
struct Private {
    std::vector<t_through *> peers;   // changed under b_peerslock and leaf
    std::vector<t_through *> added;   // under leaf
    std::atomic<bool> dirty{false};
    std::mutex leaf;                  // innermost: nothing is locked inside it
    std::vector<Copy *> pending;      // inside the global critical region
};

Private *priv(t_through *x) { return static_cast<Private *>(x->b_private); }

t_class *s_through_class = nullptr;
std::once_flag s_once;

// Buses whose peers this thread is walking now (one entry per nesting).
thread_local std::vector<t_through *> tl_reading;

bool reading(t_through *x) { return std::find(tl_reading.begin(), tl_reading.end(), x) != tl_reading.end(); }

t_int32 refAdd(t_through *x, t_int32 n) { return __atomic_add_fetch(&x->b_refcount, n, __ATOMIC_ACQ_REL); }

void freestored(t_through *x)
{
    if (x->b_av)
        sysmem_freeptr(x->b_av);
    x->b_av = nullptr;
    x->b_ac = 0;
}

void through_free(t_through *x)
{
    static symbol *const s_poundS = gensym("#S");
    if (x->b_clock) {
        clock_unset(x->b_clock);
        clock_free(x->b_clock);
        x->b_clock = nullptr;
    }
    freestored(x);
    if (!x->b_scheduler && x->b_name && x->b_name->thing == &x->b_ob)
        x->b_name->thing = nullptr;
    if (Private *p = priv(x)) {
        // Nobody sends any more (senders hold a reference). The list does
        // not own the peers that still have receivers; the empty ones go.
        std::vector<t_through *> peers;
        {
            std::lock_guard<std::mutex> g(p->leaf);
            peers.swap(p->peers);
            peers.insert(peers.end(), p->added.begin(), p->added.end());
            p->added.clear();
        }
        for (t_through *q : peers)
            if (__atomic_load_n(&q->b_refcount, __ATOMIC_ACQUIRE) <= 0)
                object_free(q);
        critical_enter(0);
        std::vector<Copy *> pending;
        pending.swap(p->pending);
        critical_exit(0);
        for (Copy *c : pending)
            copyRelease(c);
        delete p;
        x->b_private = nullptr;
    }
    if (x->b_peerslock) {
        systhread_rwlock_free(x->b_peerslock);
        x->b_peerslock = nullptr;
    }
    if (x->b_scheduler)
        object_obex_chuck(x, s_poundS);
}

void through_m_bang(t_through *x) { through_scheduler_sendit(x, scheduler_get(), nullptr, 0, ps_bang, 0, nullptr); }

void through_m_int(t_through *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    through_scheduler_sendit(x, scheduler_get(), nullptr, 0, ps_int, 1, &a);
}

void through_m_float(t_through *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    through_scheduler_sendit(x, scheduler_get(), nullptr, 0, ps_float, 1, &a);
}

void through_m_anything(t_through *x, symbol *s, long ac, t_atom *av)
{
    through_scheduler_sendit(x, scheduler_get(), nullptr, 0, s, ac, av);
}

// Applies the waiting peers changes if the write lock can be had at once;
// else they stay for a later try.
void applyDeferred(t_through *x)
{
    Private *p = priv(x);
    if (!p || !x->b_peerslock || !p->dirty.load(std::memory_order_acquire))
        return;
    if (systhread_rwlock_trywrlock(x->b_peerslock) != 0)
        return;
    std::vector<t_through *> dead;
    {
        std::lock_guard<std::mutex> g(p->leaf);
        p->dirty.store(false, std::memory_order_release);
        p->peers.insert(p->peers.end(), p->added.begin(), p->added.end());
        p->added.clear();
        // Counts change under leaf, so a peer found empty here stays empty.
        auto keep = std::stable_partition(p->peers.begin(), p->peers.end(), [](t_through *q) {
            return __atomic_load_n(&q->b_refcount, __ATOMIC_ACQUIRE) > 0;
        });
        dead.assign(keep, p->peers.end());
        p->peers.erase(keep, p->peers.end());
    }
    systhread_rwlock_wrunlock(x->b_peerslock);
    for (t_through *q : dead)
        object_free(q);
}

// The peer of s; the caller holds leaf.
t_through *findLocked(Private *p, t_scheduler *s)
{
    for (t_through *q : p->peers)
        if (q->b_scheduler == s)
            return q;
    for (t_through *q : p->added)
        if (q->b_scheduler == s)
            return q;
    return nullptr;
}

// ---- Delivery ----

struct Delivery {
    t_scheduler *sender;
    long flags;
    symbol *sel;
    long ac;
    t_atom *av;
    through_freefn freefn;
    void *freearg;
    Copy *copy;
};

void deliver(t_through *target, Delivery &d)
{
    t_scheduler *ts = target->b_scheduler;
    bool queue = d.sender && ts && d.sender != ts && (!d.sender->s_chained || !ts->s_chained);
    if (!queue) {
        through_sendit(target, d.sel, d.ac, d.av);
        return;
    }
    if (d.flags & THROUGH_FLAG_NOQUEUE)
        return;
    Private *p = priv(target);
    if (!p)
        return;
    if (!d.copy) {
        Copy *c = new (std::nothrow) Copy;
        if (!c)
            return;
        c->sel = d.sel;
        if (d.ac > 0 && d.av)
            c->atoms.assign(d.av, d.av + d.ac);
        c->freefn = d.freefn;
        c->freearg = d.freearg;
        d.copy = c;
    }
    d.copy->refs.fetch_add(1, std::memory_order_acq_rel);
    critical_enter(0);
    p->pending.push_back(d.copy);
    critical_exit(0);
    double st = 0, tt = 0;
    scheduler_gettime(d.sender, &st);
    scheduler_gettime(ts, &tt);
    if (target->b_clock)
        clock_fdelay(target->b_clock, std::max(0.0, st - tt));
}

} // namespace

extern "C" {

void through_initclass(void)
{
    std::call_once(s_once, [] {
        t_class *c = class_new("through", nullptr, as_method(through_free), (long)sizeof(t_through), nullptr, 0);
        if (!c)
            return;
        class_obexoffset_set(c, (long)offsetof(t_through, b_obex));
        class_addmethod(c, as_method(through_m_bang), "bang", 0);
        class_addmethod(c, as_method(through_m_int), "int", A_LONG, 0);
        class_addmethod(c, as_method(through_m_float), "float", A_FLOAT, 0);
        class_addmethod(c, as_method(through_m_anything), "list", A_GIMME, 0);
        class_addmethod(c, as_method(through_m_anything), "anything", A_GIMME, 0);
        class_addmethod(c, as_method(through_dblclick), "dblclick", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_through_class = c;
    });
}

void through_sendit_data_initclass(void) {}

void through_dblclick(t_through *) {}

t_through *through_alloc(t_scheduler *s, symbol *name)
{
    static symbol *const s_poundS = gensym("#S");
    through_initclass();
    if (!s_through_class)
        return nullptr;
    auto *x = static_cast<t_through *>(object_alloc(s_through_class));
    if (!x)
        return nullptr;
    x->b_name = name;
    x->b_refcount = 0;
    x->b_av = nullptr;
    x->b_ac = 0;
    x->b_scheduler = s;
    x->b_clock = nullptr;
    x->b_peerslock = nullptr;
    x->b_private = new (std::nothrow) Private;
    if (!x->b_private || !outlet_new(x, nullptr)) {
        object_free(x);
        return nullptr;
    }
    // The bus's peers lock is made with it, so that senders never see it appear.
    if (!s && systhread_rwlock_new(&x->b_peerslock, 1) != 0) {
        x->b_peerslock = nullptr;
        object_free(x);
        return nullptr;
    }
    if (s)
        object_obex_storeflags(x, s_poundS, &s->s_ob, OBJ_FLAG_DATA);
    x->b_clock = clock_new(x, as_method(through_sendpending));
    return x;
}

t_through *through_new(symbol *name)
{
    through_initclass();
    if (!name)
        name = gensym("");
    t_object *thing = name->thing;
    if (thing && object_class(thing) != s_through_class) {
        kiv_error("%s: already exists", name->name);
        return nullptr;
    }
    auto *x = reinterpret_cast<t_through *>(thing);
    if (!x) {
        x = through_alloc(nullptr, name);
        if (!x)
            return nullptr;
        name->thing = &x->b_ob;
    }
    refAdd(x, 1);
    return x;
}

void through_detach(t_through *x)
{
    if (x && refAdd(x, -1) <= 0)
        object_free(x);
}

t_through *through_findpeer(t_through *x, t_scheduler *s)
{
    Private *p = x ? priv(x) : nullptr;
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> g(p->leaf);
    return findLocked(p, s);
}

void through_add(t_through *x, t_scheduler *s, t_object *receiver)
{
    if (!x || !receiver)
        return;
    if (!s) {
        outlet_add(x->b_ob.o_outlet, receiver);
        return;
    }
    Private *p = priv(x);
    if (!p)
        return;
    std::unique_lock<std::mutex> g(p->leaf);
    t_through *peer = findLocked(p, s);
    if (!peer) {
        // Made outside the leaf lock, then looked for again.
        g.unlock();
        t_through *made = through_alloc(s, x->b_name);
        g.lock();
        peer = findLocked(p, s);
        if (!peer && made) {
            p->added.push_back(made);
            p->dirty.store(true, std::memory_order_release);
            peer = made;
        } else if (made) {
            g.unlock();
            object_free(made);
            g.lock();
        }
    }
    if (peer)
        refAdd(peer, 1);
    g.unlock();
    if (!peer) {
        bug("through_add: peer is NULL!");
        return;
    }
    outlet_add(peer->b_ob.o_outlet, receiver);
    if (!reading(x))
        applyDeferred(x);
}

void through_rm(t_through *x, t_scheduler *s, t_object *receiver)
{
    if (!x || !receiver)
        return;
    if (!s) {
        outlet_rm(x->b_ob.o_outlet, receiver);
        return;
    }
    Private *p = priv(x);
    t_through *peer = through_findpeer(x, s);
    if (!p || !peer)
        return;
    outlet_rm(peer->b_ob.o_outlet, receiver);
    {
        std::lock_guard<std::mutex> g(p->leaf);
        if (refAdd(peer, -1) > 0)
            return;
        p->dirty.store(true, std::memory_order_release);
    }
    if (!reading(x))
        applyDeferred(x);
}

void through_sendit(t_through *x, symbol *sel, long ac, t_atom *av)
{
    static symbol *const s_bang = gensym("bang");
    static symbol *const s_int = gensym("int");
    static symbol *const s_float = gensym("float");
    static symbol *const s_list = gensym("list");
    if (!x)
        return;
    t_outlet *o = x->b_ob.o_outlet;
    if (!o || !o->o_dll)
        return;
    if (!av)
        ac = 0;
    if (ac > SHRT_MAX) {
        object_warn(&x->b_ob, "%s: message cut to %d atoms", x->b_name ? x->b_name->name : "", SHRT_MAX);
        ac = SHRT_MAX;
    }
    if (sel == s_bang)
        outlet_bang(o);
    else if (sel == s_int)
        outlet_int(o, ac > 0 ? atom_getlong(av) : 0);
    else if (sel == s_float)
        outlet_float(o, ac > 0 ? atom_getfloat(av) : 0.0);
    else if (sel == s_list)
        outlet_list(o, sel, (short)ac, av);
    else
        outlet_anything(o, sel, (short)ac, av);
}

void through_sendpending(t_through *x)
{
    Private *p = x ? priv(x) : nullptr;
    if (!p)
        return;
    std::vector<Copy *> taken;
    critical_enter(0);
    taken.swap(p->pending);
    critical_exit(0);
    for (Copy *c : taken)
        through_sendit(x, c->sel, (long)c->atoms.size(), c->atoms.empty() ? nullptr : c->atoms.data());
    for (Copy *c : taken)
        copyRelease(c);
}

void through_scheduler_sendit_extended(t_through *x, t_scheduler *s, t_object *notify, long flags, symbol *sel,
                                       long ac, t_atom *av, through_freefn freefn, void *freearg)
{
    static symbol *const s_handlesend = gensym("handlesend");
    if (!x || !sel) {
        if (freefn)
            freefn(freearg);
        return;
    }
    Delivery d{systhread_ismainthread() ? nullptr : s, flags, sel, av ? ac : 0, av, freefn, freearg, nullptr};
    // A receiver may free the last user of the bus while it is delivered to.
    refAdd(x, 1);
    deliver(x, d);
    Private *p = priv(x);
    if (p && x->b_peerslock) {
        bool outer = !reading(x);
        if (!outer || systhread_rwlock_rdlock(x->b_peerslock) == 0) {
            // Peers waiting to join the list when the send began are served
            // after it; those made by this send's receivers are not.
            std::vector<t_through *> waiting;
            if (p->dirty.load(std::memory_order_acquire)) {
                std::lock_guard<std::mutex> g(p->leaf);
                waiting = p->added;
            }
            tl_reading.push_back(x);
            // Indexes, not iterators: the list does not change while it is
            // walked, but a nested send on this thread walks it too.
            for (size_t i = 0; i < p->peers.size(); ++i)
                deliver(p->peers[i], d);
            for (t_through *q : waiting)
                deliver(q, d);
            tl_reading.pop_back();
            if (outer) {
                systhread_rwlock_rdunlock(x->b_peerslock);
                applyDeferred(x);
            }
        }
    }
    if (notify)
        object_method(notify, s_handlesend, x->b_name, sel, (void *)(t_atom_long)d.ac, d.av);
    if (d.copy)
        copyRelease(d.copy);
    else if (freefn)
        freefn(freearg);
    through_detach(x);
}

void through_scheduler_sendit(t_through *x, t_scheduler *s, t_object *notify, long flags, symbol *sel, long ac,
                              t_atom *av)
{
    through_scheduler_sendit_extended(x, s, notify, flags, sel, ac, av, nullptr, nullptr);
}

void through_scheduler_bang(t_through *x, t_scheduler *s, t_object *notify, long flags)
{
    through_scheduler_sendit(x, s, notify, flags, ps_bang, 0, nullptr);
}

void through_scheduler_int(t_through *x, t_scheduler *s, t_object *notify, long flags, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    through_scheduler_sendit(x, s, notify, flags, ps_int, 1, &a);
}

void through_scheduler_float(t_through *x, t_scheduler *s, t_object *notify, long flags, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    through_scheduler_sendit(x, s, notify, flags, ps_float, 1, &a);
}

void through_scheduler_list(t_through *x, t_scheduler *s, t_object *notify, long flags, long ac, t_atom *av)
{
    through_scheduler_sendit(x, s, notify, flags, ps_list, ac, av);
}

void through_scheduler_anything(t_through *x, t_scheduler *s, t_object *notify, long flags, symbol *sel, long ac,
                                t_atom *av)
{
    through_scheduler_sendit(x, s, notify, flags, sel, ac, av);
}

void through_store(t_through *x, long ac, t_atom *av)
{
    if (!x)
        return;
    if (!av || ac < 0)
        ac = 0;
    if (x->b_ac != ac) {
        freestored(x);
        if (ac > 0) {
            x->b_av = reinterpret_cast<t_atom *>(sysmem_newptr((long)(ac * (long)sizeof(t_atom))));
            if (!x->b_av)
                return;
        }
        x->b_ac = ac;
    }
    std::copy(av, av + ac, x->b_av);
}

void through_getstored(t_through *x, long *ac, t_atom **av)
{
    if (ac)
        *ac = x ? (long)x->b_ac : 0;
    if (av)
        *av = x ? x->b_av : nullptr;
}

} // extern "C"
