/* Walking every open patcher, finding subpatchers, and telling patchers and
   object boxes apart by class name. The patcher model is reached through
   messages and class names only. */
#ifndef KIV_PATCHERITER_H
#define KIV_PATCHERITER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Called once per patcher; a nonzero answer stops the whole walk. */
typedef long (*t_patcher_eachdo_fn)(t_object *patcher, void *arg);

#ifdef KIV_INTERNAL
/* The open top-level patchers, kept by the patcher model as it opens and
   closes them (no window needed). Adding twice keeps one entry. 0, or -1
   for null (add) or a patcher that is not in the list (remove). */
KIV_EXPORT kernel_err patcher_toplevel_add(t_object *patcher);
KIV_EXPORT kernel_err patcher_toplevel_remove(t_object *patcher);
#endif

/* Sends "traverseunique" (fn, arg, visited table, stop flag) to every open
   top-level patcher, newest first, sharing one visited table so that each
   patcher is visited once. Main thread only. */
KIV_EXPORT void patcher_eachdo(t_patcher_eachdo_fn fn, void *arg);
#ifdef KIV_INTERNAL
/* Sends "traverseclear" to each top-level patcher among x's subpatchers. */
KIV_EXPORT void patcher_cleareachdo(t_object *x);
#endif
/* x's subpatcher number *index (through its "subpatcher" method), or null;
   *index grows by one on every call that found the method. */
KIV_EXPORT void *object_subpatcher(t_object *x, long *index, void *arg);

KIV_EXPORT long ispatcher(t_object *x);
KIV_EXPORT long isbpatcher(t_object *x);
KIV_EXPORT long isnewex(t_object *x);
/* -1 when the object box's object understands the message, else 0. */
KIV_EXPORT long newex_knows(t_object *box, symbol *mess);
#ifdef KIV_INTERNAL
/* Stores the box's scripting name in *name: 0, or -1 for a null box or
   location (or when boxes cannot answer yet). */
KIV_EXPORT long patcher_boxname(t_object *patcher, t_object *box, symbol **name);
/* The patcher the loader prepared under "#PO", else a new "jpatcher". */
KIV_EXPORT void *vpatcher_new(long left, long top, long right, long bottom);
#endif

KIV_END_C

#endif
