// A view's mouse listeners, the event contexts window events run in, and the
// tracking tooltip, on a canvas shown on the desktop and driven through its
// peer.
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "core/kernel/objsys_internal.h"
#include "guilib-ext/EventContext.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/patcherview_events.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jinput.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "eventcontext_seen.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using kiv::objsys::as_method;

// ---- mouse listeners ----

// A listening object. Class "a" has every mouse method; class "b" has no
// "mouseenter".
struct Listener {
    t_object ob;
    const char *name;
};
std::vector<std::string> g_heard;

std::string pointText(const char *what, Listener *x, t_object *view, t_pt pt, long mods)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s %s %g %g %ld%s", x->name, what, pt.x, pt.y, mods, view ? "" : " noview");
    return buf;
}

template <const char *What>
void heard(Listener *x, t_object *view, t_pt pt, long mods)
{
    g_heard.push_back(pointText(What, x, view, pt, mods));
}

void heardWheel(Listener *x, t_object *view, t_pt pt, long mods, double dx, double dy)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g %g", dx, dy);
    g_heard.push_back(pointText("mousewheel", x, view, pt, mods) + buf);
}

constexpr char kDown[] = "mousedown", kUp[] = "mouseup", kMove[] = "mousemove", kEnter[] = "mouseenter",
               kLeave[] = "mouseleave", kDrag[] = "mousedrag";

t_class *listenerClass(bool withEnter)
{
    auto make = [](const char *name, bool enter) {
        t_class *k = class_new(name, nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, as_method(heard<kDown>), "mousedown", A_CANT, 0);
        class_addmethod(k, as_method(heard<kUp>), "mouseup", A_CANT, 0);
        class_addmethod(k, as_method(heard<kMove>), "mousemove", A_CANT, 0);
        class_addmethod(k, as_method(heard<kLeave>), "mouseleave", A_CANT, 0);
        class_addmethod(k, as_method(heard<kDrag>), "mousedrag", A_CANT, 0);
        class_addmethod(k, as_method(heardWheel), "mousewheel", A_CANT, 0);
        if (enter)
            class_addmethod(k, as_method(heard<kEnter>), "mouseenter", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    };
    static t_class *a = make("eventstest_listener_a", true);
    static t_class *b = make("eventstest_listener_b", false);
    return withEnter ? a : b;
}

struct ListenerObject {
    explicit ListenerObject(const char *name, bool withEnter)
    {
        x = static_cast<Listener *>(object_alloc(listenerClass(withEnter)));
        x->name = name;
    }
    ~ListenerObject() { object_free(x); }
    t_object *ob() const { return &x->ob; }
    Listener *x;
};

t_atom_long send(t_object *view, const char *message, t_object *o)
{
    return t_atom_long(reinterpret_cast<intptr_t>(object_method(view, gensym(message), o)));
}

std::vector<std::string> heardBy(const char *name)
{
    std::vector<std::string> out;
    for (const std::string &l : g_heard)
        if (l.compare(0, std::strlen(name) + 1, std::string(name) + " ") == 0)
            out.push_back(l);
    return out;
}

using ViewEvents = CanvasTest;

TEST_F(ViewEvents, ListenersHearTheCanvasAndItsBoxesInCanvasUnitsAtTheZoom)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    object_attr_setfloat(h.view, gensym("zoomfactor"), 2.0);
    Harness::pump(100);
    g_heard.clear();
    ListenerObject a("a", true), b("b", false);
    ASSERT_EQ(send(h.view, "addmouselistener", a.ob()), 0);
    ASSERT_EQ(send(h.view, "addmouselistener", b.ob()), 0);

    h.mouseMove(20, 20); // enters the canvas
    h.mouseMove(120, 60); // over the box (a nested child of the canvas)
    h.click(120, 60, juce::ModifierKeys::shiftModifier);
    h.mouseMove(31, 17.5);
    const std::string down = std::to_string(eLeftButton | eShiftKey);
    // Moving between the canvas and its box leaves one and enters the other.
    auto without = [](std::vector<std::string> v, const char *what) {
        std::erase_if(v, [what](const std::string &l) { return l.find(what) != std::string::npos; });
        return v;
    };
    for (const char *n : {"a", "b"}) {
        SCOPED_TRACE(n);
        const std::string p = std::string(n) + " ";
        EXPECT_EQ(without(without(heardBy(n), "mouseenter"), "mouseleave"),
                  (std::vector<std::string>{p + "mousemove 20 20 0", p + "mousemove 120 60 0",
                                            p + "mousedown 120 60 " + down, p + "mouseup 120 60 " + down,
                                            p + "mousemove 31 17.5 0"}));
    }
    // b has no "mouseenter": it misses that event alone.
    EXPECT_EQ(heardBy("a")[0], "a mouseenter 20 20 0");
    EXPECT_EQ(heardBy("a").size(), heardBy("b").size() + 3);
    EXPECT_EQ(without(heardBy("b"), "mouseenter"), heardBy("b"));

    // The wheel: increments as given, at the point of the event.
    g_heard.clear();
    auto *peer = h.holder->getPeer();
    ASSERT_NE(peer, nullptr);
    juce::MouseWheelDetails wheel{0.25f, -0.5f, false, false, false};
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, h.peerPoint(40, 30), 999999, wheel);
    EXPECT_EQ(without(heardBy("a"), "mousemove"), (std::vector<std::string>{"a mousewheel 40 30 0 0.25 -0.5"}));
}

TEST_F(ViewEvents, RemovingOneListenerLeavesTheOther)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    ListenerObject a("a", true), b("b", false);
    // Nothing to remove yet, and null arguments.
    EXPECT_EQ(send(h.view, "removemouselistener", a.ob()), -1);
    EXPECT_EQ(send(h.view, "addmouselistener", nullptr), -1);
    EXPECT_EQ(send(h.view, "removemouselistener", nullptr), -1);

    ASSERT_EQ(send(h.view, "addmouselistener", a.ob()), 0);
    ASSERT_EQ(send(h.view, "addmouselistener", b.ob()), 0);
    ASSERT_EQ(send(h.view, "addmouselistener", a.ob()), 0); // a second one for a
    EXPECT_EQ(send(h.view, "removemouselistener", a.ob()), 0);
    EXPECT_EQ(send(h.view, "removemouselistener", a.ob()), -1);
    g_heard.clear();
    h.click(120, 60);
    EXPECT_TRUE(heardBy("a").empty());
    EXPECT_FALSE(heardBy("b").empty());

    // Freeing the view (canvas and all) with a listener still added.
    h.freeView();
    g_heard.clear();
}

// ---- event contexts ----

using kivtest::Seen;
Seen current() { return kivtest::currentEventContext(); }

// A window object as far as the event-context parameter is concerned: it
// answers "getcomponentpeer" with the peer it is given.
struct FakeWindow {
    t_object ob;
    juce::ComponentPeer *peer;
};

void fakewindow_getcomponentpeer(FakeWindow *x, juce::ComponentPeer **p) { *p = x->peer; }

t_class *fakeWindowClass()
{
    static t_class *c = [] {
        t_class *k = class_new("eventstest_window", nullptr, nullptr, sizeof(FakeWindow), nullptr, 0);
        class_addmethod(k, as_method(fakewindow_getcomponentpeer), "getcomponentpeer", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(ViewEvents, PaintsAndClicksRunInUserEventsOfThePeersWindowObject)
{
    // Opening starts the views' GUI side: the event-context listener.
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    t_eventcontext *const before = eventcontext_get();
    std::vector<Seen> paints, downs;
    onProbePaint() = [&](Probe *) { paints.push_back(current()); };
    onProbeMouseDown() = [&](Probe *) { downs.push_back(current()); };

    auto repaint = [&] {
        paints.clear();
        jbox_redraw(reinterpret_cast<t_jbox *>(h.box("p1")));
        Harness::pump(150);
        return !paints.empty();
    };

    // No window object on the peer: the event reports the component.
    ASSERT_TRUE(repaint());
    EXPECT_EQ(paints.back().cls, EVENTCONTEXT_CLASS_UI);
    EXPECT_EQ(paints.back().variant, EVENTCONTEXT_VARIANT_PAINT);
    EXPECT_NE(paints.back().object, nullptr);

    auto *w = static_cast<FakeWindow *>(object_alloc(fakeWindowClass()));
    w->peer = h.holder->getPeer();
    object_method(h.view, gensym("seteventcontextparam"), w);
    ASSERT_TRUE(repaint());
    EXPECT_EQ(paints.back().variant, EVENTCONTEXT_VARIANT_PAINT);
    EXPECT_EQ(paints.back().object, &w->ob);
    h.click(120, 60);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].cls, EVENTCONTEXT_CLASS_UI);
    EXPECT_EQ(downs[0].variant, EVENTCONTEXT_VARIANT_MOUSE);
    EXPECT_EQ(downs[0].object, &w->ob);

    // A new peer (the window rebuilt) does not inherit the old one's object
    // until it is set again (unless it took the old one's place in memory).
    const juce::ComponentPeer *oldPeer = h.holder->getPeer();
    h.holder->removeFromDesktop();
    h.holder->addToDesktop(0);
    h.holder->setVisible(true);
    Harness::pump(100);
    ASSERT_TRUE(repaint());
    if (h.holder->getPeer() != oldPeer)
        EXPECT_NE(paints.back().object, &w->ob);
    w->peer = h.holder->getPeer();
    object_method(h.view, gensym("seteventcontextparam"), w);
    ASSERT_TRUE(repaint());
    EXPECT_EQ(paints.back().object, &w->ob);

    // Every context the events opened has ended.
    EXPECT_EQ(eventcontext_get(), before);
    kiv::ui::forgetEventContextParam(&w->ob);
    EXPECT_EQ(kiv::ui::getPeerEventContextParam(h.holder->getPeer()), nullptr);
    object_free(w);
}

TEST(EventContextListener, VariantsByEventType)
{
    const std::vector<std::pair<int, long>> table = {{0, 512}, {1, 768}, {2, 256}, {3, 770}, {4, 771}, {5, 0}, {-1, 0}};
    kiv::view::PatcherviewEventContextListener l;
    t_object *marker = reinterpret_cast<t_object *>(&l);
    t_eventcontext *before = eventcontext_get();
    for (auto [type, variant] : table) {
        SCOPED_TRACE(type);
        l.eventContextBegin(kiv::EventContextType(type), marker);
        t_eventcontext *ec = eventcontext_get();
        ASSERT_NE(ec, nullptr);
        EXPECT_EQ(ec->ec_class, EVENTCONTEXT_CLASS_UI);
        EXPECT_EQ(ec->ec_variant, variant);
        EXPECT_EQ(ec->ec_object, marker);
        EXPECT_EQ(ec->ec_data, nullptr);
        l.eventContextEnd();
        EXPECT_EQ(eventcontext_get(), before);
    }
}

// ---- tracking tooltip ----

class Tooltips : public CanvasTest {
protected:
    void TearDown() override
    {
        if (tip) {
            tip->stopTracking();
            tip->hideTip();
            tip->setMillisecondsBeforeTipAppears(700);
        }
        CanvasTest::TearDown();
    }
    // The real pointer moves too: the tooltip asks it where the mouse is.
    void moveTo(double cx, double cy)
    {
        juce::Desktop::setMousePosition(h.screenPoint(cx, cy));
        h.mouseMove(cx, cy);
    }
    void openTrackingBox()
    {
        ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 60, 30, R"("hint":"follow me")"},
                                        {"p2", 250, 50, 60, 30, R"("hint":"plain")"}})));
        reinterpret_cast<t_jbox *>(h.box("p1"))->hinttrack = 1;
        // Opening started the views' GUI side and with it the tooltip window.
        tip = kiv::view::tooltipWindow();
        ASSERT_NE(tip, nullptr);
        tip->stopTracking();
        tip->hideTip();
        // The timer's own passes would race the test's: the test ticks.
        tip->setMillisecondsBeforeTipAppears(1 << 30);
    }
    kiv::view::TrackingTooltipWindow *tip = nullptr;
};

TEST_F(Tooltips, ATrackingBoxCarriesItsTipWithTheMouseAndAClickLeavesItUp)
{
    ASSERT_NO_FATAL_FAILURE(openTrackingBox());
    moveTo(20, 20);
    moveTo(110, 60); // enters p1: tracking starts, the tip follows
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 1);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->getTipText(), "follow me");
    // Upper left of the screen: right of the mouse by 24, below it by 6.
    const auto m = h.screenPoint(110, 60);
    EXPECT_EQ(tip->getScreenPosition(), m + juce::Point<int>(24, 6));
    moveTo(130, 70);
    EXPECT_EQ(tip->getScreenPosition(), h.screenPoint(130, 70) + juce::Point<int>(24, 6));

    // A press while tracking: the tip stays.
    h.mouseDown(130, 70);
    tip->tick();
    EXPECT_TRUE(tip->isVisible());
    h.mouseUp(130, 70);

    // Leaving the box stops tracking and hides the tip.
    moveTo(200, 120);
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(Tooltips, AfterTrackingTheTipIsAnOrdinaryOneAgain)
{
    ASSERT_NO_FATAL_FAILURE(openTrackingBox());
    moveTo(110, 60);
    ASSERT_TRUE(tip->isVisible());
    patcherview_stop_tooltip_tracking();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
    // Over a box that does not track, shown by hand: a click hides it.
    moveTo(270, 60);
    tip->showFor("plain");
    ASSERT_TRUE(tip->isVisible());
    h.click(270, 60);
    tip->tick();
    EXPECT_FALSE(tip->isVisible());
    // Moving over a box without tracking ends any tracking left on.
    patcherview_set_tooltip_tracking(1);
    moveTo(280, 65);
    EXPECT_EQ(patcherview_get_tooltip_tracking(), 0);
}

TEST_F(Tooltips, AnOrdinaryTipWaitsForItsDelayAndComesBackAtOnceRightAfterHiding)
{
    ASSERT_NO_FATAL_FAILURE(openTrackingBox());
    // Off any box, and no tip hidden in the last half second.
    moveTo(200, 120);
    tip->tick();
    juce::Thread::sleep(600);
    moveTo(272, 61); // p2 does not track
    tip->tick();
    EXPECT_FALSE(tip->isVisible()); // its delay has not passed
    tip->setMillisecondsBeforeTipAppears(0);
    tip->tick();
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->getTipText(), "plain");
    moveTo(200, 120); // off the box: hidden
    tip->tick();
    EXPECT_FALSE(tip->isVisible());
    // Back within half a second: shown again without waiting.
    tip->setMillisecondsBeforeTipAppears(1 << 30);
    moveTo(275, 62);
    tip->tick();
    EXPECT_TRUE(tip->isVisible());
}

// At rest off every box the tip window looks at nothing; the pointer moved
// onto a box through the X server wakes it, the box's tip shows after its
// delay, and moved off again the tip goes and the window rests once more.
TEST_F(Tooltips, AtRestNothingIsWatchedAndAPointerMoveBringsTheTipUnderIt)
{
    if (!guitest::haveXdotool())
        GTEST_SKIP() << "no xdotool";
    ASSERT_NO_FATAL_FAILURE(openTrackingBox());
    tip->setMillisecondsBeforeTipAppears(300);
    auto pointerTo = [&](double cx, double cy) {
        const auto p = h.screenPoint(cx, cy);
        ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)}));
    };
    pointerTo(200, 120);
    EXPECT_TRUE(pumpUntil([&] { return !tip->isWatching(); })) << "polling at rest";
    pointerTo(272, 61); // p2 does not track
    EXPECT_TRUE(pumpUntil([&] { return tip->isVisible(); })) << "no tip over the box";
    EXPECT_EQ(tip->getTipText(), "plain");
    pointerTo(200, 120);
    EXPECT_TRUE(pumpUntil([&] { return !tip->isVisible() && !tip->isWatching(); }));
}

TEST_F(Tooltips, OnlyTooltipClientsAreTracked)
{
    ASSERT_NO_FATAL_FAILURE(openTrackingBox());
    juce::Component plain;
    patcherview_track_tooltip_for_component(&plain);
    patcherview_track_tooltip_for_component(nullptr);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(kiv::view::TrackingTooltipWindow::HasTooltip(&plain));
    EXPECT_FALSE(kiv::view::TrackingTooltipWindow::HasTooltip(nullptr));
    kiv::BoxComponent *p2 = h.componentOf("p2");
    ASSERT_NE(p2, nullptr);
    EXPECT_TRUE(kiv::view::TrackingTooltipWindow::HasTooltip(p2));
    patcherview_track_tooltip_for_component(p2);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->getTipText(), "plain");
}

TEST_F(Tooltips, TheTipIsForTheBoxUnderTheMouse)
{
    ASSERT_NO_FATAL_FAILURE(openTrackingBox());
    moveTo(270, 60);
    EXPECT_EQ(tip->getTooltipComponent(), h.componentOf("p2"));
    moveTo(200, 120); // empty canvas: nothing with a tip
    EXPECT_EQ(tip->getTooltipComponent(), nullptr);
}

} // namespace

namespace {

using namespace canvastest;

// Starting is done once however often it is asked for; the quit task stops
// the GUI side (JUCE's too), after which the tooltip calls do nothing. Run in
// a child process of its own: the GUI library does not come back in this one.
TEST(ViewsGuiSide, StartsOnceAndStopsAtTheQuitTask)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d)
        GTEST_SKIP() << "no display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Harness h;
            bool ok = h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}}));
            const size_t listeners = kiv::DesktopEventContext::numListeners();
            patcherview_initjuce();
            ok = ok && kiv::DesktopEventContext::numListeners() == listeners && listeners >= 1;
            ok = ok && kiv::view::tooltipWindow() && kiv::view::eventContextListener();
            h.close();
            patcherview_quittask();
            ok = ok && kiv::DesktopEventContext::numListeners() == listeners - 1;
            ok = ok && !kiv::view::tooltipWindow() && !kiv::view::eventContextListener();
            patcherview_set_tooltip_tracking(1);
            patcherview_start_tooltip_tracking();
            patcherview_track_tooltip_for_component(nullptr);
            ok = ok && patcherview_get_tooltip_tracking() == 0;
            patcherview_uninitjuce(); // a second stop is harmless
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace KIV_TEST_UNIT
