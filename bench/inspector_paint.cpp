// The inspector box's table painted whole with paintEntireComponent (the
// software renderer the X11 peer uses), 500 x 400: the inspector of 100
// boxes, built and shown on its All view; and a search keystroke over an
// object of 300 attributes, which chooses the rows again and repaints.
// Median CPU time of 20 runs.
//
// Goals: the 100-box inspector paints within 100 ms; a keystroke refilters
// and repaints within 16 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_util.h"
#include "core/kernel/objsys_internal.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/legacy.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/symbol.h"

namespace {

// Times an inspector's table drawn into a 500 x 400 image in memory, in two situations. The first
// benchmark builds, shows, paints and destroys an inspector in each pass; the second keeps one
// inspector and changes only its filter between paints. setUp must come before anything that uses
// s_patcher, since the inspectors and the sample boxes are created in it. Both benchmarks leave a
// row count in a global, which main prints beside the median.
constexpr int kRepetitions = 20;
constexpr long kAttributes = 300;

// The object header comes first, then one slot for each attribute; the class is registered with
// this struct's size and offsets.
struct Wide {
    t_object ob;
    t_atom_long v[kAttributes];
};

// Makes the class once, on first use. All its attributes are added before class_register.
t_class *wideClass()
{
    static t_class *c = [] {
        t_class *k = class_new("inspbenchwide", nullptr, nullptr, sizeof(Wide), nullptr, 0);
        for (long i = 0; i < kAttributes; i++) {
            char name[32], cat[32];
            // Three digits keep the names the same length, attr000 to attr299, so "attr12" begins
            // exactly ten of them, attr120 to attr129.
            std::snprintf(name, sizeof name, "attr%03ld", i);
            // The remainder spreads the attributes evenly: 300 over 12 categories is 25 in each,
            // and attr014 falls in Group2.
            std::snprintf(cat, sizeof cat, "Group%ld", i % 12);
            // The offset of element i is worked out by hand: the start of the array plus i
            // elements, so attr003 lies three elements past v.
            class_addattr(k, attr_offset_new(name, gensym("long"), 0, nullptr, nullptr,
                                             long(offsetof(Wide, v) + sizeof(t_atom_long) * i)));
            class_attr_addattr_parse(k, name, "category", gensym("symbol"), 0, cat);
        }
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

t_object *s_patcher = nullptr;

// The static makes every call after the first do nothing, so main and each benchmark can all call
// it. Inside, the environment comes first, then the object system, then the classes, and last the
// patcher that needs them.
void setUp()
{
    static bool done = [] {
        char folder[] = "/tmp/kiv_bench_inspector_XXXXXX";
        if (const char *made = mkdtemp(folder)) {
            setenv("HOME", made, 1);
            setenv("XDG_CONFIG_HOME", made, 1);
        }
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        kiv::installKivLookAndFeel();
        obex_init();
        qnew_init();
        jpatcher_initclass();
        jbogus_initclass();
        jnewobj_initclass();
        indexmap_initclass();
        jdataview_initclass();
        jinspector_initclass();
        // The patcher takes its dictionary as an object atom; an empty one is enough here, and it
        // is freed once the patcher is made.
        t_dictionary *d = dictionary_new();
        t_atom a;
        atom_setobj(&a, d);
        s_patcher = jpatcher_new(gensym("jpatcher"), 1, &a);
        object_free(d);
        return true;
    }();
    (void)done;
}

t_jinspector *inspect(const std::vector<t_object *> &objects)
{
    // The addresses are written out as decimal numbers in the box's text. @inspectees stands last
    // so that all the numbers after it belong to it.
    std::string text = "@kivclass inspector @patching_rect 0 0 500 400 @inspectees";
    for (t_object *o : objects)
        text += " " + std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(o)));
    // The text goes through "%s", so it is never itself read as a format.
    return reinterpret_cast<t_jinspector *>(newobject_sprintf(s_patcher, "%s", text.c_str()));
}

// The inspector's table, shown by one component the bench owns.
struct Shown {
    // Owned: the destructor frees the inspector, so the caller must not free it or use it after
    // the Shown has gone.
    t_jinspector *x;
    std::unique_ptr<juce::Component> comp;
    explicit Shown(t_jinspector *insp) : x(insp)
    {
        // Has to come before the next line, because front() may only be called on a list that
        // already holds a component.
        jdataview_patchervis(x->dv, nullptr, nullptr);
        comp.reset(kiv::dataview::asDataView(x->dv)->components->front()->asComponent());
        comp->setSize(500, 400);
    }
    ~Shown()
    {
        // The component goes before the inspector whose table it shows. Left to the unique_ptr, it
        // would be destroyed after this body, and so after object_free.
        comp.reset();
        object_free(x);
    }
};

// Made once and shared by later inspectors; setUp must have run. A box that could not be created
// is left out, so the list can be shorter than 100.
std::vector<t_object *> &boxes()
{
    static std::vector<t_object *> made = [] {
        std::vector<t_object *> v;
        for (long i = 0; i < 100; i++)
            if (t_object *b = newobject_sprintf(s_patcher, "@kivclass newobj @text \"inspbench %ld\" @patching_rect "
                                                           "%ld %ld 60 20",
                                                i, 10 + (i % 10) * 70, 10 + (i / 10) * 30))
                v.push_back(b);
        return v;
    }();
    return made;
}

// -1 until the matching benchmark has run. The counts show how many rows the timed table really
// had.
long g_rows100 = -1, g_rows300 = -1;

// Build and show the 100-box inspector, then paint it.
void inspector100Paint(benchmark::State &state)
{
    setUp();
    juce::Image img(juce::Image::RGB, 500, 400, true);
    for (auto _ : state) {
        // Made inside the timed loop, so a pass covers building, showing and painting the
        // inspector, and also freeing it.
        Shown s(inspect(boxes()));
        jinspector_selectview(s.x, 3);
        juce::Graphics g(img);
        s.comp->paintEntireComponent(g, true);
        g_rows100 = jdataview_getnumrows(s.x->dv);
    }
}
BENCHMARK(inspector100Paint)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// One keystroke in the search field: the rows are chosen again and painted.
void searchKeystroke(benchmark::State &state)
{
    setUp();
    // Static because the function runs again for each repetition. The Shown below frees its
    // inspector, not this object.
    static t_object *wide = static_cast<t_object *>(object_alloc(wideClass()));
    Shown s(inspect({wide}));
    jinspector_selectview(s.x, 3);
    juce::Image img(juce::Image::RGB, 500, 400, true);
    // Grows letter by letter as typing does, then tries upper case, then an empty text; the index
    // wraps after eight passes.
    const char *texts[] = {"a", "at", "att", "attr", "attr1", "attr12", "ATTR1", ""};
    long k = 0;
    for (auto _ : state) {
        jinspector_setfilter(s.x, gensym(texts[k++ % 8]));
        jinspector_selectview(s.x, 3);
        juce::Graphics g(img);
        s.comp->paintEntireComponent(g, true);
    }
    // The loop may stop on any of the texts: after ten passes the last was "at". Emptying the
    // filter first makes the row count independent of that.
    jinspector_setfilter(s.x, gensym(""));
    jinspector_selectview(s.x, 3);
    g_rows300 = jdataview_getnumrows(s.x->dv);
}
BENCHMARK(searchKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    setUp();
    kivbench::MedianKeeper reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double paint = reporter.of("inspector100Paint"), key = reporter.of("searchKeystroke");
    std::printf("\nMedians of %d runs (CPU time), 500 x 400:\n", kRepetitions);
    // Each line is printed only for a figure that is not negative, so a benchmark that was not run
    // gives no verdict.
    if (paint >= 0)
        std::printf("%-48s %8.3f ms (goal <= 100)%s  rows %ld\n", "inspector of 100 boxes, made and painted", paint,
                    paint <= 100 ? "" : "  OVER", g_rows100);
    if (key >= 0)
        std::printf("%-48s %8.3f ms (goal <= 16)%s  rows %ld\n", "search keystroke over 300 attributes", key,
                    key <= 16 ? "" : "  OVER", g_rows300);
    return 0;
}
