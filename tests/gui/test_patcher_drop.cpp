// A module dragged onto a shown, locked canvas: the canvas asks its patcher,
// and the drop inserts the module file's boxes, wired, where it lands.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/attr.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/path.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using Strings = std::vector<std::string>;
using Adders = patcherprobe::Probe<1452>;

// The least object that can be a drag's source: it answers getname with a file name and has a
// dragrole attribute. The t_object comes first, so a Module and its object share one address.
struct Module {
    t_object ob;
    symbol *name;
    symbol *dragrole;
};

// Hands the name back through a pointer argument, which atoms cannot carry; hence its registration
// as A_CANT.
void module_getname(Module *x, symbol **out) { *out = x->name; }

t_class *moduleClass()
{
    // A static initialiser runs once, so the class is registered a single time however many tests
    // ask for it.
    static t_class *c = [] {
        t_class *k = class_new("pdropgui_item", nullptr, nullptr, sizeof(Module), nullptr, 0, 0);
        class_addmethod(k, as_method(module_getname), "getname", A_CANT, 0);
        // With no accessors given, the attribute reads and writes the field at this offset, so the
        // tests can simply assign m->dragrole.
        class_addattr(k, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr, offsetof(Module, dragrole)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

struct PatcherDrop : canvastest::CanvasTest {
    void SetUp() override
    {
        canvastest::CanvasTest::SetUp();
        if (IsSkipped())
            return;
        // The default path is shared by the process. It points at the fixtures during a test so
        // that a module is found by its bare file name, and TearDown() puts it back, unless the
        // test was skipped and nothing was saved.
        savedPath = path_getdefault();
        path_setdefault(kivtest::pathIdOf(patcherprobe::fixtureDir()), 0);
    }
    void TearDown() override
    {
        // The drag refers to the item as its source, so it is released before the item is freed.
        if (drag)
            jdrag_release(drag);
        if (item)
            object_free(item);
        if (!IsSkipped())
            path_setdefault(savedPath, 0);
        canvastest::CanvasTest::TearDown();
    }
    short savedPath = 0;
    t_object *drag = nullptr;
    t_object *item = nullptr;
};

TEST_F(PatcherDrop, ModuleDroppedOnTheLockedCanvasInsertsItsWiredContents)
{
    ASSERT_TRUE(h.open(canvastest::patcherJson({{"a", 10, 10, 40, 20}})));
    // After the kernel's start-up, which the harness runs on first use.
    Adders::registerAs("pdrop_add", "pdrop_rec");
    // The list of received values is shared, so it is emptied to hold only what this test sends.
    Adders::received().clear();
    auto *m = static_cast<Module *>(object_alloc(moduleClass()));
    m->name = gensym("drop_module.kivpat");
    m->dragrole = gensym("module");
    item = &m->ob;
    drag = jdrag_new();
    jdrag_addsource(drag, item, nullptr);
    // The canvas gets the drag only as a string in the drop's description, which it must resolve
    // back to the jdrag object.
    const juce::DragAndDropTarget::SourceDetails details(juce::var(juce::String(jdrag_tostring(drag))), nullptr,
                                                         juce::Point<int>(120, 90));
    // Asking is not passive: it makes the canvas offer the drag to its patcher, which leaves one
    // action on it for the drop to carry out.
    ASSERT_TRUE(h.canvas->isInterestedInDragSource(details));
    EXPECT_EQ(jdrag_actioncount(drag), 1);
    h.canvas->itemDragEnter(details);
    h.canvas->itemDragMove(details);
    h.canvas->itemDropped(details);
    h.pump(50);

    std::vector<t_object *> made;
    for (t_object *b = jpatcher_get_firstobject(h.patcher); b; b = jbox_get_nextobject(b))
        if (b != h.box("a"))
            made.push_back(b);
    ASSERT_EQ(made.size(), 2u);
    t_object *adder = nullptr;
    double left = 1e9, top = 1e9;
    for (t_object *b : made) {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        if (jbox_get_object(b) && object_classname(jbox_get_object(b)) == gensym("pdrop_add"))
            adder = b;
    }
    // The drop point becomes the top left corner of the inserted boxes taken together, so the
    // smallest x and y are compared, not those of one box.
    EXPECT_EQ(left, 120);
    EXPECT_EQ(top, 90);
    ASSERT_NE(adder, nullptr);
    object_method(jbox_get_object(adder), gensym("int"), reinterpret_cast<void *>(t_ptr_int(1)));
    // The value can only arrive here through the new boxes, so it proves that the patch cord came
    // with them.
    EXPECT_EQ(Adders::received(), Strings{"mod:8"});
    // Each new box is shown by the canvas.
    for (t_object *b : made)
        EXPECT_NE(h.canvas->boxComponentFromBox(b), nullptr);
    ASSERT_EQ(jpatchercontroller_undo(jpatcher_get_controller(h.patcher)), 0);
    // A single undo leaves "a" as the only box, so both boxes and their wiring were inserted as
    // one step.
    EXPECT_EQ(jbox_get_nextobject(jpatcher_get_firstobject(h.patcher)), nullptr) << "one undo step";
}

TEST_F(PatcherDrop, LockedCanvasRefusesAnAudioFile)
{
    ASSERT_TRUE(h.open(canvastest::patcherJson({{"a", 10, 10, 40, 20}})));
    auto *m = static_cast<Module *>(object_alloc(moduleClass()));
    m->name = gensym("sound.wav");
    m->dragrole = gensym("audiofile");
    item = &m->ob;
    drag = jdrag_new();
    jdrag_addsource(drag, item, nullptr);
    const juce::DragAndDropTarget::SourceDetails details(juce::var(juce::String(jdrag_tostring(drag))), nullptr,
                                                         juce::Point<int>(120, 90));
    // Only the role and file name differ from the drop that was accepted. A refusal leaves no
    // action on the drag.
    EXPECT_FALSE(h.canvas->isInterestedInDragSource(details));
    EXPECT_EQ(jdrag_actioncount(drag), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
