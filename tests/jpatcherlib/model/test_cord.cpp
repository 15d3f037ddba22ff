// Patch cords: making, refusing, ordering, disabling, freeing and saving
// cords between boxes of a real patcher, and the cord type through chained
// ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "jpatcherlib/model/jbox_private.h"
#include "tests/jpatcherlib/model/notify_view.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

// An object with an obex (so it can carry "#B"), one extra inlet, two outlets.
struct Node {
    // This must stay the first member: the tests pass a Node where a t_object is expected and cast
    // the result of object_alloc back to a Node.
    t_object ob;
    // The class is told the offset of this slot, and the "#B" entry that leads from a node to its
    // box is stored through it.
    void *obex;
    // The node's zero-based place in creation order, used as the prefix of its log entries. In
    // tests whose first box is "obj-1", that box logs as 0 and "obj-2" as 1.
    long id;
    // Indexed from the left, so out[1] is the port that a cord request calls outlet 1.
    t_outlet *out[2];
};

// One log shared by the nodes, in order of arrival, which is how the tests see the delivery order
// of cords. A value at the left inlet reads "1:7", one at the extra inlet "1.in1:7". SetUp empties
// it, and tests that build or send repeatedly clear it themselves.
std::vector<std::string> &got()
{
    static std::vector<std::string> g;
    return g;
}

void node_int(Node *x, t_atom_long n) { got().push_back(std::to_string(x->id) + ":" + std::to_string(n)); }
void node_in1(Node *x, t_atom_long n) { got().push_back(std::to_string(x->id) + ".in1:" + std::to_string(n)); }

t_class *nodeClass()
{
    // Registered on first use and kept for the whole run, since a class name should be registered
    // only once.
    static t_class *c = nullptr;
    if (c)
        return c;
    c = class_new("cordtestnode", nullptr, nullptr, long(sizeof(Node)), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(node_int)), "int", A_LONG, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(node_in1)), "in1", A_LONG, 0);
    // Without this offset object_obex_store would have no slot in the node for "#B".
    class_obexoffset_set(c, long(offsetof(Node, obex)));
    class_register(CLASS_NOBOX, c);
    return c;
}

// Builds a real patcher but hand-made box records, so cords can be tested without the box classes.
// The patcher owns the cords; the fixture owns the boxes and nodes, and TearDown has to take them
// apart in a fixed order.
struct Fixture : ::testing::Test {
    t_object *patcher = nullptr;
    // In creation order, the same order as the patcher's box list, so an index here is also the
    // box number a cord request may use.
    std::vector<t_jbox *> boxes;
    // Runs parallel to boxes, unless a test removes a node it has freed itself.
    std::vector<Node *> nodes;

    void SetUp() override
    {
        // The class has to exist before a patcher can be made from its name.
        jpatcher_initclass();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        got().clear();
    }

    // A box record around a node, at x, linked into the patcher with an id.
    t_jbox *box(const char *id, double x, const char *varname = "", t_class *cls = nullptr)
    {
        // Another class may be given, but its instances must have the layout of Node because the
        // result is cast and its fields are filled in.
        auto *n = static_cast<Node *>(object_alloc(cls ? cls : nodeClass()));
        n->id = long(nodes.size());
        // Ports are added from right to left, so the right outlet is made first and stored as
        // out[1].
        intin(n, 1);
        n->out[1] = intout(n);
        n->out[0] = intout(n);
        nodes.push_back(n);
        // Zeroed memory stands for each field not set below. The record comes from calloc, so it
        // has to go back through free and never through object_free.
        auto *b = static_cast<t_jbox *>(std::calloc(1, sizeof(t_jbox)));
        b->object = &n->ob;
        b->b_ob.o_messlist = n->ob.o_messlist; // answers method lookups as its object's class
        b->b_ob.o_magic = OB_MAGIC;
        // The box borrows the node's port lists instead of having its own. These copies are taken
        // after the ports are made, since a port added later could change the head of a list.
        b->b_ob.o_inlet = n->ob.o_inlet;
        b->b_ob.o_outlet = n->ob.o_outlet;
        b->drawfirstin = 1;
        b->patcher = patcher;
        b->id = gensym(id);
        b->varname = gensym(varname);
        b->patching_rect = {x, 10.0, 40.0, 20.0};
        // This is the way back from a node to its box, the reverse of the object field set above.
        object_obex_store(n, gensym("#B"), reinterpret_cast<t_object *>(b));
        linklist_append(reinterpret_cast<t_jpatcher *>(patcher)->boxlist, b);
        boxes.push_back(b);
        return b;
    }

    t_object *ob(t_jbox *b) { return reinterpret_cast<t_object *>(b); }
    // New cords go to the front, so index 0 is the newest and the last index the oldest.
    t_linklist *lines() { return reinterpret_cast<t_jpatcher *>(patcher)->linelist; }
    long linecount() { return long(linklist_getsize(lines())); }

    // The list holds source box, outlet, destination box and inlet, with an optional colour number
    // as a fifth item. A box may be given as an object or as its index in the box list.
    long connect(std::vector<t_atom> av) { return jpatcher_connect(patcher, gensym("connect"), long(av.size()), av.data()); }

    // Cords go first, while both their ends still have ports. The boxes are then unlinked without
    // being freed, so freeing the patcher cannot touch calloc memory. Box records go last because
    // nodes refer to them through "#B". The two vectors are not emptied, so a test that rebuilds
    // the fixture must clear them before calling SetUp again.
    void TearDown() override
    {
        // A failed SetUp can leave no patcher, and TearDown still runs then.
        if (!patcher)
            return;
        for (t_jbox *b : boxes)
            jpatcher_freeconnectedlines(patcher, ob(b));
        for (t_jbox *b : boxes)
            linklist_chuckobject(reinterpret_cast<t_jpatcher *>(patcher)->boxlist, b);
        object_free(patcher);
        for (Node *n : nodes)
            object_free(n);
        for (t_jbox *b : boxes)
            std::free(b);
    }
};

// O, L and S make object, integer and symbol atoms, so that a request can be written as one braced
// list.
t_atom O(void *o)
{
    t_atom a;
    a.a_type = A_OBJ;
    a.a_w.w_obj = static_cast<t_object *>(o);
    return a;
}
t_atom L(t_atom_long n)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = n;
    return a;
}
t_atom S(const char *s)
{
    t_atom a;
    a.a_type = A_SYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

// Pastes cords from "obj-0" outlet 0 to each (destination id, inlet) in one "lines" array.
long pasteCordsFromFirst(t_object *patcher, const std::vector<std::pair<long, long>> &to)
{
    t_dictionary *d = dictionary_new();
    // The order of this array is the order in which the cords are asked for, which the ordering
    // tests depend on.
    std::vector<t_atom> lines;
    for (const auto &[id, inlet] : to) {
        t_dictionary *cord = dictionary_new();
        std::vector<t_atom> src = {S("obj-0"), L(0)};
        std::vector<t_atom> dst = {S(("obj-" + std::to_string(id)).c_str()), L(inlet)};
        dictionary_appendatoms(cord, gensym("source"), 2, src.data());
        dictionary_appendatoms(cord, gensym("destination"), 2, dst.data());
        // Each element of "lines" is a dictionary whose "patchline" entry holds the cord itself,
        // so a cord sits two levels down.
        t_dictionary *el = dictionary_new();
        dictionary_appenddictionary(el, gensym("patchline"), &cord->d_obj);
        lines.push_back(O(el));
    }
    dictionary_appendatoms(d, gensym("lines"), long(lines.size()), lines.data());
    long err = jpatcher_pastefromdictionary(patcher, d);
    // Freeing the outer dictionary takes the nested ones with it, as they were handed over when
    // appended.
    object_free(d);
    return err;
}

using CordTest = Fixture;

TEST_F(CordTest, ConnectDeliversRightmostFirstAndRefusesDuplicates)
{
    t_jbox *src = box("obj-1", 0), *left = box("obj-2", 10), *right = box("obj-3", 300);
    // Box list order: src is index 0, left 1, right 2. The left cord is made
    // last, so only the re-sort puts the right destination first.
    EXPECT_EQ(connect({O(src), L(0), O(right), L(1)}), 0);
    // The numbers are box list indexes here: box 0, outlet 0 to box 1, inlet 0.
    EXPECT_EQ(connect({L(0), L(0), L(1), L(0)}), 0);
    EXPECT_EQ(connect({L(0), L(0), L(1), L(0)}), -1) << "same four ends twice";
    EXPECT_EQ(linecount(), 2);
    t_jpatchline *newest = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    EXPECT_EQ(newest->box2, ob(left));
    // The patcher also remembers the most recent cord on its own, apart from the list.
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(patcher)->lastline, &newest->ob);
    EXPECT_TRUE(newest->plugged);

    // The boxes stand at x 10 and x 300, so the one at 300 must hear the 7 first although its cord
    // was made first and would otherwise sit behind the newer one.
    outlet_int(nodes[0]->out[0], 7);
    ASSERT_EQ(got().size(), 2u);
    EXPECT_EQ(got()[0], "2.in1:7");
    EXPECT_EQ(got()[1], "1:7");
    EXPECT_EQ(jpatcher_getpatchline(patcher, ob(src), 0, ob(left), 0), newest);
    // This lookup takes the inner objects, not the boxes. No cord ends at inlet 99, yet the one to
    // inlet 1 is found, so the inlet number does not decide the match.
    EXPECT_EQ(jpatcher_linefromobjects(patcher, &nodes[0]->ob, &nodes[2]->ob, 0, 99),
              static_cast<t_jpatchline *>(linklist_getindex(lines(), 1)));
}

TEST_F(CordTest, BadRequestsMakeNothing)
{
    box("obj-1", 0);
    box("obj-2", 50);
    struct Case {
        std::vector<t_atom> av;
        const char *post; // expected console line, or null for none
    };
    // With two boxes of two inlets and two outlets, box 9 does not exist and port 2 is the first
    // number out of range. A missing box and a negative outlet are refused silently, while a port
    // that is too high is reported.
    const std::vector<Case> cases = {
        {{L(0), L(0), L(1)}, "patcher: connect: invalid arguments"},
        {{S("a"), L(0), L(1), L(0)}, "patcher: connect: invalid arguments"},
        {{L(0), L(0), L(1), L(0), S("x")}, "patcher: connect: invalid arguments"},
        {{L(0), L(0), L(9), L(0)}, nullptr},
        {{L(0), L(2), L(1), L(0)}, "patchcord outlet out of range: deleting patchcord"},
        {{L(0), L(0), L(1), L(2)}, "patchcord inlet out of range: deleting patchcord"},
        // The largest port numbers a file can hold (a number too long for a long reads as the largest).
        {{L(0), L(LONG_MAX), L(1), L(0)}, "patchcord outlet out of range: deleting patchcord"},
        {{L(0), L(0), L(1), L(LONG_MAX)}, "patchcord inlet out of range: deleting patchcord"},
        {{L(0), L(-1), L(1), L(0)}, nullptr},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // A fresh capture for each case keeps one case's console lines from satisfying the next.
        kivtest::PostCapture cap;
        EXPECT_EQ(connect(cases[i].av), -1) << "case " << i;
        std::string all;
        for (auto &t : cap.texts())
            all += t + "\n";
        if (cases[i].post)
            EXPECT_NE(all.find(cases[i].post), std::string::npos) << "case " << i << ": " << all;
        else
            EXPECT_EQ(all, "") << "case " << i;
    }
    // A refused request must not leave a half-made cord in the list either.
    EXPECT_EQ(linecount(), 0);
}

TEST_F(CordTest, DisconnectNeedsFourEndsOfAnExistingCord)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    ASSERT_EQ(connect({O(a), L(1), O(b), L(0)}), 0);
    // Two ends are too few even though they describe the start of a cord that exists.
    std::vector<t_atom> shortList = {O(a), L(1)};
    EXPECT_EQ(jpatcher_disconnect(patcher, gensym("disconnect"), 2, shortList.data()), -1);
    EXPECT_EQ(jpatcher_disconnect(patcher, gensym("disconnect"), 0, nullptr), -1);
    std::vector<t_atom> ends = {O(a), L(1), O(b), L(0)};
    EXPECT_EQ(jpatcher_disconnect(patcher, gensym("disconnect"), 4, ends.data()), 0);
    EXPECT_EQ(linecount(), 0);
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(patcher)->lastline, nullptr) << "no pointer to a freed cord";
    // The same request fails the second time, because the cord it names is gone.
    EXPECT_EQ(jpatcher_disconnect(patcher, gensym("disconnect"), 4, ends.data()), -1);
    // The cord left outlet 1, so the value goes there. An empty log shows that the connection
    // itself was cut and not only the cord's record.
    outlet_int(nodes[0]->out[1], 3);
    EXPECT_TRUE(got().empty()) << "kernel connection removed";
}

TEST_F(CordTest, DisabledCordKeepsItsPlaceButCarriesNothing)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0)}), 0);
    auto *c = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    jpatchline_setdisabled(c, 1);
    outlet_int(nodes[0]->out[0], 1);
    EXPECT_TRUE(got().empty());
    // Disabling cuts the connection between the ports, but the cord still counts as plugged and
    // keeps its place in the list.
    EXPECT_TRUE(c->plugged);
    EXPECT_EQ(linecount(), 1);
    jpatchline_setdisabled(c, 0);
    outlet_int(nodes[0]->out[0], 2);
    // One entry means the 1 sent while the cord was disabled was dropped, not held back for later.
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0], "1:2");
    // Freeing a disabled cord must not remove a connection it does not hold.
    jpatchline_setdisabled(c, 1);
    object_free(c);
    EXPECT_EQ(linecount(), 0);
}

TEST_F(CordTest, DictionaryRoundTripAndLookupByScriptingName)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50, "target");
    ASSERT_EQ(connect({O(a), L(0), O(b), L(1)}), 0);
    auto *c = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatchline_appendtodictionary(c, d), 0);
    long ac = 0;
    t_atom *av = nullptr;
    // The atoms belong to the dictionary and must not be used once it is freed, which is why the
    // checks on them come first.
    ASSERT_EQ(dictionary_getatoms(d, gensym("source"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(av[0].a_w.w_sym, gensym("obj-1"));
    EXPECT_EQ(av[1].a_w.w_long, 0);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("hidden")));
    EXPECT_TRUE(dictionary_hasentry(d, gensym("disabled")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("color"))) << "default colour is not saved";
    EXPECT_FALSE(dictionary_hasentry(d, gensym("midpoints")));
    object_free(c);
    object_free(d);

    // A cord dictionary naming the destination by its scripting name, with midpoints and hidden.
    t_dictionary *in = dictionary_new();
    std::vector<t_atom> src = {S("obj-1"), L(1)}, dst = {S("target"), L(0)};
    dictionary_appendatoms(in, gensym("source"), 2, src.data());
    dictionary_appendatoms(in, gensym("destination"), 2, dst.data());
    dictionary_appendlong(in, gensym("hidden"), 1);
    // Midpoints are x and y pairs, so two atoms make one point and the trail's count below is 1,
    // not 2.
    t_atom mid[2] = {L(5), L(6)};
    dictionary_appendatoms(in, gensym("midpoints"), 2, mid);
    std::vector<t_atom> args = {O(patcher), O(in)};
    // The typed constructor takes the patcher first and the cord dictionary second. The rest of
    // the cord, its ends included, is read from the dictionary.
    auto *made = static_cast<t_jpatchline *>(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args.data()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->box1, ob(a));
    EXPECT_EQ(made->box2, ob(b));
    EXPECT_EQ(made->outletnum, 1);
    EXPECT_TRUE(made->hidden);
    EXPECT_EQ(made->trail->count, 1);
    outlet_int(nodes[0]->out[1], 9);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0], "1:9");

    // The untyped constructor call with the patcher and the dictionary makes the same cord.
    object_free(made);
    // The earlier cord had to be freed first, because a second cord between the same four ends is
    // refused.
    made = static_cast<t_jpatchline *>(object_new(CLASS_NOBOX, gensym("jpatchline"), patcher, in));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->box2, ob(b));

    // The midpoints were left out for the plain cord above and must be written for this one.
    t_dictionary *back = dictionary_new();
    jpatchline_appendtodictionary(made, back);
    EXPECT_TRUE(dictionary_hasentry(back, gensym("midpoints")));
    object_free(back);

    // Neither end names a box: nothing is made.
    t_dictionary *none = dictionary_new();
    // No box has this id or scripting name, so neither end can be resolved and the constructor
    // answers null.
    std::vector<t_atom> ghost = {S("obj-99"), L(0)};
    dictionary_appendatoms(none, gensym("source"), 2, ghost.data());
    dictionary_appendatoms(none, gensym("destination"), 2, ghost.data());
    std::vector<t_atom> args2 = {O(patcher), O(none)};
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args2.data()), nullptr);
    object_free(none);
    object_free(in);
}

TEST_F(CordTest, ColourFollowsPatcherDefaultUntilSet)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0)}), 0);
    auto *c = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // The default changes after the cord was made and the cord still reports it, so the colour is
    // looked up when asked for and not copied at creation.
    p->default_plcolor = {0.1, 0.2, 0.3, 1.0};
    t_jrgba got_{};
    jpatchline_getcolor(c, &got_);
    EXPECT_DOUBLE_EQ(got_.green, 0.2);
    // Setting a colour equal to the current default does not count as a custom one, so the cord
    // goes on following the patcher.
    t_jrgba same = p->default_plcolor;
    jpatchline_setcolor(c, &same);
    EXPECT_FALSE(c->customcolor);
    t_jrgba red{1, 0, 0, 1};
    jpatchline_setcolor(c, &red);
    EXPECT_TRUE(c->customcolor);
    // Once the cord is red, a new blue default must not reach it.
    p->default_plcolor = {0, 0, 1, 1};
    jpatchline_getcolor(c, &got_);
    EXPECT_DOUBLE_EQ(got_.red, 1.0);
}

TEST_F(CordTest, FreeingAndQueriesSeeExactlyTheCordsOfTheBoxes)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50), *c = box("obj-3", 100);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0)}), 0);
    ASSERT_EQ(connect({O(a), L(1), O(c), L(0)}), 0);
    ASSERT_EQ(connect({O(b), L(0), O(c), L(1)}), 0);
    // With the cords a to b, a to c and b to c, the pair a and b holds both ends of the first cord
    // only, but at least one end of all three.
    std::vector<t_atom> ab = {O(a), O(b)};
    long n = 0;
    t_atom *cords = nullptr;
    ASSERT_EQ(jpatcher_getfullyconnectedlines(patcher, 2, ab.data(), &n, &cords), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(reinterpret_cast<t_jpatchline *>(cords[0].a_w.w_obj)->box2, ob(b));
    // The array of results is the caller's to release, here and after the next query.
    sysmem_freeptr(cords);
    ASSERT_EQ(jpatcher_getsemiconnectedlines(patcher, 2, ab.data(), &n, &cords), 0);
    EXPECT_EQ(n, 3);
    sysmem_freeptr(cords);
    EXPECT_EQ(jpatcher_getsemiconnectedlines(patcher, 2, ab.data(), nullptr, &cords), -1);

    // Takes the two cords at a and leaves b to c.
    jpatcher_freeconnectedlines(patcher, ob(a));
    ASSERT_EQ(linecount(), 1);
    EXPECT_EQ(static_cast<t_jpatchline *>(linklist_getindex(lines(), 0))->box1, ob(b));
}

TEST(CordType, FollowsChainedPortsToTheRealOutlet)
{
    // A signal outlet inside feeds an inlet chained to the outer outlet.
    t_object *inner = static_cast<t_object *>(object_alloc(nodeClass()));
    // The three objects play the parts of an object inside a patcher, the port object at its edge,
    // and the box seen from outside.
    t_object *border = static_cast<t_object *>(object_alloc(nodeClass()));
    t_object *outer = static_cast<t_object *>(object_alloc(nodeClass()));
    t_outlet *sig = outlet_new(inner, "signal");
    t_outlet *outerOut = outlet_new(outer, nullptr);
    // The inlet sits on the border object but passes what it gets to the outer outlet. Chaining it
    // makes the outlet point back at it, so a search can run from the outer outlet to the inlet
    // and on to whatever feeds it.
    t_inlet *bridge = inlet_append(border, outerOut, nullptr, nullptr);
    ASSERT_NE(bridge, nullptr);
    inlet_chain(bridge);
    ASSERT_EQ(outerOut->o_chained, bridge);
    ASSERT_EQ(outlet_add(sig, bridge), 0);
    t_object *owner = nullptr;
    long ordinal = -1;
    // The walk goes from outerOut over bridge to sig, so both the type and the owner come from the
    // inner object.
    EXPECT_EQ(outlet_gets2(outerOut, &owner, &ordinal), gensym("signal"));
    EXPECT_EQ(owner, inner);
    EXPECT_EQ(outlet_gets2(sig, nullptr, nullptr), gensym("signal"));
    outlet_rm(sig, bridge);
    // The type is worked out from the current connections each time, so cutting the inner one
    // leaves the outer outlet with no type at all.
    EXPECT_EQ(outlet_gets2(outerOut, nullptr, nullptr), nullptr) << "nothing feeds the chain";
    object_free(outer);
    object_free(border);
    object_free(inner);
}

TEST_F(CordTest, BaggedCordsRestoreAsWorkingCords)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50), *c = box("obj-3", 100), *d = box("obj-4", 150);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0)}), 0);
    ASSERT_EQ(connect({O(c), L(1), O(a), L(1)}), 0);
    ASSERT_EQ(connect({O(b), L(0), O(c), L(0)}), 0);
    long n = -1;
    t_atom *bag = nullptr;
    // A box without cords is not an error: the answer is 0 with a count of 0 and no array to
    // release.
    EXPECT_EQ(jpatcher_baglines(patcher, ob(d), &n, &bag), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bag, nullptr);
    // The bag covers cords in both directions, here a to b going out and c to a coming in.
    ASSERT_EQ(jpatcher_baglines(patcher, ob(a), &n, &bag), 0);
    ASSERT_EQ(n, 2) << "the two cords at a, not b to c";
    // The cords are freed while the bag is kept, so the bag must describe its cords and not point
    // to them.
    jpatcher_freeconnectedlines(patcher, ob(a));
    ASSERT_EQ(linecount(), 1);

    // A count of zero is refused even though the bag itself is good.
    EXPECT_EQ(jpatcher_restorelines(patcher, 0, bag), -1);
    ASSERT_EQ(jpatcher_restorelines(patcher, n, bag), 0);
    EXPECT_EQ(linecount(), 3);
    EXPECT_NE(jpatcher_getpatchline(patcher, ob(a), 0, ob(b), 0), nullptr);
    EXPECT_NE(jpatcher_getpatchline(patcher, ob(c), 1, ob(a), 1), nullptr);
    // The cord from c, outlet 1 to a, inlet 1 is the only one at this port, so the 4 must arrive
    // at node 0's extra inlet.
    outlet_int(nodes[2]->out[1], 4);
    ASSERT_FALSE(got().empty());
    EXPECT_EQ(got()[0], "0.in1:4") << "the restored cord carries messages";

    // A non-dictionary or a dictionary without "patchline" makes nothing but answers 0.
    t_dictionary *empty = dictionary_new();
    for (t_atom arg : {L(3), O(empty)}) {
        // The result starts out as the number 1, so the checks below can tell that the call really
        // wrote an empty object atom into it.
        t_atom rv = L(1);
        EXPECT_EQ(jpatcher_newpatchline(patcher, gensym("newpatchline"), 1, &arg, &rv), 0);
        EXPECT_EQ(rv.a_type, A_OBJ);
        EXPECT_EQ(rv.a_w.w_obj, nullptr);
    }
    EXPECT_EQ(linecount(), 3);
    object_free(empty);
    // The caller owns the bag: first each cord dictionary, then the array that held them.
    for (long i = 0; i < n; i++)
        object_free(bag[i].a_w.w_obj);
    sysmem_freeptr(bag);
}

TEST_F(CordTest, AttributesReadFieldsAndGuardTheirSetters)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    ASSERT_EQ(connect({O(a), L(1), O(b), L(0)}), 0);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(1)}), 0);
    // The second cord made, from outlet 0 to inlet 1, is at the front; the first, from outlet 1 to
    // inlet 0, is behind it.
    auto *newest = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    auto *oldest = static_cast<t_jpatchline *>(linklist_getindex(lines(), 1));

    EXPECT_EQ(object_attr_getlong(oldest, gensym("outletnum")), 1);
    EXPECT_EQ(object_attr_getobj(oldest, gensym("box2")), ob(b));
    EXPECT_EQ(object_attr_getchar(oldest, gensym("pending")), 0);
    // Following "nextline" runs from newer to older cords and ends in null at the oldest.
    EXPECT_EQ(object_attr_getobj(newest, gensym("nextline")), oldest);
    EXPECT_EQ(object_attr_getobj(oldest, gensym("nextline")), nullptr);
    // Read-only: the index cannot be changed from outside.
    t_atom five = L(5);
    // The setter has to report an error, and the field must keep its old value as well.
    EXPECT_NE(object_attr_setvalueof(oldest, gensym("outletnum"), 1, &five), KERNEL_ERR_NONE);
    EXPECT_EQ(oldest->outletnum, 1);

    // "disabled" goes through the cord: the connection is cut and restored.
    object_attr_setlong(oldest, gensym("disabled"), 7);
    EXPECT_EQ(oldest->disabled, 1);
    outlet_int(nodes[0]->out[1], 1);
    EXPECT_TRUE(got().empty());
    object_attr_setlong(oldest, gensym("disabled"), 0);
    outlet_int(nodes[0]->out[1], 2);
    // The single entry is the 2; the 1 sent while the cord was disabled never arrived.
    ASSERT_EQ(got().size(), 1u);

    // "color" needs three numbers; alpha defaults to 1.
    t_atom two[2] = {L(1), L(0)};
    // A colour that is too short is refused as a whole, so it does not mark the cord as custom.
    EXPECT_NE(object_attr_setvalueof(oldest, gensym("color"), 2, two), KERNEL_ERR_NONE);
    EXPECT_FALSE(oldest->customcolor);
    t_atom red[3] = {L(1), L(0), L(0)};
    EXPECT_EQ(object_attr_setvalueof(oldest, gensym("color"), 3, red), KERNEL_ERR_NONE);
    EXPECT_TRUE(oldest->customcolor);
    double rgba[4] = {0, 0, 0, 0};
    // The getter gives four numbers although three were set, the last being the alpha of 1 filled
    // in by the setter.
    ASSERT_EQ(object_attr_getdouble_array(oldest, gensym("color"), 4, rgba), 4);
    EXPECT_EQ(rgba[0], 1.0);
    EXPECT_EQ(rgba[3], 1.0);

    object_attr_setlong(oldest, gensym("hidden"), 3);
    EXPECT_EQ(oldest->hidden, 1);
}

TEST_F(CordTest, LcolorColoursOnlyTheLastCord)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    jpatcher_lcolor(patcher, 1); // no cord yet: nothing happens
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0)}), 0);
    auto *c = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    jpatcher_lcolor(patcher, 1);
    t_jrgba got{};
    jpatchline_getcolor(c, &got);
    EXPECT_NEAR(got.red, 0.6667, 1e-9);
    EXPECT_NEAR(got.blue, 0.6667, 1e-9);
    EXPECT_TRUE(c->customcolor);
    // Number 0 is not a palette colour here: it removes the custom colour instead of setting one.
    jpatcher_lcolor(patcher, 0);
    EXPECT_FALSE(c->customcolor) << "back to the patcher default";
    object_free(c);
    jpatcher_lcolor(patcher, 1); // the freed cord is no longer the last one
}

TEST_F(CordTest, PaletteNumbersColourCordsConnectCountingOneHigherThanLcolor)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    const t_jrgba white{1, 1, 1, 1}, green{40 / 255., 204 / 255., 140 / 255., 1};
    // Colours are turned into vectors so that gtest can compare them in one go and print them when
    // they differ. The comparison is exact because both sides come from the same divisions by 255.
    auto colourOf = [](t_jpatchline *c) {
        t_jrgba got{};
        jpatchline_getcolor(c, &got);
        return std::vector<double>{got.red, got.green, got.blue, got.alpha};
    };
    auto v = [](const t_jrgba &c) { return std::vector<double>{c.red, c.green, c.blue, c.alpha}; };
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0), L(8)}), 0); // "connect" 8: entry 7
    auto *c = static_cast<t_jpatchline *>(linklist_getindex(lines(), 0));
    EXPECT_TRUE(c->customcolor);
    EXPECT_EQ(colourOf(c), v(green));
    struct Case {
        long n;
        t_jrgba expect;
    };
    // Number 7 gives the same green that "connect" reached with 8, which is the shift between the
    // two calls. Numbers 16 and 17 cover two more entries, the second of them white.
    for (const Case &k : {Case{2, {204 / 255., 156 / 255., 97 / 255., 1}}, Case{7, green}, Case{16, {1, 138 / 255., 215 / 255., 1}},
                          Case{17, white}}) {
        SCOPED_TRACE(k.n);
        // The cord made above is still the last one, so it is recoloured on each pass.
        jpatcher_lcolor(patcher, k.n);
        EXPECT_EQ(colourOf(c), v(k.expect));
    }
}

TEST_F(CordTest, FreeingLinesAtOnePortLeavesTheOthers)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50), *c = box("obj-3", 100);
    ASSERT_EQ(connect({O(a), L(1), O(b), L(0)}), 0);
    ASSERT_EQ(connect({O(a), L(1), O(c), L(0)}), 0);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(1)}), 0);
    // Only the two cords at outlet 1 go. The third links a to b as well but leaves from outlet 0,
    // so a match on the box alone would take too much.
    EXPECT_EQ(jpatcher_freelinesconnectedto(patcher, ob(a), 0, nodes[0]->out[1]), 0);
    ASSERT_EQ(linecount(), 1);
    EXPECT_EQ(static_cast<t_jpatchline *>(linklist_getindex(lines(), 0))->outletnum, 0);
    outlet_int(nodes[0]->out[1], 1);
    EXPECT_TRUE(got().empty());
}

TEST_F(CordTest, MarkConnectedReachesEachDownstreamBoxOnce)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50), *c = box("obj-3", 100), *d = box("obj-4", 150);
    ASSERT_EQ(connect({O(a), L(0), O(b), L(0)}), 0);
    ASSERT_EQ(connect({O(b), L(0), O(c), L(0)}), 0);
    ASSERT_EQ(connect({O(c), L(1), O(a), L(1)}), 0); // a cycle back to the start
    ASSERT_EQ(connect({O(d), L(0), O(a), L(0)}), 0); // upstream only
    // The walk tells visited boxes by their mark, so old marks would make it skip boxes.
    for (t_jbox *x : boxes)
        x->tempmark = 0;
    a->tempmark = 1;
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // The patcher's mark serves as the count of boxes reached. It starts at 1 for a, which is
    // already marked, and b and c bring it to 3. The cord from c back to a adds nothing, and d
    // only feeds a, so it stays unmarked.
    p->tempmark = 1;
    jpatcher_markconnected(patcher, ob(a));
    EXPECT_EQ(p->tempmark, 3);
    EXPECT_EQ(b->tempmark, 1u);
    EXPECT_EQ(c->tempmark, 1u);
    EXPECT_EQ(d->tempmark, 0u);
    p->tempmark = 0;
    for (t_jbox *x : boxes)
        x->tempmark = 0;
}

TEST_F(CordTest, ConnectabilityFiltersKeepOnlyPossiblePartners)
{
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50), *c = box("obj-3", 100);
    // The filters shorten the list in place, so each check needs a new copy. The list holds the
    // box itself and a plain number on purpose, as both have to be dropped.
    auto candidates = [&] { return std::vector<t_atom>{O(a), L(4), O(b), O(c)}; };

    std::vector<t_atom> v = candidates();
    // The count goes in as the length of the list and comes back as the number of entries kept,
    // which move to the front in their old order.
    long n = long(v.size());
    ASSERT_EQ(jpatcher_outletcanconnect(patcher, ob(a), 1, &n, v.data()), 0);
    ASSERT_EQ(n, 2) << "a box never feeds itself and a number is no box";
    EXPECT_EQ(v[0].a_w.w_obj, ob(b));
    EXPECT_EQ(v[1].a_w.w_obj, ob(c));

    v = candidates();
    n = long(v.size());
    // An outlet that does not exist is still answered with 0; only the emptied list tells the
    // caller.
    ASSERT_EQ(jpatcher_outletcanconnect(patcher, ob(a), 7, &n, v.data()), 0);
    EXPECT_EQ(n, 0) << "no such outlet";

    v = candidates();
    n = long(v.size());
    // The same filter seen from the other end: which boxes could feed inlet 1 of b.
    ASSERT_EQ(jpatcher_inletcanconnect(patcher, ob(b), 1, &n, v.data()), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(v[0].a_w.w_obj, ob(a));
    EXPECT_EQ(v[1].a_w.w_obj, ob(c));

    EXPECT_EQ(jpatcher_inletcanconnect(patcher, ob(b), 1, nullptr, v.data()), -1);
}

// The order the rule gives when cords are made one at a time: each new
// connection goes to the head of the list, then the list is insertion-sorted.
std::vector<long> oneAtATime(const std::vector<std::pair<double, double>> &at, const std::vector<long> &made)
{
    // Holds box ids, which also index the places directly, so slot 0 must be there even if no cord
    // ends at it.
    std::vector<long> list;
    for (long id : made) {
        list.insert(list.begin(), id);
        std::vector<long> placed;
        for (long b : list) {
            // Positive when b belongs before a: at least one whole unit further right, or in the
            // same whole-number column and at least one unit lower. At x 10.75 and 11.25 the
            // columns differ but the distance of 0.5 is cut to 0, a tie. Ties like that do not
            // chain into a consistent order, so the result depends on the sequence of insertions
            // and a library sort could not stand in for this loop.
            auto d = [&](long a) {
                auto [ax, ay] = at[size_t(a)];
                auto [bx, by] = at[size_t(b)];
                return long(ax) == long(bx) ? long(by - ay) : long(bx - ax);
            };
            // Inserting before the first entry that b beats, and at the end if there is none,
            // keeps tied entries in the order they had.
            placed.insert(std::find_if(placed.begin(), placed.end(), [&](long a) { return d(a) > 0; }), b);
        }
        list = placed;
    }
    return list;
}

TEST_F(CordTest, MidpointsRoundTripAtEveryCountAndCordsWithoutThemSaveNone)
{
    jpatchline_initclass();
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    // No points, one, and several larger counts, so that the trail's storage is tried at different
    // sizes.
    for (long pairs : {0L, 1L, 10L, 12L, 40L}) {
        t_dictionary *in = dictionary_new();
        std::vector<t_atom> src = {S("obj-1"), L(0)}, dst = {S("obj-2"), L(1)};
        dictionary_appendatoms(in, gensym("source"), 2, src.data());
        dictionary_appendatoms(in, gensym("destination"), 2, dst.data());
        std::vector<t_atom> mid;
        for (long i = 0; i < 2 * pairs; ++i) {
            t_atom v;
            // Gives -20, -16.5, -13 and so on: negative and fractional values that a double holds
            // exactly, which allows the equality checks below.
            atom_setfloat(&v, 3.5 * double(i) - 20.0);
            mid.push_back(v);
        }
        // With no pairs the entry is left out altogether, not added as an empty array.
        if (pairs)
            dictionary_appendatoms(in, gensym("midpoints"), long(mid.size()), mid.data());
        std::vector<t_atom> args = {O(patcher), O(in)};
        auto *c = static_cast<t_jpatchline *>(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args.data()));
        ASSERT_NE(c, nullptr) << pairs;
        ASSERT_NE(c->trail, nullptr) << "the trail is readable on every cord";
        EXPECT_EQ(c->trail->count, pairs);
        EXPECT_LE(c->trail->count, c->trail->capacity);
        EXPECT_EQ(object_attr_getlong(c, gensym("nummidpoints")), pairs);

        t_dictionary *out = dictionary_new();
        ASSERT_EQ(jpatchline_appendtodictionary(c, out), 0);
        long ac = 0;
        t_atom *av = nullptr;
        // A cord without points has to save no entry at all, matching the way it was described.
        if (!pairs) {
            EXPECT_FALSE(dictionary_hasentry(out, gensym("midpoints")));
        } else {
            ASSERT_EQ(dictionary_getatoms(out, gensym("midpoints"), &ac, &av), KERNEL_ERR_NONE);
            ASSERT_EQ(ac, 2 * pairs);
            for (long i = 0; i < ac; ++i)
                EXPECT_EQ(atom_getfloat(av + i), 3.5 * double(i) - 20.0) << pairs << " #" << i;
        }
        // The saved cord makes the same cord again.
        std::vector<t_atom> args2 = {O(patcher), O(out)};
        // The first cord still holds these four ends. Only after it is freed can the saved
        // dictionary make its twin.
        auto *again = static_cast<t_jpatchline *>(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args2.data()));
        ASSERT_EQ(again, nullptr) << "a second cord to the same inlet is refused";
        object_free(c);
        again = static_cast<t_jpatchline *>(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args2.data()));
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->trail->count, pairs);
        for (long i = 0; i < 2 * pairs; ++i)
            EXPECT_EQ(again->trail->points[i], 3.5 * double(i) - 20.0);
        // The log still holds the value sent on the previous pass.
        got().clear();
        outlet_int(nodes[0]->out[0], 4);
        EXPECT_EQ(got(), (std::vector<std::string>{"1.in1:4"}));
        // Both cord and dictionaries go before the next pass, which connects the same ends again.
        object_free(again);
        object_free(out);
        object_free(in);
    }
    EXPECT_EQ(linecount(), 0);
    (void)a;
    (void)b;
}

// A cord dictionary names its ends by id symbols, by string objects (as a
// read file gives them) or by the boxes themselves; an end of fewer than two
// atoms or not an array names nothing.
TEST_F(CordTest, CordEndsReadFromEveryFormADictionaryHolds)
{
    jpatchline_initclass();
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50, "target");
    // Makes a new string object for each use. The dictionary it is appended to takes it over,
    // unless the reference flag is given.
    auto str = [](const char *t) {
        t_atom at;
        atom_setobj(&at, string_new(t));
        return at;
    };
    auto F = [](double f) {
        t_atom at;
        atom_setfloat(&at, f);
        return at;
    };
    // The two port numbers matter only where a cord is expected; the refused cases carry -1 as a
    // filler.
    struct Case {
        const char *what;
        std::vector<t_atom> src, dst;
        bool made;
        long outletnum, inletnum;
    };
    // Floats stand in for inlet and outlet numbers in two cases, and "target" is the scripting
    // name of the box whose id is "obj-2".
    std::vector<Case> cases = {
        {"symbols", {S("obj-1"), L(1)}, {S("obj-2"), L(0)}, true, 1, 0},
        {"strings", {str("obj-1"), L(0)}, {str("target"), L(1)}, true, 0, 1},
        {"objects and a float", {O(a), F(1.0)}, {O(b), L(1)}, true, 1, 1},
        {"mixed", {str("obj-1"), L(1)}, {S("target"), F(1.0)}, true, 1, 1},
        {"short ends", {S("obj-1")}, {str("obj-2")}, false, -1, -1},
        {"unknown ids", {str("obj-9"), L(0)}, {S("obj-8"), L(0)}, false, -1, -1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_dictionary *in = dictionary_new();
        // The boxes are the patcher's: the dictionary only refers to them.
        const long flags = c.src[0].a_w.w_obj == ob(a) ? DICTIONARY_FLAG_REF : 0;
        // With plain ownership, freeing the dictionary would free the boxes named in it, so the
        // case that holds boxes is appended by reference.
        dictionary_appendatoms_flags(in, gensym("source"), long(c.src.size()), c.src.data(), flags);
        dictionary_appendatoms_flags(in, gensym("destination"), long(c.dst.size()), c.dst.data(), flags);
        std::vector<t_atom> args = {O(patcher), O(in)};
        auto *made = static_cast<t_jpatchline *>(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args.data()));
        EXPECT_EQ(made != nullptr, c.made);
        if (made) {
            EXPECT_EQ(made->box1, ob(a));
            EXPECT_EQ(made->box2, ob(b));
            EXPECT_EQ(made->outletnum, c.outletnum);
            EXPECT_EQ(made->inletnum, c.inletnum);
            EXPECT_TRUE(made->plugged);
            // Two of the cases join outlet 1 to inlet 1, so a cord left standing would make the
            // later one be refused as a duplicate.
            object_free(made);
        }
        object_free(in);
    }
    // An end that is one atom, not an array.
    t_dictionary *in = dictionary_new();
    // A single symbol is stored as one atom and so carries no port number, even though the id is a
    // real one.
    dictionary_appendsym(in, gensym("source"), gensym("obj-1"));
    dictionary_appendsym(in, gensym("destination"), gensym("obj-2"));
    std::vector<t_atom> args = {O(patcher), O(in)};
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 2, args.data()), nullptr);
    object_free(in);
    EXPECT_EQ(linecount(), 0);
}

TEST_F(CordTest, PastedCordsLeaveTheOrderOfCordsMadeOneAtATime)
{
    jpatchline_initclass();
    // The seed is fixed, so a failing round fails again with the same places.
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        // The test framework has already run SetUp, so each round takes the old patcher down
        // first. The vectors are cleared by hand because TearDown leaves its freed pointers in
        // them.
        TearDown();
        boxes.clear();
        nodes.clear();
        SetUp();
        // Whole steps make the comparison an order; quarter steps put places under a unit apart.
        std::uniform_int_distribution<int> q(0, round % 2 ? 40 : 10);
        // Every third round uses quarter steps. In round 0 the x values then run from 0 to 2.5
        // only, so many boxes share a column or differ by less than one unit.
        const double step = round % 3 ? 1.0 : 0.25;
        const long k = 30;
        // Slot 0 belongs to the source "obj-0", so a box's number is its index here and also its
        // node's log prefix.
        std::vector<std::pair<double, double>> at(size_t(k) + 1, {0.0, 0.0});
        box("obj-0", 0);
        for (long i = 1; i <= k; ++i) {
            at[size_t(i)] = {q(rng) * step, q(rng) * 0.5};
            t_jbox *b = box(("obj-" + std::to_string(i)).c_str(), at[size_t(i)].first);
            // The helper puts each box at y 10, so the drawn height is written over it before any
            // cord is made.
            b->patching_rect.y = at[size_t(i)].second;
        }
        std::vector<long> order(static_cast<size_t>(k), 0);
        for (long i = 0; i < k; ++i)
            order[size_t(i)] = i + 1;
        std::shuffle(order.begin(), order.end(), rng);
        // A few cords exist before the paste.
        const long before = round % 4;
        // Up to three cords are made singly, and the paste then adds the rest, so the batch has to
        // merge into a list that is already sorted.
        for (long i = 0; i < before; ++i)
            ASSERT_EQ(connect({O(boxes[0]), L(0), O(boxes[size_t(order[size_t(i)])]), L(0)}), 0);

        std::vector<std::pair<long, long>> to;
        for (long i = before; i < k; ++i)
            to.emplace_back(order[size_t(i)], 0);
        ASSERT_EQ(pasteCordsFromFirst(patcher, to), 0);
        ASSERT_EQ(linecount(), k);

        std::vector<std::string> expected;
        // The model gets the full order, the earlier cords included, since they were made first
        // and are part of the same list.
        for (long id : oneAtATime(at, order))
            expected.push_back(std::to_string(id) + ":7");
        got().clear();
        outlet_int(nodes[0]->out[0], 7);
        ASSERT_EQ(got(), expected) << "round " << round;
        // Sending only follows the forward links, so the backward links are checked on their own.
        t_dll *prev = nullptr;
        for (t_dll *n = nodes[0]->out[0]->o_dll; n; n = n->d_next) {
            ASSERT_EQ(n->d_prev, prev) << "back links";
            prev = n;
        }
    }
}

// A destination that, told of its new cord, frees the cord to another box
// (the way an object refusing a partner would).
struct Cut {
    // Null while the mechanism is switched off, which makes the callback return at once.
    t_object *patcher = nullptr;
    t_object *trigger = nullptr; // box whose new cord sets it off
    t_object *victim = nullptr;  // box whose cord goes
};
// A global, because the callback is given only the node and the cord's ends and has no other way
// to learn what to cut.
Cut g_cut;

void cutter_update(Node *x, t_jpatchline *, long connected, t_object *, long, t_object *dst, long)
{
    // Acts only when a cord is being made, not when one is removed, and only at the destination
    // end. Its own freeing of a cord therefore does not set it off again.
    if (connected != 1 || !g_cut.patcher || dst != &x->ob)
        return;
    auto *trigger = reinterpret_cast<t_jbox *>(g_cut.trigger);
    if (!trigger || trigger->object != &x->ob)
        return;
    t_linklist *lines = reinterpret_cast<t_jpatcher *>(g_cut.patcher)->linelist;
    for (t_atom_long i = 0, n = linklist_getsize(lines); i < n; ++i) {
        auto *c = static_cast<t_jpatchline *>(linklist_getindex(lines, i));
        // The search must stop after the free: the list is one shorter, and the stored count no
        // longer fits it.
        if (c && c->box2 == g_cut.victim) {
            object_free(c);
            return;
        }
    }
}

// Takes the same messages as the plain node class and keeps its layout, so box() can use it, and
// adds the handler that is told of cord changes.
t_class *cutterClass()
{
    static t_class *c = nullptr;
    if (c)
        return c;
    c = class_new("cordtestcutter", nullptr, nullptr, long(sizeof(Node)), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(node_int)), "int", A_LONG, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(node_in1)), "in1", A_LONG, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(cutter_update)), "patchlineupdate", A_CANT, 0);
    class_obexoffset_set(c, long(offsetof(Node, obex)));
    class_register(CLASS_NOBOX, c);
    return c;
}

// One outlet fanned out to boxes at mixed inlets, some of them at places
// under a unit apart, one cord freed by a destination while the cords are
// made: the cords pasted as a batch leave the outlet in exactly the order the
// same cords made one at a time leave it.
TEST_F(CordTest, PastedFanOutToMixedInletsKeepsTheOneAtATimeOrder)
{
    jpatchline_initclass();
    for (int round = 0; round < 8; ++round) {
        std::mt19937 rng(100 + round);
        const long k = 40;
        std::uniform_int_distribution<int> q(0, round % 2 ? 60 : 12);
        const double step = round % 3 ? 1.0 : 0.25;
        // Here the place of box i is at index i - 1, with no slot for the source, unlike in the
        // test before.
        std::vector<std::pair<double, double>> at;
        std::vector<long> inletOf, order;
        for (long i = 1; i <= k; ++i) {
            at.push_back({q(rng) * step, q(rng) * 0.5});
            inletOf.push_back(long(rng() % 2));
            order.push_back(i);
        }
        std::shuffle(order.begin(), order.end(), rng);
        // Even rounds free a cord along the way and odd rounds do not, so both paths are compared.
        const bool cut = round % 2 == 0;
        // Builds the whole patch anew from the same places, inlets and order, so the two results
        // can differ only through the way the cords were made.
        auto build = [&](bool pasted) {
            TearDown();
            boxes.clear();
            nodes.clear();
            SetUp();
            box("obj-0", 0);
            for (long i = 1; i <= k; ++i) {
                // The destination of the cord at position 20 of the order is of the cutter class
                // in each round, but it does nothing unless g_cut is filled in.
                t_jbox *b = box(("obj-" + std::to_string(i)).c_str(), at[size_t(i - 1)].first, "",
                                i == order[size_t(k / 2)] ? cutterClass() : nullptr);
                b->patching_rect.y = at[size_t(i - 1)].second;
            }
            g_cut = {};
            // The trigger is the box at position 20 and the victim the one at position 0, so the
            // cord to be freed is made well before the one that sets off the freeing.
            if (cut)
                g_cut = {patcher, ob(boxes[size_t(order[size_t(k / 2)])]), ob(boxes[size_t(order[0])])};
            if (pasted) {
                std::vector<std::pair<long, long>> to;
                for (long id : order)
                    to.emplace_back(id, inletOf[size_t(id - 1)]);
                EXPECT_EQ(pasteCordsFromFirst(patcher, to), 0);
            } else {
                for (long id : order)
                    EXPECT_EQ(connect({O(boxes[0]), L(0), O(boxes[size_t(id)]), L(inletOf[size_t(id - 1)])}), 0);
            }
            // Disarmed before anything else happens, as the pointers would dangle once these boxes
            // are freed.
            g_cut = {};
            // In a cutting round 39 of the 40 cords are left, though each request was answered as
            // a success.
            EXPECT_EQ(linecount(), cut ? k - 1 : k);
            got().clear();
            outlet_int(nodes[0]->out[0], 7);
            t_dll *prev = nullptr;
            for (t_dll *n = nodes[0]->out[0]->o_dll; n; n = n->d_next) {
                EXPECT_EQ(n->d_prev, prev) << "back links";
                prev = n;
            }
            // Returned as a copy, so the first result outlives the clearing done by the second
            // build.
            return got();
        };
        const std::vector<std::string> one = build(false);
        ASSERT_EQ(one.size(), size_t(cut ? k - 1 : k));
        // Makes sure that the extra inlet really took part; otherwise the comparison would say
        // nothing about mixed inlets.
        EXPECT_NE(std::find_if(one.begin(), one.end(), [](const std::string &m) { return m.find(".in1:") != std::string::npos; }),
                  one.end());
        EXPECT_EQ(build(true), one) << "round " << round;
    }
}

TEST_F(CordTest, OutletSortBatchSkipsAnOutletFreedBeforeItCloses)
{
    t_jbox *gone = box("obj-1", 0), *kept = box("obj-2", 0), *left = box("obj-3", 10), *right = box("obj-4", 300);
    {
        // While this object lives the sorting of outlets is put off, and it happens when the block
        // ends. The outlets it has noted by then may no longer exist.
        kiv::box::OutletSortBatch batch(patcher);
        ASSERT_EQ(connect({O(gone), L(0), O(left), L(0)}), 0);
        ASSERT_EQ(connect({O(gone), L(0), O(right), L(0)}), 0);
        ASSERT_EQ(connect({O(kept), L(0), O(right), L(0)}), 0);
        ASSERT_EQ(connect({O(kept), L(0), O(left), L(0)}), 0);
        // The source goes away while the batch is open: its outlets with it.
        jpatcher_freeconnectedlines(patcher, ob(gone));
        // The cords are already gone, so the node can be freed. It leaves the vector first so that
        // TearDown does not free it again, and its box is cut loose from it.
        Node *n = nodes[0];
        nodes.erase(nodes.begin());
        object_free(n);
        gone->object = nullptr;
    }
    got().clear();
    // After the erase, index 0 is the node of the kept box. Its cord to the left box was made
    // last, so hearing the box at x 300 first proves the put-off sort ran.
    outlet_int(nodes[0]->out[0], 5);
    EXPECT_EQ(got(), (std::vector<std::string>{"3:5", "2:5"})) << "rightmost first after the batch";
}

TEST_F(CordTest, HiddenWrapsOneMessageAndRestoresTheFlag)
{
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    // A count of 1 without atoms, and then an atom that is no symbol, are both ignored and still
    // answered with 0.
    EXPECT_EQ(jpatcher_hidden(patcher, gensym("hidden"), 1, nullptr), 0);
    t_atom notSym = L(1);
    EXPECT_EQ(jpatcher_hidden(patcher, gensym("hidden"), 1, &notSym), 0);
    if (!object_getmethod(patcher, gensym("connect")))
        GTEST_SKIP() << "the patcher class does not answer \"connect\" yet";
    t_jbox *a = box("obj-1", 0), *b = box("obj-2", 50);
    // The first symbol names the message to send on to the patcher, and the rest are its
    // arguments.
    std::vector<t_atom> msg = {S("connect"), O(a), L(0), O(b), L(0)};
    EXPECT_EQ(jpatcher_hidden(patcher, gensym("hidden"), long(msg.size()), msg.data()), 0);
    ASSERT_EQ(linecount(), 1);
    EXPECT_TRUE(static_cast<t_jpatchline *>(linklist_getindex(lines(), 0))->hidden);
    // The patcher-wide flag must be down again, or later boxes and cords would be hidden too.
    EXPECT_EQ(p->hidenewboxes, 0);
}

} // namespace

// Whether a notification comes from one of the patcher's cords is looked up in
// an index of its cords: after many cords are made and freed in a scattered
// order, the views hear exactly the cords that are left.
TEST_F(CordTest, ViewsHearExactlyTheCordsLeftAfterScatteredFrees)
{
    t_jbox *src = box("obj-0", 0);
    constexpr int kCords = 300;
    for (int i = 1; i <= kCords; ++i)
        ASSERT_EQ(connect({O(src), L(0), O(box(("obj-" + std::to_string(i)).c_str(), 50.0 * i)), L(0)}), 0);
    // The pointers are collected before any cord is freed, because each free shifts the indexes of
    // the list.
    std::vector<t_jpatchline *> cords;
    for (long i = 0; i < linecount(); ++i)
        cords.push_back(static_cast<t_jpatchline *>(linklist_getindex(lines(), i)));
    // A seeded shuffle scatters the 200 frees over the whole list, and the same 100 cords are kept
    // on each run.
    std::shuffle(cords.begin(), cords.end(), std::mt19937(7));
    std::vector<t_jpatchline *> kept(cords.begin(), cords.begin() + kCords / 3);
    for (size_t i = kept.size(); i < cords.size(); ++i)
        object_free(cords[i]);
    ASSERT_EQ(linecount(), long(kept.size()));

    std::vector<std::string> log;
    // Added after the frees, so the log starts with the colour changes and holds nothing from
    // building or thinning the patch.
    notifytest::View *v = notifytest::addView(patcher, &log);
    const t_jrgba red{1, 0, 0, 1};
    for (t_jpatchline *c : kept)
        jpatchline_setcolor(c, &red);
    // This sender is a node and not a cord, so it must add no line. The log then holds exactly 100
    // entries, one for each cord kept.
    object_notify(patcher, gensym("color"), nodes[0]); // not a cord
    EXPECT_EQ(log, std::vector<std::string>(kept.size(), "linenotify:color:other"));
    // The view writes to the local log, so it is freed while the log still exists.
    object_free(v);
}

} // namespace KIV_TEST_UNIT
