// The look-and-feel's painters and sizes, rendered into small images.
#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "guilib-ext/KivLookAndFeel.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::near;
using gfxtest::Rgb;

// Calls the painting and sizing methods of the look-and-feel directly and samples single pixels of
// the result. The subclass replaces two platform answers, the scroll bar preference and the system
// font, so that the numbers do not depend on the desktop settings. Each painter draws into a white
// picture whose pixels are compared with expected greys, mostly within a small tolerance. The last
// test instead installs the look-and-feel as the default and paints real labels through it.
struct Laf : kiv::KivLookAndFeel {
    long mode = 1;
    long scrollbarModePreference() override { return mode; }
    juce::String systemFontName() override { return "Liberation Sans"; }
};

// The image must be declared before the graphics context, since members are built in that order
// and the context is made from the image. The white start means that an unpainted pixel reads 255,
// and alpha is dropped when a pixel is read.
struct Picture {
    juce::Image img;
    juce::Graphics g;
    Picture(int w, int h) : img(juce::Image::ARGB, w, h, true), g(img) { img.clear(img.getBounds(), juce::Colours::white); }
    Rgb at(int x, int y) const
    {
        auto c = img.getPixelAt(x, y);
        return {c.getRed(), c.getGreen(), c.getBlue()};
    }
};

TEST(LookAndFeel, BarsAndStatusBar)
{
    Laf laf;
    for (bool active : {true, false}) {
        Picture p(50, 20);
        laf.paintStatusBarBackground(p.g, 50, 20, false, active);
        // Active windows get the darker grey. Both bars share this base and differ in their edges.
        const int base = active ? 202 : 232;
        EXPECT_TRUE(near(p.at(25, 10), {base, base, base})) << active;
        // Darker lines along the top and bottom edges.
        EXPECT_LT(p.at(25, 0).r, base);
        EXPECT_LT(p.at(25, 19).r, base);

        Picture b(50, 21);
        laf.paintBarBackground(b.g, 50, 21, false, active);
        EXPECT_TRUE(near(b.at(25, 0), {base, base, base}));
        // The expected edge is computed with the JUCE formula, which divides by 1 + amount: 202 /
        // 1.25 is about 161 and 232 / 1.1 about 210.
        const int dark = juce::Colour((juce::uint8)base, (juce::uint8)base, (juce::uint8)base)
                             .darker(active ? 0.25f : 0.1f)
                             .getRed();
        EXPECT_TRUE(near(b.at(25, 20), {dark, dark, dark}, 2));
    }
}

TEST(LookAndFeel, ScrollBars)
{
    Laf laf;
    laf.mode = 1;
    // The width follows the preference: 15 for classic bars in mode 1, 11 for overlay bars in mode
    // 0.
    EXPECT_EQ(laf.getDefaultScrollbarWidth(), 15);
    EXPECT_FALSE(laf.getViewportMouseoverScrollMode());
    laf.mode = 0;
    EXPECT_EQ(laf.getDefaultScrollbarWidth(), 11);
    laf.mode = 2; // the platform prefers always-visible bars here
    EXPECT_EQ(laf.getDefaultScrollbarWidth(), 15);

    laf.mode = 1;
    juce::ScrollBar bar(true);
    bar.setRangeLimits(0, 100);
    for (bool longer : {true, false}) {
        // The thumb passed below is the same in both rounds; the range decides. With 40 of 100
        // visible a thumb is drawn, with 100 of 100 there is nothing to scroll and the track stays
        // bare.
        bar.setCurrentRange(0, longer ? 40 : 100);
        Picture p(15, 100);
        laf.drawScrollbar(p.g, bar, 0, 0, 15, 100, true, 10, 40, false, false);
        // Track: 242 at the left, 253 at 0.7 of the width, towards 239 at the right.
        EXPECT_TRUE(near(p.at(2, 5), {243, 243, 243}, 2));
        // 0.7 * 15 = 10.5, so column 10 sits at the brightest point of the gradient. Row 5 is
        // above the thumb, which covers 10 to 50.
        EXPECT_TRUE(near(p.at(10, 5), {253, 253, 253}, 2));
        // The outermost column is darker than the start of the gradient, as a border line.
        EXPECT_TRUE(near(p.at(0, 5), {228, 228, 228}, 2));
        if (longer)
            EXPECT_TRUE(near(p.at(8, 30), {195, 195, 195}, 1));
        else
            EXPECT_GT(p.at(8, 30).r, 240);
    }
    // Overlay: no track, a translucent thumb.
    laf.mode = 0;
    bar.setCurrentRange(0, 40);
    Picture o(11, 100);
    laf.drawScrollbar(o.g, bar, 0, 0, 11, 100, true, 10, 40, false, false);
    EXPECT_TRUE(near(o.at(5, 5), {255, 255, 255}));
    // Grey 115 at 60 percent over white: 69 + 102 = 171.
    const int thumb = (int)std::lround(115 * 0.6 + 255 * 0.4);
    EXPECT_TRUE(near(o.at(5, 30), {thumb, thumb, thumb}, 2));
    EXPECT_EQ(laf.getScrollbarButtonSize(bar), 0);

    Picture corner(20, 20);
    laf.drawViewportCorner(corner.g, 0, 0, 20, 20);
    EXPECT_TRUE(near(corner.at(14, 1), {253, 253, 253}, 2));
}

TEST(LookAndFeel, TableHeaderAndTabs)
{
    Laf laf;
    juce::TableHeaderComponent header;
    // The single column is 40 wide in a header of 100, so x = 70 samples plain background and x =
    // 39 the last pixel of the column.
    header.addColumn("one", 1, 40);
    header.setSize(100, 20);
    Picture p(100, 20);
    laf.drawTableHeaderBackground(p.g, header);
    EXPECT_TRUE(near(p.at(70, 0), {0xED, 0xED, 0xED}, 2));
    EXPECT_TRUE(near(p.at(70, 18), {0xD5, 0xD5, 0xD5}, 2));
    EXPECT_LT(p.at(39, 10).r, 200); // the column's right edge

    // Sorted forwards: an upward triangle (its tip higher than its base).
    Picture up(60, 20), down(60, 20);
    // 0x20 and 0x40 are the JUCE column flags for sorted forwards and sorted backwards; the two
    // pictures differ in nothing else.
    laf.drawTableHeaderColumn(up.g, header, "", 1, 60, 20, false, false, 0x20);
    laf.drawTableHeaderColumn(down.g, header, "", 1, 60, 20, false, false, 0x40);
    // s = 6, tx = 54 - 7.5 = 46.5: the tip column is at 49.5.
    EXPECT_LT(up.at(49, 9).r, 200);
    // Near the height of the tip the triangle is narrow, so column 47 is still blank. A triangle
    // pointing down would have its wide base up here.
    EXPECT_GT(up.at(47, 8).r, 200);
    EXPECT_LT(down.at(49, 10).r, 200);

    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.addTab("A", juce::Colours::white, -1);
    auto *tab = bar.getTabButton(0);
    ASSERT_NE(tab, nullptr);
    juce::Path shape;
    shape.addRectangle(0, 0, 60, 30);
    Picture t(60, 30);
    laf.fillTabButtonShape(*tab, t.g, shape, false, false);
    // The fill runs from light at the top to darker at the bottom, so one sample is taken near
    // each end.
    EXPECT_TRUE(near(t.at(30, 4), {231, 231, 231}, 4));
    EXPECT_TRUE(near(t.at(30, 26), {206, 206, 206}, 4));
    tab->setButtonText("?");
    // Both texts are one character long, so the width does not follow from the length: "x" gets a
    // fixed 60, while "?" stays below it.
    EXPECT_LT(laf.getTabButtonBestWidth(*tab, 20), 60);
    tab->setButtonText("x");
    EXPECT_EQ(laf.getTabButtonBestWidth(*tab, 20), 60);
}

TEST(LookAndFeel, MenusAndTheirSizes)
{
    Laf laf;
    int w = 0, h = 0;
    // The true marks a separator, which has a fixed size independent of text.
    laf.getIdealPopupMenuItemSize("", true, 0, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 10);
    laf.getIdealPopupMenuItemSize("Open", false, 0, w, h);
    EXPECT_EQ(h, 21);
    // Measuring with the menu font of the same object keeps the check valid when the font changes;
    // 42 is the padding around the text.
    EXPECT_EQ(w, laf.getPopupMenuFont().getStringWidth("Open") + 42);
    EXPECT_EQ(laf.getMenuWindowFlags(),
              juce::ComponentPeer::windowIsSemiTransparent | juce::ComponentPeer::windowHasDropShadow);
    EXPECT_EQ(laf.findColour(0x1000700), juce::Colour((juce::uint8)198, (juce::uint8)198, (juce::uint8)198, 0.95f));

    Picture p(100, 20);
    laf.drawPopupMenuBackground(p.g, 100, 20);
    EXPECT_TRUE(near(p.at(50, 10), {199, 199, 199}, 2));

    // A connected-right button reaches its full width with square corners.
    juce::Path path;
    kiv::KivLookAndFeel::createRoundedPath(path, 0.5f, 2.5f, 50, 15, 3, true, false, true, false);
    EXPECT_EQ(path.getBounds().getRight(), 50.5f);
    EXPECT_TRUE(path.contains(50.3f, 2.7f));
    // The rounded corner has its centre at (3.5, 5.5) and radius 3. This point is about 4.1 away
    // from it and so falls outside, while its counterpart at the right lies inside a square
    // corner.
    EXPECT_FALSE(path.contains(0.6f, 2.6f));
}

TEST(LookAndFeel, ListHeadersAndRows)
{
    Laf laf;
    const juce::Font font(juce::String("Liberation Sans"), 13.0f, juce::Font::plain);
    Picture h(200, 20), sel(200, 20);
    // The two headers differ in the selected argument alone, so differences in their pixels come
    // from the selection.
    laf.paintSectionHeader(h.g, 200, 20, false, "Title", true, true, font, "right", true);
    laf.paintSectionHeader(sel.g, 200, 20, true, "Title", true, true, font, "right", true);
    EXPECT_TRUE(near(h.at(150, 2), {234, 235, 249}, 3));
    EXPECT_TRUE(near(h.at(150, 0), {153, 153, 153}, 1));
    // Darkening by 0.4 divides by 1.4: 234 / 1.4 is about 167, below the limit of 175.
    EXPECT_LT(sel.at(150, 2).r, 175); // darkened by 0.4
    EXPECT_LT(h.at(13, 10).r, 100);   // the open triangle, grey 60
    EXPECT_GT(sel.at(13, 10).r, 240); // white when selected

    // A long title leaves no room for the right-hand text.
    Picture crowded(120, 20), roomy(300, 20);
    laf.paintSectionHeader(crowded.g, 120, 20, false, "A rather long section title", false, true, font, "RIGHT", false);
    laf.paintSectionHeader(roomy.g, 300, 20, false, "Short", false, true, font, "RIGHT", false);
    // Counts dark pixels from a given column to the right edge. The header and row backgrounds are
    // far above 120, so text is what counts.
    auto inkRight = [](Picture &p, int from) {
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = from; x < p.img.getWidth(); ++x)
                n += p.at(x, y).r < 120;
        return n;
    };
    EXPECT_GT(inkRight(roomy, 250), 5);
    // Closed sections never show it.
    Picture closed(300, 20);
    laf.paintSectionHeader(closed.g, 300, 20, false, "Short", true, false, font, "RIGHT", false);
    EXPECT_EQ(inkRight(closed, 250), 0);

    Picture odd(200, 24), even(200, 24), picked(200, 24);
    // The flag after the selected one picks the stripe: true leaves the row white, false tints it.
    laf.paintRowItem(odd.g, 200, 24, false, true, font, {}, "name", "");
    laf.paintRowItem(even.g, 200, 24, false, false, font, {}, "name", "does things");
    laf.paintRowItem(picked.g, 200, 24, true, false, font, {}, "name", "");
    EXPECT_TRUE(near(odd.at(5, 5), {255, 255, 255}));
    EXPECT_TRUE(near(even.at(5, 5), {243, 246, 249}));
    // This row has the same stripe flag as the tinted one, so the selection colour takes
    // precedence over the stripe.
    EXPECT_TRUE(near(picked.at(5, 5), {70, 136, 197}));
    EXPECT_EQ(inkRight(odd, 100), 0);
    // The description stands to the right of the name, so ink there appears for the row that has
    // one and not for the row with an empty string.
    EXPECT_GT(inkRight(even, 70), 5);
}

TEST(LookAndFeel, LabelsDrawWithEveryNamedFamily)
{
    // This becomes the default for the whole process and has to be in place before the labels
    // paint. The last line of the test takes it out again.
    kiv::installKivLookAndFeel();
    for (const char *name : {"Arial", "Helvetica", "Geneva", "Lucida Grande", "Courier", "Times", "Unknown Family"}) {
        juce::Label label("l", "Hamburg");
        label.setFont(juce::Font(juce::String(name), 16.0f, juce::Font::plain));
        label.setColour(juce::Label::textColourId, juce::Colours::black);
        label.setSize(200, 30);
        juce::Image img(juce::Image::ARGB, 200, 30, true);
        img.clear(img.getBounds(), juce::Colours::white);
        {
            // The inner block ends the life of the graphics context before the pixels are read.
            juce::Graphics g(img);
            label.paintEntireComponent(g, false);
        }
        int ink = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x)
                ink += img.getPixelAt(x, y).getBrightness() < 0.5f;
        EXPECT_GT(ink, 40) << name;
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
