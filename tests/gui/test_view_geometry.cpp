// The view's geometry on a real desktop: the window rectangle is the peer's,
// placing it moves the window, screen and canvas coordinates meet at every
// zoom, the device scale comes from the peer, and the view under a screen
// point is the innermost canvas's. An export of a shown view draws the boxes.
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "window_harness.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace KIV_TEST_UNIT {

namespace {

using canvastest::BoxPlan;
using canvastest::CanvasTest;
using canvastest::Harness;
symbol *K(const char *s) { return gensym(s); }

// Starts from -1 in all four places, so a value the getter does not write shows up as -1 and not
// as a plausible zero.
t_rect rectAttr(t_object *view, const char *name)
{
    double v[4] = {-1, -1, -1, -1};
    object_attr_getdouble_array(view, K(name), 4, v);
    return {v[0], v[1], v[2], v[3]};
}

// Sends x, y, width and height in the order rectAttr reads them back. It has to return void,
// because ASSERT_EQ leaves the function with a plain return.
void setRect(t_object *view, const char *name, t_rect r)
{
    t_atom av[4];
    atom_setfloat(av, r.x);
    atom_setfloat(av + 1, r.y);
    atom_setfloat(av + 2, r.width);
    atom_setfloat(av + 3, r.height);
    ASSERT_EQ(object_attr_setvalueof(view, K(name), 4, av), KERNEL_ERR_NONE);
}

// Casts to int, which cuts fractions off and does not round: 150.5 would read "150". A "151" in a
// comparison therefore shows that the view itself rounded.
std::string rectText(t_rect r)
{
    return std::to_string(int(r.x)) + " " + std::to_string(int(r.y)) + " " + std::to_string(int(r.width)) + " " +
           std::to_string(int(r.height));
}

struct ViewGeometryScreen : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be checked
        // again before the harness is used.
        if (IsSkipped())
            return;
        ASSERT_TRUE(h.open(canvastest::patcherJson({{"a", 40, 30, 50, 20, "\"probecolor\":[1.0,0.0,0.0,1.0]"}}), 400,
                           300));
        // Scroll bars go off before the bounds are recomputed, and the pump lets pending messages
        // run before a test measures anything.
        patcherview_setenablescrollbars(h.view, 0, 0);
        h.canvas->doUpdateBounds();
        Harness::pump(50);
    }
};

TEST_F(ViewGeometryScreen, WindowAndViewRectanglesAreOnTheScreen)
{
    EXPECT_EQ(rectText(rectAttr(h.view, "windowrect")), "100 100 400 300") << "the peer's bounds";
    EXPECT_EQ(rectText(rectAttr(h.view, "rect")), "100 100 400 300") << "the shown canvas on the screen";

    // Only x has a fraction, so only x can change by rounding. The size differs from the canvas's
    // 400 by 300, which separates moving the window from resizing the view.
    setRect(h.view, "windowrect", {150.5, 120, 320, 240});
    Harness::pump(100);
    EXPECT_EQ(h.holder->getScreenBounds(), juce::Rectangle<int>(151, 120, 320, 240)) << "halves round up";
    EXPECT_EQ(rectText(rectAttr(h.view, "windowrect")), "151 120 320 240");
    EXPECT_EQ(rectText(rectAttr(h.view, "rect")), "151 120 400 300") << "the canvas keeps its own size";

    double scale = 0;
    object_method(h.view, K("getdevicescalefactor"), &scale);
    EXPECT_DOUBLE_EQ(scale, h.holder->getPeer()->getPlatformScaleFactor());
    EXPECT_DOUBLE_EQ(scale, 1.0) << "Xvfb";
}

TEST_F(ViewGeometryScreen, ScreenAndCanvasPointsMeetAtEveryZoom)
{
    using ToCanvas = t_atom_long (*)(void *, t_atom_long, t_atom_long, double *, double *);
    // The cast must match the method's real signature, since the call through this pointer is not
    // checked: two integer screen coordinates in, two doubles written back.
    auto toCanvas = reinterpret_cast<ToCanvas>(object_method_direct_getmethod(h.view, K("screentocanvas")));
    ASSERT_NE(toCanvas, nullptr);
    struct Case {
        double zoom, cx, cy;
        // The window's corner is at 100, 100, so screen = 100 + canvas * zoom: at zoom 2, 20 gives
        // 140 and 30 gives 160. The first and last cases share a screen point but not a canvas
        // point, so a conversion that ignored the zoom would fail.
        t_atom_long sx, sy;
    } cases[] = {{1.0, 20, 30, 120, 130}, {2.0, 20, 30, 140, 160}, {0.5, 40, 60, 120, 130}};
    for (const Case &c : cases) {
        object_attr_setfloat(h.view, K("zoomfactor"), c.zoom);
        t_pt origin{0, 0};
        // Scrolled back to the origin after each zoom change, because the expected points allow
        // for no scroll offset.
        object_method(h.view, K("scrollto"), &origin, nullptr);
        t_atom_long sx = 0, sy = 0;
        patcherview_canvas_to_screen(h.view, c.cx, c.cy, &sx, &sy);
        EXPECT_EQ(sx, c.sx) << c.zoom;
        EXPECT_EQ(sy, c.sy) << c.zoom;
        double cx = 0, cy = 0;
        // Starts from the table's screen point, not the one just computed, so each direction is
        // tested on its own.
        toCanvas(h.view, c.sx, c.sy, &cx, &cy);
        EXPECT_NEAR(cx, c.cx, 1e-9) << c.zoom;
        EXPECT_NEAR(cy, c.cy, 1e-9) << c.zoom;
    }
}

TEST_F(ViewGeometryScreen, TheViewUnderAPointIsTheInnermostCanvases)
{
    // With the corner at 100, 100, this is canvas point 200, 200, clear of the box. The next point
    // is canvas 45, 35, inside the box's 40 to 90 by 30 to 50.
    EXPECT_EQ(patcherview_findpatcherview(300, 300), h.view) << "over the empty canvas";
    EXPECT_EQ(patcherview_findpatcherview(145, 135), h.view) << "over a box";
    EXPECT_EQ(patcherview_findpatcherview(1200, 750), nullptr) << "over no window";

    // A nested canvas, as a patcher box holds one, answers for itself.
    Harness inner;
    ASSERT_TRUE(inner.open(canvastest::patcherJson({}), 100, 80));
    // The canvas leaves its own holder before that is dropped, then becomes a child of the outer
    // canvas's content.
    inner.holder->removeChildComponent(inner.canvas);
    inner.holder.reset();
    h.canvas->getContentComponent()->addAndMakeVisible(inner.canvas);
    // On the screen this covers 300 to 400 by 250 to 330, so 320, 270 hits the inner canvas and
    // 190, 270 passes to its left.
    inner.canvas->setBounds(200, 150, 100, 80);
    Harness::pump(50);
    EXPECT_EQ(patcherview_findpatcherview(320, 270), inner.view);
    EXPECT_EQ(patcherview_findpatcherview(190, 270), h.view);
    EXPECT_EQ(object_attr_getobj(inner.view, K("topview")), h.view);
    // Closed here, while the outer canvas that holds it is still open.
    inner.close();
}

TEST_F(ViewGeometryScreen, ExportOfAShownViewDrawsItsBoxesAtTheZoom)
{
    // The process id keeps test processes running side by side out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("kiv_geomgui_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "view.png";
    ASSERT_EQ(patcherview_doexportimage(h.view, K(file.c_str()), 150, 30, 20, 70, 40), 0);
    juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(file.c_str()));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 140);
    EXPECT_EQ(image.getHeight(), 80);
    // Canvas point 65, 40 is the middle of the box. Less the exported area's corner at 30, 20 and
    // doubled, it is pixel 70, 40 of the 140 by 80 image.
    const juce::Colour inside = image.getPixelAt(2 * (65 - 30), 2 * (40 - 20));
    EXPECT_EQ(inside.getRed(), 255) << "the probe's red at zoom 2";
    EXPECT_EQ(inside.getGreen(), 0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(h.view, K("zoomfactor")), 1.0) << "the window's zoom is back";
    std::filesystem::remove_all(dir);
}

// The same questions of a view in its own desktop window, opened as the
// application opens patchers. Needs window objects that open their desktop
// window; enabled once they do on this branch.
struct ViewGeometryWindow : windowtest::WindowTest {};

TEST_F(ViewGeometryWindow, TheWindowRectangleIsTheDesktopWindows)
{
    ASSERT_TRUE(h.open(canvastest::patcherJson({{"a", 40, 30, 50, 20}})));
    // Compared with whatever bounds the window really has, since the test does not choose where it
    // opens.
    const juce::Rectangle<int> shown = h.window->getScreenBounds();
    const t_rect wr = rectAttr(h.view, "windowrect");
    EXPECT_EQ(juce::Rectangle<int>(int(wr.x), int(wr.y), int(wr.width), int(wr.height)), shown);
    const auto canvas = h.canvas->getScreenBounds();
    EXPECT_EQ(rectText(rectAttr(h.view, "rect")), rectText({double(canvas.getX()), double(canvas.getY()),
                                                            double(canvas.getWidth()), double(canvas.getHeight())}));

    setRect(h.view, "windowrect", {210, 160, 500, 380});
    // Polled, because a desktop window's move may take effect only later; the attribute is read
    // once the window has arrived.
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil(
        [&] { return h.window->getScreenBounds() == juce::Rectangle<int>(210, 160, 500, 380); }))
        << h.window->getScreenBounds().toString();
    EXPECT_EQ(rectText(rectAttr(h.view, "windowrect")), "210 160 500 380");

    // Canvas point 60, 40 lies inside the box, and screenPoint converts it wherever the window now
    // stands.
    const auto over = h.screenPoint(60, 40);
    EXPECT_EQ(patcherview_findpatcherview(over.x, over.y), h.view);
}

} // namespace

} // namespace KIV_TEST_UNIT
