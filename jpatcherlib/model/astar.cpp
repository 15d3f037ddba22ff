// Grid path search (A*) over an unbounded integer grid. The open list is an
// ordered set (lowest f first, newest first among equal f, as a sorted list
// with insertion before the first node of greater or equal f would be); the
// open and closed tables key cells on both coordinates, so distant cells
// never share an entry.
#include "kiv/astar.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <new>
#include <set>
#include <unordered_map>

namespace {

// Searches a route between two grid cells and hands it back as a list of x, y pairs. astar_process
// empties the tables, opens the start cell, then repeatedly takes the open node with the lowest f,
// closes it, and opens or improves its neighbours. Each node made on the way points to its parent,
// so astar_getpath can later walk back from the closed goal. A client object may supply its own
// "movementcost" and "heuristiccost" methods. Nodes last until the next search or until the search
// object is freed, so the path must be fetched before then.
struct Cell {
    long x;
    long y;
    bool operator==(const Cell &o) const { return x == o.x && y == o.y; }
};

// The hash only spreads cells over buckets; Cell's == decides identity, so a collision costs time
// but never mixes two cells. The casts to unsigned let negative coordinates wrap in a defined way.
struct CellHash {
    size_t operator()(const Cell &c) const noexcept
    {
        uint64_t a = static_cast<uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
        uint64_t b = static_cast<uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full;
        uint64_t h = a ^ (b + 0x165667B19E3779F9ull + (a << 6) + (a >> 2));
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// seq differs for each insertion in a search, so two keys never compare equal and the set drops no
// node that shares an f. With f 40 twice, seq 7 comes out before seq 3.
struct OpenKey {
    long f;
    uint64_t seq; // insertion number: larger is newer
    t_astarnode *node;
    bool operator<(const OpenKey &o) const
    {
        if (f != o.f)
            return f < o.f;
        return seq > o.seq;
    }
};

// Keeps the exact f and seq of the key in the open list, so the key can be rebuilt for erasing
// even if node->f has changed since.
struct OpenEntry {
    t_astarnode *node;
    uint64_t seq;
    long f; // the f it was filed under in the open list
};

} // namespace

struct _astar_sets {
    std::set<OpenKey> openlist;
    std::unordered_map<Cell, OpenEntry, CellHash> opentable;
    std::unordered_map<Cell, t_astarnode *, CellHash> closedtable;
    // Adding at the end of a deque does not move its elements, which is what lets parent links and
    // both tables hold plain pointers.
    std::deque<t_astarnode> nodes; // made by the search; stable addresses
    uint64_t seq = 0;

    void clear()
    {
        openlist.clear();
        opentable.clear();
        closedtable.clear();
        nodes.clear();
        seq = 0;
    }
};

namespace {

t_class *g_astar_class = nullptr;

template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

void astar_destroy(t_astar *x)
{
    delete x->sets;
    x->sets = nullptr;
}

void astar_initclass()
{
    if (g_astar_class)
        return;
    t_class *c = class_new("astar", nullptr, as_method(astar_destroy), sizeof(t_astar), nullptr, 0, 0);
    if (!c)
        return;
    class_register(gensym("nobox"), c);
    g_astar_class = c;
}

// Moves go round the cell from (-1, -1). Odd indices are the straight moves and even ones the
// diagonals, and process relies on that to pick the orthogonal ones.
constexpr long kMoveDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr long kMoveDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// Null, for want of a client or of the method, makes process use the built-in cost.
void *client_fn(t_astar *x, const char *name)
{
    return x->client ? reinterpret_cast<void *>(zgetfn(x->client, gensym(name))) : nullptr;
}

long labs_long(long v) { return v < 0 ? -v : v; }

// Returns 0 once the goal is closed, else -1. As the grid has no edges, the time limit is what
// stops a search that does not get to its goal.
long process(t_astar *x, long startx, long starty, long goalx, long goaly)
{
    double begun = systimer_gettime();
    auto movecost = reinterpret_cast<t_astar_movementcostfn>(client_fn(x, "movementcost"));
    auto heuristic = reinterpret_cast<t_astar_heuristiccostfn>(client_fn(x, "heuristiccost"));
    x->startx = startx;
    x->starty = starty;
    x->goalx = goalx;
    x->goaly = goaly;
    _astar_sets &sets = *x->sets;
    sets.clear();

    sets.nodes.push_back(t_astarnode{nullptr, 0, startx, starty, 0, 0, 0});
    astar_insertopennode(x, &sets.nodes.back());

    // Starting at 1 in steps of 2 visits moves 1, 3, 5 and 7, the straight ones.
    const long step = x->orthogonal ? 2 : 1;
    const long first = x->orthogonal ? 1 : 0;
    for (;;) {
        t_astarnode *node = astar_popnextopennode(x);
        if (!node)
            return -1;
        // Checked once for each node taken out, before the goal test, so a goal popped too late
        // still counts as a failure.
        if (systimer_gettime() > begun + static_cast<double>(x->timelimit))
            return -1;
        // The pop has already taken the cell out of the open table; astar_insertclosednode refuses
        // a cell that is still open.
        astar_insertclosednode(x, node);
        // The goal is tested when closed, not when first seen, because astar_getpath looks for it
        // in the closed table. A start equal to the goal succeeds with a path of one point.
        if (node->x == goalx && node->y == goaly)
            return 0;
        for (long move = first; move < 8; move += step) {
            long nx = node->x + kMoveDx[move], ny = node->y + kMoveDy[move];
            if (sets.closedtable.count(Cell{nx, ny}))
                continue;
            long g = node->g;
            if (nx != goalx || ny != goaly) // entering the goal costs nothing
                g += movecost ? movecost(x->client, x, node, nx, ny, move) : astar_movementcost(x, node, nx, ny);
            t_astarnode *next = astar_getopennode(x, nx, ny);
            if (next) {
                // On equal cost the earlier parent stays.
                if (g >= next->g)
                    continue;
                // The node is reused: it leaves the open list here and goes back in below under
                // its new f and a newer number.
                astar_removeopennode(x, next);
            } else {
                sets.nodes.push_back(t_astarnode{});
                next = &sets.nodes.back();
            }
            next->g = g;
            next->h = heuristic ? heuristic(x->client, x, nx, ny) : astar_heuristiccost(x, nx, ny);
            next->f = g + next->h;
            next->parent = node;
            next->direction = move;
            next->x = nx;
            next->y = ny;
            // Comes last, since the list orders on f and the table keys on x and y.
            astar_insertopennode(x, next);
        }
    }
}

} // namespace

extern "C" {

// The client is only referenced; freeing the search deletes its tables and leaves the client
// alone.
t_astar *astar_new(t_object *client, long timelimit)
{
    try {
        astar_initclass();
        if (!g_astar_class)
            return nullptr;
        auto *x = static_cast<t_astar *>(object_alloc(g_astar_class));
        if (!x)
            return nullptr;
        x->sets = new (std::nothrow) _astar_sets;
        if (!x->sets) {
            object_free(x);
            return nullptr;
        }
        x->client = client;
        x->timelimit = timelimit;
        x->orthogonal = 0;
        x->startx = x->starty = x->goalx = x->goaly = 0;
        return x;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void astar_free(t_astar *search)
{
    if (search)
        object_free(search);
}

long astar_process(t_astar *search, long startx, long starty, long goalx, long goaly)
{
    if (!search || !search->sets)
        return -1;
    try {
        return process(search, startx, starty, goalx, goaly);
    } catch (const std::exception &) {
        // Drops the half-built search, so a following astar_getpath finds no goal and answers a
        // count of 0.
        search->sets->clear();
        return -1;
    }
}

void astar_getpath(t_astar *search, long *count, long **points)
{
    if (!search || !search->sets || !count || !points)
        return;
    *count = 0;
    t_astarnode *goal = astar_getclosednode(search, search->goalx, search->goaly);
    if (!goal)
        return;
    // The parents are walked twice, once to count and once to fill the array from its end, which
    // turns goal-to-start into start-to-goal. Three nodes (0,0), (1,0), (2,0) give 0 0 1 0 2 0.
    // The array is not kept here: the caller owns it. When no path is found, *points is left
    // untouched.
    long n = 0;
    for (t_astarnode *k = goal; k; k = k->parent)
        n++;
    auto *a = reinterpret_cast<long *>(sysmem_newptr(static_cast<long>(sizeof(long)) * 2 * n));
    if (!a)
        return;
    long i = n;
    for (t_astarnode *k = goal; k; k = k->parent) {
        --i;
        a[2 * i] = k->x;
        a[2 * i + 1] = k->y;
    }
    *count = n;
    *points = a;
}

// Move 3 from (4, 5) gives (5, 5). A move outside 0 to 7 answers -1 and writes nothing; either
// output may be null.
long astarnode_neighborcoords(t_astarnode *node, long move, long *x, long *y)
{
    if (!node || move < 0 || move > 7)
        return -1;
    if (x)
        *x = node->x + kMoveDx[move];
    if (y)
        *y = node->y + kMoveDy[move];
    return 0;
}

long astar_movementcost(t_astar *, t_astarnode *from, long x, long y)
{
    if (!from)
        return 0;
    int32_t dx = static_cast<int32_t>(labs_long(from->x - x));
    int32_t dy = static_cast<int32_t>(labs_long(from->y - y));
    // A straight step costs 10 and a diagonal one 14, about 10 times the square root of 2.
    if (dx == dy)
        return 14 * dx;
    return 10 * (dx + dy);
}

long astar_heuristiccost(t_astar *search, long x, long y)
{
    if (!search)
        return 0;
    // Counts straight steps at 10 each: from (0, 0) to a goal at (3, 4) the estimate is 70.
    return 10 * (labs_long(x - search->goalx) + labs_long(y - search->goaly));
}

long astar_insertopennode(t_astar *search, t_astarnode *node)
{
    if (!search || !search->sets || !node)
        return -1;
    _astar_sets &s = *search->sets;
    Cell c{node->x, node->y};
    if (s.closedtable.count(c))
        return -1;
    uint64_t seq = ++s.seq;
    // try_emplace leaves an existing entry as it was, so its old f and seq are still there to
    // erase the old key with.
    auto [it, fresh] = s.opentable.try_emplace(c, OpenEntry{node, seq, node->f});
    if (!fresh) {
        // A cell is open once: the newer node replaces the older one.
        s.openlist.erase(OpenKey{it->second.f, it->second.seq, it->second.node});
        it->second = OpenEntry{node, seq, node->f};
    }
    s.openlist.insert(OpenKey{node->f, seq, node});
    return 0;
}

t_astarnode *astar_popnextopennode(t_astar *search)
{
    if (!search || !search->sets || search->sets->openlist.empty())
        return nullptr;
    _astar_sets &s = *search->sets;
    t_astarnode *node = s.openlist.begin()->node;
    s.openlist.erase(s.openlist.begin());
    // List and table must lose the node together. The node itself stays in the deque, still usable
    // as a parent.
    s.opentable.erase(Cell{node->x, node->y});
    return node;
}

t_astarnode *astar_getopennode(t_astar *search, long x, long y)
{
    if (!search || !search->sets)
        return nullptr;
    auto it = search->sets->opentable.find(Cell{x, y});
    return it == search->sets->opentable.end() ? nullptr : it->second.node;
}

void astar_removeopennode(t_astar *search, t_astarnode *node)
{
    if (!search || !search->sets || !node)
        return;
    _astar_sets &s = *search->sets;
    auto it = s.opentable.find(Cell{node->x, node->y});
    // A node that was replaced by a newer one for the same cell is no longer filed, so removing it
    // does nothing.
    if (it == s.opentable.end() || it->second.node != node)
        return;
    s.openlist.erase(OpenKey{it->second.f, it->second.seq, node});
    s.opentable.erase(it);
}

long astar_insertclosednode(t_astar *search, t_astarnode *node)
{
    if (!search || !search->sets || !node)
        return -1;
    _astar_sets &s = *search->sets;
    Cell c{node->x, node->y};
    // Together with the closed check in astar_insertopennode this keeps a cell out of both tables
    // at once.
    if (s.opentable.count(c))
        return -1;
    s.closedtable[c] = node;
    return 0;
}

t_astarnode *astar_getclosednode(t_astar *search, long x, long y)
{
    if (!search || !search->sets)
        return nullptr;
    auto it = search->sets->closedtable.find(Cell{x, y});
    return it == search->sets->closedtable.end() ? nullptr : it->second;
}

void astar_removeclosednode(t_astar *search, t_astarnode *node)
{
    if (!search || !search->sets || !node)
        return;
    auto it = search->sets->closedtable.find(Cell{node->x, node->y});
    if (it != search->sets->closedtable.end() && it->second == node)
        search->sets->closedtable.erase(it);
}

} // extern "C"
