// The editing gestures of an unlocked canvas over the dense scene of
// canvas_scene.h (1,000 boxes, 1,000 cords): one drag step moving 500
// selected boxes with their cords, and one rubber-band step over the whole
// scene (the band alternates between two sizes, so every step changes the
// selection).
//
// Goals: a drag step <= 16 ms; a rubber-band step <= 2 ms.
//
//   kiv_bench_canvas_edit [benchmark flags]
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/canvas_harness.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/jpatchercontroller.h"

namespace {

namespace kc = kivbench::canvas;
namespace sc = kivbench::scene;

void unlock(kc::Scene &s)
{
    reinterpret_cast<t_patcherview *>(s.view)->locked = 0;
    s.canvas->patcherviewnotify_locked();
}

void BM_DragStep500Boxes(benchmark::State &state)
{
    kc::Scene s(1000, 1000);
    if (!s.ok()) {
        state.SkipWithError("no canvas");
        return;
    }
    unlock(s);
    std::vector<t_atom> atoms(500);
    const auto &boxes = s.canvas->getBoxComponents();
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setobj(&atoms[i], boxes[i]->getBox());
    s.canvas->setSelectedBoxes(long(atoms.size()), atoms.data());
    s.canvas->beginMoveSelectedBoxes(true);
    double d = 0;
    for (auto _ : state) {
        d = d >= 40 ? 1 : d + 1;
        s.canvas->moveBoxes(d, d / 2);
    }
    s.canvas->endMoveBoxes();
    jpatchercontroller_undo(s.canvas->getController());
}
BENCHMARK(BM_DragStep500Boxes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RubberBandStep(benchmark::State &state)
{
    kc::Scene s(1000, 1000);
    if (!s.ok()) {
        state.SkipWithError("no canvas");
        return;
    }
    unlock(s);
    for (auto *b : s.canvas->getBoxComponents())
        b->getProperties().set(kiv::PatcherComponent::PROP_SELECTED_AT_DRAG_START, false);
    const juce::Rectangle<int> small(10, 10, 300, 200), large(10, 10, 900, 600);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const juce::Rectangle<int> &band = flip ? large : small;
        s.canvas->selectWithin(true, true, &band, false);
    }
}
BENCHMARK(BM_RubberBandStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
