// Putting a menubar box's menus in place of the application's and taking
// them away again, and "mbreceiver", the object bound to "menubar" that the
// menu commands address.
#include <string>

#include "core/kernel/objsys_internal.h"
#include "internals/menubar_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu_enum.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmenu.h"

using kiv::objsys::as_method;

namespace kiv::menubar {

namespace {

// Swaps the menu bar and routes menu choices back to the box. enable() sets the current bar aside,
// builds another from the interface dictionary and fills the box's menus with commands. Those
// commands address the symbol "menubar", where one receiver object turns them into notifications.
// notify() in an attached box then sends a number out the matching outlet, or passes a standard
// command on to the application. disable() detaches the box and restores the saved bar.
// initReceiver() must come before enable(), because a box enabled without a receiver is never
// attached to one.
symbol *S(const char *s) { return gensym(s); }

// One saved bar for the process: a second box enabled while the first is
// keeps the first one's saved bar as the one to restore.
bool s_haveSaved = false;
// The flag, not this pointer, tells whether a bar is saved, so a null result from sysmenu_getbar()
// counts as saved too.
void *s_saved = nullptr;

t_class *s_receiverClass = nullptr;
t_object *s_receiver = nullptr;

// The shortcuts of a menu's items, submenus included, handed to the
// platform menus again (the bar they were defined on is gone).
void reapplyShortcuts(t_jmenu *menu, int depth = 0)
{
    // The depth limit ends the descent if submenus form a loop; a menu that is its own submenu is
    // skipped below.
    if (!menu || !menu->items || depth > 16)
        return;
    for (long i = 0, n = long(linklist_getsize(menu->items)); i < n; ++i) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
        if (!item)
            continue;
        if (item->kind == JMENUITEM_COMMAND)
            jmenuitem_setshortcut(item);
        if (item->submenu && item->submenu != menu)
            reapplyShortcuts(item->submenu, depth + 1);
    }
}

void buildMenu(t_menubar *x, t_jmenu *menu, t_menurecord &rec)
{
    // Commands from the previous build leave the menu first; otherwise each enable() would add the
    // same items once more.
    if (rec.commands) {
        for (long i = 0, n = long(linklist_getsize(rec.commands)); i < n; ++i)
            jmenu_clearcommands(menu, static_cast<t_jcommand *>(linklist_getindex(rec.commands, i)));
        object_free(rec.commands); // and the commands with it
    }
    rec.commands = linklist_new();
    reapplyShortcuts(menu);
    if (!rec.items)
        return;
    for (long i = 0, n = long(linklist_getsize(rec.items)); i < n; ++i) {
        auto *item = static_cast<t_mbitem *>(linklist_getindex(rec.items, i));
        if (item && !item->appended)
            addCommandFor(x, menu, rec, item);
    }
}

void sendToKiv(const char *message)
{
    if (t_object *kiv = S("kiv")->thing)
        typedmess(kiv, S(message), 0, nullptr);
}

// The associated object of the window menu commands address.
void sendToTargetWindow(const char *message)
{
    t_object *w = jmenu_gettargetwind();
    auto *assoc = w ? static_cast<t_object *>(object_method(w, S("getassoc"))) : nullptr;
    if (assoc)
        typedmess(assoc, S(message), 0, nullptr);
}

void out(t_menubar *x, long record, long n)
{
    // Only records below count were given an outlet in menubar_new().
    if (record < x->count && x->records[record].outlet)
        outlet_int(x->records[record].outlet, n);
}

void backToKiv(t_menubar *x)
{
    // This runs later from the queue, when the box may already have been disabled.
    if (x->enabled)
        disable(x);
}

// ---- the receiver ----

void receiver_anything(t_object *r, symbol *, long ac, t_atom *av)
{
    // The first atom is the id of the chosen item. It travels as the value of the data pointer,
    // not as an address, and notify() casts it back.
    if (ac >= 1)
        object_notify(r, S("itemchosen"), reinterpret_cast<void *>(atom_getlong(av)));
}

void receiver_plain(t_object *r, symbol *s, long ac, t_atom *)
{
    // The selector becomes the notification's name, by which notify() tells the commands apart.
    if (ac >= 1)
        object_notify(r, s, nullptr);
}

void receiver_windowmenuindex(t_object *r, symbol *s, long ac, t_atom *av)
{
    if (ac >= 1)
        object_notify(r, s, reinterpret_cast<void *>(atom_getlong(av)));
}

} // namespace

void addCommandFor(t_menubar *x, t_jmenu *menu, t_menurecord &rec, t_mbitem *item)
{
    symbol *none = S("");
    std::string key;
    if (item->key)
        key.assign(1, char(item->key));
    // The command gets a unique name of its own, while its target "menubar" is the symbol the
    // receiver is bound to.
    t_jcommand *c = jcommand_new(symbol_unique(), item->text, S("menubar"), none, none, none, none,
                                 key.empty() ? none : S(key.c_str()), 0, 0, none, none, none, none, none, 0, nullptr);
    if (!c)
        return;
    t_jmenuitem *mi = jmenu_add(menu, c);
    if (mi && !item->enabled)
        jmenuitem_enable(mi, 0);
    if (!rec.commands)
        rec.commands = linklist_new();
    // The record's list owns the command; buildMenu() and clearRecords() go through it to take the
    // command out of the menu again.
    if (rec.commands)
        linklist_append(rec.commands, c);
    // The id comes back with the user's choice and leads notify() to this item. The table only
    // points at the item, which the record's list owns.
    if (mi && x->itemtable)
        (*x->itemtable)[mi->id] = item;
}

void enable(t_menubar *x)
{
    if (x->enabled)
        return;
    if (!s_haveSaved) {
        s_saved = sysmenu_getbar();
        s_haveSaved = true;
    }
    sysmenu_clearbar();

    symbol *customabout = S("customabout");
    // An empty about text counts as none, and the label of the application's own about command is
    // used instead.
    symbol *label = x->about && *x->about->name ? x->about : nullptr;
    if (!label)
        if (t_jcommand *about = jcommand_lookup(S("about")))
            label = about->label;
    if (t_jcommand *c = jcommand_lookup(customabout); c && label) {
        c->label = label;
        jmenu_command_settext(customabout, label);
    }
    if (t_dictionary *interface = jmenu_interface_getdictionary()) {
        t_object *bar = nullptr;
        if (dictionary_getdictionary(interface, S("menubar"), &bar) == KERNEL_ERR_NONE && bar) {
            t_jmenubar *made = jmenubar_fromdictionary(reinterpret_cast<t_dictionary *>(bar), symbol_unique(),
                                                       S("menus_menubar"));
            // The box's previous bar is freed only once its replacement has been made.
            freeBar(x);
            x->bar = made;
        }
    }
    // Ids from the last build no longer apply. This has to precede buildMenu(), which fills the
    // table again.
    if (x->itemtable)
        x->itemtable->clear();

    if (t_jmenu *file = jmenu_lookup(x->records[kFileRecord].menuname)) {
        if (x->closeflag)
            jmenu_command_enable(S("close"), 1);
        buildMenu(x, file, x->records[kFileRecord]);
    }
    if (t_jmenu *edit = jmenu_lookup(x->records[kEditRecord].menuname))
        buildMenu(x, edit, x->records[kEditRecord]);
    // Custom menus are added in record order, then the window and help menus. A record that never
    // had a menutitle message is skipped.
    for (long r = kFirstCustom; r < kRecords; ++r) {
        t_menurecord &rec = x->records[r];
        if (!rec.defined || !rec.menu)
            continue;
        buildMenu(x, rec.menu, rec);
        if (x->bar)
            jmenubar_addmenu(x->bar, rec.menu, 0);
    }
    if (x->bar) {
        if (t_jmenu *window = jmenu_lookup(S("windowmenu"))) {
            reapplyShortcuts(window);
            jmenubar_addmenu(x->bar, window, 0);
            if (g_kiv_nostatusitem)
                if (t_jcommand *console = jcommand_lookup(S("kivwindow")))
                    jmenu_clearcommands(window, console);
        }
        if (t_jmenu *help = jmenu_lookup(S("customhelpmenu")))
            jmenubar_addmenu(x->bar, help, 0);
    }
    sysmenu_setbar(sysmenu_getbar());
    x->enabled = 1;
    // Attaching comes last, so that no choice arrives before the menus and the table are complete.
    if (s_receiver)
        object_attach_byptr(x, s_receiver);
}

void disable(t_menubar *x)
{
    // The box is detached first, so that no notification reaches it while its menus are being
    // taken down.
    if (s_receiver)
        object_detach_byptr(x, s_receiver);
    x->enabled = 0;
    // The saved bar may already be back, for instance after another box's disable().
    if (!s_haveSaved)
        return;
    void *own = sysmenu_getbar();
    sysmenu_clearbar();
    // The bar in use is destroyed unless it is the saved one, which is about to be set again.
    if (own && own != s_saved)
        sysmenu_destroybar(own);
    freeBar(x);
    sysmenu_setbar(s_saved);
    // Forgetting the bar makes the next enable() save whichever one is in place then.
    s_saved = nullptr;
    s_haveSaved = false;
}

void freeBar(t_menubar *x)
{
    if (x->bar) {
        object_free(x->bar);
        x->bar = nullptr;
    }
}

t_object *receiver() { return s_receiver; }

void initReceiver()
{
    if (s_receiverClass)
        return;
    t_class *c = class_new("mbreceiver", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(receiver_anything), "anything", A_GIMME, 0);
    for (const char *name :
         {"customabout", "customnew", "customopen", "customclose", "customsaveas", "customsave", "backtokiv"})
        class_addmethod(c, as_method(receiver_plain), name, A_GIMME, 0);
    class_addmethod(c, as_method(receiver_windowmenuindex), "windowmenuindex", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    s_receiverClass = c;
    s_receiver = static_cast<t_object *>(object_alloc(c));
    if (!s_receiver)
        return;
    object_register(CLASS_NOBOX, symbol_unique(), s_receiver);
    // Menu commands name "menubar" as their target, and this binding brings them to the receiver.
    S("menubar")->thing = s_receiver;
}

// The receiver's notifications, while this box is attached to it.
void notify(t_menubar *x, symbol *msg, void *sender, void *data)
{
    if (!s_receiver || sender != s_receiver || !x->enabled)
        return;
    if (msg == S("itemchosen")) {
        const long id = long(reinterpret_cast<t_atom_long>(data));
        if (!x->itemtable)
            return;
        auto it = x->itemtable->find(id);
        if (it == x->itemtable->end())
            return;
        t_mbitem *item = it->second;
        // The outlet is that of the item's menu, and the value is the item's number from the
        // script, not the id.
        if (item->menu >= 0 && item->menu < kRecords && x->records[item->menu].defined)
            out(x, item->menu, item->number);
    } else if (msg == S("customabout")) {
        out(x, 0, 1);
    } else if (msg == S("customnew")) {
        if (x->newitem)
            out(x, kFileRecord, x->newitem);
        else
            sendToKiv("newjpatcher");
    } else if (msg == S("customopen")) {
        if (x->openitem)
            out(x, kFileRecord, x->openitem);
        else
            sendToKiv("jopen");
    } else if (msg == S("customsaveas")) {
        if (x->saveasitem)
            out(x, kFileRecord, x->saveasitem);
        else
            sendToTargetWindow("windsaveas");
    } else if (msg == S("customsave")) {
        // Save is reported as the number before Save As: with "saveas 5", Save As sends 5 and Save
        // sends 4.
        if (x->saveasitem)
            out(x, kFileRecord, x->saveasitem - 1);
        else
            sendToTargetWindow("windsave");
    } else if (msg == S("backtokiv")) {
        // Later, from the low-priority queue; freeing the box cancels it.
        if (!x->backtokiv)
            x->backtokiv = qelem_new(x, as_method(backToKiv));
        if (x->backtokiv)
            qelem_set(static_cast<t_qelem *>(x->backtokiv));
    } else if (msg == S("windowmenuindex")) {
        out(x, kWindowRecord, long(reinterpret_cast<t_atom_long>(data)));
    }
}

} // namespace kiv::menubar
