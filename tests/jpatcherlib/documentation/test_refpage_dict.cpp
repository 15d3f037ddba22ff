// The class-information dictionary built from reference pages on the search
// path: keys and values, placeholders left out, nested and hidden attributes,
// argument numbering through groups, the matrix extension's group page, and
// the plain and markup texts of page elements.
#include <cstring>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/obj.h"
#include "kiv/searchpath.h"
#include "kiv/refpage.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/refpage_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using refpagetest::at;

// Builds dictionaries from reference pages and compares their entries, addressed by paths such as
// "objargs|interval|type", with expected text. The fixture puts the page folder on the search path
// before a page is looked up. page() then goes by name through that path, while fromText() parses
// XML given in the test. Both record the dictionary they return in made, and TearDown frees
// everything recorded there, so tests must not free these themselves.
std::string pagesDir() { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/docs/classinfo"; }

class RefpageDict : public ::testing::Test {
protected:
    // The object system, character sets and XML classes are set up before a page can be parsed.
    void SetUp() override
    {
        obex_init();
        charset_init();
        xmltree_init();
        ASSERT_EQ(path_addnamed(PATHLIST_SEARCH, pagesDir().c_str(), 0), 0);
        // The path cache is built once per process, after the folder has first been added. Later
        // tests add the folder again, since TearDown removes it, but do not rebuild the cache.
        static bool cached = false;
        if (!cached)
            path_buildcache();
        cached = true;
    }
    void TearDown() override
    {
        for (t_dictionary *d : made)
            object_free(d);
        path_removenamed(PATHLIST_SEARCH, pagesDir().c_str());
    }
    t_dictionary *page(const char *name)
    {
        t_dictionary *d = object_refpage_getdictionary(gensym(name));
        // A null result is passed on unrecorded, so a test can check for it and TearDown has only
        // real dictionaries to free.
        if (d)
            made.push_back(d);
        return d;
    }
    // The class name is given apart from the XML because it affects the result: the same page
    // yields more attributes when read as "jbox".
    t_dictionary *fromText(const std::string &xml, const char *classname)
    {
        t_xmltree_document *doc = xmltree_document_new();
        EXPECT_EQ(xmltree_document_read_frombuffer(doc, xml.data(), long(xml.size())), 0);
        t_dictionary *d = object_refpage_getdictionary_fromdocument(doc, gensym(classname));
        // The document goes before the dictionary is used, so the dictionary has to hold its own
        // copies of names and texts.
        object_free(doc);
        if (d)
            made.push_back(d);
        return d;
    }
    // Dictionaries owned by the running test, freed in TearDown.
    std::vector<t_dictionary *> made;
};

TEST_F(RefpageDict, APageGivesItsKeysInOrderWithPlaceholdersAndHiddenEntriesLeftOut)
{
    t_dictionary *d = page("kivci.probe");
    ASSERT_NE(d, nullptr);
    // Order counts here: the keys are compared as one joined string.
    EXPECT_EQ(refpagetest::keysOf(d),
              "ov9object,category,module,digest,description,description_xml,objargs,methods,attributes,seealsos");
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"ov9object", "kivci.probe"},
        {"category", "Timing"},
        {"module", "kiv hux"}, // "kiv, hux": the space after the comma skipped
        // Blank runs become one space, a blank before a comma goes, inline
        // elements are set off by a space, paragraphs end in two line feeds.
        {"digest", "Send bang messages, in time "},
        {"description", "Ticks\nat an interval & more.Second paragraph\n\n"},
        {"description_xml", "<description>Ticks<br /> at an <at>interval</at> &amp; more.<p>Second paragraph</p> "
                            "</description> "},
        // The placeholder argument is left out; the placeholder type is unknown.
        {"objargs", "{interval,units}"},
        {"objargs|interval|fullname", "interval time"},
        {"objargs|interval|type", "float"},
        {"objargs|interval|optional", "1"},
        {"objargs|interval|description", "How long between ticks"},
        {"objargs|units|type", "unknown"},
        {"objargs|units|description", "<none>"},
        // A nameless method is left out; an unedited description is absent.
        {"methods", "{bang,set}"},
        {"methods|bang|digest", "Start ticking"},
        {"methods|bang|description", "<none>"},
        {"methods|bang|inlet", "0"},
        {"methods|bang|args", "<none>"},
        {"methods|set|inlet", "1 2"},
        // An argument group is entered and numbered on.
        {"methods|set|args", "{0,1,2,3}"},
        {"methods|set|args|0|name", "first"},
        {"methods|set|args|1|name", "second"},
        {"methods|set|args|2|name", "third"},
        {"methods|set|args|2|optional", "1"},
        {"methods|set|args|3|name", "fourth"},
        {"methods|set|args|3|type", "list"},
        {"methods|set|args|0|optional", "0"},
        // "secret" lists "invisible"; "patching_rect" is a box attribute.
        {"attributes", "{active}"},
        {"attributes|active|type", "int"},
        {"attributes|active|size", "1"},
        {"attributes|active|default", "1 2"},
        {"attributes|active|style", "onoff"},
        {"attributes|active|enums", "{off,on}"},
        {"attributes|active|enums|on|digest", "Running"},
        {"attributes|active|description_xml", "<description>Turns it <b>on</b> </description> "},
        {"seealsos", "{line,tempo dial}"},
        {"seealsos|line", "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at(d, c.path), c.expected) << c.path;
}

// Reads the probe page once more under the class name "jbox". "patching_rect", left out when the
// page is read as "kivci.probe", must now appear, while the hidden entries stay out.
TEST_F(RefpageDict, BoxAttributesBelongToTheBoxPageOnly)
{
    t_xmltree_document *doc = xmltree_document_new();
    const std::string xml = kivtest::readFile(pagesDir() + "/kivci.probe.kivref.xml");
    // Stops here if the file is missing or empty, so that a path problem is not taken for a
    // parsing one.
    ASSERT_FALSE(xml.empty());
    ASSERT_EQ(xmltree_document_read_frombuffer(doc, xml.data(), long(xml.size())), 0);
    t_dictionary *box = object_refpage_getdictionary_fromdocument(doc, gensym("jbox"));
    // Freed ahead of the assertion so that a failure does not leave the document behind.
    object_free(doc);
    ASSERT_NE(box, nullptr);
    // Recorded by hand because this test bypasses both helpers.
    made.push_back(box);
    EXPECT_EQ(at(box, "attributes"), "{active,patching_rect}");
}

TEST_F(RefpageDict, AnUneditedPageHasNoTexts)
{
    t_dictionary *d = page("kivci.unedited");
    ASSERT_NE(d, nullptr);
    // No digest or description key may exist at all; an empty string under such a key would fail
    // this comparison.
    EXPECT_EQ(refpagetest::keysOf(d), "ov9object,category,methods");
    // The method itself is kept although its texts are unedited, with the inlet as its only key.
    EXPECT_EQ(at(d, "methods|int"), "{inlet}");
}

TEST_F(RefpageDict, MatrixPagesTakeSharedEntriesFromTheGroupPage)
{
    t_dictionary *d = page("kivci.matrix");
    ASSERT_NE(d, nullptr);
    // Own and shared entries sorted together; a shared name the group page
    // lacks gets an empty entry.
    EXPECT_EQ(at(d, "methods"), "{alpha,exportimage,zeta}");
    // "exportimage" has the same name on the group page, so its digest comes over directly.
    EXPECT_EQ(at(d, "methods|exportimage|digest"), "Export an image");
    EXPECT_EQ(at(d, "methods|alpha"), "{}");
    EXPECT_EQ(at(d, "attributes"), "{adapt,in2_dim,outname,zoom}");
    // in2_dim is found as [in/out]_dim, adapt as [in/out]_adapt; outname has
    // no "_", so nothing is tried.
    EXPECT_EQ(at(d, "attributes|in2_dim|digest"), "Dimensions of a matrix");
    EXPECT_EQ(at(d, "attributes|in2_dim|size"), "32");
    EXPECT_EQ(at(d, "attributes|adapt|digest"), "Adapt to the input");
    EXPECT_EQ(at(d, "attributes|outname"), "{}");
}

TEST_F(RefpageDict, PagesThatCannotBeReadGiveNone)
{
    EXPECT_EQ(page("kivci.nosuchpage"), nullptr);
    // Well-formed XML is not enough: a root element other than ov9object gives no dictionary.
    EXPECT_EQ(fromText("<notapage name=\"x\"/>", "x"), nullptr);
    // A root with nothing else still answers its name and category.
    t_dictionary *bare = fromText("<ov9object/>", "x");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(refpagetest::keysOf(bare), "ov9object,category");
}

TEST_F(RefpageDict, PageNamesFollowTheHelpNameTable)
{
    // Maps the alias to the probe page, so a lookup of "kivci.alias" has to read that page.
    nametab_add(gensym("kivci.alias"), gensym("kivci.alias"), gensym("kivci.probe"));
    EXPECT_EQ(object_refpage_objname2objname(gensym("kivci.alias")), gensym("kivci.probe"));
    // This renaming holds without a table entry made here; the name after it, which has none
    // either, comes back unchanged.
    EXPECT_EQ(object_refpage_objname2objname(gensym("jpatcher")), gensym("patcher"));
    EXPECT_EQ(object_refpage_objname2objname(gensym("kivci.other")), gensym("kivci.other"));
    t_dictionary *d = page("kivci.alias");
    ASSERT_NE(d, nullptr);
    // The entry names the page that was read, not the alias asked for.
    EXPECT_EQ(at(d, "ov9object"), "kivci.probe");
}

TEST_F(RefpageDict, ElementTexts)
{
    // A null text means that the function must return null. The two forms treat blanks
    // differently: for "x <b>y</b>, z" the markup keeps the space set after the closing tag,
    // giving "</b> , z", while the plain text drops a blank before a comma, giving "y, z". An
    // element of blanks alone has no plain text but still has its tags as markup.
    const struct {
        const char *xml;
        const char *plain;
        const char *markup;
    } cases[] = {
        {"<digest>  a \n\t b  </digest>", "a b ", "<digest>a b </digest> "},
        {"<digest>x <b>y</b>, z</digest>", "x y, z", "<digest>x <b>y</b> , z</digest> "},
        {"<digest>TEXT_HERE</digest>", nullptr, nullptr},
        {"<digest>   </digest>", nullptr, "<digest></digest> "},
        {"<description></description>", nullptr, nullptr},
        {"<description name=\"a&quot;b\">1 &lt; 2</description>", "1 < 2",
         "<description name=\"a&quot;b\">1 &lt; 2</description> "},
        {"<digest>one<br/>two</digest>", "one\ntwo", "<digest>one<br /> two</digest> "},
        {"<digest>caf\xc3\xa9</digest>", "caf\xc3\xa9", "<digest>caf\xc3\xa9</digest> "},
    };
    for (const auto &c : cases) {
        t_xmltree_document *doc = xmltree_document_new();
        ASSERT_EQ(xmltree_document_read_frombuffer(doc, c.xml, long(std::strlen(c.xml))), 0) << c.xml;
        // The document is itself a node, and its first child is the root element under test.
        t_xmltree_node *e = doc->node.firstchild;
        for (long markup : {0L, 1L}) {
            const char *want = markup ? c.markup : c.plain;
            // Starts at -1, which no text can yield, so a length that was not written is noticed.
            long length = -1;
            char *t = object_refpage_xmltree_text_fromelement(e, &length, markup);
            if (!want) {
                EXPECT_EQ(t, nullptr) << c.xml << " markup " << markup;
            } else {
                EXPECT_STREQ(t, want) << c.xml << " markup " << markup;
                // The length counts the terminating zero: "a b " gives 5.
                EXPECT_EQ(length, long(std::strlen(want) + 1));
            }
            // The returned text belongs to the caller.
            sysmem_freeptr(t);
        }
        object_free(doc);
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
