// The search-path window: a list of numbered search-path slots (name,
// folder, subfolders flag) that the user adds, removes, renames and
// repoints. Its owner (the project) keeps the slots and answers the
// pathslot_ messages; without one the application's user slots are used.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

/* Registers "filepreferences" (nobox) and "fpviewer" (box). */
void filepreferences_initclass(void);
/* Shows the window of a filepreferences object (made when missing). */
void filepreferences_doshow(t_object *x);
/* Refreshes the rows of the application-wide instance, when it has a window. */
void filepreferences_update(void);

/* The viewer box of a filepreferences object's window, or null. */
t_object *filepreferences_getviewer(t_object *x);

/* The slot storage: with an owner the message of the same name goes to it
   (slot and flags as integers, symbols and out pointers as they are here);
   without one the application's user search-path slots answer. */
long pathslot_getprefsize(t_object *owner);
short pathslot_getname(t_object *owner, long slot, t_symbol **name);
short pathslot_getpath(t_object *owner, long slot, t_symbol **path);
short pathslot_getflags(t_object *owner, long slot, long *flags);
void pathslot_setname(t_object *owner, long slot, t_symbol *name);
void pathslot_setpath(t_object *owner, long slot, t_symbol *path);
void pathslot_setflags(t_object *owner, long slot, long flags);
void pathslot_addslot(t_object *owner, long slot, t_symbol *path, long flags, t_symbol *name, long extra);
void pathslot_removeslot(t_object *owner, long slot);
long pathslot_isreadonly(t_object *owner, long slot);
/* A new handle with the path list's text (free with sysmem_freehandle), or
   null. */
char **pathslot_listpaths(t_object *owner);

KIV_END_C
