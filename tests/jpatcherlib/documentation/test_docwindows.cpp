// What the sidebar and the hover help compose from names and descriptions:
// escaped markup, document and help file names (unsafe names find nothing),
// descriptions without their tags, the tab menu's record texts, and the
// "Times New Roman bold italic" face of the popup's "i".
#include <string>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "jpatcherlib/documentation/refbarwindow_internal.h"
#include "jpatcherlib/documentation/tabmenu_internal.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/docwindows.h"
#include "kiv/jgraphics.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::docwin::docFileName;
using kiv::docwin::escapeMarkup;
using kiv::docwin::operatorFileWord;
using kiv::docwin::stripTags;

symbol *S(const char *s) { return gensym(s); }

TEST(DocMarkup, InsertedTextsCannotAddElementsOrLinks)
{
    struct Case {
        const char *in, *out;
    };
    for (const Case c : {Case{"metro", "metro"}, Case{"a&b<c>.kivpat", "a&amp;b&lt;c&gt;.kivpat"},
                         Case{"<a href=\"; kiv quit\">x</a>", "&lt;a href=&quot;; kiv quit&quot;&gt;x&lt;/a&gt;"},
                         Case{"", ""}})
        EXPECT_EQ(escapeMarkup(c.in), c.out) << c.in;
    // Composed in strings: a long name keeps its last entity whole.
    const std::string name(600, '&');
    const std::string escaped = escapeMarkup(name);
    // Each "&" becomes the five characters of "&amp;", so 600 of them give 3,000. A fixed buffer
    // could have cut the text in the middle of an entity.
    EXPECT_EQ(escaped.size(), 600u * 5);
    EXPECT_EQ(escaped.substr(escaped.size() - 5), "&amp;");
}

TEST(DocNames, UnsafeNamesFindNothing)
{
    struct Case {
        const char *type, *name, *file;
    };
    // The type picks the suffix: "intro" as a tutorial becomes intro.kivtut.xml, while another
    // type keeps the name as it is. A name with a slash, or "..", gives an empty file name, so a
    // link cannot lead out of the documentation folders.
    for (const Case c : {Case{"tutorial", "intro", "intro.kivtut.xml"}, Case{"vignette", "zun", "zun.kivvig.xml"},
                         Case{"other", "page.html", "page.html"}, Case{"tutorial", "../secret", ""},
                         Case{"vignette", "a/b", ""}, Case{"tutorial", "..", ""}})
        EXPECT_EQ(docFileName(S(c.type), S(c.name)), c.file) << c.name;
    EXPECT_EQ(docFileName(S("tutorial"), S(std::string(MAX_PATH_CHARS, 'x').c_str())), "") << "too long";
    // The length is passed because a string built from the literal alone would end at the zero
    // byte. The check must see all five bytes and refuse the name, not accept "ab".
    const std::string withNul("ab\0cd", 5);
    EXPECT_EQ(docname_issafe(withNul.data(), withNul.size(), 64), 0);
    EXPECT_EQ(docname_issafe("NS-lte.kivhelp", 14, 64), 1);
    // An empty name is refused as well, so callers need no test of their own for it.
    EXPECT_EQ(docname_issafe("", 0, 64), 0);
}

TEST(DocNames, LinksNeedTypeAndName)
{
    // The list is read as pairs of key and value. The count passed with it, 2 and then 3, decides
    // how much is looked at; the atoms after it are not set.
    t_atom av[4];
    atom_setsym(av, S("name"));
    atom_setsym(av + 1, S("intro"));
    EXPECT_EQ(refbarwindow_showdoc(nullptr, 2, av), 0) << "a name alone opens nothing";
    atom_setsym(av + 2, S("type"));
    EXPECT_EQ(refbarwindow_showdoc(nullptr, 3, av), 0) << "a key without its value is no pair";
}

// Operators such as "/" or "<" are poor or impossible file names, so their help files use words. A
// name that is no operator, like "abs", comes back unchanged.
TEST(HoverHelp, OperatorsMapToFileWords)
{
    struct Case {
        const char *op, *word;
    };
    for (const Case c : {Case{"+", "plus"}, Case{"-", "minus"}, Case{"*", "times"}, Case{"/", "div"},
                         Case{"%", "mod"}, Case{">", "gt"}, Case{"<", "lt"}, Case{"==", "eq"}, Case{"!=", "noteq"},
                         Case{"<=", "lte"}, Case{">=", "gte"}, Case{"abs", "abs"}})
        EXPECT_EQ(operatorFileWord(S(c.op)), c.word) << c.op;
}

TEST(HoverHelp, DescriptionsLoseTheirTags)
{
    struct Case {
        const char *in;
        bool ok;
        const char *out;
    };
    // Tags vanish, a run of white space becomes one space, double quotes become single ones and
    // entities are decoded. The result is false both for text that does not parse, like an
    // unclosed tag, and for markup that holds no text, like "<br/>".
    for (const Case c : {Case{"<p>Is <b>less</b> or\n\t equal</p>", true, "Is less or equal"},
                         Case{"plain \"quoted\" text", true, "plain 'quoted' text"},
                         Case{"<b>unclosed", false, ""}, Case{"<br/>", false, ""},
                         Case{"a &lt; b", true, "a < b"},
                         // Not UTF-8: shown as it is, never measured by its lead bytes.
                         Case{"<p>bs\x02I<\xe0" "a><&<b", false, ""}}) {
        std::string out;
        EXPECT_EQ(stripTags(c.in, out), c.ok) << c.in;
        // After a failure the output is not compared, so callers must look at the result before
        // they use it.
        if (c.ok)
            EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(HoverHelp, DescriptionsNestedAsDeepAsAPageMakesThemLoseTheirTagsToo)
{
    // With 100,000 levels, a walk that calls itself once per level could run out of stack. The
    // tags are balanced, so the text has to be accepted and reduced to its single "x".
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<b>";
    deep += "x";
    for (int i = 0; i < 100000; ++i)
        deep += "</b>";
    std::string out;
    EXPECT_TRUE(stripTags(deep, out));
    EXPECT_EQ(out, "x");
}

TEST(HoverHelp, ThePopupsMarkupIsEscapedAndWhole)
{
    // The name is escaped and the description loses its tags before the two are joined, so the
    // markup in the result is the popup's own.
    EXPECT_EQ(kiv::docwin::helpoverMarkup("<=", "<p>Is <b>less</b> or equal</p>"),
              "<a href=\"doc\" title=\"Open Operator Documentation\">&lt;=</a><br />Is less or equal<br />");
    // The bare "<" and "&" keep this from being read as markup. The text is therefore escaped
    // whole, and its double quotes become entities instead of the single quotes that stripped text
    // gets.
    EXPECT_EQ(kiv::docwin::helpoverMarkup("x", "a < b & \"c\""), // not markup: shown as it is, escaped
              "<a href=\"doc\" title=\"Open Operator Documentation\">x</a><br />a &lt; b &amp; &quot;c&quot;<br />");
    const std::string longText(5000, 'w');
    const std::string markup = kiv::docwin::helpoverMarkup("op", longText + "&");
    // The last 12 characters are one "w", the 5 of "&amp;" and the 6 of "<br />". Finding them
    // intact shows that neither the text nor the closing tag was cut.
    EXPECT_EQ(markup.substr(markup.size() - 12), "w&amp;<br />") << "past 4,095 bytes, the last entity whole";
}

TEST(TabMenu, RecordTextsFollowTheirRole)
{
    struct Case {
        const char *name, *digest, *role, *text;
    };
    // An object shows its name, followed by " - " and the digest if there is one, and then the
    // text starts with a space. An empty digest counts as none. A tutorial shows its digest alone,
    // without the name "t1".
    for (const Case c : {Case{"metro", "", "object", "metro"}, Case{"metro", nullptr, "object", "metro"},
                         Case{"metro", "bang at intervals", "object", " metro - bang at intervals"},
                         Case{"t1", "Tutorial 1: Basics", "tutorial", "Tutorial 1: Basics"}}) {
        t_objectinfo o{};
        o.name = S(c.name);
        // The null is kept and not turned into an empty symbol, because a record may have no
        // digest at all and both forms must give the bare name.
        o.digest = c.digest ? S(c.digest) : nullptr;
        o.dragrole = S(c.role);
        EXPECT_EQ(kiv::docwin::TabMenu::recordText(o), c.text) << c.name << " " << c.role;
    }
}

TEST(HoverHelp, StyleWordsSelectAFaceOfTheAliasedFamily)
{
    // Both style flags are passed as false, so bold and italic can come from the words in the name
    // alone.
    const juce::Font f = jfont_make_juce_font("Times New Roman bold italic", false, false, 10);
    EXPECT_EQ(f.getTypefaceName(), "Liberation Serif");
    EXPECT_TRUE(f.isBold());
    EXPECT_TRUE(f.isItalic());
    // The same family without style words must stay plain, which shows that the style belongs to
    // the request and does not stick to the alias.
    const juce::Font plain = jfont_make_juce_font("Times New Roman", false, false, 10);
    EXPECT_EQ(plain.getTypefaceName(), "Liberation Serif");
    EXPECT_FALSE(plain.isBold() || plain.isItalic());
    // Resolving the family drops the style words, so a caller that needs the face has to take it
    // from the font made above.
    EXPECT_EQ(juce::String(jfont_resolve_family("Times New Roman bold italic")), "Liberation Serif");
}

} // namespace

} // namespace KIV_TEST_UNIT
