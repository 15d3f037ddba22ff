// The documentation search: excerpts, the page's escaping and counts, the
// four queries against the real file database (the sqlite3 tool running the
// same statement is the judge), and the folder and file the page goes into.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/docsearch_internal.h"
#include "kiv/charset.h"
#include "kiv/docwindow.h"
#include "kiv/pathname.h"
#include "tests/jpatcherlib/documentation/docsearch_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

namespace ds = kiv::docsearch;
namespace fs = std::filesystem;

// Each row gives a content, a search text and the excerpt wanted. The rows work as a group: they
// fix where the excerpt starts, where it ends and what is marked, so a change to one limit usually
// shows up in a neighbouring row.
TEST(DocSearch, ExcerptsStartAtASentenceCutOnCharactersAndMarkTheHit)
{
    // Without a capital in it, nothing but the hit can start the excerpt, and the hit on "x" is at
    // index 0. The length counted from the hit is therefore exactly 150.
    const std::string lower150(150, 'x');
    struct Case {
        std::string content, text, want;
    };
    // A cut that falls inside a word moves on to the next space. In the row with 155 times "w" the
    // limit of 150 falls among them, so the text runs on to the space after 156 characters and "
    // ..." replaces "tail". The reach for a capital is bounded too: "T" is 4 characters before its
    // hit and is used, "Q" is 62 before and is not.
    const Case cases[] = {
        // No hit, or one only in another letter case: from the start, nothing marked.
        {"Plain words", "zzz", "Plain words"},
        {"Metro ticks", "metro", "Metro ticks"},
        // A capital within reach starts the excerpt; lower case only: the hit does.
        {"xx. The metro", "metro", "The <strong>metro</strong>"},
        {"Q" + std::string(60, 'a') + " metro", "metro", "<strong>metro</strong>"},
        {"lower case then metro", "metro", "<strong>metro</strong>"},
        // Exactly 150 characters from the hit: no mark of more; 151 without a space: marked.
        {lower150, "x", "<strong>x</strong>" + lower150.substr(1)},
        {lower150 + "y", "x", "<strong>x</strong>" + lower150.substr(1) + "y ..."},
        {"x" + std::string(155, 'w') + " tail", "x", "<strong>x</strong>" + std::string(155, 'w') + " ..."},
        // Characters, not bytes: 151 two-byte characters end on a whole one.
        {std::string(151 * 2, '\0'), "", ""},
        // Tabs and line feeds read as spaces; text is escaped around the mark.
        {"A\t<b>&\nz", "<b>&", "A <strong>&lt;b&gt;&amp;</strong> z"},
        // Legacy punctuation only outside UTF-8 text.
        {"Say \xD2hi\xD3 \xD1 it\xD5s", "hi", "Say \"<strong>hi</strong>\" - it's"},
        {"Caf\xC3\xA9 \xD2\xA0", "Caf", "<strong>Caf</strong>\xC3\xA9 \xD2\xA0"},
        {"Caf\x8E", "Caf", "<strong>Caf</strong>\xC3\xA9"},
        // A mark never splits a character; characters XML cannot hold become spaces.
        {"Caf\xC3\xA9", "\xA9", "Caf\xC3\xA9"},
        {"A\x01z \xEF\xBF\xBE", "z", "A <strong>z</strong> \xEF\xBF\xBD"},
    };
    // The row is copied, not referenced, because the next block rewrites one of them and the table
    // is const.
    for (Case c : cases) {
        // The row of 302 zero bytes is a placeholder, recognised by its size and first byte. It
        // becomes 151 times a two-byte character, again 302 bytes. With 151 characters and no
        // space the whole text is kept and marked as cut, like the "y" row; counting bytes would
        // have stopped at about half.
        if (c.content.size() == 302 && c.content[0] == '\0') {
            c.content.clear();
            for (int i = 0; i < 151; ++i)
                c.content += "\xC3\xA9";
            c.want = c.content + " ...";
        }
        const std::string got = ds::excerpt(c.content, c.text);
        EXPECT_EQ(got, c.want) << c.content;
        // This holds for the rows with legacy bytes as well: whatever goes in, the excerpt has to
        // come out as valid UTF-8, because it is put into an XML page.
        EXPECT_TRUE(charset_isvalidutf8(got.c_str(), long(got.size()), nullptr)) << c.content;
    }
}

// The rows are made by hand, so the page builder is tested without a database. Names, search text
// and addresses carry the characters that would break out of an element, an attribute or a link.
TEST(DocSearch, PagesEscapeEachContextAndCountWhatTheyList)
{
    ds::Results r;
    r[ds::kReference] = {{"a<b>&\"", "found.kivref.xml", "Text with a<b>&\" inside"},
                         {"gone", "gone.kivref.xml", "gone text"}};
    r[ds::kHelp] = {{"h'\"<", "x/../y \"1\".kivhelp", ""}};
    // An empty address means that the document was not found, and the page then leaves its row
    // out. The address that is returned holds both kinds of quote and an ampersand to test the
    // escaping inside href.
    const std::string html = ds::page(r, "a<b>&\"", [](const std::string &f) {
        return f == "found.kivref.xml" ? std::string("file:///d/f\"o'o&.xml") : std::string();
    });
    // One reference row that was found and one help row make 2, although the results hold three
    // rows.
    EXPECT_NE(html.find("\t\t 2 total search results\n"), std::string::npos) << html;
    EXPECT_NE(html.find("Reference Pages (1 results)"), std::string::npos) << "the row not found is not counted";
    EXPECT_EQ(html.find("gone"), std::string::npos);
    // The two contexts differ: in the attribute the double quote must become an entity or it would
    // end the href, while in the element's text it may stay as it is.
    EXPECT_NE(html.find("<a href=\"file:///d/f&quot;o&#39;o&amp;.xml\">a&lt;b&gt;&amp;\"</a>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("<strong>a&lt;b&gt;&amp;\"</strong>"), std::string::npos) << html;
    // Help files are linked by name and not through the locator. The slashes inside the name
    // become %2F, so "x/../y" stays one piece of the path and the one plain slash between the two
    // names still separates them.
    EXPECT_NE(html.find("<a href=\"kiv:openfilefront/x%2F..%2Fy%20%221%22.kivhelp/x%2F..%2Fy%20%221%22.kivhelp\">"
                        "h'\"&lt;</a>"),
              std::string::npos)
        << html;

    ds::Results none;
    // With no rows there is no address to ask for, so a null locator is enough here.
    const std::string empty = ds::page(none, "zzz", nullptr);
    EXPECT_NE(empty.find("\t\t 0 total search results\n"), std::string::npos);
    // A section without rows leaves out its heading too, not just its list.
    EXPECT_EQ(empty.find("header2"), std::string::npos);
}

// Rows as "name\x1ffilename" for comparing.
std::multiset<std::string> keysOf(const std::vector<ds::Row> &rows)
{
    // A multiset ignores the order of the rows but still counts duplicates. That matters because
    // the content is not part of the key: two rows with the same name and file but different
    // contents must appear twice on both sides.
    std::multiset<std::string> out;
    for (const auto &r : rows)
        out.insert(r.name + "\x1f" + r.filename);
    return out;
}

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned, or a byte from 0x80 up could shift to a negative index. For
    // example 0xC3 gives digits 12 and 3, "C3".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string &s)
{
    std::string out;
    // Two digits are read at a time, so "C3A9" gives two bytes. An odd last digit would be
    // dropped, and an empty string gives an empty one.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += char(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// The sqlite3 tool's rows for the statement, the pattern bound as ?1.
std::multiset<std::string> cliRows(const std::string &db, const std::string &select, const std::string &pattern)
{
    // The pattern travels as a hex blob cast to text, so quotes, backslashes and bytes above 127
    // need no quoting in the script: %'% becomes x'252725'. The parameter table must exist and be
    // filled before the SELECT, which takes ?1 from it. The rows come back in hex as well, so a
    // name with a bar or a line feed cannot upset the parsing below.
    const std::string script = ".parameter init\n"
                               "INSERT INTO temp.sqlite_parameters(key, value) VALUES('?1', CAST(x'" +
                               hex(pattern) + "' AS TEXT));\nSELECT hex(name) || '|' || hex(filename) FROM (" +
                               select + ");\n";
    const docsearchtest::Ran r = docsearchtest::run({"sqlite3", "-readonly", db}, script);
    std::multiset<std::string> out;
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t nl = r.out.find('\n', at);
        const std::string line = r.out.substr(at, nl - at);
        // A last line without a line feed is still read: substr then takes the rest and the
        // position moves to the end, which stops the loop.
        at = nl == std::string::npos ? r.out.size() : nl + 1;
        const size_t bar = line.find('|');
        // Lines without a bar are not rows and are skipped.
        if (bar != std::string::npos)
            out.insert(unhex(line.substr(0, bar)) + "\x1f" + unhex(line.substr(bar + 1)));
    }
    return out;
}

class DocSearchDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the tools reports
        // a skip and not a failure.
        if (access("/usr/bin/sqlite3", X_OK) != 0 || access("/usr/bin/xmllint", X_OK) != 0)
            GTEST_SKIP() << "needs the sqlite3 and xmllint tools";
        ASSERT_TRUE(docsearchtest::openIndexed()) << "the fixture application indexed nothing";
        // The connection is borrowed from the path cache's state, so it can be read once the
        // fixture is open and must not be used after closeIndexed().
        db = kiv::pathcache::state().db.load();
        ASSERT_NE(db, nullptr);
    }
    // GoogleTest calls TearDown after a skipped or failed SetUp too, so closeIndexed() can run
    // without a successful openIndexed() before it.
    void TearDown() override { docsearchtest::closeIndexed(); }
    object *db = nullptr;
};

// Three results have to agree for each text: the rows of query(), the rows the sqlite3 tool finds,
// and the items and total on the page built from them.
TEST_F(DocSearchDb, RowsListedAreTheRowsTheStatementGivesWithThePatternBound)
{
    // The order must follow the section numbers, since selects[s] is compared with results[s]. The
    // help statement does not select doc_content, so there DISTINCT also merges rows that differ
    // in their content alone.
    const char *const selects[ds::kSections] = {
        "SELECT DISTINCT name, filename, doc_content FROM docs JOIN objects ON docs.object_id_ext = "
        "objects.object_id JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' "
        "AND role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'vignette') AND validity = 1",
        "SELECT DISTINCT name, filename, doc_content FROM docs JOIN objects ON docs.object_id_ext = "
        "objects.object_id JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' "
        "AND role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'tutorial') AND validity = 1",
        "SELECT DISTINCT name, filename, doc_content FROM docs JOIN objects ON docs.object_id_ext = "
        "objects.object_id JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' "
        "AND role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'reffile') AND validity = 1",
        "SELECT DISTINCT name, filename FROM docs JOIN objects ON docs.object_id_ext = objects.object_id JOIN files "
        "ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' AND role_id_ext IN (SELECT "
        "role_id FROM roles WHERE rolename = 'helpfile') AND validity = 1",
    };
    struct Case {
        const char *text;
        size_t atLeast; // rows the fixture holds for it
    };
    const Case cases[] = {{"\"", 1},  {"'", 1},      {"%", 1},     {"_", 1},    {"#", 1},     {"\\", 1},
                          {"\xC3\xA9", 1}, {"<b>&", 1}, {"metro", 8}, {"zq%_#x", 0}, {"Tutorial 1", 2}};
    // No length limit: a text longer than any fixed buffer is searched as it is.
    const std::string longText = "metro" + std::string(5000, 'x');
    // The cases hold plain pointers, so longText has to outlive this vector; it is declared before
    // it for that reason and must not change afterwards.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({longText.c_str(), 0});
    const std::string dbFile = docsearchtest::indexed().db;
    // The character classes can stop at the first quote and the first "<" because the page escapes
    // both where they belong to an address or a name.
    const std::regex item("\t\t<li><a href=\"([^\"]*)\">([^<]*)</a>");
    long number = 1000;
    for (const Case &c : all) {
        // The trace is cut to 20 characters so that the text of 5,005 does not fill a failure
        // message.
        SCOPED_TRACE(std::string(c.text).substr(0, 20));
        ds::Results results;
        ASSERT_EQ(ds::query(db, c.text, results), 0);
        // For the text "%" the pattern has to read "%#%%": anything, a literal percent sign,
        // anything. Without the escape it would match each document that has content.
        const std::string pattern = "%" + ds::likeLiteral(c.text) + "%";
        size_t rows = 0;
        for (int s = 0; s < ds::kSections; ++s) {
            EXPECT_EQ(keysOf(results[size_t(s)]), cliRows(dbFile, selects[s], pattern)) << s;
            rows += results[size_t(s)].size();
        }
        EXPECT_GE(rows, c.atLeast);
        if (std::string(c.text) == "%")
            EXPECT_EQ(rows, 1u) << "a wildcard is searched for as itself";

        const std::string html = ds::page(results, c.text, ds::searchPathLocator());
        std::string path;
        ASSERT_EQ(ds::writePage(html, ++number, path), 0);
        // Status 0 means the page is well-formed XML, which a single unescaped name or excerpt
        // would spoil. The option --nonet keeps the check from fetching anything over the network.
        EXPECT_EQ(docsearchtest::run({"xmllint", "--noout", "--nonet", path}).status, 0) << html;
        // Every fixture document is on the search path, so all rows are listed.
        size_t listed = 0;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), item); it != std::sregex_iterator(); ++it)
            ++listed;
        EXPECT_EQ(listed, rows) << html;
        EXPECT_NE(html.find("\t\t " + std::to_string(rows) + " total search results\n"), std::string::npos);
    }
}

TEST_F(DocSearchDb, TheLocatorGivesTheAddressesOfTheSearchPath)
{
    const ds::Locate locate = ds::searchPathLocator();
    // The list mixes names that exist with a missing file and a name with a folder in it. The
    // wanted answer is taken from path_tourl, with a failure turned into the empty string that
    // page() reads as not found.
    for (const char *name : {"metro.kivref.xml", "kivtut10.kivtut.xml", "pulse.kivref.xml", "metro.kivhelp",
                             "no such file.kivref.xml", "docs/x.kivref.xml"}) {
        char url[MAX_PATH_CHARS];
        const std::string want = path_tourl(name, url) == 0 ? std::string(url) : std::string();
        EXPECT_EQ(locate(name), want) << name;
        EXPECT_EQ(locate(name), want) << name << " asked again";
    }
    // Searching backwards from position 0 tests the prefix alone. It also shows that the loop
    // above compared at least one real address and not just empty strings.
    EXPECT_EQ(locate("metro.kivref.xml").rfind("file://", 0), 0u);
}

TEST_F(DocSearchDb, PagesGoIntoAPrivateFolderAndNeverThroughALink)
{
    const std::string folder = docwindow_resultsfolder();
    ASSERT_FALSE(folder.empty());
    struct stat st;
    // The walk goes from the results folder up to, but not including, the one named "kiv". It uses
    // lstat, so a link standing in for one of the folders fails the directory check instead of
    // being followed.
    for (fs::path p = folder; p.filename() != "kiv" && p.has_parent_path(); p = p.parent_path()) {
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    const fs::path target = fs::path(kivtest::tempHome()) / "victim.txt";
    kivtest::writeFile(target.string(), "keep");
    // This is the name writePage would use for number 7001, so the link lies exactly where the
    // page should go.
    const fs::path planted = fs::path(folder) / "searchresults7001.html";
    // A link left by an earlier run has to go first, because create_symlink throws when the name
    // is taken.
    fs::remove(planted);
    fs::create_symlink(target, planted);
    std::string path;
    EXPECT_EQ(ds::writePage("<html/>", 7001, path), -48);
    // The error code alone would not prove it: the target's unchanged text shows that nothing was
    // written through the link before the call failed.
    EXPECT_EQ(kivtest::readFile(target.string()), "keep");
    ASSERT_EQ(ds::writePage("<html/>", 7002, path), 0);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(planted);
}

} // namespace

} // namespace KIV_TEST_UNIT
