/* The "bpatcher" box: a whole patcher shown inside a rectangle of another
   patcher. The box holds a patcher loaded from the file its "name" attribute
   names (its "args" as the patcher's #1..#9) or embedded in the parent's
   document; the held patcher's inlet and outlet objects are the box's inlets
   and outlets. Every view of the parent shows a nested view of the held
   patcher scrolled by "offset". Main thread only. */
#ifndef KIV_JBPATCHER_H
#define KIV_JBPATCHER_H

#include "kiv/jbox.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;

/* Most atoms "args" keeps; a longer list is cut with a warning. */
#define JBPATCHER_MAXARGS 256

#ifdef KIV_INTERNAL
/* Registers "bpatcher" in "box", with its window holder "bpatcher_holder"
   and the module helper box (once; later calls do nothing). */
KIV_EXPORT void jbpatcher_initclass(void);
/* The registered class, or null before jbpatcher_initclass. */
KIV_EXPORT struct kivclass *jbpatcher_class(void);

/* Box constructor: argv holds the box dictionary (with its "#P" entry).
   Null without one. */
KIV_EXPORT void *jbpatcher_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jbpatcher_free(t_object *x);

/* Older text form: rect (4), offset (2), optional name, optional flag word
   (bit 0 border, 1 embed, 2 noscroll), then the args. -1 without a
   dictionary or with fewer than six atoms, else 0. */
KIV_EXPORT kernel_err jbpatcher_stdargs(struct _dictionary *d, symbol *s, long argc, t_atom *argv);

/* Takes obj as the held patcher (null or a non-patcher empties the box). */
KIV_EXPORT void jbpatcher_setpatcher(t_object *x, t_object *obj);
/* Loads the held patcher by file name ("<none>" or the empty symbol: none).
   With saveundo set, an open undo transaction of the parent records the
   former contents. */
KIV_EXPORT void jbpatcher_doreplace(t_object *x, symbol *name, long saveundo);
/* Loads one patcher file for the box without taking it: the patcher or null. */
KIV_EXPORT t_object *jbpatcher_load(t_object *x, symbol *name, short path, t_fourcc type, long argc, t_atom *argv);
/* Reloads the held file after it changed on disk (not when embedded). */
KIV_EXPORT void jbpatcher_pupdate(t_object *x, t_object *box, t_object *patcher);
/* Takes the newest object the loader made (older text form), then gives
   "#BP" back its former binding. */
KIV_EXPORT void jbpatcher_pop(t_object *x, long unused);
/* Scrolls the contents (canvas units of the nested view). */
KIV_EXPORT void jbpatcher_setoffset(t_object *x, double ox, double oy);

/* The held patcher, or null. */
KIV_EXPORT t_object *jbpatcher_getpatcher(t_object *x);
#endif

KIV_END_C

#endif
