// Hooks of the dialog front end for the kiv object's options and for tests.
#pragma once

#include "kiv/types.h"

namespace kiv::dialogs {

// Replaces the platform dialogs (null: the real ones). Signatures as the
// platform's jdialog_getfile / jdialog_savefile / jdialog_choosefolder.
struct Platform {
    short (*getfile)(char *name, short *path, t_fourcc *type, t_fourcc *types, short count, short startpath,
                     const char *message, const char *prompt);
    short (*savefile)(char *name, short *path, t_fourcc *type, t_fourcc *types, short count, short startpath,
                      const char *proposedname, const char *prompt, const char *message, short autosuffix);
    short (*choosefolder)(short *path, short startpath);
};
void setPlatform(const Platform *platform);

// Forgets every remembered folder and preset (tests).
void reset();

} // namespace kiv::dialogs
