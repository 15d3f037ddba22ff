// The documentation a fresh build ships, in the real application on a
// display of the test's own: Help > Kiv Documentation shows the intro page
// through its style sheet, "showdoc" opens a class's generated reference
// page, and Ctrl+F opens the find bar over the page.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "desktop_session.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "kivtest_docs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kivtest::kFirstItemX;
using kivtest::kFirstItemY;
using kivtest::kHelpX;
using kivtest::kHelpY;
using kivtest::kivMessagePatcher;

class BuiltDocs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = kivtest::desktopMissing(); !missing.empty())
            GTEST_SKIP() << missing;
        tmp = kivtest::freshFolder("builtdocs-tmp");
    }

    // The build's own application folder: no KIV_APP_DIR.
    bool start(apptest::KivProcess &kiv, apptest::DesktopSession &desktop, const std::string &patcher)
    {
        const std::string file = kivtest::tempHome() + "/builtdocs-open.kivpat";
        kivtest::writeFile(file, patcher);
        // The pages are found once start-up has indexed the documents.
        return kiv.start({file}, desktop.display(), {"TMPDIR=" + tmp}) && kiv.waitForErr("db update complete", 60000);
    }

    // The title of a window of the process once it starts with the text
    // ("" when none does within 30 s).
    static std::optional<apptest::ClientWindow> titled(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                                                       const std::string &prefix)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        do {
            kiv.readFor(50);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title.rfind(prefix, 0) == 0)
                    return w;
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    int xdotool(const apptest::DesktopSession &desktop, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"env", "DISPLAY=" + desktop.display(), "xdotool"});
        return apptest::runTool(args);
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

    std::string tmp;
};

TEST_F(BuiltDocs, HelpShowsTheIntroPageThroughItsStyleSheet)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(start(kiv, desktop, kivMessagePatcher("usedynamicdocs 1")));
    const auto opener = titled(kiv, desktop, "builtdocs-open");
    ASSERT_TRUE(opener) << kiv.err();
    ASSERT_TRUE(desktop.click(opener->x + kHelpX, opener->y + kHelpY));
    // The menu is a window of its own below the title; its first item.
    std::optional<apptest::ClientWindow> menu;
    for (const auto shown = Clock::now() + std::chrono::seconds(10); !menu && Clock::now() < shown;) {
        kiv.readFor(20);
        for (const auto &w : desktop.windows(kiv.pid()))
            if (w.y > opener->y && w.x > opener->x + kHelpX - 40 && w.x < opener->x + kHelpX + 40)
                menu = w;
    }
    ASSERT_TRUE(menu) << kiv.err();
    // Clicks until the menu takes one (it ignores them in its first moments).
    std::optional<apptest::ClientWindow> doc;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); !doc && Clock::now() < deadline;) {
        desktop.click(menu->x + kFirstItemX, menu->y + kFirstItemY);
        for (const auto wait = Clock::now() + std::chrono::seconds(2); !doc && Clock::now() < wait;) {
            kiv.readFor(50);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title.rfind("Documentation", 0) == 0)
                    doc = w;
        }
    }
    ASSERT_TRUE(doc) << kiv.err();
    // The page's own title comes from the style sheet: without it the
    // window would keep the address or stay blank.
    EXPECT_TRUE(titled(kiv, desktop, "Documentation: Kiv Documentation")) << kiv.err();
    int ink = 0;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20); ink < 50 && Clock::now() < deadline;) {
        kiv.readFor(100);
        ink = inked(desktop, *doc);
    }
    EXPECT_GE(ink, 50) << "the page is blank";
}

TEST_F(BuiltDocs, ShowdocOpensTheClassPageAndCtrlFOpensTheFindBar)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(start(kiv, desktop, kivMessagePatcher("showdoc print.kivref.xml")));
    const auto doc = titled(kiv, desktop, "Documentation: print");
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
    ASSERT_EQ(xdotool(desktop, {"windowfocus", "--sync", std::to_string(doc->id)}), 0);
    ASSERT_EQ(xdotool(desktop, {"key", "--window", std::to_string(doc->id), "ctrl+f"}), 0);
    bool changed = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20); !changed && Clock::now() < deadline;) {
        kiv.readFor(100);
        changed = bottom() != before;
    }
    EXPECT_TRUE(changed) << "no find bar";
}

} // namespace
