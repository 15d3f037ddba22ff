// The routing boxes driven through the kernel: which outlet each message
// leaves by and in what form, right-inlet changes, the fixed limits,
// assistance texts and grab's outlet substitution.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/operators.h"
#include "kiv/path.h"
#include "kiv/routing.h"
#include "kiv/symbol.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::atomsOf;

// One per outlet: records "OUTLET:TEXT" of what reaches it.
std::vector<std::string> &s_got = kiv::probe::wordsHeard;

// A message to an inlet: "N>TEXT" goes to inlet N, plain TEXT to inlet 0.
void sendText(t_object *x, const std::string &msg)
{
    long inlet = 0;
    std::string text = msg;
    size_t gt = msg.find('>');
    if (gt != std::string::npos && gt > 0 && std::isdigit((unsigned char)msg[0])) {
        inlet = std::atol(msg.substr(0, gt).c_str());
        text = msg.substr(gt + 1);
    }
    auto *dest = static_cast<t_object *>(inlet_nth(x, inlet));
    ASSERT_NE(dest, nullptr) << "no inlet " << inlet;
    std::vector<t_atom> av = atomsOf(text);
    if (av.empty()) {
        typedmess(dest, gensym("list"), 0, nullptr);
        return;
    }
    if (av[0].a_type == A_SYM)
        typedmess(dest, av[0].a_w.w_sym, long(av.size() - 1), av.data() + 1);
    else if (av.size() == 1)
        typedmess(dest, gensym(av[0].a_type == A_LONG ? "int" : "float"), 1, av.data());
    else
        typedmess(dest, gensym("list"), long(av.size()), av.data());
}

class Routing : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        if (HasFatalFailure())
            return;
        proxy_initclass();
        obj2_init();
        route_initclass();
        gate_initclass();
        switch_initclass();
        grab_initclass();
        s_got.clear();
    }

    // The box's object from its class name and argument text, every outlet
    // connected to a recorder tagged with the outlet's number.
    t_object *make(const std::string &cls, const std::string &args)
    {
        t_object *o = nullptr;
        if (cls == "select" || cls == "sel") {
            std::vector<t_atom> av = atomsOf(args);
            o = static_cast<t_object *>(
                select_new(gensym(cls.c_str()), long(av.size()), av.empty() ? nullptr : av.data()));
            if (o)
                made.push_back(o);
        } else {
            o = newBox(cls.c_str(), args);
        }
        if (o)
            hangWordRecorders(o);
        return o;
    }

    // A "+ 5" box for grab to take answers from, its outlet to recorder 9.
    t_object *plusFive()
    {
        t_object *plus = newBox("+", "5");
        if (plus)
            outlet_add(outlet_nth(plus, 0), keptWordRecorder(9));
        return plus;
    }
};

struct Case {
    const char *cls;
    const char *args;
    std::vector<std::string> msgs;
    std::vector<std::string> out;
};

TEST_F(Routing, MessagesLeaveByTheMatchingOutletInTheirForm)
{
    const std::vector<Case> cases = {
        // route: several equal arguments fire left to right; no argument is 0.
        {"route", "1 1", {"1", "2"}, {"0:bang", "1:bang", "2:i 2"}},
        {"route", "", {"0", "1"}, {"0:bang", "1:i 1"}},
        // Floats never match integer arguments, but list elements do through
        // single precision.
        {"route", "1", {"1.", "1. 2", "1 2.5 x"}, {"1:f 1", "0:i 2", "0:list 2.5 x"}},
        {"route", "1.5", {"1.5", "1", "1.5 x", "1 x"}, {"0:bang", "1:i 1", "0:x", "1:list 1 x"}},
        {"route", "int float", {"3", "2.5"}, {"0:i 3", "1:f 2.5"}},
        {"route", "foo", {"foo 1 2", "foo bar 3", "foo", "foo 7", "bar 1"},
         {"0:list 1 2", "0:bar 3", "0:bang", "0:i 7", "1:bar 1"}},
        {"route", "list", {"1 2", "5", "x 1"}, {"0:list 1 2", "1:i 5", "1:x 1"}},
        {"route", "bang", {"bang", "3"}, {"0:bang", "1:i 3"}},
        {"route", "1", {"1"}, {"0:bang"}},
        // An empty list does nothing at all.
        {"route", "1", {""}, {}},
        // Right inlets change the match value and send nothing; beyond the
        // arguments they are ignored.
        {"route", "1", {"1>5", "5", "1"}, {"0:bang", "1:i 1"}},
        {"route", "1 2", {"2>foo", "foo 3", "1>bang", "bang"}, {"1:i 3", "0:bang"}},
        {"route", "1", {"1>7 8", "7"}, {"0:bang"}},
        // routepass sends the whole input.
        {"routepass", "foo 3 list", {"foo 1 2", "3", "3 4"}, {"0:foo 1 2", "1:i 3", "1:list 3 4", "2:list 3 4"}},
        // messfilt: right to left, every match; numbers never match.
        {"messfilt", "foo foo", {"foo", "bar 2"}, {"1:bang", "0:bang", "2:bar 2"}},
        {"messfilt", "foo", {"foo 1", "foo 1.5", "foo 1 2", "foo x y"}, {"0:i 1", "0:f 1.5", "0:list 1 2", "0:x y"}},
        {"messfilt", "int list bang float", {"3", "1 2", "bang", "2.5"}, {"0:i 3", "1:list 1 2", "2:bang", "3:f 2.5"}},
        {"messfilt", "1 foo", {"1", "foo"}, {"2:i 1", "1:bang"}},
        {"messfilt", "a b c d e f g h i j k", {"j", "k"}, {"9:bang", "10:k"}},
        // select: the first match ends the search.
        {"select", "1 1", {"1", "2"}, {"0:bang", "2:i 2"}},
        {"select", "1", {"1.9", "-0.5"}, {"0:bang", "1:f -0.5"}},
        {"select", "1.5", {"1", "1.5", "1>1.5", "1"}, {"1:i 1", "0:bang", "0:bang"}},
        {"select", "", {"3 3", "3 4", "4", "0"}, {"0:bang", "1:i 3", "0:bang", "1:i 0"}},
        {"select", "foo", {"bang", "foo", "symbol foo", "symbol bar", "foo 1", "bar 2"},
         {"1:symbol bang", "0:bang", "0:bang", "1:symbol bar", "0:bang", "1:bar 2"}},
        {"sel", "1 2", {"2>foo", "foo", "1>x y", "1", "in1 9", "9"}, {"1:bang", "2:i 1", "0:bang"}},
        {"sel", "bang 3", {"bang", "3 9", "3"}, {"0:bang", "1:bang", "1:bang"}},
        // gate: right inlet to the open outlet, nothing when closed.
        {"gate", "2 1", {"1>7", "5", "1>8", "-3", "1>x 1", "0", "1>9", "bang"}, {"0:i 7", "1:i 8", "0:x 1", "0:i 0"}},
        {"gate", "", {"1>7", "1", "1>1 2", "bang"}, {"0:list 1 2", "0:i 1"}},
        {"gate", "0 5", {"1>7", "2.9", "1>8"}, {"0:i 7", "0:i 8"}},
        // switch: two inlets by default, off.
        {"switch", "", {"1>1", "-2", "1>1", "2>2", "7", "2>bar", "bang", "0", "2>3", "bang"},
         {"0:i 2", "0:bar", "0:i 2", "0:i 0"}},
        {"switch", "3 1", {"1>a", "2>b", "3>c", "-9223372036854775808", "3>d", "bang"}, {"0:a", "0:d", "0:i 3"}},
    };
    for (const Case &c : cases) {
        std::string label = std::string(c.cls) + " " + c.args + " <- " + (c.msgs.empty() ? "" : c.msgs[0]);
        SCOPED_TRACE(label);
        s_got.clear();
        t_object *x = make(c.cls, c.args);
        ASSERT_NE(x, nullptr);
        for (const std::string &m : c.msgs)
            sendText(x, m);
        EXPECT_EQ(s_got, c.out);
    }
}

TEST_F(Routing, OutletAndInletCounts)
{
    struct Shape {
        const char *cls;
        const char *args;
        long inlets, outlets;
    };
    const Shape shapes[] = {
        {"route", "", 2, 2},       {"route", "a b c", 4, 4},   {"routepass", "a", 2, 2},
        {"messfilt", "", 1, 1},    {"messfilt", "a b c d e f g h i j k l", 1, 11},
        {"select", "", 2, 2},      {"sel", "1 2 3", 4, 4},     {"gate", "", 2, 1},
        {"gate", "500", 2, 100},   {"gate", "-4", 2, 1},       {"switch", "", 3, 1},
        {"switch", "1", 3, 1},     {"switch", "300", 101, 1},  {"grab", "", 1, 2},
        {"grab", "3", 1, 4},       {"grab", "2 foo", 1, 2},    {"grab", "-1", 1, 1},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(std::string(s.cls) + " " + s.args);
        t_object *x = make(s.cls, s.args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(inlet_count(x), s.inlets);
        EXPECT_EQ(outlet_count(x), s.outlets);
    }
}

TEST_F(Routing, AssistanceTexts)
{
    struct Text {
        const char *cls;
        const char *args;
        const char *before; // a message sent first, or ""
        long msg, index;
        const char *text;
    };
    const Text texts[] = {
        {"route", "foo 2", "", ASSIST_INLET, 0, "Number or list to be Routed"},
        {"route", "foo 2", "", ASSIST_INLET, 2, "Change Selector for Match 2"},
        {"route", "foo 2", "", ASSIST_OUTLET, 0, "Outputs if Input Matches foo"},
        {"route", "foo 2", "", ASSIST_OUTLET, 2, "Input if Input Doesn't Match"},
        {"messfilt", "foo", "", ASSIST_INLET, 0, "Message to be Routed"},
        {"messfilt", "foo", "", ASSIST_OUTLET, 0, "Message Arguments if Message is foo"},
        {"messfilt", "foo", "", ASSIST_OUTLET, 1, "Input Message if Message Doesn\u2019t Match"},
        {"select", "3", "", ASSIST_INLET, 0, "Value to be Tested"},
        {"select", "3", "1>bar", ASSIST_INLET, 1, "Set Value (bar) to Match"},
        {"select", "3", "", ASSIST_OUTLET, 0, "bang if Input Matches 3"},
        {"select", "3", "", ASSIST_OUTLET, 1, "Input if Input Doesn't Match"},
        {"gate", "2 2", "", ASSIST_INLET, 0, " 0 Closes gate, Non-zero Opens Gate Outlet"},
        {"gate", "2 2", "", ASSIST_INLET, 1, " Incoming Gated Messages"},
        {"gate", "2 2", "", ASSIST_OUTLET, 0, "Gate Output 1 (Currently Closed)"},
        {"gate", "2 2", "", ASSIST_OUTLET, 1, "Gate Output 2 (Currently Open)"},
        {"switch", "", "2", ASSIST_INLET, 0, "0 Turns switch Off, Non-zero Selects Input"},
        {"switch", "", "2", ASSIST_INLET, 2, "Switch Input 2 (Currently Open)"},
        {"switch", "", "2", ASSIST_OUTLET, 0, "Output if Open Input Receives Anything"},
        {"grab", "", "", ASSIST_INLET, 0, "Message to Send to Object"},
        {"grab", "", "", ASSIST_OUTLET, 0, "Result of Remote Message"},
        {"grab", "", "", ASSIST_OUTLET, 1, "Connect to Object That Will Receive Message"},
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(std::string(t.cls) + " " + t.text);
        t_object *x = make(t.cls, t.args);
        ASSERT_NE(x, nullptr);
        if (*t.before)
            sendText(x, t.before);
        char buf[ASSIST_STRING_MAX] = "";
        object_method(x, gensym("assist"), nullptr, (void *)t.msg, (void *)t.index, buf);
        EXPECT_STREQ(buf, t.text);
    }
    // A name longer than the text buffers is cut, never written past them.
    std::string longName(3000, 'n');
    for (const char *cls : {"route", "select"}) {
        SCOPED_TRACE(cls);
        t_object *x = make(cls, longName);
        ASSERT_NE(x, nullptr);
        char buf[ASSIST_STRING_MAX + 16];
        std::memset(buf, 'x', sizeof buf);
        object_method(x, gensym("assist"), nullptr, (void *)long(ASSIST_OUTLET), (void *)0L, buf);
        EXPECT_EQ(std::strlen(buf), size_t(ASSIST_STRING_MAX - 1));
        EXPECT_EQ(buf[ASSIST_STRING_MAX], 'x');
    }
    // gate and switch: the control inlet is cold, the data inlets hot;
    // select: the right inlets are cold.
    for (const char *cls : {"gate", "switch", "select"}) {
        SCOPED_TRACE(cls);
        t_object *x = make(cls, "");
        char cold0 = 0, cold1 = 0;
        object_method(x, gensym("inletinfo"), nullptr, (void *)0L, &cold0);
        object_method(x, gensym("inletinfo"), nullptr, (void *)1L, &cold1);
        bool sel = std::strcmp(cls, "select") == 0;
        EXPECT_EQ(cold0, sel ? 0 : 1);
        EXPECT_EQ(cold1, sel ? 1 : 0);
    }
    char name[MAX_FILENAME_CHARS] = "";
    object_method(make("routepass", "1"), gensym("helpname"), name);
    EXPECT_STREQ(name, "routepass");
    object_method(make("route", "1"), gensym("helpname"), name);
    EXPECT_STREQ(name, "route");
}

TEST_F(Routing, SelectIsMadeThroughTheNewObjectTable)
{
    t_atom a;
    atom_setlong(&a, 4);
    for (const char *name : {"select", "sel"}) {
        auto *x = static_cast<t_object *>(newinstance(gensym(name), 1, &a));
        ASSERT_NE(x, nullptr) << name;
        made.push_back(x);
        EXPECT_EQ(object_classname(x), gensym("select"));
        hangWordRecorders(x);
        s_got.clear();
        sendText(x, "4");
        t_atom v;
        atom_setsym(&v, gensym("q"));
        sel_set_trigitem(x, 0, &v);
        sel_set_trigitem(x, 5, &v); // outside the values: ignored
        sendText(x, "q");
        EXPECT_EQ(s_got, (std::vector<std::string>{"0:bang", "0:bang"}));
    }
}

TEST_F(Routing, GrabTakesTheAnswerOfTheObjectBelowItsGrabOutlet)
{
    t_object *g = make("grab", "");
    ASSERT_NE(g, nullptr);
    t_object *plus = plusFive();
    ASSERT_NE(plus, nullptr);
    outlet_rm(outlet_nth(g, 1), freedAfter[1]);
    outlet_add(outlet_nth(g, 1), plus);
    sendText(g, "1");
    // The "+" box's own outlet is back in place afterwards.
    typedmess(plus, gensym("bang"), 0, nullptr);
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:i 6", "9:i 6"}));
    // Without result outlets nothing is substituted: the object answers
    // through its own outlet.
    s_got.clear();
    t_object *none = make("grab", "-1");
    outlet_rm(outlet_nth(none, 0), freedAfter.back());
    outlet_add(outlet_nth(none, 0), plus);
    sendText(none, "2");
    EXPECT_EQ(s_got, (std::vector<std::string>{"9:i 7"}));
    // A name set later does not take the grab outlet's place.
    s_got.clear();
    symbol *other = gensym("kivtest_grab_other");
    other->thing = plus;
    sendText(g, "set kivtest_grab_other");
    sendText(g, "4");
    other->thing = nullptr;
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:i 9"}));
    // Outside a patcher nothing takes the cords away when an object goes.
    outlet_rm(outlet_nth(g, 1), plus);
    outlet_rm(outlet_nth(none, 0), plus);

}

TEST_F(Routing, GrabByNameSubstitutesTheNamedObjectsOutlets)
{
    t_object *plus = plusFive();
    ASSERT_NE(plus, nullptr);
    symbol *name = gensym("kivtest_grab_target");
    name->thing = plus;
    t_object *g = make("grab", "1 kivtest_grab_target");
    ASSERT_NE(g, nullptr);
    sendText(g, "3");
    sendText(g, "set kivtest_grab_nobody");
    sendText(g, "4"); // a name with no thing: nothing happens
    name->thing = nullptr;
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:i 8"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
