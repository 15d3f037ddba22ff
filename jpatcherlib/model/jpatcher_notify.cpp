// The patcher's three notification channels (patcher, box, cord), its view
// list, the redraw queue, kept vis messages and the small view messages.
#include "kiv/jpatcher.h"
#include <algorithm>
#include <climits>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/legacyfonts.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patchercompanions.h"
#include "kiv/pcontrol.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/inout.h"

#include "kiv/jpatcherquery.h"
#include "kiv/loader.h"
#include "kiv/dictionary.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"
#include "jpatcherlib/model/obtrusive_entries.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

// Declared by hand with C linkage, which carries no parameter types. A changed signature in the
// definition would still link, so keep these two in step with it.
extern "C" void jpatcher_freeconnectedlines(t_object *patcher, t_object *box);
extern "C" void jpatcher_updateconnectedlines(t_object *patcher, t_object *box);

namespace {

symbol *symOf(const char *s) { return gensym(s); }

// Turns a typed function into the untyped method pointer that defer and class_addmethod take,
// passing through void (*)() as a neutral function type. The compiler checks nothing after this,
// so the arguments delivered must match the function's real parameters.
template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

using kiv::box::asPatcher;

using kiv::patcher::viewsOf;

// Delivers one message to the patcher's views and drops their results. With no view open the
// message is simply lost; only the vis messages further down are kept for later.
void toViews(t_jpatcher *x, symbol *selector, long ac, t_atom *av)
{
    for (t_object *v : viewsOf(x))
        object_method_typed(v, selector, ac, av, nullptr);
}

// Delivery half of jpatcher_patchernotify. The atoms are those packed by send(): the message
// symbol first, then its subject. The patcher is checked again because this may run later than the
// request.
void doPatcherNotify(t_object *ob, symbol *, short ac, t_atom *av)
{
    if (t_jpatcher *x = asPatcher(ob); x && ac >= 2 && av)
        toViews(x, sym<"patchernotify">(), 2, av);
}

void doLineNotify(t_object *ob, symbol *, short ac, t_atom *av)
{
    if (t_jpatcher *x = asPatcher(ob); x && ac >= 2 && av)
        toViews(x, sym<"linenotify">(), 2, av);
}

// These two adapt calls to the signature that deferred functions need. The name travels in the
// symbol slot, so no atoms are required.
void disconnectPvarsDeferred(t_object *ob, symbol *name, short, t_atom *) { jpatcher_disconnectpvars(ob, name); }
void boxNameSetDeferred(t_object *ob, symbol *name, short, t_atom *) { jpatcher_deferredboxnamecrap(ob, name, 0, nullptr); }

// Delivers a box message in a fixed order: first the patcher's own records (newobjects, boxnames),
// then the views, then the connected lines. Views therefore see the name table already updated but
// the lines not yet freed or moved. The box is dereferenced here even for "free", so its memory
// must still exist at delivery.
void doBoxNotify(t_object *ob, symbol *, short ac, t_atom *av)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || ac < 2 || !av)
        return;
    symbol *message = atom_getsym(av);
    auto *box = static_cast<t_object *>(atom_getobj(av + 1));
    if (!message || !box)
        return;
    static symbol *const freeS = sym<"free">();
    static symbol *const s_empty = sym<"">();
    static symbol *const s_varname_unset = sym<"varname_unset">();
    static symbol *const s_varname_set = sym<"varname_set">();
    static symbol *const s_boxnotify = sym<"boxnotify">();
    static symbol *const s_patching_rect = sym<"patching_rect">();
    // The subject need not be a box. The varname and tempmark fields exist only in t_jbox, so the
    // cast has to wait for this test.
    bool isBox = class_is_box(object_class(box));
    // Chucking takes the entry out without freeing the box, which is already being freed
    // elsewhere.
    if (message == freeS && x->newobjects)
        linklist_chuckobject(x->newobjects, box);
    symbol *name = isBox ? reinterpret_cast<t_jbox *>(box)->varname : nullptr;
    bool named = name && name != s_empty;
    if (message == freeS || message == s_varname_unset) {
        if (named && x->boxnames) {
            t_object *held = nullptr;
            // Only the box that holds the name gives it up.
            if (hashtab_lookup(x->boxnames, name, &held) == KERNEL_ERR_NONE && held == box) {
                // Listeners are told while the entry is still in the table, so one that looks the
                // name up during the notification still finds the box.
                object_notify(x, s_varname_unset, name);
                hashtab_chuckkey(x->boxnames, name);
            }
        }
        // Queued: the pvars let go after the box has gone. A deferred call is
        // owned by the patcher, so it dies with it.
        if (named)
            defer_low(x, asMethod(disconnectPvarsDeferred), name, 0, nullptr);
    } else if (message == s_varname_set) {
        if (named && x->boxnames) {
            // OBJ_FLAG_REF makes the entry a plain reference, so clearing the table doesn't free
            // the box. The table holds one box per name; if two boxes share a varname only one can
            // be registered, which is why the unset branch compares held with box.
            hashtab_storeflags(x->boxnames, name, box, OBJ_FLAG_REF);
            // While a file is being built the pvars join at loadbang.
            if (!jpatcher_is_tlp_loading(ob) && !jpatcher_toplevel_loading(x))
                defer_low(x, asMethod(boxNameSetDeferred), name, 0, nullptr);
        }
    }
    // Sent before the linelist test so that a patcher without lines still informs its views.
    toViews(x, s_boxnotify, 2, av);
    if (!x->linelist)
        return;
    if (message == freeS)
        jpatcher_freeconnectedlines(ob, box);
    else if (message == s_patching_rect) {
        // During a bulk update the lines are left alone and the box only gains the patcher's
        // tempmark bits. They are ORed in, so marks the box already carries survive.
        if (x->bulkupdate) {
            if (isBox)
                reinterpret_cast<t_jbox *>(box)->tempmark |= x->tempmark;
        } else {
            jpatcher_updateconnectedlines(ob, box);
        }
    }
}

// Common tail of the three channels. The atoms are always message, then subject, and the
// do...Notify functions rely on that order and on the count of two. They ignore the symbol
// argument and read the message from the first atom.
void send(t_object *ob, method fn, symbol *message, t_object *subject)
{
    t_atom av[2];
    atom_setsym(av, message);
    atom_setobj(av + 1, subject);
    defer(ob, fn, message, 2, av);
}

void redrawDeferred(t_object *ob, symbol *, short, t_atom *) { jpatcher_patchernotify(ob, sym<"redraw">()); }


} // namespace

extern "C" {

// The patcher itself is the subject of its own messages. Setters here change the field first and
// call this afterwards, so that a view reading back gets the new value even if delivery is
// immediate.
void jpatcher_patchernotify(t_object *ob, symbol *message)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !message)
        return;
    send(ob, asMethod(doPatcherNotify), message, ob);
    // The tab's name follows the title at once, even when delivery waits.
    if (message == sym<"title">() && x->tabobject)
        patchertabimpl_updatename(x->tabobject);
}

void jpatcher_boxnotify(t_object *ob, t_object *box, symbol *message)
{
    if (!asPatcher(ob) || !box || !message)
        return;
    send(ob, asMethod(doBoxNotify), message, box);
}

void jpatcher_linenotify(t_object *ob, t_object *line, symbol *message)
{
    if (!asPatcher(ob) || !line || !message)
        return;
    send(ob, asMethod(doLineNotify), message, line);
}

// With a target only that object is told; without one, the patcher's views are. object_notify is
// called directly, not through defer, so box or line messages sent between begin and end may
// arrive outside the pair when their delivery waits.
static void notifyTransaction(t_object *ob, t_object *target, symbol *what)
{
    if (target) {
        object_notify(target, what, nullptr);
        return;
    }
    for (t_object *v : viewsOf(asPatcher(ob)))
        object_notify(v, what, nullptr);
}

void jpatcher_notifybegintransaction(t_object *x, t_object *target)
{
    notifyTransaction(x, target, sym<"begintransaction">());
}

void jpatcher_notifyendtransaction(t_object *x, t_object *target)
{
    notifyTransaction(x, target, sym<"endtransaction">());
}

void jpatcher_redraw(t_object *ob)
{
    if (asPatcher(ob))
        defer(ob, asMethod(redrawDeferred), nullptr, 0, nullptr);
}

// Turns the redrawpending flags collected on boxes into one notification per flagged box, however
// many times a redraw was asked for since the last run.
void jpatcher_redrawqfn(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->boxlist)
        return;
    // Back to front; a box told to repaint may not unlink others meanwhile,
    // but a snapshot keeps the walk safe if it does.
    t_atom_long n = linklist_getsize(x->boxlist);
    if (n <= 0)
        return;
    std::vector<void *> boxes(static_cast<size_t>(n));
    // The count is taken again from what was really copied, so the loop can't read slots that were
    // not filled.
    n = linklist_makearray(x->boxlist, boxes.data(), n);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *o = static_cast<t_object *>(boxes[size_t(i)]);
        if (!o || !class_is_box(object_class(o)))
            continue;
        auto *b = reinterpret_cast<t_jbox *>(o);
        char pending = b->redrawpending;
        if (!pending)
            continue;
        // Cleared before the notification goes out. A redraw requested while views handle it sets
        // the flag anew and is picked up by the next run; clearing afterwards would lose it.
        b->redrawpending = 0;
        // Bit 0 decides the message: pending values 1 and 3 send "redrawcontents", 2 sends
        // "redraw".
        jpatcher_boxnotify(ob, o, symOf((pending & 1) ? "redrawcontents" : "redraw"));
    }
}

void jpatcher_redrawpendingnow(t_object *x) { jpatcher_redrawqfn(x); }

// Passes "dirty" from a patcher up through its parents, ending with the first one that has a
// nonzero pathid. For example, a subpatcher with pathid 0 inside a patcher with pathid 5 notifies
// both, and nothing above the second hears of it.
void jpatcher_updatedirty(t_object *ob)
{
    // Bounded: a corrupt parent chain must not hang.
    for (int depth = 0; ob && depth < 4096; ++depth) {
        t_jpatcher *x = asPatcher(ob);
        if (!x)
            return;
        jpatcher_patchernotify(ob, sym<"dirty">());
        if (x->pathid != 0)
            return;
        t_object *parent = jpatcher_get_parentpatcher(ob);
        // A patcher reported as its own parent would otherwise be notified 4096 times before the
        // depth limit ended the loop.
        if (parent == ob)
            return;
        ob = parent;
    }
}

void jpatcher_viewnotify(t_object *, t_object *, symbol *) {}

// The list holds pairs: a view at each even index and the argument for its "fadetinge" message
// right after it. The list is used up by this call, so the caller must not touch it again.
void jpatcher_fadetinges(t_linklist *list)
{
    if (!list)
        return;
    t_atom_long n = linklist_getsize(list);
    // Testing i + 1 skips an unpaired last entry: with 5 entries the pairs at 0 and 2 are sent and
    // index 4 is ignored.
    for (t_atom_long i = 0; i + 1 < n; i += 2) {
        auto *view = static_cast<t_object *>(linklist_getindex(list, i));
        void *answer = linklist_getindex(list, i + 1);
        if (view)
            object_method(view, sym<"fadetinge">(), answer);
    }
    // Chucking frees the list but not the views and arguments it points to.
    linklist_chuck(list);
}

// Tells whether this patcher is being built inside a loading event context. The answer is worked
// out once and cached in x->constructing: 0x20 means it has been looked up, 0x10 means yes.
// Starting from 0x01, a loading context gives 0x31 and no such context gives 0x21. Later calls
// reuse those bits, so a context opened afterwards doesn't change the answer. With bit 0 clear the
// result is 0 whatever the cached bits say.
long jpatcher_is_tlp_loading(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !(x->constructing & 1))
        return 0;
    if (!(x->constructing & 0xF0)) {
        for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
            if (ec->ec_class == EVENTCONTEXT_CLASS_LOADING) {
                x->constructing |= 0x10;
                break;
            }
        x->constructing |= 0x20;
    }
    return (x->constructing & 0x10) ? 1 : 0;
}

// ---- views ----

void jpatcher_linkview(t_object *ob, t_object *view)
{
    t_jpatcher *x = asPatcher(ob);
    if (x && view && x->viewlist && !x->freeing)
        linklist_append(x->viewlist, view);
}

// Creates a view with the patcher as first argument and the owner, if given, as second. The class
// is looked up first, so where no "patcherview" is registered the result is null and callers must
// expect that. Nothing is added to viewlist here; that is done by jpatcher_linkview.
t_object *jpatcher_makeview(t_object *ob, t_object *owner)
{
    if (!asPatcher(ob) || !class_findbyname(sym<"nobox">(), sym<"patcherview">()))
        return nullptr;
    t_atom av[2];
    atom_setobj(av, ob);
    long ac = 1;
    if (owner)
        atom_setobj(av + ac++, owner);
    return static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"patcherview">(), ac, av));
}

long jpatcher_getnumviews(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    return (x && x->viewlist) ? long(linklist_getsize(x->viewlist)) : 0;
}

// An index out of range gives null, which also makes jpatcher_getfirstview return null for a
// patcher with no views. Several methods below use that as their test for an open view.
t_object *jpatcher_getnthview(t_object *ob, long n)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->viewlist || n < 0 || n >= linklist_getsize(x->viewlist))
        return nullptr;
    return static_cast<t_object *>(linklist_getindex(x->viewlist, n));
}

t_object *jpatcher_getfirstview(t_object *x) { return jpatcher_getnthview(x, 0); }

long jpatcher_checkviewclass_cb(t_object *view)
{
    return view && object_attr_getlong(view, sym<"viewownswindow">()) != 0;
}

long jpatcher_getnumwindowviews(t_object *ob)
{
    long n = 0;
    for (t_object *v : viewsOf(asPatcher(ob)))
        n += jpatcher_checkviewclass_cb(v) ? 1 : 0;
    return n;
}

// With views open, the value goes to their attribute and the patcher's own field isn't written
// here. The field is set directly only when there is no view to take it.
void jpatcher_setzoomfactor(t_object *ob, double z)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    std::vector<t_object *> views = viewsOf(x);
    if (views.empty()) {
        x->zoomfactor = z;
        return;
    }
    for (t_object *v : views)
        object_attr_setfloat(v, sym<"zoomfactor">(), z);
}

void jpatcher_setpresentation(t_object *ob, long on)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    std::vector<t_object *> views = viewsOf(x);
    if (views.empty()) {
        // Kept as 0 or 1 so that it reads back as it was set.
        x->presentation = on ? 1 : 0;
        return;
    }
    // Reduced to 0 or 1 before it becomes a char: a long such as 256 would lose its high bits and
    // arrive as 0, switching presentation off.
    for (t_object *v : views)
        object_attr_setchar(v, sym<"presentation">(), on ? 1 : 0);
}

// ---- messages ----

void jpatcher_window(t_object *ob, symbol *, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return;
    symbol *what = atom_getsym(argv);
    if (what == sym<"linecount">()) {
        if (argc > 1 && atom_gettype(argv + 1) == A_LONG)
            x->legacylinecount = atom_getlong(argv + 1);
        return;
    }
    if (what == sym<"setfont">()) {
        if (argc < 2 || atom_gettype(argv + 1) != A_SYM || !x->fontstate)
            return;
        symbol *name = atom_getsym(argv + 1);
        t_int16 number;
        if (name == sym<"Sans Serif">()) {
            name = x->default_fontname;
            number = -200;
        } else {
            // No font map on this platform: names pass as they are.
            t_atom_long legacy = fontinfo_getnumber(name);
            // The number must fit a t_int16. A lookup result below 0 or above 32767, such as
            // 40000, is replaced by -100 instead of being cut to a wrong but valid-looking number.
            number = legacy >= 0 && legacy <= SHRT_MAX ? t_int16(legacy) : t_int16(-100);
        }
        x->fontstate->fontname = name;
        x->fontstate->fontnum = number;
        // The size is optional; without a numeric third argument the earlier fontsize stays in
        // force.
        if (argc > 2 && (atom_gettype(argv + 2) == A_LONG || atom_gettype(argv + 2) == A_FLOAT))
            x->fontstate->fontsize = atom_getfloat(argv + 2);
        return;
    }
    if (t_object *view = jpatcher_getfirstview(ob)) {
        // The view's "window" method gets the patcher ahead of the original arguments, so "size 0
        // 0 400 300" arrives as six atoms with the patcher at index 0.
        std::vector<t_atom> av(size_t(argc) + 1);
        atom_setobj(av.data(), ob);
        std::copy(argv, argv + argc, av.begin() + 1);
        object_method_typed(view, sym<"window">(), long(av.size()), av.data(), nullptr);
        return;
    }
    if (what == sym<"getsize">()) {
        // The symbol's thing holds the address of an outlet pointer, not the outlet, hence the
        // double indirection and the two null checks. If nothing is bound there at the time of the
        // call, the question goes unanswered.
        auto **cell = reinterpret_cast<t_outlet **>(gensym(THISPATCHER_OUT_NAME)->thing);
        t_outlet *out = cell ? *cell : nullptr;
        if (!out)
            return;
        t_atom r[5];
        atom_setsym(r, sym<"size">());
        // defrect stores left, top, width and height, but the reply gives corners: 100 80 400 300
        // is sent as "size 100 80 500 380". The sums are made before truncation to integers.
        atom_setlong(r + 1, t_atom_long(x->defrect[0]));
        atom_setlong(r + 2, t_atom_long(x->defrect[1]));
        atom_setlong(r + 3, t_atom_long(x->defrect[0] + x->defrect[2]));
        atom_setlong(r + 4, t_atom_long(x->defrect[1] + x->defrect[3]));
        outlet_anything(out, sym<"window">(), 5, r);
        return;
    }
    jpatcher_appendvismessage(ob, sym<"window">(), argc, argv);
    // In a converted patcher "nogrow" anywhere in the arguments also hides both bars at once,
    // since these are patcher fields and needn't wait for a view. The message itself has already
    // been kept.
    if (x->converted)
        for (long i = 0; i < argc; ++i)
            if (atom_gettype(argv + i) == A_SYM && atom_getsym(argv + i) == sym<"nogrow">()) {
                x->statusbarvisible = 0;
                x->toolbarvisible = 0;
                break;
            }
}

void jpatcher_selectbox(t_object *ob, symbol *, long argc, t_atom *argv)
{
    if (!asPatcher(ob) || argc < 1 || !argv)
        return;
    t_object *box = jpatcher_boxfromatom(ob, argv);
    if (!box)
        return;
    // With a view the box is opened for editing straight away. The region bounds are passed as
    // pointer-sized values because object_method takes untyped arguments.
    if (t_object *view = jpatcher_getfirstview(ob)) {
        object_method(view, sym<"begineditbox">(), box);
        object_method(view, sym<"seteditboxhighlightedregion">(), reinterpret_cast<void *>(0L),
                      reinterpret_cast<void *>(-1L));
        return;
    }
    // The moniker finds the box again when the view opens, even after
    // boxes were renamed; the kept message owns it.
    t_dictionary *moniker = jpatcher_monikerforobject(ob, box);
    if (!moniker)
        return;
    t_atom a;
    atom_setobj(&a, moniker);
    // On replay the message comes back to jpatcher_selectbox with the moniker as its argument, and
    // jpatcher_boxfromatom has to turn it into the box again.
    jpatcher_appendvismessage(ob, sym<"selectbox">(), 1, &a);
}

// The result reports only whether there was a patcher and an argument. An atom that carries a null
// object sends nothing and still returns 0.
long jpatcher_grabfocus(t_object *ob, symbol *, long argc, t_atom *argv)
{
    if (!asPatcher(ob) || argc < 1 || !argv)
        return -1;
    auto *o = static_cast<t_object *>(atom_getobj(argv));
    if (o)
        jpatcher_boxnotify(ob, o, sym<"grabfocus">());
    return 0;
}

void jpatcher_setgridsize(t_object *ob, double gx, double gy)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || (gx == x->gridsize[0] && gy == x->gridsize[1]))
        return;
    // Each axis is judged alone, and a value of 1 or less leaves the old spacing. Setting 0.5 and
    // 20 on a 15 by 15 grid gives 15 by 20.
    if (gx > 1)
        x->gridsize[0] = gx;
    if (gy > 1)
        x->gridsize[1] = gy;
    jpatcher_patchernotify(ob, sym<"snaptogrid">());
}

void jpatcher_setbgcolor(t_object *ob, t_jrgba *c)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !c)
        return;
    x->bgcolor = *c;
    jpatcher_patchernotify(ob, sym<"bgcolor">());
    // Views hear through patchernotify, while this reaches objects attached to the patcher. They
    // are given the address of the patcher's own copy, not the caller's colour, which may be a
    // temporary.
    object_notify(x, sym<"bgcolor">(), &x->bgcolor);
}

long jpatcher_setopenrect(t_object *ob, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || argc < 4 || !argv)
        return -1;
    for (int i = 0; i < 4; ++i)
        x->openrect[i] = atom_getfloat(argv + i);
    jpatcher_patchernotify(ob, sym<"redraw">());
    return 0;
}

void jpatcher_setbglocked(t_object *ob, char locked)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    x->bglocked = locked;
    jpatcher_patchernotify(ob, sym<"bglocked">());
}

void jpatcher_clear_obtrusiveerror(t_object *ob, long index)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->obtrusiveerrors)
        return;
    kiv::patcher::dismissErrorEntry(x, index);
    jpatcher_patchernotify(ob, sym<"obtrusiveerror">());
}

void jpatcher_clearall_obtrusiveerrors(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->obtrusiveerrors)
        return;
    // Entry 0 is dismissed over and over, so the loop ends only because each dismissal shortens
    // the list. The field is read anew on each pass and again afterwards, in case dismissing an
    // entry clears it. Views get one "obtrusiveerror" message per entry.
    while (x->obtrusiveerrors && linklist_getsize(x->obtrusiveerrors) > 0)
        jpatcher_clear_obtrusiveerror(ob, 0);
    if (x->obtrusiveerrors) {
        object_free(x->obtrusiveerrors); // the list too, not only its entries
        x->obtrusiveerrors = nullptr;
    }
}

// The kept messages own the monikers they carry.
static void freeVisMessages(t_linklist *ll)
{
    t_atom_long n = linklist_getsize(ll);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *a = static_cast<t_atomarray *>(linklist_getindex(ll, i));
        long ac = 0;
        t_atom *av = nullptr;
        if (a && atomarray_getatoms(a, &ac, &av) == KERNEL_ERR_NONE)
            for (long k = 1; k < ac; ++k)
                if (atom_gettype(av + k) == A_OBJ) {
                    auto *o = static_cast<t_object *>(atom_getobj(av + k));
                    if (o && object_classname(o) == sym<"dictionary">())
                        object_free(o);
                }
    }
    object_free(ll);
}

// The kept messages are a list of atom arrays (selector first), standing
// for the command group until the undo classes exist; freed with the patcher.
void jpatcher_appendvismessage(t_object *ob, symbol *message, long count, t_atom *atoms)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !message || count < 0 || (count > 0 && !atoms))
        return;
    if (!x->pendingvis) {
        t_linklist *ll = linklist_new();
        if (!ll)
            return;
        x->pendingvis = reinterpret_cast<t_object *>(ll);
    }
    std::vector<t_atom> av(size_t(count) + 1);
    atom_setsym(av.data(), message);
    std::copy(atoms, atoms + count, av.begin() + 1);
    if (t_atomarray *a = atomarray_new(long(av.size()), av.data()))
        linklist_append(reinterpret_cast<t_linklist *>(x->pendingvis), a);
}

long jpatcher_getnumvismessages(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    return (x && x->pendingvis) ? long(linklist_getsize(reinterpret_cast<t_linklist *>(x->pendingvis))) : 0;
}

// Replays the kept messages to the patcher, not to a view, so each goes through its normal method
// and is forwarded if a view now exists. It should therefore run after the first view has been
// linked; before that, "window" and "selectbox" just queue themselves again.
void jpatcher_runvismessages(t_object *ob)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x || !x->pendingvis)
        return;
    // Taken off first: a replayed message without a view may append again.
    auto *ll = reinterpret_cast<t_linklist *>(x->pendingvis);
    x->pendingvis = nullptr;
    t_atom_long n = linklist_getsize(ll);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *a = static_cast<t_atomarray *>(linklist_getindex(ll, i));
        long ac = 0;
        t_atom *av = nullptr;
        if (a && atomarray_getatoms(a, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && atom_gettype(av) == A_SYM)
            object_method_typed(ob, atom_getsym(av), ac - 1, av + 1, nullptr);
    }
    // Freed only after the loop, since av points into the arrays held by the list. A "selectbox"
    // that was queued again asked for a moniker anew and doesn't reuse the atom freed here.
    freeVisMessages(ll);
}

// Discards the kept messages without replaying them, along with the monikers they own.
void jpatcher_dropvismessages(t_jpatcher *x)
{
    if (!x || !x->pendingvis)
        return;
    auto *ll = reinterpret_cast<t_linklist *>(x->pendingvis);
    x->pendingvis = nullptr;
    freeVisMessages(ll);
}

} // extern "C"

// ---- message wrappers ----

namespace {

// Methods registered on the class receive a t_jpatcher, whereas the public functions take the
// t_object at its head; these wrappers bridge the two.
void patchernotifyM(t_jpatcher *x, symbol *message) { jpatcher_patchernotify(&x->ob, message); }
void *makeviewM(t_jpatcher *x, t_object *owner) { return jpatcher_makeview(&x->ob, owner); }
void *getnthviewM(t_jpatcher *x, long n) { return jpatcher_getnthview(&x->ob, n); }
void windowM(t_jpatcher *x, symbol *s, long ac, t_atom *av) { jpatcher_window(&x->ob, s, ac, av); }
void selectboxM(t_jpatcher *x, symbol *s, long ac, t_atom *av) { jpatcher_selectbox(&x->ob, s, ac, av); }
// The answer (-1 without a box) is the message's result.
void *grabfocusM(t_jpatcher *x, symbol *s, long ac, t_atom *av)
{
    return reinterpret_cast<void *>(jpatcher_grabfocus(&x->ob, s, ac, av));
}
// Sends "title" just as settitleM does, so a change of name also refreshes the tab through
// jpatcher_patchernotify. A null symbol is stored as the empty one, keeping the field non-null.
void setnameM(t_jpatcher *x, symbol *s)
{
    x->name = s ? s : sym<"">();
    jpatcher_patchernotify(&x->ob, sym<"title">());
}
void settitleM(t_jpatcher *x, symbol *s)
{
    x->title = s ? s : sym<"">();
    jpatcher_patchernotify(&x->ob, sym<"title">());
}
void snaptogridNotifyM(t_jpatcher *x) { jpatcher_patchernotify(&x->ob, sym<"snaptogrid">()); }
void setbglockM(t_jpatcher *x, long v) { jpatcher_setbglocked(&x->ob, char(v)); }

// Accepts null so that a patcher without a parent or project ignores the request.
void visAt(t_object *o)
{
    if (o)
        object_method(o, sym<"vis">());
}
void openparentM(t_jpatcher *x) { visAt(jpatcher_get_parentpatcher(&x->ob)); }
void opentoppatcherM(t_jpatcher *x) { visAt(jpatcher_get_toppatcher(&x->ob)); }
void showprojectM(t_jpatcher *x) { visAt(x->project); }

// Deferred steps: the patcher may be gone by then, and a pending call
// owned by it dies with it.
void frontStep(t_object *ob, symbol *, short, t_atom *)
{
    // Showing makes no view without a GUI: the patcher's "vis" decides.
    object_method(ob, sym<"vis">());
}
void selectStep(t_object *ob, symbol *, short, t_atom *)
{
    // The window system answers which view is frontmost; without one no
    // view of this patcher can be it.
    (void)ob;
}
void disposeStep(t_object *ob, symbol *, short, t_atom *)
{
    t_jpatcher *x = asPatcher(ob);
    if (!x)
        return;
    // A patcher held in a box goes by freeing that box; freeing the patcher alone would leave the
    // box pointing at it. This runs as a deferred step because the patcher must not vanish while
    // its own "dispose" method is still executing.
    object_free(x->box ? x->box : ob);
}
void frontM(t_jpatcher *x) { defer_low(x, asMethod(frontStep), nullptr, 0, nullptr); }
void selectM(t_jpatcher *x) { defer_low(x, asMethod(selectStep), nullptr, 0, nullptr); }
void disposeM(t_jpatcher *x) { defer_low(x, asMethod(disposeStep), nullptr, 0, nullptr); }

} // namespace

// The type lists must agree with the wrappers' parameters, as asMethod has removed the types.
// A_CANT entries are called from C with raw arguments and can't be reached by typed messages.
// "window" and "selectbox" have to stay A_GIMME, because jpatcher_runvismessages replays them with
// object_method_typed.
void jpatcher_notify_addmethods(t_class *c)
{
    class_addmethod(c, asMethod(patchernotifyM), "patchernotify", A_CANT, 0);
    class_addmethod(c, asMethod(makeviewM), "makeview", A_CANT, 0);
    class_addmethod(c, asMethod(getnthviewM), "getnthview", A_CANT, 0);
    class_addmethod(c, asMethod(windowM), "window", A_GIMME, 0);
    class_addmethod(c, asMethod(selectboxM), "selectbox", A_GIMME, 0);
    class_addmethod(c, asMethod(grabfocusM), "grabfocus", A_GIMME, 0);
    class_addmethod(c, asMethod(frontM), "front", 0);
    class_addmethod(c, asMethod(frontM), "frontnocheck", 0);
    class_addmethod(c, asMethod(selectM), "select", 0);
    class_addmethod(c, asMethod(disposeM), "dispose", 0);
    class_addmethod(c, asMethod(openparentM), "openparent", A_CANT, 0);
    class_addmethod(c, asMethod(opentoppatcherM), "opentoppatcher", A_CANT, 0);
    class_addmethod(c, asMethod(showprojectM), "showproject", A_CANT, 0);
    class_addmethod(c, asMethod(setnameM), "setname", A_CANT, 0);
    class_addmethod(c, asMethod(settitleM), "settitle", A_CANT, 0);
    class_addmethod(c, asMethod(snaptogridNotifyM), "snaptogrid_notify", A_CANT, 0);
    class_addmethod(c, asMethod(setbglockM), "setbglock", A_LONG, 0);
}
