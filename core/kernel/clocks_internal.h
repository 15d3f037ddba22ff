// What the clock, scheduler, queue and timer sources share.
#pragma once

#include <cstdint>

#include "kiv/sched.h"

namespace kiv::clocks {

// The scheduler whose lists and regions hold s's clocks.
t_scheduler *effective(t_scheduler *s);
// The clock's scheduler, the global one for null.
t_scheduler *clock_scheduler(t_clock *c);

// Poll settings read by every run.
long pollThrottle();
double slop();

// The command-period stop.
void stop();
bool stopped();

// Runs one clock inside a scheduler event context. The clock may be freed
// by its own function: nothing of it is read afterwards.
void runClock(t_object *arg, method fn);

// The calling thread's event serial number goes up (evnum_incr).
void bumpEvent();

// Live schedulers and chained ones.
long schedulerCount();
long chainedCount();

// The main-thread scheduler when it has been made, else null.
t_scheduler *mainSchedulerIfMade();
// Whether the low-priority queue and the system queue are empty.
bool lowQueueEmpty();
bool sysQueueEmpty();

// Sets the global scheduler's time and the global time mirror.
void setGlobalTime(double t);

// Scheduled-call clocks: their argument is a record that the purge frees.
bool isScheduledCall(t_clock *c);
void schedule_purgefree(t_clock *c);

// The timer's host clock: nanoseconds of a monotonic clock. Tests put a
// clock of their own here; null restores the system's.
using HostClock = uint64_t (*)();
void setHostClock(HostClock fn);
// One timer callback (the task's periodic work) without sleeping; answers
// the host time in nanoseconds at which the next one is due.
uint64_t timerCallback();
bool timerRunning();
// The task is started but waits for overdrive (it ticks only with it on).
bool timerResting();
// Wakes a resting task when overdrive is on: whoever turns it on calls this.
void wakeTimer();

} // namespace kiv::clocks
