/* The about box: a locked patcher built from attribute texts (the picture,
   the version line, a button that copies the support information, credits
   and legal notice), owned by the single "sysabout" object of the "nobox"
   namespace, rebuilt when it was closed. Also the version texts. Main
   thread only. */
#ifndef KIV_SYSABOUT_H
#define KIV_SYSABOUT_H

#include <stddef.h>

#include "kiv/types.h"

KIV_BEGIN_C

/* The version constant: "6.1.6 (f0a4364)". */
#define SYSABOUT_VERSION "6.1.6 (f0a4364)"

#ifdef KIV_INTERNAL
/* Shows the about box (making the instance, or rebuilding its patcher after
   it was closed) and answers the instance. The argument is ignored. */
KIV_EXPORT t_object *sysabout_show(t_object *ignored);
/* The class's constructor and destructor (one instance at most). */
KIV_EXPORT t_object *sysabout_new(void);
KIV_EXPORT void sysabout_free(t_object *x);

/* "Version 6.1.6 (f0a4364)" with "Version" translated, cut to fit the
   buffer of `size` bytes (always terminated when size > 0). */
KIV_EXPORT void sysabout_getversion(char *buf, size_t size);
/* "Version" with the application's own short version: nonzero when written;
   otherwise buf gets the empty text and the answer is 0. */
KIV_EXPORT long sysabout_getappversion(char *buf, size_t size);
/* The translated "Version". */
KIV_EXPORT void sysabout_getversionprefix(char *buf, size_t size);

/* Start-up progress report ("Initializing MIDI", "Patcher: NAME"): shown
   nowhere. */
KIV_EXPORT void sysabout_post(const char *fmt, ...);
#endif

KIV_END_C

#endif
