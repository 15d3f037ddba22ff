// The quick-reference entries of an object (attributes with types and
// values, messages with their arguments, headers, the 512-entry limit), the
// controls made above a box for a chosen entry with their cord and edit
// region, colour icons and the object list's item ids.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/jboxquickref.h"
#include "jpatcherlib/windows/jclue_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/finder.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/jclue.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using Strings = std::vector<std::string>;

// ---- an object with attributes and messages of every kind ----

struct Thing {
    t_object ob;
    // Slot for the kernel's extra data. thingClass passes its offset to class_obexoffset_set, and
    // nothing in these tests writes to it directly.
    void *obex;
    t_outlet *out;
    // The length that goes with size. The array attribute is given the offsets of both, so
    // thing_new must set this for the two values to be listed. ncolor works the same way for
    // color.
    long nsize;
    t_atom_long size[2];
    long ncolor;
    double color[4];
    // Of these only mode gets a value in thing_new. The expected "(val = 0)" of readonly relies on
    // object_alloc handing out zeroed storage.
    t_atom_long readonly, writeonly, hidden, mode, quiet;
    t_jrgba tint;
};

// One empty body serves all the messages, since the tests look only at the names and argument
// types declared for them.
void thing_nothing(Thing *) {}
// Declared ahead because the class needs its constructor, while the constructor needs the class
// pointers that are defined after thingClass.
void *thing_new(symbol *, long, t_atom *);

t_class *thingClass(const char *name, bool withAttributes)
{
    t_class *c = class_new(name, as_method(thing_new), nullptr, sizeof(Thing), nullptr, A_GIMME, 0);
    class_obexoffset_set(c, offsetof(Thing, obex));
    class_addmethod(c, as_method(thing_nothing), "bang", 0);
    class_addmethod(c, as_method(thing_nothing), "clear", 0);
    class_addmethod(c, as_method(thing_nothing), "three", A_LONG, A_FLOAT, A_SYM, 0);
    // Covers each kind of argument code. In the listing the optional ones show their default, such
    // as "int [0]" and "float [0.0]", and A_GIMME shows as "variable".
    class_addmethod(c, as_method(thing_nothing), "seven", A_LONG, A_FLOAT, A_SYM, A_DEFLONG, A_DEFFLOAT, A_DEFSYM,
                    A_GIMME, 0);
    // A_CANT methods must stay out of the lists: the tests compare whole lists without these two,
    // and also search each entry for "hidden".
    class_addmethod(c, as_method(thing_nothing), "hiddenwork", A_CANT, 0);
    class_addmethod(c, as_method(thing_nothing), "assist", A_CANT, 0);
    if (withAttributes) {
        symbol *lng = gensym("long"), *f64 = gensym("float64");
        class_addattr(c, attr_offset_array_new("size", lng, 2, 0, nullptr, nullptr, offsetof(Thing, nsize),
                                               offsetof(Thing, size)));
        class_addattr(c, attr_offset_array_new("color", f64, 4, 0, nullptr, nullptr, offsetof(Thing, ncolor),
                                               offsetof(Thing, color)));
        // The user may not set this one, so it is listed with "(get)", and only when flag 1 is
        // given. The next attribute is the reverse case: it has no readable value and is marked
        // "(set)".
        class_addattr(c, attr_offset_new("readonly", lng, attr_flag_set_opaque_user, nullptr, nullptr,
                                         offsetof(Thing, readonly)));
        class_addattr(c, attr_offset_new("writeonly", lng, attr_flag_get_opaque_user, nullptr, nullptr,
                                         offsetof(Thing, writeonly)));
        class_addattr(c, attr_offset_new("hidden", lng, 0, nullptr, nullptr, offsetof(Thing, hidden)));
        class_attr_addattr_parse(c, "hidden", "invisible", lng, 0, "1");
        class_addattr(c, attr_offset_new("quiet", lng, 0, nullptr, nullptr, offsetof(Thing, quiet)));
        // Unlike "hidden" above, this attribute is not invisible in general; it only asks to be
        // left out of the quick reference.
        class_attr_addattr_parse(c, "quiet", "hidefromquickref", lng, 0, "1");
        class_addattr(c, attr_offset_new("mode", lng, 0, nullptr, nullptr, offsetof(Thing, mode)));
        // With this style the number is an index into enumvals. The value 1 picks the second word
        // of "off on", which gives the text "1: on".
        class_attr_addattr_parse(c, "mode", "style", gensym("symbol"), 0, "enumindex");
        class_attr_addattr_parse(c, "mode", "enumvals", gensym("atom"), 0, "off on");
        // The inner quotes keep the two words together when the text is parsed, so the label is
        // one symbol and not two.
        class_attr_addattr_parse(c, "mode", "label", gensym("symbol"), 0, "\"Play Mode\"");
    }
    class_register(CLASS_BOX, c);
    return c;
}

// Classes last for the whole process, so their pointers live outside the fixture and are filled
// once.
t_class *g_thing = nullptr;
t_class *g_bare = nullptr;

void *thing_new(symbol *s, long, t_atom *)
{
    // Both classes share this constructor, and the name the object was made with tells them apart.
    t_class *c = s == gensym("qrbare") ? g_bare : g_thing;
    auto *x = static_cast<Thing *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->out = static_cast<t_outlet *>(outlet_new(x, nullptr));
    // The second inlet of a bare object takes numbers only.
    inlet_new(x, c == g_bare ? "int" : nullptr);
    x->nsize = 2;
    x->size[0] = 40;
    x->size[1] = 20;
    x->ncolor = 4;
    // The two values in between are left as allocated and read as 0, which gives the listed "1. 0.
    // 0. 0.5".
    x->color[0] = 1;
    x->color[3] = 0.5;
    x->mode = 1;
    return x;
}

// ---- a view that records what it is told ----

struct View {
    t_object ob;
    char locked, presentation;
    // Number of valid entries in selected, at most 4. The code under test writes both through the
    // "selectedboxes" attribute, and the tests read the fields directly.
    long nselected;
    t_atom selected[4];
    Strings *log;
};

// Builds one line per message: the name, whole numbers as digits and anything else as "obj",
// because the address of a box differs from run to run. A caret message thus reads
// "seteditboxcaretposition 15".
void view_log(View *v, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    for (long i = 0; i < ac; ++i)
        line += atom_gettype(av + i) == A_LONG ? " " + std::to_string(atom_getlong(av + i)) : " obj";
    v->log->push_back(line);
}

t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("qrtest_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, offsetof(View, locked)));
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(View, presentation)));
        class_addattr(k, attr_offset_array_new("selectedboxes", gensym("atom"), 4, 0, nullptr, nullptr,
                                               offsetof(View, nselected), offsetof(View, selected)));
        // All three messages go to one function. With A_GIMME it receives the message name as its
        // symbol, so the log can tell them apart.
        for (const char *m : {"begineditbox", "seteditboxcaretposition", "seteditboxhighlightedregion"})
            class_addmethod(k, as_method(view_log), m, A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Fixture with a fresh recording view for each test and a set of patchers loaded from JSON text.
// The two test classes are made once and shared by all its tests.
class Quickref : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jpatchercontroller_initclass();
        // The suite can be set up more than once in a process, for instance when runs are
        // repeated, and the classes must not be registered again.
        if (!g_thing) {
            // "seven" has one argument code more than classes usually take.
            kivtest::PostCapture quiet;
            g_thing = thingClass("qrthing", true);
            g_bare = thingClass("qrbare", false);
        }
    }
    void SetUp() override
    {
        view = static_cast<View *>(object_alloc(viewClass()));
        view->log = &log;
    }
    void TearDown() override
    {
        patchers.freeAll();
        object_free(view);
    }

    // A patcher with one box of text at (x, y).
    t_object *boxAt(const char *text, double x, double y)
    {
        char json[512];
        // The text goes into the JSON as it is, so it must not contain quotes or backslashes. It
        // is the box's object text, so it starts with the name of the class to make.
        std::snprintf(json, sizeof json,
                      R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"%s",)"
                      R"("patching_rect":[%g,%g,80,22]}}]}})",
                      text, x, y);
        // The patchers list owns what is loaded; the member only points at the latest one and is
        // out of date after freeAll until the next call here. A failed load gives null.
        patcher = patchers.load(json);
        return patcher ? patcherprobe::boxWithId(patcher, "obj-1") : nullptr;
    }

    static Strings entries(t_object *o, long flags)
    {
        symbol *items[kQuickrefMaxEntries];
        // Starts at -1, so a call that never stores a count yields an empty list instead of
        // reading unset entries.
        long n = -1;
        object_obex_quickref_extended(o, flags, &n, items, nullptr);
        Strings out;
        for (long i = 0; i < n; ++i)
            out.push_back(items[i]->name);
        return out;
    }

    // Every box other than the one made by boxAt.
    std::vector<t_object *> madeBoxes()
    {
        std::vector<t_object *> out;
        // Anything with an id other than the one written in the JSON was added by the call under
        // test.
        for (t_object *b : patcherprobe::boxesOf(patcher))
            if (std::string(jbox_get_id(b)->name) != "obj-1")
                out.push_back(b);
        return out;
    }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
    View *view = nullptr;
    Strings log;
};

// Compares whole entries, so indent, type and value have to match as well as the name.
bool contains(const Strings &list, const std::string &s) { return std::find(list.begin(), list.end(), s) != list.end(); }

TEST_F(Quickref, EntriesFollowTheOptionBits)
{
    t_object *box = boxAt("qrthing", 10, 10);
    ASSERT_NE(box, nullptr);
    t_object *o = jbox_get_object(box);
    const std::string color = "    color [float array[4]] (val = 1. 0. 0. 0.5)";
    struct Case {
        long flags;
        Strings expected; // the whole list, or ...
        Strings present;  // ... entries it holds
        Strings absent;   // and entries it does not
    };
    // Attributes are expected by name, then messages. 0x174 is 256 + 64 + 32 + 16 + 4. The cases
    // below take bits away: 64 by itself gives bare attributes, and no bits at all give bare
    // messages.
    const std::vector<Case> cases{
        // The menu's options with the attributes the user cannot set.
        {0x174 | 1,
         {"Attributes:", color, "    mode [int] (val = 1: on)", "    readonly [int] (val = 0) (get)",
          "    size [int array[2]] (val = 40 20)", "    writeonly [int] (set)", "Messages:", "    bang ",
          "    clear ", "    seven [int, float, symbol, int [0], float [0.0], symbol, variable]",
          "    three [int, float, symbol]"},
         {},
         {}},
        // Without flag 1 a read-only attribute is left out; a write-only one stays.
        {0x174, {}, {"    writeonly [int] (set)", color}, {"    readonly [int] (val = 0) (get)"}},
        // Attributes alone, without headers, indent or types.
        {64, {"color (1. 0. 0. 0.5)", "mode (1: on)", "size (40 20)", "writeonly (set)"}, {}, {}},
        // Messages alone: neither attributes nor messages asked for.
        {0, {"bang ", "clear ", "seven [int, float, symbol, int [0], float [0.0], symbol, variable]",
             "three [int, float, symbol]"}, {}, {}},
        // Separators before the headers.
        {16 | 32 | 64 | 2, {}, {""}, {"hidden", "quiet"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.flags);
        const Strings got = entries(o, k.flags);
        // An empty expected list means the case checks only the entries it names, so a case cannot
        // use it to demand an empty result.
        if (!k.expected.empty())
            EXPECT_EQ(got, k.expected);
        for (const std::string &e : k.present)
            EXPECT_TRUE(contains(got, e)) << e;
        for (const std::string &e : k.absent)
            EXPECT_FALSE(contains(got, e)) << e;
        // Searches inside the text, so it catches the invisible attribute and the "hiddenwork"
        // method in any format.
        for (const std::string &e : got)
            EXPECT_EQ(e.find("hidden"), std::string::npos) << "invisible attributes are never listed";
    }
    // Separators come right before each header.
    const Strings sep = entries(o, 16 | 32 | 64 | 2);
    ASSERT_GE(sep.size(), 2u);
    EXPECT_EQ(sep[0], "");
    EXPECT_EQ(sep[1], "Attributes:");
    auto messages = std::find(sep.begin(), sep.end(), "Messages:");
    ASSERT_NE(messages, sep.end());
    EXPECT_EQ(*(messages - 1), "");

    // An object without attributes has no attribute header, but its messages have theirs.
    t_object *bare = jbox_get_object(boxAt("qrbare", 10, 10));
    const Strings b = entries(bare, 0x174);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0], "Messages:");
    EXPECT_TRUE(contains(b, "    bang "));
}

TEST_F(Quickref, ListsStopAtTheirCapacity)
{
    t_object *o = jbox_get_object(boxAt("qrbare", 10, 10));
    ASSERT_NE(o, nullptr);
    // The attributes are added to this one object and not to its class, so other qrbare objects
    // keep their short list. 600 of them are more than the 512 entries there is room for.
    for (int i = 0; i < 600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%03d", i);
        ASSERT_EQ(object_addattr_parse(o, name, gensym("long"), 0, "1"), 0);
    }
    // Room for 512 entries and a guard after them.
    std::vector<symbol *> items(kQuickrefMaxEntries + 8, gensym("guard"));
    std::vector<t_jsurface *> icons(kQuickrefMaxEntries + 8, nullptr);
    // The limit is tried without headers, with them, and with one more option bit (0x1F4 is 0x174
    // plus 128), since header lines use up entries too.
    for (long flags : {64L, 0x174L, 0x1F4L}) {
        SCOPED_TRACE(flags);
        long n = 0;
        object_obex_quickref_extended(o, flags, &n, items.data(), icons.data());
        EXPECT_EQ(n, kQuickrefMaxEntries);
        // The eight slots past the limit still hold the guard symbol unless the call wrote beyond
        // its capacity.
        for (size_t i = size_t(kQuickrefMaxEntries); i < items.size(); ++i)
            EXPECT_EQ(items[i], gensym("guard")) << i;
        for (long i = 0; i < n; ++i)
            EXPECT_NE(std::string(items[size_t(i)]->name), "Messages:") << "no room left for the messages";
    }
}

TEST_F(Quickref, ControlsAboveTheBox)
{
    struct Case {
        const char *name;
        double x, y; // the box
        long inlet;
        const char *kivclass;
        std::string text; // the message text or attribute in the saved patcher
        bool selected;    // made with flag 16 (no editing follows)
        Strings edit;     // what the view is told afterwards
    };
    // In the edit cases the region starts after the name and its space and ends with the text:
    // "three $1 $2 $3" is 14 characters long, so it runs from 6 to 14. The caret number is the sum
    // of both ends, here 6 + 14 = 20. An unknown name such as "nope" gets a single "$1".
    const std::vector<Case> cases{
        {"size", 100, 200, 0, "attrui", R"("attr" : "size")", false,
         {"begineditbox obj", "seteditboxcaretposition 15", "seteditboxhighlightedregion 5 10"}},
        {"bang", 40, 80, 0, "button", "", true, {}},
        {"int", 40, 80, 0, "number", "", true, {}},
        {"float", 40, 80, 0, "flonum", "", true, {}},
        {"clear", 100, 200, 0, "message", R"("text" : "clear")", true, {}},
        {"three", 100, 200, 0, "message", R"("text" : "three $1 $2 $3")", false,
         {"begineditbox obj", "seteditboxcaretposition 20", "seteditboxhighlightedregion 6 14"}},
        {"seven", 100, 200, 0, "message", R"("text" : "seven $1 $2 $3 $4 $5")", false,
         {"begineditbox obj", "seteditboxcaretposition 26", "seteditboxhighlightedregion 6 20"}},
        {"nope", 100, 200, 0, "message", R"("text" : "nope $1")", false,
         {"begineditbox obj", "seteditboxcaretposition 12", "seteditboxhighlightedregion 5 7"}},
        {"bang", 100, 200, 1, "button", "", true, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " inlet " + std::to_string(k.inlet));
        // The view and its log are shared by all cases, so the earlier patcher and log lines are
        // cleared before each one.
        patchers.freeAll();
        log.clear();
        kivtest::PostCapture quiet; // these control classes are not built here
        t_object *box = boxAt("qrthing", k.x, k.y);
        ASSERT_NE(box, nullptr);
        jbox_quickref_makeobject(box, &view->ob, k.inlet, gensym(k.name));
        const std::vector<t_object *> made = madeBoxes();
        // Stops the test here if the count is wrong, because made[0] is read from now on.
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(jbox_get_kivclass(made[0]), gensym(k.kivclass));
        t_rect r{};
        jbox_get_patching_rect(made[0], &r);
        // For the first inlet the control lines up with the left edge of the box. For a later
        // inlet it moves right; the exact distance depends on the inlet's place, so only the
        // direction is checked.
        if (k.inlet == 0)
            EXPECT_DOUBLE_EQ(r.x, k.x);
        else
            EXPECT_GT(r.x, k.x) << "over the inlet";
        EXPECT_DOUBLE_EQ(r.y, k.y - 30);
        // The saved patcher is searched as plain text, so the spaces around the colon in the
        // expected string count.
        if (!k.text.empty())
            EXPECT_NE(patcherprobe::patcherJson(patcher).find(k.text), std::string::npos) << k.text;
        const bool selected = view->nselected == 1 && atom_getobj(view->selected) == made[0];
        EXPECT_EQ(selected, k.selected);
        // The selection stays in the view between cases. Left at 1, it could make a later case
        // look as if it had selected something.
        view->nselected = 0;
        EXPECT_EQ(log, k.edit);
        // The cord runs from the new control's first outlet down to the box, into the inlet that
        // was asked for.
        t_object *cord = jpatcher_get_firstline(patcher);
        ASSERT_NE(cord, nullptr);
        EXPECT_EQ(jpatchline_get_box1(cord), made[0]);
        EXPECT_EQ(jpatchline_get_outletnum(cord), 0);
        EXPECT_EQ(jpatchline_get_box2(cord), box);
        EXPECT_EQ(jpatchline_get_inletnum(cord), k.inlet);
    }

    // The action takes the first word of an item text, indent and all.
    patchers.freeAll();
    kivtest::PostCapture quiet;
    t_object *box = boxAt("qrthing", 100, 200);
    // Indent, type and value are dropped and "mode" remains. It names an attribute, so the new box
    // is one that shows that attribute.
    jbox_quickref_action(box, &view->ob, "    mode [int] (val = 1: on)");
    const std::vector<t_object *> made = madeBoxes();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(patcherprobe::patcherJson(patcher).find(R"("attr" : "mode")"), std::string::npos);
    jbox_quickref_action(box, &view->ob, "   ");
    EXPECT_EQ(madeBoxes().size(), 1u) << "an empty item makes nothing";
}

TEST_F(Quickref, EnumerationsForThePatcherViewAndFrozenValues)
{
    t_object *box = boxAt("qrthing", 10, 10);
    long n = -1;
    symbol **items = nullptr;
    t_jsurface **icons = nullptr;
    // Message items have no icons, so that pointer stays null. The item array is allocated for the
    // caller, who frees the array but not the symbols in it.
    jbox_quickref_enumerate_messages(box, &n, &items, &icons);
    ASSERT_EQ(n, 4);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(icons, nullptr);
    EXPECT_STREQ(items[0]->name, "bang ");
    sysmem_freeptr(items);

    jbox_quickref_enumerate_attributes(box, &n, &items, &icons);
    // These are color, mode, size and writeonly, which puts writeonly at index 3. readonly is
    // missing because the user cannot set it.
    ASSERT_EQ(n, 4);
    ASSERT_NE(icons, nullptr);
    EXPECT_STREQ(items[3]->name, "writeonly (set)");
    sysmem_freeptr(items);
    sysmem_freeptr(icons);

    // A frozen attribute's item carries its frozen value.
    t_object *o = jbox_get_object(box);
    ASSERT_EQ(object_attr_freeze(o, gensym("size"), 1), 0);
    // With these bounds item 4 falls among the attributes and item 7 does not. The checks below
    // vary the item number or the text against the same bounds.
    t_quickref_sections sections{box, 10, kQuickrefNoHeader, 6, kQuickrefNoHeader, 0, nullptr};
    char *text = nullptr;
    symbol *item = gensym("    size [int array[2]] (val = 40 20)");
    ASSERT_EQ(jbox_quickref_testfrozen(box, o, 4, item, &sections, &text), 1);
    EXPECT_STREQ(text, "    size [int array[2]] (val = 40 20) {40 20}");
    sysmem_freeptr(text);
    // Cleared after the free, so that the two calls below, which find nothing, do not start with a
    // pointer to freed memory.
    text = nullptr;
    EXPECT_EQ(jbox_quickref_testfrozen(box, o, 7, item, &sections, &text), 0) << "outside the attributes";
    EXPECT_EQ(jbox_quickref_testfrozen(box, o, 2, gensym("    mode [int]"), &sections, &text), 0) << "not frozen";
}

TEST_F(Quickref, EntriesAnInletRefusesAreDisabled)
{
    t_object *box = boxAt("qrbare", 10, 10);
    t_object *o = jbox_get_object(box);
    ASSERT_NE(o, nullptr);
    t_class *c = object_class(o);
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("methods")));
    struct Case {
        long inlet;
        const char *item;
        long disabled;
    };
    // The same text gives different answers for the two inlets. Inlet 1 was made for numbers, so
    // it takes "int" and "float", though the class has no such messages, and refuses "bang" and
    // "three".
    const std::vector<Case> cases{
        {0, "    three [int, float, symbol]", 0}, {1, "    three [int, float, symbol]", 1},
        {1, "    int", 0},                      {1, "    float", 0},
        {1, "    bang ", 1},                    {0, "    bang ", 0},
    };
    for (const Case &k : cases) {
        // The first inlet is the object itself; the later ones are objects of their own, looked up
        // by number.
        auto *target = k.inlet ? static_cast<t_object *>(inlet_nth(o, k.inlet)) : o;
        EXPECT_EQ(jbox_quickref_testdisabled(box, o, 0, gensym(k.item), nullptr, target, k.inlet, methods),
                  k.disabled)
            << k.item << " at inlet " << k.inlet;
    }
}

TEST_F(Quickref, HighlightedItemsShowTheirLabelInTheClueWindow)
{
    t_object *box = boxAt("qrthing", 10, 10);
    // Joins headline and text with a bar, so a cleared clue window reads "|" and one string covers
    // both parts.
    auto clue = [] { return kiv::clue::lastHeadline() + "|" + kiv::clue::lastText(); };
    // Box entries 0-4, then the object's: attributes from 5, messages from 9.
    t_quickref_sections sections{box, 14, 3, 9, 0, 5, nullptr};
    struct Case {
        const char *text;
        long id;
        const char *expected;
    };
    // The section comes from the item number and not from the text: the same "mode" line shows its
    // label at 7 and clears the window at 11, among the messages.
    const std::vector<Case> cases{
        {"    mode [int] (val = 1: on)", 7, "mode|Play Mode"},
        {"    size [int array[2]] (val = 40 20)", 8, "|"},  // no label: cleared
        {"    mode [int] (val = 1: on)", 11, "|"},          // in a message section
        {"", 7, "|"},
    };
    for (const Case &k : cases) {
        // Puts known text in the window first. Otherwise a call that did nothing could pass for
        // one that cleared it.
        jclue_writetext(0, "old", "old");
        jbox_quickref_itemtrack(&sections, k.text, k.id);
        EXPECT_EQ(clue(), k.expected) << k.text << " " << k.id;
    }
    // The same lookup with the section given by name. "mode" has a label as an attribute, but
    // under "methods" the window is cleared.
    jbox_quickref_trackitem(box, "mode", gensym("attributes"), nullptr);
    EXPECT_EQ(clue(), "mode|Play Mode");
    jbox_quickref_trackitem(box, "mode", gensym("methods"), nullptr);
    EXPECT_EQ(clue(), "|");
}

TEST_F(Quickref, ColourIconsAndTypeNames)
{
    struct Case {
        t_jrgba colour;
        t_jrgba topLeft, bottomRight;
    };
    // With a half transparent colour the top left pixel shows it opaque and the bottom right one
    // keeps its alpha. An opaque colour looks the same at both places.
    const std::vector<Case> cases{
        {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}},
        {{0, 0, 1, 0.5}, {0, 0, 1, 1}, {0, 0, 1, 0.5}},
    };
    for (const Case &k : cases) {
        t_jsurface *s = jbox_quickref_makecoloricon(&k.colour);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(jgraphics_image_surface_get_width(s), 12);
        EXPECT_EQ(jgraphics_image_surface_get_height(s), 12);
        t_jrgba a{}, b{};
        jgraphics_image_surface_get_pixel(s, 2, 2, &a);
        jgraphics_image_surface_get_pixel(s, 10, 10, &b);
        EXPECT_NEAR(a.blue, k.topLeft.blue, 0.02);
        // The tolerance leaves room for storage in small whole steps: with 8 bits a channel, 0.5
        // can only be kept as 127/255 or 128/255.
        EXPECT_NEAR(a.alpha, k.topLeft.alpha, 0.02);
        EXPECT_NEAR(b.alpha, k.bottomRight.alpha, 0.02);
        jgraphics_surface_destroy(s);
    }
    // The stored size of a number does not matter to the user, so "char" and "long" both read as
    // "int", and both float widths as "float".
    const std::vector<std::pair<const char *, const char *>> types{
        {"char", "int"}, {"long", "int"}, {"float32", "float"}, {"float64", "float"}, {"symbol", "symbol"},
        {"atom", "atom"}};
    for (auto [type, name] : types)
        EXPECT_EQ(attr2kivtype(gensym(type)), gensym(name)) << type;
}

void *order_new(symbol *, long, t_atom *);
t_class *g_order = nullptr;
void *order_new(symbol *, long, t_atom *) { return object_alloc(g_order); }

TEST_F(Quickref, MessagesComeInTheirDocumentationOrder)
{
    if (!g_order) {
        t_class *c = class_new("qrorder", as_method(order_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        // The messages are added in an order that matches neither the expected list nor the
        // alphabet. By name alone "clear" would come before "int", so the result shows that the
        // two leading messages are really placed first.
        class_addmethod(c, as_method(thing_nothing), "set", A_SYM, 0);
        class_addmethod(c, as_method(thing_nothing), "clear", 0);
        class_addmethod(c, as_method(thing_nothing), "int", A_LONG, 0);
        class_addmethod(c, as_method(thing_nothing), "bang", 0);
        class_register(CLASS_BOX, c);
        g_order = c;
    }
    t_object *box = boxAt("qrorder", 10, 10);
    ASSERT_NE(box, nullptr);
    // "bang" and "int" lead; the rest by name.
    EXPECT_EQ(entries(jbox_get_object(box), 0), (Strings{"bang ", "int [int]", "clear ", "set [symbol]"}));
}

TEST_F(Quickref, EveryObjectListItemHasItsOwnId)
{
    // 250 classes in one category make a long block, followed by a second category, so ids given
    // out in fixed-size blocks per category would collide.
    for (int i = 0; i < 250; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "qrclass%03d", i);
        finder_symaddclass(nullptr, gensym("QR Big"), gensym(name));
    }
    finder_symaddclass(nullptr, gensym("QR Small"), gensym("qrsmall"));
    const std::vector<t_objectlist_item> items = jbox_objectlist_items();
    std::set<long> ids;
    long big = 0;
    for (const t_objectlist_item &it : items) {
        // insert reports false when the id is already in the set, so a repeated id is caught at
        // the item that repeats it.
        EXPECT_TRUE(ids.insert(it.id).second) << "id " << it.id << " twice";
        EXPECT_EQ(jbox_objectlist_classforid(items, it.id), it.classname);
        if (it.category == gensym("QR Big"))
            ++big;
    }
    EXPECT_EQ(big, 250);
    // Ids have to run on past the large category without a gap at 251. The size test covers a list
    // too short to reach that number.
    EXPECT_TRUE(ids.count(251) || items.size() < 251);
    // Neither 0 nor the number after the last item belongs to an entry, so both must give null and
    // not a neighbouring class.
    EXPECT_EQ(jbox_objectlist_classforid(items, 0), nullptr);
    EXPECT_EQ(jbox_objectlist_classforid(items, long(items.size()) + 1), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
