// STAND-INS for the patcher windows and menus subsystem (menus, dialogs and
// the platform's alerts; jpatcherlib/windows, not built yet). That subsystem
// defines these functions and this pair is deleted. The window objects
// (kiv/jwind.h, included here for the files that still include this one)
// are built.
// Without it the process is headless: nothing is shown, and each function
// does only what can honestly be done without a window.
#pragma once

#include "kiv/cocoa_utils.h"
#include "kiv/jdialog.h"
#include "kiv/jwind.h"
#include "kiv/types.h"

KIV_BEGIN_C

// Installs the menu bar (first main tick). There is no menu bar.
KIV_EXPORT void jmenu_startup(void);
// The check mark and the enabled state of a command's menu items. No
// command exists, so both answer -1; what was asked is remembered so that it
// can be checked.
KIV_EXPORT long jmenu_command_setstate(symbol *command, long state);
KIV_EXPORT long jmenu_command_enable(symbol *command, long flag);

KIV_END_C

#ifdef __cplusplus
namespace kiv::windows_standin {
// The check mark and enable state last asked for a command; false when none
// was asked.
bool menuCommand(symbol *command, long *state, long *enabled);
} // namespace kiv::windows_standin
#endif
