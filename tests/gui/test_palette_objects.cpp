// The object palette over an unlocked test view (the running application's
// views are locked and only browse): "explorer" opens it at the point in
// its holder window, a click on an icon or Return on the tracked one makes
// that object in the view, typing tracks the best caption, Escape hides.
// Its catalogue comes from the tests/object-palettes fixture folder.
#include <algorithm>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/JPatcherHolderComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/iconpalette.h"
#include "kiv/jdrag.h"
#include "kiv/obex.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objectpalette.h"
#include "kiv/searchpath.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using windowtest::WindowHarness;

// Sends "explorer" to an unlocked view, finds the holder window that appears on the desktop, and
// feeds its peer mouse and key events. Results are read back from the patcher, as the class and
// place of its last box, and from the "Recent" category. Later tests leave the window aside and
// make objects through "insertincenter" and "dragincenter", with a small listener that records the
// palette's notifications. SetUp opens a patcher with a single probe for each test, so one box
// means that nothing was made.
kiv::JPatcherHolderComponent *holderOnScreen()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto *h = dynamic_cast<kiv::JPatcherHolderComponent *>(juce::Desktop::getInstance().getComponent(i)))
            if (h->isShowing())
                return h;
    return nullptr;
}

// Searches depth first, the component itself before its children, and gives null if there is no
// canvas below it.
kiv::PatcherComponent *canvasIn(juce::Component *c)
{
    if (auto *p = dynamic_cast<kiv::PatcherComponent *>(c))
        return p;
    for (auto *child : c->getChildren())
        if (auto *p = canvasIn(child))
            return p;
    return nullptr;
}

// Keeps the patcher's own order, in which a new box comes last, so the tests read back() as the
// object just made.
std::vector<std::string> boxClasses(t_object *patcher)
{
    std::vector<std::string> out;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        out.push_back(jbox_get_kivclass(b)->name);
    return out;
}

// Entry 0 is the newest. An empty string means that the category is absent or empty, or that its
// entry has no "palette_action".
std::string newestRecent()
{
    t_palettecategory *r = objectpalette_findcategory(objectpalette_get(), gensym("Recent"), 0, 0);
    if (!r || linklist_getsize(r->entries) == 0)
        return "";
    symbol *a = nullptr;
    dictionary_getsym(static_cast<t_dictionary *>(linklist_getindex(r->entries, 0)), gensym("palette_action"), &a);
    return a ? a->name : "";
}

struct PaletteObjects : windowtest::WindowTest {
    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        // The search path is shared by the whole process, so the static makes sure that the folder
        // is added and the cache built only once, however many tests run.
        static bool added = [] {
            const std::string fixture = std::string(KIV_TEST_SOURCE_DIR) + "/tests/object-palettes";
            path_addnamed(PATHLIST_SEARCH, fixture.c_str(), 1);
            path_buildcache();
            return true;
        }();
        (void)added;
        ASSERT_TRUE(h.open(windowtest::patcherJson({{"probe", 20, 20, 40, 20}})));
        // Written straight into the view's private struct. The view must be unlocked for
        // "explorer" to open the palette and for objects to be made.
        reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
    }
    kiv::JPatcherHolderComponent *open(double cx, double cy)
    {
        t_atom a[2];
        atom_setfloat(a, cx);
        atom_setfloat(a + 1, cy);
        object_method_typed(h.view, gensym("explorer"), 2, a, nullptr);
        kiv::JPatcherHolderComponent *holder = nullptr;
        // The condition stores what it finds at each turn, so holder stays null if no window comes
        // up in time. Callers therefore have to check the result.
        WindowHarness::pumpUntil([&] { return (holder = holderOnScreen()) && holder->getPeer(); });
        WindowHarness::pump(50);
        return holder;
    }
    // Icon i of the shown category: its middle in the holder's pixels.
    juce::Point<float> iconPoint(kiv::JPatcherHolderComponent *holder, int i)
    {
        kiv::PatcherComponent *pc = canvasIn(holder);
        int x = 0, y = 0;
        // Icons start at (12, 40) and stand 64 apart, and 26 leads to the middle: icon 0 is at
        // (38, 66), icon 1 at (102, 66). Without a canvas the point stays (0, 0).
        if (pc)
            pc->getZoomController()->canvasToComponentPosition(holder, 12 + 64.0 * i + 26, 40 + 26, x, y);
        return {float(x), float(y)};
    }
    void send(kiv::JPatcherHolderComponent *holder, juce::Point<float> p, juce::ModifierKeys mods)
    {
        if (auto *peer = holder->getPeer())
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                   juce::MouseInputSource::defaultPressure,
                                   juce::MouseInputSource::defaultOrientation, clock += 1000);
    }
    void key(kiv::JPatcherHolderComponent *holder, const juce::KeyPress &k)
    {
        // A key that hid the palette may leave no peer, and a further key is then dropped.
        if (auto *peer = holder->getPeer())
            peer->handleKeyPress(k);
        WindowHarness::pump(10);
    }
    // Grows by 1000 ms with each event, too long a gap for two presses to count as a double-click.
    juce::int64 clock = 500000;
};

TEST_F(PaletteObjects, OpensAtThePointAndAClickedIconMakesItsObjectThere)
{
    kiv::JPatcherHolderComponent *holder = open(200, 150);
    ASSERT_NE(holder, nullptr);
    const t_rect r = holder->getContentRect();
    const juce::Point<int> at = h.screenPoint(200, 150);
    EXPECT_NEAR(r.x, at.x, 1);
    EXPECT_NEAR(r.y, at.y, 1);
    EXPECT_EQ(r.width, 554);
    EXPECT_EQ(r.height, 256);

    // All, in order: panel (first), comment, line, metro, textbutton.
    const juce::Point<float> p = iconPoint(holder, 0);
    // Move, press and release at one point, told apart only by the button modifier.
    send(holder, p, {});
    send(holder, p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    send(holder, p, {});
    WindowHarness::pumpUntil([&] { return !holder->isShowing(); });
    EXPECT_FALSE(holder->isShowing()) << "a made object hides the palette";
    const auto classes = boxClasses(h.patcher);
    // The probe from SetUp and the new object.
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes.back(), "panel");
    t_rect made{};
    // The object lands where the palette was opened, not where the icon was clicked.
    jbox_get_patching_rect(jpatcher_get_lastobject(h.patcher), &made);
    EXPECT_NEAR(made.x, 200, 1);
    EXPECT_NEAR(made.y, 150, 1);
    EXPECT_EQ(newestRecent(), "panel");
}

TEST_F(PaletteObjects, TypingTracksTheBestCaptionReturnMakesItEscapeHides)
{
    kiv::JPatcherHolderComponent *holder = open(100, 100);
    ASSERT_NE(holder, nullptr);
    key(holder, juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return !holder->isShowing(); }));
    EXPECT_EQ(boxClasses(h.patcher).size(), 1u) << "nothing made";

    holder = open(100, 100);
    ASSERT_NE(holder, nullptr);
    // Letters add up within one opening: "m" and "e" are searched together, where "e" alone could
    // lead to another object.
    key(holder, juce::KeyPress('m', 0, 'm'));
    key(holder, juce::KeyPress('e', 0, 'e'));
    key(holder, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return !holder->isShowing(); }));
    EXPECT_EQ(newestRecent(), "metro") << "m then e: metro, not line";

    holder = open(100, 100);
    ASSERT_NE(holder, nullptr);
    // A new opening starts with no letters, so "c" is not added to the earlier "me".
    key(holder, juce::KeyPress('c', 0, 'c'));
    key(holder, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(WindowHarness::pumpUntil([&] { return !holder->isShowing(); }));
    EXPECT_EQ(boxClasses(h.patcher).back(), "comment");
}

TEST_F(PaletteObjects, ALockedViewOpensNothing)
{
    reinterpret_cast<t_patcherview *>(h.view)->locked = 1;
    t_atom a[2];
    atom_setfloat(a, 50);
    atom_setfloat(a + 1, 50);
    object_method_typed(h.view, gensym("explorer"), 2, a, nullptr);
    // open() is no use here, as it waits for a window that must not come. A fixed pause gives one
    // the time to appear.
    WindowHarness::pump(100);
    EXPECT_EQ(holderOnScreen(), nullptr);
}

} // namespace

namespace {

// log points to a vector that the test owns, which must outlive the object's attachment.
struct Heard {
    t_object ob;
    std::vector<std::string> *log;
};

// Keeps only the message name; the sender and the data are ignored.
t_atom_long heard_notify(Heard *x, symbol *, symbol *msg, void *, void *)
{
    x->log->push_back(msg->name);
    return 0;
}

t_class *heardClass()
{
    static t_class *c = [] {
        t_class *k = class_new("palettetest_heard", nullptr, nullptr, sizeof(Heard), nullptr, 0);
        class_addmethod(k, kiv::objsys::as_method(heard_notify), "notify", A_CANT, 0);
        return k;
    }();
    return c;
}

t_rect lastRect(t_object *patcher)
{
    t_rect r{};
    jbox_get_patching_rect(jpatcher_get_lastobject(patcher), &r);
    return r;
}

// Stays all zero if the view does not fill it in.
t_rect visibleCanvas(t_object *view)
{
    t_rect r{};
    object_method(view, gensym("getvisiblecanvasrect"), &r);
    return r;
}

TEST_F(PaletteObjects, InsertInCenterMakesTheClassAtThePointTheMiddleOrTheTargetsPlace)
{
    // Takes the atoms by value, so their storage lasts for the whole call. The count is passed as
    // a pointer-sized number, as an untyped message needs.
    auto insert = [&](std::vector<t_atom> atoms) {
        object_method(h.view, gensym("insertincenter"), reinterpret_cast<void *>(t_ptr_int(atoms.size())),
                      atoms.data());
    };
    t_atom a[4];
    atom_setsym(a, gensym("panel"));
    // The flag, between the class name and an optional point. It is already 1 here, but with no
    // explorer target set the point decides.
    atom_setlong(a + 1, 1);
    atom_setfloat(a + 2, 300);
    atom_setfloat(a + 3, 40);
    insert({a[0], a[1], a[2], a[3]});
    EXPECT_EQ(boxClasses(h.patcher).back(), "panel");
    EXPECT_NEAR(lastRect(h.patcher).x, 300, 0.5);
    EXPECT_NEAR(lastRect(h.patcher).y, 40, 0.5);

    atom_setsym(a, gensym("comment"));
    insert({a[0], a[1]});
    const t_rect v = visibleCanvas(h.view);
    EXPECT_EQ(boxClasses(h.patcher).back(), "comment");
    // The left edge of the new box is at the middle of the view, not the box's centre.
    EXPECT_NEAR(lastRect(h.patcher).x, v.x + v.width / 2, 0.5) << "the middle of what the view shows";

    // With the flag the explorer's target box gives its place and goes.
    t_object *target = h.box("probe");
    ASSERT_NE(target, nullptr);
    object_attr_setobj(h.view, gensym("explorertarget"), target);
    atom_setsym(a, gensym("textbutton"));
    insert({a[0], a[1]});
    const auto classes = boxClasses(h.patcher);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "testprobe"), 0);
    EXPECT_EQ(classes.back(), "textbutton");
    // The probe stood at x = 20, so the button has taken its place.
    EXPECT_NEAR(lastRect(h.patcher).x, 20, 0.5);
    // The target box is gone, so the view must not keep a pointer to it.
    EXPECT_EQ(object_attr_getobj(h.view, gensym("explorertarget")), nullptr);

    reinterpret_cast<t_patcherview *>(h.view)->locked = 1;
    const size_t before = boxClasses(h.patcher).size();
    insert({a[0], a[1]});
    EXPECT_EQ(boxClasses(h.patcher).size(), before) << "a locked view makes nothing";
}

TEST_F(PaletteObjects, AnIconDraggedIntoTheViewMakesItsObjectAndThePaletteHearsIt)
{
    iconpalette_initclass();
    t_dictionary *d = dictionary_sprintf("@defrect 0 0 300 300");
    t_atom pa;
    atom_setobj(&pa, d);
    // The icon palette lives in a patcher of its own, so that the test view receives only what the
    // drag makes.
    t_object *other = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 1, &pa));
    object_free(d);
    ASSERT_NE(other, nullptr);
    t_object *box = newobject_sprintf(other, "@kivclass iconpalette @patching_rect 0 0 200 200");
    ASSERT_NE(box, nullptr);
    t_object *x = jbox_get_object(box);
    // Names the entry that the drag will carry.
    object_attr_setsym(x, gensym("selectedname"), gensym("panel"));
    std::vector<std::string> log;
    auto *heard = static_cast<Heard *>(object_alloc(heardClass()));
    heard->log = &log;
    // From here on, notifications from the palette object reach heard_notify.
    object_attach_byptr(heard, x);

    t_object *drag = jdrag_new();
    jdrag_addsource(drag, x, nullptr);
    object_method(h.view, gensym("dragincenter"), drag);
    jdrag_release(drag);
    WindowHarness::pump(20);
    EXPECT_EQ(boxClasses(h.patcher).back(), "panel");
    // Other notifications may be in the log as well, so the name is searched for and not expected
    // alone.
    EXPECT_NE(std::find(log.begin(), log.end(), "dragobjectcreated"), log.end());

    // The listener is detached while the palette object still exists; freeing the other patcher
    // below takes that object with it.
    object_detach_byptr(heard, x);
    object_free(heard);
    object_free(other);
}

} // namespace

} // namespace KIV_TEST_UNIT
