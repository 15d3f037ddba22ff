// Box inlets and outlets: numbering, port rectangles, connection tests,
// outlet order, subpatcher port order and placeholder ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kivtest.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

using kiv::objsys::as_method;

// The header has to come first, because the tests cast between Thing and t_object. The obex slot
// takes the link back to the box, and id tells destinations apart in the order tests.
struct Thing {
    t_object ob;
    void *obex;
    long id;
};

// Shared by all Things and kept between tests, so a test clears it before it sends anything.
std::vector<long> &arrivals()
{
    static std::vector<long> a;
    return a;
}
void thingInt(Thing *x, t_atom_long) { arrivals().push_back(x->id); }

// Makes each of the two classes on first use and keeps it for the process. An object of the first
// kind is its own leftmost inlet; one of the second kind has only the inlets appended to it.
t_class *thingClass(bool noinlet)
{
    static t_class *with = nullptr, *without = nullptr;
    t_class *&c = noinlet ? without : with;
    if (!c) {
        c = class_new(noinlet ? "bpt_thing_noin" : "bpt_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        // World::box stores an entry in the object's obex, so the class has to say where that slot
        // lies.
        class_obexoffset_set(c, long(offsetof(Thing, obex)));
        class_addmethod(c, as_method(thingInt), "int", A_LONG, 0);
        if (noinlet)
            c->c_noinlet = 1;
    }
    return c;
}

t_class *boxClass()
{
    static t_class *c = nullptr;
    if (!c) {
        // The class is given no free function, so World has to take a box apart itself before
        // freeing it.
        c = class_new("bpt_box", nullptr, nullptr, long(sizeof(t_jbox)), nullptr, 0);
        class_obexoffset_set(c, long(offsetof(t_jbox, b_obex)));
    }
    return c;
}

t_class *patcherClass()
{
    static t_class *c = nullptr;
    if (!c)
        c = class_new("bpt_patcher", nullptr, nullptr, long(sizeof(t_jpatcher)), nullptr, 0);
    return c;
}

// Boxes and objects made by hand, so that only the port code is under test.
struct World {
    t_jpatcher *patcher = nullptr;
    std::vector<t_object *> made;
    std::vector<t_jbox *> boxes;

    World()
    {
        // No patcher constructor runs here, so the measures that port placement reads are set by
        // hand. The expected rectangles in PortRectangles follow from the width 9 and the inset 5.
        patcher = static_cast<t_jpatcher *>(object_alloc(patcherClass()));
        patcher->inlettargetwidth = 9;
        patcher->inletscaleratio = 0.85;
        patcher->inletinset = 5;
        const double d[6] = {3, 0, 3, 0, 0, 1};
        std::copy(d, d + 6, patcher->boxdrawdefaults.d);
    }
    // Teardown goes in a fixed order: borrowed port lists, connections, objects, boxes, and last
    // the patcher that the boxes point to.
    ~World()
    {
        // A box's header lists are its object's: drop them before freeing.
        for (t_jbox *b : boxes)
            b->b_ob.o_inlet = nullptr, b->b_ob.o_outlet = nullptr;
        auto isBox = [this](t_object *o) {
            return std::find(boxes.begin(), boxes.end(), reinterpret_cast<t_jbox *>(o)) != boxes.end();
        };
        // Cords go first: a freed destination must never be left on a live outlet.
        for (t_object *o : made) {
            // The boxes' header lists were cleared above, and the outlets are reached through the
            // objects that own them.
            if (isBox(o))
                continue;
            for (long n = 0, count = outlet_count(o); n < count; ++n) {
                t_outlet *out = outlet_nth(o, n);
                // Destinations are gathered first because outlet_rm changes the list that this
                // loop would still be walking. Links already marked dead are left out.
                std::vector<void *> dests;
                for (t_dll *d = out ? out->o_dll : nullptr; d; d = d->d_next)
                    if (!d->d_dead)
                        dests.push_back(d->d_x1);
                for (void *d : dests)
                    outlet_rm(out, d);
            }
        }
        // Objects before their boxes: an object's last notice goes to its box.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (!isBox(*it))
                object_free(*it);
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (isBox(*it))
                object_free(*it);
        object_free(patcher);
    }
    // Extra inlets come on top of the object itself: thing(1, 2, 0) has three inlets, but with
    // noinlet set the same numbers give two. World frees the result.
    Thing *thing(long id, long extraInlets, long outlets, bool noinlet = false)
    {
        auto *t = static_cast<Thing *>(object_alloc(thingClass(noinlet)));
        t->id = id;
        for (long i = 0; i < extraInlets; ++i)
            inlet_append(t, t, nullptr, nullptr);
        for (long i = 0; i < outlets; ++i)
            outlet_append(t, nullptr, nullptr);
        made.push_back(&t->ob);
        return t;
    }
    t_jbox *box(t_object *obj, double x, double y, double w, double h = 22)
    {
        auto *b = static_cast<t_jbox *>(object_alloc(boxClass()));
        b->patcher = &patcher->ob;
        b->patching_rect = {x, y, w, h};
        b->drawborder = 1;
        made.push_back(&b->b_ob);
        boxes.push_back(b);
        if (obj) {
            // Port sorting needs the position of a destination's box, and this entry is the way
            // from object to box. It is a reference, since World frees the box separately.
            object_obex_storeflags(obj, gensym("#B"), &b->b_ob, OBJ_FLAG_REF);
            // Comes after the fields above are set and takes over the object's ports; the
            // numbering test reads drawfirstin right afterwards.
            jbox_setinlet(&b->b_ob, obj);
        }
        return b;
    }
};

// Valid only for pointers to structs that begin with a t_object header, as a void pointer carries
// no type to check.
t_object *O(void *x) { return static_cast<t_object *>(x); }

class BoxPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
    }
};

// Getters count from 0, but the index functions count from 1 so that 0 can mean not found: outlet
// 1 has index 2. drawfirstin tells whether the object itself is the first inlet.
TEST_F(BoxPorts, NumberingFollowsFirstInletOfTheClass)
{
    World w;
    Thing *plain = w.thing(1, 0, 2);
    t_jbox *b = w.box(O(plain), 0, 0, 100);
    EXPECT_EQ(b->drawfirstin, 1);
    EXPECT_EQ(jbox_numinlets(O(b)), 1);
    EXPECT_EQ(jbox_getinlet(O(b), 0), plain);
    EXPECT_EQ(jbox_getinlet(O(b), 1), nullptr);
    EXPECT_EQ(jbox_numoutlets(O(b)), 2);
    EXPECT_EQ(jbox_getoutlet(O(b), 1), outlet_nth(plain, 1));
    EXPECT_EQ(jbox_getoutlet(O(b), 2), nullptr);
    EXPECT_EQ(jbox_getoutletindex(O(b), outlet_nth(plain, 1)), 2);

    Thing *sub = w.thing(2, 2, 0, true);
    t_jbox *sb = w.box(O(sub), 0, 0, 100);
    EXPECT_EQ(sb->drawfirstin, 0);
    ASSERT_EQ(jbox_numinlets(O(sb)), 2);
    // inlet_nth keeps position 0 for the object itself. The class has no such inlet, so the box's
    // inlet 0 is the object's inlet 1.
    EXPECT_EQ(jbox_getinlet(O(sb), 0), inlet_nth(sub, 1));
    EXPECT_EQ(jbox_getinlet(O(sb), 1), inlet_nth(sub, 2));
    EXPECT_EQ(jbox_getinletindex(O(sb), inlet_nth(sub, 1)), 1);
    EXPECT_EQ(jbox_getinletindex(O(sb), inlet_nth(sub, 2)), 2);
    EXPECT_EQ(jbox_getinletindex(O(sb), plain), 0);

    // A box without an object has no ports to count.
    jbox_setinlet(O(sb), nullptr);
    EXPECT_EQ(jbox_numinlets(O(sb)), 0);
    EXPECT_EQ(jbox_numoutlets(O(sb)), 0);
}

// With three inlets in a width of 100, the first sits at the inset 5, the last at 100 - 5 - 9 =
// 86, and the middle one halfway at 45.5. Twenty outlets in 60 shrink to width 4 with centres 60 /
// 19 apart; the first would start at -2 and is held at 0. Outlets lie at the bottom edge, 22 - 3 =
// 19.
TEST_F(BoxPorts, PortRectangles)
{
    struct Case {
        const char *what;
        long extraInlets, outlets;
        double width;
        long n, isoutlet;
        double x, y, w;
    };
    const Case cases[] = {
        {"first of three inlets", 2, 0, 100, 0, 0, 5, 0, 9},
        {"middle of three inlets", 2, 0, 100, 1, 0, 45.5, 0, 9},
        {"last of three inlets", 2, 0, 100, 2, 0, 86, 0, 9},
        {"one inlet", 0, 0, 100, 0, 0, 5, 0, 9},
        {"one inlet squeezed", 0, 0, 12, 0, 0, 3, 0, 6},
        {"one inlet in a tiny box", 0, 0, 5, 0, 0, 0.5, 0, 4},
        {"first of twenty outlets", 0, 20, 60, 0, 1, 0, 19, 4},
        {"second of twenty outlets", 0, 20, 60, 1, 1, 60.0 / 19 - 2, 19, 4},
    };
    for (const Case &c : cases) {
        // A new World per case, so ports of one case never count in the next.
        World w;
        t_jbox *b = w.box(O(w.thing(1, c.extraInlets, c.outlets)), 0, 0, c.width);
        t_rect r{};
        double corner = 0;
        ASSERT_EQ(jbox_ioplacement(O(b), nullptr, c.n, &r, &corner, c.isoutlet), 0) << c.what;
        EXPECT_NEAR(r.x, c.x, 1e-9) << c.what;
        EXPECT_NEAR(r.y, c.y, 1e-9) << c.what;
        EXPECT_NEAR(r.width, c.w, 1e-9) << c.what;
        EXPECT_NEAR(r.height, 3, 1e-9) << c.what;
        EXPECT_EQ(corner, 3) << c.what;
    }
    World w;
    t_jbox *b = w.box(O(w.thing(1, 2, 0)), 0, 0, 100);
    t_rect r{};
    // Three inlets have the numbers 0 to 2, so 3 fails. The object has no outlets, so outlet 0
    // fails too, as does a call without a rectangle to fill.
    EXPECT_EQ(jbox_ioplacement(O(b), nullptr, 3, &r, nullptr, 0), -1);
    EXPECT_EQ(jbox_ioplacement(O(b), nullptr, 0, &r, nullptr, 1), -1);
    EXPECT_EQ(jbox_ioplacement(O(b), nullptr, 0, nullptr, nullptr, 0), -1);
    // Two insets, three ports and two gaps of half a port: 10 + 27 + 9 = 46.
    EXPECT_DOUBLE_EQ(jbox_iowidth(O(b), nullptr), 2 * 5 + 3 * 9 + 2 * 4.5);
}

// The receiving box comes first, then the sending box, the outlet and the inlet. A port number of
// -1 leaves that end open, which is allowed for one end but not for both. A box cannot be
// connected to itself.
TEST_F(BoxPorts, ConnectionTests)
{
    World w;
    Thing *src = w.thing(1, 0, 1);
    Thing *dst = w.thing(2, 1, 0);
    t_jbox *a = w.box(O(src), 0, 0, 50);
    t_jbox *b = w.box(O(dst), 0, 100, 50);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(a), O(a), 0, 0), 0);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), 0, 1), 1);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), -1, 0), 1);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), 0, -1), 1);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), -1, -1), 0);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), 1, 0), 0);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), 0, 2), 0);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(a), O(b), 0, 0), 0) << "destination has no outlets";
    // The destination is the object itself, which is its inlet 0. That pair is now taken, while
    // inlet 1 stays free, so the two later checks still succeed.
    ASSERT_EQ(outlet_add(outlet_nth(src, 0), dst), 0);
    EXPECT_EQ(jbox_outletcanconnecttoinlet(O(b), O(a), 0, 0), 0) << "already connected";
    EXPECT_EQ(jbox_inletcanconnect(O(a), O(b), 1), 1);
    EXPECT_EQ(jbox_outletcanconnect(O(b), O(a), 0), 1);
}

// Straight from the rule: insert each connection before the first placed one
// it lies right of (or below, at the same whole-number x).
std::vector<long> referenceOrder(const std::vector<std::pair<double, double>> &locs, const std::vector<long> &ids)
{
    std::vector<long> placed;
    // The ids come in the list's current order, and that order decides ties.
    for (long id : ids) {
        auto d = [&](long a) {
            auto [ax, ay] = locs[size_t(a)];
            auto [bx, by] = locs[size_t(id)];
            // Casting to long drops the fraction. At x 50.7 and 50.2 both count as 50 and y
            // decides. At 51.2 and 50.9 the whole parts differ, but the distance 0.3 is cut to 0,
            // so neither goes first. Such ties do not carry over from pair to pair, so an ordinary
            // sort could give another result.
            if (long(ax) == long(bx))
                return long(by - ay);
            return long(bx - ax);
        };
        // The first placed entry that the new one beats marks the spot; if there is none, it goes
        // to the end.
        auto it = std::find_if(placed.begin(), placed.end(), [&](long a) { return d(a) > 0; });
        placed.insert(it, id);
    }
    return placed;
}

// Reads the ids along the forward links. Each destination has to be a Thing, because the pointer
// is cast without a check.
std::vector<long> connectionIds(t_outlet *o)
{
    std::vector<long> ids;
    for (t_dll *d = o->o_dll; d; d = d->d_next)
        ids.push_back(reinterpret_cast<Thing *>(d->d_x1)->id);
    return ids;
}

// A new connection enters at the front of the list before sorting, which is why places under a
// unit apart give {1, 0} whichever lies further down. The list is sorted after each connection,
// and the order is checked twice: in the links and in the actual delivery.
TEST_F(BoxPorts, OutletOrderRightmostFirst)
{
    struct Case {
        const char *what;
        std::vector<std::pair<double, double>> at; // destination box x, y, connected in this order
        std::vector<long> expected;                // destination ids, first receiver first
    };
    const Case cases[] = {
        {"right before left", {{50, 100}, {200, 100}}, {1, 0}},
        {"same whole x: lower first", {{50.7, 10}, {50.2, 100}}, {1, 0}},
        {"same whole x, y under a unit apart: list order kept", {{50, 100.3}, {50, 100.8}}, {1, 0}},
        {"same whole x, y under a unit apart, other order", {{50, 100.8}, {50, 100.3}}, {1, 0}},
        {"x under a unit apart across whole numbers", {{51.2, 0}, {50.9, 0}}, {1, 0}},
    };
    for (const Case &c : cases) {
        World w;
        Thing *src = w.thing(100, 0, 1);
        t_jbox *sb = w.box(O(src), 0, 0, 40);
        t_outlet *out = outlet_nth(src, 0);
        for (size_t i = 0; i < c.at.size(); ++i) {
            Thing *d = w.thing(long(i), 0, 0);
            w.box(O(d), c.at[i].first, c.at[i].second, 40);
            ASSERT_EQ(outlet_add(out, d), 0);
            jbox_sort_outlet(O(sb), out);
        }
        EXPECT_EQ(connectionIds(out), c.expected) << c.what;
        // The record is shared, so ids from the previous case have to go first.
        arrivals().clear();
        outlet_int(out, 1);
        EXPECT_EQ(arrivals(), c.expected) << c.what << ": delivery order";
    }
}

TEST_F(BoxPorts, OutletOrderMatchesInsertionRuleOnCrowdedLayouts)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 30; ++round) {
        World w;
        Thing *src = w.thing(1000, 0, 1);
        t_jbox *sb = w.box(O(src), 0, 0, 40);
        t_outlet *out = outlet_nth(src, 0);
        // Quarter steps on a narrow grid put many places under a unit apart.
        std::uniform_int_distribution<int> q(0, round % 2 ? 40 : 12);
        std::vector<std::pair<double, double>> locs;
        std::vector<long> expected;
        for (long i = 0; i < 25; ++i) {
            // x moves in quarter steps in every third round and in whole steps otherwise; y always
            // moves in half steps. Round 0 thus crowds 25 boxes into an x range of 0 to 3.
            double x = q(rng) * (round % 3 ? 1.0 : 0.25), y = q(rng) * 0.5;
            locs.push_back({x, y});
            Thing *d = w.thing(i, 0, 0);
            w.box(O(d), x, y, 30);
            ASSERT_EQ(outlet_add(out, d), 0);
            // Read after the new connection but before the sort, so the reference starts from the
            // very list that jbox_sort_outlet gets.
            std::vector<long> current = connectionIds(out);
            expected = referenceOrder(locs, current);
            jbox_sort_outlet(O(sb), out);
            ASSERT_EQ(connectionIds(out), expected) << "round " << round << " after " << i + 1;
        }
        // The back links must agree with the forward ones.
        t_dll *prev = nullptr;
        for (t_dll *d = out->o_dll; d; d = d->d_next) {
            // Covers the first entry too, which must have no predecessor.
            EXPECT_EQ(d->d_prev, prev);
            prev = d;
        }
    }
}

// Each of the 1500 boxes lies 3 units right of the one before, so there are no ties and each new
// connection belongs at the front. The ids must therefore fall along the list. The list is sorted
// 1500 times while it grows, so a costly sort would show as a long run.
TEST_F(BoxPorts, LargeFanOutStaysFast)
{
    World w;
    Thing *src = w.thing(1, 0, 1);
    t_jbox *sb = w.box(O(src), 0, 0, 40);
    t_outlet *out = outlet_nth(src, 0);
    const long k = 1500;
    for (long i = 0; i < k; ++i) {
        Thing *d = w.thing(i, 0, 0);
        w.box(O(d), double(i * 3), 50, 30);
        ASSERT_EQ(outlet_add(out, d), 0);
        jbox_sort_outlet(O(sb), out);
    }
    std::vector<long> ids = connectionIds(out);
    ASSERT_EQ(long(ids.size()), k);
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
}

// Each inlet of the subpatcher stands for an inner object whose box position sets its place. With
// A at x 300 and B at 100, B comes first although it was added second.
TEST_F(BoxPorts, SubpatcherInletsFollowTheirBoxes)
{
    World w;
    Thing *sub = w.thing(1, 0, 0, true);
    t_jbox *sb = w.box(O(sub), 0, 0, 100);
    Thing *inA = w.thing(2, 0, 1);
    Thing *inB = w.thing(3, 0, 1);
    t_jbox *boxA = w.box(O(inA), 300, 10, 20);
    w.box(O(inB), 100, 10, 20);
    t_inlet *a = inlet_append(sub, outlet_nth(inA, 0), nullptr, nullptr);
    // The object gets the inlet first; this call then lets the box take it over and put it in its
    // place by x.
    jbox_inlet(O(sb), a);
    t_inlet *b = inlet_append(sub, outlet_nth(inB, 0), nullptr, nullptr);
    jbox_inlet(O(sb), b);
    ASSERT_EQ(jbox_numinlets(O(sb)), 2);
    EXPECT_EQ(jbox_getinlet(O(sb), 0), b);
    EXPECT_EQ(jbox_getinlet(O(sb), 1), a);

    // Writing the rectangle by hand tells nobody, so jbox_moveinlet has to follow. At x 50, A now
    // lies left of B at 100.
    boxA->patching_rect.x = 50;
    jbox_moveinlet(O(sb), a);
    EXPECT_EQ(jbox_getinlet(O(sb), 0), a);
    EXPECT_EQ(jbox_getinlet(O(sb), 1), b);
    EXPECT_EQ(inlet_nth(sub, 1), a) << "the object's own list follows";
}

TEST_F(BoxPorts, PlaceholderGrowsPortsUpToTheCap)
{
    jbogus_initclass();
    World w;
    t_object *bogus = jbogus_new();
    ASSERT_NE(bogus, nullptr);
    // World did not make this object but must free it, so it joins the list. The front place makes
    // it the last object freed.
    w.made.insert(w.made.begin(), bogus);
    t_jbox *b = w.box(bogus, 0, 0, 60);
    // Marks the box as a placeholder; it starts without inlets, and the calls below add them.
    b->bogus = 1;
    EXPECT_EQ(b->drawfirstin, 0);
    EXPECT_EQ(jbox_numinlets(O(b)), 0);

    // Asking for number 2 also makes the missing ports 0 and 1, which gives three inlets.
    void *in2 = jbogus_makeinlet(O(b), 2);
    ASSERT_NE(in2, nullptr);
    EXPECT_EQ(jbox_numinlets(O(b)), 3);
    EXPECT_EQ(in2, inlet_nth(bogus, 3)) << "the third extra inlet";
    EXPECT_EQ(jbogus_makeinlet(O(b), 1), inlet_nth(bogus, 2)) << "existing ports are reused";
    EXPECT_EQ(jbox_numinlets(O(b)), 3);

    void *out3 = jbogus_makeoutlet(O(b), 3);
    ASSERT_NE(out3, nullptr);
    EXPECT_EQ(jbox_numoutlets(O(b)), 4);
    EXPECT_EQ(out3, jbox_getoutlet(O(b), 3));

    {
        kivtest::PostCapture cap;
        // Valid numbers run from 0 to JBOGUS_MAXPORTS - 1, so this one lies just past the end. The
        // three refusals post two lines in all and add no port.
        EXPECT_EQ(jbogus_makeoutlet(O(b), JBOGUS_MAXPORTS), nullptr);
        EXPECT_EQ(jbogus_makeinlet(O(b), 5000000), nullptr);
        EXPECT_EQ(jbogus_makeinlet(O(b), -1), nullptr);
        EXPECT_EQ(cap.lines().size(), 2u);
    }
    EXPECT_EQ(jbox_numoutlets(O(b)), 4);
    // The last valid number is accepted and fills the outlets from 4 up to the cap in one call.
    EXPECT_NE(jbogus_makeoutlet(O(b), JBOGUS_MAXPORTS - 1), nullptr);
    EXPECT_EQ(jbox_numoutlets(O(b)), JBOGUS_MAXPORTS);

    // Messages into the placeholder are swallowed.
    Thing *src = w.thing(9, 0, 1);
    ASSERT_EQ(outlet_add(outlet_nth(src, 0), in2), 0);
    outlet_int(outlet_nth(src, 0), 5);
    outlet_bang(outlet_nth(src, 0));
}

} // namespace

// Placeholder boxes and cord helpers inside a real patcher.
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/objbox.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace {

symbol *dsym(t_dictionary *d, const char *k)
{
    symbol *v = nullptr;
    dictionary_getsym(d, gensym(k), &v);
    return v;
}

// Returns -12345 for a missing entry, so that it cannot pass for one of the expected values.
t_atom_long dlong(t_dictionary *d, const char *k)
{
    t_atom_long v = -12345;
    dictionary_getlong(d, gensym(k), &v);
    return v;
}

// Works with a real patcher that owns the boxes and cords, so the tests free only the dictionaries
// they make. The classes are set up before the first patcher is built.
class PlaceholderBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(inout_init(), KERNEL_ERR_NONE);
        jsonreader_initclass();
        jpatcher_initclass();
        jbogus_initclass();
        jpatchline_initclass();
        jinlet_initclass();
        joutlet_initclass();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // The patcher is still null when SetUp stops early.
        if (patcher)
            object_free(patcher);
    }
    t_dictionary *parse(const std::string &json)
    {
        return patcherprobe::dictFromJson(json);
    }
    // Builds the box from a dictionary that is freed right away. What a test reads later therefore
    // has to be the box's own copy.
    t_object *placeholder(const std::string &json, const char *cls)
    {
        t_dictionary *d = parse(json);
        t_object *box = nullptr;
        {
            kivtest::PostCapture cap;
            box = jpatcher_makejuibogus(patcher, gensym(cls), d);
        }
        object_free(d);
        return box;
    }
    // A patcher without a cord list counts as having no cords.
    long cordCount()
    {
        auto *p = reinterpret_cast<t_jpatcher *>(patcher);
        return p->linelist ? long(linklist_getsize(p->linelist)) : 0;
    }
    t_object *patcher = nullptr;
};

// The dictionary's plain entries become attributes of the box and are written back on saving. The
// saved class name is the one that was asked for, not juibogus, so the data still names the real
// class.
TEST_F(PlaceholderBox, KeepsItsDictionaryAndWritesItBack)
{
    t_object *box = placeholder(
        R"({"patching_rect":[10,20,60,30],"size":40,"bgcolor":[1,0,0,1],"name":"a b",)"
        R"("extra":{"k":7}})",
        "kivtest_nosuchclass");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(object_classname(box), gensym("juibogus"));
    auto *x = reinterpret_cast<t_juibogus *>(box);
    EXPECT_EQ(x->b.bogus, 1);
    EXPECT_EQ(x->realclass, gensym("kivtest_nosuchclass"));
    EXPECT_EQ(x->b.object, box) << "the box stands for itself";
    EXPECT_EQ(x->b.patching_rect.width, 60);
    EXPECT_EQ(jbox_numinlets(box), 1);
    EXPECT_EQ(jbox_getinlet(box, 0), box);
    EXPECT_EQ(jbox_numoutlets(box), 0);
    EXPECT_EQ(object_attr_getlong(box, gensym("size")), 40);
    // The attribute carries a mark of its own, which tells it apart from those that belong to the
    // class.
    EXPECT_EQ(object_attr_attr_getlong(box, gensym("size"), gensym("bogus")), 1);
    EXPECT_EQ(object_attr_get(box, gensym("#P")), nullptr);

    symbol *name = nullptr;
    object_method(box, gensym("postname"), &name);
    EXPECT_EQ(name, gensym("kivtest_nosuchclass"));
    // The one-letter start text has to be overwritten in full for the comparison to hold.
    char help[MAX_FILENAME_CHARS] = "x";
    object_method(box, gensym("helpname"), help);
    EXPECT_STREQ(help, "kivtest_nosuchclass");

    // Messages are swallowed.
    object_method_long(box, gensym("int"), 3, nullptr);
    object_method(box, gensym("bang"));

    t_dictionary *whole = dictionary_new();
    jbox_appendtodictionary(box, whole);
    // The entries may lie directly in the dictionary or one level down under box, and the checks
    // accept either. The inner one belongs to whole, so a single free at the end is enough.
    t_dictionary *out = whole;
    t_object *bd = nullptr;
    if (dictionary_getdictionary(whole, gensym("box"), &bd) == KERNEL_ERR_NONE && bd)
        out = reinterpret_cast<t_dictionary *>(bd);
    EXPECT_EQ(dsym(out, "kivclass"), gensym("kivtest_nosuchclass"));
    EXPECT_EQ(dlong(out, "size"), 40);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(out, gensym("bgcolor"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av), 1.0);
    EXPECT_EQ(atom_getfloat(av + 1), 0.0);
    EXPECT_EQ(dsym(out, "name"), gensym("a b"));
    // Sub-dictionaries are not kept as attributes (see the placeholder class).
    EXPECT_EQ(dictionary_hasentry(out, gensym("extra")), 0);
    object_free(whole);
}

TEST_F(PlaceholderBox, CordsGrowItsPortsAndCordHelpersWork)
{
    t_object *ph = placeholder(R"({"patching_rect":[10,20,60,30]})", "kivtest_nosuchclass");
    t_object *other = placeholder(R"({"patching_rect":[200,100,60,30]})", "kivtest_nosuchclass2");
    ASSERT_NE(ph, nullptr);
    ASSERT_NE(other, nullptr);
    // Neither port exists yet. Connecting outlet 3 to inlet 2 makes outlets 0 to 3 on one side and
    // the two missing inlets on the other.
    EXPECT_EQ(jpatcher_connectobj(patcher, ph, 3, other, 2, 0, 0), 0);
    ASSERT_EQ(cordCount(), 1);
    EXPECT_EQ(jbox_numoutlets(ph), 4) << "outlets 0 to 3 are made";
    EXPECT_EQ(jbox_numinlets(other), 3) << "inlet 0 is the box, then two more";
    t_jpatchline *cord = jpatcher_getpatchline(patcher, ph, 3, other, 2);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(cord->outlet, jbox_getoutlet(ph, 3));
    EXPECT_EQ(cord->inlet, jbox_getinlet(other, 2));

    // Unplugging clears the cord's port pointer but keeps the cord in the patcher's list, so
    // plugging in can find the same outlet again.
    jbox_unpluglines(ph);
    EXPECT_EQ(cord->outlet, nullptr);
    EXPECT_EQ(cordCount(), 1);
    jbox_pluginlines(ph);
    EXPECT_EQ(cord->outlet, jbox_getoutlet(ph, 3));
    EXPECT_EQ(cordCount(), 1);

    t_atom a;
    // The helpers take the box in an atom and free the cord only if that box is at the end they
    // check. Here ph is the source, so the inlet helper leaves the cord and the outlet helper
    // removes it.
    atom_setobj(&a, ph);
    jbox_freelineifattachedtoinlet(cord, nullptr, nullptr, &a);
    EXPECT_EQ(cordCount(), 1) << "the box is the cord's source, not its destination";
    jbox_freelineifattachedtooutlet(cord, nullptr, nullptr, &a);
    EXPECT_EQ(cordCount(), 0);

    // A cord whose port can no longer be found is freed when plugged in again.
    EXPECT_EQ(jpatcher_connectobj(patcher, ph, 0, other, 1, 0, 0), 0);
    // The earlier cord was freed above, so the pointer has to be fetched anew.
    cord = jpatcher_getpatchline(patcher, ph, 0, other, 1);
    ASSERT_NE(cord, nullptr);
    jbox_unpluglines(other);
    // ph has four outlets from the first cord. The rest move down after each removal, so number 0
    // is deleted four times.
    outlet_delete(outlet_nth(ph, 0));
    outlet_delete(outlet_nth(ph, 0));
    outlet_delete(outlet_nth(ph, 0));
    outlet_delete(outlet_nth(ph, 0));
    // With the mark still set, plugging in would make the missing outlet again and the cord would
    // survive.
    reinterpret_cast<t_jbox *>(ph)->bogus = 0; // no growing back
    {
        kivtest::PostCapture cap;
        jbox_pluginlines(other);
    }
    EXPECT_EQ(cordCount(), 0);
}

TEST_F(PlaceholderBox, InletAndOutletBoxesAnswerTheirPorts)
{
    t_dictionary *d = parse(R"({"patching_rect":[300,10,25,25]})");
    // Stored by reference, so freeing the dictionary below leaves the fixture's patcher alive.
    // Both boxes are built from this one dictionary and so share x 300.
    dictionary_appendobject_flags(d, gensym("#P"), patcher, DICTIONARY_FLAG_REF);
    t_atom a;
    atom_setobj(&a, d);
    auto *in = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("inlet"), 1, &a));
    auto *out = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("outlet"), 1, &a));
    object_free(d);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    t_inlet *port = nullptr;
    EXPECT_EQ(jinlet_get_inlet(in, &port), KERNEL_ERR_NONE);
    ASSERT_NE(port, nullptr);
    // The patcher itself takes inlet position 0, so its first port is number 1. Outlets have no
    // such entry and start at 0.
    EXPECT_EQ(port, inlet_nth(patcher, 1));
    EXPECT_EQ(jbox_jinlet_x(port), 300);
    t_outlet *oport = nullptr;
    EXPECT_EQ(joutlet_get_outlet(out, &oport), KERNEL_ERR_NONE);
    EXPECT_EQ(oport, outlet_nth(patcher, 0));
    EXPECT_EQ(jbox_joutlet_x(oport), 300);

    // The dummy value shows that a failed request also clears the result.
    t_outlet *none = reinterpret_cast<t_outlet *>(1);
    EXPECT_NE(joutlet_get_outlet(in, &none), KERNEL_ERR_NONE) << "an inlet box has no outlet attribute";
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(jbox_jinlet_x(nullptr), 0);
}

} // namespace
