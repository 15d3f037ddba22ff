// Device windows inside a window of a hosting program: the test makes the
// host's X window itself, the device window is placed over the device
// rectangles inside it, rebuilt rather than stacked, never attached to a
// window that does not exist, and gives the keyboard focus back to the host.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

// Last: its macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

using windowtest::WindowHarness;

// Builds an empty 300 by 200 patcher from JSON text held in memory. The caller owns the result and
// frees it with object_free. Null comes back when the parser yields something other than an
// object.
t_object *newPatcher()
{
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    // Preset to a plain number, so a parse that stores nothing fails the A_OBJ check below instead
    // of reading an uninitialised atom.
    atom_setlong(&result, 0);
    jsonreader_parse(r, R"({"patcher":{"fileversion":1,"rect":[0,0,300,200],"boxes":[],"lines":[]}})", &result);
    object_free(r);
    if (atom_gettype(&result) != A_OBJ)
        return nullptr;
    auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
    t_dictionary *pd = nullptr;
    dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&pd));
    t_atom a;
    atom_setobj(&a, pd);
    t_object *p = jpatcher_new(gensym("jpatcher"), 1, &a);
    // The inner dictionary was looked up in d, so d has to live until jpatcher_new has read it.
    object_free(d);
    return p;
}

// The fixture plays the hosting program. It talks to the X server over its own connection,
// separate from the GUI library's, so each side must flush its requests before the other can rely
// on them.
struct HostWindow : ::testing::Test {
    Display *x = nullptr; // the host's own connection
    ::Window host = 0;
    t_object *patcher = nullptr, *view = nullptr, *wind = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        // An empty DISPLAY counts as unset. TearDown still runs after a skip, which is why the
        // members start out null and are checked there.
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        windowtest::startOnce();
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        host = XCreateSimpleWindow(x, DefaultRootWindow(x), 300, 200, 500, 400, 0, 0, 0x0000ff);
        XMapWindow(x, host);
        // Xlib buffers requests. Without this round trip the GUI library's connection could be
        // given a window id the server has not created yet.
        XSync(x, False);
        patcher = newPatcher();
        ASSERT_NE(patcher, nullptr);
        t_atom args[2];
        atom_setobj(args, patcher);
        atom_setsym(args + 1, gensym("hostwind"));
        view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, args));
        ASSERT_NE(view, nullptr);
        wind = static_cast<t_object *>(object_method(view, gensym("getholder")));
        ASSERT_NE(wind, nullptr);
        ASSERT_EQ(object_classname(wind), gensym("hostwind"));
    }

    // The view goes before the patcher it was made from, and both before the host window, since
    // destroying an X window destroys its children too. The holder came from the view and is not
    // freed separately.
    void TearDown() override
    {
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
        if (x) {
            if (host)
                XDestroyWindow(x, host);
            XCloseDisplay(x);
        }
    }

    // Takes eight values: the device's x, y, width and height in the host, then the x, y, width
    // and height of the canvas part to show.
    void setRects(std::vector<t_atom_long> v)
    {
        object_attr_setlong_array(wind, gensym("devicerects"), long(v.size()), v.data());
    }

    // The handle is set before "vis", which puts the device window into the window it names. It is
    // an X window id carried in a pointer-sized value, not an object address.
    void show(uintptr_t handle)
    {
        object_attr_setobj(wind, gensym("windowhandle"), reinterpret_cast<void *>(handle));
        object_method(view, gensym("vis"));
        WindowHarness::pump(50);
        // What the GUI library asked of the server is done before the test's
        // own connection looks.
        canvastest::syncGuiConnection();
    }

    ::Window device() const { return ::Window(reinterpret_cast<uintptr_t>(object_method(wind, gensym("getsyswind")))); }

    // The device window's rectangle in the host window, as the X server has it.
    juce::Rectangle<int> placed() const
    {
        const ::Window w = device();
        if (!w)
            return {};
        XSync(x, False);
        ::Window root = 0, child = 0;
        int gx = 0, gy = 0, tx = 0, ty = 0;
        unsigned gw = 0, gh = 0, border = 0, depth = 0;
        // XGetGeometry reports a position relative to the direct parent, so only its size is used.
        // Translating the window's 0,0 gives the corner in host coordinates at whatever depth it
        // is nested.
        if (!XGetGeometry(x, w, &root, &gx, &gy, &gw, &gh, &border, &depth) ||
            !XTranslateCoordinates(x, w, host, 0, 0, &tx, &ty, &child))
            return {};
        return {tx, ty, int(gw), int(gh)};
    }

    // Counts direct children only, which is enough to notice a second device window placed beside
    // the first. A failed query also gives 0.
    unsigned hostChildren() const
    {
        XSync(x, False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(x, host, &root, &parent, &children, &n))
            return 0;
        if (children)
            XFree(children);
        return n;
    }

    juce::Component *content() const
    {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcomponent"), &c);
        return c;
    }
};

TEST_F(HostWindow, DeviceRectanglesPlaceTheDeviceWindowInTheHost)
{
    setRects({10, 20, 300, 200, 0, 0, 300, 200});
    show(host);
    ASSERT_NE(device(), 0u);
    // The steps run in order on one visible window, and the third expects the second's result to
    // persist. In the second, device x 10 plus canvas x 50 puts the window at 60, 100 wide, while
    // the content keeps its 300 by 200 size and shifts to -50 so that column 50 meets the window's
    // left edge.
    const struct {
        const char *what;
        std::vector<t_atom_long> rects;
        juce::Rectangle<int> window, content;
    } steps[] = {
        {"the whole device", {10, 20, 300, 200, 0, 0, 300, 200}, {10, 20, 300, 200}, {0, 0, 300, 200}},
        {"canvas columns 50 to 149", {10, 20, 300, 200, 50, 0, 100, 200}, {60, 20, 100, 200}, {-50, 0, 300, 200}},
        {"fewer than 8 values change nothing", {1, 2, 3, 4}, {60, 20, 100, 200}, {-50, 0, 300, 200}},
        {"the lower half", {0, 0, 300, 200, 0, 100, 300, 100}, {0, 100, 300, 100}, {0, -100, 300, 200}},
    };
    for (const auto &s : steps) {
        setRects(s.rects);
        WindowHarness::pumpUntil([&] { return placed() == s.window; });
        EXPECT_EQ(placed(), s.window) << s.what;
        ASSERT_NE(content(), nullptr);
        EXPECT_EQ(content()->getBounds(), s.content) << s.what;
    }
}

TEST_F(HostWindow, CanvasToScreenStartsAtTheDeviceWindowsCorner)
{
    setRects({10, 20, 300, 200, 0, 0, 300, 200});
    show(host);
    int hx = 0, hy = 0;
    ::Window child = 0;
    // The host's real screen position is asked for because a window manager may have moved it from
    // 300,200.
    XTranslateCoordinates(x, host, DefaultRootWindow(x), 0, 0, &hx, &hy, &child);
    using ToScreen = void (*)(t_object *, double, double, long *, long *);
    // Called through its exact signature, so the two coordinates are passed as doubles.
    auto toScreen = reinterpret_cast<ToScreen>(object_getmethod(wind, gensym("canvastoscreen")));
    long sx = -1, sy = -1;
    // Window positions can reach the GUI library late, so the conversion is repeated while events
    // are pumped. Canvas 0,0 should end at the host's corner plus 10,20.
    WindowHarness::pumpUntil([&] {
        toScreen(wind, 0, 0, &sx, &sy);
        return sx == hx + 10 && sy == hy + 20;
    });
    EXPECT_EQ(sx, hx + 10);
    EXPECT_EQ(sy, hy + 20);
}

TEST_F(HostWindow, ASecondVisRebuildsTheChildWindowRatherThanStackingOne)
{
    setRects({10, 20, 300, 200, 0, 0, 300, 200});
    show(host);
    EXPECT_EQ(hostChildren(), 1u);
    // Shown again with no "invis" in between, so the old child window has to be replaced.
    show(host);
    EXPECT_EQ(hostChildren(), 1u);
    EXPECT_EQ(placed(), juce::Rectangle<int>(10, 20, 300, 200));
    object_method(view, gensym("invis"));
    WindowHarness::pump(50);
    canvastest::syncGuiConnection();
    EXPECT_EQ(hostChildren(), 0u) << "hidden: the child window is gone";
    EXPECT_EQ(device(), 0u);
}

TEST_F(HostWindow, AWindowHandleThatNamesNoWindowLeavesTheDeviceHidden)
{
    // A window that existed and is gone, and no window at all.
    ::Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(x, gone);
    // The server must have processed the destruction before the id is used as a handle, or it
    // could still name a live window.
    XSync(x, False);
    setRects({10, 20, 300, 200, 0, 0, 300, 200});
    for (uintptr_t handle : {uintptr_t(gone), uintptr_t(0)}) {
        show(handle);
        EXPECT_EQ(device(), 0u) << handle;
        EXPECT_EQ(hostChildren(), 0u);
        ASSERT_NE(content(), nullptr);
        EXPECT_FALSE(content()->isShowing());
    }
    // The same device then shows once the host's window is real.
    show(host);
    EXPECT_NE(device(), 0u);
    EXPECT_EQ(hostChildren(), 1u);
}

TEST_F(HostWindow, UnselectDeviceGivesTheKeyboardFocusBackToTheHost)
{
    setRects({10, 20, 300, 200, 0, 0, 300, 200});
    show(host);
    juce::Component *c = content();
    ASSERT_NE(c, nullptr);
    auto *top = c->getTopLevelComponent();

    // Without focus in the device nothing changes.
    XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    object_method(wind, gensym("unselectdevice"));
    XSync(x, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    EXPECT_EQ(focus, ::Window(PointerRoot));

    juce::Component *canvas = nullptr;
    object_method(view, gensym("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    canvas->grabKeyboardFocus();
    // Taking focus depends on the server and window manager, so a refusal skips the rest instead
    // of failing. Passing true also counts focus held by a child component, here the canvas.
    if (!WindowHarness::pumpUntil([&] { return top->hasKeyboardFocus(true); }))
        GTEST_SKIP() << "the device window could not take the focus here";
    object_method(wind, gensym("unselectdevice"));
    XSync(x, False);
    XGetInputFocus(x, &focus, &revert);
    // Both views must agree: the server names the host as focus window, and the GUI library no
    // longer believes it has the focus.
    EXPECT_EQ(focus, host);
    EXPECT_FALSE(top->hasKeyboardFocus(true));
}

} // namespace
