// The Dependencies and Conflicts windows through their data views: what the
// rows show, adding and renaming as one undo step each, and the conflict
// actions chosen from the action menu.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app/dependencieswindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/dependencylist.h"
#include "kiv/fileops.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using kiv::toolwindow::controllerFor;
using kiv::toolwindow::rowref;
using kiv::toolwindow::t_toolcontroller;

namespace {

// Tests pass plain text for column, message and attribute names; the calls under test take
// symbols.
symbol *K(const char *s) { return gensym(s); }

// Row numbers here start at 1 and become the view's own row handles through rowref. The buffer
// starts as "?", so a lookup that writes nothing shows up as "?" in a failed comparison instead of
// as random bytes.
std::string cell(t_object *dv, const char *col, long row)
{
    char buf[512] = "?";
    jdataview_getcelltext(dv, K(col), rowref(row), buf, sizeof buf);
    return buf;
}

class ToolWindows : public ::testing::Test {
protected:
    fs::path root;
    // Patchers that TearDown still has to free. A test that frees its patcher itself must empty
    // this first, or the same object is freed twice.
    std::vector<t_object *> patchers;

    void SetUp() override
    {
        // Start-up runs once for the process: the symbol's thing is null until then, so later
        // tests skip the call.
        if (!gensym("kiv")->thing) {
            kivtest::PostCapture quiet;
            kiv_startup();
        }
        // The folder carries the running test's name, such as
        // tw_ClosingTheTargetTakesTheWindowWithIt, so tests do not share files. Removing it first
        // clears what an earlier run left behind.
        root = fs::path(kivtest::tempHome()) /
               ("tw_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override
    {
        // Frees in the reverse order of opening, and before the folder leaves the search path.
        for (auto it = patchers.rbegin(); it != patchers.rend(); ++it)
            object_free(*it);
        path_removenamed(PATHLIST_SEARCH, root.string().c_str());
    }
    void write(const std::string &name, const std::string &text) { kivtest::writeFile((root / name).string(), text); }
    // Puts the test folder on the search path and then loads the patcher, so a test writes its
    // files before calling this. A failed load returns null and is not recorded, which keeps null
    // out of TearDown's list.
    t_object *open(const std::string &name)
    {
        EXPECT_EQ(path_addnamed(PATHLIST_SEARCH, root.string().c_str(), 1), 0);
        kivtest::PostCapture quiet;
        auto *p = static_cast<t_object *>(fileload(name.c_str(), kivtest::pathIdOf(root.string())));
        if (p)
            patchers.push_back(p);
        return p;
    }
};

// Rows by name: name to (type, sources).
std::map<std::string, std::pair<std::string, std::string>> rowsOf(t_object *dv)
{
    // The result is a copy, so it has to be taken again after the view changes. Two rows with the
    // same name would collapse into the later one.
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (long n = 1; n <= jdataview_getnumrows(dv); ++n)
        out[cell(dv, "name", n)] = {cell(dv, "type", n), cell(dv, "sources", n)};
    return out;
}

// Reads the patcher's own declaration rather than the view. The index starts at 0, unlike the
// rows, and an index without a name gives an empty string.
std::string declared(t_object *p, long index)
{
    symbol *name = nullptr;
    t_fourcc type = 0;
    jpatcher_getdependencyat(p, index, &name, &type);
    return name ? name->name : "";
}

TEST_F(ToolWindows, DependenciesShowFoldersMissingFilesAndTheirSources)
{
    write("media/inside.txt", "i");
    write("media/only.txt", "o");
    // The host declares the folder and a file that does not exist; only.txt is not declared, so it
    // can be reached through the folder alone.
    write("host.kivpat", R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[],"lines":[],)"
                         R"("dependencies":[{"name":"media","type":"fold"},{"name":"missing.txt","type":"TEXT"}]}})");
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);
    dependencies_show(p);
    t_toolcontroller *c = controllerFor(p, "dependencies_editor");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->viewer, nullptr);
    t_object *dv = c->viewer->dv;
    auto rows = rowsOf(dv);
    EXPECT_EQ(rows["media"].first, "folder");
    EXPECT_EQ(rows["missing.txt"].first, "missing");
    EXPECT_EQ(rows["missing.txt"].second, "host") << "sources without their suffix";
    EXPECT_EQ(rows.count("only.txt"), 0u) << "found only through the folder: hidden";

    // The message changes which rows the existing view shows, so the same dv is read again.
    object_method_typed(&c->ob, K("showfoldercontents"), 0, nullptr, nullptr);
    rows = rowsOf(dv);
    EXPECT_EQ(rows.count("only.txt"), 1u);
    EXPECT_EQ(rows["only.txt"].second, "media");

    // Showing again gives the same window; removing needs a selected row.
    dependencies_show(p);
    EXPECT_EQ(controllerFor(p, "dependencies_editor"), c);
    long handled = 0;
    // Two answers come back: handled is 1 because the controller knows the command, while the null
    // result says it cannot be used now, with no row selected.
    EXPECT_EQ(object_method(&c->ob, K("updatecommand"), K("removedependency"), &handled), nullptr);
    EXPECT_EQ(handled, 1);
}

TEST_F(ToolWindows, AddingAndRenamingAreOneUndoStepEach)
{
    write("found.txt", "f");
    write("host.kivpat", R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[],"lines":[],)"
                         R"("dependencies":[{"name":"missing.txt","type":"TEXT"}]}})");
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);
    dependencies_show(p);
    t_toolcontroller *c = controllerFor(p, "dependencies_editor");
    ASSERT_TRUE(c && c->viewer);
    t_object *controller = jpatcher_get_controller(p);

    // The patcher starts with one declared dependency. The number in a new name is the count after
    // adding: the file becomes Dependency_2 at index 1, the folder Folder_3 at index 2.
    object_method_typed(&c->ob, K("addfiledependency"), 0, nullptr, nullptr);
    object_method_typed(&c->ob, K("addfolderdependency"), 0, nullptr, nullptr);
    ASSERT_EQ(jpatcher_getnumdependencies(p), 3);
    EXPECT_EQ(declared(p, 1), "Dependency_2");
    EXPECT_EQ(declared(p, 2), "Folder_3");
    EXPECT_EQ(jdataview_getnumrows(c->viewer->dv), 3);
    jpatchercontroller_undo(controller);
    EXPECT_EQ(jpatcher_getnumdependencies(p), 2) << "one step";
    jpatchercontroller_undo(controller);
    EXPECT_EQ(jpatcher_getnumdependencies(p), 1);

    // A full path keeps the file name alone when that is found on the search
    // path, else the whole text.
    struct Case {
        const char *typed, *stored;
    };
    // Both typed paths point to a folder that the test never makes. found.txt lies in the test
    // folder, so its bare name is enough to find it; nothere.txt is found nowhere and keeps its
    // full path.
    for (const Case k : {Case{"/elsewhere/found.txt", "found.txt"}, Case{"/elsewhere/nothere.txt", "/elsewhere/nothere.txt"}}) {
        // The rows are rebuilt for this pass, since the previous one renamed the entry and undid
        // it. The row is then looked up by name, with 0 meaning not found because rows start at 1.
        object_method_typed(&c->ob, K("updatedependencies"), 0, nullptr, nullptr);
        long row = 0;
        for (long n = 1; n <= jdataview_getnumrows(c->viewer->dv); ++n)
            if (cell(c->viewer->dv, "name", n) == "missing.txt")
                row = n;
        ASSERT_GT(row, 0);
        long kind = -1, options = -1;
        EXPECT_EQ(jdataview_getcellcomponent(c->viewer->dv, K("name"), rowref(row), &options), 2) << "editable";
        (void)kind;
        t_atom a;
        atom_setsym(&a, K(k.typed));
        // Sets the cell as an edit in the window would; the check below then reads the patcher,
        // which proves that the edit went through to the declaration.
        jdataview_setcellvalue(c->viewer->dv, K("name"), rowref(row), 1, &a);
        EXPECT_EQ(declared(p, 0), k.stored);
        // Undoing also puts missing.txt back, and the next pass needs that name to find its row.
        jpatchercontroller_undo(controller);
        EXPECT_EQ(declared(p, 0), "missing.txt") << "one step";
    }
}

TEST_F(ToolWindows, ClosingTheTargetTakesTheWindowWithIt)
{
    write("host.kivpat", R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[],"lines":[]}})");
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);
    dependencies_show(p);
    ASSERT_NE(controllerFor(p, "dependencies_editor"), nullptr);
    // The patcher is freed by hand here, so it must leave the list that TearDown walks.
    patchers.clear();
    object_free(p); // the controller and its window patcher go too
}

constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
// A fixed date for the collective's entries and the disk files, so that a difference in date
// exists just where the test adds one.
constexpr t_atom_ulong kDate = 3'800'000'000u;

TEST_F(ToolWindows, ConflictsListTheEntriesAndTheActionMenuSetsTheMergeAction)
{
    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    const short diskPath = kivtest::pathIdOf(disk.string());
    // The default folder is changed for the length of the test and put back in its last line.
    const short saved = path_getdefault();
    path_setdefault(diskPath, 0);
    auto onDisk = [&](const char *name, const std::string &text, t_atom_ulong date) {
        kivtest::writeFile((disk / name).string(), text);
        ASSERT_EQ(path_setfilemoddate(name, diskPath, date), 0);
    };
    // Three cases: same.txt agrees in size and date and is no conflict; resized.txt has equal
    // dates but 14 bytes on disk against 5 in the collective; newer.txt has 4 bytes in both, but
    // its disk date is 100 later.
    onDisk("same.txt", "same", kDate);
    onDisk("resized.txt", "longer on disk", kDate);
    onDisk("newer.txt", "disk", kDate + 100);
    t_xpcoll *x = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("c.kvf", kivtest::pathIdOf(root.string()), &x), 0);
    for (auto [name, text] : std::vector<std::pair<const char *, std::string>>{
             {"same.txt", "same"}, {"resized.txt", "short"}, {"newer.txt", "coll"}}) {
        // The handle holds the bare text without a closing zero, and it stays the caller's to free
        // after the entry is added.
        t_handle h = sysmem_newhandle(t_ptr_size(text.size()));
        std::memcpy(*h, text.data(), text.size());
        ASSERT_TRUE(xpcoll_addhandle(x, h, name, kText, 0, 0, 0, kDate));
        sysmem_freehandle(h);
    }
    // Writing has to be ended before the same file is opened again for reading below.
    ASSERT_EQ(xpcoll_endwrite(x), 0);
    xpcoll_free(x);
    t_xpcoll *r = xpcoll_open("c.kvf", kivtest::pathIdOf(root.string()), XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
    ASSERT_NE(r, nullptr);
    // The test holds its own reference, so r can still be used after the patcher is freed and is
    // let go at the end.
    xpcoll_reference(r);
    ASSERT_EQ(xpcoll_initmerge(r, 0), 0);

    write("host.kivpat", R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[],"lines":[]}})");
    t_object *p = open("host.kivpat");
    ASSERT_NE(p, nullptr);
    object_attr_setobj(p, K("collective"), r);
    object_method(p, K("resolveconflicts"));
    t_toolcontroller *c = controllerFor(p, "resolveconflicts_editor");
    ASSERT_TRUE(c && c->viewer);
    t_object *dv = c->viewer->dv;
    // same.txt has no row; the other two keep the order in which they were added.
    ASSERT_EQ(jdataview_getnumrows(dv), 2);
    EXPECT_EQ(cell(dv, "name", 1), "resized.txt");
    EXPECT_EQ(cell(dv, "name", 2), "newer.txt");
    EXPECT_NE(cell(dv, "device", 1).find(" - 5 bytes"), std::string::npos) << cell(dv, "device", 1);
    EXPECT_NE(cell(dv, "disk", 1).find(" - 14 bytes"), std::string::npos) << cell(dv, "disk", 1);
    EXPECT_EQ(cell(dv, "action", 2), "\xE2\x86\x90 Use Device Version");

    // Equal dates: both versions "Older"; the capacity given is honoured.
    t_atom items[3];
    long count = 3, ticked = -1;
    char *enabled = nullptr;
    // The count goes in as the room in items and comes back as the number filled in. The ticked
    // index, 1, is the device version, which is the action in force before anything is chosen.
    jdataview_getcellmenu(dv, K("action"), rowref(1), &count, items, &enabled, &ticked);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(atom_getsym(items + 1)->name, "\xE2\x86\x90 Use (Older) Device Version");
    EXPECT_STREQ(atom_getsym(items + 2)->name, "Use (Older) Disk Version \xE2\x86\x92");
    EXPECT_EQ(ticked, 1);
    count = 1;
    jdataview_getcellmenu(dv, K("action"), rowref(2), &count, items, &enabled, &ticked);
    EXPECT_EQ(count, 1);

    struct Case {
        long item, action;
        const char *text;
        bool red;
    };
    t_xpcentry *newer = xpcoll_getnamedentry(r, "newer.txt");
    // The value set in the cell is the index of the menu item. The row starts on item 1, so each
    // pass really changes the action, and the last one ends on a real choice, which the count of
    // unresolved conflicts below depends on.
    for (const Case k : {Case{2, XPCENTRY_ACTION_USEDISK, "Use Disk Version \xE2\x86\x92", false},
                         Case{0, XPCENTRY_ACTION_UNKNOWN, "Choose...", true},
                         Case{1, XPCENTRY_ACTION_USECOLLECTIVE, "\xE2\x86\x90 Use Device Version", false}}) {
        t_atom a;
        atom_setlong(&a, k.item);
        jdataview_setcellvalue(dv, K("action"), rowref(2), 1, &a);
        EXPECT_EQ(xpcentry_mergeaction(newer), k.action) << k.item;
        EXPECT_EQ(cell(dv, "action", 2), k.text);
        // Starts as black, so a call that leaves the colour alone counts as not red.
        t_jrgba colour{0, 0, 0, 1};
        jdataview_getcelltextcolor(dv, K("action"), rowref(2), &colour);
        EXPECT_EQ(colour.red == 1.0, k.red) << k.item;
        long style = 0, second = 0;
        jdataview_getcelltextstyle(dv, K("action"), rowref(2), &style, &second);
        EXPECT_EQ(style, k.red ? 1 : 0);
    }
    EXPECT_EQ(xpcoll_numunresolvedconflicts(r), 0);

    // The order matters: the patcher leaves TearDown's list, lets go of the collective and is
    // freed, and then the test drops its own reference.
    patchers.clear();
    object_attr_setobj(p, K("collective"), nullptr);
    object_free(p);
    xpcoll_dereference(r);
    path_setdefault(saved, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
