// Reading the interface definition without a display: the shipped
// kivinterface.json (goal: at most 5 ms per read) and, in the same run, a
// generated definition about twenty times its size (2,000 commands, 200
// menus of 12 entries with submenus, the bar and 20 toolbars). Each read
// starts from nothing: what the previous one built is freed untimed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "jpatcherlib/windows/jmenu_private.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/jmenu.h"
#include "kiv/symbol.h"
#include "kiv/kivapplication.h"
#include "kiv/path.h"

namespace fs = std::filesystem;

namespace {

// Times one function, jmenu_interface_fromfile, on a small and a large definition. Both benchmarks
// only choose a file and pass it to read(), which empties the menu state before each pass. main
// sets up by hand the few services the reader needs, then converts the kept times to milliseconds.
// Only the shipped file is held to the goal; the large one is printed for comparison.
constexpr double kGoalMs = 5.0;

// The shipped file: beside the application in the build tree, else in the
// source tree.
fs::path shippedFile()
{
    char exe[4096];
    // readlink adds no terminating zero, so one byte is held back for the one written below. A
    // result of 0 or less falls through to the source tree.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        // Going up twice leaves the program's name and its folder: /b/bench/x leads to
        // /b/bin/interfaces/kivinterface.json.
        fs::path p = fs::path(exe).parent_path().parent_path() / "bin" / "interfaces" / "kivinterface.json";
        if (fs::exists(p))
            return p;
    }
    return fs::path(__FILE__).parent_path().parent_path() / "resources" / "interfaces" / "kivinterface.json";
}

// Written once per process. The stream closes as the lambda returns, so the text is flushed to
// disk before anyone gets the path.
fs::path largeFile()
{
    static const fs::path p = [] {
        char tmpl[] = "/tmp/kivbench_interface_XXXXXX";
        fs::path dir = mkdtemp(tmpl);
        fs::path file = dir / "kivinterface.json";
        std::ofstream out(file);
        out << "{\"interface\":{\"commands\":[";
        // The remainders vary the commands in a fixed way: command 3 gets "shift F4", flags 0 and
        // target kiv, while command 7 gets "ctrl h", flags 17 and target kiv.
        for (int i = 0; i < 2000; i++)
            out << (i ? "," : "") << "{\"message\":\"cmd" << i << "\",\"label\":\"Command " << i
                << "\",\"shortcut\":\"" << (i % 3 ? "ctrl " : "shift F") << (i % 3 ? char('a' + i % 26) : char('1' + i % 9))
                << "\",\"flags\":" << (i % 7 == 0 ? 17 : 0) << ",\"target\":\"" << (i % 2 ? "kiv" : "owner")
                << "\"}";
        out << "],\"menus\":[";
        for (int m = 0; m < 200; m++) {
            out << (m ? "," : "") << "{\"id\":\"menu" << m << "\",\"label\":\"Menu " << m << "\",\"commands\":[";
            // Entry 5 is a separator and entry 11 names the menu before, so the submenus form a
            // chain from menu199 down to menu0 without a loop. menu0 has none before it and takes
            // cmd11 instead. Neighbouring menus share a command: cmd10 is the last plain command
            // of menu0 and the first of menu1. The remainder brings menu199's entry 10 back to
            // cmd0.
            for (int e = 0; e < 12; e++) {
                out << (e ? "," : "");
                if (e == 5)
                    out << "\"-\"";
                else if (e == 11 && m > 0)
                    out << "\"menu" << m - 1 << "\"";
                else
                    out << "\"cmd" << (m * 10 + e) % 2000 << "\"";
            }
            out << "]}";
        }
        out << "],\"menubar\":{\"id\":\"big\",\"menus_runtime\":[";
        // Every tenth menu goes on the bar, menu0 to menu190, which makes 20.
        for (int m = 0; m < 200; m += 10)
            out << (m ? "," : "") << "\"menu" << m << "\"";
        out << "]},\"toolbars\":[";
        for (int t = 0; t < 20; t++) {
            out << (t ? "," : "") << "{\"id\":\"tb" << t << "\",\"commands\":[";
            // Eight commands to a toolbar without overlap: the last one, tb19, holds cmd152 to
            // cmd159.
            for (int e = 0; e < 8; e++)
                out << (e ? "," : "") << "\"cmd" << t * 8 + e << "\"";
            out << "]}";
        }
        out << "]}}\n";
        return file;
    }();
    return p;
}

void read(benchmark::State &state, const fs::path &file)
{
    short path = 0;
    char name[MAX_FILENAME_CHARS];
    // Splits the full path into the folder number and bare file name that the reader takes. It is
    // done once, outside the timing.
    if (path_frompathname(file.c_str(), &path, name) != 0) {
        state.SkipWithError(("cannot find " + file.string()).c_str());
        return;
    }
    for (auto _ : state) {
        // Without freeing, a later pass would read into what the earlier one had built. The pause
        // keeps that work out of the figure.
        state.PauseTiming();
        kiv::jmenu::freeAll();
        state.ResumeTiming();
        if (jmenu_interface_fromfile(name, path) != 0) {
            // SkipWithError does not leave the loop by itself, hence the return.
            state.SkipWithError(("cannot read " + file.string()).c_str());
            return;
        }
    }
}

void BM_ReadShipped(benchmark::State &state) { read(state, shippedFile()); }
// The file is generated while the argument is evaluated, before read() starts its timed loop.
void BM_ReadLarge(benchmark::State &state) { read(state, largeFile()); }

BENCHMARK(BM_ReadShipped);
BENCHMARK(BM_ReadLarge);

} // namespace

int main(int argc, char **argv)
{
    kivapp_setheadless(1);
    // What start-up provides: attributes, the JSON reader and the suffix.
    obex_init();
    jsonreader_initclass();
    fileformat_init();
    fileformat_add(gensym(".json"), gensym("JSON"), 0, nullptr, nullptr);
    jmenu_init();
    benchmark::Initialize(&argc, argv);
    kivbench::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // From nanoseconds to milliseconds: 4,200,000 becomes 4.2, within the goal of 5.
    const double ms = reporter.timeOf("BM_ReadShipped") / 1e6;
    if (ms >= 0)
        std::printf("\n%-48s %8.3f ms  (goal <= %.0f)%s\n", "reading the shipped kivinterface.json", ms, kGoalMs,
                    ms <= kGoalMs ? "" : "  OVER");
    const double large = reporter.timeOf("BM_ReadLarge") / 1e6;
    if (large >= 0)
        std::printf("%-48s %8.3f ms\n", "reading a generated definition (2,000 commands)", large);
    benchmark::Shutdown();
    return 0;
}
