// A patcher opened the way the application opens one: the patcher gets
// "vis", makes its view, the view its window object ("jwind") and that its
// desktop window. The harness finds the window, the view and the canvas,
// waits for the first paint and sends mouse and key events through the
// window's peer as the X11 peer does.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app_x11.h"
#include "canvas_harness.h"
#include "kiv/types.h"

namespace kiv {
class KivTopLevelWindow;
class PatcherComponent;
} // namespace kiv

namespace windowtest {

using canvastest::BoxPlan;
using canvastest::CordSpec;
using canvastest::patcherJson;

// Starts the GUI library and registers the classes (once per process).
void startOnce();

// The desktop window showing a view, found from its canvas; null when none.
kiv::KivTopLevelWindow *windowOf(t_object *view);

class WindowHarness {
public:
    ~WindowHarness();
    // Makes the patcher from its JSON text and sends it "vis"; true when a
    // window with the view's canvas is on the screen and painted once.
    bool open(const std::string &json);
    // Frees the patcher (its views and windows go with it); what is already
    // gone is skipped.
    void close();

    t_object *patcher = nullptr;
    t_object *view = nullptr;         // the patcher's first view
    t_object *windowObject = nullptr; // its window object
    kiv::KivTopLevelWindow *window = nullptr;
    kiv::PatcherComponent *canvas = nullptr;

    t_object *box(const std::string &id) const;

    // Canvas units to the window's (its peer's) pixels, and to the screen.
    juce::Point<float> peerPoint(double cx, double cy) const;
    juce::Point<int> screenPoint(double cx, double cy) const;
    // The screen's RGB (0xRRGGBB) at a canvas point.
    long pixelAt(double cx, double cy) const;

    void click(double cx, double cy, juce::ModifierKeys mods = {},
               int buttons = juce::ModifierKeys::leftButtonModifier);
    void mouseDown(double cx, double cy, juce::ModifierKeys mods = {},
                   int buttons = juce::ModifierKeys::leftButtonModifier);
    void mouseUp(double cx, double cy, juce::ModifierKeys mods = {});
    void mouseMove(double cx, double cy);
    // A press at a window point (not a canvas one), e.g. for the title strip.
    void sendAtWindow(juce::Point<float> at, juce::ModifierKeys mods);
    void key(const juce::KeyPress &key, bool release = true);

    // Runs the message loop and the main-thread queue for ms.
    static void pump(int ms);
    // Pumps until cond holds or ms pass; the last answer of cond.
    template <typename F>
    static bool pumpUntil(F cond, int ms = canvastest::waitMs)
    {
        return canvastest::pumpUntil(cond, ms);
    }

    // Paints what is pending on the window's peer now and lets the X
    // server take it.
    void flushPaint();

private:
    void send(juce::Point<float> at, juce::ModifierKeys mods);
    juce::int64 clock = 0;
    mutable juce::Point<float> lastPoint;
    std::unique_ptr<kiv::KivTopLevelWindow> ownWindow;
};

// Success when the root has had exactly one window made since the watch
// began, mapped at the window's size (waits for it to map).
::testing::AssertionResult madeOnceAtItsSize(apptest::RootWatch &watch, const juce::Component &window);

// Gtest base: skipped without a display; the harness h is closed afterwards.
struct WindowTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
    WindowHarness h;
};

} // namespace windowtest
