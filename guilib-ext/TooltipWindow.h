// A tooltip window with the hooks JUCE 7's TooltipWindow lacks: which
// component the tip is for, whether moving or clicking the mouse hides it,
// and showing a text next to the mouse on request. On the message thread: a
// timer looks at the mouse while a tip is shown or waits for its delay, and
// mouse events in the windows it watches start it again; at rest nothing
// runs (a global mouse listener would have the desktop poll the pointer).
#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

class TooltipWindow : public juce::Component, private juce::Timer {
public:
    // Without a parent the tip goes on the desktop when it is shown.
    explicit TooltipWindow(juce::Component *parent = nullptr, int millisecondsBeforeTipAppears = 700);
    ~TooltipWindow() override;

    void setMillisecondsBeforeTipAppears(int ms) { delayMs = ms; }
    int getMillisecondsBeforeTipAppears() const { return delayMs; }

    // The component the tip is for: by default the one under the main mouse
    // source.
    virtual juce::Component *getTooltipComponent();
    // Offered to subclasses; the base does not consult it.
    virtual bool hideWhenMouseMoves() { return true; }
    // When true, a click since the last tick hides the tip, and no text is
    // taken while a mouse button is down.
    virtual bool hideWhenMouseIsClicked() { return true; }

    // Shows the text next to the mouse now: left of it when the mouse is in
    // the right half of the parent area, else right of it; above it when in
    // the lower half, else below.
    void showFor(const juce::String &text);
    void hideTip();
    const juce::String &getTipText() const { return tipShowing; }

    // One pass of the timer (the timer calls it; tests may too).
    void tick();
    // Whether the timer runs: a tip is shown or waits, or the mouse moved
    // since the last pass.
    bool isWatching() const { return isTimerRunning(); }
    // Mouse events in the window (and whatever it holds) start the passes.
    void watchMouseIn(juce::Component &window);

    void paint(juce::Graphics &g) override;

private:
    struct MouseWaker;
    void timerCallback() override { tick(); }
    void wake();
    // The pointer away from the last click's spot ends the wait for a move.
    void pointerSeenAt(juce::Point<int> screen);

    int delayMs;
    juce::String tipShowing;
    // Safe: a component freed meanwhile must not match a new one at its address.
    juce::Component::SafePointer<juce::Component> lastComponent;
    juce::String lastText;
    juce::Point<int> lastMousePos;
    int lastClickCount = 0;
    juce::uint32 lastChangeTime = 0;
    juce::uint32 lastHideTime = 0;
    // The press whose spot the pointer has left since.
    juce::Time leftClickAt;
    std::unique_ptr<juce::MouseListener> waker;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
};

// The searches JUCE's Desktop lacks. Depth first, front-most child first,
// among the visible components containing the point: the deepest component
// that passes the test.
using ComponentTest = bool (*)(juce::Component *);
juce::Component *getAcceptableComponentAt(juce::Component &c, juce::Point<int> localPoint, ComponentTest test);
// The front-most desktop window containing the screen point answers; null
// when none does. Windows that ignore mouse clicks (tips) are passed over.
juce::Component *findAcceptableComponentAt(juce::Point<int> screenPoint, ComponentTest test);

} // namespace kiv::ui
