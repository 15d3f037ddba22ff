// The selection inspector on the screen: the console's inspector command
// opens its window, the tab bar and search field share the top row by the
// window's width, it follows the selection of unlocked views (not locked
// ones), keeps its rectangle, shows in a patcher window's drawer, and makes
// attribute controls wired to a box.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/errorobj.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivobject.h"
#include "kiv/kivwindow.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/schedpoll.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::BoxPlan;
using windowtest::patcherJson;
using windowtest::WindowHarness;
using windowtest::WindowTest;

symbol *K(const char *s) { return gensym(s); }

// Asks any object that answers "getinspector", so it serves the single controller and a window's
// own one alike. Null stands both for no controller and for a controller that shows nothing, which
// the tests use to check that an inspector is gone.
t_jinspector *inspectorOf(t_object *controller)
{
    return controller ? static_cast<t_jinspector *>(object_method(controller, K("getinspector"))) : nullptr;
}

// The first box of that class in a patcher, or null.
t_object *boxOfClass(t_object *patcher, const char *cls)
{
    for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b))
        if (jbox_get_kivclass(b) == K(cls))
            return b;
    return nullptr;
}

// A missing box gives an all-zero rectangle, so a comparison fails with readable numbers instead
// of a crash.
t_rect rectOf(t_object *box)
{
    t_rect r{0, 0, 0, 0};
    if (box)
        jbox_get_patching_rect(box, &r);
    return r;
}

// Copies the pointers in the inspector's own order, which matters because one test checks that {b,
// a} differs from {a, b}. The boxes still belong to their patcher.
std::vector<t_object *> targetsOf(t_jinspector *insp)
{
    std::vector<t_object *> out;
    if (insp && insp->targets)
        out.assign(insp->targets->objects, insp->targets->objects + insp->targets->count);
    return out;
}

// The names of the rows the inspector shows.
std::vector<std::string> rowNames(t_jinspector *insp)
{
    std::vector<std::string> out;
    // The rows come as a null-terminated array that the caller frees. In an inspector each row
    // reference is a t_attreditor, hence the cast below; other data views may use rows of another
    // kind.
    if (t_rowref *rows = insp && insp->dv ? jdataview_getallrows(insp->dv) : nullptr) {
        for (t_rowref *r = rows; *r; ++r)
            out.push_back(static_cast<t_attreditor *>(*r)->name->name);
        sysmem_freeptr(rows);
    }
    return out;
}

// Matches whole names, case included.
bool has(const std::vector<std::string> &v, const std::string &s)
{
    for (const auto &x : v)
        if (x == s)
            return true;
    return false;
}

// The attribute takes left, top, width and height, not two corners.
void setViewRect(t_object *view, double x, double y, double w, double hgt)
{
    const double r[4] = {x, y, w, hgt};
    object_attr_setdouble_array(view, K("rect"), 4, r);
}

t_atom boxAtom(t_object *b)
{
    t_atom a;
    atom_setobj(&a, b);
    return a;
}

// Writes the field directly, so nobody is notified. A controller that has already looked at the
// view has to be made to look again, as the activation test does.
void unlock(t_object *view) { reinterpret_cast<t_patcherview *>(view)->locked = 0; }

// The tests share one process-wide controller, reached through single(). The show helper gives it
// boxes and opens its window; the tests then read the result back through inspectorOf, and
// windowPatcher leads from there to the window's tab, search field and view. Because the
// controller outlives a test, TearDown has to empty it.
struct InspectorWindowTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        m_obj_init();
        print_initclass();
        jinspector_initclass();
        ASSERT_NE(inspectorcontroller_single(), nullptr);
    }
    void TearDown() override
    {
        // Back to no targets, so the next patcher starts clean.
        inspectorcontroller_setup(nullptr, 0, nullptr, 0);
        // Looked up after the reset above: normally nothing is left, but a patcher that is still
        // there would carry its window into the next test.
        if (t_object *p = windowPatcher())
            object_free(p);
        WindowHarness::pump(30);
        WindowTest::TearDown();
    }
    static t_object *single() { return inspectorcontroller_single(); }
    // Found through the inspector's box, so it is null as soon as the controller has no inspector.
    static t_object *windowPatcher()
    {
        t_jinspector *insp = inspectorOf(single());
        t_object *p = insp ? jbox_get_patcher(&insp->box.b_ob) : nullptr;
        return p;
    }
    // Shows the single controller with these boxes of the harness's view.
    t_object *show(std::vector<t_object *> boxes, long focus = 0)
    {
        std::vector<t_atom> av;
        for (t_object *b : boxes)
            av.push_back(boxAtom(b));
        // Setup chooses the targets and may return null, in which case there is nothing to make
        // visible. The value returned to the test is the inspector window's view, or null.
        t_object *c = inspectorcontroller_setup(h.view, long(av.size()), av.data(), 0);
        return c ? inspectorcontroller_vis(c, focus) : nullptr;
    }
};

TEST_F(InspectorWindowTest, TheConsoleInspectorCommandOpensTheWindowOnLayout)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"pr", 20, 80, 60, 22, R"("text":"print")", "newobj"}})));
    // The message is posted by the inner object, yet the inspector must end up on the box around
    // it, which is what the targets check below compares.
    t_object *printer = jbox_get_object(h.box("pr"));
    jkivwindow_show();
    t_jkivwindow *console = jkivwindow_getinstance();
    ASSERT_TRUE(console && console->viewer);
    t_object *dv = console->viewer->dv;
    object_post(printer, "inspect me");
    ASSERT_TRUE(WindowHarness::pumpUntil([&] {
        double now = juce::Time::getMillisecondCounterHiRes();
        // The posted line reaches the console's rows through the scheduler, so each try runs a
        // poll by hand besides pumping messages.
        sched_takepoll(1, &now);
        t_rowref *rows = jdataview_getallrows(dv);
        bool any = rows && rows[0];
        if (rows)
            sysmem_freeptr(rows);
        return any;
    }));
    t_rowref *rows = jdataview_getallrows(dv);
    ASSERT_TRUE(rows && rows[0]);
    // Walks to the end of the array to take the last row. The array can be freed right after,
    // since the row reference itself is a separate pointer that stays valid.
    t_rowref last = rows[0];
    for (t_rowref *r = rows; *r; ++r)
        last = *r;
    sysmem_freeptr(rows);
    // The "dialog" command works on the selected row, so the selection must come first.
    jdataview_selectcell(dv, K("message"), last);
    t_object *consoleView = jpatcher_get_firstview(console->patcher);
    EXPECT_EQ(patcherview_command(consoleView, K("dialog"), 0, nullptr), 1);

    t_jinspector *insp = inspectorOf(single());
    ASSERT_NE(insp, nullptr);
    EXPECT_EQ(targetsOf(insp), std::vector<t_object *>{h.box("pr")});
    t_object *view = jpatcher_get_firstview(windowPatcher());
    ASSERT_NE(view, nullptr);
    // The view exists before its window does; the window follows once messages have run.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowtest::windowOf(view) != nullptr; }));
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(view, K("rect"), 4, r);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{200, 200, 500, 400}));
    t_object *tab = boxOfClass(windowPatcher(), "tab");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(object_attr_getlong(tab, K("activetab")), 1) << "a box with an inner object starts on Layout";
    EXPECT_EQ(object_attr_getsym(tab, K("activetabname")), K("Layout"));
    EXPECT_EQ(object_attr_getsym(windowPatcher(), K("title")), K("print inspector"));
    EXPECT_EQ(object_attr_getobj(view, K("owner")), single()) << "the window's commands reach the controller";
}

TEST_F(InspectorWindowTest, TheSearchFieldShowsFromWidth325AndFiltersTheRows)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"pr", 20, 80, 60, 22, R"("text":"print")", "newobj"}})));
    t_object *view = show({h.box("pr")});
    ASSERT_NE(view, nullptr);
    t_object *tab = boxOfClass(windowPatcher(), "tab");
    t_object *search = boxOfClass(windowPatcher(), "searchentry");
    ASSERT_TRUE(tab && search);
    t_jinspector *insp = inspectorOf(single());
    ASSERT_NE(insp, nullptr);

    struct Case {
        double width;
        t_rect tab, search, inspector;
    };
    // At 324 the tab bar takes the width less 1 and the search field is parked outside the view at
    // (-10, -10). From 325 the tab bar is fixed at 260 and the field gets the width less 270: 325
    // gives 55 and 500 gives 230, ending 4 short of the right edge both times. The inspector fills
    // what is below the top 23, so 400 - 23 = 377.
    const Case cases[] = {
        {324, {1, 1, 323, 22}, {-10, -10, 1, 1}, {0, 23, 324, 377}},
        {325, {1, 1, 260, 22}, {266, 2, 55, 21}, {0, 23, 325, 377}},
        {500, {1, 1, 260, 22}, {266, 2, 230, 21}, {0, 23, 500, 377}},
    };
    for (const Case &c : cases) {
        setViewRect(view, 200, 200, c.width, 400);
        // Layout follows the new size through messages, so the rectangles are read after a pump.
        WindowHarness::pump(30);
        for (auto [box, want] : {std::pair{tab, c.tab}, {search, c.search}, {&insp->box.b_ob, c.inspector}}) {
            const t_rect got = rectOf(box);
            EXPECT_EQ(got.x, want.x) << c.width;
            EXPECT_EQ(got.y, want.y) << c.width;
            EXPECT_EQ(got.width, want.width) << c.width;
            EXPECT_EQ(got.height, want.height) << c.width;
        }
    }

    // The All view lists everything; typed text filters it, upper case too.
    object_method(jbox_get_object(tab), K("int"), 3L);
    WindowHarness::pump(20);
    const std::vector<std::string> all = rowNames(insp);
    // Both rows must be there beforehand, or the later absence of "patching_rect" would prove
    // nothing about the filter.
    ASSERT_TRUE(has(all, "fontname") && has(all, "patching_rect"));
    // Typed: each key reaches the field as its box hands it on.
    t_object *searchView = jpatcher_get_firstview(windowPatcher());
    // The character goes in twice, as key code and as text, with no modifiers between. The filter
    // is checked right after the loop with no pump, so it has to follow each key at once.
    for (char ch : std::string("FONT"))
        object_method(jbox_get_object(search), K("key"), searchView, long(ch), 0L, long(ch));
    // The filter keeps the text as typed; ignoring case happens when rows are matched, so "FONT"
    // still finds "fontname".
    EXPECT_EQ(insp->filter, K("FONT"));
    const std::vector<std::string> found = rowNames(insp);
    EXPECT_TRUE(has(found, "fontname"));
    EXPECT_FALSE(has(found, "patching_rect"));
    // A tab choice clears the search.
    object_method(jbox_get_object(tab), K("int"), 3L);
    WindowHarness::pump(20);
    EXPECT_EQ(insp->filter, K(""));
    EXPECT_TRUE(has(rowNames(insp), "patching_rect"));
}

TEST_F(InspectorWindowTest, OnlyANewSetOrOrderOfBoxesRebuildsAndTheRectangleOutlivesTheWindow)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"a", 20, 20, 60, 22, R"("text":"print")", "newobj"},
                                    BoxPlan{"b", 20, 80, 60, 22, R"("text":"print")", "newobj"}})));
    t_object *a = h.box("a");
    t_object *b = h.box("b");
    ASSERT_NE(show({a, b}), nullptr);
    t_jinspector *first = inspectorOf(single());
    ASSERT_NE(first, nullptr);
    first->untitled = 77; // a mark a rebuilt inspector does not carry
    // The returned view is of no interest here; what counts is whether the inspector behind it was
    // replaced.
    show({a, b});
    EXPECT_EQ(inspectorOf(single()), first);
    EXPECT_EQ(first->untitled, 77) << "the same boxes in the same order rebuild nothing";
    show({b, a});
    t_jinspector *second = inspectorOf(single());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(targetsOf(second), (std::vector<t_object *>{b, a}));
    // The mark is compared, not the address: a rebuilt inspector may be allocated where the old
    // one was, and equal pointers would then look like no rebuild.
    EXPECT_NE(second->untitled, 77) << "another order rebuilds";

    // Moved, closed and opened again: where it was.
    t_object *view = jpatcher_get_firstview(windowPatcher());
    // Values unlike the default 200, 200, 500, 400, so the reopened window cannot match them by
    // chance.
    setViewRect(view, 260, 240, 540, 420);
    WindowHarness::pump(30);
    object_method(view, K("wclose"));
    // Closing finishes through messages, so the test waits for the controller to drop its
    // inspector before reading the preference.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return inspectorOf(single()) == nullptr; }))
        << "closing the window lets go of its patcher";
    long pc = 0;
    t_atom *pv = nullptr;
    ASSERT_EQ(preferences_getatoms("inspectorwindow_rect", &pc, &pv), 0);
    ASSERT_EQ(pc, 4);
    // Index 2 is the width in the left, top, width, height order.
    EXPECT_EQ(atom_getfloat(pv + 2), 540) << "kept as the preference";
    sysmem_freeptr(pv);
    // Opened on a different set of boxes than before, which shows that the rectangle belongs to
    // the window and not to its targets.
    view = show({a});
    ASSERT_NE(view, nullptr);
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(view, K("rect"), 4, r);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{260, 240, 540, 420}));
}

TEST_F(InspectorWindowTest, ActivationFollowsUnlockedViewsAndTheirSelectionButNotLockedOnes)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"a", 20, 20, 60, 22, R"("text":"print")", "newobj"}})));
    ASSERT_NE(show({h.box("a")}), nullptr);
    const std::vector<t_object *> shown{h.box("a")};

    WindowHarness other;
    ASSERT_TRUE(other.open(patcherJson({BoxPlan{"c", 20, 20, 60, 22, R"("text":"print")", "newobj"},
                                        BoxPlan{"d", 20, 80, 60, 22, R"("text":"print")", "newobj"}})));
    t_atom c = boxAtom(other.box("c"));
    // Selected before the window is made active, so the locked case has a selection that it could
    // wrongly follow.
    object_attr_setvalueof(other.view, K("selectedboxes"), 1, &c);
    // The application object is reached through the symbol "kiv" that it is bound to; its
    // "activewindow" attribute stands in for the user switching windows.
    auto *kiv = gensym("kiv")->thing;
    ASSERT_NE(kiv, nullptr);

    // Locked: the inspector stays on its boxes.
    object_attr_setobj(kiv, K("activewindow"), other.windowObject);
    WindowHarness::pump(20);
    EXPECT_EQ(targetsOf(inspectorOf(single())), shown);

    // Unlocked: its selection is shown, and followed.
    unlock(other.view);
    // The window is already the active one, and setting the same value again need not count as a
    // change. Going through null makes the second line a real activation, at which the unlocked
    // state is seen.
    object_attr_setobj(kiv, K("activewindow"), nullptr);
    object_attr_setobj(kiv, K("activewindow"), other.windowObject);
    WindowHarness::pump(20);
    EXPECT_EQ(targetsOf(inspectorOf(single())), std::vector<t_object *>{other.box("c")});
    t_atom d = boxAtom(other.box("d"));
    object_attr_setvalueof(other.view, K("selectedboxes"), 1, &d);
    WindowHarness::pump(20);
    EXPECT_EQ(targetsOf(inspectorOf(single())), std::vector<t_object *>{other.box("d")});
    // Inside a transaction the change waits for its end.
    object_notify(other.view, K("begintransaction"), nullptr);
    object_attr_setvalueof(other.view, K("selectedboxes"), 1, &c);
    // Checked with no pump in between: the controller must still hold "d" although "c" is already
    // selected.
    EXPECT_EQ(targetsOf(inspectorOf(single())), std::vector<t_object *>{other.box("d")});
    object_notify(other.view, K("endtransaction"), nullptr);
    // Again without a pump, so the delayed change has to be applied while "endtransaction" is
    // being handled.
    EXPECT_EQ(targetsOf(inspectorOf(single())), std::vector<t_object *>{other.box("c")});
    // Nothing selected: nothing shown.
    object_attr_setvalueof(other.view, K("selectedboxes"), 0, nullptr);
    WindowHarness::pump(20);
    EXPECT_EQ(inspectorOf(single()), nullptr);

    // The active view going leaves the controller with nothing.
    object_attr_setobj(kiv, K("activewindow"), nullptr);
    // The window is closed after it has stopped being active, and the controller must still show
    // nothing once the view is gone.
    other.close();
    WindowHarness::pump(20);
    EXPECT_EQ(inspectorOf(single()), nullptr);
}

TEST_F(InspectorWindowTest, TheDrawersInspectorTabShowsTheWindowsOwnController)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"a", 20, 20, 60, 22, R"("text":"print")", "newobj"}})));
    auto *drawer = static_cast<t_object *>(object_attr_getobj(h.view, K("drawercontroller")));
    ASSERT_NE(drawer, nullptr);
    t_atom a = boxAtom(h.box("a"));
    // The selection is set first, so the drawer's controller finds it when the tab is clicked.
    object_attr_setvalueof(h.view, K("selectedboxes"), 1, &a);
    drawercontroller_clicked(drawer, K("Inspector"));
    WindowHarness::pump(50);
    auto *shown = static_cast<t_object *>(object_attr_getobj(drawer, K("activeview")));
    ASSERT_NE(shown, nullptr);
    // The path from drawer to controller: the drawer's active view, then that view's owner. The
    // owner is what the later checks compare with the single controller.
    auto *controller = static_cast<t_object *>(object_attr_getobj(shown, K("owner")));
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(controller, single()) << "one controller per window";
    EXPECT_EQ(object_classname(controller), K("inspectorcontroller"));
    EXPECT_EQ(targetsOf(inspectorOf(controller)), std::vector<t_object *>{h.box("a")});
    EXPECT_EQ(inspectorOf(single()), nullptr) << "the window of its own stays closed";
    // The frame is reached through the view's private struct; the cast gives null if the view sits
    // in some other kind of frame.
    auto *frame = dynamic_cast<kiv::PatcherFrameComponent *>(reinterpret_cast<t_patcherview *>(h.view)->frame);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isDrawerOpen());
}

TEST_F(InspectorWindowTest, MakeSelectedAttrWiresAControlAboveTheBox)
{
    ASSERT_TRUE(h.open(patcherJson({BoxPlan{"s", 100, 200, 60, 22, R"("text":"print")", "newobj"}})));
    t_object *box = h.box("s");
    ASSERT_NE(show({box}), nullptr);
    t_jinspector *insp = inspectorOf(single());
    ASSERT_NE(insp, nullptr);
    // (The box's "size" is write-only, so no row shows it: its rectangle's is used.)
    t_attreditor *ed = jinspector_geteditor(insp, K("patching_rect"));
    ASSERT_NE(ed, nullptr);
    long handled = 0;
    // A null answer from "updatecommand" means disabled, anything else enabled. No cell has been
    // selected yet at this point.
    EXPECT_EQ(object_method(single(), K("updatecommand"), K("makeselectedattr"), &handled), nullptr)
        << "disabled without a selected row";
    // Switches to the All view, so that the "patching_rect" row is listed before one of its cells
    // is selected.
    object_method(jbox_get_object(boxOfClass(windowPatcher(), "tab")), K("int"), 3L);
    WindowHarness::pump(20);
    jdataview_selectcell(insp->dv, K("value"), ed);
    for (const char *cmd : {"makeselectedattr", "attr_ref"})
        EXPECT_NE(object_method(single(), K("updatecommand"), K(cmd), &handled), nullptr) << cmd;
    // Counted just before the command, so the check after it proves that exactly one box was
    // added.
    const long before = jpatcher_get_count(h.patcher);
    // As the menu runs it: through the inspector window's view to its owner.
    EXPECT_EQ(patcherview_command(jpatcher_get_firstview(windowPatcher()), K("makeselectedattr"), 0, nullptr), 1);
    ASSERT_EQ(jpatcher_get_count(h.patcher), before + 1);
    t_object *made = nullptr;
    // The patcher held one box, so the one that is not it must be the new control.
    for (t_object *b = jpatcher_get_firstobject(h.patcher); b; b = jbox_get_nextobject(b))
        if (b != box)
            made = b;
    ASSERT_NE(made, nullptr);
    const t_rect r = rectOf(made);
    EXPECT_EQ(jbox_get_kivclass(made), K("attrui"));
    EXPECT_EQ(r.x, 100);
    // The control shares the box's left edge at 100 and sits 30 above its top: 200 - 30 = 170.
    EXPECT_EQ(r.y, 170);
    t_object *cord = jpatcher_get_firstline(h.patcher);
    ASSERT_NE(cord, nullptr);
    // The cord runs from the control's first outlet down to the box's first inlet, so box1 is the
    // sender and box2 the receiver.
    EXPECT_EQ(jpatchline_get_box1(cord), made);
    EXPECT_EQ(jpatchline_get_outletnum(cord), 0);
    EXPECT_EQ(jpatchline_get_box2(cord), box);
    EXPECT_EQ(jpatchline_get_inletnum(cord), 0);
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(h.view, K("selectedboxes"), &ac, &av);
    // Exactly one box may be selected, which also rules out that the new control was added to the
    // selection.
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(av), box) << "the box stays selected";
    sysmem_freeptr(av);
}

} // namespace

} // namespace KIV_TEST_UNIT
