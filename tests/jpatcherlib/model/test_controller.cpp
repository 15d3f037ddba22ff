// The editing controller: transactions becoming undo steps, cancelling, the
// serial numbers behind the changed state, and the attribute operations.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "tests/jpatcherlib/model/controller_fixture.h"
#include "tests/jpatcherlib/model/notify_view.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ctltest;

struct Listener {
    t_object ob;
    // Not owned. It may be null, in which case notices are ignored.
    std::vector<std::string> *log;
};

// The check covers the time between object_alloc and the moment the test sets the log.
void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *)
{
    if (x->log)
        x->log->push_back(msg->name);
}

// Registers the class on the first call and gives back the same one afterwards, so several tests
// in one process can use it.
t_class *listenerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("ctltest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
        class_addmethod(k, kiv::objsys::as_method(listener_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Returns x, y, width and height as a vector so that a whole rectangle can be compared at once.
// The values are compared exactly, which works because the tests use small whole numbers.
std::vector<double> rectOf(t_object *b)
{
    t_rect r{};
    jbox_get_patching_rect(b, &r);
    return {r.x, r.y, r.width, r.height};
}

// Sends one rectangle to all the given boxes in a single setattr call, with the values in the
// order used by rectOf. Outside an open transaction each call becomes an undo step of its own.
long setRect(t_object *ctl, std::vector<t_atom> boxes, double x, double y, double w, double h)
{
    t_atom v[4];
    atom_setfloat(v, x);
    atom_setfloat(v + 1, y);
    atom_setfloat(v + 2, w);
    atom_setfloat(v + 3, h);
    return jpatchercontroller_setattr(ctl, long(boxes.size()), boxes.data(), gensym("patching_rect"), 4, v);
}

TEST_F(Controller, SetattrOnThreeBoxesIsOneStepRestoringEachOwnValue)
{
    std::vector<t_atom> three = {boxAtom("obj-1"), boxAtom("obj-2"), boxAtom("obj-3")};
    // Read one by one because the boxes are about to get the same rectangle, and undo has to give
    // each its own back.
    auto before1 = rectOf(box("obj-1")), before2 = rectOf(box("obj-2")), before3 = rectOf(box("obj-3"));
    ASSERT_EQ(setRect(ctl, three, 200, 300, 40, 20), 0);
    EXPECT_EQ(rectOf(box("obj-2")), (std::vector<double>{200, 300, 40, 20}));
    ASSERT_EQ(jpatchercontroller_canundo(ctl), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "setattr");
    t_jundo_commandgroup *step = jundo_topcommand(jpatchercontroller_getundo(ctl), 0);
    ASSERT_EQ(jundo_commandgroup_getsize(step), 3) << "one reverse per box";
    // The entries of the step are the commands that undo will run, and each of the three has to be
    // a "setattr".
    for (long i = 0; i < 3; ++i) {
        t_object *c = nullptr;
        jundo_commandgroup_getindex(step, i, &c);
        EXPECT_EQ(jundo_command_getmessage(reinterpret_cast<t_jundo_command *>(c)), gensym("setattr"));
    }

    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(rectOf(box("obj-1")), before1);
    EXPECT_EQ(rectOf(box("obj-2")), before2);
    EXPECT_EQ(rectOf(box("obj-3")), before3);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
    // The step has moved from the undo side to the redo side and kept its name.
    EXPECT_STREQ(jpatchercontroller_topredoname(ctl), "setattr");

    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    for (const char *id : {"obj-1", "obj-2", "obj-3"})
        EXPECT_EQ(rectOf(box(id)), (std::vector<double>{200, 300, 40, 20})) << id;
}

TEST_F(Controller, SetattrRefusesBadAtomsWithoutOpeningATransaction)
{
    t_atom a[4];
    // The expected order is attribute name, value count, values, boxes. With a count of 1, two
    // atoms lack the value, and three hold the value 5 but no box after it.
    atom_setsym(a, gensym("patching_rect"));
    atom_setlong(a + 1, 1);
    atom_setlong(a + 2, 5);
    struct Case {
        const char *what;
        long argc;
    } cases[] = {{"too few atoms", 2}, {"no box after the values", 3}};
    for (const Case &c : cases)
        EXPECT_EQ(jpatchercontroller_setattr_imp(ctl, gensym("setattr"), c.argc, a), -1) << c.what;
    atom_setlong(a + 1, -1);
    atom_setobj(a + 2, box("obj-1"));
    EXPECT_EQ(jpatchercontroller_setattr_imp(ctl, gensym("setattr"), 3, a), -1) << "negative count";
    // A count of 0 puts the box directly after the count. The returned value is not checked here,
    // just that an unknown id leaves no step and no open transaction.
    atom_setlong(a + 1, 0);
    atom_setsym(a + 2, gensym("obj-99"));
    jpatchercontroller_setattr_imp(ctl, gensym("setattr"), 3, a);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "a box that is not there records nothing";
    EXPECT_EQ(jpatchercontroller_toptransaction(ctl), nullptr);
}

TEST_F(Controller, NestedTransactionsFileOneStepWithOneNotificationPair)
{
    std::vector<std::string> log, heard;
    notifytest::View *v = notifytest::addView(p, &log);
    auto *l = static_cast<Listener *>(object_alloc(listenerClass()));
    l->log = &heard;
    // The listener is attached to the view, not to the patcher, and hears the begin and end
    // notices there, while the view's own log receives the "dirty" notice.
    object_attach_byptr_register(l, v, CLASS_NOBOX);

    ASSERT_EQ(jpatchercontroller_begintransaction(ctl, "A"), 0);
    ASSERT_EQ(jpatchercontroller_begintransaction(ctl, "B"), 0);
    std::vector<t_atom> one = {boxAtom("obj-1")};
    ASSERT_EQ(jpatchercontroller_saveattr(ctl, jpatchercontroller_toptransaction(ctl), 1, one.data(),
                                          gensym("patching_rect")),
              0);
    // Counts the entries of the innermost open transaction, B, which now holds the one saved
    // value.
    EXPECT_EQ(jpatchercontroller_toptransactioncount(ctl), 1);
    EXPECT_EQ(jpatchercontroller_endtransaction(ctl), 0);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "the inner end only joins the outer transaction";
    EXPECT_EQ(jpatchercontroller_endtransaction(ctl), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(ctl), -1) << "none left open";

    t_jundo_commandgroup *step = jundo_topcommand(jpatchercontroller_getundo(ctl), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "A");
    // Step A holds one entry, and that entry is the whole group B with the saved value inside.
    // Nesting is kept instead of being flattened.
    ASSERT_EQ(jundo_commandgroup_getsize(step), 1);
    t_object *inner = nullptr;
    jundo_commandgroup_getindex(step, 0, &inner);
    EXPECT_EQ(object_classname(inner), gensym("jundo_commandgroup"));
    EXPECT_STREQ(jundo_commandgroup_getname(reinterpret_cast<t_jundo_commandgroup *>(inner)), "B");
    EXPECT_EQ(heard, (std::vector<std::string>{"begintransaction", "endtransaction"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "patchernotify:dirty:patcher"), 1);

    // Nothing recorded: dropped without a step, a changed state or an end.
    heard.clear();
    log.clear();
    jpatchercontroller_begintransaction(ctl, "empty");
    EXPECT_EQ(jpatchercontroller_endtransaction(ctl), 0);
    // The begin notice is sent before it is known whether anything will be recorded, so a listener
    // must cope with a begin that has no end after it.
    EXPECT_EQ(heard, std::vector<std::string>{"begintransaction"});
    EXPECT_TRUE(log.empty());
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "A");

    // An operation inside an open transaction is part of its step.
    jpatchercontroller_begintransaction(ctl, "outer");
    setRect(ctl, one, 1, 2, 3, 4);
    setRect(ctl, one, 5, 6, 7, 8);
    jpatchercontroller_endtransaction(ctl);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "outer");
    // Each setRect adds one entry to the open transaction, so the step has 2 and one undo takes
    // both back.
    EXPECT_EQ(jundo_commandgroup_getsize(jundo_topcommand(jpatchercontroller_getundo(ctl), 0)), 2);

    // Detached while both objects are alive, before either is freed.
    object_detach_byptr(l, v);
    object_free(l);
    object_free(v);
}

TEST_F(Controller, CancelPutsTheOldValueBackAndFilesNothing)
{
    std::vector<double> before = rectOf(box("obj-2"));
    std::vector<t_atom> one = {boxAtom("obj-2")};
    // With no transaction open there is nothing to cancel, and the call says so with -1.
    EXPECT_EQ(jpatchercontroller_canceltransaction(ctl), -1);
    jpatchercontroller_begintransaction(ctl, "drag");
    // Records the old rectangle before the change. The box is then set directly, past the
    // controller, so this saved value is what cancelling has to put back.
    jpatchercontroller_saveattr(ctl, jpatchercontroller_toptransaction(ctl), 1, one.data(), gensym("patching_rect"));
    t_rect r = {300, 300, 50, 20};
    jbox_set_patching_rect(box("obj-2"), &r);
    ASSERT_EQ(jpatchercontroller_canceltransaction(ctl), 0);
    EXPECT_EQ(rectOf(box("obj-2")), before);
    EXPECT_EQ(jpatchercontroller_toptransaction(ctl), nullptr);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
    EXPECT_EQ(jpatchercontroller_canredo(ctl), 0);
}

TEST_F(Controller, SerialNumbersTellTheChangedState)
{
    std::vector<t_atom> one = {boxAtom("obj-1")};
    // Answers 0 both for an unchanged patcher and when the dirty state could not be read.
    auto dirty = [&] {
        long d = 0;
        return jpatcher_getdirty_fun(p, &d) ? d : 0;
    };
    EXPECT_EQ(jpatchercontroller_topserialnumber(ctl), 0);
    EXPECT_EQ(dirty(), 0);
    // The three steps get serial numbers 1, 2 and 3, and the box's x and y equal the number of the
    // step.
    for (int i = 1; i <= 3; ++i)
        setRect(ctl, one, i, i, 20, 20);
    EXPECT_EQ(jpatchercontroller_topserialnumber(ctl), 3);
    EXPECT_EQ(dirty(), 1);
    // Saved at step 1.
    jpatchercontroller_undo(ctl);
    jpatchercontroller_undo(ctl);
    // Stands for a save: the patcher counts as unchanged whenever the top serial number equals
    // cleanserial, here 1 after two undos from 3.
    reinterpret_cast<t_jpatcher *>(p)->cleanserial = jpatchercontroller_topserialnumber(ctl);
    EXPECT_EQ(dirty(), 0);
    jpatchercontroller_redo(ctl);
    EXPECT_EQ(dirty(), 1);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(dirty(), 0) << "back at the saved step";
    setRect(ctl, one, 9, 9, 20, 20);
    // The new step gets 4 and not the 2 that was undone. A reused number could make a different
    // state look like the saved one.
    EXPECT_EQ(jpatchercontroller_topserialnumber(ctl), 4);
    EXPECT_EQ(jpatchercontroller_canredo(ctl), 0);
    EXPECT_EQ(dirty(), 1);
    EXPECT_EQ(rectOf(box("obj-1")), (std::vector<double>{9, 9, 20, 20}));
    jpatchercontroller_undo(ctl);
    // Undoing step 4 leads back to step 1, whose rectangle starts at 1, 1 and whose number is the
    // saved one.
    EXPECT_EQ(rectOf(box("obj-1")), (std::vector<double>{1, 1, 20, 20}));
    EXPECT_EQ(dirty(), 0);
}

TEST_F(Controller, PatcherAndGlobalAttributesAreUndone)
{
    t_atom v;
    atom_setsym(&v, gensym("Changed"));
    symbol *before = object_attr_getsym(p, gensym("title"));
    ASSERT_EQ(jpatchercontroller_setpatcherattr(ctl, gensym("title"), 1, &v), 0);
    EXPECT_EQ(object_attr_getsym(p, gensym("title")), gensym("Changed"));
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "patcherattrchange") << "the key names the step";
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(object_attr_getsym(p, gensym("title")), before);

    // A global attribute lives on the object bound to the class name.
    symbol *name = gensym("ctltest_global");
    // Any object can be bound for this purpose; a box is used because its rectangle is easy to
    // read back.
    name->thing = box("obj-4");
    std::vector<double> r4 = rectOf(box("obj-4"));
    t_atom rv[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(rv + i, 7 + i);
    ASSERT_EQ(jpatchercontroller_setglobalattr(ctl, name, gensym("patching_rect"), 4, rv), 0);
    EXPECT_EQ(rectOf(box("obj-4")), (std::vector<double>{7, 8, 9, 10}));
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(rectOf(box("obj-4")), r4);
    // Unbinding prepares the failing call below and also keeps the symbol, which outlives the
    // test, from pointing at a freed box.
    name->thing = nullptr;
    EXPECT_EQ(jpatchercontroller_setglobalattr(ctl, name, gensym("patching_rect"), 4, rv), -1) << "unbound";
    EXPECT_EQ(jpatchercontroller_setglobalattr(ctl, gensym(""), gensym("patching_rect"), 4, rv), -1);
}

TEST_F(Controller, SettingsAndNames)
{
    // The call answers the previous setting: 0 before it was switched on, then 1 as it is switched
    // off again.
    EXPECT_EQ(jpatchercontroller_disableoffset(ctl, 1), 0);
    EXPECT_EQ(jpatchercontroller_disableoffset(ctl, 0), 1);
    jpatchercontroller_begintransaction_localized(ctl, "setdependency");
    EXPECT_STREQ(jundo_commandgroup_getname(jpatchercontroller_toptransaction(ctl)), "setdependency");
    jpatchercontroller_canceltransaction(ctl);
    // Reached as messages too.
    EXPECT_EQ(object_method(ctl, gensym("begintransaction"), const_cast<char *>("m")), nullptr);
    EXPECT_NE(jpatchercontroller_toptransaction(ctl), nullptr);
    object_method(ctl, gensym("endtransaction"));
    EXPECT_EQ(jpatchercontroller_toptransaction(ctl), nullptr);
    // Null is the 0 of the direct call: the transaction above recorded nothing and was dropped.
    EXPECT_EQ(object_method(ctl, gensym("canundo")), nullptr);
    EXPECT_EQ(object_attr_getobj(p, gensym("controller")), ctl);
}

} // namespace

} // namespace KIV_TEST_UNIT
