// The GL box on the Xvfb screen: a box class that, like an external object
// drawing with OpenGL, makes a "jglbox" per view, places and shows it, and
// clears the native window it hands out with its own GLX context.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "glx_window.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/GLBox.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "xdotool_run.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using kiv::objsys::as_method;

// "testglbox": its GL box fills the box's rectangle and shows.
struct GLProbe {
    t_jbox b;
    t_object *gl;
    t_atom_long moves; // "boxscreenrectchanged" heard
};

t_class *s_glprobe = nullptr;

std::string idOf(GLProbe *x)
{
    symbol *id = jbox_get_id(&x->b.b_ob);
    return id ? id->name : "?";
}

std::string point(t_pt pt)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g %g", pt.x, pt.y);
    return buf;
}

void glprobe_newpatcherview(GLProbe *x, t_object *view)
{
    x->gl = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jglbox"), x));
    if (!x->gl)
        return;
    object_method(x->gl, gensym("newpatcherview"), view);
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // In the box component, whose margin is 3 units (zoom 1).
    t_rect place{3, 3, r.width, r.height};
    object_method(x->gl, gensym("setrect"), &place);
    object_method(x->gl, gensym("setvisible"), 1L);
}

void glprobe_freepatcherview(GLProbe *x, t_object *)
{
    if (x->gl)
        object_free(x->gl);
    x->gl = nullptr;
}

void glprobe_boxscreenrectchanged(GLProbe *x, t_object *) { ++x->moves; }

void glprobe_mousedown(GLProbe *x, t_object *, t_pt pt, long)
{
    probeLog().push_back("mousedown " + idOf(x) + point(pt));
}

long glprobe_boxcontextmenu(GLProbe *x, t_object *, t_pt pt, long)
{
    probeLog().push_back("boxcontextmenu " + idOf(x) + point(pt));
    return 1;
}

void *glprobe_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_glprobe)
        return nullptr;
    auto *x = static_cast<GLProbe *>(object_alloc(s_glprobe));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    x->gl = nullptr;
    x->moves = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void glprobe_free(GLProbe *x)
{
    if (x->gl)
        object_free(x->gl);
    x->gl = nullptr;
    jbox_free(&x->b);
}

void registerGLProbe()
{
    if (s_glprobe)
        return;
    t_class *c = class_new("testglbox", as_method(glprobe_new), as_method(glprobe_free), sizeof(GLProbe), nullptr,
                           A_GIMME, 0);
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(glprobe_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(glprobe_freepatcherview), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(glprobe_boxscreenrectchanged), "boxscreenrectchanged", A_CANT, 0);
    class_addmethod(c, as_method(glprobe_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(glprobe_boxcontextmenu), "boxcontextmenu", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_glprobe = c;
}

uintptr_t nativeWindow(t_object *gl)
{
    void *w = nullptr;
    object_method(gl, gensym("nativewindow"), &w);
    return reinterpret_cast<uintptr_t>(w);
}

struct GLBoxTest : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (IsSkipped())
            return;
        registerGLProbe();
    }

    GLProbe *glprobe(const std::string &id) const { return reinterpret_cast<GLProbe *>(h.box(id)); }

    kiv::GLBoxComponent *glComponentOf(const std::string &id) const
    {
        kiv::BoxComponent *b = h.componentOf(id);
        return b ? dynamic_cast<kiv::GLBoxComponent *>(b->getContainedComponent()) : nullptr;
    }

    long pixelAt(double cx, double cy) const
    {
        const juce::Point<int> p = h.screenPoint(cx, cy);
        return screenPixel(p.x, p.y);
    }

    void clearGreen(uintptr_t window)
    {
        std::string why;
        ASSERT_TRUE(guitest::glxClearWindow(window, 0, 1, 0, &why)) << why;
        Harness::pump(50);
    }
};

constexpr long green = 0x00FF00;

// The whole road: the object's GL context draws into the window it was
// handed, the screen shows the drawing exactly over the box, and presses of
// the left and the right button there reach the box through the X server.
TEST_F(GLBoxTest, AGLContextDrawsOverTheBoxAndClicksThereReachTheBox)
{
    h.screenX = 700;
    h.screenY = 380;
    ASSERT_TRUE(h.open(patcherJson({{"g1", 100, 50, 60, 40, "", "testglbox"}})));
    GLProbe *x = glprobe("g1");
    ASSERT_NE(x->gl, nullptr);
    const uintptr_t window = nativeWindow(x->gl);
    ASSERT_NE(window, 0u);
    clearGreen(window);

    // Inside the box's rectangle, at its corners too; not one pixel beside it.
    for (auto [cx, cy] : std::vector<std::pair<double, double>>{{100, 50}, {159, 89}, {130, 70}})
        EXPECT_EQ(pixelAt(cx, cy), green) << cx << ", " << cy;
    for (auto [cx, cy] : std::vector<std::pair<double, double>>{{99, 70}, {160, 70}, {130, 49}, {130, 90}})
        EXPECT_NE(pixelAt(cx, cy), green) << cx << ", " << cy;
    // The canvas repainting the box does not paint over the drawing.
    h.componentOf("g1")->repaint();
    h.holder->getPeer()->performAnyPendingRepaintsNow();
    canvastest::syncGuiConnection();
    EXPECT_EQ(pixelAt(130, 70), green);

    if (!guitest::haveXdotool())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    struct Row {
        const char *button;
        double cx, cy; // a new place each time: a synced move to where the pointer is never ends
        std::string heard;
    };
    for (const Row &row : {Row{"1", 130, 70, "mousedown g1 30 20"}, Row{"3", 140, 75, "boxcontextmenu g1 40 25"}}) {
        probeLog().clear();
        const juce::Point<int> at = h.screenPoint(row.cx, row.cy);
        ASSERT_TRUE(guitest::xdotool(
            {"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", row.button}));
        for (int i = 0; i < 50 && probeLog().empty(); ++i)
            Harness::pump(20);
        Harness::pump(50);
        EXPECT_EQ(probeLog(), std::vector<std::string>{row.heard}) << "button " << row.button;
    }
}

// The messages and their edges, on one box: nothing before a view, the
// rectangle truncated, shown and hidden, nothing once the view is gone.
TEST_F(GLBoxTest, MessagesPlaceShowAndHideTheWindowAndDoNothingWithoutAComponent)
{
    EXPECT_EQ(object_new(CLASS_NOBOX, gensym("jglbox"), nullptr), nullptr) << "no box, no GL box";

    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 80, 60, ""}})));
    auto *gl = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jglbox"), h.box("p1")));
    ASSERT_NE(gl, nullptr);
    // Before "newpatcherview" there is no component: nothing is answered.
    void *out = reinterpret_cast<void *>(uintptr_t(7));
    object_method(gl, gensym("nativewindow"), &out);
    EXPECT_EQ(out, reinterpret_cast<void *>(uintptr_t(7)));
    t_rect r{1, 1, 10, 10};
    object_method(gl, gensym("setrect"), &r);
    object_method(gl, gensym("setvisible"), 1L);
    object_method(gl, gensym("nativewindow"), nullptr);

    object_method(gl, gensym("newpatcherview"), h.view);
    kiv::GLBoxComponent *c = glComponentOf("p1");
    ASSERT_NE(c, nullptr);
    const uintptr_t window = nativeWindow(gl);
    ASSERT_EQ(window, c->getNativeWindow());
    EXPECT_FALSE(c->isVisible()) << "it starts hidden";
    EXPECT_FALSE(guitest::windowState(window).viewable);

    t_rect fractional{3.9, 4.2, 50.7, 30.99};
    object_method(gl, gensym("setrect"), &fractional);
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(3, 4, 50, 30));
    object_method(gl, gensym("setvisible"), 1L);
    Harness::pumpUntil([&] { return guitest::windowState(window).viewable; });
    guitest::WindowState s = guitest::windowState(window);
    EXPECT_TRUE(s.viewable);
    EXPECT_EQ(s.width, 50);
    EXPECT_EQ(s.height, 30);
    clearGreen(window);
    // Box p1 at (100, 50): the component's top-left is 3 units into its
    // margin, at the box's (0, 1).
    EXPECT_EQ(pixelAt(100, 51), green);
    EXPECT_EQ(pixelAt(149, 80), green);
    EXPECT_NE(pixelAt(151, 70), green);

    object_method(gl, gensym("setvisible"), 0L);
    EXPECT_FALSE(c->isVisible());
    EXPECT_TRUE(Harness::pumpUntil([&] { return !guitest::windowState(window).viewable; })) << "still viewable";

    // The view takes its component (and window) along; the GL box stays,
    // and its messages do nothing.
    h.freeView();
    EXPECT_FALSE(guitest::windowState(window).exists);
    out = nullptr;
    object_method(gl, gensym("nativewindow"), &out);
    EXPECT_EQ(out, nullptr);
    object_method(gl, gensym("setrect"), &r);
    object_method(gl, gensym("setvisible"), 1L);
    object_free(gl);
}

TEST_F(GLBoxTest, ASecondViewCallPostsTheErrorAndReplacesTheComponent)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 100, 50, 80, 60, ""}})));
    auto *gl = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jglbox"), h.box("p1")));
    ASSERT_NE(gl, nullptr);
    kivtest::PostCapture cap;
    object_method(gl, gensym("newpatcherview"), h.view);
    EXPECT_TRUE(cap.texts().empty());
    const uintptr_t first = nativeWindow(gl);
    object_method(gl, gensym("newpatcherview"), h.view);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"ERROR GLBoxComponent should be NULL"});
    const uintptr_t second = nativeWindow(gl);
    EXPECT_NE(second, first);
    kiv::GLBoxComponent *c = glComponentOf("p1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getNativeWindow(), second) << "the box component holds the new one";
    EXPECT_FALSE(guitest::windowState(first).exists) << "the old one went with its component";
    EXPECT_TRUE(guitest::windowState(second).exists);
    object_free(gl);
}

// A box half out of the canvas shows its drawing only inside the canvas,
// at the drawing's full size; the window goes with the canvas into another
// window and keeps its id.
TEST_F(GLBoxTest, TheWindowIsCutToTheCanvasAndFollowsItIntoAnotherWindow)
{
    h.screenX = 100;
    h.screenY = 420;
    ASSERT_TRUE(h.open(patcherJson({{"g1", 260, 50, 80, 40, "", "testglbox"}})));
    h.canvas->setSize(300, 300); // the holder stays 400 wide
    Harness::pump(50);
    GLProbe *x = glprobe("g1");
    const uintptr_t window = nativeWindow(x->gl);
    clearGreen(window);
    EXPECT_EQ(pixelAt(270, 70), green);
    EXPECT_NE(pixelAt(320, 70), green) << "outside the canvas";
    EXPECT_EQ(guitest::windowState(window).width, 80) << "the drawing keeps its size";

    juce::Component other;
    other.setBounds(600, 420, 400, 300);
    other.addToDesktop(0);
    other.setVisible(true);
    other.addAndMakeVisible(h.canvas);
    Harness::pump(100);
    EXPECT_EQ(nativeWindow(x->gl), window) << "the same window";
    kiv::GLBoxComponent *c = glComponentOf("g1");
    ASSERT_NE(c, nullptr);
    const guitest::WindowState clip = guitest::windowState(c->getNativeView()->getClipWindow());
    EXPECT_EQ(clip.parent, reinterpret_cast<uintptr_t>(other.getWindowHandle()));
    EXPECT_TRUE(clip.viewable);
    clearGreen(window);
    EXPECT_EQ(screenPixel(600 + 270, 420 + 70), green);
    h.holder->addAndMakeVisible(h.canvas);
}

// Mouse events reach the box component once, whichever way they come; a
// change of the view's top component is reported to the box's object.
TEST_F(GLBoxTest, EventsGoOnToTheBoxComponentOnceAndMovesOfTheViewAreReported)
{
    ASSERT_TRUE(h.open(patcherJson({{"g1", 100, 50, 60, 40, "", "testglbox"}})));
    kiv::GLBoxComponent *c = glComponentOf("g1");
    ASSERT_NE(c, nullptr);
    kiv::BoxComponent *box = h.componentOf("g1");
    const juce::Point<float> at(30, 20);
    const auto now = juce::Time::getCurrentTime();
    struct Row {
        juce::Component *origin;
        std::vector<std::string> heard;
    };
    for (const Row &row : {Row{c, {"mousedown g1 30 20"}}, Row{box, {}}}) {
        probeLog().clear();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at,
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, c, row.origin, now,
                                 at, now, 1, false);
        c->mouseDown(e);
        c->mouseUp(e.withNewPosition(at));
        EXPECT_EQ(probeLog(), row.heard) << (row.origin == c ? "from the GL component" : "from the box component");
    }

    GLProbe *x = glprobe("g1");
    const t_atom_long before = x->moves;
    h.canvas->setSize(h.canvas->getWidth() + 20, h.canvas->getHeight());
    Harness::pump(30);
    EXPECT_GT(x->moves, before);
}

} // namespace

} // namespace KIV_TEST_UNIT
