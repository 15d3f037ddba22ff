// Popups beside boxes through the C interface, on a real desktop (Xvfb).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/Bubble.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/errorobj.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "gui_process.h"
#include "window_harness.h"
#include "xdotool_run.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// A view that answers its canvas.
struct View {
    t_object ob;
    juce::Component *canvas;
};

void view_patchercomponent(View *v, juce::Component **out) { *out = v->canvas; }

t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("popuptest_view", nullptr, nullptr, sizeof(View), nullptr, 0);
        class_addmethod(k, as_method(view_patchercomponent), "patchercomponent", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

kiv::canvas::PopupComponent *popupOnDesktop()
{
    auto &d = juce::Desktop::getInstance();
    for (int i = 0; i < d.getNumComponents(); ++i)
        if (auto *p = dynamic_cast<kiv::canvas::PopupComponent *>(d.getComponent(i)))
            return p;
    return nullptr;
}

// A canvas on the desktop at (100, 100) showing one box at (40, 40, 80, 22).
struct Popup : ::testing::Test {
    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr, *boxObject = nullptr;
    std::unique_ptr<kiv::PatcherComponent> canvas;
    juce::Component *box = nullptr;
    View *view = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        patcherprobe::Probe<3301>::registerAs("popuptest_add", "popuptest_rec");
        patcher = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1",)"
                                R"("text":"popuptest_add 1","patching_rect":[40,40,80,22]}}]}})");
        ASSERT_NE(patcher, nullptr);
        boxObject = patcherprobe::boxWithId(patcher, "obj-1");
        view = static_cast<View *>(object_alloc(viewClass()));
        kiv::PatcherComponent::s_boxfadetime = 0;
        canvas = std::make_unique<kiv::PatcherComponent>(patcher, &view->ob);
        canvas->setBounds(100, 100, 400, 300);
        canvas->boxnotify_newobject(boxObject);
        canvas->initBoundsAndVisibility();
        box = canvas->boxComponentFromBox(boxObject);
        ASSERT_NE(box, nullptr);
        canvas->addToDesktop(0);
        canvas->setVisible(true);
        view->canvas = canvas.get();
    }
    void TearDown() override
    {
        canvas.reset();
        if (view)
            object_free(view);
        patchers.freeAll();
    }
};

TEST_F(Popup, ShowsBesideTheBoxReusesItsBubbleAndFreesIt)
{
    t_popup *h = popup_new();
    popup_show(h, boxObject, &view->ob, "3.5");
    auto *p = popupOnDesktop();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getBoxComponent(), box);
    EXPECT_EQ(p->getTarget(), box);
    // Beside the box component (140, 140, 80, 22 and its margin): its arrow reaches it.
    const auto r = box->getScreenBounds();
    EXPECT_TRUE(p->getScreenBounds().expanded(1).intersects(r));
    EXPECT_FALSE(p->getScreenBounds().reduced(4).intersects(r.reduced(1)));

    popup_show(h, boxObject, &view->ob, "4.5");
    EXPECT_EQ(popupOnDesktop(), p) << "one bubble per handle";

    // Freed while fading out: gone at once.
    p->setVisible(true);
    p->deleteMe();
    popup_free(h);
    EXPECT_EQ(popupOnDesktop(), nullptr);
}

TEST_F(Popup, AViewWithoutACanvasOrABoxWithoutAComponentShowsNothing)
{
    t_popup *h = popup_new();
    view->canvas = nullptr;
    popup_show(h, boxObject, &view->ob, "x");
    EXPECT_EQ(popupOnDesktop(), nullptr);
    view->canvas = canvas.get();
    popup_show(h, &view->ob, &view->ob, "x"); // not a box of this canvas
    auto *p = popupOnDesktop();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getBoxComponent(), nullptr);
    EXPECT_FALSE(p->isVisible());
    popup_free(h);
    EXPECT_EQ(popupOnDesktop(), nullptr);
}

using guitest::xdotool;

// A print box with its popup on, in a patcher window: each message shows a
// bubble by the box, which fades out once its 1.5 s have passed.
struct PopupInWindow : windowtest::WindowTest {
    t_object *print = nullptr;

    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        print_initclass();
        ASSERT_TRUE(h.open(R"({"patcher":{"rect":[60,80,400,300],"boxes":[{"box":{"kivclass":"newobj",)"
                           R"("id":"obj-1","text":"print shown @popup 1","patching_rect":[40,100,110,22]}}]}})"));
        print = jbox_get_object(h.box("obj-1"));
        ASSERT_NE(print, nullptr);
        // The window may need a moment to be the active one.
        windowtest::WindowHarness::pumpUntil([] { return juce::Process::isForegroundProcess(); });
    }
    void send(long n)
    {
        t_atom a;
        atom_setlong(&a, n);
        object_method_typed(print, gensym("int"), 1, &a, nullptr);
    }
    // The popup once it shows.
    kiv::canvas::PopupComponent *shown()
    {
        kiv::canvas::PopupComponent *p = nullptr;
        windowtest::WindowHarness::pumpUntil([&] { return (p = popupOnDesktop()) && p->isVisible(); });
        return p && p->isVisible() ? p : nullptr;
    }
};

TEST_F(PopupInWindow, PrintShowsItsMessageByItsBoxAndTheBubbleFadesAfterItsDuration)
{
    // Times are counted from before the message: a loaded machine can only
    // make what follows later, never earlier.
    const auto sentAt = juce::Time::getMillisecondCounter();
    send(42);
    kiv::canvas::PopupComponent *p = shown();
    ASSERT_NE(p, nullptr);
    juce::Component::SafePointer<kiv::canvas::PopupComponent> safe(p);

    // Beside the box: it has the most room on its right, so the bubble's
    // arrow touches its component's right edge at mid-height (the bubble
    // reaches 3 px past the arrow's tip).
    const auto boxBounds = h.canvas->boxComponentFromBox(h.box("obj-1"))->getScreenBounds();
    const auto r = p->getScreenBounds();
    EXPECT_EQ(p->getSide(), kiv::canvas::MyBubbleComponent::kLeft);
    EXPECT_EQ(r.getX() + 3, boxBounds.getRight()) << r.toString() << " box " << boxBounds.toString();
    EXPECT_TRUE(r.contains(r.getX() + 4, boxBounds.getCentreY()));
    EXPECT_EQ(p->getAlpha(), 1.0) << "no fade in";
    // Its body on the screen: the gradient's dark lower half (below 92 grey).
    const auto body = p->getContentRect() + r.getPosition();
    long v = -1;
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] {
        v = screenPixel(body.getRight() - 3, body.getBottom() - 2);
        return v >= 0 && ((v >> 16) & 0xFF) < 92 && ((v >> 16) & 0xFF) == (v & 0xFF);
    })) << std::hex << v;

    // Whole for its 1.5 s, then gone after a fade: the first fading look
    // and the first look without it come no sooner than that.
    juce::uint32 fadingSeenAfter = 0;
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] {
        const bool fading = safe != nullptr && safe->getAlpha() < 1.0f;
        const auto after = juce::Time::getMillisecondCounter() - sentAt;
        if (fading && fadingSeenAfter == 0)
            fadingSeenAfter = after;
        return safe == nullptr;
    }));
    const auto goneAfter = juce::Time::getMillisecondCounter() - sentAt;
    if (fadingSeenAfter != 0)
        EXPECT_GE(fadingSeenAfter, 1500u);
    EXPECT_GE(goneAfter, 1500u + 200u);
    EXPECT_EQ(popupOnDesktop(), nullptr);

    // The next message makes a new bubble; turning the popup off takes it away.
    send(43);
    EXPECT_NE(shown(), nullptr);
    t_atom off;
    atom_setlong(&off, 0);
    object_attr_setvalueof(print, gensym("popup"), 1, &off);
    EXPECT_EQ(popupOnDesktop(), nullptr);
}

TEST_F(PopupInWindow, ThePointerOverTheBubbleKeepsItUntilItLeavesAndTheDurationPasses)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
    send(7);
    kiv::canvas::PopupComponent *p = shown();
    ASSERT_NE(p, nullptr);
    juce::Component::SafePointer<kiv::canvas::PopupComponent> safe(p);
    const auto inside = p->getScreenBounds().getCentre();
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(inside.x), std::to_string(inside.y)}));
    windowtest::WindowHarness::pump(2200);
    ASSERT_TRUE(safe != nullptr) << "kept while the pointer is over it";
    EXPECT_EQ(safe->getAlpha(), 1.0);

    const auto leftAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(xdotool({"mousemove", "--sync", "0", "0"}));
    EXPECT_TRUE(windowtest::WindowHarness::pumpUntil([&] { return safe == nullptr; }));
    EXPECT_GE(juce::Time::getMillisecondCounter() - leftAt, 1500u);
}

} // namespace

} // namespace KIV_TEST_UNIT
