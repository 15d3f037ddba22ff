// The preset box: recalling a slot of 500 objects (goal: under 0.5 ms), and
// writing and reading a 2,048-slot preset file against writing and reading a
// plain dictionary of the same atoms (goal: at most twice as long).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_patcher.h"
#include "bench/bench_util.h"
#include "kiv/atom.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/path.h"
#include "kiv/preset.h"
#include "kiv/symbol.h"

namespace {

using kiv::objsys::as_method;

// A box whose state is one integer.
struct Knob {
    // Has to stay the first member: the object system and setKnobs treat a pointer to the object
    // as a pointer to the Knob.
    t_object ob;
    t_atom_long v;
};
t_class *s_knob = nullptr;
void *knob_new(symbol *, long, t_atom *) { return object_alloc(s_knob); }
void knob_int(Knob *x, t_atom_long v) { x->v = v; }
void knob_preset(Knob *x) { preset_int(&x->ob, x->v); }

void setUp()
{
    kivbench::initPatcherModel("kivbench_pass");
    jsonwriter_initclass();
    fileformat_init();
    jpreset_initclass();
    // setUp is called by more than one benchmark, so the class is made and registered only the
    // first time.
    if (!s_knob) {
        // sizeof(Knob) makes object_alloc leave room for v. A_GIMME matches the symbol, count and
        // atoms that knob_new takes, and there is no free method because a Knob owns nothing.
        s_knob = class_new("kivbench_knob", as_method(knob_new), nullptr, sizeof(Knob), nullptr, A_GIMME, 0);
        class_addmethod(s_knob, as_method(knob_int), "int", A_LONG, 0);
        class_addmethod(s_knob, as_method(knob_preset), "preset", 0);
        class_register(CLASS_BOX, s_knob);
    }
}

// A patcher of n knobs, each on the preset box's include outlet.
t_object *knobPatcher(int n)
{
    std::string s = R"({"boxes":[{"box":{"kivclass":"preset","id":"pr","patching_rect":[0,0,100,40]}})";
    // The preset box is already in the list, so each knob can start with a comma. The ids run k0,
    // k1, k2 and so on, and the patch lines below refer to them.
    for (int i = 0; i < n; ++i)
        s += R"(,{"box":{"kivclass":"newobj","id":"k)" + std::to_string(i) + R"(","text":"kivbench_knob"}})";
    s += R"(],"lines":[)";
    // Here nothing precedes the first entry, so the comma is left out for i = 0. Each line runs
    // from outlet 0 of "pr" to inlet 0 of its knob.
    for (int i = 0; i < n; ++i)
        s += std::string(i ? "," : "") + R"({"patchline":{"source":["pr",0],"destination":["k)" + std::to_string(i) +
             R"(",0]}})";
    s += "]}";
    t_dictionary *d = dictionary_new();
    dictionary_deserializeblob(d, long(s.size()), s.c_str());
    t_atom a;
    atom_setobj(&a, d);
    t_object *p = jpatcher_new(gensym("jpatcher"), 1, &a);
    // The dictionary was only the description to build from and is released here; the patcher goes
    // to the caller, who frees it.
    object_free(d);
    return p;
}

// Finds the box by the id that knobPatcher wrote. Symbols are interned, so comparing pointers
// compares names.
t_object *presetOf(t_object *p)
{
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (jbox_get_id(b) == gensym("pr"))
            return b;
    return nullptr;
}

void setKnobs(t_object *p, t_atom_long base)
{
    t_atom_long i = 0;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_getobject(b);
        // Only knobs are written and only they advance i, so the preset box leaves no gap: base
        // 3000 with four knobs gives 3000 to 3003. The values are set directly, without sending a
        // message.
        if (o && object_class(o) == s_knob)
            reinterpret_cast<Knob *>(o)->v = base + i++;
    }
}

void BM_PresetRecall500(benchmark::State &state)
{
    setUp();
    t_object *p = knobPatcher(500);
    t_object *pr = presetOf(p);
    // The values start at 1,099,511,627,776, too large for 32 bits. The cast comes before the
    // shift because shifting a 32-bit int by 40 is undefined.
    setKnobs(p, t_atom_long(1) << 40);
    // The slot has to be filled before the loop, which then recalls this one slot again and again.
    jpreset_store(pr, 1);
    for (auto _ : state)
        jpreset_execute(pr, 1);
    object_free(p);
}
// main prints this figure as microseconds without converting it, so the unit here and the text
// there have to agree.
BENCHMARK(BM_PresetRecall500)->Unit(benchmark::kMicrosecond);

const std::string &folder()
{
    // Made once per process and then shared by both file benchmarks. mkdtemp replaces the X's in
    // place, so the template has to be a writable array; when it fails, /tmp itself is used.
    static const std::string dir = [] {
        char templ[] = "/tmp/kivbench-preset-XXXXXX";
        const char *d = mkdtemp(templ);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// 2,048 slots of a preset box with 4 knobs, and the atoms of its saved form.
struct Files {
    t_object *patcher = nullptr;
    t_object *preset = nullptr;
    t_dictionary *plain = nullptr;
};

Files &files()
{
    // Built on the first call and kept until the program ends. Both benchmarks call files() before
    // their loops, so filling the slots is not timed.
    static Files f = [] {
        setUp();
        Files r;
        r.patcher = knobPatcher(4);
        r.preset = presetOf(r.patcher);
        for (t_atom_long n = 1; n <= JPRESET_MAXSLOT; ++n) {
            // Slots count from 1. Slot 2 stores 2000 to 2003 and slot 3 stores 3000 to 3003, so no
            // two slots hold the same values.
            setKnobs(r.patcher, n * 1000);
            jpreset_store(r.preset, n);
        }
        // The same atoms in a plain dictionary: one key per slot.
        t_dictionary *saved = dictionary_new();
        jpreset_jsave(r.preset, saved);
        long ac = 0;
        t_atom *av = nullptr;
        r.plain = dictionary_new();
        if (dictionary_getatoms(saved, gensym("preset_data"), &ac, &av) == KERNEL_ERR_NONE) {
            for (long i = 0; i < ac; ++i) {
                // Each atom of "preset_data" refers to a dictionary for one slot, with its number
                // and its data.
                auto *slot = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
                long dc = 0;
                t_atom *dv = nullptr;
                t_atom_long number = 0;
                dictionary_getlong(slot, gensym("number"), &number);
                dictionary_getatoms(slot, gensym("data"), &dc, &dv);
                // The slot number makes the key unique: slot 12 goes under "s12". A repeated key
                // would not give one entry per slot.
                dictionary_appendatoms(r.plain, gensym(("s" + std::to_string(number)).c_str()), dc, dv);
            }
        }
        object_free(saved);
        return r;
    }();
    return f;
}

void BM_PresetFileWriteRead2048(benchmark::State &state)
{
    Files &f = files();
    const std::string file = folder() + "/bench.kivpresets";
    t_atom a;
    atom_setsym(&a, gensym(file.c_str()));
    for (auto _ : state) {
        object_method_typed(f.preset, gensym("write"), 1, &a, nullptr);
        // Reads back what was just written, so each pass works on the same slots.
        object_method_typed(f.preset, gensym("read"), 1, &a, nullptr);
    }
}
BENCHMARK(BM_PresetFileWriteRead2048)->Unit(benchmark::kMillisecond);

void BM_PlainDictionaryWriteRead2048(benchmark::State &state)
{
    Files &f = files();
    const std::string file = folder() + "/plain.json";
    for (auto _ : state) {
        dictionary_write(f.plain, file.c_str(), 0);
        t_dictionary *d = nullptr;
        dictionary_read(file.c_str(), 0, &d);
        if (!d)
            continue;
        // Read means the atoms taken out, as the preset box takes its slots.
        long nk = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(d, &nk, &keys);
        for (long i = 0; i < nk; ++i) {
            long ac = 0;
            t_atom *av = nullptr;
            dictionary_getatoms(d, keys[i], &ac, &av);
            benchmark::DoNotOptimize(av);
        }
        // The key array is separate from the dictionary and is given back while the dictionary
        // still exists.
        if (keys)
            dictionary_freekeys(d, nk, keys);
        object_free(d);
    }
}
BENCHMARK(BM_PlainDictionaryWriteRead2048)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    const double recall = reporter.timeOf("BM_PresetRecall500");
    if (recall >= 0)
        std::printf("recall of 500 objects: %.1f us (goal: under 500 us)\n", recall);
    const double preset = reporter.timeOf("BM_PresetFileWriteRead2048");
    const double plain = reporter.timeOf("BM_PlainDictionaryWriteRead2048");
    // Both figures have to be present, and plain is the divisor. The ratio needs no conversion
    // because both benchmarks report milliseconds.
    if (preset > 0 && plain > 0)
        std::printf("2,048-slot preset file: %.2f ms, plain dictionary: %.2f ms, ratio %.2f (goal: at most 2)\n",
                    preset, plain, preset / plain);
    return 0;
}
