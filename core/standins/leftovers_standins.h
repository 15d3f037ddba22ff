// STAND-IN for the object-defaults system, which does not exist yet.
#pragma once

#include "kiv/obj.h"

KIV_BEGIN_C

// Registers a "defaultname" attribute of a class with the object defaults.
// Without the defaults system there is nothing to register with: no-op.
void defaults_register(t_class *c, t_object *attr);

KIV_END_C
