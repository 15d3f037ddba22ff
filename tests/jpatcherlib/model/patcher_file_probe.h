// Test classes and helpers for tests that load whole patcher files: an adder
// ("NAME N": an int in, the int plus N out) and a recorder ("NAME TAG": logs
// "TAG:value" for every int), registered under names each test chooses.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace patcherprobe {

struct Adder {
    t_object ob;
    t_atom_long n;
    t_outlet *out;
};

struct Recorder {
    t_object ob;
    symbol *tag;
};

// One pair of classes and one log per Tag, so test files sharing an executable
// keep their classes apart.
template <int Tag>
struct Probe {
    static inline t_class *adder = nullptr;
    static inline t_class *recorder = nullptr;
    static std::vector<std::string> &received()
    {
        static std::vector<std::string> log;
        return log;
    }
    static void *adder_new(symbol *, long argc, t_atom *argv)
    {
        auto *x = static_cast<Adder *>(object_alloc(adder));
        if (x) {
            x->n = argc > 0 ? atom_getlong(argv) : 0;
            x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
        }
        return x;
    }
    static void adder_int(Adder *x, t_atom_long v) { outlet_int(x->out, v + x->n); }
    static void *recorder_new(symbol *, long argc, t_atom *argv)
    {
        auto *x = static_cast<Recorder *>(object_alloc(recorder));
        if (x)
            x->tag = argc > 0 ? atom_getsym(argv) : gensym("");
        return x;
    }
    static void recorder_int(Recorder *x, t_atom_long v)
    {
        received().push_back(std::string(x->tag->name) + ":" + std::to_string(v));
    }
    static void registerAs(const char *adderName, const char *recorderName)
    {
        using kiv::objsys::as_method;
        if (adder)
            return;
        adder = class_new(adderName, as_method(adder_new), nullptr, sizeof(Adder), nullptr, A_GIMME, 0);
        class_addmethod(adder, as_method(adder_int), "int", A_LONG, 0);
        class_register(CLASS_BOX, adder);
        recorder = class_new(recorderName, as_method(recorder_new), nullptr, sizeof(Recorder), nullptr, A_GIMME, 0);
        class_addmethod(recorder, as_method(recorder_int), "int", A_LONG, 0);
        class_register(CLASS_BOX, recorder);
    }
};

// The classes a patcher file needs, as start-up makes them.
inline bool initPatcherModel()
{
    obex_init();
    if (qnew_init() != 0)
        return false;
    jsonreader_initclass();
    jpatcher_initclass();
    jbogus_initclass();
    jnewobj_initclass();
    jinlet_initclass();
    joutlet_initclass();
    jpatchline_initclass();
    return true;
}

// A new dictionary from JSON text; text that does not parse fails the test.
inline t_dictionary *dictFromJson(const std::string &json)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(dictionary_deserializeblob(d, static_cast<long>(json.size()), json.c_str()), KERNEL_ERR_NONE);
    return d;
}

// The JSON text the writer makes of a dictionary.
inline std::string dictToJson(t_dictionary *d)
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

// The JSON text of what a patcher writes of itself.
inline std::string patcherJson(t_object *p)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(jpatcher_appendtodictionary(p, d), 0);
    std::string text = dictToJson(d);
    object_free(d);
    return text;
}

// A new patcher made from the JSON text of a patcher dictionary.
inline t_object *patcherFromJson(const std::string &json)
{
    t_dictionary *d = dictFromJson(json);
    t_atom a;
    atom_setobj(&a, d);
    t_object *p = jpatcher_new(gensym("jpatcher"), 1, &a);
    object_free(d);
    return p;
}

// The patchers a test made, freed newest first (a patcher made inside
// another goes before it).
struct Patchers : std::vector<t_object *> {
    // A patcher from JSON text (see patcherFromJson), kept.
    t_object *load(const std::string &json)
    {
        t_object *p = patcherFromJson(json);
        if (p)
            push_back(p);
        return p;
    }
    void freeAll()
    {
        for (auto it = rbegin(); it != rend(); ++it)
            object_free(*it);
        clear();
    }
};

// Fills a patcher from the JSON text of a patcher dictionary.
inline void fillFromJson(t_object *patcher, const std::string &json)
{
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(dictionary_deserializeblob(d, static_cast<long>(json.size()), json.c_str()), KERNEL_ERR_NONE);
    EXPECT_EQ(jpatcher_fromdictionary(patcher, d), 0);
    object_free(d);
}

inline std::string fixtureDir() { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers"; }

inline std::string readFixture(const char *name)
{
    std::ifstream in(fixtureDir() + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The boxes of a patcher, newest first.
inline std::vector<t_object *> boxesOf(t_object *patcher)
{
    std::vector<t_object *> out;
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(patcher, &n, &boxes) == 0 && boxes) {
        for (long i = 0; i < n; i++)
            out.push_back(static_cast<t_object *>(atom_getobj(boxes + i)));
        sysmem_freeptr(boxes);
    }
    return out;
}

inline t_object *boxWithId(t_object *patcher, const char *id)
{
    for (t_object *b : boxesOf(patcher))
        if (jbox_get_id(b) == gensym(id))
            return b;
    return nullptr;
}

// The object inside the box with that id; null when there is none.
inline t_object *objectWithId(t_object *patcher, const char *id)
{
    t_object *b = boxWithId(patcher, id);
    return b ? jbox_getobject(b) : nullptr;
}

} // namespace patcherprobe
