// The data view test boxes without a display: "fcb" (a grid of numbers, one
// cell selected) and "jdatatest" (a fixed two-section table), answering the
// data view as the table component would ask, with a stand-in component
// hearing their redraws.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "kiv/jboxports.h"
#include "kiv/jdatatree.h"
#include "kiv/jdataview.h"
#include "kivtest.h"
#include "tests/jpatcherlib/dataview/dataview_fixture.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using dvtest::FakeComponent;
using dvtest::I;
using dvtest::R;
using kiv::objsys::as_method;

symbol *K(const char *s) { return gensym(s); }

// What reaches an object connected to the box's outlet.
struct Listener {
    t_object ob;
};
// The list outlives a single test, so SetUp empties it. Tests that send more than once clear it
// themselves before checking for silence.
std::vector<std::string> &received()
{
    static std::vector<std::string> r;
    return r;
}
// Writes the atoms as one line so that types are visible: floats get two decimals and an "f",
// anything else is read as a long. The atoms 2, 3 and 26.0 become "2 3 26.00f".
void listener_list(Listener *, symbol *, long argc, t_atom *argv)
{
    std::string s;
    for (long i = 0; i < argc; ++i) {
        char buf[64];
        if (atom_gettype(argv + i) == A_FLOAT)
            std::snprintf(buf, sizeof buf, "%s%.2ff", i ? " " : "", atom_getfloat(argv + i));
        else
            std::snprintf(buf, sizeof buf, "%s%ld", i ? " " : "", long(atom_getlong(argv + i)));
        s += buf;
    }
    received().push_back(s);
}

// The class is made and registered on the first call only. Later calls just allocate another
// listener from it, and the caller has to free the result.
t_object *newListener()
{
    static t_class *c = nullptr;
    if (!c) {
        c = class_new("dvboxtest_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(c, as_method(listener_list), "list", A_GIMME, 0);
        class_register(CLASS_NOBOX, c);
    }
    return static_cast<t_object *>(object_alloc(c));
}

// Each test gets an empty patcher and calls make() to put one box in it. After that, box,
// component and dv refer to the same box, and the helpers below go through them.
class TestBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jdataview_initclass();
        jdatatest_initclass();
        // The factory must be in place before a box gets a view, as it decides which component is
        // built. The earlier one is kept so that TearDown can put it back.
        previous = kiv::dataview::dataview_setcomponentfactory(dvtest::makeFake);
        received().clear();
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override
    {
        // The boxes go first, while the listener on their outlet and the components showing them
        // still exist. Only then are those two freed.
        patchers.freeAll();
        if (listener)
            object_free(listener);
        // The components are owned by this list, not by the boxes. It is emptied afterwards so
        // that the next make() does not pick up a deleted one.
        for (FakeComponent *c : dvtest::made())
            delete c;
        dvtest::made().clear();
        kiv::dataview::dataview_setcomponentfactory(previous);
        // Services what is still queued, so that no leftover work runs into the next test.
        sched_dequeue();
    }
    // The box with a stand-in component, as a view showing it would make.
    t_object *make(const char *cls)
    {
        box = newobject_sprintf(p, "@kivclass %s @patching_rect 10 10 300 300", cls);
        if (!box)
            return nullptr;
        // This message is what gives the box its component. Without it, dv would stay null and the
        // data view calls below would have nothing to ask.
        object_method(box, K("newpatcherview"), nullptr);
        // The newest component belongs to the box just made. If none was made, component and dv
        // are null, which the tests check before going on.
        component = dvtest::made().empty() ? nullptr : dvtest::made().back();
        dv = component ? &component->dv->ob : nullptr;
        return box;
    }
    // Connects a listener to the first outlet. The fixture keeps a single pointer for it, so this
    // is meant to be called once per test.
    void listen()
    {
        listener = newListener();
        outlet_add(outlet_nth(box, 0), listener);
    }
    std::string text(const char *col, long row)
    {
        // The filler tells a call that wrote nothing from one that wrote an empty string, a
        // difference the check on row 11 of the grid relies on.
        char buf[512] = "untouched";
        jdataview_getcelltext(dv, K(col), R(row), buf, sizeof buf);
        return buf;
    }
    t_jrgba colour(const char *col, long row, long selected = 0)
    {
        // The channels start at -1, outside the range of a colour, so one that the box leaves
        // unset fails the comparison.
        t_jrgba c{-1, -1, -1, -1};
        jdataview_getcellcolor(dv, K(col), R(row), selected, &c);
        return c;
    }
    // A whole number is sent as a long and anything else as a float, so 4 goes out as a long and
    // 7.5 as a float. A float with a whole value cannot be sent this way.
    void send(const char *msg, std::vector<double> args)
    {
        std::vector<t_atom> av(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i] == long(args[i]))
                atom_setlong(&av[i], long(args[i]));
            else
                atom_setfloat(&av[i], args[i]);
        object_method_typed(box, K(msg), long(av.size()), av.data(), nullptr);
    }
    // Row ids the component was asked to redraw since the last call.
    std::vector<long> redrawn()
    {
        // Redraw requests may still be queued when a message returns, so the queue is serviced
        // before the component's record is read.
        sched_dequeue();
        std::vector<long> out;
        for (const dvtest::Heard &h : component->heard)
            if (h.name == "rowchanged")
                out.push_back(h.desc.row + 1);
        // Forgets everything heard, not just the redraws, so the next call reports only what
        // happened in between.
        component->heard.clear();
        return out;
    }
    // Names in column order, so a test can check where a column was inserted as well as that it
    // exists.
    std::vector<std::string> columnNames()
    {
        std::vector<std::string> out;
        for (long i = 0; i < jdataview_getnumcolumns(dv); ++i)
            out.push_back(jcolumn_getname(jdataview_getnthcolumn(dv, i))->name);
        return out;
    }

    kiv::dataview::ComponentFactory previous = nullptr;
    patcherprobe::Patchers patchers;
    t_object *p = nullptr, *box = nullptr, *dv = nullptr, *listener = nullptr;
    FakeComponent *component = nullptr;
};

void expectColour(const t_jrgba &c, double r, double g, double b, const std::string &what)
{
    // The colours come from products and differences of fractions, so they are compared with a
    // tolerance. Alpha is expected to be exactly 1. The text says which cell failed.
    EXPECT_NEAR(c.red, r, 1e-9) << what;
    EXPECT_NEAR(c.green, g, 1e-9) << what;
    EXPECT_NEAR(c.blue, b, 1e-9) << what;
    EXPECT_EQ(c.alpha, 1) << what;
}

TEST_F(TestBoxes, ANewGridHasTenByTenCellsOfTwentyPlusRowTimesColumn)
{
    ASSERT_NE(make("fcb"), nullptr);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(jdataview_getnumrows(dv), 10);
    ASSERT_EQ(jdataview_getnumcolumns(dv), 10);
    EXPECT_EQ(columnNames().front(), "c 0");
    EXPECT_EQ(columnNames().back(), "c 9");
    // One column stands for the ten: the grid's cells are addressed by position, and these columns
    // can be neither sorted, hidden nor dragged.
    t_object *c3 = jdataview_getnamedcolumn(dv, K("c 3"));
    EXPECT_FALSE(jcolumn_getsortable(c3));
    EXPECT_FALSE(jcolumn_gethideable(c3));
    EXPECT_FALSE(jcolumn_getdraggable(c3));
    EXPECT_TRUE(jdataview_getcustomselectcolor(dv));
    EXPECT_EQ(jdataview_getborderthickness(dv), 1);

    // Row id r is array row r - 1.
    EXPECT_EQ(text("c 4", 4), "32.00");
    // The cell at array row r and column c starts as 20 + r * c. Row id 4 in "c 4" is array row 3,
    // so 20 + 3 * 4 = 32, and the far corner gives 20 + 9 * 9 = 101.
    EXPECT_EQ(text("c 0", 1), "20.00");
    EXPECT_EQ(text("c 9", 10), "101.00");
    EXPECT_EQ(text("c 9", 11), "") << "a row outside the grid gives no text";
    EXPECT_EQ(text("cx", 4), "20.00") << "a name without a number is column 0";
    long count = 1;
    t_atom a;
    // The atom starts as a float 5, so finding a long 0 afterwards proves that the call wrote it.
    // The grid's numbers are available as cell text, not through this value.
    atom_setfloat(&a, 5);
    EXPECT_EQ(jdataview_getcellvalue(dv, K("c 4"), R(4), &count, &a), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(atom_gettype(&a), A_LONG);
    EXPECT_EQ(atom_getlong(&a), 0);
}

TEST_F(TestBoxes, GridColoursFollowRowColumnAndTheOneSelectedCell)
{
    ASSERT_NE(make("fcb"), nullptr);
    struct Case {
        const char *col;
        long row;
        double r, g, b;
    } const cases[] = {
        {"c 0", 1, 1.0, 1.0, 1.0}, // even array row, even column: white
        {"c 0", 2, 0.8, 0.8, 0.8}, // odd array row: grey
        {"c 1", 1, 0.9, 1.0, 1.0}, // odd column: less red
        {"c 1", 2, 0.7, 0.8, 0.8},
    };
    // The selected argument is 1 for odd row ids, yet the expected colours take no account of it:
    // the grid goes by the cell it has recorded as selected. In the last case, 0.8 for the odd
    // array row less 0.1 for the odd column gives red 0.7.
    for (const Case &c : cases)
        expectColour(colour(c.col, c.row, c.row & 1), c.r, c.g, c.b, std::string(c.col) + " " + std::to_string(c.row));

    // Selecting through the data view: one cell at a time; the rows of the
    // old and the new selection are redrawn.
    EXPECT_EQ(jdataview_selected(dv, K("c 1"), R(3)), 0);
    expectColour(colour("c 1", 3), 0.67, 0.67, 0.67, "selected");
    // Nothing was selected before, so there is just the one row to redraw.
    EXPECT_EQ(redrawn(), std::vector<long>{3});
    jdataview_selected(dv, K("c 2"), R(3));
    // Both the old and the new cell are in row 3, and the row is redrawn once, not twice.
    EXPECT_EQ(redrawn(), std::vector<long>{3});
    expectColour(colour("c 1", 3), 0.9, 1.0, 1.0, "no longer selected");
    jdataview_selected(dv, K("c 2"), R(5));
    // The selection leaves row 3 for row 5, so both need redrawing, the old row first.
    EXPECT_EQ(redrawn(), (std::vector<long>{3, 5}));
    expectColour(colour("c 2", 3), 1.0, 1.0, 1.0, "the selection moved");
    expectColour(colour("c 2", 5), 0.67, 0.67, 0.67, "moved here");
    jdataview_selected(dv, K("c 2"), R(5));
    EXPECT_EQ(redrawn(), std::vector<long>{}) << "selecting the selected cell again does nothing";
}

TEST_F(TestBoxes, ListReadsOrWritesACellAndOutsideTheGridNothingHappens)
{
    ASSERT_NE(make("fcb"), nullptr);
    listen();
    // Two numbers read a cell, given as array row and column from 0. Row 2, column 3 holds 20 + 2
    // * 3 = 26, which goes out of the outlet behind its position. The cell also becomes the
    // selected one.
    send("list", {2, 3});
    EXPECT_EQ(received(), std::vector<std::string>{"2 3 26.00f"});
    expectColour(colour("c 3", 3), 0.67, 0.67, 0.67, "read cell selected");
    EXPECT_EQ(redrawn(), std::vector<long>{3});

    // A third number turns the same message into a write.
    send("list", {2, 3, 7.5});
    EXPECT_EQ(text("c 3", 3), "7.50");
    EXPECT_EQ(redrawn(), std::vector<long>{3}) << "row id 3 holds array row 2";
    // The setcell message takes the same three arguments as a writing list.
    send("setcell", {0, 0, 4});
    EXPECT_EQ(text("c 0", 1), "4.00") << "a long is stored as well";
    EXPECT_EQ(redrawn(), std::vector<long>{1});

    received().clear();
    // Valid positions run from 0 to 9. The cases go one past the end by row and by column, one
    // below the start, and once past the end with a value to store.
    for (const std::vector<double> &args : std::vector<std::vector<double>>{{10, 0}, {0, 10}, {-1, 0}, {10, 0, 1.5}})
        send("list", args);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(redrawn(), std::vector<long>{});
    // The cell selected by the first list is still the selected one, so a rejected position does
    // not clear the selection either.
    expectColour(colour("c 3", 3), 0.67, 0.67, 0.67, "the selection stays");

    // An edit through the data view stores floats only.
    t_atom a;
    atom_setfloat(&a, 1.25);
    jdataview_setcellvalue(dv, K("c 5"), R(2), 1, &a);
    EXPECT_EQ(text("c 5", 2), "1.25");
    // The long 9 is ignored and 1.25 stays. This differs from the setcell message, where a long is
    // stored.
    atom_setlong(&a, 9);
    jdataview_setcellvalue(dv, K("c 5"), R(2), 1, &a);
    EXPECT_EQ(text("c 5", 2), "1.25");
}

TEST_F(TestBoxes, GrowingTheGridKeepsEveryCellAndAddsZeros)
{
    ASSERT_NE(make("fcb"), nullptr);
    // Puts a recognisable value in the last cell, and the second list then selects that cell. Both
    // have to survive the growth below.
    send("list", {9, 9, 1.5});
    send("list", {9, 9});
    object_method(box, K("addcolumn"));
    ASSERT_EQ(jdataview_getnumcolumns(dv), 11);
    EXPECT_EQ(columnNames().back(), "c 10");
    EXPECT_FALSE(jcolumn_getsortable(jdataview_getnamedcolumn(dv, K("c 10"))));
    // New cells hold 0 and do not follow the starting formula, which would give 20 + 9 * 10 = 110
    // at row id 10.
    EXPECT_EQ(text("c 10", 1), "0.00");
    EXPECT_EQ(text("c 10", 10), "0.00");
    EXPECT_EQ(text("c 9", 10), "1.50");
    // A cell in the middle is checked because widening the rows changes where a cell lies relative
    // to the start of the grid. A copy using the wrong row length would show here.
    EXPECT_EQ(text("c 4", 4), "32.00");
    object_method(box, K("addrow"));
    EXPECT_EQ(jdataview_getnumrows(dv), 11);
    EXPECT_EQ(text("c 0", 11), "0.00");
    // The cell where the added row and the added column meet.
    EXPECT_EQ(text("c 10", 11), "0.00");
    expectColour(colour("c 9", 10), 0.67, 0.67, 0.67, "the selection moved with its cell");
    // Position 10, 10 was outside the grid before it grew, and now a write there must succeed.
    send("list", {10, 10, 2.5});
    EXPECT_EQ(text("c 10", 11), "2.50");

    kivtest::PostCapture cap;
    send("setscroll", {0, 1});
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"scroller call succeeded"});
    // Both arguments reach the component in the order sent, 0 and then 1.
    EXPECT_EQ(component->names().back(), "setScrollVisible 01");
}

TEST_F(TestBoxes, TheTableComputesItsCellsFromRowAndColumn)
{
    ASSERT_NE(make("jdatatest"), nullptr);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(columnNames(), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(jcolumn_getlabel(jdataview_getnamedcolumn(dv, K("four")))->name, std::string("checked?"));
    EXPECT_EQ(jdataview_getcolumnheaderheight(dv), 40);
    EXPECT_TRUE(jdataview_getoverridefocus(dv));
    // The default section, then two of two rows each.
    ASSERT_EQ(jdataview_numsections(dv), 3);
    // Section 0 is the default one and starts empty. The row ids run on across the others: 1 and 2
    // in the first, 3 and 4 in the second.
    EXPECT_EQ(jdataview_section_getname(dv, jdataview_getnthsection(dv, 1)), K("section one"));
    EXPECT_EQ(I(jdataview_id2row(dv, jdataview_getnthsection(dv, 1), 1)), 2);
    EXPECT_EQ(I(jdataview_id2row(dv, jdataview_getnthsection(dv, 2), 0)), 3);

    struct Case {
        const char *col;
        long row;
        const char *text;
    } const cases[] = {
        {"two", 3, "6"}, {"one", 3, "1--3"}, {"one", 9, "1--0"}, {"three", 4, "3--4"}, {"five", 2, "0--2"},
    };
    // Row ids need not exist for the text to be computed: row 9 is in no section and still gives
    // "1--0".
    for (const Case &c : cases)
        EXPECT_EQ(text(c.col, c.row), c.text) << c.col << " " << c.row;

    EXPECT_EQ(jdataview_getcelleditable(dv, K("one"), R(1)), 1);
    std::vector<long> editable;
    // The same question three times gives 1, 0, 1, so the answer for this row depends on how often
    // it was asked. An extra query anywhere before this loop would shift the result.
    for (int i = 0; i < 3; ++i)
        editable.push_back(jdataview_getcelleditable(dv, K("one"), R(2)));
    EXPECT_EQ(editable, (std::vector<long>{1, 0, 1}));

    // Colours by column, darker for a selected cell.
    expectColour(colour("one", 1), 198 / 255., 198 / 255., 198 / 255., "one");
    // Here, unlike in the grid, the selected argument decides: each channel is scaled by 0.9.
    expectColour(colour("two", 1, 1), 0.9 * 215 / 255., 0.9 * 232 / 255., 0.9 * 137 / 255., "two selected");
    expectColour(colour("five", 1), 239 / 255., 211 / 255., 225 / 255., "other");

    // Cell components of "five" and the check boxes of "four".
    long options = -1;
    EXPECT_EQ(jdataview_getcellcomponent(dv, K("five"), R(3), &options), 3);
    EXPECT_EQ(options, 0);
    EXPECT_EQ(jdataview_getcellcomponent(dv, K("five"), R(7), &options), 0);
    // Reads a value as a long. Both a count set to 0 and an atom left alone come back as -99, so
    // that number stands for "no value".
    auto value = [&](const char *col, long row) {
        long count = 1;
        t_atom a;
        atom_setlong(&a, -99);
        jdataview_getcellvalue(dv, K(col), R(row), &count, &a);
        return count ? atom_getlong(&a) : -99;
    };
    EXPECT_EQ(value("two", 3), 6);
    EXPECT_EQ(value("four", 1), 1);
    EXPECT_EQ(value("four", 60), -99) << "outside the check table";
    t_atom a;
    atom_setlong(&a, 0);
    // Writing to "four" changes the check state of that row, which the next read must return as 0
    // instead of 1.
    jdataview_setcellvalue(dv, K("four"), R(1), 1, &a);
    EXPECT_EQ(value("four", 1), 0);

    kivtest::PostCapture cap;
    atom_setlong(&a, 42);
    // An edit in "five" posts a line that depends on the row, with a wording of its own for row 3.
    // The posts come in the order of the calls, the bang last.
    jdataview_setcellvalue(dv, K("five"), R(3), 1, &a);
    jdataview_setcellvalue(dv, K("five"), R(2), 1, &a);
    object_method(box, K("bang"));
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"row three value5", "some other value row 2", "test"}));
    // The 42 written to row 3 is read back, while row 1, which was not written, gives 1.
    EXPECT_EQ(value("five", 3), 42);
    EXPECT_EQ(value("five", 1), 1);
}

TEST_F(TestBoxes, TableMessagesChangeColumnsRowsAndSorting)
{
    ASSERT_NE(make("jdatatest"), nullptr);
    object_method(box, K("addrow"));
    t_jdv_section *first = jdataview_getnthsection(dv, 0);
    ASSERT_EQ(jdataview_section_getnumrows(dv, first), 1);
    // The rows made with the box use ids 1 to 4, so the added one gets 5 and lands in the default
    // section, which was empty until now.
    EXPECT_EQ(I(jdataview_id2row(dv, first, 0)), 5) << "a new row id, not one of the sections'";

    object_method_typed(box, K("addcolumn"), 0, nullptr, nullptr);
    // Without arguments the box makes up the name itself. With five columns present the new one is
    // "col 6", its label is the same, and its width is 100 within limits of 50 and 200.
    t_object *added = jdataview_getnamedcolumn(dv, K("col 6"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(jcolumn_getlabel(added), K("col 6"));
    EXPECT_EQ(jcolumn_getwidth(added), 100);
    EXPECT_EQ(jcolumn_getminwidth(added), 50);
    EXPECT_EQ(jcolumn_getmaxwidth(added), 200);
    t_atom av[6];
    atom_setsym(av, K("x"));
    atom_setsym(av + 1, K("Ex"));
    atom_setlong(av + 2, 80);
    atom_setlong(av + 3, 20);
    atom_setlong(av + 4, 90);
    // The last argument names the column to insert in front of, so "x" ends up between "one" and
    // "two" rather than at the end.
    atom_setsym(av + 5, K("two"));
    object_method_typed(box, K("addcolumn"), 6, av, nullptr);
    EXPECT_EQ(columnNames(), (std::vector<std::string>{"one", "x", "two", "three", "four", "five", "col 6"}));
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, K("x"))), 80);

    object_method(box, K("deletecolumn"), K("x"));
    // An unknown name is ignored: of seven columns only "x" is gone.
    object_method(box, K("deletecolumn"), K("nothere"));
    EXPECT_EQ(jdataview_getnumcolumns(dv), 6);
    object_method_typed(box, K("colname"), 0, nullptr, nullptr);
    // The label changes but the name does not, so the column is still found as "three".
    EXPECT_EQ(jcolumn_getlabel(jdataview_getnamedcolumn(dv, K("three"))), K("oof!"));
    atom_setsym(av, K("one"));
    atom_setlong(av + 1, 0);
    object_method_typed(box, K("setcolumnvisible"), 2, av, nullptr);
    EXPECT_FALSE(jcolumn_getvisible(jdataview_getnamedcolumn(dv, K("one"))));
    // The first atom still holds "one" from the message before, so only the number is replaced.
    atom_setlong(av + 1, 33);
    object_method_typed(box, K("setcolumnwidth"), 2, av, nullptr);
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, K("one"))), 33);

    // The custom comparator follows the direction of the last sort record.
    using Cmp = long (*)(void *, void *);
    // The comparator is fetched as a plain function and called directly, so it gets no box
    // argument. The direction has to reach it by way of the sortdata message.
    auto sort3 = reinterpret_cast<Cmp>(object_getmethod(box, K("sort3")));
    ASSERT_NE(sort3, nullptr);
    t_sortrec rec{nullptr, 1, box, dv};
    object_method(box, K("sortdata"), K("three"), &rec);
    EXPECT_EQ(sort3(R(1), R(2)), 1);
    // Changing the record without sending it again is enough to turn the answer round. The record
    // is therefore read through its address, and it must stay alive as long as sort3 can be
    // called.
    rec.fwd = 0;
    EXPECT_EQ(sort3(R(1), R(2)), 0);

    t_jboxdrawparams params{};
    // Both colours start opaque so that an alpha of 0 afterwards shows that the box made them
    // transparent.
    params.d_bordercolor = params.d_boxfillcolor = t_jrgba{1, 1, 1, 1};
    jbox_getdrawparams(box, nullptr, &params);
    EXPECT_EQ(params.d_inletheight, 3);
    EXPECT_EQ(params.d_outletheight, 3);
    EXPECT_EQ(params.d_cornersize2, 0);
    EXPECT_EQ(params.d_bordercolor.alpha, 0);
    EXPECT_EQ(params.d_boxfillcolor.alpha, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
