// The real application on a display of the test's own, with and without a
// window manager: subpatchers saved open open with their parent, a reopened
// subpatcher window comes back where it was closed, the console window's
// saved place survives restarts unchanged, and a popup bubble leaves the
// canvas under it as it was.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using apptest::ClientWindow;
using apptest::DesktopSession;

// Every patcher window carries the menu bar above its canvas.
constexpr int kMenuBar = 24;

// Returns the full path, ready to be passed as a program argument. The tests later find the main
// window by the file's name without its extension, so "visible.kivpat" is looked up as "visible".
std::string writePatcher(const std::string &name, const std::string &json)
{
    const std::string path = kivtest::tempHome() + "/places/" + name;
    kivtest::writeFile(path, json);
    return path;
}

// A home of the test's own, so that saved preferences start from nothing.
class ScopedHome {
public:
    // Changes the environment of the test process itself, so it must be built before the
    // application is started. The directory is worked out from tempHome() before HOME is replaced.
    explicit ScopedHome(const std::string &name) : dir_(kivtest::tempHome() + "/homes/" + name)
    {
        // Clears what an earlier run left under the same name; a directory that does not exist is
        // not an error here.
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/.config/Orvanel");
        // Both old values must be saved before the first setenv, or the destructor would put back
        // the test's own directory.
        save("HOME", home_);
        save("XDG_CONFIG_HOME", config_);
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
    }
    ~ScopedHome()
    {
        restore("HOME", home_);
        restore("XDG_CONFIG_HOME", config_);
    }
    std::string prefs() const { return dir_ + "/.config/Orvanel/kivpreferences.kivpref"; }

private:
    static void save(const char *name, std::optional<std::string> &slot)
    {
        // The value is copied because the pointer from getenv may not survive a later setenv. An
        // unset variable leaves the slot empty, which differs from a variable set to an empty
        // string.
        if (const char *v = getenv(name))
            slot = v;
    }
    static void restore(const char *name, const std::optional<std::string> &slot)
    {
        // A variable that was not set before is removed again rather than left as an empty string.
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    std::string dir_;
    std::optional<std::string> home_, config_;
};

// One run of the application on one display. The wait methods all poll: they call kiv.readFor to
// pass the time and take in output, then look at the windows or the text again until a deadline.
class Session {
public:
    explicit Session(bool wm) : desktop(wm) {}

    bool start(const std::vector<std::string> &args)
    {
        started = kiv.start(args, desktop.display());
        return started;
    }

    // Quits as a user does; the status.
    int quit()
    {
        // The -1 makes a check for status 0 fail when the application was not running.
        if (!started)
            return -1;
        // Cleared first, so that the destructor does not signal a process whose end has already
        // been collected.
        started = false;
        kiv.signal(SIGTERM);
        return kiv.finish(30000);
    }

    // Covers a test that leaves early through a failed ASSERT. The destructor's body runs before
    // the members go, so the application is told to quit while its display still exists.
    ~Session()
    {
        if (started)
            quit();
    }

    // The window of that title once it is shown and has kept its place for
    // a few reads (the application may still be placing it).
    std::optional<ClientWindow> settled(const std::string &title, int timeoutMs = 20000)
    {
        // The steady clock keeps the deadline unaffected by changes to the system time.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::optional<ClientWindow> last;
        int steady = 0;
        do {
            kiv.readFor(50);
            std::optional<ClientWindow> now;
            // If several windows carry the title, the last one listed is taken.
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title == title)
                    now = w;
            // Counts reads in a row that match the one before. The first sighting gives 0, so a
            // window needs five equal reads to reach 4; a move, a resize or a missing window
            // starts the count again.
            steady = now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                             now->height == last->height
                         ? steady + 1
                         : 0;
            // Stored even when empty, so a window that vanishes and returns is not compared with
            // its old place.
            last = now;
        } while (steady < 4 && Clock::now() < deadline);
        // A window that is shown but still moving at the deadline also gives nullopt.
        return steady >= 4 ? last : std::nullopt;
    }

    // Returns at the first read that does not list the title. With a timeout of 0 it looks exactly
    // once, which suits checking that a window did not open, provided the caller has already
    // waited for loading to get that far.
    bool gone(const std::string &title, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            kiv.readFor(50);
            bool shown = false;
            for (const auto &w : desktop.windows(kiv.pid()))
                shown = shown || w.title == title;
            if (!shown)
                return true;
        } while (Clock::now() < deadline);
        return false;
    }

    // Meant for failure messages. The test macros evaluate streamed text on failure, so the list
    // shows the windows at that moment.
    std::string titles()
    {
        std::string s;
        for (const auto &w : desktop.windows(kiv.pid()))
            s += "\"" + w.title + "\" at " + std::to_string(w.x) + "," + std::to_string(w.y) + "  ";
        return s;
    }

    // Searches everything in out(), so text that arrived before the call counts too. The search
    // after the loop catches text that came with the last read before the deadline.
    bool printed(const std::string &text, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (kiv.out().find(text) == std::string::npos && Clock::now() < deadline)
            kiv.readFor(50);
        return kiv.out().find(text) != std::string::npos;
    }

    // Polls until the test holds; false at the deadline.
    bool until(const std::function<bool()> &ok, int timeoutMs = 20000)
    {
        // The deadline is looked at between calls of ok, so a slow test can overrun it. With a
        // settled(..., 2000) inside, the wait may last about two seconds longer than timeoutMs.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            kiv.readFor(20);
            if (ok())
                return true;
        } while (Clock::now() < deadline);
        return false;
    }

    // Declared before kiv so that it is destroyed after it: members go in reverse order, and the
    // display must outlast the process that uses it.
    DesktopSession desktop;
    apptest::KivProcess kiv;
    bool started = false;
};

// Accepts an empty window because the waits that fill it can fail, and this text is printed in
// just those cases.
std::string where(const std::optional<ClientWindow> &w)
{
    return w ? std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->width) + "x" +
                   std::to_string(w->height)
             : std::string("not shown");
}

// These start their own X server, but like every display test they run in
// the display pass (a DISPLAY set): the sanitized pass, headless, is too slow
// for the window manager's answers they time.
bool inDisplayPass()
{
    // A DISPLAY that is set but empty counts as no display.
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

class WithAndWithoutWindowManager : public ::testing::TestWithParam<bool> {
protected:
    // A skip here returns at once and keeps the test's body from running.
    void SetUp() override
    {
        if (!inDisplayPass())
            GTEST_SKIP() << "no display";
        // Asked only for the variant with a window manager, so the bare one still runs on a
        // machine without openbox.
        if (GetParam() && system("command -v openbox >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openbox is not installed (scripts/setup.sh installs it)";
    }
};

// Gives the suffix of each test's name. Suffixes must differ between parameters and hold only
// letters, digits and underscores.
std::string managerName(const ::testing::TestParamInfo<bool> &info) { return info.param ? "openbox" : "bare"; }

// A preset whose first slot, stored at load, sends 1 when clicked: a click
// on it at canvas (5, 5) from its corner drives the patcher.
const char *kPresetBoxes = R"(
 {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
 {"box":{"kivclass":"newobj","id":"store","text":"pack store 1","patching_rect":[10,40,80,22]}},
 {"box":{"kivclass":"preset","id":"pr","patching_rect":[300,10,100,40]}},)";
// Goes with kPresetBoxes, whose ids it connects. Both texts end in a comma, so whoever uses them
// must add at least one more box and one more line to keep the JSON valid.
const char *kPresetLines = R"(
 {"patchline":{"source":["lb",0],"destination":["store",0]}},
 {"patchline":{"source":["store",0],"destination":["pr",0]}},)";

TEST_P(WithAndWithoutWindowManager, SubpatchersSavedOpenOpenWithTheirParentAndNewOnesOpen)
{
    Session s(GetParam());
    ASSERT_FALSE(s.desktop.display().empty());
    // Saved open; saved closed; saved open inside a bpatcher's patcher (the
    // bpatcher shows it itself); made by a script after loading.
    const std::string file = writePatcher("visible.kivpat", R"({"patcher":{"rect":[40,300,500,200],"boxes":[
 {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
 {"box":{"kivclass":"newobj","id":"mk","text":"pack script newdefault made 30 150 p made","patching_rect":[10,40,260,22]}},
 {"box":{"kivclass":"newobj","id":"tp","text":"thispatcher","patching_rect":[10,70,80,22]}},
 {"box":{"kivclass":"newobj","id":"open","text":"p shown","patching_rect":[300,10,80,22],
   "patcher":{"rect":[600,80,200,120],"visible":1,"boxes":[],"lines":[]}}},
 {"box":{"kivclass":"newobj","id":"shut","text":"p hidden","patching_rect":[300,40,80,22],
   "patcher":{"rect":[600,250,200,120],"boxes":[],"lines":[]}}},
 {"box":{"kivclass":"bpatcher","id":"bp","patching_rect":[300,80,150,80],"embed":1,
   "patcher":{"rect":[0,0,150,80],"boxes":[
     {"box":{"kivclass":"newobj","id":"in","text":"p inbp","patching_rect":[5,5,60,22],
       "patcher":{"rect":[600,420,200,120],"visible":1,"boxes":[],"lines":[]}}}],"lines":[]}}}],
 "lines":[{"patchline":{"source":["lb",0],"destination":["mk",0]}},
          {"patchline":{"source":["mk",0],"destination":["tp",0]}}]}})");
    ASSERT_TRUE(s.start({file}));
    ASSERT_TRUE(s.settled("visible")) << s.titles() << s.kiv.err();
    // A subpatcher's window is titled with its name in brackets: the box "p shown" gives
    // "[shown]".
    const auto shown = s.settled("[shown]");
    ASSERT_TRUE(shown) << s.titles();
    // At its saved rectangle: the canvas at 600, 80 below the menu bar.
    EXPECT_EQ(shown->x, 600);
    // The saved rectangle describes the canvas, so the window itself begins one menu bar higher:
    // 80 - 24 = 56.
    EXPECT_EQ(shown->y, 80 - kMenuBar);
    EXPECT_EQ(shown->width, 200);
    EXPECT_TRUE(s.settled("[made]")) << s.titles();
    // One look is enough here, because waiting for "[shown]" and "[made]" to settle has already
    // given these two time to appear.
    for (const char *title : {"[hidden]", "[inbp]"})
        EXPECT_TRUE(s.gone(title, 0)) << title << " opened: " << s.titles();
    EXPECT_EQ(s.quit(), 0) << s.kiv.err();
}

// Loadbang and the preset's click both reach the same "pack open" message, which goes through
// pcontrol into the subpatcher's inlet. Each step closes the window, reopens it with a click and
// compares the place with the one read just before closing.
TEST_P(WithAndWithoutWindowManager, AReopenedSubpatcherWindowComesBackWhereItWasClosed)
{
    Session s(GetParam());
    ASSERT_FALSE(s.desktop.display().empty());
    // Loading opens the subpatcher; a click on the preset opens it again.
    const std::string file = writePatcher("reopen.kivpat", std::string(R"({"patcher":{"rect":[30,60,420,200],"boxes":[)") +
                                                             kPresetBoxes + R"(
 {"box":{"kivclass":"newobj","id":"t","text":"t b","patching_rect":[300,80,40,22]}},
 {"box":{"kivclass":"newobj","id":"open","text":"pack open","patching_rect":[10,80,80,22]}},
 {"box":{"kivclass":"newobj","id":"pc","text":"pcontrol","patching_rect":[10,110,80,22]}},
 {"box":{"kivclass":"newobj","id":"sub","text":"p inner","patching_rect":[10,150,80,22],
   "patcher":{"rect":[520,120,240,150],"boxes":[{"box":{"kivclass":"inlet","id":"in","patching_rect":[20,10,30,30]}}],"lines":[]}}}],
 "lines":[)" + kPresetLines + R"(
 {"patchline":{"source":["lb",0],"destination":["open",0]}},
 {"patchline":{"source":["pr",1],"destination":["t",0]}},
 {"patchline":{"source":["t",0],"destination":["open",0]}},
 {"patchline":{"source":["open",0],"destination":["pc",0]}},
 {"patchline":{"source":["pc",0],"destination":["sub",0]}}]}})");
    ASSERT_TRUE(s.start({file}));
    auto main = s.settled("reopen");
    auto inner = s.settled("[inner]");
    ASSERT_TRUE(main && inner) << s.titles() << s.kiv.err();
    // The first time at the file's rectangle.
    EXPECT_EQ(inner->x, 520);
    EXPECT_EQ(inner->y, 120 - kMenuBar);

    // The preset's corner is at canvas 300, 10 and the click goes 5 inside it, below the menu bar.
    // For a parent at 60, 40 that is screen 365, 79, so the caller must pass the parent's present
    // place. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    auto reopen = [&](const ClientWindow &parent) {
        EXPECT_TRUE(s.desktop.click(parent.x + 305, parent.y + kMenuBar + 15));
        return s.settled("[inner]");
    };
    struct Step {
        const char *what;
        int innerX, innerY;       // where the user drags the subpatcher window first (-1: not moved)
        int parentX, parentY;     // where the parent is moved while it is closed (-1: not moved)
    } steps[] = {
        {"closed where it opened", -1, -1, -1, -1},
        {"moved, then closed", 610, 330, -1, -1},
        {"closed, then the parent moved", -1, -1, 60, 40},
    };
    // The steps build on each other: the third begins with the subpatcher window where the second
    // left it.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.innerX >= 0) {
            ASSERT_TRUE(s.desktop.move(inner->id, step.innerX, step.innerY));
            // Still the place before the move, since inner was read earlier. Copies are needed
            // because the wait below overwrites inner.
            const int x0 = inner->x, y0 = inner->y;
            ASSERT_TRUE(s.until(
                [&] {
                    // Waits for any change of place rather than for the exact target, so a window
                    // manager may shift the window a little. A step's target must therefore differ
                    // from the place the window already has.
                    inner = s.settled("[inner]", 2000);
                    return inner && (inner->x != x0 || inner->y != y0);
                }))
                << where(inner);
        }
        // Copied because inner is replaced when the window is reopened.
        const ClientWindow before = *inner;
        ASSERT_TRUE(s.desktop.askToClose(inner->id));
        // The old window must be gone before the click, or settled could find it and take it for
        // the reopened one.
        ASSERT_TRUE(s.gone("[inner]")) << s.titles();
        if (step.parentX >= 0) {
            const int x0 = main->x, y0 = main->y;
            ASSERT_TRUE(s.desktop.move(main->id, step.parentX, step.parentY));
            ASSERT_TRUE(s.until(
                [&] {
                    // main must be refreshed, since the next click is worked out from its place.
                    main = s.settled("reopen", 2000);
                    return main && (main->x != x0 || main->y != y0);
                }));
        }
        inner = reopen(*main);
        ASSERT_TRUE(inner) << s.titles() << s.kiv.err();
        // After the third step this also shows that the place is kept on the screen and not
        // relative to the parent, which has moved meanwhile.
        EXPECT_EQ(inner->x, before.x) << where(inner);
        EXPECT_EQ(inner->y, before.y) << where(inner);
        EXPECT_EQ(inner->width, before.width);
        EXPECT_EQ(inner->height, before.height);
    }
    EXPECT_EQ(s.quit(), 0) << s.kiv.err();
}

// The loadbang and the print box are inside the subpatcher, so the printed line proves that its
// contents were loaded and ran. No signal is sent; the run is expected to end by itself.
TEST(SubpatcherSavedOpen, AHeadlessRunLoadsItWithoutAWindow)
{
    const std::string file = writePatcher("visible_headless.kivpat", R"({"patcher":{"rect":[40,300,300,200],"boxes":[
 {"box":{"kivclass":"newobj","id":"open","text":"p shown","patching_rect":[10,10,80,22],
   "patcher":{"rect":[600,80,200,120],"visible":1,"boxes":[
     {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
     {"box":{"kivclass":"newobj","id":"p","text":"print inside","patching_rect":[10,40,80,22]}}],
   "lines":[{"patchline":{"source":["lb",0],"destination":["p",0]}}]}}}],"lines":[]}})");
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({"-nogui", "-time=200", file}));
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    EXPECT_NE(kiv.out().find("inside: bang\n"), std::string::npos) << kiv.out() << kiv.err();
}

// Reads the four numbers saved as "kivwindow_rect".
std::vector<double> savedConsoleRect(const std::string &prefs)
{
    // A plain text search, not a JSON parser: it takes the first "kivwindow_rect" and the first
    // bracket after it. Missing or broken input gives fewer than four numbers, which makes the
    // caller's comparison fail.
    const std::string text = kivtest::readFile(prefs);
    std::vector<double> r;
    const auto at = text.find("\"kivwindow_rect\"");
    if (at == std::string::npos)
        return r;
    const auto open = text.find('[', at);
    if (open == std::string::npos)
        return r;
    const char *p = text.c_str() + open + 1;
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        const double v = std::strtod(p, &end);
        // strtod leaves end at p when it finds no number, as at a "]" that comes too early.
        if (end == p)
            break;
        r.push_back(v);
        p = end;
        // strtod skips white space itself but stops at a comma. After 210 in "210, 170" this moves
        // p from the comma to the 1 of 170.
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return r;
}

TEST_P(WithAndWithoutWindowManager, TheConsoleWindowComesBackWhereItWasRunAfterRun)
{
    // Each variant has its own directory, so neither sees preferences saved by the other.
    ScopedHome home(GetParam() ? "console_wm" : "console_bare");
    kivtest::writeFile(home.prefs(), R"({"preferences": {"kivwindow_rect": [210, 170, 420, 260]}})");
    // A patcher that asks for the console as it loads.
    const std::string opener = writePatcher("console_opener.kivpat", R"({"patcher":{"rect":[40,560,200,120],"boxes":[
 {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
 {"box":{"kivclass":"newobj","id":"t","text":"t 1","patching_rect":[10,40,60,22]}},
 {"box":{"kivclass":"newobj","id":"s","text":"if $i1 then send kiv kivwindow","patching_rect":[10,70,180,22]}}],
 "lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},
          {"patchline":{"source":["t",0],"destination":["s",0]}}]}})");
    // Lives outside the loop, so runs 2 and 3 are compared with the place seen in run 1. An offset
    // added on each save or restore, such as a frame's height, would show up as drift.
    std::optional<ClientWindow> first;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Session s(GetParam());
        ASSERT_FALSE(s.desktop.display().empty());
        ASSERT_TRUE(s.start({opener}));
        const auto console = s.settled("Kiv");
        ASSERT_TRUE(console) << s.titles() << s.kiv.err();
        if (!first)
            first = console;
        EXPECT_EQ(console->x, first->x) << where(console);
        EXPECT_EQ(console->y, first->y) << where(console);
        // The preferences are read after the application has ended, so that anything it writes
        // while quitting is included.
        ASSERT_EQ(s.quit(), 0) << s.kiv.err();
        EXPECT_EQ(savedConsoleRect(home.prefs()), (std::vector<double>{210, 170, 420, 260}))
            << kivtest::readFile(home.prefs());
    }
    // The window's left edge and width are the saved rectangle's.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x, 210);
    EXPECT_EQ(first->width, 420);
}

// Each TEST_P of the fixture runs twice: false gives "bare" and true gives "openbox".
INSTANTIATE_TEST_SUITE_P(Desktop, WithAndWithoutWindowManager, ::testing::Values(false, true), managerName);

// Compares screen pixels in one area three times: plain before the click, changed while the bubble
// shows, and plain again afterwards.
TEST(PopupBubble, TheCanvasUnderItPaintsAgainWhenItGoes)
{
    if (!inDisplayPass())
        GTEST_SKIP() << "no display";
    Session s(false);
    ASSERT_FALSE(s.desktop.display().empty());
    const std::string file = writePatcher("popup.kivpat", std::string(R"({"patcher":{"rect":[100,100,420,240],"bgcolor":[0.2,0.4,0.6,1.0],"boxes":[)") +
                                                            kPresetBoxes + R"(
 {"box":{"kivclass":"newobj","id":"p","text":"print hello @popup 1","patching_rect":[60,150,140,22]}}],
 "lines":[)" + kPresetLines + R"(
 {"patchline":{"source":["pr",1],"destination":["p",0]}}]}})");
    ASSERT_TRUE(s.start({file}));
    const auto w = s.settled("popup");
    ASSERT_TRUE(w) << s.titles() << s.kiv.err();
    // Right of the print box, where its bubble shows; nothing else is drawn there.
    const int left = w->x + 205, top = w->y + kMenuBar + 135, right = w->x + 330, bottom = w->y + kMenuBar + 190;
    // The print box ends at canvas x 60 + 140 = 200, so the area starts 5 to its right. Every
    // third pixel each way is read, stopping at the first that differs. The colour is the
    // patcher's bgcolor in bytes: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, or 0x336699.
    auto background = [&] {
        for (int y = top; y < bottom; y += 3)
            for (int x = left; x < right; x += 3)
                if (s.desktop.pixel(x, y) != 0x336699)
                    return false;
        return true;
    };
    // The canvas may not be painted yet when the window has settled, so this waits. Without it, an
    // unpainted area could pass for the bubble below.
    ASSERT_TRUE(s.until(background)) << "the area is not the background before";
    ASSERT_TRUE(s.desktop.click(w->x + 305, w->y + kMenuBar + 15));
    // Checked before the bubble, so that a click that missed is told apart from a bubble that did
    // not show.
    ASSERT_TRUE(s.printed("hello: 1\n")) << s.kiv.out() << s.kiv.err();
    // The bubble shows over the area...
    ASSERT_TRUE(s.until([&] { return !background(); })) << "no bubble";
    // ...and goes after its 1.5 s and a fade of 0.25 s, leaving the background.
    EXPECT_TRUE(s.until(background))
        << "left behind at " << left << "," << top << ": " << std::hex << s.desktop.pixel(left + 60, top + 25);
    EXPECT_EQ(s.quit(), 0) << s.kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
