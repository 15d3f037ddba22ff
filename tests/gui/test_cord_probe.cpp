// The signal probe on a real desktop (Xvfb): hovering a signal cord puts the
// value bubble beside the pointer, ticks keep it current, and leaving the
// cord or closing the canvas ends the probe once and takes the bubble away.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "dispatch_until.h"
#include "core/standins/probe_standins.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "gui_process.h"

namespace KIV_TEST_UNIT {


namespace {

using kiv::objsys::as_method;
using kiv::PatcherComponent;

// A signal source answering probes with 0.5 and level 0.5, logging what it
// hears, and a sink (this binary's "testprobe" is the clicking box).
std::vector<std::string> &log()
{
    // Built on first use and shared by the whole process. The probe methods below are plain
    // functions with no way to reach the fixture, so they write here, and SetUp empties the list
    // for each test.
    static std::vector<std::string> l;
    return l;
}

struct Source {
    t_object ob;
    void *out[2];
};

// Declared ahead because source_new allocates from this class while the class is itself built with
// source_new as its constructor.
t_class *sourceClass();

void *source_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<Source *>(object_alloc(sourceClass()));
    if (x) {
        // Outlet 1 is created before outlet 0, as outlets are made from right to left. The cord in
        // the fixture's patcher starts at outlet 1.
        x->out[1] = outlet_new(x, "signal");
        x->out[0] = outlet_new(x, "signal");
    }
    return x;
}
void source_start(Source *) { log().push_back("start"); }
void source_end(Source *) { log().push_back("end"); }
// count works both ways: it arrives as the room in atoms and leaves as the number written. With
// room for fewer than two, count and status stay as they came, but the call is still logged, so
// the log counts questions and not answers.
void source_value(Source *, long, long, long *status, long *count, t_atom **atoms)
{
    log().push_back("value");
    if (*count < 2)
        return;
    atom_setfloat(*atoms, 0.5);
    atom_setfloat(*atoms + 1, 0.5);
    *count = 2;
    *status = 0;
}

t_class *sourceClass()
{
    // The static's initializer registers the class once, and later calls return the same pointer.
    // source_new may call back in here because it runs only when a box is made, after the
    // initializer has finished.
    static t_class *c = [] {
        t_class *k = class_new("cordprobe_source", as_method(source_new), nullptr, sizeof(Source), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(source_start), "signal_startprobe", A_CANT, 0);
        class_addmethod(k, as_method(source_end), "signal_endprobe", A_CANT, 0);
        class_addmethod(k, as_method(source_value), "signal_probevalue", A_CANT, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

void sink_anything(t_object *, t_symbol *, long, t_atom *) {}

t_class *sinkClass()
{
    static t_class *c = [] {
        // The unary plus turns the captureless lambda into a plain function pointer, which
        // as_method can then cast.
        t_class *k = class_new("cordprobe_sink", as_method(+[](t_symbol *, long, t_atom *) -> void * {
                                   return object_alloc(sinkClass());
                               }),
                               nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(sink_anything), "anything", A_GIMME, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}
using kiv::SignalBubbleMessageComponent;
using kiv::SignalProbePatcherComponentListener;

// The view object handed to the canvas, with "locked" as its one attribute. The attribute reads
// the char at its offset in the struct, so SetUp can set the field directly.
struct View {
    t_object ob;
    char locked;
};

t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("cordprobe_gui_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, long(offsetof(View, locked))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

SignalBubbleMessageComponent *bubbleOnDesktop()
{
    auto &d = juce::Desktop::getInstance();
    for (int i = 0; i < d.getNumComponents(); ++i)
        if (auto *b = dynamic_cast<SignalBubbleMessageComponent *>(d.getComponent(i)))
            return b;
    return nullptr;
}

using canvastest::dispatchUntil;

struct CordProbeGui : ::testing::Test {
    void SetUp() override
    {
        // TearDown still runs after this skip, when neither canvas nor view has been made, so both
        // steps there have to accept null.
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // Both classes must be registered before the patcher is loaded, since its boxes name them
        // in their text.
        sourceClass();
        sinkClass();
        log().clear();
        view = static_cast<View *>(object_alloc(viewClass()));
        view->locked = 1;
        patcher = patchers.load(
            R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"a","text":"cordprobe_source","patching_rect":[20,20,80,22]}},)"
            R"({"box":{"kivclass":"newobj","id":"b","text":"cordprobe_sink","patching_rect":[20,120,80,22]}}],)"
            R"("lines":[{"patchline":{"source":["a",1],"destination":["b",0]}}]}})");
        ASSERT_NE(patcher, nullptr);
        canvas = std::make_unique<PatcherComponent>(patcher, &view->ob);
        canvas->setBounds(100, 100, 400, 300);
        canvas->addToDesktop(0);
        canvas->setVisible(true);
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        cord = static_cast<t_object *>(linklist_getindex(x->linelist, 0));
        canvas->linenotify_newobject(cord);
        line = canvas->PatchlineComponentFromPatchline(cord);
        ASSERT_NE(line, nullptr);
        // If no listener matches, the last failed cast leaves probe null and the assertion below
        // stops the test.
        for (auto *l : canvas->getListeners())
            if ((probe = dynamic_cast<SignalProbePatcherComponentListener *>(l)))
                break;
        ASSERT_NE(probe, nullptr);
        probe_enable(1);
    }
    void TearDown() override
    {
        // The canvas was built on the patcher and the view, so it goes before either of them is
        // freed.
        closeCanvas();
        patchers.freeAll();
        if (view)
            object_free(view);
        probe_enable(0);
    }
    // Can be called twice: a test may close the canvas itself, and the call from TearDown then
    // finds nothing left to reset.
    void closeCanvas()
    {
        line = nullptr;
        canvas.reset();
    }

    patcherprobe::Patchers patchers;
    View *view = nullptr;
    t_object *patcher = nullptr, *cord = nullptr;
    std::unique_ptr<PatcherComponent> canvas;
    kiv::PatchlineComponent *line = nullptr;
    SignalProbePatcherComponentListener *probe = nullptr;
};

TEST_F(CordProbeGui, BubbleBesideThePointerUntilTheCordIsLeft)
{
    // A point inside the canvas, which covers (100, 100) to (500, 400) on the screen. The position
    // checks below measure from it.
    juce::Desktop::setMousePosition({300, 250});
    canvas->updateMouseNearParameters(PatcherComponent::kNearLineLocked, line, 0);
    auto *bubble = bubbleOnDesktop();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble, probe->getBubble());
    // Faded in, and a few of its 100 ms ticks.
    auto values = [] {
        int n = 0;
        for (auto &s : log())
            n += s == "value";
        return n;
    };
    EXPECT_TRUE(dispatchUntil([&] { return bubble->getAlpha() == 1.0f && values() >= 4; }))
        << values() << " values: the meter follows every tick";
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_DOUBLE_EQ(bubble->getAlpha(), 1.0);
    EXPECT_DOUBLE_EQ(bubble->getLevel(), 0.5);
    // Beside the pointer: its body leaves the pointer uncovered.
    const auto r = bubble->getScreenBounds();
    // The content rectangle is relative to the bubble, so it is moved by the bubble's screen
    // position before it is compared with the pointer.
    const auto body = bubble->getContentRect() + r.getPosition();
    EXPECT_LT(r.getCentre().getDistanceFrom({300, 250}), 120);
    EXPECT_FALSE(body.contains(300, 250)) << body.toString();

    // The safe pointer turns null when the component is deleted, so the wait below never touches a
    // dead bubble.
    juce::Component::SafePointer<SignalBubbleMessageComponent> gone(bubble);
    log().clear();
    canvas->clearMouseNearState();
    // Exact equality: one "end", and no further "value" after the cord is left.
    EXPECT_EQ(log(), (std::vector<std::string>{"end"}));
    EXPECT_TRUE(dispatchUntil([&] { return gone.getComponent() == nullptr; })) << "faded out and deleted";
}

TEST_F(CordProbeGui, ClosingTheCanvasEndsTheProbeAndTakesTheBubble)
{
    canvas->updateMouseNearParameters(PatcherComponent::kNearLineLocked, line, 0);
    ASSERT_NE(bubbleOnDesktop(), nullptr);
    log().clear();
    closeCanvas();
    EXPECT_EQ(log(), (std::vector<std::string>{"end"}));
    // No messages are dispatched between closing and this check, so the bubble has to be gone when
    // the canvas's destructor returns. A fade-out as in the test above would fail here.
    EXPECT_EQ(bubbleOnDesktop(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
