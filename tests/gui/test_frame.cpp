// The frame of a patcher window: bars grow the window (at the top for the
// bookmarks bar, at the bottom for the status bar) while the canvas stays
// where it is on screen; an obtrusive error shows on the message bar until
// cleared; subpatchers shown on tabs share the window.
#include <gtest/gtest.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/MessageBarComponent.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "jpatcherlib/windows/StatusBarComponent.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/patcheriter.h"
#include "kiv/jpatchermethods.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

// Declared at global scope to match its definition; inside the namespace below, this would name a
// different function and fail to link.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

// A patcher at (100, 100), 300 × 200, on a blue background.
const char *kPlain = R"({"patcher":{"fileversion":1,"rect":[100,100,300,200],"bgcolor":[0.2,0.4,0.6,1.0],)"
                     R"("boxes":[{"box":{"kivclass":"testprobe","id":"obj-1","patching_rect":[10,10,40,20]}}],)"
                     R"("lines":[]}})";

// The patcher's bgcolor as 0xRRGGBB: 0.2 × 255 = 51 = 0x33, 0.4 × 255 = 102 = 0x66 and 0.6 × 255 =
// 153 = 0x99. It has to change together with kPlain.
constexpr long kBlue = 0x336699;

// The view writes its frame into c. If it writes none, c stays null and so does the result;
// dynamic_cast also turns a component of another type into null, so callers check before use.
kiv::PatcherFrameComponent *frameOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, gensym("getframecomponent"), &c);
    return dynamic_cast<kiv::PatcherFrameComponent *>(c);
}

// Pumps messages until the frame's bar animation ends, and returns false if the wait runs out. An
// animation that never started counts as settled.
bool settle(kiv::PatcherFrameComponent *f)
{
    return WindowHarness::pumpUntil([f] { return !f->isAnimating(); });
}

// Accepts a neutral grey whose equal channels lie within 140 to 235: 0xC8C8C8 passes with 200 in
// each, while kBlue fails because 51, 102 and 153 differ. A negative value is no colour and is
// rejected.
bool isBarGrey(long rgb)
{
    const long r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return rgb >= 0 && r == g && g == b && r >= 140 && r <= 235;
}

// Fixes the geometry the other tests start from: the patcher's rect describes the canvas in screen
// coordinates, not the outer window.
TEST_F(WindowTest, TheWindowShowsTheFrameAndTheCanvasWhereThePatcherSaysWith)
{
    ASSERT_TRUE(h.open(kPlain));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h.window->getContentComponent(), f);
    juce::Component *c = nullptr;
    object_method(h.view, gensym("getcomponent"), &c);
    EXPECT_EQ(c, f);
    EXPECT_TRUE(f->isParentOf(h.canvas));
    // Whatever the window holds above the frame (its menu bar), the canvas
    // sits at the patcher's rectangle.
    EXPECT_EQ(h.canvas->getScreenBounds(), juce::Rectangle<int>(100, 100, 300, 200));
    // 100 + 200 = 300, the canvas's own bottom edge, so nothing of the window lies below the
    // canvas while the bars are off.
    EXPECT_EQ(h.window->getBounds().getBottom(), 300);
    // The point is clear of the only box, which spans 10 to 50 across and 10 to 30 down, so the
    // background shows there.
    EXPECT_EQ(h.pixelAt(150, 100), kBlue);
}

// One bar to test: the view attribute that shows it, the pixels it adds to the window, and the
// edge it sits on. A bar at the top must also move the window up by its height, or the canvas
// would slide down.
struct BarCase {
    const char *attr;
    int height;
    bool atTop;
};

class FrameBars : public WindowTest, public ::testing::WithParamInterface<BarCase> {};

// With the 26-pixel top bar the window's y drops by 26 and its height grows by 26; with the
// 20-pixel bottom bar y stays and only the height grows. Either way the canvas keeps its screen
// bounds.
TEST_P(FrameBars, ABarGrowsTheWindowAndTheCanvasStaysInPlace)
{
    const BarCase bar = GetParam();
    ASSERT_TRUE(h.open(kPlain));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    const auto w0 = h.window->getBounds();
    const auto c0 = h.canvas->getScreenBounds();

    object_attr_setlong(h.view, gensym(bar.attr), 1);
    // The end of the animation is awaited before measuring, since the bounds are in between until
    // then. The pump and the paint flush that follow let the final layout reach the screen, where
    // pixels are read.
    ASSERT_TRUE(settle(f));
    h.pump(50);
    h.flushPaint();
    const auto w1 = h.window->getBounds();
    EXPECT_EQ(w1.getHeight(), w0.getHeight() + bar.height);
    EXPECT_EQ(w1.getY(), bar.atTop ? w0.getY() - bar.height : w0.getY());
    EXPECT_EQ(w1.getX(), w0.getX());
    EXPECT_EQ(w1.getWidth(), w0.getWidth());
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
    // The bar's own pixels, just outside the canvas.
    const int y = bar.atTop ? c0.getY() - bar.height / 2 : c0.getBottom() + bar.height / 2;
    // The y is the middle of the bar. For a canvas from 100 to 300 that is 100 - 13 = 87 for the
    // top bar and 300 + 10 = 310 for the bottom one.
    EXPECT_TRUE(isBarGrey(screenPixel(c0.getX() + 40, y)));
    EXPECT_EQ(h.pixelAt(150, 100), kBlue);

    // Hiding must undo the change exactly, position included, so repeated toggling does not make
    // the window drift.
    object_attr_setlong(h.view, gensym(bar.attr), 0);
    ASSERT_TRUE(settle(f));
    h.pump(50);
    EXPECT_EQ(h.window->getBounds(), w0);
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
}

INSTANTIATE_TEST_SUITE_P(Frame, FrameBars,
                         ::testing::Values(BarCase{"bookmarksbarvisible", 26, true},
                                           BarCase{"statusbarvisible", 20, false}));

// No messages are pumped between the two settings, so the second bar arrives while the first is
// still animating. Its growth has to be added to the bounds the animation is heading for; starting
// from the current, partly grown bounds would lose pixels.
TEST_F(WindowTest, ASecondBarDuringTheAnimationAddsToItsTarget)
{
    ASSERT_TRUE(h.open(kPlain));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    const auto w0 = h.window->getBounds();
    const auto c0 = h.canvas->getScreenBounds();
    object_attr_setlong(h.view, gensym("bookmarksbarvisible"), 1);
    object_attr_setlong(h.view, gensym("statusbarvisible"), 1);
    ASSERT_TRUE(settle(f));
    h.pump(50);
    // withTop keeps the bottom edge, so it already adds 26 to the height; withHeight then sets the
    // full 26 + 20 = 46. The top moves by 26 only, as the status bar grows downwards.
    EXPECT_EQ(h.window->getBounds(), w0.withTop(w0.getY() - 26).withHeight(w0.getHeight() + 46));
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
}

TEST_F(WindowTest, TheStatusBarOfAHiddenWindowTakesEffectAtOnce)
{
    ASSERT_TRUE(h.open(kPlain));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    const auto w0 = h.window->getBounds();
    const auto c0 = h.canvas->getScreenBounds();
    object_method(h.view, gensym("invis"));
    h.pump(20);
    ASSERT_FALSE(h.window->isVisible());
    object_attr_setlong(h.view, gensym("statusbarvisible"), 1);
    // Checked without pumping: for a hidden window the new bounds must be in place when the
    // attribute call returns, not after an animation.
    EXPECT_FALSE(f->isAnimating());
    EXPECT_EQ(h.window->getBounds(), w0.withHeight(w0.getHeight() + 20));
    object_method(h.view, gensym("vis"));
    ASSERT_TRUE(WindowHarness::pumpUntil([this] { return h.window->isShowing(); }));
    h.pump(50);
    // Showing the window again must not add the bar's 20 pixels a second time.
    EXPECT_EQ(h.window->getBounds(), w0.withHeight(w0.getHeight() + 20));
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
    EXPECT_TRUE(f->getStatusBar()->isVisible());
}

// The canvas ends at 690 + 100 = 790, and 20 more would reach 810 on a screen 800 high. The window
// therefore keeps its full growth and moves up, so here the canvas does not stay in place.
TEST_F(WindowTest, AWindowGrownPastTheScreensBottomIsPulledBackOntoIt)
{
    // 1280 × 800 under Xvfb, no window manager: the work area is the screen.
    const char *low = R"({"patcher":{"fileversion":1,"rect":[100,690,300,100],"boxes":[],"lines":[]}})";
    ASSERT_TRUE(h.open(low));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    const auto w0 = h.window->getBounds();
    // These two conditions are the premise: the window fits before the bar and would not fit after
    // it. On a different screen height the test stops here instead of checking the wrong case.
    ASSERT_LE(w0.getBottom(), 800);
    ASSERT_GT(w0.getBottom() + 20, 800);
    object_attr_setlong(h.view, gensym("statusbarvisible"), 1);
    ASSERT_TRUE(settle(f));
    h.pump(50);
    const auto w1 = h.window->getBounds();
    EXPECT_EQ(w1.getBottom(), 800);
    EXPECT_EQ(w1.getHeight(), w0.getHeight() + 20);
    EXPECT_EQ(w1.getX(), w0.getX());
    // Only the canvas's height is compared, because its position changes when the window is pulled
    // up. The bar must not take its room from the canvas.
    EXPECT_EQ(h.canvas->getHeight(), 100);
}

// The smallest model that gives a menu bar something to show: one title with an empty menu behind
// it.
struct OneMenu : juce::MenuBarModel {
    juce::StringArray getMenuBarNames() override { return {"File"}; }
    juce::PopupMenu getMenuForIndex(int, const juce::String &) override { return {}; }
    void menuItemSelected(int, int) override {}
};

TEST_F(WindowTest, TheMenuBarCountsInTheWindowsSizeNotTheCanvass)
{
    ASSERT_TRUE(h.open(kPlain));
    const auto w0 = h.window->getBounds();
    const auto c0 = h.canvas->getScreenBounds();
    // The window keeps a pointer to the model without owning it, so the model has to live until
    // the menu bar is removed below.
    OneMenu menus;
    h.window->setMenuBar(&menus, 24);
    h.pump(50);
    h.flushPaint();
    // withTop leaves the bottom edge alone, so this expects the window to be both 24 higher up and
    // 24 taller.
    EXPECT_EQ(h.window->getBounds(), w0.withTop(w0.getY() - 24));
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
    EXPECT_EQ(h.pixelAt(150, 100), kBlue);
    h.window->setMenuBar(nullptr);
    h.pump(50);
    EXPECT_EQ(h.window->getBounds(), w0);
    EXPECT_EQ(h.canvas->getScreenBounds(), c0);
}

// The message bar differs from the other bars: it exists from the start with height 0, and opening
// it pushes the canvas down inside the window. That is why the canvas's y is compared within its
// parent and not on the screen.
TEST_F(WindowTest, AnObtrusiveErrorShowsOnTheMessageBarUntilCleared)
{
    ASSERT_TRUE(h.open(kPlain));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    auto *bar = f->getMessageBar();
    ASSERT_NE(bar, nullptr);
    const int canvasTop = h.canvas->getY();
    EXPECT_EQ(bar->getHeight(), 0);

    jpatcher_error_obtrusive(h.patcher, jbox_get_object(h.box("obj-1")), "something went wrong", nullptr);
    h.pump(50);
    EXPECT_EQ(bar->getHeight(), 26);
    EXPECT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->getMessage(), "something went wrong");
    EXPECT_EQ(bar->getClassName(), "testprobe");
    EXPECT_EQ(h.canvas->getY(), canvasTop + 26);

    // A click on the clear button at the bar's right end.
    const auto at = h.window->getLocalPoint(bar, juce::Point<int>(bar->getWidth() - 13, 13)).toFloat();
    // The first call presses the button and the second, with no modifiers, releases it; both are
    // needed for a click. The point is 13 pixels in from the right and 13 down, half of the bar's
    // height of 26.
    h.sendAtWindow(at, juce::ModifierKeys::leftButtonModifier);
    h.sendAtWindow(at, {});
    h.pump(50);
    EXPECT_EQ(bar->getHeight(), 0);
    EXPECT_EQ(h.canvas->getY(), canvasTop);
}

// Two subpatchers on tabs of their parent's window, the root not on one.
const char *kTabs = R"({"patcher":{"fileversion":1,"rect":[100,100,320,220],"showrootpatcherontab":0,"boxes":[)"
                    R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p one","patching_rect":[10,10,50,20],)"
                    R"("patcher":{"fileversion":1,"rect":[0,0,200,150],"showontab":1,"boxes":[],"lines":[]}}},)"
                    R"({"box":{"kivclass":"newobj","id":"obj-2","text":"p two","patching_rect":[90,10,50,20],)"
                    R"("patcher":{"fileversion":1,"rect":[0,0,200,150],"showontab":1,"boxes":[],"lines":[]}}})"
                    R"(],"lines":[]}})";

// Follows one window through three states: only the subpatchers on tabs, the root added as a third
// tab, and no subpatcher left on a tab. The views v0 and v1 are taken once and compared by pointer
// later, so rebuilding them along the way would fail the test.
TEST_F(WindowTest, SubpatchersShowAsTabsAndSelectingOneActivatesItsView)
{
    ASSERT_TRUE(h.open(kTabs));
    auto *f = frameOf(h.view);
    ASSERT_NE(f, nullptr);
    auto *tabs = f->getTabBar();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 2) << tabs->getTabNames().joinIntoString("|");
    EXPECT_EQ(tabs->getTabNames()[0], "one");
    EXPECT_EQ(tabs->getTabNames()[1], "two");
    EXPECT_FALSE(h.canvas->isShowing()); // the root is not on a tab

    t_object *v0 = tabs->getPatcherviewForTab(0), *v1 = tabs->getPatcherviewForTab(1);
    ASSERT_NE(v0, nullptr);
    ASSERT_NE(v1, nullptr);
    EXPECT_NE(v0, h.view);
    EXPECT_EQ(frameOf(v0), nullptr); // tab views share the owner's frame
    juce::Component *c0 = nullptr;
    object_method(v0, gensym("patchercomponent"), &c0);
    ASSERT_NE(c0, nullptr);
    EXPECT_TRUE(c0->isShowing());
    // The tab's canvas starts directly below the strip of tabs.
    EXPECT_EQ(c0->getScreenY(), tabs->getScreenY() + kiv::PatcherFrameComponent::kTabBarDepth);

    tabs->setCurrentTabIndex(1);
    h.pump(20);
    EXPECT_EQ(object_attr_getlong(v1, gensym("active")), 1);
    EXPECT_EQ(object_attr_getlong(v0, gensym("active")), 0);
    t_object *current = nullptr;
    // The question goes to the root's view, which is on no tab itself but can still tell which
    // view is current.
    object_method(h.view, gensym("currenttabpatcherview"), &current);
    EXPECT_EQ(current, v1);

    // The root on a tab of its own: the same views stay, the current tab too.
    object_attr_setlong(h.patcher, gensym("showrootpatcherontab"), 1);
    h.pump(20);
    ASSERT_EQ(tabs->getNumTabs(), 3);
    // The root's tab is looked up by its view, as the test assumes nothing about where the new tab
    // is inserted. A negative index would mean it has none.
    EXPECT_GE(tabs->getIndexForPatcherview(h.view), 0);
    EXPECT_TRUE(tabs->getTabNames()[tabs->getIndexForPatcherview(h.view)].endsWith(" (root)"));
    EXPECT_EQ(tabs->getPatcherviewForTab(tabs->getIndexForPatcherview(v1)), v1);
    EXPECT_EQ(tabs->getCurrentTabPatcherview(), v1);

    // No subpatcher on a tab: the tab bar goes, the canvas is back.
    for (const char *id : {"obj-1", "obj-2"}) {
        long index = 0;
        auto *sub = static_cast<t_object *>(object_subpatcher(jbox_get_object(h.box(id)), &index, nullptr));
        ASSERT_NE(sub, nullptr);
        object_attr_setlong(sub, gensym("showontab"), 0);
    }
    h.pump(20);
    // The root is still set to show on a tab, yet the tab bar goes: the root alone does not keep
    // one.
    EXPECT_EQ(f->getTabBar(), nullptr);
    EXPECT_TRUE(h.canvas->isShowing());
    // The canvas starts at the frame's top left corner again, so no room is left over from the
    // tabs.
    EXPECT_EQ(h.canvas->getScreenBounds().getPosition(), f->getScreenBounds().getPosition());
}

} // namespace

} // namespace KIV_TEST_UNIT
