// STAND-INS for the event context and the scheduler poll (see the header).
#include "core/standins/clocks_standins.h"

#include <new>

#include "core/clocks_internal.h"
#include "core/threadstate.h"
#include "kiv/sched.h"
#include "kiv/systhread.h"
#include "kiv/timer.h"

using namespace kiv::clocks;

namespace {

// A reference to the thread state's own slot, so assigning to current() changes the thread's
// context.
t_eventcontext *&current() { return reinterpret_cast<t_eventcontext *&>(kiv_threadstate_get().eventContext); }

} // namespace

extern "C" {

// Heap records only: the pool of the real event context is an optimisation.
t_eventcontext *eventcontext_begin(long cls, long variant, void *data, t_object *object)
{
    auto *ec = new (std::nothrow) t_eventcontext{cls, variant, data, object, nullptr, 1};
    if (!ec)
        return nullptr;
    // Contexts nest as a stack linked through ec_previous. Each begin that returned a record needs
    // one end on the same thread, or the outer context does not come back.
    ec->ec_previous = current();
    current() = ec;
    return ec;
}

void eventcontext_end(void)
{
    t_eventcontext *ec = current();
    if (!ec)
        return;
    current() = ec->ec_previous;
    delete ec;
}

t_eventcontext *eventcontext_get(void) { return current(); }

void sched_takepoll(long flag, double *t)
{
    if (!t)
        return;
    t_scheduler *g = scheduler_getglobal(0);
    if (!g)
        return;
    long throttle = pollThrottle();
    double slopms = slop();
    // Stopped: clocks set meanwhile are dropped.
    if (stopped()) {
        critical_enter(g->s_clockregion);
        // The next pointer is read before the links are cleared; clearing c_list marks the clock
        // as being in no list.
        for (t_clock *c = g->s_clocks; c;) {
            t_clock *next = c->c_next;
            c->c_next = nullptr;
            c->c_list = nullptr;
            c = next;
        }
        g->s_clocks = nullptr;
        critical_exit(g->s_clockregion);
        return;
    }
    if (flag == 0)
        systhread_timerstacksetup();
    // If the poll region can't be entered at once, this poll is given up rather than waited for.
    if (critical_tryenter(g->s_pollregion) != 0)
        return;
    double now = *t;
    g->s_time = now;
    bumpEvent();
    for (t_clock *c = g->s_everypoll; c;) {
        t_clock *next = c->c_next;
        runClock(c->c_arg, c->c_fn);
        c = next;
    }
    // Fires at most throttle clocks in one poll; those left over stay in the list for the next.
    for (long i = 0; i < throttle; i++) {
        g->s_time = now;
        critical_enter(g->s_clockregion);
        t_clock *c = g->s_clocks;
        // Only the head is tested, which relies on the list being ordered by c_key.
        if (!c || !(g->s_time >= c->c_key)) {
            critical_exit(g->s_clockregion);
            break;
        }
        // A clock that is only slightly late sees its own set time, so lateness does not add up.
        // With now 100, slop 5 and key 98, the lateness 2 gives c_time; with key 90 it is 10, and
        // s_time stays 100.
        if (g->s_time - c->c_key < slopms)
            g->s_time = c->c_time;
        g->s_clocks = c->c_next;
        c->c_next = nullptr;
        c->c_list = nullptr;
        t_object *arg = c->c_arg;
        method fn = c->c_fn;
        // The clock is unlinked and its argument and function copied before the region is left, so
        // the function runs without the lock and may set the clock again.
        critical_exit(g->s_clockregion);
        runClock(arg, fn);
    }
    g->s_time = now;
    critical_exit(g->s_pollregion);
}

void sched_poll(long flag)
{
    double t = systimer_getcurrenttime();
    sched_takepoll(flag, &t);
}

} // extern "C"
