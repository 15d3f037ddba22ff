// Close requests reach a window on a display where no window manager made
// the protocol atoms; and an event that Xlib read from the connection while
// the application waited for a reply sits in Xlib's queue, where the event
// loop (which wakes only for news on the connection) would leave it: the
// watch hands such events to the library.
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "window_harness.h"

// X11's macros come last.
#include <X11/Xlib.h>

#include "guilib-ext/X11Errors.h"

namespace {

struct CloseProbe : juce::Component {
    void userTriedToCloseWindow() override { ++closes; }
    int closes = 0;
};

struct QueuedXEvents : windowtest::WindowTest {};

TEST_F(QueuedXEvents, AQueuedCloseRequestReachesItsWindowWithoutOtherNews)
{
    // As the application does before its first window; the harness's own
    // watch off, so the one switched on below is what hands the event over.
    kiv::ui::makeWindowManagerAtoms();
    kiv::ui::watchQueuedXEvents(false);
    // An unmapped window: nothing paints, so no other event comes along.
    CloseProbe probe;
    probe.setBounds(10, 10, 50, 50);
    probe.addToDesktop(0);
    ASSERT_NE(probe.getPeer(), nullptr);
    ::Display *d = kiv::ui::x11::display();
    ASSERT_NE(d, nullptr);
    const ::Window w = ::Window(reinterpret_cast<juce::pointer_sized_uint>(probe.getPeer()->getNativeHandle()));
    // What making the window brought is handled first.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(d));

    ASSERT_TRUE(apptest::askToCloseOn(d, w));
    // The round trip reads the event ahead of its reply.
    XSync(d, False);
    ASSERT_GT(XEventsQueued(d, QueuedAlready), 0) << "the close request is in Xlib's queue";

    kiv::ui::watchQueuedXEvents(true);
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return probe.closes == 1; }));
    kiv::ui::watchQueuedXEvents(false);
}

} // namespace
