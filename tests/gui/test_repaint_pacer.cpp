// Windows paint what they have pending while they have some and nothing runs
// at rest: a window is taken on when it is mapped (these are plain library
// windows nobody announced), a repaint reaches the screen, an area the server
// exposes is painted again, and an area nobody announced still paints at the
// library's slow heartbeat.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "dispatch_until.h"
#include "gui_process.h"
#include "guilib-ext/RepaintPacer.h"

namespace {

using canvastest::dispatchUntil;

struct Swatch : juce::Component {
    explicit Swatch(juce::Colour c) : colour(c) { setOpaque(true); }
    void paint(juce::Graphics &g) override { g.fillAll(colour); }
    juce::Colour colour;
};

long rgb(juce::Colour c)
{
    return long(c.getARGB() & 0xFFFFFF);
}

struct RepaintPacer : ::testing::Test {
    void SetUp() override
    {
        startGuiForProcess();
        if (!juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            GTEST_SKIP() << "no display";
    }
    static void show(Swatch &s, juce::Rectangle<int> at)
    {
        s.setBounds(at);
        s.addToDesktop(0);
        s.setVisible(true);
    }
};

TEST_F(RepaintPacer, RepaintsReachTheScreenAndNothingIsPacedAtRest)
{
    EXPECT_GT(kiv::ui::repaintPacerFrameHz(), kiv::ui::repaintPacerHeartbeatHz());
    // The library's own frame timer reads the slow rate.
    const auto *display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_TRUE(display->verticalFrequencyHz.has_value());
    EXPECT_EQ(*display->verticalFrequencyHz, kiv::ui::repaintPacerHeartbeatHz());

    Swatch s(juce::Colours::red);
    show(s, {40, 40, 120, 80});
    ASSERT_TRUE(dispatchUntil([] { return screenPixel(100, 80) == rgb(juce::Colours::red); }));
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); })) << "idle once painted";

    // A child's repaint reaches the pacer through its window at once: the
    // window was taken on when it was mapped.
    Swatch inner(juce::Colours::blue);
    inner.setBounds(10, 10, 40, 40);
    s.addAndMakeVisible(inner);
    EXPECT_TRUE(kiv::ui::repaintPacerBusy());
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(70, 70) == rgb(juce::Colours::blue); }));
    inner.colour = juce::Colours::green;
    inner.repaint();
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(70, 70) == rgb(juce::Colours::green); }));
    EXPECT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
    EXPECT_EQ(screenPixel(150, 110), rgb(juce::Colours::red));
}

TEST_F(RepaintPacer, ExposedAreasAndUnannouncedOnesArePaintedAgain)
{
    Swatch under(juce::Colours::yellow), over(juce::Colours::black);
    show(under, {200, 40, 120, 80});
    ASSERT_TRUE(dispatchUntil([] { return screenPixel(260, 80) == rgb(juce::Colours::yellow); }));
    show(over, {230, 60, 40, 40});
    ASSERT_TRUE(dispatchUntil([] { return screenPixel(250, 80) == rgb(juce::Colours::black); }));
    // Without a window manager the area under a window that goes is left to
    // the window beneath, which hears of it only from the server.
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
    const unsigned long asked = kiv::ui::repaintPacerRequests();
    over.removeFromDesktop();
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(250, 80) == rgb(juce::Colours::yellow); }));
    EXPECT_GT(kiv::ui::repaintPacerRequests(), asked) << "the expose is heard, not left to the heartbeat";

    // An area handed to the peer directly, which the pacer never hears of,
    // paints on the library's heartbeat.
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
    under.colour = juce::Colours::cyan;
    const unsigned long before = kiv::ui::repaintPacerRequests();
    under.getPeer()->repaint(under.getLocalBounds());
    EXPECT_EQ(kiv::ui::repaintPacerRequests(), before);
    EXPECT_TRUE(dispatchUntil([] { return screenPixel(260, 80) == rgb(juce::Colours::cyan); }));
}

} // namespace
