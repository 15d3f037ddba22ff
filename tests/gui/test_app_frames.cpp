// The real application on a display of the test's own: a window is shown
// with its whole frame, title bar included, on the screen, with and without
// a window manager, and so is File > Open's dialog, which opens a file
// typed by its relative name at the first Return; a popup bubble with no
// compositing manager to blend it shows the canvas around its rounded body
// rather than a black rectangle.
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_session.h"
#include "desktop_session.h"
#include "kivprocess.h"
#include "kivtest.h"

// After the GUI library's headers (the precompiled ones): Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using apptest::ClientWindow;
using apptest::DesktopSession;

bool inDisplayPass()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

std::string write(const std::string &name, const std::string &text)
{
    const std::string path = kivtest::tempHome() + "/frames/" + name;
    kivtest::writeFile(path, text);
    return path;
}

// The borders the window manager put around a window (left, top), none
// without one.
std::pair<long, long> frameExtents(const std::string &display, unsigned long window)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return {0, 0};
    std::pair<long, long> out{0, 0};
    Atom atom = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (atom != None &&
        XGetWindowProperty(d, window, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && count == 4) {
            const auto *v = reinterpret_cast<unsigned long *>(data);
            out = {long(v[0]), long(v[2])};
        }
        XFree(data);
    }
    XCloseDisplay(d);
    return out;
}

struct DesktopRun {
    explicit DesktopRun(bool wm) : desktop(wm) {}
    ~DesktopRun()
    {
        if (started) {
            kiv.signal(SIGTERM);
            kiv.finish(30000);
        }
    }
    bool start(const std::vector<std::string> &args)
    {
        started = kiv.start(args, desktop.display());
        return started;
    }
    // The window of that title once it has kept its place for a few reads.
    std::optional<ClientWindow> settled(const std::string &title)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::optional<ClientWindow> last;
        int steady = 0;
        while (steady < 4 && Clock::now() < deadline) {
            kiv.readFor(50);
            std::optional<ClientWindow> now;
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title == title)
                    now = w;
            const bool same = now && last && now->x == last->x && now->y == last->y && now->height == last->height;
            steady = same ? steady + 1 : 0;
            last = now;
        }
        return steady >= 4 ? last : std::nullopt;
    }
    DesktopSession desktop;
    apptest::KivProcess kiv;
    bool started = false;
};

TEST(WindowFrames, AWindowIsShownWithItsTitleBarOnTheScreen)
{
    if (!inDisplayPass())
        GTEST_SKIP() << "no display";
    const bool haveWm = std::system("command -v openbox >/dev/null 2>&1") == 0;
    // A patcher saved so high that its menu bar, above the canvas, would
    // start above the screen.
    const std::string high = write("high.kivpat", R"({"patcher":{"rect":[40,5,300,150],"boxes":[],"lines":[]}})");
    const std::string notes = write("notes.txt", "some notes\n");
    struct Case {
        bool wm;
        std::string file, title;
    } cases[] = {
        {false, high, "high"},
        {true, high, "high"},
        {true, notes, "notes.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title + (c.wm ? " with openbox" : " bare"));
        if (c.wm && !haveWm)
            continue;
        DesktopRun run(c.wm);
        ASSERT_FALSE(run.desktop.display().empty());
        ASSERT_TRUE(run.start({c.file}));
        const auto w = run.settled(c.title);
        ASSERT_TRUE(w) << run.kiv.err();
        const auto [left, top] = frameExtents(run.desktop.display(), w->id);
        if (c.wm)
            EXPECT_GT(top, 0) << "a managed window has a title bar";
        EXPECT_GE(w->x - left, 0) << w->x << "," << w->y << " under a frame of " << left << "," << top;
        EXPECT_GE(w->y - top, 0) << w->x << "," << w->y << " under a frame of " << left << "," << top;
    }
}

// Under a window manager, a quick click on the File title of a fresh window,
// the console open beside it, opens that menu, and the window manager's
// bringing the window forward (a configure event repeating its place) leaves
// it open: its first item, New Text Window, is then chosen with the keys.
TEST(WindowFrames, AQuickClickOnATitleOfAFreshWindowKeepsItsMenuOpen)
{
    if (!inDisplayPass())
        GTEST_SKIP() << "no display";
    if (std::system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openbox";
    const std::string file = write("fresh.kivpat", R"({"patcher":{"rect":[40,60,460,300],"boxes":[],"lines":[]}})");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        // A home never used before: the console opens beside the patcher.
        const std::string home = kivtest::tempHome() + "/frames/home" + std::to_string(round);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        DesktopRun run(true);
        ASSERT_FALSE(run.desktop.display().empty());
        run.started = run.kiv.start({file}, run.desktop.display(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
        ASSERT_TRUE(run.started);
        const auto w = run.settled("fresh");
        ASSERT_TRUE(w && run.settled("Kiv")) << run.kiv.err();
        // "File" is the second title.
        ASSERT_TRUE(run.desktop.moveAndClick(w->x + 69, w->y + 12));
        ASSERT_TRUE(apptest::waitReading(run.kiv, [&] { return run.desktop.focusIn(w->id); }));
        ASSERT_TRUE(run.desktop.key("Down"));
        ASSERT_TRUE(run.desktop.key("Return"));
        EXPECT_TRUE(apptest::waitForWindow(run.kiv, run.desktop, "Untitled", 10)) << run.kiv.err();
    }
}

// Under a window manager File > Open's dialog has a frame and a title, its
// name field takes what is typed, and a name relative to the folder shown
// (the working folder here), a folder in it, opens that file at the first
// Return.
TEST(WindowFrames, TheOpenDialogIsFramedAndOpensATypedRelativeNameAtOnce)
{
    if (!inDisplayPass())
        GTEST_SKIP() << "no display";
    if (std::system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openbox";
    const std::string opener = write("opener.kivpat", R"({"patcher":{"rect":[40,60,400,200],"boxes":[],"lines":[]}})");
    write("open/sub/target.kivpat", R"({"patcher":{"rect":[480,60,300,200],"boxes":[],"lines":[]}})");
    const std::string home = kivtest::tempHome() + "/frames/openhome";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    DesktopRun run(true);
    ASSERT_FALSE(run.desktop.display().empty());
    // The dialog starts in the working folder, which the child takes from here.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(kivtest::tempHome() + "/frames/open");
    run.started =
        run.kiv.start({opener}, run.desktop.display(), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
    std::filesystem::current_path(here);
    ASSERT_TRUE(run.started);
    const auto w = run.settled("opener");
    ASSERT_TRUE(w) << run.kiv.err();
    ASSERT_TRUE(apptest::waitReading(run.kiv, [&] { return run.desktop.focusIn(w->id); }));

    ASSERT_TRUE(run.desktop.key("ctrl+o"));
    const auto dialog = run.settled("Open");
    ASSERT_TRUE(dialog) << "no window titled Open; " << run.kiv.err();
    const auto [left, top] = frameExtents(run.desktop.display(), dialog->id);
    EXPECT_GT(top, 0) << "the dialog has a title bar";
    ASSERT_TRUE(apptest::waitReading(run.kiv, [&] { return run.desktop.focusIn(dialog->id); }));

    ASSERT_TRUE(run.desktop.type("sub/target.kivpat"));
    ASSERT_TRUE(run.desktop.key("Return"));
    EXPECT_TRUE(run.settled("target")) << run.kiv.err();
}

TEST(PopupBubble, WithoutACompositingManagerItShowsTheCanvasAroundIt)
{
    if (!inDisplayPass())
        GTEST_SKIP() << "no display";
    DesktopRun run(false);
    ASSERT_FALSE(run.desktop.display().empty());
    // A click on the preset's first slot sends 1 to the print box.
    const std::string file = write("bubble.kivpat", R"({"patcher":{"rect":[100,100,420,240],"bgcolor":[0.2,0.4,0.6,1.0],"boxes":[
 {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
 {"box":{"kivclass":"newobj","id":"store","text":"pack store 1","patching_rect":[10,40,80,22]}},
 {"box":{"kivclass":"preset","id":"pr","patching_rect":[300,10,100,40]}},
 {"box":{"kivclass":"newobj","id":"p","text":"print hello @popup 1","patching_rect":[60,150,140,22]}}],
 "lines":[{"patchline":{"source":["lb",0],"destination":["store",0]}},
          {"patchline":{"source":["store",0],"destination":["pr",0]}},
          {"patchline":{"source":["pr",1],"destination":["p",0]}}]}})");
    ASSERT_TRUE(run.start({file}));
    const auto w = run.settled("bubble");
    ASSERT_TRUE(w) << run.kiv.err();
    constexpr int kMenuBar = 24;
    ASSERT_TRUE(run.desktop.click(w->x + 305, w->y + kMenuBar + 15));
    // The bubble: a window of the process without a title.
    std::optional<ClientWindow> bubble;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!bubble && Clock::now() < deadline) {
        run.kiv.readFor(20);
        for (const auto &b : run.desktop.windows(run.kiv.pid()))
            if (b.title.empty() && b.width < w->width)
                bubble = b;
    }
    ASSERT_TRUE(bubble) << run.kiv.out() << run.kiv.err();
    // Its corners lie outside the rounded body: the canvas shows there once
    // the bubble has painted its body (darker than the canvas at its middle).
    const long canvas = 0x336699;
    auto painted = [&] {
        const long middle = run.desktop.pixel(bubble->x + bubble->width / 2, bubble->y + bubble->height / 2);
        return middle != canvas && middle >= 0 &&
               run.desktop.pixel(bubble->x, bubble->y) == canvas &&
               run.desktop.pixel(bubble->x + bubble->width - 1, bubble->y + bubble->height - 1) == canvas;
    };
    const auto shown = Clock::now() + std::chrono::seconds(10);
    while (!painted() && Clock::now() < shown)
        run.kiv.readFor(20);
    EXPECT_TRUE(painted()) << std::hex << "corner " << run.desktop.pixel(bubble->x, bubble->y) << ", middle "
                           << run.desktop.pixel(bubble->x + bubble->width / 2, bubble->y + bubble->height / 2);
}

} // namespace
