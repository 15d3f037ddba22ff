// Package roots, sub-path lists across packages, the packages' part of the
// search path and the "packages" class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/packages_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/fileformat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/files/watch_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Path ids travel through the list as pointer-sized integers in the item slots, so each item is
// cast back to a short and is not followed as a pointer. A null list gives an empty vector, so an
// "is empty" check passes for no list as well as for a list without items.
std::vector<short> ids(t_linklist *list)
{
    std::vector<short> out;
    for (t_atom_long i = 0; list && i < linklist_getsize(list); ++i)
        out.push_back(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
    return out;
}

// The root array ends with a 0 entry, so 0 can never stand for a root here.
std::vector<short> roots()
{
    std::vector<short> out;
    for (const short *r = packages_getroots(); *r; ++r)
        out.push_back(*r);
    return out;
}

// Two roots: the user's Kiv/Packages folder and one listed in packages.txt.
class Packages : public ::testing::Test {
protected:
    // The user's package folder lies in the shared temporary home, so both trees are wiped before
    // they are made again. Nothing here reads the roots: a test lays out its folders first and
    // then calls start().
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        base = kivtest::tempHome() + "/pkgtest";
        fs::remove_all(base);
        userroot = kivtest::tempHome() + "/Documents/Kiv/Packages";
        fs::remove_all(userroot);
        fs::create_directories(userroot);
        fs::create_directories(base + "/app");
        listed = base + "/listed";
        fs::create_directories(listed);
    }
    void TearDown() override
    {
        // Ids leave the search path while their folders still exist. A test that adds folders to
        // the search path has to record them in `built`, or they would stay there for the next
        // test.
        for (short id : built)
            path_removepath(id);
        kiv::packages::resetForTest();
        fs::remove_all(userroot);
        fs::remove_all(base);
    }
    // Writes the root list and resets the packages module with the app folder's id, so the next
    // read of the roots uses this text. Folders named in the text should exist by then, because
    // missing ones are skipped.
    void start(const std::string &packagesTxt)
    {
        kivtest::writeFile(base + "/app/packages.txt", packagesTxt);
        kiv::packages::resetForTest(kivtest::pathIdOf(base + "/app"));
    }
    std::string base, userroot, listed;
    std::vector<short> built;
};

TEST_F(Packages, PackagesTxtEntriesEndWithSemicolons)
{
    std::string other = base + "/other";
    fs::create_directories(other);
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> want; // roots after the user's Packages folder
    } cases[] = {
        {"two lines", listed + ";\n" + other + ";\n", {listed, other}},
        {"CRLF line ends", listed + ";\r\n" + other + ";\r\n", {listed, other}},
        {"last name without ';' is ignored", listed + ";\n" + other, {listed}},
        {"canonical names", "Linux:" + listed + ";", {listed}},
        {"blank around names", "  " + listed + " ;\n\n", {listed}},
        // One bad line does not hide the packages after it.
        {"missing folder skipped", base + "/nowhere;\n" + listed + ";\n", {listed}},
        {"a file is no folder", base + "/app/packages.txt;" + other + ";", {other}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case, opened before start(), keeps one case's warnings from
        // counting for the next.
        kivtest::PostCapture cap;
        start(c.text);
        std::vector<short> want = {kivtest::pathIdOf(userroot)};
        for (const std::string &w : c.want)
            want.push_back(kivtest::pathIdOf(w));
        EXPECT_EQ(roots(), want) << c.what;
        bool warned = std::any_of(cap.lines().begin(), cap.lines().end(),
                                  [](const auto &l) { return l.kind == 1 || l.kind == 2; });
        // The expected warning is read from the case's label: "skipped" or "no folder" means one
        // must appear, any other label means none may. Rewording a label therefore changes what is
        // tested. The unterminated last name, for example, must be dropped silently.
        EXPECT_EQ(warned, std::string(c.what).find("skipped") != std::string::npos ||
                              std::string(c.what).find("no folder") != std::string::npos)
            << c.what;
    }
}

TEST_F(Packages, AtMostFifteenRoots)
{
    std::string text;
    for (int i = 0; i < 20; ++i) {
        std::string d = base + "/r" + std::to_string(i);
        fs::create_directories(d);
        text += d + ";\n";
    }
    start(text);
    std::vector<short> r = roots();
    ASSERT_EQ(r.size(), static_cast<size_t>(PACKAGES_MAXROOTS));
    // Twenty folders are listed, but the user's Packages folder takes the first slot. That leaves
    // fourteen of the fifteen for the list, r0 to r13.
    EXPECT_EQ(r.back(), kivtest::pathIdOf(base + "/r13"));
}

TEST_F(Packages, SubPathListsAcrossPackages)
{
    fs::create_directories(userroot + "/A/help");
    fs::create_directories(userroot + "/A/docs");
    fs::create_directories(listed + "/B/help");
    fs::create_directories(listed + "/C/misc");
    kivtest::writeFile(listed + "/notapackage.txt", "x");
    start(listed + ";");

    // The result follows root order, the user's folder before the listed one. Package C has no
    // help folder and adds nothing.
    t_linklist *l = packages_createsubpathlist("help", 0);
    EXPECT_EQ(ids(l), (std::vector<short>{kivtest::pathIdOf(userroot + "/A/help"), kivtest::pathIdOf(listed + "/B/help")}));
    object_free(l);

    // A nonzero second argument is placed at the head of the list as it is, even though this
    // folder is no package.
    short lead = kivtest::pathIdOf(base);
    l = packages_createsubpathlist("docs", lead);
    EXPECT_EQ(ids(l), (std::vector<short>{lead, kivtest::pathIdOf(userroot + "/A/docs")}));
    object_free(l);

    // "." stands for the package folders themselves. Both sides are sorted because the order of B
    // and C within one root is not part of the check, and the plain file in the root must not show
    // up.
    l = packages_createsubpathlist(".", 0);
    std::vector<short> pk = ids(l);
    std::sort(pk.begin(), pk.end());
    std::vector<short> want = {kivtest::pathIdOf(userroot + "/A"), kivtest::pathIdOf(listed + "/B"), kivtest::pathIdOf(listed + "/C")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pk, want);
    object_free(l);

    l = packages_createsubpathlist("templates", 0);
    EXPECT_TRUE(ids(l).empty());
    object_free(l);
    l = packages_createsubpathlist("..", 0);
    EXPECT_TRUE(ids(l).empty()) << "names never leave the package";
    object_free(l);

    // Package names are matched with their letter case, and 0 means not found.
    EXPECT_EQ(packages_getpackagepath("B"), kivtest::pathIdOf(listed + "/B"));
    EXPECT_EQ(packages_getpackagepath("b"), 0);
    EXPECT_EQ(packages_getpackagepath("NoSuchPackage"), 0);
}

TEST_F(Packages, ContentFoldersJoinTheSearchPathInOrder)
{
    fs::create_directories(userroot + "/A/docs/deep");
    fs::create_directories(userroot + "/A/help");
    fs::create_directories(userroot + "/A/unrelated");
    start("");
    packages_path_build();
    short help = kivtest::pathIdOf(userroot + "/A/help"), docs = kivtest::pathIdOf(userroot + "/A/docs");
    short deep = kivtest::pathIdOf(userroot + "/A/docs/deep"), other = kivtest::pathIdOf(userroot + "/A/unrelated");
    // Recorded before the assertions, so TearDown cleans up even when one of them ends the test
    // early.
    built = {help, docs};
    t_pathlist *search = path_getlist(PATHLIST_SEARCH);
    // The first call, without a buffer, gives the node count; the second fills a vector of that
    // size.
    long n = path_getnodes(search, nullptr, 0);
    std::vector<t_pathnode_info> nodes(static_cast<size_t>(n));
    path_getnodes(search, nodes.data(), n);
    auto pos = [&](short id) {
        auto it = std::find_if(nodes.begin(), nodes.end(), [id](const t_pathnode_info &x) { return x.id == id; });
        return it == nodes.end() ? -1 : static_cast<long>(it - nodes.begin());
    };
    // Presence is asserted first, since a missing folder's -1 would pass the "less than" check
    // below.
    ASSERT_GE(pos(help), 0);
    ASSERT_GE(pos(docs), 0);
    // The docs folder was made first and also sorts first by name, so this order can come from
    // neither creation nor the alphabet.
    EXPECT_LT(pos(help), pos(docs));
    EXPECT_GT(pos(deep), pos(docs)) << "subfolders come along";
    EXPECT_EQ(pos(other), -1);
}

// Walks the list from id 0; path_getnext moves `cur` on and returns nonzero at the end.
bool inSearchPath(short id)
{
    short cur = 0;
    t_pathlist *search = path_getlist(PATHLIST_SEARCH);
    while (path_getnext(search, &cur) == 0)
        if (cur == id)
            return true;
    return false;
}

TEST_F(Packages, NewPackagesInARootJoinTheSearchPath)
{
    start("");
    // Reads the roots while the user's folder is still empty, so the package made next is new to
    // them.
    EXPECT_EQ(roots(), (std::vector<short>{kivtest::pathIdOf(userroot)}));
    fs::create_directories(userroot + "/Late/externals");
    short ext = kivtest::pathIdOf(userroot + "/Late/externals");
    built = {ext};
    // Creating the folder changes nothing by itself. The search path picks it up while events are
    // pumped, with no call to packages_path_build here.
    EXPECT_FALSE(inSearchPath(ext));
    EXPECT_TRUE(watchtest::pumpUntil([ext] { return inSearchPath(ext); }, 8000));
}

TEST_F(Packages, SubPathContentsKeepTheFirstOfEachName)
{
    // The .bak file does not end in the wanted suffix, and alpha.KPROTO must neither add a key nor
    // count as a duplicate of alpha.
    kivtest::writeFile(userroot + "/A/proto/zeta.kproto", "1");
    kivtest::writeFile(userroot + "/A/proto/Beta.kproto", "1");
    kivtest::writeFile(userroot + "/A/proto/beta.kproto.bak", "1");
    kivtest::writeFile(listed + "/B/proto/zeta.kproto", "2");
    kivtest::writeFile(listed + "/B/proto/alpha.kproto", "2");
    kivtest::writeFile(listed + "/B/proto/alpha.KPROTO", "2");
    start(listed + ";");
    kivtest::PostCapture cap;
    t_linklist *list = nullptr;
    t_dictionary *dict = nullptr;
    EXPECT_EQ(packages_getsubpathcontents("proto", ".kproto", 0, &list, &dict), 0);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(ids(list), (std::vector<short>{kivtest::pathIdOf(userroot + "/A/proto"), kivtest::pathIdOf(listed + "/B/proto")}));
    long n = 0;
    symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(dict, &n, &keys), 0);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i)
        names.push_back(keys[i]->name);
    sysmem_freeptr(keys);
    // The order ignores letter case: by byte value "Beta" would come before "alpha". The key array
    // belongs to the caller and is freed above, after the names were copied.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "zeta"}));
    t_object *o = nullptr;
    ASSERT_EQ(dictionary_getobject(dict, gensym("zeta"), &o), 0);
    auto *zeta = reinterpret_cast<t_packages_file *>(o);
    // Both packages hold zeta.kproto; the entry keeps the folder from the earlier root, the full
    // file name and the name without its suffix.
    EXPECT_EQ(zeta->pf_path, kivtest::pathIdOf(userroot + "/A/proto"));
    EXPECT_STREQ(zeta->pf_filename->name, "zeta.kproto");
    EXPECT_STREQ(zeta->pf_name->name, "zeta");
    long warnings = std::count_if(cap.lines().begin(), cap.lines().end(), [](const auto &l) {
        return l.text.find("multiple proto files named 'zeta', only the first one will be used") !=
               std::string::npos;
    });
    EXPECT_EQ(warnings, 1);
    // The zeta warning is the sole line posted, so the other files raised no message.
    EXPECT_EQ(cap.lines().size(), 1u);
    object_free(dict);
    object_free(list);
    // Both outputs are optional: the call still succeeds with neither.
    EXPECT_EQ(packages_getsubpathcontents("proto", ".kproto", 0, nullptr, nullptr), 0);
}

TEST_F(Packages, GetSubPathsAnswersFullNames)
{
    fs::create_directories(userroot + "/A/templates");
    fs::create_directories(listed + "/B/templates");
    std::string sys = base + "/sys";
    fs::create_directories(sys + "/templates");
    start(listed + ";");
    short sysid = kivtest::pathIdOf(sys);
    // This folder lies outside both package roots and is reached through the search path; its
    // templates folder is expected ahead of the packages' ones.
    path_build(path_getlist(PATHLIST_SEARCH), sysid, 1);
    built = {sysid};
    // Start-up finds the roots, which registers the class, before anything
    // asks for it by name.
    packages_getroots();

    void *x = object_new(CLASS_NOBOX, gensym("packages"));
    ASSERT_NE(x, nullptr);
    auto call = [x](std::vector<t_atom> args, t_atom *rv) {
        return object_method_typed(x, gensym("getsubpaths"), static_cast<long>(args.size()), args.data(), rv);
    };
    t_atom a[2], rv;
    atom_setsym(a, gensym("templates"));
    atom_setlong(a + 1, 1);
    // Preset to a number, so finding an object afterwards proves the method stored its answer.
    atom_setlong(&rv, 0);
    EXPECT_EQ(call({a[0], a[1]}, &rv), 0);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    auto *arr = reinterpret_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(arr, &ac, &av);
    std::vector<std::string> got;
    for (long i = 0; i < ac; ++i)
        got.push_back(atom_getsym(av + i)->name);
    std::vector<std::string> want;
    // Expected names are built by path_topathname from the ids, so they have the same form as the
    // answer whatever the temporary home looks like.
    for (short id : {kivtest::pathIdOf(sys + "/templates"), kivtest::pathIdOf(userroot + "/A/templates"), kivtest::pathIdOf(listed + "/B/templates")}) {
        char name[MAX_PATH_CHARS];
        ASSERT_EQ(path_topathname(id, "", name), 0);
        want.push_back(name);
    }
    EXPECT_EQ(got, want);
    object_free(arr);

    // `rv` still refers to the array just freed, and its old object type would spoil the check
    // that nothing is returned.
    atom_setlong(&rv, 0);
    atom_setsym(a, gensym("nosuchfolder"));
    EXPECT_EQ(call({a[0]}, &rv), 0);
    EXPECT_NE(atom_gettype(&rv), A_OBJ) << "no answer when there are none";
    // The folder name must be a symbol: a number, or no argument at all, gives -1, whereas an
    // unknown folder name is no error.
    atom_setlong(a, 3);
    EXPECT_EQ(call({a[0]}, &rv), -1);
    EXPECT_EQ(call({}, &rv), -1);
    object_free(x);
}

} // namespace

} // namespace KIV_TEST_UNIT
