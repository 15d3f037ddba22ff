// A project's items as the user and the project view work on them: adding,
// drops and drags, menus and their actions, the details text, and the
// answers to the view's questions, on scratch copies of tests/projects.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/dialogfolders_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/json.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jdrag.h"
#include "kiv/obex.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
namespace pj = kiv::project;

namespace {

// Symbols are compared by pointer throughout, which relies on gensym giving the same symbol for
// the same text.
symbol *S(const char *s) { return gensym(s); }

// Stands in for the view box and the details box: answers what the project
// asks of them and keeps what it is told.
struct t_probe {
    // Must stay the first field: newProbe hands out its address as the object, and the methods get
    // that same address back as a t_probe.
    t_object ob;
    symbol *name;
    // Compared with what a category takes: "javascript" suits code and "audiofile" suits media in
    // the drag test.
    symbol *dragrole;
    t_object *listener;
    // Set by the project through the attribute of the same name; the details test reads it back to
    // see which message a clicked link will send.
    symbol *listenermessage;
    symbol *text;
};

// One log shared by all probes, so a test with both a view and a details probe can't tell from it
// which one was called. It outlives a test, hence the reset in SetUp.
struct ProbeLog {
    std::vector<std::string> prepended;
    int deselects = 0;
    void *restoredRef = nullptr;
    long restoredIndex = -1;
    // These two run the other way: the test sets them, and getselection hands them to the project
    // as the view's current selection.
    void *selRef = nullptr;
    t_atom_long selIndex = -1;
} g_log;

t_class *s_probeclass = nullptr;

void probe_getname(t_probe *x, symbol **out) { *out = x->name; }
// Escapes the less-than sign and the ampersand and copies the rest; null gives an empty text. The
// result sits in one static buffer, so it holds only until the next call.
const char *probe_escapedtext(t_probe *, const char *s)
{
    static std::string out;
    out.clear();
    for (const char *p = s; p && *p; ++p)
        out += *p == '<' ? std::string("&lt;") : *p == '&' ? std::string("&amp;") : std::string(1, *p);
    return out.c_str();
}
void probe_prepend2(t_probe *, const char *s) { g_log.prepended.emplace_back(s ? s : ""); }
void probe_deselect(t_probe *) { ++g_log.deselects; }
void probe_restoreselection(t_probe *, void *ref, t_ptr_int index)
{
    g_log.restoredRef = ref;
    g_log.restoredIndex = long(index);
}
void probe_getselection(t_probe *, void **ref, t_atom_long *index)
{
    *ref = g_log.selRef;
    *index = g_log.selIndex;
}
void probe_nothing(t_probe *) {}

// Makes a probe whose name and role serve as the dragged item's name and kind. The class is
// registered on the first call and kept for later tests. The caller frees the object.
t_object *newProbe(const char *name, const char *role)
{
    if (!s_probeclass) {
        // The constructor reads s_probeclass when it runs, not when it is registered, so the
        // variable has to be set before the first object_new below.
        t_class *c = class_new("pcatprobe", reinterpret_cast<method>(+[]() -> void * {
                                   return object_alloc(s_probeclass);
                               }),
                               nullptr, long(sizeof(t_probe)), nullptr, 0);
        // The methods take raw pointers, some of them out-parameters, so they are registered as
        // A_CANT, without typed arguments. The message names are what the project sends and must
        // match exactly.
        class_addmethod(c, reinterpret_cast<method>(probe_getname), "getname", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(probe_escapedtext), "escapedtext", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(probe_prepend2), "prepend2", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(probe_deselect), "deselect", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(probe_restoreselection), "restoreselection", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(probe_getselection), "getselection", A_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(probe_nothing), "refresh", A_CANT, 0);
        // Attributes write straight into the struct by offset, so the types given here have to
        // agree with the field types.
        class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_probe, dragrole))));
        class_addattr(c, attr_offset_new("listener", S("object"), 0, nullptr, nullptr, long(offsetof(t_probe, listener))));
        class_addattr(c, attr_offset_new("listenermessage", S("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(t_probe, listenermessage))));
        class_addattr(c, attr_offset_new("text", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_probe, text))));
        class_register(CLASS_NOBOX, c);
        s_probeclass = c;
    }
    auto *p = static_cast<t_probe *>(object_new(CLASS_NOBOX, S("pcatprobe")));
    // The constructor takes no arguments, so the fields are filled in here, before anyone else
    // sees the object.
    p->name = S(name);
    p->dragrole = S(role);
    p->listener = nullptr;
    p->listenermessage = p->text = S("");
    return &p->ob;
}

// Sends a message with each argument widened to pointer size, so that ids, indexes and pointers
// travel alike: a short of -1 arrives as a pointer-sized -1. The result comes back as an integer;
// compare pointer results after a cast.
t_ptr_int call(t_project *x, const char *msg, auto... args)
{
    return reinterpret_cast<t_ptr_int>(object_method(x, S(msg), (void *)(t_ptr_int)(args)...));
}

// Reads the bytes unchanged, so two files can be compared exactly. A file that can't be opened
// gives an empty string, so a comparison alone doesn't prove that it exists.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The save dialog's answer.
struct SaveAnswer {
    std::string name;
    short path = 0;
    t_fourcc type = 0;
    // Not part of the answer: the fake stores here the folder in which the project asked the
    // dialog to start.
    short start = 0;
} g_save;

// Accepts at once: copies the prepared name, folder and type into the caller's variables and
// returns 0. The name is cut to the caller's MAX_PATH_CHARS buffer.
short fakeSavefile(char *name, short *path, t_fourcc *type, t_fourcc *, short, short start, const char *,
                   const char *, const char *, short)
{
    g_save.start = start;
    std::snprintf(name, MAX_PATH_CHARS, "%s", g_save.name.c_str());
    *path = g_save.path;
    *type = g_save.type;
    return 0;
}
// The other two dialogs return 1 and leave their outputs alone, as if the user had chosen nothing.
short fakeGetfile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *) { return 1; }
short fakeChoosefolder(short *, short) { return 1; }
const kiv::dialogs::Platform kFake = {fakeGetfile, fakeSavefile, fakeChoosefolder};

// Gives each test its own copy of the project folder, a "global" folder on the search path and an
// "outside" folder that is on none, with a project opened on the copy.
class ProjectItems : public ::testing::Test {
protected:
    fs::path root, proj, global, outside;
    short projId = 0, globalId = 0, outsideId = 0;
    t_project *x = nullptr;

    // The order matters: classes and file formats first, then the files on disk, then the folder
    // ids and the search cache, and last the project, which is opened against all of these. A
    // failed assertion leaves x null.
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // New patchers are written as JSON, as after the application's start-up.
        jsonreader_initclass();
        jsonwriter_initclass();
        fileformat_init();
        project_init();
        jdrag_initclass();
        // The kinds expected further down come from here: ".aif" is an "audiofile" and ".js" is
        // "javascript". Without these entries the rows and menus for those items would not hold.
        fileformat_add(S(".kivproj"), S("kPrj"), 0, S("Kiv Project"), S("project"));
        fileformat_add(S(".aif"), S("AIFF"), 0, S(""), S("audiofile"));
        fileformat_add(S(".js"), S("TEXT"), 0, S(""), S("javascript"));
        path_freelists();
        g_log = ProbeLog();
        root = fs::path(kivtest::tempHome()) /
               ("pc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted run left behind; the recursive copies below don't overwrite, so
        // they would fail on files that already exist.
        fs::remove_all(root);
        proj = root / "twotop";
        global = root / "global";
        outside = root / "outside";
        fs::create_directories(outside);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/twotop", proj, fs::copy_options::recursive);
        fs::copy(fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects/global", global, fs::copy_options::recursive);
        // Exists in the global folder alone, so finding it proves that the global search was used.
        std::ofstream(global / "onlyglobal.txt") << "g";
        // Three scripts, one text, two patchers and one sound. The tests count these after adding
        // the whole folder, so another file here changes their expected numbers. The one-letter
        // content is no real patcher or sound.
        for (const char *n : {"a.js", "b.js", "c.js", "o.txt", "p1.kivpat", "p2.kivpat", "s.aif"})
            std::ofstream(outside / n) << "x";
        projId = kivtest::pathIdOf(proj.string());
        globalId = kivtest::pathIdOf(global.string());
        outsideId = kivtest::pathIdOf(outside.string());
        // The global folder is put on the search path and the outside folder is left off on
        // purpose: AddingFiles expects items from outside to remember their own folder. The cache
        // is built after the files are written so that it can know them.
        path_build(path_getlist(PATHLIST_SEARCH), globalId, 0);
        path_buildcache();
        x = project_new(S("twotop"), projId, 1);
        ASSERT_NE(x, nullptr);
    }
    // Also runs when SetUp stopped early, hence the null check. The project goes first, while its
    // folders and path lists still exist.
    void TearDown() override
    {
        if (x)
            object_free(x);
        // Both are process-wide settings; putting them back keeps a fake dialog from reaching the
        // next test.
        kiv::dialogs::setPlatform(nullptr);
        g_kiv_testing_dialogsuppress = 0;
        path_freelists();
        fs::remove_all(root);
    }

    // Finds an item by name through the out-parameter of the uniqueness check, or gives null. The
    // project owns the item, so look it up again after anything that may remove or replace it.
    t_dataspec *item(const char *name)
    {
        t_dataspec *d = nullptr;
        pj::itemnameIsUnique(x, name, &d);
        return d;
    }
    // Null for an unknown name. The helpers below pass the result on unchecked, so they need one
    // of the real category names.
    t_projectcategory *cat(const char *name)
    {
        for (t_projectcategory *c : pj::categories())
            if (c->name == S(name))
                return c;
        return nullptr;
    }
    // Names in the order the category holds them, which is the order the view's indexes refer to.
    std::vector<std::string> names(const char *category)
    {
        std::vector<std::string> out;
        for (t_dataspec *d : x->categories[pj::categoryIndex(cat(category))])
            out.emplace_back(d->name->name);
        return out;
    }
    // Compares pointers, not names, so it tells an item that was kept from a new one with the same
    // name. Gives -1 when the item isn't there.
    long indexOf(const char *category, t_dataspec *d)
    {
        auto &l = x->categories[pj::categoryIndex(cat(category))];
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i] == d)
                return long(i);
        return -1;
    }
    // Asks for an item's menu and copies the texts out. The project allocates the array and the
    // caller frees it; the entries are symbols and are left alone. No array means an empty result.
    // A leading "(" in a text marks a disabled entry.
    std::vector<std::string> menu(const char *category, long index)
    {
        t_atom_long count = -1;
        symbol **entries = nullptr;
        call(x, "getcontextualmenu", cat(category), index, &count, &entries);
        std::vector<std::string> out;
        for (t_atom_long i = 0; entries && i < count; ++i)
            out.emplace_back(entries[i]->name);
        if (entries)
            sysmem_freeptr(entries);
        return out;
    }
    t_atom pathAtom(const fs::path &p)
    {
        t_atom a;
        atom_setsym(&a, S(p.string().c_str()));
        return a;
    }
};

TEST_F(ProjectItems, AnswersTheViewsQuestions)
{
    EXPECT_EQ(call(x, "getnumcategories"), 6);
    // The references are the category objects themselves, in list order; the view passes them back
    // in later messages. Index 6 is one past the end and gives 0.
    for (long i = 0; i < 6; ++i)
        EXPECT_EQ(call(x, "getcategoryreference", i), reinterpret_cast<t_ptr_int>(pj::categories()[size_t(i)]));
    EXPECT_EQ(call(x, "getcategoryreference", 6), 0);
    EXPECT_EQ(call(x, "getnumitemsforcategory", cat("patchers")), 3);
    int bogus = 0;
    EXPECT_EQ(call(x, "getnumitemsforcategory", &bogus), 0) << "a pointer that is no category";

    // A null name marks a position without an item: one past the single media item, and a negative
    // index.
    struct Row {
        const char *category;
        long index;
        const char *name, *kind;
        long flags;
    } rows[] = {
        {"patchers", 0, "main1.kivpat", "patcher", PROJECT_ITEM_TOPLEVEL | PROJECT_ITEM_EXPLICIT | PROJECT_ITEM_LOCAL},
        {"patchers", 2, "myabs.kivpat", "patcher", PROJECT_ITEM_EXPLICIT | PROJECT_ITEM_LOCAL},
        {"media", 0, "x.aif", "audiofile", PROJECT_ITEM_EXPLICIT | PROJECT_ITEM_LOCAL},
        {"media", 1, nullptr, nullptr, 0},
        {"code", -1, nullptr, nullptr, 0},
    };
    for (const Row &r : rows) {
        // Preset to values the project would not write, so a row without an item also checks that
        // none of the outputs is touched.
        const char *name = "untouched", *kind = "untouched";
        t_atom_long flags = -1;
        call(x, "getitemincategory", cat(r.category), r.index, &name, &kind, &flags);
        EXPECT_STREQ(name, r.name ? r.name : "untouched") << r.category << r.index;
        EXPECT_STREQ(kind, r.kind ? r.kind : "untouched") << r.category << r.index;
        EXPECT_EQ(flags, r.name ? r.flags : -1) << r.category << r.index;
    }
    // Each of the two fields adds its own bit to the flags; the top-level bit stays out because
    // this item is not opened on load.
    item("x.aif")->mark = 1;
    item("x.aif")->localchanged = 1;
    t_atom_long flags = 0;
    const char *n = nullptr, *k = nullptr;
    call(x, "getitemincategory", cat("media"), 0, &n, &k, &flags);
    EXPECT_EQ(flags, PROJECT_ITEM_EXPLICIT | PROJECT_ITEM_LOCAL | PROJECT_ITEM_LOCALCHANGED | PROJECT_ITEM_MARK);

    // Starts as "x" so that the expected empty icon name can only come from the call.
    const char *header = nullptr, *icon = "x";
    call(x, "getcategoryheadername", cat("externals"), &header);
    EXPECT_STREQ(header, "Externals");
    call(x, "getcategoryheadericon", cat("media"), &icon);
    EXPECT_STREQ(icon, "");

    symbol *dn = nullptr, *dr = nullptr;
    // Returns 1 and fills in name and kind for a real item, and 0 for an index past the end.
    EXPECT_EQ(call(x, "getdragdescription", cat("code"), 0, &dn, &dr), 1);
    EXPECT_EQ(dn, S("tool.js"));
    EXPECT_EQ(dr, S("javascript"));
    EXPECT_EQ(call(x, "getdragdescription", cat("code"), 1, &dn, &dr), 0);

    // Tooltips: a found item's full name, a missing one's name, a stranger's
    // category the empty text.
    const char *tip = nullptr;
    call(x, "getitempathname", cat("media"), 0, &tip);
    ASSERT_NE(tip, nullptr);
    // Checks the end of the path alone, since the part before it is the scratch folder of this
    // run.
    EXPECT_NE(std::string(tip).find("/twotop/media/x.aif"), std::string::npos) << tip;
    // No file has this name, so the new item is marked missing. The test itself then puts it into
    // the category, at index 1 behind x.aif.
    t_dataspec *gone = pj::createDataspec(x, S("gone.aif"), S("audiofile"), 1, 1, 0, 0);
    ASSERT_EQ(gone->missing, 1);
    x->categories[pj::categoryIndex(cat("media"))].push_back(gone);
    call(x, "getitempathname", cat("media"), 1, &tip);
    EXPECT_STREQ(tip, "gone.aif");
    // Reset so that the text left by the previous call can't be taken for an answer.
    tip = nullptr;
    call(x, "getitempathname", &bogus, 0, &tip);
    EXPECT_STREQ(tip, "");
}

TEST_F(ProjectItems, AddingFiles)
{
    // Already an explicit item: nothing.
    EXPECT_EQ(call(x, "add", "x.aif", projId), -1);
    EXPECT_EQ(names("media").size(), 1u);
    // The name of an implicit item, in other case: it becomes explicit.
    item("tool.js")->isexplicit = 0;
    // The result is still -1 although the item changed: 0 is for a newly added item, and here the
    // list keeps its length.
    EXPECT_EQ(call(x, "add", "TOOL.JS", projId), -1);
    EXPECT_EQ(item("tool.js")->isexplicit, 1);
    EXPECT_EQ(names("code").size(), 1u);

    struct Row {
        const char *file;
        short path;
        const char *category;
        long local;
        // Whether the item must store the folder it was added from; otherwise its folder is 0 and
        // it is found by searching.
        bool ownFolder;
    } rows[] = {
        {"onlyglobal.txt", globalId, "data", 0, false}, // the global search finds it there
        {"o.txt", outsideId, "data", 1, true},          // found nowhere else: keeps its folder
        {"s.aif", outsideId, "media", 1, true},
    };
    // Each file goes to the end of the category for its kind. For example, onlyglobal.txt ends
    // with local 0 and folder 0, while o.txt ends with local 1 and the outside folder's id.
    for (const Row &r : rows) {
        EXPECT_EQ(call(x, "add", r.file, r.path), 0) << r.file;
        t_dataspec *d = item(r.file);
        ASSERT_NE(d, nullptr) << r.file;
        EXPECT_EQ(names(r.category).back(), r.file);
        EXPECT_EQ(d->isexplicit, 1) << r.file;
        EXPECT_EQ(d->local, r.local) << r.file;
        EXPECT_EQ(d->folder, r.ownFolder ? r.path : 0) << r.file;
        EXPECT_EQ(d->missing, 0) << r.file;
    }
    EXPECT_EQ(call(x, "add", "a.js", 5), -1) << "a file inside a collective";

    // The first patcher of an empty category opens on load; the second not.
    pj::clearItems(x);
    EXPECT_EQ(call(x, "addfolder", outsideId), 0);
    auto patchers = names("patchers");
    // The order in which a folder's files are added is not fixed by this test, so the names are
    // sorted first and the next check counts top-level patchers instead of naming one.
    std::sort(patchers.begin(), patchers.end());
    EXPECT_EQ(patchers, (std::vector<std::string>{"p1.kivpat", "p2.kivpat"}));
    EXPECT_EQ(item("p1.kivpat")->toplevel + item("p2.kivpat")->toplevel, 1);
    EXPECT_EQ(names("code").size(), 3u);
    // An id that stands for no folder here; the call reports failure.
    EXPECT_EQ(call(x, "addfolder", short(-30000)), -1);
}

TEST_F(ProjectItems, DroppingFiles)
{
    // Left unset: it goes along with a count of 0, so no element may be read.
    t_atom none[1];
    // A null category with index -1 means the root, which takes a drop even with an empty list; a
    // null category with index 0 does not.
    EXPECT_EQ(call(x, "candropfiles", nullptr, -1, 0, none), 1) << "the view's root";
    EXPECT_EQ(call(x, "candropfiles", nullptr, 0, 0, none), 0);
    t_atom js[2] = {pathAtom(outside / "a.js"), pathAtom(outside / "b.js")};
    // One script and one sound: a single file of the wrong kind makes the code category refuse the
    // whole drop. Below, mixed + 1 with a count of 1 passes the sound alone, which media takes.
    t_atom mixed[2] = {pathAtom(outside / "a.js"), pathAtom(outside / "s.aif")};
    EXPECT_EQ(call(x, "candropfiles", cat("code"), 0, 2, js), 1);
    EXPECT_EQ(call(x, "candropfiles", cat("code"), 0, 2, mixed), 0);
    EXPECT_EQ(call(x, "candropfiles", cat("media"), 0, 1, mixed + 1), 1);

    // Three files at one position land after it, in reverse order.
    t_atom three[3] = {pathAtom(outside / "a.js"), pathAtom(outside / "b.js"), pathAtom(outside / "c.js")};
    // Each file goes in directly behind index 0 and pushes the earlier ones down: tool, a; then
    // tool, b, a; then tool, c, b, a.
    EXPECT_EQ(call(x, "dropfiles", cat("code"), 0, 3, three), 1);
    EXPECT_EQ(names("code"), (std::vector<std::string>{"tool.js", "c.js", "b.js", "a.js"}));
    EXPECT_EQ(call(x, "dropfiles", cat("code"), 0, 3, three), 0) << "nothing new";
    // A folder dropped on the root brings in its contents; the patcher found afterwards shows that
    // they are not limited to one category.
    t_atom folder[1] = {pathAtom(outside)};
    EXPECT_EQ(call(x, "dropfiles", nullptr, -1, 1, folder), 1);
    EXPECT_NE(item("p2.kivpat"), nullptr);
}

TEST_F(ProjectItems, DraggedItems)
{
    // This probe is both the source of the drag and the project's view, which is what makes the
    // drag a move inside the view. A drag from any other probe counts as foreign.
    t_object *view = newProbe("tool.js", "javascript");
    x->projectviewbox = view;
    // Builds a drag with one source. The test keeps each drag and releases it at the end.
    auto drag = [](t_object *source) {
        t_object *d = jdrag_new();
        jdrag_addsource(d, source, nullptr);
        return d;
    };
    t_object *own = drag(view);
    EXPECT_EQ(call(x, "acceptsdrag", cat("code"), 0, own), 1);
    EXPECT_EQ(call(x, "acceptsdrag", cat("media"), 0, own), 0);
    EXPECT_EQ(call(x, "acceptsdrag", nullptr, 0, own), 1) << "some category takes it";
    EXPECT_EQ(call(x, "acceptsdrag", cat("code"), 0, view), 0) << "not a drag";

    // A move inside the view keeps the item.
    t_dataspec *tool = item("tool.js");
    // The list is now tool.js, more.js. Dropping tool.js at index 1 puts it behind more.js, and
    // the pointer check shows that the item was moved, not made again.
    std::ofstream(proj / "code" / "more.js") << "m";
    ASSERT_EQ(call(x, "add", "more.js", kivtest::pathIdOf((proj / "code").string())), 0);
    EXPECT_EQ(call(x, "dragdrop", cat("code"), 1, own), 1);
    EXPECT_EQ(names("code"), (std::vector<std::string>{"more.js", "tool.js"}));
    EXPECT_EQ(item("tool.js"), tool);

    // The same name from another view: a new item takes its place and the
    // old one is released (the sanitizer sees any leak).
    t_object *other = newProbe("tool.js", "javascript");
    t_object *foreign = drag(other);
    // From more.js, tool.js the old tool.js is taken out and the new one goes in behind index 0,
    // so the names look unchanged. The pointer held in tool is dead from here on, so the checks
    // look the item up anew.
    EXPECT_EQ(call(x, "dragdrop", cat("code"), 0, foreign), 1);
    EXPECT_EQ(names("code").size(), 2u);
    EXPECT_NE(item("tool.js"), nullptr);
    EXPECT_EQ(names("code")[1], "tool.js") << "after the position";
    EXPECT_EQ(item("tool.js")->isexplicit, 1);

    // With no category the first that accepts it takes it, appended.
    t_object *audio = newProbe("new.aif", "audiofile");
    t_object *adrag = drag(audio);
    EXPECT_EQ(call(x, "dragdrop", nullptr, 0, adrag), 1);
    EXPECT_EQ(names("media").back(), "new.aif");
    EXPECT_EQ(item("new.aif")->missing, 1);

    // When no new item can be made the taken one goes back where it was.
    const std::string longname = std::string(600, 'l') + ".js";
    t_dataspec *kept = pj::initDataspec(x, S(longname.c_str()), S("javascript"), 1, 1, 0, 0);
    x->categories[pj::categoryIndex(cat("code"))].insert(x->categories[pj::categoryIndex(cat("code"))].begin(), kept);
    t_object *longsrc = newProbe(longname.c_str(), "javascript");
    t_object *ldrag = drag(longsrc);
    // The drop still returns 1. The check by pointer that follows shows that the very same item is
    // back at index 0, and the count that none was lost or doubled.
    EXPECT_EQ(call(x, "dragdrop", cat("code"), 0, ldrag), 1);
    EXPECT_EQ(indexOf("code", kept), 0);
    EXPECT_EQ(names("code").size(), 3u);
    jdrag_release(ldrag);
    object_free(longsrc);

    // The project outlives this test body, so it must let go of the view before the probe is
    // freed. The drags are released before the sources they refer to.
    x->projectviewbox = nullptr;
    for (t_object *d : {own, foreign, adrag})
        jdrag_release(d);
    for (t_object *o : {view, other, audio})
        object_free(o);
}

TEST_F(ProjectItems, MenusAndTheirEntries)
{
    // Positions matter, not just texts: the same indexes come back in "contextualmenuresult",
    // where 3 includes or removes, 4 toggles opening on load and 7 updates dependencies. A sound
    // has the last four disabled.
    EXPECT_EQ(menu("media", 0), (std::vector<std::string>{"Open", "Reveal in Finder", "-", "Remove From Project",
                                                          "(Open on Project Load", "(Use Global Version",
                                                          "(Overwrite Project-Local Version",
                                                          "(Update Dependencies"}));
    // Cleared so that the toggle further down has something to turn on.
    item("main2.kivpat")->toplevel = 0;
    auto m = menu("patchers", 1);
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[4], "Open on Project Load");
    EXPECT_EQ(m[7], "Update Dependencies");
    // The item stays implicit to the end of the test; the "deleteitem" check below depends on
    // that.
    item("main1.kivpat")->isexplicit = 0;
    m = menu("patchers", 0);
    EXPECT_EQ(m[3], "Include in Project");
    EXPECT_EQ(m[4], "(Open on Project Load");
    EXPECT_EQ(menu("media", 3), std::vector<std::string>{}) << "no such item";

    // Toggling top-level.
    call(x, "contextualmenuresult", cat("patchers"), 1, 4);
    EXPECT_EQ(item("main2.kivpat")->toplevel, 1);

    // A missing item: four entries, the first two disabled; entry 3 follows
    // explicit whatever its text.
    t_object *view = newProbe("", "");
    x->projectviewbox = view;
    t_dataspec *gone = pj::createDataspec(x, S("gone.js"), S("javascript"), 0, 1, 0, 0);
    ASSERT_EQ(gone->missing, 1);
    x->categories[pj::categoryIndex(cat("code"))].push_back(gone);
    EXPECT_EQ(menu("code", 1), (std::vector<std::string>{"(Open", "(Reveal in Finder", "-", "Remove From Project"}));
    // The first choice of entry 3 sets explicit and the second removes the item, after which gone
    // must not be used. Each of the two deselects once, which gives the count of 2.
    call(x, "contextualmenuresult", cat("code"), 1, 3);
    EXPECT_EQ(item("gone.js"), gone) << "implicit: made explicit and kept";
    EXPECT_EQ(gone->isexplicit, 1);
    call(x, "contextualmenuresult", cat("code"), 1, 3);
    EXPECT_EQ(item("gone.js"), nullptr) << "explicit: removed";
    EXPECT_EQ(g_log.deselects, 2);

    t_atom_long count = 0;
    symbol **entries = nullptr;
    call(x, "getheadercontextualmenu", cat("data"), &count, &entries);
    // Asserted before the entries are read. Position 1, "Add New File...", is the index NewFiles
    // sends back for this header.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(entries[0], S("Add Existing File..."));
    EXPECT_EQ(entries[1], S("Add New File..."));
    sysmem_freeptr(entries);

    // "deleteitem" leaves an implicit item alone and removes an explicit one.
    call(x, "deleteitem", cat("patchers"), 0);
    EXPECT_NE(item("main1.kivpat"), nullptr);
    call(x, "deleteitem", cat("media"), 0);
    EXPECT_EQ(item("x.aif"), nullptr);
    x->projectviewbox = nullptr;
    object_free(view);
}

TEST_F(ProjectItems, UpdateDependenciesBacksUpAndKeepsTheFile)
{
    // The patcher model's save writes nothing here: the file must survive
    // as it was, beside its backup, under its old name.
    const fs::path file = proj / "patchers" / "old.help";
    fs::copy_file(proj / "patchers" / "main1.kivpat", file);
    const std::string before = slurp(file);
    // The file was made after the project was opened, so the project's search path is rebuilt
    // before an item is made for it.
    project_searchpath_rebuild(x);
    t_dataspec *d = pj::initDataspec(x, S("old.help"), S("patcher"), 1, 1, 0, 0);
    // Set by hand so that the update entry has work to do. The item is added behind the three
    // patchers of the project, which makes it index 3 in the call below.
    d->needsdepupdate = 1;
    x->categories[pj::categoryIndex(cat("patchers"))].push_back(d);
    call(x, "contextualmenuresult", cat("patchers"), 3, 7);
    EXPECT_EQ(slurp(file), before);
    // The backup keeps the extension and gets ".bak" before it. The next checks make sure that the
    // original wasn't renamed to the newer help extension.
    ASSERT_TRUE(fs::exists(proj / "patchers" / "old.bak.help"));
    EXPECT_EQ(slurp(proj / "patchers" / "old.bak.help"), before);
    EXPECT_FALSE(fs::exists(proj / "patchers" / "old.kivhelp"));
    EXPECT_EQ(item("old.help"), d);
    EXPECT_EQ(d->needsdepupdate, 1) << "the file still has no dependency cache";
    // Not for other kinds.
    call(x, "contextualmenuresult", cat("code"), 0, 7);
    // Entry 7 on a script does nothing, so no backup may appear beside it.
    EXPECT_FALSE(fs::exists(proj / "code" / "tool.bak.js"));
}

TEST_F(ProjectItems, NewFiles)
{
    // From here on the save dialog returns g_save without showing; TearDown puts the real one
    // back.
    kiv::dialogs::setPlatform(&kFake);
    const short patchersId = kivtest::pathIdOf((proj / "patchers").string());
    // A new patcher is the empty patcher's JSON, not an empty file.
    g_save = SaveAnswer{"fresh.kivpat", patchersId, KIV_FOURCC('J', 'S', 'O', 'N')};
    object_method(x, S("addnewfile"));
    EXPECT_EQ(g_save.start, projId) << "starts in the project folder";
    ASSERT_TRUE(fs::exists(proj / "patchers" / "fresh.kivpat"));
    // Reading the file back as a dictionary proves that it holds valid JSON with a patcher entry.
    // The dictionary belongs to the test and is freed here.
    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("fresh.kivpat", patchersId, &d), 0);
    EXPECT_TRUE(dictionary_hasentry(d, S("patcher")));
    object_free(d);
    ASSERT_NE(item("fresh.kivpat"), nullptr);
    // Adding the file may also have opened the patcher; if so, the test closes it before the
    // project goes.
    if (t_object *p = item("fresh.kivpat")->openpatcher)
        object_free(p);

    // Any other type: made, or cut to nothing when it exists.
    std::ofstream(proj / "data" / "notes2.txt") << "old content";
    g_save = SaveAnswer{"notes2.txt", kivtest::pathIdOf((proj / "data").string()), KIV_FOURCC('T', 'E', 'X', 'T')};
    // Index 1 is the "Add New File..." entry of the header menu.
    call(x, "headercontextualmenuresult", cat("data"), 1);
    EXPECT_EQ(fs::file_size(proj / "data" / "notes2.txt"), 0u);
    EXPECT_NE(item("notes2.txt"), nullptr);
}

TEST_F(ProjectItems, DetailsTextAndParents)
{
    t_object *details = newProbe("", "");
    t_object *view = newProbe("", "");
    x->detailsbox = details;
    x->projectviewbox = view;
    call(x, "categoryitemselected", cat("media"), 0);
    ASSERT_EQ(g_log.prepended.size(), 1u);
    const std::string &m = g_log.prepended[0];
    // A search from the end limited to position 0 tests whether the text starts with this. The
    // path itself is left open because it depends on the scratch folder.
    EXPECT_EQ(m.rfind("<b>x.aif</b><br />Kind: <i>audiofile</i><br />Path: <i>", 0), 0u) << m;
    EXPECT_NE(m.find("x.aif</i> (project-local)<br />"), std::string::npos) << m;
    // The project has made the details box send "linkaction" for a clicked link; the test sends
    // that message itself further down.
    EXPECT_EQ(object_attr_getsym(details, S("listenermessage")), S("linkaction"));

    // A dependency with parents: the link marks them until a selection
    // made while no selection is kept across a rebuild.
    t_dataspec *abs = item("myabs.kivpat"), *m1 = item("main1.kivpat");
    // Gives the dependency a parent by hand; the list is handed over to the item and not deleted
    // here.
    abs->parents = new std::vector<t_dataspec *>{m1};
    abs->isexplicit = 0;
    call(x, "categoryitemselected", cat("patchers"), 2);
    EXPECT_NE(g_log.prepended.back().find("<i>Implicit</i> dependency [<showparents>show parent(s)</showparents>]"),
              std::string::npos);
    EXPECT_NE(g_log.prepended.back().find("Is <i>not</i> opened on project load<br />"), std::string::npos);
    // The project asks the view for its selection when the link is clicked, so the probe has to
    // point at myabs.kivpat, index 2, for its parents to be marked.
    g_log.selRef = cat("patchers");
    g_log.selIndex = 2;
    t_atom link;
    atom_setsym(&link, S("showparents"));
    object_method(x, S("linkaction"), reinterpret_cast<void *>(1), &link);
    EXPECT_EQ(m1->mark, 1);
    // While a selection is cached, selecting an item leaves the marks alone. Restoring tells the
    // view the cached category and index and drops the cache, so the next selection, here an empty
    // one, clears the marks.
    call(x, "regenerate_cacheselection", cat("patchers"), 0);
    call(x, "categoryitemselected", cat("patchers"), 0);
    EXPECT_EQ(m1->mark, 1) << "kept across a rebuild";
    call(x, "regenerate_restoreselection");
    EXPECT_EQ(g_log.restoredRef, cat("patchers"));
    EXPECT_EQ(g_log.restoredIndex, 0);
    EXPECT_EQ(x->selectioncache, nullptr);
    call(x, "categoryitemselected", nullptr, 0);
    EXPECT_EQ(m1->mark, 0);

    call(x, "headeritemselected", cat("code"));
    EXPECT_EQ(g_log.prepended.back(), "code");
    // The project must forget both boxes before they are freed, since it is itself freed later, in
    // TearDown.
    x->detailsbox = x->projectviewbox = nullptr;
    object_free(details);
    object_free(view);
}

} // namespace

} // namespace KIV_TEST_UNIT
