// STAND-IN for the graphics subsystem's image surfaces (jpatcherlib/graphics,
// not built yet). That subsystem defines it and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// An image surface read from a picture file: there are no image surfaces
// yet, so null.
KIV_EXPORT void *jgraphics_image_surface_create_referenced(const char *filename, short path);

KIV_END_C
