// "route" of one cord across a patcher of 200 object boxes (1280 × 800):
// boxes 60 × 20 in ten staggered rows, so no straight channel runs from the
// top to the bottom; the cord goes from a corner of the top row to the far
// corner of the bottom row, around every row. Goal: at most 100 ms a call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_patcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/loader.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"

namespace {

constexpr int kRows = 10;
constexpr int kColumns = 20;

std::string document(bool staggered)
{
    std::string s = R"({"patcher":{"boxes":[)";
    char buf[256];
    for (int n = 0; n < kRows * kColumns; n++) {
        int row = n / kColumns, col = n % kColumns;
        int x = col * 64 + (staggered && row % 2 ? 32 : 0);
        snprintf(buf, sizeof(buf),
                 R"(%s{"box":{"id":"obj-%d","kivclass":"newobj","text":"kivbench_routepass","patching_rect":[%d,%d,60,20]}})",
                 n ? "," : "", n, x, row * 80);
        s += buf;
    }
    snprintf(buf, sizeof(buf), R"(],"lines":[{"patchline":{"source":["obj-0",0],"destination":["obj-%d",0]}}]}})",
             kRows * kColumns - 1);
    return s + buf;
}

void route(benchmark::State &state, bool staggered)
{
    kivbench::initPatcherModel("kivbench_routepass");
    const std::string doc = document(staggered);
    auto *patcher = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
        nullptr, 0, doc.c_str(), static_cast<long>(doc.size()), 0, nullptr, CLASS_BOX));
    auto *p = reinterpret_cast<t_jpatcher *>(patcher);
    if (!patcher || linklist_getsize(p->boxlist) != kRows * kColumns || linklist_getsize(p->linelist) != 1) {
        state.SkipWithError("the patcher did not load");
        if (patcher)
            object_free(patcher);
        return;
    }
    auto *cord = static_cast<t_jpatchline *>(linklist_getindex(p->linelist, 0));
    long answer = 0;
    for (auto _ : state)
        answer = jpatchline_route(cord);
    if (answer != 0)
        state.SkipWithError("no route was found");
    state.counters["midpoints"] = static_cast<double>(cord->trail->count);
    object_free(patcher);
}

void BM_RouteAmong200StaggeredBoxes(benchmark::State &state) { route(state, true); }
BENCHMARK(BM_RouteAmong200StaggeredBoxes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(20)
    ->ReportAggregatesOnly(true);

void BM_RouteAmong200BoxesInColumns(benchmark::State &state) { route(state, false); }
BENCHMARK(BM_RouteAmong200BoxesInColumns)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(20)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
