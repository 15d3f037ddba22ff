/*
 * Exercises the atom array object through its C functions, its named methods, the value protocol
 * and its JSON form, mostly comparing contents with plain vectors of longs. Two kinds of ownership
 * run through the tests. Held objects are freed along with an array whose flags are 1, while with
 * flags 0 the test must free them itself; probes carry ids so that wasFreed can still be asked
 * once the object is gone. Pointers from atomarray_getatoms refer to the array's own storage and
 * are fetched again after a change of size, whereas blocks filled by atomarray_copyatoms belong to
 * the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/kernel/atomarray_probe.h"
#include "tests/core/kernel/atom_makers.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace atommake;
using namespace valueprobe;

namespace {

// Every test body creates objects, so obex_init has to come first. It runs again before each test
// and therefore relies on repeated calls being harmless.
class AtomArray : public ::testing::Test {
protected:
    void SetUp() override { obex_init(); }
};

// Reads the array's own storage, so there is nothing to free here, and converts each atom into a
// separate vector. The result stays valid when the array later moves or drops its atoms. If the
// read fails, the test records it but continues.
std::vector<t_atom_long> longs(t_atomarray *x)
{
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atomarray_getatoms(x, &ac, &av), 0);
    std::vector<t_atom_long> out;
    for (long i = 0; i < ac; i++)
        out.push_back(atom_getlong(av + i));
    return out;
}

TEST_F(AtomArray, NewCopiesAtomsAndEmptyHasNoBlock)
{
    t_atomarray *empty = atomarray_new(0, nullptr);
    ASSERT_NE(empty, nullptr);
    // Both outputs start with values an empty array cannot give, so the checks below prove that
    // the call really wrote a zero count and a null pointer.
    long ac = 99;
    t_atom *av = reinterpret_cast<t_atom *>(1);
    EXPECT_EQ(atomarray_getatoms(empty, &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(atomarray_getflags(empty), 0);
    object_free(empty);

    t_atom src[3] = {L(1), L(2), L(3)};
    t_atomarray *x = atomarray_new(3, src);
    // Changing the source after construction tells a copy from an alias: an array that kept the
    // pointer would now read 100, 2, 3.
    src[0] = L(100);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{1, 2, 3}));
    EXPECT_EQ(atomarray_getsize(x), 3);
    // Made by name through the class, as dictionaries and readers do.
    t_atom two[2] = {L(7), L(8)};
    auto *byName = static_cast<t_atomarray *>(object_new(gensym("nobox"), gensym("atomarray"), 2L, two));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(longs(byName), (std::vector<t_atom_long>{7, 8}));
    // The atom merely points at the array and takes no ownership, so the array is still freed
    // explicitly below.
    t_atom held = O(byName);
    EXPECT_TRUE(atomisatomarray(&held));
    object_free(byName);
    object_free(x);
}

TEST_F(AtomArray, NullArraysAndArguments)
{
    long ac = 0;
    t_atom *av = nullptr;
    t_atom a = L(1);
    // A null array answers -1, which keeps it distinct from an empty array, whose size and flags
    // are both 0.
    EXPECT_EQ(atomarray_getsize(nullptr), -1);
    EXPECT_EQ(atomarray_getflags(nullptr), -1);
    EXPECT_EQ(atomarray_getatoms(nullptr, &ac, &av), -1);
    EXPECT_EQ(atomarray_copyatoms(nullptr, &ac, &av), -1);
    EXPECT_EQ(atomarray_setatoms(nullptr, 1, &a), -1);
    EXPECT_EQ(atomarray_duplicate(nullptr), nullptr);
    EXPECT_EQ(atomarray_clone(nullptr), nullptr);
    t_atomarray *x = atomarray_new(1, &a);
    // Count and pointer are both required outputs; leaving out either one fails the call even
    // though the array is valid.
    EXPECT_EQ(atomarray_getatoms(x, nullptr, &av), -1);
    EXPECT_EQ(atomarray_getatoms(x, &ac, nullptr), -1);
    object_free(x);
}

TEST_F(AtomArray, IndexAccessBounds)
{
    t_atom src[3] = {L(10), L(20), L(30)};
    t_atomarray *x = atomarray_new(3, src);
    // Expected result for one index, shared by reading and writing. With three atoms the valid
    // range is 0 to 2, so -1 and 3 sit just outside each end.
    struct Case {
        long index;
        kernel_err result;
    };
    const Case cases[] = {{-1, KERNEL_ERR_GENERIC}, {0, KERNEL_ERR_NONE}, {2, KERNEL_ERR_NONE},
                          {3, KERNEL_ERR_GENERIC}, {1000, KERNEL_ERR_GENERIC}};
    for (const Case &c : cases) {
        // Starts as a symbol while the array holds longs, so a type that is still A_SYM afterwards
        // shows that a failed read left the output alone.
        t_atom out = S("untouched");
        EXPECT_EQ(atomarray_getindex(x, c.index, &out), c.result) << c.index;
        // The stored value depends on the index and differs from the initial contents: index 2
        // held 30 and must read back as 502.
        t_atom v = L(c.index + 500);
        EXPECT_EQ(atomarray_setindex(x, c.index, &v), c.result) << c.index;
        if (c.result == KERNEL_ERR_NONE) {
            EXPECT_EQ(atomarray_getindex(x, c.index, &out), 0);
            EXPECT_EQ(atom_getlong(&out), c.index + 500);
        } else {
            EXPECT_EQ(out.a_type, A_SYM) << "failed getindex must not write";
        }
    }
    EXPECT_EQ(atomarray_getindex(x, 0, nullptr), -1);
    // Writing at 3 or 1000 was refused rather than extending the array, so the size has not
    // changed.
    EXPECT_EQ(atomarray_getsize(x), 3);
    object_free(x);
}

TEST_F(AtomArray, FreeingFreesHeldObjectsOnlyWhenOwned)
{
    for (long flags : {0L, 1L}) {
        // Gives each pass its own probe ids, 101 and 102 for flags 0, then 111 and 112 for flags
        // 1, so that one pass cannot be mistaken for the other in wasFreed.
        const long base = 100 + flags * 10;
        t_atom src[3] = {O(newProbe(base + 1)), L(5), O(newProbe(base + 2))};
        t_atomarray *x = atomarray_new(3, src);
        atomarray_flags(x, flags);
        EXPECT_EQ(atomarray_getflags(x), flags);
        object_free(x);
        EXPECT_EQ(wasFreed(base + 1), flags == 1);
        EXPECT_EQ(wasFreed(base + 2), flags == 1);
        // Without ownership the probes outlive the array. The source atoms still hold their
        // pointers, since the array had only copied the atoms, and are used to free them here.
        if (flags == 0) {
            object_free(src[0].a_w.w_obj);
            object_free(src[2].a_w.w_obj);
        }
    }
}

TEST_F(AtomArray, ReplacingNeverFreesObjects)
{
    Probe *p = newProbe(201);
    t_atom src[2] = {O(p), L(1)};
    t_atomarray *x = atomarray_new(2, src);
    // Ownership is switched on deliberately: it takes effect when the array itself is freed, not
    // when an atom holding an object is overwritten.
    atomarray_flags(x, 1);

    long ac = 0;
    t_atom *before = nullptr;
    // Keeps the storage address so it can be compared after the next call. Two atoms replace two,
    // so the array has no reason to move.
    atomarray_getatoms(x, &ac, &before);
    t_atom same[2] = {L(3), L(4)};
    EXPECT_EQ(atomarray_setatoms(x, 2, same), 0);
    t_atom *after = nullptr;
    atomarray_getatoms(x, &ac, &after);
    EXPECT_EQ(before, after) << "same count is overwritten in place";
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{3, 4}));
    EXPECT_FALSE(wasFreed(201));

    t_atom three[3] = {L(7), L(8), L(9)};
    EXPECT_EQ(atomarray_setatoms(x, 3, three), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7, 8, 9}));
    t_atom po = O(p);
    // Puts the probe back into the owning array, then overwrites it through setindex, the second
    // way of replacing an atom after setatoms.
    EXPECT_EQ(atomarray_setindex(x, 0, &po), 0);
    t_atom nine = L(9);
    EXPECT_EQ(atomarray_setindex(x, 0, &nine), 0);
    atomarray_chuckindex(x, 0);
    atomarray_clear(x);
    EXPECT_FALSE(wasFreed(201));
    EXPECT_EQ(atomarray_getsize(x), 0);
    // The array is empty by now, so its flag has nothing to act on and the probe is freed exactly
    // once, by the line after this.
    object_free(x);
    object_free(p);
}

TEST_F(AtomArray, ChuckIndex)
{
    // One removal: atoms behind the index move down by one, so removing index 1 from 1, 2, 3
    // leaves 1, 3. An index outside the array, such as 3 or -1, leaves the contents as they were.
    struct Case {
        std::vector<t_atom_long> start;
        long index;
        std::vector<t_atom_long> result;
    };
    const Case cases[] = {
        {{1, 2, 3}, 0, {2, 3}}, {{1, 2, 3}, 1, {1, 3}}, {{1, 2, 3}, 2, {1, 2}},
        {{1, 2, 3}, 3, {1, 2, 3}}, {{1, 2, 3}, -1, {1, 2, 3}}, {{1}, 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> src;
        for (t_atom_long v : c.start)
            src.push_back(L(v));
        t_atomarray *x = atomarray_new((long)src.size(), src.data());
        atomarray_chuckindex(x, c.index);
        EXPECT_EQ(longs(x), c.result) << "index " << c.index;
        // Removing the last remaining atom must bring the array back to the state of a new empty
        // one, with a null pointer and not merely a zero count.
        if (c.result.empty()) {
            long ac = 1;
            t_atom *av = nullptr;
            atomarray_getatoms(x, &ac, &av);
            EXPECT_EQ(av, nullptr);
        }
        object_free(x);
    }
}

TEST_F(AtomArray, AppendGrowsByTheAppendedAtoms)
{
    t_atomarray *x = atomarray_new(0, nullptr);
    t_atom one = L(1);
    EXPECT_EQ(atomarray_appendatom(x, &one), 0);
    t_atom more[2] = {L(2), L(3)};
    EXPECT_EQ(atomarray_appendatoms(x, 2, more), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{1, 2, 3}));
    // Appending the array's own atoms to itself.
    long ac = 0;
    t_atom *own = nullptr;
    atomarray_getatoms(x, &ac, &own);
    // The source lies in the storage that has to grow from 3 to 6 atoms. The old atoms must stay
    // readable until they are copied, or the second half would come from released memory.
    EXPECT_EQ(atomarray_appendatoms(x, ac, own), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{1, 2, 3, 1, 2, 3}));
    // And resetting from a part of its own block.
    atomarray_getatoms(x, &ac, &own);
    // The pointer was fetched again because the append may have moved the storage. The source
    // starts one atom after the destination, so 2, 3 must be moved down without being overwritten
    // first.
    EXPECT_EQ(atomarray_setatoms(x, 2, own + 1), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{2, 3}));
    object_free(x);
}

// A few atoms are kept inside the array and more in a block of their own:
// contents carry across every change of size in both directions, also when
// the atoms given are the array's own.
TEST_F(AtomArray, ContentsSurviveEveryChangeOfSize)
{
    t_atom start[2] = {L(1), L(2)};
    t_atomarray *x = atomarray_new(2, start);
    // Asks for the storage at every call instead of keeping a pointer, because each change of size
    // may move it. What it returns points into the array and holds only until the next such
    // change.
    auto own = [&](long from) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(x, &ac, &av);
        return av + from;
    };
    t_atom three[3] = {L(3), L(4), L(5)};
    t_atom one = L(6);

    atomarray_appendatoms(x, 2, own(0)); // 4 atoms
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{1, 2, 1, 2}));
    atomarray_appendatoms(x, 3, three); // 7
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{1, 2, 1, 2, 3, 4, 5}));
    // Index 4 of 1, 2, 1, 2, 3, 4, 5 is where 3, 4, 5 begins. The array shrinks while its source
    // is in the storage being given up.
    atomarray_setatoms(x, 3, own(4)); // back to 3, from the old atoms
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{3, 4, 5}));
    // From 3, 4, 5 the source is 4, 5 at index 1 and the destination is index 0, so the ranges
    // share one atom and the copy must cope with overlap.
    atomarray_setatoms(x, 2, own(1)); // 2, overlapping
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{4, 5}));
    // Single appends mix atoms from inside and outside the array: 4, 5 gains its own 4, then 6,
    // then its own 5, giving 4, 5, 4, 6, 5.
    atomarray_appendatom(x, own(0));
    atomarray_appendatom(x, &one);
    atomarray_appendatom(x, own(1)); // 5
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{4, 5, 4, 6, 5}));
    // Source and destination are the very same atoms here, so overwriting in place must leave them
    // intact.
    atomarray_setatoms(x, 5, own(0)); // the same count: in place
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{4, 5, 4, 6, 5}));
    t_atom six[6] = {L(10), L(11), L(12), L(13), L(14), L(15)};
    atomarray_setatoms(x, 6, six);
    // Index 1 is removed three times, and each removal pulls the next atom into its place: 11, 12
    // and 13 go, leaving 10, 14, 15.
    for (int i = 0; i < 3; i++)
        atomarray_chuckindex(x, 1); // down to 3, kept in the block
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{10, 14, 15}));
    atomarray_appendatom(x, own(2)); // 4
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{10, 14, 15, 15}));
    // Empties the array one atom at a time from the front, so that the append after it starts from
    // an array that has held atoms before, not from a fresh one.
    for (int i = 0; i < 4; i++)
        atomarray_chuckindex(x, 0);
    EXPECT_EQ(longs(x), std::vector<t_atom_long>{});
    atomarray_appendatoms(x, 3, three);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{3, 4, 5}));

    // A copy, a clone and a duplicate of a small array have their own atoms.
    t_atomarray *dup = atomarray_duplicate(x);
    t_atomarray *clone = atomarray_clone(x);
    // Changes the original after both copies are made. If either shared its storage, it would now
    // start with 6 instead of 3.
    atomarray_setindex(x, 0, &one);
    EXPECT_EQ(longs(dup), (std::vector<t_atom_long>{3, 4, 5}));
    EXPECT_EQ(longs(clone), (std::vector<t_atom_long>{3, 4, 5}));
    object_free(dup);
    object_free(clone);
    object_free(x);
}

TEST_F(AtomArray, CopyAtoms)
{
    t_atom src[3] = {L(1), L(2), L(3)};
    t_atomarray *x = atomarray_new(3, src);
    // Into a new block.
    long ac = 0;
    t_atom *av = nullptr;
    // A zero count and a null pointer ask for a new block. The caller owns that block and releases
    // it with sysmem_freeptr.
    EXPECT_EQ(atomarray_copyatoms(x, &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    ASSERT_NE(av, nullptr);
    long own = 0;
    t_atom *ownav = nullptr;
    atomarray_getatoms(x, &own, &ownav);
    EXPECT_NE(av, ownav);
    EXPECT_EQ(atom_getlong(av + 2), 3);
    sysmem_freeptr(av);
    // Into a caller's array smaller than the contents.
    t_atom buf[2] = {S("a"), S("b")};
    t_atom *bp = buf;
    // For a supplied array the count is its capacity on the way in and the number of atoms written
    // on the way out. Three atoms are cut to two and the pointer stays at buf.
    ac = 2;
    EXPECT_EQ(atomarray_copyatoms(x, &ac, &bp), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(bp, buf);
    EXPECT_EQ(atom_getlong(&buf[1]), 2);
    // Through the value protocol.
    ac = 0;
    av = nullptr;
    // Reading a value follows the same convention as copyatoms: zero and null on entry give an
    // allocated block that the caller frees.
    EXPECT_EQ(object_getvalueof(x, &ac, &av), 0);
    EXPECT_EQ(ac, 3);
    sysmem_freeptr(av);
    t_atom two[2] = {L(8), L(9)};
    // Setting the value replaces the whole contents, so three atoms become the two given.
    EXPECT_EQ(object_setvalueof(x, 2, two), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{8, 9}));
    object_free(x);
}

TEST_F(AtomArray, DuplicateSharesAndCloneCopiesObjects)
{
    kivtest::PostCapture cap;
    Probe *p = newProbe(301);
    // A second kind of probe that cannot be cloned, used to see what a clone puts in its place.
    Probe *fixed = newProbe(302, false);
    t_atom src[4] = {O(p), L(5), O(fixed), O(nullptr)};
    t_atomarray *x = atomarray_new(4, src);
    atomarray_flags(x, 1);

    t_atomarray *dup = atomarray_duplicate(x);
    // A duplicate points at the same objects as the original, so it must not inherit the ownership
    // flag. Otherwise freeing both arrays would free probe 301 twice.
    EXPECT_EQ(atomarray_getflags(dup), 0);
    t_atom a;
    atomarray_getindex(dup, 0, &a);
    EXPECT_EQ(a.a_w.w_obj, &p->ob);
    object_free(dup);
    EXPECT_FALSE(wasFreed(301));

    t_atomarray *c = atomarray_clone(x);
    ASSERT_NE(c, nullptr);
    // A clone makes its own copies of the objects and so keeps the flag, freeing those copies
    // along with itself.
    EXPECT_EQ(atomarray_getflags(c), 1);
    EXPECT_EQ(atomarray_getsize(c), 4);
    atomarray_getindex(c, 0, &a);
    ASSERT_EQ(a.a_type, A_OBJ);
    ASSERT_NE(a.a_w.w_obj, &p->ob);
    // A cloned probe gets the original id plus 1000, so 301 and its copy 1301 can be followed
    // separately through wasFreed.
    EXPECT_EQ(reinterpret_cast<Probe *>(a.a_w.w_obj)->id, 1301);
    atomarray_getindex(c, 1, &a);
    EXPECT_EQ(atom_getlong(&a), 5);
    // Entries that cannot be cloned, the fixed probe and the null object, keep their place as null
    // object atoms. The clone thus has the same size and the same indices as its source.
    for (long i : {2L, 3L}) {
        atomarray_getindex(c, i, &a);
        EXPECT_EQ(a.a_type, A_OBJ);
        EXPECT_EQ(a.a_w.w_obj, nullptr) << i;
    }
    const std::string log = cap.log();
    EXPECT_NE(log.find("atomarray_clone: non-clonable entity; class is valueprobe_fixed"), std::string::npos)
        << log;
    EXPECT_NE(log.find("atomarray_clone: non-clonable entity; class is <NULL>"), std::string::npos) << log;
    // object_clone reaches it by its method.
    t_atomarray *c2 = static_cast<t_atomarray *>(object_clone(&c->ob));
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(atomarray_getsize(c2), 4);
    object_free(c2);
    // Frees the clone before the original to show that each array releases only its own objects:
    // 1301 goes now, 301 goes with x.
    object_free(c);
    EXPECT_TRUE(wasFreed(1301));
    EXPECT_FALSE(wasFreed(301));
    object_free(x);
    EXPECT_TRUE(wasFreed(301));
    EXPECT_TRUE(wasFreed(302));
}

TEST_F(AtomArray, MethodsByName)
{
    t_atom src[2] = {L(4), S("x")};
    t_atomarray *x = atomarray_new(2, src);
    // object_method returns a pointer-sized value, so integer results are cast back through
    // intptr_t.
    EXPECT_EQ((t_atom_long)(intptr_t)object_method(x, gensym("getsize")), 2);
    t_atom out;
    EXPECT_EQ((long)(intptr_t)object_method(x, gensym("getindex"), (void *)1, &out), 0);
    EXPECT_EQ(atom_getsym(&out), gensym("x"));
    t_atom more = L(6);
    object_method(x, gensym("append"), &more);
    EXPECT_EQ(atomarray_getsize(x), 3);
    // The null pointer is the index 0 passed at pointer width. It turns 4, x, 6 into x, 6.
    object_method(x, gensym("chuckindex"), (void *)0);
    atomarray_getindex(x, 0, &out);
    EXPECT_EQ(atom_getsym(&out), gensym("x"));
    auto *d = static_cast<t_atomarray *>(object_method(x, gensym("duplicate")));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(atomarray_getsize(d), 2);
    object_free(d);
    object_method(x, gensym("clear"));
    EXPECT_EQ(atomarray_getsize(x), 0);
    object_free(x);
}

TEST_F(AtomArray, FunallVisitsEveryAtomInOrder)
{
    t_atom src[3] = {L(1), L(2), L(3)};
    t_atomarray *x = atomarray_new(3, src);
    std::vector<t_atom_long> seen;
    // The lambda captures nothing, so the unary plus can turn it into a plain function pointer for
    // asMethod. The vector travels as the extra argument instead.
    auto visit = [](t_atom *a, std::vector<t_atom_long> *out) { out->push_back(atom_getlong(a)); };
    atomarray_funall(x, asMethod(+visit), &seen);
    EXPECT_EQ(seen, (std::vector<t_atom_long>{1, 2, 3}));
    object_free(x);
}

TEST_F(AtomArray, ReplacePoundArgs)
{
    t_atom src[3] = {S("#1"), S("foo"), S("#2")};
    t_atomarray *x = atomarray_new(3, src);
    t_atom args[2] = {S("zero"), L(7)};
    // Placeholder numbers index the arguments directly: #1 takes args[1], which is 7, and #2 lies
    // past the two arguments given. The result 1 reports that something was replaced.
    EXPECT_EQ(atomarray_replacepoundargs(x, 2, args), 1);
    t_atom a;
    atomarray_getindex(x, 0, &a);
    EXPECT_EQ(atom_getlong(&a), 7);
    atomarray_getindex(x, 1, &a);
    EXPECT_EQ(atom_getsym(&a), gensym("foo"));
    atomarray_getindex(x, 2, &a);
    EXPECT_EQ(a.a_type, A_LONG) << "missing argument without keep becomes 0";
    // The contents are now 7, foo, 0. No placeholder is left, so a second pass reports 0.
    EXPECT_EQ(atomarray_replacepoundargs(x, 2, args), 0);
    // With keep, a missing argument stays a placeholder.
    t_atom kept[1] = {S("$2")};
    t_atomarray *y = atomarray_new(1, kept);
    // Looks for placeholders marked with $ this time. The one that is kept is rewritten with #,
    // and that rewrite also counts as a change.
    EXPECT_EQ(atomarray_replaceargs(y, 2, args, '$', 1), 1);
    atomarray_getindex(y, 0, &a);
    EXPECT_EQ(atom_getsym(&a), gensym("#2"));
    object_free(y);
    object_free(x);
}

TEST_F(AtomArray, ReplacedStringObjectIsFreedOnlyWhenOwned)
{
    t_object *str = string_new("#1-x");
    t_atom src[1] = {O(str)};
    t_atomarray *x = atomarray_new(1, src);
    t_atom args[2] = {S("zero"), L(7)};
    // Replacing inside a string object puts a new string object into the array instead of editing
    // the old one, so both exist afterwards.
    EXPECT_EQ(atomarray_replacepoundargs(x, 2, args), 1);
    t_atom a;
    atomarray_getindex(x, 0, &a);
    ASSERT_TRUE(atomisstring(&a));
    EXPECT_STREQ(string_getptr(a.a_w.w_obj), "7-x");
    // Not the array's: its owner still holds it, untouched.
    EXPECT_STREQ(string_getptr(str), "#1-x");
    // The flags were never set, so the array owns neither string; the test frees the new one and
    // the old one itself.
    object_free(a.a_w.w_obj);
    object_free(str);
    object_free(x);
}

TEST_F(AtomArray, SixtyFourBitFormsAreThePlainOnes)
{
    t_atom src[2] = {L(1), L(2)};
    t_atomarray *x = atomarray_new(0, nullptr);
    EXPECT_EQ(atomarray_setatoms64(x, 2, src), 0);
    long ac = 0;
    t_atom64 *av = nullptr;
    EXPECT_EQ(atomarray_getatoms64(x, &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    t_atom64 w;
    // Converts an atom to the 64-bit form and back, which must keep the value 2.
    atom_toatom64(&src[1], &w);
    t_atom back;
    atom64_toatom(&w, &back);
    EXPECT_EQ(atom_getlong(&back), 2);
    EXPECT_EQ(atom64_reset(), 0);
    object_free(x);
}

TEST_F(AtomArray, JsonRoundTrip)
{
    jsonreader_initclass();
    jsonwriter_initclass();
    t_atom src[2] = {L(1), S("abc")};
    t_atomarray *x = atomarray_new(2, src);
    char **h = nullptr;
    // The text is delivered in a handle, so it is read through *h. The handle belongs to the
    // caller and is freed further down, once the second array has parsed it.
    EXPECT_EQ(atomarray_serializeblob(x, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(*h, "[ 1, \"abc\" ]");
    EXPECT_EQ(atomarray_serializeblob(x, nullptr), -1);

    t_atomarray *y = atomarray_new(0, nullptr);
    EXPECT_EQ((long)(intptr_t)object_method(y, gensym("deserializeblob"), (void *)0, *h), 0);
    ASSERT_EQ(atomarray_getsize(y), 2);
    t_atom a;
    atomarray_getindex(y, 0, &a);
    EXPECT_EQ(atom_getlong(&a), 1);
    atomarray_getindex(y, 1, &a);
    EXPECT_EQ(a.a_type, A_SYM) << "string values come back as symbols";
    EXPECT_EQ(atom_getsym(&a), gensym("abc"));
    sysmem_freehandle(h);
    object_free(y);
    object_free(x);
}

TEST_F(AtomArray, DeserialisingFreesOldObjectsOnlyWhenOwned)
{
    jsonreader_initclass();
    for (long flags : {0L, 1L}) {
        // Ids 400 and 401 keep the unowned and the owned pass apart in wasFreed.
        const long id = 400 + flags;
        t_atom src[1] = {O(newProbe(id))};
        t_atomarray *x = atomarray_new(1, src);
        atomarray_flags(x, flags);
        EXPECT_EQ(atomarray_deserializeblob(x, 0, "[ 5, 6 ]"), 0);
        EXPECT_EQ(longs(x), (std::vector<t_atom_long>{5, 6}));
        // Parsing replaces the atoms but not the ownership setting, which then applies to the new
        // contents.
        EXPECT_EQ(atomarray_getflags(x), flags);
        EXPECT_EQ(wasFreed(id), flags == 1) << flags;
        if (flags == 0)
            object_free(src[0].a_w.w_obj);
        object_free(x);
    }
    // Arrays of every size take the parsed atoms of every size.
    const struct {
        const char *json;
        std::vector<t_atom_long> atoms;
    } parsed[] = {{"[ 7 ]", {7}}, {"[ 1, 2, 3, 4, 5, 6, 7, 8 ]", {1, 2, 3, 4, 5, 6, 7, 8}}};
    // Crosses both texts with arrays of one and eight atoms, so contents grow from 1 to 8, shrink
    // from 8 to 1, and also stay the same size.
    for (const auto &p : parsed)
        for (long n : {1L, 8L}) {
            std::vector<t_atom> held(size_t(n), L(0));
            t_atomarray *y = atomarray_new(n, held.data());
            EXPECT_EQ(atomarray_deserializeblob(y, 0, p.json), 0);
            EXPECT_EQ(longs(y), p.atoms) << p.json << " into " << n;
            object_free(y);
        }
    // A result that is not an array, or no result at all, changes nothing.
    t_atom src[1] = {L(9)};
    t_atomarray *x = atomarray_new(1, src);
    // Valid JSON of another kind returns 0 although nothing is stored, while text that breaks off
    // returns an error. The single 9 has to survive both calls.
    EXPECT_EQ(atomarray_deserializeblob(x, 0, "{ \"a\" : 1 }"), 0);
    EXPECT_NE(atomarray_deserializeblob(x, 0, "[ 1, "), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{9}));
    object_free(x);
}

} // namespace

} // namespace KIV_TEST_UNIT
