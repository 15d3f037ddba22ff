/* Patch cords: the "jpatchline" model object that joins one outlet of a
   source box to one inlet of a destination box, its dictionary, its type,
   and the patcher's connection messages and cord queries. Main thread only. */
#ifndef KIV_JPATCHLINE_H
#define KIV_JPATCHLINE_H

#include "kiv/types.h"
#include "kiv/inout.h"
#include "kiv/dictionary.h"
/* The colour and rectangle records come with the box record. */
#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif

KIV_BEGIN_C

/* Midpoints: a count, a capacity, then capacity (x, y) pairs. */
typedef struct _jpatchline_trail {
    long count;
    long capacity;
    double points[1]; /* 2 * capacity doubles */
} t_jpatchline_trail;

/* The cord record. */
typedef struct _jpatchline {
    t_object ob;
    t_object *patcher;
    t_object *box1;       /* source box, or null */
    long outletnum;       /* from 0, or -1 */
    t_object *box2;       /* destination box, or null */
    long inletnum;        /* from 0, or -1 */
    t_outlet *outlet;     /* joined outlet, null while not joined */
    void *inlet;          /* joined inlet (or object for inlet 0), null while not joined */
    long wiretapflags;
    long wiretapid;
    t_object *wiretap;
    t_jpatchline_trail *trail;
    void *path;
    double pathfactor;
    long pathcurved;
    t_rect bounds;
    void *paintmethod;
    void *route;
    t_jrgba color;
    char disabled;
    char plugged;
    char straightstart;
    char straightend;
    char hidden;
    char pulsate;
    char customcolor;
    char probing;
    char editactive;
    double straightthresh;
    symbol *defpaintmethod;
    uint64_t tempmark;    /* 0 or 1: cord selection flag */
} t_jpatchline;

/* ---- The cord object ---- */

#ifdef KIV_INTERNAL
/* Makes the "jpatchline" class in the "nobox" namespace; later calls do nothing. */
KIV_EXPORT void jpatchline_initclass(void);
/* Five atoms (patcher, source, outlet, destination, inlet) or two (patcher,
   cord dictionary). Null when no cord was made. */
KIV_EXPORT void *jpatchline_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jpatchline_free(t_jpatchline *x);
/* 0, or -1 with an error posted. */
KIV_EXPORT long jpatchline_completeconnection(t_jpatchline *x, t_object *box, long index);
KIV_EXPORT long jpatchline_plugin(t_jpatchline *x);
KIV_EXPORT void jpatchline_unplug(t_jpatchline *x);
KIV_EXPORT void jpatchline_updateinletnum(t_jpatchline *x, long notify);
KIV_EXPORT void jpatchline_updateoutletnum(t_jpatchline *x, long notify);
/* connected: 1 after connecting, 0 before disconnecting, 2 after a re-sort. */
KIV_EXPORT long jpatchline_patchlineupdate(t_jpatchline *x, long connected);
KIV_EXPORT long jpatchline_appendtodictionary(t_jpatchline *x, t_dictionary *d);
/* Applies the keys of a cord dictionary ("hidden", "color", "midpoints"...)
   to a cord already made. */
KIV_EXPORT void jpatchline_applydictionary(t_jpatchline *x, t_dictionary *d);
KIV_EXPORT void jpatchline_setcolor(t_jpatchline *x, const t_jrgba *c);
KIV_EXPORT void jpatchline_getcolor(t_jpatchline *x, t_jrgba *c);
KIV_EXPORT long jpatchline_sethidden(t_jpatchline *x, long hidden);
KIV_EXPORT long jpatchline_setdisabled(t_jpatchline *x, long disabled);
KIV_EXPORT void jpatchline_notifychanged(t_jpatchline *x);
#endif

/* ---- Cord type ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT symbol *outlet_gets2(t_outlet *x, t_object **owner, long *ordinal);
KIV_EXPORT symbol *outlet_gets2_nth(t_outlet *x, long n, t_object **owner, symbol **type, long *ordinal);
KIV_EXPORT symbol *jpatchline_gettype(t_jpatchline *x);
KIV_EXPORT long jpatchline_istype(t_jpatchline *x, symbol *type);
#endif

/* ---- Connections in a patcher ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT long jpatcher_connect(t_object *patcher, symbol *s, long argc, t_atom *argv);
KIV_EXPORT long jpatcher_disconnect(t_object *patcher, symbol *s, long argc, t_atom *argv);
/* -1 when a box is missing, the cord exists already or could not be made. */
KIV_EXPORT long jpatcher_connectobj(t_object *patcher, t_object *src, long outnum, t_object *dst, long innum,
                                    short color, short hidden);
KIV_EXPORT long jpatcher_findpatchline(t_jpatchline *x, void **ends);
KIV_EXPORT t_jpatchline *jpatcher_getpatchline(t_object *patcher, t_object *src, long outnum, t_object *dst,
                                               long innum);
KIV_EXPORT t_jpatchline *jpatcher_linefromobjects(t_object *patcher, t_object *srcobj, t_object *dstobj,
                                                  long outnum, long innum);
KIV_EXPORT void jpatcher_freeconnectedlines(t_object *patcher, t_object *box);
KIV_EXPORT void jpatcher_updateconnectedlines(t_object *patcher, t_object *box);
/* Brackets many box rect changes: the cords of the boxes moved meanwhile are
   updated once, at the finish. */
KIV_EXPORT void jpatcher_beginbulkupdate(t_object *patcher);
KIV_EXPORT void jpatcher_finishbulkupdate(t_object *patcher);
/* Cords with both ends (fully) or at least one end (semi) among the boxes;
   the array is the caller's, freed with sysmem_freeptr. */
KIV_EXPORT long jpatcher_getfullyconnectedlines(t_object *patcher, long count, t_atom *boxes, long *n,
                                                t_atom **cords);
KIV_EXPORT long jpatcher_getsemiconnectedlines(t_object *patcher, long count, t_atom *boxes, long *n,
                                               t_atom **cords);

/* "newpatchline": argv[0] a dictionary holding {"patchline": {...}}; rv gets
   the cord (or no object). Always 0. */
KIV_EXPORT long jpatcher_newpatchline(t_object *patcher, symbol *s, long argc, t_atom *argv, t_atom *rv);
/* Each atom a {"patchline": {...}} dictionary; cords that cannot be made are skipped. */
KIV_EXPORT long jpatcher_restorelines(t_object *patcher, long count, t_atom *atoms);
/* The cords at the box as {"patchline": {...}} dictionaries in object atoms;
   the array (sysmem_freeptr) and the dictionaries belong to the caller. */
KIV_EXPORT long jpatcher_baglines(t_object *patcher, t_object *box, long *count, t_atom **dictionaries);
/* Frees the cords joined to port (an inlet or outlet of box); with free set,
   also frees the port and rebuilds the box's ports. */
KIV_EXPORT long jpatcher_freelinesconnectedto(t_object *patcher, t_object *box, long free, void *port);
/* Colours the last cord made: 1 grey, below 1 the patcher default. */
KIV_EXPORT void jpatcher_lcolor(t_object *patcher, long n);
/* Sends the message named by argv[0] with hidenewboxes set for its duration. */
KIV_EXPORT long jpatcher_hidden(t_object *patcher, symbol *s, long argc, t_atom *argv);
/* Recursive step of "findconnected": counts downstream boxes in the patcher's tempmark. */
KIV_EXPORT void jpatcher_markconnected(t_object *patcher, t_object *box);
/* Filters over candidate boxes (object atoms, compacted in place, count updated). */
KIV_EXPORT long jpatcher_outletcanconnect(t_object *patcher, t_object *box, long outletnum, long *count,
                                          t_atom *boxes);
KIV_EXPORT long jpatcher_inletcanconnect(t_object *patcher, t_object *box, long inletnum, long *count,
                                         t_atom *boxes);
#endif

KIV_END_C

#endif
