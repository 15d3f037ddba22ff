// Former stand-ins of the patcher windows and menus subsystem: every
// function now lives with its owner (kiv/jmenu.h, kiv/jdialog.h,
// kiv/cocoa_utils.h, kiv/jwind.h). Kept only for the files that still
// include it.
#pragma once

#include "kiv/cocoa_utils.h"
#include "kiv/jdialog.h"
#include "kiv/jmenu.h"
#include "kiv/jwind.h"
#include "kiv/types.h"
