// Dependency lists over real patcher files in a search-path folder: what a
// patcher uses (declared files, folders, abstractions, externals, file usage
// records), with sources and flags; refreshes that read no unchanged patcher
// file again; patcher files naming each other; file usage records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/obex.h"
#include "kiv/binbuf.h"
#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/dependencylist.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/kivapplication.h"
#include "kiv/linklist.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/externals.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// "deptest_user": declares one file it uses and one the lists must ignore.
t_class *s_user = nullptr;
// Needs s_user, which the fixture's SetUp fills in before a patcher can name the class.
void *user_new(symbol *, long, t_atom *) { return object_alloc(s_user); }
// Answers the fileusage message by adding two records to the buffer it is handed. They differ in
// their flag: the name with 0 ends up in the dependency list, the name with 1 does not.
void user_fileusage(t_object *, void *buffer)
{
    fileusage_addfilename(buffer, 0, "userdata.txt");
    fileusage_addfilename(buffer, 1, "ignored.txt");
}


// The text editors now registered (the start-up registers the real class;
// without a display it makes none).
std::set<t_object *> textEditors()
{
    // Collects the registered objects under "nobox" whose class is "jed". The array of names is
    // allocated by the call and freed here. A caller takes this set before and after an action and
    // compares the two to find a new editor.
    std::set<t_object *> out;
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    for (long i = 0; i < n; i++) {
        auto *o = static_cast<t_object *>(object_findregistered(gensym("nobox"), names[i]));
        if (o && object_classname(o) == gensym("jed"))
            out.insert(o);
    }
    sysmem_freeptr(names);
    return out;
}

// Joins the JSON by hand without escaping, so neither the id nor the text may contain a quote or a
// backslash.
std::string box(const std::string &id, const std::string &text)
{
    return R"({"box":{"kivclass":"newobj","id":")" + id + R"(","text":")" + text +
           R"(","patching_rect":[10,10,80,22]}})";
}

// A patcher file: boxes by text, declared dependencies as (name, type).
std::string patcherText(const std::vector<std::string> &boxes,
                        const std::vector<std::pair<std::string, std::string>> &deps)
{
    // A comma goes before every item but the first, so empty lists give valid empty arrays. Box
    // ids count from 1: two boxes become obj-1 and obj-2.
    std::string b, d;
    for (size_t i = 0; i < boxes.size(); ++i)
        b += (i ? "," : "") + box("obj-" + std::to_string(i + 1), boxes[i]);
    for (size_t i = 0; i < deps.size(); ++i)
        d += std::string(i ? "," : "") + R"({"name":")" + deps[i].first + R"(","type":")" + deps[i].second + "\"}";
    return R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[)" + b + R"(],"lines":[],"dependencies":[)" +
           d + "]}}";
}

// One list entry copied into plain values. Equality asks just whether both paths are zero or both
// are not, since the number of a path depends on the run; the expected tables therefore write 1
// for "has a folder". Sources must match in order too.
struct Item {
    std::string name;
    long flags;
    short path;
    std::vector<std::string> sources;
    bool operator==(const Item &o) const
    {
        return name == o.name && flags == o.flags && (path != 0) == (o.path != 0) && sources == o.sources;
    }
};

// Copies the names out of the entry's own array, which stays with the entry and is not freed here.
// An array that cannot be read gives an empty result.
std::vector<std::string> sourcesOf(t_dependency *d)
{
    std::vector<std::string> out;
    long n = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(d->sources, &n, &av) == 0)
        for (long i = 0; i < n; ++i)
            out.push_back(atom_getsym(av + i)->name);
    return out;
}

// Takes a copy that stays valid when the list is refreshed or freed, so states from before and
// after can be compared. It also checks that no name is listed twice, since the map would
// otherwise hide that.
std::map<std::string, Item> itemsOf(t_dependencylist *list)
{
    std::map<std::string, Item> out;
    for (long i = 0; i < dependencylist_getsize(list); ++i) {
        t_dependency *d = dependencylist_getindex(list, i);
        EXPECT_EQ(out.count(d->name->name), 0u) << "listed twice: " << d->name->name;
        out[d->name->name] = Item{d->name->name, long(d->flags), d->path, sourcesOf(d)};
    }
    return out;
}

class DependencyList : public ::testing::Test {
protected:
    fs::path root;
    std::vector<t_object *> patchers;

    void SetUp() override
    {
        if (!gensym("kiv")->thing) {
            kivtest::PostCapture quiet;
            kiv_startup();
        }
        // The class is made once for the process: s_user is static and outlives the fixture, which
        // is built anew for each test. Registering it under "box" lets a patcher file name it as a
        // box's text.
        if (!s_user) {
            using kiv::objsys::as_method;
            s_user = class_new("deptest_user", as_method(user_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
            class_addmethod(s_user, as_method(user_fileusage), "fileusage", A_CANT, 0);
            class_register(gensym("box"), s_user);
        }
        root = fs::path(kivtest::tempHome()) /
               ("deps_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    // Patchers go first, in the reverse order of opening, and then the two folders that publish
    // added leave the search path, so the next test does not find this one's files.
    void TearDown() override
    {
        for (auto it = patchers.rbegin(); it != patchers.rend(); ++it)
            object_free(*it);
        path_removenamed(PATHLIST_SEARCH, root.string().c_str());
        path_removenamed(PATHLIST_SEARCH, KIV_TEST_PACKAGE_EXTERNALS);
    }
    void write(const std::string &name, const std::string &text) { kivtest::writeFile((root / name).string(), text); }
    // Puts the folder (with its subfolders) on the search path, once its files are written.
    void publish()
    {
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, root.string().c_str(), 1), 0);
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, KIV_TEST_PACKAGE_EXTERNALS, 0), 0);
    }
    // Loads from the test folder by its path id, but does not put that folder on the search path;
    // tests call publish first so that the patcher's abstractions and externals can be found.
    t_object *open(const std::string &name)
    {
        short path = kivtest::pathIdOf(root.string());
        kivtest::PostCapture quiet;
        auto *p = static_cast<t_object *>(fileload(name.c_str(), path));
        if (p)
            patchers.push_back(p);
        return p;
    }
    // Moves the file's write time by the given seconds. A test that rewrites a file at once could
    // otherwise leave it with the same date to the second, and the change might go unnoticed.
    void age(const std::string &name, int seconds)
    {
        fs::last_write_time(root / name, fs::last_write_time(root / name) + std::chrono::seconds(seconds));
    }
};

TEST_F(DependencyList, ListsEachFileOnceWithItsSourcesFlagsAndFolders)
{
    // deptest_user sits both in this abstraction and in the host, so userdata.txt is reported
    // twice but must be listed once, with the class as its one source.
    write("depabs.kivpat", patcherText({"deptest_user"}, {{"absdata.txt", "TEXT"}}));
    write("absdata.txt", "a");
    write("userdata.txt", "u");
    write("media/inside.txt", "i");
    write("media/only.txt", "o");
    write("media/.hidden", "h");
    write("host.kivpat", patcherText({"depabs", "depabs", "kivtestext 1", "deptest_user"},
                                     {{"media", "fold"}, {"inside.txt", "TEXT"}, {"missing.txt", "TEXT"}}));
    publish();
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);

    t_dependencylist *list = dependencylist_new(p);
    ASSERT_NE(list, nullptr);
    std::map<std::string, Item> items = itemsOf(list);
    // Path 0 marks the entries without a found file: the folder and missing.txt. The explicit flag
    // is for what the host itself declares; absdata.txt is declared too, but by the abstraction,
    // and so has flags 0. inside.txt is reached first through media and then by its own
    // declaration, which gives two sources in that order and no from-only-folder flag.
    const std::vector<Item> expected = {
        {"media", DEPENDENCY_FLAG_EXPLICIT, 0, {"host.kivpat"}},
        {"inside.txt", DEPENDENCY_FLAG_EXPLICIT, 1, {"media", "host.kivpat"}},   // also reached directly
        {"only.txt", DEPENDENCY_FLAG_FROMONLYFOLDER, 1, {"media"}},
        {"missing.txt", DEPENDENCY_FLAG_EXPLICIT, 0, {"host.kivpat"}},
        {"depabs.kivpat", 0, 1, {"host.kivpat"}},                               // used twice, one source
        {"absdata.txt", 0, 1, {"depabs.kivpat"}},
        {"userdata.txt", 0, 1, {"deptest_user"}},
        {"kivtestext.kvo", 0, 1, {"host.kivpat"}},
    };
    for (const Item &e : expected) {
        // The count is checked before indexing, because indexing a missing name would add an empty
        // entry and upset the size check after the loop.
        ASSERT_EQ(items.count(e.name), 1u) << e.name;
        EXPECT_EQ(items[e.name], e) << e.name << " flags " << items[e.name].flags << " path " << items[e.name].path;
    }
    // Equal sizes rule out extra entries, among them host.kivpat itself, which is a source but not
    // an entry.
    EXPECT_EQ(items.size(), expected.size());
    EXPECT_EQ(items.count("ignored.txt"), 0u) << "a record with flag 1 adds nothing";
    EXPECT_EQ(items.count(".hidden"), 0u);

    // A name matches a listed name plus a suffix of one of the types asked.
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    // With the types given, "depabs" matches depabs.kivpat through its suffix. Without types, as
    // in the call further down, just the exact listed name is found.
    t_dependency *abs = dependencylist_getnamed(list, gensym("depabs"), types, count);
    ASSERT_NE(abs, nullptr);
    EXPECT_STREQ(abs->name->name, "depabs.kivpat");
    EXPECT_EQ(dependencylist_getnamed(list, gensym("depabs"), nullptr, 0), nullptr);
    EXPECT_GT(abs->diskdate, 0u);
    EXPECT_EQ(abs->disksize, t_atom_long(fs::file_size(root / "depabs.kivpat")));

    // "sources" into a caller's buffer too small is refused; with none a new
    // array is made.
    t_object *inside = &dependencylist_getnamed(list, gensym("inside.txt"), nullptr, 0)->ob;
    // Room for one atom is offered while inside.txt has two sources, so the call has to fail
    // rather than write past the buffer.
    long ac = 1;
    t_atom one[1];
    t_atom *av = one;
    EXPECT_NE(object_attr_getvalueof(inside, gensym("sources"), &ac, &av), 0);
    // A count of 0 and a null pointer ask the call to allocate the array, which the caller then
    // frees.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(inside, gensym("sources"), &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getlong(inside, gensym("flags")), DEPENDENCY_FLAG_EXPLICIT);
    object_free(list);
}

// The files form a chain: top names child, child names grand, grand names leaf.txt. The load
// counter keeps running over the process, so the test compares differences and not totals.
TEST_F(DependencyList, RefreshReadsNoUnchangedPatcherFileAndRereadsAChangedOne)
{
    write("leaf.txt", "l");
    write("grand.kivpat", patcherText({}, {{"leaf.txt", "TEXT"}}));
    write("child.kivpat", patcherText({}, {{"grand.kivpat", "JSON"}}));
    write("top.kivpat", patcherText({}, {{"child.kivpat", "JSON"}}));
    publish();
    t_object *p = open("top.kivpat");
    ASSERT_NE(p, nullptr);

    t_atom_long before = dependencylist_loadcount();
    t_dependencylist *list = dependencylist_new(p);
    ASSERT_NE(list, nullptr);
    // top.kivpat is already open and does not count as a read, which leaves 2 for child and grand.
    EXPECT_EQ(dependencylist_loadcount() - before, 2) << "child and grand are read to build";
    std::map<std::string, Item> built = itemsOf(list);
    EXPECT_EQ(built["leaf.txt"].sources, std::vector<std::string>{"grand.kivpat"});

    before = dependencylist_loadcount();
    dependencylist_refresh(list);
    EXPECT_EQ(dependencylist_loadcount() - before, 0) << "nothing changed";
    EXPECT_EQ(itemsOf(list), built);

    write("grand.kivpat", patcherText({}, {{"leaf.txt", "TEXT"}, {"more.txt", "TEXT"}}));
    // The date is pushed 5 seconds ahead so that the rewritten file is sure to look changed.
    age("grand.kivpat", 5);
    before = dependencylist_loadcount();
    dependencylist_refresh(list);
    // One read is enough: child.kivpat names the changed file but did not change itself, so it is
    // not read again.
    EXPECT_EQ(dependencylist_loadcount() - before, 1) << "only the changed file is read";
    std::map<std::string, Item> after = itemsOf(list);
    // more.txt was never written to disk; being declared is enough for it to be listed.
    EXPECT_EQ(after.count("more.txt"), 1u);
    // Reading grand.kivpat again must not add it a second time to the sources of leaf.txt.
    EXPECT_EQ(after["leaf.txt"], built["leaf.txt"]);
    object_free(list);
}

// ring names ping, ping names pong, and pong names ping again. Following the names without
// remembering the files already listed would not end.
TEST_F(DependencyList, PatcherFilesNamingEachOtherEndInBuildAndRefresh)
{
    write("ping.kivpat", patcherText({}, {{"pong.kivpat", "JSON"}, {"p.txt", "TEXT"}}));
    write("pong.kivpat", patcherText({}, {{"ping.kivpat", "JSON"}}));
    write("p.txt", "p");
    write("ring.kivpat", patcherText({}, {{"ping.kivpat", "JSON"}}));
    publish();
    t_object *p = open("ring.kivpat");
    ASSERT_NE(p, nullptr);
    t_dependencylist *list = dependencylist_new(p);
    ASSERT_NE(list, nullptr);
    std::map<std::string, Item> built = itemsOf(list);
    // The three are ping.kivpat, pong.kivpat and p.txt; ring.kivpat is the patcher the list was
    // built for and has no entry.
    EXPECT_EQ(built.size(), 3u);
    // Sources arrive as each add ends: pong names ping while ring's add of it is still under way.
    EXPECT_EQ(built["ping.kivpat"].sources, (std::vector<std::string>{"pong.kivpat", "ring.kivpat"}));
    t_atom_long before = dependencylist_loadcount();
    // Refreshing twice shows that the first pass leaves the list fit for another, with no file
    // read and no source added in either.
    dependencylist_refresh(list);
    dependencylist_refresh(list);
    EXPECT_EQ(dependencylist_loadcount(), before);
    EXPECT_EQ(itemsOf(list), built);
    object_free(list);
}

TEST_F(DependencyList, FilteredSizeLeavesOutExternalsKeptOutOfCollectives)
{
    write("ext.kivpat", patcherText({"kivtestext", "kivtestfactory", "kivtestexcluded"}, {{"media", "fold"}}));
    write("media/a.txt", "a");
    publish();
    t_object *p = open("ext.kivpat");
    ASSERT_NE(p, nullptr);
    t_dependencylist *list = dependencylist_new(p);
    ASSERT_NE(list, nullptr);
    std::map<std::string, Item> items = itemsOf(list);
    // The plain list still holds all three externals. Leaving some out is decided later, when the
    // size is filtered or a collective is built.
    for (const char *name : {"kivtestext.kvo", "kivtestfactory.kvo", "kivtestexcluded.kvo"})
        EXPECT_EQ(items.count(name), 1u) << name;
    EXPECT_EQ(dependencylist_excludedextern(gensym("kivtestext.kvo")), 0);
    EXPECT_EQ(dependencylist_excludedextern(gensym("kivtestfactory.kvo")), 1);
    EXPECT_EQ(dependencylist_excludedextern(gensym("kivtestexcluded.kvo")), 1);
    long all = dependencylist_getsize(list);
    EXPECT_EQ(dependencylist_getfilteredsize(list, 0), all);
    // Two externals drop out, the factory one and the excluded one; the folder, its file and
    // kivtestext.kvo still count.
    EXPECT_EQ(dependencylist_getfilteredsize(list, DEPENDENCYLIST_BUILD_NOFACTORY), all - 2);

    // A build with flag 1 leaves the two marked externals out.
    t_xpcoll *c = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("ext.kvf", kivtest::pathIdOf(root.string()), &c), 0);
    EXPECT_NE(dependencylist_buildcollective(list, nullptr, 0), 0) << "no collective being written";
    EXPECT_EQ(dependencylist_buildcollective(list, &c->ob, DEPENDENCYLIST_BUILD_NOFACTORY), 0);
    // A null name asks for the main entry. It is the patcher's own file, which the build adds
    // although the dependency list does not hold it, flagged as the main patcher and to be loaded
    // at opening.
    t_xpcentry *main = xpcoll_getnamedentry(c, nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->filename->name, "ext.kivpat");
    EXPECT_EQ(main->flags, XPCENTRY_FLAG_LOADATOPEN | XPCENTRY_FLAG_MAINPATCHER);
    EXPECT_NE(xpcoll_getnamedentry(c, "kivtestext.kvo"), nullptr);
    // The contents of the declared folder go into the collective as well, not just the externals.
    EXPECT_NE(xpcoll_getnamedentry(c, "a.txt"), nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(c, "kivtestfactory.kvo"), nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(c, "kivtestexcluded.kvo"), nullptr);
    EXPECT_EQ(xpcoll_endwrite(c), 0);
    xpcoll_free(c);
    object_free(list);
}

TEST_F(DependencyList, ListFilesShowsAbstractionsFirstThenEachExternalClassOnce)
{
    write("depabs.kivpat", patcherText({"deptest_user"}, {}));
    write("host.kivpat", patcherText({"kivtestext 1", "depabs", "deptest_user", "kivtestext 2"}, {}));
    publish();
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);
    // jpatcher_listfiles hands nothing back, so its editor is found as the one that is not in this
    // earlier set.
    const auto before = textEditors();
    jpatcher_listfiles(p); // headless: no text window is shown
    EXPECT_EQ(textEditors(), before);
    const long headless = kivapp_headless();
    // The headless setting holds for the whole program, so it is changed just around the one call
    // and put back before anything is checked.
    kivapp_setheadless(0); // an editor without a window
    jpatcher_listfiles(p);
    kivapp_setheadless(headless);
    t_object *ed = nullptr;
    for (t_object *o : textEditors())
        if (!before.count(o))
            ed = o;
    ASSERT_NE(ed, nullptr);
    char *all = nullptr;
    // The method returns null on success and hands over the text through its argument; the caller
    // frees it.
    ASSERT_EQ(object_method(ed, gensym("gettext"), &all), nullptr);
    std::vector<std::string> lines;
    // Cuts the text after each newline and keeps the newline in the line. A last line without one
    // is taken whole, and each pass removes at least one character, so the loop ends.
    for (std::string rest = all ? all : ""; !rest.empty();) {
        const size_t nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl == std::string::npos ? rest.size() : nl + 1));
        rest.erase(0, nl == std::string::npos ? rest.size() : nl + 1);
    }
    sysmem_freeptr(all);
    // A heading, one abstraction and one external: the two kivtestext boxes share a line, and
    // deptest_user, whose class is made inside the test program, has none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Externals and subpatcher files for host:\n");
    // Both rows put the last column after the longest name plus 19.
    const size_t column = std::string("kivtestext.kvo").size() + 19;
    const std::string abs = lines[1], ext = lines[2];
    EXPECT_EQ(abs.rfind("Abstraction    depabs.kivpat ", 0), 0u) << abs;
    t_object *abspatcher = nullptr;
    // Finds the loaded abstraction among the boxes, as the one whose object is itself a patcher.
    // Its file path is what the last column of its row must show.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (ispatcher(jbox_getobject(b)))
            abspatcher = jbox_getobject(b);
    ASSERT_NE(abspatcher, nullptr);
    EXPECT_EQ(abs.substr(column), std::string(jpatcher_getfilepath(abspatcher)->name) + "\n");
    EXPECT_EQ(ext.rfind("Kiv Object     kivtestext.kvo ", 0), 0u) << ext;
    // A character other than a space at this position shows that the shorter or longer name before
    // it did not shift the column.
    EXPECT_NE(ext[column], ' ') << ext;
    EXPECT_NE(ext.substr(column).find("externals"), std::string::npos) << ext;
    EXPECT_STREQ(object_attr_getsym(ed, gensym("title"))->name, "File List (host)");
    EXPECT_EQ(object_attr_getchar(ed, gensym("dirty")), 0);
    object_free(ed); // the window is the user's to close
}

TEST_F(DependencyList, OutsideExternalsLeaveOutFactoryAndExcludedClasses)
{
    write("ext.kivpat", patcherText({"kivtestext", "kivtestfactory", "kivtestexcluded", "kivtestext 3", "deptest_user"}, {}));
    publish();
    t_object *p = open("ext.kivpat");
    ASSERT_NE(p, nullptr);
    t_linklist *list = linklist_new();
    // The list only refers to objects that belong to the patcher, so freeing the list later must
    // not free them.
    linklist_flags(list, LINKLIST_REFERENCES);
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        EXPECT_EQ(jpatcher_unique3rdpartyexternslist(list, jbox_getobject(b)), 0);
    // Of five boxes one entry remains: the second kivtestext repeats the class, the factory and
    // excluded classes are left out, and deptest_user does not come from an external file.
    ASSERT_EQ(linklist_getsize(list), 1);
    EXPECT_STREQ(object_classname(static_cast<t_object *>(linklist_getindex(list, 0)))->name, "kivtestext");
    object_free(list);
}

TEST_F(DependencyList, SavedCacheListsFoundFilesThenOutsideExternals)
{
    write("depabs.kivpat", patcherText({}, {{"absdata.txt", "TEXT"}}));
    write("absdata.txt", "a");
    write("inside.txt", "i");
    write("host.kivpat", patcherText({"depabs", "kivtestext 1", "kivtestfactory"},
                                     {{"inside.txt", "TEXT"}, {"missing.txt", "TEXT"}}));
    publish();
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    t_object *pd = nullptr;
    // The patcher sits one level down in the saved dictionary. pd and the atoms read from it
    // belong to d, so freeing d once at the end covers them all.
    ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), &pd), KERNEL_ERR_NONE);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(pd), gensym("dependency_cache"), &ac, &av),
              KERNEL_ERR_NONE);
    // name|type|implicit|has bootpath
    std::vector<std::string> got;
    for (long i = 0; i < ac; ++i) {
        auto *e = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        // The values start as null and 0, so a key that was not saved shows up as "-" or 0 in the
        // joined text. Name and type are used without a check and must be present in each entry.
        symbol *name = nullptr, *type = nullptr, *boot = nullptr;
        t_atom_long implicit = 0;
        dictionary_getsym(e, gensym("name"), &name);
        dictionary_getsym(e, gensym("type"), &type);
        dictionary_getlong(e, gensym("implicit"), &implicit);
        dictionary_getsym(e, gensym("bootpath"), &boot);
        got.push_back(std::string(name->name) + "|" + type->name + "|" + std::to_string(implicit) + "|" +
                      (boot && boot->name[0] ? "boot" : "-"));
        if (boot)
            EXPECT_NE(std::string(boot->name).find(root.filename().string()), std::string::npos) << boot->name;
    }
    // missing.txt is left out because no file was found, and kivtestfactory because it is a
    // factory class. The host's own declaration has implicit 0; the abstraction and the file it
    // declares have 1. The external comes last and has no bootpath.
    EXPECT_EQ(got, (std::vector<std::string>{"inside.txt|TEXT|0|boot", "depabs.kivpat|JSON|1|boot",
                                             "absdata.txt|TEXT|1|boot", "kivtestext.kvo|iLaX|0|-"}));
    object_free(d);
}

TEST(FileUsage, RecordsAreCompleteMessagesInTheirFormat)
{
    // A function without captures converts to a plain function pointer, so the table can hold one
    // call per record format.
    struct Case {
        std::string expected;
        void (*add)(void *);
    };
    // The formats treat paths differently: addfile and addfiletype cut "/a/b/c.aif" to c.aif and
    // "x/d.wav" to d.wav, while addfilename and addpathname keep the whole text. The type code is
    // written out as its four letters.
    const Case cases[] = {
        {"#CX addfile 0 c.aif -5", [](void *b) { fileusage_addfile(b, 0, "/a/b/c.aif", -5); }},
        {"#CX addfile 3 nowhere_at_all.aif 0", [](void *b) { fileusage_addfile(b, 3, "nowhere_at_all.aif", 0); }},
        {"#CX addfiletype 0 d.wav -7 WAVE", [](void *b) { fileusage_addfiletype(b, 0, "x/d.wav", -7, 'WAVE'); }},
        {"#CX addfilename 1 some/name.txt", [](void *b) { fileusage_addfilename(b, 1, "some/name.txt"); }},
        {"#CX addpathname 0 /tmp/x", [](void *b) { fileusage_addpathname(b, 0, "/tmp/x"); }},
        {"#CX copyfolder media 1", [](void *b) { fileusage_copyfolder(b, "media", 1); }},
        {"#CX makefolder out", [](void *b) { fileusage_makefolder(b, "out"); }},
    };
    for (const Case &c : cases) {
        void *b = binbuf_new();
        ASSERT_NE(b, nullptr);
        // Adding the record twice shows that it ends itself: the second copy must start a new
        // message after the semicolon instead of running on from the first.
        c.add(b);
        c.add(b);
        // Starts empty and is filled by binbuf_totext. The string is then built from the returned
        // size, so it does not depend on a closing zero, and h is dereferenced only after the
        // call, when the data has its final place.
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        ASSERT_EQ(binbuf_totext(b, h, &size), 0);
        EXPECT_EQ(std::string(*h, size), c.expected + ";\r" + c.expected + ";\r");
        sysmem_freehandle(h);
        object_free(b);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
