// A patcher in its desktop window, opened the way the application opens
// one: the canvas fills the window's frame, its pixels are on the screen at
// canvas coordinates from its corner, and a click through the window's peer
// reaches a box.
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/symbol.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

TEST_F(WindowTest, CanvasFillsTheWindowAndIsOnTheScreen)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 30, 40, 40, 20, R"("probecolor":[0.2,0.4,0.6,1.0])"}})));
    // The window holds the view's frame; without bars the canvas fills it.
    juce::Component *frame = h.window->getContentComponent();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isParentOf(h.canvas));
    EXPECT_EQ(h.canvas->getScreenBounds(), frame->getScreenBounds());
    // The probe at canvas coordinates from the canvas's corner.
    const auto at = h.canvas->getScreenPosition() + juce::Point<int>(50, 50);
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

// A saved rectangle at 0, 0 keeps the cascade place and gives the size.
std::string atOrigin(std::string json)
{
    const std::string from = R"("rect":[100,100,400,300])";
    json.replace(json.find(from), from.size(), R"("rect":[0,0,320,240])");
    return json;
}

TEST_F(WindowTest, PatchersWithoutSavedPlaceCascade)
{
    for (int i = 0; i < kiv::KivTopLevelWindow::numSlots; ++i)
        ASSERT_EQ(kiv::KivTopLevelWindow::s_wind_canons[i], 0) << "slot " << i << " is held already";
    windowtest::WindowHarness second;
    ASSERT_TRUE(h.open(atOrigin(patcherJson({}))));
    ASSERT_TRUE(second.open(atOrigin(patcherJson({}))));
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ(h.window->getBounds(), juce::Rectangle<int>(area.getX() + 25, area.getY() + 25, 320, 240));
    EXPECT_EQ(second.window->getBounds(), juce::Rectangle<int>(area.getX() + 50, area.getY() + 50, 320, 240));
    EXPECT_EQ(h.window->cascadeSlot, 0);
    EXPECT_EQ(second.window->cascadeSlot, 1);
    // On the screen too: the second window's canvas corner.
    EXPECT_EQ(second.screenPoint(0, 0), juce::Point<int>(area.getX() + 50, area.getY() + 50));
    second.close();
    EXPECT_EQ(kiv::KivTopLevelWindow::s_wind_canons[1], 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
