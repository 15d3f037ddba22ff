// A box's "boxtextinfo" is made only once something could see it: every way
// of looking finds what adding it at once makes, and a box nobody looks at
// never makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/hashtab_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;

// An observer that notes each notice and its data.
struct Listener {
    // The object header is the first member, so a Listener pointer can be handed to the object
    // calls as it stands.
    t_object ob;
};
// Filled by listener_notify and shared by the whole program, so a test clears it before making the
// box it wants to hear.
std::vector<std::pair<symbol *, void *>> g_heard;
Listener *g_listener = nullptr;
// Set by early_new and still pointing into the box it was taken from, so it may be read only until
// that box is freed.
t_obexrecord *g_held = nullptr;

void listener_notify(Listener *, symbol *, symbol *msg, void *, void *data) { g_heard.emplace_back(msg, data); }

// A box observed, or whose record is held, before the box record is made.
void *early_new(symbol *s, long argc, t_atom *argv)
{
    // The same constructor serves textinfo_heard and textinfo_held, so the class is found by the
    // name the box was made with.
    t_class *c = class_findbyname(CLASS_BOX, s);
    auto *b = static_cast<t_jbox *>(object_alloc(c));
    // Attaching or taking the record must come before jbox_new. Done later, the box would be set
    // up unseen and the test would no longer cover creation under observation.
    if (s == gensym("textinfo_heard"))
        object_attach_byptr_register(g_listener, b, gensym("box"));
    else
        g_held = object_obex_record(b);
    // A nonzero result means failure. The box is freed here because the caller gets only nullptr
    // and could not free it.
    if (jbox_new(b, 0, argc, argv)) {
        object_free(b);
        return nullptr;
    }
    // The box stands as its own object, and the field is set before jbox_ready is called.
    b->object = &b->b_ob;
    jbox_ready(b);
    return b;
}

void box_free(t_jbox *b) { jbox_free(b); }

// The classes differ only in name and constructor; each is a plain t_jbox. A_GIMME matches the
// symbol, count and atoms that early_new takes.
void makeClass(const char *name, method make)
{
    t_class *c = class_new(name, make, as_method(box_free), sizeof(t_jbox), nullptr, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_register(CLASS_BOX, c);
}

// Reads the flag word in the obex itself. Listing the keys would not do, as that is one of the
// ways of looking that makes the attribute.
bool pending(t_jbox *b) { return (b->b_obex->flags & HASHTAB_FLAG_PENDING) != 0; }

// Copies the key array and frees it, keeping the table's order, which the "stored beside it" probe
// relies on. On a box's obex this call is itself a look, so check pending() first.
std::vector<symbol *> keys(t_hashtab *t)
{
    long n = 0;
    symbol **kv = nullptr;
    hashtab_getkeys(t, &n, &kv);
    std::vector<symbol *> out(kv, kv + n);
    sysmem_freeptr(kv);
    return out;
}

// Comparing pointers is enough, since gensym gives one symbol for each string.
bool has(const std::vector<symbol *> &v, const char *s) { return std::find(v.begin(), v.end(), K(s)) != v.end(); }

class TextInfo : public ::testing::Test {
protected:
    // Runs once for the suite, so each class is registered a single time, while the patcher is
    // made afresh for every test.
    static void SetUpTestSuite()
    {
        obex_init();
        attr_init();
        jpatcher_initclass();
        makeClass("textinfo_box", as_method(jboxprobe::readyBox));
        makeClass("textinfo_heard", as_method(early_new));
        makeClass("textinfo_held", as_method(early_new));
        t_class *lc = class_new("textinfo_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
        // A_CANT lets the method take raw C arguments, which listener_notify needs for its
        // pointers.
        class_addmethod(lc, as_method(listener_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, lc);
    }
    void SetUp() override
    {
        patcher = jpatcher_new(K("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
    }
    void TearDown() override
    {
        jboxprobe::freePatcher(patcher);
    }
    // The values of fixwidth, linecount and presentation_linecount come back in that order as the
    // attribute's value, {1, 3, 2}, which the tests expect.
    t_jbox *make(const char *cls)
    {
        t_dictionary *d =
            jboxprobe::J(R"({"rect":[0,0,20,20],"fixwidth":1,"linecount":3,"presentation_linecount":2})");
        return jboxprobe::boxIn(patcher, cls, d);
    }
    t_object *patcher = nullptr;
};

TEST_F(TextInfo, EveryWayOfLookingFindsWhatAddingItAtOnceMakes)
{
    const std::vector<t_atom_long> want{1, 3, 2};
    struct Probe {
        const char *name;
        bool makes; // whether looking this way makes it
        std::function<void(t_jbox *)> look;
    };
    // A false here is as much a claim as a true: that look must leave the box pending.
    const std::vector<Probe> probes = {
        {"freed unseen", false, [](t_jbox *) {}},
        {"its value", true, [&](t_jbox *b) { EXPECT_EQ(jboxprobe::textInfo(b), want); }},
        {"another attribute by name", false,
         [](t_jbox *b) {
             EXPECT_EQ(object_attr_get(b, K("nosuchattr")), nullptr);
             EXPECT_NE(object_attr_get(b, K("patching_rect")), nullptr);
         }},
        {"another key of the obex", false,
         [](t_jbox *b) {
             t_object *v = nullptr;
             EXPECT_NE(hashtab_lookup(b->b_obex, K("nosuchkey"), &v), KERNEL_ERR_NONE);
             EXPECT_EQ(hashtab_getflags(b->b_obex) & HASHTAB_FLAGS_PRIVATE, 0);
         }},
        {"the obex's keys", true, [](t_jbox *b) { EXPECT_TRUE(has(keys(b->b_obex), "attributes")); }},
        {"the obex's entry", true,
         [](t_jbox *b) {
             // The attribute reached through the table and the one reached by name must be the
             // same pointer, which shows that one was made and not two.
             t_object *table = nullptr, *attr = nullptr;
             ASSERT_EQ(hashtab_lookup(b->b_obex, K("attributes"), &table), KERNEL_ERR_NONE);
             EXPECT_EQ(hashtab_lookup(reinterpret_cast<t_hashtab *>(table), K("boxtextinfo"), &attr), KERNEL_ERR_NONE);
             EXPECT_EQ(attr, object_attr_get(b, K("boxtextinfo")));
         }},
        {"the record's copy", true,
         [](t_jbox *b) {
             // The record keeps its own pointer to the attribute table. It must be filled in when
             // the attribute is made and agree with the "attributes" entry of the obex.
             t_obexrecord *r = obex_record(b->b_obex);
             ASSERT_NE(r->attributes, nullptr);
             EXPECT_EQ(keys(r->attributes), std::vector<symbol *>{K("boxtextinfo")});
             t_object *table = nullptr;
             EXPECT_EQ(object_obex_lookup(b, K("attributes"), &table), KERNEL_ERR_NONE);
             EXPECT_EQ(table, reinterpret_cast<t_object *>(r->attributes));
         }},
        {"attribute names", true,
         [](t_jbox *b) {
             long n = 0;
             symbol **names = nullptr;
             ASSERT_EQ(object_attr_getnames(b, &n, &names), KERNEL_ERR_NONE);
             EXPECT_TRUE(has(std::vector<symbol *>(names, names + n), "boxtextinfo"));
             sysmem_freeptr(names);
         }},
        {"deleted, as at first paint", true,
         [](t_jbox *b) {
             // The delete has to make the attribute before removing it. If it merely found nothing
             // and left the box pending, the get that follows would bring the attribute back.
             EXPECT_EQ(object_deleteattr(b, K("boxtextinfo")), KERNEL_ERR_NONE);
             EXPECT_EQ(object_attr_get(b, K("boxtextinfo")), nullptr);
         }},
        {"another attribute added first", true,
         [&](t_jbox *b) {
             t_atom a;
             atom_setlong(&a, 7);
             ASSERT_EQ(object_addattr_atoms(b, "other", K("long"), 0, 1, &a), KERNEL_ERR_NONE);
             EXPECT_EQ(object_attr_getlong(b, K("other")), 7);
             EXPECT_EQ(jboxprobe::textInfo(b), want);
         }},
        {"a key stored beside it", true,
         [](t_jbox *b) {
             // A key of the same slot: made after "attributes", it must follow it.
             symbol *k = nullptr;
             // Tries slotmate0, slotmate1 and so on until one falls in the slot of "attributes".
             // The limit ends a search that finds none, and the assertion after it reports that.
             for (int i = 0; i < 2000 && !k; i++) {
                 symbol *s = K(("slotmate" + std::to_string(i)).c_str());
                 if (hashtab_slotindex_internal(b->b_obex, s) == hashtab_slotindex_internal(b->b_obex, K("attributes")))
                     k = s;
             }
             ASSERT_NE(k, nullptr);
             ASSERT_EQ(object_obex_storelong(b, k, 5), KERNEL_ERR_NONE);
             std::vector<symbol *> ks = keys(b->b_obex);
             // A missing key gives the index ks.size(), so the two comparisons below also prove
             // that both keys are present.
             auto at = [&](symbol *s) { return std::find(ks.begin(), ks.end(), s) - ks.begin(); };
             EXPECT_LT(at(K("attributes")), at(k));
             EXPECT_LT(at(k), long(ks.size()));
         }},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.name);
        t_jbox *b = make("textinfo_box");
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(pending(b)) << "made before anyone looked";
        // A failed ASSERT inside a look leaves only that lambda; the loop still checks the flag
        // and frees the box.
        p.look(b);
        EXPECT_EQ(pending(b), !p.makes);
        // Where the look made nothing, this frees a box that is still pending, so freeing has to
        // cope with that too.
        object_free(b);
    }
}

// Two threads looking at once find the one attribute made.
TEST_F(TextInfo, TwoThreadsLookingAtOnceFindOneAttribute)
{
    // One round may miss the overlap of the two threads, so the race is run again with a new box
    // each time.
    for (int round = 0; round < 20; round++) {
        t_jbox *b = make("textinfo_box");
        ASSERT_TRUE(pending(b));
        std::atomic<int> ready{0};
        void *seen[2] = {nullptr, nullptr};
        auto look = [&](int i) {
            // Each thread counts itself in and spins until both have arrived, so the two looks
            // start as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            // Thread 0 lists the keys first and thread 1 asks for the attribute directly, so two
            // different ways of looking race each other.
            seen[i] = i ? object_attr_get(b, K("boxtextinfo")) : (keys(b->b_obex), object_attr_get(b, K("boxtextinfo")));
        };
        std::thread other(look, 1);
        look(0);
        // The join must come before seen[1] is read, as nothing else orders the other thread's
        // write.
        other.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(keys(obex_record(b->b_obex)->attributes).size(), 1u);
        object_free(b);
    }
}

// Something that hears the box as it is made hears the attribute added; a
// record held from before finds it in place.
TEST_F(TextInfo, HeardOrHeldAtCreationIsMadeAtOnce)
{
    // The listener must exist before the box is made, because early_new attaches g_listener to it.
    g_listener = static_cast<Listener *>(object_alloc(class_findbyname(CLASS_NOBOX, K("textinfo_listener"))));
    g_heard.clear();
    t_jbox *heard = make("textinfo_heard");
    ASSERT_NE(heard, nullptr);
    EXPECT_FALSE(pending(heard));
    void *attr = object_attr_get(heard, K("boxtextinfo"));
    ASSERT_NE(attr, nullptr);
    // The notice must carry the very attribute that is found by name afterwards.
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), std::make_pair(K("attr_added"), attr)), g_heard.end());
    EXPECT_EQ(jboxprobe::textInfo(heard), (std::vector<t_atom_long>{1, 3, 2}));
    // The box is freed while its listener still exists.
    object_free(heard);
    object_free(g_listener);
    g_listener = nullptr;

    t_jbox *held = make("textinfo_held");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(g_held, nullptr);
    EXPECT_FALSE(pending(held));
    // Looks through the pointer taken before jbox_new, not a fresh one, so the attribute must have
    // been put into that same record.
    ASSERT_NE(g_held->attributes, nullptr);
    EXPECT_EQ(keys(g_held->attributes), std::vector<symbol *>{K("boxtextinfo")});
    object_free(held);
}

} // namespace

} // namespace KIV_TEST_UNIT
