// Clicks and keys on a locked patcher's canvas, sent through the canvas's
// desktop peer the way the X11 peer sends them, checked by what the boxes'
// objects receive and by the pixels on screen.
#include <algorithm>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using juce::KeyPress;
using juce::ModifierKeys;
using kiv::objsys::as_method;

using CanvasInput = CanvasTest;

// A key as the X11 peer makes it: the key code and the character typed.
KeyPress K(char c) { return KeyPress(c, 0, juce::juce_wchar(c)); }

// ---- clicks ----

struct ClickCase {
    const char *name;
    double x, y;               // canvas point
    int keys;                  // modifier keys held
    int buttons;               // buttons pressed
    double zoom;               // canvas zoom
    std::vector<std::string> expected; // probe log after the click
};

// p1: the probe at (100, 50); p2 ignores clicks; p3 is hidden in locked
// views; p5 lies over p4 and is later in the box list; p7 (foreground)
// lies over p6, a background box made after it.
const std::vector<BoxPlan> kClickBoxes = {
    {"p1", 100, 50, 40, 20, ""},
    {"p2", 200, 50, 40, 20, R"("ignoreclick":1)"},
    {"p3", 200, 100, 40, 20, R"("hidden":1)"},
    {"p4", 100, 150, 40, 20, ""},
    {"p5", 110, 155, 40, 20, ""},
    {"p7", 210, 160, 20, 20, ""},
    {"p6", 200, 150, 60, 40, R"("background":1)"},
};

TEST_F(CanvasInput, ClicksReachTheBoxUnderThePointerOnly)
{
    const int left = ModifierKeys::leftButtonModifier;
    const std::vector<ClickCase> cases = {
        {"inside the probe", 120, 60, 0, left, 1.0, {"mousedown p1 20 10 16", "mouseup p1 20 10 16"}},
        {"in the 3-unit margin", 98, 60, 0, left, 1.0, {}},
        {"box with ignoreclick", 220, 60, 0, left, 1.0, {}},
        {"hidden box", 220, 110, 0, left, 1.0, {}},
        {"zoom 2", 120, 60, 0, left, 2.0, {"mousedown p1 20 10 16", "mouseup p1 20 10 16"}},
        {"shift-click", 120, 60, ModifierKeys::shiftModifier, left, 1.0,
         {"mousedown p1 20 10 18", "mouseup p1 20 10 18"}},
        {"two overlapping boxes", 120, 160, 0, left, 1.0, {"mousedown p5 10 5 16", "mouseup p5 10 5 16"}},
        {"a background box under a foreground box", 220, 170, 0, left, 1.0,
         {"mousedown p7 10 10 16", "mouseup p7 10 10 16"}},
        {"right click", 120, 60, 0, ModifierKeys::rightButtonModifier, 1.0,
         {"boxcontextmenu p1 20 10 160", "mousedown p1 20 10 160", "mouseup p1 20 10 160"}},
    };
    for (const ClickCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.open(patcherJson(kClickBoxes)));
        if (c.zoom != 1.0) {
            h.canvas->ZoomTo(c.zoom);
            // Scrolled to the top-left so the boxes stay inside the holder.
            h.canvas->getViewport()->setViewPosition(0, 0);
            Harness::pump(50);
        }
        // p5 is the front one of the overlapping pair.
        ASSERT_NE(h.componentOf("p5"), nullptr);
        h.componentOf("p5")->toFront(false);
        probeLog().clear();
        h.click(c.x, c.y, ModifierKeys(c.keys), c.buttons);
        Harness::pump(20);
        EXPECT_EQ(probeLog(), c.expected);
        EXPECT_EQ(object_attr_getlong(h.view, gensym("unlockedinteraction")), 0)
            << "the gesture ends with the release";
        h.close();
    }
}

TEST_F(CanvasInput, ANonzeroContextMenuAnswerEndsTheClick)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, R"("contextanswer":1)"}})));
    h.click(120, 60, {}, ModifierKeys::rightButtonModifier);
    EXPECT_EQ(probeLog(), std::vector<std::string>{"boxcontextmenu p1 20 10 160"});
    // The control key alone is the command key here, not a popup click.
    probeLog().clear();
    h.click(120, 60, ModifierKeys::ctrlModifier);
    EXPECT_EQ(probeLines("boxcontextmenu"), std::vector<std::string>{});
    EXPECT_EQ(probeLines("mousedown"), std::vector<std::string>{"mousedown p1 20 10 17"});
}

TEST_F(CanvasInput, ABoxThatClosesItsPatcherInsideMouseDownCrashesNothing)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    onProbeMouseDown() = [this](Probe *) {
        // As a window's close does: the view (and with it the canvas and the
        // box component being clicked) goes, then the patcher.
        h.freeView();
        object_free(h.patcher);
        h.patcher = nullptr;
    };
    h.mouseDown(120, 60);
    h.mouseUp(120, 60);
    Harness::pump(50);
    EXPECT_EQ(probeLines("mousedown"), std::vector<std::string>{"mousedown p1 20 10 16"});
    EXPECT_EQ(probeLines("mouseup"), std::vector<std::string>{});
}

TEST_F(CanvasInput, ABoxFreedByItsOwnPressLeavesNoGestureOpenForTheNextPress)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}, {"p2", 200, 50, 40, 20, ""}})));
    onProbeMouseDown() = [](Probe *x) {
        if (jbox_get_id(&x->b.b_ob) == gensym("p1"))
            object_free(&x->b.b_ob);
    };
    h.click(120, 60);
    Harness::pump(20);
    EXPECT_EQ(h.box("p1"), nullptr);
    h.click(300, 250); // a press on the empty canvas
    EXPECT_EQ(object_attr_getlong(h.view, gensym("unlockedinteraction")), 0);
    h.click(220, 60);
    EXPECT_EQ(probeLines("mouseup"), std::vector<std::string>{"mouseup p2 20 10 16"});
}

TEST_F(CanvasInput, AClickFlipsTheProbesColourOnScreen)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, R"("probecolor":[0.2,0.4,0.6,1.0])"}})));
    const juce::Point<int> at = h.screenPoint(110, 55);
    EXPECT_TRUE(Harness::pumpUntil([&] { return screenPixel(at.x, at.y) == 0x336699; }));
    h.click(120, 60);
    EXPECT_TRUE(Harness::pumpUntil([&] { return screenPixel(at.x, at.y) == 0xCC9966; }));
}

TEST_F(CanvasInput, AnEmptyCanvasPressEndsNothingAndReachesNoBox)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    h.click(300, 250);
    h.click(300, 250, {}, ModifierKeys::rightButtonModifier);
    EXPECT_TRUE(probeLog().empty());
    EXPECT_EQ(object_attr_getlong(h.view, gensym("unlockedinteraction")), 0);
    // The canvas took the focus (its content component holds it).
    auto *focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(h.canvas->isParentOf(focused));
}

// ---- cords under the pointer ----

// Hears what a canvas tells its listeners about cords near the pointer.
struct LineWatcher : kiv::PatcherComponentListener {
    std::vector<std::string> heard;
    void mouseEnterLineLocked(kiv::PatcherComponent *) override { heard.push_back("enter"); }
    void mouseExitLineLocked(kiv::PatcherComponent *) override { heard.push_back("exit"); }
    void mouseEnterLine(kiv::PatcherComponent *) override { heard.push_back("enter unlocked"); }
};

TEST_F(CanvasInput, HoveringACordInALockedViewEntersItOnceAndLeavingItExits)
{
    // An inlet box above an outlet box: the cord between them runs straight down.
    ASSERT_TRUE(h.open(patcherJson({{"i1", 100, 40, 30, 30, "", "inlet"},
                                    {"o1", 100, 220, 30, 30, "", "outlet"},
                                    {"p1", 180, 100, 60, 80, ""}},
                                   {{"i1", 0, "o1", 0}})));
    t_object *cord = jpatcher_get_firstline(h.patcher);
    ASSERT_NE(cord, nullptr);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    jpatchline_get_startpoint(cord, &x0, &y0);
    jpatchline_get_endpoint(cord, &x1, &y1);
    ASSERT_EQ(x0, x1);
    LineWatcher watcher;
    h.canvas->addPatcherComponentListener(&watcher);
    h.mouseMove(x0, (y0 + y1) / 2);
    h.mouseMove(x0, (y0 + y1) / 2 + 5); // still on it: nothing new
    EXPECT_EQ(watcher.heard, std::vector<std::string>{"enter"});
    h.mouseMove(x0 + 40, (y0 + y1) / 2);
    EXPECT_EQ(watcher.heard, (std::vector<std::string>{"enter", "exit"}));
    // From the cord straight onto a box: the box's move ends the cord's hover.
    h.mouseMove(x0, (y0 + y1) / 2);
    h.mouseMove(x0 + 100, (y0 + y1) / 2);
    EXPECT_EQ(watcher.heard, (std::vector<std::string>{"enter", "exit", "enter", "exit"}));
    EXPECT_EQ(h.canvas->getMouseNearKind(), kiv::PatcherComponent::kNearNothing);
    h.canvas->removePatcherComponentListener(&watcher);
}

TEST_F(CanvasInput, ACordClickSelectsItAndShiftTogglesIt)
{
    ASSERT_TRUE(h.open(patcherJson({{"i1", 100, 40, 30, 30, "", "inlet"}, {"o1", 100, 220, 30, 30, "", "outlet"},
                                    {"p1", 250, 50, 40, 20, ""}},
                                   {{"i1", 0, "o1", 0}})));
    auto *cord = h.canvas->PatchlineComponentFromPatchline(jpatcher_get_firstline(h.patcher));
    ASSERT_NE(cord, nullptr);
    auto &lines = h.canvas->getLineSelection();
    const auto press = [&](ModifierKeys mods) {
        auto src = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> p(1, 1);
        const juce::MouseEvent e(src, p, mods.withFlags(ModifierKeys::leftButtonModifier), 0, 0, 0, 0, 0, cord, cord,
                                 juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
        h.canvas->handleClickOnPatchline(e, cord, 0);
    };
    press({});
    EXPECT_TRUE(lines.isSelected(cord));
    press(ModifierKeys::shiftModifier);
    EXPECT_FALSE(lines.isSelected(cord)) << "shift takes it out again";
    press(ModifierKeys::shiftModifier);
    EXPECT_TRUE(lines.isSelected(cord));
    EXPECT_EQ(lines.getNumSelected(), 1);
}

// ---- keys ----

struct KeyEvent {
    bool down;
    long long character, platform, modifiers, code;
};
std::vector<KeyEvent> g_keys;

void keyDownHook(t_int64 ch, t_int64 pc, t_int64 m, t_int64 code) { g_keys.push_back({true, ch, pc, m, code}); }
void keyUpHook(t_int64 ch, t_int64 pc, t_int64 m, t_int64 code) { g_keys.push_back({false, ch, pc, m, code}); }

struct CanvasKeys : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (IsSkipped())
            return;
        g_keys.clear();
        kiv_setkeylistener(keyDownHook);
        kiv_setkeyuplistener(keyUpHook);
    }
    void TearDown() override
    {
        kiv_setkeylistener(nullptr);
        kiv_setkeyuplistener(nullptr);
        CanvasTest::TearDown();
    }
    static std::string seq()
    {
        std::string s;
        for (const KeyEvent &k : g_keys)
            s += (s.empty() ? "" : " ") + std::string(k.down ? "down:" : "up:") + std::to_string(k.character);
        return s;
    }
};

TEST_F(CanvasKeys, KeysOverTheEmptyCanvasReachTheKeyObjectsOncePerPress)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    h.click(300, 250); // the canvas takes the focus
    h.key(K('a'));
    EXPECT_EQ(seq(), "down:97 up:97");
    ASSERT_EQ(g_keys.size(), 2u);
    EXPECT_EQ(g_keys[0].code, 97);
    EXPECT_EQ(g_keys[0].modifiers, 0);

    // A missed release: the same key pressed again reports its release first.
    g_keys.clear();
    h.key(K('b'), false);
    h.key(K('b'), false);
    EXPECT_EQ(seq(), "down:98 up:98 down:98");
    h.release();
    EXPECT_EQ(seq(), "down:98 up:98 down:98 up:98");

    // Modifiers in the program's bits; a key with none of a box's answers.
    g_keys.clear();
    h.key(KeyPress('c', ModifierKeys::shiftModifier, 'C'));
    ASSERT_EQ(g_keys.size(), 2u);
    EXPECT_EQ(g_keys[0].character, 'C');
    EXPECT_EQ(g_keys[0].modifiers, 2);
    EXPECT_TRUE(probeLines("key").empty());
}

TEST_F(CanvasKeys, TheFocusedBoxHearsAKeyFirstAndKeepsWhatItTakes)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, R"("hilite":1,"takekeys":1)"}})));
    h.click(120, 60); // a click gives the box the focus
    Harness::pump(20);
    EXPECT_EQ(probeLines("focusgained"), std::vector<std::string>{"focusgained p1"});
    EXPECT_EQ(h.canvas->getFocusedChildBoxComponent(), h.componentOf("p1"));
    g_keys.clear();
    h.key(K('a'));
    EXPECT_EQ(probeLines("key "), std::vector<std::string>{"key p1 97 0 97"});
    EXPECT_EQ(probeLines("keyup "), std::vector<std::string>{"keyup p1 97 0 97"});
    EXPECT_EQ(seq(), "") << "a key the box took goes no further";

    // A key the box does not take goes on to the key objects, once.
    probeLog().clear();
    object_attr_setlong(h.box("p1"), gensym("takekeys"), 0);
    h.key(K('z'));
    EXPECT_EQ(probeLines("key "), std::vector<std::string>{"key p1 122 0 122"});
    EXPECT_EQ(seq(), "down:122 up:122");
}

TEST_F(CanvasKeys, TheKeyDelegateAnswersForTheCanvasAndTheKeyObjectsStillHear)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}, {"kd", 300, 20, 20, 20, R"("takekeys":1)"}})));
    t_atom a;
    atom_setobj(&a, h.box("kd"));
    ASSERT_EQ(object_attr_setvalueof(h.view, gensym("keydelegate"), 1, &a), 0);
    h.click(300, 250);
    g_keys.clear();
    h.key(K('q'));
    EXPECT_EQ(probeLines("key "), std::vector<std::string>{"key kd 113 0 113"});
    EXPECT_EQ(probeLines("keyup "), std::vector<std::string>{"keyup kd 113 0 113"});
    EXPECT_EQ(seq(), "down:113 up:113");
}

TEST_F(CanvasKeys, InNestedCanvasesOnlyTheOutermostReportsAKey)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    Harness inner;
    ASSERT_TRUE(inner.open(patcherJson({{"q1", 10, 10, 20, 20, ""}}), 150, 100));
    // The inner canvas shows inside the outer one's boxes layer, as a box
    // showing a patcher holds it.
    inner.holder->removeChildComponent(inner.canvas);
    int wx = 0, wy = 0;
    h.canvas->canvasToWorld(200, 150, wx, wy);
    h.canvas->getForegroundLayer()->addAndMakeVisible(inner.canvas);
    inner.canvas->setBounds(wx, wy, 150, 100);
    Harness::pump(50);
    h.click(300, 220); // empty part of the inner canvas: its content takes the focus
    auto *focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(inner.canvas->isParentOf(focused));
    g_keys.clear();
    h.key(K('a'));
    EXPECT_EQ(seq(), "down:97 up:97") << "the press passes up to the outer canvas, which alone reports it";
}

// ---- a canvas shown inside a box ----

struct BoxWatcher {
    t_object ob;
};
std::vector<std::string> g_watched;
void watcher_enter(BoxWatcher *, t_object *box) { g_watched.push_back(std::string("boxmouseenter ") + jbox_get_id(box)->name); }
void watcher_leave(BoxWatcher *, t_object *box) { g_watched.push_back(std::string("boxmouseleave ") + jbox_get_id(box)->name); }

t_class *watcherClass()
{
    static t_class *c = [] {
        t_class *k = class_new("canvastest_boxwatcher", nullptr, nullptr, sizeof(BoxWatcher), nullptr, 0);
        class_addmethod(k, as_method(watcher_enter), "boxmouseenter", A_CANT, 0);
        class_addmethod(k, as_method(watcher_leave), "boxmouseleave", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(CanvasInput, ACanvasInsideABoxTellsTheOuterPatchersBoxWatchers)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 200, 150, ""}})));
    Harness inner;
    ASSERT_TRUE(inner.open(patcherJson({{"q1", 10, 10, 20, 20, ""}}), 150, 100));
    inner.holder->removeChildComponent(inner.canvas);
    kiv::BoxComponent *outerBox = h.componentOf("p1");
    ASSERT_NE(outerBox, nullptr);
    outerBox->addAndMakeVisible(inner.canvas);
    inner.canvas->setBounds(20, 20, 150, 100);
    auto *watcher = static_cast<t_object *>(object_alloc(watcherClass()));
    jpatcher_addboxlistener(h.patcher, watcher);
    g_watched.clear();
    h.mouseMove(20, 20);   // the empty outer canvas
    h.mouseMove(200, 140); // over the inner canvas's empty part
    h.mouseMove(20, 20);   // out again
    jpatcher_removeboxlistener(h.patcher, watcher);
    object_free(watcher);
    EXPECT_EQ(g_watched, (std::vector<std::string>{"boxmouseenter p1", "boxmouseleave p1"}));
}

// ---- file drops ----

struct DropOwner {
    t_object ob;
};
std::vector<std::string> g_drops;

void owner_drop(DropOwner *, symbol *s, t_object *, t_pt pt, long count, t_atom *av)
{
    // The exit has no point of its own (the pointer's, wherever it is).
    std::string line = std::string(s->name);
    if (s != gensym("dragexit"))
        line += " " + std::to_string(int(pt.x)) + " " + std::to_string(int(pt.y));
    for (long i = 0; i < count; ++i)
        line += std::string(" ") + atom_getsym(av + i)->name;
    g_drops.push_back(line);
}
#define DROP_METHOD(NAME)                                                                                         \
    long owner_##NAME(DropOwner *x, t_object *v, t_pt pt, long n, t_atom *av)                                   \
    {                                                                                                             \
        owner_drop(x, gensym(#NAME), v, pt, n, av);                                                               \
        return 1;                                                                                                 \
    }
DROP_METHOD(dragenter)
DROP_METHOD(dragexit)
DROP_METHOD(dropfiles)

t_class *dropOwnerClass()
{
    static t_class *c = [] {
        t_class *k = class_new("canvastest_dropowner", nullptr, nullptr, sizeof(DropOwner), nullptr, 0);
        class_addmethod(k, as_method(owner_dragenter), "dragenter", A_CANT, 0);
        class_addmethod(k, as_method(owner_dragexit), "dragexit", A_CANT, 0);
        class_addmethod(k, as_method(owner_dropfiles), "dropfiles", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST_F(CanvasInput, DroppedFilesReachTheViewAtACanvasPointThenTheDragEnds)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 40, 20, ""}})));
    auto *owner = static_cast<t_object *>(object_alloc(dropOwnerClass()));
    t_atom a;
    atom_setobj(&a, owner);
    ASSERT_EQ(object_attr_setvalueof(h.view, gensym("owner"), 1, &a), 0);
    g_drops.clear();
    h.canvas->ZoomTo(2.0);
    h.canvas->getViewport()->setViewPosition(0, 0);
    int x = 0, y = 0;
    h.canvas->canvasToComponentPosition(h.canvas, 150, 120, x, y);
    const juce::StringArray files{"/tmp/a.wav", "/tmp/b c.txt"};
    EXPECT_TRUE(h.canvas->isInterestedInFileDrag(files));
    h.canvas->fileDragEnter(files, x, y);
    h.canvas->filesDropped(files, x, y);
    EXPECT_EQ(g_drops, (std::vector<std::string>{"dragenter 150 120 /tmp/a.wav /tmp/b c.txt",
                                                 "dropfiles 150 120 /tmp/a.wav /tmp/b c.txt",
                                                 "dragexit /tmp/a.wav /tmp/b c.txt"}));
    atom_setobj(&a, nullptr);
    object_attr_setvalueof(h.view, gensym("owner"), 1, &a);
    object_free(owner);
}

} // namespace

} // namespace KIV_TEST_UNIT
