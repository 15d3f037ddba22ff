// The "details" box: default and named modes, its action buttons and what
// they tell observers, where the description may draw, and what the box
// does without a view.
#include <string>
#include <vector>

#include "jpatcherlib/documentation/DetailsComponent.h"
#include "kiv/docboxes.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::DetailsComponent;
using R = juce::Rectangle<int>;

// Distinct colours let a single pixel tell the modes apart: white is the normal background and
// blue the default-mode one. make() puts these ahead of a test's own attributes, and a test that
// repeats one, such as @defaultbgcolor, counts on the later value winning.
constexpr const char *kColours = "@bgcolor 1 1 1 1 @defaultbgcolor 0 0 1 1 @titlecolor 1 0 0 1 "
                                 "@defaulttitlecolor 0 1 0 1 @textcolor 0 0 0 1 @linkcolor 0 0 1 1";

class Details : public docbox::Fixture {
protected:
    // The base set-up goes first, since it readies the patcher model and loads p, which make()
    // needs. A failed assertion there returns only from the base method, so the class is still
    // registered afterwards.
    void SetUp() override
    {
        Fixture::SetUp();
        details_initclass();
    }
    // The attributes go in as a %s argument, so a percent sign in them is not read as a format.
    t_object *make(const char *attrs = "")
    {
        return newobject_sprintf(p, "@kivclass details %s %s", kColours, attrs);
    }
    // Asks the box for its component, which reaches the new view through setcontainedcomponent.
    // The result is null when nothing of this type was handed over, yet view is set either way.
    // The view owns the component, so the caller ends with freeView(view) and must not use the
    // result after that. The size is set here because painting and the button positions depend on
    // it.
    DetailsComponent *shown(t_object *x, t_object *&view, int w = 300, int h = 200)
    {
        view = newView();
        object_method(x, gensym("newpatcherview"), view);
        auto *c = held<DetailsComponent>(view);
        if (c)
            c->setSize(w, h);
        return c;
    }
    // An empty list sends show with no arguments, which differs from sending one empty symbol; the
    // tests use both.
    static void show(t_object *x, std::vector<const char *> args)
    {
        std::vector<t_atom> av(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            atom_setsym(&av[i], gensym(args[i]));
        object_method_typed(x, gensym("show"), long(av.size()), av.data(), nullptr);
    }
    // A null symbol reads as "(none)", so it can't pass for the empty name.
    static std::string name(t_object *x)
    {
        symbol *s = nullptr;
        object_method(x, gensym("getname"), &s);
        return s ? s->name : "(none)";
    }
    // The title's text, its bold tokens in brackets.
    static std::string titleText(const DetailsComponent *c)
    {
        std::string t;
        // The title layout is null until the first show, so the check makes the text empty instead
        // of reading through null.
        for (int i = 0; c->getTitleLayout() && i < c->getTitleLayout()->getTokenCount(); ++i) {
            const auto &token = c->getTitleLayout()->getToken(i);
            const std::string text = token.text.toStdString();
            t += token.font.isBold() ? "[" + text + "]" : text;
        }
        return t;
    }
};

TEST_F(Details, NeedsABoxDictionary)
{
    EXPECT_EQ(object_new_typed(CLASS_BOX, gensym("details"), 0, nullptr), nullptr);
    t_object *x = newobject_sprintf(p, "@kivclass details");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(jbox_get_object(x), x);
    t_rect r{};
    jbox_get_patching_rect(x, &r);
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 100);
    // Starting from -1, which no colour component has, shows that the zeros were written by the
    // call.
    double c[4] = {-1, -1, -1, -1};
    EXPECT_EQ(object_attr_getdouble_array(x, gensym("bgcolor"), 4, c), 4);
    EXPECT_EQ(std::vector<double>(c, c + 4), std::vector<double>(4, 0.0));
    // A box that was never shown anything answers with the empty symbol, not with null.
    EXPECT_EQ(name(x), "");
}

TEST_F(Details, DefaultAndNamedModes)
{
    t_object *x = make("@deftitle Objects @defdigest \"all of them\" @defdesc \"Pick one.\" "
                       "@button1 makeone \"New Object\" @button2 help Help @button3 only-one");
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    DetailsComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    // Before the first show: the normal background, the top line, no title.
    juce::Image img = docbox::picture(*c);
    EXPECT_EQ(img.getPixelAt(150, 100), juce::Colours::white);
    EXPECT_LT(img.getPixelAt(150, 0).getBrightness(), 0.6f); // the top line, half on the first row
    EXPECT_EQ(c->getTitleLayout(), nullptr);

    struct Case {
        const char *what;
        std::vector<const char *> args;
        bool defaults;
        std::string title;
        std::string description;
        juce::Colour background;
    };
    // The order matters, as one box goes through all three: the last case has to leave the named
    // mode, dropping the "metro" title and hiding the buttons again.
    const Case cases[] = {
        {"no name: the defaults", {}, true, "[Objects] - all of them", "Pick one.", juce::Colours::blue},
        {"a name and a role", {"metro", "object"}, false, "[metro]", "", juce::Colours::white},
        {"the empty name: the defaults again", {""}, true, "[Objects] - all of them", "Pick one.",
         juce::Colours::blue},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        show(x, k.args);
        EXPECT_EQ(c->isDefaultMode(), k.defaults);
        EXPECT_EQ(titleText(c), k.title);
        EXPECT_EQ(c->getDescription().toStdString(), k.description);
        EXPECT_EQ(name(x), k.args.empty() ? "" : k.args[0]);
        img = docbox::picture(*c);
        // This point lies to the right of the short title and description, so it holds plain
        // background.
        EXPECT_EQ(img.getPixelAt(250, 100), k.background);
        // Two buttons made; the one-valued attribute gives none. Shown by name only.
        for (int i = 0; i < 2; ++i)
            ASSERT_NE(c->getActionButton(i), nullptr);
        EXPECT_EQ(c->getActionButton(2), nullptr);
        EXPECT_EQ(c->getActionButton(0)->isVisible(), !k.defaults);
    }
    show(x, {"metro"});
    const juce::Font link("Arial", 13.0f, juce::Font::underlined);
    // Each button is as wide as its underlined text plus 5 pixels.
    const int w1 = link.getStringWidth("New Object") + 5, w2 = link.getStringWidth("Help") + 5;
    // The row starts 25 pixels above the bottom edge: 200 - 25 = 175, and a height of 20 leaves 5
    // below. The second button follows the first after a gap of 10, so a first width of 70 would
    // put it at x = 85.
    EXPECT_EQ(c->getActionButton(0)->getBounds(), R(5, 175, w1, 20));
    EXPECT_EQ(c->getActionButton(1)->getBounds(), R(5 + w1 + 10, 175, w2, 20));
    EXPECT_EQ(c->getActionButton(0)->findColour(juce::HyperlinkButton::textColourId), juce::Colours::blue);
    freeView(v);
}

TEST_F(Details, AButtonTellsObserversItsAction)
{
    t_object *x = make("@button1 makeone \"New Object\" @button2 \"\" Nothing");
    ASSERT_NE(x, nullptr);
    // Attached before the view is made and the name shown, so the exact comparison of heard below
    // also proves that neither step notifies.
    observe(x);
    t_object *v = nullptr;
    DetailsComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    show(x, {"metro"});
    ASSERT_NE(c->getActionButton(0), nullptr);
    EXPECT_EQ(c->getActionButton(1), nullptr); // an empty action gives no button
    // triggerClick only posts the click as a message; without the pump the observer would not have
    // heard it yet.
    c->getActionButton(0)->triggerClick();
    docbox::pump();
    EXPECT_EQ(heard, std::vector<std::string>{"action makeone"});
    // A later change of the attribute leaves the made button as it is.
    t_atom av[2];
    atom_setsym(av, gensym("other"));
    atom_setsym(av + 1, gensym("Other"));
    // Done after heard was compared, because the observer logs attribute changes too.
    object_attr_setvalueof(x, gensym("button1"), 2, av);
    show(x, {"line"});
    EXPECT_EQ(c->getActionButton(0)->getButtonText(), "New Object");
    freeView(v);
}

TEST_F(Details, ALongDescriptionStaysAboveTheButtons)
{
    std::string words;
    for (int i = 0; i < 200; ++i)
        words += "wordy ";
    // A white default background under red text makes each pixel that isn't white count as ink.
    // The 1200 characters are far more than a 200 by 150 box can hold.
    t_object *x = make(("@defdesc \"" + words + "\" @textcolor 1 0 0 1 @defaultbgcolor 1 1 1 1").c_str());
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    DetailsComponent *c = shown(x, v, 200, 150);
    ASSERT_NE(c, nullptr);
    // Showing no name enters default mode, which draws the long text, and makes the title layout
    // whose height is read below.
    show(x, {});
    const juce::Image img = docbox::picture(*c);
    const int th = c->getTitleLayout()->getHeight();
    // Counts the pixels that aren't white, leaving out column x1 and row y1, so neighbouring areas
    // don't overlap.
    auto inked = [&img](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int px = x0; px < x1; ++px)
                n += img.getPixelAt(px, y) != juce::Colours::white ? 1 : 0;
        return n;
    };
    // The text area ends at x = 200 - 5 = 195 and y = 150 - 25 = 125, where the button strip
    // begins. Starting 20 pixels below the title's height keeps the title out of the count, and
    // the threshold of 100 rules out a few stray pixels.
    EXPECT_GT(inked(5, th + 20, 195, 125), 100); // wrapped lines fill the area
    EXPECT_EQ(inked(0, 125, 200, 150), 0);       // nothing where the buttons sit
    // Starts at row 1 because the line along the top edge inks row 0 across the margin.
    EXPECT_EQ(inked(195, 1, 200, 150), 0);       // nor in the right margin
    freeView(v);
}

// A view letting go of its component: the box no longer reaches it; what it
// is shown meanwhile is kept, answered and handed to the next view.
TEST_F(Details, ForgetsAFreedViewAndKeepsTheNameForTheNext)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    show(x, {"before"}); // no view yet
    EXPECT_EQ(name(x), "before");
    t_object *v1 = nullptr;
    DetailsComponent *c1 = shown(x, v1);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(titleText(c1), "[before]");
    // Only the box's link is cut here: v1 still owns c1, so c1 can be examined until freeView.
    object_method(x, gensym("freepatcherview"), v1);
    show(x, {"metro"});
    EXPECT_EQ(titleText(c1), "[before]");
    EXPECT_EQ(name(x), "metro");
    docbox::picture(*c1); // paints without reaching the box
    freeView(v1);

    t_object *v2 = nullptr;
    DetailsComponent *c2 = shown(x, v2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(titleText(c2), "[metro]");
    EXPECT_EQ(name(x), "metro");
    // This time the box goes first, with no freepatcherview call. The component belongs to v2 and
    // has to paint without its box.
    object_free(x);
    docbox::picture(*c2);
    freeView(v2);
}

} // namespace

} // namespace KIV_TEST_UNIT
