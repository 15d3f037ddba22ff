/* The "script" message: an object in a patcher makes, names, connects,
   moves, sends to, replaces and deletes the patcher's boxes while it runs.
   No transaction, no undo. Main thread only. */
#ifndef KIV_JPATCHERSCRIPT_H
#define KIV_JPATCHERSCRIPT_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Argument types checked by jpatcher_script_validate_args. */
#define JPATCHER_SCRIPT_LONG 1
#define JPATCHER_SCRIPT_FLOAT 2
#define JPATCHER_SCRIPT_SYM 3

#ifdef KIV_INTERNAL
/* The method "script": ["hidden"] verb arguments... A message that is not
   understood does nothing and posts nothing. */
KIV_EXPORT void jpatcher_script(t_object *patcher, symbol *s, long argc, t_atom *argv);

/* True when there are at least `count` atoms and each of the first `count`
   has exactly the type given among the `count` following int arguments
   (JPATCHER_SCRIPT_LONG, _FLOAT, _SYM): a float is no integer. */
KIV_EXPORT long jpatcher_script_validate_args(long argc, t_atom *argv, long count, ...);

/* Atoms as a message: a leading symbol is the selector; a leading number is
   "int"/"float" alone, else "list" of all atoms. Nothing for other atoms. */
KIV_EXPORT void jpatcher_sendmessage(t_object *object, long argc, t_atom *argv);
/* To the box itself / to the object the box wraps (the box when none). */
KIV_EXPORT void jpatcher_sendbox(t_object *patcher, t_object *box, long argc, t_atom *argv);
KIV_EXPORT void jpatcher_sendobj(t_object *patcher, t_object *box, long argc, t_atom *argv);

/* Gives the box the scripting name, taking it from any other box of the
   patcher that had it (that box is left with the empty name). */
KIV_EXPORT void jpatcher_forceboxname(t_object *patcher, t_object *box, symbol *name);
KIV_EXPORT void jpatcher_deleteboxname(t_object *patcher, t_object *box);
#endif

KIV_END_C

#endif
