/*
 * Drives a tooltip from a short polling timer that stops once no tip is shown or waiting. Each
 * pass in tick compares the mouse, the component the tip is for and its text with what the last
 * pass stored, then calls showFor or hideTip. Mouse events in watched windows arrive through
 * MouseWaker, which notes where the pointer was and restarts the timer. A press is known by its
 * time, which pointerSeenAt and tick share to keep a tip from returning at the spot just clicked.
 * The searches at the end stand apart from the tooltip.
 */
#include "guilib-ext/X11ChildWindow.h"
#include "guilib-ext/TooltipWindow.h"

#include <algorithm>

namespace kiv::ui {

namespace {
constexpr int kPassMs = 100;
}

// A mouse event in a watched window starts the passes again.
struct TooltipWindow::MouseWaker : juce::MouseListener {
    explicit MouseWaker(TooltipWindow &t) : tip(t) {}
    void mouseMove(const juce::MouseEvent &e) override { moved(e); }
    void mouseEnter(const juce::MouseEvent &e) override { moved(e); }
    void mouseExit(const juce::MouseEvent &e) override { moved(e); }
    void mouseDown(const juce::MouseEvent &) override { tip.wake(); }
    void mouseDrag(const juce::MouseEvent &) override { tip.wake(); }
    void mouseUp(const juce::MouseEvent &) override { tip.wake(); }
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override { tip.wake(); }
    // The pointer seen where the event had it, which a pass could miss.
    void moved(const juce::MouseEvent &e)
    {
        tip.pointerSeenAt(e.getScreenPosition());
        tip.wake();
    }
    TooltipWindow &tip;
};

TooltipWindow::TooltipWindow(juce::Component *parent, int millisecondsBeforeTipAppears)
    : juce::Component("tooltip"), delayMs(millisecondsBeforeTipAppears), waker(std::make_unique<MouseWaker>(*this))
{
    setAlwaysOnTop(true);
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
    if (parent)
        parent->addChildComponent(this);
    // Clicks made before this object existed must not read as a dismissal on the first pass.
    lastClickCount = juce::Desktop::getInstance().getMouseButtonClickCounter();
    startTimer(kPassMs);
}

TooltipWindow::~TooltipWindow()
{
    // Watched windows can outlive this object, so the listener comes off those still alive before
    // waker is freed; a deleted window's entry reads as null.
    for (auto &w : watched)
        if (w)
            w->removeMouseListener(waker.get());
    stopTimer();
    hideTip();
}

void TooltipWindow::watchMouseIn(juce::Component &window)
{
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](const auto &w) { return !w.getComponent(); }),
                  watched.end());
    if (std::none_of(watched.begin(), watched.end(), [&](const auto &w) { return w.getComponent() == &window; })) {
        watched.emplace_back(&window);
        window.addMouseListener(waker.get(), true);
    }
    wake();
}

void TooltipWindow::pointerSeenAt(juce::Point<int> screen)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    // With a press at (100, 50), a pointer seen at (101, 50) stores that press's time, and coming
    // back to (100, 50) does not undo it. A new press has a new time and so counts as unleft
    // again.
    if (screen != source.getLastMouseDownPosition().roundToInt())
        leftClickAt = source.getLastMouseDownTime();
}

void TooltipWindow::wake()
{
    // Restarting a running timer resets its countdown, so a steady stream of mouse moves would
    // keep putting the next pass off.
    if (!isTimerRunning())
        startTimer(kPassMs);
}

juce::Component *TooltipWindow::getTooltipComponent()
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // A touch has no hovering pointer; null makes tick hide the tip.
    return source.isTouch() ? nullptr : source.getComponentUnderMouse();
}

void TooltipWindow::showFor(const juce::String &text)
{
    if (tipShowing != text) {
        tipShowing = text;
        repaint();
    }
    const auto mouse = juce::Desktop::getMousePosition();
    auto *parent = getParentComponent();
    juce::Rectangle<int> area;
    juce::Point<int> pos;
    if (parent) {
        area = parent->getLocalBounds();
        pos = parent->getLocalPoint(nullptr, mouse);
    } else {
        const auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(mouse);
        // With no display found, a 65536-pixel square at the origin stands in, so the placement
        // below still has an area to work with.
        area = display ? display->userArea : juce::Rectangle<int>(0, 0, 1 << 16, 1 << 16);
        pos = mouse;
    }
    // Only the size comes from the look-and-feel; the placement is ours.
    const auto size = getLookAndFeel().getTooltipBounds(text, {}, {0, 0, 1 << 16, 1 << 16});
    const int w = size.getWidth(), h = size.getHeight();
    // In an area 400 wide with its centre at 200, a tip 100 wide goes to 300 - 112 = 188 for a
    // mouse at 300, leaving a gap of 12, and to 124 for a mouse at 100.
    const int x = pos.x > area.getCentreX() ? pos.x - (w + 12) : pos.x + 24;
    const int y = pos.y > area.getCentreY() ? pos.y - (h + 6) : pos.y + 6;
    setBounds(juce::Rectangle<int>(x, y, w, h).constrainedWithin(area));
    setVisible(true);
    wake(); // a shown tip goes when its component does, or follows its text
    if (!parent && !isOnDesktop())
        addToDesktopClickThrough(this, juce::ComponentPeer::windowHasDropShadow |
                                           juce::ComponentPeer::windowIsTemporary |
                                           juce::ComponentPeer::windowIgnoresKeyPresses);
    toFront(false);
}

void TooltipWindow::hideTip()
{
    // Leaving early keeps lastHideTime at the real hide. Otherwise passes over places without a
    // tip would keep extending the 500 ms in which tick skips the delay.
    if (!isVisible())
        return;
    tipShowing = {};
    setVisible(false);
    if (!getParentComponent())
        removeFromDesktop();
    lastHideTime = juce::Time::getMillisecondCounter();
}

void TooltipWindow::tick()
{
    auto &desktop = juce::Desktop::getInstance();
    const auto source = desktop.getMainMouseSource();
    juce::Component *c = getTooltipComponent();

    const int clicks = desktop.getMouseButtonClickCounter();
    const bool clicked = clicks != lastClickCount;
    lastClickCount = clicks;
    const bool hideOnClick = hideWhenMouseIsClicked();

    juce::String text;
    // When any of these conditions fails the text stays empty, which below means the same as a
    // component without a tip.
    if (c && juce::Process::isForegroundProcess() && !c->isCurrentlyBlockedByAnotherModalComponent() &&
        !(hideOnClick && juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()))
        if (auto *client = dynamic_cast<juce::TooltipClient *>(c))
            text = client->getTooltip();

    const auto mouse = source.getScreenPosition().roundToInt();
    // Measured from the previous pass, not from where the pointer came to rest: a drift of 12
    // pixels or less per pass does not restart the delay.
    const bool movedFar = mouse.getDistanceFrom(lastMousePos) > 12;
    lastMousePos = mouse;
    const bool changed = c != lastComponent.getComponent() || text != lastText;
    lastComponent = c;
    lastText = text;
    const bool dismissed = clicked && hideOnClick;
    const auto now = juce::Time::getMillisecondCounter();
    if (changed || dismissed || movedFar)
        lastChangeTime = now;

    if (dismissed) {
        // The return skips the stop at the end, so the timer runs at least one more pass after a
        // click.
        hideTip();
        return;
    }
    // Not at the spot just clicked: the tip would come straight back. Once
    // the pointer has left that spot, coming back to it is a move like any.
    pointerSeenAt(mouse);
    const auto downTime = source.getLastMouseDownTime();
    // A default Time means there has been no press yet. This must follow pointerSeenAt, which may
    // just have marked the press as left.
    const bool atClick = downTime != juce::Time() && downTime != leftClickAt;
    // Moving between components soon after a hide skips the delay. With a hide at 1000 and a delay
    // of 700, a component entered at 1200 shows its tip on that pass, while one entered at 1600
    // waits until 2300. Needing a change also keeps a shown tip in place instead of trailing the
    // mouse.
    if (isVisible() || now < lastHideTime + 500) {
        if (!c || text.isEmpty())
            hideTip();
        else if (changed && !atClick)
            showFor(text);
    } else if (text.isNotEmpty() && !atClick && now >= lastChangeTime + juce::uint32(std::max(0, delayMs))) {
        showFor(text);
    }
    // Nothing shown and nothing waiting for its delay: the next mouse event
    // starts the passes again (a tip at the spot just clicked waits for a
    // move too).
    if (!isVisible() && (text.isEmpty() || atClick))
        stopTimer();
}

void TooltipWindow::paint(juce::Graphics &g) { getLookAndFeel().drawTooltip(g, tipShowing, getWidth(), getHeight()); }

// Does not check that c is visible or contains p; the recursion and findAcceptableComponentAt
// check that before they call.
juce::Component *getAcceptableComponentAt(juce::Component &c, juce::Point<int> p, ComponentTest test)
{
    for (int i = c.getNumChildComponents(); --i >= 0;) {
        juce::Component *child = c.getChildComponent(i);
        if (!child->isVisible())
            continue;
        const auto q = child->getLocalPoint(&c, p);
        // A child whose hitTest refuses the point is passed over, so siblings behind it still get
        // their turn.
        if (!child->getLocalBounds().contains(q) || !child->hitTest(q.x, q.y))
            continue;
        if (juce::Component *found = getAcceptableComponentAt(*child, q, test))
            return found;
        // The front-most child hit hides its siblings at this point. If nothing in it passes, they
        // are not searched and c itself is tested next.
        break;
    }
    return test(&c) ? &c : nullptr;
}

juce::Component *findAcceptableComponentAt(juce::Point<int> screenPoint, ComponentTest test)
{
    auto &desktop = juce::Desktop::getInstance();
    // The desktop keeps its windows back to front.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *w = desktop.getComponent(i);
        if (!w || !w->isVisible())
            continue;
        if (auto *peer = w->getPeer(); peer && (peer->getStyleFlags() & juce::ComponentPeer::windowIgnoresMouseClicks))
            continue;
        if (!w->getScreenBounds().contains(screenPoint))
            continue;
        // Ends the search even when the result is null, so a window behind is not asked in its
        // place.
        return getAcceptableComponentAt(*w, w->getLocalPoint(nullptr, screenPoint), test);
    }
    return nullptr;
}

} // namespace kiv::ui
