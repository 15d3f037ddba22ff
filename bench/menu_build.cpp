// What the menu bar does each time a menu opens: the kiv object's update of
// the menu (enabling for the front window, the menu object's "update") and
// the GUI menu built from the platform menu. Measured on the largest menu
// of the shipped interface definition and on a synthetic menu of 1,000
// items in 20 submenus. Goal: the largest shipped menu in at most 5 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_util.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jm.h"
#include "kiv/jmenu.h"
#include "kiv/json.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace fs = std::filesystem;

namespace {

// The shipped "interfaces" folder: beside the application in the build tree,
// else in the sources.
fs::path interfacesFolder()
{
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const fs::path built = fs::path(std::string(exe, size_t(n))).parent_path().parent_path() / "bin" / "interfaces";
        if (fs::exists(built / "kivinterface.json"))
            return built;
    }
    return fs::absolute(fs::path(__FILE__).parent_path().parent_path() / "resources" / "interfaces");
}

struct Fixture {
    kiv::KivMenuModel model;
    t_jm *largest = nullptr;
    long largestItems = 0;
    std::string largestName;
    t_jm *synthetic = nullptr;
    long syntheticItems = 0;
    bool ready = false;

    Fixture()
    {
        obex_init();
        qnew_init();
        m_obj_init();
        jmenu_init();
        synthetic = jm_new(0, "synthetic");
        for (int s = 0; s < 20; s++) {
            t_jm *sub = jm_new(0, ("sub" + std::to_string(s)).c_str());
            for (int i = 0; i < 49; i++) {
                jm_appenditem(sub, ("item " + std::to_string(i)).c_str());
                jm_setcmdid(sub, i + 1, 100000 + s * 100 + i);
                jm_checkitem(sub, i + 1, i % 3 == 0);
            }
            jm_appenditem(synthetic, ("sub" + std::to_string(s)).c_str());
            jm_assignsubmenu(synthetic, s + 1, sub);
        }
        syntheticItems = deepCount(synthetic);
        readShipped();
        if (largest)
            model.insertMenu(largest);
        model.insertMenu(synthetic);
        ready = largest != nullptr;
    }

    void readShipped()
    {
        // Read as the interface step reads it: the "interface" dictionary,
        // which the reader keeps.
        const fs::path file = interfacesFolder() / "kivinterface.json";
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        jsonreader_initclass();
        t_jsonreader *reader = jsonreader_new();
        t_atom result;
        atom_setlong(&result, 0);
        const bool parsed = !text.empty() && jsonreader_parse(reader, text.c_str(), &result) == 0 &&
                            atom_gettype(&result) == A_OBJ;
        object_free(reader);
        t_object *interface = nullptr;
        if (!parsed ||
            dictionary_getdictionary(static_cast<t_dictionary *>(atom_getobj(&result)), gensym("interface"),
                                     &interface) != KERNEL_ERR_NONE ||
            !interface) {
            std::fprintf(stderr, "menu_build: cannot read %s\n", file.c_str());
            return;
        }
        dictionary_chuckentry(static_cast<t_dictionary *>(atom_getobj(&result)), gensym("interface"));
        object_free(atom_getobj(&result));
        if (jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(interface)) != 0)
            return;
        // The shipped menus by their names in the definition.
        t_dictionary *d = jmenu_interface_getdictionary();
        long count = 0;
        t_atom *menus = nullptr;
        if (d && dictionary_getatoms(d, gensym("menus"), &count, &menus) == 0) {
            for (long i = 0; i < count; i++) {
                auto *md = static_cast<t_dictionary *>(atom_getobj(menus + i));
                t_symbol *name = nullptr;
                if (!md || dictionary_getsym(md, gensym("id"), &name) != 0 || !name)
                    continue;
                t_jmenu *m = jmenu_lookup(name);
                const long items = m && m->jm ? deepCount(m->jm) : 0;
                if (items > largestItems) {
                    largestItems = items;
                    largest = m->jm;
                    largestName = name->name;
                }
            }
        }
    }

    static long deepCount(t_jm *m)
    {
        long n = jm_itemcount(m);
        for (t_jm *item : *m->items)
            if (item->submenu)
                n += deepCount(item->submenu);
        return n;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_LargestShippedMenu(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("no shipped definition");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(f.model.getMenuForIndex(0, ""));
    state.counters["items"] = double(f.largestItems);
}
BENCHMARK(BM_LargestShippedMenu);

void BM_Synthetic1000Items(benchmark::State &state)
{
    Fixture &f = fixture();
    const int index = f.largest ? 1 : 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.model.getMenuForIndex(index, ""));
    state.counters["items"] = double(f.syntheticItems);
}
BENCHMARK(BM_Synthetic1000Items);

} // namespace

int main(int argc, char **argv)
{
    kivapp_setheadless(1); // no menu-bar model is installed, nothing is shown
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::CpuKeeper rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    // CPU time decides: on a shared machine the wall clock counts waiting too.
    const double wall = rep.timeOf("BM_LargestShippedMenu"), cpu = rep.cpuOf("BM_LargestShippedMenu");
    if (cpu > 0)
        std::printf("\nlargest shipped menu \"%s\" (%ld items): %.4f ms CPU, %.4f ms wall; goal (at most 5 ms): %s\n",
                    fixture().largestName.c_str(), fixture().largestItems, cpu / 1e6, wall / 1e6,
                    cpu <= 5e6 ? "met" : "not met");
    return 0;
}
