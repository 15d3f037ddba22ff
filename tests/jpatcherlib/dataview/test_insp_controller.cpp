// The selection inspector headless: which commands are enabled with no
// inspector and with one; undo without a view; the
// attribute-name column and its preference; the Layout predicate; matching
// the targets in any order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/errorobj.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/operators.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "patcher_json.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Each test gets a freshly loaded patcher with two print boxes, while the controller and the
// preferences carry over from one test to the next. A test that changes either has to put it back,
// or leave it to TearDown.
class InspectorController : public ::testing::Test {
protected:
    // Runs once before the first test. A failed ASSERT returns from here at once, so the classes
    // below are registered only when the patcher model came up.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        m_obj_init();
        print_initclass();
        obj2_init();
        jinspector_initclass();
    }
    void SetUp() override
    {
        controller = inspectorcontroller_single();
        ASSERT_NE(controller, nullptr);
        patcher = patchers.load(kivtest::json::patcher(
            {kivtest::json::box("obj-1", "print a", 10, 10), kivtest::json::box("obj-2", "print b", 10, 60)}, {}));
        ASSERT_NE(patcher, nullptr);
        a = patcherprobe::boxWithId(patcher, "obj-1");
        b = patcherprobe::boxWithId(patcher, "obj-2");
        ASSERT_TRUE(a && b);
    }
    // The targets are dropped first, then the inspector's window patcher, and the loaded patchers
    // last, so the boxes still exist while the inspector goes. The inspector is asked for again
    // here, so a test that showed none frees nothing.
    void TearDown() override
    {
        inspectorcontroller_setup(nullptr, 0, nullptr, 0);
        if (t_jinspector *insp = inspector())
            object_free(jbox_get_patcher(&insp->box.b_ob));
        patchers.freeAll();
    }
    // Asks the controller each time instead of keeping the pointer, since another show() may
    // change the answer. Null means no inspector is there.
    t_jinspector *inspector() const
    {
        return static_cast<t_jinspector *>(object_method(controller, S("getinspector")));
    }
    // Makes the boxes the inspected targets, in the given order. The ASSERT returns only from this
    // helper, not from the calling test, which is why tests that go on to use inspector() check it
    // themselves.
    void show(std::vector<t_object *> boxes)
    {
        std::vector<t_atom> av(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(&av[i], boxes[i]);
        ASSERT_EQ(inspectorcontroller_setup(nullptr, long(av.size()), av.data(), 0), controller);
    }
    long enabled(const char *cmd) const { return object_commandenabled(controller, S(cmd)); }
    // rv starts as 0, so a command that leaves it alone reads as 0. That is told apart from the 1
    // of "showattrs" and the -1 of an undo with nothing to work on.
    long run(const char *cmd) const
    {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_handlecommand(controller, S(cmd), 0, nullptr, &rv);
        return long(atom_getlong(&rv));
    }

    patcherprobe::Patchers patchers;
    t_object *controller = nullptr;
    t_object *patcher = nullptr;
    t_object *a = nullptr;
    t_object *b = nullptr;
};

TEST_F(InspectorController, CommandsNeedAnInspectorAndRowCommandsARow)
{
    // (Row selection lives in the shown table: the row column is tested
    // on the screen, test_insp_window.cpp.)
    struct Case {
        const char *cmd;
        // The expected enabled state before and after show({a}). The rows ending in 0, 0, such as
        // "attr_ref", stay off even with an inspector, because no attribute row is selected here.
        long none, inspector;
    };
    const Case cases[] = {
        {"addattr", 0, 1},  {"attr_reveal", 0, 1}, {"showattrs", 0, 1},        {"showattrdetails", 0, 1},
        {"attr_ref", 0, 0}, {"revert", 0, 0},      {"makeselectedattr", 0, 0}, {"undo", 0, 0},
        {"redo", 0, 0},
    };
    // Has to come before show(): it relies on no inspector being left, which TearDown of the
    // preceding test takes care of.
    for (const Case &c : cases)
        EXPECT_EQ(enabled(c.cmd), c.none) << c.cmd << " without an inspector";
    show({a});
    ASSERT_NE(inspector(), nullptr);
    for (const Case &c : cases)
        EXPECT_EQ(enabled(c.cmd), c.inspector) << c.cmd << " with an inspector";
    // No view to undo in.
    EXPECT_EQ(run("undo"), -1);
    EXPECT_EQ(run("redo"), -1);
}

// The attribute reference opens the page of the object's class, whatever
// the box's description says: an operator's page has a name of its own, and
// a subpatcher's description is its file.
TEST_F(InspectorController, TheAttributeReferenceOpensTheClassPage)
{
    // This second patcher adds to the fixture's own. Box a below still comes from the first one,
    // so one table covers a plain object, an operator and a subpatcher.
    t_object *p = patchers.load(kivtest::json::patcher({kivtest::json::box("plus", "+ 1", 10, 10),
                                                        kivtest::json::box("sub", "p inner", 10, 60)},
                                                       {}));
    ASSERT_NE(p, nullptr);
    struct Case {
        t_object *box;
        const char *page;
    } cases[] = {
        {a, "print.kivref.xml"},
        {patcherprobe::boxWithId(p, "plus"), "plus.kivref.xml"},
        {patcherprobe::boxWithId(p, "sub"), "patcher.kivref.xml"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.box, nullptr) << c.page;
        // The typed text does not decide the page: "+ 1" leads to plus.kivref.xml, and "p inner"
        // leads to patcher.kivref.xml although neither "p" nor "inner" is in that name.
        EXPECT_EQ(inspector_refpagefile(c.box), c.page);
        EXPECT_EQ(inspector_refpagefile(jbox_get_object(c.box)), c.page) << "the object in the box";
    }
    // Null is accepted and gives an empty file name.
    EXPECT_EQ(inspector_refpagefile(nullptr), "");
}

TEST_F(InspectorController, ShowAttrsTogglesTheNameColumnAndBecomesTheDefault)
{
    show({a});
    ASSERT_NE(inspector(), nullptr);
    // The starting state comes from a preference, so it is read rather than assumed. The checks
    // below compare with it or with its opposite.
    const long before = inspector()->attrvisible;
    EXPECT_EQ(run("showattrs"), 1);
    EXPECT_EQ(inspector()->attrvisible, !before);
    EXPECT_EQ(preferences_getlong("inspector_showattrs"), !before);
    t_object *col = jdataview_getnamedcolumn(inspector()->dv, S("attrname"));
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(jcolumn_getvisible(col), !before);
    // The next inspector starts that way.
    show({b});
    EXPECT_EQ(inspector()->attrvisible, !before);
    // The second toggle also puts the preference back to its starting value, so that tests run
    // later are not affected.
    run("showattrs");
    EXPECT_EQ(preferences_getlong("inspector_showattrs"), before);
}

TEST_F(InspectorController, LayoutShowsBoxAttributesButFourOfThem)
{
    symbol *name = nullptr;
    object_method(controller, S("getcommontabname"), &name);
    EXPECT_EQ(name, S("Layout"));
    // The controller hands its filter function out through the pointer argument; the test then
    // calls it directly.
    t_inspfilter layout = nullptr;
    object_method(controller, S("getcommontabfiltermethod"), &layout);
    ASSERT_NE(layout, nullptr);
    struct Case {
        const char *name;
        char boxattr;
        long passes;
    };
    // Name and flag both count: "patching_rect" passes as a box attribute and fails with the flag
    // at 0, while "varname" fails even with the flag at 1.
    const Case cases[] = {
        {"patching_rect", 1, 1}, {"fontname", 1, 1}, {"ignoreclick", 1, 0}, {"varname", 1, 0},
        {"hint", 1, 0},          {"annotation", 1, 0}, {"patching_rect", 0, 0},
    };
    for (const Case &c : cases) {
        // Everything but the name and the flag is zero, and the inspector passed is null, so the
        // predicate has to decide from these two fields alone.
        t_attreditor ed{};
        ed.name = S(c.name);
        ed.boxattr = c.boxattr;
        EXPECT_EQ(layout(nullptr, &ed), c.passes) << c.name << " box attribute " << int(c.boxattr);
    }
}

TEST_F(InspectorController, TargetsMatchInAnyOrderButNotInPart)
{
    show({a, b});
    t_object *same[] = {b, a};
    t_object *part[] = {a};
    auto match = [&](long n, t_object **objects) {
        // The answer is a number carried in the returned pointer, hence the cast through an
        // integer of pointer size.
        return long(reinterpret_cast<t_ptr_int>(object_method(controller, S("matchinspectees"), n, objects)));
    };
    EXPECT_EQ(match(2, same), 1);
    // Box a is among the targets {a, b}, but a subset is no match: the number of objects has to
    // agree as well.
    EXPECT_EQ(match(1, part), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
