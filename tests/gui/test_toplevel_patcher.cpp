// A patcher in its desktop window, opened the way the application opens
// one: the canvas fills the window, its pixels are on the screen at window +
// canvas coordinates, and a click through the window's peer reaches a box.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/symbol.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

TEST_F(WindowTest, CanvasFillsTheWindowAndIsOnTheScreen)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 30, 40, 40, 20, R"("probecolor":[0.2,0.4,0.6,1.0])"}})));
    EXPECT_EQ(h.window->getContentComponent(), static_cast<juce::Component *>(h.canvas));
    EXPECT_EQ(h.canvas->getBounds(), h.window->getLocalBounds());
    // The probe at window + canvas coordinates (no frame under Xvfb).
    const auto at = h.window->getScreenPosition() + juce::Point<int>(50, 50);
    EXPECT_EQ(h.screenPoint(50, 50), at);
    EXPECT_EQ(screenPixel(at.x, at.y), 0x336699);
    // Canvas background elsewhere: the patcher's colour after a change.
    const t_jrgba bg{1.0, 0.0, 0.0, 1.0};
    jpatcher_set_bgcolor(h.patcher, &bg);
    h.pump(100);
    h.flushPaint();
    EXPECT_EQ(h.pixelAt(200, 150), 0xFF0000);
}

TEST_F(WindowTest, AClickThroughTheWindowReachesTheBox)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 30, 40, 40, 20, R"("probecolor":[0.2,0.4,0.6,1.0])"}})));
    h.click(50, 50);
    h.pump(50);
    ASSERT_EQ(canvastest::probeLines("mousedown").size(), 1u);
    EXPECT_EQ(canvastest::probeLines("mousedown")[0], "mousedown p1 20 10 16");
    h.flushPaint();
    EXPECT_EQ(h.pixelAt(50, 50), 0xCC9966); // the flipped colour
}

TEST_F(WindowTest, TitleIsTheViews)
{
    ASSERT_TRUE(h.open(patcherJson({})));
    symbol *title = object_attr_getsym(h.view, gensym("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(h.window->getName(), juce::String::fromUTF8(title->name));
}

} // namespace
