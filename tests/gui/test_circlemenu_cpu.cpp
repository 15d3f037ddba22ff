// The circle menu and the CPU usage tints on a canvas under Xvfb: what the
// screen shows and what the pointer does to them.
#include <cmath>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "canvas_harness.h"
#include "eventually.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/CPUUsage.h"
#include "jpatcherlib/canvas/CircleMenu.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/graphics/desktopui_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/json.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using canvastest::BoxPlan;
using canvastest::CanvasTest;
using canvastest::Harness;
using canvastest::patcherJson;
using kiv::CircleMenuComponent;
using kiv::objsys::as_method;

// Pixels are packed as 0xRRGGBB, so each helper shifts its channel down and masks off the rest:
// 0xCC9966 gives red 204, green 153 and blue 102.
int red(long p) { return int((p >> 16) & 0xff); }
int green(long p) { return int((p >> 8) & 0xff); }
int blue(long p) { return int(p & 0xff); }

::testing::AssertionResult near(long p, juce::Colour c, int tolerance = 2)
{
    // The tolerance holds for each channel on its own and includes its limit: with 2, a wanted 222
    // accepts 220 to 224. The negative checks pass 10, so a pixel that is merely a little off
    // still counts as that colour.
    if (std::abs(red(p) - c.getRed()) <= tolerance && std::abs(green(p) - c.getGreen()) <= tolerance &&
        std::abs(blue(p) - c.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << red(p) << "," << green(p) << "," << blue(p) << " wanted "
                                         << int(c.getRed()) << "," << int(c.getGreen()) << "," << int(c.getBlue());
}

// Writes the view's lock field directly and then tells the canvas itself, because a plain store
// notifies nobody. Both steps are needed before a ring or inspector button is asked for; the short
// pump lets the canvas settle.
void unlock(Harness &h)
{
    reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
    h.canvas->patcherviewnotify_locked();
    Harness::pump(50);
}

// Indexed by ring segment, clockwise from twelve o'clock. Segments 0 and 2 share a colour, so a
// pixel cannot tell those two apart; opposite segments (0 and 3, 1 and 4, 2 and 5) do differ.
const juce::Colour kSegment[6] = {juce::Colour(213, 230, 78),  juce::Colour(106, 209, 255),
                                  juce::Colour(213, 230, 78),  juce::Colour(185, 165, 248),
                                  juce::Colour(222, 222, 222), juce::Colour(255, 146, 46)};

// The screen point at an angle (clockwise from twelve o'clock) and radius
// from the centre of a component's square.
juce::Point<int> polar(juce::Component *c, double angle, double radius)
{
    // Screen y grows downwards, hence the minus before the cosine. Pixel n covers n to n + 1, so
    // half a pixel comes off before rounding. On a 36 pixel ring at 90 degrees and radius 14, x is
    // 18 + 14 - 0.5 = 31.5, which rounds to 32 from the left edge.
    const auto b = c->getScreenBounds();
    return {int(std::lround(b.getX() + b.getWidth() / 2.0 + radius * std::sin(angle) - 0.5)),
            int(std::lround(b.getY() + b.getHeight() / 2.0 - radius * std::cos(angle) - 0.5))};
}

// Each segment spans 60 degrees: segment 0 is centred at 30, segment 1 at 90 and segment 3 at 210.
double midAngle(int segment) { return (segment + 0.5) * juce::MathConstants<double>::pi / 3; }

// ---- "testcpubox": a white box whose object reports signal CPU times ----

struct CpuBox {
    // Must stay the first member: the pointer to the whole struct is also handed to the object
    // functions as a plain object.
    t_jbox b;
};

// The readings a box hands out when asked. The tint depends on how far used and chain moved
// between two looks, not on their absolute values; an available time of 0 means no tint.
struct Times {
    double used, available, chain;
};
// Keyed by object address. The fixture empties the map before each test, since a new box may be
// allocated where an earlier one lay and would otherwise inherit its times.
std::map<t_object *, Times> &times()
{
    static std::map<t_object *, Times> t;
    return t;
}

// Null until registerCpuBox has run; it serves both as the guard against registering twice and as
// the class cpubox_new allocates from.
t_class *s_cpubox = nullptr;

// Fills the box with opaque white, so that the colour expected under a tint can be worked out
// exactly. The rectangle starts at 0, 0 because drawing is relative to the box; only the width and
// height of the fetched rectangle are used.
void cpubox_paint(CpuBox *x, t_object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KERNEL_ERR_NONE)
        return;
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

// The three results go back through the pointers. For a box with no entry in times() they are left
// untouched, so the caller's own initial values stand.
void cpubox_getcpuusage(CpuBox *x, double *used, double *available, double *chain)
{
    auto it = times().find(&x->b.b_ob);
    if (it == times().end())
        return;
    *used = it->second.used;
    *available = it->second.available;
    *chain = it->second.chain;
}

// Follows the usual order for a box: allocate, jbox_new, attributes from the dictionary, then
// jbox_ready last, once the box is complete. Without a dictionary or a registered class no box is
// made.
void *cpubox_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_cpubox)
        return nullptr;
    auto *x = static_cast<CpuBox *>(object_alloc(s_cpubox));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    // The box acts as its own object, so a request made to the box's object finds the
    // signal_getcpuusage method of this same class.
    x->b.object = &x->b.b_ob;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void cpubox_free(CpuBox *x) { jbox_free(&x->b); }

// Registers the class once per process; later tests find the pointer set and return at once. It
// has to run before a patcher naming "testcpubox" is opened.
void registerCpuBox()
{
    if (s_cpubox)
        return;
    t_class *c = class_new("testcpubox", as_method(cpubox_new), as_method(cpubox_free), sizeof(CpuBox), nullptr,
                           A_GIMME, 0);
    // Asks for the creation arguments as a dictionary, which cpubox_new depends on: it gives up
    // when object_dictionaryarg finds none.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(cpubox_paint), "paint", A_CANT, 0);
    // A_CANT marks a method called from C with raw pointers, which a typed message could not
    // carry.
    class_addmethod(c, as_method(cpubox_getcpuusage), "signal_getcpuusage", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_cpubox = c;
}

struct CircleMenuScreen : CanvasTest {
    // Null while the canvas has no ring, so tests check the result before using it.
    CircleMenuComponent *ring() { return static_cast<CircleMenuComponent *>(h.canvas->getCircleMenu()); }
};

TEST_F(CircleMenuScreen, RingStraddlesTheLeftEdgeAndPaintsThePointedSegment)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}})));
    unlock(h);
    h.canvas->showCircleMenuFor(h.componentOf("a"));
    CircleMenuComponent *r = ring();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getParentComponent(), h.canvas->getOverlayLayer());

    // 36 pixels, its right edge 1.5 margins into the box component (which
    // reaches one margin of 3 beyond the box), centred on it.
    double x = 0, y = 0, w = 0, hh = 0;
    // The left edge is 57 + 4.5 - 36 = 25.5, a fractional position, which is why the
    // canvas-relative doubles are compared here. The top is the box's middle, 60 + 40 / 2 = 80,
    // less half the ring.
    r->getBoundsCanvasRelative(x, y, w, hh);
    EXPECT_DOUBLE_EQ(x, 60 - 3 + 4.5 - 36);
    EXPECT_DOUBLE_EQ(y, 80 - 18);
    EXPECT_EQ(r->getWidth(), 36);
    EXPECT_EQ(r->getHeight(), 36);

    // Hidden until the pointer comes: the background shows through.
    const long before = screenPixel(polar(r, midAngle(1), 14).x, polar(r, midAngle(1), 14).y);
    EXPECT_FALSE(near(before, kSegment[1], 10));

    // Enter and segment are set by direct calls, so the real pointer's position has no part in
    // which segment is lit.
    r->doMouseEnter();
    for (int s = 0; s < 6; ++s) {
        r->setCurrentSegment(s);
        r->repaint();
        const auto p = polar(r, midAngle(s), 14);
        EXPECT_TRUE(canvastest::eventually([&] { return near(screenPixel(p.x, p.y), kSegment[s]); }))
            << "segment " << s;
        // The segment across the ring is not lit.
        const int other = (s + 3) % 6;
        // Three segments on is the opposite one: for s = 4 this is 7 % 6 = 1. It is sampled only
        // after the lit segment has been waited for, so the ring has been repainted by then.
        const auto q = polar(r, midAngle(other), 14);
        EXPECT_FALSE(near(screenPixel(q.x, q.y), kSegment[other], 10)) << "segment " << other << " with " << s;
    }
}

// Drives the ring through pointer moves on the canvas, from the neutral centre to two segments and
// then away, and follows the segment number, the caption window and the pixels.
TEST_F(CircleMenuScreen, PointerOverTheRingPicksTheSegmentAndShowsTheCaption)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}})));
    unlock(h);
    h.canvas->showCircleMenuFor(h.componentOf("a"));
    CircleMenuComponent *r = ring();
    ASSERT_NE(r, nullptr);
    double x = 0, y = 0, w = 0, hh = 0;
    r->getBoundsCanvasRelative(x, y, w, hh);
    const double cx = x + w / 2, cy = y + hh / 2;

    // Entering near the centre shows the ring without picking a segment.
    h.mouseMove(cx, cy);
    Harness::pump(50);
    EXPECT_TRUE(r->isShown());
    EXPECT_EQ(r->getCurrentSegment(), -1);

    // Right of the centre: segment 1, and its caption below the ring (no
    // menu bar defines this box's menus: an untitled caption 100 wide).
    h.mouseMove(cx + 14, cy);
    Harness::pump(60);
    EXPECT_EQ(r->getCurrentSegment(), 1);
    auto *caption = desktopui_component(r->getCaptionWindow());
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisible());
    const auto rb = r->getScreenBounds();
    // The caption is 100 wide and centred under the ring, hence the 50 to the left of its centre;
    // it starts 3 pixels below the ring and is 18 high.
    EXPECT_EQ(caption->getScreenBounds(), juce::Rectangle<int>(rb.getCentreX() - 50, rb.getBottom() + 3, 100, 18));
    const auto lit = polar(r, midAngle(1), 14);
    EXPECT_TRUE(canvastest::eventually([&] { return near(screenPixel(lit.x, lit.y), kSegment[1]); }));

    // Lower left: segment 3.
    h.mouseMove(cx - 7, cy + 12);
    // The offset (-7, 12) lies about 210 degrees clockwise from the top, and 210 / 60 = 3.5 is the
    // middle of segment 3.
    Harness::pump(60);
    EXPECT_EQ(r->getCurrentSegment(), 3);

    // Leaving hides the ring and its caption (an unlocked canvas may free
    // the ring outright once the pointer is over nothing).
    juce::Component::SafePointer<CircleMenuComponent> safe(r);
    h.mouseMove(cx + 200, cy + 100);
    EXPECT_TRUE(canvastest::eventually([&] { return !near(screenPixel(lit.x, lit.y), kSegment[1], 10); }));
    // The caption pointer came from the ring, so it too is only touched while the ring is known to
    // be alive.
    if (safe) {
        EXPECT_FALSE(safe->isShown());
        EXPECT_EQ(safe->getCurrentSegment(), -1);
        EXPECT_FALSE(caption->isVisible());
        EXPECT_TRUE(safe->canDelete());
    }
    // Brings both outcomes to the same end: a ring that outlived the move is freed now, as
    // canDelete allowed, and one already gone stays gone.
    h.canvas->freeInspectorButtonIfSafe();
    EXPECT_EQ(h.canvas->getCircleMenu(), nullptr);
}

TEST_F(CircleMenuScreen, OneRingAtATimeAndNoneOutsideBoxPatchers)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}, {"b", 60, 160, 80, 40}})));
    unlock(h);
    h.canvas->showCircleMenuFor(h.componentOf("a"));
    // A SafePointer turns null when its component is deleted. The later null check therefore shows
    // that the first ring was destroyed, not just that the canvas now points at another.
    juce::Component::SafePointer<juce::Component> first(h.canvas->getCircleMenu());
    ASSERT_NE(first.getComponent(), nullptr);
    // The same box keeps its ring; another box's ring replaces it.
    h.canvas->showCircleMenuFor(h.componentOf("a"));
    EXPECT_EQ(h.canvas->getCircleMenu(), first.getComponent());
    h.canvas->showCircleMenuFor(h.componentOf("b"));
    EXPECT_EQ(first.getComponent(), nullptr);
    ASSERT_NE(ring(), nullptr);
    EXPECT_EQ(ring()->getBoxComponent(), h.componentOf("b"));
    // Locking the view takes it away.
    reinterpret_cast<t_patcherview *>(h.view)->locked = 1;
    h.canvas->patcherviewnotify_locked();
    EXPECT_EQ(h.canvas->getCircleMenu(), nullptr);
}

// The pointer over a box's left edge offers the ring, or the inspector
// button when "buttonfirst" is on; leaving the edge takes the offer away.
TEST_F(CircleMenuScreen, HoverAtALeftEdgeOffersTheRingOrTheInspectorButton)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}})));
    unlock(h);
    // The preferences live on the kiv object, as start-up makes it.
    kiv_initclass();
    m_obj_init();
    // The preference is not part of the canvas and would carry over into later tests, so the value
    // found here is put back after the last case.
    const char saved = preferences_getchar("buttonfirst");
    struct Case {
        char buttonfirst;
        bool ring;
    } cases[] = {{0, true}, {1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.buttonfirst));
        ASSERT_EQ(preferences_setchar("buttonfirst", c.buttonfirst), KERNEL_ERR_NONE);
        ASSERT_EQ(preferences_getchar("buttonfirst"), c.buttonfirst);
        // The box covers x 60 to 140 and y 60 to 100, so (100, 80) is its middle and (62, 80)
        // below is two pixels inside the left edge. Starting each case from the middle makes the
        // move to the edge a fresh arrival.
        h.mouseMove(100, 80); // the middle: no offer
        Harness::pump(30);
        EXPECT_EQ(h.canvas->getCircleMenu(), nullptr);
        EXPECT_EQ(h.canvas->getInspectorButton(), nullptr);
        h.mouseMove(62, 80);
        Harness::pump(30);
        if (c.ring) {
            ASSERT_NE(ring(), nullptr);
            EXPECT_EQ(ring()->getBoxComponent(), h.componentOf("a"));
            EXPECT_EQ(h.canvas->getInspectorButton(), nullptr);
        } else {
            // The cast gives null both for no button and for a component of another type, so the
            // assertion below covers the two at once.
            auto *button = dynamic_cast<kiv::InspectorButtonComponent *>(h.canvas->getInspectorButton());
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->getBoxComponent(), h.componentOf("a"));
            EXPECT_TRUE(button->isShowing());
            EXPECT_EQ(h.canvas->getCircleMenu(), nullptr);
        }
        // Back in the middle the offer goes.
        h.mouseMove(100, 80);
        Harness::pump(30);
        EXPECT_EQ(h.canvas->getInspectorButton(), nullptr);
        EXPECT_EQ(h.canvas->getCircleMenu(), nullptr);
    }
    preferences_setchar("buttonfirst", saved);
}

// Builds the button by hand instead of hovering for it, so the test owns it and it cannot be freed
// by the canvas between the pixel checks.
TEST_F(CircleMenuScreen, InspectorButtonShowsTheLogo)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}})));
    unlock(h);
    auto button = std::make_unique<kiv::InspectorButtonComponent>(h.componentOf("a"));
    h.canvas->getOverlayLayer()->addAndMakeVisible(button.get());
    button->updateComponentBounds();
    button->repaint();
    // Logo segment i takes the colour of ring segment 4, 4, 4, 1, 5, 0.
    const int order[6] = {4, 4, 4, 1, 5, 0};
    // Cutting to int gives the pixel that contains the point, with the logo's centre at 6.5, 6.5.
    // For i = 4 the angle is 270 degrees: x is 6.5 - 5 = 1.5, giving 1, and y is 6.5, giving 6.
    const auto at = [&](int i) {
        const auto b = button->getScreenBounds();
        const double a = midAngle(i), radius = 5.0;
        return juce::Point<int>(int(b.getX() + 6.5 + radius * std::sin(a)), int(b.getY() + 6.5 - radius * std::cos(a)));
    };
    // Looks at logo segments 3 to 5 only, whose three colours all differ; 0 to 2 share one grey.
    // darker() divides each channel by 1 + its argument, so 0 leaves the colour alone and 0.2
    // turns 106 into 88.
    const auto shows = [&](float darker) {
        for (int i = 3; i < 6; ++i)
            if (!near(screenPixel(at(i).x, at(i).y), kSegment[order[i]].darker(darker), 3))
                return false;
        return true;
    };
    // The result is dropped on purpose: this only waits for the paint, and the loop below then
    // reports which segment is wrong.
    canvastest::eventually([&] { return shows(0.0f); });
    for (int i = 3; i < 6; ++i)
        EXPECT_TRUE(near(screenPixel(at(i).x, at(i).y), kSegment[order[i]], 3)) << "logo segment " << i;

    // Pressed, each segment is 0.2 darker; a release on it opens the ring.
    double x = 0, y = 0, w = 0, hh = 0;
    button->getBoundsCanvasRelative(x, y, w, hh);
    h.mouseDown(x + w / 2, y + hh / 2);
    EXPECT_TRUE(canvastest::eventually([&] { return button->isPressed(); }));
    canvastest::eventually([&] { return shows(0.2f); });
    for (int i = 3; i < 6; ++i)
        EXPECT_TRUE(near(screenPixel(at(i).x, at(i).y), kSegment[order[i]].darker(0.2f), 3)) << "pressed " << i;
    // The press alone must not open the ring; it appears only after the release that follows.
    EXPECT_EQ(h.canvas->getCircleMenu(), nullptr);
    h.mouseUp(x + w / 2, y + hh / 2);
    Harness::pump(60);
    ASSERT_NE(ring(), nullptr);
    EXPECT_EQ(ring()->getBoxComponent(), h.componentOf("a"));
    // The overlay does not own the button, which the unique_ptr deletes when the test ends, so it
    // is taken out of its parent first.
    h.canvas->getOverlayLayer()->removeChildComponent(button.get());
}

// A menu bar for boxes without files or prototypes: a titled menu with a
// toggle and a plain command, then an empty segment.
void loadWheelInterface()
{
    // The "-" entry is a separator, so this menu yields two items under one title. The bar lists a
    // single menu, which lands on segment 0 and leaves segment 1 without one.
    const char *json = R"({"commands":[
        {"message":"wwtoggle","label":"Toggle Me","flags":1},
        {"message":"wwplain","label":"Plain","target":"owner"}],
      "menus":[{"id":"wwfiles","label":"Files","commands":["wwtoggle","-","wwplain"]}],
      "menubar":{"id":"wwbar","_menus_wonderwheel_box_blank":["wwfiles"]}})";
    jsonreader_initclass();
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    // Starts the result as a number, so the A_OBJ check below can pass only if the parser stored
    // an object.
    atom_setlong(&result, 0);
    const t_atom_long err = jsonreader_parse(r, json, &result);
    object_free(r);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(atom_gettype(&result), A_OBJ);
    ASSERT_EQ(jmenu_interface_fromdictionary(static_cast<t_dictionary *>(atom_getobj(&result))), 0);
}

TEST_F(CircleMenuScreen, SegmentMenusComeFromTheBoxsMenuBar)
{
    // The interface is loaded before the ring is made, because the ring looks up its menu bar from
    // it.
    loadWheelInterface();
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}})));
    unlock(h);
    h.canvas->showCircleMenuFor(h.componentOf("a"));
    CircleMenuComponent *r = ring();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->getMenuBar(), nullptr);
    t_jmenu *files = r->getSegmentMenu(0);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->name, gensym("wwfiles"));
    EXPECT_EQ(r->getSegmentMenu(1), nullptr);

    // Segment 0 builds a popup of its items; segment 1 has none.
    r->setCurrentSegment(1);
    EXPECT_EQ(r->makePopup(h.view), nullptr);
    r->setCurrentSegment(0);
    t_jpopupmenu *popup = r->makePopup(h.view);
    ASSERT_NE(popup, nullptr);
    int items = 0, headers = 0;
    // Section headers and separators are told apart from real items: the title counts as a header,
    // the "-" is skipped, and the toggle and the plain command make two.
    for (juce::PopupMenu::MenuItemIterator it(popup->menu); it.next();) {
        if (it.getItem().isSectionHeader)
            ++headers;
        else if (!it.getItem().isSeparator)
            ++items;
    }
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(items, 2);
    // The popup was only built for counting, never shown, and belongs to the caller.
    jpopupmenu_destroy(popup);
    // Back to no segment, so that the pointer move below is what picks segment 0 and brings up the
    // caption.
    r->setCurrentSegment(-1);

    // Pointing at segment 0 titles the caption with the menu's name.
    double x = 0, y = 0, w = 0, hh = 0;
    r->getBoundsCanvasRelative(x, y, w, hh);
    // The offset (5, -12) is 13 pixels from the centre and about 23 degrees clockwise from the
    // top, well inside segment 0's 0 to 60.
    h.mouseMove(x + w / 2 + 5, y + hh / 2 - 12);
    Harness::pump(80);
    EXPECT_EQ(r->getCurrentSegment(), 0);
    auto *caption = desktopui_component(r->getCaptionWindow());
    ASSERT_TRUE(caption->isVisible());
    // Measured with the same font the caption is expected to use, plus 8 pixels of room. Without a
    // title the caption is 100 wide instead, as the pointer test above shows.
    const int titled = int(juce::Font("Arial", 12.5f, juce::Font::bold).getStringWidthFloat("Files")) + 8;
    EXPECT_EQ(caption->getWidth(), titled);
    const auto cb = caption->getScreenBounds();
    EXPECT_TRUE(canvastest::eventually([&] {
        return near(screenPixel(cb.getRight() - 3, cb.getCentreY()), juce::Colour::greyLevel(0.4f), 2);
    }));

    // Choosing the toggle flips its check.
    t_jmenuitem *toggle = static_cast<t_jmenuitem *>(linklist_getindex(files->items, 0));
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(toggle->command, nullptr);
    // The expectation is taken relative to the state found here, so it holds whichever way the
    // toggle stood before.
    const long state = toggle->command->state;
    r->popupAction(toggle->id);
    EXPECT_EQ(toggle->command->state, state ? 0 : 1);
}

TEST_F(CircleMenuScreen, PressingASegmentSelectsTheBoxAndHoldsTheRingWhileItsMenuIsOpen)
{
    loadWheelInterface();
    ASSERT_TRUE(h.open(patcherJson({{"a", 60, 60, 80, 40}})));
    unlock(h);
    h.canvas->showCircleMenuFor(h.componentOf("a"));
    CircleMenuComponent *r = ring();
    ASSERT_NE(r, nullptr);
    double x = 0, y = 0, w = 0, hh = 0;
    r->getBoundsCanvasRelative(x, y, w, hh);

    // The press opens segment 0's menu and waits in it; dismiss it from
    // inside, noting what holds meanwhile.
    bool heldOpen = false, deletable = true;
    // The press below does not return until its menu closes, so this has to be scheduled
    // beforehand; the timer fires from inside the menu's own loop after 300 ms.
    juce::Timer::callAfterDelay(300, [&] {
        heldOpen = true;
        deletable = r->canDelete();
        // Asks for the ring to be freed at the worst moment. canDelete is false while the menu is
        // open, so the canvas must keep the ring, which the pointer comparison after the press
        // confirms.
        h.canvas->freeInspectorButtonIfSafe();
        // Closing the menu is what lets the mouseDown call return.
        jpopupmenu_closeall();
    });
    h.mouseDown(x + w / 2 + 5, y + hh / 2 - 12);
    // heldOpen shows the callback ran during the press. The other flag starts out true, so it can
    // only pass if the callback really asked the ring.
    EXPECT_TRUE(heldOpen);
    EXPECT_FALSE(deletable);
    ASSERT_EQ(h.canvas->getCircleMenu(), r) << "kept while its menu was open";
    EXPECT_TRUE(r->canDelete());
    EXPECT_EQ(r->getCurrentSegment(), 0);
    h.mouseUp(x + w / 2 + 5, y + hh / 2 - 12);

    long n = 0;
    t_atom *av = nullptr;
    // The call allocates the atom array and the test has to free it, which is done below once the
    // single selected box has been compared.
    object_attr_getvalueof(h.view, gensym("selectedboxes"), &n, &av);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(av), h.box("a"));
    sysmem_freeptr(av);
    t_object *stored = nullptr;
    // Pressing also leaves the box under "menu" on the view, which tells a menu command which box
    // it was opened for.
    object_obex_lookup(h.view, gensym("menu"), &stored);
    EXPECT_EQ(stored, h.box("a"));
}

struct CpuUsageScreen : CanvasTest {
    void SetUp() override
    {
        CanvasTest::SetUp();
        // A skip in the base SetUp leaves only that function, so it has to be checked again here
        // before going on.
        if (IsSkipped())
            return;
        registerCpuBox();
        times().clear();
    }
    // The id is resolved to the live object, so the patcher must already be open when times are
    // set.
    void setTimes(const char *id, Times t) { times()[h.box(id)] = t; }
    kiv::PatcherCPUUsageController *controller() { return h.canvas->getCpuUsageController(); }
    // Reads the pixel actually on screen at the middle of the box, going from canvas coordinates
    // to screen coordinates.
    long centre(const char *id)
    {
        double x = 0, y = 0, w = 0, hh = 0;
        h.componentOf(id)->getBoundsCanvasRelative(x, y, w, hh);
        const auto s = h.screenPoint(x + w / 2, y + hh / 2);
        return screenPixel(s.x, s.y);
    }
};

TEST_F(CpuUsageScreen, HalfTheChainTintsTheBoxAtHueZeroPointTwoUntilSwitchedOff)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 20, 20, 60, 40, "", "testcpubox"},
                                    {"b", 120, 20, 60, 40, "", "testprobe"},
                                    {"c", 220, 20, 60, 40, "", "testcpubox"}})));
    const long plainB = centre("b");
    EXPECT_TRUE(near(centre("a"), juce::Colours::white));

    setTimes("a", {0, 1, 0});
    setTimes("c", {0, 0, 0}); // no time available
    patcherview_showcpuusage(h.view);
    t_atom_long shown = 0;
    object_attr_getlong_array(h.view, gensym("showcpuusage"), 1, &shown);
    EXPECT_EQ(shown, 1);
    ASSERT_NE(controller(), nullptr);
    EXPECT_EQ(controller()->getTimerInterval(), 500);

    // The first look only records.
    controller()->timerCallback();
    EXPECT_EQ(h.componentOf("a")->getHeatColour(), juce::Colours::transparentBlack);
    // Half of the chain's time since then.
    setTimes("a", {5, 1, 10});
    setTimes("c", {5, 0, 10});
    controller()->timerCallback();

    // Used rose by 5 while the chain rose by 10, a share of 0.5. The hue runs from 0.4 at nothing
    // down to 0 at the full chain, so half gives 0.2.
    const juce::Colour heat(0.2f, 0.7f, 0.9f, 0.5f);
    EXPECT_EQ(h.componentOf("a")->getHeatColour(), heat);
    EXPECT_TRUE(canvastest::eventually([&] { return near(centre("a"), juce::Colours::white.overlaidWith(heat), 3); }));
    // No method, no available time: untinted; the second keeps no times.
    EXPECT_EQ(h.componentOf("b")->getHeatColour(), juce::Colours::transparentBlack);
    // Tolerance 0: the box without the method must look exactly as it did before the usage display
    // was switched on.
    EXPECT_TRUE(near(centre("b"), juce::Colour(juce::uint8(red(plainB)), juce::uint8(green(plainB)),
                                               juce::uint8(blue(plainB))),
                     0));
    EXPECT_EQ(h.componentOf("c")->getHeatColour(), juce::Colours::transparentBlack);
    EXPECT_FALSE(h.componentOf("c")->getProperties().contains("last_cputime_used"));

    // Switching off clears the tint at once.
    patcherview_showcpuusage(h.view);
    EXPECT_EQ(controller(), nullptr);
    object_attr_getlong_array(h.view, gensym("showcpuusage"), 1, &shown);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(h.componentOf("a")->getHeatColour(), juce::Colours::transparentBlack);
    EXPECT_TRUE(canvastest::eventually([&] { return near(centre("a"), juce::Colours::white); }));
}

TEST_F(CpuUsageScreen, SharesOutsideTheRangeAndAStillChain)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 20, 20, 60, 40, "", "testcpubox"}})));
    // The first look is always {0, 1, 0}, so each second reading is also the difference. 30 of 10
    // is held to 1 and gives hue 0; -5 of 10 is held to 0 and gives hue 0.4. A chain that moved by
    // 0 leaves nothing to divide by, and exactly nothing used stays untinted rather than green.
    struct Case {
        const char *what;
        Times second;
        juce::Colour colour;
    } cases[] = {
        {"more than the chain: red", {30, 1, 10}, juce::Colour(0.0f, 0.7f, 0.9f, 0.5f)},
        {"less than before: green", {-5, 1, 10}, juce::Colour(0.4f, 0.7f, 0.9f, 0.5f)},
        {"the chain did not advance", {5, 1, 0}, juce::Colours::transparentBlack},
        {"nothing used", {0, 1, 10}, juce::Colours::transparentBlack},
    };
    for (const Case &c : cases) {
        // The attribute turns it on and off as the switch does.
        t_atom a;
        atom_setlong(&a, 1);
        object_attr_setvalueof(h.view, gensym("showcpuusage"), 1, &a);
        ASSERT_NE(controller(), nullptr) << c.what;
        setTimes("a", {0, 1, 0});
        controller()->timerCallback();
        setTimes("a", c.second);
        controller()->timerCallback();
        EXPECT_EQ(h.componentOf("a")->getHeatColour(), c.colour) << c.what;
        atom_setlong(&a, 0);
        object_attr_setvalueof(h.view, gensym("showcpuusage"), 1, &a);
        EXPECT_EQ(controller(), nullptr) << c.what;
        EXPECT_EQ(h.componentOf("a")->getHeatColour(), juce::Colours::transparentBlack) << c.what;
        // The next switch-on starts from a first look again.
        h.componentOf("a")->getProperties().clear();
    }
}

// Leaves the looks to the real timer, in contrast to the two tests above, and finally closes the
// view while the display is still on.
TEST_F(CpuUsageScreen, TheTimerLooksEveryHalfSecondAndTheViewMayGoWhileOn)
{
    ASSERT_TRUE(h.open(patcherJson({{"a", 20, 20, 60, 40, "", "testcpubox"}})));
    setTimes("a", {0, 1, 0});
    patcherview_showcpuusage(h.view);
    ASSERT_NE(controller(), nullptr);
    // Every look is the timer's, every 500 ms: none at the switch itself.
    EXPECT_TRUE(controller()->isTimerRunning());
    EXPECT_EQ(controller()->getTimerInterval(), 500);
    EXPECT_FALSE(h.componentOf("a")->getProperties().contains("last_cputime_used")) << "looked at the switch";
    // The first look records the times; the next one tints.
    ASSERT_TRUE(Harness::pumpUntil([&] { return h.componentOf("a")->getProperties().contains("last_cputime_used"); }))
        << "no first look";
    // Set only once the first look has stored its times; set earlier, these would become the
    // starting point and no difference would be left to tint.
    setTimes("a", {5, 1, 10});
    const juce::Colour heat(0.2f, 0.7f, 0.9f, 0.5f);
    Harness::pumpUntil([&] { return h.componentOf("a")->getHeatColour() == heat; });
    EXPECT_EQ(h.componentOf("a")->getHeatColour(), heat);
    // Looking keeps the period; a new one restarts the timer with it.
    EXPECT_EQ(controller()->getTimerInterval(), 500);
    controller()->setUpdateInterval(250);
    EXPECT_EQ(controller()->getTimerInterval(), 250);
    // Freeing the view deletes the canvas and its controller with it.
    h.close();
    // 600 ms is more than two periods of the new 250 ms interval, so a timer that had outlived its
    // canvas would fire within this wait.
    Harness::pump(600);
}

} // namespace

} // namespace KIV_TEST_UNIT
