// The menubar box: its script, its errors, what it saves and what its
// outlets send when the menu commands reach it.
#include <string>
#include <vector>

#include "internals/menubar_internal.h"
#include "internals_probe.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace kiv::probe;
using kiv::menubar::t_menubar;

// Drives a menubar box in three ways: by messages sent straight to it, by whole scripts handed to
// acceptScript, and by loading a patcher that contains one. Results are read back as the text the
// box saves, as posted errors, or as words heard by recorders hung on its outlets. Menu commands
// take another path, through the object bound to the symbol "menubar", and have an effect only
// after the box has been enabled with "int 1". The list of heard words is shared between tests, so
// set-up clears it.
class MenubarBox : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        menubar_initclass();
        wordsHeard.clear();
    }

    t_object *box(const std::string &args)
    {
        // Recorders are hung only on a box that was really made; a null result goes back for the
        // test to assert on. Tests that do not listen to the outlets call newBox directly.
        t_object *x = newBox("menubar", args);
        if (x)
            hangWordRecorders(x);
        return x;
    }
    // Messages separated by ";", each "selector args...".
    static void run(t_object *x, const std::string &script)
    {
        // Cuts at each semicolon, quoted or not, so texts that contain one have to go through
        // acceptScript instead. For "about Me; end" the first piece is "about Me" and the rest "
        // end"; the last piece needs no semicolon.
        std::string rest = script;
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            std::string msg = rest.substr(0, semi);
            rest = semi == std::string::npos ? "" : rest.substr(semi + 1);
            std::vector<t_atom> av = atomsOf(msg);
            // A blank piece, as after a trailing semicolon, has no selector to send.
            if (av.empty())
                continue;
            // The first atom is the selector and the others are its arguments, hence the size less
            // one.
            object_method_typed(x, atom_getsym(av.data()), long(av.size()) - 1, av.data() + 1, nullptr);
        }
    }
    static t_menubar *mb(t_object *x) { return reinterpret_cast<t_menubar *>(x); }
    static std::string saved(t_object *x)
    {
        void *b = binbuf_new();
        object_method(x, gensym("save"), b);
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        binbuf_totext(b, h, &size);
        // The text is copied by its reported size, not up to a terminator, and before the handle
        // that holds it is freed.
        std::string text(*h, size);
        sysmem_freehandle(h);
        // Carriage returns become newlines so that expected texts can be written with \n alone.
        for (char &c : text)
            if (c == '\r')
                c = '\n';
        object_free(b);
        return text;
    }
    // The bound object is looked up on each call, so the messages go to whatever holds the name at
    // that moment.
    static void toReceiver(const std::string &msg) { run(gensym("menubar")->thing, msg); }
};

// Values below 4 are raised to 4 and values above 64 lowered to 64: "2" gives 4, "100" gives 64,
// and no argument gives 4. The outlets have to agree with the stored count.
TEST_F(MenubarBox, MenuCountIsClampedAndGivesOneOutletPerMenu)
{
    const std::pair<const char *, long> cases[] = {{"", 4}, {"2", 4}, {"6", 6}, {"64", 64}, {"100", 64}};
    for (auto [args, count] : cases) {
        SCOPED_TRACE(args);
        t_object *x = newBox("menubar", args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), count);
        EXPECT_EQ(mb(x)->count, count);
    }
}

// The box has 6 menus and menutitle starts at 5, so 5 and 6 are the valid titles: 4 and 7 fail on
// either side of that range. Messages that belong to a script are refused until "about" with a
// text has opened one, while append is checked without that.
TEST_F(MenubarBox, ScriptErrorsArePostedVerbatimAndLeaveTheScriptAsItWas)
{
    struct Case {
        const char *script, *error;
    } const cases[] = {
        {"file 1 Open", "file: not reading a script"},
        {"edit 1 Undo", "edit: not reading a script"},
        {"menutitle 5 Tools", "menutitle: not reading a script"},
        {"item 5 1 Go", "item: not reading a script"},
        {"about", "about: bad or missing arguments"},
        {"about Me; file Open", "file: bad or missing arguments"},
        {"about Me; edit", "edit: bad or missing arguments"},
        {"about Me; menutitle 4 Tools", "menutitle: index must be >= 5 (was 4)"},
        {"about Me; menutitle 7 Tools", "menutitle: index must be <= 6 (was 7)"},
        {"about Me; menutitle x Tools", "menutitle: bad or missing arguments"},
        {"about Me; item 5 1 Go", "item: menu 5 not initialized with menutitle message"},
        {"about Me; item 3 1 Go", "item: 3 illegal as item number"},
        {"about Me; item 7 1 Go", "item: 7 illegal as item number"},
        {"about Me; item a b Go", "item: bad or missing arguments"},
        {"about Me; item 5 1", "item: bad or missing arguments"},
        {"append 4 1 Go", "append: 4 illegal as item number"},
        {"append 5 1", "append: bad or missing arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        t_object *x = newBox("menubar", "6");
        ASSERT_NE(x, nullptr);
        // Taken from the fresh box, so the comparison at the end shows that the failed message
        // left no trace in the saved script.
        const std::string before = saved(x);
        kivtest::PostCapture cap;
        run(x, c.script);
        // Exactly one line is required, and asserted before it is indexed.
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].object, x);
        EXPECT_EQ(cap.lines()[0].kind, 1) << "an error";
        EXPECT_EQ(cap.lines()[0].text, c.error);
        // Nothing but the about text (and the reading state) changed.
        run(x, "about About Kiv; end");
        EXPECT_EQ(saved(x), before);
    }
}

// A leading "(" disables the item and is dropped, and a final "/" plus one character becomes the
// shortcut: "(Reset/R" gives label Reset, key R, disabled. The slash stays in the label when
// nothing follows it, as in "a/", or nothing precedes it, as in "/x". The key keeps its case.
TEST_F(MenubarBox, ItemTextsReadAndWriteTheirDisabledMarkAndShortcut)
{
    struct Case {
        const char *text, *label;
        long key;
        bool enabled;
    } const cases[] = {
        {"(Reset/R", "Reset", 'R', false}, {"a/", "a/", 0, true},   {"Go/g", "Go", 'g', true},
        {"(Off", "Off", 0, false},         {"/x", "/x", 0, true},   {"Plain", "Plain", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kiv::menubar::ItemText t = kiv::menubar::parseItemText(c.text);
        EXPECT_EQ(t.label, c.label);
        EXPECT_EQ(t.key, c.key);
        EXPECT_EQ(t.enabled, c.enabled);
    }
}

TEST_F(MenubarBox, SavesItsScriptAndTheEditWindowTextReadsBack)
{
    t_object *x = box("6 3");
    ASSERT_NE(x, nullptr);
    run(x, "about My Program; open 2; saveas 4; file 1 (Reset/R; file 2 a/; edit 1 Clear; menutitle 5 Tools; "
           "item 5 1 Go/g; item 5 2 Stop; end");
    // The closeitem line is written although the script sent above has none. The "#N" line with
    // the box's arguments belongs to the saved form only; scriptText leaves it out.
    const char *const script = "#X about My Program;\n#X open 2;\n#X saveas 4;\n#X closeitem;\n"
                               "#X file 1 (Reset/R;\n#X file 2 a/;\n#X edit 1 Clear;\n#X menutitle 5 Tools;\n"
                               "#X item 5 1 Go/g;\n#X item 5 2 Stop;\n#X end;\n";
    EXPECT_EQ(saved(x), std::string("#N menubar 6 3;\n") + script);
    EXPECT_EQ(kiv::menubar::scriptText(mb(x)), script);

    // An edited script replaces the menus, keeping the outlets.
    kiv::menubar::acceptScript(mb(x), "#X about Other; #X file 7 Seven; #X end;");
    EXPECT_EQ(saved(x), "#N menubar 6 3;\n#X about Other;\n#X closeitem;\n#X file 7 Seven;\n#X end;\n");
    EXPECT_EQ(outlet_count(x), 6);
    EXPECT_EQ(gensym("#X")->thing, nullptr) << "the script's receiver is unbound again";
}

TEST_F(MenubarBox, ReceiverMessagesReachOnlyAnEnabledBox)
{
    t_object *x = box("6");
    ASSERT_NE(x, nullptr);
    run(x, "about Me; saveas 4; newitem 7; end");
    toReceiver("customsaveas 1");
    EXPECT_TRUE(wordsHeard.empty()) << "disabled";

    run(x, "int 1");
    ASSERT_EQ(mb(x)->enabled, 1);
    // Heard words read "outlet:i number", so "1:i 4" is 4 from outlet 1. That 4 and the 7 come
    // from saveas and newitem in the script above, whereas customsave sends 3 without being set.
    // An empty string means that nothing may be sent, as for customsaveas without its argument.
    struct Case {
        const char *message, *heard;
    } const cases[] = {
        {"customsaveas 1", "1:i 4"}, {"customsave 1", "1:i 3"},  {"customnew 1", "1:i 7"},
        {"customabout 1", "0:i 1"},  {"windowmenuindex 3", "3:i 3"}, {"customclose 1", ""},
        {"customsaveas", ""},        {"itemchosen 99999", ""},   {"anything 99999", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        wordsHeard.clear();
        toReceiver(c.message);
        EXPECT_EQ(joined(wordsHeard), c.heard);
    }
    // Once disabled, the box ignores the same customabout that sent "0:i 1" a moment ago.
    run(x, "int 0");
    EXPECT_EQ(mb(x)->enabled, 0);
    wordsHeard.clear();
    toReceiver("customabout 1");
    EXPECT_TRUE(wordsHeard.empty());
}

TEST_F(MenubarBox, AWrittenScriptReadsBackToItself)
{
    // Holds awkward texts on purpose: slashes inside words, quoted separators, blank titles, a
    // script without its end and one whose messages come in a wrong order.
    const char *const scripts[] = {
        "#X about My Program; #X open 2; #X saveas 4; #X file 1 (Reset/R; #X edit 1 1/2; #X end;",
        "#X about 3.5 x; #X menutitle 5 Two Words; #X item 5 1 two words/W; #X item 5 2 (7; #X end;",
        "#X about A; #X menutitle 5 T; #X item 5 1 \"a;b\"; #X item 5 2 \"x,y\"/Z; #X item 5 3 \"$1\"; #X end;",
        "#X file 1 Open; #X about; #X menutitle 3 x; #X end;",
        // Typed "#1" is a word, not an argument.
        "#X about A #1; #X menutitle 5 #2x; #X item 5 1 #1 \\\\b; #X end;",
        // An unclosed quote holding only a space.
        "#X about \" ",
        "#X about \"\"; #X menutitle 5 \"  \"; #X item 5 1 \"\"; #X item 5 2 \" \"; #X end;",
    };
    t_object *x = newBox("menubar", "6");
    ASSERT_NE(x, nullptr);
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        // Swallows the errors that the malformed scripts post.
        kivtest::PostCapture quiet;
        kiv::menubar::acceptScript(mb(x), script);
        // The first written text is the reference, not the input, because writing may bring a
        // script into another form. What is tested is that reading the written text and writing it
        // again changes nothing.
        const std::string written = kiv::menubar::scriptText(mb(x));
        kiv::menubar::acceptScript(mb(x), written.c_str());
        EXPECT_EQ(kiv::menubar::scriptText(mb(x)), written);
    }
}

TEST_F(MenubarBox, APatcherSavesTheScriptAndLoadsItBack)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Patchers patchers;
    t_object *p = patchers.load(
        R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"mb","text":"menubar 5",)"
        R"("patching_rect":[10,10,80,22]}}],"lines":[]}})");
    ASSERT_NE(p, nullptr);
    t_object *x = patcherprobe::objectWithId(p, "mb");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(object_classname(x), gensym("menubar"));
    run(x, "about Demo; saveas 4; file 1 (Reset/R; menutitle 5 Tools; item 5 1 Hammer; end");
    const std::string json = patcherprobe::patcherJson(p);
    // The second patcher is loaded while the first is still alive, so both boxes can be saved and
    // compared. The five outlets show that the box's argument came back along with the script.
    t_object *again = patchers.load(json);
    ASSERT_NE(again, nullptr) << json;
    t_object *y = patcherprobe::objectWithId(again, "mb");
    ASSERT_NE(y, nullptr) << json;
    EXPECT_EQ(saved(y), saved(x)) << json;
    EXPECT_EQ(outlet_count(y), 5);
    EXPECT_EQ(gensym("#X")->thing, nullptr) << "the loaded script ended";
    patchers.freeAll();
}

} // namespace

} // namespace KIV_TEST_UNIT
