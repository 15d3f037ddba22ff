// Each sample drawing of the graphics test box rendered into a 128 x 128
// image, with its colour checked at a known point.
#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "jpatcherlib/graphics/tester_snippets.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;
using gfxtest::near;
using gfxtest::Rgb;

void run(Canvas &c, int index)
{
    c.white();
    jgraphics_set_source_rgba(c.g, 0, 0, 0, 1);
    g_tester_snippets[index](c.g, 128, 128);
}

TEST(Snippets, ColoursAtKnownPoints)
{
    struct Case {
        int index;
        int x, y;
        Rgb want;
        int tolerance;
    } cases[] = {
        {0, 64, 30, {0, 0, 0}, 2},         {0, 30, 30, {255, 255, 255}, 2},  // the square's edge at the centre
        {1, 64, 115, {0, 0, 0}, 30},       {1, 64, 13, {255, 255, 255}, 2},  // arc through the bottom, not the top
        {2, 64, 13, {0, 0, 0}, 30},                                           // the negative arc goes over the top
        {3, 64, 64, {128, 128, 255}, 2},   {4, 32, 90, {255, 133, 133}, 4},
        {5, 32, 38, {0, 0, 255}, 2},       {6, 77, 90, {0, 0, 255}, 2},
        {7, 64, 2, {251, 251, 251}, 8},    {7, 2, 125, {4, 4, 4}, 8},
        {10, 90, 64, {0, 0, 0}, 30},       {11, 28, 64, {0, 0, 0}, 2},
        {11, 32, 23, {255, 255, 255}, 2},  {11, 96, 23, {0, 0, 0}, 2},       // butt and square caps
        {12, 51, 29, {0, 0, 0}, 30},       {13, 70, 24, {0, 0, 0}, 40},
        {14, 13, 64, {255, 0, 0}, 30},     {14, 51, 64, {0, 0, 255}, 30},
        {15, 64, 38, {0, 0, 0}, 2},        {16, 64, 64, {0, 0, 0}, 2},
        {17, 64, 13, {0, 0, 0}, 30},       {17, 3, 3, {255, 255, 255}, 2},
        {18, 64, 64, {128, 128, 0}, 3},    {18, 5, 5, {255, 0, 0}, 2},
        {19, 64, 64, {128, 128, 0}, 3},    {19, 5, 5, {255, 0, 0}, 2},
        {20, 14, 14, {51, 204, 0}, 2},     {20, 64, 64, {255, 255, 255}, 2}, // the even-odd hole
        {21, 64, 0, {0, 0, 0}, 60},        {22, 64, 64, {0, 0, 0}, 2},
        {23, 64, 64, {26, 26, 255}, 2},    {25, 0, 64, {230, 230, 230}, 2},
        {25, 64, 64, {179, 179, 179}, 2},  {27, 30, 64, {0, 0, 0}, 2},
        {27, 10, 10, {255, 255, 255}, 2},
    };
    for (const auto &cs : cases) {
        Canvas c(128, 128);
        run(c, cs.index);
        EXPECT_TRUE(near(c.rgb(cs.x, cs.y), cs.want, cs.tolerance)) << "snippet " << cs.index;
    }
}

TEST(Snippets, TextAndOutlines)
{
    struct Case {
        int index;
        int x, y, w, h;
        int minInk;
    } cases[] = {
        {24, 1, 1, 40, 40, 20},   // text in the top-left cell
        {26, 4, 4, 10, 12, 2},    // a small "f"
        {28, 0, 0, 128, 64, 40},  // "herding cats"
        {28, 0, 64, 128, 64, 40}, // and again, moved down
    };
    for (const auto &cs : cases) {
        Canvas c(128, 128);
        run(c, cs.index);
        int n = 0;
        for (int y = cs.y; y < cs.y + cs.h; ++y)
            for (int x = cs.x; x < cs.x + cs.w; ++x)
                n += c.at(x, y).getRed() < 240;
        EXPECT_GE(n, cs.minInk) << "snippet " << cs.index;
    }
    // The oval and the ellipse coincide: drawn, and in green on top.
    Canvas c(128, 128);
    run(c, 29);
    int green = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            green += c.at(x, y).getGreen() > c.at(x, y).getRed() + 20;
    EXPECT_GT(green, 20);
}

TEST(Snippets, MissingImageIsReported)
{
    kivtest::PostCapture posts;
    for (int index : {8, 9}) {
        Canvas c(128, 128);
        run(c, index);
        EXPECT_TRUE(near(c.rgb(64, 64), {255, 255, 255}));
    }
    bool told = false;
    for (const auto &t : posts.texts())
        told = told || t.find("can't find prototypes1.png") != std::string::npos;
    EXPECT_TRUE(told);
}

} // namespace

} // namespace KIV_TEST_UNIT
