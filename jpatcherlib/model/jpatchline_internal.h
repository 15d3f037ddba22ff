// Shared between the cord object and the patcher's connection code.
#pragma once

#include "kiv/types.h"
#include "kiv/obj.h"

extern "C" {
// The box named by id in the patcher: a renamed paste id is translated first,
// then the id is matched, then the scripting name. Null when none.
t_object *jpatchline_findbox(t_object *patcher, symbol *id);

// The midpoint trail: cords without midpoints share one read-only empty
// trail, which is never written or freed.
struct _jpatchline;
long jpatchline_ownstrail(const struct _jpatchline *x);
// A new empty trail of the capacity (sysmem), or null.
struct _jpatchline_trail *jpatchline_newtrail(long capacity);
// Frees the cord's own trail and gives it the shared empty one.
void jpatchline_droptrail(struct _jpatchline *x);

// Cord geometry's part of the class set-up (patchline_geometry.cpp).
void jpatchline_geometry_addendpointattrs(t_class *c);
void jpatchline_geometry_addtrailattrs(t_class *c);
void jpatchline_geometry_addmethods(t_class *c);
}
