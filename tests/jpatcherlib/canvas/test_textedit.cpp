// In-place text editing in a locked canvas, without a display: the text
// component of a text-entry box opens its editor, typing reports "settext"
// at once, Return and Tab end the edit as the text field says, "enter" only
// after a change, and a swallowing "keyfilter" types nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/TextfieldComponent.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jtextfield.h"
#include "tests/jpatcherlib/canvas/boxcomp_fixture.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// A text-entry box: logs what the editor reports; its "keyfilter" swallows
// every key while swallow is set.
struct Entry {
    t_jbox b;
};

std::vector<std::string> g_log;
bool g_swallow = false;
std::string g_inserted;

void *entry_new(symbol *s, long argc, t_atom *argv)
{
    t_jbox *b = jboxprobe::newBox(s, JBOX_TEXTFIELD | JBOX_DRAWFIRSTIN, argc, argv);
    if (b)
        jbox_ready(b);
    return b;
}
void entry_free(Entry *x) { jbox_free(&x->b); }
// Keeps the text field's text, as the box's own "settext" does.
void entry_settext(Entry *x, const char *text)
{
    g_log.push_back(std::string("settext:") + text);
    textfield_settext(jbox_get_textfield(&x->b.b_ob), text);
    // What the keystroke entered, bound for the length of the report.
    auto *w = reinterpret_cast<const juce::juce_wchar *>(gensym("textfield_inserted")->thing);
    g_inserted = w ? juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType *>(w)))
                         .toStdString()
                   : "<unbound>";
}
void entry_enter(Entry *) { g_log.push_back("enter"); }
void entry_textchangedfrommenu(Entry *) { g_log.push_back("textchangedfrommenu"); }
void entry_mousedownonchar(Entry *, long index, long character, const char *word)
{
    g_log.push_back("mousedownonchar:" + std::to_string(index) + ":" + std::string(1, (char)character) + ":" + word);
}
long entry_keyfilter(Entry *, t_object *, long *, long *, long *) { return g_swallow ? 0 : 1; }

class TextfieldEdit : public boxcomp::BoxCompTest {
protected:
    static void SetUpTestSuite()
    {
        BoxCompTest::SetUpTestSuite();
        textfield_initclass();
        t_class *c = class_new("tfedit_entry", as_method(entry_new), as_method(entry_free), sizeof(Entry), nullptr,
                               A_GIMME, 0);
        jbox_initclass(c, JBOX_TEXTFIELD | JBOX_DRAWFIRSTIN);
        class_addmethod(c, as_method(entry_settext), "settext", A_CANT, 0);
        class_addmethod(c, as_method(entry_enter), "enter", A_CANT, 0);
        class_addmethod(c, as_method(entry_keyfilter), "keyfilter", A_CANT, 0);
        class_addmethod(c, as_method(entry_textchangedfrommenu), "textchangedfrommenu", A_CANT, 0);
        class_addmethod(c, as_method(entry_mousedownonchar), "mousedownonchar", A_CANT, 0);
        class_register(CLASS_BOX, c);
    }
    void SetUp() override
    {
        BoxCompTest::SetUp();
        g_log.clear();
        g_swallow = false;
        box = BoxCompTest::box(10, 10, 100, 22, "tfedit_entry");
        ASSERT_NE(box, nullptr);
        bc = main->add(box);
        ASSERT_NE(bc, nullptr);
        tc = bc->getTextComponent();
        ASSERT_NE(tc, nullptr);
        tf = jbox_get_textfield(box);
        // A one-line entry: Return ends the edit.
        object_attr_setchar(tf, gensym("wantsreturn"), 0);
        canvas = main->canvas;
        view = main->view;
    }
    void TearDown() override
    {
        g_swallow = false;
        BoxCompTest::TearDown();
    }
    bool type(const juce::KeyPress &k) { return tc->getEditor() && tc->getEditor()->keyPressed(k); }
    bool type(char c) { return type(juce::KeyPress(c, 0, (juce::juce_wchar)c)); }
    std::string editorText() const
    {
        return tc->getEditor() ? tc->getEditor()->getText().toStdString() : std::string("<no editor>");
    }

    t_object *box = nullptr;
    kiv::BoxComponent *bc = nullptr;
    kiv::TextfieldComponent *tc = nullptr;
    t_object *tf = nullptr;
    kiv::PatcherComponent *canvas = nullptr;
    boxcomp::View *view = nullptr;
};

TEST_F(TextfieldEdit, TypingReportsEachChangeAndReturnEntersOnce)
{
    // In a locked canvas the text takes the click.
    bool self = false, children = false;
    tc->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    ASSERT_NE(tc->getEditor(), nullptr);
    EXPECT_TRUE(bc->isEditing());
    EXPECT_EQ(canvas->getCurrentEditBox(), bc);
    EXPECT_EQ(object_attr_getchar(tf, gensym("isediting")), 1);
    EXPECT_EQ(object_attr_getobj(tf, gensym("editview")), &view->ob);

    EXPECT_TRUE(type('h'));
    EXPECT_TRUE(type('i'));
    EXPECT_EQ(g_log, (std::vector<std::string>{"settext:h", "settext:hi"}));
    EXPECT_EQ(g_inserted, "i");
    EXPECT_EQ(gensym("textfield_inserted")->thing, nullptr);

    EXPECT_TRUE(type(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
    EXPECT_EQ(object_attr_getchar(tf, gensym("isediting")), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"settext:h", "settext:hi", "enter"}));

    // An edit that changes nothing ends without "enter".
    g_log.clear();
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    EXPECT_TRUE(type(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(TextfieldEdit, ASwallowingKeyFilterTypesNothingAndDoesNotEnd)
{
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    g_swallow = true;
    EXPECT_TRUE(type('x'));
    EXPECT_TRUE(type(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(editorText(), "");
    EXPECT_NE(tc->getEditor(), nullptr);
    EXPECT_TRUE(g_log.empty());
    g_swallow = false;
    EXPECT_TRUE(type('y'));
    EXPECT_EQ(editorText(), "y");
}

TEST_F(TextfieldEdit, ReturnAndTabFollowTheTextFieldAndShiftInvertsReturn)
{
    struct Case {
        char wantsreturn, wantstab;
        juce::KeyPress key;
        bool ends;
        const char *typed; // editor text when the edit goes on
    };
    const auto shiftReturn = juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0);
    const Case cases[] = {
        {0, 0, juce::KeyPress(juce::KeyPress::returnKey), true, ""},
        {1, 0, juce::KeyPress(juce::KeyPress::returnKey), false, "\n"},
        {1, 0, shiftReturn, true, ""},
        {0, 0, shiftReturn, false, "\n"},
        {0, 0, juce::KeyPress(juce::KeyPress::tabKey, 0, '\t'), true, ""},
        {0, 1, juce::KeyPress(juce::KeyPress::tabKey, 0, '\t'), false, "\t"},
    };
    for (const Case &c : cases) {
        object_attr_setchar(tf, gensym("wantsreturn"), c.wantsreturn);
        object_attr_setchar(tf, gensym("wantstab"), c.wantstab);
        textfield_settext(tf, "");
        ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
        EXPECT_TRUE(type(c.key));
        EXPECT_EQ(tc->getEditor() == nullptr, c.ends) << c.key.getTextDescription();
        if (!c.ends)
            EXPECT_EQ(editorText(), c.typed) << c.key.getTextDescription();
        bc->endEdit();
    }
}

TEST_F(TextfieldEdit, AnEditStartsWithTheTextSelectedAndTheOpeningKeyTyped)
{
    textfield_settext(tf, "hello");
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    EXPECT_EQ(tc->getEditor()->getHighlightedRegion(), juce::Range<int>(0, 5));
    bc->setTextHighlightedRegion(2, -1);
    EXPECT_EQ(tc->getEditor()->getHighlightedText().toStdString(), "llo");
    EXPECT_TRUE(bc->canCutOrCopyTextEditing());
    bc->endEdit();

    // A key that opens the edit is typed into it (replacing the selection);
    // Return is not.
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress('z', 0, 'z')));
    EXPECT_EQ(editorText(), "z");
    bc->endEdit();
    EXPECT_EQ(g_log.back(), "enter");
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_NE(tc->getEditor(), nullptr);
    bc->endEdit();
}

TEST_F(TextfieldEdit, TextColourReachesTheEditorAtOnce)
{
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    const double orange[4] = {1.0, 0.5, 0.0, 1.0};
    object_attr_setdouble_array(tf, gensym("textcolor"), 4, orange);
    // The view passes the notification on; here the box component hears it.
    bc->notify_textcolor();
    const juce::Colour c = tc->getEditor()->findColour(juce::TextEditor::textColourId);
    EXPECT_EQ(c.getRed(), 255);
    EXPECT_EQ(c.getGreen(), 127);
    EXPECT_EQ(c.getBlue(), 0);
    EXPECT_EQ(c.getAlpha(), 255);
    bc->endEdit();
}

TEST_F(TextfieldEdit, TheCanvasEndsEditsAndABoxGoingMidEditLeavesNoEditBox)
{
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    type('a');
    EXPECT_EQ(canvas->getCurrentEditBox(), bc);
    // The canvas ends its edit box's edit.
    canvas->endEditBox();
    EXPECT_EQ(tc->getEditor(), nullptr);
    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
    EXPECT_EQ(g_log.back(), "enter");
    // Text put in from outside replaces the editor's text and is reported.
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    bc->insertText("typed");
    EXPECT_EQ(editorText(), "typed");
    EXPECT_EQ(g_log.back(), "settext:typed");
    EXPECT_EQ(tc->getEditor()->getCaretPosition(), 5);
    canvas->setEditBoxCaretPosition(2);
    EXPECT_EQ(tc->getEditor()->getCaretPosition(), 2);
    // The box component goes mid-edit: the canvas keeps no edit box.
    main->remove(box);
    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
}

TEST_F(TextfieldEdit, MenuEditsReportTheTextThenTheMenuChange)
{
    textfield_settext(tf, "abc def");
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    EXPECT_FALSE(bc->canUndoTextEditing());
    EXPECT_TRUE(bc->canSelectAllTextEditing());
    bc->setTextHighlightedRegion(4, 3);
    bc->menu_cut();
    EXPECT_EQ(editorText(), "abc ");
    EXPECT_EQ(g_log, (std::vector<std::string>{"settext:abc ", "textchangedfrommenu"}));
    EXPECT_TRUE(bc->canUndoTextEditing());
    g_log.clear();
    bc->menu_undo();
    EXPECT_EQ(editorText(), "abc def");
    EXPECT_EQ(g_log, (std::vector<std::string>{"settext:abc def", "textchangedfrommenu"}));
    EXPECT_TRUE(bc->canRedoTextEditing());
    bc->menu_selectall();
    EXPECT_EQ(tc->getEditor()->getHighlightedRegion(), juce::Range<int>(0, tc->getEditor()->getTotalNumChars()));
    bc->menu_clear();
    EXPECT_EQ(editorText(), "");
    bc->endEdit();
    // Without an editor the commands do nothing.
    EXPECT_FALSE(bc->canCutOrCopyTextEditing());
    bc->menu_cut();
    bc->menu_paste();
}

TEST_F(TextfieldEdit, AClickInTheTextTellsTheObjectTheCharacterAndWord)
{
    textfield_settext(tf, "alpha beta");
    object_attr_setchar(tf, gensym("selectallonedit"), 0);
    // A click on the text opens the editor and the click reaches it.
    tc->mouseDown(boxcomp::mouseAt(*tc, 1, 5));
    ASSERT_NE(tc->getEditor(), nullptr);
    tc->mouseUp(boxcomp::mouseAt(*tc, 1, 5));
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.back().rfind("mousedownonchar:0:a:alpha", 0), 0u) << g_log.back();
    // The caret at the end names the last character and word.
    g_log.clear();
    tc->getEditor()->mouseDown(boxcomp::mouseAt(*tc->getEditor(), (float)tc->getEditor()->getWidth() - 1, 5));
    EXPECT_EQ(g_log.back(), "mousedownonchar:10:a:beta");
    bc->endEdit();
}

TEST_F(TextfieldEdit, UnlockedViewsEditOnlyBoxesEditedWhenUnlockedAndTheyGrowToFitTheirText)
{
    main->view->locked = 0;
    bc->notify_locked(false);
    // The text does not take clicks in an unlocked view.
    bool self = true, children = true;
    tc->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(bc->beginEdit(juce::KeyPress()));
    EXPECT_EQ(tc->getEditor(), nullptr);

    tc->setEditWhenUnlocked(true);
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    for (char c : std::string("a much longer text than the box"))
        type(c);
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    // It wraps at the box's width and grows downwards to fit.
    EXPECT_DOUBLE_EQ(r.width, 100);
    EXPECT_GT(r.height, 22);
    EXPECT_EQ(g_log.back(), "settext:a much longer text than the box");
    bc->endEdit();
}

// Dark pixels in an image.
int darkPixels(const juce::Image &img)
{
    int n = 0;
    for (int y = 0; y < img.getHeight(); y++)
        for (int x = 0; x < img.getWidth(); x++) {
            const juce::Colour c = img.getPixelAt(x, y);
            n += c.getAlpha() > 200 && c.getRed() < 60 && c.getGreen() < 60 && c.getBlue() < 60;
        }
    return n;
}

TEST_F(TextfieldEdit, TheTextPaintsInsideTheBoxUntilTheEditorShowsIt)
{
    textfield_settext(tf, "WWWW");
    // The text component covers the box less the margin and text margins.
    EXPECT_EQ(tc->getBounds(), juce::Rectangle<int>(3 + 4, 3 + 3, 100 - 8, 22 - 6));
    const int painted = darkPixels(boxcomp::paintAlone(*tc));
    EXPECT_GT(painted, 20);
    ASSERT_TRUE(bc->beginEdit(juce::KeyPress()));
    // The text field stops painting; the editor's own text stands instead.
    juce::Image img(juce::Image::ARGB, tc->getWidth(), tc->getHeight(), true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colours::white);
        tc->paint(g);
    }
    EXPECT_EQ(darkPixels(img), 0);
    bc->endEdit();
}

// A real patcher view of the same patcher makes its own canvas and box
// components; its messages open and end the edit and its "editbox" names the
// box meanwhile.
TEST_F(TextfieldEdit, ARealViewOpensAndEndsTheEditAndNamesTheBox)
{
    patcherview_initclass();
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, gensym(""));
    auto *real = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 2, av));
    ASSERT_NE(real, nullptr);
    object_attr_setchar(real, gensym("locked"), 1);
    juce::Component *component = nullptr;
    object_method(real, gensym("patchercomponent"), &component);
    auto *realCanvas = dynamic_cast<kiv::PatcherComponent *>(component);
    ASSERT_NE(realCanvas, nullptr);

    t_atom a;
    atom_setobj(&a, box);
    object_method_typed(real, gensym("begineditbox"), 1, &a, nullptr);
    kiv::BoxComponent *editing = realCanvas->getCurrentEditBox();
    ASSERT_NE(editing, nullptr);
    EXPECT_NE(editing, bc) << "the other view's component";
    EXPECT_EQ(object_attr_getobj(real, gensym("editbox")), box);
    EXPECT_EQ(object_attr_getobj(tf, gensym("editview")), real);
    ASSERT_NE(editing->getTextComponent()->getEditor(), nullptr);
    editing->getTextComponent()->getEditor()->keyPressed(juce::KeyPress('q', 0, 'q'));
    EXPECT_EQ(g_log.back(), "settext:q");
    EXPECT_FALSE(bc->isEditing());
    // The text field's notification reaches the editor through the view.
    const double orange[4] = {1.0, 0.5, 0.0, 1.0};
    object_attr_setdouble_array(tf, gensym("textcolor"), 4, orange);
    const juce::Colour c = editing->getTextComponent()->getEditor()->findColour(juce::TextEditor::textColourId);
    EXPECT_EQ(c, juce::Colour(255, 127, 0));

    object_method_typed(real, gensym("endeditbox"), 0, nullptr, nullptr);
    EXPECT_EQ(realCanvas->getCurrentEditBox(), nullptr);
    EXPECT_EQ(g_log.back(), "enter");
    EXPECT_EQ(object_attr_getobj(real, gensym("editbox")), nullptr);
    object_free(real);
}

} // namespace

} // namespace KIV_TEST_UNIT
