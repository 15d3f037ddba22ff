// The general free path every object ends through.
#include <atomic>
#include <mutex>

#include "core/kernel/obex_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// The depth of freeing in progress, kept per thread so that the free of
// every object moves it without a locked instruction: each thread owns a
// slot for as long as it runs; threads past the slots share one counter.
// within_freeobject adds them up.
struct alignas(64) DepthSlot {
    std::atomic<long> depth{0};
    std::atomic<bool> taken{false};
};
constexpr int kDepthSlots = 64;
DepthSlot s_depthSlots[kDepthSlots];
std::atomic<long> s_sharedDepth{0};

thread_local DepthSlot *t_depthSlot = nullptr;
thread_local bool t_depthShared = false;

struct DepthSlotReturn {
    ~DepthSlotReturn()
    {
        if (DepthSlot *d = t_depthSlot) {
            t_depthSlot = nullptr;
            t_depthShared = true; // frees while the thread ends count in the shared one
            // A thread that ends inside a free (it should not) leaves its
            // depth with the shared count, where its later leaving lands.
            if (long left = d->depth.exchange(0, std::memory_order_acq_rel))
                s_sharedDepth.fetch_add(left, std::memory_order_acq_rel);
            d->taken.store(false, std::memory_order_release);
        }
    }
};
thread_local DepthSlotReturn t_depthReturn;

__attribute__((noinline)) DepthSlot *claimDepthSlot()
{
    if (t_depthShared)
        return nullptr;
    for (DepthSlot &d : s_depthSlots) {
        bool expected = false;
        if (!d.taken.load(std::memory_order_relaxed) &&
            d.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            // A slot is handed back at depth 0 (a thread ends outside any free).
            (void)&t_depthReturn;
            t_depthSlot = &d;
            return &d;
        }
    }
    t_depthShared = true;
    return nullptr;
}

inline void freeDepthAdd(long n)
{
    DepthSlot *d = t_depthSlot;
    if (!d && !(d = claimDepthSlot())) {
        s_sharedDepth.fetch_add(n, std::memory_order_acq_rel);
        return;
    }
    d->depth.store(d->depth.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

struct FreeDepth {
    FreeDepth() { freeDepthAdd(1); }
    ~FreeDepth() { freeDepthAdd(-1); }
    FreeDepth(const FreeDepth &) = delete;
    FreeDepth &operator=(const FreeDepth &) = delete;
};

symbol *sym_willfree()
{
    static symbol *s = gensym("willfree");
    return s;
}

// Free methods up the superclass chain. A subclass that inherited its
// superclass's free method holds the same function: each runs once.
void callFreeMethods(t_object *x, t_class *c)
{
    if (!c)
        return;
    if (!c->c_superclass) {
        // Most classes have no superclass: one method, no bookkeeping.
        if (method f = c->c_freefun)
            reinterpret_cast<void (*)(void *)>(f)(x);
        return;
    }
    method done[16];
    int ndone = 0;
    for (t_class *k = c; k; k = k->c_superclass) {
        method f = k->c_freefun;
        if (!f)
            continue;
        bool seen = false;
        for (int i = 0; i < ndone; i++)
            seen |= done[i] == f;
        if (seen)
            continue;
        if (ndone < 16)
            done[ndone++] = f;
        reinterpret_cast<void (*)(void *)>(f)(x);
    }
}

void purgeClocksAndQueues(t_object *x, t_scheduler *sched)
{
    const t_atom_long flags = object_obex_flags_get(x);
    if (flags & OBEX_FLAG_NEEDSCHEDPURGE) {
        t_scheduler *global = scheduler_getglobal(0);
        t_scheduler *mainThread = scheduler_getglobal(1);
        if (sched)
            scheduler_purgeclocks(sched, x);
        if (global && global != sched)
            scheduler_purgeclocks(global, x);
        if (mainThread && mainThread != sched && mainThread != global)
            scheduler_purgeclocks(mainThread, x);
    }
    if (flags & OBEX_FLAG_NEEDSQUEUEPURGE)
        sched_purgeqelems(x);
}

// Inlets and outlets are objects whose free methods unlink them from their
// owner's list; a record that stays at the head would be freed twice.
void freeLinked(void **head)
{
    while (void *r = *head) {
        freeobject(r);
        if (*head == r)
            break;
    }
}

// The global scheduler, asked for once: it is made once and never replaced.
t_scheduler *globalScheduler()
{
    static std::atomic<t_scheduler *> known{nullptr};
    t_scheduler *g = known.load(std::memory_order_acquire);
    if (!g) {
        g = scheduler_getglobal(0);
        known.store(g, std::memory_order_release);
    }
    return g;
}

// The free of an object with no obex and no box: nothing observes, names,
// schedules or locks it, so only its free methods run (they may still make
// an obex, which then goes), the counters move, the magic is cleared and
// the block goes back. The same steps as finishFree's, decided once here.
void freePlain(t_object *x, t_class *c)
{
    {
        FreeDepth depth;
        if (c->c_superclass)
            callFreeMethods(x, c);
        else if (method f = c->c_freefun)
            reinterpret_cast<void (*)(void *)>(f)(x); // the one free method, called here
        if (kiv::obex::has_obex(x, c)) {
            purgeClocksAndQueues(x, scheduler_getglobal(0));
            object_obex_free_internal(x);
        }
    }
    // An owner of the global scheduler frees it (it has no obex of its own
    // to name a scheduler).
    if (t_scheduler *sched = globalScheduler(); sched && sched->s_owner == x && &sched->s_ob != x)
        freeobject(sched);
    if (!c->c_tiny) {
        if (x->o_outlet)
            freeLinked(reinterpret_cast<void **>(&x->o_outlet));
        if (x->o_inlet)
            freeLinked(reinterpret_cast<void **>(&x->o_inlet));
    }
    if (g_kiv_overflow_owner == x)
        g_kiv_overflow_owner = nullptr;
    // Posts still waiting for the console's pass must not name it.
    kiv::console::forget(x);
    x->o_magic = 0;
    sysmem_freeptr(x);
}

} // namespace

namespace {

// The free itself; hadObex tells whether x had an obex when its last
// reference went. Without one nothing observes, names or schedules for x:
// notify and unregister would find no record (most objects freed are
// container entries and lists). Its free methods may still make one.
void finishFree(t_object *x, bool hadObex)
{
    if (hadObex)
        object_notify(x, sym_willfree(), nullptr);

    t_class *c = x->o_messlist ? kiv::objsys::messlist_class(x->o_messlist) : nullptr;
    // Only box objects take the free lock; an object without an obex names
    // no scheduler of its own.
    t_critical region = c && (c->c_flags & class_flag_box) ? freeobject_lock_enter(x) : nullptr;
    t_scheduler *sched = hadObex ? scheduler_fromobject(x) : scheduler_getglobal(0);
    freeDepthAdd(1);
    if (hadObex && object_unregister(x) != KERNEL_ERR_NONE) {
        // Still referenced after all: it lives on and may be told again.
        if (t_obexrecord *r = object_obex_record(x))
            __atomic_fetch_and(&r->flags, ~kiv::obex::OBEX_FLAG_FREEING, __ATOMIC_ACQ_REL);
        freeDepthAdd(-1);
        freeobject_lock_exit(region);
        return;
    }
    callFreeMethods(x, c);
    // Any obex goes, whatever the header: a short-header class may keep one
    // in a field of its own.
    if (object_obex_get(x)) {
        purgeClocksAndQueues(x, sched);
        object_obex_free_internal(x);
    }
    freeDepthAdd(-1);
    freeobject_lock_exit(region);

    if (sched && sched->s_owner == x && &sched->s_ob != x)
        freeobject(sched);
    if (c && !c->c_tiny) {
        freeLinked(reinterpret_cast<void **>(&x->o_outlet));
        freeLinked(reinterpret_cast<void **>(&x->o_inlet));
    }
    // The overflow report names this object: it must not outlive it.
    if (g_kiv_overflow_owner == x)
        g_kiv_overflow_owner = nullptr;
    // Posts still waiting for the console's pass must not name it.
    kiv::console::forget(x);
    x->o_magic = 0;
    sysmem_freeptr(x);
}

} // namespace

void kiv::obex::finish_free(t_object *x)
{
    finishFree(x, object_obex_get(x) != nullptr);
}

extern "C" {

long within_freeobject(void)
{
    long depth = s_sharedDepth.load(std::memory_order_acquire);
    for (const DepthSlot &d : s_depthSlots)
        depth += d.depth.load(std::memory_order_acquire);
    return depth;
}

t_critical freeobject_lock_enter(t_object *x)
{
    t_class *c = object_class(x);
    if (!c || !(c->c_flags & class_flag_box))
        return nullptr;
    t_critical region = scheduler_get_timer_critical(scheduler_fromobject(x));
    if (!region)
        region = critical_getglobal(); // no scheduler yet: the global poll region
    critical_enter(region);
    return region;
}

void freeobject_lock_exit(t_critical region)
{
    if (region)
        critical_exit(region);
}

void freeobject(void *p)
{
    auto *x = static_cast<t_object *>(p);
    if (!x || x->o_magic != OB_MAGIC) {
        post("freeobject: %lx: bad object", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
        return;
    }
    // The obex is looked up once: without one, x has no references beyond
    // its owner's and no notification can hold it.
    t_class *c = x->o_messlist ? kiv::objsys::messlist_class(x->o_messlist) : nullptr;
    if (c && !(c->c_flags & class_flag_box) && !kiv::obex::has_obex(x, c)) {
        freePlain(x, c);
        return;
    }
    t_hashtab *obex = kiv::obex::obex_of(x, c);
    if (!obex) {
        finishFree(x, false);
        return;
    }
    // object_release_canfree, on the record found here.
    if (t_obexrecord *r = kiv::obex::record_of(obex); r && __atomic_sub_fetch(&r->refcount, 1, __ATOMIC_SEQ_CST) > 0)
        return;
    if (kiv::obex::defer_free(x))
        return; // a notification in progress finishes it
    kiv::obex::finish_free(x);
}

void obj_free(void *x)
{
    freeobject(x);
}

void freeraw(void *x, t_class *c, void *extra)
{
    if (!x)
        return;
    if (c && c->c_freefun)
        reinterpret_cast<void (*)(void *, t_class *, void *)>(c->c_freefun)(x, c, extra);
    sysmem_freeptr(x);
}

} // extern "C"
