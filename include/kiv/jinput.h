/* Keys, characters and modifiers in the program's own codes, the mouse
   pointer and cursors, monitors and the standard editing command ids.
   Main thread only. */
#ifndef KIV_JINPUT_H
#define KIV_JINPUT_H

#include "kiv/jgraphics.h"

KIV_BEGIN_C

/* Modifier bits. On Linux the Ctrl key is the command key (bit 1); bit 4 is
   never set and bit 128 comes only from the right button. */
enum {
    eCommandKey = 1,
    eShiftKey = 2,
    eControlKey = 4,
    eAltKey = 8,
    eLeftButton = 16,
    eRightButton = 32,
    eMiddleButton = 64,
    ePopupMenu = 128,
    eCapsLock = 256,
    eAutoRepeat = 512
};

typedef enum _jmouse_cursortype {
    JMOUSE_CURSOR_NONE = 0,
    JMOUSE_CURSOR_ARROW = 1,
    JMOUSE_CURSOR_WAIT = 2,
    JMOUSE_CURSOR_IBEAM = 3,
    JMOUSE_CURSOR_CROSSHAIR = 4,
    JMOUSE_CURSOR_COPYING = 5,
    JMOUSE_CURSOR_POINTINGHAND = 6,
    JMOUSE_CURSOR_DRAGGINGHAND = 7,
    JMOUSE_CURSOR_RESIZE_LEFTRIGHT = 8,
    JMOUSE_CURSOR_RESIZE_UPDOWN = 9,
    JMOUSE_CURSOR_RESIZE_FOURWAY = 10,
    JMOUSE_CURSOR_RESIZE_TOPEDGE = 11,
    JMOUSE_CURSOR_RESIZE_BOTTOMEDGE = 12,
    JMOUSE_CURSOR_RESIZE_LEFTEDGE = 13,
    JMOUSE_CURSOR_RESIZE_RIGHTEDGE = 14,
    JMOUSE_CURSOR_RESIZE_TOPLEFTCORNER = 15,
    JMOUSE_CURSOR_RESIZE_TOPRIGHTCORNER = 16,
    JMOUSE_CURSOR_RESIZE_BOTTOMLEFTCORNER = 17,
    JMOUSE_CURSOR_RESIZE_BOTTOMRIGHTCORNER = 18
} t_jmouse_cursortype;

KIV_EXPORT long jkeyboard_getcurrentmodifiers(void);
KIV_EXPORT void jmouse_getposition_global(int *x, int *y);
KIV_EXPORT void jmouse_setposition_global(int x, int y);
KIV_EXPORT void jmouse_setposition_view(t_object *view, double cx, double cy);
KIV_EXPORT void jmouse_setposition_box(t_object *view, t_object *box, double bx, double by);
KIV_EXPORT void jmouse_setcursor(t_object *view, t_object *box, t_jmouse_cursortype type);
KIV_EXPORT void jmouse_setcursor_surface(t_object *view, t_object *box, t_jsurface *surface, int hotspotx,
                                         int hotspoty);
KIV_EXPORT long jmonitor_getnumdisplays(void);
KIV_EXPORT void jmonitor_getdisplayrect(long workarea, long index, t_rect *rect);
KIV_EXPORT void jmonitor_getdisplayrect_foralldisplays(long workarea, t_rect *rect);
KIV_EXPORT void jmonitor_getdisplayrect_forpoint(long workarea, t_pt point, t_rect *rect);
#ifdef KIV_INTERNAL
KIV_EXPORT long jmenu_jucecommandid(t_symbol *name);
#endif

KIV_END_C

#endif
