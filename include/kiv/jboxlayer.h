/* Cached offscreen layers of a box, one per box, view and layer name: a box
   draws into a layer once, and later paints copy the cached image until the
   layer is invalidated or its size or the zoom changes. Main thread only,
   inside or around a paint. */
#ifndef KIV_JBOXLAYER_H
#define KIV_JBOXLAYER_H

#include "kiv/jgraphics.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the "boxlayer" class of "nobox" (once). */
KIV_EXPORT void boxlayer_initclass(void);

/* The layer, made on first use; null when an argument is null or the view
   has no component for the box. */
KIV_EXPORT t_object *jbox_get_layer(t_object *box, t_object *view, t_symbol *name);
#endif
/* A context to draw the layer into, in canvas units, or null when the cached
   image is still good (or the layer cannot be made). width and height in
   canvas units; 0 takes the box's width or height for the view. */
KIV_EXPORT t_jgraphics *jbox_start_layer(t_object *box, t_object *view, t_symbol *name, double width,
                                         double height);
/* Closes the context jbox_start_layer answered. 0, or -1 when an argument is
   null or there is no layer or no open context. */
KIV_EXPORT t_atom_long jbox_end_layer(t_object *box, t_object *view, t_symbol *name);
/* Draws the layer's image into the view's current context at (x, y) canvas
   units. 0, or -1 when an argument is null, there is no layer or image, or
   the view is not painting. */
KIV_EXPORT t_atom_long jbox_paint_layer(t_object *box, t_object *view, t_symbol *name, double x, double y);
/* Marks the layer to be drawn again; a null name marks every layer of the box,
   a null view reaches every view of the box's patcher. The last view's
   answer (0, or -1 when it has no such layer). */
KIV_EXPORT t_atom_long jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *name);
/* Frees the layer, in one view or (null view) in every view of the patcher. */
KIV_EXPORT t_atom_long jbox_remove_layer(t_object *box, t_object *view, t_symbol *name);

KIV_END_C

#endif
