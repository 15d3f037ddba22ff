/* The print and error box classes, and the subscribers that receive every
   error posted in the application as the typed message "error". */
#ifndef KIV_ERROROBJ_H
#define KIV_ERROROBJ_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the box classes (later calls do nothing). */
KIV_EXPORT void print_initclass(void);
KIV_EXPORT void error_initclass(void);
#endif

/* Puts the object at the head of the subscribers and answers the node. The
   object must answer the typed message "error"; subscribe and unsubscribe on
   the main thread only, and unsubscribe before the object is freed. */
KIV_EXPORT void *error_subscribe(t_object *x);
/* Removes the first node holding the object, if any. */
KIV_EXPORT void error_unsubscribe(t_object *x);

#ifdef KIV_INTERNAL
/* Called by the kernel for every error line posted, after posting: every
   subscriber receives "error" with the text's atoms, preceded by the
   symbol "NAME:" (the object's console name) when an object posted it. */
void error_dispatch(t_object *x, const char *text);
#endif

KIV_END_C

#endif
