// Showing a patcher, finding its views, tinges between its views, and the
// window values it answers with or without a view.
#include "kiv/jpatcherviews.h"

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patchercompanions.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"

using kiv::box::asPatcher;
using kiv::box::sym;
using kiv::patcher::viewsOf;

namespace {

bool ownsWindow(t_object *view) { return view && object_attr_getlong(view, sym<"viewownswindow">()) != 0; }

// A view of a patcher shown on a tab, living in another view's window,
// shows there: "vis" brings that window and tab forward rather than opening
// a second window.
bool onTab(t_jpatcher *x, t_object *view)
{
    if (!x->tabobject || !patchertabimpl_getshowontab(x->tabobject))
        return false;
    t_object *root = nullptr;
    if (!view || !object_getmethod(view, sym<"rootpatcherview">()))
        return false;
    // The view writes the root view of its window through the pointer. A view that is its own root
    // is not on a tab, so only a different root counts.
    object_method(view, sym<"rootpatcherview">(), &root);
    return root && root != view;
}

bool hasFrame(t_object *view)
{
    return object_getmethod(view, sym<"getframecomponent">()) && object_method(view, sym<"getframecomponent">());
}

// The views remembered between "startmoveboxes" and "endmoveboxes".
t_linklist *s_movetinges = nullptr;

} // namespace

extern "C" {

t_object *jpatcher_vis_imp(t_object *patcher, long moveonscreen)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return nullptr;
    bool windowed = false;
    // A new view is made only when no present one has a window or sits on a tab, so repeated calls
    // do not pile up windows.
    for (t_object *v : viewsOf(x))
        windowed = windowed || ownsWindow(v) || onTab(x, v);
    if (!windowed)
        jpatcher_makeview(patcher, nullptr);
    // The kept window messages wait for a view: without one they would only
    // be kept again.
    if (jpatcher_getnumviews(patcher) > 0)
        jpatcher_runvismessages(patcher);
    // The views are fetched again, as jpatcher_makeview may have added one since the first loop.
    if (moveonscreen)
        for (t_object *v : viewsOf(x))
            object_method(v, sym<"moveifoffdisplay">());
    jpatcher_patchernotify(patcher, sym<"vis">());
    return jpatcher_getfirstview(patcher);
}

// Answers the first view that meets each flag given. With the parent flag the search climbs
// patcher by patcher until a view fits or the top is reached, so the view may belong to another
// patcher. Null when nothing fits.
t_object *jpatcher_getview(t_object *patcher, long flags)
{
    for (t_jpatcher *x = asPatcher(patcher); x; x = asPatcher(jpatcher_get_parentpatcher(&x->ob))) {
        for (t_object *v : viewsOf(x)) {
            if ((flags & JPATCHER_GETVIEW_VISIBLE) && !patcherview_get_visible(v))
                continue;
            if ((flags & JPATCHER_GETVIEW_FRAME) && !hasFrame(v))
                continue;
            return v;
        }
        if (!(flags & JPATCHER_GETVIEW_PARENT))
            break;
    }
    return nullptr;
}

// Tinges, in other views, the boxes selected in view. Only unlocked views in the other mode take
// part: with view in patching mode, an unlocked presentation view is tinged and a second patching
// view is not. With keep the answer is a list for the caller to release; null without it or when
// there is nothing to tinge.
t_linklist *jpatcher_checktinge(t_object *patcher, t_object *view, long, long viewindex, long keep)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !view)
        return nullptr;
    std::vector<t_object *> views = viewsOf(x), others;
    const long presenting = patcherview_get_presentation(view);
    for (size_t i = 0; i < views.size(); ++i)
        if (long(i) != viewindex && views[i] != view && !patcherview_get_locked(views[i]) &&
            patcherview_get_presentation(views[i]) != presenting)
            others.push_back(views[i]);
    long ac = 0;
    t_atom *av = nullptr;
    // The selection is fetched only when some view could show it. The getter allocates av, so this
    // early way out has to free it too.
    if (others.empty() || object_attr_getvalueof(view, sym<"selectedboxes">(), &ac, &av) != KERNEL_ERR_NONE ||
        ac <= 0 || !av) {
        if (av)
            sysmem_freeptr(av);
        return nullptr;
    }
    t_linklist *kept = keep ? linklist_new() : nullptr;
    if (kept)
        linklist_flags(kept, OBJ_FLAG_REF);
    for (t_object *o : others) {
        // No per-box actions; highlight and fade as any tinge, and keep as asked.
        void *answer = object_method(o, sym<"tinge">(), reinterpret_cast<void *>(ac), av, nullptr,
                                     reinterpret_cast<void *>(1), reinterpret_cast<void *>(1),
                                     reinterpret_cast<void *>(keep));
        if (kept) {
            // View and answer go in as pairs: two tinged views make four items, and a reader must
            // step by two.
            linklist_append(kept, o);
            linklist_append(kept, answer);
        }
    }
    sysmem_freeptr(av);
    return kept;
}

// Answers 1 when the sender is one of the patcher's views, whether or not the message led to
// anything, and 0 when it is not.
long jpatcher_viewmessage_notify(t_object *patcher, symbol *msg, t_object *sender, void *data)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !sender || !x->viewlist)
        return 0;
    long index = long(linklist_objptr2index(x->viewlist, sender));
    if (index < 0)
        return 0;
    long count = long(linklist_getsize(x->viewlist));
    if (count < 2)
        return 1;
    if (msg == sym<"attr_modified">()) {
        auto *attr = static_cast<t_object *>(data);
        auto *name = attr ? static_cast<symbol *>(object_method(attr, sym<"getname">())) : nullptr;
        // Selection changes during a drag are passed over; "enddrag" then tinges once for the
        // final selection.
        if (name == sym<"selectedboxes">() && !x->dragging)
            jpatcher_checktinge(patcher, sender, count, index, 0);
    } else if (msg == sym<"startdrag">()) {
        x->dragging = 1;
    } else if (msg == sym<"enddrag">()) {
        x->dragging = 0;
        jpatcher_checktinge(patcher, sender, count, index, 0);
    } else if (msg == sym<"startmoveboxes">()) {
        // A list left by a start that had no end is dropped before the new one takes its place.
        if (s_movetinges)
            linklist_chuck(s_movetinges);
        s_movetinges = jpatcher_checktinge(patcher, sender, count, index, 1);
    } else if (msg == sym<"endmoveboxes">()) {
        t_linklist *list = s_movetinges;
        // Cleared before the fade, so that the static does not keep pointing at a list already
        // handed over.
        s_movetinges = nullptr;
        jpatcher_fadetinges(list);
    }
    return 1;
}

long jpatcher_setrect(t_object *patcher, double x, double y, double width, double height)
{
    t_jpatcher *p = asPatcher(patcher);
    if (!p)
        return -1;
    if (t_object *v = jpatcher_getfirstview(patcher)) {
        t_rect r{x, y, width, height};
        patcherview_set_rect(v, &r);
        return 0;
    }
    // Without a view the values wait here in the order x, y, width, height, where jpatcher_getrect
    // finds them.
    p->defrect[0] = x;
    p->defrect[1] = y;
    p->defrect[2] = width;
    p->defrect[3] = height;
    return 0;
}

long jpatcher_getrect(t_object *patcher, t_rect *rect)
{
    t_jpatcher *p = asPatcher(patcher);
    if (!p || !rect)
        return -1;
    // The stored rectangle also serves when the view fails to give its own, so rect is filled
    // whenever 0 is returned.
    if (t_object *v = jpatcher_getfirstview(patcher))
        if (patcherview_get_rect(v, rect) == KERNEL_ERR_NONE)
            return 0;
    *rect = {p->defrect[0], p->defrect[1], p->defrect[2], p->defrect[3]};
    return 0;
}

double jpatcher_getzoomfactor(t_object *patcher)
{
    t_jpatcher *p = asPatcher(patcher);
    if (!p)
        return 0;
    t_object *v = jpatcher_getfirstview(patcher);
    return v ? patcherview_get_zoomfactor(v) : p->zoomfactor;
}

long jpatcher_getpresentation(t_object *patcher)
{
    t_jpatcher *p = asPatcher(patcher);
    if (!p)
        return 0;
    t_object *v = jpatcher_getfirstview(patcher);
    return v ? (patcherview_get_presentation(v) ? 1 : 0) : p->presentation;
}

long jpatcher_containedwithin(t_object *patcher, symbol *classname, long nearestonly)
{
    // Bounded: a damaged chain of boxes must not loop for ever.
    int guard = 0;
    // Climbs from a patcher to the one holding its box, comparing the class of the box and of the
    // object in it. If A sits in B and B in a box of the wanted class, the second round answers 1;
    // with nearestonly the first round already answers 0.
    for (t_jpatcher *p = asPatcher(patcher); p && p->box && guard < 10000; ++guard) {
        t_object *o = jbox_get_object(p->box);
        if (object_classname(p->box) == classname || (o && object_classname(o) == classname))
            return 1;
        if (nearestonly)
            return 0;
        p = asPatcher(jbox_get_patcher(p->box));
    }
    return 0;
}

// Works in two calls. With *chosen at 0 it offers the item by setting the label and *chosen to 1;
// with *chosen at 1 it carries the item out. The offer is for a boxed abstraction whose
// modification is not allowed; otherwise both values stay as they were.
void jpatcher_contextmenu(t_object *patcher, long *chosen, symbol **label)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !chosen)
        return;
    if (*chosen == 1) {
        jpatcher_openoriginal(patcher);
        return;
    }
    if (*chosen != 0 || !x->box || !x->isabstraction || x->modificationallowed || !label)
        return;
    // Brackets are left out of the label: a patcher named [filter] is offered as Open Original
    // "filter".
    std::string name;
    for (const char *c = x->name ? x->name->name : ""; *c; ++c)
        if (*c != '[' && *c != ']')
            name += *c;
    *label = gensym(("Open Original \"" + name + "\"").c_str());
    *chosen = 1;
}

long jpatcher_openoriginal(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    // The original name serves only when filename is null or empty; pathid goes with either.
    symbol *file = x->filename && *x->filename->name ? x->filename : x->originalfilename;
    if (!file || !*file->name)
        return -1;
    auto *made = static_cast<t_object *>(lowload(file->name, short(x->pathid), 0, nullptr, 0));
    // The magic is tested because what was loaded need not be an object that takes messages. The
    // answer is 0 even when nothing was opened.
    if (made && made->o_magic == OB_MAGIC)
        object_method(made, sym<"vis">());
    return 0;
}

} // extern "C"
