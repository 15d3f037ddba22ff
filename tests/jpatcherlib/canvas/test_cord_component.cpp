// Cord components in a canvas painted into images (no display): placement,
// painting through the cord object, the hit square, the badge, the message
// dot, and the signal probe with its meter.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patcher_json.h"
#include "jpatcherlib/windows/jclue_private.h"
#include "kiv/jclue.h"
#include "core/standins/probe_standins.h"
#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/Assistance.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherComponentListener.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"
#include "jpatcherlib/canvas/SignalProbe.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchlinegeometry.h"
#include "kiv/jpatchlinepaint.h"
#include "kiv/legacycompat.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/jpatcherlib/model/testprobe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::PatcherComponent;
using kiv::PatcherComponentListener;
using kiv::PatchlineComponent;
using kiv::PatchlineMessageAnimation;
using kiv::SignalBubbleMessageComponent;
using kiv::SignalProbePatcherComponentListener;

// A view as the canvas reads it: locked, presentation and zoom attributes.
struct View {
    // The object header comes first, so make can hand &view->ob to the canvas as an ordinary
    // object.
    t_object ob;
    char locked;
    char presentation;
    double zoomfactor;
};

t_class *viewClass()
{
    // The attributes read the struct's fields at their offsets, so a test changes the view's mode
    // by writing view->locked or view->presentation; no setter runs and the canvas is not told.
    static t_class *c = [] {
        t_class *k = class_new("cordcomp_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, long(offsetof(View, locked))));
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(View, presentation))));
        class_addattr(k, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(View, zoomfactor))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

using kivtest::json::box;
using kivtest::json::cord;

// Milliseconds as the message dot sees them. SetUp points PatchlineMessageAnimation::clock at
// testClock, and a test moves time by adding to s_clock, so slide positions are exact. The value
// carries over between tests; only differences matter.
juce::uint32 s_clock = 100000;
juce::uint32 testClock() { return s_clock; }

int countPixels(const juce::Image &img, juce::Rectangle<int> r, const std::function<bool(juce::Colour)> &pred)
{
    int n = 0;
    // Clipping first means a rectangle reaching past the image is counted for the part inside it,
    // and one wholly outside gives 0.
    r = r.getIntersection(img.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += pred(img.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

bool near(juce::Colour c, int r, int g, int b, int tol = 2)
{
    // The tolerance is per channel and inclusive; alpha is not compared.
    return std::abs(c.getRed() - r) <= tol && std::abs(c.getGreen() - g) <= tol && std::abs(c.getBlue() - b) <= tol;
}

// A component painted alone, over white.
juce::Image render(juce::Component &c)
{
    // At least one pixel each way, so a component without a size still gets a valid image.
    juce::Image img(juce::Image::ARGB, std::max(c.getWidth(), 1), std::max(c.getHeight(), 1), true);
    juce::Graphics g(img);
    // Untouched pixels stay pure white, which the tests for hidden badges rely on when they look
    // for pixels that differ from white.
    g.fillAll(juce::Colours::white);
    // The second argument makes JUCE ignore the component's own alpha, so the colours measured are
    // those it paints with.
    c.paintEntireComponent(g, true);
    return img;
}

// A watchpoint as the badge reads it: id, flags and the last message.
struct Tap {
    t_object ob;
    t_atom_long id;
    t_atom_long flags;
    t_symbol *lastmessage;
};

t_class *tapClass()
{
    // The badge can find id, flags and lastmessage by attribute name, and a test writes the fields
    // directly between two renderings.
    static t_class *c = [] {
        t_class *k = class_new("cordcomp_tap", nullptr, nullptr, sizeof(Tap), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("id", gensym("long"), 0, nullptr, nullptr, long(offsetof(Tap, id))));
        class_addattr(k, attr_offset_new("flags", gensym("long"), 0, nullptr, nullptr, long(offsetof(Tap, flags))));
        class_addattr(k, attr_offset_new("lastmessage", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(Tap, lastmessage))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Stands for a box component where only the box object matters.
struct FakeBox : kiv::SelectableComponent {
    FakeBox(kiv::ZoomController *z, t_object *b) : SelectableComponent(z), box(b) {}
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override
    {
        // The patching rectangle is used whatever the view's mode, in canvas units, as the base
        // class expects from this method.
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        x = r.x, y = r.y, w = r.width, h = r.height;
    }
    t_object *getObject() override { return box; }
    t_symbol *getType() override { return gensym("box"); }
    t_object *box;
};

// A control source: one "int" outlet answering the probe methods of its
// type, into testprobe's log.
struct IntSource {
    t_object ob;
    void *out;
};

// Declared ahead because the two need each other: the class is created with intsource_new, which
// allocates from the class.
t_class *intSourceClass();

void *intsource_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<IntSource *>(object_alloc(intSourceClass()));
    if (x)
        x->out = outlet_new(x, "int");
    return x;
}

void intsource_value(IntSource *, long, long, long *status, long *count, t_atom **atoms)
{
    // Logged before the room is checked, so the log shows a request even when nothing could be
    // returned.
    testprobe::log().push_back("value");
    // On entry *count is the room in the caller's array. Without room the status and count stay as
    // the caller set them; otherwise one atom with the value 7 and status 0 go back.
    if (*count < 1)
        return;
    atom_setlong(*atoms, 7);
    *count = 1;
    *status = 0;
}

t_class *intSourceClass()
{
    static t_class *c = [] {
        using kiv::objsys::as_method;
        t_class *k = class_new("cordcomp_intsource", as_method(intsource_new), nullptr, sizeof(IntSource), nullptr,
                               A_GIMME, 0);
        // The unary plus turns the lambda without captures into a plain function pointer. The
        // method names begin with the outlet's type, "int", which is how a probe of an "int" cord
        // reaches them.
        class_addmethod(k, as_method(+[](IntSource *) { testprobe::log().push_back("start"); }), "int_startprobe",
                        A_CANT, 0);
        class_addmethod(k, as_method(+[](IntSource *) { testprobe::log().push_back("end"); }), "int_endprobe",
                        A_CANT, 0);
        class_addmethod(k, as_method(intsource_value), "int_probevalue", A_CANT, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// Logs every hook with its listener's name.
struct Recorder : PatcherComponentListener {
    // Several recorders write into the same vector, so their entries interleave in the order the
    // canvas calls them. The vector must outlive the recorders.
    Recorder(std::string n, std::vector<std::string> *l) : name(std::move(n)), log(l) {}
    void mouseEnterLineLocked(PatcherComponent *) override { log->push_back(name + ":enterLocked"); }
    void mouseExitLineLocked(PatcherComponent *) override { log->push_back(name + ":exitLocked"); }
    void mouseEnterBox(PatcherComponent *) override { log->push_back(name + ":enterBox"); }
    void mouseExitBox(PatcherComponent *) override { log->push_back(name + ":exitBox"); }
    void freeingPatcherComponent(PatcherComponent *) override { log->push_back(name + ":freeing"); }
    void freeingLine(PatcherComponent *, juce::Component *) override { log->push_back(name + ":freeingLine"); }
    std::string name;
    std::vector<std::string> *log;
};

class CordComp : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        // Installed before the canvas exists. TearDown sets the default back to null while lnf, a
        // member of the fixture, is still alive.
        juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        testprobe::registerClasses();
        testprobe::log().clear();
        view = static_cast<View *>(object_alloc(viewClass()));
        // Tests start with a locked view, the mode in which hovering a cord probes it. Tests of
        // editing behaviour set locked to 0 before they make the canvas.
        view->locked = 1;
        view->zoomfactor = 1;
        PatcherComponent::s_boxfadetime = 0;
        PatchlineMessageAnimation::clock = testClock;
        // Both switches are globals that outlive the test, so TearDown puts them back to 0.
        g_kiv_probe_enable = 1;
        g_kiv_trace = 0;
    }
    void TearDown() override
    {
        // The canvas goes first, since it was built on the patcher and the view; the patchers and
        // the view follow. JUCE's shutdown objects are deleted before the message manager they may
        // still use.
        freeCanvas();
        patchers.freeAll();
        object_free(view);
        g_kiv_probe_enable = 0;
        g_kiv_trace = 0;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }

    // A canvas over a patcher: a signal source above a sink, and the cords given.
    t_object *make(const std::vector<std::string> &boxes, const std::vector<std::string> &cords)
    {
        // The patchers object keeps what it loads until freeAll. If the text does not load, canvas
        // is left as it was, so tests assert on the result before using it.
        patcher = patchers.load(kivtest::json::patcher(boxes, cords));
        if (!patcher)
            return nullptr;
        canvas = std::make_unique<PatcherComponent>(patcher, &view->ob);
        canvas->setBounds(0, 0, 400, 300);
        return patcher;
    }
    t_object *standard()
    {
        // Ports count from 0: the cord leaves the source's second outlet and enters the sink's
        // first inlet.
        return make({box("obj-1", "testprobe", 20, 20), box("obj-2", "testprobe_sink", 20, 120)},
                    {cord("obj-1", 1, "obj-2", 0)});
    }
    t_object *cordOf(const char *from, const char *to)
    {
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        for (t_atom_long i = 0; i < linklist_getsize(x->linelist); ++i) {
            auto *c = static_cast<t_jpatchline *>(linklist_getindex(x->linelist, i));
            // Matched by the two boxes alone, not by ports: of several cords between the same
            // pair, the first in the list is returned. Null if there is none.
            if (c->box1 == patcherprobe::boxWithId(patcher, from) && c->box2 == patcherprobe::boxWithId(patcher, to))
                return &c->ob;
        }
        return nullptr;
    }
    // The cord's component, made as the view makes it.
    PatchlineComponent *add(t_object *cord)
    {
        // The component belongs to the canvas. It goes with linenotify_free or with the canvas,
        // and a pointer to it must not be used after that.
        canvas->linenotify_newobject(cord);
        return canvas->PatchlineComponentFromPatchline(cord);
    }
    // The canvas's own listener of a kind.
    template <typename L>
    L *listenerOf()
    {
        for (auto *l : canvas->getListeners())
            if (auto *p = dynamic_cast<L *>(l))
                return p;
        return nullptr;
    }
    SignalProbePatcherComponentListener *probeListener() { return listenerOf<SignalProbePatcherComponentListener>(); }
    void freeCanvas() { canvas.reset(); }
    void hover(PatchlineComponent *pc, int segment = 0)
    {
        // A null cord means the pointer has left: the state becomes kNearNothing with segment 0.
        // Tests of unlocked views call updateMouseNearParameters themselves, with kNearLine.
        canvas->updateMouseNearParameters(pc ? PatcherComponent::kNearLineLocked : PatcherComponent::kNearNothing, pc,
                                          pc ? segment : 0);
    }

    kiv::KivLookAndFeel lnf;
    patcherprobe::Patchers patchers;
    View *view = nullptr;
    t_object *patcher = nullptr;
    std::unique_ptr<PatcherComponent> canvas;
};

TEST_F(CordComp, PlacedFromTheCordsBoundsAtEveryZoom)
{
    ASSERT_NE(standard(), nullptr);
    t_object *c = cordOf("obj-1", "obj-2");
    auto *pc = add(c);
    t_rect r{};
    jpatchline_getbounds(reinterpret_cast<t_jpatchline *>(c), &r);
    // Guards against a collapsed cord, for which the comparisons below would prove little.
    ASSERT_GT(r.height, 50);
    for (double zoom : {1.0, 2.0, 0.5}) {
        canvas->ZoomTo(zoom);
        int l = 0, t = 0, rr = 0, b = 0;
        // Both corners are converted and the size is their difference. Scaling width and height on
        // their own could round to a pixel more or less.
        canvas->getZoomController()->canvasToWorld(r.x, r.y, l, t);
        canvas->getZoomController()->canvasToWorld(r.x + r.width, r.y + r.height, rr, b);
        EXPECT_EQ(pc->getBounds(), juce::Rectangle<int>(l, t, rr - l, b - t)) << "zoom " << zoom;
    }
    EXPECT_EQ(pc->getType(), gensym("patchline"));
    EXPECT_EQ(pc->getObject(), c);
    // Both start as true, so a false below must have been written by the call.
    bool self = true, children = true;
    pc->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "the canvas hit-tests cords itself";
}

TEST_F(CordComp, PaintsThroughTheCordObjectOnlyWithAView)
{
    ASSERT_NE(standard(), nullptr);
    auto *pc = add(cordOf("obj-1", "obj-2"));
    juce::Image img = render(*pc);
    // Any clear mark over the white ground counts, grey or coloured.
    const auto ink = [](juce::Colour c) { return c.getRed() < 250 || c.getBlue() < 250; };
    const int painted = countPixels(img, img.getBounds(), ink);
    // Half the height is a deliberately low bar: a cord from top to bottom marks at least one
    // pixel in each row it crosses.
    EXPECT_GT(painted, pc->getHeight() / 2) << "a vertical cord runs the whole height";

    // The same cord in a canvas with no view draws nothing.
    PatcherComponent viewless(patcher, nullptr);
    // Two canvases now hold a component for the same cord, and each finds its own from the cord
    // object.
    viewless.linenotify_newobject(pc->getObject());
    auto *lone = viewless.PatchlineComponentFromPatchline(pc->getObject());
    ASSERT_NE(lone, nullptr);
    // Equal bounds make sure the blank image comes from the missing view and not from a component
    // that is empty or somewhere else.
    ASSERT_EQ(lone->getBounds(), pc->getBounds());
    juce::Image blank = render(*lone);
    EXPECT_EQ(countPixels(blank, blank.getBounds(), ink), 0);
}

TEST_F(CordComp, HitSquareIsThreeUnitsAtZoomOneAndOneAtAQuarter)
{
    // The sink's inlet right under the source's second outlet.
    ASSERT_NE(make({box("obj-1", "testprobe", 20, 20), box("obj-2", "testprobe_sink", 81, 120)},
                   {cord("obj-1", 1, "obj-2", 0)}),
              nullptr);
    t_object *c = cordOf("obj-1", "obj-2");
    auto *pc = add(c);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(c), &sx, &sy);
    jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(c), &ex, &ey);
    ASSERT_DOUBLE_EQ(sx, ex) << "a vertical cord";
    // The pixel holding the line, and its neighbours: the square reaches one
    // unit each way at zoom 1; at a quarter it is the pixel alone.
    struct Row {
        double zoom;
        int dx;
        bool hit;
    } rows[] = {
        {1.0, -2, false}, {1.0, -1, true}, {1.0, 0, true}, {1.0, 1, true}, {1.0, 2, false},
        {0.25, -1, false}, {0.25, 0, true}, {0.25, 1, false},
    };
    for (const auto &row : rows) {
        canvas->ZoomTo(row.zoom);
        int wx = 0, wy = 0;
        canvas->getZoomController()->canvasToWorld(sx, (sy + ey) / 2, wx, wy);
        // The column is worked out again with floor so that dx 0 is the pixel holding the line,
        // however canvasToWorld rounds. For an sx of 101 at zoom 0.25, 25.25 gives column 25 past
        // worldOrigin, and dx then steps from there.
        wx = kiv::ZoomController::worldOrigin + (int)std::floor(sx * row.zoom) + row.dx;
        // 99 marks "not written". If hitTest does report a segment it must be 0, the one segment
        // of a straight cord.
        int segment = 99;
        // wx and wy are world positions, while hitTest wants them relative to the component.
        const bool hit = pc->hitTest(wx - pc->getX(), wy - pc->getY(), &segment);
        EXPECT_EQ(hit, row.hit) << "zoom " << row.zoom << " dx " << row.dx;
        if (hit && segment != 99)
            EXPECT_EQ(segment, 0);
    }
}

TEST_F(CordComp, CoveringRectangleIntersectsWithoutAskingTheCord)
{
    ASSERT_NE(make({box("obj-1", "testprobe", 20, 20), box("obj-2", "testprobe_sink", 220, 220)},
                   {cord("obj-1", 1, "obj-2", 0)}),
              nullptr);
    auto *pc = add(cordOf("obj-1", "obj-2"));
    // 42 is a marker: if it is still there after the call, no segment was looked up.
    int segment = 42;
    EXPECT_TRUE(pc->intersects(pc->getBounds().expanded(2), &segment));
    EXPECT_EQ(segment, 42) << "answered from the bounds alone";
    EXPECT_FALSE(pc->intersects(pc->getBounds().translated(0, pc->getHeight() + 5), &segment));
    // A diagonal cord does not pass its bounds' far corners.
    const auto b = pc->getBounds();
    // The cord runs from top left to bottom right. These 3 by 3 squares at the top right and
    // bottom left lie within its bounds, so the bounds alone cannot reject them and the cord's own
    // course has to be checked.
    EXPECT_FALSE(pc->intersects({b.getRight() - 4, b.getY(), 3, 3}, &segment));
    EXPECT_FALSE(pc->intersects({b.getX() + 1, b.getBottom() - 4, 3, 3}, &segment));
}

TEST_F(CordComp, LongestSegmentIsTheFirstOfEqualOnes)
{
    ASSERT_NE(make({box("obj-1", "testprobe", 20, 20), box("obj-2", "testprobe_sink", 141, 182)},
                   {cord("obj-1", 1, "obj-2", 0)}),
              nullptr);
    t_object *c = cordOf("obj-1", "obj-2");
    auto *pc = add(c);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(c), &sx, &sy);
    jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(c), &ex, &ey);
    // Segments 50, 60, 60 and 30 long.
    std::vector<t_atom> av(6);
    // Midpoints are x, y pairs. From the start the cord goes down 50 to (sx, sy + 50), across 60,
    // down 60 to (sx + 60, sy + 110), and then down to the sink.
    atom_setfloat(&av[0], sx), atom_setfloat(&av[1], sy + 50);
    atom_setfloat(&av[2], sx + 60), atom_setfloat(&av[3], sy + 50);
    atom_setfloat(&av[4], sx + 60), atom_setfloat(&av[5], sy + 110);
    object_attr_setvalueof(c, gensym("midpoints"), 6, av.data());
    double x1, y1, x2, y2;
    pc->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
    // The sink's place was chosen so that its inlet lies right under the last midpoint. The last
    // segment is then vertical, and the next check keeps it under 60 so that it cannot win or tie.
    ASSERT_DOUBLE_EQ(ex, sx + 60);
    ASSERT_LT(ey - (sy + 110), 60.0) << "the last segment is shorter";
    // The second and third segments are both 60 long. The result is the second, from (sx, sy + 50)
    // to (sx + 60, sy + 50), so a later segment must be strictly longer to replace it.
    EXPECT_DOUBLE_EQ(x1, sx);
    EXPECT_DOUBLE_EQ(y1, sy + 50);
    EXPECT_DOUBLE_EQ(x2, sx + 60);
    EXPECT_DOUBLE_EQ(y2, sy + 50);
    // The badge sits on it.
    jpatchline_setdisabled(reinterpret_cast<t_jpatchline *>(c), 1);
    pc->updateBadge();
    ASSERT_NE(pc->getBadge(), nullptr);
    int wx = 0, wy = 0;
    // 30 is half of the 60-unit segment, which gives its middle; the badge's corner is placed 8
    // canvas units left of and above that.
    canvas->getZoomController()->canvasToWorld(sx + 30 - 8, sy + 50 - 8, wx, wy);
    EXPECT_EQ(pc->getBadge()->getPosition(), juce::Point<int>(wx, wy));
}

TEST_F(CordComp, BadgeShowsOnDisabledCordsAtTracingOpacity)
{
    ASSERT_NE(standard(), nullptr);
    auto *c = reinterpret_cast<t_jpatchline *>(cordOf("obj-1", "obj-2"));
    auto *pc = add(&c->ob);
    EXPECT_EQ(pc->getBadge(), nullptr);
    // Disabling changes the cord object; the component's badge appears when updateBadge is called.
    jpatchline_setdisabled(c, 1);
    pc->updateBadge();
    auto *badge = pc->getBadge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->getParentComponent(), canvas->getPatchingOnlyLayer());
    EXPECT_EQ(badge->getWidth(), 18);

    // Centred on the longest segment's middle.
    double x1, y1, x2, y2;
    pc->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
    int wx = 0, wy = 0;
    canvas->getZoomController()->canvasToWorld((x1 + x2) / 2 - 8, (y1 + y2) / 2 - 8, wx, wy);
    EXPECT_EQ(badge->getPosition(), juce::Point<int>(wx, wy));

    // Rendering without the effect leaves the disc's own colour at the sampled pixel.
    badge->setComponentEffect(nullptr); // the disc, not the shadow under it
    const juce::Rectangle<int> disc(3, 5, 1, 1); // inside the disc, left of the "x"
    struct Row {
        char trace;
        int r, g, b;
    } rows[] = {{0, 241, 181, 186}, {1, 221, 70, 82}};
    // The first row is the second at 40 percent over white. For green, 255 - 0.4 x (255 - 70) =
    // 181; red and blue give 241 and 186 in the same way.
    for (const auto &row : rows) {
        g_kiv_trace = row.trace;
        juce::Image img = render(*badge);
        EXPECT_TRUE(near(img.getPixelAt(disc.getX(), disc.getY()), row.r, row.g, row.b))
            << "tracing " << int(row.trace) << ": " << img.getPixelAt(disc.getX(), disc.getY()).toString();
        // The limits leave out the disc itself: even its paler form has a green of 181, below 200,
        // so a counted pixel must belong to the x.
        EXPECT_GT(countPixels(img, {4, 4, 9, 9}, [](juce::Colour k) { return k.getGreen() > 200 && k.getRed() > 240; }),
                  0)
            << "the white x";
    }
    // A hidden cord shows no badge in a locked view.
    g_kiv_trace = 1;
    // Tracing is on, so the badge would otherwise be at its strongest; the hidden flag alone has
    // to empty the image.
    jpatchline_sethidden(c, 1);
    juce::Image hidden = render(*badge);
    EXPECT_EQ(countPixels(hidden, hidden.getBounds(), [](juce::Colour k) { return k != juce::Colours::white; }), 0);

    jpatchline_setdisabled(c, 0);
    // With no reason left for a badge, updateBadge removes it, so the badge pointer must not be
    // used from here on.
    pc->updateBadge();
    EXPECT_EQ(pc->getBadge(), nullptr);
}

TEST_F(CordComp, MessageDotSlidesRestsAndLeaves)
{
    ASSERT_NE(standard(), nullptr);
    auto *c = reinterpret_cast<t_jpatchline *>(cordOf("obj-1", "obj-2"));
    auto *pc = add(&c->ob);
    pc->updatePulsation();
    EXPECT_EQ(pc->getMessageAnimation(), nullptr) << "no pulsate, no dot";

    // As with the badge, the cord object changes first and updatePulsation then brings the
    // component into line with it.
    jpatchline_pulsate(c, 1);
    pc->updatePulsation();
    auto *dot = pc->getMessageAnimation();
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->getParentComponent(), canvas->getPatchingOnlyLayer());
    const float length = dot->getPath().getLength();
    ASSERT_GT(length, 50.0f);
    EXPECT_FLOAT_EQ(dot->getEndDistance(), length / 2) << "no badge: the middle";
    EXPECT_TRUE(dot->isStopping());

    // The slide to the middle takes 250 ms. After 125 ms the dot is half way there: length / 2 x
    // 125 / 250 = length / 4.
    s_clock += 125;
    // Timer callbacks are called by hand after moving the clock, so the test does not wait for
    // real timers.
    dot->timerCallback();
    EXPECT_NEAR(dot->getCurrentDistance(), length / 4, 0.01);
    EXPECT_EQ(dot->getWidth(), 16);
    // Together with the first step this makes the full 250 ms: the dot arrives, and its timer
    // changes to the 500 ms rest.
    s_clock += 125;
    dot->timerCallback();
    EXPECT_TRUE(dot->isResting());
    EXPECT_FLOAT_EQ(dot->getCurrentDistance(), length / 2);
    EXPECT_EQ(dot->getTimerInterval(), 500);
    s_clock += 500;
    dot->timerCallback();
    EXPECT_FALSE(dot->isResting());
    EXPECT_FLOAT_EQ(dot->getCurrentDistance(), 0.0f) << "slides again from the start";

    // Switching the pulse off does not remove the dot at once. It gets a last slide from the
    // middle to the cord's end, although it had just gone back to distance 0.
    jpatchline_pulsate(c, 0);
    pc->updatePulsation();
    EXPECT_FALSE(dot->isStopping());
    EXPECT_FLOAT_EQ(dot->getStartDistance(), length / 2);
    EXPECT_FLOAT_EQ(dot->getEndDistance(), length);
    // The whole last slide in one step. The callback deletes the dot, so from here on it has to be
    // fetched again through pc.
    s_clock += 250;
    dot->timerCallback();
    EXPECT_EQ(pc->getMessageAnimation(), nullptr) << "the continue slide ends by deleting the dot";

    // A cord freed while its dot slides takes the dot with it.
    jpatchline_pulsate(c, 1);
    pc->updatePulsation();
    // A SafePointer turns null when its component is deleted, so the check below does not touch
    // freed memory.
    juce::Component::SafePointer<juce::Component> alive(pc->getMessageAnimation());
    ASSERT_NE(alive.getComponent(), nullptr);
    // This takes the cord's component away too, so pc is no longer valid; the lookup below uses
    // the cord object, which still exists.
    canvas->linenotify_free(&c->ob);
    EXPECT_EQ(canvas->PatchlineComponentFromPatchline(&c->ob), nullptr);
    EXPECT_EQ(alive.getComponent(), nullptr);
}

TEST(CordCompMeter, LevelsLightOneSegmentPer3dB)
{
    struct Row {
        double level;
        int lit;
    } rows[] = {{0.5, 10}, {1.0, 12}, {2.0, 12}, {0.001, 0}, {0.0, 0}, {0.25, 8}};
    // Full level 1.0 lights 12, and each 3 dB below takes one away: 0.5 is about -6 dB, so 12 - 2
    // = 10; 0.25 is about -12 dB, so 12 - 4 = 8. 2.0 is held at 12, and 0.001, at -60 dB, is held
    // at 0.
    for (const auto &row : rows)
        EXPECT_EQ(SignalBubbleMessageComponent::litSegments(row.level, 12), row.lit) << row.level;
}

// The meter's segments as painted: colours of the runs along the meter row.
std::vector<juce::Colour> meterRuns(SignalBubbleMessageComponent &bubble)
{
    juce::Image img(juce::Image::ARGB, bubble.getWidth(), bubble.getHeight(), true);
    {
        juce::Graphics g(img);
        bubble.paintEntireComponent(g, true);
    }
    int w = 0, h = 0;
    bubble.getContentSize(w, h);
    const auto body = bubble.getContentRect();
    const int y = body.getY() + h + 7 + 2;
    std::vector<juce::Colour> runs;
    bool in = false;
    for (int x = body.getX(); x < body.getRight(); ++x) {
        const juce::Colour c = img.getPixelAt(x, y);
        // The lit colours are green, yellow, orange and red. An unlit segment or a gap matches
        // none of them and ends the run.
        const bool seg = near(c, 0, 153, 0, 1) || near(c, 214, 214, 0, 1) || near(c, 255, 153, 0, 1) ||
                         near(c, 255, 0, 0, 1);
        // A run is counted at its first pixel. The number of runs equals the number of lit
        // segments because gaps separate them; segments that touched would count as one.
        if (seg && !in)
            runs.push_back(c);
        in = seg;
    }
    return runs;
}

TEST_F(CordComp, ProbeShowsTheValueLightsTenSegmentsAndEndsOnce)
{
    ASSERT_NE(standard(), nullptr);
    auto *pc = add(cordOf("obj-1", "obj-2"));
    auto *probe = probeListener();
    ASSERT_NE(probe, nullptr);

    hover(pc);
    // One start, then two readings. A source that gives no value is asked just once, as the "no
    // value" case of EveryStartedProbeIsEndedOnce shows.
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"start", "value -1 1 -1 16", "value -1 1 -1 16"}));
    auto *bubble = probe->getBubble();
    ASSERT_NE(bubble, nullptr);
    // getProbeValue writes into a plain character array, so the buffer takes its size from the
    // listener's own constant.
    char text[SignalProbePatcherComponentListener::kProbeTextSize];
    double level = 0;
    probe->getProbeValue(text, level);
    EXPECT_STREQ(text, "0.5000");
    EXPECT_DOUBLE_EQ(level, 0.5);
    EXPECT_DOUBLE_EQ(bubble->getLevel(), 0.5);

    // Past its fade-in the bubble paints itself rather than its snapshot.
    juce::Thread::sleep(260);
    // The fade runs on real time and not on testClock, hence the sleep. The timer callback then
    // brings the bubble to full alpha, which the next line checks before any colours are read.
    bubble->timerCallback(kiv::canvas::MyBubbleMessageComponent::kFadeTimer);
    ASSERT_EQ(bubble->getAlpha(), 1.0);
    const auto runs = meterRuns(*bubble);
    ASSERT_EQ(runs.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // For a level of 0.5, ten segments are lit: 0 to 5 green, 6 to 8 yellow and 9 orange.
        const juce::Colour want = i < 6 ? juce::Colour(0, 153, 0) : i < 9 ? juce::Colour(214, 214, 0)
                                                                          : juce::Colour(255, 153, 0);
        EXPECT_TRUE(near(runs[size_t(i)], want.getRed(), want.getGreen(), want.getBlue(), 1)) << i;
    }

    // Ticks read the value; the text changes every third.
    probe->timerCallback();
    // Emptied after the tick, so what follows shows just what leaving the cord sends.
    testprobe::log().clear();
    hover(nullptr);
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"end"}));
    EXPECT_EQ(probe->getProbedLine(), nullptr);
    hover(nullptr);
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"end"})) << "ended once";
}

TEST_F(CordComp, MeterLightsAllSegmentsAndTheClipSlotAtFullLevel)
{
    SignalBubbleMessageComponent bubble;
    bubble.setMargins(12, 8, 10);
    bubble.setMinimumWidth(53);
    bubble.setLevel(1.0);
    bubble.showAt(200, 200, {184, 184, 32, 32}, "1.0000");
    const auto runs = meterRuns(bubble);
    // Twelve segments and the clip slot make 13 runs, and the last of them, the clip slot, is red.
    ASSERT_EQ(runs.size(), 13u);
    EXPECT_TRUE(near(runs.back(), 255, 0, 0, 1));
    // 0.001 is -60 dB, far under the meter's 36 dB range, so nothing is lit.
    bubble.setLevel(0.001);
    EXPECT_TRUE(meterRuns(bubble).empty());
}

// Every started probe is ended: without a value, when the cord goes, when
// the canvas goes, and on switching to another cord; with probing off
// nothing is sent.
TEST_F(CordComp, EveryStartedProbeIsEndedOnce)
{
    struct Case {
        const char *what;
        const char *source;
        std::vector<std::string> expected;
    };
    // The expected logs show the rule: a start is matched by one end, however the probe stops.
    // Without a value there is a single reading before the end; with probing off the log stays
    // empty.
    const Case cases[] = {
        {"no value", "testprobe signal novalue", {"start", "value -1 1 -1 16", "end"}},
        {"cord freed", "testprobe", {"start", "value -1 1 -1 16", "value -1 1 -1 16", "end"}},
        {"canvas freed", "testprobe", {"start", "value -1 1 -1 16", "value -1 1 -1 16", "end"}},
        {"probing off", "testprobe", {}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NE(make({box("obj-1", k.source, 20, 20), box("obj-2", "testprobe_sink", 20, 120)},
                       {cord("obj-1", 1, "obj-2", 0)}),
                  nullptr);
        auto *pc = add(cordOf("obj-1", "obj-2"));
        probeListener();
        // Set before the hover, which is when the probe would start.
        g_kiv_probe_enable = std::string(k.what) != "probing off";
        testprobe::log().clear();
        hover(pc);
        if (std::string(k.what) == "cord freed")
            canvas->linenotify_free(pc->getObject());
        else if (std::string(k.what) == "canvas freed")
            freeCanvas();
        else
            hover(nullptr);
        EXPECT_EQ(testprobe::log(), k.expected);
        // In the "canvas freed" case there is no canvas left to leave. In the others a second
        // leaving must not send a second end.
        if (canvas)
            hover(nullptr);
        EXPECT_EQ(testprobe::log(), k.expected) << "nothing more";
        // The canvas goes before the patcher it shows, as in TearDown, and the probe switch goes
        // back on for the next case.
        freeCanvas();
        patchers.freeAll();
        g_kiv_probe_enable = 1;
    }
}

TEST_F(CordComp, MovingToAnotherCordEndsTheFirstProbeBeforeTheSecond)
{
    ASSERT_NE(make({box("obj-1", "testprobe", 20, 20), box("obj-2", "testprobe_sink", 20, 120),
                    box("obj-3", "testprobe_sink", 200, 120)},
                   {cord("obj-1", 1, "obj-2", 0), cord("obj-1", 1, "obj-3", 0)}),
              nullptr);
    auto *a = add(cordOf("obj-1", "obj-2"));
    auto *b = add(cordOf("obj-1", "obj-3"));
    probeListener();
    hover(a);
    // Drops the first probe's start and readings, so the log begins with what moving to the second
    // cord causes.
    testprobe::log().clear();
    hover(b);
    // Both cords leave the same outlet of obj-1 and the log does not name the cord, so the order
    // is what matters: "end" for the first must come before "start" for the second.
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"end", "start", "value -1 1 -1 16", "value -1 1 -1 16"}));
    EXPECT_EQ(probeListener()->getProbedLine(), b);
}

TEST_F(CordComp, HooksRunFromTheLastListenerToTheFirst)
{
    ASSERT_NE(standard(), nullptr);
    auto *pc = add(cordOf("obj-1", "obj-2"));
    std::vector<std::string> log;
    auto *first = new Recorder("first", &log), *second = new Recorder("second", &log);
    canvas->addPatcherComponentListener(first);
    canvas->addPatcherComponentListener(second);
    // Adding a listener a second time has no effect: below, "first" is logged once per event and
    // keeps its place.
    canvas->addPatcherComponentListener(first);
    g_kiv_probe_enable = 0;
    hover(pc);
    hover(pc); // no change, no hook
    hover(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"second:enterLocked", "first:enterLocked", "second:exitLocked",
                                             "first:exitLocked"}));
    // A cord freed under the pointer: its exit hooks first, then freeingLine.
    hover(pc);
    // Drops the enter hooks of the hover, leaving those that freeing the cord brings about.
    log.clear();
    canvas->linenotify_free(pc->getObject());
    EXPECT_EQ(log, (std::vector<std::string>{"second:exitLocked", "first:exitLocked", "second:freeingLine",
                                             "first:freeingLine"}));
    // The canvas outlives the recorders, so they are taken off it before being deleted; otherwise
    // its later hooks would reach freed objects.
    canvas->removePatcherComponentListener(first);
    canvas->removePatcherComponentListener(second);
    delete first;
    delete second;
}

TEST_F(CordComp, BadgeDiscAndTextFollowTheWatchpoint)
{
    ASSERT_NE(standard(), nullptr);
    auto *c = reinterpret_cast<t_jpatchline *>(cordOf("obj-1", "obj-2"));
    auto *tap = static_cast<Tap *>(object_alloc(tapClass()));
    // Set before the component is made, so the badge is there from the start without a call to
    // updateBadge.
    c->wiretap = &tap->ob;
    auto *pc = add(&c->ob);
    auto *badge = pc->getBadge();
    ASSERT_NE(badge, nullptr) << "a watched cord has a badge";
    badge->setComponentEffect(nullptr);
    // Tracing gives the badge its full opacity, so the rendered pixels can be compared directly
    // with the badge's colour constants.
    g_kiv_trace = 1;
    const juce::Colour monitor = kiv::PatchlineBadgeComponent::monitorColour,
                       brk = kiv::PatchlineBadgeComponent::breakColour,
                       off = kiv::PatchlineBadgeComponent::disabledColour;
    struct Row {
        t_atom_long id, flags;
        juce::Colour edge, middle;
        bool whiteText, darkText;
    } rows[] = {
        {5, 1, monitor, monitor, true, false},
        {5, 2, brk, brk, true, false},
        {-1, 3, monitor, brk, false, false}, // watch and break: a break disc inside; no id, no text
        {5, 0, off, off, false, true},
    };
    for (const auto &row : rows) {
        tap->id = row.id;
        // Flag 1 gives the monitor colour and 2 the break colour. With both, 3, the edge keeps the
        // monitor colour around a break-coloured middle. With neither, the disc has the disabled
        // colour and dark text.
        tap->flags = row.flags;
        juce::Image img = render(*badge);
        const auto edge = img.getPixelAt(2, 7);
        EXPECT_TRUE(near(edge, row.edge.getRed(), row.edge.getGreen(), row.edge.getBlue())) << edge.toString();
        // The middle is sampled only where no text is expected, since a digit could cover that
        // pixel.
        if (!row.whiteText && !row.darkText) {
            const auto mid = img.getPixelAt(8, 8);
            EXPECT_TRUE(near(mid, row.middle.getRed(), row.middle.getGreen(), row.middle.getBlue())) << mid.toString();
        }
        // Near-white pixels stand for white text and those under half brightness for dark text.
        // The row with id -1 expects neither, so the disc colours must fall between the two
        // limits.
        const int white = countPixels(img, {4, 3, 9, 11}, [](juce::Colour k) { return k.getBrightness() > 0.97f; });
        const int dark = countPixels(img, {4, 3, 9, 11}, [](juce::Colour k) { return k.getBrightness() < 0.5f; });
        EXPECT_EQ(white > 0, row.whiteText) << "id " << row.id << " flags " << row.flags;
        EXPECT_EQ(dark > 0, row.darkText) << "id " << row.id << " flags " << row.flags;
    }

    // Tracing off in a locked view: only disabled cords show theirs.
    g_kiv_trace = 0;
    juce::Image hidden = render(*badge);
    EXPECT_EQ(countPixels(hidden, hidden.getBounds(), [](juce::Colour k) { return k != juce::Colours::white; }), 0);

    // A watched message shows beside the badge, in one bubble.
    tap->lastmessage = gensym("bang");
    pc->watchpointGotMessage();
    auto *display = pc->getWatchpointDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->getTarget(), badge);
    // A second message reuses the display already there instead of adding another.
    pc->watchpointGotMessage();
    EXPECT_EQ(pc->getWatchpointDisplay(), display);

    // The order matters: the cord lets go of the watchpoint, updateBadge removes the badge that
    // reads it, and only then is the watchpoint freed.
    c->wiretap = nullptr;
    pc->updateBadge();
    EXPECT_EQ(pc->getBadge(), nullptr);
    object_free(tap);
}

TEST_F(CordComp, HoverShadowsTheCordAndNothingElse)
{
    ASSERT_NE(standard(), nullptr);
    auto *pc = add(cordOf("obj-1", "obj-2"));
    pc->setMouseIsOver(true);
    EXPECT_TRUE(pc->isMouseOver());
    // The cast checks the kind of effect as well as its presence. The effect goes when the hover
    // ends, so shadow must not be used after that.
    auto *shadow = dynamic_cast<juce::DropShadowEffect *>(pc->getComponentEffect());
    ASSERT_NE(shadow, nullptr);
    pc->watchpointGotMessage(); // no badge: nothing
    EXPECT_EQ(pc->getWatchpointDisplay(), nullptr);
    pc->setMouseIsOver(false);
    EXPECT_FALSE(pc->isMouseOver());
    EXPECT_EQ(pc->getComponentEffect(), nullptr);
}

// Unlocked views: the assistance of an inlet or outlet and the clue texts.
TEST_F(CordComp, AssistanceFollowsInletsAndOutletsOfUnlockedViews)
{
    view->locked = 0;
    ASSERT_NE(standard(), nullptr);
    auto *listener = listenerOf<kiv::AssistancePatcherComponentListener>();
    ASSERT_NE(listener, nullptr);
    // Lives on the stack and is lent to the canvas. The near state is cleared and the box taken
    // off the layer before the test returns.
    FakeBox source(canvas->getZoomController(), patcherprobe::boxWithId(patcher, "obj-1"));
    canvas->getForegroundLayer()->addAndMakeVisible(source);
    source.updateComponentBounds();
    std::string headline, text;

    canvas->updateMouseNearParameters(PatcherComponent::kNearInlet, &source, 0);
    headline = kiv::clue::lastHeadline();
    text = kiv::clue::lastText();
    EXPECT_EQ(headline, "connect");
    EXPECT_EQ(text, "Drag to connect from this inlet");
    auto *assistance = listener->getAssistanceComponent();
    ASSERT_NE(assistance, nullptr);
    EXPECT_EQ(assistance->getParentComponent(), canvas.get());
    ASSERT_NE(assistance->getBubble(), nullptr);
    // An inlet's circle is checked by its red channel alone.
    EXPECT_EQ(assistance->getBubble()->getCircleColour().getRed(), juce::Colours::red.getRed());

    canvas->updateMouseNearParameters(PatcherComponent::kNearOutlet, &source, 1);
    text = kiv::clue::lastText();
    EXPECT_EQ(text, "Click and drag to connect from the outlet");
    ASSERT_NE(listener->getAssistanceComponent(), nullptr);

    // Starting a connection takes the assistance away, and until mouseConnectEnd an inlet gets the
    // text for finishing a connection instead of the one for starting it.
    listener->mouseConnectBegin(canvas.get());
    EXPECT_EQ(listener->getAssistanceComponent(), nullptr);
    canvas->clearMouseNearState();
    canvas->updateMouseNearParameters(PatcherComponent::kNearInlet, &source, 0);
    text = kiv::clue::lastText();
    EXPECT_EQ(text, "Click to connect to highlighted inlet");
    listener->mouseConnectEnd(canvas.get());

    canvas->clearMouseNearState();
    EXPECT_EQ(listener->getAssistanceComponent(), nullptr);
    // Joined together, the two are empty only if both are.
    EXPECT_EQ(kiv::clue::lastHeadline() + kiv::clue::lastText(), "") << "the clue window cleared";

    // Presentation shows none.
    view->presentation = 1;
    canvas->updateMouseNearParameters(PatcherComponent::kNearInlet, &source, 0);
    EXPECT_EQ(listener->getAssistanceComponent(), nullptr);
    // Drops the canvas's pointer to source before source leaves the layer and is destroyed.
    canvas->clearMouseNearState();
    canvas->getForegroundLayer()->removeChildComponent(&source);
}

TEST_F(CordComp, HiliterCirclesThePortAtEveryZoom)
{
    ASSERT_NE(standard(), nullptr);
    t_object *b = patcherprobe::boxWithId(patcher, "obj-1");
    t_rect br{}, io{};
    double corner = 0;
    jbox_get_patching_rect(b, &br);
    // Port 1 with the outlet flag set is the second outlet. The rectangle is relative to the box,
    // so the box's corner is added when the centre is worked out.
    ASSERT_EQ(jbox_ioplacement(b, &view->ob, 1, &io, &corner, 1), 0);
    for (double zoom : {1.0, 2.0}) {
        canvas->ZoomTo(zoom);
        kiv::InletOutletHiliter h(canvas.get(), b, 1, 1);
        int sx = 0, sy = 0;
        canvas->canvasToScreen(br.x + io.x + io.width / 2, br.y + io.y + io.height / 2, sx, sy);
        // The radius is 3 units at the zoom plus the port's width rounded to pixels. A port 8
        // units wide would give 3 + 8 = 11 at zoom 1 and 6 + 16 = 22 at zoom 2.
        const int r = (int)std::floor(3 * zoom + std::floor(zoom * io.width + 0.5) + 0.5);
        EXPECT_EQ(h.placement(), juce::Rectangle<int>(sx - r, sy - r, 2 * r, 2 * r)) << "zoom " << zoom;
        EXPECT_FALSE(h.isInletFlagSet());
    }
}

// Unlocked views: a hovered cord lights up and the pointer shows which way
// the segment under it drags; it goes 350 ms after leaving.
TEST_F(CordComp, HoveredCordShowsTheWayItsSegmentDrags)
{
    view->locked = 0;
    ASSERT_NE(make({box("obj-1", "testprobe", 20, 20), box("obj-2", "testprobe_sink", 141, 182)},
                   {cord("obj-1", 1, "obj-2", 0)}),
              nullptr);
    t_object *c = cordOf("obj-1", "obj-2");
    double sx = 0, sy = 0;
    jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(c), &sx, &sy);
    std::vector<t_atom> av(6);
    // Three midpoints give four segments, 0 to 3: down 50, across 60, down 60, and the rest down
    // to the sink.
    atom_setfloat(&av[0], sx), atom_setfloat(&av[1], sy + 50);
    atom_setfloat(&av[2], sx + 60), atom_setfloat(&av[3], sy + 50);
    atom_setfloat(&av[4], sx + 60), atom_setfloat(&av[5], sy + 110);
    object_attr_setvalueof(c, gensym("midpoints"), 6, av.data());
    auto *pc = add(c);
    auto *listener = listenerOf<kiv::PatchlinePatcherComponentListener>();
    ASSERT_NE(listener, nullptr);
    auto *content = canvas->getContentComponent();
    struct Row {
        int segment;
        juce::MouseCursor::StandardCursorType cursor;
    } rows[] = {
        {1, juce::MouseCursor::UpDownResizeCursor},    // midpoints 0 → 1: horizontal
        {2, juce::MouseCursor::LeftRightResizeCursor}, // 1 → 2: vertical
        {0, juce::MouseCursor::NormalCursor},          // the first segment: no cursor
        {3, juce::MouseCursor::NormalCursor},          // not below the midpoint count
    };
    // A horizontal segment can be moved up and down, a vertical one sideways. Segments 0 and 3 end
    // at a box's port and give no drag cursor.
    for (const auto &row : rows) {
        // Set back for each row, so a cursor left by the row before cannot be taken for this row's
        // result.
        content->setMouseCursor(juce::MouseCursor::NormalCursor);
        canvas->updateMouseNearParameters(PatcherComponent::kNearLine, pc, row.segment);
        EXPECT_TRUE(pc->isMouseOver());
        EXPECT_EQ(listener->getHoveredLine(), pc);
        EXPECT_TRUE(content->getMouseCursor() == juce::MouseCursor(row.cursor)) << "segment " << row.segment;
        canvas->clearMouseNearState();
        EXPECT_TRUE(pc->isMouseOver()) << "kept for a moment after leaving";
        EXPECT_TRUE(listener->isTimerRunning());
        // Called by hand instead of waiting 350 ms: this is where the hover really ends.
        listener->timerCallback();
        EXPECT_FALSE(pc->isMouseOver());
        EXPECT_EQ(listener->getHoveredLine(), nullptr);
    }
}

// Moves and sizings come only from unlocked editing; the sizing listener
// already keeps their bubble and the guides' lingering.
TEST_F(CordComp, SizingGesturesLingerOnlyAfterTheKeyboard)
{
    ASSERT_NE(standard(), nullptr);
    auto *sizing = listenerOf<kiv::SizingPatcherComponentListener>();
    ASSERT_NE(sizing, nullptr);
    // Text is put there first, so finding the clue empty afterwards shows that the end of the move
    // cleared it.
    jclue_writetext(0, "Move Object", "dx: 1 dy: 0");
    // False means a move by keyboard, which starts the 950 ms lingering when it ends. The sizing
    // below passes true, for the mouse, and leaves no timer running.
    sizing->moveBoxBegin(canvas.get(), false);
    EXPECT_FALSE(sizing->isByMouse());
    sizing->movedBox(canvas.get());
    sizing->moveBoxEnd(canvas.get());
    EXPECT_EQ(kiv::clue::lastHeadline() + kiv::clue::lastText(), "") << "the clue window cleared";
    EXPECT_TRUE(sizing->isTimerRunning());
    EXPECT_EQ(sizing->getTimerInterval(), 950);
    sizing->sizeBoxBegin(canvas.get(), true);
    EXPECT_FALSE(sizing->isTimerRunning()) << "a new gesture drops the lingering";
    EXPECT_TRUE(sizing->isByMouse());
    sizing->sizedBox(canvas.get());
    sizing->sizeBoxEnd(canvas.get());
    EXPECT_FALSE(sizing->isTimerRunning());
}

TEST_F(CordComp, ControlCordProbesWithoutABubbleAndEndsOnLeaving)
{
    // The class has to be registered before a patcher that names it is loaded.
    intSourceClass();
    ASSERT_NE(make({box("obj-1", "cordcomp_intsource", 20, 20), box("obj-2", "testprobe_sink", 20, 120)},
                   {cord("obj-1", 0, "obj-2", 0)}),
              nullptr);
    t_object *c = cordOf("obj-1", "obj-2");
    ASSERT_EQ(jpatchline_gettype(reinterpret_cast<t_jpatchline *>(c)), gensym("int"));
    auto *pc = add(c);
    auto *probe = probeListener();
    testprobe::log().clear();
    hover(pc);
    EXPECT_TRUE(probe->isProbing());
    EXPECT_EQ(probe->getBubble(), nullptr);
    char text[SignalProbePatcherComponentListener::kProbeTextSize];
    // Starts at 1, so the 0 checked below must have been written by the call: a control value has
    // no meter level.
    double level = 1;
    probe->getProbeValue(text, level);
    EXPECT_STREQ(text, "7.0000");
    EXPECT_EQ(level, 0.0);
    hover(nullptr);
    EXPECT_FALSE(probe->isProbing());
    // The log spans the hover, the direct getProbeValue call and the leaving, with two readings in
    // all between one start and one end.
    EXPECT_EQ(testprobe::log(), (std::vector<std::string>{"start", "value", "value", "end"}));
}

// A straight control cord is drawn centred on its canvas x at every zoom:
// the component draws in canvas units from the canvas origin.
TEST_F(CordComp, StraightCordIsCentredOnItsCanvasX)
{
    // Registered before make, because the patcher's text names both classes.
    patcherprobe::Probe<327>::registerAs("cordcomp_add", "cordcomp_rec");
    ASSERT_NE(make({box("obj-1", "cordcomp_add 1", 20, 20), box("obj-2", "cordcomp_rec x", 20, 120)},
                   {cord("obj-1", 0, "obj-2", 0)}),
              nullptr);
    t_object *c = cordOf("obj-1", "obj-2");
    ASSERT_NE(jpatchline_gettype(reinterpret_cast<t_jpatchline *>(c)), gensym("signal"));
    auto *pc = add(c);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(c), &sx, &sy);
    jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(c), &ex, &ey);
    ASSERT_DOUBLE_EQ(sx, ex);
    for (double zoom : {1.0, 2.0, 3.0}) {
        canvas->ZoomTo(zoom);
        juce::Image img = render(*pc);
        const int row = img.getHeight() / 2;
        int first = -1, last = -1;
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt(x, row).getGreen() < 250) {
                if (first < 0)
                    first = x;
                last = x;
            }
        ASSERT_GE(first, 0) << "zoom " << zoom;
        // Pixel x covers x to x + 1, hence the + 1: ink on pixels 10 to 12 spans 10 to 13, with
        // its centre at 11.5.
        const double centre = (first + last + 1) / 2.0;
        // The exact zoomed position, unrounded and relative to the component's left edge. Half a
        // pixel of tolerance allows for the ink lying on whole pixels.
        const double expected = kiv::ZoomController::worldOrigin + sx * zoom - pc->getX();
        EXPECT_NEAR(centre, expected, 0.5) << "zoom " << zoom;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
