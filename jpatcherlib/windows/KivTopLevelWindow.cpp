#include "jpatcherlib/windows/KivTopLevelWindow.h"

#include <cmath>

#include "core/app/kivapplication_juce.h"
#include "guilib-ext/EventContext.h"
#include "guilib-ext/X11WindowTitle.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "jpatcherlib/windows/WindowPlacement.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "jpatcherlib/windows/patcherview_events.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jwind.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

char g_kiv_activelock = 0;
char g_kiv_inside_titleset = 0;

using kiv::box::sym;
using kiv::ui::EventContextScope;

namespace kiv {

signed char KivTopLevelWindow::s_wind_canons[KivTopLevelWindow::numSlots] = {};

namespace {

long s_rebuilds = 0;

bool isEmpty(symbol *s) { return !s || !*s->name; }

// The window object's command target (the view of the current tab).
t_object *commandTarget(t_object *windowObject)
{
    return windowObject ? static_cast<t_object *>(object_attr_getobj(windowObject, sym<"commandtarget">())) : nullptr;
}

// Whether the window ends up opaque with this background: without a
// compositing window manager X11 windows cannot be see-through, and the
// window's background is then made opaque whatever the colour says.
bool endsOpaque(juce::Colour c) { return c.isOpaque() || !juce::Desktop::canUseSemiTransparentWindows(); }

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

juce::Point<int> frameInside(juce::Rectangle<int> b, juce::BorderSize<int> f, juce::Rectangle<int> area)
{
    const auto framed = f.addedTo(b);
    const int x = std::max(area.getX(), std::min(framed.getX(), area.getRight() - framed.getWidth()));
    const int y = std::max(area.getY(), std::min(framed.getY(), area.getBottom() - framed.getHeight()));
    return b.getPosition() + juce::Point<int>(x - framed.getX(), y - framed.getY());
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
    if (auto *tip = kiv::view::tooltipWindow())
        tip->watchMouseIn(*this);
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
    installMenuBar();
}

KivTopLevelWindow::~KivTopLevelWindow()
{
    cancelPendingUpdate();
    removeMenuBar();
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

namespace {

// Where a window with bounds b goes so that its frame lies on the work area
// of its display: a title bar placed off the screen could not be grabbed to
// move the window back.
juce::Point<int> onWorkArea(juce::Rectangle<int> b, juce::ComponentPeer *peer)
{
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    const auto *display = displays.getDisplayForPoint(b.getCentre());
    if (!display)
        display = displays.getPrimaryDisplay();
    return display ? toplevel::frameInside(b, frameOf(peer), display->userArea) : b.getPosition();
}

} // namespace

void KivTopLevelWindow::keepFrameInWorkArea()
{
    const auto at = onWorkArea(getBounds(), getPeer());
    if (at != getPosition())
        setTopLeftPosition(at);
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
    auto bounds = getBounds();
    setContentNonOwned(c, false);
    if (c && !contentPlaced) {
        // The window was given the content's rectangle: it grows by the menu
        // bar, upwards when it was placed (the content stays where it was
        // asked to be) and downwards when it sits on a cascade slot.
        contentPlaced = true;
        const int top = getContentComponentBorder().getTop();
        if (cascadeSlot == noSlot)
            bounds.setY(bounds.getY() - top);
        bounds.setHeight(bounds.getHeight() + top);
        contentBorderTop = top;
    }
    setBounds(bounds);
    placeContent();
}

void KivTopLevelWindow::placeContent()
{
    auto *content = getContentComponent();
    if (!content)
        return;
    const int top = getContentComponentBorder().getTop();
    if (contentPlaced && top != contentBorderTop) {
        // The menu bar came, went or changed: the window changes with it.
        const int delta = top - contentBorderTop;
        contentBorderTop = top;
        auto b = getBounds();
        if (cascadeSlot == noSlot)
            b.setY(b.getY() - delta);
        b.setHeight(b.getHeight() + delta);
        // A shown window grows upwards no further than the work area.
        if (isVisible())
            b.setPosition(onWorkArea(b, getPeer()));
        setBounds(b);
        return; // placed again by the resize
    }
    content->setBounds(getContentComponentBorder().subtractedFrom(getLocalBounds()));
}

void KivTopLevelWindow::makeVisible()
{
    if (!owner)
        return;
    installOwnerComponent();
    if (!isVisible()) {
        if (auto *peer = getPeer()) {
            const auto frame = peer->getFrameSizeIfPresent();
            const bool framed = frame && (frame->getLeftAndRight() != 0 || frame->getTopAndBottom() != 0);
            if (framed) {
                // Handed back at the frame's corner when it was hidden: shown where it was.
                if (hiddenAt && getPosition() == *hiddenAt - juce::Point<int>(frame->getLeft(), frame->getTop()))
                    setTopLeftPosition(*hiddenAt);
            } else if (ui::learnFrame(peer)) {
                // The library takes the frame into account from its next
                // placing on: placed twice, the window stays where it is.
                const auto at = getPosition();
                setTopLeftPosition(at + juce::Point<int>(1, 0));
                setTopLeftPosition(at);
            }
            keepFrameInWorkArea();
            ui::keepPlaceWhenShown(peer);
        }
    }
    hiddenAt.reset();
    setVisible(true);
    toFront(true);
    setBroughtToFrontOnMouseClick(!g_kiv_activelock);
}

void KivTopLevelWindow::updateComponent()
{
    if (!owner)
        return;
    installOwnerComponent();
}

void KivTopLevelWindow::makeInvisible(long)
{
    if (isVisible()) {
        hiddenAt = getPosition();
        kiv::noteWindowClosed();
    }
    setVisible(false);
    if (windowObject)
        jwind_checkactive(windowObject);
    clearContentComponent();
    releaseCascadeSlot();
}

void KivTopLevelWindow::setName(const juce::String &newName)
{
    g_kiv_inside_titleset = 1;
    juce::DocumentWindow::setName(newName);
    ui::setNativeWindowTitle(getPeer(), newName);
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
    t_jwind *w = wind::asWind(windowObject);
    t_object *target = w ? w->commandtarget : commandTarget(windowObject);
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
    if (reallyFullScreen && endsOpaque(c) != isOpaque()) {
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
    EventContextScope scope(this, eventContextPaint);
    juce::Colour c = getOwnerBackgroundColor();
    if (noTitleBar || reallyFullScreen) {
        // Compared with what the window can be, so that a colour the screen
        // cannot show see-through does not ask for an update on every paint.
        if (endsOpaque(c) != isOpaque())
            triggerAsyncUpdate();
    } else {
        c = c.withAlpha(1.0f);
    }
    g.fillAll(c);
}

void KivTopLevelWindow::resized()
{
    EventContextScope scope(this, eventContextWindow);
    juce::DocumentWindow::resized();
    placeContent();
}

void KivTopLevelWindow::moved()
{
    EventContextScope scope(this, eventContextWindow);
    juce::DocumentWindow::moved();
    releaseCascadeSlot();
}

void KivTopLevelWindow::broughtToFront()
{
    EventContextScope scope(this, eventContextWindow);
    juce::DocumentWindow::broughtToFront();
    t_jwind *w = wind::asWind(windowObject);
    if (!w)
        return;
    wind::broughtToFront(w);
    // Focus makes a window active here; raising it again would come back in.
    // A window behind a modal dialog (raised by a click on it) leaves the
    // focus in the dialog: taken here, the dialog's keys would be lost.
    if (!isActiveWindow()) {
        if (!isCurrentlyBlockedByAnotherModalComponent())
            grabKeyboardFocus();
    } else if (wind::kivActiveWindow() != windowObject)
        wind::activationChanged(w, true);
}

void KivTopLevelWindow::activeWindowStatusChanged()
{
    EventContextScope scope(this, eventContextWindow);
    juce::DocumentWindow::activeWindowStatusChanged();
    // The GUI library also calls this on every look-and-feel change (each
    // new native window): only a real change runs the activation steps.
    t_jwind *w = wind::asWind(windowObject);
    if (w && (w->active != 0) != isActiveWindow())
        wind::activationChanged(w, isActiveWindow());
    repaint();
}

int KivTopLevelWindow::getDesktopWindowStyleFlags() const { return juce::DocumentWindow::getDesktopWindowStyleFlags(); }

void KivTopLevelWindow::closeButtonPressed()
{
    EventContextScope scope(this, eventContextWindow);
    // The owner hides the window at once and frees it later, from the
    // low-priority queue; nothing here touches the window afterwards anyway.
    if (windowObject)
        jwind_close(windowObject);
}

void KivTopLevelWindow::setTopmost(bool flag)
{
    if (!getPeer())
        return;
    topmostRequested = flag;
    // A floating window stays above the others regardless.
    setAlwaysOnTop(flag || floating);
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
    // X11 has no floating window level: a floating window is kept on top.
    setAlwaysOnTop(floating || topmostRequested);
    addToDesktop(getDesktopWindowStyleFlags());
    if (reenter)
        setFullScreen(true);
    setVisible(wasVisible);
    // The base's own rebuild raises and focuses the native window, which
    // would map a hidden one.
    if (wasVisible)
        juce::TopLevelWindow::recreateDesktopWindow();
    reportWindowObject();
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
    EventContextScope scope(this, eventContextMouse);
    if (t_jwind *w = wind::asWind(windowObject))
        wind::titleBarClicked(w, position.x, position.y);
}

void KivTopLevelWindow::addToDesktop(int windowStyleFlags, void *nativeWindowToAttachTo)
{
    juce::DocumentWindow::addToDesktop(windowStyleFlags, nativeWindowToAttachTo);
    reportWindowObject();
}

void KivTopLevelWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    // Also called after the GUI library makes a new native window by itself
    // (resizability, always-on-top).
    if (getPeer())
        reportWindowObject();
}

void KivTopLevelWindow::reportWindowObject()
{
    // Every native window made for this one (first, rebuilt, or made again
    // by the GUI library for always-on-top) reports the window object and
    // carries the UTF-8 name.
    if (wind::asWind(windowObject))
        ui::setPeerEventContextParam(getPeer(), windowObject);
    ui::setNativeWindowTitle(getPeer(), getName());
}

// The application's menu bar and its key presses, on every window.
void KivTopLevelWindow::installMenuBar() { jm::attachWindow(*this); }

void KivTopLevelWindow::removeMenuBar() { jm::detachWindow(*this); }

} // namespace kiv
