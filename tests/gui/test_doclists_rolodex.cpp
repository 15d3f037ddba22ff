// A rolodex box in a patcher window: tabs of 10 pixels in a strip 280
// pixels high, a drag from A to D reporting each tab once, and the letters
// turning white while the pointer is over the strip.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/RolodexComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/attr.h"
#include "kiv/docboxes.h"
#include "kiv/obex.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::patcherJson;
using windowtest::WindowTest;

// Logs every "selectedtab" the box reports.
struct Listener {
    t_object ob;
};
std::vector<long> &reported()
{
    static std::vector<long> log;
    return log;
}
t_atom_long listener_notify(Listener *, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == gensym("attr_modified") &&
        static_cast<symbol *>(object_method(data, gensym("getname"))) == gensym("selectedtab"))
        reported().push_back(long(object_attr_getlong(sender, gensym("selectedtab"))));
    return 0;
}

// The strip at canvas (20, 20), 40 x 280.
constexpr double kX = 20, kY = 20;

struct RolodexScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        rolodex_initclass();
        static t_class *listenerClass = [] {
            t_class *c = class_new("rolodexscreen_listener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0, 0);
            class_addmethod(c, kiv::objsys::as_method(listener_notify), "notify", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        ASSERT_TRUE(h.open(patcherJson({{"r", kX, kY, 40, 280, "", "rolodex"}})));
        h.flushPaint();
        box = h.box("r");
        ASSERT_NE(box, nullptr);
        listener = static_cast<t_object *>(object_alloc(listenerClass));
        object_attach_byptr(listener, box);
        reported().clear();
    }
    void TearDown() override
    {
        if (listener)
            object_free(listener);
        WindowTest::TearDown();
    }
    void dragTo(double y)
    {
        h.sendAtWindow(h.peerPoint(kX + 20, kY + y),
                       juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    }
    // The darkest green over the letters' column of one tab, on the screen
    // (the patcher's background is white).
    int darkest(int tab) const
    {
        int best = 255;
        for (int y = tab * 10; y < tab * 10 + 10; ++y)
            for (int x = 2; x < 12; ++x)
                best = std::min(best, int((h.pixelAt(kX + x + 0.5, kY + y + 0.5) >> 8) & 0xFF));
        return best;
    }
    t_object *box = nullptr;
    t_object *listener = nullptr;
};

TEST_F(RolodexScreen, ClicksAndADragSelectTabsReportedOnce)
{
    juce::Component *c = nullptr;
    object_method(h.view, gensym("getcontainedcomponent"), box, &c);
    auto *strip = dynamic_cast<kiv::RolodexComponent *>(c);
    ASSERT_NE(strip, nullptr);
    EXPECT_FLOAT_EQ(strip->getTabHeight(), 10.0f);

    h.click(kX + 20, kY + 15);
    ASSERT_TRUE(h.pumpUntil([] { return !reported().empty(); }));
    EXPECT_EQ(reported(), std::vector<long>{1});
    h.click(kX + 20, kY + 9);
    h.click(kX + 20, kY + 9); // the selected tab again: nothing
    h.pump(20);
    EXPECT_EQ(reported(), (std::vector<long>{1, 0}));

    reported().clear();
    h.mouseDown(kX + 20, kY + 15);
    for (double y : {18.0, 24.0, 27.0, 33.0, 39.0, 41.0, 44.0})
        dragTo(y);
    h.mouseUp(kX + 20, kY + 44);
    h.pump(20);
    EXPECT_EQ(reported(), (std::vector<long>{1, 2, 3, 4}));
    EXPECT_EQ(object_attr_getlong(box, gensym("selectedtab")), 4);
}

TEST_F(RolodexScreen, LettersTurnWhiteWhileThePointerIsOver)
{
    auto settle = [this] {
        h.pump(20);
        h.flushPaint();
    };
    h.mouseMove(kX + 200, kY + 100);
    settle();
    EXPECT_LE(darkest(5), 190); // grey 180 letters
    EXPECT_LE(darkest(20), 190);
    h.mouseMove(kX + 20, kY + 150);
    settle();
    EXPECT_GE(darkest(5), 250); // white on white
    EXPECT_GE(darkest(20), 250);
    EXPECT_LE(darkest(0), 90); // the selected tab's dark letter stays
    h.mouseMove(kX + 200, kY + 100);
    settle();
    EXPECT_LE(darkest(5), 190);
}

} // namespace

} // namespace KIV_TEST_UNIT
