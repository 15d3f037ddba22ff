/*
 * Opens a patcher from JSON text in a real window and drives it with mouse and key events handed
 * straight to the window's peer. Harness::open() parses the text, makes the patcher and its view,
 * and puts the view's canvas into a plain holder component on the desktop; close() takes these
 * apart again, holder first and patcher last. Canvas positions are turned into holder positions by
 * the canvas's zoom controller before send() passes them on. pump() alternates the main-thread
 * queue with the message loop, so a test pumps after its input before it looks at redraws or
 * bounds.
 */
#include "canvas_harness.h"

#include <cstdlib>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "glx_window.h"
#include "gui_process.h"


extern "C" void jpatcher_api_init(void);

namespace canvastest {

namespace {

bool haveDisplay()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

void startOnce()
{
    // The set-up belongs to the process and not to one Harness, so later opens skip it.
    static bool started = false;
    if (started)
        return;
    started = true;
    startGuiForProcess();
    obex_init();
    qnew_init();
    jpatcher_api_init();
    // Interactive start-up registers the view class; a test does it itself.
    patcherview_initclass();
    registerProbeClass();
}

std::string num(double v)
{
    char buf[32];
    // %g drops trailing zeros: 100.0 becomes 100 and 12.5 stays 12.5. It keeps six significant
    // digits, so larger coordinates would be rounded.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

std::string patcherJson(const std::vector<BoxPlan> &boxes, const std::vector<CordSpec> &cords)
{
    std::string j = R"({"patcher":{"fileversion":1,"rect":[100,100,400,300],"boxes":[)";
    for (size_t i = 0; i < boxes.size(); ++i) {
        const BoxPlan &b = boxes[i];
        j += std::string(i ? "," : "") + R"({"box":{"kivclass":")" + b.cls + R"(","id":")" + b.id +
             R"(","patching_rect":[)" + num(b.x) + "," + num(b.y) + "," + num(b.w) + "," + num(b.h) + "]";
        // extra is pasted in as raw JSON members, without a comma of its own at either end.
        if (!b.extra.empty())
            j += "," + b.extra;
        j += "}}";
    }
    j += R"(],"lines":[)";
    for (size_t i = 0; i < cords.size(); ++i) {
        const CordSpec &c = cords[i];
        // A cord from outlet 0 of a to inlet 1 of b becomes
        // {"patchline":{"source":["a",0],"destination":["b",1]}}.
        j += std::string(i ? "," : "") + R"({"patchline":{"source":[")" + c.from + "\"," + std::to_string(c.outlet) +
             R"(],"destination":[")" + c.to + "\"," + std::to_string(c.inlet) + "]}}";
    }
    return j + "]}}";
}

Harness::~Harness() { close(); }

// On failure it returns false and leaves what it has made in the members, where close(), which the
// destructor also runs, frees it. Call close() before opening a second patcher with the same
// Harness, since the members are overwritten.
bool Harness::open(const std::string &json, int width, int height)
{
    startOnce();
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    // Preset to a number, so a parse that stores nothing fails the A_OBJ test below.
    atom_setlong(&result, 0);
    const t_atom_long err = jsonreader_parse(r, json.c_str(), &result);
    object_free(r);
    if (err || atom_gettype(&result) != A_OBJ) {
        ADD_FAILURE() << "patcher text does not parse: " << json;
        return false;
    }
    auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
    t_dictionary *pd = nullptr;
    dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&pd));
    t_atom a;
    // Text without an outer "patcher" key is accepted too: the whole dictionary is then taken as
    // the patcher.
    atom_setobj(&a, pd ? pd : d);
    patcher = jpatcher_new(gensym("jpatcher"), 1, &a);
    // Freed only after jpatcher_new has had its argument, which may be d itself.
    object_free(d);
    if (!patcher) {
        ADD_FAILURE() << "no patcher";
        return false;
    }
    // Deterministic: no fades, no animated scrolling.
    kiv::PatcherComponent::s_boxfadetime = 0;
    kiv::PatcherComponent::s_scrollanimatetime = 0;
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, gensym("")); // no window object: the test's holder shows it
    view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 2, av));
    if (!view)
        return false;
    // Shown (no window object: the holder below is what shows it), so its
    // boxes' redraws reach it.
    object_method(view, gensym("vis"));
    // The first canvas defines the preferences; they stay off from here on.
    preferences_setlong("patcher_boxfadetime", 0);
    preferences_setlong("patcher_scrollanimatetime", 0);
    juce::Component *c = nullptr;
    object_method(view, gensym("patchercomponent"), &c);
    // c stays null if the view fills in nothing, and the cast of null is null, so one test covers
    // both a missing component and one of another type.
    canvas = dynamic_cast<kiv::PatcherComponent *>(c);
    if (!canvas)
        return false;
    holder = std::make_unique<juce::Component>();
    holder->setBounds(screenX, screenY, width, height);
    // The canvas fills the holder from its origin, so the holder's peer coordinates match the
    // canvas component's.
    canvas->setBounds(0, 0, width, height);
    holder->addAndMakeVisible(canvas);
    holder->addToDesktop(0);
    holder->setVisible(true);
    holder->toFront(true);
    if (!waitOnScreen(*holder)) {
        ADD_FAILURE() << "the holder's window is not on the screen";
        return false;
    }
    pump(150);
    return true;
}

void Harness::close()
{
    // The holder goes first so the canvas is not left in a dead parent; the
    // view deletes the canvas.
    if (holder && canvas && holder->getIndexOfChildComponent(canvas) >= 0)
        holder->removeChildComponent(canvas);
    holder.reset();
    freeView();
    // The patcher goes after the view that was made on it.
    if (patcher) {
        object_free(patcher);
        patcher = nullptr;
    }
}

// Can also run alone, leaving holder and patcher in place. canvas is cleared with the view because
// the view deletes it; peerPoint() then falls back on the last point.
void Harness::freeView()
{
    if (view) {
        object_free(view);
        view = nullptr;
    }
    canvas = nullptr;
}

kiv::BoxComponent *Harness::componentOf(const std::string &id) const
{
    t_object *b = box(id);
    return canvas && b ? canvas->boxComponentFromBox(b) : nullptr;
}

t_object *Harness::box(const std::string &id) const
{
    // Ids are compared as symbol pointers, which relies on gensym returning the same symbol for
    // the same text. The first box with the id wins; without a patcher or a match the result is
    // null.
    for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b))
        if (jbox_get_id(b) == gensym(id.c_str()))
            return b;
    return nullptr;
}

juce::Point<float> Harness::peerPoint(double cx, double cy) const
{
    // With the canvas gone (closed by a click) the pointer stays where it was.
    if (!canvas)
        return lastPoint;
    int x = 0, y = 0;
    canvas->getZoomController()->canvasToComponentPosition(holder.get(), cx, cy, x, y);
    lastPoint = {float(x), float(y)};
    return lastPoint;
}

juce::Point<int> Harness::screenPoint(double cx, double cy) const
{
    const juce::Point<float> p = peerPoint(cx, cy);
    // Rounded to whole pixels and moved from the holder to the screen, for reading pixels or
    // placing the real pointer.
    return holder->localPointToGlobal(p.toInt());
}

void Harness::send(juce::Point<float> at, juce::ModifierKeys mods)
{
    // The holder must exist here; click() and release() check for it because the event before may
    // have closed it.
    auto *peer = holder->getPeer();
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

void Harness::mouseDown(double cx, double cy, juce::ModifierKeys mods, int buttons)
{
    const auto at = peerPoint(cx, cy);
    // The pointer first arrives with no button down, then the press follows at the same place.
    // Buttons in mods are stripped both times, so buttons alone decides: shift with the left
    // button gives an event with shift only, then one with shift and left.
    send(at, mods.withoutMouseButtons());
    send(at, mods.withoutMouseButtons().withFlags(buttons));
}

void Harness::mouseUp(double cx, double cy, juce::ModifierKeys mods)
{
    // A release is an event at the point with no button flag left; the modifier keys are kept.
    send(peerPoint(cx, cy), mods.withoutMouseButtons());
}

void Harness::mouseDrag(double cx, double cy, juce::ModifierKeys mods, int buttons)
{
    send(peerPoint(cx, cy), mods.withoutMouseButtons().withFlags(buttons));
}

void Harness::mouseMove(double cx, double cy) { send(peerPoint(cx, cy), {}); }

void Harness::click(double cx, double cy, juce::ModifierKeys mods, int buttons)
{
    mouseDown(cx, cy, mods, buttons);
    // The press may have closed the window and taken the holder with it, and then there is no peer
    // to release on.
    if (holder)
        mouseUp(cx, cy, mods);
}

void Harness::key(const juce::KeyPress &k, bool rel)
{
    auto *peer = holder->getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(k);
    if (rel)
        release();
}

void Harness::release()
{
    // The key press may have closed the holder, so its peer is looked up again. False reports that
    // no key is down any more.
    if (auto *peer = holder ? holder->getPeer() : nullptr)
        peer->handleKeyUpOrDown(false);
}

void Harness::pump(int ms)
{
    // The main-thread queue (redraws, bounds updates) runs on the
    // application's tick; here between slices of the message loop.
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
    // Runs at least one slice, even for 0 ms.
    do {
        sched_dequeue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    } while (juce::Time::getMillisecondCounter() < end);
    // Handles what the last slice of the message loop put on the queue.
    sched_dequeue();
}

bool waitOnScreen(juce::Component &top, int ms)
{
    const bool viewable = pumpUntil(
        [&] {
            // The peer is asked for on each poll, since it need not exist yet or stay the same
            // while messages run.
            auto *peer = top.getPeer();
            return peer && guitest::windowState(reinterpret_cast<uintptr_t>(peer->getNativeHandle())).viewable;
        },
        ms);
    // Mapped, the window is exposed: its first paint goes to the screen now.
    Harness::pump(20);
    if (auto *peer = top.getPeer())
        peer->performAnyPendingRepaintsNow();
    syncGuiConnection();
    // A timeout does not skip the painting above; it only makes the result false.
    return viewable;
}

void CanvasTest::SetUp()
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    probeLog().clear();
    // The hooks outlive a single test, so one left by an earlier test must not run in this one.
    onProbeMouseDown() = nullptr;
    onProbePaint() = nullptr;
}

void CanvasTest::TearDown()
{
    // Cleared before the close, so that nothing it sets off calls a hook holding references to the
    // locals of a test body that has ended.
    onProbeMouseDown() = nullptr;
    onProbePaint() = nullptr;
    h.close();
}

} // namespace canvastest
