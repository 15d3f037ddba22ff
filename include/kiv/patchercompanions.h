/* What a patcher keeps beside its boxes: the watcher of its file (one
   kernel file watcher per file, shared by every patcher loaded from it) and
   the tab records of the subpatchers its window shows as tabs. Main thread. */
#ifndef KIV_PATCHERCOMPANIONS_H
#define KIV_PATCHERCOMPANIONS_H

#include "kiv/types.h"

KIV_BEGIN_C

/* ---- file watching ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void filewatchermanager_initclass(void);
KIV_EXPORT void filewatcherclient_initclass(void);
/* The key a manager is kept under: "<path>-<name>" (at most 767 characters). */
KIV_EXPORT symbol *filewatchermanager_key(short path, const char *name);
/* A client of the manager for (path, name), made when missing. The owner
   gets "filechanged" when the file changes; the client starts stopped.
   Freed with object_free. Null without a name or memory. */
KIV_EXPORT t_object *filewatcherclient_new(t_object *owner, short path, const char *name);
KIV_EXPORT void filewatcherclient_start(t_object *client);
KIV_EXPORT void filewatcherclient_stop(t_object *client);
/* Tells every other client of the same file that it changed (after the
   client's owner wrote the file itself). */
KIV_EXPORT void filewatcherclient_notifyotherclients(t_object *client);
/* The key of the client's manager, or null. */
KIV_EXPORT symbol *filewatcherclient_getkey(t_object *client);
#endif

/* ---- tabs ---- */

#ifdef KIV_INTERNAL
KIV_EXPORT void patchertabimpl_initclass(void);
/* The tab record of `tabpatcher` (its show flag 1 for any nonzero value). */
KIV_EXPORT t_object *patchertabimpl_new(t_object *tabpatcher, long show);
KIV_EXPORT void patchertabimpl_addtab(t_object *tab, t_object *host);
KIV_EXPORT void patchertabimpl_removetab(t_object *tab);
KIV_EXPORT void patchertabimpl_setshowontab(t_object *tab, long show);
KIV_EXPORT long patchertabimpl_getshowontab(t_object *tab);
KIV_EXPORT void patchertabimpl_updatename(t_object *tab);

/* Tab order: 1 when a goes before b (the root tab first, then by the
   position of the subpatchers' boxes, left to right, then top to bottom). */
KIV_EXPORT long jpatcher_addtab_cmpfun(void *a, void *b);
KIV_EXPORT void jpatcher_addtab(t_object *host, t_object *tab);
KIV_EXPORT void jpatcher_removetab(t_object *host, t_object *tab);
KIV_EXPORT void jpatcher_resorttabs(t_object *host);
KIV_EXPORT void jpatcher_set_showrootpatcherontab(t_object *patcher, long show);
KIV_EXPORT t_atom_long jpatcher_attrset_showrootpatcherontab(t_object *patcher, void *attr, long ac, t_atom *av);
KIV_EXPORT t_atom_long jpatcher_attrset_showontab(t_object *patcher, void *attr, long ac, t_atom *av);
#endif

KIV_END_C

#endif
