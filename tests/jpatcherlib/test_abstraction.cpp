// Patcher files on the search path used as objects.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/objsys_internal.h"
#include "kiv/abstraction.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

using kiv::objsys::as_method;

// Collects what the Recorder objects receive, one "tag:value" string per int, so a test can check
// what came out of a patcher. SetUp clears it, which keeps one test's messages out of the next
// test's counts.
std::vector<std::string> g_got;

// The object header has to be the first member, because object_alloc hands back memory that the
// library treats as a t_object.
struct Adder {
    t_object ob;
    t_atom_long n;
    t_outlet *out;
};
struct Recorder {
    t_object ob;
    symbol *tag;
};
t_class *s_adder = nullptr;
t_class *s_recorder = nullptr;

// Without an argument n is 0, so the object passes ints through unchanged. When the allocation
// fails, null is returned and no outlet is made.
void *adder_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Adder *>(object_alloc(s_adder));
    if (x) {
        x->n = argc > 0 ? atom_getlong(argv) : 0;
        x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
    }
    return x;
}
// An Adder made with the argument 5 that receives 7 sends 12.
void adder_int(Adder *x, t_atom_long v) { outlet_int(x->out, v + x->n); }
// A missing argument gives the tag the empty symbol, never null, because recorder_int reads
// tag->name without checking.
void *recorder_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Recorder *>(object_alloc(s_recorder));
    if (x)
        x->tag = argc > 0 ? atom_getsym(argv) : gensym("");
    return x;
}
// A Recorder tagged "out" that receives 12 appends "out:12".
void recorder_int(Recorder *x, t_atom_long v) { g_got.push_back(std::string(x->tag->name) + ":" + std::to_string(v)); }

// Used for the search path entry and for opening fixtures directly. SetUp and TearDown must build
// the same string, since the path is removed by name.
std::string fixtureDir() { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers"; }

// Walks every box without stopping early, so with a repeated id the last match wins. Gives null
// when no box matches or the patcher has no boxes.
t_object *boxWithId(t_object *patcher, const char *id)
{
    t_object *found = nullptr;
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(patcher, &n, &boxes) == 0 && boxes) {
        for (long i = 0; i < n; i++) {
            auto *b = static_cast<t_object *>(atom_getobj(boxes + i));
            if (jbox_get_id(b) == gensym(id))
                found = b;
        }
        // Only the array of atoms is released here; the boxes it pointed to stay with the patcher,
        // so the returned pointer outlives it.
        sysmem_freeptr(boxes);
    }
    return found;
}

// Each test gets an empty patcher and has the fixture folder on the search path. Tests either fill
// that patcher through load() or call abstraction_load themselves, and in the second case they
// free the result.
class Abstraction : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
        fileformat_init();
        jsonreader_initclass();
        jpatcher_initclass();
        jbogus_initclass();
        jnewobj_initclass();
        jinlet_initclass();
        joutlet_initclass();
        jpatchline_initclass();
        // SetUp runs before each test, but the two helper classes stay registered for the whole
        // process, so they are created on the first run only.
        if (!s_adder) {
            s_adder = class_new("kivab_add", as_method(adder_new), nullptr, sizeof(Adder), nullptr, A_GIMME, 0);
            class_addmethod(s_adder, as_method(adder_int), "int", A_LONG, 0);
            class_register(CLASS_BOX, s_adder);
            s_recorder =
                class_new("kivab_rec", as_method(recorder_new), nullptr, sizeof(Recorder), nullptr, A_GIMME, 0);
            class_addmethod(s_recorder, as_method(recorder_int), "int", A_LONG, 0);
            class_register(CLASS_BOX, s_recorder);
        }
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, fixtureDir().c_str(), 0), 0);
        // Lookup walks the search list through its cache.
        static bool cached = false;
        // The cache is built once per process, and only after the folder was added above, so that
        // the fixtures are in it.
        if (!cached)
            path_buildcache();
        cached = true;
        g_got.clear();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so patcher can still be
        // null here.
        if (patcher)
            object_free(patcher);
        path_removenamed(PATHLIST_SEARCH, fixtureDir().c_str());
    }

    // Fills the fixture's patcher straight from the file's JSON, without going through
    // abstraction_load. It returns void because the ASSERT macros need that, and a failing one
    // leaves only this function, not the calling test.
    void load(const char *fixture)
    {
        std::ifstream in(fixtureDir() + "/" + fixture);
        std::stringstream text;
        text << in.rdbuf();
        std::string json = text.str();
        // A file that cannot be opened also ends up as empty text, so this check reports a missing
        // fixture by name.
        ASSERT_FALSE(json.empty()) << fixture;
        t_dictionary *file = dictionary_new();
        ASSERT_EQ(dictionary_deserializeblob(file, static_cast<long>(json.size()), json.c_str()), KERNEL_ERR_NONE);
        t_object *pd = nullptr;
        ASSERT_EQ(dictionary_getdictionary(file, gensym("patcher"), &pd), KERNEL_ERR_NONE);
        EXPECT_EQ(jpatcher_fromdictionary(patcher, reinterpret_cast<t_dictionary *>(pd)), 0);
        // pd was obtained from file and is not freed separately, so file must last until
        // jpatcher_fromdictionary has read it.
        object_free(file);
    }

    t_object *patcher = nullptr;
};

// Loads a host patcher whose box obj-2 names another patcher file, then checks the box from
// outside (ports), the patcher inside it (flag, file name, parent, arguments) and finally a
// message running through both.
TEST_F(Abstraction, BoxHoldsThePatcherFileWithPortsArgumentsAndFlow)
{
    kivtest::PostCapture cap;
    load("abstr_host.kivpat");
    t_object *box = boxWithId(patcher, "obj-2");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(jbox_get_bogus(box), 0);
    t_object *inner = jbox_getobject(box);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(object_classname(inner), gensym("jpatcher"));
    // The cast relies on the class name check just above, which stops the test if the box holds
    // some other object.
    auto *p = reinterpret_cast<t_jpatcher *>(inner);
    EXPECT_EQ(p->isabstraction, 1);
    EXPECT_EQ(p->filename, gensym("abstr_adder.kivpat"));
    EXPECT_EQ(jpatcher_get_parentpatcher(inner), patcher);
    // The inlet and outlet boxes inside give the box its ports.
    EXPECT_EQ(jbox_numinlets(box), 1);
    EXPECT_EQ(jbox_numoutlets(box), 1);

    // Instance number first, then the box's argument, padded to ten.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(inner, gensym("arguments"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 10);
    // Entry 0 is the instance number, so the box's own argument 5 sits at entry 1. Entry 9 is the
    // last of the ten and shows the zero padding.
    EXPECT_EQ(atom_getlong(av + 1), 5);
    EXPECT_EQ(atom_getlong(av + 9), 0);
    sysmem_freeptr(av);

    // One message in crosses the abstraction's inlet and outlet boxes.
    t_atom a;
    atom_setlong(&a, 7);
    typedmess(jbox_getobject(boxWithId(patcher, "obj-1")), gensym("int"), 1, &a);
    // Exactly one entry means the message was neither lost on the way nor delivered twice.
    ASSERT_EQ(g_got.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix. The number
    // after the tag is not checked here.
    EXPECT_EQ(g_got[0].rfind("out:", 0), 0u) << g_got[0];
}

TEST_F(Abstraction, FileFoundByNameWithOrWithoutItsSuffixAndUnknownNamesGiveNothing)
{
    struct Case {
        const char *name;
        bool found;
    } cases[] = {{"abstr_adder", true}, {"abstr_adder.kivpat", true}, {"abstr_nosuchfile", false}, {"", false}};
    for (const Case &c : cases) {
        // A successful load hands the patcher to the caller, who frees it below; a name that
        // cannot be resolved gives null.
        t_object *p = abstraction_load(gensym(c.name), 0, nullptr);
        EXPECT_EQ(p != nullptr, c.found) << c.name;
        if (p)
            object_free(p);
    }
    // The loading mark has to be gone once a load is over, or a later load of the same file would
    // look like a file including itself.
    EXPECT_EQ(abstraction_isloading(gensym("abstr_adder")), 0);
}

TEST_F(Abstraction, EverySubpatcherOfTheFileIsFlaggedButOrdinarySubpatchersAreNot)
{
    // Steps one level down: gives the patcher held by box obj-1, or null if the box is absent,
    // empty or holds another kind of object.
    auto only_sub = [](t_object *p) -> t_object * {
        t_object *box = boxWithId(p, "obj-1");
        t_object *o = box ? jbox_getobject(box) : nullptr;
        return o && object_classname(o) == gensym("jpatcher") ? o : nullptr;
    };
    t_object *top = abstraction_load(gensym("abstr_nested"), 0, nullptr);
    ASSERT_NE(top, nullptr);
    t_object *outer = only_sub(top);
    ASSERT_NE(outer, nullptr);
    t_object *inner = only_sub(outer);
    ASSERT_NE(inner, nullptr);
    for (t_object *p : {top, outer, inner})
        EXPECT_EQ(reinterpret_cast<t_jpatcher *>(p)->isabstraction, 1);
    // Freeing the top patcher is enough, since outer and inner are held by boxes inside it.
    object_free(top);

    // The same nesting in an ordinary patcher carries no flag.
    load("abstr_nested.kivpat");
    // The file is the same as above and only the way of loading differs, so the flag must come
    // from abstraction_load and not from the file's contents.
    t_object *plain_outer = only_sub(patcher);
    ASSERT_NE(plain_outer, nullptr);
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(plain_outer)->isabstraction, 0);
    ASSERT_NE(only_sub(plain_outer), nullptr);
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(only_sub(plain_outer))->isabstraction, 0);
}

// The outer load succeeds, and only the box that names the same file again is refused. Without
// that stop the nesting would never end.
TEST_F(Abstraction, SelfIncludingFilePostsAnErrorAndStops)
{
    // Has to exist before the load, because the error is posted while the file is being read.
    kivtest::PostCapture cap;
    t_object *p = abstraction_load(gensym("abstr_self"), 0, nullptr);
    ASSERT_NE(p, nullptr);
    std::string all;
    // Joins all posts so that the search does not depend on how many there were or which one
    // carries the error.
    for (const auto &t : cap.texts())
        all += t + "\n";
    EXPECT_NE(all.find("patcher attempting to load itself: abstr_self.kivpat"), std::string::npos) << all;
    // The inner box stays, with nothing loaded in it.
    t_object *box = boxWithId(p, "obj-2");
    ASSERT_NE(box, nullptr);
    t_object *o = jbox_getobject(box);
    // Accepts an empty box as well as one holding some substitute object; only a nested patcher
    // would be wrong.
    EXPECT_TRUE(!o || object_classname(o) != gensym("jpatcher"));
    EXPECT_EQ(abstraction_isloading(gensym("abstr_self")), 0);
    object_free(p);
}

} // namespace

namespace {

// Loaded patchers hold padded arguments (instance number, then the box's
// arguments), so marker n should read entry n. The box text replacement
// currently reads entry n-1; enable once it matches.
TEST_F(Abstraction, ArgumentMarkersReadTheBoxArguments)
{
    load("abstr_host.kivpat");
    t_atom a;
    atom_setlong(&a, 7);
    typedmess(jbox_getobject(boxWithId(patcher, "obj-1")), gensym("int"), 1, &a);
    EXPECT_EQ(g_got, (std::vector<std::string>{"out:12"}));
}

} // namespace
