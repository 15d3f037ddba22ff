// The preset-file case of the fuzz targets (see fuzzcases.h): the input is a
// ".kivpresets" file read by a preset box, whose slots are then turned into
// objects, recalled and saved; saving what the save restores must give the
// same again.
#include "fuzzcases.h"

#include <cstdio>
#include <string>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preset.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/objsys_internal.h"

namespace kivfuzz {

namespace case_presets {

// Recalled messages land here and go no further: a recall may name any
// selector with any arguments.
struct Target {
    // The header has to come first, since the kernel handles the target as a plain t_object.
    t_object ob;
    long heard;
};
t_class *s_target = nullptr;

// Gives null until setUp has stored the class.
void *target_new(symbol *, long, t_atom *) { return s_target ? object_alloc(s_target) : nullptr; }
void target_any(Target *x, symbol *, long, t_atom *) { x->heard++; }
// "int" is registered with A_LONG and so gets a bare number, not a selector with atoms; that is
// why it needs a function of its own.
void target_int(Target *x, t_atom_long) { x->heard++; }

t_object *s_patcher = nullptr;
t_object *s_preset = nullptr;

// Runs its body once. The target class is registered before the patcher is made, since two of the
// boxes name it, and the preset box is then found by its id "pr".
void setUp()
{
    if (s_patcher)
        return;
    using kiv::objsys::as_method;
    s_target = class_new("kivfuzz_presettarget", as_method(target_new), nullptr, sizeof(Target), nullptr, A_GIMME,
                         0);
    class_addmethod(s_target, as_method(target_any), "anything", A_GIMME, 0);
    class_addmethod(s_target, as_method(target_any), "list", A_GIMME, 0);
    class_addmethod(s_target, as_method(target_int), "int", A_LONG, 0);
    class_register(CLASS_BOX, s_target);
    const char *json = R"({"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivfuzz_presettarget"}},
        {"box":{"kivclass":"newobj","id":"obj-2","text":"kivfuzz_presettarget"}},
        {"box":{"kivclass":"preset","id":"pr","patching_rect":[0,0,100,40]}}],"lines":[]})";
    t_dictionary *d = dictionary_new();
    dictionary_deserializeblob(d, long(std::string(json).size()), json);
    t_atom a;
    atom_setobj(&a, d);
    s_patcher = jpatcher_new(gensym("jpatcher"), 1, &a);
    object_free(d);
    // If the patcher was not made, the loop has nothing to visit and the check after it reports
    // the failure.
    for (t_object *b = s_patcher ? jpatcher_get_firstobject(s_patcher) : nullptr; b; b = jbox_get_nextobject(b))
        if (jbox_get_id(b) == gensym("pr"))
            s_preset = b;
    if (!s_preset)
        fail("the preset box was not made");
}

// The dictionary as JSON text, or an empty string if a step of the writing fails. The text is
// copied out before the writer is freed.
std::string savedText(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    t_handle out = nullptr;
    std::string text;
    if (w && jsonwriter_writedictionary(w, d) == 0 && jsonwriter_getoutput(w, &out) == 0 && out)
        text = *out;
    if (w)
        object_free(w);
    return text;
}

// The box's slots as "jsave" writes them.
t_dictionary *saveNow()
{
    // The caller owns the dictionary returned and has to free it.
    t_dictionary *d = dictionary_new();
    jpreset_jsave(s_preset, d);
    return d;
}

int run(const uint8_t *data, size_t size)
{
    setUp();
    const std::string file = scratch() + "/fuzz.kivpresets";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // The box is shared by all inputs, so slots left by the previous one are cleared before this
    // file is read.
    object_method(s_preset, gensym("clearall"));
    t_atom a;
    atom_setsym(&a, gensym(file.c_str()));
    object_method_typed(s_preset, gensym("read"), 1, &a, nullptr);
    const long count = jpreset_getslotcount(s_preset);
    if (count > JPRESET_MAXSLOT)
        fail("more slots than a preset box takes");
    // Slots are numbered from 1, and a number up to the count may be empty, so each is asked for
    // before it is recalled.
    for (long n = 1; n <= count; ++n)
        if (jpreset_isstored(s_preset, n))
            jpreset_execute(s_preset, n);

    // Save, restore what was saved, save again: the same both times.
    t_dictionary *first = saveNow();
    // The first save is turned into text before the box is cleared. The dictionary itself is kept
    // until both saves are done, because the atoms restored below come from it.
    const std::string one = savedText(first);
    object_method(s_preset, gensym("clearall"));
    long ac = 0;
    t_atom *av = nullptr;
    // Without saved slots nothing is set and the box stays cleared; the second save must then
    // match the first just the same.
    if (dictionary_getatoms(first, gensym("preset_data"), &ac, &av) == KERNEL_ERR_NONE && ac > 0)
        object_attr_setvalueof(s_preset, gensym("preset_data"), ac, av);
    // The load bang follows the attribute and comes before the second save, so that save shows the
    // box after the whole restore.
    jpreset_loadbang(s_preset);
    t_dictionary *second = saveNow();
    const std::string two = savedText(second);
    object_free(first);
    object_free(second);
    if (one != two) {
        // Both texts are printed before failing, so that the slot that changed can be found by
        // comparing them.
        std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", one.c_str(), two.c_str());
        fail("restoring saved slots and saving again changes them");
    }
    std::remove(file.c_str());
    return 0;
}

} // namespace case_presets

int runPresets(const uint8_t *data, size_t size) { return case_presets::run(data, size); }

} // namespace kivfuzz
