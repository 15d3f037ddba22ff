/* The documentation boxes: "rolodex" (an index strip of 28 lettered tabs),
   "details" (a title, a description and up to three action buttons) and
   "obc" (the object catalogue as a sectioned list, by category) and
   "querylist" (what the file database knows, in fixed sections) and
   "refbar" (a class's reference entries, or operator categories). Each
   view of their patcher shows them through a component of its own; without a
   view they keep what they were told for the next one. Main thread only. */
#ifndef KIV_DOCBOXES_H
#define KIV_DOCBOXES_H

#include "kiv/objdata.h"
#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Register the box classes in "box". Later calls do nothing. */
KIV_EXPORT void details_initclass(void);
/* Also registers the row class "obc_objectinfo" in "nobox". */
KIV_EXPORT void obc_initclass(void);
KIV_EXPORT void querylist_initclass(void);
KIV_EXPORT void refbar_initclass(void);
KIV_EXPORT void rolodex_initclass(void);

/* 1 when the name matches the search text: containment without regard to
   case, except for a single character, which (with the rule on) matches a
   name starting with it in either case or having it, case and all, right
   after the name's first "."; with the rule off a single character matches
   nothing. */
KIV_EXPORT long obc_searchtext(const char *name, const char *search, long singleLetterRule);

/* A see-also entry's role: "tutorial" for a name holding "chapter", else
   "vignette", "tutorial" or "object" as the file database lists the name
   (the empty symbol without a database). */
KIV_EXPORT void objectinfo_getseealso_docinfo(t_objectinfo *o);
/* A new zero-filled array of plain records (not objects), one per key of
   the see-also dictionary in key order, through *records and as the
   result, its length through *count; none for an empty dictionary. The
   caller frees the array as one block. */
KIV_EXPORT t_objectinfo *objectinfo_getseealsos(struct _dictionary *seealsos, t_atom_long *count,
                                                 t_objectinfo **records);
/* Opens an entry by its role: a tutorial or vignette in the documentation
   window, an object's help patcher; other roles nothing. Reads only name
   and dragrole. */
KIV_EXPORT void objectinfo_open(t_objectinfo *o);
#endif

KIV_END_C

#endif
