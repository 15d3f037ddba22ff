// Enumerated menus: filling an enumerated command's items, clearing them,
// repeating the enumeration, and the one-shot popup of strings.
#include "jpatcherlib/windows/jmenu_enum_private.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu_enum.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "core/kernel/posting_internal.h"

using namespace kiv::jmenu;

namespace {

// Popup proxy: the strings of one jmenu_proxy_popup.
struct t_menuproxy {
    // The object header comes first, so a pointer to the proxy is also a t_object pointer. strings
    // belongs to the caller of jmenu_proxy_popup and must stay valid until that call returns.
    t_object ob;
    long count;
    t_symbol **strings;
    long chosen; // -1 until an item is chosen
};

t_class *s_proxyclass;
// When set, it shows the popup in place of jmenu_popup.
kiv::jmenu::enumerate::PopupRunner s_popupRunner;

// Detached enumeration submenus to free once the clearing that detached
// them is done (freeing one inside the walk would pull it from lists being
// walked).
std::vector<t_jmenu *> s_detached;
// The number of ClearScopes now open; the detached submenus are freed when it returns to 0.
int s_clearDepth = 0;

// Nested folder submenus are cleared recursively: a cycle made by hand
// stops here.
constexpr int kMaxClearDepth = 64;

bool isEnumerated(t_jcommand *c) { return c && c->enummsg && c->enummsg->name[0]; }

symbol *emptySym() { return gensym(""); }

// A copy of the list, so that callers can remove items from the menu while walking it. Empty for a
// null menu.
std::vector<t_jmenuitem *> itemsOf(t_jmenu *m)
{
    std::vector<t_jmenuitem *> v;
    if (!m || !m->items)
        return v;
    for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++)
        v.push_back(static_cast<t_jmenuitem *>(linklist_getindex(m->items, i)));
    return v;
}

std::vector<t_jmenu *> referencesOf(t_jcommand *c)
{
    std::vector<t_jmenu *> v;
    if (!c || !c->references)
        return v;
    for (t_atom_long i = 0, n = linklist_getsize(c->references); i < n; i++)
        v.push_back(static_cast<t_jmenu *>(linklist_getindex(c->references, i)));
    return v;
}

// Compares the pointer without following it, so it can be asked about a menu that was freed
// meanwhile: jmenu_free takes a menu off the reference lists.
bool stillReferenced(t_jcommand *c, t_jmenu *m)
{
    return c && c->references && linklist_objptr2index(c->references, m) >= 0;
}

// Declared ahead because detach and clearOne call each other.
void clearOne(t_jmenu *m, t_jcommand *c, int depth);

// The hosted submenu of a command item leaves it: the command's items go
// from the submenu, its name from the registry, and the platform item loses
// it. The submenu is freed at the end of the clearing when no item hosts it.
void detach(t_jmenu *m, t_jmenuitem *item, t_jcommand *c, int depth)
{
    t_jmenu *sub = item->submenu;
    if (kiv::jmenu::enumerate::liveMenu(sub)) {
        // While JCOMMAND_FLAG_ENUMSUBMENU is set, clearOne spares items marked keep. It is lifted
        // for this one call and then restored, as the menu above still needs it.
        long flags = c->flags;
        c->flags &= ~long(JCOMMAND_FLAG_ENUMSUBMENU); // no item of the submenu survives
        clearOne(sub, c, depth + 1);
        c->flags = flags;
        renumber(sub);
        // Without its name the submenu is not found by the next jmenu_enumerate, which then makes
        // a fresh one.
        unregisterMenu(sub);
        bool known = false;
        // Two items may host the same submenu; listing it twice would free it twice.
        for (t_jmenu *d : s_detached)
            known = known || d == sub;
        if (!known)
            s_detached.push_back(sub);
    } else {
        kiv::posting::cpostError("bad submenu\n");
    }
    if (m->jm && item->index > 0)
        sysmenu_assignsubmenu(m->jm, item->index, nullptr);
    item->submenu = nullptr;
}

void clearOne(t_jmenu *m, t_jcommand *c, int depth)
{
    // Depths 0 to 64 are cleared and 65 returns at once.
    if (!kiv::jmenu::enumerate::liveMenu(m) || !c || depth > kMaxClearDepth)
        return;
    t_jmenuitem *separator = separatorItem();
    for (t_jmenuitem *item : itemsOf(m)) {
        if (!item || item == separator)
            continue;
        if (item->kind == JMENUITEM_COMMAND && item->command == c) {
            if (item->submenu) {
                // The item that hosts a submenu is kept and loses only the submenu, so
                // jmenu_enumerate can find it again and hang the new one on it in the same place.
                detach(m, item, c, depth);
                continue;
            }
            if ((c->flags & JCOMMAND_FLAG_ENUMSUBMENU) && item->keep)
                continue;
            removeItem(m, item);
        } else if (item->kind == JMENUITEM_SUBMENU && item->submenu &&
                   (item->command == c || item->submenu->enabler == c->message)) {
            // A submenu item counts as the command's when the command is its enabler, by pointer
            // or by name. Its own enumerated items go first, then the item; the submenu object
            // itself is not freed here.
            clearOne(item->submenu, c, depth + 1);
            renumber(item->submenu);
            removeItem(m, item);
        }
    }
    renumber(m);
}

// Is the submenu hung on any item of a menu that holds the command?
bool hosted(t_jmenu *sub, t_jcommand *c)
{
    // Only menus on the command's reference list are searched, and the submenu itself is passed
    // over.
    for (t_jmenu *m : referencesOf(c)) {
        if (m == sub || !kiv::jmenu::enumerate::liveMenu(m))
            continue;
        for (t_jmenuitem *item : itemsOf(m))
            if (item && item != separatorItem() && item->submenu == sub)
                return true;
    }
    return false;
}

// Frees the submenus detached by the clearing that ends now and hung on no
// item any more (a detached submenu is neither registered nor shown).
void freeDetached(t_jcommand *c)
{
    std::vector<t_jmenu *> pending;
    // Swapped out first, so the shared list is already empty while the submenus are being freed.
    pending.swap(s_detached);
    for (t_jmenu *sub : pending)
        if (kiv::jmenu::enumerate::liveMenu(sub) && !hosted(sub, c))
            object_free(sub);
}

// Opened around each clearing. Clearings can nest, and only the end of the outermost one frees the
// detached submenus, when no walk over their items is running.
struct ClearScope {
    t_jcommand *c;
    explicit ClearScope(t_jcommand *cmd) : c(cmd) { ++s_clearDepth; }
    ~ClearScope()
    {
        if (--s_clearDepth == 0)
            freeDetached(c);
    }
};

// The command item of c in m (the one that hosts its enumeration submenu).
t_jmenuitem *commandItem(t_jmenu *m, t_jcommand *c)
{
    for (t_jmenuitem *item : itemsOf(m))
        if (item && item != separatorItem() && item->kind == JMENUITEM_COMMAND && item->command == c)
            return item;
    return nullptr;
}

// ---- popup proxy ----

void proxyEnumerate(t_menuproxy *x, t_jmenu *m, t_jcommand *c)
{
    // A lone "-" becomes a separator, and a leading parenthesis disables the item and is not
    // shown: "(Paste" gives a disabled "Paste".
    for (long i = 0; i < x->count; i++) {
        t_symbol *s = x->strings[i];
        const char *t = s && s->name ? s->name : "";
        if (!std::strcmp(t, "-")) {
            jmenu_addseparator(m);
        } else if (t[0] == '(') {
            t_jmenuitem *item = nullptr;
            jmenu_addenum2(m, c, t + 1, &item);
            if (item)
                jmenuitem_enable(item, 0);
        } else {
            jmenu_addenum(m, c, t);
        }
    }
}

// Symbols are unique per text, so comparing pointers is enough. Text that matches no string leaves
// chosen as it was.
void proxyInvoke(t_menuproxy *x, t_symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return;
    t_symbol *text = atom_getsym(argv);
    for (long i = 0; i < x->count; i++) {
        if (x->strings[i] == text) {
            x->chosen = i;
            return;
        }
    }
}

// The two method names match the symbols that jmenu_proxy_popup passes to jcommand_new.
void makeProxyClass()
{
    using kiv::objsys::as_method;
    s_proxyclass = class_new("menu_proxy", nullptr, nullptr, sizeof(t_menuproxy), nullptr, 0);
    class_addmethod(s_proxyclass, as_method(proxyEnumerate), "enumerate", A_CANT, 0);
    class_addmethod(s_proxyclass, as_method(proxyInvoke), "invoke", A_GIMME, 0);
    class_register(CLASS_NOBOX, s_proxyclass);
}

} // namespace

namespace kiv::jmenu::enumerate {
void setPopupRunner(PopupRunner runner) { s_popupRunner = runner; }

bool liveMenu(t_jmenu *m)
{
    // The magic number is tested before the class name is asked for, and a menu that jmenu_free
    // has gone through fails on its null items.
    return m && m->ob.o_magic == OB_MAGIC && m->items && menuClass() && object_classname(m) == gensym("menu");
}
} // namespace kiv::jmenu::enumerate

extern "C" {

void jmenu_enum_initclasses(void)
{
    if (s_proxyclass)
        return;
    makeProxyClass();
    kiv::jmenu::enumerate::initFolderClasses();
}

void jmenu_enumerate(struct _jmenu *m, struct _jcommand *c)
{
    // Enumeration does not nest: a menu that is itself an enumeration submenu is left alone.
    if (!m || !c || (m->flags & JMENU_FLAG_ENUMSUBMENU))
        return;
    t_object *enumerator = boundObject(c->enumtarget);
    t_jmenu *into = m;
    t_jmenu *sub = nullptr;
    if (c->flags & JCOMMAND_FLAG_ENUMSUBMENU) {
        // The submenu is found again by name: the message "open" gives "open_submenu". An existing
        // one is emptied and reused.
        std::string name = std::string(c->message ? c->message->name : "") + "_submenu";
        sub = jmenu_lookup(gensym(name.c_str()));
        if (sub)
            jmenu_clearitems(sub);
        else
            sub = jmenu_new(gensym(name.c_str()), c->label, emptySym(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            c->navkey, 0, nullptr);
        if (!sub)
            return;
        sub->flags |= JMENU_FLAG_ENUMSUBMENU;
        into = sub;
    }
    if (enumerator) {
        // The enumerator receives the menu to fill and the command, and adds the items itself, as
        // proxyEnumerate does with jmenu_addenum.
        object_method(enumerator, c->enummsg, into, c);
    } else {
        // With no enumerator bound, a single item fills the menu. Its keep mark lets it survive a
        // clearing while the command has the submenu flag.
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(into, c, "standin", &item);
        if (item)
            item->keep = 1;
    }
    if (!sub)
        return;
    t_jmenuitem *host = commandItem(m, c);
    if (!host) {
        // jmenu_appenditem links the platform submenu only for an item of submenu kind and
        // registers no id for it, so the kind is changed and the id registered afterwards.
        host = jmenu_addsubmenu(m, sub, c);
        if (host) {
            // A command item like any other: its id names the command.
            host->kind = JMENUITEM_COMMAND;
            host->keep = 1;
            host->id = nextId();
            registerId(host->id, c, host);
        }
        addReference(c, m);
        return;
    }
    if (host->submenu && host->submenu != sub) {
        // The scope ends before the new submenu is hung, so the old one is freed there if no other
        // item hosts it.
        ClearScope scope(c);
        detach(m, host, c, 0);
    }
    host->submenu = sub;
    if (m->jm && host->index > 0 && sub->jm)
        sysmenu_assignsubmenu(m->jm, host->index, sub->jm);
}

long jmenu_addenum(struct _jmenu *m, struct _jcommand *c, const char *text)
{
    return jmenu_addenum2(m, c, text, nullptr);
}

// Returns the id of the new item, or 0 on failure with *out set to null. Each item has its own id,
// which tells apart the many items of one command.
long jmenu_addenum2(struct _jmenu *m, struct _jcommand *c, const char *text, struct _jmenuitem **out)
{
    if (out)
        *out = nullptr;
    if (!m || !c)
        return 0;
    t_jmenuitem *item = newItem(JMENUITEM_COMMAND, c, nullptr);
    if (!item)
        return 0;
    item->id = nextId();
    item->enabled = 1;
    item->keep = 0;
    item->data = 0;
    jmenu_appenditem(m, item, text ? text : "");
    // Without the reference, a clearing for all menus of the command would miss this one.
    addReference(c, m);
    if (out)
        *out = item;
    return item->id;
}

// Replaces the command's items with those fn supplies. It is called with index 0, 1, 2 and so on
// until it returns 0: if it accepts 0 to 2, three items are made. The result is 0 in all cases.
long jmenu_enumerate_data(struct _jmenu *m, struct _jcommand *c, void *, jmenu_enumdata_fn fn, void *arg,
                          t_hashtab *table)
{
    jmenu_clearenums(m, c);
    if (!m || !c || !fn)
        return 0;
    for (long index = 0;; index++) {
        char text[512];
        text[0] = 0;
        void *data = nullptr;
        if (!fn(index, arg, text, &data))
            break;
        // Ends the text at byte 511 even when fn has filled the whole buffer.
        text[sizeof text - 1] = 0;
        long id = jmenu_addenum(m, c, text);
        // The item id itself serves as the key, cast to a symbol pointer, so the data can be found
        // from the chosen id.
        if (table && data && id)
            hashtab_store(table, reinterpret_cast<t_symbol *>(id), static_cast<t_object *>(data));
    }
    return 0;
}

// With a null menu the command is cleared in all the menus that refer to it. Each is checked again
// before its turn, because clearing one may take others off the list.
void jmenu_clearenums(struct _jmenu *m, struct _jcommand *c)
{
    if (!c)
        return;
    ClearScope scope(c);
    if (m) {
        clearOne(m, c, 0);
        return;
    }
    std::vector<t_jmenu *> refs = referencesOf(c);
    for (t_jmenu *r : refs)
        if (stillReferenced(c, r))
            clearOne(r, c, 0);
    // A second pass, after all clearing is done: folder submenus lose their reference, so a later
    // enumeration does not fill them directly.
    for (t_jmenu *r : refs)
        if (stillReferenced(c, r) && kiv::jmenu::enumerate::liveMenu(r) && (r->flags & JMENU_FLAG_FOLDERSUBMENU))
            removeReference(c, r);
}

// Unlike jmenu_clearenums, a null menu here means nothing to do, not all menus.
void jmenu_clearcommands(struct _jmenu *m, struct _jcommand *c)
{
    if (!m || !c)
        return;
    ClearScope scope(c);
    clearOne(m, c, 0);
}

void jmenu_command_invalidate(t_symbol *name, struct _jmenu *m, t_object *owner)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!isEnumerated(c))
        return;
    t_symbol *ownerSym = gensym("owner");
    // jmenu_enumerate finds its enumerator through the symbol's binding, so the given owner is
    // bound to "owner" for the clearing and refilling and the former binding is put back
    // afterwards.
    const bool swap = owner && c->enumtarget == ownerSym;
    t_object *saved = ownerSym->thing;
    if (swap)
        ownerSym->thing = owner;
    jmenu_clearenums(m, c);
    if (m) {
        jmenu_enumerate(m, c);
    } else {
        // The references are read anew, since the clearing has dropped the folder submenus from
        // them.
        for (t_jmenu *r : referencesOf(c))
            if (stillReferenced(c, r) && kiv::jmenu::enumerate::liveMenu(r))
                jmenu_enumerate(r, c);
    }
    if (swap)
        ownerSym->thing = saved;
}

// Returns the index of the chosen string, or -1 when nothing was chosen or the popup could not be
// made.
long jmenu_proxy_popup(long count, t_symbol **strings, t_object *obj, long x, long y)
{
    if (!obj)
        return -1;
    t_object *wind = nullptr;
    // The window may come back through the argument or as the return value; the argument takes
    // precedence.
    void *answer = object_method(obj, gensym("getwind"), &wind);
    if (!wind)
        wind = static_cast<t_object *>(answer);
    if (!wind)
        return -1;
    jmenu_init();
    if (!s_proxyclass)
        return -1;
    auto *proxy = static_cast<t_menuproxy *>(object_alloc(s_proxyclass));
    if (!proxy)
        return -1;
    proxy->count = count > 0 && strings ? count : 0;
    proxy->strings = strings;
    proxy->chosen = -1;
    t_symbol *bind = gensym("__jmenu_proxy__");
    // The binding is saved so that a popup opened during another one hands it back intact.
    t_object *savedBinding = bind->thing;
    bind->thing = &proxy->ob;
    t_symbol *e = emptySym();
    t_jmenu *menu = jmenu_new(gensym("proxypop"), gensym("proxypop"), e, nullptr, nullptr, nullptr, nullptr, nullptr,
                              0, 0, nullptr);
    t_jcommand *cmd = jcommand_new(gensym("invoke"), gensym("Inv"), bind, bind, gensym("enumerate"), e, e, e, 0, 0,
                                   nullptr, nullptr, nullptr, nullptr, e, 0, nullptr);
    if (menu && cmd) {
        // Adding the command fills the menu at once: jmenu_add sees its enumeration message and
        // calls jmenu_enumerate, which leads to proxyEnumerate.
        jmenu_add(menu, cmd);
        if (s_popupRunner)
            s_popupRunner(menu, wind, x, y);
        else
            jmenu_popup(menu, wind, x, y, nullptr);
    }
    // Read before the cleanup, which ends with freeing the proxy.
    long chosen = proxy->chosen;
    if (menu) {
        // The items are cleared while both menu and command exist; then the menu goes, and the
        // command after it.
        if (cmd)
            jmenu_clearenums(menu, cmd);
        object_free(menu);
    }
    if (cmd)
        object_free(cmd);
    // Restored before the proxy is freed, so the symbol never points to freed memory.
    bind->thing = savedBinding;
    object_free(proxy);
    return chosen;
}

} // extern "C"
