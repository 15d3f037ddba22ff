/*
 * Tests the main-thread queue, the defer family built on it, and calls scheduled for a target
 * object. Nothing runs by itself: a test queues work, then calls sched_dequeue for one queue pass
 * or scheduler_run to move a scheduler's time, and compares what was logged in g_ran and g_calls.
 * The queue is shared by the whole process, so the fixture drains it before and after each test.
 * Tests that need a clock make their own scheduler and free it after its target object.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/clock_probe.h"
#include "kiv/eventcontext.h"
#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace clocktest;

namespace {

std::vector<std::string> g_ran;

struct Elem {
    std::string name;
    t_qelem *q = nullptr;
    // Makes the element queue itself again each time it runs.
    bool reset = false;
};
void runElem(Elem *e)
{
    g_ran.push_back(e->name);
    if (e->reset)
        qelem_set(e->q);
}

// What a deferred or scheduled call saw.
struct Call {
    t_object *target;
    std::string sel;
    std::vector<t_atom_long> args;
    bool mainThread;
    long ecClass;
    t_object *ecObject;
};
std::vector<Call> g_calls;
// Logs what the call sees while it runs. The arguments are copied out of argv, and ecClass stays
// -1 when there is no event context.
void recordCall(t_object *target, t_symbol *s, short argc, t_atom *argv)
{
    Call c{target, s ? s->name : "", {}, systhread_ismainthread() != 0, -1, nullptr};
    for (short i = 0; i < argc; i++)
        c.args.push_back(atom_getlong(argv + i));
    if (t_eventcontext *ec = eventcontext_get()) {
        c.ecClass = ec->ec_class;
        c.ecObject = ec->ec_object;
    }
    g_calls.push_back(c);
}

class Qelem : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        // Drained before the logs are cleared, because leftover work may still write to them.
        drain();
        g_ran.clear();
        g_calls.clear();
        fired().clear();
    }
    void TearDown() override
    {
        // Queued elements run here while their Elem is still alive; their qelems are freed
        // afterwards.
        drain();
        for (auto &e : elems)
            qelem_free(e->q);
    }
    static void drain()
    {
        // With the throttle of 10 per pass, 100 passes clear up to 1000 elements. The fixed count
        // also ends the loop when an element keeps queueing itself.
        for (int i = 0; i < 100; i++)
            sched_dequeue();
    }
    Elem *make(const std::string &name)
    {
        // Each qelem holds the address of its Elem. Separate allocation keeps that address valid
        // when the vector grows.
        elems.push_back(std::make_unique<Elem>());
        Elem *e = elems.back().get();
        e->name = name;
        e->q = qelem_new(e, M(runElem));
        return e;
    }
    // A new Thing whose calls run on s, a new scheduler set to time now.
    static Thing *thingOnNewScheduler(t_scheduler *&s, double now)
    {
        s = scheduler_new();
        scheduler_settime(s, now);
        Thing *x = newThing();
        // Binds the object to s, which is where scheduler_fromobject and the schedule functions
        // find it. It is stored as data, so freeing x leaves s to the test.
        object_obex_storeflags(x, gensym("#S"), &s->s_ob, OBJ_FLAG_DATA);
        return x;
    }
    std::vector<std::unique_ptr<Elem>> elems;
};

TEST_F(Qelem, SetOnceFrontMovesToHeadUnsetRemoves)
{
    Elem *a = make("a"), *b = make("b"), *c = make("c"), *d = make("d");
    qelem_set(a->q);
    qelem_set(b->q);
    qelem_set(a->q); // already queued: keeps its place
    qelem_set(c->q);
    qelem_set(d->q);
    // The queue goes from a, b, c, d to c, a, b, d. Removing d and setting it again puts it back
    // at the end, and removing b leaves c, a, d.
    qelem_front(c->q);
    qelem_unset(d->q); // the tail
    qelem_set(d->q);   // the tail is sound again
    qelem_unset(b->q);
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"c", "a", "d"}));
}

TEST_F(Qelem, ThrottleSplitsPassesAndReSetElementsWait)
{
    // A negative value reads the throttle without changing it.
    EXPECT_EQ(sched_setqueuethrottle(-1, nullptr), 10);
    std::vector<std::string> all;
    for (int i = 0; i < 15; i++) {
        qelem_set(make(std::to_string(i))->q);
        all.push_back(std::to_string(i));
    }
    sched_dequeue();
    // Ten of the 15 elements run in the first pass and the other five in the second, in the order
    // they were set.
    EXPECT_EQ(g_ran.size(), 10u);
    sched_dequeue();
    EXPECT_EQ(g_ran, all);

    g_ran.clear();
    Elem *again = make("again");
    again->reset = true;
    qelem_set(again->q);
    // The element sets itself again while running. It must wait for the next pass, so two passes
    // give two runs.
    sched_dequeue();
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"again", "again"})) << "once per pass";
    // The element is still queued. Without this it would set itself again in every pass of the
    // drain and still be in the queue afterwards.
    again->reset = false;
}

TEST_F(Qelem, DisabledQueueRunsNothing)
{
    qelem_set(make("a")->q);
    static char flag;
    // A non-null key disables the queue and null enables it; the return value is the previous key.
    // Queued elements are kept in the meantime.
    EXPECT_EQ(sched_disablequeue(&flag), nullptr);
    sched_dequeue();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(sched_disablequeue(nullptr), &flag);
    sched_dequeue();
    EXPECT_EQ(g_ran.size(), 1u);
}

TEST_F(Qelem, PrintQueue)
{
    Elem *a = make("a");
    qelem_set(a->q);
    kivtest::PostCapture cap;
    sched_printqueue();
    char want[64];
    // Position in the queue, then the element's address in hex. The line is searched for this
    // text, so more may surround it.
    std::snprintf(want, sizeof want, "0: %lx", (unsigned long)(uintptr_t)a->q);
    ASSERT_EQ(cap.texts().size(), 1u);
    EXPECT_NE(cap.texts()[0].find(want), std::string::npos);
}

TEST_F(Qelem, DeferRunsNowOnTheMainThreadLaterFromElsewhere)
{
    ASSERT_TRUE(systhread_ismainthread());
    Thing *x = newThing();
    t_atom args[2];
    atom_setlong(args, 4);
    atom_setlong(args + 1, 5);
    // Null means that the call has already run; a call left pending returns a non-null pointer, as
    // the thread below shows.
    EXPECT_EQ(defer(x, M(recordCall), gensym("now"), 2, args), nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].args, (std::vector<t_atom_long>{4, 5}));

    void *pending = nullptr;
    std::thread([&] {
        t_atom a[1];
        atom_setlong(a, 9);
        pending = defer(x, M(recordCall), gensym("later"), 1, a);
        a[0].a_w.w_long = 0; // the call keeps its own copy
    }).join();
    EXPECT_NE(pending, nullptr);
    // Still one call: from another thread defer merely queues, even once that thread has ended.
    EXPECT_EQ(g_calls.size(), 1u);
    sched_dequeue();
    ASSERT_EQ(g_calls.size(), 2u);
    const Call &c = g_calls[1];
    EXPECT_TRUE(c.mainThread);
    EXPECT_EQ(c.sel, "later");
    EXPECT_EQ(c.args, (std::vector<t_atom_long>{9}));
    EXPECT_EQ(c.ecClass, 3) << "a queue event context";
    EXPECT_EQ(c.ecObject, &x->ob) << "whose object is the call's target";
    object_free(x);
}

TEST_F(Qelem, DeferFrontGoesFirst)
{
    Thing *x = newThing();
    // Unlike defer, this waits for the queue even on the main thread, so the later defer_front can
    // overtake it.
    defer_low(x, M(recordCall), gensym("low"), 0, nullptr);
    defer_front(x, M(recordCall), gensym("front"), 0, nullptr);
    sched_dequeue();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].sel, "front");
    EXPECT_EQ(g_calls[1].sel, "low");
    object_free(x);
}

// Freeing a target purges its pending calls, whatever their kind.
TEST_F(Qelem, PurgedCallsNeverRun)
{
    t_scheduler *s = nullptr;
    Thing *x = thingOnNewScheduler(s, 10);
    Thing *keep = newThing();
    defer_low(x, M(recordCall), gensym("a"), 0, nullptr);
    defer_low(x, M(recordCall), gensym("idlepriority"), 0, nullptr);
    defer_front(x, M(recordCall), gensym("idlepriority"), 0, nullptr);
    defer_sys_low(x, M(recordCall), gensym("sys"), 0, nullptr);
    schedule_delay(x, M(recordCall), 5, gensym("sched"), 0, nullptr);
    defer_low(keep, M(recordCall), gensym("kept"), 0, nullptr);
    // Set by deferring and scheduling, these flags tell the code that frees the object which
    // purges it needs.
    EXPECT_TRUE(object_obex_flags_get(x) & OBEX_FLAG_NEEDSQUEUEPURGE);
    EXPECT_TRUE(object_obex_flags_get(x) & OBEX_FLAG_NEEDSCHEDPURGE);
    // Four of the five calls for x wait in the queue; schedule_delay alone makes a clock.
    EXPECT_EQ(listLength(s->s_clocks), 1);

    // What freeing an object with these flags does.
    sched_purgeqelems(&x->ob);
    // Done while x is alive, because its scheduler is looked up through the object.
    scheduler_purgeclocks(scheduler_fromobject(&x->ob), &x->ob);
    EXPECT_EQ(s->s_clocks, nullptr);
    sched_dequeue();
    // Well past the purged call's due time of 10 + 5 = 15, so it would have run if its clock had
    // survived.
    scheduler_run(s, 100);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].sel, "kept");
    object_free(x);
    object_free(keep);
    object_free(s);
}

TEST_F(Qelem, FreeingTheTargetRemovesItsPendingCalls)
{
    t_scheduler *s = nullptr;
    Thing *x = thingOnNewScheduler(s, 10);
    defer_low(x, M(recordCall), gensym("a"), 0, nullptr);
    defer_low(x, M(recordCall), gensym("b"), 0, nullptr);
    schedule_delay(x, M(recordCall), 5, gensym("c"), 0, nullptr);
    // The same purge as above, this time done by object_free alone.
    object_free(x);
    EXPECT_EQ(s->s_clocks, nullptr);
    sched_dequeue();
    scheduler_run(s, 100);
    EXPECT_TRUE(g_calls.empty());
    object_free(s);
}

TEST_F(Qelem, ScheduledCallsRunOnTheTargetsScheduler)
{
    t_scheduler *s = nullptr;
    Thing *x = thingOnNewScheduler(s, 100);
    t_atom a[1];
    atom_setlong(a, 3);
    // Time 50 is already past, so the clock is set to the current time, 100. The others fall due
    // at 101, 107.5 and 120.25, which gives the order checked below, not the order of these calls.
    schedule(x, M(recordCall), 50, gensym("past"), 1, a); // earlier than now: next run
    schedule_fdelay(x, M(recordCall), 7.5, gensym("delay"), 0, nullptr);
    schedulef(x, M(recordCall), 120.25, gensym("at"), 0, nullptr);
    schedule_defer(x, M(recordCall), 1, gensym("deferred"), 0, nullptr);
    ASSERT_EQ(listLength(s->s_clocks), 4);
    EXPECT_EQ(s->s_clocks->c_time, 100);
    scheduler_run(s, 100);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].sel, "past");
    EXPECT_EQ(g_calls[0].args, (std::vector<t_atom_long>{3}));
    EXPECT_EQ(g_calls[0].target, &x->ob);
    scheduler_run(s, 200);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[1].sel, "deferred") << "on the main thread defer calls at once";
    EXPECT_EQ(g_calls[2].sel, "delay");
    EXPECT_EQ(g_calls[3].sel, "at");
    object_free(x);
    object_free(s);
}

TEST_F(Qelem, ScheduledCallFromAnotherThreadReachesTheMainThreadThroughDefer)
{
    t_scheduler *s = nullptr;
    Thing *x = thingOnNewScheduler(s, 10);
    schedule_defer(x, M(recordCall), 0, gensym("d"), 0, nullptr);
    // The scheduler runs on another thread, so the due call cannot go straight to its target and
    // is queued for the main thread. The join ensures that this has happened before the log is
    // checked.
    std::thread([&] { scheduler_run(s, 20); }).join();
    EXPECT_TRUE(g_calls.empty());
    sched_dequeue();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].mainThread);
    object_free(x);
    object_free(s);
}

} // namespace

} // namespace KIV_TEST_UNIT
