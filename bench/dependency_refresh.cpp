// A patcher's dependency list: building it for a patcher declaring 50
// patcher files (each a chain of 8 boxes declaring 4 files of its own) reads
// all 50 files;
// refreshing it while none of them changed reads none and copies what they
// brought in. Goal: a refresh costs at most a fifth of a build.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/dependencylist.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"

namespace fs = std::filesystem;

namespace {

// Writes a folder of small patcher files to disk, loads the top one and times two ways of getting
// its dependency list: building a new list, and refreshing one that exists. The folder and the
// loaded patcher are made once, on first use, and shared by both benchmarks. Each benchmark checks
// the list's size and the change in the load counter, so a run that skipped work or read too much
// is reported as an error. The program ends by printing refresh time over build time.
constexpr int kFiles = 50;
constexpr int kDataPerFile = 4;
constexpr int kBoxes = 8;

// A patcher file: a chain of kBoxes boxes (none for the top file) and its
// declared dependencies.
std::string patcherText(const std::string &deps, int boxes)
{
    std::string b, l;
    // Eight boxes give seven cords: cord i runs from box i-1 to box i, so none is made at i = 0
    // and the comma starts at i = 2. Box 2 sits at y = 10 + 30 * 2 = 70. With no boxes, both
    // arrays stay empty.
    for (int i = 0; i < boxes; ++i) {
        b += std::string(i ? "," : "") + R"({"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(i) +
             R"(","text":"+ )" + std::to_string(i) + R"(","patching_rect":[10,)" + std::to_string(10 + 30 * i) +
             ",60,22]}}";
        if (i)
            l += std::string(i > 1 ? "," : "") + R"({"patchline":{"source":["obj-)" + std::to_string(i - 1) +
                 R"(",0],"destination":["obj-)" + std::to_string(i) + R"(",0]}})";
    }
    return R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[)" + b + R"(],"lines":[)" + l +
           R"(],"dependencies":[)" + deps + "]}}";
}

std::string dep(const std::string &name, const char *type)
{
    return R"({"name":")" + name + R"(","type":")" + type + "\"}";
}

struct Setup {
    fs::path root;
    t_object *patcher = nullptr;

    Setup()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kivbench_deps_XXXXXX";
        root = mkdtemp(tmpl);
        // Both variables are set before kiv_startup, so whatever it looks up through them falls
        // inside the temporary folder.
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        kiv_startup();
        fs::create_directories(root / "patchers");
        std::string top;
        for (int i = 0; i < kFiles; ++i) {
            std::string deps;
            for (int k = 0; k < kDataPerFile; ++k) {
                std::string data = "data_" + std::to_string(i) + "_" + std::to_string(k) + ".txt";
                std::ofstream(root / "patchers" / data) << "x";
                deps += (k ? "," : "") + dep(data, "TEXT");
            }
            std::string name = "part_" + std::to_string(i) + ".kivpat";
            std::ofstream(root / "patchers" / name) << patcherText(deps, kBoxes);
            // The top file names only the part files; the data files enter the list through the
            // parts that declare them.
            top += (i ? "," : "") + dep(name, "JSON");
        }
        std::ofstream(root / "patchers" / "top.kivpat") << patcherText(top, 0);
        path_addnamed(PATHLIST_SEARCH, (root / "patchers").c_str(), 0);
        short id = 0;
        char file[MAX_FILENAME_CHARS] = "";
        if (path_frompathname((root / "patchers" / "top.kivpat").c_str(), &id, file) == 0)
            patcher = static_cast<t_object *>(fileload(file, id));
    }
    ~Setup()
    {
        // The patcher goes before the folder it was loaded from.
        if (patcher)
            object_free(patcher);
        // With an error code, remove_all reports a failure here instead of throwing out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup &setup()
{
    // Built on the first call, outside the timed loops, and destroyed at program exit.
    static Setup s;
    return s;
}

// Each part counts once itself plus its four data files: 50 * (1 + 4) = 250 entries.
constexpr long kExpected = kFiles * (1 + kDataPerFile);

void BM_BuildDependencyList(benchmark::State &state)
{
    Setup &s = setup();
    long size = 0;
    t_atom_long loads = dependencylist_loadcount();
    for (auto _ : state) {
        t_dependencylist *list = dependencylist_new(s.patcher);
        size = list ? dependencylist_getsize(list) : 0;
        if (list)
            object_free(list);
    }
    // Only the parts count as loads, 50 for each build: three iterations must add exactly 150.
    if (size != kExpected || dependencylist_loadcount() - loads != t_atom_long(state.iterations()) * kFiles)
        state.SkipWithError("the list is not what the files declare");
}

void BM_RefreshUnchangedDependencyList(benchmark::State &state)
{
    Setup &s = setup();
    t_dependencylist *list = dependencylist_new(s.patcher);
    if (!list) {
        state.SkipWithError("no list");
        return;
    }
    // Read after the first build, so that build's own loads don't count against the refreshes.
    t_atom_long loads = dependencylist_loadcount();
    for (auto _ : state)
        dependencylist_refresh(list);
    if (dependencylist_getsize(list) != kExpected || dependencylist_loadcount() != loads)
        state.SkipWithError("a refresh read a file again or lost an entry");
    object_free(list);
}

// CPU time: on a shared machine the wall clock mostly measures the others.
BENCHMARK(BM_BuildDependencyList)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MeasureProcessCPUTime();
// Process CPU time also includes work done on other threads of this process.
BENCHMARK(BM_RefreshUnchangedDependencyList)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MeasureProcessCPUTime();


} // namespace

int main(int argc, char **argv)
{
    kivbench::CpuKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    double build = reporter.cpuOf("BM_BuildDependencyList");
    double refresh = reporter.cpuOf("BM_RefreshUnchangedDependencyList");
    // A zero build time can't be divided by; 2 ms against 10 ms would print 0.200, just within the
    // goal.
    if (build > 0 && refresh > 0)
        std::printf("refreshing an unchanged list of %d patcher files: %.3f of building it in CPU time (goal: at most 0.2)\n",
                    kFiles, refresh / build);
    return 0;
}
