/* Floating desktop windows: borderless, see-through windows placed straight on
   the desktop that an owner object draws into (its "paint" method) and that
   hand the mouse to the owner's methods. They can fade in and out and float
   above other windows. Main thread only. */
#ifndef KIV_JDESKTOPUI_H
#define KIV_JDESKTOPUI_H

#include "kiv/jgraphics.h"

KIV_BEGIN_C

typedef struct _jdesktopui t_jdesktopui;

/* Stored with the window; nothing depends on it. */
typedef enum _jdesktopui_flags { JDESKTOPUI_FLAGS_NONE = 0 } t_jdesktopui_flags;

/* A new hidden window of `owner` with the rounded bounds (screen pixels). */
KIV_EXPORT t_jdesktopui *jdesktopui_new(t_object *owner, t_jdesktopui_flags flags, t_rect rect);
/* Null is ignored. The owner destroys the window's timers first. */
KIV_EXPORT void jdesktopui_destroy(t_jdesktopui *d);
/* Shows or hides, fading when the matching fade time is not 0. */
KIV_EXPORT void jdesktopui_setvisible(t_jdesktopui *d, long flag);
KIV_EXPORT void jdesktopui_setalwaysontop(t_jdesktopui *d, long flag);
KIV_EXPORT void jdesktopui_setrect(t_jdesktopui *d, t_rect rect);
/* The window's bounds; zeros for a null window. */
KIV_EXPORT void jdesktopui_getrect(t_jdesktopui *d, t_rect *rect);
KIV_EXPORT void jdesktopui_setposition(t_jdesktopui *d, t_pt pt);
/* Milliseconds; null is ignored. */
KIV_EXPORT void jdesktopui_setfadetimes(t_jdesktopui *d, long fade_in_ms, long fade_out_ms);
/* The drawing context while the owner's "paint" runs, else null. */
KIV_EXPORT t_jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *d);
KIV_EXPORT void jdesktopui_redraw(t_jdesktopui *d);
KIV_EXPORT void jdesktopui_redrawrect(t_jdesktopui *d, t_rect rect);

KIV_END_C

#endif
