// The drawing interface against plain juce::Graphics: 1,000 rounded
// rectangles filled and stroked, a context made and destroyed per box paint,
// and bitmap resampling of 1024 x 1024 to 512 x 512. Goals: ratio at most
// 1.5, at most 2 us a context, at most 50 ms a resample.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/bitwrap.h"

namespace {

// Two benchmarks draw the same grid of rectangles, one directly with juce and one through a
// t_jgraphics context wrapped around a juce::Graphics. The other two time the creation of such a
// context and the bitmap resampling. The main function collects the times by benchmark name and
// prints them beside the goals, which do not influence the exit status.
constexpr int kRects = 1000;

// Lays out 40 columns and 25 rows with 4 pixel gaps. Rectangle 41 starts at (22, 26), and the last
// one, 999, ends at (798, 598), inside the 820 x 620 image.
juce::Rectangle<float> rectOf(int i) { return {(float)(i % 40) * 20.0f + 2, (float)(i / 40) * 24.0f + 2, 16, 20}; }

void BM_RoundedRectsJuce(benchmark::State &state)
{
    juce::Image img(juce::Image::ARGB, 820, 620, true);
    juce::Graphics g(img);
    for (auto _ : state) {
        for (int i = 0; i < kRects; ++i) {
            auto r = rectOf(i);
            g.setColour(juce::Colour(0xffccd6b5));
            g.fillRoundedRectangle(r, 4);
            g.setColour(juce::Colours::black);
            g.drawRoundedRectangle(r, 4, 1);
        }
    }
}
BENCHMARK(BM_RoundedRectsJuce)->Unit(benchmark::kMillisecond);

void BM_RoundedRectsContext(benchmark::State &state)
{
    juce::Image img(juce::Image::ARGB, 820, 620, true);
    juce::Graphics gr(img);
    // Made once outside the loop, so that only drawing is timed; BM_ContextPerPaint measures the
    // cost of the context.
    t_jgraphics *g = jgraphics_create_internal(gr, juce::AffineTransform(), 820, 620);
    for (auto _ : state) {
        for (int i = 0; i < kRects; ++i) {
            auto r = rectOf(i);
            jgraphics_rectangle_rounded(g, r.getX(), r.getY(), r.getWidth(), r.getHeight(), 8, 8);
            // The same green as 0xffccd6b5 in the juce version: 204, 214 and 181 divided by 255
            // are about 0.8, 0.84 and 0.71.
            jgraphics_set_source_rgba(g, 0.8, 0.84, 0.71, 1);
            // Keeps the path, so the stroke below can outline the same shape without building it
            // again.
            jgraphics_fill_preserve(g);
            jgraphics_set_source_rgba(g, 0, 0, 0, 1);
            jgraphics_set_line_width(g, 1);
            jgraphics_stroke(g);
        }
    }
    jgraphics_destroy(g);
}
BENCHMARK(BM_RoundedRectsContext)->Unit(benchmark::kMillisecond);

void BM_ContextPerPaint(benchmark::State &state)
{
    // Room for the 80 x 22 context plus the 3 pixel offset on every side.
    juce::Image img(juce::Image::ARGB, 86, 28, true);
    juce::Graphics gr(img);
    const auto base = juce::AffineTransform::translation(3, 3);
    for (auto _ : state) {
        t_jgraphics *g = jgraphics_create_internal(gr, base, 80, 22);
        benchmark::DoNotOptimize(g);
        jgraphics_destroy(g);
    }
}
BENCHMARK(BM_ContextPerPaint);

void BM_BitwrapInterp(benchmark::State &state)
{
    bitwrap_init();
    std::vector<unsigned char> src(1024 * 1024 * 4), dst(512 * 512 * 4);
    // A row is 4096 bytes, so i >> 12 is the row number. Without it every row would be identical,
    // because 4096 * 31 is a multiple of 256.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (unsigned char)(i * 31 + (i >> 12));
    t_bitwrap a, b;
    bitwrap_set(&a, src.data(), 1024, 1024, 1024 * 4, 4, 8);
    bitwrap_set(&b, dst.data(), 512, 512, 512 * 4, 4, 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(bitwrap_interp(&a, &b, bitwrap_filter_default(&a, &b), 0));
}
BENCHMARK(BM_BitwrapInterp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    double ours = reporter.timeOf("BM_RoundedRectsContext"), juce = reporter.timeOf("BM_RoundedRectsJuce");
    // A benchmark left out by a filter yields no line, and the division is reached only with a
    // positive time.
    if (ours > 0 && juce > 0)
        std::printf("1,000 rounded rectangles: context %.2f ms, juce::Graphics %.2f ms, ratio %.2f (goal <= 1.5)\n",
                    ours, juce, ours / juce);
    // This benchmark sets no unit, so its time is in nanoseconds, the library's default, and the
    // goal of 2 us is printed as 2000.
    double ctx = reporter.timeOf("BM_ContextPerPaint");
    if (ctx > 0)
        std::printf("context made and destroyed: %.0f ns (goal <= 2000)\n", ctx);
    double interp = reporter.timeOf("BM_BitwrapInterp");
    if (interp > 0)
        std::printf("bitwrap_interp 1024^2 -> 512^2: %.1f ms (goal <= 50)\n", interp);
    return 0;
}
