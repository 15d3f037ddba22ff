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
