// Undoing the removal of 1,000 connected boxes against pasting them: both
// make the same boxes and cords from dictionaries, so the undo should cost
// no more than twice the paste. The paste is timed as the user's Paste does
// it (from the clipboard's text) and from a dictionary already at hand.
// Prints the ratios after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_patcher.h"
#include "bench/bench_util.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/jboxports.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/sysmem.h"

namespace {

constexpr int kBoxes = 1000;


void setUp()
{
    kivbench::initPatcherModel("kivbench_ctlpass");
    jpatchercontroller_initclass();
}

// A chain of boxes, each box's outlet to the next.
t_dictionary *chain()
{
    std::string s = "{\"boxes\":[";
    char buf[512];
    for (int n = 0; n < kBoxes; n++) {
        snprintf(buf, sizeof(buf),
                 "%s{\"box\":{\"id\":\"obj-%d\",\"kivclass\":\"newobj\",\"text\":\"kivbench_ctlpass\","
                 "\"numinlets\":1,\"numoutlets\":1,\"patching_rect\":[%d.0,%d.0,90.0,22.0]}}",
                 n ? "," : "", n + 1, (n % 40) * 30, n / 40 * 30);
        s += buf;
    }
    s += "],\"lines\":[";
    for (int n = 0; n + 1 < kBoxes; n++) {
        snprintf(buf, sizeof(buf), "%s{\"patchline\":{\"source\":[\"obj-%d\",0],\"destination\":[\"obj-%d\",0]}}",
                 n ? "," : "", n + 1, n + 2);
        s += buf;
    }
    s += "]}";
    t_dictionary *d = dictionary_new();
    dictionary_deserializeblob(d, long(s.size()), s.c_str());
    return d;
}

long countOf(t_object *p, bool lines)
{
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    return long(linklist_getsize(lines ? x->linelist : x->boxlist));
}

std::vector<t_atom> allBoxes(t_object *p)
{
    long n = 0;
    t_atom *av = nullptr;
    jpatcher_getboxes(p, &n, &av);
    std::vector<t_atom> out(av, av + n);
    sysmem_freeptr(av);
    return out;
}

// A top-level patcher with no boxes.
t_object *emptyPatcher()
{
    t_object *p = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    jpatcher_pop(p, 0);
    return p;
}

// Pasting the chain into an empty patcher through its controller.
void BM_PasteConnectedBoxes(benchmark::State &state)
{
    setUp();
    t_dictionary *d = chain();
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = emptyPatcher();
        t_object *ctl = jpatcher_get_controller(p);
        state.ResumeTiming();
        jpatchercontroller_pastefromdictionary(ctl, d, 0);
        state.PauseTiming();
        complete = complete && countOf(p, false) == kBoxes && countOf(p, true) == kBoxes - 1;
        object_free(p);
        state.ResumeTiming();
    }
    object_free(d);
    if (!complete)
        state.SkipWithError("the paste did not make every box and cord");
}

// What the user's Paste does with 1,000 copied boxes: the clipboard's JSON
// read into a dictionary, the boxes and cords made from it, the dictionary
// freed.
void BM_PasteFromClipboard(benchmark::State &state)
{
    setUp();
    clipboard_initclass();
    t_dictionary *d = chain();
    t_object *source = emptyPatcher();
    jpatchercontroller_pastefromdictionary(jpatcher_get_controller(source), d, 0);
    std::vector<t_atom> boxes = allBoxes(source);
    bool complete = jpatchercontroller_copyboxes(jpatcher_get_controller(source), long(boxes.size()), boxes.data(), 0) == 0;
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = emptyPatcher();
        t_object *ctl = jpatcher_get_controller(p);
        state.ResumeTiming();
        jpatchercontroller_paste(ctl);
        state.PauseTiming();
        complete = complete && countOf(p, false) == kBoxes && countOf(p, true) == kBoxes - 1;
        object_free(p);
        state.ResumeTiming();
    }
    object_free(source);
    object_free(d);
    if (!complete)
        state.SkipWithError("the paste did not make every box and cord");
}

// Removing every box of the pasted chain, then timing the undo that makes
// them again.
void BM_UndoRemovalOfConnectedBoxes(benchmark::State &state)
{
    setUp();
    t_dictionary *d = chain();
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = emptyPatcher();
        t_object *ctl = jpatcher_get_controller(p);
        jpatchercontroller_pastefromdictionary(ctl, d, 0);
        std::vector<t_atom> boxes = allBoxes(p);
        jpatchercontroller_removeobjects(ctl, long(boxes.size()), boxes.data());
        complete = complete && countOf(p, false) == 0;
        state.ResumeTiming();
        jpatchercontroller_undo(ctl);
        state.PauseTiming();
        complete = complete && countOf(p, false) == kBoxes && countOf(p, true) == kBoxes - 1;
        object_free(p);
        state.ResumeTiming();
    }
    object_free(d);
    if (!complete)
        state.SkipWithError("the undo did not bring back every box and cord");
}

// CPU time: on a shared machine the wall clock mostly measures the others.
BENCHMARK(BM_PasteConnectedBoxes)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PasteFromClipboard)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_UndoRemovalOfConnectedBoxes)->Unit(benchmark::kMillisecond)->MinTime(0.5);


} // namespace

int main(int argc, char **argv)
{
    kivbench::CpuKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    double undo = reporter.cpuOf("BM_UndoRemovalOfConnectedBoxes");
    for (const char *paste : {"BM_PasteFromClipboard", "BM_PasteConnectedBoxes"})
        if (double t = reporter.cpuOf(paste); t > 0 && undo > 0)
            std::printf("undo of the removal of %d connected boxes: %.2f times %s in CPU time (goal: at most 2)\n",
                        kBoxes, undo / t, paste);
    return 0;
}
