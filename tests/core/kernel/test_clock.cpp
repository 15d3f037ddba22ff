/*
 * Checks how schedulers order, run, move and drop clocks. The fixture gives each test a scheduler
 * of its own, starting at time 1; a test sets tagged clocks on it, runs it to a chosen time and
 * compares what was logged in fired(). Other tests look directly at a clock's list, time and key.
 * Several tests also touch state shared by the whole process, such as the global scheduler, its
 * time and the poll throttle, so they put values back or compare against counts taken beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "tests/core/kernel/clock_probe.h"
#include "core/kernel/clocks_internal.h"
#include "kiv/schedpoll.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/timer.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace clocktest;

namespace {

class Clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        fired().clear();
        s = scheduler_new();
        ASSERT_NE(s, nullptr);
        scheduler_settime(s, 1); // not 0: a zero time would take the global time
    }
    // Clocks are freed while their scheduler still exists. The restart comes last and undoes the
    // stop made by StoppedRunsDropTheirClocks, even if that test ends early.
    void TearDown() override
    {
        for (t_clock *c : clocks)
            clock_free(c);
        object_free(s);
        sched_restart();
    }
    // The tag is what the clock passes to recordFire, so it must outlive the clock. Holding it by
    // unique_ptr keeps its address fixed when the vector grows, and the vector itself is destroyed
    // after TearDown has freed the clocks.
    t_clock *make(const std::string &name, t_scheduler *on = nullptr)
    {
        tags.push_back(std::make_unique<Tag>(Tag{name}));
        t_clock *c = clock_new_withscheduler(tags.back().get(), M(recordFire), on ? on : s);
        clocks.push_back(c);
        return c;
    }
    t_scheduler *s = nullptr;
    // The fixture frees whatever is listed here, so a test that frees one of these clocks itself
    // must first take it out.
    std::vector<t_clock *> clocks;
    std::vector<std::unique_ptr<Tag>> tags;
};

TEST_F(Clock, FireInTimeOrderEqualTimesInSettingOrder)
{
    const struct {
        const char *name;
        double time;
    } set[] = {{"c30", 30}, {"a10", 10}, {"b20a", 20}, {"b20b", 20}, {"a10b", 10}, {"late", 500}, {"nan", NAN}};
    for (auto &c : set)
        clock_fset(make(c.name), c.time);
    // "nan" was made last, so tags.back() is its tag. It heads the list although it was also set
    // last.
    EXPECT_EQ(s->s_clocks->c_arg, (t_object *)tags.back().get()) << "an unordered time goes to the front";
    scheduler_run(s, 100);
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"nan", "a10", "a10b", "b20a", "b20b", "c30"}));
    for (auto &f : fired())
        EXPECT_EQ(f.current, s) << "clocks run with their scheduler current";
    // The one left is "late", due at 500, beyond the run's target of 100.
    EXPECT_EQ(listLength(s->s_clocks), 1) << "the clock due later stays";
    double t = 0;
    scheduler_gettime(s, &t);
    EXPECT_EQ(t, 100);
    EXPECT_EQ(scheduler_get(), scheduler_getglobal(0)) << "the previous current scheduler comes back";
}

// A delay sets the time, and an offset changes just the sort key: at time 50, delay 3 with offset
// -10 gives time 53 and key 43. A negative long delay counts as 0 and gives 50, while a negative
// float delay is taken as it is and gives 45.
TEST_F(Clock, DelaysCountFromTheSchedulersTimeAndSortOffsetsOrderOnly)
{
    scheduler_settime(s, 50);
    const struct {
        const char *name;
        int kind; // 0 long delay, 1 float delay, 2 float delay with offset
        double delay, offset, wantTime, wantKey;
    } cases[] = {
        {"long-5", 0, -5, 0, 50, 50},
        {"float-5", 1, -5, 0, 45, 45},
        {"float2.5", 1, 2.5, 0, 52.5, 52.5},
        {"offset", 2, 3, -10, 53, 43},
    };
    for (auto &c : cases) {
        t_clock *k = make(c.name);
        if (c.kind == 0)
            clock_delay(k, long(c.delay));
        else if (c.kind == 1)
            clock_fdelay(k, c.delay);
        else
            clock_fdelay2(k, c.delay, c.offset);
        EXPECT_EQ(k->c_time, c.wantTime) << c.name;
        EXPECT_EQ(k->c_key, c.wantKey) << c.name;
    }
    // A run stops at the first clock whose time is later than its target,
    // even when a later key sorts after it.
    scheduler_run(s, 50);
    // "offset" heads the list with key 43 but is due at 53, so it holds back "float-5", which was
    // already due at 45.
    EXPECT_TRUE(fired().empty());
    scheduler_run(s, 53);
    // With the head now due, the clocks fire by key: 43, 45, 50, 52.5.
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"offset", "float-5", "long-5", "float2.5"}));
}

TEST_F(Clock, ThrottleLeavesTheRestForTheNextRunInOrder)
{
    // The throttle is a shared setting, so the old value returned here is put back at the end. All
    // 30 clocks are due by time 39, which means the limit of 20, not the target time, ends the
    // first run.
    long old = sched_setpollthrottle(20, nullptr);
    for (int i = 0; i < 30; i++)
        clock_fset(make(std::to_string(i)), 10 + i);
    scheduler_run(s, 100);
    EXPECT_EQ(fired().size(), 20u);
    scheduler_run(s, 100);
    ASSERT_EQ(fired().size(), 30u);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(fired()[i].tag, std::to_string(i));
    sched_setpollthrottle(old, nullptr);
}

// Each case starts at time 100 and runs to 120. A clock 24 behind the start (due 76) still sees
// its own time, while one 25 behind (due 75) sees the run's target, 120. A clock due during the
// run, at 110, sees 110.
TEST_F(Clock, LateClocksRunAtTheirOwnTimeWithinTheSlop)
{
    const struct {
        double due, seen;
    } cases[] = {{85, 85}, {60, 120}, {110, 110}, {76, 76}, {75, 120}};
    for (auto &c : cases) {
        fired().clear();
        // The previous case left the scheduler at 120, so the start time has to be set again for
        // the lateness to be measured from 100.
        scheduler_settime(s, 100);
        clock_fset(make("x"), c.due);
        scheduler_run(s, 120);
        ASSERT_EQ(fired().size(), 1u) << c.due;
        EXPECT_EQ(fired()[0].time, c.seen) << c.due;
    }
}

TEST_F(Clock, UnsetAndFree)
{
    t_clock *a = make("a");
    EXPECT_EQ(clock_unset(a), 0) << "not set";
    clock_fset(a, 10);
    clock_fset(a, 20); // setting again moves it
    EXPECT_EQ(listLength(s->s_clocks), 1);
    EXPECT_EQ(a->c_time, 20);
    // The result tells whether the clock was on a list: 1 when it was removed, 0 when there was
    // nothing to remove.
    EXPECT_EQ(clock_unset(a), 1);
    EXPECT_EQ(a->c_list, nullptr);
    EXPECT_EQ(clock_unset(a), 0);

    t_clock *b = make("b");
    clock_fset(b, 10);
    clock_fset(make("c"), 11);
    // Taking b out of the fixture's list first keeps TearDown from freeing it a second time.
    clocks.erase(std::find(clocks.begin(), clocks.end(), b));
    clock_free(b);
    EXPECT_EQ(listLength(s->s_clocks), 1) << "freeing a set clock removes it";
    scheduler_run(s, 100);
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"c"}));
}

// A clock's function may unset, reset or free other clocks and itself.
struct Meddler {
    t_clock *self = nullptr;
    // The victim belongs to the fixture, while self is made and freed by the test.
    t_clock *victim = nullptr;
    int runs = 0;
};
void meddle(Meddler *m)
{
    // The first call, at time 10, unsets the victim due at 12 and sets its own clock again for 15.
    // The second call finds the victim already unset and stops re-arming; without the check on
    // runs, the clock would keep coming due every 5.
    m->runs++;
    clock_unset(m->victim);
    if (m->runs == 1)
        clock_fdelay(m->self, 5);
}

TEST_F(Clock, ClockFunctionsMayChangeTheList)
{
    Meddler m;
    m.self = clock_new_withscheduler(&m, M(meddle), s);
    m.victim = make("victim");
    clock_fset(m.self, 10);
    clock_fset(m.victim, 12);
    scheduler_run(s, 100);
    EXPECT_EQ(m.runs, 2) << "re-armed within the run";
    EXPECT_TRUE(fired().empty()) << "the unset clock never runs";
    clock_free(m.self);
}

TEST_F(Clock, ZeroTimeTakesTheGlobalTime)
{
    t_scheduler *z = scheduler_new();
    double old = 0;
    // A null scheduler stands for the global time here. The old value is saved because later tests
    // share it.
    scheduler_gettime(nullptr, &old);
    scheduler_settime(nullptr, 777);
    double t = 0;
    // z has had no time set, so reading it answers the global time, 777, instead of 0.
    scheduler_gettime(z, &t);
    EXPECT_EQ(t, 777);
    EXPECT_EQ(systimer_takeover()->time, 777) << "the global time mirror follows";
    scheduler_settime(nullptr, old);
    object_free(z);
}

TEST_F(Clock, ChainingMovesClocksBothWays)
{
    t_scheduler *g = scheduler_getglobal(0);
    // The global list may already hold other clocks, so the checks below compare with this length
    // and not with zero.
    long globalBefore = listLength(g->s_clocks);
    long chainedBefore = kiv::clocks::chainedCount();
    EXPECT_EQ(scheduler_any_threads_possible(), 1) << "an unchained owned scheduler exists";
    // The offset makes this key differ from its time before the move, which is what gives the key
    // check after chaining something to detect.
    clock_fset2(make("a"), 1e9 + 1, -5);
    clock_fset(make("b"), 1e9 + 2);
    clock_fset(make("c"), 1e9 + 3);
    scheduler_chaintoglobal(s, 1);
    EXPECT_EQ(kiv::clocks::chainedCount(), chainedBefore + 1);
    EXPECT_EQ(listLength(s->s_clocks), 0);
    EXPECT_EQ(listLength(g->s_clocks), globalBefore + 3);
    // While chained, the scheduler's clock set is the global list itself, and each moved clock's
    // c_list points there too.
    EXPECT_EQ(scheduler_getclkset(s), &g->s_clocks);
    for (t_clock *c : clocks) {
        EXPECT_EQ(c->c_list, &g->s_clocks);
        EXPECT_EQ(c->c_key, c->c_time) << "offsets are dropped by the move";
    }
    scheduler_chaintoglobal(s, 1); // already chained: nothing happens
    EXPECT_EQ(kiv::clocks::chainedCount(), chainedBefore + 1);
    scheduler_chaintoglobal(s, 0);
    EXPECT_EQ(kiv::clocks::chainedCount(), chainedBefore);
    EXPECT_EQ(listLength(g->s_clocks), globalBefore);
    ASSERT_EQ(listLength(s->s_clocks), 3);
    // The clocks come back in time order, with the earliest at the head.
    EXPECT_EQ(s->s_clocks->c_time, 1e9 + 1);
}

// The program names a scheduler's owner (users cannot); the scheduler goes
// when its owner is freed, chained or not.
TEST_F(Clock, OwnerAndChainToGlobalAttributes)
{
    Thing *owner = newThing();
    t_scheduler *own = scheduler_new();
    ASSERT_NE(own, nullptr);
    // Storing the scheduler under "#S" does not make the object its owner: the attribute still
    // reads null on the next line and has to be set separately.
    object_obex_storeflags(owner, gensym("#S"), &own->s_ob, OBJ_FLAG_DATA);
    EXPECT_EQ(object_attr_getobj(own, gensym("owner")), nullptr);
    t_atom v;
    atom_setobj(&v, owner);
    {
        kivtest::PostCapture quiet;
        typedmess(&own->s_ob, gensym("owner"), 1, &v);
    }
    EXPECT_EQ(own->s_owner, nullptr) << "the owner is not set by a message";
    EXPECT_EQ(object_attr_setobj(own, gensym("owner"), owner), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getobj(own, gensym("owner")), &owner->ob);

    const long chainedBefore = kiv::clocks::chainedCount();
    EXPECT_EQ(object_attr_getlong(own, gensym("chaintoglobal")), 0);
    // Any nonzero value should be read as on: 5 is stored as 1.
    EXPECT_EQ(object_attr_setlong(own, gensym("chaintoglobal"), 5), KERNEL_ERR_NONE);
    EXPECT_EQ(own->s_chained, 1);
    EXPECT_EQ(object_attr_getlong(own, gensym("chaintoglobal")), 1);
    EXPECT_EQ(kiv::clocks::chainedCount(), chainedBefore + 1);
    EXPECT_NE(object_attr_setvalueof(own, gensym("chaintoglobal"), 0, nullptr), KERNEL_ERR_NONE);
    EXPECT_EQ(own->s_chained, 1) << "writing no value is refused";

    const long schedulers = kiv::clocks::schedulerCount();
    // There is no object_free for the scheduler in this test, because freeing the owner frees it.
    // It is chained at this point, so the chained count must drop back as well.
    object_free(owner);
    EXPECT_EQ(kiv::clocks::schedulerCount(), schedulers - 1) << "freed with its owner";
    EXPECT_EQ(kiv::clocks::chainedCount(), chainedBefore);
}

// The stage counter orders the two threads: 1 means the holder is inside the region, and 2 tells
// it to leave. The run has to return without waiting for the region, since stage 2 is set only
// after it returns; a run that waited would hang the test.
TEST_F(Clock, RunSkipsWhenAnotherThreadHoldsThePollRegion)
{
    clock_fset(make("a"), 5);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        critical_enter(s->s_pollregion);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        critical_exit(s->s_pollregion);
    });
    while (stage != 1)
        std::this_thread::yield();
    scheduler_run(s, 100);
    EXPECT_TRUE(fired().empty());
    stage = 2;
    holder.join();
    // The skipped run left the clock set, so it fires now that the region is free.
    scheduler_run(s, 100);
    EXPECT_EQ(fired().size(), 1u);
}

// The box has no scheduler of its own, so the search goes through "#P" to the patcher and finds
// "#S" there. A null object, or one with neither entry, gets the global scheduler.
TEST_F(Clock, SchedulerOfAnObject)
{
    t_scheduler *g = scheduler_getglobal(0);
    Thing *plain = newThing();
    Thing *patcher = newThing();
    Thing *box = newThing();
    object_obex_storeflags(patcher, gensym("#S"), &s->s_ob, OBJ_FLAG_DATA);
    object_obex_storeflags(box, gensym("#P"), &patcher->ob, OBJ_FLAG_DATA);
    EXPECT_EQ(scheduler_fromobject(nullptr), g);
    EXPECT_EQ(scheduler_fromobject(&plain->ob), g);
    EXPECT_EQ(scheduler_fromobject(&patcher->ob), s);
    EXPECT_EQ(scheduler_fromobject(&box->ob), s);
    t_object *cached = nullptr;
    object_obex_lookup(box, gensym("#S"), &cached);
    EXPECT_EQ(cached, &s->s_ob) << "the box caches its patcher's scheduler";
    // clock_new lands on the owner's scheduler.
    t_clock *c = clock_new(box, M(recordFire));
    EXPECT_EQ(c->c_sched, s);
    EXPECT_EQ(c->c_purgeowner, nullptr);
    clock_free(c);
    for (Thing *t : {box, patcher, plain})
        object_free(t);
}

TEST_F(Clock, PurgeRemovesTheOwnersClocksOnly)
{
    Thing *x = newThing();
    Thing *y = newThing();
    t_clock *cx = clock_new_withscheduler(x, M(recordFire), s);
    t_clock *cx2 = clock_new_withscheduler(x, M(recordFire), s);
    t_clock *cy = clock_new_withscheduler(y, M(recordFire), s);
    // Creating a clock with an explicit scheduler marks its owner for purging and records that
    // owner in the clock. The clock made by clock_new in the previous test has no purge owner.
    EXPECT_TRUE(object_obex_flags_get(x) & OBEX_FLAG_NEEDSCHEDPURGE);
    EXPECT_EQ(cx->c_purgeowner, &x->ob);
    clock_fset(cx, 10);
    clock_everytime_set(cx2);
    clock_fset(cy, 11);
    scheduler_purgeclocks(s, &x->ob);
    EXPECT_EQ(cx->c_list, nullptr);
    EXPECT_EQ(cx2->c_list, nullptr) << "every-poll clocks of the owner go too";
    EXPECT_EQ(s->s_clocks, cy);
    // A purge covers the given scheduler's clocks, so naming y with the global scheduler leaves
    // its clock on s in place.
    scheduler_purgeclocks(scheduler_getglobal(0), &y->ob); // not y's scheduler
    EXPECT_EQ(s->s_clocks, cy);
    for (t_clock *c : {cx, cx2, cy})
        clock_free(c);
    object_free(x);
    object_free(y);
}

TEST_F(Clock, EveryPollClocksRunEachRunUntilUnset)
{
    t_clock *e = make("every");
    clock_everytime_set(e);
    clock_fset(make("once"), 5);
    scheduler_run(s, 10);
    scheduler_run(s, 20);
    // The every-poll clock runs ahead of the timed one in the first run and alone in the second,
    // as "once" is not set again after firing.
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"every", "once", "every"}));
    EXPECT_EQ(clock_unset(e), 1);
    scheduler_run(s, 30);
    EXPECT_EQ(fired().size(), 3u);
}

// The shift adds 50 to the scheduler's time and to both clock values: 10 becomes 60, the due time
// 20 becomes 70, and the key 21 becomes 71, so the offset of 1 survives.
TEST_F(Clock, ShiftMovesTimeAndClocks)
{
    scheduler_settime(s, 10);
    t_clock *a = make("a");
    clock_fset2(a, 20, 1);
    scheduler_shift(s, 50);
    double t = 0;
    scheduler_gettime(s, &t);
    EXPECT_EQ(t, 60);
    EXPECT_EQ(a->c_time, 70);
    EXPECT_EQ(a->c_key, 71);
}

TEST_F(Clock, StoppedRunsDropTheirClocks)
{
    clock_fset(make("a"), 5);
    // A run while stopped empties the list without firing anything. The clock object itself
    // remains valid, so after the restart it can be set again and fires normally.
    kiv::clocks::stop();
    scheduler_run(s, 100);
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(s->s_clocks, nullptr);
    sched_restart();
    clock_fset(clocks[0], 5);
    scheduler_run(s, 100);
    EXPECT_EQ(fired().size(), 1u);
}

TEST_F(Clock, GlobalPollThrottleAndSlop)
{
    t_scheduler *g = scheduler_getglobal(0);
    double base = 1e7;
    long old = sched_setpollthrottle(20, nullptr);
    // The last of the 25 clocks is due at base + 0.24, before the poll time of base + 1. The
    // throttle alone splits them, 20 in the first poll and 5 in the second.
    for (int i = 0; i < 25; i++)
        clock_fset(make(std::to_string(i), g), base + i * 0.01);
    double t = base + 1;
    sched_takepoll(1, &t);
    EXPECT_EQ(fired().size(), 20u);
    sched_takepoll(1, &t);
    EXPECT_EQ(fired().size(), 25u);
    sched_setpollthrottle(old, nullptr);

    // The same lateness rule on the global scheduler: a clock 24 before the poll time sees its own
    // time, base + 76, and one 26 before it sees the poll time, base + 100.
    const struct {
        double before, seen;
    } cases[] = {{24, base + 100 - 24}, {26, base + 100}};
    for (auto &c : cases) {
        fired().clear();
        clock_fset(make("s", g), base + 100 - c.before);
        double now = base + 100;
        sched_takepoll(1, &now);
        ASSERT_EQ(fired().size(), 1u);
        EXPECT_EQ(fired()[0].time, c.seen) << c.before;
        EXPECT_EQ(g->s_time, now) << "the poll leaves the global time at the poll time";
    }
}

TEST_F(Clock, MainThreadSchedulerFollowsTheGlobalTime)
{
    t_scheduler *m = scheduler_getglobal(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(scheduler_getglobal(1), m);
    // Both times go back however the test ends: later tests share them.
    struct Restore {
        t_scheduler *m;
        double global = 0, main = 0;
        ~Restore()
        {
            scheduler_settime(nullptr, global);
            scheduler_settime(m, main);
        }
    } restore{m};
    scheduler_gettime(nullptr, &restore.global);
    // The field is read directly because scheduler_gettime would answer the global time if this
    // one were 0.
    restore.main = m->s_time;
    scheduler_settime(nullptr, 5000);
    scheduler_tickmainthread();
    EXPECT_EQ(m->s_time, 5000);
    clock_fset(make("m", m), 5010);
    // The global time is still 5000, so the clock due at 5010 has to wait. It fires on the tick
    // after the global time has moved to 5020.
    scheduler_tickmainthread();
    EXPECT_TRUE(fired().empty());
    scheduler_settime(nullptr, 5020);
    scheduler_tickmainthread();
    ASSERT_EQ(fired().size(), 1u);
    EXPECT_EQ(fired()[0].current, m);
}

} // namespace

} // namespace KIV_TEST_UNIT
