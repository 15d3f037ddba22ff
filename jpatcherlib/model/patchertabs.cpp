// Subpatchers shown as tabs of their parent's window. The parent (the host)
// keeps its tab records sorted by the position of the subpatchers' boxes,
// its own record first; each record observes its subpatcher's box so that a
// move re-sorts the list. Every change of the list is told to the host's
// views as "tabschanged".
#include <cstdio>
#include <mutex>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patchercompanions.h"
#include "kiv/symbol.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/companions_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::asPatcher;
using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// Stays null until patchertabimpl_initclass has run; until then asTab answers null and the tab
// functions do nothing.
t_class *s_tabClass = nullptr;

// Attribute flags: not settable, by code nor by the user.
constexpr long kReadOnly = 0x202;

// Only an exact class match is cast, so callers may pass null or another kind of object and need
// test only the answer.
t_patchertabimpl *asTab(t_object *x)
{
    return x && s_tabClass && object_class(x) == s_tabClass ? reinterpret_cast<t_patchertabimpl *>(x) : nullptr;
}

t_patchertabimpl *asTab(void *x) { return asTab(static_cast<t_object *>(x)); }

bool empty(symbol *s) { return !s || !s->name[0]; }

// The patcher's window title: its title, else its name.
symbol *windowTitle(t_jpatcher *p)
{
    if (!p)
        return nullptr;
    return !empty(p->title) ? p->title : p->name;
}

// Worked out afresh at each read, so a changed title needs a notice but no stored copy. A title
// "Main" gives "Main", or "Main (root)" when the record's patcher is the host itself; with neither
// title nor name the base is "unnamed".
symbol *tabName(t_patchertabimpl *t)
{
    t_jpatcher *p = asPatcher(t->tabpatcher);
    symbol *title = windowTitle(p);
    const char *base = empty(title) ? "unnamed" : title->name;
    if (t->tabpatcher && t->tabpatcher == t->host) {
        char text[2048];
        // A base too long for the buffer is cut and still ends with a zero; the symbol does not
        // depend on the local buffer afterwards.
        std::snprintf(text, sizeof text, "%s (root)", base);
        return gensym(text);
    }
    return gensym(base);
}

t_atom_long tabnameGet(t_patchertabimpl *t, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    // atom_alloc makes an atom only when the caller brought none; memory made here is the caller's
    // to free.
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return -1;
    atom_setsym(*av, tabName(t));
    return 0;
}

void tabsChanged(t_object *host)
{
    if (host)
        jpatcher_patchernotify(host, sym<"tabschanged">());
}

// Clearing the pointer makes a second call harmless and lets patchertabimpl_addtab attach again
// later.
void detachBox(t_patchertabimpl *t)
{
    if (t->box) {
        object_detach_byptr(&t->ob, t->box);
        t->box = nullptr;
    }
}

void tabNotify(t_patchertabimpl *t, symbol *, symbol *msg, void *sender, void *data)
{
    if (!t || !sender || sender != t->box)
        return;
    if (msg == sym<"free">()) {
        // Its box is going: nothing to follow any more.
        detachBox(t);
        return;
    }
    if (msg != sym<"attr_modified">() || !data)
        return;
    auto *name = static_cast<symbol *>(object_method(data, sym<"getname">()));
    // The views hear nothing if the order still holds: a box moved from x 10 to x 20 with the next
    // one at x 40 stays first.
    if (name == sym<"patching_rect">() && t->host)
        jpatcher_resorttabs(t->host);
}

void tabFree(t_patchertabimpl *t)
{
    // The record must leave the list before it dies, as the list holds a bare pointer to it.
    patchertabimpl_removetab(&t->ob);
    detachBox(t);
}

void makeList(t_jpatcher *host)
{
    host->tablist = linklist_new();
    // The list only refers to the records, which patchers hold in their tabobject, so dropping the
    // list must not free them.
    if (host->tablist)
        linklist_flags(host->tablist, OBJ_FLAG_REF);
}

} // namespace

extern "C" {

void patchertabimpl_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *c = class_new("patchertabimpl", nullptr, as_method(tabFree), sizeof(t_patchertabimpl), nullptr, 0, 0);
        class_addmethod(c, as_method(tabNotify), "notify", A_CANT, 0);
        class_addattr(c, attr_offset_new("tabpatcher", sym<"object">(), kReadOnly, nullptr,
                                         nullptr, long(offsetof(t_patchertabimpl, tabpatcher))));
        class_addattr(c, attr_offset_new("tabname", sym<"symbol">(), kReadOnly,
                                         as_method(tabnameGet), nullptr, long(offsetof(t_patchertabimpl, tabname))));
        class_register(sym<"nobox">(), c);
        // Set last, so that asTab accepts no record before the class is complete.
        s_tabClass = c;
    });
}

t_object *patchertabimpl_new(t_object *tabpatcher, long show)
{
    patchertabimpl_initclass();
    auto *t = static_cast<t_patchertabimpl *>(object_alloc(s_tabClass));
    if (!t)
        return nullptr;
    t->show = show ? 1 : 0;
    t->host = nullptr;
    t->tabpatcher = tabpatcher;
    t->box = nullptr;
    return &t->ob;
}

void patchertabimpl_addtab(t_object *tab, t_object *host)
{
    t_patchertabimpl *t = asTab(tab);
    if (!t || !asPatcher(host))
        return;
    // A record is in one host's list at a time, so it leaves the former one first, even when it is
    // hidden.
    if (t->host)
        jpatcher_removetab(t->host, tab);
    // A hidden record stops here with its host field untouched. One that was shown before thus
    // remembers its host, and patchertabimpl_setshowontab uses that to put it back.
    if (!t->show)
        return;
    t_jpatcher *p = asPatcher(t->tabpatcher);
    // The box is attached once and kept over later adds. A patcher without a box is listed but not
    // followed.
    if (!t->box && p && p->box && object_attach_byptr_register(&t->ob, p->box, sym<"box">()) == KERNEL_ERR_NONE)
        t->box = p->box;
    t->host = host;
    jpatcher_addtab(host, tab);
}

void patchertabimpl_removetab(t_object *tab)
{
    t_patchertabimpl *t = asTab(tab);
    if (t && t->host)
        jpatcher_removetab(t->host, tab);
}

void patchertabimpl_setshowontab(t_object *tab, long show)
{
    t_patchertabimpl *t = asTab(tab);
    char flag = show ? 1 : 0;
    if (!t || t->show == flag)
        return;
    // Without a host there is no list to change; the flag waits for the next
    // patchertabimpl_addtab.
    if (!t->host) {
        t->show = flag;
        return;
    }
    t_object *host = t->host;
    // The flag is flipped between leaving and rejoining because patchertabimpl_addtab reads it.
    // From 1 to 0 the record leaves and the add stops early; from 0 to 1 the removal finds nothing
    // and the add inserts the record by position.
    jpatcher_removetab(host, tab);
    t->show = flag;
    patchertabimpl_addtab(tab, host);
}

long patchertabimpl_getshowontab(t_object *tab)
{
    t_patchertabimpl *t = asTab(tab);
    return t ? t->show : 0;
}

void patchertabimpl_updatename(t_object *tab)
{
    t_patchertabimpl *t = asTab(tab);
    if (t && t->host)
        tabsChanged(t->host);
}

// Non-zero means that a may stand before b. Records without a box go to the front; the others
// compare by x, then by y. Boxes at (10, 50) and (10, 20) give 0, so the second goes first, while
// (10, 50) and (40, 20) give 1.
long jpatcher_addtab_cmpfun(void *a, void *b)
{
    t_patchertabimpl *ta = asTab(a), *tb = asTab(b);
    t_jpatcher *pa = ta ? asPatcher(ta->tabpatcher) : nullptr;
    t_jpatcher *pb = tb ? asPatcher(tb->tabpatcher) : nullptr;
    t_object *boxA = pa ? pa->box : nullptr, *boxB = pb ? pb->box : nullptr;
    if (!boxA)
        return 1;
    if (!boxB)
        return 0;
    t_rect ra{}, rb{};
    jbox_get_patching_rect(boxA, &ra);
    jbox_get_patching_rect(boxB, &rb);
    if (ra.x != rb.x)
        return ra.x < rb.x;
    // Equal places keep their order, so a sorted list stays sorted.
    return ra.y <= rb.y;
}

void jpatcher_addtab(t_object *host, t_object *tab)
{
    t_jpatcher *x = asPatcher(host);
    if (!x || !asTab(tab))
        return;
    if (!x->tablist) {
        makeList(x);
        if (!x->tablist)
            return;
        // Needs the list made above: without one it would only store the flag. With one it comes
        // back into jpatcher_addtab to insert the host's own tab, this time past this branch.
        jpatcher_set_showrootpatcherontab(host, x->showrootpatcherontab);
        object_attr_setdisabled(host, sym<"showontab">(), 1);
    }
    if (!x->tablist || linklist_objptr2index(x->tablist, tab) >= 0)
        return;
    linklist_insert_sorted(x->tablist, tab, jpatcher_addtab_cmpfun);
    tabsChanged(host);
}

void jpatcher_removetab(t_object *host, t_object *tab)
{
    t_jpatcher *x = asPatcher(host);
    // A tab not in the list changes nothing.
    if (!x || !x->tablist || linklist_objptr2index(x->tablist, tab) < 0)
        return;
    linklist_chuckobject(x->tablist, tab);
    // No subpatcher tab left: no tab list (and so no tab bar), not even the
    // root's own tab.
    t_atom_long left = linklist_getsize(x->tablist);
    t_object *own = x->tabobject;
    // With the own tab and one subpatcher's tab listed, removing the latter leaves 1, and that one
    // is own, so the list goes.
    if (left == 0 || (left == 1 && own && linklist_getindex(x->tablist, 0) == own)) {
        t_linklist *list = x->tablist;
        // Cleared before own is freed, because tabFree calls back into jpatcher_removetab, which
        // must find no list and return.
        x->tablist = nullptr;
        // The own tab being removed is its caller's to keep or free.
        if (own && own != tab) {
            x->tabobject = nullptr;
            object_free(own);
        }
        // Frees the list alone, not the records in it.
        linklist_chuck(list);
    }
    tabsChanged(host);
}

void jpatcher_resorttabs(t_object *host)
{
    t_jpatcher *x = asPatcher(host);
    if (!x || !x->tablist || linklist_issorted(x->tablist, jpatcher_addtab_cmpfun))
        return;
    linklist_sort(x->tablist, jpatcher_addtab_cmpfun);
    tabsChanged(host);
}

void jpatcher_set_showrootpatcherontab(t_object *patcher, long show)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return;
    // Kept even without a list, so that jpatcher_addtab can apply it when the first tab arrives.
    x->showrootpatcherontab = show ? 1 : 0;
    if (!x->tablist)
        return;
    // The record is made even for show 0; patchertabimpl_addtab then leaves it out of the list.
    if (!x->tabobject && !(x->tabobject = patchertabimpl_new(patcher, show)))
        return;
    patchertabimpl_setshowontab(x->tabobject, show);
    patchertabimpl_addtab(x->tabobject, patcher);
}

t_atom_long jpatcher_attrset_showrootpatcherontab(t_object *patcher, void *, long ac, t_atom *av)
{
    long show = ac > 0 && av && atom_getlong(av) != 0;
    jpatcher_set_showrootpatcherontab(patcher, show);
    return 0;
}

t_atom_long jpatcher_attrset_showontab(t_object *patcher, void *, long ac, t_atom *av)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    long show = ac > 0 && av ? long(atom_getlong(av)) : 0;
    if (!x->tabobject)
        x->tabobject = patchertabimpl_new(patcher, show);
    else
        patchertabimpl_setshowontab(x->tabobject, show);
    t_object *parent = x->box ? jbox_get_patcher(x->box) : nullptr;
    // Needed even when the flag did not change: a record just made has no host yet, and this is
    // what puts it into the parent's list.
    if (x->tabobject && parent)
        patchertabimpl_addtab(x->tabobject, parent);
    return 0;
}

} // extern "C"
