// The data view object through its C functions with a stand-in component:
// sections and rows, columns, notifications to the components, redraw
// requests from any thread, settings, saved column widths and freeing.
#include <functional>
#include <thread>

#include "dataview_fixture.h"
#include "kiv/jdataview.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace dvtest;

// Drives the data view through its C functions and checks both its answers and what its components
// hear. A test usually adds one or more fake components, which record each notification by name
// with its description, then clears that record, acts and compares. Work put off to the main
// thread arrives only when sched_dequeue runs, so tests that depend on it call that explicitly.
// Rows are opaque handles made from small numbers, while notifications and lookups speak of
// zero-based indices. The list below is the fixed middle part of what a newly added component
// hears, in order.
const std::vector<std::string> kMadeNotifications = {"rowheightchanged", "fontnamechanged", "fontsizechanged",
                                                     "canselectchanged", "update",          "keyfocuschanged",
                                                     "borderchanged"};

TEST_F(DataView, ANewDataViewHasOneOpenDefaultSectionAndTheDefaults)
{
    EXPECT_EQ(jdataview_numsections(dv), 1);
    t_jdv_section *s = first();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(jdataview_section_getname(dv, s)->name, "default");
    EXPECT_EQ(jdataview_section_isopen(dv, s), 1);
    EXPECT_EQ(jdataview_section_headervisible(dv, s), 0);
    EXPECT_EQ(jdataview_getnthsection(dv, 1), nullptr);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 0);
    EXPECT_EQ(jdataview_getheight(dv), 18);
    EXPECT_DOUBLE_EQ(jdataview_getfontsize(dv), 14.0);
    EXPECT_DOUBLE_EQ(jdataview_getcolumnheaderheight(dv), 22.0);
    EXPECT_EQ(jdataview_getdrawgrid(dv), 1);
    EXPECT_EQ(jdataview_getkeyfocusable(dv), 1);
    EXPECT_EQ(jdataview_getusesystemfont(dv), 1);
    // The value 9 lies outside the colour range, so a getter that wrote anything would be noticed.
    t_jrgba c{9, 9, 9, 9}, row{};
    EXPECT_EQ(jdataview_getbordercolor(dv, &c), 0);
    EXPECT_EQ(c.red, 9) << "untouched without a border colour";
    // The third argument chooses between the two alternating row colours: 1 gives the slightly
    // grey 0.95, 0 gives white.
    jdataview_getrowcolor(dv, nullptr, 1, &row);
    EXPECT_DOUBLE_EQ(row.red, 0.95);
    jdataview_getrowcolor(dv, nullptr, 0, &row);
    EXPECT_DOUBLE_EQ(row.red, 1.0);
}

TEST_F(DataView, RowsAreFoundInTheFirstSectionHoldingThem)
{
    // A component is needed here, both to count notifications and because jdataview_getallrows
    // answers null without one.
    FakeComponent *fc = addComponent();
    jdataview_addrow(dv, R(1));
    jdataview_addrow(dv, R(1)); // held already: nothing changes
    t_jdv_section *second = jdataview_newsection(dv, "second", nullptr, nullptr, 1, 1);
    t_rowref more[] = {R(2), R(3)};
    jdataview_addrowstosection(dv, second, 2, more);
    // One row in the first section, as the duplicate was refused, plus two in the second.
    EXPECT_EQ(jdataview_getnumrows(dv), 3);
    EXPECT_EQ(rowsOf(first()), (std::vector<long>{1}));

    struct Case {
        // The index counts within the row's own section: row 3 is the second row of the second
        // section, so 1. An unknown row gives -1, yet the section is still set to the first one.
        long row, index;
        t_jdv_section *section;
    } cases[] = {{1, 0, first()}, {3, 1, second}, {99, -1, first()}};
    for (const Case &c : cases) {
        t_jdv_section *s = nullptr;
        EXPECT_EQ(jdataview_row2id(dv, R(c.row), &s), c.index) << c.row;
        EXPECT_EQ(s, c.section) << c.row;
    }
    // Counted relative to this point, because the additions above have already notified.
    const long before = fc->count("numrowschanged");
    jdataview_deleterow(dv, R(2)); // only the first section loses rows
    EXPECT_EQ(jdataview_getnumrows(dv), 3);
    EXPECT_EQ(fc->count("numrowschanged"), before + 1) << "notified all the same";

    // The array ends with a null row and belongs to the caller, who must release it with
    // sysmem_freeptr. It runs through the sections in order.
    t_rowref *all = jdataview_getallrows(dv);
    ASSERT_NE(all, nullptr);
    std::vector<long> got;
    for (t_rowref *r = all; *r; ++r)
        got.push_back(I(*r));
    sysmem_freeptr(all);
    EXPECT_EQ(got, (std::vector<long>{1, 2, 3}));
}

TEST_F(DataView, WithoutAComponentTheQueriesAnswerNothing)
{
    jdataview_addrow(dv, R(1));
    EXPECT_EQ(jdataview_getallrows(dv), nullptr);
    EXPECT_EQ(jdataview_getselectedrows(dv), nullptr);
    EXPECT_EQ(jdataview_selectedrowcount(dv), 0);
    EXPECT_EQ(jdataview_getsortcolumn(dv), 0);
    // One variable stands for all four outputs, so a single check shows that none was written when
    // the call answers -1.
    double v = 5;
    EXPECT_EQ(jdataview_getvertscrollvalues(dv, &v, &v, &v, &v), -1);
    EXPECT_EQ(v, 5);
    // A dictionary is made even though there is nothing to save, so the caller has to free it in
    // this case too.
    t_dictionary *d = nullptr;
    jdataview_savecolumnwidths(dv, &d);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
}

TEST_F(DataView, ClearKeepsTheFirstSectionOnlyAndEmptiesIt)
{
    t_jdv_section *s = first();
    // A new view's header is hidden, so setting it to 1 makes visible that clearing keeps the
    // section's own settings.
    s->headervisible = 1;
    jdataview_addrow(dv, R(1));
    jdataview_addrowtosection(dv, jdataview_newsection(dv, "b", nullptr, nullptr, 1, 1), R(2));
    jdataview_addrowtosection(dv, jdataview_newsection(dv, "c", nullptr, nullptr, 0, 1), R(3));
    jdataview_clear(dv);
    EXPECT_EQ(jdataview_numsections(dv), 1);
    EXPECT_EQ(first(), s);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_STREQ(jdataview_section_getname(dv, s)->name, "default");
    EXPECT_EQ(jdataview_section_headervisible(dv, s), 1);
    // Clearing must also forget which rows were held. Otherwise adding row 1 again would count as
    // a duplicate and the lookup below would not give 0.
    jdataview_addrow(dv, R(1));
    EXPECT_EQ(jdataview_row2id(dv, R(1), nullptr), 0);
}

TEST_F(DataView, ANewComponentHearsItsSetUpThenWhatIsPending)
{
    // Everything up to the first component is done with nobody listening; the settings and the
    // sort have to be kept and handed over later.
    jdataview_setusecharheightfont(dv, 1);
    jdataview_setscrollvisible(dv, 0, 1);
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    jdataview_sortcolumn(dv, gensym("a"), 0);
    EXPECT_EQ(jcolumn_getvisible(jdataview_getnamedcolumn(dv, gensym("a"))), 1);
    // Made-up addresses that only tell the two views apart; no patcher view stands behind them.
    t_object *view1 = reinterpret_cast<t_object *>(0x10), *view2 = reinterpret_cast<t_object *>(0x20);
    FakeComponent *one = addComponent(view1);
    // The order is part of the check: two set-up messages, the fixed list, then the scroll bar
    // setting and the waiting sort.
    std::vector<std::string> expect = {"usecharheight", "patchervis"};
    expect.insert(expect.end(), kMadeNotifications.begin(), kMadeNotifications.end());
    expect.insert(expect.end(), {"setScrollVisible 01", "sortcolumn"});
    EXPECT_EQ(one->names(), expect);
    FakeComponent *two = addComponent(view2);
    EXPECT_EQ(two->count("sortcolumn"), 0) << "the pending sort goes to the first component only";
    EXPECT_EQ(two->count("setScrollVisible 01"), 1);
    // The deferred part of the set-up waits in the queue until this call, then reaches each
    // component once.
    sched_dequeue();
    EXPECT_EQ(one->count("deferredInitHack"), 1);
    EXPECT_EQ(two->count("deferredInitHack"), 1);

    jdataview_patcherinvis(dv, view1);
    EXPECT_EQ(one->count("patcherinvis"), 1);
    jdataview_setheight(dv, 20);
    // The one notification counted here came from the set-up; the second component has that one
    // plus the new change, so 2.
    EXPECT_EQ(one->count("rowheightchanged"), 1) << "a component that left hears nothing more";
    EXPECT_EQ(two->count("rowheightchanged"), 2);
    EXPECT_EQ(jdataview_getheight(dv), 20);
    // The message form returns its number in a pointer-sized result, hence the cast.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(dv, gensym("getheight"))), 20);
}

TEST_F(DataView, SettersNotifyTheirNames)
{
    FakeComponent *fc = addComponent();
    t_jrgba red{1, 0, 0, 1};
    struct Case {
        const char *notification; // null: none
        std::function<void()> set;
    } cases[] = {
        {"rowheightchanged", [&] { jdataview_setheight(dv, 30); }},
        {"rowcolorchanged", [&] { jdataview_setrowcolor1(dv, &red); }},
        {"rowcolorchanged", [&] { jdataview_setselectcolor(dv, &red); }},
        {"borderchanged", [&] { jdataview_setbordercolor(dv, &red); }},
        {"borderchanged", [&] { jdataview_setborderthickness(dv, 2); }},
        {"fontnamechanged", [&] { jdataview_setfontname(dv, gensym("Arial")); }},
        {"fontsizechanged", [&] { jdataview_setfontsize(dv, 11); }},
        {"canselectchanged", [&] { jdataview_setcanselectmultiple(dv, 5); }},
        {"keyfocuschanged", [&] { jdataview_setkeyfocusable(dv, 0); }},
        {nullptr, [&] { jdataview_setcolumnheaderheight(dv, 30); }},
        {nullptr, [&] { jdataview_setrowinset(dv, 2, 5); }},
        {nullptr, [&] { jdataview_setdrawgrid(dv, 0); }},
        {"showallcolumns", [&] { object_method(dv, gensym("showhidden")); }},
        {"custom", [&] { object_method(dv, gensym("notifycomponents"), gensym("custom"), nullptr); }},
    };
    for (const Case &c : cases) {
        // Starting each case with an empty record makes the comparison exact: a setter that sent a
        // second notification, or one where none is expected, would fail.
        fc->heard.clear();
        c.set();
        EXPECT_EQ(fc->names(), c.notification ? std::vector<std::string>{c.notification} : std::vector<std::string>{});
    }
    long top = 0, bottom = 0;
    jdataview_getrowinset(dv, &top, &bottom);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(bottom, 5);
    // The table passed 5; any such non-zero value reads back as plain 1.
    EXPECT_EQ(jdataview_getcanselectmultiple(dv), 1);
    t_jrgba c{};
    EXPECT_EQ(jdataview_getbordercolor(dv, &c), 1);
    EXPECT_EQ(c.red, 1);
}

TEST_F(DataView, SectionOpenStateNotifiesOnlyOnChange)
{
    FakeComponent *fc = addComponent();
    t_jdv_section *s = first();
    fc->heard.clear();
    // The section is open from the start, so this changes nothing. Of the two closings that follow
    // only the first is a change, which makes one notification in all.
    jdataview_section_setopen(dv, s, 1);
    EXPECT_EQ(fc->count("numrowschanged"), 0);
    jdataview_section_setopen(dv, s, 0);
    jdataview_section_setopen(dv, s, 0);
    EXPECT_EQ(fc->count("numrowschanged"), 1);
}

TEST_F(DataView, RedrawsWithoutARowOrColumnCoalesceIntoOneCellsChanged)
{
    FakeComponent *fc = addComponent();
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    jdataview_addrow(dv, R(4));
    // Without emptying the queue here, the deferred set-up would turn up among the redraw
    // notifications counted below.
    sched_dequeue(); // the component's deferred set-up
    fc->heard.clear();
    // From other threads: nothing happens there; the main thread hears one
    // "cellschanged" for all of them.
    std::thread worker([&] {
        // Fifty rounds of three requests make 150, each lacking a row or a column, and they must
        // merge into a single "cellschanged".
        for (int i = 0; i < 50; ++i) {
            jdataview_redrawrow(dv, nullptr);
            jdataview_redrawcell(dv, gensym(""), R(4));
            jdataview_redrawcell(dv, gensym("a"), nullptr);
        }
    });
    worker.join();
    // Read only after the join, so the worker can no longer be touching the record. An empty
    // record shows that nothing was delivered on the worker's thread.
    EXPECT_TRUE(fc->heard.empty());
    sched_dequeue();
    EXPECT_EQ(fc->names(), (std::vector<std::string>{"cellschanged"}));

    // On the main thread a redraw of a known cell or row is at once.
    struct Case {
        std::function<void()> redraw;
        std::string expect;
        // A whole-row notification carries -1 as column id. The 0 of the last two cases is a
        // filler that is not compared.
        long colid;
    } cases[] = {
        {[&] { jdataview_redrawcell(dv, gensym("a"), R(4)); }, "1cellchanged", jdataview_colname2id(dv, gensym("a"))},
        {[&] { jdataview_redrawrow(dv, R(4)); }, "rowchanged", -1},
        {[&] { jdataview_redrawcell(dv, gensym("nosuch"), R(4)); }, "cellschanged", 0},
        {[&] { jdataview_redrawrow(dv, R(77)); }, "cellschanged", 0},
    };
    for (const Case &c : cases) {
        fc->heard.clear();
        c.redraw();
        // Delivers the general redraws of the unknown column and row. For the known ones it also
        // proves that no second notification was left waiting.
        sched_dequeue();
        ASSERT_EQ(fc->names(), (std::vector<std::string>{c.expect}));
        if (c.expect != "cellschanged") {
            // The description holds the row's index, 0, and not its handle, 4.
            EXPECT_EQ(fc->heard[0].desc.row, 0);
            EXPECT_EQ(fc->heard[0].desc.colid, c.colid);
            EXPECT_EQ(fc->heard[0].desc.section, first());
        }
    }
    // A row redraw asked for by another thread is looked up on the main thread.
    fc->heard.clear();
    // The row is known, yet the request still waits for the queue because it comes from another
    // thread. It then arrives as "rowchanged" rather than the general form.
    std::thread([&] { jdataview_redrawrow(dv, R(4)); }).join();
    EXPECT_TRUE(fc->heard.empty());
    sched_dequeue();
    EXPECT_EQ(fc->names(), (std::vector<std::string>{"rowchanged"}));
}

TEST_F(DataView, EnablingARowOrCellNotifiesTwice)
{
    FakeComponent *fc = addComponent();
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    jdataview_addrow(dv, R(1));
    jdataview_addrow(dv, R(2));
    // Discards the set-up, column and row notifications, so that the indices into heard below
    // start with the first enable call.
    fc->heard.clear();
    jdataview_enablerow(dv, R(2), 0);
    jdataview_enablecell(dv, gensym("a"), R(1), 1);
    jdataview_enablecell(dv, gensym("nosuch"), R(1), 1);
    // Each enable call sends its own notification followed by a redraw, in that order. The unknown
    // column adds nothing, so three calls give four entries.
    ASSERT_EQ(fc->names(), (std::vector<std::string>{"rowenabled", "rowchanged", "cellenabled", "1cellchanged"}));
    // Handle 2 was added second, so its index is 1; column id -1 means the whole row.
    EXPECT_EQ(fc->heard[0].desc.row, 1);
    EXPECT_EQ(fc->heard[0].desc.colid, -1);
    EXPECT_EQ(fc->heard[0].desc.value, 0);
    EXPECT_EQ(fc->heard[2].desc.colid, jdataview_colname2id(dv, gensym("a")));
    EXPECT_EQ(fc->heard[2].desc.value, 1);
}

TEST_F(DataView, ColumnsByNameIdAndPosition)
{
    FakeComponent *fc = addComponent();
    t_object *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    // The third argument names the column to insert before. As no such column exists, c goes to
    // the end.
    t_object *c = jdataview_addcolumn(dv, gensym("c"), gensym("nosuch")); // appended
    // Inserted before c, which makes the order a, b, c although b was created last; ids follow
    // creation, not position.
    t_object *b = jdataview_addcolumn_hidden(dv, gensym("b"), gensym("c"));
    EXPECT_EQ(jcolumn_getid(c), jcolumn_getid(a) + 1) << "consecutive ids";
    EXPECT_EQ(fc->count("columnadded"), 2);
    EXPECT_EQ(fc->count("columnadded_hidden"), 1);
    EXPECT_EQ(jcolumn_getvisible(b), 0);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 3);
    struct Case {
        const char *name;
        long index;
        t_object *col;
    } cases[] = {{"a", 0, a}, {"b", 1, b}, {"c", 2, c}, {"nosuch", -1, nullptr}};
    for (const Case &k : cases) {
        EXPECT_EQ(jdataview_colname2index(dv, gensym(k.name)), k.index) << k.name;
        EXPECT_EQ(jdataview_getnamedcolumn(dv, gensym(k.name)), k.col) << k.name;
        EXPECT_EQ(jdataview_colname2id(dv, gensym(k.name)), k.col ? jcolumn_getid(k.col) : -1) << k.name;
        if (k.col) {
            EXPECT_EQ(jdataview_id2column(dv, jcolumn_getid(k.col)), k.col);
            EXPECT_EQ(jdataview_id2colname(dv, jcolumn_getid(k.col)), gensym(k.name));
        }
    }
    // Positions follow the first component's header when it has them.
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), a);
    // The fake header lists only c and a, as if the hidden b were not shown. Position 0 therefore
    // moves from a to c.
    fc->headerOrder = {jcolumn_getid(c), jcolumn_getid(a)};
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), c);
    // The header has two entries, so position 2 is looked up in the list a, b, c instead and gives
    // c; position 3 is beyond both.
    EXPECT_EQ(jdataview_getnthcolumn(dv, 2), c) << "past the header: the order list";
    EXPECT_EQ(jdataview_getnthcolumn(dv, 3), nullptr);
}

TEST_F(DataView, DeletingAColumnForgetsItEverywhere)
{
    t_object *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    t_object *b = jdataview_addcolumn(dv, gensym("b"), nullptr);
    // Three separate references to the column are set up here: type-ahead, the return key and the
    // waiting sort. Deleting the column has to drop each of them.
    jdataview_setsearchcolumn(dv, a);
    jdataview_setreturnkeycolumn(dv, a);
    jdataview_sortcolumn(dv, gensym("a"), 1); // pending: no component yet
    // Kept so that the old id can be looked up after the column has left the view.
    const long id = jcolumn_getid(a);
    jdataview_deletecolumn(dv, a);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 1);
    EXPECT_EQ(jdataview_getnamedcolumn(dv, gensym("a")), nullptr);
    EXPECT_EQ(jdataview_id2column(dv, id), nullptr);
    EXPECT_EQ(jdataview_colname2index(dv, gensym("b")), 0);
    EXPECT_EQ(jdataview_getreturnkeycolumn(dv), nullptr);
    // The text would match the typed "a" if column a were still searched, so the empty log below
    // really shows that the reference is gone.
    text("a", 1, "apple");
    jdataview_addrow(dv, R(1));
    EXPECT_EQ(jdataview_keynavigate(dv, "a"), 0);
    EXPECT_TRUE(state().heard.empty()) << "no search column: type-ahead selects nothing";
    FakeComponent *fc = addComponent();
    EXPECT_EQ(fc->count("sortcolumn"), 0) << "the deleted pending sort column is not handed on";
    // A client still holding the column may use it harmlessly.
    jcolumn_setwidth(a, 99);
    EXPECT_EQ(fc->count("columnwidthchanged"), 0);
    // The control case: the same call on a column that is still in the view does notify, so the
    // silence above comes from the deletion.
    jcolumn_setwidth(b, 99);
    EXPECT_EQ(fc->count("columnwidthchanged"), 1);
    fc->heard.clear();
    jdataview_deletecolumn(dv, b);
    ASSERT_EQ(fc->names(), (std::vector<std::string>{"columndeleted"}));
    // The notification passes the column object itself, not its id.
    EXPECT_EQ(fc->heard[0].arg, b);
}

TEST_F(DataView, ColumnWidthsAreSavedAndRestored)
{
    addComponent();
    t_object *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    t_object *b = jdataview_addcolumn(dv, gensym("b"), nullptr);
    jcolumn_setmaxwidth(a, 300);
    jcolumn_setwidth(a, 120);
    // A hidden column is saved as width 0, which is why b reads back 0 below and is hidden again
    // on restoring.
    jcolumn_setvisible(b, 0);
    t_dictionary *d = nullptr;
    jdataview_savecolumnwidths(dv, &d);
    ASSERT_NE(d, nullptr);
    t_atom_long w = -1;
    EXPECT_EQ(dictionary_getlong(d, gensym("a"), &w), KERNEL_ERR_NONE);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(dictionary_getlong(d, gensym("b"), &w), KERNEL_ERR_NONE);
    EXPECT_EQ(w, 0);
    dictionary_appendlong(d, gensym("nosuch"), 40); // ignored

    // Both columns are moved away from the saved state, so the restore has to change something: a
    // goes from hidden at 50 to visible at 120, and b from visible to hidden.
    jcolumn_setwidth(a, 50);
    jcolumn_setvisible(a, 0);
    jcolumn_setvisible(b, 1);
    jdataview_restorecolumnwidths(dv, d);
    EXPECT_EQ(jcolumn_getvisible(a), 1);
    EXPECT_EQ(jcolumn_getwidth(a), 120);
    EXPECT_EQ(jcolumn_getvisible(b), 0);
    // The extra entry in the dictionary has not created a column.
    EXPECT_EQ(jdataview_getnumcolumns(dv), 2);
    object_free(d);
}

TEST_F(DataView, SelectionServicesAskTheRightComponent)
{
    t_object *v1 = reinterpret_cast<t_object *>(0x10), *v2 = reinterpret_cast<t_object *>(0x20);
    FakeComponent *one = addComponent(v1);
    FakeComponent *two = addComponent(v2);
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    t_rowref rows[] = {R(1), R(2), R(3)};
    jdataview_addrows(dv, 3, rows);
    one->selection = {R(1)};
    two->selection = {R(2), R(3)};
    // Without a view the first component is asked, so 1; naming the second view gives its two
    // rows.
    EXPECT_EQ(jdataview_selectedrowcount(dv), 1);
    EXPECT_EQ(jdataview_selectedrowcountforview(dv, v2), 2);
    jdataview_deleteselectedrowsforview(dv, v2);
    EXPECT_EQ(rowsOf(first()), (std::vector<long>{1}));
    EXPECT_EQ(two->count("deselect"), 1) << "the component whose rows went deselects";
    EXPECT_EQ(one->count("deselect"), 0);
    // Uses the first component's selection, row 1, which the previous deletion left alone.
    jdataview_deleteselectedrows(dv);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);

    // The view is empty at this point, so adding the same handles gives them the indices 0 to 2
    // again.
    jdataview_addrows(dv, 3, rows);
    one->heard.clear();
    two->heard.clear();
    EXPECT_EQ(jdataview_selectcell(dv, gensym("a"), R(3)), 7) << "the client's answer to \"selected\"";
    EXPECT_EQ(state().heard, (std::vector<std::string>{"selected a 3"}));
    ASSERT_EQ(one->names(), (std::vector<std::string>{"selectcell"}));
    // Components receive the position, so handle 3 arrives as 2.
    EXPECT_EQ(one->heard[0].desc.row, 2);
    jdataview_selectcellinview(dv, v2, gensym("a"), R(2));
    // The 1 in "selectRow 1" is likewise the index of handle 2.
    EXPECT_EQ(two->names(), (std::vector<std::string>{"selectcell", "selectRow 1", "selectcell"}));
    jdataview_forcecellvisible(dv, gensym("a"), R(3));
    // Showing a cell names no view, so both components hear it, whereas selecting all below
    // reaches only the view that was given.
    EXPECT_EQ(one->count("forceCellVisible 2"), 1);
    EXPECT_EQ(two->count("forceCellVisible 2"), 1);
    jdataview_selectallforview(dv, v2);
    EXPECT_EQ(two->count("selectAll"), 1);
    EXPECT_EQ(one->count("selectAll"), 0);
}

TEST_F(DataView, FreeingDuringACellChangeSaysWantFreeFirst)
{
    FakeComponent *fc = addComponent();
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    // No matching end call follows, so the view is freed while the change is still open.
    jdataview_begincellchange(dv, gensym("a"), R(1));
    object_free(dv);
    // Cleared so that the fixture is not left with a pointer to the freed object.
    dv = nullptr;
    const std::vector<std::string> names = fc->names();
    // Must stop the test when it fails: with fewer than two names the subtraction below would
    // index outside the vector.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "wantfree");
    EXPECT_EQ(names.back(), "dataViewFreed");
    // The component outlives the data view, so its pointer back must have been reset.
    EXPECT_EQ(fc->dv, nullptr);
}

TEST_F(DataView, AComponentThatGoesLeavesTheList)
{
    FakeComponent *one = addComponent();
    made().clear();
    delete one; // its view went without "freepatcherview"
    // This notifies every listed component and would reach the deleted one if it were still in the
    // list.
    jdataview_setheight(dv, 25);
    // Null is the answer of a view without components, which confirms that the list is empty.
    EXPECT_EQ(jdataview_getselectedrows(dv), nullptr);
}

TEST_F(DataView, ContainerSizeFollowsTheAutoSizeFlags)
{
    struct Case {
        long right, bottom, answer;
        double w, h;
    } cases[] = {{0, 0, 0, 10, 20}, {1, 0, 1, 300, 20}, {0, 1, 1, 10, 400}, {1, 1, 1, 300, 400}};
    for (const Case &c : cases) {
        jdataview_setautosizeright(dv, c.right);
        jdataview_setautosizebottom(dv, c.bottom);
        // Width and height go in as the current size and come out adjusted. With only the right
        // flag set, 10 by 20 in a 300 by 400 area becomes 300 by 20, and the answer is 1; with
        // neither flag both stay and the answer is 0.
        double w = 10, h = 20;
        EXPECT_EQ(jdataview_containersize(dv, nullptr, &w, &h, 300, 400), c.answer);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
