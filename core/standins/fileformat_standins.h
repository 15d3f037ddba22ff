// STAND-INS for the platform dialogs, which belong to the
// GUI layer that does not exist yet. Delete each one when its owner arrives.
#pragma once

#include "kiv/types.h"

KIV_BEGIN_C

// No dialogs can be shown: each answers 1 (cancelled) and changes nothing.
KIV_EXPORT short jdialog_getfile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count,
                                 short startpath, const char *message, const char *prompt);
KIV_EXPORT short jdialog_savefile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count,
                                  short startpath, const char *proposedname, const char *prompt,
                                  const char *message, short autosuffix);
KIV_EXPORT short jdialog_choosefolder(short *path, short startpath);

KIV_END_C
