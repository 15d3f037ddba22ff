// The "codebox" box: its code loaded from and saved to the box dictionary
// without views, the compile target, and with stand-in views (no display):
// each view's own document, the code taken from the view edited last, errors,
// highlight ranges, layout and the keys and button that compile.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/editors/CodeBoxComponent.h"
#include "kiv/attr.h"
#include "kiv/codebox.h"
#include "kiv/jed.h"
#include "kiv/kivstring.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::jed::CodeBoxComponent;
using kiv::objsys::as_method;

void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

// A view stand-in: keeps the component a box hands it and deletes it when it
// goes, as a view's box component does (after telling the box).
struct FakeView {
    t_object ob;
    juce::Component *held;
};
void fakeview_setcontained(FakeView *x, t_object *, juce::Component *c)
{
    delete x->held;
    x->held = c;
}
void fakeview_getcontained(FakeView *x, t_object *, juce::Component **out)
{
    if (out)
        *out = x->held;
}

// A compile target: counts "compile".
struct Target {
    t_object ob;
    long compiles;
};
void target_compile(Target *x) { ++x->compiles; }

class CodeBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jed_initclass();
        static t_class *view = [] {
            t_class *c = class_new("cbtest_view", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0, 0);
            class_addmethod(c, as_method(fakeview_setcontained), "setcontainedcomponent", A_CANT, 0);
            class_addmethod(c, as_method(fakeview_getcontained), "getcontainedcomponent", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        static t_class *target = [] {
            t_class *c = class_new("cbtest_target", nullptr, nullptr, long(sizeof(Target)), nullptr, 0, 0);
            class_addmethod(c, as_method(target_compile), "compile", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        viewClass = view;
        targetClass = target;
        p = patchers.load(R"({"patcher":{"boxes":[
            {"box":{"kivclass":"codebox","id":"with","code":"a = 1;\nb = \"two\";","patching_rect":[10,10,200,200]}},
            {"box":{"kivclass":"codebox","id":"without","patching_rect":[10,300,200,120],"margin":7}}],"lines":[]}})");
        ASSERT_NE(p, nullptr);
        with = reinterpret_cast<t_codebox *>(patcherprobe::objectWithId(p, "with"));
        without = reinterpret_cast<t_codebox *>(patcherprobe::objectWithId(p, "without"));
        ASSERT_NE(with, nullptr);
        ASSERT_NE(without, nullptr);
    }
    void TearDown() override
    {
        for (t_object *v : views)
            closeView(v);
        patchers.freeAll();
        pump();
    }
    t_object *openView(t_codebox *x)
    {
        auto *v = static_cast<FakeView *>(object_alloc(viewClass));
        v->held = nullptr;
        // Registered, as views are, so that the box can attach to it.
        object_register(CLASS_NOBOX, symbol_unique(), &v->ob);
        object_method(x, gensym("newpatcherview"), &v->ob);
        views.push_back(&v->ob);
        boxOf[&v->ob] = x;
        return &v->ob;
    }
    // The box is told first, then the component goes with the view.
    void closeView(t_object *v)
    {
        if (boxOf.count(v)) {
            object_method(boxOf[v], gensym("freepatcherview"), v);
            boxOf.erase(v);
        }
        auto *fv = reinterpret_cast<FakeView *>(v);
        delete fv->held;
        fv->held = nullptr;
        object_unregister(v);
        object_free(v);
        views.erase(std::remove(views.begin(), views.end(), v), views.end());
    }
    static CodeBoxComponent *comp(t_object *v)
    {
        return dynamic_cast<CodeBoxComponent *>(reinterpret_cast<FakeView *>(v)->held);
    }
    static void type(t_object *v, const char *text)
    {
        juce::CodeDocument &doc = comp(v)->getTextEditor().getDocument();
        doc.insertText(doc.getNumCharacters(), text);
    }
    // The code the box saves, or "(none)".
    std::string saved(t_codebox *x)
    {
        t_dictionary *d = dictionary_new();
        object_method(x, gensym("jsave"), d);
        const char *code = nullptr;
        std::string out = dictionary_getstring(d, gensym("code"), &code) == KERNEL_ERR_NONE && code ? code : "(none)";
        object_free(d);
        return out;
    }
    long compiles(Target *t) { return t->compiles; }

    patcherprobe::Patchers patchers;
    t_object *p = nullptr;
    t_codebox *with = nullptr, *without = nullptr;
    t_class *viewClass = nullptr, *targetClass = nullptr;
    std::vector<t_object *> views;
    std::map<t_object *, t_codebox *> boxOf;
};

TEST_F(CodeBox, CodeLoadsAndSavesWithoutViews)
{
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";");
    EXPECT_EQ(saved(without), "(none)");
    const std::string json = patcherprobe::patcherJson(p);
    EXPECT_NE(json.find(R"("code" : "a = 1;\nb = \"two\";")"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"code\""), json.rfind("\"code\"")) << json;

    EXPECT_EQ(object_attr_getsym(with, gensym("syntax")), gensym(".js"));
    EXPECT_EQ(object_attr_getlong(with, gensym("margin")), 4);
    EXPECT_EQ(object_attr_getlong(without, gensym("margin")), 7);
    EXPECT_EQ(object_attr_getchar(with, gensym("dirty")), 0);

    // "setcode" replaces it (an empty string object for no text).
    t_object *s = string_new("x = 2;");
    object_method(without, gensym("setcode"), s);
    object_free(s);
    EXPECT_EQ(saved(without), "x = 2;");

    kivtest::PostCapture quiet;
    EXPECT_EQ(object_new_typed(CLASS_BOX, gensym("codebox"), 0, nullptr), nullptr);
}

TEST_F(CodeBox, CompileGoesToTheTargetSetFromOutside)
{
    object_method(with, gensym("compile")); // no target: nothing
    auto *t = static_cast<Target *>(object_alloc(targetClass));
    t->compiles = 0;
    with->compiletarget = &t->ob;
    object_method(with, gensym("compile"));
    EXPECT_EQ(compiles(t), 1);

    // Ctrl+Return in a view's code view compiles and inserts nothing.
    t_object *v = openView(with);
    CodeBoxComponent *c = comp(v);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->getCodeEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(compiles(t), 2);
    EXPECT_EQ(c->getCode(), "a = 1;\nb = \"two\";");

    // The button: a press and release on it compiles, a release outside
    // does not.
    c->setBounds(0, 0, 200, 200);
    const juce::Point<float> on = c->compileButtonArea().getCentre(), off(100, 100);
    juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto event = [&](juce::Point<float> at) {
        return juce::MouseEvent(mouse, at, {}, 0, 0, 0, 0, 0, c, c, juce::Time::getCurrentTime(), on,
                                juce::Time::getCurrentTime(), 1, false);
    };
    c->mouseDown(event(on));
    c->mouseUp(event(on));
    EXPECT_EQ(compiles(t), 3);
    c->mouseDown(event(on));
    c->mouseUp(event(off));
    EXPECT_EQ(compiles(t), 3);
    c->mouseDown(event(off));
    c->mouseUp(event(on));
    EXPECT_EQ(compiles(t), 3);

    with->compiletarget = nullptr;
    object_free(t);
}

// The code is the text of the view edited last, whichever view the box's
// table holds first; a view opened later or left untouched never overwrites it.
TEST_F(CodeBox, CodeIsTheTextOfTheViewEditedLast)
{
    t_object *v1 = openView(with);
    t_object *v2 = openView(with);
    ASSERT_NE(comp(v1), nullptr);
    ASSERT_NE(comp(v2), nullptr);
    EXPECT_EQ(comp(v2)->getCode(), "a = 1;\nb = \"two\";");

    type(v2, "\nc = 3;");
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";\nc = 3;");
    type(v1, "\nd = 4;");
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";\nd = 4;");
    type(v2, "!");
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";\nc = 3;!");
    EXPECT_EQ(object_attr_getchar(with, gensym("dirty")), 1);

    // A third view shows the code and takes nothing from the others.
    t_object *v3 = openView(with);
    EXPECT_EQ(comp(v3)->getCode(), "a = 1;\nb = \"two\";\nc = 3;!");
    type(v1, "?");
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";\nd = 4;?");

    // Closing the edited view keeps its text; the others' stays theirs.
    closeView(v1);
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";\nd = 4;?");
    closeView(v3);
    closeView(v2);
    EXPECT_EQ(saved(with), "a = 1;\nb = \"two\";\nd = 4;?");

    // A box made without code saves none until text is typed in a view.
    t_object *w = openView(without);
    EXPECT_EQ(saved(without), "(none)");
    type(w, "typed");
    closeView(w);
    EXPECT_EQ(saved(without), "typed");

    // "setcode" writes every view.
    t_object *a = openView(with), *b = openView(with);
    type(a, "edit");
    t_object *s = string_new("fresh");
    object_method(with, gensym("setcode"), s);
    object_free(s);
    EXPECT_EQ(comp(a)->getCode(), "fresh");
    EXPECT_EQ(comp(b)->getCode(), "fresh");
    EXPECT_EQ(saved(with), "fresh");
}

// Code that is not UTF-8 (overlong forms of "-" and CR, a stray byte) is read
// as Mac Roman: the document counts the characters its text has.
TEST_F(CodeBox, CodeThatIsNotUtf8IsReadAsMacRoman)
{
    t_object *v = openView(with);
    t_object *s = string_new(",\xC0\xAD\xC0\x8D,\x8E");
    object_method(with, gensym("setcode"), s);
    object_free(s);
    juce::CodeDocument &doc = comp(v)->getTextEditor().getDocument();
    EXPECT_EQ(doc.getNumCharacters(), 7);
    EXPECT_EQ(doc.getAllContent().length(), 7);
    EXPECT_EQ(comp(v)->getCode(), juce::String::fromUTF8(",\xC2\xBF\xE2\x89\xA0\xC2\xBF\xC3\xA7,\xC3\xA9"));
}

TEST_F(CodeBox, ErrorsAndHighlightRanges)
{
    t_object *v1 = openView(with);
    t_dictionary *err = dictionary_new();
    dictionary_appendlong(err, gensym("line"), 2);
    dictionary_appendstring(err, gensym("msg"), "bad");
    t_atom a;
    atom_setobj(&a, err);
    object_method_typed(with, gensym("seterror"), 1, &a, nullptr);
    object_method_typed(with, gensym("seterror"), 0, nullptr, nullptr); // nothing
    object_free(err);
    EXPECT_EQ(comp(v1)->getTextEditor().getAnnotationComponent().getNumAnnotations(), 1);
    // A view opened later shows the errors kept.
    t_object *v2 = openView(with);
    ASSERT_EQ(comp(v2)->getTextEditor().getAnnotationComponent().getNumAnnotations(), 1);
    EXPECT_EQ(comp(v2)->getTextEditor().getAnnotationComponent().getAnnotation(0)->getLine(), 2);
    EXPECT_EQ(comp(v2)->getTextEditor().getAnnotationComponent().getAnnotation(0)->getMessage(), "bad");
    object_method_typed(with, gensym("clearerrors"), 0, nullptr, nullptr);
    EXPECT_EQ(comp(v1)->getTextEditor().getAnnotationComponent().getNumAnnotations(), 0);
    EXPECT_EQ(comp(v2)->getTextEditor().getAnnotationComponent().getNumAnnotations(), 0);
    EXPECT_EQ(linklist_getsize(with->errors), 0);

    // "highlight_range": exactly four numbers, into one view only.
    auto ranges = [&] {
        return comp(v1)->getCodeEditor().getHighlightRanges().size() +
               comp(v2)->getCodeEditor().getHighlightRanges().size();
    };
    struct Case {
        std::vector<double> numbers;
        bool symbol;
        size_t after;
    };
    const Case cases[] = {{{0, 1, 1}, false, 0}, {{0, 1, 1, 2, 3}, false, 0}, {{0, 1, 1, 2}, true, 0},
                          {{0, 1, 1, 2}, false, 1}};
    for (const Case &c : cases) {
        std::vector<t_atom> av(c.numbers.size());
        for (size_t i = 0; i < av.size(); ++i)
            atom_setlong(&av[i], t_atom_long(c.numbers[i]));
        if (c.symbol)
            atom_setsym(&av[1], gensym("x"));
        object_method_typed(with, gensym("highlight_range"), long(av.size()), av.data(), nullptr);
        EXPECT_EQ(ranges(), c.after) << c.numbers.size();
    }
    object_method(with, gensym("clear_highlights"));
    EXPECT_EQ(ranges(), 0u);
}

TEST_F(CodeBox, SelectionCommandsAndPasteReachOneView)
{
    t_object *v1 = openView(with), *v2 = openView(with);
    auto cancopy = [&](t_object *v) {
        auto f = reinterpret_cast<t_atom_long (*)(t_object *, t_object *, long *)>(
            zgetfn(&with->b.b_ob, gensym("cancopy_forview")));
        long out = -1;
        const t_atom_long answer = f(&with->b.b_ob, v, &out);
        EXPECT_EQ(answer, out);
        return answer;
    };
    EXPECT_EQ(cancopy(v1), 0);
    object_method(with, gensym("selectall_forview"), v1);
    EXPECT_EQ(cancopy(v1), 1);
    EXPECT_EQ(cancopy(v2), 0);

    // "paste" names the code view by pointer: anything but one of this box's
    // code views is left untouched.
    t_atom a;
    atom_setobj(&a, comp(v2));
    object_method_typed(with, gensym("paste"), 1, &a, nullptr);
    EXPECT_EQ(comp(v2)->getCode(), "a = 1;\nb = \"two\";");
    EXPECT_EQ(linklist_getsize(with->errors), 0);
}

TEST_F(CodeBox, LayoutFollowsMarginZoomAndSidebar)
{
    t_object *v = openView(with);
    CodeBoxComponent *c = comp(v);
    c->setBounds(0, 0, 200, 200);
    auto view = [&] { return c->getTextEditor().getAnnotationComponent().getBounds(); };
    EXPECT_EQ(view(), juce::Rectangle<int>(4, 16, 192, 168));
    t_atom m;
    atom_setlong(&m, 10);
    object_attr_setvalueof(with, gensym("margin"), 1, &m);
    EXPECT_EQ(view(), juce::Rectangle<int>(10, 16, 180, 168));
    c->zoomTo(2);
    EXPECT_EQ(view(), juce::Rectangle<int>(20, 32, 160, 136));
    c->setSize(30, 40); // negative sizes become 0
    EXPECT_EQ(view(), juce::Rectangle<int>(20, 32, 0, 0));

    // In the sidebar: no bands, and a view made there is read-only.
    atom_setlong(&m, 5);
    object_attr_setvalueof(with, gensym("insidebar"), 1, &m);
    EXPECT_EQ(object_attr_getlong(with, gensym("insidebar")), 1);
    EXPECT_TRUE(c->isInsidebar());
    EXPECT_FALSE(c->getCodeEditor().isReadOnly());
    t_object *side = openView(with);
    EXPECT_TRUE(comp(side)->getCodeEditor().isReadOnly());

    // Clicks for the code view from 16 down to 16 short of the box's height.
    for (const auto &[y, wants] : std::vector<std::pair<double, long>>{{15, 0}, {16, 1}, {183.5, 1}, {184, 0}}) {
        auto f = reinterpret_cast<t_atom_long (*)(t_object *, t_object *, t_pt, long)>(
            zgetfn(&with->b.b_ob, gensym("wantsunlockedinteraction")));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f(&with->b.b_ob, v, t_pt{50, y}, 0), wants) << y;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
