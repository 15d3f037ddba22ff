// Collectives: opening one of 10,000 entries (reading its directory)
// against `unzip -l` listing a zip archive of the same entries, measured in
// the same run; and a name lookup in collectives of 100, 1,000 and 10,000
// entries, which should not grow with the entry count.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/collective.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "tests/core/app/test_collective_util.h"

// Builds three collectives and one zip archive in a temporary folder, then times opening, archive
// listing and name lookup against those files. The benchmarks share one fixture, made on the first
// call of fx() and before any timed loop starts. The zip side runs as child processes, so its time
// includes starting the program. main runs the selected benchmarks first and then prints ratios
// from the times its keeper gathered.
extern char **environ;

namespace fs = std::filesystem;
namespace c = kivtest::coll;

namespace {

constexpr int kEntries = 10000;

std::string entryName(int i) { return "entry_" + std::to_string(i) + ".txt"; }

// Runs argv (no shell) with its output thrown away; its exit status.
int run(const std::vector<std::string> &args, const std::string &cwd = "")
{
    // posix_spawnp wants an array of writable char pointers. They point into copy, which therefore
    // has to stay unchanged until the spawn has returned.
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The change of folder happens in the child only; this process keeps its own working folder.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // A failed spawn leaves no child to wait for. This and death by a signal both give -1, so
    // callers need only compare with 0.
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
    fs::path root;
    short rootId = 0;
    bool zipOk = false;

    Fixture()
    {
        // mkdtemp writes the final name over the X's in place, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/kivbench_coll_XXXXXX";
        root = mkdtemp(tmpl);
        obex_init();
        fileformat_init();
        xpcoll_init();
        char file[MAX_FILENAME_CHARS];
        // Only rootId is used later: the benchmarks open collectives by file name plus this folder
        // id.
        path_frompathname(root.c_str(), &rootId, file);
        // The same entries as files, zipped without compression, and as collectives.
        fs::create_directories(root / "files");
        // Gives c100.kvf, c1000.kvf and c10000.kvf; the benchmarks put the same names together
        // again, so both sides must agree.
        for (int n : {100, 1000, kEntries}) {
            std::vector<c::Entry> entries;
            for (int i = 0; i < n; ++i)
                entries.push_back({entryName(i), "TEXT", 0, "contents of " + entryName(i)});
            c::writeFile((root / ("c" + std::to_string(n) + ".kvf")).string(), c::build(entries));
            // Only the largest set is also written as loose files, to be zipped. Each temporary
            // stream closes at the end of its statement, so the data is on disk before zip starts.
            if (n == kEntries)
                for (const c::Entry &e : entries)
                    std::ofstream(root / "files" / e.name) << e.data;
        }
        zipOk = run({"zip", "-q", "-0", "-r", (root / "same.zip").string(), "files"}, root.string()) == 0;
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture &fx()
{
    // Built once and destroyed at normal program exit, which removes the temporary folder.
    static Fixture f;
    return f;
}

void BM_OpenCollective10000(benchmark::State &state)
{
    Fixture &f = fx();
    for (auto _ : state) {
        t_xpcoll *x = xpcoll_open("c10000.kvf", f.rootId, XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
        // The size check makes a directory that was read only in part count as a failure too.
        if (!x || linklist_getsize(x->entries) != kEntries) {
            state.SkipWithError("the collective did not open");
            break;
        }
        // The first lookup builds the index: part of opening.
        benchmark::DoNotOptimize(xpcoll_getnamedentry(x, "entry_0.txt"));
        // Freeing is part of the timed loop, so every iteration opens the collective and builds
        // its index afresh.
        xpcoll_free(x);
    }
}
BENCHMARK(BM_OpenCollective10000)->Unit(benchmark::kMillisecond);

void BM_UnzipList10000(benchmark::State &state)
{
    Fixture &f = fx();
    if (!f.zipOk) {
        state.SkipWithError("zip is not installed");
        return;
    }
    const std::string zip = (f.root / "same.zip").string();
    for (auto _ : state)
        if (run({"unzip", "-l", zip}) != 0) {
            state.SkipWithError("unzip -l failed");
            break;
        }
}
BENCHMARK(BM_UnzipList10000)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State &state)
{
    Fixture &f = fx();
    const int n = int(state.range(0));
    const std::string file = "c" + std::to_string(n) + ".kvf";
    t_xpcoll *x = xpcoll_open(file.c_str(), f.rootId, XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
    if (!x) {
        state.SkipWithError("the collective did not open");
        return;
    }
    std::vector<std::string> names;
    // Odd i names a stored entry in upper case, even i a missing one. With n = 100, i = 1 gives
    // 7919 % 100 = 19, so ENTRY_19.TXT, while i = 2 gives missing_2.
    for (int i = 0; i < 1000; ++i)
        names.push_back(i % 2 ? "ENTRY_" + std::to_string((i * 7919) % n) + ".TXT" : "missing_" + std::to_string(i));
    // The first iteration also pays for building the index; the many that follow average it out.
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(xpcoll_getnamedentry(x, names[i++ % names.size()].c_str()));
    xpcoll_free(x);
}
BENCHMARK(BM_Lookup)->Arg(100)->Arg(1000)->Arg(kEntries);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper keeper;
    if (!kivbench::runSelected(argc, argv, keeper))
        return 1;
    // Both in milliseconds (their runs' unit).
    const double open = keeper.timeOf("BM_OpenCollective10000"), unzip = keeper.timeOf("BM_UnzipList10000");
    if (open > 0 && unzip > 0)
        std::printf("\nopening a 10,000-entry collective: %.2f ms; unzip -l on the same entries: %.2f ms; "
                    "ratio %.2f (goal: at most 2)\n",
                    open, unzip, open / unzip);
    // The library appends the argument to the benchmark's name, hence the /100 and /10000.
    const double l100 = keeper.timeOf("BM_Lookup/100"), l10000 = keeper.timeOf("BM_Lookup/10000");
    if (l100 > 0 && l10000 > 0)
        std::printf("name lookup: %.0f ns with 100 entries, %.0f ns with 10,000 (ratio %.2f)\n", l100, l10000,
                    l10000 / l100);
    return 0;
}
