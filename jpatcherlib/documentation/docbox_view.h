// What the documentation boxes share about their one view: the component
// shown in it is held through a safe pointer, and when that view goes the box
// lets the component go and never reaches it again.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

// The same for a component that only has to forget the box.
template <class Comp, class Box>
void forgetView(Box *x, t_object *view)
{
    forgetView<Comp>(x, view, [](Comp &c) { c.forgetBox(); });
}

} // namespace kiv::docbox
