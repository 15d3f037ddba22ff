// Argument dictionaries handed to the constructors of dictionary-argument
// classes, and the class prototypes they start from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/kernel/dictionary_internal.h"
#include "kiv/argdict.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "tests/core/kernel/attr_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using attrtest::L;
using attrtest::O;
using attrtest::S;

symbol *K(const char *s) { return gensym(s); }

struct Thing {
    t_object ob;
    t_atom_long size;
    symbol *name;
    t_atom_long plain;
};

// What the last constructor call saw.
struct Seen {
    t_dictionary *given = nullptr; // the dictionary pointer it was handed
    t_dictionary *copy = nullptr;  // a copy of its contents at that moment
    t_object *poundD = nullptr;    // the thing of "#D" during the call
    long stdargsCount = -1;        // atoms "stdargs" was given, -1 when not called
    void reset()
    {
        if (copy)
            object_free(copy);
        *this = Seen{};
    }
};
Seen &seen()
{
    static Seen s;
    return s;
}

// What the constructor does with the dictionary it is lent.
enum class Use { Read, Keep, Free };
Use g_use = Use::Read;
t_dictionary *g_kept = nullptr;

t_class *s_plain = nullptr, *s_all = nullptr, *s_ui = nullptr, *s_bare = nullptr;

void *thing_new(symbol *s, long ac, t_atom *av)
{
    if (ac != 1 || !av || !atomisdictionary(av))
        return nullptr;
    auto *d = reinterpret_cast<t_dictionary *>(atom_getobj(av));
    Seen &w = seen();
    if (w.copy)
        object_free(w.copy);
    w.given = d;
    w.copy = dictionary_clone(d);
    w.poundD = K("#D")->thing;
    if (g_use == Use::Keep) {
        object_retain(&d->d_obj);
        g_kept = d;
    } else if (g_use == Use::Free) {
        object_free(d); // not its to free: must not lead to a second free
    }
    t_class *c = class_findbyname(CLASS_NOBOX, s);
    return c ? object_alloc(c) : nullptr;
}

kernel_err thing_stdargs(t_dictionary *d, symbol *, long ac, t_atom *av)
{
    seen().stdargsCount = ac;
    if (ac > 0)
        dictionary_appendatoms(d, K("positional"), ac, av);
    return KERNEL_ERR_NONE;
}

t_class *makeClass(const char *name, long flags, bool withStdargs, bool withDefaults)
{
    t_class *c = class_new(name, reinterpret_cast<method>(thing_new), nullptr, sizeof(Thing), nullptr, A_GIMME, 0);
    c->c_flags |= class_flag_dictionary_args | flags;
    if (withStdargs)
        class_addmethod(c, reinterpret_cast<method>(thing_stdargs), "stdargs", A_CANT, 0);
    class_addattr(c, attr_offset_new("size", K("long"), 0, nullptr, nullptr, offsetof(Thing, size)));
    class_addattr(c, attr_offset_new("name", K("symbol"), 0, nullptr, nullptr, offsetof(Thing, name)));
    class_addattr(c, attr_offset_new("plain", K("long"), 0, nullptr, nullptr, offsetof(Thing, plain)));
    if (withDefaults) {
        class_attr_addattr_parse(c, "size", "default", K("long"), 0, "7");
        class_attr_addattr_parse(c, "name", "defaultname", K("symbol"), 0, "foo");
    }
    class_register(CLASS_NOBOX, c);
    return c;
}

// A patcher stand-in that may answer an overridden prototype.
struct Patcher {
    t_object ob;
    t_dictionary *overridden;
};
t_class *s_patcher = nullptr;
void *patcher_getoverriddenprototype(Patcher *x, t_class *) { return x->overridden; }

class ArgDict : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        attr_init();
        if (!s_plain) {
            s_plain = makeClass("argdict_thing", 0, true, true);
            s_all = makeClass("argdict_thing_all", class_flag_stdargs_all, true, true);
            s_ui = makeClass("argdict_thing_ui", class_flag_ui, false, true);
            s_bare = makeClass("argdict_thing_bare", 0, false, false);
            s_patcher = class_new("argdict_patcher", nullptr, nullptr, sizeof(Patcher), nullptr, 0);
            class_addmethod(s_patcher, reinterpret_cast<method>(patcher_getoverriddenprototype),
                            "getoverriddenprototype", A_CANT, 0);
            class_register(CLASS_NOBOX, s_patcher);
        }
        savedP = K("#P")->thing;
        savedD = K("#D")->thing;
        K("#P")->thing = nullptr;
        seen().reset();
        g_use = Use::Read;
        g_kept = nullptr;
        live = dictionary_live_count();
    }
    void TearDown() override
    {
        seen().reset();
        K("#P")->thing = savedP;
        K("#D")->thing = savedD;
        EXPECT_EQ(dictionary_live_count(), live) << "dictionaries leaked or freed twice";
    }
    t_object *make(const char *cls, std::vector<t_atom> args, long flags = 0)
    {
        return static_cast<t_object *>(
            object_new_typed_flags(CLASS_NOBOX, K(cls), (long)args.size(), args.data(), flags));
    }
    // A dictionary's entries as "key=v v; key=v", keys sorted.
    static std::string text(t_dictionary *d)
    {
        std::string out;
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(d, &n, &keys);
        std::sort(keys, keys + n, [](symbol *a, symbol *b) { return std::string(a->name) < b->name; });
        for (long i = 0; i < n; i++) {
            long ac = 0;
            t_atom *av = nullptr;
            dictionary_getatoms(d, keys[i], &ac, &av);
            out += (i ? "; " : "") + std::string(keys[i]->name) + "=";
            for (long j = 0; j < ac; j++) {
                if (j)
                    out += ' ';
                if (av[j].a_type == A_LONG)
                    out += std::to_string(av[j].a_w.w_long);
                else if (av[j].a_type == A_SYM)
                    out += av[j].a_w.w_sym->name;
                else
                    out += "<obj>";
            }
        }
        dictionary_freekeys(d, n, keys);
        return out;
    }
    t_object *savedP = nullptr, *savedD = nullptr;
    long live = 0;
};

TEST_F(ArgDict, RegistrationBuildsThePrototypeFromAttributeDefaults)
{
    t_dictionary *p = class_cloneprototype(s_plain);
    ASSERT_NE(p, nullptr);
    // Only attributes with "default" or "defaultname" take part.
    EXPECT_EQ(dictionary_getentrycount(p), 2);
    t_atom_long size = 0;
    symbol *name = nullptr;
    EXPECT_EQ(dictionary_getlong(p, K("size"), &size), 0);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(dictionary_getsym(p, K("name"), &name), 0);
    EXPECT_EQ(name, K("foo"));
    EXPECT_FALSE(dictionary_hasentry(p, K("plain")));

    // Each clone is the caller's own: changing one leaves the next intact.
    dictionary_appendlong(p, K("size"), 99);
    t_dictionary *q = class_cloneprototype(s_plain);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(dictionary_getlong(q, K("size"), &size), 0);
    EXPECT_EQ(size, 7);
    object_free(p);
    object_free(q);

    t_dictionary *e = class_cloneprototype(s_bare);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dictionary_getentrycount(e), 0);
    object_free(e);
    EXPECT_EQ(class_cloneprototype(nullptr), nullptr);
}

// Plain atoms: a fresh dictionary from the prototype, "stdargs" with the
// positional atoms, then the @attribute runs; freed once the constructor is
// done.
TEST_F(ArgDict, PlainAtomsBuildAFreshDictionary)
{
    struct Case {
        const char *cls;
        std::vector<t_atom> args;
        long flags;
        long stdargs;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"argdict_thing", {}, 0, -1, "name=foo; size=7"},
        {"argdict_thing", {L(1), S("two")}, 0, 2, "name=foo; positional=1 two; size=7"},
        {"argdict_thing", {L(1), S("@size"), L(9), S("@plain"), L(3), L(4)}, 0, 1,
         "name=foo; plain=3 4; positional=1; size=9"},
        {"argdict_thing", {S("@name"), S("bar")}, 0, 0, "name=bar; size=7"},
        {"argdict_thing", {L(1), S("@size"), L(9)}, 2, 3, "name=foo; positional=1 @size 9; size=9"},
        {"argdict_thing_all", {L(1), S("@size"), L(9)}, 0, 3, "name=foo; positional=1 @size 9; size=9"},
        {"argdict_thing_ui", {L(5), S("@size"), L(2)}, 0, -1, "name=foo; size=2"},
        {"argdict_thing_bare", {S("@plain"), L(8)}, 0, -1, "plain=8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " -> " + c.expect);
        seen().reset();
        long before = dictionary_live_count();
        t_object *x = make(c.cls, c.args, c.flags);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(seen().copy, nullptr);
        EXPECT_EQ(text(seen().copy), c.expect);
        EXPECT_EQ(seen().stdargsCount, c.stdargs);
        // The one made for the call is gone (the copy above is ours).
        EXPECT_EQ(dictionary_live_count(), before + 1);
        object_free(x);
    }
}

TEST_F(ArgDict, AGivenDictionaryIsUsedGetsDefaultsAndIsNotFreed)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, K("name"), K("mine"));
    t_object *x = make("argdict_thing", {O(d), L(4), S("@plain"), L(6)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(seen().given, d);
    EXPECT_EQ(seen().stdargsCount, 1); // the dictionary atom itself is not an argument
    EXPECT_EQ(text(d), "name=mine; plain=6; positional=4; size=7");
    object_free(x);
    object_free(d);
}

TEST_F(ArgDict, APatcherGivesItsOverriddenPrototypeOrIsRecorded)
{
    auto *patcher = static_cast<Patcher *>(object_alloc(s_patcher));
    ASSERT_NE(patcher, nullptr);
    K("#P")->thing = &patcher->ob;

    // No overridden prototype: the class prototype plus "#P", not owned.
    t_object *x = make("argdict_thing", {});
    ASSERT_NE(x, nullptr);
    t_object *p = nullptr;
    EXPECT_EQ(dictionary_getobject(seen().copy, K("#P"), &p), 0);
    EXPECT_EQ(p, &patcher->ob);
    object_free(x);
    EXPECT_EQ(patcher->ob.o_magic, OB_MAGIC) << "freeing the dictionary freed the patcher";

    // An overridden prototype: a copy of it, the original untouched.
    patcher->overridden = dictionary_new();
    dictionary_appendlong(patcher->overridden, K("size"), 42);
    x = make("argdict_thing", {S("@size"), L(1)});
    ASSERT_NE(x, nullptr);
    EXPECT_NE(seen().given, patcher->overridden);
    EXPECT_EQ(text(seen().copy), "size=1");
    EXPECT_EQ(text(patcher->overridden), "size=42");
    object_free(x);

    object_free(patcher->overridden);
    K("#P")->thing = nullptr;
    object_free(patcher);
}

TEST_F(ArgDict, UserInterfaceClassesSeeTheDictionaryAsPoundD)
{
    t_object *marker = static_cast<t_object *>(object_alloc(s_bare));
    K("#D")->thing = marker;
    t_object *x = make("argdict_thing_ui", {});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(seen().poundD, &seen().given->d_obj);
    EXPECT_EQ(K("#D")->thing, marker); // restored afterwards
    object_free(x);

    seen().reset();
    x = make("argdict_thing", {});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(seen().poundD, marker); // other classes leave it alone
    object_free(x);
    object_free(marker);
}

// A constructor may keep the dictionary (retaining it) or, wrongly, free
// what it was lent: the first keeps it alive, the second never leads to a
// second free (the fixture's live count checks both).
TEST_F(ArgDict, TheConstructorsUseOfTheDictionaryIsRespected)
{
    g_use = Use::Keep;
    t_object *x = make("argdict_thing", {L(1)});
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(g_kept, seen().given);
    EXPECT_EQ(text(g_kept), "name=foo; positional=1; size=7");
    object_free(g_kept);
    object_free(x);

    g_use = Use::Free;
    x = make("argdict_thing", {L(1)});
    ASSERT_NE(x, nullptr);
    object_free(x);
}

TEST_F(ArgDict, BuildingDirectlyTellsWhoOwnsTheResult)
{
    long made = -1;
    t_dictionary *d = object_dictionary_fromnewargs(nullptr, s_plain, 0, nullptr, 0, &made);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(made, 1);
    t_atom a = O(d);
    made = -1;
    EXPECT_EQ(object_dictionary_fromnewargs(nullptr, s_plain, 1, &a, 0, &made), d);
    EXPECT_EQ(made, 0);
    object_free(d);
    EXPECT_EQ(object_dictionary_fromnewargs(nullptr, nullptr, 0, nullptr, 0, &made), nullptr);
    EXPECT_EQ(made, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
