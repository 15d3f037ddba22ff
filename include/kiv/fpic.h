/* "fpic": a box showing a picture, from a file found on the search path
   ("pic": images through the drawing interface's image reader, ".svg"
   files through its SVG reader), from a surface handed to it
   ("surfacebuffer"), or from embedded image data ("data": PNG, JPEG or SVG
   bytes as an atom array of byte values). With "autofit" the picture is
   scaled into the box keeping its proportions, else drawn at its size from
   the top-left corner. Main thread only. */
#ifndef KIV_FPIC_H
#define KIV_FPIC_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class in "box" (once; later calls do nothing). Loading the
   class by name calls it, so start-up does not pay for it. */
KIV_EXPORT void fpic_initclass(void);
/* 1 for the name "fpic". */
KIV_EXPORT long fpic_provides(symbol *classname);

/* The picture's own size in pixels (0, 0 without one). */
KIV_EXPORT void fpic_getsize(t_object *box, double *width, double *height);
#endif

KIV_END_C

#endif
