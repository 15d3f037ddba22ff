/* The "colorselector" box: one colour selector component in each view of its
   patcher, kept in step with the box's "color" attribute. Without views (no
   display) the box still keeps and answers its colour. Main thread only. */
#ifndef KIV_COLORSELECTOR_H
#define KIV_COLORSELECTOR_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the "colorselector" box class in "box". Later calls do nothing.
   Called by the colour panel's class set-up. */
KIV_EXPORT void colorselector_initclass(void);
#endif

KIV_END_C

#endif
