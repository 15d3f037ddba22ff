// The signal probe through a real patcher view (no window): the view makes
// the cord's component, the pointer moving over the canvas finds the cord,
// the probe shows its value, and it is ended once on leaving the cord or
// when the view goes. Here, not beside the other cord tests: it registers
// the view class, which headless model tests must not find.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/standins/probe_standins.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/jpatcherview.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/linklist.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/jpatcherlib/model/testprobe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::PatcherComponent;
using kiv::SignalProbePatcherComponentListener;

const char *kProbeToSink = R"({"patcher":{"boxes":[
    {"box":{"kivclass":"newobj","id":"obj-1","text":"testprobe","patching_rect":[20,20,80,22]}},
    {"box":{"kivclass":"newobj","id":"obj-2","text":"testprobe_sink","patching_rect":[81,120,80,22]}}],
    "lines":[{"patchline":{"source":["obj-1",1],"destination":["obj-2",0]}}]}})";

class CordCompView : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        testprobe::registerClasses();
        testprobe::log().clear();
        patcherview_initclass();
        PatcherComponent::s_boxfadetime = 0;
        probe_enable(1);
    }
    void TearDown() override
    {
        patchers.freeAll();
        probe_enable(0);
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
    patcherprobe::Patchers patchers;
};

// The whole road in a real view: the pointer moving over the canvas finds
// the cord under it, the probe starts and shows its value, moving off ends
// it, and a probe running when the view goes is ended too.
TEST_F(CordCompView, PointerOverACordProbesItUntilLeftOrTheViewGoes)
{
    t_object *patcher = patchers.load(kProbeToSink);
    ASSERT_NE(patcher, nullptr);
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, gensym(""));
    auto *realView = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 2, av));
    ASSERT_NE(realView, nullptr);
    juce::Component *found = nullptr;
    object_method(realView, gensym("patchercomponent"), &found);
    auto *viewCanvas = dynamic_cast<PatcherComponent *>(found);
    ASSERT_NE(viewCanvas, nullptr);
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    ASSERT_EQ(linklist_getsize(x->linelist), 1);
    auto *c = static_cast<t_object *>(linklist_getindex(x->linelist, 0));
    auto *pc = viewCanvas->PatchlineComponentFromPatchline(c);
    ASSERT_NE(pc, nullptr) << "the view made the cord's component";
    SignalProbePatcherComponentListener *probe = nullptr;
    for (auto *l : viewCanvas->getListeners())
        if ((probe = dynamic_cast<SignalProbePatcherComponentListener *>(l)))
            break;
    ASSERT_NE(probe, nullptr);
    auto *canvas = viewCanvas;
    double sx = 0, sy = 0;
    jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(c), &sx, &sy);
    auto *world = canvas->getWorldComponent();
    const auto moveTo = [&](double cx, double cy) {
        int wx = 0, wy = 0;
        canvas->canvasToWorld(cx, cy, wx, wy);
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p((float)wx, (float)wy);
        canvas->mouseMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                                           juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, world, world, now, p,
                                           now, 0, false));
    };
    moveTo(sx, sy + 40);
    EXPECT_EQ(canvas->getMouseNearKind(), PatcherComponent::kNearLineLocked);
    EXPECT_EQ(canvas->getMouseNearLine(), pc);
    EXPECT_EQ(probe->getProbedLine(), pc);
    ASSERT_NE(probe->getBubble(), nullptr);
    char text[SignalProbePatcherComponentListener::kProbeTextSize];
    double level = 0;
    probe->getProbeValue(text, level);
    EXPECT_STREQ(text, "0.5000");
    moveTo(sx, sy + 45); // along the cord: the same probe
    testprobe::log().clear();
    moveTo(sx + 30, sy + 40);
    EXPECT_EQ(canvas->getMouseNearKind(), PatcherComponent::kNearNothing);
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"end"}));

    moveTo(sx, sy + 40);
    testprobe::log().clear();
    object_free(realView);
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"end"})) << "the view's end ends its probe";
}


} // namespace

} // namespace KIV_TEST_UNIT
