// The menus' keys in the documentation window while its page has the
// keyboard, in the real application on a display of the test's own: once a
// click has put the keyboard into the page (its text, or the search field
// at its top), Ctrl+W closes the window and Ctrl+Q quits, as in any other
// window; and the same in a web box's page.
#include <chrono>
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

class DocWindowKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty())
            GTEST_SKIP() << why;
        tmp = kivtest::tempHome() + "/dockeys-tmp";
        fs::remove_all(tmp);
        fs::create_directories(tmp);
    }

    // A run of the build's own application folder whose patcher opens the
    // documentation, its search field in the page; the window once it shows
    // its first page.
    std::optional<apptest::ClientWindow> openDocs(apptest::KivProcess &kiv, apptest::DesktopSession &desktop)
    {
        const std::string file = kivtest::tempHome() + "/dockeys-open.kivpat";
        kivtest::writeFile(file, apptest::kivMessagesPatcher({"usedynamicdocs 1", "docintro"}));
        if (desktop.display().empty() || !kiv.start({file}, desktop.display(), {"TMPDIR=" + tmp}))
            return std::nullopt;
        return apptest::waitForWindow(kiv, desktop, "Documentation: Kiv Documentation");
    }

    using Point = docfield::Point;

    std::string tmp;
};

// One click into the page, then one menu key, typed where the keyboard is,
// as a user types it.
TEST_F(DocWindowKeys, MenuKeysWorkOnceTheKeyboardIsInThePage)
{
    enum Into { Text, Field };
    const struct {
        Into into;
        const char *key;
        bool quits; // else the window closes and the application goes on
    } cases[] = {
        {Text, "ctrl+w", false},
        {Field, "ctrl+w", false},
        {Text, "ctrl+q", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.into == Text ? "text, " : "field, ") + c.key);
        apptest::DesktopSession desktop(false);
        apptest::KivProcess kiv;
        const auto doc = openDocs(kiv, desktop);
        ASSERT_TRUE(doc) << kiv.err();
        const auto field = docfield::find(kiv, desktop, *doc);
        ASSERT_TRUE(field) << "no search field at the page's top";
        // The page's text below the field, which takes the keyboard from the
        // field; the field shows with its ring that it has the keyboard.
        const Point at = c.into == Text ? Point{doc->x + doc->width / 2, field->y + 200} : *field;
        ASSERT_TRUE(desktop.click(at.x, at.y));
        ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.focusEmbeddedIn(doc->id); }))
            << "the page never had the keyboard";
        ASSERT_TRUE(docfield::focused(kiv, desktop, *field, c.into == Field))
            << (c.into == Field ? "the field never showed the keyboard" : "the field kept the keyboard");

        ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", c.key}), 0);
        if (c.quits) {
            EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
        } else {
            EXPECT_TRUE(apptest::waitReading(kiv, [&] { return !apptest::shownWindow(kiv, desktop, doc->id); }))
                << "the window stays";
            EXPECT_TRUE(apptest::waitForWindow(kiv, desktop, "dockeys-open", 1)) << "the application goes on";
        }
    }
}

// A web box in a patcher shows its page through the same bridge: once a
// click has put the keyboard into the page, Ctrl+W closes the patcher's
// window, its last, and the application quits with it.
TEST_F(DocWindowKeys, MenuKeysWorkOnceTheKeyboardIsInAWebBoxPage)
{
    const std::string page = kivtest::tempHome() + "/dockeys-page.html";
    kivtest::writeFile(page, "<html><body style='margin:0'><div style='width:100%;height:300px;"
                             "background:rgb(20,160,200)'></div></body></html>");
    const std::string file = kivtest::tempHome() + "/dockeys-webbox.kivpat";
    kivtest::writeFile(file, R"({"patcher":{"rect":[40,40,400,300],"boxes":[{"box":{"kivclass":"jweb","id":"w",)"
                             R"("patching_rect":[10,10,300,200],"url":"file://)" +
                                 page + R"("}}],"lines":[]}})");
    apptest::DesktopSession desktop(false);
    ASSERT_FALSE(desktop.display().empty());
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({file}, desktop.display(), {"TMPDIR=" + tmp}));
    const auto w = apptest::waitForWindow(kiv, desktop, "dockeys-webbox");
    ASSERT_TRUE(w) << kiv.err();
    // The page's middle, below the window's menu bar, once it shows.
    const int x = w->x + 10 + 150, y = w->y + 24 + 10 + 100;
    ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.pixel(x, y) == 0x14a0c8; })) << kiv.err();
    ASSERT_TRUE(desktop.click(x, y));
    ASSERT_TRUE(apptest::waitReading(kiv, [&] { return desktop.focusEmbeddedIn(w->id); }))
        << "the page never had the keyboard";
    ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", "ctrl+w"}), 0);
    EXPECT_TRUE(apptest::waitReading(kiv, [&] { return !apptest::shownWindow(kiv, desktop, w->id); }))
        << "the window stays";
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
