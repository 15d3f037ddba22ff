/*
 * Drives setclock objects through messages and direct ticks, checking how their time moves and how
 * clocks queued on them fire, then checks repeating tasks run by sched_dequeue. A number, a tick
 * or a master setclock changes s_time, and clocks in the s_clocks list fire as that time reaches
 * them. Ticks are mostly called by hand, so the results do not wait on real time. The callbacks
 * write to global logs: the setclock fixture clears its logs before a test, while the task tests
 * reset g_spawn themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/kernel/clock_probe.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace clocktest;

namespace {

// The strings become symbol arguments, the name first and then the mode. A multiplier of 0 means
// that none is passed, so this helper cannot create a setclock with an explicit 0.
t_setclock *make(const std::vector<std::string> &args, double mult = 0)
{
    std::vector<t_atom> av;
    for (const auto &a : args) {
        t_atom x;
        atom_setsym(&x, gensym(a.c_str()));
        av.push_back(x);
    }
    if (mult != 0) {
        t_atom x;
        atom_setfloat(&x, mult);
        av.push_back(x);
    }
    return static_cast<t_setclock *>(setclock_new(gensym("setclock"), long(av.size()), av.data()));
}

void send(t_setclock *x, const char *sel, double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    typedmess(&x->s_ob, gensym(sel), 1, &a);
}

void sendSym(t_setclock *x, const char *sel, const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    typedmess(&x->s_ob, gensym(sel), s ? 1 : 0, &a);
}

// Runs the setclock's own tick now.
void tickNow(t_setclock *x) { reinterpret_cast<void (*)(void *)>(x->s_tick->c_fn)(x); }

std::vector<double> g_floats;
struct Recv {
    t_object ob;
};
void recv_float(Recv *, double f) { g_floats.push_back(f); }
Recv *newRecv()
{
    // A function-local static, so the class is registered once, on the first call, however many
    // receivers are made.
    static t_class *c = [] {
        t_class *k = class_new("setclocktest_recv", nullptr, nullptr, sizeof(Recv), nullptr, 0);
        class_addmethod(k, M(recv_float), "float", A_FLOAT, 0);
        return k;
    }();
    return static_cast<Recv *>(object_alloc(c));
}

struct Timed {
    Tag tag;
    t_clock *clock;
};

std::vector<std::pair<std::string, double>> g_fires;
// recordOn gets nothing but its tag, so the setclock whose time it reads is passed through this
// global. A test has to set it before a clock using recordOn can fire.
t_setclock *g_firing = nullptr;
void recordOn(Tag *t) { g_fires.push_back({t->name, setclock_fgettime(g_firing)}); }

// Looks for an exact text among lines of kind 1, so the same words posted as another kind do not
// count.
bool hasError(const kivtest::PostCapture &cap, const std::string &text)
{
    for (const auto &l : cap.lines())
        if (l.kind == 1 && l.text == text)
            return true;
    return false;
}

class Setclock : public ::testing::Test {
protected:
    // Every case starts at scheduler time 0, whatever earlier tests left
    // there: an interpolating setclock's first rate is measured from 0.
    void SetUp() override
    {
        obex_init();
        g_floats.clear();
        g_fires.clear();
        // Saved before the time is overwritten, so that TearDown can put it back for the tests
        // that follow.
        scheduler_gettime(scheduler_get(), &savedTime);
        scheduler_settime(scheduler_get(), 0);
    }
    void TearDown() override { scheduler_settime(scheduler_get(), savedTime); }
    double savedTime = 0;
};

// Two ways to fail, no arguments and a number where the name belongs, give null and one posted
// line each.
TEST_F(Setclock, BadArgumentsMakeNothing)
{
    kivtest::PostCapture cap;
    EXPECT_EQ(setclock_new(gensym("setclock"), 0, nullptr), nullptr);
    t_atom n;
    atom_setlong(&n, 3);
    EXPECT_EQ(setclock_new(gensym("setclock"), 1, &n), nullptr);
    EXPECT_EQ(cap.texts().size(), 2u);
    EXPECT_TRUE(hasError(cap, "setclock: bad arguments"));
}

TEST_F(Setclock, ModeNamesAndUnknownMode)
{
    const struct {
        const char *mode;
        long expected;
    } cases[] = {{"", SETCLOCK_MODE_PASS},      {"pass", SETCLOCK_MODE_PASS}, {"add", SETCLOCK_MODE_ADD},
                 {"ext", SETCLOCK_MODE_EXT},    {"interp", SETCLOCK_MODE_INTERP},
                 {"mul", SETCLOCK_MODE_MUL},    {"smpte", SETCLOCK_MODE_SMPTE}, {"bogus", SETCLOCK_MODE_NONE}};
    for (const auto &c : cases) {
        kivtest::PostCapture cap;
        // The mode is part of the name, so the setclocks do not share one and shadow each other.
        t_setclock *x = make({std::string("sct_mode_") + c.mode, c.mode});
        ASSERT_NE(x, nullptr) << c.mode;
        EXPECT_EQ(x->s_mode, c.expected) << c.mode;
        EXPECT_EQ(hasError(cap, "setclock: no mode bogus"), c.expected == SETCLOCK_MODE_NONE) << c.mode;
        if (c.expected == SETCLOCK_MODE_NONE) {
            // No mode: numbers and "clock" are ignored.
            t_setclock *m = make({"sct_mode_master", "mul"});
            send(x, "float", 50);
            sendSym(x, "clock", "sct_mode_master");
            // sct_mode_master exists and is a setclock, so the master staying null is due to the
            // missing mode and not to a failed lookup.
            EXPECT_EQ(x->s_time, 0);
            EXPECT_EQ(x->s_master, nullptr);
            object_free(m);
        }
        object_free(x);
    }
}

// The clocks are queued out of order, at 20, 15 and 25. The first 10 reaches none; the second
// brings the time to 20 and fires a, then b, whose time is exactly reached. Each callback reads
// its own due time, so a sees 15 and not 20.
TEST_F(Setclock, AddModeAdvancesAndFiresDueClocksAtTheirTimes)
{
    t_setclock *x = make({"sct_add", "add"});
    ASSERT_NE(x, nullptr);
    g_firing = x;
    Tag a{"a"}, b{"b"}, c{"c"};
    t_clock *ca = clock_new(&a, M(recordOn));
    t_clock *cb = clock_new(&b, M(recordOn));
    t_clock *cc = clock_new(&c, M(recordOn));
    setclock_fdelay(x, cb, 20);
    setclock_fdelay(x, ca, 15);
    setclock_fdelay(x, cc, 25);
    EXPECT_EQ(listLength(x->s_clocks), 3);
    send(x, "float", 10);
    EXPECT_TRUE(g_fires.empty());
    send(x, "float", 10);
    EXPECT_EQ(x->s_time, 20);
    ASSERT_EQ(g_fires.size(), 2u);
    EXPECT_EQ(g_fires[0], (std::pair<std::string, double>{"a", 15}));
    EXPECT_EQ(g_fires[1], (std::pair<std::string, double>{"b", 20}));
    EXPECT_EQ(x->s_clocks, cc);
    // c_list holds the address of the list head the clock is queued on, which is how these tests
    // tell a setclock's list from the scheduler's.
    EXPECT_EQ(cc->c_list, &x->s_clocks);
    // Unsetting finds the clock in the setclock's list.
    EXPECT_EQ(clock_unset(cc), 1);
    EXPECT_EQ(x->s_clocks, nullptr);
    // "set" in add mode sets the time.
    send(x, "set", 3);
    EXPECT_EQ(setclock_gettime(x), 3);
    for (t_clock *k : {ca, cb, cc})
        clock_free(k);
    object_free(x);
}

// The rate is the interval divided by the multiplier: 5 / 2 = 2.5 a tick, so two ticks add 5. With
// a multiplier of 4 it is 5 / 4 = 1.25.
TEST_F(Setclock, MulModeAdvancesByIntervalOverMultiplier)
{
    t_setclock *x = make({"sct_mul", "mul"}, 2);
    ASSERT_NE(x, nullptr);
    EXPECT_DOUBLE_EQ(x->s_rate, 2.5);
    EXPECT_NE(x->s_tick->c_list, nullptr) << "starts ticking at once";
    double start = x->s_time;
    tickNow(x);
    tickNow(x);
    EXPECT_DOUBLE_EQ(x->s_time, start + 5);
    EXPECT_DOUBLE_EQ(x->s_tick->c_time - kiv_clock_gettime(), 5) << "next tick one interval on";
    // A new multiplier changes the rate; 0 keeps the old one.
    send(x, "float", 4);
    EXPECT_DOUBLE_EQ(x->s_rate, 1.25);
    send(x, "float", 0);
    EXPECT_DOUBLE_EQ(x->s_mult, 4);
    object_free(x);
}

// Intervals are held between 0.001 and 50000, and the rate follows the clamped value: 100000
// becomes 50000, giving 50000 / 2 = 25000. The lower bound keeps zero and negative input from
// giving a tick with no positive interval.
TEST_F(Setclock, IntervalIsClamped)
{
    t_setclock *x = make({"sct_interval", "mul"}, 2);
    const struct {
        double in, out;
    } cases[] = {{0, 0.001}, {100000, 50000}, {20, 20}, {-3, 0.001}};
    for (const auto &c : cases) {
        send(x, "ft1", c.in);
        EXPECT_DOUBLE_EQ(x->s_interval, c.out) << c.in;
        EXPECT_DOUBLE_EQ(x->s_rate, c.out / 2) << c.in;
    }
    object_free(x);
}

// Clocks wait at 100 and 1000 while the external time leaves 0. A step to 300 is ordinary progress
// and fires the first. Steps to 600 and -700 count as jumps: nothing fires and the queue moves
// along, 100 + 600 = 700 and 100 - 700 = -600. The setclock's own time ends at the external time
// in each case.
TEST_F(Setclock, ExternalJumpsShiftQueuedClocks)
{
    const struct {
        double ext;
        double firstTimeAfter; // the first clock's time after the tick
        size_t fired;
    } cases[] = {{600, 700, 0}, {300, 0, 1}, {-700, -600, 0}};
    for (const auto &c : cases) {
        t_setclock *x = make({"sct_ext", "ext"});
        ASSERT_NE(x, nullptr);
        g_firing = x;
        g_fires.clear();
        g_kiv_exttime = 0;
        Tag a{"a"}, b{"b"};
        t_clock *ca = clock_new(&a, M(recordOn));
        t_clock *cb = clock_new(&b, M(recordOn));
        setclock_fdelay(x, ca, 100);
        setclock_fdelay(x, cb, 1000);
        g_kiv_exttime = c.ext;
        tickNow(x);
        g_kiv_exttime = 0;
        EXPECT_EQ(g_fires.size(), c.fired) << c.ext;
        if (c.fired == 0)
            EXPECT_DOUBLE_EQ(x->s_clocks->c_time, c.firstTimeAfter) << c.ext;
        EXPECT_DOUBLE_EQ(x->s_time, c.ext);
        // The setclock goes before its clocks on purpose: its list is part of it, so clocks still
        // queued must be taken off or their c_list would dangle when they are freed.
        object_free(x);
        EXPECT_EQ(ca->c_list, nullptr) << "freeing detaches queued clocks";
        EXPECT_EQ(cb->c_list, nullptr);
        clock_free(ca);
        clock_free(cb);
    }
}

// While a holds the name, messages and time queries to b act on a, but a bang still comes out of
// b's own outlet. Once a is freed, b takes over the name and works in its own mode.
TEST_F(Setclock, SecondSetclockShadowsAndInheritsTheName)
{
    t_setclock *a = make({"sct_shared", "pass"});
    t_setclock *b = make({"sct_shared", "add"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->s_shadowed, a);
    EXPECT_EQ(gensym("sct_shared")->thing, &a->s_ob);
    Recv *r = newRecv();
    ASSERT_EQ(outlet_add(static_cast<t_outlet *>(b->s_out), r), 0);
    send(b, "float", 42); // acts on the owner
    EXPECT_EQ(a->s_time, 42);
    typedmess(&b->s_ob, gensym("bang"), 0, nullptr);
    EXPECT_EQ(g_floats, std::vector<double>{42});
    EXPECT_EQ(setclock_fgettime(b), 42);

    object_free(a);
    EXPECT_EQ(gensym("sct_shared")->thing, &b->s_ob);
    EXPECT_EQ(b->s_shadowed, nullptr);
    EXPECT_EQ(b->s_mode, SETCLOCK_MODE_ADD);
    send(b, "float", 5);
    // 0 + 5 in add mode: b's own time did not follow the 42 that went to a.
    EXPECT_EQ(b->s_time, 5);
    object_free(b);
    EXPECT_EQ(gensym("sct_shared")->thing, nullptr);
    object_free(r);
}

// The symbol already points to an object that is no setclock. It must keep that binding, both when
// the setclock is made and when it is freed, and the requested add mode is not taken up.
TEST_F(Setclock, NameHeldByAnotherObjectGivesAnInertSetclock)
{
    Thing *t = newThing();
    gensym("sct_busy")->thing = &t->ob;
    kivtest::PostCapture cap;
    t_setclock *x = make({"sct_busy", "add"});
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(hasError(cap, "sct_busy in use"));
    EXPECT_EQ(x->s_mode, SETCLOCK_MODE_NONE);
    EXPECT_EQ(gensym("sct_busy")->thing, &t->ob);
    // Clocks set against it still run, on the scheduler.
    Tag a{"a"};
    t_clock *c = clock_new(&a, M(recordFire));
    setclock_fdelay(x, c, 10);
    EXPECT_NE(c->c_list, &x->s_clocks);
    EXPECT_NE(c->c_list, nullptr);
    clock_free(c);
    object_free(x);
    EXPECT_EQ(gensym("sct_busy")->thing, &t->ob);
    // Unbound by hand before the object is freed, so the symbol is not left pointing at freed
    // memory.
    gensym("sct_busy")->thing = nullptr;
    object_free(t);
}

// The tick clock moves between lists: onto the master's s_clocks when one is chosen, back to the
// scheduler on an argumentless clock message or when the master is freed. An unknown name posts an
// error and leaves the current master in place.
TEST_F(Setclock, ClockMessageChoosesTheMaster)
{
    t_setclock *m = make({"sct_master", "add"});
    t_setclock *x = make({"sct_driven", "mul"}, 2);
    sendSym(x, "clock", "sct_master");
    EXPECT_EQ(x->s_master, m);
    EXPECT_EQ(x->s_tick->c_list, &m->s_clocks);
    // The master's time drives the tick.
    double before = x->s_time;
    send(m, "float", 1);
    // One master step of 1 runs the driven tick once, worth 5 / 2 = 2.5, and the tick then queues
    // itself on the master again.
    EXPECT_DOUBLE_EQ(x->s_time, before + 2.5);
    EXPECT_EQ(x->s_tick->c_list, &m->s_clocks);

    kivtest::PostCapture cap;
    sendSym(x, "clock", "sct_nothing_here");
    EXPECT_TRUE(hasError(cap, "sct_nothing_here not a setclock"));
    EXPECT_EQ(x->s_master, m);

    typedmess(&x->s_ob, gensym("clock"), 0, nullptr);
    EXPECT_EQ(x->s_master, nullptr);
    EXPECT_NE(x->s_tick->c_list, nullptr);
    EXPECT_NE(x->s_tick->c_list, &m->s_clocks);

    // Freeing a master hands its driven setclocks back to the scheduler.
    sendSym(x, "clock", "sct_master");
    object_free(m);
    EXPECT_EQ(x->s_master, nullptr);
    EXPECT_NE(x->s_tick->c_list, nullptr);
    object_free(x);
}

TEST_F(Setclock, InterpolatesTowardsTheLastNumber)
{
    t_setclock *x = make({"sct_interp", "interp"});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->s_tick->c_list, nullptr) << "waits for its first number";
    send(x, "float", 10);
    EXPECT_NE(x->s_tick->c_list, nullptr);
    // Many more ticks than the segment needs, so the time is held at its limit, one short of the
    // segment's end: s_segstart + 10 - 1.
    for (int i = 0; i < 1000; i++)
        tickNow(x);
    // Never passes the end of the segment.
    EXPECT_DOUBLE_EQ(x->s_time, x->s_segstart + 10 - 1);
    send(x, "reset", 7);
    EXPECT_EQ(x->s_time, 7);
    tickNow(x);
    EXPECT_GE(x->s_time, 7);
    object_free(x);
}

// The listing has a heading with the setclock's name and time, then a line for the one queued
// clock: index 0, due at 0 + 10, and the class of the object the clock was made for. Pieces are
// searched for, so the rest of each line is not pinned.
TEST_F(Setclock, DoubleClickListsScheduledClocks)
{
    t_setclock *x = make({"sct_list", "add"});
    Thing *owner = newThing();
    t_clock *c = clock_new(owner, M(recordFire));
    setclock_fdelay(x, c, 10);
    kivtest::PostCapture cap;
    object_method(x, gensym("dblclick"));
    auto t = cap.texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NE(t[0].find("setclock sct_list at 0.0000:"), std::string::npos);
    EXPECT_NE(t[1].find(" 0 time 10.0000 fun "), std::string::npos);
    EXPECT_NE(t[1].find(" owner clocktest_thing"), std::string::npos);
    clock_free(c);
    object_free(owner);
    object_free(x);
}

// ---- repeating tasks ----

struct SpawnLog {
    // Delays the task returns, one for each call. Calls past the end get -1, so a task ends when
    // its answers run out.
    std::vector<long> answers;
    size_t calls = 0;
    int frees = 0;
};
SpawnLog g_spawn;

long spawnTask(void *, t_symbol *, short argc, t_atom *argv)
{
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(atom_getlong(argv), 7);
    long d = g_spawn.calls < g_spawn.answers.size() ? g_spawn.answers[g_spawn.calls] : -1;
    g_spawn.calls++;
    return d;
}
void spawnFree(void *, t_symbol *, short, t_atom *) { g_spawn.frees++; }

// The answers 0, 0, -1 make three calls: zero queues the task for the next pass, a negative delay
// ends it. A task killed before its first pass is not called at all, yet its free function still
// runs once.
TEST(Spawn, RunsOncePerPassUntilANegativeDelay)
{
    obex_init();
    const struct {
        short front;
        bool kill;
        size_t expectedCalls;
    } cases[] = {{0, false, 3}, {1, false, 3}, {0, true, 0}};
    for (const auto &c : cases) {
        g_spawn = SpawnLog{{0, 0, -1}};
        t_atom a;
        atom_setlong(&a, 7);
        Thing *target = newThing();
        t_spawn *s = spawn_new(target, M(spawnTask), M(spawnFree), gensym("go"), 1, &a, c.front);
        ASSERT_NE(s, nullptr);
        if (c.kill)
            spawn_kill(s);
        for (int pass = 0; pass < 5; pass++) {
            size_t before = g_spawn.calls;
            sched_dequeue();
            // Checked before the count, because the pass that ends a killed task makes no call and
            // would fail the check below.
            if (g_spawn.frees)
                break;
            EXPECT_EQ(g_spawn.calls, before + 1) << "one call per pass";
        }
        EXPECT_EQ(g_spawn.calls, c.expectedCalls);
        EXPECT_EQ(g_spawn.frees, 1);
        object_free(target);
    }
}

// The answer 40 puts the task on its clock, so the next pass finds nothing to run. A kill after
// the clock has fired takes effect in the following pass, which frees the task without calling it
// again.
TEST(Spawn, PositiveDelayWaitsOnItsClockAndAKillEndsIt)
{
    obex_init();
    g_spawn = SpawnLog{{40}};
    t_atom a;
    atom_setlong(&a, 7);
    Thing *target = newThing();
    t_spawn *s = spawn_new(target, M(spawnTask), M(spawnFree), gensym("go"), 1, &a, 0);
    ASSERT_NE(s, nullptr);
    sched_dequeue();
    EXPECT_EQ(g_spawn.calls, 1u);
    EXPECT_EQ(s->sp_lastdelay, 40);
    EXPECT_NE(s->sp_clock->c_list, nullptr);
    // When the clock fires the task is queued again; killed meanwhile, it ends.
    sched_dequeue();
    EXPECT_EQ(g_spawn.calls, 1u);
    // The clock is taken off its list and its function called directly, which stands for the 40
    // having passed and keeps it from firing a second time.
    clock_unset(s->sp_clock);
    reinterpret_cast<void (*)(void *)>(s->sp_clock->c_fn)(s->sp_clock->c_arg);
    spawn_kill(s);
    sched_dequeue();
    EXPECT_EQ(g_spawn.calls, 1u);
    EXPECT_EQ(g_spawn.frees, 1);
    object_free(target);
}

} // namespace

} // namespace KIV_TEST_UNIT
