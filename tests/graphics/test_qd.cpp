// The pen-and-port calls: pen lines and caps, shapes with the pen inset,
// QuickDraw arc angles, open polygons and regions, colour conversions.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "kiv/obj.h"
#include "kiv/qd.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;

// Pairs a canvas with a pen drawing into it. The destructor body frees the pen before the canvas
// member is destroyed, so the pen does not outlive its target.
struct Pen {
    Canvas c;
    t_qd *qd;
    explicit Pen(int w = 32, int h = 32) : c(w, h)
    {
        // A function-local static runs obex_init once, however many Pens the tests create.
        static const bool ready = (obex_init(), true);
        (void)ready;
        qd = qd_new(c.g);
    }
    ~Pen() { object_free(qd); }
    // More than half covered counts as ink, so faint antialiased edges do not.
    bool inked(int x, int y) const { return c.at(x, y).getAlpha() > 128; }
};

TEST(Qd, LinesFromAFreshPen)
{
    Pen p;
    // No MoveTo comes first, so this also pins the start of a fresh pen at 0, 0.
    qd_LineTo(p.qd, 10, 0);
    for (int x = 0; x <= 10; ++x)
        EXPECT_TRUE(p.inked(x, 0)) << x;
    EXPECT_FALSE(p.inked(11, 0));
    EXPECT_FALSE(p.inked(5, 1));
    EXPECT_EQ(jgraphics_get_line_cap(p.c.g), JGRAPHICS_LINE_CAP_SQUARE);
    EXPECT_EQ(jgraphics_get_line_width(p.c.g), 1.0);
    double x = 0, y = 0;
    qd_GetPenLoc(p.qd, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);

    // Line is relative: from 10, 0 it runs to 15, 5, which passes through 13, 3.
    qd_Line(p.qd, 5, 5);
    EXPECT_EQ(jgraphics_get_line_cap(p.c.g), JGRAPHICS_LINE_CAP_ROUND) << "a diagonal gets round caps";
    EXPECT_TRUE(p.inked(13, 3));
}

TEST(Qd, ShapesAndArcAngles)
{
    {
        // Pen width 2: the oval is inset by 1 on every side.
        Pen p;
        qd_PenSize(p.qd, 2, 2);
        Rect r;
        qd_SetRect(&r, 0, 0, 20, 10);
        qd_FrameOval(p.qd, &r);
        EXPECT_EQ(jgraphics_get_line_width(p.c.g), 2.0);
        // The outline is centred on the inset oval and 2 wide, so at mid-height it covers x 0 to 2
        // and 18 to 20.
        EXPECT_TRUE(p.inked(1, 5));
        EXPECT_TRUE(p.inked(18, 5));
        EXPECT_FALSE(p.inked(10, 5)) << "framed, not filled";
        EXPECT_FALSE(p.inked(21, 5));
    }
    {
        // 0 at the top, clockwise: start 0, arc 90 is the upper-right quarter.
        Pen p;
        Rect r;
        qd_SetRect(&r, 0, 0, 30, 30);
        qd_PaintArc(p.qd, &r, 0, 90);
        // The centre is 15, 15 and each probe sits in a different quarter.
        EXPECT_TRUE(p.inked(20, 10));
        EXPECT_FALSE(p.inked(10, 10));
        EXPECT_FALSE(p.inked(20, 20));
        EXPECT_FALSE(p.inked(10, 20));
    }
    {
        Pen p;
        t_jrgba red{1, 0, 0, 1}, blue{0, 0, 1, 1};
        qd_SetForeJColor(p.qd, &red);
        qd_SetBackJColor(p.qd, &blue);
        Rect r;
        qd_SetRect(&r, 0, 0, 10, 10);
        qd_EraseRect(p.qd, &r);
        EXPECT_EQ(p.c.at(5, 5).getBlue(), 255);
        // The second rectangle spans x 15 to 25, clear of the erased one.
        qd_OffsetRect(&r, 15, 0);
        qd_PaintRect(p.qd, &r);
        EXPECT_EQ(p.c.at(20, 5).getRed(), 255) << "erasing left the source at the foreground";
    }
}

TEST(Qd, OpenShapesCollectThePath)
{
    Pen p;
    qd_OpenPoly(p.qd);
    qd_OpenRgn(p.qd);   // something is open: nothing happens
    EXPECT_EQ(p.qd->openshape, 1);
    qd_MoveTo(p.qd, 2, 2);
    qd_LineTo(p.qd, 20, 2);
    qd_LineTo(p.qd, 20, 20);
    EXPECT_FALSE(p.inked(10, 2)) << "lines go into the path";
    EXPECT_EQ(qd_CloseRgn(p.qd), nullptr);
    EXPECT_EQ(p.qd->openshape, 1) << "a mismatched close leaves the polygon open";
    t_jpath *poly = qd_ClosePoly(p.qd);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(p.qd->openshape, 0);
    qd_PaintPoly(p.qd, poly);
    // Painting closes the path from 20, 20 back to 2, 2, so only the side above that diagonal is
    // filled.
    EXPECT_TRUE(p.inked(15, 5));
    EXPECT_FALSE(p.inked(5, 15));
    qd_KillPoly(p.qd, poly);
}

TEST(Qd, ConversionsTable)
{
    RGBColor rgb{65535, 32768, 0};
    t_jrgba c;
    qd_RGBColorToJRGBA(&rgb, &c);
    EXPECT_EQ(c.red, 1.0);
    // 32768 / 65535 is 0.500008: the divisor is 65535, not 65536.
    EXPECT_NEAR(c.green, 0.500008, 1e-6);
    EXPECT_EQ(c.alpha, 1.0);
    Pen p;
    qd_RGBForeColor(p.qd, &rgb);
    RGBColor back{};
    qd_GetForeColor(p.qd, &back);
    EXPECT_EQ(back.red, 65535);
    EXPECT_EQ(back.green, 32768);
    EXPECT_EQ(back.blue, 0);

    // Components outside 0..1 clamp instead of wrapping in 16 bits.
    struct Case {
        double in;
        unsigned short out;
    } cases[] = {{1.5, 65535}, {-0.2, 0}, {std::nan(""), 0}, {0.5, 32768}, {1e300, 65535}};
    // 0.5 * 65535 is 32767.5, which has to round up to 32768. NaN fails every comparison, so a
    // clamp needs care to turn it into 0.
    for (auto &k : cases) {
        t_jrgba j{k.in, k.in, k.in, 1};
        RGBColor r{};
        qd_JRGBAToRGBColor(&j, &r);
        EXPECT_EQ(r.red, k.out) << k.in;
    }

    t_rect t{1.7, 0, 2.6, 3};
    Rect r;
    qd_TRectToRect(&t, &r);
    EXPECT_EQ(r.left, 1);
    // The right edge comes from 1.7 + 2.6 = 4.3; adding a truncated width to a truncated left
    // would give 3.
    EXPECT_EQ(r.right, 4);
    Point pt{5, 7};   // v 5, h 7
    const Rect corner{0, 0, 5, 7};   // top, left, bottom, right
    // The point lies exactly on the bottom and right edges and still counts as inside.
    EXPECT_TRUE(qd_PtInRect(pt, &corner) != 0);
    t_pt tp;
    qd_PointToTPt(pt, &tp);
    EXPECT_EQ(tp.x, 7);
    EXPECT_EQ(tp.y, 5);
    t_rect u{0, 0, 10, 10};
    EXPECT_TRUE(qd_TPtInTRect(&u, 10, 10)) << "edges included";
    // Each side moves in, so the size shrinks by twice the inset: 10 - 4 = 6 wide and 10 - 2 = 8
    // high.
    qd_InsetTRect(&u, 2, 1);
    const t_rect want{2, 1, 6, 8};
    EXPECT_TRUE(qd_EqualTRect(&u, &want));
}

} // namespace

} // namespace KIV_TEST_UNIT
