// What the view passes between the patcher model and its canvas: the three
// notification tables, the view's own notify method, the drawing bridge,
// the canvas-bridge messages and the selection attributes.
#include "jpatcherlib/windows/patcherview_private.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherToolbarComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;
using kiv::view::asView;

namespace {

using Canvas = kiv::PatcherComponent;
using Handler = void (Canvas::*)(t_object *);

// One row of the box dispatch: the canvas method to run, and the message for the view's own
// observers, with the box as its data. The two are independent and either may be null. For
// example, "free" runs boxnotify_free and then sends "boxnotify_freeobject", "color" runs its
// handler and sends nothing, and "varname_set" does neither.
struct Entry {
    Handler handler;
    symbol *observers; // what the view's observers hear after the canvas, or null
};

// Names not in a table are ignored; a null handler reaches no canvas
// operation ("varname_set", "varname_unset").
const std::unordered_map<symbol *, Entry> &boxTable()
{
    // Built on the first call, so the symbols are looked up at the first notification and not
    // while the program loads. Keys are compared as pointers, not as text, so an incoming name
    // matches only if it is the very symbol that sym<> returns.
    static const std::unordered_map<symbol *, Entry> table = {
        {sym<"patching_rect">(), {&Canvas::boxnotify_rect, nullptr}},
        {sym<"hidden">(), {&Canvas::boxnotify_hidden, nullptr}},
        {sym<"varname_set">(), {nullptr, nullptr}},
        {sym<"varname_unset">(), {nullptr, nullptr}},
        {sym<"canhilite">(), {&Canvas::boxnotify_canhilite, nullptr}},
        {sym<"background">(), {&Canvas::boxnotify_background, nullptr}},
        {sym<"ignoreclick">(), {&Canvas::boxnotify_ignoreclick, nullptr}},
        {sym<"newobject">(), {&Canvas::boxnotify_newobject, sym<"boxnotify_newobject">()}},
        {sym<"free">(), {&Canvas::boxnotify_free, sym<"boxnotify_freeobject">()}},
        {sym<"redraw">(), {&Canvas::boxnotify_redraw, nullptr}},
        {sym<"redrawcontents">(), {&Canvas::boxnotify_redrawcontents, nullptr}},
        {sym<"color">(), {&Canvas::boxnotify_color, nullptr}},
        {sym<"textmargins">(), {&Canvas::boxnotify_textmargins, nullptr}},
        {sym<"grabfocus">(), {&Canvas::boxnotify_grabfocus, nullptr}},
        {sym<"zorder">(), {&Canvas::boxnotify_zorder, sym<"boxnotify_zorder">()}},
        {sym<"outline">(), {&Canvas::boxnotify_outline, nullptr}},
        {sym<"fontchanged">(), {&Canvas::boxnotify_fontchanged, nullptr}},
        {sym<"inletoutlet">(), {&Canvas::boxnotify_inletoutlet, nullptr}},
        {sym<"presentation_rect">(), {&Canvas::boxnotify_presentation_rect, nullptr}},
        {sym<"presentation">(), {&Canvas::boxnotify_presentation, nullptr}},
        {sym<"opaque">(), {&Canvas::boxnotify_opaque, nullptr}},
        {sym<"useimagebuffer">(), {&Canvas::boxnotify_useimagebuffer, nullptr}},
        {sym<"annotation">(), {&Canvas::boxnotify_annotation, nullptr}},
        {sym<"textchanged">(), {&Canvas::boxnotify_textchanged, nullptr}},
        {sym<"textcolor">(), {&Canvas::boxnotify_textcolor, nullptr}},
        {sym<"readonly">(), {&Canvas::boxnotify_readonly, nullptr}},
        {sym<"wordwrap">(), {&Canvas::boxnotify_wordwrap, nullptr}},
        {sym<"useellipsis">(), {&Canvas::boxnotify_useellipsis, nullptr}},
        {sym<"autoscroll">(), {&Canvas::boxnotify_autoscroll, nullptr}},
        {sym<"wantsreturn">(), {&Canvas::boxnotify_wantsreturn, nullptr}},
        {sym<"wantstab">(), {&Canvas::boxnotify_wantstab, nullptr}},
        {sym<"showcaption">(), {&Canvas::boxnotify_showcaption, nullptr}},
        {sym<"hidecaption">(), {&Canvas::boxnotify_hidecaption, nullptr}},
        {sym<"editonclick">(), {&Canvas::boxnotify_editonclick, nullptr}},
    };
    return table;
}

// Line names need no observer message, so the table maps straight to the canvas method. No row may
// hold a null handler here, because linenotifyM calls what it finds without a check.
const std::unordered_map<symbol *, Handler> &lineTable()
{
    static const std::unordered_map<symbol *, Handler> table = {
        {sym<"linechanged">(), &Canvas::linenotify_linechanged},
        {sym<"color">(), &Canvas::linenotify_color},
        {sym<"hidden">(), &Canvas::linenotify_hidden},
        {sym<"newobject">(), &Canvas::linenotify_newobject},
        {sym<"free">(), &Canvas::linenotify_free},
        {sym<"addwiretap">(), &Canvas::linenotify_addwiretap},
        {sym<"removewiretap">(), &Canvas::linenotify_removewiretap},
        {sym<"pulsate">(), &Canvas::linenotify_pulsate},
        {sym<"watchpoint_gotmessage">(), &Canvas::linenotify_watchpoint_gotmessage},
    };
    return table;
}

// Gives null for an atom that is not a symbol, so callers reject a malformed notification with the
// same test they use for a missing name.
symbol *nameOf(const t_atom *a) { return atom_gettype(a) == A_SYM ? atom_getsym(a) : nullptr; }

// Expects two atoms, the notification's name and the box. The order is canvas, then find, then
// observers, so an observer that asks the canvas about a new box finds it already handled there. A
// missing canvas skips only the first of these steps.
void boxnotifyM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return;
    symbol *name = nameOf(av);
    auto *box = static_cast<t_object *>(atom_getobj(av + 1));
    if (!name || !box)
        return;
    const auto &table = boxTable();
    auto it = table.find(name);
    if (it == table.end())
        return;
    // Both tests are needed: the view may have no canvas, and calling through a null member
    // pointer is undefined.
    if (x->canvas && it->second.handler)
        (x->canvas->*(it->second.handler))(box);
    // Only these two names change which boxes exist. This runs even without a canvas.
    if (name == sym<"newobject">() || name == sym<"free">())
        kiv::view::noteFindContentChanged(x);
    if (it->second.observers)
        object_notify(x, it->second.observers, box);
}

// Takes the same two atoms as boxnotifyM, but the canvas is the sole receiver, so without one
// there is nothing to do and the method leaves early.
void linenotifyM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av || !x->canvas)
        return;
    symbol *name = nameOf(av);
    auto *line = static_cast<t_object *>(atom_getobj(av + 1));
    if (!name || !line)
        return;
    const auto &table = lineTable();
    if (auto it = table.find(name); it != table.end())
        (x->canvas->*(it->second))(line);
}

// Copies the patcher's attribute of the name into the view's.
void follow(t_patcherview *x, symbol *name)
{
    long n = 0;
    t_atom *a = nullptr;
    // The value is written through the view's own attribute, so whatever its setter does happens
    // as for any other change. A failed read or an empty value leaves the view's attribute as it
    // was.
    if (x->patcher && object_attr_getvalueof(x->patcher, name, &n, &a) == KERNEL_ERR_NONE && n > 0 && a)
        object_attr_setvalueof(x, name, n, a);
    // The getter allocates the array and this function owns it. The test stands outside the branch
    // above so that an array is also released when the read failed or gave no atoms.
    if (a)
        sysmem_freeptr(a);
}

// Only the name in the first atom is used. Some names go to the canvas or the frame, some change
// the view itself, and an unknown name falls through the chain without effect. Canvas and frame
// are tested separately in the branches, since either can be absent.
void patchernotifyM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    symbol *name = nameOf(av);
    if (!name)
        return;
    Canvas *canvas = x->canvas;
    if (name == sym<"redraw">() || name == sym<"snaptogrid">()) {
        if (canvas)
            canvas->repaint();
    } else if (name == sym<"title">()) {
        // No value is stored here: the view's title is only announced as changed, so that those
        // who watch it read it again.
        kiv::view::attrModified(x, sym<"title">());
    } else if (name == sym<"rect">()) {
        if (canvas)
            canvas->patchernotify_rect();
    } else if (name == sym<"bgcolor">()) {
        if (canvas)
            canvas->patchernotify_bgcolor();
    } else if (name == sym<"free">()) {
        if (canvas)
            canvas->patchernotify_free();
        // The canvas must hear first, while the view still exists. After this call x is gone, so
        // nothing behind the chain may touch it.
        object_free(x);
    } else if (name == sym<"vis">()) {
        kiv::view::show(x, 1);
    } else if (name == sym<"invis">()) {
        kiv::view::hide(x);
    } else if (name == sym<"bglocked">()) {
        if (canvas)
            canvas->patchernotify_bglocked();
    } else if (name == sym<"imbed">()) {
        if (x->windowobject)
            object_method(x->windowobject, sym<"imbed">());
        // Announced whether or not there is a window object to pass "imbed" to.
        kiv::view::attrModified(x, sym<"title">());
    } else if (name == sym<"toolbarvisible">() || name == sym<"enablehscroll">() || name == sym<"enablevscroll">() ||
               name == sym<"toolbarid">()) {
        follow(x, name);
    } else if (name == sym<"obtrusiveerror">()) {
        if (x->frame)
            x->frame->updateObtrusiveErrors();
    } else if (name == sym<"tabschanged">()) {
        if (x->frame)
            x->frame->updateTabs();
    }
    // "filepath" does nothing.
}

// Hears from objects the view is attached to. The result is null for every message.
void *notifyM(t_patcherview *x, symbol *, symbol *msg, void *sender, void *)
{
    // The view keeps a bare pointer to its explorer target. Clearing it when that object is freed
    // prevents later use of a dead pointer; the comparison keeps other senders' "free" from
    // clearing it.
    if (msg == sym<"free">() && sender && sender == x->explorertarget)
        x->explorertarget = nullptr;
    if ((msg == sym<"begintransaction">() || msg == sym<"endtransaction">()) && x->frame)
        if (auto *toolbar = x->frame->getToolbar())
            toolbar->updateTimer();
    return nullptr;
}

// This and the next method store nothing. They only mark the attribute as modified, so the caller
// must have made the change before it sends the message.
void resizenotifyM(t_patcherview *x) { kiv::view::attrModified(x, sym<"rect">()); }
void visiblecanvasrectnotifyM(t_patcherview *x) { kiv::view::attrModified(x, sym<"visiblecanvasrect">()); }

// ---- canvas bridge ----

template <typename T>
void *answer(T **out, T *value)
{
    if (out)
        *out = value;
    return value;
}

// Shared lookup for the box methods below. It gives null without a canvas, without a box, or when
// the canvas has no component for the box, so they need just one test.
kiv::BoxComponent *boxComponent(t_patcherview *x, t_object *box)
{
    return x->canvas && box ? x->canvas->boxComponentFromBox(box) : nullptr;
}

void *getcomponentM(t_patcherview *x, juce::Component **out)
{
    // An owner that has the method decides alone, even if it answers null. Its returned value is
    // written over whatever it put in out, so the two agree; filling out without returning the
    // component is not enough.
    if (x->owner && zgetfn(x->owner, sym<"getcomponent">()))
        return answer(out, static_cast<juce::Component *>(object_method(x->owner, sym<"getcomponent">(), out)));
    // The frame is preferred as the outer component and the canvas is the fallback. The cast gives
    // both branches of the conditional one common type.
    return answer<juce::Component>(out, x->frame ? static_cast<juce::Component *>(x->frame) : x->canvas);
}

void *patchercomponentM(t_patcherview *x, juce::Component **out) { return answer<juce::Component>(out, x->canvas); }

void *patchercontentcomponentM(t_patcherview *x, juce::Component **out)
{
    return answer<juce::Component>(out, x->canvas ? x->canvas->getContentComponent() : nullptr);
}

void *getframecomponentM(t_patcherview *x, juce::Component **out)
{
    return answer<juce::Component>(out, x->frame);
}

void *boxcomponentM(t_patcherview *x, t_object *box, juce::Component **out)
{
    return answer<juce::Component>(out, boxComponent(x, box));
}

void *getcontainedcomponentM(t_patcherview *x, t_object *box, juce::Component **out)
{
    kiv::BoxComponent *bc = boxComponent(x, box);
    return answer(out, bc ? bc->getContainedComponent() : nullptr);
}

void *setcontainedcomponentM(t_patcherview *x, t_object *box, juce::Component *component)
{
    if (kiv::BoxComponent *bc = boxComponent(x, box))
        bc->setContainedComponent(component);
    return nullptr;
}

void *getboxlayerM(t_patcherview *x, t_object *box, symbol *name)
{
    kiv::BoxComponent *bc = boxComponent(x, box);
    return bc ? bc->getLayer(name, true) : nullptr;
}

// Packs a number into a pointer-sized result. Going through intptr_t widens it with its sign where
// long is narrower than a pointer, as on 64-bit Windows, so -1 still reads as -1 when the caller
// converts it back.
void *asLong(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

void *invalidateboxlayerM(t_patcherview *x, t_object *box, symbol *name)
{
    kiv::BoxComponent *bc = boxComponent(x, box);
    // The canvas component's own result is passed on; -1 stands for a box that has no component
    // here.
    return bc ? asLong(bc->invalidateLayer(name)) : asLong(-1);
}

void *removeboxlayerM(t_patcherview *x, t_object *box, symbol *name)
{
    kiv::BoxComponent *bc = boxComponent(x, box);
    return bc ? asLong(bc->removeLayer(name)) : asLong(-1);
}

void *invalidateallboxlayersM(t_patcherview *x, t_object *box)
{
    kiv::BoxComponent *bc = boxComponent(x, box);
    if (!bc)
        return asLong(-1);
    bc->invalidateAllLayers();
    return asLong(0);
}

void selectM(t_patcherview *x)
{
    if (x->canvas)
        x->canvas->grabKeyboardFocus();
}

void *disableuiM(t_patcherview *x, long flag)
{
    if (x->canvas)
        x->canvas->setPatcherDisabled(flag != 0);
    return asLong(0);
}

void dragactiveM(t_patcherview *x, long value)
{
    if (x->canvas)
        x->canvas->setDragAndDropActive(value);
}

// The point matters only when flag is nonzero; hiding ignores it.
void showtargetM(t_patcherview *x, long flag, long px, long py)
{
    if (!x->canvas)
        return;
    if (flag)
        x->canvas->showTarget(int(px), int(py));
    else
        x->canvas->hideTarget();
}

// Starts editing with the given text, whereas begineditboxM passes a null text to the same canvas
// call. The box comes as a direct pointer here, not as an atom to resolve.
void insertboxtextM(t_patcherview *x, t_object *box, const char *text)
{
    if (x->canvas && box)
        x->canvas->beginEditBox(box, text);
}

// Highlights several boxes with one overlay around their common span. The array actions, when
// given, must run parallel to boxes with at least count atoms. With three boxes, of which one does
// not resolve and one highlights itself, the overlay covers only the third.
void *tingeM(t_patcherview *x, long count, t_atom *boxes, t_atom *actions, long highlight, long fade, long keep)
{
    if (!x->canvas || count <= 0 || !boxes)
        return nullptr;
    std::vector<t_atom> collected;
    collected.reserve(size_t(count));
    for (long i = 0; i < count; ++i) {
        t_object *box = jpatcher_boxfromatom(x->patcher, boxes + i);
        if (!box)
            continue;
        // The box is offered its own action atom and may hand back a component. If it does, it is
        // left out of the span, or it would be highlighted twice.
        juce::Component *own = nullptr;
        object_method(box, sym<"tingeaction">(), actions ? actions + i : nullptr, &own);
        if (own)
            continue; // it highlighted itself
        t_object *b = nullptr;
        // The object stored under "#B" is used for the span when there is one; otherwise the box
        // stands for itself.
        if (object_obex_lookup(box, sym<"#B">(), &b) != KERNEL_ERR_NONE || !b)
            b = box;
        t_atom a;
        atom_setobj(&a, b);
        collected.push_back(a);
    }
    if (collected.empty())
        return nullptr;
    // Starts as an empty rectangle, so a span call that fills in nothing ends at the size test
    // below and no overlay is made.
    t_rect r{0, 0, 0, 0};
    jpatcher_boxspan(x->patcher, &x->ob, long(collected.size()), collected.data(), &r);
    if (r.width <= 0 || r.height <= 0)
        return nullptr;
    kiv::TingeComponent *tinge = x->canvas->tinge(&r, highlight != 0, fade != 0, keep != 0);
    // The caller gets the overlay only if it asked to keep it, and can then pass it to fadetingeM.
    // Otherwise null is returned even though an overlay was shown.
    return keep ? tinge : nullptr;
}

void fadetingeM(t_patcherview *x, void *tinge)
{
    if (x->canvas)
        x->canvas->fadeTinge(tinge);
}

// ---- file drags from the desktop ----
// The canvas sends these with the point in canvas units and the files as
// symbol atoms; the owner, when it has the method, decides.

using OwnerDrag = t_atom_long (*)(t_object *owner, t_object *view, t_pt pt, long count, t_atom *atoms);

// Answers 0 when there is no owner or it lacks the method. The method must have exactly the
// OwnerDrag signature, with the point passed by value, since calling a function through a pointer
// of another type is undefined.
t_atom_long toOwner(t_patcherview *x, symbol *message, t_pt pt, long count, t_atom *atoms)
{
    method m = x->owner ? zgetfn(x->owner, message) : nullptr;
    if (!m)
        return 0;
    return reinterpret_cast<OwnerDrag>(reinterpret_cast<void (*)()>(m))(x->owner, &x->ob, pt, count, atoms);
}

t_atom_long isinterestedinfiledragM(t_patcherview *x, t_pt pt, long count, t_atom *atoms)
{
    if (!x->owner)
        return 0;
    // The owner's explicit answer wins, even when it is 0. An owner that has only "dropfiles"
    // counts as interested and gets 1, and its missing "dragenter" or "dragmove" then simply gives
    // 0 in toOwner.
    if (zgetfn(x->owner, sym<"isinterestedinfiledrag">()))
        return toOwner(x, sym<"isinterestedinfiledrag">(), pt, count, atoms);
    return zgetfn(x->owner, sym<"dropfiles">()) ? 1 : 0;
}

t_atom_long dragenterM(t_patcherview *x, t_pt pt, long count, t_atom *atoms)
{
    return toOwner(x, sym<"dragenter">(), pt, count, atoms);
}
t_atom_long dragmoveM(t_patcherview *x, t_pt pt, long count, t_atom *atoms)
{
    return toOwner(x, sym<"dragmove">(), pt, count, atoms);
}
t_atom_long dragexitM(t_patcherview *x, t_pt pt, long count, t_atom *atoms)
{
    return toOwner(x, sym<"dragexit">(), pt, count, atoms);
}
t_atom_long dropfilesM(t_patcherview *x, t_pt pt, long count, t_atom *atoms)
{
    return toOwner(x, sym<"dropfiles">(), pt, count, atoms);
}

// ---- in-place text editing ----

void begineditboxM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || !x->canvas)
        return;
    if (t_object *box = jpatcher_boxfromatom(x->patcher, av))
        x->canvas->beginEditBox(box, nullptr);
}

void endeditboxM(t_patcherview *x, symbol *, long, t_atom *)
{
    if (x->canvas)
        x->canvas->endEditBox();
}

void seteditboxcaretpositionM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && av && x->canvas)
        x->canvas->setEditBoxCaretPosition(long(atom_getlong(av)));
}

// Needs both ends of the region; a message with a single number is ignored.
void seteditboxhighlightedregionM(t_patcherview *x, symbol *, long ac, t_atom *av)
{
    if (ac >= 2 && av && x->canvas)
        x->canvas->setEditBoxHighlightedRegion(long(atom_getlong(av)), long(atom_getlong(av + 1)));
}

// ---- selection attributes ----

t_object *editBox(t_patcherview *x)
{
    kiv::BoxComponent *bc = x->canvas ? x->canvas->getCurrentEditBox() : nullptr;
    return bc ? bc->getBox() : nullptr;
}

// The owner's attribute of the name when it has one, else the canvas's
// selected boxes.
t_atom_long selectionOf(t_patcherview *x, symbol *name, long *ac, t_atom **av)
{
    if (x->owner && object_attr_get(x->owner, name)) {
        long n = 0;
        t_atom *got = nullptr;
        if (object_attr_getvalueof(x->owner, name, &n, &got) != KERNEL_ERR_NONE) {
            if (got)
                sysmem_freeptr(got);
            return -1;
        }
        *ac = n;
        *av = got;
        return 0;
    }
    *ac = 0;
    *av = nullptr;
    if (x->canvas)
        x->canvas->getSelectedBoxes(ac, av, 0, 0);
    return 0;
}

// Copies the list into the getter's atoms (the caller's buffer when it is
// large enough, else a new one) and frees the list.
t_atom_long giveBack(long n, t_atom *got, long *ac, t_atom **av)
{
    if (n <= 0) {
        if (got)
            sysmem_freeptr(got);
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    kernel_err e = atom_alloc_array(n, ac, av, &alloc);
    if (e == KERNEL_ERR_NONE && *av)
        std::copy(got, got + n, *av);
    // Freed after the copy, and also when the allocation failed, so the error path does not leak
    // the list.
    sysmem_freeptr(got);
    return e == KERNEL_ERR_NONE ? 0 : -1;
}

t_atom_long selectedboxesGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    long n = 0;
    t_atom *got = nullptr;
    if (selectionOf(x, sym<"selectedboxes">(), &n, &got) != 0)
        return -1;
    return giveBack(n, got, ac, av);
}

t_atom_long selectedboxesSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (x->canvas)
        x->canvas->setSelectedBoxes(ac, av);
    return 0;
}

// Tries three targets in turn: the box being edited, then the selection, then the patcher. A
// success therefore always gives at least one atom. Two selected boxes give two atoms; with
// nothing edited or selected, the single atom holds the patcher.
t_atom_long fonttargetGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    long n = 0;
    t_atom *got = nullptr;
    if (t_object *editing = editBox(x)) {
        // Allocated with sysmem even for one atom, because giveBack releases its list with
        // sysmem_freeptr.
        got = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!got)
            return -1;
        atom_setobj(got, editing);
        return giveBack(1, got, ac, av);
    }
    if (selectionOf(x, sym<"fonttarget">(), &n, &got) != 0)
        return -1;
    if (n > 0 && got)
        return giveBack(n, got, ac, av);
    // An empty selection can still come with an array, which must go before got is reused for the
    // patcher.
    if (got)
        sysmem_freeptr(got);
    got = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    if (!got)
        return -1;
    atom_setobj(got, x->patcher);
    return giveBack(1, got, ac, av);
}

// Asks only the canvas, never the owner. Without a canvas the zero count passes through giveBack
// as an empty list.
t_atom_long selectedlinesGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    long n = 0;
    t_atom *got = nullptr;
    if (x->canvas)
        x->canvas->getSelectedLines(&n, &got);
    return giveBack(n, got, ac, av);
}

t_atom_long selectedlinesSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (x->canvas)
        x->canvas->setSelectedLines(ac, av);
    return 0;
}

// When no box is being edited the getter succeeds with a count of 0 rather than reporting an
// error.
t_atom_long editboxGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    t_object *editing = editBox(x);
    if (!editing)
        return giveBack(0, nullptr, ac, av);
    auto *got = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    if (!got)
        return -1;
    atom_setobj(got, editing);
    return giveBack(1, got, ac, av);
}

} // namespace

namespace kiv::view {

// as_method erases the function's type, so the compiler cannot check these pairs. A_GIMME entries
// must take the symbol, count and atoms. A_CANT entries are called from C code with plain
// arguments, and a caller must match the parameters exactly, so changing a signature above means
// changing its callers as well.
void addNotifyMethods(t_class *c)
{
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(boxnotifyM), "boxnotify", A_GIMME, 0);
    class_addmethod(c, M(linenotifyM), "linenotify", A_GIMME, 0);
    class_addmethod(c, M(patchernotifyM), "patchernotify", A_GIMME, 0);
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(resizenotifyM), "resizenotify", A_CANT, 0);
    class_addmethod(c, M(visiblecanvasrectnotifyM), "visiblecanvasrectnotify", A_CANT, 0);
    class_addmethod(c, M(getcomponentM), "getcomponent", A_CANT, 0);
    class_addmethod(c, M(patchercomponentM), "patchercomponent", A_CANT, 0);
    class_addmethod(c, M(patchercontentcomponentM), "patchercontentcomponent", A_CANT, 0);
    class_addmethod(c, M(getframecomponentM), "getframecomponent", A_CANT, 0);
    class_addmethod(c, M(boxcomponentM), "boxcomponent", A_CANT, 0);
    class_addmethod(c, M(getcontainedcomponentM), "getcontainedcomponent", A_CANT, 0);
    class_addmethod(c, M(setcontainedcomponentM), "setcontainedcomponent", A_CANT, 0);
    class_addmethod(c, M(getboxlayerM), "getboxlayer", A_CANT, 0);
    class_addmethod(c, M(invalidateboxlayerM), "invalidateboxlayer", A_CANT, 0);
    class_addmethod(c, M(removeboxlayerM), "removeboxlayer", A_CANT, 0);
    class_addmethod(c, M(invalidateallboxlayersM), "invalidateallboxlayers", A_CANT, 0);
    class_addmethod(c, M(selectM), "select", A_CANT, 0);
    class_addmethod(c, M(disableuiM), "disableui", A_CANT, 0);
    class_addmethod(c, M(dragactiveM), "dragactive", A_CANT, 0);
    class_addmethod(c, M(showtargetM), "showtarget", A_CANT, 0);
    class_addmethod(c, M(insertboxtextM), "insertboxtext", A_CANT, 0);
    class_addmethod(c, M(tingeM), "tinge", A_CANT, 0);
    class_addmethod(c, M(fadetingeM), "fadetinge", A_CANT, 0);
    class_addmethod(c, M(isinterestedinfiledragM), "isinterestedinfiledrag", A_CANT, 0);
    class_addmethod(c, M(dragenterM), "dragenter", A_CANT, 0);
    class_addmethod(c, M(dragmoveM), "dragmove", A_CANT, 0);
    class_addmethod(c, M(dragexitM), "dragexit", A_CANT, 0);
    class_addmethod(c, M(dropfilesM), "dropfiles", A_CANT, 0);
    class_addmethod(c, M(begineditboxM), "begineditbox", A_GIMME, 0);
    class_addmethod(c, M(endeditboxM), "endeditbox", A_GIMME, 0);
    class_addmethod(c, M(seteditboxcaretpositionM), "seteditboxcaretposition", A_GIMME, 0);
    class_addmethod(c, M(seteditboxhighlightedregionM), "seteditboxhighlightedregion", A_GIMME, 0);
}

void addSelectionAttributes(t_class *c)
{
    auto M = [](auto f) { return as_method(f); };
    class_addattr(c, attribute_new("selectedboxes", gensym("object"), 0, M(selectedboxesGet), M(selectedboxesSet)));
    class_addattr(c, attribute_new("fonttarget", gensym("object"), 0x202, M(fonttargetGet), nullptr));
    class_addattr(c, attribute_new("selectedlines", gensym("object"), 0, M(selectedlinesGet), M(selectedlinesSet)));
    class_addattr(c, attribute_new("editbox", gensym("object"), 0x202, M(editboxGet), nullptr));
}

} // namespace kiv::view

namespace {

// Objects of other classes may stand for a view while a box paints (a view
// class of a test, an owner painting boxes itself): they keep their context
// here, for the length of one paint call. Main thread only, as painting is.
std::vector<std::pair<t_object *, t_jgraphics *>> &standInContexts()
{
    static std::vector<std::pair<t_object *, t_jgraphics *>> contexts;
    return contexts;
}

} // namespace

extern "C" {

// Sets or, with a null g, clears the context a view paints into. Real views keep it in their own
// field and other objects use the list. There is one slot per view, not a stack: after setting g1,
// then g2, then null, the view has no context, not g1 again.
long patcherview_set_jgraphics(t_object *view, t_jgraphics *g)
{
    if (!view)
        return -1;
    if (t_patcherview *x = asView(view)) {
        x->graphics = g;
        return 0;
    }
    auto &contexts = standInContexts();
    auto it = std::find_if(contexts.begin(), contexts.end(), [view](const auto &e) { return e.first == view; });
    if (!g) {
        // Clearing an object that has no entry counts as success. Erasing matters because entries
        // hold bare pointers that must not outlive the paint call.
        if (it != contexts.end())
            contexts.erase(it);
        return 0;
    }
    if (it != contexts.end()) {
        it->second = g;
        return 0;
    }
    // Growing the list can throw, and an exception must not pass through a C interface, so a
    // failure becomes -1 and the view has no context.
    try {
        contexts.emplace_back(view, g);
    } catch (...) {
        return -1;
    }
    return 0;
}

// Looks in the same two places as the setter and in the same order. Null means no context is set,
// which is the normal answer outside a paint call.
t_jgraphics *patcherview_get_jgraphics(t_object *view)
{
    if (!view)
        return nullptr;
    if (t_patcherview *x = asView(view))
        return x->graphics;
    for (const auto &e : standInContexts())
        if (e.first == view)
            return e.second;
    return nullptr;
}

} // extern "C"
