/* Platform glue: what the GUI library does not give the rest of the
   application (alerts, file dialogs, native popups, window order, input
   state read from the X server, languages, offscreen GL). Main thread only,
   except cocoa_utils_outputdebugstring. Headless (no display) nothing is
   shown: alerts go to the system log and answer 0, dialogs answer
   cancelled, window queries answer null and input state 0. With the kiv
   object's "testing_dialogsuppress" set, alerts and dialogs answer as
   headless ones. */
#ifndef KIV_COCOA_UTILS_H
#define KIV_COCOA_UTILS_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* One line in the system log (the text is never a format). Any thread. */
KIV_EXPORT void cocoa_utils_outputdebugstring(const char *text);

/* Modal alert, centred on the window of the native handle syswind when one
   is given. Answers 1 for the first button, 3 for the second, 2 for the
   third; 0 when nothing could be shown. Escape and a request to close the
   alert choose the button titled "Cancel" (or its translation); without one
   they do nothing. An alert ended without a choice answers as Cancel, or 0. */
KIV_EXPORT long cocoa_utils_advise(void *syswind, const char *message, const char *explanation, const char *b1,
                                   const char *b2, const char *b3);
/* While on, an alert of two or three buttons without a Cancel answers
   Escape and a close without a choice with the first button (1): for
   questions whose first button is the safe answer. Main thread. */
KIV_EXPORT void cocoa_utils_advise_escapechoosesfirst(long on);

/* Text-entry alert (OK / Cancel) holding the default text: 1 for OK with
   *text a new block (sysmem_newptr) the caller frees, 0 for cancel. */
KIV_EXPORT long cocoa_utils_textdialog(const char *prompt, const char *deftext, long ignored, char **text);

/* Open dialog for a file (or a folder when folder is nonzero): 0 chosen,
   with name, path and (when asked) type set; 1 cancelled, with *path the
   folder that was shown. types/count: four-character types whose suffixes
   filter the list (count 0: any file). */
KIV_EXPORT short cocoa_utils_openfiledialog(const char *title, short startpath, char *name, short *path,
                                            t_fourcc *outtype, t_fourcc *types, long count, long folder);
/* Save dialog: 0 with name, path and (when asked) type set; -1 cancelled. */
KIV_EXPORT short cocoa_utils_savedialog(void *syswind, char *name, short *path, t_fourcc *outtype,
                                        t_fourcc *types, long count, short startpath, const char *defaultname);
/* Asks the open and save dialogs shown now to close, answering cancelled
   (a quit's first step): 1 when one was open, else 0. Main thread. */
KIV_EXPORT long cocoa_utils_endfiledialogs(void);

/* Shows the GUI library popup menu (a juce::PopupMenu) at the mouse and
   waits: *index is the chosen item's 1-based position in its own menu and
   *cmdid its id, both 0 when nothing was chosen. Item texts end at "<end>".
   syswind, x, y and flag are not used: the menu opens at the mouse. */
KIV_EXPORT void cocoa_utils_popup(void *menu, void *syswind, long x, long y, long *index, long *cmdid, long flag);

/* Window order, front to back, of the window objects' windows, as native
   handles: the front-most, the back-most, the one behind (null for the last
   or an unknown window) and the one in front (the front-most wraps to the
   back-most; null for an unknown window). */
KIV_EXPORT void *cocoa_utils_topwindow(void);
KIV_EXPORT void *cocoa_utils_bottomwindow(void);
KIV_EXPORT void *cocoa_utils_nextwindow(void *syswind);
KIV_EXPORT void *cocoa_utils_prevwindow(void *syswind);
/* Minimises every window object's window; zooms (maximises or restores)
   the window of the handle. */
KIV_EXPORT void cocoa_utils_miniaturizeall(void);
KIV_EXPORT void cocoa_utils_zoom(void *syswind);
/* Posts "menu mode %d" with the native-edit-menu flag: the menus here are
   the GUI library's own bars, so it is always 0. A diagnostic. */
KIV_EXPORT void cocoa_utils_editmenustatus(void);
/* There is no system window menu here: nothing to reset. */
KIV_EXPORT void cocoa_utils_updatewindowsmenu(void);

/* Shows (nonzero) or hides (0) every window's menu bar, and the bars of
   windows made later; whether they are shown. */
KIV_EXPORT void cocoa_utils_showmenubar(long flag);
KIV_EXPORT long cocoa_utils_menubarshown(void);

/* Input state read from the X server, not from the event stream. Key codes
   are the platform-neutral virtual codes the callers use: 55 command (Ctrl
   here), 56 shift, 57 caps lock, 58 option (Alt), 59 control (Ctrl), 47
   period. */
KIV_EXPORT long cocoa_utils_leftmousebuttondown(void);
KIV_EXPORT long cocoa_utils_keydown(long keycode);
KIV_EXPORT long cocoa_utils_cmddown(void);
KIV_EXPORT long cocoa_utils_shiftdown(void);
KIV_EXPORT long cocoa_utils_alphalockdown(void);
KIV_EXPORT long cocoa_utils_optiondown(void);
KIV_EXPORT long cocoa_utils_ctrldown(void);
/* Ctrl and period held while one of our windows has the focus. */
KIV_EXPORT long cocoa_utils_cmdperioddown(void);
KIV_EXPORT void cocoa_utils_hidecursor(void);
KIV_EXPORT void cocoa_utils_showcursor(void);

/* The user's first language code and its display name; the display name of
   a code (null when unknown). New blocks the caller frees (sysmem_freeptr). */
KIV_EXPORT void cocoa_utils_getpreferredlanguage(char **code, char **name);
KIV_EXPORT void cocoa_utils_getnameforlanguagecode(const char *code, char **name);

/* Offscreen GL for the sketch object (OSMesa): a context renders into
   caller memory, 4-byte pixels blue, green, red, alpha, top row first, rows
   rowbytes apart. Null when no context can be made. */
KIV_EXPORT void *sketch_nsglChoosePixelFormat(void *attributes);
KIV_EXPORT void sketch_nsglDestroyPixelFormat(void *format);
KIV_EXPORT void *sketch_nsglCreateContext(void *format, void *share);
/* 0, or nonzero when the memory cannot become the drawable. */
KIV_EXPORT long sketch_nsglSetOffscreen(void *context, long width, long height, long rowbytes, void *pixels);
KIV_EXPORT void sketch_nsglSetCurrentContext(void *context);
KIV_EXPORT void sketch_nsglUpdateContext(void *context);
KIV_EXPORT void sketch_nsglSwapBuffers(void *context);
KIV_EXPORT void sketch_nsglDestroyContext(void *context);

/* ---- font panel (the platform panel the "fontpanel" object drives) ----
   A floating window listing the installed families with a size field;
   headless there is no window: showing does nothing and it is never
   visible. A pick sets the kiv object's "fontpanelfontname" and
   "fontpanelfontsize" (and "fontpanelfontcolor" when the pick carries a
   colour); nothing happens before a selection was set. */
KIV_EXPORT void cocoa_utils_fontpanel_init(void);
/* Shows (nonzero) or hides (0) the panel. */
KIV_EXPORT void cocoa_utils_fontpanel_show(long flag);
KIV_EXPORT long cocoa_utils_fontpanel_isvisible(void);
/* Selects the font the panel shows: the name when such a font exists, else
   the "default_fontname" preference when that exists, else "Lucida Grande";
   the colour, whether only fixed-width fonts may be picked, the mixed mask
   (1 names, 2 faces, 4 sizes differ among the targets) and the size. */
KIV_EXPORT void cocoa_utils_fontpanel_setselection(const char *name, double red, double green, double blue,
                                                   double alpha, long fixedwidthonly, long multiple, double size);
#endif
/* ---- end font panel ---- */

#ifdef KIV_INTERNAL
/* ---- Colour panel glue ----
   The floating colour picker window (a colour selector with the swatch
   palette). Its receiver object gets "colorchanged" (a pointer to four
   doubles red, green, blue, alpha) for each colour the user picks and
   "panelclosing" when the user closes it; colours set from here do not
   echo back. Headless nothing is shown. */
KIV_EXPORT void cocoa_utils_colorpanel_init(t_object *receiver);
/* Only after cocoa_utils_colorpanel_init: shows the colour (with the alpha
   slider when showsalpha is nonzero), in front. */
KIV_EXPORT void cocoa_utils_colorpanel_show(const struct _jrgba *color, long showsalpha);
/* The panel's colour, unless a picked colour is being delivered. */
KIV_EXPORT void cocoa_utils_colorpanel_setcolor(const struct _jrgba *color);
#endif
/* ---- end of the colour panel glue ---- */

KIV_END_C

#endif
