// The documentation a fresh build ships, in the real application on a
// display of the test's own: Help > Kiv Documentation shows the intro page
// through its style sheet, Help > Key Commands the keys of the menus, Help >
// Shortcuts the other keys and gestures, "showdoc" opens a class's generated
// reference page, Ctrl+F opens the find bar over the page, and the search
// field above the page opens a page by its name or lists the pages whose
// names or summaries hold the words; the window opens with the keyboard in
// that field, and the page's own keys move the page from there.
#include <algorithm>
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
#include "doc_search_field.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where the Help menu's title sits in a patcher window's menu bar (after
// Window: these runs have no extras, so no Extras title), its first item
// ("Kiv Documentation") in the menu it opens, and the items' height.
constexpr int kHelpX = 325, kHelpY = 12, kFirstItemX = 75, kFirstItemY = 13, kItemHeight = 22;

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

    // The documentation window of a run whose patcher sends the kiv object
    // that message, once it has that title.
    std::optional<apptest::ClientWindow> docFrom(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                                                 const std::string &message, const std::string &title)
    {
        if (desktop.display().empty() || !start(kiv, desktop, apptest::kivMessagesPatcher({message})))
            return std::nullopt;
        return apptest::waitForWindow(kiv, desktop, title);
    }

    // Pixels of the window that are not plain white, on a coarse grid below
    // its menu bar, toolbar and search field.
    static int inked(const apptest::DesktopSession &desktop, const apptest::ClientWindow &w)
    {
        int n = 0;
        for (int y = w.y + 110; y < w.y + w.height - 60; y += 3)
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
        if (!opener)
            return std::nullopt;
        // The menu is a window of its own below the title; one click opens it.
        if (!desktop.click(opener->x + kHelpX, opener->y + kHelpY))
            return std::nullopt;
        std::optional<apptest::ClientWindow> menu;
        for (const auto shown = Clock::now() + std::chrono::seconds(20); !menu && Clock::now() < shown;) {
            kiv.readFor(20);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.y > opener->y && w.x > opener->x + kHelpX - 40 && w.x < opener->x + kHelpX + 40)
                    menu = w;
        }
        if (!menu)
            return std::nullopt;
        // One click on the item, once the menu takes one.
        apptest::waitUntilMenuTakesChoices(kiv, Clock::now());
        if (!desktop.moveAndClick(menu->x + kFirstItemX, menu->y + kFirstItemY + index * kItemHeight))
            return std::nullopt;
        std::optional<apptest::ClientWindow> doc;
        for (const auto deadline = Clock::now() + std::chrono::seconds(20); !doc && Clock::now() < deadline;) {
            kiv.readFor(50);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title.rfind(title, 0) == 0)
                    doc = w;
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

    // Whether the window's title becomes that within 20 s.
    static bool retitled(apptest::KivProcess &kiv, apptest::DesktopSession &desktop,
                         const apptest::ClientWindow &doc, const std::string &title)
    {
        for (const auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
            kiv.readFor(100);
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.id == doc.id && w.title == title)
                    return true;
        }
        return false;
    }

    // The page below the search bar, on a coarse grid.
    static std::vector<long> pageGrid(const apptest::DesktopSession &desktop, const apptest::ClientWindow &doc,
                                      const docfield::Point &field)
    {
        std::vector<long> grid;
        for (int y = field.y + 30; y < doc.y + doc.height - 40; y += 3)
            for (int x = doc.x + 10; x < doc.x + doc.width - 30; x += 5)
                grid.push_back(desktop.pixel(x, y));
        return grid;
    }

    // The page once it has kept still for a few reads and shows something;
    // empty when it never does.
    static std::vector<long> steadyPage(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop,
                                        const apptest::ClientWindow &doc, const docfield::Point &field)
    {
        std::vector<long> last = pageGrid(desktop, doc, field), now;
        int same = 0;
        apptest::waitReading(kiv, [&] {
            now = pageGrid(desktop, doc, field);
            const bool inked = std::any_of(now.begin(), now.end(), [](long p) { return p >= 0 && p < 0x808080; });
            same = inked && now == last ? same + 1 : 0;
            last = now;
            return same >= 3;
        });
        return same >= 3 ? last : std::vector<long>();
    }

    std::string tmp;
};

// Help > Kiv Documentation shows the intro page, Help > Key Commands the
// page the build writes from the menus, Help > Shortcuts the shipped page of
// the other keys. Each page's own title comes from its style sheet: without
// it the window would keep the address or stay blank.
TEST_F(BuiltDocs, HelpShowsTheIntroKeyCommandsAndShortcutsPagesThroughTheirStyleSheet)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(start(kiv, desktop, apptest::kivMessagesPatcher({"usedynamicdocs 1"})));
    // The others from the documentation window's own menus: it covers the patcher's.
    const struct {
        const char *from;
        int item;
        const char *title;
    } pages[] = {{"builtdocs-open", 0, "Documentation: Kiv Documentation"},
                 {"Documentation", 1, "Documentation: Key Commands"},
                 {"Documentation", 2, "Documentation: Shortcuts"}};
    for (const auto &page : pages) {
        const auto doc = chooseHelpItem(kiv, desktop, page.from, page.item, page.title);
        ASSERT_TRUE(doc) << page.title << "\n" << kiv.err();
        EXPECT_TRUE(showsPage(kiv, desktop, *doc)) << page.title << ": the page is blank";
    }
}

TEST_F(BuiltDocs, ShowdocOpensTheClassPageAndCtrlFOpensTheFindBar)
{
    apptest::DesktopSession desktop(false);
    apptest::KivProcess kiv;
    const auto doc = docFrom(kiv, desktop, "showdoc print.kivref.xml", "Documentation: print");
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

// A fresh run shows pages under a search field of their own: Return opens
// the page of the name typed, or lists the pages that hold the words in
// their names or summaries, whose links open them; Help asked again for the
// page the list covers shows it.
TEST_F(BuiltDocs, TheSearchFieldOpensAClassPageOrListsThePagesThatHoldTheWords)
{
    apptest::DesktopSession desktop(false);
    apptest::KivProcess kiv;
    const auto doc = docFrom(kiv, desktop, "docintro", "Documentation: Kiv Documentation");
    ASSERT_TRUE(doc) << kiv.err();
    const auto field = docfield::find(kiv, desktop, *doc);
    ASSERT_TRUE(field) << "no search field above the page";
    enum Act { Type, FirstLink, HelpIntro };
    const struct {
        Act act;
        const char *typed; // into the field, then Return
        const char *title;
    } steps[] = {
        {Type, "prin", "Documentation: Search Results"},
        {HelpIntro, "", "Documentation: Kiv Documentation"},
        {Type, "print", "Documentation: print"},
        // Classes that come into being with their first box have pages too.
        {Type, "select", "Documentation: select"},
        {Type, "patcher", "Documentation: patcher"},
        {Type, "prin", "Documentation: Search Results"},
        {FirstLink, "", "Documentation: print"},
        // A word of print's summary alone, in no page's name.
        {Type, "console", "Documentation: Search Results"},
        {FirstLink, "", "Documentation: print"},
    };
    // Keys typed before the click's focus arrives in the field go elsewhere;
    // a Return after a Tab goes to the field until it has let the focus go.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.title);
        if (step.act == HelpIntro) {
            ASSERT_TRUE(chooseHelpItem(kiv, desktop, "Documentation", 0, step.title)) << kiv.err();
        } else {
            if (step.act == Type) {
                ASSERT_TRUE(desktop.click(field->x, field->y));
                ASSERT_TRUE(docfield::focused(kiv, desktop, *field, true)) << "the field shows no focus";
                ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "--delay", "40", "ctrl+a", "BackSpace"}), 0);
                ASSERT_EQ(apptest::xdotoolOn(desktop, {"type", "--delay", "40", step.typed}), 0);
            } else {
                ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "Tab"}), 0);
                ASSERT_TRUE(docfield::focused(kiv, desktop, *field, false)) << "the field keeps the focus";
            }
            ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "Return"}), 0);
        }
        EXPECT_TRUE(retitled(kiv, desktop, *doc, step.title));
        EXPECT_TRUE(showsPage(kiv, desktop, *doc)) << "the page is blank";
    }
}

// Opened from the Help menu, the window has the keyboard in its search
// field with no click: Page Down moves the page shown (a long one) and Page
// Up brings it back, then a name typed with Return shows that name's page.
TEST_F(BuiltDocs, TheSearchFieldHasTheKeyboardWhenTheWindowOpens)
{
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(start(kiv, desktop, apptest::kivMessagesPatcher({"usedynamicdocs 1"})));
    const auto doc = chooseHelpItem(kiv, desktop, "builtdocs-open", 1, "Documentation: Key Commands");
    ASSERT_TRUE(doc) << kiv.err();
    const auto field = docfield::find(kiv, desktop, *doc);
    ASSERT_TRUE(field) << "no search field at the page's top";
    ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.focusEmbeddedIn(doc->id); }))
        << "the page never had the keyboard";
    ASSERT_TRUE(docfield::focused(kiv, desktop, *field, true)) << "the field shows no focus";
    // The pointer off the page: nothing in it shows a hover.
    ASSERT_EQ(apptest::xdotoolOn(desktop, {"mousemove", "--sync", "2", "2"}), 0);
    const std::vector<long> top = steadyPage(kiv, desktop, *doc, *field);
    ASSERT_FALSE(top.empty()) << "the page never showed";

    ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "Next"}), 0);
    EXPECT_TRUE(apptest::waitReading(kiv, [&] { return pageGrid(desktop, *doc, *field) != top; }))
        << "Page Down moved nothing";
    EXPECT_FALSE(steadyPage(kiv, desktop, *doc, *field).empty());
    ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "Prior"}), 0);
    EXPECT_TRUE(apptest::waitReading(kiv, [&] { return pageGrid(desktop, *doc, *field) == top; }))
        << "Page Up did not bring the top back";

    ASSERT_EQ(apptest::xdotoolOn(desktop, {"type", "--delay", "40", "print"}), 0);
    ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "Return"}), 0);
    EXPECT_TRUE(apptest::waitForWindow(kiv, desktop, "Documentation: print")) << "the name typed showed nothing";
}

} // namespace

} // namespace KIV_TEST_UNIT
