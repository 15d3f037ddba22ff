// The Parameters window's table as its data view asks it, without a
// display: the text, values, editing rights, text colours and menus of each
// record type's cells, and what choosing or typing sets on the record.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_global.h"
#include "parameter/param_object.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// gensym returns the same symbol for the same name, so the comparisons with K(...) below compare
// pointers and still mean equal names.
symbol *K(const char *s) { return gensym(s); }

// Builds the JSON of one box. The extra text is pasted directly after the type number inside
// "valueof", so it has to begin with a comma. The four closing braces end valueof, the saved
// attributes, the box and the array entry.
std::string tester(const std::string &id, const std::string &name, int type, const std::string &more = "")
{
    return R"({"box":{"kivclass":"newobj","id":")" + id +
           R"(","text":"param_tester","patching_rect":[20,20,90,22],"saved_object_attributes":{"parameter_enable":1},)" +
           R"("saved_attribute_attributes":{"valueof":{"parameter_longname":")" + name +
           R"(","parameter_type":)" + std::to_string(type) + more + "}}}}";
}

// Two patchers are loaded: top holds one tester box for each record type, and a second, otherwise
// empty one holds the box that owns the data view. The row identifiers are the record pointers
// themselves, so the helpers go from a box id to its record through rec() and then ask the view
// about that row.
struct WindowCells : ::testing::Test {
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use top, dv
        // and the records without checking them.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        parameter_init();
        // The ids f, i, e, b and file carry the types 0 to 4 in that order. Only "gain" has linked
        // names, which the text colour test depends on, and only "mode" has enum entries.
        top = patchers.load(R"({"patcher":{"fileversion":1,"rect":[0,0,300,300],"lines":[],"boxes":[)" +
                            tester("f", "gain", 0, R"(,"parameter_linknames":1)") + "," + tester("i", "count", 1) +
                            "," + tester("e", "mode", 2, R"(,"parameter_enum":["lo","mid","hi"])") + "," +
                            tester("b", "store", 3) + "," + tester("file", "sample", 4) + "]}}");
        ASSERT_NE(top, nullptr);
        jpatcher_loadbang(top);
        t_object *win = patchers.load(R"({"patcher":{"fileversion":1,"rect":[0,0,300,300],"lines":[],"boxes":[]}})");
        t_object *box = newobject_sprintf(win, "@kivclass param_hub_windata @patching_rect 0. 0. 400. 200.");
        ASSERT_NE(box, nullptr);
        // The data view is not the box itself: it is read from the "dv" attribute of the object
        // inside the box.
        dv = static_cast<t_object *>(object_attr_getobj(jbox_getobject(box), K("dv")));
        ASSERT_NE(dv, nullptr);
        for (const char *id : {"f", "i", "e", "b", "file"}) {
            // Checked before the row is added, because a missing record would put a null row into
            // the table and make later failures hard to trace.
            ASSERT_NE(rec(id), nullptr) << id;
            jdataview_addrow(dv, rec(id));
        }
    }
    // Runs before the fixture's destructor, so the patchers go first and the dictionaries that
    // were given to their boxes are freed after them.
    void TearDown() override { patchers.freeAll(); }

    t_param_object *rec(const char *id)
    {
        // Stays null when the box has no entry under "_parameter". SetUp relies on that to notice
        // a box without a record.
        t_object *r = nullptr;
        object_obex_lookup(patcherprobe::objectWithId(top, id), K("_parameter"), &r);
        return reinterpret_cast<t_param_object *>(r);
    }
    std::string text(const char *col, const char *id)
    {
        // Starts empty, so a cell for which the view writes nothing compares equal to "".
        char buf[256] = "";
        jdataview_getcelltext(dv, K(col), rec(id), buf, sizeof buf);
        return buf;
    }
    std::string value(const char *col, const char *id)
    {
        t_atom av[8];
        // The count goes in as the room in av and comes back as the number of atoms given.
        long count = 8;
        jdataview_getcellvalue(dv, K(col), rec(id), &count, av);
        std::string out;
        // Symbols get a leading quote, so the symbol "0" and the number 0 differ in the result.
        // Three entries of an enum read as "'lo 'mid 'hi", while one symbol with a space reads as
        // "'3 entries".
        for (long i = 0; i < count; ++i)
            out += (i ? " " : "") + std::string(atom_gettype(av + i) == A_SYM ? "'" : "") + atom_string(av + i);
        return out;
    }
    // The menu's items with their enabled flags ("Float+ Blob-").
    std::string menu(const char *col, const char *id, long room = 32)
    {
        // The vector has one atom more than the room that the call is told about.
        std::vector<t_atom> items(size_t(room) + 1);
        long count = room, ticked = -1;
        char *enabled = nullptr;
        jdataview_getcellmenu(dv, K(col), rec(id), &count, items.data(), &enabled, &ticked);
        std::string out;
        // A plus follows an enabled item and a minus a disabled one. With no flag array at all,
        // the items would also show a minus.
        for (long i = 0; i < count; ++i)
            out += (i ? " " : "") + std::string(atom_getsym(&items[size_t(i)])->name) +
                   (enabled && enabled[i] ? "+" : "-");
        // The flag array is allocated by the view and belongs to the caller, unlike the item
        // atoms, which live in the vector.
        sysmem_freeptr(enabled);
        return out;
    }
    void set(const char *col, const char *id, const std::string &atoms)
    {
        long ac = 0;
        t_atom *av = nullptr;
        // Parsing picks the atom types as typed input would: "5" becomes a number and "Percent" a
        // symbol. An empty text gives no atoms, which the tests use for a cleared cell.
        atom_setparse(&ac, &av, atoms.c_str());
        jdataview_setcellvalue(dv, K(col), rec(id), ac, av);
        sysmem_freeptr(av);
    }
    // Gives the blob record's box a dictionary of n entries as its value.
    void blobValue(long n)
    {
        t_dictionary *d = dictionary_new();
        for (long i = 0; i < n; ++i)
            dictionary_appendlong(d, K(("k" + std::to_string(i)).c_str()), i);
        t_atom a;
        atom_setobj(&a, d);
        // The method takes the atom count in a pointer-sized argument, hence the cast of 1.
        object_method(patcherprobe::objectWithId(top, "b"), K("setvalueof"), reinterpret_cast<void *>(1L), &a);
        // Kept until the destructor, even after a later call has replaced the value, because the
        // test still owns each dictionary it made.
        blobs.push_back(d);
    }

    patcherprobe::Patchers patchers;
    std::vector<t_dictionary *> blobs;
    t_object *top = nullptr;
    t_object *dv = nullptr;
    ~WindowCells() override
    {
        for (t_dictionary *d : blobs)
            object_free(d);
    }
};

TEST_F(WindowCells, TextsByRecordType)
{
    struct Case {
        const char *col, *id, *text;
    };
    // An empty text marks a column that does not apply to the record's type. A blob without a
    // value shows the word "empty" instead, because its value column does apply.
    const Case cases[] = {
        {"parameter_type", "f", "Float"},
        {"parameter_type", "i", "Int (0-255)"},
        {"parameter_type", "e", "Enum"},
        {"parameter_type", "b", "Blob"},
        {"parameter_type", "file", "File"},
        {"parameter_unitstyle", "f", "Native (Type-based)"},
        {"parameter_modmode", "f", "None"},
        {"parameter_invisible", "f", "Automated and Stored"},
        {"parameter_longname", "f", "gain"},
        {"parameter_order", "f", "0"},
        {"parameter_range", "e", "lo mid hi"},
        {"parameter_mval", "b", "empty"},     // a blob without a value
        {"parameter_range", "b", ""},         // not shown for a blob
        {"parameter_unitstyle", "b", ""},
        {"parameter_longname", "b", "store"},
        {"parameter_shortname", "file", ""},  // shown for a blob, not a file
        {"parameter_longname", "file", "sample"},
        {"parameter_invisible", "file", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.col, c.id), c.text) << c.col << " of " << c.id;

    // Only 1 takes the singular; 0 uses the plural as well. The order matters, since the last pair
    // leaves an empty dictionary in the box for the check after the loop.
    for (auto [n, want] : {std::pair{1L, "1 entry"}, std::pair{3L, "3 entries"}, std::pair{0L, "0 entries"}}) {
        blobValue(n);
        EXPECT_EQ(text("parameter_mval", "b"), want);
    }
    // An empty dictionary still counts as a value: the cell gives a symbol, not the number 0 of a
    // blob that has none.
    EXPECT_EQ(value("parameter_mval", "b"), "'0 entries");
}

TEST_F(WindowCells, ValuesForSortingAndMenus)
{
    struct Case {
        const char *col, *id, *value;
    };
    // Values differ from texts where a column does not apply. A blob's range has the text "" but
    // the value "empty", and its missing value reads "empty" as text but 0 here, since that column
    // is numeric.
    const Case cases[] = {
        {"parameter_type", "i", "'Int (0-255)"},
        {"parameter_type", "file", "'File"},
        {"parameter_unitstyle", "f", "'Native (Type-based)"},
        {"parameter_invisible", "b", "'Stored Only"},
        {"parameter_order", "f", "0"},
        {"parameter_range", "e", "'lo 'mid 'hi"},
        {"parameter_steps", "b", "0"},        // numeric, nothing: the long 0
        {"parameter_range", "b", "'empty"},   // otherwise the symbol "empty"
        {"parameter_mval", "b", "0"},         // numeric
    };
    for (const Case &c : cases)
        EXPECT_EQ(value(c.col, c.id), c.value) << c.col << " of " << c.id;
    blobValue(3);
    EXPECT_EQ(value("parameter_mval", "b"), "'3 entries");
}

TEST_F(WindowCells, EditingRightsAndTheirGreyText)
{
    // Each name starts with "parameter_", which is 10 characters long. The lambda below cuts them
    // off to keep the expected lists short.
    const std::vector<std::string> all = {"parameter_order",    "parameter_linknames",     "parameter_longname",
                                          "parameter_shortname", "parameter_type",          "parameter_range",
                                          "parameter_modmode",  "parameter_invisible",     "parameter_unitstyle",
                                          "parameter_steps",    "parameter_initial_enable", "parameter_initial",
                                          "parameter_mval"};
    auto editable = [&](const char *id) {
        std::string out;
        for (const std::string &c : all)
            if (jdataview_getcelleditable(dv, K(c.c_str()), rec(id)))
                out += (out.empty() ? "" : " ") + c.substr(10);
        return out;
    };
    EXPECT_EQ(editable("f"), "order linknames longname shortname type range modmode invisible unitstyle steps "
                             "initial_enable initial mval");
    // Compared with the float record, a blob loses range, modmode, unitstyle and steps. The file
    // record below loses invisible too.
    EXPECT_EQ(editable("b"), "order linknames longname shortname type invisible initial_enable initial mval");
    EXPECT_EQ(editable("file"), "order linknames longname shortname type initial_enable initial mval");
    // Switches off the choice of type alone. The read-only flag set next locks far more and leaves
    // only the order and the two names editable.
    object_attr_setchar(rec("i"), K("parameter_type_enable"), 0);
    EXPECT_EQ(jdataview_getcelleditable(dv, K("parameter_type"), rec("i")), 0) << "no type choice";
    rec("i")->read_only = 1;
    EXPECT_EQ(editable("i"), "order longname shortname");

    auto red = [&](const char *col, const char *id) {
        // The colour goes in as black and the view changes it only where it has a reason, so a red
        // part of 0 means the cell was left alone.
        t_jrgba c{0, 0, 0, 1};
        jdataview_getcelltextcolor(dv, K(col), rec(id), &c);
        return c.red;
    };
    EXPECT_EQ(red("parameter_range", "i"), 0.5) << "read-only: grey";
    EXPECT_EQ(red("parameter_shortname", "i"), 0) << "names keep their colour";
    EXPECT_EQ(red("parameter_order", "i"), 0);
    EXPECT_EQ(red("parameter_range", "b"), 0.5) << "not a blob's";
    EXPECT_EQ(red("parameter_mval", "b"), 0);
    // This record was loaded with parameter_linknames set to 1. The blob's long name below has no
    // such link and stays black.
    EXPECT_EQ(red("parameter_longname", "f"), 0.2) << "linked to the scripting name";
    EXPECT_EQ(red("parameter_longname", "b"), 0);
}

TEST_F(WindowCells, MenusAndTheirChoices)
{
    EXPECT_EQ(menu("parameter_type", "f"), "Float+ Int (0-255)+ Enum+ Blob+ File-");
    // An explicit 1 differs from the state after loading: for "f", which was never set, Blob can
    // be chosen, while here it is disabled.
    object_attr_setchar(rec("i"), K("parameter_type_enable"), 1);
    EXPECT_EQ(menu("parameter_type", "i"), "Float+ Int (0-255)+ Enum+ Blob- File-");
    object_attr_setchar(rec("i"), K("parameter_type_enable"), 0);
    // With the choice of type switched off, the menu has no items at all instead of a list of
    // disabled ones.
    EXPECT_EQ(menu("parameter_type", "i"), "");
    EXPECT_EQ(menu("parameter_modmode", "f"), "None+ Unipolar+ Bipolar+ Additive+ Absolute+");
    EXPECT_EQ(menu("parameter_modmode", "i"), "None+ Unipolar- Bipolar- Additive- Absolute+");
    EXPECT_EQ(menu("parameter_invisible", "f"), "Automated and Stored+ Stored Only+ Hidden+");
    EXPECT_EQ(menu("parameter_invisible", "b"), "Automated and Stored- Stored Only+ Hidden+");
    EXPECT_EQ(menu("parameter_unitstyle", "f"),
              "Integer+ Floating-point+ Milliseconds+ Frequency (Hertz)+ Loudness (Decibels)+ Percent+ Stereo Pan+ "
              "Semitones+ Midi Note Names+ Custom+ Native (Type-based)+");
    // The "--" is the separator: an item named "-" followed by the minus that menu() adds for a
    // disabled item. Setting the initial value is disabled because the record has none yet.
    EXPECT_EQ(menu("tool", "f"), "Reveal in Patcher+ -- Set to Initial Value- Update Initial Value+");
    EXPECT_EQ(menu("parameter_unitstyle", "f", 2), "Integer+ Floating-point+") << "no more than the room given";

    // The member pointer lets one loop check a different field of the record for each row.
    struct Choice {
        const char *col, *id, *atoms;
        t_int32 t_param_object::*field;
        t_int32 want;
    };
    // The rows run in order on the same records. "Fahrenheit" comes after Percent and "Sideways"
    // after Absolute, so the unknown names are seen to reset the field to its fallback and not
    // just to leave an old value. The type of "i" can still be set although its menu was emptied
    // above.
    const Choice choices[] = {
        {"parameter_type", "i", "Float", &t_param_object::type, PARAMETER_TYPE_FLOAT},
        {"parameter_unitstyle", "f", "Percent", &t_param_object::unitstyle, PARAMETER_UNIT_PERCENT},
        {"parameter_unitstyle", "f", "Fahrenheit", &t_param_object::unitstyle, PARAMETER_UNIT_NATIVE},
        {"parameter_modmode", "f", "Absolute", &t_param_object::modmode, PARAMETER_MOD_ABSOLUTE},
        {"parameter_modmode", "f", "Sideways", &t_param_object::modmode, PARAMETER_MOD_NONE},
    };
    for (const Choice &c : choices) {
        set(c.col, c.id, c.atoms);
        EXPECT_EQ(rec(c.id)->*c.field, c.want) << c.col << " := " << c.atoms;
    }
    set("parameter_invisible", "f", "Hidden");
    EXPECT_EQ(rec("f")->invisible, PARAMETER_VISIBILITY_HIDDEN);
    set("parameter_invisible", "f", "");
    EXPECT_EQ(rec("f")->invisible, PARAMETER_VISIBILITY_AUTOMATED) << "no name: 0";
}

TEST_F(WindowCells, TypedValuesReachTheRecord)
{
    set("parameter_order", "f", "5");
    // The 5 is stored first so that the empty input that follows has something to reset.
    EXPECT_EQ(rec("f")->order, 5);
    set("parameter_order", "f", "");
    EXPECT_EQ(rec("f")->order, 0) << "no atoms: 0";
    set("parameter_exponent", "f", "2.5");
    EXPECT_EQ(rec("f")->exponent, 2.5);
    set("parameter_units", "f", "Hz");
    EXPECT_EQ(rec("f")->units, K("Hz"));
    set("parameter_units", "f", "");
    EXPECT_EQ(rec("f")->units, K(""));
    set("parameter_shortname", "f", "gn");
    EXPECT_EQ(rec("f")->shortname, K("gn"));
    set("parameter_defer", "f", "1");
    EXPECT_EQ(rec("f")->defer, 1);
    // The row's object is the record itself, the same pointer that serves as the row identifier.
    EXPECT_EQ(jdataview_getrowobject(dv, rec("f")), reinterpret_cast<t_object *>(rec("f")));
}

TEST_F(WindowCells, TheOrderColumnSortsByOrderThenNameBothWays)
{
    // The blob and the file share order 0, so only their long names, "store" and "sample", can
    // decide between them.
    const std::pair<const char *, long> orders[] = {{"f", 2}, {"i", 1}, {"e", 3}, {"b", 0}, {"file", 0}};
    for (const auto &[id, order] : orders)
        object_attr_setlong(rec(id), K("parameter_order"), order);
    auto rows = [&] {
        // Each record is asked for its position and written into that slot. A position outside 0
        // to 4 leaves a slot empty, and the comparison then fails.
        std::vector<std::string> out(5);
        for (const char *id : {"f", "i", "e", "b", "file"}) {
            t_jdv_section *section = nullptr;
            const long at = jdataview_row2id(dv, rec(id), &section);
            if (at >= 0 && at < 5)
                out[size_t(at)] = id;
        }
        return out;
    };
    jdataview_sort(dv, K("parameter_order"), 1);
    // Ascending: "sample" comes before "store" at order 0, then the orders 1, 2 and 3.
    EXPECT_EQ(rows(), (std::vector<std::string>{"file", "b", "i", "f", "e"})) << "equal orders by long name";
    jdataview_sort(dv, K("parameter_order"), 0);
    // Descending is the exact reverse, ties included, so "store" now stands before "sample".
    EXPECT_EQ(rows(), (std::vector<std::string>{"e", "f", "i", "b", "file"}));
}

TEST_F(WindowCells, TheToolMenuSetsAndUpdatesTheInitialValue)
{
    t_param_object *r = rec("f");
    t_object *box = patcherprobe::objectWithId(top, "f");
    // Reads the box's current value as a number. The result is -1 when the box gives no atoms, a
    // number that this test never stores.
    auto valueof = [&] {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(box, K("valueof"), &ac, &av);
        const double v = ac > 0 ? atom_getfloat(av) : -1;
        sysmem_freeptr(av);
        return v;
    };
    auto initial = [&] {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(r, K("parameter_initial"), &ac, &av);
        const double v = ac > 0 ? atom_getfloat(av) : -1;
        sysmem_freeptr(av);
        return v;
    };
    // Values reach the box at once: no scheduler runs here to end a speed limit.
    object_attr_setfloat(r, K("parameter_speedlim"), 0);
    object_attr_setfloat(box, K("valueof"), 12);
    // An ASSERT, because the next step copies this value and its check would mean nothing if 12
    // had not arrived.
    ASSERT_EQ(valueof(), 12);
    set("tool", "f", "3"); // "Update Initial Value" without an initial value: switched on
    // The choice is the item's index in the menu counted from 0, separator included: 0 reveals, 1
    // is the separator, 2 sets and 3 updates.
    EXPECT_EQ(r->initial_enable, 1);
    EXPECT_EQ(initial(), 12) << "switching it on takes the current value";
    // Changing the box does not touch the initial value. It takes the second update to move it
    // from 12 to 30.
    object_attr_setfloat(box, K("valueof"), 30);
    set("tool", "f", "3");
    EXPECT_EQ(initial(), 30) << "copied again";
    // Moves the value away from the initial 30, so that setting it back is a visible change. The
    // menu item is enabled now that an initial value exists.
    object_attr_setfloat(box, K("valueof"), 5);
    EXPECT_EQ(menu("tool", "f"), "Reveal in Patcher+ -- Set to Initial Value+ Update Initial Value+");
    set("tool", "f", "2"); // "Set to Initial Value"
    // The copy goes the other way here: the initial 30 replaces the current 5.
    EXPECT_EQ(valueof(), 30);
    set("tool", "f", "1"); // the separator: nothing
    EXPECT_EQ(valueof(), 30);
}

// The tester keeps what it is given and hands out copies.
TEST_F(WindowCells, TheTesterKeepsItsValue)
{
    t_object *t = patcherprobe::objectWithId(top, "i");
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_method(t, K("getvalueof"), &ac, &av), nullptr);
    EXPECT_EQ(ac, 0) << "nothing held: nothing given";
    t_atom two[2];
    atom_setlong(two, 7), atom_setsym(two + 1, K("x"));
    object_method(t, K("setvalueof"), reinterpret_cast<void *>(2L), two);
    // Changes the caller's array after it was handed over. If the box had kept only the pointer,
    // the 7 expected below would read as 8.
    atom_setlong(two, 8);
    ASSERT_EQ(object_method(t, K("getvalueof"), &ac, &av), nullptr);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(av), 7) << "a copy was kept";
    EXPECT_EQ(atom_getsym(av + 1), K("x"));
    // The atoms handed out are a new block that the caller frees, not the array passed in.
    EXPECT_NE(av, two);
    sysmem_freeptr(av);
    // Two ways of giving nothing: a count of 0 with a valid array, and a count of 1 with a null
    // array. Both must leave the two stored atoms in place.
    object_method(t, K("setvalueof"), reinterpret_cast<void *>(0L), two);
    object_method(t, K("setvalueof"), reinterpret_cast<void *>(1L), nullptr);
    // Cleared before the next request, because av still holds the pointer freed above.
    ac = 0, av = nullptr;
    object_method(t, K("getvalueof"), &ac, &av);
    EXPECT_EQ(ac, 2) << "without atoms nothing changes";
    sysmem_freeptr(av);
}

} // namespace

} // namespace KIV_TEST_UNIT
