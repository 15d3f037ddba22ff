// Index maps: both lookups after appends, deletes one and many, sorts and
// clears; an item appended twice is held once.
#include <gtest/gtest.h>

#include <vector>

#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace KIV_TEST_UNIT {

namespace {

// Turns a number into an item. The map is given these as bare references and they are never
// dereferenced here, so they need not point to anything.
void *D(long i) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(i)); }
long V(void *p) { return long(reinterpret_cast<t_ptr_int>(p)); }

class IndexMap : public ::testing::Test {
protected:
    // The object system must be initialised before indexmap_new can create a map.
    static void SetUpTestSuite() { obex_init(); }
    void SetUp() override { m = indexmap_new(); }
    void TearDown() override { object_free(m); }
    void append(std::initializer_list<long> items)
    {
        for (long i : items)
            indexmap_append(m, D(i));
    }
    // The items in index order; each must also be found at its index.
    std::vector<long> items()
    {
        std::vector<long> out;
        for (long i = 0; i < indexmap_getsize(m); ++i) {
            void *d = indexmap_datafromindex(m, i);
            long at = -1;
            EXPECT_EQ(indexmap_indexfromdata(m, d, &at), KERNEL_ERR_NONE);
            EXPECT_EQ(at, i);
            out.push_back(V(d));
        }
        return out;
    }
    t_indexmap *m = nullptr;
};

TEST_F(IndexMap, GrowsInStepsAndFindsEveryItemBothWays)
{
    EXPECT_EQ(indexmap_getsize(m), 0);
    EXPECT_EQ(indexmap_datafromindex(m, 0), nullptr);
    EXPECT_EQ(m->capacity, 100);
    // The starting capacity of 100 is filled exactly by the first hundred items, and the 101st
    // forces the step to 200.
    for (long i = 1; i <= 101; ++i)
        indexmap_append(m, D(i));
    EXPECT_EQ(m->capacity, 200) << "grown once";
    const std::vector<long> all = items();
    ASSERT_EQ(all.size(), 101u);
    for (long i = 0; i < 101; ++i)
        EXPECT_EQ(all[size_t(i)], i + 1);
    EXPECT_EQ(indexmap_datafromindex(m, -1), nullptr);
    EXPECT_EQ(indexmap_datafromindex(m, 101), nullptr);
    long at = 5;
    // A failed lookup leaves the output variable alone, so callers have to go by the returned
    // code.
    EXPECT_NE(indexmap_indexfromdata(m, D(999), &at), KERNEL_ERR_NONE);
    EXPECT_EQ(at, 5);
}

TEST_F(IndexMap, ThousandsOfItemsStayFoundThroughGrowthAndDeletes)
{
    // Row references as they come: small integers and pointers 16 bytes apart.
    std::vector<long> kept;
    // Odd numbers stay as they are, up to 5999, and even ones start from 0x10000, so item 2 is
    // 65536 + 32 = 65568. The two ranges do not meet, which makes all 6000 items distinct.
    for (long i = 1; i <= 6000; ++i)
        indexmap_append(m, D(i % 2 ? i : 0x10000 + 16 * i));
    std::vector<void *> gone;
    // Every third index, 2000 items in all, is collected before anything is deleted, because
    // deleting moves the later items to lower indexes.
    for (long i = 0; i < indexmap_getsize(m); i += 3)
        gone.push_back(indexmap_datafromindex(m, i));
    indexmap_delete_multi(m, long(gone.size()), gone.data());
    // Each delete closes the gap, so with i also stepping on, every other item is removed: those
    // that were at 0, 2, 4 and so on.
    for (long i = 0; i < 200; ++i)
        EXPECT_EQ(indexmap_delete(m, indexmap_datafromindex(m, i)), 0);
    EXPECT_EQ(indexmap_getsize(m), 6000 - 2000 - 200);
    const std::vector<long> all = items(); // each found at its index
    for (void *d : gone) {
        long at = -1;
        EXPECT_NE(indexmap_indexfromdata(m, d, &at), KERNEL_ERR_NONE);
    }
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_NE(all[i - 1], all[i]);
}

TEST_F(IndexMap, AnItemAppendedTwiceIsHeldOnce)
{
    append({1, 2, 1});
    EXPECT_EQ(items(), (std::vector<long>{1, 2}));
    EXPECT_EQ(indexmap_delete(m, D(1)), 0);
    EXPECT_EQ(items(), (std::vector<long>{2})) << "no stale second entry";
    // Deleting an item that is no longer there answers -1 and changes nothing.
    EXPECT_EQ(indexmap_delete(m, D(1)), -1);
}

TEST_F(IndexMap, DeletesOneOrManyKeepingTheOrderOfTheRest)
{
    struct Case {
        std::vector<long> remove; // one item: indexmap_delete; more: delete_multi
        std::vector<long> left;
        long result;
    } cases[] = {
        {{2}, {1, 3, 4, 5}, 0},
        {{9}, {1, 2, 3, 4, 5}, -1},
        {{9, 4, 1}, {2, 3, 5}, 0},
        {{5, 4, 3, 2, 1}, {}, 0},
    };
    for (const Case &c : cases) {
        // One map serves all cases, so it is refilled to 1 to 5 before each.
        indexmap_clear(m);
        append({1, 2, 3, 4, 5});
        std::vector<void *> data;
        for (long i : c.remove)
            data.push_back(D(i));
        // The two calls treat an unknown item differently: deleting 9 alone gives -1, while 9
        // among several is passed over and the result is 0.
        const long r = data.size() == 1 ? indexmap_delete(m, data[0])
                                        : indexmap_delete_multi(m, long(data.size()), data.data());
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(items(), c.left);
    }
}

// Items 10..15 with keys item / 10: equal keys in pairs.
long keyOf(void *p) { return V(p) / 2; }
// The answer is true for equal keys as well, and the sort relies on that to leave ties in order.
// The items 10 and 11 share key 5, 12 and 13 key 6, 14 and 15 key 7.
long lessOrEqual(void *a, void *b) { return keyOf(a) <= keyOf(b); }
long greaterOrEqual(void *a, void *b) { return keyOf(a) >= keyOf(b); }

TEST_F(IndexMap, SortIsAStableMergeOnTheAnswers)
{
    append({15, 10, 13, 11, 12, 14});
    indexmap_sort(m, lessOrEqual);
    EXPECT_EQ(items(), (std::vector<long>{10, 11, 13, 12, 15, 14})) << "equal keys keep their order";
    // Sorts the result of the first sort, not the original order. That is why 15 comes before 14
    // and 10 before 11 here too.
    indexmap_sort(m, greaterOrEqual);
    EXPECT_EQ(items(), (std::vector<long>{15, 14, 13, 12, 10, 11}));
}

TEST_F(IndexMap, ClearLeavesAFreshMap)
{
    // With 150 items the map has grown to 200, so the capacity of 100 after clearing shows that
    // the storage was reset and not merely emptied.
    for (long i = 1; i <= 150; ++i)
        indexmap_append(m, D(i));
    indexmap_clear(m);
    EXPECT_EQ(indexmap_getsize(m), 0);
    EXPECT_EQ(m->capacity, 100);
    append({7, 8});
    EXPECT_EQ(items(), (std::vector<long>{7, 8}));
}

} // namespace

} // namespace KIV_TEST_UNIT
