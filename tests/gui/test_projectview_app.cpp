// The real application opening a patcher with a project view box and no
// project: the sample model's rows show in their colours and a real click on
// a row reaches the model, which prints it.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kivprocess.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;
using apptest::runTool;

TEST(ProjectViewApp, SampleRowsShowAndAClickReachesTheModel)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/projectview_sample.kivpat"}, d));

    apptest::TopWindow win;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(50);
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title == "projectview_sample")
                win = w;
    } while (!win.id && Clock::now() < deadline);
    ASSERT_NE(win.id, 0u) << kiv.err();
    // Saved at (20, 20), the box sits at the window's origin below the menu
    // bar, as large as the window; rows of 22: 0 PATCHERS, 1-3 its rows.
    const int menuBar = 24, x = win.x + 300, rowY = win.y + menuBar + 11;
    deadline = Clock::now() + std::chrono::seconds(20);
    while (screenPixel(x, rowY + 22) != 0xF3F6F9 && Clock::now() < deadline)
        kiv.readFor(20);
    EXPECT_EQ(screenPixel(x, rowY + 22), 0xF3F6F9) << std::hex << screenPixel(x, rowY + 22);
    EXPECT_EQ(screenPixel(x, rowY + 44), 0xFFFFFF) << std::hex << screenPixel(x, rowY + 44);
    // The header row carries its label: dark ink on its light gradient (the
    // disclosure triangle is a lighter grey).
    int ink = 0;
    for (int px = win.x + 20; px < win.x + 200; ++px)
        for (int py = rowY - 6; py <= rowY + 6; ++py) {
            const long p = screenPixel(px, py);
            ink += p >= 0 && ((p >> 16) & 255) < 110 && ((p >> 8) & 255) < 110 && (p & 255) < 110;
        }
    EXPECT_GT(ink, 15) << "no label on the header row";
    // Past where its saved width ended (at 380).
    EXPECT_EQ(screenPixel(win.x + 395, rowY + 22), 0xF3F6F9) << std::hex << screenPixel(win.x + 395, rowY + 22);

    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(x - 150), std::to_string(rowY + 44)}), 0);
    ASSERT_EQ(runTool({"xdotool", "click", "1"}), 0);
    deadline = Clock::now() + std::chrono::seconds(20);
    while (kiv.out().find("click on PATCHERS item index 1") == std::string::npos && Clock::now() < deadline)
        kiv.readFor(20);
    EXPECT_NE(kiv.out().find("click on PATCHERS item index 1"), std::string::npos) << kiv.out() << kiv.err();
    deadline = Clock::now() + std::chrono::seconds(20);
    while (screenPixel(x, rowY + 44) != 0x4688C5 && Clock::now() < deadline)
        kiv.readFor(20);
    EXPECT_EQ(screenPixel(x, rowY + 44), 0x4688C5) << "selected";

    ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
