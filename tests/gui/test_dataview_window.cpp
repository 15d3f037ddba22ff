// A data view's table in a patcher window: a box of the test class
// "dvtable" shows a two-section table of a test client; the test reads the
// screen and clicks and types through the window's peer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/jdrag_private.h"
#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jdrag.h"
#include "kiv/obj.h"
#include "tests/jpatcherlib/dataview/dvtable_client.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using dvtable::row;
using kiv::objsys::as_method;
using windowtest::BoxPlan;
using windowtest::patcherJson;
using windowtest::WindowTest;

// Puts a data view inside a real patcher window and checks it by screen pixels, by the client's
// log and by the row order the view reports. The fixture fills the client's texts, points g_state
// at them and registers the box class before it opens the patcher, because loading the "dvtable"
// box runs tablebox_new, which reads g_state. That constructor builds the sections and publishes
// its data view in g_dv, through which the tests and order() reach it; tablebox_free clears it.
// Clicks and pixels are aimed with kX and rowY, so those must agree with the layout.
dvtable::State *g_state = nullptr;
t_object *g_dv = nullptr;

// The box struct comes first because the same pointer is handed to object_free and to the box
// calls. The box owns both the client and the data view, and tablebox_free releases them.
struct TableBox {
    t_jbox b;
    dvtable::Client *client;
    t_object *dv;
};

t_class *s_tablebox = nullptr;

// Builds the whole table before the box is declared ready: client, view, columns, rows, then the
// saved attributes. A failed allocation or box setup returns null.
void *tablebox_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<TableBox *>(object_alloc(s_tablebox));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    // The box stands for itself, so its object pointer leads back to its own header.
    x->b.object = &x->b.b_ob;
    // The client works on the fixture's State, so what it logs can be read as st in the tests.
    x->client = dvtable::newClient(g_state);
    x->dv = jdataview_new();
    g_dv = x->dv;
    jdataview_setclient(x->dv, &x->client->ob);
    // In bytes this is 0.2 * 255 = 0x33, 0.4 * 255 = 0x66 and 0.8 * 255 = 0xcc, the 0x3366cc that
    // the selection test looks for on the screen.
    t_jrgba sel = {0.2, 0.4, 0.8, 1};
    jdataview_setselectcolor(x->dv, &sel);
    jdataview_addcolumn(x->dv, gensym("a"), nullptr);
    jdataview_addcolumn(x->dv, gensym("b"), nullptr);
    // Column "a" is 100 wide, so both the clicks at kX + 30 and the pixels read at kX + 80 fall
    // inside it. The second offset lies to the right of the one-letter texts.
    jcolumn_setmaxwidth(jdataview_getnamedcolumn(x->dv, gensym("a")), 200);
    jcolumn_setwidth(jdataview_getnamedcolumn(x->dv, gensym("a")), 100);
    // Typed letters are matched against this column, which is why "apr" can find "apricot".
    jdataview_setsearchcolumn(x->dv, jdataview_getnamedcolumn(x->dv, gensym("a")));
    t_rowref first[] = {row(1), row(2), row(3)};
    jdataview_addrows(x->dv, 3, first);
    // The section's own header takes a line in the list: with three rows above it, it is flat row
    // 3 and rows 4 to 6 land on flat rows 4 to 6.
    t_jdv_section *fruit = jdataview_newsection(x->dv, "fruit", nullptr, nullptr, 1, 1);
    t_rowref second[] = {row(4), row(5), row(6)};
    jdataview_addrowstosection(x->dv, fruit, 3, second);
    // Saved attributes are applied once the view exists, and jbox_ready closes the construction.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The view goes before the client, since it was given a pointer to the client. Clearing g_dv keeps
// a later test from reaching a freed view.
void tablebox_free(TableBox *x)
{
    jbox_free(&x->b);
    object_free(x->dv);
    object_free(&x->client->ob);
    g_dv = nullptr;
}

// The view must be told of each patcher view that opens or closes, as its on-screen table belongs
// to a patcher view and not to the box alone.
void tablebox_newpatcherview(TableBox *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }
void tablebox_freepatcherview(TableBox *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

// The class lives as long as the process while SetUp runs for each test, so later calls return
// early.
void registerTableBox()
{
    if (s_tablebox)
        return;
    t_class *c = class_new("dvtable", as_method(tablebox_new), as_method(tablebox_free), sizeof(TableBox), nullptr,
                           A_GIMME, 0);
    // Goes with the object_dictionaryarg call in tablebox_new, which expects a dictionary among
    // the arguments.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(tablebox_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(tablebox_freepatcherview), "freepatcherview", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_tablebox = c;
}

// The box's rectangle; the table fills it, its header 22 high, rows 18.
constexpr double kX = 20, kY = 20;
// Middle of a line in window coordinates, counting section headers as lines: row 0 gives 20 + 22 +
// 0 + 9 = 51, row 4 gives 20 + 22 + 72 + 9 = 123.
constexpr double rowY(int flatRow) { return kY + 22 + 18 * flatRow + 9; }

struct DataViewWindowTest : WindowTest {
    dvtable::State st;
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked about
        // here before the window is used.
        if (IsSkipped())
            return;
        // The three texts differ in case and start unsorted, so the sort test can tell whether
        // case is ignored and whether "A" and "a" keep their order.
        st.text[1]["a"] = "b";
        st.text[2]["a"] = "A";
        st.text[3]["a"] = "a";
        st.text[4]["a"] = "apple";
        st.text[5]["a"] = "apricot";
        st.text[6]["a"] = "banana";
        g_state = &st;
        registerTableBox();
        ASSERT_TRUE(h.open(patcherJson({BoxPlan{"t", kX, kY, 300, 200, "", "dvtable"}})));
        h.pump(50);
        h.flushPaint();
    }
    // Lists the client's row numbers of a section in displayed order, so a sort shows up as a
    // permutation, such as 2, 3, 1.
    std::vector<long> order(long section)
    {
        std::vector<long> out;
        t_jdv_section *s = jdataview_getnthsection(g_dv, section);
        for (long i = 0; i < jdataview_section_getnumrows(g_dv, s); i++)
            out.push_back(dvtable::rowNumber(jdataview_id2row(g_dv, s, i)));
        return out;
    }
};

// Repeats the low byte in all three channels and compares: 0xf2f2f2 gives 242, while 0x3366cc
// gives -1 because 0xcccccc differs.
long grey(long rgb) { return rgb == ((rgb & 0xff) * 0x010101) ? (rgb & 0xff) : -1; }

TEST_F(DataViewWindowTest, RowsAlternateAndTheSelectionFollowsTheWindowsActivation)
{
    // First section rows 0..2, the second's header at 3, its rows 4..6.
    EXPECT_EQ(grey(h.pixelAt(kX + 80, rowY(0))), 255);
    EXPECT_EQ(grey(h.pixelAt(kX + 80, rowY(1))), 242);
    EXPECT_EQ(grey(h.pixelAt(kX + 80, rowY(2))), 255);
    // Flat row 4 is white and 5 is grey whether one counts from the top of the table or from the
    // section's header.
    EXPECT_EQ(grey(h.pixelAt(kX + 80, rowY(4))), 255);
    EXPECT_EQ(grey(h.pixelAt(kX + 80, rowY(5))), 242);

    h.click(kX + 30, rowY(1));
    h.pump(50);
    // The log names the column and the client's row, not the flat row: flat row 1 holds row 2.
    EXPECT_EQ(st.lastLog("selected"), "selected a 2");
    h.flushPaint();
    EXPECT_EQ(h.pixelAt(kX + 80, rowY(1)), 0x3366cc) << "full alpha in the active window";

    // Activation is changed by a direct call, so the result does not depend on a window manager
    // moving the focus.
    kiv::wind::activationChanged(kiv::wind::asWind(h.windowObject), false);
    ASSERT_EQ(object_attr_getlong(h.view, gensym("active")), 0);
    juce::Component *c = nullptr;
    // The pointer starts as null and a dynamic_cast of null is null, so the assertion below also
    // covers a method that fills in nothing.
    object_method(h.view, gensym("getcontainedcomponent"), h.box("t"), &c);
    auto *dvc = dynamic_cast<kiv::DataViewComponent *>(c);
    ASSERT_NE(dvc, nullptr);
    dvc->getList()->repaint();
    h.flushPaint();
    const juce::Colour under = dvc->getList()->findColour(juce::ListBox::backgroundColourId);
    // Alpha 0x80 is about one half: over a channel of 255, the selection's red 0x33 would come out
    // near 153. The tolerance of 3 allows for rounding.
    const juce::Colour expected = under.overlaidWith(juce::Colour(0x803366ccu));
    const long half = h.pixelAt(kX + 80, rowY(1));
    EXPECT_NE(half, 0x3366cc) << "half alpha in an inactive window";
    EXPECT_NEAR((half >> 16) & 0xff, expected.getRed(), 3);
    EXPECT_NEAR((half >> 8) & 0xff, expected.getGreen(), 3);
    EXPECT_NEAR(half & 0xff, expected.getBlue(), 3);
}

TEST_F(DataViewWindowTest, AHeaderClickSortsEverySectionAndTypingSelectsTheBestMatch)
{
    ASSERT_EQ(order(0), (std::vector<long>{1, 2, 3}));
    // A real click on the sortable header of "a", through the X server.
    if (!guitest::haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    juce::Component *c = nullptr;
    object_method(h.view, gensym("getcontainedcomponent"), h.box("t"), &c);
    auto *dvc = dynamic_cast<kiv::DataViewComponent *>(c);
    ASSERT_NE(dvc, nullptr);
    // Half way down the 22 high header and 30 into column "a", converted to screen coordinates
    // because xdotool moves the real pointer.
    const auto at = dvc->getList()->getHeader().localPointToGlobal(juce::Point<int>(30, 11));
    // The pointer is seen over the header before the press.
    auto &header = dvc->getList()->getHeader();
    ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)}));
    ASSERT_TRUE(h.pumpUntil([&] { return header.isMouseOver(); })) << "the pointer is not seen over the header";
    ASSERT_TRUE(guitest::xdotool({"click", "1"}));
    // The outcome of the wait is not tested here; on a timeout the next expectation fails and
    // prints the actual order.
    h.pumpUntil([&] { return order(0) == std::vector<long>{2, 3, 1}; });
    EXPECT_EQ(order(0), (std::vector<long>{2, 3, 1})) << "b, A, a sorts into A, a, b";
    // Apple, apricot and banana are already in ascending order, so this section looks the same
    // after the sort.
    EXPECT_EQ(order(1), (std::vector<long>{4, 5, 6}));

    // After the sort this line holds row 2. The log is cleared afterwards, so that a "selected"
    // entry can only come from the typing.
    h.click(kX + 30, rowY(0));
    h.pump(50);
    st.log.clear();
    // The letters have to add up to one search: "a" fits rows in both sections, "ap" fits apple
    // and apricot, and only "apr" singles out row 5.
    for (char ch : std::string("apr"))
        h.key(juce::KeyPress(ch, 0, juce::juce_wchar(ch)));
    h.pump(50);
    EXPECT_EQ(st.lastLog("selected"), "selected a 5") << "apricot";
}

// A row's object as the data view drags it: it answers "candrag" when it
// may go.
struct RowItem {
    t_object ob;
    long candrag;
};
// The flag travels in the pointer-sized return value, so 0 reads as null, meaning no.
void *rowitem_candrag(RowItem *x) { return reinterpret_cast<void *>(x->candrag); }
t_class *rowItemClass()
{
    static t_class *c = [] {
        t_class *k = class_new("dvrowitem_test", nullptr, nullptr, sizeof(RowItem), nullptr, 0, 0);
        class_addmethod(k, as_method(rowitem_candrag), "candrag", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Dragging a row out starts a drag of the row's object, which is freed when
// the drag ends; rows without an object, or whose object says no, and views
// without dragging start none.
TEST_F(DataViewWindowTest, ARowDragsItsObjectOutAndTheDragIsFreedWhenItEnds)
{
    auto *item = static_cast<RowItem *>(object_alloc(rowItemClass()));
    auto *refusing = static_cast<RowItem *>(object_alloc(rowItemClass()));
    item->candrag = 1;
    refusing->candrag = 0;
    // Row 1 has a willing object, row 2 a refusing one and row 3 none, which are flat rows 0, 1
    // and 2 of the cases below. The last case repeats row 1 with dragging switched off.
    st.objects[1] = &item->ob;
    st.objects[2] = &refusing->ob;
    // Counts are compared with this starting value, so drags alive before the test do not matter.
    const long live = jdrag_livecount();
    struct Case {
        int flatRow;
        bool enabled;
        t_object *dragged;
    } cases[] = {{0, true, &item->ob}, {1, true, nullptr}, {2, true, nullptr}, {0, false, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flatRow);
        jdataview_setdragenabled(g_dv, c.enabled ? 1 : 0);
        const juce::ModifierKeys held = juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier);
        h.mouseDown(kX + 30, rowY(c.flatRow));
        // Moves in four steps of 10 right and 40 down with the button held, pumping after each so
        // that the drag can start. The release below is at the last step's point, 40 right and 160
        // down.
        for (int step = 1; step <= 4; ++step) {
            h.sendAtWindow(h.peerPoint(kX + 30 + 10 * step, rowY(c.flatRow) + 40 * step), held);
            h.pump(20);
        }
        // The canvas as the container of the drags started inside it.
        auto *container = static_cast<juce::DragAndDropContainer *>(h.canvas);
        t_object *drag = nullptr;
        // The running drag is found through its description string. With no drag active the
        // pointer stays null, which is what the three refusing cases expect.
        if (container->isDragAndDropActive())
            drag = jdrag_fromstring(container->getCurrentDragDescription().toString().toRawUTF8());
        EXPECT_EQ(drag ? jdrag_getobject(drag, 0) : nullptr, c.dragged);
        EXPECT_EQ(drag ? jdrag_itemcount(drag) : 0, c.dragged ? 1 : 0);
        h.mouseUp(kX + 70, rowY(c.flatRow) + 160);
        // The container finishes a drag through the message loop, so the count is read only after
        // it is idle and some more messages have run.
        h.pumpUntil([&] { return !container->isDragAndDropActive(); });
        h.pump(50);
        EXPECT_EQ(jdrag_livecount(), live) << "no drag outlives its end";
    }
    // The client's table must forget the objects before they are freed, as the box is still open
    // and could ask for them.
    st.objects.clear();
    object_free(&item->ob);
    object_free(&refusing->ob);
}

} // namespace

} // namespace KIV_TEST_UNIT
