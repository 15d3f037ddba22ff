#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/core/kernel/clock_probe.h"
#include "core/kernel/clocks_internal.h"
#include "kiv/schedpoll.h"
#include "kiv/obex.h"
#include "kiv/sched.h"
#include "kiv/timer.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace clocktest;
namespace kc = kiv::clocks;

namespace {

std::atomic<uint64_t> g_fakeNs{0};
uint64_t fakeClock() { return g_fakeNs.load(); }

// The timer thread may run the clock: the waiting thread watches only this flag
// and reads the log after the thread has stopped.
std::atomic<bool> g_recorded{false};
void recordFireAndFlag(Tag *t)
{
    recordFire(t);
    g_recorded.store(true);
}

class Timer : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        fired().clear();
        oldInterval = systimer_getinterval();
        *systimer_overdriveflag() = 0;
    }
    void TearDown() override
    {
        systimer_stop();
        *systimer_overdriveflag() = 0;
        sched_set_takeover(0);
        kc::setHostClock(nullptr);
        systimer_setinterval(oldInterval == 0 ? 1.0 : oldInterval);
    }
    // A fake host clock at `ms`, and the timer reading `ms`.
    static void fakeAt(double ms)
    {
        g_fakeNs = uint64_t(5e9);
        kc::setHostClock(fakeClock);
        systimer_settime(ms);
    }
    double oldInterval = 0;
};

TEST_F(Timer, IntervalHasAOneMillisecondFloor)
{
    const struct {
        double in, out;
    } cases[] = {{0.5, 1}, {5, 5}, {1, 1}, {0, 1}, {-3, 1}, {2.5, 2.5}};
    for (auto &c : cases) {
        systimer_setinterval(c.in);
        EXPECT_EQ(systimer_getinterval(), c.out) << c.in;
    }
}

TEST_F(Timer, SetTimeShiftsTheTimeBase)
{
    fakeAt(0);
    systimer_settime(1000);
    EXPECT_DOUBLE_EQ(systimer_gettime(), 1000);
    EXPECT_EQ(systimer_getcurrenttime(), 1000);
    g_fakeNs += 2500000; // 2.5 ms
    EXPECT_DOUBLE_EQ(systimer_gettime(), 1002.5);
}

TEST_F(Timer, LateCallbackResynchronisesInsteadOfCatchingUp)
{
    systimer_setinterval(1);
    const struct {
        double lateMs, pollTime;
    } cases[] = {{0, 100}, {0.9, 100}, {3, 103}, {-2, 98}};
    for (auto &c : cases) {
        fakeAt(100);
        g_fakeNs += int64_t(c.lateMs * 1e6);
        kc::timerCallback();
        EXPECT_DOUBLE_EQ(systimer_getcurrenttime(), c.pollTime + 1) << c.lateMs;
    }
}

// With a fractional interval each wake-up is at the exact deadline its
// time names: the time never runs ahead of the clock and never snaps back.
TEST_F(Timer, FractionalIntervalKeepsExactDeadlines)
{
    systimer_setinterval(1.5);
    fakeAt(0);
    double last = -1;
    for (int k = 0; k < 200; k++) {
        double pollTime = systimer_getcurrenttime();
        uint64_t due = kc::timerCallback();
        EXPECT_GT(systimer_getcurrenttime(), last);
        last = systimer_getcurrenttime();
        EXPECT_DOUBLE_EQ(pollTime, 1.5 * k);
        // Wake exactly at the deadline (or, every 7th time, a little late).
        g_fakeNs = due + (k % 7 == 0 ? 400000 : 0);
        EXPECT_LE(systimer_getcurrenttime(), systimer_gettime() + 1e-9) << "never ahead of the clock";
    }
}

TEST_F(Timer, TakeoverPollsOnlyWithOverdrive)
{
    t_scheduler *g = scheduler_getglobal(0);
    auto tag = std::make_unique<Tag>(Tag{"g"});
    t_clock *c = clock_new_withscheduler(tag.get(), M(recordFire), g);
    fakeAt(1e8);
    clock_fset(c, 1e8 + 5);
    t_takeover *r = systimer_takeover();
    sched_set_takeover(1);
    r->time = 1e8 + 10;
    systimer_takeaction();
    EXPECT_TRUE(fired().empty()) << "overdrive off: the action polls nothing";
    *systimer_overdriveflag() = 1;
    systimer_takeaction();
    ASSERT_EQ(fired().size(), 1u);
    EXPECT_EQ(fired()[0].time, 1e8 + 5);
    // Engine time far from the timer's: the timer follows it.
    r->time = 1e8 + 500;
    systimer_takeaction();
    EXPECT_NEAR(systimer_gettime(), 1e8 + 500, 1e-6);
    clock_free(c);
}

TEST_F(Timer, TakeoverBeginsAndEndsOnce)
{
    fakeAt(300);
    t_takeover *r = systimer_takeover();
    sched_set_takeover(1);
    EXPECT_DOUBLE_EQ(r->time, 300);
    g_fakeNs += 50000000;
    sched_set_takeover(1); // already taken over: the record keeps its time
    EXPECT_DOUBLE_EQ(r->time, 300);
    sched_set_takeover(0);
    r->time = 1;
    sched_set_takeover(0); // not taken over: nothing
    EXPECT_EQ(r->time, 1);
}

TEST_F(Timer, IsrSetIsRefused)
{
    kivtest::PostCapture cap;
    EXPECT_EQ(isr_set(1), 0);
    EXPECT_EQ(inisr_set(1), 0);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"isr_set: not supported!", "inisr_set: not supported!"}));
}

// Both ways of polling deliver a global clock: the timer task itself with
// overdrive on, the main thread's poll with it off.
TEST_F(Timer, OverdriveOnAndOffBothDeliverClocks)
{
    t_scheduler *g = scheduler_getglobal(0);
    for (int overdrive : {1, 0}) {
        SCOPED_TRACE(overdrive);
        fired().clear();
        g_recorded.store(false);
        *systimer_overdriveflag() = char(overdrive);
        systimer_start();
        auto tag = std::make_unique<Tag>(Tag{"g"});
        t_clock *c = clock_new_withscheduler(tag.get(), M(recordFireAndFlag), g);
        clock_fset(c, systimer_gettime() + 3);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && !g_recorded.load()) {
            if (!overdrive)
                sched_poll(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        systimer_stop();
        ASSERT_EQ(c->c_list, nullptr);
        ASSERT_EQ(fired().size(), 1u);
        EXPECT_EQ(systhread_istimerthread(), 0);
        clock_free(c);
    }
}

} // namespace

namespace {

// Stopping the task (at quit) wakes it from its wait: it does not first
// sleep out the rest of its interval, however long.
TEST_F(Timer, StopDoesNotWaitOutTheInterval)
{
    systimer_setinterval(60000);
    systimer_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the task is asleep now
    auto before = std::chrono::steady_clock::now();
    systimer_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_FALSE(kc::timerRunning());
}

} // namespace

namespace {

// Without overdrive the task has nothing to poll: it rests, and its time is
// worked out when read, always the next interval's deadline after now.
TEST_F(Timer, RestsWithoutOverdriveAndKeepsTime)
{
    systimer_setinterval(1);
    fakeAt(100);
    systimer_start();
    EXPECT_TRUE(kc::timerResting());
    double last = systimer_getcurrenttime();
    for (double step : {0.0, 0.4, 0.3, 3.0, 0.9, 250.0, 0.05}) {
        g_fakeNs += uint64_t(step * 1e6);
        const double now = systimer_gettime();
        const double t = systimer_getcurrenttime();
        EXPECT_GT(t, now - 1e-9) << step;
        EXPECT_LE(t, now + 1 + 1e-9) << step;
        EXPECT_GE(t, last) << step;
        last = t;
    }
    // Turning overdrive on wakes the task, which then polls on its own.
    kc::setHostClock(nullptr);
    g_recorded.store(false);
    auto tag = std::make_unique<Tag>(Tag{"g"});
    t_clock *c = clock_new_withscheduler(tag.get(), M(recordFireAndFlag), scheduler_getglobal(0));
    clock_fset(c, systimer_gettime() + 3);
    *systimer_overdriveflag() = 1;
    kc::wakeTimer();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && !g_recorded.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(kc::timerResting());
    systimer_stop();
    EXPECT_EQ(fired().size(), 1u);
    clock_free(c);
}

} // namespace

} // namespace KIV_TEST_UNIT
