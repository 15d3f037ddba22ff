// The navigator palette's picture size and the view rectangle its zoom
// rectangle asks for.
#include <gtest/gtest.h>

#include "jpatcherlib/windows/navigatepalette_private.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::navigator::prefRect;
using kiv::navigator::setPreferredSize;
using kiv::navigator::visibleRectForZoomBox;

struct PrefCase {
    double prefW, prefH; // 0, 0: never resized
    double w, h;         // the image
    double expectW, expectH;
};

TEST(NavigatorGeometry, PictureSizeKeepsTheImageProportions)
{
    const PrefCase cases[] = {
        {0, 0, 400, 300, 160, 120},   // never resized: 120 high
        {0, 0, 300, 600, 60, 120},    // tall image, still 120 high
        {200, 120, 400, 100, 200, 50}, // resized to 230 x 150: a wide image is 200 wide
        {200, 120, 100, 400, 30, 120}, // a tall image takes the preferred height
        {200, 120, 300, 300, 120, 120}, // a square image is not wide
        {0, 0, 0, 0, 0, 0},           // no picture: nothing shown
        {200, 120, 0, 50, 0, 0},
    };
    for (const PrefCase &c : cases) {
        setPreferredSize(c.prefW, c.prefH);
        double w = -1, h = -1;
        prefRect(c.w, c.h, &w, &h);
        EXPECT_DOUBLE_EQ(w, c.expectW) << c.prefW << " " << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(h, c.expectH) << c.prefW << " " << c.w << "x" << c.h;
    }
    setPreferredSize(0, 0);
}

TEST(NavigatorGeometry, ZoomRectangleKeepsTheSpanProportions)
{
    const t_rect span{-10, 20, 800, 400};
    const double rightHalf[4] = {0.5, 0, 0.5, 0.9}; // the height fraction is not used
    t_rect r{};
    ASSERT_TRUE(visibleRectForZoomBox(span, rightHalf, &r));
    EXPECT_DOUBLE_EQ(r.x, 390);
    EXPECT_DOUBLE_EQ(r.y, 20);
    EXPECT_DOUBLE_EQ(r.width, 400);
    EXPECT_DOUBLE_EQ(r.height, 200);

    const double quarter[4] = {0.25, 0.5, 0.25, 0.25};
    ASSERT_TRUE(visibleRectForZoomBox(span, quarter, &r));
    EXPECT_DOUBLE_EQ(r.x, 190);
    EXPECT_DOUBLE_EQ(r.y, 220);
    EXPECT_DOUBLE_EQ(r.width, 200);
    EXPECT_DOUBLE_EQ(r.height, 100);

    // An empty span gives no rectangle (and no division by zero).
    t_rect untouched{1, 2, 3, 4};
    EXPECT_FALSE(visibleRectForZoomBox(t_rect{0, 0, 0, 0}, quarter, &untouched));
    EXPECT_DOUBLE_EQ(untouched.width, 3);
}

} // namespace

} // namespace KIV_TEST_UNIT
