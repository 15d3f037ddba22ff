// Popup menus on a real desktop (Xvfb, no window manager): where the menu
// window lands, the dark style's colours in its pixels, the chosen id, the
// answer on dismissal and the highlighted-item reports.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "glx_window.h"
#include "desktop_snapshot.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

bool nearRgb(long got, int r, int g, int b, int tolerance = 2)
{
    const int gr = int((got >> 16) & 255), gg = int((got >> 8) & 255), gb = int(got & 255);
    return std::abs(gr - r) <= tolerance && std::abs(gg - g) <= tolerance && std::abs(gb - b) <= tolerance;
}

// Watches for the menu window while a show call waits, hands it to `open`
// once it is painted, then dismisses every menu unless `open` answered true
// (it picked an item itself).
class MenuWatcher : public juce::Timer {
public:
    explicit MenuWatcher(std::function<bool(juce::Component &)> open) : onOpen(std::move(open)) { startTimer(20); }
    ~MenuWatcher() override { stopTimer(); }

    void timerCallback() override
    {
        juce::Component *menu = before.newShowing();
        if (!menu) {
            // Never seen: end the wait rather than the test run.
            if (juce::Time::getMillisecondCounter() - startedAt > juce::uint32(canvastest::waitMs))
                jpopupmenu_closeall();
            return;
        }
        // Mapped on the X server, then a few frames: painted.
        auto *peer = menu->getPeer();
        if (!peer || !guitest::windowState(reinterpret_cast<uintptr_t>(peer->getNativeHandle())).viewable)
            return;
        if (++ticks < 8)
            return;
        stopTimer();
        seen = true;
        bounds = menu->getScreenBounds();
        if (!onOpen(*menu))
            jpopupmenu_closeall();
    }

    bool seen = false;
    juce::Rectangle<int> bounds;

private:
    std::function<bool(juce::Component &)> onOpen;
    guitest::DesktopSnapshot before;
    int ticks = 0;
    const juce::uint32 startedAt = juce::Time::getMillisecondCounter();
};

struct PopupMenuScreen : windowtest::WindowTest {
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        kiv::installKivLookAndFeel();
        preferences_setsym("system_fontname", gensym("Liberation Sans"));
        // Menus open from a window of the application that has the focus:
        // the GUI library closes them when none of its windows has it.
        ASSERT_TRUE(h.open(windowtest::patcherJson({{"p1", 200, 300, 60, 20, ""}})));
        menu = jpopupmenu_create();
        for (int i = 1; i <= 4; ++i)
            jpopupmenu_additem(menu, i, ("item number " + std::to_string(i)).c_str(), nullptr, 0, 0, nullptr);
        jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    }
    void TearDown() override
    {
        jpopupmenu_setitemcallback(nullptr, nullptr);
        jpopupmenu_destroy(menu);
        windowtest::WindowTest::TearDown();
    }
    t_jpopupmenu *menu = nullptr;
};

// The last menu's window gives the focus back to ours a moment after it
// closes; a menu opened before that closes at once.
void waitForFocus()
{
    windowtest::WindowHarness::pumpUntil([] { return juce::Process::isForegroundProcess(); });
}

void moveOver(juce::Component &menu, juce::Point<int> local)
{
    if (!menu.getPeer())
        return ADD_FAILURE() << "the menu closed";
    menu.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, local.toFloat(), {},
                                     juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
}

TEST_F(PopupMenuScreen, DarkStyleIsOnScreenAndDismissalAnswersZero)
{
    long background = -1;
    int inkPixels = 0;
    waitForFocus();
    MenuWatcher w([&](juce::Component &m) {
        const auto r = m.getScreenBounds();
        // Left of the items, below the rounded corner: the background alone.
        background = screenPixel(r.getX() + 1, r.getCentreY());
        // The first item's text: light ink on the dark background.
        int h = 0, iw = 0;
        menu->look->getIdealPopupMenuItemSize("x", false, 0, iw, h);
        for (int x = r.getX() + 2; x < r.getRight() - 2; ++x)
            for (int y = r.getY() + 2; y < r.getY() + 2 + h; ++y)
                if (((screenPixel(x, y) >> 16) & 255) > 170)
                    ++inkPixels;
        return false;
    });
    EXPECT_EQ(jpopupmenu_popup(menu, t_pt{300.4, 200.6}, 0), 0);
    ASSERT_TRUE(w.seen);
    EXPECT_TRUE(nearRgb(background, 77, 77, 77)) << std::hex << background;
    EXPECT_GT(inkPixels, 20);
}

TEST_F(PopupMenuScreen, HighlightIsReportedAndDrawn)
{
    struct Report {
        std::string text;
        int id;
        bool enabled, checked, separator;
    };
    static std::vector<Report> reports;
    reports.clear();
    jpopupmenu_setitemcallback(
        [](void *, const char *text, int id, bool enabled, bool checked, bool separator, juce::Component *) {
            reports.push_back({text, id, enabled, checked, separator});
        },
        nullptr);
    long highlighted = -1;
    auto itemMiddle = [&](juce::Component &m, int index) {
        int iw = 0, h = 0;
        menu->look->getIdealPopupMenuItemSize("x", false, 0, iw, h);
        return juce::Point<int>(m.getWidth() / 2, 2 + index * h + h / 2);
    };
    // Over item 3.
    waitForFocus();
    MenuWatcher w([&](juce::Component &m) {
        const juce::Point<int> third = itemMiddle(m, 2);
        const juce::Point<int> onScreen = m.getScreenPosition() + juce::Point<int>(m.getWidth() - 6, third.y);
        juce::Component::SafePointer<juce::Component> alive(&m);
        moveOver(m, third);
        WindowHarness::pumpUntil([] { return !reports.empty(); });
        if (!alive || !alive->getPeer())
            return true;
        alive->getPeer()->performAnyPendingRepaintsNow();
        highlighted = screenPixel(onScreen.x, onScreen.y);
        return false;
    });
    EXPECT_EQ(jpopupmenu_popup(menu, t_pt{320, 180}, 0), 0);
    ASSERT_TRUE(w.seen);
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "item number 3");
    EXPECT_EQ(reports[0].id, 3);
    EXPECT_TRUE(reports[0].enabled);
    EXPECT_FALSE(reports[0].checked || reports[0].separator);
    // The highlighted row in the highlight colour (a gradient from 0.4 down).
    const int red = int((highlighted >> 16) & 255);
    EXPECT_TRUE(red >= 70 && red <= 104) << std::hex << highlighted;

    // Over item 1, then away from every item: an empty report follows.
    reports.clear();
    waitForFocus();
    MenuWatcher away([&](juce::Component &m) {
        juce::Component::SafePointer<juce::Component> alive(&m);
        moveOver(m, itemMiddle(m, 0));
        WindowHarness::pumpUntil([] { return !reports.empty(); });
        if (!alive)
            return true;
        moveOver(m, {m.getWidth() + 40, m.getHeight() + 40});
        WindowHarness::pumpUntil([] { return reports.size() >= 2; });
        return false;
    });
    EXPECT_EQ(jpopupmenu_popup(menu, t_pt{320, 180}, 0), 0);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "item number 1");
    EXPECT_EQ(reports[0].id, 1);
    EXPECT_EQ(reports[1].text, "");
    EXPECT_EQ(reports[1].id, 0);
    EXPECT_FALSE(reports[1].enabled || reports[1].checked || reports[1].separator);

    // Without a callback nothing is reported.
    jpopupmenu_setitemcallback(nullptr, nullptr);
    reports.clear();
    waitForFocus();
    MenuWatcher quiet([&](juce::Component &m) {
        moveOver(m, {m.getWidth() / 2, 8});
        WindowHarness::pump(300);
        return false;
    });
    EXPECT_EQ(jpopupmenu_popup(menu, t_pt{320, 180}, 0), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(PopupMenuScreen, PlacementsByWindowBounds)
{
    int w = 0, h = 0;
    jpopupmenu_estimatesize(menu, &w, &h);
    struct Case {
        const char *name;
        std::function<int()> show;
        juce::Point<int> topLeft;
    };
    const std::vector<Case> cases{
        {"at a point", [&] { return jpopupmenu_popup(menu, t_pt{300.4, 200.6}, 0); }, {300, 202}},
        {"below a rectangle", [&] { return jpopupmenu_popup_belowrect(menu, t_rect{200.2, 150, 80, 20.4}, 2); },
         {200, 170}},
        {"left of a point", [&] { return jpopupmenu_popup_leftofpt(menu, t_pt{700, 400}, 0, false); },
         {700 - w, 400 - h / 2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        waitForFocus();
        MenuWatcher watch([](juce::Component &) { return false; });
        EXPECT_EQ(k.show(), 0);
        ASSERT_TRUE(watch.seen);
        EXPECT_EQ(watch.bounds.getPosition(), k.topLeft);
        // The estimate is the window's size.
        EXPECT_EQ(watch.bounds.getWidth(), w);
        EXPECT_EQ(watch.bounds.getHeight(), h);
    }
}

TEST_F(PopupMenuScreen, PlacementsAtABox)
{
    t_object *box = h.box("p1");
    const juce::Point<int> corner = h.screenPoint(200, 300);
    int w = 0, mh = 0;
    jpopupmenu_estimatesize(menu, &w, &mh);

    // The offset counts twice: -60 canvas units and -60 pixels at zoom 1.
    // The target reaches down to the monitor's bottom, so the menu opens
    // above the box.
    waitForFocus();
    MenuWatcher above([](juce::Component &) { return false; });
    EXPECT_EQ(jpopupmenu_popup_abovebox(menu, box, h.view, -60, 0), 0);
    ASSERT_TRUE(above.seen);
    EXPECT_EQ(above.bounds.getX(), corner.x - 120);
    EXPECT_EQ(above.bounds.getBottom(), corner.y);

    waitForFocus();
    MenuWatcher near([](juce::Component &) { return false; });
    EXPECT_EQ(jpopupmenu_popup_nearbox(menu, box, h.view, 0), 0);
    ASSERT_TRUE(near.seen);
    EXPECT_EQ(near.bounds.getPosition(), corner + juce::Point<int>(0, 20));
}

} // namespace

} // namespace KIV_TEST_UNIT
