// The markup box: its text messages, click routing (outlet, listener, named
// receiver), defined elements, errors, and views: only the latest view's
// component is laid into, and never one whose view is gone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/markup_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::MarkupComponent;
using kiv::objsys::as_method;
using patcherprobe::Patchers;

// One log for all sinks, living as long as the program, so it has to be cleared before each check;
// SetUp does it once per test.
std::vector<std::string> &heard()
{
    static std::vector<std::string> log;
    return log;
}

// Gives the selector followed by the atoms as text, such as "set 1 2", or the selector alone when
// there are no atoms. The buffer that atom_gettext hands back is freed here after copying.
std::string atomsText(symbol *s, long ac, t_atom *av)
{
    std::string out = s ? s->name : "";
    char *text = nullptr;
    long size = 0;
    if (ac > 0 && atom_gettext(ac, av, &size, &text, 0) == KERNEL_ERR_NONE && text) {
        out += std::string(" ") + text;
        sysmem_freeptr(text);
    }
    return out;
}

// Records what reaches it: by its inlet, by name, or as a listener.
struct Sink {
    // Has to stay the first member, because the object system and the methods below use one
    // pointer both as t_object and as Sink.
    t_object ob;
};
// Serves both "anything" and "list", so the selector is part of the record: the numbers 1 2 3 are
// logged as "list 1 2 3".
void sink_anything(Sink *, symbol *s, long ac, t_atom *av) { heard().push_back(atomsText(s, ac, av)); }
void sink_int(Sink *, t_atom_long v) { heard().push_back("int " + std::to_string(v)); }
void sink_bang(Sink *) { heard().push_back("bang"); }
void sink_heardtext(Sink *, const char *s) { heard().push_back(std::string("text:") + s); }
void sink_heardatoms(Sink *, long ac, t_atom *av) { heard().push_back(atomsText(gensym("atoms:"), ac, av)); }

// The class is built on the first call and kept. The constructor calls back into this function,
// which works because objects are made only after that first call has returned. Registering it as
// a box class lets the patcher text below create it by name, so it must happen before the patcher
// is loaded.
t_class *sinkClass()
{
    static t_class *c = [] {
        t_class *k = class_new("mutest_sink", as_method(+[](symbol *, long, t_atom *) -> void * {
                                   return object_alloc(sinkClass());
                               }),
                               nullptr, sizeof(Sink), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(sink_anything), "anything", A_GIMME, 0);
        class_addmethod(k, as_method(sink_anything), "list", A_GIMME, 0);
        class_addmethod(k, as_method(sink_int), "int", A_LONG, 0);
        class_addmethod(k, as_method(sink_bang), "bang", 0);
        class_addmethod(k, as_method(sink_heardtext), "heardtext", A_CANT, 0);
        class_addmethod(k, as_method(sink_heardatoms), "heardatoms", A_CANT, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// A view stand-in that holds the component a box hands it.
struct FakeView {
    t_object ob;
    juce::Component *held;
};
// The view owns the component it holds: taking another one deletes the old one first, and TearDown
// deletes the last.
void fakeview_setcontained(FakeView *x, t_object *, juce::Component *c)
{
    delete x->held;
    x->held = c;
}

// Joins the captured posts into one string, which serves both for searching and as the message
// when a check fails.
std::string console(const kivtest::PostCapture &cap)
{
    std::string out;
    for (const std::string &t : cap.texts())
        out += t + "\n";
    return out;
}

class MarkupBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        markuptest::initClasses();
        sinkClass();
        // Registered once for the whole run, while the view objects made from it are new in each
        // test.
        static t_class *view = [] {
            t_class *c = class_new("mutest_view", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0, 0);
            class_addmethod(c, as_method(fakeview_setcontained), "setcontainedcomponent", A_CANT, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        viewClass = view;
        p = patchers.load(R"({"patcher":{"boxes":[
            {"box":{"kivclass":"markup","id":"m","patching_rect":[0,0,300,100],"fontname":"Arial","fontsize":12}},
            {"box":{"kivclass":"newobj","text":"mutest_sink","id":"s"}}],
            "lines":[{"patchline":{"source":["m",0],"destination":["s",0]}}]}})");
        ASSERT_NE(p, nullptr);
        box = patcherprobe::objectWithId(p, "m");
        sink = patcherprobe::objectWithId(p, "s");
        ASSERT_NE(box, nullptr);
        ASSERT_NE(sink, nullptr);
        // Cleared after loading, so that nothing sent while the patcher was built counts as heard.
        heard().clear();
    }
    void TearDown() override
    {
        // The box goes first, while the components it may still point to exist; the views and what
        // they hold follow. The named symbol is unbound last, since its receiver was freed with
        // the patcher and a later test would otherwise send to it.
        patchers.freeAll();
        for (FakeView *v : views) {
            delete v->held;
            object_free(v);
        }
        gensym("mutest_foo")->thing = nullptr;
    }
    FakeView *openView()
    {
        auto *v = static_cast<FakeView *>(object_alloc(viewClass));
        // Must be null before the box hears of the view, because handing over a component deletes
        // whatever the field points to.
        v->held = nullptr;
        views.push_back(v);
        object_method(box, gensym("newpatcherview"), v);
        if (auto *c = held(v))
            c->setSize(300, 100);
        return v;
    }
    // Null when the view holds nothing or some other kind of component, so openView checks it
    // before setting the size.
    static MarkupComponent *held(FakeView *v) { return dynamic_cast<MarkupComponent *>(v->held); }
    // Parses the arguments into atoms, as typed text would be. An empty string gives no atoms,
    // which is how the tests send a bare "set" or "append".
    void send(const char *selector, const std::string &args)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, args.c_str());
        object_method_typed(box, gensym(selector), ac, av, nullptr);
        sysmem_freeptr(av);
    }
    // Passes the whole string as one symbol, so spaces and quotes in the markup are not parsed
    // into atoms, unlike with send.
    void setText(const char *t) { object_attr_setsym(box, gensym("text"), gensym(t)); }
    std::string text()
    {
        long len = -1;
        const char *t = nullptr;
        object_method(box, gensym("getattrtext"), gensym("text"), nullptr, &len, &t);
        EXPECT_EQ(len, long(t ? strlen(t) : 0));
        return t ? t : "<none>";
    }

    Patchers patchers;
    t_class *viewClass = nullptr;
    std::vector<FakeView *> views;
    t_object *p = nullptr, *box = nullptr, *sink = nullptr;
};

TEST_F(MarkupBox, TextMessagesBuildTheText)
{
    EXPECT_EQ(text(), "");
    // Each step works on what the one before it left. Appending to empty text still adds the
    // separating space, giving " one", while prepending to empty text adds none. Without
    // arguments, append and prepend change nothing but set clears. A symbol holding a space is
    // written back in quotes.
    struct Step {
        const char *selector;
        const char *args;
        const char *text;
    } const steps[] = {
        {"append", "one", " one"},         {"set", "", ""},
        {"prepend", "head", "head"},       {"append", "tail 2", "head tail 2"},
        {"prepend", "", "head tail 2"},    {"append", "", "head tail 2"},
        {"set", "\"two words\" x", "\"two words\" x"},
    };
    for (const Step &s : steps) {
        send(s.selector, s.args);
        EXPECT_EQ(text(), s.text) << s.selector << " " << s.args;
    }
    // Takes a plain C string instead of atoms, so the markup goes in unparsed, with one space
    // before the old text.
    object_method(box, gensym("prepend2"), "<b>x</b>");
    EXPECT_EQ(text(), "<b>x</b> \"two words\" x");
    // Only &, < and > are replaced; the double quote stays as it is.
    EXPECT_STREQ(static_cast<const char *>(object_method(box, gensym("escapedtext"), "a&b<c>d\"e")),
                 "a&#0038;b&#0060;c&#0062;d\"e");
}

TEST_F(MarkupBox, ClicksReachTheOutletAListenerOrANamedReceiver)
{
    // Binds the sink to a name, so that a target starting with a semicolon can reach it without a
    // patch cord.
    gensym("mutest_foo")->thing = sink;
    // Without preservehref the target is parsed: a lone number leaves as int, several as a list, a
    // word as its own message. A listener takes the place of the outlet, but a target starting
    // with a semicolon still goes to the named receiver. An unknown name or an empty target sends
    // nothing.
    struct Case {
        bool preserve;
        bool listener;
        const char *target;
        std::vector<std::string> heard;
    } const cases[] = {
        {false, false, "doc", {"doc"}},
        {false, false, "1 2 3", {"list 1 2 3"}},
        {false, false, "5", {"int 5"}},
        {false, false, "; mutest_foo bang", {"bang"}},
        {false, false, "; mutest_foo set 1 2", {"set 1 2"}},
        {false, false, "; mutest_nobody bang", {}},
        {false, false, "", {}},
        {true, false, "a b c", {"a b c"}},
        {true, true, "a b c", {"text:a b c"}},
        {false, true, "x 1 2", {"atoms: x 1 2"}},
        {false, true, "; mutest_foo bang", {"bang"}},
    };
    for (const Case &c : cases) {
        object_attr_setchar(box, gensym("preservehref"), c.preserve ? 1 : 0);
        object_attr_setobj(box, gensym("listener"), c.listener ? sink : nullptr);
        // The message must match the form sent: a C string when the target is preserved, a count
        // and atoms otherwise. Both methods are untyped, so the wrong pair would misread its
        // arguments.
        object_attr_setsym(box, gensym("listenermessage"), gensym(c.preserve ? "heardtext" : "heardatoms"));
        heard().clear();
        object_method(box, gensym("action"), c.target);
        EXPECT_EQ(heard(), c.heard) << c.target << (c.preserve ? " preserved" : "") << (c.listener ? " listener" : "");
    }
}

TEST_F(MarkupBox, AClickOnTheShownLinkLeavesByTheOutlet)
{
    FakeView *v = openView();
    ASSERT_NE(held(v), nullptr);
    setText("<a href=\"doc\" title=\"T\">link</a>");
    kiv::HypertextComponent &h = *held(v)->getLayout();
    ASSERT_EQ(h.getNumLinks(), 1);
    // Token positions leave out the border, so 2 px are added for it and 2 more to land inside the
    // link.
    const juce::Point<int> at(2 + h.getTextLayout().tokenX(0) + 2, 2 + 2);
    h.pressAt(at);
    h.releaseAt(at);
    EXPECT_EQ(heard(), (std::vector<std::string>{"doc"}));
}

TEST_F(MarkupBox, DefinedElementsTakeEffectAtTheNextLayout)
{
    FakeView *v = openView();
    // Five arguments: no underline, and nothing read past them.
    send("define_element", "o \"object %s\" 1 0 0");
    setText("<o>metro</o>");
    kiv::HypertextComponent &h = *held(v)->getLayout();
    EXPECT_EQ(markuptest::tokens(h), "metro/0000ff");
    EXPECT_EQ(markuptest::links(h), "[object metro||0-0]");
    // Defining a name again replaces it, including the colour and the target, in which %s stands
    // for the element's text. The text is then set again to bring on a layout with the new
    // definition.
    send("define_element", "o \"see %s\" 1 1 0 1 #00ff00");
    setText("<o>metro</o>");
    EXPECT_EQ(markuptest::tokens(h), "metro/bu/00ff00");
    EXPECT_EQ(markuptest::links(h), "[see metro||0-0]");
    send("undefine_element", "o");
    // Removing a name that was never defined must pass without harm to the others. Once "o" itself
    // is gone, its text is kept but drawn plain.
    send("undefine_element", "never");
    setText("<o>metro</o>");
    EXPECT_EQ(markuptest::tokens(h), "metro/000000");

    kivtest::PostCapture cap;
    // Four arguments are one too few; the first definition above shows that five are enough.
    send("define_element", "o \"x %s\" 1 0");
    EXPECT_NE(console(cap).find("not enough arguments for define_element"), std::string::npos) << console(cap);
}

TEST_F(MarkupBox, AParseErrorIsPostedAndEarlierPiecesStay)
{
    FakeView *v = openView();
    kivtest::PostCapture cap;
    object_attr_setsym(box, gensym("text"), gensym("<b>kept</b> & lost"));
    EXPECT_NE(console(cap).find("parsing error at line 1: "), std::string::npos) << console(cap);
    // The posted text is the one that was parsed, wrapped in an outer element. The bare & stops
    // the parser, so "kept" is laid out and what follows is not.
    EXPECT_NE(console(cap).find("text: <foo><b>kept</b> & lost</foo>"), std::string::npos) << console(cap);
    EXPECT_EQ(markuptest::tokens(*held(v)->getLayout()), "kept/b/000000");
}

TEST_F(MarkupBox, OnlyTheLatestLiveViewIsLaidInto)
{
    FakeView *first = openView();
    FakeView *second = openView();
    send("set", "one");
    EXPECT_EQ(markuptest::tokens(*held(first)->getLayout()), "");
    EXPECT_EQ(markuptest::tokens(*held(second)->getLayout()), "one/000000");

    // Once its view is freed, the component is never laid into again, even
    // while it still exists.
    object_method(box, gensym("freepatcherview"), second);
    send("set", "two");
    EXPECT_EQ(markuptest::tokens(*held(second)->getLayout()), "one/000000");
    // Announcing the same view again makes the box hand over a new component, which replaces the
    // old one and shows the current text at once.
    object_method(box, gensym("newpatcherview"), second);
    EXPECT_EQ(markuptest::tokens(*held(second)->getLayout()), "two/000000");

    // A view that deletes its component without telling the box first.
    delete second->held;
    second->held = nullptr;
    // Each call from here on asks for a layout while the view holds no component, so the box must
    // notice that and still keep its text.
    send("set", "three");
    object_attr_setlong(box, gensym("justification"), 1);
    object_attr_setlong(box, gensym("border"), 4);
    object_method(box, gensym("__test"));
    EXPECT_EQ(text(), "three");
}

TEST_F(MarkupBox, LookAttributesLayTheTextOutAgain)
{
    FakeView *v = openView();
    // The reference is used to the end of the test: attribute changes lay out again in the same
    // component. The text is set only once, so each later difference comes from the attribute
    // alone.
    kiv::HypertextComponent &h = *held(v)->getLayout();
    setText("plain <a href=\"x\">link</a>");
    EXPECT_EQ(markuptest::tokens(h), "plain/000000 _ link/u/0000ff");
    object_attr_setchar(box, gensym("linkbold"), 1);
    object_attr_setchar(box, gensym("linkunderline"), 0);
    EXPECT_EQ(markuptest::tokens(h), "plain/000000 _ link/b/0000ff");
    t_atom red[4];
    // Red and alpha are 1, green and blue 0, which the token list shows as ff0000.
    for (int i = 0; i < 4; ++i)
        atom_setfloat(red + i, i == 0 || i == 3 ? 1. : 0.);
    object_attr_setvalueof(box, gensym("linkcolor"), 4, red);
    EXPECT_EQ(markuptest::tokens(h), "plain/000000 _ link/b/ff0000");
    object_attr_setlong(box, gensym("justification"), 2);
    EXPECT_TRUE(h.getJustification().testFlags(juce::Justification::right));
    object_attr_setfloat(box, gensym("fontsize"), 20.);
    EXPECT_EQ(h.getTextLayout().getToken(0).height,
              juce::roundToInt(jfont_make_juce_font("Arial", false, false, 20).getHeight()));
}

} // namespace

} // namespace KIV_TEST_UNIT
