// The preferences folder, text preference files and the Extras menu model.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/packages_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// The maker's preferences folder as a plain Linux path. It sits directly in the temporary home
// because the fixture points XDG_CONFIG_HOME there.
std::string prefsDir() { return kivtest::tempHome() + "/Orvanel"; }

// Records the messages a script sends it.
struct Probe {
    t_object ob;
};
// One log shared by all probes and created on first use. It outlives the tests, so a test clears
// it before the messages it wants to count.
std::vector<std::string> &probeLog()
{
    static std::vector<std::string> log;
    return log;
}
// Joins the message name and its arguments with spaces: "color" with the number 3 is logged as
// "color 3". Arguments that are not symbols are read as integers.
void probeAnything(Probe *, symbol *s, long argc, t_atom *argv)
{
    std::string line = s->name;
    for (long i = 0; i < argc; ++i) {
        line += " ";
        if (atom_gettype(argv + i) == A_SYM)
            line += atom_getsym(argv + i)->name;
        else
            line += std::to_string(atom_getlong(argv + i));
    }
    probeLog().push_back(line);
    // A script must not be able to move the default path for good.
    path_setdefault(path_getapppath(), 0);
}
t_class *probeClass()
{
    // The static initialiser runs once, so the class is registered a single time however many
    // probes are allocated.
    static t_class *c = [] {
        t_class *k = class_new("prefsprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0, 0);
        // Bound to "anything", the method receives whatever message name a script uses, so
        // unexpected messages show up in the log too.
        class_addmethod(k, reinterpret_cast<method>(probeAnything), "anything", A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

class Prefs : public ::testing::Test {
protected:
    // Runs before each test, but nothing empties the temporary home in between. A test that needs
    // a folder to be absent removes it first.
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        // XDG_CONFIG_HOME is the private home of the test process.
        setenv("XDG_CONFIG_HOME", kivtest::tempHome().c_str(), 1);
    }
};

TEST_F(Prefs, FolderIsMadeOnceAndTheRetiredNameMapsToIt)
{
    fs::remove_all(prefsDir());
    short id = 0;
    // With create at 0 a missing folder is an error and, as the next check shows, nothing appears
    // on disk.
    EXPECT_NE(preferences_path(nullptr, 0, &id), 0) << "missing and not to be created";
    EXPECT_FALSE(fs::exists(prefsDir()));
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    EXPECT_TRUE(fs::is_directory(prefsDir()));
    EXPECT_EQ(id, kivtest::pathIdOf(prefsDir()));
    // An empty name, the folder's own name and the retired name all lead to the one folder, and
    // asking for creation under the retired name must not make a second.
    struct Case {
        const char *name;
        short create;
    } same[] = {{"", 0}, {"Orvanel", 0}, {"Kiv 6 Preferences", 0}, {"Kiv 6 Preferences", 1}};
    for (const Case &c : same) {
        short other = 0;
        EXPECT_EQ(preferences_path(c.name, c.create, &other), 0) << c.name;
        EXPECT_EQ(other, id) << c.name;
    }
}

TEST_F(Prefs, NamedFoldersAndSubfolders)
{
    short id = 0;
    // The folder may be left from an earlier run of the test in the same home, and the first call
    // depends on its absence.
    fs::remove_all(kivtest::tempHome() + "/OtherApp");
    EXPECT_NE(preferences_path("OtherApp", 0, &id), 0);
    ASSERT_EQ(preferences_path("OtherApp", 1, &id), 0);
    EXPECT_EQ(id, kivtest::pathIdOf(kivtest::tempHome() + "/OtherApp"));

    short sub = 0;
    EXPECT_EQ(preferences_subpath("cache", id, 0, &sub), -1);
    ASSERT_EQ(preferences_subpath("cache", id, 1, &sub), 0);
    EXPECT_EQ(sub, kivtest::pathIdOf(kivtest::tempHome() + "/OtherApp/cache"));
    short again = 0;
    // The subfolder exists by now, so the call succeeds without permission to create and gives the
    // same ID.
    EXPECT_EQ(preferences_subpath("cache", id, 0, &again), 0);
    EXPECT_EQ(again, sub);
}

TEST_F(Prefs, FailedCreationFallsBackOnTheMakersFolder)
{
    // A file where the folder should be: it cannot be made.
    kivtest::writeFile(kivtest::tempHome() + "/Blocked", "x");
    short id = 0;
    // The call reports success although "Blocked" could not be made, and the ID is that of the
    // maker's folder. A caller that must know which folder it got has to compare the ID.
    ASSERT_EQ(preferences_path("Blocked", 1, &id), 0);
    EXPECT_EQ(id, kivtest::pathIdOf(prefsDir()));
}

TEST_F(Prefs, NamesNeverLeaveTheirFolder)
{
    short id = 0, sub = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    // Creation is allowed for each of these names, so a missing check would leave a folder behind
    // and not just return a wrong ID.
    for (const char *bad : {"..", ".", "a/b", "../escape"}) {
        EXPECT_NE(preferences_path(bad, 1, &sub), 0) << bad;
        EXPECT_NE(preferences_subpath(bad, id, 1, &sub), 0) << bad;
    }
    // The places where preferences_path would have put "a/b" and "../escape", both counted from
    // the temporary home.
    EXPECT_FALSE(fs::exists(kivtest::tempHome() + "/a"));
    EXPECT_FALSE(fs::exists(fs::path(kivtest::tempHome()).parent_path() / "escape"));
    void *b = textpreferences_open();
    textpreferences_add(b, "s", gensym("x"));
    // From the preferences folder this name would land in the temporary home. The buffer is not
    // freed afterwards: it is handed to textpreferences_close even when closing fails.
    EXPECT_NE(textpreferences_close(b, "../outside.txt", id), 0);
    EXPECT_FALSE(fs::exists(kivtest::tempHome() + "/outside.txt"));
}

TEST_F(Prefs, WrittenFilesHoldTheMessagesText)
{
    short id = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    // The rows pair a way of filling the buffer with the exact bytes expected. Messages end in a
    // semicolon and a carriage return, and all but the raw ones begin with "kiv".
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. In the row with
        // "sxl", the unknown letter x uses up no argument: s takes boxcolor and l takes 7.
        void (*fill)(void *);
        const char *text;
    } cases[] = {
        {"add sss", [](void *b) { textpreferences_add(b, "sss", gensym("a"), gensym("b"), gensym("c")); },
         "kiv a b c;\r"},
        {"add with skipped letters", [](void *b) { textpreferences_add(b, "sxl", gensym("boxcolor"), 7); },
         "kiv boxcolor 7;\r"},
        {"addoption", [](void *b) { textpreferences_addoption(b, "sl", gensym("wrap"), 1); },
         "kiv setoption wrap 1;\r"},
        {"addrect", [](void *b) { textpreferences_addrect(b, gensym("window"), 10, 20, 300, -4); },
         "kiv window 10 20 300 -4;\r"},
        {"addraw", [](void *b) { textpreferences_addraw(b, "ssl", gensym("#MD"), gensym("port"), 3); },
         "#MD port 3;\r"},
        {"several", [](void *b) {
             // Two calls on one buffer give two messages in the order of the calls, and the prefix
             // is chosen per call.
             textpreferences_add(b, "s", gensym("one"));
             textpreferences_addraw(b, "s", gensym("two"));
         },
         "kiv one;\rtwo;\r"},
        {"empty", [](void *) {}, ""},
    };
    // All rows write to the same file name, so from the second row on this also tests replacing
    // longer or shorter text. The last row leaves an empty file.
    for (const Case &c : cases) {
        void *b = textpreferences_open();
        ASSERT_NE(b, nullptr);
        c.fill(b);
        ASSERT_EQ(textpreferences_close(b, "written.txt", id), 0) << c.what;
        EXPECT_EQ(kivtest::readFile(prefsDir() + "/written.txt"), c.text) << c.what;
    }
    // Replacing leaves no temporary file behind.
    for (const auto &e : fs::directory_iterator(prefsDir()))
        EXPECT_EQ(e.path().filename().string().find(".written"), std::string::npos) << e.path();
}

// Saving the same preferences again leaves the file alone; any change, a
// link in its place or a file of another size is replaced as before.
TEST_F(Prefs, UnchangedFilesAreNotRewritten)
{
    short id = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    const std::string file = prefsDir() + "/same.txt";
    // The words used here have five letters, so both files are 11 bytes long and a comparison of
    // sizes alone would miss the change.
    auto save = [&](const char *word) {
        void *b = textpreferences_open();
        textpreferences_add(b, "s", gensym(word));
        return textpreferences_close(b, "same.txt", id);
    };
    // lstat looks at the link itself and not at its target. Writing in place would keep the inode
    // number, so a different one shows that a new file took the old one's position; 0 stands for a
    // missing file.
    auto inode = [](const std::string &p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    ASSERT_EQ(save("alpha"), 0);
    // An unusual mode, set so that the later check can tell whether a replaced file takes over the
    // permissions of the old one.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ino_t first = inode(file);
    ASSERT_EQ(save("alpha"), 0);
    EXPECT_EQ(inode(file), first);
    ASSERT_EQ(save("alphb"), 0); // same size, other bytes
    EXPECT_NE(inode(file), first);
    EXPECT_EQ(kivtest::readFile(file), "kiv alphb;\r");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits from the mode, leaving the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link holding the same text is replaced by the file itself.
    const std::string real = prefsDir() + "/real.txt";
    // The text reached through the link equals what is saved next. A comparison that followed the
    // link would find nothing to do and leave the link in place.
    fs::rename(file, real);
    fs::create_symlink(real, file);
    ASSERT_EQ(save("alphb"), 0);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(kivtest::readFile(file), "kiv alphb;\r");
}

TEST_F(Prefs, ReadingRunsTheMessagesAndKeepsTheDefaultPath)
{
    short id = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &id), 0);
    auto *probe = static_cast<Probe *>(object_alloc(probeClass()));
    auto *stranger = static_cast<Probe *>(object_alloc(probeClass()));
    // The MIDI driver's receiver is one such files are written for; any other
    // named object is out of their reach.
    symbol *md = gensym("#MD");
    // The symbol is shared by the whole process, so its receiver is kept and put back at the end.
    t_object *savedMd = md->thing;
    md->thing = &probe->ob;
    gensym("prefsprobe_rcv")->thing = &stranger->ob;
    void *b = textpreferences_open();
    textpreferences_addraw(b, "ssl", md, gensym("color"), 3);
    // Placed between two permitted messages, to show that a refused one is skipped without ending
    // the run.
    textpreferences_addraw(b, "ssl", gensym("prefsprobe_rcv"), gensym("color"), 9);
    textpreferences_addraw(b, "ssl", md, gensym("size"), 12);
    ASSERT_EQ(textpreferences_close(b, "probe.txt", id), 0);

    std::string other = kivtest::tempHome() + "/defaultdir";
    fs::create_directories(other);
    short def = kivtest::pathIdOf(other);
    // Must differ from the application folder, because the probe sets the default path to that one
    // with each message. An equal folder would hide a missing restore.
    path_setdefault(def, 0);
    probeLog().clear();
    EXPECT_EQ(textpreferences_read("probe.txt", 0, 0), 0);
    // Of the three messages in the file, "color 9" is absent because its receiver is out of reach;
    // the other two arrive in file order.
    EXPECT_EQ(probeLog(), (std::vector<std::string>{"color 3", "size 12"}));
    EXPECT_EQ(path_getdefault(), def);

    probeLog().clear();
    // With the second argument at 1 the call still reports success, but no message is run.
    EXPECT_EQ(textpreferences_read("probe.txt", 1, 0), 0) << "skip";
    EXPECT_TRUE(probeLog().empty());
    // Both symbols let go of the probes before these are freed, so neither is left pointing at a
    // dead object.
    gensym("prefsprobe_rcv")->thing = nullptr;
    md->thing = savedMd;
    object_free(probe);
    object_free(stranger);
}

TEST_F(Prefs, MissingFilesAndTheRetiredDefault)
{
    kivtest::PostCapture cap;
    // A missing file gives -1 in both calls. The third argument decides whether that stays silent
    // or posts one line.
    EXPECT_EQ(textpreferences_read("no-such-prefs.txt", 0, 0), -1);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(textpreferences_read("no-such-prefs.txt", 0, 1), -1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 3);
    // The text is matched exactly as it is posted, spelling included, so correcting the message
    // means changing this line as well.
    EXPECT_NE(cap.lines()[0].text.find("textprefernces_default: not longer supported"), std::string::npos);
    // Cleared so that the count of one below belongs to textpreferences_default alone.
    cap.clear();
    EXPECT_EQ(textpreferences_default("x"), -1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, 3);
}

// ---- Extras ----

class Extras : public Prefs {
protected:
    void SetUp() override
    {
        // The base set-up comes first: it starts the object and file systems and points
        // XDG_CONFIG_HOME at the temporary home before any path is registered.
        Prefs::SetUp();
        root = kivtest::tempHome() + "/extrastest";
        fs::remove_all(root);
        // The application's own extras, reached through the search path.
        kivtest::writeFile(root + "/sys/patches/extras/Alpha.kivpat", "{}");
        kivtest::writeFile(root + "/sys/patches/extras/Tools/Beta.kivpat", "{}");
        kivtest::writeFile(root + "/sys/patches/extras/readme.txt", "x");
        // Together with readme.txt this is a decoy: the listing must leave out files that are not
        // patchers and names that begin with a dot.
        kivtest::writeFile(root + "/sys/patches/extras/.Hidden.kivpat", "{}");
        // A package root in the user's Kiv folder.
        pkgroot = kivtest::tempHome() + "/Documents/Kiv/Packages";
        fs::remove_all(pkgroot);
        kivtest::writeFile(pkgroot + "/PkgOne/extras/Gamma.kivpat", "{}");
        kivtest::writeFile(pkgroot + "/PkgOne/extras/notes.txt", "x");
        sys = kivtest::pathIdOf(root + "/sys");
        path_build(path_getlist(PATHLIST_SEARCH), sys, 1);
        kiv::packages::resetForTest(kivtest::pathIdOf(root));
        // Comes last, once the search path and the package root are in place, so the next
        // enumeration starts from these folders and not from an earlier test's list.
        extras_reset();
    }
    void TearDown() override
    {
        // The search path and the packages are shared by the whole process; without these steps
        // later tests would still find this test's extras.
        path_removepath(sys);
        extras_reset();
        kiv::packages::resetForTest();
        fs::remove_all(pkgroot);
    }
    // Flattens the list to "menu|text|filename" for easy comparison. Beta in the Tools folder
    // reads "enumeratepath_Tools|Beta|Beta.kivpat", while an item at the top level has an empty
    // menu part.
    std::vector<std::string> items()
    {
        std::vector<std::string> out;
        for (long i = 0; i < extras_getitemcount(); ++i) {
            extras_item it;
            EXPECT_EQ(extras_getitem(i, &it), 0);
            out.push_back(std::string(it.menu) + "|" + it.text + "|" + it.filename);
        }
        return out;
    }
    std::string root, pkgroot;
    short sys = 0;
};

TEST_F(Extras, ApplicationItemsComeFirstThenPackagePatchersOnly)
{
    extras_enumerate(nullptr, nullptr);
    std::vector<std::string> got = items();
    std::vector<std::string> app = {"|Alpha|Alpha.kivpat", "enumeratepath_Tools|Beta|Beta.kivpat"};
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
    // The application's folder in its listing order, then the package's.
    std::vector<std::string> first(got.begin(), got.begin() + 2);
    // The order within a directory depends on the file system, so the application's two items are
    // sorted before the comparison. The package's item is checked by position, as it must come
    // last.
    std::sort(first.begin(), first.end());
    std::sort(app.begin(), app.end());
    EXPECT_EQ(first, app);
    EXPECT_EQ(got[2], "|Gamma|Gamma.kivpat");
    extras_item it;
    ASSERT_EQ(extras_getitem(2, &it), 0);
    EXPECT_EQ(it.path, kivtest::pathIdOf(pkgroot + "/PkgOne/extras"));
    // Item IDs are counted from 1 and indexes from 0, so index 2 has the ID 3 and index 3 is
    // already past the end.
    EXPECT_EQ(it.itemid, 3);
    EXPECT_EQ(extras_getitem(3, &it), -1);
}

TEST_F(Extras, UpdateFollowsNewPackagesAndOpeningUnknownItemsFails)
{
    extras_enumerate(nullptr, nullptr);
    ASSERT_EQ(extras_getitemcount(), 3);
    kivtest::writeFile(pkgroot + "/PkgTwo/extras/Delta.kivpat", "{}");
    // Enumerating again does not look for new packages. Delta appears after extras_update and a
    // further enumeration, which raises the count from 3 to 4.
    extras_enumerate(nullptr, nullptr);
    EXPECT_EQ(extras_getitemcount(), 3) << "the folder list is kept until an update";
    extras_update();
    extras_enumerate(nullptr, nullptr);
    EXPECT_EQ(extras_getitemcount(), 4);
    EXPECT_NE(extras_fromcmd(99), 0);
    EXPECT_NE(extras_fromname(gensym("NoSuchExtra")), 0);
}

// A stand-in kiv object that only knows its translation.
struct Translated {
    t_object ob;
    // The attribute reads this field by its offset, so a test changes the translation by simply
    // assigning to it.
    symbol *translation;
};

TEST_F(Extras, OtherTranslationsStartFromTheFirstExtrasFolderOfTheSearchPath)
{
    // Static, so the class is registered once even if the test is repeated in one process.
    static t_class *c = [] {
        t_class *k = class_new("prefstranslated", nullptr, nullptr, sizeof(Translated), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("translation", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(Translated, translation)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    // Another "extras" folder earlier in the search path than the patches one.
    kivtest::writeFile(root + "/early/extras/Early.kivpat", "{}");
    short early = kivtest::pathIdOf(root + "/early");
    // Taken out and added again behind early, because the order of the search path is what this
    // test is about.
    path_removepath(sys);
    path_build(path_getlist(PATHLIST_SEARCH), early, 1);
    path_build(path_getlist(PATHLIST_SEARCH), sys, 1);
    auto *kiv = static_cast<Translated *>(object_alloc(c));
    symbol *kivsym = gensym("kiv");
    t_object *saved = kivsym->thing;
    kivsym->thing = &kiv->ob;
    struct Case {
        const char *translation;
        // An item found in just one of the two application folders, so it tells which was chosen.
        // English gives Alpha from the patches folder although early comes first in the path;
        // German gives Early.
        const char *firstitem;
    } cases[] = {{"English (en)", "Alpha"}, {"Deutsch (de)", "Early"}};
    for (const Case &k : cases) {
        kiv->translation = gensym(k.translation);
        // Without the reset the second row could still see the list built for the first
        // translation.
        extras_reset();
        extras_enumerate(nullptr, nullptr);
        std::vector<std::string> got = items();
        ASSERT_FALSE(got.empty()) << k.translation;
        bool has = false;
        extras_item it;
        ASSERT_EQ(extras_getitem(0, &it), 0);
        // Searches all positions but the last, since Alpha and the Tools item may be listed in
        // either order.
        for (long i = 0; i < extras_getitemcount() - 1; ++i) // the package's item comes last
            if (extras_getitem(i, &it) == 0 && std::string(it.text) == k.firstitem)
                has = true;
        EXPECT_TRUE(has) << k.translation << ": " << ::testing::PrintToString(got);
        EXPECT_EQ(got.back(), "|Gamma|Gamma.kivpat") << k.translation;
    }
    kivsym->thing = saved;
    path_removepath(early);
    object_free(kiv);
}

} // namespace

} // namespace KIV_TEST_UNIT
