/*
 * Drives the system queue with a fake host clock, so flush intervals pass by arithmetic and not by
 * waiting. Tests queue elements or deferred calls, move the clock and call sysqelem_dequeue
 * themselves; the callbacks append to global vectors, whose order and length are then compared.
 * The clock, the vectors and the queue outlive a single test, so the fixture prepares them before
 * each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/kernel/clock_probe.h"
#include "core/kernel/clocks_internal.h"
#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/timer.h"
#include "kiv/workers.h"

namespace KIV_TEST_UNIT {

using namespace clocktest;

namespace {

std::atomic<uint64_t> g_hostNs{1'000'000'000};
uint64_t fakeHost() { return g_hostNs.load(); }
// The clock counts nanoseconds: 40 ms adds 40,000,000. It moves nowhere else, so time stands still
// between calls.
void advanceMs(double ms) { g_hostNs += uint64_t(ms * 1e6); }

std::vector<std::string> g_ran;
// The element keeps a pointer to its Item, so an Item must stay in place until the element is
// freed. self has to be filled in before the first pass, since runItem compares it.
struct Item {
    std::string name;
    t_sysqelem *self = nullptr;
    bool again = false;
};
void runItem(Item *it, t_sysqelem *q)
{
    EXPECT_EQ(q, it->self);
    EXPECT_FALSE(q->queued) << "unset before its call";
    g_ran.push_back(it->name);
    if (it->again)
        sysqelem_set(q);
}

std::vector<std::string> g_calls;
// Turns a call into one line of text: symbol "kept" with the argument 5 becomes "kept 5".
void recordCall(t_object *, t_symbol *s, short argc, t_atom *argv)
{
    std::string c = s ? s->name : "";
    for (short i = 0; i < argc; i++)
        c += " " + std::to_string(atom_getlong(argv + i));
    g_calls.push_back(c);
}

class SysQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        sysqelem_initclass();
        kiv::clocks::setHostClock(fakeHost);
        // Puts a full second behind the last pass of an earlier test; sooner than a flush interval
        // the dequeue below would do nothing.
        advanceMs(1000);
        sysqelem_dequeue(); // empties whatever an earlier test left
        // Cleared after the dequeue, because leftover elements may still append here.
        g_ran.clear();
        g_calls.clear();
    }
    void TearDown() override { kiv::clocks::setHostClock(nullptr); }
    // Runs a pass once a flush interval has gone by.
    void pass()
    {
        advanceMs(40);
        sysqelem_dequeue();
    }
};

TEST_F(SysQueue, MadeByNameQueuedOnceAndRunWithItsElement)
{
    Item a{"a"}, b{"b"};
    auto *qa = static_cast<t_sysqelem *>(
        object_new(CLASS_NOBOX, gensym("sysqelem"), &a, M(runItem), nullptr, nullptr));
    ASSERT_NE(qa, nullptr);
    t_sysqelem *qb = sysqelem_new(&b, M(runItem), nullptr, nullptr);
    a.self = qa;
    b.self = qb;
    object_method(qa, gensym("set"));
    sysqelem_set(qb);
    sysqelem_set(qa); // already queued: stays in its place, once
    pass();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "b"}));
    // Nothing was queued again, so the count stays at 2.
    pass();
    EXPECT_EQ(g_ran.size(), 2u);

    // Unset takes it out; freeing a queued element does too.
    sysqelem_set(qa);
    object_method(qa, gensym("unset"));
    sysqelem_set(qb);
    sysqelem_free(qb);
    pass();
    EXPECT_EQ(g_ran.size(), 2u);
    sysqelem_free(qa);
}

TEST_F(SysQueue, PassesAreThrottledAndSpacedByTheFlushInterval)
{
    // Sized once and never grown, as the elements hold addresses into it.
    std::vector<Item> items(1500);
    for (size_t i = 0; i < items.size(); i++) {
        items[i].name = std::to_string(i);
        items[i].self = sysqelem_new(&items[i], M(runItem), nullptr, nullptr);
        sysqelem_set(items[i].self);
    }
    pass();
    // One pass runs at most 1000 elements in queue order; the other 500 wait for the next.
    ASSERT_EQ(g_ran.size(), 1000u);
    EXPECT_EQ(g_ran.back(), "999");
    advanceMs(10); // sooner than the flush interval: nothing
    sysqelem_dequeue();
    EXPECT_EQ(g_ran.size(), 1000u);
    pass();
    EXPECT_EQ(g_ran.size(), 1500u);
    EXPECT_EQ(g_ran.back(), "1499");

    long old = 0;
    sysqelem_setthrottle(2, &old);
    EXPECT_EQ(old, 1000);
    for (int i = 0; i < 3; i++)
        sysqelem_set(items[i].self);
    // Three are queued but the throttle is 2, so the total goes from 1500 to 1502 and one stays
    // behind.
    pass();
    EXPECT_EQ(g_ran.size(), 1502u);
    sysqelem_setthrottle(-1, &old);
    EXPECT_EQ(old, 2);
    sysqelem_setthrottle(1000, nullptr);
    // Runs the element left over before the frees.
    pass();
    for (auto &it : items)
        sysqelem_free(it.self);
}

TEST_F(SysQueue, AnElementQueuedAgainByItsCallRunsInTheNextPass)
{
    Item a{"a"};
    a.self = sysqelem_new(&a, M(runItem), nullptr, nullptr);
    a.again = true;
    sysqelem_set(a.self);
    pass();
    pass();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "a"}));
    a.again = false;
    pass();
    pass();
    // The second pass queued the element once more before again was cleared, so the third pass
    // runs it and the fourth finds nothing.
    EXPECT_EQ(g_ran.size(), 3u);
    sysqelem_free(a.self);
}

TEST_F(SysQueue, DeferredSystemCallsRunOnThePassAndArePurgedWithTheirTarget)
{
    Thing *x = newThing();
    Thing *keep = newThing();
    t_atom a;
    atom_setlong(&a, 5);
    ASSERT_NE(defer_sys_low(keep, M(recordCall), gensym("kept"), 1, &a), nullptr);
    ASSERT_NE(defer_sys_low(x, M(recordCall), gensym("gone"), 0, nullptr), nullptr);
    // Deferring a call marks its target, so that freeing the object can take its pending calls out
    // of the queue.
    EXPECT_TRUE(object_obex_flags_get(x) & OBEX_FLAG_NEEDSQUEUEPURGE);
    sched_dequeue(); // the main queue does not run them
    EXPECT_TRUE(g_calls.empty());
    object_free(x);
    pass();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"kept 5"}));
    object_free(keep);
}

} // namespace

} // namespace KIV_TEST_UNIT
