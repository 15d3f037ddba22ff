// Popups beside boxes through the C interface, on a real desktop (Xvfb).
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/Bubble.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/obj.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "gui_process.h"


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

} // namespace
