// The dynamic scroll-bar manager's rules, driven directly (no display).
#include <gtest/gtest.h>

#include "guilib-ext/DynamicScrollBars.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::DynamicScrollBarManager;

struct Host {
    juce::Component host;
    juce::ScrollBar h{false}, v{true};
    DynamicScrollBarManager m{&h, &v, &host};
    Host()
    {
        host.setSize(200, 100);
        host.addChildComponent(h);
        host.addChildComponent(v);
        v.setBounds(189, 0, 11, 89);
        h.setBounds(0, 89, 189, 11);
        for (auto *b : {&h, &v}) {
            b->setRangeLimits(0, 400);
            b->setCurrentRange(0, 100);
        }
    }
    juce::MouseEvent at(int x, int y, juce::ModifierKeys mods = {})
    {
        auto src = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p((float)x, (float)y);
        return juce::MouseEvent(src, p, mods, 0, 0, 0, 0, 0, &host, &host, juce::Time::getCurrentTime(), p,
                                juce::Time::getCurrentTime(), 0, false);
    }
};

TEST(DynamicScroll, NeededBarsFlashOnlyWhenTheyCanScroll)
{
    Host t;
    t.m.enableDynamicScrolling(true);
    EXPECT_FALSE(t.h.isVisible());
    t.v.setCurrentRange(0, 400); // covers the whole range
    t.m.updateDynamicScrolling(true, true);
    EXPECT_TRUE(t.h.isVisible());
    EXPECT_FALSE(t.v.isVisible());
    EXPECT_TRUE(t.m.getScrollVisibilityLock());
    EXPECT_TRUE(t.m.isScrollingNow());

    Host empty;
    empty.m.enableDynamicScrolling(true);
    empty.h.setRangeLimits(0, 0);
    empty.m.updateDynamicScrolling(true, false);
    EXPECT_FALSE(empty.h.isVisible());
    EXPECT_FALSE(empty.m.getScrollVisibilityLock());
}

TEST(DynamicScroll, LockAndHover)
{
    Host t;
    t.m.enableDynamicScrolling(true);
    t.m.updateDynamicScrolling(true, true); // flashes both, sets the lock
    auto *l = t.m.getListener();
    ASSERT_NE(l, nullptr);
    t.h.setVisible(false);
    t.v.setVisible(false);
    // Locked: pointing at the horizontal bar does not show it, the vertical one does.
    l->mouseMove(t.at(50, 95));
    EXPECT_FALSE(t.h.isVisible());
    l->mouseMove(t.at(195, 50));
    EXPECT_TRUE(t.v.isVisible());
    // Nor can a move away hide it while locked.
    l->mouseMove(t.at(50, 50));
    EXPECT_TRUE(t.v.isVisible());
    // Unlocked: hover shows exactly the bar under the pointer.
    t.m.setScrollVisibilityLock(false);
    l->mouseMove(t.at(50, 95));
    EXPECT_TRUE(t.h.isVisible());
    EXPECT_FALSE(t.v.isVisible());
    l->mouseExit(t.at(0, 0));
    EXPECT_FALSE(t.h.isVisible());
}

TEST(DynamicScroll, WheelButtonsAndResize)
{
    Host t;
    t.m.enableDynamicScrolling(true);
    t.m.updateDynamicScrolling(false, true);
    t.m.setScrollVisibilityLock(false);
    t.v.setVisible(false);
    auto *l = t.m.getListener();
    // Horizontal wheel, no horizontal bar needed: no event.
    juce::MouseWheelDetails wheel{};
    wheel.deltaX = 0.5f;
    l->mouseWheelMove(t.at(10, 10), wheel);
    EXPECT_FALSE(t.m.getScrollVisibilityLock());
    // Vertical wheel: the bar shows and the lock is set.
    wheel.deltaX = 0;
    wheel.deltaY = 0.5f;
    l->mouseWheelMove(t.at(10, 10), wheel);
    EXPECT_TRUE(t.v.isVisible());
    EXPECT_TRUE(t.m.getScrollVisibilityLock());
    // A resize during the event hides the bars at once.
    t.host.setSize(180, 100);
    EXPECT_FALSE(t.v.isVisible());
    EXPECT_FALSE(t.m.getScrollVisibilityLock());

    // A held button keeps scrolling "now" so layout does not hide bars.
    l->mouseDown(t.at(10, 10));
    EXPECT_TRUE(t.m.isScrollingNow());
    t.v.setVisible(true);
    t.m.updateDynamicScrolling(false, true);
    EXPECT_TRUE(t.v.isVisible());
    l->mouseUp(t.at(10, 10));

    // Off and on again: a new listener and both bars hidden.
    t.m.enableDynamicScrolling(false);
    EXPECT_EQ(t.m.getListener(), nullptr);
    t.v.setVisible(true);
    t.m.enableDynamicScrolling(true);
    EXPECT_NE(t.m.getListener(), nullptr);
    EXPECT_FALSE(t.v.isVisible());
}

TEST(DynamicScroll, KeysShowTheirBar)
{
    Host t;
    t.m.enableDynamicScrolling(true);
    t.m.updateDynamicScrolling(true, true);
    t.h.setVisible(false);
    t.v.setVisible(false);
    t.m.updateVerticalDynamicScrollingForKeyboardEvent();
    EXPECT_TRUE(t.v.isVisible());
    t.m.updateHorizontalDynamicScrollingForKeyboardEvent();
    EXPECT_TRUE(t.h.isVisible());
}

} // namespace

} // namespace KIV_TEST_UNIT
