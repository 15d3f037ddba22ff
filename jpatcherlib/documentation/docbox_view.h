// What the documentation boxes share about their one view: the component
// shown in it is held through a safe pointer, and when that view goes the box
// lets the component go and never reaches it again.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

namespace kiv::docbox {

template <class Comp, class Box>
Comp *shown(Box *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// A new component of the box (made from the box) shown in a view: from now
// on the box's one shown component.
template <class Comp, class Box>
Comp *showIn(Box *x, t_object *view)
{
    auto *c = new Comp(&x->b.b_ob);
    c->setVisible(true);
    if (!x->component)
        x->component = new juce::Component::SafePointer<Comp>();
    *x->component = c;
    x->view = view;
    object_method(view, gensym("setcontainedcomponent"), x, c);
    return c;
}

// A box's "notify": what its view and frame are told goes on to the box.
template <class Box>
t_atom_long notify(Box *x, symbol *s, symbol *msg, void *sender, void *data)
{
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

// What a box with its own component does when its view shows or hides.
template <class Box>
void nothing(Box *, t_object *)
{
}

// letGo(component) tells the component to forget the box first.
template <class Comp, class Box, class LetGo>
void forgetView(Box *x, t_object *view, LetGo &&letGo)
{
    if (view != x->view)
        return;
    if (Comp *c = shown<Comp>(x))
        letGo(*c);
    if (x->component)
        *x->component = nullptr;
    x->view = nullptr;
}

// The "freepatcherview" of a box whose component only has to forget it.
template <class Comp, class Box>
void letViewGo(Box *x, t_object *view)
{
    forgetView<Comp>(x, view, [](Comp &c) { c.forgetBox(); });
}

// A box going: its shown component forgets it, the box is freed, then what
// else it holds (freeRest), and the holder of its component goes.
template <class Comp, class Box, class FreeRest>
void freeBox(Box *x, FreeRest &&freeRest)
{
    if (Comp *c = shown<Comp>(x))
        c->forgetBox();
    jbox_free(&x->b);
    freeRest();
    delete x->component;
    x->component = nullptr;
}

// A documentation box's class, made from its dictionary arguments and 100 by
// 100 by default, with the view messages every such box answers: its own
// newpatcherview and freepatcherview, nothing on vis and invis, and the
// notify of every box. Null when it cannot be made.
template <class Box, class Make, class Release, class NewView, class FreeView>
t_class *newClass(const char *name, Make *make, Release *release, NewView *newView, FreeView *freeView)
{
    using kiv::objsys::as_method;
    t_class *c = class_new(name, as_method(make), as_method(release), sizeof(Box), nullptr, A_GIMME, 0);
    if (!c)
        return nullptr;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 100. 100.");
    class_addmethod(c, as_method(notify<Box>), "notify", A_CANT, 0);
    class_addmethod(c, as_method(nothing<Box>), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, as_method(nothing<Box>), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, as_method(newView), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(freeView), "freepatcherview", A_CANT, 0);
    return c;
}

} // namespace kiv::docbox
