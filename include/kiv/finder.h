/* Class categories: the kiv object's "oblist" messages file class names
   under named categories, both kept sorted without regard to case. Arrays
   given out are new blocks the caller frees with sysmem_freeptr. */
#ifndef KIV_FINDER_H
#define KIV_FINDER_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* The method of "oblist": adds classname to category (made when missing). 0. */
KIV_EXPORT long finder_symaddclass(t_object *x, t_symbol *category, t_symbol *classname);
/* *count categories; when above 0, *names a new array of their names in order. */
KIV_EXPORT void finder_getcategories(long *count, t_symbol ***names);
/* The classes of the category (found by symbol); *count 0 and *classes
   untouched when it is missing or empty. */
KIV_EXPORT void finder_getclasses(t_symbol *category, long *count, t_symbol ***classes);
/* The categories holding the class, in category order. 0; -1 for a null
   out pointer; -4 out of memory. *count 0 and *names null when none. */
KIV_EXPORT long finder_getcategories_forclassname(t_symbol *classname, long *count, t_symbol ***names);
/* The method of "findertest": posts each category and its classes. */
KIV_EXPORT void finder_test(t_object *x);
KIV_EXPORT void finder_init(void);
#endif
/* Kept for older callers: does nothing. */
KIV_EXPORT void finder_addclass(void);

KIV_END_C

#endif
