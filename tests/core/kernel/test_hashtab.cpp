/*
 * Checks the hash table from its public calls down to its slot lists: where entries land, in which
 * order they are walked, who frees the values and what observers hear. Keys are mostly small
 * integers posing as symbol pointers, so the slot of a key is its number modulo the slot count and
 * the expected order can be worked out by hand. Values are mostly probes, whose frees, messages
 * and notices go into a shared log that is reset before each test and again inside loops that
 * reuse it. Other tests race threads on one table, and the last ones use tables whose slots or
 * whole body live in one block.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <atomic>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "tests/core/kernel/container_probe.h"
#include "core/kernel/hashtab_internal.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace containertest;

namespace {

class Hashtab : public ::testing::Test {
protected:
    void SetUp() override
    {
        probeClass();
        resetLog();
    }
};

// Cast to the type class_method returns, so that the two can be compared when checking that a
// message has a real handler.
method kiv_method_false() { return asMethod(method_false); }

// Makes a key out of a number. The result points to no symbol, so it may be compared and hashed
// but not read through.
symbol *K(uintptr_t n) { return reinterpret_cast<symbol *>(n); }

// Starting from a null array makes the table allocate one, which is released here after copying.
// The order is by slot, then by time of storing within a slot.
std::vector<uintptr_t> keys(t_hashtab *x)
{
    long n = 0;
    symbol **kv = nullptr;
    EXPECT_EQ(hashtab_getkeys(x, &n, &kv), 0);
    std::vector<uintptr_t> out;
    for (long i = 0; i < n; i++)
        out.push_back(reinterpret_cast<uintptr_t>(kv[i]));
    if (kv)
        sysmem_freeptr(kv);
    return out;
}

TEST_F(Hashtab, SlotCountIsOdd)
{
    // Zero and negative requests fall back to 59, and even ones go up by one: 100 becomes 101 and
    // 2 becomes 3. Odd requests such as 7 and 1 are kept.
    const struct {
        long asked, slots;
    } cases[] = {{0, 59}, {-5, 59}, {100, 101}, {7, 7}, {1, 1}, {2, 3}};
    for (const auto &c : cases) {
        t_hashtab *x = hashtab_new(c.asked);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->slotcount, c.slots) << c.asked;
        // Every slot works, including with one slot only.
        for (uintptr_t k = 0; k < 5; k++)
            hashtab_storelong(x, K(k), t_atom_long(k * 10));
        t_atom_long v = -1;
        EXPECT_EQ(hashtab_lookuplong(x, K(4), &v), 0);
        EXPECT_EQ(v, 40);
        EXPECT_EQ(hashtab_getsize(x), 5);
        object_free(x);
    }
}

TEST_F(Hashtab, StoreLookupAndKeyOrder)
{
    t_hashtab *x = hashtab_new(0);
    EXPECT_EQ(keys(x), std::vector<uintptr_t>{});
    long n = 9;
    // An address that cannot be written to: an empty table must report success without touching
    // the caller's array.
    symbol **kv = reinterpret_cast<symbol **>(1);
    EXPECT_EQ(hashtab_getkeys(x, &n, &kv), 0);
    kv = nullptr;
    n = 0;
    EXPECT_EQ(hashtab_getkeys(x, &n, &kv), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kv, nullptr);

    // Key 0 is a key like any other; 1 and 60 share slot 1 of 59.
    hashtab_storelong(x, K(1), 11);
    hashtab_storelong(x, K(60), 600);
    hashtab_storelong(x, K(2), 22);
    hashtab_storelong(x, K(0), 7);
    // With 59 slots, key 0 is in slot 0, keys 1 and 60 in slot 1 by age, and key 2 in slot 2,
    // although 0 was stored last.
    EXPECT_EQ(keys(x), (std::vector<uintptr_t>{0, 1, 60, 2}));
    t_atom_long v = -1;
    EXPECT_EQ(hashtab_lookuplong(x, K(0), &v), 0);
    EXPECT_EQ(v, 7);
    // 119 is 2 * 59 + 1, so the search goes through the occupied slot 1 and must still miss. The
    // miss also resets the output to 0.
    EXPECT_EQ(hashtab_lookuplong(x, K(119), &v), -1);
    EXPECT_EQ(v, 0);
    // Preset to a non-null value so that the null seen after the miss can only have come from the
    // lookup.
    t_object *o = reinterpret_cast<t_object *>(1);
    EXPECT_EQ(hashtab_lookup(x, K(61), &o), -1);
    EXPECT_EQ(o, nullptr);
    // The key exists, but without a place for the answer the call reports failure.
    EXPECT_EQ(hashtab_lookup(x, K(60), nullptr), -1);
    long flags = -1;
    EXPECT_EQ(hashtab_lookupflags(x, K(60), &o, &flags), 0);
    // Storing a number marks its entry as data, and the number itself sits in the pointer, so
    // nothing tries to free address 600.
    EXPECT_EQ(flags, OBJ_FLAG_DATA);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o), 600u);

    // A caller's array takes what fits, in key order.
    symbol *two[2] = {};
    // A non-null array is filled in place instead of being replaced. The count passed in is its
    // capacity, here 2 of the 4 keys.
    kv = two;
    n = 2;
    EXPECT_EQ(hashtab_getkeys(x, &n, &kv), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(two[1], K(1));

    // Replacing keeps the key's place.
    hashtab_storelong(x, K(1), 12);
    EXPECT_EQ(keys(x), (std::vector<uintptr_t>{0, 1, 60, 2}));
    EXPECT_EQ(hashtab_getsize(x), 4);

    t_hashtab_entry *e = nullptr;
    EXPECT_EQ(hashtab_lookupentry(x, K(60), &e), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, K(60));
    EXPECT_EQ(e->parent, x);
    EXPECT_EQ(hashtab_keyflags(x, K(60), OBJ_FLAG_REF), 0);
    // The entry was marked as data before, so reading back exactly the reference flag shows that
    // the new flags replace the old ones and are not added to them.
    EXPECT_EQ(hashtab_getkeyflags(x, K(60)), OBJ_FLAG_REF);
    EXPECT_EQ(hashtab_keyflags(x, K(61), OBJ_FLAG_REF), -1);
    // A missing key reads as 0, the same as an entry without flags, so this result alone does not
    // tell whether a key exists.
    EXPECT_EQ(hashtab_getkeyflags(x, K(61)), 0);

    symbol *s = nullptr;
    hashtab_storesym(x, gensym("name"), gensym("value"));
    EXPECT_EQ(hashtab_lookupsym(x, gensym("name"), &s), 0);
    EXPECT_EQ(s, gensym("value"));

    // Null tables answer failure.
    EXPECT_EQ(hashtab_store(nullptr, K(1), nullptr), -1);
    EXPECT_EQ(hashtab_lookup(nullptr, K(1), &o), -1);
    EXPECT_EQ(hashtab_delete(nullptr, K(1)), -1);
    EXPECT_EQ(hashtab_getsize(nullptr), 0);
    EXPECT_EQ(hashtab_getkeyflags(nullptr, K(1)), 0);
    object_free(x);
}

// Runs each flag combination through each way of removing a value. The table owns its values by
// default; a reference or data flag on either the table or the entry takes that ownership away.
TEST_F(Hashtab, ValuesAreFreedOnlyWhenOwnedObjects)
{
    struct Case {
        const char *name;
        long tableFlags;
        long entryFlags;
        bool freed;
    };
    const Case cases[] = {
        {"owned", 0, 0, true},
        {"table reference", OBJ_FLAG_REF, 0, false},
        {"entry reference", 0, OBJ_FLAG_REF, false},
        {"entry data", 0, OBJ_FLAG_DATA, false},
        {"table data", OBJ_FLAG_DATA, 0, false},
    };
    // Raised for every probe, giving ids 501 to 530 over the 30 runs, so that a free logged in one
    // run cannot be taken for another.
    long id = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 0 replace, 1 delete, 2 clear, 3 free the table, 4 chuckkey, 5 chuck
        for (int how = 0; how < 6; how++) {
            t_hashtab *x = hashtab_new(0);
            hashtab_flags(x, c.tableFlags);
            Probe *p = newProbe(++id);
            hashtab_storeflags(x, K(3), &p->ob, c.entryFlags);
            // The first four ways free an owned value, while the two chuck calls let go of it
            // whatever the flags are.
            bool expectFreed = c.freed && how < 4;
            switch (how) {
            case 0: hashtab_storeflags(x, K(3), nullptr, c.entryFlags); break;
            case 1: EXPECT_EQ(hashtab_delete(x, K(3)), 0); break;
            case 2: EXPECT_EQ(hashtab_clear(x), 0); break;
            case 3: break;
            case 4: EXPECT_EQ(hashtab_chuckkey(x, K(3)), 0); break;
            // Chucking the table disposes of the table too, so the pointer is cleared to skip the
            // free below.
            case 5: EXPECT_EQ(hashtab_chuck(x), 0); x = nullptr; break;
            }
            if (x)
                object_free(x);
            EXPECT_EQ(wasFreed(id), expectFreed) << "removal " << how;
            // A value the table did not free still belongs to the test.
            if (!wasFreed(id))
                object_free(p);
        }
    }
}

// Replacing a value normally frees the old one. When old and new are the same pointer that would
// leave the entry holding a dead object, so the free must be skipped.
TEST_F(Hashtab, StoringTheHeldValueAgainKeepsIt)
{
    t_hashtab *x = hashtab_new(0);
    Probe *p = newProbe(601);
    hashtab_store(x, K(9), &p->ob);
    hashtab_store(x, K(9), &p->ob);
    hashtab_storeflags(x, K(9), &p->ob, 0);
    EXPECT_FALSE(wasFreed(601));
    t_object *o = nullptr;
    EXPECT_EQ(hashtab_lookup(x, K(9), &o), 0);
    EXPECT_EQ(o, &p->ob);
    // Reads the object itself, not only the pointer, to show that it is still live.
    EXPECT_EQ(p->ob.o_magic, OB_MAGIC);

    // store_safe never frees the old value and keeps the entry flags.
    Probe *q = newProbe(602);
    hashtab_storeflags(x, K(10), &q->ob, OBJ_FLAG_REF);
    Probe *r = newProbe(603);
    hashtab_store_safe(x, K(10), &r->ob);
    EXPECT_FALSE(wasFreed(602));
    EXPECT_EQ(hashtab_getkeyflags(x, K(10)), OBJ_FLAG_REF);
    object_free(x);
    // Key 9 owned probe 601. Key 10 kept its reference flag through the second store, so 603
    // survives the table, and 602 was let go when it was replaced.
    EXPECT_EQ(freedIds(), (std::vector<long>{601}));
    object_free(q);
    object_free(r);
}

TEST_F(Hashtab, NonObjectValuesAreLeftAlone)
{
    t_hashtab *x = hashtab_new(0);
    // Neither table nor entry flags say that these values are not objects, so the table has to
    // find out before freeing. One value is readable memory without an object header, the others
    // are tiny numbers.
    long plain[4] = {1, 2, 3, 4};
    hashtab_store(x, K(1), reinterpret_cast<t_object *>(plain));
    hashtab_store(x, K(2), reinterpret_cast<t_object *>(uintptr_t(5)));
    hashtab_store(x, K(2), reinterpret_cast<t_object *>(uintptr_t(6)));
    EXPECT_EQ(hashtab_delete(x, K(1)), 0);
    object_free(x);
    EXPECT_EQ(plain[0], 1);

    // Memory blocks go back to the allocator unless the entry is a reference.
    t_hashtab *m = hashtab_new(0);
    hashtab_flags(m, OBJ_FLAG_MEMORY);
    hashtab_store(m, K(1), reinterpret_cast<t_object *>(sysmem_newptr(32)));
    // Storing over the same key releases the first block; the delete below releases this one.
    hashtab_store(m, K(1), reinterpret_cast<t_object *>(sysmem_newptr(32)));
    char *kept = sysmem_newptr(32);
    hashtab_storeflags(m, K(2), reinterpret_cast<t_object *>(kept), OBJ_FLAG_REF);
    hashtab_delete(m, K(1));
    object_free(m);
    // Still ours: freeing it here must be its only release.
    EXPECT_EQ(sysmem_ptrsize(kept), 32u);
    sysmem_freeptr(kept);
}

// Covers the walking calls on one table. Some hand the callback the entry and others the value, so
// the casts in the callbacks differ.
TEST_F(Hashtab, WalksInKeyOrder)
{
    t_hashtab *x = hashtab_new(5);
    // Filled in store order, so ps[0] to ps[3] belong to keys 7, 2, 12 and 4. The checks further
    // down rely on these positions.
    std::vector<Probe *> ps;
    for (long k : {7, 2, 12, 4}) {
        ps.push_back(newProbe(700 + k));
        hashtab_store(x, K(uintptr_t(k)), &ps.back()->ob);
    }
    hashtab_storelong(x, K(3), 33);
    // Slots of 5: 12 and 7 and 2 share slot 2 (in store order), then 3, 4.
    EXPECT_EQ(keys(x), (std::vector<uintptr_t>{7, 2, 12, 3, 4}));

    std::vector<uintptr_t> seen;
    hashtab_funall(
        x,
        asMethod(+[](void *e, void *arg_) -> void * {
            auto *v = static_cast<std::vector<uintptr_t> *>(arg_);
            v->push_back(reinterpret_cast<uintptr_t>(static_cast<t_hashtab_entry *>(e)->key));
            return nullptr;
        }),
        &seen);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{7, 2, 12, 3, 4}));

    seen.clear();
    hashtab_funall_sorted(
        x,
        asMethod(+[](void *e, void *arg_) -> void * {
            auto *v = static_cast<std::vector<uintptr_t> *>(arg_);
            v->push_back(reinterpret_cast<uintptr_t>(static_cast<t_hashtab_entry *>(e)->key));
            return nullptr;
        }),
        &seen,
        [](void *a, void *b) -> long {
            return static_cast<t_hashtab_entry *>(a)->key < static_cast<t_hashtab_entry *>(b)->key;
        });
    EXPECT_EQ(seen, (std::vector<uintptr_t>{2, 3, 4, 7, 12}));

    void *found = nullptr;
    EXPECT_EQ(hashtab_findfirst(
                  x, &found, [](void *v, void *) -> long { return v == reinterpret_cast<void *>(33); }, nullptr),
              0);
    EXPECT_EQ(found, reinterpret_cast<void *>(33));
    EXPECT_EQ(hashtab_findfirst(x, &found, [](void *, void *) -> long { return 0; }, nullptr), -1);
    EXPECT_EQ(found, nullptr);

    // Messages go to object values only, never to data.
    hashtab_methodall(x, gensym("bang"), reinterpret_cast<void *>(4));
    for (Probe *p : ps) {
        EXPECT_EQ(p->bangs, 1);
        EXPECT_EQ(p->lastArg, reinterpret_cast<void *>(4));
    }
    // Flagging key 7 as data hides its probe from messages, though the value is unchanged: its
    // count stays at 1 while the others go on to 2.
    hashtab_keyflags(x, K(7), OBJ_FLAG_DATA);
    hashtab_methodall(x, gensym("bang"), nullptr);
    EXPECT_EQ(ps[0]->bangs, 1);
    EXPECT_EQ(ps[1]->bangs, 2);
    int objects = 0;
    hashtab_objfunall(
        x,
        asMethod(+[](void *v, void *arg_) -> void * {
            auto *n = static_cast<int *>(arg_);
            EXPECT_EQ(static_cast<t_object *>(v)->o_magic, OB_MAGIC);
            ++*n;
            return nullptr;
        }),
        &objects);
    // The four are the probes, including the one under key 7 that is still flagged as data. The
    // number 33 is skipped; reading its magic in the callback would be an invalid access.
    EXPECT_EQ(objects, 4);

    t_linklist *ll = hashtab_tolinklist(x, nullptr);
    ASSERT_NE(ll, nullptr);
    EXPECT_EQ(linklist_getsize(ll), 5);
    // The list holds values in key order 7, 2, 12, 3, 4, so the number stored under key 3 is at
    // index 3.
    EXPECT_EQ(linklist_getindex(ll, 0), ps[0]);
    EXPECT_EQ(linklist_getindex(ll, 3), reinterpret_cast<void *>(33));
    // Drops only the list, because the values still belong to the table.
    linklist_chuck(ll);

    // Gives the value of key 7 back to the table. With the data flag left on, only three probes
    // would be freed below.
    hashtab_keyflags(x, K(7), 0);
    object_free(x);
    EXPECT_EQ(freedIds().size(), 4u);
}

TEST_F(Hashtab, ObserversHearStoresAndRemovals)
{
    Probe *client = newProbe(801);
    struct Case {
        const char *name;
        long tableFlags;
        long silentKeyFlags;
        // Messages with the key number as their data. The clear reports 0, since it concerns the
        // whole table and not one key.
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"loud", 0, 0,
         {"hashtab_entry_new 1", "hashtab_entry_new 2", "hashtab_entry_free 1", "hashtab_entry_free 2",
          "hashtab_free 0", "hashtab_entry_new 3"}},
        {"silent key 2", 0, OBJ_FLAG_SILENT,
         {"hashtab_entry_new 1", "hashtab_entry_free 1", "hashtab_free 0", "hashtab_entry_new 3"}},
        {"silent table", OBJ_FLAG_SILENT, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetLog();
        t_hashtab *x = hashtab_new(0);
        hashtab_flags(x, c.tableFlags);
        // The attach comes before the first store and the detach before the last, so neither key 4
        // nor the final free shows up in the lists above.
        ASSERT_EQ(object_attach_byptr_register(client, x, CLASS_NOBOX), 0);
        hashtab_storelong(x, K(1), 10);
        hashtab_storeflags(x, K(2), nullptr, OBJ_FLAG_DATA | c.silentKeyFlags);
        hashtab_delete(x, K(1));
        // A chucked key is announced just like a deleted one, although its value is not freed. A
        // silent key is left out on both its store and its removal.
        hashtab_chuckkey(x, K(2));
        hashtab_clear(x);
        hashtab_storelong(x, K(3), 30);
        object_detach_byptr(client, x);
        hashtab_storelong(x, K(4), 40);
        object_free(x);
        std::vector<std::string> heard;
        for (const Notice &n : probeLog().notices)
            if (n.msg.rfind("hashtab", 0) == 0)
                heard.push_back(n.msg + " " + std::to_string(reinterpret_cast<uintptr_t>(n.data)));
        EXPECT_EQ(heard, c.heard);
    }
    object_free(client);
}

TEST_F(Hashtab, ConcurrentFirstStoresKeepEveryEntry)
{
    // Threads start together on a fresh table: every distinct key must stay,
    // and one key stored by all of them must have one entry.
    constexpr int kThreads = 4;
    // Only the first stores into a new table can race to build its slots, so each attempt needs a
    // fresh table.
    for (int round = 0; round < 300; round++) {
        t_hashtab *x = hashtab_new(1);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                ready++;
                // Holds every thread until all have arrived, so that the stores overlap as much as
                // possible.
                while (ready < kThreads)
                    std::this_thread::yield();
                hashtab_storelong(x, K(uintptr_t(10 + t)), t);
                hashtab_storelong(x, K(99), t);
            });
        for (auto &th : threads)
            th.join();
        // Keys 10 to 13, one from each thread, plus the shared key 99 make five.
        ASSERT_EQ(hashtab_getsize(x), kThreads + 1) << "round " << round;
        object_free(x);
    }
}

TEST_F(Hashtab, ATableNeverStoredIntoIsAnEmptyOne)
{
    // Before its first store a table answers every operation as an empty
    // one, and clearing it still tells its observers.
    Probe *client = newProbe(802);
    resetLog();
    t_hashtab *x = hashtab_new(0);
    ASSERT_EQ(object_attach_byptr_register(client, x, CLASS_NOBOX), 0);
    t_object *v = reinterpret_cast<t_object *>(1);
    EXPECT_EQ(hashtab_lookup(x, K(5), &v), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(hashtab_getsize(x), 0);
    EXPECT_EQ(keys(x), std::vector<uintptr_t>{});
    EXPECT_EQ(hashtab_delete(x, K(5)), -1);
    EXPECT_EQ(hashtab_chuckkey(x, K(5)), -1);
    EXPECT_EQ(hashtab_keyflags(x, K(5), 1), -1);
    void *found = reinterpret_cast<void *>(1);
    // The predicate accepts anything, so a single visited entry would turn this into a success.
    EXPECT_EQ(hashtab_findfirst(x, &found, [](void *, void *) -> long { return 1; }, nullptr), -1);
    EXPECT_EQ(found, nullptr);
    int calls = 0;
    hashtab_funall(
        x,
        asMethod(+[](void *, void *n) -> void * {
            ++*static_cast<int *>(n);
            return nullptr;
        }),
        &calls);
    EXPECT_EQ(calls, 0);
    t_linklist *values = hashtab_tolinklist(x, nullptr);
    // An empty table gives an empty list, not null.
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(linklist_getsize(values), 0);
    object_free(values);
    EXPECT_EQ(hashtab_clear(x), 0);

    // Read-only set before the first store reaches the slot lists made later.
    hashtab_readonly(x, 1);
    // The read-only mark does not refuse the store. With 59 slots, key 61 goes into slot 2, which
    // is the list examined below.
    EXPECT_EQ(hashtab_storelong(x, K(61), 7), 0);
    ASSERT_NE(x->slots, nullptr);
    ASSERT_NE(x->slots[2], nullptr);
    EXPECT_NE(x->slots[2]->readonly, 0);
    t_atom_long got = 0;
    EXPECT_EQ(hashtab_lookuplong(x, K(61), &got), 0);
    EXPECT_EQ(got, 7);

    object_detach_byptr(client, x);
    object_free(x);
    std::vector<std::string> heard;
    for (const Notice &n : probeLog().notices)
        if (n.msg.rfind("hashtab", 0) == 0)
            heard.push_back(n.msg);
    // The first message comes from the clear and the second from the store. The table's own free
    // follows the detach and is not heard.
    EXPECT_EQ(heard, (std::vector<std::string>{"hashtab_free", "hashtab_entry_new"}));
    object_free(client);
}

TEST_F(Hashtab, StoresFromManyThreadsIntoOneSlotKeepOneEntryPerKey)
{
    // New keys racing into the same slot list (which exists already) and
    // stores of one shared key: one entry each, and the last value stands.
    t_hashtab *x = hashtab_new(1);
    // Makes the single slot list before the threads start, so they compete over adding entries and
    // not over creating the list.
    hashtab_storelong(x, K(0), 0);
    constexpr int kThreads = 4, kKeys = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready++;
            while (ready < kThreads)
                std::this_thread::yield();
            for (int k = 1; k <= kKeys; k++) {
                hashtab_storelong(x, K(uintptr_t(k)), t);
                // Keys private to a thread: thread 0 uses 1001 to 1200 and thread 3 uses 1601 to
                // 1800, clear of each other and of the shared keys 1 to 200.
                hashtab_storelong(x, K(uintptr_t(1000 + t * kKeys + k)), k);
            }
        });
    for (auto &th : threads)
        th.join();
    // One entry from before the threads, 200 shared and 4 * 200 private: 1001 in all.
    EXPECT_EQ(hashtab_getsize(x), 1 + kKeys + kThreads * kKeys);
    t_atom_long v = -1;
    // Key 1200 is the last private key of thread 0, so no other thread writes it and its value
    // must be 200.
    EXPECT_EQ(hashtab_lookuplong(x, K(1000 + kKeys), &v), 0);
    EXPECT_EQ(v, kKeys);
    object_free(x);
}

TEST_F(Hashtab, PrintsSlotStatistics)
{
    kivtest::PostCapture cap;
    t_hashtab *empty = hashtab_new(3);
    hashtab_print(empty);
    auto lines = cap.texts();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "total size is 0 entries");
    EXPECT_EQ(lines[1], "using 0 out of 3 slots");
    // The average is 0 entries over 0 used slots. Only the letters are matched, since C libraries
    // can print a sign with them.
    EXPECT_NE(lines[2].find("nan"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "maximum entries in a slot is 0");

    cap.clear();
    t_hashtab *x = hashtab_new(3);
    // With 3 slots, keys 1, 4 and 7 share slot 1 and key 2 is alone in slot 2.
    for (uintptr_t k : {1, 4, 7, 2})
        hashtab_storelong(x, K(k), 0);
    hashtab_delete(x, K(2));
    hashtab_print(x);
    // Slot 2 keeps its emptied list, so it still gets a line and counts as used: 3 entries over 2
    // slots give 1.5. Slot 0 was not stored into and has no line.
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{
                               "slot[1] contains 3 entries",
                               "slot[2] contains 0 entries",
                               "total size is 3 entries",
                               "using 2 out of 3 slots",
                               "average entries per non-empty slot is 1.500000",
                               "maximum entries in a slot is 3",
                           }));
    object_free(empty);
    object_free(x);
}

TEST_F(Hashtab, AnswersItsMessagesByName)
{
    // The argument arrives as the slot count, and being odd it is kept as 9.
    t_hashtab *x = static_cast<t_hashtab *>(object_new(CLASS_NOBOX, gensym("hashtab"), reinterpret_cast<void *>(9)));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->slotcount, 9);
    EXPECT_NE(object_method(x, gensym("class_hashtab")), nullptr);
    Probe *p = newProbe(901);
    object_method(x, gensym("store"), K(5), p);
    object_method(x, gensym("storeflags"), K(6), reinterpret_cast<void *>(66), reinterpret_cast<void *>(2));
    // Results of messages come back as pointers and are cast to read the number inside.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getsize"))), 2);
    t_object *o = nullptr;
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("lookup"), K(5), &o)), 0);
    EXPECT_EQ(o, &p->ob);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getkeyflags"), K(6))), 2);
    object_method(x, gensym("delete"), K(5));
    EXPECT_TRUE(wasFreed(901));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("lookup"), K(5), &o)), -1);
    // The table is gone after this message, so no free of x follows.
    object_method(x, gensym("chuck"));

    // Every message went in, the last ones included.
    EXPECT_NE(class_method(g_hashtab_class, gensym("tolinklist")), kiv_method_false());
    EXPECT_NE(class_method(g_hashtab_entry_class, gensym("objfun")), kiv_method_false());
}

} // namespace

// A chuck lets go of every value, from full slots and several entries per
// slot alike, whether or not anyone observes the table (an unobserved one
// is freed in one walk); observers hear the table go.
TEST_F(Hashtab, ChuckLetsGoOfEveryValueObservedOrNot)
{
    // Observed or not, the outcome for the values must be the same; only the notice differs.
    Probe *client = newProbe(901);
    for (bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "unobserved");
        // The first pass ends by freeing its probes, and those ids would otherwise break the check
        // for an empty list in the second pass.
        resetLog();
        t_hashtab *x = hashtab_new(0);
        if (observed)
            ASSERT_EQ(object_attach_byptr_register(client, x, CLASS_NOBOX), 0);
        std::vector<Probe *> held;
        // Multiples of 8 spread over all 59 slots, so 200 keys put three or four entries in each
        // one.
        for (uintptr_t k = 1; k <= 200; k++) {
            held.push_back(newProbe(long(2000 + k)));
            ASSERT_EQ(hashtab_store(x, K(k * 8), &held.back()->ob), 0);
        }
        EXPECT_EQ(hashtab_chuck(x), 0);
        EXPECT_TRUE(freedIds().empty());
        long heardFree = 0;
        for (const Notice &n : probeLog().notices)
            heardFree += n.msg == "hashtab_free";
        EXPECT_EQ(heardFree > 0, observed);
        // Chucking left the probes with the test, which has to free them itself.
        for (Probe *p : held)
            object_free(p);
    }
    object_free(client);
}

// The find-or-store of the dictionary: one probe under the slot's lock
// answers the held value, or makes, stores and announces a new one.
TEST_F(Hashtab, FindOrStoreMakesOnlyForAbsentKeys)
{
    Probe *client = newProbe(951);
    t_hashtab *x = hashtab_new(3); // few slots: keys share them
    ASSERT_EQ(object_attach_byptr_register(client, x, CLASS_NOBOX), 0);
    // Counts the calls to the callback and hands out ids from 3000, so a needless make would show
    // in the count.
    struct Maker {
        long made = 0;
        long next = 3000;
    } maker;
    auto make = [](void *arg) -> t_object * {
        auto *m = static_cast<Maker *>(arg);
        m->made++;
        return &newProbe(m->next++)->ob;
    };
    t_object *v1 = nullptr, *v2 = nullptr, *v3 = nullptr;
    bool added = false;
    resetLog();
    ASSERT_EQ(hashtab_findorstore_internal(x, K(5), make, &maker, &v1, &added), 0);
    EXPECT_TRUE(added);
    // The key is present now, so the callback is not run, added goes back to false and the held
    // value is returned.
    ASSERT_EQ(hashtab_findorstore_internal(x, K(5), make, &maker, &v2, &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(v2, v1);
    // Both 5 and 8 leave 2 when divided by 3, so this must tell keys apart within one list and not
    // just find the slot filled.
    ASSERT_EQ(hashtab_findorstore_internal(x, K(8), make, &maker, &v3, &added), 0); // the same slot as 5
    EXPECT_TRUE(added);
    EXPECT_NE(v3, v1);
    EXPECT_EQ(maker.made, 2);
    t_object *looked = nullptr;
    EXPECT_EQ(hashtab_lookup(x, K(5), &looked), 0);
    EXPECT_EQ(looked, v1);
    EXPECT_EQ(keys(x), (std::vector<uintptr_t>{5, 8}) );
    std::vector<std::string> heard;
    for (const Notice &n : probeLog().notices)
        if (n.msg.rfind("hashtab", 0) == 0)
            heard.push_back(n.msg + " " + std::to_string(reinterpret_cast<uintptr_t>(n.data)));
    // Two makes give two notices; the call that found its key announces nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"hashtab_entry_new 5", "hashtab_entry_new 8"}));
    object_detach_byptr(client, x);
    object_free(x); // the table owns what it made
    EXPECT_TRUE(wasFreed(3000));
    EXPECT_TRUE(wasFreed(3001));
    object_free(client);
}

TEST_F(Hashtab, FindOrStoreFromManyThreadsMakesOneValuePerKey)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; round++) {
        t_hashtab *x = hashtab_new(1);
        // The made values are plain numbers, so the whole table is marked as data and does not
        // treat them as objects to free.
        hashtab_flags(x, OBJ_FLAG_DATA);
        std::atomic<int> ready{0}, made{0};
        std::vector<std::thread> threads;
        // Sized before the threads start, so each thread appends only to its own inner vector and
        // needs no lock.
        std::vector<std::vector<t_object *>> seen(kThreads);
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                ready++;
                while (ready < kThreads)
                    std::this_thread::yield();
                for (uintptr_t k = 1; k <= 3; k++) {
                    t_object *v = nullptr;
                    bool added = false;
                    auto make = [](void *arg) -> t_object * {
                        auto *n = static_cast<std::atomic<int> *>(arg);
                        // The atomic increment gives each make its own number, so two makes for
                        // one key would show as different values or a count above 3.
                        return reinterpret_cast<t_object *>(uintptr_t(++*n));
                    };
                    EXPECT_EQ(hashtab_findorstore_internal(x, K(k), make, &made, &v, &added), 0);
                    seen[t].push_back(v);
                }
            });
        for (auto &th : threads)
            th.join();
        ASSERT_EQ(made.load(), 3) << "round " << round;
        ASSERT_EQ(hashtab_getsize(x), 3);
        for (int t = 1; t < kThreads; t++)
            EXPECT_EQ(seen[t], seen[0]);
        object_free(x);
    }
}

namespace {

// Tables of one slot (every entry in one list) and of the default count, with
// few keys and with more lists than the slot array keeps room for: every key
// stays found through removals and a clear, and every owned value is freed
// exactly once. A table carved from a block (a dictionary's) keeps room for
// its first lists beside its slot array, and further ones in chunks.
TEST_F(Hashtab, ManyListsAndLongSlotListsKeepEveryEntryAndFreeEachValueOnce)
{
    // The two flags choose how the table is made; with neither set it comes from the ordinary
    // constructor.
    struct Case {
        long slots;
        long keys;
        bool slotsInBlock = false; // the slot array made with the table, in its block
        bool carved = false;       // the table carved from a block
    };
    // Up to 59 keys with the default count land in separate slots, so 7 keys mean 7 lists, while
    // 200 fill every slot several deep. With one slot, all 9 keys share one list.
    const Case cases[] = {{1, 9},  {0, 1},           {0, 6},           {0, 7},
                          {0, 200}, {3, 1, true},     {3, 9, true},     {13, 40, true},
                          {0, 3, false, true}, {0, 7, false, true}, {0, 40, false, true}, {0, 200, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("slots " + std::to_string(c.slots) + ", keys " + std::to_string(c.keys) +
                     (c.slotsInBlock ? ", in block" : "") + (c.carved ? ", carved" : ""));
        resetLog();
        // Only a carved table needs memory from the caller; otherwise this stays null through to
        // the release below.
        void *block = c.carved ? sysmem_newptr(t_ptr_size(hashtab_carveroom())) : nullptr;
        t_hashtab *x = c.carved         ? hashtab_carve(block, c.slots)
                       : c.slotsInBlock ? hashtab_new_inline_internal(c.slots)
                                        : hashtab_new(c.slots);
        for (long k = 1; k <= c.keys; k++)
            ASSERT_EQ(hashtab_store(x, K(uintptr_t(k) * 8), &newProbe(k)->ob), 0);
        EXPECT_EQ(hashtab_getsize(x), c.keys);
        // Removes the odd keys, so the lookups below must miss those and find the even ones in the
        // same lists.
        for (long k = 1; k <= c.keys; k += 2)
            ASSERT_EQ(hashtab_delete(x, K(uintptr_t(k) * 8)), 0);
        for (long k = 1; k <= c.keys; k++) {
            t_object *v = nullptr;
            EXPECT_EQ(hashtab_lookup(x, K(uintptr_t(k) * 8), &v), k % 2 ? -1 : 0) << k;
            if (k % 2 == 0 && v)
                EXPECT_EQ(reinterpret_cast<Probe *>(v)->id, k);
        }
        ASSERT_EQ(hashtab_clear(x), 0);
        EXPECT_EQ(hashtab_getsize(x), 0);
        auto afterClear = freedIds();
        // The deletes freed the odd ids first and the clear freed the even ones in slot order, so
        // they are sorted before comparing. A value freed twice would show as an extra id.
        std::sort(afterClear.begin(), afterClear.end());
        std::vector<long> all;
        for (long k = 1; k <= c.keys; k++)
            all.push_back(k);
        EXPECT_EQ(afterClear, all);
        // Reused after the clear, then freed with its values.
        for (long k = 1; k <= c.keys; k++)
            ASSERT_EQ(hashtab_store(x, K(uintptr_t(k) * 16), &newProbe(1000 + k)->ob), 0);
        EXPECT_EQ(hashtab_getsize(x), c.keys);
        object_free(x);
        // Comes after the free of the table, since a carved table lives inside this block.
        sysmem_freeptr(block);
        // Both batches count: 200 keys, for instance, must give 400 frees.
        EXPECT_EQ(long(freedIds().size()), 2 * c.keys);
    }
}

// Contents swapped between a table carrying its slots in its block and a
// plain one: the entries change tables, each array stays with its table.
TEST_F(Hashtab, SwappedContentsOfATableWithItsSlotsInItsBlock)
{
    t_hashtab *a = hashtab_new_inline_internal(3);
    t_hashtab *b = hashtab_new(3);
    for (uintptr_t k = 1; k <= 4; k++)
        ASSERT_EQ(hashtab_store(a, K(k * 8), &newProbe(long(k))->ob), 0);
    ASSERT_EQ(hashtab_store(b, K(800), &newProbe(100)->ob), 0);
    // Remembered to show that the swap leaves the array in place, since it is part of the block of
    // a and cannot move to b.
    t_linklist **aslots = a->slots;
    hashtab_swapcontents_internal(a, b);
    EXPECT_EQ(a->slots, aslots);
    EXPECT_EQ(keys(a), std::vector<uintptr_t>{800});
    // With 3 slots, 24 is in slot 0, 16 in slot 1, and 8 and 32 in slot 2 by age.
    EXPECT_EQ(keys(b), (std::vector<uintptr_t>{24, 16, 8, 32}));
    t_hashtab_entry *e = nullptr;
    ASSERT_EQ(hashtab_lookupentry(b, K(16), &e), 0);
    // Each moved entry has to point to its new table, or it would go on referring to a, which is
    // freed first below.
    EXPECT_EQ(e->parent, b);
    object_free(a);
    // Table a now holds only what b had, so freeing it releases probe 100 and leaves the other
    // four to b.
    EXPECT_EQ(freedIds(), std::vector<long>{100});
    object_free(b);
    EXPECT_EQ(freedIds().size(), 5u);
}

} // namespace

} // namespace KIV_TEST_UNIT
