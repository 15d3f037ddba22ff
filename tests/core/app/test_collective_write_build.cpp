// Collectives built from a patcher's dependency list: the collective runs in
// the real application with the same output as the loose files, its patcher
// holds it open, and "dependency build" writes where the save dialog says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/dialogfolders_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/dependencylist.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherwindow.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// A patcher printing `word` at load, with extra boxes and a dependencies list.
std::string patcher(const std::string &word, const std::vector<std::string> &boxes, const std::string &deps = "")
{
    // The boxes array stays open after obj-2 so that each extra box can start with a comma. With
    // word "host" the second box reads "print host", and the loadbang wired to it gives the "host:
    // bang" line that the first test looks for.
    std::string text = "{ \"patcher\" : { \"fileversion\" : 1, \"rect\" : [ 0.0, 0.0, 400.0, 300.0 ], \"boxes\" : [ "
                       "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-1\", \"text\" : \"loadbang\", "
                       "\"patching_rect\" : [ 20.0, 20.0, 60.0, 22.0 ] } }, "
                       "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-2\", \"text\" : \"print " +
                       word + "\", \"patching_rect\" : [ 20.0, 60.0, 60.0, 22.0 ] } }";
    // Ids obj-1 and obj-2 are taken by the loadbang and the print box, so a single extra box such
    // as cwbuild_abs becomes obj-3.
    int n = 3;
    for (const std::string &b : boxes)
        text += ", { \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-" + std::to_string(n++) + "\", \"text\" : \"" +
                b + "\", \"patching_rect\" : [ 20.0, 100.0, 60.0, 22.0 ] } }";
    // One cord is written, from loadbang to print. Extra boxes stay unconnected, so an abstraction
    // among them has to print through its own loadbang.
    text += " ], \"lines\" : [ { \"patchline\" : { \"source\" : [ \"obj-1\", 0 ], \"destination\" : [ \"obj-2\", 0 ] } "
            "} ]";
    // The deps text goes into the array as it stands: the caller passes complete JSON objects,
    // with commas between them if there are several. When it is empty the key is left out
    // altogether.
    if (!deps.empty())
        text += ", \"dependencies\" : [ " + deps + " ]";
    return text + " } }\n";
}

// Gives each test its own folder with a main patcher, an abstraction and a text file, and a
// build() that packs them into a collective. There is no teardown: the folder stays on disk until
// the next SetUp for the same test clears it.
class CollWriteBuild : public ::testing::Test {
protected:
    fs::path root, loose;

    void SetUp() override
    {
        // An object bound to the symbol "kiv" is taken as the sign that the application is already
        // up in this process, so tests that share a process do not start it again.
        if (!gensym("kiv")->thing) {
            kivtest::PostCapture quiet;
            kiv_startup();
        }
        root = fs::path(kivtest::tempHome()) /
               ("cwb_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Leftovers must go first. Several tests rename loose to "gone", and a directory cannot be
        // renamed over a non-empty one, so an old "gone" folder would make that rename throw.
        fs::remove_all(root);
        loose = root / "loose";
        fs::create_directories(loose);
        // Made in advance because build() asks for its path id, and the dialog test checks that it
        // is still empty after a cancel.
        fs::create_directories(root / "out");
        // The abstraction is named by a box and notes.txt by the dependencies list alone, so a
        // full collective has three entries reached in different ways: the patcher itself, a box
        // and a listed name.
        kivtest::writeFile((loose / "main.kivpat").string(),
                           patcher("host", {"cwbuild_abs"}, "{ \"name\" : \"notes.txt\", \"type\" : \"TEXT\" }"));
        kivtest::writeFile((loose / "cwbuild_abs.kivpat").string(), patcher("child", {}));
        kivtest::writeFile((loose / "notes.txt").string(), "notes\n");
    }

    // Writes the collective of main.kivpat's dependency list into out/NAME.
    void build(const char *name, long flags)
    {
        kivtest::PostCapture quiet;
        auto *p = static_cast<t_object *>(fileload("main.kivpat", kivtest::pathIdOf(loose.string())));
        // A failed ASSERT leaves build() but not the test that called it, which is why the callers
        // check the result of xpcoll_open themselves.
        ASSERT_NE(p, nullptr);
        t_dependencylist *list = dependencylist_new(p);
        ASSERT_NE(list, nullptr);
        t_xpcoll *c = nullptr;
        // The writing order is begin, fill, end, free. The tests open the file for reading after
        // this object is gone, so what they see comes from the finished file and not from memory.
        ASSERT_EQ(xpcoll_beginwrite(name, kivtest::pathIdOf((root / "out").string()), &c), 0);
        EXPECT_EQ(dependencylist_buildcollective(list, &c->ob, flags), 0);
        EXPECT_EQ(xpcoll_endwrite(c), 0);
        xpcoll_free(c);
        // The list was made from the patcher, so it is freed before it.
        object_free(list);
        object_free(p);
    }
};

TEST_F(CollWriteBuild, TheCollectiveRunsLikeTheLooseFiles)
{
    // This run comes first because its output is the reference for the comparison at the end, and
    // the loose files are moved away before the second run.
    kivtest::RunResult fromFiles = kivtest::runKiv({"-nogui", "-time=300", (loose / "main.kivpat").string()});
    ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;
    // The "child" line can come only from the loadbang inside cwbuild_abs, so it shows that the
    // main patcher found and loaded its abstraction.
    EXPECT_NE(fromFiles.out.find("child: bang"), std::string::npos) << fromFiles.out;
    EXPECT_NE(fromFiles.out.find("host: bang"), std::string::npos) << fromFiles.out;

    build("main.kvf", 0);
    t_xpcoll *c = xpcoll_open("main.kvf", kivtest::pathIdOf((root / "out").string()), XPCOLL_TYPE_COLLECTIVE, 0, 0,
                              nullptr);
    ASSERT_NE(c, nullptr);
    // Flags are compared whole, not bit by bit: the main patcher must have exactly these two, and
    // a stray flag on either of the other entries fails against 0.
    struct Want {
        const char *name;
        long flags;
    } wants[] = {{"main.kivpat", XPCENTRY_FLAG_LOADATOPEN | XPCENTRY_FLAG_MAINPATCHER},
                 {"cwbuild_abs.kivpat", 0},
                 {"notes.txt", 0}};
    for (const Want &w : wants) {
        t_xpcentry *e = xpcoll_getnamedentry(c, w.name);
        ASSERT_NE(e, nullptr) << w.name;
        EXPECT_EQ(e->flags, w.flags) << w.name;
    }
    xpcoll_free(c);

    // Nothing of the loose files is left to find.
    fs::rename(loose, root / "gone");
    kivtest::RunResult fromCollective =
        kivtest::runKiv({"-nogui", "-time=300", (root / "out/main.kvf").string()});
    EXPECT_EQ(fromCollective.status, 0) << fromCollective.err;
    // The whole output is compared, so an extra or missing line fails as well as a missing bang.
    EXPECT_EQ(fromCollective.out, fromFiles.out);
}

TEST_F(CollWriteBuild, ThePatcherHoldsItsCollectiveWhichGoesWithIt)
{
    build("main.kvf", 0);
    fs::rename(loose, root / "gone");
    kivtest::PostCapture quiet;
    // The fourth argument is 1 here and 0 in the other opens. With it the main patcher is loaded
    // too, which is why a reference is already counted and the walk below finds patchers.
    t_xpcoll *c = xpcoll_open("main.kvf", kivtest::pathIdOf((root / "out").string()), XPCOLL_TYPE_COLLECTIVE, 1, 0,
                              nullptr);
    ASSERT_NE(c, nullptr);
    // Kept as a number because c is gone once its last patcher is freed. The checks at the end
    // look the collective up by this id instead of reading the pointer.
    const short vol = xpcoll_getvol(c);
    EXPECT_EQ(c->refcount, 1) << "the main patcher's reference";
    std::vector<t_object *> all;
    // The lambda captures nothing, so it can serve as a plain callback; the vector reaches it
    // through the void pointer. Returning 0 lets the walk go on to the next patcher.
    patcher_eachdo(
        [](t_object *p, void *arg) -> long {
            static_cast<std::vector<t_object *> *>(arg)->push_back(p);
            return 0;
        },
        &all);
    t_object *main = nullptr;
    // The main patcher is recognised by the address of the collective it holds, not by its file
    // name.
    for (t_object *p : all)
        if (object_attr_getobj(p, gensym("collective")) == &c->ob)
            main = p;
    ASSERT_NE(main, nullptr);
    // The walk reaches subpatchers too: the only other patcher is the
    // abstraction, loaded from the collective by its box, and the main
    // patcher was loaded once.
    ASSERT_EQ(all.size(), 2u);
    for (t_object *p : all) {
        t_object *box = nullptr;
        // The variable stays null for a patcher that sits in no box. The check below demands that
        // of the main patcher and a real box for the abstraction, while both must report the
        // collective's volume.
        object_method(p, gensym("getvnewobj"), &box);
        EXPECT_EQ(object_attr_getlong(p, gensym("vol")), vol);
        EXPECT_EQ(box == nullptr, p == main) << object_attr_getsym(p, gensym("filename"))->name;
    }
    EXPECT_EQ(object_attr_getlong(main, gensym("noedit")), 1);

    // Another collective taken instead releases the first; the attribute
    // does the same.
    t_xpcoll *other = xpcoll_open("main.kvf", kivtest::pathIdOf((root / "out").string()), XPCOLL_TYPE_COLLECTIVE, 0,
                                  0, nullptr);
    ASSERT_NE(other, nullptr);
    const short otherVol = xpcoll_getvol(other);
    // Raises the count from 1 to 2. Without it, setcoll would drop the last reference to c, which
    // is still read and set again below.
    xpcoll_reference(c); // the test's own hold
    // The patcher moves its reference: c falls from 2 to 1, held by the test alone, and other ends
    // at 1.
    object_method(main, gensym("setcoll"), other);
    EXPECT_EQ(c->refcount, 1);
    EXPECT_EQ(other->refcount, 1);
    // The swap back takes c from 1 to 2 and drops the one reference to other. From here that
    // pointer must not be read, so it is looked up by volume id.
    EXPECT_EQ(object_attr_setobj(main, gensym("collective"), &c->ob), 0);
    EXPECT_EQ(xpcoll_fromvolid(otherVol), nullptr) << "released by its only patcher";
    EXPECT_EQ(c->refcount, 2);
    // The test's hold goes before the patcher, taking c from 2 to 1, so that freeing main is what
    // drops the last reference.
    xpcoll_dereference(c);
    object_free(main);
    EXPECT_EQ(xpcoll_fromvolid(vol), nullptr) << "freed with its last patcher";
}

TEST_F(CollWriteBuild, LowPriorityBuildsMarkEveryEntry)
{
    build("low.kvf", DEPENDENCYLIST_BUILD_LOWPRIORITY);
    t_xpcoll *c = xpcoll_open("low.kvf", kivtest::pathIdOf((root / "out").string()), XPCOLL_TYPE_COLLECTIVE, 0, 0,
                              nullptr);
    ASSERT_NE(c, nullptr);
    // The comparison is exact, so low priority has to be the one flag on each of these two
    // entries.
    EXPECT_EQ(xpcoll_getnamedentry(c, "cwbuild_abs.kivpat")->flags, XPCENTRY_FLAG_LOWPRIORITY);
    EXPECT_EQ(xpcoll_getnamedentry(c, "notes.txt")->flags, XPCENTRY_FLAG_LOWPRIORITY);
    EXPECT_EQ(xpcoll_getnamedentry(c, "fff888aaakkkeee"), nullptr) << "only added when no entry is low priority";
    xpcoll_free(c);

    // A build of nothing but the patcher gets the one placeholder entry.
    kivtest::writeFile((loose / "main.kivpat").string(), patcher("host", {}));
    // The rewritten main.kivpat has no extra box and no dependencies, so the build finds no other
    // file that could carry the low-priority flag.
    build("bare.kvf", DEPENDENCYLIST_BUILD_LOWPRIORITY);
    c = xpcoll_open("bare.kvf", kivtest::pathIdOf((root / "out").string()), XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    t_xpcentry *fake = xpcoll_getnamedentry(c, "fff888aaakkkeee");
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->size, 16);
    EXPECT_EQ(fake->type, KIV_FOURCC('b', 'J', 'A', 'M'));
    EXPECT_EQ(fake->flags, XPCENTRY_FLAG_LOWPRIORITY);
    // The main patcher and the placeholder: 1 + 1 = 2.
    EXPECT_EQ(c->entries->count, 2);
    xpcoll_free(c);
}

TEST_F(CollWriteBuild, MergeMethodsAreReachableByName)
{
    build("main.kvf", 0);
    fs::rename(loose, root / "gone");
    t_xpcoll *c = xpcoll_open("main.kvf", kivtest::pathIdOf((root / "out").string()), XPCOLL_TYPE_COLLECTIVE, 0, 0,
                              nullptr);
    ASSERT_NE(c, nullptr);
    // object_method hands its result back as a pointer, so it is cast to an integer first and then
    // narrowed to long. The default argument lets the counting methods, which are called without
    // one, share this helper.
    auto call = [&](const char *m, long arg = 0) {
        return long(reinterpret_cast<t_atom_long>(object_method(c, gensym(m), reinterpret_cast<void *>(arg))));
    };
    // The check has to come before the counts, since it sets the states and actions that they add
    // up.
    EXPECT_EQ(call("initmerge", 0), 0);
    EXPECT_EQ(call("numconflicts"), 0);
    EXPECT_EQ(call("numunresolvedconflicts"), 0);
    // Nothing on disk: every entry but the main patcher takes the collective's version.
    EXPECT_EQ(call("nummergeactionusecollective"), 2);
    // The skipped entry is the main patcher. With two from the collective and none from disk, 2 +
    // 1 + 0 accounts for the three entries.
    EXPECT_EQ(call("nummergeaction", XPCENTRY_ACTION_SKIP), 1);
    EXPECT_EQ(call("nummergeactionusedisk"), 0);
    xpcoll_free(c);
}

// A save dialog answering with a name and folder.
short g_dialogFolder = 0;
// The folder cannot come in through the arguments, so a test sets g_dialogFolder before it
// installs this function. The result 0 stands for a file having been chosen.
short answerSave(char *name, short *path, t_fourcc *type, t_fourcc *, short, short, const char *, const char *,
                 const char *, short)
{
    // Takes for granted that the caller's buffer holds at least 512 bytes.
    std::snprintf(name, 512, "%s", "chosen.kvf");
    *path = g_dialogFolder;
    // The type is optional for the caller and may be null; name and path are written without a
    // check.
    if (type)
        *type = XPCOLL_TYPE_COLLECTIVE;
    return 0;
}
// A nonzero result means cancelled, and the output arguments are left untouched.
short cancelSave(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *, const char *,
                 short)
{
    return 1;
}

TEST_F(CollWriteBuild, DependencyBuildWritesWhereTheDialogSays)
{
    kivtest::PostCapture quiet;
    auto *p = static_cast<t_object *>(fileload("main.kivpat", kivtest::pathIdOf(loose.string())));
    ASSERT_NE(p, nullptr);
    g_dialogFolder = kivtest::pathIdOf((root / "out").string());
    t_atom build;
    atom_setsym(&build, gensym("build"));

    // The cancelled dialog has to be tried first: the test for an empty out folder works only
    // until the second dialog lets a file be written.
    kiv::dialogs::Platform cancel{};
    cancel.savefile = cancelSave;
    kiv::dialogs::setPlatform(&cancel);
    object_method_typed(p, gensym("dependency"), 1, &build, nullptr);
    EXPECT_TRUE(fs::is_empty(root / "out")) << "cancelled: nothing written";

    kiv::dialogs::Platform answer{};
    answer.savefile = answerSave;
    kiv::dialogs::setPlatform(&answer);
    // The message is the same as before, so the dialog's answer alone decides whether a file
    // appears.
    object_method_typed(p, gensym("dependency"), 1, &build, nullptr);
    // The platform was passed by address and lives on this stack frame, so it is taken out again
    // before the function ends.
    kiv::dialogs::setPlatform(nullptr);
    object_free(p);
    t_xpcoll *c = xpcoll_open("chosen.kvf", g_dialogFolder, XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(xpcoll_getnamedentry(c, nullptr), nullptr);
    EXPECT_NE(xpcoll_getnamedentry(c, "cwbuild_abs.kivpat"), nullptr);
    xpcoll_free(c);
}

TEST_F(CollWriteBuild, DependencyBuildThatCannotFinishSaysSo)
{
    // A folder holds the chosen name: the finished file cannot take its place.
    auto *p = static_cast<t_object *>(fileload("main.kivpat", kivtest::pathIdOf(loose.string())));
    ASSERT_NE(p, nullptr);
    g_dialogFolder = kivtest::pathIdOf((root / "out").string());
    fs::create_directories(root / "out" / "chosen.kvf");
    t_atom build;
    atom_setsym(&build, gensym("build"));
    kiv::dialogs::Platform answer{};
    answer.savefile = answerSave;
    kiv::dialogs::setPlatform(&answer);
    // Capturing starts after the patcher has loaded, so the posts searched below belong to the
    // build and to freeing the patcher.
    kivtest::PostCapture cap;
    object_method_typed(p, gensym("dependency"), 1, &build, nullptr);
    kiv::dialogs::setPlatform(nullptr);
    object_free(p);
    const std::vector<std::string> texts = cap.texts();
    // The result of find must be 0, not merely found: the post has to begin with the file's name
    // followed by ": error".
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string &t) { return t.find("chosen.kvf: error") == 0; }))
        << "the failed write is reported";
    EXPECT_TRUE(fs::is_directory(root / "out" / "chosen.kvf"));
    // The blocking folder is the one item allowed in out, so a leftover under whatever other name
    // fails here.
    for (const auto &f : fs::directory_iterator(root / "out"))
        EXPECT_EQ(f.path().filename(), "chosen.kvf") << "no temporary file is left";
}

} // namespace

} // namespace KIV_TEST_UNIT
