// The console viewer as its data view asks it: cell texts and values, row
// colours, tooltips and clues from console rows; the console's preferences.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/atom.h"
#include "kiv/jdataview.h"
#include "kiv/kivwindow.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

symbol *K(const char *s) { return gensym(s); }

// Makes a real viewer by its class name and sends it the messages a data view would send, so no
// window is needed.
struct KivViewer : ::testing::Test {
    void SetUp() override
    {
        jkivwindow_initclass();
        viewer = static_cast<t_kivviewer *>(object_new_typed(CLASS_NOBOX, K("kivviewer"), 0, nullptr));
        // The tests use the data view and the row list without checking them again.
        ASSERT_NE(viewer, nullptr);
        ASSERT_NE(viewer->dv, nullptr);
        ASSERT_NE(viewer->rows, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at an assertion, and the viewer may then be null.
        if (viewer)
            object_free(viewer);
    }
    // A row as the queue makes it, with no poster.
    t_postrow row(const char *text, long kind, long order = 0)
    {
        // Fields not set below stay zero, the reference to a poster among them.
        t_postrow r{};
        r.name = K("print");
        // The text is borrowed, not copied, so the caller's string must outlive the row.
        r.text = const_cast<char *>(text);
        r.kind = kind;
        r.order = order;
        return r;
    }
    std::string cellText(const char *col, t_postrow *r, long size = 512)
    {
        // Filled with a byte that is neither text nor zero, so an empty result means the viewer
        // wrote the ending zero itself.
        std::string buf(size_t(size), '\x7f');
        // The arguments are passed untyped, so the size is widened to that of a pointer.
        object_method(viewer, K("getcelltext"), K(col), r, buf.data(), reinterpret_cast<void *>(size));
        return buf.c_str();
    }
    t_kivviewer *viewer = nullptr;
};

TEST_F(KivViewer, RowColoursTintErrorsWarningsAndBugsAndDarkenOddTintedRows)
{
    // Tinted odd rows are divided by 1.07: a green of 0.75 becomes about 0.70. Plain odd rows use
    // a fixed 0.96 grey instead.
    const double k = 1 / 1.07;
    struct Case {
        long kind, odd;
        t_jrgba want;
    } cases[] = {
        {0, 0, {1, 1, 1, 1}},
        {0, 1, {0.96, 0.96, 0.96, 1}},
        {1, 0, {1, 0.75, 0.74, 1}},
        {1, 1, {k, 0.75 * k, 0.74 * k, 1}},
        {2, 0, {1, 0.87, 0.70, 1}},
        {3, 1, {0.76 * k, 0.87 * k, k, 1}},
        {7, 1, {0.96, 0.96, 0.96, 1}}, // any other kind is plain
    };
    for (const Case &c : cases) {
        t_postrow r = row("x", c.kind);
        // No colour has a component of -1, so one the viewer fails to write is caught.
        t_jrgba got{-1, -1, -1, -1};
        object_method(viewer, K("getrowcolor"), &r, reinterpret_cast<void *>(c.odd), &got);
        EXPECT_NEAR(got.red, c.want.red, 1e-9) << c.kind << " " << c.odd;
        EXPECT_NEAR(got.green, c.want.green, 1e-9) << c.kind << " " << c.odd;
        EXPECT_NEAR(got.blue, c.want.blue, 1e-9) << c.kind << " " << c.odd;
        EXPECT_EQ(got.alpha, 1) << c.kind << " " << c.odd;
    }
}

TEST_F(KivViewer, CellsShowNameTextAndANumericOrder)
{
    t_postrow r = row("hello world", 0, 41);
    EXPECT_EQ(cellText("object", &r), "print");
    EXPECT_EQ(cellText("message", &r), "hello world");
    EXPECT_EQ(cellText("order", &r), "") << "the order is a value, not a text";
    // Six bytes hold five letters and the ending zero.
    EXPECT_EQ(cellText("message", &r, 6), "hello") << "cut to the buffer";
    EXPECT_STREQ(r.text, "hello world") << "the row keeps its text";

    // Neither 0 nor 1, so the viewer has to write an answer for the check to pass.
    long flag = -1;
    t_atom a;
    atom_setlong(&a, 0);
    object_method(viewer, K("getcellvalue"), K("order"), &r, &flag, &a);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(atom_getlong(&a), 41);
    // The message is text only, and the flag says that there is no value for it.
    object_method(viewer, K("getcellvalue"), K("message"), &r, &flag, &a);
    EXPECT_EQ(flag, 0);
    // The row stands for itself: what comes back is the pointer that went in.
    EXPECT_EQ(object_method(viewer, K("getrowobject"), &r), &r);
}

TEST_F(KivViewer, ColumnsAreOrderHiddenNumericThenObjectAndMessage)
{
    t_object *dv = viewer->dv;
    ASSERT_EQ(jdataview_getnumcolumns(dv), 3);
    const char *names[] = {"order", "object", "message"};
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(jcolumn_getname(jdataview_getnthcolumn(dv, i)), K(names[i]));
    t_object *order = jdataview_getnamedcolumn(dv, K("order"));
    EXPECT_EQ(jcolumn_getwidth(order), 35);
    EXPECT_EQ(jcolumn_getmaxwidth(jdataview_getnamedcolumn(dv, K("message"))), 2000);
    // Sorting by order compares numbers: 10 after 9.
    t_postrow r9 = row("a", 0, 9), r10 = row("b", 0, 10), r1 = row("c", 0, 1);
    // Added as 10, 1, 9, so leaving them unsorted fails. Sorting as text fails too, as it puts
    // "10" before "9".
    t_rowref rows[] = {&r10, &r1, &r9};
    jdataview_addrows(dv, 3, rows);
    jdataview_sort(dv, K("order"), 1);
    // Read by position within the first section, which gives the order as shown and not the order
    // of adding.
    EXPECT_EQ(jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 0), &r1);
    EXPECT_EQ(jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 1), &r9);
    EXPECT_EQ(jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 2), &r10);
    // The rows are local variables and the view holds pointers to them, so they must be out of it
    // before they go.
    jdataview_clear(dv);
}

TEST_F(KivViewer, TooltipOnlyForAMessageWiderThanItsCell)
{
    t_postrow shortRow = row("hi", 0);
    // Kept in a variable because the row only points at it. 300 wide letters can't fit a cell 200
    // wide.
    const std::string longText(300, 'w');
    t_postrow longRow = row(longText.c_str(), 0);
    t_rect cell{0, 0, 200, 18};
    // The last case is the long row again, in another column: its message must not bring up a
    // tooltip there.
    struct Case {
        const char *col;
        t_postrow *r;
        std::string want;
    } cases[] = {
        {"message", &shortRow, ""},
        {"message", &longRow, longText},
        {"object", &longRow, ""},
    };
    for (const Case &c : cases) {
        // Starts with text, so an empty tooltip has to be written, not just left alone.
        char tip[512] = "junk";
        object_method(viewer, K("getcelltooltip"), K(c.col), c.r, &cell, tip, reinterpret_cast<void *>(512));
        EXPECT_EQ(std::string(tip), c.want) << c.col;
    }
}

TEST_F(KivViewer, CluesNameThePosterOnlyWhileItLives)
{
    t_postrow r = row("the text", 1);
    // The order column answers with a pair of names and a lookup of 1; the other two give the
    // words themselves and 0.
    struct Case {
        const char *col;
        std::string headline, text;
        char lookup;
    } cases[] = {
        {"object", "Name of Object Posting Message", "", 0}, // no live poster
        {"message", "Message", "the text", 0},
        {"order", "kivwindow", "ordercell", 1},
    };
    for (const Case &c : cases) {
        const char *headline = nullptr, *text = nullptr;
        // 9 is an answer neither flag may keep, so both must be written.
        char lookup = 9, second = 9;
        object_method(viewer, K("cellclue"), K(c.col), &r, &headline, &text, &lookup, &second);
        // Building a string from a null pointer is undefined, so a clue without an answer stops
        // here.
        ASSERT_TRUE(headline && text) << c.col;
        EXPECT_EQ(std::string(headline), c.headline);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(lookup, c.lookup);
        EXPECT_EQ(second, 0);
    }
    const char *headline = nullptr, *text = nullptr;
    char lookup = 0;
    // This message takes the column object, where the cell clue takes the column's name.
    object_method(viewer, K("columnclue"), jdataview_getnamedcolumn(viewer->dv, K("object")), nullptr, &headline,
                  &text, &lookup);
    EXPECT_STREQ(headline, "kivwindow");
    EXPECT_STREQ(text, "object");
    EXPECT_EQ(lookup, 1);
}

TEST(KivWindowPreferences, TheRectangleKeepsAtLeast100AndTheFontIsKept)
{
    jkivwindow_initclass();
    // The preferences hang on an object that not every test program has; without it there is
    // nothing to test.
    if (!preferences_class())
        GTEST_SKIP() << "no kiv object here";
    t_atom r[4];
    // Gives 10, 10, 50, 300: only the width is under the minimum, so the height shows that larger
    // values pass unchanged.
    for (int i = 0; i < 4; ++i)
        atom_setfloat(r + i, i == 2 ? 50 : i == 3 ? 300 : 10);
    ASSERT_EQ(preferences_setatoms("kivwindow_rect", 4, r), 0);
    long ac = 0;
    // Starts null: the getter allocates the atoms, and the caller frees them below.
    t_atom *av = nullptr;
    ASSERT_EQ(preferences_getatoms("kivwindow_rect", &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av + 2), 100) << "a width of 50 stores 100";
    EXPECT_EQ(atom_getfloat(av + 3), 300);
    sysmem_freeptr(av);

    ASSERT_EQ(preferences_setsym("kivwindow_fontname", K("Courier")), 0);
    EXPECT_EQ(preferences_getsym("kivwindow_fontname"), K("Courier"));
    // Set as a whole number and read back as a float, so the conversion is covered too.
    ASSERT_EQ(preferences_setlong("kivwindow_fontsize", 20), 0);
    EXPECT_EQ(preferences_getfloat("kivwindow_fontsize"), 20.0f);
    ASSERT_EQ(preferences_setlong("kivwindow_fontsize", 0), 0);
    EXPECT_EQ(preferences_getfloat("kivwindow_fontsize"), 20.0f) << "a size of 0 keeps the size";
    // The preferences outlive this test, so Courier at 20 would otherwise still be set for the
    // tests that follow.
    preferences_setsym("kivwindow_fontname", K("Arial"));
    preferences_setlong("kivwindow_fontsize", 12);
}

} // namespace

} // namespace KIV_TEST_UNIT
