// "bpatcher_holder": the window object of a bpatcher's nested view. Instead
// of a desktop window it places the nested canvas inside the box's
// component in the parent view, and answers window questions for it.
#include <cstdint>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/BpatcherComponent.h"
#include "jpatcherlib/windows/bpatcher_view.h"
#include "jpatcherlib/windows/jwind_settings.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/inout.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/pcontrol.h"
#include "kiv/symbol.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// Acts as the window of a nested patcher view that lives inside another view. holderNew stores the
// nested view, a JUCE safe pointer to the component and, if given, the parent view. Showing moves
// the view's canvas into the component and hiding takes it out, while requests for the real window
// go on to the parent view. Window questions are answered through an outlet bound to a symbol. The
// component may be deleted first, so it is reached through componentOf, which then gives null.
struct t_jbpatcher_holder {
    t_object ob;
    juce::Component::SafePointer<kiv::BPatcherComponent> *component; // owned pointer to the safe pointer
    t_object *view;
    t_object *parentview;
};

t_class *s_class = nullptr;

// Null both when the safe pointer could not be made and when the component has been deleted, so
// callers must test it.
kiv::BPatcherComponent *componentOf(t_jbpatcher_holder *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// The view writes its canvas into c; without a view the result stays null.
juce::Component *viewComponent(t_jbpatcher_holder *x)
{
    juce::Component *c = nullptr;
    if (x->view)
        object_method(x->view, sym<"getcomponent">(), &c);
    return c;
}

void visM(t_jbpatcher_holder *x)
{
    kiv::BPatcherComponent *holder = componentOf(x);
    juce::Component *c = viewComponent(x);
    if (!holder || !c)
        return;
    if (auto *parent = c->getParentComponent())
        parent->removeChildComponent(c);
    holder->addAndMakeVisible(c);
    // Fills the component at its present size; a later resize is not followed here.
    c->setBounds(0, 0, holder->getWidth(), holder->getHeight());
}

void invisM(t_jbpatcher_holder *x)
{
    if (juce::Component *c = viewComponent(x))
        if (auto *parent = c->getParentComponent())
            parent->removeChildComponent(c);
}

// The rectangle of the box showing the view's patcher, as the parent view
// shows it.
bool boxRect(t_jbpatcher_holder *x, t_rect *r)
{
    t_object *patcher = x->view ? static_cast<t_object *>(object_attr_getobj(x->view, sym<"patcher">())) : nullptr;
    t_object *box = patcher ? jpatcher_get_box(patcher) : nullptr;
    if (!box || !r)
        return false;
    // Without a parent view the patching rectangle is used.
    const bool presentation = x->parentview && object_attr_getchar(x->parentview, sym<"presentation">());
    if (presentation)
        jbox_get_presentation_rect(box, r);
    else
        jbox_get_patching_rect(box, r);
    return true;
}

void *getrectM(t_jbpatcher_holder *x, t_rect *r)
{
    // The answer travels as a pointer-sized number: -1 when r was filled, 0 when there is no box
    // or no r.
    return reinterpret_cast<void *>(intptr_t(x && boxRect(x, r) ? -1 : 0));
}

void *parentpatcherviewM(t_jbpatcher_holder *x) { return x->parentview; }

void *getwindM(t_jbpatcher_holder *x)
{
    return x->parentview ? object_method(x->parentview, sym<"getwind">()) : nullptr;
}

void *focusonvisM(t_jbpatcher_holder *) { return nullptr; }

void *getassocM(t_jbpatcher_holder *x) { return x->view; }

void selectwindowM(t_jbpatcher_holder *x)
{
    if (x->parentview)
        object_method(x->parentview, sym<"selectwindow">());
}

void answer(symbol *word, const t_rect &r)
{
    // The symbol is bound to the address of an outlet pointer, hence the two steps. With nothing
    // bound there, the answer is dropped.
    auto **cell = reinterpret_cast<t_outlet **>(gensym(THISPATCHER_OUT_NAME)->thing);
    t_outlet *out = cell ? *cell : nullptr;
    if (!out)
        return;
    const auto i = kiv::wind::settings::answerRect(r.x, r.y, r.width, r.height);
    t_atom av[5];
    atom_setsym(av, word);
    atom_setlong(av + 1, i.left);
    atom_setlong(av + 2, i.top);
    atom_setlong(av + 3, i.right);
    atom_setlong(av + 4, i.bottom);
    // Sends "window", then the word and four whole numbers: left, top, right, bottom.
    outlet_anything(out, sym<"window">(), 5, av);
}

// A thispatcher's window questions. The nested view's size is the box's:
// "getsize" answers the rectangle the box has in the parent view.
void windowM(t_jbpatcher_holder *x, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM || !x->view)
        return;
    symbol *word = atom_getsym(argv);
    t_rect r{};
    if (word == sym<"getsize">()) {
        // If the rectangle cannot be found, nothing is sent, rather than a rectangle of zeros.
        if (boxRect(x, &r))
            answer(sym<"size">(), r);
    } else if (word == sym<"getwindowrect">()) {
        if (object_attr_get_rect(x->view, sym<"windowrect">(), &r) == KERNEL_ERR_NONE)
            answer(sym<"windowrect">(), r);
    } else if (word == sym<"getvisiblecanvasrect">()) {
        if (object_attr_get_rect(x->view, sym<"visiblecanvasrect">(), &r) == KERNEL_ERR_NONE)
            answer(sym<"visiblecanvasrect">(), r);
    }
}

// Takes the nested view, the component and an optional parent view, in that order; a null among
// the first two is refused.
void *holderNew(symbol *, long argc, t_atom *argv)
{
    auto isObject = [](const t_atom *a) { return atom_gettype(a) == A_OBJ && atom_getobj(a); };
    if (!s_class || argc < 2 || !argv || !isObject(argv) || !isObject(argv + 1))
        return nullptr;
    auto *x = static_cast<t_jbpatcher_holder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(argv));
    // The atom carries a plain C++ address, so the caller must pass a pointer to exactly this
    // type.
    auto *c = static_cast<kiv::BPatcherComponent *>(atom_getobj(argv + 1));
    x->parentview = argc > 2 && atom_gettype(argv + 2) == A_OBJ ? static_cast<t_object *>(atom_getobj(argv + 2))
                                                                 : nullptr;
    try {
        x->component = new juce::Component::SafePointer<kiv::BPatcherComponent>(c);
    } catch (...) {
        // The holder is still made; componentOf then gives null and vis does nothing.
        x->component = nullptr;
    }
    return x;
}

// The holder goes with its view. When that happens without the component
// (the patcher freed its views), the component forgets the view.
void holderFree(t_jbpatcher_holder *x)
{
    // Must come before the delete, because componentOf reads the safe pointer.
    if (kiv::BPatcherComponent *c = componentOf(x))
        c->nestedViewGone(x->view);
    delete x->component;
    x->component = nullptr;
}

void makeClass()
{
    t_class *c = class_new("bpatcher_holder", as_method(holderNew), as_method(holderFree),
                           sizeof(t_jbpatcher_holder), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(visM), "vis", A_CANT, 0);
    class_addmethod(c, as_method(invisM), "invis", A_CANT, 0);
    class_addmethod(c, as_method(getrectM), "getrect", A_CANT, 0);
    class_addmethod(c, as_method(parentpatcherviewM), "parentpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(getwindM), "getwind", A_CANT, 0);
    class_addmethod(c, as_method(focusonvisM), "focusonvis", A_CANT, 0);
    class_addmethod(c, as_method(getassocM), "getassoc", A_CANT, 0);
    class_addmethod(c, as_method(selectwindowM), "selectwindow", A_CANT, 0);
    class_addmethod(c, as_method(windowM), "window", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set once the class is registered; until then holderNew returns null.
    s_class = c;
}

} // namespace

void jbpatcher_holder_initclass(void)
{
    // Repeated calls register the class only once.
    static std::once_flag once;
    std::call_once(once, makeClass);
}
