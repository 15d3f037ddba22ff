// The timer task: a thread that wakes every interval at exact absolute
// deadlines of the monotonic clock, keeps the kernel's millisecond time and,
// with overdrive on, polls the global scheduler. With overdrive off it has
// nothing to run: it rests until overdrive comes on, and the time it would
// have kept is worked out when someone reads it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "kiv/schedpoll.h"
#include "kiv/post.h"
#include "kiv/timer.h"

using namespace kiv::clocks;

namespace {

constexpr double kMinIncrement = 1.0;

std::atomic<double> s_current{0};   // the time the next poll uses
std::atomic<double> s_increment{0}; // the interval; 1.0 once the task starts
std::atomic<bool> s_clockInit{false};
std::atomic<int64_t> s_startNs{0};  // host time that reads as 0 ms
std::atomic<HostClock> s_hostClock{nullptr};
std::mutex s_taskLock;               // start and stop
std::thread *s_thread = nullptr;
std::atomic<bool> s_started{false};
// The task waits for its next deadline here, so that stopping it (at quit)
// wakes it at once instead of after the rest of an interval. Never destroyed:
// a task still running when the process exits keeps waiting on it.
struct Sleeper {
    std::mutex lock;
    std::condition_variable wake;
};
Sleeper &sleeper()
{
    static Sleeper *s = new Sleeper;
    return *s;
}
std::atomic<bool> s_takenOver{false};
// The task waits for overdrive instead of ticking.
std::atomic<bool> s_resting{false};
// A resting task looks at the flag this often on its own, for writers that
// change it without waking the task.
constexpr std::chrono::seconds kRestCheck{1};
char s_overdrive = 0; // written by the main thread through systimer_overdriveflag
char s_dummyTime[64];

bool overdriveOn() { return __atomic_load_n(&s_overdrive, __ATOMIC_RELAXED) != 0; }

t_takeover s_takeover = {systimer_takeaction, sched_set_takeover, 0, 44.1, 1 / 44.1, 44.1, 1 / 44.1,
                         s_dummyTime, nullptr, &s_overdrive};

uint64_t systemNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t hostNs()
{
    HostClock fn = s_hostClock.load();
    return fn ? fn() : systemNs();
}

void setupClock()
{
    static std::mutex once;
    std::lock_guard<std::mutex> lock(once);
    if (!s_clockInit.load()) {
        s_startNs.store(int64_t(hostNs()));
        s_clockInit.store(true);
    }
}

// Sleeps until the host time due (in nanoseconds) or until the task stops.
void sleepUntil(uint64_t due)
{
    // The host clock is the system's monotonic clock (the steady clock's)
    // unless a test put its own in: then wait the same span of real time.
    uint64_t wake = due;
    if (s_hostClock.load()) {
        uint64_t now = hostNs();
        wake = systemNs() + (due > now ? due - now : 0);
    }
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(wake)};
    Sleeper &sl = sleeper();
    std::unique_lock<std::mutex> lock(sl.lock);
    sl.wake.wait_until(lock, deadline, [] { return !s_started.load(std::memory_order_acquire); });
}

// Rests while overdrive is off, then sleeps to the deadline of the time it
// would have reached, so that the first poll is on time. False when the task
// is to stop.
bool restUntilOverdrive()
{
    if (overdriveOn()) {
        s_resting.store(false, std::memory_order_seq_cst);
        return true;
    }
    {
        Sleeper &sl = sleeper();
        std::unique_lock<std::mutex> lock(sl.lock);
        s_resting.store(true, std::memory_order_seq_cst);
        while (s_started.load(std::memory_order_acquire) && !overdriveOn())
            sl.wake.wait_for(lock, kRestCheck);
    }
    const double next = systimer_getcurrenttime();
    s_resting.store(false, std::memory_order_seq_cst);
    sleepUntil(uint64_t(s_startNs.load() + int64_t(std::llround(next * 1e6))));
    return s_started.load(std::memory_order_acquire);
}

void taskLoop()
{
    pthread_setname_np(pthread_self(), "kiv timer");
    while (s_started.load(std::memory_order_acquire)) {
        if (!restUntilOverdrive())
            break;
        uint64_t due = timerCallback();
        if (!s_started.load(std::memory_order_acquire))
            break;
        sleepUntil(due);
    }
    s_resting.store(false);
}

} // namespace

namespace kiv::clocks {

void setHostClock(HostClock fn)
{
    s_hostClock.store(fn);
    s_startNs.store(int64_t(hostNs()));
    s_clockInit.store(true);
}

uint64_t timerCallback()
{
    double inc = s_increment.load();
    double now = systimer_gettime();
    double cur = s_current.load();
    // A timer that fell behind (or ran ahead) by more than one interval
    // re-synchronises instead of catching up.
    if (now - cur > inc || now - cur < -inc)
        s_current.store(now);
    if (overdriveOn())
        systimer_pollaction();
    double next = s_current.load() + s_increment.load();
    s_current.store(next);
    // The next deadline is the exact absolute time the current time names,
    // so a fractional interval never lets the time run ahead of the clock.
    return uint64_t(s_startNs.load() + int64_t(std::llround(next * 1e6)));
}

bool timerRunning() { return s_started.load(); }

bool timerResting() { return s_resting.load(); }

void wakeTimer()
{
    if (!s_resting.load() || !overdriveOn())
        return;
    {
        std::lock_guard<std::mutex> sleeping(sleeper().lock);
    }
    sleeper().wake.notify_all();
}

} // namespace kiv::clocks

extern "C" {

void systimer_start(void)
{
    std::lock_guard<std::mutex> lock(s_taskLock);
    if (s_started.load())
        return;
    setupClock();
    if (s_increment.load() == 0)
        systimer_setinterval(1.0);
    // Rests from the start unless overdrive is on: its time is read
    // from the clock until it ticks.
    s_resting.store(true, std::memory_order_seq_cst);
    s_started.store(true, std::memory_order_release);
    s_thread = new std::thread(taskLoop);
}

void systimer_stop(void)
{
    std::lock_guard<std::mutex> lock(s_taskLock);
    if (!s_started.load())
        return;
    s_started.store(false, std::memory_order_release);
    {
        // Taken once so the task is either before its check or waiting.
        std::lock_guard<std::mutex> sleeping(sleeper().lock);
    }
    sleeper().wake.notify_all();
    if (s_thread) {
        if (s_thread->get_id() == std::this_thread::get_id())
            s_thread->detach();
        else
            s_thread->join();
        delete s_thread;
        s_thread = nullptr;
    }
}

void systimer_setinterval(double ms)
{
    s_increment.store(ms < kMinIncrement || std::isnan(ms) ? kMinIncrement : ms);
}

// The interval the task runs at: until one is set, the one it starts with.
double systimer_getinterval(void)
{
    const double ms = s_increment.load();
    return ms > 0 ? ms : kMinIncrement;
}

double systimer_gettime(void)
{
    if (!s_clockInit.load())
        setupClock();
    return double(int64_t(hostNs()) - s_startNs.load()) * 0.000001;
}

void systimer_settime(double ms)
{
    s_current.store(ms);
    double d = systimer_gettime() - ms;
    s_startNs.fetch_add(int64_t(d * 1000000.0));
    // Clocks a resting main tick waits for may be due at once now.
    kiv::tick::wake();
}

double systimer_getcurrenttime(void)
{
    double cur = s_current.load();
    if (!s_resting.load())
        return cur;
    // What a task waking on time at every interval would have reached: the
    // first deadline after now, re-synchronised when it fell out of step.
    const double inc = s_increment.load();
    const double now = systimer_gettime();
    double next;
    if (now - cur > inc || now - cur < -inc)
        next = now + inc;
    else if (now >= cur)
        next = cur + inc;
    else
        return cur;
    // Readers on other threads may have moved it meanwhile: theirs stands.
    return s_current.compare_exchange_strong(cur, next) ? next : cur;
}

void systimer_pollaction(void) { sched_poll(0); }

void systimer_takeaction(void)
{
    if (!overdriveOn())
        return;
    double t = s_takeover.time;
    double now = systimer_gettime();
    if (now - t > 100 || now - t < -100)
        systimer_settime(t);
    sched_takepoll(0, &t);
}

void sched_set_takeover(long on)
{
    if (on) {
        if (s_takenOver.load())
            return;
        if (overdriveOn())
            systimer_stop();
        s_takeover.time = systimer_gettime();
        s_takenOver.store(true);
    } else {
        if (!s_takenOver.load())
            return;
        if (overdriveOn()) {
            systimer_settime(s_takeover.time);
            systimer_start();
        }
        s_takenOver.store(false);
    }
}

void sched_preempt(short oldoverdrive, short newoverdrive)
{
    if (!s_takenOver.load())
        return;
    if (oldoverdrive && !newoverdrive) {
        systimer_settime(s_takeover.time);
        systimer_start();
    } else if (!oldoverdrive && newoverdrive) {
        systimer_stop();
        s_takeover.time = systimer_gettime();
    }
}

long isr_set(long)
{
    post("isr_set: not supported!");
    return 0;
}

long inisr_set(long)
{
    post("inisr_set: not supported!");
    return 0;
}

t_takeover *systimer_takeover(void) { return &s_takeover; }

char *systimer_overdriveflag(void) { return &s_overdrive; }

} // extern "C"
