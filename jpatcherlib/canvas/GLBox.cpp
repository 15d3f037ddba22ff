// The GL box class "jglbox" and the component it puts in a box component.
#include "jpatcherlib/canvas/GLBox.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"

using kiv::box::sym;
using kiv::objsys::as_method;

// The served box object is attached to but not owned, and the weak pointer's holder is a separate
// heap object that jglbox_free deletes.
struct _jglbox {
    t_object ob;
    t_object *box;
    // Made by "newpatcherview" and owned by that view's box component, so
    // held weakly: it goes with its view, and messages after that do
    // nothing instead of reaching a deleted component.
    juce::Component::SafePointer<kiv::GLBoxComponent> *component;
    void *obex;
};
typedef struct _jglbox t_jglbox;

namespace {

// Null until makeClass has registered the class; jglbox_new returns null for as long as it is.
t_class *s_class = nullptr;

// Null in two cases: the holder of the weak pointer is gone, or the component was deleted with its
// view. Callers have to test the result.
kiv::GLBoxComponent *componentOf(t_jglbox *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// A coordinate from an object: truncated toward zero, kept in int range
// (a NaN counts as 0).
int truncated(double v)
{
    // A NaN is the one value unequal to itself. It must be caught before the clamp: fmin(limit,
    // NaN) gives limit, so it would come out as the largest int.
    if (!(v == v))
        return 0;
    // Casting a double outside int range is undefined, hence the clamp first: 1e12 becomes
    // 2147483647, while -3.7 simply becomes -3.
    const double limit = double(std::numeric_limits<int>::max());
    return int(std::trunc(std::fmax(-limit, std::fmin(limit, v))));
}

t_atom_long notifyM(t_jglbox *, symbol *, symbol *, void *, void *)
{
    return 0;
}

void newpatcherviewM(t_jglbox *x, t_object *view)
{
    if (!view)
        return;
    juce::Component *top = nullptr, *found = nullptr;
    // Both results are null beforehand, so a view that does not answer leaves null and not a stray
    // address.
    object_method(view, sym<"getcomponent">(), &top);
    object_method(view, sym<"boxcomponent">(), x->box, &found);
    if (componentOf(x))
        kiv_error("ERROR GLBoxComponent should be NULL");
    *x->component = nullptr;
    auto *boxComponent = dynamic_cast<kiv::BoxComponent *>(found);
    // Nothing would hold a component for a view without this box.
    if (!boxComponent)
        return;
    // The movement watcher needs a real component, so without a top component the box component is
    // watched instead.
    auto *c = new kiv::GLBoxComponent(x, view, top ? top : boxComponent, boxComponent);
    *x->component = c;
    // Having a parent after this call is the sign that the view took the component. The weak
    // pointer is set beforehand, so messages sent during the call already reach the component; the
    // delete below empties it again.
    object_method(view, sym<"setcontainedcomponent">(), x->box, c);
    if (!c->getParentComponent()) {
        delete c; // the view did not take it, so nobody else would
        return;
    }
    c->setVisible(false);
}

// Needs no work: the component goes with its box component, and that empties the weak pointer.
void freepatcherviewM(t_jglbox *, t_object *) {}

void patcherview_notify_lockedM(t_jglbox *, t_object *) {}

// Without a component *out is left as it was, so the caller has to preset it.
void nativewindowM(t_jglbox *x, void **out)
{
    kiv::GLBoxComponent *c = componentOf(x);
    if (c && out)
        *out = reinterpret_cast<void *>(c->getNativeWindow());
}

void setvisibleM(t_jglbox *x, long flag)
{
    if (kiv::GLBoxComponent *c = componentOf(x))
        c->setVisible(flag != 0);
}

void setrectM(t_jglbox *x, t_rect *r)
{
    kiv::GLBoxComponent *c = componentOf(x);
    // The four values are cut separately: x 10.9 with width 20.9 gives 10 and 20, so the right
    // edge lands on 30, not 31.
    if (c && r)
        c->setBounds(truncated(r->x), truncated(r->y), truncated(r->width), truncated(r->height));
}

void makeClass()
{
    t_class *c = class_new("jglbox", as_method(jglbox_new), as_method(jglbox_free), long(sizeof(t_jglbox)), nullptr,
                           A_CANT, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(t_jglbox, obex)));
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, as_method(newpatcherviewM), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(freepatcherviewM), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(patcherview_notify_lockedM), "patcherview_notify_locked", A_CANT, 0);
    class_addmethod(c, as_method(nativewindowM), "nativewindow", A_CANT, 0);
    class_addmethod(c, as_method(setvisibleM), "setvisible", A_CANT, 0);
    class_addmethod(c, as_method(setrectM), "setrect", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Published last, so jglbox_new cannot make an object of a class that still lacks methods.
    s_class = c;
}

} // namespace

namespace kiv {

GLBoxComponent::GLBoxComponent(_jglbox *owner, t_object *v, juce::Component *top, BoxComponent *bc)
    : juce::ComponentMovementWatcher(top), glbox(owner), view(v), boxComponent(bc)
{
    setOpaque(true);
    setVisible(false);
    setBounds(0, 0, 100, 100);
    nativeView = std::make_unique<KivNSView>(*this, 100, 100);
}

GLBoxComponent::~GLBoxComponent()
{
    // The native view was built on a reference to this component, so it goes while the component
    // is still whole.
    nativeView.reset();
}

// Called by jglbox_free. The component and its native view live on, but componentMovedOrResized
// then finds no box to tell.
void GLBoxComponent::forgetGLBox()
{
    glbox = nullptr;
}

void GLBoxComponent::paint(juce::Graphics &g)
{
    // Covered by the native view wherever it shows.
    g.fillAll(juce::Colours::black);
}

BoxComponent *GLBoxComponent::forwardTarget(const juce::MouseEvent &e) const
{
    // The box passes its events down to this component, so sending one of those back would bounce
    // it between the two without end.
    return boxComponent && e.originalComponent != boxComponent ? boxComponent : nullptr;
}

void GLBoxComponent::mouseEnter(const juce::MouseEvent &e)
{
    // The position is converted to the box's coordinates: with this component at (10, 20) in the
    // box, an event at (5, 5) arrives as (15, 25). The other mouse handlers do the same.
    if (BoxComponent *b = forwardTarget(e))
        b->mouseEnter(e.getEventRelativeTo(b));
}

void GLBoxComponent::mouseExit(const juce::MouseEvent &e)
{
    if (BoxComponent *b = forwardTarget(e))
        b->mouseExit(e.getEventRelativeTo(b));
}

void GLBoxComponent::mouseDown(const juce::MouseEvent &e)
{
    if (BoxComponent *b = forwardTarget(e))
        b->mouseDown(e.getEventRelativeTo(b));
}

void GLBoxComponent::mouseUp(const juce::MouseEvent &e)
{
    if (BoxComponent *b = forwardTarget(e))
        b->mouseUp(e.getEventRelativeTo(b));
}

void GLBoxComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (BoxComponent *b = forwardTarget(e))
        b->mouseDrag(e.getEventRelativeTo(b));
}

void GLBoxComponent::mouseMove(const juce::MouseEvent &e)
{
    if (BoxComponent *b = forwardTarget(e))
        b->mouseMove(e.getEventRelativeTo(b));
}

void GLBoxComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    if (BoxComponent *b = forwardTarget(e))
        b->mouseDoubleClick(e.getEventRelativeTo(b));
}

void GLBoxComponent::componentMovedOrResized(bool, bool)
{
    t_object *box = glbox ? glbox->box : nullptr;
    if (!box)
        return;
    // A box object without this method is skipped. The view goes along as an argument, so an
    // object shown in several views can tell which one moved.
    if (method m = zgetfn(box, sym<"boxscreenrectchanged">()))
        reinterpret_cast<void (*)(t_object *, t_object *)>(reinterpret_cast<void (*)()>(m))(box, view);
}

void GLBoxComponent::componentPeerChanged() {}

void GLBoxComponent::componentVisibilityChanged() {}

} // namespace kiv

extern "C" {

void jglbox_initclass(void)
{
    static std::once_flag once;
    // Makes repeated and concurrent calls harmless. A failed class_new also counts as the one run,
    // so it is not tried again.
    std::call_once(once, makeClass);
}

t_jglbox *jglbox_new(t_object *box)
{
    if (!box || !s_class)
        return nullptr;
    auto *x = static_cast<t_jglbox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->box = box;
    // The weak pointer has a C++ constructor, which plain object memory does not run, so it is
    // made with new and held by address.
    x->component = new juce::Component::SafePointer<kiv::GLBoxComponent>();
    object_attach_byptr_register(x, box, CLASS_BOX);
    return x;
}

void jglbox_free(t_jglbox *x)
{
    if (!x)
        return;
    // Detaching needs the box pointer, so it comes before the field is cleared.
    if (x->box)
        object_detach_byptr(x, x->box);
    x->box = nullptr;
    if (x->component) {
        // The component stays with its view; it must not reach back here.
        if (kiv::GLBoxComponent *c = componentOf(x))
            c->forgetGLBox();
        delete x->component;
        x->component = nullptr;
    }
}

} // extern "C"
