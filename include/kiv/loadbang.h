/* The loadbang queue and the loadbang, closebang and freebang box classes.
   Patchers that finish building during a load join the queue (newest first,
   linked through their "getnextloadbang"/"setnextloadbang" methods); the
   loader decides when the queue runs or is discarded. Main thread only. */
#ifndef KIV_LOADBANG_H
#define KIV_LOADBANG_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Makes the patcher the head of the queue, its next reference the old head. */
KIV_EXPORT void loadbang_queueobject(t_object *patcher);
/* Runs the queue in the order the patchers joined it (innermost first):
   "loadbang" then "clean" to each. Patchers queued meanwhile start a fresh
   queue; a patcher freed during the run is not visited afterwards. */
KIV_EXPORT void loadbang_dequeue(void);
#ifdef KIV_INTERNAL
/* Empties the queue without running it; does nothing while it is being run. */
KIV_EXPORT void loadbang_clearqueue(void);
/* Takes the patcher out of the queue (and out of any run under way) so that
   it is never visited once freed. */
KIV_EXPORT void loadbang_deleteobject(t_object *patcher);
/* Sends loadbang to the patcher and its subpatchers, children before their
   parent. Null does nothing. */
KIV_EXPORT void loadbang_patcher(t_object *patcher);
/* "loadbang" then "clean" to one patcher. */
KIV_EXPORT void jpatcher_doloadbang(t_object *patcher);
/* The "loadbang" method of the loadbang class: bangs unless Command and Shift
   are both held (and the option "noloadbangdisable" is off). */
KIV_EXPORT void loadbang_loadbang(t_object *x);

/* Box classes (idempotent). */
KIV_EXPORT void loadbang_initclass(void);
KIV_EXPORT void closebang_initclass(void);
KIV_EXPORT void freebang_initclass(void);
#endif

KIV_END_C

#endif
