// Keeping a patcher window on its monitor after its frame resized it: only
// edges that moved outward are corrected, the left edge never is.
#include <gtest/gtest.h>

#include "jpatcherlib/windows/PatcherFrameComponent.h"

namespace KIV_TEST_UNIT {

namespace {

using R = juce::Rectangle<int>;

// previous is the window's bounds before the resize. Comparing it with window tells which edges
// moved; clamped is expected when the size had to be cut, not when the window merely moved.
struct MonitorCase {
    const char *what;
    R window, previous;
    R expected;
    bool clamped;
};

TEST(FrameGeometry, KeepOnMonitor)
{
    // The work area runs from 0 to 1280 across and from 22 to 800 down.
    const R monitor{0, 22, 1280, 778};
    // In the second case the right edge is 1000 + 400 = 1400, 120 past 1280, so x becomes 880. In
    // the eighth it is 1600 both before and after, so nothing is corrected.
    const MonitorCase cases[] = {
        {"inside: nothing", {100, 100, 400, 300}, {100, 100, 400, 300}, {100, 100, 400, 300}, false},
        {"grew past the right edge: slides left", {1000, 100, 400, 300}, {1000, 100, 300, 300}, {880, 100, 400, 300},
         false},
        {"wider than the monitor: its width, at its left", {100, 100, 1400, 300}, {100, 100, 300, 300},
         {0, 100, 1280, 300}, true},
        {"grew past the bottom: moves up", {100, 600, 400, 300}, {100, 600, 400, 200}, {100, 500, 400, 300}, false},
        {"taller than the monitor: its height", {100, 100, 400, 900}, {100, 100, 400, 300}, {100, 22, 400, 778},
         true},
        {"top moved above the work area: moves down", {100, 10, 400, 300}, {100, 36, 400, 274}, {100, 22, 400, 300},
         false},
        {"top moved up and too tall: shortened", {100, 10, 400, 800}, {100, 36, 400, 774}, {100, 22, 400, 778}, true},
        {"already off the right before: left alone", {1200, 100, 400, 300}, {1200, 100, 400, 300},
         {1200, 100, 400, 300}, false},
        {"off the left: left alone", {-50, 100, 400, 300}, {-50, 100, 300, 300}, {-50, 100, 400, 300}, false},
    };
    for (const auto &c : cases) {
        // Reset for each case, so a true left by one cannot pass for the next.
        bool clamped = false;
        EXPECT_EQ(kiv::frame::keepOnMonitor(c.window, c.previous, monitor, clamped), c.expected) << c.what;
        EXPECT_EQ(clamped, c.clamped) << c.what;
    }
}

TEST(FrameGeometry, TheWindowsTopBorderComesOffTheMonitor)
{
    EXPECT_EQ(kiv::frame::reduceByTopBorder({0, 0, 1280, 800}, 22), R(0, 22, 1280, 778));
    EXPECT_EQ(kiv::frame::reduceByTopBorder({0, 0, 1280, 800}, 0), R(0, 0, 1280, 800));
    // A border taller than the area leaves height 0, not 10 - 22 = -12, while the top still moves
    // to 22.
    EXPECT_EQ(kiv::frame::reduceByTopBorder({0, 0, 100, 10}, 22), R(0, 22, 100, 0));
}

} // namespace

} // namespace KIV_TEST_UNIT
