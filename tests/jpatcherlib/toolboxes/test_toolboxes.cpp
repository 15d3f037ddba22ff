// The tool windows' box classes made from attribute texts, as the clue
// window, the about box and the explorer make them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/toolboxes.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using patcherprobe::Patchers;

// Boxes are made inside an empty patcher p, which is loaded through patchers. The tests do not
// free their boxes; TearDown releases everything through patchers.freeAll().
class ToolBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        toolboxes_initclass();
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override { patchers.freeAll(); }

    // The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
    t_object *make(const std::string &text) { return newobject_sprintf(p, "%s", text.c_str()); }

    static std::string sym(t_object *x, const char *attr)
    {
        symbol *s = object_attr_getsym(x, gensym(attr));
        return s ? s->name : "<none>";
    }
    // Reads up to four values, enough for a colour, and the result is as long as the count
    // reported. A single number such as a border gives one element; a zero or negative count gives
    // an empty vector.
    static std::vector<double> doubles(t_object *x, const char *attr)
    {
        double v[4] = {};
        long n = object_attr_getdouble_array(x, gensym(attr), 4, v);
        return std::vector<double>(v, v + (n > 0 ? n : 0));
    }
    static t_rect rect(t_object *x)
    {
        t_rect r{};
        jbox_get_patching_rect(x, &r);
        return r;
    }

    Patchers patchers;
    t_object *p = nullptr;
};

// Follows one comment box through creation from text, a colour change by message, and two "set"
// messages that make its height grow and then shrink.
TEST_F(ToolBoxes, CommentKeepsItsAttributesAndSetReplacesTheTextGrowingTheBox)
{
    t_object *c = make("@kivclass comment @patching_rect 10 20 100 18 @fontname Arial @fontsize 12 @fontface 1 "
                       "@text \"Hello there\" @textcolor .5 .25 0. 1. @bgcolor 1. 1. 1. 0.");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sym(c, "kivclass"), "comment");
    EXPECT_EQ(sym(c, "text"), "Hello there");
    EXPECT_EQ(sym(c, "fontname"), "Arial");
    EXPECT_EQ(object_attr_getfloat(c, gensym("fontsize")), 12.);
    EXPECT_EQ(object_attr_getlong(c, gensym("fontface")), 1);
    // Compared exactly, which works because .5, .25, 0 and 1 have exact binary forms.
    EXPECT_EQ(doubles(c, "textcolor"), (std::vector<double>{.5, .25, 0., 1.}));
    EXPECT_EQ(doubles(c, "bgcolor"), (std::vector<double>{1., 1., 1., 0.}));
    const t_rect before = rect(c);
    EXPECT_EQ(before.x, 10.);
    EXPECT_EQ(before.width, 100.);

    // The clue window sets its colour by message and its texts with "set".
    t_atom rgba[4];
    // Gives .9 for red, green and blue and 1 for alpha.
    for (int i = 0; i < 4; ++i)
        atom_setfloat(rgba + i, i == 3 ? 1. : .9);
    object_method_typed(c, gensym("textcolor"), 4, rgba, nullptr);
    // Also an exact comparison, so .9 must pass through atom and attribute in double precision; a
    // single-precision step would return about 0.89999998 and fail.
    EXPECT_EQ(doubles(c, "textcolor"), (std::vector<double>{.9, .9, .9, 1.}));

    t_atom one;
    atom_setsym(&one, gensym("A much longer text that cannot stand on a single line of this box"));
    object_method_typed(c, gensym("set"), 1, &one, nullptr);
    EXPECT_EQ(sym(c, "text"), "A much longer text that cannot stand on a single line of this box");
    const t_rect after = rect(c);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.width, before.width);
    // The position and width stay fixed, so the wrapped text can only add height. Starting from
    // the 18 given in the text, the box has to become taller than 36.
    EXPECT_GT(after.height, 2 * before.height) << "the box grows to the wrapped text";

    atom_setsym(&one, gensym("Short"));
    object_method_typed(c, gensym("set"), 1, &one, nullptr);
    // Asks only for less than the grown height, not for a return to the exact starting height.
    EXPECT_LT(rect(c).height, after.height) << "and shrinks back";
}

// Each case is built from its text, checked attribute by attribute, then saved to a dictionary and
// built again from it. A new class needs only another table row.
TEST_F(ToolBoxes, EachClassBuildsFromItsAttributeTextAndKeepsItsAttributes)
{
    // Symbol attributes are compared as strings and numeric ones as lists, so a single number is
    // written as a list of one, such as {2}.
    struct Case {
        const char *text;
        std::vector<std::pair<const char *, std::string>> symbols;
        std::vector<std::pair<const char *, std::vector<double>>> numbers;
    } const cases[] = {
        {"@kivclass panel @patching_rect 1 2 30 40 @border 2 @rounded 6 @bordercolor 1. 0. 0. 1. @bgcolor 0. 0. 1. .5",
         {},
         {{"border", {2}}, {"rounded", {6}}, {"bordercolor", {1, 0, 0, 1}}, {"bgcolor", {0, 0, 1, .5}}}},
        {"@kivclass searchentry @patching_rect 0 0 120 20 @emptytext \"Type to search\" @output_on_keypress 1 "
         "@repetitious 0 @deboss 1 @indent 12 @fontname Arial @fontsize 11",
         {{"emptytext", "Type to search"}, {"fontname", "Arial"}},
         {{"output_on_keypress", {1}}, {"repetitious", {0}}, {"deboss", {1}}, {"indent", {12}}, {"fontsize", {11}}}},
        {"@kivclass textbutton @varname about_tb @patching_rect 255 3 240 12 @text \"Copy support information\" "
         "@texton On @mode 1 @state 1 @border 0 @underline 1 @annotation \"Copies it\" @textcolor .96 .96 .96 1. "
         "@textovercolor 1. 1. 1. 1. @textoncolor .196 .81 .976 1. @bgcolor 0. 0. 0. 0. @bgovercolor 0. 0. 0. 0. "
         "@bgoncolor 0. 0. 0. 0. @bgoveroncolor 0. 0. 0. 0.",
         {{"text", "Copy support information"}, {"texton", "On"}, {"annotation", "Copies it"}, {"varname", "about_tb"}},
         {{"mode", {1}}, {"state", {1}}, {"border", {0}}, {"underline", {1}}, {"textcolor", {.96, .96, .96, 1}},
          {"textoncolor", {.196, .81, .976, 1}}, {"bgoveroncolor", {0, 0, 0, 0}}}},
        {"@kivclass host.button @patching_rect 5 5 20 20 @hint \"Add a tag\" @activebgcolor .2 .3 .4 1.",
         {{"hint", "Add a tag"}},
         {{"activebgcolor", {.2, .3, .4, 1}}}},
        {"@kivclass host.line @patching_rect 0 30 200 4 @hidden 1", {}, {{"hidden", {1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        t_object *x = make(c.text);
        ASSERT_NE(x, nullptr);
        // "@kivclass " is ten characters long, so the class name starts at index 10 and runs to
        // the next space: for "@kivclass panel @patching_rect" that space is at 15, giving five
        // characters, "panel". Each text must therefore start with that attribute and have another
        // one after it.
        EXPECT_EQ(jbox_getclassname(x), gensym(std::string(c.text).substr(10, std::string(c.text).find(' ', 10) - 10).c_str()));
        for (const auto &[attr, value] : c.symbols)
            EXPECT_EQ(sym(x, attr), value) << attr;
        for (const auto &[attr, value] : c.numbers) {
            std::vector<double> got = doubles(x, attr);
            // Must stop the test on a mismatch, because the loop below indexes value by the length
            // of got.
            ASSERT_EQ(got.size(), value.size()) << attr;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], value[i], 1e-6) << attr << "[" << i << "]";
        }
        // What the patcher saves makes the same box again.
        t_dictionary *d = dictionary_new();
        jbox_appendtodictionary(x, d);
        t_dictionary *wrapper = dictionary_new();
        // The box's dictionary is put under the key "box" because newobject_fromdictionary is
        // given the wrapper, not the box data itself.
        dictionary_appenddictionary(wrapper, gensym("box"), &d->d_obj);
        t_object *again = newobject_fromdictionary(p, wrapper);
        // Only the wrapper is freed, and only after the second box has been built from it.
        object_free(wrapper);
        ASSERT_NE(again, nullptr);
        // varname is compared on the first box only. That box still stands in p under its name
        // when the copy is made.
        for (const auto &[attr, value] : c.symbols)
            if (std::string(attr) != "varname")
                EXPECT_EQ(sym(again, attr), value) << "saved " << attr;
        // For the rebuilt box only the number of values is compared, one for a plain number and
        // four for a colour, not the values themselves.
        for (const auto &[attr, value] : c.numbers)
            EXPECT_EQ(doubles(again, attr).size(), value.size()) << "saved " << attr;
    }
}

// Observers of a box, attached as the tool windows attach to theirs.
struct Observer {
    t_object ob;
};
// Notifications in the order they arrived, from all observed boxes together. The lines do not say
// which box sent them.
std::vector<std::string> g_heard;
// For "searchtext" the data is read as two atoms, the current text and a number that is 1 after
// Return, giving lines such as "searchtext ab 1". Other messages are kept by name alone.
void observerNotify(Observer *, symbol *, symbol *msg, void *, void *data)
{
    std::string line = msg->name;
    if (msg == gensym("searchtext") && data) {
        const auto *av = static_cast<t_atom *>(data);
        line += " " + std::string(atom_getsym(av)->name) + " " + std::to_string(atom_getlong(av + 1));
    }
    // Attribute changes are dropped, so the expected list holds just the notifications that stand
    // for user actions.
    if (msg != gensym("attr_modified"))
        g_heard.push_back(line);
}
t_object *newObserver()
{
    // The initialiser of a static local runs once, so the class is registered on the first call
    // and reused afterwards.
    static t_class *c = [] {
        t_class *k = class_new("kivtest_toolboxobserver", nullptr, nullptr, sizeof(Observer), nullptr, 0);
        // Going through void (*)() lets the function pointer be converted without a GCC warning
        // about incompatible function types.
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(observerNotify)), "notify", A_CANT,
                        0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// Attaches one observer to a text button, a host button and a search field, drives them by mouse
// and key, and compares the full list of notifications at the end. The order of the calls below is
// therefore part of the test.
TEST_F(ToolBoxes, ButtonsAndTheSearchFieldNotifyTheirObservers)
{
    t_object *tb = make("@kivclass textbutton @patching_rect 0 0 100 20 @mode 1 @text Tag");
    t_object *hb = make("@kivclass host.button @patching_rect 0 30 20 20");
    t_object *se = make("@kivclass searchentry @patching_rect 0 60 100 20");
    ASSERT_TRUE(tb && hb && se);
    t_object *obs = newObserver();
    for (t_object *x : {tb, hb, se})
        object_attach_byptr(obs, x);
    // Cleared after attaching, so that nothing heard during setup counts.
    g_heard.clear();

    using Mouse = void (*)(t_object *, t_object *, t_pt, long);
    // Looks up the box's method and calls it directly, since a point is passed by value here and
    // not as atoms. The Mouse type has to match the signature the box classes use.
    auto mouse = [](t_object *x, const char *what, double px, double py) {
        auto m = reinterpret_cast<Mouse>(reinterpret_cast<void (*)()>(object_getmethod(x, gensym(what))));
        ASSERT_NE(m, nullptr) << what;
        m(x, nullptr, t_pt{px, py}, 0);
    };
    // A click inside toggles a mode-1 button; a release outside is no click.
    mouse(tb, "mousedown", 5, 5);
    mouse(tb, "mouseup", 5, 5);
    EXPECT_EQ(object_attr_getlong(tb, gensym("state")), 1);
    mouse(tb, "mousedown", 5, 5);
    // The button is 100 wide, so x = 500 is far outside; the state stays 1 from the first click.
    mouse(tb, "mouseup", 500, 5);
    EXPECT_EQ(object_attr_getlong(tb, gensym("state")), 1);
    mouse(hb, "mousedown", 2, 2);
    mouse(hb, "mouseup", 2, 2);
    mouse(hb, "mousedown", 2, 2);
    // x = -1 lies just left of the button, so this press ends outside it.
    mouse(hb, "mouseup", -1, 2);

    using Key = t_atom_long (*)(t_object *, t_object *, long, long, long);
    // A result of 1 means the field used the key and 0 that it left it to others. The last three
    // arguments are the key code, the modifiers and the character.
    auto key = reinterpret_cast<Key>(reinterpret_cast<void (*)()>(object_getmethod(se, gensym("key"))));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key(se, nullptr, 'a', 0, 'a'), 1);
    EXPECT_EQ(key(se, nullptr, 0xe9, 0, 0xe9), 1) << "a non-ASCII character";
    // The character 0xe9 is held as two UTF-8 bytes, c3 a9. Both must go, which the list below
    // confirms by reporting plain "a" again.
    EXPECT_EQ(key(se, nullptr, -7, 0, 8), 1) << "backspace takes the whole character";
    EXPECT_EQ(key(se, nullptr, 'c', 1, 'c'), 0) << "command keys are the menus'";
    EXPECT_EQ(key(se, nullptr, 'b', 0, 'b'), 1);
    EXPECT_EQ(key(se, nullptr, -4, 0, 13), 1) << "Return";
    // Empties the field without a notification: the expected list ends with the Return entry
    // "searchtext ab 1".
    object_method(se, gensym("safeclear"));
    EXPECT_EQ(sym(se, "text"), "");

    // The first five entries come from the two buttons and the other five from the search field.
    // The command key adds none, and Return repeats the text "ab" with the number changed from 0
    // to 1.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"mousedown", "mouseup", "mousedown", "mouseup", "modified",
                                                 "searchtext a 0", "searchtext a\xc3\xa9 0", "searchtext a 0",
                                                 "searchtext ab 0", "searchtext ab 1"}));
    // The boxes live on until TearDown, so the observer is detached from them before it is freed;
    // otherwise they would keep a pointer to a dead object.
    for (t_object *x : {tb, hb, se})
        object_detach_byptr(obs, x);
    object_free(obs);
}

} // namespace

} // namespace KIV_TEST_UNIT
