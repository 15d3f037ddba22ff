// A full paint of the colour selector with the shared swatches (300 × 420,
// every part shown) into an image with paintEntireComponent, the software
// renderer the X11 peer uses; median CPU time of 20 runs. The same paint at
// another hue each time (the square's colours change), and the GUI library's
// own ColourSelector of that size for comparison.
//
// Goal: a full selector paint <= 8 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "bench/bench_util.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/windows/ColourSelector.h"

namespace {

constexpr int kRepetitions = 20;

void setUp()
{
    static bool done = [] {
        // The swatch palette is read from the preferences folder on first use:
        // keep the bench away from the user's.
        char folder[] = "/tmp/kiv_bench_colorselector_XXXXXX";
        if (const char *made = mkdtemp(folder)) {
            setenv("HOME", made, 1);
            setenv("XDG_CONFIG_HOME", made, 1);
        }
        juce::MessageManager::getInstance();
        kiv::installKivLookAndFeel();
        return true;
    }();
    (void)done;
}

void selectorFull(benchmark::State &state)
{
    setUp();
    kiv::ColourSelectorWithSwatches selector(31, 4, 7);
    selector.setCurrentColour(juce::Colour(200, 120, 40), true);
    juce::Image img(juce::Image::RGB, 300, 420, true);
    for (auto _ : state) {
        juce::Graphics g(img);
        selector.paintEntireComponent(g, true);
    }
}
BENCHMARK(selectorFull)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void selectorNewHue(benchmark::State &state)
{
    setUp();
    kiv::ColourSelectorWithSwatches selector(31, 4, 7);
    juce::Image img(juce::Image::RGB, 300, 420, true);
    float hue = 0;
    for (auto _ : state) {
        hue = hue > 0.9f ? 0.0f : hue + 0.07f;
        selector.setHue(hue);
        juce::Graphics g(img);
        selector.paintEntireComponent(g, true);
    }
}
BENCHMARK(selectorNewHue)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void libraryFull(benchmark::State &state)
{
    setUp();
    juce::ColourSelector selector;
    selector.setSize(300, 420);
    selector.setCurrentColour(juce::Colour(200, 120, 40));
    juce::Image img(juce::Image::RGB, 300, 420, true);
    for (auto _ : state) {
        juce::Graphics g(img);
        selector.paintEntireComponent(g, true);
    }
}
BENCHMARK(libraryFull)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

using kivbench::MedianKeeper;

} // namespace

int main(int argc, char **argv)
{
    setUp();
    MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nMedians of %d runs (CPU time), 300 x 420:\n", kRepetitions);
    const double full = reporter.of("selectorFull"), hue = reporter.of("selectorNewHue");
    for (auto [what, ms] : {std::pair{"selector, full paint", full}, std::pair{"selector, new hue each paint", hue}})
        if (ms >= 0)
            std::printf("%-40s %8.2f ms  (goal <= 8)%s\n", what, ms, ms <= 8 ? "" : "  OVER");
    const double library = reporter.of("libraryFull");
    if (library >= 0)
        std::printf("%-40s %8.2f ms\n", "the library's ColourSelector", library);
    return 0;
}
