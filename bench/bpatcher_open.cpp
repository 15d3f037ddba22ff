// Opening a patcher of 100 bpatchers that all hold one 10-box file: each
// repetition loads the parent's file (every box loads the held file), sends
// it "vis" and ends when the window's first paint, the 100 nested views included,
// reaches the X server (goal: a median of at most 500 ms over 20). Needs a
// display (DISPLAY, e.g. Xvfb :N -screen 0 1280x800x24); without one it says
// so and measures nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/canvas_harness.h"
#include "bench/window_util.h"
#include "bench/canvas_scene.h"
#include "kiv/jbpatcher.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivapplication.h"
#include "kiv/path.h"
#include "kiv/loader.h"
#include "kiv/sched.h"
#include "kiv/searchpath.h"

extern "C" {
using XErrorHandlerFn = int (*)(void *display, void *event);
// Declared here with opaque pointers instead of through Xlib's header, whose global names and
// macros (Font, None) clash easily with other code. C linkage makes it resolve to libX11's own
// function.
XErrorHandlerFn XSetErrorHandler(XErrorHandlerFn handler);
}

namespace {

using kivbench::ignoreXError;
using kivbench::haveDisplay;
using kivbench::pump;
using kivbench::windowOf;

constexpr int kRepetitions = 20;
constexpr double kGoalMs = 500;
constexpr int kBoxes = 100;
constexpr const char *kHeld = "bpbench_held.kivpat";
constexpr const char *kParent = "bpbench_parent.kivpat";

// 100 bpatchers, 120 x 60, in a 10 x 10 grid.
std::string parentDocument()
{
    std::string s = R"({"patcher":{"fileversion":1,"rect":[0.0,0.0,1280.0,800.0],"boxes":[)";
    // The longest entry, box 99 with its leading comma, takes fewer than 130 characters, so it
    // fits; a longer file name or more fields eat into that room.
    char buf[256];
    for (int i = 0; i < kBoxes; ++i) {
        // Box 37 is column 7, row 3: x = 7 * 126 + 2 = 884, y = 3 * 78 + 5 = 239. The last box
        // ends at 1256 x 767, inside the parent's 1280 x 800, so no box falls outside the first
        // paint.
        std::snprintf(buf, sizeof buf,
                      R"(%s{"box":{"id":"bp-%d","kivclass":"bpatcher","name":"%s","patching_rect":[%d.0,%d.0,120.0,60.0]}})",
                      i ? "," : "", i, kHeld, (i % 10) * 126 + 2, (i / 10) * 78 + 5);
        s += buf;
    }
    return s + R"(],"lines":[]}})";
}

// Path id of the folder made by writeFiles, set only once everything there has succeeded;
// openParent loads the parent from it.
short s_folder = 0;

// The held file, 10 boxes, and the parent, in a folder of its own on the
// default list.
bool writeFiles(const std::string &parent)
{
    // mkdtemp replaces the X's in place, so this must be a writable array; from then on it holds
    // the real folder name.
    char dir[] = "/tmp/kivbpbenchXXXXXX";
    if (!mkdtemp(dir))
        return false;
    // The stream is a temporary: the file is flushed and closed at the end of the statement,
    // before anything loads it.
    std::ofstream(std::string(dir) + "/" + kHeld) << kivbench::scene::document(10, 0, "pass");
    std::ofstream(std::string(dir) + "/" + kParent) << parent;
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (path_frompathname(dir, &id, file) != 0 || id == 0)
        return false;
    // The bpatchers give the held file by bare name, without a folder, hence the entry in the
    // search list.
    path_build(path_getlist(PATHLIST_DEFAULT), id, 0);
    s_folder = id;
    return true;
}

// With one iteration per repetition this whole function runs again for each sample; the set-up and
// the file writing stay outside the measured interval.
void openParent(benchmark::State &state)
{
    // Made on the first call and kept until the process ends, so that JUCE stays up between
    // repetitions.
    static auto *gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
    // Xlib's default handler ends the process on a protocol error.
    XSetErrorHandler(ignoreXError);
    kivbench::canvas::setUp();
    jbpatcher_initclass();
    if (kivapp_headless() || !class_findbyname(CLASS_NOBOX, gensym("jwind"))) {
        state.SkipWithError("no window class registered");
        return;
    }
    if (!writeFiles(parentDocument())) {
        state.SkipWithError("the files cannot be written");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        char name[MAX_FILENAME_CHARS];
        std::snprintf(name, sizeof name, "%s", kParent);
        auto *patcher =
            static_cast<t_object *>(lowload_type(name, s_folder, KIV_FOURCC('J', 'S', 'O', 'N'), 0, nullptr, 1));
        if (!patcher) {
            state.SkipWithError("the parent does not load");
            break;
        }
        object_method(patcher, gensym("vis"));
        t_object *view = jpatcher_get_firstview(patcher);
        juce::Component *window = windowOf(view);
        juce::ComponentPeer *peer = window ? window->getPeer() : nullptr;
        if (!peer) {
            object_free(patcher);
            state.SkipWithError("\"vis\" made no window on the desktop");
            break;
        }
        sched_dequeue();
        // Paints now instead of waiting for the message loop, which is not run before the clock
        // stops.
        peer->performAnyPendingRepaintsNow();
        const auto end = std::chrono::steady_clock::now();
        // Manual time is given in seconds; the reporter gets it converted to milliseconds, the
        // registered unit.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Checked after the clock stops: boxes without a patcher would make the time meaningless.
        if (state.iterations() == 0 && !jbpatcher_getpatcher(jpatcher_get_firstobject(patcher)))
            state.SkipWithError("the bpatchers hold no patcher");
        object_free(patcher); // its views and window go with it
        pump(30);
    }
}

// Picks the median out of the aggregates. medianMs stays -1 when no median is reported, and main
// then prints no goal line.
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    double medianMs = -1;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                medianMs = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// One open per repetition makes the median one of 20 single opens, not of averages.
BENCHMARK(openParent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // A missing display counts as nothing to measure, not as a failure, so the exit status is 0.
    if (!haveDisplay()) {
        std::printf("bpatcher_open: no display (set DISPLAY, e.g. to an Xvfb server); nothing measured\n");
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
        std::printf("\n%-48s %8.1f ms  (goal <= %.0f)%s\n", "open 100 bpatchers to first paint (median)", ms, kGoalMs,
                    ms <= kGoalMs ? "" : "  OVER");
    return 0;
}
