// Overlay scroll bars that take no room, stay hidden, and show while the
// user scrolls or points where a bar would be, then fade out again.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class DynamicScrollBarManager;

// Turns the host's mouse, wheel and resize events into show and hide calls on the manager that
// owns it. Its timer ends the period after a scroll in which the bars stay up.
class DSBMMouseListener : public juce::MouseListener, public juce::Timer, public juce::ComponentListener {
public:
    explicit DSBMMouseListener(DynamicScrollBarManager &manager);
    ~DSBMMouseListener() override;

    void mouseMove(const juce::MouseEvent &) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &) override;
    void componentMovedOrResized(juce::Component &, bool wasMoved, bool wasResized) override;
    void timerCallback() override;

    void recordVisibilityEvent();
    bool isMouseButtonDown() const { return buttonDown; }
    juce::uint32 getLastVisibilityEvent() const { return lastEvent; }

private:
    void showForPosition(juce::Point<int> posInHost);
    void hideBoth();

    // Must outlive this object, whose destructor still uses it to reach the host.
    DynamicScrollBarManager &manager;
    // Millisecond counter at the last recorded event; compare it by unsigned difference, not by
    // order.
    juce::uint32 lastEvent = 0;
    bool buttonDown = false;
    // Host size at the last recorded event; if it differs at the next check, the bars go without a
    // fade.
    int recordedWidth = 0, recordedHeight = 0;
};

// Decides when the two bars are visible. It owns neither them nor the host, so all three must
// outlive it. Being needed is kept apart from being visible: a bar can be latent, that is needed,
// yet hidden.
class DynamicScrollBarManager {
public:
    static constexpr int visibilityTimeoutMs = 400;
    // The timeout is noticed only on a tick, so the bars start to go up to about one interval
    // after it has passed.
    static constexpr int pollIntervalMs = 100;
    static constexpr int fadeOutMs = 250;

    DynamicScrollBarManager(juce::ScrollBar *horizontal, juce::ScrollBar *vertical, juce::Component *host);
    ~DynamicScrollBarManager();

    void enableDynamicScrolling(bool enable);
    bool isDynamicScrollingEnabled() const { return enabled; }
    bool getHorizontalScrollBarVisibleOrLatentlyVisible() const { return hLatent; }
    bool getVerticalScrollBarVisibleOrLatentlyVisible() const { return vLatent; }
    // fadeMs matters only for hiding, where 0 means at once.
    void showHorizontalScrollIndicator(bool show, int fadeMs);
    void showVerticalScrollIndicator(bool show, int fadeMs);
    bool isScrollingNow() const;
    void updateDynamicScrolling(bool horizontalNeeded, bool verticalNeeded);
    void updateHorizontalDynamicScrollingForKeyboardEvent();
    void updateVerticalDynamicScrollingForKeyboardEvent();

    juce::ScrollBar *getHScrollBar() const { return hBar; }
    juce::ScrollBar *getVScrollBar() const { return vBar; }
    juce::Component *getComp() const { return host; }
    // While set, hides are ignored; clear it before any hide that must take effect.
    void setScrollVisibilityLock(bool lock) { visibilityLock = lock; }
    bool getScrollVisibilityLock() const { return visibilityLock; }
    DSBMMouseListener *getListener() const { return listener.get(); }
    // The bar's total range is longer than its visible one, which is not empty.
    static bool couldShowScrollBar(const juce::ScrollBar &bar);

private:
    void show(juce::ScrollBar *bar, bool show, int fadeMs);

    juce::ScrollBar *hBar;
    juce::ScrollBar *vBar;
    juce::Component *host;
    // Whether the axis overflowed at the last updateDynamicScrolling with the mode on; turning the
    // mode off does not reset it.
    bool hLatent = false;
    bool vLatent = false;
    bool visibilityLock = false;
    bool enabled = false;
    // Null while the mode is off, so users of getListener must allow for that.
    std::unique_ptr<DSBMMouseListener> listener;
};

// A viewport whose scroll bars are dynamic overlays when the look-and-feel
// asks for them (mouse-over mode), and the stock bars otherwise.
class DynamicViewport : public juce::Viewport {
public:
    DynamicViewport();
    ~DynamicViewport() override;

    DynamicScrollBarManager &getManager() { return *manager; }
    juce::ScrollBar &getOverlayScrollBar(bool vertical) { return vertical ? vBar : hBar; }

    void resized() override;
    void visibleAreaChanged(const juce::Rectangle<int> &) override;
    bool keyPressed(const juce::KeyPress &) override;
    void lookAndFeelChanged() override;

private:
    // Carries an overlay bar's movement, by drag or key, over to the view position.
    struct BarListener : juce::ScrollBar::Listener {
        DynamicViewport &owner;
        explicit BarListener(DynamicViewport &v) : owner(v) {}
        void scrollBarMoved(juce::ScrollBar *bar, double start) override { owner.overlayBarMoved(bar, start); }
    };
    void overlayBarMoved(juce::ScrollBar *, double newRangeStart);
    void followMode();
    void layoutOverlayBars();

    juce::ScrollBar hBar{false};
    juce::ScrollBar vBar{true};
    BarListener barListener{*this};
    // Declared after the bars it points to, so they are constructed first.
    std::unique_ptr<DynamicScrollBarManager> manager;
    // True during layoutOverlayBars, so that a call arising from its own changes returns at once.
    bool layingOut = false;
};

} // namespace kiv
