// The controller's geometry commands as undo steps: a drag of many moves is
// one step, lining up and spreading move boxes and come back in one undo,
// flags and layers are taken back, new boxes slide out of collisions and a
// recorded drawing order is put back (contradictory pairs give up).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "tests/jpatcherlib/model/controller_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ctltest;

// A patching view showing a wide canvas.
struct CanvasView {
    t_object ob;
};
void canvas_visible(CanvasView *, t_rect *r) { *r = {0, 0, 2000, 2000}; }
t_object *newCanvasView()
{
    static t_class *c = [] {
        t_class *k = class_new("geomtest_view", nullptr, nullptr, sizeof(CanvasView), nullptr, 0, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(canvas_visible)),
                        "getvisiblecanvasrect", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}
using Strings = std::vector<std::string>;

class GeometryCommands : public Controller {
protected:
    std::vector<t_atom> atoms(std::initializer_list<const char *> names)
    {
        std::vector<t_atom> out;
        for (const char *id : names)
            out.push_back(boxAtom(id));
        return out;
    }
    void put(const char *id, double x, double y, double w = 80, double h = 22)
    {
        t_rect r{x, y, w, h};
        jbox_set_patching_rect(box(id), &r);
    }
    // "x,y" of each box.
    Strings places(std::initializer_list<const char *> names)
    {
        Strings out;
        for (const char *id : names) {
            t_rect r = rect(id);
            char buf[64];
            snprintf(buf, sizeof(buf), "%g,%g", r.x, r.y);
            out.push_back(buf);
        }
        return out;
    }
    // Undo steps on the stack (taken back and redone again).
    int steps()
    {
        int n = 0;
        while (jpatchercontroller_canundo(ctl)) {
            jpatchercontroller_undo(ctl);
            ++n;
        }
        for (int i = 0; i < n; ++i)
            jpatchercontroller_redo(ctl);
        return n;
    }
    symbol *patching = gensym("patching_rect");
};

TEST_F(GeometryCommands, TwentyMovesInOneTransactionAreOneStep)
{
    std::vector<t_atom> two = atoms({"obj-1", "obj-2"});
    Strings start = places({"obj-1", "obj-2"});
    for (bool saveFirst : {true, false}) {
        // As a drag does it: the rects recorded when it begins, or by the
        // first move into the still empty transaction.
        ASSERT_EQ(jpatchercontroller_begintransaction(ctl, "drag"), 0);
        if (saveFirst)
            ASSERT_EQ(jpatchercontroller_saveboxrects(ctl, patching, 2, two.data()), 0);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(jpatchercontroller_moveboxes(ctl, 2, two.data(), patching, 1, 2), 0);
        ASSERT_EQ(jpatchercontroller_endtransaction(ctl), 0);
        EXPECT_EQ(places({"obj-1", "obj-2"}), (Strings{"30,50", "30,90"}));
        EXPECT_EQ(steps(), 1) << saveFirst;
        ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
        EXPECT_EQ(places({"obj-1", "obj-2"}), start) << "back where the drag began";
        EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
        ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
        EXPECT_EQ(places({"obj-1", "obj-2"}), (Strings{"30,50", "30,90"}));
        jpatchercontroller_undo(ctl);
    }
    // Alone, each move is a step of its own.
    jpatchercontroller_moveboxes(ctl, 2, two.data(), patching, 5, 0);
    jpatchercontroller_sizeboxes(ctl, 2, two.data(), patching, 5, 0);
    EXPECT_EQ(steps(), 2);
    EXPECT_DOUBLE_EQ(rect("obj-1").width, 85);
    EXPECT_EQ(jpatchercontroller_moveboxes_imp(ctl, nullptr, 3, two.data()), -1);
}

TEST_F(GeometryCommands, AlignAndDistributeAreOneUndoableStepEach)
{
    put("obj-1", 10, 50);
    put("obj-2", 100, 40);
    put("obj-3", 200, 60);
    std::vector<t_atom> three = atoms({"obj-1", "obj-2", "obj-3"});
    Strings start = places({"obj-1", "obj-2", "obj-3"});

    ASSERT_EQ(jpatchercontroller_alignboxes(ctl, patching, 3, three.data()), 0);
    EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), (Strings{"10,50", "100,50", "200,50"}));
    EXPECT_EQ(steps(), 1);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), start);

    struct Case {
        const char *word;
        Strings expected;
    } cases[] = {
        {"align_left", {"10,50", "10,40", "10,60"}},
        {"align_right", {"200,50", "200,40", "200,60"}},
        {"align_bottom", {"10,60", "100,60", "200,60"}},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(jpatchercontroller_alignboxes_specific(ctl, patching, gensym(k.word), 3, three.data()), 0);
        EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), k.expected) << k.word;
        jpatchercontroller_undo(ctl);
        EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), start) << k.word;
    }
    // An unknown word moves nothing and leaves no step.
    jpatchercontroller_alignboxes_specific(ctl, patching, gensym("align_diagonal"), 3, three.data());
    EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), start);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);

    // Boxes at x 0 (width 10), 50 (width 10), 100 (width 20) are already
    // evenly spread; from x 0, 20, 100 the middle one moves to 50.
    put("obj-1", 0, 0, 10);
    put("obj-2", 50, 0, 10);
    put("obj-3", 100, 0, 20);
    jpatchercontroller_distribute(ctl, patching, gensym("distribute_horizontally"), 3, three.data());
    EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), (Strings{"0,0", "50,0", "100,0"}));
    put("obj-2", 20, 0, 10);
    jpatchercontroller_distribute(ctl, patching, gensym("distribute_horizontally"), 3, three.data());
    EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), (Strings{"0,0", "50,0", "100,0"}));
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(places({"obj-1", "obj-2", "obj-3"}), (Strings{"0,0", "20,0", "100,0"}));
    EXPECT_EQ(jpatchercontroller_distribute(ctl, patching, gensym("distribute_horizontally"), 2, three.data()), -1)
        << "three boxes at least";
}

TEST_F(GeometryCommands, FlagsAndLayersComeBackInOneStep)
{
    std::vector<t_atom> two = atoms({"obj-1", "obj-3"});
    ASSERT_EQ(jpatchercontroller_hideobjects(ctl, 2, two.data()), 0);
    EXPECT_EQ(jbox_get_hidden(box("obj-1")), 1);
    EXPECT_EQ(jbox_get_hidden(box("obj-3")), 1);
    EXPECT_EQ(steps(), 1);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(jbox_get_hidden(box("obj-1")), 0);
    EXPECT_EQ(jbox_get_hidden(box("obj-3")), 0);

    Strings order = ids();
    std::vector<t_atom> one = atoms({"obj-2"});
    ASSERT_EQ(jpatchercontroller_includebg(ctl, 1, one.data()), 0);
    EXPECT_EQ(jbox_get_background(box("obj-2")), 1);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(jbox_get_background(box("obj-2")), 0);
    EXPECT_EQ(ids(), order) << "back in its old place, not where leaving the layer puts it";

    jpatchercontroller_bringtofront(ctl, 2, two.data());
    EXPECT_NE(ids(), order);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(ids(), order);
}

TEST_F(GeometryCommands, ContradictoryDrawingOrderStops)
{
    std::vector<t_atom> pairs = atoms({"obj-1", "obj-2", "obj-2", "obj-1"});
    EXPECT_EQ(jpatchercontroller_setzorder_imp(ctl, gensym("setzorder"), 4, pairs.data()), -1);
    EXPECT_EQ(jpatchercontroller_setzorder_imp(ctl, gensym("setzorder"), 3, pairs.data()), -1) << "odd count";
    EXPECT_EQ(ids().size(), 4u) << "every box still there";
}

TEST_F(GeometryCommands, NewBoxSlidesRightOutOfTheWay)
{
    // obj-4 dropped onto obj-1, with obj-2 just to the right of obj-1.
    put("obj-1", 100, 100, 50, 20);
    put("obj-2", 160, 100, 30, 20);
    put("obj-3", 400, 400, 30, 20);
    put("obj-4", 105, 102, 40, 20);
    std::vector<t_atom> dropped = atoms({"obj-4"});
    ASSERT_EQ(jpatchercontroller_movetoavoidcollision(ctl, 1, dropped.data(), nullptr), 0);
    // The probe 102..148 meets obj-1 (to 150); from 150 it meets obj-2 (to
    // 190); from 190 nothing: the box moves by 190 - 102 keeping its y.
    EXPECT_EQ(places({"obj-4"}), (Strings{"193,102"}));
    EXPECT_EQ(steps(), 1);

    // A wall wider than 500: it stays put.
    put("obj-1", 0, 0, 1000, 500);
    put("obj-4", 10, 10, 40, 20);
    jpatchercontroller_movetoavoidcollision(ctl, 1, dropped.data(), nullptr);
    EXPECT_EQ(places({"obj-4"}), (Strings{"10,10"}));
}

TEST_F(GeometryCommands, FittedWidthIsTakenBackInOneStep)
{
    put("obj-1", 10, 10, 300, 22);
    t_object *view = newCanvasView();
    std::vector<t_atom> one = atoms({"obj-1"});
    ASSERT_EQ(jpatchercontroller_fixwidth(ctl, view, 1, one.data()), 0);
    double fitted = rect("obj-1").width;
    EXPECT_LT(fitted, 300) << "a short text needs far less";
    EXPECT_EQ(steps(), 1);
    jpatchercontroller_undo(ctl);
    EXPECT_DOUBLE_EQ(rect("obj-1").width, 300);
    jpatchercontroller_redo(ctl);
    EXPECT_DOUBLE_EQ(rect("obj-1").width, fitted);
    EXPECT_EQ(jpatchercontroller_fixwidth_imp(ctl, nullptr, 1, one.data()), 0) << "a view and a box at least";
    object_free(view);
}

} // namespace

} // namespace KIV_TEST_UNIT
