// The Watchpoints window's viewer in a patcher window next to a watched
// cord: its rows show what the watchpoint records, its menus change the cord
// in one undo step each, and its dots are painted in the action's colour.
// The window itself keeps its place and column widths between windows.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/jundo.h"
#include "kiv/legacycompat.h"
#include "kiv/linklist.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/json.h"
#include "kiv/preferences.h"
#include "kiv/dictionary.h"
#include "kiv/workers.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/wiretap.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;
using windowtest::WindowTest;

symbol *K(const char *s) { return gensym(s); }

// Registers a source box with one outlet and a sink that takes "list" and "int" and does nothing
// with them, so a cord between the two can carry messages without side effects.
void registerClasses()
{
    // SetUp calls this before every test, but a class may be registered only once. The two are
    // registered together, so finding the first means both are there.
    if (class_findbyname(CLASS_BOX, K("tapgui_src")))
        return;
    t_class *src = class_new(
        "tapgui_src", as_method(+[](symbol *, long, t_atom *) -> void * {
            // The constructor has to become a plain function pointer and so can capture nothing;
            // it finds its class by name each time a box is made.
            auto *x = static_cast<t_object *>(object_alloc(class_findbyname(CLASS_BOX, K("tapgui_src"))));
            outlet_new(x, nullptr);
            return x;
        }),
        nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    class_register(CLASS_BOX, src);
    t_class *sink = class_new(
        "tapgui_sink", as_method(+[](symbol *, long, t_atom *) -> void * {
            return object_alloc(class_findbyname(CLASS_BOX, K("tapgui_sink")));
        }),
        nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    class_addmethod(sink, as_method(+[](t_object *, symbol *, long, t_atom *) {}), "list", A_GIMME, 0);
    class_addmethod(sink, as_method(+[](t_object *, t_atom_long) {}), "int", A_LONG, 0);
    class_register(CLASS_BOX, sink);
}

// The viewer's box, its header 22 high and its rows 21.
constexpr double kX = 10, kY = 120;
// Top edge of a row in patcher coordinates: row 0 starts at 120 + 22 = 142, row 1 at 163.
constexpr double rowY(int row) { return kY + 22 + 21 * row; }

// The viewer's patching_rect and rowheight have to agree with kX, kY and rowY, or the pixel checks
// read the wrong spots. The cord is loaded with watchpoint 1 already on it; flags 1 watches, 2
// breaks.
std::string patcher(long flags)
{
    return R"({"patcher":{"fileversion":1,"rect":[100,100,420,300],"boxes":[)"
           R"({"box":{"kivclass":"tapviewer","id":"tv","patching_rect":[10,120,400,120],"rowheight":21.0}},)"
           R"({"box":{"kivclass":"newobj","id":"src","text":"tapgui_src","patching_rect":[20,20,80,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"sink","text":"tapgui_sink","patching_rect":[20,80,80,22]}}],)"
           R"("lines":[{"patchline":{"source":["src",0],"destination":["sink",0],"watchpoint_id":1,)"
           R"("watchpoint_flags":)" +
           std::to_string(flags) + "}}]}}";
}

// dv and cord are borrowed from the open patcher and never freed here. open() fills them, and the
// helpers below it work only afterwards.
struct TapWindowTest : WindowTest {
    t_object *dv = nullptr;
    t_jpatchline *cord = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        registerClasses();
    }
    void TearDown() override
    {
        // Tracing is a global switch, so a test that ends with it on, or stops halfway at a failed
        // ASSERT, must not hand it on to the next one.
        if (g_kiv_trace)
            trace_enable(0);
        WindowTest::TearDown();
    }
    // Reaches the data view through the object inside the viewer's box, and the cord through the
    // patcher's list of lines. One row is expected straight away, since the watchpoint comes with
    // the file and not from a menu.
    void open(long flags)
    {
        ASSERT_TRUE(h.open(patcher(flags)));
        t_object *box = h.box("tv");
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(object_classname(jbox_getobject(box)), K("tapviewer"));
        dv = static_cast<t_object *>(object_attr_getobj(jbox_getobject(box), K("dv")));
        ASSERT_NE(dv, nullptr);
        auto *lines = reinterpret_cast<t_jpatcher *>(h.patcher)->linelist;
        ASSERT_EQ(linklist_getsize(lines), 1);
        cord = static_cast<t_jpatchline *>(linklist_getindex(lines, 0));
        ASSERT_NE(cord->wiretap, nullptr);
        ASSERT_EQ(jdataview_getnumrows(dv), 1);
        h.pump(50);
        h.flushPaint();
    }
    // Looked up anew on each call, so no row reference is kept across a change to the table.
    t_rowref row() { return jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 0); }
    // The buffer starts empty, so a column that writes no text reads as "".
    std::string cell(const char *col)
    {
        char buf[512] = "";
        jdataview_getcelltext(dv, K(col), row(), buf, sizeof buf);
        return buf;
    }
    // Sets a menu cell to an item index, counted from 0, in place of picking that item with the
    // mouse.
    void choose(const char *col, long index)
    {
        t_atom a;
        atom_setlong(&a, index);
        jdataview_setcellvalue(dv, K(col), row(), 1, &a);
    }
    t_jundo *undo() { return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(h.patcher))->undo; }
    // The cord's watchpoint as two numbers, id then flags: {1, 2} is watchpoint 1 set to break,
    // {0, 0} a cord without one. The count and pointer go in empty, the getter supplies the atoms,
    // and they are freed here.
    std::vector<long> info()
    {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<long> out;
        object_attr_getvalueof(cord, K("wiretap_info"), &ac, &av);
        for (long i = 0; i < ac; ++i)
            out.push_back(long(atom_getlong(av + i)));
        sysmem_freeptr(av);
        return out;
    }
    // The point is relative to the top left corner of the first row: (5, 11) reads the patcher at
    // (15, 153). Pumping and flushing come first, so that the pixel shows the latest change.
    long dotPixel(double cx, double cy)
    {
        h.pump(30);
        h.flushPaint();
        return h.pixelAt(kX + cx, rowY(0) + cy);
    }
};

// Compares each colour channel on its own: with the default tolerance a red of 235 accepts 232 to
// 238.
bool near(long rgb, int r, int g, int b, int tolerance = 3)
{
    return std::abs(int((rgb >> 16) & 0xff) - r) <= tolerance && std::abs(int((rgb >> 8) & 0xff) - g) <= tolerance &&
           std::abs(int(rgb & 0xff) - b) <= tolerance;
}

std::string hex(long rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06lx", rgb);
    return buf;
}

// The steps build on one another: lists sent through the cord fill the cells, then each action
// chosen is checked in the cord's flags, the undo stack or the colour of the dot.
TEST_F(TapWindowTest, ARowShowsWhatTheWatchpointRecordsAndItsMenusChangeTheCord)
{
    open(1);
    EXPECT_EQ(cell("classname"), "tapgui_src");
    EXPECT_EQ(cell("value"), "");
    EXPECT_TRUE(near(dotPixel(5, 11), 235, 161, 88)) << "watch: orange, " << hex(dotPixel(5, 11));

    trace_enable(1);
    t_atom a[3];
    for (long i = 0; i < 2; ++i) {
        atom_setlong(a, 1), atom_setlong(a + 1, 2), atom_setlong(a + 2, 3);
        outlet_list(cord->outlet, nullptr, 3, a);
        EXPECT_EQ(cell("value"), "1 2 3");
        EXPECT_EQ(cell("count"), std::to_string(i + 1));
    }
    // Two lists leave 1 2 3 1 2 3 behind. Skipping the last 3 and going backwards gives 2 1 3, and
    // the cell stops after those three.
    EXPECT_EQ(cell("history"), "2 1 3") << "the atoms before the newest, newest first";

    // "break" from the action menu: one undo step, and the tracer stops there.
    const t_atom_long serial = jundo_topserialnumber(undo(), 0);
    choose("action", 2);
    EXPECT_EQ(info(), (std::vector<long>{1, 2}));
    EXPECT_EQ(jundo_topserialnumber(undo(), 0), serial + 1);
    EXPECT_STREQ(jundo_topname(undo(), 0), "Modify Watchpoint");
    EXPECT_TRUE(near(dotPixel(5, 11), 221, 70, 82)) << "break: red, " << hex(dotPixel(5, 11));
    choose("action", 2);
    EXPECT_EQ(jundo_topserialnumber(undo(), 0), serial + 1) << "the same action again changes nothing";
    // The menu has items 0 to 3, so 7 is out of range and must leave the flags at 2.
    choose("action", 7);
    EXPECT_EQ(info(), (std::vector<long>{1, 2})) << "no such action";
    {
        // count goes in as the room in items and comes back as the number of items; ticked comes
        // back as the current action. The enabled array is the caller's to free.
        long count = 8, ticked = -1;
        t_atom items[8];
        char *enabled = nullptr;
        jdataview_getcellmenu(dv, K("action"), row(), &count, items, &enabled, &ticked);
        EXPECT_EQ(count, 4);
        EXPECT_EQ(ticked, 2);
        sysmem_freeptr(enabled);
    }
    // One undo brings back flags 1 only if the repeated and the out-of-range choice left no steps
    // of their own on top. The result is read both from the cord's attribute and from the wiretap
    // itself.
    jpatchercontroller_undo(jpatcher_get_controller(h.patcher));
    EXPECT_EQ(info(), (std::vector<long>{1, 1})) << "undone in one step";
    EXPECT_EQ(wiretap_get_flags(cord->wiretap), 1);

    // break/watch: an orange dot with a red centre, opaque while tracing.
    choose("action", 3);
    // Two points are needed for this dot: one near its edge for the orange, one at its middle for
    // the red.
    EXPECT_TRUE(near(dotPixel(5, 11), 235, 161, 88)) << hex(dotPixel(5, 11));
    EXPECT_TRUE(near(dotPixel(7.5, 10.5), 221, 70, 82)) << hex(dotPixel(7.5, 10.5));
    trace_enable(0);
    // Red at 0.68 over the orange: 0.68 * 221 + 0.32 * 235 is about 225, and likewise 99 for green
    // and 84 for blue.
    EXPECT_TRUE(near(dotPixel(7.5, 10.5), 225, 99, 84, 5)) << "0.68 alpha off, " << hex(dotPixel(7.5, 10.5));
    choose("action", 0);
    EXPECT_TRUE(near(dotPixel(5, 11), 204, 219, 204)) << "none: grey-green, " << hex(dotPixel(5, 11));
}

// Overfills the history, then works through the number menu, with the removal last because it
// takes the row away.
TEST_F(TapWindowTest, TheNumberMenuResetsKeepsHistoryAndRemovesLater)
{
    open(1);
    trace_enable(1);
    t_atom a[3];
    // 1000 lists of three atoms carry the numbers 1 to 3000 in order.
    for (long n = 1; n <= 3000; n += 3) {
        atom_setlong(a, n), atom_setlong(a + 1, n + 1), atom_setlong(a + 2, n + 2);
        outlet_list(cord->outlet, nullptr, 3, a);
    }
    t_history *hist = wiretap_gethistory(cord->wiretap);
    ASSERT_NE(hist, nullptr);
    // Only the latest 2048 atoms are kept, with the oldest at index 0: 3000 - 2048 + 1 = 953. The
    // count column counts messages and not atoms, hence 1000.
    EXPECT_EQ(history_getcount(hist), 2048);
    t_atom oldest;
    ASSERT_EQ(history_getatom(hist, 0, &oldest), 0);
    EXPECT_EQ(atom_getlong(&oldest), 953);
    EXPECT_EQ(cell("count"), "1000");

    long count = 16, ticked = -1;
    t_atom items[16];
    char *enabled = nullptr;
    // Poses as a paused tracer just while the menu is built. It is put back at once, so that the
    // choices below act on a tracer that is not paused.
    g_msg_debug_intraceloop = 1;
    jdataview_getcellmenu(dv, K("number"), row(), &count, items, &enabled, &ticked);
    g_msg_debug_intraceloop = 0;
    ASSERT_EQ(count, 7);
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(std::string(atom_getsym(items)->name), "Remove Watchpoint");
    EXPECT_EQ(std::string(atom_getsym(items + 4)->name), "Disable History");
    EXPECT_EQ((std::vector<int>(enabled, enabled + 7)), (std::vector<int>{0, 1, 1, 0, 1, 1, 1}))
        << "no removing while the tracer is paused";
    sysmem_freeptr(enabled);

    choose("number", 2);
    EXPECT_EQ(cell("count"), "0") << "Reset Count";
    choose("number", 4);
    outlet_list(cord->outlet, nullptr, 3, a);
    EXPECT_EQ(history_getcount(hist), 2048);
    EXPECT_EQ(cell("count"), "1");
    t_atom newest;
    history_getatom(hist, 2047, &newest);
    EXPECT_EQ(atom_getlong(&newest), 3000) << "history off: nothing appended";
    choose("number", 5);
    EXPECT_EQ(history_getcount(hist), 0) << "Clear History";

    // Taken after the reset and history choices, so the one step more found below belongs to the
    // removal alone.
    const t_atom_long serial = jundo_topserialnumber(undo(), 0);
    choose("number", 0);
    EXPECT_NE(cord->wiretap, nullptr) << "removed only once the menu is done";
    // The application's tick runs the system queue.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] {
        // The removal waits in this queue, so the wait has to run it for the wiretap to go.
        sysqelem_dequeue();
        return cord->wiretap == nullptr;
    }));
    EXPECT_EQ(info(), (std::vector<long>{0, 0}));
    EXPECT_EQ(jdataview_getnumrows(dv), 0) << "its row went with it";
    EXPECT_EQ(jundo_topserialnumber(undo(), 0), serial + 1);
    EXPECT_STREQ(jundo_topname(undo(), 0), "Remove Watchpoint");
    EXPECT_FALSE(g_kiv_trace) << "the last watchpoint gone";
}

// Shows the window, changes a column width and the rectangle, closes it, and expects a newly made
// window to come up with both. The saved widths are also read from the preferences file in
// between.
TEST_F(WindowTest, TheWatchpointsWindowKeepsItsRectangleAndColumnWidths)
{
    windowtest::startOnce();
    // The layout file's writer and reader, there from start-up in the application.
    jsonwriter_initclass();
    jsonreader_initclass();
    tapcontroller_show();
    t_object *p = tapcontroller_getpatcher();
    ASSERT_NE(p, nullptr);
    t_object *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getsym(p, K("title")), K("Watchpoints"));
    EXPECT_TRUE(object_attr_getlong(p, K("locked")));
    auto *owner = static_cast<t_object *>(object_attr_getobj(view, K("owner")));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(object_classname(owner), K("tapcontroller"));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return windowtest::windowOf(view) != nullptr; }));
    tapcontroller_show();
    EXPECT_EQ(tapcontroller_getpatcher(), p) << "one window";

    t_object *box = nullptr;
    long n = 0;
    t_atom *boxes = nullptr;
    // The array of atoms is the caller's to free; the box found through it still belongs to the
    // patcher.
    if (jpatcher_getboxes(p, &n, &boxes) == 0 && n > 0)
        box = jbox_getobject(static_cast<t_object *>(atom_getobj(boxes)));
    sysmem_freeptr(boxes);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(object_classname(box), K("tapviewer"));
    auto *dv = static_cast<t_object *>(object_attr_getobj(box, K("dv")));
    EXPECT_EQ(jdataview_getnumcolumns(dv), 7);
    jcolumn_setwidth(jdataview_getnamedcolumn(dv, K("value")), 140);
    WindowHarness::pump(50);

    double r[4] = {260, 140, 500, 300};
    object_attr_setdouble_array(view, K("rect"), 4, r);
    WindowHarness::pump(50);
    // Read back because the window may settle on another rectangle than the one asked for. The new
    // window is compared with what this one really had.
    object_attr_getdouble_array(view, K("rect"), 4, r);
    // From here on the old view, box and data view must not be used; the patcher, box and data
    // view are fetched again after the next show.
    object_method(view, K("close")); // as its close button does
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return tapcontroller_getpatcher() == nullptr; }))
        << "the controller went with its window";
    {
        t_dictionary *saved = nullptr;
        preferences_readdictionary("tapwindow.kivpref", &saved);
        ASSERT_NE(saved, nullptr) << "the widths were written";
        t_atom_long w = 0;
        // Widths are stored under the column's name. The "number" column was never resized, yet
        // its entry has to be there as well.
        dictionary_getlong(saved, K("value"), &w);
        EXPECT_EQ(w, 140);
        t_atom_long n = 0;
        EXPECT_EQ(dictionary_getlong(saved, K("number"), &n), KERNEL_ERR_NONE);
        object_free(saved);
    }

    tapcontroller_show();
    p = tapcontroller_getpatcher();
    ASSERT_NE(p, nullptr);
    t_rect d{};
    jpatcher_get_defrect(p, &d);
    EXPECT_EQ(d.x, r[0]);
    EXPECT_EQ(d.y, r[1]);
    EXPECT_EQ(d.width, r[2]);
    EXPECT_EQ(d.height, r[3]);
    jpatcher_getboxes(p, &n, &boxes);
    box = jbox_getobject(static_cast<t_object *>(atom_getobj(boxes)));
    sysmem_freeptr(boxes);
    dv = static_cast<t_object *>(object_attr_getobj(box, K("dv")));
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, K("value"))), 140);
    // Frees the second window's patcher, which nothing else in this test closes, and gives the
    // window time to go.
    object_free(p);
    WindowHarness::pump(20);
}

} // namespace

} // namespace KIV_TEST_UNIT
