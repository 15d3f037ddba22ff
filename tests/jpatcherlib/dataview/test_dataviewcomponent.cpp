// The data view's table component without a window: it is made by the data
// view for a stand-in patcher view (which holds it as a view holds a box's
// component), painted into images, and driven through its model operations.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/dataview/dvtable_client.h"

namespace KIV_TEST_UNIT {

namespace {

using dvtable::row;
using kiv::DataViewComponent;
using kiv::objsys::as_method;

// ---- a stand-in patcher view ----

struct View {
    // Has to stay the first member: &v->ob is handed out as the object, and the methods get that
    // same address back as a View.
    t_object ob;
    // Registered below as an attribute at this offset, so a test can change what the data view
    // reads by writing the field, without any notification.
    t_atom_long active;
    juce::Component *holder; // owns the component it is given
};

// Replaces what the holder has: the old children are deleted before the new component goes in, and
// null just empties it. The bounds are copied once, so the holder needs its size before a
// component arrives.
void *view_setcontained(View *x, t_object *, juce::Component *c)
{
    x->holder->deleteAllChildren();
    if (c) {
        x->holder->addAndMakeVisible(c);
        c->setBounds(x->holder->getLocalBounds());
    }
    return nullptr;
}

// Serves two messages and gives the holder both through the out parameter and as the result, so a
// caller may use either.
void *view_component(View *x, juce::Component **out)
{
    *out = x->holder;
    return x->holder;
}

t_class *viewClass()
{
    // The class is registered once and kept for the whole run; later views reuse it.
    static t_class *c = nullptr;
    if (c)
        return c;
    c = class_new("dvtableview", nullptr, nullptr, sizeof(View), nullptr, 0);
    // A_CANT marks a method that takes raw arguments, here a component pointer, and not a list of
    // atoms.
    class_addmethod(c, as_method(view_setcontained), "setcontainedcomponent", A_CANT, 0);
    class_addmethod(c, as_method(view_component), "patchercomponent", A_CANT, 0);
    class_addmethod(c, as_method(view_component), "getcomponent", A_CANT, 0);
    class_addattr(c, attr_offset_new("active", gensym("long"), 0, nullptr, nullptr, long(offsetof(View, active))));
    class_register(CLASS_NOBOX, c);
    return c;
}

// Ties the lifetimes together: it owns the holder and the view object, while the data view is
// borrowed and has to outlive it. Tests therefore declare the table before the view.
struct FakeView {
    std::unique_ptr<juce::Component> holder = std::make_unique<juce::Component>();
    View *v = nullptr;
    t_object *dv = nullptr;

    FakeView(t_object *dataview, int w, int h) : dv(dataview)
    {
        holder->setSize(w, h);
        v = static_cast<View *>(object_alloc(viewClass()));
        v->active = 1;
        v->holder = holder.get();
        // Comes last because the data view may answer by sending setcontainedcomponent at once,
        // and that method needs the holder, already sized, in place.
        jdataview_patchervis(dv, &v->ob, nullptr);
    }
    ~FakeView()
    {
        // The data view is told first, while the view and its holder still exist. The children go
        // next, then the holder, and the view object that points to it is freed last.
        jdataview_patcherinvis(dv, &v->ob);
        // The view's box component deletes what it holds.
        holder->deleteAllChildren();
        holder.reset();
        object_free(&v->ob);
    }
    // Null when the holder is empty or holds something else. list() does not check for that, so it
    // may be used just while the component exists.
    DataViewComponent *comp() const
    {
        return holder->getNumChildComponents() ? dynamic_cast<DataViewComponent *>(holder->getChildComponent(0))
                                               : nullptr;
    }
    kiv::HierarchicalTableListBox *list() const { return comp()->getList(); }
    // At a scale of 1 one image pixel is one component pixel, so the tests can sample by layout
    // coordinates.
    juce::Image snapshot() const { return holder->createComponentSnapshot(holder->getLocalBounds(), true, 1.0f); }
};

// Runs the message loop for a while, so that work posted to it is carried out before the test
// looks at the result.
void pump(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// A table's first row starts below the header (22 pixels by default).
constexpr int kHeader = 22;

struct DataViewComponentTest : ::testing::Test {
    static void SetUpTestSuite() { obex_init(); }
    // Creates the message manager if there is none yet, which makes this thread the one for
    // component work.
    void SetUp() override { juce::MessageManager::getInstance(); }
    // Lets messages left over from a test run out before the next test starts.
    void TearDown() override { pump(); }
};

juce::Colour at(const juce::Image &img, int x, int y) { return img.getPixelAt(x, y); }

// ---- painting ----

TEST_F(DataViewComponentTest, RowsAlternateAndSelectionAlphaFollowsTheWindow)
{
    dvtable::Table t({"one", "two", "three"});
    t_jrgba blue = {0, 0, 1, 1};
    jdataview_setselectcolor(t.dv, &blue);
    FakeView fv(t.dv, 200, 150);
    fv.comp()->handleNotification(kiv::dataview::asDataView(t.dv), gensym("numrowschanged"), nullptr);

    juce::Image img = fv.snapshot();
    // Row colours 1 1 1 and .95 .95 .95; sampled right of the grid lines.
    EXPECT_EQ(at(img, 75, kHeader + 9).getARGB(), 0xffffffffu);
    // .95 of 255 is about 242, which is f2. The y is the header's 22, one row of 18 and half a
    // row, 49 in all, the middle of the second row.
    EXPECT_EQ(at(img, 75, kHeader + 18 + 9).getARGB(), 0xfff2f2f2u);
    EXPECT_EQ(at(img, 75, kHeader + 36 + 9).getARGB(), 0xffffffffu);

    fv.list()->selectRowInSection(jdataview_getnthsection(t.dv, 0), 1, true, true);
    img = fv.snapshot();
    EXPECT_EQ(at(img, 75, kHeader + 18 + 9).getARGB(), 0xff0000ffu) << "full alpha in an active window";

    // Nothing is notified here, so the next snapshot is right only if the view's state is read
    // again while painting.
    fv.v->active = 0;
    img = fv.snapshot();
    const juce::Colour bg = fv.list()->findColour(juce::ListBox::backgroundColourId);
    const juce::Colour half = bg.overlaidWith(juce::Colour(0x800000ffu));
    const juce::Colour got = at(img, 75, kHeader + 18 + 9);
    // A tolerance of 2 allows for rounding when the half-transparent blue is blended with the
    // background.
    EXPECT_NEAR(got.getBlue(), half.getBlue(), 2);
    EXPECT_NEAR(got.getRed(), half.getRed(), 2) << "half alpha in an inactive window";
    EXPECT_NE(got.getARGB(), 0xff0000ffu);
}

TEST_F(DataViewComponentTest, RowInsetsColourByCellAndStripesBelowTheRows)
{
    {
        // Insets 1 and 1: white lines at y 0 and 17, the row colour between.
        dvtable::Table t({"x", "y"});
        jdataview_setrowinset(t.dv, 1, 1);
        t_jrgba grey = {0.5, 0.5, 0.5, 1};
        jdataview_setrowcolor1(t.dv, &grey);
        FakeView fv(t.dv, 200, 100);
        const juce::Image img = fv.snapshot();
        EXPECT_EQ(at(img, 75, kHeader + 0).getARGB(), 0xffffffffu);
        // Half of 255 is 127.5, which rounds up to 128, or 80 in hex.
        EXPECT_EQ(at(img, 75, kHeader + 1).getARGB(), 0xff808080u);
        EXPECT_EQ(at(img, 75, kHeader + 16).getARGB(), 0xff808080u);
        EXPECT_EQ(at(img, 75, kHeader + 17).getARGB(), 0xffffffffu);
    }
    {
        // Colour by cell with columns 50 and 70 wide: cells over x 0..119,
        // the row colour from 120 on.
        dvtable::Table t({"x"}, true);
        jcolumn_setwidth(t.col("a"), 50);
        jcolumn_setmaxwidth(t.col("b"), 100);
        jcolumn_setwidth(t.col("b"), 70);
        // Without grid lines the pixel at x 119, the last one of column b, shows the cell's own
        // colour.
        jdataview_setdrawgrid(t.dv, 0);
        FakeView fv(t.dv, 200, 100);
        const juce::Image img = fv.snapshot();
        const int y = kHeader + 9;
        EXPECT_EQ(at(img, 10, y).getARGB(), 0xffff0000u);
        EXPECT_EQ(at(img, 60, y).getARGB(), 0xff00ff00u);
        EXPECT_EQ(at(img, 119, y).getARGB(), 0xff00ff00u);
        EXPECT_EQ(at(img, 125, y).getARGB(), 0xffffffffu);
    }
    {
        // Three rows of 18: the stripes below continue the rows' alternation,
        // the first (y 54) in the odd row colour.
        dvtable::Table t({"x", "y", "z"});
        jdataview_setdrawgrid(t.dv, 0);
        // Of the 100 pixels below the header the rows take 54. The rest holds whole stripes at 54
        // and 72 and a cut one of 10 pixels at 90, which is why that one is sampled 5 pixels down
        // and not 9.
        FakeView fv(t.dv, 200, kHeader + 100);
        const juce::Image img = fv.snapshot();
        EXPECT_EQ(at(img, 75, kHeader + 54 + 9).getARGB(), 0xfff2f2f2u);
        EXPECT_EQ(at(img, 75, kHeader + 72 + 9).getARGB(), 0xffffffffu);
        EXPECT_EQ(at(img, 75, kHeader + 90 + 5).getARGB(), 0xfff2f2f2u);
    }
}

// ---- notifications and header ----

TEST_F(DataViewComponentTest, UpdateAddsMissingColumnsInOrderAndUnknownNamesArePosted)
{
    dvtable::Table t({"x"});
    FakeView fv(t.dv, 300, 100);
    juce::TableHeaderComponent &header = fv.list()->getHeader();
    ASSERT_EQ(header.getNumColumns(false), 2);

    // Columns added while the component is not told: "update" adds them once,
    // in the data view's order; an unknown insert-before name appends.
    t_object *c = jdataview_addcolumn(t.dv, gensym("c"), gensym("nosuch"));
    // Taking the column out of the header again leaves the data view with a column its component
    // lacks, the state that "update" has to repair.
    header.removeColumn(int(jcolumn_getid(c)));
    jdataview_addcolumn(t.dv, gensym("d"), gensym("a"));
    const int idD = int(jcolumn_getid(t.col("d")));
    header.removeColumn(idD);
    fv.comp()->handleNotification(kiv::dataview::asDataView(t.dv), gensym("update"), nullptr);
    // The two columns from the start plus c and d make 4, in the order d, a, b, c.
    EXPECT_EQ(header.getNumColumns(false), 4);
    EXPECT_EQ(header.getIndexOfColumnId(idD, false), 0) << "inserted before a";
    EXPECT_EQ(header.getIndexOfColumnId(int(jcolumn_getid(c)), false), 3) << "appended";

    // A limits change keeps widths and order.
    const int idA = int(jcolumn_getid(t.col("a")));
    const int widthA = header.getColumnWidth(idA);
    jcolumn_setminwidth(t.col("a"), 20);
    EXPECT_EQ(header.getColumnWidth(idA), widthA);
    // a is at 1 because d was put before it.
    EXPECT_EQ(header.getIndexOfColumnId(idA, false), 1);

    // An unknown name is posted and still reaches the observers.
    kivtest::PostCapture cap;
    object_method(t.dv, gensym("notifycomponents"), gensym("foo"), nullptr);
    std::string console;
    // The posts are joined, so the search does not depend on how the text is divided or on what
    // else is posted.
    for (const std::string &line : cap.texts())
        console += line;
    EXPECT_NE(console.find("DataViewComponent::handleNotification: unknown notification [foo]"), std::string::npos);
}

TEST_F(DataViewComponentTest, RightColumnTakesTheSpareWidthWithinItsLimits)
{
    struct Case {
        long maxw;
        int expected;
    } cases[] = {{300, 179}, {150, 150}};
    // A view 400 wide with columns of 100 and 120 leaves 180, and the right column gets one pixel
    // less, 179. With a maximum of 150 it stops there and the rest stays empty.
    for (const Case &k : cases) {
        dvtable::Table t({"x"});
        jdataview_setautosizerightcolumn(t.dv, 1);
        t_object *c = jdataview_addcolumn(t.dv, gensym("c"), nullptr);
        jcolumn_setmaxwidth(t.col("a"), 200);
        jcolumn_setwidth(t.col("a"), 100);
        // The maximum is raised first, so that the width of 120 set next lies within the column's
        // limits.
        jcolumn_setmaxwidth(t.col("b"), 200);
        jcolumn_setwidth(t.col("b"), 120);
        jcolumn_setminwidth(c, 50);
        jcolumn_setmaxwidth(c, k.maxw);
        FakeView fv(t.dv, 400, 100);
        fv.comp()->autoSizeRightColumn();
        EXPECT_EQ(fv.list()->getHeader().getColumnWidth(int(jcolumn_getid(c))), k.expected) << k.maxw;
    }
}

// ---- services for the data view ----

TEST_F(DataViewComponentTest, SelectionAndColumnWidthsComeFromTheComponent)
{
    dvtable::Table t({"r1", "r2", "r3", "r4", "r5", "r6"});
    jdataview_setcanselectmultiple(t.dv, 1);
    FakeView fv(t.dv, 300, 200);
    // No selection is reported as a null pointer, not as an empty list, so callers must check
    // before reading.
    EXPECT_EQ(jdataview_getselectedrows(t.dv), nullptr);

    t_jdv_section *s = jdataview_getnthsection(t.dv, 0);
    fv.list()->selectRowInSection(s, 2, true, true);
    // The last argument tells whether the other rows are deselected first; false here adds to the
    // selection made above.
    fv.list()->selectRowInSection(s, 5, true, false);
    t_rowref *rows = jdataview_getselectedrows(t.dv);
    ASSERT_NE(rows, nullptr);
    // Places count from 0 and the table's row numbers from 1, so places 2 and 5 are rows 3 and 6.
    // A null ends the list, and the caller frees it.
    EXPECT_EQ(rows[0], row(3));
    EXPECT_EQ(rows[1], row(6));
    EXPECT_EQ(rows[2], nullptr);
    sysmem_freeptr(rows);

    jcolumn_setmaxwidth(t.col("a"), 200);
    jcolumn_setwidth(t.col("a"), 120);
    jcolumn_setvisible(t.col("b"), 0);
    t_dictionary *d = nullptr;
    jdataview_savecolumnwidths(t.dv, &d);
    ASSERT_NE(d, nullptr);
    // Starting from -1 tells a column missing from the dictionary apart from one saved as 0.
    t_atom_long wa = -1, wb = -1;
    dictionary_getlong(d, gensym("a"), &wa);
    dictionary_getlong(d, gensym("b"), &wb);
    EXPECT_EQ(wa, 120);
    // A hidden column is saved with width 0, not with the width it had.
    EXPECT_EQ(wb, 0);
    object_free(d);
}

TEST_F(DataViewComponentTest, ObserversHearEachNotificationOncePerView)
{
    struct Observer {
        t_object ob;
        int heard;
    };
    static t_class *oc = nullptr;
    if (!oc) {
        oc = class_new("dvtableobserver", nullptr, nullptr, sizeof(Observer), nullptr, 0);
        // The plus turns the lambda into a plain function pointer, the form in which a method is
        // registered. That works because it captures nothing.
        auto notify = +[](Observer *x, t_symbol *, t_symbol *msg, void *, void *) -> void * {
            if (msg == gensym("numrowschanged"))
                x->heard++;
            return nullptr;
        };
        class_addmethod(oc, as_method(notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, oc);
    }
    dvtable::Table t({"x"});
    auto *o = static_cast<Observer *>(object_alloc(oc));
    o->heard = 0;
    object_attach_byptr_register(o, t.dv, CLASS_NOBOX);
    {
        FakeView one(t.dv, 200, 100), two(t.dv, 200, 100);
        jdataview_addrow(t.dv, row(9));
        // One added row is heard twice because both components pass the notification on. The total
        // of 2 also shows that opening the views did not send any of this kind.
        EXPECT_EQ(o->heard, 2);
    }
    // Detached before it is freed, so the data view does not keep a pointer to an observer that
    // has gone.
    object_detach_byptr(o, t.dv);
    object_free(&o->ob);
}

// ---- input ----

TEST_F(DataViewComponentTest, TypingSelectsTheBestMatchAndSpaceIsConsumedInARow)
{
    dvtable::Table t({"apple", "apricot", "banana"});
    jdataview_setsearchcolumn(t.dv, t.col("a"));
    FakeView fv(t.dv, 200, 100);
    DataViewComponent *c = fv.comp();
    // The letters arrive one by one and add up: "a" and "ap" lead to apple, and "apr" moves on to
    // apricot in row 2. The last log entry is the one that counts.
    for (char ch : std::string("apr"))
        c->keyPressedWhenNothingSelected(juce::KeyPress(ch, 0, juce::juce_wchar(ch)));
    EXPECT_EQ(t.st.lastLog("selected"), "selected a 2");

    t.st.log.clear();
    // True means the key was used, so it goes no further; the log, cleared just before, shows that
    // it did not count as typing.
    EXPECT_TRUE(c->otherKeyPressedInSection(juce::KeyPress(juce::KeyPress::spaceKey, 0, ' '),
                                            jdataview_getnthsection(t.dv, 0), 1));
    EXPECT_EQ(t.st.lastLog("selected"), "") << "space in a row navigates nowhere";
    EXPECT_FALSE(c->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::returnKey)));
}

TEST_F(DataViewComponentTest, SortColumnSortsEvenWhenAlreadySorted)
{
    dvtable::Table t({"b", "A", "a"});
    FakeView fv(t.dv, 200, 100);
    jdataview_sortcolumn(t.dv, gensym("a"), 1);
    // The sort is asked for through the component, so the order is read after the message loop has
    // had time to run.
    pump(100);
    t_jdv_section *s = jdataview_getnthsection(t.dv, 0);
    std::vector<long> order;
    for (long i = 0; i < 3; i++)
        order.push_back(dvtable::rowNumber(jdataview_id2row(t.dv, s, i)));
    EXPECT_EQ(order, (std::vector<long>{2, 3, 1})) << "A, a, b";

    // Overriding sort: the client is told once per sort, also for a repeat.
    jcolumn_setcustomsort(t.col("b"), gensym("sortdata"));
    jcolumn_setoverridesort(t.col("b"), 1);
    jdataview_sortcolumn(t.dv, gensym("b"), 1);
    // Waiting between the two requests keeps them apart, so they cannot be merged into one sort.
    // The second asks for the same column and direction and must still reach the client.
    pump(100);
    jdataview_sortcolumn(t.dv, gensym("b"), 1);
    pump(100);
    EXPECT_EQ(t.st.sortdata, 2) << "one section, two sorts";
}

TEST_F(DataViewComponentTest, EditCommandsWithoutAnOpenEditorDoNothing)
{
    dvtable::Table t({"x"});
    FakeView fv(t.dv, 200, 100);
    DataViewComponent *c = fv.comp();
    c->cellCut();
    c->cellCopy();
    c->cellPaste();
    c->cellClear();
    EXPECT_FALSE(c->enableCellTextMenu(true));
    EXPECT_FALSE(c->enableCellTextMenu(false));
    // Return in a row without cell components and no return key column.
    fv.list()->selectRowInSection(jdataview_getnthsection(t.dv, 0), 0, true, true);
    // Cleared after selecting, so that anything the selection itself logged is not taken for an
    // effect of the return key.
    t.st.log.clear();
    c->returnKeyPressedInSection(jdataview_getnthsection(t.dv, 0), 0);
    EXPECT_TRUE(t.st.log.empty());
}

TEST_F(DataViewComponentTest, AfterWantFreeAnEndOfChangeIsNotSent)
{
    dvtable::Table t({"x"});
    jcolumn_setvaluemsg(t.col("b"), gensym("setvalue"), gensym("beginchange"), gensym("endchange"));
    FakeView fv(t.dv, 200, 100);
    DataViewComponent *c = fv.comp();
    t_jdv_section *s = jdataview_getnthsection(t.dv, 0);
    const int b = int(jcolumn_getid(t.col("b")));
    c->notifyBeginChange(s, 0, b);
    c->setSectionCellIntegerValue(s, 0, b, 4);
    // Arrives while a change is still open: the data view is about to go, so from here on the
    // component must not send it anything, not even the end that belongs to the begin above.
    c->handleNotification(kiv::dataview::asDataView(t.dv), gensym("wantfree"), nullptr);
    c->notifyEndChange(s, 0, b);
    EXPECT_EQ(t.st.log, (std::vector<std::string>{"begin b 1", "value b 1 4"}));
}

// ---- cell components ----

TEST_F(DataViewComponentTest, ARowAdoptsAReplacedCellComponentAndTheOldOneGoesOnce)
{
    dvtable::Table t({"b", "a"});
    t.st.kind = 1; // check boxes
    jcolumn_setrowcomponentmsg(t.col("b"), gensym("rowcomponent"));
    jcolumn_setvaluemsg(t.col("b"), gensym("setvalue"), gensym("beginchange"), gensym("endchange"));
    FakeView fv(t.dv, 200, 100);
    t_jdv_section *s = jdataview_getnthsection(t.dv, 0);
    const int b = int(jcolumn_getid(t.col("b")));
    // Looks the component up again at each use, because the tested steps replace it and a kept
    // pointer could outlive its component.
    auto cellAt = [&](int r) { return dynamic_cast<kiv::DataTableComponent *>(fv.list()->getSectionCellComponent(s, b, r)); };
    ASSERT_NE(cellAt(0), nullptr);
    // Becomes null by itself when the component is deleted, so it can still be tested after the
    // replacement.
    juce::Component::SafePointer<juce::Component> first(cellAt(0));
    EXPECT_EQ(cellAt(0)->getRowRef(), row(1));

    // Another kind with the same row: the component stays.
    t.st.kind = 3;
    jdataview_redrawcell(t.dv, gensym("b"), row(1));
    EXPECT_EQ(cellAt(0), first.getComponent());

    // The client reorders the rows itself; the redraw of a row whose place
    // now shows another row makes the row take a new component.
    struct Deaths : juce::ComponentListener {
        int n = 0;
        void componentBeingDeleted(juce::Component &) override { n++; }
    } deaths;
    first->addComponentListener(&deaths);
    t.st.kind = 1;
    // The texts b and a sort to rows 2, 1, so place 0 now belongs to row 2 while its cell
    // component was made for row 1.
    jdataview_sort(t.dv, gensym("a"), 1);
    jdataview_redrawrow(t.dv, row(2));
    ASSERT_NE(cellAt(0), nullptr);
    EXPECT_EQ(cellAt(0)->getRowRef(), row(2));
    EXPECT_EQ(cellAt(0)->getParentComponent(), fv.list()->getSectionRowComponent(s, 0)) << "held by its row";
    EXPECT_EQ(first.getComponent(), nullptr);
    // Together with the null above this shows that the old component was deleted, and by one
    // owner.
    EXPECT_EQ(deaths.n, 1);
    // The adopted component is live and shows its own row's value.
    t.st.value[2] = 1;
    // The value was changed directly in the client's state, so a redraw is needed for the check
    // box to ask for it again.
    jdataview_redrawcell(t.dv, gensym("b"), row(2));
    auto *box = dynamic_cast<juce::ToggleButton *>(cellAt(0)->getChildComponent(0));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->getToggleState());
}

} // namespace

} // namespace KIV_TEST_UNIT
