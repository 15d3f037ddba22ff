// What the interface objects' source files (reading, processing,
// enumeration) share of the registries and the menu items.
#pragma once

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

// The next item id (the counter is incremented first: 4353, 4354, ...).
long nextId();

// The id registries: an id names its command and its item (item may be null
// for a fixed command id). Removing an id forgets both.
void registerId(long id, t_jcommand *c, t_jmenuitem *item);
void unregisterId(long id);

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
