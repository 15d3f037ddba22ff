// What a click asks for shows by itself, with no later input to wake it, in
// the real application on a display of the test's own: a colour swatch of
// the Preferences window opens the colour panel, painted, a swatch of the
// panel chooses its colour, and a code box's highlight_range sent by a
// button's click shows on its code. The colour panel takes the window keys:
// Ctrl+Q quits from it, and as the last window Ctrl+W or Escape closes it
// and Kiv with it.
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

int red(long p) { return int((p >> 16) & 0xff); }
int green(long p) { return int((p >> 8) & 0xff); }
int blue(long p) { return int(p & 0xff); }

class AppShownAtOnce : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = apptest::missingDisplayTools(); !why.empty())
            GTEST_SKIP() << why;
    }
    bool start(const std::string &name, const std::string &patcher)
    {
        const std::string file = kivtest::tempHome() + "/" + name + ".kivpat";
        kivtest::writeFile(file, patcher);
        return !desktop.display().empty() && kiv.start({file}, desktop.display());
    }
    bool shown(unsigned long id) { return apptest::shownWindow(kiv, desktop, id); }
    bool waitFor(const std::function<bool()> &done, int seconds)
    {
        for (const auto deadline = Clock::now() + std::chrono::seconds(seconds); Clock::now() < deadline;) {
            kiv.readFor(50);
            if (done())
                return true;
        }
        return false;
    }
    // The window with that title once its place has kept still for a few reads.
    std::optional<ClientWindow> settled(const std::string &title)
    {
        std::optional<ClientWindow> last;
        int steady = 0;
        waitFor(
            [&] {
                std::optional<ClientWindow> now;
                for (const auto &w : desktop.windows(kiv.pid()))
                    if (w.title == title)
                        now = w;
                steady = now && last && now->x == last->x && now->y == last->y && now->height == last->height
                             ? steady + 1
                             : 0;
                last = now;
                return steady >= 4;
            },
            30);
        return steady >= 4 ? last : std::nullopt;
    }
    // Pixels of the screen area that pass the test.
    int count(int x0, int y0, int width, int height, const std::function<bool(long)> &is) const
    {
        int n = 0;
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x)
                if (const long p = desktop.pixel(x, y); p >= 0 && is(p))
                    ++n;
        return n;
    }

    // A run whose patcher (of that name) opens the Preferences window; one
    // click on a colour swatch on its Color tab opens the colour panel, once
    // it is painted with its colour space (reds for black's hue).
    std::optional<ClientWindow> openColourPanel(const std::string &name)
    {
        if (!start(name, apptest::kivMessagesPatcher({"preferences"})))
            return std::nullopt;
        const std::optional<ClientWindow> prefs = settled("Preferences");
        if (!prefs)
            return std::nullopt;
        const int x = prefs->x, y = prefs->y;
        // The Color tab lists the colour preferences; among them the clue
        // window's text colour, black in a fresh home: its swatch is the one
        // long black run in the value column, under the grey line of the
        // swatch's frame (a part of the list not painted yet is black too).
        std::optional<std::pair<int, int>> swatch;
        const auto findSwatch = [&] {
            for (int row = y + 60; row < y + prefs->height && !swatch; ++row) {
                int run = 0;
                for (int col = x + 300; col < x + prefs->width && !swatch; ++col) {
                    run = desktop.pixel(col, row) == 0 ? run + 1 : 0;
                    if (run >= 100 && desktop.pixel(col - run / 2, row - 1) == 0x808080)
                        swatch = std::make_pair(col - run / 2, row + 3);
                }
            }
            return bool(swatch);
        };
        // The tab row under the menu bar.
        EXPECT_TRUE(desktop.click(x + 98, y + 36));
        if (!waitFor(findSwatch, 20)) {
            ADD_FAILURE() << "no black swatch on the Color tab";
            return std::nullopt;
        }
        // One click on it and nothing more: the panel's window comes with
        // its colour space painted.
        const int sx = swatch->first, sy = swatch->second;
        const long rowBefore = desktop.pixel(x + 6, sy);
        std::optional<ClientWindow> panel;
        const auto panelPainted = [&] {
            panel.reset();
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title == "Colors")
                    panel = w;
            return panel && count(panel->x, panel->y, panel->width, panel->height, [](long p) {
                                return red(p) > 200 && green(p) < 80 && blue(p) < 80;
                            }) > 200;
        };
        EXPECT_TRUE(desktop.click(sx, sy));
        if (!waitFor(panelPainted, 20)) {
            ADD_FAILURE() << (panel                                  ? "the colour panel is not painted"
                              : desktop.pixel(x + 6, sy) != rowBefore ? "no colour panel"
                                                                      : "the swatch's row took no click");
            return std::nullopt;
        }
        return panel;
    }

    apptest::DesktopSession desktop{false};
    apptest::KivProcess kiv;
};

TEST_F(AppShownAtOnce, ColourSwatchesOpenThePanelAndChooseTheirColourWithNothingAfterTheClick)
{
    const std::optional<ClientWindow> panel = openColourPanel("swatchclick");
    ASSERT_TRUE(panel) << kiv.err();

    // A swatch of the panel's own grid (the first of its second row, the
    // palette's ninth colour) chooses its colour with one click and nothing
    // more: the panel's colour strip at its top shows it.
    constexpr long kNinth = 0xcf5f5f;
    std::optional<std::pair<int, int>> swatch;
    for (int y = panel->y + panel->height - 1; y > panel->y + 150 && !swatch; --y)
        for (int x = panel->x; x < panel->x + panel->width && !swatch; ++x)
            if (desktop.pixel(x, y) == kNinth && desktop.pixel(x + 6, y - 6) == kNinth)
                swatch = std::make_pair(x + 6, y - 6);
    ASSERT_TRUE(swatch) << "no swatch of the palette's ninth colour";
    const auto strip = [&] {
        return count(panel->x + 10, panel->y + 10, panel->width - 20, 18, [](long p) { return p == kNinth; });
    };
    ASSERT_LT(strip(), 100);
    ASSERT_TRUE(desktop.click(swatch->first, swatch->second));
    EXPECT_TRUE(waitFor([&] { return strip() > 1000; }, 20)) << "the swatch's colour is not shown";
}

// The colour panel takes the window keys as every window: Ctrl+Q quits from
// it; once it is the last window (the Preferences and the patcher window
// closed), Ctrl+W and Escape close it and, as any last window, end Kiv.
TEST_F(AppShownAtOnce, TheColourPanelTakesTheWindowKeysAndClosesLastAsAnyWindow)
{
    const struct {
        const char *key;
        bool last; // the panel is the last window
    } cases[] = {{"ctrl+q", false}, {"ctrl+w", true}, {"Escape", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.last ? ", last window" : ""));
        const std::optional<ClientWindow> panel = openColourPanel("panelkeys");
        ASSERT_TRUE(panel) << kiv.err();
        if (c.last) {
            for (const char *title : {"Preferences", "panelkeys"}) {
                const std::optional<ClientWindow> w = settled(title);
                ASSERT_TRUE(w) << title;
                ASSERT_TRUE(desktop.askToClose(w->id));
                ASSERT_TRUE(waitFor([&] { return !shown(w->id); }, 20)) << title << " stays";
            }
            ASSERT_TRUE(shown(panel->id));
            // Back to the panel: a click in its colour space.
            ASSERT_TRUE(desktop.click(panel->x + 100, panel->y + 80));
        }
        ASSERT_TRUE(waitFor([&] { return desktop.focusIn(panel->id); }, 20)) << "the panel never had the keyboard";
        ASSERT_EQ(apptest::xdotoolOn(desktop, {"key", c.key}), 0);
        EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
    }
}

TEST_F(AppShownAtOnce, AHighlightSentByAClickShowsOnTheCodeBox)
{
    std::string code;
    for (int i = 1; i <= 12; ++i)
        code += "var v" + std::to_string(i) + " = " + std::to_string(i) + ";\\n";
    // The button's click: "marked: 1" in the output, then highlight_range
    // over the third line's first twelve characters.
    ASSERT_TRUE(start("codemark", R"({"patcher":{"rect":[20,100,500,350],"boxes":[)"
                                  R"({"box":{"kivclass":"codebox","id":"cb","code":")" +
                                      code + R"(","patching_rect":[20,60,260,200]}},)"
                                  R"({"box":{"kivclass":"textbutton","id":"tb","text":"mark","patching_rect":[300,20,80,22]}},)"
                                  R"({"box":{"kivclass":"newobj","id":"t","text":"t 1 1","patching_rect":[300,100,40,22]}},)"
                                  R"({"box":{"kivclass":"newobj","id":"pr","text":"print marked","patching_rect":[380,100,90,22]}},)"
                                  R"({"box":{"kivclass":"newobj","id":"if","text":"if $i1 then highlight_range 2 0 2 12","patching_rect":[300,140,190,22]}}],)"
                                  R"("lines":[{"patchline":{"source":["tb",0],"destination":["t",0]}},)"
                                  R"({"patchline":{"source":["t",1],"destination":["pr",0]}},)"
                                  R"({"patchline":{"source":["t",0],"destination":["if",0]}},)"
                                  R"({"patchline":{"source":["if",0],"destination":["cb",0]}}]}})"));
    const std::optional<ClientWindow> w = settled("codemark");
    ASSERT_TRUE(w) << kiv.err();
    // The code box under the 24 pixels of the menu bar.
    constexpr int kMenuBar = 24;
    const int bx = w->x + 20, by = w->y + kMenuBar + 60;
    // The highlight's lavender (red and green alike, under a strong blue);
    // the blue digits' edges lean to blue-green.
    const auto tinted = [&] {
        return count(bx, by, 260, 200, [](long p) {
            return blue(p) >= 240 && red(p) >= 180 && red(p) <= 210 && std::abs(red(p) - green(p)) <= 4;
        });
    };
    const auto inked = [&] { return count(bx, by, 260, 200, [](long p) { return red(p) + green(p) + blue(p) < 200; }); };
    ASSERT_TRUE(waitFor([&] { return inked() > 200; }, 20)) << "the code is not shown";
    EXPECT_LT(tinted(), 5);
    ASSERT_TRUE(desktop.click(w->x + 340, w->y + kMenuBar + 31));
    ASSERT_TRUE(waitFor([&] { return kiv.out().find("marked: 1\n") != std::string::npos; }, 20))
        << kiv.out() << kiv.err();
    int shown = 0;
    EXPECT_TRUE(waitFor([&] { return (shown = tinted()) > 300; }, 20)) << shown << " highlighted pixels";
}

} // namespace

} // namespace KIV_TEST_UNIT
