// Related documents: the start-tag scan, the table order, the key of a page
// address, and the tables read from the fixture documentation folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/docrelated_internal.h"

namespace KIV_TEST_UNIT {

namespace {

namespace dr = kiv::docrelated;

// Built from a compile-time source path, so the tests don't depend on the working directory.
std::string docsFolder() { return std::string(KIV_TEST_SOURCE_DIR) + "/tests/docs/docs"; }

TEST(DocRelated, KeyTextReadsTheNameOfTheFirstStartTag)
{
    struct Case {
        const char *text, *element;
        std::optional<std::string> want;
        bool isPrivate;
    };
    // Private means a number other than zero, so "-2" counts while "0" and "x" don't. It is read
    // apart from the name: an empty name gives no text but still reports private. Reading stops at
    // the end of the first tag, so a later private="1" or the name of a nested digest is ignored,
    // and a tag or quote left open gives no name.
    const Case cases[] = {
        {"<chapter name=\"Tutorial 1: Hi\">", "chapter", "Tutorial 1: Hi", false},
        {"<ov9object name=\"a &amp; b\" private=\"1\">", "ov9object", "a & b", true},
        {"<ov9object name=\"p\" private=\"0\">", "ov9object", "p", false},
        {"<ov9object name=\"p\" private=\"-2\">", "ov9object", "p", true},
        {"<ov9object name=\"p\" private=\"x\">", "ov9object", "p", false},
        {"<ov9object name=\"p\">private=\"1\"", "ov9object", "p", false},
        {"<ov9object name=\"\" private=\"1\">", "ov9object", std::nullopt, true},
        {"<ov9object><digest name=\"late\">", "ov9object", std::nullopt, false},
        {"<ov9object name=\"unclosed>", "ov9object", std::nullopt, false},
        {"<openfile name=\"t.kivpat\"/>", "openfile", "t.kivpat", false},
        {"<chapter name=\"x\"", "chapter", std::nullopt, false},
        {"no element here", "chapter", std::nullopt, false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected value, so keyText must write it in each case,
        // even when it returns no name.
        bool priv = !c.isPrivate;
        EXPECT_EQ(dr::keyText(c.text, c.element, &priv), c.want) << c.text;
        EXPECT_EQ(priv, c.isPrivate) << c.text;
    }
}

TEST(DocRelated, TablesSortNumberedChaptersByNumberAndOthersByteWise)
{
    // Names the items n0, n1 and so on by input position, so an untitled one can still be
    // recognised after sorting.
    auto items = [](std::vector<std::optional<std::string>> titles) {
        std::vector<dr::Item> out;
        int n = 0;
        for (auto &t : titles)
            out.push_back({"n" + std::to_string(n++), t, std::nullopt});
        return out;
    };
    auto titles = [](const std::vector<dr::Item> &v) {
        std::vector<std::string> out;
        for (const auto &i : v)
            out.push_back(i.title ? *i.title : "(" + i.name + ")");
        return out;
    };
    struct Case {
        std::vector<std::optional<std::string>> in;
        std::vector<std::string> want;
    };
    // By bytes "Tutorial 10" would come before "Tutorial 2"; by number the order is 1, 2, 10. The
    // number counts only between titles with the same word before it, so Chapter 10 precedes
    // Tutorial 2. "2x" is not a plain number, so that pair falls back to bytes and '1' sorts
    // before '2'. Capitals precede small letters, and a missing title comes first.
    const Case cases[] = {
        {{"Tutorial 10: c", "Tutorial 2: b", "Tutorial 1: a"}, {"Tutorial 1: a", "Tutorial 2: b", "Tutorial 10: c"}},
        {{"apple", "Zebra"}, {"Zebra", "apple"}},
        {{"b", std::nullopt, "a"}, {"(n1)", "a", "b"}},
        {{"Chapter 10: x", "Tutorial 2: y"}, {"Chapter 10: x", "Tutorial 2: y"}},
        {{"Tutorial 2x: b", "Tutorial 10: a"}, {"Tutorial 10: a", "Tutorial 2x: b"}},
    };
    for (const Case &c : cases) {
        auto v = items(c.in);
        dr::sortItems(v);
        EXPECT_EQ(titles(v), c.want);
    }
}

TEST(DocRelated, PageAddressesGiveTheirFolderKey)
{
    // The key joins the two folders above the file, and a fragment such as #top doesn't disturb
    // it. Having two folders is not enough: the search results page sits in search/results and
    // still gives an empty key, as do addresses with too few folders.
    const std::pair<const char *, const char *> cases[] = {
        {"file:///a/docs/refpages/kiv-ref/metro.kivref.xml", "refpages|kiv-ref"},
        {"file:///a/docs/tutorials/kiv-tut/kivtut01.kivtut.xml#top", "tutorials|kiv-tut"},
        {"file:///tmp/kiv/docwindow/search/results/searchresults1.html", ""},
        {"metro.kivref.xml", ""},
        {"/x.xml", ""},
        {"a/b.xml", ""},
    };
    for (const auto &[url, key] : cases)
        EXPECT_EQ(dr::parseKey(url), key) << url;
}

TEST(DocRelated, TheFixtureFoldersGiveSortedTablesWithoutPrivatePages)
{
    // Comes first because the table, menu and patch lookups below take no folder and read what
    // this builds.
    dr::buildFrom(docsFolder());
    ASSERT_TRUE(dr::built());
    std::vector<std::string> keys;
    for (const auto &[k, t] : dr::tables())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"refpages|kiv-ref", "tutorials|kiv-tut", "vignettes|core",
                                              "vignettes|intro"}));
    const std::string base = "file://" + docsFolder();
    const std::string tut = base + "/tutorials/kiv-tut/kivtut02.kivtut.xml";
    // Any page of a folder gives the menu of the whole folder, here in number order, so 10 comes
    // after 2.
    EXPECT_EQ(dr::menuTexts(tut), (std::vector<std::string>{"Tutorial 1: Hello", "Tutorial 2: Metro basics",
                                                            "Tutorial 10: Counting"}));
    // Positions count from 1: the third entry is Tutorial 10, and 4 is past the end of the three,
    // which gives an empty name.
    EXPECT_EQ(dr::documentAt(tut, 3), "kivtut10.kivtut.xml");
    EXPECT_EQ(dr::documentAt(tut, 4), "");
    const std::string ref = base + "/refpages/kiv-ref/metro.kivref.xml";
    EXPECT_EQ(dr::menuTexts(ref), (std::vector<std::string>{"counter", "metro", "shown"}));

    // What "browser_patch" opens, and whether it is enabled.
    struct Case {
        std::string url, patch;
        bool enabled;
    };
    // A reference page's patch name comes from its file name, with %20 turned into a space, and is
    // enabled even for "no such". A tutorial address that names no known page gives no patch and
    // is disabled, as are vignettes and search results.
    const Case cases[] = {
        {ref, "metro.kivhelp", true},
        {base + "/refpages/kiv-ref/no%20such.kivref.xml", "no such.kivhelp", true},
        {tut, "kivtut02.kivpat", true},
        {base + "/tutorials/kiv-tut/missing.kivtut.xml", "", false},
        {base + "/vignettes/core/timing.kivvig.xml", "", false},
        {"file:///tmp/kiv/docwindow/search/results/searchresults1.html", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dr::patchFor(c.url), c.patch) << c.url;
        EXPECT_EQ(dr::patchEnabled(c.url), c.enabled) << c.url;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
