/* The documentation sidebar of a patcher window ("refbarwindow": a locked
   patcher of its own showing the reference of the selected box, or the
   operators of the patcher's class namespace, with a back and forward
   history), the action menu of a window's "?" tab, and the hover help of an
   operator box ("helpover", drawn on a "helpoverui" bubble). Main thread
   only. */
#ifndef KIV_DOCWINDOWS_H
#define KIV_DOCWINDOWS_H

#include <stddef.h>

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers "refbarwindow" in "nobox". Later calls do nothing. */
KIV_EXPORT void refbarwindow_initclass(void);
/* Opens a tutorial or vignette named by (key, value) pairs: "type" and
   "name" are both needed; the file found on the search path goes to the kiv
   object's "showdoc". Needs no window (the explorer's links use it).
   Answers 1 when a document was handed on. */
KIV_EXPORT long refbarwindow_showdoc(t_object *x, long argc, t_atom *argv);

/* Registers "helpover" in "nobox" and "helpoverui" in "box". */
KIV_EXPORT void helpover_initclass(void);

/* Pops up the "tab_actionmenu" of the interface for the view at the screen
   point and sends the chosen command's message to the view. */
KIV_EXPORT void tabmenu_popup(t_object *view, void *ignored, long x, long y);

/* 1 when a name from a link or an operator may become a file name: not
   empty, shorter than size, and holding no "/", no ".." and no NUL among its
   length bytes. */
KIV_EXPORT long docname_issafe(const char *name, size_t length, size_t size);
#endif

KIV_END_C

#endif
