// What the geometry commands compute: lining up, spreading, sliding new
// boxes out of collisions, straightening cords and settling a drawing order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kivtest.h"
#include "jpatcherlib/model/geometry_plan.h"
#include "tests/jpatcherlib/model/arrange_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace arrangetest;
using namespace kiv::geometry;
using Strings = std::vector<std::string>;

class GeometryPlan : public Fixture {
protected:
    std::vector<t_jbox *> boxes(std::initializer_list<const char *> ids)
    {
        std::vector<t_jbox *> out;
        for (const char *id : ids)
            out.push_back(jb(id));
        return out;
    }
    // "id:x,y" of each placement, in the order given.
    static Strings placed(const std::vector<Placement> &ps)
    {
        Strings out;
        for (const Placement &p : ps) {
            char buf[96];
            snprintf(buf, sizeof(buf), "%s:%g,%g", jbox_get_id(&p.box->b_ob)->name, p.rect.x, p.rect.y);
            out.push_back(buf);
        }
        return out;
    }
    Strings order()
    {
        Strings out;
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        for (t_atom_long i = 0; i < linklist_getsize(x->boxlist); ++i)
            out.push_back(jbox_get_id(static_cast<t_object *>(linklist_getindex(x->boxlist, i)))->name);
        return out;
    }
    symbol *patching = gensym("patching_rect");
};

TEST_F(GeometryPlan, AlignTakesARowOrAColumnFromTheSpread)
{
    make({{"a", 10, 50, 20, 20}, {"b", 100, 40, 20, 20}, {"c", 200, 60, 20, 20}, {"d", 10, 300, 20, 20}});
    EXPECT_EQ(placed(alignBoxes(boxes({"a", "b", "c"}), patching)), (Strings{"a:10,50", "b:100,50", "c:200,50"}))
        << "x spread 190 over y spread 20: a row at the leftmost's y";
    EXPECT_EQ(placed(alignBoxes(boxes({"b", "d", "a"}), patching)), (Strings{"b:100,40", "d:100,300", "a:100,50"}))
        << "y spread 260 over x spread 90: a column at the topmost's x";
    EXPECT_EQ(placed(alignBoxes(boxes({"d", "a"}), patching)), (Strings{"d:10,300", "a:10,50"}))
        << "leftmost tie: the first listed";
}

TEST_F(GeometryPlan, AlignToAnEdgeOrCentre)
{
    make({{"a", 10, 50, 20, 10}, {"b", 100, 40, 60, 30}});
    struct Case {
        const char *word;
        Strings expected;
    } cases[] = {
        {"align_left", {"a:10,50", "b:10,40"}},    {"align_center", {"a:75,50", "b:55,40"}},
        {"align_right", {"a:140,50", "b:100,40"}}, {"align_top", {"a:10,40", "b:100,40"}},
        {"align_middle", {"a:10,50", "b:100,40"}}, {"align_bottom", {"a:10,60", "b:100,40"}},
        {"align_sideways", {}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(placed(alignBoxesTo(boxes({"a", "b"}), patching, gensym(k.word))), k.expected) << k.word;
}

TEST_F(GeometryPlan, DistributeSpreadsEquallyFromTheFirstBox)
{
    make({{"c", 100, 0, 20, 10}, {"a", 0, 5, 10, 10}, {"b", 20, 40, 10, 30}, {"o", 0, 0, 50, 50}});
    symbol *h = gensym("distribute_horizontally"), *v = gensym("distribute_vertically");
    EXPECT_EQ(placed(distributeBoxes(patcher, boxes({"c", "a", "b"}), patching, h)), (Strings{"b:50,40", "c:100,0"}))
        << "gap (120 - 40) / 2 = 40, in x order";
    EXPECT_EQ(placed(distributeBoxes(patcher, boxes({"c", "a", "b"}), patching, v)), (Strings{"a:0,20", "b:20,40"}))
        << "gap (70 - 50) / 2 = 10, in y order";
    EXPECT_EQ(placed(distributeBoxes(patcher, boxes({"o", "a", "b"}), patching, h)), (Strings{"a:50,5", "b:60,40"}))
        << "no room: a gap of 0, boxes side by side";
    EXPECT_TRUE(distributeBoxes(patcher, boxes({"c", "a", "b"}), patching, gensym("diagonally")).empty());
}

TEST_F(GeometryPlan, NewBoxesSlideRightPastWhatTheyMeet)
{
    make({{"new", 100, 100, 50, 20}, {"under", 90, 95, 40, 30}, {"next", 135, 100, 30, 20},
          {"clear", 200, 200, 30, 20}});
    // The probe (97..153) meets "under" and "next"; their span ends at 165;
    // the probe then starts at 165 and meets nothing more.
    EXPECT_DOUBLE_EQ(collisionShift(patcher, nullptr, boxes({"new"})), 165 - 97);
    EXPECT_DOUBLE_EQ(collisionShift(patcher, nullptr, boxes({"clear"})), 0) << "nothing in the way";

    // A wall 600 wide: sliding past it is too far, so nothing moves.
    t_rect wall{80, 90, 600, 40};
    jbox_set_patching_rect(box("under"), &wall);
    EXPECT_DOUBLE_EQ(collisionShift(patcher, nullptr, boxes({"new"})), 0);
}

TEST_F(GeometryPlan, CordsAtPortZeroAreStraightenedOncePerAnchor)
{
    // top feeds mid (inlet 0); mid feeds low (inlet 0).
    make({{"top", 100, 0, 80, 22}, {"mid", 130, 100, 80, 22}, {"low", 90, 200, 80, 22}},
         {{"top", 0, "mid", 0, {}}, {"mid", 0, "low", 0, {}}});
    std::map<std::string, double> x;
    int firsts = 0;
    long answer = lineUpConnections(
        patcher, boxes({"top", "mid", "low"}),
        [&](t_jbox *b, const t_rect &r) {
            x[jbox_get_id(&b->b_ob)->name] = r.x;
            jbox_set_patching_rect(&b->b_ob, &r);
        },
        [&] { ++firsts; });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(firsts, 1);
    // Whichever cord comes first makes its source the anchor; the other
    // cord's destination moves under its source, unless that destination
    // already anchored: at most one of mid and low moves per anchor.
    ASSERT_FALSE(x.empty());
    EXPECT_EQ(x.count("top"), 0u) << "a source moves only for a cord into a later inlet";
    t_rect t = jb("top")->patching_rect, m = jb("mid")->patching_rect, l = jb("low")->patching_rect;
    if (x.count("mid"))
        EXPECT_DOUBLE_EQ(m.x, t.x) << "same port geometry: lined up box edges";
    if (x.count("low"))
        EXPECT_DOUBLE_EQ(l.x, m.x);
}

TEST_F(GeometryPlan, DrawingOrderSettlesOrGivesUpOnContradictions)
{
    make({{"a", 0, 0, 10, 10}, {"b", 0, 0, 10, 10}, {"c", 0, 0, 10, 10}, {"d", 0, 0, 10, 10}});
    // The recorded order d, c, b, a, as the pairs a later undo sends.
    EXPECT_EQ(orderPairs({{box("d"), box("c")}, {box("c"), box("b")}, {box("b"), box("a")}, {box("a"), nullptr}}), 0);
    EXPECT_EQ(order(), (Strings{"d", "c", "b", "a"}));

    // a before b and b before a can never both hold: it stops, answering -1.
    EXPECT_EQ(orderPairs({{box("a"), box("b")}, {box("b"), box("a")}}), -1);
    EXPECT_EQ(orderPairs({}), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
