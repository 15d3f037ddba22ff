/* Window objects: class "jwind" in the "nobox" namespace owns one top-level
   desktop window for its owner (normally a patcher view) and answers the
   window protocol. These functions reach the windows without holding a
   window object. Main thread only. Headless (no window class registered)
   there are no windows: counts are 0 and lookups answer null. */
#ifndef KIV_JWIND_H
#define KIV_JWIND_H

#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). Interactive start-up
   only. */
KIV_EXPORT void jwind_initclass(void);

/* The class's constructor and destructor: [owner object, ...]. Null without
   an owner object. Made through object_new_typed("nobox", "jwind", ...). */
KIV_EXPORT t_object *jwind_new(symbol *s, long argc, t_atom *argv);
KIV_EXPORT void jwind_free(t_object *w);
#endif

/* The number of top-level windows the GUI library knows (of any kind), and
   the window object of the one at an index (null when that window belongs
   to no window object). */
KIV_EXPORT long jwind_getcount(void);
KIV_EXPORT t_object *jwind_getat(long index);
/* The window object of the GUI library's active top-level window, or null. */
KIV_EXPORT t_object *jwind_getactive(void);
/* "Untitled1", "Untitled2", ...: a process-wide counter. */
KIV_EXPORT symbol *jwind_nextuntitled(void);

#ifdef KIV_INTERNAL
/* The window object whose "getsyswind" answer is the handle (last window
   first); null for a null handle or no match. */
KIV_EXPORT t_object *jwind_fromsyswind(void *handle);

/* Stacking order, front to back: the window object behind / in front of w
   (in front of the front-most wraps to the back-most), and the front-most /
   back-most window object. Null when there is none. */
KIV_EXPORT t_object *jwind_getnext(t_object *w);
KIV_EXPORT t_object *jwind_getprev(t_object *w);
KIV_EXPORT t_object *jwind_gettopwindow(void);
KIV_EXPORT t_object *jwind_getbottomwindow(void);

/* Sends "processactive" with the flag to the owner of every window object
   (1: the application came to the front, 0: it went to the background). */
KIV_EXPORT void jwind_notifyprocessactive(long flag);
/* Sets the rendering engine with that index on every owned window's peer. */
KIV_EXPORT void jwind_setrenderingengine(long index);
/* Hides every desktop component whose peer is a temporary window
   (shut-down). */
KIV_EXPORT void jwind_close_temporaries(void);
/* Clears the kiv object's "activewindow" when it is this window object. */
KIV_EXPORT void jwind_checkactive(t_object *w);
/* The active-window lock (stored only: nothing reads it). */
KIV_EXPORT void jwind_setlockactivewindow(long flag);

/* Closes a window by the closing rules: 0 closed or hidden, -1 it stays. */
KIV_EXPORT long jwind_close(t_object *w);
/* Saves the owner's document (0 on success), through "rawsave", "saveto"
   or the save dialog. */
KIV_EXPORT long jwind_save(t_object *w);
KIV_EXPORT long jwind_saveas(t_object *w);
#endif

KIV_END_C

#endif
