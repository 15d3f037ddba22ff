// Services that need a display: monitors, the pointer and the dynamic scroll
// bars' timing. Run under Xvfb (1280 x 800) by scripts/test.sh; skipped
// without a display.
#include <cstdlib>

#include <gtest/gtest.h>

#include "guilib-ext/DynamicScrollBars.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "kiv/jinput.h"
#include "dispatch_until.h"
#include "gui_process.h"

bool setCapsLock(bool on);         // x11_errors.cpp

namespace KIV_TEST_UNIT {

namespace {

bool haveDisplay()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

struct Gui : ::testing::Test {
    static void SetUpTestSuite()
    {
        if (haveDisplay())
            startGuiForProcess();
    }
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "no display";
    }
    static void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }
    template <typename F>
    static bool pumpUntil(F cond)
    {
        return canvastest::dispatchUntil(cond);
    }
};

TEST_F(Gui, OneMonitorOf1280By800)
{
    EXPECT_EQ(jmonitor_getnumdisplays(), 1);
    t_rect r{};
    jmonitor_getdisplayrect(0, 0, &r);
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 800);
    t_rect all{};
    jmonitor_getdisplayrect_foralldisplays(0, &all);
    EXPECT_EQ(all.width, 1280);
    t_rect here{};
    jmonitor_getdisplayrect_forpoint(0, t_pt{640, 400}, &here);
    EXPECT_EQ(here.height, 800);
    // A rectangle placed off the right edge is pulled back inside with a margin of 10.
    const t_rect ref{1200, 100, 60, 20};
    t_rect box{0, 0, 100, 50};
    rect_positionrect(&ref, &box, 32 | 512, 0, 1270, 100);
    EXPECT_EQ(box.x, 1280 - 100 - 10);
}

// The keyboard's caps-lock state is read through the X library, which the
// program opens only when first asked.
TEST_F(Gui, CapsLockIsReportedAsAModifier)
{
    ASSERT_TRUE(setCapsLock(true));
    EXPECT_TRUE(pumpUntil([] { return (jkeyboard_getcurrentmodifiers() & eCapsLock) != 0; }));
    ASSERT_TRUE(setCapsLock(false));
    EXPECT_TRUE(pumpUntil([] { return (jkeyboard_getcurrentmodifiers() & eCapsLock) == 0; }));
}

TEST_F(Gui, PointerMoves)
{
    for (const auto &at : {std::pair{100, 200}, std::pair{1000, 700}}) {
        const int x = at.first, y = at.second;
        jmouse_setposition_global(x, y);
        int gx = -1, gy = -1;
        pumpUntil([&] {
            jmouse_getposition_global(&gx, &gy);
            return gx == x && gy == y;
        });
        EXPECT_EQ(gx, x);
        EXPECT_EQ(gy, y);
    }
}

struct OverlayLaf : kiv::KivLookAndFeel {
    long scrollbarModePreference() override { return 0; }
};

TEST_F(Gui, WheelShowsTheBarThenItFadesOut)
{
    OverlayLaf laf;
    juce::Component top, content;
    top.setBounds(50, 50, 300, 200);
    content.setSize(1000, 1000);
    kiv::DynamicViewport vp;
    vp.setLookAndFeel(&laf);
    EXPECT_TRUE(vp.getManager().isDynamicScrollingEnabled());
    vp.setViewedComponent(&content, false);
    vp.setBounds(0, 0, 300, 200);
    top.addAndMakeVisible(vp);
    top.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    top.setVisible(true);
    auto &bar = vp.getOverlayScrollBar(true);
    // The real pointer where the wheel turns: one left elsewhere (by an
    // earlier test) is seen moving in later and hides the bar at once.
    juce::Desktop::setMousePosition(top.localPointToGlobal(juce::Point<int>(150, 100)));
    // The move is seen before the wheel turns: seen after, it would hide the bar.
    ASSERT_TRUE(pumpUntil([&] { return vp.isMouseOver(true); }));
    // The bars flash when first needed; that flash times out and fades.
    ASSERT_TRUE(pumpUntil([&] {
        return !vp.getManager().getScrollVisibilityLock() && !bar.isVisible() &&
               !juce::Desktop::getInstance().getAnimator().isAnimating();
    }));
    auto *peer = top.getPeer();
    ASSERT_NE(peer, nullptr);
    // Twice: a bar shown again after a fade is as opaque as the first time.
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = -0.3f;
        const auto start = juce::Time::getMillisecondCounter();
        const int before = vp.getViewPositionY();
        peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {150.0f, 100.0f},
                               juce::Time::currentTimeMillis(), wheel);
        EXPECT_TRUE(bar.isVisible());
        EXPECT_EQ(bar.getAlpha(), 1.0f);
        EXPECT_GT(vp.getViewPositionY(), before);
        // Hidden no sooner than 400 ms after the wheel (a loaded machine only
        // makes it later), fading out.
        juce::uint32 lastLook = start;
        EXPECT_TRUE(pumpUntil([&] {
            if (!bar.isVisible())
                return true;
            lastLook = juce::Time::getMillisecondCounter();
            return false;
        }));
        EXPECT_GE(juce::Time::getMillisecondCounter() - start, 400u);
        // The fade began within the last pump: still running, unless a loaded
        // machine stretched that pump past the whole fade.
        if (juce::Time::getMillisecondCounter() - lastLook < juce::uint32(kiv::DynamicScrollBarManager::fadeOutMs))
            EXPECT_TRUE(juce::Desktop::getInstance().getAnimator().isAnimating());
        EXPECT_TRUE(pumpUntil([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
    }
    top.removeFromDesktop();
    vp.setLookAndFeel(nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
