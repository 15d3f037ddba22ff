// The inspector's answers for attribute rows, asked through a real data view
// as its components ask: the editor each style gets, the texts (label,
// frozen value, hidden names, buffer sizes), menus with their enabled flags
// and ticked item, name colours, clues, units and file types.
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/windows/fontpanel_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jdataview.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

using kiv::objsys::as_method;

namespace {

// Shorthand for gensym. Equal texts give the same symbol pointer, which is why the tests below
// compare symbols with EXPECT_EQ on pointers.
symbol *S(const char *s) { return gensym(s); }

// A plain object that carries whatever attributes a case gives it, answers
// units questions and font-view requests, and records notifications.
struct Probe {
    // Must stay the first member: the probe is handed to the kernel as a t_object, so both must
    // share one address.
    t_object ob;
    // Points at the fixture's log, set by newProbe and not owned. Both probes write to the same
    // log, so an entry does not tell which one wrote it.
    std::vector<std::string> *heard;
};

// Builds the answer from the attribute's name, so "dur" gives "dur-units", and snprintf cuts it to
// the caller's size.
void probe_getunitstext(Probe *, symbol *name, char *text, long size)
{
    std::snprintf(text, size_t(size), "%s-units", name->name);
}

void probe_setunitsym(Probe *x, symbol *name, symbol *unit)
{
    x->heard->push_back(std::string("setunitsym ") + name->name + " " + unit->name);
}

// Logs how many targets it was asked about and returns itself, so a test can tell from the
// returned view which object was asked.
t_object *probe_getfontview(Probe *x, long count, t_atom *)
{
    x->heard->push_back("getfontview " + std::to_string(count));
    return &x->ob;
}

// Logs only whether data came with the message, not the pointer, which keeps the expected texts
// constant.
void probe_notify(Probe *x, symbol *, symbol *msg, void *, void *data)
{
    x->heard->push_back(std::string(msg->name) + (data ? " with data" : ""));
}

// These outlive each fixture object because classes are registered once per process; a non-null
// s_probe also marks that registration is done.
t_class *s_probe, *s_insp, *s_editor;

// Stands in for an open inspector: a bare inspector record is the client of a real data view, two
// probes carry the attributes, and rows are built by hand, so each question travels through the
// view to the inspector's cell methods.
class InspectorCells : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kivapp_setheadless(1);
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        indexmap_initclass();
        jdataview_initclass();
        // The suite may be set up more than once in a process, for instance when tests are
        // repeated; the three classes below must not be registered again.
        if (s_probe)
            return;
        s_probe = class_new("kivtest_inspprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(s_probe, as_method(probe_getunitstext), "getunitstext", A_CANT, 0);
        class_addmethod(s_probe, as_method(probe_setunitsym), "setunitsym", A_CANT, 0);
        class_addmethod(s_probe, as_method(probe_getfontview), "getfontview", A_CANT, 0);
        class_addmethod(s_probe, as_method(probe_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, s_probe);
        // The inspector's record with only the cell answers: the box itself is
        // not needed to answer cells.
        s_insp = class_new("kivtest_insprecord", nullptr, nullptr, sizeof(t_jinspector), nullptr, 0);
        jinspector_addcellmethods(s_insp);
        class_register(CLASS_NOBOX, s_insp);
        // Rows need the record's size only. The class has no methods, and row() fills in the
        // fields the cell answers read.
        s_editor = class_new("kivtest_inspeditor", nullptr, nullptr, sizeof(t_attreditor), nullptr, 0);
        class_register(CLASS_NOBOX, s_editor);
    }

    void SetUp() override
    {
        insp = static_cast<t_jinspector *>(object_alloc(s_insp));
        // The two reds differ, 1 against 0.95, so that the cell colour test can tell which of the
        // colours was returned.
        insp->brgba = {1, 1, 1, 1};
        insp->frgba = {0.95, 0.95, 0.95, 1};
        insp->clueclass = S("inspector");
        dv = jdataview_new();
        insp->dv = dv;
        // From here the messages named on the columns go to the inspector record, so the client
        // must be a t_jinspector with the cell methods.
        jdataview_setclient(dv, &insp->box.b_ob);
        // Both name columns send the same messages, so the answers can differ only by the column's
        // name, as with the label and "(hidden)".
        for (const char *c : {"attrname", "name"}) {
            t_object *col = jdataview_addcolumn(dv, S(c), nullptr);
            jcolumn_setrowcomponentmsg(col, S("name_rowcomponent"));
            jcolumn_setcellcluemsg(col, S("cell_clue"));
            jcolumn_setcelltextcolormsg(col, S("name_textcolor"));
            jcolumn_setcelltextstylemsg(col, S("name_textstyle"));
            jcolumn_setindentspacing(col, 10);
        }
        // The value column has no text colour, text style or indent settings; those are asked of
        // the name columns only.
        t_object *value = jdataview_addcolumn(dv, S("value"), nullptr);
        jcolumn_setrowcomponentmsg(value, S("value_rowcomponent"));
        jcolumn_setcellcluemsg(value, S("cell_clue"));
        a = newProbe();
        b = newProbe();
        // Only the first probe is a target of the inspector. The second joins a case through a
        // row's own object list, or as the controller.
        targets = {&a->ob};
        list = {{}, 1, targets.data()};
        insp->targets = &list;
    }

    // The client is taken off the view before either is freed, so the view is not destroyed while
    // still pointing at the inspector. Probes go last because rows and target lists refer to them.
    void TearDown() override
    {
        for (t_object *e : editors)
            object_free(e);
        jdataview_setclient(dv, nullptr);
        object_free(dv);
        object_free(insp);
        for (Probe *p : probes)
            object_free(p);
    }

    Probe *newProbe()
    {
        auto *p = static_cast<Probe *>(object_alloc(s_probe));
        p->heard = &heard;
        probes.push_back(p);
        return p;
    }

    // An attribute holding its own value, with attribute-attributes "name value".
    static void addAttr(Probe *p, const char *name, const char *type, const char *value, long flags = 0,
                        std::vector<std::pair<const char *, const char *>> attrattrs = {})
    {
        // A failed ASSERT leaves only this helper, not the calling test, so the attribute name is
        // printed to make later failures traceable.
        ASSERT_EQ(object_addattr_parse(p, name, S(type), flags, value), 0) << name;
        for (auto &[k, v] : attrattrs) {
            // The type follows from the attribute-attribute's name: "style" is a symbol,
            // "enumvals" a list of atoms, and a name not listed here, such as "save", is parsed as
            // a long. A new textual one has to be added to these lists.
            const char *t = std::strcmp(k, "style") == 0 || std::strcmp(k, "label") == 0 ||
                                    std::strcmp(k, "filetypemessage") == 0 || std::strcmp(k, "filterval") == 0
                                ? "symbol"
                            : std::strcmp(k, "enumvals") == 0 || std::strcmp(k, "units") == 0 ||
                                    std::strcmp(k, "enumenabled") == 0
                                ? "atom"
                                : "long";
            // A style that is present but empty differs from no style at all: for a single long
            // the first gives "number" and the second "text". Parsing is bypassed so that the
            // empty symbol is really stored.
            if (!*v) { // the empty symbol itself
                t_atom e;
                atom_setsym(&e, S(""));
                ASSERT_EQ(object_attr_addattr_atoms(p, name, k, S(t), 0, 1, &e), 0) << name << " " << k;
                continue;
            }
            ASSERT_EQ(object_attr_addattr_parse(p, name, k, S(t), 0, v), 0) << name << " " << k;
        }
    }

    // The row of attribute name on the list of the given objects.
    t_attreditor *row(const char *name, std::vector<t_object *> objs = {})
    {
        // The row is freed in TearDown. Without objects it stands for the first probe alone; with
        // two objects it is one row shared by both.
        auto *ed = static_cast<t_attreditor *>(object_alloc(s_editor));
        editors.push_back(&ed->ob);
        lists.push_back(objs.empty() ? std::vector<t_object *>{&a->ob} : objs);
        ownlists.push_back(t_objectlist{{}, long(lists.back().size()), nullptr});
        // The row keeps this address for the whole test, which holds only because std::list does
        // not move its elements when it grows.
        ed->list = &ownlists.back();
        ed->name = S(name);
        ed->inspector = insp;
        relink();
        return ed;
    }
    // Points each object list at its array, walking both containers in step. This relies on row()
    // adding exactly one entry to each; the pointer is null between that push and this call.
    void relink()
    {
        auto l = lists.begin();
        for (t_objectlist &o : ownlists)
            o.objects = (l++)->data();
    }

    std::string text(const char *col, t_attreditor *ed, long size = 2048)
    {
        // Filled with 'x' so that a buffer left unwritten cannot pass for an empty text; the
        // result is read up to the first zero byte.
        std::vector<char> buf(size_t(size), 'x');
        jdataview_getcelltext(dv, S(col), ed, buf.data(), size);
        return buf.data();
    }
    // Returns the editor kind and writes the option bits. The call also has a lasting effect: it
    // stores the file style in the row, which the file type question later depends on.
    long component(const char *col, t_attreditor *ed, long *options)
    {
        return jdataview_getcellcomponent(dv, S(col), ed, options);
    }

    t_jinspector *insp = nullptr;
    t_object *dv = nullptr;
    Probe *a = nullptr, *b = nullptr;
    // Must not grow after SetUp, because list.objects points straight into its storage.
    std::vector<t_object *> targets;
    t_objectlist list{};
    std::vector<Probe *> probes;
    std::vector<t_object *> editors;
    // Held in std::list rather than std::vector so that the addresses given to rows stay valid as
    // more rows are made.
    std::list<std::vector<t_object *>> lists;
    std::list<t_objectlist> ownlists;
    std::vector<std::string> heard;
};

// One row per style, checked both at the object (its editor type name) and through the view (kind
// and options). The cases share one probe, so each attribute name may appear only once.
TEST_F(InspectorCells, EachStyleGetsItsEditor)
{
    struct Case {
        const char *name, *type, *value;
        long flags;
        std::vector<std::pair<const char *, const char *>> attrattrs;
        const char *style;
        long kind, options;
    } cases[] = {
        {"col", "float64", "1 0 0 1", 0, {{"style", "rgba"}}, "rgba", 4, 0},
        {"on", "long", "1", 0, {{"style", "onoff"}}, "onoff", 1, 0},
        {"mode", "symbol", "b", 0, {{"style", "enum"}}, "enum", 5, 8},
        {"which", "long", "1", 0, {{"style", "enumindex"}}, "enumindex", 5, 9},
        {"face", "symbol", "Arial", 0, {{"style", "font"}}, "font", 5, 10},
        {"face2", "symbol", "Arial", 0, {{"style", "font"}, {"nofontpanel", "1"}, {"clearitem", "1"}}, "font", 5,
         10 | 0x10 | 0x20},
        // An enum named fontsize is typed with a menu of choices, not a menu.
        {"fontsize", "float64", "12", 0, {{"style", "enum"}}, "fontsize", 2, 0x800},
        {"default_fontsize", "float64", "12", 0, {{"style", "enum"}}, "fontsize", 2, 0x800},
        {"one", "symbol", "x", 0, {{"style", "text_onesymbol"}}, "text_onesymbol", 2, 1},
        {"doc", "symbol", "p", 0, {{"style", "patcher"}}, "patcher", 2, 0x19},
        {"dir", "symbol", "d", 0, {{"style", "filefolder"}}, "filefolder", 2, 0x19},
        {"big", "atom", "t", 0, {{"style", "text_large"}}, "text_large", 2, 0x48},
        {"bigs", "atom", "t", 0, {{"style", "text_large_stringobject"}}, "text_large_stringobject", 2, 0x4448},
        {"dur", "atom", "1 ms", 0, {{"style", "time"}}, "time", 2, 0x80},
        {"ft", "symbol", "a", 0, {{"style", "filtertext"}}, "filtertext", 2, 0x2000},
        // Without a style: edited as text, dragging by numeric kind.
        {"count", "long", "3", 0, {}, "text", 2, 0x200},
        {"gain", "float64", "0.5", 0, {}, "text", 2, 0x100},
        {"word", "symbol", "hi", 0, {}, "text", 2, 0},
        // An empty style comes from type and size.
        {"count2", "long", "3", 0, {{"style", ""}}, "number", 2, 0x200},
        {"gain2", "float64", "0.5", 0, {{"style", ""}}, "flonum", 2, 0x100},
        {"pair", "float64", "1 2", 0, {{"style", ""}}, "text", 2, 0},
        // Read-only: plain text unless it is an instance attribute.
        {"ro", "long", "3", 0x200, {}, "text", 0, 0},
        {"roinst", "long", "3", 0x200, {{"instanceattr", "1"}}, "text", 2, 0},
    };
    for (const Case &c : cases) {
        addAttr(a, c.name, c.type, c.value, c.flags, c.attrattrs);
        t_attreditor *ed = row(c.name);
        // Starts at -1, a value no case expects, so options that were never written fail the
        // check.
        long options = -1;
        EXPECT_STREQ(object_attr_geteditortype(&a->ob, S(c.name))->name, c.style) << c.name;
        EXPECT_EQ(component("value", ed, &options), c.kind) << c.name;
        EXPECT_EQ(options, c.options) << c.name;
        // Only the two styles with options 0x19, patcher and filefolder, leave their name in the
        // row. For the others filestyle must still be null after the component was asked, hence
        // the order of these checks.
        const bool filestyle = c.options == 0x19;
        EXPECT_EQ(ed->filestyle, filestyle ? S(c.style) : nullptr) << c.name;
    }
    // Reuses the attributes added by the loop above. A single long gives 1 and a single float 2; a
    // symbol, several floats ("pair", "col") and an unknown name all give 0.
    struct Numeric {
        const char *name;
        long kind;
    } numerics[] = {{"count", 1}, {"on", 1}, {"gain", 2}, {"word", 0}, {"pair", 0}, {"col", 0}, {"nosuch", 0}};
    for (const Numeric &n : numerics)
        EXPECT_EQ(object_attr_numeric(&a->ob, S(n.name)), n.kind) << n.name;
}

TEST_F(InspectorCells, DisabledAndFrozenRowsShowInTheirNameColours)
{
    addAttr(a, "on", "long", "1", 0, {{"style", "onoff"}});
    addAttr(a, "gain", "float64", "0.257", 0, {{"label", "Gain"}});
    addAttr(b, "gain", "float64", "0.5");
    addAttr(a, "plain", "long", "1");
    addAttr(a, "saved", "long", "1", 0, {{"save", "1"}});
    // "on" is disabled in the first probe, while "gain" is frozen in the second one only. A row
    // over both probes must therefore be blue, and a row over the first alone black.
    object_attr_setdisabled(a, S("on"), 1);
    object_attr_freeze(b, S("gain"), 1);
    const t_jrgba black{0, 0, 0, 1}, grey{0.6, 0.6, 0.6, 1}, blue{57 / 255., 93 / 255., 157 / 255., 1};
    // With showsaveable, what is not saved is italic (2) unless frozen.
    struct Case {
        t_attreditor *ed;
        t_jrgba colour;
        long style;
    } cases[] = {
        {row("on"), grey, 2},
        {row("gain", {&a->ob, &b->ob}), blue, 0}, // frozen in the second object only
        {row("gain"), black, 2},
        {row("plain"), black, 2},
        {row("saved"), black, 0},
    };
    // The colours must be the same in both rounds; only the style depends on the flag. With 0
    // every style is 0, with 1 the expected value from the table applies.
    for (char showsaveable : {0, 1}) {
        insp->showsaveable = showsaveable;
        for (const Case &c : cases) {
            t_jrgba got{};
            jdataview_getcelltextcolor(dv, S("name"), c.ed, &got);
            // Compares bit for bit, which works because the expected blue is computed by the same
            // kind of division by 255 and not written as a rounded decimal.
            EXPECT_EQ(std::memcmp(&got, &c.colour, sizeof got), 0) << c.ed->name->name;
            long style = -1, second = 0;
            jdataview_getcelltextstyle(dv, S("name"), c.ed, &style, &second);
            EXPECT_EQ(style, showsaveable ? c.style : 0) << c.ed->name->name;
        }
    }
    long options = 0;
    // Disabling keeps the on/off editor, kind 1, and adds 0x1000 to options that are 0 for the
    // same style when enabled.
    EXPECT_EQ(component("value", cases[0].ed, &options), 1);
    EXPECT_EQ(options, 0x1000);
}

TEST_F(InspectorCells, NameTextsShowLabelFrozenValueAndHiddenNames)
{
    addAttr(a, "gain", "float64", "0.257", 0, {{"label", "Gain"}});
    addAttr(b, "gain", "float64", "0.5", 0, {{"label", "Gain"}});
    // The leading underscore hides the name in the "attrname" column only; the "name" column still
    // shows the label.
    addAttr(a, "_secret", "long", "7", 0, {{"label", "Secret"}});
    // With an empty label the "name" column falls back to the attribute's own name.
    addAttr(a, "nolabel", "long", "7", 0, {{"label", ""}});
    t_attreditor *ga = row("gain"), *gb = row("gain", {&b->ob}), *hidden = row("_secret"), *nl = row("nolabel");
    // Asked before freezing, so the label stands alone, without a value in braces.
    EXPECT_EQ(text("name", ga), "Gain");
    object_attr_freeze(a, S("gain"), 1);
    object_attr_freeze(b, S("gain"), 1);
    // The value moves on; the name shows the frozen one, two decimals, zeros dropped.
    object_attr_setfloat(a, S("gain"), 0.9);
    struct Case {
        const char *col;
        t_attreditor *ed;
        std::string text;
    } cases[] = {
        {"name", ga, "Gain {0.26}"},  {"name", gb, "Gain {0.5}"},       {"value", ga, "0.9"},
        {"attrname", ga, "gain"},     {"attrname", hidden, "(hidden)"}, {"name", hidden, "Secret"},
        {"name", nl, "nolabel"},      {"other", ga, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text(c.col, c.ed), c.text) << c.col;
        long length = -1;
        // The length counts characters without the ending zero: "Gain {0.26}" gives 11. It must
        // agree with the text for the same cell, including 0 for an unknown column.
        jdataview_getcelltextlength(dv, S(c.col), c.ed, &length);
        EXPECT_EQ(length, long(c.text.size())) << c.col << " " << c.text;
        t_atom av[4];
        long count = 4;
        jdataview_getcellvalue(dv, S(c.col), c.ed, &count, av);
        // The cell's value is a single symbol without the decoration of its text: the plain label
        // without the frozen value, and the real attribute name even where the text reads
        // "(hidden)".
        if (std::strcmp(c.col, "name") == 0 || std::strcmp(c.col, "attrname") == 0) {
            ASSERT_EQ(count, 1);
            EXPECT_EQ(atom_getsym(av), std::strcmp(c.col, "name") == 0 ? attreditor_label(c.ed) : c.ed->name);
        }
    }
    // Four bytes hold three characters and the ending zero, so "Secret" is cut to "Sec".
    char desc[4];
    jdataview_getcelldescription(dv, S("name"), hidden, desc, sizeof desc);
    EXPECT_STREQ(desc, "Sec") << "the description honours its buffer";
}

TEST_F(InspectorCells, TextsAndValuesStayInsideTheCallersBuffers)
{
    std::string longtext;
    // 600 words of five characters make 3000, more than the 2048 bytes that text() offers by
    // default.
    for (int i = 0; i < 600; ++i)
        longtext += "word ";
    addAttr(a, "many", "atom", longtext.c_str());
    addAttr(a, "num", "long", "1 2 3 4 5 6", 0);
    t_attreditor *many = row("many"), *num = row("num");
    // One byte goes to the ending zero: 2048 leaves 2047 characters, and a size of 5 leaves just
    // "word".
    EXPECT_EQ(text("value", many).size(), 2047u);
    EXPECT_EQ(text("value", many, 5), "word");
    long length = 0;
    jdataview_getcelltextlength(dv, S("value"), many, &length);
    // The length is that of the whole text, not of what fits a buffer. It is 2999, not 3000,
    // because the last word has no space after it.
    EXPECT_EQ(length, 600 * 5 - 1);
    t_atom av[8];
    // A marker in the first slot past the capacity of 3. The attribute has six values, so an
    // answer that ignored the capacity would overwrite it.
    atom_setlong(av + 3, 99);
    long count = 3;
    jdataview_getcellvalue(dv, S("value"), num, &count, av);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(atom_getlong(av + 2), 3);
    EXPECT_EQ(atom_getlong(av + 3), 99) << "nothing past the capacity";
    // The value text of the kernel services: a new text with its length.
    long len = 0;
    char *t = nullptr;
    object_attr_gettext(&a->ob, S("num"), &len, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "1 2 3 4 5 6");
    // Here the length includes the ending zero: eleven characters plus one, unlike the cell text
    // length above.
    EXPECT_EQ(len, 12);
    sysmem_freeptr(t);
    t = nullptr;
    // An attribute that is not frozen still yields an allocated, empty text, so the caller frees
    // it either way.
    object_attr_gettext_frozen(&a->ob, S("num"), &len, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "") << "not frozen";
    sysmem_freeptr(t);
}

TEST_F(InspectorCells, MenusReadTheirEnabledFlagsNoFurtherThanTheyGo)
{
    addAttr(a, "mode", "symbol", "c", 0, {{"style", "enum"}, {"enumvals", "a b c d"}, {"enumenabled", "0 1"}});
    addAttr(a, "which", "long", "3", 0, {{"style", "enumindex"}, {"enumvals", "a b c d"}});
    addAttr(a, "fontsize", "float64", "12", 0, {{"style", "enum"}, {"enumvals", "9 10 12 14"}});
    addAttr(a, "none", "symbol", "z", 0, {{"style", "enum"}, {"enumvals", "a b"}});
    // Sizes kept as symbols still find a real value.
    addAttr(b, "fontsize", "float64", "10", 0, {{"style", "enum"}});
    // The menu holds the symbols "9", "10" and "12" while the value is the float 10; the match has
    // to be made by number and ticks index 1.
    t_atom sizes[3];
    for (int i = 0; i < 3; ++i)
        atom_setsym(sizes + i, S(std::to_string(i == 0 ? 9 : i == 1 ? 10 : 12).c_str()));
    object_attr_addattr_atoms(b, "fontsize", "enumvals", S("atom"), 0, 3, sizes);
    struct Case {
        const char *name, *col;
        // Number of atoms offered to the answer. With 2, "mode" returns only "a" and "b", yet the
        // ticked index stays 2 for "c": it refers to the full menu and may lie past the returned
        // items.
        long capacity;
        std::vector<std::string> items;
        std::vector<int> enabled; // empty: no array
        // Index counted from zero. For enumindex it is the value itself, 3; for the others the
        // value is looked up among the items, giving -1 when absent. The "name" column has no menu
        // and leaves the starting -7 alone.
        long ticked;
        bool onb = false;
    } cases[] = {
        // Items past the shorter enabled list stay enabled.
        {"mode", "value", 16, {"a", "b", "c", "d"}, {0, 1, 1, 1}, 2},
        {"mode", "value", 2, {"a", "b"}, {0, 1}, 2},
        {"which", "value", 16, {"a", "b", "c", "d"}, {}, 3},
        {"fontsize", "value", 16, {"9", "10", "12", "14"}, {}, 2},
        {"none", "value", 16, {"a", "b"}, {}, -1},
        {"fontsize", "value", 16, {"9", "10", "12"}, {}, 1, true},
        {"mode", "name", 16, {}, {}, -7},
    };
    for (const Case &c : cases) {
        t_attreditor *ed = c.onb ? row(c.name, {&b->ob}) : row(c.name);
        // One atom more than the capacity, holding a guard symbol that must survive the call.
        std::vector<t_atom> av(size_t(c.capacity) + 1);
        atom_setsym(&av[size_t(c.capacity)], S("guard"));
        long count = c.capacity, ticked = -7;
        // Stays null when the attribute has no enabled list, which the table shows as an empty
        // vector. When set, the array belongs to the caller.
        char *enabled = nullptr;
        jdataview_getcellmenu(dv, S(c.col), ed, &count, av.data(), &enabled, &ticked);
        std::vector<std::string> items;
        for (long i = 0; i < count; ++i)
            items.push_back(atom_string(&av[size_t(i)]));
        EXPECT_EQ(items, c.items) << c.name << " " << c.capacity;
        EXPECT_EQ(atom_getsym(&av[size_t(c.capacity)]), S("guard"));
        std::vector<int> flags;
        for (long i = 0; enabled && i < count; ++i)
            flags.push_back(enabled[i]);
        EXPECT_EQ(flags, c.enabled) << c.name << " " << c.capacity;
        EXPECT_EQ(ticked, c.ticked) << c.name;
        if (enabled)
            sysmem_freeptr(enabled);
    }
}

TEST_F(InspectorCells, CluesFallBackToTheClueClassWhenAsked)
{
    addAttr(a, "gain", "float64", "0.5", 0, {{"label", "Gain"}});
    t_attreditor *ed = row("gain");
    // Without the lookup flag the clue shows the label and a fixed sentence; with it, the clue
    // class and attribute name are returned as a key to look up, and lookup becomes 1.
    struct Case {
        char lookupattr;
        const char *title, *text;
        char lookup;
    } cases[] = {
        {0, "Gain", "No reference description available", 0},
        {1, "inspector", "gain", 1},
    };
    for (const Case &c : cases) {
        insp->cluelookupattr = c.lookupattr;
        const char *title = nullptr, *text = nullptr;
        // Both start at 9, so an answer that leaves them unwritten is noticed.
        char lookup = 9, kind = 9;
        object_method(insp, S("cell_clue"), S("name"), ed, &title, &text, &lookup, &kind);
        ASSERT_TRUE(title && text);
        EXPECT_STREQ(title, c.title);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(lookup, c.lookup);
        EXPECT_EQ(kind, 0);
    }
    // Header clues use the same clue class, with the column's name plus "header" as the key, such
    // as "valueheader".
    for (const char *col : {"attrname", "name", "value"}) {
        const char *cls = nullptr, *name = nullptr;
        char lookup = 0;
        object_method(insp, S("columnheaderclue"), jdataview_getnamedcolumn(dv, S(col)), nullptr, &cls, &name,
                      &lookup);
        EXPECT_STREQ(cls, "inspector");
        EXPECT_EQ(std::string(name), std::string(col) + "header");
        EXPECT_EQ(lookup, 1);
    }
}

TEST_F(InspectorCells, UnitsFileTypesColoursIndentAndRows)
{
    addAttr(a, "dur", "atom", "1 ms", 0, {{"style", "time"}, {"units", "ms hz"}});
    addAttr(b, "dur", "atom", "2 ms");
    addAttr(a, "dir", "symbol", "d", 0, {{"style", "filefolder"}});
    addAttr(a, "inst", "atom", "1", 0, {{"instanceattr", "1"}});
    // The first row covers both probes, which matters for setting units; the other two cover the
    // first probe alone.
    t_attreditor *dur = row("dur", {&a->ob, &b->ob}), *dir = row("dir"), *inst = row("inst");
    char units[16];
    jdataview_getcellunits(dv, S("value"), dur, units, sizeof units);
    EXPECT_STREQ(units, "dur-units");
    // The buffer still holds "dur-units" from the call before, so an empty result proves that the
    // "name" column's answer clears it.
    jdataview_getcellunits(dv, S("name"), dur, units, sizeof units);
    EXPECT_STREQ(units, "");
    jdataview_setcellunits(dv, S("value"), dur, S("hz"));
    // Two equal entries, one for each object on the row: a new unit is sent to all of them, not
    // just the first.
    EXPECT_EQ(heard, (std::vector<std::string>{"setunitsym dur hz", "setunitsym dur hz"}));
    long count = 0;
    t_atom *syms = nullptr;
    // The list comes from the "units" attribute-attribute, which only the first probe has. The
    // array is new and freed by the caller.
    jdataview_getcellunitsyms(dv, S("value"), dur, &count, &syms);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(atom_getsym(syms + 1), S("hz"));
    sysmem_freeptr(syms);

    long options = 0;
    component("value", dir, &options); // remembers the file style
    t_fourcc *types = nullptr;
    char mustfree = 0;
    jdataview_getcellfiletypes(dv, S("value"), dir, &count, &types, &mustfree);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], t_fourcc('fold'));
    // Tells the caller that the type array was allocated for it and has to be freed.
    EXPECT_EQ(mustfree, 1);
    sysmem_freeptr(types);
    jdataview_getcellfiletypes(dv, S("value"), dur, &count, &types, &mustfree);
    EXPECT_EQ(count, 0) << "no file style";

    // The name is editable for instance attributes of the first target only.
    EXPECT_EQ(component("name", inst, &options), 2);
    EXPECT_EQ(options, 1);
    EXPECT_EQ(component("name", dur, &options), 0);

    t_jrgba c{};
    // The two calls differ only in the fourth argument: 1 returns the inspector's frgba, 0 its
    // brgba.
    jdataview_getcellcolor(dv, S("value"), dur, 1, &c);
    EXPECT_DOUBLE_EQ(c.red, 0.95);
    jdataview_getcellcolor(dv, S("value"), dur, 0, &c);
    EXPECT_DOUBLE_EQ(c.red, 1);

    // Indent: the attribute-name column is indented; "name" only while it is hidden.
    jcolumn_setvisible(jdataview_getnamedcolumn(dv, S("attrname")), 1);
    EXPECT_EQ(jdataview_getcellindent(dv, S("attrname"), dur), 10);
    EXPECT_EQ(jdataview_getcellindent(dv, S("name"), dur), 0);
    jcolumn_setvisible(jdataview_getnamedcolumn(dv, S("attrname")), 0);
    EXPECT_EQ(jdataview_getcellindent(dv, S("name"), dur), 10);

    EXPECT_EQ(jdataview_getrowobject(dv, dur), &dur->ob);
    // Starts at a real row so that the null afterwards shows the answer was written; with nothing
    // selected the returned index is -1.
    t_attreditor *sel = dur;
    EXPECT_EQ(long(reinterpret_cast<t_ptr_int>(object_method(insp, S("getselected"), &sel))), -1);
    EXPECT_EQ(sel, nullptr);

    // A click on a row tells the inspector's clients.
    heard.clear();
    object_attach_byptr_register(a, insp, CLASS_NOBOX);
    jdataview_selected(dv, S("value"), dur);
    EXPECT_EQ(heard, (std::vector<std::string>{"selectedrow with data"}));
    // TearDown frees the inspector before the probes, so the probe is detached while both still
    // exist.
    object_detach_byptr(a, insp);
}

TEST_F(InspectorCells, FontTargetIsTheTargetsWithTheControllersView)
{
    addAttr(a, "fontsize", "float64", "12");
    // Target and controller are different objects on purpose: the targets must come back as the
    // first probe, while the view must be asked of the second.
    insp->controller = &b->ob;
    long count = 0;
    t_atom *av = nullptr;
    t_object *view = nullptr;
    object_method(insp, S("getfonttarget"), &count, &av, &view);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(atom_getobj(av), &a->ob);
    EXPECT_EQ(view, &b->ob);
    // The view was asked for once, with the number of targets as its count.
    EXPECT_EQ(heard, (std::vector<std::string>{"getfontview 1"}));
    sysmem_freeptr(av);
    double size = 0;
    object_method(insp, S("clientfontsize"), &size);
    EXPECT_DOUBLE_EQ(size, 12);

    // After a font change the panel addresses the same targets.
    const kiv::fontpanel::Glue quiet = {[](long) {}, [] { return 0L; },
                                        [](const char *, double, double, double, double, long, long, double) {}};
    kiv::fontpanel::setGlue(&quiet);
    jinspector_updatefonttarget(insp);
    EXPECT_EQ(kiv::fontpanel::targetCount(), 1);
    EXPECT_EQ(kiv::fontpanel::target(0), &a->ob);
    // The update may have created the shared panel; it is freed here so that it does not outlive
    // the probes it targets.
    if (t_object *panel = kiv::fontpanel::instance())
        object_free(panel);
    // The glue is a local object, so the panel code must let go of its address before the test
    // returns.
    kiv::fontpanel::setGlue(nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
