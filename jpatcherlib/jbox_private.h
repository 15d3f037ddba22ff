// Shared between the box files: attribute helpers and access to the patcher
// a box lives in.
#pragma once

#include "kiv/jbox.h"

struct _dictionary;

namespace kiv::box {

// The patcher record when x is a real patcher, else null.
struct _jpatcher *asPatcher(t_object *x);
// The patcher's "arguments" attribute (sysmem_freeptr *argv); 0 when none.
long patcherArguments(t_object *patcher, t_atom **argv);
// Box of the patcher with that id, or null.
t_object *findBoxById(t_object *patcher, symbol *id);
// Sets an attribute-attribute, adding it to this object's attribute when absent.
void setAttrAttr(t_object *x, symbol *attrname, const char *which, long ac, t_atom *av);
// Text of the box's atoms, printed (caller frees with sysmem_freeptr).
char *boxtextToText(t_jbox *b);

} // namespace kiv::box
