/* Recent files: the recent patchers and projects lists. This application
   keeps no recent file: the lists exist, answer every request and stay
   empty. */
#ifndef KIV_RECENT_H
#define KIV_RECENT_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Reads the time and adds nothing. 0. */
KIV_EXPORT long recent_add(const char *name, short path, t_fourcc type);
#ifdef KIV_INTERNAL
/* The kiv object's "recentfile" and "recentproject" (type, path name,
   time): the entry is looked at and nothing is added. */
KIV_EXPORT void recent_recentfile(t_object *x, t_symbol *type, t_symbol *pathname, t_atom_long time);
KIV_EXPORT void recent_recentproject(t_object *x, t_symbol *type, t_symbol *pathname, t_atom_long time);
/* The first call of either makes both lists and reads "recentitems.txt"
   from the preferences folder; only its recentfile and recentproject
   messages are taken. Then the menu gets one item per entry (none). */
KIV_EXPORT void recent_enumerate(void *menu, void *owner);
KIV_EXPORT void recent_project_enumerate(void *menu, void *owner);
/* *count 0; *atoms untouched. */
KIV_EXPORT void recent_getlist(long *count, t_atom **atoms);
KIV_EXPORT void recent_project_getlist(long *count, t_atom **atoms);
/* Look for the entry and open nothing: -1 (there is none). */
KIV_EXPORT short recent_fromcmd(long itemid);
KIV_EXPORT short recent_project_fromcmd(long itemid);
KIV_EXPORT short recent_fromname(t_symbol *name);
KIV_EXPORT short recent_project_fromname(t_symbol *name);
/* Shut-down: nothing to save. */
KIV_EXPORT void recent_save(void);
#endif

KIV_END_C

#endif
