/* Grid path search: a cheap path of cells between two cells of an unbounded
   integer grid (A*). The client object may answer "movementcost" and
   "heuristiccost" (direct functions) to price steps and estimate what is
   left; otherwise the defaults below apply. A search stops after its time
   limit so it never blocks the main thread for long. Main thread only. */
#ifndef KIV_ASTAR_H
#define KIV_ASTAR_H

#include "kiv/types.h"

KIV_BEGIN_C

/* One visited cell. `direction` is the move (0 … 7, clockwise from the top
   left: 0 up-left, 1 up, 2 up-right, 3 right, 4 down-right, 5 down,
   6 down-left, 7 left) by which it was reached; 0 for the start. */
typedef struct _astarnode {
    struct _astarnode *parent;
    long direction;
    long x;
    long y;
    long f; /* g + h */
    long g; /* cost from the start */
    long h; /* estimated cost to the goal */
} t_astarnode;

struct _astar_sets; /* open and closed sets, private to the search */

/* The search object (class "astar", "nobox" namespace). */
typedef struct _astar {
    t_object ob;
    t_object *client;         /* asked for costs; may be null */
    struct _astar_sets *sets; /* open list, open and closed tables (keyed on
                                 both coordinates), the nodes */
    long startx;
    long starty;
    long goalx;
    long goaly;
    long orthogonal; /* nonzero: only the moves 1, 3, 5, 7 */
    long timelimit;  /* milliseconds per search */
} t_astar;

/* Client methods, found with zgetfn when a search starts:
   "movementcost": cost of stepping from `from` to (x, y) by `move`;
   "heuristiccost": estimated cost from (x, y) to the goal. */
typedef long (*t_astar_movementcostfn)(t_object *client, t_astar *search, t_astarnode *from, long x, long y,
                                       long move);
typedef long (*t_astar_heuristiccostfn)(t_object *client, t_astar *search, long x, long y);

#ifdef KIV_INTERNAL
/* Null when the object cannot be made. */
KIV_EXPORT t_astar *astar_new(t_object *client, long timelimit);
KIV_EXPORT void astar_free(t_astar *search);
/* 0 when the goal was reached; -1 when no path exists or the time ran out. */
KIV_EXPORT long astar_process(t_astar *search, long startx, long starty, long goalx, long goaly);
/* After a successful search: a new array (sysmem_freeptr) of count (x, y)
   pairs from the start cell to the goal cell. Count 0 and no array when the
   goal was not reached; nothing when an argument is missing. */
KIV_EXPORT void astar_getpath(t_astar *search, long *count, long **points);

/* The cell reached from node by move; 0, or -1 for a move outside 0 … 7. */
KIV_EXPORT long astarnode_neighborcoords(t_astarnode *node, long move, long *x, long *y);

/* Default step cost: 14 for a diagonal step, else 10 per cell moved. */
KIV_EXPORT long astar_movementcost(t_astar *search, t_astarnode *from, long x, long y);
/* Default estimate: 10 times the Manhattan distance to the goal. */
KIV_EXPORT long astar_heuristiccost(t_astar *search, long x, long y);

/* The open and closed sets. Inserts answer 0, or -1 when refused (a cell
   already in the other set). */
KIV_EXPORT long astar_insertopennode(t_astar *search, t_astarnode *node);
KIV_EXPORT t_astarnode *astar_popnextopennode(t_astar *search);
KIV_EXPORT t_astarnode *astar_getopennode(t_astar *search, long x, long y);
KIV_EXPORT void astar_removeopennode(t_astar *search, t_astarnode *node);
KIV_EXPORT long astar_insertclosednode(t_astar *search, t_astarnode *node);
KIV_EXPORT t_astarnode *astar_getclosednode(t_astar *search, long x, long y);
KIV_EXPORT void astar_removeclosednode(t_astar *search, t_astarnode *node);
#endif

KIV_END_C

#endif
