// One edit of "hidden" from an inspector of 100 selected object boxes (begin,
// apply, end through the patcher controller), headless: median CPU time of
// 20 runs, and a check that each edit is one undo step restoring all 100.
//
// Goal: an edit of 100 boxes within 50 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <juce_events/juce_events.h>

#include "bench/bench_util.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"

namespace {

// Times a change of one attribute made through an inspector, then checks the undo on the same
// objects. The benchmark and the check share one Scene, built on first use and kept until the
// process ends. Both go through edit(), which brackets the new value between a begin and an end
// call. main prints the median first and runs the check after it, so the check has to cope with
// whatever value the timed edits left behind.
constexpr int kRepetitions = 20;
constexpr int kBoxes = 100;

// The objects are held as plain pointers and nothing here frees them. A null editor means that
// some step of the set-up failed, so users of the scene test it before editing.
struct Scene {
    t_object *patcher = nullptr;
    t_object *controller = nullptr;
    std::vector<t_object *> boxes;
    t_jinspector *inspector = nullptr;
    t_attreditor *editor = nullptr;
};

// Builds the scene inside a static initialiser, so the start-up calls run once however many
// repetitions ask for it. A step that fails leaves its pointer null, and the steps that depend on
// it are skipped.
Scene &scene()
{
    static Scene s = [] {
        Scene k;
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/kiv_bench_inspector_XXXXXX";
        if (const char *made = mkdtemp(folder)) {
            // Set before kiv_startup, so that a lookup of the home or configuration folder during
            // start-up already finds the temporary one.
            setenv("HOME", made, 1);
            setenv("XDG_CONFIG_HOME", made, 1);
        }
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        kiv_startup();
        jinspector_initclass();
        k.patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        k.controller = k.patcher ? jpatcher_get_controller(k.patcher) : nullptr;
        // Ten boxes to a row, 60 apart across and 30 down: box 37 is in column 7 of row 3, at 430,
        // 100.
        for (int i = 0; k.patcher && i < kBoxes; ++i)
            k.boxes.push_back(newobject_sprintf(k.patcher, "@kivclass newobj @text \"t b\" @patching_position %d %d",
                                                10 + (i % 10) * 60, 10 + (i / 10) * 30));
        // The inspector's box goes into a second patcher, which keeps it out of the one whose
        // controller performs the undo.
        t_object *holder = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        t_dictionary *d = dictionary_sprintf("@kivclass inspector @patching_rect 0 0 300 400 @boxtarget 1");
        std::vector<t_atom> targets(k.boxes.size());
        for (size_t i = 0; i < k.boxes.size(); ++i)
            atom_setlong(&targets[i], t_atom_long(reinterpret_cast<uintptr_t>(k.boxes[i])));
        dictionary_appendatoms(d, gensym("inspectees"), long(targets.size()), targets.data());
        // The box's own dictionary is nested under the key "box" before creation. Only the outer
        // one is freed here, whether or not a box was made.
        t_dictionary *outer = dictionary_new();
        dictionary_appenddictionary(outer, gensym("box"), reinterpret_cast<t_object *>(d));
        t_object *box = holder ? newobject_fromdictionary(holder, outer) : nullptr;
        object_free(outer);
        k.inspector = box ? reinterpret_cast<t_jinspector *>(jbox_get_object(box)) : nullptr;
        k.editor = k.inspector ? jinspector_geteditor(k.inspector, gensym("hidden")) : nullptr;
        return k;
    }();
    return s;
}

// The three calls belong together and in this order: the value is set between the begin and the
// end that make it one edit. One atom is passed, not one per box.
void edit(Scene &s, long hidden)
{
    t_atom v;
    atom_setlong(&v, hidden);
    jinspector_value_beginchange(s.inspector, s.editor);
    jinspector_value_setvalue(s.inspector, s.editor, 1, &v);
    jinspector_value_endchange(s.inspector, s.editor);
}

long hiddenOf(t_object *box) { return long(object_attr_getlong(box, gensym("hidden"))); }

void editHundredBoxes(benchmark::State &state)
{
    Scene &s = scene();
    if (!s.editor || int(s.boxes.size()) != kBoxes) {
        state.SkipWithError("no inspector of 100 boxes");
        return;
    }
    long i = 0;
    // Alternates 0, 1, 0, 1, so that within a run each pass after the first writes a value
    // different from the one before it.
    for (auto _ : state)
        edit(s, i++ % 2);
}
BENCHMARK(editHundredBoxes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// One edit, then one undo: every box is back.
bool oneStep()
{
    Scene &s = scene();
    if (!s.editor)
        return false;
    // The timed runs may have left either value, so 0 is written first. The second edit then has a
    // known state to go back to.
    edit(s, 0);
    edit(s, 1);
    for (t_object *b : s.boxes)
        if (hiddenOf(b) != 1)
            return false;
    // Undoes only the second edit. Had it been recorded box by box, one undo would leave some
    // boxes at 1 and the loop below would return false.
    if (jpatchercontroller_undo(s.controller) != 0)
        return false;
    for (t_object *b : s.boxes)
        if (hiddenOf(b) != 0)
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ms = reporter.of("editHundredBoxes");
    // Only a median from 0 to 50 goes unmarked; a negative figure is marked OVER as well.
    std::printf("\nMedian of %d runs (CPU time), one edit of %d boxes: %.3f ms (goal <= 50)%s\n", kRepetitions, kBoxes, ms,
                ms >= 0 && ms <= 50 ? "" : "  OVER");
    std::printf("one undo step restores all %d boxes: %s\n", kBoxes, oneStep() ? "yes" : "NO");
    return 0;
}
