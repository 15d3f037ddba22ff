// The documentation window in the real application, over the fixture
// documentation, on a display of the test's own without a window manager:
// Help > Kiv Documentation opens it at the document style's place; "metro" typed into
// its search entry searches only once Return is pressed, and the page it
// writes lists the metro reference page; asked again it shows the page in
// the same window; moved and closed, it opens where it was in the next run.
// It opens with the keyboard in its search entry, and its status line shows
// only what the pointer is over now.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_session.h"
#include "app_x11.h"
#include "desktop_session.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "kivtest_docs.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every patcher window carries the menu bar above its canvas.
constexpr int kMenuBar = 24;

// Turns dynamic documentation off when loaded.
const char kOpener[] =
    R"({"patcher":{"rect":[20,500,500,150],"boxes":[)"
    R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},)"
    R"({"box":{"kivclass":"newobj","id":"t","text":"t 1","patching_rect":[10,40,60,22]}},)"
    R"({"box":{"kivclass":"newobj","id":"d","text":"if $i1 then send kiv usedynamicdocs 0","patching_rect":[10,70,240,22]}}],)"
    R"("lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},)"
    R"({"patchline":{"source":["t",0],"destination":["d",0]}}]}})";

// Where the Help menu's title sits in a patcher window's menu bar (after
// Window: these runs have no extras, so no Extras title), and its first
// item ("Kiv Documentation") in the menu it opens.
constexpr int kHelpX = 325, kHelpY = 12, kFirstItemX = 75, kFirstItemY = 13;

class DocWindowApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty())
            GTEST_SKIP() << why;
        app = kivtest::docsAppFolder();
        tmp = kivtest::tempHome() + "/docwindow-tmp";
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        opener = kivtest::tempHome() + "/docwindow-open.kivpat";
        kivtest::writeFile(opener, kOpener);
    }

    bool start(apptest::KivProcess &kiv, apptest::DesktopSession &desktop)
    {
        // Menus are used once start-up has indexed the documents.
        return kiv.start({opener}, desktop.display(), {"KIV_APP_DIR=" + app, "TMPDIR=" + tmp}) &&
               kiv.waitForErr("db update complete", 30000);
    }

    // The window whose title starts with the text (the page shown follows
    // it) once it has kept its place for a few reads.
    static std::optional<apptest::ClientWindow> settled(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                                                        const std::string &title)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::optional<apptest::ClientWindow> last;
        int steady = 0;
        do {
            kiv.readFor(50);
            std::optional<apptest::ClientWindow> now;
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title.rfind(title, 0) == 0)
                    now = w;
            steady = now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                             now->height == last->height
                         ? steady + 1
                         : 0;
            last = now;
        } while (steady < 4 && Clock::now() < deadline);
        return steady >= 4 ? last : std::nullopt;
    }

    // The window whose title starts with the text, moved once it has kept
    // still (a window that opened moments ago may still be placed by the
    // application), once it has kept the place it was moved to for a few
    // reads.
    static std::optional<apptest::ClientWindow> movedTo(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                                                        const std::string &title, int x, int y)
    {
        const auto before = settled(kiv, desktop, title);
        if (!before || !desktop.move(before->id, x, y))
            return std::nullopt;
        std::optional<apptest::ClientWindow> there;
        int steady = 0;
        apptest::waitReading(kiv, [&] {
            there.reset();
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.id == before->id && w.x == x && w.y == y)
                    there = w;
            steady = there ? steady + 1 : 0;
            return steady >= 4;
        });
        return steady >= 4 ? there : std::nullopt;
    }

    // The process's windows, for a failure's message.
    static std::string placesOf(apptest::KivProcess &kiv, apptest::DesktopSession &desktop)
    {
        std::string out;
        for (const auto &w : desktop.windows(kiv.pid()))
            out += "\"" + w.title + "\" at " + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
                   std::to_string(w.width) + "x" + std::to_string(w.height) + "\n";
        return out;
    }

    // The result pages written so far (in the application's own temporary folder).
    std::vector<fs::path> pages() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(tmp, ec)) {
            const fs::path results = e.path() / "kiv/docwindow/search/results";
            for (const auto &p : fs::directory_iterator(results, ec))
                out.push_back(p.path());
        }
        return out;
    }

    int xdotool(const apptest::DesktopSession &desktop, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"env", "DISPLAY=" + desktop.display(), "xdotool"});
        return apptest::runTool(args);
    }

    // Chooses Help > Kiv Documentation in a window whose title holds the
    // text (the opener's by default), as a user does.
    bool openFromHelpMenu(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                          const std::string &in = "docwindow-open")
    {
        std::optional<apptest::ClientWindow> opened;
        const auto found = Clock::now() + std::chrono::seconds(30);
        while (!opened && Clock::now() < found) {
            kiv.readFor(50);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title.find(in) != std::string::npos)
                    opened = w;
        }
        if (!opened)
            return false;
        const auto before = desktop.windows(kiv.pid()).size();
        if (!desktop.click(opened->x + kHelpX, opened->y + kHelpY))
            return false;
        // The menu is a window of its own, below the title.
        std::optional<apptest::ClientWindow> menu;
        const auto shown = Clock::now() + std::chrono::seconds(10);
        while (!menu && Clock::now() < shown) {
            kiv.readFor(20);
            const auto now = desktop.windows(kiv.pid());
            if (now.size() > before)
                for (const auto &w : now)
                    if (w.y > opened->y && w.x > opened->x + kHelpX - 40 && w.x < opened->x + kHelpX + 40)
                        menu = w;
        }
        if (!menu)
            return false;
        apptest::waitUntilMenuTakesChoices(kiv, Clock::now());
        return desktop.moveAndClick(menu->x + kFirstItemX, menu->y + kFirstItemY);
    }


    // A run whose window was opened from the Help menu, once it keeps its place.
    std::optional<apptest::ClientWindow> openedFromHelp(apptest::KivProcess &kiv, apptest::DesktopSession &desktop)
    {
        if (desktop.display().empty() || !start(kiv, desktop) || !openFromHelpMenu(kiv, desktop))
            return std::nullopt;
        return settled(kiv, desktop, "Documentation");
    }

    // The window whose title holds the text (or is it, when exact), once
    // it shows (30 s at most).
    static std::optional<apptest::ClientWindow> titled(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                                                       const std::string &part, bool exact = false)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        do {
            kiv.readFor(50);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (exact ? w.title == part : w.title.find(part) != std::string::npos)
                    return w;
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    // The title of the Documentation window once it holds the text ("" when it never does).
    static std::string docTitle(apptest::KivProcess &kiv, apptest::DesktopSession &desktop, const std::string &part)
    {
        const auto w = titled(kiv, desktop, "Documentation: ");
        if (!w)
            return std::string();
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        do {
            kiv.readFor(50);
            for (const auto &c : desktop.windows(kiv.pid()))
                if (c.id == w->id && c.title.find(part) != std::string::npos)
                    return c.title;
        } while (Clock::now() < deadline);
        return std::string();
    }

    // The rows of link text the page shows, top to bottom: bands of rows
    // holding link blue or visited purple near the list's left edge.
    static std::vector<int> linkRows(const apptest::DesktopSession &desktop, const apptest::ClientWindow &w)
    {
        std::vector<int> rows;
        int last = -100;
        for (int y = w.y + 2 * kMenuBar + 4; y < w.y + w.height - 50; ++y) {
            bool link = false;
            for (int x = w.x + 40; x < w.x + 130 && !link; x += 2) {
                const long p = desktop.pixel(x, y);
                const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
                link = p >= 0 && g < 90 && b > 100 && b > r + 40;
            }
            if (!link)
                continue;
            if (y - last > 4)
                rows.push_back(y);
            last = y;
        }
        return rows;
    }

    // The link rows once the page has stopped moving (after a scroll).
    static std::vector<int> steadyLinkRows(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop,
                                           const apptest::ClientWindow &w)
    {
        std::vector<int> last = linkRows(desktop, w), now;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (int same = 0; same < 3 && Clock::now() < deadline;) {
            kiv.readFor(50);
            now = linkRows(desktop, w);
            same = !now.empty() && now == last ? same + 1 : 0;
            last = now;
        }
        return last;
    }

    // The window's toolbar runs along its bottom: back, forward, home,
    // related, patcher, copy, console.
    enum Tool { kBack, kForward, kHome, kRelated, kPatch };
    bool tool(apptest::DesktopSession &desktop, const apptest::ClientWindow &w, Tool t)
    {
        return desktop.click(w.x + 13 + 26 * int(t), w.y + w.height - 13);
    }

    // Whether the keyboard focus reaches the window: typing before then goes elsewhere.
    static bool focused(apptest::KivProcess &kiv, apptest::DesktopSession &desktop, const apptest::ClientWindow &w)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!desktop.focusIn(w.id) && Clock::now() < deadline)
            kiv.readFor(20);
        return desktop.focusIn(w.id);
    }

    // Whether a window of that exact title is shown.
    static bool shown(apptest::KivProcess &kiv, apptest::DesktopSession &desktop, const std::string &title)
    {
        for (const auto &c : desktop.windows(kiv.pid()))
            if (c.title == title)
                return true;
        return false;
    }

    std::string app, tmp, opener;
};

TEST_F(DocWindowApp, OpensAtItsPlaceSearchesOnReturnAndReopensWhereItWas)
{
    int movedX = 0, movedY = 0;
    {
        apptest::DesktopSession desktop(false);
        ASSERT_FALSE(desktop.display().empty());
        apptest::KivProcess kiv;
        ASSERT_TRUE(start(kiv, desktop));
        ASSERT_TRUE(openFromHelpMenu(kiv, desktop));
        const auto w = settled(kiv, desktop, "Documentation");
        ASSERT_TRUE(w) << kiv.err();
        EXPECT_EQ(w->x, 100);
        EXPECT_EQ(w->y, 100 - kMenuBar);
        EXPECT_EQ(w->width, 800);

        // Typing alone writes nothing; Return searches.
        const int entryX = w->x + 200, entryY = w->y + kMenuBar + 12;
        ASSERT_EQ(xdotool(desktop, {"mousemove", "--sync", std::to_string(entryX), std::to_string(entryY), "click",
                                    "1"}),
                  0);
        ASSERT_TRUE(focused(kiv, desktop, *w));
        ASSERT_EQ(xdotool(desktop, {"type", "--delay", "20", "metro"}), 0);
        for (const auto typed = Clock::now() + std::chrono::milliseconds(300); Clock::now() < typed;)
            kiv.readFor(20);
        EXPECT_TRUE(pages().empty()) << "typing alone searches nothing";
        ASSERT_EQ(xdotool(desktop, {"key", "Return"}), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (pages().empty() && Clock::now() < deadline)
            kiv.readFor(50);
        const auto written = pages();
        ASSERT_EQ(written.size(), 1u) << kiv.err();
        EXPECT_EQ(written[0].filename(), "searchresults1.html");
        const std::string page = kivtest::readFile(written[0].string());
        EXPECT_NE(page.find(">metro.kivref.xml</a>"), std::string::npos) << page;
        EXPECT_EQ(page.find("hidden"), std::string::npos) << "a private page is not indexed";

        // Asked again, from its own menu bar, the one window shows the page.
        ASSERT_TRUE(openFromHelpMenu(kiv, desktop, "Documentation"));
        int shownWindows = 0;
        for (int i = 0; i < 10; ++i) {
            kiv.readFor(20);
            shownWindows = 0;
            for (const auto &c : desktop.windows(kiv.pid()))
                shownWindows += c.title.rfind("Documentation", 0) == 0;
        }
        EXPECT_EQ(shownWindows, 1);

        ASSERT_TRUE(desktop.move(w->id, 180, 60));
        const auto moved = settled(kiv, desktop, "Documentation");
        ASSERT_TRUE(moved);
        movedX = moved->x;
        movedY = moved->y;
        ASSERT_TRUE(desktop.askToClose(w->id));
        const auto gone = Clock::now() + std::chrono::seconds(10);
        bool shown = true;
        while (shown && Clock::now() < gone) {
            kiv.readFor(50);
            shown = false;
            for (const auto &c : desktop.windows(kiv.pid()))
                shown = shown || c.title.rfind("Documentation", 0) == 0;
        }
        ASSERT_FALSE(shown);
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    }
    {
        apptest::DesktopSession desktop(false);
        apptest::KivProcess kiv;
        ASSERT_TRUE(start(kiv, desktop));
        ASSERT_TRUE(openFromHelpMenu(kiv, desktop));
        const auto w = settled(kiv, desktop, "Documentation");
        ASSERT_TRUE(w) << kiv.err();
        EXPECT_EQ(w->x, movedX);
        EXPECT_EQ(w->y, movedY);
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    }
}

// Opened, the window has the keyboard in its search entry, with no click:
// "metro" typed and Return searches.
TEST_F(DocWindowApp, TheSearchEntryHasTheKeyboardWhenTheWindowOpens)
{
    apptest::DesktopSession desktop(false);
    apptest::KivProcess kiv;
    const auto w = openedFromHelp(kiv, desktop);
    ASSERT_TRUE(w) << kiv.err();
    ASSERT_TRUE(focused(kiv, desktop, *w));
    ASSERT_EQ(xdotool(desktop, {"type", "--delay", "20", "metro"}), 0);
    ASSERT_EQ(xdotool(desktop, {"key", "Return"}), 0);
    EXPECT_EQ(docTitle(kiv, desktop, "Search Results"), "Documentation: Search Results") << kiv.err();
}

// The status line of the window (the active one) shows the clue of what the
// pointer is over, wherever: a console row's text while the pointer is on
// the row, and nothing of it once the pointer has gone into the page.
TEST_F(DocWindowApp, TheStatusLineFollowsThePointerOutOfTheConsole)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    // The console with one row of ours, then the documentation in front.
    const std::string file = kivtest::tempHome() + "/docwindow-status.kivpat";
    kivtest::writeFile(
        file, apptest::kivMessagesPatcher(
                  {"kivwindow", "docintro"},
                  R"({"box":{"kivclass":"newobj","id":"p1","text":"t 1","patching_rect":[300,10,40,22]}},)"
                  R"({"box":{"kivclass":"newobj","id":"p2","text":"if $i1 then status line probe words",)"
                  R"("patching_rect":[300,40,190,22]}},)"
                  R"({"box":{"kivclass":"newobj","id":"p3","text":"print probe","patching_rect":[300,70,80,22]}},)",
                  R"({"patchline":{"source":["lb",0],"destination":["p1",0]}},)"
                  R"({"patchline":{"source":["p1",0],"destination":["p2",0]}},)"
                  R"({"patchline":{"source":["p2",0],"destination":["p3",0]}},)"));
    ASSERT_TRUE(kiv.start({file}, desktop.display(), {"KIV_APP_DIR=" + app, "TMPDIR=" + tmp}));
    const auto console = titled(kiv, desktop, "Kiv", true);
    ASSERT_TRUE(console) << kiv.err();
    const auto opened = titled(kiv, desktop, "Documentation");
    ASSERT_TRUE(opened) << kiv.err();
    // The console at the left, the documentation over its right part.
    const auto c = movedTo(kiv, desktop, "Kiv", 0, 20);
    const auto w = movedTo(kiv, desktop, "Documentation", 400, 60);
    ASSERT_TRUE(c && w) << placesOf(kiv, desktop) << kiv.err();
    // The documentation window in front of the patcher's, which opened last.
    ASSERT_EQ(xdotool(desktop, {"windowfocus", std::to_string(w->id)}), 0);
    ASSERT_TRUE(focused(kiv, desktop, *w));

    // The status line: the band of the active bar's grey above the toolbar
    // (read past any text, short of the screen's edge).
    constexpr long kActiveBar = 0xcacaca;
    std::vector<int> band;
    ASSERT_TRUE(apptest::waitReading(kiv, [&] {
        band.clear();
        for (int y = w->y + w->height - 80; y < w->y + w->height; ++y)
            if (desktop.pixel(w->x + 560, y) == kActiveBar)
                band.push_back(y);
        return band.size() >= 10;
    })) << "no status line";
    const auto ink = [&] {
        int n = 0;
        for (int y : band)
            for (int x = w->x + 6; x < w->x + 400; ++x)
                if (const long p = desktop.pixel(x, y);
                    p >= 0 && (p >> 16) < 100 && ((p >> 8) & 255) < 100 && (p & 255) < 100)
                    ++n;
        return n;
    };
    // Our row: the first text on a row's white (below the grey menu bar and
    // column titles) in the part of the console left uncovered.
    std::optional<std::pair<int, int>> row;
    ASSERT_TRUE(apptest::waitReading(kiv, [&] {
        for (int y = c->y + 30; y < c->y + c->height - 40 && !row; ++y) {
            if (desktop.pixel(c->x + 2, y) != 0xffffff)
                continue;
            int dark = 0;
            for (int x = c->x + 10; x < w->x - 10 && !row; ++x) {
                const long p = desktop.pixel(x, y);
                dark = p >= 0 && p < 0x404040 ? dark + 1 : 0;
                if (dark == 2)
                    row = std::make_pair(x, y);
            }
        }
        return row.has_value();
    })) << "no row in the console\n" << placesOf(kiv, desktop) << kiv.err();
    ASSERT_TRUE(apptest::waitReading(kiv, [&] { return ink() == 0; })) << "the status line shows text already";

    ASSERT_EQ(xdotool(desktop, {"mousemove", "--sync", std::to_string(row->first), std::to_string(row->second)}), 0);
    ASSERT_TRUE(apptest::waitReading(kiv, [&] { return ink() > 20; })) << "the row's clue is not shown";
    ASSERT_EQ(xdotool(desktop, {"mousemove", "--sync", std::to_string(w->x + 200), std::to_string(w->y + 200)}), 0);
    EXPECT_TRUE(apptest::waitReading(kiv, [&] { return ink() == 0; })) << "the console's clue stays";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

// Browsing as a user does: results for "metro" shown, Back and Forward
// through the toolbar, a reference page's patcher, the related-documents
// menu, and a help-patcher link in the results opening its patcher.
TEST_F(DocWindowApp, BrowsesResultsHistoryRelatedPagesAndPatchers)
{
    apptest::DesktopSession desktop(false);
    apptest::KivProcess kiv;
    const auto w = openedFromHelp(kiv, desktop);
    ASSERT_TRUE(w) << kiv.err();
    ASSERT_NE(docTitle(kiv, desktop, "docintro.kivvig.xml"), "") << kiv.err();

    ASSERT_EQ(xdotool(desktop, {"mousemove", "--sync", std::to_string(w->x + 200),
                                std::to_string(w->y + kMenuBar + 12), "click", "1"}),
              0);
    ASSERT_TRUE(focused(kiv, desktop, *w));
    ASSERT_EQ(xdotool(desktop, {"type", "--delay", "20", "metro"}), 0);
    ASSERT_EQ(xdotool(desktop, {"key", "Return"}), 0);
    EXPECT_EQ(docTitle(kiv, desktop, "Search Results"), "Documentation: Search Results") << kiv.err();
    EXPECT_FALSE(steadyLinkRows(kiv, desktop, *w).empty()) << "the results page shows its links";

    ASSERT_TRUE(tool(desktop, *w, kBack));
    EXPECT_NE(docTitle(kiv, desktop, "docintro.kivvig.xml"), "") << "back to the first page";
    ASSERT_TRUE(tool(desktop, *w, kForward));
    EXPECT_NE(docTitle(kiv, desktop, "Search Results"), "") << "forward to the results";

    // The page's end: the reference pages metro, counter and pulse, then
    // the help patcher metro.kivhelp.
    const auto scrollToEnd = [&] {
        return xdotool(desktop, {"mousemove", "--sync", std::to_string(w->x + w->width / 2),
                                 std::to_string(w->y + w->height / 2), "click", "--repeat", "15", "5"}) == 0;
    };
    ASSERT_TRUE(scrollToEnd());
    std::vector<int> rows = steadyLinkRows(kiv, desktop, *w);
    ASSERT_GE(rows.size(), 4u);
    ASSERT_TRUE(desktop.click(w->x + 60, rows[rows.size() - 4] + 3));
    EXPECT_NE(docTitle(kiv, desktop, "/metro.kivref.xml"), "") << "the reference page opens";

    // A reference page's patcher is its help patcher.
    ASSERT_TRUE(tool(desktop, *w, kPatch));
    const auto help = titled(kiv, desktop, "metro", true);
    ASSERT_TRUE(help) << kiv.err();
    ASSERT_TRUE(desktop.askToClose(help->id));
    for (const auto gone = Clock::now() + std::chrono::seconds(10); shown(kiv, desktop, "metro") && Clock::now() < gone;)
        kiv.readFor(50);
    ASSERT_FALSE(shown(kiv, desktop, "metro"));

    // The related menu lists the folder's public pages by title: counter,
    // metro, shown.
    ASSERT_TRUE(tool(desktop, *w, kRelated));
    std::optional<apptest::ClientWindow> menu;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); !menu && Clock::now() < deadline;) {
        kiv.readFor(20);
        for (const auto &c : desktop.windows(kiv.pid()))
            if (c.title == "menu")
                menu = c;
    }
    ASSERT_TRUE(menu) << "the related menu shows";
    EXPECT_GE(menu->height, 3 * 16) << "three pages";
    apptest::waitUntilMenuTakesChoices(kiv, Clock::now());
    ASSERT_TRUE(desktop.moveAndClick(menu->x + 30, menu->y + kFirstItemY));
    EXPECT_NE(docTitle(kiv, desktop, "/counter.kivref.xml"), "") << "the first related page opens";

    // Back twice to the results; the help-patcher link, the page's last,
    // opens the patcher.
    ASSERT_TRUE(tool(desktop, *w, kBack));
    ASSERT_NE(docTitle(kiv, desktop, "/metro.kivref.xml"), "");
    ASSERT_TRUE(tool(desktop, *w, kBack));
    ASSERT_NE(docTitle(kiv, desktop, "Search Results"), "");
    ASSERT_TRUE(scrollToEnd());
    rows = steadyLinkRows(kiv, desktop, *w);
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(desktop.click(w->x + 60, rows.back() + 3));
    EXPECT_TRUE(titled(kiv, desktop, "metro", true)) << kiv.err();
    EXPECT_EQ(kiv.err().find("link refused"), std::string::npos) << "a result page's links are trusted";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
