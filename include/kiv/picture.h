/* The picture holder: a "nobox" object keeping the picture data of older
   text patcher files. Made through the new-object table's "picture" entry,
   it binds "#K" to itself so the file's following "#K" lines reach it:
   "replace" N sizes it to N 64-bit words, "set" INDEX VALUES... fills it and,
   once a line reaches the last word, turns every word from the big-endian
   32-bit integer in its low half into the native value. */
#ifndef KIV_PICTURE_H
#define KIV_PICTURE_H

#include "kiv/sysmem.h"
#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class "picture" in the "nobox" namespace (once). */
KIV_EXPORT void picture_initclass(void);
/* The "#N" creator: a new picture holder bound to "#K", or null. */
KIV_EXPORT void *qpicture_new(t_symbol *s, long argc, t_atom *argv);
#endif

KIV_END_C

#endif
