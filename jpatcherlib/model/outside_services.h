// Services of subsystems not built yet that the box classes call: the
// parameter system. Each is declared weak and its callers do without it
// while it is absent; the subsystem that defines it replaces the
// declaration with its header.
#pragma once

#include "kiv/types.h"

extern "C" {
// Parameters: the attribute's default follows the colour scheme entry.
void class_parameter_register_default_color(struct kivclass *c, symbol *attrname, symbol *colorname)
    __attribute__((weak));
// Parameters: the parameter hub of a top-level patcher (made when create).
t_object *parameter_get_hub_for_patcher(t_object *patcher, long create) __attribute__((weak));
}
