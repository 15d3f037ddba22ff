// Interface objects: the classes, the registries, menus and their items,
// menu bars and toolbars.
#include "jpatcherlib/windows/jmenu_private.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/jinput.h"
#include "kiv/jm.h"
#include "kiv/jmenu_enum.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "core/kernel/posting_internal.h"

using kiv::box::sym;

namespace {

// Null until makeClasses has run; s_menu doubles as the mark that jmenu_init is done.
t_class *s_command;
t_class *s_menu;
t_class *s_menubar;
t_class *s_toolbar;
t_class *s_toolbaritem;

// item is null when the id was given straight to a command by jmenu_command_setid.
struct IdEntry {
    t_jcommand *command;
    t_jmenuitem *item;
};

// Registries: references only, never freed (they live for the run).
std::unordered_map<symbol *, t_jcommand *> *s_sym2cmd;
// Holds one entry per id, the last registered. Several items may carry the same id, so
// forgetItemId erases an entry only while it still points to the item that goes.
std::unordered_map<long, IdEntry> *s_id2entry; // id to command and item
std::unordered_map<symbol *, t_jmenu *> *s_sym2menu;
std::unordered_map<symbol *, t_jtoolbar *> *s_sym2toolbar;

// Everything made, registered or not (a later definition of a name
// replaces the registration, not the object).
std::vector<t_jcommand *> *s_allCommands;
std::vector<t_jmenu *> *s_allMenus;
std::vector<t_jtoolbar *> *s_allToolbars;
// Owned here: setApplicationBar frees the bar it replaces. The menus in the bar are freed
// separately.
t_jmenubar *s_appbar; // the application's bar, built from "menus_runtime"

// Drops the pointer from the list without freeing the object. It returns right after the erase,
// which invalidates the iterator.
template <class T>
void forget(std::vector<T *> *all, T *x)
{
    if (!all)
        return;
    for (auto it = all->begin(); it != all->end(); ++it)
        if (*it == x) {
            all->erase(it);
            return;
        }
}

// The last values handed out. nextId and nextMenuId increment first, so the first item id is
// JMENU_FIRSTID + 1.
long s_lastid = JMENU_FIRSTID;
long s_lastmenuid = JMENU_FIRSTMENUID;

// One static item serves as the separator of all menus. It is recognised by its address, must
// never be freed, and cannot hold anything that belongs to a single menu, such as an index.
t_jmenuitem s_separator = {JMENUITEM_SEPARATOR, nullptr, nullptr, nullptr, 0, 1, {}, 0, 0, 0, 0};

constexpr size_t kTextMax = 511;

// At most 511 bytes, never cutting a character in two.
std::string cutText(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() > kTextMax) {
        size_t n = kTextMax;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. With a three-byte character at
        // offsets 510 to 512, s[511] is a continuation, n steps back to the lead byte at 510, and
        // 510 bytes are kept.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            n--;
        s.resize(n);
    }
    return s;
}

// Free method of the command class. The command leaves the name registry, then each menu on its
// reference list, and last the id table.
void commandFree(t_jcommand *c)
{
    using namespace kiv::jmenu;
    forget(s_allCommands, c);
    if (s_sym2cmd && c->message) {
        // A later command of the same name may have taken over the entry, which then has to stay.
        auto it = s_sym2cmd->find(c->message);
        if (it != s_sym2cmd->end() && it->second == c)
            s_sym2cmd->erase(it);
    }
    // No menu keeps an item of a command that is gone.
    if (c->references) {
        while (linklist_getsize(c->references) > 0) {
            auto *m = static_cast<t_jmenu *>(linklist_getindex(c->references, 0));
            // The reference goes before its menu is handled, so the loop ends even when the menu
            // is null or has no items.
            linklist_chuckindex(c->references, 0);
            if (!m || !m->items)
                continue;
            // Walked from the end, because removeItem shortens the list and would shift the items
            // still to be visited.
            for (t_atom_long i = linklist_getsize(m->items) - 1; i >= 0; i--) {
                auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
                if (item && item->kind == JMENUITEM_COMMAND && item->command == c)
                    removeItem(m, item);
                else if (item && item->command == c)
                    item->command = nullptr;
            }
            renumber(m);
        }
        object_free(c->references);
        c->references = nullptr;
    }
    if (s_id2entry) {
        // removeItem has erased the ids tied to items; this sweep also catches entries without an
        // item. erase returns the next position, so only the other branch advances.
        for (auto it = s_id2entry->begin(); it != s_id2entry->end();) {
            if (it->second.command == c)
                it = s_id2entry->erase(it);
            else
                ++it;
        }
    }
}

// The list is flagged as holding references, so the menus outlive their bar.
void menubarFree(t_jmenubar *x)
{
    if (x->menus)
        object_free(x->menus);
    x->menus = nullptr;
}

void toolbarFree(t_jtoolbar *x)
{
    forget(s_allToolbars, x);
    if (s_sym2toolbar && x->name) {
        auto it = s_sym2toolbar->find(x->name);
        if (it != s_sym2toolbar->end() && it->second == x)
            s_sym2toolbar->erase(it);
    }
    if (x->items)
        object_free(x->items); // the toolbar items go with it
    x->items = nullptr;
}

void *menuUpdateM(t_jmenu *x, t_object *target)
{
    jmenu_update(x, target);
    return nullptr;
}

template <class T>
T *make(t_class *c)
{
    return c ? static_cast<T *>(object_alloc(c)) : nullptr;
}

void makeClasses()
{
    using kiv::objsys::as_method;
    s_command = class_new("command", nullptr, as_method(commandFree), sizeof(t_jcommand), nullptr, 0);
    class_obexoffset_set(s_command, long(offsetof(t_jcommand, obex)));
    class_register(CLASS_NOBOX, s_command);

    // No constructor for this class or those below: make allocates the object, and jmenu_new or
    // the dictionary readers fill in its fields.
    s_menu = class_new("menu", nullptr, as_method(jmenu_free), sizeof(t_jmenu), nullptr, 0);
    class_addmethod(s_menu, as_method(menuUpdateM), "update", A_CANT, 0);
    class_register(CLASS_NOBOX, s_menu);

    s_menubar = class_new("jmenubar", nullptr, as_method(menubarFree), sizeof(t_jmenubar), nullptr, 0);
    class_register(CLASS_NOBOX, s_menubar);

    s_toolbar = class_new("toolbar", nullptr, as_method(toolbarFree), sizeof(t_jtoolbar), nullptr, 0);
    class_register(CLASS_NOBOX, s_toolbar);

    // No free method, since the name, command and menu of a toolbar item are borrowed pointers.
    s_toolbaritem = class_new("toolbaritem", nullptr, nullptr, sizeof(t_jtoolbaritem), nullptr, 0);
    class_register(CLASS_NOBOX, s_toolbaritem);
}

// Is `to` reachable from `from` through submenu items (so that hanging
// `from` into `to` would make a menu contain itself)?
bool reaches(t_jmenu *from, t_jmenu *to)
{
    // An explicit stack with a seen set: a submenu hung in several places is expanded once, and a
    // cycle still ends.
    std::vector<t_jmenu *> pending{from};
    std::unordered_set<t_jmenu *> seen;
    while (!pending.empty()) {
        t_jmenu *m = pending.back();
        pending.pop_back();
        // Tested before the other checks, so a menu reaches itself at once. If B hangs in A,
        // reaches(A, B) is true and A cannot be hung into B.
        if (m == to)
            return true;
        if (!m || !m->items || !seen.insert(m).second)
            continue;
        for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
            if (item && item->kind != JMENUITEM_SEPARATOR && item->submenu)
                pending.push_back(item->submenu);
        }
    }
    return false;
}

} // namespace

namespace kiv::jmenu {

t_class *commandClass() { return s_command; }
t_class *menuClass() { return s_menu; }
t_class *menubarClass() { return s_menubar; }
t_class *toolbarClass() { return s_toolbar; }
t_class *toolbaritemClass() { return s_toolbaritem; }

long nextId() { return ++s_lastid; }
long lastId() { return s_lastid; }

// A second registration of an id replaces the first, so jmenuitem_fromid answers with the latest
// item. Without a command nothing is stored.
void registerId(long id, t_jcommand *c, t_jmenuitem *item)
{
    if (s_id2entry && c)
        (*s_id2entry)[id] = IdEntry{c, item};
}

void unregisterId(long id)
{
    if (s_id2entry)
        s_id2entry->erase(id);
}

bool idUsed(long id) { return s_id2entry && s_id2entry->count(id) != 0; }

void registerMenu(t_jmenu *m)
{
    if (s_sym2menu && m && m->name)
        (*s_sym2menu)[m->name] = m;
}

// Erases the name only while it leads to this menu; a newer menu of the same name keeps its entry.
void unregisterMenu(t_jmenu *m)
{
    if (!s_sym2menu || !m || !m->name)
        return;
    auto it = s_sym2menu->find(m->name);
    if (it != s_sym2menu->end() && it->second == m)
        s_sym2menu->erase(it);
}

void registerCommand(t_jcommand *c)
{
    if (!s_sym2cmd || !c || !c->message)
        return;
    // Listed even when the name is already taken: the older command loses its registry entry but
    // lives on in its menus, and freeAll must still find it.
    s_allCommands->push_back(c);
    if (s_sym2cmd->count(c->message))
        kiv::posting::cpostWarning("jcommand_new: duplicate command for %s\n", c->message->name);
    (*s_sym2cmd)[c->message] = c;
}

void registerToolbar(t_jtoolbar *t)
{
    if (s_sym2toolbar && t && t->name)
        (*s_sym2toolbar)[t->name] = t;
}

// Visits the command each name leads to now, not the replaced ones. f must not free a command
// still to be visited, because the collected pointers are not checked again.
void forEachCommand(const std::function<void(t_jcommand *)> &f)
{
    if (!s_sym2cmd)
        return;
    // Collected first: f may make or replace commands.
    std::vector<t_jcommand *> all;
    all.reserve(s_sym2cmd->size());
    for (auto &[name, c] : *s_sym2cmd)
        all.push_back(c);
    for (t_jcommand *c : all)
        f(c);
}

// Takes ownership of bar. Passing the current bar changes nothing; passing null frees it and
// leaves none.
void setApplicationBar(t_jmenubar *bar)
{
    if (s_appbar && s_appbar != bar)
        object_free(s_appbar);
    s_appbar = bar;
}

t_jmenubar *applicationBar() { return s_appbar; }

// The lists are copied because the free methods erase from the originals. Menus go before
// commands: jmenu_free takes the menu off the commands' reference lists, so commandFree has no
// menus left to walk.
void freeAll()
{
    if (!s_allMenus)
        return;
    for (t_jtoolbar *t : std::vector<t_jtoolbar *>(*s_allToolbars))
        object_free(t);
    setApplicationBar(nullptr);
    for (t_jmenu *m : std::vector<t_jmenu *>(*s_allMenus))
        object_free(m);
    for (t_jcommand *c : std::vector<t_jcommand *>(*s_allCommands))
        object_free(c);
}

long nextMenuId() { return ++s_lastmenuid; }

// A menu is listed once, however many items of the command it holds. commandFree and the clearing
// of enumerated items find their menus through this list.
void addReference(t_jcommand *c, t_jmenu *m)
{
    if (c && m && c->references)
        linklist_append_unique(c->references, m);
}

void removeReference(t_jcommand *c, t_jmenu *m)
{
    if (c && m && c->references)
        linklist_chuckobject(c->references, m);
}

// The memory is zeroed; jmenu_appenditem sets the menu and index later, and the id is left to the
// caller. The shortcut is copied for command items only, not for a submenu's enabler.
t_jmenuitem *newItem(long kind, t_jcommand *c, t_jmenu *submenu)
{
    if (kind == JMENUITEM_SEPARATOR)
        return &s_separator;
    auto *item = reinterpret_cast<t_jmenuitem *>(sysmem_newptrclear(sizeof(t_jmenuitem)));
    if (!item)
        return nullptr;
    item->kind = kind;
    item->command = c;
    item->submenu = submenu;
    item->enabled = 1;
    if (c && kind == JMENUITEM_COMMAND)
        item->shortcut = c->shortcut;
    return item;
}

t_jmenuitem *separatorItem() { return &s_separator; }

// Its id no longer selects it (the id stays with any other item holding it).
void forgetItemId(t_jmenuitem *item)
{
    if (item->kind != JMENUITEM_COMMAND || !s_id2entry)
        return;
    auto it = s_id2entry->find(item->id);
    // When two items carry the same standard id, the entry points to the later one and survives
    // the removal of the earlier.
    if (it != s_id2entry->end() && it->second.item == item)
        s_id2entry->erase(it);
}

void freeItem(t_jmenuitem *item)
{
    if (item && item != &s_separator)
        sysmem_freeptr(item);
}

// Undoes jmenu_appenditem for one item. The command keeps its reference to the menu, which may
// hold other items of the same command.
void removeItem(t_jmenu *m, t_jmenuitem *item)
{
    if (!m || !item || !m->items)
        return;
    if (item == &s_separator) {
        linklist_chuckobject(m->items, item);
        return;
    }
    forgetItemId(item);
    if (m->jm && item->index > 0)
        sysmenu_deleteitem(m->jm, item->index);
    // The platform items after it move up by one.
    long removed = item->index;
    linklist_chuckobject(m->items, item);
    if (removed > 0) {
        // With indexes 1, 2, 3, 4 and item 2 removed, the old 3 and 4 become 2 and 3, as in the
        // platform menu.
        for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++) {
            auto *other = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
            if (other && other != &s_separator && other->index > removed)
                other->index--;
        }
    }
    // Freed last, once the id table, the platform menu and the list have let go of it.
    freeItem(item);
}

void renumber(t_jmenu *m)
{
    if (!m || !m->items)
        return;
    t_int16 index = 0;
    for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        // Separators are counted too, as they take up a platform position: in command, separator,
        // command the two commands get 1 and 3.
        index++;
        if (item && item != &s_separator)
            item->index = index;
    }
}

// A zero-based list position, unlike item->index, which starts at 1; -1 for a null argument or a
// menu without a list.
long itemPosition(t_jmenu *m, t_jmenuitem *item)
{
    return m && m->items && item ? long(linklist_objptr2index(m->items, item)) : -1;
}

void clearItems(t_jmenu *m)
{
    if (!m || !m->items)
        return;
    // Each command's clearing removes all its items, so collect first.
    t_linklist *cmds = linklist_new();
    linklist_flags(cmds, LINKLIST_DATA);
    for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (item && item != &s_separator && item->command)
            linklist_append_unique(cmds, item->command);
    }
    // Goes through jmenu_clearcommands instead of freeing the items directly, so that submenus
    // hosted by enumerated items are detached and emptied as well.
    for (t_atom_long i = 0, n = linklist_getsize(cmds); i < n; i++)
        jmenu_clearcommands(m, static_cast<t_jcommand *>(linklist_getindex(cmds, i)));
    object_free(cmds);
    // What the clearing left (submenu items without a command, separators
    // and anything an enumerator kept) goes with the old list.
    t_linklist *old = m->items;
    // The menu gets its new empty list before the leftovers are freed, so m->items never shows a
    // freed item.
    m->items = linklist_new();
    linklist_flags(m->items, LINKLIST_DATA);
    for (t_atom_long i = linklist_getsize(old) - 1; i >= 0; i--) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(old, i));
        if (!item || item == &s_separator)
            continue;
        forgetItemId(item);
        freeItem(item);
    }
    object_free(old);
    // Separators record no index to delete them by, so the platform menu is emptied as a whole.
    if (m->jm)
        sysmenu_deleteallitems(m->jm);
}

// A symbol's thing may be any pointer; the magic number tells whether it is a kernel object that
// can take messages.
t_object *boundObject(symbol *s)
{
    if (!s)
        return nullptr;
    t_object *o = s->thing;
    return o && o->o_magic == OB_MAGIC ? o : nullptr;
}

} // namespace kiv::jmenu

using namespace kiv::jmenu;

extern "C" {

// The functions here that create menus, bars and toolbars call this first, and only the first call
// does anything. The registries must exist before an object is made, because the register
// functions skip silently while they are null.
void jmenu_init(void)
{
    if (s_menu)
        return;
    makeClasses();
    s_sym2cmd = new std::unordered_map<symbol *, t_jcommand *>;
    s_id2entry = new std::unordered_map<long, IdEntry>;
    s_sym2menu = new std::unordered_map<symbol *, t_jmenu *>;
    s_sym2toolbar = new std::unordered_map<symbol *, t_jtoolbar *>;
    s_allCommands = new std::vector<t_jcommand *>;
    s_allMenus = new std::vector<t_jmenu *>;
    s_allToolbars = new std::vector<t_jtoolbar *>;
    jm_initclass();
    jmenu_enum_initclasses();
    for (const char *s : {"", "-", "kiv", "number", "index", "name", "window", "updatecommand", "getassoc", "getptr",
                          "owner"})
        gensym(s);
}

// Null before jmenu_init, for a null name and for an unknown one, so the result of one lookup can
// feed another without checks.
t_jcommand *jcommand_lookup(symbol *name)
{
    if (!s_sym2cmd || !name)
        return nullptr;
    auto it = s_sym2cmd->find(name);
    return it == s_sym2cmd->end() ? nullptr : it->second;
}

t_jcommand *jcommand_fromid(long id)
{
    if (!s_id2entry)
        return nullptr;
    auto it = s_id2entry->find(id);
    return it == s_id2entry->end() ? nullptr : it->second.command;
}

// Also null for an id that names a command but no item.
t_jmenuitem *jmenuitem_fromid(long id)
{
    if (!s_id2entry)
        return nullptr;
    auto it = s_id2entry->find(id);
    return it == s_id2entry->end() ? nullptr : it->second.item;
}

t_jmenu *jmenu_lookup(symbol *name)
{
    if (!s_sym2menu || !name)
        return nullptr;
    auto it = s_sym2menu->find(name);
    return it == s_sym2menu->end() ? nullptr : it->second;
}

t_jtoolbar *jtoolbar_lookup(symbol *name)
{
    if (!s_sym2toolbar || !name)
        return nullptr;
    auto it = s_sym2toolbar->find(name);
    return it == s_sym2toolbar->end() ? nullptr : it->second;
}

// Works in two stages: the object, its registration and its platform menu first, then the entries
// of argv. Commands and submenus must be defined beforehand, since an unknown name is reported and
// skipped.
t_jmenu *jmenu_new(symbol *name, symbol *label, symbol *enabler, symbol *icon, symbol *downicon, symbol *caption,
                   symbol *downcaption, symbol *defaultcommand, long navkey, long argc, t_atom *argv)
{
    jmenu_init();
    auto *x = make<t_jmenu>(s_menu);
    if (!x)
        return nullptr;
    symbol *empty = sym<"">();
    x->name = name ? name : empty;
    x->label = label ? label : empty;
    x->enabler = enabler ? enabler : empty;
    x->icon = icon;
    x->downicon = downicon;
    x->caption = caption;
    x->downcaption = downcaption;
    // Stays null when not given: jmenu_add then fills in the message of the first plain command
    // added.
    x->defaultcommand = defaultcommand;
    x->navkey = navkey;
    x->items = linklist_new();
    linklist_flags(x->items, LINKLIST_DATA);
    x->flags = 0;
    s_allMenus->push_back(x);
    registerMenu(x);
    // Made before the entries are read, because jmenu_appenditem mirrors items only into an
    // existing platform menu.
    x->jm = sysmenu_new(nextMenuId(), x->label->name);
    if (x->jm)
        sysmenu_setreference(x->jm, 0, &x->ob);
    // While its entries are read the menu is registered but not finished:
    // naming it (or any menu still being built) would nest it in itself.
    x->building = 1;
    for (long i = 0; i < argc && argv; i++) {
        if (atom_gettype(argv + i) != A_SYM)
            continue;
        symbol *s = atom_getsym(argv + i);
        if (!s)
            continue;
        // The separator mark is tested first, then commands, then menus, so a command hides a menu
        // of the same name.
        if (s == sym<"-">()) {
            jmenu_addseparator(x);
        } else if (t_jcommand *c = jcommand_lookup(s)) {
            jmenu_add(x, c);
        } else if (t_jmenu *sub = jmenu_lookup(s); sub && !sub->building) {
            t_jcommand *en = sub->enabler && sub->enabler != empty ? jcommand_lookup(sub->enabler) : nullptr;
            jmenu_addsubmenu(x, sub, en);
        } else {
            kiv_error("jmenu: %s: reference to undefined command or submenu", s->name);
        }
    }
    x->building = 0;
    return x;
}

// Free method of the menu class. Its items are freed but not the submenus they host. The commands
// are swept even after the items have dropped their references, because an enabler lists the
// submenu it controls without having an item in it.
void jmenu_free(t_jmenu *x)
{
    if (!x)
        return;
    unregisterMenu(x);
    if (x->items) {
        for (t_atom_long i = 0, n = linklist_getsize(x->items); i < n; i++) {
            auto *item = static_cast<t_jmenuitem *>(linklist_getindex(x->items, i));
            if (!item || item == &s_separator)
                continue;
            forgetItemId(item);
            removeReference(item->command, x);
            freeItem(item);
        }
        object_free(x->items);
        x->items = nullptr;
    }
    // Off the list first, so the walk over the remaining menus does not meet the half-freed one.
    forget(s_allMenus, x);
    // No command refers to it, no menu keeps an item hosting it.
    if (s_allCommands)
        for (t_jcommand *c : *s_allCommands)
            removeReference(c, x);
    if (s_allMenus) {
        for (t_jmenu *m : *s_allMenus) {
            if (!m->items)
                continue;
            for (t_atom_long i = linklist_getsize(m->items) - 1; i >= 0; i--) {
                auto *item = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
                if (item && item != &s_separator && item->submenu == x) {
                    // The host item stays in its menu; only its links to the dying submenu are
                    // cut.
                    if (m->jm && item->index > 0)
                        sysmenu_assignsubmenu(m->jm, item->index, nullptr);
                    item->submenu = nullptr;
                }
            }
        }
    }
    if (x->jm) {
        sysmenu_setreference(x->jm, 0, nullptr);
        sysmenu_dispose(x->jm);
        x->jm = nullptr;
    }
}

// Null for an enumerated command is no failure: its items are added by jmenu_enumerate, and there
// may be several.
t_jmenuitem *jmenu_add(t_jmenu *x, t_jcommand *c)
{
    if (!x || !c)
        return nullptr;
    addReference(c, x);
    if (c->enummsg && c->enummsg->name[0]) {
        jmenu_enumerate(x, c);
        return nullptr;
    }
    t_jmenuitem *item = newItem(JMENUITEM_COMMAND, c, nullptr);
    if (!item)
        return nullptr;
    // A nonzero standard id is used as it is, so the command has the same id in different menus.
    // Otherwise each item gets a new one.
    long standard = jmenu_jucecommandid(c->message);
    item->id = standard ? standard : nextId();
    if (!x->defaultcommand)
        x->defaultcommand = c->message;
    jmenu_appenditem(x, item, c->label ? c->label->name : "");
    return item;
}

t_jmenuitem *jmenu_addsubmenu(t_jmenu *x, t_jmenu *submenu, t_jcommand *enabler)
{
    if (!x || !submenu)
        return nullptr;
    // If x already hangs somewhere below submenu, or is submenu itself, the new item would close a
    // circle.
    if (submenu->building || reaches(submenu, x)) {
        kiv_error("jmenu: %s: reference to undefined command or submenu", submenu->name->name);
        return nullptr;
    }
    t_jmenuitem *item = newItem(JMENUITEM_SUBMENU, enabler, submenu);
    if (!item)
        return nullptr;
    jmenu_appenditem(x, item, submenu->label ? submenu->label->name : "");
    if (enabler)
        addReference(enabler, submenu);
    return item;
}

void jmenu_addseparator(t_jmenu *x) { jmenu_appenditem(x, &s_separator, nullptr); }

// Adds the item to the list and the platform menu in step. The caller must have set its kind,
// command, id and shortcut, since they are read here.
void jmenu_appenditem(t_jmenu *x, t_jmenuitem *item, const char *text)
{
    if (!x || !item || !x->items)
        return;
    linklist_append(x->items, item);
    if (item == &s_separator || item->kind == JMENUITEM_SEPARATOR) {
        if (x->jm)
            sysmenu_appendseparator(x->jm);
        return;
    }
    item->menu = x;
    std::string t = cutText(text);
    if (x->jm) {
        // Such an item looks like a separator but keeps its own list entry, index and id.
        if (t == "-")
            sysmenu_appendseparator(x->jm);
        else
            sysmenu_appendrawitem(x->jm, t.c_str());
        // Read after the append, so it is the 1-based place of the item just added: two platform
        // items before it give 3.
        item->index = t_int16(sysmenu_itemcount(x->jm));
    } else {
        item->index = t_int16(linklist_getsize(x->items));
    }
    if (item->kind == JMENUITEM_SUBMENU && item->submenu) {
        if (x->jm)
            sysmenu_assignsubmenu(x->jm, item->index, item->submenu->jm);
    } else if (item->kind == JMENUITEM_COMMAND && item->command) {
        t_jcommand *c = item->command;
        if (x->jm) {
            // These calls address the platform item by its index and so have to follow its
            // assignment.
            sysmenu_cmdid_set(x->jm, item->index, item->id);
            const t_jshortcut &k = item->shortcut;
            if (k.kind != JSHORTCUT_NONE)
                sysmenu_setshortcut(x->jm, item->id, item->index, k.kind, long(k.keycode), k.modifiers, k.fnum,
                                    k.glyph);
            if (c->state == 1)
                sysmenu_checkitem(x->jm, item->index, 1);
            if (c->flags & JCOMMAND_FLAG_SECTIONHEADER)
                sysmenu_setheader(x->jm, item->index, 1);
        }
        registerId(item->id, c, item);
        // The command remembers the id of the item appended last.
        c->id = item->id;
    }
    if (!item->enabled && x->jm)
        sysmenu_setitem(x->jm, item->index, 0);
}

// A bar is returned even when the list names no known menu; unknown names are passed over without
// a message. A given name takes precedence over the dictionary's id.
t_jmenubar *jmenubar_fromdictionary(t_dictionary *d, symbol *name, symbol *listkey)
{
    jmenu_init();
    if (!d || !listkey)
        return nullptr;
    auto *x = make<t_jmenubar>(s_menubar);
    if (!x)
        return nullptr;
    x->menus = linklist_new();
    linklist_flags(x->menus, LINKLIST_REFERENCES);
    symbol *id = nullptr;
    if (!name)
        dictionary_getdefsym(d, sym<"id">(), &id, sym<"">());
    x->name = name ? name : id;
    // A key that begins with an underscore gives -1, any other 0, and the same position is used
    // for each menu of the bar.
    long position = listkey->name[0] == '_' ? -1 : 0;
    long argc = 0;
    t_atom *argv = nullptr;
    listEntries(d, listkey, &argc, &argv);
    for (long i = 0; i < argc; i++) {
        if (atom_gettype(argv + i) != A_SYM)
            continue;
        if (t_jmenu *m = jmenu_lookup(atom_getsym(argv + i)))
            jmenubar_addmenu(x, m, position);
    }
    if (argv)
        sysmem_freeptr(argv);
    return x;
}

// position concerns the platform insertion only; the list keeps the order of the calls.
void jmenubar_addmenu(t_jmenubar *x, t_jmenu *menu, long position)
{
    if (!x || !menu || !x->menus)
        return;
    linklist_append(x->menus, menu);
    if (menu->jm)
        sysmenu_insert(menu->jm, position);
}

t_jtoolbar *jtoolbar_fromdictionary(t_dictionary *d)
{
    jmenu_init();
    if (!d)
        return nullptr;
    long argc = 0;
    t_atom *argv = nullptr;
    listEntries(d, sym<"commands">(), &argc, &argv);
    long n = 0;
    // Counts the symbols only: symbol, 3, symbol gives 2. With zero no toolbar is made and the
    // result is null.
    for (long i = 0; i < argc; i++)
        n += atom_gettype(argv + i) == A_SYM;
    t_jtoolbar *x = n ? make<t_jtoolbar>(s_toolbar) : nullptr;
    if (x) {
        dictionary_getdefsym(d, sym<"id">(), &x->name, sym<"">());
        if (!x->name)
            x->name = sym<"">();
        x->items = linklist_new();
        s_allToolbars->push_back(x);
        registerToolbar(x);
        for (long i = 0; i < argc; i++) {
            if (atom_gettype(argv + i) != A_SYM)
                continue;
            auto *item = make<t_jtoolbaritem>(s_toolbaritem);
            if (!item)
                continue;
            item->name = atom_getsym(argv + i);
            item->command = jcommand_lookup(item->name);
            // A name that is no command may be a menu, and the item then takes the menu's default
            // command. When neither is found the item is still listed, with both pointers null.
            if (!item->command) {
                item->menu = jmenu_lookup(item->name);
                if (item->menu)
                    item->command = jcommand_lookup(item->menu->defaultcommand);
            }
            linklist_append(x->items, item);
        }
        t_atom_long flags = 0;
        if (dictionary_getlong(d, sym<"flags">(), &flags) == KERNEL_ERR_NONE)
            x->flags = long(flags);
    }
    if (argv)
        sysmem_freeptr(argv);
    return x;
}

void jtoolbar_funall(t_jtoolbar *x, method fn, void *arg)
{
    if (x && x->items && fn)
        linklist_funall(x->items, fn, arg);
}

void jmenu_startup(void) { sysmenu_setbar(sysmenu_getbar()); }

// Ties the id to the command without an item; an item appended later under the same id takes over
// the entry. The result is -1 for an unknown name or an id in use, even by the same command.
long jmenu_command_setid(symbol *name, long id)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c || idUsed(id))
        return -1;
    c->id = id;
    registerId(id, c, nullptr);
    return 0;
}

// state may be null, which makes the call a plain test of whether the command exists.
long jmenu_command_getstate(symbol *name, long *state)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    if (state)
        *state = c->state;
    return 0;
}

} // extern "C"
