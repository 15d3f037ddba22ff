// The companion objects of "mgraphics": what drawing messages hand back and
// forth as objects.
#pragma once

#include "kiv/jgraphics.h"
#include "kiv/jsvg.h"
#include "kiv/obj.h"

struct t_mgraphics_pattern {
    t_object ob;
    t_jpattern *pattern;
};

struct t_mgraphics_path {
    t_object ob;
    t_jpath *path;
};

struct t_mgraphics_svg {
    t_object ob;
    t_jsvg_drawing *drawing;
    t_atom_long loaded;
};

void mgraphics_companions_initclasses();
