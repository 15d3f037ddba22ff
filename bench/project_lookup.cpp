// File lookup through a project whose recursive search-path slot holds a
// tree of 100 folders of 100 files: a file of the last folder found through
// the project, against a fresh directory walk finding it and the same lookup
// on the global search path without a project; the project's cache rebuilt,
// against a fresh walk that reads the status of every file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/project.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace fs = std::filesystem;

namespace {

// Together these make 10,000 files, which the walks below have to get through.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// The files on disk, a project that searches them and the global search path over the same folder.
// The benchmarks share one instance, so they all work on the same tree.
struct Tree {
    fs::path root, tree, proj;
    short treeId = 0, projId = 0;
    t_project *project = nullptr;
    std::string last; // a file of the last folder

    // Turns a folder's path into the short id that the path functions use. The file buffer is
    // there only because the call needs one; its content is dropped.
    static short idOf(const fs::path &p)
    {
        short id = 0;
        char file[MAX_FILENAME_CHARS];
        path_frompathname(p.c_str(), &id, file);
        return id;
    }

    // The order matters: the files are written first, then the search paths are set, and the two
    // caches are built last, since a cache built earlier could not hold the files.
    Tree()
    {
        char tmpl[] = "/tmp/kivbench_project_XXXXXX";
        root = mkdtemp(tmpl);
        tree = root / "tree";
        proj = root / "proj";
        obex_init();
        fileformat_init();
        project_init();
        for (int d = 0; d < kFolders; ++d) {
            fs::path dir = tree / ("folder" + std::to_string(d));
            fs::create_directories(dir);
            // The stream is a temporary, so each file is closed at the end of its statement and no
            // descriptors pile up over the 10,000 files.
            for (int f = 0; f < kFilesPerFolder; ++f)
                std::ofstream(dir / ("file_" + std::to_string(d) + "_" + std::to_string(f) + ".txt")) << "x";
        }
        // This is file_99_99.txt in folder99. The folder number is part of each name, so no other
        // folder holds a file of that name.
        last = "file_" + std::to_string(kFolders - 1) + "_" + std::to_string(kFilesPerFolder - 1) + ".txt";
        fs::create_directories(proj);
        std::ofstream(proj / "proj.kivproj") << "{ \"name\" : \"proj\" }";
        treeId = idOf(tree);
        projId = idOf(proj);
        project = project_new(gensym("proj"), projId, 1);
        project_searchpath_doadd(project, gensym(tree.c_str()), 1, -1, 1, nullptr);
        project_searchpath_rebuild(project);
        // Puts the same folder on the global search path, so that BM_GlobalLookupLastFolder looks
        // for the same file without a project.
        path_build(path_getlist(PATHLIST_SEARCH), treeId, 1);
        path_buildcache();
    }
    ~Tree()
    {
        // The project and the path lists go before the files they refer to.
        object_free(project);
        path_freelists();
        fs::remove_all(root);
    }
};

Tree &tree()
{
    // Built by whichever benchmark asks first, ahead of its timed loop, and removed from disk when
    // the program exits normally.
    static Tree t;
    return t;
}

void lookup(benchmark::State &state, bool inProject)
{
    Tree &t = tree();
    // Makes the project the current context, which is the only difference between the two lookup
    // benchmarks. It has to be paired with eventcontext_end, or the project would stay in force
    // for the global lookup.
    if (inProject)
        eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr,
                           reinterpret_cast<t_object *>(t.project));
    char name[MAX_PATH_CHARS];
    for (auto _ : state) {
        // Copied afresh each time, so that anything the call writes into the buffer cannot reach
        // the next lookup. The copy is timed in both variants.
        std::strcpy(name, t.last.c_str());
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            state.SkipWithError("lookup missed");
    }
    if (inProject)
        eventcontext_end();
}

void BM_ProjectLookupLastFolder(benchmark::State &state) { lookup(state, true); }
BENCHMARK(BM_ProjectLookupLastFolder);

void BM_GlobalLookupLastFolder(benchmark::State &state) { lookup(state, false); }
BENCHMARK(BM_GlobalLookupLastFolder);

void BM_FreshWalkFindingIt(benchmark::State &state)
{
    Tree &t = tree();
    for (auto _ : state) {
        bool found = false;
        // Directory order is unspecified, so "last" refers to the number in the name: the walk may
        // meet folder99 early or late, and it stops at the match.
        for (const auto &e : fs::recursive_directory_iterator(t.tree))
            if (e.path().filename() == t.last) {
                found = true;
                break;
            }
        if (!found)
            state.SkipWithError("walk missed");
    }
}
BENCHMARK(BM_FreshWalkFindingIt);

void BM_ProjectCacheRebuild(benchmark::State &state)
{
    Tree &t = tree();
    for (auto _ : state)
        project_searchpath_rebuild(t.project);
}
BENCHMARK(BM_ProjectCacheRebuild)->Unit(benchmark::kMillisecond);

void BM_FreshWalkStattingEveryFile(benchmark::State &state)
{
    Tree &t = tree();
    struct stat st;
    for (auto _ : state) {
        long n = 0;
        // Adds 1 for each successful stat. The walk also yields the folders, so a full pass counts
        // 10,000 files and 100 folders, 10,100 in all.
        for (const auto &e : fs::recursive_directory_iterator(t.tree))
            n += ::stat(e.path().c_str(), &st) == 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FreshWalkStattingEveryFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::CpuKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    // Each ratio below divides two figures of the same unit: the lookups and the finding walk use
    // the default nanoseconds, the rebuild and the statting walk milliseconds. Changing one unit
    // of a pair would falsify its ratio.
    const double project = reporter.timeOf("BM_ProjectLookupLastFolder");
    const double global = reporter.timeOf("BM_GlobalLookupLastFolder");
    const double walk = reporter.timeOf("BM_FreshWalkFindingIt");
    const double rebuild = reporter.timeOf("BM_ProjectCacheRebuild");
    const double statwalk = reporter.timeOf("BM_FreshWalkStattingEveryFile");
    if (project > 0 && walk > 0)
        std::printf("project lookup of a file in the last folder: %.4f of a fresh walk finding it (goal: at most 0.01)\n",
                    project / walk);
    if (project > 0 && global > 0)
        std::printf("project lookup: %.2f times the same lookup on the global search path (goal: at most 1.5)\n",
                    project / global);
    if (rebuild > 0 && statwalk > 0)
        std::printf("project cache rebuild: %.2f times a fresh walk statting every file (goal: at most 3)\n",
                    rebuild / statwalk);
    return 0;
}
