// The object-defaults stand-in that lived here is replaced by
// core/defaults.cpp.
#include "core/standins/leftovers_standins.h"
