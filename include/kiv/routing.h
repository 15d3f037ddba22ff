/* The routing boxes: "route" (and "routepass") and "messfilt" pick an outlet
   by the message's first element or selector, "select" ("sel") bangs the
   outlet whose value equals the input, "gate" passes its right inlet to one
   chosen outlet, "switch" passes one chosen inlet to its outlet, and "grab"
   sends a message to another object and takes the answer out of its own
   outlets. The rightmost outlet passes what matched nothing. */
#ifndef KIV_ROUTING_H
#define KIV_ROUTING_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Largest number of outlets of a gate and of data inlets of a switch. */
#define GATE_MAXOUTLETS 100
/* Largest number of match entries of a messfilt. */
#define MESSFILT_MAXMATCH 10

#ifdef KIV_INTERNAL
/* route_initclass also sets up messfilt. */
KIV_EXPORT void route_initclass(void);
KIV_EXPORT void messfilt_initclass(void);
KIV_EXPORT void gate_initclass(void);
KIV_EXPORT void switch_initclass(void);
KIV_EXPORT void grab_initclass(void);

/* Makes a select (older-style class, set up on first use); the new-object
   table's creator for "select" and "sel". */
KIV_EXPORT void *select_new(symbol *s, long argc, t_atom *argv);
/* Sets match value index directly; indexes outside the values are ignored. */
KIV_EXPORT void sel_set_trigitem(t_object *x, long index, t_atom *value);
#endif

KIV_END_C

#endif
