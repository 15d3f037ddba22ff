/*
 * Checks a directed graph whose nodes are joined from outlet to inlet, from single edges up to
 * runs on several worker threads. Connecting keeps the graph free of cycles unless the relaxed
 * call is used, and the lists of sources and sinks are updated with each edge. Dependency chains
 * and the scheduler build on this order, so they are tested on small hand-made graphs and on
 * random acyclic ones. The fixture owns one graph, g, and freeing it also frees the nodes and
 * edges inside. A test that frees g has to put a new graph in its place, because TearDown frees it
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/linklist.h"
#include "kiv/multigraph.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Copies the node pointers in list order. A null list gives an empty vector, and the nodes still
// belong to whoever owned them.
std::vector<t_multinode *> listNodes(t_linklist *l)
{
    std::vector<t_multinode *> v;
    for (t_llelem *e = l ? l->head : nullptr; e; e = e->next)
        v.push_back(static_cast<t_multinode *>(e->thing));
    return v;
}

bool contains(t_linklist *l, t_multinode *n)
{
    auto v = listNodes(l);
    return std::find(v.begin(), v.end(), n) != v.end();
}

struct Multigraph : ::testing::Test {
    void SetUp() override
    {
        obex_init();
        multigraph_init();
        // Each test gets a graph of its own, created after the object system and the graph classes
        // are set up.
        g = multigraph_new(nullptr, nullptr);
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override { object_free(g); }

    // A node with n inlets and outlets whose object is a tag (kept).
    t_multinode *add(long io = 1)
    {
        // The node has no object, and the keep flag tells the graph to leave that slot alone. Once
        // added, the node itself is freed together with the graph.
        t_multinode *n = multinode_new(io, io, nullptr, MULTIGRAPH_KEEP);
        multigraph_add(g, n);
        return n;
    }

    // Random acyclic graph: edges only from lower to higher index, nodes added shuffled.
    std::vector<t_multinode *> randomDag(unsigned seed, int count, int edges)
    {
        std::mt19937 rng(seed);
        std::vector<t_multinode *> nodes;
        for (int i = 0; i < count; i++)
            nodes.push_back(multinode_new(2, 2, nullptr, MULTIGRAPH_KEEP));
        // The graph gets the nodes in a mixed order while the returned vector keeps the original
        // one. A dependency chain that merely repeated the order of adding would therefore be
        // caught.
        std::vector<t_multinode *> shuffled = nodes;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (t_multinode *n : shuffled)
            multigraph_add(g, n);
        for (int e = 0; e < edges; e++) {
            // Equal picks are skipped, so the graph can have fewer edges than asked for. The same
            // pair can come up more than once, which makes parallel edges.
            int a = int(rng() % count), b = int(rng() % count);
            if (a == b)
                continue;
            // Turning each edge from the lower to the higher index rules out cycles, so every
            // connect below has to succeed. A pick of 7 and 3, for instance, becomes 3 to 7.
            if (a > b)
                std::swap(a, b);
            EXPECT_EQ(multigraph_connect(g, nodes[a], long(rng() % 2), nodes[b], long(rng() % 2), nullptr, 0), 0);
        }
        return nodes;
    }

    t_multigraph *g = nullptr;
};

TEST_F(Multigraph, RefusesEdgesThatCloseACycleButRelaxedMakesThem)
{
    t_multinode *a = add(), *b = add(), *c = add();
    ASSERT_EQ(multigraph_connect(g, a, 0, b, 0, nullptr, 0), 0);
    ASSERT_EQ(multigraph_connect(g, b, 0, c, 0, nullptr, 0), 0);
    EXPECT_EQ(multigraph_connect(g, c, 0, a, 0, nullptr, 0), -1); // long way round
    EXPECT_EQ(multigraph_connect(g, b, 0, a, 0, nullptr, 0), -1);
    EXPECT_EQ(multigraph_connect(g, a, 0, a, 0, nullptr, 0), -1); // onto itself
    // The refused edges left nothing behind: only a to b and b to c exist, and a still has no
    // incoming edge.
    EXPECT_EQ(g->edges->count, 2);
    EXPECT_EQ(a->incount, 0);
    EXPECT_EQ(multigraph_connect(g, nullptr, 0, a, 0, nullptr, 0), -1);
    EXPECT_EQ(multigraph_connect(g, a, 5, b, 0, nullptr, 0), -1); // no such outlet

    // Starts as null and must stay null for a graph without a cycle. After the relaxed edge below,
    // the same variable receives a node that lies on the cycle.
    t_multinode *cycle = nullptr;
    t_linklist *ok = multigraph_dependency_chain(g, &cycle);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(cycle, nullptr);
    // The chain is a list that belongs to the caller. Freeing it leaves the nodes in the graph,
    // which the next lines go on using.
    object_free(ok);

    // Closes the ring a, b, c, a that the normal call refused above. From here on there is no
    // valid order, so both the chain and the scheduler have to answer null.
    ASSERT_EQ(multigraph_connect_relaxed(g, c, 0, a, 0, nullptr, 0), 0);
    EXPECT_EQ(multigraph_dependency_chain(g, &cycle), nullptr);
    EXPECT_TRUE(cycle == a || cycle == b || cycle == c);
    // No node is without an outgoing edge now: the cycle is still found.
    EXPECT_EQ(g->sinks->count, 0);
    EXPECT_EQ(multigraph_scheduler_new(g), nullptr);
    // Walks over the cycle end.
    long visits = 0;
    // The comma expression raises the counter and then returns 0, so the callback never asks the
    // walk to stop. The walk has to end by itself, after one call for each of the three nodes.
    multinode_iterfun(a, 0, as_method(+[](void *, void *n) -> long { return ++*static_cast<long *>(n), 0; }),
                      &visits);
    EXPECT_EQ(visits, 3);
}

TEST_F(Multigraph, ParallelEdgesAreKeptAndDisconnectedOneAtATime)
{
    t_multinode *a = add(), *b = add();
    // The two tags are local variables, so the edges must carry the keep flag: the graph may not
    // free them. Their addresses tell the parallel edges apart.
    int d1 = 1, d2 = 2;
    ASSERT_EQ(multigraph_connect(g, a, 0, b, 0, &d1, MULTIGRAPH_KEEP), 0);
    ASSERT_EQ(multigraph_connect(g, a, 0, b, 0, &d2, MULTIGRAPH_KEEP), 0);
    EXPECT_EQ(a->outcount, 2);
    EXPECT_EQ(b->incount, 2);
    EXPECT_EQ(a->outlets[0]->count, 2);
    // An edge is named only by its end points, so one call removes one of the two matches, the one
    // that was connected first.
    EXPECT_EQ(multigraph_disconnect(g, a, 0, b, 0), 0);
    ASSERT_EQ(a->outlets[0]->count, 1);
    EXPECT_EQ(static_cast<t_multiedge *>(a->outlets[0]->head->thing)->data, &d2); // the first went
    EXPECT_EQ(b->inlets[0]->count, 1);
    // One edge is left, so a is not a sink yet. It becomes one only when the second edge is gone.
    EXPECT_FALSE(contains(g->sinks, a));
    EXPECT_EQ(multigraph_disconnect(g, a, 0, b, 0), 0);
    // Nothing is left to remove, which gives -1 and no change.
    EXPECT_EQ(multigraph_disconnect(g, a, 0, b, 0), -1);
    EXPECT_EQ(g->edges->count, 0);
    EXPECT_TRUE(contains(g->sinks, a));
    EXPECT_TRUE(contains(g->sources, b));
}

TEST_F(Multigraph, SourceAndSinkListsFollowTheEdges)
{
    t_multinode *a = add();
    // A node without edges is a source and a sink at the same time. The first edge takes a off the
    // sinks and b off the sources.
    EXPECT_TRUE(contains(g->sources, a));
    EXPECT_TRUE(contains(g->sinks, a));
    t_multinode *b = add();
    ASSERT_EQ(multigraph_connect(g, a, 0, b, 0, nullptr, 0), 0);
    EXPECT_TRUE(contains(g->sources, a));
    EXPECT_FALSE(contains(g->sinks, a));
    EXPECT_FALSE(contains(g->sources, b));
    EXPECT_TRUE(contains(g->sinks, b));
    // Removing a node disconnects it; it is not freed and can be freed after.
    EXPECT_EQ(multigraph_remove(g, b), 1);
    EXPECT_TRUE(contains(g->sinks, a));
    EXPECT_EQ(g->edges->count, 0);
    EXPECT_EQ(b->incount, 0);
    EXPECT_FALSE(contains(g->sources, b));
    object_free(b);
}

TEST_F(Multigraph, DependencyChainPutsEveryNodeAfterItsPredecessors)
{
    for (unsigned seed = 1; seed <= 20; seed++) {
        // Drops the graph of the previous seed with all its nodes, or the one from SetUp in the
        // first round.
        object_free(g);
        g = multigraph_new(nullptr, nullptr);
        std::vector<t_multinode *> nodes = randomDag(seed, 30, 60);
        t_multinode *cycle = nullptr;
        t_linklist *chain = multigraph_dependency_chain(g, &cycle);
        ASSERT_NE(chain, nullptr);
        std::vector<t_multinode *> order = listNodes(chain);
        ASSERT_EQ(order.size(), nodes.size());
        std::map<t_multinode *, size_t> pos;
        for (size_t i = 0; i < order.size(); i++)
            pos[order[i]] = i;
        // The chain has as many entries as there are nodes. As many distinct keys means that no
        // node is repeated and none is missing.
        ASSERT_EQ(pos.size(), nodes.size()); // each node once
        // Goes through the edges and not the expected order, because a graph usually has several
        // valid orders and any of them is accepted.
        for (t_llelem *e = g->edges->head; e; e = e->next) {
            auto *edge = static_cast<t_multiedge *>(e->thing);
            EXPECT_LT(pos[edge->src], pos[edge->dst]) << "seed " << seed;
        }
        object_free(chain);

        // The upstream chain of one node: exactly it and its ancestors, in order.
        t_multinode *last = nodes.back();
        t_linklist *up = multinode_dependency_chain(last, nullptr);
        ASSERT_NE(up, nullptr);
        std::vector<t_multinode *> upOrder = listNodes(up);
        EXPECT_EQ(upOrder.back(), last);
        std::set<t_multinode *> ancestors;
        // Collects the ancestors by a second route, a plain upstream walk, to compare with the
        // chain. The walk leaves out its starting node, so last is added by hand afterwards.
        multinode_iterfun(last, MULTINODE_ITER_UPSTREAM | MULTINODE_ITER_ONCE,
                          as_method(+[](void *n, void *set) -> long {
                              static_cast<std::set<t_multinode *> *>(set)->insert(static_cast<t_multinode *>(n));
                              return 0;
                          }),
                          &ancestors);
        ancestors.insert(last);
        EXPECT_EQ(std::set<t_multinode *>(upOrder.begin(), upOrder.end()), ancestors);
        // The set comparison would hide a repeated node; the equal sizes show that there is none.
        EXPECT_EQ(upOrder.size(), ancestors.size());
        object_free(up);
    }
}

TEST_F(Multigraph, NeighbourWalkFlags)
{
    // a -> b -> d, a -> c -> d
    t_multinode *a = add(), *b = add(), *c = add(), *d = add();
    // The order of these calls matters: b is connected before c, and the walks below visit the
    // neighbours in that order.
    multigraph_connect(g, a, 0, b, 0, nullptr, 0);
    multigraph_connect(g, a, 0, c, 0, nullptr, 0);
    multigraph_connect(g, b, 0, d, 0, nullptr, 0);
    multigraph_connect(g, c, 0, d, 0, nullptr, 0);
    auto record = as_method(+[](void *n, void *v) -> long {
        static_cast<std::vector<void *> *>(v)->push_back(n);
        return 0;
    });
    struct Case {
        t_multinode *start;
        long flags;
        std::vector<t_multinode *> expected;
    };
    // Walks go depth first. From a without flags, d is reached through b and again through c, so
    // it appears twice: b, d, c, d. The once flag drops the second visit. The direct flag stays
    // with the immediate neighbours, and the starting node is passed only with the self flag.
    const Case cases[] = {
        {a, 0, {b, d, c, d}},
        {a, MULTINODE_ITER_ONCE, {b, d, c}},
        {a, MULTINODE_ITER_DIRECT, {b, c}},
        {a, MULTINODE_ITER_SELF | MULTINODE_ITER_ONCE, {a, b, d, c}},
        {d, MULTINODE_ITER_UPSTREAM | MULTINODE_ITER_ONCE, {b, a, c}},
        {d, 0, {}}, // no outgoing edges
    };
    for (const Case &k : cases) {
        std::vector<void *> seen;
        EXPECT_EQ(multinode_iterfun(k.start, k.flags, record, &seen), 0);
        EXPECT_EQ(seen, std::vector<void *>(k.expected.begin(), k.expected.end())) << "flags " << k.flags;
    }
    // Passing edges.
    std::vector<void *> edges;
    multinode_iterfun(a, MULTINODE_ITER_PASSEDGE | MULTINODE_ITER_DIRECT, record, &edges);
    ASSERT_EQ(edges.size(), 2u);
    // With the edge flag the callback receives edges in place of nodes, so the pointers must be
    // cast to the edge type. The first is the one that leads to b.
    EXPECT_EQ(static_cast<t_multiedge *>(edges[0])->dst, b);
    // Stopping at the first answer that asks for it.
    std::vector<void *> stopped;
    // The callback returns 1 at its first call. Together with the stop flag this ends the walk
    // before c is reached.
    multinode_iterfun(a, MULTINODE_ITER_STOP | MULTINODE_ITER_DIRECT, as_method(+[](void *n, void *v) -> long {
                          static_cast<std::vector<void *> *>(v)->push_back(n);
                          return 1;
                      }),
                      &stopped);
    EXPECT_EQ(stopped.size(), 1u);
    EXPECT_EQ(multinode_hasdescendant(a, d), 1);
    EXPECT_EQ(multinode_hasdescendant(d, a), 0);
    // b and c share both neighbours, but no path leads from one to the other.
    EXPECT_EQ(multinode_hasdescendant(b, c), 0);
}

TEST_F(Multigraph, ResizeKeepsListsAndReportsTheOutcome)
{
    t_multinode *a = multinode_new(-3, 2, nullptr, MULTIGRAPH_KEEP);
    ASSERT_NE(a, nullptr);
    // A negative count is taken as 0, so the node exists and simply has no inlets.
    EXPECT_EQ(a->inletcount, 0);
    multigraph_add(g, a);
    t_multinode *b = add(1);
    ASSERT_EQ(multigraph_connect(g, a, 1, b, 0, nullptr, 0), 0);
    // Growing keeps the existing lists, so the edge stays at outlet 1 and the new outlets start
    // empty.
    EXPECT_EQ(multinode_resizeio(a, 2, 4), 0);
    EXPECT_EQ(a->inletcount, 2);
    EXPECT_EQ(a->outletcount, 4);
    EXPECT_EQ(a->outlets[1]->count, 1); // kept with its edge
    EXPECT_EQ(a->outlets[3]->count, 0);
    // Dropping the outlet that holds the edge would strand it.
    EXPECT_EQ(multinode_resizeio(a, 2, 1), -1);
    // The refused call changed nothing. It asked for one outlet, index 0 only, while the edge sits
    // at index 1.
    EXPECT_EQ(a->outletcount, 4);
    // Two outlets are enough to keep index 1, and the inlets can go because no edge uses them.
    EXPECT_EQ(multinode_resizeio(a, 0, 2), 0);
    EXPECT_EQ(a->inletcount, 0);
    EXPECT_EQ(a->outletcount, 2);
    EXPECT_EQ(multinode_resizeio(nullptr, 1, 1), -1);
    // The edge still disconnects cleanly.
    EXPECT_EQ(multigraph_disconnect(g, a, 1, b, 0), 0);
}

TEST_F(Multigraph, FreeingTheGraphFreesNodesEdgesAndOwnedItems)
{
    // A plain memory block stands in for the node's object, and the flag passes it to the graph to
    // free. The edge's data below is handed over in the same way.
    t_multinode *a = multinode_new(1, 1, reinterpret_cast<t_object *>(sysmem_newptr(16)), MULTIGRAPH_FREEMEMORY);
    t_multinode *b = multinode_new(1, 1, nullptr, 0);
    multigraph_add(g, a);
    multigraph_add(g, b);
    ASSERT_EQ(multigraph_connect(g, a, 0, b, 0, sysmem_newptr(8), MULTIGRAPH_FREEMEMORY), 0);
    // No check follows the call: a leaked or doubly freed block shows only as a crash or under a
    // memory checker.
    object_free(g);
    g = multigraph_new(nullptr, nullptr); // freed again in TearDown
}

// Runs of a graph on several workers: each node once per run, only after
// every predecessor was released.
TEST_F(Multigraph, ParallelRunHonoursDependencies)
{
    // Shared by all workers of a run. The mutex guards the set and the vector, which are not made
    // for use from several threads.
    struct Run {
        std::mutex m;
        std::set<t_multinode *> released;
        std::vector<t_multinode *> order;
        std::atomic<int> violations{0};
    };
    // Called by the workers, one node at a time because of the lock. It looks at the source of
    // every incoming edge and counts a violation when that node has not been marked yet. The
    // lambda captures nothing, so the plus can turn it into a plain function pointer, and the
    // shared state comes in through data.
    auto nodefn = +[](t_sysparallel_worker *, t_multinode *n, void *data) {
        auto *r = static_cast<Run *>(data);
        std::lock_guard<std::mutex> lk(r->m);
        for (long i = 0; i < n->inletcount; i++)
            for (t_llelem *e = n->inlets[i]->head; e; e = e->next)
                if (!r->released.count(static_cast<t_multiedge *>(e->thing)->src))
                    r->violations++;
        r->order.push_back(n);
        // The node counts as released once its function returned; the
        // scheduler releases right after, so mark it here under the lock.
        r->released.insert(n);
    };

    // The diamond: a first, d last.
    t_multinode *a = add(), *b = add(), *c = add(), *d = add();
    multigraph_connect(g, a, 0, b, 0, nullptr, 0);
    multigraph_connect(g, a, 0, c, 0, nullptr, 0);
    multigraph_connect(g, b, 0, d, 0, nullptr, 0);
    multigraph_connect(g, c, 0, d, 0, nullptr, 0);
    t_multigraph_scheduler *s = multigraph_scheduler_new(g);
    ASSERT_NE(s, nullptr);
    Run run;
    // The iterator joins the scheduler with the function, its data and the number of workers. It
    // is freed before the scheduler that it was made from.
    t_multigraph_parallel_iterator *it =
        multigraph_parallel_iterator_new(s, &run, as_method(nodefn), 4, SYSPARALLEL_PRIORITY_LOW);
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
    ASSERT_EQ(run.order.size(), 4u);
    // Only the first and the last place are fixed. b and c do not depend on each other and may run
    // in either order.
    EXPECT_EQ(run.order.front(), a);
    EXPECT_EQ(run.order.back(), d);
    EXPECT_EQ(run.violations, 0);
    // Without complete() there is nothing left to run.
    run.order.clear();
    // The scheduler has used up its nodes. Execute still returns 0 but calls the function for none
    // of them.
    EXPECT_EQ(multigraph_parallel_iterator_execute(it), 0);
    EXPECT_TRUE(run.order.empty());
    multigraph_parallel_iterator_free(it);
    object_free(s);

    // A larger random graph, several runs on a private pool.
    object_free(g);
    g = multigraph_new(nullptr, nullptr);
    std::vector<t_multinode *> nodes = randomDag(7, 60, 150);
    s = multigraph_scheduler_new(g);
    ASSERT_NE(s, nullptr);
    Run big;
    it = multigraph_parallel_iterator_new(s, &big, as_method(nodefn), 6, SYSPARALLEL_PRIORITY_MEDIUM);
    ASSERT_NE(it, nullptr);
    // One scheduler and one iterator serve all five runs, which tests that the dependency counts
    // are restored in between.
    for (int r = 0; r < 5; r++) {
        {
            std::lock_guard<std::mutex> lk(big.m);
            // The marks of the previous run have to go. If they stayed, a node that started too
            // early would find its predecessors already marked and no violation would be counted.
            big.released.clear();
            big.order.clear();
        }
        ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
        EXPECT_EQ(big.order.size(), nodes.size()) << "run " << r;
        // The size of the vector alone could hide one node run twice and another left out, so the
        // distinct nodes are counted as well.
        EXPECT_EQ(std::set<t_multinode *>(big.order.begin(), big.order.end()).size(), nodes.size());
        // Makes the nodes available again. Without it the next execute would run nothing, as shown
        // with the diamond above.
        multigraph_scheduler_complete(s);
    }
    // The counter is never reset, so it covers all five runs.
    EXPECT_EQ(big.violations, 0);
    multigraph_parallel_iterator_free(it);
    object_free(s);

    // An empty graph runs nothing and returns at once.
    object_free(g);
    g = multigraph_new(nullptr, nullptr);
    s = multigraph_scheduler_new(g);
    ASSERT_NE(s, nullptr);
    // The data pointer is null and the function would read through it, so a single call would
    // crash. With no nodes it must not be called.
    it = multigraph_parallel_iterator_new(s, nullptr, as_method(nodefn), 2, 0);
    EXPECT_EQ(multigraph_parallel_iterator_execute(it), 0);
    multigraph_parallel_iterator_free(it);
    object_free(s);
}

} // namespace

} // namespace KIV_TEST_UNIT
