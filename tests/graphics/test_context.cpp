// Drawing contexts, paths and patterns, checked by the pixels they leave in
// an image (flat areas only).
#include <cmath>

#include <gtest/gtest.h>

#include "graphics_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;
using gfxtest::near;
using gfxtest::Rgb;

TEST(Context, NullSurfaceAndReferences)
{
    // A null surface still yields a usable context, whose target is one pixel wide.
    t_jgraphics *g = jgraphics_create(nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(jgraphics_get_target(g)), 1);
    // The context now has two owners. The first destroy only drops one of them, so the rectangle
    // and fill after it must still work; the second destroy releases the context.
    EXPECT_EQ(jgraphics_reference(g), g);
    jgraphics_destroy(g);
    jgraphics_rectangle(g, 0, 0, 1, 1);
    jgraphics_fill(g);
    jgraphics_destroy(g);
}

TEST(Context, SourceColoursAndColourTransform)
{
    Canvas c;
    // Components are clamped to 0..1 before they become bytes: 2 gives 255, -1 gives 0, and 0.5 is
    // 127.5, rounded up to 128.
    jgraphics_set_source_rgba(c.g, 2, -1, 0.5, 1);
    EXPECT_EQ(c.g->state->color, juce::Colour((juce::uint8)255, (juce::uint8)0, (juce::uint8)128, (juce::uint8)255));
    // The scale and offset are applied to the colour set after them, as component times scale plus
    // offset. Red becomes 1 * 0.5, or 128, and blue 0 * 1 + 0.25, or 64.
    jgraphics_scale_source_rgba(c.g, 0.5, 1, 1, 1);
    jgraphics_translate_source_rgba(c.g, 0, 0, 0.25, 0);
    jgraphics_set_source_rgb(c.g, 1, 0, 0);
    EXPECT_EQ(c.g->state->color, juce::Colour((juce::uint8)128, (juce::uint8)0, (juce::uint8)64, (juce::uint8)255));
    // Saved and restored with the state.
    jgraphics_save(c.g);
    // This would turn the next colour black. The restore has to bring the earlier scale of 0.5
    // back, so red comes out as 128 again and not 0.
    jgraphics_scale_source_rgba(c.g, 0, 0, 0, 1);
    jgraphics_restore(c.g);
    jgraphics_set_source_rgb(c.g, 1, 0, 0);
    EXPECT_EQ(c.g->state->color.getRed(), 128);
}

// Table-driven: each row draws one thing and names one pixel with its expected colour. Several
// drawings appear in two rows, once with a pixel inside the shape and once with one outside, so
// that both missing and excess coverage are caught.
TEST(Context, FillsStrokesAndFastCalls)
{
    struct Case {
        const char *name;
        // The lambdas capture nothing, which is what lets them convert to this plain function
        // pointer. Two arc rows depend on direction: with y pointing down, an arc from 0 to pi
        // passes through the bottom, so (32, 45) is filled and (32, 20) is not. The negative arc
        // from 0 to pi / 2 runs the other way round for three quarters and leaves the lower right
        // quarter, with (40, 40), empty.
        void (*draw)(t_jgraphics *);
        // The pixel to read, chosen clear of antialiased edges. A stroke of width 6 at y = 30
        // covers 27 to 33, so row 32 is dark and row 34 white. The scaled rectangle spans 20 to
        // 40, which holds 38. A quarter turn about (32, 32) sends the 20 x 5 rectangle to x 27..32
        // and y 32..52, which holds (30, 42). The fast fill from 0.5 to 10.5 must snap to whole
        // pixels 1..10, leaving 0 and 11 white.
        int x, y;
        Rgb want;
    } cases[] = {
        {"fill rect", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_rectangle(g, 10, 10, 20, 20); jgraphics_fill(g); }, 20, 20, {255, 0, 0}},
        {"outside fill", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_rectangle(g, 10, 10, 20, 20); jgraphics_fill(g); }, 35, 20, {255, 255, 255}},
        {"translated", [](t_jgraphics *g) { jgraphics_translate(g, 30, 0); jgraphics_set_source_rgb(g, 0, 0, 1); jgraphics_rectangle(g, 0, 0, 10, 10); jgraphics_fill(g); }, 35, 5, {0, 0, 255}},
        {"scaled", [](t_jgraphics *g) { jgraphics_scale(g, 4, 4); jgraphics_set_source_rgb(g, 0, 1, 0); jgraphics_rectangle(g, 5, 5, 5, 5); jgraphics_fill(g); }, 38, 38, {0, 255, 0}},
        {"even-odd hole", [](t_jgraphics *g) { jgraphics_set_fill_rule(g, JGRAPHICS_FILL_RULE_EVEN_ODD); jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_rectangle(g, 0, 0, 60, 60); jgraphics_rectangle(g, 20, 20, 20, 20); jgraphics_fill(g); }, 30, 30, {255, 255, 255}},
        {"winding no hole", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_rectangle(g, 0, 0, 60, 60); jgraphics_rectangle(g, 20, 20, 20, 20); jgraphics_fill(g); }, 30, 30, {0, 0, 0}},
        {"fill with alpha", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_rectangle(g, 0, 0, 60, 60); jgraphics_fill_with_alpha(g, 0.5); }, 30, 30, {127, 127, 127}},
        {"paint", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 1); jgraphics_paint(g); }, 63, 63, {0, 0, 255}},
        {"stroke width 6", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_set_line_width(g, 6); jgraphics_move_to(g, 0, 30); jgraphics_line_to(g, 64, 30); jgraphics_stroke(g); }, 10, 32, {0, 0, 0}},
        {"stroke edge", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_set_line_width(g, 6); jgraphics_move_to(g, 0, 30); jgraphics_line_to(g, 64, 30); jgraphics_stroke(g); }, 10, 34, {255, 255, 255}},
        {"fast fill half pixel", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_rectangle_fill_fast(g, 0.5, 0.5, 10, 10); }, 1, 1, {255, 0, 0}},
        {"fast fill excludes 0", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_rectangle_fill_fast(g, 0.5, 0.5, 10, 10); }, 0, 0, {255, 255, 255}},
        {"fast fill end", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_rectangle_fill_fast(g, 0.5, 0.5, 10, 10); }, 11, 11, {255, 255, 255}},
        {"fast outline", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 1); jgraphics_rectangle_draw_fast(g, 10, 10, 30, 30, 3); }, 11, 20, {0, 0, 255}},
        {"fast outline inside", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 1); jgraphics_rectangle_draw_fast(g, 10, 10, 30, 30, 3); }, 25, 25, {255, 255, 255}},
        {"fast line", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 1, 0); jgraphics_line_draw_fast(g, 0, 20, 64, 20, 4); }, 30, 19, {0, 255, 0}},
        {"oval centre", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_oval(g, 10, 10, 40, 40); jgraphics_fill(g); }, 30, 30, {255, 0, 0}},
        {"oval corner", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_oval(g, 10, 10, 40, 40); jgraphics_fill(g); }, 12, 12, {255, 255, 255}},
        {"ellipse", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 1, 0, 0); jgraphics_ellipse(g, 10, 10, 40, 20); jgraphics_fill(g); }, 30, 20, {255, 0, 0}},
        {"rounded corner clear", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_rectangle_rounded(g, 0, 0, 60, 60, 30, 30); jgraphics_fill(g); }, 1, 1, {255, 255, 255}},
        {"rounded body", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_rectangle_rounded(g, 0, 0, 60, 60, 30, 30); jgraphics_fill(g); }, 30, 2, {0, 0, 0}},
        {"half circle arc", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_arc(g, 32, 32, 20, 0, M_PI); jgraphics_close_path(g); jgraphics_fill(g); }, 32, 45, {0, 0, 0}},
        {"half circle top empty", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_arc(g, 32, 32, 20, 0, M_PI); jgraphics_close_path(g); jgraphics_fill(g); }, 32, 20, {255, 255, 255}},
        {"arc_negative long way", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_move_to(g, 32, 32); jgraphics_arc_negative(g, 32, 32, 20, 0, M_PI / 2); jgraphics_close_path(g); jgraphics_fill(g); }, 20, 20, {0, 0, 0}},
        {"arc_negative skips quarter", [](t_jgraphics *g) { jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_move_to(g, 32, 32); jgraphics_arc_negative(g, 32, 32, 20, 0, M_PI / 2); jgraphics_close_path(g); jgraphics_fill(g); }, 40, 40, {255, 255, 255}},
        {"rotated", [](t_jgraphics *g) { jgraphics_translate(g, 32, 32); jgraphics_rotate(g, M_PI / 2); jgraphics_set_source_rgb(g, 0, 0, 0); jgraphics_rectangle(g, 0, 0, 20, 5); jgraphics_fill(g); }, 30, 42, {0, 0, 0}},
    };
    for (auto &cs : cases) {
        // A new canvas for each row, so that transforms, fill rules and line widths set by one
        // drawing cannot reach the next.
        Canvas c;
        c.white();
        cs.draw(c.g);
        // Two levels of tolerance absorb rounding, for example black at alpha 0.5 over white
        // giving 127 or 128.
        EXPECT_TRUE(near(c.rgb(cs.x, cs.y), cs.want, 2)) << cs.name;
    }
}

TEST(Context, StrokeWidthFollowsUserAndBaseScale)
{
    // Width 2 under scale 3 with a base scale of 2: 12 pixels.
    Canvas c(128, 128, 2.0);
    c.white();
    // The scale is set before the line is built, so it acts on both the points and the pen: y = 10
    // becomes 10 * 3 * 2 = 60 and the half width 1 * 3 * 2 = 6.
    jgraphics_scale(c.g, 3, 3);
    jgraphics_set_source_rgb(c.g, 0, 0, 0);
    jgraphics_set_line_width(c.g, 2);
    jgraphics_move_to(c.g, 0, 10);
    jgraphics_line_to(c.g, 20, 10);
    jgraphics_stroke(c.g);
    // The line sits at y = 60 in pixels, 6 pixels either side.
    EXPECT_TRUE(near(c.rgb(60, 55), {0, 0, 0}));
    // The stroke covers y from 54 to 66, so row 65 is the last dark one. A width that followed
    // only one of the two scales would be 6 or 4 pixels and leave this row white.
    EXPECT_TRUE(near(c.rgb(60, 65), {0, 0, 0}));
    EXPECT_TRUE(near(c.rgb(60, 53), {255, 255, 255}));
    EXPECT_TRUE(near(c.rgb(60, 67), {255, 255, 255}));
}

// Dark runs along row y.
std::vector<std::pair<int, int>> runs(const Canvas &c, int y, int w)
{
    // Each pair is half open: the first dark x and the first light x after it, so {0, 8} means
    // pixels 0 to 7.
    std::vector<std::pair<int, int>> out;
    int start = -1;
    // Goes one step past the last pixel. At x == w the test below counts as light without reading
    // the image, which closes a run that touches the right edge; otherwise that run would be lost.
    for (int x = 0; x <= w; ++x) {
        bool dark = x < w && c.at(x, y).getBrightness() < 0.5f;
        if (dark && start < 0)
            start = x;
        if (!dark && start >= 0) {
            out.push_back({start, x});
            start = -1;
        }
    }
    return out;
}

TEST(Context, DashesAndTheirOffset)
{
    // The pattern is 8 on and 4 off, a period of 12, on a line of 32. The offset is how far into
    // the pattern the line starts: 4 leaves 4 of the first dash, while 10 starts in the gap with 2
    // left, so the first dash is at 2. An offset of -2 is the same place one period earlier. The
    // last dash would end at 34 and is cut at 32.
    struct Case {
        double offset;
        std::vector<std::pair<int, int>> want;
    } cases[] = {
        {0, {{0, 8}, {12, 20}, {24, 32}}},
        {4, {{0, 4}, {8, 16}, {20, 28}}},
        {10, {{2, 10}, {14, 22}, {26, 32}}},
        {-2, {{2, 10}, {14, 22}, {26, 32}}},
    };
    for (auto &cs : cases) {
        Canvas c(32, 16);
        c.white();
        jgraphics_set_source_rgb(c.g, 0, 0, 0);
        jgraphics_set_line_width(c.g, 4);
        double d[2] = {8, 4};
        jgraphics_set_dash(c.g, d, 2, cs.offset);
        // The line is 4 wide around y = 8 and covers rows 6 to 9, so row 8, the one read below, is
        // fully inside it.
        jgraphics_move_to(c.g, 0, 8);
        jgraphics_line_to(c.g, 32, 8);
        jgraphics_stroke(c.g);
        EXPECT_EQ(runs(c, 8, 32), cs.want) << "offset " << cs.offset;
    }
    // No dashes: solid; set_dash(NULL, 0, 5) clears them.
    Canvas c(32, 16);
    c.white();
    double d[2] = {8, 4};
    jgraphics_set_dash(c.g, d, 2, 0);
    // The dashes set just before must be gone. A count of 0 means a solid line, whatever the
    // offset of 5 says.
    jgraphics_set_dash(c.g, nullptr, 0, 5);
    jgraphics_set_source_rgb(c.g, 0, 0, 0);
    jgraphics_set_line_width(c.g, 4);
    jgraphics_move_to(c.g, 0, 8);
    jgraphics_line_to(c.g, 32, 8);
    jgraphics_stroke(c.g);
    EXPECT_EQ(runs(c, 8, 32), (std::vector<std::pair<int, int>>{{0, 32}}));
    // Zero-length dashes only: no endless loop, nothing lost.
    double zeros[2] = {0, 0};
    // The pattern has a total length of 0, so stepping through it never advances along the line.
    // What is exercised is that the stroke returns.
    jgraphics_set_dash(c.g, zeros, 2, 0);
    jgraphics_move_to(c.g, 0, 2);
    jgraphics_line_to(c.g, 32, 2);
    jgraphics_stroke(c.g);
}

TEST(Context, DiagonalHatching)
{
    Canvas c(80, 20);
    c.white();
    jgraphics_set_source_rgb(c.g, 0, 0, 0);
    jgraphics_diagonal_line_fill(c.g, 2, 0, 0, 40, 10);
    // Lines start 5 pixels apart and run down-left at 45 degrees.
    // Pixel centres on x + y = 5 are dark, those half-way to the next line light.
    EXPECT_TRUE(near(c.rgb(4, 0), {0, 0, 0}, 90));
    // Pixel (2, 2) has its centre at (2.5, 2.5), on the same line x + y = 5 as (4, 0), which shows
    // the slope. The wide tolerance of 90 is for antialiasing along the diagonal.
    EXPECT_TRUE(near(c.rgb(2, 2), {0, 0, 0}, 90));
    EXPECT_TRUE(near(c.rgb(7, 0), {255, 255, 255}, 90));
    // The centre (39.5, 0.5) lies on x + y = 40, a multiple of 5, so the hatching reaches the
    // right end of the area.
    EXPECT_TRUE(near(c.rgb(39, 0), {0, 0, 0}, 90));
}

TEST(Context, StateStackAndPathPoints)
{
    Canvas c;
    jgraphics_save(c.g);
    jgraphics_translate(c.g, 10, 10);
    // The point is transformed when it is added, so it is kept as (10, 10).
    jgraphics_move_to(c.g, 0, 0);
    // Restoring brings back the matrix but not the path: the point added since the save survives,
    // and with the translation gone it reads as (10, 10).
    jgraphics_restore(c.g);
    t_jmatrix m;
    jgraphics_get_matrix(c.g, &m);
    EXPECT_EQ(m.x0, 0);
    double x, y;
    jgraphics_get_current_point(c.g, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
    jgraphics_restore(c.g); // empty stack: nothing
    // Conversions through user, device and pixel space.
    Canvas z(32, 32, 2.0);
    // User space goes through the matrix to device space, and device space through the base scale
    // to pixels. The point (1, 1) becomes (6, 1) on the device and (12, 2) on the screen.
    jgraphics_translate(z.g, 5, 0);
    x = 1, y = 1;
    jgraphics_user_to_screen(z.g, &x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 2);
    jgraphics_screen_to_user(z.g, &x, &y);
    EXPECT_EQ(x, 1);
    // The conversions overwrite their arguments, so both coordinates are set afresh before the
    // second round trip.
    x = 1, y = 1;
    jgraphics_user_to_device(z.g, &x, &y);
    EXPECT_EQ(x, 6);
    jgraphics_device_to_user(z.g, &x, &y);
    EXPECT_EQ(x, 1);
}

TEST(Context, PathQueries)
{
    Canvas c;
    jgraphics_rectangle(c.g, 10, 20, 30, 40);
    double x1, y1, x2, y2;
    jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y1, 20);
    EXPECT_EQ(x2, 40);
    EXPECT_EQ(y2, 60);
    EXPECT_EQ(jgraphics_in_fill(c.g, 20, 30), 1);
    EXPECT_EQ(jgraphics_in_fill(c.g, 5, 30), 0);
    // The line at y = 30 crosses the rectangle; the one at y = 0 passes above its top edge at 20
    // and must miss.
    EXPECT_EQ(jgraphics_path_intersects_line(c.g, 0, 30, 100, 30), 1);
    EXPECT_EQ(jgraphics_path_intersects_line(c.g, 0, 0, 100, 0), 0);
    t_jpath *copy = jgraphics_copy_path(c.g);
    // Twice 30 + 40, so the closing edge is part of the length.
    EXPECT_NEAR(jgraphics_path_getlength(copy), 140, 0.01);
    double nx, ny;
    // The return value is the distance from the path's start to the nearest point, which itself
    // comes back in nx and ny. From (10, 60) it is 40 up the left side and 15 along the top to
    // (25, 20), which makes 55.
    double along = jgraphics_path_getnearestpoint(copy, 25, 15, &nx, &ny);
    EXPECT_NEAR(nx, 25, 0.01);
    EXPECT_NEAR(ny, 20, 0.01);
    // The rectangle starts at its bottom-left corner and goes up first.
    EXPECT_NEAR(along, 55, 0.01);
    // The opposite question: 30 units up from (10, 60) is (10, 30).
    jgraphics_path_getpointalongpath(copy, 30, &nx, &ny);
    EXPECT_NEAR(nx, 10, 0.01);
    EXPECT_NEAR(ny, 30, 0.01);
    // The result is the outline of the stroke, a path of its own to be destroyed. At width 4 the
    // left side covers x from 8 to 12, so (11, 40) is inside, while (25, 40) lies in the hollow
    // middle.
    t_jpath *stroked = jgraphics_path_createstroked(copy, 4, JGRAPHICS_LINE_JOIN_MITER, JGRAPHICS_LINE_CAP_BUTT);
    EXPECT_EQ(jgraphics_path_contains(stroked, 11, 40), 1);
    EXPECT_EQ(jgraphics_path_contains(stroked, 25, 40), 0);
    jgraphics_path_destroy(stroked);
    jgraphics_path_destroy(copy);
    jgraphics_path_destroy(nullptr);

    jgraphics_new_path(c.g);
    jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
    // An empty path gives an inverted box, with the minimum far above the maximum, and does
    // overwrite the 10 and 40 left from the earlier call. A caller must check for x1 > x2 before
    // using it as a rectangle.
    EXPECT_EQ(x1, 1e9);
    EXPECT_EQ(x2, -1e9);
    jgraphics_get_current_point(c.g, &x1, &y1);
    EXPECT_EQ(x1, 0);

    // The corner ellipse is clamped to the rectangle.
    jgraphics_rectangle_rounded(c.g, 0, 0, 100, 20, 200, 200);
    jgraphics_fill_extents(c.g, &x1, &y1, &x2, &y2);
    EXPECT_NEAR(x2, 100, 0.01);
    EXPECT_NEAR(y2, 20, 0.01);
    // The rounding must still cut this corner away after the clamp, while the middle stays filled.
    EXPECT_EQ(jgraphics_in_fill(c.g, 1, 1), 0);
    EXPECT_EQ(jgraphics_in_fill(c.g, 50, 10), 1);

    // An arc on a non-empty path joins the current point with a line.
    jgraphics_new_path(c.g);
    jgraphics_move_to(c.g, 0, 0);
    // The arc starts at (10, 0), so the joining line adds 10 to the half circle of about 31.42.
    jgraphics_arc(c.g, 0, 0, 10, 0, M_PI);
    t_jpath *p = jgraphics_copy_path(c.g);
    EXPECT_NEAR(jgraphics_path_getlength(p), 10 + M_PI * 10, 0.05);
    jgraphics_path_destroy(p);
    // Angles beyond a full turn are capped to one.
    jgraphics_new_path(c.g);
    // Uncapped, this would be three and a half turns, about 219.9 long; the cap leaves 62.83. The
    // path is empty here, so no joining line is added.
    jgraphics_arc(c.g, 0, 0, 10, 0, 7 * M_PI);
    p = jgraphics_copy_path(c.g);
    EXPECT_NEAR(jgraphics_path_getlength(p), 2 * M_PI * 10, 0.1);
    jgraphics_path_destroy(p);
}

TEST(Context, PointInRoundedRect)
{
    EXPECT_EQ(jgraphics_ptinroundedrect({0, 0}, {0, 0, 40, 40}, 5, 5), 0);
    EXPECT_EQ(jgraphics_ptinroundedrect({20, 20}, {0, 0, 40, 40}, 5, 5), 1);
    // The right edge does not belong to the rectangle: x = 40 is outside although the height is
    // well clear of the corners. The next point is only 1 from the left edge but at mid-height,
    // where the rounding has no effect.
    EXPECT_EQ(jgraphics_ptinroundedrect({40, 20}, {0, 0, 40, 40}, 5, 5), 0);
    EXPECT_EQ(jgraphics_ptinroundedrect({1, 20}, {0, 0, 40, 40}, 5, 5), 1);
}

TEST(Patterns, GradientsAndSurfaces)
{
    {
        Canvas c(100, 10);
        t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 100, 0);
        EXPECT_EQ(jgraphics_pattern_get_type(p), JGRAPHICS_PATTERN_TYPE_LINEAR);
        EXPECT_EQ(jgraphics_pattern_get_extend(p), 3);
        // Stops in any order: the one at 0 does not replace the first added.
        jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
        jgraphics_set_source(c.g, p);
        jgraphics_pattern_destroy(p); // the source keeps it alive
        jgraphics_paint(c.g);
        EXPECT_TRUE(near(c.rgb(0, 5), {255, 0, 0}, 6));
        // The centre of pixel 50 is at 50.5 of 100, giving about (126, 0, 129), hence the
        // tolerance.
        EXPECT_TRUE(near(c.rgb(50, 5), {128, 0, 127}, 6));
        EXPECT_TRUE(near(c.rgb(99, 5), {0, 0, 255}, 6));
    }
    {
        Canvas c(100, 100);
        // Both radii are 0, yet the fade has a size: the distance between the two points, 40, acts
        // as the radius.
        t_jpattern *p = jgraphics_pattern_create_radial(50, 50, 0, 90, 50, 0);
        EXPECT_EQ(jgraphics_pattern_get_type(p), JGRAPHICS_PATTERN_TYPE_RADIAL);
        jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 1);
        jgraphics_set_source(c.g, p);
        jgraphics_paint(c.g);
        jgraphics_pattern_destroy(p);
        EXPECT_TRUE(near(c.rgb(50, 50), {255, 255, 255}, 8));
        // This pixel is 45 from the centre, beyond the 40 of the fade, and the last colour must
        // continue there.
        EXPECT_TRUE(near(c.rgb(50, 95), {0, 0, 0}, 8));
    }
    {
        // A solid pattern takes no stops.
        t_jpattern *s = jgraphics_pattern_create_rgba(1, 0, 0, 1);
        jgraphics_pattern_add_color_stop_rgba(s, 0.5, 0, 0, 1, 1);
        EXPECT_EQ(jgraphics_pattern_get_type(s), JGRAPHICS_PATTERN_TYPE_SOLID);
        // Same pattern twice: no extra reference.
        Canvas c;
        jgraphics_set_source(c.g, s);
        jgraphics_set_source(c.g, s);
        // One reference is the creator's and one the context's. A count of 3 would mean the second
        // set took a reference without giving up the first, and the pattern would never be freed.
        EXPECT_EQ(s->refcount, 2);
        // Alpha 0.5 then 1 from the same pattern: the second is opaque.
        c.white();
        jgraphics_rectangle(c.g, 0, 0, 10, 10);
        // Preserving keeps the rectangle for the next fill. The alpha must hold for this call
        // only: if it stuck to the pattern, the second fill would leave about (255, 64, 64)
        // instead of pure red.
        jgraphics_fill_preserve_with_alpha(c.g, 0.5);
        jgraphics_fill_preserve(c.g);
        EXPECT_TRUE(near(c.rgb(5, 5), {255, 0, 0}));
        jgraphics_pattern_destroy(s);
    }
    {
        // A surface source set at (10, 5) shows its pixel (0, 0) there.
        t_jsurface *src = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
        src->image.clear(src->image.getBounds(), juce::Colours::blue);
        // One corner pixel in another colour shows a shifted or flipped surface, which a plain
        // blue one would hide.
        src->image.setPixelAt(0, 0, juce::Colours::red);
        Canvas c(32, 32);
        c.white();
        jgraphics_set_source_surface(c.g, src, 10, 5);
        jgraphics_rectangle(c.g, 10, 5, 4, 4);
        jgraphics_fill(c.g);
        EXPECT_TRUE(near(c.rgb(10, 5), {255, 0, 0}));
        EXPECT_TRUE(near(c.rgb(11, 6), {0, 0, 255}));
        EXPECT_TRUE(near(c.rgb(9, 5), {255, 255, 255}));
        jgraphics_surface_destroy(src);
        // The shared checkerboard: white where x + y is odd.
        jgraphics_set_source_shared(c.g, 0);
        jgraphics_paint(c.g);
        EXPECT_TRUE(near(c.rgb(1, 0), {255, 255, 255}));
        EXPECT_TRUE(near(c.rgb(1, 1), {0, 0, 0}));
    }
}

TEST(Groups, DrawingInAGroupIsKept)
{
    // On an image surface context the group covers the image.
    Canvas c(40, 20);
    c.white();
    jgraphics_push_group(c.g);
    EXPECT_EQ(jgraphics_image_surface_get_width(jgraphics_get_group_target(c.g)), 40);
    jgraphics_set_source_rgb(c.g, 1, 0, 0);
    jgraphics_rectangle(c.g, 20, 5, 10, 10);
    jgraphics_fill(c.g);
    // The drawing went to the group's own surface and becomes the source here; the canvas changes
    // only with the paint that follows. Parts of the group never drawn on are clear, so (5, 10)
    // stays white.
    jgraphics_pop_group_to_source(c.g);
    jgraphics_paint(c.g);
    EXPECT_TRUE(near(c.rgb(25, 10), {255, 0, 0}));
    EXPECT_TRUE(near(c.rgb(5, 10), {255, 255, 255}));

    // On a paint call's Graphics with a base scale of 2: 80 x 40, placed back
    // where it was drawn.
    juce::Image img(juce::Image::ARGB, 80, 40, true);
    img.clear(img.getBounds(), juce::Colours::white);
    {
        // The inner block ends this Graphics before img is read back. The context draws through it
        // and is therefore destroyed inside the block.
        juce::Graphics gr(img);
        t_jgraphics *g = jgraphics_create_internal(gr, juce::AffineTransform::scale(2.0f), 40, 20);
        jgraphics_push_group(g);
        t_jsurface *gs = jgraphics_get_group_target(g);
        // The group is sized in pixels, 40 x 20 times the base scale of 2, so it loses no detail.
        EXPECT_EQ(jgraphics_image_surface_get_width(gs), 80);
        EXPECT_EQ(jgraphics_image_surface_get_height(gs), 40);
        jgraphics_set_source_rgb(g, 0, 0, 1);
        jgraphics_rectangle(g, 10, 5, 10, 10);
        jgraphics_fill(g);
        jgraphics_pop_group_to_source(g);
        jgraphics_paint(g);
        jgraphics_push_group(g);
        // This form of pop hands the surface to the caller, who has to destroy it.
        t_jsurface *s = jgraphics_pop_group_surface(g);
        EXPECT_NE(s, nullptr);
        jgraphics_surface_destroy(s);
        jgraphics_destroy(g);
    }
    // The rectangle from (10, 5) to (20, 15) covers pixels 20..40 by 10..30, which holds (30, 20)
    // but not (10, 10). If the scale were applied again when the group is painted, it would start
    // at x = 40 and leave (30, 20) white.
    juce::Colour in = img.getPixelAt(30, 20), out = img.getPixelAt(10, 10);
    EXPECT_TRUE(near({in.getRed(), in.getGreen(), in.getBlue()}, {0, 0, 255}));
    EXPECT_TRUE(near({out.getRed(), out.getGreen(), out.getBlue()}, {255, 255, 255}));
    t_jgraphics *lone = jgraphics_create(nullptr);
    // A pop without a push returns null and leaves the context fit to be destroyed.
    EXPECT_EQ(jgraphics_pop_group(lone), nullptr);
    jgraphics_destroy(lone);
}

} // namespace

} // namespace KIV_TEST_UNIT
