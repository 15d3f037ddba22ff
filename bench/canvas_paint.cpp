// Painting the dense scene of canvas_scene.h into a 1280 × 800 image with
// paintEntireComponent, the software renderer the X11 peer uses; median of
// 20 runs. The canvas of a patcher view ("canvas") is held against the same
// rounded rectangles and labels as plain juce::Components ("plain"), and
// against one component painting everything itself ("immediate").
//
// Goals: full repaint of 1,000 boxes <= 16 ms, with 1,000 cords <= 33 ms;
// one box <= 1 ms at any count; 200 boxes a tick <= 10 ms; the box layer
// cache at least 1.5 times faster than drawing the same at every paint; the
// 1,000-box, 1,000-cord canvas built and painted once <= 500 ms; at most 1.5
// times the plain components.
//
//   kiv_bench_canvas_paint [benchmark flags]
//   kiv_bench_canvas_paint --once=CASE   one fixed run of CASE (plain, canvas,
//                                        canvas_tick, layers_cached,
//                                        layers_direct), for callgrind
//   KIV_BENCH_DUMP=DIR                   keep each case's last picture there
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_util.h"
#include "bench/canvas_harness.h"
#include "bench/canvas_scene.h"

namespace {

namespace sc = kivbench::scene;

const juce::Colour kBackground = juce::Colour::fromFloatRGBA(1.0f, 1.0f, 1.0f, 1.0f);
const juce::Colour kBorder = juce::Colour::fromFloatRGBA(0.8f, 0.84f, 0.71f, 1.0f);
const juce::Colour kPort = juce::Colour::fromFloatRGBA(0.45f, 0.45f, 0.45f, 1.0f);
const juce::Colour kCord = juce::Colour::fromFloatRGBA(0.8f, 0.8f, 0.8f, 0.9f);

juce::Font boxFont() { return juce::Font("Liberation Sans", 12.0f, juce::Font::plain); }

// What an object box draws, at (0, 0) in a box of w × h: white fill, a 3-unit
// border with corner size 10, one inlet and one outlet.
void drawBox(juce::Graphics &g, float w, float h)
{
    const float b = 3.0f;
    juce::Rectangle<float> inner(b / 2, b / 2, w - b, h - b);
    g.setColour(kBackground);
    g.fillRoundedRectangle(inner, 5.0f);
    g.setColour(kBorder);
    g.drawRoundedRectangle(inner, 5.0f, b);
    g.setColour(kPort);
    g.fillRoundedRectangle(0, 0, 9, 3, 1.0f);
    g.fillRoundedRectangle(0, h - 3, 9, 3, 1.0f);
}

void drawCord(juce::Graphics &g, float x1, float y1, float x2, float y2)
{
    juce::Path p;
    p.startNewSubPath(x1, y1);
    p.lineTo(x2, y2);
    g.setColour(kCord);
    g.strokePath(p, juce::PathStrokeType(1.0f));
}

// A box as plain JUCE: a component grown by the margin, and its text as a
// juce::Label child.
struct PlainBox : juce::Component {
    explicit PlainBox(sc::Rect r)
    {
        setBounds(r.x - sc::kMargin, r.y - sc::kMargin, r.w + 2 * sc::kMargin, r.h + 2 * sc::kMargin);
        label.setFont(boxFont());
        label.setText(sc::kText, juce::dontSendNotification);
        label.setColour(juce::Label::textColourId, juce::Colours::black);
        label.setBorderSize({0, 0, 0, 0});
        label.setInterceptsMouseClicks(false, false);
        addAndMakeVisible(label);
        label.setBounds(sc::kMargin + 4, sc::kMargin + 3, r.w - 8, r.h - 6);
    }
    void paint(juce::Graphics &g) override
    {
        g.addTransform(juce::AffineTransform::translation(sc::kMargin, sc::kMargin));
        drawBox(g, static_cast<float>(getWidth() - 2 * sc::kMargin), static_cast<float>(getHeight() - 2 * sc::kMargin));
    }
    juce::Label label;
};

struct PlainCord : juce::Component {
    PlainCord(float x1, float y1, float x2, float y2)
    {
        auto area = juce::Rectangle<float>(juce::Point<float>(x1, y1), juce::Point<float>(x2, y2)).expanded(2.0f);
        setBounds(area.getSmallestIntegerContainer());
        a = {x1 - static_cast<float>(getX()), y1 - static_cast<float>(getY())};
        b = {x2 - static_cast<float>(getX()), y2 - static_cast<float>(getY())};
        setInterceptsMouseClicks(false, false);
    }
    void paint(juce::Graphics &g) override { drawCord(g, a.x, a.y, b.x, b.y); }
    juce::Point<float> a, b;
};

struct Root : juce::Component {
    Root()
    {
        setOpaque(true);
        setBounds(0, 0, sc::kWidth, sc::kHeight);
    }
    void paint(juce::Graphics &g) override { g.fillAll(kBackground); }
};

// The scene as plain components: cords over the boxes, as the canvas layers them.
struct PlainScene {
    Root root;
    std::vector<std::unique_ptr<juce::Component>> parts;
    PlainScene(int boxes, int cords)
    {
        for (int i = 0; i < boxes; ++i)
            root.addAndMakeVisible(*parts.emplace_back(std::make_unique<PlainBox>(sc::box(i))));
        for (int i = 0; i < cords && i < boxes; ++i) {
            float x1, y1, x2, y2;
            sc::cordPoints(i, boxes, x1, y1, x2, y2);
            root.addAndMakeVisible(*parts.emplace_back(std::make_unique<PlainCord>(x1, y1, x2, y2)));
        }
    }
};

// Everything drawn by one paint.
struct Immediate : Root {
    int boxes, cords;
    Immediate(int b, int c) : boxes(b), cords(c) {}
    void paint(juce::Graphics &g) override
    {
        g.fillAll(kBackground);
        g.setFont(boxFont());
        for (int i = 0; i < boxes; ++i) {
            sc::Rect r = sc::box(i);
            juce::Graphics::ScopedSaveState s(g);
            g.addTransform(juce::AffineTransform::translation(static_cast<float>(r.x), static_cast<float>(r.y)));
            drawBox(g, static_cast<float>(r.w), static_cast<float>(r.h));
            g.setColour(juce::Colours::black);
            g.drawText(sc::kText, 4, 3, r.w - 8, r.h - 6, juce::Justification::centredLeft, true);
        }
        for (int i = 0; i < cords && i < boxes; ++i) {
            float x1, y1, x2, y2;
            sc::cordPoints(i, boxes, x1, y1, x2, y2);
            drawCord(g, x1, y1, x2, y2);
        }
    }
};

// The clip a peer's repaint of the given boxes would paint.
juce::RectangleList<int> boxArea(int first, int count)
{
    juce::RectangleList<int> area;
    for (int i = first; i < first + count; ++i) {
        sc::Rect r = sc::box(i);
        area.add(juce::Rectangle<int>(r.x, r.y, r.w, r.h).expanded(sc::kMargin));
    }
    return area;
}

void paintInto(juce::Image &img, juce::Component &root, const juce::RectangleList<int> *clip)
{
    juce::Graphics g(img);
    if (clip)
        g.reduceClipRegion(*clip);
    root.paintEntireComponent(g, true);
}

// KIV_BENCH_DUMP=DIR keeps the last picture of each case, to look at.
void dump(const juce::Image &img, const std::string &name)
{
    const char *dir = std::getenv("KIV_BENCH_DUMP");
    if (!dir)
        return;
    juce::File f(juce::String(dir) + "/" + juce::String(name).replaceCharacter('/', '_') + ".png");
    f.deleteFile();
    juce::FileOutputStream out(f);
    juce::PNGImageFormat().writeImageToStream(img, out);
}

struct Messages {
    Messages() { juce::MessageManager::getInstance(); }
};

void messages() { static Messages m; }

constexpr int kRepetitions = 20;

#define KIV_CANVAS_BENCH(fn, ...)                                                                                  \
    BENCHMARK_CAPTURE(fn, __VA_ARGS__)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)                   \
        ->ReportAggregatesOnly(true)

void plainFull(benchmark::State &state, int boxes, int cords)
{
    messages();
    PlainScene scene(boxes, cords);
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (auto _ : state)
        paintInto(img, scene.root, nullptr);
    dump(img, "plain_" + std::to_string(boxes) + "_" + std::to_string(cords));
}
KIV_CANVAS_BENCH(plainFull, Boxes1000, 1000, 0);
KIV_CANVAS_BENCH(plainFull, Boxes1000Cords1000, 1000, 1000);

void immediateFull(benchmark::State &state, int boxes, int cords)
{
    messages();
    Immediate root(boxes, cords);
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (auto _ : state)
        paintInto(img, root, nullptr);
}
KIV_CANVAS_BENCH(immediateFull, Boxes1000, 1000, 0);
KIV_CANVAS_BENCH(immediateFull, Boxes1000Cords1000, 1000, 1000);

void plainClip(benchmark::State &state, int boxes, int cords, int first, int count)
{
    messages();
    PlainScene scene(boxes, cords);
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    const auto clip = boxArea(first, count);
    for (auto _ : state)
        paintInto(img, scene.root, &clip);
}
KIV_CANVAS_BENCH(plainClip, OneBoxOf1000, 1000, 1000, 500, 1);
KIV_CANVAS_BENCH(plainClip, Tick200Of1000, 1000, 1000, 400, 200);

void canvasFull(benchmark::State &state, int boxes, int cords)
{
    kivbench::canvas::Scene scene(boxes, cords);
    if (!scene.ok()) {
        state.SkipWithError("no canvas");
        return;
    }
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (auto _ : state)
        paintInto(img, *scene.canvas, nullptr);
    dump(img, "canvas_" + std::to_string(boxes) + "_" + std::to_string(cords));
}
KIV_CANVAS_BENCH(canvasFull, Boxes1000, 1000, 0);
KIV_CANVAS_BENCH(canvasFull, Boxes1000Cords1000, 1000, 1000);

// A peer's repaint of count boxes from first: the clip is what they cover.
void canvasClip(benchmark::State &state, int boxes, int cords, int first, int count)
{
    kivbench::canvas::Scene scene(boxes, cords);
    if (!scene.ok()) {
        state.SkipWithError("no canvas");
        return;
    }
    juce::RectangleList<int> clip;
    for (int i = first; i < first + count; ++i)
        clip.add(scene.boxArea(i));
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    paintInto(img, *scene.canvas, nullptr); // layers made
    for (auto _ : state)
        paintInto(img, *scene.canvas, &clip);
    dump(img, "clip_" + std::to_string(boxes) + "_" + std::to_string(count));
}
KIV_CANVAS_BENCH(canvasClip, OneBoxOf10, 10, 10, 5, 1);
KIV_CANVAS_BENCH(canvasClip, OneBoxOf100, 100, 100, 50, 1);
KIV_CANVAS_BENCH(canvasClip, OneBoxOf1000, 1000, 1000, 500, 1);
KIV_CANVAS_BENCH(canvasClip, Tick200Of1000, 1000, 1000, 400, 200);

// The same looks from the box layer cache ("cachedbox") and drawn at every
// paint ("directbox"). Boxes are also buffered by JUCE unless told not to,
// which would hide what the layers save.
void canvasLayers(benchmark::State &state, const char *cls)
{
    kivbench::canvas::Scene scene(1000, 0, cls, R"("useimagebuffer":0,)");
    if (!scene.ok()) {
        state.SkipWithError("no canvas");
        return;
    }
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (auto _ : state)
        paintInto(img, *scene.canvas, nullptr);
    dump(img, std::string("layers_") + cls);
}
KIV_CANVAS_BENCH(canvasLayers, Cached, "cachedbox");
KIV_CANVAS_BENCH(canvasLayers, Direct, "directbox");

// Load, view and first paint; freeing is not timed.
void canvasBuild(benchmark::State &state, int boxes, int cords)
{
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (auto _ : state) {
        auto scene = std::make_unique<kivbench::canvas::Scene>(boxes, cords);
        if (!scene->ok()) {
            state.SkipWithError("no canvas");
            break;
        }
        paintInto(img, *scene->canvas, nullptr);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(canvasBuild, Boxes1000Cords1000, 1000, 1000)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

using kivbench::MedianKeeper;

void printGoal(const char *what, double ms, double goal)
{
    if (ms >= 0)
        std::printf("%-48s %8.2f ms  (goal <= %g)%s\n", what, ms, goal, ms <= goal ? "" : "  OVER");
}

// A goal of 0 prints the ratio alone.
void printRatio(const char *what, double ours, double base, double goal)
{
    if (ours <= 0 || base <= 0)
        return;
    std::printf("%-48s %8.2f", what, ours / base);
    if (goal > 0)
        std::printf("     (goal <= %g)%s", goal, ours / base <= goal ? "" : "  OVER");
    std::printf("\n");
}

// One fixed run of a case, for instruction counts: what callgrind counts is
// this function (--toggle-collect=kivbench_measured).
using OnceCase = void (*)();

void oncePlain()
{
    PlainScene scene(1000, 1000);
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (int i = 0; i < 3; ++i)
        paintInto(img, scene.root, nullptr);
}

// The 1,000-box, 1,000-cord canvas built, then painted whole, and a tick's
// repaint of 200 of its boxes.
void onceCanvas()
{
    kivbench::canvas::Scene scene(1000, 1000);
    if (!scene.ok())
        return;
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (int i = 0; i < 2; ++i)
        paintInto(img, *scene.canvas, nullptr);
}

void onceCanvasTick()
{
    kivbench::canvas::Scene scene(1000, 1000);
    if (!scene.ok())
        return;
    juce::RectangleList<int> clip;
    for (int i = 400; i < 600; ++i)
        clip.add(scene.boxArea(i));
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    for (int i = 0; i < 3; ++i)
        paintInto(img, *scene.canvas, &clip);
}

// Paints of a once-case, apart: --toggle-collect=kivbench_paints counts only them.
extern "C" __attribute__((noinline)) void kivbench_paints(juce::Image &img, juce::Component &root,
                                                         const juce::RectangleList<int> *clip, int times)
{
    for (int i = 0; i < times; ++i)
        paintInto(img, root, clip);
}

// Repeated paints of 1,000 boxes, from the layer cache and drawn each time
// (the first paint makes the layers).
void onceLayers(const char *cls)
{
    kivbench::canvas::Scene scene(1000, 0, cls, R"("useimagebuffer":0,)");
    if (!scene.ok())
        return;
    juce::Image img(juce::Image::RGB, sc::kWidth, sc::kHeight, true);
    paintInto(img, *scene.canvas, nullptr);
    kivbench_paints(img, *scene.canvas, nullptr, 3);
}

void onceLayersCached() { onceLayers("cachedbox"); }
void onceLayersDirect() { onceLayers("directbox"); }

const std::map<std::string, OnceCase> &onceCases()
{
    static const std::map<std::string, OnceCase> cases{
        {"plain", oncePlain},
        {"canvas", onceCanvas},
        {"canvas_tick", onceCanvasTick},
        {"layers_cached", onceLayersCached},
        {"layers_direct", onceLayersDirect},
    };
    return cases;
}

} // namespace

extern "C" __attribute__((noinline)) void kivbench_measured(OnceCase run) { run(); }

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--once=", 7) == 0) {
            auto found = onceCases().find(argv[i] + 7);
            if (found == onceCases().end()) {
                std::fprintf(stderr, "no case %s\n", argv[i] + 7);
                return 2;
            }
            messages();
            kivbench::canvas::setUp(); // class set-up is not what is counted
            kivbench_measured(found->second);
            return 0;
        }
    messages();
    MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto t = [&reporter](const char *name) { return reporter.of(name); };
    std::printf("\nMedians of %d runs (CPU time), 1280 x 800:\n", kRepetitions);
    printGoal("canvas, 1,000 boxes", t("canvasFull/Boxes1000"), 16);
    printGoal("canvas, 1,000 boxes + 1,000 cords", t("canvasFull/Boxes1000Cords1000"), 33);
    printGoal("canvas, one box of 10", t("canvasClip/OneBoxOf10"), 1);
    printGoal("canvas, one box of 100", t("canvasClip/OneBoxOf100"), 1);
    printGoal("canvas, one box of 1,000", t("canvasClip/OneBoxOf1000"), 1);
    printGoal("canvas, 200 boxes of 1,000 (a tick)", t("canvasClip/Tick200Of1000"), 10);
    printGoal("canvas built and painted, 1,000 + 1,000", t("canvasBuild/Boxes1000Cords1000"), 500);
    if (t("canvasLayers/Direct") > 0 && t("canvasLayers/Cached") > 0) {
        double r = t("canvasLayers/Direct") / t("canvasLayers/Cached");
        std::printf("%-48s %8.2f     (goal >= 1.5)%s\n", "layer cache speed-up (direct / cached)", r,
                    r >= 1.5 ? "" : "  UNDER");
    }
    printRatio("canvas / plain components, 1,000 boxes", t("canvasFull/Boxes1000"), t("plainFull/Boxes1000"), 1.5);
    printRatio("canvas / plain components, + 1,000 cords", t("canvasFull/Boxes1000Cords1000"),
               t("plainFull/Boxes1000Cords1000"), 1.5);
    printRatio("canvas / plain components, a tick", t("canvasClip/Tick200Of1000"), t("plainClip/Tick200Of1000"), 1.5);
    printGoal("plain components, 1,000 boxes", t("plainFull/Boxes1000"), 16);
    printGoal("plain components, 1,000 boxes + 1,000 cords", t("plainFull/Boxes1000Cords1000"), 33);
    printRatio("plain components / immediate, 1,000 boxes", t("plainFull/Boxes1000"), t("immediateFull/Boxes1000"), 0);
    printRatio("canvas / immediate, 1,000 boxes + 1,000 cords", t("canvasFull/Boxes1000Cords1000"),
               t("immediateFull/Boxes1000Cords1000"), 0);
    return 0;
}
