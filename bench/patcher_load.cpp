// Loading a patcher from JSON text: object boxes in a chain (each box's
// outlet to the next) or fanned out (one box's outlet to all the others),
// read and built by the loader, then freed; time per box.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_patcher.h"
#include "kiv/symbol.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/loader.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"

namespace {

void setUp()
{
    kivbench::initPatcherModel("kivbench_pass");
}

enum class Shape { Chain, Fanout };

std::string document(Shape shape, int kBoxes)
{
    std::string s = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"rect\" : [ 34.0, 87.0, 1212.0, 780.0 ],\n"
                    "\t\t\"boxes\" : [ ";
    char buf[512];
    for (int n = 0; n < kBoxes; n++) {
        snprintf(buf, sizeof(buf),
                 "%s{ \"box\" : { \"id\" : \"obj-%d\", \"kivclass\" : \"newobj\", \"text\" : \"kivbench_pass %d\","
                 " \"numinlets\" : 1, \"numoutlets\" : 1, \"patching_rect\" : [ %d.0, %d.0, 90.0, 22.0 ] } }\n",
                 n ? "\t\t\t, " : "", n, n, (n % 40) * 30, n / 40 * 30);
        s += buf;
    }
    s += "\t\t],\n\t\t\"lines\" : [ ";
    for (int n = 0; n + 1 < kBoxes; n++) {
        snprintf(buf, sizeof(buf),
                 "%s{ \"patchline\" : { \"source\" : [ \"obj-%d\", 0 ], \"destination\" : [ \"obj-%d\", 0 ] } }\n",
                 n ? "\t\t\t, " : "", shape == Shape::Chain ? n : 0, n + 1);
        s += buf;
    }
    s += "\t\t]\n\t}\n}\n";
    return s;
}

void load(benchmark::State &state, Shape shape)
{
    setUp();
    const int kBoxes = static_cast<int>(state.range(0));
    const std::string doc = document(shape, kBoxes);
    long boxes = 0, lines = 0;
    for (auto _ : state) {
        // As the loader reads a file's text: boxes and cords handed over one
        // at a time, each description freed once built.
        auto *patcher = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
            nullptr, 0, doc.c_str(), static_cast<long>(doc.size()), 0, nullptr, CLASS_BOX));
        if (!patcher)
            break;
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        boxes = static_cast<long>(linklist_getsize(x->boxlist));
        lines = static_cast<long>(linklist_getsize(x->linelist));
        object_free(patcher);
    }
    if (boxes != kBoxes || lines != kBoxes - 1)
        state.SkipWithError("the patcher did not load completely");
    // Seconds per box (printed with an SI prefix: "n" is nanoseconds).
    state.counters["time_per_box"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBoxes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadChainFromJson(benchmark::State &state) { load(state, Shape::Chain); }
BENCHMARK(BM_LoadChainFromJson)->Arg(1'000)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFanoutFromJson(benchmark::State &state) { load(state, Shape::Fanout); }
BENCHMARK(BM_LoadFanoutFromJson)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
