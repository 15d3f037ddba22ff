// Patch cord geometry on real boxes: end points, midpoints set with
// snapping, editing the trail, straight ends, the hit test, "lineup" and
// "route" around boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/arrange_fixture.h"
#include "tests/jpatcherlib/model/notify_view.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace arrangetest;

struct CordGeometry : Fixture {
    // A cord from an outlet that ends nowhere yet (as while one is drawn).
    t_jpatchline *pending(const char *from)
    {
        jpatchline_initclass();
        std::vector<t_atom> av(3);
        atom_setobj(&av[0], patcher);
        atom_setobj(&av[1], box(from));
        atom_setlong(&av[2], 0);
        auto *c = static_cast<t_jpatchline *>(object_new_typed(CLASS_NOBOX, gensym("jpatchline"), 3, av.data()));
        if (c)
            made.push_back(c);
        return c;
    }
    void TearDown() override
    {
        for (t_jpatchline *c : made)
            object_free(c);
        Fixture::TearDown();
    }

    static std::vector<double> mids(t_jpatchline *c)
    {
        return std::vector<double>(c->trail->points, c->trail->points + 2 * c->trail->count);
    }
    static std::vector<double> attr(t_jpatchline *c, const char *name)
    {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<double> out;
        if (object_attr_getvalueof(c, gensym(name), &ac, &av) == KERNEL_ERR_NONE)
            for (long i = 0; i < ac; ++i)
                out.push_back(atom_getfloat(av + i));
        if (av)
            sysmem_freeptr(av);
        return out;
    }
    static void setMidpoints(t_jpatchline *c, const std::vector<double> &v)
    {
        std::vector<t_atom> av(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            atom_setfloat(&av[i], v[i]);
        object_attr_setvalueof(c, gensym("midpoints"), long(av.size()), av.data());
    }
    static t_pt start(t_jpatchline *c)
    {
        t_pt p{};
        EXPECT_EQ(jpatchline_getstartpoint(c, &p.x, &p.y), 0);
        return p;
    }
    static t_pt end(t_jpatchline *c)
    {
        t_pt p{};
        EXPECT_EQ(jpatchline_getendpoint(c, &p.x, &p.y), 0);
        return p;
    }
    long hit(t_jpatchline *c, double x, double y, double w, double h)
    {
        std::vector<t_atom> av(4);
        atom_setfloat(&av[0], x);
        atom_setfloat(&av[1], y);
        atom_setfloat(&av[2], w);
        atom_setfloat(&av[3], h);
        t_atom rv;
        EXPECT_EQ(object_method_typed(c, gensym("hittest"), 4, av.data(), &rv), KERNEL_ERR_NONE);
        return long(atom_getlong(&rv));
    }

    std::vector<t_jpatchline *> made;
};

TEST_F(CordGeometry, EndPointsAreTheMiddlesOfTheOutletBottomAndInletTop)
{
    make({{"a", 100, 100, 80, 22}, {"b", 300, 240, 60, 22}}, {{"a", 0, "b", 0, {}}});
    t_jpatchline *c = cordFrom("a");
    ASSERT_NE(c, nullptr);
    t_rect out{}, in{};
    ASSERT_EQ(jbox_ioplacement(box("a"), nullptr, 0, &out, nullptr, 1), 0);
    ASSERT_EQ(jbox_ioplacement(box("b"), nullptr, 0, &in, nullptr, 0), 0);
    t_pt s = start(c), e = end(c);
    EXPECT_DOUBLE_EQ(s.x, 100 + out.x + out.width * 0.5);
    EXPECT_DOUBLE_EQ(s.y, 100 + out.y + out.height - 1);
    EXPECT_DOUBLE_EQ(e.x, 300 + in.x + in.width * 0.5);
    EXPECT_DOUBLE_EQ(e.y, 240 + in.y);
    EXPECT_GT(s.y, 110.0) << "at the bottom of the box";
    EXPECT_LT(e.y, 245.0) << "at the top of the box";

    EXPECT_EQ(attr(c, "startpoint"), (std::vector<double>{s.x, s.y}));
    EXPECT_EQ(attr(c, "endpoint"), (std::vector<double>{e.x, e.y}));
    EXPECT_TRUE(attr(c, "midpoints").empty());
    EXPECT_EQ(attr(c, "allpoints"), (std::vector<double>{s.x, s.y, e.x, e.y}));
    setMidpoints(c, {s.x, 200, e.x, 200});
    EXPECT_EQ(attr(c, "allpoints"), (std::vector<double>{s.x, s.y, s.x, 200, e.x, 200, e.x, e.y}));

    // A pending cord ends at its last midpoint, and has no end without one.
    t_jpatchline *p = pending("b");
    ASSERT_NE(p, nullptr);
    double x = 7, y = 7;
    EXPECT_EQ(jpatchline_getendpoint(p, &x, &y), -1);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(jpatchline_insertsegment(p, -1, 10, 20), 0);
    EXPECT_EQ(jpatchline_insertsegment(p, -1, 30, 40), 0);
    t_pt pe = end(p);
    EXPECT_EQ(pe.x, 30);
    EXPECT_EQ(pe.y, 40);
    EXPECT_EQ(attr(p, "allpoints").size(), 6u) << "start point and two midpoints";
}

TEST_F(CordGeometry, SettingMidpointsSnapsEachToThePointBefore)
{
    make({{"a", 100, 100, 80, 22}});
    t_jpatchline *c = pending("a");
    ASSERT_NE(c, nullptr);
    t_pt s = start(c);
    struct Case {
        double thresh;
        std::vector<double> in, out; // relative to the start point
    } cases[] = {
        // Near-vertical under the outlet takes its x; a near-level run levels.
        {6, {2, 30, 52, 32}, {0, 30, 52, 30}},
        // The segment under the outlet is never levelled.
        {6, {40, 3, 90, 60}, {40, 3, 90, 60}},
        // Too far off to snap.
        {6, {20, 30, 60, 37}, {20, 30, 60, 37}},
        // Without a threshold nothing snaps; the ends still straighten
        // within 6 pixels of the outlet.
        {0, {20, 30, 60, 32}, {20, 30, 60, 32}},
        {0, {5, 30, 60, 32}, {0, 30, 60, 32}},
        // A trailing odd number is ignored.
        {6, {20, 30, 60, 37, 99}, {20, 30, 60, 37}},
    };
    for (const Case &k : cases) {
        c->straightthresh = k.thresh;
        std::vector<double> in;
        for (size_t i = 0; i < k.in.size(); ++i)
            in.push_back(k.in[i] + (i % 2 ? s.y : s.x));
        setMidpoints(c, in);
        std::vector<double> got = mids(c);
        ASSERT_EQ(got.size(), k.out.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_DOUBLE_EQ(got[i] - (i % 2 ? s.y : s.x), k.out[i]) << k.thresh << " #" << i;
    }

    // The patcher's paste offset shifts the points being set.
    c->straightthresh = 0;
    jpatcher_setoffset(patcher, 100, 50);
    setMidpoints(c, {s.x - 60, s.y + 10});
    jpatcher_setoffset(patcher, 0, 0);
    EXPECT_EQ(mids(c), (std::vector<double>{s.x + 40, s.y + 60}));
    setMidpoints(c, {});
    EXPECT_EQ(c->trail->count, 0);
}

TEST_F(CordGeometry, EditingTheTrail)
{
    make({{"a", 100, 100, 80, 22}});
    t_jpatchline *c = pending("a");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(jpatchline_setmidpoint(c, 0, 1, 1), -1) << "no midpoints";
    EXPECT_EQ(jpatchline_removesegment(c, 0), 0);

    // Appending (index -1 or past the end), inserting, growing a full trail.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(jpatchline_insertsegment(c, i % 2 ? -1 : 99, 10.0 * i, 500), 0);
    EXPECT_EQ(c->trail->capacity, 10);
    ASSERT_EQ(jpatchline_insertsegment(c, 1, -5, -6), 0);
    EXPECT_EQ(c->trail->capacity, 30);
    EXPECT_EQ(c->trail->count, 11);
    std::vector<double> m = mids(c);
    EXPECT_EQ((std::vector<double>(m.begin(), m.begin() + 6)), (std::vector<double>{0, 500, -5, -6, 10, 500}));
    EXPECT_EQ(m[20], 90);

    // Removing: index 99 is the last, an index in range that point.
    ASSERT_EQ(jpatchline_removesegment(c, 99), 0);
    ASSERT_EQ(jpatchline_removesegment(c, 1), 0);
    m = mids(c);
    EXPECT_EQ(m.size(), 18u);
    EXPECT_EQ(m[2], 10);
    EXPECT_EQ(m.back(), 500);
    EXPECT_EQ(m[m.size() - 2], 80);

    // "setmidpoint": out of range means the last; snapping to the one before.
    c->straightthresh = 6;
    ASSERT_EQ(jpatchline_setmidpoint(c, -3, 74, 800), 0);
    m = mids(c);
    EXPECT_EQ(m[m.size() - 2], 70) << "near-vertical from (70, 500)";
    EXPECT_EQ(m.back(), 800);
}

TEST_F(CordGeometry, EveryChangeOfPointsTellsTheViews)
{
    make({{"a", 100, 100, 80, 22}, {"b", 300, 300, 80, 22}}, {{"a", 0, "b", 0, {}}});
    t_jpatchline *c = cordFrom("a");
    ASSERT_NE(c, nullptr);
    std::vector<std::string> log;
    notifytest::View *v = notifytest::addView(patcher, &log);
    auto call = [&](const char *msg, std::vector<double> args) {
        std::vector<t_atom> av(args.size());
        for (size_t i = 0; i < av.size(); ++i)
            atom_setfloat(&av[i], args[i]);
        t_atom rv;
        object_method_typed(c, gensym(msg), long(av.size()), av.data(), &rv);
    };
    struct Case {
        const char *what;
        std::function<void()> op;
        long told;
    } cases[] = {
        {"insertsegment", [&] { call("insertsegment", {-1, 150, 200}); }, 1},
        {"insertsegment again", [&] { call("insertsegment", {-1, 250, 200}); }, 1},
        {"setmidpoint", [&] { call("setmidpoint", {1, 260, 200}); }, 1},
        {"offsetmidpoints", [&] { call("offsetmidpoints", {5, 5}); }, 1},
        {"movesegment", [&] { call("movesegment", {1, 0, 10}); }, 1},
        {"movesegment refused", [&] { call("movesegment", {0, 0, 10}); }, 0},
        {"midpoints setter (the trail, then the attribute)", [&] { setMidpoints(c, {200, 200, 250, 200}); }, 2},
        {"straighten with nothing to do", [&] { call("straighten", {}); }, 0},
        {"removesegment", [&] { call("removesegment", {0}); }, 1},
        {"lineup", [&] { object_method(c, gensym("lineup")); }, 2},
        {"route", [&] { object_method(c, gensym("route")); }, 2},
    };
    for (const Case &k : cases) {
        log.clear();
        k.op();
        EXPECT_EQ(std::count(log.begin(), log.end(), "linenotify:linechanged:other"), k.told) << k.what;
    }
    object_free(v);
}

TEST_F(CordGeometry, MovingSegmentsKeepsTheirDirection)
{
    make({{"a", 100, 100, 80, 22}});
    t_jpatchline *c = pending("a");
    ASSERT_NE(c, nullptr);
    const std::vector<double> shape = {0, 0, 0, 50, 80, 50, 90, 90};
    struct Case {
        std::vector<double> args;
        long answer;
        std::vector<double> after;
    } cases[] = {
        {{1, 7, 9}, 0, {7, 0, 7, 50, 80, 50, 90, 90}},        // vertical: sideways only
        {{2, 7, 9}, 0, {0, 0, 0, 59, 80, 59, 90, 90}},        // horizontal: up and down only
        {{3, 7, 9}, 0, {0, 0, 0, 50, 87, 59, 97, 99}},        // slanted: both ways
        {{1, 7, 9, 1}, 0, {7, 9, 7, 59, 80, 50, 90, 90}},     // free
        {{0, 7, 9}, -1, shape},                               // before the first
        {{4, 7, 9}, -1, shape},                               // index equal to the count
        {{1, 7}, -1, shape},                                  // too few arguments
    };
    for (const Case &k : cases) {
        c->straightthresh = 0;
        setMidpoints(c, {});
        for (size_t i = 0; i < shape.size(); i += 2)
            jpatchline_insertsegment(c, -1, shape[i], shape[i + 1]);
        std::vector<t_atom> av(k.args.size());
        for (size_t i = 0; i < av.size(); ++i)
            atom_setfloat(&av[i], k.args[i]);
        t_atom rv;
        object_method_typed(c, gensym("movesegment"), long(av.size()), av.data(), &rv);
        EXPECT_EQ(atom_getlong(&rv), k.answer) << k.args[0];
        EXPECT_EQ(mids(c), k.after) << k.args[0];
    }
}

TEST_F(CordGeometry, EndSegmentsStayVerticalWhenBoxesMove)
{
    make({{"a", 100, 100, 80, 22}, {"b", 300, 300, 80, 22}}, {{"a", 0, "b", 0, {}}});
    t_jpatchline *c = cordFrom("a");
    ASSERT_NE(c, nullptr);
    t_pt s = start(c), e = end(c);
    // Within 6 pixels of the ends: the first and last midpoints take their x.
    setMidpoints(c, {s.x + 5, 200, e.x - 5, 210});
    EXPECT_TRUE(c->straightstart);
    EXPECT_TRUE(c->straightend);
    EXPECT_EQ(mids(c), (std::vector<double>{s.x, 200, e.x, 210}));

    // Moving one end box drags its end segment along; the other stays.
    t_rect r = jb("b")->patching_rect;
    r.x += 40;
    jbox_set_patching_rect(box("b"), &r);
    EXPECT_EQ(mids(c), (std::vector<double>{s.x, 200, e.x + 40, 210}));

    // Shifting the midpoints keeps both ends under their ports.
    ASSERT_EQ(jpatchline_offsetmidpoints(c, 15, 5), 0);
    EXPECT_EQ(mids(c), (std::vector<double>{s.x, 205, e.x + 40, 215}));

    // Far from the ends the flags clear and nothing follows the boxes.
    setMidpoints(c, {s.x + 30, 200, e.x + 10, 210});
    EXPECT_FALSE(c->straightstart);
    EXPECT_FALSE(c->straightend);
    r.x -= 40;
    jbox_set_patching_rect(box("b"), &r);
    EXPECT_EQ(mids(c), (std::vector<double>{s.x + 30, 200, e.x + 10, 210}));

    // A level first run is pulled under the outlet whatever its distance.
    setMidpoints(c, {s.x + 30, 200, e.x - 100, 200});
    EXPECT_EQ(c->trail->points[0], s.x);
}

TEST_F(CordGeometry, SegmentsMeetRectanglesByCrossingAnEdge)
{
    struct Case {
        t_pt a, b;
        long hits;
        const char *what;
    } cases[] = {
        {{0, 50}, {200, 50}, 1, "crosses through"},
        {{20, 30}, {40, 40}, 0, "wholly inside"},
        {{0, 0}, {5, 5}, 0, "outside, left and above"},
        {{200, 0}, {200, 200}, 0, "right of the right edge"},
        {{0, 5}, {30, 30}, 1, "ends inside"},
        {{20, 10}, {50, 10}, 0, "along the top edge (collinear)"},
        {{0, 10}, {200, 10}, 1, "along the top edge, through the corner"},
        {{0, 0}, {0, 100}, 0, "left of the left edge"},
    };
    t_rect r{10, 10, 100, 100};
    for (const Case &k : cases)
        EXPECT_EQ(jpatchline_lineintersectsrect(&k.a, &k.b, &r), k.hits) << k.what;

    struct Lines {
        float v[8];
        long meet;
        const char *what;
    } lines[] = {
        {{0, 0, 10, 10, 0, 10, 10, 0}, 1, "crossing"},
        {{0, 0, 10, 10, 10, 10, 20, 0}, 1, "end of one is start of the other"},
        {{0, 0, 10, 0, 20, 0, 30, 0}, 0, "collinear apart"},
        {{0, 0, 10, 0, 5, 0, 30, 0}, 0, "collinear overlapping"},
        {{1, 1, 1, 1, 0, 0, 5, 5}, 0, "zero length (on the other)"},
        {{0, 0, 10, 0, 0, 5, 10, 5}, 0, "parallel apart"},
        {{0, 0, 4, 4, 5, 0, 10, -5}, 0, "would meet beyond the ends"},
    };
    for (const Lines &k : lines)
        EXPECT_EQ(juce_lineIntersection(k.v[0], k.v[1], k.v[2], k.v[3], k.v[4], k.v[5], k.v[6], k.v[7]), k.meet)
            << k.what;
}

TEST_F(CordGeometry, HitTestNamesTheSegment)
{
    make({{"a", 100, 100, 80, 22}, {"b", 100, 400, 80, 22}}, {{"a", 0, "b", 0, {}}});
    t_jpatchline *c = cordFrom("a");
    ASSERT_NE(c, nullptr);
    t_pt s = start(c), e = end(c);
    ASSERT_EQ(s.x, e.x) << "one above the other";

    // No midpoints: a straight vertical cord. A square crossing it hits,
    // a rectangle around the whole cord crosses nothing.
    EXPECT_EQ(hit(c, s.x - 1.5, 250, 3, 3), 0);
    EXPECT_EQ(hit(c, s.x + 20, 250, 3, 3), -1);
    EXPECT_EQ(hit(c, s.x - 50, s.y - 50, 100, e.y - s.y + 100), -1);

    setMidpoints(c, {s.x, 200, s.x + 200, 200, s.x + 200, 300, s.x, 300});
    ASSERT_EQ(c->trail->count, 4);
    struct Case {
        double x, y;
        long seg;
    } cases[] = {
        {s.x, 150, 0},       // outlet to midpoint 0
        {s.x + 100, 200, 1}, // the top run
        {s.x + 200, 250, 2}, // the right side
        {s.x + 100, 300, 3}, // the bottom run
        {s.x, 350, 4},       // into the inlet
        {s.x, 250, -1},      // where the straight cord was
    };
    for (const Case &k : cases)
        EXPECT_EQ(hit(c, k.x - 1.5, k.y - 1.5, 3, 3), k.seg) << k.x << "," << k.y;

    // Fewer than four numbers fail.
    std::vector<t_atom> av(3);
    for (t_atom &a : av)
        atom_setfloat(&a, 1);
    t_atom rv;
    EXPECT_NE(object_method_typed(c, gensym("hittest"), 3, av.data(), &rv), KERNEL_ERR_NONE);
}

TEST_F(CordGeometry, LineupMakesARightAngledShape)
{
    make({{"a", 100, 100, 80, 22}, {"below", 300, 300, 80, 22}, {"above", 20, 20, 60, 22}},
         {{"a", 0, "below", 0, {}}});
    t_jpatchline *down = cordFrom("a");
    ASSERT_NE(down, nullptr);
    t_pt s = start(down), e = end(down);
    EXPECT_EQ(object_method(down, gensym("lineup")), nullptr);
    double m = (s.y + e.y) * 0.5;
    EXPECT_EQ(mids(down), (std::vector<double>{s.x, m, e.x, m}));

    ASSERT_EQ(jpatcher_connectobj(patcher, box("below"), 0, box("above"), 0, 0, 0), 0);
    t_jpatchline *up = cordFrom("below");
    ASSERT_NE(up, nullptr);
    s = start(up);
    e = end(up);
    ASSERT_EQ(jpatchline_lineup(up), 0);
    double h = (s.x + e.x) * 0.5;
    EXPECT_EQ(mids(up), (std::vector<double>{s.x, s.y + 10, h, s.y + 10, h, e.y - 10, e.x, e.y - 10}));
}

// Whether the polyline from the start point through the midpoints to the
// end point crosses into the rectangle.
bool crosses(t_jpatchline *c, const t_rect &r)
{
    std::vector<t_pt> p;
    t_pt s{}, e{};
    jpatchline_getstartpoint(c, &s.x, &s.y);
    jpatchline_getendpoint(c, &e.x, &e.y);
    p.push_back(s);
    for (long i = 0; i < c->trail->count; ++i)
        p.push_back(t_pt{c->trail->points[2 * i], c->trail->points[2 * i + 1]});
    p.push_back(e);
    for (size_t i = 0; i + 1 < p.size(); ++i)
        if (jpatchline_lineintersectsrect(&p[i], &p[i + 1], &r))
            return true;
    return false;
}

TEST_F(CordGeometry, RouteGoesAroundABoxWithVerticalEnds)
{
    make({{"a", 100, 100, 80, 22}, {"wall", 40, 200, 300, 40}, {"c", 120, 400, 80, 22}},
         {{"a", 0, "c", 0, {}}});
    t_jpatchline *c = cordFrom("a");
    ASSERT_NE(c, nullptr);
    t_rect wall = jb("wall")->patching_rect;
    ASSERT_TRUE(crosses(c, wall)) << "the direct cord runs through the wall";

    EXPECT_EQ(object_method(c, gensym("route")), nullptr);
    ASSERT_GE(c->trail->count, 2);
    EXPECT_FALSE(crosses(c, wall));
    t_pt s = start(c), e = end(c);
    std::vector<double> m = mids(c);
    EXPECT_EQ(m[0], s.x) << "leaves the outlet vertically";
    EXPECT_GT(m[1], s.y);
    EXPECT_EQ(m[m.size() - 2], e.x) << "enters the inlet vertically";
    EXPECT_LT(m.back(), e.y);
    // Right angles only, and on the 3-pixel grid apart from the ends.
    for (size_t i = 2; i < m.size(); i += 2)
        EXPECT_TRUE(m[i] == m[i - 2] || m[i + 1] == m[i - 1]) << "segment " << i / 2;
    for (size_t i = 1; i < m.size(); i += 2)
        EXPECT_EQ(long(m[i]) % 3, 0) << i;
    bool wentAround = false;
    for (size_t i = 0; i < m.size(); i += 2)
        wentAround |= m[i] < wall.x || m[i] > wall.x + wall.width;
    EXPECT_TRUE(wentAround);
}

TEST_F(CordGeometry, RouteIgnoresAPanelBehindAnEnd)
{
    // "panel" spans the way down from "a"; when it wholly holds "a" it is a
    // background, otherwise an obstacle the cord leaves by the nearest side.
    // The second layout sits 1,000 pixels to the right of the first.
    make({{"panel", 80, 50, 400, 300}, {"a", 100, 100, 80, 22}, {"c", 100, 500, 80, 22},
          {"panel2", 1080, 50, 400, 300}, {"a2", 1100, 40, 80, 22}, {"c2", 1100, 500, 80, 22}},
         {{"a", 0, "c", 0, {}}, {"a2", 0, "c2", 0, {}}});
    struct Case {
        const char *from;
        double panelLeft;
        bool detour;
    } cases[] = {{"a", 80, false}, {"a2", 1080, true}};
    for (const Case &k : cases) {
        t_jpatchline *c = cordFrom(k.from);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(jpatchline_route(c), 0);
        bool left = false;
        for (long i = 0; i < c->trail->count; ++i)
            left |= c->trail->points[2 * i] < k.panelLeft;
        EXPECT_EQ(left, k.detour) << k.from;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
