/* Where a patcher view is and what it shows: scroll bars, the lookup of the
   view under a screen point and PNG export. Main thread only. */
#ifndef KIV_JPATCHERVIEW_GEOMETRY_H
#define KIV_JPATCHERVIEW_GEOMETRY_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Stores both flags as 0 or 1 and shows or hides the canvas's scroll bars
   to match. Nothing for a null view or an object that is not a view. */
KIV_EXPORT void patcherview_setenablescrollbars(t_object *view, long horizontal, long vertical);
#endif

/* The view of the innermost canvas under a screen point, or null. */
KIV_EXPORT t_object *patcherview_findpatcherview(long x, long y);

#ifdef KIV_INTERNAL
/* Writes a PNG of the view's canvas. filename null or empty asks with a save
   dialog; dpi <= 0 takes the "export_dpi" preference; width or height <= 0
   takes the selected boxes' span, else the whole canvas. 0 when a file was
   written; -1 otherwise (empty patcher, refused size, cancelled dialog,
   failed write), with a posted reason where the user should know one. */
KIV_EXPORT long patcherview_doexportimage(t_object *view, symbol *filename, long dpi, double x, double y,
                                          double width, double height);
#endif

KIV_END_C

#endif
