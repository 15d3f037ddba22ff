// The box under the mouse: jpatcher_hittest over a patcher of 1,000 object
// boxes in a grid, for a point on a box, a point in a gap between boxes
// (the nearest boxes are asked in turn for a port at their edge) and a point
// far outside them all (every box is asked). Goal: under 1 ms per call.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "bench/bench_patcher.h"
#include "kiv/symbol.h"

namespace {

// An unlocked patching view: the one attribute the hit test reads.
struct View {
    t_object ob;
    t_atom_long locked;
};
t_class *s_view = nullptr;

void setUp()
{
    kivbench::initPatcherModel("kivbench_hitpass");
    if (!s_view) {
        s_view = class_new("kivbench_hitview", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(s_view, attr_offset_new("locked", gensym("long"), 0, nullptr, nullptr, offsetof(View, locked)));
        class_register(CLASS_NOBOX, s_view);
    }
}

constexpr int kBoxes = 1'000;
constexpr int kColumns = 40;

// Boxes 60 × 20 every 80 × 40, chained by cords.
std::string document()
{
    std::string s = R"({"patcher":{"boxes":[)";
    char buf[256];
    for (int n = 0; n < kBoxes; n++) {
        snprintf(buf, sizeof(buf),
                 R"(%s{"box":{"id":"obj-%d","kivclass":"newobj","text":"kivbench_hitpass","patching_rect":[%d,%d,60,20]}})",
                 n ? "," : "", n, (n % kColumns) * 80, n / kColumns * 40);
        s += buf;
    }
    s += R"(],"lines":[)";
    for (int n = 0; n + 1 < kBoxes; n++) {
        snprintf(buf, sizeof(buf), R"(%s{"patchline":{"source":["obj-%d",0],"destination":["obj-%d",0]}})",
                 n ? "," : "", n, n + 1);
        s += buf;
    }
    return s + "]}}";
}

void hittest(benchmark::State &state, double x, double y, long wantPart)
{
    setUp();
    const std::string doc = document();
    auto *patcher = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
        nullptr, 0, doc.c_str(), static_cast<long>(doc.size()), 0, nullptr, CLASS_BOX));
    auto *view = static_cast<View *>(object_alloc(s_view));
    if (!patcher || !view || linklist_getsize(reinterpret_cast<t_jpatcher *>(patcher)->boxlist) != kBoxes) {
        state.SkipWithError("the patcher did not load");
        return;
    }
    long part = -1, index = 0;
    t_object *box = nullptr;
    for (auto _ : state) {
        jpatcher_hittest(patcher, &view->ob, &part, &box, &index, x, y);
        benchmark::DoNotOptimize(box);
    }
    if (part != wantPart)
        state.SkipWithError("unexpected hit test answer");
    object_free(view);
    object_free(patcher);
}

// The body of a box in the middle of the grid.
void BM_HitTestOnABox(benchmark::State &state) { hittest(state, 20 * 80 + 30, 12 * 40 + 10, JBOX_HITTEST_BODY); }
BENCHMARK(BM_HitTestOnABox)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Between four boxes in the middle of the grid.
void BM_HitTestInAGap(benchmark::State &state) { hittest(state, 20 * 80 + 70, 12 * 40 + 30, JBOX_HITTEST_NONE); }
BENCHMARK(BM_HitTestInAGap)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Far below the grid: every box is asked before the answer is a miss.
void BM_HitTestFarFromAll(benchmark::State &state) { hittest(state, 1600, 5000, JBOX_HITTEST_NONE); }
BENCHMARK(BM_HitTestFarFromAll)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
