// One click and one key through the X server itself (xdotool over XTEST), so
// the whole road from X events to a box's object is covered once.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/startup.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;

using guitest::xdotool;

using guitest::haveXdotool;

using CanvasInputX = CanvasTest;

TEST_F(CanvasInputX, ARealClickReachesTheProbeAndFlipsItsColour)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    // Away from where the other display tests put their windows.
    h.screenX = 760;
    h.screenY = 420;
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, R"("probecolor":[0.2,0.4,0.6,1.0],"hilite":1,"takekeys":1)"}})));
    const juce::Point<int> at = h.screenPoint(120, 60);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"}));
    Harness::pumpUntil([] { return !probeLines("mouseup").empty(); });
    EXPECT_EQ(probeLines("mousedown"), std::vector<std::string>{"mousedown p1 20 10 16"});
    EXPECT_EQ(probeLines("mouseup"), std::vector<std::string>{"mouseup p1 20 10 16"});
    const juce::Point<int> inside = h.screenPoint(110, 55);
    EXPECT_TRUE(Harness::pumpUntil([&] { return screenPixel(inside.x, inside.y) == 0xCC9966; }))
        << "the flipped colour is on screen";

    // The click gave the box the focus: a real key reaches it.
    const auto window = std::to_string(reinterpret_cast<uintptr_t>(h.holder->getWindowHandle()));
    // Other display tests may run beside this one: take the X focus back first.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(xdotool({"key", "--window", window, "x"}));
    Harness::pumpUntil([] { return !probeLines("keyup ").empty(); });
    EXPECT_EQ(probeLines("key "), std::vector<std::string>{"key p1 120 0 120"});
}

std::vector<std::string> g_keys;
void keyDown(t_int64 ch, t_int64, t_int64, t_int64) { g_keys.push_back("down:" + std::to_string(ch)); }
void keyUp(t_int64 ch, t_int64, t_int64, t_int64) { g_keys.push_back("up:" + std::to_string(ch)); }

// The X server holds the key down while a second press of it arrives, as
// an automatic repeat does: the key objects hear one press and one release.
TEST_F(CanvasInputX, AHeldKeysRepeatIsNotReportedAgain)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    h.screenX = 760;
    h.screenY = 420;
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    h.click(300, 250); // the canvas takes the focus
    const auto window = std::to_string(reinterpret_cast<uintptr_t>(h.holder->getWindowHandle()));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
    g_keys.clear();
    kiv_setkeylistener(keyDown);
    kiv_setkeyuplistener(keyUp);
    ASSERT_TRUE(xdotool({"keydown", "--window", window, "x"}));
    Harness::pumpUntil([] { return !g_keys.empty(); });
    ASSERT_TRUE(juce::KeyPress::isKeyCurrentlyDown('x'));
    h.key(juce::KeyPress('x', 0, 'x'), false); // the repeat
    ASSERT_TRUE(xdotool({"keyup", "--window", window, "x"}));
    Harness::pumpUntil([] { return g_keys.size() >= 2; });
    kiv_setkeylistener(nullptr);
    kiv_setkeyuplistener(nullptr);
    EXPECT_EQ(g_keys, (std::vector<std::string>{"down:120", "up:120"}));
}

// A focused box hears a held key's repeat with the repeat modifier (512).
TEST_F(CanvasInputX, AFocusedBoxHearsARepeatWithTheRepeatBit)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    h.screenX = 760;
    h.screenY = 420;
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, R"("hilite":1,"takekeys":1)"}})));
    h.click(120, 60);
    const auto window = std::to_string(reinterpret_cast<uintptr_t>(h.holder->getWindowHandle()));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
    probeLog().clear();
    ASSERT_TRUE(xdotool({"keydown", "--window", window, "x"}));
    Harness::pumpUntil([] { return !probeLines("key ").empty(); });
    h.key(juce::KeyPress('x', 0, 'x'), false); // the repeat
    ASSERT_TRUE(xdotool({"keyup", "--window", window, "x"}));
    Harness::pumpUntil([] { return !probeLines("keyup ").empty(); });
    // A slow machine holds the key long enough for the server's own
    // autorepeat to add presses: every one after the first is a repeat.
    const std::vector<std::string> keys = probeLines("key ");
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], "key p1 120 0 120");
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], "key p1 120 512 120") << i;
    EXPECT_EQ(probeLines("keyup "), std::vector<std::string>{"keyup p1 120 0 120"});
}

// A bubble that ignores clicks lies over a box: a real press there reaches
// the box only when the bubble's window lets it through.
TEST_F(CanvasInputX, APressOverAClickThroughBubbleReachesTheBoxBeneath)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    h.screenX = 760;
    h.screenY = 420;
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    const juce::Point<int> at = h.screenPoint(120, 60);
    struct Bubble : juce::Component {
        void paint(juce::Graphics &g) override { g.fillAll(juce::Colour(0xffff00ffu)); }
    };
    for (bool through : {false, true}) {
        SCOPED_TRACE(through);
        probeLog().clear();
        Bubble bubble;
        bubble.setBounds(at.x - 10, at.y - 10, 20, 20);
        if (through)
            kiv::ui::addToDesktopClickThrough(&bubble);
        else
            bubble.addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks);
        bubble.setVisible(true);
        bubble.toFront(false);
        ASSERT_TRUE(Harness::pumpUntil([&] { return screenPixel(at.x, at.y) == 0xff00ff; }))
            << "the bubble covers the point";
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"}));
        // Then a click on the box beside the bubble: once its release is
        // here, so is anything the first click brought.
        const juce::Point<int> beside = h.screenPoint(102, 52);
        ASSERT_TRUE(
            xdotool({"mousemove", "--sync", std::to_string(beside.x), std::to_string(beside.y), "click", "1"}));
        const size_t presses = through ? 2u : 1u;
        Harness::pumpUntil([&] { return probeLines("mouseup").size() >= presses; });
        EXPECT_EQ(probeLines("mousedown").size(), presses);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
