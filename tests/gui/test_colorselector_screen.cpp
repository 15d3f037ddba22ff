// A colorselector box in a patcher window: its selector on the screen shows
// the box's colour, and a click in the selector changes the box's colour.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/windows/ColourSelector.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/colorselector.h"
#include "kiv/obex.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }

bool near(long p, int r, int g, int b, int tolerance = 2)
{
    return std::abs(red(p) - r) <= tolerance && std::abs(green(p) - g) <= tolerance &&
           std::abs(blue(p) - b) <= tolerance;
}

std::vector<double> colourOf(t_object *x)
{
    double v[4] = {-1, -1, -1, -1};
    long n = object_attr_getdouble_array(x, gensym("color"), 4, v);
    return std::vector<double>(v, v + (n > 0 ? n : 0));
}

// The box, and its component, at canvas (20, 20), 300 x 420.
constexpr double kX = 20, kY = 20;

struct ColorSelectorScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        colorselector_initclass();
        ASSERT_TRUE(h.open(patcherJson({{"cs", 20, 20, 300, 420, R"("color":[1.0,0.0,0.0,1.0])", "colorselector"}})));
        h.flushPaint();
        box = h.box("cs");
        ASSERT_NE(box, nullptr);
        // The window's paint on the server: the colour display is red.
        ASSERT_TRUE(h.pumpUntil([this] { return near(at(100, 20), 255, 0, 0); })) << std::hex << at(100, 20);
    }
    // The screen at a point of the selector.
    long at(int x, int y) const { return h.pixelAt(kX + x, kY + y); }
    t_object *box = nullptr;
};

TEST_F(ColorSelectorScreen, ShowsTheBoxColourAndItsParts)
{
    // The component fills the box, in the size the layout is given for.
    juce::Component *c = nullptr;
    object_method(h.view, gensym("getcontainedcomponent"), box, &c);
    auto *selector = dynamic_cast<kiv::ColourSelectorWithSwatches *>(c);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->getWidth(), 300);
    EXPECT_EQ(selector->getHeight(), 420);

    EXPECT_TRUE(near(at(150, 2), 230, 230, 230)) << std::hex << at(150, 2);  // grey 0.9 background
    EXPECT_TRUE(near(at(100, 20), 255, 0, 0)) << std::hex << at(100, 20);    // the colour display
    // Square (4, 38), inner area 233 x 86: saturation grows to the right,
    // brightness upward, at the hue of red.
    EXPECT_TRUE(near(at(4 + 230, 38 + 8), 252, 11, 11, 8)) << std::hex << at(234, 46);
    EXPECT_TRUE(near(at(4 + 8, 38 + 92), 0, 0, 0, 8)) << std::hex << at(12, 130);
    // Strip (255, 38): hue from top to bottom; halfway down is cyan.
    EXPECT_TRUE(near(at(255 + 20, 38 + 50), 0, 255, 255, 12)) << std::hex << at(275, 88);
    // The first two swatches of the shared palette: black, white.
    EXPECT_TRUE(near(at(25, 272), 0, 0, 0)) << std::hex << at(25, 272);
    EXPECT_TRUE(near(at(60, 272), 255, 255, 255)) << std::hex << at(60, 272);
    // Slider labels are drawn left of the sliders.
    int ink = 0;
    for (int y = 140; y < 228; ++y)
        for (int x = 10; x < 52; ++x)
            ink += red(at(x, y)) < 80 ? 1 : 0;
    EXPECT_GT(ink, 40);

    // A new colour from the attribute reaches the screen.
    t_atom rgba[4];
    atom_setfloat(rgba, 0);
    atom_setfloat(rgba + 1, 0);
    atom_setfloat(rgba + 2, 1);
    atom_setfloat(rgba + 3, 1);
    object_attr_setvalueof(box, gensym("color"), 4, rgba);
    EXPECT_TRUE(h.pumpUntil([this] { return near(at(100, 20), 0, 0, 255); })) << std::hex << at(100, 20);
    EXPECT_TRUE(near(at(255 + 20, 38 + 50), 0, 255, 255, 12)); // the strip never changes
}

TEST_F(ColorSelectorScreen, ClicksInTheSelectorSetTheBoxColour)
{
    // Halfway down the strip: hue one half, at full saturation and brightness.
    h.click(kX + 255 + 20, kY + 38 + 7 + 43);
    ASSERT_TRUE(h.pumpUntil([this] { return colourOf(box) == std::vector<double>{0, 1, 1, 1}; }))
        << colourOf(box)[0] << " " << colourOf(box)[1] << " " << colourOf(box)[2];
    // The left edge of the square: no saturation, full brightness at the top.
    h.click(kX + 4 + 7, kY + 38 + 7);
    ASSERT_TRUE(h.pumpUntil([this] { return colourOf(box) == std::vector<double>{1, 1, 1, 1}; }));
    EXPECT_TRUE(h.pumpUntil([this] { return near(at(100, 20), 255, 255, 255); })) << std::hex << at(100, 20);
}

TEST_F(WindowTest, ASmallSelectorKeepsEveryRowInsideInOrder)
{
    windowtest::startOnce();
    colorselector_initclass();
    ASSERT_TRUE(h.open(patcherJson({{"cs", 20, 20, 200, 200, R"("color":[1.0,0.0,0.0,1.0])", "colorselector"}})));
    h.flushPaint();
    juce::Component *c = nullptr;
    object_method(h.view, gensym("getcontainedcomponent"), h.box("cs"), &c);
    auto *selector = dynamic_cast<kiv::ColourSelectorWithSwatches *>(c);
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->getHeight(), 200);
    // Top to bottom: the colour bar, the colour space, the four sliders,
    // the buttons, the swatches; each inside, none reaching into the next.
    std::vector<std::pair<std::string, juce::Rectangle<int>>> rows{
        {"colour bar", selector->getColourDisplay()->getBounds()}, {"colour space", selector->getColourSpace()->getBounds()}};
    for (int i = 0; i < 4; ++i)
        rows.push_back({"slider " + std::to_string(i), selector->getSlider(i)->getBounds()});
    rows.push_back({"buttons", selector->getButton(1)->getBounds()});
    for (int i = 0; i < selector->getNumSwatchComponents(); i += 8)
        rows.push_back({"swatch row " + std::to_string(i / 8), selector->getSwatchComponent(i)->getBounds()});
    int bottom = 0;
    for (const auto &[name, r] : rows) {
        EXPECT_GE(r.getY(), bottom) << name << " " << r.toString();
        EXPECT_GT(r.getHeight(), 0) << name;
        EXPECT_LE(r.getBottom(), 200) << name << " " << r.toString();
        bottom = r.getBottom();
    }
    // On the screen: the alpha row's label, and the whole colour bar red,
    // once the window's paint has reached the server.
    const juce::Rectangle<int> bar = selector->getColourDisplay()->getBounds();
    h.pumpUntil([&] {
        for (int y = bar.getY() + 1; y < bar.getBottom() - 1; y += 3)
            if (!near(h.pixelAt(kX + bar.getCentreX(), kY + y + 0.5), 255, 0, 0))
                return false;
        return true;
    });
    const juce::Rectangle<int> alpha = selector->getSlider(3)->getBounds();
    int ink = 0;
    for (int y = alpha.getY(); y < alpha.getBottom(); ++y)
        for (int x = 4; x < alpha.getX() - 8; ++x)
            ink += red(h.pixelAt(kX + x + 0.5, kY + y + 0.5)) < 80 ? 1 : 0;
    EXPECT_GT(ink, 10) << "alpha:";
    for (int y = bar.getY() + 1; y < bar.getBottom() - 1; y += 3)
        EXPECT_TRUE(near(h.pixelAt(kX + bar.getCentreX(), kY + y + 0.5), 255, 0, 0)) << y;
}

} // namespace

} // namespace KIV_TEST_UNIT
