// A patcher with a view whose canvas sits in a plain top-level component on
// the desktop (no window manager under Xvfb: the holder's top-left is exactly
// where it is placed), and events sent to it through its peer as the X11
// peer sends them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_probe.h"
#include "kiv/types.h"

namespace kiv {
class BoxComponent;
class PatcherComponent;
} // namespace kiv

long screenPixel(int x, int y); // x11_screen.cpp

namespace canvastest {

// How long a display test waits for what it needs (a window on the screen,
// a message, a pixel). It bounds a failure only: a wait that succeeds ends
// as soon as its condition holds, however loaded the machine.
inline constexpr int waitMs = 20000;

// Runs the message loop and the main-thread queue until cond holds or ms
// pass; the last answer of cond.
template <typename F>
bool pumpUntil(F cond, int ms = waitMs);

// Waits until the server has handled every request of the GUI library's
// connection: a paint put on a window is on the screen then.
void syncGuiConnection(); // gui_x11_sync.cpp

// Pumps until the component's native window is mapped and viewable on the
// X server (JUCE's "showing" says only that it asked for it), then paints
// what is pending into it. False when that does not happen in time.
bool waitOnScreen(juce::Component &top, int ms = waitMs);

// One box of a test patcher: "testprobe" unless cls says otherwise; extra is
// more JSON members ("\"hidden\":1").
struct BoxPlan {
    std::string id;
    double x, y, w, h;
    std::string extra;
    std::string cls = "testprobe";
};

// A cord from outlet n of one box to inlet m of another.
struct CordSpec {
    std::string from;
    long outlet;
    std::string to;
    long inlet;
};

// The JSON text of a patcher holding the boxes in the order given (the
// first is drawn first) and the cords.
std::string patcherJson(const std::vector<BoxPlan> &boxes, const std::vector<CordSpec> &cords = {});

class Harness {
public:
    static constexpr int originX = 100, originY = 100;
    // Where the holder goes (before open).
    int screenX = originX, screenY = originY;

    ~Harness();
    // Starts the GUI library and the classes once per process, makes the
    // patcher, its view and shows the canvas at (originX, originY).
    bool open(const std::string &json, int width = 400, int height = 300);
    // Frees the view and the patcher (either may be gone already).
    void close();
    // Frees the view (and with it the canvas) alone.
    void freeView();

    t_object *patcher = nullptr;
    t_object *view = nullptr;
    kiv::PatcherComponent *canvas = nullptr;
    std::unique_ptr<juce::Component> holder;

    t_object *box(const std::string &id) const;
    Probe *probe(const std::string &id) const { return reinterpret_cast<Probe *>(box(id)); }
    kiv::BoxComponent *componentOf(const std::string &id) const;

    // Canvas units to the holder's (the peer's) pixels, and to the screen.
    juce::Point<float> peerPoint(double cx, double cy) const;
    juce::Point<int> screenPoint(double cx, double cy) const;

    // A press and release at a canvas point; buttons are the pressed
    // buttons (left unless given), mods the keys held.
    void click(double cx, double cy, juce::ModifierKeys mods = {},
               int buttons = juce::ModifierKeys::leftButtonModifier);
    void mouseDown(double cx, double cy, juce::ModifierKeys mods = {},
                   int buttons = juce::ModifierKeys::leftButtonModifier);
    void mouseUp(double cx, double cy, juce::ModifierKeys mods = {});
    // The pointer moved with buttons held (after mouseDown).
    void mouseDrag(double cx, double cy, juce::ModifierKeys mods = {},
                   int buttons = juce::ModifierKeys::leftButtonModifier);
    void mouseMove(double cx, double cy);
    // A key press through the peer (to the focused component), then the
    // key state change of its release when release is set. Nothing is held
    // for the GUI library, so every earlier press counts as released then.
    void key(const juce::KeyPress &key, bool release = true);
    void release();

    static void pump(int ms);
    template <typename F>
    static bool pumpUntil(F cond, int ms = waitMs)
    {
        return canvastest::pumpUntil(cond, ms);
    }

private:
    void send(juce::Point<float> at, juce::ModifierKeys mods);
    juce::int64 clock = 0;
    mutable juce::Point<float> lastPoint;
};

// Gtest base: skipped without a display; a harness h, log and hooks reset.
struct CanvasTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
    Harness h;
};

template <typename F>
bool pumpUntil(F cond, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
    while (!cond()) {
        if (juce::Time::getMillisecondCounter() >= end)
            return cond();
        Harness::pump(10);
    }
    return true;
}

} // namespace canvastest
