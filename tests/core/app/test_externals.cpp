// External object bundles: loading through dlopen inside the installation
// frame, reported and remembered failures, bundle properties and the version
// check; the class name table and the case-free class look-up.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <string>

#include "core/app/externals_internal.h"
#include "kiv/atom.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// The added slash makes the whole string a folder path, so the file part must come back empty. A
// nonzero result or a leftover file name counts as failure and gives 0, which is why callers
// assert that the ID is not 0 before they use it.
short folderID(const std::string &dir)
{
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (path_frompathname((dir + "/").c_str(), &id, file) != 0 || file[0])
        return 0;
    return id;
}

// The props text is pasted in unchanged just before the dict closes, so it has to be whole key and
// value pairs or empty. The signature entry holds an array where the version holds a string, so a
// reader of this file also meets a value of another type.
std::string plist(const std::string &version, const std::string &props)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" +
           version + "</string>\n\t<key>CFBundleSignature</key>\n\t<array><string>x</string></array>\n" + props +
           "</dict>\n</plist>\n";
}

// These two properties are what makes a bundle count as a factory external in the version test.
// Both sit in a nested dict, apart from the top-level keys.
const std::string kFactory = "\t<key>OV9ObjectProperties</key>\n\t<dict>\n\t\t<key>ov9factoryexternal</key>\n"
                             "\t\t<string>yes</string>\n\t\t<key>ov9excludefromcollectives</key>\n"
                             "\t\t<string>yes</string>\n\t</dict>\n";

// Gives each test an empty folder of its own and a clean memory of load failures. The failure
// memory outlives the call that filled it, so without the clearing an earlier failure could
// silence a report that a test expects.
class Externals : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        obex_init();
        fileformat_init();
        // The running test's name is part of the folder name, for example
        // "ext_RefusedLoadsAndOldEntryPoints", so bundles written by one test are not seen by
        // another.
        root = fs::path(kivtest::tempHome()) /
               ("ext_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Bundles left by an earlier run are removed first. Removing a folder that does not exist
        // is no error here.
        fs::remove_all(root);
        fs::create_directories(root);
        external_loadfailclear();
    }

    short rootID() { return folderID(root.string()); }

    // Picks the lines of one kind and keeps their order, so tests can compare the exact list while
    // ordinary posts, such as the loader's detail text, stay out of it. Pass POSTKIND_BUG to get
    // the bug reports instead.
    std::vector<std::string> errors(const kivtest::PostCapture &cap, long kind = POSTKIND_ERROR)
    {
        std::vector<std::string> out;
        for (const auto &l : cap.lines())
            if (l.kind == kind)
                out.push_back(l.text);
        return out;
    }
};

// Receives the external's output.
struct Sink {
    // The object header has to stay the first member, because the pointer from object_alloc is
    // used both as a Sink and as an object handed to outlet_add and object_free.
    t_object ob;
    t_atom_long got;
};

// Registered for "int" with A_LONG, so the number arrives as a t_atom_long. Just the latest value
// is kept.
void *sink_int(Sink *x, t_atom_long n)
{
    x->got = n;
    return nullptr;
}

} // namespace

// Follows one external from loading to a number leaving its outlet. The steps build on each other:
// the look-ups by other spellings work on the class that external_load has just registered.
TEST_F(Externals, BundleLoadsItsClassWhichAnswersToAnyCaseAndWorks)
{
    short path = folderID(KIV_TEST_PACKAGE_EXTERNALS);
    ASSERT_NE(path, 0);
    kivtest::PostCapture cap;
    ASSERT_EQ(external_load("kivtestext.kvo", path, gensym("kivtestext")), 0);
    // Comparing the whole list also shows that the load posted nothing besides this line.
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"kivtestext: loaded"}) << cap.log();
    t_class *c = class_getifloaded(gensym("box"), gensym("kivtestext"));
    ASSERT_NE(c, nullptr);
    // The class keeps the ID of the folder it was loaded from, and external_vol below has to find
    // the same ID from the class name alone.
    EXPECT_EQ(class_getpath(c), path);
    EXPECT_EQ(classname_isexternal(gensym("kivtestext")), 1);
    EXPECT_EQ(IsExternal(gensym("kivtestext")), 1);
    EXPECT_EQ(external_vol(gensym("kivtestext")), path);
    // Whatever the load binds to this symbol must be gone again once external_load has returned.
    EXPECT_EQ(gensym("#I")->thing, nullptr);

    // Typed in another case, the class is found and made under its own name.
    cap.clear();
    t_atom arg;
    atom_setlong(&arg, 5);
    long found = 0;
    t_object *x = static_cast<t_object *>(auxtable_search(&found, gensym("KivTestExt"), 1, &arg));
    EXPECT_EQ(found, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("kivtestext"));
    // A third spelling gives back the symbol the class is registered under, not the symbol that
    // was asked for.
    EXPECT_EQ(auxtable_checksym(gensym("KIVTESTEXT")), gensym("kivtestext"));

    // Kept for the life of the process, so that running the test again in the same process does
    // not register the class a second time.
    static t_class *sinkClass = nullptr;
    if (!sinkClass) {
        sinkClass = class_new("externals_sink", nullptr, nullptr, sizeof(Sink), nullptr, 0);
        class_addmethod(sinkClass, reinterpret_cast<method>(sink_int), "int", A_LONG, 0);
        class_register(gensym("nobox"), sinkClass);
    }
    auto *sink = static_cast<Sink *>(object_alloc(sinkClass));
    ASSERT_EQ(outlet_add(outlet_nth(x, 0), sink), 0);
    // The number is widened to t_atom_long before the cast so that it fills a pointer-sized
    // argument. The object was made with 5 and receives 37, and 37 + 5 = 42 reaches the sink
    // through the first outlet and is also posted.
    object_method(x, gensym("int"), reinterpret_cast<void *>(t_atom_long(37)));
    EXPECT_EQ(sink->got, 42);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"made with 5", "42"}));
    object_free(x);
    object_free(sink);

    // Not found among loaded classes (and nothing made) for an unknown name.
    found = 7;
    EXPECT_EQ(auxtable_search(&found, gensym("externals_nosuchclass"), 0, nullptr), nullptr);
    // The 7 stored beforehand shows that the search writes the 0 itself instead of leaving the
    // variable alone.
    EXPECT_EQ(found, 0);
}

// Loads each bad file twice. The first attempt must post its error and the second must give the
// same -1 in silence, because the file is then remembered as failed; external_loadfailclear stands
// in for the queue having run.
TEST_F(Externals, FailuresAreReportedOnceUntilTheLowQueueHasRun)
{
    // A bundle whose executable is not loadable code, one without "main",
    // and a folder that is no bundle at all.
    kivtest::writeFile(root / "broken.kvo/Contents/Info.plist", plist("1.0.0", ""));
    kivtest::writeFile(root / "broken.kvo/Contents/Linux-x86_64/broken.so", "not an ELF file\n");
    fs::create_directories(root / "nomain.kvo/Contents/Linux-x86_64");
    // The copied code takes the name of the bundle it moves into: kivtestnomain.so becomes
    // nomain.so inside nomain.kvo. The same is done for future.kvo below.
    fs::copy_file(fs::path(KIV_TEST_BUNDLES) / "kivtestnomain.kvo/Contents/Linux-x86_64/kivtestnomain.so",
                  root / "nomain.kvo/Contents/Linux-x86_64/nomain.so");
    kivtest::writeFile(root / "plain.kvo", "x");
    // Built for a later plug-in API than the framework's.
    fs::create_directories(root / "future.kvo/Contents/Linux-x86_64");
    fs::copy_file(fs::path(KIV_TEST_BUNDLES) / "kivtestfuture.kvo/Contents/Linux-x86_64/kivtestfuture.so",
                  root / "future.kvo/Contents/Linux-x86_64/future.so");
    short path = rootID();
    ASSERT_NE(path, 0);

    struct Case {
        const char *file;
        // Differs from the file's base name on purpose: the messages begin with the class asked
        // for, "brokenclass", and not with "broken".
        const char *cls;
        const char *message;
        const char *detail; // in dlerror's text, which follows as posts; null: none follows
    } cases[] = {
        {"broken.kvo", "brokenclass", "brokenclass: unable to load object bundle executable", "broken.so"},
        {"nomain.kvo", "nomainclass", "nomainclass: unable to load extern, object has no 'main' function", nullptr},
        {"plain.kvo", "plainclass", "plainclass: unable to create object bundle", nullptr},
        // The framework named as the library it is, not the descriptor it was opened through.
        {"future.kvo", "futureclass", "futureclass: unable to load object bundle executable",
         "KivAPI.framework/libKivAPI.so: version `KIVAPI_99' not found (required by "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        kivtest::PostCapture cap;
        // The first argument must be null to reach the file at all. A pointer there asks for a
        // load from memory, which RefusedLoadsAndOldEntryPoints shows being refused.
        EXPECT_EQ(external_bundleload(nullptr, k.file, gensym(k.cls), path), -1);
        EXPECT_EQ(errors(cap), std::vector<std::string>{k.message});
        // The loader's own explanation arrives as ordinary posts that begin with a space, not as
        // errors. The pieces are joined without a separator, so a phrase split over two posts can
        // still be found.
        std::string detail;
        for (const auto &l : cap.lines())
            if (l.kind == POSTKIND_POST && l.text.rfind(" ", 0) == 0)
                detail += l.text;
        if (k.detail)
            EXPECT_NE(detail.find(k.detail), std::string::npos) << cap.log();
        else
            EXPECT_EQ(detail, "") << cap.log();
        EXPECT_EQ(detail.find("/proc/self/fd"), std::string::npos) << cap.log();
        // The failure is remembered by folder ID and file name; the class name plays no part in
        // this question.
        EXPECT_EQ(external_loadfailcheck(path, k.file), 1);

        // A second box of the same class in the same event: no new report.
        cap.clear();
        EXPECT_EQ(external_bundleload(nullptr, k.file, gensym(k.cls), path), -1);
        EXPECT_TRUE(cap.lines().empty()) << cap.log();
        // Two failed attempts must not leave a class behind under the requested name.
        EXPECT_EQ(class_getifloaded(gensym("box"), gensym(k.cls)), nullptr);
    }
    // Once the queue has run the file is tried (and reported) again.
    external_loadfailclear();
    kivtest::PostCapture cap;
    EXPECT_EQ(external_bundleload(nullptr, "nomain.kvo", gensym("nomainclass"), path), -1);
    EXPECT_EQ(errors(cap).size(), 1u);
}

// Each case builds a loadable bundle, makes one change to its modes, owner or place, and compares
// the single error that follows. That error either names the offending path and the reason or is
// the "no 'main'" message, which means the checks were passed.
TEST_F(Externals, ABundleOthersCouldChangeIsRefusedNamingThePlaceAndWhy)
{
    // The code is loadable but has no "main": getting that far shows it was
    // let through.
    const std::string loaded = "cls: unable to load extern, object has no 'main' function";
    const struct passwd *nobody = getpwnam("nobody");
    // The account is part of the condition because give reads nobody->pw_uid without testing the
    // pointer.
    const bool canGiveAway = geteuid() == 0 && nobody;
    struct Case {
        const char *what;
        std::function<void(const fs::path &folder, const fs::path &bundle, const fs::path &so)> change;
        // Gives the end of the expected error: the path at fault followed by the reason. An entry
        // made from nullptr is an empty function and tests false, which marks a case whose code
        // must get as far as the search for "main".
        std::function<std::string(const fs::path &folder, const fs::path &bundle, const fs::path &so)> why;
        bool giveAway = false;
    };
    // lchown changes a link itself rather than its target, and -1 leaves the group as it was. A
    // failed ASSERT inside the lambda leaves just the lambda, not the test body.
    auto give = [&](const fs::path &p) { ASSERT_EQ(lchown(p.c_str(), nobody->pw_uid, -1), 0) << p; };
    const char *others = " is writable by others", *stranger = " is owned by neither root nor this user";
    // The last octal digit decides most cases: 0757 and 01757 give others the write bit, 0775 does
    // not. The sticky bit excuses a folder, where it keeps other users from renaming or deleting
    // entries they do not own, but it does not excuse the code file, which others could still
    // write to.
    const Case cases[] = {
        {"untouched", [](auto &, auto &, auto &) {}, nullptr},
        {"patcher folder open to all", [](auto &f, auto &, auto &) { chmod(f.c_str(), 0777); },
         [&](auto &f, auto &, auto &) { return f.string() + others; }},
        {"code writable by others", [](auto &, auto &, auto &s) { chmod(s.c_str(), 0757); },
         [&](auto &, auto &, auto &s) { return s.string() + others; }},
        {"sticky code writable by others", [](auto &, auto &, auto &s) { chmod(s.c_str(), 01757); },
         [&](auto &, auto &, auto &s) { return s.string() + others; }},
        {"sticky folder open to all", [](auto &f, auto &, auto &) { chmod(f.c_str(), 01777); }, nullptr},
        {"group may write", [](auto &f, auto &b, auto &s) {
             // The group's write bit is set on folder, bundle and code together, so one case shows
             // that none of the three is refused for it.
             for (const fs::path *p : {&f, &b, &s})
                 chmod(p->c_str(), 0775);
         }, nullptr},
        {"bundle linked from an open folder",
         [](auto &f, auto &b, auto &) {
             // The real bundle moves to an open folder and a link takes its place. For this case
             // the bundle is reached as 6/patchers/t.kvo but lives in 6/open, and the error has to
             // name 6/open, so the check must look at the place the link leads to.
             const fs::path open = f.parent_path() / "open";
             fs::create_directory(open);
             // Set with chmod because the mode given to a newly created folder is cut down by the
             // process's umask.
             chmod(open.c_str(), 0777);
             fs::rename(b, open / b.filename());
             fs::create_directory_symlink(open / b.filename(), b);
         },
         [&](auto &f, auto &, auto &) { return (f.parent_path() / "open").string() + others; }},
        {"bundle owned by another user", [&](auto &, auto &b, auto &) { give(b); },
         [&](auto &, auto &b, auto &) { return b.string() + stranger; }, true},
        {"code owned by another user", [&](auto &, auto &, auto &s) { give(s); },
         [&](auto &, auto &, auto &s) { return s.string() + stranger; }, true},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.giveAway && !canGiveAway)
            continue; // only root can give a file away
        // Every case that runs gets its own numbered folder, so a changed mode or owner, or a
        // remembered failure, does not reach the next one. The counter moves once, while folder is
        // built; the other two paths are derived from folder.
        const fs::path folder = root / std::to_string(n++) / "patchers", bundle = folder / "t.kvo",
                       so = bundle / "Contents/Linux-x86_64/t.so";
        fs::create_directories(so.parent_path());
        kivtest::writeFile(bundle / "Contents/Info.plist", plist("1.0.0", ""));
        fs::copy_file(fs::path(KIV_TEST_BUNDLES) / "kivtestnomain.kvo/Contents/Linux-x86_64/kivtestnomain.so", so);
        // copy_file also copies the permissions of the source file, so a known mode is set here.
        // With 0755 just the owner may write, and anything beyond that comes from the case itself.
        chmod(so.c_str(), 0755);
        k.change(folder, bundle, so);
        const short path = folderID(folder.string());
        ASSERT_NE(path, 0);
        kivtest::PostCapture cap;
        // The result is -1 whether the bundle was refused or merely lacks "main", so the error
        // text compared below is what tells the two apart.
        EXPECT_EQ(external_bundleload(nullptr, "t.kvo", gensym("cls"), path), -1);
        const std::string want = k.why ? "cls: unable to load extern, " + k.why(folder, bundle, so) : loaded;
        EXPECT_EQ(errors(cap), std::vector<std::string>{want}) << cap.log();
        EXPECT_EQ(external_loadfailcheck(path, "t.kvo"), 1);
    }
}

// Collects the calls that must fail or do nothing, then compares everything they reported in one
// go. The order of the calls is therefore the order of the expected errors.
TEST_F(Externals, RefusedLoadsAndOldEntryPoints)
{
    kivtest::writeFile(root / "single.kvo", "x");
    short path = rootID();
    kivtest::PostCapture cap;
    int mem = 0;
    // The address of mem serves just as a first argument that is not null.
    EXPECT_EQ(external_bundleload(&mem, "x.kvo", gensym("x"), path), -1);
    // A file that does not exist fails without an error line: the list below names x.kvo and
    // single.kvo but not missing.kvo.
    EXPECT_NE(external_bundleload(nullptr, "missing.kvo", gensym("missing"), path), 0);
    // A plain file with the bundle suffix gets a different message here than from
    // external_bundleload, which reports "unable to create object bundle" for such a file.
    EXPECT_NE(external_load("single.kvo", path, gensym("single")), 0);
    EXPECT_EQ(force_install(), 0);
    Install();
    newobject_reset();
    EXPECT_EQ(errors(cap), (std::vector<std::string>{"can't load extern x.kvo from memory",
                                                     "single.kvo: unknown external object type"}));
    EXPECT_EQ(errors(cap, POSTKIND_BUG), std::vector<std::string>{"force_install: no longer supported"});
    // No name and a name found nowhere both give -1. The captured lines have already been
    // compared, so what these two calls post is not judged.
    EXPECT_EQ(class_load(nullptr), -1);
    EXPECT_EQ(class_load(gensym("externals_nowhere_to_be_found")), -1);
}

// Uses the count of disk searches to show that a miss is remembered until the search path or one
// of its folders changes, and then that a remembered miss does not hide a class which has since
// become reachable.
TEST_F(Externals, AMissingClassIsSearchedAgainOnlyAfterTheSearchPathChanges)
{
    symbol *name = gensym("externals_missing_until_added");
    auto searches = [] { return external_classsearchcount(); };
    // The count runs on for the whole process, so the test works with differences from this
    // starting value.
    long before = searches();
    EXPECT_EQ(class_findbyname(gensym("box"), name), nullptr);
    EXPECT_EQ(class_findbyname(gensym("box"), name), nullptr);
    // Asking in another name space is answered from the same remembered miss and costs no further
    // search.
    EXPECT_EQ(class_findbyname(gensym("nobox"), name), nullptr);
    EXPECT_EQ(searches(), before + 1) << "one search on disk for three asks";

    // A folder joining the search path, and a change seen in one of its folders.
    short folder = rootID();
    ASSERT_NE(folder, 0);
    // The added folder is empty, so the class is still missing, but the change of the path makes
    // the old miss stale and costs one new search: before + 2.
    path_addpath(folder, 0, 0);
    EXPECT_EQ(class_findbyname(gensym("box"), name), nullptr);
    EXPECT_EQ(searches(), before + 2);
    path_folderchanged(nullptr, folder);
    EXPECT_EQ(class_findbyname(gensym("box"), name), nullptr);
    // The second ask after the change is answered from memory again, so one folder change adds one
    // search: before + 3.
    EXPECT_EQ(class_findbyname(gensym("box"), name), nullptr);
    EXPECT_EQ(searches(), before + 3);
    // The search path is shared by the whole process, so the folder is taken off it again for the
    // tests that follow.
    path_removepath(folder);

    // Once its bundle's folder is on the search path, a class missed before is found.
    symbol *ext = gensym("kivtestext");
    // A class that is already loaded would be found without a search and would prove nothing. This
    // happens when the bundle test has run earlier in the same process.
    if (class_getifloaded(gensym("box"), ext))
        GTEST_SKIP() << "the test external is already loaded in this process";
    short externals = folderID(KIV_TEST_PACKAGE_EXTERNALS);
    ASSERT_NE(externals, 0);
    // Taken off first so that the next look-up can miss even if the folder was already on the
    // search path.
    path_removepath(externals);
    if (!path_getcache())
        path_buildcache(); // folders of the search path are searched through the path cache
    kivtest::PostCapture cap;
    // This miss is needed: it puts the name among the remembered failures, which adding the folder
    // must then undo.
    if (class_findbyname(gensym("box"), ext))
        GTEST_SKIP() << "the test external's folder is reached another way";
    path_addpath(externals, 0, 0);
    EXPECT_NE(class_findbyname(gensym("box"), ext), nullptr) << cap.log();
    path_removepath(externals);
}

// Compares each bundle's version with the application's 6.1.6: 6.1.7 gives 1, 5.2.1 gives -1 and
// an equal version gives 0. The third-party bundle is older at 1.0.0 but still gives 0, because
// without the factory property it is not compared.
TEST_F(Externals, FactoryBundleVersionsAreComparedWithTheApplication)
{
    struct Case {
        const char *name;
        const char *version;
        bool factory;
        long result;
        // A version that differs brings two bug lines, and this holds the first; null means that
        // nothing is posted.
        const char *firstBug;
    } cases[] = {
        {"newer.kvo", "6.1.7", true, 1,
         "You are using a newer version of 'newer' (6.1.7) than was shipped with Kiv 6.1.6."},
        {"older.kvo", "5.2.1", true, -1,
         "You are using an older version of 'older' (5.2.1) than was shipped with Kiv 6.1.6."},
        {"same.kvo", "6.1.6", true, 0, nullptr},
        {"thirdparty.kvo", "1.0.0", false, 0, nullptr},
    };
    for (const Case &k : cases)
        kivtest::writeFile(root / k.name / "Contents/Info.plist", plist(k.version, k.factory ? kFactory : ""));
    short path = rootID();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Drops the four characters of ".kvo": the nine characters of "newer.kvo" become "newer",
        // the name quoted in the message.
        std::string cls = std::string(k.name).substr(0, std::strlen(k.name) - 4);
        kivtest::PostCapture cap;
        EXPECT_EQ(classfilename_verify_version(k.name, path, gensym(cls.c_str()), 1), k.result);
        std::vector<std::string> want;
        if (k.firstBug)
            want = {k.firstBug, "Please verify your installation and your search paths."};
        EXPECT_EQ(errors(cap, POSTKIND_BUG), want);
        cap.clear();
        // A last argument of 0 silences the report but leaves the result as it was.
        EXPECT_EQ(classfilename_verify_version(k.name, path, gensym(cls.c_str()), 0), k.result);
        EXPECT_TRUE(cap.lines().empty());
        // Folder ID 0 gives 0 even for the newer and older bundles, since no file can be reached
        // through it.
        EXPECT_EQ(classfilename_verify_version(k.name, 0, gensym(cls.c_str()), 1), 0);
    }

    // Properties come from the bundle's "OV9ObjectProperties" and are read once.
    symbol *factory = gensym("ov9factoryexternal");
    EXPECT_EQ(classfilename_getproperty_forfile(gensym("newer.kvo"), path, factory), gensym("yes"));
    EXPECT_EQ(classfilename_getproperty_forfile(gensym("newer.kvo"), path, gensym("ov9excludefromcollectives")),
              gensym("yes"));
    EXPECT_EQ(classfilename_getproperty_forfile(gensym("thirdparty.kvo"), path, factory), nullptr);
    fs::remove_all(root / "newer.kvo");
    // The bundle is gone from disk by now, so this answer can come just from what was remembered
    // by the calls above.
    EXPECT_EQ(classfilename_getproperty_forfile(gensym("newer.kvo"), path, factory), gensym("yes"));
    t_hashtab *t = hashtab_new(0);
    // Unlike the call above, this one goes to the disk each time: the deleted bundle fails
    // although its properties are still remembered. Folder ID 0 fails too, while a bundle that
    // exists but has no properties counts as read.
    EXPECT_EQ(classfilename_doreadproperties("newer.kvo", path, t), -1);
    EXPECT_EQ(classfilename_doreadproperties("same.kvo", 0, t), -1);
    EXPECT_EQ(classfilename_doreadproperties("same.kvo", path, t), 0);
    object_free(t);
}

// An entry ties a class to a file and a help name. The test asks in both directions, from class to
// file and from file to classes, then adds a second entry for the same class to see which answers
// change.
TEST(NameTable, FilesHelpNamesAndIndexes)
{
    fileformat_init();
    nametab_init();
    ASSERT_GE(nametab_add(gensym("nt_foo"), gensym("nt_bar"), gensym("")), 0);
    // Filled beforehand so that a call which must not write to the buffer can be told from one
    // that does.
    char dst[NAMETAB_NAME_CHARS] = "untouched";
    EXPECT_EQ(nametab_filename(dst, gensym("nt_foo")), 1);
    EXPECT_STREQ(dst, "nt_bar");
    EXPECT_EQ(nametab_helpname(dst, gensym("nt_foo")), 1);
    EXPECT_STREQ(dst, "nt_bar");
    // An unknown class gives 0 but its own name is still copied, so the buffer holds a usable file
    // name either way.
    EXPECT_EQ(nametab_filename(dst, gensym("nt_unknown")), 0);
    EXPECT_STREQ(dst, "nt_unknown");
    EXPECT_EQ(nametab_helpname(dst, gensym("nt_unknown")), 0);
    EXPECT_STREQ(dst, "");
    std::strcpy(dst, "untouched");
    EXPECT_EQ(nametab_filename(dst, nullptr), 0);
    EXPECT_STREQ(dst, "untouched");
    // A missing buffer gives 0 even though the class is known.
    EXPECT_EQ(nametab_filename(nullptr, gensym("nt_foo")), 0);

    symbol *cls = nullptr;
    // The suffix is dropped before the look-up, so "nt_bar.kvo" leads to nt_foo. For an unknown
    // file the result is 0 and the base name itself, nt_none, is handed back.
    EXPECT_EQ(nametab_objectname(gensym("nt_bar.kvo"), &cls), 1);
    EXPECT_EQ(cls, gensym("nt_foo"));
    EXPECT_EQ(nametab_objectname(gensym("nt_none.kvo"), &cls), 0);
    EXPECT_EQ(cls, gensym("nt_none"));
    // The count covers the classes entered for a file plus the file's own name: nt_foo and nt_bar
    // make 2, while the unknown nt_none has just itself.
    EXPECT_EQ(nametab_objectcount(gensym("nt_bar")), 2);
    EXPECT_EQ(nametab_objectcount(gensym("nt_none")), 1);

    struct Case {
        long index;
        const char *name;
        long result;
    } cases[] = {{0, "nt_foo", 1}, {1, "nt_bar", 1}, {2, "nt_bar", 0}, {-1, "nt_bar", 0}};
    // Index 0 is the entered class and index 1 the file's own name. An index past the end (2) or
    // below zero (-1) gives 0 but still fills in the file's name.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(nametab_objectname_index(gensym("nt_bar"), k.index, &cls), k.result);
        EXPECT_EQ(cls, gensym(k.name));
    }

    // A second entry for the class replaces it in the class table; the old
    // file keeps its entry, the new file gains one, with its own help name.
    ASSERT_GE(nametab_add(gensym("nt_foo"), gensym("nt_baz"), gensym("nt_foohelp")), 0);
    EXPECT_EQ(nametab_filename(dst, gensym("nt_foo")), 1);
    EXPECT_STREQ(dst, "nt_baz");
    EXPECT_EQ(nametab_helpname(dst, gensym("nt_foo")), 1);
    EXPECT_STREQ(dst, "nt_foohelp");
    EXPECT_EQ(nametab_objectcount(gensym("nt_bar")), 2);
    EXPECT_EQ(nametab_objectcount(gensym("nt_baz")), 2);
    EXPECT_EQ(nametab_makealiases(nullptr), 0);
}

} // namespace KIV_TEST_UNIT
