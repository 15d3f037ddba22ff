/* Building a patcher's content from its dictionary: the patcher's own keys,
   pasting parameters, boxes and cords, making one box ("newobject"),
   placeholders for boxes whose class cannot be made, the paste offset,
   overridden prototypes and the three loadbang passes. Main thread only. */
#ifndef KIV_JPATCHERLOAD_H
#define KIV_JPATCHERLOAD_H

#include "kiv/types.h"
#include "kiv/dictionary.h"

KIV_BEGIN_C

struct kivclass;

#ifdef KIV_INTERNAL
/* Applies a patcher dictionary (its own keys) and pastes its content. 0. */
KIV_EXPORT long jpatcher_fromdictionary(t_object *patcher, t_dictionary *d);

/* Adds the parameters, boxes and cords of a dictionary (the patcher
   dictionary, or one holding it under "patcher"). Every malformed element is
   reported and skipped; the rest loads. 0, or -1 for a null argument. */
KIV_EXPORT long jpatcher_pastefromdictionary(t_object *patcher, t_dictionary *d);

/* The "newobject" method. One dictionary atom: a box from a box dictionary
   (or one holding it under "box"). Otherwise the message named by the first
   atom is sent to the patcher with all atoms. -1 when the arguments are
   unusable or nothing was made, the lookup's error when "kivclass" is
   missing, else 0. `result`, when given, receives the object (or null). */
KIV_EXPORT long jpatcher_newobject(t_object *patcher, symbol *s, long argc, t_atom *argv, t_atom *result);

/* Makes a placeholder box for `classname` from a clone of `boxdict` (may be
   null); posts "%s: no such object" against it. The box, or null. */
KIV_EXPORT t_object *jpatcher_makejuibogus(t_object *patcher, symbol *classname, t_dictionary *boxdict);

/* Adds the patcher's paste offset to a box's position (and to its
   presentation rect when that has a size). */
KIV_EXPORT void jpatcher_offsetobject(t_object *patcher, t_object *box);

/* The patcher's prototype dictionary for a dictionary-argument class, or
   null when the patcher has no "defaults" entry. */
KIV_EXPORT t_dictionary *jpatcher_getoverriddenprototype(t_object *patcher, struct kivclass *c);

/* Replacement id logged for `id` during the current paste, else `id`. */
KIV_EXPORT symbol *jpatcher_getnamechange(t_object *patcher, symbol *id);
/* Logs a replaced box id while a paste logs them (no-op otherwise). */
KIV_EXPORT void jpatcher_addnamechange(t_object *patcher, symbol *savedid, symbol *newid);

/* Appends an object to the patcher's new-object log (when logging), unless
   it is already the log's last entry. */
KIV_EXPORT void jpatcher_appendnewobject(t_object *patcher, t_object *obj);

/* The "loadbang" method: three passes over the boxes, at most once per
   main-loop tick. */
KIV_EXPORT void jpatcher_loadbang(t_object *patcher);
/* One box of one pass (0: "preset"; 1: all others; 2: "loadbang",
   "loadmess", "patcherargs"). */
KIV_EXPORT void jpatcher_loadbangfun(t_object *box, long pass);

/* The global loadbang serial number: starts at 1, the main-loop tick
   advances it by one. */
KIV_EXPORT t_atom_long jpatcher_loadbang_serial(void);
KIV_EXPORT void jpatcher_loadbang_serial_advance(void);
#endif

KIV_END_C

#endif
