// SVG drawings from text, files and resources, measured and drawn.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "kiv/externals.h"
#include "kiv/jsvg.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;
using gfxtest::near;

// Turns SVG text into drawings and checks their measured size or the pixels they leave on a
// canvas; refused input shows up as a null drawing. A drawing that is accepted belongs to the
// test, which destroys it when done. This sample serves as text, as a file and as a bundle
// resource. Its red square is 10 x 10 in a 20 x 20 document, so a size of 10 means that the drawn
// content is measured, not the declared page.
const char *kSquare = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                      "<rect x='0' y='0' width='10' height='10' fill='#ff0000'/></svg>";

TEST(Svg, TextSizesAndDrawing)
{
    EXPECT_EQ(jsvg_create_from_xmlstring(""), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring(nullptr), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring("not xml <"), nullptr);
    // 0xE0 opens a three-byte character, and 0xCF cannot continue one.
    EXPECT_EQ(jsvg_create_from_xmlstring("<svg>\xe0\xcf</svg>"), nullptr); // not UTF-8

    // XML without SVG: a drawing with nothing in it.
    t_jsvg_drawing *empty = jsvg_create_from_xmlstring("<note>hi</note>");
    ASSERT_NE(empty, nullptr);
    // Starting at 1 shows that the zeros below are written by the call.
    double w = 1, h = 1;
    jsvg_get_size(empty, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    Canvas c0;
    jsvg_render(empty, c0.g);
    jsvg_destroy(empty);

    t_jsvg_drawing *d = jsvg_create_from_xmlstring(kSquare);
    ASSERT_NE(d, nullptr);
    jsvg_get_size(d, &w, &h);
    EXPECT_NEAR(w, 10, 0.01);
    EXPECT_NEAR(h, 10, 0.01);
    Canvas c(40, 40);
    c.white();
    jsvg_render(d, c.g);
    EXPECT_TRUE(near(c.rgb(5, 5), {255, 0, 0}));
    // x 15 is inside the 20-wide document but outside the square, so the page itself paints no
    // background.
    EXPECT_TRUE(near(c.rgb(15, 5), {255, 255, 255}));
    // Twice as large after scale(2, 2).
    Canvas s(40, 40);
    s.white();
    jgraphics_scale(s.g, 2, 2);
    jsvg_render(d, s.g);
    // Scaled by 2 the square covers 0 to 19, which takes in (15, 15) and leaves out (25, 5).
    EXPECT_TRUE(near(s.rgb(15, 15), {255, 0, 0}));
    EXPECT_TRUE(near(s.rgb(25, 5), {255, 255, 255}));
    jsvg_destroy(d);
    jsvg_destroy(nullptr);
}

TEST(Svg, DashesAndHugeNumbers)
{
    // Dashes are drawn solid: a long path with short dashes asks for millions.
    const char *svg = "<svg xmlns='http://www.w3.org/2000/svg'><style>.d{stroke-dasharray:0.01 0.01}</style>"
                      "<path d='M0 0 L90000 2' stroke='black' stroke-dasharray='0.02 0.01'/>"
                      "<path class='d' d='M0 0 L0 90000' stroke='black'/>"
                      "<path style='stroke:black;stroke-dasharray:0.01 0.01' d='M0 5 L90000 5'/></svg>";
    // The dash pattern comes in as an attribute, a style rule and an inline style, so all three
    // routes are covered. In the first path one dash and gap take 0.03 units, which makes 3
    // million of them over 90000.
    t_jsvg_drawing *d = jsvg_create_from_xmlstring(svg);
    ASSERT_NE(d, nullptr);
    jsvg_destroy(d);
    // Numbers far beyond any artwork are refused.
    for (const char *huge : {"<svg><path d='M0 0 L26666666666 2'/></svg>", "<svg><circle r='2e9'/></svg>",
                             "<svg><rect width='100001' height='1'/></svg>"})
        EXPECT_EQ(jsvg_create_from_xmlstring(huge), nullptr) << huge;
    // Exponents are worked out before a number is judged: 1e3 is 1000 and passes, while 2e9 above
    // is refused.
    d = jsvg_create_from_xmlstring("<svg><rect width='1e3' height='0.5e-3'/></svg>");
    EXPECT_NE(d, nullptr);
    jsvg_destroy(d);
}

TEST(Svg, PathEndingInACommandWithoutItsNumberDrawsTheRest)
{
    // A last "H" or "V" without its number once sent the path reader past the end of the text.
    for (const char *end : {"V", "v", "H ", "h , ", "V\n"}) {
        const std::string svg = std::string("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                                            "<path d='M2 10 H30 ") + end + "' stroke='black' stroke-width='4' fill='none'/></svg>";
        t_jsvg_drawing *d = jsvg_create_from_xmlstring(svg.c_str());
        ASSERT_NE(d, nullptr) << end;
        Canvas c(40, 20);
        c.white();
        jsvg_render(d, c.g);
        jsvg_destroy(d);
        // The line runs from x 2 to 30 at y 10 and is 4 wide, so it fills y 8 to 11. The probe of
        // 20 x 2 pixels lies wholly inside it, hence 40 inked pixels.
        EXPECT_EQ(c.ink(6, 9, 20, 2), 40) << end;
    }
}

TEST(Svg, TurnedTextIsDrawn)
{
    // Text turned a quarter: its ink stands upright, in the turned place.
    t_jsvg_drawing *d = jsvg_create_from_xmlstring(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'><g transform='rotate(92 16 16)'>"
        "<text x='0' y='20' font-family='Arial' font-size='14'>HHHHHHHHH</text></g></svg>");
    ASSERT_NE(d, nullptr);
    Canvas c(32, 32);
    c.white();
    jsvg_render(d, c.g);
    jsvg_destroy(d);
    // The limits start inside out, so the first inked pixel sets all four. With no ink at all
    // bottom stays -1, which the assertion after the loop catches.
    int top = 32, bottom = -1, left = 32, right = -1;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (c.ink(x, y, 1, 1)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0);
    EXPECT_GT(bottom - top, 2 * (right - left));
    // Turned clockwise about the middle: the baseline (y 20) lands at x 12 and
    // the tops of the letters (y 10) at x 22.
    EXPECT_GE(left, 9);
    // A clockwise quarter turn about (16, 16) sends y to x = 32 - y, so 20 goes to 12 and 10 to
    // 22. The limits 9 and 26 leave a few pixels for the two extra degrees and soft edges.
    EXPECT_LE(right, 26);
}

TEST(Svg, EntityDeclarationsAreRefused)
{
    const char *laughs = "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'haha'><!ENTITY b '&a;&a;&a;&a;'>]>"
                         "<svg xmlns='http://www.w3.org/2000/svg'><text>&b;</text></svg>";
    // Fully expanded the text is just 16 letters, so it is the declarations that are refused, not
    // the size.
    EXPECT_EQ(jsvg_create_from_xmlstring(laughs), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring("<svg></svg><svg></svg>"), nullptr); // one document element
}

TEST(Svg, DeepNestingIsRefused)
{
    std::string deep = "<svg xmlns='http://www.w3.org/2000/svg'>";
    for (int i = 0; i < 100000; ++i)
        deep += "<g>";
    // A reader that recursed once per element would need 100000 nested calls here and could
    // exhaust the stack, so null has to come back before that.
    EXPECT_EQ(jsvg_create_from_xmlstring(deep.c_str()), nullptr);
}

TEST(Svg, FilesResourcesAndTheNameCache)
{
    const std::string dir = kivtest::tempHome() + "/svgs";
    std::filesystem::create_directories(dir + "/b.kvo/Contents/Resources");
    kivtest::writeFile(dir + "/square.svg", kSquare);
    kivtest::writeFile(dir + "/b.kvo/Contents/Resources/icon.svg", kSquare);
    const short path = kivtest::pathIdOf(dir);
    t_jsvg_drawing *d = jsvg_create_from_file("square.svg", path);
    ASSERT_NE(d, nullptr);
    double w = 0, h = 0;
    jsvg_get_size(d, &w, &h);
    EXPECT_NEAR(w, 10, 0.01);
    jsvg_destroy(d);

    void *bundle = classfilename_loadbundle("b.kvo", path);
    ASSERT_NE(bundle, nullptr);
    // The resource is named without its extension, unlike the file above.
    d = jsvg_create_from_resource(bundle, "icon");
    EXPECT_NE(d, nullptr);
    jsvg_destroy(d);
    EXPECT_EQ(jsvg_create_from_resource(bundle, "../icon"), nullptr);
    EXPECT_EQ(jsvg_create_from_resource(bundle, "none"), nullptr);
    classfilename_freebundle(bundle);
}

} // namespace

} // namespace KIV_TEST_UNIT
