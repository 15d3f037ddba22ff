// Popup menus without a display: building, styling, the size estimate and
// the answers of showing where nothing can be shown.
#include <gtest/gtest.h>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/kivobject.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

struct PopupMenuStyle : ::testing::Test {
    // Runs once before the first test of the suite. The order matters: the preference can be set
    // only when the kiv object exists.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        ASSERT_NE(m_obj_init(), nullptr); // the preferences live on the kiv object
        // Fixes the font name, so the typeface checked below does not depend on the preferences of
        // the machine.
        preferences_setsym("system_fontname", gensym("Liberation Sans"));
    }
};

// The expected colours go from fractions to eight-bit channels by one JUCE conversion, so both
// sides of a comparison are rounded colours.
juce::Colour rgb(double r, double g, double b) { return juce::Colour::fromFloatRGBA(float(r), float(g), float(b), 1); }

TEST_F(PopupMenuStyle, UndefinedStyleWarnsAndLeavesTheMenuUnstyled)
{
    t_jpopupmenu *m = jpopupmenu_create();
    // Starts after the menu is made, so the line counts below cover the styling calls alone.
    kivtest::PostCapture posts;
    jpopupmenu_setstandardstyle(m, 2, 0, 0);
    ASSERT_EQ(posts.lines().size(), 1u);
    EXPECT_EQ(posts.lines()[0].kind, POSTKIND_WARNING);
    EXPECT_EQ(posts.lines()[0].text, "no menu style 2 defined");
    // A rejected style must not leave a look and feel behind; the pointer stays null as for a new
    // menu.
    EXPECT_EQ(m->look, nullptr);

    juce::PopupMenu bare;
    // The variant for a plain juce::PopupMenu warns in the same way. The capture still holds the
    // first line, so the new one is at index 1.
    jpopupmenu_setstandardstyle_forjucemenu(&bare, 7, nullptr, 0);
    ASSERT_EQ(posts.lines().size(), 2u);
    EXPECT_EQ(posts.lines()[1].text, "no menu style 7 defined");
    jpopupmenu_destroy(m);
}

TEST_F(PopupMenuStyle, DarkStyleColoursFontAndPadding)
{
    // The first two fields are passed to the call and the other three are expected back.
    struct Case {
        long padding;
        double fontsize;
        double points;
        double factor;
        int margin;
    };
    kiv::KivLookAndFeel plain;
    // Zero means the default: font size 0 gives 10.5 points, and padding 0 keeps the item height
    // factor and margin of an unstyled KivLookAndFeel. The second row sets both, and padding 8
    // comes back as margin 8.
    for (const Case &k : {Case{0, 0, 10.5, plain.menuItemHeightFactor, plain.menuItemMargin},
                          Case{8, 14, 14, 1.4, 8}}) {
        SCOPED_TRACE(k.padding);
        t_jpopupmenu *m = jpopupmenu_create();
        jpopupmenu_setstandardstyle(m, 1, k.padding, k.fontsize);
        ASSERT_NE(m->look, nullptr);
        // Refers to an object that the menu owns, so it must not be used after jpopupmenu_destroy.
        const kiv::JPopupMenuLookAndFeel &look = *m->look;
        EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), rgb(0.3, 0.3, 0.3));
        EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId), rgb(0.88, 0.88, 0.88));
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), rgb(0.4, 0.4, 0.4));
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), rgb(1, 1, 1));
        EXPECT_TRUE(look.font.isBold());
        EXPECT_FALSE(look.font.isItalic());
        // The height the drawing interface gives a bold font of that size.
        t_jfont *same = jfont_create("Liberation Sans", 0, 1, k.points);
        EXPECT_FLOAT_EQ(look.font.getHeight(), jfont_get_juce_font(same)->getHeight());
        jfont_destroy(same);
        EXPECT_EQ(look.font.getTypefaceName(), "Liberation Sans");
        EXPECT_DOUBLE_EQ(look.menuItemHeightFactor, k.factor);
        EXPECT_EQ(look.menuItemMargin, k.margin);
        jpopupmenu_destroy(m);
    }
}

TEST_F(PopupMenuStyle, LookAndFeelMadeByStylingAndFreedWithTheMenu)
{
    t_jpopupmenu *never = jpopupmenu_create();
    jpopupmenu_additem(never, 1, "a", nullptr, 0, 0, nullptr);
    // Adding items alone creates no look and feel.
    EXPECT_EQ(never->look, nullptr);
    jpopupmenu_destroy(never);
    // Destroying a null menu is allowed and does nothing.
    jpopupmenu_destroy(nullptr);

    t_jpopupmenu *m = jpopupmenu_create();
    t_jfont *font = jfont_create("Liberation Serif", 1, 0, 17);
    jpopupmenu_setfont(m, font);
    // Read now, because the font is gone after the next line.
    const float height = jfont_get_juce_font(font)->getHeight();
    jfont_destroy(font); // the menu keeps its own copy
    ASSERT_NE(m->look, nullptr);
    EXPECT_EQ(m->look->getPopupMenuFont().getTypefaceName(), "Liberation Serif");
    EXPECT_TRUE(m->look->getPopupMenuFont().isItalic());
    EXPECT_FLOAT_EQ(m->look->getPopupMenuFont().getHeight(), height);
    // A weak reference becomes null when its target is deleted, so the release can be checked
    // without touching freed memory.
    juce::WeakReference<juce::LookAndFeel> look(m->look.get());
    jpopupmenu_destroy(m);
    EXPECT_EQ(look.get(), nullptr);
}

TEST_F(PopupMenuStyle, SubmenusAreCopiesAndEmptyOrUnshownMenusAnswerZero)
{
    t_jpopupmenu *sub = jpopupmenu_create();
    jpopupmenu_additem(sub, 5, "inner", nullptr, 1, 0, nullptr);
    t_jpopupmenu *m = jpopupmenu_create();
    EXPECT_EQ(jpopupmenu_popup(m, t_pt{10, 10}, 0), 0); // empty
    jpopupmenu_addheader(m, "head");
    jpopupmenu_additem(m, 1, "one", nullptr, 0, 1, nullptr);
    jpopupmenu_addseperator(m);
    jpopupmenu_addsubmenu(m, "more", sub, 0);
    // The submenu goes before its parent is walked, so finding "inner" below shows that the parent
    // holds a copy.
    jpopupmenu_destroy(sub);
    std::vector<std::string> seen;
    // The true argument makes the iterator enter submenus, which is why "inner" follows "more" in
    // the same list.
    for (juce::PopupMenu::MenuItemIterator it(*jpopupmenu_getjucemenu(m), true); it.next();) {
        const auto &item = it.getItem();
        // Each item becomes its text plus its flags. "one" was added unchecked and disabled and
        // gives "one off"; "inner", checked and enabled, gives "inner on"; a separator has no text
        // and leaves "-".
        seen.push_back(item.text.toStdString() + (item.isEnabled ? "" : " off") + (item.isTicked ? " on" : "") +
                       (item.isSectionHeader ? " head" : "") + (item.isSeparator ? "-" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"head head", "one off", "-", "more", "inner on"}));
    // Nothing can be shown without a display.
    EXPECT_EQ(jpopupmenu_popup(m, t_pt{10, 10}, 1), 0);
    // Clearing removes the items but not the menu, which still has to be destroyed.
    jpopupmenu_clear(m);
    EXPECT_EQ(jpopupmenu_getjucemenu(m)->getNumItems(), 0);
    jpopupmenu_destroy(m);
}

TEST_F(PopupMenuStyle, SizeEstimateGrowsWithItemsAndHeaders)
{
    t_jpopupmenu *m = jpopupmenu_create();
    jpopupmenu_setstandardstyle(m, 1, 0, 0);
    int w0 = 0, h0 = 0;
    // The size of the empty menu is the baseline, so any fixed border cancels out in the
    // differences.
    jpopupmenu_estimatesize(m, &w0, &h0);
    jpopupmenu_additem(m, 1, "short", nullptr, 0, 0, nullptr);
    int w1 = 0, h1 = 0;
    jpopupmenu_estimatesize(m, &w1, &h1);
    int iw = 0, ih = 0;
    // Asks the menu's own look and feel, which exists because a style was set above; the estimate
    // must grow by exactly this item size.
    m->look->getIdealPopupMenuItemSize("short", false, 0, iw, ih);
    EXPECT_EQ(w1 - w0, iw);
    EXPECT_EQ(h1 - h0, ih);
    jpopupmenu_additem(m, 2, "a much longer item text", nullptr, 0, 0, nullptr);
    int w2 = 0, h2 = 0;
    jpopupmenu_estimatesize(m, &w2, &h2);
    // The longer text widens the menu, while each plain item adds the same height whatever its
    // text.
    EXPECT_GT(w2, w1);
    EXPECT_EQ(h2 - h1, ih);
    jpopupmenu_addheader(m, "h");
    int w3 = 0, h3 = 0;
    jpopupmenu_estimatesize(m, &w3, &h3);
    EXPECT_GT(h3 - h2, ih); // headers stand half again as high
    jpopupmenu_destroy(m);
}

} // namespace

} // namespace KIV_TEST_UNIT
