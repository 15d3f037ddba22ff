// A box's text measured through its text field with the GUI library's fonts:
// the same font, include flag and wrap width again (answered from the cache)
// against a new wrap width each time (laid out afresh). Goal: the cached
// answer at least 4 times faster; it still makes the font to compare with
// the cached one, which is most of what it costs.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_util.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jtextfield.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/textmeasure.h"

namespace {

template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

void *box_new(symbol *s, long argc, t_atom *argv)
{
    auto *b = static_cast<t_jbox *>(object_alloc(class_findbyname(CLASS_BOX, s)));
    if (b && jbox_new(b, JBOX_TEXTFIELD | JBOX_FONTATTR, argc, argv) == 0) {
        b->object = &b->b_ob;
        jbox_ready(b);
    }
    return b;
}
void box_free(t_jbox *b) { jbox_free(b); }

// One text box outside any patcher, its text field holding a sentence.
struct TextBox {
    t_object *box = nullptr, *tf = nullptr;
    TextBox()
    {
        obex_init();
        attr_init();
        jpatcher_initclass();
        textfield_initclass();
        if (!class_findbyname(CLASS_BOX, gensym("benchtext_box"))) {
            t_class *c = class_new("benchtext_box", as_method(box_new), as_method(box_free), sizeof(t_jbox),
                                   nullptr, A_GIMME, 0);
            jbox_initclass(c, JBOX_TEXTFIELD | JBOX_FONTATTR);
            class_register(CLASS_BOX, c);
        }
        box = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("benchtext_box"), 0, nullptr));
        tf = box ? jbox_get_textfield(box) : nullptr;
        if (tf)
            textfield_settext(tf, "the quick brown fox jumps over the lazy dog near the riverbank at dawn");
        textmeasure_usefonts(1);
    }
    ~TextBox()
    {
        textmeasure_usefonts(0);
        if (box)
            object_free(box);
    }
};

void BM_LayoutCached(benchmark::State &state)
{
    TextBox t;
    if (!t.tf) {
        state.SkipWithError("no text field");
        return;
    }
    for (auto _ : state) {
        double w = 120, h = 22;
        long lines = 0;
        textfield_getlayoutinfo(t.tf, 1, &w, &h, &lines, nullptr, nullptr);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_LayoutCached);

void BM_LayoutFresh(benchmark::State &state)
{
    TextBox t;
    if (!t.tf) {
        state.SkipWithError("no text field");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        double w = 120 + (i++ & 1), h = 22;
        long lines = 0;
        textfield_getlayoutinfo(t.tf, 1, &w, &h, &lines, nullptr, nullptr);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_LayoutFresh);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper keeper;
    if (!kivbench::runSelected(argc, argv, keeper))
        return 1;
    const double cached = keeper.timeOf("BM_LayoutCached"), fresh = keeper.timeOf("BM_LayoutFresh");
    if (cached > 0 && fresh > 0)
        std::printf("text layout: cached %.0f ns, fresh %.0f ns, %.1fx (goal >= 4x)\n", cached, fresh,
                    fresh / cached);
    return 0;
}
