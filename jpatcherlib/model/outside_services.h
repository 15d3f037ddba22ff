// Services of the canvas, the parameter system and the legacy font table
// that the box classes call. Those subsystems are not part of every build:
// each is declared weak and its callers do without it when it is absent.
#pragma once

#include "kiv/types.h"

extern "C" {
// Canvas: the text of a dragged item (quoted for box text when quoted != 0).
const char *jdrag_getitemstring(t_object *drag, t_object *view, long quoted, long reserved) __attribute__((weak));
// Parameters: the attribute's default follows the colour scheme entry.
void class_parameter_register_default_color(struct kivclass *c, symbol *attrname, symbol *colorname)
    __attribute__((weak));
// Parameters: the parameter hub of a top-level patcher (made when create).
t_object *parameter_get_hub_for_patcher(t_object *patcher, long create) __attribute__((weak));
// Legacy fonts: a size code of the older text form, scaled for import.
double fontinfo_getsize(long size) __attribute__((weak));
// Method tables of the patcher class kept in their own files; each is
// present once its part of the model is.
void jpatcher_lookup_addmethods(struct kivclass *c) __attribute__((weak));
void jpatcher_accessor_addmethods(struct kivclass *c) __attribute__((weak));
void jpatcher_methods_addmethods(struct kivclass *c) __attribute__((weak));
// The box class's geometry, font and sizing methods and attributes.
void jbox_geometry_addmethods(struct kivclass *c, long flags) __attribute__((weak));
}
