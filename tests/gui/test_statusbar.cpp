// The status bar on the display: it shows the clue text while its window is
// the active one, and stays empty in a background window.
#include <memory>

#include <gtest/gtest.h>

#include "bars_harness.h"
#include "jpatcherlib/windows/StatusBarComponent.h"
#include "kiv/jclue.h"
#include "kiv/toolboxes.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using barstest::BarsTest;

struct StatusBar : BarsTest {
    std::unique_ptr<barstest::Holder> other;
    // Made once the clue class exists: each bar attaches its listener to it.
    std::unique_ptr<kiv::StatusBarComponent> activeBar, backgroundBar;

    void TearDown() override
    {
        if (other)
            other->removeAllChildren();
        other.reset();
        BarsTest::TearDown();
        jclue_clear();
        activeBar.reset();
        jclue_shutdown();
        backgroundBar.reset();
    }
};

TEST_F(StatusBar, ShowsTheClueTextOnlyInTheActiveWindow)
{
    // The clue object is a patcher with two comment boxes.
    windowtest::startOnce();
    toolboxes_initclass();
    jclue_initclass();
    activeBar = std::make_unique<kiv::StatusBarComponent>();
    backgroundBar = std::make_unique<kiv::StatusBarComponent>();
    kiv::StatusBarComponent &active = *activeBar, &background = *backgroundBar;
    // The background window first, so the other one ends up active.
    other = std::make_unique<barstest::Holder>(juce::Rectangle<int>(100, 500, 300, 40));
    other->addAndMakeVisible(background);
    background.setBounds(0, 0, 300, kiv::StatusBarComponent::defaultHeight);
    other->addToDesktop(0);
    other->setVisible(true);
    active.setSize(300, kiv::StatusBarComponent::defaultHeight);
    ASSERT_TRUE(h.show(active, {100, 100, 300, 40}));
    EXPECT_FALSE(other->isActiveWindow());

    jclue_writetext(0, "print", "Show a message in the console");
    EXPECT_EQ(active.getMessage(), "Show a message in the console");
    EXPECT_EQ(background.getMessage(), "");
    // Active bar: grey 202 with the text in it from x = 6; background: 232, empty.
    const auto at = other->getScreenPosition();
    canvastest::pumpUntil([&] {
        return h.pixel({290, 2}) == 0xCACACA && h.ink({6, 2, 120, 16}) > 30 &&
               screenPixel(at.x + 290, at.y + 2) == 0xE8E8E8;
    });
    EXPECT_EQ(h.pixel({290, 2}), 0xCACACA);
    EXPECT_GT(h.ink({6, 2, 120, 16}), 30);
    EXPECT_EQ(h.ink({0, 2, 5, 16}), 0);
    EXPECT_EQ(screenPixel(at.x + 290, at.y + 2), 0xE8E8E8);
    int ink = 0;
    for (int x = 6; x < 126; x += 2)
        for (int y = 3; y < 17; ++y)
            ink += (screenPixel(at.x + x, at.y + y) & 0xFF) < 100;
    EXPECT_EQ(ink, 0);

    // Clearing the clue empties the bar.
    jclue_clear();
    EXPECT_EQ(active.getMessage(), "");
}

} // namespace

} // namespace KIV_TEST_UNIT
