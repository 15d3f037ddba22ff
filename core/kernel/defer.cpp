// Deferred calls (to the main thread's queue) and scheduled calls (on the
// target's scheduler).
#include <cstddef>
#include <cstring>
#include <mutex>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using kiv::objsys::as_method;

namespace kiv::clocks {

// Copies the atoms; false when there is no memory for them.
bool copyArgs(short argc, const t_atom *argv, short *outc, t_atom **outv)
{
    *outc = 0;
    *outv = nullptr;
    // No atoms counts as success, with count 0 and a null array. A null argv gives the same result
    // whatever argc says.
    if (argc <= 0 || !argv)
        return true;
    *outv = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(argc)));
    if (!*outv)
        return false;
    // The call runs later, when the caller's array may be gone. The copy is bytewise, so anything
    // the atoms point to is shared and not duplicated.
    std::memcpy(*outv, argv, sizeof(t_atom) * size_t(argc));
    *outc = argc;
    return true;
}

} // namespace kiv::clocks

namespace {

// One call waiting in the queue. It starts with an object header so that object_free can release
// it, owns argv and q, and merely points at its target. It is also the argument of its own queue
// element.
struct DeferCall {
    t_object ob;
    t_object *target;
    symbol *sel;
    method fn;
    short argc;
    t_atom *argv;
    t_qelem *q;
    short idle;
};

// The counterpart of DeferCall for a call that waits on a clock; it owns argv and clock.
struct ScheduledCall {
    t_object ob;
    t_object *target;
    symbol *sel;
    method fn;
    short argc;
    t_atom *argv;
    t_clock *clock;
    // Room for the "#S" entry that makeScheduled stores; setupClasses tells the class where this
    // field lies.
    struct _hashtab *obex;
    char toDefer; // hand the call to defer when the clock fires
};

t_class *s_deferClass = nullptr;
t_class *s_scheduleClass = nullptr;
symbol *s_idlepriority = nullptr;

bool isObject(const void *p) { return p && static_cast<const t_object *>(p)->o_magic == OB_MAGIC; }

void deferFreeMethod(DeferCall *r) { defer_free(r); }
void scheduleFreeMethod(ScheduledCall *r) { schedule_free(r); }

void setupClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_idlepriority = gensym("idlepriority");
        s_deferClass = class_new("", nullptr, as_method(deferFreeMethod), sizeof(DeferCall), nullptr, 0);
        s_scheduleClass =
            class_new("", nullptr, as_method(scheduleFreeMethod), sizeof(ScheduledCall), nullptr, 0);
        if (s_scheduleClass)
            class_obexoffset_set(s_scheduleClass, offsetof(ScheduledCall, obex));
    });
}

using kiv::clocks::copyArgs;

// Drops a call's atoms and frees its queue element or clock (handle).
template <typename Call, typename Handle>
void releaseCall(Call *r, Handle *Call::*handle, void (*freeHandle)(Handle *))
{
    // Each field is cleared once released, so running this again on the same record does nothing.
    if (r->argv)
        sysmem_freeptr(r->argv);
    r->argv = nullptr;
    r->argc = 0;
    if (Handle *h = r->*handle) {
        // Cleared before the handle is freed, so the record never points at a handle that is being
        // freed.
        r->*handle = nullptr;
        freeHandle(h);
    }
}

void callWith(method fn, t_object *target, symbol *sel, short argc, t_atom *argv)
{
    reinterpret_cast<defer_fn>(reinterpret_cast<void (*)()>(fn))(target, sel, argc, argv);
}

void deferRun(DeferCall *r)
{
    // A null target is allowed and the function still runs, with null. A target that is not null
    // but lacks the object magic makes the call be dropped.
    if (r->fn && (!r->target || isObject(r->target))) {
        // The event context may name this record as its object. The target is put in its place, so
        // that the function called sees the object it is meant for.
        if (t_eventcontext *ec = eventcontext_get(); ec && ec->ec_object == &r->ob)
            ec->ec_object = r->target;
        callWith(r->fn, r->target, r->sel, r->argc, r->argv);
    }
    // Runs on both paths, so a dropped call is released too. This also frees the queue element
    // that brought control here, through defer_free.
    object_free(r);
}

enum class Where { Back, Front };

DeferCall *makeDeferred(void *ob, method fn, symbol *sel, short argc, t_atom *argv, Where where)
{
    setupClasses();
    if (!s_deferClass)
        return nullptr;
    auto *r = static_cast<DeferCall *>(object_alloc(s_deferClass));
    if (!r)
        return nullptr;
    r->target = static_cast<t_object *>(ob);
    r->sel = sel;
    r->fn = fn;
    r->idle = 0;
    // Must be null before copyArgs can fail, because object_free leads to defer_free, which frees
    // whatever q holds. copyArgs clears argc and argv itself.
    r->q = nullptr;
    if (!copyArgs(argc, argv, &r->argc, &r->argv)) {
        object_free(r);
        return nullptr;
    }
    r->q = qelem_new(r, as_method(deferRun));
    if (!r->q) {
        object_free(r);
        return nullptr;
    }
    // Set only for front calls: the same selector given to defer_low leaves idle at 0.
    if (sel && sel == s_idlepriority && where == Where::Front)
        r->idle = 1;
    // Every call, "idlepriority" ones included, is owned by its target, so
    // freeing the target removes the call before it can reach freed memory.
    if (isObject(r->target))
        qelem_setowner(r->q, r->target);
    // Queued last, since the main thread may run the call at once and needs a complete record with
    // its owner set.
    if (where == Where::Front)
        qelem_front(r->q);
    else
        qelem_set(r->q);
    return r;
}

void fireScheduled(ScheduledCall *r)
{
    if (r->fn && (!r->target || isObject(r->target))) {
        // If defer has to queue the call it copies the atoms, so the record can be freed straight
        // afterwards in both cases.
        if (r->toDefer)
            defer(r->target, r->fn, r->sel, r->argc, r->argv);
        else
            callWith(r->fn, r->target, r->sel, r->argc, r->argv);
    }
    // Also frees the clock that is firing, through schedule_free. That is allowed because runClock
    // reads nothing of a clock after its function has run.
    object_free(r);
}

void makeScheduled(void *ob, method fn, double delay, symbol *sel, short argc, t_atom *argv, bool toDefer)
{
    setupClasses();
    if (!s_scheduleClass)
        return;
    auto *r = static_cast<ScheduledCall *>(object_alloc(s_scheduleClass));
    if (!r)
        return;
    r->target = static_cast<t_object *>(ob);
    r->sel = sel;
    r->fn = fn;
    r->clock = nullptr;
    r->toDefer = toDefer;
    if (!copyArgs(argc, argv, &r->argc, &r->argv)) {
        object_free(r);
        return;
    }
    // Stored before clock_new, which is given the record and asks scheduler_fromobject about it.
    // The entry is flagged as data because the scheduler is not an object for the record to free.
    object_obex_storeflags(r, gensym("#S"), reinterpret_cast<t_object *>(scheduler_fromobject(r->target)),
                           OBJ_FLAG_DATA);
    // clock_new does not mark any object for the purge, so the target is marked here.
    if (isObject(r->target))
        object_obex_needsschedpurge_set(r->target, 1);
    r->clock = clock_new(r, as_method(fireScheduled));
    if (!r->clock) {
        object_free(r);
        return;
    }
    // The clock's argument is the record, but its purge owner is the target, as it is the target's
    // end that makes the call pointless.
    clock_setowner(r->clock, isObject(r->target) ? r->target : nullptr);
    // Started last, since the clock may fire on another thread as soon as it is set, and firing
    // frees the record.
    clock_fdelay(r->clock, delay);
}

double targetTime(void *ob)
{
    double now = 0;
    scheduler_gettime(scheduler_fromobject(static_cast<t_object *>(ob)), &now);
    return now;
}

} // namespace

namespace kiv::clocks {

// Deferred calls are told apart from other queue elements by their function alone.
bool isDeferredCall(t_qelem *q) { return q && q->q_fn == as_method(deferRun); }

// Frees the record and not the element: the record owns q, and defer_free releases it along with
// the atoms.
void deferredPurgeFree(t_qelem *q) { object_free(q->q_arg); }

bool isScheduledCall(t_clock *c) { return c && c->c_fn == as_method(fireScheduled); }

// Frees the record, which takes the clock with it through schedule_free.
void schedule_purgefree(t_clock *c) { object_free(c->c_arg); }

} // namespace kiv::clocks

extern "C" {

void defer_init(void) { setupClasses(); }

void *defer(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv)
{
    if (!fn)
        return nullptr;
    // On the main thread the function runs before defer returns, with the caller's own atoms and
    // no check of the target. The null returned then does not mean failure.
    if (systhread_ismainthread()) {
        callWith(fn, static_cast<t_object *>(ob), sym, argc, argv);
        return nullptr;
    }
    return defer_low(ob, fn, sym, argc, argv);
}

void *defer_medium(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv)
{
    return defer(ob, fn, sym, argc, argv);
}

void *defer_low(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv)
{
    return makeDeferred(ob, fn, sym, argc, argv, Where::Back);
}

void *defer_front(void *ob, method fn, t_symbol *sym, short argc, t_atom *argv)
{
    return makeDeferred(ob, fn, sym, argc, argv, Where::Front);
}

// Releases what the record owns but not the record itself, since this is the work of its class's
// free method.
void defer_free(void *record)
{
    if (auto *r = static_cast<DeferCall *>(record))
        releaseCall(r, &DeferCall::q, qelem_free);
}

void schedule_free(void *record)
{
    if (auto *r = static_cast<ScheduledCall *>(record))
        releaseCall(r, &ScheduledCall::clock, clock_free);
}

void schedule_delay(void *ob, method fn, long delay, t_symbol *sym, short argc, t_atom *argv)
{
    makeScheduled(ob, fn, double(delay), sym, argc, argv, false);
}

void schedule_fdelay(void *ob, method fn, double delay, t_symbol *sym, short argc, t_atom *argv)
{
    makeScheduled(ob, fn, delay, sym, argc, argv, false);
}

void schedule(void *ob, method fn, long time, t_symbol *sym, short argc, t_atom *argv)
{
    // Turns an absolute time into a delay on the target's scheduler. At time 480 a call for 500
    // waits 20; at 520 the difference is -20, which becomes 0.
    double d = double(time) - targetTime(ob);
    makeScheduled(ob, fn, d < 0 ? 0 : d, sym, argc, argv, false);
}

void schedulef(void *ob, method fn, double time, t_symbol *sym, short argc, t_atom *argv)
{
    double d = time - targetTime(ob);
    makeScheduled(ob, fn, d < 0 ? 0 : d, sym, argc, argv, false);
}

void schedule_defer(void *ob, method fn, long delay, t_symbol *sym, short argc, t_atom *argv)
{
    // The delay runs on the target's scheduler as in schedule_delay, but the final true makes
    // fireScheduled pass the call to defer, so the function runs on the main thread.
    makeScheduled(ob, fn, double(delay), sym, argc, argv, true);
}

void schedule_fdefer(void *ob, method fn, double delay, t_symbol *sym, short argc, t_atom *argv)
{
    makeScheduled(ob, fn, delay, sym, argc, argv, true);
}

} // extern "C"
