// The navigator palette and its palette client "navigatepalette".
#include "kiv/navigatepalette.h"

extern "C" {

t_object *navigatepalette_startup(t_object **palette, t_object *)
{
    if (palette)
        *palette = nullptr;
    return nullptr;
}

void navigatepalette_update(t_object *, t_object *, t_object *) {}

} // extern "C"
