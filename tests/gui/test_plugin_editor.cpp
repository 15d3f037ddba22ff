// A plug-in's editor window on the screen: the plug-in's own editor in an X
// child window sized to the rectangle it reports, its idle calls, the close
// button, the kiv object's active window, and the generic editor's sliders.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "glx_window.h"
#include "guilib-ext/X11ChildWindow.h"
#include "guilib-ext/hosting/VSTPluginWindow.h"
#include "plugin_x11.h"
#include "tests/externals/testvst/testvst_record.h"
#include "tests/parameter/hosting/plugwin_probe.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::host::VSTPluginWindow;
using windowtest::WindowHarness;

// What the test plug-in of that file noted (it stays loaded while an
// instance of it lives).
testvst_record *recordOf(const char *name)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the record
    // found is the one the running plug-in writes to. Null comes back when the library is not
    // loaded or lacks the symbol.
    void *h = dlopen(plugwin::testPlugin(name).toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    auto *r = h ? static_cast<testvst_record *>(dlsym(h, "testvst_record")) : nullptr;
    // Gives back only the reference taken by the dlopen above; the returned pointer stays valid as
    // long as something else keeps the library loaded.
    if (h)
        dlclose(h);
    return r;
}

int countOps(const testvst_record *r, int op)
{
    // The cap keeps the scan inside the log should nops exceed TESTVST_LOG. The log covers
    // everything since it began, so the tests compare differences between two counts, not totals.
    return int(std::count(r->ops, r->ops + std::min(r->nops, TESTVST_LOG), op));
}

unsigned long topLevelOf(juce::Component *c)
{
    // getPeer() answers for the window a component lies in, so a nested editor gives the same
    // handle as its window; a component that is on no window gives 0.
    juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
    return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

class PluginEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        guitest::internCloseAtoms();
        windowtest::startOnce();
        // Close requests count whatever started the GUI library first.
        kiv::ui::makeWindowManagerAtoms();
    }

    // Loads the plug-in and has its editor opened into probe->slot, where the tests find the
    // window and the editor component. A failed load is noted with EXPECT, as ASSERT needs a void
    // function, so callers check the slot or the editor before using it. A nonzero generic asks
    // for the slider editor.
    plugwin::ProbePtr open(const juce::String &path, long generic = 0)
    {
        auto probe = plugwin::newProbe(plugwin::loadPlugin(path));
        EXPECT_NE(probe->instance, nullptr) << path;
        if (probe->instance)
            pluginwindow_openeditor(&probe->ob, probe->instance, probe->slot, generic, 0, 0);
        return probe;
    }
};

TEST_F(PluginEditor, EditorTakesThePluginsRectangle)
{
    const struct {
        juce::String path;
        int width, height;
    } cases[] = {
        {plugwin::testPlugin("testvstrect"), 400, 32}, // (0, 0, 10, 400): at least 32 high
        {plugwin::testPlugin("testvst"), 250, 150},    // no rectangle
        {"/usr/lib/vst/Nekobi-vst.so", 636, 108},
    };
    for (const auto &c : cases) {
        auto probe = open(c.path);
        ASSERT_NE(probe->slot.window, nullptr) << c.path;
        // The cast tells the plug-in's own editor from the generic one, which is not a
        // VSTPluginWindow.
        auto *editor = dynamic_cast<VSTPluginWindow *>(probe->slot.editor);
        ASSERT_NE(editor, nullptr) << c.path;
        EXPECT_TRUE(editor->isPluginWindowOpen());
        EXPECT_EQ(editor->getWidth(), c.width) << c.path;
        EXPECT_EQ(editor->getHeight(), c.height) << c.path;
        // The child window lies in our window, at the editor's size.
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return guitest::windowState(editor->getChildWindow()).viewable; }));
        const guitest::WindowState child = guitest::windowState(editor->getChildWindow());
        EXPECT_EQ(child.width, c.width) << c.path;
        EXPECT_EQ(child.height, c.height) << c.path;
        unsigned long w = editor->getChildWindow();
        const unsigned long top = topLevelOf(editor);
        // Climbs the X parents from the child window until it meets our top-level window, so
        // windows in between are allowed; the limit of 8 steps ends the walk if the chain never
        // gets there.
        for (int depth = 0; depth < 8 && w && w != top; ++depth)
            w = guitest::windowState(w).parent;
        EXPECT_EQ(w, top) << c.path;
    }
}

TEST_F(PluginEditor, NekobiDrawsItsOwnEditorInsideOurs)
{
    auto probe = open("/usr/lib/vst/Nekobi-vst.so");
    auto *editor = dynamic_cast<VSTPluginWindow *>(probe->slot.editor);
    ASSERT_NE(editor, nullptr);
    // The plug-in made its window as a child of the one it was given.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return !guitest::childWindows(editor->getChildWindow()).empty(); }));
    // Its pixels, not our black background alone.
    const juce::Point<int> at = editor->getScreenPosition();
    // The background alone would be a single colour, so more than 8 means that the plug-in has
    // painted. Painting takes a while, hence the repeated look.
    EXPECT_TRUE(WindowHarness::pumpUntil(
        [&] { return guitest::coloursIn(at.x, at.y, editor->getWidth(), editor->getHeight()) > 8; }))
        << guitest::coloursIn(at.x, at.y, editor->getWidth(), editor->getHeight());
}

TEST_F(PluginEditor, CloseButtonNotifiesAndIdleStops)
{
    // Declared before the probe so that it is destroyed after it and still exists while the
    // probe's window goes away.
    plugwin::KivObject kiv;
    auto probe = open(plugwin::testPlugin("testvst"));
    ASSERT_NE(probe->slot.window, nullptr);
    testvst_record *rec = recordOf("testvst");
    ASSERT_NE(rec, nullptr);
    // In the record, op 19 is an idle call, 14 the opening of the editor and 15 its closing.
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return countOps(rec, 19) >= 3; }));

    // A second "openeditor" raises the same window, moved.
    kiv::host::PluginWindow *window = probe->slot.window;
    juce::Component *editor = nullptr;
    pluginwindow_openeditor(&probe->ob, probe->instance, probe->slot, 0, 140, 120);
    EXPECT_EQ(probe->slot.window, window);
    EXPECT_EQ(window->getPosition(), juce::Point<int>(140, 120));

    // Fronted, the window makes the wrapper the active window.
    window->toFront(true);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return kiv.active() == &probe->ob; }));
    EXPECT_EQ(kiv.activeNonFloating(), &probe->ob);

    // Taken before the request, so that exactly one closing can be shown to come from it.
    const int closesBefore = countOps(rec, 15);
    // The request goes to the top-level window through the X server, so nothing happens until
    // messages are pumped; the owner's notification is what the next line waits for.
    ASSERT_TRUE(guitest::requestClose(topLevelOf(window)));
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return probe->notifyCloses == 1; }));
    EXPECT_EQ(probe->slot.window, nullptr);
    pluginwindow_getcomponent(probe->slot, &editor);
    EXPECT_EQ(editor, nullptr);
    EXPECT_EQ(countOps(rec, 15), closesBefore + 1);
    EXPECT_EQ(kiv.active(), nullptr);
    EXPECT_EQ(kiv.activeNonFloating(), nullptr);
    // Five periods in 100 ms make 20 ms each, so idle calls still running after the close would
    // raise this count.
    const int idles = countOps(rec, 19);
    WindowHarness::pump(100); // five idle periods
    EXPECT_EQ(countOps(rec, 19), idles);

    // A later "openeditor" makes a fresh editor.
    const int opens = countOps(rec, 14);
    pluginwindow_openeditor(&probe->ob, probe->instance, probe->slot, 0, 0, 0);
    ASSERT_NE(probe->slot.window, nullptr);
    EXPECT_EQ(countOps(rec, 14), opens + 1);
}

TEST_F(PluginEditor, HiddenEditorClosesAndFrontedGoesLast)
{
    auto first = open(plugwin::testPlugin("testvst"));
    auto second = open(plugwin::testPlugin("testvstrect"));
    auto *a = dynamic_cast<VSTPluginWindow *>(first->slot.editor);
    auto *b = dynamic_cast<VSTPluginWindow *>(second->slot.editor);
    ASSERT_TRUE(a && b);
    // The list starts in the order of opening, first a and then b; bringing a to the front moves
    // it to the end.
    EXPECT_EQ(VSTPluginWindow::activeWindows(), juce::Array<VSTPluginWindow *>(a, b));
    first->slot.window->toFront(true);
    EXPECT_TRUE(WindowHarness::pumpUntil(
        [&] { return VSTPluginWindow::activeWindows() == juce::Array<VSTPluginWindow *>(b, a); }));

    testvst_record *rec = recordOf("testvst");
    ASSERT_NE(rec, nullptr);
    const int closes = countOps(rec, 15), opens = countOps(rec, 14);
    // Hiding closes the plug-in's editor within the call itself, as the count is checked without
    // pumping. The component stays, and showing it again reopens the editor in the same object,
    // unlike the close button, which empties the slot.
    a->setVisible(false);
    EXPECT_FALSE(a->isPluginWindowOpen());
    EXPECT_EQ(countOps(rec, 15), closes + 1);
    // Lets anything already queued run out before the idle count is taken as the baseline.
    WindowHarness::pump(30);
    const int idles = countOps(rec, 19);
    WindowHarness::pump(100);
    EXPECT_EQ(countOps(rec, 19), idles);
    a->setVisible(true);
    EXPECT_TRUE(a->isPluginWindowOpen());
    EXPECT_EQ(countOps(rec, 14), opens + 1);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return countOps(rec, 19) > idles; }));
}

// Searches depth first in child order, so the slider found is the one the test expects to move
// parameter 0; null if there is none.
juce::Slider *firstSlider(juce::Component *c)
{
    if (auto *s = dynamic_cast<juce::Slider *>(c))
        return s;
    for (juce::Component *child : c->getChildren())
        if (juce::Slider *s = firstSlider(child))
            return s;
    return nullptr;
}

TEST_F(PluginEditor, GenericEditorDragReachesTheOwner)
{
    if (!guitest::haveXdotool())
        GTEST_SKIP() << "xdotool is missing";
    auto probe = open(plugwin::testPlugin("testvst"), 1);
    ASSERT_NE(probe->slot.window, nullptr);
    EXPECT_EQ(dynamic_cast<VSTPluginWindow *>(probe->slot.editor), nullptr);
    kiv::host::WrapperInterface bridge(&probe->ob);
    // The listener has to be in place before the drag, as it carries the parameter's changes to
    // the probe's counters.
    probe->instance->addListener(&bridge);
    juce::Slider *slider = firstSlider(probe->slot.editor);
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return slider->isShowing(); }));
    // The slider's screen bounds are read once, so the window gets a moment to settle first.
    WindowHarness::pump(50);
    const juce::Rectangle<int> r = slider->getScreenBounds();
    const int y = r.getCentreY();
    auto at = [](int v) { return std::to_string(v); };
    // The drag starts 4 px inside the left edge, passes the middle and ends 2 px inside the right
    // edge, so the last value must lie above 0.5.
    ASSERT_TRUE(guitest::xdotool({"mousemove", at(r.getX() + 4), at(y)}));
    ASSERT_TRUE(guitest::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(guitest::xdotool({"mousemove", at(r.getX() + r.getWidth() / 2), at(y)}));
    ASSERT_TRUE(guitest::xdotool({"mousemove", at(r.getRight() - 2), at(y)}));
    ASSERT_TRUE(guitest::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(WindowHarness::pumpUntil([&] { return probe->changes > 0; }));
    EXPECT_EQ(probe->lastIndex, 0);
    EXPECT_GT(probe->lastValue, 0.5f);
    EXPECT_FLOAT_EQ(probe->instance->getParameter(0), probe->lastValue);
    // The bridge is destroyed before the probe, being declared after it; the instance must not
    // keep a pointer to it.
    probe->instance->removeListener(&bridge);
}

} // namespace

} // namespace KIV_TEST_UNIT
