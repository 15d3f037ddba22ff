// The patcher view without a window: construction and its opening values,
// showing and hiding, titles, the notification tables, the drawing bridge,
// the canvas-bridge messages, and what the canvas does with each
// notification. Components are made and checked without a display.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jtextfield.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/dictionary.h"
#include "kiv/sysmem.h"
#include "kiv/obex.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
symbol *K(const char *s) { return gensym(s); }

// Components talk to the message manager; each test gets one and leaves
// nothing behind.
struct MessageThread {
    MessageThread() { juce::MessageManager::getInstance(); }
    ~MessageThread()
    {
        // Objects that JUCE keeps until shutdown are deleted while the message manager still
        // exists; deleting the manager first would leave their destructors without one.
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

// Attached to a view, it logs what the view tells its observers; for box
// notifications it also logs whether the canvas still has the box's
// component at that moment.
struct Observer {
    // The object header comes first, so that a pointer to the struct can be passed wherever an
    // object pointer is expected.
    t_object ob;
    // The one sender whose notifications are logged. It is compared as a pointer and not owned,
    // and a patcher can stand here too.
    t_object *view;
    std::vector<std::string> *log;
};

void *observer_notify(Observer *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!x->log || sender != x->view)
        return nullptr;
    std::string line = msg->name;
    // For attr_modified, data is the attribute object and its name is added, so a change of
    // visible is logged as "attr_modified visible".
    if (msg == K("attr_modified") && data)
        line += std::string(" ") + static_cast<symbol *>(object_method(data, K("getname")))->name;
    if (std::string(msg->name).rfind("boxnotify_", 0) == 0) {
        // Starts as null, so a view that leaves the pointer alone also reads as having no
        // component. The question is asked during the notification itself, which lets a test check
        // whether the canvas changed before or after the observers heard.
        juce::Component *c = nullptr;
        object_method(x->view, K("boxcomponent"), data, &c);
        line += c ? " (component)" : " (no component)";
    }
    x->log->push_back(line);
    return nullptr;
}

t_class *observerClass()
{
    // A function-local static: the class is made and registered at first use and shared by the
    // tests that follow.
    static t_class *c = [] {
        t_class *k = class_new("cvtest_observer", nullptr, nullptr, sizeof(Observer), nullptr, 0, 0);
        class_addmethod(k, as_method(observer_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Two boxes of 60 by 22, the second 100 lower, joined by one cord from obj-1 to obj-2. Many tests
// below count on these numbers.
const char *kTwoBoxes = R"({"patcher":{"boxes":[
    {"box":{"kivclass":"newobj","id":"obj-1","text":"cvtest_add 1","patching_rect":[30.0,40.0,60.0,22.0]}},
    {"box":{"kivclass":"newobj","id":"obj-2","text":"cvtest_add 2","patching_rect":[30.0,140.0,60.0,22.0]}}],
    "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";

// Tests load patchers through patchers, make views with makeView and attach observers with
// observe. A view is freed by its test or goes with its patcher; TearDown frees the observers and
// the remaining patchers.
class CanvasView : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        // The box text cvtest_add in kTwoBoxes names this class, so it has to be registered before
        // a patcher is loaded.
        patcherprobe::Probe<32>::registerAs("cvtest_add", "cvtest_rec");
        textfield_initclass(); // object boxes get their text fields
        // Tests register the class themselves: a headless run never does.
        patcherview_initclass();
        // The second call must leave the class usable, as the tests make their views after it.
        patcherview_initclass();
    }
    void SetUp() override
    {
        // Static values shared by all canvases, so they are set again before each test. With both
        // times at 0 the checks do not have to wait for a fade or a scroll to finish.
        kiv::PatcherComponent::s_boxfadetime = 0;
        kiv::PatcherComponent::s_scrollanimatetime = 0;
    }
    void TearDown() override
    {
        // Observers go first, then the patchers with the views they still have. The queue is run
        // last, so that work put there by these frees is done before the next test starts.
        for (Observer *o : observers)
            object_free(o);
        patchers.freeAll();
        sched_dequeue();
    }

    // A view without a window (the empty window class), or as given.
    t_object *makeView(t_object *patcher, const char *windowclass = "")
    {
        // First the patcher, then the window class. The constructor gives null when the patcher is
        // missing or the first atom is a number.
        t_atom av[2];
        atom_setobj(av, patcher);
        atom_setsym(av + 1, K(windowclass));
        return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, K("patcherview"), 2, av));
    }
    void observe(t_object *view)
    {
        auto *o = static_cast<Observer *>(object_alloc(observerClass()));
        o->view = view;
        o->log = &log;
        // Attached after view and log are set, because observer_notify reads both as soon as a
        // notification arrives.
        object_attach_byptr(o, view);
        observers.push_back(o);
    }
    // The canvas is asked for by message and comes back through the pointer argument. The result
    // is null if the view sets nothing, or something that is not a PatcherComponent.
    kiv::PatcherComponent *canvasOf(t_object *view)
    {
        juce::Component *c = nullptr;
        object_method(view, K("patchercomponent"), &c);
        return dynamic_cast<kiv::PatcherComponent *>(c);
    }
    kiv::BoxComponent *componentOf(t_object *view, t_object *box)
    {
        kiv::PatcherComponent *canvas = canvasOf(view);
        return canvas ? canvas->boxComponentFromBox(box) : nullptr;
    }
    // Sends the notification straight to the view, so a test can deliver a name or a box without a
    // change in the model.
    void notifyBox(t_object *view, const char *name, t_object *box)
    {
        t_atom av[2];
        atom_setsym(av, K(name));
        atom_setobj(av + 1, box);
        object_method_typed(view, K("boxnotify"), 2, av, nullptr);
    }

    // Declared first, so it is made before the other members and destroyed after them.
    MessageThread messages;
    patcherprobe::Patchers patchers;
    std::vector<Observer *> observers;
    std::vector<std::string> log;
};

TEST_F(CanvasView, MadeOnlyForAPatcherAndFilledFromIt)
{
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, K("patcherview"), 0, nullptr), nullptr);
    t_atom bad;
    atom_setlong(&bad, 5);
    EXPECT_EQ(object_new_typed(CLASS_NOBOX, K("patcherview"), 1, &bad), nullptr);

    t_object *patcher = patchers.load(kTwoBoxes);
    ASSERT_NE(patcher, nullptr);
    t_rect defrect{10, 20, 400, 300};
    // Has to be set before the view is made: the canvas takes its bounds from this rect while it
    // is being built.
    jpatcher_set_defrect(patcher, &defrect);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    // Making a view adds it to the patcher's count, and freeing it at the end of the test takes it
    // away again.
    EXPECT_EQ(jpatcher_getnumviews(patcher), 1);
    EXPECT_EQ(object_attr_getobj(view, K("patcher")), patcher);
    EXPECT_EQ(object_method(view, K("getholder"), nullptr), nullptr) << "no window class, no window";
    // frame starts as a non-null pointer, so the null found later shows that the view wrote an
    // answer and did not simply ignore the message.
    juce::Component *frame = reinterpret_cast<juce::Component *>(1), *component = nullptr;
    object_method(view, K("getframecomponent"), &frame);
    object_method(view, K("getcomponent"), &component);
    EXPECT_EQ(frame, nullptr);
    kiv::PatcherComponent *canvas = canvasOf(view);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(component, canvas) << "without a frame the window shows the canvas";
    EXPECT_EQ(canvas->getView(), view);
    EXPECT_EQ(canvas->getBounds(), juce::Rectangle<int>(10, 20, 400, 300)) << "placed at the patcher's rect";
    EXPECT_EQ(canvas->getBoxComponents().size(), 2u);
    EXPECT_EQ(canvas->getPatchlineComponents().size(), 1u);
    EXPECT_EQ(object_attr_getlong(view, K("locked")), 1);
    EXPECT_EQ(object_attr_getobj(view, K("topview")), view);
    EXPECT_EQ(object_attr_getlong(view, K("viewownswindow")), 0);

    object_free(view);
    EXPECT_EQ(jpatcher_getnumviews(patcher), 0);
}

TEST_F(CanvasView, OpeningValuesComeFromThePatcherAndThePreferences)
{
    // 0 takes the preference "gridshowdefault" (off here), 1 is off, 2 on.
    struct Case {
        long gridonopen;
        char grid;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}};
    for (const Case &c : cases) {
        t_object *patcher = patchers.load(R"({"patcher":{"boxes":[]}})");
        object_attr_setlong(patcher, K("gridonopen"), c.gridonopen);
        t_object *view = makeView(patcher);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(object_attr_getchar(view, K("grid")), c.grid) << c.gridonopen;
        object_free(view);
    }

    t_object *patcher = patchers.load(R"({"patcher":{"boxes":[]}})");
    t_rect defrect{300, 200, 320, 240};
    jpatcher_set_defrect(patcher, &defrect);
    object_attr_setchar(patcher, K("ishelpfile"), 1);
    object_attr_setchar(patcher, K("toolbarvisible"), 1);
    object_attr_setchar(patcher, K("statusbarvisible"), 2);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_attr_getchar(view, K("statusbarvisible")), 0) << "follows a toolbar that is not there";
    // The patcher's rect asks for 300, 200, so finding 100, 100 shows that the help setting wins
    // over the position.
    EXPECT_EQ(canvasOf(view)->getPosition(), juce::Point<int>(100, 100)) << "help patchers open at 100, 100";
    t_atom zero;
    atom_setlong(&zero, 0);
    // The setter reports no error although the value is not taken, so a caller has to read locked
    // back to know the state.
    EXPECT_EQ(object_attr_setvalueof(view, K("locked"), 1, &zero), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getchar(view, K("locked")), 1) << "views stay locked";
    object_free(view);
}

TEST_F(CanvasView, ShowingAndHidingTellTheObservers)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    observe(view);
    EXPECT_EQ(patcherview_isvisible(view), 0);
    object_method(view, K("vis"));
    EXPECT_EQ(patcherview_isvisible(view), 1);
    object_method(view, K("invis"));
    object_method(view, K("invis")); // hidden already: nothing
    EXPECT_EQ(patcherview_isvisible(view), 0);
    // The second invis finds the view hidden and sends nothing, which leaves two changes. One
    // notification for each of the three calls would give three lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), "attr_modified visible"), 2) << "once shown, once hidden";

    // "hidewindow" on the only view hides it and keeps it.
    object_method(view, K("vis"));
    object_method(view, K("hidewindow"));
    EXPECT_EQ(patcherview_isvisible(view), 0);
    EXPECT_EQ(jpatcher_getnumviews(patcher), 1);
    // "activate" with the state it has changes nothing.
    object_method(view, K("activate"), reinterpret_cast<void *>(0));
    EXPECT_EQ(object_attr_getchar(view, K("active")), 0);
    // -1 is stored as 1, so the attribute holds on or off and not the number passed.
    object_method(view, K("activate"), reinterpret_cast<void *>(-1));
    EXPECT_EQ(object_attr_getchar(view, K("active")), 1);
    EXPECT_EQ(patcherview_isvisible(nullptr), 0);
    object_free(view);
}

// The title is worked out from the view's state until one is set: empty at first, "sub patch" in
// presentation. Setting one turns titleoverride on, and the set text is then the answer.
TEST_F(CanvasView, TitlesFollowTheRule)
{
    t_object *patcher = patchers.load(R"({"patcher":{"boxes":[]}})");
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(object_attr_getsym(view, K("title"))->name, "") << "locked, untitled, unnamed";
    EXPECT_EQ(object_attr_getlong(view, K("titleoverride")), 0);
    object_attr_setchar(view, K("presentation"), 1);
    EXPECT_STREQ(object_attr_getsym(view, K("title"))->name, "sub patch");
    object_attr_setsym(view, K("title"), K("mine"));
    EXPECT_STREQ(object_attr_getsym(view, K("title"))->name, "mine");
    EXPECT_EQ(object_attr_getlong(view, K("titleoverride")), 1);
    object_free(view);
}

// Covers a message without its box, a null box, names that the view does not pass on and an
// unknown name. The box must keep the same component object, and the observers must hear no
// boxnotify_ message.
TEST_F(CanvasView, BoxNotificationsWithBadArgumentsChangeNothing)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    observe(view);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-1");
    kiv::BoxComponent *c = componentOf(view, box);
    ASSERT_NE(c, nullptr);
    t_atom one;
    atom_setsym(&one, K("free"));
    object_method_typed(view, K("boxnotify"), 1, &one, nullptr);
    notifyBox(view, "free", nullptr);
    notifyBox(view, "varname_set", box);
    notifyBox(view, "varname_unset", box);
    notifyBox(view, "fontchanged", box);
    notifyBox(view, "nosuchnotification", box);
    EXPECT_EQ(componentOf(view, box), c);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.rfind("boxnotify_", 0) == 0; }),
              0);
    object_free(view);
}

TEST_F(CanvasView, FreedBoxesLeaveTheCanvasBeforeTheObserversHear)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    observe(view);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-1");
    kiv::PatcherComponent *canvas = canvasOf(view);
    object_free(box);
    EXPECT_EQ(canvas->boxComponentFromBox(box), nullptr);
    EXPECT_EQ(canvas->getBoxComponents().size(), 1u);
    EXPECT_EQ(canvas->getPatchlineComponents().size(), 0u) << "its cord went too";
    ASSERT_FALSE(log.empty());
    // The free is the first line logged, and the observer asked for the component at that moment:
    // the canvas had already dropped it. An observer that wants something from the component of a
    // freed box is therefore too late here.
    EXPECT_EQ(log.front(), "boxnotify_freeobject (no component)");

    // A box made later gets a component and the observers hear of it after.
    log.clear();
    t_object *made = newobject_sprintf(patcher, "@kivclass newobj @text \"cvtest_add 3\" @patching_rect 5 5 40 20");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(canvas->boxComponentFromBox(made), nullptr);
    EXPECT_NE(std::find(log.begin(), log.end(), "boxnotify_newobject (component)"), log.end());
    object_free(view);
}

TEST_F(CanvasView, ThePatchersFreeFreesItsViews)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    observe(view);
    object_free(patcher);
    // The patcher was freed by hand above, so the fixture has to forget it, or TearDown would free
    // it a second time.
    patchers.clear();
    EXPECT_NE(std::find(log.begin(), log.end(), "free"), log.end()) << "the view went with its patcher";
}

TEST_F(CanvasView, TheDrawingBridgeHoldsAContextOnlyWhileSet)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    // A made-up address: these calls store and return the pointer, and it must not be used for
    // drawing.
    auto *g = reinterpret_cast<t_jgraphics *>(0x1234);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr);
    EXPECT_EQ(patcherview_set_jgraphics(view, g), 0);
    EXPECT_EQ(patcherview_get_jgraphics(view), g);
    EXPECT_EQ(patcherview_set_jgraphics(view, nullptr), 0);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr);
    EXPECT_EQ(patcherview_set_jgraphics(nullptr, g), -1);
    EXPECT_EQ(patcherview_get_jgraphics(nullptr), nullptr);
    // Another object standing for a view keeps its own, apart from the view's.
    EXPECT_EQ(patcherview_set_jgraphics(patcher, g), 0);
    // The context belongs to the object it was set for: after the view's own was cleared, one set
    // for the patcher shows up for the patcher and not for the view.
    EXPECT_EQ(patcherview_get_jgraphics(patcher), g);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr);
    // Cleared again before the patcher is freed, so no context stays recorded for an object that
    // is gone.
    EXPECT_EQ(patcherview_set_jgraphics(patcher, nullptr), 0);
    EXPECT_EQ(patcherview_get_jgraphics(patcher), nullptr);
    object_free(view);
}

TEST_F(CanvasView, BridgeMessagesForABoxWithoutAComponent)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *other = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    // Both patchers load the same text, so this box has the same id as one in the view's own
    // patcher. The view must tell them apart by object, not by id.
    t_object *foreign = patcherprobe::boxWithId(other, "obj-1");
    // The status comes back in the pointer-sized return value: -1 for a box that has no component
    // here, 0 for one that has. getboxlayer answers a layer instead, so its failure is null.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(view, K("invalidateboxlayer"), foreign, K("a"))), -1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(view, K("removeboxlayer"), foreign, K("a"))), -1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(view, K("invalidateallboxlayers"), foreign)), -1);
    EXPECT_EQ(object_method(view, K("getboxlayer"), foreign, K("a")), nullptr);
    juce::Component *c = reinterpret_cast<juce::Component *>(1);
    object_method(view, K("boxcomponent"), foreign, &c);
    EXPECT_EQ(c, nullptr);

    t_object *own = patcherprobe::boxWithId(patcher, "obj-1");
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(view, K("invalidateallboxlayers"), own)), 0);
    object_method(view, K("boxcomponent"), own, &c);
    EXPECT_EQ(c, componentOf(view, own));

    // Nothing selected, nothing edited: the font target is the patcher.
    EXPECT_EQ(object_attr_getobj(view, K("fonttarget")), patcher);
    long n = 5;
    t_atom *av = nullptr;
    n = 0;
    ASSERT_EQ(object_attr_getvalueof(view, K("editbox"), &n, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(n, 0);
    if (av)
        sysmem_freeptr(av);
    object_free(view);
}

// ---- what the canvas does with the notifications ----

TEST_F(CanvasView, AThousandBoxMovesCauseOneBoundsUpdate)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    kiv::PatcherComponent *canvas = canvasOf(view);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-1");
    // Runs the work queued while the view was being made, so that counting starts from a settled
    // canvas.
    sched_dequeue();

    // Each move goes further left and up, so every bounds update would move
    // the world inside the content: the world's moves count the updates.
    struct Moves : juce::ComponentListener {
        int count = 0;
        void componentMovedOrResized(juce::Component &, bool moved, bool) override { count += moved ? 1 : 0; }
    } moves;
    // The listener lives on the stack, so it has to be removed before the test returns, while the
    // world component still exists.
    canvas->getWorldComponent()->addComponentListener(&moves);
    kiv::BoxComponent *c = componentOf(view, box);
    ASSERT_NE(c, nullptr);
    const juce::Rectangle<int> before = c->getBounds();
    for (int i = 1; i <= 1000; ++i) {
        // Runs from 29, 39 in the first pass to -970, -960 in the last. Each rect differs from the
        // one before, so no call can be skipped as no change.
        t_rect r{30.0 - i, 40.0 - i, 60.0, 22.0};
        jbox_set_patching_rect(box, &r);
    }
    EXPECT_EQ(moves.count, 0) << "no bounds update runs while the moves come in";
    EXPECT_NE(c->getBounds(), before) << "the box component follows each move at once";
    sched_dequeue();
    EXPECT_EQ(moves.count, 1) << "one bounds update for the whole pass";
    sched_dequeue();
    EXPECT_EQ(moves.count, 1);
    canvas->getWorldComponent()->removeComponentListener(&moves);
    object_free(view);
}

TEST_F(CanvasView, HiddenZorderAndRectChangeTheComponents)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    observe(view);
    kiv::PatcherComponent *canvas = canvasOf(view);
    t_object *a = patcherprobe::boxWithId(patcher, "obj-1");
    t_object *b = patcherprobe::boxWithId(patcher, "obj-2");
    kiv::BoxComponent *ca = componentOf(view, a), *cb = componentOf(view, b);
    ASSERT_TRUE(ca && cb);
    juce::Component *layer = canvas->getForegroundLayer();
    EXPECT_EQ(ca->getParentComponent(), layer);
    // The patcher's list runs back to front: the later box is in front.
    t_object *back = jpatcher_get_firstobject(patcher), *front = jbox_get_nextobject(back);
    ASSERT_TRUE(back && front);
    // In JUCE a child with a higher index is drawn later and so lies in front.
    EXPECT_LT(layer->getIndexOfChildComponent(componentOf(view, back)),
              layer->getIndexOfChildComponent(componentOf(view, front)));

    // hidden: a hidden box is invisible in a locked view, and shows again.
    EXPECT_TRUE(ca->isVisible());
    jbox_set_hidden(a, 1);
    EXPECT_FALSE(ca->isVisible());
    jbox_set_hidden(a, 0);
    EXPECT_TRUE(ca->isVisible());

    // zorder: bringing the back box to the front re-stacks its component.
    log.clear();
    // back is the first box in the patcher's list, so its component starts with the lower index;
    // after the call the comparison has to turn round.
    jbox_bringtofront(back);
    EXPECT_GT(layer->getIndexOfChildComponent(componentOf(view, back)),
              layer->getIndexOfChildComponent(componentOf(view, front)));
    EXPECT_NE(std::find(log.begin(), log.end(), "boxnotify_zorder (component)"), log.end());

    // background: the box moves to the background layer, behind everything.
    jbox_set_background(a, 1);
    EXPECT_EQ(ca->getParentComponent(), canvas->getBackgroundLayer());

    // patching_rect: the component is placed anew.
    const juce::Rectangle<int> before = cb->getBounds();
    t_rect r{130.0, 150.0, 80.0, 30.0};
    jbox_set_patching_rect(b, &r);
    // Differences from the old bounds are compared, so the test does not depend on a border around
    // the box: 80 - 60 = 20 in width and 130 - 30 = 100 in x.
    EXPECT_EQ(cb->getWidth() - before.getWidth(), 20);
    EXPECT_EQ(cb->getX() - before.getX(), 100);
    object_free(view);
}

TEST_F(CanvasView, PatcherNotificationsReachTheViewAndItsCanvas)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    observe(view);
    jpatcher_patchernotify(patcher, K("title"));
    jpatcher_patchernotify(patcher, K("vis"));
    EXPECT_EQ(patcherview_isvisible(view), 1);
    jpatcher_patchernotify(patcher, K("invis"));
    EXPECT_EQ(patcherview_isvisible(view), 0);
    jpatcher_patchernotify(patcher, K("bgcolor"));
    jpatcher_patchernotify(patcher, K("filepath"));
    jpatcher_patchernotify(patcher, K("nosuchnotification"));
    // title, vis and invis give one line each; bgcolor, filepath and the unknown name give none.
    // The whole log is compared, so an extra notification would fail the test.
    EXPECT_EQ(log, (std::vector<std::string>{"attr_modified title", "attr_modified visible", "attr_modified visible"}));

    // The view follows the patcher's scroll settings.
    object_attr_setlong(patcher, K("enablehscroll"), 0);
    // Sent by hand after the attribute is set, so the test does not depend on the setter
    // announcing the change itself.
    jpatcher_patchernotify(patcher, K("enablehscroll"));
    EXPECT_EQ(object_attr_getchar(view, K("enablehscroll")), 0);
    object_attr_setlong(patcher, K("enablehscroll"), 1);
    jpatcher_patchernotify(patcher, K("enablehscroll"));
    EXPECT_EQ(object_attr_getchar(view, K("enablehscroll")), 1);
    object_free(view);
}

TEST_F(CanvasView, CordsHideInALockedViewAndInPresentation)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    kiv::PatcherComponent *canvas = canvasOf(view);
    t_object *cord = jpatcher_get_firstline(patcher);
    ASSERT_NE(cord, nullptr);
    juce::Component *l = canvas->PatchlineComponentFromPatchline(cord);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->isVisible());
    jpatchline_set_hidden(cord, 1);
    EXPECT_FALSE(l->isVisible()) << "a hidden cord disappears in a locked view";
    jpatchline_set_hidden(cord, 0);
    EXPECT_TRUE(l->isVisible());
    // The cord is visible again at this point, so presentation alone accounts for its vanishing.
    // The hidden notification sent next makes the view work out the cord's visibility again.
    object_attr_setchar(view, K("presentation"), 1);
    t_atom av[2];
    atom_setsym(av, K("hidden"));
    atom_setobj(av + 1, cord);
    object_method_typed(view, K("linenotify"), 2, av, nullptr);
    EXPECT_FALSE(l->isVisible()) << "presentation shows no cords";
    object_free(view);
}

TEST_F(CanvasView, TingesAnswerTheirComponentOnlyWhenKept)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    t_atom boxes[2];
    atom_setobj(boxes, patcherprobe::boxWithId(patcher, "obj-1"));
    atom_setobj(boxes + 1, patcherprobe::boxWithId(patcher, "obj-2"));
    // Counts and switches travel as pointer-sized arguments, so they are cast. The last one, keep,
    // decides whether the caller gets the component back.
    auto tinge = [&](long count, long keep) {
        return object_method(view, K("tinge"), reinterpret_cast<void *>(count), boxes, nullptr,
                             reinterpret_cast<void *>(1), reinterpret_cast<void *>(0), reinterpret_cast<void *>(keep));
    };
    EXPECT_EQ(tinge(0, 1), nullptr) << "no boxes";
    EXPECT_EQ(tinge(2, 0), nullptr) << "not kept";
    void *kept = tinge(2, 1);
    EXPECT_NE(kept, nullptr);
    // The kept component is handed back to the view to fade out, and this has to happen before the
    // view is freed.
    object_method(view, K("fadetinge"), kept);
    object_free(view);
}

TEST_F(CanvasView, ClosingTheLastViewOfATopLevelPatcherFreesThePatcher)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *first = makeView(patcher), *second = makeView(patcher);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(object_attr_getobj(first, K("nextview")), second);
    object_method(first, K("close"));
    sched_dequeue(); // closing frees on the queue
    EXPECT_EQ(jpatcher_getnumviews(patcher), 1) << "one of two views: only that view goes";
    // The patcher takes the place of the view in the observer, so the sender check in
    // observer_notify accepts it. It has to be attached before the last close, since the patcher
    // is gone once the queue has run.
    observe(patcher); // logs what the patcher tells its observers
    object_method(second, K("close"));
    sched_dequeue();
    patchers.clear(); // gone with its last view
    EXPECT_NE(std::find(log.begin(), log.end(), "free"), log.end());
}

TEST_F(CanvasView, AUseBoxThatIsFreedIsForgotten)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    kiv::PatcherComponent *canvas = canvasOf(view);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-1");
    t_atom a;
    atom_setobj(&a, box);
    // useselected acts on the selection, so the box is selected first. Afterwards the selection is
    // empty and the box has become the use box.
    canvas->setSelectedBoxes(1, &a);
    ASSERT_EQ(canvas->boxselectcount(), 1);
    canvas->patcherviewnotify_useselected();
    EXPECT_EQ(canvas->getCurrentUseBox(), componentOf(view, box));
    EXPECT_EQ(canvas->boxselectcount(), 0);
    object_free(box);
    // The use box must be dropped along with its component, or the canvas would keep a pointer to
    // a deleted one.
    EXPECT_EQ(canvas->getCurrentUseBox(), nullptr);
    object_free(view);
}

TEST_F(CanvasView, BoxFlagsReachTheComponent)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-1");
    kiv::BoxComponent *c = componentOf(view, box);
    ASSERT_NE(c, nullptr);
    bool self = false, children = false;
    c->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self && children);
    // The flag is set on the box and then announced by hand. Both directions are checked, so the
    // component has to follow the flag's value and not merely switch clicks off.
    jbox_set_ignoreclick(box, 1);
    notifyBox(view, "ignoreclick", box);
    c->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "a locked view's box with ignoreclick takes no clicks";
    jbox_set_ignoreclick(box, 0);
    notifyBox(view, "ignoreclick", box);
    c->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self && children);

    object_attr_setlong(box, K("opaque"), 1);
    notifyBox(view, "opaque", box);
    EXPECT_TRUE(c->isOpaque());
    object_attr_setlong(box, K("opaque"), 0);
    notifyBox(view, "opaque", box);
    EXPECT_FALSE(c->isOpaque());

    // The redraw notifications and the rest reach the component without harm.
    for (const char *name : {"redraw", "redrawcontents", "color", "inletoutlet", "annotation", "outline",
                             "presentation", "presentation_rect", "canhilite", "textchanged", "hidecaption"})
        notifyBox(view, name, box);
    EXPECT_EQ(componentOf(view, box), c);
    EXPECT_TRUE(c->isVisible());
    object_free(view);
}

TEST_F(CanvasView, TheEditedBoxIsTheFontTargetAndTheEditBox)
{
    t_object *patcher = patchers.load(kTwoBoxes);
    t_object *view = makeView(patcher);
    ASSERT_NE(view, nullptr);
    t_object *box = patcherprobe::boxWithId(patcher, "obj-2");
    // A text that edits on a click edits in a locked view.
    ASSERT_NE(jbox_get_textfield(box), nullptr);
    textfield_set_editonclick(jbox_get_textfield(box), 1);
    t_atom a;
    atom_setobj(&a, box);
    object_method_typed(view, K("begineditbox"), 1, &a, nullptr);
    ASSERT_NE(canvasOf(view)->getCurrentEditBox(), nullptr);
    // Both attributes follow the edit: they name the box while it is being edited, and after
    // endeditbox the font target falls back to the patcher.
    EXPECT_EQ(object_attr_getobj(view, K("fonttarget")), box);
    EXPECT_EQ(object_attr_getobj(view, K("editbox")), box);
    object_method_typed(view, K("endeditbox"), 0, nullptr, nullptr);
    EXPECT_EQ(canvasOf(view)->getCurrentEditBox(), nullptr);
    EXPECT_EQ(object_attr_getobj(view, K("fonttarget")), patcher);
    object_free(view);
}

} // namespace

} // namespace KIV_TEST_UNIT
