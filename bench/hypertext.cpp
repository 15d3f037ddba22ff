// Filling a hypertext component piece by piece (each append lays out again)
// with 50, 200 and 1,000 pieces, beside the GUI library's TextLayout laying
// out the equivalent AttributedString once.
//
// Goals: the cost per piece at 1,000 within 1.5 x that at 50; the 1,000-piece
// fill within the library's single layout of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_util.h"
#include "jpatcherlib/documentation/HypertextComponent.h"
#include "jpatcherlib/graphics/jgraphics_private.h"

namespace {

// Feeds the same generated words to two kinds of layout, 400 pixels wide, and turns the timings
// into two pass or miss ratios. pieces() gives both benchmarks identical text, fonts and colours
// for a given count, so their times can be compared. main holds the GUI initialiser for its whole
// length, runs the selected benchmarks, then looks their times up by name. A missed goal is
// printed but does not change the exit status.
constexpr int kWidth = 400;

struct Piece {
    juce::String text;
    juce::Font font;
    juce::Colour colour;
};

// Repeatable input without random numbers: 7 and 10 share no factor, so the second word also runs
// through all ten. Piece 1 is "object for", plain and black; piece 0 is both bold and blue, and
// the mix of styles repeats every 15 pieces.
std::vector<Piece> pieces(int n)
{
    static const char *words[] = {"The", "object", "sends", "a", "message,", "then", "waits", "for", "its", "reply."};
    const juce::Font plain = jfont_make_juce_font("Arial", false, false, 12);
    const juce::Font bold = jfont_make_juce_font("Arial", false, true, 12);
    std::vector<Piece> out;
    for (int i = 0; i < n; ++i)
        out.push_back({juce::String(words[i % 10]) + " " + words[(i * 7) % 10], i % 3 ? plain : bold,
                       i % 5 ? juce::Colours::black : juce::Colours::blue});
    return out;
}

void BM_hypertext_fill(benchmark::State &state)
{
    juce::MessageManager::getInstance();
    const auto ps = pieces(int(state.range(0)));
    for (auto _ : state) {
        // A new component each pass makes the appends start from empty; its construction and
        // destruction are therefore timed too.
        kiv::HypertextComponent h(true);
        h.setSize(kWidth, 10);
        for (const Piece &p : ps)
            h.appendText(p.text, p.font, p.colour);
        benchmark::DoNotOptimize(h.getHeight());
    }
}
BENCHMARK(BM_hypertext_fill)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_library_layout(benchmark::State &state)
{
    const auto ps = pieces(int(state.range(0)));
    juce::AttributedString s;
    // Assembled before the timed loop, so that only createLayout is measured. The added space
    // keeps one piece's last word off the next one's first and gives the word wrap a place to
    // break.
    for (const Piece &p : ps)
        s.append(p.text + " ", p.font, p.colour);
    s.setWordWrap(juce::AttributedString::byWord);
    for (auto _ : state) {
        juce::TextLayout l;
        l.createLayout(s, float(kWidth));
        benchmark::DoNotOptimize(l.getHeight());
    }
}
BENCHMARK(BM_library_layout)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    const double t50 = reporter.timeOf("BM_hypertext_fill/50"), t1000 = reporter.timeOf("BM_hypertext_fill/1000");
    const double lib = reporter.timeOf("BM_library_layout/1000");
    if (t50 > 0 && t1000 > 0) {
        // Times per piece are compared, not totals: if 50 pieces take 100 and 1,000 take 3,000,
        // that is 3 / 2 = 1.5, which still passes.
        const double ratio = (t1000 / 1000) / (t50 / 50);
        std::printf("per piece at 1,000 / at 50: %.2f (goal <= 1.5) %s\n", ratio, ratio <= 1.5 ? "ok" : "MISSED");
    }
    if (t1000 > 0 && lib > 0) {
        const double ratio = t1000 / lib;
        std::printf("1,000-piece fill / library layout: %.2f (goal <= 1.0) %s\n", ratio, ratio <= 1.0 ? "ok" : "MISSED");
    }
    return 0;
}
