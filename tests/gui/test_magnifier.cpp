// The patcher magnifier on the display: the loupe shows what lies under the
// pointer at zoom 2 (checked by the screen's pixels and the live view's
// visible rectangle), follows the pointer, mirrors selection and
// presentation both ways, refuses views it must not magnify, empties when
// its source hides or goes, hides while the application is inactive, and is
// shaped and placed as the modes say.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "canvas_harness.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/Magnifier.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using canvastest::BoxPlan;
using kiv::PatcherMagnifierComponent;
symbol *K(const char *s) { return gensym(s); }

constexpr long kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// Two probe boxes: red "a" around canvas (70, 60), blue "b" around (230, 170).
std::string twoBoxes()
{
    return canvastest::patcherJson({
        {"a", 40, 40, 60, 40, R"("probecolor":[1.0,0.0,0.0,1.0])"},
        {"b", 200, 150, 60, 40, R"("probecolor":[0.0,0.0,1.0,1.0])"},
    });
}

std::vector<t_object *> objectsOf(t_object *x, const char *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_object *> out;
    if (object_attr_getvalueof(x, K(attr), &ac, &av) == KERNEL_ERR_NONE)
        for (long i = 0; i < ac; ++i)
            out.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    if (av)
        sysmem_freeptr(av);
    return out;
}

void setObjects(t_object *x, const char *attr, std::vector<t_object *> objects)
{
    std::vector<t_atom> av(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        atom_setobj(&av[i], objects[i]);
    object_attr_setvalueof(x, K(attr), long(av.size()), av.data());
}

t_rect rectOf(t_object *view, const char *attr)
{
    t_rect r{};
    object_attr_get_rect(view, K(attr), &r);
    return r;
}

// An owner that answers "allowmagnifier" with its flag, and one without
// the method.
struct Owner {
    t_object ob;
    long allow;
};

void allowmagnifier(Owner *x, long *out) { *out = x->allow; }

t_class *ownerClass(bool withMethod)
{
    static t_class *with = nullptr, *without = nullptr;
    t_class *&c = withMethod ? with : without;
    if (!c) {
        c = class_new(withMethod ? "magtest_owner" : "magtest_owner_bare", nullptr, nullptr, sizeof(Owner), nullptr,
                      0);
        if (withMethod)
            class_addmethod(c, kiv::objsys::as_method(allowmagnifier), "allowmagnifier", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
    }
    return c;
}

struct Magnifier : canvastest::CanvasTest {
    void SetUp() override
    {
        canvastest::CanvasTest::SetUp();
        if (IsSkipped())
            return;
        PatcherMagnifierComponent::applicationIsActive = [this] { return active; };
        PatcherMagnifierComponent::mousePosition = [this] { return mouse; };
        magnifier_initclass();
        // The real pointer rests where nothing is: the desktop reports its
        // moves to the loupe too.
        juce::Desktop::setMousePosition({1275, 795});
        ASSERT_TRUE(h.open(twoBoxes()));
        // A window's view has a toolbar; an embedded one (no toolbar id) is
        // never magnified.
        object_attr_setsym(h.view, K("toolbarid"), K("projectpatcher"));
    }
    void TearDown() override
    {
        magnifier_shutdown();
        PatcherMagnifierComponent::applicationIsActive = nullptr;
        PatcherMagnifierComponent::mousePosition = nullptr;
        for (t_object *o : owners)
            object_free(o);
        canvastest::CanvasTest::TearDown();
    }

    // Shows the loupe with the pointer at a canvas point.
    PatcherMagnifierComponent *show(double cx, double cy)
    {
        mouse = h.screenPoint(cx, cy);
        magnifier_toggle();
        t_magnifier *m = magnifier_getinstance();
        return m ? m->component : nullptr;
    }
    // The pointer moves over the canvas (through its window's peer, as X
    // sends it), with the keys held.
    void moveTo(double cx, double cy, juce::ModifierKeys mods = {})
    {
        mouse = h.screenPoint(cx, cy);
        juce::ModifierKeys::currentModifiers = mods;
        h.holder->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, h.peerPoint(cx, cy),
                                              mods, juce::MouseInputSource::defaultPressure,
                                              juce::MouseInputSource::defaultOrientation, ++clock);
        juce::ModifierKeys::currentModifiers = {};
        h.pump(30);
    }
    // The loupe's centre on the screen once it shows want (the X server
    // may take a moment), else what it shows after a second.
    long centrePixel(PatcherMagnifierComponent *m, long want = -1)
    {
        const auto c = m->getScreenBounds().getCentre();
        long got = -1;
        for (int i = 0; i < 20; ++i) {
            if (auto *peer = m->getPeer())
                peer->performAnyPendingRepaintsNow();
            h.pump(50);
            got = screenPixel(c.x, c.y);
            if (want < 0 ? i >= 1 : got == want)
                break;
        }
        return got;
    }
    t_object *owner(bool withMethod, long allow)
    {
        auto *o = static_cast<Owner *>(object_alloc(ownerClass(withMethod)));
        o->allow = allow;
        owners.push_back(&o->ob);
        return &o->ob;
    }

    bool active = true;
    juce::Point<int> mouse;
    juce::int64 clock = 1000;
    std::vector<t_object *> owners;
};

TEST_F(Magnifier, ShowsWhatLiesUnderThePointerAtZoomTwoAndFollowsIt)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->isOnDesktop());
    // Beside the pointer: its own width to the right, centred vertically.
    EXPECT_EQ(m->getScreenBounds(), juce::Rectangle<int>(mouse.x + 200, mouse.y - 100, 200, 200));
    ASSERT_EQ(m->getSourceCanvas(), h.canvas);
    t_object *floating = m->getFloatingView();
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(patcherview_get_zoomfactor(floating), 2.0);
    const t_rect shown = rectOf(floating, "visiblecanvasrect");
    EXPECT_NEAR(shown.x, 20, 1);
    EXPECT_NEAR(shown.y, 10, 1);
    EXPECT_NEAR(shown.width, 100, 1);
    EXPECT_EQ(centrePixel(m, kRed), kRed);
    // The magnifier names both views.
    t_magnifier *x = magnifier_getinstance();
    EXPECT_EQ(objectsOf(&x->ob, "patcherview"), std::vector<t_object *>{h.view});
    EXPECT_EQ(objectsOf(&x->ob, "floatingpatcherview"), std::vector<t_object *>{floating});

    moveTo(230, 170);
    EXPECT_EQ(m->getFloatingView(), floating) << "the same canvas keeps its live view";
    EXPECT_NEAR(rectOf(floating, "visiblecanvasrect").x, 180, 1);
    EXPECT_EQ(centrePixel(m, kBlue), kBlue);

    // Toggled off: off the desktop and the live view is gone.
    magnifier_toggle();
    EXPECT_FALSE(m->isOnDesktop());
    EXPECT_EQ(m->getFloatingView(), nullptr);
    EXPECT_EQ(m->getSourceCanvas(), nullptr);
}

TEST_F(Magnifier, SelectionAndPresentationFollowInBothDirections)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_NE(m, nullptr);
    t_object *floating = m->getFloatingView();
    ASSERT_NE(floating, nullptr);
    t_object *a = h.box("a"), *b = h.box("b");

    setObjects(h.view, "selectedboxes", {a});
    EXPECT_EQ(objectsOf(floating, "selectedboxes"), std::vector<t_object *>{a});
    setObjects(floating, "selectedboxes", {b});
    EXPECT_EQ(objectsOf(h.view, "selectedboxes"), std::vector<t_object *>{b});
    object_attr_setchar(h.view, K("presentation"), 1);
    EXPECT_EQ(object_attr_getchar(floating, K("presentation")), 1);
    object_attr_setchar(floating, K("presentation"), 0);
    EXPECT_EQ(object_attr_getchar(h.view, K("presentation")), 0);

    // A new live view starts with the source's state.
    magnifier_toggle();
    setObjects(h.view, "selectedboxes", {a, b});
    m = show(70, 60);
    ASSERT_NE(m->getFloatingView(), nullptr);
    EXPECT_EQ(objectsOf(m->getFloatingView(), "selectedboxes").size(), 2u);
}

TEST_F(Magnifier, RefusesItsOwnViewAndViewsThatDoNotConsent)
{
    struct Case {
        const char *what;
        std::function<void(Magnifier &)> prepare;
        bool magnifies;
    } cases[] = {
        {"plain view", [](Magnifier &) {}, true},
        {"empty toolbar id", [](Magnifier &t) { object_attr_setsym(t.h.view, K("toolbarid"), K("")); }, false},
        {"owner without allowmagnifier",
         [](Magnifier &t) { object_attr_setobj(t.h.view, K("owner"), t.owner(false, 1)); }, false},
        {"owner answering 0", [](Magnifier &t) { object_attr_setobj(t.h.view, K("owner"), t.owner(true, 0)); },
         false},
        {"owner answering 1", [](Magnifier &t) { object_attr_setobj(t.h.view, K("owner"), t.owner(true, 1)); },
         true},
    };
    for (const Case &c : cases) {
        c.prepare(*this);
        PatcherMagnifierComponent *m = show(70, 60);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getSourceCanvas() != nullptr, c.magnifies) << c.what;
        EXPECT_EQ(m->getFloatingView() != nullptr, c.magnifies) << c.what;
        if (!c.magnifies)
            EXPECT_EQ(centrePixel(m, kWhite), kWhite) << c.what << ": an empty loupe is white";
        magnifier_toggle();
        object_attr_setobj(h.view, K("owner"), nullptr);
        object_attr_setsym(h.view, K("toolbarid"), K("projectpatcher"));
    }

    // Pointing at the loupe's own live view keeps the source it has.
    PatcherMagnifierComponent *m = show(70, 60);
    t_object *floating = m->getFloatingView();
    ASSERT_NE(floating, nullptr);
    m->setTopLeftPosition(800, 500); // nothing else below it
    m->updateWithScreenPosition(m->getScreenBounds().getCentre());
    EXPECT_EQ(m->getSourceCanvas(), h.canvas);
    EXPECT_EQ(m->getFloatingView(), floating);
}

TEST_F(Magnifier, EmptiesWhenItsSourceHidesOrGoes)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_NE(m->getFloatingView(), nullptr);
    object_attr_setchar(h.view, K("visible"), 0);
    EXPECT_EQ(m->getFloatingView(), nullptr);
    EXPECT_EQ(m->getSourceCanvas(), nullptr);
    EXPECT_EQ(centrePixel(m, kWhite), kWhite);

    object_attr_setchar(h.view, K("visible"), 1);
    m->updateWithScreenPosition(h.screenPoint(70, 60));
    ASSERT_NE(m->getFloatingView(), nullptr);
    h.close();
    EXPECT_EQ(m->getFloatingView(), nullptr);
    EXPECT_EQ(m->getSourceCanvas(), nullptr);
    t_magnifier *x = magnifier_getinstance();
    EXPECT_EQ(x->patcherview, nullptr);
    EXPECT_EQ(x->floatingpatcherview, nullptr);
}

TEST_F(Magnifier, OptionModeFollowsOnlyWhileAltIsHeld)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_NE(m->getFloatingView(), nullptr);
    t_object *floating = m->getFloatingView();
    m->setMagnifyMode(PatcherMagnifierComponent::underCursorWithOption);
    moveTo(230, 170);
    EXPECT_NEAR(rectOf(floating, "visiblecanvasrect").x, 20, 1) << "without Alt it stays";
    moveTo(232, 172, juce::ModifierKeys::altModifier);
    EXPECT_NEAR(rectOf(floating, "visiblecanvasrect").x, 182, 1);
}

TEST_F(Magnifier, UnderLoupeModeDragsByTheCircleAndMagnifiesItsCentre)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_NE(m, nullptr);
    m->setMagnifyMode(PatcherMagnifierComponent::underMagnifier);
    // Move the loupe so its centre lies over empty canvas at (150, 120).
    const juce::Point<int> target = h.screenPoint(150, 120);
    m->setTopLeftPosition(target.x - 100, target.y - 100);
    h.pump(30);
    auto *peer = m->getPeer();
    ASSERT_NE(peer, nullptr);
    auto send = [&](juce::Point<int> screen, juce::ModifierKeys mods) {
        const juce::Point<int> local = screen - m->getScreenPosition();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, local.toFloat(), mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               ++clock);
        h.pump(20);
    };
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    // A press outside the circle and the handle drags nothing.
    const juce::Point<int> corner = m->getScreenPosition() + juce::Point<int>(2, 2);
    const juce::Point<int> before = m->getScreenPosition();
    send(corner, left);
    send(corner + juce::Point<int>(40, 0), left);
    send(corner + juce::Point<int>(40, 0), {});
    EXPECT_EQ(m->getScreenPosition(), before);

    // By the handle (inside the lower-right wedge): 80 to the right.
    const juce::Point<int> handle = m->getScreenPosition() + juce::Point<int>(185, 185);
    send(handle, left);
    send(handle + juce::Point<int>(80, 0), left);
    send(handle + juce::Point<int>(80, 0), {});
    EXPECT_EQ(m->getScreenPosition(), before + juce::Point<int>(80, 0));
    ASSERT_EQ(m->getSourceCanvas(), h.canvas);
    const t_rect shown = rectOf(m->getFloatingView(), "visiblecanvasrect");
    EXPECT_NEAR(shown.x + shown.width / 2, 230, 1);
    EXPECT_NEAR(shown.y + shown.height / 2, 120, 1);
}

TEST_F(Magnifier, HidesWhileTheApplicationIsInactive)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_TRUE(m->isVisible());
    // On the desktop it looks four times a second.
    EXPECT_EQ(m->getActivityWatchInterval(), 250);
    active = false;
    m->updateForApplicationActivity();
    EXPECT_FALSE(m->isVisible());
    EXPECT_TRUE(m->isOnDesktop());
    EXPECT_EQ(m->getActivityWatchInterval(), 250) << "still watching while hidden";
    active = true;
    // Its own watch brings it back.
    EXPECT_TRUE(h.pumpUntil([&] { return m->isVisible(); }));
    // Off the desktop it stops looking.
    magnifier_toggle();
    EXPECT_FALSE(m->isOnDesktop());
    EXPECT_EQ(m->getActivityWatchInterval(), 0);
}

TEST_F(Magnifier, ShapeAndPlacement)
{
    PatcherMagnifierComponent *m = show(70, 60);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getSettingsButton().getBounds(), juce::Rectangle<int>(171, 171, 14, 14));
    EXPECT_TRUE(m->getClippingPath().contains(100, 100));
    EXPECT_FALSE(m->getClippingPath().contains(185, 185));
    EXPECT_TRUE(m->getHandlePath().contains(185, 185));
    EXPECT_FALSE(m->getHandlePath().contains(15, 185));
    // The grey ring at the top of the circle.
    const auto top = m->getScreenPosition() + juce::Point<int>(100, 5);
    centrePixel(m);
    EXPECT_EQ(screenPixel(top.x, top.y), 0x808080);

    const int right = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getRight();
    struct Case {
        int mode, px, py, left, top;
    } cases[] = {
        {1, 300, 300, 500, 200},
        {2, 300, 300, 500, 200},
        {3, 300, 300, 200, 200},
        {1, right + 25 - 200, 300, right + 25, 200},  // 25 past the edge: stays
        {1, right + 26 - 200, 300, right - 600, 200}, // 26 past: three widths left of it
        {3, right + 100, 300, right, 200},
    };
    for (const Case &c : cases) {
        m->setMagnifyMode(c.mode);
        mouse = {c.px, c.py};
        m->positionMagnifier();
        EXPECT_EQ(m->getScreenPosition(), juce::Point<int>(c.left, c.top)) << c.mode << " " << c.px;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
