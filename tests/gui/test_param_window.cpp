// The Parameters window of a patcher's hub on the desktop: a double click on
// a parameter tester opens it with a row per record; its cells, menus,
// colours and editing rights follow the records; it keeps its place between
// windows and goes cleanly with its hub.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatcherquery.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "menu_picker.h"
#include "parameter/param_global.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"
#include "parameter/param_window.h"
#include "window_harness.h"

// Drives a real Parameters window on the screen and checks it from several sides. The fixture
// builds a patcher as JSON text, loads it so that its parameter records register with a hub, and
// opens the window by mouse events, by a dblclick message or by the view's command. Results are
// then read from the hub's fields, the data view's cells, the desktop window's bounds and the
// pixels on the screen. The message loop is pumped between an action and its check, since window,
// rows and cells may change only once messages are handled. Helpers that go through the window
// need windowShown() to have succeeded first.
long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;
using windowtest::WindowTest;

// Symbols are interned, so equal text gives the same pointer and the tests compare names with
// plain pointer equality.
symbol *K(const char *s) { return gensym(s); }

// A tester box in parameter mode with a long name, optionally of a type.
std::string testerBox(const std::string &id, double y, const std::string &name, int type = 0, int typeEnable = 2)
{
    // The id and name are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes. The height goes through std::to_string, so 20 is written as 20.000000, which
    // JSON reads as a number.
    return R"({"box":{"kivclass":"newobj","id":")" + id + R"(","text":"param_tester","patching_rect":[20,)" +
           std::to_string(y) + R"(,90,22],"saved_object_attributes":{"parameter_enable":1},)" +
           R"("saved_attribute_attributes":{"valueof":{"parameter_longname":")" + name +
           R"(","parameter_type":)" + std::to_string(type) + R"(,"parameter_type_enable":)" +
           std::to_string(typeEnable) + "}}}}";
}

std::string patcher(const std::vector<std::string> &boxes)
{
    std::string j = R"({"patcher":{"fileversion":1,"rect":[100,100,300,260],"boxes":[)";
    // The comma goes before each box but the first, so an empty list gives a valid empty array;
    // the command test relies on that for its patcher without parameters.
    for (size_t i = 0; i < boxes.size(); ++i)
        j += (i ? "," : "") + boxes[i];
    return j + R"(],"lines":[]}})";
}

// The components of one column's cells in a window, top to bottom.
std::vector<juce::Component *> cellsOfColumn(juce::Component *root, int columnId)
{
    std::vector<juce::Component *> out;
    // An explicit stack walks the whole component tree. It yields cells in stack order, not in
    // screen order, hence the sort at the end.
    std::vector<juce::Component *> todo{root};
    while (!todo.empty()) {
        juce::Component *c = todo.back();
        todo.pop_back();
        // JUCE's table puts this property on its cell components. One without it returns a void
        // var, which would convert to 0, so void is tested before the id is compared. isShowing()
        // drops cells that are hidden at the moment.
        const juce::var id = c->getProperties()["_tableColumnId"];
        if (!id.isVoid() && int(id) == columnId && c->isShowing())
            out.push_back(c);
        for (int i = 0; i < c->getNumChildComponents(); ++i)
            todo.push_back(c->getChildComponent(i));
    }
    // After sorting by screen position an index into the result is a row counted from the topmost
    // cell shown. It equals the data view's row number only while the list is not scrolled down.
    std::sort(out.begin(), out.end(),
              [](juce::Component *a, juce::Component *b) { return a->getScreenY() < b->getScreenY(); });
    return out;
}

bool near(long rgb, int r, int g, int b, int tolerance = 2)
{
    // The colour is packed as 0xRRGGBB and each channel is compared on its own. With the default
    // tolerance, 242 accepts 240 to 244 and 255 accepts 253 and up, so the two row colours cannot
    // be taken for each other.
    return std::abs(int((rgb >> 16) & 0xff) - r) <= tolerance && std::abs(int((rgb >> 8) & 0xff) - g) <= tolerance &&
           std::abs(int(rgb & 0xff) - b) <= tolerance;
}

std::string hex(long rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06lx", rgb);
    return buf;
}

struct ParamWindowTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // The base class may skip the test; a skip does not end this function by itself, so it
        // must return before any kernel or parameter call.
        if (IsSkipped())
            return;
        windowtest::startOnce();
        parameter_init();
        // A symbol is shared by the whole process, so its mark would outlive a test. Left set, it
        // would put the mapping column into the windows of later tests; it is therefore cleared
        // both here and in TearDown().
        K("##is_host_daw9##")->thing = nullptr;
    }
    void TearDown() override
    {
        K("##is_host_daw9##")->thing = nullptr;
        WindowTest::TearDown();
    }
    // Opens the patcher and runs its load pass: the records register.
    void open(const std::vector<std::string> &boxes)
    {
        // A failed ASSERT returns from this helper, not from the test that called it, and it needs
        // a function returning void.
        ASSERT_TRUE(h.open(patcher(boxes)));
        jpatcher_loadbang(h.patcher);
        h.pump(30);
        // A patcher without parameters has no hub, so this helper only suits patchers with a
        // tester in them. The command test loads its empty patcher through h.open() instead.
        ASSERT_NE(hub(), nullptr);
    }
    t_object *hub() { return parameter_get_hub_for_patcher(h.patcher, 0); }
    // Read afresh from the hub on each call, because the field goes back to null when the window
    // closes. Null thus means either no hub or no open window.
    t_object *windowObject() { return hub() ? reinterpret_cast<t_param_hub *>(hub())->window : nullptr; }
    t_object *windowPatcher() { return param_hub_window_getpatcher(windowObject()); }
    t_object *tester(const char *id) { return jbox_getobject(boxWithId(id)); }
    t_object *boxWithId(const char *id)
    {
        long n = 0;
        t_atom *boxes = nullptr;
        t_object *found = nullptr;
        if (jpatcher_getboxes(h.patcher, &n, &boxes) == 0)
            for (long i = 0; i < n; ++i)
                if (jbox_get_id(static_cast<t_object *>(atom_getobj(boxes + i))) == K(id))
                    found = static_cast<t_object *>(atom_getobj(boxes + i));
        // Only the array of atoms is freed here; the boxes it points at stay with the patcher, so
        // the returned pointer remains usable until the box itself is freed.
        sysmem_freeptr(boxes);
        return found;
    }
    size_t rowOf(t_param_object *r)
    {
        // The record pointer itself is the row's key in the data view. Should the lookup give a
        // negative number, the cast makes it huge, so the callers' comparisons with cells.size()
        // reject it.
        t_jdv_section *section = nullptr;
        return size_t(jdataview_row2id(dataView(), r, &section));
    }
    t_param_object *record(const char *id)
    {
        // The record hangs on the tester's object under this key, not on the box. The pointer
        // starts as null so that a failed lookup can be told from a record.
        t_object *rec = nullptr;
        object_obex_lookup(tester(id), K("_parameter"), &rec);
        return reinterpret_cast<t_param_object *>(rec);
    }
    // Opens the window by a double click on the tester's box.
    void doubleClick(const char *id)
    {
        t_rect r{};
        jbox_get_patching_rect(boxWithId(id), &r);
        auto *peer = h.window->getPeer();
        ASSERT_NE(peer, nullptr);
        // Ten units in from the box's corner lies inside a tester of 90 by 22: for a box at 20, 20
        // the click goes to 30, 30 on the canvas, which peerPoint() turns into the window's
        // coordinates.
        const auto at = h.peerPoint(r.x + 10, r.y + 10);
        const auto left = juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier);
        // The event times are made up, not measured. Each event adds 20 ms, so the presses come at
        // 40 and 100 ms after the start; 60 ms apart is well inside JUCE's double click time,
        // however slow the machine.
        juce::int64 t = juce::Time::currentTimeMillis();
        for (int click = 0; click < 2; ++click) {
            // One click is three events: the pointer arrives with no button, the left button goes
            // down, and it comes up again.
            for (const auto &mods : {juce::ModifierKeys(), left, juce::ModifierKeys()}) {
                // JUCE code can also read the modifiers from this global, so it has to agree with
                // those passed in the event.
                juce::ModifierKeys::currentModifiers = mods;
                peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, t += 20);
            }
        }
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
    // The window's view, its data view and its desktop window, once shown.
    bool windowShown()
    {
        // Patcher, view, desktop window and peer may each still be missing while this polls, so
        // every link is tested before the next is followed. The result is false if they do not all
        // turn up in time.
        return WindowHarness::pumpUntil([&] {
            t_object *p = windowPatcher();
            t_object *v = p ? jpatcher_get_firstview(p) : nullptr;
            kiv::KivTopLevelWindow *w = v ? windowtest::windowOf(v) : nullptr;
            return w && w->getPeer() && w->isShowing();
        });
    }
    // Follows the chain without null checks, so call it only after windowShown() has returned true
    // and before the window is closed.
    kiv::KivTopLevelWindow *desktopWindow() { return windowtest::windowOf(jpatcher_get_firstview(windowPatcher())); }
    t_object *dataView()
    {
        // The window's content is itself a patcher; its first box holds the object whose "dv"
        // attribute is the data view. A missing link gives null instead of a crash, so callers can
        // assert on the result.
        t_object *p = windowPatcher();
        t_object *box = p ? jpatcher_get_firstobject(p) : nullptr;
        t_object *o = box ? jbox_getobject(box) : nullptr;
        return o ? static_cast<t_object *>(object_attr_getobj(o, K("dv"))) : nullptr;
    }
    std::vector<std::string> columns()
    {
        std::vector<std::string> out;
        t_object *dv = dataView();
        for (long i = 0, n = dv ? jdataview_getnumcolumns(dv) : 0; i < n; ++i)
            out.push_back(jcolumn_getname(jdataview_getnthcolumn(dv, i))->name);
        return out;
    }
    // A click at a point of the Parameters window (its own coordinates).
    void clickInWindow(juce::Point<float> at)
    {
        // The point is taken as it is, relative to the window, while doubleClick() starts from
        // canvas coordinates and converts them.
        auto *peer = desktopWindow()->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto left = juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier);
        juce::int64 t = juce::Time::currentTimeMillis();
        for (const auto &mods : {juce::ModifierKeys(), left, juce::ModifierKeys()}) {
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                   juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                   t += 20);
        }
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
    // The screen RGB at a point of a cell (row from the top of the window).
    long cellPixel(const char *column, size_t row, int dx, int dy)
    {
        t_object *dv = dataView();
        t_object *col = jdataview_getnamedcolumn(dv, K(column));
        if (!col)
            return -1;
        // The first pump lets pending changes reach the cells, the forced repaint draws them, and
        // the second pump gives the drawing time to arrive on the screen, which is where the pixel
        // is read.
        WindowHarness::pump(60);
        if (auto *peer = desktopWindow()->getPeer())
            peer->performAnyPendingRepaintsNow();
        WindowHarness::pump(20);
        // Looked up only after the pumping, because handling messages can replace cell components
        // and leave earlier pointers dangling.
        const auto cells = cellsOfColumn(desktopWindow(), int(jcolumn_getid(col)));
        if (row >= cells.size())
            return -1;
        const juce::Rectangle<int> r = cells[row]->getScreenBounds();
        return screenPixel(r.getX() + dx, r.getY() + dy);
    }
};

TEST_F(ParamWindowTest, ADoubleClickOpensTheWindowWithARowPerRecord)
{
    open({testerBox("a", 20, "gain"), testerBox("b", 60, "gain"), testerBox("c", 100, "pan")});
    // The hub exists as soon as the records have registered, but it has no window until one is
    // asked for.
    ASSERT_EQ(windowObject(), nullptr);
    doubleClick("a");
    ASSERT_TRUE(windowShown()) << "a double click on the tester opens the window";
    const std::string title = std::string("Parameter Objects in ") + jpatcher_get_name(h.patcher)->name;
    EXPECT_EQ(object_attr_getsym(windowPatcher(), K("title")), K(title.c_str()));
    EXPECT_EQ(desktopWindow()->getName(), juce::String(title));
    // These are the bounds of a first opening, with no earlier window to take a place from; the
    // reopening test uses other numbers on purpose.
    EXPECT_EQ(desktopWindow()->getScreenBounds(), juce::Rectangle<int>(50, 100, 1050, 300));
    EXPECT_EQ(object_method(jpatcher_get_firstview(windowPatcher()), K("updatecommand"), K("selectall"), nullptr),
              nullptr)
        << "no command is enabled while the window is in front";

    t_object *dv = dataView();
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(jdataview_getnumrows(dv), 3);
    EXPECT_EQ(columns(),
              (std::vector<std::string>{"tool", "parameter_order", "parameter_linknames", "parameter_longname",
                                        "parameter_scriptname", "parameter_shortname", "parameter_type",
                                        "parameter_range", "parameter_modmode", "parameter_modrange",
                                        "parameter_invisible", "parameter_unitstyle", "parameter_units",
                                        "parameter_exponent", "parameter_steps", "parameter_speedlim",
                                        "parameter_defer", "parameter_initial_enable", "parameter_initial",
                                        "parameter_lval", "parameter_mval"}));
    std::vector<std::string> names;
    for (const char *id : {"a", "b", "c"}) {
        char text[256] = "";
        jdataview_getcelltext(dv, K("parameter_longname"), record(id), text, sizeof text);
        names.push_back(text);
    }
    // Two testers ask for "gain", so one of them must become "gain[1]". Sorting keeps the test
    // from depending on which of the two was renamed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"gain", "gain[1]", "pan"}));

    // Rows alternate white and grey 242; the tool discs are teal.
    EXPECT_TRUE(near(cellPixel("parameter_exponent", 0, 50, 3), 255, 255, 255)) << hex(cellPixel("parameter_exponent", 0, 50, 3));
    EXPECT_TRUE(near(cellPixel("parameter_exponent", 1, 50, 3), 242, 242, 242)) << hex(cellPixel("parameter_exponent", 1, 50, 3));
    for (size_t row = 0; row < 3; ++row)
        EXPECT_TRUE(near(cellPixel("tool", row, 4, 8), 61, 164, 181)) << row << " " << hex(cellPixel("tool", row, 4, 8));

    // The box of "pan" deleted: its record is bogus, its disc grey.
    object_free(boxWithId("c"));
    WindowHarness::pump(30);
    EXPECT_EQ(jdataview_getnumrows(dv), 3) << "the row stays until the next collect";
    // The row of "pan" is not assumed: any one grey disc will do. Grey 128 is far outside the
    // tolerance of the teal 61, 164, 181, so a live record's disc cannot match.
    bool grey = false;
    for (size_t row = 0; row < 3; ++row)
        grey = grey || near(cellPixel("tool", row, 4, 8), 128, 128, 128);
    EXPECT_TRUE(grey) << "one disc grey 128";

    // A box switched into parameter mode while the window is open gets a row.
    t_object *added = newobject_sprintf(h.patcher, "@kivclass newobj @text param_tester @patching_rect 200. 20. 90. 22.");
    // The new box starts without parameter mode, and it is the attribute set below that brings its
    // record. The expected 4 is the three earlier rows, the bogus one still among them, plus this
    // one.
    ASSERT_NE(added, nullptr);
    object_attr_setlong(jbox_getobject(added), K("parameter_enable"), 1);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return jdataview_getnumrows(dv) == 4; })) << "param_add";

    // Once more: the same window comes to the front.
    t_object *w = windowObject();
    // The message goes straight to the object, without the mouse. The same pointer afterwards
    // shows that no second window object was made.
    object_method(tester("a"), K("dblclick"));
    WindowHarness::pump(30);
    EXPECT_EQ(windowObject(), w);
}

TEST_F(ParamWindowTest, TheViewsShowParametersCommandOpensIt)
{
    ASSERT_TRUE(h.open(patcher({})));
    EXPECT_EQ(object_method(h.view, K("updatecommand"), K("showparameters"), nullptr), nullptr)
        << "no parameters, no hub: disabled";
    // The harness keeps one patcher and one view, so the empty patcher is closed before open()
    // loads the next; h.view below is the new view.
    h.close();
    open({testerBox("a", 20, "gain")});
    patcherview_command(h.view, K("showparameters"), 0, nullptr);
    ASSERT_TRUE(windowShown());
    EXPECT_EQ(jdataview_getnumrows(dataView()), 1);
}

TEST_F(ParamWindowTest, MenusSetTheRecordAndCellsFollowItsTypeAndVisibility)
{
    // The last argument of "fixed" switches its type choice off, which the empty menu further down
    // depends on; "i" keeps the default and offers its types.
    open({testerBox("i", 20, "count", PARAMETER_TYPE_INT), testerBox("fixed", 60, "fixed", PARAMETER_TYPE_FLOAT, 0)});
    object_method(tester("i"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    t_object *dv = dataView();
    t_param_object *rec = record("i");
    ASSERT_NE(rec, nullptr);

    // "Float" chosen in the record's Type menu on the screen.
    {
        // Laid out and on the screen before a cell is clicked.
        ASSERT_TRUE(canvastest::waitOnScreen(*desktopWindow()));
        const int typeId = int(jcolumn_getid(jdataview_getnamedcolumn(dv, K("parameter_type"))));
        const auto cells = cellsOfColumn(desktopWindow(), typeId);
        // Guards the index below: there must be more cells than the record's row number.
        ASSERT_GT(cells.size(), rowOf(rec));
        // Screen position minus the window's own origin gives window coordinates, as
        // clickInWindow() expects.
        const auto at = cells[rowOf(rec)]->getScreenBounds().getCentre() - desktopWindow()->getScreenPosition();
        // The picker has to exist before the click, since the menu comes up while the click is
        // being handled and the choice must be made then.
        guitest::MenuPicker picker("Float", true);
        clickInWindow(at.toFloat());
        ASSERT_TRUE(picker.seen);
        EXPECT_TRUE(picker.items.contains("Int (0-255)"));
        EXPECT_EQ(rec->type, PARAMETER_TYPE_FLOAT) << "\"Float\" in the Type menu";
    }
    t_atom chosen;

    {
        // The count goes in as the room in the array, 16 atoms, and comes back as the number of
        // items, so 0 cannot be a value left over from before the call.
        long count = 16, ticked = -1;
        t_atom items[16];
        char *enabled = nullptr;
        jdataview_getcellmenu(dv, K("parameter_type"), record("fixed"), &count, items, &enabled, &ticked);
        EXPECT_EQ(count, 0) << "no type choice: no items";
        sysmem_freeptr(enabled);
    }

    // The value-dependent cells: off after a visibility change, on again
    // after a type change.
    const int exponentId = int(jcolumn_getid(jdataview_getnamedcolumn(dv, K("parameter_exponent"))));
    // Fetches the cells anew each time, since a refresh may replace the components. The row is
    // checked against the count before it is used as an index.
    auto exponentEnabled = [&] {
        WindowHarness::pump(40);
        const auto cells = cellsOfColumn(desktopWindow(), exponentId);
        return rowOf(rec) < cells.size() && cells[rowOf(rec)]->isEnabled();
    };
    EXPECT_TRUE(exponentEnabled());
    atom_setsym(&chosen, K("Stored Only"));
    // A menu cell is set by the text of its item, as a symbol; the data view passes it on and the
    // record's field changes at once, before any pumping.
    jdataview_setcellvalue(dv, K("parameter_invisible"), rec, 1, &chosen);
    EXPECT_EQ(rec->invisible, PARAMETER_VISIBILITY_STORED);
    EXPECT_FALSE(exponentEnabled());
    atom_setsym(&chosen, K("Int (0-255)"));
    jdataview_setcellvalue(dv, K("parameter_type"), rec, 1, &chosen);
    EXPECT_EQ(rec->type, PARAMETER_TYPE_INT);
    // Nothing here sets the visibility back, so it is the change of type that enables the cell
    // again.
    EXPECT_TRUE(exponentEnabled());
}

TEST_F(ParamWindowTest, TheNewerHostPutsMapBetweenOrderAndLink)
{
    // Any non-null pointer serves as the mark; the 1 is not the address of an object. It is set
    // before open() so that it is in place by the time the window picks its columns.
    K("##is_host_daw9##")->thing = reinterpret_cast<t_object *>(intptr_t(1));
    open({testerBox("a", 20, "gain")});
    object_method(tester("a"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    const std::vector<std::string> cols = columns();
    // Makes sure that begin() + 4 stays inside the vector.
    ASSERT_GE(cols.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(cols.begin(), cols.begin() + 4)),
              (std::vector<std::string>{"tool", "parameter_order", "parameter_mapping_index", "parameter_linknames"}));
}

TEST_F(ParamWindowTest, ARecordInAnAbstractionEditsOnlyItsNames)
{
    const std::string dir = kivtest::tempHome() + "/param_abs";
    // The file's folder joins the search path below, so that the box text "pwabs" in the outer
    // patcher finds pwabs.kivpat and loads it as an abstraction.
    kivtest::writeFile(dir + "/pwabs.kivpat", patcher({testerBox("inner", 20, "inside")}));
    ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, dir.c_str(), 0), 0);
    path_buildcache(); // lookup walks the search list through its cache
    open({testerBox("a", 20, "gain"),
          R"({"box":{"kivclass":"newobj","id":"abs","text":"pwabs","patching_rect":[20,80,60,22]}})"});
    t_object *inner = jpatcher_findnamedsubpatcher(h.patcher, K("pwabs.kivpat"));
    ASSERT_NE(inner, nullptr);
    long n = 0;
    t_atom *boxes = nullptr;
    ASSERT_EQ(jpatcher_getboxes(inner, &n, &boxes), 0);
    ASSERT_EQ(n, 1);
    t_object *rec = nullptr;
    // record() cannot serve here: it looks for ids among the boxes of the outer patcher only, and
    // this tester sits inside the abstraction.
    object_obex_lookup(jbox_getobject(static_cast<t_object *>(atom_getobj(boxes))), K("_parameter"), &rec);
    sysmem_freeptr(boxes);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(reinterpret_cast<t_param_object *>(rec)->read_only);

    object_method(tester("a"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    t_object *dv = dataView();
    for (const std::string &col : columns()) {
        // Three columns stay editable for a read-only record, with black text; the others refuse
        // editing and, where the colour is checked, show half grey. The columns left out of the
        // colour check below are still tested for editing.
        const bool names = col == "parameter_longname" || col == "parameter_shortname" || col == "parameter_order";
        EXPECT_EQ(jdataview_getcelleditable(dv, K(col.c_str()), rec), names ? 1 : 0) << col;
        t_jrgba colour{0, 0, 0, 1};
        jdataview_getcelltextcolor(dv, K(col.c_str()), rec, &colour);
        if (col != "tool" && col != "parameter_linknames" && col != "parameter_defer" &&
            col != "parameter_initial_enable" && col != "parameter_mapping_index")
            EXPECT_EQ(colour.red, names ? 0 : 0.5) << col;
    }
    // The same column in the same window is editable for a record of the outer patcher, so the
    // limit belongs to the record and not to the window.
    EXPECT_EQ(jdataview_getcelleditable(dv, K("parameter_range"), record("a")), 1) << "the top-level record";
}

TEST_F(ParamWindowTest, ItReopensWhereItWasClosed)
{
    open({testerBox("a", 20, "gain")});
    object_method(tester("a"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    t_object *view = jpatcher_get_firstview(windowPatcher());
    // Position and size all differ from the first opening's 50, 100, 1050, 300, so a window that
    // merely opened at its default place would fail below.
    double r[4] = {120, 140, 700, 260};
    object_attr_setdouble_array(view, K("rect"), 4, r);
    WindowHarness::pump(50);
    object_method(view, K("close")); // as its close button does
    // The hub must let go of the old window first; while it still holds one, a dblclick brings
    // that to the front instead of opening another.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return windowObject() == nullptr; })) << "the hub forgot it";

    object_method(tester("a"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    EXPECT_EQ(desktopWindow()->getScreenBounds(), juce::Rectangle<int>(120, 140, 700, 260));
    EXPECT_EQ(jdataview_getnumrows(dataView()), 1);
}

// The patcher's name becomes the title as it is: quotes or attribute words
// in it set nothing, and a long name is cut, not the attributes after it.
TEST_F(ParamWindowTest, ThePatcherNameIsTheTitleWhateverItHolds)
{
    open({testerBox("a", 20, "gain")});
    const std::string odd = "mix \"x\" @bgcolor 1 0 0 1 @locked 0 " + std::string(300, 'n');
    // Written directly into the patcher's struct, and before the window opens, because the title
    // is made from the name it then finds.
    reinterpret_cast<t_jpatcher *>(h.patcher)->name = K(odd.c_str());
    object_method(tester("a"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    // The prefix has 21 characters and the name 335 (35 before the run of n), 356 together. The
    // cut at 255 leaves 199 of the 300 n's, so the quotes and attribute words all remain in the
    // title.
    const std::string title = ("Parameter Objects in " + odd).substr(0, 255);
    EXPECT_EQ(object_attr_getsym(windowPatcher(), K("title")), K(title.c_str()));
    // The name contains "@locked 0" and a red background. A locked window with a white one shows
    // that these words were taken as text and not as attributes.
    EXPECT_EQ(object_attr_getlong(windowPatcher(), K("locked")), 1);
    double bg[4] = {};
    object_attr_getdouble_array(windowPatcher(), K("bgcolor"), 4, bg);
    EXPECT_EQ((std::vector<double>(bg, bg + 4)), (std::vector<double>{1, 1, 1, 1}));
}

// Freeing the hub (its patcher closing) takes the window with it, once.
TEST_F(ParamWindowTest, ClosingThePatcherWithTheWindowOpenIsClean)
{
    open({testerBox("a", 20, "gain")});
    object_method(tester("a"), K("dblclick"));
    ASSERT_TRUE(windowShown());
    // A SafePointer turns null when its component is deleted, so the wait can watch for that
    // without touching freed memory. It is taken before the close because desktopWindow() reaches
    // the window through the hub.
    juce::Component::SafePointer<juce::Component> shown(desktopWindow());
    h.close();
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return shown == nullptr; })) << "the window went with the patcher";
}

} // namespace

} // namespace KIV_TEST_UNIT
