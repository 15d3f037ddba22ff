// A top-level window on the display holding one of the patcher window's
// bars, with mouse events sent through its peer as the X11 peer sends them.
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"

namespace barstest {

// The window: no decorations (no window manager), placed exactly.
class Holder : public juce::TopLevelWindow {
public:
    Holder(juce::Rectangle<int> bounds);
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
};

struct BarsHarness {
    ~BarsHarness();
    // Puts the component at (0, 0) of a new window at the screen bounds and
    // shows it (active when asked); true once it is painted on the screen.
    bool show(juce::Component &c, juce::Rectangle<int> bounds, bool active = true);
    void close();

    void mouseDown(juce::Point<int> at);
    void mouseDrag(juce::Point<int> at);
    void mouseUp(juce::Point<int> at);
    void mouseMove(juce::Point<int> at);

    // The screen RGB at a point of the holder, and the number of pixels
    // darker than 100 (in every channel) in a rectangle of it.
    long pixel(juce::Point<int> at) const;
    int ink(juce::Rectangle<int> area) const;

    static void pump(int ms);
    template <typename F>
    static bool pumpUntil(F cond, int ms = canvastest::waitMs)
    {
        return canvastest::pumpUntil(cond, ms);
    }

    std::unique_ptr<Holder> holder;
    juce::ModifierKeys held;

private:
    void send(juce::Point<int> at, juce::ModifierKeys mods);
    juce::int64 clock = 0;
};

// Gtest base: skipped without a display.
struct BarsTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override { h.close(); }
    BarsHarness h;
};

} // namespace barstest
