/* The legacy menu interface of external objects and the menubar box: a thin
   layer over the platform menus (kiv/jm.h). Menus are t_jm records, items
   are numbered from 1. Functions without a meaning for the platform menus
   do nothing. Texts are taken literally: a text beginning with "-" is not a
   separator, an empty text shows as one blank. Texts handed in are never
   written to. Main thread. */
#ifndef KIV_SYSMENU_H
#define KIV_SYSMENU_H

#include "kiv/jm.h"
#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* Start-up step; nothing to prepare. */
KIV_EXPORT void sysmenu_init(void);
#endif

/* Forwarding to the platform menus. */
KIV_EXPORT t_jm *sysmenu_new(long id, const char *title);
KIV_EXPORT void sysmenu_dispose(t_jm *m);
#ifdef KIV_INTERNAL
KIV_EXPORT void *sysmenu_getbar(void);
KIV_EXPORT void sysmenu_setbar(void *bar);
KIV_EXPORT void sysmenu_clearbar(void);
KIV_EXPORT void sysmenu_destroybar(void *bar);
#endif
/* Into the menu bar at a position (0 appends); -1 keeps it a submenu. */
KIV_EXPORT void sysmenu_insert(t_jm *m, long before);
KIV_EXPORT void sysmenu_insertsubmenu(t_jm *m);
KIV_EXPORT void sysmenu_assignsubmenu(t_jm *m, long item, t_jm *submenu);
KIV_EXPORT short sysmenu_getid(t_jm *m);
/* Copy the title / the item's text into dst, which holds at least
   JM_TEXTMAX bytes (longer texts are cut). */
KIV_EXPORT void sysmenu_gettitle(t_jm *m, char *dst);
KIV_EXPORT void sysmenu_gettext(t_jm *m, long item, char *dst);
KIV_EXPORT void sysmenu_settext(t_jm *m, long item, const char *text);
#ifdef KIV_INTERNAL
KIV_EXPORT void sysmenu_setrawtext(t_jm *m, long item, const char *text);
KIV_EXPORT void sysmenu_setheader(t_jm *m, long item, long header);
#endif
KIV_EXPORT void sysmenu_checkitem(t_jm *m, long item, long check);
KIV_EXPORT long sysmenu_getcheck(t_jm *m, long item, long *check);
/* Enables (nonzero) or disables the item. */
KIV_EXPORT void sysmenu_setitem(t_jm *m, long item, long enable);
KIV_EXPORT void sysmenu_cmdid_set(t_jm *m, long item, long command);
KIV_EXPORT void sysmenu_deleteitem(t_jm *m, long item);
KIV_EXPORT void sysmenu_deleteallitems(t_jm *m);
KIV_EXPORT long sysmenu_itemcount(t_jm *m);
/* Appends an item with the text as it stands. */
KIV_EXPORT void sysmenu_appendrawitem(t_jm *m, const char *text);
KIV_EXPORT void sysmenu_appendseparator(t_jm *m);
KIV_EXPORT t_object *sysmenu_getreference(t_jm *m, t_fourcc ignored);
KIV_EXPORT void sysmenu_setreference(t_jm *m, t_fourcc ignored, t_object *owner);
/* Does nothing. */
KIV_EXPORT void sysmenu_copyitems(t_jm *m, long first, long last, long ignored, long where);
KIV_EXPORT short sysmenu_gethelp(long ignored);
/* For kind 1 (a character with the command key) or 2 (function key F<function>)
   defines the key press of the command id in the current menu-bar model;
   other kinds do nothing. The item index and glyph are not used. */
KIV_EXPORT void sysmenu_setshortcut(t_jm *m, long id, long item, long kind, long key, long modifiers,
                                    long function, long glyph);
/* Pop the menu up for the top window at the mouse. The first answers the
   chosen command id, the second the chosen 1-based item; 0 for none. */
KIV_EXPORT long sysmenu_cmdid_popup(t_jm *m, long x, long y, long initial);
KIV_EXPORT long sysmenu_popup(t_jm *m, long top, long left, long initial);

#ifdef KIV_INTERNAL
/* Item texts taken literally: a text of more than one character beginning
   with "-" gets one blank in front, an empty text becomes " ". */
KIV_EXPORT void sysmenu_processitemtext(t_jm *m, long item, const char *text);
/* A new item after item `after` (0: first) with the text taken literally. */
KIV_EXPORT void sysmenu_insertitem(t_jm *m, long after, const char *text);
#endif
/* Appends an item: a text whose second-to-last character is "/" (and whose
   first is not a digit) as it stands, any other text literally. */
KIV_EXPORT void sysmenu_appenditem(t_jm *m, const char *text);
#ifdef KIV_INTERNAL
/* Deletes items `item` to the end; the item count left. */
KIV_EXPORT long sysmenu_deleteitemsfrom(t_jm *m, long item);
#endif

/* The menus have no such notion: these do nothing (readers answer 0). */
KIV_EXPORT void sysmenu_setcmd(t_jm *m, long item, long cmd);
#ifdef KIV_INTERNAL
KIV_EXPORT void sysmenu_seticon(t_jm *m, long item, long icon);
#endif
KIV_EXPORT void sysmenu_delete(long id);
KIV_EXPORT void sysmenu_deletemh(t_jm *m);
#ifdef KIV_INTERNAL
KIV_EXPORT void sysmenu_setmark(t_jm *m, long item, long mark);
KIV_EXPORT long sysmenu_getmark(t_jm *m, long item, long *mark);
KIV_EXPORT void sysmenu_appendaccessories(t_jm *m);
KIV_EXPORT long sysmenu_getcmd(t_jm *m, long item);
KIV_EXPORT void sysmenu_cmdid_enable(t_jm *m, long id, long enable);
#endif
KIV_EXPORT void sysmenu_cmdid_settext(t_jm *m, long id, const char *text);
#ifdef KIV_INTERNAL
KIV_EXPORT void sysmenu_cmdid_setcmd(t_jm *m, long id, long cmd);
KIV_EXPORT void sysmenu_cmdid_gettext(t_jm *m, long id, char *dst);
#endif
KIV_EXPORT void sysmenu_cmdid_check(t_jm *m, long id, long check);
KIV_EXPORT long sysmenu_cmdid_getcheck(t_jm *m, long id, long *check);
#ifdef KIV_INTERNAL
KIV_EXPORT void sysmenu_cmdid_delete(t_jm *m, long id);
KIV_EXPORT void sysmenu_cmdid_seticonindex(t_jm *m, long id, long index);
KIV_EXPORT void sysmenu_setcmdmod(t_jm *m, long item, long modifiers);
KIV_EXPORT void sysmenu_installupdatehandler(void *handler);
/* No separate bars and no menus by id: null. */
KIV_EXPORT void *sysmenu_getnewbar(void);
#endif
KIV_EXPORT t_jm *sysmenu_menufromid(long id);

/* Refusals: post "sysmenu_setfont: no longer supported" (bug) and
   "sysmenu_getnew: no longer supported" (error, null). */
KIV_EXPORT void sysmenu_setfont(t_jm *m, long font, long size);
#ifdef KIV_INTERNAL
KIV_EXPORT t_jm *sysmenu_getnew(long id);
#endif

KIV_END_C

#endif
