// Finding the view of the patcher that holds an object, highlighting the
// object's box there and asking that view for the inspector.
#include "kiv/objreveal.h"

#include <cstdint>
#include <vector>

#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherviews.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

using kiv::box::sym;

namespace {

t_object *obexEntry(t_object *x, symbol *key)
{
    t_object *v = nullptr;
    if (object_obex_lookup(x, key, &v) != KERNEL_ERR_NONE)
        return nullptr;
    return v;
}

// The patcher an object lives in. A box (an object box or a user-interface
// box) has no entry of its own when it is reached as a box: its object has.
t_object *patcherOf(t_object *x)
{
    if (t_object *p = obexEntry(x, sym<"#P">()))
        return p;
    if (object_classname(x) != sym<"newobj">() && !class_is_ui(object_class(x)))
        return nullptr;
    t_object *inner = jbox_get_object(x);
    return inner ? obexEntry(inner, sym<"#P">()) : nullptr;
}

t_object *assocOf(t_object *patcher)
{
    t_object *assoc = nullptr;
    object_method(patcher, sym<"getassoc">(), &assoc);
    return assoc;
}

// The associated object's own way of opening the patcher, or null when it
// has none or declines.
t_object *openAssoc(t_object *patcher)
{
    t_object *assoc = assocOf(patcher);
    if (!assoc || !zgetfn(assoc, sym<"openassoc">()))
        return nullptr;
    return static_cast<t_object *>(object_method(assoc, sym<"openassoc">(), patcher));
}

bool hasOpenAssoc(t_object *patcher)
{
    t_object *assoc = assocOf(patcher);
    return assoc && zgetfn(assoc, sym<"openassoc">());
}

// A patcher shown inside a bpatcher has views that live in the bpatcher's
// box; revealing wants one of its own window.
t_object *viewOutsideBpatcher(t_object *patcher)
{
    const long n = long(object_attr_getlong(patcher, sym<"numviews">()));
    t_object *heldView = nullptr;
    for (long i = 0; i < n; ++i) {
        auto *view = static_cast<t_object *>(object_method(patcher, sym<"getnthview">(), (void *)intptr_t(i)));
        if (!view)
            continue;
        t_object *holder = nullptr;
        object_method(view, sym<"getholder">(), &holder);
        if (!holder || object_classname(holder) != sym<"bpatcher_holder">())
            return view;
        if (!heldView)
            heldView = view;
    }
    if (t_object *view = openAssoc(patcher))
        return view;
    t_atom a;
    atom_setobj(&a, patcher);
    // No view class without a display: then only the held view is left.
    if (class_findbyname(sym<"nobox">(), sym<"patcherview">()))
        if (auto *view = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"patcherview">(), 1, &a)))
            return view;
    return heldView;
}

} // namespace

t_object *object_reveal(t_object *x, long show)
{
    if (!x)
        return nullptr;
    t_object *patcher = patcherOf(x);
    if (!patcher)
        return nullptr;
    if (!show)
        return jpatcher_get_firstview(patcher);

    t_object *view = jpatcher_containedwithin(patcher, sym<"bpatcher">(), 1) ? viewOutsideBpatcher(patcher)
                                                                                : jpatcher_get_firstview(patcher);
    // An owner that opens the patcher itself (an abstraction's, a poly's)
    // has the last word: its view, or none of ours.
    if (hasOpenAssoc(patcher)) {
        if (t_object *own = openAssoc(patcher))
            return own;
        view = nullptr;
    }
    if (view) {
        object_method(view, sym<"vis">());
        return view;
    }
    object_method(patcher, sym<"vis">());
    return jpatcher_get_firstview(patcher);
}

void object_tinge(t_object *view, long count, t_object **objects, t_atom *extra)
{
    if (!view || count <= 0 || !objects)
        return;
    if (count > OBJECT_TINGE_MAX)
        count = OBJECT_TINGE_MAX;
    t_atom atoms[OBJECT_TINGE_MAX];
    for (long i = 0; i < count; ++i)
        atom_setobj(atoms + i, objects[i]);
    // highlight 1, fade 1, keep 0: the view owns the highlight.
    object_method(view, sym<"tinge">(), (void *)intptr_t(count), atoms, extra, (void *)intptr_t(1),
                  (void *)intptr_t(1), (void *)intptr_t(0));
}

void object_show(long count, t_object **objects, t_atom *extra)
{
    if (count <= 0 || !objects)
        return;
    if (t_object *view = object_reveal(objects[0], 1))
        object_tinge(view, count, objects, extra);
}

void object_show_ifvisible(long count, t_object **objects, t_atom *extra)
{
    if (count <= 0 || !objects)
        return;
    if (t_object *view = object_reveal(objects[0], 0))
        object_tinge(view, count, objects, extra);
}

void object_inspect(long count, t_object **objects)
{
    if (count <= 0 || !objects)
        return;
    t_object *view = object_reveal(objects[0], 1);
    if (!view)
        return;
    std::vector<t_atom> boxes;
    boxes.reserve(size_t(count));
    for (long i = 0; i < count; ++i) {
        t_object *box = objects[i] ? obexEntry(objects[i], sym<"#B">()) : nullptr;
        if (!box)
            continue;
        t_atom a;
        atom_setobj(&a, box);
        boxes.push_back(a);
    }
    object_method_typed(view, sym<"inspector">(), long(boxes.size()), boxes.data(), nullptr);
}
