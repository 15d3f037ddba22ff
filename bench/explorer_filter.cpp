// The object explorer over a generated catalogue of 2,000 entries: one
// character typed into its search field (alternately a letter and
// Backspace), the refilter that follows and a paint of its whole view into
// an image with the software renderer the X11 peer uses; median CPU time of
// 20 runs, by icon and by name.
//
// Goal: each within 33 ms (a frame at 30 per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_util.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/explorer.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherview.h"
#include "kiv/legacy.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRepetitions = 20;
constexpr int kEntries = 2000;
constexpr int kWidth = 400, kHeight = 500;

// A catalogue of 2,000 entries in 20 categories, a tenth of them Hux ones,
// with digests; loaded once.
void setUp()
{
    static bool done = [] {
        juce::MessageManager::getInstance();
        obex_init();
        qnew_init();
        jsonreader_initclass();
        jpatcher_api_init();
        patcherview_initclass();
        m_obj_init();
        explorer_initclass();
        object_free(object_new(CLASS_BOX, gensym("explorer"))); // defines the preferences
        kiv::PatcherComponent::s_boxfadetime = 0;
        char tmpl[] = "/tmp/kivbench_explorer_XXXXXX";
        const fs::path root = mkdtemp(tmpl);
        fs::create_directories(root / "interfaces");
        std::ofstream out(root / "interfaces" / "obj-qlookup.json");
        out << "{";
        for (int i = 0; i < kEntries; ++i) {
            const int cat = i % 20;
            out << (i ? "," : "") << "\"obj" << i << (i % 3 ? "" : ".mix") << "\": {\"category\": [\""
                << (cat < 2 ? "Hux " : "Cat ") << cat << "\"], \"digest\": \"does thing number " << i << "\"}";
        }
        out << "}";
        out.close();
        short id = 0;
        char name[MAX_FILENAME_CHARS] = {};
        path_frompathname((root / "interfaces").c_str(), &id, name);
        return kiv::objdata::load(id, {}) == 0;
    }();
    (void)done;
}

juce::Component *componentOf(t_object *view)
{
    juce::Component *c = nullptr;
    object_method(view, gensym("getcomponent"), &c);
    return c;
}

t_object *boxOf(t_object *view, const char *cls)
{
    auto *patcher = static_cast<t_object *>(object_attr_getobj(view, gensym("patcher")));
    for (t_object *b = patcher ? jpatcher_get_firstobject(patcher) : nullptr; b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == gensym(cls))
            return jbox_get_object(b);
    return nullptr;
}

void typeAndPaint(benchmark::State &state)
{
    setUp();
    const long kind = long(state.range(0));
    preferences_setlong("explorer_tab", kind);
    auto *explorer = static_cast<t_object *>(object_new(CLASS_BOX, gensym("explorer")));
    auto *view = explorer ? static_cast<t_object *>(object_method(explorer, gensym("show"), reinterpret_cast<void *>(1)))
                          : nullptr;
    juce::Component *c = view ? componentOf(view) : nullptr;
    t_object *search = view ? boxOf(view, "searchentry") : nullptr;
    t_object *list = view ? boxOf(view, kind == 1 ? "iconpalette" : "obc") : nullptr;
    if (!c || !search || !list) {
        state.SkipWithError(list || kind != 1 ? "no explorer view" : "no icon view in this build");
        return;
    }
    c->setBounds(0, 0, kWidth, kHeight);
    juce::Image img(juce::Image::RGB, kWidth, kHeight, true);
    bool letter = true;
    const long backspace = -7; // the key code of Backspace
    for (auto _ : state) {
        object_method(search, gensym("key"), view, letter ? long('m') : backspace, 0L, letter ? long('m') : 0L);
        letter = !letter;
        juce::Graphics g(img);
        c->paintEntireComponent(g, true);
    }
    // What the list shows after the last character: all or the ".m" names.
    state.counters["shown"] = double(reinterpret_cast<t_ptr_int>(object_method(list, gensym("count"))));
    object_method(view, gensym("close"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}
BENCHMARK(typeAndPaint)
    ->Arg(1)
    ->Arg(2)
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

    std::printf("\nMedians of %d runs (CPU time), %d entries, %d x %d:\n", kRepetitions, kEntries, kWidth, kHeight);
    for (const auto &[label, run] : {std::pair{"by icon", "typeAndPaint/1"}, std::pair{"by name", "typeAndPaint/2"}}) {
        const double ms = reporter.of(run);
        if (ms >= 0)
            std::printf("%-40s %8.3f ms (goal <= 33)%s\n", label, ms, ms <= 33 ? "" : "  OVER");
        else
            std::printf("%-40s not run\n", label);
    }
    return 0;
}
