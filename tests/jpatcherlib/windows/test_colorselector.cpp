// The colour selector component without a window (layout, number formats,
// colour changes, swatches) and the "colorselector" box: its colour
// attribute, the panel it reports to and the component a view gives it.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/windows/ColourSelector.h"
#include "kiv/attr.h"
#include "kiv/colorselector.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using R = juce::Rectangle<int>;

// A selector over a palette of its own, so the layout and the swatch clicks
// do not depend on the shared palette.
struct PaletteSelector : kiv::JColourSelector {
    // The numbers 4 and 7 show up in the layout tests as the gap around the parts and the inner
    // edge of the square and the strip. The count sets the palette's length at construction.
    // SwatchComponentsFollowTheirCount resizes the palette later to change the number of swatches.
    PaletteSelector(int flags, int count = 56) : JColourSelector(flags, 4, 7), palette(size_t(count))
    {
        // Neighbouring entries differ in red, green and blue, so a swatch that shows or returns
        // the wrong index fails its comparison. Entry 5, for instance, is (20, 235, 5). Red and
        // green fit a byte for up to 64 entries: 63 * 4 is 252, while 64 * 4 would wrap to 0.
        for (int i = 0; i < count; ++i)
            palette[size_t(i)] = juce::Colour(juce::uint8(i * 4), juce::uint8(255 - i * 4), juce::uint8(i), 1.0f);
    }
    // The selector reads and stores its swatches through these overrides, so a test can check the
    // outcome directly in palette. at() throws for an index outside the palette instead of reading
    // past its end.
    int getNumSwatches() const override { return int(palette.size()); }
    juce::Colour getSwatchColour(int i) const override { return palette.at(size_t(i)); }
    void setSwatchColour(int i, juce::Colour c) override { palette.at(size_t(i)) = c; }
    std::vector<juce::Colour> palette;
};

// Counts callbacks, not changes. A ChangeBroadcaster posts its message asynchronously and merges
// what is sent before the next dispatch, so two changes without a pump() between them are heard
// once.
struct Counter : juce::ChangeListener {
    int heard = 0;
    void changeListenerCallback(juce::ChangeBroadcaster *) override { ++heard; }
};

// Runs the message loop for 30 ms. triggerClick() and change messages finish in a posted message,
// so a check made before pumping would still see the old state.
void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

class ColourSelectorComponent : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        // The last display mode chosen becomes the default of later selectors and so outlives a
        // test. Setting it here keeps a test from starting in the format an earlier one left
        // behind.
        kiv::JColourSelector::setDefaultDisplayMode(2);
    }
    // Delivers what is still queued when the test body has ended, so that it does not run in the
    // middle of the next test.
    void TearDown() override { pump(); }
};

// Each case builds a selector, sizes it and compares bounds. Flag 8 brings the square and the hue
// strip, 4 the sliders, 1 shows the fourth slider and 2 the display. The button row is expected
// for flags 31 and 30 and must be absent for 8, 4 and 0.
TEST_F(ColourSelectorComponent, LayoutFollowsFlagsAndSize)
{
    // An empty slider list compares no sliders, and a negative buttonY means that there must be no
    // buttons. The rectangles space and hue count when flag 8 is set, and firstSwatchY when there
    // are swatches.
    struct Case {
        const char *what;
        int flags, swatches, w, h;
        R space, hue;
        std::vector<R> sliders;
        int buttonY, firstSwatchY;
    };
    // At 300 pixels the top parts add up as 4 + 247 + 4 + 41 + 4. The strip's share there is 45
    // pixels, 15 percent; at 400 that would be 60, but the third case expects 50 (from 350 to
    // 400). A slider is 2 pixels lower than the spacing of the sliders: 21 of 23, 8 of 10, 2 of 4.
    const Case cases[] = {
        {"all flags, 300 x 420",
         31, 56, 300, 420, {4, 38, 247, 100}, {255, 38, 41, 100},
         {{60, 138, 216, 21}, {60, 161, 216, 21}, {60, 184, 216, 21}, {60, 207, 216, 21}}, 234, 264},
        {"no alpha: three sliders, a taller square",
         30, 56, 300, 420, {4, 38, 247, 122}, {255, 38, 41, 122},
         {{60, 160, 216, 21}, {60, 183, 216, 21}, {60, 206, 216, 21}}, 233, 263},
        {"a wide hue strip keeps 50 pixels",
         8, 0, 400, 200, {4, 4, 342, 192}, {350, 4, 46, 192}, {}, -1, -1},
        {"sliders only", 4, 0, 200, 100, {}, {}, {{40, 4, 144, 8}, {40, 14, 144, 8}, {40, 24, 144, 8}}, -1, -1},
        {"sliders squeezed below 5 pixels", 4, 0, 200, 40, {}, {},
         {{40, 4, 144, 2}, {40, 8, 144, 2}, {40, 12, 144, 2}}, -1, -1},
        {"swatches only", 0, 16, 300, 100, {}, {}, {}, -1, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PaletteSelector s(c.flags, c.swatches);
        s.setSize(c.w, c.h);
        if (c.flags & 8) {
            EXPECT_EQ(s.getColourSpace()->getBounds(), c.space);
            EXPECT_EQ(s.getHueStrip()->getBounds(), c.hue);
        } else {
            EXPECT_EQ(s.getColourSpace(), nullptr);
        }
        for (size_t j = 0; j < c.sliders.size(); ++j)
            EXPECT_EQ(s.getSlider(int(j))->getBounds(), c.sliders[j]) << j;
        // The fourth slider exists even without the alpha flag and is merely invisible, so
        // getSlider(3) can be used here whenever flag 4 is set.
        if (c.flags & 4)
            EXPECT_EQ(s.getSlider(3)->isVisible(), (c.flags & 1) != 0);
        // The row starts 6 pixels below the last slider: 207 + 21 + 6 = 234 with alpha, 206 + 21 +
        // 6 = 233 without. The swatches begin 30 pixels further down. Buttons are numbered from 1,
        // hence the b - 1 below.
        if (c.buttonY >= 0) {
            const R buttons[6] = {{8, c.buttonY, 47, 20},  {58, c.buttonY, 37, 20},  {98, c.buttonY, 37, 20},
                                  {142, c.buttonY, 47, 20}, {192, c.buttonY, 47, 20}, {242, c.buttonY, 47, 20}};
            for (int b = 1; b <= 6; ++b)
                EXPECT_EQ(s.getButton(b)->getBounds(), buttons[b - 1]) << b;
        } else {
            EXPECT_EQ(s.getButton(1), nullptr);
        }
        ASSERT_EQ(s.getNumSwatchComponents(), c.swatches);
        if (c.swatches > 0) {
            // Eight columns share the width left after 8 pixels on either side. For 300 pixels,
            // 284 / 8 is 35 in integer division, so a swatch is 31 wide with 2 pixels free on both
            // sides.
            const int cell = (c.w - 16) / 8;
            EXPECT_EQ(s.getSwatchComponent(0)->getBounds(), R(10, c.firstSwatchY, cell - 4, 18));
            EXPECT_EQ(s.getSwatchComponent(7)->getBounds(), R(8 + 7 * cell + 2, c.firstSwatchY, cell - 4, 18));
            // Index 9 is the second column of the second row. In the first case that gives x = 8 +
            // 35 + 2 = 45 and y = 264 + 22 = 286.
            EXPECT_EQ(s.getSwatchComponent(9)->getBounds(), R(8 + cell + 2, c.firstSwatchY + 22, cell - 4, 18));
        }
        if (c.flags & 2)
            EXPECT_EQ(s.getColourDisplay()->getBounds(), R(8, 8, c.w - 16, 22));
    }
}

TEST_F(ColourSelectorComponent, WithSwatchesShowsTheSharedPalette)
{
    kiv::ColourSelectorWithSwatches s(31, 4, 7);
    // No setSize() call comes before this check: the constructor itself has to set the size and
    // run the layout.
    EXPECT_EQ(s.getBounds(), R(0, 0, 300, 420));
    EXPECT_EQ(s.getName(), "Colour");
    EXPECT_TRUE(s.isOpaque());
    EXPECT_TRUE(s.getWantsKeyboardFocus());
    ASSERT_EQ(s.getNumSwatchComponents(), 56);
    EXPECT_EQ(s.getSwatchComponent(0)->getBounds(), R(10, 264, 31, 18));
    // The last of 56 swatches is in row 6, column 7, both counted from 0: x = 8 + 7 * 35 + 2 = 255
    // and y = 264 + 6 * 22 = 396.
    EXPECT_EQ(s.getSwatchComponent(55)->getBounds(), R(255, 396, 31, 18));
    EXPECT_EQ(s.getColourSpace()->getBounds(), R(4, 38, 247, 100));
    EXPECT_EQ(s.getSwatchColour(0), juce::Colours::black);
    EXPECT_EQ(s.getSwatchColour(1), juce::Colours::white);
}

TEST_F(ColourSelectorComponent, SwatchComponentsFollowTheirCount)
{
    PaletteSelector s(31, 16);
    s.setSize(300, 420);
    auto *first = s.getSwatchComponent(0);
    // The height differs from the current one on purpose, because JUCE does not call resized() for
    // an unchanged size and the layout would not run.
    s.setSize(300, 400);
    EXPECT_EQ(s.getSwatchComponent(0), first); // same count: kept
    // Resizing the palette alone tells the selector nothing. The layout run by the next setSize()
    // compares the counts and brings the components into line.
    s.palette.resize(24);
    s.setSize(300, 420);
    EXPECT_EQ(s.getNumSwatchComponents(), 24);
    EXPECT_EQ(s.getSwatchComponent(23)->getIndex(), 23);
}

// Buttons 1 to 3 choose whole numbers, fractions of 1 and hexadecimal, and the button's number is
// also the display mode. The slider's own value stays in the range 0 to 255 in each mode; just the
// conversion to and from text changes.
TEST_F(ColourSelectorComponent, SliderTextsFollowTheDisplayMode)
{
    PaletteSelector s(31);
    auto *red = s.getSlider(0);
    struct Case {
        int button;
        double value;
        const char *shown;
        const char *typed;
        double read;
    };
    // As a fraction, 128 / 255 is 0.502 and shows as "0.50", while a typed "0.5" reads as 127.5,
    // not rounded to a whole step. Typed values are limited to the range: "1FF" is 511 and reads
    // as 255, "-5" as 0. Text that is no number reads as 0.
    const Case cases[] = {
        {2, 128, "0.50", "1.5", 255},   {2, 0, "0.00", "0.5", 127.5}, {2, 255, "1.00", "-3", 0},
        {2, 1, "0.00", "junk", 0},      {1, 128, "128", "300", 255},  {1, 7, "7", "-5", 0},
        {3, 171, "AB", "FF", 255},      {3, 10, "A", "1FF", 255},     {3, 0, "0", "1f", 31},
    };
    for (const auto &c : cases) {
        s.getButton(c.button)->triggerClick();
        pump();
        ASSERT_EQ(s.getDisplayMode(), c.button);
        EXPECT_EQ(red->getTextFromValue(c.value), c.shown) << c.button << " " << c.value;
        EXPECT_DOUBLE_EQ(red->getValueFromText(c.typed), c.read) << c.button << " " << c.typed;
    }
}

TEST_F(ColourSelectorComponent, FormatButtonsActLikeRadioButtonsAndCarryOver)
{
    PaletteSelector s(31);
    // Writes the toggle states of buttons 1 to 4 as a string, so one comparison shows both that
    // the new format is on and that the others went off. The fourth is the store button, which a
    // format change must leave off.
    auto on = [&s] {
        std::string r;
        for (int b = 1; b <= 4; ++b)
            r += s.getButton(b)->getToggleState() ? '1' : '0';
        return r;
    };
    EXPECT_EQ(s.getDisplayMode(), 2);
    EXPECT_EQ(on(), "0100");

    s.getButton(3)->triggerClick();
    pump();
    EXPECT_EQ(s.getDisplayMode(), 3);
    EXPECT_EQ(on(), "0010");
    EXPECT_EQ(s.getSlider(1)->getTextFromValue(255), "FF");

    // The active button stays on and nothing changes.
    s.getButton(3)->triggerClick();
    pump();
    EXPECT_EQ(s.getDisplayMode(), 3);
    EXPECT_EQ(on(), "0010");

    // The next selector starts in the last format chosen.
    PaletteSelector next(31);
    EXPECT_EQ(next.getDisplayMode(), 3);
    EXPECT_TRUE(next.getButton(3)->getToggleState());
    EXPECT_FALSE(next.getButton(2)->getToggleState());
}

TEST_F(ColourSelectorComponent, AlphaIsKeptOnlyWithTheAlphaSlider)
{
    const juce::Colour halfRed(juce::uint8(200), 0, 0, juce::uint8(64));
    PaletteSelector without(30), with(31);
    without.setCurrentColour(halfRed, true);
    with.setCurrentColour(halfRed, true);
    // Without flag 1 the alpha of 64 is replaced by 255 while red keeps its 200, so the result
    // differs from the colour passed in. Code that compares the two has to allow for this.
    EXPECT_EQ(without.getCurrentColour(), halfRed.withAlpha(juce::uint8(255)));
    EXPECT_EQ(with.getCurrentColour(), halfRed);
    pump();
    // The sliders hold the channels as 0 to 255, in the order red, green, blue, alpha.
    EXPECT_EQ(with.getSlider(3)->getValue(), 64);
    EXPECT_EQ(with.getSlider(0)->getValue(), 200);
}

TEST_F(ColourSelectorComponent, ChangesBroadcastUnlessToldNotTo)
{
    PaletteSelector s(31);
    Counter counter;
    // Messages left over from construction are delivered first and the count is then cleared, so
    // that the numbers below belong to the calls under test.
    s.addChangeListener(&counter);
    pump();
    counter.heard = 0;

    s.setCurrentColour(juce::Colours::blue, true);
    pump();
    EXPECT_EQ(counter.heard, 0);
    // The sliders' echo of the new colour changed nothing.
    EXPECT_EQ(s.getCurrentColour(), juce::Colours::blue);

    s.setCurrentColour(juce::Colours::blue, false); // equal: nothing
    pump();
    EXPECT_EQ(counter.heard, 0);

    s.setCurrentColour(juce::Colours::red, false);
    pump();
    EXPECT_EQ(counter.heard, 1);

    // Hue, saturation and brightness are limited to 0..1.
    s.setSV(2.0f, -1.0f);
    pump();
    EXPECT_EQ(counter.heard, 2);
    // The inputs 2 and -1 are limited to 1 and 0. Brightness 0 gives black, but hue and saturation
    // are held separately and not recomputed from it. That is why the calls below with saturation
    // 1 and hue 0 count as unchanged and send nothing.
    EXPECT_FLOAT_EQ(s.getSaturation(), 1.0f);
    EXPECT_FLOAT_EQ(s.getBrightness(), 0.0f);
    EXPECT_EQ(s.getCurrentColour(), juce::Colours::black);
    s.setSV(1.0f, 0.0f); // unchanged
    s.setHue(0.0f);      // unchanged (red)
    pump();
    EXPECT_EQ(counter.heard, 2);
    // Full saturation and brightness bring the kept hue, red, back from black. A hue of one third
    // then turns it into pure green, (0, 255, 0).
    s.setSV(1.0f, 1.0f);
    s.setHue(1.0f / 3.0f);
    pump();
    EXPECT_EQ(s.getCurrentColour(), juce::Colour(0, 255, 0));

    // A slider moved by the user sets the colour and tells the listeners.
    counter.heard = 0;
    s.getSlider(2)->setValue(128, juce::sendNotificationSync);
    pump();
    EXPECT_EQ(s.getCurrentColour(), juce::Colour(0, 255, 128));
    // One slider move may be heard more than once, so the test asks for at least one callback and
    // not an exact number.
    EXPECT_GE(counter.heard, 1);
    s.removeChangeListener(&counter);
}

// The handlers are called directly with hand-made events, so neither a window nor hit testing is
// involved and positions outside the component can be tried too.
TEST_F(ColourSelectorComponent, SquareAndStripTakeTheColourFromTheMouse)
{
    PaletteSelector s(31);
    s.setSize(300, 420);
    // The edge of 7 on each side leaves an inner area of 233 x 86. Saturation grows over those 233
    // pixels from left to right, brightness over the 86 from bottom to top.
    auto *space = s.getColourSpace(); // 247 x 100, edge 7
    auto *strip = s.getHueStrip();    // 41 x 100
    auto press = [](juce::Component *c, int x, int y) {
        const juce::Point<float> p{float(x), float(y)};
        const auto now = juce::Time::getCurrentTime();
        juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                           juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, c, c, now, p, now, 1, false);
        c->mouseDown(e);
    };
    press(strip, 20, 7 + 43); // 43 / 86 = one half: cyan
    EXPECT_NEAR(s.getHue(), 0.5f, 1e-6);
    press(space, 7 + 233, 7); // right edge, top: full saturation and brightness
    EXPECT_EQ(s.getCurrentColour(), juce::Colour(0, 255, 255));
    // Relative to the inner area this is (-7, 193), left of it and below it, so saturation and
    // brightness both stop at 0. The hue of one half from the strip survives, as the strip's
    // marker shows further down.
    press(space, 0, 200); // outside the inner area: limited
    EXPECT_FLOAT_EQ(s.getSaturation(), 0.0f);
    EXPECT_FLOAT_EQ(s.getBrightness(), 0.0f);
    // The markers sit on the colour.
    press(space, 7 + 233 / 2, 7 + 43);
    // A marker is 14 high, twice the edge, so placing its top at value * 86 puts its centre on the
    // pixel that was pressed. In the strip, hue 0.5 gives y = 43.
    EXPECT_EQ(space->getMarker().getBounds(), R(juce::roundToInt(s.getSaturation() * 233),
                                                juce::roundToInt((1 - s.getBrightness()) * 86), 14, 14));
    EXPECT_EQ(strip->getMarker().getBounds(), R(0, 43, 41, 14));
}

TEST_F(ColourSelectorComponent, StoringPutsTheColourIntoTheClickedSwatch)
{
    PaletteSelector s(31);
    s.setSize(300, 420);
    Counter counter;
    s.addChangeListener(&counter);
    // The colour is set silently so that the listener count starts from the clicks below.
    s.setCurrentColour(juce::Colours::orange, true);
    pump();
    counter.heard = 0;

    auto click = [](juce::Component *c) {
        const juce::Point<float> p(5, 5);
        const auto now = juce::Time::getCurrentTime();
        juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                           juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, c, c, now, p, now, 1, false);
        c->mouseDown(e);
    };
    // Button 4 arms storing for one click. The next swatch clicked receives the current colour,
    // and the click also switches the mode and the button off again, so a further click picks a
    // colour as usual.
    s.getButton(4)->triggerClick();
    pump();
    EXPECT_TRUE(s.isStoring());
    // This is (20, 235, 5), taken before the first click. It serves twice: to show that storing
    // into swatch 3 left swatch 5 alone, and as the colour expected when swatch 5 is picked.
    const juce::Colour before = s.palette[5];
    click(s.getSwatchComponent(3));
    EXPECT_FALSE(s.isStoring());
    EXPECT_FALSE(s.getButton(4)->getToggleState());
    EXPECT_EQ(s.palette[3], juce::Colours::orange);
    EXPECT_EQ(s.palette[5], before);
    EXPECT_EQ(s.getCurrentColour(), juce::Colours::orange);

    // Not storing: a swatch sets the colour and tells the listeners.
    click(s.getSwatchComponent(5));
    pump();
    EXPECT_EQ(s.getCurrentColour(), before);
    EXPECT_EQ(counter.heard, 1);
    EXPECT_EQ(s.palette[3], juce::Colours::orange);
    s.removeChangeListener(&counter);
}

TEST_F(ColourSelectorComponent, PaintsItsPartsIntoAnImage)
{
    const juce::Colour halfRed(juce::uint8(255), 0, 0, juce::uint8(128));
    PaletteSelector s(31);
    s.setSize(300, 420);
    s.setCurrentColour(halfRed, true);
    // Renders the selector with its children into a new cleared image, so a later picture holds no
    // pixels of an earlier one.
    auto picture = [&s] {
        juce::Image img(juce::Image::RGB, 300, 420, true);
        juce::Graphics g(img);
        s.paintEntireComponent(g, true);
        return img;
    };
    // Drops the alpha byte, so that comparisons look at red, green and blue alone.
    auto rgb = [](juce::Colour c) { return c.getARGB() & 0xFFFFFF; };
    auto px = [&rgb](const juce::Image &img, int x, int y) { return rgb(img.getPixelAt(x, y)); };

    juce::Image img = picture();
    const juce::uint32 grey = rgb(juce::Colour::greyLevel(0.9f));
    EXPECT_EQ(px(img, 150, 2), grey);
    EXPECT_EQ(px(img, 0, 200), 0u) << "the frame";
    // The display (8, 8): a checkerboard of 10-pixel cells seen through the colour.
    const juce::uint32 onGrey = rgb(juce::Colour(0xffdddddd).overlaidWith(halfRed));
    const juce::uint32 onWhite = rgb(juce::Colours::white.overlaidWith(halfRed));
    // Two neighbouring cells must show the two different blends, in either order, so the test does
    // not fix which shade comes first. The cell diagonally below the first must match it again,
    // which stripes would not.
    const juce::uint32 a = px(img, 13, 13), b = px(img, 23, 13);
    EXPECT_TRUE((a == onGrey && b == onWhite) || (a == onWhite && b == onGrey)) << std::hex << a << " " << b;
    EXPECT_EQ(px(img, 23, 23), a);
    // Swatch 1 (10, 264, 31 x 18) is its palette colour, opaque.
    EXPECT_EQ(px(img, 20, 272), rgb(s.palette[0]));
    EXPECT_EQ(px(img, 11, 265), rgb(s.palette[0]));

    // Hovered while storing: a frame with the colour inset by 2.
    s.getButton(4)->triggerClick();
    pump();
    ASSERT_TRUE(s.isStoring());
    auto *swatch = s.getSwatchComponent(0);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {5, 5}, {},
                             juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, swatch, swatch, now, {5, 5}, now, 1,
                             false);
    // Hovering has an effect here because storing is on. Swatch 0 covers x from 10 to 40: the
    // pixel at 10 is the black frame, 11 the grey gap, and the palette colour starts at 12.
    swatch->mouseEnter(e);
    img = picture();
    EXPECT_EQ(px(img, 10, 272), 0u);
    EXPECT_EQ(px(img, 11, 272), grey);
    EXPECT_EQ(px(img, 35, 276), rgb(s.palette[0]));
    // Its number in the contrasting colour.
    int ink = 0;
    for (int y = 266; y < 275; ++y)
        for (int x = 12; x < 24; ++x)
            ink += px(img, x, y) != rgb(s.palette[0]) ? 1 : 0;
    // The number is checked by counting pixels that differ from the swatch colour in its upper
    // left corner. A low threshold keeps the check independent of how a font draws the digit.
    EXPECT_GT(ink, 3);

    // In a box the frame is the box's.
    s.setBoxMode(true);
    img = picture();
    EXPECT_EQ(px(img, 0, 200), grey);
}

// ---- the box ----

struct Panel {
    t_object ob;
};
// The message handler gets no pointer to the running test, so the log is static and shared by the
// tests. SetUp() clears it.
std::vector<std::vector<double>> &panelHeard()
{
    static std::vector<std::vector<double>> log;
    return log;
}
// The colour arrives by pointer and its four channels are copied at once, so the log does not
// depend on how long the caller keeps it.
void panel_colorchanged(Panel *, t_jrgba *c)
{
    panelHeard().push_back({c->red, c->green, c->blue, c->alpha});
}

// A view stand-in: keeps the component a box hands it, as a view's box
// component does, and deletes it when it goes.
struct FakeView {
    t_object ob;
    juce::Component *held;
};
// The view owns the component it is handed: a new one replaces and deletes the old. held must
// therefore be null or a live component before the first message, which newView() sees to.
void fakeview_setcontained(FakeView *x, t_object *, juce::Component *c)
{
    delete x->held;
    x->held = c;
}

// Registers a class without a constructor or free function and with a single A_CANT method, which
// is called with raw arguments through object_method(). Instances come from object_alloc(), so
// their fields are set up by hand.
t_class *testClass(const char *name, size_t size, const char *message, method m)
{
    t_class *c = class_new(name, nullptr, nullptr, long(size), nullptr, 0, 0);
    class_addmethod(c, m, message, A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    return c;
}

class ColorSelectorBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        colorselector_initclass();
        // SetUp() runs for each test, but the static pointers make each class register once per
        // process.
        static t_class *panel = testClass("cstest_panel", sizeof(Panel), "colorchanged", as_method(panel_colorchanged));
        static t_class *view =
            testClass("cstest_view", sizeof(FakeView), "setcontainedcomponent", as_method(fakeview_setcontained));
        panelClass = panel;
        viewClass = view;
        panelHeard().clear();
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override
    {
        // The boxes are freed before the pump, so a change message still under way is delivered
        // when its box has already gone.
        patchers.freeAll();
        pump();
    }
    t_object *make(const char *attrs = "")
    {
        return newobject_sprintf(p, "@kivclass colorselector @patching_rect 10 10 300 420 %s", attrs);
    }
    // Returns as many values as the attribute reports, so a wrong count fails the comparison as
    // well as a wrong value does.
    static std::vector<double> colour(t_object *x)
    {
        double v[4] = {-1, -1, -1, -1};
        long n = object_attr_getdouble_array(x, gensym("color"), 4, v);
        return std::vector<double>(v, v + (n > 0 ? n : 0));
    }
    static std::vector<t_atom> atoms(std::initializer_list<double> values)
    {
        std::vector<t_atom> a(values.size());
        size_t i = 0;
        for (double v : values)
            atom_setfloat(&a[i++], v);
        return a;
    }
    // The caller must end the view with freeView(). The fixture does not keep track of views.
    t_object *newView()
    {
        auto *v = static_cast<FakeView *>(object_alloc(viewClass));
        v->held = nullptr;
        return &v->ob;
    }
    // The class has no free function to delete the component, so it is deleted here before the
    // object's memory goes.
    static void freeView(t_object *v)
    {
        auto *fv = reinterpret_cast<FakeView *>(v);
        delete fv->held;
        fv->held = nullptr;
        object_free(v);
    }
    // Gives null when no component has arrived or when it is of another type, which the tests
    // check before using it.
    static kiv::ColourSelectorWithSwatches *held(t_object *v)
    {
        return dynamic_cast<kiv::ColourSelectorWithSwatches *>(reinterpret_cast<FakeView *>(v)->held);
    }

    patcherprobe::Patchers patchers;
    t_object *p = nullptr;
    t_class *panelClass = nullptr, *viewClass = nullptr;
};

TEST_F(ColorSelectorBox, ColourAttributeTakesThreeOrFourValues)
{
    t_object *x = make("@color .1 .2 .3 .4");
    ASSERT_NE(x, nullptr);
    // The comparison is exact, so the values must pass through as doubles. A detour through float
    // would turn .1 into about .1000000015 and fail.
    EXPECT_EQ(colour(x), (std::vector<double>{.1, .2, .3, .4}));
    struct Case {
        std::vector<double> given;
        long result;
        std::vector<double> after;
    };
    // The cases run in order on one box. Three values set alpha to 1 and a fifth is dropped; fewer
    // than three return -1 and leave the colour of the case before.
    const Case cases[] = {
        {{.5, .6, .7, .8}, 0, {.5, .6, .7, .8}},
        {{.9, .8, .7}, 0, {.9, .8, .7, 1}},
        {{.2, .2, .2, .2, .9}, 0, {.2, .2, .2, .2}},
        {{.3, .3}, -1, {.2, .2, .2, .2}},
        {{}, -1, {.2, .2, .2, .2}},
    };
    for (const auto &c : cases) {
        std::vector<t_atom> av(c.given.size());
        for (size_t i = 0; i < c.given.size(); ++i)
            atom_setfloat(&av[i], c.given[i]);
        EXPECT_EQ(object_attr_setvalueof(x, gensym("color"), long(av.size()), av.data()), c.result)
            << c.given.size();
        EXPECT_EQ(colour(x), c.after) << c.given.size();
    }
    // The getter answers four floats.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(x, gensym("color"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    for (long i = 0; i < 4; ++i)
        EXPECT_EQ(atom_gettype(av + i), A_FLOAT);
    sysmem_freeptr(av);
}

TEST_F(ColorSelectorBox, ListSetsTheColourFromFourNumbers)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(colour(x), (std::vector<double>{1, 1, 1, 1}));
    struct Case {
        const char *what;
        std::vector<t_atom> av;
        std::vector<double> after;
    };
    t_atom withSymbol[4];
    atom_setfloat(withSymbol, .1);
    atom_setsym(withSymbol + 1, gensym("red"));
    atom_setfloat(withSymbol + 2, .1);
    atom_setfloat(withSymbol + 3, .1);
    t_atom ints[4];
    for (int i = 0; i < 4; ++i)
        atom_setlong(ints + i, i == 3 ? 1 : 0);
    // Here too an ignored list must leave the colour of the previous case. Unlike the attribute,
    // the list message does not accept three numbers.
    const Case cases[] = {
        {"four floats", atoms({.25, .5, .75, 1}), {.25, .5, .75, 1}},
        {"three: ignored", atoms({.9, .9, .9}), {.25, .5, .75, 1}},
        {"a symbol among them: ignored", {withSymbol, withSymbol + 4}, {.25, .5, .75, 1}},
        {"five: the first four", atoms({0, .5, 0, .5, .9}), {0, .5, 0, .5}},
        {"integers", {ints, ints + 4}, {0, 0, 0, 1}},
    };
    for (const auto &c : cases) {
        std::vector<t_atom> av = c.av;
        object_method_typed(x, gensym("list"), long(av.size()), av.data(), nullptr);
        EXPECT_EQ(colour(x), c.after) << c.what;
    }
}

TEST_F(ColorSelectorBox, NeedsABoxDictionary)
{
    EXPECT_EQ(object_new_typed(CLASS_BOX, gensym("colorselector"), 0, nullptr), nullptr);
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(jbox_get_object(x), x);
    EXPECT_EQ(object_classname(x), gensym("colorselector"));
}

TEST_F(ColorSelectorBox, ColourChangesAreReportedToThePanel)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    auto a = atoms({.1, .2, .3, 1});
    object_attr_setvalueof(x, gensym("color"), 4, a.data());
    EXPECT_TRUE(panelHeard().empty()); // no panel yet

    t_object *panel = static_cast<t_object *>(object_alloc(panelClass));
    object_method(x, gensym("setpanel"), panel);
    a = atoms({.4, .5, .6, .7});
    object_attr_setvalueof(x, gensym("color"), 4, a.data());
    ASSERT_EQ(panelHeard().size(), 1u);
    EXPECT_EQ(panelHeard()[0], (std::vector<double>{.4, .5, .6, .7}));

    // Other attributes are the box's own business.
    t_atom r[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(r + i, 50 + i);
    object_attr_setvalueof(x, gensym("patching_rect"), 4, r);
    EXPECT_EQ(panelHeard().size(), 1u);
    // The panel is detached before it is freed, so that the change that follows is not sent to it.
    object_method(x, gensym("setpanel"), nullptr);
    object_attr_setvalueof(x, gensym("color"), 4, a.data());
    EXPECT_EQ(panelHeard().size(), 1u);
    object_free(panel);
}

TEST_F(ColorSelectorBox, EachViewGetsAComponentKeptInStepWithTheColour)
{
    t_object *x = make("@color .1 .2 .3 1");
    ASSERT_NE(x, nullptr);
    t_object *panel = static_cast<t_object *>(object_alloc(panelClass));
    object_method(x, gensym("setpanel"), panel);

    t_object *v1 = newView();
    object_method(x, gensym("newpatcherview"), v1);
    kiv::ColourSelectorWithSwatches *c1 = held(v1);
    ASSERT_NE(c1, nullptr);
    EXPECT_TRUE(c1->isBoxMode());
    EXPECT_EQ(c1->getFlags(), 31);
    EXPECT_EQ(c1->getCurrentColour(), juce::Colour::fromFloatRGBA(.1f, .2f, .3f, 1));
    // Showing the colour changes nothing: not rounded, not reported.
    pump();
    // The component holds 8 bits per channel and cannot keep .3 exactly: 76 / 255 is about .298
    // and 77 / 255 about .302. If showing the colour came back as a change, the box's value would
    // be rounded and the panel told.
    EXPECT_EQ(colour(x), (std::vector<double>{.1, .2, .3, 1}));
    EXPECT_TRUE(panelHeard().empty());

    // The attribute reaches the component without a change coming back.
    Counter counter;
    c1->addChangeListener(&counter);
    auto a = atoms({0, 0, 1, 1});
    object_attr_setvalueof(x, gensym("color"), 4, a.data());
    pump();
    EXPECT_EQ(c1->getCurrentColour(), juce::Colours::blue);
    EXPECT_EQ(counter.heard, 0);
    EXPECT_EQ(panelHeard().size(), 1u);
    c1->removeChangeListener(&counter);

    // A colour picked in the component becomes the box's (and the panel's).
    c1->setCurrentColour(juce::Colour(0, 255, 0), false);
    pump();
    EXPECT_EQ(colour(x), (std::vector<double>{0, 1, 0, 1}));
    ASSERT_EQ(panelHeard().size(), 2u);
    EXPECT_EQ(panelHeard()[1], (std::vector<double>{0, 1, 0, 1}));

    // A second view's component is the one the box now keeps in step; the
    // first still reports picks.
    t_object *v2 = newView();
    object_method(x, gensym("newpatcherview"), v2);
    kiv::ColourSelectorWithSwatches *c2 = held(v2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->getCurrentColour(), juce::Colour(0, 255, 0));
    c1->setCurrentColour(juce::Colours::white, false);
    pump();
    EXPECT_EQ(colour(x), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(c2->getCurrentColour(), juce::Colours::white);

    // The first view letting go leaves the second view's component alone.
    object_method(x, gensym("freepatcherview"), v1);
    freeView(v1);
    a = atoms({0, 0, 0, 1});
    object_attr_setvalueof(x, gensym("color"), 4, a.data());
    // There is no pump() before this check: the attribute reaches the component directly, not
    // through a posted message.
    EXPECT_EQ(c2->getCurrentColour(), juce::Colours::black);

    // Once its view lets go the component is no longer told, nor heard.
    object_method(x, gensym("freepatcherview"), v2);
    a = atoms({1, 1, 0, 1});
    object_attr_setvalueof(x, gensym("color"), 4, a.data());
    EXPECT_EQ(c2->getCurrentColour(), juce::Colours::black);
    c2->setCurrentColour(juce::Colours::red, false);
    pump();
    EXPECT_EQ(colour(x), (std::vector<double>{1, 1, 0, 1}));

    // The box goes before the view: the view's component stays usable.
    object_free(x);
    c2->setCurrentColour(juce::Colours::green, false);
    pump();
    freeView(v2);
    object_free(panel);
}

} // namespace

} // namespace KIV_TEST_UNIT
