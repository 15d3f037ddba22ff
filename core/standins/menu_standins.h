// STAND-INS for the menus, which belong to the patcher windows and menus
// subsystem (jpatcherlib/windows, not built yet). That subsystem defines
// these functions and this pair is deleted.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Installs the menu bar (first main tick). There is no menu bar yet.
KIV_EXPORT void jmenu_startup(void);
// The check mark and the enabled state of a command's menu items. No
// command exists yet, so both answer -1; what was asked is remembered so
// that it can be checked.
KIV_EXPORT long jmenu_command_setstate(symbol *command, long state);
KIV_EXPORT long jmenu_command_enable(symbol *command, long flag);

KIV_END_C

#ifdef __cplusplus
namespace kiv::menu_standin {
// The check mark and enable state last asked for a command; false when none
// was asked.
bool menuCommand(symbol *command, long *state, long *enabled);
} // namespace kiv::menu_standin
#endif
