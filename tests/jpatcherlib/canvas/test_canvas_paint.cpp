// A patcher from tests/patchers shown by a view whose canvas is painted into
// an image with no display: the patcher's and the boxes' colours, a straight
// cord, the area the viewport leaves, zoom 1.5, presentation, and the
// graphics test box's drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherview.h"
#include "kiv/legacy.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/support/kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

struct Rgb {
    int r, g, b;
};

std::string str(Rgb c) { return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")"; }

bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// "paintnode": the fixture's object boxes, one inlet and one outlet.
struct Node {
    t_object ob;
    t_outlet *out;
};

t_class *nodeClass();

void *node_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<Node *>(object_alloc(nodeClass()));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

void node_int(Node *x, t_atom_long v) { outlet_int(x->out, v); }

t_class *nodeClass()
{
    static t_class *c = [] {
        using kiv::objsys::as_method;
        t_class *k = class_new("paintnode", as_method(node_new), nullptr, sizeof(Node), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(node_int), "int", A_LONG, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

class CanvasPaint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        juce::MessageManager::getInstance();
        obex_init();
        qnew_init();
        jsonreader_initclass();
        jpatcher_api_init();
        nodeClass();
        patcherview_initclass();
        kiv::PatcherComponent::s_boxfadetime = 0;
        kiv::PatcherComponent::s_scrollanimatetime = 0;
    }

    void SetUp() override
    {
        const std::string text = kivtest::readFile(std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/canvas_paint.kivpat");
        patcher = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
            "canvas_paint.kivpat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr, CLASS_BOX));
        ASSERT_NE(patcher, nullptr);
        t_atom a;
        atom_setobj(&a, patcher);
        view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 1, &a));
        ASSERT_NE(view, nullptr);
        juce::Component *c = nullptr;
        object_method(view, gensym("patchercomponent"), &c);
        canvas = dynamic_cast<kiv::PatcherComponent *>(c);
        ASSERT_NE(canvas, nullptr);
        canvas->setBounds(0, 0, 400, 300);
    }

    void TearDown() override
    {
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
    }

    t_object *box(const char *id) { return jpatcher_getboxfromid(patcher, gensym(id)); }

    // Runs what the canvas left for the main-thread queue (bounds updates),
    // then paints.
    void paint()
    {
        sched_dequeue();
        image = juce::Image(juce::Image::RGB, canvas->getWidth(), canvas->getHeight(), true);
        {
            juce::Graphics g(image);
            canvas->paintEntireComponent(g, true);
        }
        if (const char *dir = std::getenv("KIV_CANVAS_PAINT_DUMP")) {
            juce::File f(juce::String(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                         "_" + juce::String(++dumps) + ".png");
            f.deleteFile();
            juce::FileOutputStream out(f);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
    }
    int dumps = 0;

    // The painted pixel under a canvas point.
    Rgb at(double cx, double cy)
    {
        int x = 0, y = 0;
        canvas->canvasToComponentPosition(canvas, cx, cy, x, y);
        return pixel(x, y);
    }

    Rgb pixel(int x, int y)
    {
        juce::Colour c = image.getPixelAt(x, y);
        return {c.getRed(), c.getGreen(), c.getBlue()};
    }

    // A box's port rectangle in canvas units, moved to the box.
    t_rect port(const char *id, long index, long outlet)
    {
        t_object *b = box(id);
        t_rect r{}, place{};
        double corner = 0;
        jbox_get_rect_for_view(b, view, &place);
        EXPECT_EQ(jbox_ioplacement(b, view, index, &r, &corner, outlet), 0);
        r.x += place.x;
        r.y += place.y;
        return r;
    }

    t_object *patcher = nullptr;
    t_object *view = nullptr;
    kiv::PatcherComponent *canvas = nullptr;
    juce::Image image;
};

const Rgb kBg{51, 102, 153};          // bgcolor 0.2 0.4 0.6
const Rgb kBorder{204, 214, 181};     // object-box border .8 .84 .71
const Rgb kLockedPort{115, 115, 115}; // locked_iocolor .45
const Rgb kWhite{255, 255, 255};
const Rgb kLightgrey{211, 211, 211};

TEST_F(CanvasPaint, LockedViewShowsThePatcherAndItsObjectBoxes)
{
    paint();
    // obj-1 at (40, 40, 120, 22) with a 3-unit border, its text at the left;
    // obj-2 100 units below it, joined by a straight cord.
    const t_rect inlet = port("obj-1", 0, 0);
    struct Row {
        const char *what;
        double x, y;
        Rgb expected;
    } rows[] = {
        {"patcher bgcolor", 350, 250, kBg},
        {"border, middle row", 140, 41, kBorder},
        {"locked inlet, middle row", inlet.x + inlet.width / 2, inlet.y + 1, kLockedPort},
        {"object-box fill", 150, 51, kWhite},
    };
    for (const Row &r : rows) {
        Rgb got = at(r.x, r.y);
        EXPECT_TRUE(near(got, r.expected, 0)) << r.what << ": " << str(got) << ", expected " << str(r.expected);
    }
}

TEST_F(CanvasPaint, StraightCordIsItsColourOverTheBackground)
{
    paint();
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    t_object *cord = jpatcher_get_firstline(patcher);
    ASSERT_NE(cord, nullptr);
    ASSERT_EQ(jpatchline_get_startpoint(cord, &x1, &y1), 0);
    ASSERT_EQ(jpatchline_get_endpoint(cord, &x2, &y2), 0);
    ASSERT_DOUBLE_EQ(x1, x2) << "the fixture's cord is vertical";
    // Default cord colour .8 .8 .8 at alpha .9 over the background.
    const Rgb expected{static_cast<int>(std::lround(0.9 * 204 + 0.1 * kBg.r)),
                       static_cast<int>(std::lround(0.9 * 204 + 0.1 * kBg.g)),
                       static_cast<int>(std::lround(0.9 * 204 + 0.1 * kBg.b))};
    int px = 0, py = 0;
    canvas->canvasToComponentPosition(canvas, x1, (y1 + y2) / 2, px, py);
    Rgb best{0, 0, 0};
    int bestDistance = 1 << 30;
    for (int x = px - 2; x <= px + 2; ++x) {
        Rgb c = pixel(x, py);
        int d = std::abs(c.r - expected.r) + std::abs(c.g - expected.g) + std::abs(c.b - expected.b);
        if (d < bestDistance)
            best = c, bestDistance = d;
    }
    EXPECT_TRUE(near(best, expected, 2)) << str(best) << ", expected " << str(expected);
    // Beside the cord the background is untouched.
    EXPECT_TRUE(near(pixel(px + 6, py), kBg, 0));
}

TEST_F(CanvasPaint, AreaTheViewportLeavesIsLightgrey)
{
    canvas->getViewport()->setBounds(0, 0, 300, 300);
    paint();
    EXPECT_TRUE(near(pixel(350, 150), kLightgrey, 0)) << str(pixel(350, 150));
    EXPECT_TRUE(near(pixel(250, 250), kBg, 0)) << str(pixel(250, 250));
}

TEST_F(CanvasPaint, ZoomOneAndAHalfGivesAMarginOfFivePixels)
{
    EXPECT_EQ(kiv::BoxComponent::pixelMargin(1.0), 3);
    EXPECT_EQ(kiv::BoxComponent::pixelMargin(1.5), 5);
    EXPECT_EQ(kiv::BoxComponent::pixelMargin(0.5), 2);
    EXPECT_DOUBLE_EQ(kiv::BoxComponent::canvasMargin(1.5), 5.0 / 1.5);
    canvas->ZoomTo(1.5);
    ASSERT_DOUBLE_EQ(canvas->getZoomFactor(), 1.5);
    paint();
    // obj-1's component reaches 3 units past the box, placed corner to
    // corner at zoom 1.5.
    kiv::BoxComponent *b = canvas->boxComponentFromBox(box("obj-1"));
    ASSERT_NE(b, nullptr);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    canvas->canvasToComponentPosition(canvas, 37, 37, x0, y0);
    canvas->canvasToComponentPosition(canvas, 163, 65, x1, y1);
    EXPECT_EQ(canvas->getLocalArea(b, b->getLocalBounds()), juce::Rectangle<int>(x0, y0, x1 - x0, y1 - y0));
    // Fill and border where the zoomed box puts them: the 3-unit border is
    // 4.5 pixels, its middle row 2 pixels below the box's top.
    EXPECT_TRUE(near(at(150, 51), kWhite, 0)) << str(at(150, 51));
    EXPECT_TRUE(near(at(140, 40 + 2.0 / 1.5), kBorder, 0)) << str(at(140, 40 + 2.0 / 1.5));
    EXPECT_TRUE(near(at(150, 40 - 2.0 / 1.5), kBg, 0)) << str(at(150, 40 - 2.0 / 1.5));
}

TEST_F(CanvasPaint, PresentationShowsOnlyItsBoxesWithoutPortsOrCords)
{
    paint();
    ASSERT_TRUE(near(at(150, 51), kWhite, 0));
    const t_rect inlet = port("obj-3", 0, 0); // its patching place
    ASSERT_TRUE(near(at(inlet.x + inlet.width / 2, inlet.y + 1), kLockedPort, 0));

    object_attr_setlong(view, gensym("presentation"), 1);
    paint();
    // obj-3 alone, at its presentation rectangle (20, 200, 100, 22).
    EXPECT_TRUE(near(at(150, 51), kBg, 0)) << "obj-1 is patching only: " << str(at(150, 51));
    EXPECT_TRUE(near(at(230, 51), kBg, 0)) << "obj-3 left its patching place: " << str(at(230, 51));
    EXPECT_TRUE(near(at(110, 211), kWhite, 0)) << "obj-3's fill: " << str(at(110, 211));
    const t_rect shown = port("obj-3", 0, 0);
    EXPECT_TRUE(near(at(shown.x + shown.width / 2, shown.y + 1), kBorder, 0))
        << "no inlets in presentation: " << str(at(shown.x + shown.width / 2, shown.y + 1));
    EXPECT_TRUE(near(at(40 + 4.5, 101), kBg, 0)) << "no cords: " << str(at(44.5, 101));
}

TEST_F(CanvasPaint, GraphicsTesterBoxPaintsItsDrawings)
{
    // obj-4, a jgraphics_tester at (260, 40, 64, 64): messages in turn, and
    // the colour at its centre after each.
    t_object *tester = box("obj-4");
    ASSERT_NE(tester, nullptr);
    t_object *object = jbox_get_object(tester);
    struct Row {
        const char *message, *arguments;
        Rgb expected;
        int tolerance;
    } rows[] = {
        {nullptr, nullptr, kBg, 0},                            // nothing chosen: nothing drawn
        {"int", "23", {26, 26, 255}, 1},                       // the image drawing: (0.1, 0.1, 1)
        {"int", "30", {26, 26, 255}, 1},                       // out of range: keeps it
        {"paintmeth", "none", kBg, 0},                         // any name but "rectangle" clears it
        {"setpattern", "1. 0. 0. 1.", {255, 0, 0}, 0},         // a solid background pattern
        {"clearcolorstops", "", {255, 0, 0}, 0},               // a solid pattern stays
        {"setpattern", "linear 0. 0. 0. 64.", kBg, 0},         // no stops: no gradient
        {"addcolorstop", "0. 0. 0. 0. 1.", kBg, 0},            // one stop: still none
        {"addcolorstop", "1. 1. 1. 1. 1.", {128, 128, 128}, 4} // black to white, half way
    };
    kiv::BoxComponent *component = canvas->boxComponentFromBox(tester);
    ASSERT_NE(component, nullptr);
    for (const Row &r : rows) {
        if (r.message)
            object_method_parse(object, gensym(r.message), r.arguments, nullptr);
        // What the box's redraw comes to once the patcher's throttled queue
        // element has run (its image buffer is dropped).
        component->repaintCanvasInset(0);
        paint();
        Rgb got = at(292, 72);
        EXPECT_TRUE(near(got, r.expected, r.tolerance))
            << (r.message ? r.message : "(start)") << " " << (r.arguments ? r.arguments : "") << ": " << str(got)
            << ", expected " << str(r.expected);
    }
}

} // namespace

namespace {

// "read" (run later, from the low-priority queue) takes an SVG file by its
// suffix in any case and any other file as an image; a file that is not
// there changes nothing.
TEST_F(CanvasPaint, GraphicsTesterBoxReadsSvgAndImageFiles)
{
    const std::string dir = kivtest::tempHome() + "/tester";
    kivtest::writeFile(dir + "/DRAWING.SVG",
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                       R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/></svg>)");
    {
        juce::Image blue(juce::Image::RGB, 4, 4, true);
        blue.clear(blue.getBounds(), juce::Colour(0, 0, 255));
        juce::File png(dir + "/picture.png");
        png.deleteFile();
        juce::FileOutputStream out(png);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(blue, out));
    }
    t_object *tester = box("obj-4");
    ASSERT_NE(tester, nullptr);
    kiv::BoxComponent *component = canvas->boxComponentFromBox(tester);
    ASSERT_NE(component, nullptr);
    struct Row {
        std::string file;
        Rgb expected;
    } rows[] = {
        {dir + "/DRAWING.SVG", {255, 0, 0}},
        {dir + "/picture.png", {0, 0, 255}},
        {dir + "/missing.png", {0, 0, 255}},
    };
    for (const Row &r : rows) {
        t_atom a;
        atom_setsym(&a, gensym(r.file.c_str()));
        object_method_typed(tester, gensym("read"), 1, &a, nullptr);
        sched_dequeue();
        component->repaintCanvasInset(0);
        paint();
        Rgb got = at(292, 72);
        EXPECT_TRUE(near(got, r.expected, 1)) << r.file << ": " << str(got) << ", expected " << str(r.expected);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
