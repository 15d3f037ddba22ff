// The kiv object's messages for documents, files, windows and URLs:
// patchers by name, device files, URLs and HTML references (checked through
// the command that would be run), re-dispatch and system queries.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/kivdocs.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/path.h"
#include "kiv/reveal.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/through.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

using kiv::objsys::as_method;

// One entry per launched command, each a copy of its whole argument list; SetUp empties it, so a
// test sees only its own commands.
std::vector<std::vector<std::string>> g_commands;
// Exit value that recordSpawn hands back. SetUp resets it to 0, and a test sets it nonzero to play
// a launch that failed.
int g_spawnResult = 0;

// Takes the place of the real launcher while a test runs, so no process is started. The argument
// list must end with a null pointer, as for exec; the strings are copied because the caller's
// array need not outlive the call.
int recordSpawn(const char *const *argv)
{
    std::vector<std::string> cmd;
    for (const char *const *a = argv; *a; ++a)
        cmd.emplace_back(*a);
    g_commands.push_back(cmd);
    return g_spawnResult;
}

struct Probe {
    t_object ob;
};
// Log shared by the probe's methods and the view's methods further down, in order of arrival.
// Tests compare the whole vector, so an extra message fails them as surely as a missing one.
std::vector<std::string> g_heard;

// Typed int handler, marked "int " in the log so that a numeric answer can be told from a symbol
// answer, which arrives as a bare selector.
void probe_int(Probe *, t_atom_long n) { g_heard.push_back("int " + std::to_string(n)); }
// Catches the other selectors and logs the selector followed by its arguments read as integers:
// "hello" with 1 and 2 becomes "hello 1 2". An answer such as x64 comes as a selector without
// arguments and is logged as "x64".
void probe_anything(Probe *, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; ++i)
        line += " " + std::to_string(atom_getlong(&av[i]));
    g_heard.push_back(line);
}

// The static initializer builds and registers the class on the first call; later calls, one per
// test, return the same class and do not register the name again.
t_class *probeClass()
{
    static t_class *c = [] {
        t_class *k = class_new("kivdocs_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(k, as_method(probe_int), "int", A_LONG, 0);
        class_addmethod(k, as_method(probe_anything), "anything", A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Folder for the files these tests write, below the test home. The same path is added to the
// search path in SetUp and removed in TearDown.
const std::string &dir()
{
    static const std::string d = kivtest::tempHome() + "/kivdocsfiles";
    return d;
}

// A stand-in for the kiv object: the kiv object's record with these messages
// and the one attribute the tests read, so the process-wide kiv class stays
// as the application makes it.
t_object *hostObject()
{
    // Made once and kept for the whole process. object_alloc gives the bare record without a
    // constructor of this class, so the one field the tests read is set by hand; the 2 comes back
    // in the sendattr test as "eventinterval 2". If allocation fails the result is null, which
    // SetUp asserts against.
    static t_object *host = [] {
        t_class *c = class_new("kivdocs_host", nullptr, nullptr, sizeof(t_kivobject), nullptr, 0);
        kiv_docs_addmethods(c);
        // The attribute reads straight from the field at this offset, so the class has to be
        // created with the full size of t_kivobject and not just that of its object header.
        class_addattr(c, attr_offset_new("eventinterval", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(t_kivobject, eventinterval)));
        class_register(CLASS_NOBOX, c);
        auto *x = static_cast<t_kivobject *>(object_alloc(c));
        if (x)
            x->eventinterval = 2;
        return x ? &x->ob : nullptr;
    }();
    return host;
}

// Smallest patcher text used here: a version, no boxes and no lines.
const std::string kPatcher = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ ], \"lines\" : [ ] } }\n";

// Fixture for all the tests below: it gives each one the host object, a fresh probe bound to a
// name, the test folder on the search path and a recording launcher.
struct KivDocs : ::testing::Test {
    // Runs before the first SetUp, so the files are already on disk when the path cache is built
    // there.
    static void SetUpTestSuite()
    {
        fs::create_directories(dir());
        std::ofstream(dir() + "/kd_doc.kivpat") << kPatcher;
        std::ofstream(dir() + "/kd_ref.html") << "<html></html>\n";
        std::ofstream(dir() + "/kd_dev.kivpat") << kPatcher;
        std::ofstream(dir() + "/kd_ro.kivpat") << kPatcher;
    }
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        kiv = hostObject();
        ASSERT_NE(kiv, nullptr);
        // Splits the full path into a folder ID and a file name. The ID is what openfile takes as
        // its third argument, so tests can name the exact folder.
        char file[MAX_PATH_CHARS] = "";
        ASSERT_EQ(path_frompathname((dir() + "/kd_doc.kivpat").c_str(), &pathId, file), 0);
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir().c_str(), 0), 0);
        // The cache is built once per process, after the folder has been added to the search path.
        // Files that a test writes later may therefore be missing from it, which is why such a
        // file is opened with its path ID.
        static bool cached = false;
        if (!cached)
            path_buildcache();
        cached = true;
        probe = static_cast<Probe *>(object_alloc(probeClass()));
        // Messages refer to their receiver by name, so binding the probe to this symbol is what
        // lets "getarch kivdocs_receiver" find it.
        gensym("kivdocs_receiver")->thing = &probe->ob;
        g_heard.clear();
        g_commands.clear();
        g_spawnResult = 0;
        // The previous launcher is kept so that TearDown can put it back; recording applies only
        // between the two calls.
        previousSpawn = kiv_spawn_setfn(recordSpawn);
    }
    // GoogleTest runs this even when an assertion ended SetUp early. In that case probe is still
    // null and the launcher has not been swapped, so there is nothing of either to undo.
    void TearDown() override
    {
        if (!probe)
            return;
        kiv_spawn_setfn(previousSpawn);
        // Unbind first, then free, so the symbol never points at a freed object.
        gensym("kivdocs_receiver")->thing = nullptr;
        object_free(probe);
        path_removenamed(PATHLIST_SEARCH, dir().c_str());
    }

    // Parses the text to atoms and sends it the way a message box would: the first atom is the
    // selector, the rest are arguments. "closefile kd_one" gives two atoms, hence the selector
    // closefile with one argument. The first word must parse as a symbol, since its w_sym is used
    // without a type check.
    void send(const std::string &text)
    {
        std::vector<t_atom> av(400);
        short ac = 0;
        text_toatoms(text.c_str(), &ac, av.data(), long(av.size()));
        ASSERT_GT(ac, 0);
        typedmess(kiv, av[0].a_w.w_sym, ac - 1, av.data() + 1);
    }
    // Builds the three arguments of openfile and openfilefront: name, file, path ID. With an ID of
    // 5, "kd_one" becomes "kd_one kd_doc.kivpat 5".
    std::string docArgs(const std::string &name) { return name + " kd_doc.kivpat " + std::to_string(pathId); }

    t_object *kiv = nullptr;
    Probe *probe = nullptr;
    short pathId = 0;
    kiv_spawnfn previousSpawn = nullptr;
};

// True if at least one posted text has the part somewhere inside it, so tests need not know the
// prefix or the ending of a post.
bool contains(const std::vector<std::string> &texts, const std::string &part)
{
    for (const std::string &t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

TEST_F(KivDocs, OpenfileBindsTheNameAndClosefileFreesIt)
{
    // openfile binds the new patcher to this symbol, so its thing field shows directly whether the
    // name is in use.
    symbol *name = gensym("kd_one");
    kivtest::PostCapture posts;
    send("openfile " + docArgs("kd_one"));
    auto *p = static_cast<t_object *>(name->thing);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(ispatcher(p));

    // A bound name opens nothing more.
    send("openfile " + docArgs("kd_one"));
    // The same pointer as before proves that the second openfile neither replaced nor freed the
    // first patcher.
    EXPECT_EQ(name->thing, p);
    EXPECT_TRUE(contains(posts.texts(), "openfile: kd_one: symbol in use"));

    send("closefile kd_one");
    EXPECT_EQ(name->thing, nullptr);
    posts.clear();
    // Closing twice is harmless: the name is already unbound, and the message only reports that.
    send("closefile kd_one");
    EXPECT_TRUE(contains(posts.texts(), "closefile: no patcher associated with kd_one"));

    // Found on the search path without a path ID; a missing file is named.
    send("openfile kd_two kd_doc.kivpat");
    // This form relies on the cache built in SetUp, which covers the files written by
    // SetUpTestSuite.
    ASSERT_NE(gensym("kd_two")->thing, nullptr);
    send("closefile kd_two");
    posts.clear();
    send("openfile kd_three kd_missing.kivpat");
    EXPECT_EQ(gensym("kd_three")->thing, nullptr);
    EXPECT_TRUE(contains(posts.texts(), "openfile: kd_missing.kivpat: file not found"));
}

TEST_F(KivDocs, OpenfilefrontOpensOncePerNameUntilThePatcherIsFreed)
{
    symbol *name = gensym("kd_front");
    // Cleared beforehand because the name stays unbound: a non-null value after the call is the
    // sign that a patcher was really created, and also the way to reach it.
    g_kiv_newest = nullptr;
    send("openfilefront " + docArgs("kd_front"));
    auto *first = static_cast<t_object *>(g_kiv_newest);
    ASSERT_NE(first, nullptr);
    // The name is known only through the table: it stays unbound.
    EXPECT_EQ(name->thing, nullptr);
    EXPECT_EQ(object_attr_getsym(first, gensym("openfrontname")), name);

    // Cleared again, so that null after the next call means no second patcher was made.
    g_kiv_newest = nullptr;
    send("openfilefront " + docArgs("kd_front"));
    EXPECT_EQ(g_kiv_newest, nullptr) << "the second call brings the open patcher forward";

    // Freed directly and not through closefile, which looks patchers up by the symbol binding that
    // openfilefront does not make. The next call must then open a new one instead of bringing a
    // freed one forward.
    object_free(first);
    send("openfilefront " + docArgs("kd_front"));
    auto *again = static_cast<t_object *>(g_kiv_newest);
    ASSERT_NE(again, nullptr) << "a freed patcher leaves the table";
    object_free(again);
}

// A view standing in for a window's: logs "vis" and the count of "tinge".
struct TingeView {
    t_object ob;
};
// Logs that the view was asked to show itself, which only showtinge should do.
void tingeview_vis(TingeView *) { g_heard.push_back("vis"); }
// The first argument is the number of boxes found, not the number of names sent. The parameter
// list has to match what the sender passes, because the method is called untyped.
void *tingeview_tinge(TingeView *, long count, t_atom *, t_atom *, long, long, long)
{
    g_heard.push_back("tinge " + std::to_string(count));
    return nullptr;
}

TEST_F(KivDocs, TingeHighlightsNamedBoxesInAnOpenViewAndShowtingeShowsItFirst)
{
    // The class is never registered: object_alloc below works from the class pointer, so no lookup
    // by name is needed.
    static t_class *viewClass = [] {
        t_class *c = class_new("kivdocs_tingeview", nullptr, nullptr, sizeof(TingeView), nullptr, 0);
        class_addmethod(c, as_method(tingeview_vis), "vis", A_CANT, 0);
        class_addmethod(c, as_method(tingeview_tinge), "tinge", A_CANT, 0);
        return c;
    }();
    // Two boxes with the scripting names a and b, the names that the messages below look for. The
    // file is written after the path cache may have been built, so it is opened by path ID.
    std::ofstream(dir() + "/kd_tinge.kivpat")
        << R"({"patcher":{"fileversion":1,"boxes":[{"box":{"kivclass":"inlet","id":"obj-1","varname":"a",)"
           R"("patching_rect":[10,10,30,30]}},{"box":{"kivclass":"outlet","id":"obj-2","varname":"b",)"
           R"("patching_rect":[10,60,30,30]}}],"lines":[]}})";
    g_kiv_newest = nullptr;
    send("openfilefront kd_tinge kd_tinge.kivpat " + std::to_string(pathId));
    auto *p = static_cast<t_object *>(g_kiv_newest);
    ASSERT_NE(p, nullptr);
    // Two reasons for silence: the first message names real boxes but the patcher has no view, the
    // second names a box that does not exist.
    send("tinge kd_tinge a b");
    send("showtinge kd_tinge nobox");
    EXPECT_TRUE(g_heard.empty()) << "no view yet; no box of that name";

    t_object *view = static_cast<t_object *>(object_alloc(viewClass));
    // A headless patcher gets no window of its own, so the view is put on the patcher's list by
    // hand for tinge to find.
    auto *jp = reinterpret_cast<t_jpatcher *>(p);
    linklist_append(jp->viewlist, view);
    // Three names are sent but nobox matches nothing, so the view hears a count of 2.
    send("tinge kd_tinge a b nobox");
    EXPECT_EQ(g_heard, std::vector<std::string>{"tinge 2"});
    g_heard.clear();
    // The order matters here: the view must be visible before its boxes are highlighted, so "vis"
    // comes before "tinge 1".
    send("showtinge kd_tinge b");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"vis", "tinge 1"}));
    // The view leaves the list before it is freed, so the patcher holds no pointer to it when the
    // patcher itself goes.
    linklist_chuckobject(jp->viewlist, view);
    object_free(view);
    object_free(p);
}

TEST_F(KivDocs, MakeakvdWritesTheDeviceFileBesideTheSource)
{
    // Each row pairs the arguments with the four-character kind expected at offset 8 of the device
    // file. Short and long spellings of a kind give the same code.
    struct Case {
        std::string args;
        const char *kind;
    } cases[] = {
        {"m kd_dev.kivpat", "mmmm"},
        {"midi kd_dev.kivpat", "mmmm"},
        {"instrument kd_dev.kivpat", "iiii"},
        {"a kd_dev.kivpat", "aaaa"},
        {"kd_dev.kivpat other", "aaaa"},  // not a kind: the first argument is the file
    };
    // Together with the padding this makes 49 + 70000 = 70049 bytes, a length that needs three
    // bytes in the header and so checks the byte order too.
    std::string source = "{ \"patcher\" : { \"boxes\" : [ ], \"lines\" : [ ] } }\n";
    source += std::string(70000, ' ');  // more than one read's worth
    std::ofstream(dir() + "/kd_dev.kivpat", std::ios::binary) << source;
    for (const Case &c : cases) {
        // Removed before each case; otherwise the output of the case before could pass for this
        // one's.
        fs::remove(dir() + "/kd_dev.akvd");
        send("makeakvd " + c.args);
        std::string out = kivtest::readFile(dir() + "/kd_dev.akvd");
        // The 20 extra bytes are five four-byte fields: the tag akpf, the number 4, the kind, the
        // tag ptch and the source length.
        ASSERT_EQ(out.size(), source.size() + 20) << c.args;
        EXPECT_EQ(out.substr(0, 4), "akpf");
        // The explicit length is needed, because the literal contains zero bytes and would
        // otherwise be cut after the first character.
        EXPECT_EQ(out.substr(4, 4), std::string("\x04\0\0\0", 4));
        EXPECT_EQ(out.substr(8, 4), c.kind) << c.args;
        EXPECT_EQ(out.substr(12, 4), "ptch");
        uint32_t n = 0;
        // Reads the length lowest byte first. For 70049 the bytes are A1 11 01 00, giving 161 + 17
        // * 256 + 1 * 65536.
        for (int i = 0; i < 4; ++i)
            n |= uint32_t(static_cast<unsigned char>(out[16 + i])) << (8 * i);
        EXPECT_EQ(n, source.size());
        EXPECT_EQ(out.substr(20), source);
    }
    // Nothing but the target is left in the folder.
    for (const auto &e : fs::directory_iterator(dir()))
        EXPECT_EQ(e.path().filename().string().find(".kd_dev.akvd."), std::string::npos) << e.path();

    // The name alone asks with a dialog; headless none is shown and nothing is written.
    fs::remove(dir() + "/kd_dev.akvd");
    // With a single argument the file counts as the name to ask about, unlike "kd_dev.kivpat
    // other" above, where a second argument makes the command write at once.
    send("makeakvd kd_dev.kivpat");
    EXPECT_FALSE(fs::exists(dir() + "/kd_dev.akvd"));
    // A named file that is not found writes nothing.
    send("makeakvd m kd_absent.kivpat");
    EXPECT_FALSE(fs::exists(dir() + "/kd_absent.akvd"));
}

TEST_F(KivDocs, MakeakvdThatCannotWriteKeepsTheOldFileAndSaysSo)
{
    fs::create_directories(dir() + "/kd_ro.akvd");  // a folder where the file would go
    kivtest::PostCapture posts;
    send("makeakvd m kd_ro.kivpat");
    EXPECT_TRUE(contains(posts.texts(), "Could not open kd_ro.akvd for writing"));
    EXPECT_TRUE(fs::is_directory(dir() + "/kd_ro.akvd"));
    // The folder must go again, since it would block any later write of that device file.
    fs::remove_all(dir() + "/kd_ro.akvd");
}

TEST_F(KivDocs, UrlsOpenWithoutAShellAndOnlyForWebAndFileSchemes)
{
    // The refused rows cover other schemes, a word that a command would read as an option, an
    // address with nothing after the scheme, a line break and the empty string. The upper-case row
    // shows that the scheme is compared without regard to case.
    struct Case {
        const char *url;
        bool opened;
    } cases[] = {
        {"http://example.org/a?b=c&d", true},
        {"https://example.org", true},
        {"HTTPS://example.org", true},
        {"file:///tmp/x.html", true},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"-e", false},
        {"http:", false},
        {"http://", false},
        {"https://a\nb", false},
        {"", false},
    };
    for (const Case &c : cases) {
        // Cleared for each row so that the size check counts only this row's launch.
        g_commands.clear();
        int rc = kiv_launchurl(c.url);
        if (c.opened) {
            EXPECT_EQ(rc, 0) << c.url;
            ASSERT_EQ(g_commands.size(), 1u) << c.url;
            // The URL must arrive as one unchanged argument. With no shell in between, the ? and &
            // of the first row have no special meaning.
            EXPECT_EQ(g_commands[0], (std::vector<std::string>{"xdg-open", c.url}));
        } else {
            EXPECT_EQ(rc, -1) << c.url;
            EXPECT_TRUE(g_commands.empty()) << c.url;
        }
    }

    // Through the message, on the main thread; failures are posted.
    g_commands.clear();
    kivtest::PostCapture posts;
    // Both spellings of the message lead to the same launch; the second carries a refused scheme,
    // so only one command is recorded and the refusal is posted as -1.
    send("launchbrowser https://example.org/doc");
    send("launch_browser javascript:x");
    EXPECT_EQ(g_commands, (std::vector<std::vector<std::string>>{{"xdg-open", "https://example.org/doc"}}));
    EXPECT_TRUE(contains(posts.texts(), "Kiv could not launch URL. err = -1"));
    // The launcher's own nonzero result is passed through to the post, so err = 2 can be told from
    // the -1 of a refused URL.
    g_spawnResult = 2;
    posts.clear();
    send("launchbrowser http://example.org");
    EXPECT_TRUE(contains(posts.texts(), "Kiv could not launch URL. err = 2"));
}

TEST_F(KivDocs, HtmlrefOpensTheFileFoundOnTheSearchPath)
{
    kivtest::PostCapture posts;
    // The message gives the bare name; the handler adds .html before it searches.
    send("htmlref kd_ref");
    ASSERT_EQ(g_commands.size(), 1u);
    ASSERT_EQ(g_commands[0].size(), 2u);
    EXPECT_EQ(g_commands[0][0], "xdg-open");
    // Both sides are resolved first, because the search path may spell the folder differently, for
    // example through a symbolic link.
    EXPECT_EQ(fs::canonical(g_commands[0][1]), fs::canonical(dir() + "/kd_ref.html"));

    g_commands.clear();
    // The other spelling, with a file that does not exist: nothing is launched and the advice
    // comes as posts.
    send("html_ref kd_nothing");
    EXPECT_TRUE(g_commands.empty());
    auto t = posts.texts();
    EXPECT_TRUE(contains(t, "Kiv could not locate kd_nothing.html"));
    EXPECT_TRUE(contains(t, "Please make sure that the html object "));
    EXPECT_TRUE(contains(t, "reference is in the Kiv search path."));
}

TEST_F(KivDocs, SystemAndRuntimeRedispatchOnlyForThisPlatformAndRuntime)
{
    // None of these four may be dispatched: the platform is another one, the runtime flag is 0,
    // the flag is not a number, or no message follows the platform name.
    send("system windows getarch kivdocs_receiver");
    send("runtime 0 getarch kivdocs_receiver");
    send("runtime x getarch kivdocs_receiver");
    send("system macintosh");
    EXPECT_TRUE(g_heard.empty());
    // Here the first argument matches, so the remaining words are sent to the kiv object as a
    // message of their own, and getarch and getsystem answer the probe.
    send("runtime 1 getarch kivdocs_receiver");
    send("system macintosh getsystem kivdocs_receiver");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x64", "macintosh"}));
}

TEST_F(KivDocs, SystemQueriesAnswerTheReceiver)
{
    // The system and the architecture are answered as selectors, the runtime flag and the version
    // as ints. The last query has no bound receiver and must leave no trace in the log.
    send("getsystem kivdocs_receiver");
    send("getarch kivdocs_receiver");
    send("getruntime kivdocs_receiver");
    send("getversion kivdocs_receiver");
    send("getsystem kivdocs_unbound");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"macintosh", "x64", "int 1",
                                                 "int " + std::to_string(kivversion())}));
}

TEST_F(KivDocs, CheckpatcherversionWarnsOnlyForANewerMajorVersion)
{
    // The major version is the four bits above the low byte: 0x0852 would give 8.
    long major = (kivversion() >> 8) & 0xF;
    kivtest::PostCapture posts;
    EXPECT_EQ(kiv_checkpatcherversion(major), 0);
    EXPECT_EQ(kiv_checkpatcherversion(major - 1), 0);
    EXPECT_TRUE(posts.lines().empty());
    // object_method passes its arguments as pointer-sized values, hence the cast of the number. A
    // version one above the running one is what sets off the five-line warning.
    EXPECT_EQ(object_method(kiv, gensym("checkpatcherversion"), reinterpret_cast<void *>(major + 1)), nullptr);
    auto t = posts.texts();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_TRUE(contains(t, "created with Kiv " + std::to_string(major + 1) + " in an older"));
    EXPECT_TRUE(contains(t, "is available from "));
}

// Hiding works as a flag and not as a count: after two hides a single show makes the cursor
// visible, and one more show does not push the state below 0.
TEST_F(KivDocs, CursorHideAndShowStayBalanced)
{
    send("hidecursor");
    send("hidecursor");
    EXPECT_EQ(kiv_cursorhidden(), 1);
    send("showcursor");
    EXPECT_EQ(kiv_cursorhidden(), 0);
    send("showcursor");
    EXPECT_EQ(kiv_cursorhidden(), 0);
}

TEST_F(KivDocs, ForwardingAndAttributesReachNamedObjects)
{
    // The first word after the name becomes the selector at the receiver and the rest its
    // arguments.
    send("sendtonamed kivdocs_receiver hello 1 2");
    send("sendtonamed kivdocs_receiver");       // too few arguments
    send("sendtonamed kivdocs_unbound hello");  // nothing bound
    // The attribute's name becomes the selector and its value the argument, which is the 2 set in
    // hostObject.
    send("sendattr eventinterval kivdocs_receiver");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"hello 1 2", "eventinterval 2"}));

    // The remote send reaches a named bus, and only a bus.
    g_heard.clear();
    t_through *bus = through_new(gensym("kd_bus"));
    ASSERT_NE(bus, nullptr);
    // Only an object added to the bus hears what is sent to it, so the probe is joined under the
    // bus name here, besides being bound to its own symbol.
    through_add(bus, nullptr, &probe->ob);
    send("handleremotesend kd_bus hello 3");
    send("handleremotesend kivdocs_receiver hello 4");  // not a bus
    send("handleremotesend kd_bus");                    // no selector
    // The probe outlives this test only until TearDown, so it must leave the bus before it is
    // freed and before the bus is given up.
    through_rm(bus, nullptr, &probe->ob);
    through_detach(bus);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"hello 3"}));
}

TEST_F(KivDocs, ExportimageNamesWhatIsMissing)
{
    kivtest::PostCapture posts;
    // The checks come in order: a name must be given, it must belong to a patcher, and the patcher
    // must have a view. Each step below gets one check further than the one before.
    send("exportimage");
    EXPECT_TRUE(contains(posts.texts(), "exportimage: missing arguments"));
    posts.clear();
    send("exportimage kivdocs_receiver");  // bound, but not to a patcher
    EXPECT_TRUE(contains(posts.texts(), "exportimage: no patcher associated with kivdocs_receiver"));
    send("openfile kd_img " + std::to_string(pathId));  // wrong arguments: ignored
    send("openfile " + docArgs("kd_img"));
    posts.clear();
    send("exportimage kd_img");
    // The patcher opened by openfile has no view here, so the export stops with this post and
    // writes no image.
    EXPECT_TRUE(contains(posts.texts(), "exportimage: no patcherview for patcher"));
    send("closefile kd_img");
}

TEST_F(KivDocs, WindowAndAudioMessagesAreAcceptedHeadless)
{
    kivtest::PostCapture posts;
    for (const char *m : {"refresh", "hidemenubar", "showmenubar", "pupdate 10 20", "movecursor 5 6",
                          "clean", "sendrecentlist kivdocs_receiver", "tinge kd_none a b", "showtinge kd_none a"})
        send(m);
    // The text after << is evaluated only when the check fails, that is when there is at least one
    // post, so front() is never called on an empty list.
    EXPECT_TRUE(posts.texts().empty()) << posts.texts().front();
    EXPECT_TRUE(g_heard.empty());

    // Without the audio engine the status request says the engine's object is missing.
    if (gensym("dsp")->thing)
        return;
    // Reached only if nothing is bound to dsp; with an engine present the answer would be a
    // different one.
    send("dspstatus");
    EXPECT_TRUE(contains(posts.texts(), "cycle~"));
}

TEST_F(KivDocs, ObjectfileAndPrintpropertyUseTheClassTables)
{
    kivtest::PostCapture posts;
    send("objectfile kd_alias kd_target");
    // nametab_filename fills this buffer and returns nonzero when the alias is known.
    char file[NAMETAB_NAME_CHARS] = "";
    EXPECT_NE(nametab_filename(file, gensym("kd_alias")), 0);
    EXPECT_STREQ(file, "kd_target");
    send("printproperty kd_noclass anything");
    send("externs");
    auto t = posts.texts();
    ASSERT_FALSE(t.empty());
    // Checking the first post alone shows two things: externs printed its heading, and
    // printproperty for an unknown class posted nothing before it.
    EXPECT_TRUE(contains({t.front()}, "Installed external objects"));
}

TEST_F(KivDocs, LoadbangSuspendAndResumeNest)
{
    // Preset to 7 so that the 0 read back below must have been written by the message itself.
    t_atom rv;
    atom_setlong(&rv, 7);
    object_method_typed(kiv, gensym("loadbangsuspend"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), 0);
    // The functions return the nesting depth, while the message answers 0. The message raised the
    // depth to 1, so this call makes it 2, and the resume after it brings it back to 1.
    EXPECT_EQ(loadbang_suspend(), 2);
    EXPECT_EQ(loadbang_resume(), 1);
    object_method_typed(kiv, gensym("loadbangresume"), 0, nullptr, &rv);
    // A result of 1 proves that the resume message had brought the depth down to 0; the last line
    // leaves it balanced for other tests.
    EXPECT_EQ(loadbang_suspend(), 1);
    EXPECT_EQ(loadbang_resume(), 0);
}

TEST_F(KivDocs, AddingTheMessagesTwiceKeepsTheFirst)
{
    t_class *c = object_class(kiv);
    // The method object is compared by address, so a replacement with the same function would be
    // noticed as well.
    void *before = class_getmethod_object(c, gensym("openfile"));
    kiv_docs_addmethods(c);
    EXPECT_EQ(class_getmethod_object(c, gensym("openfile")), before);
}

} // namespace

} // namespace KIV_TEST_UNIT
