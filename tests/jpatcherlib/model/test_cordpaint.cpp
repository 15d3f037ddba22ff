// Cord drawing: the path a cord builds (curve, polyline, rounded corners,
// bounds), the pixels its looks leave in an image, the paint method
// registry, the curved-cord preference with its animation, and "pulsate".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/jpatchlinepaint.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/jpatcherview.h"
#include "jpatcherlib/model/patchline_paint_internal.h"
#include "tests/graphics/graphics_probe.h"
#include "tests/jpatcherlib/model/notify_view.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;
using gfxtest::near;
using gfxtest::Rgb;

struct Node {
    t_object ob;
    void *obex;
    t_outlet *out;
};

// Takes every message, so that outlets of any type connect to it.
void node_anything(Node *, symbol *, long, t_atom *) {}

t_class *nodeClass()
{
    static t_class *c = nullptr;
    if (c)
        return c;
    c = class_new("cordpainttestnode", nullptr, nullptr, long(sizeof(Node)), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(node_anything)), "anything", A_GIMME, 0);
    class_obexoffset_set(c, long(offsetof(Node, obex)));
    class_register(CLASS_NOBOX, c);
    return c;
}

// Sets the curved-cord flag without leaving an animation running.
void setCurved(long v)
{
    t_atom a;
    atom_setlong(&a, v);
    jpatchline_attrset_patchline_curved(nullptr, nullptr, 1, &a);
    if (t_jpatchlineanimator *an = jpatchline_animator()) {
        an->start = 0;
        an->progress = 1;
    }
}

// Collects the kinds of the path's segments ("m", "l", "q", "c", "z").
std::string shape(const juce::Path &p)
{
    std::string s;
    juce::Path::Iterator it(p);
    while (it.next()) {
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath: s += 'm'; break;
        case juce::Path::Iterator::lineTo: s += 'l'; break;
        case juce::Path::Iterator::quadraticTo: s += 'q'; break;
        case juce::Path::Iterator::cubicTo: s += 'c'; break;
        case juce::Path::Iterator::closePath: s += 'z'; break;
        }
    }
    return s;
}
std::string shape(t_jpath *p) { return shape(*juce_path(p)); }

struct CordPaint : ::testing::Test {
    t_object *patcher = nullptr;
    std::vector<t_jbox *> boxes;
    std::vector<Node *> nodes;
    std::vector<std::string> log;
    notifytest::View *view = nullptr;
    // Cords paint with the context of a real view; its own patcher stays
    // empty, so it makes no components for the test's hand-made boxes.
    t_object *paintPatcher = nullptr;
    t_object *paintView = nullptr;

    void SetUp() override
    {
        jpatcher_initclass();
        jpatchline_initclass();
        patcherview_initclass();
        juce::MessageManager::getInstance();
        setCurved(1);
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        view = notifytest::addView(patcher, &log);
        paintPatcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(paintPatcher, nullptr);
        jpatcher_pop(paintPatcher, 0);
        t_atom av[2];
        atom_setobj(av, paintPatcher);
        atom_setsym(av + 1, gensym(""));
        paintView = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 2, av));
        ASSERT_NE(paintView, nullptr);
    }

    void TearDown() override
    {
        setCurved(1);
        if (paintPatcher)
            object_free(paintPatcher); // and its view
        if (!patcher)
            return;
        for (t_jbox *b : boxes)
            jpatcher_freeconnectedlines(patcher, ob(b));
        for (t_jbox *b : boxes)
            linklist_chuckobject(reinterpret_cast<t_jpatcher *>(patcher)->boxlist, b);
        object_free(&view->ob);
        object_free(patcher);
        for (Node *n : nodes)
            object_free(n);
        for (t_jbox *b : boxes)
            std::free(b);
    }

    t_jpatcher *pp() { return reinterpret_cast<t_jpatcher *>(patcher); }
    t_object *ob(t_jbox *b) { return reinterpret_cast<t_object *>(b); }

    // A box with one inlet and one outlet of the given type at (x, y), 40 x 20.
    t_jbox *box(double x, double y, const char *type = nullptr)
    {
        auto *n = static_cast<Node *>(object_alloc(nodeClass()));
        n->out = outlet_new(n, nullptr);
        n->out->o_type = type ? gensym(type) : nullptr;
        nodes.push_back(n);
        auto *b = static_cast<t_jbox *>(std::calloc(1, sizeof(t_jbox)));
        b->object = &n->ob;
        b->b_ob.o_messlist = n->ob.o_messlist;
        b->b_ob.o_magic = OB_MAGIC;
        b->b_ob.o_inlet = n->ob.o_inlet;
        b->b_ob.o_outlet = n->ob.o_outlet;
        b->drawfirstin = 1;
        b->patcher = patcher;
        b->id = gensym(("obj-" + std::to_string(boxes.size() + 1)).c_str());
        b->varname = gensym("");
        b->patching_rect = {x, y, 40.0, 20.0};
        object_obex_store(n, gensym("#B"), reinterpret_cast<t_object *>(b));
        linklist_append(pp()->boxlist, b);
        boxes.push_back(b);
        return b;
    }

    t_jpatchline *cord(t_jbox *from, t_jbox *to)
    {
        jpatcher_connectobj(patcher, ob(from), 0, ob(to), 0, 0, 0);
        return jpatcher_getpatchline(patcher, ob(from), 0, ob(to), 0);
    }

    // Paints the cord into a fresh white (or bg) image through the view.
    void paint(Canvas &c, t_jpatchline *x, long selected = 0, Rgb bg = {255, 255, 255})
    {
        c.surface->image.clear(c.surface->image.getBounds(),
                               juce::Colour((juce::uint8)bg.r, (juce::uint8)bg.g, (juce::uint8)bg.b));
        patcherview_set_jgraphics(paintView, c.g);
        object_method(x, gensym("paint"), paintView, (void *)(intptr_t)selected, (void *)0);
        patcherview_set_jgraphics(paintView, nullptr);
    }
};

long startX(t_jpatchline *x)
{
    double px = 0, py = 0;
    jpatchline_getstartpoint(x, &px, &py);
    return long(px);
}

// ---- The curve ----

TEST(CordCurve, ControlPointsLeaveDownwardsAndBendSidewaysWhenRising)
{
    // Expected control points worked out from the curve's rules: control
    // heights at 100 * a below the start and above the end, a scaled down
    // for short drops; a rising cord pulls its control points sideways by
    // min(30, 2a|dx|, climb).
    struct Case {
        const char *name;
        double a, h, x1, y1, x2, y2;
        double c1x, c1y, c2x, c2y, ex, ey;
    } cases[] = {
        {"long drop", 0.3, 0.5, 10.7, 20.2, 50.9, 220.0, 10.5, 50.5, 50.5, 190.5, 50.5, 220.5},
        {"short drop scales a", 0.3, 0, 0, 0, 40, 50, 0, 22, 40, 27, 40, 50},
        {"rising to the right", 0.3, 0, 0, 200, 100, 100, 30, 230, 70, 70, 100, 100},
        {"rising by less than 30", 0.3, 0, 100, 110, 10, 100, 90, 120, 20, 89, 10, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_jgraphics *g = jgraphics_create(nullptr);
        jgraphics_move_to(g, c.x1, c.y1);
        jpatchline_curveto(g, c.a, c.h, c.x1, c.y1, c.x2, c.y2);
        juce::Path::Iterator it(g->path);
        ASSERT_TRUE(it.next());
        ASSERT_TRUE(it.next());
        ASSERT_EQ(it.elementType, juce::Path::Iterator::cubicTo);
        EXPECT_FLOAT_EQ(it.x1, c.c1x);
        EXPECT_FLOAT_EQ(it.y1, c.c1y);
        EXPECT_FLOAT_EQ(it.x2, c.c2x);
        EXPECT_FLOAT_EQ(it.y2, c.c2y);
        EXPECT_FLOAT_EQ(it.x3, c.ex);
        EXPECT_FLOAT_EQ(it.y3, c.ey);
        jgraphics_destroy(g);
    }
    // Equal x or equal y: a straight line to the point as given.
    t_jgraphics *g = jgraphics_create(nullptr);
    jgraphics_move_to(g, 10, 10);
    jpatchline_curveto(g, 0.3, 0.5, 10, 10, 10, 80.25);
    EXPECT_EQ(shape(g->path), "ml");
    EXPECT_FLOAT_EQ(g->path.getCurrentPosition().y, 80.25f);
    jgraphics_destroy(g);
}

// ---- Path and bounds ----

TEST_F(CordPaint, PathIsOneCurveOrOneSegmentAndPolylinesRoundTheirCorners)
{
    t_jbox *a = box(10, 10), *b = box(150, 200);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);

    EXPECT_EQ(shape(jpatchline_getpath(x)), "mc") << "curved: one Bezier curve";
    setCurved(0);
    jpatchline_notifychanged(x);
    EXPECT_EQ(shape(jpatchline_getpath(x)), "ml") << "straight: one segment";

    // With midpoints: a polyline whose corner is rounded, 15 when curved, 3
    // when straight (a radius r keeps the path about r * 0.3 off the corner).
    t_atom pts[2];
    atom_setfloat(pts, 150);
    atom_setfloat(pts + 1, 100);
    t_dictionary *d = dictionary_new();
    dictionary_appendatoms(d, gensym("midpoints"), 2, pts);
    jpatchline_applydictionary(x, d);
    object_free(d);
    // The corner at the midpoint (150.5, 100.5) after the half-pixel offset.
    const double cornerx = 150.5, cornery = 100.5;
    for (long curved : {0L, 1L}) {
        setCurved(curved);
        jpatchline_notifychanged(x);
        double nx = 0, ny = 0;
        jgraphics_path_getnearestpoint(jpatchline_getpath(x), cornerx, cornery, &nx, &ny);
        const double gap = std::hypot(nx - cornerx, ny - cornery);
        if (curved)
            EXPECT_GT(gap, 2.5) << "radius 15";
        else
            EXPECT_LT(gap, 1.5) << "radius 3";
        EXPECT_EQ(shape(jpatchline_getpath(x)).substr(0, 2), "ml") << "a polyline";
    }
}

TEST_F(CordPaint, VerticalCordIsStraightEvenWhenCurved)
{
    t_jbox *a = box(10, 10), *b = box(10, 200);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(shape(jpatchline_getpath(x)), "ml");
}

TEST_F(CordPaint, BoundsAreThePathGrownByTwoAndFollowChanges)
{
    t_jbox *a = box(10, 10), *b = box(150, 200);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    setCurved(0);
    jpatchline_notifychanged(x);
    double sx, sy, ex, ey;
    ASSERT_EQ(jpatchline_getstartpoint(x, &sx, &sy), 0);
    ASSERT_EQ(jpatchline_getendpoint(x, &ex, &ey), 0);
    t_rect r{};
    object_method(x, gensym("getbounds"), &r);
    // A straight cord runs from the truncated start to the truncated end,
    // each plus half a pixel.
    EXPECT_NEAR(r.x, std::trunc(sx) + 0.5 - 2, 0.01);
    EXPECT_NEAR(r.y, std::trunc(sy) + 0.5 - 2, 0.01);
    EXPECT_NEAR(r.width, std::trunc(ex) - std::trunc(sx) + 4, 0.01);
    EXPECT_NEAR(r.height, std::trunc(ey) - std::trunc(sy) + 4, 0.01);

    // Moving the destination box and telling the cord rebuilds the bounds.
    b->patching_rect.y += 100;
    jpatchline_notifychanged(x);
    jpatchline_getbounds(x, &r);
    EXPECT_NEAR(r.height, std::trunc(ey) + 100 - std::trunc(sy) + 4, 0.01);

    // Null cord or rectangle: nothing happens.
    jpatchline_getbounds(nullptr, &r);
    jpatchline_getbounds(x, nullptr);
    EXPECT_EQ(jpatchline_getpath(nullptr), nullptr);
}

TEST_F(CordPaint, PaintingKeepsTheCachedPathUntilTheCurvingChanges)
{
    t_jbox *a = box(10, 10), *b = box(150, 200);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    Canvas c(300, 300);
    paint(c, x);
    t_rect before{}, after{};
    jpatchline_getbounds(x, &before);
    // A move nobody told the cord about: painting draws the kept path.
    b->patching_rect.y += 50;
    paint(c, x);
    jpatchline_getbounds(x, &after);
    EXPECT_DOUBLE_EQ(after.height, before.height) << "not rebuilt";
    // A change of the curved flag rebuilds at the next paint.
    setCurved(0);
    paint(c, x);
    jpatchline_getbounds(x, &after);
    EXPECT_NEAR(after.height, before.height + 50, 1.0);
    EXPECT_EQ(shape(jpatchline_getpath(x)), "ml");
}

TEST_F(CordPaint, CordWithoutStartPointHasAnEmptyPath)
{
    t_jbox *a = box(10, 10), *b = box(150, 200);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    x->outletnum = 5; // no such outlet: no start point
    jpatchline_notifychanged(x);
    t_rect r{};
    jpatchline_getbounds(x, &r);
    EXPECT_EQ(shape(jpatchline_getpath(x)), "");
    EXPECT_DOUBLE_EQ(r.x, -2);
    EXPECT_DOUBLE_EQ(r.y, -2);
    EXPECT_DOUBLE_EQ(r.width, 4);
    EXPECT_DOUBLE_EQ(r.height, 4);
    x->outletnum = 0;
}

// ---- Pixels ----

TEST_F(CordPaint, DefaultLookIsTheCordColourOverTheBackground)
{
    // A straight vertical cord: the body is 2 pixels wide around x + 0.5, so
    // the column of the truncated x is pure body colour (.8 .8 .8 .9).
    t_jbox *a = box(10, 10), *b = box(10, 150);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    const int cx = int(startX(x));
    for (Rgb bg : {Rgb{255, 255, 255}, Rgb{0, 0, 0}, Rgb{51, 102, 153}}) {
        Canvas c(200, 200);
        paint(c, x, 0, bg);
        auto mix = [](int b) { return int(std::lround(0.9 * 204 + 0.1 * b)); };
        EXPECT_TRUE(near(c.rgb(cx, 80), {mix(bg.r), mix(bg.g), mix(bg.b)}, 2));
        EXPECT_TRUE(near(c.rgb(cx + 6, 80), bg, 0)) << "nothing beside the cord";
    }
    // A custom colour replaces the patcher's default.
    t_jrgba red{1, 0, 0, 1};
    jpatchline_setcolor(x, &red);
    Canvas c(200, 200);
    paint(c, x);
    EXPECT_TRUE(near(c.rgb(cx, 80), {255, 0, 0}, 2));
}

TEST_F(CordPaint, SelectionBandUnlessEditing)
{
    t_jbox *a = box(10, 10), *b = box(10, 150);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    const int cx = int(startX(x));
    // Two pixels beside the centre: outside the 2-pixel body, inside the
    // 5-pixel band of (0, .2, .8, .35) over white.
    const Rgb band{166, 184, 237};
    Canvas c(200, 200);
    paint(c, x, 1);
    EXPECT_TRUE(near(c.rgb(cx + 2, 80), band, 2));
    paint(c, x, 0);
    EXPECT_TRUE(near(c.rgb(cx + 2, 80), {255, 255, 255}, 0));
    x->editactive = 1;
    paint(c, x, 1);
    EXPECT_TRUE(near(c.rgb(cx + 2, 80), {255, 255, 255}, 0)) << "no band while edited";
    x->editactive = 0;
}

TEST_F(CordPaint, NothingIsDrawnWithoutTheViewsContext)
{
    t_jbox *a = box(10, 10), *b = box(10, 150);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    Canvas c(200, 200);
    c.white();
    jpatchline_paint(x, paintView, 1, 0); // the view is not painting
    jpatchline_paint(x, &view->ob, 1, 0); // not a view at all
    jpatchline_paint(x, nullptr, 1, 0);
    EXPECT_EQ(c.ink(0, 0, 200, 200), 0);
    EXPECT_TRUE(near(c.rgb(int(startX(x)), 80), {255, 255, 255}, 0));
}

// How much of the rows y0..y1 of column cx shows the "on" colour rather
// than the "off" one (rows on a dash boundary count by their blend), and the
// farthest any row is from a blend of the two.
struct Coverage {
    double on = 0;
    double stray = 0;
};
Coverage coverage(const Canvas &c, int cx, int y0, int y1, Rgb on, Rgb off)
{
    const double d[3] = {double(on.r - off.r), double(on.g - off.g), double(on.b - off.b)};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    Coverage r;
    for (int y = y0; y < y1; ++y) {
        Rgb p = c.rgb(cx, y);
        const double q[3] = {double(p.r - off.r), double(p.g - off.g), double(p.b - off.b)};
        double t = std::clamp((q[0] * d[0] + q[1] * d[1] + q[2] * d[2]) / dd, 0.0, 1.0);
        r.on += t;
        double e = 0;
        for (int k = 0; k < 3; ++k)
            e = std::max(e, std::fabs(q[k] - t * d[k]));
        r.stray = std::max(r.stray, e);
    }
    r.on /= (y1 - y0);
    return r;
}

Rgb toRgb(const t_jrgba &k)
{
    auto c = juce::Colour::fromFloatRGBA(float(k.red), float(k.green), float(k.blue), float(k.alpha));
    auto over = juce::Colours::white.overlaidWith(c);
    return {over.getRed(), over.getGreen(), over.getBlue()};
}

Rgb contrastOf(const t_jrgba &k)
{
    auto c = juce::Colour::fromFloatRGBA(float(k.red), float(k.green), float(k.blue), float(k.alpha)).contrasting(0.75f);
    auto over = juce::Colours::white.overlaidWith(c);
    return {over.getRed(), over.getGreen(), over.getBlue()};
}

TEST_F(CordPaint, TypedLooksAreDashedInTheirColours)
{
    setCurved(0);
    struct Case {
        const char *type;
        t_jrgba color; // the type's colour without a custom colour
        bool colorOn;  // the dashes ("on" parts) are drawn in the cord colour
        double on, off;
    } cases[] = {
        {"signal", pp()->default_sigplcolor, false, 2, 4},
        {"rvx_matrix", pp()->default_matrixplcolor, true, 4, 2},
        {"rvx_gl_texture", {142 / 255.0, 198 / 255.0, 243 / 255.0, 1}, true, 4, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        t_jbox *a = box(10, 10, k.type), *b = box(10, 150);
        t_jpatchline *x = cord(a, b);
        ASSERT_NE(x, nullptr);
        const int cx = int(startX(x));
        Canvas c(200, 200);
        paint(c, x);
        const Rgb color = toRgb(k.color), contrast = contrastOf(k.color);
        // 60 rows: ten whole dash periods.
        Coverage r = k.colorOn ? coverage(c, cx, 40, 100, color, contrast) : coverage(c, cx, 40, 100, contrast, color);
        EXPECT_LE(r.stray, 6) << "every row is the two colours or a blend of them";
        EXPECT_NEAR(r.on, k.on / (k.on + k.off), 0.05);

        // A custom colour replaces the type's.
        t_jrgba green{0, 0.6, 0, 1};
        jpatchline_setcolor(x, &green);
        paint(c, x);
        Coverage g = k.colorOn ? coverage(c, cx, 40, 100, toRgb(green), contrastOf(green))
                               : coverage(c, cx, 40, 100, contrastOf(green), toRgb(green));
        EXPECT_LE(g.stray, 6);
        EXPECT_NEAR(g.on, k.on / (k.on + k.off), 0.05);
        jpatcher_freeconnectedlines(patcher, ob(a));
    }
}

// What a cord draws is built from its path once and kept: after a move, a
// width or colour change, a zoom or a fractional offset, it draws what a
// cord made afresh there draws.
TEST_F(CordPaint, KeptDrawingFollowsMovesWidthsColoursAndZoom)
{
    auto same = [](const Canvas &p, const Canvas &q) {
        const auto &a = p.surface->image, &b = q.surface->image;
        int differ = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differ += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return differ;
    };
    for (const char *type : {(const char *)nullptr, "signal"}) {
        SCOPED_TRACE(type ? type : "default");
        // Short, as most cords are: its drawing is kept as pixels.
        t_jbox *a = box(10, 10, type), *b = box(30, 40);
        t_jpatchline *x = cord(a, b);
        ASSERT_NE(x, nullptr);
        // Each look is painted twice: the second paint draws what the first kept.
        auto paint2 = [&](Canvas &c, t_jpatchline *y) {
            paint(c, y);
            paint(c, y);
        };
        Canvas first(300, 300);
        paint2(first, x);
        // A fresh cord between boxes where a and b are now, painted at zoom.
        auto fresh = [&](Canvas &c) {
            t_jbox *a2 = box(a->patching_rect.x, a->patching_rect.y, type);
            t_jbox *b2 = box(b->patching_rect.x, b->patching_rect.y);
            t_jpatchline *y = cord(a2, b2);
            ASSERT_NE(y, nullptr);
            paint2(c, y);
            jpatcher_freeconnectedlines(patcher, ob(a2));
        };

        b->patching_rect.x += 10;
        b->patching_rect.y += 8;
        jpatchline_notifychanged(x);
        Canvas moved(300, 300), movedRef(300, 300);
        paint2(moved, x);
        fresh(movedRef);
        EXPECT_GT(same(first, moved), 0) << "the move shows";
        EXPECT_EQ(same(moved, movedRef), 0);

        // The patcher's colours change; the cord's path stays.
        const t_jrgba plain = pp()->default_plcolor, signal = pp()->default_sigplcolor;
        pp()->default_plcolor = pp()->default_sigplcolor = t_jrgba{1, 0, 0, 1};
        Canvas recolored(300, 300), recoloredRef(300, 300);
        paint2(recolored, x);
        fresh(recoloredRef);
        EXPECT_GT(same(moved, recolored), 0) << "the colour shows";
        EXPECT_EQ(same(recolored, recoloredRef), 0);

        pp()->default_plcolor = plain;
        pp()->default_sigplcolor = signal;

        const double width = pp()->cordwidth, outline = pp()->cordoutlinewidth;
        pp()->cordwidth = 7;
        pp()->cordoutlinewidth = 1.5;
        Canvas wide(300, 300), wideRef(300, 300);
        paint2(wide, x);
        fresh(wideRef);
        EXPECT_GT(same(moved, wide), 0) << "the new widths show";
        EXPECT_EQ(same(wide, wideRef), 0);
        pp()->cordwidth = width;
        pp()->cordoutlinewidth = outline;

        Canvas zoomed(600, 600, 2.0), zoomedRef(600, 600, 2.0);
        paint2(zoomed, x);
        fresh(zoomedRef);
        EXPECT_EQ(same(zoomed, zoomedRef), 0);

        Canvas shifted(600, 600, 2.0), shiftedRef(600, 600, 2.0);
        jgraphics_translate(shifted.g, 0.25, 0.5);
        jgraphics_translate(shiftedRef.g, 0.25, 0.5);
        paint2(shifted, x);
        fresh(shiftedRef);
        EXPECT_EQ(same(shifted, shiftedRef), 0);
        EXPECT_GT(same(zoomed, shifted), 0) << "the offset shows";
        jpatcher_freeconnectedlines(patcher, ob(a));
    }
}

// ---- Paint methods ----

std::vector<std::string> &painted()
{
    static std::vector<std::string> v;
    return v;
}
void paintA(t_jpatchline *, t_object *, long, long) { painted().push_back("A"); }
void paintB(t_jpatchline *, t_object *, long, long) { painted().push_back("B"); }

TEST_F(CordPaint, ReregisteringKeepsTheRecordACordStillHolds)
{
    ASSERT_EQ(jpatchline_addpaintmethod(gensym("cordpainttest_a"), paintA, 3, 3), 0);
    EXPECT_EQ(jpatchline_addpaintmethod(nullptr, paintA, 0, 0), -1);
    EXPECT_EQ(jpatchline_addpaintmethod(gensym("cordpainttest_a"), nullptr, 0, 0), -1);
    t_jbox *a = box(10, 10, "cordpainttest_a"), *b = box(10, 150);
    t_jpatchline *old = cord(a, b);
    ASSERT_NE(old, nullptr);
    Canvas c(200, 200);
    painted().clear();
    paint(c, old);
    EXPECT_EQ(painted(), std::vector<std::string>{"A"});

    // A second registration replaces the first for new choices; the cord
    // connected earlier still draws with what it chose (its record is alive).
    ASSERT_EQ(jpatchline_addpaintmethod(gensym("cordpainttest_a"), paintB, 3, 3), 0);
    t_jbox *a2 = box(100, 10, "cordpainttest_a"), *b2 = box(100, 150);
    t_jpatchline *fresh = cord(a2, b2);
    painted().clear();
    paint(c, old);
    paint(c, fresh);
    EXPECT_EQ(painted(), (std::vector<std::string>{"A", "B"}));

    // Choosing again takes the new one.
    jpatchline_initpaintmethod(old);
    painted().clear();
    paint(c, old);
    EXPECT_EQ(painted(), std::vector<std::string>{"B"});
}

TEST_F(CordPaint, DefaultPaintMethodOnlyForCordsWithoutType)
{
    ASSERT_EQ(jpatchline_addpaintmethod(gensym("cordpainttest_def"), paintA, 3, 3), 0);
    Canvas c(200, 200);
    // A typeless outlet: "defpaintmethod" chooses the look at once.
    t_jbox *a = box(10, 10), *b = box(10, 150);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    t_atom s;
    atom_setsym(&s, gensym("cordpainttest_def"));
    object_attr_setvalueof(x, gensym("defpaintmethod"), 1, &s);
    painted().clear();
    paint(c, x);
    EXPECT_EQ(painted(), std::vector<std::string>{"A"});

    // A type with no paint method: the default look, defpaintmethod unread.
    t_jbox *a2 = box(100, 10, "cordpainttest_unregistered"), *b2 = box(100, 150);
    t_jpatchline *y = cord(a2, b2);
    object_attr_setvalueof(y, gensym("defpaintmethod"), 1, &s);
    painted().clear();
    paint(c, y);
    EXPECT_TRUE(painted().empty());
    EXPECT_TRUE(near(c.rgb(int(startX(y)), 80), {209, 209, 209}, 2)) << "drawn in the default look";
}

// ---- Preference, animation, pulsate ----

TEST_F(CordPaint, CurvedPreferenceAnimatesOutsideStartUp)
{
    struct Case {
        const char *name;
        long value;
        bool shift;
        double duration;
    } cases[] = {
        {"on", 1, false, 1000},
        {"off", 0, false, 500},
        {"on with shift", 1, true, 2500},
        {"again the same value", 1, false, 1000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        juce::ModifierKeys::currentModifiers =
            k.shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        t_atom a;
        atom_setlong(&a, k.value);
        EXPECT_EQ(jpatchline_attrset_patchline_curved(nullptr, nullptr, 1, &a), 0);
        t_jpatchlineanimator *an = jpatchline_animator();
        ASSERT_NE(an, nullptr);
        EXPECT_GT(an->start, 0);
        EXPECT_EQ(an->progress, 0);
        EXPECT_EQ(an->duration, k.duration);
        long n = 0;
        t_atom *av = nullptr;
        jpatchline_attrget_patchline_curved(nullptr, nullptr, &n, &av);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(atom_getlong(av), k.value);
        sysmem_freeptr(av);
    }
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    // No atom: off.
    jpatchline_attrset_patchline_curved(nullptr, nullptr, 0, nullptr);
    long n = 0;
    t_atom *av = nullptr;
    jpatchline_attrget_patchline_curved(nullptr, nullptr, &n, &av);
    EXPECT_EQ(atom_getlong(av), 0);
    sysmem_freeptr(av);

    // Read at start-up: the flag only.
    setCurved(0);
    eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, 0, nullptr, nullptr);
    t_atom one;
    atom_setlong(&one, 1);
    jpatchline_attrset_patchline_curved(nullptr, nullptr, 1, &one);
    eventcontext_end();
    EXPECT_EQ(jpatchline_animator()->start, 0) << "no animation";
    n = 0;
    av = nullptr;
    jpatchline_attrget_patchline_curved(nullptr, nullptr, &n, &av);
    EXPECT_EQ(atom_getlong(av), 1);
    sysmem_freeptr(av);
}

TEST_F(CordPaint, AnimatorTicksRedrawEveryPatcherAndCurvesStraightCords)
{
    // Times before the animation's start must still be above 0 (idle).
    systimer_settime(std::max(systimer_gettime(), 10000.0));
    patcher_toplevel_add(patcher);
    t_jbox *a = box(10, 10), *b = box(150, 200);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    setCurved(0);
    t_atom zero;
    atom_setlong(&zero, 0);
    jpatchline_attrset_patchline_curved(nullptr, nullptr, 1, &zero);
    t_jpatchlineanimator *an = jpatchline_animator();
    ASSERT_NE(an, nullptr);

    // A quarter of the way through.
    an->start = systimer_gettime() - 125;
    jpatchlineanimator_tick(an);
    EXPECT_GE(an->progress, 0.25);
    EXPECT_LT(an->progress, 0.9);
    EXPECT_GT(an->start, 0);
    // While it runs even a straight cord is built as a curve, and painting
    // rebuilds it at the current progress.
    Canvas c(200, 250);
    paint(c, x);
    EXPECT_EQ(shape(jpatchline_getpath(x)), "mc");

    // The repaint visits the open patchers.
    log.clear();
    jpatchlineanimator_dorepaint(an);
    EXPECT_NE(std::find(log.begin(), log.end(), "patchernotify:redraw:patcher"), log.end());

    // Past the end: idle, and cords are straight again.
    an->start = systimer_gettime() - 600;
    jpatchlineanimator_tick(an);
    EXPECT_EQ(an->progress, 1);
    EXPECT_EQ(an->start, 0);
    paint(c, x);
    EXPECT_EQ(shape(jpatchline_getpath(x)), "ml");
    patcher_toplevel_remove(patcher);
}

TEST_F(CordPaint, PulsateSetsTheFlagAndTellsTheViews)
{
    t_jbox *a = box(10, 10), *b = box(10, 150);
    t_jpatchline *x = cord(a, b);
    ASSERT_NE(x, nullptr);
    log.clear();
    object_method(x, gensym("pulsate"), (void *)(intptr_t)1);
    EXPECT_EQ(x->pulsate, 1);
    t_atom zero;
    atom_setlong(&zero, 0);
    object_method_typed(x, gensym("pulsate"), 1, &zero, nullptr);
    EXPECT_EQ(x->pulsate, 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "linenotify:pulsate:other"), 2);
}

} // namespace

} // namespace KIV_TEST_UNIT
