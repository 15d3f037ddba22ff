// The find bar without a display: its layout, its painting, the messages
// each user action sends to the find master, and a view's find messages
// when the view has no frame to pass them to.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/jpatcherlib/windows/find_master_probe.h"

namespace KIV_TEST_UNIT {

namespace {

symbol *K(const char *s) { return gensym(s); }

// triggerClick() and the text editor's change notice work through posted messages, so their effect
// can be seen only after the loop has run.
void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

struct FindBar : ::testing::Test {
    static void SetUpTestSuite()
    {
        // The model and the probe class are set up once for the whole suite. The view test at the
        // end uses the probe class as the text of its box.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        patcherprobe::Probe<32>::registerAs("fbtest_add", "fbtest_rec");
    }
    void SetUp() override { juce::MessageManager::getInstance(); }
    // The bars are local to the test bodies and are gone by now, so no bar is left pointing to a
    // master that is freed here.
    void TearDown() override
    {
        for (auto *m : masters)
            object_free(m);
    }
    // Each master writes the messages it receives into the shared log and stays owned by the
    // fixture. Passing false leaves out the methods for label clicks.
    findprobe::Master *master(bool withLabels = true)
    {
        masters.push_back(findprobe::newMaster(&log, withLabels));
        return masters.back();
    }
    std::vector<std::string> log;
    std::vector<findprobe::Master *> masters;
};

// The widths are measured, not written down, so the cases can be built around whatever the buttons
// take up.
int buttonsWidth(kiv::FindComponent &bar)
{
    return bar.getSelectAllButton().getWidth() + bar.getPrevButton().getWidth() + bar.getNextButton().getWidth() +
           bar.getDoneButton().getWidth();
}

TEST_F(FindBar, TheSearchFieldTakesWhatTheButtonsLeaveAndEverythingLinesUpFromTheRight)
{
    kiv::FindComponent bar(true);
    bar.setSize(1000, 26);
    const int buttons = buttonsWidth(bar);
    ASSERT_GT(buttons, 0);
    // The field gets a third of the free width, limited to 100 to 250: 568 / 3 is 189, 753 / 3
    // would be 251 and stops at 250, 299 / 3 would be 99 and is raised to 100.
    struct Case {
        int free, field;
    } cases[] = {
        {568, 189}, // 800 wide with 200 of buttons: (800 - 32 - 200) / 3
        {752, 250}, {753, 250}, {1200, 250}, {300, 100}, {299, 100}, {40, 100},
    };
    for (const Case &c : cases) {
        // Turns a case's free width back into a bar width. With 40 free the field still takes 100,
        // so the row no longer fits and the leftmost button starts at -48.
        const int w = c.free + 32 + buttons;
        bar.setSize(w, 26);
        auto &done = bar.getDoneButton();
        auto &field = bar.getEditor();
        EXPECT_EQ(field.getWidth(), c.field) << c.free;
        EXPECT_EQ(field.getHeight(), 22);
        EXPECT_EQ(done.getBounds().getRight(), w - 4) << c.free;
        EXPECT_EQ(done.getY(), 3);
        EXPECT_EQ(done.getHeight(), 20);
        EXPECT_EQ(field.getBounds().getRight(), done.getX() - 4);
        // The field is 22 high at y = 2 and the buttons 20 high at y = 3, which centres both in
        // the bar's 26 pixels.
        EXPECT_EQ(field.getY(), 2);
        EXPECT_EQ(bar.getNextButton().getBounds().getRight(), field.getX() - 4);
        EXPECT_EQ(bar.getPrevButton().getBounds().getRight(), bar.getNextButton().getX() - 4);
        EXPECT_EQ(bar.getSelectAllButton().getBounds().getRight(), bar.getPrevButton().getX() - 4);
        EXPECT_EQ(bar.getPrevButton().getY(), 3);
    }
    // The hidden select-all button still counts and is still placed.
    kiv::FindComponent without(false);
    // The sum comes from the bar that shows all its buttons. If the layout left out the hidden
    // one, more width would be free and the field would be wider than 189.
    without.setSize(568 + 32 + buttons, 26);
    EXPECT_EQ(without.getEditor().getWidth(), 189);
    EXPECT_EQ(without.getSelectAllButton().getBounds().getRight(), without.getPrevButton().getX() - 4);
}

TEST_F(FindBar, ResultLabelsFitTheirTextSideBySide)
{
    kiv::FindComponent bar(true);
    bar.setSize(900, 26);
    bar.setFindResult1Text("3 found");
    bar.setFindResult2Text("in 2 subpatchers");
    auto &one = bar.getResult1Label();
    auto &two = bar.getResult2Label();
    EXPECT_EQ(one.getPosition(), juce::Point<int>(4, 2));
    EXPECT_EQ(one.getHeight(), 22);
    EXPECT_EQ(one.getWidth(), one.getFont().getStringWidth("3 found") + 22 + 6);
    EXPECT_EQ(two.getWidth(), two.getFont().getStringWidth("in 2 subpatchers") + 22 + 6);
    // The first label starts at x = 4, so this places the second exactly at its right edge. The
    // space between the texts comes from the 28 pixels added to each text's width.
    EXPECT_EQ(two.getPosition(), juce::Point<int>(one.getWidth() + 4, 2));
    EXPECT_TRUE(two.getFont().isUnderlined());
    EXPECT_FALSE(one.getFont().isUnderlined());
    EXPECT_EQ(one.getText(), "3 found");
}

TEST_F(FindBar, EveryUserActionReachesTheMasterAndNothingWithoutOne)
{
    struct Case {
        const char *what;
        std::function<void(kiv::FindComponent &)> act;
        const char *message;
    } cases[] = {
        {"typing", [](kiv::FindComponent &b) { b.getEditor().insertTextAtCaret("osc"); }, "findtextchanged"},
        {"return", [](kiv::FindComponent &b) { b.getEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); },
         "findreturnkeypressed"},
        {"escape", [](kiv::FindComponent &b) { b.getEditor().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); },
         "finddoneclicked"},
        {"next", [](kiv::FindComponent &b) { b.getNextButton().triggerClick(); }, "findnextclicked"},
        {"prev", [](kiv::FindComponent &b) { b.getPrevButton().triggerClick(); }, "findprevclicked"},
        {"select all", [](kiv::FindComponent &b) { b.getSelectAllButton().triggerClick(); }, "findselectallclicked"},
        {"done", [](kiv::FindComponent &b) { b.getDoneButton().triggerClick(); }, "finddoneclicked"},
    };
    for (const Case &c : cases) {
        // A fresh bar for each case keeps text typed in one from affecting the next. The action
        // runs twice on it, first without a master and then with one.
        kiv::FindComponent bar(true);
        bar.setSize(900, 26);
        log.clear();
        c.act(bar);
        // This pump has to come before the master is set. A message still queued from the first
        // action would otherwise reach the master and be logged as a second one.
        pump();
        EXPECT_TRUE(log.empty()) << c.what << " without a master";
        bar.setFindMaster(&master()->ob);
        c.act(bar);
        pump();
        EXPECT_EQ(log, std::vector<std::string>{c.message}) << c.what;
    }
}

TEST_F(FindBar, SettingTheTextSendsNothingAndReadsBack)
{
    kiv::FindComponent bar(true);
    bar.setFindMaster(&master()->ob);
    bar.setFindText("metro 100");
    // Gives a change notice that was posted the chance to arrive, so an empty log means that none
    // was sent.
    pump();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(bar.getFindText(), "metro 100");
    EXPECT_EQ(bar.getFindFlags(), 0xFFFFu);
    bar.setFindFlags(5);
    EXPECT_EQ(bar.getFindFlags(), 5u);
}

TEST_F(FindBar, LabelClicksPassThePointBelowTheLabelToTheMastersMethod)
{
    juce::Component parent;
    // Without a window, screen positions are the sum of the parents' offsets. The first label at
    // (4, 2), 22 high, gives 50 + 4 = 54 and 70 + 2 + 22 = 94.
    parent.setBounds(50, 70, 900, 26);
    kiv::FindComponent bar(true);
    parent.addAndMakeVisible(bar);
    bar.setBounds(0, 0, 900, 26);
    bar.setFindResult1Text("3 found");
    bar.setFindResult2Text("in 2 subpatchers");
    auto &two = bar.getResult2Label();
    // No master, then one without the label methods: nothing is called.
    bar.findComponentLabelClicked(&two);
    bar.setFindMaster(&master(false)->ob);
    bar.findComponentLabelClicked(&two);
    EXPECT_TRUE(log.empty());
    bar.setFindMaster(&master()->ob);
    bar.findComponentLabelClicked(&two);
    bar.findComponentLabelClicked(&bar.getResult1Label());
    const int x2 = 50 + two.getX(), below = 70 + 2 + 22;
    EXPECT_EQ(log, (std::vector<std::string>{"findresults2clicked " + std::to_string(x2) + " " + std::to_string(below),
                                             "findresults1clicked 54 " + std::to_string(below)}));
}

TEST_F(FindBar, HidingSelectAllRemovesTheButtonAndShowingItBringsTheSameOneBack)
{
    kiv::FindComponent bar(true);
    juce::Button *button = &bar.getSelectAllButton();
    EXPECT_EQ(button->getParentComponent(), &bar);
    // Hiding takes the button out of the child list but does not delete it, so the pointer taken
    // above stays valid. Showing it again must not move the labels and the field from their places
    // at the front.
    const int children = bar.getNumChildComponents();
    bar.setSelectAllVisible(false);
    EXPECT_EQ(button->getParentComponent(), nullptr);
    EXPECT_EQ(bar.getNumChildComponents(), children - 1);
    bar.setSelectAllVisible(true);
    EXPECT_EQ(button->getParentComponent(), &bar);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(bar.getNumChildComponents(), children);
    // The first two children are the labels, then the field.
    EXPECT_EQ(bar.getChildComponent(0), &bar.getResult1Label());
    EXPECT_EQ(bar.getChildComponent(2), &bar.getEditor());

    // This switches off just the buttons that act on results. The field and the done button stay
    // usable, so the user can still change the text or leave.
    bar.setFindEnablement(false);
    EXPECT_FALSE(bar.getSelectAllButton().isEnabled());
    EXPECT_FALSE(bar.getNextButton().isEnabled());
    EXPECT_FALSE(bar.getPrevButton().isEnabled());
    EXPECT_TRUE(bar.getDoneButton().isEnabled());
    EXPECT_TRUE(bar.getEditor().isEnabled());
}

// The largest difference among red, green and blue. The channel bytes are promoted to int before
// the subtraction, so a negative difference is kept for abs(). A small tolerance absorbs rounding
// in the gradient.
int channelDistance(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

TEST_F(FindBar, PaintsItsGradientBottomLineAndAWhiteField)
{
    kiv::FindComponent bar(true);
    bar.setSize(900, 26);
    juce::Image image(juce::Image::RGB, 900, 26, true);
    {
        // The inner block ends the drawing context before the pixels are read.
        juce::Graphics g(image);
        bar.paintEntireComponent(g, false);
    }
    // Between the (empty) labels and the first button there is only bar.
    const int x = 150;
    EXPECT_LE(channelDistance(image.getPixelAt(x, 0), juce::Colour(213, 220, 231)), 2);
    // Row 24 is the last one of the gradient. Row 25, the bottom of the 26, is the separate line
    // and is compared exactly.
    EXPECT_LE(channelDistance(image.getPixelAt(x, 24), juce::Colour(190, 200, 218)), 3);
    EXPECT_EQ(image.getPixelAt(x, 25), juce::Colour(182, 186, 192));
    const auto field = bar.getEditor().getBounds();
    EXPECT_EQ(image.getPixelAt(field.getCentreX(), field.getCentreY()), juce::Colours::white);
}

// A view without a window has no frame: the find messages find no bar.
TEST_F(FindBar, AViewWithoutAFrameLeavesItsOutParametersAndSelectionAlone)
{
    patcherview_initclass();
    patcherprobe::Patchers patchers;
    t_object *patcher = patchers.load(R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"fbtest_add 1","patching_rect":[30.0,40.0,60.0,22.0]}}]}})");
    ASSERT_NE(patcher, nullptr);
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, K(""));
    auto *view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, K("patcherview"), 2, av));
    ASSERT_NE(view, nullptr);

    char sentinel[] = "untouched";
    char *text = sentinel;
    object_method(view, K("getfindtext"), &text);
    // Both sides are char pointers, so this compares addresses, not text: the view must not have
    // written to the out parameter at all.
    EXPECT_EQ(text, sentinel);
    unsigned long flags = 0x1234;
    object_method(view, K("getfindflags"), &flags);
    EXPECT_EQ(flags, 0x1234u);
    object_method(view, K("setfindtext"), const_cast<char *>("x"));
    // Arguments of object_method() travel as pointers, so the number 1 is cast to one. The result
    // of find_enableselectall comes back the same way.
    object_method(view, K("setfindenablement"), reinterpret_cast<void *>(1));
    object_method(view, K("finddoneclicked"));
    EXPECT_EQ(object_method(view, K("find_enableselectall")), reinterpret_cast<void *>(1));

    // No results: next and select-all change nothing, not even the selection.
    t_object *box = nullptr;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        box = b;
    ASSERT_NE(box, nullptr);
    t_atom sel;
    atom_setobj(&sel, box);
    // One box is selected first, because a message that cleared or replaced the selection could
    // not be noticed on an empty one.
    object_attr_setvalueof(view, K("selectedboxes"), 1, &sel);
    for (const char *m : {"findnextclicked", "findprevclicked", "findselectallclicked", "findreturnkeypressed"})
        object_method(view, K(m));
    long ac = 0;
    t_atom *got = nullptr;
    // The getter allocates the atoms because it is given a null pointer, and the caller frees them
    // with sysmem_freeptr().
    object_attr_getvalueof(view, K("selectedboxes"), &ac, &got);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(got), box);
    sysmem_freeptr(got);

    // A find master is not asked while there is no frame.
    object_attr_setobj(view, K("findmaster"), master());
    object_method(view, K("activate"), reinterpret_cast<void *>(-1));
    EXPECT_TRUE(log.empty());
    // The view goes before the patcher it shows, and the master it refers to is freed last, in
    // TearDown().
    object_free(view);
    patchers.freeAll();
}

} // namespace

} // namespace KIV_TEST_UNIT
