// A code box in a patcher window: its frame and code view on the screen at
// zoom 1 and 2, the compile button and Ctrl+Return reaching the compile
// target, and an error's button hiding while its line is scrolled out.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/editors/CodeBoxComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/codebox.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/symbol.h"
#include "eventually.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::jed::CodeBoxComponent;
using windowtest::patcherJson;
using windowtest::WindowTest;

int red(long p) { return int((p >> 16) & 0xFF); }
int green(long p) { return int((p >> 8) & 0xFF); }
int blue(long p) { return int(p & 0xFF); }

::testing::AssertionResult near(long p, int r, int g, int b, int tolerance = 2)
{
    if (std::abs(red(p) - r) <= tolerance && std::abs(green(p) - g) <= tolerance && std::abs(blue(p) - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << red(p) << ", " << green(p) << ", " << blue(p) << ") not (" << r
                                         << ", " << g << ", " << b << ")";
}

struct Target {
    t_object ob;
    long compiles;
};
void target_compile(Target *x) { ++x->compiles; }

std::string code()
{
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += "var v" + std::to_string(i) + " = kivtestcolour(" + std::to_string(i) + ");\\n";
    return text;
}

struct CodeBoxScreen : WindowTest {
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped())
            return;
        windowtest::startOnce();
        static t_class *targetClass = [] {
            t_class *c = class_new("cbscreen_target", nullptr, nullptr, long(sizeof(Target)), nullptr, 0, 0);
            class_addmethod(c, kiv::objsys::as_method(target_compile), "compile", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        ASSERT_TRUE(h.open(patcherJson({{"cb", 20, 20, 200, 200, "\"code\":\"" + code() + "\"", "codebox"}})));
        box = reinterpret_cast<t_codebox *>(h.box("cb"));
        ASSERT_NE(box, nullptr);
        juce::Component *c = nullptr;
        object_method(h.view, gensym("getcontainedcomponent"), box, &c);
        comp = dynamic_cast<CodeBoxComponent *>(c);
        ASSERT_NE(comp, nullptr);
        target = static_cast<Target *>(object_alloc(targetClass));
        target->compiles = 0;
        box->compiletarget = &target->ob;
        h.flushPaint();
    }
    void TearDown() override
    {
        if (box)
            box->compiletarget = nullptr;
        if (target)
            object_free(target);
        WindowTest::TearDown();
    }
    // The screen at a point of the component.
    long at(float x, float y) const
    {
        const auto p = comp->localPointToGlobal(juce::Point<float>(x, y)).roundToInt();
        return screenPixel(p.x, p.y);
    }
    // The screen at a point of the code view (the gutter's left edge is 0).
    long inView(float x, float y) const
    {
        auto &v = comp->getTextEditor().getAnnotationComponent();
        const auto p = v.localPointToGlobal(juce::Point<float>(x, y)).roundToInt();
        return screenPixel(p.x, p.y);
    }
    t_codebox *box = nullptr;
    CodeBoxComponent *comp = nullptr;
    Target *target = nullptr;
};

TEST_F(CodeBoxScreen, FrameBandsAndCodeViewAtZoomOneAndTwo)
{
    ASSERT_EQ(comp->getWidth(), 200);
    ASSERT_EQ(comp->getHeight(), 200);
    EXPECT_TRUE(near(at(60, 8), 211, 211, 211));   // top band
    EXPECT_TRUE(near(at(2, 100), 211, 211, 211));  // left band (margin 4 + 1)
    EXPECT_TRUE(near(at(197, 100), 211, 211, 211)); // right band
    EXPECT_TRUE(near(at(100, 196), 211, 211, 211)); // bottom band
    EXPECT_TRUE(near(at(8, 40), 241, 241, 241));   // the gutter, from (4, 16)
    // The title: ink in the top band's right part.
    int ink = 0;
    for (int y = 2; y < 15; ++y)
        for (int x = 130; x < 196; ++x)
            ink += red(at(float(x), float(y))) < 120;
    EXPECT_GE(ink, 20);

    patcherview_set_zoomfactor(h.view, 2);
    t_pt origin{0, 0};
    object_method(h.view, gensym("scrollto"), &origin, 0L);
    h.pump(50);
    h.flushPaint();
    EXPECT_EQ(comp->getWidth(), 400);
    EXPECT_EQ(comp->getTextEditor().getAnnotationComponent().getY(), 32);
    EXPECT_TRUE(near(at(12, 30), 211, 211, 211));
    EXPECT_TRUE(near(at(12, 35), 241, 241, 241));
    EXPECT_TRUE(near(at(4, 200), 211, 211, 211)); // left band: 2 x 4 + 1 wide
    EXPECT_TRUE(near(at(12, 200), 241, 241, 241));
}

TEST_F(CodeBoxScreen, ButtonAndCtrlReturnCompile)
{
    const juce::Point<float> button = comp->compileButtonArea().getCentre();
    const double bx = 20 + button.x, by = 20 + button.y;
    h.click(bx, by);
    h.pump(20);
    EXPECT_EQ(target->compiles, 1);
    // A press on the button released outside it does not compile.
    h.mouseDown(bx, by);
    h.mouseUp(120, 120);
    h.pump(20);
    EXPECT_EQ(target->compiles, 1);

    const juce::String before = comp->getCode();
    comp->getCodeEditor().grabKeyboardFocus();
    h.pump(20);
    ASSERT_TRUE(comp->getCodeEditor().hasKeyboardFocus(true));
    h.key(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0));
    h.pump(20);
    EXPECT_EQ(target->compiles, 2);
    EXPECT_EQ(comp->getCode(), before);
}

// The default syntax is JavaScript: "var" takes the keyword colour.
TEST_F(CodeBoxScreen, CodeIsColouredAsJavaScript)
{
    auto &editor = comp->getCodeEditor();
    int keyword = 0;
    for (int y = 1; y < editor.getLineHeight() - 1; ++y)
        for (int x = editor.getX(); x < editor.getX() + 60; ++x)
            keyword += near(inView(float(x), float(y)), 0xbe, 0x23, 0x0d, 40) ? 1 : 0;
    EXPECT_GT(keyword, 5);
}

// "highlight_range" shows by itself, without waiting for another repaint;
// clearing takes it away the same way.
TEST_F(CodeBoxScreen, HighlightRangeShowsAndClearsAtOnce)
{
    auto &editor = comp->getCodeEditor();
    const float y = float(editor.getLineHeight() * 2) + editor.getLineHeight() * 0.5f;
    // Tinted blue: the highlight over the white page (the text is dark or red).
    auto tinted = [&] {
        h.flushPaint();
        int n = 0;
        for (int x = editor.getX(); x < editor.getX() + 120; ++x) {
            const long p = inView(float(x), y);
            n += blue(p) > 230 && red(p) > 150 && red(p) < 225 && green(p) < 225;
        }
        return n;
    };
    EXPECT_LT(tinted(), 5);
    t_atom range[4];
    atom_setlong(range, 2);
    atom_setlong(range + 1, 0);
    atom_setlong(range + 2, 2);
    atom_setlong(range + 3, 12);
    object_method_typed(box, gensym("highlight_range"), 4, range, nullptr);
    EXPECT_TRUE(h.pumpUntil([&] { return tinted() > 30; })) << tinted();
    object_method(box, gensym("clear_highlights"));
    EXPECT_TRUE(h.pumpUntil([&] { return tinted() < 5; })) << tinted();
}

// In a locked patcher without drawer mode a click on the code passes to the
// box: the caret stays where it was.
TEST_F(CodeBoxScreen, LockedCodeViewIgnoresClicks)
{
    ASSERT_NE(object_attr_getchar(h.view, gensym("locked")), 0);
    auto &editor = comp->getCodeEditor();
    // The box (and the component filling it) is at canvas (20, 20).
    const auto at = comp->getLocalPoint(&editor, juce::Point<int>(40, editor.getLineHeight() * 4 + 3));
    h.click(20 + at.x, 20 + at.y);
    h.pump(20);
    EXPECT_EQ(editor.getCaretPos().getPosition(), 0);
}

TEST_F(CodeBoxScreen, ErrorButtonHidesWhileItsLineIsScrolledOut)
{
    t_dictionary *err = dictionary_new();
    dictionary_appendlong(err, gensym("line"), 2);
    dictionary_appendstring(err, gensym("msg"), "kivtest error");
    t_atom a;
    atom_setobj(&a, err);
    object_method_typed(box, gensym("seterror"), 1, &a, nullptr);
    object_free(err);
    h.flushPaint();
    auto &editor = comp->getCodeEditor();
    const float lh = float(editor.getLineHeight());
    // Left of the "!" in the middle of the red disc on line 2.
    const float x = 4 + lh * 0.3f, y = lh + lh * 0.5f;
    EXPECT_TRUE(canvastest::eventually([&] { return near(inView(x, y), 255, 35, 35, 6); }));

    editor.scrollToLine(10);
    h.flushPaint();
    EXPECT_TRUE(canvastest::eventually([&] { return near(inView(x, y), 241, 241, 241); }));
    editor.scrollToLine(0);
    h.flushPaint();
    EXPECT_TRUE(canvastest::eventually([&] { return near(inView(x, y), 255, 35, 35, 6); }));
}

} // namespace

} // namespace KIV_TEST_UNIT
