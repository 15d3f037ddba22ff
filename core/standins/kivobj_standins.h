// STAND-INS for the services the kiv object calls in subsystems that are not
// built yet: the menu commands, the list-node class and the
// options-changed flag. Replace each with its owner's and delete this pair.
#pragma once

#include "kiv/types.h"
#include "kiv/preferences.h" // preferences_kivclass, preferences_defaults

struct kivclass;

KIV_BEGIN_C

// Connection lists of this kernel are not objects of a list-node class:
// nothing to define.
KIV_EXPORT void dll_initclass(void);
// Menus: there is no menu bar yet, so no command exists and both answer -1.
// The state asked for is remembered so the menu can show it once it exists.
KIV_EXPORT long jmenu_command_setstate(symbol *command, long state);
KIV_EXPORT long jmenu_command_enable(symbol *command, long flag);
// Raised when an option changed (read by the command model).
extern KIV_EXPORT long g_kiv_optionsdirty;

KIV_END_C

#ifdef __cplusplus
namespace kiv::kivobj_standin {
// The check mark and enable state last asked for a command; false when none
// was asked.
bool menuCommand(symbol *command, long *state, long *enabled);
} // namespace kiv::kivobj_standin
#endif
