// An inspector window driven through its peer's mouse events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "menu_picker.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/DataTableCells.h"
#include "jpatcherlib/dataview/DataViewComponent.h"
#include "jpatcherlib/dataview/SectionedTableListBox.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/colorpanel.h"
#include "kiv/fontpanel.h"
#include "kiv/inout.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "system/cocoa_utils_colour_private.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;
using windowtest::WindowTest;

symbol *S(const char *s) { return gensym(s); }

// Class of the boxes under test (1 inlet, 1 outlet).
struct Probe {
    t_object ob;
};

// Built once, on the first call, through the function-local static. Registering it in CLASS_BOX
// lets the boxes' text "inspcells_probe" resolve to it, so this has to run before a patcher naming
// it is opened; SetUp does that.
t_class *probeClass()
{
    static t_class *c = [] {
        t_class *k = class_new("inspcells_probe", as_method(+[](t_symbol *, long, t_atom *) -> void * {
                                   // Asking for the class from inside its own constructor is fine
                                   // because the constructor runs when a box is made, after the
                                   // static has been set. Calling it while the static is still
                                   // being built would re-enter the initialisation.
                                   auto *x = static_cast<t_object *>(object_alloc(probeClass()));
                                   if (x)
                                       outlet_new(x, nullptr);
                                   return x;
                               }),
                               nullptr, sizeof(Probe), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(+[](t_object *, long) {}), "int", A_LONG, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// Answers "getinspector" once an edit ends, as a patcher would.
struct Owner {
    // The object header has to come first: the struct is allocated by object_alloc and handed
    // around as a t_object pointer.
    t_object ob;
    // Borrowed, not owned. closeInspector sets it to null before the inspector's patcher is freed.
    t_jinspector *insp;
};

// Registered in CLASS_NOBOX because the owner is an object made directly by inspect, not a box.
// Its "getinspector" hands back the stored pointer as it is, null included, and its "notify"
// ignores what it hears.
t_class *ownerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("inspcells_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, as_method(+[](Owner *x) -> void * { return x->insp; }), "getinspector", A_CANT, 0);
        class_addmethod(k, as_method(+[](Owner *, symbol *, symbol *, void *, void *) {}), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Picks by label through the accessibility action, wherever the pointer is.
struct MenuPicker : guitest::MenuPicker {
    explicit MenuPicker(juce::String pick_) : guitest::MenuPicker(std::move(pick_), true) {}
};

// Turns an attribute's value into one string that a test can compare: atoms joined by single
// spaces, symbols by name, numbers through %g. Four atoms 0.2, 0.4, 0.6, 1 become "0.2 0.4 0.6 1",
// and a long 17 becomes "17". If the attribute can't be read the result is an empty string.
std::string valueText(t_object *o, const char *name)
{
    long ac = 0;
    // Starts null so that the getter allocates the atoms; they are then this function's to free.
    t_atom *av = nullptr;
    std::string out;
    if (object_attr_getvalueof(o, S(name), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i) {
            char num[32] = "";
            if (atom_gettype(av + i) != A_SYM)
                std::snprintf(num, sizeof num, "%g", atom_getfloat(av + i));
            out += (i ? " " : "") + std::string(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->name : num);
        }
    if (av)
        sysmem_freeptr(av);
    return out;
}

// Compares the three colour bytes one by one with a tolerance of 2 each, so small rounding in
// drawing does not fail a test. Against 0x336699, 0x356799 passes (off by 2, 1 and 0) while
// 0x366699 fails (red is off by 3). Bits above the low 24 are ignored.
bool near(long rgb, long want)
{
    for (int shift : {0, 8, 16})
        if (std::abs(((rgb >> shift) & 255) - ((want >> shift) & 255)) > 2)
            return false;
    return true;
}

// A test calls openTargets once, then inspect for the boxes it wants, valueCell to find an
// attribute's cell, and click or pickFromMenu to edit it. The edits change the boxes in the
// harness's patcher, so the tests check undo on that patcher's controller. closeInspector must run
// before inspect is called again, since inspect overwrites the owned pointers without freeing
// them.
struct InspectorCellsScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        // Saved after the skip test, since TearDown puts it back under the same condition.
        pointer = juce::Desktop::getMousePosition();
        windowtest::startOnce();
        jinspector_initclass();
        probeClass();
        fontpanel_addrecent(S("Liberation Serif"));
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave the colour panel showing; it is hidden
        // here so that it does not cover the next test's window.
        if (auto *w = kiv::colourglue::panelWindow())
            w->setVisible(false);
        // Works whether or not an inspector was opened, because each pointer it frees is checked
        // first.
        closeInspector();
        // The display is shared with the tests that follow.
        if (!IsSkipped())
            juce::Desktop::setMousePosition(pointer);
        WindowTest::TearDown();
    }

    // a, b and c, each filled differently.
    void openTargets()
    {
        const std::string obj = R"("text":"inspcells_probe")";
        ASSERT_TRUE(h.open(windowtest::patcherJson({{"a", 20, 20, 160, 22, obj, "newobj"},
                                                    {"b", 20, 80, 160, 22, obj, "newobj"},
                                                    {"c", 20, 140, 160, 22, obj, "newobj"}})));
        controller = jpatcher_get_controller(h.patcher);
        ASSERT_NE(controller, nullptr);
        // The undo history has to start empty, or a later "can undo" would say nothing about the
        // edit under test.
        ASSERT_FALSE(jpatchercontroller_canundo(controller));
    }

    // Frees what inspect made and can be called twice, since each freed pointer is set to null.
    // The members view, window and list are not reset: they are stale from here until the next
    // inspect.
    void closeInspector()
    {
        // Done before the patcher goes, so that a "getinspector" sent while it is being torn down
        // gets null and not an inspector that is half gone.
        if (owner)
            owner->insp = nullptr;
        if (inspPatcher)
            object_free(inspPatcher);
        inspPatcher = nullptr;
        // Just forgotten here, with no free of its own: the inspector is a box in the patcher
        // freed above.
        insp = nullptr;
        if (owner)
            object_free(owner);
        owner = nullptr;
        // Freed last because the inspector was given this list; it has to outlive the inspector's
        // patcher.
        if (targets)
            objectlist_free(targets);
        targets = nullptr;
    }

    // Edits land in the boxes' patcher controller.
    void inspect(std::vector<t_object *> boxes)
    {
        targets = objectlist_new(long(boxes.size()), boxes.data());
        const t_rect r{560, 40, 520, 600};
        inspPatcher = inspector_makepatcher(nullptr, &r, nullptr);
        ASSERT_NE(inspPatcher, nullptr);
        owner = static_cast<Owner *>(object_alloc(ownerClass()));
        insp = inspector_makeinspector(&owner->ob, inspPatcher, targets, nullptr, 1, 0, 0, 0, 0);
        ASSERT_NE(insp, nullptr);
        owner->insp = insp;
        object_method(inspPatcher, S("vis"));
        view = jpatcher_get_firstview(inspPatcher);
        window = windowtest::windowOf(view);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return window->isShowing(); }));
        window->toFront(true);
        // Without the focus a popup closes as soon as it opens.
        WindowHarness::pumpUntil([&] { return juce::Process::isForegroundProcess() && window->isActiveWindow(); });
        // The view hands back the JUCE component that stands for the inspector's box. If there is
        // none, c stays null, the cast gives null and the assertion below stops the helper.
        juce::Component *c = nullptr;
        object_method(view, S("getcontainedcomponent"), &insp->box.b_ob, &c);
        auto *dvc = dynamic_cast<kiv::DataViewComponent *>(c);
        ASSERT_NE(dvc, nullptr);
        list = dvc->getList();
        ASSERT_NE(list, nullptr);
    }

    // The "value" cell of attribute `name`, filtered so that it is on screen.
    juce::Component *valueCell(const char *name)
    {
        // Narrowing the rows to the attribute's name brings its cell into the visible part of the
        // list without any scrolling.
        jinspector_setfilter(insp, S(name));
        jinspector_selectview(insp, 3);
        t_attreditor *ed = jinspector_geteditor(insp, S(name));
        if (!ed)
            return nullptr;
        juce::Component *cell = nullptr;
        // The row and its cell are looked up afresh on each try, because the list may still be
        // building its cells after the filter changed. A null section means the row is not placed
        // yet, so no cell is asked for.
        WindowHarness::pumpUntil([&] {
            t_jdv_section *section = nullptr;
            const long index = jdataview_row2id(insp->dv, ed, &section);
            cell = section ? list->getSectionCellComponent(section, int(jdataview_colname2id(insp->dv, S("value"))),
                                                           int(index))
                           : nullptr;
            return cell && cell->isShowing();
        });
        // After a timeout this is the last answer found, which can be null; callers assert on it
        // before use.
        return cell;
    }

    // The pointer itself goes there first: the server reports crossings where
    // it really is, which an open menu takes as the button let go elsewhere.
    void click(juce::Component *cell, juce::Point<int> at)
    {
        // Two coordinate systems are needed for one point: the peer takes events relative to the
        // window, while the real pointer is moved in screen coordinates.
        const auto p = window->getLocalPoint(cell, at).toFloat();
        auto *peer = window->getPeer();
        const auto screen = cell->localPointToGlobal(at);
        juce::Desktop::setMousePosition(screen);
        // Waits until JUCE itself has the pointer over the cell or one of its children, so the
        // sent events and the real pointer agree on the target.
        ASSERT_TRUE(WindowHarness::pumpUntil([&] {
            auto *under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
            return juce::Desktop::getMousePosition() == screen && (under == cell || cell->isParentOf(under));
        }));
        const auto down = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        // A hover, a press and a release at the same point. Each takes a time stamp 50 ms after
        // the one before, so event times keep rising from click to click.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, {},
                               juce::MouseInputSource::defaultPressure, 0.0f, clock += 50);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, down,
                               juce::MouseInputSource::defaultPressure, 0.0f, clock += 50);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, {},
                               juce::MouseInputSource::defaultPressure, 0.0f, clock += 50);
        WindowHarness::pump(50);
    }

    // One click opens the menu.
    bool pickFromMenu(juce::Component *cell, const char *item)
    {
        // Created before the click, so that it is already waiting when the menu opens.
        MenuPicker picker(item);
        click(cell, cell->getLocalBounds().getCentre());
        if (!WindowHarness::pumpUntil([&] { return picker.seen; }))
            return false;
        // Gives the chosen item time to reach the cell before the caller reads the attribute.
        WindowHarness::pump(200);
        lastItems = picker.items;
        // True means that the menu offered the item. Whether the choice took effect is for the
        // caller to check from the attribute's value.
        return picker.items.contains(item);
    }

    t_object *controller = nullptr;
    t_objectlist *targets = nullptr;
    t_object *inspPatcher = nullptr, *view = nullptr;
    t_jinspector *insp = nullptr;
    Owner *owner = nullptr;
    kiv::KivTopLevelWindow *window = nullptr;
    kiv::HierarchicalTableListBox *list = nullptr;
    // Read from the real time once, then advanced by click alone.
    juce::int64 clock = juce::Time::currentTimeMillis();
    juce::StringArray lastItems; // of the last popup
    juce::Point<int> pointer;    // where the test found it
};

// Each case opens a fresh inspector, edits one cell and then takes the edit back, so the following
// case starts from the original values and an empty undo history. That is why "hidden" can be
// tested twice with the same expected "1".
TEST_F(InspectorCellsScreen, EachCellEditIsOneUndoStepOfTheBoxesPatcher)
{
    openTargets();
    struct Case {
        const char *what, *attr;
        std::vector<const char *> boxes;
        // The lambdas capture nothing; the fixture is passed in so that the table can be built
        // before any inspector exists. False means the edit could not be carried out.
        std::function<bool(InspectorCellsScreen &, juce::Component *)> edit;
        const char *after;
    } cases[] = {
        {"check box", "hidden", {"a"},
         [](InspectorCellsScreen &t, juce::Component *cell) {
             t.click(cell, cell->getLocalBounds().getCentre());
             return true;
         },
         "1"},
        {"enum menu", "fontface", {"a"},
         [](InspectorCellsScreen &t, juce::Component *cell) { return t.pickFromMenu(cell, "bold"); }, "1"},
        {"font menu", "fontname", {"a"},
         [](InspectorCellsScreen &t, juce::Component *cell) { return t.pickFromMenu(cell, "Liberation Serif"); },
         "Liberation Serif"},
        {"font size Other...", "fontsize", {"a"},
         [](InspectorCellsScreen &t, juce::Component *cell) {
             if (!t.pickFromMenu(cell, "Other..."))
                 return false;
             EXPECT_TRUE(t.lastItems.contains("12")) << t.lastItems.joinIntoString(",").toStdString();
             auto *label = dynamic_cast<kiv::LabelCustomComponent *>(cell);
             // Choosing "Other..." turns the label into a text field; a null editor here means
             // that it did not.
             auto *ed = label ? label->getLabel().getCurrentTextEditor() : nullptr;
             if (!ed)
                 return false;
             ed->setText("17");
             // Return commits the text. Until then the attribute keeps its old value.
             ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
             WindowHarness::pump(50);
             return true;
         },
         "17"},
        {"three boxes at once", "hidden", {"a", "b", "c"},
         [](InspectorCellsScreen &t, juce::Component *cell) {
             t.click(cell, cell->getLocalBounds().getCentre());
             return true;
         },
         "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<t_object *> boxes;
        for (const char *id : c.boxes)
            boxes.push_back(h.box(id));
        inspect(boxes);
        std::vector<std::string> before;
        // Has to be read before the edit, as the undo is judged against it.
        for (t_object *b : boxes)
            before.push_back(valueText(b, c.attr));
        juce::Component *cell = valueCell(c.attr);
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(c.edit(*this, cell));
        for (t_object *b : boxes)
            EXPECT_EQ(valueText(b, c.attr), c.after);
        // Together these checks prove exactly one step: something can be undone, one undo restores
        // every value, and nothing is left after it. Had the edit of three boxes been recorded as
        // three steps, two would remain and the last check would fail.
        EXPECT_TRUE(jpatchercontroller_canundo(controller));
        jpatchercontroller_undo(controller);
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(valueText(boxes[i], c.attr), before[i]) << "one undo restores every box";
        EXPECT_FALSE(jpatchercontroller_canundo(controller)) << "the edit was one step";
        closeInspector();
        WindowHarness::pump(50);
    }
}

TEST_F(InspectorCellsScreen, AColourFromTheColourPanelRepaintsTheBox)
{
    openTargets();
    inspect({h.box("a")});
    juce::Component *cell = valueCell("bgcolor");
    ASSERT_NE(cell, nullptr);
    click(cell, cell->getLocalBounds().getCentre());
    // The panel sends its colour to a receiver, so the test must not pick one before the cell has
    // registered.
    ASSERT_TRUE(WindowHarness::pumpUntil([] { return kiv::colourglue::panelReceiver() != nullptr; }));
    // In bytes these are 0.2 * 255 = 51 (0x33), 102 (0x66) and 153 (0x99), which gives the
    // 0x336699 expected on the screen below.
    double rgba[4] = {0.2, 0.4, 0.6, 1};
    object_method(colorpanel_getinstance(), S("colorchanged"), rgba);
    // Closing the panel ends the edit.
    if (auto *w = kiv::colourglue::panelWindow())
        w->closeButtonPressed();
    WindowHarness::pump(50);
    EXPECT_EQ(valueText(h.box("a"), "bgcolor"), "0.2 0.4 0.6 1");
    // Box "a" spans x 20 to 180 and y 20 to 42, so (170, 31) lies near its right end at mid
    // height. Painting is flushed on each try because the repaint may come some messages after the
    // value changed.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] {
        h.flushPaint();
        return near(h.pixelAt(170, 31), 0x336699);
    })) << std::hex << h.pixelAt(170, 31);
    EXPECT_TRUE(jpatchercontroller_canundo(controller));
    jpatchercontroller_undo(controller);
    EXPECT_FALSE(jpatchercontroller_canundo(controller)) << "the pick was one step";
    // The pixel has to return to white as well: the undo must repaint the box, not just restore
    // the attribute.
    EXPECT_TRUE(WindowHarness::pumpUntil([&] {
        h.flushPaint();
        return near(h.pixelAt(170, 31), 0xffffff);
    })) << std::hex << h.pixelAt(170, 31);
}

} // namespace

} // namespace KIV_TEST_UNIT
