// The canvas of a patcher view: its component tree, scrollable bounds, zoom,
// scrolling, layout switching, background painting, decorations and
// preferences. Canvases are painted into images; no display needed.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/canvas/canvas_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using kiv::PatcherComponent;
using kiv::PatcherLayerComponent;

using CanvasTree = CanvasTest;
using CanvasBounds = CanvasTest;
using CanvasZoom = CanvasTest;
using CanvasScroll = CanvasTest;
using CanvasLayout = CanvasTest;
using CanvasBackground = CanvasTest;
using CanvasDecorations = CanvasTest;

// With no boxes to stretch it, the content of this patcher is as large as the view, so sizes in
// the tests below come from the canvas or the view settings alone.
const char *kEmpty = R"({"patcher":{"boxes":[]}})";

// Fixes the component tree that other code relies on: canvas, viewport, content, world, then the
// layers. Reordering layers or changing who takes clicks breaks this test first.
TEST_F(CanvasTree, ViewportContentWorldAndSixLayersInOrder)
{
    auto &c = make(kEmpty);
    ASSERT_EQ(c.getNumChildComponents(), 1);
    EXPECT_EQ(c.getChildComponent(0), c.getViewport());
    EXPECT_EQ(c.getViewport()->getBounds(), juce::Rectangle<int>(0, 0, 400, 300));
    EXPECT_EQ(c.getViewport()->getViewedComponent(), c.getContentComponent());
    EXPECT_FALSE(c.getViewport()->getWantsKeyboardFocus());
    EXPECT_EQ(c.getWorldComponent()->getParentComponent(), c.getContentComponent());
    // The world is far larger than any view because canvas (0, 0) lies at its middle, 32768, which
    // leaves room for negative canvas coordinates.
    EXPECT_EQ(c.getWorldComponent()->getWidth(), 65536);

    // Locked: cords stand just behind the foreground boxes.
    auto *w = c.getWorldComponent();
    // JUCE paints children from index 0 upwards, so this list runs from the back to the front.
    std::vector<juce::Component *> order;
    for (int i = 0; i < w->getNumChildComponents(); i++)
        order.push_back(w->getChildComponent(i));
    EXPECT_EQ(order, (std::vector<juce::Component *>{c.getBackgroundLayer(), c.getLinesLayer(),
                                                      c.getForegroundLayer(), c.getOverlayLayer(),
                                                      c.getPatchingOnlyLayer(), c.getPresentationOnlyLayer()}));
    // Since every layer covers the whole world, a world position means the same in each of them,
    // and a component can change layers without its bounds being recomputed.
    for (auto *layer : order)
        EXPECT_EQ(layer->getBounds(), juce::Rectangle<int>(0, 0, 65536, 65536));

    // The start values are the wrong answer for self, so the first check passes only if the call
    // really writes its outputs.
    bool self = true, children = false;
    c.getLinesLayer()->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "cords are hit-tested by the canvas, never through their layer";
    c.getForegroundLayer()->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(!self && children);
    // The world and the foreground layer let clicks through to their children but take none
    // themselves; a click on an empty spot therefore falls through to what lies behind.
    w->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(!self && children);

    // The first entry in the fixture's log is the resize notification, ahead of anything else that
    // is logged while the canvas is made.
    EXPECT_EQ(log.front(), "resizenotify");
    EXPECT_TRUE(c.getLocked());
    EXPECT_EQ(c.getTopLevelPatcherComponent(), &c);
    EXPECT_EQ(PatcherComponent::patcherFromContentComponent(c.getContentComponent()), patcher);
    // The lookup accepts a content component only; the canvas itself gives null, although it
    // belongs to the same patcher.
    EXPECT_EQ(PatcherComponent::patcherFromContentComponent(&c), nullptr);
}

// The search for the top-level canvas must go on past the first PatcherComponent it meets, here
// inner itself, up through the layers of the enclosing one.
TEST_F(CanvasTree, NestedCanvasFindsTheOutermost)
{
    auto &outer = make(kEmpty);
    PatcherComponent inner(patcher, &view->ob);
    outer.getOverlayLayer()->addAndMakeVisible(inner);
    EXPECT_EQ(inner.getTopLevelPatcherComponent(), &outer);
    // The inner canvas is a local and ends with this test, while the fixture keeps the outer one,
    // so the link between them is undone here first.
    outer.getOverlayLayer()->removeChildComponent(&inner);
}

// The content is the union of the visible area at the origin, all boxes and the minimum span, and
// its top-left moves to negative coordinates when a box lies there.
TEST_F(CanvasBounds, ContentCoversBoxesMinimumSpanAndTheVisibleArea)
{
    struct Case {
        const char *name;
        std::vector<std::vector<double>> boxes;
        std::vector<double> span; // minimumviewspan, empty for none
        int width, height;        // content size
        juce::Point<double> origin; // canvas point at content (0, 0)
    };
    // In the second case the content runs from -50 to the view's right edge at 400, so 450 wide,
    // and from -20 to 300, so 320 high. In the third the box ends at 1000 + 100 and 700 + 50, past
    // the view, which gives 1100 x 750.
    const Case cases[] = {
        {"empty", {}, {}, 400, 300, {0, 0}},
        {"box left and above the origin", {{-50, -20, 40, 10}}, {}, 450, 320, {-50, -20}},
        {"box far right and below", {{1000, 700, 100, 50}}, {}, 1100, 750, {0, 0}},
        {"minimum span", {}, {0, 0, 2000, 1500}, 2000, 1500, {0, 0}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        auto &c = make(patcherWithBoxes(k.boxes));
        // Without scroll bars the visible area is exactly 400 x 300; with them their thickness
        // would enter the expected sizes.
        c.getViewport()->setScrollBarsShown(false, false);
        if (!k.span.empty()) {
            view->nspan = 4;
            for (int i = 0; i < 4; i++)
                view->span[i] = k.span[i];
        }
        // Called directly, as both the scroll bars and the span were changed after the canvas was
        // made and the sizes are read at once.
        c.doUpdateBounds();
        EXPECT_EQ(c.getContentComponent()->getWidth(), k.width);
        EXPECT_EQ(c.getContentComponent()->getHeight(), k.height);
        EXPECT_EQ(canvasAtContent(0, 0), k.origin);
        // Destroys the canvas of this case, so c must not be used after this; the next round makes
        // its own.
        canvas.reset();
    }
}

TEST_F(CanvasBounds, CanvasSizeCountsInCanvasUnitsAtZoom)
{
    // At zoom 2 a 400 x 300 canvas shows 200 x 150 canvas units: an empty
    // patcher needs no more than the view (pixels taken as units would give
    // an 800 x 600 content and scroll bars for nothing).
    auto &c = make(kEmpty);
    c.ZoomTo(2.0);
    EXPECT_EQ(c.getContentComponent()->getWidth(), 400);
    EXPECT_EQ(c.getContentComponent()->getHeight(), 300);
    EXPECT_FALSE(c.getViewport()->getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(c.getViewport()->getVerticalScrollBar().isVisible());
}

TEST_F(CanvasBounds, WideContentGetsOnlyTheHorizontalBar)
{
    // The second box ends at x = 1280, well beyond the 400 of the view, while both boxes end at y
    // = 30.
    auto &c = make(patcherWithBoxes({{10, 10, 80, 20}, {1200, 10, 80, 20}}));
    EXPECT_TRUE(c.getViewport()->getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(c.getViewport()->getVerticalScrollBar().isVisible());
    // The horizontal bar takes some height from the view. The content has to shrink to what is
    // left, or it would be too tall by the bar's thickness and call up the vertical bar as well.
    EXPECT_LE(c.getContentComponent()->getHeight(), c.getViewport()->getMaximumVisibleHeight());
}

TEST_F(CanvasBounds, SuspendedUpdatesChangeNothingAndTheQueueElementIsCleared)
{
    auto &c = make(kEmpty);
    // While updates are suspended, even a direct doUpdateBounds leaves the content alone, so the
    // new span of 3000 has no effect on the width yet.
    c.setBoundsUpdatesSuspended(true);
    view->nspan = 4;
    view->span[2] = 3000;
    view->span[3] = 3000;
    c.doUpdateBounds();
    EXPECT_EQ(c.getContentComponent()->getWidth(), 400);
    c.setBoundsUpdatesSuspended(false);

    // Many requests, one update, from the main-thread queue.
    for (int i = 0; i < 1000; i++)
        c.requestBoundsUpdate();
    // The queue is serviced by hand, so the update has run before the width is read, and the span
    // set during the suspension now shows.
    sched_dequeue();
    EXPECT_EQ(c.getContentComponent()->getWidth(), 3000);
}

// Two thresholds are at work: a factor close to 1 becomes exactly 1, so 1.005 gives 1.0, and a
// step as small as 0.0005 from the current factor is dropped altogether.
TEST_F(CanvasZoom, NearOneIsOneAndTinyChangesAreIgnored)
{
    auto &c = make(patcherWithBoxes({{2000, 2000, 50, 50}}));
    c.ZoomTo(1.005);
    EXPECT_EQ(c.getZoomFactor(), 1.0);
    c.ZoomTo(1.5);
    // A position away from the origin makes an unwanted recentring visible: if the tiny zoom step
    // were carried out, the view would move from here.
    c.getViewport()->setViewPosition(100, 100);
    c.ZoomTo(1.5005);
    EXPECT_EQ(c.getZoomFactor(), 1.5);
    EXPECT_EQ(viewPosition(), juce::Point<int>(100, 100)) << "no change, no scroll";
}

TEST_F(CanvasZoom, KeepsTheVisibleCentre)
{
    // The box at 3000 makes the content big enough for the view to keep its centre at both zooms
    // without being stopped at an edge.
    auto &c = make(patcherWithBoxes({{0, 0, 10, 10}, {3000, 3000, 50, 50}}));
    c.getViewport()->setViewPosition(500, 400);
    double x0 = 0, y0 = 0;
    c.getVisibleCenterPoint(x0, y0);
    // Leaving the scroll bars aside, the view at (500, 400) has its centre at 500 + 200 = 700 and
    // 400 + 150 = 550. At zoom 2 that point lies at pixel (1400, 1100), so the view has to move to
    // (1200, 950).
    c.ZoomTo(2.0);
    double x1 = 0, y1 = 0;
    c.getVisibleCenterPoint(x1, y1);
    // View positions are whole pixels, so the centre may be off by a fraction of a canvas unit
    // after the zoom.
    EXPECT_NEAR(x1, x0, 1.0);
    EXPECT_NEAR(y1, y0, 1.0);
    // Canvas units stay put: a box's point maps to twice the pixels.
    int wx = 0, wy = 0;
    c.canvasToWorld(100, 50, wx, wy);
    // World position is the middle of the world plus canvas units times zoom: 100 * 2 = 200 across
    // and 50 * 2 = 100 down.
    EXPECT_EQ(wx, 32768 + 200);
    EXPECT_EQ(wy, 32768 + 100);
}

// Each axis is handled on its own: a rect before the view is brought to the near edge, one after
// it to the far edge, and one already inside moves nothing.
TEST_F(CanvasScroll, ShowingARectScrollsOnlyAsFarAsNeeded)
{
    struct Case {
        const char *name;
        t_rect rect;
        juce::Point<double> topLeft; // canvas point at the view's top-left afterwards
    };
    // The view starts at (1000, 800) and shows up to (1400, 1100). In the second case the rect
    // ends at (1600, 1300), and taking off 400 x 300 gives (1200, 1000). In the last case the rect
    // cannot fit, so its start wins over its end.
    const Case cases[] = {
        {"left of and above", {100, 80, 50, 40}, {100, 80}},
        {"right of and below: its bottom-right at the view's", {1500, 1200, 100, 100}, {1200, 1000}},
        {"already visible", {1050, 850, 20, 20}, {1000, 800}},
        {"larger than the view: from its left and top", {1100, 900, 2000, 2000}, {1100, 900}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        auto &c = make(patcherWithBoxes({{0, 0, 10, 10}, {3000, 3000, 50, 50}}));
        // The arithmetic of the cases needs the full 400 x 300 view, with nothing taken off for
        // scroll bars.
        c.getViewport()->setScrollBarsShown(false, false);
        t_pt start{1000, 800};
        c.scrollViewportTo(&start, false);
        // An assertion rather than an expectation, because the results of the cases mean nothing
        // from any other starting point.
        ASSERT_EQ(canvasAtContent(viewPosition().x, viewPosition().y), juce::Point<double>(1000, 800));
        t_rect r = k.rect;
        c.scrollViewportToShow(&r, false);
        EXPECT_EQ(canvasAtContent(viewPosition().x, viewPosition().y), k.topLeft);
        canvas.reset();
    }
}

// During a glide there are two positions: the target, which getViewPositionX gives, and the place
// now shown, which getViewPosition gives. Code that reads the wrong one computes its next scroll
// from a moving point.
TEST_F(CanvasScroll, AnimatedScrollGlidesToTheTargetAndTheTargetCanMove)
{
    auto &c = make(patcherWithBoxes({{0, 0, 10, 10}, {3000, 3000, 50, 50}}));
    auto *vp = c.getViewport();
    // Long enough that a loaded machine still sees the glide between its ends.
    PatcherComponent::s_scrollanimatetime = 1000;
    t_pt p{600, 500};
    c.scrollViewportTo(&p, true);
    EXPECT_TRUE(vp->isAnimating());
    EXPECT_EQ(vp->getViewPositionX(), 600) << "the target is answered while gliding";
    // No message loop has run since the scroll was asked for, so no animation step could have
    // moved the view yet.
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(0, 0));
    vp->setViewPosition(700, 650); // two-argument form: a new target, same end
    EXPECT_TRUE(vp->isAnimating());
    auto *mm = juce::MessageManager::getInstance();
    juce::Point<int> mid;
    // Runs the message loop in steps of 10 ms until the view has left x = 0. It gives up after
    // about 900 ms, still within the 1000 ms glide, so that the position caught is one on the way.
    for (int i = 0; i < 90 && (mid = vp->getViewPosition()).x == 0; ++i)
        mm->runDispatchLoopUntil(10);
    // Strictly between the ends: the view neither stayed where it was nor jumped to the new
    // target.
    EXPECT_GT(mid.x, 0);
    EXPECT_LT(mid.x, 700);
    // Waits for the end, for about five seconds at most, so a glide that never finishes fails the
    // test instead of hanging it.
    for (int i = 0; i < 500 && vp->isAnimating(); ++i)
        mm->runDispatchLoopUntil(10);
    EXPECT_FALSE(vp->isAnimating());
    // The glide ends exactly on the second target, with no rounding left over, and the first
    // target (600, 500) has no more say.
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(700, 650));
}

TEST_F(CanvasScroll, ConstrainKeepsTheViewInsideTheContentUnlessTurnedOff)
{
    auto &c = make(patcherWithBoxes({{0, 0, 10, 10}, {1000, 1000, 50, 50}}));
    auto *vp = c.getViewport();
    vp->setScrollBarsShown(false, false);
    // Hiding the bars enlarges the visible area, so the content is measured again before the
    // limits below are worked out from it.
    c.doUpdateBounds();
    vp->setViewPosition(5000, 5000, 200); // a target beyond the content
    vp->setConstrainViewPosition(false);
    // With constraining off this call leaves the far target untouched; the same call after turning
    // it on pulls the target back.
    vp->constrainVisibleArea();
    EXPECT_EQ(vp->getViewPositionX(), 5000);
    vp->setConstrainViewPosition(true);
    vp->constrainVisibleArea();
    // The last box ends at 1050 on both axes. The furthest allowed position is the content size
    // less the view: 1050 - 400 = 650 across and 1050 - 300 = 750 down.
    EXPECT_EQ(vp->getViewPositionX(), 650);
    EXPECT_EQ(vp->getViewPositionY(), 750);
}

TEST_F(CanvasLayout, PresentationSwapsTheLayoutLayersAndKeepsTheTopLeft)
{
    auto &c = make(patcherWithBoxes({{0, 0, 10, 10}, {3000, 3000, 50, 50}}));
    // Every box joins the presentation at the same rect it has in patching, so both layouts have
    // the same extent and the scroll position is valid in each.
    for (t_object *b : patcherprobe::boxesOf(patcher)) {
        jbox_set_presentation(b, 1);
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        jbox_set_presentation_rect(b, &r);
    }
    t_pt p{500, 400};
    c.scrollViewportTo(&p, false);
    EXPECT_TRUE(c.getPatchingOnlyLayer()->isVisible());
    EXPECT_FALSE(c.getPresentationOnlyLayer()->isVisible());

    view->presentation = 1;
    // Setting the field on the view changes nothing on screen by itself; this call brings the
    // layers in line with it.
    c.updateVisibilityOfContent(true, true);
    EXPECT_FALSE(c.getPatchingOnlyLayer()->isVisible());
    EXPECT_TRUE(c.getPresentationOnlyLayer()->isVisible());
    // Only the two layout layers trade places. The cord layer stays visible here, so whether cords
    // show in a presentation is not decided by this layer.
    EXPECT_TRUE(c.getLinesLayer()->isVisible());

    view->presentation = 0;
    c.updateVisibilityOfContent(true, true);
    EXPECT_TRUE(c.getPatchingOnlyLayer()->isVisible());
    EXPECT_FALSE(c.getPresentationOnlyLayer()->isVisible());
    // After the round trip through the presentation the same canvas point is at the top-left as
    // before it.
    EXPECT_EQ(canvasAtContent(viewPosition().x, viewPosition().y), juce::Point<double>(500, 400));
}

TEST_F(CanvasLayout, UnlockedViewsDrawCordsOverBoxesAndMayHideThem)
{
    // The fourth argument is the lock. Unlocking changes the stacking order, and the cords move
    // from behind the foreground boxes to just below the overlay.
    auto &c = make(kEmpty, 400, 300, false);
    auto *w = c.getWorldComponent();
    EXPECT_EQ(w->getIndexOfChildComponent(c.getLinesLayer()), w->getIndexOfChildComponent(c.getOverlayLayer()) - 1);
    EXPECT_GT(w->getIndexOfChildComponent(c.getLinesLayer()), w->getIndexOfChildComponent(c.getForegroundLayer()));
    // The setting alone is only stored for the next visibility pass, which is why
    // updateVisibilityOfContent follows; the lock is then weighed against it in the same pass.
    c.setConnectionsVisible(false);
    c.updateVisibilityOfContent(false, false);
    EXPECT_FALSE(c.getLinesLayer()->isVisible());
    // Connections are still set to invisible at this point, so the lock alone brings the cords
    // back.
    view->locked = 1;
    c.updateVisibilityOfContent(false, false);
    EXPECT_TRUE(c.getLinesLayer()->isVisible()) << "locked views always show cords";
}

TEST_F(CanvasLayout, CordLayerBufferedFlagNeverBuffersTheComponent)
{
    auto &c = make(kEmpty);
    // The flag is raised by hand so that the update has something to clear.
    c.getLinesLayer()->setBuffered(true);
    c.freeCachedImages();
    c.updateWhetherCordsLayerIsBufferedToImage();
    EXPECT_FALSE(c.getLinesLayer()->isBuffered()) << "no cords, nothing to buffer";
    // A null cached image shows that JUCE's own buffering was never turned on: for a layer of
    // 65536 x 65536 that would mean an enormous image.
    EXPECT_EQ(c.getLinesLayer()->getCachedComponentImage(), nullptr);
}

// ---- painting ----

const CanvasTest::Attrs kBlueish = {{"bgcolor", {0.2, 0.4, 0.6, 1.0}}};

TEST_F(CanvasBackground, LockedViewFillsWithThePatcherColour)
{
    auto &c = make(kEmpty, 400, 300, true, kBlueish);
    const auto image = paintOf(c);
    // Colour parts are scaled to 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153, which is
    // 336699 in hexadecimal.
    EXPECT_EQ(image.getPixelAt(200, 150).toDisplayString(false), juce::Colour(51, 102, 153).toDisplayString(false));
    EXPECT_EQ(c.getCurrentBackgroundColour().toDisplayString(false), "336699");
}

// An object for view->holder that answers two messages from its own fields, so each case can set
// the answers. The t_object has to stay the first member, since &holder->ob is handed out and the
// methods get it back as a Holder.
struct Holder {
    t_object ob;
    long paints;
    t_object *assoc;
};
// Methods return a pointer-sized value, so the number travels inside the pointer and is not an
// address to follow.
void *holder_paints(Holder *h) { return reinterpret_cast<void *>(h->paints); }
void *holder_assoc(Holder *h) { return h->assoc; }
// The class is made on the first call and kept in a function-local static, so it is registered
// once however often a Holder is needed.
t_class *holderClass()
{
    static t_class *c = [] {
        t_class *k = class_new("canvastest_holder", nullptr, nullptr, sizeof(Holder), nullptr, 0, 0);
        class_addmethod(k, as_method(holder_paints), "paintsbackground", A_CANT, 0);
        class_addmethod(k, as_method(holder_assoc), "getassoc", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// The content leaves out its own fill only if the holder paints the background and has either no
// associated object or one whose colour equals the patcher's, alpha included. A snapshot fills in
// spite of this, since the holder's painting would not be in it.
TEST_F(CanvasBackground, AHolderThatPaintsTheSameColourIsLeftToIt)
{
    t_object *same = patchers.load(kEmpty);
    setAttr(same, "bgcolor", {0.2, 0.4, 0.6, 1.0});
    t_object *other = patchers.load(kEmpty);
    // Differs from the patcher's colour in alpha only, so a comparison of red, green and blue
    // alone would wrongly find them equal.
    setAttr(other, "bgcolor", {0.2, 0.4, 0.6, 0.5});
    // One holder serves all cases; each case sets its fields before painting, and it is freed
    // after the last canvas has gone.
    auto *holder = static_cast<Holder *>(object_alloc(holderClass()));
    struct Case {
        const char *name;
        long paints;
        t_object *assoc;
        bool snapshot;
        bool filled;
    };
    const Case cases[] = {
        {"holder paints, same colour", 1, same, false, false},
        {"holder paints, alpha differs", 1, other, false, true},
        {"holder paints, no associated object", 1, nullptr, false, false},
        {"holder does not paint", 0, same, false, true},
        {"snapshot always fills", 1, same, true, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        auto &c = make(kEmpty, 400, 300, true, kBlueish);
        holder->paints = k.paints;
        holder->assoc = k.assoc;
        view->holder = &holder->ob;
        juce::Image image;
        if (k.snapshot) {
            image = c.createPatcherSnapshot(nullptr);
            EXPECT_FALSE(c.isSnapshotInProgress());
        } else {
            // The image starts fully transparent, so an alpha of 0 afterwards means that nothing
            // was filled, and 255 that the opaque colour was.
            image = juce::Image(juce::Image::ARGB, 400, 300, true);
            juce::Graphics g(image);
            // Calls the content's own paint only, without its children, so nothing but the
            // background can colour the pixel.
            c.getContentComponent()->paint(g);
        }
        EXPECT_EQ(image.getPixelAt(10, 10).getAlpha(), k.filled ? 255 : 0);
        canvas.reset();
    }
    object_free(holder);
}

TEST_F(CanvasBackground, SnapshotOfARegionIsThatSize)
{
    auto &c = make(kEmpty, 400, 300, true, kBlueish);
    t_rect r{10, 20, 100, 50};
    // The region is given as position and size, and at zoom 1 one canvas unit is one pixel, so 100
    // x 50 units give an image of 100 x 50.
    const auto image = c.createPatcherSnapshot(&r);
    EXPECT_EQ(image.getWidth(), 100);
    EXPECT_EQ(image.getHeight(), 50);
    EXPECT_EQ(image.getPixelAt(50, 25).toDisplayString(false), "336699");
}

// The brush is tiled, so it must hold a whole number of cells or the grid would break at every
// seam. Where the cells do not add up to whole pixels, the excess is kept as drift.
TEST_F(CanvasBackground, GridBrushHoldsWholeCells)
{
    struct Case {
        double grid, zoom;
        int width;
        double drift;
    };
    // A cell is grid times zoom. 34 cells of 15 make 510 with nothing over; 49 cells of 7 * 1.5 =
    // 10.5 make 514.5, so the image is 515 wide and the drift 0.5; a cell of 600 fills the brush
    // alone.
    const Case cases[] = {{15, 1.0, 510, 0}, {7, 1.5, 515, 0.5}, {600, 1.0, 600, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.grid) + " at " + std::to_string(k.zoom));
        auto &c = make(kEmpty, 400, 300, false, {{"gridsize", {k.grid, k.grid}}});
        c.ZoomTo(k.zoom);
        auto *content = c.getContentComponent();
        // Brings the brush up to date with the new zoom before its size and drift are read.
        content->makeGridBrushImageCurrent();
        EXPECT_EQ(content->getGridBrush().getWidth(), k.width);
        EXPECT_NEAR(content->getBrushDriftX(), k.drift, 1e-9);
        canvas.reset();
    }
}

TEST_F(CanvasBackground, GridLinesOrDotsOnTheEditingColour)
{
    auto &c = make(kEmpty, 400, 300, false, {{"gridsize", {10, 10}}, {"editing_bgcolor", {1, 1, 1, 1}}});
    // Counts the pixels in the first 100 of a row that are darker than the white background;
    // view->grid selects lines (1) or dots (0).
    auto ink = [&](bool lines, int row) {
        view->grid = lines ? 1 : 0;
        const auto image = paintOf(c);
        int n = 0;
        for (int x = 0; x < 100; x++)
            n += image.getPixelAt(x, row).getBrightness() < 0.99f ? 1 : 0;
        return n;
    };
    // Row 30 is a multiple of the grid size 10 and lies on a line, while row 35 runs between two.
    // From x = 0 to 99 there are ten vertical lines, hence ten pixels in row 35 and ten dots in
    // row 30.
    EXPECT_EQ(ink(true, 30), 100) << "a horizontal line";
    EXPECT_EQ(ink(true, 35), 10) << "crossing ten vertical lines";
    EXPECT_EQ(ink(false, 30), 10) << "dots on the intersections only";
    EXPECT_EQ(ink(false, 35), 0);
}

TEST_F(CanvasBackground, UnlockedFrameDarkensOutsideTheDeviceArea)
{
    // The device area ends at (200, 100), so the first point checked lies inside it and the second
    // outside on both axes.
    auto &c = make(kEmpty, 400, 300, false, {{"openrect", {0, 0, 200, 100}}, {"editing_bgcolor", {1, 1, 1, 1}}});
    const auto image = paintOf(c);
    EXPECT_EQ(image.getPixelAt(100, 50).toDisplayString(false), "FFFFFF");
    EXPECT_NE(image.getPixelAt(300, 200).toDisplayString(false), "FFFFFF");
}

// ---- decorations ----

TEST_F(CanvasDecorations, DisableScreenCoversAndFollowsTheCanvasSize)
{
    auto &c = make(kEmpty, 400, 300, true, kBlueish);
    c.setPatcherDisabled(true);
    auto *screen = c.getDisableScreen();
    ASSERT_NE(screen, nullptr);
    // The last child is the front one, so the screen lies over the viewport and everything in it.
    EXPECT_EQ(c.getChildComponent(c.getNumChildComponents() - 1), screen);
    EXPECT_EQ(screen->getBounds(), c.getLocalBounds());
    c.setBounds(0, 0, 500, 350);
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 500, 350));
    // Child bounds are relative to the canvas: a resize must change the screen's size, but a move
    // must leave its bounds starting at (0, 0).
    c.setTopLeftPosition(30, 30);
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 500, 350));
    const auto px = paintOf(c).getPixelAt(100, 100);
    // 245 at 0.7 over (51, 102, 153).
    EXPECT_NEAR(px.getRed(), 0.7 * 245 + 0.3 * 51, 2);
    c.setPatcherDisabled(false);
    EXPECT_EQ(c.getDisableScreen(), nullptr);
    EXPECT_EQ(c.getNumChildComponents(), 1);
}

// A tinge ends by deleting itself in its timer callback, so the test drives the callback by hand
// and watches the component through a SafePointer, which turns null on deletion.
TEST_F(CanvasDecorations, TingeFadesOutAndTheCurrentOneIsReplaced)
{
    auto &c = make(kEmpty);
    t_rect r{100, 100, 50, 20};
    kiv::TingeComponent *t = c.tinge(&r, false, false, false);
    ASSERT_EQ(c.getCurrentTinge(), t);
    EXPECT_EQ(t->getParentComponent(), c.getOverlayLayer());
    // The tinge reaches 4 pixels beyond the rect on each side: 100 - 4 = 96 for the position, and
    // 50 + 8 by 20 + 8 for the size.
    EXPECT_EQ(t->getBounds(), juce::Rectangle<int>(32768 + 96, 32768 + 96, 58, 28));
    juce::Component::SafePointer<juce::Component> alive(t);
    int calls = 0;
    // The limit of 50 keeps a tinge that never ends from hanging the test; the exact number of
    // ticks is checked after the loop.
    while (alive && calls < 50) {
        static_cast<kiv::TingeComponent *>(alive.getComponent())->timerCallback();
        calls++;
    }
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(c.getCurrentTinge(), nullptr);

    kiv::TingeComponent *a = c.tinge(&r, false, false, false);
    juce::Component::SafePointer<juce::Component> first(a);
    kiv::TingeComponent *b = c.tinge(&r, false, false, false);
    EXPECT_EQ(first.getComponent(), nullptr) << "a newer current tinge deletes the older";
    EXPECT_EQ(c.getCurrentTinge(), b);

    kiv::TingeComponent *held = c.tinge(&r, false, false, true);
    EXPECT_FALSE(held->isTimerRunning()) << "held until faded";
    // A held tinge has no running timer until this call starts it at 100 ms, and from then on it
    // fades and deletes itself like the others.
    c.fadeTinge(held);
    EXPECT_TRUE(held->isFading());
    EXPECT_EQ(held->getTimerInterval(), 100);
    juce::Component::SafePointer<juce::Component> heldAlive(held);
    while (heldAlive)
        static_cast<kiv::TingeComponent *>(heldAlive.getComponent())->timerCallback();
    c.fadeTinge(held); // faded away already: ignored
    c.fadeTinge(nullptr);
}

TEST_F(CanvasDecorations, PaletteTargetPulses)
{
    auto &c = make(kEmpty);
    c.showTarget(40, 60);
    auto *target = c.getPaletteTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getBounds(), juce::Rectangle<int>(32768 + 40, 32768 + 60, 20, 20));
    // The alpha moves by 0.1 a tick, rises to 0.8, falls to 0.2 and rises again. Fourteen ticks
    // take in both turning points.
    const std::vector<double> expected = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.3, 0.4};
    for (size_t i = 0; i < expected.size(); i++) {
        target->timerCallback();
        EXPECT_NEAR(target->getAlpha(), expected[i], 1e-9) << "tick " << i + 1;
    }
    juce::Component::SafePointer<juce::Component> old(target);
    c.showTarget(0, 0);
    EXPECT_EQ(old.getComponent(), nullptr) << "the next marker replaces it";
    c.hideTarget();
    EXPECT_EQ(c.getPaletteTarget(), nullptr);
}

TEST_F(CanvasDecorations, DropHighlightFramesTheVisibleArea)
{
    auto &c = make(kEmpty, 400, 300, true, kBlueish);
    // Any activity other than 0 would do for this check: the value 5 reads as active, and 0
    // switches the highlight off.
    c.setDragAndDropActive(5);
    EXPECT_TRUE(c.isDragAndDropActive());
    const auto image = paintOf(c);
    // Two pixels from the left edge lies on the frame, whereas the middle keeps the plain
    // background, so the highlight does not cover the content.
    EXPECT_NE(image.getPixelAt(2, 150).toDisplayString(false), "336699");
    EXPECT_EQ(image.getPixelAt(200, 150).toDisplayString(false), "336699");
    c.setDragAndDropActive(0);
    EXPECT_EQ(paintOf(c).getPixelAt(2, 150).toDisplayString(false), "336699");
}

// ---- preferences ----

TEST(CanvasPreferences, ColoursConvertOrKeepTheOldValue)
{
    // The colour is static and shared by all canvases, so it is saved here and put back at the end
    // of the checks.
    const auto old = PatcherComponent::s_box_activeselectioncolor;
    t_atom three[3];
    atom_setfloat(three, 1.0);
    atom_setfloat(three + 1, 0.0);
    atom_setfloat(three + 2, 0.0);
    EXPECT_EQ(patchercomponent_setboxactiveselectioncolor(nullptr, nullptr, 3, three), 0);
    EXPECT_EQ(PatcherComponent::s_box_activeselectioncolor, juce::Colours::red) << "three numbers: alpha 1";
    // Two numbers are too few for a colour: the setter reports an error and leaves the red from
    // the call before in place.
    EXPECT_NE(patchercomponent_setboxactiveselectioncolor(nullptr, nullptr, 2, three), 0);
    EXPECT_EQ(PatcherComponent::s_box_activeselectioncolor, juce::Colours::red);
    // A count of 0 with a null pointer makes the getter allocate the atoms; they then belong to
    // the caller, who frees them with sysmem_freeptr.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(patchercomponent_getboxactiveselectioncolor(nullptr, nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av), 1.0);
    EXPECT_EQ(atom_getfloat(av + 3), 1.0);
    sysmem_freeptr(av);
    PatcherComponent::s_box_activeselectioncolor = old;

    const long fade = PatcherComponent::s_boxfadetime;
    t_atom n;
    atom_setlong(&n, 35);
    EXPECT_EQ(patchercomponent_setboxfadetime(nullptr, nullptr, 1, &n), 0);
    // An empty argument list is no error here, but it does not reset the time either: the 35 set
    // just before remains.
    EXPECT_EQ(patchercomponent_setboxfadetime(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(PatcherComponent::s_boxfadetime, 35);
    PatcherComponent::s_boxfadetime = fade;
}

TEST_F(CanvasDecorations, SelectionColourFollowsTheViewsActivity)
{
    auto &c = make(kEmpty);
    EXPECT_EQ(c.getBoxSelectionColour(), PatcherComponent::s_box_selectioncolor);
    // No update call is needed after this, because the colour is chosen from the view's activity
    // each time it is asked for.
    view->active = 1;
    EXPECT_EQ(c.getBoxSelectionColour(), PatcherComponent::s_box_activeselectioncolor);
}

} // namespace

namespace {

// Records what still stands when the canvas says it is going.
struct GoingListener : kiv::PatcherComponentListener {
    // Runs in the middle of the canvas's destruction, so it takes down what it finds at that
    // moment; none of it can be read from the canvas afterwards.
    void freeingPatcherComponent(PatcherComponent *c) override
    {
        told++;
        viewportThere = c->getViewport() != nullptr && c->getNumChildComponents() > 0;
        listenersThen = c->getListeners().size();
    }
    int told = 0;
    bool viewportThere = false;
    int listenersThen = 0;
};

using CanvasLife = CanvasTest;

TEST_F(CanvasLife, ListenersHearOfTheEndBeforeAnyComponentGoes)
{
    auto &c = make(kEmpty);
    // Declared in the test and so still alive when the canvas is reset below, which is when it
    // gets its call.
    GoingListener going;
    c.addPatcherComponentListener(&going);
    c.addPatcherComponentListener(&going);
    EXPECT_EQ(c.getListeners().size(), 5) << "four of its own, the same one added once";
    t_rect r{0, 0, 10, 10};
    // A tinge, a marker and the disable screen are all in place at the end, so the destruction
    // also has to deal with decorations that are still showing.
    c.tinge(&r, false, false, false);
    c.showTarget(1, 1);
    c.setPatcherDisabled(true);
    canvas.reset();
    EXPECT_EQ(going.told, 1);
    EXPECT_TRUE(going.viewportThere);
    // The listener list is still complete when the call comes, so a listener may yet look at it or
    // remove itself.
    EXPECT_EQ(going.listenersThen, 5);
}

TEST_F(CanvasLife, ScreenAndCanvasPointsConvertBothWays)
{
    // The parent is on no desktop and sits at (0, 0), so its coordinates serve as screen
    // coordinates and no display is needed.
    juce::Component parent;
    parent.setBounds(0, 0, 800, 600);
    auto &c = make(patcherWithBoxes({{0, 0, 10, 10}, {2000, 2000, 10, 10}}));
    parent.addAndMakeVisible(c);
    c.setTopLeftPosition(50, 40);
    t_pt p{300, 200};
    c.scrollViewportTo(&p, false);
    int sx = 0, sy = 0;
    // The view's top-left shows canvas (300, 200), so (310, 220) lies 10 and 20 pixels into the
    // canvas, which itself stands at (50, 40).
    c.canvasToScreen(310, 220, sx, sy);
    EXPECT_EQ(sx, 50 + 10);
    EXPECT_EQ(sy, 40 + 20);
    double cx = 0, cy = 0;
    c.screenToCanvas(sx, sy, cx, cy);
    EXPECT_EQ(cx, 310);
    EXPECT_EQ(cy, 220);
    // The canvas belongs to the fixture and outlives the parent, a local, so it is taken out
    // before the parent goes.
    parent.removeChildComponent(&c);
}

} // namespace

namespace {

TEST_F(CanvasDecorations, RubberBandIsOutlinedAndFilledOverEverything)
{
    auto &c = make(kEmpty, 400, 300, true, kBlueish);
    PatcherComponent::s_box_activeselectioncolor = juce::Colours::skyblue.withAlpha(0.5f);
    int x = 0, y = 0;
    // The rubber band is given in world coordinates, so its corner is converted first; the size
    // can stay as it is because the zoom is 1.
    c.canvasToWorld(50, 40, x, y);
    c.setRubberBand(true, {x, y, 100, 60});
    const auto image = paintOf(c);
    const auto inside = image.getPixelAt(100, 70);
    // At half alpha the result is the mean of both colours: (135 + 51) / 2 = 93 for red and (235 +
    // 153) / 2 = 194 for blue.
    EXPECT_NEAR(inside.getRed(), (135 + 51) / 2.0, 2) << "sky blue at 0.5 over the background";
    EXPECT_NEAR(inside.getBlue(), (235 + 153) / 2.0, 2);
    EXPECT_LT(image.getPixelAt(50, 70).getBrightness(), 0.5f) << "the black outline, under the fill";
    EXPECT_EQ(image.getPixelAt(30, 30).toDisplayString(false), "336699");
    c.setRubberBand(false, {});
    EXPECT_EQ(paintOf(c).getPixelAt(100, 70).toDisplayString(false), "336699");
}

} // namespace

namespace {

TEST_F(CanvasLife, TheFirstCanvasDefinesItsPreferencesOnceTheirClassExists)
{
    // This has to come before the canvas is made, because making the canvas is what adds the
    // attributes to that class.
    kiv_initclass(); // the class the preferences live on, as start-up makes it
    ASSERT_NE(preferences_class(), nullptr);
    make(kEmpty);
    for (const char *name : {"box_inactiveselectioncolor", "box_activeselectioncolor", "assistance_bgcolor",
                             "assistance_textcolor", "patcher_boxfadetime", "patcher_scrollanimatetime"})
        EXPECT_NE(class_attr_get(preferences_class(), gensym(name)), nullptr) << name;
}

} // namespace

} // namespace KIV_TEST_UNIT
