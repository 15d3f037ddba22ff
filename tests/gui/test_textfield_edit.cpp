// An "editonclick" text box edits in a locked canvas on a real desktop
// (Xvfb): a click on its text opens the editor, typed keys reach it through
// the window's peer and send "settext", Return ends the edit and "enter"
// comes only after a change; a swallowing "keyfilter" types nothing.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/TextfieldComponent.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jtextfield.h"
#include "tests/jpatcherlib/canvas/boxcomp_fixture.h"
#include "kiv/jboxlayer.h"
#include "tests/jpatcherlib/model/jbox_probe.h"
#include "gui_process.h"

namespace KIV_TEST_UNIT {


namespace {

using kiv::objsys::as_method;

struct Entry {
    t_jbox b;
};

std::vector<std::string> g_log;
bool g_swallow = false;

void *entry_new(symbol *s, long argc, t_atom *argv)
{
    t_jbox *b = jboxprobe::newBox(s, JBOX_TEXTFIELD | JBOX_DRAWFIRSTIN, argc, argv);
    if (b)
        jbox_ready(b);
    return b;
}
void entry_free(Entry *x) { jbox_free(&x->b); }
// Keeps the text field's text, as text boxes do.
void entry_settext(Entry *x, const char *text)
{
    g_log.push_back(std::string("settext:") + text);
    textfield_settext(jbox_get_textfield(&x->b.b_ob), text);
}
void entry_enter(Entry *) { g_log.push_back("enter"); }
long entry_keyfilter(Entry *, t_object *, long *, long *, long *) { return g_swallow ? 0 : 1; }
long entry_mousedown(Entry *, t_object *, t_pt, long)
{
    g_log.push_back("mousedown");
    return 1;
}

void registerEntry()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    textfield_initclass();
    t_class *c = class_new("tfgui_entry", as_method(entry_new), as_method(entry_free), sizeof(Entry), nullptr,
                           A_GIMME, 0);
    jbox_initclass(c, JBOX_TEXTFIELD | JBOX_DRAWFIRSTIN);
    class_addmethod(c, as_method(entry_settext), "settext", A_CANT, 0);
    class_addmethod(c, as_method(entry_enter), "enter", A_CANT, 0);
    class_addmethod(c, as_method(entry_keyfilter), "keyfilter", A_CANT, 0);
    class_addmethod(c, as_method(entry_mousedown), "mousedown", A_CANT, 0);
    class_register(CLASS_BOX, c);
}

struct TextfieldEditScreen : ::testing::Test {
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        startGuiForProcess();
        obex_init();
        attr_init();
        jpatcher_initclass();
        boxlayer_initclass();
        registerEntry();
        kiv::PatcherComponent::s_boxfadetime = 0;
        kiv::PatcherComponent::s_scrollanimatetime = 0;
        g_log.clear();
        g_swallow = false;
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        box = &jboxprobe::boxIn(patcher, "tfgui_entry", jboxprobe::J(R"({"patching_rect":[20,20,120,22]})"))->b_ob;
        // Box components are added by hand, as the view's notifications add them.
        screen = std::make_unique<boxcomp::Canvas>(patcher);
        canvas = screen->canvas;
        bc = screen->add(box);
        ASSERT_NE(bc, nullptr);
        tc = bc->getTextComponent();
        ASSERT_NE(tc, nullptr);
        object_attr_setchar(jbox_get_textfield(box), gensym("wantsreturn"), 0);
        canvas->setTopLeftPosition(100, 100);
        canvas->addToDesktop(0);
        canvas->setVisible(true);
        pump();
    }
    void TearDown() override
    {
        screen.reset();
        if (patcher)
            jboxprobe::freePatcher(patcher);
    }
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

    // A press and release at a canvas point, through the peer.
    void click(double cx, double cy)
    {
        int x = 0, y = 0;
        canvas->canvasToComponentPosition(canvas, cx, cy, x, y);
        auto *peer = canvas->getPeer();
        ASSERT_NE(peer, nullptr);
        const juce::Point<float> p((float)x, (float)y);
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent(mouse, p, juce::ModifierKeys(), 0, 0, juce::Time::currentTimeMillis());
        peer->handleMouseEvent(mouse, p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0,
                               juce::Time::currentTimeMillis());
        peer->handleMouseEvent(mouse, p, juce::ModifierKeys(), 0, 0, juce::Time::currentTimeMillis() + 10);
        pump();
    }
    void key(const juce::KeyPress &k)
    {
        canvas->getPeer()->handleKeyPress(k);
        pump();
    }
    void key(char c) { key(juce::KeyPress(c, 0, (juce::juce_wchar)c)); }

    t_object *patcher = nullptr;
    std::unique_ptr<boxcomp::Canvas> screen;
    kiv::PatcherComponent *canvas = nullptr;
    t_object *box = nullptr;
    kiv::BoxComponent *bc = nullptr;
    kiv::TextfieldComponent *tc = nullptr;
};

TEST_F(TextfieldEditScreen, ClickTypeReturnThenAnUnchangedEditAndASwallowingFilter)
{
    // The click on the text opens the editor; the box's object gets no
    // mouse-down for it.
    click(60, 31);
    ASSERT_NE(tc->getEditor(), nullptr);
    EXPECT_TRUE(tc->getEditor()->hasKeyboardFocus(false));
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "mousedown"), 0);

    key('o');
    key('k');
    EXPECT_EQ(g_log, (std::vector<std::string>{"settext:o", "settext:ok"}));
    key(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_EQ(g_log.back(), "enter");
    EXPECT_STREQ(textfield_getptr(jbox_get_textfield(box)), "ok");

    // Opened again and left with nothing typed: no "enter".
    g_log.clear();
    click(60, 31);
    ASSERT_NE(tc->getEditor(), nullptr);
    // The whole text is selected after the click.
    EXPECT_EQ(tc->getEditor()->getHighlightedRegion(), juce::Range<int>(0, 2));
    key(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_TRUE(g_log.empty());

    // A filter that swallows every key: nothing typed, the edit goes on.
    click(60, 31);
    g_swallow = true;
    key('x');
    key(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_NE(tc->getEditor(), nullptr);
    EXPECT_EQ(tc->getEditor()->getText(), "ok");
    EXPECT_TRUE(g_log.empty());
    g_swallow = false;
    bc->endEdit();
}

TEST_F(TextfieldEditScreen, WithoutEditOnClickTheClickReachesTheBox)
{
    object_attr_setchar(jbox_get_textfield(box), gensym("editonclick"), 0);
    bc->notify_editonclick();
    click(60, 31);
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "mousedown"), 1);
}

TEST_F(TextfieldEditScreen, AClickElsewhereOnTheCanvasEndsTheEdit)
{
    click(60, 31);
    ASSERT_NE(tc->getEditor(), nullptr);
    key('z');
    click(300, 200);
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"settext:z", "enter"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
