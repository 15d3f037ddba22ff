// What the documentation boxes share about their one view: the component
// shown in it is held through a safe pointer, and when that view goes the box
// lets the component go and never reaches it again.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv::docbox {

template <class Comp, class Box>
Comp *shown(Box *x)
{
    return x->component ? x->component->getComponent() : nullptr;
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

} // namespace kiv::docbox
