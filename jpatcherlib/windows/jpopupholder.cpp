// The popup holder "jpopupholder": a patcher view shown as a borderless
// popup beside another view. It can sit under a toolbar item of its owner
// view, follow the owner's top-level window (and stay above it: X11
// transient-for), go away on a click elsewhere, be dragged by its
// background, clip its content to an ellipse and draw a rounded border.
#include "kiv/jpopupholder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/ClippedToPathComponent.h"
#include "jpatcherlib/windows/class_reg.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace kiv {
class JPopupHolderComponent;
}

struct _jpopupholder {
    t_object ob;
    t_object *view;
    kiv::JPopupHolderComponent *popup; // owned
    t_object *ownerview;               // attribute "ownerview"
    symbol *toolbarcmd;                // attribute "toolbarcmd"
    char autodismiss;
    char followownerview;
    char cliptopath;
    long placed; // 0 until the first "vis" placed the popup
};
typedef struct _jpopupholder t_jpopupholder;

namespace {

t_class *s_class = nullptr;

long roundHalfUp(double v) { return long(std::floor(v + 1.5e-8 + 0.5)); }

t_jpopupholder *asHolder(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class
               ? reinterpret_cast<t_jpopupholder *>(x)
               : nullptr;
}

float unit(double v) { return float(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0)); }

} // namespace

namespace kiv {

// Moves a component by the moves of the edges it follows of another one.
class WindowFollower final : private juce::ComponentListener {
public:
    enum Edges { left = 1, right = 2, top = 4, bottom = 8 };

    WindowFollower(juce::Component &follower_, juce::Component *followed_, int edges_)
        : follower(follower_), followed(followed_), edges(edges_)
    {
        if (followed) {
            last = followed->getBounds();
            followed->addComponentListener(this);
        }
    }
    ~WindowFollower() override
    {
        if (followed)
            followed->removeComponentListener(this);
    }

    juce::Component *getFollowed() const { return followed; }

private:
    void componentMovedOrResized(juce::Component &c, bool, bool) override
    {
        const auto now = c.getBounds();
        const int dx = (edges & left) ? now.getX() - last.getX() : now.getRight() - last.getRight();
        const int dy = (edges & top) ? now.getY() - last.getY() : now.getBottom() - last.getBottom();
        follower.setTopLeftPosition(follower.getPosition() + juce::Point<int>(dx, dy));
        last = now;
    }
    void componentVisibilityChanged(juce::Component &c) override { follower.setVisible(c.isVisible()); }
    void componentBroughtToFront(juce::Component &) override
    {
        if (follower.isOnDesktop())
            follower.toFront(false);
    }
    void componentBeingDeleted(juce::Component &c) override
    {
        c.removeComponentListener(this);
        followed = nullptr;
    }

    juce::Component &follower;
    juce::Component *followed;
    int edges;
    juce::Rectangle<int> last;
};

class JPopupHolderComponent final : public juce::Component {
public:
    explicit JPopupHolderComponent(t_object *view_) : view(view_)
    {
        setOpaque(false);
        setWantsKeyboardFocus(false);
        juce::Component *c = nullptr;
        object_method(view, sym<"patchercomponent">(), &c);
        setPatcherComponent(c);
        juce::Component *inner = nullptr;
        object_method(view, sym<"patchercontentcomponent">(), &inner);
        content = inner;
        if (inner)
            inner->addMouseListener(this, false);
    }

    ~JPopupHolderComponent() override
    {
        if (isCurrentlyModal(false))
            exitModalState(0);
        if (content)
            content->removeMouseListener(this);
        if (clickScreen)
            clickScreen->removeMouseListener(this);
        clickScreen.reset();
        follower.reset();
        setPatcherComponent(nullptr);
    }

    // Puts the canvas in (wrapped in a clip component while clipping), after
    // taking out the one shown before.
    void setPatcherComponent(juce::Component *c)
    {
        if (clip) {
            clip->setContentComponent(nullptr);
            clip.reset();
        }
        if (canvas && canvas->getParentComponent() == this)
            removeChildComponent(canvas);
        canvas = c;
        if (c) {
            if (clipping) {
                clip = std::make_unique<ClippedToPathComponent>();
                clip->setContentComponent(c);
                addAndMakeVisible(clip.get());
            } else {
                addAndMakeVisible(c);
            }
            if (clickScreen)
                clickScreen->toFront(false);
        }
        resized();
    }
    juce::Component *getPatcherComponent() const { return canvas; }

    void resized() override
    {
        const int inset = int(std::lround(thickness));
        const auto area = getLocalBounds().reduced(inset);
        if (clip) {
            juce::Path ellipse;
            ellipse.addEllipse(3.0f, 3.0f, float(getWidth() - 7), float(getHeight() - 7));
            clip->setClippingPath(ellipse);
            clip->setBounds(area);
        } else if (canvas) {
            canvas->setBounds(area);
        }
        if (clickScreen)
            clickScreen->setBounds(area);
    }

    // The content rectangle: the bounds less the border on every side.
    t_rect getContentRect() const
    {
        const auto b = getBounds();
        const double t = thickness;
        return {b.getX() + t, b.getY() + t, b.getWidth() - 2 * t, b.getHeight() - 2 * t};
    }
    void setContentRect(const t_rect &r)
    {
        const double t = thickness;
        setBounds(int(roundHalfUp(r.x - t)), int(roundHalfUp(r.y - t)), int(roundHalfUp(r.width + 2 * t)),
                  int(roundHalfUp(r.height + 2 * t)));
    }

    void followComponent(juce::Component *c)
    {
        follower.reset();
        if (c)
            follower = std::make_unique<WindowFollower>(*this, c, WindowFollower::left | WindowFollower::bottom);
    }
    juce::Component *getFollowed() const { return follower ? follower->getFollowed() : nullptr; }

    void showComponent(bool autodismiss)
    {
        setVisible(true);
        addToDesktop(juce::ComponentPeer::windowIgnoresKeyPresses);
        if (juce::Component *owner = getFollowed())
            kiv::ui::AssociateWithParent(this, owner);
        autodismissActive = autodismiss;
        if (autodismiss)
            enterModalState(false);
    }

    void hideComponent()
    {
        object_attr_setchar(view, sym<"visible">(), 0);
        kiv::ui::DisassociateFromParent(this);
        setVisible(false);
        kiv::ui::DisassociateFromParent(this);
        if (isOnDesktop())
            removeFromDesktop();
    }

    void activateClipping()
    {
        if (clipping)
            return;
        clipping = true;
        setPatcherComponent(canvas);
    }
    bool isClipping() const { return clipping; }

    void setClickScreenBlocks(bool blocks)
    {
        clickScreenBlocks = blocks;
        // Turning it off is only recorded: the screen keeps taking clicks.
        if (!blocks)
            return;
        if (!clickScreen) {
            clickScreen = std::make_unique<juce::Component>("ClickScreen");
            addAndMakeVisible(clickScreen.get());
            clickScreen->addMouseListener(this, false);
        }
        clickScreen->setInterceptsMouseClicks(true, true);
        resized();
    }

    // ---- attributes kept here ----
    char canDragBackground = 0;
    char clickScreenBlocks = 0;
    float thickness = 3.0f;
    float cornerSize = 10.0f;
    float borderColour[4] = {0.25f, 0.25f, 0.25f, 1.0f};

    void setThickness(float t)
    {
        thickness = t;
        resized();
        repaint();
    }

    // ---- mouse, painting, modality ----
    void mouseDown(const juce::MouseEvent &) override
    {
        if (juce::Component *owner = getFollowed())
            if (auto *top = owner->getTopLevelComponent(); top && top->isOnDesktop())
                top->toFront(true);
        dragStart = getPosition();
    }

    void mouseDrag(const juce::MouseEvent &e) override
    {
        // Screen offsets: the component under the mouse moves with the popup.
        if (canDragBackground)
            setTopLeftPosition(dragStart + (e.getScreenPosition() - e.getMouseDownScreenPosition()));
    }

    void mouseUp(const juce::MouseEvent &) override {}

    bool hitTest(int x, int y) override
    {
        if (!getLocalBounds().contains(x, y))
            return false;
        if (clip)
            return clip->hitTest(x, y);
        return true;
    }

    void paint(juce::Graphics &g) override
    {
        if (clip)
            return;
        t_jrgba bg{0, 0, 0, 0.5};
        t_object *patcher = patcherview_get_patcher(view);
        if (!patcher || jpatcher_get_bgcolor(patcher, &bg) != KERNEL_ERR_NONE)
            bg = {0, 0, 0, 0.5};
        const auto all = getLocalBounds().toFloat();
        if (bg.red != 0 || bg.green != 0 || bg.blue != 0 || bg.alpha != 0) {
            g.setColour(juce::Colour::fromFloatRGBA(unit(bg.red), unit(bg.green), unit(bg.blue), unit(bg.alpha)));
            g.fillRoundedRectangle(all, cornerSize);
        }
        const float t = thickness;
        const float *c = borderColour;
        if (t > 0 && (c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0)) {
            g.setColour(juce::Colour::fromFloatRGBA(unit(c[0]), unit(c[1]), unit(c[2]), unit(c[3])));
            g.drawRoundedRectangle(t / 2, t / 2, all.getWidth() - t, all.getHeight() - t, cornerSize, t);
        }
    }

    // The popup never takes the keyboard focus, so focus changes never
    // dismiss it.
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override {}

    // The clipped content lives in a holder of its own on the desktop, not
    // among this component's children: clicks into it are the popup's own.
    bool canModalEventBeSentToComponent(const juce::Component *target) override
    {
        if (!clip || !target)
            return false;
        const juce::Component *holder = clip->getHolderComponent();
        return target == holder || holder->isParentOf(target);
    }

    void inputAttemptWhenModal() override
    {
        if (!autodismissActive || dismissing)
            return;
        dismissing = true;
        exitModalState(0);
        hideComponent();
        dismissing = false;
    }

private:
    t_object *view;
    std::unique_ptr<WindowFollower> follower;
    std::unique_ptr<ClippedToPathComponent> clip;
    juce::Component::SafePointer<juce::Component> canvas; // the view's
    juce::Component::SafePointer<juce::Component> content; // the canvas's content
    std::unique_ptr<juce::Component> clickScreen;
    bool dismissing = false;
    juce::Point<int> dragStart;
    bool autodismissActive = false;
    bool clipping = false;
};

} // namespace kiv

namespace {

void *answer(t_atom_long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// ---- the window protocol ----

void visM(t_jpopupholder *x)
{
    kiv::JPopupHolderComponent *p = x->popup;
    if (!p)
        return;
    juce::Rectangle<int> anchor;
    if (x->ownerview && x->toolbarcmd && x->toolbarcmd != gensym("")) {
        t_rect r{0, 0, 0, 0};
        object_method(x->ownerview, sym<"gettoolbaritemscreenbounds">(), x->toolbarcmd, &r);
        if (r.width > 0 && r.height > 0)
            anchor = {int(roundHalfUp(r.x)), int(roundHalfUp(r.y)), int(roundHalfUp(r.width)),
                      int(roundHalfUp(r.height))};
    }
    if (!x->placed) {
        if (!anchor.isEmpty())
            p->setTopLeftPosition(anchor.getX() + anchor.getWidth() / 2 - p->getWidth() / 2, anchor.getBottom());
        if (x->ownerview && x->followownerview) {
            juce::Component *c = nullptr;
            object_method(x->ownerview, sym<"getcomponent">(), &c);
            p->followComponent(c ? c->getTopLevelComponent() : nullptr);
        }
        if (x->cliptopath)
            p->activateClipping();
    }
    // Keep it on the monitor its centre is on (or nearest to).
    const juce::Displays &displays = juce::Desktop::getInstance().getDisplays();
    if (const juce::Displays::Display *d = displays.getDisplayForPoint(p->getBounds().getCentre())) {
        const juce::Rectangle<int> area = d->userArea;
        auto b = p->getBounds();
        const auto inner = juce::Rectangle<int>(b.getX() + 20, b.getY() + 20, std::max(0, b.getWidth() - 40),
                                                std::max(0, b.getHeight() - 40));
        if (!area.intersects(inner)) {
            if (b.getRight() > area.getRight())
                b.setX(area.getRight() - b.getWidth());
            if (b.getX() < area.getX())
                b.setX(area.getX());
            if (b.getBottom() > area.getBottom())
                b.setY(area.getBottom() - b.getHeight());
            if (b.getY() < area.getY())
                b.setY(area.getY());
            if (!anchor.isEmpty() && anchor.intersects(b)) {
                if (anchor.getRight() + b.getWidth() + 5 < area.getRight())
                    b.setX(anchor.getRight() + 5);
                else
                    b.setX(anchor.getX() - b.getWidth() - 5);
            }
            p->setTopLeftPosition(b.getPosition());
        }
    }
    p->showComponent(x->autodismiss != 0);
    x->placed = 1;
}

void invisM(t_jpopupholder *x)
{
    if (!x->popup)
        return;
    if (t_object *patcher = patcherview_get_patcher(x->view)) {
        const auto b = x->popup->getBounds();
        const t_rect r{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
        object_attr_set_rect(patcher, sym<"defrect">(), &r);
    }
    x->popup->hideComponent();
}

void *getrectM(t_jpopupholder *x, t_rect *r)
{
    if (!x->popup || !r)
        return nullptr;
    *r = x->popup->getContentRect();
    return answer(-1);
}

void *setrectM(t_jpopupholder *x, t_rect *r)
{
    if (!x->popup || !r)
        return nullptr;
    x->popup->setContentRect(*r);
    return answer(-1);
}

// The popup never wants the keyboard focus: no component to give it to.
void *getdefaultfocuscomponentM(t_jpopupholder *, juce::Component **out)
{
    if (out)
        *out = nullptr;
    return nullptr;
}

void getcomponentpeerM(t_jpopupholder *x, juce::ComponentPeer **peer)
{
    if (peer)
        *peer = x->popup ? x->popup->getPeer() : nullptr;
}

void *paintsbackgroundM(t_jpopupholder *) { return answer(1); }
void *notifyM(t_jpopupholder *, symbol *, symbol *, void *, void *) { return nullptr; }

void helpokM(t_jpopupholder *, long *ok)
{
    if (ok)
        *ok = 0;
}

// ---- attributes kept in the popup component ----

bool noValue(t_jpopupholder *x, long ac, t_atom *av) { return !x->popup || ac < 1 || !av; }

t_atom_long answerAtoms(long *ac, t_atom **av, long n, void (*fill)(t_atom *, long, void *), void *data)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(n, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    fill(*av, n, data);
    *ac = n;
    return 0;
}

template <char kiv::JPopupHolderComponent::*Field>
t_atom_long charGet(t_jpopupholder *x, void *, long *ac, t_atom **av)
{
    char v = x->popup ? x->popup->*Field : 0;
    return answerAtoms(ac, av, 1, [](t_atom *a, long, void *d) { atom_setlong(a, *static_cast<char *>(d)); }, &v);
}

t_atom_long candragbackgroundSet(t_jpopupholder *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    x->popup->canDragBackground = atom_getlong(av) ? 1 : 0;
    return 0;
}

t_atom_long clickscreenSet(t_jpopupholder *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    x->popup->setClickScreenBlocks(atom_getlong(av) != 0);
    return 0;
}

template <float kiv::JPopupHolderComponent::*Field>
t_atom_long floatGet(t_jpopupholder *x, void *, long *ac, t_atom **av)
{
    float v = x->popup ? x->popup->*Field : 0.0f;
    return answerAtoms(ac, av, 1, [](t_atom *a, long, void *d) { atom_setfloat(a, *static_cast<float *>(d)); }, &v);
}

t_atom_long borderthicknessSet(t_jpopupholder *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    const double t = atom_getfloat(av);
    x->popup->setThickness(std::isfinite(t) ? float(std::max(0.0, t)) : 0.0f);
    return 0;
}

t_atom_long bordercornersizeSet(t_jpopupholder *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    const double c = atom_getfloat(av);
    x->popup->cornerSize = std::isfinite(c) ? float(std::max(0.0, c)) : 0.0f;
    x->popup->repaint();
    return 0;
}

t_atom_long bordercolorGet(t_jpopupholder *x, void *, long *ac, t_atom **av)
{
    float c[4] = {0, 0, 0, 0};
    if (x->popup)
        std::copy(std::begin(x->popup->borderColour), std::end(x->popup->borderColour), c);
    return answerAtoms(
        ac, av, 4,
        [](t_atom *a, long n, void *d) {
            for (long i = 0; i < n; ++i)
                atom_setfloat(a + i, static_cast<float *>(d)[i]);
        },
        c);
}

t_atom_long bordercolorSet(t_jpopupholder *x, void *, long ac, t_atom *av)
{
    if (noValue(x, ac, av))
        return -1;
    for (long i = 0; i < 4; ++i)
        x->popup->borderColour[i] = i < ac ? float(atom_getfloat(av + i)) : (i == 3 ? 1.0f : 0.0f);
    x->popup->repaint();
    return 0;
}

void freeM(t_jpopupholder *x) { jpopupholder_free(&x->ob); }

#define OFF(f) offsetof(t_jpopupholder, f)
#define M(f) as_method(f)
using Popup = kiv::JPopupHolderComponent;

void makeClass()
{
    t_class *c = class_new("jpopupholder", M(jpopupholder_new), M(freeM), sizeof(t_jpopupholder), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    kiv::windows::AttrReg r{c};
    r.off("ownerview", "object", OFF(ownerview));
    r.off("toolbarcmd", "symbol", OFF(toolbarcmd));
    r.off("autodismiss", "char", OFF(autodismiss));
    r.off("followownerview", "char", OFF(followownerview));
    r.off("cliptopath", "char", OFF(cliptopath));
    r.val("candragbackground", "char", M(charGet<&Popup::canDragBackground>), M(candragbackgroundSet));
    r.val("clickscreenshouldblockmouse", "char", M(charGet<&Popup::clickScreenBlocks>), M(clickscreenSet));
    r.val("borderthickness", "float32", M(floatGet<&Popup::thickness>), M(borderthicknessSet));
    r.val("bordercornersize", "float32", M(floatGet<&Popup::cornerSize>), M(bordercornersizeSet));
    r.val("bordercolor", "float32", M(bordercolorGet), M(bordercolorSet));

    class_addmethod(c, M(visM), "vis", A_CANT, 0);
    class_addmethod(c, M(invisM), "invis", A_CANT, 0);
    class_addmethod(c, M(getrectM), "getrect", A_CANT, 0);
    class_addmethod(c, M(setrectM), "setrect", A_CANT, 0);
    class_addmethod(c, M(getdefaultfocuscomponentM), "getdefaultfocuscomponent", A_CANT, 0);
    class_addmethod(c, M(getcomponentpeerM), "getcomponentpeer", A_CANT, 0);
    class_addmethod(c, M(paintsbackgroundM), "paintsbackground", A_CANT, 0);
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(helpokM), "helpok", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace

extern "C" {

void jpopupholder_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}

t_object *jpopupholder_new(symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv) || !s_class)
        return nullptr;
    auto *view = static_cast<t_object *>(atom_getobj(argv));
    auto *x = static_cast<t_jpopupholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = view;
    x->popup = nullptr;
    x->ownerview = nullptr;
    x->toolbarcmd = nullptr;
    x->autodismiss = x->followownerview = x->cliptopath = 0;
    x->placed = 0;
    try {
        x->popup = new kiv::JPopupHolderComponent(view);
    } catch (...) {
        object_free(x);
        return nullptr;
    }
    t_rect r{0, 0, 0, 0};
    if (patcherview_get_rect(view, &r) == KERNEL_ERR_NONE)
        x->popup->setContentRect(r);
    if (argc > 1 && atom_gettype(argv + 1) == A_OBJ && atom_getobj(argv + 1))
        attr_dictionary_process(x, static_cast<t_object *>(atom_getobj(argv + 1)));
    return &x->ob;
}

void jpopupholder_free(t_object *ob)
{
    t_jpopupholder *x = asHolder(ob);
    if (!x)
        return;
    kiv::JPopupHolderComponent *popup = x->popup;
    x->popup = nullptr;
    if (popup)
        popup->setPatcherComponent(nullptr);
    delete popup;
}

} // extern "C"
