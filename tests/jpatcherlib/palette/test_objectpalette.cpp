// The object palette's catalogue (order, categories, recent entries, the
// palette files and the model file) and its window's rules: the icon grid,
// the best match of typed text, keys and clicks answered to the holder.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/palette/objectpalette_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/objectpalette.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using kiv::objsys::as_method;

// Describes one palette entry. A null order, a number of 0 and an empty category list mean that
// the key is left out of the dictionary, so an entry with the explicit number 0 cannot be
// described this way.
struct Spec {
    const char *action;
    const char *order = nullptr;
    long number = 0;
    Names categories = {};
};

// Turns a description into the dictionary that the palette takes. The new dictionary belongs to
// the caller; append records it for freeing.
t_dictionary *entry(const Spec &s)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("palette_action"), gensym(s.action));
    // An entry needs a picture as well as an action: the palette files test shows a box without
    // one being passed over.
    dictionary_appendsym(d, gensym("pic"), gensym((std::string(s.action) + ".svg").c_str()));
    if (s.order)
        dictionary_appendsym(d, gensym("palette_order"), gensym(s.order));
    if (s.number)
        dictionary_appendlong(d, gensym("palette_numerical_order"), s.number);
    if (!s.categories.empty()) {
        std::vector<t_atom> a(s.categories.size());
        for (size_t i = 0; i < a.size(); ++i)
            atom_setsym(&a[i], gensym(s.categories[i].c_str()));
        dictionary_appendatoms(d, gensym("palette_category"), long(a.size()), a.data());
    }
    return d;
}

// Lists a category's actions in the order it stores them, so comparing with a list also checks the
// sorting. A null category gives an empty list rather than a crash.
Names actions(t_palettecategory *c)
{
    Names out;
    for (t_atom_long i = 0; c && i < linklist_getsize(c->entries); ++i)
        out.push_back(kiv::palette::entryAction(static_cast<t_dictionary *>(linklist_getindex(c->entries, i)))->name);
    return out;
}

// The names come in the order of the palette's own list, which is also the order of the tabs.
Names categoryNames(t_object *palette)
{
    Names out;
    t_linklist *l = objectpalette_categories(palette);
    for (t_atom_long i = 0; l && i < linklist_getsize(l); ++i)
        out.push_back(static_cast<t_palettecategory *>(linklist_getindex(l, i))->name->name);
    return out;
}

// Holds one palette in two forms: the plain object for the public calls, and x, the same object as
// its inner type, for looking at the fields. No window is made here.
class Palette : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        palette = objectpalette_new();
        ASSERT_NE(palette, nullptr);
        x = kiv::palette::asPalette(palette);
    }
    void TearDown() override
    {
        // The window tests install a clock that captures the fixture, so it is taken out before
        // the fixture goes away.
        kiv::palette::setClock(nullptr);
        object_free(palette);
        // The fixture owns the dictionaries it made. They are freed after the palette, so the
        // palette does not outlive the entries it was given.
        for (t_dictionary *d : mine)
            object_free(d);
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    // The dictionaries are recorded for TearDown before the palette sees them, then handed over in
    // one call in the order given.
    void append(const std::vector<Spec> &specs)
    {
        std::vector<t_dictionary *> made;
        for (const Spec &s : specs)
            made.push_back(entry(s));
        mine.insert(mine.end(), made.begin(), made.end());
        objectpalette_append(palette, long(made.size()), made.data());
    }
    // With both flags 0 this only looks a category up; an unknown name gives null and nothing is
    // made.
    t_palettecategory *cat(const char *name) { return objectpalette_findcategory(palette, gensym(name), 0, 0); }
    // The temporary folder is made on first use, so tests without files leave none behind. The
    // check is an EXPECT because gtest's ASSERT macros need a function that returns void.
    std::string folder()
    {
        if (dir.empty()) {
            char tmpl[] = "/tmp/kivpaletteXXXXXX";
            EXPECT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
        }
        return dir;
    }
    t_object *palette = nullptr;
    kiv::palette::t_objectpalette *x = nullptr;
    std::vector<t_dictionary *> mine;
    std::string dir;
};

TEST_F(Palette, EntriesSortByOrderWordThenNumberThenAction)
{
    // Entries with "first" lead, those with "last" end the list, and any other word counts as
    // none. Inside a group, numbered entries go before unnumbered ones and lower numbers go first;
    // unnumbered ones follow character order, so "Zebra" precedes "apple". Equal numbers are not
    // put in alphabetical order: c, read after b with the same 3, comes out before it.
    struct Case {
        const char *what;
        std::vector<Spec> in;
        Names out;
    } cases[] = {
        {"first entries by number before the rest",
         {{"zed"}, {"two", "first", 2}, {"one", "first", 1}, {"abc"}},
         {"one", "two", "abc", "zed"}},
        {"the same read the other way",
         {{"one", "first", 1}, {"abc"}, {"two", "first", 2}, {"zed"}},
         {"one", "two", "abc", "zed"}},
        {"last stays behind whatever is read after it",
         {{"aaa", "last"}, {"bbb"}, {"ccc"}},
         {"bbb", "ccc", "aaa"}},
        {"another order word counts as none",
         {{"bbb", "middle"}, {"aaa"}, {"ccc", "last"}},
         {"aaa", "bbb", "ccc"}},
        {"capitals first, numbered before unnumbered",
         {{"apple"}, {"Zebra"}, {"mango", nullptr, 5}, {"Apple"}},
         {"mango", "Apple", "Zebra", "apple"}},
        {"a lower number goes first among numbered",
         {{"b", nullptr, 3}, {"a", nullptr, 7}, {"c", nullptr, 3}},
         {"c", "b", "a"}},
    };
    for (const Case &c : cases) {
        // Every case needs an empty palette, so the fixture is taken down and set up again by
        // hand.
        TearDown();
        // TearDown frees the dictionaries but leaves their pointers in the list. Without this the
        // next TearDown would free them a second time.
        mine.clear();
        SetUp();
        append(c.in);
        EXPECT_EQ(actions(cat("All")), c.out) << c.what;
    }
}

TEST_F(Palette, CategoriesComeInOrderOfFirstMentionAndAllHoldsEachEntryOnce)
{
    // The first entry names "All" itself. It must still be listed there once, although every entry
    // is put into that category anyway.
    append({{"metro", nullptr, 0, {"Timing", "All"}}, {"line", nullptr, 0, {"Basic", "Timing"}}});
    // All and Recent exist from the start. Timing comes before Basic because metro, read first,
    // mentions it, not because of the alphabet.
    EXPECT_EQ(categoryNames(palette), (Names{"All", "Recent", "Timing", "Basic"}));
    EXPECT_EQ(actions(cat("All")), (Names{"line", "metro"}));
    EXPECT_EQ(actions(cat("Timing")), (Names{"line", "metro"}));
    EXPECT_EQ(cat("Nope"), nullptr);
    // The first 1 asks for the category to be made if it is not there, the second marks it as one
    // of prototypes. On the next call the name exists, so the same pointer comes back.
    t_palettecategory *made = objectpalette_findcategory(palette, gensym("metro"), 1, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isproto, 1);
    EXPECT_EQ(objectpalette_findcategory(palette, gensym("metro"), 0, 1), made) << "found, not made again";
}

TEST_F(Palette, UsingAnEntryMakesItTheNewestRecentOnce)
{
    append({{"metro"}, {"line"}, {"toggle"}});
    // Metro is used again after line and moves back to the front instead of being listed twice.
    // The repeat changes nothing, and a name that is no entry is ignored.
    for (const char *a : {"metro", "line", "metro", "metro", "nothere"})
        objectpalette_addrecent(palette, gensym(a));
    EXPECT_EQ(actions(cat("Recent")), (Names{"metro", "line"}));
}

TEST_F(Palette, ReadsEntriesFromThePaletteFiles)
{
    const std::string d = folder();
    // Three boxes: a complete one, one that lacks a picture, and one whose caption is inside
    // instance_attributes instead of beside the other keys. The caption has to be found in both
    // places.
    kivtest::writeFile(d + "/a.json", R"({"patcher":{"boxes":[
        {"box":{"kivclass":"fpic","palette_action":"metro","pic":"metro.svg","palette_category":["Timing"],
                "palette_caption":"Metro"}},
        {"box":{"kivclass":"fpic","palette_action":"nopic"}},
        {"box":{"kivclass":"fpic","palette_action":"toggle","pic":"t.svg",
                "instance_attributes":{"palette_caption":"Switch"}}}],"lines":[]}})");
    // A file that is no palette and one cut off in the middle lie in the same folder; neither may
    // stop the entries of a.json from being read.
    kivtest::writeFile(d + "/notes.txt", "not a palette");
    kivtest::writeFile(d + "/broken.json", "{\"patcher\": [");
    objectpalette_readfiles(palette, kivtest::pathIdOf(d));
    EXPECT_EQ(actions(cat("All")), (Names{"metro", "toggle"})) << "a box without a picture is no entry";
    EXPECT_EQ(actions(cat("Timing")), (Names{"metro"}));
    // Index 1 is toggle, as the sorted list checked above shows.
    auto *toggle = static_cast<t_dictionary *>(linklist_getindex(cat("All")->entries, 1));
    EXPECT_STREQ(kiv::palette::entryCaption(toggle)->name, "Switch");
}

TEST_F(Palette, TheModelFileSetsTheLookAndMissingValuesKeepTheDefaults)
{
    const std::string d = folder();
    // Reads the model again and returns the fields that a model file can change as one list, so
    // that a single comparison covers them all. With given null the rectangle comes from the file
    // or the defaults.
    auto look = [&](const t_rect *given) {
        objectpalette_readmodel(palette, given, kivtest::pathIdOf(d));
        return std::vector<double>{x->rect.x,     x->rect.y,      x->rect.width,   x->rect.height, x->spacing[0],
                                   x->spacing[1], x->colour.blue, x->colour.alpha};
    };
    EXPECT_EQ(look(nullptr), (std::vector<double>{78, 289, 554, 256, 12, 40, 0, 0.6})) << "no model file";
    // The size comes from one marked panel, the spacing from the position of another: its x of 5
    // and y of 30 become the two spacings. The third panel carries the same mark with 99 and must
    // not replace them.
    kivtest::writeFile(d + "/palette-model.json", R"({"patcher":{"boxes":[
        {"box":{"kivclass":"panel","palette_size":1,"patching_rect":[10,20,300,200]}},
        {"box":{"kivclass":"panel","palette_icon_spacing":1,"patching_rect":[5,30,0,0]}},
        {"box":{"kivclass":"panel","palette_icon_spacing":1,"patching_rect":[99,99,0,0]}},
        {"box":{"kivclass":"panel","palette_color":1,"color":"blue"}}],"lines":[]}})");
    EXPECT_EQ(look(nullptr), (std::vector<double>{10, 20, 300, 200, 5, 30, 0, 0.6}))
        << "the first marker box counts; an unreadable colour keeps the default";
    const t_rect given{1, 2, 3, 4};
    // The model file still says 300 for the width, so 3 can only come from the caller.
    EXPECT_EQ(look(&given)[2], 3) << "the caller's rectangle wins";
}

TEST(PaletteGrid, LaysOutIconsInRowsOfCells)
{
    // The side spacing of 12 is taken off the width: 554 - 12 = 542. Cells of 64 give 542 / 64 = 8
    // columns, cells of 49 give 11. The icon is the cell less the same 12, so 52 and 37. Few icons
    // do not make the cells larger than 64.
    struct Case {
        double w, h;
        t_atom_long n;
        t_atom_long columns;
        double pitch, icon;
    } cases[] = {
        {554, 256, 12, 8, 64, 52},  // two rows of 64 hold 16
        {554, 256, 3, 8, 64, 52},   // one row
        {554, 256, 40, 11, 49, 37}, // four rows of smaller cells
    };
    for (const Case &c : cases) {
        t_palettegrid g{};
        objectpalette_layout(c.w, c.h, 12, 40, c.n, &g);
        EXPECT_EQ(g.columns, c.columns) << c.n;
        EXPECT_DOUBLE_EQ(g.colpitch, c.pitch) << c.n;
        EXPECT_DOUBLE_EQ(g.iconsize, c.icon) << c.n;
    }
}

TEST(PaletteGrid, ManyIconsInATinyPaletteStopAtEightPixelCells)
{
    // This once shrank the cell to 0 and divided by it for ever.
    for (t_atom_long n : {200, 5000}) {
        t_palettegrid g{};
        // Only 22 - 12 = 10 pixels are left across, room for one cell of 8. That cell less the
        // spacing of 12 would be negative, so the icon size needs its own lower limit of 1.
        objectpalette_layout(22, 70, 12, 40, n, &g);
        EXPECT_DOUBLE_EQ(g.rowpitch, 8) << n;
        EXPECT_GE(g.columns, 1) << n;
        EXPECT_GE(g.iconsize, 1) << n;
    }
    t_palettegrid g{};
    // No room and no icons: the column count still has to be at least 1, so that code dividing by
    // it can do so.
    objectpalette_layout(0, 0, 12, 40, 0, &g);
    EXPECT_GE(g.columns, 1);
}

TEST(PaletteTyping, BestMatchPrefersTheTypedCharacterThenTheNearerCaption)
{
    // The first letter must match, or the answer is -1, as it is for an empty text. After that the
    // exact next character wins; failing that, the closer one: for "mf", g is 1 away and z 20,
    // while c is 3 away and a is 5. A null caption is skipped but keeps its index, and "metronome"
    // goes to "metro" because more of it agrees.
    struct Case {
        const char *typed;
        std::vector<const char *> captions;
        long best;
    } cases[] = {
        {"me", {"line", "metro"}, 1},
        {"me", {"metro", "line"}, 0},
        {"mf", {"mg", "mz"}, 0},      // both above: the nearer one
        {"mf", {"mz", "mg"}, 1},
        {"mf", {"ma", "mc"}, 1},      // both below: the nearer one
        {"x", {"metro", "line"}, -1}, // no caption starts with it
        {"m", {nullptr, "metro"}, 1},
        {"metronome", {"metro", "met"}, 0},
        {"", {"metro"}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(objectpalette_bestmatch(c.typed, long(c.captions.size()), c.captions.data()), c.best) << c.typed;
}

// ---- the palette window's answers, headless ----

struct Target {
    // Comes first, so that a pointer to the object is also a pointer to the whole struct.
    t_object ob;
    // Points at the fixture's list and does not own it; it has to be set right after object_alloc,
    // before a message can arrive.
    std::vector<std::string> *made;
};

// Takes the place of a real patcher: nothing is built, only the class named in the dictionary's
// inner "box" is noted. A "?" in the list means that the box or its class was not there.
void target_newobjects(Target *t, t_dictionary *d)
{
    t_object *box = nullptr;
    symbol *cls = nullptr;
    if (dictionary_getdictionary(d, gensym("box"), &box) == KERNEL_ERR_NONE && box)
        dictionary_getsym(reinterpret_cast<t_dictionary *>(box), gensym("kivclass"), &cls);
    t->made->push_back(cls ? cls->name : "?");
}

t_class *targetClass()
{
    // The class is registered on the first call and kept, so the tests can ask for it as often as
    // they like without registering the name again.
    static t_class *c = [] {
        t_class *k = class_new("palettetest_target", nullptr, nullptr, sizeof(Target), nullptr, 0);
        class_addmethod(k, as_method(target_newobjects), "newobjects", A_CANT, 0);
        return k;
    }();
    return c;
}

class PaletteWindow : public Palette {
protected:
    void SetUp() override
    {
        Palette::SetUp();
        tabbar_initclass(); // the palette's tab bar
        // Sorted by action these become icons 0 to 3: line, message, metro, toggle. The tests
        // refer to them by those numbers. The category with quotes in its name is for the tab
        // test.
        append({{"line"}, {"message"}, {"metro"}, {"toggle", nullptr, 0, {"Two \"Words\""}}});
        ASSERT_NE(kiv::palette::makePatcher(x), nullptr);
        ASSERT_EQ(x->shown->size(), 4u);
        target = static_cast<Target *>(object_alloc(targetClass()));
        target->made = &made;
        // The pause between typed keys is measured with this clock, so a test can pass a second
        // without waiting for it.
        kiv::palette::setClock([this] { return clock; });
    }
    void TearDown() override
    {
        object_free(target);
        Palette::TearDown();
    }
    // Packs the arguments in the order the palette's actions take them: the holder, an empty
    // place, the box under the pointer and, for keys only, the key.
    t_atom ask(const char *msg, t_object *box, t_atom_long key = 0, bool withKey = false)
    {
        t_atom av[4], rv;
        atom_setobj(av, &target->ob);
        atom_setobj(av + 1, nullptr);
        atom_setobj(av + 2, box);
        atom_setlong(av + 3, key);
        // Marked as empty first, so that a message which answers nothing can be told from one that
        // answers 0.
        rv.a_type = A_NOTHING;
        object_method_typed(palette, gensym(msg), withKey ? 4 : 3, av, &rv);
        return rv;
    }
    // Moves the clock on, sends the key and turns the answer into text: the action of the icon to
    // select, a number for handled or not, or "none". The default step of 100 is well under the
    // pause that starts a new text.
    std::string key(t_atom_long k, t_object *tracked = nullptr, t_uint32 advance = 100)
    {
        clock += advance;
        const t_atom rv = ask("keyaction", tracked, k, true);
        if (atom_gettype(&rv) == A_OBJ)
            return nameOf(static_cast<t_object *>(atom_getobj(&rv)));
        if (atom_gettype(&rv) == A_LONG)
            return std::to_string(atom_getlong(&rv));
        return "none";
    }
    // Icons are known by their boxes, so the action is found by looking for the box among the
    // shown ones; "?" means that the palette answered with a box it is not showing.
    std::string nameOf(t_object *box)
    {
        for (auto &i : *x->shown)
            if (i.box == box)
                return kiv::palette::entryAction(i.entry)->name;
        return "?";
    }
    t_object *icon(size_t i) { return (*x->shown)[i].box; }
    Target *target = nullptr;
    std::vector<std::string> made;
    t_uint32 clock = 5000;
};

TEST_F(PaletteWindow, IconsAreFpicBoxesAtTheirGridPlaces)
{
    t_rect r{};
    ASSERT_EQ(jbox_get_patching_rect(icon(1), &r), KERNEL_ERR_NONE);
    EXPECT_EQ(jbox_get_kivclass(icon(1)), gensym("fpic"));
    // Icon 1 is in the second column: one cell of 64 and the side spacing of 12. In the first row
    // y is the upper spacing of 40 alone.
    EXPECT_DOUBLE_EQ(r.x, 64 + 12);
    EXPECT_DOUBLE_EQ(r.y, 40);
    EXPECT_DOUBLE_EQ(r.width, 52);
}

TEST_F(PaletteWindow, TypingSelectsTheBestMatchAndAPauseStartsAgain)
{
    // The keys add up to "m", "me" and "met". Message and metro agree for the first two, so the
    // earlier one stays; the t decides for metro.
    EXPECT_EQ(key('m'), "message");
    EXPECT_EQ(key('e'), "message");
    EXPECT_EQ(key('t'), "metro") << "\"met\" leaves message behind";
    EXPECT_EQ(key('l', nullptr, 1001), "line") << "a pause of more than a second starts a new text";
    EXPECT_EQ(key('T', nullptr, 1001), "toggle") << "typed letters are lowered";
    // Only 50 after the T, so the text is "to" and still fits toggle. Had it started again, "o"
    // would match no caption and the answer would be "none".
    EXPECT_EQ(key('o', nullptr, 50), "toggle");
    EXPECT_EQ(key('q', nullptr, 2000), "none");
}

TEST_F(PaletteWindow, ArrowsWalkTheGridAndStayAtItsEdges)
{
    // The grid has eight columns and four icons, so all are in one row and up and down have
    // nowhere to go. With no icon tracked, right and down start at the first one, left and up at
    // the last.
    struct Case {
        t_atom_long k;
        int from; // -1 none
        const char *to;
    } cases[] = {
        {kiv::palette::kRight, -1, "line"}, {kiv::palette::kDown, -1, "line"},
        {kiv::palette::kLeft, -1, "toggle"}, {kiv::palette::kUp, -1, "toggle"},
        {kiv::palette::kRight, 1, "metro"}, {kiv::palette::kLeft, 1, "line"},
        {kiv::palette::kRight, 3, "toggle"}, {kiv::palette::kDown, 2, "metro"},
        {kiv::palette::kUp, 0, "line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(key(c.k, c.from < 0 ? nullptr : icon(size_t(c.from))), c.to) << c.k << " from " << c.from;
}

TEST_F(PaletteWindow, ReturnAndClickMakeTheObjectAndEscapeHides)
{
    EXPECT_EQ(key(kiv::palette::kReturn), "0") << "nothing tracked: nothing made";
    EXPECT_TRUE(made.empty());
    // Return acts on the tracked icon, not on typed text. The 1 says that it was handled, and the
    // holder has been sent the new object.
    EXPECT_EQ(key(kiv::palette::kReturn, icon(2)), "1");
    EXPECT_EQ(made, (Names{"metro"}));
    const t_atom rv = ask("clickaction", icon(0));
    EXPECT_EQ(atom_getlong(&rv), 1);
    EXPECT_EQ(made, (Names{"metro", "line"}));
    // Making an object also enters it in Recent, newest first, whether it came from the keyboard
    // or from a click.
    EXPECT_EQ(actions(cat("Recent")), (Names{"line", "metro"}));
    EXPECT_EQ(key(kiv::palette::kEscape), "1");
    EXPECT_EQ(key(kiv::palette::kTab), "0");
    const t_atom other = ask("clickaction", nullptr);
    EXPECT_EQ(atom_getlong(&other), 0);
}

TEST_F(PaletteWindow, CaptionsAndTheResizedGrid)
{
    // These entries were made without a caption, so the answer falls back to the action's name.
    const t_atom c = ask("caption", icon(2));
    ASSERT_EQ(atom_gettype(&c), A_SYM);
    EXPECT_STREQ(atom_getsym(&c)->name, "metro");
    t_atom size[2];
    atom_setfloat(size, 200);
    atom_setfloat(size + 1, 256);
    object_method_typed(palette, gensym("resizeaction"), 2, size, nullptr);
    t_rect r{};
    // Icon 3 used to be at the end of the only row. With two columns it is in column 1 of row 1,
    // one row pitch below the upper spacing, which shows that the boxes were moved and not only
    // the grid recomputed.
    jbox_get_patching_rect(icon(3), &r);
    EXPECT_EQ(x->grid.columns, 2) << "188 pixels across hold two 64-pixel cells";
    EXPECT_DOUBLE_EQ(r.y, 40 + x->grid.rowpitch);
    long options = 0;
    object_method(palette, gensym("holderoptions"), &options);
    EXPECT_EQ(options, 3);
}

TEST_F(PaletteWindow, TabsShowTheirCategoriesAndRecentGoesBackWhenHidden)
{
    ASSERT_NE(x->tabbar, nullptr);
    // Set by hand to act as if prototypes were on show, so that the next tab click has something
    // to end.
    x->showingprotos = 1;
    // Tab numbers follow the category list: 0 is All, 1 Recent, 2 the category with quotes. Recent
    // is empty, as nothing has been used yet.
    object_method_long(x->tabbar, gensym("int"), 1, nullptr);
    EXPECT_EQ(x->current, gensym("Recent"));
    EXPECT_EQ(x->showingprotos, 0) << "a tab ends the prototypes";
    EXPECT_TRUE(x->shown->empty());
    object_method_long(x->tabbar, gensym("int"), 0, nullptr);
    EXPECT_EQ(x->shown->size(), 4u);
    long n = 0;
    t_atom *tabs = nullptr;
    object_attr_getvalueof(x->tabbar, gensym("tabs"), &n, &tabs);
    ASSERT_EQ(n, 3) << "a tab for each category but the prototypes'";
    EXPECT_STREQ(atom_getsym(tabs + 2)->name, "Two Words") << "one tab, quotes dropped";
    // The call was given a null pointer and allocated the atoms itself, so they are freed here.
    sysmem_freeptr(tabs);
    object_method_long(x->tabbar, gensym("int"), 2, nullptr);
    // The tab's label has lost its quotes but the category keeps them. A tab therefore has to lead
    // back to its category by position, not by its label.
    EXPECT_EQ(x->current, gensym("Two \"Words\""));
    EXPECT_EQ(x->shown->size(), 1u);
    // Back to All, so that the switch to Recent below has a known category to return to.
    object_method_long(x->tabbar, gensym("int"), 0, nullptr);

    object_method(palette, gensym("showrecent"));
    EXPECT_EQ(x->current, gensym("Recent"));
    object_method(palette, gensym("invisaction"));
    EXPECT_EQ(x->current, gensym("All")) << "hiding shows the category shown before";
    // A second hide has nothing left to restore and must leave the category as it is.
    object_method(palette, gensym("invisaction"));
    EXPECT_EQ(x->current, gensym("All"));

    const t_atom count = ask("specialcount", icon(0));
    EXPECT_EQ(atom_getlong(&count), 0) << "no prototypes";
    // Prototypes are kept in a category named after their object. Asking for those of line
    // switches the palette to it, although it has no tab of its own.
    objectpalette_appendprototypes(palette, gensym("line"));
    const t_atom special = ask("specialclick", icon(0));
    EXPECT_EQ(atom_getlong(&special), 1) << "the prototypes of line: its own category";
    EXPECT_EQ(x->current, gensym("line"));
}

} // namespace

} // namespace KIV_TEST_UNIT
