// The patcher view: construction, showing, hiding, closing and freeing,
// activation and the attribute table. The view owns its canvas, its frame
// (views in a window of their own) and, when it made it, its window object.
#include "jpatcherlib/windows/patcherview_private.h"
#include "jpatcherlib/windows/patcherview_events.h"
#include "jpatcherlib/windows/patcherview_geometry.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/model/attr_answer.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/class_reg.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/jpatchline.h"
#include "kiv/legacycompat.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// Null until makeClass has registered the class. asView and patcherview_new both test it, so
// before that, or after a failed class_new, no object passes as a view and none can be made.
t_class *s_class = nullptr;
// Counts the views that were built to the end. patcherview_new adds one as its last step, and
// patcherview_free takes one off only for a view that still had its canvas.
long s_instances = 0;

symbol *symOrEmpty(symbol *s) { return s ? s : sym<"">(); }
bool isEmpty(symbol *s) { return !s || !*s->name; }

// The same patcher seen as its struct, for fields read directly here, such as box, pathid,
// viewlist and modificationallowed. The result is null for a null view or a view without a
// patcher, so callers test it before use.
t_jpatcher *patcherRecord(t_patcherview *x)
{
    return x && x->patcher ? reinterpret_cast<t_jpatcher *>(x->patcher) : nullptr;
}

void publishCount() { kivdebug_setformat(sym<"patcherview_instances">(), "l", t_atom_long(s_instances)); }

// A gridonopen-style value: 0 takes the preference, 1 is off, anything else on.
char onOpen(long value, const char *preference)
{
    // A value of 0 with the preference on gives 1 and with it off gives 0; a value of 1 gives 0
    // and a value of 2 gives 1, whatever the preference says.
    if (value == 0)
        return preferences_getlong(preference) ? 1 : 0;
    return value == 1 ? 0 : 1;
}

// The result is false for a null object as well as for one whose class lacks the method.
bool hasMethod(t_object *o, symbol *s) { return o && zgetfn(o, s); }

// A null patcher counts as having no views. closeM, hidewindowM and forbidcloseM rest on this
// number to tell the last view from one of several.
long numViews(t_object *patcher) { return patcher ? long(object_attr_getlong(patcher, sym<"numviews">())) : 0; }
long numWindowViews(t_object *patcher)
{
    return patcher ? long(object_attr_getlong(patcher, sym<"numwindowviews">())) : 0;
}

// Every box of the patcher itself, in the patcher's order.
template <typename F>
void forEachBox(t_object *patcher, F f)
{
    // The next box is fetched before f runs, so f may remove the box it is given. It must not free
    // the box after that one, because the loop already holds a pointer to it.
    for (t_object *b = jpatcher_get_firstobject(patcher); b;) {
        t_object *next = jbox_get_nextobject(b);
        f(b);
        b = next;
    }
}

// Sends a message to the patcher's own boxes with this view as the argument, so a box shown in
// several views can tell which one is meant.
void sendBoxes(t_patcherview *x, symbol *message)
{
    forEachBox(x->patcher, [&](t_object *b) { object_method(b, message, &x->ob); });
}

// ---- showing and focus ----

juce::Component *focusFor(t_patcherview *x)
{
    kiv::PatcherComponent *canvas = x->canvas;
    if (!canvas)
        return nullptr;
    juce::Component *focus = canvas;
    // While a box is being edited, editing is begun again on it and the answer becomes null, so
    // show() does not take the keyboard from the editor by focusing the canvas.
    if (kiv::BoxComponent *editing = canvas->getCurrentEditBox()) {
        canvas->beginEditBox(editing->getBox(), nullptr);
        focus = nullptr;
    }
    // A default focus box named by the patcher overrides both earlier answers, the null of an open
    // editor included. The name is tried as a box name first and then as an id. If neither finds a
    // box, or the box has no component on this canvas, the earlier answer stands.
    symbol *name = x->patcher ? object_attr_getsym(x->patcher, sym<"defaultfocusbox">()) : nullptr;
    if (!isEmpty(name)) {
        t_object *box = jpatcher_getnamedbox(x->patcher, name);
        if (!box)
            box = jpatcher_getboxfromid(x->patcher, name);
        if (box)
            if (kiv::BoxComponent *bc = canvas->boxComponentFromBox(box))
                focus = bc->getContainedComponent() ? bc->getContainedComponent() : bc;
    }
    return focus;
}

// ---- attributes ----

using kiv::attranswer::getLong;
using kiv::attranswer::getObj;
using kiv::attranswer::getSym;
using kiv::attranswer::one;

// A value the owner answers as its own attribute wins over the patcher's.
t_object *ownerOrPatcher(t_patcherview *x, symbol *attrname)
{
    // The owner is asked only whether it has the attribute, not whether the value is useful. The
    // result is null when the owner lacks it and the view has no patcher, which forwardGet turns
    // into -1.
    if (x->owner && object_attr_get(x->owner, attrname))
        return x->owner;
    return x->patcher;
}

// Getters that pass an attribute on end here: the answer comes from the other object's attribute
// of the same name, or is -1 when there is no such object.
t_atom_long forwardGet(t_object *to, symbol *name, long *ac, t_atom **av)
{
    return to ? kiv::attranswer::copyOf(to, name, ac, av) : -1;
}

// A plain cast without a check; asView tests the object's magic and class before using it.
#define VIEW(o) reinterpret_cast<t_patcherview *>(o)

// Setting the attribute does not write the field itself but runs the whole of show or hide, which
// update the field, the window and the boxes. As in the other setters here, a call without a value
// gives -1.
t_atom_long visibleSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    if (atom_getlong(av))
        kiv::view::show(x, 1);
    else
        kiv::view::hide(x);
    return 0;
}

// Views are always locked: values are accepted and ignored.
t_atom_long lockedSet(t_patcherview *, void *, long ac, t_atom *av) { return ac < 1 || !av ? -1 : 0; }

void presentationSwitch(t_patcherview *x, char value)
{
    if (!x->patcher)
        return;
    // The flag has to be stored before the canvas is told. The title is announced as changed too,
    // because titleOf chooses differently for a locked view depending on presentation.
    x->presentation = value;
    if (x->canvas)
        x->canvas->patcherviewnotify_presentation();
    kiv::view::attrModified(x, sym<"title">());
}

t_atom_long presentationSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    presentationSwitch(x, atom_getlong(av) ? 1 : 0);
    return 0;
}

// Finds this view in the patcher's list of views and answers the one after it. With three views,
// the view at index 1 gives the one at index 2, and the view at index 2 gives null. A view that is
// not in the list also gives null.
t_atom_long nextviewGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    t_jpatcher *p = patcherRecord(x);
    t_object *next = nullptr;
    if (p && p->viewlist) {
        t_atom_long i = linklist_objptr2index(p->viewlist, x);
        if (i >= 0 && i + 1 < linklist_getsize(p->viewlist))
            next = static_cast<t_object *>(linklist_getindex(p->viewlist, i + 1));
    }
    return getObj(ac, av, next);
}

// Climbs from this canvas through every canvas that encloses it and answers the view of the
// outermost one. A canvas inside no other answers its own view; a view without a canvas answers
// null.
t_atom_long topviewGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    if (!x->canvas)
        return getObj(ac, av, nullptr);
    kiv::PatcherComponent *top = x->canvas;
    for (auto *c = top->findParentComponentOfClass<kiv::PatcherComponent>(); c;
         c = c->findParentComponentOfClass<kiv::PatcherComponent>())
        top = c;
    return getObj(ac, av, top->getView());
}

// Narrower than the field of the same name: the answer is 1 only if the view made its window and
// that window is of class jwind. A view that made a window of another class answers 0.
t_atom_long viewownswindowGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    bool jwind = x->viewownswindow && x->windowobject && object_classname(x->windowobject) == sym<"jwind">();
    return getLong(ac, av, jwind ? 1 : 0);
}

t_atom_long dirtyGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    return forwardGet(ownerOrPatcher(x, sym<"dirty">()), sym<"dirty">(), ac, av);
}

t_atom_long dirtySet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // An owner with its own dirty attribute takes the value, and the patcher is then left alone.
    // If the owner has none, or refuses the value, the patcher is set instead, with any nonzero
    // value reduced to 1.
    if (x->owner && object_attr_get(x->owner, sym<"dirty">()) &&
        object_attr_setvalueof(x->owner, sym<"dirty">(), ac, av) == KERNEL_ERR_NONE)
        return 0;
    if (x->patcher)
        jpatcher_set_dirty(x->patcher, atom_getlong(av) ? 1 : 0);
    return 0;
}

symbol *subPatchTitle() { return gensym_tr("sub patch"); }

// The sources are tried in order: the owner's title, the title set on this view, then the
// patcher's window title. titleoverrideGet follows the same order and must be kept in step with
// this one.
symbol *titleOf(t_patcherview *x)
{
    if (x->owner && object_attr_get(x->owner, sym<"title">())) {
        long n = 0;
        t_atom *a = nullptr;
        if (object_attr_getvalueof(x->owner, sym<"title">(), &n, &a) == KERNEL_ERR_NONE && n > 0 && a) {
            // The atoms returned by the attribute call belong to the caller, so the symbol is
            // taken out before they are freed. Symbols outlive the atoms that held them.
            symbol *s = atom_getsym(a);
            sysmem_freeptr(a);
            return s;
        }
        if (a)
            sysmem_freeptr(a);
    }
    // The test is for null, not for an empty name, so an empty title set on the view still counts
    // and is returned as it is.
    if (x->title)
        return x->title;
    t_jpatcher *p = patcherRecord(x);
    long own = 0;
    symbol *t = x->patcher ? jpatcher_get_windowtitle(x->patcher, &own) : sym<"">();
    // A patcher that sits in a box, may not be modified and has no title of its own is shown in
    // brackets: a window title of foo gives [foo], and an empty one gives the translated sub patch
    // text in brackets.
    if (!own && p && p->box && !p->modificationallowed) {
        std::string s = "[";
        s += isEmpty(t) ? subPatchTitle()->name : t->name;
        s += ']';
        return gensym(s.c_str());
    }
    // A locked view outside presentation keeps an empty title empty; in the remaining cases an
    // empty title is replaced by the sub patch text.
    if (x->locked && !x->presentation)
        return symOrEmpty(t);
    return isEmpty(t) ? subPatchTitle() : t;
}

t_atom_long titleGet(t_patcherview *x, void *, long *ac, t_atom **av) { return getSym(ac, av, titleOf(x)); }

// Kept in the view only; the patcher's title does not change. An owner that has a title attribute
// still wins over it in titleOf.
t_atom_long titleSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    x->title = atom_getsym(av);
    return 0;
}

// Answers whether the title was set on purpose: by an owner, on the view, or, failing both,
// through the flag that the patcher's window title call writes into v.
t_atom_long titleoverrideGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    long v = 0;
    if ((x->owner && object_attr_get(x->owner, sym<"title">())) || x->title)
        v = 1;
    else if (x->patcher)
        jpatcher_get_windowtitle(x->patcher, &v);
    return getLong(ac, av, v ? 1 : 0);
}

// One getter for several read-only attributes. The attribute name is a template argument, so each
// instance is a separate function that can be registered without extra data.
template <kiv::box::Literal Name>
t_atom_long ownerFirstGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    return forwardGet(ownerOrPatcher(x, sym<Name>()), sym<Name>(), ac, av);
}

// The colour belongs to the patcher alone, so unlike dirty and title the owner is not asked.
// Setting it through one view therefore changes it for the other views of that patcher.
t_atom_long bgcolorGet(t_patcherview *x, void *, long *ac, t_atom **av)
{
    return x->patcher ? forwardGet(x->patcher, sym<"bgcolor">(), ac, av) : -1;
}

t_atom_long bgcolorSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || !x->patcher)
        return -1;
    return object_attr_setvalueof(x->patcher, sym<"bgcolor">(), ac, av) == KERNEL_ERR_NONE ? 0 : -1;
}

t_atom_long gridSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    char v = atom_getlong(av) ? 1 : 0;
    // An unchanged value does not cause a repaint. Any nonzero input has been reduced to 1 first,
    // so setting 5 on a view whose grid is 1 counts as no change.
    if (v != x->grid) {
        x->grid = v;
        if (x->canvas)
            x->canvas->repaint();
    }
    return 0;
}

// The canvas tints its boxes by CPU share exactly while this is on.
void applyShowCpuUsage(t_patcherview *x, char v)
{
    x->showcpuusage = v;
    if (x->canvas)
        x->canvas->setShowCpuUsage(v != 0);
}

t_atom_long showcpuusageSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    const char v = atom_getlong(av) ? 1 : 0;
    if (v != x->showcpuusage)
        applyShowCpuUsage(x, v);
    return 0;
}

t_atom_long toolbaridSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    symbol *s = atom_getsym(av);
    // Symbols are unique for each name, so comparing pointers is enough. The frame hears of the
    // change only when an id was already set and the toolbar is showing; otherwise the new id is
    // just kept.
    if (s != x->toolbarid) {
        const bool had = !isEmpty(x->toolbarid);
        x->toolbarid = s;
        if (had && x->toolbarvisible && x->frame)
            x->frame->toolbarChanged();
    }
    return 0;
}

// The frame's bars follow these; without a frame only the value is kept.
using BarShow = void (kiv::PatcherFrameComponent::*)(bool);
// The common part of the three bar setters: field is the view's flag for the bar and show is the
// frame method that switches it.
t_atom_long barSet(t_patcherview *x, char *field, BarShow show, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    const char v = atom_getlong(av) ? 1 : 0;
    // The field may hold something other than 0 or 1, since patcherview_new copies some of these
    // values straight from the patcher. The old value is therefore reduced before comparing: 2
    // against a new 1 is no change, and the frame is not called.
    if (v != (*field ? 1 : 0) && x->frame)
        (x->frame->*show)(v != 0);
    *field = v;
    return 0;
}
t_atom_long bookmarksbarSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    return barSet(x, &x->bookmarksbarvisible, &kiv::PatcherFrameComponent::setBookmarksBarVisible, ac, av);
}
t_atom_long statusbarSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    return barSet(x, &x->statusbarvisible, &kiv::PatcherFrameComponent::setStatusbarVisible, ac, av);
}
t_atom_long toolbarSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    // Read before barSet overwrites the field, because the extra toolbarChanged call is wanted
    // only when the toolbar goes from hidden to shown.
    const char before = x->toolbarvisible ? 1 : 0;
    const t_atom_long r = barSet(x, &x->toolbarvisible, &kiv::PatcherFrameComponent::setToolbarVisible, ac, av);
    if (r == 0 && !before && x->toolbarvisible && x->frame)
        x->frame->toolbarChanged();
    return r;
}

t_atom_long explorertargetSet(t_patcherview *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    t_object *previous = x->explorertarget;
    x->explorertarget = static_cast<t_object *>(atom_getobj(av));
    // The old target is redrawn because it is no longer the target. Setting the same object again
    // redraws nothing, and the class is tested because jbox_redraw takes a box and the target may
    // be some other object.
    if (previous && previous != x->explorertarget && previous->o_magic == OB_MAGIC && class_is_box(object_class(previous)))
        jbox_redraw(reinterpret_cast<t_jbox *>(previous));
    return 0;
}

// ---- messages ----

void visM(t_patcherview *x) { kiv::view::show(x, 1); }
void makevisibleM(t_patcherview *x) { kiv::view::show(x, 0); }
void invisM(t_patcherview *x) { kiv::view::hide(x); }

// Closing and hidewindow come from a window's close button, or from a box's
// mouse handler, with the window, the view and the patcher still on the
// stack. So the view hides at once and goes on the low-priority queue. The
// pending call belongs to the view: when the view goes first (its patcher
// freed meanwhile), the call goes with it. A second close meanwhile finds
// the freeing flag set and does nothing.
void finishClose(t_patcherview *x, symbol *how, short, t_atom *)
{
    t_jpatcher *p = patcherRecord(x);
    // Top level means that the patcher sits in no box and has no parent patcher.
    bool topLevel = p && !p->box && !jpatcher_get_parentpatcher(x->patcher);
    // Closing the last view frees the whole patcher if it is top level or may not be modified. An
    // editable subpatcher outlives its last view, and the hidewindow route frees only the view.
    if (how == sym<"close">() && p && numViews(x->patcher) == 1 && (topLevel || !p->modificationallowed))
        object_free(x->patcher); // frees its views, this one among them
    else
        object_free(x);
}

void closeLater(t_patcherview *x, symbol *how)
{
    // Set before hide, which hands the flag on to the window with its invis message. It also makes
    // closeM and hidewindowM return at once until the queued call has run.
    x->freeing = 1;
    kiv::view::hide(x);
    if (!defer_low(x, as_method(finishClose), how, 0, nullptr))
        finishClose(x, how, 0, nullptr); // no queue element to be had: now
}

void closeM(t_patcherview *x)
{
    if (x->freeing)
        return;
    closeLater(x, sym<"close">());
}

void hidewindowM(t_patcherview *x)
{
    if (!x->visible || x->freeing)
        return;
    // With several views this one can go, since another still shows the patcher. The only view is
    // hidden and kept, so that it can be shown again.
    if (numViews(x->patcher) > 1)
        closeLater(x, sym<"hidewindow">());
    else
        kiv::view::hide(x);
}

void activateM(t_patcherview *x, long value)
{
    short a = short(value);
    // The state is reduced to 0 or 1 for the comparison and the field, but the boxes later receive
    // the number itself: a value of 2 stores 1 and sends 2.
    char state = a != 0 ? 1 : 0;
    if (state == x->active)
        return;
    // Only activation touches the window's command target. The target in place is messaged while
    // it is still registered, and then this view takes over.
    if (x->windowobject && state) {
        auto *target = static_cast<t_object *>(object_attr_getobj(x->windowobject, sym<"commandtarget">()));
        if (target && target != &x->ob)
            object_method(target, sym<"activate">());
        object_attr_setobj(x->windowobject, sym<"commandtarget">(), x);
    }
    x->active = state;
    if (x->canvas)
        x->canvas->patcherviewnotify_activate(state != 0);
    if (state)
        kiv::view::activatedForFind(x);
    // A one-time request to leave the boxes out. It is used up by the next real change of state,
    // because a repeated state has already returned above.
    if (x->skipactivation) {
        x->skipactivation = 0;
        return;
    }
    if (x->freeing)
        return;
    // Objects of class active are told of the change by an int message; other boxes are passed
    // over.
    forEachBox(x->patcher, [&](t_object *b) {
        t_object *o = jbox_get_object(b);
        if (o && object_classname(o) == sym<"active">())
            object_method(o, sym<"int">(), reinterpret_cast<void *>(intptr_t(a)));
    });
}

void processactiveM(t_patcherview *x, long flag)
{
    if (!x->tempwindows)
        return;
    // The objects are copied out first, because a vis or invis handler may call back to add or
    // remove a temporary window and so change the list during the walk.
    std::vector<t_object *> objects;
    for (t_atom_long i = 0, n = linklist_getsize(x->tempwindows); i < n; ++i)
        objects.push_back(static_cast<t_object *>(linklist_getindex(x->tempwindows, i)));
    for (t_object *o : objects)
        object_method(o, flag ? sym<"vis">() : sym<"invis">(), x);
}

void addtempwindowM(t_patcherview *x, t_object *o)
{
    if (!x->tempwindows) {
        x->tempwindows = linklist_new();
        if (!x->tempwindows)
            return;
        // The list only refers to the windows and does not own them, so dropping the list leaves
        // the objects alive.
        linklist_flags(x->tempwindows, OBJ_FLAG_REF);
    }
    linklist_append(x->tempwindows, o);
}

void removetempwindowM(t_patcherview *x, t_object *o)
{
    if (x->tempwindows)
        linklist_chuckobject(x->tempwindows, o);
}

// Answers 1 only for a modifiable patcher whose pathid is below 0, and 0 in every other case, a
// view without a patcher included.
void *refcountoverrideM(t_patcherview *x)
{
    t_jpatcher *p = patcherRecord(x);
    return reinterpret_cast<void *>(intptr_t(p && p->modificationallowed && p->pathid < 0 ? 1 : 0));
}

// A nonzero answer from the owner is final. Otherwise the result depends on how many window views
// the patcher has: 3 with two or more, 0 with one or none.
void *okcloseM(t_patcherview *x, char *text, short *result)
{
    if (x->owner && hasMethod(x->owner, sym<"okclose">())) {
        short answer = 0;
        object_method(x->owner, sym<"okclose">(), text, &answer);
        if (answer) {
            if (result)
                *result = answer;
            return nullptr;
        }
    }
    if (result)
        *result = numWindowViews(x->patcher) >= 2 ? 3 : 0;
    return nullptr;
}

void *forbidcloseM(t_patcherview *x)
{
    // The patcher is asked only when this is its last view. With two or more views the answer is
    // 0, since closing one of them leaves the patcher open.
    long v = numViews(x->patcher) < 2 && x->patcher ? jpatcher_forbidclose(x->patcher) : 0;
    return reinterpret_cast<void *>(intptr_t(v));
}

void *getassocM(t_patcherview *x) { return x; }

void *getholderM(t_patcherview *x, t_object **out)
{
    if (out)
        *out = x->windowobject;
    return x->windowobject;
}

// A view has one patcher to offer, so a caller that counts the index up gets it at 0 and null from
// 1 on.
void *subpatcherM(t_patcherview *x, long index, void *) { return index == 0 ? x->patcher : nullptr; }

void recreateInvisM(t_patcherview *x) { sendBoxes(x, sym<"recreate_invis">()); }
void recreateVisM(t_patcherview *x) { sendBoxes(x, sym<"recreate_vis">()); }
void atbclickM(t_patcherview *, double, double) {}

// Registered as the class's free method, so object_free on a view ends up in patcherview_free.
void freeM(t_patcherview *x) { patcherview_free(&x->ob); }

using Reg = kiv::windows::AttrReg;

#define OFF(f) offsetof(t_patcherview, f)
#define M(f) as_method(f)

// Attributes added with r.off name a field of the view by its offset, with a setter where a change
// has side effects. Those added with r.val have no field to point at and work through a getter.
void makeClass()
{
    t_class *c = class_new("patcherview", as_method(patcherview_new), as_method(freeM), sizeof(t_patcherview), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(OFF(obex)));
    const long RO = 0x202; // read-only for the user and for the setter
    Reg r{c};
    r.off("visible", "char", OFF(visible), M(visibleSet));
    r.off("locked", "char", OFF(locked), M(lockedSet));
    r.off("unlockedinteraction", "char", OFF(unlockedinteraction));
    r.off("presentation", "char", OFF(presentation), M(presentationSet));
    r.val("nextview", "object", M(nextviewGet), nullptr, RO);
    // "rect", "windowrect", "viewspan", "visiblecanvasrect", "zoomfactor"
    // and the scroll bars come with the view's geometry.
    kiv::view::addGeometryMethods(c);
    r.add(attr_offset_array_new("minimumviewspan", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                long(OFF(minimumviewspan))));
    r.off("patcher", "object", OFF(patcher), nullptr, RO);
    r.val("topview", "object", M(topviewGet), nullptr, RO);
    r.val("viewownswindow", "long", M(viewownswindowGet), nullptr, RO);
    r.off("owner", "object", OFF(owner));
    r.off("listwindow", "char", OFF(listwindow));
    kiv::view::addSelectionAttributes(c);
    r.val("dirty", "char", M(dirtyGet), M(dirtySet));
    r.val("title", "symbol", M(titleGet), M(titleSet));
    r.val("titleoverride", "char", M(titleoverrideGet), nullptr, RO);
    r.val("name", "symbol", M(ownerFirstGet<"name">), nullptr, RO);
    r.val("filepath", "symbol", M(ownerFirstGet<"filepath">), nullptr, RO);
    r.val("savefilepath", "symbol", M(ownerFirstGet<"savefilepath">), nullptr, RO);
    r.val("filename", "symbol", M(ownerFirstGet<"filename">), nullptr, RO);
    r.val("bgcolor", "float64", M(bgcolorGet), M(bgcolorSet));
    r.off("active", "char", OFF(active));
    r.off("showcpuusage", "char", OFF(showcpuusage), M(showcpuusageSet));
    r.off("grid", "char", OFF(grid), M(gridSet));
    r.off("gridsnap", "char", OFF(gridsnap));
    r.off("snaptoobjects", "char", OFF(snaptoobjects));
    r.off("toolbarid", "symbol", OFF(toolbarid), M(toolbaridSet));
    r.off("bookmarksbarvisible", "char", OFF(bookmarksbarvisible), M(bookmarksbarSet));
    r.off("statusbarvisible", "char", OFF(statusbarvisible), M(statusbarSet));
    r.off("toolbarvisible", "char", OFF(toolbarvisible), M(toolbarSet));
    r.off("keydelegate", "object", OFF(keydelegate));
    r.off("explorertarget", "object", OFF(explorertarget), M(explorertargetSet));
    r.off("findmaster", "object", OFF(findmaster));
    r.off("drawercontroller", "object", OFF(drawercontroller));

    class_addmethod(c, M(visM), "vis", A_CANT, 0);
    class_addmethod(c, M(visM), "makefrontmost", A_CANT, 0);
    class_addmethod(c, M(makevisibleM), "makevisible", A_CANT, 0);
    class_addmethod(c, M(invisM), "invis", A_CANT, 0);
    class_addmethod(c, M(closeM), "close", A_CANT, 0);
    class_addmethod(c, M(hidewindowM), "hidewindow", A_CANT, 0);
    class_addmethod(c, M(activateM), "activate", A_CANT, 0);
    class_addmethod(c, M(processactiveM), "processactive", A_CANT, 0);
    class_addmethod(c, M(addtempwindowM), "addtempwindow", A_CANT, 0);
    class_addmethod(c, M(removetempwindowM), "removetempwindow", A_CANT, 0);
    class_addmethod(c, M(refcountoverrideM), "refcountoverride", A_CANT, 0);
    class_addmethod(c, M(okcloseM), "okclose", A_CANT, 0);
    class_addmethod(c, M(forbidcloseM), "forbidclose", A_CANT, 0);
    class_addmethod(c, M(getassocM), "getassoc", A_CANT, 0);
    class_addmethod(c, M(getholderM), "getholder", A_CANT, 0);
    class_addmethod(c, M(subpatcherM), "subpatcher", A_CANT, 0);
    class_addmethod(c, M(recreateInvisM), "recreate_invis", A_CANT, 0);
    class_addmethod(c, M(recreateVisM), "recreate_vis", A_CANT, 0);
    class_addmethod(c, M(atbclickM), "atbclick", A_CANT, 0);
    kiv::view::addNotifyMethods(c);
    kiv::view::addDelegateMethods(c);
    kiv::view::addEventMethods(c);
    kiv::view::addCommandMethods(c);
    kiv::view::addFindMethods(c);
    kiv::view::addPaletteMethods(c);
    class_register(CLASS_NOBOX, c);
    // Set last, so that other code sees the class only once it is complete and registered.
    s_class = c;
}

} // namespace

namespace kiv::view {

// The checked way from an object to a view. The magic is tested before the class is read, and
// anything that is not a view gives null.
t_patcherview *asView(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class ? VIEW(x) : nullptr;
}

void attrModified(t_patcherview *x, symbol *attrname)
{
    if (t_object *attr = static_cast<t_object *>(object_attr_get(&x->ob, attrname)))
        object_notify(x, sym<"attr_modified">(), attr);
}

void show(t_patcherview *x, long flag)
{
    x->visible = 1;
    // Pending redraws are carried out before the window appears.
    if (x->patcher)
        jpatcher_redrawpendingnow(x->patcher);
    juce::Component *focus = nullptr;
    if (flag == 1) {
        // A view on a tab of its window, the root patcher's own tab too, is
        // shown by bringing its tab forward.
        t_patcherview *main = mainView(x);
        // The tab bar belongs to the frame of the main view, which may be a different view from x.
        // An index below 0 means that x is not on a tab, and a tab already in front is not
        // selected again.
        if (auto *tabs = main->frame ? main->frame->getTabBar() : nullptr)
            if (const int index = tabs->getIndexForPatcherview(&x->ob); index >= 0 && index != tabs->getCurrentTabIndex())
                tabs->setCurrentTabIndex(index, true);
    }
    if (x->windowobject) {
        object_method(x->windowobject, sym<"vis">(), reinterpret_cast<void *>(intptr_t(flag)));
        // The window may name a component for the focus by filling in the pointer. If it leaves it
        // null, focusonvis decides whether focusFor should choose one.
        if (flag == 1)
            object_method(x->windowobject, sym<"getdefaultfocuscomponent">(), &focus);
    }
    sendBoxes(x, sym<"patcherview_vis">());
    if (x->canvas)
        x->canvas->patcherviewnotify_viewspan();
    if (x->windowobject && flag == 1) {
        if (!focus) {
            if (!object_method(x->windowobject, sym<"focusonvis">()))
                return;
            focus = focusFor(x);
        }
        // The canvas passes the focus on to its content.
        if (focus == x->canvas)
            x->canvas->grabKeyboardFocus();
        else if (focus)
            focus->grabKeyboardFocus();
        t_jpatcher *p = patcherRecord(x);
        // For an abstraction that may not be modified, the patcher's toolbar id is put away in
        // savetoolbarid before the read-only one takes its place; in the other order the first id
        // would be lost.
        if (p && p->isabstraction && !p->modificationallowed && p->pathid <= 0) {
            p->savetoolbarid = p->toolbarid;
            object_attr_setsym(x->patcher, sym<"toolbarid">(), p->readonlytoolbarid);
        }
    }
    attrModified(x, sym<"visible">());
}

void hide(t_patcherview *x)
{
    // Makes a second call harmless: closeLater hides the view, and patcherview_free calls hide
    // again later without repeating the messages.
    if (!x->visible)
        return;
    // When the last window view goes, its rectangle becomes the patcher's default one, which
    // patcherview_new reads to place the next view. This happens before the window is hidden,
    // while the rectangle still describes it.
    if (x->patcher && numWindowViews(x->patcher) == 1) {
        double r[4];
        if (object_attr_getdouble_array(&x->ob, sym<"rect">(), 4, r) == 4) {
            t_rect rect{r[0], r[1], r[2], r[3]};
            jpatcher_set_defrect(x->patcher, &rect);
        }
    }
    if (x->owner)
        object_method(x->owner, sym<"patcherview_invis">(), x);
    // The patcher gets no closebang while its window is merely being rebuilt, nor when the window
    // is of class hostwind.
    if (!x->windowrebuild && x->patcher &&
        (!x->windowobject || object_classname(x->windowobject) != sym<"hostwind">()))
        object_method(x->patcher, sym<"closebang">());
    // Cleared before the window is told, so that a call back into hide from the window returns at
    // the top. A window that was handed in is not hidden, since the view does not own it.
    x->visible = 0;
    if (x->viewownswindow && x->windowobject)
        object_method(x->windowobject, sym<"invis">(), reinterpret_cast<void *>(intptr_t(x->freeing)));
    sendBoxes(x, sym<"patcherview_invis">());
    attrModified(x, sym<"visible">());
    if (x->tempwindows) {
        // Drops the list but not the windows in it. The pointer is cleared because addtempwindowM
        // makes a new list when it finds none.
        linklist_chuck(x->tempwindows);
        x->tempwindows = nullptr;
    }
}

} // namespace kiv::view

extern "C" {

void patcherview_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        patcherview_initjuce();
        makeClass();
    });
}

t_object *patcherview_new(symbol *, long argc, t_atom *argv)
{
    // The first argument must be a patcher object; without it, or before the class exists, no view
    // is made.
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv) || !s_class)
        return nullptr;
    auto *patcher = static_cast<t_object *>(atom_getobj(argv));
    t_object *owner = nullptr;
    symbol *windowclass = sym<"jwind">();
    long wac = 0;
    t_atom *wav = nullptr;
    // The second argument is either an owner object or the name of a window class, and arguments
    // after a class name are meant for the window. A patcher alone gives a jwind window; a
    // patcher, jwind and an object use that object as the window.
    if (argc > 1) {
        if (atom_gettype(argv + 1) == A_OBJ)
            owner = static_cast<t_object *>(atom_getobj(argv + 1));
        else if (atom_gettype(argv + 1) == A_SYM) {
            windowclass = atom_getsym(argv + 1);
            wac = argc - 2;
            wav = argv + 2;
        }
    }
    auto *x = static_cast<t_patcherview *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Notifications go out from registered objects, so the view is registered before anything is
    // attached to it. The notices sent by attrModified depend on this.
    object_register(CLASS_NOBOX, symbol_unique(), x);
    object_attach_byptr_register(patcher, x, CLASS_NOBOX);
    object_attach_byptr(x, x);
    object_obex_store(x, sym<"#P">(), patcher);

    x->patcher = patcher;
    x->owner = owner;
    x->locked = object_attr_getchar(patcher, sym<"locked">()) ? 1 : 0;
    x->presentation = object_attr_getchar(patcher, sym<"presentation">()) ? 1 : 0;
    x->enablehscroll = object_attr_getchar(patcher, sym<"enablehscroll">()) ? 1 : 0;
    x->enablevscroll = object_attr_getchar(patcher, sym<"enablevscroll">()) ? 1 : 0;
    x->listwindow = 1;
    x->grid = onOpen(object_attr_getlong(patcher, sym<"gridonopen">()), "gridshowdefault");
    x->gridsnap = onOpen(object_attr_getlong(patcher, sym<"gridsnaponopen">()), "gridsnapdefault");
    x->snaptoobjects = preferences_getlong("snaptoobjectsdefault") ? 1 : 0;
    x->toolbarvisible = object_attr_getchar(patcher, sym<"toolbarvisible">());
    x->bookmarksbarvisible = object_attr_getchar(patcher, sym<"bookmarksbarvisible">());
    x->toolbarid = symOrEmpty(object_attr_getsym(patcher, sym<"toolbarid">()));
    x->statusbarvisible = object_attr_getchar(patcher, sym<"statusbarvisible">());
    // A value of 2 makes the status bar follow the toolbar: with a toolbar id and toolbarvisible
    // at 1 it becomes 1, and with an empty id it becomes 0. It therefore has to come after both of
    // those fields are filled.
    if (x->statusbarvisible == 2)
        x->statusbarvisible = isEmpty(x->toolbarid) ? 0 : x->toolbarvisible;
    x->findresult = -1;

    // An exception must not leave this C function. A missing canvas is fatal to the view, and
    // object_free then cleans up without lowering the count, which was not yet raised.
    try {
        x->canvas = new kiv::PatcherComponent(patcher, &x->ob);
    } catch (...) {
        x->canvas = nullptr;
    }
    if (!x->canvas) {
        object_free(x);
        return nullptr;
    }
    // Its boxes' tips: the pointer moving over it wakes the tip window.
    if (auto *tip = kiv::view::tooltipWindow())
        tip->watchMouseIn(*x->canvas);
    if (auto *viewport = x->canvas->getViewport())
        viewport->setScrollBarsShown(x->enablevscroll != 0, x->enablehscroll != 0);
    kiv::view::initFind(x);

    t_rect r{0, 0, 0, 0};
    jpatcher_get_defrect(patcher, &r);
    // A help file opens at 100, 100 whatever its stored position, but keeps its stored size.
    if (object_attr_getchar(patcher, sym<"ishelpfile">()))
        r.x = 100, r.y = 100;
    // Rounds to the nearest whole pixel, also left of or above the origin: 10.5 gives 11 and -10.7
    // gives -11, where a plain cast would give -10.
    auto nearest = [](double v) { return int(std::floor(v + 0.5)); };
    x->canvas->setBounds(nearest(r.x), nearest(r.y), nearest(r.width), nearest(r.height));

    // A view in a window of its own gets a frame around the canvas and a
    // controller for the frame's drawer. The window object: a handed-in
    // one, else one made by class.
    if ((windowclass == sym<"jwind">() && wac == 0) || windowclass == sym<"hostwind">()) {
        x->drawercontroller = drawercontroller_new(&x->ob);
        try {
            x->frame = new kiv::PatcherFrameComponent(&x->ob);
            // The frame's size is worked out from the canvas, so the canvas must have its bounds
            // by now. If building the frame fails, the view goes on without one.
            x->frame->setBounds(x->frame->getBoundsForPatcherComponentBounds(x->canvas->getBounds()));
        } catch (...) {
            x->frame = nullptr;
        }
    }
    if (windowclass == sym<"jwind">() && wac > 0) {
        // A handed-in window is used but not owned: viewownswindow is not set here, so hide does
        // not hide it and patcherview_free does not free it.
        if (atom_gettype(wav) == A_OBJ)
            x->windowobject = static_cast<t_object *>(atom_getobj(wav));
    } else if (!isEmpty(windowclass) && class_findbyname(CLASS_NOBOX, windowclass)) {
        // The window's arguments are the view itself followed by those given after the class name,
        // so two extra arguments make three in all.
        std::vector<t_atom> args(size_t(wac) + 1);
        atom_setobj(args.data(), x);
        for (long i = 0; i < wac; ++i)
            args[size_t(i) + 1] = wav[i];
        x->windowobject = static_cast<t_object *>(
            object_new_typed(CLASS_NOBOX, windowclass, long(args.size()), args.data()));
        if (x->windowobject) {
            x->viewownswindow = 1;
            if (jpatcher_get_parentpatcher(patcher))
                object_method(x->windowobject, sym<"retain">());
            object_obex_store(x->windowobject, sym<"#P">(), patcher);
            object_method(x, sym<"seteventcontextparam">(), x->windowobject);
        }
    }

    jpatcher_linkview(patcher, &x->ob);

    // Boxes and lines that existed before the view are fed in through the same calls that announce
    // new ones, boxes before the lines that join them.
    forEachBox(patcher, [&](t_object *b) { x->canvas->boxnotify_newobject(b); });
    for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
        x->canvas->linenotify_newobject(l);
    x->canvas->patcherviewnotify_viewspan();
    x->canvas->patchernotify_bglocked();
    x->canvas->initBoundsAndVisibility();
    if (x->frame)
        x->frame->updateTabs();

    ++s_instances;
    publishCount();
    return &x->ob;
}

void patcherview_free(t_object *view)
{
    t_patcherview *x = kiv::view::asView(view);
    if (!x)
        return;
    // Set first, so that hide passes it on to the window and a close message arriving during the
    // teardown does nothing.
    x->freeing = 1;
    kiv::view::hide(x);
    // The window must not keep pointing at a view that is going away. The target is cleared only
    // if it is still this view, since another may have taken over.
    if (x->active && x->windowobject &&
        object_attr_getobj(x->windowobject, sym<"commandtarget">()) == static_cast<void *>(x))
        object_attr_setobj(x->windowobject, sym<"commandtarget">(), nullptr);
    if (t_object *controller = x->drawercontroller) {
        // Cleared before the controller is freed, so that code running during the free does not
        // find a dying object through the view.
        x->drawercontroller = nullptr;
        object_free(controller);
    }
    kiv::view::freeFind(x);
    // Read before the canvas is deleted. It is false when patcherview_new gave up for lack of a
    // canvas, and such a view was never counted.
    bool counted = x->canvas != nullptr;
    kiv::view::freeMouseListeners(x);
    // The canvas goes before the frame around it; a JUCE component takes itself out of its parent
    // when it is destroyed.
    delete x->canvas;
    x->canvas = nullptr;
    delete x->frame;
    x->frame = nullptr;
    if (x->patcher)
        jpatcher_unlinkview(x->patcher, &x->ob);
    if (x->viewownswindow && x->windowobject)
        object_free(x->windowobject);
    x->windowobject = nullptr;
    if (x->mouselisteners) {
        linklist_chuck(x->mouselisteners);
        x->mouselisteners = nullptr;
    }
    if (counted) {
        --s_instances;
        publishCount();
    }
    // A list is still here only if hide returned early because the view was not visible; otherwise
    // hide has already dropped it.
    if (x->tempwindows) {
        linklist_chuck(x->tempwindows);
        x->tempwindows = nullptr;
    }
}

// An object that is not a view, or a null one, counts as not visible.
long patcherview_isvisible(t_object *view)
{
    t_patcherview *x = kiv::view::asView(view);
    return x && x->visible ? 1 : 0;
}

// Flips the setting at each call and ignores an object that is not a view.
void patcherview_showcpuusage(t_object *view)
{
    if (t_patcherview *x = kiv::view::asView(view))
        applyShowCpuUsage(x, x->showcpuusage ? 0 : 1);
}

} // extern "C"
