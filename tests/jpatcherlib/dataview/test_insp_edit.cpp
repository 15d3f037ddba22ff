// Writing values from the inspector: a value edit of box targets is one undo
// step, the tools set values from elsewhere, instance attributes are added,
// renamed (never over an attribute the objects have) and removed, and a
// dragged attribute row dropped on a box makes a message box feeding it.
#include <cstring>
#include <string>
#include <vector>

#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kivtest.h"
#include "tests/jpatcherlib/dataview/insp_edit_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ietest;

double gainOf(t_object *o) { return object_attr_getfloat(o, S("gain")); }

// Gives the text shown in the name column of a row, which can hold more than the name: a frozen
// attribute adds its value in braces, as in "Gain {0.26}".
std::string nameText(t_jinspector *x, t_attreditor *ed)
{
    char buf[256] = "";
    jdataview_getcelltext(x->dv, S("name"), ed, buf, sizeof buf);
    return buf;
}

// Hears the notifications of the objects it is attached to.
struct Listener {
    // The object header has to be the first member, since the kernel treats the allocated memory
    // as a t_object.
    t_object ob;
    // Borrowed from the test, which has to keep the vector alive until the listener is detached.
    std::vector<std::string> *heard;
};
t_class *s_listener = nullptr;
// Only a rename that carries data is recorded, as "old>new": the data is read as two symbol atoms,
// the old name first. Other messages are ignored.
void *listener_notify(Listener *x, symbol *, symbol *msg, void *, void *data)
{
    if (msg == S("attr_renamed") && data) {
        auto *av = static_cast<t_atom *>(data);
        x->heard->push_back(std::string(atom_getsym(av)->name) + ">" + atom_getsym(av + 1)->name);
    }
    return nullptr;
}
// The class is registered on the first call and reused after that. The vector is set before
// attaching, so a notification that comes right away finds it. The caller detaches and frees the
// listener.
Listener *listenTo(t_object *o, std::vector<std::string> *heard)
{
    if (!s_listener) {
        s_listener = class_new("kivtest_iedit_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(s_listener, as_method(listener_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, s_listener);
    }
    auto *l = static_cast<Listener *>(object_alloc(s_listener));
    l->heard = heard;
    object_attach_byptr_register(l, o, CLASS_BOX);
    return l;
}

// The view a drop happens in, unlocked.
struct UnlockedView {
    t_object ob;
    char locked;
};
// Registered once and kept in the static, so repeated calls do not register the name again.
t_class *unlockedViewClass()
{
    static t_class *c = nullptr;
    if (!c) {
        c = class_new("kivtest_iedit_view", nullptr, nullptr, sizeof(UnlockedView), nullptr, 0);
        class_addattr(c, attr_offset_new("locked", S("char"), 0, nullptr, nullptr, offsetof(UnlockedView, locked)));
        class_register(CLASS_NOBOX, c);
    }
    return c;
}

TEST_F(InspectorEdit, ToolsSetTheirValueAndOfferThemselvesOnlyWhenTheyWouldChangeSomething)
{
    struct Case {
        const char *what;
        std::vector<const char *> boxes;
        double before;                                   // gain of every box before
        double edited;                                   // a value edit first (negative: none)
        // The question whether a tool is offered is paired with the tool itself, so one loop can
        // check the answer before and after the tool runs.
        long (*available)(t_jinspector *, t_attreditor *);
        void (*tool)(t_jinspector *, t_attreditor *);
        double after;                                    // gain of every box after
    };
    // In the first row gain is 0.1 when the inspector opens and is edited to 0.9, then revert
    // brings 0.1 back. The second goes from 0.2 to the class default 0.5. In the third both boxes
    // go from 0.3 to 0.75, though only the second object's named default is meant.
    const Case cases[] = {
        {"revert", {"a"}, 0.1, 0.9, jinspector_canrevert, jinspector_tool_revert, 0.1},
        {"class default", {"a"}, 0.2, -1, jinspector_candefault, jinspector_tool_default, 0.5},
        {"named default of the second object, for both", {"a", "d"}, 0.3, -1, jinspector_cannameddefault,
         jinspector_tool_settonamedvalue, 0.75},
    };
    for (const Case &k : cases) {
        // Has to come before inspect(): the value present when the inspector opens is the one
        // revert returns to.
        for (const char *id : k.boxes)
            object_attr_setfloat(box(id), S("gain"), k.before);
        t_jinspector *x = inspect(k.boxes);
        ASSERT_NE(x, nullptr) << k.what;
        t_attreditor *ed = jinspector_geteditor(x, S("gain"));
        ASSERT_NE(ed, nullptr) << k.what;
        // Only the revert row has an edit. Before it the tool must be off, because the value is
        // still the one the inspector started with.
        if (k.edited >= 0) {
            EXPECT_EQ(k.available(x, ed), 0) << k.what << ": nothing to go back to yet";
            edit(x, ed, {k.edited});
        }
        EXPECT_EQ(k.available(x, ed), 1) << k.what;
        k.tool(x, ed);
        for (const char *id : k.boxes)
            EXPECT_DOUBLE_EQ(gainOf(box(id)), k.after) << k.what << " " << id;
        if (k.available != jinspector_candefault)
            EXPECT_EQ(k.available(x, ed), 0) << k.what << ": done";
        // A tool has to end the change it began, or the inspector would go on counting as in the
        // middle of an edit.
        EXPECT_EQ(x->editing, 0) << k.what;
    }
}

TEST_F(InspectorEdit, FreezingShowsTheFrozenValueAndTheFrozenValueComesBack)
{
    // Three decimals are used on purpose: the name column rounds to 0.26, while the frozen value
    // that comes back further down must be exactly 0.257.
    object_attr_setfloat(box("a"), S("gain"), 0.257);
    t_jinspector *x = inspect({"a"});
    ASSERT_NE(x, nullptr);
    t_attreditor *ed = jinspector_geteditor(x, S("gain"));
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(jinspector_canfreeze(x, ed), 1);
    EXPECT_EQ(jinspector_canunfreeze(x, ed), 0);
    jinspector_tool_freeze(x, ed, 1);
    EXPECT_EQ(nameText(x, ed), "Gain {0.26}");
    EXPECT_EQ(jinspector_canfreeze(x, ed), 0);
    EXPECT_EQ(jinspector_canunfreeze(x, ed), 1);
    EXPECT_EQ(jinspector_canfrozen(x, ed), 0) << "the value is the frozen one";

    edit(x, ed, {0.9});
    // Going back to the frozen value is offered only now that the current value, 0.9, differs from
    // it.
    EXPECT_EQ(jinspector_canfrozen(x, ed), 1);
    jinspector_tool_settofrozenvalue(x, ed);
    EXPECT_DOUBLE_EQ(gainOf(box("a")), 0.257);

    // The last argument selects the direction: 1 freezes and 0 unfreezes. Unfreezing also takes
    // the braces off the name.
    jinspector_tool_freeze(x, ed, 0);
    EXPECT_EQ(jinspector_canunfreeze(x, ed), 0);
    EXPECT_EQ(nameText(x, ed), "Gain");
}

TEST_F(InspectorEdit, AddedAttributesAreNumberedRenamedWithTheirValueAndRemoved)
{
    t_jinspector *x = inspect({"a"});
    ASSERT_NE(x, nullptr);
    // Called twice to see the numbering: each call takes the next free number, giving
    // untitled_attr_1 and untitled_attr_2.
    jinspector_tool_addinstance(x);
    jinspector_tool_addinstance(x);
    for (const char *n : {"untitled_attr_1", "untitled_attr_2"}) {
        t_attreditor *ed = jinspector_geteditor(x, S(n));
        ASSERT_NE(ed, nullptr) << n;
        EXPECT_EQ(object_attr_attr_getlong(box("a"), S(n), S("instanceattr")), 1) << n;
        EXPECT_EQ(jinspector_canremove(x, ed), 1) << n;
    }
    // gain is declared by the class, not added to this object, so it cannot be removed.
    EXPECT_EQ(jinspector_canremove(x, jinspector_geteditor(x, S("gain"))), 0);

    std::vector<std::string> heard;
    Listener *l = listenTo(box("a"), &heard);
    t_attreditor *ed = jinspector_geteditor(x, S("untitled_attr_1"));
    t_atom v;
    atom_setlong(&v, 7);
    // The value is set before the rename, so that the check for 7 under "level" shows it moved
    // along and was not made anew.
    jinspector_value_setvalue(x, ed, 1, &v);
    t_atom to;
    atom_setsym(&to, S("level"));
    jinspector_name_setvalue(x, ed, 1, &to);
    EXPECT_EQ(heard, (std::vector<std::string>{"untitled_attr_1>level"}));
    EXPECT_EQ(object_attr_getlong(box("a"), S("level")), 7) << "the value moves with the name";
    EXPECT_EQ(object_attr_get(box("a"), S("untitled_attr_1")), nullptr);
    // The same editor object goes on under the new name, so pointers to it stay valid across a
    // rename. Only its name and the key it is found by change.
    EXPECT_EQ(jinspector_geteditor(x, S("level")), ed);
    EXPECT_EQ(jinspector_geteditor(x, S("untitled_attr_1")), nullptr);
    EXPECT_EQ(ed->name, S("level"));

    // ed is not touched after this call: its row is gone, as the lookup by name below shows.
    jinspector_tool_removeinstance(x, ed);
    EXPECT_EQ(object_attr_get(box("a"), S("level")), nullptr);
    EXPECT_EQ(jinspector_geteditor(x, S("level")), nullptr);
    // Detached while the box still exists, and before the listener is freed, so no notification
    // can reach freed memory.
    object_detach_byptr(l, box("a"));
    object_free(l);
}

TEST_F(InspectorEdit, ARenameToANameTheObjectsHaveChangesNothing)
{
    object_attr_setfloat(box("a"), S("gain"), 0.4);
    t_jinspector *x = inspect({"a"});
    ASSERT_NE(x, nullptr);
    jinspector_tool_addinstance(x);
    // The second attribute is there to be one of the taken names below.
    jinspector_tool_addinstance(x);
    t_attreditor *ed = jinspector_geteditor(x, S("untitled_attr_1"));
    ASSERT_NE(ed, nullptr);
    t_atom v;
    atom_setlong(&v, 3);
    jinspector_value_setvalue(x, ed, 1, &v);
    std::vector<std::string> heard;
    Listener *l = listenTo(box("a"), &heard);
    // One name of each kind: an attribute of the class, another added attribute, and an attribute
    // of the box. Each refusal must leave the editor, its lookup and the value 3 as they were.
    for (const char *taken : {"gain", "untitled_attr_2", "patching_rect"}) {
        t_atom to;
        atom_setsym(&to, S(taken));
        jinspector_name_setvalue(x, ed, 1, &to);
        EXPECT_EQ(ed->name, S("untitled_attr_1")) << taken;
        EXPECT_EQ(jinspector_geteditor(x, S("untitled_attr_1")), ed) << taken;
        EXPECT_EQ(object_attr_getlong(box("a"), S("untitled_attr_1")), 3) << taken;
    }
    // Nor is an attribute of the class renamed.
    t_atom to;
    // "volume" is free, so this refusal cannot come from a clash of names; it comes from gain
    // being an attribute of the class.
    atom_setsym(&to, S("volume"));
    jinspector_name_setvalue(x, jinspector_geteditor(x, S("gain")), 1, &to);
    EXPECT_NE(jinspector_geteditor(x, S("gain")), nullptr);
    EXPECT_EQ(object_attr_get(box("a"), S("volume")), nullptr);
    EXPECT_DOUBLE_EQ(gainOf(box("a")), 0.4);
    EXPECT_NE(object_attr_get(box("a"), S("untitled_attr_2")), nullptr);
    // A refused rename must not be announced either, or listeners would follow a name that does
    // not exist.
    EXPECT_TRUE(heard.empty());
    object_detach_byptr(l, box("a"));
    object_free(l);
}

TEST_F(InspectorEdit, AnEditOfThreeBoxesIsOneUndoStep)
{
    for (const char *id : {"a", "b", "c"})
        object_attr_setfloat(box(id), S("gain"), 0.1);
    t_jinspector *x = inspect({"a", "b", "c"});
    ASSERT_NE(x, nullptr);
    t_attreditor *ed = jinspector_geteditor(x, S("gain"));
    ASSERT_NE(ed, nullptr);
    // Taken after the inspector is open and before the edit, so that after one undo the undo state
    // can be compared with it.
    const long before = jpatchercontroller_canundo(ctl);
    edit(x, ed, {0.6});
    for (const char *id : {"a", "b", "c"}) {
        EXPECT_DOUBLE_EQ(gainOf(box(id)), 0.6) << id;
        // The mark of a running edit has to be cleared on each target, not only on the inspector.
        EXPECT_EQ(object_attr_getlong(box(id), S("editactive")), 0) << id;
    }
    EXPECT_EQ(x->editing, 0);
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    for (const char *id : {"a", "b", "c"})
        EXPECT_DOUBLE_EQ(gainOf(box(id)), 0.1) << id;
    // Had the edit been recorded once per box, one undo would leave some gains at 0.6 and more
    // steps to undo than before.
    EXPECT_EQ(jpatchercontroller_canundo(ctl), before) << "one step undid all three";
}

// An object box's own object: an attribute of it edited from the selection
// inspector is undone with the box edits, through the box that holds it.
struct InnerObj {
    t_object ob;
    double depth;
};

TEST_F(InspectorEdit, AnInnerObjectsAttributeEditIsOneUndoStep)
{
    // Registered classes outlive a test, so the name is looked up first. A repeated run in the
    // same process then uses the class already there.
    if (!class_findbyname(CLASS_BOX, S("kivtest_iedit_obj"))) {
        t_class *c = class_new("kivtest_iedit_obj",
                               as_method(+[](symbol *, long, t_atom *) -> void * {
                                   auto *o = static_cast<InnerObj *>(
                                       object_alloc(class_findbyname(CLASS_BOX, S("kivtest_iedit_obj"))));
                                   // Allocation can fail, so the result is checked before use. The
                                   // 2 is the value that undo has to bring back below.
                                   if (o)
                                       o->depth = 2;
                                   return o;
                               }),
                               nullptr, sizeof(InnerObj), nullptr, A_GIMME, 0);
        class_addattr(c, attr_offset_new("depth", S("float64"), 0, nullptr, nullptr, offsetof(InnerObj, depth)));
        class_register(CLASS_BOX, c);
    }
    t_object *q = patchers.load(
        R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","text":"kivtest_iedit_obj","id":"e","numinlets":0,)"
        R"("numoutlets":0,"patching_rect":[10,10,80,20]}},{"box":{"kivclass":"newobj","text":"kivtest_iedit_obj",)"
        R"("id":"f","numinlets":0,"numoutlets":0,"patching_rect":[10,50,80,20]}}]}})");
    ASSERT_NE(q, nullptr);
    t_object *qctl = jpatcher_get_controller(q);
    t_object *boxes[2] = {patcherprobe::boxWithId(q, "e"), patcherprobe::boxWithId(q, "f")};
    ASSERT_TRUE(boxes[0] && boxes[1]);
    auto *inner0 = reinterpret_cast<InnerObj *>(jbox_get_object(boxes[0]));
    auto *inner1 = reinterpret_cast<InnerObj *>(jbox_get_object(boxes[1]));
    // The object must be distinct from its box. If they were the same, the edit would test a box
    // attribute and not the path through the box that holds the object.
    ASSERT_TRUE(inner0 && inner1 && &inner0->ob != boxes[0]);

    // The inspector box is built by hand here, since its targets are in a patcher of this test's
    // own.
    t_dictionary *d = dictionary_sprintf("@kivclass inspector @patching_rect 0 0 300 400 @boxtarget 1");
    t_atom av[2];
    // The targets travel in the dictionary as integers holding the box addresses. The boxes have
    // to stay alive for as long as the inspector uses them.
    for (int i = 0; i < 2; ++i)
        atom_setlong(&av[i], t_atom_long(reinterpret_cast<uintptr_t>(boxes[i])));
    dictionary_appendatoms(d, S("inspectees"), 2, av);
    t_dictionary *outer = dictionary_new();
    dictionary_appenddictionary(outer, S("box"), reinterpret_cast<t_object *>(d));
    t_object *b = newobject_fromdictionary(win, outer);
    object_free(outer);
    ASSERT_NE(b, nullptr);
    auto *x = reinterpret_cast<t_jinspector *>(jbox_get_object(b));
    auto *stub = newStubController(x);
    stubs.push_back(&stub->ob);
    // The inspector has to have its controller before the edit below. The stub is also put in the
    // fixture's stubs, next to those made for other inspectors.
    x->controller = &stub->ob;

    t_attreditor *ed = jinspector_geteditor(x, S("depth"));
    ASSERT_NE(ed, nullptr);
    // Shows that the row stands for an attribute of the object inside, which is what this test is
    // about; a box attribute would not exercise it.
    ASSERT_TRUE(ed->objectlevel);
    const long before = jpatchercontroller_canundo(qctl);
    edit(x, ed, {7.5});
    EXPECT_DOUBLE_EQ(inner0->depth, 7.5);
    EXPECT_DOUBLE_EQ(inner1->depth, 7.5);
    // The undo goes to the controller of the patcher that holds the boxes, not to that of the
    // inspector's window. Both depths go from 7.5 back to 2, and redo brings 7.5 again.
    ASSERT_EQ(jpatchercontroller_undo(qctl), 0);
    EXPECT_DOUBLE_EQ(inner0->depth, 2);
    EXPECT_DOUBLE_EQ(inner1->depth, 2);
    EXPECT_EQ(jpatchercontroller_canundo(qctl), before) << "one step undid both";
    ASSERT_EQ(jpatchercontroller_redo(qctl), 0);
    EXPECT_DOUBLE_EQ(inner0->depth, 7.5);
    EXPECT_DOUBLE_EQ(inner1->depth, 7.5);
}

TEST_F(InspectorEdit, EndingWhenTheControllerLostItsInspectorKeepsTheEditMarked)
{
    t_jinspector *x = inspect({"a", "b"});
    ASSERT_NE(x, nullptr);
    t_attreditor *ed = jinspector_geteditor(x, S("gain"));
    // Begin, set and end are called one by one, so that the controller can lose its inspector in
    // the middle of the change.
    jinspector_value_beginchange(x, ed);
    t_atom v;
    atom_setfloat(&v, 0.8);
    jinspector_value_setvalue(x, ed, 1, &v);
    letGo(x);
    jinspector_value_endchange(x, ed);
    // The inspector still counts as editing, yet the undo transaction is closed: the undo below
    // succeeds and takes gain from 0.8 back to 0.
    EXPECT_EQ(x->editing, 1);
    EXPECT_DOUBLE_EQ(gainOf(box("b")), 0.8) << "the edit stays";
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0) << "its transaction was closed";
    EXPECT_DOUBLE_EQ(gainOf(box("b")), 0.0);
}

TEST_F(InspectorEdit, ADroppedAttributeRowMakesAMessageBoxFeedingTheBox)
{
    t_jinspector *x = inspect({"a"});
    ASSERT_NE(x, nullptr);
    t_attreditor *ed = jinspector_geteditor(x, S("bgcolor"));
    ASSERT_NE(ed, nullptr);
    // What a drop target reads of the row.
    symbol *role = object_attr_getsym(ed, S("dragrole"));
    EXPECT_EQ(role, S("attribute"));
    // The answer is the number 1 carried in the returned pointer.
    EXPECT_EQ(object_method(ed, S("candrag")), reinterpret_cast<void *>(1));

    const long nbefore = jpatcher_getcount(p);
    // The drop point is the origin on purpose: the new box lands at 200, 165, so its place comes
    // from the target box and not from this point.
    t_pt pt{0, 0};
    kivtest::PostCapture console; // the message class is not built here: its box is a placeholder
    // Rows are dropped in unlocked views: there a box takes the role "box".
    auto *view = static_cast<UnlockedView *>(object_alloc(unlockedViewClass()));
    auto *target = reinterpret_cast<t_jbox *>(box("d"));
    // Lent to the box for the drop only. It is set back to null before the view is freed, so the
    // box keeps no pointer to freed memory.
    target->dropview = &view->ob;
    object_method(ed, S("dropaction"), box("d"), &view->ob, &pt);
    target->dropview = nullptr;
    object_free(view);
    ASSERT_EQ(jpatcher_getcount(p), nbefore + 1);
    t_object *made = nullptr;
    // Walks to the end of the list, where the box just made is found.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        made = b;
    ASSERT_NE(made, nullptr);
    t_dictionary *bd = dictionary_new();
    jbox_appendtodictionary(made, bd);
    t_object *inner = nullptr;
    // The box's data may sit under a "box" key or directly in the dictionary; either form is read.
    t_dictionary *boxd = dictionary_getdictionary(bd, S("box"), &inner) == KERNEL_ERR_NONE && inner
                             ? reinterpret_cast<t_dictionary *>(inner)
                             : bd;
    symbol *cls = nullptr, *text = nullptr;
    dictionary_getsym(boxd, S("kivclass"), &cls);
    dictionary_getsym(boxd, S("text"), &text);
    EXPECT_EQ(cls, S("message"));
    EXPECT_EQ(text, S("bgcolor $1"));
    // Freed only after the reading is done, because the inner dictionary lies within this one. The
    // two symbols stay valid, since symbols are not owned by the dictionary.
    object_free(bd);
    t_rect r{};
    jbox_get_patching_rect(made, &r);
    EXPECT_DOUBLE_EQ(r.x, 200);
    EXPECT_DOUBLE_EQ(r.y, 165) << "35 above the box";
    t_object *line = jpatcher_get_firstline(p);
    ASSERT_NE(line, nullptr);
    // The line has to run from the first outlet of the message box to the first inlet of the
    // target, so that clicking the message sets the attribute.
    EXPECT_EQ(jpatchline_get_box1(line), made);
    EXPECT_EQ(jpatchline_get_outletnum(line), 0);
    EXPECT_EQ(jpatchline_get_box2(line), box("d"));
    EXPECT_EQ(jpatchline_get_inletnum(line), 0);

    // A drop on something without a role makes nothing.
    object_method(ed, S("dropaction"), x, nullptr, &pt);
    // Still one more than at the start: that is the box from the first drop, and the second drop
    // added none.
    EXPECT_EQ(jpatcher_getcount(p), nbefore + 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
