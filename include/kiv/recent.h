/* Recent files: the patchers and files opened lately, and the projects,
   most recent first, kept in "recentitems.txt" of the preferences folder. */
#ifndef KIV_RECENT_H
#define KIV_RECENT_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Puts the file first in its list (projects in the projects list), with
   the time. 0. */
KIV_EXPORT long recent_add(const char *name, short path, t_fourcc type);
#ifdef KIV_INTERNAL
/* The kiv object's "recentfile" and "recentproject" (type, absolute path
   name, time): the entry goes first in its list. */
KIV_EXPORT void recent_recentfile(t_object *x, t_symbol *type, t_symbol *pathname, t_atom_long time);
KIV_EXPORT void recent_recentproject(t_object *x, t_symbol *type, t_symbol *pathname, t_atom_long time);
/* The first call of either makes both lists and reads "recentitems.txt"
   from the preferences folder; only its recentfile and recentproject
   messages are taken. Entries whose file is gone leave the list; then the
   menu gets one item per entry, named after its file. */
KIV_EXPORT void recent_enumerate(void *menu, void *owner);
KIV_EXPORT void recent_project_enumerate(void *menu, void *owner);
/* *count entries and a new array (sysmem_freeptr) of their path names in
   *atoms; none: *count 0 and *atoms untouched. */
KIV_EXPORT void recent_getlist(long *count, t_atom **atoms);
KIV_EXPORT void recent_project_getlist(long *count, t_atom **atoms);
/* Opens the entry of that menu item (or of that file name or path name) as
   a dropped file: 0, or -1 when there is none or it could not be opened.
   An entry whose file is gone is posted as an error and leaves the list. */
KIV_EXPORT short recent_fromcmd(long itemid);
KIV_EXPORT short recent_project_fromcmd(long itemid);
KIV_EXPORT short recent_fromname(t_symbol *name);
KIV_EXPORT short recent_project_fromname(t_symbol *name);
/* Shut-down: writes "recentitems.txt" when the lists changed. */
KIV_EXPORT void recent_save(void);
#endif

KIV_END_C

#endif
