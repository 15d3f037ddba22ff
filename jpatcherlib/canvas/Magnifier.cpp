/*
 * Shows a round loupe window with a second, live view of the patcher beneath the pointer or
 * beneath the loupe itself. Toggling creates the single magnifier object on first use and puts its
 * component on the desktop, where a global mouse listener feeds it positions. A position over a
 * new canvas builds a floating view of the same patcher, which is then scrolled to centre that
 * point. Both views are stored as attributes of the magnifier object, which attaches it to them,
 * so their notices return through magnifier_notify and are copied across. The class has to be
 * registered before the first toggle.
 */
#include "jpatcherlib/canvas/Magnifier.h"

#include <cmath>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/ClippedToPathComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

t_class *s_class = nullptr;
// Made by the first magnifier_toggle and kept when the loupe is hidden, until magnifier_shutdown
// frees it.
t_magnifier *s_instance = nullptr;
// Set while an attribute value is being copied: the change that copy makes
// must not be copied back.
bool s_synchronizing = false;

// The GUI library's flag for windows that take no key presses.
constexpr int kIgnoresKeyPresses = juce::ComponentPeer::windowIgnoresKeyPresses;

// Answers with one object atom even when o is null, so a caller sees a count of 1 and a null
// object, not an empty list. Missing out-pointers or a failed allocation give -1.
t_atom_long answerObject(t_object *o, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE)
        return -1;
    atom_setobj(*av, o);
    *ac = 1;
    return 0;
}

// Moves the magnifier's attachment from one object to another; the same
// object again changes nothing.
void reattach(t_magnifier *x, t_object *&field, t_object *to)
{
    if (field == to)
        return;
    // A null on either side just skips its half, so passing null as the new object is the way to
    // detach.
    if (field)
        object_detach_byptr(x, field);
    field = to;
    if (to)
        object_attach_byptr(x, to);
}

// Anything but an object in the first atom counts as null, so setting a view attribute to no value
// clears it and detaches.
t_object *objectArg(long ac, t_atom *av)
{
    return ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
}

t_atom_long patcherviewGet(t_magnifier *x, void *, long *ac, t_atom **av) { return answerObject(x->patcherview, ac, av); }

t_atom_long patcherviewSet(t_magnifier *x, void *, long ac, t_atom *av)
{
    reattach(x, x->patcherview, objectArg(ac, av));
    return 0;
}

t_atom_long floatingGet(t_magnifier *x, void *, long *ac, t_atom **av)
{
    return answerObject(x->floatingpatcherview, ac, av);
}

t_atom_long floatingSet(t_magnifier *x, void *, long ac, t_atom *av)
{
    reattach(x, x->floatingpatcherview, objectArg(ac, av));
    return 0;
}

// Goes through the attribute and not the field, so that the setter runs and reattach moves the
// attachment along with the value.
void setObjectAttr(t_magnifier *x, symbol *name, t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    object_attr_setvalueof(x, name, 1, &a);
}

// Null if the view does not answer or its component is of another class; the cast accepts null.
kiv::PatcherComponent *canvasOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, sym<"patchercomponent">(), &c);
    return dynamic_cast<kiv::PatcherComponent *>(c);
}

} // namespace

// ---- the class ----

t_magnifier *magnifier_new(void)
{
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_magnifier *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcherview = nullptr;
    x->floatingpatcherview = nullptr;
    x->component = nullptr;
    // Without a screen, or when the constructor throws, the object exists with no component.
    // magnifier_notify and magnifier_toggle test for that.
    if (!kivapp_headless()) {
        try {
            // The component casts this pointer back to t_magnifier, which requires ob to be at the
            // very start of the struct.
            x->component = new kiv::PatcherMagnifierComponent(&x->ob);
        } catch (...) {
            x->component = nullptr;
        }
    }
    return x;
}

void magnifier_free(t_magnifier *x)
{
    if (!x)
        return;
    if (x->component) {
        // Toggling off stops the timer, removes the mouse listener and frees the floating view.
        // The component's destructor sets attributes on x, so it has to be deleted while x is
        // still usable.
        if (x->component->isOnDesktop())
            x->component->toggle();
        delete x->component;
        x->component = nullptr;
    }
    // With a component, freePatcherview has already cleared both fields and these calls change
    // nothing; they matter for an object that has none.
    reattach(x, x->patcherview, nullptr);
    reattach(x, x->floatingpatcherview, nullptr);
}

void magnifier_notify(t_magnifier *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x || !x->component)
        return;
    kiv::PatcherMagnifierComponent *c = x->component;
    t_object *source = c->getSourceView();
    t_object *floating = c->getFloatingView();
    // The null test on sender comes first because both views may be null too, and a null sender
    // would then match.
    if (!sender || (sender != source && sender != floating))
        return;
    if (msg == sym<"free">()) {
        c->forgetSource();
        return;
    }
    if (msg != sym<"attr_modified">() || !data)
        return;
    // For "attr_modified" the data is the attribute object, which is asked for its name.
    auto *name = static_cast<symbol *>(object_method(data, sym<"getname">()));
    if (!name)
        return;
    // A change of the source's "visible" makes the loupe let go of it, whatever the new value is;
    // the same notice from the floating view is dropped.
    if (name == sym<"visible">()) {
        if (sender == source)
            c->forgetSource();
        return;
    }
    c->synchronizeAttr(name, sender == source);
}

void magnifier_synchronizeattr(t_magnifier *, t_object *from, t_object *to, symbol *name)
{
    if (!from || !to || !name || s_synchronizing)
        return;
    // Setting the value makes the target send its own notice, which comes back through
    // magnifier_notify while the flag is up and stops in synchronizeAttr. Without the flag, a
    // change of "locked" could run back and forth between the views.
    s_synchronizing = true;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(from, name, &ac, &av) == KERNEL_ERR_NONE)
        object_attr_setvalueof(to, name, ac, av);
    // Starting from a null pointer leaves the allocation to the getter, so the memory is freed
    // here, also when the read failed after allocating.
    if (av)
        sysmem_freeptr(av);
    // An early return added above this line would leave the flag up and switch off copying for
    // good.
    s_synchronizing = false;
}

void magnifier_initclass(void)
{
    if (s_class)
        return;
    auto M = [](auto f) { return as_method(f); };
    t_class *c = class_new("magnifier", M(magnifier_new), M(magnifier_free), sizeof(t_magnifier), nullptr, 0);
    class_addattr(c, attribute_new("patcherview", gensym("object"), 0, M(patcherviewGet), M(patcherviewSet)));
    class_addattr(c, attribute_new("floatingpatcherview", gensym("object"), 0, M(floatingGet), M(floatingSet)));
    class_addmethod(c, M(magnifier_notify), "notify", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

void magnifier_toggle(void)
{
    if (kivapp_headless() || !s_class)
        return;
    if (!s_instance)
        s_instance = magnifier_new();
    if (s_instance && s_instance->component)
        s_instance->component->toggle();
}

void magnifier_shutdown(void)
{
    if (!s_instance)
        return;
    t_magnifier *x = s_instance;
    // Cleared before the free, so code that runs during it cannot get the dying object from
    // magnifier_getinstance.
    s_instance = nullptr;
    object_free(x);
}

t_magnifier *magnifier_getinstance(void) { return s_instance; }

namespace kiv {

// ---- the settings button ----

void SettingsButtonComponent::paint(juce::Graphics &g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const juce::Rectangle<float> r(0.0f, 0.0f, w, h);
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0.0f, 0.0f, juce::Colours::lightgrey, 0.0f, h, false));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(juce::Colours::black);
    g.drawRoundedRectangle(r, 3.0f, 1.0f);
    juce::Path t;
    // A triangle pointing down: on a 20 by 20 button its corners are (4, 6), (16, 6) and (10, 14).
    t.addTriangle(0.2f * w, 0.3f * h, 0.8f * w, 0.3f * h, 0.5f * w, 0.7f * h);
    g.fillPath(t);
}

void SettingsButtonComponent::mouseDown(const juce::MouseEvent &) { listener.settingsButtonClicked(); }

// ---- the loupe ----

std::function<juce::Point<int>()> PatcherMagnifierComponent::mousePosition;
// While these two functions are empty the real pointer and process state are used; setting them
// replaces what mouseNow and updateForApplicationActivity see.
std::function<bool()> PatcherMagnifierComponent::applicationIsActive;

// Hides the loupe while the application is in the background and shows it
// again when it comes back (X has no per-window switch for that).
class PatcherMagnifierComponent::ActivityWatcher : public juce::Timer {
public:
    explicit ActivityWatcher(PatcherMagnifierComponent &o) : owner(o) {}
    void timerCallback() override { owner.updateForApplicationActivity(); }

private:
    PatcherMagnifierComponent &owner;
};

PatcherMagnifierComponent::PatcherMagnifierComponent(t_object *m)
    : magnifier(m), settingsButton(*this), clippedHolder(std::make_unique<ClippedToPathComponent>())
{
    // Changes of these four attributes travel between the two views; synchronizeAttr drops other
    // names.
    for (const char *name : {"presentation", "locked", "selectedboxes", "selectedlines"})
        synchronizedAttrs.add(gensym(name));
    setOpaque(false);
    setAlwaysOnTop(true);
    // Setting the size runs resized(), which uses the holder, so the holder is already made in the
    // initializer list.
    setBounds(100, 100, 200, 200);
    addAndMakeVisible(*clippedHolder);
    addAndMakeVisible(settingsButton);
    activityWatcher = std::make_unique<ActivityWatcher>(*this);
}

PatcherMagnifierComponent::~PatcherMagnifierComponent()
{
    // The timer calls into this object, so it goes before anything it could touch.
    activityWatcher.reset();
    if (isOnDesktop_)
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
    freePatcherview();
    removeChildComponent(clippedHolder.get());
}

juce::Point<int> PatcherMagnifierComponent::mouseNow() const
{
    if (mousePosition)
        return mousePosition();
    return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
}

void PatcherMagnifierComponent::updateForApplicationActivity()
{
    if (!isOnDesktop_)
        return;
    const bool active = applicationIsActive ? applicationIsActive() : juce::Process::isForegroundProcess();
    // Equal means the window already matches the application's state, for example active and not
    // hidden. The timer calls this repeatedly, so visibility is touched just when the state flips.
    if (active == !hiddenForInactivity)
        return;
    hiddenForInactivity = !active;
    setVisible(active);
}

int PatcherMagnifierComponent::getActivityWatchInterval() const { return activityWatcher->getTimerInterval(); }

void PatcherMagnifierComponent::toggle()
{
    if (!isOnDesktop_) {
        setVisible(true);
        // Placed before the native window is made, so it opens beside or under the pointer and not
        // at its old position.
        positionMagnifier();
        addToDesktop(kIgnoresKeyPresses);
        // Has to be set before updateForApplicationActivity below, which returns at once while it
        // is false.
        isOnDesktop_ = true;
        hiddenForInactivity = false;
        // Brings in moves over the application's other windows, which the loupe would not get as
        // an ordinary component.
        juce::Desktop::getInstance().addGlobalMouseListener(this);
        activityWatcher->startTimer(250);
        updateForApplicationActivity();
        updateWithCurrentPosition();
    } else {
        activityWatcher->stopTimer();
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
        removeFromDesktop();
        isOnDesktop_ = false;
        setVisible(false);
        freePatcherview();
        // Forgotten so that the next toggle builds a new view; with the old canvas still set,
        // updateWithScreenPosition would take it as unchanged and make none.
        sourceCanvas = nullptr;
    }
}

void PatcherMagnifierComponent::positionMagnifier()
{
    const juce::Point<int> p = mouseNow();
    const int w = getWidth(), h = getHeight();
    int left = 0;
    if (magnifyMode == underMagnifier) {
        left = p.x - w / 2;
    } else {
        left = p.x + w;
        const auto *display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        if (display) {
            const int right = display->userArea.getRight();
            // Example with a 200 wide loupe and a right edge of 1920: a pointer at 1750 gives left
            // 1950, which is 30 past the edge, so the loupe moves to 1920 - 600 = 1320, left of
            // the pointer.
            if (left - right > 25)
                left = right - 3 * w;
        }
    }
    setTopLeftPosition(left, p.y - h / 2);
}

void PatcherMagnifierComponent::updateWithCurrentPosition()
{
    // In this mode the loupe looks at what it covers, so its own centre is the point.
    const juce::Point<int> p = magnifyMode == underMagnifier ? getScreenBounds().getCentre() : mouseNow();
    updateWithScreenPosition(p);
}

juce::Component *PatcherMagnifierComponent::findComponentAt(juce::Point<int> const &screenPoint)
{
    // Our own walk leaves the loupe out, so its window needs no hit-test
    // transparency.
    auto &desktop = juce::Desktop::getInstance();
    // Runs from the last desktop component, the frontmost, to the first. The first window whose
    // bounds hold the point ends the search, even if it has no component there, so windows behind
    // it are not looked at.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *c = desktop.getComponent(i);
        if (!c || !c->isVisible() || c == this || c == clippedHolder.get())
            continue;
        if (clippedHolder->isComponentContentComponentOrHolderComponent(c))
            continue;
        const juce::Point<int> local = c->getLocalPoint(nullptr, screenPoint);
        if (c->getLocalBounds().contains(local))
            return c->getComponentAt(local);
    }
    return nullptr;
}

void PatcherMagnifierComponent::updateWithScreenPosition(juce::Point<int> screenPoint)
{
    juce::Component *found = findComponentAt(screenPoint);
    if (!found)
        return;
    bool made = false;
    if (found != sourceCanvas.getComponent()) {
        PatcherComponent *outermost = nullptr;
        // Climbs to the top without stopping at the first match, so a patcher nested in another
        // one yields the outermost canvas.
        for (juce::Component *c = found; c; c = c->getParentComponent())
            if (auto *pc = dynamic_cast<PatcherComponent *>(c))
                outermost = pc;
        if (!outermost)
            return;
        if (outermost != sourceCanvas.getComponent()) {
            t_object *view = outermost->getView();
            // Rejects the loupe's own floating view. This return and the refusals below leave the
            // earlier source in place, so the loupe keeps its last picture.
            if (!view || view == floatingView)
                return;
            if (auto *owner = static_cast<t_object *>(object_attr_getobj(view, sym<"owner">()))) {
                // A view without an owner passes. An owner has to agree: one that lacks this
                // method, or leaves ok at 0, refuses.
                method allow = object_getmethod(owner, sym<"allowmagnifier">());
                if (!allow)
                    return;
                long ok = 0;
                object_method(owner, sym<"allowmagnifier">(), &ok);
                if (!ok)
                    return;
            }
            symbol *toolbarid = object_attr_getsym(view, sym<"toolbarid">());
            if (!toolbarid || toolbarid == gensym(""))
                return;
            // Set before the call, since createPatcherview takes its source from here.
            sourceCanvas = outermost;
            createPatcherview();
            made = true;
        }
    }
    if (!sourceCanvas)
        return;
    centerMagnifierOnPosition(screenPoint);
    // A new view needs the full set of attributes once; later changes arrive singly through
    // magnifier_notify.
    if (made)
        synchronizeAttributes();
}

void PatcherMagnifierComponent::createPatcherview()
{
    freePatcherview();
    PatcherComponent *source = sourceCanvas.getComponent();
    if (!source)
        return;
    sourceView = source->getView();
    t_atom args[2];
    atom_setobj(args, source->getPatcher());
    atom_setsym(args + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, sym<"patcherview">(), 2, args));
    if (view) {
        floatingView = view;
        if (PatcherComponent *c = canvasOf(view)) {
            // Lets the view scroll past the canvas edges; otherwise a point near a border could
            // not be brought to the centre of the loupe.
            if (auto *vp = c->getViewport())
                vp->setConstrainViewPosition(false);
            object_attr_setchar(view, sym<"enablehscroll">(), 0);
            object_attr_setchar(view, sym<"enablevscroll">(), 0);
            clippedHolder->setContentComponent(c);
            // Keeps the copy from taking the keyboard away from the patcher being worked on.
            if (auto *content = c->getContentComponent())
                content->setWantsKeyboardFocus(false);
        }
        // Shown once its canvas sits in the holder, and before the magnifier attaches to the view
        // below, so this change brings no notice.
        object_attr_setchar(view, sym<"visible">(), 1);
    }
    auto *x = reinterpret_cast<t_magnifier *>(magnifier);
    // Setting the attributes attaches the magnifier to both views. If the view could not be made,
    // floatingView is null here and paint fills the loupe with white.
    setObjectAttr(x, sym<"patcherview">(), sourceView);
    setObjectAttr(x, sym<"floatingpatcherview">(), floatingView);
}

void PatcherMagnifierComponent::freePatcherview()
{
    auto *x = reinterpret_cast<t_magnifier *>(magnifier);
    if (x) {
        // Detaching comes first, so that freeing the view below sends no "free" notice back into
        // magnifier_notify.
        setObjectAttr(x, sym<"patcherview">(), nullptr);
        setObjectAttr(x, sym<"floatingpatcherview">(), nullptr);
    }
    if (floatingView) {
        clippedHolder->setContentComponent(nullptr);
        t_object *view = floatingView;
        // The fields are cleared before the free, so code that runs during it finds no floating
        // view. The canvas has left the holder by then.
        floatingView = nullptr;
        sourceView = nullptr;
        object_free(view);
    }
    repaint();
}

void PatcherMagnifierComponent::forgetSource()
{
    freePatcherview();
    // Repeated here because freePatcherview clears it just when a floating view existed. With the
    // canvas forgotten too, the next suitable position starts afresh.
    sourceView = nullptr;
    sourceCanvas = nullptr;
}

void PatcherMagnifierComponent::centerMagnifierOnPosition(juce::Point<int> screenPoint)
{
    if (!sourceCanvas || !sourceView)
        return;
    const int W = getWidth(), H = getHeight();
    if (floatingView) {
        t_rect r{};
        patcherview_get_rect(sourceView, &r);
        // Widens the span by half a loupe on each side, so that edge points can be centred: a 600
        // by 400 source with a 200 by 200 loupe gives a start of (-100, -100) and a size of 800 by
        // 600.
        const t_rect span{-double(W / 2), -double(H / 2), r.width + W, r.height + H};
        object_attr_set_rect(floatingView, sym<"minimumviewspan">(), &span);
        double cx = 0, cy = 0;
        // The untyped call carries pointer-sized arguments, so the two ints are widened to that
        // size; the canvas point comes back through cx and cy.
        object_method(sourceView, sym<"screentocanvas">(), reinterpret_cast<void *>(intptr_t(screenPoint.x)),
                      reinterpret_cast<void *>(intptr_t(screenPoint.y)), &cx, &cy);
        const int hw = W / 2, hh = H / 2;
        // Half the loupe's size in canvas units, centred on the point, which makes the picture
        // twice as large: with a 200 wide loupe and cx 300, the units from 250 to 350 fill the
        // width.
        const t_rect visible{cx - hw / 2, cy - hh / 2, double(hw), double(hh)};
        object_attr_set_rect(floatingView, sym<"visiblecanvasrect">(), &visible);
    }
    repaint();
}

bool PatcherMagnifierComponent::isAttrSynchronized(symbol *name) const { return synchronizedAttrs.contains(name); }

void PatcherMagnifierComponent::synchronizeAttr(symbol *name, bool fromSource)
{
    if (!isAttrSynchronized(name) || !sourceView || !floatingView || s_synchronizing)
        return;
    // Copies run both ways, so a selection made in the loupe's view also reaches the source.
    t_object *from = fromSource ? sourceView : floatingView;
    t_object *to = fromSource ? floatingView : sourceView;
    magnifier_synchronizeattr(reinterpret_cast<t_magnifier *>(magnifier), from, to, name);
}

void PatcherMagnifierComponent::synchronizeAttributes()
{
    // A fresh floating view takes over the source's state, hence the fixed direction.
    for (symbol *name : synchronizedAttrs)
        synchronizeAttr(name, true);
}

void PatcherMagnifierComponent::settingsButtonClicked()
{
    juce::PopupMenu menu;
    const char *items[] = {"Magnify under cursor", "Magnify under cursor when Option key is pressed",
                           "Magnify under magnifier"};
    // Item ids 1 to 3 double as values of magnifyMode, so the order of the texts has to match the
    // mode constants. Id 0 is kept free, because showMenu returns it when the menu is dismissed.
    for (int i = 0; i < 3; ++i)
        menu.addItem(i + 1, juce::String::fromUTF8(str_tr(items[i])), true, magnifyMode == i + 1);
    const int choice = menu.showMenu(juce::PopupMenu::Options()
                                         .withTargetComponent(&settingsButton)
                                         .withItemThatMustBeVisible(magnifyMode));
    if (choice > 0 && choice != magnifyMode) {
        magnifyMode = choice;
        updateWithCurrentPosition();
    }
}

void PatcherMagnifierComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    clippedHolder->setBounds(getLocalBounds());
    clippingPath.clear();
    clippingPath.addEllipse(5.0f, 5.0f, float(w - 10), float(h - 10));
    clippedHolder->setClippingPath(clippingPath);
    handlePath.clear();
    // Angles run clockwise from the top, so this is the lower right quarter of the circle. The
    // line to the corner and the closing line turn it into the grip between circle and corner.
    handlePath.addArc(5.0f, 5.0f, float(w - 10), float(h - 10), juce::MathConstants<float>::halfPi,
                      juce::MathConstants<float>::pi, true);
    handlePath.lineTo(float(w - 5), float(h - 5));
    handlePath.closeSubPath();
    // The gap between circle and corner along the diagonal, then its horizontal share. For 200 by
    // 200: 141.42 - 100 = 41.42, times 0.7071 is 29.29, so o is 29 and the button is 14 by 14 at
    // (171, 171).
    const double m = std::sqrt((w / 2.0) * (w / 2.0) + (h / 2.0) * (h / 2.0)) - w / 2.0;
    const int o = int(std::lround(m * std::sqrt(0.5)));
    settingsButton.setBounds(w - o, h - o, o / 2, o / 2);
}

void PatcherMagnifierComponent::paint(juce::Graphics &g)
{
    // Empty (white) without a source, and when its live view could not be
    // made.
    if (!sourceCanvas || !floatingView) {
        g.setColour(juce::Colours::white);
        g.fillPath(clippingPath);
    }
    // With a live view the inside of the circle is left to the child holder, which draws after
    // this; the outline and grip are drawn in both cases.
    g.setColour(juce::Colours::grey);
    g.strokePath(clippingPath, juce::PathStrokeType(outlineWidth));
    g.fillPath(handlePath);
    g.strokePath(handlePath, juce::PathStrokeType(outlineWidth));
}

void PatcherMagnifierComponent::mouseDown(const juce::MouseEvent &e)
{
    // The global listener also reports presses in other windows, so the point is converted from
    // screen coordinates. A press outside the circle and the grip marks the whole drag as ignored.
    const juce::Point<float> p = getLocalPoint(nullptr, e.getScreenPosition()).toFloat();
    if (!clippingPath.contains(p) && !handlePath.contains(p)) {
        dragIgnored = true;
        return;
    }
    dragIgnored = false;
    // Just a press in the loupe's own window can move it, so the start position is recorded for
    // that case alone.
    if (e.eventComponent && e.eventComponent->getTopLevelComponent() == this) {
        dragStartX = getX();
        dragStartY = getY();
    }
}

void PatcherMagnifierComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (dragIgnored)
        return;
    if (e.eventComponent && e.eventComponent->getTopLevelComponent() == this) {
        // Measured from the press and not from the last event, so rounding does not add up: a
        // start at x 100 and a pointer going from 300 to 340 gives 140.
        const juce::Point<int> offset = (e.getScreenPosition() - e.getMouseDownScreenPosition());
        setTopLeftPosition(dragStartX + offset.x, dragStartY + offset.y);
        if (magnifyMode == underMagnifier)
            updateWithCurrentPosition();
        return;
    }
    // The press was inside the loupe's shape but belonged to another window's component, so the
    // drag counts as plain pointer movement.
    mouseMove(e);
}

void PatcherMagnifierComponent::mouseMove(const juce::MouseEvent &e)
{
    // In Option mode a move without the key leaves the last picture standing. In under-magnifier
    // mode moves are ignored, and dragging the loupe does the updating.
    if (magnifyMode == underCursor || (magnifyMode == underCursorWithOption && e.mods.isAltDown()))
        updateWithScreenPosition(e.getScreenPosition());
}

} // namespace kiv
