// The filters on the events the library reads: the one that drops a
// configure event only repeating a window's place and the repaint pacer's,
// put in and taken out in either order, each see the events they are for,
// once, and a filter that only takes note sees an event as the library will.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dispatch_until.h"
#include "gui_process.h"
#include "guilib-ext/RepaintPacer.h"
#include "guilib-ext/X11ChildWindow.h"
#include "guilib-ext/X11EventHook.h"

// X11's macros come last.
#include <X11/Xlib.h>

#include "guilib-ext/X11Errors.h"

namespace {

using canvastest::dispatchUntil;

struct Plain : juce::Component {
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::darkgreen); }
};

// What the test's own filter saw of the events sent to its window.
struct Seen {
    int type;
    ::Window addressedTo;
    int x;
};
std::vector<Seen> s_seen;
::Window s_watched = 0;

void recordSent(XEvent &e)
{
    if (!e.xany.send_event)
        return;
    if (e.type == ConfigureNotify && e.xconfigure.window == s_watched)
        s_seen.push_back({e.type, e.xany.window, e.xconfigure.x});
    else if (e.type == Expose && e.xexpose.window == s_watched)
        s_seen.push_back({e.type, e.xany.window, e.xexpose.x});
}

bool sendTo(::Display *d, ::Window w, XEvent e, long mask)
{
    e.xany.window = w;
    const Status ok = XSendEvent(d, w, False, mask, &e);
    XFlush(d);
    return ok != 0;
}

XEvent configureAt(::Window w, const juce::Rectangle<int> &r)
{
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = w;
    e.xconfigure.window = w;
    e.xconfigure.x = r.getX();
    e.xconfigure.y = r.getY();
    e.xconfigure.width = r.getWidth();
    e.xconfigure.height = r.getHeight();
    return e;
}

TEST(XEventHook, BothFiltersSeeTheirEventsWhicheverComesFirst)
{
    startGuiForProcess();
    ::Display *d = kiv::ui::x11::display();
    if (!d)
        GTEST_SKIP() << "no display";
    Plain window;
    const juce::Rectangle<int> at{60, 60, 100, 70};
    window.setBounds(at);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_NE(window.getPeer(), nullptr);
    const ::Window w = ::Window(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
    // What opening the window brings is over first.
    ASSERT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));

    const auto places = [](bool on) { kiv::ui::ignoreRepeatedPlaces(on); };
    const auto pacer = [](bool on) { on ? kiv::ui::startRepaintPacer() : kiv::ui::stopRepaintPacer(); };
    struct Order {
        const char *name;
        std::function<void(bool)> first, second;
    };
    const Order orders[] = {{"places, then the pacer", places, pacer}, {"the pacer, then places", pacer, places}};
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        places(false);
        pacer(false);
        s_seen.clear();
        s_watched = w;
        // The test's own filter comes first and still runs last.
        ASSERT_TRUE(kiv::ui::addXEventFilter(recordSent, kiv::ui::XEventFilterKind::notes));
        order.first(true);
        order.second(true);
        // The first goes and comes back while the second stays, and each is
        // put in twice: each used to take the other for the library's entry
        // and call it, which called it back for ever.
        order.first(false);
        order.first(true);
        order.first(true);
        order.second(true);
        const unsigned long asked = kiv::ui::repaintPacerRequests();

        // A configure event only repeating the window's place, as a window
        // manager sends when it raises a window; one with another place;
        // an area to paint again.
        ASSERT_TRUE(sendTo(d, w, configureAt(w, at), StructureNotifyMask));
        ASSERT_TRUE(sendTo(d, w, configureAt(w, at.translated(7, 0)), StructureNotifyMask));
        XEvent expose{};
        expose.xexpose.type = Expose;
        expose.xexpose.x = 3;
        expose.xexpose.width = 10;
        expose.xexpose.height = 10;
        ASSERT_TRUE(sendTo(d, w, expose, ExposureMask));

        EXPECT_TRUE(dispatchUntil([] { return s_seen.size() >= 3; }));
        EXPECT_TRUE(dispatchUntil([] { return !kiv::ui::repaintPacerBusy(); }));
        ASSERT_EQ(s_seen.size(), 3u) << "each event once";
        EXPECT_EQ(s_seen[0].type, ConfigureNotify);
        EXPECT_EQ(s_seen[0].addressedTo, ::Window(None)) << "the repeat is addressed to no window";
        EXPECT_EQ(s_seen[1].type, ConfigureNotify);
        EXPECT_EQ(s_seen[1].x, at.getX() + 7);
        EXPECT_EQ(s_seen[1].addressedTo, w);
        EXPECT_EQ(s_seen[2].type, Expose);
        EXPECT_EQ(s_seen[2].addressedTo, w);
        EXPECT_GT(kiv::ui::repaintPacerRequests(), asked) << "the pacer heard the expose";
        kiv::ui::removeXEventFilter(recordSent);
    }
    // As the process had it.
    places(false);
    pacer(true);
}

} // namespace
