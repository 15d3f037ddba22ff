// What the interface objects' source files (reading, processing,
// enumeration) share of the registries and the menu items.
#pragma once

#include <functional>

#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/obj.h"

namespace kiv::jmenu {

// The registered classes (null before jmenu_init).
t_class *commandClass();
t_class *menuClass();
t_class *menubarClass();
t_class *toolbarClass();
t_class *toolbaritemClass();

// The application's menu bar (replacing frees the previous one).
void setApplicationBar(t_jmenubar *bar);
t_jmenubar *applicationBar();
// Frees every toolbar, menu and command made so far and the application's
// bar (for fuzzing and benchmarks, which read definitions again and again).
void freeAll();

// The next platform menu id (257, 258, ...).
long nextMenuId();
// The next item id (the counter is incremented first: 4353, 4354, ...).
long nextId();

// The id registries: an id names its command and its item (item may be null
// for a fixed command id). Removing an id forgets both.
void registerId(long id, t_jcommand *c, t_jmenuitem *item);
void unregisterId(long id);
bool idUsed(long id);
// Name registries of commands (a duplicate is logged and replaces the
// earlier one) and toolbars.
void registerCommand(t_jcommand *c);
void registerToolbar(t_jtoolbar *t);
// Calls f for every registered command.
void forEachCommand(const std::function<void(t_jcommand *)> &f);

// The menu registry: registering replaces a menu of the same name;
// unregistering removes the name only while it still names this menu.
void registerMenu(t_jmenu *m);
void unregisterMenu(t_jmenu *m);

// Adds the menu to the command's references once / removes it.
void addReference(t_jcommand *c, t_jmenu *m);
void removeReference(t_jcommand *c, t_jmenu *m);

// A new item of a kind (command or submenu; enabled, id 0, keep and data
// 0, the command's shortcut copied). Separators: separatorItem().
t_jmenuitem *newItem(long kind, t_jcommand *c, t_jmenu *submenu);
// The one separator record every menu shares.
t_jmenuitem *separatorItem();
// Removes the item from its menu: its id leaves the registries, its
// platform item is deleted, it leaves the list and is freed (separators are
// only taken out of the list). Indexes are not renumbered.
void removeItem(t_jmenu *m, t_jmenuitem *item);
// Frees an item that is in no list (not the shared separator).
void freeItem(t_jmenuitem *item);
// Indexes 1, 2, 3 ... in list order.
void renumber(t_jmenu *m);
// The index of the item (0-based) in the menu's list, -1 when absent.
long itemPosition(t_jmenu *m, t_jmenuitem *item);

// Removes every command and submenu item of the menu, each through the
// clearing of its own command, and starts a new empty list.
void clearItems(t_jmenu *m);

// The entries of a list key, tried as K_runtime, K_runtime_mac, K, K_mac:
// symbols only (string objects become symbols, anything else is dropped),
// in a new block the caller frees with sysmem_freeptr (null when none).
void listEntries(t_dictionary *d, symbol *key, long *argc, t_atom **argv);

// The setter filter of a command attribute of type "name", "number" or
// "index": moves the check marks of the command's items to the new value.
t_atom_long checkMarkFilter(void *owner, void *attr, long ac, t_atom *av);
void registerCheckAttribute(t_object *attr, symbol *type);

// Definition-file entries, read with their platform variants.
t_jcommand *commandFromDictionary(t_dictionary *d);
t_jmenu *menuFromDictionary(t_dictionary *d);

// The object bound to a target symbol ("kiv": the kiv object), or null.
t_object *boundObject(symbol *s);

// The enabling target of an open popup (null when none).
t_object *popupTarget();

} // namespace kiv::jmenu

// The name the enumeration calls.
inline void jmenu_clearitems(t_jmenu *m)
{
    kiv::jmenu::clearItems(m);
}
