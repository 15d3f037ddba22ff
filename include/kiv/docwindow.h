/* The documentation window: the nobox class "docwindow", made by the kiv
   object's "showdoc" and "opendoc" with a page, a style and a "separate"
   flag. One window is shared while it exists; each style remembers its
   window's rectangle in a hidden preference. Its search entry writes a
   result page from the file database and shows it. */
#ifndef KIV_DOCWINDOW_H
#define KIV_DOCWINDOW_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Makes and registers the classes "docwindow" and "docstyle" and defines
   the five rectangle preferences (once). */
KIV_EXPORT void docwindow_initclass(void);

/* The folder result pages are written to, a native path inside this
   process's own temporary folder (made 0700 when first asked); "" when it
   cannot be made. Links of pages inside it are as trusted as the
   documentation's own. The text stays valid until the next call. */
KIV_EXPORT const char *docwindow_resultsfolder(void);

/* The shared window, or null. */
KIV_EXPORT struct object *docwindow_shared(void);
#endif

KIV_END_C

#endif
