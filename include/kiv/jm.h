/* Platform menus: class "_jm" (nobox). One record serves as a menu and as
   one of its items: a menu owns its items (freeing it frees them); an item
   may carry a submenu, which it does not own. Items are addressed by a
   1-based index; an index with no item makes setters do nothing and readers
   answer 0 or an empty text.

   With a display, the first menu made also makes the current menu-bar
   model (KivMenuModel, jpatcherlib/windows/KivMenuModel.h), which every
   top-level window shows as its menu bar and whose key presses run commands
   in any window. Headless no model is made: menus are plain objects, menu
   insertion and shortcuts do nothing, and nothing is shown. Main thread. */
#ifndef KIV_JM_H
#define KIV_JM_H

#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _jm t_jm;

/* Item texts and menu titles copied out by the legacy readers are cut to
   this many bytes, the terminating zero included. */
#define JM_TEXTMAX 256

#ifdef KIV_INTERNAL
/* Registers the class (once; later calls do nothing). */
KIV_EXPORT void jm_initclass(void);

/* A new empty, enabled menu titled with the text (null is ""); the id is not
   kept. With a display, makes the current model when there is none. */
KIV_EXPORT t_jm *jm_new(long id, const char *title);
/* Frees the menu and its items (not their submenus). */
KIV_EXPORT void jm_delete(t_jm *m);

KIV_EXPORT void jm_appenditem(t_jm *m, const char *text);
KIV_EXPORT void jm_appendseparator(t_jm *m);
/* Inserts a new item at the 0-based position (clamped to the item count). */
KIV_EXPORT void jm_insertitem(t_jm *m, const char *text, long position);
KIV_EXPORT void jm_deleteitem(t_jm *m, long index);
KIV_EXPORT void jm_deleteallitems(t_jm *m);
/* Items, separators included. 0 for a null menu. */
KIV_EXPORT long jm_itemcount(t_jm *m);

KIV_EXPORT void jm_settext(t_jm *m, long index, const char *text);
/* Copies the item's text / the menu's title into dst, at most size bytes
   with the terminating zero; "" when there is no such item. */
KIV_EXPORT void jm_gettext(t_jm *m, long index, char *dst, long size);
KIV_EXPORT void jm_gettitle(t_jm *m, char *dst, long size);
/* The enabled, checked and section-header flags of an item. */
KIV_EXPORT void jm_setitem(t_jm *m, long index, long enabled);
KIV_EXPORT void jm_checkitem(t_jm *m, long index, long checked);
/* The checked flag, also stored in *state when given; 0 for no item. */
KIV_EXPORT long jm_getcheck(t_jm *m, long index, long *state);
KIV_EXPORT void jm_setheader(t_jm *m, long index, long header);
KIV_EXPORT void jm_setcmdid(t_jm *m, long index, long id);
/* Hangs the submenu on the item, or takes it off with null. */
KIV_EXPORT void jm_assignsubmenu(t_jm *m, long index, t_jm *submenu);
/* The menu object (of the interface definition) that owns the menu. */
KIV_EXPORT void jm_setreference(t_jm *m, t_object *owner);
KIV_EXPORT t_object *jm_getreference(t_jm *m);
/* The record's command id: 0 for menus. */
KIV_EXPORT long jm_getid(t_jm *m);
/* There is no help menu: -1. */
KIV_EXPORT long jm_gethelp(void);
/* Does nothing. */
KIV_EXPORT void jm_copyitems(t_jm *m, long first, long last, long ignored, long where);

/* The key press of a command id in the current model (the first definition
   wins): kind 1 a character key with the command key (Ctrl here), kind 2 a
   function key F<function number>; modifiers 1 shift, 2 option (Alt), 4
   control. Other kinds, or no model: nothing. */
KIV_EXPORT void jm_setshortcut(t_jm *ignored, long id, long kind, long key, long modifiers, long function);

/* Shows the menu as a popup at the mouse (the view and position are passed
   on and not used). Answers the chosen item's command id when answerid is
   set, else its 1-based index in its own menu; 0 when nothing was chosen,
   and always 0 headless. */
KIV_EXPORT long jm_popup(t_jm *m, void *view, long x, long y, long answerid, long ignored);

/* Puts the menu into the current model's bar: position -1 does nothing (a
   submenu only); a menu titled "<apple>" becomes the application menu (shown
   as the first menu, titled "Kiv"); any other menu is appended. The bar
   grows without limit. The command ids of the menu and its submenus are
   added to the model's commands. */
KIV_EXPORT void jm_insertmenu(t_jm *m, long position);
/* The current model (a KivMenuModel), or null. */
KIV_EXPORT void *jm_getbar(void);
/* Makes the model current and shows it as every window's menu bar; null
   takes the bar off every window. */
KIV_EXPORT void jm_setbar(void *model);
/* Takes the model off the windows when it is shown, then deletes it. */
KIV_EXPORT void jm_destroybar(void *model);
/* Destroys the current model. */
KIV_EXPORT void jm_shutdown(void);
#endif

KIV_END_C

#endif
