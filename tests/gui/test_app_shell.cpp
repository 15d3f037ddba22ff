// The application's shell as a user meets it, on a desktop without a window
// manager: the console opens at start-up, and always when nothing else does;
// closing the last window ends the run (a time limit keeps its own end);
// every menu title opens its menu on the first click, a menu with nothing in
// it shows no title, narrow windows keep every title reachable, and a title
// lit when a dialog opens is dark once it has closed with the pointer gone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_session.h"
#include "app_x11.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "window_harness.h"

extern char **environ;

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The bar's height and its titles, as the application shows them. These
// runs have no extras folder: the Extras menu has nothing in it and so no
// title.
constexpr int kBar = 24;
const std::vector<std::string> kTitles = {"Kiv", "File", "Edit", "Options", "Window", "Help"};

using apptest::runTool;

std::string patcher(int x, int y, int width, int height)
{
    return R"({"patcher":{"rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) +
           "," + std::to_string(height) +
           R"(],"boxes":[{"box":{"kivclass":"newobj","id":"p","text":"print shell","patching_rect":[20,20,100,22]}}],"lines":[]}})" +
           "\n";
}

struct AppShell : ::testing::Test {
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty() || !apptest::haveDisplay())
            GTEST_SKIP() << (why.empty() ? "no display" : why);
        display = std::getenv("DISPLAY");
        windowtest::startOnce();
        // The pointer starts away from every window (no --sync: it may be
        // there already, and xdotool then waits for a move that never comes).
        ASSERT_EQ(runTool({"xdotool", "mousemove", "1270", "790"}), 0);
    }

    void TearDown() override
    {
        if (started && !exited()) {
            kiv->signal(SIGTERM);
            EXPECT_EQ(kiv->finish(30000), 0) << kiv->err();
        }
    }

    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = kivtest::tempHome() + "/shell/" + name;
        kivtest::writeFile(path, text);
        return path;
    }

    void start(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        ASSERT_TRUE(kiv->start(args, display, env));
        started = true;
        startedAt = Clock::now();
    }

    // True once the process has ended (it is not reaped here).
    bool exited()
    {
        if (kiv->pid() <= 0)
            return true; // finished
        siginfo_t info{};
        return waitid(P_PID, id_t(kiv->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }

    bool waitFor(const std::function<bool()> &ok, int timeoutMs = 20000)
    {
        return apptest::waitReading(*kiv, ok, timeoutMs);
    }

    std::vector<apptest::TopWindow> shown() { return apptest::shownTopWindows(kiv->pid()); }

    // The shown window with the title, once it is there and keeps still.
    apptest::TopWindow window(const std::string &title)
    {
        const apptest::TopWindow found = apptest::steadyWindow(*kiv, title);
        EXPECT_NE(found.id, 0u) << "no window \"" << title << "\"; " << describe();
        return found;
    }

    // The patcher window with its menu bar in place: the bar can come after
    // the window first shows, and the window then grows upwards for it.
    apptest::TopWindow barred(const std::string &title, int contentHeight)
    {
        apptest::TopWindow found;
        const bool placed = waitFor([&] {
            found = {};
            for (const auto &w : shown())
                if (w.title == title && w.height == contentHeight + kBar)
                    found = w;
            return found.id != 0;
        });
        EXPECT_TRUE(placed) << "no window \"" << title << "\" with its bar; " << describe();
        return found;
    }

    // The windows shown beyond those named: open menus.
    std::vector<apptest::TopWindow> menus(const std::vector<unsigned long> &windows)
    {
        std::vector<apptest::TopWindow> out;
        for (const auto &w : shown())
            if (std::find(windows.begin(), windows.end(), w.id) == windows.end())
                out.push_back(w);
        return out;
    }

    std::string describe()
    {
        std::string s = "shown:";
        for (const auto &w : shown())
            s += " \"" + w.title + "\" " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
                 std::to_string(w.width) + "x" + std::to_string(w.height) + ";";
        return s + "\n" + kiv->err();
    }

    // The left edge and width of a title in a bar as wide as all of them.
    static std::pair<int, int> titleSpan(const std::string &title)
    {
        juce::MenuBarComponent bar;
        bar.setSize(2000, kBar);
        auto &lf = kiv::kivLookAndFeel();
        int x = 0;
        for (size_t i = 0; i < kTitles.size(); ++i) {
            const int w = lf.getMenuBarItemWidth(bar, int(i), juce::String(kTitles[i]));
            if (kTitles[i] == title)
                return {x, w};
            x += w;
        }
        return {-1, 0};
    }

    static void click(int x, int y)
    {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    }

    void clickTitle(const apptest::TopWindow &w, const std::string &title)
    {
        const auto [x, width] = titleSpan(title);
        ASSERT_GE(x, 0);
        click(w.x + x + width / 2, w.y + kBar / 2);
    }

    static void key(const std::string &keys) { ASSERT_EQ(runTool({"xdotool", "key", keys}), 0); }

    // The middle of the Cancel button of a file dialog on the screen, as the
    // dialog lays out its foot: the action's button (Open) at the right,
    // Cancel left of it, each as wide as its text needs.
    static std::pair<int, int> cancelCentre(const apptest::TopWindow &dialog)
    {
        constexpr int buttonHeight = 26;
        juce::TextButton open("Open"), cancel("Cancel");
        for (juce::TextButton *b : {&open, &cancel}) {
            b->setLookAndFeel(&kiv::kivLookAndFeel());
            b->changeWidthToFitText(buttonHeight);
            b->setLookAndFeel(nullptr);
        }
        return {dialog.x + dialog.width - 16 - (open.getWidth() + 16) - 16 - cancel.getWidth() / 2,
                dialog.y + dialog.height - 10 - buttonHeight / 2};
    }

    std::string display;
    std::unique_ptr<apptest::KivProcess> kiv = std::make_unique<apptest::KivProcess>();
    bool started = false;
    Clock::time_point startedAt;
};

TEST_F(AppShell, HelloShowsItsWindowAndTheConsoleAndClosingBothEndsTheRun)
{
    // A home never used before: every preference has its default.
    const fs::path home = fs::path(kivtest::tempHome()) / "fresh-home";
    fs::remove_all(home);
    fs::create_directories(home);
    start({std::string(KIV_TEST_SOURCE_DIR) + "/examples/hello.kivpat"},
          {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
    const apptest::TopWindow hello = window("hello");
    const apptest::TopWindow console = window("Kiv");
    ASSERT_NE(hello.id, 0u);
    ASSERT_NE(console.id, 0u);
    EXPECT_TRUE(waitFor([&] { return kiv->out().find("answer: 42") != std::string::npos; })) << kiv->out();

    ASSERT_TRUE(apptest::askToClose(hello.id));
    ASSERT_TRUE(waitFor([&] { return shown().size() == 1; })) << describe();
    EXPECT_FALSE(exited()) << "the console is still open";
    ASSERT_TRUE(apptest::askToClose(console.id));
    // Nothing else would end it: an exit at all is the close's doing.
    EXPECT_EQ(kiv->finish(20000), 0) << describe();
}

// A start with nothing to open would leave no window at all, hence no menu
// to open a file with and no way to quit: the console shows even with its
// preference off, closing it ends the run, and the preference stays off.
TEST_F(AppShell, AStartWithNoFileShowsTheConsoleEvenWithItsPreferenceOff)
{
    const fs::path home = fs::path(kivtest::tempHome()) / "console-off-home";
    const fs::path prefs = home / ".config/Orvanel/kivpreferences.kivpref";
    fs::remove_all(home);
    kivtest::writeFile(prefs.string(), R"({ "preferences" : { "kivatstartup" : 0 } })"
                                       "\n");
    start({}, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
    const apptest::TopWindow console = window("Kiv");
    ASSERT_NE(console.id, 0u);
    ASSERT_TRUE(apptest::askToClose(console.id));
    // Nothing else would end it: an exit at all is the close's doing.
    EXPECT_EQ(kiv->finish(20000), 0) << describe();
    started = false;
    const std::string text = kivtest::readFile(prefs.string());
    EXPECT_NE(text.find("\"kivatstartup\" : 0"), std::string::npos) << text;
}

// Closing the last window ends a run as "quit" does; a run with a time limit
// keeps going until its time is up.
TEST_F(AppShell, ClosingTheLastWindowEndsTheRunUnlessATimeLimitDoes)
{
    struct Case {
        std::vector<std::string> options;
        bool endsAtClose;
    };
    const std::string file = write("last.kivpat", patcher(60, 60, 400, 240));
    for (const Case &c : {Case{{}, true}, Case{{"-time=2500"}, false}}) {
        SCOPED_TRACE(c.options.empty() ? "no time limit" : c.options[0]);
        kiv = std::make_unique<apptest::KivProcess>();
        std::vector<std::string> args = c.options;
        args.push_back(file);
        start(args);
        const apptest::TopWindow w = window("last");
        ASSERT_NE(w.id, 0u);
        ASSERT_TRUE(apptest::askToClose(w.id));
        ASSERT_TRUE(waitFor([&] { return shown().empty(); })) << describe();
        if (c.endsAtClose) {
            EXPECT_EQ(kiv->finish(20000), 0) << describe();
        } else {
            // It ends at its time limit, counted from the end of the load.
            EXPECT_EQ(kiv->finish(20000), 0) << describe();
            EXPECT_GE(Clock::now() - startedAt, std::chrono::milliseconds(2500));
        }
        started = false;
    }
}

TEST_F(AppShell, AMenuWithNothingInItHasNoTitle)
{
    start({write("extras.kivpat", patcher(60, 60, 640, 300))});
    const apptest::TopWindow w = barred("extras", 300);
    ASSERT_NE(w.id, 0u);

    // No extras in this run: Help follows Window, and a click on it opens
    // the Help menu there, no blank strip.
    clickTitle(w, "Help");
    std::vector<apptest::TopWindow> open;
    ASSERT_TRUE(waitFor([&] { return (open = menus({w.id})).size() == 1; })) << describe();
    const auto [helpX, helpWidth] = titleSpan("Help");
    EXPECT_EQ(open[0].x, w.x + helpX) << describe();
    EXPECT_EQ(open[0].y, w.y + kBar);
    EXPECT_GT(open[0].height, 3 * 18) << "the Help menu's three items";
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return menus({w.id}).empty(); })) << describe();
}

// Help, opened with a click and closed with Escape, is lit under the
// pointer. File > Open's dialog (Ctrl+O) comes over the window, and a click
// on its Cancel button takes the pointer there: once the dialog has gone no
// title is lit, the pointer being elsewhere.
TEST_F(AppShell, ATitleLitWhenADialogOpensIsDarkOnceItClosesWithThePointerElsewhere)
{
    start({write("lit.kivpat", patcher(60, 60, 640, 300))});
    const apptest::TopWindow w = barred("lit", 300);
    ASSERT_NE(w.id, 0u);
    // Inside Help's title left of its text, and the bar right of every title.
    const auto [helpX, helpWidth] = titleSpan("Help");
    const auto help = [&, x = helpX] { return screenPixel(w.x + x + 3, w.y + 4); };
    const auto bar = [&] { return screenPixel(w.x + w.width - 10, w.y + 4); };
    ASSERT_TRUE(waitFor([&] { return help() >= 0 && help() == bar(); })) << "Help lit at first";

    clickTitle(w, "Help");
    ASSERT_TRUE(waitFor([&] { return menus({w.id}).size() == 1; })) << describe();
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return menus({w.id}).empty(); })) << describe();
    ASSERT_TRUE(waitFor([&] { return help() != bar(); })) << "Help not lit under the pointer";

    // Keys typed before the focus is back in the window would go elsewhere.
    ASSERT_TRUE(waitFor([&] { return apptest::focusIn(w.id); })) << "the window has no focus; " << describe();
    key("ctrl+o");
    const apptest::TopWindow dialog = window("Open");
    ASSERT_NE(dialog.id, 0u);
    const auto [x, y] = cancelCentre(dialog);
    click(x, y);
    ASSERT_TRUE(waitFor([&] { return menus({w.id}).empty(); })) << "the dialog stays; " << describe();
    EXPECT_TRUE(waitFor([&] { return help() == bar(); })) << std::hex << help() << " against the bar's " << bar();
}

TEST_F(AppShell, TheFirstClickOnATitleOfAnInactiveWindowOpensItsMenu)
{
    const std::string left = write("left.kivpat", patcher(40, 60, 400, 240));
    const std::string right = write("right.kivpat", patcher(500, 60, 400, 240));
    start({left, right});
    const apptest::TopWindow a = barred("left", 240);
    const apptest::TopWindow b = barred("right", 240);
    ASSERT_NE(a.id, 0u);
    ASSERT_NE(b.id, 0u);
    // The window opened last is the active one; one click on the other's
    // title opens its menu there.
    clickTitle(a, "Edit");
    std::vector<apptest::TopWindow> open;
    ASSERT_TRUE(waitFor([&] { return (open = menus({a.id, b.id})).size() == 1; })) << describe();
    const auto [editX, editWidth] = titleSpan("Edit");
    EXPECT_EQ(open[0].x, a.x + editX);
    EXPECT_EQ(open[0].y, a.y + kBar);
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return menus({a.id, b.id}).empty(); })) << describe();
}

// A quick click on a title of a fresh window, with the console open beside
// it: every click opens its menu, on every fresh start, after another menu
// closed and in the overflow title of a narrow window; Escape closes each.
// The press raises the patcher window over the console: that restack must
// not close the menu the press opens.
TEST_F(AppShell, EveryClickOnATitleOfAFreshWindowOpensItsMenu)
{
    const std::string wide = write("fresh.kivpat", patcher(60, 60, 640, 300));
    const std::string narrow = write("thin.kivpat", patcher(60, 60, 300, 200));
    apptest::TopWindow console;
    auto opens = [&](const apptest::TopWindow &w, const std::function<void()> &click) {
        click();
        std::vector<apptest::TopWindow> open;
        const bool shownOne = waitFor([&] { return (open = menus({w.id, console.id})).size() == 1; });
        EXPECT_TRUE(shownOne) << describe();
        if (!shownOne)
            return;
        EXPECT_EQ(open[0].y, w.y + kBar);
        key("Escape");
        EXPECT_TRUE(waitFor([&] { return menus({w.id, console.id}).empty(); })) << describe();
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        kiv = std::make_unique<apptest::KivProcess>();
        const bool thin = round == 3;
        // A home never used before: the console opens beside the patcher.
        const fs::path home = fs::path(kivtest::tempHome()) / ("fresh-click-" + std::to_string(round));
        fs::remove_all(home);
        fs::create_directories(home);
        start({thin ? narrow : wide}, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
        const apptest::TopWindow w = thin ? barred("thin", 200) : barred("fresh", 300);
        ASSERT_NE(w.id, 0u);
        console = window("Kiv");
        ASSERT_NE(console.id, 0u);
        if (thin) {
            opens(w, [&] { click(w.x + w.width - 6, w.y + kBar / 2); });
        } else {
            opens(w, [&] { clickTitle(w, "File"); });
            opens(w, [&] { clickTitle(w, "Help"); });
        }
        kiv->signal(SIGTERM);
        EXPECT_EQ(kiv->finish(30000), 0) << kiv->err();
        started = false;
    }
}

// A 300 px window cannot show every title: those that do not fit are under
// the overflow title at the bar's end, Window and Help among them. Window >
// Close All Windows, reached there, closes every window and so ends the run.
TEST_F(AppShell, ANarrowWindowKeepsWindowAndHelpReachable)
{
    start({write("narrow.kivpat", patcher(60, 60, 300, 200))});
    const apptest::TopWindow w = barred("narrow", 200);
    ASSERT_NE(w.id, 0u);
    ASSERT_EQ(w.width, 300);
    click(w.x + w.width - 6, w.y + kBar / 2);
    std::vector<apptest::TopWindow> open;
    ASSERT_TRUE(waitFor([&] { return (open = menus({w.id})).size() == 1; })) << describe();
    EXPECT_EQ(open[0].y, w.y + kBar);
    // Up from nothing: Help, the last; up again: Window, whose menu opens
    // to the right on its first item, Minimize; Close All Windows is the
    // eighth.
    for (const char *k : {"Up", "Up", "Right"})
        key(k);
    ASSERT_TRUE(waitFor([&] { return menus({w.id}).size() == 2; })) << describe();
    for (int i = 0; i < 7; ++i)
        key("Down");
    key("Return");
    EXPECT_EQ(kiv->finish(20000), 0) << describe();
}

} // namespace

} // namespace KIV_TEST_UNIT
