#include "jpatcherlib/windows/KivTopLevelWindow.h"

#include <cmath>
#include <cstdint>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

char g_kiv_activelock = 0;
char g_kiv_inside_titleset = 0;

using kiv::box::sym;

namespace kiv {

signed char KivTopLevelWindow::s_wind_canons[KivTopLevelWindow::numSlots] = {};

namespace {

long s_rebuilds = 0;

bool isEmpty(symbol *s) { return !s || !*s->name; }

t_object *kivObject() { return sym<"kiv">()->thing; }

// The window object's command target (the view of the current tab).
t_object *commandTarget(t_object *windowObject)
{
    return windowObject ? static_cast<t_object *>(object_attr_getobj(windowObject, sym<"commandtarget">())) : nullptr;
}

// Clamps v to [lo, hi]; below the lower bound wins over above the upper.
int clampLowFirst(int v, int lo, int hi)
{
    if (v < lo)
        return lo;
    return v > hi ? hi : v;
}

// The native frame's borders; none when the window manager reports none
// (none runs under Xvfb).
juce::BorderSize<int> frameOf(juce::ComponentPeer *peer)
{
    if (peer)
        if (const auto f = peer->getFrameSizeIfPresent())
            return *f;
    return {};
}

} // namespace

// ---- pure logic ----

namespace toplevel {

int chooseCascadeSlot(const signed char counters[KivTopLevelWindow::numSlots])
{
    int best = 0;
    for (int i = 1; i < KivTopLevelWindow::numSlots; ++i)
        if (counters[i] < counters[best])
            best = i;
    return best;
}

juce::Rectangle<int> titleStrip(juce::Rectangle<int> b, juce::BorderSize<int> f, bool hasTitleBar)
{
    int top = f.getTop();
    if (hasTitleBar && top == 0)
        top = 20;
    return {b.getX() - f.getLeft(), b.getY() - top, b.getWidth() + f.getLeft() + f.getRight(), top};
}

juce::Point<int> offDisplayShift(juce::Rectangle<int> strip, const std::vector<juce::Rectangle<int>> &monitors,
                                 int windowHeight)
{
    juce::RectangleList<int> all;
    for (const auto &m : monitors)
        all.add(m);
    // A window without title bar and frame has a strip of no height: its
    // corner stands for it (an empty rectangle counts as contained anywhere).
    const bool inside = strip.isEmpty() ? all.containsPoint(strip.getPosition()) : all.containsRectangle(strip);
    if (inside)
        return {};
    juce::Rectangle<int> monitor;
    double best = 1000000.0;
    for (const auto &m : monitors) {
        const double d = std::hypot(double(m.getX() - strip.getX()), double(m.getY() - strip.getY()));
        if (d < best) {
            best = d;
            monitor = m;
        }
    }
    int dx = 0, dy = 0;
    if (strip.getX() < monitor.getX())
        dx = monitor.getX() - strip.getX();
    else if (strip.getRight() > monitor.getRight())
        dx = monitor.getRight() - strip.getRight();
    if (strip.getY() < monitor.getY())
        dy = monitor.getY() - strip.getY();
    else if (strip.getBottom() > monitor.getBottom())
        dy = monitor.getBottom() - strip.getBottom() - windowHeight / 2;
    return {dx, dy};
}

void constrainToChild(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previousBounds,
                      juce::Rectangle<int> child, int minW, int minH, int maxW, int maxH, bool stretchingTop,
                      bool stretchingLeft, bool stretchingBottom, bool stretchingRight)
{
    const int cx = child.getX(), cy = child.getY(), cw = child.getWidth(), ch = child.getHeight();
    if (stretchingLeft) {
        const int wanted = cx + (bounds.getX() - previousBounds.getX());
        const int left = clampLowFirst(wanted, cx + cw - maxW, cx + cw - minW);
        // The left edge moves; the right one stays where the drag left it.
        bounds.setLeft(bounds.getX() + (left - wanted));
    }
    if (stretchingRight) {
        const int wanted = cw + (bounds.getWidth() - previousBounds.getWidth());
        const int width = clampLowFirst(wanted, minW, maxW);
        bounds.setWidth(bounds.getWidth() + (width - wanted));
    }
    if (stretchingTop) {
        const int wanted = cy + (bounds.getY() - previousBounds.getY());
        const int top = clampLowFirst(wanted, cy + ch - maxH, cy + ch - minH);
        bounds.setTop(bounds.getY() + (top - wanted));
    }
    if (stretchingBottom)
        bounds.setHeight(clampLowFirst(bounds.getHeight(), minH, maxH));
}

} // namespace toplevel

void ChildComponentBoundsConstrainer::checkBounds(juce::Rectangle<int> &bounds,
                                                  const juce::Rectangle<int> &previousBounds,
                                                  const juce::Rectangle<int> &, bool isStretchingTop,
                                                  bool isStretchingLeft, bool isStretchingBottom,
                                                  bool isStretchingRight)
{
    juce::Component *c = getChild();
    if (!c)
        return;
    toplevel::constrainToChild(bounds, previousBounds, c->getBounds(), getMinimumWidth(), getMinimumHeight(),
                               getMaximumWidth(), getMaximumHeight(), isStretchingTop, isStretchingLeft,
                               isStretchingBottom, isStretchingRight);
}

// ---- the window ----

KivTopLevelWindow::KivTopLevelWindow(t_object *w, t_object *o)
    : juce::DocumentWindow({}, juce::Colours::white, juce::DocumentWindow::allButtons, false),
      windowObject(w),
      owner(o)
{
    setWantsKeyboardFocus(false);
    setUsingNativeTitleBar(true);
    setDropShadowEnabled(false);
    setResizable(true, false);
    juce::Component *canvas = nullptr;
    if (owner)
        object_method(owner, sym<"patchercomponent">(), &canvas);
    if (canvas) {
        constrainer.setChild(canvas);
        setConstrainer(&constrainer);
    }
    constrainer.setSizeLimits(50, 50, 32768, 32768);
    setBounds(0, 0, 800, 600);
    addToDesktop(getDesktopWindowStyleFlags());
    placeByCascade();
    updateTitle();
    updateDirty();
    updateBackgroundColor();
}

KivTopLevelWindow::~KivTopLevelWindow()
{
    cancelPendingUpdate();
    makeInvisible(1);
    removeFromDesktop();
    setConstrainer(nullptr);
}

long KivTopLevelWindow::rebuildCount() { return s_rebuilds; }

void KivTopLevelWindow::placeByCascade()
{
    const int slot = toplevel::chooseCascadeSlot(s_wind_canons);
    juce::Rectangle<int> area;
    if (const auto *display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;
    const juce::BorderSize<int> frame = frameOf(getPeer());
    setTopLeftPosition(area.getX() + frame.getLeft() + 25 + 25 * slot, area.getY() + frame.getTop() + 25 + 25 * slot);
    ++s_wind_canons[slot];
    cascadeSlot = slot;
}

void KivTopLevelWindow::releaseCascadeSlot()
{
    if (cascadeSlot >= 0 && cascadeSlot < numSlots) {
        --s_wind_canons[cascadeSlot];
        cascadeSlot = noSlot;
    }
}

void KivTopLevelWindow::installOwnerComponent()
{
    juce::Component *c = nullptr;
    void *answer = object_method(owner, sym<"getcomponent">(), &c);
    if (!c)
        c = static_cast<juce::Component *>(answer);
    // The owner keeps the component: it is never deleted here.
    setContentNonOwned(c, false);
}

void KivTopLevelWindow::makeVisible()
{
    if (!owner)
        return;
    const auto bounds = getBounds();
    installOwnerComponent();
    setBounds(bounds);
    setVisible(true);
    toFront(true);
    setBroughtToFrontOnMouseClick(!g_kiv_activelock);
}

void KivTopLevelWindow::updateComponent()
{
    if (!owner)
        return;
    const auto bounds = getBounds();
    installOwnerComponent();
    setBounds(bounds);
}

void KivTopLevelWindow::makeInvisible(long)
{
    setVisible(false);
    if (t_object *kiv = kivObject())
        if (windowObject && object_attr_getobj(kiv, sym<"activewindow">()) == static_cast<void *>(windowObject))
            object_attr_setobj(kiv, sym<"activewindow">(), nullptr);
    clearContentComponent();
    releaseCascadeSlot();
}

void KivTopLevelWindow::setName(const juce::String &newName)
{
    g_kiv_inside_titleset = 1;
    juce::DocumentWindow::setName(newName);
    g_kiv_inside_titleset = 0;
}

void KivTopLevelWindow::updateTitle()
{
    symbol *title = owner ? object_attr_getsym(owner, sym<"title">()) : nullptr;
    setName(juce::String::fromUTF8(title ? title->name : ""));
    setProxyIcon();
}

void KivTopLevelWindow::setProxyIcon()
{
    if (!owner)
        return;
    symbol *path = object_attr_getsym(owner, sym<"filepath">());
    if (isEmpty(path) || object_attr_getlong(owner, sym<"titleoverride">()))
        return;
    short id = 0;
    char file[MAX_FILENAME_CHARS] = {};
    if (path_frompathname(path->name, &id, file) != 0 || !*file)
        return;
    // X11 windows have no represented file, so only the edited mark is
    // passed on (the X11 peer shows none either).
    if (auto *peer = getPeer())
        peer->setDocumentEditedStatus(edited != 0);
}

void KivTopLevelWindow::updateDirty()
{
    const char now = owner && object_attr_getlong(owner, sym<"dirty">()) ? 1 : 0;
    if (now == edited)
        return;
    edited = now;
    if (auto *peer = getPeer())
        peer->setDocumentEditedStatus(edited != 0);
}

juce::Colour KivTopLevelWindow::getOwnerBackgroundColor() const
{
    t_object *target = commandTarget(windowObject);
    t_jrgba c{};
    if (!target || object_attr_getcolor(target, sym<"bgcolor">(), &c) != KERNEL_ERR_NONE)
        return juce::Colours::white;
    return juce_color_from_jrgba(&c);
}

void KivTopLevelWindow::updateBackgroundColor()
{
    juce::Colour c = getOwnerBackgroundColor();
    if (!noTitleBar && !reallyFullScreen)
        c = c.withAlpha(1.0f);
    if (reallyFullScreen && c.isOpaque() != isOpaque()) {
        setFullScreen(false);
        setBackgroundColour(c);
        setFullScreen(true);
    } else {
        setBackgroundColour(c);
    }
}

void KivTopLevelWindow::handleAsyncUpdate() { updateBackgroundColor(); }

void KivTopLevelWindow::paint(juce::Graphics &g)
{
    juce::Colour c = getOwnerBackgroundColor();
    if (noTitleBar || reallyFullScreen) {
        if (c.isOpaque() != isOpaque())
            triggerAsyncUpdate();
    } else {
        c = c.withAlpha(1.0f);
    }
    g.fillAll(c);
}

void KivTopLevelWindow::resized()
{
    juce::DocumentWindow::resized();
    if (auto *content = getContentComponent())
        content->setBounds(0, 0, getWidth(), getHeight());
}

void KivTopLevelWindow::moved()
{
    juce::DocumentWindow::moved();
    releaseCascadeSlot();
}

void KivTopLevelWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    // Activation steps of the window object: stand-in until its owner
    // ("wind") lands.
}

void KivTopLevelWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    repaint();
}

int KivTopLevelWindow::getDesktopWindowStyleFlags() const { return juce::DocumentWindow::getDesktopWindowStyleFlags(); }

void KivTopLevelWindow::closeButtonPressed()
{
    // The owner may tear itself down in here: nothing touches this window
    // afterwards.
    if (windowObject)
        object_method(windowObject, sym<"close">());
}

void KivTopLevelWindow::setTopmost(bool flag)
{
    if (getPeer())
        setAlwaysOnTop(flag);
}

void KivTopLevelWindow::applyTitleBarStyle()
{
    if (noTitleBar || reallyFullScreen) {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setTitleBarButtonsRequired(0, false);
    } else {
        setUsingNativeTitleBar(true);
        setTitleBarButtonsRequired((hasClose ? closeButton : 0) | (hasZoom ? maximiseButton : 0) |
                                       (hasMinimise ? minimiseButton : 0),
                                   false);
    }
}

void KivTopLevelWindow::recreateDesktopWindow()
{
    if (!isOnDesktop())
        return;
    if (rebuildSuspended) {
        rebuildPending = 1;
        return;
    }
    ++s_rebuilds;
    const auto bounds = getBounds();
    const bool wasVisible = isVisible();
    if (owner)
        object_method(owner, sym<"recreate_invis">());
    setVisible(false);
    bool reenter = false;
    if (reallyFullScreen && isFullScreen()) {
        setFullScreen(false);
        reenter = true;
    }
    removeFromDesktop();
    updateBackgroundColor();
    applyTitleBarStyle();
    juce::TopLevelWindow::addToDesktop();
    if (reenter)
        setFullScreen(true);
    setVisible(wasVisible);
    // The base's own rebuild raises and focuses the native window, which
    // would map a hidden one.
    if (wasVisible)
        juce::TopLevelWindow::recreateDesktopWindow();
    if (!noTitleBar && !reallyFullScreen && !floating)
        setProxyIcon();
    if (owner)
        object_method(owner, sym<"recreate_vis">());
    setBounds(bounds.translated(1, 1).withSize(bounds.getWidth() + 1, bounds.getHeight() + 1));
    setBounds(bounds);
}

void KivTopLevelWindow::setReallyFullScreen(bool flag)
{
    reallyFullScreen = flag ? 1 : 0;
    if (!noTitleBar && flag)
        recreateDesktopWindow();
    setFullScreen(flag);
    if (!noTitleBar && !flag)
        recreateDesktopWindow();
}

void KivTopLevelWindow::moveIfOffDisplay()
{
    std::vector<juce::Rectangle<int>> monitors;
    for (const auto &d : juce::Desktop::getInstance().getDisplays().displays)
        monitors.push_back(d.userArea);
    auto *peer = getPeer();
    if (!peer)
        return;
    const auto strip = toplevel::titleStrip(getBounds(), frameOf(peer), !noTitleBar);
    const auto shift = toplevel::offDisplayShift(strip, monitors, getHeight());
    if (shift != juce::Point<int>())
        setTopLeftPosition(getPosition() + shift);
}

void KivTopLevelWindow::altTitleBarClicked(juce::Point<int> position)
{
    if (owner && zgetfn(owner, sym<"atbclick">()))
        object_method(owner, sym<"atbclick">(), reinterpret_cast<void *>(intptr_t(position.x)),
                      reinterpret_cast<void *>(intptr_t(position.y)));
}

} // namespace kiv
