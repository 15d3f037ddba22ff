// Grid path search: paths with the default costs, a client's own costs,
// the order of the open list, the time limit, and cell keys far apart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/astar.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

struct Astar : ::testing::Test {
    // The object system must be up before a search or class is made. When the ASSERT fails here,
    // gtest skips the test body.
    void SetUp() override { ASSERT_TRUE(patcherprobe::initPatcherModel()); }
};

using Path = std::vector<std::pair<long, long>>;

// Turns the flat x, y, x, y buffer of astar_getpath into pairs, start cell first: n counts cells,
// so cell i sits at 2 * i and 2 * i + 1.
Path pathOf(t_astar *s)
{
    // Both start empty, so a call that writes nothing yields an empty path. The buffer is the
    // caller's to free.
    long n = 0;
    long *pts = nullptr;
    astar_getpath(s, &n, &pts);
    Path out;
    for (long i = 0; i < n; ++i)
        out.emplace_back(pts[2 * i], pts[2 * i + 1]);
    if (pts)
        sysmem_freeptr(pts);
    return out;
}

// Owns the search, so astar_free also runs when a failed ASSERT returns early from a test.
struct Search {
    t_astar *s;
    explicit Search(t_object *client = nullptr, long limit = 1500) : s(astar_new(client, limit)) {}
    ~Search() { astar_free(s); }
};

TEST_F(Astar, DefaultCostsFindTheCheapestPath)
{
    struct Case {
        // goalg is the summed cost at the goal. A straight step costs 10 and a diagonal one 14,
        // with the last step free: 0,0 to 3,3 is three diagonals, two of them paid, so 28; -3,-3
        // to -6,2 is eight straight steps, seven paid, so 70.
        long sx, sy, gx, gy, orthogonal;
        size_t cells;
        long goalg;
    } cases[] = {
        {4, -2, 4, -2, 0, 1, 0},    // start is goal: one cell
        {0, 0, 3, 3, 0, 4, 28},     // the diagonal; entering the goal is free
        {0, 0, 2, 1, 1, 4, 20},     // right-angled moves only
        {-3, -3, -6, 2, 1, 9, 70},  // negative cells are ordinary cells
        {0, 0, -5, 0, 0, 6, 40},    // a straight run
    };
    for (const Case &k : cases) {
        Search q;
        ASSERT_NE(q.s, nullptr);
        q.s->orthogonal = k.orthogonal;
        ASSERT_EQ(astar_process(q.s, k.sx, k.sy, k.gx, k.gy), 0) << k.gx << "," << k.gy;
        Path p = pathOf(q.s);
        ASSERT_EQ(p.size(), k.cells) << k.gx << "," << k.gy;
        EXPECT_EQ(p.front(), std::make_pair(k.sx, k.sy));
        EXPECT_EQ(p.back(), std::make_pair(k.gx, k.gy));
        // Also rules out a repeated cell, since dx + dy must be above 0.
        for (size_t i = 1; i < p.size(); ++i) {
            long dx = std::labs(p[i].first - p[i - 1].first), dy = std::labs(p[i].second - p[i - 1].second);
            EXPECT_TRUE(dx <= 1 && dy <= 1 && dx + dy > 0) << "one step at a time";
            if (k.orthogonal)
                EXPECT_EQ(dx + dy, 1) << "no diagonal step";
        }
        // A finished search leaves the goal among the closed nodes, where its total cost can be
        // read.
        t_astarnode *goal = astar_getclosednode(q.s, k.gx, k.gy);
        ASSERT_NE(goal, nullptr);
        EXPECT_EQ(goal->g, k.goalg);
    }
}

// A client that prices a wall of cells at x == 5, |y| <= 8 out of reach.
struct Wall {
    t_object ob;
    // Counts the calls to wall_cost, to prove that the search asked the client.
    long asked;
};

// Scales the default cost, so a free step stays free: a goal inside the wall would still cost 0 to
// enter. The test keeps its goal at x == 10, outside it.
long wall_cost(Wall *w, t_astar *s, t_astarnode *from, long x, long y, long move)
{
    w->asked++;
    long base = astar_movementcost(s, from, x, y);
    return (x == 5 && std::labs(y) <= 8) ? base * 1000 : base;
}

long wall_estimate(Wall *, t_astar *s, long x, long y) { return astar_heuristiccost(s, x, y); }

t_class *wallClass()
{
    // The static local registers the class once per process, even when the test is repeated.
    static t_class *c = [] {
        t_class *k = class_new("astartest_wall", nullptr, nullptr, sizeof(Wall), nullptr, 0, 0);
        // A_CANT methods are called from C with unchecked arguments, so these signatures must
        // match what the search passes.
        class_addmethod(k, reinterpret_cast<method>(wall_cost), "movementcost", A_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(wall_estimate), "heuristiccost", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(Astar, AClientsCostsSteerThePathAroundARegion)
{
    auto *w = static_cast<Wall *>(object_alloc(wallClass()));
    ASSERT_NE(w, nullptr);
    Search q(&w->ob);
    q.s->orthogonal = 1;
    ASSERT_EQ(astar_process(q.s, 0, 0, 10, 0), 0);
    EXPECT_GT(w->asked, 0);
    Path p = pathOf(q.s);
    ASSERT_FALSE(p.empty());
    // Steps are one cell long, so a path from x 0 to x 10 has to visit x == 5. It does so beyond
    // |y| 8: 28 cheap steps around cost far less than one wall cell at 1000 times the price.
    bool crossed = false;
    for (auto [x, y] : p) {
        EXPECT_FALSE(x == 5 && std::labs(y) <= 8) << "through the wall at " << x << "," << y;
        if (x == 5)
            crossed = true;
    }
    EXPECT_TRUE(crossed);
    EXPECT_EQ(p.back(), std::make_pair(10L, 0L));
    object_free(w);
}

// A client whose every step takes a while: the search gives up at its limit.
struct Slow {
    t_object ob;
};

long slow_cost(Slow *, t_astar *s, t_astarnode *from, long x, long y, long)
{
    // The shortest way to 400,400 is 400 diagonal steps, about 800 ms of sleeping, so the limit of
    // 20 strikes long before the goal.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return astar_movementcost(s, from, x, y);
}

TEST_F(Astar, TheTimeLimitEndsASearch)
{
    static t_class *c = [] {
        t_class *k = class_new("astartest_slow", nullptr, nullptr, sizeof(Slow), nullptr, 0, 0);
        class_addmethod(k, reinterpret_cast<method>(slow_cost), "movementcost", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *slow = static_cast<Slow *>(object_alloc(c));
    Search q(&slow->ob, 20);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(astar_process(q.s, 0, 0, 400, 400), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // Starts at 7 so that the 0 below must have been written by the call.
    long n = 7;
    long *pts = nullptr;
    astar_getpath(q.s, &n, &pts);
    EXPECT_EQ(n, 0) << "the goal was not reached";
    EXPECT_EQ(pts, nullptr);
    astar_getpath(q.s, nullptr, &pts); // missing arguments: nothing
    astar_getpath(nullptr, &n, &pts);
    object_free(slow);
}

// Costs go in as 5, 3, 5, 9 and the 9 is taken out again. The 3 comes first, then n[2] before
// n[0], because it was inserted later at the same cost 5.
TEST_F(Astar, OpenListTakesLowestCostFirstAndNewestAmongEquals)
{
    Search q;
    t_astarnode n[4] = {};
    long f[4] = {5, 3, 5, 9};
    for (int i = 0; i < 4; ++i) {
        n[i].x = i;
        n[i].f = f[i];
        ASSERT_EQ(astar_insertopennode(q.s, &n[i]), 0);
    }
    astar_removeopennode(q.s, &n[3]);
    EXPECT_EQ(astar_getopennode(q.s, 3, 0), nullptr);
    std::vector<t_astarnode *> order;
    while (t_astarnode *k = astar_popnextopennode(q.s))
        order.push_back(k);
    EXPECT_EQ(order, (std::vector<t_astarnode *>{&n[1], &n[2], &n[0]}));

    // A closed cell cannot be opened, an open one cannot be closed.
    ASSERT_EQ(astar_insertclosednode(q.s, &n[0]), 0);
    EXPECT_EQ(astar_insertopennode(q.s, &n[0]), -1);
    // n[1] was popped above, so it is on neither list and may be opened again.
    ASSERT_EQ(astar_insertopennode(q.s, &n[1]), 0);
    EXPECT_EQ(astar_insertclosednode(q.s, &n[1]), -1);
    astar_removeclosednode(q.s, &n[0]);
    EXPECT_EQ(astar_getclosednode(q.s, 0, 0), nullptr);
}

TEST_F(Astar, CellsWithTheSameLow16BitsOfXAreDistinct)
{
    // Keyed on x's low 16 bits alone these cells would share one entry.
    Search q;
    // 65536 is 0x10000, with the low 16 bits of 0; -1 and 65535 both end in 0xFFFF. Each pair puts
    // one cell on the closed list and the other on the open list, so a shared key would make the
    // insertion fail.
    t_astarnode a{}, far{}, neg{}, wrap{};
    a.x = 0;
    far.x = 65536;
    neg.x = -1;
    wrap.x = 65535;
    ASSERT_EQ(astar_insertclosednode(q.s, &a), 0);
    EXPECT_EQ(astar_getclosednode(q.s, 65536, 0), nullptr);
    EXPECT_EQ(astar_insertopennode(q.s, &far), 0) << "not taken for the closed cell 0, 0";
    ASSERT_EQ(astar_insertclosednode(q.s, &neg), 0);
    EXPECT_EQ(astar_getclosednode(q.s, 65535, 0), nullptr);
    EXPECT_EQ(astar_insertopennode(q.s, &wrap), 0);
    EXPECT_EQ(astar_getopennode(q.s, 65536, 0), &far);
    EXPECT_EQ(astar_getclosednode(q.s, -1, 0), &neg);
}

} // namespace

} // namespace KIV_TEST_UNIT
