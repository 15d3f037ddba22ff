// Named buses through the kernel: bus lifetime and binding, send/receive order
// and message kinds, "set", value storage, delivery across schedulers, preset
// collection, and receivers that change the bus while a send is delivered.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/through.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::atomWord;

// Records what reaches it as "TAG:selector args".
struct Rec {
    // Must stay the first member: the kernel's object pointer is cast to Rec, and &r->ob is handed
    // back to object_free as the same address.
    t_object ob;
    // Kept as the caller's pointer, not copied, so the text must outlive the recorder; the tests
    // pass string literals.
    const char *tag;
    // Runs inside the delivery, on whichever thread is sending. A hook meant to run once clears
    // this field itself.
    void (*hook)(Rec *);
    void *arg;
};
t_class *s_rec = nullptr;
// Shared by every recorder here and not locked. Tests with a second thread order their writes
// through join, s_entered or the future of withinSeconds before they read it.
std::vector<std::string> s_got;

std::string text(symbol *s, long ac, t_atom *av)
{
    std::string out = s->name;
    for (long i = 0; i < ac; i++)
        out += " " + atomWord(av[i]);
    return out;
}

// The message is noted before the hook runs, so whatever the hook triggers shows up after it in
// s_got, and a hook that blocks has already left its line.
void rec_note(Rec *x, const std::string &t)
{
    s_got.push_back(std::string(x->tag ? x->tag : "") + ":" + t);
    if (x->hook)
        x->hook(x);
}
void rec_bang(Rec *x) { rec_note(x, "bang"); }
void rec_int(Rec *x, t_atom_long n) { rec_note(x, "int " + std::to_string(n)); }
// Goes through text() to get the "%g" form: 1.5 is noted as "float 1.5", where std::to_string
// would give "1.500000".
void rec_float(Rec *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    rec_note(x, text(gensym("float"), 1, &a));
}
// Serves both "list" and "anything", since the selector arrives as s in either case: a list of 1
// and "two" reads "list 1 two".
void rec_anything(Rec *x, symbol *s, long ac, t_atom *av) { rec_note(x, text(s, ac, av)); }
void *rec_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Rec *>(object_alloc(s_rec));
    if (x) {
        x->tag = "";
        x->hook = nullptr;
        x->arg = nullptr;
    }
    return x;
}

// A plain int argument would be ambiguous between the long and double overloads, which is why
// calls spell out t_atom_long(n).
t_atom A(t_atom_long n) { return kiv::probe::longAtom(n); }
t_atom A(double f) { return kiv::probe::floatAtom(f); }
t_atom A(const char *s) { return kiv::probe::symAtom(s); }

// Boxes are put at the front of `made`, so they are freed before the
// recorders below them.
class Buses : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        systhread_init();
        KernelTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the class set-up would go on with a kernel that did not start.
        if (HasFatalFailure())
            return;
        through_initclass();
        send_initclass();
        receive_initclass();
        value_initclass();
        // Registered once per process: s_rec outlives the fixture, and rec_new allocates from it
        // in every later test.
        if (!s_rec)
            s_rec = kiv::probe::recorderClass("kivtest_busrec", as_method(rec_new), sizeof(Rec),
                                              {as_method(rec_bang), as_method(rec_int), as_method(rec_float),
                                               as_method(rec_anything), as_method(rec_anything)});
        s_got.clear();
    }

    // Appends to the end of `made`, while make() inserts at the front. Recorders are therefore
    // still alive when the boxes pointing at them are freed.
    Rec *rec(const char *tag)
    {
        auto *r = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym("kivtest_busrec")));
        r->tag = tag;
        made.push_back(&r->ob);
        return r;
    }
    // A box object of the class, its first outlet (when any) to a recorder.
    t_object *make(const char *cls, std::vector<t_atom> args, const char *tag = nullptr)
    {
        auto *x = static_cast<t_object *>(
            object_new_typed(CLASS_BOX, gensym(cls), long(args.size()), args.empty() ? nullptr : args.data()));
        if (x && tag)
            outlet_add(outlet_nth(x, 0), rec(tag));
        // Each new box goes ahead of the earlier ones, so TearDown frees boxes newest first, each
        // before the recorder on its outlet.
        if (x)
            made.insert(made.begin(), x); // freed after the recorders
        return x;
    }
    void drop(t_object *x)
    {
        for (auto it = made.begin(); it != made.end(); ++it)
            if (*it == x) {
                made.erase(it);
                break;
            }
        object_free(x);
    }
};

// through_new returns the existing bus of a name and adds one to b_refcount. Two calls thus need
// two through_detach calls, and only the second one unbinds the name.
TEST_F(Buses, BusIsSharedBoundAndFreedWithItsLastUser)
{
    symbol *name = gensym("kivtest_bus_life");
    t_through *a = through_new(name);
    t_through *b = through_new(name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(name->thing, &a->b_ob);
    EXPECT_EQ(a->b_refcount, 2);
    // Leaves a value in the first bus, so that the check on the fresh bus below would notice
    // anything carried over.
    t_atom v = A(t_atom_long(4));
    through_store(a, 1, &v);
    through_detach(b);
    EXPECT_EQ(name->thing, &a->b_ob);
    through_detach(a);
    EXPECT_EQ(name->thing, nullptr);

    // A fresh bus of the name starts with nothing stored.
    t_through *c = through_new(name);
    // Start values that cannot pass by accident: through_getstored has to write both a zero count
    // and a null pointer.
    long ac = -1;
    t_atom *av = &v;
    through_getstored(c, &ac, &av);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    through_detach(c);
}

TEST_F(Buses, NameHeldByAnotherObjectRefusesBusAndBoxes)
{
    // The name is bound by hand to a recorder. A bus and the three box classes then each have to
    // refuse it and post one line, which gives the four texts counted below.
    symbol *name = gensym("kivtest_bus_taken");
    t_object *other = &rec("x")->ob;
    name->thing = other;
    kivtest::PostCapture cap;
    EXPECT_EQ(through_new(name), nullptr);
    EXPECT_EQ(make("send", {A("kivtest_bus_taken")}), nullptr);
    EXPECT_EQ(make("r", {A("kivtest_bus_taken")}), nullptr);
    EXPECT_EQ(make("value", {A("kivtest_bus_taken")}), nullptr);
    auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 4u);
    for (const auto &t : texts)
        EXPECT_NE(t.find("kivtest_bus_taken: already exists"), std::string::npos) << t;
    EXPECT_EQ(name->thing, other);
    // Unbound before TearDown frees the recorder; otherwise the symbol, which outlives the test,
    // would point to freed memory.
    name->thing = nullptr;
}

TEST_F(Buses, SendReachesReceivesLastMadeFirstWithEveryMessageKind)
{
    make("receive", {A("kivtest_bus_sr")}, "r1");
    make("r", {A("kivtest_bus_sr")}, "r2");
    t_object *s = make("s", {A("kivtest_bus_sr")});
    ASSERT_NE(s, nullptr);
    // A receive with a name has no inlet; one without a name has an inlet, through which "set" can
    // reach it.
    EXPECT_EQ(inlet_count(make("r", {A("kivtest_bus_sr2")})), 0);
    EXPECT_EQ(inlet_count(make("r", {})), 1);
    send(s, "bang");
    send(s, "int", {A(t_atom_long(3))});
    send(s, "float", {A(1.5)});
    send(s, "list", {A(t_atom_long(1)), A("two"), A(3.5)});
    send(s, "foo", {A(t_atom_long(7))});
    std::vector<std::string> want = {"r2:bang", "r1:bang", "r2:int 3",           "r1:int 3",
                                     "r2:float 1.5", "r1:float 1.5", "r2:list 1 two 3.5", "r1:list 1 two 3.5",
                                     "r2:foo 7",     "r1:foo 7"};
    EXPECT_EQ(s_got, want);
}

TEST_F(Buses, SetMovesAnUnnamedReceive)
{
    t_object *r = make("r", {}, "r");
    t_object *sa = make("s", {A("kivtest_bus_seta")});
    t_object *sb = make("s", {A("kivtest_bus_setb")});
    // The steps build on each other, as r keeps its bus from one row to the next. The last row,
    // "set" with no name, takes it off every bus.
    struct Step {
        std::vector<t_atom> set;
        const char *want; // what a bang to a, then to b, gives
    } steps[] = {
        {{A("kivtest_bus_seta")}, "r:bang|"},
        {{A("kivtest_bus_seta")}, "r:bang|"}, // same name: still once
        {{A("kivtest_bus_setb")}, "|r:bang"},
        {{}, "|"},
    };
    for (auto &st : steps) {
        send(r, "set", st.set);
        s_got.clear();
        send(sa, "bang");
        // Marks the border between the two sends: "r:bang|" means that only the bang to a arrived,
        // "|r:bang" only the one to b.
        s_got.push_back("|");
        send(sb, "bang");
        std::string got;
        for (auto &g : s_got)
            got += g;
        EXPECT_EQ(got, st.want);
    }
}

TEST_F(Buses, ValueStoresSharedMessagesAndSendsThemOnBang)
{
    struct Case {
        const char *sel;
        std::vector<t_atom> args;
        const char *want;
    } cases[] = {
        {"int", {A(t_atom_long(5))}, "v:int 5"},
        {"float", {A(0.5)}, "v:float 0.5"},
        {"symbol", {A("foo")}, "v:symbol foo"},
        {"list", {A(t_atom_long(1)), A(t_atom_long(2)), A(t_atom_long(3))}, "v:list 1 2 3"},
        {"list", {A(2.5), A("x")}, "v:list 2.5 x"},
        {"foo", {A(t_atom_long(1))}, "v:foo 1"},
        {"bar", {}, "v:bar"},
    };
    // The setter has its own tag, so if storing a message made it send something, that would show
    // as a "set:" line.
    t_object *setter = make("v", {A("kivtest_bus_val")}, "set");
    t_object *getter = make("value", {A("kivtest_bus_val")}, "v");
    t_object *s = make("s", {A("kivtest_bus_val")});
    send(getter, "bang");
    EXPECT_TRUE(s_got.empty()) << "nothing stored yet";
    for (auto &c : cases) {
        s_got.clear();
        send(setter, c.sel, c.args);
        EXPECT_TRUE(s_got.empty()) << "storing sends nothing";
        // If a send reached the shared value, the bang that follows would give 99 instead of the
        // message just stored.
        send(s, "int", {A(t_atom_long(99))}); // sends do not reach values
        send(getter, "bang");
        ASSERT_EQ(s_got.size(), 1u) << c.sel;
        EXPECT_EQ(s_got[0], c.want);
    }
    // Arguments after the name replace the shared message; the name alone keeps it.
    make("v", {A("kivtest_bus_val"), A(t_atom_long(8))});
    // This box has a name only and must leave the 8 alone. The one number given by the box before
    // it is stored as an "int" message, hence "v:int 8".
    make("v", {A("kivtest_bus_val")});
    s_got.clear();
    send(getter, "bang");
    EXPECT_EQ(s_got, std::vector<std::string>{"v:int 8"});

    kivtest::PostCapture cap;
    EXPECT_EQ(make("value", {}), nullptr);
    EXPECT_EQ(make("v", {A(t_atom_long(5))}), nullptr);
    auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const auto &t : texts)
        EXPECT_NE(t.find("value: new: missing or bad arguments"), std::string::npos) << t;
}

std::atomic<int> s_freed{0};
void countFree(void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); }

// The near receiver is on the sender's scheduler and is served during the call; the far one waits
// in the other scheduler's queue until that scheduler runs. countFree shows when the sent data is
// let go.
TEST_F(Buses, OtherSchedulerGetsCopiesInOrderOnItsClock)
{
    t_scheduler *other = scheduler_new();
    ASSERT_NE(other, nullptr);
    t_through *bus = through_new(gensym("kivtest_bus_xs"));
    Rec *near = rec("near");
    Rec *far = rec("far");
    through_add(bus, scheduler_getglobal(0), &near->ob);
    through_add(bus, other, &far->ob);
    s_freed = 0;
    std::thread sender([&] {
        t_scheduler *g = scheduler_getglobal(0);
        t_atom a = A(t_atom_long(1));
        through_scheduler_sendit_extended(bus, g, nullptr, 0, gensym("int"), 1, &a, countFree, &s_freed);
        // The same atom is overwritten right after the first send. Far still has to hear 1 and
        // then 2, which proves that the queue holds its own copy of the arguments.
        a = A(t_atom_long(2));
        through_scheduler_sendit(bus, g, nullptr, 0, gensym("int"), 1, &a);
        // With THROUGH_FLAG_NOQUEUE a receiver that would have to be queued is skipped: near hears
        // "preset", far never does.
        through_scheduler_sendit(bus, g, nullptr, THROUGH_FLAG_NOQUEUE, gensym("preset"), 0, nullptr);
    });
    sender.join();
    EXPECT_EQ(s_got, (std::vector<std::string>{"near:int 1", "near:int 2", "near:preset"}));
    EXPECT_EQ(s_freed.load(), 0) << "the queued copy is still waiting";
    s_got.clear();
    // Running the scheduler to just past its present time delivers what was queued at that time,
    // without waiting for a real clock.
    double now = 0;
    scheduler_gettime(other, &now);
    scheduler_run(other, now + 1);
    EXPECT_EQ(s_got, (std::vector<std::string>{"far:int 1", "far:int 2"}));
    EXPECT_EQ(s_freed.load(), 1);

    // From the main thread every receiver is served at once.
    s_got.clear();
    through_scheduler_sendit_extended(bus, scheduler_getglobal(0), nullptr, 0, gensym("bang"), 0, nullptr, countFree,
                                      &s_freed);
    EXPECT_EQ(s_got, (std::vector<std::string>{"near:bang", "far:bang"}));
    EXPECT_EQ(s_freed.load(), 2);

    // Each receiver is removed under the scheduler it was added with. The peer entry goes with its
    // last receiver, so the scheduler can be freed once the bus no longer refers to it.
    through_rm(bus, scheduler_getglobal(0), &near->ob);
    through_rm(bus, other, &far->ob);
    EXPECT_EQ(through_findpeer(bus, other), nullptr);
    through_detach(bus);
    object_free(other);
}

// Runs f on another thread; a deadlock fails the test instead of hanging it.
template <typename F>
void withinSeconds(F f, int seconds)
{
    // Shared with the detached thread, so the promise lives as long as either side still uses it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> fut = done->get_future();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    if (fut.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock";
        std::fflush(nullptr);
        // Ends the process without running destructors, which the stuck thread could block and
        // whose locals f may still refer to. _exit does not flush stdio, hence the fflush before
        // it.
        _exit(1);
    }
}

// Globals because a hook receives only its Rec: joinAndLeave finds the bus, the schedulers and the
// newcomer here.
t_through *s_hookbus;
t_scheduler *s_sched1;
t_scheduler *s_sched2;
Rec *s_newcomer;

void joinAndLeave(Rec *x)
{
    // The first receiver of another scheduler, and the last of its own.
    through_add(s_hookbus, s_sched2, &s_newcomer->ob);
    through_rm(s_hookbus, s_sched1, &x->ob);
    x->hook = nullptr;
}

TEST_F(Buses, ReceiverChangesOfItsOwnBusDuringASendDoNotDeadlock)
{
    s_sched1 = scheduler_new();
    s_sched2 = scheduler_new();
    s_hookbus = through_new(gensym("kivtest_bus_hook"));
    s_newcomer = rec("new");
    Rec *first = rec("first");
    first->hook = joinAndLeave;
    through_add(s_hookbus, s_sched1, &first->ob);
    withinSeconds(
        [] {
            // The first bang reaches `first`, whose hook swaps the receivers in mid-send. The
            // second finds no receiver on s_sched1 and is queued for the newcomer on s_sched2.
            through_scheduler_bang(s_hookbus, s_sched1, nullptr, 0);
            through_scheduler_bang(s_hookbus, s_sched1, nullptr, 0);
        },
        10);
    EXPECT_EQ(s_got, std::vector<std::string>{"first:bang"});
    EXPECT_EQ(through_findpeer(s_hookbus, s_sched1), nullptr);
    EXPECT_NE(through_findpeer(s_hookbus, s_sched2), nullptr);
    // The second bang waits for the newcomer's scheduler.
    s_got.clear();
    double now = 0;
    scheduler_gettime(s_sched2, &now);
    scheduler_run(s_sched2, now + 1);
    // Just one bang: the newcomer does not also get the send during which it joined.
    EXPECT_EQ(s_got, std::vector<std::string>{"new:bang"});
    through_rm(s_hookbus, s_sched2, &s_newcomer->ob);
    through_detach(s_hookbus);
    object_free(s_sched1);
    object_free(s_sched2);
}

std::atomic<bool> s_entered{false};
std::atomic<bool> s_release{false};

void holdTheWalk(Rec *x)
{
    // Cleared before s_entered is raised, because the test sends to this receiver again while the
    // first send is held here; that second call must not wait as well.
    x->hook = nullptr;
    s_entered = true;
    // Longer than the 5 seconds the test allows for joining, so a join that blocks on this send is
    // reported before the hold runs out.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s_release && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

TEST_F(Buses, AReceiverJoinsWithoutWaitingForASendOnAnotherThread)
{
    t_scheduler *s1 = scheduler_new();
    t_scheduler *s2 = scheduler_new();
    t_through *bus = through_new(gensym("kivtest_bus_join"));
    Rec *slow = rec("slow");
    Rec *late = rec("late");
    slow->hook = holdTheWalk;
    through_add(bus, s1, &slow->ob);
    s_entered = false;
    s_release = false;
    // The send stays inside holdTheWalk until s_release is set, so the join and the second send
    // below both happen in the middle of its walk over the peers.
    std::thread sender([&] { through_scheduler_bang(bus, s1, nullptr, 0); });
    while (!s_entered)
        std::this_thread::yield();
    // The sender walks the peers now; a new scheduler's first receiver joins
    // at once and is served by the next send.
    withinSeconds([&] { through_add(bus, s2, &late->ob); }, 5);
    EXPECT_NE(through_findpeer(bus, s2), nullptr);
    through_scheduler_int(bus, scheduler_getglobal(0), nullptr, 0, 4);
    s_release = true;
    sender.join();
    EXPECT_EQ(s_got, (std::vector<std::string>{"slow:bang", "slow:int 4", "late:int 4"}));
    through_rm(bus, s1, &slow->ob);
    through_rm(bus, s2, &late->ob);
    EXPECT_EQ(through_findpeer(bus, s1), nullptr);
    EXPECT_EQ(through_findpeer(bus, s2), nullptr);
    through_detach(bus);
    object_free(s1);
    object_free(s2);
}

void detachBus(Rec *x)
{
    // Gives up the only reference while the send that called this hook is still under way.
    through_detach(static_cast<t_through *>(x->arg));
    x->hook = nullptr;
}

TEST_F(Buses, LastUserLeavingDuringItsSendFreesTheBusAfterwards)
{
    symbol *name = gensym("kivtest_bus_leave");
    t_through *bus = through_new(name);
    Rec *r = rec("r");
    r->hook = detachBus;
    r->arg = bus;
    Rec *r2 = rec("r2");
    // Receivers are served newest first, so r, added last, detaches the bus before r2 has its
    // turn. The bus must last until r2 has heard the 5, and only then go and unbind the name.
    through_add(bus, nullptr, &r2->ob);
    through_add(bus, nullptr, &r->ob);
    through_scheduler_int(bus, scheduler_getglobal(0), nullptr, 0, 5);
    EXPECT_EQ(s_got, (std::vector<std::string>{"r:int 5", "r2:int 5"}));
    EXPECT_EQ(name->thing, nullptr);
}

void presetWrite(Rec *x)
{
    // One message longer than any fixed gathering buffer, then a short one.
    t_object *buf = gensym("_preset")->thing;
    std::vector<t_atom> m;
    t_atom a;
    // The message starts with this recorder and its class name, then 300 numbers: 302 atoms. The
    // test checks that the first two are replaced by those of the send box.
    atom_setobj(&a, x);
    m.push_back(a);
    m.push_back(A("kivtest_busrec"));
    for (int i = 0; i < 300; i++)
        m.push_back(A(t_atom_long(i)));
    binbuf_insert(buf, nullptr, short(m.size()), m.data());
    m.resize(3);
    m[2] = A("short");
    binbuf_insert(buf, nullptr, short(m.size()), m.data());
}

TEST_F(Buses, PresetCollectsReceiverStateAsTheSendsOwn)
{
    t_object *s = make("s", {A("kivtest_bus_preset")});
    t_object *r = make("r", {A("kivtest_bus_preset")});
    Rec *w = rec("w");
    w->hook = [](Rec *x) { presetWrite(x); };
    outlet_add(outlet_nth(r, 0), &w->ob);
    void *outer = binbuf_new();
    symbol *ps = gensym("_preset");
    t_object *prev = ps->thing;
    ps->thing = static_cast<t_object *>(outer);
    send(s, "preset");
    EXPECT_EQ(ps->thing, outer);
    // Put back before the ASSERT checks, which could leave the test early with "_preset" bound to
    // this buffer.
    ps->thing = prev;
    // Each semicolon opens a new message, so a buffer that ends in one leaves an empty last entry,
    // removed after the loop.
    std::vector<std::vector<t_atom>> msgs(1);
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(outer, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI)
            msgs.emplace_back();
        else
            msgs.back().push_back(a);
    }
    if (msgs.back().empty())
        msgs.pop_back();
    ASSERT_EQ(msgs.size(), 2u);
    ASSERT_EQ(msgs[0].size(), 302u);
    EXPECT_EQ(msgs[0][0].a_w.w_obj, s);
    EXPECT_EQ(msgs[0][1].a_w.w_sym, gensym("send"));
    // Two leading atoms and then 0 to 299 put the last number at index 301, so nothing of the long
    // message was cut off.
    EXPECT_EQ(msgs[0][301].a_w.w_long, 299);
    ASSERT_EQ(msgs[1].size(), 3u);
    EXPECT_EQ(msgs[1][2].a_w.w_sym, gensym("short"));
    freeobject(outer);
}

} // namespace

} // namespace KIV_TEST_UNIT
