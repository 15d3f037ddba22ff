// Dynamic overlay scroll bars: a manager owning the mode and the bars' latent
// visibility, a listener that exists only while the mode is on, and the
// viewport that lays the two bars over its content.
#include "guilib-ext/DynamicScrollBars.h"

#include "guilib-ext/KivLookAndFeel.h"

namespace kiv {

namespace {

// Reads the mode from the look-and-feel in effect for this component; one that is not a
// KivLookAndFeel counts as mode off.
bool viewportMouseoverMode(juce::Component &c)
{
    if (auto *kivLaf = dynamic_cast<KivLookAndFeel *>(&c.getLookAndFeel()))
        return kivLaf->getViewportMouseoverScrollMode();
    return false;
}

// A fade leaves the bar at alpha 0 and a fade still running hides it when it
// ends: showing it again undoes both, or it would be there but unseen.
void reveal(juce::ScrollBar &bar)
{
    // The false stops the fade where it stands instead of applying its end state, which would be
    // alpha 0.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(&bar, false);
    bar.setAlpha(1.0f);
    bar.setVisible(true);
}

} // namespace

// ---- listener ----

DSBMMouseListener::DSBMMouseListener(DynamicScrollBarManager &m) : manager(m)
{
    if (auto *host = manager.getComp()) {
        // The true also brings in events from the host's nested children, whose positions are
        // relative to those children until mouseMove converts them.
        host->addMouseListener(this, true);
        host->addComponentListener(this);
    }
}

// Has to run while the manager and its host are alive, since both are needed here to unhook the
// listener.
DSBMMouseListener::~DSBMMouseListener()
{
    stopTimer();
    if (auto *host = manager.getComp()) {
        host->removeMouseListener(this);
        host->removeComponentListener(this);
    }
}

// Starts or restarts the period in which the bars stay up, until timerCallback finds the timeout
// passed or the host's size changed. Call it after the bars are shown, because the lock it sets
// also refuses to show the horizontal one.
void DSBMMouseListener::recordVisibilityEvent()
{
    if (auto *host = manager.getComp()) {
        recordedWidth = host->getWidth();
        recordedHeight = host->getHeight();
    }
    lastEvent = juce::Time::getApproximateMillisecondCounter();
    manager.setScrollVisibilityLock(true);
    startTimer(DynamicScrollBarManager::pollIntervalMs);
}

// Tests the point, in host coordinates, against the bars' bounds, which layoutOverlayBars sets
// even while the bars are hidden. A bar that is not needed is never shown by this.
void DSBMMouseListener::showForPosition(juce::Point<int> p)
{
    auto *h = manager.getHScrollBar();
    auto *v = manager.getVScrollBar();
    manager.showHorizontalScrollIndicator(manager.getHorizontalScrollBarVisibleOrLatentlyVisible() && h &&
                                              h->getBounds().contains(p),
                                          0);
    manager.showVerticalScrollIndicator(manager.getVerticalScrollBarVisibleOrLatentlyVisible() && v &&
                                            v->getBounds().contains(p),
                                        0);
}

void DSBMMouseListener::hideBoth()
{
    manager.showHorizontalScrollIndicator(false, 0);
    manager.showVerticalScrollIndicator(false, 0);
}

void DSBMMouseListener::mouseMove(const juce::MouseEvent &e)
{
    if (auto *host = manager.getComp())
        showForPosition(e.getEventRelativeTo(host).getPosition());
}

void DSBMMouseListener::mouseEnter(const juce::MouseEvent &e) { mouseMove(e); }
void DSBMMouseListener::mouseExit(const juce::MouseEvent &) { hideBoth(); }
void DSBMMouseListener::mouseDown(const juce::MouseEvent &) { buttonDown = true; }

// The hide has no effect while the visibility lock is held, so a bar brought up by a recent scroll
// stays until the timer ends it.
void DSBMMouseListener::mouseUp(const juce::MouseEvent &)
{
    buttonDown = false;
    hideBoth();
}

// Each axis answers only to its own delta and only when its bar is needed: deltaX 0 with deltaY
// 0.5 shows at most the vertical bar. The lock left by an earlier wheel event is cleared first, or
// the horizontal show would be refused; recordVisibilityEvent then takes it again.
void DSBMMouseListener::mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &w)
{
    bool shown = false;
    if (w.deltaX != 0 && manager.getHorizontalScrollBarVisibleOrLatentlyVisible()) {
        manager.setScrollVisibilityLock(false);
        manager.showHorizontalScrollIndicator(true, 0);
        shown = true;
    }
    if (w.deltaY != 0 && manager.getVerticalScrollBarVisibleOrLatentlyVisible()) {
        manager.setScrollVisibilityLock(false);
        manager.showVerticalScrollIndicator(true, 0);
        shown = true;
    }
    if (shown)
        recordVisibilityEvent();
}

// Checks the size at the resize itself instead of waiting for the next poll; a mere move is
// ignored.
void DSBMMouseListener::componentMovedOrResized(juce::Component &, bool, bool wasResized)
{
    if (wasResized && manager.getScrollVisibilityLock())
        timerCallback();
}

void DSBMMouseListener::timerCallback()
{
    auto *host = manager.getComp();
    const bool unchanged = host && host->getWidth() == recordedWidth && host->getHeight() == recordedHeight;
    // The unsigned difference stays right when the millisecond counter wraps. With the last event
    // at 1000, a tick at 1400 gives 400 and keeps the bars, while one at 1500 gives 500 and ends
    // the period.
    const juce::uint32 elapsed = juce::Time::getApproximateMillisecondCounter() - lastEvent;
    if (unchanged && elapsed <= (juce::uint32)DynamicScrollBarManager::visibilityTimeoutMs)
        return;
    stopTimer();
    // Must come before the two hide calls below, which do nothing while the lock is held.
    manager.setScrollVisibilityLock(false);
    // Fade only after a plain timeout; a resize hides at once.
    const int vFade = unchanged && manager.getVerticalScrollBarVisibleOrLatentlyVisible()
                          ? DynamicScrollBarManager::fadeOutMs
                          : 0;
    const int hFade = unchanged && manager.getHorizontalScrollBarVisibleOrLatentlyVisible()
                          ? DynamicScrollBarManager::fadeOutMs
                          : 0;
    manager.showVerticalScrollIndicator(false, vFade);
    manager.showHorizontalScrollIndicator(false, hFade);
    if (host)
        host->repaint();
}

// ---- manager ----

DynamicScrollBarManager::DynamicScrollBarManager(juce::ScrollBar *h, juce::ScrollBar *v, juce::Component *c)
    : hBar(h), vBar(v), host(c)
{
}

DynamicScrollBarManager::~DynamicScrollBarManager() { listener.reset(); }

// The listener lives exactly as long as the mode is on; a repeated value returns early, so it is
// not rebuilt. Turning the mode off leaves the bars' visibility to the caller.
void DynamicScrollBarManager::enableDynamicScrolling(bool enable)
{
    if (enable == enabled)
        return;
    enabled = enable;
    if (enable) {
        listener = std::make_unique<DSBMMouseListener>(*this);
        if (vBar)
            vBar->setVisible(false);
        if (hBar)
            hBar->setVisible(false);
    } else {
        listener.reset();
        visibilityLock = false;
    }
}

// Returns early when the bar is already as asked; a visible bar below alpha 1 does not count as
// shown, so a half-faded one is revealed again. Fading needs a message manager to drive the
// animator, and without one the bar is hidden at once.
void DynamicScrollBarManager::show(juce::ScrollBar *bar, bool visible, int fadeMs)
{
    if (!bar || (bar->isVisible() == visible && (!visible || bar->getAlpha() == 1.0f)))
        return;
    if (visible)
        reveal(*bar);
    else if (fadeMs == 0 || !juce::MessageManager::getInstanceWithoutCreating())
        bar->setVisible(false);
    else
        juce::Desktop::getInstance().getAnimator().fadeOut(bar, fadeMs);
}

// While the lock is held a hide is dropped, but a show still goes through.
void DynamicScrollBarManager::showVerticalScrollIndicator(bool visible, int fadeMs)
{
    if (visibilityLock && !visible)
        return;
    show(vBar, visible, fadeMs);
}

// Unlike the vertical call, this one drops shows as well as hides while the lock is held, so the
// wheel and keyboard paths clear the lock first.
void DynamicScrollBarManager::showHorizontalScrollIndicator(bool visible, int fadeMs)
{
    if (visibilityLock)
        return;
    show(hBar, visible, fadeMs);
}

bool DynamicScrollBarManager::isScrollingNow() const
{
    if (!enabled || !listener)
        return false;
    if (listener->isMouseButtonDown())
        return true;
    return juce::Time::getApproximateMillisecondCounter() - listener->getLastVisibilityEvent() <=
           (juce::uint32)visibilityTimeoutMs;
}

// A limit of 500 with 300 visible gives true; 300 with 300 gives false, and so does a visible size
// of 0.
bool DynamicScrollBarManager::couldShowScrollBar(const juce::ScrollBar &bar)
{
    const double visible = bar.getCurrentRangeSize();
    return bar.getRangeLimit().getLength() > visible && visible > 0;
}

// Takes which axes overflow, and brings a bar up briefly when its axis changes from fitting to
// overflowing. The bars' ranges must be current by then, since couldShowScrollBar reads them.
void DynamicScrollBarManager::updateDynamicScrolling(bool h, bool v)
{
    if (!isScrollingNow()) {
        // Outside a scroll, dynamic bars are hidden even when needed; the need itself is kept in
        // the latent flags below.
        if (hBar)
            hBar->setVisible(enabled ? false : h);
        if (vBar)
            vBar->setVisible(enabled ? false : v);
    }
    if (!enabled)
        return;
    const bool hWas = hLatent, vWas = vLatent;
    hLatent = h;
    vLatent = v;
    if (!hWas && h && hBar && couldShowScrollBar(*hBar)) {
        // Bypasses showHorizontalScrollIndicator, so a lock from an earlier event cannot refuse
        // it.
        reveal(*hBar);
        if (listener)
            listener->recordVisibilityEvent();
    }
    if (!vWas && v && vBar && couldShowScrollBar(*vBar)) {
        reveal(*vBar);
        if (listener)
            listener->recordVisibilityEvent();
    }
}

void DynamicScrollBarManager::updateHorizontalDynamicScrollingForKeyboardEvent()
{
    if (!enabled || !hLatent)
        return;
    visibilityLock = false;
    showHorizontalScrollIndicator(true, 0);
    if (listener)
        listener->recordVisibilityEvent();
}

void DynamicScrollBarManager::updateVerticalDynamicScrollingForKeyboardEvent()
{
    if (!enabled || !vLatent)
        return;
    visibilityLock = false;
    showVerticalScrollIndicator(true, 0);
    if (listener)
        listener->recordVisibilityEvent();
}

// ---- viewport ----

DynamicViewport::DynamicViewport()
{
    manager = std::make_unique<DynamicScrollBarManager>(&hBar, &vBar, this);
    for (auto *b : {&hBar, &vBar}) {
        b->addListener(&barListener);
        // With auto-hide on, a bar would change its own visibility according to its range, against
        // the manager's decisions.
        b->setAutoHide(false);
        addChildComponent(b);
    }
    followMode();
}

DynamicViewport::~DynamicViewport()
{
    // Goes first, so that the listener is unhooked while this is still a whole viewport. The bar
    // listener is declared after the bars and dies before them, hence its explicit removal.
    manager.reset();
    hBar.removeListener(&barListener);
    vBar.removeListener(&barListener);
}

void DynamicViewport::followMode()
{
    const bool dynamic = viewportMouseoverMode(*this);
    // In dynamic mode the stock bars stay hidden (the wheel still scrolls)
    // and the overlay bars lie over the content.
    setScrollBarsShown(!dynamic, !dynamic, dynamic, dynamic);
    manager->enableDynamicScrolling(dynamic);
    // enableDynamicScrolling does not touch the bars when the mode goes off or was off already, so
    // they are hidden here.
    if (!dynamic) {
        hBar.setVisible(false);
        vBar.setVisible(false);
    }
    layoutOverlayBars();
}

void DynamicViewport::lookAndFeelChanged()
{
    juce::Viewport::lookAndFeelChanged();
    followMode();
}

void DynamicViewport::resized()
{
    juce::Viewport::resized();
    layoutOverlayBars();
}

void DynamicViewport::visibleAreaChanged(const juce::Rectangle<int> &) { layoutOverlayBars(); }

// Places the bars along the right and bottom edges, each cut short by the thickness when the other
// is needed, so they do not overlap in the corner. For a 300x200 view, 500x150 content and
// thickness 10, only the horizontal bar is needed: it gets (0, 190, 300, 10) and the vertical one
// (290, 0, 10, 190).
void DynamicViewport::layoutOverlayBars()
{
    if (!manager || !manager->isDynamicScrollingEnabled() || layingOut)
        return;
    const juce::ScopedValueSetter<bool> guard(layingOut, true);
    auto *content = getViewedComponent();
    const int w = getWidth(), h = getHeight();
    const int cw = content ? content->getWidth() : 0, ch = content ? content->getHeight() : 0;
    const bool hNeeded = cw > w, vNeeded = ch > h;
    const int t = getLookAndFeel().getDefaultScrollbarWidth();
    vBar.setBounds(w - t, 0, t, h - (hNeeded ? t : 0));
    hBar.setBounds(0, h - t, w - (vNeeded ? t : 0), t);
    const auto pos = getViewPosition();
    // The ranges are set without notification, or overlayBarMoved would be called to write back
    // the position just read from the view.
    hBar.setRangeLimits(0, std::max(cw, w), juce::dontSendNotification);
    hBar.setCurrentRange(pos.x, w, juce::dontSendNotification);
    vBar.setRangeLimits(0, std::max(ch, h), juce::dontSendNotification);
    vBar.setCurrentRange(pos.y, h, juce::dontSendNotification);
    hBar.toFront(false);
    vBar.toFront(false);
    manager->updateDynamicScrolling(hNeeded, vNeeded);
}

// Changes only the moved bar's axis and keeps the other; a start of 120.6 becomes 121.
void DynamicViewport::overlayBarMoved(juce::ScrollBar *bar, double start)
{
    auto pos = getViewPosition();
    if (bar == &hBar)
        pos.x = juce::roundToInt(start);
    else
        pos.y = juce::roundToInt(start);
    setViewPosition(pos);
}

bool DynamicViewport::keyPressed(const juce::KeyPress &key)
{
    if (!manager->isDynamicScrollingEnabled())
        return juce::Viewport::keyPressed(key);
    const int k = key.getKeyCode();
    using K = juce::KeyPress;
    const bool verticalKey = k == K::upKey || k == K::downKey || k == K::homeKey || k == K::endKey ||
                             k == K::pageUpKey || k == K::pageDownKey;
    const bool horizontalKey = k == K::leftKey || k == K::rightKey;
    if (manager->getVerticalScrollBarVisibleOrLatentlyVisible() && verticalKey) {
        // Must precede the key call: juce::ScrollBar ignores keys while invisible, and the fresh
        // event makes isScrollingNow true, so the layout after the scroll leaves the bar up.
        manager->updateVerticalDynamicScrollingForKeyboardEvent();
        return vBar.keyPressed(key);
    }
    // Up, down, page, home and end keys fall through to here when only the width overflows, and
    // then scroll sideways.
    if (manager->getHorizontalScrollBarVisibleOrLatentlyVisible() && (verticalKey || horizontalKey)) {
        manager->updateHorizontalDynamicScrollingForKeyboardEvent();
        return hBar.keyPressed(key);
    }
    return false;
}

} // namespace kiv
