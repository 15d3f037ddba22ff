// Moving the patcher magnifier over the dense scene of canvas_scene.h: its
// canvas fills a 1280 × 800 desktop component, the loupe is on the desktop
// with its live view, and each iteration is one pointer move: the loupe
// finds the canvas under the new point, re-centres its live view there and
// the whole loupe is painted (goal: at most 16 ms a move). The points
// walk a grid over the canvas, so every move shows other boxes.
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
#include "jpatcherlib/canvas/Magnifier.h"
#include "kiv/attr.h"
#include "kiv/kivapplication.h"
#include "kiv/sched.h"

extern "C" {
using XErrorHandlerFn = int (*)(void *display, void *event);
XErrorHandlerFn XSetErrorHandler(XErrorHandlerFn handler);
}

namespace {

using kivbench::ignoreXError;
using kivbench::haveDisplay;
using kivbench::pump;

constexpr double kGoalMs = 16;

void magnifierMove(benchmark::State &state, int boxes, int cords)
{
    static auto *gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
    XSetErrorHandler(ignoreXError);
    kivbench::canvas::setUp();
    magnifier_initclass();
    if (kivapp_headless()) {
        state.SkipWithError("headless: no magnifier");
        return;
    }
    kivbench::canvas::Scene scene(boxes, cords);
    if (!scene.ok()) {
        state.SkipWithError("the scene does not load");
        return;
    }
    // As in a patcher window: views without a toolbar are not magnified.
    object_attr_setsym(scene.view, gensym("toolbarid"), gensym("projectpatcher"));
    juce::Component holder;
    holder.setBounds(0, 0, kivbench::scene::kWidth, kivbench::scene::kHeight);
    holder.addAndMakeVisible(scene.canvas);
    holder.addToDesktop(0);
    holder.setVisible(true);
    pump(100);

    juce::Point<int> pointer{100, 100};
    kiv::PatcherMagnifierComponent::applicationIsActive = [] { return true; };
    kiv::PatcherMagnifierComponent::mousePosition = [&pointer] { return pointer; };
    magnifier_toggle();
    t_magnifier *m = magnifier_getinstance();
    kiv::PatcherMagnifierComponent *loupe = m ? m->component : nullptr;
    juce::ComponentPeer *peer = loupe ? loupe->getPeer() : nullptr;
    if (!peer || !loupe->getFloatingView()) {
        state.SkipWithError("the loupe magnifies nothing");
    } else {
        // A grid of points left of x 1000, so the loupe beside them stays on
        // the screen.
        std::vector<juce::Point<int>> points;
        for (int y = 60; y < 760; y += 70)
            for (int x = 60; x < 1000; x += 90)
                points.push_back({x, y});
        peer->performAnyPendingRepaintsNow();
        size_t i = 0;
        for (auto _ : state) {
            pointer = points[i++ % points.size()];
            const auto start = std::chrono::steady_clock::now();
            loupe->updateWithScreenPosition(pointer);
            // The whole loupe painted as its window would (the X peer
            // paints later, on its own schedule).
            juce::Image shot = loupe->createComponentSnapshot(loupe->getLocalBounds(), true);
            benchmark::DoNotOptimize(shot);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        }
        if (loupe->getSourceCanvas() != scene.canvas)
            state.SkipWithError("the loupe lost the canvas");
    }
    magnifier_shutdown();
    kiv::PatcherMagnifierComponent::applicationIsActive = nullptr;
    kiv::PatcherMagnifierComponent::mousePosition = nullptr;
    holder.removeChildComponent(scene.canvas);
    pump(30);
}

class MedianKeeper : public benchmark::ConsoleReporter {
public:
    std::vector<std::pair<std::string, double>> medians;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                medians.emplace_back(r.run_name.str(), r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK_CAPTURE(magnifierMove, Boxes1000, 1000, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(110)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(magnifierMove, Boxes1000Cords1000, 1000, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(110)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    if (!haveDisplay()) {
        std::printf("magnifier_move: no display (set DISPLAY, e.g. to an Xvfb server); nothing measured\n");
        return 0;
    }
    MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto &[name, ms] : reporter.medians)
        std::printf("\n%-48s %8.2f ms  (goal <= %.0f)%s\n", name.c_str(), ms, kGoalMs, ms <= kGoalMs ? "" : "  OVER");
    return 0;
}
