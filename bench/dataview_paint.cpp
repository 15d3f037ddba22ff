// A data view's table (two text columns, 400 x 300, about 15 rows showing)
// painted whole into an image with paintEntireComponent, the software
// renderer the X11 peer uses: 100 rows against 100,000 rows; median CPU time
// of 20 runs. The client counts the cell texts it is asked for.
//
// Goals: the 100,000-row paint within 1.2 x the 100-row one, and the client
// asked only for the cells on screen (the same count for both).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_util.h"
#include "core/kernel/objsys_internal.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/jdataview.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

constexpr int kRepetitions = 20;
long g_asked = 0;

struct Client {
    t_object ob;
};

long getcelltext(Client *, t_symbol *col, t_rowref rr, char *buf, long size)
{
    g_asked++;
    std::snprintf(buf, size_t(size), "%s %ld", col->name, long(reinterpret_cast<intptr_t>(rr)));
    return 0;
}

t_class *clientClass()
{
    static t_class *c = [] {
        t_class *k = class_new("dvbenchclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, kiv::objsys::as_method(getcelltext), "getcelltext", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

void setUp()
{
    static bool done = [] {
        char folder[] = "/tmp/kiv_bench_dataview_XXXXXX";
        if (const char *made = mkdtemp(folder)) {
            setenv("HOME", made, 1);
            setenv("XDG_CONFIG_HOME", made, 1);
        }
        juce::MessageManager::getInstance();
        kiv::installKivLookAndFeel();
        jdataview_initclass();
        return true;
    }();
    (void)done;
}

// A data view of n rows shown by one component, which the table owns.
struct Table {
    Client *client;
    t_object *dv;
    std::unique_ptr<juce::Component> comp;

    explicit Table(long n)
    {
        client = static_cast<Client *>(object_alloc(clientClass()));
        dv = jdataview_new();
        jdataview_setclient(dv, &client->ob);
        jcolumn_setmaxwidth(jdataview_addcolumn(dv, gensym("a"), nullptr), 200);
        jcolumn_setmaxwidth(jdataview_addcolumn(dv, gensym("b"), nullptr), 200);
        std::vector<t_rowref> rows;
        for (long i = 1; i <= n; i++)
            rows.push_back(reinterpret_cast<t_rowref>(i));
        for (size_t at = 0; at < rows.size(); at += 128)
            jdataview_addrows(dv, long(std::min<size_t>(128, rows.size() - at)), rows.data() + at);
        // No patcher view: the component stays with the bench.
        jdataview_patchervis(dv, nullptr, nullptr);
        comp.reset(kiv::dataview::asDataView(dv)->components->front()->asComponent());
        comp->setSize(400, 300);
    }
    ~Table()
    {
        comp.reset();
        object_free(dv);
        object_free(&client->ob);
    }
};

long g_askedPerPaint[2] = {-1, -1};

void paintRows(benchmark::State &state)
{
    setUp();
    Table t(state.range(0));
    juce::Image img(juce::Image::RGB, 400, 300, true);
    long asked = 0, paints = 0;
    for (auto _ : state) {
        const long before = g_asked;
        juce::Graphics g(img);
        t.comp->paintEntireComponent(g, true);
        asked += g_asked - before;
        paints++;
    }
    g_askedPerPaint[state.range(0) == 100 ? 0 : 1] = paints ? asked / paints : -1;
}
BENCHMARK(paintRows)
    ->Arg(100)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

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

    const double small = reporter.of("paintRows/100"), large = reporter.of("paintRows/100000");
    std::printf("\nMedians of %d runs (CPU time), 400 x 300:\n", kRepetitions);
    if (small > 0 && large >= 0)
        std::printf("%-40s %8.3f ms\n%-40s %8.3f ms  ratio %.2f (goal <= 1.2)%s\n", "100 rows", small,
                    "100,000 rows", large, large / small, large <= 1.2 * small ? "" : "  OVER");
    std::printf("cell texts asked per paint: %ld (100 rows), %ld (100,000 rows)%s\n", g_askedPerPaint[0],
                g_askedPerPaint[1], g_askedPerPaint[0] == g_askedPerPaint[1] ? "" : "  DIFFERENT");
    return 0;
}
