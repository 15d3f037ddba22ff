// The text editor's status line under real X input: it names the line under
// the pointer as "Cursor Line" and the caret's line as "Insertion Point
// Line", and follows the caret whatever moved it (a click, a key, a line
// the owner selects).
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/editors/JedFrameComponent.h"
#include "jpatcherlib/editors/JedTextEditor.h"
#include "jpatcherlib/editors/jed_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/jed.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

struct JedStatusLine : windowtest::WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        if (!guitest::haveXdotool())
            GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
        windowtest::startOnce();
    }
    void TearDown() override
    {
        if (ed)
            object_free(ed);
        WindowHarness::pump(30);
        WindowTest::TearDown();
    }
    // The screen point of a line's text (lines counted from 1).
    juce::Point<int> lineOnScreen(int line) const
    {
        auto &code = kiv::jed::asJed(ed)->editor->getCodeEditor();
        const int h = code.getLineHeight();
        return code.localPointToGlobal(juce::Point<int>(60, h * (line - 1) + h / 2));
    }
    bool statusReads(const std::string &text) const
    {
        auto *status = kiv::jed::asJed(ed)->frame->getStatusLine();
        return WindowHarness::pumpUntil([&] { return status->lineText().toStdString() == text; });
    }
    std::string statusText() const
    {
        return kiv::jed::asJed(ed)->frame->getStatusLine()->lineText().toStdString();
    }
    t_object *ed = nullptr;
};

TEST_F(JedStatusLine, FollowsThePointerAndTheCaretWhateverMovesIt)
{
    ed = jed_new(nullptr, 0);
    ASSERT_NE(ed, nullptr);
    object_method(ed, gensym("settext"), const_cast<char *>("one\ntwo\nthree\nfour\nfive\nsix\n"), gensym("utf-8"));
    auto *frame = kiv::jed::asJed(ed)->frame;
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return frame->isShowing(); }));

    // A click on line 4: both lines are 4.
    const juce::Point<int> four = lineOnScreen(4);
    ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(four.x), std::to_string(four.y), "click", "1"}));
    EXPECT_TRUE(statusReads("Cursor Line: 4   Insertion Point Line: 4")) << statusText();

    // The pointer on line 2, the caret stays on 4.
    const juce::Point<int> two = lineOnScreen(2);
    ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(two.x), std::to_string(two.y)}));
    EXPECT_TRUE(statusReads("Cursor Line: 2   Insertion Point Line: 4")) << statusText();

    // A key moves the caret down.
    ASSERT_TRUE(guitest::xdotool({"key", "Down"}));
    EXPECT_TRUE(statusReads("Cursor Line: 2   Insertion Point Line: 5")) << statusText();

    // The owner selects line 6 (as a click on an error status does): the
    // caret is there, and so says the status line.
    object_method(ed, gensym("selectline"), reinterpret_cast<void *>(intptr_t(6)));
    EXPECT_TRUE(statusReads("Cursor Line: 2   Insertion Point Line: 6")) << statusText();
}

} // namespace

} // namespace KIV_TEST_UNIT
