/*
 * Checks the linked list by comparing it with something simpler: strings of letters, a sorted
 * vector, or a log of freed objects. letters builds a list of plain data from a string, and text
 * reads it back while checking the backward links, the tail and the size, so a case that goes
 * through both also tests the structure. Ownership is tested with Probe objects, whose release is
 * recorded in a log that is cleared before each test. Further tests call the list from inside its
 * own callbacks and from several threads to see how its lock behaves. The last test runs random
 * operations on a list and a vector side by side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/container_probe.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

using namespace containertest;

namespace {

// The log of freed probes is shared by the tests, so it has to be emptied before each one. Several
// tests compare the whole log, where ids left by an earlier test would show up.
class Linklist : public ::testing::Test {
protected:
    void SetUp() override
    {
        probeClass();
        resetLog();
    }
};

// Lists of letters: items are plain data (flag 2), written as their letters.
void *L(char c) { return reinterpret_cast<void *>(uintptr_t(c)); }

// The data flag is set before the first append, since a letter cast to a pointer is no address and
// must never be freed or sent a message. The caller owns the list and frees it with object_free.
t_linklist *letters(const std::string &s)
{
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_DATA);
    for (char c : s)
        linklist_append(x, L(c));
    return x;
}

// Returns the letters from head to tail and checks the links on the way, so comparing its result
// tests content and structure together. It uses EXPECT, so a broken link is reported and the walk
// goes on.
std::string text(t_linklist *x)
{
    std::string s;
    // Ends up as the last item visited. It stays null for an empty list, which is what the tail
    // comparison below expects in that case.
    void *item = nullptr;
    // Walk forwards and check the backward links agree.
    for (t_llelem *n = x->head; n; n = n->next) {
        s += char(uintptr_t(n->thing));
        item = n->thing;
        if (n->next) {
            EXPECT_EQ(n->next->prev, n);
        }
    }
    EXPECT_EQ(x->tail ? x->tail->thing : nullptr, item);
    EXPECT_EQ(linklist_getsize(x), t_atom_long(s.size()));
    return s;
}

// A strict comparison: equal items answer 0. The test on ties shows that this makes the sort
// exchange them.
long less(void *a, void *b) { return uintptr_t(a) < uintptr_t(b); }
// Compares the letters only, so "a1" and "a2" (encoded as letter*256+n) tie.
long letterLess(void *a, void *b) { return (uintptr_t(a) >> 8) < (uintptr_t(b) >> 8); }

TEST_F(Linklist, OperationsOnLetters)
{
    // Each case builds a list from start, runs op, and compares both the answer and the letters
    // that remain. Where the list function returns nothing, op answers a fixed 0; where it returns
    // a node, op answers 1 for non-null and 0 for null.
    struct Case {
        const char *name;
        const char *start;
        std::function<t_atom_long(t_linklist *)> op;
        t_atom_long result;
        const char *after;
    };
    // Insertion answers the index it used and append answers the new count. In "abc", index 5 is
    // brought down to 3 and -4 up to 0, while appending to "ab" answers 3. Calls that find no
    // target answer -1 or null and leave the list as it was.
    const Case cases[] = {
        {"insert past end appends", "abc", [](t_linklist *x) { return linklist_insertindex(x, L('z'), 5); }, 3, "abcz"},
        {"insert negative at head", "abc", [](t_linklist *x) { return linklist_insertindex(x, L('z'), -4); }, 0, "zabc"},
        {"insert into empty", "", [](t_linklist *x) { return linklist_insertindex(x, L('z'), 2); }, 0, "z"},
        {"insert in middle", "abc", [](t_linklist *x) { return linklist_insertindex(x, L('z'), 1); }, 1, "azbc"},
        {"append answers count", "ab", [](t_linklist *x) { return linklist_append(x, L('c')); }, 3, "abc"},
        {"append_unique present", "abc",
         [](t_linklist *x) { linklist_append_unique(x, L('b')); return t_atom_long(0); }, 0, "abc"},
        {"append_unique absent", "abc",
         [](t_linklist *x) { linklist_append_unique(x, L('d')); return t_atom_long(0); }, 0, "abcd"},
        {"insert_sorted", "acd", [](t_linklist *x) { return linklist_insert_sorted(x, L('b'), less); }, 1, "abcd"},
        {"insert_sorted at tail", "ab", [](t_linklist *x) { return linklist_insert_sorted(x, L('z'), less); }, 2, "abz"},
        {"delete index", "abc", [](t_linklist *x) { return linklist_deleteindex(x, 1); }, 1, "ac"},
        {"delete index out of range", "abc", [](t_linklist *x) { return linklist_deleteindex(x, 3); }, -1, "abc"},
        {"chuck index", "abc", [](t_linklist *x) { return linklist_chuckindex(x, 0); }, 0, "bc"},
        {"delete object first match", "abab", [](t_linklist *x) { return linklist_deleteobject(x, L('b')); }, 0, "aab"},
        {"delete object absent", "abc", [](t_linklist *x) { return linklist_deleteobject(x, L('z')); }, -1, "abc"},
        {"chuck object", "abc", [](t_linklist *x) { return linklist_chuckobject(x, L('c')); }, 0, "ab"},
        {"objptr2index", "abcb", [](t_linklist *x) { return linklist_objptr2index(x, L('b')); }, 1, "abcb"},
        {"objptr2index null", "abc", [](t_linklist *x) { return linklist_objptr2index(x, nullptr); }, -1, "abc"},
        {"reverse", "abcd", [](t_linklist *x) { linklist_reverse(x); return t_atom_long(0); }, 0, "dcba"},
        {"swap", "abcd", [](t_linklist *x) { linklist_swap(x, 0, 3); return t_atom_long(0); }, 0, "dbca"},
        {"swap out of range", "abcd", [](t_linklist *x) { linklist_swap(x, 0, 4); return t_atom_long(0); }, 0, "abcd"},
        {"substitute", "abcb", [](t_linklist *x) { return linklist_substitute(x, L('b'), L('z')); }, 0, "azcb"},
        {"move before", "abcd",
         [](t_linklist *x) { return t_atom_long(linklist_movebeforeobjptr(x, L('d'), L('b')) != nullptr); }, 1, "adbc"},
        {"move after tail", "abcd",
         [](t_linklist *x) { return t_atom_long(linklist_moveafterobjptr(x, L('a'), L('d')) != nullptr); }, 1, "bcda"},
        {"move onto itself", "abcd",
         [](t_linklist *x) { return t_atom_long(linklist_moveafterobjptr(x, L('b'), L('b')) != nullptr); }, 1, "abcd"},
        {"move absent other", "abcd",
         [](t_linklist *x) { return t_atom_long(linklist_movebeforeobjptr(x, L('a'), L('z')) != nullptr); }, 0, "abcd"},
        {"insert before", "abc",
         [](t_linklist *x) { return t_atom_long(linklist_insertbeforeobjptr(x, L('z'), L('a')) != nullptr); }, 1, "zabc"},
        {"insert after tail", "abc",
         [](t_linklist *x) { return t_atom_long(linklist_insertafterobjptr(x, L('z'), L('c')) != nullptr); }, 1, "abcz"},
        {"insert after absent", "abc",
         [](t_linklist *x) { return t_atom_long(linklist_insertafterobjptr(x, L('z'), L('q')) != nullptr); }, 0, "abc"},
        {"delete range", "abcde",
         [](t_linklist *x) {
             // Only the first entry is searched for; the entries up to the null merely give the
             // count. Three entries starting at b remove b, c and d from "abcde", although x is
             // not in the list.
             void *r[] = {L('b'), L('x'), L('x'), nullptr};
             linklist_deleteobjrange(x, r);
             return t_atom_long(0);
         },
         0, "ae"},
        {"delete range past end", "abc",
         [](t_linklist *x) {
             // Asks for four nodes from b when only two are left. The removal has to stop at the
             // tail, leaving "a".
             void *r[] = {L('b'), L('x'), L('x'), L('x'), nullptr};
             linklist_deleteobjrange(x, r);
             return t_atom_long(0);
         },
         0, "a"},
        {"sort", "cab", [](t_linklist *x) { linklist_sort(x, less); return linklist_issorted(x, less); }, 1, "abc"},
        {"sort long", "qwertyuiopasdfghjklzxcvbnm",
         [](t_linklist *x) { linklist_sort(x, less); return t_atom_long(0); }, 0, "abcdefghijklmnopqrstuvwxyz"},
        {"issorted no", "acb", [](t_linklist *x) { return t_atom_long(linklist_issorted(x, less)); }, 0, "acb"},
        {"issorted empty", "", [](t_linklist *x) { return t_atom_long(linklist_issorted(x, less)); }, 1, ""},
        {"clear", "abc", [](t_linklist *x) { linklist_clear(x); return linklist_getsize(x); }, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_linklist *x = letters(c.start);
        EXPECT_EQ(c.op(x), c.result);
        // Runs after the cases that must change nothing as well, so a refused operation that still
        // disturbed a link would be noticed.
        EXPECT_EQ(text(x), c.after);
        object_free(x);
    }
}

// A positive count moves items from the tail to the head, a negative one the other way, and the
// count is first reduced by the length. For "abc", 4 acts as 1 and gives "cab", and -4 acts as -1
// and gives "bca".
TEST_F(Linklist, RotateReducesByLengthAndLeavesShortListsAlone)
{
    struct Case {
        const char *start;
        t_atom_long n;
        const char *after;
    };
    // 3000000000001 leaves 1 when divided by 3, so it must give the same result as 1 and cannot be
    // walked step by step. The empty list has no length to divide by, so it must be left alone
    // before the reduction.
    const Case cases[] = {
        {"abc", 1, "cab"},   {"abc", -1, "bca"},         {"abc", 0, "abc"},  {"abc", 3, "abc"},
        {"abc", 4, "cab"},   {"abc", -4, "bca"},         {"abc", -3, "abc"}, {"abcd", 2, "cdab"},
        {"abc", 3000000000001, "cab"}, {"abc", -3000000000001, "bca"}, {"a", 5, "a"}, {"a", -5, "a"},
        {"", 7, ""},         {"ab", 1, "ba"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " by " + std::to_string(c.n));
        t_linklist *x = letters(c.start);
        linklist_rotate(x, c.n);
        EXPECT_EQ(text(x), c.after);
        object_free(x);
    }
}

TEST_F(Linklist, SortTiesFollowTheComparison)
{
    // Two items with the same letter: a strict comparison exchanges them,
    // a less-or-equal comparison keeps their order.
    auto tie = [](long (*cmp)(void *, void *)) {
        // Two items with the same letter in the high bits and their order of arrival, 1 or 2, in
        // the low byte. The comparison sees only the letter, so the byte that comes first after
        // sorting tells whether the tie was exchanged.
        t_linklist *x = linklist_new();
        linklist_flags(x, LINKLIST_DATA);
        linklist_append(x, reinterpret_cast<void *>(uintptr_t('a') << 8 | 1));
        linklist_append(x, reinterpret_cast<void *>(uintptr_t('a') << 8 | 2));
        linklist_sort(x, cmp);
        uintptr_t first = uintptr_t(linklist_getindex(x, 0)) & 0xff;
        object_free(x);
        return first;
    };
    EXPECT_EQ(tie(letterLess), 2u);
    auto letterLessEq = [](void *a, void *b) -> long { return (uintptr_t(a) >> 8) <= (uintptr_t(b) >> 8); };
    EXPECT_EQ(tie(letterLessEq), 1u);

    // A long list of many ties sorted with <= keeps its order within ties.
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_DATA);
    std::vector<uintptr_t> v;
    // Puts the sort key above bit 16 and the position below it, where values under 1000 fit. The
    // keys repeat: i = 1 and i = 14 both get key 2, so 1 must still come before 14 after sorting.
    // The item for i = 0 is a null pointer, which a data list has to carry like any other.
    for (uintptr_t i = 0; i < 1000; i++)
        v.push_back(((i * 7919) % 13) << 16 | i);
    for (uintptr_t e : v)
        linklist_append(x, reinterpret_cast<void *>(e));
    linklist_sort(x, [](void *a, void *b) -> long { return (uintptr_t(a) >> 16) <= (uintptr_t(b) >> 16); });
    // Gives the reference order. The standard sort is stable with a strict comparison, where the
    // list's own sort needs less-or-equal for the same effect.
    std::stable_sort(v.begin(), v.end(), [](uintptr_t a, uintptr_t b) { return (a >> 16) < (b >> 16); });
    std::vector<void *> got(v.size());
    ASSERT_EQ(linklist_makearray(x, got.data(), t_atom_long(got.size())), t_atom_long(v.size()));
    for (size_t i = 0; i < v.size(); i++)
        ASSERT_EQ(uintptr_t(got[i]), v[i]) << i;
    // Sorting relinks the nodes, so the tail pointer has to be set again to the last one.
    EXPECT_EQ(x->tail->thing, got.back());
    object_free(x);
}

TEST_F(Linklist, LookupAtTheEdges)
{
    t_linklist *x = letters("abc");
    EXPECT_EQ(linklist_getindex(x, -1), nullptr);
    EXPECT_EQ(linklist_getindex(x, 3), nullptr);
    EXPECT_EQ(linklist_getindex(x, 2), L('c'));

    t_linklist *empty = letters("");
    // Filled with a letter that is not in the list, so that an array left untouched can be
    // recognised.
    void *arr[2] = {L('q'), L('q')};
    EXPECT_EQ(linklist_makearray(empty, arr, 2), -1);
    EXPECT_EQ(arr[0], L('q'));
    // The array has room for two of the three items, so the limit decides the answer and nothing
    // may be written past it.
    EXPECT_EQ(linklist_makearray(x, arr, 2), 2);
    EXPECT_EQ(arr[1], L('b'));
    t_atom av[3];
    EXPECT_EQ(linklist_makeatomarray(x, 3, av), 3);
    EXPECT_EQ(av[2].a_type, A_OBJ);
    EXPECT_EQ(av[2].a_w.w_obj, L('c'));

    void *found = L('q');
    // Answers the index of the first match and hands the item out through the pointer. Without a
    // match the answer is -1 and the pointer is set to null, so an old value cannot be mistaken
    // for a find.
    EXPECT_EQ(linklist_findfirst(x, &found, [](void *i, void *) -> long { return i == L('b'); }, nullptr), 1);
    EXPECT_EQ(found, L('b'));
    EXPECT_EQ(linklist_findfirst(x, &found, [](void *, void *) -> long { return 0; }, nullptr), -1);
    EXPECT_EQ(found, nullptr);
    t_linklist *all = nullptr;
    // Creates the result list itself. The items are letters, so the new list has to be flagged as
    // data before it is used further.
    linklist_findall(x, &all, [](void *i, void *) -> long { return i != L('b'); }, nullptr);
    ASSERT_NE(all, nullptr);
    linklist_flags(all, LINKLIST_DATA);
    EXPECT_EQ(text(all), "ac");
    linklist_chuck(all);
    // Without a match the pointer becomes null instead of referring to an empty list, so a caller
    // has to test it before use.
    linklist_findall(x, &all, [](void *, void *) -> long { return 0; }, nullptr);
    EXPECT_EQ(all, nullptr);

    // Null list: the neutral answers.
    EXPECT_EQ(linklist_getsize(nullptr), 0);
    EXPECT_EQ(linklist_append(nullptr, L('a')), -1);
    EXPECT_EQ(linklist_deleteindex(nullptr, 0), -1);
    EXPECT_EQ(linklist_objptr2index(nullptr, L('a')), -1);
    EXPECT_EQ(linklist_insertbeforeobjptr(nullptr, L('a'), L('b')), nullptr);
    // Starts as a letter, so the null seen afterwards shows that the call wrote its result even
    // though there was no list.
    void *out = L('q');
    linklist_last(nullptr, &out);
    EXPECT_EQ(out, nullptr);
    object_free(x);
    object_free(empty);
}

// Looks up neighbours by item and removes b right after b was the last answer. A position
// remembered from those lookups must go with the node: asking for what follows b then gives null,
// and a is followed by c.
TEST_F(Linklist, NavigationCacheForgetsRemovedNodes)
{
    t_linklist *x = letters("abc");
    void *out = nullptr;
    linklist_last(x, &out);
    EXPECT_EQ(out, L('c'));
    linklist_prev(x, L('c'), &out);
    EXPECT_EQ(out, L('b'));
    linklist_next(x, L('a'), &out);
    EXPECT_EQ(out, L('b'));
    EXPECT_EQ(linklist_deleteobject(x, L('b')), 0);
    linklist_next(x, L('b'), &out);
    EXPECT_EQ(out, nullptr);
    linklist_next(x, L('a'), &out);
    EXPECT_EQ(out, L('c'));
    linklist_next(x, L('c'), &out);
    EXPECT_EQ(out, nullptr);
    object_free(x);
}

// The flags of the list and those of the single node together decide whether a removed item is
// freed. An object list frees its items unless the node says keep; reference and data lists leave
// them alone.
TEST_F(Linklist, OwnershipDecidesWhatIsFreed)
{
    struct Case {
        const char *name;
        long listFlags;
        long nodeFlags;
        bool freed;
    };
    const Case cases[] = {
        {"objects", LINKLIST_OBJECTS, 0, true},
        {"references", LINKLIST_REFERENCES, 0, false},
        {"data", LINKLIST_DATA, 0, false},
        {"node keep", LINKLIST_OBJECTS, LINKLIST_NODE_KEEP, false},
        {"node keep data", LINKLIST_OBJECTS, LINKLIST_NODE_KEEP_DATA, false},
    };
    long id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Tries each case with four ways of removal: by index, by object, by clearing, and by
        // freeing the list with the item still in it.
        for (int how = 0; how < 4; how++) {
            // Each round takes a new id, so wasFreed can only be answered by the probe of this
            // round.
            Probe *p = newProbe(++id);
            t_linklist *x = linklist_new();
            linklist_flags(x, c.listFlags);
            linklist_append(x, p);
            // Set after the append, because these flags belong to the node and the node does not
            // exist earlier.
            linklist_objptrflags(x, p, c.nodeFlags);
            EXPECT_EQ(linklist_getobjptrflags(x, p), c.nodeFlags);
            switch (how) {
            case 0: linklist_deleteindex(x, 0); break;
            case 1: linklist_deleteobject(x, p); break;
            case 2: linklist_clear(x); break;
            case 3: break; // freeing the list
            }
            object_free(x);
            // Checked after the list itself is gone, so an item that survived its removal must
            // also have survived the freeing of the list.
            EXPECT_EQ(wasFreed(id), c.freed) << "removal " << how;
            if (!c.freed)
                object_free(p);
        }
    }

    // Chucking never frees an item.
    Probe *p = newProbe(++id);
    t_linklist *x = linklist_new();
    linklist_append(x, p);
    // The same object sits in the list twice. The two chucks below take out one node each, first
    // by index and then by object.
    linklist_append(x, p);
    EXPECT_EQ(linklist_chuckindex(x, 0), 0);
    EXPECT_EQ(linklist_chuckobject(x, p), 0);
    EXPECT_FALSE(wasFreed(id));
    linklist_append(x, p);
    linklist_chuck(x);
    EXPECT_FALSE(wasFreed(id));
    object_free(p);

    // Memory blocks go back to the allocator; a non-object item in an object
    // list is left alone rather than freed as an object.
    t_linklist *m = linklist_new();
    linklist_flags(m, LINKLIST_MEMORY);
    // One block is released by the delete and the other when the list is freed, which covers both
    // ways out of a memory list.
    linklist_append(m, sysmem_newptr(64));
    linklist_append(m, sysmem_newptr(64));
    EXPECT_EQ(linklist_deleteindex(m, 0), 0);
    object_free(m);
    // An array on the stack that carries no object header. The list has to notice this and must
    // neither free it nor write to it.
    long notAnObject[4] = {1, 2, 3, 4};
    t_linklist *o = linklist_new();
    linklist_append(o, notAnObject);
    // A value so small that it cannot be a real address, so the list has to turn it down without
    // reading through it.
    linklist_append(o, reinterpret_cast<void *>(uintptr_t(5)));
    object_free(o);
    EXPECT_EQ(notAnObject[1], 2);
}

TEST_F(Linklist, FreeingTheListFreesItemsHeadFirst)
{
    t_linklist *x = linklist_new();
    for (long id = 201; id <= 204; id++)
        linklist_append(x, newProbe(id));
    object_free(x);
    EXPECT_EQ(freedIds(), (std::vector<long>{201, 202, 203, 204}));
}

TEST_F(Linklist, IterationReleasesTheLock)
{
    // Callbacks use the same list: they would deadlock if the lock were held.
    t_linklist *x = letters("abcd");
    // Carries the list into the callback, together with the letters seen so far and the mark that
    // stops a second append.
    struct Ctx {
        t_linklist *x;
        std::string seen;
        bool appended = false;
    } ctx{x, ""};
    linklist_funall(
        x,
        asMethod(+[](void *item, void *arg_) -> void * {
            auto *c = static_cast<Ctx *>(arg_);
            c->seen += char(uintptr_t(item));
            EXPECT_TRUE(linklist_isiterating(c->x));
            // Remove the item handed over, and append once at the tail.
            linklist_deleteobject(c->x, item);
            // Without this mark each visit would add another item at the tail and the iteration
            // would never end.
            if (!c->appended) {
                c->appended = true;
                linklist_append(c->x, L('e'));
            }
            return nullptr;
        }),
        &ctx);
    // The walk starts on "abcd", where each visit removes its own item and the first one appends
    // e. Seeing "abcde" means that the next node is found correctly after a removal and that an
    // item added on the way is still visited.
    EXPECT_EQ(ctx.seen, "abcde");
    EXPECT_EQ(text(x), "");
    EXPECT_FALSE(linklist_isiterating(x));

    // funall_break stops after the first non-zero answer.
    t_linklist *y = letters("abc");
    struct Count {
        int calls = 0;
    } count;
    // Answers a non-zero value at b only. The walk over "abc" therefore makes two calls and never
    // reaches c.
    auto stopAtB = asMethod(+[](void *item, void *arg_) -> void * {
        auto *c = static_cast<Count *>(arg_);
        c->calls++;
        return item == L('b') ? reinterpret_cast<void *>(7) : nullptr;
    });
    EXPECT_EQ(linklist_funall_break(y, stopAtB, &count), 1);
    EXPECT_EQ(count.calls, 2);
    t_linklist *empty = letters("");
    EXPECT_EQ(linklist_funall_break(empty, stopAtB, &count), 0);

    // Nested iterations keep the flag until the outer one ends.
    struct Nest {
        // Records the iterating flag each time an inner walk over the same list has ended. Three
        // items give three readings, and each must still be 1 because the outer walk is running.
        t_linklist *y;
        std::vector<int> after;
    } nest{y, {}};
    linklist_funall(
        y,
        asMethod(+[](void *item, void *arg_) -> void * {
            auto *n = static_cast<Nest *>(arg_);
            linklist_funall(n->y, asMethod(+[](void *, void *) -> void * { return nullptr; }), nullptr);
            n->after.push_back(int(linklist_isiterating(n->y)));
            return nullptr;
        }),
        &nest);
    EXPECT_EQ(nest.after, (std::vector<int>{1, 1, 1}));
    EXPECT_FALSE(linklist_isiterating(y));

    // funindex calls after releasing the lock.
    EXPECT_EQ(linklist_funindex(
                  y, 1,
                  asMethod(+[](void *item, void *arg_) -> void * {
                      // The argument is the list itself. Reading from it here would hang if
                      // funindex still held the lock during the call.
                      auto *l = static_cast<t_linklist *>(arg_);
                      return linklist_getindex(l, 0) == L('a') ? item : nullptr;
                  }),
                  y),
              L('b'));
    // The callback would answer x if it ran, so the null shows that a missing index makes no call
    // at all.
    EXPECT_EQ(linklist_funindex(y, 9, asMethod(+[](void *, void *) -> void * { return L('x'); }), nullptr), nullptr);
    object_free(x);
    object_free(y);
    object_free(empty);
}

TEST_F(Linklist, TheLockFieldGuardsTheListForOtherCallersToo)
{
    // Code that takes the list's mutex itself keeps the list's own
    // operations out until it lets go.
    t_linklist *x = letters("ab");
    ASSERT_NE(x->lock, nullptr);
    ASSERT_EQ(systhread_mutex_lock(x->lock), 0);
    // Set only after the append has returned, so it stays false for as long as the other thread
    // waits for the lock.
    std::atomic<bool> appended{false};
    std::thread other([&] {
        linklist_append(x, L('c'));
        appended = true;
    });
    // Gives the other thread time to reach the lock. If it starts late the check below still
    // holds, because the append cannot finish while the mutex is held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(appended);
    EXPECT_NE(systhread_mutex_trylock(x->lock), 0) << "held: a try answers busy";
    ASSERT_EQ(systhread_mutex_unlock(x->lock), 0);
    // The letters may only be read once the append is complete, and the thread uses local
    // variables of this test by reference, so it has to end first.
    other.join();
    EXPECT_EQ(text(x), "abc");
    object_free(x);
}

TEST_F(Linklist, ThreadsAddingAndRemovingAtOnceKeepTheLinks)
{
    // Contended locking, and nodes freed and made again by several threads.
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_DATA);
    // Each round adds the item twice and deletes it once, and odd rounds delete it a second time.
    // That leaves one node for each of the 1500 even rounds per thread, 6000 in total.
    constexpr int kThreads = 4, kRounds = 3000;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            // Holds each thread back until all four have started, so that they really compete for
            // the list.
            ready++;
            while (ready < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; i++) {
                // The thread number sits above bit 20 and the round below it, where 3000 fits
                // easily. No two threads share an item, so each delete must find a node of its
                // own; t + 1 keeps the value from being null.
                void *mine = reinterpret_cast<void *>(uintptr_t(t + 1) << 20 | uintptr_t(i));
                linklist_append(x, mine);
                linklist_insertindex(x, mine, 0);
                EXPECT_EQ(linklist_deleteobject(x, mine), 0);
                if (i % 2)
                    EXPECT_EQ(linklist_deleteobject(x, mine), 0);
            }
        });
    for (auto &th : threads)
        th.join();
    // Each thread leaves one node for each even round.
    EXPECT_EQ(linklist_getsize(x), t_atom_long(kThreads * kRounds / 2));
    // Counts the nodes by hand and compares the result with the stored size, since lost updates
    // could leave the two apart. The walk takes no lock, as the threads have ended.
    t_atom_long walked = 0;
    for (t_llelem *n = x->head; n; n = n->next) {
        walked++;
        if (n->next) {
            EXPECT_EQ(n->next->prev, n);
        }
    }
    EXPECT_EQ(walked, linklist_getsize(x));
    object_free(x);
}

TEST_F(Linklist, PruneRemovesWhatTheTestSelects)
{
    t_linklist *x = linklist_new();
    // Kept because the list gives this probe up without freeing it, after which the test is the
    // only one left holding it.
    Probe *chucked = nullptr;
    for (long id = 301; id <= 306; id++) {
        Probe *p = newProbe(id);
        if (id == 303)
            chucked = p;
        linklist_append(x, p);
    }
    auto even = [](void *item, void *) -> long { return static_cast<Probe *>(item)->id % 2 == 0; };
    linklist_prune(x, even, nullptr, 0);
    // Pruning with flags 0 frees what the test function selects, and the log shows that it works
    // from head to tail.
    EXPECT_EQ(freedIds(), (std::vector<long>{302, 304, 306}));
    EXPECT_EQ(linklist_getsize(x), 3);
    // Chucking option: unlinked but alive.
    linklist_prune(x, [](void *item, void *) -> long { return static_cast<Probe *>(item)->id == 303; }, nullptr,
                   LINKLIST_PRUNE_CHUCK);
    EXPECT_EQ(linklist_getsize(x), 2);
    EXPECT_FALSE(wasFreed(303));
    object_free(x);
    // Freeing the list adds 301 and 305, the two items still in it. 303 is absent because it had
    // been unlinked before.
    EXPECT_EQ(freedIds(), (std::vector<long>{302, 304, 306, 301, 305}));
    object_free(chucked); // the list gave it back
}

// Probes count their bangs, so the totals show which calls reached them. The list only refers to
// the probes, which is why the test frees them itself.
TEST_F(Linklist, MessagesReachItemsUnlessTheyAreData)
{
    Probe *a = newProbe(401), *b = newProbe(402);
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_REFERENCES);
    linklist_append(x, a);
    linklist_append(x, nullptr); // passed over
    linklist_append(x, b);
    symbol *bang = gensym("bang");
    linklist_methodall(x, bang, reinterpret_cast<void *>(9));
    EXPECT_EQ(a->bangs, 1);
    EXPECT_EQ(b->bangs, 1);
    EXPECT_EQ(b->lastArg, reinterpret_cast<void *>(9));
    // The null item keeps its place at index 1, so b is at index 2. The call hands back what the
    // method answered, here the probe's id.
    EXPECT_EQ(linklist_methodindex(x, 2, bang, nullptr), reinterpret_cast<void *>(402));
    // From here on the items count as plain data and no message may be sent to them. a stays at
    // one bang and b at two, the second of which came from the methodindex call.
    linklist_flags(x, LINKLIST_DATA);
    linklist_methodall(x, bang, nullptr);
    EXPECT_EQ(linklist_methodindex(x, 0, bang, nullptr), nullptr);
    EXPECT_EQ(a->bangs, 1);
    EXPECT_EQ(b->bangs, 2);
    object_free(x);
    object_free(a);
    object_free(b);
}

// Calls the operations through their message names, with numbers cast to pointers for the argument
// list. The letters go from "abc" to "cab" by the rotation, to "czab" by the insertion, to "zab"
// by the deletion and to "baz" by the reversal.
TEST_F(Linklist, AnswersItsMessagesByName)
{
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_DATA);
    EXPECT_EQ(object_classname(x), gensym("linklist"));
    for (char c : std::string("abc"))
        object_method(x, gensym("append"), L(c));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getsize"))), 3);
    object_method(x, gensym("rotate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_method(x, gensym("getindex"), reinterpret_cast<void *>(0)), L('c'));
    object_method(x, gensym("insert"), L('z'), reinterpret_cast<void *>(1));
    object_method(x, gensym("delete"), reinterpret_cast<void *>(0));
    object_method(x, gensym("reverse"));
    EXPECT_EQ(text(x), "baz");
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getflags"))), LINKLIST_DATA);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("objptr2index"), L('a'))), 1);
    object_method(x, gensym("sort"), reinterpret_cast<void *>(less));
    EXPECT_EQ(text(x), "abz");
    object_method(x, gensym("clear"));
    EXPECT_EQ(linklist_getsize(x), 0);
    object_free(x);
}

TEST_F(Linklist, ClassIsRegisteredInNobox)
{
    t_class *c = class_findbyname(CLASS_NOBOX, gensym("linklist"));
    ASSERT_NE(c, nullptr);
    // Every message went in, the last one included.
    EXPECT_NE(class_method(c, gensym("isiterating")), asMethod(method_false));
    // Made through its class name instead of linklist_new, and it must come out just as usable:
    // empty at first, and ready to take a null item as its first entry.
    auto *x = static_cast<t_linklist *>(object_new(CLASS_NOBOX, gensym("linklist")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(linklist_getsize(x), 0);
    EXPECT_EQ(linklist_append(x, nullptr), 1);
    object_free(x);
}

TEST_F(Linklist, DeleteByObjectRemovesTheNodeItFound)
{
    // Several threads delete the same items in the same order. Each item must
    // be removed exactly once, by the thread whose call answered success.
    constexpr int kItems = 400, kThreads = 4;
    for (int round = 0; round < 5; round++) {
        // The ids 1000 to 1399 are used again in each round, so the log of the round before must
        // not remain.
        resetLog();
        t_linklist *x = linklist_new();
        std::vector<Probe *> items;
        for (int i = 0; i < kItems; i++) {
            items.push_back(newProbe(1000 + i));
            linklist_append(x, items.back());
        }
        // One map per thread, so the threads can note their successes without a lock. They are
        // merged only after the joins.
        std::vector<std::map<long, std::thread::id>> won(kThreads);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < kItems; i++)
                    if (linklist_deleteobject(x, items[i]) == 0)
                        won[t][1000 + i] = std::this_thread::get_id();
            });
        // Lets the threads go together, so that they compete for the same items from the start.
        go = true;
        for (auto &th : threads)
            th.join();
        EXPECT_EQ(linklist_getsize(x), 0);
        size_t wins = 0;
        for (auto &w : won)
            wins += w.size();
        // The sum is exact only if no item was won twice and none was missed, because the same id
        // in two maps would count twice.
        EXPECT_EQ(wins, size_t(kItems));
        ProbeLog &log = probeLog();
        ASSERT_EQ(log.freed.size(), size_t(kItems));
        for (size_t k = 0; k < log.freed.size(); k++) {
            // freed and freedBy run in parallel, so entry k names an item and the thread that
            // released it. That thread has to be the one whose delete answered success, otherwise
            // a call removed a different node from the one it reported.
            bool ok = false;
            for (auto &w : won) {
                auto it = w.find(log.freed[k]);
                if (it != w.end())
                    ok = it->second == log.freedBy[k];
            }
            ASSERT_TRUE(ok) << "item " << log.freed[k] << " freed by a thread that did not delete it";
        }
        object_free(x);
    }
}

// The order after a shuffle cannot be predicted, so the letters are sorted before the comparison.
// text has already checked the links by then.
TEST_F(Linklist, ShuffleKeepsTheItems)
{
    t_linklist *x = letters("abcdefghij");
    linklist_shuffle(x);
    std::string s = text(x);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, "abcdefghij");
    object_free(x);
}

} // namespace

namespace {

// A list keeps its first node in its own block: random operations on short
// lists (where that node is made, freed, reused, moved and sorted among
// nodes from the pool) leave the same items as a plain vector, and owned
// items are each freed once.
TEST_F(Linklist, ShortListsMatchAPlainModelThroughEveryOperation)
{
    // A fixed seed makes each run repeat the same operations, so the round and step named in a
    // failure can be reached again.
    std::mt19937 g(7);
    for (int round = 0; round < 200; round++) {
        resetLog();
        t_linklist *x = linklist_new();
        std::vector<long> model;
        // Grows with each probe and is never reused within a round, so an id that appears twice in
        // the log can only mean a second release.
        long next = 1;
        for (int step = 0; step < 12; step++) {
            const long n = long(model.size());
            switch (g() % 9) {
            case 0:
            case 1:
                linklist_append(x, newProbe(next));
                model.push_back(next++);
                break;
            case 2: {
                // Ranges from 0 to n inclusive, so insertion behind the last item is covered as
                // well.
                const long at = n ? long(g() % (n + 1)) : 0;
                linklist_insertindex(x, newProbe(next), at);
                model.insert(model.begin() + at, next++);
                break;
            }
            case 3:
                if (n) {
                    const long at = long(g() % n);
                    linklist_deleteindex(x, at);
                    model.erase(model.begin() + at);
                }
                break;
            case 4:
                if (n) { // chucked: kept alive, freed here
                    // Fetched before the chuck, since the list gives the item up there and the
                    // test has to free it. This release goes into the log too, which is why the
                    // final count is taken as a difference.
                    void *item = linklist_getindex(x, 0);
                    linklist_chuckindex(x, 0);
                    object_free(item);
                    model.erase(model.begin());
                }
                break;
            case 5:
                linklist_reverse(x);
                std::reverse(model.begin(), model.end());
                break;
            case 6:
                // Sorts by falling id. New probes get rising ids, so this order usually forces the
                // nodes to move, and with unique ids there are no ties to consider.
                linklist_sort(x, [](void *a, void *b) -> long {
                    return static_cast<Probe *>(a)->id > static_cast<Probe *>(b)->id;
                });
                std::sort(model.begin(), model.end(), std::greater<long>());
                break;
            case 7:
                // With fewer than two items the first and the last would be the same node, or
                // there would be none.
                if (n >= 2) {
                    void *a = linklist_getindex(x, 0), *b = linklist_getindex(x, n - 1);
                    // Moving the first item behind the last is the same as turning the vector left
                    // by one: 1 2 3 becomes 2 3 1.
                    linklist_moveafterobjptr(x, a, b);
                    std::rotate(model.begin(), model.begin() + 1, model.end());
                }
                break;
            case 8:
                linklist_rotate(x, 1);
                // Turning the reversed range by one brings the last element to the front, so 1 2 3
                // becomes 3 1 2, as in the list. An empty vector has no rbegin() + 1, hence the
                // guard; the list call above it runs even when empty.
                if (n)
                    std::rotate(model.rbegin(), model.rbegin() + 1, model.rend());
                break;
            }
            std::vector<long> have;
            for (t_atom_long i = 0; i < linklist_getsize(x); i++)
                have.push_back(static_cast<Probe *>(linklist_getindex(x, i))->id);
            // Stops the test at the first difference, because later steps would compare two
            // sequences that have already drifted apart.
            ASSERT_EQ(have, model) << "round " << round << " step " << step;
        }
        // Deletions and chucks have logged releases before this point. The difference isolates
        // what freeing the list released, which must be exactly the items still in the model.
        const size_t freedBefore = freedIds().size();
        object_free(x);
        EXPECT_EQ(freedIds().size() - freedBefore, model.size());
        auto f = freedIds();
        std::sort(f.begin(), f.end());
        // Sorting puts equal ids side by side, so finding no equal neighbours proves that each id
        // was released at most once in this round.
        EXPECT_EQ(std::adjacent_find(f.begin(), f.end()), f.end()) << "an item freed twice";
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
