// Box components pass the mouse, keys and focus to the box's object in a
// locked view: the points and modifiers it receives, the context menu, user
// gestures, keys held and released, tooltips, file drops and hit testing.
// Events are made in the test and handed to the component; no display.
#include <gtest/gtest.h>

#include "kiv/eventcontext.h"
#include "kiv/jtextfield.h"
#include "kiv/preferences.h"
#include "tests/jpatcherlib/canvas/boxcomp_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

using BoxCompInput = BoxCompTest;

// The component pixel of a canvas point.
juce::Point<float> pixelOf(BoxComponent *bc, double cx, double cy)
{
    // The conversion yields whole pixels in the component's own coordinates, which start at the
    // outer edge of the margin and not at the box's corner.
    int x = 0, y = 0;
    bc->getZoomController()->canvasToComponentPosition(bc, cx, cy, x, y);
    return {float(x), float(y)};
}

// The object may delete its component while handling the press. The SafePointer then turns null
// and the mouse-up is skipped, where `bc` would dangle.
void click(BoxComponent *bc, juce::Point<float> p, juce::ModifierKeys mods = leftButton)
{
    juce::Component::SafePointer<BoxComponent> safe(bc);
    bc->mouseDown(mouseAt(*bc, p.x, p.y, mods));
    if (safe)
        bc->mouseUp(mouseAt(*bc, p.x, p.y, mods));
}

// The box's corner is at (100, 50), so canvas point (110, 55) must arrive as (10, 5). The pixel
// differs between zoom 1 and 2 but the point the object hears does not.
TEST_F(BoxCompInput, PointsArriveInCanvasUnitsFromTheBoxCornerAtEveryZoom)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    for (double zoom : {1.0, 2.0}) {
        main->zoom(zoom);
        log().clear();
        const auto p = pixelOf(bc, 110, 55);
        bc->mouseDown(mouseAt(*bc, p.x, p.y, leftButton));
        EXPECT_NE(usergesture_get(), nullptr) << "mousedown runs inside a user gesture";
        bc->mouseUp(mouseAt(*bc, p.x, p.y, leftButton));
        EXPECT_EQ(usergesture_get(), nullptr) << "closed by the mouse-up";
        ASSERT_EQ(log().size(), 2u) << zoom;
        EXPECT_EQ(log()[0], "mousedown (10, 5) 16") << zoom;
        // rfind(text, 0) == 0 is a "starts with" test, so what follows the point in the mouseup
        // line is left open.
        EXPECT_EQ(log()[1].rfind("mouseup (10, 5)", 0), 0u) << log()[1];
    }
    log().clear();
    const auto p = pixelOf(bc, 110, 55);
    // The object gets 18, which is 16 for the left button plus 2 for shift. JUCE's own shift flag
    // is 1, so the modifiers are translated on the way and not passed through raw.
    bc->mouseDown(mouseAt(*bc, p.x, p.y, leftButton.withFlags(juce::ModifierKeys::shiftModifier)));
    bc->mouseUp(mouseAt(*bc, p.x, p.y, leftButton));
    EXPECT_EQ(log()[0], "mousedown (10, 5) 18");
}

// Each case gives the object's answer to "boxcontextmenu" and the messages it should then hear. A
// nonzero answer uses up the click; 0 lets it go on as an ordinary press and release.
TEST_F(BoxCompInput, ARightClickAsksForTheContextMenuFirst)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    const auto p = pixelOf(bc, 110, 55);
    struct Case {
        long answer;
        bool alt, helpInLocked;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {1, false, false, {"boxcontextmenu"}},
        {0, false, false, {"boxcontextmenu", "mousedown", "mouseup"}},
        // With help in locked patchers, Option-right-click is the object's.
        {1, true, true, {"mousedown", "mouseup"}},
        {1, true, false, {"boxcontextmenu"}},
    };
    // The option lives on the kiv object, which not every test program makes.
    const bool haveOption = preferences_setlong("helpinlockedpatchers", 0) == 0;
    // preferences_setlong() returns 0 on success. If the option can't be set, just the case that
    // needs it on is skipped, while the Option-click case with it off still runs.
    for (const Case &c : cases) {
        if (c.helpInLocked && !haveOption)
            continue;
        settings().contextMenuAnswer = c.answer;
        preferences_setlong("helpinlockedpatchers", c.helpInLocked);
        log().clear();
        auto mods = rightButton;
        if (c.alt)
            mods = mods.withFlags(juce::ModifierKeys::altModifier);
        click(bc, p, mods);
        // Only the word before the first space is kept, as points and modifiers don't matter here.
        // A line without a space is kept whole, since find() then returns npos.
        std::vector<std::string> heard;
        for (const std::string &line : log())
            heard.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(heard, c.heard) << "answer " << c.answer << " alt " << c.alt;
        EXPECT_EQ(usergesture_get(), nullptr);
    }
    // The preference isn't part of the fixture's own data, so it is put to 0 for the tests that
    // follow.
    preferences_setlong("helpinlockedpatchers", 0);
}

// The object removes its own box from inside the mousedown message, so mouseDown() must return
// without a component to come back to. No mouse-up can follow, which is why the gesture has to be
// closed by the component's end.
TEST_F(BoxCompInput, ABoxFreedByItsOwnMouseDownClosesItsGesture)
{
    t_object *b = box(100, 50, 40, 20);
    BoxComponent *bc = main->add(b);
    settings().onMouseDown = [&] { main->remove(b); };
    juce::Component::SafePointer<BoxComponent> safe(bc);
    const auto p = pixelOf(bc, 110, 55);
    bc->mouseDown(mouseAt(*bc, p.x, p.y, leftButton));
    EXPECT_EQ(safe.getComponent(), nullptr);
    EXPECT_EQ(usergesture_get(), nullptr) << "the gesture ends with the component";
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "mousedown (10, 5) 16");
}

// Each drag is measured from the previous event, not from the press. With x offsets 3, 3 and 1 and
// y offsets 0, 0 and 2, the steps are (3, 0), (0, 0) and (-2, 2); the middle one is zero and sends
// nothing, so three events give two messages.
TEST_F(BoxCompInput, DeltaBoxesGetRelativeMotionAndNothingForAStill)
{
    t_object *b = box(100, 50, 40, 20);
    object_attr_setchar(b, gensym("mousedragdelta"), 1);
    BoxComponent *bc = main->add(b);
    const auto p = pixelOf(bc, 110, 55);
    bc->mouseDown(mouseAt(*bc, p.x, p.y, leftButton));
    bc->mouseDrag(mouseAt(*bc, p.x + 3, p.y, leftButton));
    bc->mouseDrag(mouseAt(*bc, p.x + 3, p.y, leftButton));
    bc->mouseDrag(mouseAt(*bc, p.x + 1, p.y + 2, leftButton));
    std::vector<std::string> drags;
    for (const std::string &line : log())
        if (line.rfind("mousedrag", 0) == 0)
            drags.push_back(line);
    ASSERT_EQ(drags.size(), 2u);
    EXPECT_EQ(drags[0], "mousedragdelta (3, 0) 16");
    EXPECT_EQ(drags[1], "mousedragdelta (-2, 2) 16");
    log().clear();
    // The pointer is released 50 pixels away on both axes, yet the object hears the press point
    // (10, 5).
    bc->mouseUp(mouseAt(*bc, p.x + 50, p.y + 50, leftButton));
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].rfind("mouseup (10, 5)", 0), 0u) << "reported where the press was: " << log()[0];
}

// Pressing a, b, a sends three "key" messages but leaves two held keys in the order a, b. Release
// runs backwards: 98, then 97. Had the repeat moved `a` behind `b`, 97 would come up first.
TEST_F(BoxCompInput, HeldKeysAreReleasedOnceTheLastPressedFirst)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    const juce::KeyPress a('a', {}, 'a'), b('b', {}, 'b');
    EXPECT_TRUE(bc->keyPressed(a));
    EXPECT_TRUE(bc->keyPressed(b));
    EXPECT_TRUE(bc->keyPressed(a)) << "held once, told each time";
    bc->focusLost(juce::Component::focusChangedDirectly);
    const std::vector<std::string> want = {"key 97 97", "key 98 98", "key 97 97", "keyup 98 98", "keyup 97 97"};
    EXPECT_EQ(log(), want);
    log().clear();
    bc->focusLost(juce::Component::focusChangedDirectly);
    EXPECT_TRUE(log().empty()) << "already released";

    // A key no longer down is released at the next key state change.
    EXPECT_TRUE(bc->keyPressed(a));
    // No physical key is down while the test runs, so the first call finds `a` released and sends
    // its keyup. The second finds nothing held, which is why one keyup is expected.
    bc->keyStateChanged(false);
    bc->keyStateChanged(false);
    const std::vector<std::string> once = {"key 97 97", "keyup 97 97"};
    EXPECT_EQ(log(), once);

    // The return value of keyPressed() follows the object's answer. In JUCE, false lets the key
    // travel on to parent components.
    settings().keyAnswer = 0;
    EXPECT_FALSE(bc->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey))) << "not taken";
}

// The key is passed by reference, so the filter can change it in place: 'q' comes back as 'Z'. The
// return value says whether the key goes on, and an answer of 0 stops it.
TEST_F(BoxCompInput, TheKeyFilterRewritesOrSwallowsKeys)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    juce::KeyPress k('q', {}, 'q');
    EXPECT_TRUE(bc->keyPressedFilter(k));
    EXPECT_EQ(k.getTextCharacter(), 'Z');
    settings().keyFilterAnswer = 0;
    juce::KeyPress s('s', {}, 's');
    EXPECT_FALSE(bc->keyPressedFilter(s));

    BoxComponent *plain = main->add(box(10, 10, 40, 20, "boxcomp_plain"));
    juce::KeyPress t('t', {}, 't');
    EXPECT_TRUE(plain->keyPressedFilter(t)) << "no filter: the key passes unchanged";
    EXPECT_EQ(t.getTextCharacter(), 't');
}

// The second loss has no gain to match it, so it sends nothing.
TEST_F(BoxCompInput, FocusGainedAndLostArePaired)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    bc->handleFocusGained(juce::Component::focusChangedByMouseClick);
    bc->handleFocusLost(juce::Component::focusChangedDirectly);
    bc->handleFocusLost(juce::Component::focusChangedDirectly);
    const std::vector<std::string> want = {"focusgained", "focuslost"};
    EXPECT_EQ(log(), want);
}

// The wish for focus is worked out when the component is added and again in notify_locked(), so
// the plain box changes its answer without being rebuilt.
TEST_F(BoxCompInput, OnlyHilitingBoxesTakeTheFocusInALockedView)
{
    BoxComponent *plain = main->add(box(10, 10, 40, 20));
    BoxComponent *hilite = main->add(box(60, 10, 40, 20, "boxcomp_probe", JBOX_HILITE));
    EXPECT_FALSE(plain->getWantsKeyboardFocus());
    EXPECT_TRUE(hilite->getWantsKeyboardFocus());
    plain->notify_locked(false);
    EXPECT_TRUE(plain->getWantsKeyboardFocus()) << "every box takes it when unlocked";
}

// The hint is set after the component exists, and `locked` is written straight into the view with
// no notification. The tooltip therefore has to be looked up at each call, not stored.
TEST_F(BoxCompInput, TooltipsComeFromTheHintInLockedViews)
{
    t_object *b = box(100, 50, 40, 20);
    BoxComponent *bc = main->add(b);
    jbox_set_hint(b, gensym("turn me"));
    EXPECT_EQ(bc->getTooltip(), "turn me");
    main->view->locked = 0;
    EXPECT_EQ(bc->getTooltip(), "") << "no tooltips in an unlocked view";
    main->view->locked = 1;
    settings().hintDelay = 250;
    EXPECT_EQ(bc->getDelayBeforeTipAppears(), 250);
    // An object of the plain class supplies no delay, and the component then reports 0.
    EXPECT_EQ(main->add(box(10, 10, 40, 20, "boxcomp_plain"))->getDelayBeforeTipAppears(), 0);
}

// Interest needs both a file and a willing object: an empty list is refused, and so is any list
// once the object answers 0. The second refusal comes from the answer at that moment, as the class
// hasn't changed.
TEST_F(BoxCompInput, FileDropsGoToObjectsThatTakeThem)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    BoxComponent *plain = main->add(box(10, 10, 40, 20, "boxcomp_plain"));
    const juce::StringArray files{"/tmp/a.wav", "/tmp/b c.aif"};
    EXPECT_FALSE(plain->isInterestedInFileDrag(files)) << "no candropfiles: refused";
    EXPECT_FALSE(bc->isInterestedInFileDrag({}));
    EXPECT_TRUE(bc->isInterestedInFileDrag(files));
    settings().canDropFiles = 0;
    EXPECT_FALSE(bc->isInterestedInFileDrag(files));
    log().clear();
    // filesDropped() sends "filedragexit" itself after the drop, with no separate exit call, so
    // each enter is matched. The point (7, 9) reaches the object as the component was given it.
    bc->fileDragEnter(files, 5, 5);
    bc->filesDropped(files, 7, 9);
    const std::vector<std::string> want = {"filedragenter", "dropfiles 2 /tmp/a.wav /tmp/b c.aif at 7 9",
                                           "filedragexit"};
    EXPECT_EQ(log(), want);
}

// x = 98.5 lies 1.5 units left of the box's edge at 100, inside the component but in its margin of
// 3, so the hit test must refuse it.
TEST_F(BoxCompInput, HitTestingLeavesTheMarginAndHonoursClickSettings)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    const auto inside = pixelOf(bc, 110, 55), margin = pixelOf(bc, 98.5, 55);
    EXPECT_TRUE(bc->hitTest(int(inside.x), int(inside.y)));
    EXPECT_FALSE(bc->hitTest(int(margin.x), int(margin.y)));
    bc->setInterceptsMouseClicks(false, false);
    EXPECT_FALSE(bc->hitTest(int(inside.x), int(inside.y)));
    // The mode is set on the class and affects every box component, so it must be switched off
    // again before the test ends.
    BoxComponent::setSpecialHitTestMode(true);
    EXPECT_TRUE(bc->hitTest(int(inside.x), int(inside.y))) << "tooltip lookups still find it";
    BoxComponent::setSpecialHitTestMode(false);
}

// The deltas 0.5 and -0.25 arrive unscaled, horizontal first, while the pointer position is turned
// into box units like that of a click.
TEST_F(BoxCompInput, WheelTurnsReachObjectsWithAWheelMethod)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    const auto p = pixelOf(bc, 110, 55);
    juce::MouseWheelDetails wheel{0.5f, -0.25f, false, false, false};
    bc->mouseWheelMove(mouseAt(*bc, p.x, p.y), wheel);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], "mousewheel (10, 5) 0 0.5 -0.25");
}

// The box component owns what it is given: the raw pointer is deleted on replacement, which the
// SafePointer shows by turning null. At zoom 1 the margin is 3 and the size 40 by 20; at zoom 2
// all of these double, to 6 and 80 by 40.
TEST_F(BoxCompInput, TheContainedComponentSitsInsideTheMarginAndIsReplaced)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    auto *first = new juce::Component();
    juce::Component::SafePointer<juce::Component> firstAlive(first);
    bc->setContainedComponent(first);
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(3, 3, 40, 20));
    main->zoom(2.0);
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(6, 6, 80, 40));
    bc->setContainedComponent(new juce::Component());
    EXPECT_EQ(firstAlive.getComponent(), nullptr) << "the old one is deleted";
    bc->setContainedComponent(nullptr);
    EXPECT_EQ(bc->getContainedComponent(), nullptr);
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

// Movement is logged only after the box is in place, so the first message comes from the shift of
// 5 pixels. Moving the foreground layer leaves the box's position in its parent unchanged but
// moves it on screen, so it counts too.
TEST_F(BoxCompTest, ObjectsHearWhenTheirComponentMoves)
{
    BoxComponent *bc = main->add(box(100, 50, 40, 20));
    settings().logMovement = true;
    log().clear();
    bc->setTopLeftPosition(bc->getX() + 5, bc->getY());
    EXPECT_EQ(log(), std::vector<std::string>{"boxscreenrectchanged"});
    log().clear();
    main->canvas->getForegroundLayer()->setTopLeftPosition(1, 1);
    EXPECT_EQ(log(), std::vector<std::string>{"boxscreenrectchanged"}) << "a parent's move counts";
}

} // namespace

namespace {

using namespace boxcomp;
using kiv::BoxComponent;

void textbox_settext(Probe *x, const char *text) { textfield_settext(jbox_get_textfield(&x->b.b_ob), text); }

// Adds a second class whose objects are Probes as well but carry a text field. It has only the two
// focus messages and "settext", so clicks and keys leave no trace in the log.
struct BoxCompText : BoxCompTest {
    static void SetUpTestSuite()
    {
        // This function hides the base fixture's one of the same name and gtest calls only this
        // one, so the base setup must be run by hand, and first.
        BoxCompTest::SetUpTestSuite();
        textfield_initclass();
        // The class stays registered for the life of the process, while suite setup can run again,
        // as under gtest's repeat option. The lookup prevents a second registration.
        if (class_findbyname(CLASS_BOX, gensym("boxcomp_text")))
            return;
        t_class *c =
            class_new("boxcomp_text", as_method(probe_new), as_method(probe_free), sizeof(Probe), nullptr, A_GIMME, 0);
        jbox_initclass(c, JBOX_TEXTFIELD);
        class_addmethod(c, as_method(probe_focusgained), "focusgained", A_CANT, 0);
        class_addmethod(c, as_method(probe_focuslost), "focuslost", A_CANT, 0);
        class_addmethod(c, as_method(textbox_settext), "settext", A_CANT, 0);
        class_register(CLASS_BOX, c);
    }
};

// Focus coming to a text-bearing box of a locked view starts editing its
// text, unless the text field says "noactivate".
TEST_F(BoxCompText, FocusStartsEditingUnlessTheTextFieldSaysNoActivate)
{
    BoxComponent *bc = main->add(box(10, 10, 100, 22, "boxcomp_text", JBOX_TEXTFIELD));
    ASSERT_NE(bc->getTextComponent(), nullptr);
    bc->handleFocusGained(juce::Component::focusChangedByMouseClick);
    EXPECT_TRUE(bc->isEditing());
    EXPECT_EQ(log(), std::vector<std::string>{"focusgained"});
    // Ends the first edit so that the second box is tried with no edit still open.
    bc->endEdit();

    BoxComponent *quiet = main->add(box(10, 50, 100, 22, "boxcomp_text", JBOX_TEXTFIELD));
    // The attribute belongs to the text field and not to the box, so it is set on the object that
    // jbox_get_textfield() returns.
    object_attr_setchar(jbox_get_textfield(quiet->getBox()), gensym("noactivate"), 1);
    quiet->handleFocusGained(juce::Component::focusChangedByMouseClick);
    EXPECT_FALSE(quiet->isEditing());
}

// Locking ends an edit in progress.
TEST_F(BoxCompText, LockingEndsTheEdit)
{
    BoxComponent *bc = main->add(box(10, 10, 100, 22, "boxcomp_text", JBOX_TEXTFIELD));
    // A default KeyPress stands for no key, so the edit opens without a typed character.
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    EXPECT_TRUE(bc->isEditing());
    // Only the component is notified; the view's `locked` field isn't touched. The notification
    // alone must therefore close the edit.
    bc->notify_locked(true);
    EXPECT_FALSE(bc->isEditing());
}

} // namespace

} // namespace KIV_TEST_UNIT
