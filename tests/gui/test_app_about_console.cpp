// The about box and the console in the real application on a display of the
// test's own, worked with real X events: the about box has a title and shows
// its top line whole; the console shows a poster's name whole, shows its "#"
// column from the header's menu, and goes back to time order after a sort;
// a column lit under the header's menu is dark once the menu and the
// pointer have gone; under a window manager the header's menu of a console
// without the focus stays open for a choice.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_session.h"
#include "desktop_session.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;
using apptest::ClientWindow;

class AppAboutConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty())
            GTEST_SKIP() << why;
    }
    // On a display of its own, under the openbox window manager when asked.
    bool start(const std::string &patcher, bool windowManager = false)
    {
        const std::string file = kivtest::tempHome() + "/aboutconsole.kivpat";
        kivtest::writeFile(file, patcher);
        desktop.emplace(windowManager);
        return !desktop->display().empty() && kiv.start({file}, desktop->display());
    }
    static bool light(long p) { return p >= 0 && ((p >> 16) & 0xff) >= 180 && ((p >> 8) & 0xff) >= 180 && (p & 0xff) >= 180; }
    // Whether the point is darker than its neighbours left and right: a grid line.
    bool gridLineAt(int x, int y) const
    {
        const auto grey = [&](int at) { return desktop->pixel(at, y) & 0xff; };
        return grey(x) + 8 < grey(x - 2) && grey(x) + 8 < grey(x + 2);
    }
    bool waitFor(const std::function<bool()> &done, int seconds)
    {
        for (const auto deadline = Clock::now() + std::chrono::seconds(seconds); Clock::now() < deadline;) {
            kiv.readFor(50);
            if (done())
                return true;
        }
        return false;
    }
    bool showing(unsigned long id) { return apptest::shownWindow(kiv, *desktop, id); }

    // The console of consolePatcher(), once it shows its rows: the window
    // may still move onto the screen after it first shows, so its place is
    // read again while they are awaited.
    ::testing::AssertionResult consoleShown()
    {
        console = apptest::waitForWindow(kiv, *desktop, "Kiv");
        if (!console)
            return ::testing::AssertionFailure() << "no console\n" << kiv.err();
        const bool shown = waitFor(
            [&] {
                for (const auto &w : desktop->windows(kiv.pid()))
                    if (w.id == console->id)
                        console = w;
                return pinkAt(0) && !pinkAt(1) && !pinkAt(2);
            },
            20);
        if (!shown)
            return ::testing::AssertionFailure() << std::hex << rowColour(0) << " " << rowColour(1) << " "
                                                 << rowColour(2) << "\n" << kiv.out() << kiv.err();
        return ::testing::AssertionSuccess();
    }
    // Menu bar 24, header 22, rows of 19.
    static constexpr int kHeader = 24, kRows = 24 + 22, kRow = 19;
    // Near the right edge (of the window or of the 1024 pixels wide screen),
    // past the messages' text.
    long rowColour(int row) const
    {
        return desktop->pixel(std::min(console->x + console->width, 1024) - 30,
                              console->y + kRows + kRow * row + kRow / 2);
    }
    bool pinkAt(int row) const
    {
        const long p = rowColour(row);
        return p >= 0 && ((p >> 16) & 0xff) > 0xe0 && ((p >> 8) & 0xff) < 0xd0;
    }
    int emptyRowY() const { return console->y + kRows + 10 * kRow; }

    // Whether a column of the header is lit: the light blue of the column
    // under the pointer over the header's grey.
    bool headerLit() const
    {
        const int y = console->y + kHeader + 4;
        for (int x = console->x + 2; x < std::min(console->x + console->width, 1024) - 2; ++x)
            if (const long p = desktop->pixel(x, y); p >= 0 && (p & 0xff) > ((p >> 16) & 0xff) + 10)
                return true;
        return false;
    }

    // One right click on the header, that far from the console's left edge,
    // opens its menu (then whileOpen, when given, must hold); one click on
    // its "#" shows the hidden "#" column: a column's edge appears 35 pixels
    // from the left, in the empty rows too.
    ::testing::AssertionResult hashColumnFromTheHeadersMenu(int at, const std::function<bool()> &whileOpen = {})
    {
        const int x = console->x, y = console->y;
        if (gridLineAt(x + 34, emptyRowY()))
            return ::testing::AssertionFailure() << "a \"#\" column before the menu";
        if (apptest::xdotoolOn(*desktop, {"mousemove", "--sync", std::to_string(x + at),
                                          std::to_string(y + kHeader + 11), "click", "3"}) != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        std::optional<ClientWindow> menu;
        waitFor(
            [&] {
                for (const auto &w : desktop->windows(kiv.pid()))
                    if (w.id != console->id && w.y > y && w.y < y + 60 && w.height < 200)
                        menu = w;
                return bool(menu);
            },
            20);
        if (!menu)
            return ::testing::AssertionFailure() << "no menu";
        if (whileOpen && !whileOpen())
            return ::testing::AssertionFailure() << "not so while the menu is open";
        apptest::waitUntilMenuTakesChoices(kiv, Clock::now());
        if (!showing(menu->id))
            return ::testing::AssertionFailure() << "the menu closed by itself";
        // Its items: the two auto-size items, a separator, "#" and "Object".
        desktop->moveAndClick(menu->x + 30, menu->y + menu->height - 32);
        if (!waitFor([&] { return gridLineAt(x + 34, emptyRowY()); }, 20))
            return ::testing::AssertionFailure() << "no \"#\" column";
        return ::testing::AssertionSuccess();
    }

    std::optional<apptest::DesktopSession> desktop;
    apptest::KivProcess kiv;
    std::optional<ClientWindow> console;
};

TEST_F(AppAboutConsole, TheAboutBoxHasATitleAndShowsItsTopLineWhole)
{
    ASSERT_TRUE(start(apptest::kivMessagesPatcher({"about"})));
    const std::optional<ClientWindow> about = apptest::waitForWindow(kiv, *desktop, "About Kiv");
    ASSERT_TRUE(about) << kiv.err();
    // The canvas starts below the menu bar, where the dark picture does.
    int top = -1;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20); top < 0 && Clock::now() < deadline;) {
        kiv.readFor(100);
        for (int y = about->y; y < about->y + 60 && top < 0; ++y)
            if (const long p = desktop->pixel(about->x + 5, y); p >= 0 && (p & 0xff) < 80 && y > about->y + 10)
                top = y;
    }
    ASSERT_GE(top, 0) << "no picture below the menu bar";
    // The rows holding text of the version line (left) and of the button
    // (right). Both are of one font: the button's descenders ("pp", "y")
    // reach as low as the version's parentheses unless its box cuts them.
    const auto lowestInk = [&](int x0, int x1) {
        int lowest = -1;
        for (int y = top; y < top + 30; ++y)
            for (int x = about->x + x0; x < about->x + x1; ++x)
                if (light(desktop->pixel(x, y)))
                    lowest = y;
        return lowest;
    };
    int version = -1, button = -1;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20);
         (version < 0 || button < 0) && Clock::now() < deadline;) {
        kiv.readFor(100);
        version = lowestInk(17, 237);
        button = lowestInk(265, 495);
    }
    ASSERT_GE(version, 0);
    EXPECT_GE(button, version) << "the button's text is cut at its box's bottom";
}

// Posts in time order: an error from a loadbang (a pink row), then "zzz: 1"
// and "greeting: 1" (plain rows).
std::string consolePatcher()
{
    return apptest::kivMessagesPatcher(
        {"kivwindow"},
        R"({"box":{"kivclass":"newobj","id":"t3","text":"t 1 1 1","patching_rect":[300,10,80,22]}},)"
        R"({"box":{"kivclass":"newobj","id":"bad","text":"if $i1 then bar","patching_rect":[300,40,120,22]}},)"
        R"({"box":{"kivclass":"newobj","id":"victim","text":"loadbang","patching_rect":[300,70,60,22]}},)"
        R"({"box":{"kivclass":"newobj","id":"pz","text":"print zzz","patching_rect":[400,40,80,22]}},)"
        R"({"box":{"kivclass":"newobj","id":"pg","text":"print greeting","patching_rect":[400,70,100,22]}},)"
        R"({"box":{"kivclass":"newobj","id":"lb2","text":"loadbang","patching_rect":[300,100,60,22]}},)",
        R"({"patchline":{"source":["lb2",0],"destination":["t3",0]}},)"
        R"({"patchline":{"source":["t3",2],"destination":["bad",0]}},)"
        R"({"patchline":{"source":["bad",0],"destination":["victim",0]}},)"
        R"({"patchline":{"source":["t3",1],"destination":["pz",0]}},)"
        R"({"patchline":{"source":["t3",0],"destination":["pg",0]}},)");
}

TEST_F(AppAboutConsole, TheConsoleShowsNamesWholeShowsItsHashColumnAndSortsBackToTimeOrder)
{
    ASSERT_TRUE(start(consolePatcher()));
    ASSERT_TRUE(consoleShown());
    const int x = console->x, y = console->y;
    // The rightmost dark pixel of the third row's Object cell ("greeting").
    const auto inkRightOfThirdName = [&] {
        int right = -1;
        for (int px = x + 2; px < x + 98; ++px)
            for (int py = y + kRows + 2 * kRow + 3; py < y + kRows + 3 * kRow - 3; ++py)
                if (const long p = desktop->pixel(px, py); p >= 0 && (p & 0xff) < 0x80)
                    right = px - x;
        return right;
    };
    int inkRight = -1;
    ASSERT_TRUE(waitFor([&] { return (inkRight = inkRightOfThirdName()) > 30; }, 20)) << "no name in the third row";
    // "greeting" ends well inside its column, whose edge is a grid line in
    // the empty rows: a name cut to fit ends in an ellipsis at the edge.
    int edge = -1;
    for (int px = x + 20; px < x + 400 && edge < 0; ++px)
        if (gridLineAt(px, emptyRowY()))
            edge = px - x;
    ASSERT_GT(edge, 0) << "no column edge";
    EXPECT_LT(inkRight + 8, edge) << "the name is cut with an ellipsis";

    ASSERT_TRUE(hashColumnFromTheHeadersMenu(40));

    // Sorting by the Object column puts the error (of "loadbang") after
    // "greeting"; Edit > Sort by Time puts it back first.
    ASSERT_TRUE(desktop->click(x + 35 + 50, y + kHeader + 11));
    ASSERT_TRUE(waitFor([&] { return !pinkAt(0) && pinkAt(1); }, 20)) << "not sorted by name";
    ASSERT_TRUE(desktop->click(x + 119, y + 12));
    std::optional<ClientWindow> edit;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto &w : desktop->windows(kiv.pid()))
                if (w.id != console->id && w.y >= y + 20 && w.x > x + 80 && w.x < x + 160)
                    edit = w;
            return bool(edit);
        },
        20))
        << "no Edit menu";
    // The enabled items with nothing selected: Select All, then Sort by Time.
    // The menu goes at Return's press: its release would find no window.
    const std::string menuWindow = std::to_string(edit->id);
    ASSERT_EQ(apptest::xdotoolOn(*desktop, {"key", "--window", menuWindow, "Down", "Down"}), 0);
    ASSERT_EQ(apptest::xdotoolOn(*desktop, {"keydown", "--window", menuWindow, "Return"}), 0);
    EXPECT_TRUE(waitFor([&] { return pinkAt(0) && !pinkAt(1); }, 20)) << "not back in time order";
}

// The column under a right click on the header is lit while the menu the
// click opened is up, left of the pointer (the click is on the right half
// of the screen); the pointer then goes to the menu's "#": once the menu
// has gone, no column is lit, the pointer being over the rows.
TEST_F(AppAboutConsole, AColumnLitUnderItsMenuIsDarkOnceTheMenuHasGoneWithThePointer)
{
    ASSERT_TRUE(start(consolePatcher()));
    ASSERT_TRUE(consoleShown());
    ASSERT_GT(console->x + 200, 1024 / 2);
    ASSERT_TRUE(hashColumnFromTheHeadersMenu(200, [&] { return waitFor([&] { return headerLit(); }, 20); }));
    EXPECT_TRUE(waitFor([&] { return !headerLit(); }, 20)) << "a column stays lit";
}

// A right click on the header of the console while the patcher's window has
// the focus: the window manager brings the console forward and gives it the
// focus, and the menu the click opened stays open for a choice. The click is
// on the right half of the screen, so the menu opens to the left of the
// pointer, not under it.
TEST_F(AppAboutConsole, UnderAWindowManagerTheHeadersMenuOfAConsoleWithoutTheFocusStaysOpen)
{
    if (std::system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openbox";
    ASSERT_TRUE(start(consolePatcher(), true));
    ASSERT_TRUE(consoleShown());
    const std::optional<ClientWindow> patcher = apptest::waitForWindow(kiv, *desktop, "aboutconsole");
    ASSERT_TRUE(patcher);
    // A click on the patcher's empty canvas gives its window the focus.
    ASSERT_TRUE(desktop->click(patcher->x + 400, patcher->y + 100));
    ASSERT_TRUE(waitFor([&] { return desktop->focusIn(patcher->id); }, 20)) << "the patcher never has the focus";
    ASSERT_GT(console->x + 200, 1024 / 2);
    EXPECT_TRUE(hashColumnFromTheHeadersMenu(200));
    EXPECT_TRUE(waitFor([&] { return desktop->focusIn(console->id); }, 20)) << "the console has no focus";
}

} // namespace

} // namespace KIV_TEST_UNIT
