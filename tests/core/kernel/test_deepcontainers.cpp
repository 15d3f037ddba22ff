// Containers nested far deeper than a stack could hold one frame per level
// are freed whole, on a thread with a small stack, by any way of freeing them,
// and written as JSON and read back there.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "core/kernel/dictionary_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

constexpr long kDepth = 200000;

// Wraps `inner` in one more container of the kind.
enum class Kind { Array, Dictionary, Table, Mixed };

t_object *wrap(Kind kind, long level, t_object *inner)
{
    if (kind == Kind::Mixed)
        kind = level % 3 == 0 ? Kind::Array : level % 3 == 1 ? Kind::Dictionary : Kind::Table;
    switch (kind) {
    case Kind::Array: {
        t_atom a[2];
        atom_setlong(a, level);
        atom_setobj(a + 1, inner);
        t_atomarray *x = atomarray_new(2, a);
        atomarray_flags(x, ATOMARRAY_FLAG_FREECHILDREN);
        return &x->ob;
    }
    case Kind::Dictionary: {
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("level"), level);
        dictionary_appendobject(d, gensym("inner"), inner);
        return &d->d_obj;
    }
    default: {
        t_hashtab *t = hashtab_new(0);
        hashtab_store(t, gensym("inner"), inner);
        return reinterpret_cast<t_object *>(t);
    }
    }
}

// Runs fn on a thread whose stack is 256 KB: a recursive free of the
// values below would need hundreds of megabytes.
void onSmallStack(const std::function<void()> &fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    auto call = [](void *p) -> void * {
        (*static_cast<const std::function<void()> *>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, call, const_cast<std::function<void()> *>(&fn)), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(DeepContainers, NestedFarBelowTheStackAreFreedWhole)
{
    obex_init();
    const struct {
        Kind kind;
        const char *name;
    } cases[] = {
        {Kind::Array, "arrays"}, {Kind::Dictionary, "dictionaries"}, {Kind::Table, "tables"}, {Kind::Mixed, "mixed"},
    };
    for (const auto &c : cases) {
        // Innermost: an object whose free is counted, so the whole chain is seen to go.
        kivtest::countedFrees() = 0;
        const long dictionaries = dictionary_live_count();
        t_object *o = kivtest::newCountedObject();
        // Built on this thread, in a dictionary the way a file's value is held.
        for (long i = 0; i < kDepth; i++)
            o = wrap(c.kind, i, o);
        t_dictionary *holder = dictionary_new();
        dictionary_appendobject(holder, gensym("value"), o);
        onSmallStack([&] { object_free(holder); });
        EXPECT_EQ(kivtest::countedFrees(), 1) << c.name;
        EXPECT_EQ(dictionary_live_count(), dictionaries) << c.name;
    }
}

std::string jsonOf(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    std::string s(*w->output, size_t(w->length));
    object_free(w);
    return s;
}

TEST(DeepContainers, NestedFarBelowTheStackAreWrittenAndReadBack)
{
    obex_init();
    for (Kind kind : {Kind::Array, Kind::Dictionary, Kind::Mixed}) {
        t_atom a;
        atom_setlong(&a, -1);
        t_object *o = &atomarray_new(1, &a)->ob;
        atomarray_flags(reinterpret_cast<t_atomarray *>(o), ATOMARRAY_FLAG_FREECHILDREN);
        for (long i = 0; i < kDepth; i++)
            o = wrap(kind == Kind::Mixed && i % 3 == 2 ? Kind::Array : kind, i, o);
        t_dictionary *holder = dictionary_new();
        dictionary_appendobject(holder, gensym("value"), o);
        std::string text, again;
        long parsed = -1;
        onSmallStack([&] {
            text = jsonOf(holder);
            t_jsonreader *r = jsonreader_new();
            t_atom back;
            parsed = long(jsonreader_parse(r, text.c_str(), &back));
            if (parsed == 0 && back.a_type == A_OBJ) {
                again = jsonOf(reinterpret_cast<t_dictionary *>(back.a_w.w_obj));
                object_free(back.a_w.w_obj);
            }
            object_free(r);
            object_free(holder);
        });
        EXPECT_EQ(parsed, 0);
        EXPECT_GT(text.size(), size_t(kDepth) * 4);
        EXPECT_TRUE(text == again) << "the text read back writes differently";
    }
}

// A dictionary that holds itself, however deep down, is written once and
// its repeat as null, instead of filling memory.
TEST(DeepContainers, AContainerHoldingItselfIsWrittenOnce)
{
    obex_init();
    t_dictionary *top = dictionary_new();
    t_dictionary *d = top;
    for (int i = 0; i < 300; i++) {
        t_dictionary *inner = dictionary_new();
        dictionary_appendobject(d, gensym("inner"), &inner->d_obj);
        d = inner;
    }
    dictionary_appendobject(d, gensym("loop"), &top->d_obj);
    const std::string text = jsonOf(top);
    EXPECT_NE(text.find("\"loop\" : null"), std::string::npos);
    EXPECT_EQ(text.find("\"loop\" : {"), std::string::npos);
    dictionary_chuckentry(d, gensym("loop"));
    object_free(top);
}

} // namespace

} // namespace KIV_TEST_UNIT
