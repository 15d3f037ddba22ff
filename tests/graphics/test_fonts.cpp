// Fonts through the alias table, measuring, text drawing and text layouts.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "kiv/boxcolor.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;

// Turns font names into installed faces, then measures and draws with them and compares the
// results with fixed numbers or counted pixels. Fonts and layouts are handles that the test
// creating them also destroys, and a layout is set before it is measured or drawn. Drawing goes to
// small white canvases, where ink over a rectangle shows whether glyphs arrived. The font map, the
// fallback name and the native-rendering switch belong to no single font or canvas, so changes to
// them reach past the test that makes them.
TEST(Fonts, AliasTableResolvesToInstalledFaces)
{
    // An installed family resolves to itself, as the last entry shows; the others are aliases, and
    // several names may share one face.
    struct Case {
        const char *name;
        const char *family;
    } cases[] = {
        {"Arial", "Liberation Sans"},   {"Helvetica", "Liberation Sans"}, {"Times", "Liberation Serif"},
        {"Courier", "Liberation Mono"}, {"Geneva", "DejaVu Sans"},        {"Lucida Grande", "DejaVu Sans"},
        {"DejaVu Sans", "DejaVu Sans"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(jfont_resolve_family(c.name), c.family) << c.name;
        t_jfont *f = jfont_create(c.name, 0, 0, 12);
        auto tf = f->font.getTypefacePtr();
        ASSERT_NE(tf, nullptr);
        // The string answer alone would not prove that the face loads, so the typeface behind the
        // created font is asked for its own name.
        EXPECT_EQ(tf->getName(), juce::String(c.family)) << c.name;
        jfont_destroy(f);
    }
    // Unknown families draw with the default sans-serif face.
    EXPECT_EQ(juce::String(jfont_resolve_family("No Such Face 123")), juce::Font::getDefaultSansSerifFontName());
    // The font map comes first.
    fontmap_add(nullptr, gensym("MappedFace"), gensym("Times"));
    // The entry leads to Times, not to an installed face, so a mapped name still passes through
    // the alias table: MappedFace, Times, Liberation Serif.
    EXPECT_STREQ(jfont_resolve_family("MappedFace"), "Liberation Serif");
}

TEST(Fonts, GlyphTestAsksTheTypeface)
{
    EXPECT_EQ(jgraphics_fontname_hasglyph("DejaVu Sans", 0x0394), 1);
    EXPECT_EQ(jgraphics_fontname_hasglyph("Arial", 'A'), 1);
    // U+E000 and U+10FFFD are private-use code points. The second lies above 0xFFFF, so the
    // character argument must not be cut to 16 bits.
    EXPECT_EQ(jgraphics_fontname_hasglyph("Liberation Sans", 0xE000), 0);
    EXPECT_EQ(jgraphics_fontname_hasglyph("DejaVu Sans", 0x10FFFD), 0);
}

TEST(Fonts, SizesAndMetrics)
{
    // Slant comes before weight in the arguments: 0, 1 gives an upright bold font here, and 1, 0
    // gives an italic one further down.
    t_jfont *f = jfont_create("Arial", 0, 1, 12);
    EXPECT_TRUE(f->font.isBold());
    EXPECT_NEAR(f->font.getHeightInPoints(), 12, 0.01);
    // Two scales are in play: the requested 12 is a height in points, while getHeight is the
    // larger or smaller JUCE height that the ratio converts to.
    EXPECT_NEAR(f->font.getHeight(), 12 * jfont_get_heighttocharheightratio(f), 0.01);
    t_jfont_metrics m{};
    jfont_extents(f, &m);
    EXPECT_GT(m.ascent, 0);
    EXPECT_NEAR(m.ascent + m.descent, m.height, 0.01);
    double w = 0, h = 0;
    jfont_text_measure(f, "hello", &w, &h);
    EXPECT_GT(w, 10);
    // The height of a measured text is the line height of the font, whatever letters it holds,
    // hence the exact comparison.
    EXPECT_EQ(h, m.height);
    // The -1 is a marker: null text has to leave the width as it was instead of setting it to 0.
    w = -1;
    jfont_text_measure(f, nullptr, &w, &h);
    EXPECT_EQ(w, -1);
    long lines = 0;
    jfont_text_measuretext_wrapped(f, "one two three four five six", 40, 0, &w, &h, &lines);
    EXPECT_GT(lines, 2);
    // One pixel of slack over the wrap width of 40 leaves room for rounding.
    EXPECT_LE(w, 41);
    jfont_destroy(f);

    Canvas c;
    jgraphics_set_font_size(c.g, 18);
    // The size was set before the face, so selecting a face has to keep the 18 points already in
    // the state.
    jgraphics_select_font_face(c.g, "Courier", 1, 0);
    EXPECT_TRUE(c.g->state->font.font.isItalic());
    EXPECT_NEAR(c.g->state->font.font.getHeightInPoints(), 18, 0.01);
    EXPECT_EQ(c.g->state->font.font.getTypefacePtr()->getName(), juce::String("Liberation Mono"));

    // The size goes in as a short, so 70000 wraps to 70000 - 65536 = 4464, and that is the height
    // expected below.
    t_jfont *k = jfont_create_from_kivfont(3, (short)70000);
    EXPECT_NEAR(k->font.getHeightInPoints(), 4464, 0.5);
    jfont_destroy(k);
    EXPECT_EQ(jfont_isfixedwidth("Courier"), 1);
    EXPECT_EQ(jfont_isfixedwidth("Arial"), 0);
}

TEST(Fonts, EveryNamedFamilyPutsInkOnTheImage)
{
    // The last name is in no table and covers the default face; the others go through the aliases.
    for (const char *name : {"Arial", "Helvetica", "Geneva", "Lucida Grande", "Courier", "Times", "Unknown Family"}) {
        Canvas c(200, 40);
        c.white();
        jgraphics_select_font_face(c.g, name, 0, 0);
        jgraphics_set_font_size(c.g, 16);
        jgraphics_set_source_rgb(c.g, 0, 0, 0);
        jgraphics_move_to(c.g, 4, 24);
        jgraphics_show_text(c.g, "Hamburg");
        EXPECT_GT(c.ink(0, 0, 200, 40), 40) << "show_text " << name;
        double x, y;
        jgraphics_get_current_point(c.g, &x, &y);
        // The pen starts at 4 and has to end beyond the drawn word, while y stays exactly on the
        // baseline.
        EXPECT_GT(x, 40);
        EXPECT_EQ(y, 24);
        // The second run follows the first.
        jgraphics_show_text(c.g, "Wien");
        // The counted window begins where the first word ended. A second run drawn from the old
        // start at 4 would be the shorter word and would leave this window empty.
        EXPECT_GT(c.ink((int)x, 0, 60, 40), 10) << name;

        // A fresh canvas keeps the ink of show_text out of the count for the layout.
        Canvas d(200, 40);
        d.white();
        t_jfont *f = jfont_create(name, 0, 0, 16);
        t_jtextlayout *l = jtextlayout_create();
        jtextlayout_set(l, "Hamburg", f, 0, 0, 200, 40, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, 0);
        jtextlayout_draw(l, d.g);
        EXPECT_GT(d.ink(0, 0, 200, 40), 40) << "layout " << name;
        jtextlayout_destroy(l);
        jfont_destroy(f);
    }
}

// Turned text is filled as glyph outlines: the same pixels as its path, and
// no per-glyph table cut down to the clip (which the GUI library's table code
// does with overlapping copies; this case made one under ASan).
TEST(Fonts, TurnedTextIsFilledAsOutlines)
{
    const char *text = " filHiSt5ctypeIcE";
    // Both canvases get the same colours, font, transform and start point, so a difference in
    // pixels can come only from the way the text is filled.
    auto turned = [](Canvas &c) {
        c.white();
        jgraphics_select_font_face(c.g, "Arial", 0, 0);
        jgraphics_set_font_size(c.g, 16);
        jgraphics_set_source_rgb(c.g, 0, 0, 0);
        // Moving by 16, turning and moving back by 16 turns the drawing about the image centre
        // (16, 16) instead of the corner. The nearly upright text then runs off the 32-pixel
        // image, so part of it is clipped.
        jgraphics_translate(c.g, 16, 16);
        jgraphics_rotate(c.g, 86 * M_PI / 180);
        jgraphics_translate(c.g, -16, -16);
        jgraphics_move_to(c.g, 0, 8);
    };
    Canvas shown(32, 32), path(32, 32);
    turned(shown);
    jgraphics_show_text(shown.g, text);
    turned(path);
    jgraphics_text_path(path.g, text);
    jgraphics_fill(path.g);
    const int ink = shown.ink(0, 0, 32, 32);
    // This check also guards the ratio below, which two blank images would pass as 0 >= 0.
    EXPECT_GT(ink, 30);
    // Glyph by glyph against the path as a whole: only shared edges differ.
    int both = 0, either = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // One-pixel windows turn the ink count into a yes or no for each pixel of the two
            // images.
            const bool a = shown.ink(x, y, 1, 1) != 0, b = path.ink(x, y, 1, 1) != 0;
            both += a && b;
            either += a || b;
        }
    // Shared pixels must be at least 80 percent of those inked in either image, kept in integers:
    // 90 of 100 gives 900 >= 800 and passes, 79 of 100 gives 790 and fails.
    EXPECT_GE(both * 10, either * 8) << both << " of " << either;

    // A turned layout draws too.
    Canvas laid(32, 32);
    laid.white();
    t_jfont *f = jfont_create("Arial", 0, 0, 16);
    t_jtextlayout *l = jtextlayout_create();
    jtextlayout_set(l, text, f, 0, 0, 200, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, 0);
    jgraphics_translate(laid.g, 16, 16);
    // This angle lies just past the quarter turn, where the one above stops just short of it.
    jgraphics_rotate(laid.g, 92 * M_PI / 180);
    jgraphics_translate(laid.g, -16, -16);
    jtextlayout_draw(l, laid.g);
    EXPECT_GT(laid.ink(0, 0, 32, 32), 30);
    jtextlayout_destroy(l);
    jfont_destroy(f);
}

TEST(Fonts, EmDimensions)
{
    t_jfont *f = jfont_create("Courier", 0, 0, 20);
    double w = -1, h = -1;
    jfont_get_em_dimensions(f, &w, &h);
    // The em height is the JUCE height of the font, not the 20 points it was created with.
    EXPECT_DOUBLE_EQ(h, jfont_get_juce_font(f)->getHeight());
    // A monospaced face: "M" is as wide as any other letter.
    double mw = 0, mh = 0;
    jfont_text_measure(f, "i", &mw, &mh);
    EXPECT_NEAR(w, mw, 0.5);
    EXPECT_GT(w, 0);
    jfont_destroy(f);
    w = h = -1;
    // Without a font both outputs keep their markers, so a caller has to preset them.
    jfont_get_em_dimensions(nullptr, &w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

TEST(Fonts, TextLayouts)
{
    t_jfont *f = jfont_create("Arial", 0, 0, 12);
    t_jtextlayout *l = jtextlayout_create();
    // A layout of height 0 holds no characters although the text has three.
    jtextlayout_set(l, "abc", f, 0, 0, 100, 0, 1, 0);
    EXPECT_EQ(jtextlayout_getnumchars(l), 0);
    double w = -1, h = -1;
    // Measuring an empty layout still writes its result: the width goes from -1 to 0. The line
    // count may be null.
    jtextlayout_measuretext(l, 0, -1, 1, &w, &h, nullptr);
    EXPECT_EQ(w, 0);

    // Setting the same layout again replaces its former content, here with a box whose origin is
    // (10, 5).
    jtextlayout_set(l, "abc", f, 10, 5, 100, 30, 1, 0);
    EXPECT_EQ(jtextlayout_getnumchars(l), 3);
    long ch = 0;
    // Indices start at 0 and 0 is the success code, so index 1 of "abc" yields b.
    EXPECT_EQ(jtextlayout_getchar(l, 1, &ch), 0);
    EXPECT_EQ(ch, 'b');
    t_rect box{};
    EXPECT_EQ(jtextlayout_getcharbox(l, 0, &box), 0);
    EXPECT_EQ(box.x, 10);
    EXPECT_NEAR(box.y, 5, 1.0);
    EXPECT_NEAR(box.height, f->font.getHeight(), 0.01);
    ch = 42;
    EXPECT_EQ(jtextlayout_getchar(nullptr, 0, &ch), -1);
    EXPECT_EQ(ch, 42);
    // With three characters, index 99 is out of range and answers -1 like a null layout.
    EXPECT_EQ(jtextlayout_getchar(l, 99, &ch), -1);

    // Single line, right-justified: moved to the right edge; left: not moved.
    jtextlayout_set(l, "abc", f, 0, 0, 100, 20, JGRAPHICS_TEXT_JUSTIFICATION_RIGHT, JGRAPHICS_TEXTLAYOUT_NOWRAP);
    jtextlayout_getcharbox(l, 2, &box);
    // The last character is the one to look at, since its right side is what meets the edge at
    // 100.
    EXPECT_NEAR(box.x + box.width, 100, 1.0);
    jtextlayout_set(l, "abc", f, 0, 0, 100, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, JGRAPHICS_TEXTLAYOUT_NOWRAP);
    jtextlayout_getcharbox(l, 0, &box);
    EXPECT_EQ(box.x, 0);
    // Cut to the width with an ellipsis.
    jtextlayout_set(l, "a rather long line of text", f, 0, 0, 40, 20, 1,
                    JGRAPHICS_TEXTLAYOUT_NOWRAP | JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    jtextlayout_measuretext(l, 0, -1, 1, &w, &h, nullptr);
    EXPECT_LE(w, 41);
    // Wrapped lines.
    long lines = 0;
    // Without the no-wrap flag the text breaks at the width of 50, and the height of 200 leaves
    // room for the lines.
    jtextlayout_set(l, "one two three four five six seven", f, 0, 0, 50, 200, 1, 0);
    jtextlayout_measuretext(l, 0, -1, 0, &w, &h, &lines);
    EXPECT_GT(lines, 2);

    // Colour from the layout through the context's colour transform.
    Canvas c(100, 30);
    c.white();
    t_jfont *big = jfont_create("Arial", 0, 1, 24);
    jtextlayout_set(l, "MMMM", big, 0, 0, 100, 30, 1, 0);
    t_jrgba red{1, 0, 0, 1};
    jtextlayout_settextcolor(l, &red);
    jtextlayout_draw(l, c.g);
    int reds = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) {
            auto p = c.at(x, y);
            // Solid red has green 0 and counts. White has green 255, and an edge pixel half
            // covered has about 128, so neither is counted.
            reds += p.getRed() > 200 && p.getGreen() < 60;
        }
    EXPECT_GT(reds, 50);
    // The layout was last set with this font and outlives it here, so destroying a layout has to
    // work after the font of its caller is gone.
    jfont_destroy(big);
    jtextlayout_destroy(l);
    jtextlayout_destroy(nullptr);
    jfont_destroy(f);
}

TEST(Fonts, BoxFontFaces)
{
    t_jbox box{};
    const struct {
        char face;
        // Bit 0 of the face is the weight and bit 1 the slant, so 3 = 1 + 2 means both.
        long weight, slant;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}};
    for (const auto &c : cases) {
        box.fontface = c.face;
        // Starting from -1 makes sure that the zeros in the table are really written.
        long w = -1, s = -1;
        jbox_fontface_to_weight_slant(reinterpret_cast<t_object *>(&box), &w, &s);
        EXPECT_EQ(w, c.weight);
        EXPECT_EQ(s, c.slant);
        EXPECT_EQ(jbox_get_font_weight(reinterpret_cast<t_object *>(&box)), c.weight);
        EXPECT_EQ(jbox_get_font_slant(reinterpret_cast<t_object *>(&box)), c.slant);
    }
}

TEST(Fonts, NamesAndSettings)
{
    char buf[128] = "";
    // A null buffer of size 0 has to be accepted without a write.
    jfont_copy_juce_platform_fontname(nullptr, 0);
    jfont_copy_juce_platform_fontname(buf, sizeof buf);
    EXPECT_GT(std::string(buf).size(), 0u);
    // The fallback name is shared by the whole process, so it is saved here and put back below for
    // later tests.
    const juce::String before = juce::Font::getFallbackFontName();
    jfont_set_juce_fallback_fontname("Geneva");
    jfont_copy_juce_fallback_fontname(buf, sizeof buf);
    // The name is resolved on the way in or out: Geneva is set and its installed face is read
    // back.
    EXPECT_STREQ(buf, "DejaVu Sans");
    juce::Font::setFallbackFontName(before);
    jgraphics_setnativetextrendering(1);
    EXPECT_EQ(jgraphics_getnativetextrendering(), 1);
    jgraphics_setnativetextrendering(0);
    EXPECT_EQ(jfont_isfixedwidth(jfont_get_default_fixedwidth_name()), 1);
}

TEST(Fonts, FontList)
{
    long n = 0;
    t_symbol **list = nullptr;
    EXPECT_EQ(jfont_getfontlist(&n, &list), 0);
    ASSERT_NE(list, nullptr);
    bool liberation = false;
    for (long i = 0; i < n; ++i)
        liberation = liberation || std::string(list[i]->name) == "Liberation Sans";
    EXPECT_TRUE(liberation);
    // The caller frees the array but not the symbols in it.
    sysmem_freeptr(list);
}

} // namespace

} // namespace KIV_TEST_UNIT
