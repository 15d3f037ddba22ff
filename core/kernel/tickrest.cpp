// Rest between main ticks: while nothing is queued and no clock the tick
// polls is due soon, the tick's timer sleeps until the next clock instead of
// ticking at every event interval; work arriving meanwhile wakes it.
#include <atomic>
#include <cmath>
#include <limits>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "kiv/midisys.h"
#include "kiv/msgtrace.h"
#include "kiv/sched.h"
#include "kiv/timer.h"
#include "midisystem/midisys_internal.h"

using namespace kiv::clocks;

namespace {

std::atomic<bool> s_resting{false};
std::atomic<kiv::tick::WakeHook> s_hook{nullptr};

bool overdriveOn() { return __atomic_load_n(systimer_overdriveflag(), __ATOMIC_RELAXED) != 0; }

// Logical milliseconds from now until the head clock of s is due, measured
// on the clock's time (key) against now; infinity for none.
double headSpan(t_scheduler *s, double now, bool byKey)
{
    critical_enter(s->s_clockregion);
    const t_clock *c = s->s_clocks;
    const double due = c ? (byKey ? c->c_key : c->c_time) : std::numeric_limits<double>::infinity();
    critical_exit(s->s_clockregion);
    // A key that compares unordered sorts first and runs at once.
    return std::isnan(due) ? 0 : due - now;
}

} // namespace

namespace kiv::tick {

void setWakeHook(WakeHook hook) { s_hook.store(hook); }

double idleSpan()
{
    if (g_msg_debug_intraceloop || !lowQueueEmpty() || !sysQueueEmpty())
        return 0;
    if (sysmidi_usingdriver() && !kiv::midisys::ringEmpty())
        return 0;
    double span = std::numeric_limits<double>::infinity();
    t_scheduler *g = scheduler_getglobal(0);
    if (!g)
        return span;
    // The next poll (and the main-thread scheduler, which follows the global
    // time) runs with the timer's time.
    const double now = systimer_getcurrenttime();
    // With overdrive on, the timer task polls the global clocks.
    if (!overdriveOn()) {
        critical_enter(g->s_clockregion);
        const bool everyPoll = g->s_everypoll != nullptr;
        critical_exit(g->s_clockregion);
        if (everyPoll)
            return 0;
        span = std::fmin(span, headSpan(g, now, true));
    }
    if (t_scheduler *m = mainSchedulerIfMade())
        span = std::fmin(span, headSpan(m, now, false));
    return span > 0 ? span : 0;
}

double beginRest(double minimumMs)
{
    // Set before looking, so that work queued while we look wakes us.
    s_resting.store(true, std::memory_order_seq_cst);
    const double span = idleSpan();
    if (span >= minimumMs && span > 0)
        return span;
    s_resting.store(false, std::memory_order_seq_cst);
    return 0;
}

void endRest() { s_resting.store(false, std::memory_order_seq_cst); }

bool resting() { return s_resting.load(std::memory_order_seq_cst); }

void wake()
{
    if (!s_resting.load(std::memory_order_seq_cst) || !s_resting.exchange(false, std::memory_order_seq_cst))
        return;
    if (WakeHook hook = s_hook.load())
        hook();
}

} // namespace kiv::tick
