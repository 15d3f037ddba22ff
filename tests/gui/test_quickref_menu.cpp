// The quick-reference menu of a box's inlet in an unlocked view: it opens
// over the box in its own colours, and choosing an attribute makes the
// control for it above the box, wired to the inlet.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/jboxquickref.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/jpopupmenu.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchline.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "desktop_snapshot.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

bool nearRgb(long got, int r, int g, int b, int tolerance)
{
    const int gr = int((got >> 16) & 255), gg = int((got >> 8) & 255), gb = int(got & 255);
    return std::abs(gr - r) <= tolerance && std::abs(gg - g) <= tolerance && std::abs(gb - b) <= tolerance;
}

int channel(double unit) { return int(unit * 255 + 0.5); }

// Waits for the menu window while the menu runs, hands it to `open` once it
// is painted; dismisses every menu when `open` answers false.
class MenuWatcher : public juce::Timer {
public:
    explicit MenuWatcher(std::function<bool(juce::Component &)> open) : onOpen(std::move(open)) { startTimer(20); }
    ~MenuWatcher() override { stopTimer(); }

    void timerCallback() override
    {
        juce::Component *menu = before.newShowing();
        if (!menu) {
            if (++waited > 250)
                jpopupmenu_closeall();
            return;
        }
        if (++ticks < 8)
            return;
        stopTimer();
        seen = true;
        bounds = menu->getScreenBounds();
        if (!onOpen(*menu))
            jpopupmenu_closeall();
    }

    bool seen = false;
    juce::Rectangle<int> bounds;

private:
    std::function<bool(juce::Component &)> onOpen;
    guitest::DesktopSnapshot before;
    int ticks = 0, waited = 0;
};

// The menu's item components with their accessible titles, in menu order.
std::vector<std::pair<juce::String, juce::Component *>> menuItems(juce::Component &menu)
{
    std::vector<std::pair<juce::String, juce::Component *>> out;
    for (auto *child : menu.getChildren())
        if (auto *handler = child->getAccessibilityHandler())
            if (handler->getRole() == juce::AccessibilityRole::menuItem)
                out.emplace_back(handler->getTitle(), child);
    return out;
}

struct QuickrefMenu : windowtest::WindowTest {
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        kiv::installKivLookAndFeel();
        preferences_setsym("system_fontname", gensym("Liberation Sans"));
        ASSERT_TRUE(h.open(windowtest::patcherJson({{"p1", 120, 240, 60, 24, ""}})));
        // Views of this runtime open locked and take no "locked" from
        // outside; the inlet menu belongs to unlocked ones.
        reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
        waitForFocus();
    }
    // The GUI library closes a menu at once while no window of the
    // application has the focus (as when it is on its way back from the
    // last menu).
    bool waitForFocus()
    {
        return WindowHarness::pumpUntil([this] {
            return juce::Process::isForegroundProcess() && h.window && h.window->isActiveWindow();
        });
    }
    // Shows the box's inlet menu once the window has the focus; whether its
    // window was seen.
    bool showMenu(const char *id, bool option, std::function<bool(juce::Component &)> onOpen)
    {
        kiv::BoxComponent *bc = h.canvas ? h.canvas->boxComponentFromBox(h.box(id)) : nullptr;
        if (!bc || !waitForFocus())
            return false;
        MenuWatcher watch(onOpen);
        bc->showInletMenu(0, option);
        menuBounds = watch.bounds;
        return watch.seen;
    }
    juce::Rectangle<int> menuBounds;
};

TEST_F(QuickrefMenu, InletMenuInItsColoursMakesTheChosenAttributesControl)
{
    t_object *box = h.box("p1");
    kiv::BoxComponent *bc = h.canvas->boxComponentFromBox(box);
    ASSERT_NE(bc, nullptr);
    long background = -1, highlighted = -1;
    juce::String chosen;
    juce::Rectangle<int> boxOnScreen = bc->getScreenBounds();
    const bool seen = showMenu("p1", false, [&](juce::Component &m) {
        auto items = menuItems(m);
        if (items.empty())
            return false;
        const juce::Rectangle<int> r = m.getScreenBounds();
        background = screenPixel(r.getX() + 2, r.getBottom() - 3);
        juce::Component::SafePointer<juce::Component> alive(&m);
        // Over the first attribute: it is drawn highlighted.
        for (auto &[title, item] : items)
            if (!title.endsWith(":")) {
                chosen = title.trim();
                const juce::Point<int> over = item->getBounds().getCentre();
                const juce::Point<int> sample = item->getPosition() + juce::Point<int>(4, 2);
                m.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, over.toFloat(), {},
                                              juce::MouseInputSource::defaultPressure, 0.0f,
                                              juce::Time::currentTimeMillis());
                WindowHarness::pump(150);
                if (!alive)
                    return true;
                // Read from the menu window's own painting: its repaints
                // do not reach the screen read here.
                const juce::Image snap = alive->createComponentSnapshot(alive->getLocalBounds());
                highlighted = long(snap.getPixelAt(sample.x, sample.y).getARGB() & 0xFFFFFF);
                break;
            }
        alive->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        return true;
    });
    ASSERT_TRUE(seen);
    // Above the box (the target reaches down to the screen's bottom).
    EXPECT_LE(menuBounds.getBottom(), boxOnScreen.getY() + 4);
    EXPECT_TRUE(nearRgb(background, channel(s_jbox_qr_background.red), channel(s_jbox_qr_background.green),
                        channel(s_jbox_qr_background.blue), 2))
        << std::hex << background;
    // The highlight is a gradient that starts at the table's colour.
    EXPECT_TRUE(nearRgb(highlighted, channel(s_jbox_qr_hilited.red), channel(s_jbox_qr_hilited.green),
                        channel(s_jbox_qr_hilited.blue), 12))
        << std::hex << highlighted;
    ASSERT_TRUE(chosen.isNotEmpty());

    // The control: 30 units above the box, its outlet 0 wired to inlet 0.
    t_object *made = nullptr;
    for (t_object *b = jpatcher_get_firstobject(h.patcher); b; b = jbox_get_nextobject(b))
        if (b != box)
            made = b;
    ASSERT_NE(made, nullptr) << chosen;
    t_rect r{};
    jbox_get_patching_rect(made, &r);
    EXPECT_DOUBLE_EQ(r.x, 120);
    EXPECT_DOUBLE_EQ(r.y, 210);
    EXPECT_EQ(jbox_get_kivclass(made), gensym("attrui"));
    t_object *cord = jpatcher_get_firstline(h.patcher);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(jpatchline_get_box1(cord), made);
    EXPECT_EQ(jpatchline_get_box2(cord), box);
    EXPECT_EQ(jpatchline_get_outletnum(cord), 0);
    EXPECT_EQ(jpatchline_get_inletnum(cord), 0);
}

TEST_F(QuickrefMenu, ABoxFreedWhileItsMenuIsOpenIsLeftAlone)
{
    bool picked = false;
    const bool seen = showMenu("p1", false, [&](juce::Component &m) {
        juce::Component::SafePointer<juce::Component> alive(&m);
        m.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        // The patcher goes (a script, a timer) while the menu waits.
        h.close();
        if (!alive)
            return true;
        alive->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        picked = true;
        return true;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(h.patcher, nullptr);
    EXPECT_TRUE(picked) << "the menu answered an item after its box went";
}

// An object inside a box: one settable and one read-only attribute, a message.
struct Held {
    t_object ob;
    void *obex;
    double gain;
    t_atom_long level;
};

void held_reset(Held *) {}

void *held_new(symbol *, long, t_atom *);

t_class *heldClass()
{
    static t_class *c = [] {
        t_class *k = class_new("qrheld", reinterpret_cast<method>(held_new), nullptr, sizeof(Held), nullptr, A_GIMME,
                               0);
        class_obexoffset_set(k, offsetof(Held, obex));
        class_addmethod(k, reinterpret_cast<method>(held_reset), "reset", 0);
        class_addattr(k, attr_offset_new("gain", gensym("float64"), 0, nullptr, nullptr, offsetof(Held, gain)));
        class_addattr(k, attr_offset_new("level", gensym("long"), attr_flag_set_opaque_user, nullptr, nullptr,
                                         offsetof(Held, level)));
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

void *held_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Held *>(object_alloc(heldClass()));
    if (x)
        outlet_new(x, nullptr);
    return x;
}

TEST_F(QuickrefMenu, WithOptionTheBoxAndItsObjectHaveTheirOwnSections)
{
    heldClass();
    h.close();
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"n1", 120, 300, 60, 22, R"("text":"qrheld")", "newobj"}})));
    reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
    waitForFocus();
    std::vector<std::string> titles;
    ASSERT_TRUE(showMenu("n1", true, [&](juce::Component &m) {
        for (auto &[title, item] : menuItems(m))
            titles.push_back(title.toStdString());
        return false;
    }));
    auto at = [&](const std::string &t) { return std::find(titles.begin(), titles.end(), t) - titles.begin(); };
    const long n = long(titles.size());
    // Box sections, then the object's, then the actions.
    ASSERT_LT(at("Box Attributes:"), n);
    EXPECT_LT(at("Box Attributes:"), at("Box Messages:"));
    EXPECT_LT(at("Box Messages:"), at("Attributes:"));
    EXPECT_LT(at("Attributes:"), at("    gain [float] (val = 0.)"));
    // Option lists what the user cannot set, too.
    EXPECT_LT(at("    gain [float] (val = 0.)"), at("    level [int] (val = 0) (get)"));
    EXPECT_LT(at("    level [int] (val = 0) (get)"), at("Messages:"));
    EXPECT_LT(at("Messages:"), at("    reset "));
    EXPECT_LT(at("    reset "), at("Actions:"));
    EXPECT_LT(at("Actions:"), at("Open qrheld Help File"));
    EXPECT_EQ(titles.back(), "Send Message...");
}

// A box whose object has "bang", "int", "clear" and "set".
void *ordered_new(symbol *, long, t_atom *);

t_class *orderedClass()
{
    static t_class *c = [] {
        t_class *k = class_new("qrordered", reinterpret_cast<method>(ordered_new), nullptr, sizeof(t_object),
                               nullptr, A_GIMME, 0);
        class_addmethod(k, reinterpret_cast<method>(held_reset), "set", A_SYM, 0);
        class_addmethod(k, reinterpret_cast<method>(held_reset), "clear", 0);
        class_addmethod(k, reinterpret_cast<method>(held_reset), "int", A_LONG, 0);
        class_addmethod(k, reinterpret_cast<method>(held_reset), "bang", 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

void *ordered_new(symbol *, long, t_atom *) { return object_alloc(orderedClass()); }

TEST_F(QuickrefMenu, MessagesAreListedBangAndIntFirst)
{
    orderedClass();
    h.close();
    ASSERT_TRUE(h.open(windowtest::patcherJson({{"n1", 120, 300, 60, 22, R"("text":"qrordered")", "newobj"}})));
    reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
    waitForFocus();
    std::vector<std::string> messages;
    ASSERT_TRUE(showMenu("n1", false, [&](juce::Component &m) {
        bool in = false;
        for (auto &[title, item] : menuItems(m)) {
            const std::string t = title.toStdString();
            if (t == "Messages:" || t == "Actions:")
                in = t == "Messages:";
            else if (in)
                messages.push_back(t);
        }
        return false;
    }));
    EXPECT_EQ(messages, (std::vector<std::string>{"    bang ", "    int [int]", "    clear ", "    set [symbol]"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
