// Rows of a data view: appending 12,500 … 100,000 rows in batches of 128
// (as a console or inspector fills its table), and finding a row's position
// (jdataview_row2id) in a table of 100 rows and of 100,000 rows; median CPU
// time of 15 runs.
//
// Goals: 100,000 rows appended <= 50 ms, growing linearly with the count
// (100,000 within 2.5 x the time of 50,000); a lookup at 100,000 rows within
// ±20% of one at 100 rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/jdataview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace {

constexpr int kRepetitions = 15;
constexpr long kBatch = 128;

t_rowref rowOf(long i) { return reinterpret_cast<t_rowref>(static_cast<t_ptr_int>(i + 1)); }

void appendRows(benchmark::State &state)
{
    const long n = long(state.range(0));
    std::vector<t_rowref> rows(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        rows[size_t(i)] = rowOf(i);
    for (auto _ : state) {
        state.PauseTiming();
        t_object *dv = jdataview_new();
        state.ResumeTiming();
        for (long at = 0; at < n; at += kBatch)
            jdataview_addrows(dv, std::min(kBatch, n - at), rows.data() + at);
        state.PauseTiming();
        object_free(dv);
        state.ResumeTiming();
    }
}
BENCHMARK(appendRows)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// 1,000 lookups per iteration: 100 rows spread over the table, ten times
// each, as a component asks again and again for the rows it shows.
void rowToId(benchmark::State &state)
{
    const long n = long(state.range(0));
    t_object *dv = jdataview_new();
    std::vector<t_rowref> rows(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        rows[size_t(i)] = rowOf(i);
    for (long at = 0; at < n; at += kBatch)
        jdataview_addrows(dv, std::min(kBatch, n - at), rows.data() + at);
    std::vector<t_rowref> probes;
    for (long i = 0; i < 1000; ++i)
        probes.push_back(rowOf(((i % 100) * 7919) % n));
    for (auto _ : state) {
        long sum = 0;
        for (t_rowref r : probes)
            sum += jdataview_row2id(dv, r, nullptr);
        benchmark::DoNotOptimize(sum);
    }
    object_free(dv);
}
BENCHMARK(rowToId)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    obex_init();
    jdataview_initclass();
    kivbench::MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nMedians of %d runs (CPU time):\n", kRepetitions);
    const double a50 = reporter.of("appendRows/50000"), a100 = reporter.of("appendRows/100000");
    if (a100 >= 0)
        std::printf("%-44s %8.2f ms  (goal <= 50)%s\n", "append 100,000 rows in batches of 128", a100,
                    a100 <= 50 ? "" : "  OVER");
    if (a50 > 0 && a100 >= 0)
        std::printf("%-44s %8.2f x   (linear: about 2, goal <= 2.5)%s\n", "100,000 rows / 50,000 rows", a100 / a50,
                    a100 / a50 <= 2.5 ? "" : "  OVER");
    const double small = reporter.of("rowToId/100"), large = reporter.of("rowToId/100000");
    if (small > 0 && large >= 0)
        std::printf("%-44s %8.3f x   (goal 0.8 .. 1.2)%s\n", "row2id at 100,000 rows / at 100 rows", large / small,
                    large / small >= 0.8 && large / small <= 1.2 ? "" : "  OUT");
    return 0;
}
