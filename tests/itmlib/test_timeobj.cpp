#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "itmlib/itm_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/obex.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "atoms_text_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

struct Owner {
    t_object ob;
    void *obex;
    double delayms;
    std::vector<double> *calls;
    std::vector<t_object *> *rescheduled;
    long allow;
};

void ownerTick(Owner *o) { o->calls->push_back(itm_getticks(time_getitm(time_getnamed(&o->ob, gensym("delay"))))); }
void ownerReschedule(Owner *o, t_object *t) { o->rescheduled->push_back(t); }
void *ownerCanSchedule(Owner *o, symbol *) { return reinterpret_cast<void *>(o->allow); }

t_class *ownerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("itmtest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_obexoffset_set(k, offsetof(Owner, obex));
        class_addattr(k, attr_offset_new("delayms", gensym("float64"), 0, nullptr, nullptr, offsetof(Owner, delayms)));
        class_time_addattr(k, "delay", "Delay", TIME_ATTR_LOOKAHEAD | TIME_ATTR_DEFER | TIME_ATTR_TRANSPORT | TIME_ATTR_EVENTLIST);
        class_addmethod(k, as_method(ownerReschedule), "reschedule", A_CANT, 0);
        class_addmethod(k, as_method(ownerCanSchedule), "canschedule", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

using itmprobe::atomsText;

// Owners on the global scheduler (where their transports live), each test
// on a transport of its own name so that the global transport stays put.
class TimeValue : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        scheduler_init();
        itm_initclass();
        g = scheduler_getglobal(0);
        prev = scheduler_set(g);
        scheduler_gettime(g, &t0);
        name = gensym((std::string("tv_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()).c_str());
        o = makeOwner();
    }
    void TearDown() override
    {
        for (t_object *t : timeobjs)
            object_free(t);
        for (Owner *w : owners)
            object_free(w);
        scheduler_set(prev);
    }
    Owner *makeOwner()
    {
        auto *w = (Owner *)object_alloc(ownerClass());
        w->calls = &calls;
        w->rescheduled = &rescheduled;
        w->allow = 1;
        object_attr_setsym(w, gensym("transport"), name);
        owners.push_back(w);
        return w;
    }
    t_object *timeobj(Owner *w, t_atom_long flags)
    {
        timeobjs.push_back(time_new(&w->ob, gensym("delay"), as_method(ownerTick), flags));
        return timeobjs.back();
    }
    void set(t_object *t, const char *value)
    {
        t_atom av[8];
        long ac = 0;
        std::string v = value;
        size_t pos = 0;
        while (pos < v.size()) {
            size_t e = v.find(' ', pos);
            std::string w = v.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            char *end = nullptr;
            double d = strtod(w.c_str(), &end);
            if (*end == 0 && !w.empty())
                w.find('.') == std::string::npos ? atom_setlong(av + ac, (t_atom_long)d) : atom_setfloat(av + ac, d);
            else
                atom_setsym(av + ac, gensym(w.c_str()));
            ++ac;
            pos = e == std::string::npos ? v.size() : e + 1;
        }
        time_setvalue(t, nullptr, ac, av);
    }
    std::string get(Owner *w, const char *attr)
    {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(w, gensym(attr), &ac, &av);
        std::string s = atomsText(ac, av);
        if (av)
            sysmem_freeptr(av);
        return s;
    }
    t_itm *tr() { return itm_getnamed(name, g, nullptr, 0); }
    void runFor(double ms) { scheduler_run(g, t0 + ms); }
    t_scheduler *g = nullptr, *prev = nullptr;
    double t0 = 0;
    symbol *name = nullptr;
    Owner *o = nullptr;
    std::vector<Owner *> owners;
    std::vector<t_object *> timeobjs;
    std::vector<double> calls;
    std::vector<t_object *> rescheduled;
};

TEST_F(TimeValue, ValueParsesFormatsAndKeepsOldOnFailure)
{
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(time_getnamed(&o->ob, gensym("delay")), t);
    EXPECT_EQ(time_getitm(t), tr());
    EXPECT_EQ(get(o, "transport"), name->name);

    object_attr_setparse(o, gensym("delay"), "4n");
    EXPECT_EQ(time_getticks(t), 480);
    EXPECT_DOUBLE_EQ(time_getms(t), 500) << "a quarter at 120";
    EXPECT_FALSE(time_isfixedunit(t));
    EXPECT_EQ(get(o, "delay"), "4n notevalues");

    t_atom ms[2];
    atom_setlong(ms, 250);
    atom_setsym(ms + 1, gensym("ms"));
    EXPECT_EQ(time_setvalue(t, nullptr, 2, ms), 0);
    EXPECT_TRUE(time_isfixedunit(t));
    EXPECT_DOUBLE_EQ(time_getms(t), 250);

    t_atom bad;
    atom_setsym(&bad, gensym("bogus"));
    EXPECT_EQ(time_setvalue(t, nullptr, 1, &bad), -1);
    EXPECT_DOUBLE_EQ(time_getms(t), 250) << "a failed parse keeps the value";

    // A selector other than "list" is the first atom of the value.
    EXPECT_EQ(time_setvalue(t, gensym("8n"), 0, nullptr), 0);
    EXPECT_EQ(time_getticks(t), 240);
}

TEST_F(TimeValue, CompanionAttributes)
{
    t_object *t = timeobj(o, 0);
    ASSERT_NE(t, nullptr);
    object_attr_setfloat(o, gensym("lookahead"), 5);
    EXPECT_EQ(object_attr_getfloat(o, gensym("lookahead")), 5) << "stored negated, reported back as given";
    object_attr_setlong(o, gensym("defer"), 1);
    EXPECT_EQ(object_attr_getlong(o, gensym("defer")), 1);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(o, gensym("transport"), gensym("timeobj"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("delay"));
    sysmem_freeptr(av);

    object_attr_setsym(o, gensym("eventlist"), gensym("verse"));
    EXPECT_EQ(object_attr_getsym(o, gensym("eventlist")), gensym("verse"));
    struct Row {
        const char *attr, *name, *value;
    } rows[] = {{"delay", "style", "time"},
                {"delay", "label", "Delay"},
                {"delay", "category", "Timing"},
                {"delay", "units", "ms hh:mm:ss ticks bars.beats.units notevalues hz samples"},
                {"eventlist", "label", "Event List"},
                {"defer", "style", "onoff"}};
    for (const Row &r : rows) {
        ac = 0, av = nullptr;
        ASSERT_EQ(object_attr_attr_getvalueof(o, gensym(r.attr), gensym(r.name), &ac, &av), KERNEL_ERR_NONE)
            << r.attr << " " << r.name;
        EXPECT_EQ(atomsText(ac, av), r.value) << r.attr << " " << r.name;
        sysmem_freeptr(av);
    }

    // Without a time object the companions report nothing and change nothing.
    Owner *bare = makeOwner();
    object_attr_setlong(bare, gensym("defer"), 1);
    EXPECT_EQ(object_attr_getlong(bare, gensym("defer")), 0);
}

TEST_F(TimeValue, MsAttributeFollowsTempo)
{
    t_object *t = timeobj(o, 0);
    set(t, "4n");
    time_listen(t, gensym("delayms"), 0);
    EXPECT_DOUBLE_EQ(o->delayms, 500);
    object_attr_setfloat(tr(), gensym("tempo"), 60);
    EXPECT_DOUBLE_EQ(o->delayms, 1000) << "a quarter at 60";
    object_attr_setfloat(tr(), gensym("tempo"), 240);
    EXPECT_DOUBLE_EQ(o->delayms, 250);
    // A fixed value does not change with the tempo.
    set(t, "300 ms");
    object_attr_setfloat(tr(), gensym("tempo"), 120);
    EXPECT_DOUBLE_EQ(o->delayms, 300);
}

TEST_F(TimeValue, QuantizedDelaysLandOnMultiples)
{
    Owner *qo = makeOwner();
    t_object *q = timeobj(qo, 0);
    set(q, "480 ticks");
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK);
    itm_seek(tr(), 0, 100, 0);
    struct Row {
        const char *value;
        double tick;
    } rows[] = {{"0 ticks", 480}, {"500 ticks", 480}, {"700 ticks", 960}};
    for (const Row &r : rows) {
        set(t, r.value);
        time_schedule(t, q);
        ASSERT_EQ(linklist_getsize(tr()->regular), 1) << r.value;
        auto *task = (t_itmclock *)linklist_getindex(tr()->regular, 0);
        EXPECT_DOUBLE_EQ(task->tick, r.tick) << r.value;
        EXPECT_EQ(task->period, 480);
        time_stop(t);
        EXPECT_EQ(linklist_getsize(tr()->regular), 0);
    }
}

TEST_F(TimeValue, QuantizeCalculationGivesTheDelayToTheNextMultiple)
{
    Owner *qo = makeOwner();
    t_object *q = timeobj(qo, 0);
    t_object *zero = timeobj(makeOwner(), 0);
    set(zero, "0 ticks");
    t_object *t = timeobj(o, 0);
    itm_seek(tr(), 0, 100, 0);
    struct Row {
        const char *value, *quantum;
        double delay;
    } rows[] = {
        {"0 ticks", "480 ticks", 380},   // past the position: the next multiple
        {"500 ticks", "480 ticks", 380}, // a quarter of the way: back to 480
        {"700 ticks", "480 ticks", 860}, // past half: on to 960
        {"700 ticks", nullptr, 700},     // no quantum
        {"700 ticks", "0 ticks", 700},   // a quantum of nothing
        {"380 ticks", "480 ticks", 380}, // already on a multiple
    };
    for (const Row &r : rows) {
        set(t, r.value);
        t_object *quantum = nullptr;
        if (r.quantum && std::string(r.quantum) == "0 ticks") {
            quantum = zero;
        } else if (r.quantum) {
            set(q, r.quantum);
            quantum = q;
        }
        const char *by = r.quantum ? r.quantum : "none";
        EXPECT_DOUBLE_EQ(time_calcquantize(t, tr(), quantum), r.delay) << r.value << " by " << by;
        EXPECT_DOUBLE_EQ(time_calcquantize(t, nullptr, quantum), r.delay) << "the owner's transport";
    }
    EXPECT_EQ(time_calcquantize(nullptr, tr(), q), 0);
}

TEST_F(TimeValue, TasksRunAtTheValueAndFixedValuesUseTheClock)
{
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK);
    itm_resume(tr());
    set(t, "4n");
    time_schedule(t, nullptr);
    runFor(499);
    EXPECT_TRUE(calls.empty());
    runFor(500);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0], 480);

    set(t, "100 ms");
    time_schedule(t, nullptr);
    EXPECT_EQ(linklist_getsize(tr()->regular), 0) << "a fixed value needs no transport task";
    runFor(599);
    EXPECT_EQ(calls.size(), 1u);
    runFor(600);
    EXPECT_EQ(calls.size(), 2u);

    // Stopped, nothing runs.
    time_schedule(t, nullptr);
    time_stop(t);
    runFor(800);
    EXPECT_EQ(calls.size(), 2u);
    itm_pause(tr());
}

TEST_F(TimeValue, PermanentPositionFollowsTimeSignature)
{
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK | TIME_FLAGS_PERMANENT | TIME_FLAGS_POSITION);
    set(t, "3.1.0");
    ASSERT_EQ(linklist_getsize(tr()->permanent), 1);
    auto *task = (t_itmclock *)linklist_getindex(tr()->permanent, 0);
    EXPECT_DOUBLE_EQ(task->tick, 3840) << "bar 3 in 4/4";
    itm_settimesignature(tr(), 3, 4, 0);
    EXPECT_DOUBLE_EQ(task->tick, 2880) << "bar 3 in 3/4";
    EXPECT_DOUBLE_EQ(time_getticks(t), 2880);
    itm_resume(tr());
    runFor(2999);
    EXPECT_TRUE(calls.empty());
    runFor(3000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0], 2880);
    runFor(3500);

    // Past bar 3 a change of signature leaves the passed position alone.
    itm_settimesignature(tr(), 4, 4, 0);
    EXPECT_DOUBLE_EQ(time_getticks(t), 2880);
    itm_pause(tr());
}

TEST_F(TimeValue, AskFirstSkipsSchedulingOnZero)
{
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK | TIME_FLAGS_PERMANENT | TIME_FLAGS_POSITION | TIME_FLAGS_CHECKSCHEDULE);
    o->allow = 0;
    set(t, "2.1.0");
    EXPECT_EQ(linklist_getsize(tr()->permanent), 0);
    o->allow = 1;
    set(t, "2.1.0");
    EXPECT_EQ(linklist_getsize(tr()->permanent), 1);
}

void limitedTick(Owner *o, long) { o->calls->push_back(itm_getticks(time_getitm(time_getnamed(&o->ob, gensym("delay"))))); }

TEST_F(TimeValue, LimitedScheduleRunsOncePerInterval)
{
    timeobjs.push_back(time_new(&o->ob, gensym("delay"), as_method(limitedTick), TIME_FLAGS_USECLOCK | TIME_FLAGS_USEQUEUE));
    t_object *t = timeobjs.back();
    set(t, "240 ticks");
    itm_resume(tr());
    time_schedule_limit(t, nullptr);
    EXPECT_EQ(calls.size(), 1u) << "the first request runs at once";
    runFor(100);
    time_schedule_limit(t, nullptr);
    time_schedule_limit(t, nullptr);
    EXPECT_EQ(calls.size(), 1u);
    runFor(249);
    EXPECT_EQ(calls.size(), 1u);
    runFor(251);
    ASSERT_EQ(calls.size(), 2u) << "the waiting request runs when its interval is over";
    EXPECT_NEAR(calls[1], 240, 1);
    itm_pause(tr());
}

TEST_F(TimeValue, Phase)
{
    t_object *t = timeobj(o, 0);
    set(t, "480 ticks");
    itm_seek(tr(), 0, 720, 0);
    double phase = -1, slope = -1, ticks = -1;
    time_getphase(t, &phase, &slope, &ticks);
    EXPECT_DOUBLE_EQ(phase, 0.5);
    EXPECT_EQ(ticks, 720);
    EXPECT_EQ(slope, 0) << "stopped";
    itm_resume(tr());
    time_getphase(t, &phase, &slope, &ticks);
    EXPECT_DOUBLE_EQ(slope, 1.0 / 22050) << "a quarter at 120 spans 22050 samples";
    itm_pause(tr());
    set(t, "10 ms");
    phase = -1, ticks = -1;
    time_getphase(t, &phase, nullptr, &ticks);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(ticks, -1) << "a fixed value writes only the phase";
}

TEST_F(TimeValue, ChangingTransportMovesTasks)
{
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK);
    set(t, "4n");
    time_schedule(t, nullptr);
    t_itm *old = tr();
    itm_reference(old); // the owner lets go of it on the switch
    ASSERT_EQ(linklist_getsize(old->regular), 1);
    symbol *other = gensym((std::string(name->name) + "_b").c_str());
    object_attr_setsym(o, gensym("transport"), other);
    EXPECT_EQ(linklist_getsize(old->regular), 0);
    EXPECT_EQ(time_getitm(t), itm_getnamed(other, g, nullptr, 0));
    ASSERT_EQ(rescheduled.size(), 1u);
    EXPECT_EQ(rescheduled[0], t);
    itm_dereference(old);
}

TEST_F(TimeValue, ClockBindingKeepsRemainingDelay)
{
    t_object *t = timeobj(o, TIME_FLAGS_USECLOCK);
    set(t, "100 ms");
    time_schedule(t, nullptr);
    runFor(40);
    time_setclock(t, gensym("tv_nosuchsetclock"));
    runFor(99);
    EXPECT_TRUE(calls.empty());
    runFor(100);
    EXPECT_EQ(calls.size(), 1u) << "rebinding keeps the due time";
}

} // namespace

} // namespace KIV_TEST_UNIT
