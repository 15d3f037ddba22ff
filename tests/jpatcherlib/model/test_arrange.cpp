// Box arrangement in a patcher: sorting sets of boxes, the nearest box and
// the hit test, the span of boxes and cords, moving with cords, snapping a
// dragged box to a straight cord, and removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherquery.h"
#include "kiv/msgtrace.h"
#include "kiv/pcontrol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/arrange_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace arrangetest;
using Strings = std::vector<std::string>;

using Arrange = Fixture;

// Sorts four boxes by position in both directions, with a and c sharing x 50 to expose the
// handling of ties. It then checks that a presentation view switches to the other rect and that
// entries without a box move to the end.
TEST_F(Arrange, SortingKeepsOrDropsTiesAsEachOrderSays)
{
    make({{"a", 50, 0, 10, 10}, {"b", 10, 30, 10, 10}, {"c", 50, 20, 10, 10}, {"d", 30, 10, 10, 10}});
    struct Case {
        const char *rect;
        bool x;
        long ascending;
        Strings expected;
    } cases[] = {
        {"patching_rect", true, 1, {"b", "d", "a", "c"}},  // equal x: a stays before c
        {"patching_rect", true, 0, {"c", "a", "d", "b"}},  // descending: the later of a, c first
        {"patching_rect", false, 1, {"a", "d", "c", "b"}},
        {"patching_rect", false, 0, {"b", "c", "d", "a"}},
    };
    for (const Case &k : cases) {
        std::vector<t_atom> av = atoms({"a", "b", "c", "d"});
        // The x and y variants share a signature, so one call below serves each row of the table.
        auto sort = k.x ? jpatcher_sortboxes_byxpos_sym : jpatcher_sortboxes_byypos_sym;
        ASSERT_EQ(sort(patcher, gensym(k.rect), k.ascending, long(av.size()), av.data()), 0);
        EXPECT_EQ(ids(av), k.expected) << k.x << " " << k.ascending;
    }

    // The presentation layout sorts by the presentation rects.
    const double px[] = {5, 1, 3, 2};
    const char *names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        t_rect r{px[i], 0, 10, 10};
        jbox_set_presentation_rect(box(names[i]), &r);
    }
    std::vector<t_atom> av = atoms({"a", "b", "c", "d"});
    jpatcher_sortboxes_byxpos(patcher, &view(true)->ob, long(av.size()), av.data(), 1);
    // By patching x the result would be b, d, a, c. The presentation x values are 1 for b, 2 for
    // d, 3 for c and 5 for a, so c ahead of a shows which rect was used.
    EXPECT_EQ(ids(av), (Strings{"b", "d", "c", "a"}));

    // Atoms without an object drop out; the places they leave hold none.
    av = atoms({"a", "b"});
    av.insert(av.begin() + 1, t_atom{});
    // A number in the middle of the list names no box. The two real boxes close up in order, b at
    // x 10 and a at x 50, and the third place reads as empty.
    atom_setlong(&av[1], 7);
    ASSERT_EQ(jpatcher_sortboxes(patcher, 3, av.data(), jbox_cmpfn_patching_rect_leftright), 0);
    EXPECT_EQ(ids(av), (Strings{"b", "a", "-"}));
}

TEST_F(Arrange, ZOrderSortWritesEachBoxOnceAndLeavesTheTail)
{
    make({{"a", 0, 0, 10, 10}, {"b", 0, 0, 10, 10}, {"c", 0, 0, 10, 10}});
    std::vector<t_atom> av = atoms({"a", "c", "a", "b"});
    // The list names three different boxes in four atoms. c, made last, is in front, so c, b, a
    // fill the first three places, and the repeated a is written once only. The caller's count
    // does not shrink, so it must not take the leftover fourth atom for a result.
    ASSERT_EQ(jpatcher_sortboxes_byzorder(patcher, 1, long(av.size()), av.data()), 0);
    EXPECT_EQ(ids(av), (Strings{"c", "b", "a", "b"})) << "front first; the fourth atom keeps its box";
    av = atoms({"c", "a"});
    // Direction 0 turns the order round: the rearmost box comes first.
    jpatcher_sortboxes_byzorder(patcher, 0, 2, av.data());
    EXPECT_EQ(ids(av), (Strings{"a", "c"}));
}

// Group moves keep the background boxes behind: a foreground box sent to
// the back lands just in front of them.
TEST_F(Arrange, SendToBackStopsAtTheBackgroundLayer)
{
    make({{"bg1", 0, 0, 10, 10}, {"bg2", 0, 0, 10, 10}, {"f1", 0, 0, 10, 10}, {"f2", 0, 0, 10, 10},
          {"f3", 0, 0, 10, 10}});
    jbox_set_background(box("bg1"), 1);
    jbox_set_background(box("bg2"), 1);
    // Reads the ids straight from the patcher's box list, whose low indexes are the back of the
    // drawing order.
    auto order = [&] {
        Strings out;
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        for (t_atom_long i = 0; i < linklist_getsize(x->boxlist); ++i)
            out.push_back(idOf(static_cast<t_object *>(linklist_getindex(x->boxlist, i))));
        return out;
    };
    Strings start = order();
    // Only the part behind the two background boxes is compared. Their own order is left open,
    // which is why the last check reuses start[0] and start[1].
    ASSERT_EQ(Strings(start.begin() + 2, start.end()), (Strings{"f1", "f2", "f3"}));
    // Named as f3, f2 on purpose: the result has f2 before f3, so the order in the patcher counts
    // and not the order in the message.
    std::vector<t_atom> two = atoms({"f3", "f2"});
    typedmess(patcher, gensym("sendtoback"), 2, two.data());
    EXPECT_EQ(order(), (Strings{start[0], start[1], "f2", "f3", "f1"})) << "in front of the background, in their order";
}

TEST_F(Arrange, NearestBoxPrefersTheFrontmostUnderThePointThenTheNearestEdge)
{
    make({{"back", 0, 0, 100, 100}, {"front", 50, 50, 100, 100}, {"right", 300, 0, 50, 50},
          {"below", 0, 300, 50, 50}});
    std::vector<t_atom> all = atoms({"back", "front", "right", "below"});
    struct Case {
        double x, y;
        // Part of the input that matters: between boxes at equal distance the earlier entry wins.
        std::vector<t_atom> list;
        const char *expected;
    } cases[] = {
        {60, 60, all, "front"},
        {10, 10, all, "back"},
        {280, 10, all, "right"},                     // 130 from "front", 20 from "right"
        {175, 175, atoms({"right", "below"}), "right"}, // equally near: the first listed
        {175, 175, atoms({"below", "right"}), "below"},
    };
    // 60,60 lies in both "back" and "front", and the one in front wins; 10,10 lies in "back"
    // alone. From 175,175 both "right" and "below" are 125 away in x and in y, so swapping the
    // list swaps the answer.
    for (Case &k : cases) {
        t_object *found = nullptr;
        ASSERT_EQ(jpatcher_nearestbox(patcher, nullptr, long(k.list.size()), k.list.data(), &found, k.x, k.y), 0);
        EXPECT_EQ(idOf(found), k.expected) << k.x << "," << k.y;
    }
    // Starts out non-null to show that a miss clears the caller's pointer and does not just leave
    // it.
    t_object *found = box("back");
    jpatcher_nearestbox(patcher, nullptr, long(all.size()), all.data(), &found, 1e6, 0);
    EXPECT_EQ(found, nullptr) << "farther than the search reaches";
    // With nowhere to put the result the call is refused, although the list holds a box.
    EXPECT_EQ(jpatcher_nearestbox(patcher, nullptr, 1, all.data(), nullptr, 0, 0), -1);
}

TEST_F(Arrange, HitTestSkipsHiddenUnclickableAndLockedBackgroundBoxes)
{
    make({{"under", 0, 0, 200, 200}, {"hidden", 20, 20, 50, 22}, {"deaf", 100, 20, 50, 22}});
    jbox_set_hidden(box("hidden"), 1);
    jbox_set_ignoreclick(box("deaf"), 1);
    View *v = view();
    long part = -1, index = -1;
    t_object *hit = nullptr;
    for (const char *over : {"hidden", "deaf"}) {
        t_rect r = jb(over)->patching_rect;
        // The middle of a 50 by 22 box: 45,31 for "hidden" and 125,31 for "deaf". Both points also
        // lie in "under", which takes the hit once the upper box is passed over.
        ASSERT_EQ(jpatcher_hittest(patcher, &v->ob, &part, &hit, &index, r.x + 25, r.y + 11), 0);
        EXPECT_EQ(idOf(hit), "under") << over;
        EXPECT_EQ(part, JBOX_HITTEST_BODY) << over;
    }
    // Turns the last candidate into a background box; locking the background then takes it out of
    // the test as well.
    jbox_set_background(box("under"), 1);
    jpatcher_setbglocked(patcher, 1);
    // The same 45,31 that reached "under" before, so only the changed flags can explain the miss.
    jpatcher_hittest(patcher, &v->ob, &part, &hit, &index, 45, 31);
    EXPECT_EQ(part, JBOX_HITTEST_NONE) << "nothing left to hit";
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(jpatcher_hittest(patcher, nullptr, &part, &hit, &index, 0, 0), -1) << "a view is needed";
}

TEST_F(Arrange, HitTestFindsAnOutletJustBelowItsBox)
{
    make({{"a", 100, 100, 80, 22}, {"b", 100, 160, 80, 22}});
    View *v = view();
    t_rect pr{};
    double radius = 0;
    ASSERT_EQ(jbox_ioplacement(box("a"), &v->ob, 0, &pr, &radius, 1), 0);
    // The outlet's rect is relative to its box, so the box corner at 100,100 is added. The point
    // is centred on the outlet and one unit below its lower edge.
    double x = 100 + pr.x + pr.width / 2, y = 100 + pr.y + pr.height + 1;
    // The box ends at 100 + 22 = 122. From there on, only the outlet's own hit area can claim the
    // point.
    ASSERT_GE(y, 122) << "the point lies outside the box";
    long part = 0, index = -1;
    t_object *hit = nullptr;
    ASSERT_EQ(jpatcher_hittest(patcher, &v->ob, &part, &hit, &index, x, y), 0);
    EXPECT_EQ(part, JBOX_HITTEST_OUTLET);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(idOf(hit), "a");

    // A point far from both boxes is a miss; the box is the last one asked.
    jpatcher_hittest(patcher, &v->ob, &part, &hit, &index, 600, 600);
    // part decides whether anything was hit. On a miss hit may still name a box that was asked, so
    // it must not be read on its own.
    EXPECT_EQ(part, JBOX_HITTEST_NONE);
    EXPECT_EQ(idOf(hit), "a") << "nearest first, so the farthest is asked last";

    // Reached as the patcher's internal message.
    auto fn = reinterpret_cast<long (*)(t_object *, t_object *, long *, t_object **, long *, double, double)>(
        object_getmethod(patcher, gensym("hittest")));
    ASSERT_NE(fn, nullptr);
    // 140,170 is inside "b", which covers 100 to 180 by 160 to 182, and well below "a", which ends
    // at 122.
    fn(patcher, &v->ob, &part, &hit, &index, 140, 170);
    EXPECT_EQ(part, JBOX_HITTEST_BODY);
    EXPECT_EQ(idOf(hit), "b");
}

TEST_F(Arrange, BoxSpanCoversBoxesAndTheCordsBetweenThem)
{
    // Filled with ones so that the zero rect for an empty patcher is seen to be written.
    t_rect r{1, 1, 1, 1};
    ASSERT_EQ(jpatcher_boxspan(patcher, nullptr, 0, nullptr, &r), 0);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{0, 0, 0, 0}));

    // A cord is given as source box, outlet, destination box and inlet, followed by its bends as
    // x,y pairs. This one swings out to x 20, left of both boxes.
    make({{"a", 100, 100, 80, 22}, {"b", 100, 200, 80, 22}, {"c", 400, 400, 10, 10}},
         {{"a", 0, "b", 0, {100, 140, 20, 140, 20, 180, 100, 180}}});
    // A count of zero with no list means every box in the patcher, so "c" is included. It sets the
    // far corner: 400 + 10 = 410, which is 18.5 + 391.5 across and 100 + 310 down.
    ASSERT_EQ(jpatcher_boxspan(patcher, nullptr, 0, nullptr, &r), 0);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{18.5, 100, 391.5, 310}))
        << "all boxes; the cord's bend at x 20 and its stroke reach x 18.5";

    std::vector<t_atom> two = atoms({"a", "b"});
    View *presenting = view(true);
    jbox_set_presentation(box("a"), 1);
    for (const char *id : {"a", "b"}) {
        t_rect pr{50, 60, 30, 20};
        jbox_set_presentation_rect(box(id), &pr);
    }
    // Counting the cord would pull the left edge back to 18.5; the 50 shows that it is left out of
    // the presentation layout.
    jpatcher_boxspan(patcher, &presenting->ob, 2, two.data(), &r);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{50, 60, 30, 20}))
        << "only the box in the presentation, no cords";

    // All hidden in a locked view: the span starts from the zero rect and
    // only the cords widen it.
    jbox_set_hidden(box("a"), 1);
    jbox_set_hidden(box("b"), 1);
    jpatcher_boxspan(patcher, &view(false, true)->ob, 2, two.data(), &r);
    EXPECT_DOUBLE_EQ(r.x, 0);
    EXPECT_DOUBLE_EQ(r.y, 0);
    EXPECT_GE(r.x + r.width, 100) << "the cord's bends";
    // The bends reach x 100 and the boxes reach 180, so a right edge between the two shows that
    // cords were counted and boxes were not.
    EXPECT_LT(r.x + r.width, 180) << "no box counted";
    EXPECT_GE(r.y + r.height, 180);
}

// Moves a and b by 10,5 and compares every stored cord point with a copy taken before. The cord a
// to b has both ends moving, yet its points must shift by one step and not two; the cord b to c
// has only its source moving.
TEST_F(Arrange, MovingBothEndsOfABentCordShiftsItsBendsOnce)
{
    make({{"a", 100, 100, 80, 22}, {"b", 100, 200, 80, 22}, {"c", 300, 200, 80, 22}},
         {{"a", 0, "b", 0, {100, 140, 20, 140, 20, 180, 100, 180}}, {"b", 0, "c", 0, {100, 250, 300, 250}}});
    t_jpatchline *ab = cordFrom("a"), *bc = cordFrom("b");
    ASSERT_TRUE(ab && bc);
    ASSERT_EQ(ab->trail->count, 4);
    // Copies are needed because the move changes the points in place. Four points are eight
    // doubles, with x at the even places and y at the odd ones, which the i % 2 below relies on.
    std::vector<double> abBefore(ab->trail->points, ab->trail->points + 8);
    std::vector<double> bcBefore(bc->trail->points, bc->trail->points + 4);

    std::vector<t_atom> av(5);
    // The message holds the name of the rect, then the x and y distances, then the boxes.
    atom_setsym(&av[0], gensym("patching_rect"));
    atom_setfloat(&av[1], 10);
    atom_setfloat(&av[2], 5);
    atom_setobj(&av[3], box("a"));
    atom_setobj(&av[4], box("b"));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(patcher, gensym("moveboxes"), 5, av.data())), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(ab->trail->points[i], abBefore[size_t(i)] + (i % 2 ? 5 : 10)) << i;
    // Only the source end of b -> c moved: its segment under the outlet stays
    // vertical (the first midpoint follows the outlet), the rest stays.
    EXPECT_DOUBLE_EQ(bc->trail->points[0], bcBefore[0] + 10);
    for (int i = 1; i < 4; ++i)
        EXPECT_DOUBLE_EQ(bc->trail->points[i], bcBefore[size_t(i)]) << "its far end stayed: " << i;
    EXPECT_DOUBLE_EQ(jb("a")->patching_rect.x, 110);
    EXPECT_DOUBLE_EQ(jb("b")->patching_rect.y, 205);

    // The presentation layout has no cords to take along.
    atom_setsym(&av[0], gensym("presentation_rect"));
    typedmess(patcher, gensym("moveboxes"), 5, av.data());
    // Still only the 10 from the first move: the second one changed the presentation rects and
    // left the cord alone.
    EXPECT_DOUBLE_EQ(ab->trail->points[0], abBefore[0] + 10);
    // Three atoms are the rect and the two distances, with no box to move.
    EXPECT_EQ(jpatcher_moveboxes(patcher, nullptr, 3, av.data()), -1);

    // The values are differences and not a new size: 80 + 5 gives 85 and 22 - 2 gives 20.
    EXPECT_EQ(jpatcher_sizebox(patcher, box("c"), gensym("patching_rect"), 5, -2), 0);
    EXPECT_DOUBLE_EQ(jb("c")->patching_rect.width, 85);
    EXPECT_DOUBLE_EQ(jb("c")->patching_rect.height, 20);
    EXPECT_EQ(jpatcher_movebox(patcher, box("c"), gensym("patching_rect"), -300, 0), 0);
    EXPECT_DOUBLE_EQ(jb("c")->patching_rect.x, 0);
}

// The boxes are equally wide, so the sideways offset between ports equals the difference in box x.
// From m at 103 that is -3 to top, 7 to low and 297 to far. Each later call removes candidates by
// moving a box along, skipping a port or narrowing the tolerance.
TEST_F(Arrange, SnappingPicksTheHighestStraightCordAndPrefersInlets)
{
    // "m" is dragged; cords reach it from "top" (above) and leave it to "low".
    make({{"top", 100, 0, 80, 22}, {"m", 103, 100, 80, 22}, {"low", 110, 200, 80, 22}, {"far", 400, 200, 80, 22}},
         {{"top", 0, "m", 0, {}}, {"m", 0, "low", 0, {}}, {"m", 0, "far", 0, {}}});
    long best = 0, destination = -1;
    double ox = 0, oy = 0, px = 0, py = 0;
    ASSERT_EQ(jpatcher_snapobjecttoconnection(patcher, box("m"), 0, nullptr, 0, &best, 20, &ox, &oy, &destination,
                                              &px, &py),
              0);
    EXPECT_EQ(best, 0);
    EXPECT_EQ(destination, 1) << "the cord into m wins over the one leaving it";
    // The result is a pair of points, one on the dragged box and one at the far end of the cord.
    // Their difference in x, here 100 - 103, is the distance that would make the cord straight.
    EXPECT_DOUBLE_EQ(px - ox, -3) << "the other end lies 3 to the left";
    EXPECT_LT(py, oy);

    // Moving "top" along: only the outgoing cord within tolerance is left.
    std::vector<t_atom> moving = atoms({"top"});
    // A cord to a box that moves along cannot be straightened by the drag, so the one from "top"
    // drops out. Of the outgoing cords, far misses by 297, more than the tolerance of 20, and low
    // stays with 7.
    jpatcher_snapobjecttoconnection(patcher, box("m"), 1, moving.data(), 0, &best, 20, &ox, &oy, &destination, &px,
                                    &py);
    EXPECT_EQ(best, 0);
    EXPECT_EQ(destination, 0);
    EXPECT_DOUBLE_EQ(px - ox, 7);

    // Port 0 skipped, or nothing straight enough: no best.
    jpatcher_snapobjecttoconnection(patcher, box("m"), 0, nullptr, 1, &best, 20, &ox, &oy, &destination, &px, &py);
    EXPECT_EQ(best, -1);
    // A tolerance of 2 is below both offsets, 3 and 7, so no cord qualifies.
    jpatcher_snapobjecttoconnection(patcher, box("m"), 0, nullptr, 0, &best, 2, &ox, &oy, &destination, &px, &py);
    EXPECT_EQ(best, -1);
}

TEST_F(Arrange, ExcludingAndRemovingBoxes)
{
    make({{"a", 0, 0, 10, 10}, {"b", 0, 0, 10, 10}, {"c", 0, 0, 10, 10}}, {{"a", 0, "b", 0, {}}});
    std::vector<t_atom> av = atoms({"a", "b", "c", "b"});
    std::vector<t_atom> out = atoms({"b"});
    long n = 4;
    // The count is both input and output: it goes in as 4 and comes back as 2, because each of the
    // two entries for b is dropped. The caller then cuts its own list to that length.
    ASSERT_EQ(jpatcher_excludeboxes(patcher, 1, out.data(), &n, av.data()), 0);
    av.resize(size_t(n));
    EXPECT_EQ(ids(av), (Strings{"a", "c"}));

    // While a traced chain waits for its step, nothing is removed.
    std::vector<t_atom> gone = atoms({"a", "b"});
    // A global, so it has to be set back at once; otherwise the removal below would be refused as
    // well.
    g_msg_debug_intraceloop = 1;
    EXPECT_EQ(jpatcher_remove(patcher, nullptr, 2, gone.data()), -1);
    g_msg_debug_intraceloop = 0;
    EXPECT_EQ(jpatcher_getcount(patcher), 3);
    // A box named twice, and an id, go once; the cord goes with its box.
    t_atom byId;
    atom_setsym(&byId, gensym("c"));
    gone.push_back(gone[0]);
    gone.push_back(byId);
    // The list is now a, b, a again and the id of c. The repeated a must be recognised, or the
    // same box would be removed a second time.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(patcher, gensym("remove"), long(gone.size()), gone.data())), 0);
    EXPECT_EQ(jpatcher_getcount(patcher), 0);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_jpatcher *>(patcher)->linelist), 0);
}

// A box removed while frees are held leaves the patcher at once but lives
// until the hold ends, also when its patcher goes first.
TEST_F(Arrange, HeldRemovalUnlinksAtOnceAndFreesOnRelease)
{
    make({{"a", 0, 0, 10, 10}, {"b", 0, 0, 10, 10}}, {{"a", 0, "b", 0, {}}});
    // The counter is not tied to this patcher, so the test keeps a starting value and compares
    // differences.
    t_atom_long live = jbox_instancecount();
    jpatcher_holdboxfrees();
    // Holds nest: after two of them, only the second release ends the hold.
    jpatcher_holdboxfrees();
    EXPECT_EQ(jpatcher_deleteobj(patcher, box("a")), 0);
    // The box has left the patcher and its cord is gone, but the unchanged instance count shows
    // that the object itself still exists.
    EXPECT_EQ(jpatcher_getcount(patcher), 1);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_jpatcher *>(patcher)->linelist), 0);
    EXPECT_EQ(jbox_instancecount(), live);
    jpatcher_releaseboxfrees();
    EXPECT_EQ(jbox_instancecount(), live) << "an inner release frees nothing";
    jpatcher_releaseboxfrees();
    EXPECT_EQ(jbox_instancecount(), live - 1);

    jpatcher_holdboxfrees();
    std::vector<t_atom> b = atoms({"b"});
    jpatcher_remove(patcher, nullptr, 1, b.data());
    // The patcher goes while b is still waiting, so the pending free must not need the patcher any
    // more.
    object_free(patcher);
    // Cleared so that nothing later reaches the freed patcher through the fixture's member.
    patcher = nullptr;
    jpatcher_releaseboxfrees();
    // One less for a, freed at the end of the first hold, and one for b, freed just now.
    EXPECT_EQ(jbox_instancecount(), live - 2);
}

// A thispatcher told to remove its own box: the box goes once the message
// has returned.
TEST_F(Arrange, ThispatcherRemovesItsOwnBox)
{
    // The class has to be known before the fill, because the box text "thispatcher" creates an
    // object of it.
    thispatcher_initclass();
    fillFromJson(patcher, R"({"boxes":[{"box":{"kivclass":"newobj","id":"tp","text":"thispatcher",)"
                          R"("patching_rect":[0,0,80,22]}}]})");
    ASSERT_NE(box("tp"), nullptr);
    t_object *tp = jbox_getobject(box("tp"));
    ASSERT_EQ(object_classname(tp), gensym("thispatcher"));
    t_atom_long live = jbox_instancecount();
    t_atom id;
    atom_setsym(&id, gensym("tp"));
    // The message runs inside the object whose box it removes. Freeing the box on the spot would
    // pull tp away under its own method, so the free has to wait until the method is done.
    typedmess(tp, gensym("remove"), 1, &id);
    EXPECT_EQ(jpatcher_getcount(patcher), 0);
    // The test opens no hold itself, yet the box is gone as soon as typedmess returns, so nothing
    // is left pending.
    EXPECT_EQ(jbox_instancecount(), live - 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
