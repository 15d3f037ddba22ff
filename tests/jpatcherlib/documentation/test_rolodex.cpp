// The "rolodex" box and its index strip: which tab the pointer selects, what
// observers hear, how the strip paints, and what the box does without a view.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/RolodexComponent.h"
#include "kiv/docboxes.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::RolodexComponent;

class Rolodex : public docbox::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        rolodex_initclass();
    }
    t_object *make(const char *attrs = "")
    {
        return newobject_sprintf(p, "@kivclass rolodex %s", attrs);
    }
    // A box shown in a view 280 pixels high: tabs of 10 pixels.
    RolodexComponent *shown(t_object *x, t_object *&view)
    {
        view = newView();
        object_method(x, gensym("newpatcherview"), view);
        auto *c = held<RolodexComponent>(view);
        if (c)
            c->setSize(40, 280);
        return c;
    }
};

TEST_F(Rolodex, NeedsABoxDictionaryAndStartsAtTheFirstTab)
{
    EXPECT_EQ(object_new_typed(CLASS_BOX, gensym("rolodex"), 0, nullptr), nullptr);
    t_object *x = make("@selectedtab 7");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(jbox_get_object(x), x);
    EXPECT_EQ(object_attr_getlong(x, gensym("selectedtab")), 7);
    t_rect r{};
    jbox_get_patching_rect(x, &r);
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 100);
    // A stored number does not move the strip.
    t_object *v = nullptr;
    RolodexComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getSelectedTab(), 0);
    EXPECT_FLOAT_EQ(c->getTabHeight(), 10.0f);
    freeView(v);
}

TEST_F(Rolodex, PointerAndNumbersSelectTabsReportedOnce)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    observe(x);
    t_object *v = nullptr;
    RolodexComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    using Step = std::function<void()>;
    auto down = [c](float y) { return Step([c, y] { c->mouseDown(docbox::mouseAt(c, 20, y)); }); };
    auto drag = [c](float y) { return Step([c, y] { c->mouseDrag(docbox::mouseAt(c, 20, y)); }); };
    auto up = [c](float y) { return Step([c, y] { c->mouseUp(docbox::mouseAt(c, 20, y)); }); };
    auto number = [x](long n) { return Step([x, n] { object_method_long(x, gensym("int"), n, nullptr); }); };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<std::string> heard;
        int selected;
    };
    const Case cases[] = {
        {"a click at y 15 selects A", {down(15), up(15)}, {"attr selectedtab 1"}, 1},
        {"a click at y 9 selects *", {down(9), up(9)}, {"attr selectedtab 0"}, 0},
        {"the selected tab again: nothing", {down(5), up(5)}, {}, 0},
        {"A dragged to D: each once",
         {down(15), drag(18), drag(25), drag(31), drag(39), drag(45), up(45)},
         {"attr selectedtab 1", "attr selectedtab 2", "attr selectedtab 3", "attr selectedtab 4"}, 4},
        {"above the strip: no bound", {drag(-1), drag(-12), up(-12)}, {"attr selectedtab -1", "attr selectedtab -2"}, -2},
        {"int 26 selects Z", {number(26)}, {"attr selectedtab 26"}, 26},
        {"int of the selected tab: nothing", {number(26)}, {}, 26},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        heard.clear();
        for (const auto &s : k.steps)
            s();
        EXPECT_EQ(heard, k.heard);
        EXPECT_EQ(c->getSelectedTab(), k.selected);
        EXPECT_EQ(object_attr_getlong(x, gensym("selectedtab")), k.selected);
    }
    freeView(v);
}

TEST_F(Rolodex, PaintsTheRaisedTabAndLettersByPointer)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    t_object *v = nullptr;
    RolodexComponent *c = shown(x, v);
    ASSERT_NE(c, nullptr);
    object_method_long(x, gensym("int"), 3, nullptr); // "C", y 30 to 40
    // The brightest and darkest green of a band of rows, over the letters'
    // column (the letters are drawn smoothed: only their cores reach the ink).
    auto extreme = [](const juce::Image &img, int y0, int y1, bool brightest) {
        int best = brightest ? 0 : 255;
        for (int y = y0; y < y1; ++y)
            for (int px = 2; px < 12; ++px) {
                const int g = img.getPixelAt(px, y).getGreen();
                best = brightest ? std::max(best, g) : std::min(best, g);
            }
        return best;
    };

    juce::Image img = docbox::picture(*c);
    // The raised tab fills the selected row; its gradient darkens to the right.
    const juce::Colour left = img.getPixelAt(16, 35), right = img.getPixelAt(38, 35);
    EXPECT_GT(left.getBrightness(), right.getBrightness());
    EXPECT_GE(left.getGreen(), 163);
    EXPECT_EQ(img.getPixelAt(30, 25), juce::Colours::black); // "B"'s row beyond its letter: nothing
    EXPECT_LE(extreme(img, 30, 40, false), 60);              // dark letter on the tab
    EXPECT_GE(extreme(img, 20, 30, true), 140);              // grey letters elsewhere
    EXPECT_LE(std::max(extreme(img, 0, 30, true), extreme(img, 40, 280, true)), 180);

    c->mouseEnter(docbox::mouseAt(c, 20, 100));
    EXPECT_TRUE(c->isMouseOverStrip());
    img = docbox::picture(*c);
    EXPECT_GE(extreme(img, 20, 30, true), 240); // white while the pointer is over
    EXPECT_LE(extreme(img, 30, 40, false), 60);
    c->mouseExit(docbox::mouseAt(c, 60, 100));
    img = docbox::picture(*c);
    EXPECT_LE(std::max(extreme(img, 0, 30, true), extreme(img, 40, 280, true)), 180);

    // Out of range: no tab raised.
    object_method_long(x, gensym("int"), 40, nullptr);
    img = docbox::picture(*c);
    EXPECT_EQ(img.getPixelAt(38, 35), juce::Colours::black);
    EXPECT_GE(extreme(img, 30, 40, true), 140);
    freeView(v);
}

// A view letting go of its component: the box no longer reaches it, and a
// number chosen meanwhile is the next view's first selection.
TEST_F(Rolodex, ForgetsAFreedViewAndKeepsANumberForTheNext)
{
    t_object *x = make();
    ASSERT_NE(x, nullptr);
    observe(x);
    t_object *v1 = nullptr;
    RolodexComponent *c1 = shown(x, v1);
    ASSERT_NE(c1, nullptr);
    object_method(x, gensym("freepatcherview"), v1);
    object_method_long(x, gensym("int"), 5, nullptr);
    EXPECT_EQ(c1->getSelectedTab(), 0);
    EXPECT_TRUE(heard.empty());
    // Its component no longer reports to the box either.
    c1->mouseDown(docbox::mouseAt(c1, 20, 95));
    EXPECT_TRUE(heard.empty());
    freeView(v1);

    object_method_long(x, gensym("int"), 6, nullptr);
    t_object *v2 = nullptr;
    RolodexComponent *c2 = shown(x, v2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->getSelectedTab(), 6);
    EXPECT_EQ(heard, std::vector<std::string>{"attr selectedtab 6"});
    // Another view's freeing leaves this one alone.
    t_object *other = newView();
    object_method(x, gensym("freepatcherview"), other);
    object_method_long(x, gensym("int"), 7, nullptr);
    EXPECT_EQ(c2->getSelectedTab(), 7);
    freeView(other);
    // The box going first leaves the component usable.
    object_free(x);
    c2->mouseDown(docbox::mouseAt(c2, 20, 15));
    EXPECT_EQ(c2->getSelectedTab(), 1);
    freeView(v2);
}

} // namespace

} // namespace KIV_TEST_UNIT
