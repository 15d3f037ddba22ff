// The methods every interface class shares: messages to the box's object,
// drawing order, drags, the locked context menu, descriptions and paths.
#include "jpatcherlib/model/jbox_private.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/parameter.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/dictfiles.h"
#include "kiv/jdrag.h"
#include "kiv/prototype.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

using namespace kiv::box::shorthand;

// The callback that shows the menu built in jbox_boxcontextmenu; setContextMenuPopup swaps it.
// While it is null no menu is shown and the choice counts as 0, which runs no action.
kiv::box::ContextMenuPopup g_popup = nullptr;

using kiv::box::notifyPatcher;
using kiv::box::repaint;

// Null covers both a non-box and a box whose patcher patcherOf turns down. Callers therefore test
// the list first and read B(x) after that, without checking again that x is a box.
t_linklist *boxList(t_object *x)
{
    if (!jbox_isbox(x))
        return nullptr;
    t_jpatcher *p = patcherOf(B(x)->patcher);
    return p ? p->boxlist : nullptr;
}

// The count doubles as a border. The order code keeps background boxes at indices 0 to n-1 and the
// others from n up, with the end of the list as the front. With 3 background boxes among 10, the
// foreground starts at index 3.
long bgCount(t_linklist *l)
{
    // One walk: asking for each index in turn would walk the list each time.
    std::vector<void *> boxes(static_cast<size_t>(linklist_getsize(l)));
    // An empty vector may hand out a null data pointer, so an empty list skips the call. The loop
    // is bounded by the number really filled in, and null entries are passed over.
    const t_atom_long got = boxes.empty() ? 0 : linklist_makearray(l, boxes.data(), t_atom_long(boxes.size()));
    long n = 0;
    for (t_atom_long i = 0; i < got; i++)
        if (auto *b = static_cast<t_jbox *>(boxes[size_t(i)]); b && b->background)
            n++;
    return n;
}

// Moves x just before or after other in their patcher's order; -1 when either
// is not a box there.
t_atom_long moveBeside(t_object *x, t_object *other, t_llelem *(*move)(t_linklist *, void *, void *))
{
    t_linklist *l = boxList(x);
    if (!l || !jbox_isbox(other) || B(other)->patcher != B(x)->patcher)
        return -1;
    // Sharing a patcher field is not taken as proof of membership: both boxes must be found in the
    // list before either is moved.
    if (linklist_objptr2index(l, x) < 0 || linklist_objptr2index(l, other) < 0)
        return -1;
    // Placing a box beside itself leaves the order as it was, yet still notifies the patcher and
    // returns 0.
    if (other != x)
        move(l, x, other);
    notifyPatcher(B(x), sym<"zorder">());
    return 0;
}

// ---- messages ----

void box_message(t_object *x, symbol *, long ac, t_atom *av)
{
    // The first atom is the selector and the rest are its arguments, so "message set 1 2" sends
    // "set" with two atoms. Without a leading symbol there is nothing to send, and the call is
    // dropped.
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    t_object *o = jbox_getobject(x);
    typedmess(o, atom_getsym(av), (short)(ac - 1), av + 1);
}

void box_help(t_object *x, symbol *, long, t_atom *) { object_openhelp(jbox_getobject(x)); }
void box_reference(t_object *x, symbol *, long, t_atom *) { object_openrefpage(jbox_getobject(x)); }
void box_openquery(t_object *x, symbol *, long, t_atom *) { object_openquery(jbox_getobject(x)); }

t_atom_long box_subpatcher(t_object *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_object *o = B(x)->object;
    void *sub = nullptr;
    // A box that stands for itself has no separate object to ask, so it answers null, as does a
    // box with no object.
    if (o && o != x) {
        // The index is optional and starts at 0. It sits in a local because object_subpatcher
        // takes it by address.
        long n = (ac >= 1 && av) ? (long)atom_getlong(av) : 0;
        sub = object_subpatcher(o, &n, nullptr);
    }
    if (rv)
        atom_setobj(rv, sub);
    return KERNEL_ERR_NONE;
}

// The answer travels in rv, 1 or 0. The return value is the call's own status and stays
// KERNEL_ERR_NONE even when the object lacks the method or no symbol was given.
t_atom_long box_understands(t_object *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    long yes = 0;
    t_object *o = B(x)->object;
    if (o && ac >= 1 && av && atom_gettype(av) == A_SYM)
        yes = zgetfn(o, atom_getsym(av)) ? 1 : 0;
    if (rv)
        atom_setlong(rv, yes);
    return KERNEL_ERR_NONE;
}

void *box_bpupdate(t_object *x, void *data)
{
    t_object *o = B(x)->object;
    if (!o)
        return nullptr;
    method m = zgetfn(o, sym<"pupdate">());
    if (!m)
        return nullptr;
    // The lookup gives a generic method pointer, and C++ requires a call through the function's
    // real type. An object's "pupdate" must therefore take an object and a pointer and return a
    // pointer, as this cast says.
    return reinterpret_cast<void *(*)(t_object *, void *)>(reinterpret_cast<void (*)()>(m))(o, data);
}

void box_boxdump(t_object *x)
{
    t_jbox *b = B(x);
    symbol *cls = jbox_getclassname(x);
    post("jbox: varname=[%s] kivclass=[%s] background=[%d]", b->varname ? b->varname->name : "",
         cls ? cls->name : "", (int)b->background);
}

// ---- order ----

enum class Move { Front, Back, Forward, Backward };

t_atom_long moveBox(t_object *x, Move how);

// Replays a move put off by moveBox. The symbol is the sole carrier of which move was asked for,
// so these names must match the table in moveBox; another symbol does nothing. If the list is
// still being walked, moveBox puts the move off again.
void deferredMove(t_object *x, symbol *s, short, t_atom *)
{
    if (s == sym<"bringtofront">())
        moveBox(x, Move::Front);
    else if (s == sym<"sendtoback">())
        moveBox(x, Move::Back);
    else if (s == sym<"bringforward">())
        moveBox(x, Move::Forward);
    else if (s == sym<"sendbackward">())
        moveBox(x, Move::Backward);
}

// Carries out the four moves while keeping background boxes below the border that bgCount gives.
// Returns -1 when x is not a box in a list or cannot go back from index 0, otherwise 0. A box
// already at its limit may stay put and still get 0 and a "zorder" notice.
t_atom_long moveBox(t_object *x, Move how)
{
    t_linklist *l = boxList(x);
    if (!l)
        return -1;
    // Changing the list under a running walk could upset that walk, so the move is queued. The 0
    // returned here means accepted, not done: the order is still the old one when the caller goes
    // on.
    if (linklist_isiterating(l)) {
        // Indexed by the value of Move, so the two must keep the same order.
        static const char *names[] = {"bringtofront", "sendtoback", "bringforward", "sendbackward"};
        defer_low(x, M(deferredMove), S(names[int(how)]), 0, nullptr);
        return 0;
    }
    t_atom_long index = linklist_objptr2index(l, x);
    if (index < 0)
        return -1;
    bool bg = B(x)->background;
    // Taken before the box is pulled out, so for a background box the count includes the box
    // itself. The insert positions below depend on that.
    long bgcount = bgCount(l);
    long count = (long)linklist_getsize(l);
    switch (how) {
    case Move::Front:
        linklist_chuckindex(l, index);
        // Removing x leaves bgcount - 1 background boxes, so this index lies just past the last of
        // them. With 3 of them and x at 0, the others close up to 0 and 1 and x goes in at 2.
        if (bg)
            linklist_insertindex(l, x, bgcount - 1);
        else
            linklist_append(l, x);
        break;
    case Move::Back:
        linklist_chuckindex(l, index);
        // A foreground box goes to the first place above the background ones; pulling it out did
        // not change their number, so bgcount is still right.
        linklist_insertindex(l, x, bg ? 0 : bgcount);
        break;
    case Move::Forward: {
        long limit = bg ? bgcount : count;
        // A background box stops at the border and a foreground box at the end of the list. At the
        // limit no swap happens, but the notice still goes out.
        if (index < limit - 1)
            linklist_swap(l, index, index + 1);
        break;
    }
    case Move::Backward:
        if (index <= 0)
            return -1;
        // A foreground box at index bgcount is the lowest of its kind, and a swap there would put
        // it among the background boxes.
        if (bg || index > bgcount)
            linklist_swap(l, index, index - 1);
        break;
    }
    notifyPatcher(B(x), sym<"zorder">());
    return 0;
}

// ---- context menu ----

t_jrgba paramColor(t_object *x, const char *name, t_jrgba deflt)
{
    double c[4];
    // All four components must come back; a shorter or failed read gives the default whole, not a
    // mix of both.
    if (object_attr_getdouble_array(x, S(name), 4, c) == 4)
        return {c[0], c[1], c[2], c[3]};
    return deflt;
}

} // namespace

namespace kiv::box {

void notifyPatcher(t_jbox *b, symbol *what)
{
    // A box not yet in a patcher, or one whose patcher field asPatcher rejects, is passed over
    // quietly. Callers can therefore notify without checking, provided b itself is not null.
    if (b->patcher && asPatcher(b->patcher))
        jpatcher_boxnotify(b->patcher, &b->b_ob, what);
}

void repaint(t_jbox *b)
{
    jbox_redraw(b);
}

// Hands back the callback it replaces, so a caller can put it back later. Null is accepted and
// turns the menu off.
ContextMenuPopup setContextMenuPopup(ContextMenuPopup popup)
{
    ContextMenuPopup old = g_popup;
    g_popup = popup;
    return old;
}

// The type must agree with the handler's signature. A_GIMME handlers take a symbol, a count and
// atoms, and A_GIMMEBACK handlers take a result atom besides. The A_CANT entries have C signatures
// of their own, which whoever calls them by name must match.
void addBoxMethods(t_class *c, long flags)
{
    class_addmethod(c, M(box_message), "message", A_GIMME, 0);
    class_addmethod(c, M(box_help), "help", A_GIMME, 0);
    class_addmethod(c, M(box_reference), "reference", A_GIMME, 0);
    class_addmethod(c, M(box_openquery), "openquery", A_GIMME, 0);
    class_addmethod(c, M(box_subpatcher), "subpatcher", A_GIMMEBACK, 0);
    class_addmethod(c, M(box_understands), "understands", A_GIMMEBACK, 0);
    class_addmethod(c, M(box_bpupdate), "bpupdate", A_CANT, 0);
    class_addmethod(c, M(jbox_appendtodictionary), "appendtodictionary", A_CANT, 0);
    class_addmethod(c, M(jbox_boxcontextmenu), "boxcontextmenu", A_CANT, 0);
    class_addmethod(c, M(jbox_orderafter), "orderafter", A_CANT, 0);
    class_addmethod(c, M(jbox_orderbefore), "orderbefore", A_CANT, 0);
    class_addmethod(c, M(jbox_orderincrement), "orderincrement", A_CANT, 0);
    class_addmethod(c, M(jbox_orderdecrement), "orderdecrement", A_CANT, 0);
    class_addmethod(c, M(jbox_bringtofront), "bringtofront", A_CANT, 0);
    class_addmethod(c, M(jbox_bringforward), "bringforward", A_CANT, 0);
    class_addmethod(c, M(jbox_sendtoback), "sendtoback", A_CANT, 0);
    class_addmethod(c, M(jbox_sendbackward), "sendbackward", A_CANT, 0);
    class_addmethod(c, M(jbox_canmoveforward), "canmoveforward", A_CANT, 0);
    class_addmethod(c, M(jbox_canmovebackward), "canmovebackward", A_CANT, 0);
    class_addmethod(c, M(box_boxdump), "boxdump", A_CANT, 0);
    class_addmethod(c, M(jbox_iosetup), "iosetup", A_CANT, 0);
    class_addmethod(c, M(jbox_dynlet_begin), "dynlet_begin", A_CANT, 0);
    class_addmethod(c, M(jbox_dynlet_end), "dynlet_end", A_CANT, 0);
    class_addmethod(c, M(jbox_dynlet_update), "dynlet_update", A_CANT, 0);
    class_addmethod(c, M(jbox_acceptsdrag), "acceptsdrag", A_CANT, 0);
    class_addmethod(c, M(jbox_dragenter), "dragenter", A_CANT, 0);
    class_addmethod(c, M(jbox_dragexit), "dragexit", A_CANT, 0);
    class_addmethod(c, M(jbox_dragmove), "dragmove", A_CANT, 0);
    class_addmethod(c, M(jbox_dragdrop), "dragdrop", A_CANT, 0);
    class_addmethod(c, M(jbox_notify), "notify", A_CANT, 0);
    (void)flags;
}

} // namespace kiv::box

extern "C" {

t_atom_long jbox_bringtofront(t_object *x) { return moveBox(x, Move::Front); }
t_atom_long jbox_sendtoback(t_object *x) { return moveBox(x, Move::Back); }
t_atom_long jbox_bringforward(t_object *x) { return moveBox(x, Move::Forward); }
t_atom_long jbox_sendbackward(t_object *x) { return moveBox(x, Move::Backward); }

// Uses the same limit as moveBox for a forward move, so both must change together. With 3
// background boxes among 10, a background box at 2 gets 0, a foreground box at 8 gets 1 and one at
// 9 gets 0. An index of -1 also gives 0.
long jbox_canmoveforward(t_object *x)
{
    t_linklist *l = boxList(x);
    if (!l)
        return 0;
    t_atom_long index = linklist_objptr2index(l, x);
    long limit = B(x)->background ? bgCount(l) : (long)linklist_getsize(l);
    return index >= 0 && index < limit - 1;
}

long jbox_canmovebackward(t_object *x)
{
    t_linklist *l = boxList(x);
    if (!l)
        return 0;
    t_atom_long index = linklist_objptr2index(l, x);
    // Index bgCount is the lowest foreground place, so a foreground box must lie above it. A
    // background box needs just a neighbour below, and the count is then not taken at all.
    return index > 0 && (B(x)->background || index > bgCount(l));
}

// With no other box to stand before, x goes to the front of its own group; jbox_orderafter mirrors
// this by sending x to the back.
t_atom_long jbox_orderbefore(t_object *x, t_object *other)
{
    return other ? moveBeside(x, other, linklist_movebeforeobjptr) : jbox_bringtofront(x);
}

t_atom_long jbox_orderafter(t_object *x, t_object *other)
{
    return other ? moveBeside(x, other, linklist_moveafterobjptr) : jbox_sendtoback(x);
}

t_atom_long jbox_orderdecrement(t_object *x)
{
    t_linklist *l = boxList(x);
    void *prev = nullptr;
    // The first box has no predecessor and gives -1, without a notice to the patcher.
    if (!l || linklist_prev(l, x, &prev) != KERNEL_ERR_NONE || !prev)
        return -1;
    return jbox_orderbefore(x, static_cast<t_object *>(prev));
}

t_atom_long jbox_orderincrement(t_object *x)
{
    t_linklist *l = boxList(x);
    void *next = nullptr;
    if (!l || linklist_next(l, x, &next) != KERNEL_ERR_NONE || !next)
        return -1;
    return jbox_orderafter(x, static_cast<t_object *>(next));
}

void jbox_setbackground(t_object *x, long flag)
{
    if (!jbox_isbox(x))
        return;
    char v = flag ? 1 : 0;
    if (v == B(x)->background)
        return;
    // The flag must change before the move, because bgCount reads it. A box at 0 among 3
    // background boxes that turns foreground leaves a count of 2 and goes in at index 2, just
    // above the remaining two. Turned background, a box goes to index 0.
    B(x)->background = v;
    jbox_sendtoback(x);
    notifyPatcher(B(x), sym<"background">());
}

// ---- drags ----

namespace {

// The kind of thing dragged: the first item's "dragrole", or null.
symbol *dragRole(t_object *drag)
{
    t_object *o = jdrag_getobject(drag, 0);
    // The attribute is looked up before it is read, so an item without a role gives null rather
    // than whatever a failed read would return.
    return o && object_attr_get(o, sym<"dragrole">()) ? object_attr_getsym(o, sym<"dragrole">()) : nullptr;
}

} // namespace

// Decides whether x takes the drag, and in an unlocked view also adds the connect actions to the
// drag itself. jbox_dragdrop later hands that same drag to jdrag_process_drop. A missing view
// counts as unlocked.
long jbox_acceptsdrag(t_object *x, t_object *drag, t_object *view)
{
    if (!jbox_isbox(x) || !drag)
        return 0;
    bool locked = view && object_attr_getlong(view, sym<"locked">());
    t_object *target = jbox_get_dragtarget(x, locked);
    // In a locked view the target's own handler decides alone, and a target without one refuses.
    // The attribute and message actions below are kept for unlocked views.
    if (locked) {
        method m = target ? zgetfn(target, sym<"acceptsdrag_locked">()) : nullptr;
        return m ? (long)(t_atom_long)reinterpret_cast<void *(*)(t_object *, t_object *, t_object *)>(reinterpret_cast<void (*)()>(m))(
                       target, drag, view)
                 : 0;
    }
    if (!target)
        return 0;
    symbol *role = dragRole(drag);
    if (role == sym<"attribute">() || role == sym<"message">()) {
        long n = 0;
        t_atom *names = nullptr;
        jdrag_attribute_getnames(drag, &n, &names);
        // Gives the first dragged name that o has no attribute for, or null when it has them all.
        // An empty list of names gives null too, which is why n is tested again before an action
        // is added.
        auto missingFrom = [&](t_object *o) -> symbol * {
            for (long i = 0; i < n; i++)
                if (!object_attr_get(o, atom_getsym(names + i)))
                    return atom_getsym(names + i);
            return nullptr;
        };
        long answer = 0;
        symbol *missing = missingFrom(target);
        // Either the target or the box must know all the names; a set shared out between the two
        // does not count. Otherwise the first name the target lacks is tried as a message, so a
        // dragged "bang" is taken when the target has a method of that name.
        if (!missing || (target != x && !missingFrom(x))) {
            if (n > 0) {
                jdrag_add(drag, x, sym<"drag_attr_connectmessage">(), "Connect a message box to this object", target);
                answer = 1;
            }
        } else {
            if (target != x && !missing)
                missing = missingFrom(x);
            if (missing && zgetfn(target, missing)) {
                jdrag_add(drag, x, sym<"drag_connectmessage">(), "Connect a message box to this object", target);
                answer = 1;
            }
        }
        // The name array belongs to this function once it is filled, so the answer is kept in a
        // variable and both branches come through here.
        sysmem_freeptr(names);
        return answer;
    }
    method m = zgetfn(target, sym<"acceptsdrag_unlocked">());
    // Prototypes and colors are refused here even when the target has a handler; other roles, and
    // drags with no role, go to it.
    if (role != sym<"prototype">() && role != sym<"color">() && m)
        return (long)(t_atom_long)reinterpret_cast<void *(*)(t_object *, t_object *, t_object *)>(reinterpret_cast<void (*)()>(m))(target, drag,
                                                                                                  view);
    return 0;
}

void jbox_dragenter(t_object *x, t_object *, t_object *)
{
    if (!jbox_isbox(x))
        return;
    B(x)->draghover = 1;
    repaint(B(x));
}

void jbox_dragexit(t_object *x, t_object *, t_object *)
{
    if (!jbox_isbox(x))
        return;
    B(x)->draghover = 0;
    repaint(B(x));
}

// Nothing changes while the drag moves within the box: the hover mark is set on entry and cleared
// on exit or drop.
void jbox_dragmove(t_object *, t_object *, t_object *) {}

long jbox_dragdrop(t_object *x, t_object *drag, t_object *view, void *, double px, double py)
{
    if (!jbox_isbox(x))
        return 0;
    t_jbox *b = B(x);
    // The view is held just for the length of the drop, so code run by the drop can find it
    // through the box. It is cleared before returning, so that no stale view stays behind.
    b->dropview = view;
    if (drag)
        jdrag_process_drop(drag, x, view, sym<"dropaction">(), px, py);
    b->draghover = 0;
    repaint(b);
    b->dropview = nullptr;
    return 1;
}

// ---- context menu ----

long jbox_boxcontextmenu(t_object *x, t_object *view)
{
    if (!jbox_isbox(x))
        return 0;
    constexpr long kMax = 256;
    char *items[kMax] = {};  // the parameter's item names: 2,048 bytes
    char hostBlock[2048] = {}; // the host fills it for itself; not read here
    char checks[kMax] = {};
    long p = 0, count = 0;
    t_object *o = jbox_getobject(x);
    if (object_attr_getlong(x, sym<"parameter_enable">())) {
        // The count goes in as the room and comes back as the number filled.
        p = kMax;
        object_parameter_getcontextmenuitems(o, &p, items, hostBlock, checks);
        // A count outside the table cannot be used as a bound for the loops below, so the
        // parameter's items are dropped altogether.
        if (p < 0 || p > kMax)
            p = 0;
        count = p;
    }
    method own = zgetfn(o, sym<"locked_contextmenu">());
    if (own) {
        long n = 0;
        reinterpret_cast<void (*)(t_object *, long *, char **)>(reinterpret_cast<void (*)()>(own))(o, &n, items + p);
        if (n < 0)
            n = 0;
        // Keeps p + n within the table, since the menu loop reads that many entries.
        if (n > kMax - p)
            n = kMax - p;
        count = p + n;
    }
    if (count == 0)
        return 0;
    kiv::box::ContextMenu menu;
    menu.fontname = object_attr_getsym(sym<"kiv">()->thing, sym<"system_fontname">());
    menu.fontsize = 10.5;
    menu.text = paramColor(o, "control_fg", {0, 5 / 255., 20 / 255., 1});
    menu.background = paramColor(o, "control_text_bg", {232 / 255., 232 / 255., 232 / 255., 1});
    menu.hilitetext = menu.text;
    menu.hilite = paramColor(o, "selection", {249 / 255., 210 / 255., 14 / 255., 1});
    for (long i = 0; i < count; i++) {
        const char *name = items[i] ? items[i] : "";
        bool sep = std::strcmp(name, "---") == 0;
        // Ids start at 1 so that 0 can mean no choice. Check marks are read for the parameter's
        // part alone, as the object's own items supply none, and a "---" separator is not checked.
        menu.items.push_back({name, i + 1, !sep && i < p && checks[i] != 0, sep});
    }
    long chosen = g_popup ? g_popup(B(x), view, menu) : 0;
    // Ids 1 to p belong to the parameter, whose actions count from 0: with p = 3, id 3 runs action
    // 2, while id 4 is the first of the object's own items.
    if (chosen > 0 && chosen <= p) {
        object_parameter_contextaction(o, chosen - 1);
    } else if (chosen > p && chosen <= count && own) {
        reinterpret_cast<void (*)(t_object *, long *, char **)>(reinterpret_cast<void (*)()>(own))(o, &chosen, items + p);
    }
    return count;
}

// ---- names ----

symbol *jbox_getdescription(t_object *x)
{
    if (!jbox_isbox(x))
        return sym<"">();
    t_object *o = jbox_getobject(x);
    symbol *name = object_classname(o);
    if (!name)
        return sym<"">();
    if (name == sym<"jpatcher">()) {
        t_jpatcher *sub = patcherOf(o);
        symbol *file = sub ? sub->filename : nullptr;
        // An unsaved patcher has no file name, so its own name is used; with neither, the text
        // ends after the dash. The prefix comes from the class of the box, not of the object,
        // which is a jpatcher either way.
        if (!file || file == sym<"">())
            file = sub ? sub->name : nullptr;
        std::string text = object_classname(x) == sym<"bpatcher">() ? "bpatcher - " : "patcher - ";
        text += (file && file->name) ? file->name : "";
        return S(text.c_str());
    }
    if (name == sym<"jbogus">()) {
        // Starts as an empty string, so an object without "helpname", or one that writes nothing,
        // is described as "jbogus".
        char buf[256] = "";
        if (zgetfn(o, sym<"helpname">()))
            object_method(o, sym<"helpname">(), buf);
        buf[sizeof buf - 1] = 0;
        return S(*buf ? buf : "jbogus");
    }
    return name;
}

// Climbs from the box to the outermost patcher, collecting ids innermost first, then joins them in
// reverse with "::". A box obj-3 in the second instance held by box obj-7 gives "obj-7.2::obj-3".
// If the climb breaks off, the path starts at the last box reached.
symbol *jbox_get_boxpath(t_object *x)
{
    if (!jbox_isbox(x))
        return sym<"">();
    std::vector<std::string> parts;
    parts.emplace_back(B(x)->id ? B(x)->id->name : "");
    t_object *patcher = B(x)->patcher;
    // The depth limit ends the climb even if the patchers should form a loop.
    for (int depth = 0; patcher && depth < 1023; depth++) {
        t_jpatcher *p = patcherOf(patcher);
        if (!p)
            break;
        t_object *box = p->box;
        std::string id;
        if (box && jbox_isbox(box)) {
            id = B(box)->id ? B(box)->id->name : "";
        } else {
            // A patcher without a box of its own may be held by another object. That object's "#B"
            // entry gives the box to go on from, and its index tells apart instances that share
            // this box.
            t_object *assoc = nullptr;
            object_method(patcher, sym<"getassoc">(), &assoc);
            box = nullptr;
            if (assoc)
                object_obex_lookup(assoc, sym<"#B">(), &box);
            if (!box || !jbox_isbox(box))
                break;
            id = B(box)->id ? B(box)->id->name : "";
            long index = 0;
            if (zgetfn(assoc, sym<"getindex">()))
                index = (long)(t_atom_long)object_method(assoc, sym<"getindex">(), patcher);
            if (index > 0) {
                id += '.';
                id += std::to_string(index);
            }
        }
        parts.push_back(id);
        patcher = B(box)->patcher;
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // The test is on the text so far, so an outermost box with an empty id adds no leading
        // "::".
        if (!path.empty())
            path += "::";
        path += *it;
    }
    if (path.size() > 2047)
        path.resize(2047);
    return S(path.c_str());
}

// The menu bar whose menus a box's ring offers: files when the box's drag
// target lists files, prototypes when its class has any.
symbol *jbox_wonderwheel_barname(t_object *b)
{
    t_object *target = b ? jbox_get_dragtarget(b, 0) : nullptr;
    long files = 0, prototypes = 0;
    if (target) {
        if (zgetfn(target, sym<"getfilesquery">())) {
            // Just zero or not matters for the choice of name, so a target that answers file
            // queries needs no list. Otherwise the inquiry list is counted and must be given back
            // with jdrag_freeinquirylist.
            files = 1;
        } else {
            t_linklist *list = nullptr;
            jdrag_inquire(target, &list);
            if (list) {
                files = long(linklist_getsize(list));
                jdrag_freeinquirylist(list);
            }
        }
        if (symbol *cls = object_classname(target))
            prototypes = prototype_count(cls);
    }
    if (files && prototypes)
        return gensym("_menus_wonderwheel_box_files_and_prototypes");
    if (files)
        return gensym("_menus_wonderwheel_box_files");
    if (prototypes)
        return gensym("_menus_wonderwheel_box_prototypes");
    return gensym("_menus_wonderwheel_box_blank");
}

// For the "box" namespace the name comes from the object, for others from the box's text or class.
// The buffer is left untouched for a non-box, a null buffer, a size under 1, or a "box" request
// without an object class, so callers should set it beforehand.
void jbox_get_helpname_for_namespace(t_object *x, symbol *ns, char *buffer, long size)
{
    if (!jbox_isbox(x) || !buffer || size < 1)
        return;
    t_jbox *b = B(x);
    if (ns == sym<"box">()) {
        t_object *o = b->object;
        symbol *cls = o ? object_classname(o) : nullptr;
        if (!cls)
            return;
        if (cls == sym<"jpatcher">()) {
            object_method(o, sym<"helpname">(), buffer);
            buffer[size - 1] = 0;
        } else {
            std::snprintf(buffer, (size_t)size, "%s", jbox_getdescription(x)->name);
        }
        return;
    }
    const char *text = b->textfield ? static_cast<const char *>(object_method(b->textfield, sym<"getptr">())) : nullptr;
    if (b->textfield) {
        std::snprintf(buffer, (size_t)size, "%s", text ? text : "");
        // Only the first word names the object: "metro 500" gives "metro". Text that begins with a
        // space gives an empty name.
        if (char *sp = std::strchr(buffer, ' '))
            *sp = 0;
    } else {
        symbol *cls = jbox_getclassname(x);
        std::snprintf(buffer, (size_t)size, "%s", cls ? cls->name : "");
    }
}

long jbox_is_empty_newobj(t_object *x)
{
    if (!jbox_isbox(x) || object_classname(x) != sym<"newobj">() || !B(x)->textfield)
        return 0;
    const char *text = static_cast<const char *>(object_method(B(x)->textfield, sym<"getptr">()));
    // A missing text and a zero-length one both count as empty, while a single space does not.
    return !text || !*text;
}

void jbox_show_caption(t_object *x)
{
    if (jbox_isbox(x))
        notifyPatcher(B(x), sym<"showcaption">());
}

void jbox_hide_caption(t_object *x)
{
    if (jbox_isbox(x))
        notifyPatcher(B(x), sym<"hidecaption">());
}

void jbox_grabfocus(t_object *x)
{
    if (!jbox_isbox(x) || !B(x)->patcher)
        return;
    t_atom a;
    atom_setobj(&a, x);
    typedmess(B(x)->patcher, sym<"grabfocus">(), 1, &a);
}

void jbox_swapme(t_object *x, t_object *object)
{
    if (!jbox_isbox(x) || !object || !B(x)->patcher)
        return;
    t_atom a[2];
    // The order matters: the new object comes first and the box it replaces second.
    atom_setobj(a, object);
    atom_setobj(a + 1, x);
    typedmess(B(x)->patcher, sym<"replace">(), 2, a);
}

} // extern "C"
