// Object prototypes: gathered by class from the prototype folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/prototype_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/prototype.h"
#include "kiv/searchpath.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks that prototype files are filed under the folder that directly holds them, across several
// prototype folders, and that lookups by class and name succeed or fail to match. Each test hands
// its own folder ids to gatherForTests and then queries through the prototype functions; listOf
// turns the list call's result into plain names. The gathered set outlives a test, so the
// tear-down gathers again from no folders at all.
struct Prototypes : ::testing::Test {
    static void SetUpTestSuite()
    {
        // File lookup needs the search path of a started kernel.
        if (!gensym("kiv")->thing) {
            kivtest::PostCapture quiet;
            kiv_startup();
        }
    }
    void TearDown() override { kiv::prototype::gatherForTests({}); }
};

// Names come back in the library's own order, so callers compare order as well as content. A
// failed call yields the single entry "<fails>", which tells it apart from a successful but empty
// list.
std::vector<std::string> listOf(const char *cls)
{
    short path = 0;
    long n = 0;
    t_atom *av = nullptr;
    std::vector<std::string> out;
    if (prototype_getlist(gensym(cls), &path, &n, &av) != 0)
        return {"<fails>"};
    for (long i = 0; i < n; i++)
        out.push_back(atom_getsym(av + i)->name);
    // The array is the caller's to free; the names were copied into strings above, so out does not
    // point into it.
    sysmem_freeptr(av);
    return out;
}

TEST_F(Prototypes, GatheredByClassFolder)
{
    const std::string a = kivtest::tempHome() + "/protos-a", b = kivtest::tempHome() + "/protos-b";
    const std::string json = "{ \"box\" : { \"kivclass\" : \"toggle\" } }\n";
    // red exists twice in one class folder, as .txt and as .kivproto, yet must be listed once.
    kivtest::writeFile(a + "/toggle/red.txt", "old;\n");
    kivtest::writeFile(a + "/toggle/red.kivproto", json);
    // One folder deeper, so its class is nested and not toggle.
    kivtest::writeFile(a + "/toggle/nested/blue.kivproto", json);
    kivtest::writeFile(a + "/empty/readme.md", "not a prototype\n");
    kivtest::writeFile(b + "/toggle/green.kivproto", json);
    kivtest::writeFile(b + "/dial/only.kivproto", json);
    const short ida = kivtest::pathIdOf(a), idb = kivtest::pathIdOf(b);
    // blue is looked up before the gathering to prove it is reachable through this folder. Without
    // that, the failing lookup near the end would prove nothing.
    path_addpath(ida, 1, 0);
    char name[512] = "blue.kivproto";
    short found = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &found, &type, nullptr, 0), 0);

    kiv::prototype::gatherForTests({ida, idb});

    EXPECT_EQ(listOf("toggle"), (std::vector<std::string>{"red", "green"}));
    EXPECT_EQ(listOf("nested"), std::vector<std::string>{"blue"});
    EXPECT_EQ(prototype_count(gensym("empty")), 0);
    EXPECT_EQ(listOf("empty"), std::vector<std::string>{"<fails>"});
    EXPECT_EQ(prototype_contains(gensym("toggle"), gensym("red")), 1);
    EXPECT_EQ(prototype_contains(gensym("toggle"), gensym("blue")), 0);

    // red is read from red.kivproto, whichever file came first.
    t_dictionary *d = nullptr;
    ASSERT_EQ(prototype_getdictionary(gensym("toggle"), gensym("red"), &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dictionary_hasentry(d, gensym("box")), 1);
    object_free(d);
    d = nullptr;
    // With a null class the name alone must do: only lies in the dial class of the second folder.
    EXPECT_EQ(prototype_getdictionary(nullptr, gensym("only"), &d), 0);
    EXPECT_NE(d, nullptr);
    object_free(d);
    d = nullptr;
    EXPECT_EQ(prototype_getdictionary(gensym("toggle"), gensym("missing"), &d), -1);
    EXPECT_EQ(d, nullptr);
    void *buf = nullptr;
    EXPECT_EQ(prototype_getbinbuf(gensym("toggle"), gensym("missing"), &buf), -1);

    // The first prototype folder has left the search path.
    std::snprintf(name, sizeof name, "blue.kivproto");
    EXPECT_NE(locatefile_extended(name, &found, &type, nullptr, 0), 0);

    // A class name never leaves the prototype folder.
    EXPECT_EQ(prototype_getpath(gensym("../escape"), 1), 0);
    // No newclass folder exists yet, so a nonzero id means that one was made; the next write
    // expects it in the first folder gathered.
    const short made = prototype_getpath(gensym("newclass"), 1);
    EXPECT_NE(made, 0);
    kivtest::writeFile(a + "/newclass/saved.kivproto", json);
    // The file was saved after the gathering, so the class has to be listed afresh before it shows
    // up.
    prototype_updatelist(gensym("newclass"));
    EXPECT_EQ(listOf("newclass"), std::vector<std::string>{"saved"});
}

TEST_F(Prototypes, WithoutFoldersEveryQueryFails)
{
    kiv::prototype::gatherForTests({});
    EXPECT_EQ(prototype_count(gensym("toggle")), 0);
    EXPECT_EQ(listOf("toggle"), std::vector<std::string>{"<fails>"});
    t_dictionary *d = nullptr;
    EXPECT_EQ(prototype_getdictionary(nullptr, gensym("red"), &d), -1);
    // With no prototype folder to hold it, even the call that made a class folder in the test
    // above gives 0.
    EXPECT_EQ(prototype_getpath(gensym("toggle"), 1), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
