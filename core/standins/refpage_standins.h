// STAND-IN for the class documentation lookup of the documentation,
// projects and editors subsystem (reference pages, not built yet). That
// subsystem's object_refpage_get_class_info_fromclassname_ex and its
// name-only form replace these and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;

/* The documentation dictionary of a class ("digest", "description",
   "description_xml", "attributes", "objargs"), kept by the documentation;
   the caller does not free it. No documentation yet: always null. */
KIV_EXPORT struct _dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *name_space, symbol *name);
/* The same for a class of "box" named by its name alone: always null. */
KIV_EXPORT struct _dictionary *object_refpage_get_class_info_fromclassname(symbol *name);

/* Tests stand a source of class information in (null: none again); both
   lookups above then answer what it gives. */
typedef struct _dictionary *(*t_refpage_standin_source)(symbol *name_space, symbol *name);
KIV_EXPORT void refpage_standin_setsource(t_refpage_standin_source source);

KIV_END_C
