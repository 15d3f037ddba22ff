/* The standard dialogs: files, folders, a line of text, a name and
   password, and the modal editor of a box's text. With the kiv object's
   "testing_dialogsuppress" set (and headless) all but the name-and-password
   dialog return at once without showing anything and leave their outputs
   alone. Main thread only; each runs a nested modal loop. */
#ifndef KIV_JDIALOG_H
#define KIV_JDIALOG_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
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
#endif

/* Text-entry alert holding the default text: 1 for OK with *result a new
   block (sysmem_newptr) the caller frees; 0 for cancel or suppressed, with
   *result null. flags is not read. */
KIV_EXPORT long jdialog_showtext(const char *prompt, const char *text, long flags, char **result);
#ifdef KIV_INTERNAL
/* Name-and-password dialog, never suppressed: 1 confirmed, with the name
   and password copied into the buffers (each cut to its size, always
   terminated); 0 cancelled, buffers untouched. A null buffer (or size
   below 1) starts its field empty and receives nothing. */
KIV_EXPORT long jdialog_getnameandpassword(char *name, long namesize, char *password, long passwordsize);
/* Modal editor of a box's text, 25 px off the box on its monitor: 0 when
   confirmed, with *result the new text (sysmem_newptr, the caller frees);
   -1 when cancelled, suppressed, or without a view, canvas or box component.
   view null: the first view of the box's patcher. flags bit 0: Return
   confirms (else it starts a new line). */
KIV_EXPORT long jdialog_boxeditorwindow(t_object *box, t_object *view, const char *title, const char *text,
                                        long flags, char **result);
#endif

KIV_END_C

#endif
