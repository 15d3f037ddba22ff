// The palette holder window object "jpatcherholder": it owns the holder's
// desktop window and answers the window protocol for the palette view.
#include "kiv/jpatcherholder.h"

#include <cstdint>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/JPatcherHolderComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

namespace {

// `ob` must stay the first member, because pointers to the object and to this struct are cast into
// each other. Of the pointers, only `window` is deleted with the holder.
struct t_jpatcherholder {
    t_object ob;
    t_object *view;        // the palette view
    t_object *openingview; // the view that opened the palette
    kiv::JPatcherHolderComponent *window; // owned
    void *obex;
};

t_class *s_class = nullptr;

// Converts only a live object of this class and gives null for anything else, including every
// object while the class is not registered.
t_jpatcherholder *asHolder(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class
               ? reinterpret_cast<t_jpatcherholder *>(x)
               : nullptr;
}

// Method results travel as pointers, so integers are packed into one.
void *answer(t_atom_long v) { return reinterpret_cast<void *>(intptr_t(v)); }

void visM(t_jpatcherholder *x, long)
{
    if (x->window)
        x->window->show();
}

void invisM(t_jpatcherholder *x, long)
{
    if (x->window)
        x->window->hide();
}

// The message is accepted and ignored, so a sender need not know that the holder shows no title of
// its own making.
void settitleM(t_jpatcherholder *, symbol *) {}

// Works on the content rectangle, as setrectM does. The answer is -1 on success and null when
// there is no window or no rectangle.
void *getrectM(t_jpatcherholder *x, t_rect *r)
{
    if (!x->window || !r)
        return nullptr;
    *r = x->window->getContentRect();
    return answer(-1);
}

void *setrectM(t_jpatcherholder *x, t_rect *r)
{
    if (!x->window || !r)
        return nullptr;
    x->window->setContentRect(*r);
    return answer(-1);
}

// With the window gone, the caller receives null and not an unset pointer.
void getdefaultfocuscomponentM(t_jpatcherholder *x, juce::Component **out)
{
    if (out)
        *out = x->window;
}

void *paintsbackgroundM(t_jpatcherholder *) { return answer(1); }

void getcomponentpeerM(t_jpatcherholder *x, juce::ComponentPeer **peer)
{
    if (peer)
        *peer = x->window ? x->window->getPeer() : nullptr;
}

void makeClass()
{
    t_class *c = class_new("jpatcherholder", as_method(jpatcherholder_new), as_method(jpatcherholder_free),
                           sizeof(t_jpatcherholder), nullptr, A_GIMME, 0);
    // On failure s_class stays null, and jpatcherholder_new then refuses to create anything.
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(t_jpatcherholder, obex)));
    class_addmethod(c, as_method(visM), "vis", A_CANT, 0);
    class_addmethod(c, as_method(invisM), "invis", A_CANT, 0);
    class_addmethod(c, as_method(settitleM), "settitle", A_CANT, 0);
    class_addmethod(c, as_method(getrectM), "getrect", A_CANT, 0);
    class_addmethod(c, as_method(setrectM), "setrect", A_CANT, 0);
    class_addmethod(c, as_method(getdefaultfocuscomponentM), "getdefaultfocuscomponent", A_CANT, 0);
    class_addmethod(c, as_method(paintsbackgroundM), "paintsbackground", A_CANT, 0);
    class_addmethod(c, as_method(getcomponentpeerM), "getcomponentpeer", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set only once the methods are added and the class is registered.
    s_class = c;
}

// Requires a non-null pointer as well as the object type.
bool isObject(const t_atom *a) { return atom_gettype(a) == A_OBJ && atom_getobj(a); }

} // namespace

extern "C" {

void jpatcherholder_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}

// Needs three object atoms in this order: the palette view, the view that opened it, and the
// client passed to the desktop window. Further atoms are ignored.
t_object *jpatcherholder_new(symbol *, long argc, t_atom *argv)
{
    if (!s_class || argc < 3 || !argv || !isObject(argv) || !isObject(argv + 1) || !isObject(argv + 2))
        return nullptr;
    auto *x = static_cast<t_jpatcherholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(argv));
    x->openingview = static_cast<t_object *>(atom_getobj(argv + 1));
    auto *client = static_cast<t_object *>(atom_getobj(argv + 2));
    x->window = nullptr;
    try {
        x->window = new kiv::JPatcherHolderComponent(x->view, x->openingview, client);
    } catch (...) {
        x->window = nullptr;
    }
    if (!x->window) {
        // This leads to jpatcherholder_free, which copes with a null window.
        object_free(x);
        return nullptr;
    }
    double r[4] = {0, 0, 0, 0};
    // The view's rectangle is applied only when all four numbers arrive; otherwise the window
    // keeps its own.
    if (object_attr_getdouble_array(x->view, gensym("rect"), 4, r) == 4)
        x->window->setContentRect(t_rect{r[0], r[1], r[2], r[3]});
    return &x->ob;
}

void jpatcherholder_free(t_object *o)
{
    t_jpatcherholder *x = asHolder(o);
    if (!x)
        return;
    kiv::JPatcherHolderComponent *window = x->window;
    // Cleared before the window is destroyed, so a protocol message arriving meanwhile finds no
    // window.
    x->window = nullptr;
    if (window) {
        // The content is detached before the delete, because the view is not owned by the holder.
        window->detachContent();
        delete window;
    }
    x->view = x->openingview = nullptr;
}

} // extern "C"
