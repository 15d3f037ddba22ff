// The documentation a fresh build ships, in the real application on a
// display of the test's own: Help > Kiv Documentation shows the intro page
// through its style sheet, Help > Key Commands the keys of the menus,
// "showdoc" opens a class's generated reference page, and Ctrl+F opens the
// find bar over the page.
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where the Help menu's title sits in a patcher window's menu bar, its first
// item ("Kiv Documentation") in the menu it opens, and the items' height.
constexpr int kHelpX = 392, kHelpY = 12, kFirstItemX = 75, kFirstItemY = 13, kItemHeight = 22;

class BuiltDocs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty())
            GTEST_SKIP() << why;
        tmp = kivtest::tempHome() + "/builtdocs-tmp";
        fs::remove_all(tmp);
        fs::create_directories(tmp);
    }

    // The build's own application folder: no KIV_APP_DIR.
    bool start(apptest::KivProcess &kiv, apptest::DesktopSession &desktop, const std::string &patcher)
    {
        const std::string file = kivtest::tempHome() + "/builtdocs-open.kivpat";
        kivtest::writeFile(file, patcher);
        // The pages are found once start-up has indexed the documents.
        return kiv.start({file}, desktop.display(), {"TMPDIR=" + tmp}) && kiv.waitForErr("db update complete", 60000);
    }

    // Pixels of the window that are not plain white, on a coarse grid below
    // its menu bar and search entry.
    static int inked(const apptest::DesktopSession &desktop, const apptest::ClientWindow &w)
    {
        int n = 0;
        for (int y = w.y + 60; y < w.y + w.height - 60; y += 3)
            for (int x = w.x + 10; x < w.x + w.width - 30; x += 3) {
                const long p = desktop.pixel(x, y);
                n += p >= 0 && (p & 0xffffff) != 0xffffff;
            }
        return n;
    }

    // Clicks the Help menu's title in the window titled "from…" and its item
    // of that index: the documentation window once it has that title.
    std::optional<apptest::ClientWindow> chooseHelpItem(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                                                        const std::string &from, int index, const std::string &title)
    {
        const auto opener = apptest::waitForWindow(kiv, desktop, from);
        if (!opener || !desktop.click(opener->x + kHelpX, opener->y + kHelpY))
            return std::nullopt;
        // The menu is a window of its own below the title.
        std::optional<apptest::ClientWindow> menu;
        for (const auto shown = Clock::now() + std::chrono::seconds(10); !menu && Clock::now() < shown;) {
            kiv.readFor(20);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.y > opener->y && w.x > opener->x + kHelpX - 40 && w.x < opener->x + kHelpX + 40)
                    menu = w;
        }
        if (!menu)
            return std::nullopt;
        // Clicks until the menu takes one (it ignores them in its first moments).
        std::optional<apptest::ClientWindow> doc;
        for (const auto deadline = Clock::now() + std::chrono::seconds(30); !doc && Clock::now() < deadline;) {
            desktop.click(menu->x + kFirstItemX, menu->y + kFirstItemY + index * kItemHeight);
            for (const auto wait = Clock::now() + std::chrono::seconds(2); !doc && Clock::now() < wait;) {
                kiv.readFor(50);
                for (const auto &w : desktop.windows(kiv.pid()))
                    if (w.title.rfind(title, 0) == 0)
                        doc = w;
            }
        }
        return doc;
    }

    // Whether the window shows a page (ink on it) within 20 s.
    static bool showsPage(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop,
                          const apptest::ClientWindow &doc)
    {
        for (const auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
            kiv.readFor(100);
            if (inked(desktop, doc) >= 50)
                return true;
        }
        return false;
    }

    std::string tmp;
};

// Help > Kiv Documentation shows the intro page, Help > Key Commands the
// page the build writes from the menus. Each page's own title comes from its
// style sheet: without it the window would keep the address or stay blank.
TEST_F(BuiltDocs, HelpShowsTheIntroAndKeyCommandsPagesThroughTheirStyleSheet)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(start(kiv, desktop, apptest::kivMessagesPatcher({"usedynamicdocs 1"})));
    // The second from the documentation window's own menus: it covers the patcher's.
    const struct {
        const char *from;
        int item;
        const char *title;
    } pages[] = {{"builtdocs-open", 0, "Documentation: Kiv Documentation"},
                 {"Documentation", 1, "Documentation: Key Commands"}};
    for (const auto &page : pages) {
        const auto doc = chooseHelpItem(kiv, desktop, page.from, page.item, page.title);
        ASSERT_TRUE(doc) << page.title << "\n" << kiv.err();
        EXPECT_TRUE(showsPage(kiv, desktop, *doc)) << page.title << ": the page is blank";
    }
}

TEST_F(BuiltDocs, ShowdocOpensTheClassPageAndCtrlFOpensTheFindBar)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(start(kiv, desktop, apptest::kivMessagesPatcher({"showdoc print.kivref.xml"})));
    const auto doc = apptest::waitForWindow(kiv, desktop, "Documentation: print");
    ASSERT_TRUE(doc) << kiv.err();

    // The find bar takes the keys typed after Ctrl+F: the page then shows
    // its first match selected, which it did not before.
    const auto bottom = [&] {
        std::vector<long> row;
        for (int y = doc->y + doc->height - 80; y < doc->y + doc->height - 26; y += 2)
            for (int x = doc->x + 10; x < doc->x + doc->width - 30; x += 4)
                row.push_back(desktop.pixel(x, y));
        return row;
    };
    const std::vector<long> before = bottom();
    ASSERT_EQ(apptest::xdotoolOn(desktop, {"windowfocus", "--sync", std::to_string(doc->id)}), 0);
    ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "--window", std::to_string(doc->id), "ctrl+f"}), 0);
    bool changed = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20); !changed && Clock::now() < deadline;) {
        kiv.readFor(100);
        changed = bottom() != before;
    }
    EXPECT_TRUE(changed) << "no find bar";
}

} // namespace
