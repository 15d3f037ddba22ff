// The object-defaults stand-ins that lived here are replaced by
// core/defaults.cpp.
#include "core/standins/dict_standins.h"
