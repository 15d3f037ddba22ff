// The loader: opening patcher files, abstractions by class name, argument
// padding, the self-load guard and the holding back of loadbang.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "core/app/loader_internal.h"
#include "kiv/attr.h"
#include "kiv/jpatcherload.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/json.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherquery.h"
#include "kiv/obex.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kivtest.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;

using P = Probe<7>;

// Loadbang reached the patcher during the current loadbang serial.
bool banged(t_object *p) { return reinterpret_cast<t_jpatcher *>(p)->loadbangserial == jpatcher_loadbang_serial(); }

// Writes one box as JSON. The id and text go in unescaped, so neither may contain quotes or
// backslashes.
std::string box(const char *id, const std::string &text)
{
    return "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"" + std::string(id) + "\", \"text\" : \"" + text +
           "\", \"patching_rect\" : [ 10.0, 10.0, 80.0, 22.0 ] } }";
}

// Joins the boxes with a comma before each but the first. The empty "lines" list must keep this
// exact spelling, because the large-file test finds it by text and puts its cords there.
std::string patcher(const std::vector<std::string> &boxes)
{
    std::string s = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ ";
    for (size_t i = 0; i < boxes.size(); i++)
        s += (i ? ", " : "") + boxes[i];
    return s + " ], \"lines\" : [ ] } }\n";
}

// Built on first use and then kept, so all tests share one folder and the same path names.
const std::string &dir()
{
    static const std::string d = kivtest::tempHome() + "/loaderfiles";
    return d;
}

void writeFile(const std::string &name, const std::string &text)
{
    kivtest::writeFile(dir() + "/" + name, text);
}

// The files are written once for the suite. Each test puts their folder on the search path and
// takes it off again, and patchers collected in made are freed at the end.
class Loader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::filesystem::create_directories(dir());
        writeFile("ld_plain.kivpat", patcher({box("obj-1", "kivld_rec plain")}));
        writeFile("ld_abs.kivpat", patcher({box("obj-1", "kivld_rec inner")}));
        // The three ld_abs boxes give two, twelve and no arguments, to cover padding, cutting off
        // and all defaults; obj-4 is an ordinary object beside them.
        writeFile("ld_host.kivpat", patcher({box("obj-1", "ld_abs 1 2"),
                                             box("obj-2", "ld_abs a b c d e f g h i j k l"),
                                             box("obj-3", "ld_abs"), box("obj-4", "kivld_rec outer")}));
        // The first box names the very file it is in; the second shows that the rest is ordinary.
        writeFile("ld_self.kivpat", patcher({box("obj-1", "ld_self"), box("obj-2", "kivld_rec self")}));
        // Three ways to be no patcher: JSON that breaks off, valid JSON without a "patcher" entry,
        // and plain text.
        writeFile("ld_bad.kivpat", "{ \"patcher\" : { \"boxes\" : [ \n");
        writeFile("ld_nopatcher.kivpat", "{ \"something\" : 1 }\n");
        writeFile("ld_notes.txt", "just some words, not a patcher\n");
    }

    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        fileformat_init();
        // Registers the two classes that the box texts name: kivld_add passes on a sum, kivld_rec
        // records what it receives.
        P::registerAs("kivld_add", "kivld_rec");
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir().c_str(), 0), 0);
        // The suite's files exist before the first SetUp, so one build of the cache serves all
        // tests. The large files written later are opened by full path and do not need it.
        static bool cached = false;
        if (!cached)
            path_buildcache();
        cached = true;
        // Every test starts a fresh loadbang round.
        jpatcher_loadbang_serial_advance();
    }
    void TearDown() override
    {
        for (t_object *p : made)
            object_free(p);
        path_removenamed(PATHLIST_SEARCH, dir().c_str());
        // Whatever the test did, including failed loads, no load may still count as running and no
        // file may still be recorded as loading; leftovers would change how the next test's loads
        // behave.
        EXPECT_EQ(g_loader_inlowload, 0);
        EXPECT_EQ(kiv::loader::recurseDepth(), 0);
    }

    // fileload by full name; the object is freed after the test.
    t_object *open(const std::string &name)
    {
        short path = 0;
        char fname[512] = "";
        // fileload takes a folder id and a bare file name, so the full name is split first.
        if (path_frompathname((dir() + "/" + name).c_str(), &path, fname) != 0) {
            ADD_FAILURE() << "no path for " << name;
            return nullptr;
        }
        auto *p = static_cast<t_object *>(fileload(fname, path));
        if (p)
            made.push_back(p);
        return p;
    }

    // Returns a copy of the patcher's "arguments" attribute. The getter allocates the atoms, which
    // are freed here; on an error the result is empty, so callers assert the size before they
    // index.
    static std::vector<t_atom> arguments(t_object *p)
    {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<t_atom> out;
        if (object_attr_getvalueof(p, gensym("arguments"), &ac, &av) == KERNEL_ERR_NONE && av)
            out.assign(av, av + ac);
        // Tested separately from the result, so that an array handed over along with an error is
        // freed too.
        if (av)
            sysmem_freeptr(av);
        return out;
    }

    // Patchers to free in TearDown. One that a test frees itself must not be added, or it would be
    // freed twice.
    std::vector<t_object *> made;
};

TEST(LoaderArguments, AbstractionArgumentsArePaddedToTenAfterTheInstanceNumber)
{
    // expectArgs is argc limited to nine, since the instance number takes the first of the ten
    // atoms.
    struct Case {
        long argc;
        long expectArgs; // given atoms that appear after the number
    } cases[] = {{0, 0}, {2, 2}, {9, 9}, {12, 9}};
    t_atom given[12];
    for (int i = 0; i < 12; i++)
        atom_setlong(given + i, 100 + i);
    // Below any real number, so the first case has nothing to compare with and later ones must
    // follow directly on their predecessor.
    t_int64 previous = -1;
    for (const Case &c : cases) {
        t_atom out[LOADER_ARGCOUNT];
        long count = 0;
        argpad(c.argc, given, &count, out);
        ASSERT_EQ(count, LOADER_ARGCOUNT);
        const t_int64 number = atom_getlong(out);
        EXPECT_GE(number, 1000);
        if (previous >= 0)
            EXPECT_EQ(number, previous + 1) << "instance numbers are consecutive";
        previous = number;
        // Slot i holds given atom i - 1, whose value is 100 + i - 1, or 0 past the last one. With
        // twelve given, slots 1 to 9 hold 100 to 108 and the last three are dropped; with two
        // given, slots 3 to 9 are 0.
        for (long i = 1; i < LOADER_ARGCOUNT; i++)
            EXPECT_EQ(atom_getlong(out + i), i - 1 < c.expectArgs ? 100 + i - 1 : 0) << c.argc << " atom " << i;
    }
}

// Each slot holds the symbol of its own placeholder, from "#0" to "#9", so a document opened for
// editing keeps them as written.
TEST(LoaderArguments, DocumentsKeepTheirDollarArgumentsUnreplaced)
{
    t_atom out[LOADER_ARGCOUNT];
    crosshatch(out);
    for (int i = 0; i < LOADER_ARGCOUNT; i++)
        EXPECT_EQ(atom_getsym(out + i), gensym(("#" + std::to_string(i)).c_str()));
}

TEST(LoaderGuard, AFileIsRefusedOnlyWhileAnEnclosingLoadHoldsIt)
{
    // The records are shared by the whole process, so the counts below hold only if no earlier
    // test left any.
    ASSERT_EQ(kiv::loader::recurseDepth(), 0);
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 0);
    EXPECT_EQ(loader_checkrecurse("b.kivpat"), 0);
    // The answer 1 means refused: a.kivpat is already recorded and its load has not ended.
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 1);
    EXPECT_EQ(kiv::loader::recurseDepth(), 2) << "a refused load records nothing";
    // Ending a load ends its own record, not whatever is last.
    loader_collapserecurse("a.kivpat");
    EXPECT_EQ(loader_checkrecurse("b.kivpat"), 1) << "b is still being loaded";
    // The name is free again once its record is gone, so it is accepted and recorded anew after
    // b.kivpat.
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 0);
    // A file opened during a load keeps the enclosing records.
    g_loader_inlowload = 1;
    loader_startrecursecheck();
    EXPECT_EQ(loader_checkrecurse("a.kivpat"), 1);
    // With no load running, the same call starts afresh and drops the records of both files, which
    // were not ended here.
    g_loader_inlowload = 0;
    loader_startrecursecheck();
    EXPECT_EQ(kiv::loader::recurseDepth(), 0);
}

// Each call answers the depth it leaves, so loads may be suspended in nested fashion, and one
// resume too many stays at 0 instead of making the next suspend ineffective.
TEST(LoaderSuspend, DepthCountsAndAnUnbalancedResumeStaysAtZero)
{
    EXPECT_EQ(loadbang_suspend(), 1);
    EXPECT_EQ(loadbang_suspend(), 2);
    EXPECT_EQ(loadbang_resume(), 1);
    EXPECT_EQ(loadbang_resume(), 0);
    EXPECT_EQ(loadbang_resume(), 0);
    // lowload_preload answers whether a load was already running. That answer is handed to
    // lowload_postload, so that ending a nested load leaves the flag set and only the outermost
    // one clears it.
    EXPECT_EQ(lowload_preload(0), 0);
    EXPECT_EQ(g_loader_inlowload, 1);
    EXPECT_EQ(lowload_preload(0), 1) << "a second load is nested";
    lowload_postload(nullptr, 1);
    EXPECT_EQ(g_loader_inlowload, 1);
    lowload_postload(nullptr, 0);
    EXPECT_EQ(g_loader_inlowload, 0);
}

TEST_F(Loader, DocumentOpensWithUnreplacedArgumentsAndGetsLoadbangOnce)
{
    t_object *p = open("ld_plain.kivpat");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_classname(p), gensym("jpatcher"));
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(p)->filename, gensym("ld_plain.kivpat"));
    auto args = arguments(p);
    ASSERT_EQ(args.size(), 10u);
    // Still the placeholder and not a value, because this file is opened as a document and not as
    // an abstraction.
    EXPECT_EQ(atom_getsym(&args[1]), gensym("#1"));
    EXPECT_TRUE(banged(p));
}

TEST_F(Loader, AbstractionsByClassNameGetTheirOwnNumbersAndArguments)
{
    kivtest::PostCapture cap;
    t_object *host = open("ld_host.kivpat");
    ASSERT_NE(host, nullptr);
    std::vector<t_object *> inner;
    // obj-4 is left out because it holds an ordinary object, not a patcher.
    for (const char *id : {"obj-1", "obj-2", "obj-3"}) {
        t_object *b = boxWithId(host, id);
        ASSERT_NE(b, nullptr) << id;
        // The box is only the frame in the host; the abstraction's patcher is the object inside
        // it.
        t_object *o = jbox_getobject(b);
        ASSERT_NE(o, nullptr) << id;
        ASSERT_EQ(object_classname(o), gensym("jpatcher")) << id;
        EXPECT_EQ(reinterpret_cast<t_jpatcher *>(o)->isabstraction, 1);
        inner.push_back(o);
    }
    auto a1 = arguments(inner[0]), a2 = arguments(inner[1]), a3 = arguments(inner[2]);
    ASSERT_EQ(a1.size(), 10u);
    ASSERT_EQ(a2.size(), 10u);
    ASSERT_EQ(a3.size(), 10u);
    // Consecutive instance numbers in load order.
    EXPECT_EQ(atom_getlong(&a2[0]), atom_getlong(&a1[0]) + 1);
    EXPECT_EQ(atom_getlong(&a3[0]), atom_getlong(&a2[0]) + 1);
    // Two given: then seven 0s. Twelve given: the first nine.
    EXPECT_EQ(atom_getlong(&a1[1]), 1);
    EXPECT_EQ(atom_getlong(&a1[2]), 2);
    EXPECT_EQ(atom_getlong(&a1[3]), 0);
    EXPECT_EQ(atom_getsym(&a2[1]), gensym("a"));
    // The ninth and last argument that fits; "j", "k" and "l" are cut off.
    EXPECT_EQ(atom_getsym(&a2[9]), gensym("i"));
    EXPECT_EQ(atom_getlong(&a3[1]), 0);
    // Loadbang reached every level once the outermost load had ended.
    EXPECT_TRUE(banged(host));
    for (t_object *o : inner)
        EXPECT_TRUE(banged(o));
    // All names in the host must resolve, either to a registered class or to a file, so no such
    // complaint may appear anywhere.
    for (const auto &t : cap.texts())
        EXPECT_EQ(t.find("No such object"), std::string::npos) << t;
}

TEST_F(Loader, BrokenFilesAreReportedAndGiveNothing)
{
    struct Case {
        const char *file;
        std::vector<std::string> posted; // substrings, in order
    } cases[] = {
        {"ld_missing.kivpat", {"can't load patcher: error -43 opening ld_missing.kivpat"}},
        {"ld_bad.kivpat", {"error parsing patcher file ld_bad.kivpat"}},
        {"ld_nopatcher.kivpat", {"patcher file ld_nopatcher.kivpat missing patcher!"}},
        {"ld_notes.txt", {"ld_notes.txt: not a patcher file"}},
    };
    // Just the folder's id is needed. It is taken from a file that exists and then used for all
    // cases, including the missing one.
    short path = 0;
    char fname[512] = "";
    ASSERT_EQ(path_frompathname((dir() + "/ld_plain.kivpat").c_str(), &path, fname), 0);
    for (const Case &c : cases) {
        kivtest::PostCapture cap;
        EXPECT_EQ(fileload(c.file, path), nullptr) << c.file;
        std::string all;
        for (const auto &t : cap.texts())
            all += t + "\n";
        // The search goes on from the last match, so several texts would have to appear in the
        // given order; one not found leaves the position alone and does not spoil the checks after
        // it.
        size_t at = 0;
        for (const std::string &want : c.posted) {
            size_t found = all.find(want, at);
            EXPECT_NE(found, std::string::npos) << want << " in\n" << all;
            at = found == std::string::npos ? at : found;
        }
        // A failed load must also end properly, or the next file would be treated as nested in it.
        EXPECT_EQ(g_loader_inlowload, 0) << c.file;
    }
}

// A patcher loaded from text with a prototype table adopts it; text that
// makes no patcher does not leave the table for whatever patcher comes next.
TEST_F(Loader, BufferLoadsAdoptTheirPrototypeAndDropItWhenNothingLoads)
{
    t_object *kept = &dictionary_new()->d_obj;
    t_hashtab *proto = hashtab_new(0);
    // The table only refers to the dictionary, and the test frees both itself at the end.
    hashtab_storeflags(proto, gensym("kept"), kept, OBJ_FLAG_REF | 0x200);
    auto *table = reinterpret_cast<t_object *>(proto);
    // The table waits behind this symbol until a patcher being created takes it. It must be null
    // after each load, whether or not a patcher came of it.
    t_symbol *pending = gensym("##nextobexprototype##");
    // Answers the object stored under "kept", or null if the patcher has none.
    auto lookup = [](t_object *p) {
        t_object *v = nullptr;
        object_obex_lookup(p, gensym("kept"), &v);
        return v;
    };
    const std::string text = patcher({box("obj-1", "kivld_rec buffer")});

    auto *p = static_cast<t_object *>(
        lowload_jpatcher_frombuffer_withobexprototype(text.c_str(), long(text.size()), table));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lookup(p), kept);
    EXPECT_EQ(pending->thing, nullptr);
    // Freed here and not through made. The table and the dictionary are used again below, so they
    // have to outlive the patcher that adopted them.
    object_free(p);

    const char broken[] = "{ \"patcher\" : [";
    {
        kivtest::PostCapture cap;
        // The length leaves out the terminating NUL of the literal.
        EXPECT_EQ(lowload_jpatcher_frombuffer_withobexprototype(broken, long(sizeof broken - 1), table), nullptr);
    }
    EXPECT_EQ(pending->thing, nullptr);
    auto *next = static_cast<t_object *>(lowload_jpatcher_frombuffer(text.c_str(), long(text.size())));
    ASSERT_NE(next, nullptr);
    // Loaded without a table, this patcher must find nothing; finding kept here would mean the
    // failed load had left its table waiting.
    EXPECT_EQ(lookup(next), nullptr);
    object_free(next);
    object_free(proto);
    object_free(kept);
    EXPECT_EQ(g_loader_inlowload, 0);
}

// A file large enough that the loader lets go of its text piece by piece
// while the boxes and cords are made from it builds the patcher the same text
// handed over as a buffer (held whole) builds, and its cords carry messages.
TEST_F(Loader, ALargeFileBuildsAsItsTextHeldWhole)
{
    const int pairs = 1500;
    std::vector<std::string> boxes;
    std::string lines;
    // Pair i is an adder with id 2i + 1 and a recorder with id 2i + 2, joined by a cord; i = 0
    // gives obj-1 and obj-2. That makes 3000 boxes and 1500 cords.
    for (int i = 0; i < pairs; i++) {
        std::string a = "obj-" + std::to_string(2 * i + 1), r = "obj-" + std::to_string(2 * i + 2);
        boxes.push_back(box(a.c_str(), "kivld_add " + std::to_string(i)));
        boxes.push_back(box(r.c_str(), "kivld_rec r" + std::to_string(i)));
        lines += std::string(i ? ", " : "") + "{ \"patchline\" : { \"source\" : [ \"" + a +
                 "\", 0 ], \"destination\" : [ \"" + r + "\", 0 ] } }";
    }
    std::string text = patcher(boxes);
    // 13 is the length of the empty list as patcher() writes it, and must change along with that
    // spelling.
    text.replace(text.find("\"lines\" : [ ]"), 13, "\"lines\" : [ " + lines + " ]");
    ASSERT_GT(text.size(), 256u * 1024) << "several times what is worth shrinking";
    // The same with the cords written before the boxes: the boxes' text is
    // made into boxes first, the cords' text is still to come.
    std::string linesFirst = text;
    // Cuts out the boxes together with the comma and space that follow them, then puts them back
    // behind the cords. The closing braces are found by their newline, which occurs only at the
    // very end of the text.
    const size_t b = linesFirst.find("\"boxes\""), l = linesFirst.find(", \"lines\"");
    const std::string boxesPart = linesFirst.substr(b, l - b);
    linesFirst.erase(b, l + 2 - b);
    linesFirst.insert(linesFirst.find(" } }\n"), ", " + boxesPart);
    for (const auto &[name, t] : {std::pair{"ld_large.kivpat", text}, std::pair{"ld_large2.kivpat", linesFirst}}) {
        writeFile(name, t);
        t_object *fromFile = open(name);
        ASSERT_NE(fromFile, nullptr);
        // The comparison patcher comes from the same text, but as a buffer that stays whole during
        // the load.
        auto *fromBuffer = static_cast<t_object *>(jpatcher_load_frombuffer_namespace(
            name, 0, t.c_str(), long(t.size()), 0, nullptr, gensym("box")));
        ASSERT_NE(fromBuffer, nullptr);
        made.push_back(fromBuffer);
        EXPECT_EQ(boxesOf(fromFile).size(), size_t(2 * pairs));
        EXPECT_EQ(linklist_getsize(reinterpret_cast<t_jpatcher *>(fromFile)->linelist), pairs);
        // Comparing the JSON of both covers everything a patcher writes out, beyond the counts
        // above.
        EXPECT_EQ(patcherprobe::patcherJson(fromFile), patcherprobe::patcherJson(fromBuffer));
        // The first, a middle and the last pair are joined.
        for (int i : {0, pairs / 2, pairs - 1}) {
            t_object *o = objectWithId(fromFile, ("obj-" + std::to_string(2 * i + 1)).c_str());
            ASSERT_NE(o, nullptr) << i;
            // The list is shared by all recorders, so it is cleared to hold just this pair's
            // message.
            P::received().clear();
            // The adder adds its own argument i and the recorder prefixes its name: for i = 750,
            // obj-1501 turns 1000 into "r750:1750".
            P::adder_int(reinterpret_cast<Adder *>(o), 1000);
            EXPECT_EQ(P::received(),
                      (std::vector<std::string>{"r" + std::to_string(i) + ":" + std::to_string(1000 + i)}));
        }
    }
}

TEST_F(Loader, APatcherContainingItselfIsRefusedInsideAndStillLoads)
{
    kivtest::PostCapture cap;
    t_object *p = open("ld_self.kivpat");
    ASSERT_NE(p, nullptr);
    std::string all;
    for (const auto &t : cap.texts())
        all += t + "\n";
    // Both lines are compared in full and in sequence, line breaks included.
    EXPECT_NE(all.find("patcher attempting to load itself: ld_self.kivpat\nperhaps you have mistakenly named a patcher "
                       "file the same name as an object it contains. this is not permitted.\n"),
              std::string::npos)
        << all;
    // Only the inner load is refused: its box remains in the patcher, which opens and gets its
    // loadbang.
    EXPECT_NE(boxWithId(p, "obj-1"), nullptr);
    EXPECT_TRUE(banged(p));
}

TEST_F(Loader, UnknownClassNamesAreReportedOnTheBoxUnderConstruction)
{
    kivtest::PostCapture cap;
    // The null result alone would not tell the user which name failed, so the post must name it as
    // well.
    EXPECT_EQ(newload(gensym("ld_nosuchthing"), 0, nullptr), nullptr);
    bool seen = false;
    for (const auto &t : cap.texts())
        seen = seen || t.find("ld_nosuchthing: No such object") != std::string::npos;
    EXPECT_TRUE(seen);
    // A loaded class is made directly, whatever the case of its name.
    t_atom a;
    atom_setsym(&a, gensym("direct"));
    // Asked for as KIVLD_rec though registered as kivld_rec.
    auto *o = static_cast<t_object *>(newload(gensym("KIVLD_rec"), 1, &a));
    ASSERT_NE(o, nullptr);
    object_free(o);
}

TEST_F(Loader, SuspendedLoadsWaitForTheLastResume)
{
    // Suspended twice, so two resumes are needed before any loadbang goes out.
    loadbang_suspend();
    loadbang_suspend();
    t_object *a = open("ld_plain.kivpat");
    t_object *b = open("ld_host.kivpat");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The depth is still 1, so both patchers have to keep waiting although their loads ended long
    // ago.
    loadbang_resume();
    EXPECT_FALSE(banged(a));
    EXPECT_FALSE(banged(b));
    loadbang_resume();
    EXPECT_TRUE(banged(a));
    EXPECT_TRUE(banged(b));
}

TEST_F(Loader, FilesByNameOnTheSearchPath)
{
    // By name with arguments: padded like an abstraction's.
    t_atom given[2];
    atom_setsym(given, gensym("x"));
    atom_setlong(given + 1, 7);
    // The name has no extension; the file is found through the folder that SetUp put on the search
    // path.
    auto *byName = static_cast<t_object *>(nameload("ld_abs", 2, given, 0));
    ASSERT_NE(byName, nullptr);
    made.push_back(byName);
    auto a = arguments(byName);
    ASSERT_EQ(a.size(), 10u);
    // Opened by name with arguments, the file gets an instance number like an abstraction, where a
    // document would keep "#0".
    EXPECT_GE(atom_getlong(&a[0]), 1000);
    EXPECT_EQ(atom_getsym(&a[1]), gensym("x"));
    EXPECT_EQ(atom_getlong(&a[2]), 7);
    EXPECT_EQ(atom_getlong(&a[3]), 0);
    EXPECT_TRUE(banged(byName));
    // As a document: unreplaced arguments.
    auto *doc = static_cast<t_object *>(stringload("ld_plain"));
    ASSERT_NE(doc, nullptr);
    made.push_back(doc);
    a = arguments(doc);
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(atom_getsym(&a[0]), gensym("#0"));
    // Names nothing answers give nothing, quietly.
    kivtest::PostCapture cap;
    EXPECT_EQ(nameload("ld_nowhere", 0, nullptr, 0), nullptr);
    EXPECT_EQ(stringload("ld_nowhere"), nullptr);
    // Finding no file is an ordinary answer here, unlike fileload, which reports a file it cannot
    // open.
    EXPECT_TRUE(cap.texts().empty());
}

TEST_F(Loader, OneCopyOpensTheFileByFolderAndName)
{
    short path = 0;
    char fname[512] = "";
    ASSERT_EQ(path_frompathname((dir() + "/ld_plain.kivpat").c_str(), &path, fname), 0);
    // Takes the file name first and the folder id second, as fileload does.
    auto *p = static_cast<t_object *>(onecopy_fileload(fname, path));
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    EXPECT_EQ(object_classname(p), gensym("jpatcher"));
    EXPECT_EQ(reinterpret_cast<t_jpatcher *>(p)->filename, gensym("ld_plain.kivpat"));
    EXPECT_TRUE(banged(p));
    // Broken or missing files open nothing.
    kivtest::PostCapture cap;
    EXPECT_EQ(onecopy_fileload("ld_bad.kivpat", path), nullptr);
    EXPECT_EQ(onecopy_fileload("ld_missing.kivpat", path), nullptr);
}

TEST_F(Loader, StartupFilesLoadWithTheKivObjectBehindTheirCommentMarker)
{
    symbol *slashes = gensym("//");
    // The binding of this symbol is shared by everything, so it is noted here; startupfile must
    // leave it as it was, after a load that fails just as after one that succeeds.
    t_object *before = slashes->thing;
    short path = 0;
    char fname[512] = "";
    ASSERT_EQ(path_frompathname((dir() + "/ld_plain.kivpat").c_str(), &path, fname), 0);
    // The answer is only 1 or 0 and not the patcher, so there is nothing to add to made.
    EXPECT_EQ(startupfile(fname, path, LOADER_TYPE_JSON), 1);
    EXPECT_EQ(slashes->thing, before);
    kivtest::PostCapture cap;
    EXPECT_EQ(startupfile("ld_missing.kivpat", path, LOADER_TYPE_JSON), 0);
    EXPECT_EQ(slashes->thing, before);
}

TEST_F(Loader, CommandLineDropsTellWhetherAPatcherCameOfIt)
{
    struct Case {
        const char *file;
        bool patcher;
    } cases[] = {{"ld_plain.kivpat", true}, {"ld_bad.kivpat", false}, {"ld_notes.txt", false}};
    for (const Case &c : cases) {
        kivtest::PostCapture cap;
        short path = 0;
        char fname[512] = "";
        ASSERT_EQ(path_frompathname((dir() + "/" + c.file).c_str(), &path, fname), 0);
        auto r = kiv::loader::drop(fname, path);
        // The type is that of a patcher document in all three cases, also for broken or plain
        // text. Whether a patcher was made shows only in object, which is null when the load
        // failed.
        EXPECT_TRUE(kiv::loader::isPatcherDocumentType(r.type)) << c.file;
        EXPECT_EQ(r.object != nullptr, c.patcher) << c.file;
        if (r.object)
            made.push_back(static_cast<t_object *>(r.object));
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
