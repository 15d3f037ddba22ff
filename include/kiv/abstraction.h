/* Abstractions: a patcher file used as an object. An object box whose first
   word names no class but names NAME.kivpat on the search path holds that
   patcher, made with the box's arguments. */
#ifndef KIV_ABSTRACTION_H
#define KIV_ABSTRACTION_H

#include "kiv/atom.h"
#include "kiv/export.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef KIV_INTERNAL
/* Finds NAME (or NAME.kivpat) on the search path and builds the patcher it
   holds with arguments `argc`/`argv` (padded: instance number, then up to nine
   arguments, then 0s). The patcher is marked as an abstraction and knows its
   file name and folder. Null when there is no such file, it cannot be read, or
   the file is already being loaded (a patcher that contains itself: the
   loader posts an error). Main thread only. */
KIV_EXPORT t_object *abstraction_load(symbol *name, long argc, t_atom *argv);

/* Marks patcher p and every subpatcher of it as part of an abstraction. */
KIV_EXPORT void abstraction_mark(t_object *p);
#endif

#ifdef __cplusplus
}
#endif

#endif
