// Every kind of window the application opens, sized from outside (as a
// user's window manager would) down to a single pixel and a few other small
// sizes, then given its size back. At each size the window lays itself out
// and paints, and no component squeezed below three pixels carries the
// library's unguarded drop shadow (its blur writes past so small an image);
// at its own size again it shows what it showed before. The real
// application's windows, sized the same way, leave it running.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app_session.h"
#include "core/kernel/objsys_internal.h"
#include "guilib-ext/BoundedDropShadowEffect.h"
#include "guilib-ext/RepaintPacer.h"
#include "guilib-ext/X11ChildWindow.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/fontpanel_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/colorpanel.h"
#include "kiv/dictobj.h"
#include "kiv/errorobj.h"
#include "kiv/fontpanel.h"
#include "kiv/jbox.h"
#include "kiv/jed.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivobject.h"
#include "kiv/kivwindow.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/post.h"
#include "kiv/toolboxes.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "kivtest_paths.h"
#include "plugin_x11.h"
#include "system/cocoa_utils_colour_private.h"
#include "system/cocoa_utils_font_private.h"
#include "tests/parameter/hosting/plugwin_probe.h"
#include "window_harness.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::BoxPlan;
using windowtest::WindowHarness;

symbol *S(const char *s) { return gensym(s); }

unsigned long nativeOf(const juce::Component &c)
{
    juce::ComponentPeer *peer = c.getPeer();
    return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

// The top-level window holding a component, once it is on the screen.
juce::Component *shownTop(juce::Component *c)
{
    juce::Component *top = c ? c->getTopLevelComponent() : nullptr;
    if (!top || !WindowHarness::pumpUntil([&] { return top->isShowing() && top->getPeer(); }) ||
        !canvastest::waitOnScreen(*top))
        return nullptr;
    return top;
}

// The window of a patcher view, once it has one on the screen.
juce::Component *viewWindow(t_object *view)
{
    kiv::KivTopLevelWindow *w = nullptr;
    WindowHarness::pumpUntil([&] { return (w = windowtest::windowOf(view)) != nullptr; });
    return shownTop(w);
}

// The visible top-level window of that name, once there is one.
juce::Component *windowNamed(const juce::String &name)
{
    juce::Component *found = nullptr;
    WindowHarness::pumpUntil([&] {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows() && !found; ++i)
            if (auto *w = juce::TopLevelWindow::getTopLevelWindow(i); w->getName() == name && w->isVisible())
                found = w;
        return found != nullptr;
    });
    return shownTop(found);
}

// The window of a text editor object.
juce::Component *editorWindow(t_object *ed)
{
    juce::Component *c = nullptr;
    if (ed)
        object_method(ed, S("getcomponent"), &c);
    return shownTop(c);
}

// A grid of screen points over the window's area on the screen.
std::vector<juce::Point<int>> samplePoints(const juce::Rectangle<int> &area)
{
    const juce::Rectangle<int> screen(0, 0, 1280, 800);
    const juce::Rectangle<int> seen = area.getIntersection(screen).reduced(2);
    std::vector<juce::Point<int>> points;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 12; ++j)
            points.emplace_back(seen.getX() + seen.getWidth() * (2 * i + 1) / 32,
                                seen.getY() + seen.getHeight() * (2 * j + 1) / 24);
    return points;
}

std::vector<long> pixelsAt(const std::vector<juce::Point<int>> &points)
{
    std::vector<long> out;
    for (const auto &p : points)
        out.push_back(screenPixel(p.x, p.y));
    return out;
}

int sameCount(const std::vector<long> &a, const std::vector<long> &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] == b[i];
    return n;
}

// The shown components of the window that carry the library's drop shadow
// unguarded while less than three pixels wide or high: painting one writes
// past the image the shadow is blurred in.
std::vector<std::string> unsafeShadows(juce::Component &c)
{
    std::vector<std::string> out;
    auto *shadow = dynamic_cast<juce::DropShadowEffect *>(c.getComponentEffect());
    if (c.isVisible() && shadow && !dynamic_cast<kiv::BoundedDropShadowEffect *>(shadow) &&
        (c.getWidth() < 3 || c.getHeight() < 3))
        out.push_back(typeid(c).name() + std::string(" ") + c.getBounds().toString().toStdString());
    for (auto *child : c.getChildren())
        for (auto &s : unsafeShadows(*child))
            out.push_back(s);
    return out;
}

struct SmallWindows : windowtest::WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        if (!guitest::haveXdotool())
            GTEST_SKIP() << "no xdotool";
        guitest::internCloseAtoms();
        if (!S("kiv")->thing)
            m_obj_init();
        print_initclass();
        toolboxes_initclass();
        jinspector_initclass();
    }

    // Sizes the window from outside to each small size and back, waiting at
    // each for the window to take the size and paint.
    void shrinkAndRestore(const std::string &kind, juce::Component *top)
    {
        SCOPED_TRACE(kind);
        ASSERT_NE(top, nullptr) << "no window";
        juce::Component::SafePointer<juce::Component> window(top);
        const unsigned long id = nativeOf(*top);
        ASSERT_NE(id, 0u);
        top->toFront(false);
        const juce::Rectangle<int> home = top->getScreenBounds();
        const std::vector<juce::Point<int>> points = samplePoints(home);
        // What it shows at its own size, once that keeps still.
        std::vector<long> before = pixelsAt(points), now;
        int steady = 0;
        ASSERT_TRUE(WindowHarness::pumpUntil([&] {
            now = pixelsAt(points);
            steady = now == before && !kiv::ui::repaintPacerBusy() ? steady + 1 : 0;
            before = now;
            return steady >= 3;
        })) << "the window does not keep still";

        const struct {
            int width, height;
        } sizes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 40}, {60, 1}, {2, 40}, {60, 2}, {60, 40}};
        for (const auto s : sizes) {
            SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
            ASSERT_TRUE(guitest::xdotool({"windowsize", "--sync", std::to_string(id), std::to_string(s.width),
                                          std::to_string(s.height)}));
            // The library hears the new size from the server, the window
            // lays itself out and paints.
            ASSERT_TRUE(WindowHarness::pumpUntil([&] {
                return window && window->getWidth() == s.width && window->getHeight() == s.height &&
                       !kiv::ui::repaintPacerBusy();
            })) << (window ? window->getBounds().toString() : juce::String("the window is gone"));
            for (const auto &c : unsafeShadows(*window))
                ADD_FAILURE() << "an unguarded shadow on " << c;
        }

        ASSERT_TRUE(guitest::xdotool({"windowsize", "--sync", std::to_string(id), std::to_string(home.getWidth()),
                                      std::to_string(home.getHeight())}));
        ASSERT_TRUE(WindowHarness::pumpUntil([&] { return window && window->getScreenBounds() == home; }))
            << (window ? window->getScreenBounds().toString() : juce::String("the window is gone"));
        // Painted whole again: what it showed before, give or take a caret
        // or a scroll position.
        int same = 0;
        EXPECT_TRUE(WindowHarness::pumpUntil([&] {
            same = sameCount(pixelsAt(points), before);
            return same >= int(points.size()) * 9 / 10 && !kiv::ui::repaintPacerBusy();
        })) << same << " of " << points.size() << " points as before";
    }
};

// A patcher larger than its window (scroll bars), with cords.
std::string patcherText()
{
    return windowtest::patcherJson({{"a", 20, 20, 60, 22},
                                    {"b", 20, 90, 80, 22},
                                    {"c", 120, 90, 80, 22},
                                    {"p", 20, 150, 80, 22, R"("text":"print one")", "newobj"},
                                    {"far", 900, 700, 80, 22}},
                                   {{"a", 0, "b", 0}, {"a", 0, "c", 0}});
}

TEST_F(SmallWindows, PatcherWindowsPaintAtAnySizeAndComeBackWhole)
{
    ASSERT_TRUE(h.open(patcherText()));
    shrinkAndRestore("patcher", h.window);

    // A subpatcher on a tab of its parent's window.
    WindowHarness tabbed;
    ASSERT_TRUE(tabbed.open(
        R"({"patcher":{"fileversion":1,"rect":[80,80,420,300],"showrootpatcherontab":1,"boxes":[)"
        R"({"box":{"kivclass":"newobj","id":"p","text":"p two","patching_rect":[90,10,50,20],)"
        R"("patcher":{"fileversion":1,"rect":[0,0,200,150],"showontab":1,"boxes":[)"
        R"({"box":{"kivclass":"newobj","id":"q","text":"print inside","patching_rect":[20,20,80,22]}}],"lines":[]}}})"
        R"(],"lines":[]}})"));
    shrinkAndRestore("tabbed patcher", tabbed.window);
    tabbed.close();
}

TEST_F(SmallWindows, TheApplicationsOwnWindowsPaintAtAnySizeAndComeBackWhole)
{
    ASSERT_TRUE(h.open(patcherText()));

    // The console, with a few rows.
    jkivwindow_show();
    t_jkivwindow *console = jkivwindow_getinstance();
    ASSERT_TRUE(console && console->patcher);
    for (int i = 0; i < 5; ++i)
        post("row %d", i);
    shrinkAndRestore("console", viewWindow(jpatcher_get_firstview(console->patcher)));
    if (auto *w = windowtest::windowOf(jpatcher_get_firstview(console->patcher)))
        w->setVisible(false);

    // The inspector of a box.
    t_atom box;
    atom_setobj(&box, h.box("p"));
    t_object *controller = inspectorcontroller_setup(h.view, 1, &box, 0);
    ASSERT_NE(controller, nullptr);
    t_object *inspectorView = inspectorcontroller_vis(controller, 0);
    ASSERT_NE(inspectorView, nullptr);
    shrinkAndRestore("inspector", viewWindow(inspectorView));
    inspectorcontroller_setup(nullptr, 0, nullptr, 0);
    if (auto *w = windowtest::windowOf(inspectorView))
        w->setVisible(false);

    // Text and code editors.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "line " + std::to_string(i) + " of a text longer than its window is wide, and then some more\n";
    t_object *textEditor = jed_new(nullptr, 0);
    ASSERT_NE(textEditor, nullptr);
    object_method(textEditor, S("settext"), text.c_str(), S("utf-8"));
    shrinkAndRestore("text editor", editorWindow(textEditor));
    object_free(textEditor);

    t_object *codeEditor = jed_new(nullptr, 0);
    ASSERT_NE(codeEditor, nullptr);
    object_attr_setsym(codeEditor, S("syntax"), S(".js"));
    object_method(codeEditor, S("settext"), "function f(a) {\n    return [a, {b: 1}];\n}\n", S("utf-8"));
    shrinkAndRestore("code editor", editorWindow(codeEditor));
    object_free(codeEditor);

    // A dict box's editor, and a dictionary viewer's window.
    WindowHarness dict;
    ASSERT_TRUE(dict.open(windowtest::patcherJson({{"d", 20, 20, 100, 22, R"("text":"dict smallwin_d")", "newobj"}})));
    object_method(jbox_get_object(dict.box("d")), S("dblclick"));
    shrinkAndRestore("dictionary editor", windowNamed("Dictionary Editor"));
    dict.close();

    auto *viewer = static_cast<t_object *>(object_new(S("box"), S("dvwindow")));
    ASSERT_NE(viewer, nullptr);
    object_method(viewer, S("dblclick"));
    shrinkAndRestore("dictionary viewer", windowNamed("Dictionary"));
    object_free(viewer);
}

TEST_F(SmallWindows, PanelsPaintAtAnySizeAndComeBackWhole)
{
    ASSERT_TRUE(h.open(patcherText()));
    object_attr_setobj(S("kiv")->thing, S("activewindow"), h.windowObject);

    // The colour panel, its sliders and colour space.
    t_object *proxy = colorproxy_new([](void *, long, t_jrgba *) {}, nullptr);
    ASSERT_NE(proxy, nullptr);
    const t_jrgba blue = {0.2, 0.4, 0.6, 1};
    colorproxy_enable(proxy, &blue);
    shrinkAndRestore("colour panel", shownTop(kiv::colourglue::panelWindow()));
    object_free(proxy);
    if (auto *w = kiv::colourglue::panelWindow())
        w->setVisible(false);
    object_method(colorpanel_getinstance(), S("panelclosing"));

    // The font panel.
    t_object *fonts = fontpanel_getinstance();
    ASSERT_NE(fonts, nullptr);
    object_method(fonts, S("show"));
    shrinkAndRestore("font panel", shownTop(kiv::fontglue::window()));
    object_attr_setobj(S("kiv")->thing, S("activewindow"), nullptr);
    if (t_object *x = kiv::fontpanel::instance())
        object_free(x);
    kiv::fontglue::reset();
}

TEST_F(SmallWindows, PluginWindowsPaintAtAnySizeAndComeBackWhole)
{
    kiv::ui::makeWindowManagerAtoms();
    // The plug-in's own editor in a child window, then the generic editor's
    // sliders.
    for (long generic : {0L, 1L}) {
        auto probe = plugwin::newProbe(plugwin::loadPlugin(plugwin::testPlugin("testvst")));
        ASSERT_NE(probe->instance, nullptr);
        pluginwindow_openeditor(&probe->ob, probe->instance, probe->slot, generic, 0, 0);
        ASSERT_NE(probe->slot.window, nullptr);
        shrinkAndRestore(generic ? "generic plug-in editor" : "plug-in editor", shownTop(probe->slot.window));
    }
}

// The application as the fault was met: its patcher window (scroll bars and
// cords), console and documentation window sized from outside to 60 x 40
// and a single pixel, then back. The process lives on and paints each
// window whole again at its own size.
TEST(SmallWindowsApp, TheApplicationsWindowsLiveThroughAnySize)
{
    if (const std::string why = apptest::missingDisplayTools(); !why.empty())
        GTEST_SKIP() << why;
    apptest::DesktopSession desktop{false};
    ASSERT_FALSE(desktop.display().empty()) << "no display of the test's own";
    const std::string tmp = kivtest::tempHome() + "/smallwin-tmp";
    std::filesystem::create_directories(tmp);
    const std::string file = kivtest::tempHome() + "/smallwin.kivpat";
    kivtest::writeFile(
        file, apptest::kivMessagesPatcher(
                  {"kivwindow", "docintro"},
                  R"({"box":{"kivclass":"comment","id":"far","text":"far away","patching_rect":[900,700,80,20]}},)"));
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({file}, desktop.display(), {"TMPDIR=" + tmp}));

    const auto windowTitled = [&](const std::string &title) {
        std::optional<apptest::ClientWindow> found;
        apptest::waitReading(kiv, [&] {
            for (const auto &w : desktop.windows(kiv.pid()))
                if (w.title == title)
                    found = w;
            return found.has_value();
        });
        return found;
    };
    // The grid of screen pixels of a window's area.
    const auto grid = [&](const apptest::ClientWindow &w) {
        std::vector<long> out;
        for (const auto &p : samplePoints({w.x, w.y, w.width, w.height}))
            out.push_back(desktop.pixel(p.x, p.y));
        return out;
    };
    // All of them open first, so that none comes up over another later.
    const std::vector<std::string> titles = {"smallwin", "Kiv", "Documentation: Kiv Documentation"};
    for (const std::string &title : titles)
        ASSERT_TRUE(windowTitled(title)) << title << ": " << kiv.err();
    for (const std::string &title : titles) {
        SCOPED_TRACE(title);
        const std::optional<apptest::ClientWindow> w = windowTitled(title);
        ASSERT_TRUE(w) << kiv.err();
        const std::string id = std::to_string(w->id);
        ASSERT_EQ(apptest::xdotoolOn(desktop, {"windowraise", id}), 0);
        // What it shows at its own size, once that keeps still.
        std::vector<long> before = grid(*w), now;
        int steady = 0;
        ASSERT_TRUE(apptest::waitReading(kiv, [&] {
            now = grid(*w);
            steady = now == before ? steady + 1 : 0;
            before = now;
            return steady >= 4;
        })) << "the window does not keep still";

        for (const char *size : {"60 40", "1 1"}) {
            std::vector<std::string> args = {"windowsize", "--sync", id};
            args.push_back(std::string(size).substr(0, std::string(size).find(' ')));
            args.push_back(std::string(size).substr(std::string(size).find(' ') + 1));
            ASSERT_EQ(apptest::xdotoolOn(desktop, args), 0) << size;
        }
        ASSERT_EQ(apptest::xdotoolOn(desktop, {"windowsize", "--sync", id, std::to_string(w->width),
                                               std::to_string(w->height)}),
                  0);
        const size_t points = before.size();
        int same = 0;
        EXPECT_TRUE(apptest::waitReading(kiv, [&] {
            same = sameCount(grid(*w), before);
            return same >= int(points) * 9 / 10;
        })) << same << " of " << points << " points as before; " << kiv.err();
        bool shown = false;
        for (const auto &c : desktop.windows(kiv.pid()))
            shown = shown || c.id == w->id;
        ASSERT_TRUE(shown) << "the window is gone: " << kiv.err();
    }
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
