// The palettes: the icon palette painting its visible area with 100 and with
// 2,000 icons in its open category (goal: within 1.2x, cells outside the
// clip being skipped), and the object palette showing a category of 30 and
// of 300 icons (goal: within 12x; each picture file is read once).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bench/bench_patcher.h"
#include "bench/bench_util.h"
#include "jpatcherlib/documentation/objdata_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/palette/IconPalette.h"
#include "jpatcherlib/palette/objectpalette_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/fpic.h"
#include "kiv/iconpalette.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/objectpalette.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"

namespace fs = std::filesystem;

namespace {

// Fixture shared by both benchmarks: a temporary folder with pictures and catalogues, and the
// patcher that holds the icon palette's box. The constructor sets up the classes before it makes
// the patcher, and the destructor removes the folder with all that was written into it.
struct Setup {
    fs::path root;
    t_object *patcher = nullptr;
    Setup()
    {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kivbench_palette_XXXXXX";
        root = mkdtemp(tmpl);
        kivbench::initPatcherModel("benchpass");
        fileformat_init();
        fileformat_add(gensym(".svg"), gensym("svg "), 0, nullptr, nullptr);
        iconpalette_initclass();
        fpic_initclass();
        tabbar_initclass(); // the palette's tab bar
        fs::create_directories(root / "pics");
        // Colour follows odd or even and the radius runs from 4 to 13, so icon13.svg is blue with
        // a circle of radius 7. The 30 files have 20 different contents at most, but each has its
        // own name.
        for (int i = 0; i < 30; ++i) {
            std::ofstream f(root / "pics" / ("icon" + std::to_string(i) + ".svg"));
            f << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><rect x=\"2\" y=\"2\" "
                 "width=\"36\" height=\"36\" rx=\"6\" fill=\"#"
              << (i % 2 ? "3060c0" : "c03030") << "\"/><circle cx=\"20\" cy=\"20\" r=\"" << 4 + i % 10
              << "\" fill=\"#ffffff\"/></svg>\n";
        }
        // newobj.svg: the icon of every catalogue entry without a picture.
        fs::copy_file(root / "pics" / "icon1.svg", root / "pics" / "newobj.svg");
        path_addnamed(PATHLIST_SEARCH, (root / "pics").c_str(), 0);
        // The cache is built after the pictures are written and their folder is added, so that it
        // can take them in.
        path_buildcache();
        t_dictionary *d = dictionary_sprintf("@defrect 0 0 600 600");
        t_atom a;
        atom_setobj(&a, d);
        patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 1, &a));
        // The dictionary only carries the arguments for the new patcher, and is released here once
        // the patcher exists.
        object_free(d);
    }
    ~Setup()
    {
        // With an error code, remove_all reports a failed removal without throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A catalogue of n objects in one category.
    short catalogue(int n)
    {
        // Each size has its own folder, such as cat100 and cat2000, so one catalogue never
        // overwrites the other. A repeated call with the same size rewrites the same file.
        const fs::path dir = root / ("cat" + std::to_string(n));
        fs::create_directories(dir);
        std::ofstream f(dir / "obj-qlookup.json");
        f << "{";
        for (int i = 0; i < n; ++i)
            f << (i ? "," : "") << "\"object" << i << "\": {\"category\": [\"Big\"], \"digest\": \"d\"}";
        f << "}";
        // Closing flushes the text to disk before the folder is handed to a reader.
        f.close();
        short id = 0;
        char file[MAX_FILENAME_CHARS];
        path_frompathname((dir.string() + "/").c_str(), &id, file);
        return id;
    }
};

Setup &setup()
{
    // Built on the first call, which main makes after JUCE is initialised, and destroyed at exit.
    static Setup s;
    return s;
}

// Filter callback that accepts every entry, so the palette's content depends on the catalogue's
// size alone.
long keepAll(void *, symbol *, symbol *, t_atom_long, symbol *) { return 1; }

void BM_IconPaletteVisiblePaint(benchmark::State &state)
{
    Setup &s = setup();
    // The previous catalogue is dropped first, so the run with 2,000 entries doesn't also hold the
    // 100 of the run before.
    kiv::objdata::unload();
    kiv::objdata::load(s.catalogue(int(state.range(0))), {});
    t_object *box = newobject_sprintf(s.patcher, "@kivclass iconpalette @patching_rect 0 0 548 400");
    t_object *x = jbox_get_object(box);
    object_method(x, gensym("performfilter"), reinterpret_cast<void *>(&keepAll), nullptr, t_atom_long(0),
                  t_atom_long(0), nullptr);
    {
        // The component lives in an inner scope so that it is gone before the box is freed, and
        // forgetBox cuts its tie to the box first.
        kiv::iconpalette::IconPaletteComponent c(x);
        c.setSize(548, 400);
        juce::Image img(juce::Image::ARGB, 548, 400, true);
        for (auto _ : state) {
            // Painting into an image needs no window. A new Graphics for each pass starts with the
            // whole image as its clip.
            juce::Graphics g(img);
            c.paintEntireComponent(g, true);
        }
        c.forgetBox();
    }
    object_free(box);
}
BENCHMARK(BM_IconPaletteVisiblePaint)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_ObjectPaletteShowCategory(benchmark::State &state)
{
    const int n = int(state.range(0));
    t_object *palette = objectpalette_new();
    auto *x = kiv::palette::asPalette(palette);
    std::vector<t_dictionary *> entries;
    for (int i = 0; i < n; ++i) {
        t_dictionary *e = dictionary_new();
        dictionary_appendsym(e, gensym("palette_action"), gensym(("object" + std::to_string(i)).c_str()));
        // Pictures repeat after 30: object 31 shows icon1.svg, so 300 icons still use only 30
        // files.
        dictionary_appendsym(e, gensym("pic"), gensym(("icon" + std::to_string(i % 30) + ".svg").c_str()));
        entries.push_back(e);
    }
    objectpalette_append(palette, long(entries.size()), entries.data());
    // The palette is as large as its icons need: every one is a made box.
    x->rect = {0, 0, 1200, 1200};
    kiv::palette::makePatcher(x);
    for (auto _ : state)
        kiv::palette::showCategory(x, gensym("All"));
    // Checked once after the loop: a palette that dropped icons would look faster than it is.
    if (x->shown->size() != size_t(n))
        state.SkipWithError("not every icon was shown");
    // The palette goes before the dictionaries it was given, which this function made and frees
    // itself.
    object_free(palette);
    for (t_dictionary *e : entries)
        object_free(e);
}
BENCHMARK(BM_ObjectPaletteShowCategory)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    setup();
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    auto line = [](const char *what, double v, const char *goal, bool ok) {
        std::printf("%-52s %8.3f  (goal %s)%s\n", what, v, goal, ok ? "" : "  OVER");
    };
    // The names must match the registered ones, with the argument added after a slash.
    const double p100 = reporter.timeOf("BM_IconPaletteVisiblePaint/100"),
                 p2000 = reporter.timeOf("BM_IconPaletteVisiblePaint/2000");
    const double s30 = reporter.timeOf("BM_ObjectPaletteShowCategory/30"),
                 s300 = reporter.timeOf("BM_ObjectPaletteShowCategory/300");
    std::printf("\n");
    // A command-line filter can leave a case without a time, so a ratio is printed only when both
    // are there. 50 us and 65 us give 1.3, which is marked OVER but doesn't change the exit code.
    if (p100 > 0 && p2000 > 0)
        line("visible paint with 2,000 icons against 100, x", p2000 / p100, "<= 1.2", p2000 / p100 <= 1.2);
    if (s30 > 0 && s300 > 0)
        line("a 300-icon category shown against a 30-icon one, x", s300 / s30, "<= 12", s300 / s30 <= 12);
    return 0;
}
