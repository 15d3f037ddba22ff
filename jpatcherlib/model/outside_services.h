// The parameter system's services that the box classes call: colour
// defaults of box attributes and the parameter hub of a top-level patcher.
#pragma once

#include "kiv/parameter.h"
#include "parameter/param_object.h"
