// What a data view asks its client and tells it: cell queries with their
// presets and capacities, edits, sorting, type-ahead, text of rows, the
// delayed edit request and the column setters.
#include <functional>
#include <iterator>
#include <string>

#include "dataview_fixture.h"
#include "jpatcherlib/windows/jclue_private.h"
#include "kiv/jclue.h"
#include "kiv/jdataview.h"
#include "kiv/sched.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace dvtest;

// Drives a data view through its public functions against a recording client and checks both
// directions: what the client is asked or told, and what the caller gets back. The set-up gives
// the data view one column, a; a test then puts texts or values into the client's state, acts, and
// reads the outcome from the heard list, from a section's rows or from a fake component. A row is
// known by the number passed to R, which stays the same when sorting moves the row. The heard list
// accumulates, so tests that compare it step by step clear it in between.
class DataViewClient : public DataView {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the column is added to dv, which this class does not
        // create itself.
        DataView::SetUp();
        a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    }
    // Rows 1..n with the texts in column a.
    void rowsWithTexts(const std::vector<std::string> &texts, t_jdv_section *s = nullptr)
    {
        for (const std::string &t : texts) {
            // Counting goes on across calls, so {"x", "y"} followed by {"z"} for another section
            // gives rows 1, 2 and 3, and no reference is used twice.
            const long row = ++lastRow;
            // The text is stored before the row is added, so that any query made during the adding
            // already finds it.
            text("a", row, t);
            if (s)
                jdataview_addrowtosection(dv, s, R(row));
            else
                jdataview_addrow(dv, R(row));
        }
    }
    std::vector<std::string> textsOf(t_jdv_section *s)
    {
        std::vector<std::string> out;
        // Reads the rows in the section's present order, so the returned texts show the result of
        // a sort.
        for (long row : rowsOf(s))
            out.push_back(state().texts[{"a", row}]);
        return out;
    }
    t_object *a = nullptr;
    long lastRow = 0;
};

TEST_F(DataViewClient, QueriesGoOutOnlyWithAClientAColumnNameAndARow)
{
    text("a", 1, "hello");
    char buf[16] = "junk";
    struct Case {
        bool client;
        symbol *col;
        t_rowref row;
        long result;
        const char *text;
    } cases[] = {
        {true, gensym("a"), R(1), 0, "hello"},
        {true, nullptr, R(1), -1, ""},
        {true, gensym("a"), nullptr, -1, ""},
        {false, gensym("a"), R(1), -1, ""},
    };
    for (const Case &c : cases) {
        jdataview_setclient(dv, c.client ? client : nullptr);
        // Refilled for each case; otherwise the empty text left by one failing query would also
        // satisfy the check of the next.
        std::strcpy(buf, "junk");
        EXPECT_EQ(jdataview_getcelltext(dv, c.col, c.row, buf, sizeof buf), c.result);
        EXPECT_STREQ(buf, c.text) << "preset to the empty text";
    }
    jdataview_setclient(dv, client);
    // A client without the method leaves the presets.
    long length = 9, options = 9, style = 9, second = 9;
    // length, options and style start at 9, so a 0 afterwards shows that the call itself wrote the
    // preset. The length query reports the missing answer as -1, while the component query returns
    // 0.
    EXPECT_EQ(jdataview_getcelltextlength(dv, gensym("a"), R(1), &length), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(jdataview_getcellcomponent(dv, gensym("a"), R(1), &options), 0);
    EXPECT_EQ(options, 0);
    jdataview_getcelltextstyle(dv, gensym("a"), R(1), &style, &second);
    EXPECT_EQ(style, 0);
    // The colour starts all zero, so an alpha of 1 can only come from the call: the preset is
    // opaque, not transparent.
    t_jrgba colour{};
    jdataview_getcelltextcolor(dv, gensym("a"), R(1), &colour);
    EXPECT_EQ(colour.alpha, 1);
    EXPECT_EQ(colour.red, 0);
    // Editable is the preset that is not 0: a client that says nothing leaves its cells open to
    // editing.
    EXPECT_EQ(jdataview_getcelleditable(dv, gensym("a"), R(1)), 1);
    EXPECT_EQ(jdataview_getcellindent(dv, gensym("a"), R(1)), 0);
    EXPECT_EQ(jdataview_colorbycell(dv), 0);
    EXPECT_EQ(jdataview_getrowobject(dv, R(1)), nullptr);
}

TEST_F(DataViewClient, MenusAndDescriptionsGiveTheClientTheirCapacity)
{
    struct Case {
        long capacity, items;
    } cases[] = {{16, 9}, {4, 4}, {0, 0}};
    // With room for 16 the count comes back as 9, with room for 4 the menu is cut to 4, and with
    // no room it is 0. For the last case the return value and the tick are left unchecked.
    for (const Case &c : cases) {
        state().menuCapacity = -1;
        t_atom av[16];
        long count = c.capacity, ticked = -1;
        // This pointer is not followed; it just has to be non-null, so that the null afterwards
        // shows the call cleared it.
        char *enabled = reinterpret_cast<char *>(1);
        const long r = jdataview_getcellmenu(dv, gensym("a"), R(1), &count, av, &enabled, &ticked);
        EXPECT_EQ(count, c.items);
        EXPECT_EQ(enabled, nullptr);
        if (c.capacity) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(state().menuCapacity, c.capacity);
            EXPECT_EQ(ticked, 2);
            // The items' values equal their indexes, so the last one tells whether the menu was
            // filled to the end: with capacity 4, av[3] holds 3.
            EXPECT_EQ(atom_getlong(av + c.items - 1), c.items - 1);
        }
    }
    char desc[64];
    std::memset(desc, 'x', sizeof desc);
    EXPECT_EQ(jdataview_getcelldescription(dv, gensym("a"), R(1), desc, 32), 0);
    EXPECT_EQ(state().descriptionCapacity, 32);
    // The capacity counts the terminator: 31 letters take indexes 0 to 30 and the null takes 31,
    // so index 32 must keep its x.
    EXPECT_EQ(std::string(desc), std::string(31, 'd'));
    EXPECT_EQ(desc[32], 'x') << "nothing written past the capacity";
}

TEST_F(DataViewClient, ValuesAndChangesReachTheColumnsMessages)
{
    state().values[{"a", 1}] = 2.5;
    t_atom av[16];
    long count = 16;
    EXPECT_EQ(jdataview_getcellvalue(dv, gensym("a"), R(1), &count, av), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(atom_getfloat(av), 2.5);
    // count is the capacity going in and the number of atoms coming out. The call before left it
    // at 1, so it is set to 16 again, and the failing query has to bring it to 0.
    count = 16;
    EXPECT_EQ(jdataview_getcellvalue(dv, gensym("a"), nullptr, &count, av), -1);
    EXPECT_EQ(count, 0);

    // The messages are given in the order value, begin, end, which is not the order in which they
    // are sent below.
    jcolumn_setvaluemsg(a, gensym("setvalue"), gensym("beginchange"), gensym("endchange"));
    t_atom one;
    atom_setlong(&one, 1);
    jdataview_begincellchange(dv, gensym("a"), R(3));
    // inchange is raised between begin and end, and has to be back at 0 once the change is over.
    EXPECT_EQ(kiv::dataview::asDataView(dv)->inchange, 1);
    jdataview_setcellvalue(dv, gensym("a"), R(3), 1, &one);
    jdataview_endcellchange(dv, gensym("a"), R(3));
    EXPECT_EQ(kiv::dataview::asDataView(dv)->inchange, 0);
    // A column that does not exist has no message to send, so the heard list below still ends with
    // the end of the change to column a.
    jdataview_setcellvalue(dv, gensym("nosuch"), R(3), 1, &one);
    EXPECT_EQ(state().heard, (std::vector<std::string>{"begin a 3", "value a 3 1 1", "end a 3"}));
}

TEST_F(DataViewClient, TextSortsAreCaseBlindAndKeepEqualTexts)
{
    rowsWithTexts({"b", "A", "a"});
    jdataview_sort(dv, gensym("a"), 1);
    EXPECT_EQ(textsOf(first()), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(reinterpret_cast<t_jcolumn *>(a)->sortdirection, 1);
    jdataview_sort(dv, gensym("a"), 0);
    // Descending is not the mirror image of ascending: b moves to the front, but A and a compare
    // as equal and so stay in the order they had.
    EXPECT_EQ(textsOf(first()), (std::vector<std::string>{"b", "A", "a"}));
    EXPECT_EQ(reinterpret_cast<t_jcolumn *>(a)->sortdirection, 0);

    // Not sortable, or no such column: nothing changes, not even the direction.
    jcolumn_setsortable(a, 0);
    // The last sort left direction 0, so asking for 1 here would show up if a refused sort still
    // recorded its direction.
    jdataview_sort(dv, gensym("a"), 1);
    jdataview_sort(dv, gensym("nosuch"), 1);
    EXPECT_EQ(textsOf(first()), (std::vector<std::string>{"b", "A", "a"}));
    EXPECT_EQ(reinterpret_cast<t_jcolumn *>(a)->sortdirection, 0);
}

TEST_F(DataViewClient, NumericSortsAskForValues)
{
    jcolumn_setnumeric(a, 1);
    const double values[] = {3, -1, 2.5};
    for (long i = 1; i <= 3; ++i) {
        state().values[{"a", i}] = values[i - 1];
        jdataview_addrow(dv, R(i));
    }
    jdataview_addrow(dv, R(4)); // no value: counts as 0
    jdataview_sort(dv, gensym("a"), 1);
    // The values 3, -1, 2.5 and the missing one taken as 0 sort to -1, 0, 2.5, 3, which are rows
    // 2, 4, 3, 1. No two are equal, so the descending order below is the exact reverse.
    EXPECT_EQ(rowsOf(first()), (std::vector<long>{2, 4, 3, 1}));
    jdataview_sort(dv, gensym("a"), 0);
    EXPECT_EQ(rowsOf(first()), (std::vector<long>{1, 3, 4, 2}));
}

TEST_F(DataViewClient, CustomSortsUseTheClientsPredicate)
{
    t_jdv_section *second = jdataview_newsection(dv, "s", nullptr, nullptr, 1, 1);
    rowsWithTexts({"x", "y"});
    rowsWithTexts({"z"}, second);
    struct Case {
        const char *msg;
        char override;
        std::vector<long> rows;
        std::vector<std::string> heard;
    } cases[] = {
        {"unanswered", 0, {1, 2}, {}},
        {"descending", 1, {1, 2}, {"sortdata fwd", "sortdata fwd"}},
        {"descending", 0, {2, 1}, {"sortdata fwd", "sortdata fwd"}},
    };
    // An unanswered message leaves x before y. With override set, the client is told about the
    // sort and the data view leaves the rows alone; without it, the client's predicate turns them
    // round. "sortdata fwd" comes twice because the two sections are sorted separately, even the
    // one with a single row.
    for (const Case &c : cases) {
        state().heard.clear();
        jcolumn_setcustomsort(a, gensym(c.msg));
        jcolumn_setoverridesort(a, c.override);
        jdataview_sort(dv, gensym("a"), 1);
        EXPECT_EQ(rowsOf(first()), c.rows) << c.msg;
        EXPECT_EQ(state().heard, c.heard) << c.msg;
    }
}

TEST_F(DataViewClient, TypeAheadSelectsTheBestMatchingRow)
{
    rowsWithTexts({"banana", "apricot", "apple"});
    jdataview_setsearchcolumn(dv, a);
    struct Case {
        const char *typed;
        const char *selected; // null: nothing
    } cases[] = {{"apr", "apricot"}, {"b", "banana"}, {"c", "banana"}, {"0", "apple"}, {"AP", "apple"}};
    // "c" starts no text, and the choice falls on banana, the last text before it; "0" comes
    // before all texts and gets the first, apple. "AP" matches two texts without regard to case,
    // and apple wins by text order although apricot has the lower row number.
    for (const Case &c : cases) {
        state().heard.clear();
        // Without this the letters would be added to those of the case before, so "b" would be
        // looked up as "aprb".
        jdataview_keynavigate(dv, ""); // typing paused
        EXPECT_EQ(jdataview_keynavigate(dv, c.typed), 0);
        // Stops the test here if nothing was selected, because the next line reads the first
        // entry. One entry for two calls also shows that the pause selects nothing.
        ASSERT_EQ(state().heard.size(), 1u) << c.typed;
        const long row = std::stol(state().heard[0].substr(std::string("selected a ").size()));
        EXPECT_EQ(state().texts[std::make_pair(std::string("a"), row)], c.selected) << c.typed;
    }
}

TEST_F(DataViewClient, TypeAheadIgnoresClosedSectionsAndRowsThatWent)
{
    jdataview_setsearchcolumn(dv, a);
    // The 0 makes the section closed; its kiwi takes row number 1, which is why the later rows are
    // 2 and 3.
    t_jdv_section *closed = jdataview_newsection(dv, "closed", nullptr, nullptr, 0, 1);
    rowsWithTexts({"kiwi"}, closed);
    jdataview_keynavigate(dv, "k");
    EXPECT_TRUE(state().heard.empty()) << "no rows in open sections";

    rowsWithTexts({"apple", "apricot"}); // rows 2, 3
    jdataview_keynavigate(dv, "");
    jdataview_keynavigate(dv, "a");
    EXPECT_EQ(state().heard, (std::vector<std::string>{"selected a 2"}));
    // Deleting a row drops the cache: the row that went is never selected.
    jdataview_deleterow(dv, R(2));
    state().heard.clear();
    jdataview_keynavigate(dv, "ap");
    EXPECT_EQ(state().heard, (std::vector<std::string>{"selected a 3"}));
}

TEST_F(DataViewClient, TextOfRowsHasTheVisibleCellsWhole)
{
    jdataview_addcolumn_hidden(dv, gensym("b"), nullptr);
    jdataview_addcolumn(dv, gensym("c"), nullptr);
    const std::string longText(2000, 'L');
    text("a", 1, "one");
    text("b", 1, "hidden");
    text("c", 1, "1");
    text("b", 2, "only hidden");
    text("a", 3, longText);
    // The list of rows ends at a null reference; no count is passed.
    t_rowref rows[] = {R(1), R(2), R(3), nullptr};
    char *out = nullptr;
    jdataview_gettextinrows(dv, rows, ": ", &out);
    ASSERT_NE(out, nullptr);
    // Row 1 joins its two visible cells with the separator and skips the hidden one between them.
    // Row 2 has text just in the hidden column and gives no line at all, not even an empty one.
    // Row 3 has no text in c, so no separator follows the long text.
    EXPECT_EQ(std::string(out), "one: 1\r" + longText + "\r");
    // The text is allocated for the caller, who has to free it.
    sysmem_freeptr(out);

    char *untouched = reinterpret_cast<char *>(1);
    t_rowref empty[] = {R(2), nullptr};
    jdataview_gettextinrows(dv, empty, ": ", &untouched);
    // When no row has visible text the pointer is not written, not even with null, so a caller
    // must preset it before testing or freeing it.
    EXPECT_EQ(untouched, reinterpret_cast<char *>(1));
}

TEST_F(DataViewClient, EditRequestsReachTheComponents300MsLater)
{
    FakeComponent *fc = addComponent();
    jdataview_addrow(dv, R(5));
    sched_dequeue(); // the component's deferred set-up
    fc->heard.clear();
    t_scheduler *s = scheduler_fromobject(dv);
    double now = 0;
    scheduler_gettime(s, &now);
    jdataview_editcell(dv, gensym("a"), R(5));
    scheduler_run(s, now + 299);
    // The queue is emptied after the early run too, so that a request already handed on but still
    // waiting would be noticed.
    sched_dequeue();
    EXPECT_EQ(fc->count("editcell"), 0);
    scheduler_run(s, now + 300);
    sched_dequeue();
    ASSERT_EQ(fc->names(), (std::vector<std::string>{"editcell"}));
    // The component gets the row's place in its section, 0 for the first, and not the number 5 of
    // its reference.
    EXPECT_EQ(fc->heard[0].desc.row, 0);
    EXPECT_EQ(fc->heard[0].desc.colid, jcolumn_getid(a));
}

TEST_F(DataViewClient, CluesComeFromTheColumnsMessages)
{
    jcolumn_setcellcluemsg(a, gensym("cellclue"));
    jdataview_setcolumnheadercluemsg(dv, gensym("headerclue"));
    // Joins headline and text, so that a bare "|" means neither is shown.
    const auto shown = [] { return kiv::clue::lastHeadline() + "|" + kiv::clue::lastText(); };
    struct Step {
        std::function<void()> act;
        std::string clue;
        std::vector<std::string> heard;
    } steps[] = {
        {[&] { jdataview_cellenter(dv, gensym("a"), R(1)); }, "Cell|about the cell", {"cellclue"}},
        {[&] { jdataview_cellexit(dv, gensym("a"), R(1)); }, "|", {}},
        {[&] { jdataview_cellenter(dv, gensym("a"), R(2)); }, "|", {"cellclue"}}, // no text: nothing shown
        {[&] { jdataview_columnheadermouse(dv, a, 1); }, "Header|about the column", {"headerclue 1"}},
        {[&] { jdataview_columnheadermouse(dv, a, 2); }, "|", {}},
        {[&] { jdataview_columnheadermouse(dv, nullptr, 0); }, "|", {}},
    };
    // The clue is kept outside the fixture, so one left by another test must go before the steps
    // start. The steps then depend on their order: each exit is tested on the clue shown by the
    // step before it.
    jclue_clear();
    for (size_t i = 0; i < std::size(steps); ++i) {
        state().heard.clear();
        steps[i].act();
        EXPECT_EQ(shown(), steps[i].clue) << "step " << i;
        EXPECT_EQ(state().heard, steps[i].heard) << "step " << i;
    }
    EXPECT_EQ(kiv::clue::lastUserText(), 0);
}

TEST_F(DataViewClient, ColumnSettersNotifyOnlyOnChange)
{
    FakeComponent *fc = addComponent();
    // The cases run in order on one column and start from its defaults. A width of 50 is what it
    // has, and visible 2 counts as the 1 already set, so neither notifies; 80 and 0 do. An
    // explicit update notifies without any change, while setting numeric does change the column
    // but is not announced.
    struct Case {
        std::function<void()> set;
        long notifications;
    } cases[] = {
        {[&] { jcolumn_setwidth(a, 50); }, 0},
        {[&] { jcolumn_setwidth(a, 80); }, 1},
        {[&] { jcolumn_setvisible(a, 2); }, 0},
        {[&] { jcolumn_setvisible(a, 0); }, 1},
        {[&] { jcolumn_setlabel(a, gensym("")); }, 0},
        {[&] { jcolumn_setlabel(a, gensym("A")); }, 1},
        {[&] { jcolumn_sethideable(a, 3); }, 1},
        {[&] { jcolumn_setsortable(a, 1); }, 0},
        {[&] { jcolumn_setdraggable(a, 0); }, 1},
        {[&] { jcolumn_setminwidth(a, 50); }, 0},
        {[&] { jcolumn_setmaxwidth(a, 200); }, 1},
        {[&] { jcolumn_update(a, "refresh"); }, 1},
        {[&] { jcolumn_setnumeric(a, 1); }, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        fc->heard.clear();
        cases[i].set();
        EXPECT_EQ(long(fc->heard.size()), cases[i].notifications) << "case " << i;
        if (!fc->heard.empty())
            EXPECT_EQ(fc->heard[0].arg, a);
    }
    // The ignored calls must not have changed anything either: the values left are those of the
    // setters that notified.
    EXPECT_EQ(jcolumn_getvisible(a), 0);
    EXPECT_EQ(jcolumn_getwidth(a), 80);
}

TEST_F(DataViewClient, ANewColumnHasTheDefaultsAndCheckBoxesAreNumeric)
{
    t_object *b = jdataview_addcolumn(dv, gensym("b"), nullptr);
    EXPECT_EQ(jcolumn_getid(b), jcolumn_getid(a) + 1);
    EXPECT_EQ(jcolumn_getsortable(b), 1);
    EXPECT_EQ(jcolumn_getdraggable(b), 1);
    EXPECT_EQ(jcolumn_gethideable(b), 0);
    EXPECT_EQ(jcolumn_getvisible(b), 1);
    EXPECT_EQ(jcolumn_getwidth(b), 50);
    EXPECT_EQ(jcolumn_getminwidth(b), 50);
    EXPECT_EQ(jcolumn_getmaxwidth(b), 100);
    // A new column already has the ascending direction, before any sort has been made.
    EXPECT_EQ(reinterpret_cast<t_jcolumn *>(b)->sortdirection, 1);
    EXPECT_EQ(jcolumn_getname(b), gensym("b"));
    // One call sets three things: the component kind, the numeric flag and the value message.
    // Passing null below takes all three back.
    jcolumn_setcheckbox(b, gensym("toggle"));
    EXPECT_EQ(jcolumn_getcomponent(b), 1);
    EXPECT_EQ(jcolumn_getnumeric(b), 1);
    EXPECT_EQ(reinterpret_cast<t_jcolumn *>(b)->valuemsg, gensym("toggle"));
    jcolumn_setcheckbox(b, nullptr);
    EXPECT_EQ(jcolumn_getcomponent(b), 0);
    EXPECT_EQ(jcolumn_getnumeric(b), 0);
    EXPECT_EQ(reinterpret_cast<t_jcolumn *>(b)->valuemsg, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
