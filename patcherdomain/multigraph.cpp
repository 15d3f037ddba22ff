// Multigraphs: nodes with numbered inlets and outlets, edges between them,
// cycle refusal, dependency order and parallel runs on a worker task.
#include "kiv/multigraph.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// Builds directed graphs and runs a function over their nodes in dependency order. An edge
// connected through a graph sits in three lists at once: the graph's own, one outlet list of its
// source and one inlet list of its destination. The counts on the two nodes decide whether they
// are also listed as sources or sinks. The dependency chain comes from a depth-first walk upstream
// over these lists. A scheduler takes that chain as its pending list and hands out nodes whose
// inputs have all been released, with its counters shared between workers under one mutex.
struct _multigraph_scheduler {
    t_object ob;
    // Guards pending, active and ready while workers acquire and release. Held by pointer, as is
    // the condition, because object_alloc runs no C++ constructors.
    std::mutex *mutex;
    std::condition_variable *cond;
    // Not owned. Its source count is read again by multigraph_scheduler_complete, so the graph
    // must outlive the last such call.
    t_multigraph *graph;
    t_linklist *pending;   // the dependency chain when made
    t_linklist *active;    // nodes taken in this run, in the order they were taken
    long waiting;          // workers of the current run
    long ready;            // ready nodes; -1 once the run is complete
};

namespace {

// The step through void (*)() lets functions of any signature be stored as a method. Whoever calls
// one has to cast it back to its real type first.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Set once by makeClasses and only read after that. One that stays null makes ready() answer
// false.
t_class *s_node = nullptr;
t_class *s_edge = nullptr;
t_class *s_graph = nullptr;
t_class *s_sched = nullptr;
std::once_flag s_once;

// The items of a list, in order (graph building is single-threaded).
std::vector<void *> items(t_linklist *l)
{
    // The copied pointers let a caller unlink entries while it loops, as multigraph_disconnectnode
    // does; following the live list would read the next pointer of a removed element.
    std::vector<void *> v;
    if (l) {
        v.reserve(size_t(l->count));
        for (t_llelem *e = l->head; e; e = e->next)
            v.push_back(e->thing);
    }
    return v;
}

// A list that does not own its items: freeing or clearing it leaves them alone. An edge is in
// several lists and a node may be in sources, sinks and a chain, so only one list may own each.
t_linklist *refList()
{
    t_linklist *l = linklist_new();
    if (l)
        linklist_flags(l, LINKLIST_REFERENCES);
    return l;
}

// A keep flag wins over MULTIGRAPH_FREEMEMORY. With none of the three set, p is taken for an
// object and goes to object_free, so plain memory must come with its flag.
void freeOwned(void *p, long flags)
{
    if (!p || (flags & (MULTIGRAPH_KEEP | MULTIGRAPH_KEEPDATA)))
        return;
    if (flags & MULTIGRAPH_FREEMEMORY)
        sysmem_freeptr(p);
    else
        object_free(p);
}

// Null slots are skipped, because makeLists also calls this on an array it could only fill in
// part.
void freeLists(t_linklist **lists, long n)
{
    if (!lists)
        return;
    for (long i = 0; i < n; i++)
        if (lists[i])
            object_free(lists[i]);
    sysmem_freeptr(lists);
}

// An array of n empty lists (null for n 0); false when memory ran out.
bool makeLists(long n, t_linklist **&out)
{
    out = nullptr;
    if (n <= 0)
        return true;
    // Zeroed, so that a failure partway can be undone: with n 4 and no memory at i 2, freeLists
    // frees slots 0 and 1, skips the rest and frees the array.
    out = reinterpret_cast<t_linklist **>(sysmem_newptrclear(long(sizeof(t_linklist *)) * n));
    if (!out)
        return false;
    for (long i = 0; i < n; i++)
        if (!(out[i] = refList())) {
            freeLists(out, n);
            out = nullptr;
            return false;
        }
    return true;
}

// Frees the lists but not the edges in them, and does not tell those edges that the node is gone.
// A node that leaves a living graph therefore has to be disconnected first, as multigraph_remove
// does.
void node_free(t_multinode *x)
{
    freeLists(x->inlets, x->inletcount);
    freeLists(x->outlets, x->outletcount);
    x->inlets = x->outlets = nullptr;
    freeOwned(x->object, x->flags);
    x->object = nullptr;
}

void edge_free(t_multiedge *x)
{
    freeOwned(x->data, x->flags);
    x->data = nullptr;
}

void graph_free(t_multigraph *x)
{
    // Edges first: neither kind touches the other when freed.
    if (x->edges)
        object_free(x->edges);
    if (x->nodes)
        object_free(x->nodes);
    // The nodes named in these two lists are already freed here; as reference lists they go
    // without touching them.
    if (x->sources)
        object_free(x->sources);
    if (x->sinks)
        object_free(x->sinks);
    x->edges = x->nodes = x->sources = x->sinks = nullptr;
}

// Also runs on a half-built scheduler, when multigraph_scheduler_new could not get a list, the
// mutex or the condition. No worker may still be waiting on the condition.
void sched_free(t_multigraph_scheduler *x)
{
    if (x->pending)
        object_free(x->pending);
    if (x->active)
        object_free(x->active);
    delete x->cond;
    delete x->mutex;
    x->pending = x->active = nullptr;
    x->cond = nullptr;
    x->mutex = nullptr;
}

// There is no constructor: instances come from object_alloc and get their fields from the
// functions that make them. CLASS_NOBOX keeps the classes from being typed into a patcher as
// boxes.
t_class *makeClass(const char *name, method fr, long size)
{
    t_class *c = class_new(name, nullptr, fr, size, nullptr, A_CANT, 0);
    if (c)
        class_register(CLASS_NOBOX, c);
    return c;
}

void makeClasses()
{
    s_graph = makeClass("graph", as_method(graph_free), sizeof(t_multigraph));
    s_node = makeClass("multinode", as_method(node_free), sizeof(t_multinode));
    s_edge = makeClass("multiedge", as_method(edge_free), sizeof(t_multiedge));
    s_sched = makeClass("multigraph_scheduler", as_method(sched_free), sizeof(t_multigraph_scheduler));
}

// Sets up the classes on first use, so nobody has to call multigraph_init beforehand. Once
// makeClasses has returned it is not run again, so a class that failed then stays missing.
bool ready()
{
    multigraph_init();
    return s_graph && s_node && s_edge && s_sched;
}

// Source and sink upkeep for a node whose counts changed.
void upkeep(t_multigraph *g, t_multinode *n, long inBefore, long outBefore)
{
    // Only a step between zero and non-zero moves a node. An incount going from 0 to 1 takes it
    // out of sources, from 2 to 1 changes nothing, and from 1 to 0 puts it back.
    if (inBefore && !n->incount)
        linklist_append(g->sources, n);
    else if (!inBefore && n->incount)
        linklist_chuckobject(g->sources, n);
    if (outBefore && !n->outcount)
        linklist_append(g->sinks, n);
    else if (!outBefore && n->outcount)
        linklist_chuckobject(g->sinks, n);
}

// Gives the first match in the outlet's list order, or null. The inlet needs no range check, since
// a wrong number simply matches no edge.
t_multiedge *findEdge(t_multinode *src, long outlet, t_multinode *dst, long inlet)
{
    if (!src || !dst || outlet < 0 || outlet >= src->outletcount)
        return nullptr;
    for (t_llelem *e = src->outlets[outlet]->head; e; e = e->next) {
        auto *edge = static_cast<t_multiedge *>(e->thing);
        if (edge->dst == dst && edge->inlet == inlet && edge->src == src && edge->outlet == outlet)
            return edge;
    }
    return nullptr;
}

// ---- neighbour walk ----

struct Walk {
    long flags;
    long (*fn)(void *, void *);
    void *arg;
    // Holds what fn was given, not always nodes: when objects are passed, two nodes with the same
    // object count as one, and when edges are passed, two edges into one node count as two.
    std::unordered_set<void *> visited;
    std::unordered_set<t_multinode *> onPath; // keeps a cyclic graph from walking forever
};

// The edge flag wins when both flags are set.
void *passed(const Walk &w, t_multiedge *edge, t_multinode *node)
{
    if (w.flags & MULTINODE_ITER_PASSEDGE)
        return edge;
    if (w.flags & MULTINODE_ITER_PASSOBJECT)
        return node->object;
    return node;
}

// Calls fn on a neighbour and then goes on below it before taking the next one. Without the once
// flag a node is passed once per path: with edges 1 to 2, 1 to 3, 2 to 4 and 3 to 4, a walk down
// from 1 passes node 4 twice.
void walkFrom(Walk &w, t_multinode *n)
{
    const bool up = w.flags & MULTINODE_ITER_UPSTREAM;
    long nlists = up ? n->inletcount : n->outletcount;
    t_linklist **lists = up ? n->inlets : n->outlets;
    if (!(up ? n->incount : n->outcount))
        return;
    // Marks only the nodes between the start and this one. The mark is removed on the way out, so
    // that another path may still lead through n.
    w.onPath.insert(n);
    for (long i = 0; i < nlists; i++) {
        bool stop = false;
        for (void *p : items(lists[i])) {
            // The edge is read before fn runs, and from a copy of the list, so fn may free the
            // edge it is given. The other edges of this list, and next, have to stay alive.
            auto *edge = static_cast<t_multiedge *>(p);
            t_multinode *next = up ? edge->src : edge->dst;
            void *item = passed(w, edge, next);
            // Skipping a repeated item also skips what lies behind it, which was walked when the
            // item first came up.
            if ((w.flags & MULTINODE_ITER_ONCE) && !w.visited.insert(item).second)
                continue;
            long r = w.fn(item, w.arg);
            if (r && (w.flags & MULTINODE_ITER_STOP)) {
                stop = true;
                break;
            }
            if (!(w.flags & MULTINODE_ITER_DIRECT) && !w.onPath.count(next))
                walkFrom(w, next);
        }
        if (stop)
            break;
    }
    w.onPath.erase(n);
}

// ---- dependency order ----

// Depth-first upstream from each root; a node is appended once all its
// sources are, so the list needs no reversal. False on a cycle.
bool chainFrom(const std::vector<t_multinode *> &roots, t_linklist *out, t_multinode **cycle)
{
    // A node missing from state has not been met yet. An open one is on the stack with sources
    // still to visit, and a done one is already in out.
    enum : char { kOpen = 1, kDone = 2 };
    std::unordered_map<t_multinode *, char> state;
    // One level of the walk, kept on a vector rather than the call stack so that a very long chain
    // cannot overflow it. list is the inlet being read and edge the next edge to follow there,
    // null once that inlet is used up.
    struct Frame {
        t_multinode *node;
        long list;
        t_llelem *edge;
    };
    std::vector<Frame> stack;
    for (t_multinode *root : roots) {
        if (state.count(root))
            continue;
        state[root] = kOpen;
        stack.push_back({root, 0, root->inletcount ? root->inlets[0]->head : nullptr});
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (!f.edge) {
                // Moves on one inlet per turn, so empty inlets are passed over one by one. A node
                // without inlets fails this test at once and is appended.
                if (++f.list < f.node->inletcount) {
                    f.edge = f.node->inlets[f.list]->head;
                    continue;
                }
                state[f.node] = kDone;
                // Everything upstream of the node is in out by now. For edges 1 to 2 and 2 to 3
                // with 3 as the root, the order of appending is 1, 2, 3.
                linklist_append(out, f.node);
                stack.pop_back();
                continue;
            }
            t_multinode *s = static_cast<t_multiedge *>(f.edge->thing)->src;
            // Must come before the push_back below, which may move the stack's storage and leave f
            // dangling.
            f.edge = f.edge->next;
            auto it = state.find(s);
            if (it == state.end()) {
                state[s] = kOpen;
                stack.push_back({s, 0, s->inletcount ? s->inlets[0]->head : nullptr});
            } else if (it->second == kOpen) {
                // An open node is still waiting further down the stack for its own sources, so
                // meeting it again closes a cycle. Meeting a done node is harmless: it is a source
                // shared by several nodes.
                if (cycle)
                    *cycle = s;
                return false;
            }
        }
    }
    return true;
}

// Null means a cycle or no memory. *cycle tells them apart, since it is set, to a node on the
// cycle, only in the first case. A partly filled list is freed.
t_linklist *chain(const std::vector<t_multinode *> &roots, t_multinode **cycle)
{
    if (cycle)
        *cycle = nullptr;
    t_linklist *out = refList();
    if (!out)
        return nullptr;
    try {
        if (chainFrom(roots, out, cycle))
            return out;
    } catch (...) {
    }
    object_free(out);
    return nullptr;
}

// Nodes without inputs need no release before them, so this is the number of ready nodes at the
// start of a run.
long sourceCount(t_multigraph *g) { return long(g->sources ? g->sources->count : 0); }

} // namespace

extern "C" {

void multigraph_init(void)
{
    std::call_once(s_once, makeClasses);
}

// ---- nodes and edges ----

t_multinode *multinode_new(long inletcount, long outletcount, t_object *object, long flags)
{
    if (!ready())
        return nullptr;
    auto *x = static_cast<t_multinode *>(object_alloc(s_node));
    if (!x)
        return nullptr;
    // Negative counts are taken as 0.
    inletcount = inletcount < 0 ? 0 : inletcount;
    outletcount = outletcount < 0 ? 0 : outletcount;
    // Until the lists exist, freeing must not touch the object.
    x->flags = MULTIGRAPH_KEEP;
    if (!makeLists(inletcount, x->inlets) || !makeLists(outletcount, x->outlets)) {
        object_free(x);
        return nullptr;
    }
    x->inletcount = inletcount;
    x->outletcount = outletcount;
    x->object = object;
    x->flags = flags;
    return x;
}

long multinode_resizeio(t_multinode *x, long inletcount, long outletcount)
{
    if (!x)
        return -1;
    inletcount = inletcount < 0 ? 0 : inletcount;
    outletcount = outletcount < 0 ? 0 : outletcount;
    // A dropped list that still holds edges would leave them pointing at
    // an index the node no longer has.
    for (long i = inletcount; i < x->inletcount; i++)
        if (x->inlets[i]->count)
            return -1;
    for (long i = outletcount; i < x->outletcount; i++)
        if (x->outlets[i]->count)
            return -1;
    // Fills the new array completely before the old one is touched. Lists that stay are moved over
    // with their edges at the same index, and those dropped were found empty above. Going from 4
    // to 2 moves slots 0 and 1 and frees lists 2 and 3; going to 0 leaves a null array.
    auto resize = [](t_linklist **&lists, long &count, long n) {
        if (n == count)
            return true;
        t_linklist **fresh = nullptr;
        if (n > 0) {
            fresh = reinterpret_cast<t_linklist **>(sysmem_newptrclear(long(sizeof(t_linklist *)) * n));
            if (!fresh)
                return false;
            for (long i = count; i < n; i++)
                if (!(fresh[i] = refList())) {
                    for (long j = count; j < i; j++)
                        object_free(fresh[j]);
                    sysmem_freeptr(fresh);
                    return false;
                }
        }
        for (long i = 0; i < count; i++) {
            if (i < n)
                fresh[i] = lists[i];
            else
                object_free(lists[i]);
        }
        sysmem_freeptr(lists);
        lists = fresh;
        count = n;
        return true;
    };
    // Grow-only failures leave the node as it was; shrinking cannot fail.
    if (!resize(x->inlets, x->inletcount, inletcount))
        return -1;
    if (!resize(x->outlets, x->outletcount, outletcount))
        return -1;
    return 0;
}

// Links the edge into both nodes' lists but leaves incount and outcount alone. Where those matter,
// as in multinode_hasdescendant, which gives up at an outcount of 0, use multinode_connect.
t_multiedge *multiedge_new(t_multinode *src, long outlet, t_multinode *dst, long inlet, void *data, long flags)
{
    if (!src || !dst || outlet < 0 || outlet >= src->outletcount || inlet < 0 || inlet >= dst->inletcount ||
        !ready())
        return nullptr;
    auto *x = static_cast<t_multiedge *>(object_alloc(s_edge));
    if (!x)
        return nullptr;
    x->src = src;
    x->outlet = outlet;
    x->dst = dst;
    x->inlet = inlet;
    linklist_append(src->outlets[outlet], x);
    linklist_append(dst->inlets[inlet], x);
    x->data = data;
    x->flags = flags;
    return x;
}

// Neither tests for cycles nor puts the edge in a graph's list; the multigraph functions add both.
t_multiedge *multinode_connect(t_multinode *src, long outlet, t_multinode *dst, long inlet, void *data, long flags)
{
    t_multiedge *e = multiedge_new(src, outlet, dst, inlet, data, flags);
    if (e) {
        src->outcount++;
        dst->incount++;
    }
    return e;
}

// The unlinked edge passes to the caller, who has to free it. Null means there was no such edge
// and the counts are unchanged.
t_multiedge *multinode_disconnect(t_multinode *src, long outlet, t_multinode *dst, long inlet)
{
    t_multiedge *e = findEdge(src, outlet, dst, inlet);
    if (!e)
        return nullptr;
    src->outcount--;
    dst->incount--;
    multiedge_disconnect(e, nullptr);
    return e;
}

// The list at the except node is left as it is. No counts change, so the caller sees to them, and
// the edge keeps its src and dst.
void multiedge_disconnect(t_multiedge *x, t_multinode *except)
{
    if (!x)
        return;
    if (x->src && x->src != except && x->outlet >= 0 && x->outlet < x->src->outletcount)
        linklist_chuckobject(x->src->outlets[x->outlet], x);
    if (x->dst && x->dst != except && x->inlet >= 0 && x->inlet < x->dst->inletcount)
        linklist_chuckobject(x->dst->inlets[x->inlet], x);
}

// Follows outlets down from x. x counts as its own descendant only when it lies on a cycle, which
// is why multigraph_connect tests src == dst separately.
long multinode_hasdescendant(t_multinode *x, t_multinode *target)
{
    if (!x || !target || !x->outcount)
        return 0;
    try {
        std::unordered_set<t_multinode *> seen;
        std::vector<t_multinode *> todo{x};
        while (!todo.empty()) {
            t_multinode *n = todo.back();
            todo.pop_back();
            for (long i = 0; i < n->outletcount; i++)
                for (t_llelem *e = n->outlets[i]->head; e; e = e->next) {
                    t_multinode *d = static_cast<t_multiedge *>(e->thing)->dst;
                    if (d == target)
                        return 1;
                    // Expanding a node only on first sight keeps shared branches cheap and lets
                    // the search end in a graph with cycles.
                    if (seen.insert(d).second)
                        todo.push_back(d);
                }
        }
    } catch (...) {
        return 1; // out of memory: answer the safe way for the cycle test
    }
    return 0;
}

// The result is 0 whatever fn returns. An exception, from fn or for lack of memory, ends the walk
// quietly.
long multinode_iterfun(t_multinode *x, long flags, method fn, void *arg)
{
    if (!x || !fn)
        return 0;
    try {
        Walk w{flags, reinterpret_cast<long (*)(void *, void *)>(reinterpret_cast<void (*)()>(fn)), arg, {}, {}};
        // The start node comes first and its result is ignored, so it cannot stop the walk. No
        // edge leads to it, so fn gets the node even when edges were asked for.
        if (flags & MULTINODE_ITER_SELF) {
            void *self = (flags & MULTINODE_ITER_PASSOBJECT) ? static_cast<void *>(x->object) : x;
            if (flags & MULTINODE_ITER_ONCE)
                w.visited.insert(self);
            w.fn(self, arg);
        }
        walkFrom(w, x);
    } catch (...) {
    }
    return 0;
}

// ---- graphs ----

t_multigraph *multigraph_new(t_object *owner, void *data)
{
    if (!ready())
        return nullptr;
    auto *x = static_cast<t_multigraph *>(object_alloc(s_graph));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->data = data;
    // These two lists own their items and free them with the graph; sources and sinks only refer
    // to the same nodes.
    x->nodes = linklist_new();
    x->edges = linklist_new();
    x->sources = refList();
    x->sinks = refList();
    if (!x->nodes || !x->edges || !x->sources || !x->sinks) {
        object_free(x);
        return nullptr;
    }
    return x;
}

long multigraph_add(t_multigraph *x, t_multinode *node)
{
    if (!x)
        return 0;
    // A node already in the graph is not added twice. One without edges goes into both sources and
    // sinks. From here on the graph owns the node, until multigraph_remove.
    if (node && linklist_objptr2index(x->nodes, node) < 0) {
        linklist_append(x->nodes, node);
        if (!node->incount)
            linklist_append(x->sources, node);
        if (!node->outcount)
            linklist_append(x->sinks, node);
        object_notify(x, gensym("add"), node);
    }
    return long(x->nodes->count);
}

long multigraph_remove(t_multigraph *x, t_multinode *node)
{
    if (!x)
        return 0;
    if (node && linklist_objptr2index(x->nodes, node) >= 0) {
        // Has to come before the lines below: losing its last edges puts the node back into
        // sources and sinks, and only then can it be taken out of both. The node is not freed and
        // belongs to the caller again.
        multigraph_disconnectnode(x, node);
        linklist_chuckobject(x->nodes, node);
        linklist_chuckobject(x->sources, node);
        linklist_chuckobject(x->sinks, node);
        object_notify(x, gensym("remove"), node);
    }
    return long(x->nodes->count);
}

// An edge from src to dst closes a cycle exactly when src can already be reached from dst. With 1
// to 2 and 2 to 3 in place, connecting 3 to 1 finds 3 below 1 and gives -1.
long multigraph_connect(t_multigraph *x, t_multinode *src, long outlet, t_multinode *dst, long inlet, void *data,
                        long flags)
{
    // An edge from a node to itself is the shortest cycle.
    if (!x || !src || !dst || src == dst || multinode_hasdescendant(dst, src))
        return -1;
    return multigraph_connect_relaxed(x, src, outlet, dst, inlet, data, flags);
}

// Lets cycles through. While the graph has one, it has no dependency chain and no scheduler can be
// made for it.
long multigraph_connect_relaxed(t_multigraph *x, t_multinode *src, long outlet, t_multinode *dst, long inlet,
                                void *data, long flags)
{
    if (!x || !src || !dst)
        return -1;
    // Taken before the edge exists, because upkeep compares them with the counts afterwards.
    long srcIn = src->incount, srcOut = src->outcount, dstIn = dst->incount, dstOut = dst->outcount;
    t_multiedge *e = multinode_connect(src, outlet, dst, inlet, data, flags);
    if (!e)
        return -1;
    linklist_append(x->edges, e);
    upkeep(x, src, srcIn, srcOut);
    if (dst != src)
        upkeep(x, dst, dstIn, dstOut);
    object_notify(x, gensym("connect"), e);
    return 0;
}

long multigraph_disconnect(t_multigraph *x, t_multinode *src, long outlet, t_multinode *dst, long inlet)
{
    if (!x || !src || !dst)
        return 0;
    t_multiedge *e = findEdge(src, outlet, dst, inlet);
    if (!e)
        return -1;
    // Sent while the edge is still linked, so that listeners can read its ends and data; it is
    // freed below.
    object_notify(x, gensym("disconnect"), e);
    long srcIn = src->incount, srcOut = src->outcount, dstIn = dst->incount, dstOut = dst->outcount;
    multinode_disconnect(src, outlet, dst, inlet);
    // The graph's list owns the edge, so it must be out of there before it is freed, or graph_free
    // would free it again.
    linklist_chuckobject(x->edges, e);
    object_free(e);
    upkeep(x, src, srcIn, srcOut);
    // For an edge from a node to itself one call covers both counts; a second would append the
    // node to sources and sinks twice.
    if (dst != src)
        upkeep(x, dst, dstIn, dstOut);
    return 0;
}

long multigraph_disconnectnode(t_multigraph *x, t_multinode *node)
{
    if (!x || !node)
        return 0;
    for (long i = 0; i < node->inletcount; i++)
        for (void *p : items(node->inlets[i])) {
            auto *e = static_cast<t_multiedge *>(p);
            multigraph_disconnect(x, e->src, e->outlet, e->dst, e->inlet);
        }
    // An edge from the node to itself was freed by the first loop and is gone from the outlet
    // lists too, which are only copied now.
    for (long i = 0; i < node->outletcount; i++)
        for (void *p : items(node->outlets[i])) {
            auto *e = static_cast<t_multiedge *>(p);
            multigraph_disconnect(x, e->src, e->outlet, e->dst, e->inlet);
        }
    return 0;
}

// The caller frees the list, which does not own the nodes. An empty graph gives an empty list, not
// null.
t_linklist *multigraph_dependency_chain(t_multigraph *x, t_multinode **cycle)
{
    if (cycle)
        *cycle = nullptr;
    if (!x)
        return nullptr;
    try {
        // Sinks first; then every node, so that a cycle without a sink is found too.
        std::vector<t_multinode *> roots;
        for (void *p : items(x->sinks))
            roots.push_back(static_cast<t_multinode *>(p));
        // Sinks come up a second time here; chainFrom skips a root it has already met.
        for (void *p : items(x->nodes))
            roots.push_back(static_cast<t_multinode *>(p));
        return chain(roots, cycle);
    } catch (...) {
        return nullptr;
    }
}

// Covers x and what lies upstream of it, with x last.
t_linklist *multinode_dependency_chain(t_multinode *x, t_multinode **cycle)
{
    if (cycle)
        *cycle = nullptr;
    if (!x)
        return nullptr;
    try {
        return chain({x}, cycle);
    } catch (...) {
        return nullptr;
    }
}

// ---- parallel runs ----

t_multigraph_scheduler *multigraph_scheduler_new(t_multigraph *graph)
{
    if (!graph || !ready())
        return nullptr;
    t_linklist *pending = multigraph_dependency_chain(graph, nullptr);
    if (!pending)
        return nullptr; // a cycle: no node of it could ever become ready
    auto *x = static_cast<t_multigraph_scheduler *>(object_alloc(s_sched));
    if (!x) {
        object_free(pending);
        return nullptr;
    }
    x->pending = pending;
    x->active = refList();
    x->mutex = new (std::nothrow) std::mutex;
    x->cond = new (std::nothrow) std::condition_variable;
    if (!x->active || !x->mutex || !x->cond) {
        object_free(x);
        return nullptr;
    }
    x->graph = graph;
    x->ready = sourceCount(graph);
    // The counters live in the nodes, so two schedulers over the same graph must not run at the
    // same time.
    for (t_llelem *e = pending->head; e; e = e->next)
        static_cast<t_multinode *>(e->thing)->readycount = 0;
    return x;
}

// Blocks until a node can be taken; null tells the worker to stop. A node taken must go back
// through multigraph_scheduler_release, or the nodes below it never become ready.
t_multinode *multigraph_scheduler_acquire(t_multigraph_scheduler *x)
{
    if (!x)
        return nullptr;
    std::unique_lock<std::mutex> lk(*x->mutex);
    for (;;) {
        // While ready is 0, other workers still hold nodes whose release may free more. Waiting
        // gives up the mutex so that they can do so.
        x->cond->wait(lk, [x] { return x->ready != 0; });
        if (x->ready < 0)
            return nullptr;
        for (t_llelem *e = x->pending->head; e; e = e->next) {
            auto *n = static_cast<t_multinode *>(e->thing);
            // Each edge into n adds one when its source is released, so reaching incount means all
            // inputs are done. A source passes at once with 0 of 0.
            if (__atomic_load_n(&n->readycount, __ATOMIC_ACQUIRE) >= n->incount) {
                linklist_chuckobject(x->pending, n);
                linklist_append(x->active, n);
                x->ready--;
                return n;
            }
        }
        // Counts out of step with the graph (edited during a run): end the
        // run rather than spin.
        x->ready = -1;
        x->cond->notify_all();
        return nullptr;
    }
}

void multigraph_scheduler_release(t_multigraph_scheduler *x, t_multinode *node)
{
    if (!x || !node)
        return;
    std::lock_guard<std::mutex> lk(*x->mutex);
    long fresh = 0;
    for (long i = 0; i < node->outletcount; i++)
        for (t_llelem *e = node->outlets[i]->head; e; e = e->next) {
            t_multinode *d = static_cast<t_multiedge *>(e->thing)->dst;
            // Only the edge that completes the count makes d ready, so d is counted once however
            // many edges reach it. With an incount of 2, the first release brings it to 1 and the
            // second to 2, which adds one to fresh.
            if (__atomic_add_fetch(&d->readycount, 1, __ATOMIC_ACQ_REL) == d->incount)
                fresh++;
        }
    // A run that has ended stays ended at -1.
    if (x->ready >= 0)
        x->ready += fresh;
    __atomic_store_n(&node->readycount, 0, __ATOMIC_RELEASE);
    // With nothing ready and nothing pending every node has been taken, so idle workers may leave
    // even while others still work on theirs.
    if (x->ready == 0 && x->pending->count == 0)
        x->ready = -1;
    // Wakes all, since one release can ready several nodes, and at -1 every sleeper has to return.
    if (x->ready != 0)
        x->cond->notify_all();
}

// Prepares the next run and must not overlap with a running one. A node is taken only after its
// sources were released, so the order in active respects the dependencies and can serve as the
// next pending list. The set of nodes stays the one found when the scheduler was made.
void multigraph_scheduler_complete(t_multigraph_scheduler *x)
{
    if (!x)
        return;
    std::lock_guard<std::mutex> lk(*x->mutex);
    // Nodes never taken (a run cut short) stay pending after the ones that ran.
    for (void *p : items(x->pending))
        linklist_append(x->active, p);
    linklist_clear(x->pending);
    std::swap(x->pending, x->active);
    for (t_llelem *e = x->pending->head; e; e = e->next)
        static_cast<t_multinode *>(e->thing)->readycount = 0;
    x->ready = sourceCount(x->graph);
}

t_multigraph_parallel_iterator *multigraph_parallel_iterator_new(t_multigraph_scheduler *s, void *data,
                                                                 method fn, long workercount, char priority)
{
    auto *x = reinterpret_cast<t_multigraph_parallel_iterator *>(sysmem_newptrclear(sizeof(t_multigraph_parallel_iterator)));
    if (!x)
        return nullptr;
    if (workercount < 1)
        workercount = 1;
    if (workercount > SYSPARALLEL_MAX_WORKERS)
        workercount = SYSPARALLEL_MAX_WORKERS;
    // The iterator itself is the task's data, which is how the worker procedure gets at the
    // scheduler and fn.
    x->task = sysparallel_task_new(x, as_method(multigraph_parallel_iterator_workerproc), workercount);
    if (!x->task) {
        sysmem_freeptr(x);
        return nullptr;
    }
    x->task->priority = priority;
    x->scheduler = s;
    // Without data of its own, fn is given the iterator.
    x->data = data ? data : x;
    x->fn = fn;
    return x;
}

void multigraph_parallel_iterator_scheduler(t_multigraph_parallel_iterator *x, t_multigraph_scheduler *s)
{
    if (x)
        x->scheduler = s;
}

void multigraph_parallel_iterator_data(t_multigraph_parallel_iterator *x, void *data)
{
    if (x)
        x->data = data;
}

// Gives 0 after a run or when there is nothing to do, -1 when the task fails. A finished run
// leaves ready at -1, so multigraph_scheduler_complete has to be called before another can take
// nodes.
long multigraph_parallel_iterator_execute(t_multigraph_parallel_iterator *x)
{
    if (!x || !x->scheduler)
        return 0;
    t_multigraph_scheduler *s = x->scheduler;
    {
        std::lock_guard<std::mutex> lk(*s->mutex);
        // In an empty graph no release would ever set ready to -1, and the workers would sleep in
        // acquire forever.
        if (s->ready == 0 && s->pending->count == 0)
            return 0;
        s->waiting = x->task->workercount;
    }
    x->task->flags = 0;
    return sysparallel_task_execute(x->task) == 0 ? 0 : -1;
}

void multigraph_parallel_iterator_free(t_multigraph_parallel_iterator *x)
{
    if (!x)
        return;
    // The task goes first, as it holds a pointer to x. The scheduler is not freed.
    sysparallel_task_free(x->task);
    sysmem_freeptr(x);
}

void multigraph_parallel_iterator_workerproc(t_sysparallel_worker *w)
{
    if (!w || !w->data)
        return;
    auto *x = static_cast<t_multigraph_parallel_iterator *>(w->data);
    auto fn = reinterpret_cast<multigraph_nodefn>(reinterpret_cast<void (*)()>(x->fn));
    // Runs in each worker until acquire gives null. Without fn the nodes are still taken and
    // released, so the run comes to its end.
    while (t_multinode *n = multigraph_scheduler_acquire(x->scheduler)) {
        if (fn) {
            // An exception is dropped here so that the release below is still reached; otherwise
            // the nodes downstream would never become ready and the other workers would go on
            // waiting.
            try {
                fn(w, n, x->data);
            } catch (...) {
            }
        }
        multigraph_scheduler_release(x->scheduler, n);
    }
}

} // extern "C"
