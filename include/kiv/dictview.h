/* The box "dict.view" (alias "dictionaryview"): a dictionary shown as a tree,
   given by name ("dictionary", looked up among the named dictionaries and
   followed as it changes) or directly ("setdictionary"; the box keeps a
   reference either way). And "dvwindow", an object box that opens a window
   with such a box for its own dictionary on double-click. Main thread only,
   except "dictionary" and "bang", which may come from any thread. */
#ifndef KIV_DICTVIEW_H
#define KIV_DICTVIEW_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "dict.view" and "dvwindow" in "box" (once). Safe headless: the
   tree is only made for a patcher view. */
KIV_EXPORT void dictionaryview_initclass(void);
#endif

KIV_END_C

#endif
