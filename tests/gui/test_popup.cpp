// Popups beside boxes through the C interface, on a real desktop (Xvfb).
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/Bubble.h"
#include "kiv/obj.h"

void installQuietXErrorHandler(); // x11_errors.cpp

namespace {

using kiv::objsys::as_method;

// A view whose canvas is whatever the test sets.
struct View {
    t_object ob;
    void *canvas;
};

void view_patchercomponent(View *v, void **out) { *out = v->canvas; }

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

struct Popup : ::testing::Test {
    juce::Component canvas, box;
    View *view = nullptr, *boxObject = nullptr;

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        if (!juce::MessageManager::getInstanceWithoutCreating()) {
            new juce::ScopedJuceInitialiser_GUI; // kept for the process
            installQuietXErrorHandler();
        }
        canvas.setBounds(100, 100, 400, 300);
        box.setBounds(40, 40, 80, 22);
        canvas.addAndMakeVisible(box);
        canvas.addToDesktop(0);
        canvas.setVisible(true);
        view = static_cast<View *>(object_alloc(viewClass()));
        boxObject = static_cast<View *>(object_alloc(viewClass()));
        view->canvas = &canvas;
        kiv::canvas::boxComponentFromBox = [this](void *c, t_object *b) -> juce::Component * {
            return c == &canvas && b == &boxObject->ob ? &box : nullptr;
        };
    }
    void TearDown() override
    {
        kiv::canvas::boxComponentFromBox = nullptr;
        if (view)
            object_free(view);
        if (boxObject)
            object_free(boxObject);
    }
};

TEST_F(Popup, ShowsBesideTheBoxReusesItsBubbleAndFreesIt)
{
    t_popup *h = popup_new();
    popup_show(h, &boxObject->ob, &view->ob, "3.5");
    auto *p = popupOnDesktop();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getBoxComponent(), &box);
    EXPECT_EQ(p->getTarget(), &box);
    // Beside the box's screen rectangle (140, 140, 80, 22): its arrow reaches it.
    const auto r = box.getScreenBounds();
    EXPECT_TRUE(p->getScreenBounds().expanded(1).intersects(r));
    EXPECT_FALSE(p->getScreenBounds().reduced(4).intersects(r.reduced(1)));

    popup_show(h, &boxObject->ob, &view->ob, "4.5");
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
    popup_show(h, &boxObject->ob, &view->ob, "x");
    EXPECT_EQ(popupOnDesktop(), nullptr);
    view->canvas = &canvas;
    popup_show(h, &view->ob, &view->ob, "x"); // not a box of this canvas
    auto *p = popupOnDesktop();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getBoxComponent(), nullptr);
    EXPECT_FALSE(p->isVisible());
    popup_free(h);
    EXPECT_EQ(popupOnDesktop(), nullptr);
}

} // namespace
