/* What a patcher answers its windows, the loader and objects: its help name,
   window title, whether a file is already open, whether it may close, its
   obtrusive errors, its collective; and the window messages it forwards to
   its views. Main thread only. */
#ifndef KIV_JPATCHERWINDOW_H
#define KIV_JPATCHERWINDOW_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* "view": [index] message args... The message goes to the view at `index`
   and its result is answered (-1 without such a view); without an index it
   goes to every view (0). -1 without a message name. */
KIV_EXPORT long jpatcher_view(t_object *patcher, symbol *s, long argc, t_atom *argv);

/* The title when it is set and not empty (*titleflag 1); else the name or
   the empty symbol (*titleflag 0). titleflag may be null. */
KIV_EXPORT symbol *jpatcher_get_windowtitle(t_object *patcher, long *titleflag);

/* The top-level patcher shown in a window whose file is `filename` in
   `path` (any path for 0), or null. */
KIV_EXPORT t_object *jpatcher_windowalreadyopen(const char *filename, short path);

/* Nonzero (after an obtrusive error on the object) when an object of the
   patcher is on the message debugger's stack; 0 when it may close. */
KIV_EXPORT long jpatcher_forbidclose(t_object *patcher);

/* Sends "vis" to the patcher n + 1 levels up (n the atom's integer). */
KIV_EXPORT void jpatcher_openparentindex(t_object *patcher, void *unused1, void *unused2, t_atom *a);

/* Reads obtrusive-error entry `index`. *object and *message are cleared
   first; *owner and *param are read only when object is asked for. The texts
   stay valid while the entry does. 0 when the entry was read, -1 when there
   is none. Any out-argument may be null. */
KIV_EXPORT long jpatcher_get_obtrusiveerror(t_object *patcher, long index, t_object **object,
                                            const char **message, t_object **owner, t_atom_long *param,
                                            const char **hyperlink);

/* Collectives. setcoll releases the collective referenced so far and
   references the new one (null: none); anything but a collective is refused
   (-1). freecoll releases it. frontcoll: setcoll, then with noclose the
   window messages "flags noclose" and "exec", then "vis", then "noedit" 1. */
KIV_EXPORT long jpatcher_setcoll(t_object *patcher, t_object *collective);
KIV_EXPORT void jpatcher_freecoll(t_object *patcher);
KIV_EXPORT long jpatcher_frontcoll(t_object *patcher, t_object *collective, long noclose);

/* The name of the patcher's help file into `buffer` (512 bytes). */
KIV_EXPORT void jpatcher_helpname(t_object *patcher, char *buffer);

/* Makes the top-level patcher's "mixerpatcherowner" when the host's mixer
   engine exists and the patcher has none. */
KIV_EXPORT void jpatcher_domakemixerpatcherowner(t_object *patcher);

/* Makes *atoms an array of n atoms (kept for n == 0) and sets *count to n.
   -1 (with *count 0) when memory runs out or an argument is missing. */
KIV_EXPORT long jpatcher_atomrealloc(long n, long *count, t_atom **atoms);
#endif

KIV_END_C

#endif
