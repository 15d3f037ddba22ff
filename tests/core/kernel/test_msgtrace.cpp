// The message trace stack: what a traced delivery records, the stepping
// loop inside a stand-in application object, abort, automatic stepping on
// a test clock, continuing with breaks ignored, and the untraced path.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/kernel/msgtrace_internal.h"
#include "kiv/attr.h"
#include "kiv/legacycompat.h"
#include "kiv/msgtrace.h"
#include "kiv/sysmem.h"
#include "kiv/obex.h"
#include "kiv/jpatchline.h"
#include "tests/core/kernel/inout_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

using namespace iotest;

namespace {

// The application object as the stepping loop sees it: "run" repeats the
// test's action until "quit" leaves the level (bounded, so a loop that is
// never told to step fails instead of hanging).
struct FakeApp {
    t_object ob;
    long level;
};
// What the test does on each turn of the stepping loop. It usually reads the top node and then
// calls a step, continue or abort function; when it is empty the loop only spins to its bound.
std::function<void()> g_inLoop;
int g_runs = 0, g_debuggerShown = 0;
std::vector<long> g_showArgs;

void app_run(FakeApp *x)
{
    g_runs++;
    // Each run remembers its own level, so a nested run ends on its own quit and the outer loop
    // goes on: level 0 becomes 1 here, and a quit back to 0 ends the for loop at its next check.
    const long level = ++x->level;
    for (int i = 0; x->level == level && i < 1000; i++)
        if (g_inLoop)
            g_inLoop();
    if (x->level == level) {
        ADD_FAILURE() << "the stepping loop was never left";
        // Takes back the level that no quit took, so a later run in the same test starts from the
        // right count.
        x->level--;
    }
}

void app_quit(FakeApp *x, void *) { x->level--; }

void kiv_showdebugger(t_object *, symbol *, long ac, t_atom *av)
{
    g_debuggerShown++;
    // Only the latest call's arguments are kept, while g_debuggerShown counts the calls.
    g_showArgs.clear();
    for (long i = 0; i < ac; i++)
        g_showArgs.push_back(long(atom_getlong(av + i)));
}

// Unsigned 32-bit milliseconds that move only when a test adds to them, so measured intervals come
// out exact and can cross the wrap.
t_uint32 g_now = 0;
t_uint32 testClock() { return g_now; }

// A copy of what a test wants from a stack node. It is taken inside the delivery, because the node
// is off the stack once the outlet call returns.
struct NodeView {
    std::string message;
    std::vector<std::string> args;
    t_object *sender, *target;
    long outlet;
    long depth;
};

NodeView view(t_msg_stack_node *n)
{
    NodeView v{n->message->name, {}, n->sender, n->target, n->outletnum, 0};
    // Each atom is turned into text by itself, so args has one entry per kept argument and its
    // size can be compared with the count.
    for (long i = 0; i < n->count; i++)
        v.args.push_back(atomsText(1, n->arguments + i));
    // The depth of the whole stack at this moment, not a property of the node passed in.
    v.depth = msg_stack_objectcount();
    return v;
}

// Reads an attribute by name and gives its value as text. A failed read gives "?", which a test
// can tell apart from an attribute that is there but has no text. The value array comes back
// through av and is freed here.
std::string attrText(t_object *o, const char *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::string s = "?";
    if (object_attr_getvalueof(o, gensym(name), &ac, &av) == KERNEL_ERR_NONE)
        s = atomsText(ac, av);
    sysmem_freeptr(av);
    return s;
}

// Each test gets five probes, numbered 0 to 4, with one outlet each and no cords. A paused
// delivery reaches app_run through the object bound to kivapplication, app_run calls g_inLoop, and
// what the test calls there makes the loop end through app_quit. The trail lists what the probes
// received, in order, as "1.int:5".
class MsgTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
        msg_stack_init();
        // The static initialiser registers both classes once for the whole run of the program,
        // while SetUp itself runs before every test. That is why the second class is looked up by
        // name further down.
        static t_class *appClass = [] {
            t_class *c = class_new("msgtrace_app", nullptr, nullptr, sizeof(FakeApp), nullptr, 0);
            class_addmethod(c, M(app_run), "run", A_CANT, 0);
            class_addmethod(c, M(app_quit), "quit", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            t_class *k = class_new("msgtrace_kiv", nullptr, nullptr, sizeof(t_object), nullptr, 0);
            class_addmethod(k, M(kiv_showdebugger), "showdebugger", A_GIMME, 0);
            class_register(CLASS_NOBOX, k);
            return c;
        }();
        app = static_cast<FakeApp *>(object_alloc(appClass));
        app->level = 0;
        kiv = static_cast<t_object *>(object_alloc(class_findbyname(CLASS_NOBOX, gensym("msgtrace_kiv"))));
        // Whatever the two symbols were bound to is kept for TearDown, since symbols are shared
        // with every other test in the program.
        savedApp = gensym("kivapplication")->thing;
        savedKiv = gensym("kiv")->thing;
        gensym("kivapplication")->thing = &app->ob;
        gensym("kiv")->thing = kiv;
        g_inLoop = nullptr;
        g_runs = g_debuggerShown = 0;
        trail().clear();
        for (int i = 0; i < 5; i++) {
            objs.push_back(make(probeClass("trace_probe", {"bang", "int", "list", "anything"}), i));
            objs.back()->out = outlet_new(objs.back(), nullptr);
        }
        // Tests start with tracing on; those about the untraced path switch it off themselves.
        trace_enable(1);
    }
    void TearDown() override
    {
        trace_enable(0);
        // Switching tracing off during a pause lets the message run on first, so the flag is also
        // cleared by hand. tracingChanged() follows because the flag was written directly.
        g_kiv_trace = 0;
        kiv::msgtrace::tracingChanged();
        kiv::msgtrace::setClock(nullptr);
        // A test that failed halfway may have left nodes behind; they would count towards the
        // depth the next test sees.
        msg_stack_obliterate(msg_stack_current());
        g_msg_debug_stepping = g_msg_debug_intraceloop = g_msg_debug_wantabort = 0;
        g_msg_debug_ignorebreaks = g_msg_debug_autostep = 0;
        g_kiv_quit = 0;
        g_inLoop = nullptr;
        // Relies on freeobject() taking the outlet off the owner's list, which is what ends the
        // inner loop. All outlets go before the first probe is destroyed, so no cord is left
        // pointing at a probe that is gone.
        for (Probe *p : objs)
            for (t_object *o = &p->ob; o->o_outlet;)
                freeobject(o->o_outlet);
        for (Probe *p : objs)
            destroy(p);
        // The symbols are bound back before the two objects are freed, so neither symbol ever
        // points at freed memory.
        gensym("kivapplication")->thing = savedApp;
        gensym("kiv")->thing = savedKiv;
        object_free(app);
        object_free(kiv);
    }

    // Probe a sends to b (through its outlet), hooks run after recording.
    void chain(std::initializer_list<int> ids)
    {
        std::vector<int> v(ids);
        // {0, 1, 2} makes the cords 0 to 1 and 1 to 2. Comparing i + 1 with the size keeps an
        // empty list from wrapping below zero.
        for (size_t i = 0; i + 1 < v.size(); i++)
            ASSERT_EQ(outlet_add(objs[v[i]]->out, objs[v[i + 1]]), 0);
    }
    void breakAt(int from, int to)
    {
        // The breakpoint belongs to one destination of the outlet, so other cords from the same
        // outlet are not stopped by it.
        outlet_addmonitor(objs[from]->out, nullptr, objs[to], gensym("breakpoint"), DLL_FLAG_BREAKPOINT);
    }
    // Each probe in ids passes an int on, one more.
    void relay(std::initializer_list<int> ids)
    {
        for (int id : ids) {
            hooks.push_back([](Probe *x, const std::string &what) {
                // The text after "int:" starts at character 4, so "int:6" sends 7 on. Other
                // messages end at this probe.
                if (what.rfind("int:", 0) == 0)
                    outlet_int(x->out, std::stol(what.substr(4)) + 1);
            });
            // A probe has one hook pointer, so a test that sets its own hook after relay()
            // replaces the relaying for that probe and must pass the int on itself.
            objs[id]->hook = &hooks.back();
        }
    }

    FakeApp *app = nullptr;
    t_object *kiv = nullptr;
    t_object *savedApp = nullptr, *savedKiv = nullptr;
    std::vector<Probe *> objs;
    // Probes hold pointers to these elements. A deque keeps its elements in place when more are
    // pushed at the end; a vector could move them and leave the probes with dangling pointers.
    std::deque<std::function<void(Probe *, const std::string &)>> hooks;
};

TEST_F(MsgTrace, ATracedDeliveryShowsItsNodeInsideTheTarget)
{
    // The second outlet made is the owner's first.
    t_outlet *second = objs[0]->out;
    objs[0]->out = outlet_new(objs[0], nullptr);
    ASSERT_EQ(outlet_add(second, objs[1]), 0);
    struct Case {
        int count;
        size_t kept;
    };
    // A node keeps at most 256 arguments: below and at the limit all are kept, and of 300 the
    // first 256 remain, the last of them being 255.
    for (Case c : {Case{3, 3}, Case{256, 256}, Case{300, 256}}) {
        SCOPED_TRACE(c.count);
        std::vector<t_atom> atoms;
        for (int i = 0; i < c.count; i++)
            atoms.push_back(i == 1 ? S("two") : L(i));
        NodeView seen{};
        std::string cls, msg, sender, patcher, bp, args;
        long contains = 0;
        hooks.push_back([&](Probe *, const std::string &) {
            t_msg_stack_node *n = msg_stack_top(msg_stack_current());
            ASSERT_NE(n, nullptr);
            seen = view(n);
            cls = attrText(&n->ob, "classsym");
            msg = attrText(&n->ob, "messagesym");
            sender = attrText(&n->ob, "senderclasssym");
            patcher = attrText(&n->ob, "patchersym");
            bp = attrText(&n->ob, "breakpoint");
            args = attrText(&n->ob, "arguments");
            // One number holds three answers: ones for the target, tens for the sender, hundreds
            // for a probe that takes no part. 11 means yes, yes, no.
            contains = msg_stack_contains_object(&objs[1]->ob) + msg_stack_contains_object(&objs[0]->ob) * 10 +
                       msg_stack_contains_object(&objs[2]->ob) * 100;
        });
        // Set anew for each case, because the hook of the case before refers to variables of a
        // loop pass that has ended.
        objs[1]->hook = &hooks.back();
        outlet_list(second, nullptr, short(c.count), atoms.data());
        EXPECT_EQ(seen.message, "list");
        ASSERT_EQ(seen.args.size(), c.kept);
        EXPECT_EQ(seen.args[1], "two");
        EXPECT_EQ(seen.args.back(), std::to_string(c.kept - 1));
        EXPECT_EQ(seen.sender, &objs[0]->ob);
        EXPECT_EQ(seen.target, &objs[1]->ob);
        EXPECT_EQ(seen.outlet, 1);
        EXPECT_EQ(seen.depth, 1);
        EXPECT_EQ(contains, 11); // the target and the bottom's sender, not a bystander
        EXPECT_EQ(cls, "trace_probe");
        EXPECT_EQ(msg, "list");
        EXPECT_EQ(sender, "trace_probe");
        EXPECT_EQ(patcher, "<none>");
        EXPECT_EQ(bp, "");
        // The atoms are joined by single spaces, so 256 of them give 255 spaces.
        EXPECT_EQ(std::count(args.begin(), args.end(), ' ') + 1, long(c.kept));
        EXPECT_EQ(msg_stack_objectcount(), 0);
        EXPECT_EQ(msg_stack_top(msg_stack_current()), nullptr);
    }
}

TEST_F(MsgTrace, NestedDeliveriesStackUpAndCachedHopsAreTracedToo)
{
    chain({0, 1, 2, 3});
    relay({1, 2});
    // Run untraced first, so that the hops along the chain are cached.
    trace_enable(0);
    outlet_int(objs[0]->out, 1);
    outlet_int(objs[0]->out, 1);
    EXPECT_EQ(msg_stack_objectcount(), 0);
    trace_enable(1);
    std::vector<std::string> seen;
    t_msg_stack *stack = msg_stack_current();
    // Runs in probe 3, the far end of the chain, where all three deliveries are still open and the
    // stack is at its deepest.
    hooks.push_back([&](Probe *, const std::string &) {
        t_msg_stack_node *base = stack->bottom;
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(object_method(base, gensym("getsize")), (void *)3);
        for (long i = 0; i < 3; i++) {
            // Index 0 is the bottom node, the oldest delivery, so the list reads in sending order:
            // 5 from probe 0, then 6 and 7 after one relay each.
            auto *n = static_cast<t_msg_stack_node *>(object_method(base, gensym("getindex"), (void *)i));
            auto *src = static_cast<Probe *>(object_method(n, gensym("getsrc")));
            auto *dst = static_cast<Probe *>(object_method(n, gensym("getdst")));
            seen.push_back(std::to_string(src->id) + ">" + std::to_string(dst->id) + " " + n->message->name + " " +
                           atomsText(n->count, n->arguments));
        }
        EXPECT_EQ(object_method(base, gensym("getindex"), (void *)3), nullptr);
        EXPECT_EQ(object_method(stack, gensym("getstackbase")), base);
        EXPECT_EQ(object_method(stack, gensym("getstacktop")), stack->top);
    });
    objs[3]->hook = &hooks.back();
    trail().clear();
    outlet_int(objs[0]->out, 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"0>1 int 5", "1>2 int 6", "2>3 int 7"}));
    EXPECT_EQ(msg_stack_objectcount(), 0);
    // Tracing on or off, the overflow counter reads the same.
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
}

TEST_F(MsgTrace, ACordToAnInletHasItsOwnerAsTarget)
{
    // The cord ends at an inlet, not at a probe, yet the node must name the probe that owns the
    // inlet.
    t_inlet *in = inlet_new(objs[1], nullptr);
    ASSERT_EQ(outlet_add(objs[0]->out, in), 0);
    t_object *target = nullptr;
    hooks.push_back([&](Probe *, const std::string &) { target = msg_stack_top(msg_stack_current())->target; });
    objs[1]->hook = &hooks.back();
    outlet_anything(objs[0]->out, gensym("foo"), 0, nullptr);
    EXPECT_EQ(target, &objs[1]->ob);
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.foo:"}));
}

// An object to hang on a cord as its wiretap. Its id is offered as an attribute, and the node's
// breakpoint attribute is expected to show that number.
struct Tap {
    t_object ob;
    t_atom_long id;
};

TEST_F(MsgTrace, PausingInAPatcherFindsTheCordAndItsWatchpoint)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    using P = patcherprobe::Probe<115>;
    P::registerAs("trace_add", "trace_rec");
    patcherprobe::Patchers patchers;
    t_object *p = patchers.load(
        "{ \"patcher\" : { \"boxes\" : [ "
        "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-1\", \"text\" : \"trace_add 1\", "
        "\"patching_rect\" : [ 10.0, 10.0, 80.0, 22.0 ] } }, "
        "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-2\", \"text\" : \"trace_rec r\", "
        "\"patching_rect\" : [ 10.0, 60.0, 80.0, 22.0 ] } } ], "
        "\"lines\" : [ { \"patchline\" : { \"source\" : [ \"obj-1\", 0 ], \"destination\" : [ \"obj-2\", 0 ] } } ] } }");
    ASSERT_NE(p, nullptr);
    auto *add = reinterpret_cast<patcherprobe::Adder *>(patcherprobe::objectWithId(p, "obj-1"));
    t_object *rec = patcherprobe::objectWithId(p, "obj-2");
    ASSERT_TRUE(add && rec);
    t_jpatchline *cord = jpatcher_linefromobjects(p, &add->ob, rec, 0, 0);
    ASSERT_NE(cord, nullptr);
    static t_class *tapClass = [] {
        t_class *c = class_new("trace_tap", nullptr, nullptr, sizeof(Tap), nullptr, 0);
        class_addattr(c, attr_offset_new("id", gensym("long"), 0, nullptr, nullptr, long(offsetof(Tap, id))));
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    auto *tap = static_cast<Tap *>(object_alloc(tapClass));
    tap->id = 3;
    cord->wiretap = &tap->ob;
    outlet_addmonitor(add->out, nullptr, rec, gensym("breakpoint"), DLL_FLAG_BREAKPOINT);
    std::string bp, cls, sender;
    // The node exists only while the delivery is paused, so its attributes are read here, before
    // continuing.
    g_inLoop = [&] {
        t_object *n = &msg_stack_top(msg_stack_current())->ob;
        bp = attrText(n, "breakpoint");
        cls = attrText(n, "classsym");
        sender = attrText(n, "senderclasssym");
        msg_debug_continue();
    };
    P::received().clear();
    P::adder_int(add, 4);
    // The tap's id, reached from the node by way of the cord between the two boxes. The adder
    // holds 1, so the 4 sent below the pause arrives as 5.
    EXPECT_EQ(bp, "3");
    EXPECT_EQ(cls, "trace_rec");
    EXPECT_EQ(sender, "trace_add");
    EXPECT_EQ(P::received(), (std::vector<std::string>{"r:5"}));
    // The cord must let go of the tap before the tap is freed, since the patcher still owns the
    // cord until freeAll().
    cord->wiretap = nullptr;
    object_free(tap);
    patchers.freeAll();
}

TEST_F(MsgTrace, ABreakpointStopsBeforeItsDestinationUntilContinued)
{
    chain({0, 1, 2, 3});
    relay({1, 2});
    breakAt(1, 2);
    std::vector<std::string> inLoop;
    g_inLoop = [&] {
        t_msg_stack_node *n = msg_stack_top(msg_stack_current());
        // The node is pushed before the target is called: the top already names probe 2 while the
        // trail still holds just probe 1's entry.
        inLoop.push_back(std::to_string(static_cast<Probe *>((void *)n->target)->id) + " trail " +
                         std::to_string(trail().size()) + " canstep " + std::to_string(msg_debug_canstep()) +
                         " canpause " + std::to_string(msg_debug_canpause()));
        // Deliveries made while paused do nothing.
        EXPECT_EQ(outlet_int(objs[4]->out, 9), nullptr);
        msg_debug_continue();
    };
    outlet_int(objs[0]->out, 1);
    EXPECT_EQ(inLoop, (std::vector<std::string>{"2 trail 1 canstep 1 canpause 1"}));
    EXPECT_EQ(g_debuggerShown, 1);
    EXPECT_EQ(g_showArgs, (std::vector<long>{0, 1}));
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1", "2.int:2", "3.int:3"}));
    EXPECT_EQ(g_msg_debug_stepping, 0);
    EXPECT_EQ(g_msg_debug_intraceloop, 0);
    // Tracing off, the breakpoint is passed.
    trace_enable(0);
    outlet_int(objs[0]->out, 1);
    // Still the one run from the first message.
    EXPECT_EQ(g_runs, 1);
}

TEST_F(MsgTrace, PausingStepsThroughEveryDeliveryOfTheMessage)
{
    chain({0, 1, 2, 3});
    relay({1, 2});
    hooks.push_back([](Probe *x, const std::string &what) {
        // Asking for a pause does not stop here; it takes hold at the next delivery, so the first
        // stop is the one to probe 2. Each step then runs up to the delivery after it.
        msg_debug_pause();
        outlet_int(x->out, std::stol(what.substr(4)) + 1);
    });
    objs[1]->hook = &hooks.back();
    std::vector<long> targets;
    g_inLoop = [&] {
        targets.push_back(static_cast<Probe *>((void *)msg_stack_top(msg_stack_current())->target)->id);
        msg_debug_step();
    };
    outlet_int(objs[0]->out, 1);
    EXPECT_EQ(targets, (std::vector<long>{2, 3}));
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1", "2.int:2", "3.int:3"}));
    // The stack emptied: the next message runs through.
    EXPECT_EQ(g_msg_debug_stepping, 0);
    outlet_int(objs[0]->out, 1);
    // Probe 1 asks for a pause again, which adds two stops to the first two. Had stepping outlived
    // the first message, the delivery to probe 1 would have stopped as well and made five.
    EXPECT_EQ(targets.size(), 4u);
}

TEST_F(MsgTrace, AbortUnwindsTheWholeMessage)
{
    // Cords are called newest first: 0 reaches 1, then 4.
    ASSERT_EQ(outlet_add(objs[0]->out, objs[4]), 0);
    chain({0, 1, 2, 3});
    relay({2});
    t_outlet *side = outlet_new(objs[1], nullptr); // first outlet of 1
    ASSERT_EQ(outlet_add(side, objs[4]), 0);
    // Starts at -1 so that the 0 checked below shows the call was made and returned nothing, not
    // that it was skipped.
    long sideResult = -1;
    hooks.push_back([&](Probe *x, const std::string &what) {
        if (what.rfind("int:", 0) != 0)
            return;
        // Returns normally even when the message is aborted inside it. The hook carries on, and it
        // is the later send on side that has to do nothing.
        outlet_int(x->out, 7);
        sideResult = long(intptr_t(outlet_int(side, 8)));
    });
    objs[1]->hook = &hooks.back();
    breakAt(1, 2);
    g_inLoop = [] { msg_debug_abort(); };
    outlet_int(objs[0]->out, 1);
    // Stopped before 2; 1's later delivery and 0's other destination never run.
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(sideResult, 0);
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1"}));
    EXPECT_EQ(msg_stack_objectcount(), 0);
    EXPECT_EQ(g_msg_debug_wantabort, 0);
    EXPECT_EQ(g_msg_debug_stepping, 0);
    // The next message runs as usual (and stops at the breakpoint again).
    trail().clear();
    g_inLoop = [] { msg_debug_continue(); };
    outlet_int(objs[0]->out, 1);
    // Without the abort, probe 2 gets 7 and relays 8 to probe 3, then side gives 8 to probe 4, and
    // last comes the 1 that probe 0 sends to probe 4 over its older cord.
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1", "2.int:7", "3.int:8", "4.int:8", "4.int:1"}));
}

TEST_F(MsgTrace, QuittingWhilePausedAborts)
{
    chain({0, 1, 2});
    relay({1});
    breakAt(1, 2);
    g_inLoop = [] {
        // The quit flag wins over the step: the loop is left, but probe 2 never gets its message.
        g_kiv_quit = 1;
        msg_debug_step();
    };
    outlet_int(objs[0]->out, 1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1"}));
    EXPECT_EQ(msg_stack_objectcount(), 0);
}

TEST_F(MsgTrace, AutomaticStepsComeAfterTheInterval)
{
    kiv::msgtrace::setClock(testClock);
    // 1024 before the wrap, so the first pause ends at 976 on the counter. The wait must be taken
    // as an unsigned difference, which still gives 2000.
    g_now = 0xFFFFFC00u; // the first step lies across the counter's wrap
    chain({0, 1, 2, 3});
    relay({1, 2});
    breakAt(1, 2);
    breakAt(2, 3);
    msg_debug_setautostep(1);
    g_inLoop = [] {
        // Twenty turns of 100 make the interval, well within the loop's bound of 1000.
        g_now += 100;
        msg_debug_pollautostep();
    };
    // Count the time from entering each pause to the step that left it.
    std::vector<t_uint32> entered;
    hooks.push_back([&](Probe *x, const std::string &what) {
        entered.push_back(g_now);
        outlet_int(x->out, std::stol(what.substr(4)) + 1);
    });
    objs[2]->hook = &hooks.back();
    hooks.push_back([&](Probe *, const std::string &) { entered.push_back(g_now); });
    objs[3]->hook = &hooks.back();
    const t_uint32 start = g_now;
    outlet_int(objs[0]->out, 1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1", "2.int:2", "3.int:3"}));
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(t_uint32(entered[0] - start), 2000u);
    // The interval starts afresh with each pause. If it ran on from the first one, the second step
    // would come too early.
    EXPECT_EQ(t_uint32(entered[1] - entered[0]), 2000u);
    EXPECT_EQ(g_runs, 2);
    // Off, nothing steps.
    msg_debug_setautostep(0);
    g_inLoop = [&] {
        // Far more than the interval passes, yet the poll must leave the loop running; only the
        // continue below ends it.
        g_now += 100000;
        msg_debug_pollautostep();
        EXPECT_EQ(g_msg_debug_intraceloop, 1);
        msg_debug_continue();
    };
    outlet_int(objs[0]->out, 1);
}

TEST_F(MsgTrace, SwitchingTracingOffWhilePausedRunsOnThenEndsTracing)
{
    chain({0, 1, 2, 3});
    relay({1, 2});
    breakAt(1, 2);
    breakAt(2, 3);
    // Nothing here steps or continues, so switching off must leave the loop by itself; otherwise
    // app_run reports a failure at its bound.
    g_inLoop = [] { trace_enable(0); };
    outlet_int(objs[0]->out, 1);
    // The second breakpoint was passed; tracing ended with the message.
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.int:1", "2.int:2", "3.int:3"}));
    EXPECT_EQ(g_kiv_trace, 0);
    EXPECT_EQ(g_msg_debug_ignorebreaks, 0);
    outlet_int(objs[0]->out, 1);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(msg_stack_objectcount(), 0);
}

TEST_F(MsgTrace, ClientsSeeTheNodesRegisteredAndHearEveryChange)
{
    t_msg_stack *stack = msg_stack_current();
    // The symbol is bound to a function, not to an object: called without arguments, it must give
    // the same stack as msg_stack_current().
    EXPECT_EQ(reinterpret_cast<t_msg_stack *(*)()>(gensym("__MSG_STACK_CURRENT__")->thing)(), stack);
    chain({0, 1});
    symbol *name = nullptr;
    void *found = nullptr;
    hooks.push_back([&](Probe *, const std::string &) {
        t_msg_stack_node *n = msg_stack_top(stack);
        name = n->registered;
        // Looked up during the delivery, as the name is registered only for as long as the node is
        // there. Both variables are written on every delivery, so a null afterwards comes from the
        // latest one.
        found = name ? object_findregistered(gensym("stack"), name) : nullptr;
    });
    objs[1]->hook = &hooks.back();
    outlet_bang(objs[0]->out);
    EXPECT_EQ(name, nullptr); // no client, no registration
    object_method(stack, gensym("addclient"));
    outlet_bang(objs[0]->out);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(object_findregistered(gensym("stack"), name), nullptr); // gone with its node
    object_method(stack, gensym("removeclient"));
    outlet_bang(objs[0]->out);
    EXPECT_EQ(name, nullptr);
}

TEST_F(MsgTrace, UntracedDeliveriesPushNothing)
{
    trace_enable(0);
    chain({0, 1});
    // Starts at -1, so the 0 below also proves that the hook ran and the list was delivered.
    long depth = -1;
    hooks.push_back([&](Probe *, const std::string &) { depth = msg_stack_objectcount(); });
    objs[1]->hook = &hooks.back();
    t_atom a[3] = {L(1), L(2), L(3)};
    outlet_list(objs[0]->out, nullptr, 3, a);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(msg_debug_canpause(), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
