// The record of a "boxlayer": one cached image of one box in one view.
#pragma once

#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct t_boxlayer {
    t_object ob;
    t_symbol *name;
    double width, height; // canvas units last drawn
    double zoom;          // the view's zoom when last started
    double renderzoom;    // the zoom the image was drawn at: zoom, at most 4
    t_jsurface *surface;  // ARGB, owned
    t_jgraphics *context; // open between start and end, owned
    long invalid;         // nonzero: draw again
};

// A new layer named name (registers the class when needed).
t_boxlayer *boxlayer_make(t_symbol *name);

// What jbox_start_layer, jbox_end_layer and jbox_paint_layer do once they
// have the layer; the box component, which holds its layers, calls these
// directly. scale is the view's device scale (boxlayer_devicescale).
double boxlayer_devicescale(t_object *view);
t_jgraphics *boxlayer_start(t_boxlayer *layer, t_object *box, t_object *view, double width, double height,
                            double scale);
long boxlayer_end(t_boxlayer *layer);
// Draws into g (the view's context of the paint in progress); -1 without
// an image or a context.
long boxlayer_paint(t_boxlayer *layer, t_jgraphics *g, double x, double y, double scale);
