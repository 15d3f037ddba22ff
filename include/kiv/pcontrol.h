/* Patcher control boxes: thispatcher (messages to its own patcher), pcontrol
   (opening, closing and enabling connected subpatchers, loading patchers by
   name), active (window activation) and opened (files the application opens
   that it does not handle itself). Main thread only. */
#ifndef KIV_PCONTROL_H
#define KIV_PCONTROL_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
KIV_EXPORT void thispatcher_initclass(void);
KIV_EXPORT void pcontrol_initclass(void);
KIV_EXPORT void active_initclass(void);

/* The "#N" creator: type (empty: any type; else its first four characters,
   padded with blanks) and an optional patcher name to open. */
KIV_EXPORT void *opened_new(symbol *type, symbol *patchername);
/* Offers a file to every opened object (newest first) watching its type or
   any type: 1 when one took it, else 0. */
KIV_EXPORT short opened_load(const char *name, short path, t_fourcc type);
#endif

/* The symbols whose things are the cells holding the answer outlets of the
   thispatcher message that is running (null outside one). */
#define THISPATCHER_OUT_NAME "g_thispatcher_out"
#define THISPATCHER_OUT2_NAME "g_thispatcher_out2"

KIV_END_C

#endif
