// The real application: a click on a preset slot sends its number to a print
// box whose popup is on; the number shows in a bubble window beside the print
// box, which goes once its 1.5 s and its fade-out have passed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kivprocess.h"

extern char **environ;

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;

using apptest::runTool;

// The process's shown windows other than the one titled `except`.
std::vector<apptest::TopWindow> others(apptest::KivProcess &kiv, const std::string &except)
{
    std::vector<apptest::TopWindow> out;
    for (const auto &w : apptest::shownTopWindows(kiv.pid()))
        if (w.title != except)
            out.push_back(w);
    return out;
}

TEST(PopupApp, AClickedPresetShowsItsNumberInABubbleByThePrintBoxThatGoesAfterItsDuration)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/print_popup.kivpat"}, d));

    // The patcher's window, in cascade slot 0 at (25, 25), its canvas below the menu bar.
    apptest::TopWindow win;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(50);
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title == "print_popup")
                win = w;
    } while (!win.id && Clock::now() < deadline);
    ASSERT_NE(win.id, 0u) << kiv.err();
    const int menuBar = 24, canvasX = win.x, canvasY = win.y + menuBar;
    // Painted: the print box's white fill.
    deadline = Clock::now() + std::chrono::seconds(20);
    while (screenPixel(canvasX + 170, canvasY + 151) != 0xFFFFFF && Clock::now() < deadline)
        kiv.readFor(20);

    ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    // Times count from before the click: a loaded machine only makes the bubble later.
    const auto clickedAt = Clock::now();
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(canvasX + 45), std::to_string(canvasY + 45),
                       "click", "1"}),
              0);
    std::vector<apptest::TopWindow> bubbles;
    deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(20);
        bubbles = others(kiv, "print_popup");
    } while (bubbles.empty() && Clock::now() < deadline);
    ASSERT_EQ(bubbles.size(), 1u) << kiv.out() << kiv.err();
    EXPECT_NE(kiv.out().find("clicked: 1"), std::string::npos) << kiv.out();

    // Right of the print box (40, 140 and its 3-unit margin; the box's width
    // fits its text, about 140), its arrow at the box's middle row.
    const apptest::TopWindow b = bubbles.front();
    EXPECT_GE(b.x, canvasX + 170);
    EXPECT_LE(b.x, canvasX + 200);
    EXPECT_LT(b.y, canvasY + 151);
    EXPECT_GT(b.y + b.height, canvasY + 151);
    // Its body's dark lower part, grey.
    long v = -1;
    deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(20);
        v = screenPixel(b.x + b.width - 8, b.y + b.height - 6);
    } while (!(v >= 0 && ((v >> 16) & 0xFF) < 92 && ((v >> 16) & 0xFF) == (v & 0xFF)) && Clock::now() < deadline);
    EXPECT_TRUE(v >= 0 && ((v >> 16) & 0xFF) < 92 && ((v >> 16) & 0xFF) == (v & 0xFF)) << std::hex << v;

    // Gone after 1.5 s and a 250 ms fade.
    deadline = Clock::now() + std::chrono::seconds(20);
    do
        kiv.readFor(20);
    while (!others(kiv, "print_popup").empty() && Clock::now() < deadline);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clickedAt).count();
    EXPECT_TRUE(others(kiv, "print_popup").empty());
    EXPECT_GE(after, 1500 + 150);

    ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
