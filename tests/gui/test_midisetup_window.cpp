// The MIDI Setup window on a real desktop, opened by the MIDI system's setup
// request: its rows are the ports (the virtual driver's, ALSA's where the
// sequencer exists), its cells are clicked through the window's peer, and
// what they change is heard by MIDI objects.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "menu_picker.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/DataTableCells.h"
#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/dataview/midisetup.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/jwind_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/inout.h"
#include "kiv/jdataview.h"
#include "kiv/jm.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/kivobject.h"
#include "kiv/midiobj.h"
#include "kiv/midisys.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/symbol.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "kivtest.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;
using windowtest::WindowTest;

symbol *S(const char *s) { return gensym(s); }

// What a MIDI object sends out of its left outlet.
struct Rec {
    t_object ob;
    std::vector<long> *got;
};
t_class *s_recClass = nullptr;
void rec_int(Rec *x, t_atom_long n) { x->got->push_back(long(n)); }

// The popup menu a cell opens: the item with the given text is picked by its
// own press action, as a click on it does (the pointer is not used).
struct MenuPicker : guitest::MenuPicker {
    explicit MenuPicker(juce::String pick_) : guitest::MenuPicker(std::move(pick_), true) {}
};

struct MidiSetupWindow : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        sysmidi_init();
        sysmidi_openports();
        if (!scheduler_getglobal(0))
            sched_init();
        midiin_initclass();
        if (!s_recClass) {
            t_class *c = class_new("kivtest_midisetuprec", nullptr, nullptr, sizeof(Rec), nullptr, 0);
            class_addmethod(c, as_method(rec_int), "int", A_LONG, 0);
            class_register(CLASS_NOBOX, c);
            s_recClass = c;
        }
    }
    void TearDown() override
    {
        for (t_object *o : made)
            object_free(o);
        // The harness frees the window's patcher, and its controller goes with it.
        if (t_object *p = kiv::midisetup::windowPatcher())
            h.patcher = p;
        WindowTest::TearDown();
        if (sysmidi_getinstance()) {
            object_method(sysmidi_getinstance(), S("autosetup"));
            for (const char *dir : {"in", "out"})
                if (t_sysmidi_port *p = sysmidi_nametoport(S("virtual2"), std::string(dir) == "in"))
                    p->p_enabled = 1;
        }
    }

    // Opens the window as the MIDI system does (or through the system
    // object's deferred "open") and lets the harness hold it.
    bool open(bool byMessage = false)
    {
        if (byMessage)
            object_method(sysmidi_getinstance(), S("open"));
        else
            sysmidi_setup();
        if (!WindowHarness::pumpUntil([] {
                t_object *p = kiv::midisetup::windowPatcher();
                t_object *v = p ? jpatcher_get_firstview(p) : nullptr;
                auto *w = v ? windowtest::windowOf(v) : nullptr;
                return w && w->isShowing();
            }))
            return false;
        h.patcher = kiv::midisetup::windowPatcher();
        h.view = jpatcher_get_firstview(h.patcher);
        h.window = windowtest::windowOf(h.view);
        h.window->toFront(true);
        // A menu opened before the window has the focus closes at once.
        if (!WindowHarness::pumpUntil(
                [this] { return juce::Process::isForegroundProcess() && h.window->isActiveWindow(); }))
            return false;
        h.flushPaint();
        dv = kiv::midisetup::viewerDataView();
        juce::Component *c = nullptr;
        object_method(h.view, S("getcontainedcomponent"), kiv::midisetup::viewerBox(), &c);
        auto *dvc = dynamic_cast<kiv::DataViewComponent *>(c);
        list = dvc ? dvc->getList() : nullptr;
        return dv && list;
    }

    std::string text(const char *col, t_rowref rr)
    {
        char buf[64] = "";
        jdataview_getcelltext(dv, S(col), rr, buf, sizeof buf);
        return buf;
    }
    std::vector<t_rowref> rows()
    {
        std::vector<t_rowref> out;
        t_jdv_section *s = jdataview_getnthsection(dv, 0);
        for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i)
            out.push_back(jdataview_id2row(dv, s, i));
        return out;
    }
    t_rowref row(const char *kind, const char *name)
    {
        for (t_rowref rr : rows())
            if (text("kind", rr) == kind && text("name", rr) == name)
                return rr;
        return nullptr;
    }
    // A cell's rectangle in the list's coordinates.
    juce::Rectangle<int> cellRect(t_rowref rr, const char *col)
    {
        t_jdv_section *section = nullptr;
        const long index = jdataview_row2id(dv, rr, &section);
        return list->getSectionCellPosition(section, int(jdataview_colname2id(dv, S(col))), int(index), true);
    }
    juce::Component *cell(t_rowref rr, const char *col)
    {
        t_jdv_section *section = nullptr;
        const long index = jdataview_row2id(dv, rr, &section);
        return list->getSectionCellComponent(section, int(jdataview_colname2id(dv, S(col))), int(index));
    }
    void clickCell(t_rowref rr, const char *col)
    {
        const auto at = h.window->getLocalPoint(list, cellRect(rr, col).getCentre()).toFloat();
        h.sendAtWindow(at, {});
        h.sendAtWindow(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        h.sendAtWindow(at, {});
        WindowHarness::pump(50);
    }
    long menuIndex(t_rowref rr, const char *col)
    {
        auto *m = dynamic_cast<kiv::MenuCustomComponent *>(cell(rr, col));
        return m ? m->getCurrentIndex() : -1;
    }
    // The background at the right end of a row's name cell, on the screen.
    long rowPixel(t_rowref rr)
    {
        const auto r = cellRect(rr, "name");
        const auto at = list->localPointToGlobal(juce::Point<int>(r.getRight() - 8, r.getCentreY()));
        return screenPixel(at.x, at.y);
    }

    // A MIDI object of the class and argument, its left outlet recorded.
    std::vector<long> *listen(const char *cls, const char *port)
    {
        t_atom a;
        atom_setsym(&a, S(port));
        auto *x = static_cast<t_object *>(object_new_typed(CLASS_BOX, S(cls), 1, &a));
        if (!x)
            return nullptr;
        auto *r = static_cast<Rec *>(object_alloc(s_recClass));
        r->got = &heard.emplace_back();
        outlet_add(outlet_nth(x, 0), r);
        made.insert(made.begin(), x);
        made.push_back(&r->ob);
        return r->got;
    }
    // Sends a note out of the output port and polls the scheduler a while.
    static void noteThrough(const char *outport, int ms)
    {
        sysmidi_sendbytes(sysmidi_nametoport(S(outport), 0), 3, 0x90, 60, 100);
        const auto end = juce::Time::getMillisecondCounter() + juce::uint32(ms);
        while (juce::Time::getMillisecondCounter() < end) {
            sched_poll(1);
            WindowHarness::pump(10);
        }
    }

    t_object *dv = nullptr;
    kiv::HierarchicalTableListBox *list = nullptr;
    std::vector<t_object *> made;
    std::list<std::vector<long>> heard;
};

bool near(long rgb, int r, int g, int b)
{
    return std::abs(((rgb >> 16) & 255) - r) <= 2 && std::abs(((rgb >> 8) & 255) - g) <= 2 &&
           std::abs((rgb & 255) - b) <= 2;
}

TEST_F(MidiSetupWindow, ListsThePortsAndItsAbbrevMenuRoutesAPortToMidiinC)
{
    ASSERT_TRUE(open());
    EXPECT_EQ(object_attr_getsym(h.patcher, S("title")), S("MIDI Setup"));
    const long nin = sysmidi_numinports(), nout = sysmidi_numoutports();
    const std::vector<t_rowref> all = rows();
    ASSERT_EQ(long(all.size()), nin + nout) << "every port, ALSA's where the sequencer exists";
    ASSERT_GE(nin, 2);
    ASSERT_GE(nout, 2);
    // Striped by direction: the inputs' yellows, then the outputs' blues.
    const long in0 = rowPixel(all[0]), in1 = rowPixel(all[1]);
    const long out0 = rowPixel(all[size_t(nin)]), out1 = rowPixel(all[size_t(nin + 1)]);
    EXPECT_TRUE((near(in0, 245, 247, 213) && near(in1, 252, 252, 224)) ||
                (near(in1, 245, 247, 213) && near(in0, 252, 252, 224)))
        << std::hex << in0 << " " << in1;
    EXPECT_TRUE((near(out0, 230, 242, 239) && near(out1, 238, 255, 255)) ||
                (near(out1, 230, 242, 239) && near(out0, 238, 255, 255)))
        << std::hex << out0 << " " << out1;

    // "c" chosen in the input virtual2's Abbrev menu, through its cell.
    t_rowref v2 = row("input", "virtual2");
    ASSERT_NE(v2, nullptr);
    {
        // The GUI library closes a menu at once while no window of the
        // application has the focus.
        ASSERT_TRUE(WindowHarness::pumpUntil(
            [this] { return juce::Process::isForegroundProcess() && h.window->isActiveWindow(); }))
            << "the window never has the focus";
        MenuPicker picker("c");
        clickCell(v2, "abbrev");
        ASSERT_TRUE(picker.seen) << "the menu closed before it showed";
        EXPECT_EQ(picker.items.size(), 27);
        EXPECT_EQ(picker.items[0], "_");
        EXPECT_EQ(picker.tickedItem, "b") << "the current letter is ticked";
    }
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return sysmidi_nametoport(S("virtual2"), 1)->p_abbrev == 3; }));
    EXPECT_EQ(text("abbrev", v2), "c");
    EXPECT_EQ(menuIndex(v2, "abbrev"), 3) << "the cell shows it";

    std::vector<long> *got = listen("midiin", "c");
    ASSERT_NE(got, nullptr);
    noteThrough("virtual2", 200);
    EXPECT_EQ(*got, (std::vector<long>{144, 60, 100})) << "[midiin c] hears virtual2";

    // Switched off in its "On" cell, the port delivers nothing; on again, it does.
    got->clear();
    clickCell(v2, "enable");
    EXPECT_EQ(sysmidi_nametoport(S("virtual2"), 1)->p_enabled, 0);
    noteThrough("virtual2", 200);
    EXPECT_TRUE(got->empty());
    clickCell(v2, "enable");
    EXPECT_EQ(sysmidi_nametoport(S("virtual2"), 1)->p_enabled, 1);
    noteThrough("virtual2", 200);
    EXPECT_EQ(*got, (std::vector<long>{144, 60, 100}));
}

TEST_F(MidiSetupWindow, AutosetupRedrawsTheOpenWindow)
{
    ASSERT_TRUE(open());
    t_rowref v2 = row("input", "virtual2");
    ASSERT_NE(v2, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return menuIndex(v2, "abbrev") == 2; }));
    // Changed behind the window (as a settings file does), then shown on request.
    sysmidi_nametoport(S("virtual2"), 1)->p_abbrev = 7;
    sysmidi_nametoport(S("virtual2"), 1)->p_offset = 64;
    midisetup_invalidate();
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return menuIndex(v2, "abbrev") == 7; }));
    EXPECT_EQ(menuIndex(v2, "offset"), 4);

    object_method(sysmidi_getinstance(), S("autosetup"));
    const long index = sysmidi_porttoindex(sysmidi_nametoport(S("virtual2"), 1), 1);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return menuIndex(v2, "abbrev") == index + 1; }));
    EXPECT_EQ(menuIndex(v2, "offset"), index);
}

TEST_F(MidiSetupWindow, APortDeletedWhileListedLeavesTheWindowSafe)
{
    t_atom av[2];
    atom_setsym(av, S("kivtestdyn"));
    atom_setsym(av + 1, S("virtual"));
    object_method_typed(sysmidi_getinstance(), S("createinport"), 2, av, nullptr);
    ASSERT_NE(sysmidi_nametoport(S("kivtestdyn"), 1), nullptr);
    ASSERT_TRUE(open());
    t_rowref in = row("input", "kivtestdyn"), out = row("output", "kivtestdyn");
    ASSERT_TRUE(in && out);
    std::vector<long> *got = listen("midiin", "kivtestdyn");
    ASSERT_NE(got, nullptr);
    noteThrough("kivtestdyn", 100);
    EXPECT_EQ(got->size(), 3u);

    object_method_typed(sysmidi_getinstance(), S("deleteinport"), 1, av, nullptr);
    object_method_typed(sysmidi_getinstance(), S("deleteoutport"), 1, av, nullptr);
    ASSERT_EQ(sysmidi_nametoport(S("kivtestdyn"), 1), nullptr);
    // The rows stay until the window is opened again; painting and editing them is safe.
    list->repaint();
    h.flushPaint();
    EXPECT_EQ(text("name", in), "kivtestdyn");
    clickCell(in, "enable");
    clickCell(out, "enable");
    midisetup_invalidate();
    WindowHarness::pump(100);
    h.flushPaint();

    object_free(h.patcher);
    h.patcher = nullptr;
    WindowHarness::pump(50);
    ASSERT_EQ(kiv::midisetup::windowPatcher(), nullptr);
    ASSERT_TRUE(open());
    EXPECT_EQ(row("input", "kivtestdyn"), nullptr);
}

// The application's own menus, as the start-up installs them.
void installShippedMenus()
{
    if (!S("kiv")->thing)
        m_obj_init();
    jsonreader_initclass();
    fileformat_init();
    if (fileformat_suffixtotype(S(".json")) == 0)
        fileformat_add(S(".json"), S("JSON"), 0, nullptr, nullptr);
    jmenu_init();
    const std::string folder = std::string(KIV_TEST_SOURCE_DIR) + "/resources/interfaces";
    ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", kivtest::pathIdOf(folder)), 0);
    jmenu_startup();
}

// The titles a window's menu bar shows, left to right, each wholly inside
// the bar.
std::vector<std::string> shownTitles(juce::Component &bar)
{
    std::vector<std::string> out;
    for (juce::Component *title : bar.getChildren()) {
        auto *handler = title->getAccessibilityHandler();
        if (!handler || !title->isVisible())
            continue;
        if (title->getRight() > bar.getWidth() || title->getX() < 0)
            out.push_back("(cut) " + handler->getTitle().toStdString());
        else
            out.push_back(handler->getTitle().toStdString());
    }
    return out;
}

// Opened the first time, the window is as wide as its menu bar needs to
// show every title, Help included: none goes under the overflow title. The
// bar here has one menu more than the application's.
TEST_F(MidiSetupWindow, OpensWideEnoughForEveryTitleOfItsMenuBar)
{
    installShippedMenus();
    t_jm *more = jm_new(0, "Scripts and Tools");
    jm_appenditem(more, "Run Script");
    jm_insertmenu(more, 0);
    kiv::KivMenuModel *model = kiv::jm::installed();
    ASSERT_NE(model, nullptr);
    const juce::StringArray names = model->getMenuBarNames();
    ASSERT_TRUE(names.contains("Help"));
    std::vector<std::string> all;
    for (const juce::String &n : names)
        all.push_back(n.toStdString());

    ASSERT_TRUE(open());
    juce::Component *bar = h.window->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return shownTitles(*bar) == all; }))
        << "the bar is " << bar->getWidth() << " wide and shows " << ::testing::PrintToString(shownTitles(*bar));
    EXPECT_GE(bar->getWidth(), kiv::KivMenuBarComponent::widthForAllTitles(*model));
    jm_delete(more);
}

TEST_F(MidiSetupWindow, ClosingAndReopeningKeepsThePlace)
{
    ASSERT_TRUE(open());
    const double want[4] = {140, 120, 460, 330};
    object_attr_setdouble_array(h.view, S("rect"), 4, want);
    WindowHarness::pump(100);
    double was[4] = {};
    object_attr_getdouble_array(h.view, S("rect"), 4, was);
    // As the close button does: the view hides, then its patcher goes.
    object_method(h.view, S("close"));
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return kiv::midisetup::windowPatcher() == nullptr; }));
    h.patcher = nullptr;

    ASSERT_TRUE(open(true));
    double now[4] = {};
    object_attr_getdouble_array(h.view, S("rect"), 4, now);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(now[i], was[i]) << i;
    EXPECT_EQ(was[2], 460);
}

} // namespace

} // namespace KIV_TEST_UNIT
