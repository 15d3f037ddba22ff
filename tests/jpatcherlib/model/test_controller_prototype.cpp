// Applying an object prototype through the controller: one undoable step that
// replaces the box, keeping its id and cords.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/prototype_internal.h"
#include "kiv/binbuf.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/sysmem.h"
#include "kiv/path.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/controller_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ctltest;
using Strings = std::vector<std::string>;

TEST_F(Controller, AppliedPrototypeIsOneStepKeepingIdAndCords)
{
    const std::string dir = kivtest::tempHome() + "/ctl-protos";
    // The file has to exist before the prototypes are gathered. Its name without the extension is
    // the name passed to the controller below.
    kivtest::writeFile(dir + "/newobj/bigger.kivproto",
                       R"({"boxes":[{"box":{"kivclass":"newobj","text":"ctlt_add 50","patching_rect":[0,0,120,22]}}]})");
    kiv::prototype::gatherForTests({kivtest::pathIdOf(dir)});
    Strings wired = sortedCords();
    ASSERT_EQ(run(1), Strings{"out:112"});
    EXPECT_EQ(jpatchercontroller_applyboxprototype(ctl, box("obj-2"), gensym("bigger"), 0), 0);
    // The input of 1 now passes through 1, 50 and 100: 1+1+50+100 = 152.
    EXPECT_EQ(run(1), Strings{"out:152"}) << "the adder of 10 became one of 50";
    EXPECT_EQ(sortedCords(), wired);
    // The box keeps its id but takes its width from the prototype's rectangle.
    EXPECT_EQ(rect("obj-2").width, 120);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "applyprototype (bigger)");
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "one step";
    EXPECT_EQ(run(1), Strings{"out:112"});
    EXPECT_EQ(sortedCords(), wired);
    ASSERT_EQ(jpatchercontroller_redo(ctl), 0);
    EXPECT_EQ(run(1), Strings{"out:152"});
    // Gathering from an empty list drops the temporary folder, so later tests do not find its
    // prototype.
    kiv::prototype::gatherForTests({});
}

// Retyping boxes: each takes the new text in the old one's place, id and cords.
TEST_F(Controller, RetypedBoxesComeBackWithTheirCords)
{
    Strings wired = sortedCords();
    // One box description serves both targets.
    t_dictionary *d = dictFromJson(R"({"boxes":[{"box":{"kivclass":"newobj","text":"ctlt_add 1000"}}]})");
    std::vector<t_atom> two = {boxAtom("obj-1"), boxAtom("obj-3")};
    ASSERT_EQ(jpatchercontroller_replaceboxes(ctl, d, 2, two.data(), 0), 0);
    // The dictionary goes before undo and redo run, so the step cannot lean on the caller keeping
    // it.
    object_free(d);
    // Both outer adders became 1000 while obj-2 still adds 10: 1+1000+10+1000 = 2011.
    EXPECT_EQ(run(1), Strings{"out:2011"});
    EXPECT_EQ(sortedCords(), wired);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "replace");
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(run(1), Strings{"out:112"});
    EXPECT_EQ(sortedCords(), wired);
    // Two boxes were replaced, yet one undo emptied the history, so the pair is a single step.
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0);
    jpatchercontroller_redo(ctl);
    EXPECT_EQ(run(1), Strings{"out:2011"});
    EXPECT_EQ(sortedCords(), wired);
}

TEST_F(Controller, TextFormatPasteCascadesAndIsOneStep)
{
    const char text[] = "#N vpatcher 10 10 300 300;\n"
                        "#P newex 100 200 60 196617 ctlt_add 2;\n"
                        "#P newex 100 240 60 196617 ctlt_rec t;\n"
                        "#P connect 1 0 0 0;\n"
                        "#P pop;\n";
    void *b = binbuf_new();
    // The handle has room for the closing zero, which the length given to the parser leaves out.
    // It can be freed as soon as the binbuf has parsed the text.
    t_handle h = sysmem_newhandle(sizeof text);
    std::memcpy(*h, text, sizeof text);
    ASSERT_EQ(binbuf_text(b, h, long(std::strlen(text))), 0);
    sysmem_freehandle(h);
    size_t nboxes = ids().size(), ncords = cords().size();
    // The cascade is set by hand because no copy or paste has run on this controller. The text's
    // boxes at x 100 should then land at 115.
    reinterpret_cast<t_jpatchercontroller *>(ctl)->cascade[0] = 15;
    reinterpret_cast<t_jpatchercontroller *>(ctl)->cascade[1] = 15;
    EXPECT_EQ(jpatchercontroller_pastefrombinbuf(ctl, b, 1, 0), 0);
    object_free(b);
    ASSERT_EQ(ids().size(), nboxes + 2);
    EXPECT_EQ(cords().size(), ncords + 1);
    // Both pasted boxes share x 115, so that value picks them out. Their y values move by the same
    // 15, from 200 and 240 to 215 and 255.
    std::vector<double> ys;
    for (t_object *bx : boxesOf(p)) {
        t_rect r{};
        jbox_get_patching_rect(bx, &r);
        if (r.x == 115)
            ys.push_back(r.y);
    }
    std::sort(ys.begin(), ys.end());
    EXPECT_EQ(ys, (std::vector<double>{215, 255})) << "placed at the cascade";
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "pastefrombinbuf");
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(ids().size(), nboxes);
    EXPECT_EQ(cords().size(), ncords);
}

} // namespace

} // namespace KIV_TEST_UNIT
