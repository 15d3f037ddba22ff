// The zoom controller's three coordinate spaces, and how zoomable components
// are placed, re-placed, painted and owned. No display needed.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/ZoomController.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::SelectableComponent;
using kiv::ZoomableComponent;
using kiv::ZoomController;

// A component at a fixed canvas rectangle that logs each time it is placed.
struct Rect : ZoomableComponent {
    // The log is borrowed, not owned, and a null one turns logging off. Only the visiting-order
    // test passes one.
    Rect(ZoomController *c, juce::Rectangle<double> r, std::string n = {}, std::vector<std::string> *l = nullptr)
        : ZoomableComponent(c), area(r), name(std::move(n)), log(l)
    {
    }
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override
    {
        // One entry per query, so an exact match on the log also shows that no component was asked
        // twice during a zoom.
        if (log)
            log->push_back(name);
        x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    }
    juce::Rectangle<double> area;
    std::string name;
    std::vector<std::string> *log;
};

// Components talk to the message manager (repaints, the desktop); each
// canvas gets one and leaves nothing behind.
struct MessageThread {
    MessageThread() { juce::MessageManager::getInstance(); }
    ~MessageThread()
    {
        // These objects may still use the message manager while they are destroyed, so they have
        // to go before it does.
        juce::DeletedAtShutdown::deleteAll(); // the desktop, the timer thread
        juce::MessageManager::deleteInstance();
    }
};

// The canvas's tree as the canvas builds it: content at the canvas's origin,
// the world at (-32768, -32768) inside it, a layer filling the world.
struct Canvas {
    // Declared first, so it is constructed before the components and destroyed after them. Moving
    // it down would leave components alive without a message manager.
    MessageThread messages;
    juce::Component root, content, world, layer;
    // Keeps the addresses of root and world, so it is declared after them and destroyed before
    // them.
    ZoomController zoom{&root, &world};
    Canvas()
    {
        root.setBounds(0, 0, 400, 300);
        root.addAndMakeVisible(content);
        content.setBounds(0, 0, 400, 300);
        content.addAndMakeVisible(world);
        // Puts world pixel (32768, 32768) on the content's origin: -32768 + 32768 = 0. That is why
        // canvas (0, 0) reads as 32768 in the tables below.
        world.setBounds(-32768, -32768, 65536, 65536);
        world.addAndMakeVisible(layer);
        layer.setBounds(0, 0, 65536, 65536);
    }
    // A juce::Component does not delete its children, so the components made with new are freed
    // here, while the zoom controller and the message manager still exist. Nested ones go with
    // their zoomable parent.
    ~Canvas() { layer.deleteAllChildren(); }
    // Returns a component owned by the tree. A test may delete it earlier, since a JUCE component
    // takes itself out of its parent when destroyed.
    Rect *add(juce::Rectangle<double> r, juce::Component *parent = nullptr)
    {
        auto *c = new Rect(&zoom, r);
        (parent ? parent : &layer)->addAndMakeVisible(c);
        // Has to follow the adding: bounds are relative to the parent, and a component without one
        // would be placed in world pixels instead.
        c->updateComponentBounds();
        return c;
    }
};

// The expected pixel is floor(canvas * zoom + 0.5) + 32768. For -10.5 at zoom 1 that is floor(-10)
// = -10, so 32758; rounding halves away from zero would give 32757.
TEST(ZoomController, CanvasToWorldRoundsHalvesUpAtEveryZoom)
{
    struct Row {
        double zoom, cx, cy;
        int wx, wy;
    } rows[] = {
        {1.0, 0, 0, 32768, 32768},
        {1.0, 10.5, 3.5, 32779, 32772},      // halves go up, odd and even alike
        {1.0, -10.5, -3.5, 32758, 32765},    // and up on the negative side too
        {1.0, 2.49999, 0.7, 32770, 32769},
        {2.0, 10.25, -3.25, 32789, 32762},   // 20.5 -> 21, -6.5 -> -6
        {1.5, 1, 3, 32770, 32773},           // 1.5 -> 2, 4.5 -> 5
        {0.5, -5, 7, 32766, 32772},          // -2.5 -> -2, 3.5 -> 4
        {0.25, 100, 101, 32793, 32793},      // 25, 25.25
        {1.1, 10, 0, 32779, 32768},
        // Pixels follow the single-precision factor: 1.1f * (15 - 2e-8) is
        // just above 16.5, the double product just below it.
        {1.1, 15 - 2e-8, 0, 32785, 32768},
    };
    Canvas c;
    for (const auto &r : rows) {
        // The factor is absolute, not multiplied onto the last one, so the rows can share a canvas
        // and stand in any order.
        c.zoom.ZoomTo(r.zoom);
        int x = 0, y = 0;
        c.zoom.canvasToWorld(r.cx, r.cy, x, y);
        EXPECT_EQ(x, r.wx) << "zoom " << r.zoom << " cx " << r.cx;
        EXPECT_EQ(y, r.wy) << "zoom " << r.zoom << " cy " << r.cy;
    }
}

// The inverse is (world - 32768) / zoom, with no rounding: 32789 at zoom 2 is 21 / 2 = 10.5.
TEST(ZoomController, WorldToCanvasInvertsTheZoom)
{
    struct Row {
        double zoom;
        int wx, wy;
        // Zero where the zoom is a power of two and the division is exact. The other rows leave
        // room for rounding error, most of all the last one, whose results are near 10923.
        double cx, cy, tolerance;
    } rows[] = {
        {1.0, 32768, 32768, 0, 0, 0},
        {1.0, 32779, 32700, 11, -68, 0},
        {2.0, 32789, 32762, 10.5, -3, 0},
        {0.5, 32766, 32772, -4, 8, 0},
        {1.5, 32771, 32765, 2, -2, 1e-6},
        {1.1, 32779, 32768, 10, 0, 1e-5},
        {3.0, 0, 65536, -32768 / 3.0, 32768 / 3.0, 1e-3},
    };
    Canvas c;
    for (const auto &r : rows) {
        c.zoom.ZoomTo(r.zoom);
        double x = 0, y = 0;
        c.zoom.worldToCanvas(r.wx, r.wy, x, y);
        EXPECT_NEAR(x, r.cx, r.tolerance) << "zoom " << r.zoom << " wx " << r.wx;
        EXPECT_NEAR(y, r.cy, r.tolerance) << "zoom " << r.zoom << " wy " << r.wy;
        // And back to the same pixel.
        int wx = 0, wy = 0;
        // Feeds back the computed position, not the table's. Its error times the zoom stays far
        // below half a pixel, so rounding must return the starting pixel.
        c.zoom.canvasToWorld(x, y, wx, wy);
        EXPECT_EQ(wx, r.wx);
        EXPECT_EQ(wy, r.wy);
    }
}

// Row three traced: with the content at (-40, -20), canvas pixel (0, 0) is content pixel (40, 20),
// and halving gives (20, 10). The box's corner is at (100, 50) in zoomed pixels, so the point lies
// at (-60, -30) relative to it.
TEST(ZoomController, ComponentPositionsGoThroughTheWorld)
{
    Canvas c;
    auto *box = c.add({50, 25, 10, 10});
    struct Row {
        double zoom;
        juce::Point<int> scroll; // the content's position in the canvas
        juce::Point<int> canvasPixel;
        double cx, cy;
        // Counted from the box's rounded corner. In the last row the box's top is 25 * 0.5 = 12.5,
        // rounded to 13, so y is 40 - 13 = 27.
        juce::Point<int> boxPixel; // the same canvas point relative to the box
    } rows[] = {
        {1.0, {0, 0}, {10, 20}, 10, 20, {-40, -5}},
        {2.0, {0, 0}, {10, 20}, 5, 10, {-90, -30}},
        {2.0, {-40, -20}, {0, 0}, 20, 10, {-60, -30}},
        {0.5, {-40, -20}, {10, 20}, 100, 80, {25, 27}},
    };
    for (const auto &r : rows) {
        c.content.setTopLeftPosition(r.scroll);
        c.zoom.ZoomTo(r.zoom);
        double cx = 0, cy = 0;
        c.zoom.componentPositionToCanvas(&c.root, r.canvasPixel.x, r.canvasPixel.y, cx, cy);
        EXPECT_DOUBLE_EQ(cx, r.cx) << "zoom " << r.zoom;
        EXPECT_DOUBLE_EQ(cy, r.cy) << "zoom " << r.zoom;
        int x = 0, y = 0;
        c.zoom.canvasToComponentPosition(box, cx, cy, x, y);
        EXPECT_EQ(juce::Point<int>(x, y), r.boxPixel) << "zoom " << r.zoom;
        // Going back through the root has to undo both the zoom and the scroll, so it must give
        // the pixel the row started from.
        c.zoom.canvasToComponentPosition(&c.root, cx, cy, x, y);
        EXPECT_EQ(juce::Point<int>(x, y), r.canvasPixel) << "zoom " << r.zoom;
    }
}

TEST(ZoomController, FarPointsClampInsteadOfOverflowing)
{
    Canvas c;
    c.zoom.ZoomTo(4.0);
    int x = 0, y = 0;
    // 4e12 does not fit an int, and converting such a double to int is undefined in C++. The limit
    // must hold for the sum with 32768 as well, or adding the offset would overflow.
    c.zoom.canvasToWorld(1e12, -1e12, x, y);
    EXPECT_EQ(x, std::numeric_limits<int>::max());
    EXPECT_EQ(y, std::numeric_limits<int>::min());
    double cx = 0, cy = 0;
    c.zoom.worldToCanvas(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), cx, cy);
    // The offset is a double literal, so the subtraction is done in double. In int arithmetic, the
    // lowest int minus 32768 would overflow.
    EXPECT_DOUBLE_EQ(cx, (std::numeric_limits<int>::min() - 32768.0) / 4);
    EXPECT_DOUBLE_EQ(cy, (std::numeric_limits<int>::max() - 32768.0) / 4);
}

// Both corners are rounded and the size is their difference. At zoom 1.5 the width 3 runs from 2
// to 6 and gives 4, while rounding 4.5 by itself would give 5.
TEST(ZoomableComponent, BoundsGoCornerToCornerAndFollowTheZoom)
{
    struct Row {
        double zoom;
        juce::Rectangle<double> area;
        juce::Rectangle<int> bounds; // in the layer, i.e. world pixels
    } rows[] = {
        {1.0, {10, 20, 30, 40}, {32778, 32788, 30, 40}},
        {1.0, {10.5, 20, 0, 5}, {32779, 32788, 0, 5}},       // no width stays no width
        {2.0, {10.25, 0.25, 5.5, 5}, {32789, 32769, 11, 10}}, // 20.5 .. 31.5 -> 21 .. 32
        {1.5, {1, 1, 3, 3}, {32770, 32770, 4, 4}},           // 1.5 .. 6 -> 2 .. 6
        {0.5, {-5, -5, 9, 9}, {32766, 32766, 4, 4}},         // -2.5 .. 2 -> -2 .. 2
    };
    for (const auto &r : rows) {
        Canvas c;
        auto *box = c.add(r.area);
        // The box was placed by add() before this call, so the rows with another zoom also show
        // that zooming re-places what is already there.
        c.zoom.ZoomTo(r.zoom);
        EXPECT_EQ(box->getBounds(), r.bounds) << "zoom " << r.zoom;
    }
}

// Neighbours meet at 10.6 across and 8.0 down. At zoom 1.5, a runs from 0.45 to 15.9, so from 0 to
// 16, and right starts at 16. Rounding the width 15.45 to 15 instead would leave a one-pixel gap.
TEST(ZoomableComponent, NeighboursShareEdgesAtEveryZoom)
{
    Canvas c;
    auto *a = c.add({0.3, 0.3, 10.3, 7.7});
    auto *right = c.add({10.6, 0.3, 3.35, 7.7});
    auto *below = c.add({0.3, 8.0, 10.3, 2.2});
    for (double z : {0.25, 0.5, 0.75, 1.0, 1.1, 1.25, 1.5, 2.0, 3.3, 4.0}) {
        c.zoom.ZoomTo(z);
        EXPECT_EQ(a->getRight(), right->getX()) << "zoom " << z;
        EXPECT_EQ(a->getBottom(), below->getY()) << "zoom " << z;
    }
}

TEST(ZoomableComponent, ChildrenArePlacedInTheirParentAfterIt)
{
    // A text field inside a box: the box moves first, so the field's pixels
    // relative to the box are right at each zoom.
    Canvas c;
    auto *box = c.add({10, 10, 50, 20});
    // The rectangle is in canvas units from the canvas's origin, not from the box, so the field
    // lies (3, 2) inside the box at zoom 1.
    auto *field = c.add({13, 12, 40, 10}, box);
    struct Row {
        double zoom;
        juce::Rectangle<int> boxBounds, fieldBounds;
    } rows[] = {
        {2.0, {32788, 32788, 100, 40}, {6, 4, 80, 20}},
        {0.5, {32773, 32773, 25, 10}, {2, 1, 20, 5}}, // 6.5 -> 7, 5 -> 5
        {1.0, {32778, 32778, 50, 20}, {3, 2, 40, 10}},
    };
    // With the field placed first, the step from zoom 1 to 2 would subtract the box's old corner:
    // 32794 - 32778 = 16 instead of 32794 - 32788 = 6.
    for (const auto &r : rows) {
        c.zoom.ZoomTo(r.zoom);
        EXPECT_EQ(box->getBounds(), r.boxBounds) << "zoom " << r.zoom;
        EXPECT_EQ(field->getBounds(), r.fieldBounds) << "zoom " << r.zoom;
    }
}

TEST(ZoomableComponent, WithoutAParentItIsPlacedInWorldPixels)
{
    Canvas c;
    c.zoom.ZoomTo(2.0);
    // Never joins the tree under the world, so it is placed by its own call below, not by the
    // ZoomTo above.
    Rect loose(&c.zoom, {1, 2, 3, 4});
    loose.updateComponentBounds();
    EXPECT_EQ(loose.getBounds(), juce::Rectangle<int>(32770, 32772, 6, 8));
}

TEST(ZoomController, NotifyZoomVisitsParentsFirstAndFrontMostSiblingsFirst)
{
    Canvas c;
    std::vector<std::string> log;
    // Unlike Canvas::add, this does not place the component, so the log is still empty when ZoomTo
    // runs.
    auto make = [&](const char *name, juce::Component &parent) {
        auto *r = new Rect(&c.zoom, {0, 0, 1, 1}, name, &log);
        parent.addAndMakeVisible(r);
        return r;
    };
    auto *a = make("a", c.layer);
    make("b", c.layer);
    make("a1", *a);
    auto *a2 = make("a2", *a);
    // Plain components between zoomable ones are walked through.
    struct Plain : juce::Component {
        // A plain component frees nothing by itself; without this a2x would leak when a2 deletes
        // plain.
        ~Plain() override { deleteAllChildren(); }
    };
    auto *plain = new Plain;
    a2->addAndMakeVisible(plain);
    make("a2x", *plain);
    // Hidden components are re-placed too.
    make("hidden", c.layer)->setVisible(false);

    c.zoom.ZoomTo(2.0);
    // JUCE puts later children in front, so the layer is walked hidden, b, a. Each subtree is
    // finished before the next sibling, which puts a2x ahead of a1.
    EXPECT_EQ(log, (std::vector<std::string>{"hidden", "b", "a", "a2", "a2x", "a1"}));
}

TEST(ZoomableComponent, AnimatesVisibleComponentsOnlyWhileTheAnimationTimeIsSet)
{
    {
        Canvas c;
        auto *shown = c.add({10, 10, 20, 20});
        auto *hidden = c.add({40, 10, 20, 20});
        hidden->setVisible(false);
        const auto before = shown->getBounds();

        c.zoom.setAnimationTime(100);
        c.zoom.ZoomTo(2.0);
        // A hidden component jumps to its place at once: 40 * 2 + 32768 = 32848.
        EXPECT_EQ(hidden->getBounds(), juce::Rectangle<int>(32848, 32788, 40, 40));
        auto &animator = c.zoom.getAnimator();
        EXPECT_TRUE(animator.isAnimating(shown));
        EXPECT_FALSE(animator.isAnimating(hidden));
        // ZoomTo only starts the movement. The bounds change once the message loop runs, so until
        // then the destination has to be read from the animator.
        EXPECT_EQ(shown->getBounds(), before);
        EXPECT_EQ(animator.getComponentDestination(shown), juce::Rectangle<int>(32788, 32788, 40, 40));
        // The animator is driven by a timer and needs the loop to be dispatched. The count caps
        // the wait at about 200 * 20 ms = 4 s, so a stuck animation fails the test instead of
        // hanging it.
        for (int i = 0; i < 200 && animator.isAnimating(shown); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        EXPECT_FALSE(animator.isAnimating(shown));
        EXPECT_EQ(shown->getBounds(), juce::Rectangle<int>(32788, 32788, 40, 40));
        EXPECT_EQ(shown->getAlpha(), 1.0f);

        // Back to zero: moved at once.
        c.zoom.setAnimationTime(0);
        c.zoom.ZoomTo(1.0);
        EXPECT_FALSE(animator.isAnimating(shown));
        EXPECT_EQ(shown->getBounds(), before);
    }
}

// At zoom n the red square covers pixels 0 to 5n - 1, the child starts at 5n, and the blue mark
// covers 6n to 7n - 1. The points checked sit on or right beside those edges.
TEST(ZoomableComponent, PaintsInCanvasUnitsThroughTheZoom)
{
    // Fills canvas rectangle (0, 0, 5, 5) under it and marks one canvas unit
    // over its children.
    struct Painter : Rect {
        using Rect::Rect;
        void paint(juce::Graphics &g, const juce::AffineTransform &t) override
        {
            g.setColour(juce::Colours::red);
            g.fillPath(rect(0, 0, 5, 5), t);
        }
        void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t) override
        {
            g.setColour(juce::Colours::blue);
            g.fillPath(rect(6, 6, 1, 1), t);
        }
        static juce::Path rect(float x, float y, float w, float h)
        {
            juce::Path p;
            p.addRectangle(x, y, w, h);
            return p;
        }
    };
    // Fills its pixels, whatever the zoom.
    struct Fill : Rect {
        using Rect::Rect;
        // Ignores the transform: fillAll covers the clip region, which is this component's own
        // pixels.
        void paint(juce::Graphics &g, const juce::AffineTransform &) override { g.fillAll(juce::Colours::lime); }
    };
    Canvas c;
    // Made without Canvas::add, so this component and its child get their bounds from ZoomTo
    // alone, even in the pass at zoom 1.
    auto *p = new Painter(&c.zoom, {0, 0, 20, 20});
    c.layer.addAndMakeVisible(p);
    p->addAndMakeVisible(new Fill(&c.zoom, {5, 5, 5, 5}));
    // Whole factors keep the edges on pixel boundaries, so no antialiased colours reach the
    // compared pixels.
    for (int n : {1, 2, 3}) {
        c.zoom.ZoomTo(n);
        const auto img = p->createComponentSnapshot(p->getLocalBounds());
        EXPECT_EQ(img.getPixelAt(5 * n - 1, 5 * n - 1), juce::Colours::red) << "zoom " << n;
        // Right of the red square and one row above the child, so nothing has painted here and the
        // snapshot stays transparent.
        EXPECT_EQ(img.getPixelAt(5 * n + 1, 5 * n - 1).getAlpha(), 0) << "zoom " << n;
        EXPECT_EQ(img.getPixelAt(6 * n, 6 * n), juce::Colours::blue) << "zoom " << n;
        EXPECT_EQ(img.getPixelAt(7 * n, 7 * n), juce::Colours::lime) << "zoom " << n;
    }
}

TEST(ZoomableComponent, OwnsItsChildrenAndIsMarked)
{
    Canvas c;
    auto *box = c.add({0, 0, 10, 10});
    juce::Component::SafePointer<juce::Component> field = c.add({1, 1, 2, 2}, box);
    // A SafePointer turns null when its component is deleted, which makes the ownership visible
    // after the parent is gone. A plain JUCE child is included because ownership is not limited to
    // zoomable ones.
    juce::Component::SafePointer<juce::Component> plain = new juce::Component;
    box->addChildComponent(plain);
    EXPECT_TRUE((bool)box->getProperties()[ZoomableComponent::PROP_ZOOMABLECOMPONENT]);
    EXPECT_EQ(ZoomableComponent::PROP_ZOOMABLECOMPONENT.toString(), "ZoomableComponent");
    delete box;
    EXPECT_EQ(field.getComponent(), nullptr);
    EXPECT_EQ(plain.getComponent(), nullptr);
}

TEST(SelectableComponent, SelectionIsTheCanvasWrittenPropertyOnly)
{
    struct Plain : SelectableComponent {
        using SelectableComponent::SelectableComponent;
        t_object *getObject() override { return nullptr; }
        t_symbol *getType() override { return nullptr; }
        void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override { x = y = w = h = 0; }
    };
    Canvas c;
    Plain s(&c.zoom);
    EXPECT_TRUE(s.canSelect());
    EXPECT_FALSE(s.isSelected());
    EXPECT_EQ(SelectableComponent::PROP_SELECTED.toString(), "selected");
    struct Case {
        juce::var value;
        bool selected;
    } cases[] = {{true, true}, {false, false}, {1, true}, {0, false}};
    // Integers are tried beside booleans because the property is a juce::var and is read by its
    // truth value: 1 selects and 0 does not.
    for (const auto &k : cases) {
        s.getProperties().set(SelectableComponent::PROP_SELECTED, k.value);
        EXPECT_EQ(s.isSelected(), k.selected) << k.value.toString();
        s.selectionStatusChanged(k.selected); // the default ignores it
        EXPECT_EQ(s.isSelected(), k.selected);
    }
    // A missing property has to read as not selected, the same as before it was first set.
    s.getProperties().remove(SelectableComponent::PROP_SELECTED);
    EXPECT_FALSE(s.isSelected());
}

} // namespace

} // namespace KIV_TEST_UNIT
