// Copy, cut and paste through the clipboard object: pastes cascade by 15
// from the copied boxes, a copy starts the cascade again, and each paste or
// cut is one undoable step.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "tests/jpatcherlib/model/controller_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ctltest;
using Strings = std::vector<std::string>;

// The x of each box that is not one of the fixture's four, newest first.
std::vector<double> pastedXs(t_object *p)
{
    // The fixture's boxes are told apart by id alone, so one that was cut and brought back by undo
    // is still left out and only pasted copies are counted.
    std::vector<double> out;
    for (t_object *b : boxesOf(p)) {
        std::string id = jbox_get_id(b)->name;
        if (id == "obj-1" || id == "obj-2" || id == "obj-3" || id == "obj-4")
            continue;
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        out.push_back(r.x);
    }
    // Ascending order lets a test compare the whole vector without depending on the order of the
    // box list. Equal values stay, so two pastes at one place count as two.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Controller, CopyAndThreePastesLandAt15_30_45)
{
    std::vector<t_atom> one = {boxAtom("obj-1")};
    ASSERT_EQ(jpatchercontroller_copyboxes(ctl, 1, one.data(), 0), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(jpatchercontroller_paste(ctl), 0);
    // The offsets are measured from the copied box, not from the last paste: 10+15, 10+30 and
    // 10+45.
    EXPECT_EQ(pastedXs(p), (std::vector<double>{25, 40, 55})) << "obj-1 sits at x 10";
    // A copy in between starts the cascade again.
    ASSERT_EQ(jpatchercontroller_copyboxes(ctl, 1, one.data(), 0), 0);
    ASSERT_EQ(jpatchercontroller_paste(ctl), 0);
    // The second 25 is the new first paste, landing on the x of the earlier one.
    EXPECT_EQ(pastedXs(p), (std::vector<double>{25, 25, 40, 55}));
    // Each paste is its own step.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    // Four undos cover the three pastes and the one after the second copy. Nothing is left to undo
    // after them, so the copies themselves added no step.
    EXPECT_TRUE(pastedXs(p).empty());
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
}

TEST_F(Controller, CompressedCopyPastesBackWithItsCords)
{
    std::vector<t_atom> two = {boxAtom("obj-2"), boxAtom("obj-3")};
    ASSERT_EQ(jpatchercontroller_copyboxes(ctl, 2, two.data(), 1), 0);
    // Counted before the paste, so the difference below is the paste's own doing.
    size_t ncords = cords().size();
    ASSERT_EQ(jpatchercontroller_paste(ctl), 0);
    EXPECT_EQ(pastedXs(p).size(), 2u);
    EXPECT_EQ(cords().size(), ncords + 1) << "the cord between the two copies";
}

TEST_F(Controller, TextFormatCopyPastesBackAsOneStep)
{
    // Another program's copy in the older text form: two boxes and their cord.
    const std::string text =
        "#P newex 10 200 50 0 ctlt_add 5;\r#P newex 10 240 50 0 ctlt_rec late;\r#P connect 1 0 0 0;\r";
    // The text goes straight to the system clipboard with no copy call, so the paste has to
    // recognise the format from the text itself.
    ASSERT_EQ(systemclip_puttext(text.c_str(), t_ptr_size(text.size())), 0);
    const size_t nboxes = ids().size(), ncords = cords().size();
    ASSERT_EQ(jpatchercontroller_paste(ctl), 0);
    EXPECT_EQ(ids().size(), nboxes + 2);
    EXPECT_EQ(cords().size(), ncords + 1);
    // A single undo must take away both boxes and the cord between them.
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(ids().size(), nboxes);
    EXPECT_EQ(cords().size(), ncords);
}

TEST_F(Controller, CutIsOneStepAndPastesBack)
{
    std::vector<t_atom> one = {boxAtom("obj-4")};
    ASSERT_EQ(jpatchercontroller_cutboxes(ctl, 1, one.data()), 0);
    EXPECT_EQ(box("obj-4"), nullptr);
    EXPECT_EQ(jundo_commandgroup_getsize(jundo_topcommand(jpatchercontroller_getundo(ctl), 0)), 1)
        << "one step holding the removal";
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_NE(box("obj-4"), nullptr);
    // The patch answers 112 as it does untouched, so undo has put back what the run depends on,
    // not just a box with the right id.
    EXPECT_EQ(run(1), Strings{"out:112"});
    ASSERT_EQ(jpatchercontroller_paste(ctl), 0);
    // Undoing the cut left the clipboard filled. The restored obj-4 is skipped by its id, so the
    // single 25 is the pasted copy.
    EXPECT_EQ(pastedXs(p), std::vector<double>{25});
}

TEST_F(Controller, PasteReplaceTakesTheCopiedBoxInPlace)
{
    std::vector<t_atom> src = {boxAtom("obj-3")}, dst = {boxAtom("obj-1")};
    ASSERT_EQ(jpatchercontroller_copyboxes(ctl, 1, src.data(), 0), 0);
    Strings wired = sortedCords();
    ASSERT_EQ(jpatchercontroller_pastereplaceboxes(ctl, 1, dst.data()), 0);
    // The adders are 1, 10 and 100, so an input of 1 gives 1+1+10+100 = 112. With obj-3's 100 in
    // obj-1's place it is 1+100+10+100 = 211.
    EXPECT_EQ(run(1), Strings{"out:211"}) << "obj-1 now adds 100";
    EXPECT_EQ(sortedCords(), wired);
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(run(1), Strings{"out:112"});
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "one step";
}

TEST_F(Controller, UndoHistoryGoesToTheClipboard)
{
    std::vector<t_atom> one = {boxAtom("obj-1")};
    t_atom v[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(v + i, 5 + i);
    // The history needs at least one step before it is copied; this moves and sizes obj-1 to 5, 6,
    // 7, 8.
    jpatchercontroller_setattr(ctl, 1, one.data(), gensym("patching_rect"), 4, v);
    ASSERT_EQ(jpatchercontroller_copyjundo(ctl), 0);
    auto *clip = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("clipboard"), 0, nullptr));
    ASSERT_NE(clip, nullptr);
    // The clipboard object fills this pointer and is freed before the dictionary is read, so the
    // dictionary belongs to the test, which frees it at the end.
    t_dictionary *d = nullptr;
    object_method(clip, gensym("todictionary"), &d);
    object_free(clip);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("undo")));
    object_free(d);
}

} // namespace

} // namespace KIV_TEST_UNIT
