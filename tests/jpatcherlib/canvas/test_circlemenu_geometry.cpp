// The circle menu's decisions that need no display: the hot zone at a box's
// left edge, the segment under a point and where a segment's popup goes on
// the screen.
#include <gtest/gtest.h>

#include "jpatcherlib/canvas/CircleMenu.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::CircleMenuComponent;

TEST(CircleMenuGeometry, HotZoneIsTheMiddleHalfOfTheLeftEdge)
{
    struct Case {
        t_rect box;
        t_pt point;
        bool over;
    } cases[] = {
        // 100 x 40 box at (10, 20): 8 units wide, y from 30 up to 50.
        {{10, 20, 100, 40}, {10, 30}, true},
        {{10, 20, 100, 40}, {17.9, 49.9}, true},
        {{10, 20, 100, 40}, {18, 40}, false},
        {{10, 20, 100, 40}, {9.9, 40}, false},
        {{10, 20, 100, 40}, {12, 29.9}, false},
        {{10, 20, 100, 40}, {12, 50}, false},
        // A narrow box: a fifth of its width.
        {{10, 20, 20, 40}, {13.9, 40}, true},
        {{10, 20, 20, 40}, {14, 40}, false},
        // Boxes lower than 8 units have none.
        {{10, 20, 100, 7.9}, {12, 22}, false},
        {{10, 20, 100, 8}, {12, 22}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CircleMenuComponent::isPointOverRect(c.box, c.point), c.over)
            << "box " << c.box.x << "," << c.box.y << " " << c.box.width << "x" << c.box.height << " point "
            << c.point.x << "," << c.point.y;
}

TEST(CircleMenuGeometry, SegmentsRunClockwiseFromTwelveOClock)
{
    struct Case {
        int x, y, segment;
    } cases[] = {
        {24, 4, 0}, {34, 18, 1}, {26, 30, 2}, {10, 30, 3}, {2, 18, 4}, {10, 4, 5},
        // Just either side of twelve o'clock.
        {19, 2, 0}, {17, 2, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CircleMenuComponent::point2Segment(c.x, c.y, 36, 36, 8), c.segment) << c.x << "," << c.y;
}

TEST(CircleMenuGeometry, PopupPositionKeepsTheMenuOnTheWorkArea)
{
    // A 36-pixel ring at zoom 1, a 100 x 60 menu, a 1280 x 800 work area.
    const t_rect area{0, 0, 1280, 800};
    struct Case {
        const char *what;
        int segment;
        double sx, sy;
        int x, y;
        bool warp;
    } cases[] = {
        {"anchored, segment 0", 0, 500, 400, 527, 342, false},
        {"anchored, segment 1", 1, 500, 400, 536, 388, false},
        {"anchored, segment 2", 2, 500, 400, 527, 433, false},
        {"anchored, segment 3", 3, 500, 400, 409, 433, false},
        {"anchored, segment 4", 4, 500, 400, 400, 388, false},
        {"anchored, segment 5", 5, 500, 400, 409, 342, false},
        {"left edge, above the ring", 4, 5, 400, 5, 340, false},
        {"left edge, no room above: below and warp", 5, 5, 20, 5, 56, true},
        {"left edge, no room below: above", 3, 5, 760, 5, 700, false},
        {"right edge, above the ring", 1, 1240, 400, 1175, 340, false},
        {"right edge, no room above: below, no warp", 0, 1240, 20, 1175, 56, false},
        {"bottom edge, right of the ring", 2, 500, 760, 536, 735, false},
        {"bottom edge, left of the ring", 3, 500, 760, 400, 735, false},
        {"top edge, right of the ring", 0, 500, 20, 536, 5, false},
    };
    for (const Case &c : cases) {
        bool warp = !c.warp;
        const auto at = CircleMenuComponent::placePopup(c.segment, c.sx, c.sy, 36, 36, 36, 36, 100, 60, area, warp);
        EXPECT_EQ(at.x, c.x) << c.what;
        EXPECT_EQ(at.y, c.y) << c.what;
        EXPECT_EQ(warp, c.warp) << c.what;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
