// The JSON dictionary files now exist; kept so includers still build.
#pragma once

#include "kiv/dictfiles.h"
