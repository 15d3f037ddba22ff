// Schedulers: each owns a time-sorted clock list, an every-poll list, a
// logical time, a clock region and a poll region. The global one's poll
// region is the global critical region.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/eventcontext.h"
#include "core/kernel/threadstate.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/legacy.h"
#include "kiv/timer.h"

using namespace kiv::clocks;
using kiv::objsys::as_method;

namespace {

// Runs timed callbacks in logical time. Clocks wait in lists sorted by due time, and a run takes
// the due ones off the head one by one and calls their functions. Nearly everything first goes
// through effective(), which maps a null or chained scheduler to the global one, so a chained
// scheduler's clocks sit in the global list and are told apart by c_sched. Each thread has a
// current scheduler in its thread state; null there stands for the global one. The class, the
// global scheduler and the main scheduler are made on first use, and the atomic counters tell
// whether any independent scheduler exists.
t_class *s_schedulerClass = nullptr;
std::atomic<t_scheduler *> s_global{nullptr};
std::atomic<t_scheduler *> s_main{nullptr};
std::mutex s_mainLock;
// Counts schedulers that scheduler_new finished; the free method takes them off again. s_chained
// counts the chained ones among them, so both must change in step with creation, freeing and
// chaining.
std::atomic<int32_t> s_count{0};
std::atomic<int32_t> s_chained{0};
// The most clocks one run may call. With 30 due and the default 20, the last 10 wait for the next
// run.
std::atomic<long> s_throttle{20};
std::atomic<double> s_slop{25.0};
// Set by stop() and cleared by sched_restart. While it is set, a run empties its clock list
// instead of calling anything.
std::atomic<bool> s_stopped{false};

bool isObject(const void *p) { return p && static_cast<const t_object *>(p)->o_magic == OB_MAGIC; }

t_scheduler *currentRaw() { return reinterpret_cast<t_scheduler *>(kiv_threadstate_get().currentScheduler); }
void setCurrentRaw(t_scheduler *s) { kiv_threadstate_get().currentScheduler = reinterpret_cast<object *>(s); }

// Empties a clock list; its clocks become unset. The caller holds its region.
void emptyLocked(t_clock **head)
{
    for (t_clock *c = *head; c;) {
        t_clock *next = c->c_next;
        c->c_next = nullptr;
        c->c_list = nullptr;
        c = next;
    }
    *head = nullptr;
}

// The s_chained flag must still be intact here, since effective() uses it to find the list that
// holds the clocks. From a shared global list only the clocks whose c_sched is this scheduler are
// taken out.
void scheduler_freemethod(t_scheduler *s)
{
    if (currentRaw() == s)
        setCurrentRaw(nullptr);
    t_scheduler *e = effective(s);
    critical_enter(e->s_clockregion);
    for (t_clock **pp = &e->s_clocks; *pp;) {
        t_clock *c = *pp;
        if (c->c_sched == s) {
            *pp = c->c_next;
            c->c_next = nullptr;
            c->c_list = nullptr;
        } else {
            pp = &c->c_next;
        }
    }
    critical_exit(e->s_clockregion);
    critical_enter(s->s_clockregion);
    emptyLocked(&s->s_everypoll);
    critical_exit(s->s_clockregion);
    // Both lists must be done with before this point, as each was edited inside a region that is
    // now freed.
    critical_free(s->s_clockregion);
    critical_free(s->s_pollregion);
    s->s_clockregion = s->s_pollregion = nullptr;
    if (s->s_chained)
        s_chained.fetch_sub(1);
    s_count.fetch_sub(1);
    if (s_main.load() == s)
        s_main.store(nullptr);
}

void *scheduler_newmethod(void) { return scheduler_new(); }

// "chaintoglobal": 1 while chained; writing an integer chains or unchains.
t_atom_long chaintoglobalGet(t_scheduler *s, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, s->s_chained ? 1 : 0);
    return KERNEL_ERR_NONE;
}

t_atom_long chaintoglobalSet(t_scheduler *s, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    scheduler_chaintoglobal(s, atom_getlong(av) != 0);
    return KERNEL_ERR_NONE;
}

void addAttributes(t_class *c)
{
    // The owner is set by the program only: the scheduler is freed with it.
    if (t_object *a = attr_offset_new("owner", gensym("object"), attr_flag_set_opaque_user, nullptr, nullptr,
                                      long(offsetof(t_scheduler, s_owner))))
        class_addattr(c, a);
    if (t_object *a = attribute_new("chaintoglobal", gensym("long"), 0, as_method(chaintoglobalGet),
                                    as_method(chaintoglobalSet)))
        class_addattr(c, a);
}

t_class *schedulerClass()
{
    // The class is tried for once only. If class_new fails, s_schedulerClass stays null and later
    // calls to scheduler_new return null.
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *c = class_new("scheduler", as_method(scheduler_newmethod), as_method(scheduler_freemethod),
                               sizeof(t_scheduler), nullptr, 0);
        if (c)
            class_register(gensym("nobox"), c);
        s_schedulerClass = c;
    });
    // Attributes need the running object system; a class made before it
    // starts gets them from scheduler_init, one of its start-up steps.
    if (s_schedulerClass && obex_isinit()) {
        // A second flag, apart from the class's own, because the class may be made long before the
        // object system is up; the first call after that adds the attributes, once.
        static std::once_flag attrOnce;
        std::call_once(attrOnce, [] { addAttributes(s_schedulerClass); });
    }
    return s_schedulerClass;
}

t_scheduler *global()
{
    t_scheduler *g = s_global.load(std::memory_order_acquire);
    if (!g) {
        scheduler_init();
        g = s_global.load(std::memory_order_acquire);
    }
    return g;
}

} // namespace

namespace kiv::clocks {

// The result's clock list and regions are the ones to use for the clocks of s. The every-poll list
// is not shared this way: it stays with s itself even while chained.
t_scheduler *effective(t_scheduler *s)
{
    if (!s)
        return global();
    return s->s_chained ? global() : s;
}

long pollThrottle() { return s_throttle.load(); }
double slop() { return s_slop.load(); }
void stop() { s_stopped.store(true); }
bool stopped() { return s_stopped.load(); }
long schedulerCount() { return s_count.load(); }
long chainedCount() { return s_chained.load(); }

void bumpEvent()
{
    evnum_incr();
}

// Takes the argument and function by value rather than the clock, because the function may free
// its own clock. The event context is closed again even when there is no function.
void runClock(t_object *arg, method fn)
{
    eventcontext_begin(4, 0, nullptr, arg);
    if (fn)
        reinterpret_cast<void (*)(void *)>(fn)(arg);
    eventcontext_end();
}

// The takeover record, where there is one, carries its own copy of the time, so both are written
// together.
void setGlobalTime(double t)
{
    global()->s_time = t;
    if (t_takeover *r = systimer_takeover())
        r->time = t;
}

// Unlike scheduler_getglobal(1), this does not create the main scheduler; null means nobody has
// asked for it yet.
t_scheduler *mainSchedulerIfMade() { return s_main.load(std::memory_order_acquire); }

} // namespace kiv::clocks

extern "C" {

void scheduler_init(void)
{
    schedulerClass(); // also when the global scheduler came first
    static std::once_flag once;
    std::call_once(once, [] {
        schedulerClass();
        // scheduler_new must not call global() on this path: with s_global still null that would
        // enter this same call_once again.
        t_scheduler *g = scheduler_new();
        if (!g)
            return;
        s_global.store(g, std::memory_order_release);
        // The global region becomes this scheduler's poll region.
        critical_setglobal(g->s_pollregion);
    });
}

t_scheduler *scheduler_new(void)
{
    t_class *k = schedulerClass();
    if (!k)
        return nullptr;
    auto *s = static_cast<t_scheduler *>(object_alloc(k));
    if (!s)
        return nullptr;
    s->s_owner = nullptr;
    s->s_clocks = nullptr;
    s->s_everypoll = nullptr;
    s->s_time = 0;
    s->s_clockregion = nullptr;
    s->s_pollregion = nullptr;
    s->s_chained = 0;
    critical_new(&s->s_clockregion);
    critical_new(&s->s_pollregion);
    if (!s->s_clockregion || !s->s_pollregion) {
        critical_free(s->s_clockregion);
        critical_free(s->s_pollregion);
        s->s_clockregion = s->s_pollregion = nullptr;
        // Freed as raw memory, not as an object, so the free method does not run; it would lower
        // s_count, which has not been raised yet.
        s->s_ob.o_magic = 0;
        sysmem_freeptr(s);
        return nullptr;
    }
    s_count.fetch_add(1);
    return s;
}

t_scheduler *scheduler_getglobal(long which)
{
    if (which != 1)
        return global();
    t_scheduler *m = s_main.load(std::memory_order_acquire);
    if (m)
        return m;
    std::lock_guard<std::mutex> lock(s_mainLock);
    // Looked up again under the lock, since another thread may have made it between the first look
    // and here. If creation fails, null is stored and the next call tries again.
    m = s_main.load();
    if (!m) {
        global();
        m = scheduler_new();
        s_main.store(m, std::memory_order_release);
    }
    return m;
}

t_scheduler *scheduler_fromobject(t_object *x)
{
    // Without an obex an object names neither a scheduler nor a patcher.
    if (isObject(x) && object_obex_get(x)) {
        static symbol *poundS = gensym("#S");
        static symbol *poundP = gensym("#P");
        t_object *s = nullptr;
        if (object_obex_lookup(x, poundS, &s) == KERNEL_ERR_NONE && isObject(s))
            return reinterpret_cast<t_scheduler *>(s);
        t_object *p = nullptr;
        if (object_obex_lookup(x, poundP, &p) == KERNEL_ERR_NONE && isObject(p)) {
            s = nullptr;
            if (object_obex_lookup(p, poundS, &s) == KERNEL_ERR_NONE && isObject(s)) {
                // Stored on the object itself, so its next lookup ends at the first step without
                // going through the patcher.
                object_obex_storeflags(x, poundS, s, OBJ_FLAG_DATA);
                return reinterpret_cast<t_scheduler *>(s);
            }
        }
    }
    return global();
}

t_scheduler *scheduler_get(void)
{
    t_scheduler *s = currentRaw();
    return s ? s : global();
}

// Passing null makes the thread follow the global scheduler again. The result names the global one
// where nothing was set, so callers need not handle that case apart.
t_scheduler *scheduler_set(t_scheduler *s)
{
    t_scheduler *prev = currentRaw();
    setCurrentRaw(s);
    return prev ? prev : global();
}

void scheduler_gettime(t_scheduler *s, double *time)
{
    if (!time)
        return;
    t_scheduler *g = global();
    if (!s || s->s_chained) {
        *time = g->s_time;
        return;
    }
    // Zero is read as "never run", and the scheduler then starts from the global time. With the
    // global at 5000, a new one reports 5000 and keeps it until it is run or set.
    if (s->s_time == 0)
        s->s_time = g->s_time;
    *time = s->s_time;
}

void scheduler_settime(t_scheduler *s, double time)
{
    if (!s) {
        setGlobalTime(time);
        return;
    }
    s->s_time = time;
}

void scheduler_shift(t_scheduler *s, double delta)
{
    if (!s)
        return;
    t_scheduler *e = effective(s);
    critical_enter(e->s_clockregion);
    s->s_time += delta;
    for (t_clock *c = s->s_clocks; c; c = c->c_next)
        if (c->c_sched == s) {
            // Time and key move by the same delta as the scheduler's own time, so the wait is
            // unchanged: at 100 with a clock due at 150, a delta of 20 gives 120 and 170.
            c->c_time += delta;
            c->c_key += delta;
        }
    critical_exit(e->s_clockregion);
}

void scheduler_run(t_scheduler *s, double until) { scheduler_run_flags(s, 0, until); }

void scheduler_run_flags(t_scheduler *s, long flags, double until)
{
    if (!s)
        s = global();
    // With SCHEDULER_FLAG_NOREGIONS neither region is entered, so the caller must keep other
    // threads off this scheduler.
    bool regions = !(flags & SCHEDULER_FLAG_NOREGIONS);
    if (s_stopped.load()) {
        if (regions)
            critical_enter(s->s_clockregion);
        emptyLocked(&s->s_clocks);
        if (regions)
            critical_exit(s->s_clockregion);
        return;
    }
    long throttle = s_throttle.load();
    double slopms = s_slop.load();
    if (!(flags & SCHEDULER_FLAG_MAINTHREAD))
        systhread_timerstacksetup();
    // If the poll region is busy the run gives up at once and does no work, leaving the time as it
    // was. Past this line the region is held, so a new early return would have to leave it.
    if (regions && critical_tryenter(s->s_pollregion) != 0)
        return;
    bumpEvent();
    t_scheduler *prev = currentRaw();
    // Lets clock functions that call scheduler_get find the scheduler running them. The raw
    // previous value is put back at the end, so null stays null.
    setCurrentRaw(s);

    for (t_clock *c = s->s_everypoll; c;) {
        t_clock *next = c->c_next;
        runClock(c->c_arg, c->c_fn);
        c = next;
    }

    if (regions)
        critical_enter(s->s_clockregion);
    for (long i = 0; i < throttle; i++) {
        // The head is read afresh each turn, because the function just called may have set or
        // unset clocks.
        t_clock *c = s->s_clocks;
        if (!c || until < c->c_time)
            break;
        // Lateness is measured from the scheduler's present time. At 90 with a slop of 25, a clock
        // with key and time 95 runs at 95; one with key 60 is 30 late and runs at until.
        s->s_time = (s->s_time - c->c_key < slopms) ? c->c_time : until;
        s->s_clocks = c->c_next;
        // Unset before its function is called, so the function may set the same clock again.
        c->c_next = nullptr;
        c->c_list = nullptr;
        t_object *arg = c->c_arg;
        method fn = c->c_fn;
        // The clock region is released during the call, so other threads can set clocks meanwhile;
        // the poll region stays held.
        if (regions)
            critical_exit(s->s_clockregion);
        runClock(arg, fn);
        if (regions)
            critical_enter(s->s_clockregion);
    }
    if (regions)
        critical_exit(s->s_clockregion);
    s->s_time = until;
    if (regions)
        critical_exit(s->s_pollregion);
    setCurrentRaw(prev);
}

void scheduler_tickmainthread(void)
{
    t_scheduler *m = s_main.load(std::memory_order_acquire);
    if (!m)
        return;
    double now = global()->s_time;
    if (m->s_clocks)
        scheduler_run_flags(m, SCHEDULER_FLAG_MAINTHREAD, now);
    else
        m->s_time = now;
}

void scheduler_chaintoglobal(t_scheduler *s, long chain)
{
    // Both sides are reduced to yes or no, so asking for the present state changes nothing and
    // s_chained is not counted twice.
    if (!s || (s->s_chained != 0) == (chain != 0))
        return;
    t_scheduler *old = effective(s);
    // Moving a clock locks both lists; take both regions here in one fixed
    // order so chaining and unchaining never wait on each other the other way.
    t_critical from = old->s_clockregion;
    t_critical to = (chain ? global() : s)->s_clockregion;
    // std::less gives pointers a total order, which a plain < does not promise for unrelated ones.
    t_critical first = std::less<t_critical>()(from, to) ? from : to;
    t_critical second = first == from ? to : from;
    critical_enter(first);
    critical_enter(second);
    s_chained.fetch_add(chain ? 1 : -1);
    // Must change before the clocks are set again below, since effective() picks their new list by
    // this flag.
    s->s_chained = chain ? 1 : 0;
    // Collected first, because moving a clock relinks the very list being walked.
    std::vector<t_clock *> mine;
    for (t_clock *c = old->s_clocks; c; c = c->c_next)
        if (c->c_sched == s)
            mine.push_back(c);
    // Setting a clock moves it into the new effective list; offsets are dropped.
    for (t_clock *c : mine)
        clock_fset2(c, c->c_time, 0);
    critical_exit(second);
    critical_exit(first);
}

void scheduler_purgeclocks(t_scheduler *s, t_object *owner)
{
    if (!s || !owner)
        return;
    // Scheduled calls are only gathered during the purge and freed after both regions have been
    // left.
    std::vector<t_clock *> records;
    auto purge = [&](t_clock **head) {
        // Walking by the address of the link lets the head and a middle clock be removed in the
        // same way.
        for (t_clock **pp = head; *pp;) {
            t_clock *c = *pp;
            if (c->c_purgeowner == owner && clock_scheduler(c) == s) {
                *pp = c->c_next;
                c->c_next = nullptr;
                c->c_list = nullptr;
                if (isScheduledCall(c))
                    records.push_back(c);
            } else {
                pp = &c->c_next;
            }
        }
    };
    t_scheduler *e = effective(s);
    critical_enter(e->s_clockregion);
    purge(&e->s_clocks);
    critical_exit(e->s_clockregion);
    // Every-poll clocks of a freed owner would otherwise run on every poll.
    critical_enter(s->s_clockregion);
    purge(&s->s_everypoll);
    critical_exit(s->s_clockregion);
    for (t_clock *c : records)
        schedule_purgefree(c);
}

long scheduler_any_threads_possible(void)
{
    if (char *od = systimer_overdriveflag(); od && __atomic_load_n(od, __ATOMIC_RELAXED))
        return 1;
    // The global and main schedulers do not count as independent. With 4 schedulers, both of these
    // made and 1 chained, 4 - 1 - 2 leaves 1 and the answer is 1; with 2 chained it is 0.
    long fixed = (s_global.load() ? 1 : 0) + (s_main.load() ? 1 : 0);
    return (s_count.load() - s_chained.load() - fixed) > 0 ? 1 : 0;
}

// These three answer for the moment only: chaining or unchaining s afterwards changes which region
// and list apply.
t_critical scheduler_get_clock_critical(t_scheduler *s) { return effective(s)->s_clockregion; }
t_critical scheduler_get_timer_critical(t_scheduler *s) { return effective(s)->s_pollregion; }
t_clock **scheduler_getclkset(t_scheduler *s) { return &effective(s)->s_clocks; }

long sched_setpollthrottle(long n, long *old)
{
    long was = s_throttle.load();
    if (old)
        *old = was;
    // -1 only asks for the present value. Here as in sched_setslop, the previous value is both
    // stored in old and returned.
    if (n != -1)
        s_throttle.store(n);
    return was;
}

double sched_setslop(double *old, double slopms)
{
    double was = s_slop.load();
    if (old)
        *old = was;
    if (slopms != -1)
        s_slop.store(slopms);
    return was;
}

void sched_restart(void) { s_stopped.store(false); }

} // extern "C"
