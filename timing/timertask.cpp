// The timer task: a thread that wakes every interval at exact absolute
// deadlines of the monotonic clock, keeps the kernel's millisecond time and,
// with overdrive on, polls the global scheduler.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/kernel/clocks_internal.h"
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

void taskLoop()
{
    while (s_started.load(std::memory_order_acquire)) {
        uint64_t due = timerCallback();
        if (!s_started.load(std::memory_order_acquire))
            break;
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

double systimer_getinterval(void) { return s_increment.load(); }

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
}

double systimer_getcurrenttime(void) { return s_current.load(); }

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
