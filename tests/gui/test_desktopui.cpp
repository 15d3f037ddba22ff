// Floating desktop windows on a real desktop (Xvfb): what their owner paints,
// the mouse events and timer calls it gets, and how they fade. Xvfb has no
// compositor, so fades are checked by opacity values and by the alpha of an
// offscreen paint, not by screen pixels.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/graphics/desktopui_private.h"
#include "kiv/jdesktopui.h"
#include "kiv/jgraphics.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"
#include "xdotool_run.h"

// Drives floating desktop windows through their C interface and checks what reaches an owner
// object. The fixture makes the owner, each test makes a window for it in d, and the window calls
// the owner's methods by the names bound in ownerClass. Those methods paint, answer hit tests,
// count ticks or append a line to the fixture's log, which the tests compare. Mouse input enters
// at the window's peer through send() or through the X server with xdotool; fade time comes from a
// test's integer or from the real clock. The window must be destroyed before its owner.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;

// The owner: paints its window red (through the drawing interface), takes a
// point only in the left half of its window, and logs what it is sent.
struct Owner {
    t_object ob;
    // A pointer to the fixture's vector, because object_alloc hands out plain memory and runs no
    // C++ constructor.
    std::vector<std::string> *log;
    bool sawContext;
    int ticks;
};

// Coordinates are cut to whole numbers and the modifiers kept as their raw number, giving lines
// such as "mousedown 10 20 16".
std::string fmt(const char *what, t_pt p, long mods)
{
    return std::string(what) + " " + std::to_string((int)p.x) + " " + std::to_string((int)p.y) + " " +
           std::to_string(mods);
}

void owner_paint(Owner *x, t_jdesktopui *d)
{
    // The drawing context is there only while the paint method runs, so it is fetched on each
    // call. sawContext records that there was one.
    t_jgraphics *g = jdesktopui_get_jgraphics(d);
    x->sawContext = g != nullptr;
    t_rect r;
    jdesktopui_getrect(d, &r);
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    // Drawing starts at the window's own corner, so only the size is used from the rectangle,
    // whose origin is in screen coordinates.
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

int owner_hittest(Owner *, t_jdesktopui *d, long px, long)
{
    t_rect r;
    jdesktopui_getrect(d, &r);
    // For a window 100 wide, x = 30 is taken and x = 80 is refused.
    return px < r.width / 2;
}

// The name serves twice: pasted into the function's name and turned into the first word of the log
// line, so the log matches the message name.
#define MOUSE_METHOD(name)                                                                                           \
    void owner_##name(Owner *x, t_jdesktopui *, t_pt p, long mods) { x->log->push_back(fmt(#name, p, mods)); }
MOUSE_METHOD(mousedown)
MOUSE_METHOD(mouseup)
MOUSE_METHOD(mousedrag)
MOUSE_METHOD(mousemove)
MOUSE_METHOD(mouseenter)
MOUSE_METHOD(mouseleave)
MOUSE_METHOD(mousedoubleclick)

void owner_mousewheel(Owner *x, t_jdesktopui *, t_pt p, long mods, double dx, double dy)
{
    // juce::String writes 0.25 as "0.25", where std::to_string would pad it to "0.250000".
    x->log->push_back(fmt("mousewheel", p, mods) + " " + juce::String(dx).toStdString() + " " +
                      juce::String(dy).toStdString());
}

// Stays silent when its arguments are right, so an empty log in the timer test means that each
// tick carried the expected pointer and a timer.
void owner_tick(Owner *x, t_jdesktopui *, DesktopUITimer *t, void *arg)
{
    ++x->ticks;
    if (arg != &x->ticks || !t)
        x->log->push_back("tick with the wrong arguments");
}

// The class is registered on the first call and then shared, as a static of the function is
// initialised once.
t_class *ownerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("desktopuitest_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, as_method(owner_paint), "paint", A_CANT, 0);
        class_addmethod(k, as_method(owner_hittest), "hittest", A_CANT, 0);
        class_addmethod(k, as_method(owner_mousedown), "mousedown", A_CANT, 0);
        class_addmethod(k, as_method(owner_mouseup), "mouseup", A_CANT, 0);
        class_addmethod(k, as_method(owner_mousedrag), "mousedrag", A_CANT, 0);
        class_addmethod(k, as_method(owner_mousemove), "mousemove", A_CANT, 0);
        class_addmethod(k, as_method(owner_mouseenter), "mouseenter", A_CANT, 0);
        class_addmethod(k, as_method(owner_mouseleave), "mouseleave", A_CANT, 0);
        class_addmethod(k, as_method(owner_mousedoubleclick), "mousedoubleclick", A_CANT, 0);
        class_addmethod(k, as_method(owner_mousewheel), "mousewheel", A_CANT, 0);
        class_addmethod(k, as_method(owner_tick), "tick", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A window whose fade clock the test sets.
struct ClockedWindow : DesktopUIComponent {
    ClockedWindow(t_object *owner, int *clock) : DesktopUIComponent(owner, 0, {300, 300, 100, 60}), clock(clock) {}
    // Fades ask this method for the time, so a test can move through one without waiting.
    int now() const override { return *clock; }
    int *clock;
};

struct DesktopUI : ::testing::Test {
    std::vector<std::string> log;
    Owner *owner = nullptr;
    t_jdesktopui *d = nullptr;

    void SetUp() override
    {
        // Without a display the test is skipped before the owner is made, which is why TearDown
        // checks the owner for null.
        const char *disp = std::getenv("DISPLAY");
        if (!disp || !*disp)
            GTEST_SKIP() << "no display";
        windowtest::startOnce();
        owner = static_cast<Owner *>(object_alloc(ownerClass()));
        // Each field is set by hand, since allocation runs no initialisers from the struct.
        owner->log = &log;
        owner->sawContext = false;
        owner->ticks = 0;
    }
    void TearDown() override
    {
        // Runs even when a test has made no window or has already destroyed it; a null handle is
        // accepted. The window goes first because it sends messages to its owner.
        jdesktopui_destroy(d);
        if (owner)
            object_free(owner);
        WindowHarness::pump(30);
    }
    // Sends one mouse event to the window's peer at a window point.
    void send(juce::Point<float> at, juce::ModifierKeys mods, juce::int64 when)
    {
        auto *c = desktopui_component(d);
        // The global modifier state is set to match the event and cleared after it, so no held
        // button leaks into the next one.
        juce::ModifierKeys::currentModifiers = mods;
        c->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, when);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
};

TEST_F(DesktopUI, ARoundedWindowOnTheDesktopShowsWhatItsOwnerPaints)
{
    d = jdesktopui_new(&owner->ob, JDESKTOPUI_FLAGS_NONE, t_rect{300.4, 299.6, 100.5, 60.2});
    auto *c = desktopui_component(d);
    t_rect r;
    jdesktopui_getrect(d, &r);
    // Each value is rounded to the nearest whole number, halves upwards: 300.4 gives 300, 299.6
    // gives 300, 100.5 gives 101 and 60.2 gives 60.
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{300, 300, 101, 60}));
    ASSERT_TRUE(c->isOnDesktop());
    const int style = c->getPeer()->getStyleFlags();
    EXPECT_NE(style & juce::ComponentPeer::windowIsTemporary, 0);
    EXPECT_NE(style & juce::ComponentPeer::windowIgnoresKeyPresses, 0);
    EXPECT_FALSE(c->isOpaque());
    EXPECT_FALSE(c->isVisible()) << "made hidden";

    jdesktopui_setvisible(d, 1);
    // This is the window's centre, 50 right and 30 down from its corner. Painting happens in the
    // message loop, so the pixel is polled.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(350, 330) == 0xFF0000; }))
        << std::hex << screenPixel(350, 330);
    EXPECT_TRUE(owner->sawContext);
    EXPECT_EQ(jdesktopui_get_jgraphics(d), nullptr) << "only during the owner's paint";

    jdesktopui_setrect(d, t_rect{500, 320, 40, 40});
    // Moving keeps the size of 40 by 40 and rounds like the constructor: 520.5 gives 521 and 340.2
    // gives 340.
    jdesktopui_setposition(d, t_pt{520.5, 340.2});
    jdesktopui_getrect(d, &r);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{521, 340, 40, 40}));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(540, 360) == 0xFF0000; }));

    jdesktopui_setvisible(d, 0);
    EXPECT_FALSE(c->isVisible());
    // What lies beneath is unknown, so the check is only that the red is gone.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(540, 360) != 0xFF0000; }));

    t_rect none{1, 2, 3, 4};
    // A null handle is accepted throughout: the rectangle is overwritten with zeros, the opacity
    // reads as 1, and the other calls do nothing.
    jdesktopui_getrect(nullptr, &none);
    EXPECT_EQ((std::vector<double>{none.x, none.y, none.width, none.height}), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(jdesktopui_getopacity(nullptr), 1.0f);
    jdesktopui_destroy(nullptr);
    jdesktopui_setfadetimes(nullptr, 1, 1);
}

TEST_F(DesktopUI, HeadlessTheWindowStaysOffTheDesktopAndStillAnswers)
{
    // Headless mode is on only while the window is made. The window stays off the desktop after it
    // is switched back, and other tests are not affected.
    kivapp_setheadless(1);
    d = jdesktopui_new(&owner->ob, JDESKTOPUI_FLAGS_NONE, t_rect{10, 20, 30, 40});
    kivapp_setheadless(0);
    EXPECT_FALSE(desktopui_component(d)->isOnDesktop());
    jdesktopui_setvisible(d, 1);
    EXPECT_TRUE(desktopui_component(d)->isVisible());
    t_rect r;
    jdesktopui_getrect(d, &r);
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{10, 20, 30, 40}));
}

TEST_F(DesktopUI, FadesFollowTheirTimesAndStartFromTheCurrentOpacity)
{
    int clock = 1000;
    auto *w = new ClockedWindow(&owner->ob, &clock);
    d = desktopui_handle(w);
    jdesktopui_setfadetimes(d, 200, 300);
    // Sets the clock and runs the fade step by hand. No messages are pumped in this test, so the
    // real timer cannot add steps of its own.
    auto tickAt = [&](int t) {
        clock = t;
        w->timerCallback();
        return jdesktopui_getopacity(d);
    };

    jdesktopui_setvisible(d, 1);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(jdesktopui_getopacity(d), 0.0f) << "a hidden window fades in from nothing";
    EXPECT_TRUE(w->isTimerRunning());
    EXPECT_EQ(w->getTimerInterval(), 33);
    // With a fade-in of 200 from time 1000, 100 elapsed is half way; at 1200 the fade is complete
    // and its timer stops.
    EXPECT_FLOAT_EQ(tickAt(1100), 0.5f);
    EXPECT_FLOAT_EQ(tickAt(1200), 1.0f);
    EXPECT_FALSE(w->isTimerRunning());

    // Shown and opaque: showing again does nothing.
    jdesktopui_setvisible(d, 1);
    EXPECT_FALSE(w->isTimerRunning());
    EXPECT_EQ(jdesktopui_getopacity(d), 1.0f);

    clock = 2000;
    jdesktopui_setvisible(d, 0);
    // The fade-out takes 300, so 2150 is half way. The component is hidden only when the opacity
    // reaches 0 at 2300.
    EXPECT_TRUE(w->isVisible()) << "stays while it fades out";
    EXPECT_FLOAT_EQ(tickAt(2150), 0.5f);
    EXPECT_FLOAT_EQ(tickAt(2300), 0.0f);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->isTimerRunning());

    // Half faded out, then shown: the rest of the way in half the fade-in time.
    clock = 3000;
    jdesktopui_setvisible(d, 1);
    tickAt(3200);
    clock = 4000;
    jdesktopui_setvisible(d, 0);
    EXPECT_FLOAT_EQ(tickAt(4150), 0.5f);
    // Turns round at 4150 with opacity 0.5. The remaining half takes 100 of the 200, so 4200 gives
    // 0.5 + 50 / 200 = 0.75 and 4250 gives 1.
    jdesktopui_setvisible(d, 1);
    EXPECT_FLOAT_EQ(jdesktopui_getopacity(d), 0.5f);
    EXPECT_FLOAT_EQ(tickAt(4200), 0.75f);
    EXPECT_FLOAT_EQ(tickAt(4250), 1.0f);
    EXPECT_FALSE(w->isTimerRunning());

    // Without fade times the window goes and comes at once, and a running
    // fade stops changing it.
    clock = 5000;
    jdesktopui_setvisible(d, 0);
    // The times are cleared while a fade-out is under way, so the next call has to stop that fade
    // as well as show the window.
    jdesktopui_setfadetimes(d, 0, 0);
    jdesktopui_setvisible(d, 1);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isTimerRunning());
    EXPECT_EQ(jdesktopui_getopacity(d), 1.0f);
    jdesktopui_setvisible(d, 0);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(DesktopUI, ARealFadeRunsOnTheMillisecondCounter)
{
    d = jdesktopui_new(&owner->ob, JDESKTOPUI_FLAGS_NONE, t_rect{300, 300, 100, 60});
    auto *c = desktopui_component(d);
    jdesktopui_setfadetimes(d, 200, 300);
    auto start = juce::Time::getMillisecondCounter();
    jdesktopui_setvisible(d, 1);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return jdesktopui_getopacity(d) == 1.0f; }));
    // The margin of 10 below the fade time allows for the coarse clock and timer. The unsigned
    // subtraction stays right even if the counter wraps.
    EXPECT_GE(juce::Time::getMillisecondCounter() - start, 190u);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(350, 330) == 0xFF0000; }));

    start = juce::Time::getMillisecondCounter();
    jdesktopui_setvisible(d, 0);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return !c->isVisible(); }));
    EXPECT_GE(juce::Time::getMillisecondCounter() - start, 290u);
    EXPECT_EQ(jdesktopui_getopacity(d), 0.0f);
}

TEST_F(DesktopUI, ThePaintCarriesTheOpacity)
{
    int clock = 0;
    auto *w = new ClockedWindow(&owner->ob, &clock);
    d = desktopui_handle(w);
    struct Case {
        float opacity;
        int alpha;
    } cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}};
    for (const Case &k : cases) {
        // The opacity is set directly, with no fade, so that only the painting is tested.
        w->opacity = k.opacity;
        // The image starts out fully transparent, so its alpha after the paint comes from the
        // window alone.
        juce::Image img(juce::Image::ARGB, 100, 60, true);
        juce::Graphics g(img);
        // Passing false tells JUCE not to ignore the component's alpha level.
        w->paintEntireComponent(g, false);
        const auto px = img.getPixelAt(50, 30);
        EXPECT_NEAR(px.getAlpha(), k.alpha, 2) << "opacity " << k.opacity;
        // A fully transparent pixel carries no colour to check. At half opacity red still reads
        // 255, as the returned colour is not premultiplied.
        if (k.alpha)
            EXPECT_EQ(px.getRed(), 255);
    }
}

TEST_F(DesktopUI, MouseEventsReachTheOwnerWhereItsHitTestSaysSo)
{
    d = jdesktopui_new(&owner->ob, JDESKTOPUI_FLAGS_NONE, t_rect{300, 300, 100, 60});
    jdesktopui_setvisible(d, 1);
    WindowHarness::pump(50);
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    const auto shiftLeft =
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    send({10, 20}, {}, 1000);
    send({10, 20}, left, 2000);
    send({15, 25}, left, 2010);
    send({15, 25}, {}, 2020);
    // More than double-click time has passed since the press at 2000, so this starts a new click.
    // The press at 5100 follows within 100 milliseconds at the same point and makes the double
    // click.
    send({30, 40}, shiftLeft, 5000);
    send({30, 40}, juce::ModifierKeys::shiftModifier, 5010);
    send({30, 40}, left, 5100);
    send({30, 40}, {}, 5110);
    // The right half is not the window's: nothing arrives there.
    send({80, 20}, left, 9000);
    send({80, 20}, {}, 9010);
    // In the modifiers 16 is the left button and 2 is shift, so 18 is both. A release still
    // reports the button that was held, and the double click arrives after the second release.
    // Leaving is reported with the outside point and no modifiers.
    EXPECT_EQ(log, (std::vector<std::string>{"mouseenter 10 20 0", "mousemove 10 20 0", "mousedown 10 20 16",
                                             "mousedrag 15 25 16", "mouseup 15 25 16", "mousemove 30 40 2",
                                             "mousedown 30 40 18", "mouseup 30 40 18", "mousedown 30 40 16",
                                             "mouseup 30 40 16", "mousedoubleclick 30 40 16",
                                             "mouseleave 80 20 0"}));

    log.clear();
    // The pointer was last outside the accepted half, so the wheel event first brings an enter and
    // a move at its point.
    desktopui_component(d)->getPeer()->handleMouseWheel(
        juce::MouseInputSource::InputSourceType::mouse, {12, 22}, 20000,
        juce::MouseWheelDetails{0.25f, -0.5f, false, false, false});
    EXPECT_EQ(log,
              (std::vector<std::string>{"mouseenter 12 22 0", "mousemove 12 22 0", "mousewheel 12 22 0 0.25 -0.5"}));
}

using guitest::xdotool;

TEST_F(DesktopUI, ARealClickThroughTheServerReachesTheOwner)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    // Parks the pointer in the corner, away from where the window will appear.
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
    d = jdesktopui_new(&owner->ob, JDESKTOPUI_FLAGS_NONE, t_rect{700, 420, 100, 60});
    // Keeps other windows from covering the spot that the real click has to hit.
    jdesktopui_setalwaysontop(d, 1);
    jdesktopui_setvisible(d, 1);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return screenPixel(720, 440) == 0xFF0000; }));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "720", "445", "click", "1"}));
    // Waits for the release as the last entry, so both halves of the click are in the log before
    // it is read.
    WindowHarness::pumpUntil([&] { return !log.empty() && log.back().rfind("mouseup", 0) == 0; });
    std::vector<std::string> presses;
    // Enter and move lines depend on how the server reports the motion, so only the presses are
    // compared. Screen point 720, 445 is 20, 25 within the window.
    for (const auto &l : log)
        if (l.rfind("mousedown", 0) == 0 || l.rfind("mouseup", 0) == 0)
            presses.push_back(l);
    EXPECT_EQ(presses, (std::vector<std::string>{"mousedown 20 25 16", "mouseup 20 25 16"}));
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "0", "0"}));
}

TEST_F(DesktopUI, TimersCallTheOwnerUntilStoppedAndNeverOutliveTheirWindow)
{
    d = jdesktopui_new(&owner->ob, JDESKTOPUI_FLAGS_NONE, t_rect{300, 300, 100, 60});
    // The tick count's address is the timer's argument, which owner_tick compares to see that it
    // comes through unchanged.
    DesktopUITimer *t = jdesktopui_createtimer(d, gensym("tick"), &owner->ticks);
    ASSERT_NE(t, nullptr);
    WindowHarness::pump(60);
    EXPECT_EQ(owner->ticks, 0) << "made stopped";
    jdesktopui_starttimer(t, 10);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return owner->ticks >= 3; }));
    // With 0 the timer only stops and can still be used; the later call with 1 also removes it
    // from the window's list.
    jdesktopui_stoptimer(t, 0);
    const int ticks = owner->ticks;
    WindowHarness::pump(60);
    EXPECT_EQ(owner->ticks, ticks);
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty log.
    EXPECT_TRUE(log.empty()) << log.front();
    jdesktopui_stoptimer(t, 1);
    EXPECT_TRUE(desktopui_component(d)->timers.empty());

    // An owner that forgets its timer: the window's end silences it.
    DesktopUITimer *kept = jdesktopui_createtimer(d, gensym("tick"), &owner->ticks);
    jdesktopui_starttimer(kept, 10);
    jdesktopui_destroy(d);
    // Cleared so that TearDown does not destroy the window a second time.
    d = nullptr;
    const int before = owner->ticks;
    WindowHarness::pump(60);
    EXPECT_EQ(owner->ticks, before);
    // The handle outlives its window, which only silenced it, and its owner still has to destroy
    // it.
    jdesktopui_destroytimer(kept);
}

} // namespace

} // namespace KIV_TEST_UNIT
