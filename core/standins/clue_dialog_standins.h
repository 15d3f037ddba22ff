// STAND-INS for the clue window, the text and name-and-password dialogs and
// the edit-menu status, parts of the patcher windows and menus subsystem
// (jpatcherlib/windows, not built yet). That subsystem defines these
// functions and this pair is deleted. Headless and without windows, the
// dialogs answer as cancelled and the clue window shows nothing.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// Shows a headline and a text in the clue window. There is no clue window:
// what was asked is only remembered, so that it can be checked.
KIV_EXPORT void jclue_writetext(long flag, const char *headline, const char *text);
// Empties the clue window (forgets what was written).
KIV_EXPORT void jclue_clear(void);
// Modal OK/Cancel dialog with an editable field: no dialog can be shown, so
// it answers 0 (cancelled) and leaves *result untouched.
KIV_EXPORT long jdialog_showtext(const char *prompt, const char *text, long flags, char **result);
// Name-and-password dialog: answers 0 (cancelled), name and password untouched.
KIV_EXPORT long jdialog_getnameandpassword(char *name, char *password);
// Posts "menu mode %d" with the native-edit-menu flag: without menus it is 0.
KIV_EXPORT void cocoa_utils_editmenustatus(void);

KIV_END_C

#ifdef __cplusplus
#include <string>
namespace kiv::clue_standin {
// The headline and text last written to the clue window; false when none was.
bool lastText(std::string *headline, std::string *text);
void forget();
} // namespace kiv::clue_standin
#endif
