// The real application on a desktop without a window manager: patchers
// named on the command line open in their own windows, cascaded; a help
// file opens at 100, 100; windows are titled by the view's title rule and
// show the patcher (background, box borders, cords) where the window and
// canvas coordinates put it; a click reaches a box's object; subpatcher
// windows open and hide; closing a top-level window frees its patcher.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "window_harness.h"

extern char **environ;

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;

// ---- patcher text ----

struct Box {
    std::string id, text;
    double x, y, w, h;
    std::string kivclass = "newobj";
    std::string extra; // more members, with their leading comma
};

struct Cord {
    std::string from;
    int outlet;
    std::string to;
    int inlet;
};

std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// attrs: the patcher's own members, e.g. R"("rect":[0,0,300,200])".
std::string patcherJson(const std::string &attrs, const std::vector<Box> &boxes, const std::vector<Cord> &cords = {})
{
    std::string s = "{" + attrs + R"(,"boxes":[)";
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box &b = boxes[i];
        s += std::string(i ? "," : "") + R"({"box":{"kivclass":")" + b.kivclass + R"(","id":")" + b.id + "\"";
        if (!b.text.empty())
            s += R"(,"text":")" + b.text + "\"";
        s += R"(,"patching_rect":[)" + num(b.x) + "," + num(b.y) + "," + num(b.w) + "," + num(b.h) + "]" + b.extra +
             "}}";
    }
    s += R"(],"lines":[)";
    for (size_t i = 0; i < cords.size(); ++i) {
        const Cord &c = cords[i];
        s += std::string(i ? "," : "") + R"({"patchline":{"source":[")" + c.from + "\"," +
             std::to_string(c.outlet) + R"(],"destination":[")" + c.to + "\"," + std::to_string(c.inlet) + "]}}";
    }
    return s + "]}";
}

std::string writePatcher(const std::string &name, const std::string &patcher)
{
    const std::string path = kivtest::tempHome() + "/windows/" + name;
    kivtest::writeFile(path, R"({"patcher":)" + patcher + "}\n");
    return path;
}

// ---- the running application ----

using apptest::runTool;

std::string hex(long rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06lX", rgb);
    return buf;
}

bool near(long rgb, int r, int g, int b, int tolerance)
{
    if (rgb < 0)
        return false;
    return std::abs(int((rgb >> 16) & 255) - r) <= tolerance && std::abs(int((rgb >> 8) & 255) - g) <= tolerance &&
           std::abs(int(rgb & 255) - b) <= tolerance;
}

struct AppWindows : ::testing::Test {
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d || !apptest::haveDisplay())
            GTEST_SKIP() << "no display";
        display = d;
        // The application is built from the same library: without a window
        // class in it, patchers cannot open windows yet.
        windowtest::startOnce();
        if (!class_findbyname(CLASS_NOBOX, gensym("jwind")))
            GTEST_SKIP() << "no window class in this build";
    }

    void TearDown() override
    {
        if (!started)
            return;
        // Quitting closes the windows left and ends with status 0.
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    }

    void start(const std::vector<std::string> &files)
    {
        ASSERT_TRUE(kiv.start(files, display));
        started = true;
    }

    // Waits until the application shows exactly n windows (or more when
    // atLeast); the windows by title.
    std::map<std::string, apptest::TopWindow> windows(size_t n, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // A window may still be placed after it maps, so wait for the
        // geometry to settle as well.
        auto geometry = [](const std::vector<apptest::TopWindow> &v) {
            std::vector<std::array<int, 4>> g;
            for (const auto &w : v)
                g.push_back({w.x, w.y, w.width, w.height});
            return g;
        };
        std::vector<apptest::TopWindow> shown;
        std::vector<std::array<int, 4>> last;
        int steady = 0;
        do {
            kiv.readFor(50);
            shown = apptest::shownTopWindows(kiv.pid());
            const auto g = geometry(shown);
            steady = (shown.size() == n && g == last) ? steady + 1 : 0;
            last = g;
        } while (steady < 3 && Clock::now() < deadline);
        std::map<std::string, apptest::TopWindow> byTitle;
        for (const auto &w : shown)
            byTitle[w.title] = w;
        EXPECT_EQ(shown.size(), n) << "titles: " << titles(shown) << "\n" << kiv.err();
        return byTitle;
    }

    static std::string titles(const std::vector<apptest::TopWindow> &shown)
    {
        std::string s;
        for (const auto &w : shown)
            s += "\"" + w.title + "\" at " + std::to_string(w.x) + "," + std::to_string(w.y) + "  ";
        return s;
    }

    static std::string titlesOf(const std::map<std::string, apptest::TopWindow> &shown)
    {
        std::vector<apptest::TopWindow> list;
        for (const auto &[title, w] : shown)
            list.push_back(w);
        return titles(list);
    }

    // One click through X at a screen point; the pointer comes from
    // elsewhere, so the window sees it enter.
    static void clickAt(int x, int y)
    {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", "0", "0"}), 0);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    }

    // Raises the window until it is the front-most of the process's windows:
    // the application may still be stacking the windows it opened.
    bool raise(unsigned long id, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (runTool({"xdotool", "windowraise", std::to_string(id)}) != 0)
                return false;
            kiv.readFor(100);
            const auto shown = apptest::shownTopWindows(kiv.pid());
            if (!shown.empty() && shown.back().id == id)
                return true;
        } while (Clock::now() < deadline);
        return false;
    }

    // Waits until standard output holds the text.
    bool printed(const std::string &text, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (kiv.out().find(text) == std::string::npos && Clock::now() < deadline)
            kiv.readFor(50);
        return kiv.out().find(text) != std::string::npos;
    }

    // The screen pixel at a canvas point of a window, once it satisfies the
    // test (painting may still be under way); the last value otherwise.
    template <typename Pred>
    long pixelWhen(const apptest::TopWindow &w, int cx, int cy, Pred ok, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        long p = -1;
        do {
            kiv.readFor(20);
            p = screenPixel(w.x + cx, w.y + kMenuBar + cy);
        } while (!ok(p) && Clock::now() < deadline);
        return p;
    }

    // Every window carries the application's menu bar above its canvas, at
    // the look-and-feel's default height; a cascaded window grows downwards.
    static constexpr int kMenuBar = 24;

    std::string display;
    apptest::KivProcess kiv;
    bool started = false;
};

TEST_F(AppWindows, PatchersOpenCascadedInTheirOwnWindowsTitledByTheirNames)
{
    std::vector<std::string> files;
    for (int i = 1; i <= 7; ++i) {
        // No saved position (x and y 0): the window takes a cascade slot and the saved size.
        std::string attrs = R"("rect":[0,0,300,200])";
        if (i == 3)
            attrs += R"(,"title":"Drei – Fenster")"; // a title of its own, not ASCII
        files.push_back(writePatcher("cascade" + std::to_string(i) + ".kivpat",
                                     patcherJson(attrs, {{"p", "print cascade", 20, 20, 100, 22}})));
    }
    start(files);
    auto shown = windows(7);
    ASSERT_EQ(shown.size(), 7u);
    // A patcher without a title of its own is titled by its name, the file's without the suffix.
    const std::string names[7] = {"cascade1", "cascade2", "Drei – Fenster", "cascade4",
                                  "cascade5", "cascade6", "cascade7"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(shown.count(names[i]), 1u) << titlesOf(shown);
        const apptest::TopWindow &w = shown[names[i]];
        const int slot = i % 6; // the seventh window shares slot 0 with the first
        EXPECT_EQ(w.x, 25 + 25 * slot);
        EXPECT_EQ(w.y, 25 + 25 * slot);
        EXPECT_EQ(w.width, 300);
        EXPECT_EQ(w.height, 200 + kMenuBar);
    }
}

// A window is made with its menu bar: it is shown at the size it keeps,
// not grown by the bar afterwards.
TEST_F(AppWindows, AWindowIsShownWithItsMenuBarAtTheSizeItKeeps)
{
    apptest::RootWatch watch;
    ASSERT_TRUE(watch.ok());
    start({writePatcher("barfirst.kivpat", patcherJson(R"("rect":[40,60,300,200])", {{"p", "print bar", 20, 20, 100, 22}}))});
    auto shown = windows(1);
    ASSERT_EQ(shown.count("barfirst"), 1u) << titlesOf(shown);
    const apptest::TopWindow &w = shown["barfirst"];
    EXPECT_EQ(w.height, 200 + kMenuBar);
    int seen = 0;
    for (const apptest::MappedSize &m : watch.mapped()) {
        if (m.id != w.id)
            continue;
        ++seen;
        EXPECT_EQ(m.mappedWidth, w.width);
        EXPECT_EQ(m.mappedHeight, w.height);
    }
    EXPECT_EQ(seen, 1);
}

TEST_F(AppWindows, TheWindowShowsThePatcherAndAClickReachesABoxObject)
{
    const std::string file = writePatcher(
        "shown.kivpat",
        patcherJson(R"("rect":[0,0,500,400],"bgcolor":[0.2,0.4,0.6,1.0])",
                    {{"top", "t b", 40, 40, 120, 22},
                     {"bottom", "print bottom", 40, 140, 120, 22},
                     {"lb", "loadbang", 400, 200, 80, 22},
                     {"store", "pack store 1", 400, 240, 80, 22},
                     {"pr", "", 250, 40, 100, 40, "preset"},
                     {"out", "print clicked", 250, 140, 100, 22},
                     {"bogus", "no_such_class_here", 40, 300, 160, 22}},
                    {{"top", 0, "bottom", 0}, {"lb", 0, "store", 0}, {"store", 0, "pr", 0}, {"pr", 1, "out", 0}}));
    start({file});
    auto shown = windows(1);
    ASSERT_EQ(shown.count("shown"), 1u);
    const apptest::TopWindow w = shown["shown"];
    EXPECT_EQ(w.x, 25);
    EXPECT_EQ(w.y, 25);

    // Flat areas only: the background, the middle row of the top box's
    // 3-unit border, its white fill right of the text.
    struct Row {
        const char *what;
        int cx, cy, r, g, b;
    } rows[] = {
        {"patcher bgcolor", 400, 300, 51, 102, 153},
        {"object-box border, middle row", 140, 41, 204, 214, 181},
        {"object-box fill", 150, 51, 255, 255, 255},
        // A box whose object could not be made: the placeholder colour
        // (.73 .62 .52 at alpha .35) over the background, not a white fill.
        {"placeholder fill", 190, 311, 98, 121, 145},
    };
    for (const Row &r : rows) {
        long p = pixelWhen(w, r.cx, r.cy, [&](long v) { return near(v, r.r, r.g, r.b, 0); });
        EXPECT_TRUE(near(p, r.r, r.g, r.b, 0)) << r.what << ": " << hex(p);
    }
    // The cord from the top box's left outlet runs down between the boxes:
    // default colour .8 .8 .8 at alpha .9 over the background.
    const int cr = int(std::lround(0.9 * 204 + 0.1 * 51)), cg = int(std::lround(0.9 * 204 + 0.1 * 102)),
              cb = int(std::lround(0.9 * 204 + 0.1 * 153));
    bool cord = false;
    for (int x = 38; x <= 70 && !cord; ++x)
        cord = near(screenPixel(w.x + x, w.y + kMenuBar + 100), cr, cg, cb, 2);
    EXPECT_TRUE(cord) << "no cord pixel on the row between the boxes";
    EXPECT_TRUE(near(screenPixel(w.x + 100, w.y + kMenuBar + 100), 51, 102, 153, 0)) << "beside the cord";

    // One click through X on the preset's first slot (stored at load): the
    // object recalls slot 1 and sends its number out.
    clickAt(w.x + 255, w.y + kMenuBar + 45);
    EXPECT_TRUE(printed("clicked: 1\n")) << kiv.out() << kiv.err();
}

TEST_F(AppWindows, HelpAndSubpatcherWindowsOpenAndClosingTheTopWindowFreesItsPatcher)
{
    // A help file: opened by name, it sits at 100, 100 whatever it saved.
    writePatcher("helpwin.kivhelp", patcherJson(R"("rect":[300,300,250,150])", {{"h", "print help", 20, 20, 80, 22}}));
    // The main patcher loads the help file and opens its subpatcher through
    // pcontrol; a click on its preset closes the subpatcher's window again.
    const std::string sub =
        patcherJson(R"("rect":[0,0,250,150])",
                    {{"in", "", 20, 10, 30, 30, "inlet"},
                     {"cb", "closebang", 20, 50, 80, 22},
                     {"cbp", "print subclosed", 20, 80, 100, 22},
                     {"fb", "freebang", 140, 50, 80, 22},
                     {"fbp", "print subfreed", 140, 80, 100, 22}},
                    {{"cb", 0, "cbp", 0}, {"fb", 0, "fbp", 0}});
    const std::string file = writePatcher(
        "main.kivpat",
        patcherJson(R"("rect":[0,0,500,300])",
                    {{"lb", "loadbang", 20, 20, 80, 22},
                     {"t", "t b b b", 20, 50, 80, 22},
                     {"store", "pack store 1", 120, 50, 80, 22},
                     {"help", "pack load helpwin.kivhelp", 120, 80, 180, 22},
                     {"open", "pack open", 20, 80, 80, 22},
                     {"pc", "pcontrol", 20, 140, 80, 22},
                     {"sub", "p sub", 20, 200, 80, 22, "newobj", R"(,"patcher":)" + sub},
                     // Right of where the subpatcher's and the help file's windows sit.
                     {"pr", "", 380, 5, 100, 40, "preset"},
                     {"tc", "t b", 380, 80, 60, 22},
                     {"close", "pack close", 380, 110, 80, 22},
                     {"fb", "freebang", 150, 200, 80, 22},
                     {"fbp", "print mainfreed", 150, 230, 100, 22}},
                    {{"lb", 0, "t", 0},
                     {"t", 2, "store", 0},
                     {"store", 0, "pr", 0},
                     {"t", 1, "help", 0},
                     {"t", 0, "open", 0},
                     {"help", 0, "pc", 0},
                     {"open", 0, "pc", 0},
                     {"pc", 0, "sub", 0},
                     {"pr", 1, "tc", 0},
                     {"tc", 0, "close", 0},
                     {"close", 0, "pc", 0},
                     {"fb", 0, "fbp", 0}}));
    start({file});
    auto shown = windows(3);
    ASSERT_EQ(shown.count("main"), 1u);
    ASSERT_EQ(shown.count("helpwin"), 1u);
    ASSERT_EQ(shown.count("[sub]"), 1u);
    EXPECT_EQ(shown["helpwin"].x, 100);
    // A placed window grows upwards by its menu bar: its canvas is at 100, 100.
    EXPECT_EQ(shown["helpwin"].y, 100 - kMenuBar);
    EXPECT_EQ(shown["main"].x, 25);
    EXPECT_EQ(shown["main"].y, 25);

    // Closing the subpatcher's window only hides it.
    const apptest::TopWindow main = shown["main"];
    // The main window first comes to the front (no window manager does it).
    ASSERT_TRUE(raise(main.id));
    clickAt(main.x + 385, main.y + kMenuBar + 10);
    EXPECT_TRUE(printed("subclosed: bang\n")) << kiv.out() << kiv.err();
    shown = windows(2);
    EXPECT_EQ(shown.count("[sub]"), 0u);
    EXPECT_EQ(kiv.out().find("subfreed"), std::string::npos) << "the hidden subpatcher lives on";

    // Closing the top-level window frees its patcher, the subpatcher with it.
    ASSERT_TRUE(apptest::askToClose(main.id));
    EXPECT_TRUE(printed("mainfreed: bang\n")) << kiv.out() << kiv.err();
    EXPECT_TRUE(printed("subfreed: bang\n")) << kiv.out() << kiv.err();
    shown = windows(1);
    EXPECT_EQ(shown.count("helpwin"), 1u);
}

} // namespace

} // namespace KIV_TEST_UNIT
