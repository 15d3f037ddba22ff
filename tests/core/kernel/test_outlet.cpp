// Connections and message delivery: conversions at the destination,
// connection order and tests, removal during delivery, and the overflow
// guard with the silenced top-level patcher.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "tests/core/kernel/inout_probe.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace iotest;

namespace {

// Frees an object's outlets and with them every cord leaving it.
void unplug(void *p)
{
    auto *x = static_cast<t_object *>(p);
    while (x && x->o_outlet)
        freeobject(x->o_outlet);
}

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
        trail().clear();
        src = make(probeClass("io_src", {}), 0);
    }
    void TearDown() override
    {
        // Every cord goes before any object, as a patcher frees its lines first:
        // an outlet being freed must not meet a destination already gone.
        unplug(src);
        for (void *o : others)
            unplug(o);
        destroy(src);
        for (void *o : others)
            destroy(o);
    }
    Probe *add(t_class *c, long id)
    {
        Probe *p = make(c, id);
        others.push_back(p);
        return p;
    }
    bool posted(const kivtest::PostCapture &cap, const std::string &text)
    {
        for (auto &t : cap.texts())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    Probe *src = nullptr;
    std::vector<void *> others;
};

t_class *fullClass()
{
    return probeClass("io_full", {"bang", "int", "float", "list", "anything", "in1", "ft1"});
}

} // namespace

TEST_F(Delivery, EachMessageKindReachesItsMethodThroughTypedAndUntypedOutlets)
{
    Probe *dst = add(fullClass(), 1);
    struct Case {
        const char *outletType; // null: untyped
        std::function<void(t_outlet *)> send;
        std::string expect;
    };
    t_atom lst[] = {L(1), F(2.5), S("x")};
    t_atom args[] = {L(7)};
    const Case cases[] = {
        {"bang", [](t_outlet *o) { outlet_bang(o); }, "1.bang"},
        {nullptr, [](t_outlet *o) { outlet_bang(o); }, "1.bang"},
        {"int", [](t_outlet *o) { outlet_int(o, 42); }, "1.int:42"},
        {nullptr, [](t_outlet *o) { outlet_int(o, -3); }, "1.int:-3"},
        {"float", [](t_outlet *o) { outlet_float(o, 1.5); }, "1.float:1.5"},
        {nullptr, [](t_outlet *o) { outlet_float(o, 1.5); }, "1.float:1.5"},
        {"list", [&](t_outlet *o) { outlet_list(o, nullptr, 3, lst); }, "1.list:1 2.5 x"},
        {nullptr, [&](t_outlet *o) { outlet_list(o, nullptr, 3, lst); }, "1.list:1 2.5 x"},
        {nullptr, [&](t_outlet *o) { outlet_anything(o, gensym("zap"), 1, args); }, "1.zap:7"},
        // A selector the destination has goes to that method, converted.
        {nullptr, [&](t_outlet *o) { outlet_anything(o, gensym("in1"), 1, args); }, "1.in1:7"},
        {nullptr, [](t_outlet *o) { outlet_fixfix(o, 1, 2); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect + (c.outletType ? " typed" : " untyped"));
        t_outlet *o = outlet_new(src, c.outletType);
        ASSERT_EQ(outlet_add(o, dst), 0);
        trail().clear();
        kivtest::PostCapture cap;
        if (c.expect.empty()) {
            c.send(o);
            EXPECT_TRUE(trail().empty());
            EXPECT_TRUE(posted(cap, "doesn't understand \"fixfix\""));
        } else {
            c.send(o);
            EXPECT_EQ(trail(), std::vector<std::string>{c.expect});
        }
        outlet_delete(o);
    }
}

// Ports made from names get the very symbols gensym gives those names,
// usual or not, and an inlet finds its method by that name.
TEST_F(Delivery, PortsMadeFromNamesCarryTheSymbolsOfThoseNames)
{
    const char *names[] = {"int", "float", "bang", "list", "anything", "in1", "in9", "ft1", "ft9", "in", "in0",
                           "in10", "ft0", "ft", "f", "i", "", "integer", "floats", "lists", "bangs", "int ", "signal"};
    Probe *p = add(fullClass(), 1);
    for (const char *n : names) {
        SCOPED_TRACE(n);
        t_outlet *o = outlet_new(p, n);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->o_type, gensym(n));
        t_inlet *in = inlet4(p, p, n, n);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->i_type, gensym(n));
        EXPECT_EQ(in->i_fn, zgetfn(&p->ob, gensym(n)) ? zgetfn(&p->ob, gensym(n)) : getfn(&p->ob, gensym(n)));
        t_inlet *named = inlet_new(p, n);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->i_type, gensym(n));
    }
    EXPECT_EQ(outlet_new(p, nullptr)->o_type, nullptr);
    EXPECT_EQ(inlet4(p, p, nullptr, nullptr)->i_type, nullptr);
    EXPECT_EQ(intin(p, 3)->i_type, gensym("int"));
    EXPECT_EQ(floatin(p, 1)->i_type, gensym("float"));
}

TEST_F(Delivery, ConversionsAtInletObjects)
{
    Probe *dst = add(fullClass(), 1);
    t_inlet *i1 = intin(dst, 1);
    t_inlet *f1 = floatin(dst, 1);
    t_inlet *untyped = inlet_new(dst, nullptr);
    struct Case {
        const char *outletType;
        t_inlet *to;
        std::function<void(t_outlet *)> send;
        const char *expect; // trail entry, or null for none
        const char *post;   // console text, or null
    };
    t_atom two[] = {L(1), L(2)};
    const Case cases[] = {
        {"int", f1, [](t_outlet *o) { outlet_int(o, 3); }, "1.ft1:3", nullptr},
        {"float", i1, [](t_outlet *o) { outlet_float(o, 2.9); }, "1.in1:2", nullptr},
        {"float", i1, [](t_outlet *o) { outlet_float(o, -2.9); }, "1.in1:-2", nullptr},
        {nullptr, i1, [](t_outlet *o) { outlet_int(o, 5); }, "1.in1:5", nullptr},
        {"int", untyped, [](t_outlet *o) { outlet_int(o, 4); }, "1.int:4", nullptr},
        {nullptr, untyped, [](t_outlet *o) { outlet_bang(o); }, "1.bang", nullptr},
        {"list", i1, [&](t_outlet *o) { outlet_list(o, nullptr, 2, two); }, nullptr,
         "inlet: list: wrong message or type"},
        {nullptr, i1, [](t_outlet *o) { outlet_bang(o); }, nullptr, "inlet: bang: wrong message int"},
        {nullptr, f1, [&](t_outlet *o) { outlet_anything(o, gensym("zap"), 0, nullptr); }, nullptr,
         "inlet: wrong message or type"},
    };
    // Each case is sent at the top level, then twice from inside a delivery
    // (a hop along a chain, which may reuse what the one before it found).
    Probe *relay = add(fullClass(), 7);
    t_outlet *trigger = intout(src);
    outlet_add(trigger, relay);
    std::function<void(Probe *, const std::string &)> hop;
    relay->hook = &hop;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect ? c.expect : c.post);
        t_outlet *o = outlet_new(src, c.outletType);
        ASSERT_EQ(outlet_add(o, c.to), 0);
        for (int nested : {0, 1, 1}) {
            SCOPED_TRACE(nested);
            trail().clear();
            kivtest::PostCapture cap;
            if (nested) {
                hop = [&](Probe *, const std::string &) { c.send(o); };
                outlet_int(trigger, 0);
                hop = nullptr;
                ASSERT_FALSE(trail().empty());
                EXPECT_EQ(trail().front(), "7.int:0");
                trail().erase(trail().begin());
            } else {
                c.send(o);
            }
            if (c.expect)
                EXPECT_EQ(trail(), std::vector<std::string>{c.expect});
            else
                EXPECT_TRUE(trail().empty());
            if (c.post)
                EXPECT_TRUE(posted(cap, c.post));
        }
        outlet_delete(o);
    }
    relay->hook = nullptr;
}

TEST_F(Delivery, ListIsDistributedOverInletsWhenTheDestinationHasNoListMethod)
{
    Probe *dst = add(probeClass("io_nolist", {"int", "float", "in1", "in2", "in3", "ft1"}), 1);
    intin(dst, 3);
    intin(dst, 2);
    floatin(dst, 1);
    t_outlet *o = outlet_new(src, nullptr);
    ASSERT_EQ(outlet_add(o, dst), 0);
    t_atom lst[] = {L(1), F(2.5), S("foo"), L(4)};
    outlet_list(o, nullptr, 4, lst);
    EXPECT_EQ(trail(), (std::vector<std::string>{"1.ft1:2.5", "1.in3:4", "1.int:1"}));

    trail().clear();
    kivtest::PostCapture cap;
    outlet_list(o, nullptr, 0, lst);
    EXPECT_TRUE(trail().empty());
    EXPECT_TRUE(cap.texts().empty());
}

TEST_F(Delivery, MissingMethodsAndRefusedConnections)
{
    Probe *intOnly = add(probeClass("io_intonly", {"int"}), 1);
    Probe *floatOnly = add(probeClass("io_floatonly", {"float"}), 2);
    Probe *none = add(probeClass("io_none", {"foo"}), 3);

    kivtest::PostCapture cap;
    t_outlet *any = outlet_new(src, nullptr);
    ASSERT_EQ(outlet_add(any, intOnly), 0);
    EXPECT_EQ(outlet_float(any, 1.5), (void *)1);
    EXPECT_TRUE(trail().empty());
    EXPECT_TRUE(posted(cap, "doesn't understand \"float\""));

    // Accepted (a number method exists), but the int never finds a method.
    t_outlet *ints = intout(src);
    EXPECT_EQ(outlet_canadd(ints, floatOnly), 1);
    EXPECT_EQ(outlet_add(ints, floatOnly), 0);
    cap.clear();
    outlet_int(ints, 9);
    EXPECT_TRUE(trail().empty());
    EXPECT_TRUE(cap.texts().empty());

    t_outlet *bangs = bangout(src);
    EXPECT_EQ(outlet_canadd(bangs, none), 0);
    EXPECT_EQ(outlet_add(bangs, none), 1);
    EXPECT_EQ(outlet_get(bangs), nullptr);

    // An inlet's own check refuses a bang into an int inlet, and says why.
    t_inlet *in = intin(none, 1);
    (void)in;
    cap.clear();
    EXPECT_EQ(outlet_add(bangs, inlet_nth(none, 1)), 1);
    EXPECT_TRUE(posted(cap, "can't connect (io_src) to (io_none)"));
    EXPECT_TRUE(posted(cap, "(doesn't match \"bang\")"));

    // Connecting twice is refused, once with a warning; null is refused.
    EXPECT_EQ(outlet_canadd(any, intOnly), 0);
    cap.clear();
    EXPECT_EQ(outlet_add(any, intOnly), 1);
    EXPECT_TRUE(posted(cap, "outlet_add: already in table"));
    trail().clear();
    outlet_int(any, 1);
    EXPECT_EQ(trail(), std::vector<std::string>{"1.int:1"});
    EXPECT_EQ(outlet_canadd(any, nullptr), 0);
    EXPECT_EQ(outlet_add(any, nullptr), 1);

    // Not an outlet at all.
    cap.clear();
    EXPECT_EQ(outlet_add(reinterpret_cast<t_outlet *>(none), intOnly), 1);
    EXPECT_TRUE(posted(cap, "chainapply"));

    // Removing what is not connected changes nothing.
    cap.clear();
    EXPECT_EQ(outlet_rm(ints, intOnly), 0);
    EXPECT_TRUE(posted(cap, "outlet_rm: wasn't in table"));
    EXPECT_EQ(outlet_get(ints), floatOnly);
}

TEST_F(Delivery, NewestConnectionIsCalledFirst)
{
    Probe *a = add(fullClass(), 1);
    Probe *b = add(fullClass(), 2);
    Probe *c = add(fullClass(), 3);
    t_outlet *o = intout(src);
    outlet_add(o, a);
    outlet_add(o, b);
    outlet_add(o, c);
    EXPECT_EQ(outlet_int(o, 1), (void *)1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"3.int:1", "2.int:1", "1.int:1"}));
    EXPECT_EQ(outlet_get(o), c);
    EXPECT_EQ(outlet_rm(o, b), 0);
    trail().clear();
    outlet_int(o, 2);
    EXPECT_EQ(trail(), (std::vector<std::string>{"3.int:2", "1.int:2"}));
}

TEST_F(Delivery, RemovingConnectionsDuringDeliveryNeverSkipsALiveOne)
{
    // Three destinations, called 3, 2, 1; destination 2 removes connections
    // of the outlet that is calling it.
    struct Case {
        const char *name;
        std::vector<long> removeIds; // connections 2 removes while called
        std::vector<std::string> first, second;
    };
    const Case cases[] = {
        {"its own", {2}, {"3.int:1", "2.int:1", "1.int:1"}, {"3.int:2", "1.int:2"}},
        {"the next", {1}, {"3.int:1", "2.int:1"}, {"3.int:2", "2.int:2"}},
        {"an earlier one", {3}, {"3.int:1", "2.int:1", "1.int:1"}, {"2.int:2", "1.int:2"}},
        {"every one", {1, 2, 3}, {"3.int:1", "2.int:1"}, {}},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        Probe *p[4] = {nullptr, add(fullClass(), 1), add(fullClass(), 2), add(fullClass(), 3)};
        t_outlet *o = intout(src);
        outlet_add(o, p[1]);
        outlet_add(o, p[2]);
        outlet_add(o, p[3]);
        bool done = false;
        std::function<void(Probe *, const std::string &)> hook = [&](Probe *, const std::string &) {
            if (done)
                return;
            done = true;
            for (long id : cs.removeIds)
                outlet_rm(o, p[id]);
            // A connection added meanwhile is not part of this delivery.
            if (cs.removeIds.size() == 3)
                outlet_add(o, p[1]);
        };
        p[2]->hook = &hook;
        trail().clear();
        outlet_int(o, 1);
        EXPECT_EQ(trail(), cs.first);
        p[2]->hook = nullptr;
        trail().clear();
        if (cs.removeIds.size() == 3)
            outlet_rm(o, p[1]);
        outlet_int(o, 2);
        EXPECT_EQ(trail(), cs.second);
        outlet_delete(o);
    }
}

// Nodes removed while a walk may hold them are only marked dead; none may be
// left once every walk has ended.
bool holdsDeadNodes(t_outlet *o)
{
    for (t_dll *n = o->o_dll; n; n = n->d_next)
        if (n->d_dead)
            return true;
    return false;
}

TEST_F(Delivery, RemovingTheNextConnectionOfAnOuterWalkFromANestedDelivery)
{
    // outer calls 2, then 1; 2 sends through inner to 3, and 3 removes
    // outer's connection to 1, the node outer's walk holds as its next.
    Probe *p1 = add(fullClass(), 1);
    Probe *p2 = add(fullClass(), 2);
    Probe *p3 = add(fullClass(), 3);
    t_outlet *outer = intout(src);
    t_outlet *inner = intout(p2);
    outlet_add(outer, p1);
    outlet_add(outer, p2);
    outlet_add(inner, p3);
    std::function<void(Probe *, const std::string &)> send = [&](Probe *, const std::string &) {
        outlet_int(inner, 7);
    };
    std::function<void(Probe *, const std::string &)> cut = [&](Probe *, const std::string &) {
        outlet_rm(outer, p1);
        EXPECT_TRUE(holdsDeadNodes(outer));
    };
    p2->hook = &send;
    p3->hook = &cut;
    outlet_int(outer, 1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"2.int:1", "3.int:7"}));
    EXPECT_FALSE(holdsDeadNodes(outer));
    p2->hook = p3->hook = nullptr;
    trail().clear();
    outlet_int(outer, 2);
    EXPECT_EQ(trail(), (std::vector<std::string>{"2.int:2"}));
    outlet_delete(inner);
    outlet_delete(outer);
}

TEST_F(Delivery, ConnectionRemovedWhileAnotherThreadDeliversWaitsForThatDelivery)
{
    // The other thread's delivery stops inside destination 2 while this
    // thread removes the connection to 1, the next node of that walk.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int stage = 0;
    } gate;
    Probe *p1 = add(fullClass(), 1);
    Probe *p2 = add(fullClass(), 2);
    t_outlet *o = intout(src);
    outlet_add(o, p1);
    outlet_add(o, p2);
    std::atomic<int> calledOne{0};
    std::function<void(Probe *, const std::string &)> one = [&](Probe *, const std::string &) { calledOne++; };
    std::function<void(Probe *, const std::string &)> wait = [&](Probe *, const std::string &) {
        std::unique_lock<std::mutex> lock(gate.m);
        gate.stage = 1;
        gate.cv.notify_all();
        gate.cv.wait(lock, [&] { return gate.stage == 2; });
    };
    p1->hook = &one;
    p2->hook = &wait;
    std::thread sender([&] { outlet_int(o, 1); });
    {
        std::unique_lock<std::mutex> lock(gate.m);
        gate.cv.wait(lock, [&] { return gate.stage == 1; });
    }
    outlet_rm(o, p1);
    EXPECT_TRUE(holdsDeadNodes(o)); // the sender still holds it
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.stage = 2;
    }
    gate.cv.notify_all();
    sender.join();
    EXPECT_EQ(calledOne.load(), 0);
    EXPECT_FALSE(holdsDeadNodes(o));
    EXPECT_EQ(outlet_get(o), p2);
    p1->hook = p2->hook = nullptr;
    outlet_delete(o);
}

// How many cords from o an inlet's reverse list holds.
long reverseFrom(t_inlet *in, t_outlet *o)
{
    long n = 0;
    for (t_dll *r = in->i_dll; r; r = r->d_next)
        n += r->d_x2 == o;
    return n;
}

// A cord into an inlet removed while another thread's delivery has just
// hopped along it: the hop read the cord's records, which must outlive that
// delivery (a sanitizer sees any that does not).
TEST_F(Delivery, CordIntoAnInletRemovedRightAfterAnotherThreadHoppedAlongIt)
{
    // The hop is not ordered before the removal by the test (a relaxed flag):
    // a lock there would hide from a sanitizer what the removal frees too
    // soon. The release lets the sender on after this thread's reads.
    std::atomic<int> stage{0};
    Probe *relay = add(fullClass(), 1);
    Probe *last = add(fullClass(), 2);
    t_inlet *in = intin(last, 1);
    relay->out = intout(relay);
    std::function<void(Probe *, const std::string &)> hopThenWait = [&](Probe *p, const std::string &) {
        outlet_int(p->out, 5);
        stage.store(1, std::memory_order_relaxed);
        while (stage.load(std::memory_order_acquire) != 2)
            std::this_thread::yield();
    };
    relay->hook = &hopThenWait;
    t_outlet *head = intout(src);
    ASSERT_EQ(outlet_add(head, relay), 0);
    ASSERT_EQ(outlet_add(relay->out, in), 0);
    std::thread sender([&] { outlet_int(head, 1); });
    while (stage.load(std::memory_order_relaxed) != 1)
        std::this_thread::yield();
    EXPECT_EQ(outlet_rm(relay->out, in), 0);
    EXPECT_EQ(reverseFrom(in, relay->out), 0);
    EXPECT_TRUE(holdsDeadNodes(relay->out)); // the sender still walks
    stage.store(2, std::memory_order_release);
    sender.join();
    EXPECT_FALSE(holdsDeadNodes(relay->out));
    EXPECT_EQ(outlet_get(relay->out), nullptr);
    relay->hook = nullptr;
}

TEST_F(Delivery, FreeingAConnectedInletDuringDeliveryDisconnectsIt)
{
    Probe *a = add(fullClass(), 1);
    Probe *b = add(fullClass(), 2);
    t_inlet *ain = intin(a, 1);
    t_outlet *o = intout(src);
    outlet_add(o, ain);
    outlet_add(o, b);
    std::function<void(Probe *, const std::string &)> hook = [&](Probe *, const std::string &) {
        freeobject(ain);
    };
    b->hook = &hook;
    outlet_int(o, 1);
    b->hook = nullptr;
    EXPECT_EQ(trail(), std::vector<std::string>{"2.int:1"});
    EXPECT_EQ(outlet_get(o), b);
    EXPECT_EQ(inlet_count(a), 1);
}

TEST_F(Delivery, MonitorSeesEachMessageBeforeTheDestination)
{
    Probe *dst = add(fullClass(), 1);
    Probe *mon = add(probeClass("io_monitor", {"monitor"}), 9);
    t_outlet *o = intout(src);
    outlet_add(o, dst);
    symbol *name = gensym("monitor");
    EXPECT_EQ(outlet_addmonitor(o, &mon->ob, src, name, DLL_FLAG_MONITOR), &mon->ob); // not connected
    outlet_addmonitor(o, &mon->ob, dst, name, DLL_FLAG_MONITOR);
    outlet_int(o, 5);
    EXPECT_EQ(trail(), (std::vector<std::string>{"9.monitor int:5", "1.int:5"}));
    outlet_removemonitor(o, dst, name, DLL_FLAG_MONITOR);
    trail().clear();
    outlet_int(o, 6);
    EXPECT_EQ(trail(), std::vector<std::string>{"1.int:6"});
}

// A hop inside a delivery along an outlet with one connection may call what
// it called last time without walking the list: every change to the list,
// or a monitor on its connection, must be seen at the next hop, for each
// typed kind.
TEST_F(Delivery, HopsAlongAChainFollowEveryChangeOfTheConnectionList)
{
    struct Kind {
        const char *name;
        t_outlet *(*make)(void *);
        void (*send)(t_outlet *);
        const char *arrives; // as recorded by a destination
    };
    const Kind kinds[] = {
        {"int", intout, [](t_outlet *o) { outlet_int(o, 10); }, "int:10"},
        {"float", floatout, [](t_outlet *o) { outlet_float(o, 2.5); }, "float:2.5"},
        {"bang", bangout, [](t_outlet *o) { outlet_bang(o); }, "bang"},
    };
    Probe *mon = add(probeClass("io_monitor", {"monitor"}), 9);
    symbol *monitorName = gensym("monitor");
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        Probe *relay = add(fullClass(), 1);
        Probe *b = add(fullClass(), 2);
        Probe *c = add(fullClass(), 3);
        relay->out = k.make(relay);
        std::function<void(Probe *, const std::string &)> forward = [&](Probe *p, const std::string &) {
            k.send(p->out);
        };
        relay->hook = &forward;
        t_outlet *o = intout(src);
        outlet_add(o, relay);
        auto run = [&] {
            trail().clear();
            outlet_int(o, 1);
            return trail();
        };
        const std::string viaB = std::string("2.") + k.arrives, viaC = std::string("3.") + k.arrives;
        using V = std::vector<std::string>;

        outlet_add(relay->out, b);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(run(), (V{"1.int:1", viaB}));
        outlet_rm(relay->out, b);
        EXPECT_EQ(run(), (V{"1.int:1"}));
        outlet_add(relay->out, c);
        EXPECT_EQ(run(), (V{"1.int:1", viaC}));
        EXPECT_EQ(run(), (V{"1.int:1", viaC}));

        outlet_addmonitor(relay->out, &mon->ob, c, monitorName, DLL_FLAG_MONITOR);
        const std::string seen = std::string("9.monitor ") + (std::string(k.name) == "bang" ? "bang:bang" : k.arrives);
        EXPECT_EQ(run(), (V{"1.int:1", seen, viaC}));
        outlet_removemonitor(relay->out, c, monitorName, DLL_FLAG_MONITOR);
        EXPECT_EQ(run(), (V{"1.int:1", viaC}));

        outlet_add(relay->out, b); // newest first
        EXPECT_EQ(run(), (V{"1.int:1", viaB, viaC}));
        outlet_rm(relay->out, c);
        EXPECT_EQ(run(), (V{"1.int:1", viaB}));
        EXPECT_EQ(run(), (V{"1.int:1", viaB}));

        // Disconnected during the hop before: the next hop reaches nobody.
        std::function<void(Probe *, const std::string &)> cut = [&](Probe *, const std::string &) {
            outlet_rm(relay->out, b);
        };
        b->hook = &cut;
        EXPECT_EQ(run(), (V{"1.int:1", viaB}));
        EXPECT_EQ(run(), (V{"1.int:1"}));
        b->hook = nullptr;
        relay->hook = nullptr;
        outlet_delete(o);
    }
}

// A hop along a chain fetches ahead the outlet two hops on; that outlet
// may go (and another come) while the hops before it keep their cache.
TEST_F(Delivery, AChainHopsOnWhenAnOutletFurtherAlongIsFreedOrReplaced)
{
    Probe *p[4];
    for (long i = 0; i < 4; i++) {
        p[i] = add(fullClass(), i + 1);
        p[i]->out = intout(p[i]);
    }
    std::function<void(Probe *, const std::string &)> forward = [](Probe *x, const std::string &) {
        if (x->out)
            outlet_int(x->out, 7);
    };
    for (Probe *x : p)
        x->hook = &forward;
    for (int i = 0; i < 3; i++)
        outlet_add(p[i]->out, p[i + 1]);
    t_outlet *o = intout(src);
    outlet_add(o, p[0]);
    auto run = [&] {
        trail().clear();
        outlet_int(o, 7);
        return trail();
    };
    using V = std::vector<std::string>;
    for (int i = 0; i < 3; i++) // fills the caches, then takes the cached hops
        EXPECT_EQ(run(), (V{"1.int:7", "2.int:7", "3.int:7", "4.int:7"}));
    freeobject(p[2]->out);
    p[2]->out = nullptr;
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(run(), (V{"1.int:7", "2.int:7", "3.int:7"}));
    p[2]->out = intout(p[2]);
    outlet_add(p[2]->out, p[3]);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(run(), (V{"1.int:7", "2.int:7", "3.int:7", "4.int:7"}));
    for (Probe *x : p)
        x->hook = nullptr;
    outlet_delete(o);
}

TEST_F(Delivery, AtomsGoOutAsTheMessageTheirFirstAtomNames)
{
    Probe *dst = add(fullClass(), 1);
    t_outlet *o = outlet_new(src, nullptr);
    outlet_add(o, dst);
    struct Case {
        std::vector<t_atom> atoms;
        long result;
        std::vector<std::string> expect;
    };
    t_atom obj;
    atom_setobj(&obj, dst);
    const Case cases[] = {
        {{L(3)}, 0, {"1.int:3"}},
        {{F(0.5)}, 0, {"1.float:0.5"}},
        {{S("zap")}, 0, {"1.zap:"}},
        {{L(1), S("a")}, 0, {"1.list:1 a"}},
        {{S("zap"), L(2)}, 0, {"1.zap:2"}},
        {{obj}, A_OBJ, {}},
        {{}, 0, {}},
    };
    for (const Case &c : cases) {
        trail().clear();
        std::vector<t_atom> av = c.atoms;
        EXPECT_EQ(outlet_atoms(o, short(av.size()), av.empty() ? nullptr : av.data()), c.result);
        EXPECT_EQ(trail(), c.expect);
    }
}

TEST_F(Delivery, ExactAnythingSkipsTheAnythingFallback)
{
    Probe *dst = add(probeClass("io_anyonly", {"anything"}), 1);
    t_outlet *o = outlet_new(src, nullptr);
    outlet_add(o, dst);
    outlet_anything(o, gensym("zap"), 0, nullptr);
    EXPECT_EQ(trail(), std::vector<std::string>{"1.zap:"});
    trail().clear();
    kivtest::PostCapture cap;
    outlet_anything_exact(o, gensym("zap"), 0, nullptr);
    EXPECT_TRUE(trail().empty());
    EXPECT_TRUE(posted(cap, "doesn't understand \"zap\""));
}

TEST_F(Delivery, SubpatcherBoundaryPassesThroughTheInnerOutlet)
{
    // A box object whose inlet feeds an inner outlet, which reaches two objects.
    Probe *box = add(fullClass(), 5);
    Probe *inner = add(fullClass(), 6);
    Probe *a = add(fullClass(), 1);
    Probe *b = add(fullClass(), 2);
    t_outlet *innerOut = outlet_new(inner, nullptr);
    t_inlet *boxIn = inlet4(box, innerOut, nullptr, nullptr);
    inlet_chain(boxIn);
    EXPECT_EQ(innerOut->o_chained, boxIn);
    outlet_add(innerOut, a);
    outlet_add(innerOut, b);
    t_outlet *o = intout(src);
    ASSERT_EQ(outlet_add(o, boxIn), 0);
    EXPECT_EQ(outlet_s2(innerOut, gensym("int")), 1);
    EXPECT_EQ(outlet_s2(innerOut, gensym("float")), 0);
    outlet_int(o, 8);
    EXPECT_EQ(trail(), (std::vector<std::string>{"2.int:8", "1.int:8"}));
}

// ---- Overflow guard ----

namespace {

struct Looper {
    t_object ob;
    t_outlet *out;
    long calls;
    long zeros;
};

void looper_int(Looper *x, t_atom_long n)
{
    x->calls++;
    if (!outlet_int(x->out, n + 1))
        x->zeros++;
}

t_class *looperClass()
{
    static t_class *c = [] {
        t_class *k = class_new("io_looper", nullptr, nullptr, long(sizeof(Looper)), nullptr, 0);
        class_addmethod(k, M(looper_int), "int", A_LONG, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

struct Loop {
    Looper *a, *b;
    t_object *patcher;
    Loop()
    {
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        a = static_cast<Looper *>(object_alloc(looperClass()));
        b = static_cast<Looper *>(object_alloc(looperClass()));
        for (Looper *l : {a, b}) {
            l->out = intout(l);
            object_obex_store(l, gensym("#P"), patcher);
        }
        outlet_add(a->out, b);
        outlet_add(b->out, a);
    }
    ~Loop()
    {
        outlet_resume(); // leaves no overflow owner behind for later tests
        unplug(a);
        unplug(b);
        destroy(a);
        destroy(b);
        object_free(patcher);
    }
};

// Starts the endless loop. ThreadSanitizer keeps a shadow call stack of 64Ki
// frames, fewer than the main thread's 8 MB of deliveries take, so there the
// loop runs on a thread with a smaller stack.
void *runaway(Loop &loop)
{
#if defined(__SANITIZE_THREAD__)
    struct Run {
        Loop *loop;
        void *result;
    } run{&loop, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_t th;
    if (pthread_create(
            &th, &attr,
            [](void *p) -> void * {
                auto *r = static_cast<Run *>(p);
                r->result = outlet_int(r->loop->a->out, 0);
                return nullptr;
            },
            &run) == 0)
        pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    return run.result;
#else
    return outlet_int(loop.a->out, 0);
#endif
}

} // namespace

TEST_F(Delivery, LoopStopsAtTheStackLimitAndSilencesThePatcherUntilDismissed)
{
    Loop loop;
    kivtest::PostCapture cap;
    EXPECT_EQ(runaway(loop), (void *)1);
    EXPECT_GT(loop.a->calls + loop.b->calls, 100);
    EXPECT_EQ(loop.a->zeros + loop.b->zeros, 1); // only the overflowing delivery says 0
    EXPECT_TRUE(g_kiv_overflow_owner == &loop.a->ob || g_kiv_overflow_owner == &loop.b->ob);
    EXPECT_EQ(object_patcher_outletsdisabled(loop.a), 1);
    EXPECT_EQ(outlet_insideoverflow_get(), 1);
    sched_dequeue(); // the error bar is asked for on the main thread's queue
    EXPECT_TRUE(posted(cap, "stack overflow -- outlets are disabled until this message is cleared"));

    // Silent until the error is dismissed.
    long before = loop.b->calls;
    EXPECT_EQ(outlet_int(loop.a->out, 0), nullptr);
    EXPECT_EQ(outlet_bang(loop.b->out), nullptr);
    EXPECT_EQ(loop.b->calls, before);

    ASSERT_EQ(jpatcher_obtrusiveerror_count(loop.patcher), 1) << "kept for its listener";
    outlet_rm(loop.b->out, loop.a);
    jpatcher_clear_obtrusiveerror(loop.patcher, 0); // dismissed: the listener is told
    EXPECT_EQ(object_patcher_outletsdisabled(loop.a), 0);
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
    EXPECT_EQ(outlet_int(loop.a->out, 0), (void *)1);
    EXPECT_EQ(loop.b->calls, before + 1);
}

TEST_F(Delivery, OverflowReportShownAfterItsObjectIsFreedNamesNoObject)
{
    // The bar is shown later on the main thread; the object may be gone by then.
    struct Case {
        bool freeFirst;
    };
    for (const Case &c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.freeFirst ? "freed before the bar" : "alive");
        Loop loop;
        kivtest::PostCapture cap;
            runaway(loop);
        t_object *owner = g_kiv_overflow_owner;
        ASSERT_TRUE(owner == &loop.a->ob || owner == &loop.b->ob);
        if (c.freeFirst) {
            Looper *&gone = owner == &loop.a->ob ? loop.a : loop.b;
            unplug(loop.a);
            unplug(loop.b);
            destroy(gone);
            gone = nullptr;
        }
        sched_dequeue();
        const kivtest::PostCapture::Line *bar = nullptr;
        for (const auto &l : cap.lines())
            if (l.text.find("stack overflow -- outlets are disabled") != std::string::npos)
                bar = &l;
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->object, c.freeFirst ? nullptr : (void *)owner);
        ASSERT_EQ(jpatcher_obtrusiveerror_count(loop.patcher), 1) << "kept for its listener";
        jpatcher_clear_obtrusiveerror(loop.patcher, 0); // dismissed: the listener is told
        EXPECT_EQ(outlet_insideoverflow_get(), 0);
    }
}

TEST_F(Delivery, FreeingASilencedPatcherTellsItsListener)
{
    Loop loop;
    kivtest::PostCapture cap;
    runaway(loop);
    sched_dequeue();
    ASSERT_EQ(outlet_insideoverflow_get(), 1);
    // The loopers move to another patcher first, as boxes never outlive theirs.
    t_object *silenced = loop.patcher;
    loop.patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    for (Looper *l : {loop.a, loop.b})
        object_obex_store(l, gensym("#P"), loop.patcher);
    object_free(silenced);
    EXPECT_EQ(outlet_insideoverflow_get(), 0) << "the listener gave its count back";
}

TEST_F(Delivery, ResumeReenablesAndKeepsTheCountExact)
{
    Loop loop;
    kivtest::PostCapture cap;
    runaway(loop);
    ASSERT_EQ(outlet_insideoverflow_get(), 1);
    sched_dequeue();
    ASSERT_EQ(jpatcher_obtrusiveerror_count(loop.patcher), 1) << "kept for its listener";
    outlet_resume();
    EXPECT_EQ(g_kiv_overflow_owner, nullptr);
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
    EXPECT_EQ(object_patcher_outletsdisabled(loop.a), 0);
    // Dismissing the old error later must not count the patcher twice.
    jpatcher_clear_obtrusiveerror(loop.patcher, 0); // dismissed: the listener is told
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
}

TEST_F(Delivery, AnOverflowAfterResumeIsDismissedWithTheErrorStillStanding)
{
    // Resumed without dismissing: the error stays in the patcher's list and a
    // second one with the same text is not added, so the standing one must
    // re-enable the patcher when it goes.
    Loop loop;
    kivtest::PostCapture cap;
    runaway(loop);
    sched_dequeue();
    outlet_resume();
    cap.clear();
    runaway(loop);
    sched_dequeue();
    EXPECT_TRUE(posted(cap, "stack overflow -- outlets are disabled until this message is cleared"))
        << "the second overflow is reported too";
    ASSERT_EQ(jpatcher_obtrusiveerror_count(loop.patcher), 1);
    EXPECT_EQ(object_patcher_outletsdisabled(loop.a), 1);
    EXPECT_EQ(outlet_insideoverflow_get(), 1);
    jpatcher_clear_obtrusiveerror(loop.patcher, 0);
    EXPECT_EQ(object_patcher_outletsdisabled(loop.a), 0);
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
}

TEST_F(Delivery, APatcherFreedBeforeItsErrorIsShownGivesItsCountBack)
{
    Loop loop;
    kivtest::PostCapture cap;
    runaway(loop);
    ASSERT_EQ(outlet_insideoverflow_get(), 1);
    t_object *silenced = loop.patcher;
    loop.patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    for (Looper *l : {loop.a, loop.b})
        object_obex_store(l, gensym("#P"), loop.patcher);
    object_free(silenced); // the error bar is still waiting on the queue
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
    cap.clear();
    sched_dequeue(); // nothing left to show it in
    EXPECT_FALSE(posted(cap, "stack overflow"));
}

TEST_F(Delivery, LoopOnASmallThreadStackEndsWithoutCrashing)
{
    Loop loop;
    kivtest::PostCapture cap;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, &attr,
                  [](void *p) -> void * {
                      outlet_int(static_cast<Loop *>(p)->a->out, 0);
                      return nullptr;
                  },
                  &loop),
              0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(loop.a->zeros + loop.b->zeros, 1);
    EXPECT_GT(loop.a->calls + loop.b->calls, 10);
    // Only the silenced patcher is still counted once the thread has gone.
    EXPECT_EQ(outlet_insideoverflow_get(), 1);
    sched_dequeue();
    ASSERT_EQ(jpatcher_obtrusiveerror_count(loop.patcher), 1) << "kept for its listener";
    jpatcher_clear_obtrusiveerror(loop.patcher, 0); // dismissed: the listener is told
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
}

TEST_F(Delivery, NumbersReachAnAnythingOnlyDestinationOnlyThroughTypedmess)
{
    // A typed number outlet calls the method cached at connection time (none
    // here, so nothing); an untyped one looks the selector up and reports it
    // missing; only typedmess falls back to "anything".
    Probe *dst = add(probeClass("io_anyonly", {"anything"}), 1);
    struct Case {
        const char *outletType;
        std::function<void(t_outlet *)> send;
        const char *post; // console text, or null for silence
    };
    const Case cases[] = {
        {"int", [](t_outlet *o) { outlet_int(o, 5); }, nullptr},
        {"float", [](t_outlet *o) { outlet_float(o, 0.5); }, nullptr},
        {nullptr, [](t_outlet *o) { outlet_int(o, 5); }, "doesn't understand \"int\""},
        {nullptr, [](t_outlet *o) { outlet_float(o, 0.5); }, "doesn't understand \"float\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.post ? c.post : c.outletType);
        t_outlet *o = outlet_new(src, c.outletType);
        ASSERT_EQ(outlet_add(o, dst), 0);
        trail().clear();
        kivtest::PostCapture cap;
        c.send(o);
        EXPECT_TRUE(trail().empty());
        if (c.post)
            EXPECT_TRUE(posted(cap, c.post));
        else
            EXPECT_TRUE(cap.texts().empty());
        outlet_delete(o);
    }
    t_atom five = L(5);
    typedmess(reinterpret_cast<t_object *>(dst), gensym("int"), 1, &five);
    EXPECT_EQ(trail(), std::vector<std::string>{"1.int:5"});
}

TEST_F(Delivery, GrabSendsOnlyThroughLeftmostInletsAndRestoresTheTargetsOutlets)
{
    // The grabbing object: its result outlet comes first, the grab outlet after.
    Probe *grabber = add(probeClass("io_grabber", {}), 5);
    t_outlet *grabOut = outlet_new(grabber, nullptr);
    t_outlet *resOut = outlet_new(grabber, nullptr);
    Probe *res = add(fullClass(), 9);
    ASSERT_EQ(outlet_add(resOut, res), 0);
    Probe *below = add(fullClass(), 8);

    // Each target answers an int with 100 out of its first outlet.
    std::function<void(Probe *, const std::string &)> answer = [](Probe *x, const std::string &what) {
        if (what.rfind("int:", 0) == 0)
            outlet_int(x->out, 100);
    };
    Probe *t = add(fullClass(), 2);
    t->out = outlet_new(t, nullptr);
    t->hook = &answer;
    ASSERT_EQ(outlet_add(t->out, below), 0);
    Probe *noLeft = add(probeClass("io_grab_noinlet", {"int", "in1"}, true), 3);
    noLeft->out = outlet_new(noLeft, nullptr);
    noLeft->hook = &answer;
    t_inlet *noLeftFirst = inlet_new(noLeft, nullptr);
    t_inlet *noLeftSecond = inlet_append(noLeft, noLeft, gensym("int"), gensym("in1"));

    // Called newest first: t itself, t's right inlet, noLeft's second and
    // then its first inlet object.
    ASSERT_EQ(outlet_add(grabOut, noLeftFirst), 0);
    ASSERT_EQ(outlet_add(grabOut, noLeftSecond), 0);
    ASSERT_EQ(outlet_add(grabOut, intin(t, 1)), 0);
    ASSERT_EQ(outlet_add(grabOut, t), 0);

    kivtest::PostCapture cap;
    t_atom seven = L(7);
    EXPECT_EQ(outlet_substmess(grabOut, resOut, gensym("int"), 1, &seven), (void *)1);
    EXPECT_EQ(trail(), (std::vector<std::string>{"2.int:7", "9.int:100", "3.int:7", "9.int:100"}));
    long skipped = 0;
    for (auto &text : cap.texts())
        skipped += text.find("grab: can only connect to leftmost inlet") != std::string::npos;
    EXPECT_EQ(skipped, 2);

    // The targets' own connections are back.
    trail().clear();
    outlet_int(t->out, 1);
    outlet_int(noLeft->out, 1);
    EXPECT_EQ(trail(), std::vector<std::string>{"8.int:1"});
    t->hook = nullptr;
    noLeft->hook = nullptr;
}

TEST_F(Delivery, FloatsBecomeIntegersTheSameWayOnEveryPath)
{
    // An int inlet, an int argument converted by typedmess and stdfloat all
    // truncate toward zero; NaN and out-of-range give the lowest integer.
    static t_class *viaStdfloat = [] {
        t_class *c = class_new("io_stdfloat", nullptr, nullptr, long(sizeof(Probe)), nullptr, 0);
        class_addmethod(c, M(p_int), "int", A_LONG, 0);
        class_addmethod(c, M(stdfloat), "float", A_FLOAT, 0);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    Probe *dst = add(fullClass(), 1);
    Probe *sf = add(viaStdfloat, 2);
    t_inlet *i1 = intin(dst, 1);
    t_outlet *o = floatout(src);
    ASSERT_EQ(outlet_add(o, i1), 0);
    const std::string lowest = std::to_string(INT64_MIN);
    const struct {
        double f;
        std::string expect;
    } cases[] = {
        {2.9, "2"}, {-2.9, "-2"}, {std::nan(""), lowest}, {1e300, lowest}, {-1e300, lowest}, {HUGE_VAL, lowest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f);
        trail().clear();
        outlet_float(o, c.f);
        t_atom a = F(c.f);
        typedmess(reinterpret_cast<t_object *>(dst), gensym("in1"), 1, &a);
        typedmess(reinterpret_cast<t_object *>(sf), gensym("float"), 1, &a);
        EXPECT_EQ(trail(), (std::vector<std::string>{"1.in1:" + c.expect, "1.in1:" + c.expect, "2.int:" + c.expect}));
    }
}

// Long lists are looked up through an index; the list it describes may be
// swapped for another outlet's for a moment (as grab does) and changed then.
TEST_F(Delivery, LongListsRefuseSecondCordsAndFollowAListSwappedInForAMoment)
{
    constexpr long N = 40;
    std::vector<Probe *> mine, theirs;
    for (long i = 0; i < N; i++)
        mine.push_back(add(fullClass(), 100 + i));
    for (long i = 0; i < N; i++)
        theirs.push_back(add(fullClass(), 200 + i));
    t_outlet *o = intout(src);
    t_outlet *g = intout(src);
    for (Probe *p : mine)
        ASSERT_EQ(outlet_add(o, p), 0);
    for (Probe *p : theirs)
        ASSERT_EQ(outlet_add(g, p), 0);
    auto delivered = [](t_outlet *x) {
        trail().clear();
        outlet_int(x, 1);
        return trail();
    };
    auto newestFirst = [](const std::vector<Probe *> &oldestFirst) {
        std::vector<std::string> r;
        for (auto it = oldestFirst.rbegin(); it != oldestFirst.rend(); ++it)
            r.push_back(std::to_string((*it)->id) + ".int:1");
        return r;
    };
    kivtest::PostCapture cap;

    for (Probe *p : mine)
        EXPECT_EQ(outlet_add(o, p), 1);
    EXPECT_EQ(outlet_canadd(o, mine[0]), 0);
    EXPECT_EQ(outlet_canadd(o, theirs[0]), 1);
    EXPECT_EQ(delivered(o), newestFirst(mine));

    // Removed cords may be made again and then stand first.
    EXPECT_EQ(outlet_rm(o, mine[5]), 0);
    EXPECT_EQ(outlet_rm(o, mine[39]), 0);
    EXPECT_EQ(outlet_add(o, mine[5]), 0);
    EXPECT_EQ(outlet_add(o, mine[5]), 1);
    std::vector<Probe *> order(mine.begin(), mine.begin() + 39);
    order.erase(order.begin() + 5);
    order.push_back(mine[5]);
    EXPECT_EQ(delivered(o), newestFirst(order));

    // A cord removed and made again while its list is walked reaches its
    // destination once afterwards.
    std::function<void(Probe *, const std::string &)> churn = [&](Probe *, const std::string &what) {
        if (what != "int:1")
            return;
        EXPECT_EQ(outlet_rm(o, mine[20]), 0);
        EXPECT_EQ(outlet_add(o, mine[20]), 0);
        EXPECT_EQ(outlet_add(o, mine[20]), 1);
    };
    mine[30]->hook = &churn;
    delivered(o);
    mine[30]->hook = nullptr;
    order.erase(std::find(order.begin(), order.end(), mine[20]));
    order.push_back(mine[20]);
    EXPECT_EQ(delivered(o), newestFirst(order));

    // While o holds g's list, o's checks and changes act on g's list.
    t_dll *own = o->o_dll;
    o->o_dll = g->o_dll;
    EXPECT_EQ(outlet_add(o, theirs[7]), 1);
    EXPECT_EQ(outlet_canadd(o, mine[7]), 1);
    EXPECT_EQ(outlet_rm(o, theirs[20]), 0);
    o->o_dll = own;

    // g's list lost that cord: g takes it again, once; o's own list is whole.
    EXPECT_EQ(outlet_add(g, theirs[20]), 0);
    EXPECT_EQ(outlet_add(g, theirs[20]), 1);
    std::vector<Probe *> gOrder(theirs);
    gOrder.erase(gOrder.begin() + 20);
    gOrder.push_back(theirs[20]);
    EXPECT_EQ(delivered(g), newestFirst(gOrder));
    EXPECT_EQ(outlet_add(o, mine[7]), 1);
    EXPECT_EQ(delivered(o), newestFirst(order));
    for (Probe *p : order)
        EXPECT_EQ(outlet_rm(o, p), 0);
    EXPECT_EQ(delivered(o), std::vector<std::string>{});
    EXPECT_EQ(outlet_add(o, mine[0]), 0);
}

// Cords into inlet objects: a long list swapped in for a moment is still
// told from the outlet's own, and a sole cord into an inlet is hopped along
// from the cache and follows its removal.
TEST_F(Delivery, CordsIntoInletsKnowTheirOutletWhateverListHoldsThem)
{
    constexpr long N = 40;
    std::vector<t_inlet *> mine, theirs;
    for (long i = 0; i < N; i++)
        mine.push_back(intin(add(fullClass(), 100 + i), 1));
    for (long i = 0; i < N; i++)
        theirs.push_back(intin(add(fullClass(), 200 + i), 1));
    t_outlet *o = intout(src);
    t_outlet *g = intout(src);
    for (long i = 0; i < N; i++) {
        ASSERT_EQ(outlet_add(o, mine[i]), 0);
        ASSERT_EQ(outlet_add(g, theirs[i]), 0);
    }
    kivtest::PostCapture cap;
    t_dll *own = o->o_dll;
    o->o_dll = g->o_dll;
    EXPECT_EQ(outlet_add(o, theirs[7]), 1);
    EXPECT_EQ(outlet_add(o, mine[7]), 0); // not in g's list
    EXPECT_EQ(outlet_rm(o, mine[7]), 0);
    EXPECT_EQ(outlet_rm(o, theirs[20]), 0);
    o->o_dll = own;
    EXPECT_EQ(reverseFrom(theirs[20], g), 0);
    EXPECT_EQ(outlet_add(g, theirs[20]), 0);
    EXPECT_EQ(outlet_add(g, theirs[20]), 1);
    EXPECT_EQ(reverseFrom(theirs[20], g), 1);
    for (long i = 0; i < N; i++) {
        EXPECT_EQ(outlet_add(o, mine[i]), 1) << i;
        EXPECT_EQ(reverseFrom(mine[i], o), 1) << i;
    }
    trail().clear();
    outlet_int(o, 1);
    EXPECT_EQ(trail().size(), size_t(N));
    EXPECT_EQ(trail().front(), "139.in1:1");

    // A relay with one cord into an inlet, reached inside a delivery.
    Probe *relay = add(fullClass(), 1);
    Probe *last = add(fullClass(), 2);
    t_inlet *in = intin(last, 1);
    relay->out = intout(relay);
    std::function<void(Probe *, const std::string &)> forward = [](Probe *p, const std::string &) {
        outlet_int(p->out, 5);
    };
    relay->hook = &forward;
    t_outlet *head = intout(src);
    ASSERT_EQ(outlet_add(head, relay), 0);
    ASSERT_EQ(outlet_add(relay->out, in), 0);
    using V = std::vector<std::string>;
    for (int i = 0; i < 2; i++) {
        trail().clear();
        outlet_int(head, 1);
        EXPECT_EQ(trail(), (V{"1.int:1", "2.in1:5"}));
    }
    EXPECT_NE(relay->out->o_cache[0], 0u);
    EXPECT_EQ(outlet_rm(relay->out, in), 0);
    EXPECT_EQ(relay->out->o_cache[0], 0u);
    EXPECT_EQ(reverseFrom(in, relay->out), 0);
    trail().clear();
    outlet_int(head, 1);
    EXPECT_EQ(trail(), (V{"1.int:1"}));
    relay->hook = nullptr;
}

// A long list finds its destinations through an index: after removals in a
// scattered order, each removed destination may be connected again once and
// each kept one is refused.
TEST_F(Delivery, LongListsTellKeptFromRemovedDestinationsAfterScatteredRemovals)
{
    constexpr long N = 600;
    std::vector<Probe *> dest;
    for (long i = 0; i < N; i++)
        dest.push_back(add(fullClass(), 1000 + i));
    t_outlet *o = intout(src);
    for (Probe *p : dest)
        ASSERT_EQ(outlet_add(o, p), 0);
    std::vector<Probe *> gone(dest);
    std::shuffle(gone.begin(), gone.end(), std::mt19937(3));
    gone.resize(N / 2);
    for (Probe *p : gone)
        ASSERT_EQ(outlet_rm(o, p), 0);
    kivtest::PostCapture cap;
    for (Probe *p : dest) {
        bool removed = std::find(gone.begin(), gone.end(), p) != gone.end();
        EXPECT_EQ(outlet_add(o, p), removed ? 0 : 1) << p->id;
    }
    trail().clear();
    outlet_int(o, 1);
    EXPECT_EQ(trail().size(), size_t(N));
    for (Probe *p : dest)
        EXPECT_EQ(outlet_rm(o, p), 0);
}

TEST_F(Delivery, CordsRemovedOneByOneDuringALongDeliveryAndAllAtOnceWithTheirOutlet)
{
    // 40 destinations (an index serves the list), every third one through an
    // inlet; a second outlet b reaches the same places.
    constexpr long N = 40;
    std::vector<Probe *> p;
    std::vector<void *> dest;
    std::vector<t_inlet *> inlets(N, nullptr);
    for (long i = 0; i < N; i++) {
        p.push_back(add(fullClass(), i));
        if (i % 3 == 0)
            inlets[i] = intin(p[i], 1);
        dest.push_back(inlets[i] ? static_cast<void *>(inlets[i]) : p[i]);
    }
    t_outlet *o = intout(src);
    t_outlet *b = intout(src);
    t_outlet *c = intout(src);
    for (long i = 0; i < N; i++) {
        ASSERT_EQ(outlet_add(o, dest[i]), 0);
        ASSERT_EQ(outlet_add(b, dest[i]), 0);
        ASSERT_EQ(outlet_add(c, dest[i]), 0);
    }
    auto arrival = [&](long i, long v) {
        return std::to_string(i) + (inlets[i] ? ".in1:" : ".int:") + std::to_string(v);
    };
    auto delivered = [&](t_outlet *x, long v) {
        trail().clear();
        outlet_int(x, v);
        return trail();
    };

    // While 20 is called: itself, the next one (19), an earlier one (30) and
    // a later one (5) are cut, the inlet of 12 is freed, one of b's cords is
    // cut and then b goes whole, its nodes with it.
    std::vector<long> gone = {20, 19, 30, 5, 12};
    std::function<void(Probe *, const std::string &)> cut = [&](Probe *, const std::string &what) {
        if (what != "int:1")
            return;
        for (long i : {20L, 19L, 30L, 5L})
            EXPECT_EQ(outlet_rm(o, dest[i]), 0);
        freeobject(inlets[12]);
        inlets[12] = nullptr;
        EXPECT_TRUE(holdsDeadNodes(o));
        EXPECT_EQ(outlet_rm(b, dest[7]), 0);
        EXPECT_TRUE(holdsDeadNodes(b));
        freeobject(b);
    };
    p[20]->hook = &cut;
    std::vector<std::string> expect;
    for (long i = N - 1; i >= 20; i--)
        expect.push_back(arrival(i, 1));
    for (long i = 18; i >= 0; i--)
        if (i != 5 && i != 12)
            expect.push_back(arrival(i, 1));
    EXPECT_EQ(delivered(o, 1), expect);
    p[20]->hook = nullptr;
    EXPECT_FALSE(holdsDeadNodes(o));

    // The rest keep their order; every reverse list lost what was cut.
    expect.clear();
    for (long i = N - 1; i >= 0; i--)
        if (std::find(gone.begin(), gone.end(), i) == gone.end())
            expect.push_back(arrival(i, 2));
    EXPECT_EQ(delivered(o, 2), expect);
    for (long i = 0; i < N; i++) {
        if (!inlets[i])
            continue;
        bool cutHere = std::find(gone.begin(), gone.end(), i) != gone.end();
        EXPECT_EQ(reverseFrom(inlets[i], o), cutHere ? 0 : 1) << i;
        EXPECT_EQ(reverseFrom(inlets[i], b), 0) << i;
        EXPECT_EQ(reverseFrom(inlets[i], c), 1) << i;
    }
    // A cut cord may be made again and then stands first.
    EXPECT_EQ(outlet_add(o, dest[19]), 0);
    EXPECT_EQ(outlet_add(o, dest[19]), 1);
    EXPECT_EQ(delivered(o, 3).front(), arrival(19, 3));

    // The whole outlet at once: no inlet keeps a cord from it, c is whole.
    freeobject(o);
    expect.clear();
    for (long i = N - 1; i >= 0; i--)
        if (i != 12)
            expect.push_back(arrival(i, 4));
    EXPECT_EQ(delivered(c, 4), expect);
    for (long i = 0; i < N; i++) {
        if (!inlets[i])
            continue;
        EXPECT_EQ(reverseFrom(inlets[i], c), 1) << i;
        EXPECT_EQ(inlets[i]->i_dll->d_next, nullptr) << i;
    }
}

namespace {

// Sends on what it gets as its very last step: a hop whose own call became a
// jump would let a loop of these run on without ever growing the stack.
struct Relay {
    t_object ob;
    t_outlet *out;
};

std::atomic<long> g_relayCalls{0};

void *relay_int(Relay *x, t_atom_long n)
{
    g_relayCalls.fetch_add(1, std::memory_order_relaxed);
    return outlet_int(x->out, n + 1);
}

// Two relays of one class, each feeding the other: a loop.
struct RelayLoop {
    Relay *a;
    Relay *b;
    explicit RelayLoop(t_class *c)
        : a(static_cast<Relay *>(object_alloc(c))), b(static_cast<Relay *>(object_alloc(c)))
    {
        a->out = intout(a);
        b->out = intout(b);
        outlet_add(a->out, b);
        outlet_add(b->out, a);
    }
    ~RelayLoop()
    {
        freeobject(a->out);
        freeobject(b->out);
        freeobject(a);
        freeobject(b);
    }
};

t_class *relayClass(const char *name)
{
    t_class *k = class_new(name, nullptr, nullptr, long(sizeof(Relay)), nullptr, 0);
    class_addmethod(k, M(relay_int), "int", A_LONG, 0);
    class_register(CLASS_NOBOX, k);
    return k;
}

// Runs fn(arg) on a thread with a 256 KB stack and waits for it.
bool runOnSmallStack(void *(*fn)(void *), void *arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    bool made = pthread_create(&th, &attr, fn, arg) == 0;
    if (made)
        pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    return made;
}

} // namespace

TEST_F(Delivery, ALoopOfObjectsThatSendOnLastStillMeetsTheStackLimit)
{
    static t_class *c = relayClass("io_relay");
    RelayLoop loop(c);
    Relay *a = loop.a, *b = loop.b;
    g_relayCalls = 0;
    ASSERT_TRUE(runOnSmallStack(
        [](void *p) -> void * {
            outlet_int(static_cast<Relay *>(p)->out, 0);
            return nullptr;
        },
        a));
    EXPECT_GT(g_relayCalls.load(), 10);
    // With no patcher to silence, the count is back once the loop has unwound.
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
    // And the next delivery runs again until the limit.
    g_relayCalls = 0;
    outlet_rm(b->out, a);
    EXPECT_EQ(outlet_int(a->out, 0), (void *)1);
    EXPECT_EQ(g_relayCalls.load(), 1);
}

// A thread that drops its depth record (as a scheduler thread does when it
// ends its run) and delivers again gets a fresh record: cached hops along a
// loop still count, still meet the stack limit, and give the count back.
TEST_F(Delivery, AThreadThatDroppedItsDepthRecordStillMeetsTheStackLimit)
{
    static t_class *c = relayClass("io_relay2");
    RelayLoop loop(c);
    Relay *a = loop.a, *b = loop.b;
    struct Run {
        Relay *a;
        long calls[3];
        long inside[3];
    } run{a, {0, 0, 0}, {0, 0, 0}};
    ASSERT_TRUE(runOnSmallStack(
        [](void *p) -> void * {
            auto *r = static_cast<Run *>(p);
            for (int i = 0; i < 3; i++) {
                if (i)
                    outlet_thread_destroy();
                g_relayCalls = 0;
                outlet_int(r->a->out, 0);
                r->calls[i] = g_relayCalls.load();
                r->inside[i] = outlet_insideoverflow_get();
            }
            outlet_thread_destroy();
            return nullptr;
        },
        &run));
    for (int i = 0; i < 3; i++) {
        EXPECT_GT(run.calls[i], 10) << i;
        EXPECT_LT(run.calls[i], 256 * 1024 / 16) << i << ": stopped well before the stack ran out";
        EXPECT_EQ(run.inside[i], 0) << i;
    }
    EXPECT_EQ(run.calls[1], run.calls[2]) << "the same depth each time from a fresh record";
    outlet_rm(b->out, a);
}

TEST_F(Delivery, ManyOutletsIntoOneInletKeepItsFeederListWhateverOrderTheyGoIn)
{
    // 40 outlets into the second inlet of one destination; the inlet lists
    // its feeders newest first.
    constexpr long N = 40;
    Probe *dst = add(fullClass(), 99);
    t_inlet *in = intin(dst, 1);
    std::vector<Probe *> feeder;
    std::vector<t_outlet *> out;
    for (long i = 0; i < N; i++) {
        feeder.push_back(add(fullClass(), i));
        out.push_back(intout(feeder[i]));
        ASSERT_EQ(outlet_add(out[i], in), 0);
    }
    std::vector<long> left;
    for (long i = N - 1; i >= 0; i--)
        left.push_back(i);
    auto feeders = [&] {
        std::vector<long> r;
        for (t_dll *n = in->i_dll; n; n = n->d_next)
            r.push_back(std::find(out.begin(), out.end(), n->d_x2) - out.begin());
        return r;
    };
    auto drop = [&](long i) { left.erase(std::find(left.begin(), left.end(), i)); };
    EXPECT_EQ(feeders(), left);

    // The oldest, the newest and one between go with their outlets, two more
    // are cut; then, while 10 delivers, it cuts its own cord and 20 goes.
    for (long i : {0L, N - 1, 17L}) {
        freeobject(out[i]);
        out[i] = nullptr;
        drop(i);
    }
    for (long i : {1L, 30L}) {
        EXPECT_EQ(outlet_rm(out[i], in), 0);
        drop(i);
    }
    EXPECT_EQ(feeders(), left);
    std::function<void(Probe *, const std::string &)> cut = [&](Probe *, const std::string &) {
        EXPECT_EQ(outlet_rm(out[10], in), 0);
        freeobject(out[20]);
        out[20] = nullptr;
    };
    dst->hook = &cut;
    trail().clear();
    outlet_int(out[10], 5);
    dst->hook = nullptr;
    EXPECT_EQ(trail(), std::vector<std::string>{"99.in1:5"});
    drop(10);
    drop(20);
    EXPECT_EQ(feeders(), left);
    // A cut cord made again stands first; the inlet's end cuts every cord.
    EXPECT_EQ(outlet_add(out[10], in), 0);
    left.insert(left.begin(), 10);
    EXPECT_EQ(feeders(), left);
    freeobject(in);
    for (long i : left)
        EXPECT_EQ(outlet_get(out[i]), nullptr) << i;
}

} // namespace KIV_TEST_UNIT
