// Menu titles under a window manager, as a user meets them right after
// start-up: the pointer moves onto a title and presses at once, while the
// windows of the start are still taking the focus; every such click opens
// the title's menu.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "window_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBar = 24;
const std::vector<std::string> kTitles = {"Kiv", "File", "Edit", "Options", "Extras", "Window", "Help"};

// The left edge and width of a title in a bar as wide as all of them.
std::pair<int, int> titleSpan(const std::string &title)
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

TEST(AppMenusUnderAWindowManager, AClickRightAfterStartUpOpensTheTitlesMenu)
{
    if (const char *d = std::getenv("DISPLAY"); !d || !*d)
        GTEST_SKIP() << "no display";
    if (std::system("command -v openbox >/dev/null 2>&1") != 0 ||
        std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openbox or xdotool is not installed (scripts/setup.sh installs them)";
    windowtest::startOnce();
    const std::string patcher = std::string(KIV_TEST_SOURCE_DIR) + "/examples/midi.kivpat";
    for (const char *title : {"File", "Help", "Edit"}) {
        SCOPED_TRACE(title);
        apptest::DesktopSession desktop(true);
        ASSERT_FALSE(desktop.display().empty()) << "no display with a window manager";
        // A home never used before: the console opens beside the patcher.
        const fs::path home = fs::path(kivtest::tempHome()) / "menus-wm-home";
        fs::remove_all(home);
        fs::create_directories(home);
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start({patcher}, desktop.display(),
                              {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()}));
        // As soon as the window keeps its place (the window manager may
        // still move it once).
        apptest::ClientWindow w, last;
        int steady = 0;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (steady < 3 && Clock::now() < deadline) {
            kiv.readFor(20);
            w = {};
            for (const auto &c : desktop.windows(kiv.pid()))
                if (c.title == "midi")
                    w = c;
            steady = w.id && w.x == last.x && w.y == last.y ? steady + 1 : 0;
            last = w;
        }
        ASSERT_GE(steady, 3) << kiv.err();

        // At once, the pointer coming from elsewhere.
        const auto [x, width] = titleSpan(title);
        ASSERT_TRUE(desktop.click(w.x + x + width / 2, w.y + kBar / 2));
        bool open = false;
        deadline = Clock::now() + std::chrono::seconds(5);
        while (!open && Clock::now() < deadline) {
            kiv.readFor(20);
            for (const auto &c : desktop.windows(kiv.pid()))
                open = open || c.title == "menu";
        }
        EXPECT_TRUE(open) << "no menu under " << title;
        kiv.signal(SIGKILL);
        kiv.finish(10000);
    }
}

} // namespace
