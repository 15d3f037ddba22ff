/* The standard file dialogs. With the kiv object's "testing_dialogsuppress"
   set (and headless) they return at once without showing anything and
   leave their outputs alone. */
#ifndef KIV_JDIALOG_H
#define KIV_JDIALOG_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Open dialog for files: 0 chosen, 1 cancelled, -1 suppressed. `ignored`
   is not read; prompt is the title. */
KIV_EXPORT short jdialog_getfile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count,
                                 short startpath, const char *ignored, const char *prompt);
/* Save dialog: 0 saved, -1 cancelled or suppressed. Arguments after
   proposedname are not read. */
KIV_EXPORT short jdialog_savefile(char *name, short *path, t_fourcc *type, t_fourcc *types, short count,
                                  short startpath, const char *proposedname, const char *prompt,
                                  const char *message, short autosuffix);
/* Open dialog for a folder: 0 chosen, 1 cancelled, -1 suppressed. */
KIV_EXPORT short jdialog_choosefolder(short *path, short startpath);

KIV_END_C

#endif
