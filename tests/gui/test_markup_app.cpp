// The real application shows a markup box: its background exact at a flat
// point, the link's blue and the orange word's ink where the words are, one
// real click on the link printing its target, and hovering the link showing
// its tooltip window with its text, as a box's hint does, and again once the
// pointer has left the window after the click and come back; a link in a
// tall line is followed where its text is drawn.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_session.h"
#include "app_x11.h"
#include "kivprocess.h"

long screenPixel(int x, int y);                                       // x11_screen.cpp
std::vector<long> screenPixels(int x, int y, int width, int height); // x11_screen.cpp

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

    // A tooltip window with dark text on its light ground, once one shows.
    const auto tipShows = [&] {
        apptest::TopWindow tip;
        int ink = 0;
        bool ground = false;
        const auto shown = Clock::now() + std::chrono::seconds(20);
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
        } while (!(ground && ink >= 30) && Clock::now() < shown);
        if (!tip.id)
            return ::testing::AssertionFailure() << "no tooltip window";
        if (!ground)
            return ::testing::AssertionFailure() << "no tooltip ground";
        if (ink < 30)
            return ::testing::AssertionFailure() << "the tooltip shows no text";
        return ::testing::AssertionSuccess();
    };

    // Hovering a box with a hint, then the link, shows a tooltip window.
    struct Hover {
        const char *what;
        int x, y;
    };
    for (const Hover &h : {Hover{"the print box's hint", boxX + 25, win.y + menuBar + 171}, Hover{"the link", linkX, linkY}}) {
        SCOPED_TRACE(h.what);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(h.x), std::to_string(h.y)}), 0);
        ASSERT_TRUE(tipShows());
    }

    ASSERT_EQ(runTool({"xdotool", "click", "1"}), 0);
    deadline = Clock::now() + std::chrono::seconds(20);
    while (kiv.out().find("print: doc") == std::string::npos && Clock::now() < deadline)
        kiv.readFor(20);
    EXPECT_NE(kiv.out().find("print: doc"), std::string::npos) << kiv.out() << kiv.err();

    // The click hid the tip. The pointer leaves the window and comes back
    // to the very spot it clicked: the link's tip shows again.
    ASSERT_TRUE(apptest::waitReading(kiv, [&] { return apptest::shownTopWindows(kiv.pid()).size() == 1; }))
        << "the tip stays after the click";
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(win.x + win.width + 150),
                       std::to_string(win.y + win.height + 100)}),
              0);
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(linkX), std::to_string(linkY)}), 0);
    EXPECT_TRUE(tipShows()) << "after the click";

    ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

// A link in a line made taller by a larger word is drawn on the line's
// bottom: the pointer over the lower half of its drawn text is the hand and
// a click there follows the link, while a click in the same line above the
// drawn text does not.
TEST(MarkupApp, ALinkInATallLineIsFollowedWhereItsTextIsDrawn)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    // The hand as this display shows it (X's cursor font, shape 60).
    const apptest::CursorImage hand = apptest::fontCursor(60);
    ASSERT_GT(hand.width, 0) << "no cursor image (the XFixes extension)";
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/markup_tall_link.kivpat"}, d));

    apptest::TopWindow win;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(50);
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title == "markup_tall_link")
                win = w;
    } while (!win.id && Clock::now() < deadline);
    ASSERT_NE(win.id, 0u) << kiv.err();
    const int menuBar = 24, boxX = win.x + 20, boxY = win.y + menuBar + 20, boxW = 360, boxH = 100;

    // A link's drawn text: its blue ink in a box.
    struct Box {
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
    };
    const auto blueIn = [](int x0, int y0, int w, int h) {
        Box b;
        const std::vector<long> pixels = screenPixels(x0, y0, w, h);
        if (pixels.size() != size_t(w) * size_t(h))
            return b;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (const long p = pixels[size_t(y - y0) * size_t(w) + size_t(x - x0)];
                    red(p) < 90 && green(p) < 90 && blue(p) > 180) {
                    ++b.count;
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                }
        return b;
    };
    Box link, end;
    deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(20);
        link = blueIn(boxX, boxY, boxW, boxH);
        end = blueIn(boxX, boxY + 120, 200, 30);
    } while ((link.count < 20 || end.count < 10) && Clock::now() < deadline);
    ASSERT_GE(link.count, 20) << "no link shown";
    ASSERT_GE(end.count, 10) << "the second box's link is not shown";
    const int inkTop = link.top, inkBottom = link.bottom;
    // The larger word makes the line: the link's text sits well below its top.
    ASSERT_GT(inkTop - boxY, 30) << "the link is not drawn on the bottom of a tall line";
    const int linkX = (link.left + link.right) / 2, lowerHalf = inkTop + (inkBottom - inkTop) * 3 / 4;

    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(linkX), std::to_string(lowerHalf)}), 0);
    apptest::CursorImage shown;
    deadline = Clock::now() + std::chrono::seconds(20);
    do {
        kiv.readFor(20);
        shown = apptest::shownCursor();
    } while (!(shown == hand) && Clock::now() < deadline);
    EXPECT_TRUE(shown == hand) << "the pointer over the link's text is not the hand";

    ASSERT_EQ(runTool({"xdotool", "click", "1"}), 0);
    deadline = Clock::now() + std::chrono::seconds(20);
    while (kiv.out().find("print: doc") == std::string::npos && Clock::now() < deadline)
        kiv.readFor(20);
    EXPECT_NE(kiv.out().find("print: doc"), std::string::npos) << kiv.out() << kiv.err();

    // In the same line above the drawn text: nothing. The second box's link,
    // clicked next, tells when that click has been handled.
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(linkX), std::to_string(boxY + 4), "click",
                       "1"}),
              0);
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string((end.left + end.right) / 2),
                       std::to_string((end.top + end.bottom) / 2), "click", "1"}),
              0);
    deadline = Clock::now() + std::chrono::seconds(20);
    while (kiv.out().find("print: end") == std::string::npos && Clock::now() < deadline)
        kiv.readFor(20);
    ASSERT_NE(kiv.out().find("print: end"), std::string::npos) << kiv.out() << kiv.err();
    const std::string out = kiv.out();
    EXPECT_EQ(out.find("print: doc"), out.rfind("print: doc")) << "a click above the link's text followed it\n" << out;

    ASSERT_EQ(runTool({"xdotool", "mousemove", "0", "0"}), 0);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
