// STAND-INS for the text and name-and-password dialogs and the edit-menu
// status, parts of the patcher windows and menus subsystem
// (jpatcherlib/windows, not built yet). That subsystem defines these
// functions and this pair is deleted. Headless and without windows, the
// dialogs answer as cancelled.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Modal OK/Cancel dialog with an editable field: no dialog can be shown, so
// it answers 0 (cancelled) and leaves *result untouched.
KIV_EXPORT long jdialog_showtext(const char *prompt, const char *text, long flags, char **result);
// Name-and-password dialog: answers 0 (cancelled), name and password untouched.
KIV_EXPORT long jdialog_getnameandpassword(char *name, char *password);
// Posts "menu mode %d" with the native-edit-menu flag: without menus it is 0.
KIV_EXPORT void cocoa_utils_editmenustatus(void);

KIV_END_C
