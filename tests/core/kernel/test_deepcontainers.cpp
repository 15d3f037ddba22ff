// Containers nested far deeper than a stack could hold one frame per level
// are freed whole, on a thread with a small stack, by any way of freeing them.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "core/kernel/dictionary_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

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

} // namespace
