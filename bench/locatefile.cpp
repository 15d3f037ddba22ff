// File lookup over a large search path: 1,000 folders holding 10,000 files,
// looked up through the fast cache (hits and misses), against the same
// number of plain stat() calls on the same files in the same run.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/fileformat.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"

namespace fs = std::filesystem;

namespace {

// The tree holds 1,000 × 10 = 10,000 files. The miss benchmarks write 10000 as a literal for their
// own cycle of names, so change it there too to keep hits and misses comparable.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 10;

struct Tree {
    fs::path root;
    std::vector<std::string> names; // file names, unique across folders
    std::vector<std::string> full;  // their real paths

    Tree()
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/kivbench_locate_XXXXXX";
        root = mkdtemp(tmpl);
        obex_init();
        fileformat_init();
        for (int d = 0; d < kFolders; ++d) {
            fs::path dir = root / ("folder" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::string name = "file_" + std::to_string(d) + "_" + std::to_string(f) + ".txt";
                // Both indexes go into the name: folder 12, file 3 gives file_12_3.txt. The
                // temporary stream closes at the end of this statement, so the file is on disk
                // before the cache is built.
                std::ofstream(dir / name) << "x";
                names.push_back(name);
                full.push_back((dir / name).string());
            }
        }
        short id = 0;
        char file[MAX_FILENAME_CHARS];
        path_frompathname(root.c_str(), &id, file);
        path_build(path_getlist(PATHLIST_SEARCH), id, 1);
        path_buildcache();
    }
    ~Tree()
    {
        path_freelists();
        fs::remove_all(root);
    }
};

Tree &tree()
{
    // Built on the first call and shared by the benchmarks, which call this before their timed
    // loops, so creating the files is not measured.
    static Tree t;
    return t;
}

void BM_LocateHit(benchmark::State &state)
{
    Tree &t = tree();
    size_t i = 0;
    char name[MAX_PATH_CHARS];
    for (auto _ : state) {
        // The lookup takes a writable buffer, so each pass works on a fresh copy, and the copying
        // is timed too. Index 10,000 wraps to 0.
        std::strcpy(name, t.names[i++ % t.names.size()].c_str());
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            state.SkipWithError("lookup missed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateHit);

void BM_LocateMiss(benchmark::State &state)
{
    tree();
    char name[MAX_PATH_CHARS];
    size_t i = 0;
    for (auto _ : state) {
        std::snprintf(name, sizeof name, "missing_%zu.txt", i++ % 10000);
        short path = 0;
        t_fourcc type = 0;
        // Zero means found, so here it is the failure.
        if (locatefile_extended(name, &path, &type, nullptr, 0) == 0)
            state.SkipWithError("lookup found a missing file");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateMiss);

void BM_StatHit(benchmark::State &state)
{
    Tree &t = tree();
    size_t i = 0;
    struct stat st;
    for (auto _ : state)
        benchmark::DoNotOptimize(::stat(t.full[i++ % t.full.size()].c_str(), &st));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatHit);

void BM_StatMiss(benchmark::State &state)
{
    Tree &t = tree();
    size_t i = 0;
    struct stat st;
    // folder0 exists, so stat fails on the last path component and not on a folder.
    std::string base = (t.root / "folder0" / "missing_").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(::stat((base + std::to_string(i++ % 10000)).c_str(), &st));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatMiss);

} // namespace

BENCHMARK_MAIN();
