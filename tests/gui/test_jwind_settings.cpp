// A patcher scripting its own window with `window`: words travel from the
// patcher through its view to the window object; flag words and geometry
// wait for `exec`, which rebuilds the native window once; the `get` words
// answer through the thispatcher object that asks; `savewindow` writes a
// script that restores the window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/core/kernel/binbuf_probe.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

extern "C" void thispatcher_initclass(void);

namespace {

using kiv::objsys::as_method;

// "wsettings_rec": logs every message it receives as one line of text.
struct Rec {
    t_object ob;
};
t_class *s_rec = nullptr;

std::vector<std::string> &recLog()
{
    static std::vector<std::string> log;
    return log;
}

void rec_anything(Rec *, symbol *s, long ac, t_atom *av)
{
    std::string line = s ? s->name : "";
    for (long i = 0; i < ac; ++i) {
        char buf[64];
        switch (atom_gettype(av + i)) {
        case A_LONG: std::snprintf(buf, sizeof buf, " %lld", (long long)atom_getlong(av + i)); break;
        case A_FLOAT: std::snprintf(buf, sizeof buf, " %g", atom_getfloat(av + i)); break;
        case A_SYM: std::snprintf(buf, sizeof buf, " %s", atom_getsym(av + i)->name); break;
        default: std::snprintf(buf, sizeof buf, " ?"); break;
        }
        line += buf;
    }
    recLog().push_back(line);
}

void *rec_new(symbol *, long, t_atom *) { return object_alloc(s_rec); }

void registerClasses()
{
    if (s_rec)
        return;
    thispatcher_initclass();
    s_rec = class_new("wsettings_rec", as_method(rec_new), nullptr, sizeof(Rec), nullptr, A_GIMME, 0);
    class_addmethod(s_rec, as_method(rec_anything), "anything", A_GIMME, 0);
    class_register(CLASS_BOX, s_rec);
}

// A thispatcher object whose left outlet goes to the recorder.
const char *kPatcher = R"({"patcher":{"rect":[40.0,60.0,400.0,300.0],"boxes":[
    {"box":{"kivclass":"newobj","id":"tp","text":"thispatcher","patching_rect":[20.0,20.0,80.0,22.0]}},
    {"box":{"kivclass":"newobj","id":"rec","text":"wsettings_rec","patching_rect":[20.0,80.0,100.0,22.0]}}],
    "lines":[{"patchline":{"source":["tp",0],"destination":["rec",0]}}]}})";

class WindowSettings : public windowtest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        registerClasses();
        recLog().clear();
        ASSERT_TRUE(h.open(kPatcher));
        ASSERT_NE(h.windowObject, nullptr) << "the view has no window object";
    }

    // `window WORDS...` sent to the patcher, as a patcher file or script does.
    void window(const std::string &words)
    {
        object_method_parse(h.patcher, gensym("window"), words.c_str(), nullptr);
    }

    // The same through the thispatcher object: it runs the message on the
    // main-thread queue, with its outlet published meanwhile.
    std::vector<std::string> ask(const std::string &words)
    {
        recLog().clear();
        t_object *tp = jbox_get_object(h.box("tp"));
        EXPECT_NE(tp, nullptr);
        object_method_parse(tp, gensym("window"), words.c_str(), nullptr);
        windowtest::WindowHarness::pumpUntil([] { return !recLog().empty(); });
        return recLog();
    }

    t_rect viewRect()
    {
        t_rect r{};
        EXPECT_EQ(patcherview_get_rect(h.view, &r), KERNEL_ERR_NONE);
        return r;
    }
};

TEST_F(WindowSettings, SizeAndNotitleWaitForOneRebuildAtExec)
{
    kiv::KivTopLevelWindow *w = h.window;
    const long before = kiv::KivTopLevelWindow::rebuildCount();
    window("size 100 100 500 400");
    window("notitle");
    windowtest::WindowHarness::pump(50);
    // Nothing happens before exec.
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before);
    EXPECT_EQ(w->noTitleBar, 0);
    EXPECT_NE(viewRect().x, 100.0);

    window("exec");
    windowtest::WindowHarness::pump(100);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 1);
    EXPECT_EQ(w->noTitleBar, 1);
    ASSERT_NE(w->getPeer(), nullptr);
    EXPECT_EQ(w->getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    const t_rect r = viewRect();
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{100, 100, 400, 300}));
    // No window manager: the window sits exactly there on the screen.
    EXPECT_EQ(w->getScreenBounds(), juce::Rectangle<int>(100, 100, 400, 300));
    EXPECT_TRUE(w->isShowing());

    // A second exec with nothing queued rebuilds nothing.
    window("exec");
    windowtest::WindowHarness::pump(50);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 1);
}

TEST_F(WindowSettings, FlagWordsRebuildOnceForTheWholeGroup)
{
    kiv::KivTopLevelWindow *w = h.window;
    const long before = kiv::KivTopLevelWindow::rebuildCount();
    window("flags nogrow float 5 notitle");
    window("exec");
    windowtest::WindowHarness::pump(100);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 1);
    // The 5 ended the list: notitle was never queued.
    EXPECT_EQ(w->noTitleBar, 0);
    EXPECT_EQ(w->floating, 1);
    EXPECT_FALSE(w->isResizable());
    // No floating window level on X11: a floating window is kept on top.
    EXPECT_TRUE(w->isAlwaysOnTop());

    // Four words that each rebuild the native window on their own.
    window("flags notitle hud noclose nominimize");
    window("exec");
    windowtest::WindowHarness::pump(100);
    EXPECT_EQ(kiv::KivTopLevelWindow::rebuildCount(), before + 2);
    EXPECT_EQ(w->noTitleBar, 1);
    EXPECT_EQ(w->hud, 1);
    EXPECT_EQ(w->hasClose, 0);
    EXPECT_EQ(w->hasMinimise, 0);
    EXPECT_TRUE(w->isShowing());
}

TEST_F(WindowSettings, GetWordsAnswerThroughTheAskingThispatcher)
{
    window("flags noclose nozoom");
    window("exec");
    windowtest::WindowHarness::pump(50);
    const t_rect r = viewRect();
    char size[128];
    std::snprintf(size, sizeof size, "window size %d %d %d %d", int(r.x), int(r.y), int(r.x) + int(r.width),
                  int(r.y) + int(r.height));
    EXPECT_EQ(ask("getsize"), std::vector<std::string>{size});
    EXPECT_EQ(ask("getflags"), std::vector<std::string>{"window flags grow noclose nozoom nofloat minimize"});
    EXPECT_EQ(ask("gettitle"), std::vector<std::string>{"window title"});
    const std::vector<std::string> canvas = ask("getvisiblecanvasrect");
    ASSERT_EQ(canvas.size(), 1u);
    EXPECT_EQ(canvas[0].rfind("window visiblecanvasrect ", 0), 0u) << canvas[0];

    // Sent to the patcher directly, no thispatcher is asking: no answer.
    recLog().clear();
    window("getsize");
    windowtest::WindowHarness::pump(50);
    EXPECT_TRUE(recLog().empty());
}

TEST_F(WindowSettings, RefusedWordsFromAPatcherPostAndChangeNothing)
{
    kiv::KivTopLevelWindow *w = h.window;
    const juce::Rectangle<int> bounds = w->getScreenBounds();
    kivtest::PostCapture capture;
    for (const char *words : {"frobnicate", "jw_exec", "grow", "size 100 100 50 400", "windowrect 0 10 10 10"})
        window(words);
    window("exec");
    windowtest::WindowHarness::pump(50);
    std::vector<std::string> errors;
    for (const auto &line : capture.lines())
        if (line.kind == 1)
            errors.push_back(line.text);
    EXPECT_EQ(errors, std::vector<std::string>(5, "patcher: window: bad arguments"));
    EXPECT_EQ(w->getScreenBounds(), bounds);
}

TEST_F(WindowSettings, ConstrainWordsSetTheResizeLimits)
{
    kiv::KivTopLevelWindow *w = h.window;
    window("constrain 10 10 20");
    const auto &c = w->constrainer;
    EXPECT_EQ((std::vector<int>{c.getMinimumWidth(), c.getMinimumHeight(), c.getMaximumWidth(), c.getMaximumHeight()}),
              (std::vector<int>{50, 50, 50, 32768}));

    // Content limits: the native frame is added (none without a window manager).
    window("constraincontent 100 120 640 40000");
    juce::BorderSize<int> frame;
    if (auto f = w->getPeer()->getFrameSizeIfPresent())
        frame = *f;
    EXPECT_EQ((std::vector<int>{c.getMinimumWidth(), c.getMinimumHeight(), c.getMaximumWidth(), c.getMaximumHeight()}),
              (std::vector<int>{100 + frame.getLeftAndRight(), 120 + frame.getTopAndBottom(),
                                640 + frame.getLeftAndRight(), 32768 + frame.getTopAndBottom()}));
}

// The script the window writes, replayed on another patcher's window, gives
// that window the same settings.
TEST_F(WindowSettings, SavedScriptRestoresTheWindow)
{
    window("flags nogrow noclose nozoom nominimize");
    window("constraincontent 100 120 640 480");
    window("size 120 140 520 440");
    window("exec");
    windowtest::WindowHarness::pump(100);

    void *b = binbuf_new();
    object_method(h.view, gensym("savewindow"), b, gensym("#Q"));
    const std::string text = bbtest::listing(b);
    EXPECT_EQ(text, "S:#Q S:window S:flags S:nogrow S:noclose S:nozoom S:nofloat S:menu S:nominimize ; "
                    "S:#Q S:window S:constraincontent L100 L120 L640 L480 ; "
                    "S:#Q S:window S:size L120 L140 L520 L440 ; "
                    "S:#Q S:window S:title ; S:#Q S:window S:exec ;");

    windowtest::WindowHarness other;
    ASSERT_TRUE(other.open(kPatcher));
    std::vector<t_atom> line;
    for (const t_atom &a : bbtest::atoms_of(b)) {
        if (a.a_type != A_SEMI) {
            line.push_back(a);
            continue;
        }
        // Without the receiver, as the patcher gets it.
        object_method_typed(other.patcher, gensym("window"), long(line.size() - 2), line.data() + 2, nullptr);
        line.clear();
    }
    freeobject(b);
    windowtest::WindowHarness::pump(100);
    EXPECT_FALSE(other.window->isResizable());
    EXPECT_EQ(other.window->hasClose, 0);
    EXPECT_EQ(other.window->hasZoom, 0);
    EXPECT_EQ(other.window->hasMinimise, 0);
    EXPECT_EQ(other.window->getScreenBounds(), juce::Rectangle<int>(120, 140, 400, 300));
    other.close();
}

// The real application on this display: a patcher file asks its window's
// size through thispatcher at load and prints what comes out, the same as
// a headless run prints.
TEST(WindowSettingsApp, GetsizeOfAPatcherFileComesOutOfThispatcher)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    const std::string file = std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/window_getsize.kivpat";
    kivtest::noConsoleAtStartup();
    const std::string cmd = "HOME='" + kivtest::tempHome() + "' DISPLAY='" + display + "' '" + KIV_BINARY +
                            "' -time=1500 '" + file + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, kivtest::readFile(std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/window_getsize.expected"));
}

} // namespace

} // namespace KIV_TEST_UNIT
