// Escape never loses work, in the real application on a display of the
// test's own: typed into a text file's editor or a dictionary's editor, a
// request to close the window or to quit asks first, and Escape (or a
// request to close the question) answers Cancel where the question has one
// and otherwise leaves it up for a real answer. The window stays, with its
// text as typed, the file on disk as it was, and the application running.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_session.h"
#include "app_x11.h"
#include "desktop_session.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

using apptest::shownWindow;

// A patcher whose loadbang opens its dict box's editor (before the
// patcher's own window).
std::string dictEditorPatcher()
{
    return R"({"patcher":{"rect":[20,500,300,120],"boxes":[)"
           R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"t","text":"t 1","patching_rect":[10,40,40,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"e","text":"if $i1 then edit","patching_rect":[10,70,120,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"d","text":"dict","patching_rect":[150,70,60,22]}}],)"
           R"("lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},)"
           R"({"patchline":{"source":["t",0],"destination":["e",0]}},)"
           R"({"patchline":{"source":["e",0],"destination":["d",0]}}]}})";
}

struct AppUnsaved : ::testing::Test {
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty())
            GTEST_SKIP() << why;
        if (std::system("command -v xclip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xclip is not installed (scripts/setup.sh installs it)";
    }
};

TEST_F(AppUnsaved, EscapeOnTheQuestionKeepsTheWindowItsTextAndTheFile)
{
    enum Editor { TextFile, Dictionary };
    enum Act { Escape, CloseRequest };
    const struct Case {
        Editor editor;
        const char *ask; // the key that asks to close the window or to quit
        Act act;
        const char *question; // the question's title starts so
        bool hasCancel;       // else the act leaves it up and Return answers "Stop and Fix Problem"
    } cases[] = {
        {TextFile, "ctrl+w", Escape, "Save changes to notes.txt before closing?", true},
        {TextFile, "ctrl+q", Escape, "Save changes to notes.txt before closing?", true},
        {TextFile, "ctrl+w", CloseRequest, "Save changes to notes.txt before closing?", true},
        {Dictionary, "ctrl+w", Escape, "Cannot Parse JSON", false},
        {Dictionary, "ctrl+w", CloseRequest, "Cannot Parse JSON", false},
        // Its patcher's window, made after it, is not closed first.
        {Dictionary, "ctrl+q", Escape, "Cannot Parse JSON", false},
    };
    const std::string dir = kivtest::tempHome() + "/unsaved";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.editor == TextFile ? "text file, " : "dictionary, ") + c.ask +
                     (c.act == Escape ? ", Escape" : ", close request"));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string file = dir + (c.editor == TextFile ? "/notes.txt" : "/dict.kivpat");
        const std::string onDisk = c.editor == TextFile ? "hello\n" : dictEditorPatcher();
        kivtest::writeFile(file, onDisk);
        // A window manager gives the keyboard back to the editor once the question goes.
        apptest::DesktopSession desktop(true);
        ASSERT_FALSE(desktop.display().empty());
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start({file}, desktop.display()));
        const auto editor =
            apptest::waitForWindow(kiv, desktop, c.editor == TextFile ? "notes.txt" : "Dictionary Editor");
        ASSERT_TRUE(editor) << kiv.err();

        // Everything replaced by the typed text; for the dictionary no JSON.
        const std::string typed = c.editor == TextFile ? "kept words" : R"({"kept":)";
        ASSERT_TRUE(desktop.click(editor->x + editor->width / 2, editor->y + editor->height / 2));
        ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.focusIn(editor->id); }))
            << "the editor never had the keyboard";
        ASSERT_TRUE(desktop.key("ctrl+a"));
        ASSERT_TRUE(desktop.type(typed));
        ASSERT_TRUE(desktop.key(c.ask));
        const auto question = apptest::waitForWindow(kiv, desktop, c.question);
        ASSERT_TRUE(question) << "no question\n" << kiv.err();
        ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.focusIn(question->id); }))
            << "the question never had the keyboard";

        if (c.act == Escape)
            ASSERT_TRUE(desktop.key("Escape"));
        else
            ASSERT_TRUE(desktop.askToClose(question->id));
        // Without a Cancel the question is still up: Return answers it (had
        // it gone, Return would reach the editor and change its text).
        if (!c.hasCancel)
            ASSERT_TRUE(desktop.key("Return"));
        EXPECT_TRUE(apptest::waitReading(kiv, [&] { return !shownWindow(kiv, desktop, question->id); }))
            << "the question stays";

        EXPECT_TRUE(shownWindow(kiv, desktop, editor->id)) << "the editor closed";
        EXPECT_EQ(kivtest::readFile(file), onDisk);
        // Its text, copied as a user copies it (the running application
        // hands it over).
        ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.focusIn(editor->id); }))
            << "the editor never had the keyboard back";
        ASSERT_TRUE(desktop.key("ctrl+a"));
        ASSERT_TRUE(desktop.key("ctrl+c"));
        std::string copied;
        EXPECT_TRUE(apptest::waitReading(kiv, [&] { return (copied = desktop.clipboardText()) == typed; }))
            << "copied: " << copied << "\n"
            << kiv.err();
        EXPECT_EQ(kivtest::readFile(file), onDisk);
        // The text is still unsaved: nothing is asked at the end.
        kiv.signal(SIGKILL);
        kiv.finish(30000);
    }
    fs::remove_all(dir);
}

} // namespace

} // namespace KIV_TEST_UNIT
