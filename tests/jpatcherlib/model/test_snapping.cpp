// Grid and box snapping, the nearest inlet or outlet, and the next box in
// a direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jboxports.h"
#include "kiv/jpatcherarrange.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/arrange_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace arrangetest;

using Snapping = Fixture;

TEST_F(Snapping, GridRoundsHalvesAwayFromZero)
{
    // No step below 1 can be set; a cleared one leaves its coordinate alone.
    reinterpret_cast<t_jpatcher *>(patcher)->gridsize[0] = 15;
    reinterpret_cast<t_jpatcher *>(patcher)->gridsize[1] = 0;
    struct Case {
        double in, out;
    } cases[] = {{7, 0}, {8, 15}, {-7, 0}, {-8, -15}, {7.5, 15}, {-7.5, -15}, {0, 0}, {31, 30}};
    for (const Case &k : cases) {
        double x = k.in, y = k.in;
        jpatcher_snappointtogrid(patcher, &x, &y);
        EXPECT_DOUBLE_EQ(x, k.out) << k.in;
        EXPECT_DOUBLE_EQ(y, k.in) << "a step of 0 leaves y";
    }
    double x = 8;
    jpatcher_snappointtogrid(patcher, &x, nullptr);
    EXPECT_DOUBLE_EQ(x, 15);
}

TEST_F(Snapping, PointSticksToTheEdgeOrCentreOfANearBox)
{
    make({{"a", 100, 50, 40, 20}, {"b", 300, 300, 60, 30}});
    struct Case {
        long mode;
        double x, y;
        const char *box;
        double sx, sy;
    } cases[] = {
        {6, 118, 0, "a", 120, 0},    // horizontal centre
        {1, 97, 0, "a", 100, 0},     // left edge
        {3, 362, 0, "b", 360, 0},    // right edge
        {2, 0, 53, "a", 0, 50},      // top edge
        {4, 0, 328, "b", 0, 330},    // bottom edge
        {5, 0, 61, "a", 0, 60},      // vertical centre
        {6, 200, 0, "-", 200, 0},    // nothing within the threshold
        {7, 120, 60, "-", 120, 60},  // no such mode
    };
    for (const Case &k : cases) {
        double x = k.x, y = k.y;
        t_object *got = jpatcher_snappointtoobject(patcher, nullptr, &x, &y, 0, nullptr, 5, 0, nullptr, k.mode);
        EXPECT_EQ(idOf(got), k.box) << k.mode;
        EXPECT_DOUBLE_EQ(x, k.sx) << k.mode;
        EXPECT_DOUBLE_EQ(y, k.sy) << k.mode;
    }

    // The dragged boxes themselves and boxes out of sight are no targets.
    std::vector<t_atom> dragged = atoms({"a"});
    double x = 118, y = 0;
    EXPECT_EQ(jpatcher_snappointtoobject(patcher, nullptr, &x, &y, 0, nullptr, 5, 1, dragged.data(), 6), nullptr);
    View *v = canvasView({0, 0, 200, 200});
    x = 328, y = 0;
    EXPECT_EQ(jpatcher_snappointtoobject(patcher, &v->ob, &x, &y, 0, nullptr, 5, 0, nullptr, 6), nullptr);
    x = 118;
    EXPECT_EQ(idOf(jpatcher_snappointtoobject(patcher, &v->ob, &x, &y, 0, nullptr, 5, 0, nullptr, 6)), "a");
}

TEST_F(Snapping, NearestInletTakesTheFirstOfEqualsAndOnlyConnectablePorts)
{
    make({{"src", 0, 0, 80, 22}, {"left", 0, 100, 80, 22}, {"right", 200, 100, 80, 22}},
         {{"src", 0, "left", 0, {}}});
    t_rect pr{};
    double radius = 0;
    ASSERT_EQ(jbox_ioplacement(box("left"), nullptr, 0, &pr, &radius, 0), 0);
    double leftX = pr.x + pr.width / 2, rightX = 200 + pr.x + pr.width / 2, inletY = 100 + pr.y + pr.height / 2;
    double middle = (leftX + rightX) / 2;
    std::vector<t_atom> all = atoms({"src", "left", "right"});
    t_object *found = nullptr;
    long index = 5;
    ASSERT_EQ(jpatcher_nearestinlet(patcher, nullptr, 3, all.data(), &found, &index, middle, inletY), 0);
    EXPECT_EQ(idOf(found), "left") << "equally near: the first listed";
    EXPECT_EQ(index, 0);

    // src's outlet already feeds "left": only "right" can take another cord.
    jpatcher_nearestconnectableinlet(patcher, nullptr, box("src"), 0, 3, all.data(), leftX, inletY, &found, &index);
    EXPECT_EQ(idOf(found), "right");
    // And "left" can get a cord from no outlet but src's.
    jpatcher_nearestconnectableoutlet(patcher, nullptr, box("left"), 0, 3, all.data(), 0, 0, &found, &index);
    EXPECT_EQ(idOf(found), "right") << "src is nearer but already joined";

    jpatcher_nearestoutlet(patcher, nullptr, 3, all.data(), &found, &index, 5, 25);
    EXPECT_EQ(idOf(found), "src");
    EXPECT_EQ(jpatcher_nearestinlet(patcher, nullptr, 3, nullptr, &found, &index, 0, 0), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(index, -1);
}

TEST_F(Snapping, NextBoxPrefersBoxesInLineThenTheNearest)
{
    //          up
    //  left  [from]   inline ....... far
    //            near (below, overlapping from's x span)
    make({{"from", 100, 100, 40, 20},
          {"inline", 300, 105, 40, 20},
          {"near", 120, 200, 40, 20},
          {"far", 500, 100, 40, 20},
          {"up", 100, 0, 40, 20},
          {"left", 0, 110, 40, 20}});
    struct Case {
        long direction;
        const char *expected;
    } cases[] = {{4, "inline"}, {3, "left"}, {1, "up"}, {2, "near"}}; // down: "inline" is nearer, not in line
    for (const Case &k : cases) {
        t_object *next = nullptr;
        ASSERT_EQ(jpatcher_findnextbox(patcher, nullptr, box("from"), k.direction, 0, nullptr, &next), 0);
        EXPECT_EQ(idOf(next), k.expected) << k.direction;
    }
    // Among the listed boxes only; none to the left of the leftmost.
    std::vector<t_atom> some = atoms({"from", "near", "far"});
    t_object *next = nullptr;
    jpatcher_findnextbox(patcher, nullptr, box("from"), 4, 3, some.data(), &next);
    EXPECT_EQ(idOf(next), "far") << "in line beats nearer but not in line";
    jpatcher_findnextbox(patcher, nullptr, box("left"), 3, 0, nullptr, &next);
    EXPECT_EQ(next, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
