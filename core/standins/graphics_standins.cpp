// STAND-IN for the graphics subsystem (see graphics_standins.h).
#include "core/standins/graphics_standins.h"

extern "C" void *jgraphics_image_surface_create_referenced(const char *, short) { return nullptr; }
