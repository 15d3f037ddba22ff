/*
 * Opens a patcher from JSON text in a real desktop window and drives it with made-up mouse and key
 * events. The text becomes a dictionary, the dictionary a patcher, and "vis" gives it the view
 * through which the canvas and the window are found. Canvas points are turned into window pixels
 * for events and into screen pixels for reading colours. Input needs an open that succeeded, and
 * close clears the pointers the other methods test.
 */
#include "window_harness.h"

#include <cstdlib>
#include <vector>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jwind.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/obex.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "gui_process.h"

long screenPixel(int x, int y);   // x11_screen.cpp

extern "C" void jpatcher_api_init(void);


namespace windowtest {

namespace {

// A DISPLAY that is set but empty counts as none; no connection is tried.
bool haveDisplay()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Gives a patcher the caller has to free, or null with a test failure recorded when the text does
// not parse to an object.
t_object *parsePatcher(const std::string &json)
{
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    atom_setlong(&result, 0);
    const t_atom_long err = jsonreader_parse(r, json.c_str(), &result);
    object_free(r);
    if (err || atom_gettype(&result) != A_OBJ) {
        ADD_FAILURE() << "patcher text does not parse: " << json;
        return nullptr;
    }
    auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
    t_dictionary *pd = nullptr;
    dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&pd));
    t_atom a;
    // Both forms of text work: {"patcher": {...}} uses the inner dictionary, and without that key
    // the whole dictionary is the patcher. The inner one is reached through d, so d is freed only
    // after jpatcher_new has read it.
    atom_setobj(&a, pd ? pd : d);
    t_object *p = jpatcher_new(gensym("jpatcher"), 1, &a);
    object_free(d);
    return p;
}

} // namespace

void startOnce()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    startGuiForProcess();
    obex_init();
    qnew_init();
    jpatcher_api_init();
    // Files read as dictionaries (a project's file, say) need the reader
    // before any patcher text is parsed.
    jsonreader_initclass();
    // The interactive start-up registers these; each registers once.
    patcherview_initclass();
    jwind_initclass();
    canvastest::registerProbeClass();
    // Deterministic: no fades, no animated scrolling.
    preferences_setlong("patcher_boxfadetime", 0);
    preferences_setlong("patcher_scrollanimatetime", 0);
    kiv::PatcherComponent::s_boxfadetime = 0;
    kiv::PatcherComponent::s_scrollanimatetime = 0;
}

kiv::KivTopLevelWindow *windowOf(t_object *view)
{
    // The window's content: the view's frame, else its canvas.
    juce::Component *c = nullptr;
    // The view writes its component through the pointer. With no view, or none written, c stays
    // null and so does the answer.
    if (view)
        object_method(view, gensym("getcomponent"), &c);
    return c ? dynamic_cast<kiv::KivTopLevelWindow *>(c->getTopLevelComponent()) : nullptr;
}

WindowHarness::~WindowHarness() { close(); }

// Each failing step records a test failure and returns false; what was made up to then stays until
// close.
bool WindowHarness::open(const std::string &json)
{
    startOnce();
    patcher = parsePatcher(json);
    if (!patcher) {
        ADD_FAILURE() << "no patcher";
        return false;
    }
    object_method(patcher, gensym("vis"));
    view = jpatcher_get_firstview(patcher);
    if (!view) {
        ADD_FAILURE() << "no view";
        return false;
    }
    // A view without a window object answers itself.
    auto *w = static_cast<t_object *>(object_method(view, gensym("getwind")));
    // asWind tells the two answers apart: the view itself leaves windowObject null.
    windowObject = kiv::wind::asWind(w) ? w : nullptr;
    juce::Component *c = nullptr;
    object_method(view, gensym("patchercomponent"), &c);
    canvas = dynamic_cast<kiv::PatcherComponent *>(c);
    window = windowOf(view);
    if (canvas && !window && !windowObject) {
        // No window object class yet ("wind" brings it): the harness makes
        // the desktop window for the view itself.
        ownWindow = std::make_unique<kiv::KivTopLevelWindow>(nullptr, view);
        ownWindow->makeVisible();
        window = ownWindow.get();
    }
    if (!canvas || !window) {
        ADD_FAILURE() << "no canvas in a window";
        return false;
    }
    // The second wait runs only if the first succeeded, so it gets a window that has a peer.
    if (!pumpUntil([this] { return window->getPeer() && window->isShowing(); }) ||
        !canvastest::waitOnScreen(*window)) {
        ADD_FAILURE() << "the window is not shown";
        return false;
    }
    pump(100);
    flushPaint();
    return true;
}

void WindowHarness::close()
{
    // The patcher frees its views, each view its window object and that
    // its desktop window. Deferred frees run in the pump.
    ownWindow.reset();
    // Clearing the pointer makes a second close harmless: TearDown closes, then the destructor
    // does so again. The window made by the harness went first, as it was built on a view that is
    // freed here.
    if (patcher) {
        object_free(patcher);
        patcher = nullptr;
        pump(20);
    }
    view = windowObject = nullptr;
    window = nullptr;
    canvas = nullptr;
}

// Equal texts give the same symbol, so comparing pointers is enough. Null when no box has the id
// or no patcher is open.
t_object *WindowHarness::box(const std::string &id) const
{
    for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b))
        if (jbox_get_id(b) == gensym(id.c_str()))
            return b;
    return nullptr;
}

// Once the window is gone the last point worked out is returned, or 0, 0 if there was none; that
// is why a const method keeps it.
juce::Point<float> WindowHarness::peerPoint(double cx, double cy) const
{
    if (!canvas || !window)
        return lastPoint;
    int x = 0, y = 0;
    canvas->getZoomController()->canvasToComponentPosition(window, cx, cy, x, y);
    lastPoint = {float(x), float(y)};
    return lastPoint;
}

juce::Point<int> WindowHarness::screenPoint(double cx, double cy) const
{
    const juce::Point<float> p = peerPoint(cx, cy);
    return window ? window->localPointToGlobal(p.toInt()) : p.toInt();
}

// The root window is read over a separate X connection, so what covers the window shows up too,
// and fresh drawing needs flushPaint first.
long WindowHarness::pixelAt(double cx, double cy) const
{
    const auto p = screenPoint(cx, cy);
    return screenPixel(p.x, p.y);
}

// The assertion leaves only this method; the caller goes on.
void WindowHarness::send(juce::Point<float> at, juce::ModifierKeys mods)
{
    auto *peer = window ? window->getPeer() : nullptr;
    ASSERT_NE(peer, nullptr);
    // The X11 peer sets the keys held before it passes a mouse event on.
    juce::ModifierKeys::currentModifiers = mods;
    // Far apart in time, so two clicks never make a double click.
    clock += 1000;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           clock);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
}

void WindowHarness::sendAtWindow(juce::Point<float> at, juce::ModifierKeys mods) { send(at, mods); }

// The peer's call names no press or release: JUCE works that out from the button flags. The first
// event, without buttons, brings the pointer to the point, and the second presses there. On a new
// harness a click is thus a move at time 1000, a press at 2000 and a release at 3000.
void WindowHarness::mouseDown(double cx, double cy, juce::ModifierKeys mods, int buttons)
{
    const auto at = peerPoint(cx, cy);
    send(at, mods.withoutMouseButtons());
    send(at, mods.withoutMouseButtons().withFlags(buttons));
}

void WindowHarness::mouseUp(double cx, double cy, juce::ModifierKeys mods)
{
    send(peerPoint(cx, cy), mods.withoutMouseButtons());
}

// It carries no button flags, so between mouseDown and mouseUp it would end the press.
void WindowHarness::mouseMove(double cx, double cy) { send(peerPoint(cx, cy), {}); }

void WindowHarness::click(double cx, double cy, juce::ModifierKeys mods, int buttons)
{
    mouseDown(cx, cy, mods, buttons);
    // A click that closed the window leaves nothing to release on.
    if (window)
        mouseUp(cx, cy, mods);
}

// The peer is used again after the press, so a key that closes the window needs release false.
void WindowHarness::key(const juce::KeyPress &k, bool release)
{
    auto *peer = window ? window->getPeer() : nullptr;
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(k);
    if (release)
        peer->handleKeyUpOrDown(false);
}

// The order matters: painting issues the drawing, the sync waits for the server, and the pump
// handles what comes back.
void WindowHarness::flushPaint()
{
    if (auto *peer = window ? window->getPeer() : nullptr)
        peer->performAnyPendingRepaintsNow();
    canvastest::syncGuiConnection();
    pump(30);
}

void WindowHarness::pump(int ms) { canvastest::Harness::pump(ms); }

// A skip returns before startOnce, yet TearDown still runs; close copes with a harness never
// opened.
void WindowTest::SetUp()
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    // Classes are there from the start, as in the application.
    startOnce();
    canvastest::probeLog().clear();
    canvastest::onProbeMouseDown() = nullptr;
}

void WindowTest::TearDown()
{
    // Cleared before close, which pumps messages, so a test's handler cannot run once its test is
    // over.
    canvastest::onProbeMouseDown() = nullptr;
    h.close();
}

::testing::AssertionResult madeOnceAtItsSize(apptest::RootWatch &watch, const juce::Component &window)
{
    std::vector<apptest::MappedSize> shown;
    WindowHarness::pumpUntil([&] {
        shown = watch.mapped();
        return !shown.empty();
    });
    // Read after the wait, so a window made and replaced while opening counts: two made and one
    // mapped is a failure.
    const int made = watch.created();
    if (made != 1 || shown.size() != 1)
        return ::testing::AssertionFailure() << made << " windows made, " << shown.size() << " mapped";
    if (shown[0].mappedWidth != window.getWidth() || shown[0].mappedHeight != window.getHeight())
        return ::testing::AssertionFailure() << "mapped at " << shown[0].mappedWidth << " x " << shown[0].mappedHeight
                                             << ", not " << window.getWidth() << " x " << window.getHeight();
    return ::testing::AssertionSuccess();
}

} // namespace windowtest
