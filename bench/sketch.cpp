// The sketch objects: 1,000 "lineto" messages into a 256 x 256 supersampled
// sketch (each drawing message ends with glFinish), one "getpixel" message,
// and a blended 512 x 512 native image copy. Goals: at most 200 ms for the
// lines, 1 us a pixel read, 2 ms a copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/sketch.h"
#include "kiv/symbol.h"

namespace {

// Makes a sketch outside any patcher, with the width and height as its two arguments; the caller
// frees it.
t_object *newSketch(long w, long h)
{
    t_atom a[2];
    atom_setlong(a, w);
    atom_setlong(a + 1, h);
    return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("sketch"), 2, a));
}

void BM_Lineto1000(benchmark::State &state)
{
    t_object *x = newSketch(256, 256);
    t_symbol *lineto = gensym("lineto"), *moveto = gensym("moveto");
    t_atom p[3];
    for (auto _ : state) {
        // Goes back to the same starting point, so that each iteration draws the same 1,000 lines.
        atom_setfloat(p, -0.9);
        atom_setfloat(p + 1, -0.9);
        atom_setfloat(p + 2, 0);
        object_method_typed(x, moveto, 3, p, nullptr);
        for (int i = 0; i < 1000; ++i) {
            // Multiplying by 37 and 61 modulo 100 scatters the end points, which stay between -0.9
            // and 0.882. For i = 1 they are x = -0.9 + 1.8 x 0.37 = -0.234 and y = 0.198. The
            // pattern repeats every 100 lines, and the third coordinate stays 0.
            atom_setfloat(p, -0.9 + 1.8 * ((i * 37) % 100) / 100.0);
            atom_setfloat(p + 1, -0.9 + 1.8 * ((i * 61) % 100) / 100.0);
            object_method_typed(x, lineto, 3, p, nullptr);
        }
    }
    object_free(x);
}
BENCHMARK(BM_Lineto1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetPixel(benchmark::State &state)
{
    t_object *x = newSketch(32, 32);
    t_symbol *getpixel = gensym("getpixel");
    t_atom xy[2], rv;
    atom_setlong(xy, 5);
    atom_setlong(xy + 1, 7);
    for (auto _ : state) {
        object_method_typed(x, getpixel, 2, xy, &rv);
        // The answer is an object that belongs to the caller. Freeing it in the loop keeps memory
        // from growing with the iterations, and its cost is part of the measured time.
        object_free(atom_getobj(&rv));
    }
    object_free(x);
}
BENCHMARK(BM_GetPixel)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BlendedCopy512(benchmark::State &state)
{
    t_sketch_native_image *src = sketch_native_image_new(512, 512), *dst = sketch_native_image_new(512, 512);
    // Goes by rowstride, so the whole of each row is filled with a repeatable, varied byte
    // pattern.
    for (long i = 0; i < 512L * src->rowstride; ++i)
        src->pixels[i] = (unsigned char)(i * 31 + (i >> 9));
    // The target is not reset between passes: each copy blends over the result of the one before.
    for (auto _ : state)
        benchmark::DoNotOptimize(sketch_native_image_copypixels(dst, src, SKETCH_COPY_BLEND, 0, 0, 0, 0.7, 0, 0, 0, 0, 0));
    sketch_native_image_free(src);
    sketch_native_image_free(dst);
}
BENCHMARK(BM_BlendedCopy512)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Median wall-clock times: the software renderer draws on its own threads.
class RealMedianKeeper : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> t;
    // Only the median of the five repetitions is kept, under the function's name, and runs that
    // ended in an error are passed over. The base class is still called, since it prints the usual
    // table.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                t[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string &name) const
    {
        auto it = t.find(name);
        // -1 stands for a benchmark that gave no median.
        return it == t.end() ? -1 : it->second;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the benchmarks run, because they create their sketches by class name.
    obex_init();
    benchmark::Initialize(&argc, argv);
    RealMedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    // In each benchmark's own unit: ms, ns, ms.
    const double lines = keeper.of("BM_Lineto1000"), pixel = keeper.of("BM_GetPixel") / 1e3,
                 copy = keeper.of("BM_BlendedCopy512");
    std::printf("1,000 lineto: %.1f ms (goal <= 200)\n", lines);
    std::printf("getpixel: %.3f us (goal <= 1)\n", pixel);
    std::printf("blended 512 x 512 copy: %.3f ms (goal <= 2)\n", copy);
    return 0;
}
