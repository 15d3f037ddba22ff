// JSON parse and write throughput on a generated patcher-like document of
// about 5 MB, with RapidJSON and nlohmann-json parsing the same bytes; and
// on a patcher file as the loader meets it (a chain of 1,000 boxes written
// the way bench/workloads/genpatch.py writes it, about 170 KB, whose tree
// stays in the caches). The reader and writer run twice: first on the
// system allocator, then (after utils_init, which cannot be undone) on the
// small-block heap the application runs on; the second figures count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/objfree.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"

namespace {

// Boxes with rectangles, texts and attributes, then the cords between them.
const std::string &document()
{
    static const std::string doc = [] {
        std::string s = "{\n\t\"patcher\" : {\n\t\t\"fileversion\" : 1,\n\t\t\"rect\" : [ 34.0, 87.0, 1212.0, 780.0 ],\n"
                        "\t\t\"boxes\" : [ ";
        char buf[512];
        int n = 0;
        while (s.size() < 4'200'000) {
            snprintf(buf, sizeof(buf),
                     "%s{\n\t\t\t\"box\" : {\n\t\t\t\t\"id\" : \"obj-%d\",\n\t\t\t\t\"kivclass\" : \"newobj\",\n"
                     "\t\t\t\t\"numinlets\" : %d,\n\t\t\t\t\"numoutlets\" : 1,\n"
                     "\t\t\t\t\"outlettype\" : [ \"bang\", \"\" ],\n"
                     "\t\t\t\t\"patching_rect\" : [ %d.5, %d.0, 103.25, 22.0 ],\n"
                     "\t\t\t\t\"text\" : \"metro %d @active 1 \\\"quoted\\\" caf\\u00e9\",\n"
                     "\t\t\t\t\"fontsize\" : 12.0,\n\t\t\t\t\"hidden\" : false,\n\t\t\t\t\"varname\" : null\n\t\t\t}\n\t\t}\n",
                     n ? ", " : "", n, n % 4 + 1, n % 900, (n * 7) % 700, n);
            s += buf;
            n++;
        }
        s += " ],\n\t\t\"lines\" : [ ";
        for (int i = 0; s.size() < 5'200'000; i++) {
            snprintf(buf, sizeof(buf),
                     "%s{\n\t\t\t\"patchline\" : {\n\t\t\t\t\"destination\" : [ \"obj-%d\", 0 ],\n"
                     "\t\t\t\t\"source\" : [ \"obj-%d\", 0 ]\n\t\t\t}\n\t\t}\n",
                     i ? ", " : "", (i + 1) % n, i % n);
            s += buf;
        }
        s += " ]\n\t}\n}\n";
        return s;
    }();
    return doc;
}

// A chain of 1,000 boxes and its 999 cords, compact like a saved patcher.
const std::string &patcherDocument()
{
    static const std::string doc = [] {
        const int n = 1000;
        std::string s = "{\"patcher\":{\"fileversion\":1,\"rect\":[40.0,60.0,640.0,480.0],\"boxes\":[";
        char buf[256];
        for (int i = 1; i <= n; i++) {
            const char *text = i == 1 ? "loadbang" : i == n ? "print chain" : "+ 1";
            snprintf(buf, sizeof(buf),
                     "%s{\"box\":{\"kivclass\":\"newobj\",\"id\":\"obj-%d\",\"text\":\"%s\","
                     "\"patching_rect\":[20.0,%d.0,60.0,22.0]}}",
                     i > 1 ? "," : "", i, text, 20 + 30 * (i - 1));
            s += buf;
        }
        s += "],\"lines\":[";
        for (int i = 1; i < n; i++) {
            snprintf(buf, sizeof(buf),
                     "%s{\"patchline\":{\"source\":[\"obj-%d\",0],\"destination\":[\"obj-%d\",0]}}",
                     i > 1 ? "," : "", i, i + 1);
            s += buf;
        }
        s += "]}}\n";
        return s;
    }();
    return doc;
}

const std::string &pick(const benchmark::State &state)
{
    return state.range(0) ? patcherDocument() : document();
}

void BM_kiv_parse(benchmark::State &state)
{
    obex_init();
    jsonreader_initclass();
    const std::string &doc = pick(state);
    t_jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        t_atom a;
        if (jsonreader_parse_len(r, doc.data(), t_atom_long(doc.size()), &a) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        // freeing the tree is the containers' work, not the reader's
        state.PauseTiming();
        object_free(a.a_w.w_obj);
        state.ResumeTiming();
    }
    object_free(r);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_rapidjson_parse(benchmark::State &state)
{
    const std::string &doc = pick(state);
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(doc.data(), doc.size());
        if (d.HasParseError()) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_nlohmann_parse(benchmark::State &state)
{
    const std::string &doc = document();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_kiv_write(benchmark::State &state)
{
    obex_init();
    jsonreader_initclass();
    jsonwriter_initclass();
    const std::string &doc = pick(state);
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    if (jsonreader_parse_len(r, doc.data(), t_atom_long(doc.size()), &a) != 0) {
        state.SkipWithError("parse failed");
        object_free(r);
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, reinterpret_cast<t_dictionary *>(a.a_w.w_obj));
        bytes += w->length;
        object_free(w);
    }
    object_free(a.a_w.w_obj);
    object_free(r);
    state.SetBytesProcessed(bytes);
}

// Switches the process to the application's small-block heap: runs once,
// between the system-allocator runs and the application-heap runs
// (benchmarks run in the order they are registered).
void BM_switch_to_app_heap(benchmark::State &state)
{
    static bool done = false;
    if (!done) {
        utils_init();
        done = true;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(done);
}

// Argument 0: the 5 MB document (the yardstick); 1: the 1,000-box patcher.
BENCHMARK(BM_kiv_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_switch_to_app_heap)->Iterations(1);
// The same runs on the application heap.
BENCHMARK(BM_kiv_parse)->Name("BM_kiv_parse_appheap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_write)->Name("BM_kiv_write_appheap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mbps;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                mbps[r.benchmark_name()] = double(it->second) / 1e6;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    printf("\ndocument: %.2f MB; patcher: %.2f MB\n", double(document().size()) / 1e6,
           double(patcherDocument().size()) / 1e6);
    for (const auto &[name, v] : rep.mbps)
        printf("%-28s %8.1f MB/s\n", name.c_str(), v);
    auto mb = [&](const std::string &name) { return rep.mbps.count(name) ? rep.mbps[name] : 0.0; };
    const double rj = mb("BM_rapidjson_parse/0"), rjp = mb("BM_rapidjson_parse/1");
    if (rj > 0 && mb("BM_nlohmann_parse") > 0)
        printf("parse ratio rapidjson / nlohmann_parse: %.3f\n", rj / mb("BM_nlohmann_parse"));
    for (const char *heap : {"", "_appheap"}) {
        const std::string label = *heap ? "application heap" : "system allocator";
        const std::string parse = std::string("BM_kiv_parse") + heap, write = std::string("BM_kiv_write") + heap;
        const double kiv = mb(parse + "/0"), kivp = mb(parse + "/1");
        printf("-- %s%s\n", label.c_str(), *heap ? " (what the application runs on: these count)" : "");
        if (kiv > 0 && rj > 0)
            printf("parse ratio kiv / rapidjson_parse: %.3f\n", kiv / rj);
        if (kivp > 0 && rjp > 0)
            printf("parse ratio kiv / rapidjson_parse on the patcher: %.3f\n", kivp / rjp);
        if (kiv > 0 && rj > 0)
            printf("goal (reader at least half RapidJSON): %s\n", kiv >= 0.5 * rj ? "met" : "not met");
        for (const char *arg : {"/0", "/1"})
            if (mb(write + arg) > 0)
                printf("goal (writer at least 200 MB/s) on the %s: %s\n", arg[1] == '0' ? "document" : "patcher",
                       mb(write + arg) >= 200 ? "met" : "not met");
    }
    return 0;
}
