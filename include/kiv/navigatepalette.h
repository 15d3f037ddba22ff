/* The navigator palette: a palette patcher titled "navigator" holding a
   zoomed picture of a patcher view (an "fpic" box) and a zoom rectangle
   over it (a "zoomer" box); moving the rectangle scrolls the view. Its
   "navigatepalette" object is the palette client of the holder window
   ("jpatcherholder") that shows it. Main thread only. */
#ifndef KIV_NAVIGATEPALETTE_H
#define KIV_NAVIGATEPALETTE_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Makes the class (once) and a palette object for the view, builds the
   palette patcher for it and answers that patcher; *palette receives the
   object. Null (and *palette null) when the palette cannot be made. */
KIV_EXPORT t_object *navigatepalette_startup(t_object **palette, t_object *view);

/* Refreshes the palette for a view: a new picture, the palette view's size
   from the preferred rectangle, and the zoom rectangle in line with the
   view's visible part. */
KIV_EXPORT void navigatepalette_update(t_object *palette, t_object *paletteview, t_object *view);
#endif

KIV_END_C

#endif
