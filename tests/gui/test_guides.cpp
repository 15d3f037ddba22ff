// Sizing handles, alignment guides, snapping, the box scaling tool and the
// cord decorations of an unlocked canvas on a real desktop (Xvfb): checked by
// geometry, by box rects and by the pixels on screen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "eventually.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/PatchlineDecorations.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using juce::ModifierKeys;
using kiv::objsys::as_method;
using kiv::PatcherComponent;

// A box with one inlet and one outlet, so that cords can be drawn.
t_class *passClass()
{
    // The class is built and registered once, on the first call; later calls return the stored
    // pointer. Registration needs a running object system, so the first call must come after a
    // patcher has been opened, as SetUp does.
    static t_class *c = [] {
        t_class *k = class_new("guides_pass", as_method(+[](t_symbol *, long, t_atom *) -> void * {
                                   // The constructor calls passClass() again, but only when a box
                                   // is made, long after the static has been set. Making a box
                                   // inside the initialiser would re-enter the static's own
                                   // initialisation.
                                   auto *x = static_cast<t_object *>(object_alloc(passClass()));
                                   if (x)
                                       outlet_new(x, nullptr);
                                   return x;
                               }),
                               nullptr, sizeof(t_object) + sizeof(void *), nullptr, A_GIMME, 0);
        // The empty handler accepts whatever message arrives and sends nothing on, so these boxes
        // only serve as ends for cords.
        class_addmethod(k, as_method(+[](t_object *, t_symbol *, long, t_atom *) {}), "anything", A_GIMME, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// The cord tests count on the default height: with a at y 50 its bottom is 72, and a second box at
// 72 + gap leaves exactly that gap.
BoxPlan pass(const std::string &id, double x, double y, double w = 60, double h = 22)
{
    return {id, x, y, w, h, R"("text":"guides_pass")", "newobj"};
}

// A pixel is one number with red in the high byte, green in the middle and blue in the low byte:
// 0x67CEF1 splits into 103, 206 and 241.
int red(long p) { return int((p >> 16) & 255); }
int green(long p) { return int((p >> 8) & 255); }
int blue(long p) { return int(p & 255); }

// Each test opens its own patcher and unlocks it where needed. The listeners are looked up on the
// current canvas at every call, since closing the patcher and opening another may change them.
struct Guides : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (IsSkipped())
            return;
        // The harness starts the object system on its first open.
        ASSERT_TRUE(h.open(patcherJson({})));
        // Only the side effect of the first open is wanted; the test bodies call open themselves,
        // some of them once per table row.
        h.close();
        // The box class has to be registered before a patcher names "guides_pass" in its text.
        passClass();
        juce::ModifierKeys::currentModifiers = {};
    }
    void TearDown() override
    {
        // The modifiers are global to the process. A failed ASSERT leaves a test between setting
        // and clearing them, and without this the next test would run with command held.
        juce::ModifierKeys::currentModifiers = {};
        CanvasTest::TearDown();
    }

    void unlock()
    {
        // The flag is written straight into the view, which tells nobody, so the canvas has to be
        // notified by hand before it behaves as unlocked.
        reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
        h.canvas->patcherviewnotify_locked();
        Harness::pump(30);
    }

    // The canvas keeps its listeners in one mixed list, so the wanted one is found by its dynamic
    // type; the result is null when none is attached.
    kiv::SizingPatcherComponentListener *sizing() const
    {
        for (auto *l : h.canvas->getListeners())
            if (auto *s = dynamic_cast<kiv::SizingPatcherComponentListener *>(l))
                return s;
        return nullptr;
    }
    kiv::PatchlinePatcherComponentListener *cords() const
    {
        for (auto *l : h.canvas->getListeners())
            if (auto *s = dynamic_cast<kiv::PatchlinePatcherComponentListener *>(l))
                return s;
        return nullptr;
    }

    t_rect rect(const std::string &id) const
    {
        t_rect r{};
        jbox_get_patching_rect(h.box(id), &r);
        return r;
    }

    // Gives null when the patcher has no cords, which the deleter test uses to see that the cord
    // is gone.
    t_object *firstCord() const { return jpatcher_get_firstline(h.patcher); }
    // The cord leaving box "a".
    t_object *cordFromA() const
    {
        // Compares the source box instead of taking the first cord, because the menu button test
        // has a second cord and the list order should not matter.
        for (t_object *c = firstCord(); c; c = jpatchline_get_nextline(c))
            if (jpatchline_get_box1(c) == h.box("a"))
                return c;
        return nullptr;
    }
    kiv::PatchlineComponent *cordComponent() const { return h.canvas->PatchlineComponentFromPatchline(cordFromA()); }

    long pixel(double cx, double cy) const
    {
        // The point is given in canvas units and read from the real screen, so it shows what has
        // been painted by now, not what is still waiting for a repaint.
        const auto p = h.screenPoint(cx, cy);
        return screenPixel(p.x, p.y);
    }
};

// ---- box sizing handles ----

TEST_F(Guides, SizingHandleSitsInsideTheBoxCornerAndPaintsItsOutline)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    unlock();
    kiv::BoxComponent *bc = h.componentOf("p1");
    ASSERT_NE(bc, nullptr);

    // Patching views use the bottom-right geometry for every mode: the
    // square's top is s + b + 1 above the inner bottom (b = 0 here).
    struct Case {
        // The box ends at x 140, y 70. The square starts half a side left of the right edge and a
        // side plus 1 above the bottom: 140 - 4 = 136 and 70 - 8 - 1 = 61. The side is 8 canvas
        // units at zoom 1 and at zoom 2; at zoom 0.2 it is 2 / 0.2 = 10.
        kiv::SizingMode mode;
        double zoom;
        double x, y, side;
    };
    const std::vector<Case> cases = {
        {kiv::SizingBottomRight, 1.0, 136, 61, 8},
        {kiv::SizingTopLeft, 1.0, 136, 61, 8},
        {kiv::SizingBottomRight, 2.0, 136, 61, 8},
        // Below zoom 0.25 the side is 2 pixels.
        {kiv::SizingBottomRight, 0.2, 140 - 5, 70 - 10 - 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " at zoom " + std::to_string(c.zoom));
        h.canvas->ZoomTo(c.zoom);
        // Puts the scroll position back to the origin so that each case starts from the same
        // place, whatever the zoom change did to it.
        h.canvas->getViewport()->setViewPosition(0, 0);
        Harness::pump(30);
        double x, y, w, hh;
        kiv::BoxSizingComponent::getBoundsCanvasRelativeForBox(bc, c.mode, x, y, w, hh);
        EXPECT_NEAR(w, c.side, 1e-9);
        EXPECT_NEAR(hh, c.side, 1e-9);
        EXPECT_NEAR(x, c.x, 0.6);
        EXPECT_NEAR(y, c.y, 0.6);
        // One point lies just inside the top-left corner, the other exactly at x + w: the hit area
        // includes its left side but not its right one.
        t_pt inside{x + 0.1, y + 0.1}, rightEdge{x + w, y + 1};
        EXPECT_TRUE(kiv::BoxSizingComponent::isPointOverBox(bc, c.mode, &inside));
        EXPECT_FALSE(kiv::BoxSizingComponent::isPointOverBox(bc, c.mode, &rightEdge)) << "right edge is outside";
    }
    h.canvas->ZoomTo(1.0);
    h.canvas->getViewport()->setViewPosition(0, 0);
    // Back at zoom 1 on the screen: the box's fill at both points, not the
    // background beside it.
    long inner = 0;
    ASSERT_TRUE(eventually([&] {
        inner = pixel(138, 65);
        return inner == pixel(110, 55) && inner != pixel(90, 40);
    })) << std::hex << inner;
    // Both passes use the same box, so each must leave it at its first size, or the second would
    // sample the wrong pixels.
    for (int enabled : {1, 0}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        // Adding a child to a JUCE component does not hand over ownership, so the test deletes the
        // handle itself at the end of the pass.
        auto *handle = new kiv::BoxSizingComponent(bc, kiv::SizingBottomRight, enabled);
        h.canvas->getOverlayLayer()->addAndMakeVisible(handle);
        handle->updateComponentBounds();
        EXPECT_TRUE(eventually([&] {
            // x 136 is the square's left column, its outline; x 138 is two units further in, its
            // fill. The outline is almost black when enabled and has a strong red part when
            // disabled. White at 0.35 raises the channel sum by 0.35 * (765 - sum), so a sum of
            // 500 gains about 93, well over the 60 asked for.
            const long edge = pixel(136, 65), fill = pixel(138, 65);
            const bool edgeOk = enabled ? red(edge) + green(edge) + blue(edge) < 60 : red(edge) > 180;
            // White at 0.35 over the box lightens it.
            const bool fillOk = red(fill) + green(fill) + blue(fill) > red(inner) + green(inner) + blue(inner) + 60;
            return ::testing::AssertionResult(edgeOk && fillOk)
                   << std::hex << "edge " << edge << ", fill " << fill << " over " << inner;
        }));
        // The handle follows its box.
        object_attr_setvalueof(h.box("p1"), gensym("patching_rect"), 4,
                               std::vector<t_atom>([] {
                                   // The lambda's vector is a temporary that lives until the whole
                                   // call has ended, so the pointer from data() stays valid while
                                   // the attribute is set.
                                   std::vector<t_atom> v(4);
                                   atom_setfloat(&v[0], 100), atom_setfloat(&v[1], 50), atom_setfloat(&v[2], 60),
                                       atom_setfloat(&v[3], 20);
                                   return v;
                               }())
                                   .data());
        Harness::pump(60);
        double x, y, w, hh;
        handle->getBoundsCanvasRelative(x, y, w, hh);
        // Widening the box from 40 to 60 moves its right edge to 160, and the handle starts 4
        // units left of that. Nothing here calls updateComponentBounds again: the handle has to
        // move by itself.
        EXPECT_NEAR(x, 156, 0.6);
        int px = 0, py = 0;
        h.canvas->getZoomController()->canvasToComponentPosition(handle->getParentComponent(), x, y, px, py);
        EXPECT_EQ(handle->getPosition(), juce::Point<int>(px, py));
        delete handle;
        // Restores the width of 40, so that the disabled pass finds its outline at x 136 again.
        t_atom back[4];
        atom_setfloat(back, 100), atom_setfloat(back + 1, 50), atom_setfloat(back + 2, 40), atom_setfloat(back + 3, 20);
        object_attr_setvalueof(h.box("p1"), gensym("patching_rect"), 4, back);
        Harness::pump(60);
    }
}

// ---- alignment guides and snapping ----

TEST_F(Guides, AlignmentGuideIsABlueLineInTheOverlay)
{
    ASSERT_TRUE(h.open(patcherJson({})));
    unlock();
    // Both colours are taken before the guide exists: one on its future line, one 3 units below,
    // where nothing may change.
    const long before = pixel(120, 150), beside = pixel(120, 153);
    // The test never adds the guide to a parent; the constructor does that, as the parent check
    // right after it shows.
    auto *guide = new kiv::AlignmentGuideComponent(h.canvas, {50, 150}, {200, 150});
    EXPECT_EQ(guide->getParentComponent(), h.canvas->getOverlayLayer());
    double x, y, w, hh;
    guide->getBoundsCanvasRelative(x, y, w, hh);
    EXPECT_EQ(std::vector<double>({x, y, w, hh}), std::vector<double>({50, 150, 150, 1})) << "zero height becomes 1";
    EXPECT_TRUE(eventually([&] {
        // Blue has to stand out from red, and red has to drop well below the earlier background,
        // so a background that is merely bluish cannot pass.
        const long on = pixel(120, 150);
        return ::testing::AssertionResult(blue(on) > red(on) + 60 && red(on) < red(before) - 60)
               << std::hex << on << " over " << before;
    }));
    EXPECT_EQ(pixel(120, 153), beside) << "one unit thick";
    delete guide;
}

struct SnapCase {
    const char *name;
    // Box "b" covers x 100 to 140 with its centre at 120, and y 50 to 70. The expected values
    // below come from these numbers.
    t_rect moving;         // the reference box "a" (box "b" is at 100, 50, 40, 20)
    // Bit 16 marks a move and decides which begin and end calls the test makes: 19 is 16 + 3.
    // Without that bit the row sizes the box, with 12 for the bottom-right corner and 3 for the
    // top-left one.
    int flags;
    // A mouse gesture pulls the box over a short distance. With the arrow keys only an exact
    // alignment counts, which shows a guide but moves nothing.
    bool byMouse;
    // Command changes what the two switches say: with the grid on it turns snapping off, and with
    // both off it turns snapping to objects on.
    bool gridsnap, snaptoobjects, command;
    t_rect expected;       // a's rect afterwards
    bool verticalGuide, horizontalGuide;
    // Compared only when a vertical guide exists, so the 0 in the other rows is a filler and not
    // an expected position.
    double guideX;         // the vertical guide's x when there is one
};

TEST_F(Guides, SnapBoxesTable)
{
    // A move shifts the whole box: a right edge at 77 + 60 = 137 goes to 140, so x becomes 80 and
    // the width stays. Sizing moves one edge and holds the opposite one: 102 + 37 = 139 goes to
    // 140 and the width becomes 38, while a left edge going from 102 to 100 keeps the right edge
    // at 139 and gives 39.
    const std::vector<SnapCase> cases = {
        {"move: left edge to the left edge", {103, 150, 40, 20}, 19, true, false, true, false, {100, 150, 40, 20},
         true, false, 100},
        {"move: centre to the centre", {112, 150, 16, 20}, 19, true, false, true, false, {112, 150, 16, 20}, true,
         false, 120},
        {"move: right edge moves the box", {77, 150, 60, 20}, 19, true, false, true, false, {80, 150, 60, 20}, true,
         false, 140},
        {"move: too far to snap", {110, 150, 40, 20}, 19, true, false, true, false, {110, 150, 40, 20}, false, false,
         0},
        {"move: top to a near box's bottom", {150, 73, 40, 20}, 19, true, false, true, false, {150, 70, 40, 20}, false,
         true, 0},
        {"arrow keys: distance 0, nothing applied", {103, 150, 40, 20}, 19, false, false, true, false,
         {103, 150, 40, 20}, false, false, 0},
        {"arrow keys: exact alignment shows a guide", {100, 150, 40, 20}, 19, false, false, true, false,
         {100, 150, 40, 20}, true, false, 100},
        {"grid", {103, 154, 40, 20}, 19, true, true, false, false, {100, 150, 40, 20}, false, false, 0},
        {"command with grid on moves freely", {103, 154, 40, 20}, 19, true, true, false, true, {103, 154, 40, 20},
         false, false, 0},
        {"command with both off snaps to objects", {103, 150, 40, 20}, 19, true, false, false, true,
         {100, 150, 40, 20}, true, false, 100},
        {"both off", {103, 150, 40, 20}, 19, true, false, false, false, {103, 150, 40, 20}, false, false, 0},
        {"size bottom-right (12): the right edge snaps", {102, 150, 37, 20}, 12, true, false, true, false,
         {102, 150, 38, 20}, true, false, 140},
        {"size top-left (3): the left edge snaps", {102, 150, 37, 20}, 3, true, false, true, false,
         {100, 150, 39, 20}, true, false, 100},
    };
    // Each row gets a fresh patcher, so guides, switches and a running timer of one row cannot
    // reach the next.
    for (const SnapCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.open(patcherJson({{"b", 100, 50, 40, 20, ""},
                                        {"a", c.moving.x, c.moving.y, c.moving.width, c.moving.height, ""}})));
        unlock();
        object_attr_setlong(h.view, gensym("gridsnap"), c.gridsnap);
        object_attr_setlong(h.view, gensym("snaptoobjects"), c.snaptoobjects);
        // The switches belong to the view but the grid size to the patcher. With steps of 10 the
        // grid row's 103, 154 becomes 100, 150.
        t_atom grid[2];
        atom_setlong(grid, 10), atom_setlong(grid + 1, 10);
        object_attr_setvalueof(h.patcher, gensym("gridsize"), 2, grid);
        auto *s = sizing();
        ASSERT_NE(s, nullptr);
        // snapBoxes is not told whether the mouse is used; the listener learns it here and keeps
        // it until the matching end call. A begin must therefore come before the snap and be
        // paired with the end of the same kind.
        if (c.flags & 16)
            s->moveBoxBegin(h.canvas, c.byMouse);
        else
            s->sizeBoxBegin(h.canvas, c.byMouse);
        t_atom a;
        atom_setobj(&a, h.box("a"));
        // No event is passed to snapBoxes, so command can only reach it through the global
        // modifiers. They are set for this one call and cleared straight after.
        juce::ModifierKeys::currentModifiers = c.command ? ModifierKeys(ModifierKeys::commandModifier) : ModifierKeys();
        s->snapBoxes(h.canvas, 1, &a, h.box("a"), c.flags);
        juce::ModifierKeys::currentModifiers = {};
        const t_rect r = rect("a");
        EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}),
                  std::vector<double>({c.expected.x, c.expected.y, c.expected.width, c.expected.height}));
        EXPECT_EQ(s->getVerticalGuide() != nullptr, c.verticalGuide);
        EXPECT_EQ(s->getHorizontalGuide() != nullptr, c.horizontalGuide);
        // The guide joins both boxes. For a snapped box "a" at y 150 with height 20 it runs from
        // 50, the top of "b", down to 170.
        if (auto *g = dynamic_cast<kiv::AlignmentGuideComponent *>(s->getVerticalGuide())) {
            EXPECT_EQ(g->from.x, c.guideX);
            EXPECT_EQ(g->to.x, c.guideX);
            // From the other box's top to the moved box's bottom.
            EXPECT_EQ(std::min(g->from.y, g->to.y), 50);
            EXPECT_EQ(std::max(g->from.y, g->to.y), c.expected.y + c.expected.height);
        }
        if (c.flags & 16)
            s->moveBoxEnd(h.canvas);
        else
            s->sizeBoxEnd(h.canvas);
        if (c.byMouse) {
            EXPECT_FALSE(s->isTimerRunning()) << "by mouse the guides go at once";
        } else {
            // Keyboard guides linger for the timer's 950 ms, then go with it.
            EXPECT_TRUE(s->isTimerRunning());
            EXPECT_EQ(s->getTimerInterval(), 950);
            // The timer starts after a keyboard gesture even when no guide was shown; such a row
            // has nothing to wait for and goes on to close the patcher.
            if (c.verticalGuide) {
                EXPECT_NE(s->getVerticalGuide(), nullptr) << "keyboard guides linger";
                // The timer fires only while messages are handled, so the wait has to pump them
                // instead of sleeping.
                EXPECT_TRUE(Harness::pumpUntil([&] { return !s->getVerticalGuide() && !s->getHorizontalGuide(); }));
                EXPECT_FALSE(s->isTimerRunning()) << "the linger fires once";
            }
        }
        EXPECT_EQ(s->getVerticalGuide(), nullptr);
        EXPECT_EQ(s->getHorizontalGuide(), nullptr);
        h.close();
    }
}

TEST_F(Guides, SnappedMoveShowsTheGuideOnScreen)
{
    ASSERT_TRUE(h.open(patcherJson({{"b", 100, 50, 40, 20, ""}, {"a", 103, 150, 40, 20, ""}})));
    unlock();
    object_attr_setlong(h.view, gensym("snaptoobjects"), 1);
    // This point is on the guide's x, between the bottom of "b" at 70 and the top of "a" at 150,
    // so only the guide can change its colour.
    const long before = pixel(100, 110);
    auto *s = sizing();
    s->moveBoxBegin(h.canvas, true);
    t_atom a;
    atom_setobj(&a, h.box("a"));
    s->snapBoxes(h.canvas, 1, &a, h.box("a"), 19);
    long on = -1;
    EXPECT_TRUE(Harness::pumpUntil([&] {
        on = pixel(100, 110);
        return blue(on) > red(on) + 60;
    })) << std::hex << on << " before " << before;
    s->moveBoxEnd(h.canvas);
    EXPECT_TRUE(Harness::pumpUntil([&] { return pixel(100, 110) == before; })) << "a mouse move's guides go at its end";
}

TEST_F(Guides, GrowyBoxKeepsItsRatioWhenSnapped)
{
    ASSERT_TRUE(h.open(patcherJson({{"b", 100, 50, 40, 20, ""}, {"a", 102, 150, 37, 20, ""}})));
    unlock();
    object_attr_setlong(h.view, gensym("snaptoobjects"), 1);
    // Set directly in the box's struct, before the sizing begins, so that the snap already sees a
    // box that has to keep its proportions.
    reinterpret_cast<t_jbox *>(h.box("a"))->growy = 1;
    auto *s = sizing();
    s->sizeBoxBegin(h.canvas, true);
    t_atom a;
    atom_setobj(&a, h.box("a"));
    s->snapBoxes(h.canvas, 1, &a, h.box("a"), 12);
    const t_rect r = rect("a");
    EXPECT_DOUBLE_EQ(r.width, 38);
    // The right edge goes from 139 to 140, so the width grows from 37 to 38 and the height must
    // follow to 38 * 20 / 37, about 20.54. A snap of the width alone would leave it at 20.
    EXPECT_NEAR(r.height / r.width, 20.0 / 37.0, 1e-6);
    s->sizeBoxEnd(h.canvas);
}

// ---- the box scaling tool ----

juce::MouseEvent toolEvent(juce::Component *c, juce::Point<float> at, juce::Point<float> down, bool dragged)
{
    // The tool is both the event's component and its origin, so the points are in the tool's own
    // pixels. JUCE works out the drag distance from "at" and "down", which is why the press point
    // stays the same through a whole drag.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time t = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, at, ModifierKeys(ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, c, c, t,
                            down, t, 1, dragged);
}

// Drags the tool's handle at (x, y) (component pixels) by (dx, dy).
void dragTool(kiv::BoxScalingComponent *tool, float x, float y, float dx, float dy)
{
    const juce::Point<float> down(x, y);
    // The handlers are called directly, without the X server or the message loop, and a single
    // drag event carries the whole distance.
    tool->mouseDown(toolEvent(tool, down, down, false));
    tool->mouseDrag(toolEvent(tool, down + juce::Point<float>(dx, dy), down, true));
    tool->mouseUp(toolEvent(tool, down + juce::Point<float>(dx, dy), down, true));
}

// What the move gesture records at its start.
void recordStarts(Harness &h, const std::vector<std::string> &ids)
{
    // The tests that call this drive the tool by hand and so skip the canvas's own start of a
    // move. It has to run before the drag, while the rects still have their first values.
    for (const auto &id : ids) {
        t_rect r{};
        jbox_get_patching_rect(h.box(id), &r);
        auto &p = h.componentOf(id)->getProperties();
        p.set(PatcherComponent::PROP_START_X, r.x);
        p.set(PatcherComponent::PROP_START_Y, r.y);
        p.set(PatcherComponent::PROP_START_WIDTH, r.width);
        p.set(PatcherComponent::PROP_START_HEIGHT, r.height);
    }
}

TEST_F(Guides, ScaleSpacingDoublesTheOffsetsAndKeepsTheSizes)
{
    // There are two ways to the same behaviour: mode 1 scales the spacing by itself, mode 0 does
    // so while command is held. Both must give the same rects.
    struct Case {
        const char *name;
        int mode;
        bool command;
    };
    for (const Case &c : {Case{"scale spacing", 1, false}, Case{"scale with command", 0, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 20, 20, ""}, {"p2", 140, 50, 20, 20, ""}})));
        unlock();
        t_atom sel[2];
        atom_setobj(sel, h.box("p1")), atom_setobj(sel + 1, h.box("p2"));
        h.canvas->setSelectedBoxes(2, sel);
        ASSERT_EQ(h.canvas->boxselectcount(), 2);
        auto *tool = new kiv::BoxScalingComponent(h.canvas, c.mode);
        h.canvas->getOverlayLayer()->addAndMakeVisible(tool);
        tool->updateComponentBounds();
        EXPECT_EQ(tool->boxCount(), 2);
        // The span is the union of the selected boxes: x from 100 to 160 and y from 50 to 70.
        const t_rect span = tool->getRect();
        EXPECT_EQ(std::vector<double>({span.x, span.y, span.width, span.height}),
                  std::vector<double>({100, 50, 60, 20}));
        recordStarts(h, {"p1", "p2"});
        // The right handle: inset 6 + width, middle of the height.
        EXPECT_EQ(tool->whichSizingRect(66, 16), 3);
        // The events made by toolEvent carry only the left button, so command has to stay in the
        // global modifiers until the drag has ended.
        juce::ModifierKeys::currentModifiers = c.command ? ModifierKeys(ModifierKeys::commandModifier) : ModifierKeys();
        EXPECT_TRUE(tool->spacingOnly());
        // Pulling the right handle by 60 widens the span from 60 to 120, a factor of 2. The offset
        // of p2 from the left edge goes from 40 to 80, so its x becomes 180; p1 has offset 0 and
        // stays.
        dragTool(tool, 66, 16, 60, 0);
        juce::ModifierKeys::currentModifiers = {};
        const t_rect a = rect("p1"), b = rect("p2");
        EXPECT_EQ(std::vector<double>({a.x, a.y, a.width, a.height}), std::vector<double>({100, 50, 20, 20}));
        EXPECT_EQ(std::vector<double>({b.x, b.y, b.width, b.height}), std::vector<double>({180, 50, 20, 20}));
        // The test made the tool, so it removes it while the canvas under it still exists.
        delete tool;
        h.close();
    }
}

TEST_F(Guides, ScalingFromAZeroWidthStartPlacesBoxesAtTheNewEdge)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 20, 20, ""}})));
    unlock();
    // The size rules keep boxes at least 10 wide; a rect written past them
    // (as a file or an object may leave it) gives a 0-wide start.
    reinterpret_cast<t_jbox *>(h.box("p1"))->patching_rect.width = 0;
    t_atom sel;
    atom_setobj(&sel, h.box("p1"));
    h.canvas->setSelectedBoxes(1, &sel);
    auto *tool = new kiv::BoxScalingComponent(h.canvas, 1);
    h.canvas->getOverlayLayer()->addAndMakeVisible(tool);
    tool->updateComponentBounds();
    ASSERT_EQ(tool->getRect().width, 0);
    recordStarts(h, {"p1"});
    // The right handle of a 0-wide rect lies on its left edge.
    ASSERT_EQ(tool->whichSizingRect(6, 16), 3);
    dragTool(tool, 6, 16, 30, 0);
    const t_rect r = rect("p1");
    // Dividing by the starting width would give 30 / 0, and an offset of 0 times infinity is not a
    // number. The box has to keep a finite place, at the span's left edge of 100.
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.width)) << r.x << " " << r.width;
    EXPECT_DOUBLE_EQ(r.x, 100);
    EXPECT_DOUBLE_EQ(r.y, 50);
    delete tool;
}

TEST_F(Guides, ScalingToolTakenAwayMidDragEndsItsMove)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 20, 20, ""}, {"p2", 140, 50, 20, 20, ""}})));
    unlock();
    t_object *controller = jpatcher_get_controller(h.patcher);
    ASSERT_NE(controller, nullptr);
    t_atom sel[2];
    atom_setobj(sel, h.box("p1")), atom_setobj(sel + 1, h.box("p2"));
    h.canvas->setSelectedBoxes(2, sel);
    // Here the canvas makes and holds the tool, unlike in the tests above, so the test must not
    // delete it.
    h.canvas->menu_scale();
    auto *tool = dynamic_cast<kiv::BoxScalingComponent *>(h.canvas->getBoxScalingTool());
    ASSERT_NE(tool, nullptr);
    // The body moves the boxes; the selection changes before the release.
    const juce::Point<float> down(30, 16);
    // With the inset of 6 this point is canvas (124, 60), in the gap between the two boxes. The
    // space between the boxes therefore counts as the body too.
    ASSERT_EQ(tool->whichSizingRect(30, 16), 8);
    tool->mouseDown(toolEvent(tool, down, down, false));
    tool->mouseDrag(toolEvent(tool, down + juce::Point<float>(10, 0), down, true));
    ASSERT_TRUE(h.canvas->isMoving());
    // Leaves only p1 selected, which makes the canvas drop the tool in the middle of its drag. No
    // mouseUp follows, and the tool pointer must not be used from here on.
    h.canvas->setSelectedBoxes(1, sel);
    EXPECT_EQ(h.canvas->getBoxScalingTool(), nullptr);
    EXPECT_FALSE(h.canvas->isMoving());
    // Ending the move keeps what was dragged so far: 100 + 10.
    EXPECT_DOUBLE_EQ(rect("p1").x, 110);
    ASSERT_TRUE(jpatchercontroller_canundo(controller));
    jpatchercontroller_undo(controller);
    // The whole gesture is one undo step covering both boxes, so a single undo puts both back and
    // leaves nothing more to undo.
    EXPECT_FALSE(jpatchercontroller_canundo(controller));
    EXPECT_DOUBLE_EQ(rect("p1").x, 100);
    EXPECT_DOUBLE_EQ(rect("p2").x, 140);
}

TEST_F(Guides, ClearSomeSpaceTakesTheBoxesBelowAndRightOfThePress)
{
    // 0.66 of the way across and down decides.
    ASSERT_TRUE(h.open(patcherJson({{"in", 100, 100, 20, 20, ""},
                                    {"left", 80, 100, 20, 20, ""},
                                    {"wide", 70, 100, 50, 20, ""},
                                    {"above", 120, 80, 20, 20, ""},
                                    {"low", 120, 90, 20, 20, ""}}),
                       500, 400));
    // The press (recorded while locked), then the unlocked tool.
    h.mouseDown(100, 100);
    h.mouseUp(100, 100);
    unlock();
    // Mode 2 chooses its boxes itself from the recorded press, which is why nothing is selected
    // beforehand.
    auto *tool = new kiv::BoxScalingComponent(h.canvas, 2);
    h.canvas->getOverlayLayer()->addAndMakeVisible(tool);
    tool->updateComponentBounds();
    // This is not the union of the boxes taken, which would start at x 70, y 90; it starts at the
    // press point.
    const t_rect r = tool->getRect();
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), std::vector<double>({100, 100, 20, 20}));
    // The point 0.66 into each box is compared with the press at (100, 100). "left" gives x 80 +
    // 13.2 = 93.2 and stays out, while "wide" gives 70 + 33 = 103 and is taken. "above" gives y
    // 93.2 and stays out, while "low" gives 103.2 and is taken.
    std::set<std::string> taken, selected;
    for (long i = 0; i < tool->boxCount(); ++i)
        taken.insert(jbox_get_id((t_object *)atom_getobj(tool->getBoxes() + i))->name);
    long n = 0;
    t_atom *sel = nullptr;
    // The list is allocated for the caller, who has to free it once the names are read. The sets
    // make the comparison independent of the order of the boxes.
    h.canvas->getSelectedBoxes(&n, &sel, 0, 0);
    for (long i = 0; i < n; ++i)
        selected.insert(jbox_get_id((t_object *)atom_getobj(sel + i))->name);
    sysmem_freeptr(sel);
    EXPECT_EQ(taken, (std::set<std::string>{"in", "wide", "low"}));
    EXPECT_EQ(selected, taken);
    delete tool;
}

// ---- cord decorations ----

TEST_F(Guides, CordEndHandlesSitNearTheEndsInTheirColours)
{
    struct Case {
        double gap; // between a's bottom and b's top
        double offset;
    };
    // A cord 30 units long gets handles 2 units in; one 14 long, -3.
    for (const Case &c : {Case{30, 2}, Case{14, -3}}) {
        SCOPED_TRACE(c.gap);
        ASSERT_TRUE(h.open(patcherJson({pass("a", 100, 50), pass("b", 100, 72 + c.gap)}, {{"a", 0, "b", 0}})));
        unlock();
        kiv::PatchlineComponent *line = cordComponent();
        ASSERT_NE(line, nullptr);
        long ac = 0;
        t_atom *av = nullptr;
        // The attribute answers a flat list x, y, x, y and so on in memory the caller frees. Two
        // points make 4 values, the least a cord can have, and the last two are its end.
        object_attr_getvalueof(firstCord(), gensym("allpoints"), &ac, &av);
        ASSERT_GE(ac, 4);
        const juce::Point<float> start((float)atom_getfloat(av), (float)atom_getfloat(av + 1));
        const juce::Point<float> end((float)atom_getfloat(av + ac - 2), (float)atom_getfloat(av + ac - 1));
        sysmem_freeptr(av);
        ASSERT_EQ(start.x, end.x) << "a straight vertical cord";
        // A whole unit of tolerance is needed because the cord starts slightly above the bottom of
        // "a" and so is a little longer than the gap.
        ASSERT_NEAR(end.y - start.y, c.gap, 1.0);

        t_atom cordAtom;
        atom_setobj(&cordAtom, firstCord());
        h.canvas->setSelectedLines(1, &cordAtom);
        // Makes the first handles at once, so that they can be told apart from those the queued
        // update puts in their place.
        h.canvas->doUpdatePatchlineHandleComponents();
        // The selection change queues a handle update of its own, which makes
        // new handles: look for them once the queue has run (the first ones
        // are gone).
        std::vector<juce::Component::SafePointer<juce::Component>> first;
        // A SafePointer turns null when its component is deleted, so these show when the first
        // handles are gone without touching freed memory.
        for (auto *child : h.canvas->getOverlayLayer()->getChildren())
            if (dynamic_cast<kiv::PatchlineHandleComponent *>(child))
                first.emplace_back(child);
        std::vector<kiv::PatchlineHandleComponent *> handles;
        // The list is rebuilt on every try, since pointers found in an earlier round may belong to
        // handles already deleted.
        Harness::pumpUntil([&] {
            if (std::any_of(first.begin(), first.end(), [](auto &f) { return f != nullptr; }))
                return false;
            handles.clear();
            for (auto *child : h.canvas->getOverlayLayer()->getChildren())
                if (auto *hc = dynamic_cast<kiv::PatchlineHandleComponent *>(child))
                    handles.push_back(hc);
            return handles.size() == 2;
        });
        ASSERT_EQ(handles.size(), 2u);
        for (auto *hc : handles) {
            SCOPED_TRACE(hc->getEnd());
            EXPECT_EQ(hc->getBox(), h.box(hc->getEnd() == 0 ? "a" : "b"));
            EXPECT_EQ(hc->getIndex(), 0);
            // Each handle is 10 long. On the 30 unit cord they cover 2 to 12 and 18 to 28. On the
            // 14 unit cord the offset of -3 pushes them out over the boxes, to -3 to 7 and 7 to
            // 17, so they meet but do not overlap.
            if (hc->getEnd() == 0)
                EXPECT_NEAR(hc->pointA.y, start.y + c.offset, 0.6);
            else
                EXPECT_NEAR(hc->pointB.y, end.y - c.offset, 0.6);
            EXPECT_NEAR(hc->pointA.getDistanceFrom(hc->pointB), 10, 0.01);
            // The diamond's side points, halfway between centre and edge.
            const juce::Point<float> side = hc->centre + juce::Point<float>(2.5f, 0);
            // End 0, at the source box, is greenish and end 1 reddish. Only the difference between
            // the channels is checked, so the exact shade may change.
            EXPECT_TRUE(eventually([&] {
                const long p = pixel(side.x, side.y);
                const bool ok = hc->getEnd() == 0 ? green(p) > red(p) + 15 : red(p) > green(p) + 30;
                return ::testing::AssertionResult(ok) << std::hex << p;
            }));
            int cx = 0, cy = 0;
            // hitTest wants the handle's own pixels, so the canvas point has to be converted
            // first.
            h.canvas->getZoomController()->canvasToComponentPosition(hc, side.x, side.y, cx, cy);
            EXPECT_TRUE(hc->hitTest(cx, cy));
            EXPECT_FALSE(hc->hitTest(1, 1)) << "the corner of the square is outside the diamond";
        }
        h.canvas->setSelectedLines(0, nullptr);
        // Called directly so that the handles can be counted right away, without waiting for the
        // queued update.
        h.canvas->doUpdatePatchlineHandleComponents();
        int left = 0;
        for (auto *child : h.canvas->getOverlayLayer()->getChildren())
            left += dynamic_cast<kiv::PatchlineHandleComponent *>(child) != nullptr;
        EXPECT_EQ(left, 0);
        h.close();
    }
}

TEST_F(Guides, CordMenuButtonOnlyOnLongSegments)
{
    struct Case {
        const char *name;
        double gap;
        bool twoSelected;
        // Tells whether the button has a size, not whether it exists: with one cord the component
        // is made for a short segment too, but with empty bounds.
        bool button;
    };
    const std::vector<Case> cases = {
        // The cord leaves a's outlet 1 unit above a's bottom.
        {"32 units: none", 31, false, false},
        {"33 units: shown", 32, false, true},
        {"60 units: shown", 59, false, true},
        {"two cords selected: lit, no button", 60, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.open(patcherJson({pass("a", 100, 50), pass("b", 100, 72 + c.gap), pass("c", 250, 50),
                                        pass("d", 250, 150)},
                                       {{"a", 0, "b", 0}, {"c", 0, "d", 0}})));
        unlock();
        if (c.twoSelected) {
            // The pair is the first cord and its successor, which are the only two cords, so it
            // does not matter which of them leaves "a".
            t_atom both[2];
            t_object *first = firstCord();
            atom_setobj(both, first);
            atom_setobj(both + 1, jpatchline_get_nextline(first));
            h.canvas->setSelectedLines(2, both);
        }
        kiv::PatchlineComponent *line = cordComponent();
        ASSERT_NE(line, nullptr);
        const long before = pixel(100 + 4, 72 + c.gap / 2);
        // Reports the cord as near without moving the pointer, so the real mouse position has no
        // influence on the hover.
        h.canvas->updateMouseNearParameters(PatcherComponent::kNearLine, line, 1);
        auto *l = cords();
        EXPECT_EQ(l->getHoveredLine(), line);
        EXPECT_TRUE(line->isMouseOver());
        auto *button = dynamic_cast<kiv::PatchlineMenuButtonComponent *>(l->getMenuButton());
        ASSERT_EQ(button != nullptr, !c.twoSelected);
        Harness::pump(60);
        if (button) {
            double x1, y1, x2, y2;
            line->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
            double x, y, w, hh;
            button->getBoundsCanvasRelative(x, y, w, hh);
            // At a gap of 32 the segment is 33 long, from y 71 to 104. Its middle is 87.5, and the
            // button's top is 6 above that, at 81.5.
            EXPECT_DOUBLE_EQ(y2 - y1, c.gap + 1);
            EXPECT_EQ(button->getParentComponent(), h.canvas->getPatchingOnlyLayer());
            if (c.button) {
                EXPECT_EQ(std::vector<double>({x, y, w, hh}),
                          std::vector<double>({(x1 + x2) / 2 - 6, (y1 + y2) / 2 - 6, 14, 14}));
                // Light blue below the arrow.
                EXPECT_TRUE(eventually([&] {
                    // 4.5 below the middle is still inside the button, which reaches from 6 above
                    // the middle to 8 below it.
                    const long p = pixel((x1 + x2) / 2, (y1 + y2) / 2 + 4.5);
                    return ::testing::AssertionResult(std::abs(red(p) - 103) <= 30 && std::abs(green(p) - 206) <= 30 &&
                                                      std::abs(blue(p) - 241) <= 30)
                           << std::hex << p;
                }));
            } else {
                EXPECT_EQ(std::vector<double>({x, y, w, hh}), std::vector<double>({0, 0, 0, 0}));
                EXPECT_FALSE(button->isShowing() && button->getWidth() > 0);
            }
        }
        (void)before;
        // Leaving the cord keeps the feedback for a while (350 ms), then
        // drops it.
        juce::Component::SafePointer<juce::Component> shown(l->getMenuButton());
        // Only starts the delay, so the check right after it must still find the cord; the hover
        // ends while messages are pumped.
        h.canvas->clearMouseNearState();
        EXPECT_EQ(l->getHoveredLine(), line);
        EXPECT_TRUE(Harness::pumpUntil([&] { return l->getHoveredLine() == nullptr; }));
        EXPECT_FALSE(line->isMouseOver());
        // The button goes together with the hover. With two cords selected there was none, so the
        // pointer was null from the start.
        EXPECT_EQ(shown.getComponent(), nullptr);
        h.close();
    }
}

TEST_F(Guides, LockedEditDeleterRemovesTheCordAfterItsClick)
{
    ASSERT_TRUE(h.open(patcherJson({pass("a", 100, 50), pass("b", 100, 150)}, {{"a", 0, "b", 0}})));
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(firstCord(), gensym("allpoints"), &ac, &av);
    ASSERT_GE(ac, 4);
    // The cord is vertical, so the first point's x and the mean of the first and last y give its
    // middle.
    const double cx = atom_getfloat(av), cy = (atom_getfloat(av + 1) + atom_getfloat(av + ac - 1)) / 2;
    sysmem_freeptr(av);

    // Without "lockededit" a locked view offers nothing.
    h.mouseMove(cx, cy);
    Harness::pump(30);
    EXPECT_EQ(h.canvas->getLineDeleter(), nullptr);
    // Takes the pointer off the cord, so that the next move onto it is a new arrival under the
    // changed setting.
    h.mouseMove(cx + 80, cy);

    object_attr_setlong(h.patcher, gensym("lockededit"), 1);
    h.mouseMove(cx, cy);
    Harness::pump(60);
    auto *deleter = dynamic_cast<kiv::PatchlineDeleterComponent *>(h.canvas->getLineDeleter());
    ASSERT_NE(deleter, nullptr);
    // The deleter is a child of the canvas itself, not of the overlay layer that holds the handles
    // and guides.
    EXPECT_EQ(deleter->getParentComponent(), h.canvas);
    EXPECT_EQ(deleter->getWidth(), 16);
    EXPECT_EQ(deleter->getLine(), cordComponent());
    // Red with a white cross, centred near the pointer.
    EXPECT_TRUE(eventually([&] {
        // The sample is about 7.2 units from the pointer, inside the radius of 8 of a 16 wide
        // disc, and away from the white cross.
        const long disc = pixel(cx - 6, cy - 4);
        return ::testing::AssertionResult(red(disc) > 180 && green(disc) < 120) << std::hex << disc;
    }));

    // Pressing it darkens it; the release frees the cord, after the handler.
    h.mouseDown(cx, cy);
    Harness::pump(30);
    EXPECT_TRUE(deleter->isPressed());
    juce::Component::SafePointer<juce::Component> watch(deleter);
    h.mouseUp(cx, cy);
    // Right after the release both the deleter and the cord still exist: the removal is put off to
    // the message loop, because deleting the component here would free it while its own handler is
    // running.
    EXPECT_NE(watch.getComponent(), nullptr) << "not deleted inside its own mouseUp";
    EXPECT_NE(firstCord(), nullptr);
    EXPECT_TRUE(Harness::pumpUntil([&] { return watch.getComponent() == nullptr; }));
    EXPECT_EQ(h.canvas->getLineDeleter(), nullptr);
    EXPECT_EQ(firstCord(), nullptr);
    // One undo step brings it back.
    jpatchercontroller_undo(h.canvas->getController());
    Harness::pump(30);
    EXPECT_NE(firstCord(), nullptr);

    // Leaving a fresh deleter deletes only the deleter.
    h.mouseMove(cx + 80, cy);
    // The first deleter went with the cord, so the pointer leaves and comes back to get a new one
    // over the restored cord.
    h.mouseMove(cx, cy);
    Harness::pump(30);
    ASSERT_NE(h.canvas->getLineDeleter(), nullptr);
    // Without a press the pointer's leaving removes just the deleter, and the cord has to survive,
    // as the last check makes sure.
    h.mouseMove(cx + 80, cy);
    EXPECT_TRUE(Harness::pumpUntil([&] { return h.canvas->getLineDeleter() == nullptr; }));
    EXPECT_NE(firstCord(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
