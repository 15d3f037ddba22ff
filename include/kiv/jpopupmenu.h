/* Popup menus for objects and editors: build items, headers, separators and
   submenus, style them, show them and get back the chosen item's id (0 when
   the menu was dismissed). Showing waits until the menu closes (a nested
   modal loop: timers and other events keep running). Screen coordinates are
   pixels. Main thread only. Headless nothing is shown and every show answers 0. */
#ifndef KIV_JPOPUPMENU_H
#define KIV_JPOPUPMENU_H

#include "kiv/jgraphics.h" /* t_jsurface, t_jfont, t_rect, t_pt, t_jrgba */

KIV_BEGIN_C

typedef struct _jpopupmenu t_jpopupmenu;

/* A new empty menu without a look-and-feel of its own. */
KIV_EXPORT t_jpopupmenu *jpopupmenu_create(void);
/* Deletes the menu and then its look-and-feel; null is ignored. */
KIV_EXPORT void jpopupmenu_destroy(t_jpopupmenu *menu);
KIV_EXPORT void jpopupmenu_clear(t_jpopupmenu *menu);
/* An item, enabled unless disabled, ticked when checked, with the surface's
   image as its icon and its own text colour when given. */
KIV_EXPORT void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *utf8text, const t_jrgba *textcolor,
                                   int checked, int disabled, t_jsurface *icon);
/* A copy of the submenu under the name: the caller may destroy its own afterwards. */
KIV_EXPORT void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *utf8name, t_jpopupmenu *submenu, int disabled);
KIV_EXPORT void jpopupmenu_addseperator(t_jpopupmenu *menu);
/* Owner-drawn items are not offered: does nothing. */
KIV_EXPORT void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, int itemid, t_object *owner);

/* Styling makes the menu's own look-and-feel when it has none. */
KIV_EXPORT void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font);
KIV_EXPORT void jpopupmenu_setcolors(t_jpopupmenu *menu, t_jrgba text, t_jrgba bg, t_jrgba highlightedtext,
                                     t_jrgba highlightedbg);

/* At the 1 x 1 rectangle at the rounded point. */
KIV_EXPORT int jpopupmenu_popup(t_jpopupmenu *menu, t_pt screen, int defitemid);
/* At the box: the box's top-left corner in the view on screen, the box's size. */
KIV_EXPORT int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, t_object *box, t_object *view, int defitemid);
/* Dismisses every open popup menu. */
KIV_EXPORT void jpopupmenu_closeall(void);

KIV_END_C

#endif
