// The canvas's editing commands on a canvas unlocked through its own switch
// (views stay locked in the application): what they do to the patcher, the
// selection and the undo stack, and the locked rules of the view's commands.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/SizingTools.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/internals.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherview.h"
#include "kiv/operators.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

// The C linkage makes the linker match this declaration by name alone, even from inside this
// namespace, so it has to be kept in step by hand with the signature of the definition.
extern "C" void set_jrgba_from_boxcolor_index(long number, t_jrgba *c);

namespace {

using namespace canvastest;

// The helpers reach the patcher and its canvas through the harness h, so a test has to open h
// before calling them, and pointers they returned go stale once h is closed.
struct CanvasCommands : CanvasTest {
    void unlock()
    {
        // The flag is written straight into the view's private struct, which tells nobody; the
        // explicit notification that follows is what makes the canvas pick up the new state.
        reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
        h.canvas->patcherviewnotify_locked();
    }
    void select(const std::vector<t_object *> &boxes)
    {
        // The canvas takes a selection as an atom array, so the box pointers are wrapped one by
        // one. An empty list gives a count of 0.
        std::vector<t_atom> a(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(&a[i], boxes[i]);
        h.canvas->setSelectedBoxes(long(a.size()), a.data());
    }
    std::vector<t_object *> boxes() const
    {
        std::vector<t_object *> out;
        for (t_object *b = jpatcher_get_firstobject(h.patcher); b; b = jbox_get_nextobject(b))
            out.push_back(b);
        return out;
    }
    // Boxes are told apart by pointer, so the list passed in has to be taken just before the
    // command under test. The result keeps the patcher's own box order, which says nothing about
    // position.
    std::vector<t_object *> boxesNotIn(const std::vector<t_object *> &old) const
    {
        std::vector<t_object *> out;
        for (t_object *b : boxes())
            if (std::find(old.begin(), old.end(), b) == old.end())
                out.push_back(b);
        return out;
    }
    static t_rect rectOf(t_object *b)
    {
        // Zeroed first, so that the result is defined even if the call leaves it unwritten.
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        return r;
    }
    std::vector<t_object *> selected() const
    {
        long n = 0;
        t_atom *a = nullptr;
        h.canvas->getSelectedBoxes(&n, &a, 0, 0);
        std::vector<t_object *> out;
        for (long i = 0; i < n; ++i)
            out.push_back(static_cast<t_object *>(atom_getobj(a + i)));
        // The atom array belongs to the caller and is released here; the boxes it points to are
        // not, they stay with the patcher. The pointer starts as null for the case that nothing is
        // handed back.
        if (a)
            sysmem_freeptr(a);
        return out;
    }
    t_object *controller() const { return jpatcher_get_controller(h.patcher); }
};

// The second box sits 70 right of and 10 below the first. The paste test relies on that offset to
// see that the layout survives.
const std::vector<BoxPlan> kTwo = {{"a", 50, 50, 40, 20, ""}, {"b", 120, 60, 40, 20, ""}};

// The built-in classes, for boxes with outlets and for computing patchers.
void ensureClasses()
{
    // A function static, so the classes are registered once per process, however many tests ask
    // for them.
    static bool done = false;
    if (done)
        return;
    done = true;
    // After the kernel and the patcher library have started.
    Harness starter;
    // An empty patcher is enough: it is opened and closed only to get the libraries started before
    // the two init calls below.
    starter.open(patcherJson({}));
    starter.close();
    obj2_init();
    internals_initclass();
}

// Two object boxes with an inlet and an outlet each.
const std::vector<BoxPlan> kTwoObjects = {{"a", 50, 50, 40, 20, R"("text":"+ 1")", "newobj"},
                                          {"b", 120, 60, 40, 20, R"("text":"+ 2")", "newobj"}};

TEST_F(CanvasCommands, CopyAndPasteRoundTripAtThePressPoint)
{
    ASSERT_TRUE(h.open(patcherJson(kTwo)));
    // The press is recorded whatever the lock; made locked so that no
    // editing gesture runs on it.
    h.click(200, 150);
    unlock();
    // Taken after unlocking and right before the commands, so that the difference afterwards holds
    // the pasted boxes alone.
    const std::vector<t_object *> before = boxes();
    select({h.box("a"), h.box("b")});
    h.canvas->menu_copy(false);
    // With true the group goes to the recorded press. Its top-left moves from (50, 50) to (200,
    // 150), a shift of (150, 100), which takes the second box from (120, 60) to (270, 160).
    h.canvas->menu_paste(true);
    const std::vector<t_object *> made = boxesNotIn(before);
    ASSERT_EQ(made.size(), 2u);
    std::vector<t_rect> r = {rectOf(made[0]), rectOf(made[1])};
    // The new boxes come in patcher order, so they are sorted by x to make r[0] the copy of the
    // left box.
    std::sort(r.begin(), r.end(), [](const t_rect &p, const t_rect &q) { return p.x < q.x; });
    // The group's top-left at the press, its layout kept.
    EXPECT_DOUBLE_EQ(r[0].x, 200);
    EXPECT_DOUBLE_EQ(r[0].y, 150);
    EXPECT_DOUBLE_EQ(r[1].x, 270);
    EXPECT_DOUBLE_EQ(r[1].y, 160);
    EXPECT_DOUBLE_EQ(r[1].width, 40);
    // The originals are untouched, and the paste is one undo step.
    EXPECT_DOUBLE_EQ(rectOf(h.box("a")).x, 50);
    // A single undo has to take both copies away, from four boxes back to two.
    jpatchercontroller_undo(controller());
    EXPECT_EQ(boxes().size(), before.size());
}

TEST_F(CanvasCommands, CutRemovesTheSelectionAndPasteBringsItBack)
{
    // Needed before the patcher opens: the cord in it can only be made if the object boxes really
    // have an outlet and an inlet.
    ensureClasses();
    ASSERT_TRUE(h.open(patcherJson(kTwoObjects, {{"a", 0, "b", 0}})));
    unlock();
    select({h.box("a"), h.box("b")});
    h.canvas->menu_cut();
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(jpatcher_get_firstline(h.patcher), nullptr);
    h.canvas->menu_paste(false);
    // Counted rather than compared by pointer, because the boxes that were cut are gone and their
    // old pointers identify nothing.
    EXPECT_EQ(boxes().size(), 2u);
    // The cord between them came along.
    EXPECT_NE(jpatcher_get_firstline(h.patcher), nullptr);
}

TEST_F(CanvasCommands, SuccessiveDuplicatesStepByTheSameOffset)
{
    // The second copy lands at the first copy plus the distance from the original to that copy.
    // Left alone, the step is 15, so 50 goes to 65 and then 80. Moved to (100, 70), the step
    // becomes (50, 20), so the second lands at (150, 90).
    struct Case {
        const char *name;
        double moveFirstCopyTo[2]; // where the user puts the first copy; <0: left alone
        double second[2];          // where the second copy lands
    };
    const std::vector<Case> cases = {
        {"default step", {-1, -1}, {80, 80}},
        {"first copy moved", {100, 70}, {150, 90}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.open(patcherJson({{"a", 50, 50, 40, 20, ""}})));
        unlock();
        select({h.box("a")});
        std::vector<t_object *> before = boxes();
        h.canvas->menu_dup();
        std::vector<t_object *> first = boxesNotIn(before);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_DOUBLE_EQ(rectOf(first[0]).x, 65);
        EXPECT_DOUBLE_EQ(rectOf(first[0]).y, 65);
        // The copy becomes the selection.
        EXPECT_EQ(selected(), first);
        if (c.moveFirstCopyTo[0] >= 0) {
            // The whole rectangle is read back first, so that only the position changes and the
            // size stays.
            t_rect r = rectOf(first[0]);
            r.x = c.moveFirstCopyTo[0];
            r.y = c.moveFirstCopyTo[1];
            jbox_set_patching_rect(first[0], &r);
        }
        // Taken again, now with the first copy in it; otherwise both copies would count as new.
        before = boxes();
        h.canvas->menu_dup();
        std::vector<t_object *> second = boxesNotIn(before);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_DOUBLE_EQ(rectOf(second[0]).x, c.second[0]);
        EXPECT_DOUBLE_EQ(rectOf(second[0]).y, c.second[1]);
        // Each duplicate undoes alone.
        jpatchercontroller_undo(controller());
        // Three boxes less the second copy; the first one must survive this undo.
        EXPECT_EQ(boxes().size(), 2u);
        // Closed in each round, so that the next case starts from a fresh patcher with no earlier
        // duplicate or step.
        h.close();
    }
}

TEST_F(CanvasCommands, DuplicateDoesNothingInALockedView)
{
    // There is no unlock() here, so the view keeps the lock it opened with. Both routes are tried,
    // the canvas method and the view's command by name.
    ASSERT_TRUE(h.open(patcherJson({{"a", 50, 50, 40, 20, ""}})));
    select({h.box("a")});
    h.canvas->menu_dup();
    patcherview_command(h.view, gensym("dup"), 0, nullptr);
    EXPECT_EQ(boxes().size(), 1u);
}

// The posts of the patcher for the inputs sent to its box "src", sorted
// (the order of a fan-out is not what encapsulation keeps).
std::vector<std::string> postsFor(t_object *src, const std::vector<long> &inputs)
{
    // The capture has to exist before the first message is sent, and it stays alive until its
    // lines have been read.
    kivtest::PostCapture capture;
    for (long v : inputs) {
        t_atom a;
        atom_setlong(&a, v);
        // The message goes to the object inside the box, not to the box itself.
        object_method_typed(jbox_get_object(src), gensym("int"), 1, &a, nullptr);
    }
    std::vector<std::string> out;
    for (const kivtest::PostCapture::Line &line : capture.lines()) {
        // Stays null for a line posted without an object, which is then listed under "?".
        // Otherwise an entry reads like "out: 16".
        t_symbol *name = nullptr;
        if (line.object)
            object_method(static_cast<t_object *>(line.object), gensym("postname"), &name);
        out.push_back(std::string(name ? name->name : "?") + ": " + line.text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(CanvasCommands, EncapsulatingAndDeencapsulatingKeepsTheOutput)
{
    ensureClasses();
    const std::string file =
        kivtest::readFile(std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/commands_encapsulate.kivpat");
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(h.open(file));
    unlock();
    const std::vector<long> inputs = {3, -4, 10};
    const std::vector<std::string> original = postsFor(h.box("src"), inputs);
    // Three posts for each of the three inputs. The later checks only compare with this run, so
    // the count and the two values below make sure the baseline is not empty or wrong.
    ASSERT_EQ(original.size(), 9u);
    EXPECT_NE(std::find(original.begin(), original.end(), "out: 16"), original.end());
    EXPECT_NE(std::find(original.begin(), original.end(), "mid: 2"), original.end());

    select({h.box("add"), h.box("mul"), h.box("sub")});
    h.canvas->menu_encapsulate();
    std::vector<t_object *> now = boxes();
    ASSERT_EQ(now.size(), 4u); // src, the subpatcher box, two prints
    t_object *holder = nullptr;
    // The holder is recognised by the class of the object inside the box. A box without an object
    // is skipped.
    for (t_object *b : now)
        if (t_object *o = jbox_get_object(b); o && object_classname(o) == gensym("jpatcher"))
            holder = b;
    ASSERT_NE(holder, nullptr);
    // One inlet for the one outlet entering, one outlet per destination.
    EXPECT_EQ(jbox_numinlets(holder), 1);
    EXPECT_EQ(jbox_numoutlets(holder), 2);
    // The new box stands where the group stood.
    EXPECT_DOUBLE_EQ(rectOf(holder).x, 20);
    EXPECT_DOUBLE_EQ(rectOf(holder).y, 80);
    EXPECT_EQ(postsFor(h.box("src"), inputs), original);

    select({holder});
    h.canvas->menu_deencapsulate();
    now = boxes();
    // The holder goes and its three boxes return: 4 - 1 + 3 = 6.
    ASSERT_EQ(now.size(), 6u);
    // The inlet and outlet boxes that served the subpatcher must not be left behind among the
    // restored ones.
    for (t_object *b : now) {
        t_symbol *k = jbox_get_kivclass(b);
        EXPECT_TRUE(k != gensym("inlet") && k != gensym("outlet"));
    }
    EXPECT_EQ(postsFor(h.box("src"), inputs), original);

    // Undo takes each command back in one step: first the de-encapsulation,
    // then the encapsulation.
    jpatchercontroller_undo(controller());
    EXPECT_EQ(boxes().size(), 4u);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(boxes().size(), 6u);
    // Looked up again by id, since a box brought back by undo need not have its old address.
    EXPECT_NE(h.box("add"), nullptr);
    EXPECT_EQ(postsFor(h.box("src"), inputs), original);
}

// ---- the Part's edge cases ----

std::vector<std::string> &bcopyLog()
{
    // The probe method is a plain function with no access to the fixture, so it reports through
    // this static list. The list outlives a test, hence the clear() before each round.
    static std::vector<std::string> log;
    return log;
}

void probeBcopy(Probe *x, t_object *view)
{
    bcopyLog().push_back(std::string(jbox_get_id(&x->b.b_ob)->name) + (view ? " with view" : " without view"));
}

TEST_F(CanvasCommands, LockedCopyGoesToTheFocusedBoxOnly)
{
    for (bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused box" : "no focused box");
        bcopyLog().clear();
        ASSERT_TRUE(h.open(patcherJson({{"f", 50, 50, 40, 20, R"("hilite":1)"}})));
        // The probe class exists once a harness has opened.
        class_addmethod(class_findbyname(gensym("box"), gensym("testprobe")), reinterpret_cast<method>(probeBcopy),
                        "bcopy", A_CANT, 0);
        // The point lies inside the box, which spans 50 to 90 across and 50 to 70 down.
        if (focused)
            h.click(60, 60);
        // Checks the precondition of the round, so that a click that failed to give focus is not
        // mistaken for a copy that failed to arrive.
        ASSERT_EQ(h.canvas->getFocusedChildBoxComponent() != nullptr, focused);
        t_atom_long answer = patcherview_command(h.view, gensym("copy"), 0, nullptr);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(bcopyLog(), focused ? std::vector<std::string>{"f with view"} : std::vector<std::string>{});
        EXPECT_EQ(boxes().size(), 1u);
        // Copying changes nothing in the patcher, so it must not leave an undo step either.
        EXPECT_EQ(jpatchercontroller_canundo(controller()), 0);
        h.close();
    }
}

TEST_F(CanvasCommands, WcolorSetsPaletteColoursOrClassDefaults)
{
    ensureClasses();
    ASSERT_TRUE(h.open(patcherJson(kTwoObjects, {{"a", 0, "b", 0}})));
    unlock();
    t_object *cord = jpatcher_get_firstline(h.patcher);
    ASSERT_NE(cord, nullptr);
    t_atom a;
    atom_setobj(&a, cord);
    h.canvas->setSelectedLines(1, &a);
    t_jrgba one{};
    // The expected colour comes from the palette function itself, so the test holds no colour
    // values of its own.
    set_jrgba_from_boxcolor_index(1, &one);
    struct Case {
        short index;
        t_jrgba expected;
    };
    // Menu index 3 stands for palette colour 1, and index 0 for the default, here opaque black.
    // The order matters: the undo after the loop takes back the second case and must arrive at the
    // first.
    for (const Case &c : {Case{3, one}, Case{0, t_jrgba{0, 0, 0, 1}}}) {
        SCOPED_TRACE(c.index);
        h.canvas->menu_wcolor(c.index);
        t_jrgba got{};
        jpatchline_get_color(cord, &got);
        EXPECT_NEAR(got.red, c.expected.red, 1e-6);
        EXPECT_NEAR(got.green, c.expected.green, 1e-6);
        EXPECT_NEAR(got.blue, c.expected.blue, 1e-6);
        EXPECT_NEAR(got.alpha, c.expected.alpha, 1e-6);
    }
    // Each a single undo step: back to palette colour 1.
    jpatchercontroller_undo(controller());
    t_jrgba got{};
    jpatchline_get_color(cord, &got);
    EXPECT_NEAR(got.red, one.red, 1e-6);
    EXPECT_NEAR(got.blue, one.blue, 1e-6);
}

TEST_F(CanvasCommands, ScaleCommandsToggleOneTool)
{
    ASSERT_TRUE(h.open(patcherJson(kTwo)));
    unlock();
    select({h.box("a"), h.box("b")});
    // Asks the canvas anew on each call, because the commands create, replace and remove the tool.
    // The cast of a null tool gives null, so -1 means that no scaling tool is up.
    auto mode = [&]() {
        auto *t = dynamic_cast<kiv::BoxScalingComponent *>(h.canvas->getBoxScalingTool());
        return t ? t->getMode() : -1;
    };
    h.canvas->menu_scale();
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(h.canvas->getBoxScalingTool()->getParentComponent(), h.canvas->getOverlayLayer());
    // The same command again closes the tool.
    h.canvas->menu_scale();
    EXPECT_EQ(mode(), -1);
    h.canvas->menu_scale();
    // A different command while a tool is up switches the mode from 0 to 1 instead of closing it.
    h.canvas->menu_scalespace();
    EXPECT_EQ(mode(), 1);
    h.canvas->menu_clearsomespace();
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(h.canvas->getOverlayLayer()->getNumChildComponents() > 0, true);
}

TEST_F(CanvasCommands, ConnectionsStayHiddenInPresentation)
{
    ensureClasses();
    ASSERT_TRUE(h.open(patcherJson(kTwoObjects, {{"a", 0, "b", 0}})));
    unlock();
    t_object *cord = jpatcher_get_firstline(h.patcher);
    kiv::PatchlineComponent *pc = h.canvas->PatchlineComponentFromPatchline(cord);
    ASSERT_NE(pc, nullptr);
    t_atom a;
    atom_setobj(&a, cord);
    // The cord is selected first, so that the count of 0 below shows that hiding the connections
    // also drops them from the selection.
    h.canvas->setSelectedLines(1, &a);
    h.canvas->menu_hideobjectconnections();
    EXPECT_FALSE(h.canvas->getConnectionsVisible());
    EXPECT_EQ(h.canvas->lineselectcount(), 0);
    EXPECT_FALSE(h.canvas->getLinesLayer()->isVisible());

    h.canvas->setPresentation(true);
    Harness::pump(50);
    ASSERT_TRUE(h.canvas->getPresentation());
    // The setting and what is drawn are separate: the flag turns on at once, while the cord's
    // component stays hidden as long as presentation lasts.
    h.canvas->menu_showobjectconnections();
    EXPECT_TRUE(h.canvas->getConnectionsVisible());
    EXPECT_FALSE(pc->isVisible());

    h.canvas->setPresentation(false);
    Harness::pump(50);
    // Leaving presentation is enough to bring the cords back; no second show command is given.
    EXPECT_TRUE(h.canvas->getLinesLayer()->isVisible());
    EXPECT_TRUE(pc->isVisible());
}

// A class answering "contextmenu" the way boxes do: asked with a count of 0
// it lists its names, never more than the room it is told.
std::vector<long> &contextRooms()
{
    static std::vector<long> rooms;
    return rooms;
}

void probeContextmenu(Probe *, long *count, t_symbol **items, long room)
{
    // Recorded before the early return, so that a call with unusable arguments is logged as well.
    contextRooms().push_back(room);
    if (!count || *count != 0 || !items)
        return;
    long n = 0;
    // Offers up to 300 names, more than the 256 the canvas allows, so here the room is the limit
    // that stops the loop. Writing past it would overrun the caller's array.
    for (; n < room && n < 300; ++n)
        items[n] = gensym(("item " + std::to_string(n)).c_str());
    *count = n;
}

TEST_F(CanvasCommands, ContextItemsAreAskedWithTheirRoom)
{
    // The probe class exists once a harness has opened.
    ASSERT_TRUE(h.open(patcherJson(kTwo)));
    class_addmethod(class_findbyname(gensym("box"), gensym("testprobe")),
                    reinterpret_cast<method>(probeContextmenu), "contextmenu", A_CANT, 0);
    unlock();
    contextRooms().clear();
    // Two boxes: not asked.
    select({h.box("a"), h.box("b")});
    h.canvas->listboxcontext(nullptr, nullptr);
    EXPECT_TRUE(contextRooms().empty());
    select({h.box("a")});
    h.canvas->listboxcontext(nullptr, nullptr);
    // Exactly one entry: the single selected box is asked once, with room for 256 items.
    EXPECT_EQ(contextRooms(), std::vector<long>{256});
}

TEST_F(CanvasCommands, SelectionInfoCountsTheSelection)
{
    ensureClasses();
    // Each flag is set on one box only, so the counts can be told apart: the first is hidden, the
    // second is in the background and in presentation, the third ignores clicks.
    ASSERT_TRUE(h.open(patcherJson({{"a", 50, 50, 40, 20, R"("text":"+ 1","hidden":1)", "newobj"},
                                    {"b", 120, 60, 40, 20, R"("text":"+ 2","background":1,"presentation":1)", "newobj"},
                                    {"c", 200, 60, 40, 20, R"("text":"+ 3","ignoreclick":1)", "newobj"}},
                                   {{"a", 0, "b", 0}})));
    unlock();
    select({h.box("a"), h.box("b"), h.box("c")});
    t_atom a;
    atom_setobj(&a, jpatcher_get_firstline(h.patcher));
    h.canvas->setSelectedLines(1, &a);
    kiv::_pvselinfo info{};
    h.canvas->menu_selectioninfo(&info);
    EXPECT_EQ(info.boxes, 3);
    EXPECT_EQ(info.lines, 1);
    EXPECT_EQ(info.hiddenboxes, 1);
    // Three boxes less the one that ignores clicks.
    EXPECT_EQ(info.clickable, 2);
    EXPECT_EQ(info.background, 1);
    EXPECT_EQ(info.presentation, 1);
    // A yes or no value, not a count: all three boxes are of class newobj.
    EXPECT_EQ(info.oneclass, 1);
    EXPECT_EQ(info.editing, 0);
    EXPECT_EQ(info.patchers, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
