// STAND-IN for the class documentation lookup (see refpage_standins.h).
#include "core/standins/refpage_standins.h"

extern "C" struct _dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *, symbol *) { return nullptr; }
extern "C" struct _dictionary *object_refpage_get_class_info_fromclassname(symbol *) { return nullptr; }
