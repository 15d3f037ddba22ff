// The editing gestures of an unlocked view, driven by mouse and key events
// through the canvas's desktop peer: selecting, rubber bands, moving,
// option-drag copies, sizing, drawing a cord and deleting. Every gesture is
// checked by what it leaves in the patcher and by one undo taking all of it
// back.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/canvas/ZoomController.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using juce::ModifierKeys;
using kiv::objsys::as_method;

// "gesturebox": an interface box with one inlet and one outlet that logs
// the numbers it gets ("int ID N") and passes them on; "gesturegrowy" is
// the same box growing in both directions with a kept ratio.
struct GestureBox {
    // The box header has to stay the first member: the pointer from object_alloc is used both as a
    // GestureBox and as the plain object the kernel and the box functions expect.
    t_jbox b;
    t_outlet *out;
};

// Both stay null until the first SetUp registers the classes. They are process-wide, so later
// tests find them filled and skip the registration.
t_class *s_gestureClass = nullptr;
t_class *s_growyClass = nullptr;

// Shared constructor of the two classes, which differ only in class and flags. The steps are
// ordered: jbox_new sets up the box, the outlet follows, the dictionary's attributes are applied,
// and jbox_ready comes last, once the box is complete.
void *gesture_make(t_class *c, long flags, long argc, t_atom *argv)
{
    // Checked before anything is allocated, so a call without a dictionary returns null with
    // nothing to clean up.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<GestureBox *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    x->out = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void *gesture_new(t_symbol *, long argc, t_atom *argv)
{
    // No grow flag here, which is why a box of this class keeps its height of 20 in the sizing
    // tests.
    return gesture_make(s_gestureClass, JBOX_DRAWFIRSTIN, argc, argv);
}

void *growy_new(t_symbol *, long argc, t_atom *argv)
{
    // JBOX_GROWY is the one difference from the plain box. It lets the height change, with the
    // width to height ratio held.
    return gesture_make(s_growyClass, JBOX_DRAWFIRSTIN | JBOX_GROWY, argc, argv);
}
void gesture_free(GestureBox *x) { jbox_free(&x->b); }

void gesture_int(GestureBox *x, t_atom_long v)
{
    // Logged before the number goes out, because outlet_int runs the receiving box before it
    // returns. With a wired to b, a's line therefore comes before b's.
    probeLog().push_back("int " + std::string(jbox_get_id(&x->b.b_ob)->name) + " " + std::to_string(v));
    outlet_int(x->out, v);
}

void gesture_getdrawparams(GestureBox *, t_object *, t_jboxdrawparams *p)
{
    p->d_borderthickness = 1;
    p->d_bordercolor = t_jrgba{0, 0, 0, 1};
    p->d_boxfillcolor = t_jrgba{0.9, 0.9, 0.9, 1};
}

t_class *gestureClass(const char *name, method make)
{
    // A_GIMME hands the constructor its arguments as a symbol, a count and an atom array, which is
    // the signature gesture_new and growy_new have.
    t_class *c = class_new(name, make, as_method(gesture_free), sizeof(GestureBox), nullptr, A_GIMME, 0);
    // Marks the class as built from a dictionary, the form in which gesture_make looks for its
    // arguments.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(gesture_int), "int", A_LONG, 0);
    // A_CANT because the arguments are raw C pointers, which a message typed in a patcher could
    // not supply.
    class_addmethod(c, as_method(gesture_getdrawparams), "getdrawparams", A_CANT, 0);
    // Registered among the box classes, so that a patcher's boxes can be made from the class by
    // name.
    class_register(CLASS_BOX, c);
    return c;
}

// Boxes a, b, c in a row and below, and d, a growy box.
const std::vector<BoxPlan> kBoxes = {
    {"a", 50, 50, 40, 20, "", "gesturebox"},
    {"b", 150, 50, 40, 20, "", "gesturebox"},
    {"c", 50, 150, 40, 20, "", "gesturebox"},
    {"d", 250, 150, 40, 40, "", "gesturegrowy"},
};

// Fixture that gives each test its own patcher with the four boxes of kBoxes, unlocked and with an
// empty undo history. The helpers read state back from the patcher's objects, not from the
// components that draw them, so a test sees what a gesture really stored.
struct CanvasGestures : CanvasTest {
    // The open patcher's undo history, looked up in SetUp after the patcher exists. The tests only
    // borrow it.
    t_object *controller = nullptr;

    void SetUp() override
    {
        CanvasTest::SetUp();
        // A skip in the base class only returns from the base SetUp, so it has to be tested here,
        // or the code below would run without a usable harness.
        if (IsSkipped())
            return;
        if (!s_gestureClass) {
            // The classes need the harness's start-up (once per process).
            Harness boot;
            ASSERT_TRUE(boot.open(patcherJson({})));
            boot.close();
            // Both classes must be registered before kBoxes is opened below, since its boxes name
            // them.
            s_gestureClass = gestureClass("gesturebox", as_method(gesture_new));
            s_growyClass = gestureClass("gesturegrowy", as_method(growy_new));
        }
        // Set before the patcher opens, so the gestures do not depend on values these preferences
        // got elsewhere in the process.
        preferences_setlong("segpatchcords", 0);
        preferences_setlong("selecttextonclick_patching", 0);
        ASSERT_TRUE(h.open(patcherJson(kBoxes), 400, 300));
        // Views stay locked in the application; a test unlocks one.
        reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
        // The lock field was written directly in the view's structure, which tells nobody. The
        // canvas needs this call to take up the unlocked state.
        h.canvas->patcherviewnotify_locked();
        Harness::pump(50);
        // The port assistance shows its bubble as a desktop window over the
        // port, where it would take the injected presses from the box.
        for (auto *l : h.canvas->getListeners())
            if (auto *a = dynamic_cast<kiv::AssistancePatcherComponentListener *>(l)) {
                h.canvas->removePatcherComponentListener(a);
                // Called by hand, because a listener that is off the list no longer gets the
                // canvas's own notices.
                a->freeingPatcherComponent(h.canvas);
                // Leaves the loop right after the removal, so the list that has just changed is
                // not walked any further.
                break;
            }
        controller = jpatcher_get_controller(h.patcher);
        ASSERT_NE(controller, nullptr);
        // The undo checks rest on this: expectOneUndoStep can only prove that a gesture made one
        // step if the history was empty before it.
        ASSERT_FALSE(jpatchercontroller_canundo(controller));
    }

    // Returns ids in a set, so comparisons do not depend on the order in which the canvas lists
    // its selection.
    std::set<std::string> selection()
    {
        long n = 0;
        t_atom *atoms = nullptr;
        h.canvas->getSelectedBoxes(&n, &atoms, 0, 0);
        std::set<std::string> ids;
        for (long i = 0; i < n; ++i)
            ids.insert(jbox_get_id(static_cast<t_object *>(atom_getobj(atoms + i)))->name);
        // The canvas allocates the array for the caller, who has to free it. The box objects in it
        // are not freed.
        sysmem_freeptr(atoms);
        return ids;
    }

    // Replaces the selection directly, without mouse events, so a test's starting state does not
    // depend on the clicking it may be checking. An empty set clears the selection.
    void select(const std::set<std::string> &ids)
    {
        std::vector<t_atom> atoms;
        for (const auto &id : ids) {
            t_atom a;
            atom_setobj(&a, h.box(id));
            atoms.push_back(a);
        }
        h.canvas->setSelectedBoxes(long(atoms.size()), atoms.data());
    }

    t_rect rect(const std::string &id)
    {
        // Reads the patching rectangle by name, whichever layout the view is showing.
        t_rect r{};
        jbox_get_rect_for_sym(h.box(id), gensym("patching_rect"), &r);
        return r;
    }

    long boxCount()
    {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(h.patcher); b; b = jbox_get_nextobject(b))
            n++;
        return n;
    }

    // The centre of inlet (outlet when outlet is set) n of a box, canvas units.
    t_pt port(const std::string &id, long n, bool outlet)
    {
        t_rect r = rect(id), pr{};
        double radius = 0;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(jbox_ioplacement(h.box(id), h.view, n, &pr, &radius, outlet ? 1 : 0), 0);
        // The placement is relative to the box's top left corner, so the corner is added to get a
        // canvas point.
        return t_pt{r.x + pr.x + pr.width / 2, r.y + pr.y + pr.height / 2};
    }

    // A press, steps to the end point, a release.
    void drag(double x0, double y0, double x1, double y1, ModifierKeys mods = {})
    {
        // The path is cut into four equal steps, the last one on the end point. From (60, 60) to
        // (80, 67) the moves go to (65, 61.75), (70, 63.5), (75, 65.25) and (80, 67). The same
        // modifiers are held from press to release.
        h.mouseDown(x0, y0, mods);
        for (int i = 1; i <= 4; ++i)
            h.mouseDrag(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4, mods);
        h.mouseUp(x1, y1, mods);
        Harness::pump(20);
    }

    // One undo takes the whole gesture back, and nothing is left to undo.
    void expectOneUndoStep()
    {
        EXPECT_TRUE(jpatchercontroller_canundo(controller));
        jpatchercontroller_undo(controller);
        // Fails if the gesture left two steps, and also if an older step was still in the history.
        EXPECT_FALSE(jpatchercontroller_canundo(controller));
    }
};

// ---- selecting ----

struct SelectCase {
    const char *name;
    std::set<std::string> before;
    bool band;            // a rubber band from (x0, y0) to (x1, y1), else a click at (x0, y0)
    // A click uses only x0 and y0; the table then leaves the end point at 0.
    double x0, y0, x1, y1;
    int mods;
    std::set<std::string> after;
};

TEST_F(CanvasGestures, ClicksAndRubberBandsSelect)
{
    // The last case toggles: the band covers a (50 to 90 across) and b (150 to 190), both 50 to 70
    // down. Starting from a and c, a goes out, b comes in, and c, outside the band, stays. The
    // band that selects nothing ends at 49, one unit short of a's corner at 50.
    const std::vector<SelectCase> cases = {
        {"click selects alone", {"a", "b"}, false, 60, 160, 0, 0, 0, {"c"}},
        {"click on the selected box keeps it alone", {"a", "b"}, false, 160, 60, 0, 0, 0, {"b"}},
        {"shift click adds", {"a"}, false, 160, 60, 0, 0, ModifierKeys::shiftModifier, {"a", "b"}},
        {"shift click takes out", {"a", "b"}, false, 160, 60, 0, 0, ModifierKeys::shiftModifier, {"a"}},
        {"click on nothing empties", {"a", "b"}, false, 120, 120, 0, 0, 0, {}},
        {"band selects what it covers", {"c"}, true, 30, 30, 200, 80, 0, {"a", "b"}},
        {"band misses the box margin", {}, true, 30, 30, 49, 49, 0, {}},
        {"shift band toggles against the start", {"a", "c"}, true, 30, 30, 200, 80, ModifierKeys::shiftModifier,
         {"b", "c"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        select(tc.before);
        if (tc.band)
            drag(tc.x0, tc.y0, tc.x1, tc.y1, ModifierKeys(tc.mods));
        else
            h.click(tc.x0, tc.y0, ModifierKeys(tc.mods));
        Harness::pump(10);
        EXPECT_EQ(selection(), tc.after);
        // The band's drawing must be gone after the release, not just its effect applied.
        EXPECT_FALSE(h.canvas->isRubberBandShown());
        EXPECT_FALSE(jpatchercontroller_canundo(controller)) << "selecting changes nothing to undo";
    }
}

// ---- moving ----

struct MoveCase {
    const char *name;
    // How far the pointer travels; wantDx and wantDy below are how far the boxes should.
    double dx, dy;
    int mods;
    double wantDx, wantDy;
};

TEST_F(CanvasGestures, DraggingMovesTheSelectionAsOneUndoStep)
{
    // A cord from a moved box to one that stays follows the move.
    jpatcher_connectobj(h.patcher, h.box("a"), 0, h.box("c"), 0, 0, 0);
    t_object *cord = reinterpret_cast<t_object *>(jpatcher_getpatchline(h.patcher, h.box("a"), 0, h.box("c"), 0));
    ASSERT_NE(cord, nullptr);
    // Lets the canvas take up the new cord before the first drag.
    Harness::pump(20);
    const std::vector<MoveCase> cases = {
        {"plain drag", 20, 7, 0, 20, 7},
        {"shift (30, 5) moves only right", 30, 5, ModifierKeys::shiftModifier, 30, 0},
        {"shift (30, 12) moves both ways", 30, 12, ModifierKeys::shiftModifier, 30, 12},
        {"shift (4, 30) moves only down", 4, 30, ModifierKeys::shiftModifier, 0, 30},
    };
    // The shift cases bracket the axis lock: 5 down for 30 across is held to the horizontal and 4
    // across for 30 down to the vertical, while 12 for 30 is free in both directions.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case ends with an undo, so all start from the same positions; the selection is set
        // again rather than relied on.
        select({"a", "b"});
        const t_rect a0 = rect("a"), b0 = rect("b");
        double sx0 = 0, sy0 = 0;
        jpatchline_get_startpoint(cord, &sx0, &sy0);
        // The press lands inside a, which is already selected together with b. Such a press must
        // keep both, as only a click without a drag narrows the selection to one box.
        drag(60, 60, 60 + tc.dx, 60 + tc.dy, ModifierKeys(tc.mods));
        EXPECT_DOUBLE_EQ(rect("a").x, a0.x + tc.wantDx);
        EXPECT_DOUBLE_EQ(rect("a").y, a0.y + tc.wantDy);
        EXPECT_DOUBLE_EQ(rect("b").x, b0.x + tc.wantDx);
        EXPECT_DOUBLE_EQ(rect("b").y, b0.y + tc.wantDy);
        EXPECT_FALSE(h.canvas->isMoving());
        double sx1 = 0, sy1 = 0;
        jpatchline_get_startpoint(cord, &sx1, &sy1);
        // The cord starts at a's outlet, so its start point has to travel exactly as far as the
        // box does.
        EXPECT_DOUBLE_EQ(sx1, sx0 + tc.wantDx);
        EXPECT_DOUBLE_EQ(sy1, sy0 + tc.wantDy);
        expectOneUndoStep();
        EXPECT_DOUBLE_EQ(rect("a").x, a0.x);
        EXPECT_DOUBLE_EQ(rect("b").y, b0.y);
        EXPECT_EQ(boxCount(), 4);
    }
}

TEST_F(CanvasGestures, ASecondBeginMoveEndsTheRunningMove)
{
    select({"a"});
    h.canvas->beginMoveSelectedBoxes(false);
    EXPECT_TRUE(h.canvas->isMoving());
    h.canvas->moveBoxes(10, 0);
    // The second call closes the running move and does not start another, so isMoving turns false.
    // The 10 units moved so far are kept: 50 becomes 60.
    h.canvas->beginMoveSelectedBoxes(false);
    EXPECT_FALSE(h.canvas->isMoving());
    EXPECT_DOUBLE_EQ(rect("a").x, 60);
    expectOneUndoStep();
    EXPECT_DOUBLE_EQ(rect("a").x, 50);
}

TEST_F(CanvasGestures, LockingTheViewMidDragStillEndsTheMove)
{
    select({"a"});
    h.mouseDown(60, 60);
    // Four steps of 5 take the pointer from 60 to 80, so a goes from 50 to 70 before the lock
    // arrives.
    for (int i = 1; i <= 4; ++i)
        h.mouseDrag(60 + 5 * i, 60);
    ASSERT_TRUE(h.canvas->isMoving());
    reinterpret_cast<t_patcherview *>(h.view)->locked = 1;
    h.canvas->patcherviewnotify_locked();
    EXPECT_FALSE(h.canvas->isMoving()) << "the lock ends the move";
    // This release comes after the lock has ended the move. It must neither shift the box again
    // nor add a second undo step.
    h.mouseUp(80, 60);
    Harness::pump(20);
    EXPECT_FALSE(h.canvas->isMoving());
    EXPECT_DOUBLE_EQ(rect("a").x, 70);
    expectOneUndoStep();
    EXPECT_DOUBLE_EQ(rect("a").x, 50);
}

TEST_F(CanvasGestures, OptionDragCopiesOnlyPastFourPixels)
{
    select({"a"});
    // Two across and one down is a distance of about 2.2, under the limit: no copy, no move of the
    // original and no undo step.
    drag(60, 60, 62, 61, ModifierKeys(ModifierKeys::altModifier));
    EXPECT_EQ(boxCount(), 4);
    EXPECT_DOUBLE_EQ(rect("a").x, 50);
    EXPECT_FALSE(jpatchercontroller_canundo(controller));

    // The copy is the duplicate command's: without it there is nothing to see.
    select({"a"});
    h.canvas->menu_dup();
    if (boxCount() == 4)
        GTEST_SKIP() << "the duplicate command (menu_dup) is not built on this branch";
    jpatchercontroller_undo(controller);
    ASSERT_EQ(boxCount(), 4);
    // Empties the history after the trial duplicate, so the option-drag below is measured on its
    // own.
    while (jpatchercontroller_canundo(controller))
        jpatchercontroller_undo(controller);

    // Selected afresh, since the trial duplicate and its undo may have changed the selection.
    select({"a"});
    drag(60, 60, 90, 100, ModifierKeys(ModifierKeys::altModifier));
    EXPECT_EQ(boxCount(), 5);
    // The original stays; the copy moved with the pointer.
    EXPECT_DOUBLE_EQ(rect("a").x, 50);
    EXPECT_DOUBLE_EQ(rect("a").y, 50);
    ASSERT_EQ(selection().size(), 1u);
    EXPECT_EQ(selection().count("a"), 0u);
    // Making the copy and moving it must be a single step, or one undo would leave the copy behind
    // at its starting place.
    expectOneUndoStep();
    EXPECT_EQ(boxCount(), 4);
}

// ---- sizing ----

// Sizing as the sizing handles drive it (the handles are the sizing tools'
// own components): begin, steps of deltas from the start, end.
struct SizeCase {
    const char *name;
    int mode;
    // The whole distance from the start of the gesture, not the distance of one step.
    double dx, dy;
    int mods;
    double w, h; // the box's size after
};

TEST_F(CanvasGestures, SizingKeepsTheRatioOfAGrowyBoxAndIsOneUndoStep)
{
    // d is a growy 40 x 40 box at (250, 150).
    const std::vector<SizeCase> cases = {
        {"growy corner keeps its ratio", kiv::SizingBottomRight, 30, 6, 0, 70, 70},
        {"growy edge keeps its ratio", kiv::SizingRight, 20, 0, 0, 60, 60},
        {"growy left corner", kiv::SizingTopLeft, -10, -30, 0, 70, 70},
    };
    // The side that grew more leads. For the first case 40 + 30 by 40 + 6 asks for 70 x 46, and
    // the square ratio turns it into 70 x 70. For the left corner 50 x 70 is asked for, so the
    // height leads.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const t_rect d0 = rect("d");
        t_atom a;
        atom_setobj(&a, h.box("d"));
        // sizeBoxes takes no modifiers as arguments, so they are set in JUCE's global state. It is
        // cleared after the gesture so that nothing leaks into later cases.
        juce::ModifierKeys::currentModifiers = ModifierKeys(tc.mods);
        h.canvas->beginSizeBoxes(1, &a, true, kiv::SizingMode(tc.mode));
        EXPECT_TRUE(h.canvas->isSizing());
        // A step at half way shows that deltas count from the start. If they were added up, the
        // edge case would get 10 + 20 and end at 70, not 60.
        h.canvas->sizeBoxes(tc.dx / 2, tc.dy / 2);
        h.canvas->sizeBoxes(tc.dx, tc.dy);
        h.canvas->endSizeBoxes();
        juce::ModifierKeys::currentModifiers = ModifierKeys();
        EXPECT_FALSE(h.canvas->isSizing());
        const t_rect d1 = rect("d");
        EXPECT_DOUBLE_EQ(d1.width, tc.w);
        EXPECT_DOUBLE_EQ(d1.height, tc.h);
        expectOneUndoStep();
        EXPECT_DOUBLE_EQ(rect("d").width, d0.width);
        // The position matters for the left corner, where sizing moves the box's origin as well.
        EXPECT_DOUBLE_EQ(rect("d").x, d0.x);
    }
}

TEST_F(CanvasGestures, SizingAPlainBoxMovesOnlyTheDraggedEdges)
{
    // a is a 40 x 20 box at (50, 50) that grows only sideways: the height
    // stays, also from a corner.
    const std::vector<SizeCase> cases = {
        {"right edge", kiv::SizingRight, 25, 9, 0, 65, 20},
        {"corner keeps the height", kiv::SizingBottomRight, 10, 10, 0, 50, 20},
        {"left edge", kiv::SizingLeft, -10, 0, 0, 50, 20},
    };
    // Width alone follows the drag: 40 + 25 gives 65 and the 9 down is dropped, while moving the
    // left edge by -10 gives 50.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        t_atom a;
        atom_setobj(&a, h.box("a"));
        h.canvas->beginSizeBoxes(1, &a, true, kiv::SizingMode(tc.mode));
        h.canvas->sizeBoxes(tc.dx, tc.dy);
        h.canvas->endSizeBoxes();
        EXPECT_DOUBLE_EQ(rect("a").width, tc.w);
        EXPECT_DOUBLE_EQ(rect("a").height, tc.h);
        expectOneUndoStep();
        EXPECT_DOUBLE_EQ(rect("a").width, 40);
    }
}

TEST_F(CanvasGestures, ConstrainAspectRatioTable)
{
    // A 40 x 20 box, so the ratio to keep is 2 to 1.
    const t_rect start{10, 10, 40, 20};
    struct Case {
        int mode;
        double l, t, r, b;     // wanted rect
        double el, et, er, eb; // after keeping the ratio
    };
    const std::vector<Case> cases = {
        {kiv::SizingBottomRight, 10, 10, 90, 30, 10, 10, 90, 50},   // width leads
        {kiv::SizingBottomRight, 10, 10, 50, 50, 10, 10, 90, 50},   // height leads
        {kiv::SizingTopLeft, -30, 10, 50, 30, -30, -10, 50, 30},    // opposite corner stays
        {kiv::SizingRight, 10, 10, 90, 30, 10, 0, 90, 40},          // spread above and below
        {kiv::SizingBottom, 10, 10, 50, 50, -10, 10, 70, 50},       // spread left and right
        {kiv::SizingNone, 1, 2, 3, 4, 1, 2, 3, 4},                  // nothing outside 0..7
    };
    // Worked for the right edge: 80 wide needs 40 high, spread about the middle at y = 20, hence 0
    // to 40. For the bottom edge, 40 high needs 80 wide about x = 30, hence -10 to 70.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Copies, because constrainAspectRatio corrects the four edges in place.
        double l = c.l, t = c.t, r = c.r, b = c.b;
        kiv::PatcherComponent::constrainAspectRatio(c.mode, l, t, r, b, start);
        EXPECT_DOUBLE_EQ(l, c.el);
        EXPECT_DOUBLE_EQ(t, c.et);
        EXPECT_DOUBLE_EQ(r, c.er);
        EXPECT_DOUBLE_EQ(b, c.eb);
    }
}

// ---- cords ----

TEST_F(CanvasGestures, ACordDrawnFromOutletToInletConnectsAndCarriesMessages)
{
    // The press has to land on the outlet itself; elsewhere on the box it would move the box
    // instead of starting a cord.
    const t_pt from = port("a", 0, true), to = port("b", 0, false);
    drag(from.x, from.y, to.x, to.y);

    EXPECT_TRUE(h.canvas->getPendingLines().empty());
    ASSERT_NE(jpatcher_getpatchline(h.patcher, h.box("a"), 0, h.box("b"), 0), nullptr);
    // The new cord is selected, the boxes are not.
    EXPECT_EQ(h.canvas->lineselectcount(), 1);
    EXPECT_TRUE(selection().empty());

    t_atom v;
    atom_setlong(&v, 7);
    // Sent to a alone, so b can only log the number if it came through the new cord.
    object_method_typed(h.box("a"), gensym("int"), 1, &v, nullptr);
    EXPECT_EQ(probeLines("int"), (std::vector<std::string>{"int a 7", "int b 7"}));

    expectOneUndoStep();
    EXPECT_EQ(jpatcher_getpatchline(h.patcher, h.box("a"), 0, h.box("b"), 0), nullptr);
}

TEST_F(CanvasGestures, ACordReleasedOverNothingIsAbandoned)
{
    const t_pt from = port("a", 0, true);
    // The end point (120, 250) lies below all four boxes, so there is no inlet to connect to.
    drag(from.x, from.y, 120, 250);
    EXPECT_TRUE(h.canvas->getPendingLines().empty());
    EXPECT_EQ(jpatcher_getpatchline(h.patcher, h.box("a"), 0, h.box("b"), 0), nullptr);
    EXPECT_FALSE(jpatchercontroller_canundo(controller));
    // No drawn line may be left behind either, not just no connection.
    EXPECT_TRUE(h.canvas->getPatchlineComponents().empty());
}

// ---- keys ----

TEST_F(CanvasGestures, DeleteRemovesTheSelectionAsOneUndoStep)
{
    jpatcher_connectobj(h.patcher, h.box("a"), 0, h.box("c"), 0, 0, 0);
    Harness::pump(20);
    // Connecting from code must leave no undo step, or the delete below would not be the only one.
    ASSERT_FALSE(jpatchercontroller_canundo(controller));
    select({"a", "b"});
    // Keys go to the component with the focus, and select does not give it to the canvas.
    h.canvas->grabKeyboardFocus();
    h.key(juce::KeyPress(juce::KeyPress::deleteKey));
    Harness::pump(20);
    EXPECT_EQ(boxCount(), 2);
    EXPECT_EQ(h.box("a"), nullptr);
    EXPECT_TRUE(selection().empty());
    expectOneUndoStep();
    EXPECT_EQ(boxCount(), 4);
    // Looked up again by id, because undoing a delete may bring the box back as a new object. The
    // cord to c, which went with a, has to return in the same undo.
    ASSERT_NE(h.box("a"), nullptr);
    EXPECT_NE(jpatcher_getpatchline(h.patcher, h.box("a"), 0, h.box("c"), 0), nullptr);
}

TEST_F(CanvasGestures, ArrowKeysNudgeTheSelection)
{
    select({"c"});
    h.canvas->grabKeyboardFocus();
    h.key(juce::KeyPress(juce::KeyPress::rightKey));
    h.key(juce::KeyPress(juce::KeyPress::downKey));
    Harness::pump(10);
    EXPECT_DOUBLE_EQ(rect("c").x, 51);
    EXPECT_DOUBLE_EQ(rect("c").y, 151);
    // Two undos, as each arrow press is a step of its own.
    jpatchercontroller_undo(controller);
    jpatchercontroller_undo(controller);
    EXPECT_DOUBLE_EQ(rect("c").x, 50);
    EXPECT_DOUBLE_EQ(rect("c").y, 150);
}

// ---- presentation ----

TEST_F(CanvasGestures, PresentationSelectsOnlyPresentationBoxesAndShowsEightHandles)
{
    jbox_set_presentation(h.box("b"), 1);
    object_attr_setlong(h.view, gensym("presentation"), 1);
    Harness::pump(50);
    select({"a", "b"});
    // The request for a is dropped, since only b was put into presentation.
    EXPECT_EQ(selection(), (std::set<std::string>{"b"}));
    // Counts the handles by type among the overlay's children, so other overlays do not disturb
    // the number.
    auto handles = [&] {
        int n = 0;
        for (auto *child : h.canvas->getOverlayLayer()->getChildren())
            n += dynamic_cast<kiv::BoxSizingComponent *>(child) != nullptr;
        return n;
    };
    EXPECT_EQ(handles(), 8);
    select({});
    EXPECT_EQ(handles(), 0);
}

// A box faded out of presentation and brought back with no fade is drawn
// opaque, both after the fade and while it still runs.
TEST_F(CanvasGestures, ABoxBackWithoutAFadeIsOpaqueAfterOrDuringAFadeOut)
{
    auto &animator = h.canvas->getZoomController()->getAnimator();
    auto *a = h.componentOf("a");
    ASSERT_NE(a, nullptr);
    // The first pass waits for the fade to finish, the second brings the box back while it is
    // still running.
    for (bool fadeEnded : {true, false}) {
        SCOPED_TRACE(fadeEnded ? "after the fade" : "during the fade");
        object_attr_setlong(h.patcher, gensym("boxanimatetime"), 100);
        object_attr_setlong(h.view, gensym("presentation"), 1);
        ASSERT_TRUE(animator.isAnimating());
        // The component is hidden at once, before the animation ends, so its visibility cannot
        // tell when the fade is over; isAnimating can.
        EXPECT_FALSE(a->isVisible());
        if (fadeEnded)
            ASSERT_TRUE(Harness::pumpUntil([&] { return !animator.isAnimating(); }));
        // A time of 0 makes the return immediate, so the box has to be visible and opaque without
        // waiting.
        object_attr_setlong(h.patcher, gensym("boxanimatetime"), 0);
        object_attr_setlong(h.view, gensym("presentation"), 0);
        EXPECT_TRUE(a->isVisible());
        EXPECT_EQ(a->getAlpha(), 1.0f);
        // Checked once more when the animator is idle, because a fade-out still running could
        // otherwise leave its final alpha on the box later.
        ASSERT_TRUE(Harness::pumpUntil([&] { return !animator.isAnimating(); }));
        EXPECT_TRUE(a->isVisible());
        EXPECT_EQ(a->getAlpha(), 1.0f);
    }
}

TEST_F(CanvasGestures, DraggingTheHoverSizingHandleSizesTheBox)
{
    // a is 40 x 20 at (50, 50): its handle sits at the bottom right. A
    // click on the empty canvas first, so no button is left held.
    h.mouseDown(20, 250);
    h.mouseUp(20, 250);
    h.mouseMove(70, 60);
    // Near a's bottom right corner at (90, 70). The pointer crosses the middle of the box first,
    // as a real hover would.
    h.mouseMove(89, 64);
    Harness::pump(20);
    // Without the tool in place the drag below would press on the box itself and test a move.
    ASSERT_NE(h.canvas->getBoxSizingTool(), nullptr);
    drag(89, 64, 109, 64);
    EXPECT_DOUBLE_EQ(rect("a").width, 60);
    EXPECT_FALSE(h.canvas->isSizing());
    expectOneUndoStep();
    EXPECT_DOUBLE_EQ(rect("a").width, 40);
}

TEST_F(CanvasGestures, SizingTellsListenersEachStepInBothLayouts)
{
    struct StepCounter : kiv::PatcherComponentListener {
        int sized = 0;
        void sizedBox(kiv::PatcherComponent *) override { ++sized; }
    } counter;
    h.canvas->addPatcherComponentListener(&counter);
    // Puts b in both layouts, so the same box can be sized in each.
    jbox_set_presentation(h.box("b"), 1);
    for (long presentation : {0L, 1L}) {
        SCOPED_TRACE(presentation ? "presentation" : "patching");
        object_attr_setlong(h.view, gensym("presentation"), presentation);
        Harness::pump(20);
        // Reset after the layout switch, so only the gesture below is counted.
        counter.sized = 0;
        t_atom a;
        atom_setobj(&a, h.box("b"));
        h.canvas->beginSizeBoxes(1, &a, false, kiv::SizingRight);
        h.canvas->sizeBoxes(10, 0);
        h.canvas->sizeBoxes(20, 0);
        h.canvas->endSizeBoxes();
        // One notice for each sizeBoxes call, none for the begin or the end.
        EXPECT_EQ(counter.sized, 2);
    }
    // The counter lives on the stack, so it has to leave the canvas's list before the test
    // returns.
    h.canvas->removePatcherComponentListener(&counter);
}

} // namespace

} // namespace KIV_TEST_UNIT
