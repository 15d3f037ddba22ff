/* Drawing by message: the "mgraphics" object and its companions
   "mgraphics_path", "mgraphics_pattern" and "mgraphics_svg" (all in the
   "nobox" namespace). Outside code makes them by name with object_new. */
#ifndef KIV_MGRAPHICS_H
#define KIV_MGRAPHICS_H

#include "kiv/export.h"
#include "kiv/jgraphics.h"
#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
KIV_EXPORT void mgraphics_initclass(void);
/* Companion objects around an existing path or pattern; the object takes it
   over (freeing the object releases it). Null when allocation fails. */
KIV_EXPORT t_object *mgraphics_path_new_cant(t_jpath *path);
KIV_EXPORT t_object *mgraphics_pattern_new_cant(t_jpattern *pattern);
#endif

KIV_END_C

#endif
