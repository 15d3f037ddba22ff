// Opening a patcher window on a display: the 1,000-box, 1,000-cord scene of
// canvas_scene.h, loaded once, then "vis" makes its view, window object and
// desktop window, and the window's first paint reaches the X server. Each
// repetition measures from "vis" to the end of that first paint (goal: a
// median of at most 500 ms over 20), then frees the view and its window.
// Needs a display (DISPLAY, e.g. Xvfb :N -screen 0 1280x800x24); without
// one it says so and measures nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/canvas_harness.h"
#include "bench/window_util.h"
#include "bench/canvas_scene.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivapplication.h"
#include "kiv/sched.h"

// The X library's error handler, declared here: its header's macros clash
// with the GUI library's names.
extern "C" {
using XErrorHandlerFn = int (*)(void *display, void *event);
XErrorHandlerFn XSetErrorHandler(XErrorHandlerFn handler);
}

namespace {

using kivbench::ignoreXError;
using kivbench::haveDisplay;
using kivbench::pump;
using kivbench::windowOf;

constexpr int kRepetitions = 20;

constexpr double kGoalMs = 500;

void openWindow(benchmark::State &state, int boxes, int cords)
{
    // Kept for the process: the windows' desktop outlives this function.
    static auto *gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
    XSetErrorHandler(ignoreXError);
    kivbench::canvas::setUp();
    if (kivapp_headless() || !class_findbyname(CLASS_NOBOX, gensym("jwind"))) {
        state.SkipWithError("no window class registered");
        return;
    }
    const std::string doc = kivbench::scene::document(boxes, cords, "pass");
    auto *patcher = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
        nullptr, 0, doc.c_str(), static_cast<long>(doc.size()), 0, nullptr, CLASS_BOX));
    if (!patcher) {
        state.SkipWithError("the scene does not load");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        object_method(patcher, gensym("vis"));
        t_object *view = jpatcher_get_firstview(patcher);
        juce::Component *window = windowOf(view);
        juce::ComponentPeer *peer = window ? window->getPeer() : nullptr;
        if (!peer) {
            state.SkipWithError("\"vis\" made no window on the desktop");
            break;
        }
        // The bounds updates the canvas queued, then the pending paint.
        sched_dequeue();
        peer->performAnyPendingRepaintsNow();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        kivbench::canvas::endCordAnimation();
        object_free(view); // its window object and desktop window go with it
        pump(30);
    }
    object_free(patcher);
    pump(30);
}

// The console table, keeping the median of the repetitions in milliseconds.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    double medianMs = -1;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                medianMs = r.GetAdjustedRealTime(); // in the benchmark's unit
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK_CAPTURE(openWindow, Boxes1000Cords1000, 1000, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    if (!haveDisplay()) {
        std::printf("window_open: no display (set DISPLAY, e.g. to an Xvfb server); nothing measured\n");
        return 0;
    }
    MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ms = reporter.medianMs;
    if (ms >= 0)
        std::printf("\n%-48s %8.1f ms  (goal <= %.0f)%s\n", "\"vis\" to first paint, 1,000 + 1,000 (median)", ms,
                    kGoalMs, ms <= kGoalMs ? "" : "  OVER");
    return 0;
}
