// STAND-INS for the patcher windows and menus subsystem (window objects,
// menus, dialogs and the platform's alerts; jpatcherlib/windows, not built
// yet). That subsystem defines these functions and this pair is deleted.
// Without it the process is headless: nothing is shown, and each function
// does only what can honestly be done without a window.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Tells every top-level window that the process became active (1) or
// inactive (0). There are no windows, so there is nobody to tell.
KIV_EXPORT void jwind_notifyprocessactive(long active);

// Installs the menu bar (first main tick). There is no menu bar.
KIV_EXPORT void jmenu_startup(void);
// The check mark and the enabled state of a command's menu items. No
// command exists, so both answer -1; what was asked is remembered so that it
// can be checked.
KIV_EXPORT long jmenu_command_setstate(symbol *command, long state);
KIV_EXPORT long jmenu_command_enable(symbol *command, long flag);

// File dialogs: none can be shown, so each answers 1 (cancelled) and
// changes nothing.
KIV_EXPORT short jdialog_getfile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count,
                                 short startpath, const char *message, const char *prompt);
KIV_EXPORT short jdialog_savefile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count,
                                  short startpath, const char *proposedname, const char *prompt,
                                  const char *message, short autosuffix);
KIV_EXPORT short jdialog_choosefolder(short *path, short startpath);

// The next name of an untitled window: "Untitled1", "Untitled2", ...
// Names count up for the process even with no window to carry them.
KIV_EXPORT symbol *jwind_nextuntitled(void);

// The window objects: none exist headless, so the count is 0 and no index
// names a window.
KIV_EXPORT long jwind_getcount(void);
KIV_EXPORT t_object *jwind_getat(long index);

// Modal alert (1 first button, 3 second, 2 third): the alert goes to the
// system log and no button is reported as chosen (0).
KIV_EXPORT long cocoa_utils_advise(void *syswind, const char *message, const char *explanation, const char *b1,
                                   const char *b2, const char *b3);

KIV_END_C

#ifdef __cplusplus
namespace kiv::windows_standin {
// The check mark and enable state last asked for a command; false when none
// was asked.
bool menuCommand(symbol *command, long *state, long *enabled);
} // namespace kiv::windows_standin
#endif
