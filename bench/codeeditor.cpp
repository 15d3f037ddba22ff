// The code editor against the GUI library's own CodeEditorComponent, both
// with the C++ tokeniser over a generated 100,000-line C++ file, painted
// whole into a 1280 x 800 image as the X11 peer's software renderer paints:
// open to first paint, a one-line scroll at line 10 and at line 90,000, a
// jump to the end, and a character typed at line 50,000 with its repaint.
// Median time of 9 runs of each (manual timing: only the step itself). Also
// shown, without a goal: an editor made for a document already holding the
// text, where ours reads every line for its tab columns and the library's
// only the lines' lengths.
//
// Goals: each step of ours within 1.5 x the library's; our two scrolls within
// 20 % of each other; no paint of ours over 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <juce_gui_extra/juce_gui_extra.h>

#include "bench/bench_util.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "guilib-ext/codeeditor/CodeEditorComponent.h"

namespace {

constexpr int kLines = 100000, kWidth = 1280, kHeight = 800, kRepetitions = 9;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

const juce::String &sourceText()
{
    static const juce::String text = [] {
        // Numbers of fixed width, so lines near the end are as long as near the top.
        static const char *shapes[] = {
            "\tint value%06d = compute(%02d, \"text %06d\") + 0x%05x; // a note",
            "/* block comment %06d",
            "   spanning lines %06d */",
            "for (int i = 0; i < %06d; ++i) { sum += data[i] * %02d.5f; }",
            "#include <header%06d.h>",
            "class Thing%06d : public Base<%02d> {",
            "};",
            "\t\tif (a%06d && (b || c)) return std::max(%02d, other);",
            "",
        };
        std::string s;
        char line[256];
        for (int i = 0; i < kLines; ++i) {
            std::snprintf(line, sizeof line, shapes[i % 9], i, i % 97, i, i);
            s += line;
            s += "\n";
        }
        return juce::String::fromUTF8(s.data(), (int)s.size());
    }();
    return text;
}

double g_worstPaint = 0; // ours, every paint timed
const char *g_worstPaintStep = "";

template <class Editor> struct Setup {
    juce::CodeDocument doc;
    juce::CPlusPlusCodeTokeniser tokeniser;
    std::unique_ptr<Editor> ed;
    juce::Image img{juce::Image::RGB, kWidth, kHeight, true};
    static constexpr bool ours = std::is_same_v<Editor, kiv::CodeEditorComponent>;

    explicit Setup(bool loaded = true)
    {
        if (loaded)
            doc.replaceAllContent(sourceText());
    }
    void open()
    {
        ed = std::make_unique<Editor>(doc, &tokeniser);
        ed->setSize(kWidth, kHeight);
    }
    // Times the paint of ours against the 16 ms goal.
    void paint(const char *step)
    {
        const auto t = Clock::now();
        juce::Graphics g(img);
        ed->paintEntireComponent(g, true);
        if (ours) {
            const double ms = msSince(t);
            if (ms > g_worstPaint) {
                g_worstPaint = ms;
                g_worstPaintStep = step;
            }
        }
    }
    void scrollTo(int line) { ed->scrollToLine(line); }
    void caretTo(int line)
    {
        const juce::CodeDocument::Position p(doc, line, 0);
        if constexpr (ours)
            ed->moveCaretTo(p, false);
        else
            ed->moveCaretTo(p, false);
    }
    void toEnd()
    {
        if constexpr (ours)
            ed->goToEndOfDocument(false);
        else
            ed->moveCaretToEnd(false);
    }
};

// Opening a file: an editor made for an empty document loads the file's text
// (as the text editor window does) and paints.
template <class Editor> void openToFirstPaint(benchmark::State &state)
{
    for (auto _ : state) {
        Setup<Editor> s(false);
        const auto t = Clock::now();
        s.open();
        s.ed->loadContent(sourceText());
        s.paint("open");
        state.SetIterationTime(msSince(t) / 1000.0);
    }
}

// An editor made for a document that already holds the text, to its first paint.
template <class Editor> void makeOnLoadedDocument(benchmark::State &state)
{
    for (auto _ : state) {
        Setup<Editor> s;
        const auto t = Clock::now();
        s.open();
        s.paint("made on a loaded document");
        state.SetIterationTime(msSince(t) / 1000.0);
    }
}

template <class Editor> void scrollOneLine(benchmark::State &state)
{
    Setup<Editor> s;
    s.open();
    const int at = (int)state.range(0);
    s.scrollTo(at);
    s.paint("scroll");
    int step = 1;
    for (auto _ : state) {
        const auto t = Clock::now();
        s.scrollTo(at + step);
        s.paint(at < 1000 ? "scroll at 10" : "scroll at 90,000");
        state.SetIterationTime(msSince(t) / 1000.0);
        step = 1 - step;
    }
}

template <class Editor> void jumpToEnd(benchmark::State &state)
{
    for (auto _ : state) {
        Setup<Editor> s;
        s.open();
        s.paint("open");
        const auto t = Clock::now();
        s.toEnd();
        s.paint("jump to the end");
        state.SetIterationTime(msSince(t) / 1000.0);
    }
}

template <class Editor> void typeAtLine50000(benchmark::State &state)
{
    Setup<Editor> s;
    s.open();
    s.caretTo(50000);
    s.paint("type");
    for (auto _ : state) {
        const auto t = Clock::now();
        s.ed->insertTextAtCaret("x");
        s.paint("typed character");
        state.SetIterationTime(msSince(t) / 1000.0);
        // Taken back outside the timing, so every run types into the same line.
        s.doc.deleteSection(s.ed->getCaretPos().getPosition() - 1, s.ed->getCaretPos().getPosition());
    }
}

#define EDITOR_BENCH(fn, ...)                                                                                     \
    BENCHMARK_TEMPLATE(fn, kiv::CodeEditorComponent)                                                              \
        __VA_ARGS__->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true); \
    BENCHMARK_TEMPLATE(fn, juce::CodeEditorComponent)                                                             \
        __VA_ARGS__->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

EDITOR_BENCH(openToFirstPaint, ->Iterations(3))
EDITOR_BENCH(makeOnLoadedDocument, ->Iterations(3))
EDITOR_BENCH(scrollOneLine, ->Arg(10)->Arg(90000)->Iterations(40))
EDITOR_BENCH(jumpToEnd, ->Iterations(2))
EDITOR_BENCH(typeAtLine50000, ->Iterations(40))

} // namespace

int main(int argc, char **argv)
{
    juce::MessageManager::getInstance();
    kiv::installKivLookAndFeel();
    sourceText();
    // One open of each first, so neither pays for the process's first large
    // allocations and glyph caches.
    {
        Setup<juce::CodeEditorComponent> lib;
        lib.open();
        lib.paint("warm-up");
        Setup<kiv::CodeEditorComponent> ours;
        ours.open();
        ours.paint("warm-up");
        g_worstPaint = 0;
    }
    kivbench::TimeKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto median = [&](const std::string &name) {
        for (const auto &[run, t] : reporter.ns)
            if (run.rfind(name, 0) == 0 && run.size() >= 7 && run.compare(run.size() - 7, 7, "_median") == 0)
                return t;
        return -1.0;
    };
    struct Step {
        const char *label, *name;
    } steps[] = {
        {"open (load the text) to first paint", "openToFirstPaint<%s>"},
        {"one-line scroll at line 10", "scrollOneLine<%s>/10"},
        {"one-line scroll at line 90,000", "scrollOneLine<%s>/90000"},
        {"jump to the end", "jumpToEnd<%s>"},
        {"typed character at line 50,000", "typeAtLine50000<%s>"},
    };
    std::printf("\nMedians of %d runs, %d lines, %d x %d (ms):\n%-34s %10s %10s %7s\n", kRepetitions, kLines, kWidth,
                kHeight, "", "ours", "library", "ratio");
    bool ok = true;
    for (const auto &s : steps) {
        char a[96], b[96];
        std::snprintf(a, sizeof a, s.name, "kiv::CodeEditorComponent");
        std::snprintf(b, sizeof b, s.name, "juce::CodeEditorComponent");
        const double ours = median(a), lib = median(b);
        const bool over = ours < 0 || lib <= 0 || ours > 1.5 * lib;
        ok = ok && !over;
        std::printf("%-34s %10.3f %10.3f %7.2f%s\n", s.label, ours, lib, lib > 0 ? ours / lib : 0.0,
                    over ? "  OVER 1.5" : "");
    }
    const double madeOurs = median("makeOnLoadedDocument<kiv::CodeEditorComponent>");
    const double madeLib = median("makeOnLoadedDocument<juce::CodeEditorComponent>");
    std::printf("%-34s %10.3f %10.3f %7.2f  (for information: the library's editor counts no tab columns)\n",
                "made on a loaded document", madeOurs, madeLib, madeLib > 0 ? madeOurs / madeLib : 0.0);
    const double near = median("scrollOneLine<kiv::CodeEditorComponent>/10");
    const double far = median("scrollOneLine<kiv::CodeEditorComponent>/90000");
    const bool scrollsAlike = near > 0 && far > 0 && std::max(near, far) <= 1.2 * std::min(near, far);
    std::printf("our scrolls at line 10 and 90,000: %.3f and %.3f ms%s\n", near, far,
                scrollsAlike ? " (within 20 %)" : "  MORE THAN 20 % APART");
    std::printf("our slowest paint: %.3f ms (%s)%s\n", g_worstPaint, g_worstPaintStep,
                g_worstPaint <= 16.0 ? "" : "  OVER 16 ms");
    ok = ok && scrollsAlike && g_worstPaint <= 16.0;
    std::printf("%s\n", ok ? "all goals met" : "GOALS MISSED");
    return 0;
}
