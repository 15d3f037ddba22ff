// Editing commands that make and remove boxes and cords, replayed by undo
// and redo: the boxes come back with their ids, their place in the box list
// and every cord, and the patcher runs as before.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/msgtrace.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/controller_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ctltest;

// The atom carries a plain pointer to a new dictionary. The caller has to free it, which freeAtoms
// does for a whole list.
t_atom dictAtom(const std::string &json)
{
    t_atom a;
    atom_setobj(&a, dictFromJson(json));
    return a;
}

// Frees the dictionaries but leaves the atoms in the vector, so the list must not be used again.
// It is called after the controller is done, which shows that the new boxes and cords do not need
// the dictionaries any longer.
void freeAtoms(std::vector<t_atom> &atoms)
{
    for (t_atom &a : atoms)
        object_free(atom_getobj(&a));
}

using Strings = std::vector<std::string>;

TEST_F(Controller, NewObjectsUndoneAndRedoneKeepIdsOrderAndCords)
{
    std::vector<t_atom> dicts = {
        dictAtom(R"({"box":{"kivclass":"newobj","id":"obj-10","text":"ctlt_add 1000","patching_rect":[200,10,80,22]}})"),
        dictAtom(R"({"box":{"kivclass":"newobj","id":"obj-11","text":"ctlt_rec side","patching_rect":[200,50,80,22]}})")};
    // Taken before the edit, because undo must bring back the same ids in the same order, not just
    // the same number of boxes.
    Strings before = ids();
    ASSERT_EQ(jpatchercontroller_newobjects(ctl, 0, long(dicts.size()), dicts.data()), 0);
    freeAtoms(dicts);
    Strings made = ids();
    ASSERT_EQ(made.size(), before.size() + 2);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "insertobjects");

    // Wire them in as a second step: obj-3 -> obj-10 -> obj-11.
    std::vector<t_atom> lines = {
        dictAtom(R"({"patchline":{"source":["obj-3",0],"destination":["obj-10",0]}})"),
        dictAtom(R"({"patchline":{"source":["obj-10",0],"destination":["obj-11",0]}})")};
    ASSERT_EQ(jpatchercontroller_newlines(ctl, long(lines.size()), lines.data()), 0);
    freeAtoms(lines);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "insertlines");
    Strings wired = cords();
    // The three cords of the fixture plus the two new ones.
    ASSERT_EQ(wired.size(), 5u);
    P::received().clear();
    run(1);
    // The chain adds 111, so 1 leaves obj-3 as 112. That goes to the old branch as it is and
    // through the new box, which adds 1000, to the other as 1112.
    EXPECT_EQ(P::received(), (Strings{"side:1112", "out:112"}) /* the right-hand branch first */);

    // Steps are undone newest first: the cords go before the boxes they join, and redo has to make
    // the boxes before the cords.
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(cords().size(), 3u);
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(box("obj-10"), nullptr);

    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    EXPECT_EQ(ids(), made) << "same ids in the same list order";
    EXPECT_EQ(cords(), wired);
    EXPECT_EQ(run(1), (Strings{"side:1112", "out:112"}) /* the right-hand branch first */);
    EXPECT_EQ(jpatchercontroller_canredo(ctl), 0);

    // And back again: the redone steps are undoable like the first time.
    jpatchercontroller_undo(ctl);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(ids(), before);
}

TEST_F(Controller, RemovedConnectedBoxesComeBackWithEveryCord)
{
    Strings before = ids();
    Strings wired = cords();
    // 5 plus the 111 added along the chain gives 116.
    ASSERT_EQ(run(5), Strings{"out:116"});
    // obj-2 and obj-3 are joined, and each is joined to a box that stays.
    std::vector<t_atom> two = {boxAtom("obj-2"), boxAtom("obj-3")};
    ASSERT_EQ(jpatchercontroller_removeobjects(ctl, 2, two.data()), 0);
    EXPECT_EQ(ids(), (Strings{before[0], before[3]}));
    // The chain has three cords and each touches obj-2 or obj-3, so removing these two boxes takes
    // every cord with it.
    EXPECT_TRUE(cords().empty());
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "removeobjects");
    EXPECT_TRUE(run(5).empty());

    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(ids(), before) << "each box back in its place";
    Strings back = cords();
    // The cords may come back in another order, so both lists are sorted and compared as sets. The
    // boxes are compared unsorted above because their order does matter.
    std::sort(back.begin(), back.end());
    std::sort(wired.begin(), wired.end());
    EXPECT_EQ(back, wired);
    EXPECT_EQ(run(5), Strings{"out:116"});

    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    EXPECT_EQ(ids(), (Strings{before[0], before[3]}));
    EXPECT_TRUE(cords().empty());
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(run(5), Strings{"out:116"});

    std::vector<t_atom> one = {boxAtom("obj-4")};
    jpatchercontroller_removeobjects(ctl, 1, one.data());
    // One box gives the singular name, two gave "removeobjects".
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "removeobject");
}

TEST_F(Controller, RemovalOfAnObjectTheDebuggerHoldsIsRefused)
{
    t_msg_stack *stack = msg_stack_current();
    ASSERT_NE(stack, nullptr);
    // A message on the stack for the object inside obj-3 makes that object count as in use until
    // it is popped.
    ASSERT_NE(msg_stack_push(stack, jbox_getobject(box("obj-3")), gensym("int"), 0, nullptr), nullptr);
    std::vector<t_atom> two = {boxAtom("obj-2"), boxAtom("obj-3")};
    {
        kivtest::PostCapture cap;
        // Just obj-3 is held, yet the whole request is refused and obj-2 stays as well, so a
        // removal is not done halfway.
        EXPECT_EQ(jpatchercontroller_removeobjects(ctl, 2, two.data()), -1);
        std::string said;
        for (const std::string &t : cap.texts())
            said += t + "\n";
        EXPECT_NE(said.find("removeobjects: object in use by debugger"), std::string::npos) << said;
    }
    EXPECT_NE(box("obj-2"), nullptr) << "nothing removed";
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
    // With the message gone, the very same request succeeds.
    msg_stack_pop(stack);
    EXPECT_EQ(jpatchercontroller_removeobjects(ctl, 2, two.data()), 0);
}

TEST_F(Controller, RemovedCordsComeBackAndMadeCordsGo)
{
    Strings wired = cords();
    t_object *middle = nullptr;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        if (jpatchline_get_box1(l) == box("obj-2"))
            middle = l;
    ASSERT_NE(middle, nullptr);
    t_atom a;
    atom_setobj(&a, middle);
    ASSERT_EQ(jpatchercontroller_removelines(ctl, 1, &a), 0);
    EXPECT_EQ(cords().size(), 2u);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "removeline");
    EXPECT_TRUE(run(1).empty());
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(cords().size(), 3u);
    EXPECT_EQ(run(1), Strings{"out:112"});
    jpatchercontroller_redo(ctl);
    EXPECT_TRUE(run(1).empty());

    // Atoms that name no cord are skipped.
    t_atom junk[2];
    // A number and an object that is a box, not a cord. The count stays at the 2 cords left by the
    // redo.
    atom_setlong(junk, 3);
    atom_setobj(junk + 1, box("obj-1"));
    jpatchercontroller_removelines(ctl, 2, junk);
    EXPECT_EQ(cords().size(), 2u);
}

TEST_F(Controller, CreateObjectAnswersTheBoxAndIsOneStep)
{
    // Here the box description is given directly, without the outer "box" entry, and without an
    // id, so the id is read from the box that was made.
    t_dictionary *d = dictFromJson(R"({"kivclass":"newobj","text":"ctlt_add 3","patching_rect":[300,10,80,22]})");
    t_object *b = jpatchercontroller_createobject(ctl, d, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(jbox_get_patcher(b), p);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "insertobject");
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 0) << "the log is off again";
    symbol *id = jbox_get_id(b);
    jpatchercontroller_undo(ctl);
    // Looked up by id, since the pointer b must not be used once undo has removed the box. Redo
    // has to bring back the same id.
    EXPECT_EQ(jpatcher_getboxfromid(p, id), nullptr);
    jpatchercontroller_redo(ctl);
    EXPECT_NE(jpatcher_getboxfromid(p, id), nullptr);
}

TEST_F(Controller, NewBoxesMoveClearOfOthersWhenAsked)
{
    // Dropped right on top of obj-1 (10, 10, 80 wide).
    std::vector<t_atom> d = {
        dictAtom(R"({"box":{"kivclass":"newobj","id":"obj-20","text":"ctlt_add 7","patching_rect":[20,12,60,22]}})")};
    ASSERT_EQ(jpatchercontroller_newobjects(ctl, NEWBOX_AVOID, 1, d.data()), 0);
    freeAtoms(d);
    t_rect r = rect("obj-20");
    // obj-1 covers x 10 to 90, so a box dropped at x 20 has to start at 90 or later. It moves
    // sideways and keeps y at 12.
    EXPECT_GE(r.x, 90) << "right of the box it fell on";
    EXPECT_EQ(r.y, 12);
    EXPECT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(box("obj-20"), nullptr) << "made and moved in one step";
}

TEST_F(Controller, DuplicateLandsBesideTheOriginalsAsOneStep)
{
    std::vector<t_atom> two = {boxAtom("obj-1"), boxAtom("obj-2")};
    size_t nboxes = ids().size(), ncords = cords().size();
    ASSERT_EQ(jpatchercontroller_duplicateboxes(ctl, 2, two.data()), 0);
    ASSERT_EQ(ids().size(), nboxes + 2);
    // Of the three cords one runs between the two copied boxes. The cord from obj-2 to obj-3 has
    // an end outside the selection and is left out.
    EXPECT_EQ(cords().size(), ncords + 1) << "the cord between the two is copied, the others not";
    // The copies are the newest boxes; each sits 15 right and below its original.
    std::vector<t_rect> rects;
    for (t_object *b : boxesOf(p)) {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        rects.push_back(r);
    }
    bool found1 = false, found2 = false;
    for (const t_rect &r : rects) {
        // The originals are at 10, 10 and 10, 50, so with 15 added the copies are at 25, 25 and
        // 25, 65.
        found1 |= r.x == 25 && r.y == 25;
        found2 |= r.x == 25 && r.y == 65;
    }
    EXPECT_TRUE(found1 && found2);
    // Started at -1 so that the zeros checked below must come from the call.
    double ox = -1, oy = -1;
    jpatcher_getoffset(p, &ox, &oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    // The call answers the setting it replaces, so 0 shows that duplicating left the offset
    // enabled.
    EXPECT_EQ(jpatchercontroller_disableoffset(ctl, 0), 0) << "restored";
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(ids().size(), nboxes);
    EXPECT_EQ(cords().size(), ncords);
}

TEST_F(Controller, PastesFromADictionaryCascade)
{
    t_dictionary *copy = nullptr;
    std::vector<t_atom> one = {boxAtom("obj-1")};
    ASSERT_EQ(jpatchercontroller_copytodictionary(ctl, 1, one.data(), &copy), 0);
    std::vector<double> xs;
    for (int i = 1; i <= 3; ++i) {
        t_jpatchercontroller *c = reinterpret_cast<t_jpatchercontroller *>(ctl);
        // The pasted box starts from x 10 in the copy and is shifted by the running total: 15, 30,
        // then 45. The same dictionary is pasted three times, so pasting must not change it.
        c->cascade[0] += 15; // what "paste" adds before each paste
        c->cascade[1] += 15;
        ASSERT_EQ(jpatchercontroller_pastefromdictionary(ctl, copy, 0), 0);
        t_rect r{};
        // Relies on the newest box being first in the patcher's list.
        jbox_get_patching_rect(jpatcher_getfirstobject(p), &r);
        xs.push_back(r.x - 10);
    }
    EXPECT_EQ(xs, (std::vector<double>{15, 30, 45}));
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "pastefromdictionary");
    object_free(copy);
    std::vector<t_atom> none = {boxAtom("obj-99")};
    EXPECT_EQ(jpatchercontroller_copytodictionary(ctl, 1, none.data(), &copy), -1);
    // A failed copy sets the result to null, so the pointer freed above is not left in it.
    EXPECT_EQ(copy, nullptr);
}

// A cord drawn from an outlet and completed on an inlet is one step.
TEST_F(Controller, CompletedConnectionIsUndoneAndRedone)
{
    // Makes a cord with a source and no destination yet: the patcher, the box and outlet 0. Until
    // it is completed it is not one of the patcher's finished connections.
    auto pending = [&] {
        t_atom a[3];
        atom_setobj(a, p);
        atom_setobj(a + 1, box("obj-1"));
        atom_setlong(a + 2, 0);
        return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 3, a));
    };
    t_object *cord = pending();
    ASSERT_NE(cord, nullptr);
    ASSERT_EQ(jpatchercontroller_completeconnection(ctl, cord, box("obj-4"), 0), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "connect");
    Strings both = run(1);
    std::sort(both.begin(), both.end());
    // obj-1 adds 1, so the new cord takes 2 straight to obj-4, while the chain still delivers 112.
    // The results are sorted because their order is not the point here.
    EXPECT_EQ(both, (Strings{"out:112", "out:2"}));
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(run(1), Strings{"out:112"});
    EXPECT_EQ(cords().size(), 3u);
    jpatchercontroller_redo(ctl);
    EXPECT_EQ(run(1).size(), 2u) << "the cord is back";

    // Out of range: refused, nothing recorded.
    t_object *bad = pending();
    // Undoes the good connection first, so that an empty undo list below proves that the refused
    // one recorded nothing.
    jpatchercontroller_undo(ctl);
    kivtest::PostCapture quiet;
    EXPECT_EQ(jpatchercontroller_completeconnection(ctl, bad, box("obj-4"), 5), -1);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
    // A refused cord stays with the caller, who has to free it. The completed one above was taken
    // over by the patcher and is not freed here.
    object_free(bad);
}

TEST_F(Controller, OperationsRefuseBadAtoms)
{
    t_atom a[3];
    // One list of atoms serves all cases: a symbol and two numbers, none of them a box, a cord or
    // a dictionary.
    atom_setsym(a, gensym("x"));
    atom_setlong(a + 1, 1);
    atom_setlong(a + 2, 1);
    struct Case {
        const char *message;
        long argc;
    } cases[] = {{"newobjects", 0},  {"newobjects", 1} /* a symbol, not the flags */, {"removeobjects", 0},
                 {"newlines", 0},    {"removelines", 0},      {"completeconnection", 2},
                 {"completeconnection", 3}, {"entertext", 1}, {"replace", 1}};
    for (const Case &c : cases) {
        t_atom rv;
        // Sent as messages, so that the argument checks of the handlers run. The answers are not
        // looked at; what counts is that no step and no open transaction remains.
        object_method_typed(ctl, gensym(c.message), c.argc, a, &rv);
        EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << c.message;
        EXPECT_EQ(jpatchercontroller_toptransaction(ctl), nullptr) << c.message;
    }
    // Called directly to see the -1 itself, which the message loop above does not check.
    EXPECT_EQ(jpatchercontroller_newobjects_imp(ctl, gensym("newobjects"), 1, a), -1);
    EXPECT_EQ(jpatchercontroller_completeconnection_imp(ctl, gensym("completeconnection"), 3, a), -1);
    EXPECT_EQ(jpatchercontroller_entertext(ctl, nullptr, 0, "x"), -1);
    EXPECT_EQ(jpatchercontroller_applyboxprototype(ctl, box("obj-1"), gensym("no such prototype"), 0), -1);
}

} // namespace

} // namespace KIV_TEST_UNIT
