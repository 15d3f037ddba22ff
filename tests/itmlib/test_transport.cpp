#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "itmlib/itm_private.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

struct Owner {
    t_object ob;
    t_itm *x;
    std::vector<double> *log;
};

void record(Owner *o) { o->log->push_back(itm_getticks(o->x)); }

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        itm_initclass();
        s = scheduler_new();
        scheduler_settime(s, 1);
        prev = scheduler_set(s);
        x = itm_new(gensym("testtransport"), s, gensym("internal"));
        ASSERT_NE(x, nullptr);
        owner = Owner{{}, x, &log};
    }
    void TearDown() override
    {
        for (t_itmclock *t : tasks)
            object_free(t);
        object_free(x);
        scheduler_set(prev);
        object_free(s);
    }
    t_itmclock *task(bool permanent = false)
    {
        tasks.push_back(itmclock_new(&owner.ob, nullptr, reinterpret_cast<method>(reinterpret_cast<void *>(record)),
                                     nullptr, permanent));
        return tasks.back();
    }
    void runTo(double ms) { scheduler_run(s, ms); }
    t_scheduler *s = nullptr, *prev = nullptr;
    t_itm *x = nullptr;
    Owner owner{};
    std::vector<double> log;
    std::vector<t_itmclock *> tasks;
};

TEST_F(Transport, NewTransportDefaults)
{
    EXPECT_EQ(itm_getticks(x), 0);
    EXPECT_EQ(itm_getstate(x), 0);
    EXPECT_EQ(itm_gettempo(x), 120);
    EXPECT_EQ(itm_getsr(x), 44100);
    t_atom_long n = 0, d = 0;
    itm_gettimesignature(x, &n, &d);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(d, 4);
    itm_settimesignature(x, 3, 0, 0);
    itm_gettimesignature(x, &n, &d);
    EXPECT_EQ(d, 1) << "a zero denominator is stored as 1";
    EXPECT_EQ(itm_getnamed(gensym("testtransport"), s, nullptr, 0), x);
    EXPECT_NE(itm_getglobal(), nullptr);
    EXPECT_EQ(itm_getnamed(gensym("<default>"), nullptr, nullptr, 0), itm_getglobal());
}

TEST_F(Transport, NamedSourceReportsItsDefaults)
{
    t_itm *y = itm_new(gensym("hosted"), s, gensym("somehost"));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(itm_gettempo(y), 127);
    EXPECT_EQ(itm_getsr(y), 44100);
    EXPECT_EQ(itm_getstate(y), 0);
    object_free(y);
}

TEST_F(Transport, RunsTasksAtTheirTicksAcrossTempoSeekAndPause)
{
    itm_resume(x);
    itmclock_set(task(), x, nullptr, 960); // 1000 ms at 120
    runTo(990);
    EXPECT_TRUE(log.empty());
    runTo(1001);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_DOUBLE_EQ(log[0], 960) << "a task sees its own tick as the position";

    // Doubling the tempo halves the wait for the next task.
    object_attr_setfloat(x, gensym("tempo"), 240);
    EXPECT_EQ(itm_gettempo(x), 240);
    itmclock_delay(task(), x, nullptr, 0, 960); // due at position + 960 = 500 ms later
    runTo(1490);
    EXPECT_EQ(log.size(), 1u);
    runTo(1502);
    EXPECT_EQ(log.size(), 2u);

    // Paused: the position stays and nothing runs.
    itm_pause(x);
    double p = itm_getticks(x);
    itmclock_delay(task(), x, nullptr, 0, 10);
    runTo(3000);
    EXPECT_EQ(itm_getticks(x), p);
    EXPECT_EQ(log.size(), 2u);

    // A seek moves pending tasks with the position.
    itm_seek(x, p, 10000, 0);
    itm_resume(x);
    EXPECT_EQ(itm_getticks(x), 10000);
    runTo(3100);
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Transport, TasksWithinThreeTicksRunInTheSamePass)
{
    itm_resume(x);
    itmclock_set(task(), x, nullptr, 960);
    itmclock_set(task(), x, nullptr, 962);
    itmclock_set(task(), x, nullptr, 964);
    runTo(1001);
    EXPECT_EQ(log.size(), 2u) << "the task 4 ticks later waits";
    runTo(1010);
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Transport, ManyDueTasksDoNotWaitForAnotherEvent)
{
    itm_resume(x);
    for (int i = 0; i < 350; ++i)
        itmclock_set(task(), x, nullptr, 480);
    runTo(502);
    EXPECT_EQ(log.size(), 350u) << "a pass of 300 comes back for the rest on its own";
}

TEST_F(Transport, BadTempoIsRefused)
{
    object_attr_setfloat(x, gensym("tempo"), 0);
    EXPECT_EQ(itm_gettempo(x), 120);
    EXPECT_NE(object_attr_setfloat(x, gensym("sr"), 48000), KERNEL_ERR_NONE);
}

TEST_F(Transport, PermanentTaskRunsWhenThePositionPasses)
{
    itmclock_set(task(true), x, nullptr, 480);
    itm_resume(x);
    runTo(502);
    EXPECT_EQ(log.size(), 1u);
    itm_seek(x, itm_getticks(x), 0, 0);
    runTo(1010);
    EXPECT_EQ(log.size(), 2u) << "a permanent task runs again after seeking back";
}

// A host-driven clock source whose state the test sets.
struct Host {
    static double ticks, tempo;
    static t_atom_long state;
    static void getTicks(t_itm_clocksource *, t_itm *, double *t) { *t = ticks; }
    static t_atom_long getState(t_itm_clocksource *, t_itm *) { return state; }
    static void getTempo(t_itm_clocksource *, t_itm *, double *t) { *t = tempo; }
};
double Host::ticks = 0, Host::tempo = 100;
t_atom_long Host::state = 0;

TEST_F(Transport, ClockSourceAttributeAndExternalSync)
{
    EXPECT_EQ(object_attr_getsym(x, gensym("clocksource")), gensym("internal"));
    EXPECT_EQ(object_attr_getlong(x, gensym("externalsync")), 0);
    object_attr_setsym(x, gensym("clocksource"), gensym("itmtest_plainhost"));
    EXPECT_EQ(object_attr_getsym(x, gensym("clocksource")), gensym("itmtest_plainhost"));
    EXPECT_EQ(object_attr_getlong(x, gensym("externalsync")), 1);
    EXPECT_EQ(itm_gettempo(x), 127) << "an unfilled source's tempo";
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, gensym("tempo")), 127);
    object_attr_setsym(x, gensym("clocksource"), gensym("default"));
    EXPECT_EQ(object_attr_getlong(x, gensym("externalsync")), 0);
    EXPECT_EQ(itm_gettempo(x), 120) << "back to the internal source's own tempo";

    long n = 0;
    symbol **names = nullptr;
    itm_getclocksources(&n, &names);
    std::vector<symbol *> v(names, names + n);
    sysmem_freeptr(names);
    EXPECT_NE(std::find(v.begin(), v.end(), gensym("internal")), v.end());
    EXPECT_NE(std::find(v.begin(), v.end(), gensym("itmtest_plainhost")), v.end());
}

TEST_F(Transport, NotificationsFromHostSource)
{
    t_itm_clocksource *src = itm_clocksource_getnamed(gensym("itmtest_host"), 1);
    ASSERT_NE(src, nullptr);
    src->getticks = Host::getTicks;
    src->getstate = Host::getState;
    src->gettempo = Host::getTempo;
    object_attr_setsym(x, gensym("clocksource"), gensym("itmtest_host"));
    Host::ticks = 0, Host::state = 0, Host::tempo = 100;

    itmclock_set(task(), x, nullptr, 960);
    Host::state = 1;
    object_notify(src, gensym("updatestate"), (void *)1);
    runTo(1100);
    EXPECT_TRUE(log.empty());

    // The host seeks to 950: a task 10 ticks on is due 12.5 ms later at 100.
    double move[2] = {0, 950};
    Host::ticks = 950;
    object_notify(src, gensym("seek"), move);
    EXPECT_EQ(((t_itmclock *)linklist_getindex(x->regular, 0))->tick, 1910) << "kept its distance from the old position";
    itmclock_unset(tasks.back());
    itmclock_set(task(), x, nullptr, 960);
    runTo(1110);
    EXPECT_TRUE(log.empty());
    Host::ticks = 960;
    runTo(1113);
    EXPECT_EQ(log.size(), 1u);

    double tempo = 90;
    object_notify(src, gensym("tempo"), &tempo);
    EXPECT_DOUBLE_EQ(x->lasttempo, 90);

    t_itm_timesig_note sig{3, 4, 1440, 2};
    object_notify(src, gensym("timesigchanged"), &sig);
    EXPECT_EQ(x->num, 3);
    EXPECT_EQ(x->origticks, 1440);
    EXPECT_EQ(x->origbar, 2);

    Host::state = 0;
    object_notify(src, gensym("updatestate"), nullptr);
    EXPECT_EQ(itm_getstate(x), 0);
    object_attr_setsym(x, gensym("clocksource"), gensym(""));
}

TEST_F(Transport, UpdateStateOnOtherSchedulerIsIgnored)
{
    t_itm_clocksource *src = itm_clocksource_getnamed(gensym("itmtest_host2"), 1);
    object_attr_setsym(x, gensym("clocksource"), gensym("itmtest_host2"));
    t_itm_timesig_note sig{5, 8, -1, -1};
    t_scheduler *other = scheduler_new();
    t_scheduler *was = scheduler_set(other);
    object_notify(src, gensym("timesigchanged"), &sig);
    scheduler_set(was);
    object_free(other);
    EXPECT_EQ(x->num, 4);
    object_notify(src, gensym("timesigchanged"), &sig);
    EXPECT_EQ(x->num, 5);
    EXPECT_EQ(x->denom, 8);
    object_attr_setsym(x, gensym("clocksource"), gensym("default"));
}

TEST_F(Transport, EventListsHoldTasksThatNeverRun)
{
    t_itmclock *t = task(true);
    itmclock_set(t, x, gensym("alt"), 480);
    EXPECT_EQ(linklist_getsize(x->permanent), 0);
    long n = 0;
    symbol **names = nullptr;
    itm_geteventlistnames(x, &n, &names);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(names[0], gensym("alt"));
    sysmem_freeptr(names);

    t_linklist *alt = itm_switcheventlist(x, gensym("alt"));
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(linklist_getsize(alt), 1);
    EXPECT_EQ(itm_switcheventlist(x, gensym("nosuchlist")), nullptr);
    EXPECT_EQ(itm_switcheventlist(x, nullptr), x->permanent);
    itm_switcheventlist(x, gensym("alt"));

    itm_resume(x);
    runTo(1010);
    EXPECT_TRUE(log.empty());

    itm_deleteeventlist(x, gensym("nosuchlist"));
    itm_deleteeventlist(x, gensym("alt"));
    EXPECT_EQ(x->curevents, x->permanent);
    EXPECT_EQ(t->transport, nullptr);
    itm_geteventlistnames(x, &n, &names);
    EXPECT_EQ(n, 0);
    if (names)
        sysmem_freeptr(names);
    itmclock_unset(t); // not installed any more: harmless
}

TEST_F(Transport, DumpListsTasks)
{
    t_itmclock *real = itmclock_new((t_object *)x, nullptr, nullptr, nullptr, 0);
    itmclock_set(real, x, nullptr, 100);
    itmclock_set(task(), x, nullptr, 150); // its owner carries no object header
    t_itmclock *orphan = itmclock_new(nullptr, nullptr, nullptr, nullptr, 1);
    itmclock_set(orphan, x, nullptr, 200);
    kivtest::PostCapture cap;
    itm_dump(x);
    std::vector<std::string> want = {"testtransport regular list:",      "itm 100.00",
                                     "BAD OWNER -- this is not good",    "testtransport permanent list:",
                                     "<no owner> 200.00",                "testtransport current eventlist:",
                                     "<no owner> 200.00"};
    EXPECT_EQ(cap.texts(), want);
    object_free(orphan);
    object_free(real);
}

TEST_F(Transport, FromArgUsesThePatchersClockSource)
{
    static t_class *k = [] {
        struct P {
            t_object ob;
            void *obex;
        };
        t_class *c = class_new("itmtest_patcher", nullptr, nullptr, sizeof(P), nullptr, 0);
        class_obexoffset_set(c, offsetof(P, obex));
        class_register(gensym("nobox"), c);
        return c;
    }();
    auto *patcher = (t_object *)object_alloc(k);
    auto *obj = (t_object *)object_alloc(k);
    EXPECT_EQ(itm_getfromarg(obj, gensym("")), itm_getglobal());
    object_obex_storesym(patcher, gensym("##defaultclocksourcename##"), gensym("itmtest_fromarg"));
    object_obex_storeflags(obj, gensym("#P"), patcher, 2);
    t_itm *y = itm_getfromarg(obj, gensym(""));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(itm_getname(y), gensym("itmtest_fromarg"));
    EXPECT_EQ(object_attr_getsym(y, gensym("clocksource")), gensym("itmtest_fromarg"));
    t_itm *named = itm_getfromarg(obj, gensym("itmtest_named"));
    EXPECT_EQ(named, itm_getnamed(gensym("itmtest_named"), nullptr, nullptr, 0)) << "a named transport is kept";
    EXPECT_EQ(object_attr_getsym(named, gensym("clocksource")), gensym("itmtest_fromarg"));
    object_free(named);
    object_free(y);
    object_free(obj);
    object_free(patcher);
}

TEST_F(Transport, PlugSyncRecordFollowsTheTransport)
{
    auto *r = (t_itm_plugsync *)x->plugsync;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->num, 4);
    EXPECT_EQ(r->beatlength, 1.0f);
    EXPECT_EQ(r->transport, x);
    EXPECT_EQ((void *)gensym("##plugsync_host##")->thing, itm_getglobal()->plugsync);

    itm_settimesignature(x, 6, 8, 0);
    itm_seek(x, 0, 1440 + 240 + 60, 0); // bar 2, beat 2 of 6/8, 60 units in
    object_attr_setfloat(x, gensym("tempo"), 90);
    r->cleared[0] = 7;
    r->sync(r);
    EXPECT_EQ(r->cleared[0], 0);
    EXPECT_DOUBLE_EQ(r->position, 1740.0 / 480);
    EXPECT_EQ(r->num, 6);
    EXPECT_EQ(r->denom, 8);
    EXPECT_EQ(r->beatlength, 0.5f);
    EXPECT_EQ(r->bar, 2);
    EXPECT_EQ(r->beat, 2);
    EXPECT_DOUBLE_EQ(r->beatfraction, 60.0 / 480);
    EXPECT_DOUBLE_EQ(r->sampsperquarter, 2646000.0 / 90);
    EXPECT_EQ(r->state, 0);
    EXPECT_EQ(r->flags, 0x1Eu);
    EXPECT_DOUBLE_EQ(r->tempo, 90);
}

} // namespace

} // namespace KIV_TEST_UNIT
