/* Interface strings named by a group and an identifier ("transactions",
   "dialogs", "things"), read from the interface-definition file
   kivelements.json and translated when it is loaded. Main thread. */
#ifndef KIV_LOCALIZE_H
#define KIV_LOCALIZE_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Start-up step of the patcher library: loads "kivelements.json" from the
   interfaces folder (the active language's when it has the file). Nothing
   is loaded when the folder or the file is missing. */
KIV_EXPORT void localize_init(void);
/* Loads the file of folder path into the tables: each group of the file
   replaces a loaded group of the same name. 0, or -1 when the file is
   missing or not a JSON object. Labels are translated as they are read. */
KIV_EXPORT long localize_loadfile(const char *filename, short path);
/* The text of the identifier in the group: 0 and its text, or -1 and the
   identifier's own name when there is none. */
KIV_EXPORT long localize_lookupstring(symbol *group, symbol *identifier, const char **text);
/* Forgets every loaded group (tests, and before a new localize_init). */
KIV_EXPORT void localize_reset(void);
#endif

KIV_END_C

#endif
