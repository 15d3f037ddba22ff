// Carrying out commands: targets, toggles, enumerated selections, enabling
// and the check, text and enabled state of the items.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/jmenu_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jclue.h"
#include "kiv/jm.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"

using kiv::box::sym;
using namespace kiv::jmenu;

namespace {

t_object *s_targetwind;
// Set while jmenu_popup runs with a window; jmenu_update then prefers it to the target its caller
// passes.
t_object *s_popuptarget;
std::unordered_map<t_object *, symbol *> s_checkattrs; // attribute to its type

// Menus never contain themselves; this only bounds the stack for
// absurdly deep nesting.
constexpr int kMaxDepth = 1000;

t_jmenuitem *itemAt(t_jmenu *m, t_atom_long i)
{
    return static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
}

// Separators are passed over because one record is shared by all menus, so its fields say nothing
// about this menu. The size is read once, so f must not add or remove items.
template <class F>
void forEachItem(t_jmenu *m, F &&f)
{
    if (!m || !m->items)
        return;
    for (t_atom_long i = 0, n = linklist_getsize(m->items); i < n; i++)
        if (t_jmenuitem *item = itemAt(m, i); item && item->kind != JMENUITEM_SEPARATOR)
            f(item);
}

// Every command item of the command in the menus of its references.
template <class F>
void forEachCommandItem(t_jcommand *c, F &&f)
{
    if (!c || !c->references)
        return;
    for (t_atom_long r = 0, nr = linklist_getsize(c->references); r < nr; r++) {
        auto *m = static_cast<t_jmenu *>(linklist_getindex(c->references, r));
        forEachItem(m, [&](t_jmenuitem *item) {
            if (item->kind == JMENUITEM_COMMAND && item->command == c)
                f(m, item);
        });
    }
}

t_object *windowAssoc(t_object *w)
{
    if (!w || !zgetfn(w, sym<"getassoc">()))
        return nullptr;
    return static_cast<t_object *>(object_method(w, sym<"getassoc">()));
}

// Maps the target symbol to an object: window is the window itself, owner is what the window's
// getassoc returns, or the object bound to owner when there is no window, and other symbols are
// looked up as bound objects. The result can be null.
t_object *resolveTarget(t_jcommand *c, t_object *window)
{
    if (c->target == sym<"window">())
        return window;
    if (c->target == sym<"owner">())
        return window ? windowAssoc(window) : boundObject(sym<"owner">());
    return boundObject(c->target);
}

// The target must have an updatecommand method; callers test that with zgetfn first. The answer
// comes back in the pointer-sized return value, and what the method writes to scratch is ignored.
long askUpdate(t_object *target, symbol *name)
{
    long scratch = 0;
    return long(reinterpret_cast<intptr_t>(object_method(target, sym<"updatecommand">(), name, &scratch)));
}

// The item keeps its state even without a platform menu. Platform indexes start at 1, so index 0
// means there is no entry to change.
void setEnabled(t_jmenu *m, t_jmenuitem *item, long flag)
{
    item->enabled = flag ? 1 : 0;
    if (m && m->jm && item->index > 0)
        sysmenu_setitem(m->jm, item->index, item->enabled);
}

void setText(t_jmenu *m, t_jmenuitem *item, const char *text)
{
    if (m && m->jm && item->index > 0)
        sysmenu_settext(m->jm, item->index, text ? text : "");
}

// Walks the menu and its submenus depth first. Command items get their label back and their
// enabled state from the target; a submenu item is either enabled or disabled as a whole, or its
// menu is walked in turn.
void update(t_jmenu *m, t_object *target, int depth)
{
    if (!m || depth > kMaxDepth)
        return;
    forEachItem(m, [&](t_jmenuitem *item) {
        t_jcommand *c = item->command;
        if (item->kind == JMENUITEM_COMMAND) {
            if ((m->flags & JMENU_FLAG_ENUMSUBMENU) || !c)
                return;
            // Text set by jmenu_command_settext or jmenu_command_invert lasts until this point:
            // the next update puts the plain label back once.
            if (item->textchanged) {
                setText(m, item, c->label->name);
                item->textchanged = 0;
            }
            // -1 means nobody could answer, and the item then keeps its present state.
            long e = jcommand_getenable(c, target);
            if (e != -1)
                setEnabled(m, item, e != 0);
            return;
        }
        t_jmenu *sub = item->submenu;
        // An owner command on a submenu asks the target about the submenu as a whole; its contents
        // are not walked.
        if (c && c->target == sym<"owner">()) {
            if (!target)
                return;
            // A target that cannot answer leaves the submenu disabled.
            if (!zgetfn(target, sym<"updatecommand">())) {
                getfn(target, sym<"updatecommand">());
                setEnabled(m, item, 0);
            } else {
                setEnabled(m, item, askUpdate(target, c->message) != 0);
            }
            return;
        }
        if (!sub)
            return;
        // A submenu with an enabler is switched by that command, and just when the command targets
        // the owner and a target is given; otherwise its state stays as it is. Its contents are
        // not walked either way.
        if (!sub->enabler || !sub->enabler->name[0]) {
            update(sub, target, depth + 1);
            return;
        }
        t_jcommand *en = jcommand_lookup(sub->enabler);
        if (en && en->target == sym<"owner">() && target) {
            bool answers = zgetfn(target, sym<"updatecommand">()) != nullptr;
            setEnabled(m, item, answers && askUpdate(target, en->message) != 0);
        }
    });
}

// The item's text as the platform menu shows it ("" without an item).
void itemText(t_jmenuitem *item, char *buf, long size)
{
    buf[0] = 0;
    if (item && item->menu && item->menu->jm && item->index > 0)
        jm_gettext(item->menu->jm, item->index, buf, size);
}

// For "number": the decimal integer the text begins with.
bool leadingNumber(const char *text, t_atom_long *out)
{
    char *end = nullptr;
    // strtoll leaves end at the start when it finds no digits: 150% gives 150, Auto gives false.
    long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    *out = t_atom_long(v);
    return true;
}

bool hasValue(symbol *type, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return false;
    if (type == sym<"name">())
        return atom_gettype(av) == A_SYM && atom_getsym(av) && atom_getsym(av) != sym<"">();
    return atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT;
}

void markMatching(t_jcommand *c, symbol *type, t_atom *value, long check)
{
    forEachCommandItem(c, [&](t_jmenu *m, t_jmenuitem *item) {
        bool match = false;
        if (type == sym<"index">()) {
            // Positions count from 0 and include separators, while platform indexes count from 1:
            // the value 2 picks the third entry, which renumber gives index 3.
            match = itemPosition(m, item) == atom_getlong(value);
        } else {
            char text[512];
            itemText(item, text, sizeof text);
            if (type == sym<"name">()) {
                match = std::strcmp(text, atom_getsym(value)->name) == 0;
            } else {
                t_atom_long n = 0;
                match = leadingNumber(text, &n) && n == atom_getlong(value);
            }
        }
        if (match && m->jm && item->index > 0)
            sysmenu_checkitem(m->jm, item->index, check);
    });
}

} // namespace

namespace kiv::jmenu {

t_object *popupTarget() { return s_popuptarget; }

void registerCheckAttribute(t_object *attr, symbol *type)
{
    if (attr && type)
        s_checkattrs[attr] = type;
}

t_atom_long checkMarkFilter(void *owner, void *attr, long ac, t_atom *av)
{
    auto it = s_checkattrs.find(static_cast<t_object *>(attr));
    if (it == s_checkattrs.end() || !owner)
        return 0;
    auto *c = static_cast<t_jcommand *>(owner);
    symbol *type = it->second;
    symbol *name = reinterpret_cast<t_attr *>(attr)->name;
    long oc = 0;
    t_atom *ov = nullptr;
    // The attribute still holds the old value here, so its item is found and unchecked first.
    // Marking the new value afterwards leaves the item checked when old and new are equal.
    if (object_attr_getvalueof(c, name, &oc, &ov) == KERNEL_ERR_NONE && hasValue(type, oc, ov))
        markMatching(c, type, ov, 0);
    if (ov)
        sysmem_freeptr(ov);
    if (hasValue(type, ac, av))
        markMatching(c, type, av, 1);
    return 0;
}

} // namespace kiv::jmenu

extern "C" {

// Sends one of three messages to the command's target: the flipped check for a toggle, the item's
// text and id for an enumerated command, or the plain id. Returns -1 when there is no command or
// target, otherwise 0, even if a toggle found no item and sent nothing.
long jmenu_command_process(t_jcommand *c, long id, t_object *window)
{
    if (!c)
        return -1;
    t_jmenuitem *item = jmenuitem_fromid(id);
    // An id registered to another command's item is treated as having no item, so text stays empty
    // and data is 0.
    if (item && item->command != c)
        item = nullptr;
    char text[512];
    itemText(item, text, sizeof text);
    t_object *target = resolveTarget(c, window);
    if (!target)
        return -1;
    s_targetwind = window;
    if (c->flags & JCOMMAND_FLAG_TOGGLE) {
        if (item && item->menu && item->menu->jm) {
            long check = 0;
            sysmenu_getcheck(item->menu->jm, item->index, &check);
            t_atom a;
            // Sends the opposite of the present mark: checked sends 0, unchecked sends 1. The mark
            // itself is not changed here.
            atom_setlong(&a, check ? 0 : 1);
            object_method_typed(target, c->message, 1, &a, nullptr);
            if (!(c->flags & JCOMMAND_FLAG_NOOPTIONSDIRTY))
                if (t_object *kiv = boundObject(sym<"kiv">()))
                    object_method_typed(kiv, sym<"optionsdirty">(), 0, nullptr, nullptr);
        }
    } else if (c->enummsg && c->enummsg->name[0]) {
        t_atom av[4];
        long ac = 0;
        // The arguments are text, id, extra when present, and data: an item Sine with id 4353, no
        // extra and data 7 sends Sine 4353 7. With extra there are four, the size of av.
        atom_setsym(av + ac++, gensym(text));
        atom_setlong(av + ac++, id);
        if (c->extra)
            atom_setsym(av + ac++, c->extra);
        // Without an item (a toolbar click after its items were cleared)
        // there is no data: 0.
        atom_setlong(av + ac++, item ? item->data : 0);
        object_method_typed(target, c->message, ac, av, nullptr);
    } else {
        symbol *msg = c->message;
        // The text on show decides: an item reading invlabel sends invmsg, and the ordinary label
        // sends message.
        if (c->invmsg && c->invmsg->name[0] && c->invlabel && std::strcmp(text, c->invlabel->name) == 0)
            msg = c->invmsg;
        t_atom a;
        atom_setlong(&a, id);
        object_method_typed(target, msg, 1, &a, nullptr);
    }
    s_targetwind = nullptr;
    return 0;
}

long jmenu_process(long id, t_object *window)
{
    t_jcommand *c = jcommand_fromid(id);
    if (!c)
        return -1;
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_COMMAND, nullptr, window);
    long r = jmenu_command_process(c, id, window);
    eventcontext_end();
    return r;
}

t_object *jmenu_gettargetwind(void) { return s_targetwind; }

void jmenu_cleartargetwind(t_object *window)
{
    if (window && s_targetwind == window)
        s_targetwind = nullptr;
}

void jmenu_update(t_jmenu *x, t_object *target) { update(x, s_popuptarget ? s_popuptarget : target, 0); }

long jcommand_getenable(t_jcommand *c, t_object *target)
{
    if (!c)
        return -1;
    // The caller's target counts for owner commands; for the others it is replaced by the object
    // bound to the command's target symbol.
    if (c->target != sym<"owner">())
        target = boundObject(c->target);
    if (!target || !zgetfn(target, sym<"updatecommand">()))
        return -1;
    return askUpdate(target, c->message);
}

void jmenu_popup(t_jmenu *x, t_object *window, long xpos, long ypos, symbol *current)
{
    if (!x || !x->jm)
        return;
    long initial = 0;
    if (t_jcommand *c = current ? jcommand_lookup(current) : nullptr)
        forEachItem(x, [&](t_jmenuitem *item) {
            // The first matching item wins; initial stays 0 when no item belongs to the current
            // command.
            if (!initial && item->command == c && item->kind == JMENUITEM_COMMAND)
                initial = item->index;
        });
    if (window) {
        // Set before the popup opens, so an update made while it is open asks this window's
        // object; both are cleared after the chosen command has run.
        s_targetwind = window;
        s_popuptarget = windowAssoc(window);
    }
    long id = sysmenu_cmdid_popup(x->jm, xpos, ypos, initial);
    if (id)
        jmenu_process(id, window);
    s_popuptarget = nullptr;
    s_targetwind = nullptr;
}

void jtoolbaritem_processclick(t_jtoolbaritem *x, t_object *window, long popup, long xpos, long ypos)
{
    if (!x)
        return;
    // A popup click needs a menu; otherwise the command runs with its own fixed id, and without
    // the event context that jmenu_process adds.
    if (x->menu && popup)
        jmenu_popup(x->menu, window, xpos, ypos, x->name);
    else if (x->command)
        jmenu_command_process(x->command, x->command->id, window);
}

long jtoolbaritem_getstatus(t_jtoolbaritem *x, t_object *target, long *checked, long *enabled)
{
    if (!x || !x->command)
        return 0;
    long e = jcommand_getenable(x->command, target);
    // When the state is unknown (-1), *enabled is left untouched, so the caller should set a
    // default first.
    if (e != -1 && enabled)
        *enabled = e != 0;
    if (checked)
        *checked = x->command->state;
    return 0;
}

long jcommand_enable(t_jcommand *c, long flag)
{
    forEachCommandItem(c, [&](t_jmenu *m, t_jmenuitem *item) { setEnabled(m, item, flag); });
    return 0;
}

long jmenu_command_enable(symbol *name, long flag)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    return jcommand_enable(c, flag);
}

long jmenu_command_setstate(symbol *name, long state)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    // Stored as 0 or 1 even when no menu shows the command, because jtoolbaritem_getstatus reads
    // it for toolbar items.
    c->state = state ? 1 : 0;
    forEachCommandItem(c, [&](t_jmenu *m, t_jmenuitem *item) {
        if (m->jm && item->index > 0)
            sysmenu_checkitem(m->jm, item->index, c->state);
    });
    return 0;
}

long jmenu_command_settext(symbol *name, symbol *text)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    forEachCommandItem(c, [&](t_jmenu *m, t_jmenuitem *item) {
        setText(m, item, text ? text->name : "");
        item->textchanged = 1;
    });
    return 0;
}

long jmenu_command_invert(symbol *name, long flag)
{
    t_jcommand *c = jcommand_lookup(name);
    if (!c)
        return -1;
    forEachCommandItem(c, [&](t_jmenu *m, t_jmenuitem *item) {
        setText(m, item, flag ? c->invlabel->name : c->label->name);
        item->textchanged = 1;
    });
    return 0;
}

long jmenu_command_enableall_fortarget(symbol *target, long flag)
{
    forEachCommand([&](t_jcommand *c) {
        if (c->target == target)
            jcommand_enable(c, flag);
    });
    return 0;
}

void jmenu_enableitem(t_jmenu *x, long index, long flag)
{
    bool done = false;
    forEachItem(x, [&](t_jmenuitem *item) {
        // index is the item's own 1-based number, not its list position. forEachItem cannot stop
        // early, so done limits the change to the first match.
        if (!done && item->index == index) {
            setEnabled(x, item, flag);
            done = true;
        }
    });
}

void jmenu_checkitem(t_jmenu *x, long index, long flag)
{
    bool done = false;
    forEachItem(x, [&](t_jmenuitem *item) {
        if (!done && item->index == index) {
            // Changes the platform mark alone; the command's state field stays as it was.
            if (x->jm)
                sysmenu_checkitem(x->jm, index, flag);
            done = true;
        }
    });
}

void jmenu_markitem(t_jmenu *x, long index, long mark)
{
    bool done = false;
    forEachItem(x, [&](t_jmenuitem *item) {
        if (!done && item->index == index) {
            if (x->jm)
                sysmenu_setmark(x->jm, index, mark);
            done = true;
        }
    });
}

void jmenuitem_enable(t_jmenuitem *item, long flag)
{
    if (item && item->kind != JMENUITEM_SEPARATOR)
        setEnabled(item->menu, item, flag);
}

void jmenuitem_setshortcut(t_jmenuitem *item)
{
    if (!item || item->kind == JMENUITEM_SEPARATOR || !item->menu || !item->menu->jm)
        return;
    const t_jshortcut &k = item->shortcut;
    sysmenu_setshortcut(item->menu->jm, item->id, item->index, k.kind, long(k.keycode), k.modifiers, k.fnum, k.glyph);
}

void jmenuitem_getcheck(t_jmenuitem *item, long *state)
{
    if (!state)
        return;
    *state = 0;
    if (item && item->kind != JMENUITEM_SEPARATOR && item->menu && item->menu->jm && item->index > 0)
        sysmenu_getcheck(item->menu->jm, item->index, state);
}

void jcommand_showclue(t_jcommand *c, const char *head)
{
    const char *h = nullptr;
    const char *text = nullptr;
    // The clue is looked up by cluename, or by the message name when that is missing or empty.
    // With no command or no clue, the one on show is cleared.
    if (!c || !jclue_getmessage("commands", (c->cluename && c->cluename->name[0] ? c->cluename : c->message)->name,
                                &h, &text)) {
        jclue_clear();
        return;
    }
    // Headline order: the clue's own, then the caller's head, then the command's label.
    if (!h || !*h)
        h = head ? head : c->label->name;
    jclue_writetext(0, h, text ? text : "");
}

void jmenu_showcmdclue(long id)
{
    if (t_jcommand *c = jcommand_fromid(id))
        jcommand_showclue(c, nullptr);
}

} // extern "C"
