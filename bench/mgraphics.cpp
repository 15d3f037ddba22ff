// 10,000 "line_to" messages to an mgraphics object against 10,000 direct
// jgraphics_line_to calls on a context of the same size: building the path
// only (a stroke of it would cost a hundred times more and hide the message
// cost). Goal: messages at most 1.3 times the direct calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "kiv/atom.h"
#include "kiv/jgraphics.h"
#include "kiv/mgraphics.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

// Both benchmarks take their line count and size from these constants, so their times can be
// divided by each other.
constexpr int kLines = 10000;
constexpr int kSize = 256;

// The remainder keeps points within 0 to 255, inside the surface: i = 7 gives 259 % 256 = 3. The
// largest product, 9999 * 91 in py, fits an int.
double px(int i) { return double((i * 37) % kSize); }
double py(int i) { return double((i * 91) % kSize); }

void BM_LineToDirect(benchmark::State &state)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSize, kSize);
    t_jgraphics *g = jgraphics_create(s);
    for (auto _ : state) {
        jgraphics_move_to(g, 0, 0);
        for (int i = 0; i < kLines; ++i)
            jgraphics_line_to(g, px(i), py(i));
        // Empties the path, so that each iteration builds 10,000 lines from nothing and not on top
        // of the last ones.
        jgraphics_new_path(g);
    }
    // The context draws on the surface, so it goes first.
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}
BENCHMARK(BM_LineToDirect)->Unit(benchmark::kMillisecond);

void BM_LineToMessages(benchmark::State &state)
{
    obex_init();
    mgraphics_initclass();
    t_atom dims[2];
    atom_setlong(dims, kSize);
    atom_setlong(dims + 1, kSize);
    auto *x = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics"), 2, dims));
    // Two atoms a point, x at 2i and y at 2i + 1, filled before timing so that the loop measures
    // sending messages and not making atoms.
    std::vector<t_atom> points(size_t(kLines) * 2);
    for (int i = 0; i < kLines; ++i) {
        atom_setfloat(&points[size_t(i) * 2], px(i));
        atom_setfloat(&points[size_t(i) * 2 + 1], py(i));
    }
    t_atom origin[2];
    atom_setfloat(origin, 0);
    atom_setfloat(origin + 1, 0);
    // Looked up once here to keep symbol look-ups by name out of the timed loop.
    t_symbol *moveTo = gensym("move_to"), *lineTo = gensym("line_to"), *newPath = gensym("new_path");
    for (auto _ : state) {
        object_method_typed(x, moveTo, 2, origin, nullptr);
        for (int i = 0; i < kLines; ++i)
            object_method_typed(x, lineTo, 2, &points[size_t(i) * 2], nullptr);
        object_method_typed(x, newPath, 0, nullptr, nullptr);
    }
    object_free(x);
}
BENCHMARK(BM_LineToMessages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    const double direct = reporter.timeOf("BM_LineToDirect"), messages = reporter.timeOf("BM_LineToMessages");
    // The ratio needs both times; with one missing, nothing is printed. A ratio over the goal is
    // only reported and leaves the exit status at 0.
    if (direct > 0 && messages > 0)
        std::printf("10,000 line_to: messages %.2f ms, direct %.2f ms, ratio %.2f (goal <= 1.3)\n", messages, direct,
                    messages / direct);
    return 0;
}
