/* Typed-text history: what the user typed into certain boxes, by category
   ("newobj" for the object box's class names), most recent first. Read
   from userhistory.kivpref in the preferences folder on first use and
   written back at shut-down. Main thread. */
#ifndef KIV_USERHISTORY_H
#define KIV_USERHISTORY_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Puts the text first in the category's list with the kind, the other text
   (null: none) and the current time, removing its earlier entry. */
KIV_EXPORT void userhistory_add(symbol *category, symbol *text, symbol *kind, symbol *othertext);
/* The entries of the category whose text contains text (anywhere), most
   recent first: their count and two new arrays of their texts and kinds
   (free both with sysmem_freeptr). With no match the count is 0 and the
   arrays are null; a category never used leaves all three untouched. */
KIV_EXPORT void userhistory_search(symbol *category, const char *text, long *count, symbol ***texts,
                                   symbol ***kinds);
/* Writes userhistory.kivpref; nothing when there is no history or no
   preferences folder. Shut-down step. */
KIV_EXPORT void userhistory_save(void);
/* Forgets the history: the next add or search reads the file again (tests,
   standing in for a restart). */
KIV_EXPORT void userhistory_reset(void);
#endif

KIV_END_C

#endif
