// Preferences on the kiv object's class and the preference file: definition
// and re-binding, access by name, the setters' ranges, and the file's
// save/restore cycle with unknown, retired and malformed content.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "core/app/preferences_internal.h"
#include "core/files/replacefile_internal.h"
#include "kiv/charset.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/legacyfonts.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/qelem.h"
#include "kiv/reveal.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/workers.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

using kiv::objsys::as_method;

// The texts of the errors among what was posted.
std::vector<std::string> errorTexts(const kivtest::PostCapture &cap)
{
    std::vector<std::string> errors;
    for (const auto &l : cap.lines())
        if (l.kind == POSTKIND_ERROR)
            errors.push_back(l.text);
    return errors;
}

// Filled by client, a plain function without access to the fixture, so the list is global. SetUp
// empties it before each test, and a test that counts events relies on that.
std::vector<std::pair<long, long>> g_events;
void client(long event, long value) { g_events.emplace_back(event, value); }

// Each test starts with no preference file, no damaged copy and a reset preference module.
// Scheduler and timer settings live outside that module, so SetUp notes them and TearDown puts
// them back; a test may therefore change them freely.
struct Preferences : ::testing::Test {
    t_object *kiv = nullptr;
    fs::path folder;
    double slop = 0, interval = 0;
    long poll = 0;

    void SetUp() override
    {
        // Must come first: the path asked for below and the folder built from tempHome are meant
        // to lie in the test's own home.
        kivtest::isolateHome();
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        ASSERT_EQ(m_obj_init(), gensym("rvx"));
        // Start-up has made these before the preference file is read.
        jsonreader_initclass();
        jsonwriter_initclass();
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        short path = 0;
        // The folder has to exist from here on, because writeFile opens a plain stream and a
        // stream makes no directories.
        ASSERT_EQ(preferences_path(nullptr, 1, &path), 0);
        folder = fs::path(kivtest::tempHome()) / ".config" / "Orvanel";
        // remove_all rather than remove, because one test puts a folder with content in the file's
        // place.
        fs::remove_all(file());
        fs::remove(damaged());
        kiv::prefs::reset();
        g_events.clear();
        // An argument of -1 asks for the current value without setting it; the tests read the slop
        // and the poll throttle the same way.
        slop = sched_setslop(nullptr, -1);
        poll = sched_setpollthrottle(-1, nullptr);
        interval = systimer_getinterval();
    }
    void TearDown() override
    {
        kiv::prefs::reset();
        fs::remove_all(file());
        fs::remove(damaged());
        sched_setslop(nullptr, slop);
        sched_setpollthrottle(poll, nullptr);
        systimer_setinterval(interval);
        // SetUp does not note this setting, so it is put to a fixed 2 here; the range test leaves
        // it at 9.
        object_attr_setlong(kiv, gensym("eventinterval"), 2);
        preferences_defaults();
    }
    fs::path file() const { return folder / "kivpreferences.kivpref"; }
    fs::path damaged() const { return folder / "kivpreferences.kivpref.damaged"; }
    // The stream is a temporary that is closed at the end of the statement, so the whole text is
    // on disk before a following start reads it. Zero bytes inside the string are written too.
    void writeFile(const std::string &text) const { std::ofstream(file()) << text; }
    // Gives an empty string when the file cannot be opened, so it can also be used in failure
    // messages.
    std::string readFile() const
    {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Keeps the read dictionary alive for one check.
struct Saved {
    // The destructor frees outer. prefs lies inside outer and has no separate owner, so it must
    // not be freed or used after the Saved is gone.
    t_dictionary *outer = nullptr;
    t_dictionary *prefs = nullptr;
    Saved()
    {
        // Without a readable file, or without a "preferences" dictionary in it, prefs stays null;
        // has then answers false and getlong -999 instead of failing.
        if (preferences_readdictionary("kivpreferences.kivpref", &outer) == 0 && outer) {
            t_object *inner = nullptr;
            dictionary_getdictionary(outer, gensym("preferences"), &inner);
            prefs = reinterpret_cast<t_dictionary *>(inner);
        }
    }
    ~Saved()
    {
        if (outer)
            object_free(outer);
    }
    bool has(const char *k) const { return prefs && dictionary_hasentry(prefs, gensym(k)); }
    t_atom_long getlong(const char *k) const
    {
        // Stands for "not found": no file, no dictionary or no such key all leave it as it is. A
        // test value must therefore not be -999.
        t_atom_long v = -999;
        if (prefs)
            dictionary_getlong(prefs, gensym(k), &v);
        return v;
    }
};

// One full cycle: values are set by message and by name, saved at shut-down, moved away from in
// memory, and then expected back from the file at the next start.
TEST_F(Preferences, SetByMessageSavedAtShutdownAndRestoredAtNextStart)
{
    ASSERT_GT(preferences_addclient(client), 0);
    // Set through the kiv object's messages and by name.
    typedmess(kiv, gensym("setslop"), 1, [] {
        // Static because its address is returned from the lambda and read by typedmess after the
        // lambda has ended.
        static t_atom a;
        atom_setfloat(&a, 30.0);
        return &a;
    }());
    t_atom one;
    atom_setlong(&one, 1);
    // The message is called preempt, but its value is saved under the key overdrive and shows in
    // g_kiv_wantpreempt after the restore.
    typedmess(kiv, gensym("preempt"), 1, &one);
    ASSERT_EQ(preferences_setsym("default_fontname", gensym("Courier")), KERNEL_ERR_NONE);
    ASSERT_EQ(preferences_setchar("segpatchcords", 1), KERNEL_ERR_NONE);
    ASSERT_EQ(preferences_setfloat("default_fontsize", 14.0f), KERNEL_ERR_NONE);

    preferences_shutdown();
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(t_atom_long(preferences_getatomforkey(gensym("setslop"), &one)), -1) << "nothing kept after shut-down";
    // The settled file's name does not match this search, because its only dot comes before
    // "kivpref" and not before "kivpreferences". A match would be a leftover dot-file from the
    // write.
    for (const auto &e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".kivpreferences"), std::string::npos) << "no temporary left";
    {
        // In a block of its own, so the read dictionary is freed before the next start reads the
        // file again.
        Saved s;
        ASSERT_NE(s.prefs, nullptr) << readFile();
        EXPECT_EQ(s.getlong("setslop"), 30);
        EXPECT_EQ(s.getlong("overdrive"), 1);
        EXPECT_TRUE(s.has("autofixwidth")) << "saved even when equal to its initial value";
    }

    // The next run starts from the defaults.
    kiv_setoverdrive(0);
    // Slop goes to 25 and overdrive to 0, unlike the 30 and 1 that were saved, so the checks after
    // the start can succeed only through the file.
    sched_setslop(nullptr, 25.0);
    preferences_defaults();
    preferences_setchar("segpatchcords", 0);
    ASSERT_EQ(preferences_getsym("default_fontname"), gensym("Arial"));

    preferences_startup();
    EXPECT_DOUBLE_EQ(sched_setslop(nullptr, -1), 30.0);
    EXPECT_EQ(g_kiv_wantpreempt, 1);
    EXPECT_EQ(preferences_getsym("default_fontname"), gensym("Courier"));
    EXPECT_EQ(preferences_getchar("segpatchcords"), 1);
    EXPECT_FLOAT_EQ(preferences_getfloat("default_fontsize"), 14.0f);
    // Overdrive is not among the settings SetUp notes, so it is switched off here for the tests
    // that follow.
    kiv_setoverdrive(0);

    // One shut-down and one start give exactly two events, 2 and then 1, and both carry the path
    // number of the preferences folder as their value.
    ASSERT_EQ(g_events.size(), 2u);
    short path = 0;
    preferences_path(nullptr, 1, &path);
    EXPECT_EQ(g_events[0], std::make_pair(2L, long(path)));
    EXPECT_EQ(g_events[1], std::make_pair(1L, long(path)));
}

TEST_F(Preferences, UnknownKeysAreKeptAsTheyAreAndRetiredKeysDropped)
{
    // Four kinds of key in one file: mystery, nested and pair are unknown and must survive;
    // politeautocompletion, fallback_fontname and setmixerasyncmode are retired; quitting is an
    // attribute of the kiv object but no preference; setpollthrottle is defined and gets applied.
    writeFile(R"({"preferences": {"mystery": 3, "nested": {"a": [1, 2]}, "pair": [4, 5], "politeautocompletion": 1, "fallback_fontname": "Old",
                "setmixerasyncmode": 1, "quitting": 1, "setpollthrottle": 33}})");
    preferences_startup();
    EXPECT_EQ(sched_setpollthrottle(-1, nullptr), 33) << "a defined preference is applied";
    EXPECT_EQ(object_attr_get(kiv, gensym("mystery")), nullptr) << "an unknown key is not sent to the kiv object";
    // The file says 1, yet the attribute stays 0: having an attribute of that name on the kiv
    // object is not enough for a key to be applied.
    EXPECT_EQ(object_attr_getchar(kiv, gensym("quitting")), 0) << "not a preference";
    t_atom a;
    ASSERT_EQ(preferences_getatomforkey(gensym("mystery"), &a), KERNEL_ERR_NONE);
    EXPECT_EQ(atom_getlong(&a), 3);

    ASSERT_EQ(preferences_savenow(), 0);
    Saved s;
    EXPECT_EQ(s.getlong("mystery"), 3) << readFile();
    // The kind of each value must survive as well as its key: a dictionary comes back as a
    // dictionary and a list as an atom array.
    EXPECT_TRUE(dictionary_entryisdictionary(s.prefs, gensym("nested"))) << readFile();
    EXPECT_TRUE(dictionary_entryisatomarray(s.prefs, gensym("pair"))) << readFile();
    for (const char *gone : {"politeautocompletion", "fallback_fontname", "setmixerasyncmode"})
        EXPECT_FALSE(s.has(gone)) << gone;
}

// An unknown array of arrays is kept whole, not sharing its inner arrays
// with the file's dictionary, which is freed once read.
TEST_F(Preferences, UnknownArraysOfArraysSurviveEveryReadAndSave)
{
    writeFile(R"({"preferences": {"grid": [[1, 2], [3]], "nested": {"a": [4, 5]}, "after": [6, 7]}})");
    std::string saves[2];
    // The second round reads what the first one saved, so damage that shows up only on re-reading
    // the program's own output is caught. Both texts are kept and checked after the loop.
    for (std::string &saved : saves) {
        preferences_startup();
        ASSERT_EQ(preferences_savenow(), 0);
        saved = readFile();
    }
    for (const std::string &saved : saves) {
        // The search depends on the exact spacing the writer uses around colons and brackets; a
        // change in its layout breaks these checks without any value being lost.
        EXPECT_NE(saved.find("\"grid\" : [ [ 1, 2 ], [ 3 ] ]"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"a\" : [ 4, 5 ]"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"after\" : [ 6, 7 ]"), std::string::npos) << saved;
    }
}

// A text of several words is one value: it must come back as it was
// written, not quoted once more at every save.
TEST_F(Preferences, ATextOfSeveralWordsReadsBackAsItWasSaved)
{
    writeFile(R"({"preferences": {"default_fontname": "Times New Roman"}})");
    // Round 0 reads the hand-written text and round 1 the saved one. Quotes added while saving
    // would show in round 1.
    for (int round = 0; round < 2; ++round) {
        preferences_startup();
        EXPECT_EQ(preferences_getsym("default_fontname"), gensym("Times New Roman")) << round;
        ASSERT_EQ(preferences_savenow(), 0);
        Saved s;
        symbol *v = nullptr;
        ASSERT_NE(s.prefs, nullptr);
        dictionary_getsym(s.prefs, gensym("default_fontname"), &v);
        EXPECT_EQ(v, gensym("Times New Roman")) << readFile();
    }
}

// Storage behind the late-defined preference. late_set writes it and late_get reads it, so the
// test can see a delivered value without asking the preference module.
t_atom_long g_delivered = 0;
int g_deliveries = 0;
t_atom_long late_set(void *, void *, long ac, t_atom *av)
{
    // A call without atoms is not counted, so g_deliveries tells how often a real value arrived.
    if (ac > 0 && av) {
        g_delivered = atom_getlong(av);
        ++g_deliveries;
    }
    return 0;
}
t_atom_long late_get(void *, void *, long *ac, t_atom **av)
{
    // A caller that brings no atoms gets one newly allocated atom. No pointer to it is kept here,
    // so freeing it is up to the caller.
    if (!*ac || !*av)
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    *ac = 1;
    atom_setlong(*av, g_delivered);
    return 0;
}

TEST_F(Preferences, ALaterDefinitionReceivesTheKeptValueOnce)
{
    writeFile(R"({"preferences": {"latecomer_pref": 7}})");
    // No preference of this name is defined yet, so the 7 can only be kept for later at this
    // point.
    preferences_startup();
    // Zeroed after the start and before the definition, so the count covers deliveries made by
    // preferences_define alone.
    g_deliveries = 0;
    t_object *attr = preferences_define("latecomer_pref", "long", "Late Comer", nullptr, "Testing", 0,
                                        as_method(late_get), as_method(late_set), 0);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(g_delivered, 7);
    EXPECT_EQ(g_deliveries, 1);
    EXPECT_EQ(preferences_getlong("latecomer_pref"), 7);
    // Defining it again keeps one attribute and its value.
    EXPECT_EQ(preferences_define("latecomer_pref", "long", "Late Comer", nullptr, "Testing", 0,
                                 as_method(late_get), as_method(late_set), 0),
              attr);
    EXPECT_EQ(preferences_getlong("latecomer_pref"), 7);
    // The label of several words stays one symbol.
    long ac = 0;
    // A count of 0 and a null pointer ask the call to allocate the atoms, hence the sysmem_freeptr
    // once the label has been checked.
    t_atom *av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(g_kiv_class, gensym("latecomer_pref"), gensym("label"), &ac, &av),
              KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(atom_getsym(av)->name, "Late Comer");
    sysmem_freeptr(av);

    // The kept value is still 7 from the file, while the module now holds 9. The save has to ask
    // the module's getter.
    preferences_setlong("latecomer_pref", 9);
    ASSERT_EQ(preferences_savenow(), 0);
    Saved s;
    EXPECT_EQ(s.getlong("latecomer_pref"), 9) << "the module's value, not the kept one";
}

TEST_F(Preferences, DefaultsAppliedOnlyWhenTheFileCannotBeRestored)
{
    struct Case {
        const char *content; // null: no file
        bool defaultsApplied;
    } cases[] = {
        {nullptr, true},
        {"{ not json", true},
        {R"({"other": {}})", true},
        {R"({"preferences": {}})", false},
    };
    // Courier is set before each start as a marker: Arial afterwards means the defaults were
    // applied, Courier means the setting was left alone. An empty "preferences" dictionary counts
    // as restored, so the last case keeps Courier; a file with only another key does not.
    for (const Case &c : cases) {
        // Clears what the round before left, which is also what makes the first case run with no
        // file at all.
        fs::remove_all(file());
        if (c.content)
            writeFile(c.content);
        preferences_setsym("default_fontname", gensym("Courier"));
        preferences_startup();
        EXPECT_EQ(preferences_getsym("default_fontname"), gensym(c.defaultsApplied ? "Arial" : "Courier"))
            << (c.content ? c.content : "(no file)");
    }
}

TEST_F(Preferences, GetAtomForKeyAnswersTheFileValueNotTheCurrentOne)
{
    writeFile(R"({"preferences": {"export_dpi": 150}})");
    preferences_startup();
    EXPECT_EQ(preferences_getlong("export_dpi"), 150);
    // From here the two differ: the current value is 300, while the kept file value stays 150, and
    // preferences_getatomforkey must answer the latter.
    preferences_setlong("export_dpi", 300);
    t_atom a;
    ASSERT_EQ(preferences_getatomforkey(gensym("export_dpi"), &a), KERNEL_ERR_NONE);
    EXPECT_EQ(atom_getlong(&a), 150);
    EXPECT_NE(preferences_getatomforkey(gensym("not_there"), &a), KERNEL_ERR_NONE);
}

TEST_F(Preferences, AFailedWriteKeepsTheOldFileAndClientsAreToldItFailed)
{
    // A folder in the file's place cannot be replaced.
    fs::create_directories(file() / "inside");
    // Nor is it taken for a damaged file and moved.
    preferences_startup();
    EXPECT_FALSE(fs::exists(folder / "kivpreferences.kivpref.damaged"));
    // Registered after the start, so the single event counted below can come only from the failed
    // save.
    preferences_addclient(client);
    kivtest::PostCapture cap;
    short err = preferences_savenow();
    EXPECT_NE(err, 0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].first, PREFERENCES_EVENT_SAVEFAILED);
    EXPECT_EQ(g_events[0].second, long(err));
    // The inner folder is still there, so the attempt neither removed nor emptied what stood in
    // the file's place.
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    bool posted = false;
    for (const std::string &t : cap.texts())
        posted |= t.find("writing kivpreferences.kivpref") != std::string::npos;
    EXPECT_TRUE(posted);
    for (const auto &e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".kivpreferences"), std::string::npos) << "no temporary left";
    fs::remove_all(file());

    // The first removal finds the client and answers 0; the second finds none and answers -1.
    EXPECT_EQ(preferences_removeclient(client), 0);
    EXPECT_EQ(preferences_removeclient(client), -1);
}

// What a cut or damaged preference text still holds whole.
TEST(PreferenceRecovery, TheWholeElementsOfACutTextAreKeptClosed)
{
    // An element counts as whole once something after it proves its end. In the first case the
    // comma after 1 proves the 1, but the text stops right after 2, which might have been the
    // start of 25, so [1, 2 becomes [1]. A key without a value is dropped, and open brackets are
    // closed.
    struct Case {
        const char *text, *kept;
    } cases[] = {
        {R"({"a": 1, "b": [1, 2)", R"({"a": 1, "b": [1]})"},
        {R"({"a": {"x": 1}, "b")", R"({"a": {"x": 1}})"},
        {R"({"a": [1, 2]], "b": 3})", R"({"a": [1, 2]})"},
        {R"({"a": "x,y)", ""},
        {R"({"a": "q\",", "b)", R"({"a": "q\","})"},
        {"not json", ""},
        {R"({"a": 1} trailing)", R"({"a": 1})"},
    };
    // The other cases mark the limits. A bracket that does not match ends the kept part, as with
    // the second ] after [1, 2]. A comma or an escaped quote inside a string ends nothing, so "x,y
    // without its closing quote leaves an empty result. Text after the closed outer value is
    // dropped.
    for (const Case &c : cases)
        EXPECT_EQ(kiv::prefs::closedPrefix(c.text), c.kept) << c.text;
}

// An unreadable preference file is not written over with defaults: it is
// set aside (one generation), what was whole in it stays in force, and one
// console error names the file and says what happened.
TEST_F(Preferences, AnUnreadableFileIsSetAsideAndWhatWasWholeIsKept)
{
    // Hides the fixture's member function of the same name; within this test damaged is a path,
    // not a call.
    const fs::path damaged = folder / "kivpreferences.kivpref.damaged";
    struct Case {
        // A std::string and not a C string: the second case holds zero bytes and is built with its
        // length of 15, whereas a C string would end after two bytes.
        std::string content;
        bool kept; // "mystery" survives
        const char *outcome;
    } cases[] = {
        {R"({"preferences": {"mystery": 3, "setpollthrottle": 33, "cut": [1, 2)", true, "what was readable is kept"},
        {std::string("\xff\xfe\x00\xd8\x00\x01garbage\x80\x81", 15), false, "back to their defaults"},
        {"{ not json", false, "back to their defaults"},
    };
    for (const Case &c : cases) {
        // Without this, a mystery kept from the first case could still be found in the second one,
        // where nothing should survive.
        kiv::prefs::reset();
        fs::remove(damaged);
        // Gives each case an existing damaged file, so the later comparison proves that it is
        // replaced and not merely created.
        std::ofstream(damaged) << "an older generation";
        writeFile(c.content);
        kivtest::PostCapture cap;
        preferences_startup();
        const std::vector<std::string> errors = errorTexts(cap);
        // Several errors may be posted as long as each names the file, but exactly one may be the
        // message about setting it aside.
        int named = 0;
        for (const std::string &e : errors) {
            EXPECT_NE(e.find("kivpreferences.kivpref"), std::string::npos) << "every error names the file: " << e;
            if (e.find("kept as kivpreferences.kivpref.damaged") != std::string::npos) {
                ++named;
                EXPECT_NE(e.find(c.outcome), std::string::npos) << e;
            }
        }
        EXPECT_EQ(named, 1) << c.content;
        // Text that is no encoding at all (an unpaired UTF-16 surrogate).
        const bool garbage = c.content[0] == '\xff';
        // Compares whole texts, not parts of them. The case starting with byte 0xFF is the one
        // that must post this, once; the other two fail as JSON and not as an encoding.
        EXPECT_EQ(std::count(errors.begin(), errors.end(),
                             "charset: error -1 converting character encodings of kivpreferences.kivpref"),
                  garbage ? 1 : 0);
        EXPECT_EQ(kivtest::readFile(damaged.string()), c.content) << "set aside, replacing the older one";
        t_atom a;
        EXPECT_EQ(preferences_getatomforkey(gensym("mystery"), &a) == KERNEL_ERR_NONE, c.kept) << c.content;
        if (c.kept)
            EXPECT_EQ(sched_setpollthrottle(-1, nullptr), 33);

        // After the file was moved away, the save must make a new readable one. It holds mystery
        // as 3 if that was kept; otherwise the lookup misses and gives -999.
        ASSERT_EQ(preferences_savenow(), 0);
        Saved saved;
        ASSERT_NE(saved.prefs, nullptr) << readFile();
        EXPECT_EQ(saved.getlong("mystery"), c.kept ? 3 : -999) << readFile();
        EXPECT_EQ(kivtest::readFile(damaged.string()), c.content) << "a save leaves the damaged file alone";
    }
    fs::remove(damaged);
}

// A cut file holding bytes that are not UTF-8: the keys kept from it are its
// bytes as they are, as the kept file is read again, so they are the same
// keys then (never a decoding of them), whatever the cut-off rest looked
// like.
TEST_F(Preferences, KeysKeptFromACutEightBitFileAreTheKeysItIsReadWithAgain)
{
    const std::string key = "\xE0mystery";
    // The key as it would look if its first byte had been taken for Mac Roman and written out as
    // UTF-8: one byte turned into three. It must not turn up in a saved file.
    const std::string asMacRoman = "\xE2\x80\xA1mystery";
    // Ends inside the last array, so the file is no valid JSON and its first two values must come
    // from the recovery.
    const std::string cut = "{\"preferences\": {\"\xE0mystery\": 3, \"setpollthrottle\": 33, \"cut\": [1, 2";
    // The second one's cut-off rest has a zero byte that makes the whole file
    // look like UTF-16.
    std::string odd = cut + ", {\"x\": \"S";
    // Brings the length to an odd number, so the zero byte added next lands at an odd offset, the
    // high half of a little-endian 16-bit unit whose low half is an S. With 81 bytes, for example,
    // the zero goes to offset 81 and pairs with the S at offset 80.
    if (odd.size() % 2 == 0)
        odd += 'S';
    odd += '\0';
    // Forty more bytes keep the total even, as a text of 16-bit units needs.
    odd += std::string(40, ' ');
    // Checks the test's own premise: if the detection no longer took this text for UTF-16, the
    // second content would prove nothing beyond the first.
    ASSERT_EQ(charset_whichencoding(odd.data(), long(odd.size()), nullptr), gensym("utf-16le"));
    for (const std::string &content : {cut, odd}) {
        writeFile(content);
        // Run 0 recovers the key from the cut file; run 1 reads the file that run 0 saved. The key
        // must have the same bytes both times.
        for (int run = 0; run < 2; ++run) {
            // Empties the module so that run 1 gets its value from the saved file and not from
            // what run 0 left in memory.
            kiv::prefs::reset();
            preferences_startup();
            t_atom a;
            ASSERT_EQ(preferences_getatomforkey(gensym(key.c_str()), &a), KERNEL_ERR_NONE) << "run " << run;
            EXPECT_EQ(atom_getlong(&a), 3);
            ASSERT_EQ(preferences_savenow(), 0);
            const std::string saved = readFile();
            EXPECT_EQ(saved.find(asMacRoman), std::string::npos) << saved;
            EXPECT_NE(saved.find(key), std::string::npos) << saved;
        }
    }
}

// The text preference files (MIDI settings) likewise.
TEST_F(Preferences, AnUnreadableTextPreferenceFileIsSetAside)
{
    // The length is given because the bytes include zeros, at which a plain literal would be cut.
    const std::string bytes("\xff\xfe\x00\xd8\x00\x01", 6);
    const fs::path text = folder / "midi@test.txt";
    std::ofstream(text, std::ios::binary) << bytes;
    kivtest::PostCapture cap;
    EXPECT_EQ(textpreferences_read("midi@test.txt", 0, 0), 0);
    std::vector<std::string> texts = cap.texts();
    // The order matters too: first the failed conversion, then what became of the file.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "charset: error -1 converting character encodings of midi@test.txt");
    EXPECT_EQ(texts[1], "midi@test.txt could not be read: kept as midi@test.txt.damaged, its settings are back to "
                        "their defaults");
    EXPECT_FALSE(fs::exists(text));
    EXPECT_EQ(kivtest::readFile(text.string() + ".damaged"), bytes);
    // TearDown knows only the files of kivpreferences.kivpref, so this one has to be removed here.
    fs::remove(text.string() + ".damaged");
}

TEST_F(Preferences, AValueLongerThanASymbolHoldsIsNotCutSilently)
{
    // The first key is itself called "long", which is why the message below speaks of the value of
    // long. Its 40000 bytes exceed the limit of 32767; "short" fits and must post nothing, so
    // exactly one error is expected.
    writeFile(R"({"preferences": {"long": ")" + std::string(40000, 'x') + R"(", "short": "y"}})");
    kivtest::PostCapture cap;
    preferences_startup();
    const std::vector<std::string> errors = errorTexts(cap);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "kivpreferences.kivpref: the value of long is longer than 32767 bytes: it is kept cut to that "
                         "length");
}

// The preferences folder cannot be made where the configuration folder is
// meant to be. Permissions do not stop root, who runs the tests: a regular
// file in the folder's path stops everyone (ENOTDIR).
TEST_F(Preferences, AFolderThatCannotBeMadeIsReportedAsAFailedWrite)
{
    const fs::path blocker = fs::path(kivtest::tempHome()) / "notafolder";
    std::ofstream(blocker) << "x";
    // Copied into a string because the setenv below may invalidate the pointer from getenv. The
    // variable must be set at this point, as a string cannot be built from a null pointer.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    // The configuration folder now lies below a regular file, so no directory can be made there,
    // whatever rights the user has.
    setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);
    preferences_addclient(client);
    kivtest::PostCapture cap;
    const short err = preferences_savenow();
    // Put back right after the save and before the checks, so a failing ASSERT, which leaves the
    // test at once, does not leave the variable changed for later tests.
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    EXPECT_NE(err, 0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].first, PREFERENCES_EVENT_SAVEFAILED);
    std::vector<std::string> texts = cap.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "error " + std::to_string(err) + " writing kivpreferences.kivpref");
    preferences_removeclient(client);
    fs::remove(blocker);
}

// Looks the kiv object up itself: the table below holds plain function pointers, which have no
// access to the fixture's member.
double eventInterval() { return double(object_attr_getlong(gensym("kiv")->thing, gensym("eventinterval"))); }

TEST_F(Preferences, SettersKeepToTheRangesOfTheKivObjectsMessages)
{
    // Each row sets a value by name and states what must be in force afterwards. For setinterval,
    // 0.25 is raised to 1, 50 is lowered to 20 and 5 stays, so the range runs from 1 to 20; the
    // other rows show a lower limit of 1.
    struct Case {
        const char *name;
        double value;
        double expected;
        // Reads the setting from where it is in force. The lambdas capture nothing, so they
        // convert to this plain pointer type.
        double (*read)();
    } cases[] = {
        {"seteventinterval", 0, 1, eventInterval},
        {"seteventinterval", -5, 1, eventInterval},
        {"seteventinterval", 9, 9, eventInterval},
        {"setinterval", 0.25, 1, [] { return systimer_getinterval(); }},
        {"setinterval", 50, 20, [] { return systimer_getinterval(); }},
        {"setinterval", 5, 5, [] { return systimer_getinterval(); }},
        {"setslop", -3, 1, [] { return sched_setslop(nullptr, -1); }},
        {"setpollthrottle", 0, 1, [] { return double(sched_setpollthrottle(-1, nullptr)); }},
        {"setpollthrottle", 12, 12, [] { return double(sched_setpollthrottle(-1, nullptr)); }},
    };
    for (const Case &c : cases) {
        t_atom a;
        // A float atom serves every row, including the settings held as whole numbers.
        atom_setfloat(&a, c.value);
        ASSERT_EQ(preferences_setatoms(c.name, 1, &a), KERNEL_ERR_NONE) << c.name;
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.name << " " << c.value;
        // The preference must report the limited value too, not the one that was asked for.
        EXPECT_DOUBLE_EQ(double(preferences_getfloat(c.name)), c.expected) << c.name;
    }

    double x = 0, y = 0;
    jpatcher_getdefaultgridsize(&x, &y);
    // The grid size has an x and a y; a single number is expected to change neither of them.
    preferences_setfloat("gridsizedefault", 40.0f);
    double x2 = 0, y2 = 0;
    jpatcher_getdefaultgridsize(&x2, &y2);
    EXPECT_EQ(x2, x);
    EXPECT_EQ(y2, y);

    // An unknown name is an ordinary answer and no crash: setting gives -1, reading a number 0 and
    // reading a symbol null.
    EXPECT_EQ(preferences_setlong("no_such_pref", 1), -1);
    EXPECT_EQ(preferences_getlong("no_such_pref"), 0);
    EXPECT_EQ(preferences_getsym("no_such_pref"), nullptr);
}

// The scheduler interval is saved as the one the timer runs at (1 ms while
// none was set, never 0), so it reads back as it was saved.
TEST_F(Preferences, TheSchedulerIntervalReadsBackAsSaved)
{
    const double running = systimer_getinterval();
    EXPECT_GE(running, 1.0);
    preferences_shutdown();
    // Declared outside the block because it is compared again after the dictionary has been freed.
    double saved = -1;
    {
        Saved s;
        ASSERT_NE(s.prefs, nullptr) << readFile();
        ASSERT_EQ(dictionary_getfloat(s.prefs, gensym("setinterval"), &saved), KERNEL_ERR_NONE) << readFile();
    }
    EXPECT_DOUBLE_EQ(saved, running);
    preferences_defaults();
    preferences_startup();
    EXPECT_DOUBLE_EQ(systimer_getinterval(), saved);
}

// The start value of -100 means "not called"; the test stores 1.
int g_notified = -100;
void notifier(t_object *, int v) { g_notified = v; }

TEST_F(Preferences, OptionsWriteTheirByteAndTellTheirNotifier)
{
    // Static because the options are attributes of the kiv object's class and read and write these
    // bytes directly; the class outlives the test, so the bytes must too.
    static char quiet = 0, loud = 0;
    ASSERT_NE(preferences_defineoption("test_quiet_option", "Quiet Option", "Testing", &quiet, nullptr, 0), nullptr);
    ASSERT_NE(preferences_defineoption("test_loud_option", "Loud", "Testing", &loud, as_method(notifier), 0),
              nullptr);
    // A second definition with the same name must give back the attribute the class already has,
    // not a new one.
    t_object *again = preferences_defineoption("test_quiet_option", "Quiet Option", "Testing", &quiet, nullptr, 0);
    EXPECT_EQ(again, class_attr_get(g_kiv_class, gensym("test_quiet_option")));

    preferences_setchar("test_quiet_option", 1);
    EXPECT_EQ(quiet, 1);
    EXPECT_EQ(preferences_getchar("test_quiet_option"), 1);
    // Set back after the definitions, so the check below sees the call made by the change of value
    // and nothing earlier.
    g_notified = -100;
    // 0x101 is 257 and its low byte is 1; the notifier must be given the stored 1, not 257.
    preferences_setlong("test_loud_option", 0x101); // the low byte is stored
    EXPECT_EQ(loud, 1);
    EXPECT_EQ(g_notified, 1);
    // Written past the preference on purpose: the next read must see 0, so no copy of the value is
    // held elsewhere.
    quiet = 0;
    EXPECT_EQ(preferences_getchar("test_quiet_option"), 0) << "read from the byte";
}

} // namespace

namespace {

// The real program restores the file at start-up and writes it back at
// shut-down. Enabled once the start-up and shut-down steps call
// preferences_preload, preferences_startup and preferences_shutdown.
TEST(PreferencesRun, TheProgramRestoresAndWritesBackItsPreferenceFile)
{
    fs::path folder = fs::path(kivtest::tempHome()) / ".config" / "Orvanel";
    // This test does not use the fixture, so it has to make the folder before writing into it.
    fs::create_directories(folder);
    fs::path file = folder / "kivpreferences.kivpref";
    std::ofstream(file) << R"({"preferences": {"mystery": 3, "setpollthrottle": 33, "politeautocompletion": 1}})";
    // The second run reads the file the first one wrote, so the unknown key has to survive the
    // program's own output as well.
    for (int run = 0; run < 2; ++run) {
        kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100"}, 20000);
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        // The text written above has no space before the colon. Finding one shows that the program
        // rewrote the file and did not just leave it.
        EXPECT_NE(text.find("\"mystery\" : 3"), std::string::npos) << text;
        EXPECT_NE(text.find("\"setpollthrottle\" : 33"), std::string::npos) << text;
        EXPECT_EQ(text.find("politeautocompletion"), std::string::npos) << text;
        EXPECT_NE(text.find("\"default_fontname\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"translation\" : \"English (en)\""), std::string::npos) << text;
    }
    fs::remove(file);
}

// Every start and quit saves the preference files; when nothing changed the
// files are left as they are (not replaced, not synced), which needs the
// same bytes from runs whose tables lie at other addresses.
TEST(PreferencesRun, UnchangedPreferenceFilesAreLeftAlone)
{
    fs::path folder = fs::path(kivtest::tempHome()) / ".config" / "Orvanel";
    fs::create_directories(folder);
    const fs::path files[] = {folder / "kivpreferences.kivpref", folder / "translation.kivpref"};
    // Both files go, so no translation file is left over from before and the runs start from a
    // known state.
    for (const fs::path &f : files)
        fs::remove(f);
    // Keys no module of a headless run defines (a window's, say) are kept
    // in the order they were read.
    std::ofstream(files[0]) << R"({"preferences": {"zeta_rect": [1, 2], "alpha_rect": [3, 4], "mu_color": [0.5, 0.5],
        "kappa_tab": -1, "omega_font": "Arial", "beta_show": 1, "gamma_size": 12.0, "delta_time": 200}})";
    // The file's identity and modification time together.
    auto inode = [](const fs::path &f) {
        struct stat st {};
        // An empty string means there is no file. The loop below rejects it, so two missing files
        // cannot pass as unchanged.
        if (::stat(f.c_str(), &st) != 0)
            return std::string();
        // A replaced file normally has another inode number and one rewritten in place another
        // time. Inode numbers can be used again, so neither is enough alone.
        return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    };
    // The first run writes the preferences, the second the translation
    // chosen in them; from then on nothing changes.
    std::string settled[2];
    for (int run = 0; run < 4; ++run) {
        kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=0"}, 20000);
        ASSERT_EQ(r.status, 0) << r.err;
        // Run 0 is not looked at, run 1 records the state of both files, and runs 2 and 3 are
        // compared with it.
        for (int i = 0; i < 2 && run >= 1; ++i) {
            ASSERT_NE(inode(files[i]), "") << files[i];
            if (run == 1)
                settled[i] = inode(files[i]);
            else
                EXPECT_EQ(inode(files[i]), settled[i]) << files[i] << " replaced at run " << run;
        }
    }
    for (const fs::path &f : files)
        fs::remove(f);
}

} // namespace

namespace {

// The restore and save routines on an object other than the kiv object
// (as the object defaults use them).
struct Thing {
    // Must stay the first member: the pointer from object_alloc is used both as a Thing and,
    // through &x->ob, as a t_object.
    t_object ob;
    void *obex;
    t_atom_long size;
    t_atom_long unsaved;
};

t_class *thingClass()
{
    // The class is registered once, on the first call; later calls return the same pointer.
    static t_class *c = [] {
        t_class *k = class_new("prefs_test_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        // Tells the class where in a Thing its obex pointer lies. An attribute the class does not
        // define, such as extra in the test below, has to be held by the object itself.
        class_obexoffset_set(k, offsetof(Thing, obex));
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, size)));
        // Marks size as saved and gives it the default 5. Both matter to the save flags: unsaved
        // has no such mark and is written only with PREFERENCES_SAVE_ALL, and a size of 5 is left
        // out with PREFERENCES_SAVE_NONDEFAULT.
        class_attr_addattr_parse(k, "size", "save", gensym("long"), 0, "1");
        class_attr_addattr_parse(k, "size", "default", gensym("long"), 0, "5");
        class_addattr(k, attr_offset_new("unsaved", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, unsaved)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(Preferences, TextEncodingConversionFollowsItsOption)
{
    EXPECT_EQ(fontinfo_prefcheckencoding(), 1) << "on at first";
    ASSERT_EQ(preferences_setchar("checkencoding", 0), KERNEL_ERR_NONE);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 0);
    ASSERT_EQ(preferences_setchar("checkencoding", 1), KERNEL_ERR_NONE);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 1);
}

TEST_F(Preferences, RestoreAndSaveServeOtherObjectsWithTheirOwnKey)
{
    auto *x = static_cast<Thing *>(object_alloc(thingClass()));
    ASSERT_NE(x, nullptr);
    // The class has no constructor, so the fields get their first values here. They differ from
    // those in the file, so the restore is visible.
    x->size = 5;
    x->unsaved = 4;
    short path = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &path), 0);
    // Two dictionaries with a size each: a restore with the key defaults must give 9 and not the 1
    // under other.
    std::ofstream(folder / "thing.json") << R"({"defaults": {"size": 9, "extra": "hello"}, "other": {"size": 1}})";

    t_dictionary *read = nullptr, *sub = nullptr;
    // The caller receives the whole file's dictionary in read and the part under the key in sub.
    // sub belongs to read, so freeing read ends both.
    ASSERT_EQ(preferences_restore(&x->ob, "thing.json", gensym("defaults"), path, &read, &sub), KERNEL_ERR_NONE);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(sub && dictionary_hasentry(sub, gensym("extra")));
    object_free(read);
    EXPECT_EQ(x->size, 9);
    // Checked after read was freed, so the object must hold the value independently of the file's
    // dictionary.
    EXPECT_EQ(object_attr_getsym(x, gensym("extra")), gensym("hello")) << "an unknown key is held by the object";
    EXPECT_NE(preferences_restore(&x->ob, "thing.json", gensym("missing"), path, nullptr, nullptr), KERNEL_ERR_NONE);
    EXPECT_NE(preferences_restore(&x->ob, "absent.json", gensym("defaults"), path, nullptr, nullptr),
              KERNEL_ERR_NONE);

    // What each flag must write. Flag 0 takes the attributes marked for saving, so unsaved is
    // missing. With PREFERENCES_SAVE_NONDEFAULT a size of 5 equals the default and is left out,
    // while 6 is written. extra is written in every case.
    struct Case {
        long flags;
        t_atom_long size;
        bool hasSize, hasExtra, hasUnsaved;
    } cases[] = {
        {0, 9, true, true, false},
        {PREFERENCES_SAVE_ALL, 9, true, true, true},
        {PREFERENCES_SAVE_NONDEFAULT, 5, false, true, false},
        {PREFERENCES_SAVE_NONDEFAULT, 6, true, true, false},
    };
    for (const Case &c : cases) {
        x->size = c.size;
        t_handle h = nullptr;
        ASSERT_EQ(preferences_savetohandle(&x->ob, gensym("defaults"), &h, c.flags), KERNEL_ERR_NONE);
        ASSERT_TRUE(h && *h);
        // Copied into a string before the handle is freed; the caller owns the handle and has to
        // free it.
        std::string text = *h;
        sysmem_freehandle(h);
        EXPECT_EQ(text.find("\"size\"") != std::string::npos, c.hasSize) << c.flags << text;
        EXPECT_EQ(text.find("\"extra\" : \"hello\"") != std::string::npos, c.hasExtra) << c.flags << text;
        EXPECT_EQ(text.find("\"unsaved\"") != std::string::npos, c.hasUnsaved) << c.flags << text;
    }

    x->size = 11;
    ASSERT_EQ(preferences_savefile(&x->ob, gensym("defaults"), "thing.json", path, 0), 0);
    // Cleared between saving and restoring, so the 11 can come only from the file.
    x->size = 0;
    ASSERT_EQ(preferences_restore(&x->ob, "thing.json", gensym("defaults"), path, nullptr, nullptr),
              KERNEL_ERR_NONE);
    EXPECT_EQ(x->size, 11);
    // Names that would leave the folder are refused.
    EXPECT_NE(preferences_savefile(&x->ob, gensym("defaults"), "../escape.json", path, 0), 0);
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.json"));
    fs::remove(folder / "thing.json");
    object_free(x);
}

} // namespace

namespace {

TEST_F(Preferences, ThePreferencesWindowIsAnsweredByTheKivObject)
{
    // x and y come in from the caller and x must be left alone; the zero width and height are
    // there to be filled in by the call.
    t_rect r{1, 2, 0, 0};
    object_method(kiv, gensym("inspector_rect"), &r);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.width, 640.0);
    EXPECT_EQ(r.height, 360.0);
    EXPECT_EQ(object_method(kiv, gensym("inspector_clueclass")), gensym("kiv"));
    EXPECT_EQ(object_method(kiv, gensym("inspector_toolbarid")), gensym("preferenceswindow"));
    // The answer is used as a truth value: anything but null means the command is available, and
    // an unknown command gets null.
    EXPECT_NE(object_method(kiv, gensym("command_enable"), gensym("showprefsfolder")), nullptr);
    EXPECT_EQ(object_method(kiv, gensym("command_enable"), gensym("other")), nullptr);
    symbol *name = nullptr, *size = nullptr, *face = nullptr;
    // The names come back through the pointers passed in; they are names of preferences, not the
    // font's own values.
    object_method(kiv, gensym("inspector_fontattr"), &name, &size, &face);
    EXPECT_EQ(name, gensym("default_fontname"));
    EXPECT_EQ(face, gensym("default_fontface"));
}

} // namespace

namespace {

std::vector<std::string> g_spawned;
// Stands in for the function that starts programs: it joins the arguments, which end with a null
// pointer, into one line separated by spaces and answers 0, so nothing is really started.
int recordSpawn(const char *const *argv)
{
    std::string line;
    for (; *argv; ++argv)
        line += std::string(line.empty() ? "" : " ") + *argv;
    g_spawned.push_back(line);
    return 0;
}

TEST_F(Preferences, ShowPrefsFolderRevealsThePreferencesFolder)
{
    workspace_initclass();
    g_spawned.clear();
    // Setting the function returns the one in force before. It is put back straight after the call
    // and before the checks, so a failing ASSERT cannot leave the recorder in place.
    kiv_spawnfn previous = kiv_spawn_setfn(recordSpawn);
    t_atom rv;
    object_method_typed(kiv, gensym("showprefsfolder"), 0, nullptr, &rv);
    kiv_spawn_setfn(previous);
    ASSERT_EQ(g_spawned.size(), 1u);
    // rfind with position 0 can match only at the very start, so the command itself must be
    // xdg-open.
    EXPECT_EQ(g_spawned[0].rfind("xdg-open ", 0), 0u) << g_spawned[0];
    EXPECT_NE(g_spawned[0].find("/.config/Orvanel"), std::string::npos) << g_spawned[0];
}

} // namespace

} // namespace KIV_TEST_UNIT
