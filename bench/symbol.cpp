// Interning cost: gensym against a standard hash map doing the same lookups
// and inserts, in one run, with the ratios printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/symbol.h"

namespace {

constexpr int kKnown = 10000;

// Names both sides already hold, of mixed lengths. The chains that making
// a name walks hash only the first eight characters (names that share them
// share a chain), so the varying part comes first.
const std::vector<std::string> &knownNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kKnown; i++)
            v.push_back(std::to_string(i * 7919) + (i % 3 ? "_name" : "_a_longer_selector"));
        return v;
    }();
    return names;
}

void BM_GensymExisting(benchmark::State &state)
{
    mess_init();
    const auto &names = knownNames();
    for (const auto &n : names)
        gensym(n.c_str());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gensym(names[i].c_str()));
        if (++i == names.size())
            i = 0;
    }
}
BENCHMARK(BM_GensymExisting);

void BM_MapFindExisting(benchmark::State &state)
{
    const auto &names = knownNames();
    std::unordered_map<std::string, void *> map;
    for (const auto &n : names)
        map.emplace(n, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(names[i]));
        if (++i == names.size())
            i = 0;
    }
}
BENCHMARK(BM_MapFindExisting);

// New names: both sides make the same sequence of names, one never seen
// before per iteration, in the same fixed count (the table and the map keep
// what they made, so the count decides how full they get).
constexpr int kNewNames = 200000;
void BM_GensymNew(benchmark::State &state)
{
    mess_init();
    static long n = 0;
    char text[32];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%ld_new", n++);
        benchmark::DoNotOptimize(gensym(text));
    }
}
BENCHMARK(BM_GensymNew)->Iterations(kNewNames);

void BM_MapInsertNew(benchmark::State &state)
{
    static std::unordered_map<std::string, void *> map;
    static long n = 0;
    char text[32];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%ld_new", n++);
        benchmark::DoNotOptimize(map.emplace(text, nullptr));
    }
}
BENCHMARK(BM_MapInsertNew)->Iterations(kNewNames);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;

    auto ratio = [&](const char *label, const char *ours, const char *theirs) {
        double a = reporter.timeOf(ours), b = reporter.timeOf(theirs);
        if (a < 0 || b <= 0)
            return;
        std::printf("%s: gensym %.1f ns, unordered_map %.1f ns, ratio %.2f\n", label, a, b, a / b);
    };
    ratio("existing names", "BM_GensymExisting", "BM_MapFindExisting");
    double a = reporter.timeOf("BM_GensymExisting"), b = reporter.timeOf("BM_MapFindExisting");
    if (a > 0 && b > 0)
        std::printf("goal (existing names no slower than unordered_map::find): %s\n", a <= b ? "met" : "not met");
    ratio("new names", "BM_GensymNew", "BM_MapInsertNew");
    return 0;
}
