// The console window on the screen: posts become rows after an update pass
// (those made before the console first), tinted and named by their poster;
// the menu commands reach the console through its window's view.
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/PatcherTabbedComponent.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/clipboard.h"
#include "kiv/errorobj.h"
#include "kiv/fileformat.h"
#include "kiv/loadbang.h"
#include "kiv/schedpoll.h"
#include "kiv/dictionary.h"
#include "kiv/fontpanel.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jmenu.h"
#include "kiv/kivobject.h"
#include "kiv/json.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivstring.h"
#include "kiv/kivwindow.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"
#include "xdotool_run.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::BoxPlan;
using windowtest::patcherJson;
using windowtest::WindowHarness;
using windowtest::WindowTest;

// Shorthand for gensym. A symbol is unique per text, so tests can compare K("...") by pointer, as
// the font test does with the font's name.
symbol *K(const char *s) { return gensym(s); }

// ---- observers: a box that hears its highlight, a view that opens no inspector ----

std::vector<std::string> g_tinged;
// One entry for each "inspector" message the patcher view hears, holding the boxes the message
// carried. An empty inner list is a message without boxes, which is different from no entry at
// all.
std::vector<std::vector<t_object *>> g_inspected;

// The box has to stay the first member: a Poster pointer is also handed around as the object and
// as the jbox, so anything put before it would shift both.
struct Poster {
    t_jbox b;
};
// Also the mark that registration has been done: registerObservers returns at once when it is set.
t_class *s_poster = nullptr;

// The order matters: jbox_new sets up the box part, the attributes saved in the patcher file are
// applied next, and jbox_ready comes last, when the box is complete. A null return means that no
// box was made.
void *poster_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Poster *>(object_alloc(s_poster));
    if (!x || jbox_new(&x->b, 0, argc, argv) != 0)
        return nullptr;
    // The box is its own object, so jbox_get_object on a cwposter gives back the same pointer.
    // That is why the fixture can post from the box directly, while it has to look up the object
    // inside the print box.
    x->b.object = &x->b.b_ob;
    attr_dictionary_process(x, object_dictionaryarg(argc, argv));
    jbox_ready(&x->b);
    return x;
}
void poster_free(Poster *x) { jbox_free(&x->b); }
// Logs the text that comes with a highlight. A call without an extra atom, or with one that holds
// no object, leaves no trace in g_tinged, so a test that finds an entry knows the row's message
// travelled along as a string object.
void poster_tingeaction(Poster *, t_atom *extra, void **own)
{
    if (own)
        *own = nullptr;
    if (extra && atom_gettype(extra) == A_OBJ)
        g_tinged.push_back(string_getptr(static_cast<t_object *>(atom_getobj(extra))));
}

// Stands in for the inspector and only records what it is asked to show. The boxes are copied out
// of the atoms because the array belongs to the sender. With no atoms the loop does nothing and an
// empty list is still logged.
void *view_inspector(t_object *, symbol *, long ac, t_atom *av)
{
    std::vector<t_object *> boxes;
    for (long i = 0; i < ac; ++i)
        boxes.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    g_inspected.push_back(boxes);
    return nullptr;
}

// Runs before each test but registers once per process. It has to come before a patcher holding a
// cwposter box is opened, since that box is made from this class.
void registerObservers()
{
    if (s_poster)
        return;
    t_class *c = class_new("cwposter", as_method(poster_new), as_method(poster_free), sizeof(Poster), nullptr,
                           A_GIMME, 0);
    // Goes with poster_new, which takes its attributes from a dictionary among its arguments.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    // A_CANT marks a method called from C with raw pointers instead of checked atoms, which is
    // what poster_tingeaction takes.
    class_addmethod(c, as_method(poster_tingeaction), "tingeaction", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_poster = c;
    // The patcher view's inspector comes with the inspector; here it is heard.
    if (t_class *view = class_findbyname(CLASS_NOBOX, K("patcherview")))
        class_addmethod(view, as_method(view_inspector), "inspector", A_GIMME, 0);
}

// ---- the console as the user sees it ----

struct Console {
    // All these pointers are borrowed: show() fills them in and nothing here frees them. Until
    // show() has returned true, the other methods must not be called, since they use the pointers
    // unchecked.
    t_jkivwindow *x = nullptr;
    t_object *dv = nullptr;
    t_object *view = nullptr;
    kiv::KivTopLevelWindow *window = nullptr;
    juce::Component *table = nullptr;
    // Shared by all Console objects, so a second one, or a later test in the same process, goes on
    // from the last event time. Starting again at 0 would send events from the past and upset the
    // telling of single from double clicks.
    static inline juce::int64 clock = 0; // event times only go forward

    // Shows the console and looks up its parts from the outside in: instance, data view, patcher
    // view, native window, table. Returns false as soon as a part is missing, or when the native
    // window does not come up in time. Calling it again after a close shows the console once more.
    bool show()
    {
        jkivwindow_show();
        x = jkivwindow_getinstance();
        if (!x || !x->patcher || !x->viewer)
            return false;
        dv = x->viewer->dv;
        view = jpatcher_get_firstview(x->patcher);
        // The condition also stores the window it finds, so the field is set exactly when the wait
        // succeeds and is null when it times out.
        if (!WindowHarness::pumpUntil([&] { return (window = windowtest::windowOf(view)) != nullptr; }))
            return false;
        t_object *box = jpatcher_get_firstobject(x->patcher);
        // The table is the component of the console patcher's first box; the view writes it
        // through the pointer.
        object_method(view, K("getcontainedcomponent"), box, &table);
        return table != nullptr;
    }
    // Shown with the rows of earlier tests in this process gone.
    bool showEmpty()
    {
        if (!show())
            return false;
        // A tick and not just a pump: posts become rows through the scheduler's clock, which pump
        // alone does not drive here. Clearing without this wait would let older posts turn up as
        // rows afterwards.
        tick(300); // what is still waiting comes in first
        command("kivclearall");
        return rows().empty();
    }
    // A snapshot of the rows in display order, so index 0 is the top row under the current sort.
    // The array ends with a null and is freed here; the rows themselves stay the console's, and
    // the pointers must not be used after those rows are cleared or cut.
    std::vector<t_postrow *> rows() const
    {
        std::vector<t_postrow *> out;
        if (t_rowref *all = jdataview_getallrows(dv)) {
            for (t_rowref *r = all; *r; ++r)
                out.push_back(static_cast<t_postrow *>(*r));
            sysmem_freeptr(all);
        }
        return out;
    }
    // The application's tick: the scheduler (the console's update clock)
    // as well as the queues.
    static void tick(int ms)
    {
        // The body runs at least once, even for 0 ms. Each pass polls the scheduler and then pumps
        // for 10 ms, so tick(50) makes about five passes.
        const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
        do {
            // No timer thread here: the scheduler takes the wall clock.
            double now = juce::Time::getMillisecondCounterHiRes();
            sched_takepoll(1, &now);
            WindowHarness::pump(10);
        } while (juce::Time::getMillisecondCounter() < end);
    }
    // Succeeds with n rows or more, so a test that needs an exact number checks the size as well.
    // The count is looked at before the clock, so rows that are already there cost no wait.
    bool waitForRows(size_t n, int ms = canvastest::waitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
        while (rows().size() < n) {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            tick(10);
        }
        return true;
    }
    // A point in row i (from 0) at x pixels from the table's left, in the
    // window's coordinates.
    juce::Point<float> rowPoint(long i, int x) const
    {
        // Aims at the middle of the row's height. With a header of 24 and rows of 16, row 2 is hit
        // at 24 + 32 + 8 = 64. Scrolling is not part of the sum, so the list has to be at its top
        // and the row in view.
        const double header = jdataview_getcolumnheaderheight(dv);
        const double height = jdataview_getheight(dv);
        const auto p = window->getLocalPoint(table, juce::Point<int>(x, int(header + height * i + height / 2)));
        return p.toFloat();
    }
    // Reads the row's background: fromRight counts back from the table's right edge, to keep clear
    // of the text. The result is 0xRRGGBB, as the tests compare it.
    long pixelInRow(long i, int fromRight)
    {
        // What is read is the real screen, so pending painting is forced out first and the pump
        // gives the display time to show it. Without both, the pixel could still be from the
        // picture before.
        if (auto *peer = window->getPeer())
            peer->performAnyPendingRepaintsNow();
        WindowHarness::pump(50);
        const auto p = window->localPointToGlobal(rowPoint(i, table->getWidth() - fromRight).toInt());
        return screenPixel(p.x, p.y);
    }
    // Feeds one mouse event to the native window. There is no separate press or release: the
    // button flag appearing in mods is the press, and its absence in the next event is the
    // release. step is the time in milliseconds since the previous event.
    void send(juce::Point<float> at, juce::ModifierKeys mods, juce::int64 step)
    {
        auto *peer = window->getPeer();
        ASSERT_NE(peer, nullptr);
        // Components also ask for the current modifiers globally, so these are set to match the
        // event and cleared afterwards; a leftover command key or button would change what the
        // next event or key press means.
        juce::ModifierKeys::currentModifiers = mods;
        clock += step;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               clock);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
    // A click on row i; a double click when asked.
    void click(long i, juce::ModifierKeys mods = {}, bool twice = false)
    {
        // Move, press, release. The first press comes 1010 ms after the previous event, so it
        // never pairs with an earlier click. For a double click the second press follows the first
        // by 10 + 30 + 10 = 50 ms, well within the double-click time.
        const auto at = rowPoint(i, 160);
        const auto down = mods.withFlags(juce::ModifierKeys::leftButtonModifier);
        for (int n = 0; n < (twice ? 2 : 1); ++n) {
            send(at, mods, n ? 30 : 1000);
            send(at, down, 10);
            send(at, mods, 10);
        }
        WindowHarness::pump(30);
    }
    // A click at a point of the table (its own coordinates).
    void clickTable(juce::Point<int> p)
    {
        // The same three events as a single click() but aimed at any point, such as a column
        // header. The long first step keeps it from counting as the second half of a double click.
        const auto at = window->getLocalPoint(table, p).toFloat();
        const auto down = juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier);
        send(at, {}, 1000);
        send(at, down, 10);
        send(at, {}, 10);
        WindowHarness::pump(30);
    }
    // Searches the table's components depth first, since the header is a child inside the list and
    // not something the data view hands out. Null when there is none.
    juce::TableHeaderComponent *header() const
    {
        std::function<juce::TableHeaderComponent *(juce::Component *)> find = [&](juce::Component *c) {
            if (auto *t = dynamic_cast<juce::TableHeaderComponent *>(c))
                return t;
            for (juce::Component *child : c->getChildren())
                if (auto *t = find(child))
                    return t;
            // The cast keeps the lambda's return type the same on all paths; a bare nullptr would
            // be deduced as another type and not compile.
            return static_cast<juce::TableHeaderComponent *>(nullptr);
        };
        return find(table);
    }
    // Dark pixels in the middle band of row i, between x0 and x1 of the table.
    int inkInRow(long i, int x0, int x1)
    {
        if (auto *peer = window->getPeer())
            peer->performAnyPendingRepaintsNow();
        WindowHarness::pump(50);
        // Seven pixel lines around the row's middle are scanned, and a pixel is dark when its red
        // part is below 100. The row backgrounds do not count: 0xf5f5f5 has red 245 and the error
        // tint 0xffbfbd has 255.
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int dy = -3; dy <= 3; ++dy) {
                const auto p = window->localPointToGlobal(rowPoint(i, x).toInt()) + juce::Point<int>(0, dy);
                n += ((screenPixel(p.x, p.y) >> 16) & 0xff) < 100 ? 1 : 0;
            }
        return n;
    }
    // Sends a menu command through the console's view. The tests see 1 for a command that was
    // carried out and -1 for one that was not handled.
    long command(const char *name) { return long(patcherview_command(view, K(name), 0, nullptr)); }
    // The text of a row's cell in the named column, as the data view gives it. The buffer starts
    // as an empty string, so a cell that writes nothing reads as empty.
    std::string text(t_postrow *r, const char *col) const
    {
        char buf[4096] = "";
        jdataview_getcelltext(dv, K(col), r, buf, sizeof buf);
        return buf;
    }
};

// Opens a patcher with two posters: a cwposter box, which hears its highlight, and a print object,
// whose name shows in the rows. The console itself is not shown here, because one test has to post
// before it exists.
struct KivWindowTest : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base class only returns from its own SetUp, so this one has to stop by
        // itself before it touches the display.
        if (IsSkipped())
            return;
        // The classes come before h.open, which makes a cwposter and a print box from them.
        registerObservers();
        print_initclass();
        loadbang_initclass();
        // These logs are globals and would otherwise carry entries over from an earlier test in
        // the same process.
        g_tinged.clear();
        g_inspected.clear();
        ASSERT_TRUE(h.open(patcherJson({BoxPlan{"p", 20, 20, 60, 30, "", "cwposter"},
                                        BoxPlan{"pr", 20, 80, 60, 22, R"("text":"print")", "newobj"}})));
        poster = h.box("p");
        printer = jbox_get_object(h.box("pr"));
        ASSERT_TRUE(poster && printer);
    }
    t_object *poster = nullptr;
    t_object *printer = nullptr;
    Console c;
};

TEST_F(KivWindowTest, PostsBecomeTintedNamedRowsAfterAPassEarlierOnesFirst)
{
    if (jkivwindow_current())
        GTEST_SKIP() << "needs a process without a console (ctest runs each test alone)";
    // An error first and a plain post second, so that the rows checked at the end differ in kind
    // as well as in position.
    object_error(printer, "before the window");
    object_post(printer, "also before");
    ASSERT_TRUE(c.show());
    ASSERT_TRUE(c.waitForRows(2));
    // Then one post every 50 ms: each is a row after the next pass.
    for (int i = 0; i < 6; ++i) {
        object_post(printer, "tick %d", i);
        Console::tick(50);
    }
    ASSERT_TRUE(c.waitForRows(8, 1000)) << c.rows().size();
    const std::vector<t_postrow *> rows = c.rows();
    ASSERT_EQ(rows.size(), 8u);
    const char *want[] = {"before the window", "also before", "tick 0", "tick 1",
                          "tick 2",            "tick 3",      "tick 4", "tick 5"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(c.text(rows[i], "message"), want[i]) << i;
        EXPECT_EQ(c.text(rows[i], "object"), "print") << i;
    }
    // The even error row, and a plain odd row, on the screen.
    EXPECT_EQ(c.pixelInRow(0, 20), 0xffbfbd);
    // The colours depend on the row's index and kind: row 0 is an error and tinted, row 1 is plain
    // and odd and therefore grey, row 2 is plain and even and therefore white.
    EXPECT_EQ(c.pixelInRow(1, 20), 0xf5f5f5);
    EXPECT_EQ(c.pixelInRow(2, 20), 0xffffff);
}

TEST_F(KivWindowTest, CopyClearAndClearAllThroughTheMenuCommands)
{
    ASSERT_TRUE(c.showEmpty());
    // Posts "5" to "10". Messages sort as text, so backwards "9" is on top, where sorting by
    // number would put "10"; by time "5" is first again.
    for (int i = 1; i <= 6; ++i)
        object_post(printer, "%d", i + 4);
    ASSERT_TRUE(c.waitForRows(6));
    // Sorted by message backwards, then by time again.
    jdataview_sort(c.dv, K("message"), 0);
    WindowHarness::pump(30);
    EXPECT_EQ(c.text(c.rows()[0], "message"), "9");
    EXPECT_EQ(c.command("sortbytime"), 1);
    WindowHarness::pump(30);
    EXPECT_EQ(c.text(c.rows()[0], "message"), "5");
    c.click(0);
    EXPECT_EQ(c.command("copy"), 1);
    // The handle starts empty and the clipboard call grows it. The text is taken with the returned
    // length, not up to a terminating zero. On the clipboard each row ends with a carriage return.
    t_handle h0 = sysmem_newhandle(0);
    t_ptr_size length = 0;
    ASSERT_EQ(systemclip_gettext(&length, h0), 0);
    EXPECT_EQ(std::string(*h0, length), "print: 5\r");
    sysmem_freehandle(h0);

    // The first and the fifth row, then "clr": exactly those go.
    c.click(4, juce::ModifierKeys::commandModifier);
    // Row 0 is still selected from the click before Copy, and the command key adds row 4. By time
    // the rows are 5, 6, 7, 8, 9, 10, so "5" and "9" go and 6, 7, 8, 10 are left.
    ASSERT_EQ(jdataview_selectedrowcountforview(c.dv, c.view), 2);
    EXPECT_EQ(c.command("clr"), 1);
    std::vector<std::string> left;
    for (t_postrow *r : c.rows())
        left.push_back(c.text(r, "message"));
    EXPECT_EQ(left, (std::vector<std::string>{"6", "7", "8", "10"}));
    // The viewer's own list must shrink too, not just what the table displays.
    EXPECT_EQ(linklist_getsize(c.x->viewer->rows), 4);

    // Cut: all of them onto the clipboard, and gone.
    EXPECT_EQ(c.command("selectall"), 1);
    EXPECT_EQ(jdataview_selectedrowcountforview(c.dv, c.view), 4);
    EXPECT_EQ(c.command("cut"), 1);
    t_handle h1 = sysmem_newhandle(0);
    ASSERT_EQ(systemclip_gettext(&length, h1), 0);
    EXPECT_EQ(std::string(*h1, length), "print: 6\rprint: 7\rprint: 8\rprint: 10\r");
    sysmem_freehandle(h1);
    EXPECT_TRUE(c.rows().empty());

    object_post(printer, "x");
    object_post(printer, "y");
    ASSERT_TRUE(c.waitForRows(2));
    EXPECT_EQ(c.command("kivclearall"), 1);
    EXPECT_TRUE(c.rows().empty());
    EXPECT_EQ(linklist_getsize(c.x->viewer->rows), 0);
    object_post(printer, "after");
    ASSERT_TRUE(c.waitForRows(1));
    EXPECT_EQ(c.rows()[0]->order, 0) << "orders count again from 0";
}

TEST_F(KivWindowTest, SavingWritesNameAndMessageLinesAndSaysWhenItCannot)
{
    ASSERT_TRUE(c.showEmpty());
    // Long enough to show that a saved message is written whole; it goes through
    // object_poststring, which takes the text as it is.
    const std::string longText(2000, 'k');
    object_post(printer, "first");
    post("no poster");
    object_poststring(printer, 0, 7, longText.c_str());
    ASSERT_TRUE(c.waitForRows(3));
    const std::string dir = kivtest::tempHome() + "/consolesave";
    kivtest::writeFile(dir + "/old.txt", "old");
    const short path = kivtest::pathIdOf(dir);
    // object_method takes untyped arguments, so the path id is widened to pointer size to be
    // passed. 0 is success.
    EXPECT_EQ(long(reinterpret_cast<t_ptr_int>(
                  object_method(&c.x->ob, K("saveto"), const_cast<char *>("out.txt"), reinterpret_cast<void *>(path)))),
              0);
    std::ifstream in(dir + "/out.txt", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    // A row with a poster is written as name, colon and message; one without has just its message.
    // Lines end with a newline here, unlike the carriage returns of Copy.
    EXPECT_EQ(got.str(), "print: first\nno poster\nprint: " + longText + "\n");

    // What the save dialog asks.
    t_fourcc type = 0;
    char ext[16] = "";
    long count = 0;
    t_fourcc *types = nullptr;
    object_method(&c.x->ob, K("getdeftype"), &type);
    object_method(&c.x->ob, K("getdefext"), ext);
    // The type list is allocated by the console and handed over, so it is freed below.
    object_method(&c.x->ob, K("gettypelist"), &count, &types);
    EXPECT_EQ(type, KIV_FOURCC('T', 'E', 'X', 'T'));
    EXPECT_STREQ(ext, ".txt");
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], KIV_FOURCC('T', 'E', 'X', 'T'));
    sysmem_freeptr(types);

    // No file can be made: an error, and the old file stays whole.
    std::filesystem::create_directories(dir + "/old.txt.saving");
    // A folder now occupies the name old.txt.saving, so a save that first writes there cannot open
    // its file and must fail before it touches old.txt. The capture starts only now, so it holds
    // what this attempt posts; kind 1 is an error.
    kivtest::PostCapture cap;
    object_method(&c.x->ob, K("saveto"), const_cast<char *>("old.txt"), reinterpret_cast<void *>(path));
    bool said = false;
    for (const auto &line : cap.lines())
        said = said || (line.kind == 1 && line.text.find("old.txt") != std::string::npos);
    EXPECT_TRUE(said) << cap.log();
    std::ifstream old(dir + "/old.txt");
    std::string oldText;
    std::getline(old, oldText);
    EXPECT_EQ(oldText, "old");
}

TEST_F(KivWindowTest, DoubleClickShowsThePosterAndTheInspectorCommandSendsItsBox)
{
    ASSERT_TRUE(c.showEmpty());
    object_post(poster, "look here");
    ASSERT_TRUE(c.waitForRows(1));
    // The posting patcher's window is closed first.
    object_method(h.view, K("invis"));
    WindowHarness::pump(50);
    // The double click has to do two things: show the closed patcher window again and highlight
    // the box, handing it the row's message.
    c.click(0, {}, true);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return !g_tinged.empty(); }));
    EXPECT_EQ(g_tinged, std::vector<std::string>{"look here"});
    EXPECT_TRUE(object_attr_getlong(jpatcher_get_firstview(h.patcher), K("visible")));

    // The console window is its own root: the poster's view is asked.
    c.click(0);
    long enabled = 0;
    // Asks, as a menu would, whether the command can be used now; with a row selected the answer
    // must not be null.
    EXPECT_NE(object_method(&c.x->ob, K("updatecommand"), K("dialog"), &enabled), nullptr);
    EXPECT_EQ(c.command("dialog"), 1);
    ASSERT_EQ(g_inspected.size(), 1u);
    EXPECT_EQ(g_inspected[0], std::vector<t_object *>{poster});
    t_atom *av = nullptr;
    long ac = 0;
    // With a null pointer and a count of 0 the attribute allocates the atoms itself, and they are
    // freed here after use.
    ASSERT_EQ(object_attr_getvalueof(&c.x->ob, K("selectedboxes"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(av), poster);
    sysmem_freeptr(av);
    EXPECT_EQ(c.command("reveal"), 1);
    // One entry from the double click and one from "reveal", so neither of them highlighted the
    // box twice.
    EXPECT_EQ(g_tinged.size(), 2u);
    // Nothing selected in the console's own window: not handled.
    jdataview_selectnone(c.dv);
    // With no row selected there is no box to inspect. The command is refused and no message
    // reaches the view, which is why the count stays at 1.
    EXPECT_EQ(c.command("dialog"), -1);
    EXPECT_EQ(g_inspected.size(), 1u);
}

TEST_F(KivWindowTest, ClosingKeepsPlaceAndWidthsAndTheFontSetsTheRowHeight)
{
    ASSERT_TRUE(c.showEmpty());
    // A width set in advance, to be found again in the saved column layout after the window is
    // closed.
    jcolumn_setwidth(jdataview_getnamedcolumn(c.dv, K("object")), 90);
    WindowHarness::pump(30);
    double r[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(c.view, K("rect"), 4, r), 4);
    // The console's window hides; its patcher and rows stay.
    object_method(c.view, K("wclose"));
    // The close does not have to be finished when the message returns, so the test waits until the
    // view says it is hidden before it looks at what was kept.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return !object_attr_getlong(c.view, K("visible")); }));
    ASSERT_NE(c.x->patcher, nullptr);
    // Closing sets this to 0 and showing the console again sets it to 1.
    EXPECT_EQ(g_kiv_startupwind, 0) << "closed by the user";
    t_rect d{};
    jpatcher_get_defrect(c.x->patcher, &d);
    EXPECT_EQ(d.x, r[0]);
    EXPECT_EQ(d.y, r[1]);
    EXPECT_EQ(d.width, r[2]);
    EXPECT_EQ(d.height, r[3]);
    long ac = 0;
    t_atom *av = nullptr;
    // The preference too, where the kiv object's class exists.
    if (preferences_getatoms("kivwindow_rect", &ac, &av) == 0) {
        // These checks run only if the preference could be read; without it the test relies on the
        // patcher's default rectangle alone.
        ASSERT_EQ(ac, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(atom_getfloat(av + i), r[i]) << i;
        sysmem_freeptr(av);
    }
    t_atom_long width = 0;
    ASSERT_NE(c.x->columnlayout, nullptr);
    EXPECT_EQ(dictionary_getlong(c.x->columnlayout, K("object"), &width), KERNEL_ERR_NONE);
    EXPECT_EQ(width, 90) << "kept for kivwindow.kivpref";

    // A fresh Console looks all its pointers up again instead of trusting those from before the
    // close.
    Console again;
    ASSERT_TRUE(again.show());
    EXPECT_EQ(g_kiv_startupwind, 1);
    EXPECT_TRUE(object_attr_getlong(again.view, K("visible")));
    double r2[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(again.view, K("rect"), 4, r2);
    EXPECT_EQ(r2[0], r[0]);
    EXPECT_EQ(r2[1], r[1]);

    jkivwindow_setfont(again.x, nullptr, 20);
    // The row height follows from the font's height, with the fraction cut off: a font height of
    // 23 would give 30.59 and so 30.
    EXPECT_EQ(jdataview_getheight(again.dv), long(jkivwindow_fontheight() * 1.33));
    EXPECT_GT(jdataview_getheight(again.dv), 20);
    EXPECT_EQ(jdataview_getfontsize(again.dv), 20);
    // The console outlives the test, so the large font is not left to later tests, which aim
    // clicks and read pixels by row height.
    jkivwindow_setfont(again.x, nullptr, 12);
}

TEST_F(KivWindowTest, InADrawerTheInspectorCommandWithNothingSelectedIsThePatchers)
{
    auto *controller = static_cast<t_object *>(object_attr_getobj(h.view, K("drawercontroller")));
    ASSERT_NE(controller, nullptr);
    // Puts the console into the patcher window's drawer instead of a window of its own. The
    // drawer's active view is then a view on the console, which the owner check below confirms.
    drawercontroller_kivwindow(controller, 1);
    auto *drawerView = static_cast<t_object *>(object_attr_getobj(controller, K("activeview")));
    ASSERT_NE(drawerView, nullptr);
    t_jkivwindow *x = jkivwindow_getinstance();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getobj(drawerView, K("owner")), &x->ob);
    // In a window of its own the console refuses this command when nothing is selected. In a
    // drawer it goes on to the patcher the drawer belongs to, which hears "inspector" with no
    // boxes.
    EXPECT_EQ(patcherview_command(drawerView, K("dialog"), 0, nullptr), 1);
    ASSERT_EQ(g_inspected.size(), 1u);
    EXPECT_TRUE(g_inspected[0].empty());
}

TEST_F(KivWindowTest, DroppedFilesOpenAsDocumentsAndTheFontPanelSetsTheFont)
{
    ASSERT_TRUE(c.showEmpty());
    // The patcher has a loadbang wired to "print dropped". Its row can appear only if the file was
    // really opened and loaded, so one row proves the whole way from the drop.
    const std::string file = kivtest::tempHome() + "/dropped_on_console.kivpat";
    kivtest::writeFile(file, R"({"patcher":{"fileversion":1,"rect":[300,300,200,100],"boxes":[)"
                             R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},)"
                             R"({"box":{"kivclass":"newobj","id":"p","text":"print dropped","patching_rect":[10,40,90,22]}}],)"
                             R"("lines":[{"patchline":{"source":["lb",0],"destination":["p",0]}}]}})");
    symbol *names[] = {K(""), K(file.c_str())};
    // The 2 is the number of names, passed as a pointer-sized value because the arguments are
    // untyped.
    object_method(&c.x->ob, K("dropfiles"), reinterpret_cast<void *>(2), names);
    ASSERT_TRUE(c.waitForRows(1));
    EXPECT_EQ(c.text(c.rows().back(), "object"), "dropped");
    EXPECT_EQ(c.text(c.rows().back(), "message"), "bang");

    // Two steps, in this order: the panel's choice is stored for the console first, and
    // "fontinfochanged" then makes the console take it over.
    fontpanel_clientwindow_setfontinfo(&c.x->ob, K("Liberation Mono"), 0, 18);
    object_method(&c.x->ob, K("fontinfochanged"));
    EXPECT_EQ(jdataview_getfontname(c.dv), K("Liberation Mono"));
    EXPECT_EQ(jdataview_getfontsize(c.dv), 18);
    jkivwindow_setfont(c.x, K("Arial"), 12);
}

TEST_F(KivWindowTest, TheOrderColumnShowsNumbersAndTheSelectionFollowsItsRowThroughASort)
{
    ASSERT_TRUE(c.showEmpty());
    // Posted in an order that is not alphabetical, so sorting by message moves the rows: c, a, b
    // becomes a, b, c.
    for (const char *m : {"c", "a", "b"})
        object_post(printer, "%s", m);
    ASSERT_TRUE(c.waitForRows(3));
    jcolumn_setvisible(jdataview_getnamedcolumn(c.dv, K("order")), 1);
    WindowHarness::pump(50);
    juce::TableHeaderComponent *header = c.header();
    ASSERT_NE(header, nullptr);
    // With the order column shown it takes index 0 and Message moves to index 2. While it is
    // hidden, Message is at index 1, as the next test expects.
    const juce::Rectangle<int> order = header->getColumnPosition(0);
    ASSERT_EQ(header->getColumnName(header->getColumnIdOfIndex(0, true)), "#");
    for (long i = 0; i < 3; ++i)
        EXPECT_GT(c.inkInRow(i, order.getX() + 2, order.getRight() - 2), 3) << "row " << i << " shows its number";

    // "c" selected, then the rows sorted by message through the header: the
    // selection goes with "c" to the bottom, and Copy copies "c".
    c.click(0);
    const juce::Rectangle<int> message = header->getColumnPosition(2);
    c.clickTable({message.getCentreX(), message.getCentreY()});
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return c.text(c.rows()[0], "message") == "a"; }));
    // The list ends with a null, so a null in second place shows that exactly one row is selected.
    // The caller frees the list.
    t_rowref *selected = jdataview_getselectedrowsforview(c.dv, c.view);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(c.text(static_cast<t_postrow *>(selected[0]), "message"), "c");
    EXPECT_EQ(selected[1], nullptr);
    sysmem_freeptr(selected);
    EXPECT_EQ(c.command("copy"), 1);
    t_handle clip = sysmem_newhandle(0);
    t_ptr_size length = 0;
    ASSERT_EQ(systemclip_gettext(&length, clip), 0);
    EXPECT_EQ(std::string(*clip, length), "print: c\r");
    sysmem_freehandle(clip);
    // Sorted by time again from the menu command: still "c".
    EXPECT_EQ(c.command("sortbytime"), 1);
    WindowHarness::pump(30);
    EXPECT_EQ(jdataview_selectedrowcountforview(c.dv, c.view), 1);
    EXPECT_EQ(c.command("copy"), 1);
    clip = sysmem_newhandle(0);
    ASSERT_EQ(systemclip_gettext(&length, clip), 0);
    EXPECT_EQ(std::string(*clip, length), "print: c\r");
    sysmem_freehandle(clip);
    // Hidden again for later tests in this process, since the console and its columns stay.
    jcolumn_setvisible(jdataview_getnamedcolumn(c.dv, K("order")), 0);
}

// The header's sort arrow names the order the rows are in: a click on
// "Message" puts it there; Sort by Time takes it off again, for the rows
// are then in the order of the hidden "#" column.
TEST_F(KivWindowTest, SortByTimeTakesTheSortArrowOffTheMessageHeader)
{
    ASSERT_TRUE(c.showEmpty());
    for (const char *m : {"c", "a", "b"})
        object_post(printer, "%s", m);
    ASSERT_TRUE(c.waitForRows(3));
    juce::TableHeaderComponent *header = c.header();
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->getColumnName(header->getColumnIdOfIndex(1, true)), "Message");
    const juce::Rectangle<int> message = header->getColumnPosition(1);
    // Dark pixels where the arrow sits: at the column's right, mid-height.
    auto arrowInk = [&] {
        // Counts dark pixels in a small box at the right of the header. With a height of 24 it is
        // 12 wide and reaches from y = 8 to 15. Painting is flushed first, because the real screen
        // is read.
        if (auto *peer = c.window->getPeer())
            peer->performAnyPendingRepaintsNow();
        WindowHarness::pump(30);
        const int h = message.getHeight();
        const int right = message.getRight() - 6;
        int n = 0;
        for (int x = right - h / 2; x < right; ++x)
            for (int y = h / 3; y < h - h / 3; ++y) {
                const auto p = header->localPointToGlobal(juce::Point<int>(x, y));
                n += ((screenPixel(p.x, p.y) >> 16) & 0xff) < 100 ? 1 : 0;
            }
        return n;
    };
    // The baseline: no letters reach into the box either, so any ink found later is the arrow's.
    ASSERT_EQ(arrowInk(), 0) << "no arrow before any sort";

    c.clickTable({message.getCentreX(), message.getCentreY()});
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return c.text(c.rows()[0], "message") == "a"; }));
    // Polled, because the rows can be in their new order before the header has been painted again.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return arrowInk() > 3; })) << "the arrow on Message";

    EXPECT_EQ(c.command("sortbytime"), 1);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return arrowInk() == 0; })) << "the arrow stayed on Message";
    // The header has to name the order column as the sorted one even though that column is hidden,
    // so no visible column carries the arrow.
    EXPECT_EQ(header->getSortColumnId(), jdataview_colname2id(c.dv, K("order")));
    EXPECT_TRUE(header->isSortedForwards());
    EXPECT_EQ(c.text(c.rows()[0], "message"), "c");
}

// Calls act once a component of type T shows on the desktop (from inside
// the modal loop of the dialog that shows it).
template <typename T>
class WhenShown : public juce::Timer {
public:
    // Must be made before the action that opens the dialog: a modal loop keeps the test's own code
    // from going on, but timers still run inside it. It looks every 20 ms.
    explicit WhenShown(std::function<void(T &)> a) : act(std::move(a)) { startTimer(20); }
    ~WhenShown() override { stopTimer(); }
    void timerCallback() override
    {
        // Never shown, or not closed by act: the dialog ends, not the run.
        if (++ticks > 500) {
            // Reached after more than 500 ticks, about 10 seconds. The timer keeps counting after
            // the component was seen, so a dialog that act failed to close is ended as well.
            stopTimer();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            return;
        }
        if (seen)
            return;
        auto &d = juce::Desktop::getInstance();
        for (int i = 0; i < d.getNumComponents(); ++i)
            if (auto *t = dynamic_cast<T *>(d.getComponent(i)); t && t->isShowing()) {
                // Set before act is called: act may pump messages, the timer then fires again
                // inside it, and without the mark act would be run a second time on the same
                // dialog.
                seen = true;
                act(*t);
                return;
            }
    }
    bool seen = false;

private:
    std::function<void(T &)> act;
    int ticks = 0;
};

// Depth first, starting with the component itself; returns the first of type T, or null when there
// is none below it.
template <typename T>
T *childOf(juce::Component *c)
{
    if (auto *t = dynamic_cast<T *>(c))
        return t;
    for (juce::Component *child : c->getChildren())
        if (T *t = childOf<T>(child))
            return t;
    return nullptr;
}

// The application's own menus, as the start-up installs them.
void installShippedMenus()
{
    static bool done = false;
    if (done)
        return;
    // Marked before the work, so the menus are set up once per process; if the interface file
    // fails to load, a later call does not try again.
    done = true;
    // The kiv object may already exist from another test, so it is made only when its symbol is
    // not bound to one. Loading comes before jmenu_startup, which starts the menus read from the
    // file.
    if (!K("kiv")->thing)
        m_obj_init();
    jsonreader_initclass();
    fileformat_init();
    if (fileformat_suffixtotype(K(".json")) == 0)
        fileformat_add(K(".json"), K("JSON"), 0, nullptr, nullptr);
    jmenu_init();
    const std::string folder = std::string(KIV_TEST_SOURCE_DIR) + "/resources/interfaces";
    ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", kivtest::pathIdOf(folder)), 0);
    jmenu_startup();
}

TEST_F(KivWindowTest, CtrlSInTheConsoleSavesItsRowsAsTextThroughTheSaveDialog)
{
    installShippedMenus();
    ASSERT_TRUE(c.showEmpty());
    // A patcher window has no rows to save: its Save stays off.
    long scratch = 0;
    EXPECT_EQ(long(t_ptr_int(object_method(h.view, K("updatecommand"), K("windsave"), &scratch))), 0);
    object_post(printer, "first");
    post("no poster");
    ASSERT_TRUE(c.waitForRows(2));
    const std::string file = kivtest::tempHome() + "/console rows.txt";
    // A file left by an earlier run would satisfy the wait below without any save.
    std::filesystem::remove(file);
    std::string verb;
    // Runs inside the save dialog's loop: it types the file name, then finds the button whose text
    // is the dialog's action verb and presses it.
    WhenShown<juce::FileChooserDialogBox> when([&](juce::FileChooserDialogBox &d) {
        auto *browser = childOf<juce::FileBrowserComponent>(&d);
        ASSERT_NE(browser, nullptr);
        verb = browser->getActionVerb().toStdString();
        browser->setFileName(juce::String::fromUTF8(file.c_str()));
        WindowHarness::pump(50);
        std::function<juce::TextButton *(juce::Component *)> ok = [&](juce::Component *x) -> juce::TextButton * {
            if (auto *b = dynamic_cast<juce::TextButton *>(x); b && b->getButtonText() == browser->getActionVerb())
                return b;
            for (juce::Component *child : x->getChildren())
                if (auto *b = ok(child))
                    return b;
            return nullptr;
        };
        ASSERT_NE(ok(&d), nullptr);
        // The click is delivered as a message later, so the dialog closes from its own loop after
        // this callback has returned.
        ok(&d)->triggerClick();
    });
    // Ctrl+S as the keyboard gives it to the console window.
    c.table->grabKeyboardFocus();
    c.window->getPeer()->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys::commandModifier, 's'));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return std::filesystem::exists(file); }));
    EXPECT_TRUE(when.seen) << "the save dialog";
    EXPECT_EQ(verb, "Save");
    std::ifstream in(file, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "print: first\nno poster\n");
}

// A click anywhere in a row selects it, in each of its cells: the pointer
// and the button through the X server, as a hand gives them.
TEST_F(KivWindowTest, AClickInAnyCellOfARowSelectsTheRow)
{
    if (!guitest::haveXdotool())
        GTEST_SKIP() << "no xdotool";
    ASSERT_TRUE(c.showEmpty());
    object_post(printer, "first");
    object_post(poster, "second");
    ASSERT_TRUE(c.waitForRows(2));
    // Every column shown, the order column too.
    jcolumn_setvisible(jdataview_getnamedcolumn(c.dv, K("order")), 1);
    WindowHarness::pump(50);
    juce::TableHeaderComponent *header = c.header();
    ASSERT_NE(header, nullptr);
    // The index of the selected row, or -1 when none or more than one is selected, so a click that
    // merely adds to the selection does not pass.
    auto selectedRow = [&] {
        long found = -1;
        if (t_rowref *selected = jdataview_getselectedrowsforview(c.dv, c.view)) {
            const std::vector<t_postrow *> rows = c.rows();
            for (long i = 0; selected[0] && selected[1] == nullptr && i < long(rows.size()); ++i)
                if (rows[size_t(i)] == selected[0])
                    found = i;
            sysmem_freeptr(selected);
        }
        return found;
    };
    ASSERT_EQ(header->getNumColumns(true), 3);
    long clicks = 0; // each click goes to the row not selected
    for (int index = 0; index < header->getNumColumns(true); ++index) {
        const juce::Rectangle<int> cell = header->getColumnPosition(index);
        SCOPED_TRACE(header->getColumnName(header->getColumnIdOfIndex(index, true)).toStdString());
        // Its left edge, middle and right edge (short of the scroll bar).
        const int xs[] = {cell.getX() + 2, cell.getCentreX(), std::min(cell.getRight(), c.table->getWidth() - 20) - 3};
        for (size_t i = 0; i < std::size(xs); ++i) {
            // The rows alternate 1, 0, 1 and so on over the nine clicks, so the selection must
            // change each time. Clicking the same row again would pass on the old selection even
            // if the cell ignored the click.
            const long row = ++clicks % 2;
            SCOPED_TRACE(xs[i]);
            const auto at = c.window->localPointToGlobal(c.rowPoint(row, xs[i]).toInt());
            // With --sync the pointer has arrived before the button is pressed; otherwise the
            // click could land at the previous place.
            ASSERT_TRUE(guitest::xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y),
                                          "click", "1"}));
            EXPECT_TRUE(WindowHarness::pumpUntil([&] { return selectedRow() == row; }))
                << "selected: " << selectedRow();
        }
    }
}

// A subpatcher on a tab of its parent's window, holding a poster.
const char *kTabbed = R"({"patcher":{"fileversion":1,"rect":[100,100,320,220],"showrootpatcherontab":1,"boxes":[)"
                      R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p two","patching_rect":[90,10,50,20],)"
                      R"("patcher":{"fileversion":1,"rect":[0,0,200,150],"showontab":1,"boxes":[)"
                      R"({"box":{"kivclass":"cwposter","id":"q","patching_rect":[20,20,60,30]}}],"lines":[]}}})"
                      R"(],"lines":[]}})";

TEST_F(KivWindowTest, DoubleClickingARowFromATabbedSubpatcherBringsItsTabForward)
{
    ASSERT_TRUE(c.showEmpty());
    WindowHarness tabbed;
    ASSERT_TRUE(tabbed.open(kTabbed));
    juce::Component *fc = nullptr;
    object_method(tabbed.view, K("getframecomponent"), &fc);
    auto *frame = dynamic_cast<kiv::PatcherFrameComponent *>(fc);
    ASSERT_NE(frame, nullptr);
    kiv::PatcherTabbedComponent *tabs = frame->getTabBar();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getNumTabs(), 2);
    // The subpatcher's tab must not be in front yet, or the check after the double click would
    // show nothing.
    ASSERT_EQ(tabs->getCurrentTabPatcherview(), tabbed.view) << "the root's tab first";
    long index = 0;
    auto *sub = static_cast<t_object *>(object_subpatcher(jbox_get_object(tabbed.box("obj-1")), &index, nullptr));
    ASSERT_NE(sub, nullptr);
    // The subpatcher has a single box, the cwposter, so the first object is the one that posts.
    t_object *inner = jbox_get_object(jpatcher_get_firstobject(sub));
    ASSERT_NE(inner, nullptr);
    object_post(inner, "from the tab");
    ASSERT_TRUE(c.waitForRows(1));

    c.click(0, {}, true);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return !g_tinged.empty(); }));
    t_object *shown = tabs->getCurrentTabPatcherview();
    EXPECT_EQ(patcherview_get_patcher(shown), sub) << "the subpatcher's tab is in front";
    juce::Component *canvas = nullptr;
    // Asks the view now in front for its canvas, to see the highlight itself and not just that the
    // box was told of it.
    object_method(shown, K("patchercomponent"), &canvas);
    auto *pc = dynamic_cast<kiv::PatcherComponent *>(canvas);
    ASSERT_NE(pc, nullptr);
    ASSERT_NE(pc->getCurrentTinge(), nullptr);
    // isShowing is true only when the component and all its parents are visible, so a highlight on
    // a tab that stayed behind would fail here.
    EXPECT_TRUE(pc->getCurrentTinge()->isShowing()) << "the highlight is seen";
}

} // namespace

} // namespace KIV_TEST_UNIT
