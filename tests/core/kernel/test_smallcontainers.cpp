/*
 * Checks three small containers: a fifo of item pointers with a set length, a map that finds
 * either of two paired pointers from the other, and an object that wraps one symbol. Symbols serve
 * as items where identity matters, since gensym gives the same pointer for the same name and a
 * pointer comparison is enough. Probe objects, each with its own number, serve where a test must
 * see whether an item was freed, because wasFreed can still be asked after the object is gone.
 * Ownership is the recurring theme: a fifo leaves its items alone until its flags are set to 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/kernel/atomarray_probe.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/obj.h"
#include "kiv/smallcontainers.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

using namespace valueprobe;

namespace {

class SmallContainers : public ::testing::Test {
protected:
    // Runs before each test, so obex_init must tolerate repeated calls in one process.
    void SetUp() override { obex_init(); }
};

symbol *sym(const char *s) { return gensym(s); }

// Symbols newest first, as names.
std::vector<std::string> names(t_fifo *f)
{
    // Reads the underlying list rather than the index getters, which refuse positions past the set
    // length; this way items beyond a shortened length still show. The items must be symbols.
    std::vector<std::string> out;
    for (long i = 0; i < fifo_getitemcount(f); i++)
        out.push_back(static_cast<symbol *>(linklist_getindex(fifo_getlist(f), i))->name);
    return out;
}

using Names = std::vector<std::string>;

TEST_F(SmallContainers, FifoKeepsTheNewestUpToItsLength)
{
    t_fifo *f = fifo_new(3);
    // The return value is the item pushed out, null while there is room. With length 3, adding d
    // to c, b, a hands back a.
    EXPECT_EQ(fifo_add(f, sym("a")), nullptr);
    fifo_add(f, sym("b"));
    fifo_add(f, sym("c"));
    EXPECT_EQ(fifo_add(f, sym("d")), sym("a"));
    EXPECT_EQ(names(f), (Names{"d", "c", "b"}));
    EXPECT_EQ(fifo_getitemcount(f), 3);
    EXPECT_EQ(fifo_getavailablespace(f), 0);

    struct Case {
        long index;
        symbol *newest, *oldest;
    };
    // The index counts from whichever end the getter names: in d, c, b, index 2 is b from the
    // newest and d from the oldest. An index equal to the count, or a negative one, gives null.
    const Case cases[] = {{0, sym("d"), sym("b")}, {2, sym("b"), sym("d")}, {3, nullptr, nullptr},
                          {-1, nullptr, nullptr}};
    for (const Case &c : cases) {
        EXPECT_EQ(fifo_getindex_newestfirst(f, c.index), c.newest) << c.index;
        EXPECT_EQ(fifo_getindex_oldestfirst(f, c.index), c.oldest) << c.index;
    }
    EXPECT_EQ(fifo_getnewest(f), sym("d"));
    EXPECT_EQ(fifo_getoldest(f), sym("b"));

    // The array is allocated by the call and belongs to the caller, who releases it with
    // sysmem_freeptr; the items in it still belong where they did.
    long n = 0;
    void **all = nullptr;
    EXPECT_EQ(fifo_getall_oldestfirst(f, &n, &all), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(all[0], sym("b"));
    EXPECT_EQ(all[2], sym("d"));
    sysmem_freeptr(all);

    EXPECT_EQ(fifo_remove_newest(f), sym("d"));
    EXPECT_EQ(fifo_remove_oldest(f), sym("b"));
    EXPECT_EQ(names(f), (Names{"c"}));
    EXPECT_EQ(fifo_remove_oldest(f), sym("c"));
    EXPECT_EQ(fifo_remove_oldest(f), nullptr);
    EXPECT_EQ(fifo_remove_newest(f), nullptr);
    object_free(f);
}

TEST_F(SmallContainers, FifoAddUnique)
{
    t_fifo *f = fifo_new(5);
    for (const char *s : {"a", "b", "c"})
        fifo_add(f, sym(s));
    // An item already in front leaves the order as it is; one further back moves up, so c, b, a
    // becomes a, c, b with the count still 3.
    EXPECT_EQ(fifo_add_unique(f, sym("c")), nullptr);
    EXPECT_EQ(names(f), (Names{"c", "b", "a"}));
    fifo_add_unique(f, sym("a"));
    EXPECT_EQ(names(f), (Names{"a", "c", "b"}));
    fifo_add_unique(f, sym("z"));
    EXPECT_EQ(names(f), (Names{"z", "a", "c", "b"}));
    EXPECT_EQ(fifo_contains(f, sym("c")), 1);
    EXPECT_EQ(fifo_contains(f, sym("q")), 0);
    object_free(f);
}

TEST_F(SmallContainers, FifoThatFreesItsItems)
{
    t_fifo *f = fifo_new(2);
    // Flags of 0 make the fifo the owner of its items, so the test must not free the probes
    // itself.
    fifo_setflags(f, 0);
    Probe *p1 = newProbe(501), *p2 = newProbe(502), *p3 = newProbe(503);
    fifo_add(f, p1);
    fifo_add(f, p2);
    // Moving an item to the front must not free it on the way.
    EXPECT_EQ(fifo_add_unique(f, p1), nullptr);
    EXPECT_FALSE(wasFreed(501));
    // The move leaves p2 as the oldest item, which is why the next add frees 502 and not 501.
    EXPECT_EQ(fifo_getnewest(f), p1);
    // The item pushed out is freed, so no pointer to it is handed back.
    EXPECT_EQ(fifo_add(f, p3), nullptr);
    EXPECT_TRUE(wasFreed(502));
    // Taking an item out of an owning fifo frees it as well, so null here does not mean the fifo
    // was empty.
    EXPECT_EQ(fifo_remove_newest(f), nullptr);
    EXPECT_TRUE(wasFreed(503));
    object_free(f);
    EXPECT_TRUE(wasFreed(501));
}

TEST_F(SmallContainers, FifoClearKeepsOrFreesItems)
{
    Probe *kept = newProbe(511);
    t_fifo *f = fifo_new(4);
    fifo_add(f, kept);
    // With the flags a new fifo starts with, clearing only drops the pointers, so the probe has to
    // be freed by hand below.
    fifo_clear(f);
    EXPECT_EQ(fifo_getitemcount(f), 0);
    EXPECT_FALSE(wasFreed(511));
    fifo_add(f, sym("x"));
    EXPECT_EQ(fifo_getitemcount(f), 1);
    object_free(f);
    EXPECT_FALSE(wasFreed(511));
    object_free(kept);

    t_fifo *g = fifo_new(4);
    fifo_setflags(g, 0);
    fifo_add(g, newProbe(512));
    fifo_clear(g);
    EXPECT_TRUE(wasFreed(512));
    object_free(g);
}

TEST_F(SmallContainers, FifoShorterLengthLeavesItemsUntilAdds)
{
    t_fifo *f = fifo_new(4);
    for (const char *s : {"a", "b", "c", "d"})
        fifo_add(f, sym(s));
    // Shortening trims nothing. Index 2 is then refused although b is still stored there, and an
    // add pushes out just one item, so the count stays at 4 instead of falling to 2.
    fifo_setlength(f, 2);
    EXPECT_EQ(fifo_getlength(f), 2);
    EXPECT_EQ(fifo_getitemcount(f), 4);
    EXPECT_EQ(fifo_getindex_newestfirst(f, 2), nullptr);
    EXPECT_EQ(fifo_add(f, sym("e")), sym("a"));
    EXPECT_EQ(names(f), (Names{"e", "d", "c", "b"}));
    object_free(f);
}

TEST_F(SmallContainers, FifoSymbolsAsAtoms)
{
    t_atom av[3];
    atom_setsym(&av[0], sym("x"));
    atom_setsym(&av[1], sym("y"));
    atom_setsym(&av[2], sym("z"));
    struct Case {
        long flags;
        Names result;
    };
    // With flags 0 the atoms are taken as listed newest first, so x ends up in front.
    // FIFO_FLAG_GIVENORDER adds them as they come, which leaves z, the last one, in front.
    const Case cases[] = {{0, {"x", "y", "z"}}, {FIFO_FLAG_GIVENORDER, {"z", "y", "x"}}};
    for (const Case &c : cases) {
        t_fifo *f = fifo_new(5);
        EXPECT_EQ(fifo_symbols_fromatoms(f, 3, av, c.flags), 0);
        EXPECT_EQ(names(f), c.result) << c.flags;
        long ac = 0;
        t_atom *out = nullptr;
        EXPECT_EQ(fifo_symbols_toatoms_newestfirst(f, &ac, &out), 0);
        ASSERT_EQ(ac, 3);
        EXPECT_EQ(std::string(atom_getsym(&out[0])->name), c.result[0]);
        sysmem_freeptr(out);
        object_free(f);
    }
    // Unique adds move repeats to the front instead of storing them twice.
    t_fifo *u = fifo_new(5);
    // Starting from y, the atoms go in from last to first: z gives z, y; the repeated y moves up
    // to give y, z; x then gives x, y, z.
    fifo_add(u, sym("y"));
    fifo_symbols_fromatoms(u, 3, av, FIFO_FLAG_UNIQUE);
    EXPECT_EQ(names(u), (Names{"x", "y", "z"}));
    object_free(u);
    // Nothing is stored for an empty fifo.
    t_fifo *e = fifo_new(5);
    long ac = 0;
    t_atom *out = nullptr;
    EXPECT_EQ(fifo_symbols_toatoms_newestfirst(e, &ac, &out), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(out, nullptr);
    object_free(e);
}

TEST_F(SmallContainers, FifoAddAtomsHoldsAnAtomArray)
{
    t_fifo *f = fifo_new(2);
    t_atom av[2];
    atom_setlong(&av[0], 1);
    atom_setlong(&av[1], 2);
    // Both atoms go in as one item, a single atomarray, not as two.
    fifo_addatoms(f, 2, av);
    auto *a = static_cast<t_atomarray *>(fifo_getnewest(f));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(atomarray_getsize(a), 2);
    // Switched just before the free so that the atomarray is released along with the fifo.
    fifo_setflags(f, 0);
    object_free(f);
}

TEST_F(SmallContainers, FifoFileThatCannotBeReadChangesNothing)
{
    t_fifo *f = fifo_new(3);
    fifo_add(f, sym("kept"));
    // A failed read gives a nonzero result and must not clear the fifo first.
    EXPECT_NE(fifo_symbols_readdictionary(f, sym("recent"), "no-such-file-anywhere.json", 0, 0), 0);
    EXPECT_EQ(names(f), (Names{"kept"}));
    t_fifo *empty = fifo_new(3);
    EXPECT_EQ(fifo_symbols_writedictionary(empty, sym("recent"), "never-written.json", 0), 0);
    object_free(empty);
    object_free(f);
}

TEST_F(SmallContainers, QuickmapLooksUpBothWays)
{
    t_quickmap *m = quickmap_new();
    ASSERT_NE(m, nullptr);
    Probe *a = newProbe(601), *b = newProbe(602);
    EXPECT_EQ(quickmap_add(m, a, b), 0);
    void *out = nullptr;
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), 0);
    EXPECT_EQ(out, a);
    // The two sides are separate: b was added as a second key, so looking it up as a first key
    // gives -1.
    EXPECT_EQ(quickmap_lookup_key1(m, b, &out), -1);
    // The same lookup sent as a message by name; the result comes back pointer-sized and is
    // narrowed to compare with 0.
    EXPECT_EQ((long)(intptr_t)object_method(m, gensym("lookup_key2"), b, &out), 0);
    EXPECT_EQ(quickmap_drop(m, a, b), 0);
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), -1);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), -1);
    // Keys are data: freeing the map leaves them alone.
    quickmap_add(m, a, b);
    object_free(m);
    EXPECT_FALSE(wasFreed(601));
    EXPECT_FALSE(wasFreed(602));
    object_free(a);
    object_free(b);
}

TEST_F(SmallContainers, SymbolObject)
{
    t_symobject *e = symobject_new(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sym, gensym(""));
    EXPECT_EQ(e->flags, 0);
    EXPECT_EQ(e->thing, nullptr);

    t_linklist *ll = linklist_new();
    for (const char *s : {"one", "two", "three"})
        linklist_append(ll, symobject_new(gensym(s)));
    void *found = nullptr;
    // The result is the position in the list, 1 for the second item, or -1 when nothing matches;
    // the object itself comes back through found.
    EXPECT_EQ(linklist_findfirst(ll, &found, symobject_linklist_match, gensym("two")), 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<t_symobject *>(found)->sym, gensym("two"));
    EXPECT_EQ(linklist_findfirst(ll, &found, symobject_linklist_match, gensym("four")), -1);
    object_free(ll);
    // Creation through the class registry must give the same kind of object as symobject_new.
    auto *byName = static_cast<t_symobject *>(object_new(gensym("nobox"), gensym("symobject"), gensym("n")));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->sym, gensym("n"));
    object_free(byName);
    object_free(e);
}

} // namespace

} // namespace KIV_TEST_UNIT
