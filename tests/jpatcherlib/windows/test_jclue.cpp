// The clue window without a display: the clue table read from its file,
// the kept texts and user-text flag, the instance's background colour, the
// status-bar listeners and the clue preferences.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/windows/jclue_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jclue.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/toolboxes.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// One row of a lookup table. A row with found false leaves head and text null, because check then
// compares against its own filler text and not against the row.
struct Lookup {
    const char *cls;
    const char *id;
    bool found;
    const char *head; // expected when found
    const char *text;
};

// The clue table, the kept texts and the instance live in the clue module and outlast a single
// test. The fixture therefore owns just a directory for clue files and relies on TearDown to hand
// the module's state back empty.
class Clue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A fatal assertion leaves this function at once, so a patcher model that fails to start
        // also skips the class set-up that follows.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        ASSERT_NE(m_obj_init(), nullptr); // the kiv object the preferences live on
        toolboxes_initclass();             // the window's comment boxes
        jclue_initclass();
    }
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's directory.
        // Tests in one process reuse the same name, which works because TearDown removes it.
        dir = fs::temp_directory_path() / ("kiv_cluetest_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The instance goes first. The write then empties headline and text and sets the user-text
        // flag back to 0, and last the table is emptied, so the next test starts from the same
        // state whatever this one left behind.
        jclue_shutdown();
        jclue_writetext(0, "", "");
        kiv::clue::clearTable();
        fs::remove_all(dir);
    }
    // Reads the JSON text as the clue file; the posts it made.
    std::vector<std::string> read(const std::string &json)
    {
        // The unnamed stream on the next line ends with its own statement, so the file is flushed
        // and closed before readTable opens it.
        const fs::path file = dir / "kivclues.json";
        std::ofstream(file) << json;
        // Made after the file is written and alive until the return, so the texts handed back are
        // those of this one read.
        kivtest::PostCapture capture;
        EXPECT_EQ(kiv::clue::readTable(file.c_str()), 0) << json;
        return capture.texts();
    }
    // Looks up one row and compares the result with both out-arguments. They start with a filler
    // text: a failed lookup must leave the filler in place, and a found element without a head or
    // text must give an empty string, since a null pointer would not compare equal to "".
    static void check(const Lookup &c)
    {
        const char *head = "(untouched)", *text = "(untouched)";
        EXPECT_EQ(jclue_getmessage(c.cls, c.id, &head, &text) != 0, c.found) << c.cls << " " << c.id;
        EXPECT_STREQ(head, c.found ? c.head : "(untouched)") << c.cls << " " << c.id;
        EXPECT_STREQ(text, c.found ? c.text : "(untouched)") << c.cls << " " << c.id;
    }
    fs::path dir;
};

TEST_F(Clue, TableReadsClassesAndElementsAsTheFileGivesThem)
{
    // Good entries are mixed with ones the reader has to pass over: an element without an id, a
    // number, a string and an array among the elements, a class entry without a class, and a
    // number in the class list.
    read(R"({"clues":[
        {"class":"commands","elements":[
            {"id":"copy","head":"Copy","text":"Copies the selection."},
            {"id":"nohead","text":"Only a text."},
            {"id":"notext","head":"Only a head"},
            {"id":"emptyhead","head":"","text":"t"},
            {"head":"no id","text":"skipped"},
            5, "a string", [1, 2],
            {"id":"copy2","head":"Second","text":"two"}]},
        {"class":"bare"},
        {"elements":[{"id":"orphan","text":"a class entry without a class"}]},
        {"class":"replaced","elements":[{"id":"old","text":"first entry"}]},
        {"class":"replaced","elements":[{"id":"new","text":"second entry"}]},
        17]})");
    // "copy2" stands after the bad elements, so finding it shows that reading goes on past them.
    // "replaced" appears twice in the file, and just its second list survives: the two lists are
    // not merged.
    const Lookup cases[] = {
        {"commands", "copy", true, "Copy", "Copies the selection."},
        {"commands", "copy2", true, "Second", "two"},
        {"commands", "nohead", true, "", "Only a text."},
        {"commands", "notext", true, "Only a head", ""},
        {"commands", "emptyhead", true, "", "t"},
        {"commands", "paste", false, nullptr, nullptr},
        {"bare", "anything", false, nullptr, nullptr}, // a class without elements
        {"replaced", "old", false, nullptr, nullptr},  // a later entry of a class replaces it
        {"replaced", "new", true, "", "second entry"},
        {"nosuchclass", "copy", false, nullptr, nullptr},
    };
    for (const Lookup &c : cases)
        check(c);
    // Null out-arguments are allowed.
    EXPECT_EQ(jclue_getmessage("commands", "copy", nullptr, nullptr), 1);
}

TEST_F(Clue, UnreadableFilesLeaveTheTableEmpty)
{
    for (const char *json : {"", "not json", R"({"clues":"a string"})", R"({"other":[]})", R"([1,2,3])"}) {
        // Fills the table with one known element before the bad file is read. Without it the
        // lookup below would fail anyway and prove nothing about the bad read.
        read(R"({"clues":[{"class":"c","elements":[{"id":"e","text":"t"}]}]})");
        const fs::path file = dir / "kivclues.json";
        // Opening the stream truncates the file, so nothing of the good JSON remains behind the
        // shorter text.
        std::ofstream(file) << json;
        kivtest::PostCapture quiet;
        // The result is not looked at here; what counts for these five inputs is that the old
        // element is gone afterwards.
        kiv::clue::readTable(file.c_str());
        check({"c", "e", false, nullptr, nullptr});
    }
    EXPECT_NE(kiv::clue::readTable((dir / "missing.json").c_str()), 0);
}

// The shipped file reads without a word and describes every command of the
// shipped interface definition.
TEST_F(Clue, ShippedFileReadsSilentlyAndCoversTheShippedCommands)
{
    const fs::path folder = fs::path(KIV_TEST_SOURCE_DIR) / "resources" / "interfaces";
    {
        // The inner block limits the capture to the read, so a later post cannot disturb the check
        // for an empty log.
        kivtest::PostCapture capture;
        ASSERT_EQ(kiv::clue::readTable((folder / "kivclues.json").c_str()), 0);
        EXPECT_EQ(capture.log(), "");
    }
    t_dictionary *d = nullptr;
    short path = 0;
    char name[MAX_PATH_CHARS];
    // Splits the full path into a path id and a bare file name, the two parts dictionary_read asks
    // for.
    ASSERT_EQ(path_frompathname((folder / "kivinterface.json").c_str(), &path, name), 0);
    ASSERT_EQ(dictionary_read(name, path, &d), 0);
    ASSERT_NE(d, nullptr);
    t_dictionary *interface = nullptr;
    // The interface dictionary and its command array are reached through d. The test frees just d
    // at the end, after the loop has finished with them.
    ASSERT_EQ(dictionary_getdictionary(d, gensym("interface"), reinterpret_cast<t_object **>(&interface)),
              KERNEL_ERR_NONE);
    t_object *commands = nullptr;
    ASSERT_EQ(dictionary_getatomarray(interface, gensym("commands"), &commands), KERNEL_ERR_NONE);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(commands), &ac, &av);
    // An empty array would let the loop below pass without checking a single command.
    EXPECT_GT(ac, 0);
    for (long i = 0; i < ac; ++i) {
        auto *c = static_cast<t_dictionary *>(atom_getobj(av + i));
        symbol *message = nullptr, *cluename = nullptr;
        ASSERT_EQ(dictionary_getsym(c, gensym("message"), &message), KERNEL_ERR_NONE);
        // The result is ignored on purpose: "cluename" is optional, and when it is absent the
        // pointer stays null and the next line falls back to the message.
        dictionary_getsym(c, gensym("cluename"), &cluename);
        // A non-empty clue name takes precedence over the message, so a command can borrow another
        // command's clue. With no clue name, or an empty one, a command with the message "copy" is
        // looked up as "copy".
        const char *key = cluename && cluename->name[0] ? cluename->name : message->name;
        const char *text = nullptr;
        EXPECT_EQ(jclue_getmessage("commands", key, nullptr, &text), 1) << "no clue for the command " << key;
        // The check above does not stop the test, so text may still be null here and must not be
        // read.
        if (text)
            EXPECT_NE(text[0], '\0') << key;
    }
    object_free(d);
}

TEST_F(Clue, WritingKeepsTheTextsAndTheUserTextFlag)
{
    read(R"({"clues":[{"class":"commands","elements":[
        {"id":"copy","head":"Copy","text":"Copies."},{"id":"plain","text":"No head."}]}]})");
    // One write and the state wanted after it. The flag counts for jclue_writetext alone; the
    // other two calls take none.
    struct Step {
        const char *what;
        long flag;
        const char *head; // null: jclue_writemessage of `text`, or jclue_clear when text is null too
        const char *text;
        const char *wantHead;
        const char *wantText;
        long wantFlag;
    } steps[] = {
        {"an annotation", 1, "box", "my note", "box", "my note", 1},
        {"clearing keeps the flag", -1, nullptr, nullptr, "", "", 1},
        {"a program text turns it back", 0, "h", "t", "h", "t", 0},
        {"a negative flag keeps the last", -1, "h2", "t2", "h2", "t2", 0},
        {"a known element", 0, nullptr, "copy", "Copy", "Copies.", 0},
        {"an element without head", 1, "x", "y", "x", "y", 1},
        {"... writes an empty head with flag 0", 0, nullptr, "plain", "", "No head.", 0},
        {"an unknown element changes nothing", 0, nullptr, "paste", "", "No head.", 0},
        {"null strings count as empty", 0, "", "", "", "", 0},
    };
    // The steps build on one another, so their order matters. Clearing after flag 1 must still
    // give 1, the fourth step writes with -1 after a 0 and must keep 0, and the unknown element
    // must leave what "plain" wrote just before.
    for (const Step &s : steps) {
        // Chooses the call from the null fields: a head means jclue_writetext, a text alone means
        // a lookup in class "commands", and neither means jclue_clear.
        if (s.head)
            jclue_writetext(s.flag, s.head, s.text);
        else if (s.text)
            jclue_writemessage("commands", s.text);
        else
            jclue_clear();
        EXPECT_EQ(kiv::clue::lastHeadline(), s.wantHead) << s.what;
        EXPECT_EQ(kiv::clue::lastText(), s.wantText) << s.what;
        EXPECT_EQ(kiv::clue::lastUserText(), s.wantFlag) << s.what;
    }
    // A null head inside the table would select another call, so the null strings are written
    // here, outside the loop.
    jclue_writetext(0, nullptr, nullptr);
    // The joined string is empty just when both parts are.
    EXPECT_EQ(kiv::clue::lastHeadline() + kiv::clue::lastText(), "");
}

// The instance's patcher shows the annotation colour while the text is the
// user's own, and the clue colour otherwise.
TEST_F(Clue, BackgroundFollowsTheUserTextFlag)
{
    // Written before an instance exists. The flag 0 kept from this write decides the colour the
    // new patcher starts with, which the first colour check reads.
    jclue_writetext(0, "before", "the instance");
    t_object *clue = jclue_getinstance();
    ASSERT_NE(clue, nullptr);
    EXPECT_EQ(jclue_getinstance(), clue) << "one instance";
    t_object *patcher = kiv::clue::instancePatcher();
    ASSERT_NE(patcher, nullptr);
    // Asks the patcher again at each call, so the same lambda shows the colour before and after a
    // write.
    auto bg = [&] {
        t_jrgba c{};
        jpatcher_get_bgcolor(patcher, &c);
        return std::vector<double>{c.red, c.green, c.blue, c.alpha};
    };
    // The same numbers are written back as defaults at the end of the preferences test, so the two
    // places have to change together.
    const std::vector<double> clueColour{0.980392, 1.0, 0.807843, 1.0}, annotation{1.0, 0.890196, 0.654902, 1.0};
    // Compares with a tolerance of 1e-5, as the colours may lose digits on their way through the
    // patcher. The loop runs over a's size, so b must be at least as long; both have four values
    // here.
    auto near = [](const std::vector<double> &a, const std::vector<double> &b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i] - b[i]) > 1e-5)
                return false;
        return true;
    };
    EXPECT_TRUE(near(bg(), clueColour));
    jclue_writetext(1, "note", "a box annotation");
    EXPECT_TRUE(near(bg(), annotation));
    jclue_clear();
    EXPECT_TRUE(near(bg(), annotation)) << "clearing keeps the colour";
    jclue_writetext(0, "h", "t");
    EXPECT_TRUE(near(bg(), clueColour));
    EXPECT_STREQ(object_attr_getsym(clue, gensym("headline"))->name, "h") << "the headline box's text";
    EXPECT_STREQ(object_attr_getsym(clue, gensym("text"))->name, "t") << "the text box's text";
    // Reading the attributes, and refusing to set them.
    EXPECT_NE(object_attr_setsym(clue, gensym("text"), gensym("x")), KERNEL_ERR_NONE);
}

// Status bars hear every new text, also after the clue window (and its
// object) went and a later one was made.
TEST_F(Clue, ListenersHearTheTextAcrossInstances)
{
    std::vector<std::string> heard;
    // The lambda captures nothing and so converts to a plain function pointer. The vector travels
    // as the owner pointer instead and has to outlive the listener, which is freed before the test
    // ends.
    auto fn = [](void *owner, const char *text) { static_cast<std::vector<std::string> *>(owner)->push_back(text); };
    t_object *listener = jcluelistener_new(fn, &heard);
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(jclue_getinstance(), nullptr) << "the listener made the instance";
    jclue_writetext(0, "h", "first");
    // A clear reaches the listeners too, as an empty text: it is the second entry of the list
    // compared at the end.
    jclue_clear();
    // Closing the clue window frees its patcher and the object with it.
    object_free(kiv::clue::instancePatcher());
    // The instance pointer is checked after the scheduler's queue has run, so work put off by
    // freeing the patcher is done by then.
    sched_dequeue();
    EXPECT_EQ(kiv::clue::instancePatcher(), nullptr);
    jclue_writetext(0, "h", "second");
    EXPECT_NE(kiv::clue::instancePatcher(), nullptr) << "a new instance for the listening bars";
    // Shutting down drops the instance but not the listener: "third" must still arrive.
    jclue_shutdown();
    jclue_writetext(0, "h", "third");
    object_free(listener);
    // Had the freed listener stayed registered, this write would add a fifth entry.
    jclue_writetext(0, "h", "not heard");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "", "second", "third"}));
}

TEST_F(Clue, PreferencesStoreTheWindowRectangleAndColours)
{
    // In the first row the last two values, 20 and 20, come back as 50 and 50 while the position
    // stays 10, 10. The second row has 300 and 200 there and comes back as it was set.
    struct Case {
        const char *name;
        std::vector<double> set;
        std::vector<double> want;
    } cases[] = {
        {"cluewindow_rect", {10, 10, 20, 20}, {10, 10, 50, 50}},
        {"cluewindow_rect", {30, 40, 300, 200}, {30, 40, 300, 200}},
        {"cluewindow_bgcolor", {0.1, 0.2, 0.3, 1}, {0.1, 0.2, 0.3, 1}},
        {"cluewindow_anncolor", {0.4, 0.5, 0.6, 1}, {0.4, 0.5, 0.6, 1}},
        {"cluewindow_textcolor", {0.2, 0.2, 0.2, 1}, {0.2, 0.2, 0.2, 1}},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> av(c.set.size());
        for (size_t i = 0; i < c.set.size(); ++i)
            atom_setfloat(&av[i], c.set[i]);
        ASSERT_EQ(preferences_setatoms(c.name, long(av.size()), av.data()), KERNEL_ERR_NONE) << c.name;
        // With a count of 0 and a null pointer the preference call supplies the memory itself, and
        // the test frees it with sysmem_freeptr.
        long ac = 0;
        t_atom *got = nullptr;
        ASSERT_EQ(preferences_getatoms(c.name, &ac, &got), KERNEL_ERR_NONE) << c.name;
        // Stops the test on a wrong count, because the loop below uses ac to index the wanted
        // values.
        ASSERT_EQ(ac, long(c.want.size())) << c.name;
        for (long i = 0; i < ac; ++i)
            EXPECT_DOUBLE_EQ(atom_getfloat(got + i), c.want[size_t(i)]) << c.name << " " << i;
        sysmem_freeptr(got);
    }
    // A new background colour shows at once while the text is not the user's.
    jclue_writetext(0, "h", "t");
    // The instance has to exist before the preference is set, since the point is that the change
    // reaches a patcher already made.
    ASSERT_NE(jclue_getinstance(), nullptr);
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, i == 3 ? 1.0 : 0.5);
    preferences_setatoms("cluewindow_bgcolor", 4, av);
    t_jrgba c{};
    jpatcher_get_bgcolor(kiv::clue::instancePatcher(), &c);
    EXPECT_NEAR(c.red, 0.5, 1e-6);
    // Back to the defaults for the other tests.
    const double bg[4] = {0.980392, 1.0, 0.807843, 1.0}, ann[4] = {1.0, 0.890196, 0.654902, 1.0}, tc[4] = {0, 0, 0, 1};
    // Preferences outlive the fixture, whose TearDown resets just the clue state. Left at grey,
    // the background would break the test that compares it with the default clue colour.
    for (auto [name, v] : {std::pair{"cluewindow_bgcolor", bg}, {"cluewindow_anncolor", ann}, {"cluewindow_textcolor", tc}}) {
        for (int i = 0; i < 4; ++i)
            atom_setfloat(av + i, v[i]);
        preferences_setatoms(name, 4, av);
    }
    EXPECT_EQ(preferences_getchar("cluewindow_startup"), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
