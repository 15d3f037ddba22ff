/* Patcher domains: boxes of external objects that form their own network
   inside a patcher get a node in one multigraph per patcher and domain, kept
   in step with the patch cords drawn between them.

   Domain boxes answer three messages (through object_method):
     "patcherdomain_getdomain" (long side: 1 outlet, 0 inlet; long index) -> t_symbol *domain
     "patcherdomain_getmultigraph" (t_symbol *domain) -> t_multigraph *
     "patcherdomain_getmultinode" (t_symbol *domain, long side, long index) -> t_multinode *

   Inlet arrays hold proxies in inlet order: entry i - 1 is the proxy of
   inlet i, then a null. Outlet arrays hold outlets in outlet order: entry i
   is outlet i, then a null. */
#ifndef KIV_PATCHERDOMAIN_H
#define KIV_PATCHERDOMAIN_H

#include "kiv/multigraph.h"
#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

KIV_EXPORT void patcherdomain_namespace_init(t_symbol *name_space, method factory);
KIV_EXPORT long patcherdomain_class_register(t_symbol *name_space, t_class *c);

/* A node for x (x is not freed with it) in the graph of x's patcher for the
   domain; the graph is made on first use. *graph (when given) receives it. */
KIV_EXPORT t_multinode *patcherdomain_node_new(t_object *x, t_symbol *domain, long inletcount, long outletcount,
                                               t_multigraph **graph);
KIV_EXPORT t_multigraph *patcherdomain_graph(t_object *x, t_symbol *domain);
/* Removes and frees the node; the graph goes with its last node. 0, or -1 for bad arguments. */
KIV_EXPORT long patcherdomain_node_free(t_object *x, t_symbol *domain, t_multinode *node);

/* *array: proxies of inlets 1 .. count - 1 (null for a count below 2);
   stuffloc, when given, receives the inlet number during each call (new
   proxies of a resize have none: use proxy_getinlet). 0, or -1 when one
   could not be made (nothing is left made). */
KIV_EXPORT long patcherdomain_makeinlets(t_object *x, long count, void ***array, long *stuffloc);
/* *array: outlets 0 .. count - 1 (null for a count below 1). 0, or -1 when one
   could not be made (nothing is left made). */
KIV_EXPORT long patcherdomain_makeoutlets(t_object *x, long count, void ***array, t_symbol *type);
/* Keep inlets (outlets) below the new count, add or delete the rest.
   0 on success; -1 (nothing changed) on failure. */
KIV_EXPORT long patcherdomain_inlets_resize(t_object *x, long newcount, void ***array, long oldcount);
KIV_EXPORT long patcherdomain_outlets_resize(t_object *x, long newcount, void ***array, long oldcount,
                                             t_symbol *type);
KIV_EXPORT void patcherdomain_freeinlets(t_object *x, void **array);
KIV_EXPORT void patcherdomain_freeoutlets(t_object *x, void **array);

KIV_EXPORT long patcherdomain_simple_connectionaccept(t_object *src, t_object *dst, long outlet, long inlet);
/* kind: 0 cord removed, 1 added, 2 changed. Acts only when x is the source. */
KIV_EXPORT long patcherdomain_simple_patchlineupdate(t_object *x, t_object *line, long kind, t_object *src,
                                                     long outlet, t_object *dst, long inlet);
/* 1 when a's cord ends right of b's (or at the same x, lower down). */
KIV_EXPORT long patcherdomain_patchline_cmpfn(void *a, void *b);

KIV_END_C

#endif
