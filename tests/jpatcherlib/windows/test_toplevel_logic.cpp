// The desktop window's placement rules that need no display: cascade slot
// choice, the off-screen correction, the frame kept in the work area and
// resizing limited by the canvas.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/windows/KivTopLevelWindow.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::toplevel::chooseCascadeSlot;
using kiv::toplevel::constrainToChild;
using kiv::toplevel::frameInside;
using kiv::toplevel::offDisplayShift;
using kiv::toplevel::titleStrip;
using R = juce::Rectangle<int>;
using P = juce::Point<int>;

TEST(CascadeSlot, SixWindowsFillTheSlotsAndTheSeventhReusesTheFirst)
{
    signed char counters[6] = {};
    std::vector<int> taken;
    for (int i = 0; i < 7; ++i) {
        const int slot = chooseCascadeSlot(counters);
        taken.push_back(slot);
        ++counters[slot];
    }
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
    const signed char expected[6] = {2, 1, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(counters[i], expected[i]) << i;
}

TEST(CascadeSlot, AFreedSlotIsTakenAgainAndTiesGoToTheLowest)
{
    const signed char freedFirst[6] = {0, 1, 1, 1, 1, 1};
    EXPECT_EQ(chooseCascadeSlot(freedFirst), 0);
    const signed char freedMiddle[6] = {1, 1, 0, 1, 0, 1};
    EXPECT_EQ(chooseCascadeSlot(freedMiddle), 2);
    const signed char uneven[6] = {3, 2, 2, 4, 3, 2};
    EXPECT_EQ(chooseCascadeSlot(uneven), 1);
}

TEST(TitleStrip, CoversTheTitleBarAboveTheWindow)
{
    const R b(100, 200, 400, 300);
    // No window manager: no frame; a window with title bar counts 20.
    EXPECT_EQ(titleStrip(b, {}, true), R(100, 180, 400, 20));
    EXPECT_EQ(titleStrip(b, {}, false), R(100, 200, 400, 0));
    EXPECT_EQ(titleStrip(b, juce::BorderSize<int>(24, 2, 3, 4), true), R(98, 176, 406, 24));
}

struct ShiftCase {
    const char *name;
    R strip;
    std::vector<R> monitors;
    int windowHeight;
    P expected;
};

TEST(OffDisplayShift, Table)
{
    const R screen(0, 0, 1280, 800);
    const R right(1280, 0, 1024, 768);
    const ShiftCase cases[] = {
        {"inside", R(100, 80, 400, 20), {screen}, 300, P()},
        {"across two monitors", R(1200, 80, 400, 20), {screen, right}, 300, P()},
        // Title bar bottom ends half a window height above the bottom.
        {"below the bottom", R(100, 880, 400, 20), {screen}, 300, P(0, -250)},
        {"odd height halves toward zero", R(100, 880, 400, 20), {screen}, 301, P(0, -250)},
        {"bottom edge crossed", R(100, 790, 400, 20), {screen}, 200, P(0, -110)},
        {"left of the monitor", R(-50, 80, 400, 20), {screen}, 300, P(50, 0)},
        {"right of the monitor", R(1000, 80, 400, 20), {screen}, 300, P(-120, 0)},
        {"above the monitor", R(100, -15, 400, 20), {screen}, 300, P(0, 15)},
        {"above and left", R(-30, -15, 400, 20), {screen}, 300, P(30, 15)},
        // The monitor whose corner is nearest wins: the right one here.
        {"nearest monitor", R(2000, 900, 400, 20), {screen, right}, 300, P(-96, -302)},
        // No monitors: an empty rectangle at the origin stands for one.
        {"no monitors", R(100, 100, 400, 20), {}, 300, P(-500, -270)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(offDisplayShift(c.strip, c.monitors, c.windowHeight), c.expected) << c.name;
}

TEST(FrameInside, Table)
{
    const R area(0, 0, 1280, 800);
    const juce::BorderSize<int> none, titled(20, 1, 1, 1);
    struct Case {
        const char *name;
        R window;
        juce::BorderSize<int> frame;
        P expected; // the window's top-left corner
    } cases[] = {
        {"inside", R(100, 100, 400, 300), titled, P(100, 100)},
        {"title bar above the screen", R(25, 1, 400, 300), titled, P(25, 20)},
        {"window above the screen, no frame", R(40, -19, 300, 174), none, P(40, 0)},
        {"left of the screen", R(-50, 100, 400, 300), titled, P(1, 100)},
        {"past the right and bottom", R(1000, 700, 400, 300), titled, P(879, 499)},
        // Larger than the area: its title bar and left edge stay on it.
        {"too large", R(-10, -10, 2000, 1000), titled, P(1, 20)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(frameInside(c.window, c.frame, area), c.expected) << c.name;
}

struct ResizeCase {
    const char *name;
    R previous, proposed;
    R child; // the canvas in the window
    bool top, left, bottom, right;
    R expected;
};

TEST(ConstrainToChild, Table)
{
    // Limits as the window installs them.
    const int minW = 50, minH = 50, maxW = 32768, maxH = 32768;
    const R win(100, 100, 400, 300);
    const R whole(0, 0, 400, 300);
    // A canvas with 20 px of other parts to its left and 30 above.
    const R inset(20, 30, 380, 270);
    const ResizeCase cases[] = {
        {"no edge", win, R(100, 100, 10, 10), whole, false, false, false, false, R(100, 100, 10, 10)},
        {"right within limits", win, R(100, 100, 300, 300), whole, false, false, false, true, R(100, 100, 300, 300)},
        {"right clamps the canvas", win, R(100, 100, 30, 300), whole, false, false, false, true,
         R(100, 100, 50, 300)},
        // Canvas width = window width minus the other parts (20).
        {"right clamps the canvas, inset", win, R(100, 100, 40, 300), inset, false, false, false, true,
         R(100, 100, 70, 300)},
        {"left clamps the canvas", win, R(480, 100, 20, 300), whole, false, true, false, false,
         R(450, 100, 50, 300)},
        {"left within limits", win, R(200, 100, 300, 300), whole, false, true, false, false, R(200, 100, 300, 300)},
        // Canvas top at most 250 in the window: window top 320, canvas 50 high.
        {"top clamps the canvas, inset", win, R(100, 370, 400, 30), inset, true, false, false, false,
         R(100, 320, 400, 80)},
        // The bottom edge clamps the window's own height.
        {"bottom clamps the window", win, R(100, 100, 400, 20), inset, false, false, true, false,
         R(100, 100, 400, 50)},
        {"bottom above the maximum", win, R(100, 100, 400, 40000), whole, false, false, true, false,
         R(100, 100, 400, 32768)},
    };
    for (const auto &c : cases) {
        R b = c.proposed;
        constrainToChild(b, c.previous, c.child, minW, minH, maxW, maxH, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ(b, c.expected) << c.name;
    }
}

TEST(ConstrainToChild, ConstrainerWithoutChildLeavesTheBounds)
{
    kiv::ChildComponentBoundsConstrainer c;
    c.setSizeLimits(50, 50, 32768, 32768);
    R b(0, 0, 10, 10);
    c.checkBounds(b, R(0, 0, 400, 300), R(), false, false, true, true);
    EXPECT_EQ(b, R(0, 0, 10, 10));
    // With a child it clamps; the child is followed to its deletion.
    auto child = std::make_unique<juce::Component>();
    child->setBounds(0, 0, 400, 300);
    c.setChild(child.get());
    c.checkBounds(b, R(0, 0, 400, 300), R(), false, false, true, true);
    EXPECT_EQ(b, R(0, 0, 50, 50));
    child.reset();
    EXPECT_EQ(c.getChild(), nullptr);
    R again(0, 0, 10, 10);
    c.checkBounds(again, R(0, 0, 400, 300), R(), false, false, true, true);
    EXPECT_EQ(again, R(0, 0, 10, 10));
}

} // namespace

} // namespace KIV_TEST_UNIT
