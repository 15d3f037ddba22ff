// Patcher files on the search path used as objects.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/abstraction.h"
#include "kiv/loader.h"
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
#include "tests/jpatcherlib/model/patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;
using P = Probe<1>;

// Fixture that gives each test an empty patcher with the fixture directory on the search path.
// SetUp prepares the model, the file formats, the probe classes and the path before the patcher is
// made, and TearDown frees the patcher before the path entry goes. Tests either fill the member
// patcher through load() or call abstraction_load() and own the patcher it returns.
class Abstraction : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        fileformat_init();
        P::registerAs("kivab_add", "kivab_rec");
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, fixtureDir().c_str(), 0), 0);
        // Lookup walks the search list through its cache.
        static bool cached = false;
        // The flag is static, so the cache is built in the first SetUp only, once the fixture
        // directory has joined the search list.
        if (!cached)
            path_buildcache();
        cached = true;
        // The probe's record is shared by the tests, so it is emptied here for the message counts
        // to start from zero.
        P::received().clear();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after an ASSERT has ended SetUp early, when there may be no patcher
        // yet.
        if (patcher)
            object_free(patcher);
        path_removenamed(PATHLIST_SEARCH, fixtureDir().c_str());
    }

    // Reads the whole fixture, parses it into a dictionary and fills the member patcher from its
    // "patcher" entry. An ASSERT that fails here leaves only this function; the calling test goes
    // on, so callers still check the boxes they look up.
    void load(const char *fixture)
    {
        std::ifstream in(fixtureDir() + "/" + fixture);
        std::stringstream text;
        text << in.rdbuf();
        std::string json = text.str();
        ASSERT_FALSE(json.empty()) << fixture;
        t_dictionary *file = dictionary_new();
        ASSERT_EQ(dictionary_deserializeblob(file, static_cast<long>(json.size()), json.c_str()), KERNEL_ERR_NONE);
        t_object *pd = nullptr;
        ASSERT_EQ(dictionary_getdictionary(file, gensym("patcher"), &pd), KERNEL_ERR_NONE);
        EXPECT_EQ(jpatcher_fromdictionary(patcher, reinterpret_cast<t_dictionary *>(pd)), 0);
        // Only the outer dictionary is freed. pd was fetched from it and gets no free of its own,
        // so it must not be used after this line.
        object_free(file);
    }

    t_object *patcher = nullptr;
};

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
    auto *p = reinterpret_cast<t_jpatcher *>(inner);
    EXPECT_EQ(p->isabstraction, 1);
    EXPECT_EQ(p->filename, gensym("abstr_adder.kivpat"));
    EXPECT_EQ(jpatcher_get_parentpatcher(inner), patcher);
    // The inlet and outlet boxes inside give the box its ports.
    EXPECT_EQ(jbox_numinlets(box), 1);
    EXPECT_EQ(jbox_numoutlets(box), 1);

    // Instance number first, then the box's argument, padded to ten.
    long ac = 0;
    // A zero count and a null pointer leave the allocation to the getter, which is why av is
    // released with sysmem_freeptr below.
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(inner, gensym("arguments"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 10);
    // Entry 0, the instance number, is not compared. Entry 1 is the box's argument 5, and entry 9,
    // the last of the ten, shows the zero padding.
    EXPECT_EQ(atom_getlong(av + 1), 5);
    EXPECT_EQ(atom_getlong(av + 9), 0);
    sysmem_freeptr(av);

    // One message in crosses the abstraction's inlet and outlet boxes.
    t_atom a;
    atom_setlong(&a, 7);
    typedmess(jbox_getobject(boxWithId(patcher, "obj-1")), gensym("int"), 1, &a);
    ASSERT_EQ(P::received().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The number after "out:" is not compared here.
    EXPECT_EQ(P::received()[0].rfind("out:", 0), 0u) << P::received()[0];
}

TEST_F(Abstraction, FileFoundByNameWithOrWithoutItsSuffixAndUnknownNamesGiveNothing)
{
    struct Case {
        const char *name;
        bool found;
    } cases[] = {{"abstr_adder", true}, {"abstr_adder.kivpat", true}, {"abstr_nosuchfile", false}, {"", false}};
    for (const Case &c : cases) {
        // The result belongs to the caller, so a found patcher is freed in each round, before the
        // next name is tried.
        t_object *p = abstraction_load(gensym(c.name), 0, nullptr);
        EXPECT_EQ(p != nullptr, c.found) << c.name;
        if (p)
            object_free(p);
    }
    // The self-load guard let go of the file.
    EXPECT_EQ(loader_checkrecurse("abstr_adder.kivpat"), 0);
    // Goes with the check just above, as in the self-include test below; keep the two calls
    // together.
    loader_collapserecurse("abstr_adder.kivpat");
}

TEST_F(Abstraction, EverySubpatcherOfTheFileIsFlaggedButOrdinarySubpatchersAreNot)
{
    // Gives the patcher inside box "obj-1", or null when the box is missing, is empty or holds
    // another class. Each level can thus be asserted before the next one is opened.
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
    // Three levels are compared: the file's own patcher, its subpatcher and the one inside that.
    // Flagging only the top or its direct children would fail.
    for (t_object *p : {top, outer, inner})
        EXPECT_EQ(reinterpret_cast<t_jpatcher *>(p)->isabstraction, 1);
    // outer and inner were reached through the boxes of top and are not freed on their own.
    object_free(top);

    // The same nesting in an ordinary patcher carries no flag.
    load("abstr_nested.kivpat");
    t_object *plain_outer = only_sub(patcher);
    ASSERT_NE(plain_outer, nullptr);
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(plain_outer)->isabstraction, 0);
    ASSERT_NE(only_sub(plain_outer), nullptr);
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(only_sub(plain_outer))->isabstraction, 0);
}

TEST_F(Abstraction, SelfIncludingFilePostsAnErrorAndStops)
{
    // The capture has to exist before the load, because the error is posted while the file is
    // being read.
    kivtest::PostCapture cap;
    // The outer load succeeds and returns a patcher; it is the file's second appearance, inside
    // itself, that is refused.
    t_object *p = abstraction_load(gensym("abstr_self"), 0, nullptr);
    ASSERT_NE(p, nullptr);
    std::string all;
    // Joining the posts lets the search find the message whatever else was posted around it.
    for (const auto &t : cap.texts())
        all += t + "\n";
    EXPECT_NE(all.find("patcher attempting to load itself: abstr_self.kivpat"), std::string::npos) << all;
    // The inner box stays, with nothing loaded in it.
    t_object *box = boxWithId(p, "obj-2");
    ASSERT_NE(box, nullptr);
    t_object *o = jbox_getobject(box);
    EXPECT_TRUE(!o || object_classname(o) != gensym("jpatcher"));
    EXPECT_EQ(loader_checkrecurse("abstr_self.kivpat"), 0);
    loader_collapserecurse("abstr_self.kivpat");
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
    EXPECT_EQ(P::received(), (std::vector<std::string>{"out:12"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
