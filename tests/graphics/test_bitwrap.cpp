// Bitmap resampling with the separable filters.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/bitwrap.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

// Owns the pixel bytes and the descriptor that refers to them. Do not resize px or copy the struct
// while w is in use: a copy's w would still refer to the first one's bytes.
struct Bitmap {
    std::vector<unsigned char> px;
    t_bitwrap w{};
    // The buffer has 4 bytes a pixel plus 16 spare, whatever planes and depth say: 7 x 5 gives 156
    // bytes with rows of 28. An odd format therefore changes only the description.
    Bitmap(int width, int height, int planes = 4, int depth = 8)
        : px((size_t)width * (size_t)height * 4 + 16, 0)
    {
        bitwrap_set(&w, px.data(), width, height, width * 4, planes, depth);
    }
    unsigned char *at(int x, int y) { return px.data() + (size_t)y * (size_t)w.rowbytes + (size_t)x * 4; }
};

// The published tables (the Lanczos one written by the build) must be
// exactly what bitwrap_kernelgen makes, after every init.
TEST(Bitwrap, PublishedTablesEqualTheGeneratedOnes)
{
    struct K {
        // The address of the global pointer, not its value, since bitwrap_quit and bitwrap_init
        // change where it points.
        double **table;
        t_bitwrap_filter filter;
        double support;
    };
    const K known[] = {{&bitwrap_lanczos3_kernel, bitwrap_lanczos3_filter, 3},
                       {&bitwrap_mitchell_kernel, bitwrap_mitchell_filter, 2},
                       {&bitwrap_bspline_kernel, bitwrap_bspline_filter, 2},
                       {&bitwrap_bell_kernel, bitwrap_bell_filter, 1.5},
                       {&bitwrap_triangle_kernel, bitwrap_triangle_filter, 1},
                       {&bitwrap_box_kernel, bitwrap_box_filter, 0.5},
                       {&bitwrap_filter_kernel, bitwrap_filter_filter, 1}};
    for (int round = 0; round < 2; ++round) {
        bitwrap_quit();
        for (const K &k : known)
            ASSERT_EQ(*k.table, nullptr);
        bitwrap_init();
        for (const K &k : known) {
            ASSERT_NE(*k.table, nullptr);
            double *want = bitwrap_kernelgen(k.filter, k.support);
            // Tables hold 16384 steps per unit of distance and include the end point: a support of
            // 1.5 gives n = 24576, so 24577 entries are compared.
            const long n = (long)(16384 * k.support);
            long differ = 0;
            for (long i = 0; i <= n; ++i)
                differ += (*k.table)[i] != want[i];
            EXPECT_EQ(differ, 0) << "support " << k.support << " round " << round;
            sysmem_freeptr(want);
        }
    }
    // A second init keeps the tables it has.
    double *kept = bitwrap_lanczos3_kernel;
    bitwrap_init();
    EXPECT_EQ(bitwrap_lanczos3_kernel, kept);
}

TEST(Bitwrap, FiltersAndTables)
{
    bitwrap_init();
    EXPECT_EQ(bitwrap_triangle_kernel[0], 1);
    // An index is the distance times 16384, so this entry is the triangle's edge at 1, and 8192 in
    // the box table is distance 0.5.
    EXPECT_EQ(bitwrap_triangle_kernel[16384], 0);
    EXPECT_EQ(bitwrap_box_kernel[8192], 1);
    EXPECT_EQ(bitwrap_box_filter(0.5), 1);
    EXPECT_EQ(bitwrap_box_filter(-0.5), 0);
    // With both Mitchell parameters at 1/3 the centre value is (6 - 2/3) / 6, which is 16/18.
    EXPECT_NEAR(bitwrap_mitchell_filter(0), 16.0 / 18.0, 1e-12);
    EXPECT_NEAR(bitwrap_lanczos3_filter(1), 0, 1e-12);
    EXPECT_EQ(bitwrap_sinc(0), 1);
    EXPECT_EQ(bitwrap_filter_default(nullptr, nullptr), bitwrap_mitchell_filter);
    double s = 0;
    double *t = nullptr;
    // A known filter overwrites s, 0 on entry, with its own support and hands out the published
    // table itself.
    EXPECT_EQ(bitwrap_filter_support(bitwrap_bell_filter, &s, &t), 0);
    EXPECT_EQ(s, 1.5);
    EXPECT_EQ(t, bitwrap_bell_kernel);
    // Another filter keeps the caller's support and gets a table of its own.
    s = 0.75;
    t = nullptr;
    EXPECT_EQ(bitwrap_filter_support([](double x) { return std::fabs(x) < 0.75 ? 1.0 : 0.0; }, &s, &t), 0);
    EXPECT_EQ(s, 0.75);
    EXPECT_NE(t, nullptr);
    // Every table goes at shut-down; known ones are made again on demand.
    bitwrap_quit();
    EXPECT_EQ(bitwrap_triangle_kernel, nullptr);
    // No bitwrap_init comes first: the lookup alone must rebuild the table and publish it in the
    // global.
    EXPECT_EQ(bitwrap_filter_support(bitwrap_triangle_filter, &s, &t), 0);
    EXPECT_EQ(t, bitwrap_triangle_kernel);
}

TEST(Bitwrap, SameSizeTriangleIsExact)
{
    Bitmap a(7, 5), b(7, 5);
    // The multiplier is odd, so the 156 bytes all differ modulo 256 and a shifted or swapped pixel
    // would show.
    for (size_t i = 0; i < a.px.size(); ++i)
        a.px[i] = (unsigned char)(i * 37);
    // At equal sizes the samples fall on source centres, where the triangle weighs 1 at distance 0
    // and 0 at distance 1, so equality can be exact.
    ASSERT_EQ(bitwrap_interp(&a.w, &b.w, bitwrap_triangle_filter, 1), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(b.at(x, y)[c], a.at(x, y)[c]);
}

TEST(Bitwrap, RefusalsLeaveTheDestination)
{
    Bitmap a(4, 4), b(4, 4);
    // The sources are all zero, so a resample that ran would replace this 77 with 0.
    b.px[0] = 77;
    Bitmap three(4, 4, 3), deep(4, 4, 4, 16);
    EXPECT_EQ(bitwrap_interp(&three.w, &b.w, bitwrap_box_filter, 0.5), -1);
    EXPECT_EQ(bitwrap_interp(&deep.w, &b.w, bitwrap_box_filter, 0.5), -1);
    EXPECT_EQ(bitwrap_interp(&a.w, &b.w, nullptr, 0.5), -1);
    EXPECT_EQ(b.px[0], 77);
    EXPECT_EQ(bitwrap_wrap_gworld(nullptr, &a.w), -1);
    EXPECT_EQ(bitwrap_width_get(nullptr), 0);
    EXPECT_EQ(bitwrap_width_set(nullptr, 3), 1);
}

TEST(Bitwrap, DimensionsOfOneAndStrongShrinking)
{
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{1, 1, 5, 5}, {5, 5, 1, 1}, {1, 8, 6, 3}, {100, 4, 2, 4}, {4, 100, 4, 2}, {300, 300, 3, 3}};
    // Box weights are not normalised at uneven ratios, so only the smooth filters.
    for (t_bitwrap_filter f : {bitwrap_mitchell_filter, bitwrap_lanczos3_filter}) {
        for (auto &c : cases) {
            Bitmap a(c.sw, c.sh), b(c.dw, c.dh);
            // A flat image stays flat whatever the sizes.
            for (int y = 0; y < c.sh; ++y)
                for (int x = 0; x < c.sw; ++x)
                    a.at(x, y)[0] = a.at(x, y)[1] = a.at(x, y)[2] = a.at(x, y)[3] = 200;
            // A support of 0 is accepted for both filters, and the result may stray 3 levels, 197
            // to 203, to allow for rounding.
            ASSERT_EQ(bitwrap_interp(&a.w, &b.w, f, 0), 0);
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    EXPECT_NEAR(b.at(x, y)[1], 200, 3) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        }
    }
}

TEST(Bitwrap, OvershootIsClamped)
{
    // A hard edge rings with Lanczos: values stay within 0..255.
    Bitmap a(8, 1), b(31, 1);
    // Only channel 0 carries the edge; the other bytes keep the constructor's 0.
    for (int x = 0; x < 8; ++x)
        a.at(x, 0)[0] = x < 4 ? 0 : 255;
    ASSERT_EQ(bitwrap_interp(&a.w, &b.w, bitwrap_lanczos3_filter, 3), 0);
    EXPECT_EQ(b.at(0, 0)[0], 0);
    EXPECT_EQ(b.at(30, 0)[0], 255);
}

} // namespace

} // namespace KIV_TEST_UNIT
