/* The application's commands: the start-up step that reads the interface
   definition, routing of menu choices to commands, the kiv object's key
   command tables and its answers to the menu model (enabling, check marks,
   enumerated menus). Main thread only. */
#ifndef KIV_APPCOMMANDS_H
#define KIV_APPCOMMANDS_H

#include "kiv/obj.h"
#include "kiv/types.h"

KIV_BEGIN_C

#ifdef KIV_INTERNAL
/* The snap-to-grid setting (0 or 1). The symbol g_kiv_snaptogrid is bound to
   its address (by interface_init) so that external code can read it. */
extern KIV_EXPORT t_ptr_int g_kiv_snaptogrid;

/* Start-up step: binds g_kiv_snaptogrid, interns the command symbols, finds
   the "interfaces" folder (missing: a line to the system log and nothing
   more), sets up the command and menu model, reads "kivinterface.json" from
   that folder and gives "quit", "about" and "preferences" the fixed ids
   'quit', 'abou' and 'pref'. Headless the definition is read all the same;
   no menu-bar model exists there. */
KIV_EXPORT void interface_init(void);
/* Interns the pre-made command symbols; only the first call does work. */
KIV_EXPORT void interface_linkfunctions(void);

/* Runs the command of the menu id for the window (null: no window). The
   result of the command processing (0 done, -1 no command has the id) as a
   signed 16-bit number. */
KIV_EXPORT short interface_process(long id, t_object *window);
/* The kiv object's "activewindow" / "activenonfloatingwindow" (null without
   a kiv object or when none is active). */
KIV_EXPORT t_object *interface_gettopwindow(void);
KIV_EXPORT t_object *interface_gettopnonfloatingwindow(void);
/* When a menu item has the id and a custom menu bar object is bound to
   "menubar", sends it "windowmenuindex" with the item's index. */
KIV_EXPORT void interface_menubar_process(long id);
/* While set, the edit commands stay enabled whatever window is in front. */
KIV_EXPORT void interface_editmenuoverride_enable(long flag);

/* Enabling for no window: every command whose target is "owner" or "window"
   is disabled (the edit commands stay enabled under the override). */
KIV_EXPORT void interface_setmenus_default(void);
/* Enabling for the window (null: none) before the platform menu (a t_jm,
   kiv/jm.h; null: none) opens; the menu's owning menu object then updates
   its items. */
KIV_EXPORT void interface_setmenus_forwindow(t_object *window, t_object *menu);
/* The kiv object's "updatemenu" handler, also called by the menu layer
   before it shows a popup menu. */
KIV_EXPORT void kiv_updatemenu(t_object *kiv, t_object *menu);

/* The key commands of a context usable in a class namespace: count entries,
   keys and their instruction texts (the empty symbol when none), sorted by
   key without regard to case. The arrays are allocated with sysmem_newptr
   and belong to the caller; with no entries count is 0 and the arrays are
   left untouched. */
KIV_EXPORT void interface_getkeycommands(symbol *name_space, symbol *context, long *count, symbol ***keys,
                                         symbol ***instructions);
/* Whether a command block (from "lookupcommand") may run in the namespace:
   its selector is "keycommandmenu", or the namespace is "box", or the
   selector is "insertobj" and its first argument names a class there. */
KIV_EXPORT long interface_keycommand_enabled(t_atom *block, symbol *name_space);
/* The block stored under context and key, or null. */
KIV_EXPORT t_atom *interface_lookupcommand(symbol *context, symbol *key);

/* Adds the kiv object's menu, key-command and command messages to its class
   (called by kiv_initclass). */
KIV_EXPORT void kiv_appcommands_addmethods(t_class *c);
#endif

KIV_END_C

#endif
