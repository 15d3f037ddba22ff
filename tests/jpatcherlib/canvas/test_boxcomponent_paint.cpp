// Box components: their margin at each zoom, what they paint (background,
// border, the class's own paint) and the cached layers behind it. Painted
// into images; no display needed.
#include <gtest/gtest.h>

#include "jpatcherlib/canvas/boxlayer_internal.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "tests/jpatcherlib/canvas/boxcomp_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// Exact channel comparison suits flat fills. Blended pixels can be a step or so off, so those
// tests use near() further down instead.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// GoogleTest finds this by argument-dependent lookup and prints the channels when a comparison
// fails, instead of dumping the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Alpha is dropped, so a fully transparent pixel would read as black (0, 0, 0). The checks for
// white therefore depend on an image that was painted over a white ground.
Rgb at(const juce::Image &img, int x, int y)
{
    const juce::Colour c = img.getPixelAt(x, y);
    return {c.getRed(), c.getGreen(), c.getBlue()};
}

const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

// Passing false looks the layer up without creating it, so a missing layer comes back as null.
// Tests can thus ask whether a paint opened a layer without opening one by asking.
t_boxlayer *layerOf(BoxComponent *bc, const char *name)
{
    return reinterpret_cast<t_boxlayer *>(bc->getLayer(gensym(name), false));
}

using BoxCompPaint = BoxCompTest;

TEST(BoxCompGeometry, MarginIsThreeUnitsRoundedToWholePixels)
{
    struct Case {
        double zoom;
        int pixels;
        double units;
    };
    // The pixel margin is 3 * zoom rounded to a whole number, with halves going up: 1.5 gives 4.5
    // and then 5, 0.5 gives 1.5 and then 2, 0.25 gives 0.75 and then 1. The canvas margin is that
    // pixel count divided by the zoom again, so it drifts from 3 units wherever rounding took
    // place, as in 2 / 0.5 = 4.
    for (const Case &c : {Case{1.0, 3, 3.0}, Case{1.5, 5, 5 / 1.5}, Case{0.5, 2, 4.0}, Case{2.0, 6, 3.0},
                          Case{0.25, 1, 4.0}}) {
        EXPECT_EQ(BoxComponent::pixelMargin(c.zoom), c.pixels) << c.zoom;
        EXPECT_DOUBLE_EQ(BoxComponent::canvasMargin(c.zoom), c.units) << c.zoom;
    }
    EXPECT_EQ(BoxComponent::getMargin(), 3.0);
}

TEST_F(BoxCompPaint, ComponentCoversTheBoxAndItsMarginAtEveryZoom)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    double x, y, w, h;
    bc->getBoundsCanvasRelative(x, y, w, h);
    // Three units are added on each side: 100 - 3 = 97 and 50 - 3 = 47 for the corner, 40 + 6 = 46
    // and 20 + 6 = 26 for the size.
    EXPECT_EQ(juce::Rectangle<double>(x, y, w, h), juce::Rectangle<double>(97, 47, 46, 26));
    // The layer's pixels are world pixels: canvas (0, 0) is (32768, 32768).
    EXPECT_EQ(bc->getBounds(), juce::Rectangle<int>(32768 + 97, 32768 + 47, 46, 26));
    main->zoom(2.0);
    // Zoom scales the box and the margin but not the 32768 origin. The left edge is 100 * 2 - 6 =
    // 194 and the width is 40 * 2 + 2 * 6 = 92.
    EXPECT_EQ(bc->getBounds(), juce::Rectangle<int>(32768 + 194, 32768 + 94, 92, 52));
    EXPECT_TRUE(bc->getProperties()[BoxComponent::PROP_BOXCOMPONENT]);
    EXPECT_FALSE(bc->isSelected());
    EXPECT_EQ(bc->getType(), gensym("box"));
    EXPECT_EQ(bc->getObject(), bc->getBox());
}

TEST_F(BoxCompPaint, BackgroundBorderAndThePaintMethodLandInsideTheMargin)
{
    // 60 x 30 box: component 66 x 36, the box starts at pixel (3, 3).
    BoxComponent *bc = main->add(box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWBACKGROUND));
    // The sample points below are written as margin plus box offset. Offset 1 falls inside the
    // 2-unit border, offset 5 is just past it, and (30, 15) is the middle of the box, where the
    // probe class paints blue.
    const juce::Image img = paintAlone(*bc);
    EXPECT_EQ(at(img, 1, 1), white) << "the margin stays clear";
    EXPECT_EQ(at(img, 3 + 1, 3 + 15), red) << "border, 2 units";
    EXPECT_EQ(at(img, 3 + 5, 3 + 15), green) << "background";
    EXPECT_EQ(at(img, 3 + 30, 3 + 15), blue) << "the class's paint, in box coordinates";
    // One paint of the component must call the class's paint method exactly once. A second call
    // would not show in the pixels, so the probe counts them.
    EXPECT_EQ(settings().paints_seen, 1);
}

TEST_F(BoxCompPaint, ABoxWithoutBackgroundFlagOrBorderOpensNoLayer)
{
    // With no border and no background flag there is nothing to cache, and the paint must skip
    // both layers rather than keep empty surfaces. The class's own blue still has to appear.
    settings().borderThickness = 0;
    BoxComponent *bc = main->add(box(10, 10, 60, 30));
    const juce::Image img = paintAlone(*bc);
    EXPECT_EQ(at(img, 3 + 5, 3 + 15), white);
    EXPECT_EQ(at(img, 3 + 30, 3 + 15), blue);
    EXPECT_EQ(layerOf(bc, "#bglayer"), nullptr);
    EXPECT_EQ(layerOf(bc, "#framelayer"), nullptr);
}

TEST_F(BoxCompPaint, AClassWithoutPaintStillGetsBackgroundAndFrame)
{
    // This class has no paint method, so the middle of the box stays green where the probe class
    // would have covered it with blue.
    BoxComponent *bc = main->add(box(10, 10, 60, 30, "boxcomp_plain", JBOX_DRAWBACKGROUND));
    const juce::Image img = paintAlone(*bc);
    EXPECT_EQ(at(img, 3 + 1, 3 + 15), red);
    EXPECT_EQ(at(img, 3 + 30, 3 + 15), green);
}

TEST_F(BoxCompPaint, TheBackgroundLayerIsDrawnOnceUntilItsLooksChange)
{
    // The object is kept beside its component because the layer functions take the box object and
    // a view, while paintAlone and layerOf take the component.
    t_object *b = box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWBACKGROUND);
    BoxComponent *bc = main->add(b);
    paintAlone(*bc);
    t_boxlayer *layer = layerOf(bc, "#bglayer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->invalid, 0);
    t_jsurface *first = layer->surface;
    ASSERT_NE(first, nullptr);
    // The background layer spans the whole component and not just the box: 60 + 2 * 3 = 66 pixels
    // at zoom 1. The later request for 66 x 36 has to match this size to hit the cache.
    EXPECT_EQ(jgraphics_image_surface_get_width(first), 66);

    // Unchanged: the cached surface is still good.
    EXPECT_EQ(jbox_start_layer(b, &main->view->ob, gensym("#bglayer"), 66, 36), nullptr);
    paintAlone(*bc);
    // Comparing surface pointers shows that the second paint reused the cached surface; equal
    // pixels alone could not tell reuse from a redraw.
    EXPECT_EQ(layer->surface, first);
    EXPECT_EQ(layer->invalid, 0);

    // Only the border colour changes: both frame layers are invalidated and
    // the new colour shows.
    settings().border = t_jrgba{0, 0, 0, 1};
    // The frame layer is opened and closed by hand so that a valid one exists before the next
    // paint. Without it there would be nothing on which to see the invalidation.
    t_jgraphics *g = jbox_start_layer(b, &main->view->ob, gensym("#framelayer"), 10, 10);
    ASSERT_NE(g, nullptr);
    jbox_end_layer(b, &main->view->ob, gensym("#framelayer"));
    const juce::Image img = paintAlone(*bc);
    EXPECT_EQ(at(img, 3 + 1, 3 + 15), (Rgb{0, 0, 0}));
    // The mark is still 1 after the paint because this paint shows the new border through the
    // background layer and does not reopen the frame layer, which would have cleared it.
    EXPECT_EQ(layerOf(bc, "#framelayer")->invalid, 1) << "invalidated with the background layer";
}

TEST_F(BoxCompPaint, ZoomRedrawsTheLayersAtTheNewScale)
{
    BoxComponent *bc = main->add(box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWBACKGROUND));
    paintAlone(*bc);
    main->zoom(2.0);
    bc->invalidateAllLayers(); // as the canvas does for each box on a zoom
    const juce::Image img = paintAlone(*bc);
    // Box and margin both double: 60 * 2 + 2 * 6 = 132. The sample points below use a margin of 6
    // pixels and doubled box offsets, so they hit the same spots as at zoom 1.
    EXPECT_EQ(img.getWidth(), 132);
    EXPECT_EQ(jgraphics_image_surface_get_width(layerOf(bc, "#bglayer")->surface), 132);
    EXPECT_EQ(at(img, 6 + 2, 6 + 30), red);
    EXPECT_EQ(at(img, 6 + 10, 6 + 30), green);
    EXPECT_EQ(at(img, 6 + 60, 6 + 30), blue);
}

TEST_F(BoxCompPaint, AboveZoomFourTheLayerIsMadeAtFourAndDrawnScaled)
{
    t_object *b = box(10, 10, 100, 20, "boxcomp_probe", JBOX_DRAWBACKGROUND);
    BoxComponent *bc = main->add(b);
    main->zoom(6.0);
    t_object *view = &main->view->ob;
    // The size is given in canvas units. At zoom 6 the render zoom stops at 4, so the surface is
    // 100 * 4 = 400 by 20 * 4 = 80 pixels, and the remaining factor of 1.5 is applied when the
    // layer is painted.
    t_jgraphics *g = jbox_start_layer(b, view, gensym("mine"), 100, 20);
    ASSERT_NE(g, nullptr);
    t_boxlayer *layer = layerOf(bc, "mine");
    EXPECT_EQ(layer->renderzoom, 4.0);
    EXPECT_EQ(jgraphics_image_surface_get_width(layer->surface), 400);
    EXPECT_EQ(jgraphics_image_surface_get_height(layer->surface), 80);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_rectangle(g, 50, 0, 50, 20); // the right half, in canvas units
    jgraphics_fill(g);
    EXPECT_EQ(jbox_end_layer(b, view, gensym("mine")), 0);

    // Drawn into a zoom-6 context: 100 x 20 units cover 600 x 120 pixels.
    juce::Image img(juce::Image::ARGB, 600, 120, true);
    {
        // The inner scope ends the Graphics object before the pixels are read back. The jgraphics
        // context draws through it and so has to be destroyed first.
        juce::Graphics gr(img);
        gr.fillAll(juce::Colours::white);
        t_jgraphics *ctx = jgraphics_create_internal(gr, juce::AffineTransform::scale(6.0f), 100, 20);
        // jbox_paint_layer draws into whatever context the view currently holds and returns -1
        // when there is none. The pointer is cleared again before the context is destroyed, so the
        // view is not left pointing at freed memory.
        patcherview_set_jgraphics(view, ctx);
        EXPECT_EQ(jbox_paint_layer(b, view, gensym("mine"), 0, 0), 0);
        patcherview_set_jgraphics(view, nullptr);
        jgraphics_destroy(ctx);
    }
    EXPECT_EQ(at(img, 100, 60), white);
    // Pixel 500 is 500 / 6, about 83 units, inside the red right half, while pixel 100 is about 17
    // units and stays white. A 400-pixel surface copied one to one would not reach x = 500 at all.
    EXPECT_EQ(at(img, 500, 60), red);
    EXPECT_EQ(at(img, 590, 110), red);
}

TEST_F(BoxCompPaint, LayerFunctionsRefuseWhatTheyCannotDo)
{
    t_object *b = box(10, 10, 60, 30);
    BoxComponent *bc = main->add(b);
    t_object *view = &main->view->ob;
    t_symbol *name = gensym("mine");
    // A null box, view or name yields null from the lookup, so callers get a plain failure value
    // for each argument that is missing.
    EXPECT_EQ(jbox_get_layer(nullptr, view, name), nullptr);
    EXPECT_EQ(jbox_get_layer(b, nullptr, name), nullptr);
    EXPECT_EQ(jbox_get_layer(b, view, nullptr), nullptr);
    EXPECT_EQ(jbox_start_layer(b, view, nullptr, 10, 10), nullptr);
    EXPECT_EQ(jbox_end_layer(b, view, name), -1) << "no layer yet";
    EXPECT_EQ(jbox_paint_layer(b, view, name, 0, 0), -1);

    // Width 0 takes the box's width for the view.
    ASSERT_NE(jbox_start_layer(b, view, name, 0, 5), nullptr);
    // The default comes from the box's own width of 60 and leaves out the margin, unlike the
    // 66-pixel layers that the component opens for itself.
    EXPECT_EQ(layerOf(bc, "mine")->width, 60);
    EXPECT_EQ(jbox_end_layer(b, view, name), 0);
    // Ending a layer closes its drawing context, so start and end must come in pairs; a second end
    // finds no open context and reports -1.
    EXPECT_EQ(jbox_end_layer(b, view, name), -1) << "no open context";
    EXPECT_EQ(jbox_paint_layer(b, view, name, 0, 0), -1) << "the view is not painting";

    // Too small for one pixel: no surface, nothing cached, nothing drawn.
    EXPECT_EQ(jbox_start_layer(b, view, gensym("tiny"), 0.4, 10), nullptr);
    // 0.4 units at zoom 1 rounds to 0 pixels. The layer entry itself exists, since it is
    // dereferenced here, but it holds no surface.
    EXPECT_EQ(layerOf(bc, "tiny")->surface, nullptr);

    // Device scale 2 doubles the pixels.
    main->view->devicescale = 2;
    ASSERT_NE(jbox_start_layer(b, view, gensym("sharp"), 30, 10), nullptr);
    // Pixels are units * zoom * device scale: 30 * 1 * 2 = 60.
    EXPECT_EQ(jgraphics_image_surface_get_width(layerOf(bc, "sharp")->surface), 60);
    jbox_end_layer(b, view, gensym("sharp"));

    EXPECT_EQ(jbox_remove_layer(b, view, name), 0);
    EXPECT_EQ(layerOf(bc, "mine"), nullptr);
    // Invalidating a name that was not opened as a layer reports -1, so a caller can tell it from
    // a successful invalidation.
    EXPECT_EQ(jbox_invalidate_layer(b, view, gensym("never")), -1);
}

TEST_F(BoxCompPaint, InvalidatingWithoutAViewReachesEveryViewOfThePatcher)
{
    t_object *b = box(10, 10, 60, 30);
    // A second canvas on the same patcher gives the one box two components, each with its own set
    // of layers under the same names.
    Canvas second(patcher);
    BoxComponent *one = main->add(b);
    BoxComponent *two = second.add(b);
    for (Canvas *c : {main.get(), &second}) {
        for (const char *n : {"a", "b"}) {
            ASSERT_NE(jbox_start_layer(b, &c->view->ob, gensym(n), 10, 10), nullptr);
            jbox_end_layer(b, &c->view->ob, gensym(n));
        }
    }
    // A null view widens the call to each view of the patcher, while the name still limits it to
    // one layer: "a" becomes invalid in both components and "b" stays valid in both.
    EXPECT_EQ(jbox_invalidate_layer(b, nullptr, gensym("a")), 0);
    for (BoxComponent *bc : {one, two}) {
        EXPECT_EQ(layerOf(bc, "a")->invalid, 1);
        EXPECT_EQ(layerOf(bc, "b")->invalid, 0);
    }
    // No name: every layer of the box, in every view.
    jbox_invalidate_layer(b, nullptr, nullptr);
    EXPECT_EQ(layerOf(one, "b")->invalid, 1);
    EXPECT_EQ(layerOf(two, "b")->invalid, 1);
    jbox_remove_layer(b, nullptr, gensym("b"));
    EXPECT_EQ(layerOf(one, "b"), nullptr);
    EXPECT_EQ(layerOf(two, "b"), nullptr);
}

TEST_F(BoxCompPaint, DestroyingTheComponentTellsTheObjectAndFreesItsLayers)
{
    t_object *b = box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWBACKGROUND);
    BoxComponent *bc = main->add(b);
    paintAlone(*bc);
    // Removing the box from the canvas destroys its component, so bc must not be used from here
    // on. The remaining checks go through the box object and the log.
    main->remove(b);
    // The assertion has to come first, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back(), "freepatcherview");
    EXPECT_EQ(jbox_get_layer(b, &main->view->ob, gensym("#bglayer")), nullptr) << "no component, no layer";
}

TEST_F(BoxCompPaint, FileDragHiliteAndHeatColourShowOverTheBox)
{
    // The class's paint is switched off so that its blue does not cover the middle of the box. The
    // sampled pixel is then green unless the heat colour lies over it.
    settings().paints = false;
    BoxComponent *bc = main->add(box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWBACKGROUND));
    bc->setHeatColour(juce::Colours::black);
    juce::Image img = paintAlone(*bc);
    EXPECT_EQ(at(img, 3 + 30, 3 + 15), (Rgb{0, 0, 0})) << "an opaque heat colour covers the box";
    bc->setHeatColour(juce::Colours::transparentBlack);
    img = paintAlone(*bc);
    EXPECT_EQ(at(img, 3 + 30, 3 + 15), green);
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// The channels are promoted to int before the subtraction, so a difference below zero is handled
// by abs. Alpha is not compared.
bool near(juce::Colour c, int r, int g, int b, int tol = 2)
{
    return std::abs(c.getRed() - r) <= tol && std::abs(c.getGreen() - g) <= tol && std::abs(c.getBlue() - b) <= tol;
}

TEST_F(BoxCompTest, UnlockedViewsDrawTheFrameOverChildrenAndShadeTheSelection)
{
    Canvas unlocked(patcher, false);
    t_object *b = box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWBACKGROUND);
    BoxComponent *bc = unlocked.add(b);
    juce::Image img = paintAlone(*bc);
    EXPECT_TRUE(near(img.getPixelAt(3 + 1, 3 + 15), 255, 0, 0)) << "the frame, drawn over the children";
    // Unlike the locked canvas, an unlocked one puts the border in a layer of its own, drawn after
    // the children so that they cannot cover it.
    EXPECT_NE(bc->getLayer(gensym("#framelayer"), false), nullptr);

    // Selected: the box is filled with the inactive selection colour
    // (light grey at half alpha) inside its border.
    bc->getProperties().set(kiv::PatcherComponent::PROP_SELECTED, true);
    img = paintAlone(*bc);
    // Half of the green background plus half of a grey of about 212 gives 106 for red and blue and
    // 127 + 106 = 233 for green. The tolerance absorbs the rounding of the blend.
    EXPECT_TRUE(near(img.getPixelAt(3 + 5, 3 + 15), 106, 233, 106)) << img.getPixelAt(3 + 5, 3 + 15).toString();
    EXPECT_TRUE(near(img.getPixelAt(3 + 0, 3 + 15), 255, 0, 0)) << "the outer border half stays";
}

TEST_F(BoxCompTest, TheFirstPaintAppliesAndDropsTheSavedTextInformation)
{
    t_dictionary *d = jboxprobe::J(R"({"patching_rect":[10,10,60,30],"fixwidth":1,"linecount":2})");
    t_jbox *b = jboxprobe::boxIn(patcher, "boxcomp_probe", d);
    ASSERT_NE(b, nullptr);
    // The saved entries must still be pending before the paint; otherwise the empty check
    // afterwards would prove nothing about the paint having used them.
    ASSERT_EQ(jboxprobe::textInfo(b).size(), 3u);
    BoxComponent *bc = main->add(&b->b_ob);
    paintAlone(*bc);
    EXPECT_TRUE(jboxprobe::textInfo(b).empty());
    // The pending flag is tested as a single bit, since boxstate may hold other bits that this
    // test says nothing about.
    EXPECT_EQ(b->boxstate & JBOX_STATE_LAYOUTPENDING, 0);
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

TEST_F(BoxCompTest, InletsShowInLockedViewsOnlyForBoxesThatAskForIt)
{
    // With the class's paint and the border off, and no background flag, the inlet is the one
    // thing that can colour the sampled row. A missing inlet therefore reads as white.
    settings().paints = false;
    settings().borderThickness = 0;
    BoxComponent *shown = main->add(box(10, 10, 60, 30, "boxcomp_probe", JBOX_DRAWFIRSTIN | JBOX_DRAWIOLOCKED));
    BoxComponent *hidden = main->add(box(10, 60, 60, 30, "boxcomp_probe", JBOX_DRAWFIRSTIN));
    ASSERT_EQ(jbox_numinlets(shown->getBox()), 1);
    // The inlet's middle row, 5 to 14 units from the left; "locked_iocolor" is .45 grey.
    const juce::Colour inlet = paintAlone(*shown).getPixelAt(3 + 9, 3 + 1);
    // 0.45 * 255 = 114.75, which rounds to 115 in each channel.
    EXPECT_EQ(inlet, juce::Colour(115, 115, 115)) << inlet.toString();
    EXPECT_EQ(paintAlone(*hidden).getPixelAt(3 + 9, 3 + 1), juce::Colours::white);
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// Drawing over the children uses a context of the same size as the paint's,
// in canvas units, at any zoom.
TEST_F(BoxCompTest, PaintOverChildrenDrawsInAContextOfThePaintsSize)
{
    t_object *b = box(10, 10, 60, 30);
    reinterpret_cast<t_jbox *>(b)->paintoverchildren = 1;
    BoxComponent *bc = main->add(b);
    settings().measureGroups = true;
    // Zoom 1.5 is the telling case. The margin is 5 pixels, so the component is 60 * 1.5 + 10 =
    // 100 pixels wide, or 66.67 canvas units, and a context sized with a plain 3-unit margin would
    // differ.
    for (double zoom : {1.0, 1.5, 2.0}) {
        main->zoom(zoom);
        // The probe appends a width each time it draws, so the list is emptied before each paint
        // to leave exactly two entries: one from the paint and one from the drawing over the
        // children.
        settings().groupWidths.clear();
        paintAlone(*bc);
        ASSERT_EQ(settings().groupWidths.size(), 2u) << zoom;
        EXPECT_EQ(settings().groupWidths[0], settings().groupWidths[1]) << "zoom " << zoom;
    }
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// The same box through a real patcher view: the view makes the component
// when the box is ready, answers the layer messages and frees the component
// with the box.
TEST_F(BoxCompTest, ARealViewMakesPaintsAndFreesTheBoxesComponent)
{
    // The class has to be registered before object_new_typed can find "patcherview" by name.
    patcherview_initclass();
    // A patcher of its own: the fixture's patcher has a test view already.
    t_object *own = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(own, nullptr);
    jpatcher_pop(own, 0);
    t_atom av[2];
    atom_setobj(av, own);
    atom_setsym(av + 1, gensym(""));
    auto *view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 2, av));
    ASSERT_NE(view, nullptr);
    juce::Component *c = nullptr;
    // The view writes its component through the pointer argument. Since c starts as null, an
    // unanswered message leaves the dynamic_cast result null and the assertion stops the test
    // there.
    object_method(view, gensym("patchercomponent"), &c);
    auto *canvas = dynamic_cast<kiv::PatcherComponent *>(c);
    ASSERT_NE(canvas, nullptr);

    // The flags are set before the box is made from its dictionary, because this route does not
    // pass them as an argument the way the box() helper does.
    settings().newFlags = JBOX_DRAWBACKGROUND;
    t_jbox *jb = jboxprobe::boxIn(own, "boxcomp_probe", jboxprobe::J(R"({"patching_rect":[10,10,60,30]})"));
    ASSERT_NE(jb, nullptr);
    t_object *b = &jb->b_ob;
    BoxComponent *bc = canvas->boxComponentFromBox(b);
    ASSERT_NE(bc, nullptr);
    const juce::Image img = paintAlone(*bc);
    EXPECT_EQ(img.getPixelAt(3 + 1, 3 + 15), juce::Colour(255, 0, 0));
    EXPECT_EQ(img.getPixelAt(3 + 5, 3 + 15), juce::Colour(0, 255, 0));
    EXPECT_EQ(img.getPixelAt(3 + 30, 3 + 15), juce::Colour(0, 0, 255));
    auto *layer = reinterpret_cast<t_boxlayer *>(jbox_get_layer(b, view, gensym("#bglayer")));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->invalid, 0);
    jbox_invalidate_layer(b, nullptr, nullptr); // every view of the patcher, this one too
    EXPECT_EQ(layer->invalid, 1);

    // A SafePointer turns null when JUCE deletes the component, so deletion can be checked without
    // touching the raw pointer bc, which dangles after the free.
    juce::Component::SafePointer<BoxComponent> alive(bc);
    // Clearing the log here lets the later comparison demand exactly one message for the whole
    // teardown.
    log().clear();
    object_free(b);
    EXPECT_EQ(alive.getComponent(), nullptr);
    EXPECT_EQ(log(), std::vector<std::string>{"freepatcherview"});
    // The box has gone already; the view is freed next and the patcher it shows last.
    object_free(view);
    jboxprobe::freePatcher(own);
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// A box in the presentation is placed by its presentation rectangle in a
// presenting view and by its patching rectangle otherwise.
TEST_F(BoxCompTest, PresentationBoxesArePlacedByTheirPresentationRectangle)
{
    t_object *b = box(100, 50, 40, 20);
    const t_rect shown{300, 200, 60, 30};
    jbox_set_presentation(b, 1);
    jbox_set_presentation_rect(b, &shown);
    BoxComponent *bc = main->add(b);
    // Setting the field does not move the component by itself; the notify call after it recomputes
    // the bounds. The presentation rectangle (300, 200, 60, 30) grows by 3 on each side to (297,
    // 197, 66, 36).
    main->view->presentation = 1;
    bc->notify_presentation_rect();
    EXPECT_EQ(bc->getBounds(), juce::Rectangle<int>(32768 + 297, 32768 + 197, 66, 36));
    main->view->presentation = 0;
    bc->notify_rect();
    EXPECT_EQ(bc->getBounds(), juce::Rectangle<int>(32768 + 97, 32768 + 47, 46, 26));
}

} // namespace

} // namespace KIV_TEST_UNIT
