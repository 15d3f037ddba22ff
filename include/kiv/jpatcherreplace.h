/* Putting new content in the place of old: replacing boxes by a described
   box, evaluating a text-format patcher description into a patcher, and
   what ties a patcher to its file (saving, naming, file type, prototype
   files). Main thread only. */
#ifndef KIV_JPATCHERREPLACE_H
#define KIV_JPATCHERREPLACE_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* The method "replace": argv[0] a dictionary holding "boxes" (the first
   element's "box" is the template), an optional integer flag that keeps
   the annotation, hint, background, hidden and ignoreclick, then boxes
   (object atoms, monikers or ids). Each box is replaced by the template,
   keeping its id, name, position, drawing order and cords. -1 for a missing
   patcher, fewer than two arguments or no dictionary first; the lookup's
   error when the dictionary holds no template; else 0. */
KIV_EXPORT long jpatcher_replace(t_object *patcher, symbol *s, long argc, t_atom *argv);

/* Evaluates a text-format description (a message buffer) with "#P" naming
   the patcher; with intothis the description's own patcher message takes
   this patcher instead of making a new one. 0. */
KIV_EXPORT long jpatcher_pastefrombinbuf(t_object *patcher, void *binbuf, long intothis);

/* Text-format "fasten": a connection from the first four atoms; the atoms
   after them, in pairs, become the cord's midpoints. */
KIV_EXPORT void jpatcher_fasten(t_object *patcher, symbol *s, long argc, t_atom *argv);

/* Saving: a saver attached to the patcher is asked ("goandsave") first and
   answers 0 when it saved. Otherwise nothing is written (this application
   saves no patcher content), no file is touched, and the answer is nonzero
   after a console line saying that saving is unavailable. */
KIV_EXPORT long jpatcher_saveto(t_object *patcher, t_object *view, const char *filename, short path, long flags);

/* The method "filename": the patcher is named after the file (its type's
   suffix stripped) and takes the file's folder as its path. */
KIV_EXPORT void jpatcher_filename(t_object *patcher, const char *filename, short path);

/* The four-char file type: "JSON" for the namespace "box", else the
   namespace's fifth character and its first three in upper case. */
KIV_EXPORT symbol *jpatcher_getfiletype(t_object *patcher);
KIV_EXPORT t_fourcc jpatcher_filetype(t_object *patcher);

/* Writes "<name>.kivproto" in path: a dictionary whose "boxes" holds the
   one box. image, when given, is an image surface whose PNG data is kept as
   "preview_image"; without the graphics subsystem none can be given. 0 or a
   file error code. */
KIV_EXPORT long jpatcher_writeprototype(t_object *patcher, t_object *box, t_object *image, const char *name,
                                        short path);

/* After the class was reloaded: the class update goes to every patcher. */
KIV_EXPORT void jpatcher_dopupdate(symbol *classname);
#endif

KIV_END_C

#endif
