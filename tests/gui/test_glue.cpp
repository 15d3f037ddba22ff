// The platform glue on a real desktop (Xvfb): alerts answer by their
// buttons (Escape and a request to close by Cancel alone), everything returns at once under dialog suppression, native
// popups answer the chosen item's position and id (0 and 0 when dismissed),
// and the window order follows the window objects' stack.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/app/translation_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/cocoa_utils.h"
#include "kiv/jdialog.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "kivtest.h"
#include "window_harness.h"

extern char **environ;

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowHarness;

// Presses keys on whatever modal component shows next (an alert or a
// popup), once it is there, one a tick; an invalid KeyPress asks its window
// to close, as a window manager's close button does. Counts the acts after
// which the same component was still up at the next tick.
struct KeysOnModal : juce::Timer {
    std::vector<juce::KeyPress> keys;
    size_t next = 0;
    int idle = 0;
    juce::Component *actedOn = nullptr;
    int stayedUp = 0;
    explicit KeysOnModal(std::vector<juce::KeyPress> k) : keys(std::move(k)) { startTimer(50); }
    ~KeysOnModal() override { stopTimer(); }
    void timerCallback() override
    {
        juce::Component *modal = juce::Component::getCurrentlyModalComponent();
        if (!modal || !modal->isShowing())
            return;
        if (actedOn)
            stayedUp += modal == actedOn;
        actedOn = nullptr;
        if (next < keys.size()) {
            const juce::KeyPress k = keys[next++];
            if (k.isValid())
                modal->keyPressed(k);
            else
                modal->userTriedToCloseWindow();
            actedOn = modal;
        } else if (++idle > 40) {
            // Never hang the test: what is still open after two seconds goes.
            modal->exitModalState(-99);
            stopTimer();
        }
    }
};

struct Suppressed {
    Suppressed() { g_kiv_testing_dialogsuppress = 1; }
    ~Suppressed() { g_kiv_testing_dialogsuppress = 0; }
};

struct Glue : ::testing::Test {
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        windowtest::startOnce();
    }
};

TEST_F(Glue, AlertsAnswerByButton)
{
    using K = juce::KeyPress;
    const K close; // a request to close the alert's window
    struct Case {
        const char *b1, *b2, *b3;
        std::vector<K> keys; // none: the alert is ended without a choice
        long expected;
        bool firstIsSafe = false;
        int stayedUp = 0; // acts the alert outlived
    };
    const Case cases[] = {
        {"Yes", "No", "Cancel", {K(K::returnKey)}, 1},
        {"Yes", "No", "Cancel", {K(K::escapeKey)}, 2},
        {"Yes", "Cancel", nullptr, {K(K::escapeKey)}, 3}, // no third button: the second's number
        {"Yes", nullptr, nullptr, {K(K::returnKey)}, 1},
        // The first answer is the safe one: Escape or a close never gives the second.
        {"Yes", "Run", nullptr, {K(K::escapeKey)}, 1, true},
        {"Yes", "Run", nullptr, {}, 1, true},
        {"Yes", "Run", nullptr, {close}, 1, true},
        {"Yes", "Run", nullptr, {K(K::returnKey)}, 1, true},
        {"Yes", "Run", "Cancel", {K(K::escapeKey)}, 2, true}, // a Cancel button keeps Escape
        // Escape, a close request and an end without a choice give Cancel, wherever it is.
        {"Save", "Cancel", "Don't Save", {K(K::escapeKey)}, 3},
        {"Save", "Cancel", "Don't Save", {close}, 3},
        {"Save", "Cancel", "Don't Save", {}, 3},
        {"Save", "Cancel", "Don't Save", {K(K::returnKey)}, 1},
        {"Yes", "No", "Cancel", {close}, 2},
        {"Cancel", "Go", nullptr, {K(K::escapeKey)}, 1},
        // Without a Cancel Escape and a close request leave the alert up, and
        // Return still answers; ended without a choice, no one answered.
        {"Stop", "Discard", nullptr, {K(K::escapeKey), K(K::returnKey)}, 1, false, 1},
        {"Stop", "Discard", nullptr, {close, K(K::returnKey)}, 1, false, 1},
        {"Stop", "Discard", "Delete", {K(K::escapeKey), K(K::returnKey)}, 1, false, 1},
        {"OK", nullptr, nullptr, {K(K::escapeKey), close, K(K::returnKey)}, 1, false, 2},
        {"Stop", "Discard", nullptr, {}, 0},
    };
    for (const Case &k : cases) {
        std::string keys;
        for (const K &key : k.keys)
            keys += key.isValid() ? std::to_string(key.getKeyCode()) + " " : "close ";
        SCOPED_TRACE(std::string(k.b1) + "/" + (k.b2 ? k.b2 : "-") + "/" + (k.b3 ? k.b3 : "-") + "/ " + keys +
                     (k.firstIsSafe ? " first safe" : ""));
        cocoa_utils_advise_escapechoosesfirst(k.firstIsSafe);
        KeysOnModal acts(k.keys);
        EXPECT_EQ(cocoa_utils_advise(nullptr, "Save changes?", "detail", k.b1, k.b2, k.b3), k.expected);
        EXPECT_EQ(acts.stayedUp, k.stayedUp);
        cocoa_utils_advise_escapechoosesfirst(0);
    }
}

// Titles a caller translated: Escape finds the translated Cancel.
TEST_F(Glue, EscapeChoosesTheTranslatedCancel)
{
    const std::string root = kivtest::tempHome() + "/glue-l10n";
    std::filesystem::remove_all(root);
    kivtest::writeFile(root + "/translations/de/a.csv", "Cancel,Abbrechen\nSave,Sichern\n");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = config ? config : "";
    setenv("XDG_CONFIG_HOME", kivtest::tempHome().c_str(), 1);
    kivtest::writeFile(kivtest::tempHome() + "/Orvanel/translation.kivpref",
                       "{\"current_translation\": \"Deutsch (de)\"}");
    translation_reset();
    kiv::tr::setTranslationsFolder(kivtest::pathIdOf(root + "/translations"));
    translation_init();
    ASSERT_STREQ(str_tr("Cancel"), "Abbrechen");
    using K = juce::KeyPress;
    struct Case {
        const char *b1, *b2, *b3;
        long expected;
    } cases[] = {
        {"Sichern", "Abbrechen", "Nicht sichern", 3},
        {"Save", "Cancel", "Don't Save", 3},
        {"Ja", "Nein", "Abbrechen", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.b2);
        KeysOnModal acts({K(K::escapeKey)});
        EXPECT_EQ(cocoa_utils_advise(nullptr, "?", nullptr, c.b1, c.b2, c.b3), c.expected);
    }
    kiv::tr::setTranslationsFolder(0);
    translation_reset();
    if (config)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root);
}

TEST_F(Glue, TextEntryAnswersTheTypedText)
{
    using K = juce::KeyPress;
    char *text = nullptr;
    {
        KeysOnModal keys({K(K::returnKey)});
        EXPECT_EQ(cocoa_utils_textdialog("Name?", "untitled", 0, &text), 1);
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "untitled");
    sysmem_freeptr(text);
    text = reinterpret_cast<char *>(1);
    {
        KeysOnModal keys({K(K::escapeKey)});
        EXPECT_EQ(cocoa_utils_textdialog("Name?", "untitled", 0, &text), 0);
    }
    EXPECT_EQ(text, nullptr);
}

TEST_F(Glue, SuppressedDialogsReturnAtOnceAndLeaveTheirOutputs)
{
    Suppressed suppressed;
    kivtest::PostCapture capture;
    EXPECT_EQ(cocoa_utils_advise(nullptr, "shown nowhere", nullptr, "OK", "Cancel", nullptr), 0);
    EXPECT_NE(capture.log().find("shown nowhere"), std::string::npos);
    char *text = nullptr;
    EXPECT_EQ(cocoa_utils_textdialog("prompt", "x", 0, &text), 0);
    EXPECT_EQ(text, nullptr);

    char name[512] = "keep";
    short path = 77;
    t_fourcc type = 'abcd';
    t_fourcc types[1] = {'JSON'};
    EXPECT_EQ(jdialog_getfile(name, &path, &type, types, 1, 0, nullptr, "Open"), -1);
    EXPECT_EQ(jdialog_savefile(name, &path, &type, types, 1, 0, "x.json", nullptr, nullptr, 0), -1);
    EXPECT_EQ(jdialog_choosefolder(&path, 0), -1);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(path, 77);
    EXPECT_EQ(type, t_fourcc('abcd'));

    long index = 9, id = 9;
    juce::PopupMenu menu;
    menu.addItem(5, "five");
    cocoa_utils_popup(&menu, nullptr, 0, 0, &index, &id, 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(id, 0);
}

TEST_F(Glue, PopupAnswersThePositionInItsOwnMenuAndTheId)
{
    using K = juce::KeyPress;
    juce::PopupMenu sub;
    sub.addItem(21, "inner one");
    juce::PopupMenu menu;
    menu.addItem(11, "first<end>hidden");
    menu.addSeparator();
    menu.addItem(12, "second");
    menu.addSubMenu("more", sub);
    // The GUI library closes a popup at once while no window of the
    // application has the focus: each is shown once the window has it.
    WindowHarness front;
    ASSERT_TRUE(front.open(patcherJson({})));
    front.window->toFront(true);
    const auto focused = [&] { return juce::Process::isForegroundProcess() && front.window->isActiveWindow(); };
    struct Case {
        std::vector<juce::KeyPress> keys;
        long index, id;
    };
    const Case cases[] = {
        {{K(K::downKey), K(K::returnKey)}, 1, 11},
        {{K(K::downKey), K(K::downKey), K(K::returnKey)}, 3, 12},
        {{K(K::escapeKey)}, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        long index = -1, id = -1;
        ASSERT_TRUE(WindowHarness::pumpUntil(focused)) << "the window never has the focus";
        KeysOnModal keys(k.keys);
        cocoa_utils_popup(&menu, nullptr, 0, 0, &index, &id, 0);
        EXPECT_EQ(index, k.index);
        EXPECT_EQ(id, k.id);
    }
    front.close();
}

TEST_F(Glue, WindowOrderFollowsTheWindowStack)
{
    WindowHarness a, b;
    ASSERT_TRUE(a.open(patcherJson({})));
    ASSERT_TRUE(b.open(patcherJson({})));
    WindowHarness::pump(100);
    void *A = object_method(a.windowObject, gensym("getsyswind"));
    void *B = object_method(b.windowObject, gensym("getsyswind"));
    ASSERT_TRUE(A && B);
    EXPECT_EQ(cocoa_utils_topwindow(), B);
    EXPECT_EQ(cocoa_utils_bottomwindow(), A);
    EXPECT_EQ(cocoa_utils_nextwindow(B), A);
    EXPECT_EQ(cocoa_utils_nextwindow(A), nullptr);   // the back-most has none behind
    EXPECT_EQ(cocoa_utils_prevwindow(B), A);         // the front-most wraps to the back
    EXPECT_EQ(cocoa_utils_prevwindow(A), B);
    EXPECT_EQ(cocoa_utils_nextwindow(reinterpret_cast<void *>(0x1234)), nullptr);
    b.close();
    a.close();
}

// xdotool with the arguments (no shell), pumping the GUI meanwhile; false
// when it is missing or fails.
bool xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
        WindowHarness::pump(10);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Glue, InputStateIsReadFromTheServer)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    struct Case {
        const char *key; // xdotool's name; null: the left mouse button
        long (*down)();
    };
    const Case cases[] = {
        {"shift", cocoa_utils_shiftdown},
        {"ctrl", cocoa_utils_cmddown},
        {"alt", cocoa_utils_optiondown},
        {nullptr, cocoa_utils_leftmousebuttondown},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.key ? k.key : "button 1");
        EXPECT_EQ(k.down(), 0);
        ASSERT_TRUE(k.key ? xdotool({"keydown", k.key}) : xdotool({"mousedown", "1"}));
        EXPECT_EQ(k.down(), 1);
        ASSERT_TRUE(k.key ? xdotool({"keyup", k.key}) : xdotool({"mouseup", "1"}));
        EXPECT_EQ(k.down(), 0);
    }
    // Command and period together; the separate control key is never reported.
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "keydown", "period"}));
    EXPECT_EQ(cocoa_utils_keydown(47), 1);
    EXPECT_EQ(cocoa_utils_ctrldown(), 0);
    ASSERT_TRUE(xdotool({"keyup", "period", "keyup", "ctrl"}));
    EXPECT_EQ(cocoa_utils_keydown(47), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
