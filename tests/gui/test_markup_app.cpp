// The real application shows a markup box: its background exact at a flat
// point, the link's blue and the orange word's ink where the words are, one
// real click on the link printing its target, and hovering the link showing
// its tooltip window with its text, as a box's hint does.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kivprocess.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;
using apptest::runTool;

int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }

struct Ink {
    int count = 0;
    long sumX = 0, sumY = 0;
};

TEST(MarkupApp, StyledTextShowsAndALinkClickPrintsItsTarget)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/markup_link.kivpat"}, d));

    apptest::TopWindow win;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(50);
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title == "markup_link")
                win = w;
    } while (!win.id && Clock::now() < deadline);
    ASSERT_NE(win.id, 0u) << kiv.err();
    const int menuBar = 24, boxX = win.x + 20, boxY = win.y + menuBar + 20;

    // The background, exact, right of the text's one line.
    deadline = Clock::now() + std::chrono::seconds(20);
    while (screenPixel(boxX + 340, boxY + 70) != 0xFFFFCC && Clock::now() < deadline)
        kiv.readFor(20);
    ASSERT_EQ(screenPixel(boxX + 340, boxY + 70), 0xFFFFCC) << std::hex << screenPixel(boxX + 340, boxY + 70);

    // Blue ink (the link) left of orange ink (the last word).
    Ink blueInk, orangeInk;
    for (int y = boxY; y < boxY + 40; ++y)
        for (int x = boxX; x < boxX + 360; ++x) {
            const long p = screenPixel(x, y);
            Ink *ink = nullptr;
            if (red(p) < 90 && green(p) < 90 && blue(p) > 180)
                ink = &blueInk;
            else if (red(p) > 220 && green(p) > 90 && green(p) < 170 && blue(p) < 80)
                ink = &orangeInk;
            if (ink) {
                ++ink->count;
                ink->sumX += x;
                ink->sumY += y;
            }
        }
    ASSERT_GT(blueInk.count, 20);
    ASSERT_GT(orangeInk.count, 20);
    const int linkX = int(blueInk.sumX / blueInk.count), linkY = int(blueInk.sumY / blueInk.count);
    EXPECT_LT(linkX, orangeInk.sumX / orangeInk.count);

    // Hovering a box with a hint, then the link, shows a tooltip window
    // with dark text on its light ground.
    struct Hover {
        const char *what;
        int x, y;
    };
    for (const Hover &h : {Hover{"the print box's hint", boxX + 25, win.y + menuBar + 171}, Hover{"the link", linkX, linkY}}) {
        SCOPED_TRACE(h.what);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(h.x), std::to_string(h.y)}), 0);
        apptest::TopWindow tip;
        int ink = 0;
        bool ground = false;
        deadline = Clock::now() + std::chrono::seconds(20);
        do {
            kiv.readFor(20);
            tip = {};
            for (const auto &w : apptest::shownTopWindows(kiv.pid()))
                if (w.id != win.id)
                    tip = w;
            const long corner = tip.id ? screenPixel(tip.x + 1, tip.y + 1) : -1;
            ground = corner >= 0 && red(corner) > 200 && green(corner) > 200 && blue(corner) > 150;
            ink = 0;
            for (int y = tip.y; tip.id && y < tip.y + tip.height; ++y)
                for (int x = tip.x; x < tip.x + tip.width; ++x)
                    if (const long p = screenPixel(x, y); red(p) < 100 && green(p) < 100 && blue(p) < 100)
                        ++ink;
        } while (!(ground && ink >= 30) && Clock::now() < deadline);
        ASSERT_NE(tip.id, 0u) << "no tooltip window";
        EXPECT_TRUE(ground) << "no tooltip ground";
        EXPECT_GE(ink, 30) << "the tooltip shows no text";
    }

    ASSERT_EQ(runTool({"xdotool", "click", "1"}), 0);
    deadline = Clock::now() + std::chrono::seconds(20);
    while (kiv.out().find("print: doc") == std::string::npos && Clock::now() < deadline)
        kiv.readFor(20);
    EXPECT_NE(kiv.out().find("print: doc"), std::string::npos) << kiv.out() << kiv.err();

    ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
