// The standard dialogs on a real desktop (Xvfb, no window manager): the
// testing switch, the box editor's placement and keys, the name-and-password
// dialog's bounded copies and one text entry typed through the X server.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/ModalEditorWindow.h"
#include "jpatcherlib/windows/jdialog_private.h"
#include "internals/menubar_internal.h"
#include "kiv/jbox.h"
#include "kiv/jdialog.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/options.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

// Searches depth first and tests a component before its children, so an outer match wins over one
// nested inside it. A hidden T is passed over, but its children are still searched. `c` must not
// be null, since its children are read even when the cast fails.
template <typename T>
T *within(juce::Component *c)
{
    if (auto *t = dynamic_cast<T *>(c); t && t->isShowing())
        return t;
    for (juce::Component *child : c->getChildren())
        if (T *t = within<T>(child))
            return t;
    return nullptr;
}

// The first component of type T showing on the desktop.
template <typename T>
T *onDesktop()
{
    auto &d = juce::Desktop::getInstance();
    for (int i = 0; i < d.getNumComponents(); ++i)
        if (T *t = within<T>(d.getComponent(i)))
            return t;
    return nullptr;
}

// Calls `act` once a dialog of type T is on the screen (from inside the
// dialog's modal loop).
template <typename T>
class WhenShown : public juce::Timer {
public:
    // Construct this before calling the dialog function: that call blocks in its own modal loop,
    // and the timer is what gets the test's code run inside it. The destructor stops the timer, so
    // the object must live until the call has returned.
    explicit WhenShown(std::function<void(T &)> a) : act(std::move(a)) { startTimer(20); }
    ~WhenShown() override { stopTimer(); }
    void timerCallback() override
    {
        // The timer keeps running after `act`, now as a watchdog: 250 ticks of 20 ms give the
        // dialog about 5 seconds to close.
        if (seen) {
            // A dialog the test failed to close ends here, not at the test's time limit.
            if (++ticks > 250) {
                stopTimer();
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            }
            return;
        }
        T *c = onDesktop<T>();
        if (!c) {
            // 500 ticks of 20 ms, so about 10 seconds without a T showing. `seen` stays false,
            // which the tests check once the dialog call is back.
            if (++waited > 500) { // never shown as expected: end the dialog, not the test run
                stopTimer();
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            }
            return;
        }
        // `act` waits for the fifth tick that finds the dialog showing, roughly 80 ms after the
        // first, which gives it time to settle.
        if (++ticks < 5)
            return;
        // Set before `act` runs, because `act` may pump messages and let this timer fire again.
        // Without it the nested callback could start `act` a second time on the same dialog.
        seen = true;
        // The same counter now measures the time since `act` began.
        ticks = 0;
        act(*c);
    }
    // Tells a dialog that was really driven from a call that returned by itself with a plausible
    // answer.
    bool seen = false;

private:
    std::function<void(T &)> act;
    int ticks = 0, waited = 0;
};

// Holds the switch on for a scope, so an ASSERT that leaves the test early still turns it off. The
// destructor writes 0 and not the earlier value, so two of these must not be nested.
struct Suppressed {
    Suppressed() { g_kiv_testing_dialogsuppress = 1; }
    ~Suppressed() { g_kiv_testing_dialogsuppress = 0; }
};

using Dialogs = windowtest::WindowTest;

TEST_F(Dialogs, TheTestingSwitchAnswersAtOnceAndLeavesOutputsAlone)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"p1", 40, 40, 60, 20, ""}})));
    Suppressed on;
    // Counted with the patcher window already open, so a higher count later means that a dialog
    // was put on the desktop.
    const int before = juce::Desktop::getInstance().getNumComponents();
    char name[64] = "untouched";
    short path = 77;
    t_fourcc type = 0x41424344;
    t_fourcc types[1] = {0x54455854};
    // A non-null marker that is never dereferenced: finding nullptr at the end proves that the
    // pointer was written, where starting from nullptr would prove nothing.
    char *text = reinterpret_cast<char *>(0x1);
    struct Case {
        const char *dialog;
        std::function<long()> run;
        long answer;
    };
    // The calls run in order and share the variables above. The expected answer differs by dialog:
    // showtext gives 0 where the others give -1.
    const std::vector<Case> cases{
        {"getfile", [&] { return long(jdialog_getfile(name, &path, &type, types, 1, 0, nullptr, "t")); }, -1},
        {"choosefolder", [&] { return long(jdialog_choosefolder(&path, 0)); }, -1},
        {"savefile", [&] { return long(jdialog_savefile(name, &path, &type, types, 1, 0, "a.txt", "", "", 0)); },
         -1},
        {"showtext", [&] { return jdialog_showtext("prompt", "text", 0, &text); }, 0},
        {"boxeditorwindow", [&] { return jdialog_boxeditorwindow(h.box("p1"), h.view, "t", "x", 1, &text); }, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dialog);
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_EQ(k.run(), k.answer);
        // No dialog to wait on: it answers at once (the bound only catches a hang).
        EXPECT_LT(juce::Time::getMillisecondCounter() - start, juce::uint32(canvastest::waitMs));
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), before);
    }
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(path, 77);
    EXPECT_EQ(type, t_fourcc(0x41424344));
    EXPECT_EQ(text, nullptr); // the text dialogs' out texts say "none"
}

// With flag 1 Return confirms and the text comes back as "abc". With flag 0 Return goes into the
// text, so OK is needed and the result is "abc\n". Escape answers -1 with no text in both modes.
TEST_F(Dialogs, BoxEditorOpensOffItsBoxAndReturnConfirmsOnlyWithFlagOne)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"p1", 40, 40, 60, 20, ""}})));
    t_object *box = h.box("p1");
    // The box's component (its outline margin included) is what the editor belongs to.
    const juce::Point<int> corner = h.canvas->boxComponentFromBox(box)->getScreenPosition();
    struct Case {
        long flags;
        const char *keys; // R Return, E Escape, O the OK button
        long answer;
        const char *text;
    };
    for (const Case &k : {Case{1, "R", 0, "abc"}, Case{0, "RO", 0, "abc\n"}, Case{1, "E", -1, nullptr},
                          Case{0, "E", -1, nullptr}}) {
        SCOPED_TRACE(std::string(k.keys) + " flags " + std::to_string(k.flags));
        juce::Rectangle<int> bounds;
        // Made anew for each case, so `seen` and the tick counts start from zero and the previous
        // timer is gone.
        WhenShown<kiv::ModalEditorWindow> when([&](kiv::ModalEditorWindow &w) {
            bounds = w.getScreenBounds();
            juce::TextEditor &ed = w.getTextEditor();
            // A key handed to the peer goes to the focused component, so the text editor must have
            // the focus before the loop sends any.
            ed.grabKeyboardFocus();
            // Puts the Return of case "RO" after the "c"; with the caret elsewhere the line break
            // would land inside or before "abc".
            ed.moveCaretToEnd();
            for (const char *c = k.keys; *c; ++c) {
                if (*c == 'O')
                    w.getOkButton().triggerClick();
                else
                    w.getPeer()->handleKeyPress(*c == 'R' ? juce::KeyPress(juce::KeyPress::returnKey)
                                                          : juce::KeyPress(juce::KeyPress::escapeKey));
                // triggerClick() only posts the click, so messages must run for it to take effect.
                // It also lets one key be dealt with before the next is sent.
                WindowHarness::pump(50);
            }
        });
        char *out = nullptr;
        EXPECT_EQ(jdialog_boxeditorwindow(box, h.view, "edit it", "abc", k.flags, &out), k.answer);
        ASSERT_TRUE(when.seen);
        // The size is fixed at 418 x 260, and the position is 25 pixels right of and below the
        // component's corner. The bounds were taken before any key was sent, while the editor was
        // certain to exist.
        EXPECT_EQ(bounds, juce::Rectangle<int>(corner.x + 25, corner.y + 25, 418, 260));
        if (k.text) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, k.text);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // An accepted text belongs to the caller and is released with sysmem_freeptr.
        if (out)
            sysmem_freeptr(out);
        // An editor left on the desktop would also be found by the next case's WhenShown, which
        // would then drive the wrong one.
        EXPECT_EQ(onDesktop<kiv::ModalEditorWindow>(), nullptr);
    }
}

TEST_F(Dialogs, BoxEditorStaysOnTheMonitorAndFollowsItsBox)
{
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"p1", 40, 40, 60, 20, ""}})));
    ASSERT_NE(h.window, nullptr);
    // The box's corner near the screen's bottom-right corner (1280 x 800).
    const juce::Point<int> at = h.screenPoint(40, 40);
    // Shifts the window by the distance between the wanted point and where the box is now, so the
    // result doesn't depend on where the window opened.
    h.window->setTopLeftPosition(h.window->getPosition() + juce::Point<int>(1240, 770) - at);
    WindowHarness::pump(100);
    ASSERT_EQ(h.screenPoint(40, 40), juce::Point<int>(1240, 770));
    // Taken after the move and used as the base for `moved`. It is the component's corner with the
    // outline margin, so it is not the point (1240, 770) itself.
    const juce::Point<int> corner = h.canvas->boxComponentFromBox(h.box("p1"))->getScreenPosition();
    juce::Rectangle<int> first, moved;
    WhenShown<kiv::ModalEditorWindow> when([&](kiv::ModalEditorWindow &w) {
        first = w.getScreenBounds();
        // The patcher window moves back: the editor follows at 25, 25.
        h.window->setTopLeftPosition(h.window->getPosition() - juce::Point<int>(900, 600));
        // The editor is still in its modal loop here; pumping lets the move reach it before its
        // bounds are read again.
        WindowHarness::pump(100);
        moved = w.getScreenBounds();
        w.getCancelButton().triggerClick();
    });
    char *out = nullptr;
    // Passes no view, unlike the test above: the editor must still find its place from the box
    // alone.
    EXPECT_EQ(jdialog_boxeditorwindow(h.box("p1"), nullptr, "t", "x", 0, &out), -1);
    ASSERT_TRUE(when.seen);
    // At 25, 25 from the box the editor would run off the right and bottom edges, so it is pushed
    // back to 1280 - 418 = 862 and 800 - 260 = 540.
    EXPECT_EQ(first, juce::Rectangle<int>(1280 - 418, 800 - 260, 418, 260));
    // After the move there is room on the screen, so the plain offset applies again instead of the
    // pushed-back position.
    EXPECT_EQ(moved.getPosition(), corner - juce::Point<int>(900, 600) + juce::Point<int>(25, 25));
}


TEST_F(Dialogs, MenubarScriptOpensInTheEditorAndAnAcceptedScriptReplacesTheMenus)
{
    // Must come before the patcher is opened, because the box text "menubar 6" needs the class to
    // exist.
    menubar_initclass();
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"m1", 40, 40, 80, 20, R"("text":"menubar 6")", "newobj"}})));
    // The box "m1" is only the holder; the menubar is the object inside it, and that one gets the
    // message.
    auto *x = reinterpret_cast<kiv::menubar::t_menubar *>(jbox_get_object(h.box("m1")));
    ASSERT_NE(x, nullptr);
    std::string shown, title;
    bool returnAddsLine = false;
    WhenShown<kiv::ModalEditorWindow> when([&](kiv::ModalEditorWindow &w) {
        title = w.getName().toStdString();
        juce::TextEditor &ed = w.getTextEditor();
        shown = ed.getText().toStdString();
        returnAddsLine = ed.getReturnKeyStartsNewLine();
        juce::String text = ed.getText();
        // Puts a new menu title line in front of the closing "#X end;". If that marker were
        // missing, replace() would change nothing and the last check would fail.
        ed.setText(text.replace("#X end;", "#X menutitle 5 Tools;\n#X end;"), true);
        w.getOkButton().triggerClick();
    });
    // The checks below rely on this call returning only after the editor has closed.
    object_method(&x->ob, gensym("dblclick"));
    ASSERT_TRUE(when.seen);
    EXPECT_EQ(title, "menubar script");
    EXPECT_TRUE(returnAddsLine);
    EXPECT_NE(shown.find("#X end;"), std::string::npos) << shown;
    // Reads the script back from the object, not from the editor, so it shows that the accepted
    // text was taken over.
    EXPECT_NE(kiv::menubar::scriptText(x).find("menutitle 5 Tools"), std::string::npos)
        << kiv::menubar::scriptText(x);
}

// The three dialogs run on the same `name` buffer, so the order of the blocks matters: the
// cancelled one must come first, while it still holds "bob".
TEST_F(Dialogs, NameAndPasswordCopiesAreCutToTheBuffers)
{
    char name[6] = "bob";
    char password[4] = "pw";
    auto typeAndPress = [](const char *n, const char *p, bool confirm) {
        // Copies the two pointers, not the texts, into the returned callback; string literals
        // outlive the dialog, but a temporary string would not.
        return [=](kiv::NameAndPasswordContentComponent &c) {
            EXPECT_EQ(c.getWidth(), 430);
            EXPECT_EQ(c.getHeight(), 220);
            EXPECT_EQ(c.nameEditor.getBounds(), juce::Rectangle<int>(180, 75, 230, 25));
            EXPECT_EQ(c.confirm.getButtonText(), "Connect");
            EXPECT_EQ(c.passwordEditor.getPasswordCharacter(), juce::juce_wchar(0x2022));
            c.nameEditor.setText(juce::String::fromUTF8(n), true);
            c.passwordEditor.setText(juce::String::fromUTF8(p), true);
            WindowHarness::pump(100); // the editors report their changes
            (confirm ? c.confirm : c.cancel).triggerClick();
        };
    };
    {
        // The field starts with the caller's text; cancelled: untouched.
        std::string shownName;
        WhenShown<kiv::NameAndPasswordContentComponent> when([&](kiv::NameAndPasswordContentComponent &c) {
            shownName = c.nameEditor.getText().toStdString();
            typeAndPress("zed", "zz", false)(c);
        });
        // Cancel answers 0, and "zed" and "zz" must not reach the buffers although they were
        // typed.
        EXPECT_EQ(jdialog_getnameandpassword(name, sizeof name, password, sizeof password), 0);
        ASSERT_TRUE(when.seen);
        EXPECT_EQ(shownName, "bob");
        EXPECT_STREQ(name, "bob");
        EXPECT_STREQ(password, "pw");
    }
    {
        // Longer than the buffers: cut, terminated, never inside a character.
        WhenShown<kiv::NameAndPasswordContentComponent> when(typeAndPress("alice-long", "s\xc3\xa9x", true));
        // `name` has 6 bytes: five letters and the terminator, so "alice-long" becomes "alice".
        // `password` has 4: "s" takes one byte and the accented letter two, which leaves room for
        // the terminator but not for "x".
        EXPECT_EQ(jdialog_getnameandpassword(name, sizeof name, password, sizeof password), 1);
        ASSERT_TRUE(when.seen);
        EXPECT_STREQ(name, "alice");
        EXPECT_STREQ(password, "s\xc3\xa9");
    }
    {
        // Two bytes of text fit beside the terminator, exactly one of the two accented letters
        // typed.
        char tiny[3] = "";
        WhenShown<kiv::NameAndPasswordContentComponent> when(typeAndPress("x", "\xc3\xa9\xc3\xa9", true));
        EXPECT_EQ(jdialog_getnameandpassword(name, sizeof name, tiny, sizeof tiny), 1);
        EXPECT_STREQ(tiny, "\xc3\xa9");
    }
    {
        // No buffers: the dialog still runs and answers.
        WhenShown<kiv::NameAndPasswordContentComponent> when(typeAndPress("a", "b", true));
        EXPECT_EQ(jdialog_getnameandpassword(nullptr, 0, nullptr, 0), 1);
        ASSERT_TRUE(when.seen);
    }
}

// Runs xdotool with the arguments (no shell); false when it fails.
bool xdotool(std::vector<std::string> args)
{
    // The pointers lead into `prog` and `args`, which both stay alive until the exec. The list
    // must end with a null pointer.
    std::vector<char *> argv;
    std::string prog = "xdotool";
    argv.push_back(prog.data());
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Returns only on failure. _exit() then ends the child without running the exit handlers
        // and stream flushes it copied from the test process.
        execvp("xdotool", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // True needs a normal exit with code 0; a child killed by a signal, or the 127 above, counts
    // as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Dialogs, TextTypedThroughTheXServerComesBack)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    // Both outlive the callback that uses them. `typed` is written by the thread and read after
    // the join, so it needs no lock.
    std::thread typist;
    bool typed = false;
    WhenShown<juce::AlertWindow> when([&](juce::AlertWindow &a) {
        // On X11 the native handle is the window's id, which xdotool takes as a decimal number.
        const std::string w = std::to_string(reinterpret_cast<uintptr_t>(a.getWindowHandle()));
        // The dialog's loop keeps running while the keys arrive.
        typist = std::thread([w, &typed] {
            // Each step runs only if the one before succeeded, so Return is not sent after failed
            // typing; the watchdog in WhenShown then ends the dialog.
            typed = xdotool({"windowfocus", "--sync", w}) && xdotool({"type", "--window", w, "hello kiv"}) &&
                    xdotool({"key", "--window", w, "Return"});
        });
    });
    char *text = nullptr;
    const long answer = jdialog_showtext("name it", "old text", 0, &text);
    // Joined before the ASSERTs, which can leave the function: destroying a thread that is still
    // joinable ends the whole process. If the dialog never showed, no thread was started.
    if (typist.joinable())
        typist.join();
    ASSERT_TRUE(when.seen);
    EXPECT_TRUE(typed);
    EXPECT_EQ(answer, 1);
    ASSERT_NE(text, nullptr);
    // "old text" is gone from the result: the typing replaces what the field opened with.
    EXPECT_STREQ(text, "hello kiv");
    sysmem_freeptr(text);
}

} // namespace

} // namespace KIV_TEST_UNIT
