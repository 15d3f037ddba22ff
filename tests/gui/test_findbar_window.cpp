// The find bar in a patcher window: a view routes it to its find master
// when it becomes active while the bar shows, the bar's clicks, keys and
// label clicks reach that master, the view's find messages reach the bar,
// and showing or hiding the bar keeps the boxes where they are on screen.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/windows/find_master_probe.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

using windowtest::WindowHarness;
using windowtest::WindowTest;

namespace {

symbol *K(const char *s) { return gensym(s); }

const char *kPlain = R"({"patcher":{"fileversion":1,"rect":[100,100,500,300],)"
                     R"("boxes":[{"box":{"kivclass":"testprobe","id":"obj-1","patching_rect":[30,60,40,20]}},)"
                     R"({"box":{"kivclass":"testprobe","id":"obj-2","patching_rect":[30,900,40,20]}}],)"
                     R"("lines":[]}})";

kiv::PatcherFrameComponent *frameOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, K("getframecomponent"), &c);
    return dynamic_cast<kiv::PatcherFrameComponent *>(c);
}

struct FindWindow : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(h.open(kPlain));
        frame = frameOf(h.view);
        ASSERT_NE(frame, nullptr);
        bar = frame->getFindComponent();
        ASSERT_NE(bar, nullptr);
        master = findprobe::newMaster(&log);
        master->component = &dummy;
    }
    void TearDown() override
    {
        h.close();
        if (master)
            object_free(master);
        WindowTest::TearDown();
    }
    void reactivate()
    {
        object_method(h.view, K("activate"), reinterpret_cast<void *>(0));
        object_method(h.view, K("activate"), reinterpret_cast<void *>(-1));
        WindowHarness::pump(30);
    }
    // A click on a component of the window, through the window's peer.
    void clickOn(juce::Component &c)
    {
        auto *peer = h.window->getPeer();
        const auto at = h.window->getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
        const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        clock += 1000;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, left,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock + 10);
        WindowHarness::pump(50);
    }

    kiv::PatcherFrameComponent *frame = nullptr;
    kiv::FindComponent *bar = nullptr;
    findprobe::Master *master = nullptr;
    juce::Component dummy;
    std::vector<std::string> log;
    juce::int64 clock = 0;
};

TEST_F(FindWindow, ActivationReopensTheBarForTheViewsFindMaster)
{
    // Closed bar: activation opens nothing, master or not.
    object_attr_setobj(h.view, K("findmaster"), master);
    reactivate();
    EXPECT_FALSE(frame->isFindVisible());
    EXPECT_TRUE(log.empty());

    // Showing: the view asks its master and hands it to the bar, with
    // select-all as the master answers.
    frame->setFindVisible(true, true);
    master->selectall = 0;
    reactivate();
    // (The window's own activation may ask as well.)
    ASSERT_FALSE(log.empty());
    for (const auto &line : log)
        EXPECT_EQ(line, "showfind");
    EXPECT_TRUE(frame->isFindVisible());
    EXPECT_EQ(bar->getFindMaster(), &master->ob);
    EXPECT_FALSE(bar->isSelectAllVisible());
    EXPECT_EQ(bar->getSelectAllButton().getParentComponent(), nullptr);

    // A master answering no component is not given the bar.
    frame->getFindComponent()->setFindMaster(nullptr);
    master->component = nullptr;
    reactivate();
    EXPECT_EQ(bar->getFindMaster(), nullptr);
}

TEST_F(FindWindow, ClicksKeysAndLabelClicksReachTheMaster)
{
    object_attr_setobj(h.view, K("findmaster"), master);
    frame->setFindVisible(true, true);
    reactivate();
    log.clear();
    ASSERT_EQ(bar->getFindMaster(), &master->ob);
    ASSERT_TRUE(bar->isShowing());

    clickOn(bar->getNextButton());
    clickOn(bar->getPrevButton());
    clickOn(bar->getSelectAllButton());
    EXPECT_EQ(log, (std::vector<std::string>{"findnextclicked", "findprevclicked", "findselectallclicked"}));

    log.clear();
    bar->getEditor().grabKeyboardFocus();
    auto *peer = h.window->getPeer();
    peer->handleKeyPress(juce::KeyPress('m', {}, 'm'));
    WindowHarness::pump(30);
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    WindowHarness::pump(30);
    EXPECT_EQ(log, (std::vector<std::string>{"findtextchanged", "findreturnkeypressed"}));
    EXPECT_EQ(bar->getFindText(), "m");

    // The view sets the result texts; a click on the second label gives the
    // screen point just below its bottom-left corner.
    object_method(h.view, K("setfindresult1text"), const_cast<char *>("3 found"));
    object_method(h.view, K("setfindresult2text"), const_cast<char *>("in 1 subpatcher"));
    log.clear();
    auto &label = bar->getResult2Label();
    clickOn(label);
    const auto corner = label.getScreenBounds().getBottomLeft();
    EXPECT_EQ(log, std::vector<std::string>{"findresults2clicked " + std::to_string(corner.x) + " " +
                                            std::to_string(corner.y)});
}

TEST_F(FindWindow, TheViewsFindMessagesReachTheBarOfItsWindow)
{
    object_method(h.view, K("setfindtext"), const_cast<char *>("metro"));
    char *text = nullptr;
    object_method(h.view, K("getfindtext"), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "metro");
    sysmem_freeptr(text);

    object_method(h.view, K("setfindflags"), reinterpret_cast<void *>(6));
    unsigned long flags = 0;
    object_method(h.view, K("getfindflags"), &flags);
    EXPECT_EQ(flags, 6u);

    object_method(h.view, K("setfindenablement"), reinterpret_cast<void *>(0));
    EXPECT_FALSE(bar->getNextButton().isEnabled());
    object_method(h.view, K("setfindenablement"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(bar->getNextButton().isEnabled());

    frame->setFindVisible(true, true);
    object_method(h.view, K("finddoneclicked"));
    EXPECT_FALSE(frame->isFindVisible());
}

TEST_F(FindWindow, ShowingAndHidingTheBarKeepsTheBoxesInPlaceOnScreen)
{
    auto *box = h.canvas->boxComponentFromBox(h.box("obj-1"));
    ASSERT_NE(box, nullptr);
    const auto before = box->getScreenBounds();
    frame->setFindVisible(true, true);
    WindowHarness::pump(30);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->getHeight(), kiv::PatcherFrameComponent::kFindBarHeight);
    EXPECT_EQ(box->getScreenBounds(), before);
    EXPECT_TRUE(bar->getEditor().hasKeyboardFocus(false));
    frame->setFindVisible(false, false);
    WindowHarness::pump(30);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(box->getScreenBounds(), before);
}

} // namespace

} // namespace KIV_TEST_UNIT
