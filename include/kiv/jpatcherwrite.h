/* Writing a patcher into its dictionary (the reverse of jpatcherload.h),
   parts of it (chosen boxes and cords), the canonical order of a patcher
   file dictionary and the query over its boxes. Main thread only. */
#ifndef KIV_JPATCHERWRITE_H
#define KIV_JPATCHERWRITE_H

#include "kiv/types.h"
#include "kiv/dictionary.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Adds a new read-only "patcher" dictionary to d and fills it. -1 for a
   null d, else 0. */
KIV_EXPORT long jpatcher_appendtodictionary(t_object *patcher, t_dictionary *d);
/* "appversion" from the application's version word. -1 when it cannot be made. */
KIV_EXPORT long jpatcher_appendappversiontodictionary(t_dictionary *d);
/* "boxes", oldest first; with onlymarked only boxes sharing a bit with the
   patcher's tempmark. */
KIV_EXPORT long jpatcher_doappendboxestodictionary(t_object *patcher, t_dictionary *d, long onlymarked);
/* "boxes" for the listed boxes (object atoms) only. */
KIV_EXPORT long jpatcher_appendboxestodictionary(t_object *patcher, t_dictionary *d, long count, t_atom *atoms);
/* "lines" for the listed cords (object atoms or monikers) only. */
KIV_EXPORT long jpatcher_appendlinestodictionary(t_object *patcher, t_dictionary *d, long count, t_atom *atoms);
/* A new array of count atoms: {"patchline": cord dictionary} for each atom
   that is a cord of the patcher, no object otherwise. */
KIV_EXPORT long jpatcher_linestodictionaries(t_object *patcher, long count, t_atom *atoms, t_atom **result);
KIV_EXPORT long jpatcher_doappenddependencycachetodictionary(t_object *patcher, t_dictionary *d, long filter);
/* Canonical order: keys of every box and cord dictionary sorted, cords by
   source and destination, recursively into subpatchers. */
KIV_EXPORT long jpatcher_sortdictionary(t_dictionary *d);
/* Sorts the array "boxes" or "lines" of a patcher dictionary; -1 for any
   other name. */
KIV_EXPORT long jpatcher_sortnameddictionary(t_dictionary *patcherdict, symbol *name);
/* A new array of new dictionaries, one per box holding every key of keys
   (null-terminated) itself or in "instance_attributes". */
KIV_EXPORT long jpatcher_dictionary_query(t_dictionary *d, void *ignored, symbol **keys, symbol **optionalkeys,
                                          long *count, t_atom **atoms);
#endif

KIV_END_C

#endif
