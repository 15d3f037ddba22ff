// Closing a patcher's window from inside one of its own handlers: a box's
// mousedown, or the window's close button. The window hides at once; the
// view, its window and the patcher go on the low-priority queue, after the
// handler has returned into live objects.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using canvastest::onProbeMouseDown;
using canvastest::Probe;
using canvastest::probeLines;
using windowtest::WindowHarness;

// Attached to the patcher, it notes the patcher's "free".
struct Watcher {
    t_object ob;
    t_object *watched;
    bool freed;
};

void *watcher_notify(Watcher *x, symbol *, symbol *msg, void *sender, void *)
{
    if (sender == x->watched && msg == gensym("free"))
        x->freed = true;
    return nullptr;
}

Watcher *watch(t_object *o)
{
    static t_class *c = [] {
        t_class *k = class_new("vctest_watcher", nullptr, nullptr, sizeof(Watcher), nullptr, 0, 0);
        class_addmethod(k, kiv::objsys::as_method(watcher_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *w = static_cast<Watcher *>(object_alloc(c));
    w->watched = o;
    w->freed = false;
    object_attach_byptr(w, o);
    return w;
}

bool onDesktop(juce::Component *c)
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) == c)
            return true;
    return false;
}

struct ViewClose : windowtest::WindowTest {
    // True when the patcher came with its own window object and window.
    bool openWithWindow()
    {
        if (!h.open(canvastest::patcherJson({{"p1", 100, 50, 40, 20, ""}})))
            return false;
        if (!h.windowObject || h.windowObject == h.view)
            return false;
        watcher = watch(h.patcher);
        return true;
    }
    // Everything is gone: the harness has nothing left to free.
    void forget()
    {
        h.patcher = h.view = h.windowObject = nullptr;
        h.window = nullptr;
        h.canvas = nullptr;
    }
    void TearDown() override
    {
        windowtest::WindowTest::TearDown();
        if (watcher)
            object_free(watcher);
    }
    Watcher *watcher = nullptr;
};

TEST_F(ViewClose, ABoxClosingItsPatcherInMouseDownLeavesTheFreeToTheQueue)
{
    if (!openWithWindow())
        GTEST_SKIP() << "no window object class in this build";
    kiv::KivTopLevelWindow *window = h.window;
    bool aliveInside = false;
    onProbeMouseDown() = [&](Probe *) {
        object_method(h.patcher, gensym("wclose"));
        // Still inside the box's handler: hidden, nothing freed.
        aliveInside = !watcher->freed && !window->isVisible() && jpatcher_get_firstview(h.patcher) == h.view;
    };
    h.mouseDown(120, 60);
    EXPECT_TRUE(aliveInside);
    EXPECT_EQ(probeLines("mousedown").size(), 1u);
    window->closeButtonPressed(); // a second close meanwhile changes nothing
    h.mouseUp(120, 60);
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return watcher->freed; }));
    EXPECT_FALSE(onDesktop(window)) << "the desktop window went with the view";
    forget();
}

TEST_F(ViewClose, TheCloseButtonFreesTheTopLevelPatcherAfterItReturns)
{
    if (!openWithWindow())
        GTEST_SKIP() << "no window object class in this build";
    kiv::KivTopLevelWindow *window = h.window;
    window->closeButtonPressed();
    EXPECT_FALSE(watcher->freed);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return watcher->freed; }));
    EXPECT_FALSE(onDesktop(window));
    forget();
}

} // namespace

} // namespace KIV_TEST_UNIT
