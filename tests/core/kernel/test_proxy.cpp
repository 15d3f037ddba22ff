// Proxy inlets: any message reaches the owner's method with the inlet
// number known to proxy_getinlet on this thread, nesting included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/inout_probe.h"
#include "kiv/post.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace iotest;

namespace {

// An owner with three inlets: its own as number 0 and the proxies p1 and p2 as 1 and 2. A separate
// source object sends through out to whichever inlet a test connects. The hook records each
// message as "what@inlet/stuff", read while the owner's method is running.
class Proxies : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
        trail().clear();
        owner = make(probeClass("io_pxowner", {"bang", "float", "list", "foo"}), 1);
        // Both proxies write their number to the same variable, so stuff shows which one is
        // active.
        p1 = proxy_new(owner, 1, &stuff);
        p2 = proxy_append(owner, 2, &stuff);
        src = make(probeClass("io_pxsrc", {}), 0);
        out = outlet_new(src, nullptr);
        hook = [this](Probe *, const std::string &what) {
            seen.push_back(what + "@" + std::to_string(proxy_getinlet(&owner->ob)) + "/" + std::to_string(stuff));
        };
        // The owner keeps a pointer to the member, so a test can assign a new function to hook and
        // the owner will call that one.
        owner->hook = &hook;
    }
    void TearDown() override
    {
        destroy(src);
        // One test has already deleted p1 and set it to null, so proxy_delete has to accept null.
        proxy_delete(p1);
        proxy_delete(p2);
        destroy(owner);
    }
    // Looks for the text anywhere in a line, so the rest of the wording may differ.
    bool posted(const kivtest::PostCapture &cap, const std::string &text)
    {
        for (auto &t : cap.texts())
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    Probe *owner = nullptr, *src = nullptr;
    void *p1 = nullptr, *p2 = nullptr;
    // No inlet has the number -7, so it shows both that a direct call leaves the variable alone
    // and that a proxy puts the old value back.
    long stuff = -7;
    t_outlet *out = nullptr;
    std::vector<std::string> seen;
    std::function<void(Probe *, const std::string &)> hook;
};

} // namespace

TEST_F(Proxies, InletNumberIsKnownInsideTheCallAndRestoredAfter)
{
    EXPECT_EQ(inlet_count(owner), 3);
    EXPECT_EQ(inlet_nth(owner, 1), proxy_getinletptr(p1));
    EXPECT_EQ(inlet_nth(owner, 2), proxy_getinletptr(p2));
    struct Case {
        long inlet;
        std::function<void(t_outlet *)> send;
        std::string expect;
    };
    t_atom two[] = {L(1), L(2)};
    t_atom one[] = {L(3)};
    // A float through p2 gives "@2/2": both proxy_getinlet and stuff report 2. The last case goes
    // to the owner's own inlet, where no proxy is active, hence "@0/-7".
    const Case cases[] = {
        {2, [](t_outlet *o) { outlet_float(o, 0.5); }, "float:0.5@2/2"},
        {1, [](t_outlet *o) { outlet_bang(o); }, "bang@1/1"},
        {1, [&](t_outlet *o) { outlet_list(o, nullptr, 2, two); }, "list:1 2@1/1"},
        {2, [&](t_outlet *o) { outlet_anything(o, gensym("foo"), 1, one); }, "foo:3@2/2"},
        {0, [](t_outlet *o) { outlet_float(o, 1.5); }, "float:1.5@0/-7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        void *dest = inlet_nth(owner, c.inlet);
        ASSERT_EQ(outlet_add(out, dest), 0);
        seen.clear();
        c.send(out);
        EXPECT_EQ(seen, std::vector<std::string>{c.expect});
        // The previous value is restored, not reset to 0.
        EXPECT_EQ(stuff, -7);
        EXPECT_EQ(proxy_getinlet(&owner->ob), 0);
        // Disconnects again, so that each case reaches one inlet.
        outlet_rm(out, dest);
    }
}

TEST_F(Proxies, MissingMethodsAreReported)
{
    kivtest::PostCapture cap;
    ASSERT_EQ(outlet_add(out, proxy_getinletptr(p1)), 0);
    outlet_int(out, 4);
    EXPECT_TRUE(seen.empty());
    // The report names the owner's class, not the proxy. The owner does have a "float" method, but
    // the int is not converted to reach it.
    EXPECT_TRUE(posted(cap, "io_pxowner doesn't understand \"int\""));
    cap.clear();
    outlet_anything(out, gensym("zap"), 0, nullptr);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(posted(cap, "doesn't understand \"zap\""));
}

TEST_F(Proxies, NestedProxiesSeeTheirOwnNumber)
{
    Probe *other = make(probeClass("io_pxowner", {}), 2);
    long otherStuff = 0;
    void *q = proxy_new(other, 5, &otherStuff);
    std::vector<std::string> otherSeen;
    std::function<void(Probe *, const std::string &)> otherHook = [&](Probe *, const std::string &what) {
        // While the other object handles the bang, it sees its own inlet 5. The owner is still
        // inside a call through inlet 2, yet asking for the owner gives 0, because the innermost
        // proxy belongs to another object.
        otherSeen.push_back(what + "@" + std::to_string(proxy_getinlet(&other->ob)) + "/" +
                            std::to_string(proxy_getinlet(&owner->ob)));
    };
    other->hook = &otherHook;
    // The owner, called through inlet 2, sends into the other object's proxy.
    t_outlet *ownerOut = outlet_new(owner, nullptr);
    outlet_add(ownerOut, proxy_getinletptr(q));
    hook = [&](Probe *, const std::string &what) {
        long before = proxy_getinlet(&owner->ob);
        outlet_bang(ownerOut);
        // The number is read before and after the nested bang; 2 both times shows that the inner
        // call restored the outer proxy.
        seen.push_back(what + "@" + std::to_string(before) + "," + std::to_string(proxy_getinlet(&owner->ob)));
    };
    outlet_add(out, proxy_getinletptr(p2));
    outlet_bang(out);
    EXPECT_EQ(otherSeen, std::vector<std::string>{"bang@5/0"});
    EXPECT_EQ(seen, std::vector<std::string>{"bang@2,2"});
    EXPECT_EQ(proxy_getinlet(&owner->ob), 0);

    // Another thread never sees this thread's active proxy.
    long fromThread = -1;
    hook = [&](Probe *, const std::string &) {
        std::thread t([&] { fromThread = proxy_getinlet(&owner->ob); });
        // Joined inside the hook, so the other thread asks while the proxy is active here.
        t.join();
    };
    outlet_bang(out);
    EXPECT_EQ(fromThread, 0);
    proxy_delete(q);
    destroy(other);
}

TEST_F(Proxies, DeletingAProxyRemovesItsInletAndCords)
{
    ASSERT_EQ(outlet_add(out, proxy_getinletptr(p1)), 0);
    proxy_delete(p1);
    // Keeps TearDown from deleting the proxy a second time.
    p1 = nullptr;
    EXPECT_EQ(inlet_count(owner), 2);
    EXPECT_EQ(outlet_get(out), nullptr);
    // The bang still returns 1, although no cord is left.
    EXPECT_EQ(outlet_bang(out), (void *)1);
    EXPECT_TRUE(seen.empty());

    // Taking over an existing inlet, and handing it back.
    t_inlet *in = inlet_new(owner, nullptr);
    void *p3 = proxy_new_forinlet(owner, 3, nullptr, in);
    // No inlet is added; the existing one now points to the proxy instead of the owner.
    EXPECT_EQ(in->i_dest, p3);
    // Passing null gives the inlet back: it points to the owner again, and the proxy has no inlet.
    proxy_setinletptr(p3, nullptr);
    EXPECT_EQ(in->i_dest, &owner->ob);
    EXPECT_EQ(proxy_getinletptr(p3), nullptr);
    proxy_delete(p3);
}

} // namespace KIV_TEST_UNIT
