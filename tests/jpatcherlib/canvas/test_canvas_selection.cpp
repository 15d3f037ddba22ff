// The canvas's selection sets: what membership does to a component, what the
// view's observers hear, the atom-list contract, and which members a locked
// or presentation view keeps.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/canvas/canvas_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using kiv::SelectableComponent;

// A selectable component standing for a box or a cord.
struct Item : SelectableComponent {
    Item(kiv::PatcherComponent &c, t_object *o, const char *type)
        : SelectableComponent(&c), object(o), kind(gensym(type))
    {
    }
    t_object *getObject() override { return object; }
    t_symbol *getType() override { return kind; }
    // MembershipMarksTheComponentAndTellsTheView clears selectable on one item to make the set
    // refuse it.
    bool canSelect() override { return selectable; }
    // Keeps the changes in order, so an empty list means the item was not told, and {true, false}
    // means it was selected and then let go.
    void selectionStatusChanged(bool s) override { changes.push_back(s); }
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override { x = y = 0, w = h = 10; }
    t_object *object;
    t_symbol *kind;
    bool selectable = true;
    std::vector<bool> changes;
};

// Hears the view's notifications.
struct Listener {
    t_object ob;
};
// Filled by listener_notify and shared between tests, so SetUp empties it.
std::vector<std::pair<std::string, void *>> g_heard;
// The data pointer is stored as it comes. Tests compare it with the attribute object from
// object_attr_get, so the address tells which attribute changed.
void listener_notify(Listener *, symbol *, symbol *msg, void *, void *data) { g_heard.emplace_back(msg->name, data); }
t_class *listenerClass()
{
    // A function-local static runs the lambda once per process, so the class is registered once
    // however many tests ask for it.
    static t_class *c = [] {
        t_class *k = class_new("canvastest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
        class_addmethod(k, as_method(listener_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

class CanvasSelection : public CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        make(patcherWithBoxes({{10, 10, 50, 20}, {100, 10, 50, 20}}), 400, 300, false);
        boxes = patcherprobe::boxesOf(patcher);
        ASSERT_EQ(boxes.size(), 2u);
        listener = static_cast<Listener *>(object_alloc(listenerClass()));
        object_attach_byptr_register(listener, view, gensym("nobox"));
        // Emptied after attaching, so anything the set-up sent does not disturb checks such as a
        // size of exactly 1.
        g_heard.clear();
    }
    void TearDown() override
    {
        // Detached while view and listener both still exist. The listener is freed next, and the
        // base class takes its own things down last.
        object_detach_byptr(listener, view);
        object_free(listener);
        CanvasTest::TearDown();
    }
    std::vector<t_object *> boxes;
    Listener *listener = nullptr;
};

TEST_F(CanvasSelection, MembershipMarksTheComponentAndTellsTheView)
{
    // The items live on the stack while the canvas outlives them, so the tests take them out of
    // the selection before returning.
    Item a(*canvas, boxes[0], "box"), refused(*canvas, boxes[1], "box");
    refused.selectable = false;
    auto &set = canvas->getBoxSelection();

    set.addToSelection(&a);
    EXPECT_TRUE(a.isSelected());
    EXPECT_EQ(a.changes, std::vector<bool>{true});
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].first, "attr_modified");
    EXPECT_EQ(g_heard[0].second, object_attr_get(view, gensym("selectedboxes")));

    g_heard.clear();
    set.addToSelection(&refused);
    EXPECT_FALSE(set.isSelected(&refused)) << "a component that cannot be selected is taken out again";
    EXPECT_FALSE(refused.isSelected());
    EXPECT_TRUE(refused.changes.empty());
    EXPECT_TRUE(g_heard.empty());
    // Only a is counted: the refused item left no trace in the set, its own change list or the
    // notifications.
    EXPECT_EQ(canvas->boxselectcount(), 1);

    set.deselect(&a);
    EXPECT_FALSE(a.isSelected());
    EXPECT_EQ(a.changes, (std::vector<bool>{true, false}));
}

TEST_F(CanvasSelection, ASelectedCordComesToTheFrontAndTellsSelectedLines)
{
    // Both items carry box objects but report the type "patchline"; no real cord is needed here.
    Item c1(*canvas, boxes[0], "patchline"), c2(*canvas, boxes[1], "patchline");
    auto *layer = canvas->getLinesLayer();
    layer->addAndMakeVisible(c1);
    layer->addAndMakeVisible(c2);
    canvas->getLineSelection().addToSelection(&c1);
    // c1 was added first and so had index 0. Index 1 is the last of two children, which JUCE draws
    // in front.
    EXPECT_EQ(layer->getIndexOfChildComponent(&c1), 1);
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(g_heard.back().second, object_attr_get(view, gensym("selectedlines")));
    EXPECT_EQ(canvas->lineselectcount(), 1);
    canvas->getLineSelection().deselectAll();
    // The layer does not own the stack items, so they are taken off it before they are destroyed.
    layer->removeAllChildren();
}

TEST_F(CanvasSelection, AtomListContract)
{
    Item a(*canvas, boxes[0], "box"), b(*canvas, boxes[1], "box");
    auto &set = canvas->getBoxSelection();
    // b goes in before a, so selection order (boxes[1], boxes[0]) differs from patcher order and
    // the two cannot be confused.
    set.addToSelection(&b);
    set.addToSelection(&a);

    long count = 0;
    t_atom *atoms = nullptr;
    EXPECT_EQ(set.getSelectedObjects(nullptr, &atoms, 0, 0), -1);
    EXPECT_EQ(set.getSelectedObjects(&count, nullptr, 0, 0), -1);

    // A new array with room before and after.
    ASSERT_EQ(set.getSelectedObjects(&count, &atoms, 1, 2), 0);
    // One atom of room before, two selected objects and two atoms after: 1 + 2 + 2 = 5. The spare
    // atoms come back as A_NOTHING.
    ASSERT_EQ(count, 5);
    EXPECT_EQ(atom_gettype(atoms), A_NOTHING);
    EXPECT_EQ(atom_getobj(atoms + 1), boxes[1]) << "in selection order";
    EXPECT_EQ(atom_getobj(atoms + 2), boxes[0]);
    EXPECT_EQ(atom_gettype(atoms + 3), A_NOTHING);
    EXPECT_EQ(atom_gettype(atoms + 4), A_NOTHING);
    // An array made by the call belongs to the caller, who frees it.
    sysmem_freeptr(atoms);

    // The caller's array: too small is refused, large enough is filled.
    t_atom mine[3];
    t_atom *p = mine;
    // With a caller's array, count brings in its capacity: 1 is less than the 2 objects, so the
    // call fails. With 3, two objects and one trailing atom just fit.
    count = 1;
    EXPECT_EQ(set.getSelectedObjects(&count, &p, 0, 0), -1);
    count = 3;
    ASSERT_EQ(set.getSelectedObjects(&count, &p, 0, 1), 0);
    EXPECT_EQ(p, mine);
    EXPECT_EQ(atom_getobj(mine), boxes[1]);
    EXPECT_EQ(count, 3);

    set.deselectAll();
    count = 0;
    // A non-null pointer on purpose: the null checked below must then have been written by the
    // call.
    atoms = reinterpret_cast<t_atom *>(&count);
    ASSERT_EQ(set.getSelectedObjects(&count, &atoms, 0, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(atoms, nullptr) << "nothing selected: no array";
}

TEST_F(CanvasSelection, LockedViewsKeepNothingPresentationOnlyPresentationBoxes)
{
    Item a(*canvas, boxes[0], "box"), b(*canvas, boxes[1], "box"), cord(*canvas, boxes[0], "patchline");
    jbox_set_presentation(boxes[0], 1);
    auto &set = canvas->getBoxSelection();
    set.addToSelection(&a);
    set.addToSelection(&b);
    // This item carries boxes[0], which is in the presentation, so its type and not its object is
    // what gets it dropped.
    set.addToSelection(&cord);

    view->presentation = 1;
    set.updateSelectionForView();
    EXPECT_TRUE(set.isSelected(&a));
    EXPECT_FALSE(set.isSelected(&b));
    EXPECT_FALSE(set.isSelected(&cord));

    // Presentation is still on and a was still selected, so this shows that locking overrides the
    // presentation rule.
    view->locked = 1;
    canvas->updateVisibilityOfContent(false, false);
    EXPECT_EQ(set.getNumSelected(), 0);
    EXPECT_FALSE(a.isSelected());
}

} // namespace

} // namespace KIV_TEST_UNIT
