/* Object prototypes: saved boxes, one subfolder per class in the
   "object-prototypes" folders of the application and of every package. */
#ifndef KIV_PROTOTYPE_H
#define KIV_PROTOTYPE_H

#include "kiv/dictionary.h"
#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Start-up: gathers the prototypes (first call only). */
KIV_EXPORT void prototype_init5(void);
KIV_EXPORT long prototype_count(t_symbol *classname);
/* 1 when the class has a prototype of that name. */
KIV_EXPORT long prototype_contains(t_symbol *classname, t_symbol *name);
/* The class folder and the prototype names (a new atom block, freed with
   sysmem_freeptr). -1 when the class has none. */
KIV_EXPORT long prototype_getlist(t_symbol *classname, short *path, long *count, t_atom **atoms);
/* A ".kivproto" prototype as a new dictionary; a null class takes the first
   class holding that name. *d stays null when nothing is read. */
KIV_EXPORT long prototype_getdictionary(t_symbol *classname, t_symbol *name, t_dictionary **d);
/* An older prototype as a new binary message buffer. The read's result, or
   -1 when the class or the prototype is missing. */
KIV_EXPORT long prototype_getbinbuf(t_symbol *classname, t_symbol *name, void **buffer);
/* The class folder; with create, a missing class gets a folder in the first
   prototype folder. 0 on failure. */
KIV_EXPORT short prototype_getpath(t_symbol *classname, long create);
/* Rescans the class folder (made when needed) for prototypes saved since. */
KIV_EXPORT void prototype_updatelist(t_symbol *classname);
#endif

KIV_END_C

#endif
