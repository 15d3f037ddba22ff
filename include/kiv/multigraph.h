/* Multigraphs: directed graphs of nodes with numbered inlets and outlets,
   joined by edges (several allowed between the same pair). A graph refuses
   edges that would close a cycle, orders its nodes so that every node
   follows its predecessors, and can run its nodes on a parallel task, each
   as soon as all its predecessors have run. Building is not locked: edit a
   graph on one thread and never during a parallel run. */
#ifndef KIV_MULTIGRAPH_H
#define KIV_MULTIGRAPH_H

#include "kiv/linklist.h"
#include "kiv/types.h"
#include "kiv/workers.h"

KIV_BEGIN_C

/* Ownership of a node's object or an edge's data: bit 1 or 2 keeps it;
   otherwise bit 4 frees it with sysmem_freeptr; otherwise object_free. */
enum {
    MULTIGRAPH_KEEP = 1,
    MULTIGRAPH_KEEPDATA = 2,
    MULTIGRAPH_FREEMEMORY = 4
};

/* Walking flags of multinode_iterfun. */
enum {
    MULTINODE_ITER_UPSTREAM = 1,    /* along incoming edges (else outgoing) */
    MULTINODE_ITER_PASSEDGE = 2,    /* the function gets the edge */
    MULTINODE_ITER_PASSOBJECT = 4,  /* the function gets the neighbour's object (else the node) */
    MULTINODE_ITER_ONCE = 8,        /* each passed item once */
    MULTINODE_ITER_STOP = 16,       /* a nonzero answer stops the walk over the current node's edges */
    MULTINODE_ITER_DIRECT = 32,     /* direct neighbours only */
    MULTINODE_ITER_SELF = 64        /* first call the function on the start node */
};

/* External objects read these layouts directly. */
typedef struct _multinode {
    t_object ob;
    long flags;
    t_object *object;
    long inletcount;
    t_linklist **inlets;    /* one list of incoming edges per inlet */
    long incount;           /* incoming edges */
    long outletcount;
    t_linklist **outlets;   /* one list of outgoing edges per outlet */
    long outcount;          /* outgoing edges */
    int32_t readycount;     /* predecessors finished in the current parallel run */
} t_multinode;

typedef struct _multiedge {
    t_object ob;
    long flags;
    void *data;             /* a patch cord for patcher domains */
    t_multinode *src;
    long outlet;
    t_multinode *dst;
    long inlet;
} t_multiedge;

typedef struct _multigraph {
    t_object ob;
    void *data;
    t_object *owner;
    t_linklist *nodes;      /* owns its nodes */
    t_linklist *edges;      /* owns its edges */
    t_linklist *sources;    /* nodes without incoming edges */
    t_linklist *sinks;      /* nodes without outgoing edges */
} t_multigraph;

struct _multigraph_scheduler;
typedef struct _multigraph_scheduler t_multigraph_scheduler;

typedef void (*multigraph_nodefn)(t_sysparallel_worker *worker, t_multinode *node, void *data);
/* multinode_iterfun's function: answers nonzero to stop (with MULTINODE_ITER_STOP). */
typedef long (*multinode_iterfn)(void *item, void *arg);

typedef struct _multigraph_parallel_iterator {
    t_sysparallel_task *task;
    t_multigraph_scheduler *scheduler;
    void *data;             /* the iterator itself when none was given */
    method fn;              /* multigraph_nodefn */
} t_multigraph_parallel_iterator;

#ifdef KIV_INTERNAL
/* Makes the four classes; called by the object system's start-up (and on
   first use). */
KIV_EXPORT void multigraph_init(void);
#endif

/* ---- Nodes and edges ---- */

KIV_EXPORT t_multinode *multinode_new(long inletcount, long outletcount, t_object *object, long flags);
/* 0; -1 for a null node, when memory runs out, or when a list that would be
   dropped still holds edges (disconnect them first). */
KIV_EXPORT long multinode_resizeio(t_multinode *x, long inletcount, long outletcount);
/* Null when a node is null or an index is out of range. Counts are not changed. */
KIV_EXPORT t_multiedge *multiedge_new(t_multinode *src, long outlet, t_multinode *dst, long inlet, void *data,
                                      long flags);
KIV_EXPORT t_multiedge *multinode_connect(t_multinode *src, long outlet, t_multinode *dst, long inlet, void *data,
                                          long flags);
/* Takes the first matching edge out of both nodes and answers it (not freed). */
KIV_EXPORT t_multiedge *multinode_disconnect(t_multinode *src, long outlet, t_multinode *dst, long inlet);
KIV_EXPORT void multiedge_disconnect(t_multiedge *x, t_multinode *except);
KIV_EXPORT long multinode_hasdescendant(t_multinode *x, t_multinode *target);
KIV_EXPORT long multinode_iterfun(t_multinode *x, long flags, method fn, void *arg);

/* ---- Graphs ---- */

KIV_EXPORT t_multigraph *multigraph_new(t_object *owner, void *data);
/* Answers the node count; notifies "add". */
KIV_EXPORT long multigraph_add(t_multigraph *x, t_multinode *node);
/* Disconnects the node, takes it out (not freed), notifies "remove"; answers the node count. */
KIV_EXPORT long multigraph_remove(t_multigraph *x, t_multinode *node);
/* -1 when a node or the graph is null or the edge would close a cycle; else 0. */
KIV_EXPORT long multigraph_connect(t_multigraph *x, t_multinode *src, long outlet, t_multinode *dst, long inlet,
                                   void *data, long flags);
KIV_EXPORT long multigraph_connect_relaxed(t_multigraph *x, t_multinode *src, long outlet, t_multinode *dst,
                                           long inlet, void *data, long flags);
/* -1 when there is no such edge; else frees it and answers 0. */
KIV_EXPORT long multigraph_disconnect(t_multigraph *x, t_multinode *src, long outlet, t_multinode *dst, long inlet);
KIV_EXPORT long multigraph_disconnectnode(t_multigraph *x, t_multinode *node);
/* A new list (freed with object_free; it does not own the nodes) with every
   node after all of its predecessors; null on a cycle, with *cycle (when
   given) set to a node on it. */
KIV_EXPORT t_linklist *multigraph_dependency_chain(t_multigraph *x, t_multinode **cycle);
KIV_EXPORT t_linklist *multinode_dependency_chain(t_multinode *x, t_multinode **cycle);

/* ---- Parallel runs ---- */

/* Null for a null graph or a graph with a cycle. Freed with object_free. */
KIV_EXPORT t_multigraph_scheduler *multigraph_scheduler_new(t_multigraph *graph);
KIV_EXPORT t_multinode *multigraph_scheduler_acquire(t_multigraph_scheduler *x);
KIV_EXPORT void multigraph_scheduler_release(t_multigraph_scheduler *x, t_multinode *node);
KIV_EXPORT void multigraph_scheduler_complete(t_multigraph_scheduler *x);

KIV_EXPORT t_multigraph_parallel_iterator *multigraph_parallel_iterator_new(t_multigraph_scheduler *s, void *data,
                                                                          method fn, long workercount,
                                                                          char priority);
KIV_EXPORT void multigraph_parallel_iterator_scheduler(t_multigraph_parallel_iterator *x,
                                                       t_multigraph_scheduler *s);
KIV_EXPORT void multigraph_parallel_iterator_data(t_multigraph_parallel_iterator *x, void *data);
/* 0 when the run happened (or there was nothing to run); -1 when the
   worker pool was busy and nothing ran. */
KIV_EXPORT long multigraph_parallel_iterator_execute(t_multigraph_parallel_iterator *x);
KIV_EXPORT void multigraph_parallel_iterator_free(t_multigraph_parallel_iterator *x);
KIV_EXPORT void multigraph_parallel_iterator_workerproc(t_sysparallel_worker *w);

KIV_END_C

#endif
