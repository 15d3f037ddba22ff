// The system queue: a second main-thread queue, run at most once per flush
// interval and a throttle's worth of elements at a time, for work that can
// be coalesced (redraws). Also the deferred calls that go through it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/workers.h"

using kiv::objsys::as_method;

namespace kiv::clocks {
// Defined with the other deferred calls (defer.cpp).
bool copyArgs(short argc, const t_atom *argv, short *outc, t_atom **outv);
} // namespace kiv::clocks

namespace {

// Keeps a list of queue elements and, in passes spaced by the flush interval, calls their
// functions with their arguments. sysqelem_set appends an element, sysqelem_dequeue pops from the
// front, and sysqelem_unset or sysqelem_purgeowner takes elements out early. A deferred call is a
// record with copied arguments that rides on an element of its own; both are freed after it runs.
// One recursive region guards the list and the queued flags, and it is left before an element's
// function is called.
struct SysDeferCall {
    t_object ob;
    t_object *target;
    symbol *sel;
    method fn;
    short argc;
    t_atom *argv;
    // The element that carries this record. Its arg points back here, and freeing the record frees
    // the element too.
    t_sysqelem *q;
};

t_class *s_class = nullptr;
t_class *s_deferClass = nullptr;
// Guards s_queue together with the queued flags; a flag is 1 while its element is in the list.
t_critical s_region = nullptr;
std::list<t_sysqelem *> s_queue;
std::atomic<long> s_throttle{1000};
std::atomic<double> s_flushInterval{1000.0 / 30.0};
double s_lastPass = 0; // main thread only

bool isObject(const void *p) { return p && static_cast<const t_object *>(p)->o_magic == OB_MAGIC; }

void *newMethod(void *arg, method fn, void *spare1, void *spare2) { return sysqelem_new(arg, fn, spare1, spare2); }
// Freeing an element unqueues it first, so the list keeps no pointer to freed memory.
void freeMethod(t_sysqelem *x) { sysqelem_unset(x); }

void deferFree(SysDeferCall *r)
{
    if (r->argv)
        sysmem_freeptr(r->argv);
    r->argv = nullptr;
    r->argc = 0;
    // There is no element yet when defer_sys_low gives up half-way.
    if (t_sysqelem *q = r->q) {
        r->q = nullptr;
        sysqelem_free(q);
    }
}

void deferRun(SysDeferCall *r, t_sysqelem *)
{
    // A target that no longer carries the object magic is skipped; a null target is allowed and
    // passed on as null.
    if (r->fn && (!r->target || isObject(r->target)))
        reinterpret_cast<defer_fn>(reinterpret_cast<void (*)()>(r->fn))(r->target, r->sel, r->argc, r->argv);
    // Through deferFree this also frees the element whose function is running, so neither may be
    // touched afterwards.
    object_free(r);
}

// The entry points that need the region or the classes call this themselves, so none depends on an
// earlier sysqelem_initclass.
void setUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        critical_new(&s_region);
        t_class *c = class_new("sysqelem", as_method(newMethod), as_method(freeMethod), sizeof(t_sysqelem),
                               nullptr, A_CANT, 0);
        if (c) {
            class_addmethod(c, as_method(sysqelem_set), "set", 0);
            class_addmethod(c, as_method(sysqelem_unset), "unset", 0);
            class_register(CLASS_NOBOX, c);
        }
        s_class = c;
        s_deferClass = class_new("", nullptr, as_method(deferFree), sizeof(SysDeferCall), nullptr, 0);
    });
}

} // namespace

extern "C" {

void sysqelem_initclass(void) { setUp(); }

t_sysqelem *sysqelem_new(void *arg, method fn, void *spare1, void *spare2)
{
    setUp();
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_sysqelem *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->spare1 = spare1;
    x->spare2 = spare2;
    x->fn = fn;
    x->arg = arg;
    x->queued = 0;
    x->purgeowner = nullptr;
    return x;
}

void sysqelem_setowner(t_sysqelem *x, t_object *owner)
{
    if (!x)
        return;
    x->purgeowner = owner;
    if (isObject(owner))
        object_obex_needsqueuepurge_set(owner, 1);
}

void sysqelem_set(t_sysqelem *x)
{
    if (!x)
        return;
    setUp();
    critical_enter(s_region);
    // Setting a queued element again changes nothing: three sets before a pass give one call, at
    // the first one's place.
    if (!x->queued) {
        try {
            s_queue.push_back(x);
            x->queued = 1;
        } catch (...) {
            // No memory: the element stays unqueued.
        }
    }
    critical_exit(s_region);
    kiv::tick::wake();
}


void sysqelem_unset(t_sysqelem *x)
{
    if (!x)
        return;
    setUp();
    critical_enter(s_region);
    if (x->queued) {
        s_queue.remove(x);
        x->queued = 0;
    }
    critical_exit(s_region);
}

void sysqelem_free(t_sysqelem *x)
{
    if (x)
        object_free(x);
}

void sysqelem_dequeue(void)
{
    setUp();
    double now = systimer_gettime();
    // With an interval of 33.3 ms and a last pass at 100, a call at 120 returns and one at 134
    // runs. The absolute value keeps a clock that was set back from blocking passes.
    if (std::fabs(now - s_lastPass) <= s_flushInterval.load())
        return;
    // Only what was queued when the pass began: an element queued again by
    // its own call waits for the next pass.
    critical_enter(s_region);
    // With 1500 elements queued and a throttle of 1000, this pass takes 1000 and leaves 500.
    long n = std::min<long>(s_throttle.load(), long(s_queue.size()));
    critical_exit(s_region);
    for (long i = 0; i < n; i++) {
        critical_enter(s_region);
        // An earlier call in this pass may have unset or freed elements counted in n.
        if (s_queue.empty()) {
            critical_exit(s_region);
            break;
        }
        t_sysqelem *x = s_queue.front();
        s_queue.pop_front();
        x->queued = 0;
        method fn = x->fn;
        void *arg = x->arg;
        critical_exit(s_region);
        // The element may be freed or queued again by its own function.
        if (fn)
            reinterpret_cast<sysqelem_fn>(reinterpret_cast<void (*)()>(fn))(arg, x);
    }
    // Taken after the calls, so a slow pass is still followed by a full interval for other work.
    s_lastPass = systimer_gettime();
}

void sysqelem_setthrottle(long n, long *old)
{
    long was = s_throttle.load();
    if (old)
        *old = was;
    // -1 only asks for the current value. A throttle of 0 makes passes run nothing.
    if (n != -1)
        s_throttle.store(n);
}

double sysqelem_setflushinterval(double ms)
{
    double was = s_flushInterval.load();
    // Zero, negative, infinite and NaN values leave the interval alone, so passing 0 just reads
    // it.
    if (ms > 0 && std::isfinite(ms))
        s_flushInterval.store(ms);
    return was;
}

void sysqelem_purgeowner(t_object *owner)
{
    if (!owner || !s_region)
        return;
    std::vector<SysDeferCall *> records;
    critical_enter(s_region);
    for (auto it = s_queue.begin(); it != s_queue.end();) {
        t_sysqelem *x = *it;
        if (x->purgeowner != owner) {
            ++it;
            continue;
        }
        it = s_queue.erase(it);
        x->queued = 0;
        // An ordinary element is only unqueued, but a deferred call's record has no other owner
        // and must be freed.
        if (x->fn == as_method(deferRun))
            records.push_back(static_cast<SysDeferCall *>(x->arg));
    }
    critical_exit(s_region);
    // Freed after the walk and outside the region, because object_free runs free methods that
    // enter it again.
    for (SysDeferCall *r : records)
        object_free(r);
}

// Always queues; the call is owned by its target, so freeing the target
// removes it before it can reach freed memory.
void *defer_sys_low(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv)
{
    setUp();
    if (!s_deferClass)
        return nullptr;
    auto *r = static_cast<SysDeferCall *>(object_alloc(s_deferClass));
    if (!r)
        return nullptr;
    r->target = static_cast<t_object *>(ob);
    r->sel = sym;
    r->fn = fn;
    r->q = nullptr;
    // The arguments are copied because the caller's atoms need not live until the call runs.
    if (!kiv::clocks::copyArgs(argc, argv, &r->argc, &r->argv)) {
        object_free(r);
        return nullptr;
    }
    r->q = sysqelem_new(r, as_method(deferRun), nullptr, nullptr);
    if (!r->q) {
        object_free(r);
        return nullptr;
    }
    if (isObject(r->target))
        sysqelem_setowner(r->q, r->target);
    sysqelem_set(r->q);
    return r;
}

} // extern "C"

bool kiv::clocks::sysQueueEmpty()
{
    setUp();
    critical_enter(s_region);
    // Only a snapshot: another thread may queue an element as soon as the region is left.
    const bool empty = s_queue.empty();
    critical_exit(s_region);
    return empty;
}
