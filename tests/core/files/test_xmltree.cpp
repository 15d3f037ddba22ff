// The XML tree: reading with expat, tree editing, values and both writers.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/files/xmltree_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/charset.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "kivtest.h"

// Checks the XML tree from both ends: text goes in through expat or through the editing calls, and
// the tree is then compared node by node, as written bytes, or by reading those bytes back. The
// fixture holds one document, and nodes made from it belong to the test until they are appended,
// after which freeing the parent frees them. Written files are also given to xmllint where it is
// installed, as a second opinion on whether they are well formed. The later tests call the class
// functions and the parse events directly, without a message or a parser in between.
extern char **environ;

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

using Node = t_xmltree_node;

// Gives each test an empty document and short names for the calls used most. A test that makes
// nodes without attaching them has to free them itself, since TearDown frees the document and what
// hangs from it.
class XmlTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        charset_init();
        xmltree_init();
        doc = xmltree_document_new();
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override { object_free(doc); }

    // Returns 0, or -1 on a parse error. Reading a buffer adds to what the document already holds,
    // so a second parse in one test puts its element after the first.
    long parse(const std::string &text) { return xmltree_document_read_frombuffer(doc, text.data(), long(text.size())); }
    // The first top node, which after a second parse is still the element of the first one; use
    // doc->node.lastchild for the newest.
    Node *root() { return doc->node.firstchild; }
    Node *el(const char *name) { return xmltree_document_createelement(doc, gensym(name)); }
    // The character node begins with a Node, and its address is what the tree functions take.
    Node *text(const char *t) { return &xmltree_document_createtextnode(doc, t)->node; }

    t_xmltree_document *doc = nullptr;
};

std::string dataOf(Node *n)
{
    auto *c = reinterpret_cast<t_xmltree_charnode *>(n);
    return c && c->data ? std::string(c->data, size_t(c->length)) : std::string("<none>");
}

// The names of a query's nodes; the list (not its entries) is freed.
std::vector<std::string> names(t_linklist *l)
{
    std::vector<std::string> out;
    // A search without a match gives a null list, which becomes an empty vector here.
    for (long i = 0; l && i < linklist_getsize(l); i++)
        out.push_back(static_cast<Node *>(linklist_getindex(l, i))->name->name);
    if (l)
        object_free(l);
    return out;
}

// Returns the exit code of xmllint, where 0 means well formed, or -1 if it could not be started or
// was ended by a signal. The arguments go to the program directly, without a shell, so the path
// needs no quoting.
int runXmllint(const std::string &file)
{
    const char *argv[] = {"xmllint", "--noout", file.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int status = 0;
    // Waiting both fetches the exit status and keeps the ended child from staying behind as a
    // zombie.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tests skip the xmllint check where the program is not at this path, so they also pass on
// machines without it.
bool haveXmllint() { return access("/usr/bin/xmllint", X_OK) == 0; }

// Writes into the test home and returns the full path. A failed write is reported but does not
// stop the test, so the caller's comparison of the bytes fails as well.
std::string writeFile(t_xmltree_document *d, const std::string &name, bool refpage)
{
    const std::string path = kivtest::tempHome() + "/" + name;
    t_atom a;
    atom_setsym(&a, gensym(path.c_str()));
    EXPECT_EQ(refpage ? xmltree_document_write_refpage(d, nullptr, 1, &a) : xmltree_document_write(d, nullptr, 1, &a),
              0);
    return path;
}

// ---- writing, byte for byte ----

TEST_F(XmlTree, BothStylesWriteByteForByte)
{
    // Each input is written in both styles. The plain one gives each tag and each line of text its
    // own line, while the reference page keeps inline elements such as b and i within the line and
    // decides from the neighbouring characters whether a space goes between.
    const struct {
        const char *input;
        const char *plain;
        const char *refpage;
    } cases[] = {
        // Lines trimmed and indented; the reference page joins them with one space.
        {"<r><p>  Hello  world  \n  second line\n</p></r>",
         "<r>\n\t<p>\n\t\tHello  world\n\t\tsecond line\n\t</p>\n</r>\n",
         "<r>\n\t<p>\n\t\tHello  world second line\n\t</p>\n</r>\n"},
        // Inline markup flows; no space before punctuation.
        {"<p>see <b>this</b>. Done</p>", "<p>\n\tsee\n\t<b>\n\t\tthis\n\t</b>\n\t. Done\n</p>\n",
         "<p>\n\tsee <b>this</b>. Done\n</p>\n"},
        // Blocks around an inline element.
        {"<d><p>x</p><b>y</b><p>z</p></d>",
         "<d>\n\t<p>\n\t\tx\n\t</p>\n\t<b>\n\t\ty\n\t</b>\n\t<p>\n\t\tz\n\t</p>\n</d>\n",
         "<d>\n\t<p>\n\t\tx\n\t</p>\n\t<b>y</b>\n\t<p>\n\t\tz\n\t</p>\n</d>\n"},
        // An opening parenthesis or apostrophe joins the inline element.
        {"<p>call (<i>x</i>) it's</p>", "<p>\n\tcall (\n\t<i>\n\t\tx\n\t</i>\n\t) it's\n</p>\n",
         "<p>\n\tcall (<i>x</i>) it's\n</p>\n"},
        {"<e/>", "<e />\n", "<e />\n"},
        {"<a t=\"x&quot;y'z&amp;&lt;\"/>", "<a t=\"x&quot;y'z&amp;&lt;\" />\n", "<a t=\"x&quot;y'z&amp;&lt;\" />\n"},
        {"<r><!-- note --><![CDATA[a<b]]>x</r>", "<r>\n\t<!-- note -->\n\t<![CDATA[a<b]]>\n\tx\n</r>\n",
         "<r>\n\t<!-- note -->\n\t<![CDATA[a<b]]>\n\tx\n</r>\n"},
        {"<r>a &lt; b &amp; c</r>", "<r>\n\ta &lt; b &amp; c\n</r>\n", "<r>\n\ta &lt; b &amp; c\n</r>\n"},
        {"<r>x</r>", "<r>\n\tx\n</r>\n", "<r>\n\tx\n</r>\n"},
    };
    for (const auto &c : cases) {
        // A new document for each case, because reading a buffer adds to the nodes already there.
        t_xmltree_document *d = xmltree_document_new();
        ASSERT_EQ(xmltree_document_read_frombuffer(d, c.input, long(std::strlen(c.input))), 0) << c.input;
        EXPECT_EQ(kiv::xmltree::documentBytes(d, kiv::xmltree::Plain), c.plain) << c.input;
        // The second style is written from the same tree, which also shows that writing the first
        // left the tree as it was.
        EXPECT_EQ(kiv::xmltree::documentBytes(d, kiv::xmltree::RefPage), c.refpage) << c.input;
        object_free(d);
    }
}

TEST_F(XmlTree, WrittenFilesHaveHeaderInstructionAndPassXmllint)
{
    ASSERT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><?style href=\"a\"?>"
                    "<doc n=\"1\"><p>One <b>two</b> three<br/>four</p><!--c--><q>&quot;x&quot;</q></doc>"),
              0);
    EXPECT_EQ(doc->header, 1);
    // The name was given in capitals and is kept in small letters, which is also how the
    // declaration is written.
    EXPECT_STREQ(doc->encoding->name, "utf-8");
    for (bool refpage : {false, true}) {
        const std::string path = writeFile(doc, refpage ? "ref.xml" : "plain.xml", refpage);
        const std::string bytes = kivtest::readFile(path);
        // Searching backwards from position 0 can match only at the very start, so this compares
        // the beginning: declaration, then the instruction that stood before the root element,
        // with a blank line after each.
        EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n<?style href=\"a\"?>\n\n"
                              "<doc n=\"1\">\n",
                              0),
                  0u)
            << bytes;
        if (haveXmllint())
            EXPECT_EQ(runXmllint(path), 0) << bytes;
        // What was written reads back.
        t_xmltree_document *back = xmltree_document_new();
        t_atom a;
        atom_setsym(&a, gensym(path.c_str()));
        EXPECT_EQ(xmltree_document_read(back, nullptr, 1, &a), 0);
        // The text holds one b element, and one must come back in either style, whatever white
        // space the writer added around it.
        EXPECT_EQ(names(xmltree_document_getelementsbytagname(back, gensym("b"))), std::vector<std::string>{"b"});
        object_free(back);
    }
    // Writing sets the document's file name, without its folder; the reference page was written
    // last.
    EXPECT_EQ(doc->filename, gensym("ref.xml"));
}

TEST_F(XmlTree, HeaderEncodingConvertsAndWritesReferencesForMissingCharacters)
{
    // The encoding in the header decides the bytes of the file. The tree itself stays in UTF-8.
    xmltree_document_createheader(doc, gensym("iso-8859-1"));
    Node *r = el("r");
    ASSERT_EQ(xmltree_node_appendchild(&doc->node, r), 0);
    ASSERT_EQ(xmltree_node_appendchild(r, text("caf\xC3\xA9 \xE2\x98\x83")), 0);
    xmltree_element_setattribute_sym(r, gensym("k"), gensym("\xC3\xBC\xE2\x82\xAC"));
    const std::string path = writeFile(doc, "latin1.xml", false);
    // Latin-1 has the e with acute as 0xE9 and the u with diaeresis as 0xFC. The snowman, U+2603,
    // and the euro sign, U+20AC, are not in it and become the decimal references 9731 and 8364.
    // The literal is split so that each \x escape ends where it should.
    EXPECT_EQ(kivtest::readFile(path), "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\n\n"
                                       "<r k=\"\xFC&#8364;\">\n\tcaf\xE9 &#9731;\n</r>\n");
    if (haveXmllint())
        EXPECT_EQ(runXmllint(path), 0);

    // Read back: expat gives UTF-8; a second read never decodes again.
    t_atom a;
    atom_setsym(&a, gensym(path.c_str()));
    // Reading a file replaces the contents, unlike reading a buffer: root() now gives the element
    // from the file.
    ASSERT_EQ(xmltree_document_read(doc, nullptr, 1, &a), 0);
    // The line breaks and the tab come from the writer's indentation, which the parser keeps as
    // part of the text.
    EXPECT_EQ(dataOf(root()->firstchild), "\n\tcaf\xC3\xA9 \xE2\x98\x83\n");
    ASSERT_EQ(xmltree_document_read(doc, nullptr, 1, &a), 0);
    EXPECT_EQ(dataOf(root()->firstchild), "\n\tcaf\xC3\xA9 \xE2\x98\x83\n");
    EXPECT_EQ(xmltree_element_getattribute_sym(root(), gensym("k")), gensym("\xC3\xBC\xE2\x82\xAC"));
    // UTF-16 holds every character.
    xmltree_document_createheader(doc, gensym("utf-16"));
    const std::string wide = writeFile(doc, "utf16.xml", true);
    if (haveXmllint())
        EXPECT_EQ(runXmllint(wide), 0);
    // The comma first sets the atom and then yields it, so its address is taken with the new path
    // already inside.
    ASSERT_EQ(xmltree_document_read(doc, nullptr, 1, &(atom_setsym(&a, gensym(wide.c_str())), a)), 0);
    EXPECT_EQ(dataOf(root()->firstchild), "\n\tcaf\xC3\xA9 \xE2\x98\x83\n");

    // This text has no declaration and is read as UTF-8, although the document was last read from
    // a UTF-16 file. It is added behind the existing root, hence lastchild below.
    ASSERT_EQ(parse("<u>\xC3\xA9</u>"), 0);
    EXPECT_EQ(dataOf(doc->node.lastchild->firstchild), "\xC3\xA9");

    // A cleared header writes no declaration.
    xmltree_document_createheader(doc, gensym("klingon"));
    EXPECT_EQ(doc->header, 0);
    EXPECT_EQ(kiv::xmltree::documentBytes(doc, kiv::xmltree::Plain).rfind("<r", 0), 0u);
}

TEST_F(XmlTree, WriteToAFolderThatIsMissingPostsAndWritesNothing)
{
    kivtest::PostCapture cap;
    t_atom a;
    atom_setsym(&a, gensym((kivtest::tempHome() + "/no/such/folder/x.xml").c_str()));
    // The answer is 0 here just as after a successful write, so a caller learns of the failure
    // from the posted line and not from the result.
    EXPECT_EQ(xmltree_document_write(doc, nullptr, 1, &a), 0);
    ASSERT_FALSE(cap.texts().empty());
    EXPECT_NE(cap.texts()[0].find("xmltree_document_write: could not open file"), std::string::npos);
}

// Data a program set that the XML syntax cannot hold as it is still reads
// back: attribute tabs and line breaks, "]]>" in CDATA, "--" in a comment.
TEST_F(XmlTree, WrittenDataThatXmlCannotHoldAsItIsReadsBack)
{
    Node *r = el("r");
    ASSERT_EQ(xmltree_node_appendchild(&doc->node, r), 0);
    // A parser turns raw tabs and line breaks in an attribute into spaces, so these characters
    // come back only if they were written as character references. The quote, "&" and "<" need
    // escaping too.
    const char *value = "a\tb\nc\r\nd \"&<>";
    t_atom v;
    atom_setsym(&v, gensym(value));
    ASSERT_EQ(xmltree_element_setattribute(r, gensym("v"), 1, &v), 0);
    // "]]>" ends a CDATA section, so this data cannot be written as one section and may come back
    // as several nodes. That is why the loop below joins the pieces before comparing.
    ASSERT_EQ(xmltree_node_appendchild(r, &xmltree_document_createcdatasection(doc, "x]]>y]]>")->node), 0);
    // A comment may not contain "--" or end in "-". A space is put after each such hyphen, so
    // unlike the other two values this one reads back changed, as "a- -b- ".
    ASSERT_EQ(xmltree_node_appendchild(r, &xmltree_document_createcomment(doc, "a--b-")->node), 0);
    for (auto style : {kiv::xmltree::Plain, kiv::xmltree::RefPage}) {
        const std::string bytes = kiv::xmltree::documentBytes(doc, style);
        t_xmltree_document *back = xmltree_document_new();
        ASSERT_EQ(xmltree_document_read_frombuffer(back, bytes.data(), long(bytes.size())), 0) << bytes;
        Node *br = back->node.firstchild;
        ASSERT_NE(br, nullptr);
        long size = 0;
        char *got = nullptr;
        // With a size of 0 and a null pointer the function allocates the text itself, and the
        // caller frees it.
        xmltree_node_getnodevalasstring(&xmltree_element_getattributenode(br, gensym("v"))->node, &size, &got);
        EXPECT_STREQ(got, value) << bytes;
        sysmem_freeptr(got);
        std::string cdata, comment;
        for (Node *c = br->firstchild; c; c = c->nextsibling) {
            // The writer's indentation adds text nodes between the sections, so the children are
            // picked by type and not by position.
            if (!std::strcmp(c->type->name, "cdata"))
                cdata += dataOf(c);
            if (!std::strcmp(c->type->name, "comment"))
                comment += dataOf(c);
        }
        EXPECT_EQ(cdata, "x]]>y]]>") << bytes;
        EXPECT_EQ(comment, "a- -b- ") << bytes;
        object_free(back);
    }
}

// Bytes that are not UTF-8, and control characters, would leave a file that
// no longer reads: they are written as U+FFFD.
TEST_F(XmlTree, BytesXmlCannotHoldAreWrittenAsReplacementCharacters)
{
    Node *r = el("r");
    ASSERT_EQ(xmltree_node_appendchild(&doc->node, r), 0);
    // The literal is split after the escapes because "b" and "c" are hexadecimal digits and would
    // be taken into them. 0xff is not UTF-8 and 0x01 is a control character that XML forbids; the
    // two bytes at the end are a valid character.
    ASSERT_EQ(xmltree_node_appendchild(r, text("a\xff" "b\x01" "c\xc3\xa9")), 0);
    t_atom v;
    atom_setsym(&v, gensym("x\x02y"));
    ASSERT_EQ(xmltree_element_setattribute(r, gensym("v"), 1, &v), 0);
    const std::string bytes = kiv::xmltree::documentBytes(doc, kiv::xmltree::Plain);
    t_xmltree_document *back = xmltree_document_new();
    ASSERT_EQ(xmltree_document_read_frombuffer(back, bytes.data(), long(bytes.size())), 0) << bytes;
    Node *br = back->node.firstchild;
    ASSERT_NE(br, nullptr);
    // Each bad byte became one U+FFFD, the bytes ef bf bd, and the valid character at the end is
    // untouched.
    EXPECT_EQ(dataOf(br->firstchild), "\n\ta\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xc3\xa9\n");
    EXPECT_EQ(xmltree_element_getattribute_sym(br, gensym("v")), gensym("x\xef\xbf\xbdy"));
    object_free(back);
}

// ---- reading ----

TEST_F(XmlTree, ReadingKeepsWhiteSpaceCdataAndSpecified)
{
    // The line breaks and spaces between the elements are data too, so they appear as three text
    // nodes around the two elements.
    ASSERT_EQ(parse("<root a=\"1\">\n  <x/>\n  <y><![CDATA[raw <b>]]>after</y>\n</root>"), 0);
    ASSERT_NE(root(), nullptr);
    EXPECT_EQ(root(), doc->node.lastchild);
    std::vector<std::string> kinds;
    for (Node *c = root()->firstchild; c; c = c->nextsibling)
        kinds.push_back(c->type->name);
    EXPECT_EQ(kinds, (std::vector<std::string>{"text", "element", "text", "element", "text"}));
    // From the first text three steps lead over x and the second text to y.
    Node *y = root()->firstchild->nextsibling->nextsibling->nextsibling;
    EXPECT_STREQ(y->firstchild->type->name, "cdata");
    EXPECT_EQ(dataOf(y->firstchild), "raw <b>");
    EXPECT_EQ(dataOf(y->lastchild), "after");
    EXPECT_EQ(y->ownerdocument, &doc->node);
    // "specified" is 1 for an attribute that came from the parsed text and 0 for one that a
    // program added.
    EXPECT_EQ(object_attr_getlong(xmltree_element_getattributenode(root(), gensym("a")), gensym("specified")), 1);
    xmltree_element_setattribute_long(root(), gensym("b"), 5);
    EXPECT_EQ(object_attr_getlong(xmltree_element_getattributenode(root(), gensym("b")), gensym("specified")), 0);
    EXPECT_EQ(object_attr_getobj(root(), gensym("firstchild")), root()->firstchild);
    EXPECT_EQ(object_attr_getsym(root(), gensym("tagname")), gensym("root"));
}

TEST_F(XmlTree, LongCharacterDataIsKeptWhole)
{
    const std::string big(20000, 'q');
    // The parser delivers long data and the entity in several pieces. Pieces that follow each
    // other must go into one text node, here 20000 + 1 + 20000 characters.
    ASSERT_EQ(parse("<r>" + big + "&amp;" + big + "</r>"), 0);
    EXPECT_EQ(dataOf(root()->firstchild), big + "&" + big);
    // First and last child being the same node means that there is just one.
    EXPECT_EQ(root()->firstchild, root()->lastchild);
}

TEST_F(XmlTree, ParseErrorPostsTwoLinesAndKeepsEarlierNodes)
{
    kivtest::PostCapture cap;
    // The third line starts at byte 9, and its "</c>" at byte 12. The error is placed on the name
    // behind "</", which is byte 14, and the second posted line shows the rest of the text from
    // there, "c>".
    EXPECT_EQ(parse("<r>\n<a/>\n<b></c>\n</r>"), -1);
    const auto lines = cap.texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("xmltree_document: error reading buffer at byte offset 14 / ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "line (3): c>");
    ASSERT_NE(root(), nullptr);
    // What was read before the error stays in the document; a failed read does not clear it.
    EXPECT_EQ(names(xmltree_document_getelementsbytagname(doc, gensym("a"))), std::vector<std::string>{"a"});
}

TEST_F(XmlTree, DeepNestingIsRefused)
{
    std::string deep;
    for (int i = 0; i < XMLTREE_MAX_DEPTH + 5; i++)
        deep += "<a>";
    kivtest::PostCapture cap;
    EXPECT_EQ(parse(deep), -1);
}

TEST_F(XmlTree, MissingFileGivesMinusOneQuietly)
{
    kivtest::PostCapture cap;
    t_atom a;
    atom_setsym(&a, gensym("no-such-file-anywhere.xml"));
    // A file that is not found gives the same -1 as a parse error but posts nothing, so the caller
    // decides whether to mention it.
    EXPECT_EQ(xmltree_document_read(doc, nullptr, 1, &a), -1);
    EXPECT_TRUE(cap.texts().empty());
}

TEST_F(XmlTree, EntitiesConvertBothWays)
{
    // The length goes in as that of the source and comes out as that of the result: the 7
    // characters grow to 1 + 4 + 1 + 5 + 6 + 1 + 6 = 24.
    long n = 7;
    char *c = xmltree_convert_entities("a<b&\"c\"", &n);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(n, 24);
    EXPECT_STREQ(c, "a&lt;b&amp;&quot;c&quot;");
    char *back = xmltree_unconvert_entities(c, &n);
    EXPECT_STREQ(back, "a<b&\"c\"");
    EXPECT_EQ(n, 7);
    sysmem_freeptr(c);
    sysmem_freeptr(back);
    n = 3;
    // Null means that nothing had to be converted, and the caller goes on with its own text. The
    // apostrophe is left alone in both directions, so "&apos;" is not turned back either.
    EXPECT_EQ(xmltree_convert_entities("a'b", &n), nullptr);
    n = 6;
    EXPECT_EQ(xmltree_unconvert_entities("&apos;", &n), nullptr);
}

// ---- editing ----

TEST_F(XmlTree, SiblingLinksFollowEdits)
{
    Node *p = el("p"), *a = el("A"), *b = el("B"), *c = el("C");
    for (Node *n : {a, b, c})
        ASSERT_EQ(xmltree_node_appendchild(p, n), 0);
    EXPECT_EQ(a->nextsibling, b);
    EXPECT_EQ(c->previoussibling, b);
    EXPECT_EQ(xmltree_node_removechild(p, b), 0);
    // The links have to close over the gap on both sides, so each neighbour is checked.
    EXPECT_EQ(a->nextsibling, c);
    EXPECT_EQ(c->previoussibling, a);
    Node *z = el("Z");
    // Without a reference node the new one goes to the front, not to the end as in the DOM's
    // insertBefore.
    EXPECT_EQ(xmltree_node_insertbefore(p, z, nullptr), 0);
    EXPECT_EQ(p->firstchild, z);
    EXPECT_EQ(z->nextsibling, a);
    Node *y = el("Y");
    EXPECT_EQ(xmltree_node_insertbefore(p, y, c), 0);
    EXPECT_EQ(a->nextsibling, y);
    EXPECT_EQ(y->nextsibling, c);
    Node *w = el("W");
    // The new node takes the place of the old one, so the order is now Z, W, Y, C.
    EXPECT_EQ(xmltree_node_replacechild(p, w, a), 0);
    EXPECT_EQ(z->nextsibling, w);
    EXPECT_EQ(w->nextsibling, y);
    EXPECT_EQ(xmltree_node_removeallchildren(p), 0);
    EXPECT_EQ(p->firstchild, nullptr);
    EXPECT_EQ(p->lastchild, nullptr);
    EXPECT_EQ(xmltree_node_haschildnodes(p), 0);
    // A left the parent when W replaced it, so there is no such child to remove.
    EXPECT_EQ(xmltree_node_removechild(p, a), -1);
    object_free(p);
}

// Each refusal keeps the tree a tree: a node has at most one parent and cannot be below itself.
// Otherwise freeing the parents would free a node twice, or a walk over the children would not
// end.
TEST_F(XmlTree, AppendingANodeInATreeOrAnAncestorIsRefused)
{
    Node *outer = el("o"), *inner = el("i"), *other = el("x");
    ASSERT_EQ(xmltree_node_appendchild(outer, inner), 0);
    EXPECT_EQ(xmltree_node_appendchild(other, inner), -1);    // already has a parent
    EXPECT_EQ(xmltree_node_appendchild(inner, outer), -1);    // its own ancestor
    EXPECT_EQ(xmltree_node_appendchild(inner, inner), -1);    // itself
    EXPECT_EQ(xmltree_node_insertbefore(other, inner, nullptr), -1);
    Node *spare = el("s");
    ASSERT_EQ(xmltree_node_appendchild(other, spare), 0);
    // The refused replacement must leave the old child in place, which the successful removal
    // below proves.
    EXPECT_EQ(xmltree_node_replacechild(other, inner, spare), -1);
    EXPECT_EQ(xmltree_node_removechild(other, spare), 0);
    EXPECT_EQ(xmltree_node_appendchild(other, nullptr), -1);
    // After the refused calls inner is still where it was first put, and freeing outer frees it as
    // well.
    EXPECT_EQ(inner->parent, outer);
    EXPECT_EQ(other->firstchild, nullptr);
    object_free(outer);
    object_free(other);
}

TEST_F(XmlTree, AttributesReplaceAndRemove)
{
    Node *e = el("e");
    t_atom v[2];
    atom_setlong(v, 1);
    xmltree_element_setattribute(e, gensym("a"), 1, v);
    atom_setsym(v, gensym("two"));
    atom_setfloat(v + 1, 3.5);
    // Setting the same name again replaces the value instead of adding a second attribute, even
    // though the number of atoms differs.
    xmltree_element_setattribute(e, gensym("a"), 2, v);
    EXPECT_EQ(linklist_getsize(e->attributes), 1);
    // A count of 0 and a null pointer ask the function to allocate the atoms, which are freed here
    // afterwards.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(xmltree_element_getattribute(e, gensym("a"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av), gensym("two"));
    EXPECT_EQ(atom_getfloat(av + 1), 3.5);
    sysmem_freeptr(av);
    t_xmltree_attribute *fresh = xmltree_document_createattribute(doc, gensym("a"));
    xmltree_node_setnodevalasstring(&fresh->node, "12 34");
    // The element takes over this very node in place of the attribute of the same name, as the
    // comparison of pointers below shows, so fresh is not freed on its own.
    EXPECT_EQ(xmltree_element_setattributenode(e, fresh), 0);
    EXPECT_EQ(xmltree_element_getattributenode(e, gensym("a")), fresh);
    EXPECT_EQ(linklist_getsize(e->attributes), 1);
    // The text "12 34" is read as two numbers; the single form gives the first.
    EXPECT_EQ(xmltree_element_getattribute_long(e, gensym("a")), 12);
    t_atom_long longs[4] = {};
    // 4 is the room in the array, and the answer is the number of values written.
    EXPECT_EQ(xmltree_element_getattribute_long_array(e, gensym("a"), 4, longs), 2);
    EXPECT_EQ(longs[1], 34);
    EXPECT_EQ(xmltree_element_removeattribute(e, gensym("a")), 0);
    EXPECT_EQ(xmltree_element_removeattribute(e, gensym("a")), -1);
    // After the removal the lookup answers -1 and the atoms of the earlier call, already freed,
    // are not used again.
    EXPECT_EQ(xmltree_element_getattribute(e, gensym("a"), &ac, &av), -1);
    EXPECT_EQ(xmltree_element_getattribute_sym(e, gensym("a")), gensym(""));
    object_free(e);
}

TEST_F(XmlTree, ElementsByTagNameInDocumentOrder)
{
    ASSERT_EQ(parse("<x id=\"outer\"><y/><x id=\"inner\"><x id=\"deep\"/></x></x>"), 0);
    // The search includes the element it starts from and goes down through the levels: outer,
    // inner, deep. The y is passed over.
    t_linklist *all = xmltree_element_getelementsbytagname(root(), gensym("x"));
    ASSERT_EQ(linklist_getsize(all), 3);
    EXPECT_EQ(static_cast<Node *>(linklist_getindex(all, 0)), root());
    EXPECT_EQ(xmltree_element_getattribute_sym(static_cast<Node *>(linklist_getindex(all, 2)), gensym("id")),
              gensym("deep"));
    object_free(all);
    // This form looks at the direct children alone, so neither the root nor the deep element is in
    // the list.
    t_linklist *kids = xmltree_element_getchildrenbytagname(root(), gensym("x"));
    ASSERT_EQ(linklist_getsize(kids), 1);
    EXPECT_EQ(xmltree_element_getattribute_sym(static_cast<Node *>(linklist_getindex(kids, 0)), gensym("id")),
              gensym("inner"));
    object_free(kids);
    // No match gives a null pointer and not an empty list, so a caller has to test for it before
    // freeing.
    EXPECT_EQ(xmltree_document_getelementsbytagname(doc, gensym("none")), nullptr);
    EXPECT_NE(root()->firstchild, nullptr); // the lists did not own their entries
}

// ---- values and character data ----

TEST_F(XmlTree, ValuesConvertBetweenTextAndAtoms)
{
    Node *n = el("n");
    xmltree_node_setnodevalasstring(n, "1 2.5 foo");
    // Here the caller brings the room: ac says that 8 atoms fit, av points to them, and ac comes
    // back as the number used. Nothing has to be freed.
    t_atom buf[8];
    long ac = 8;
    t_atom *av = buf;
    ASSERT_EQ(xmltree_node_getnodevalue(n, nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    // Each word gets its type from its look: digits give a long, a decimal point a float, and the
    // rest becomes a symbol.
    EXPECT_EQ(buf[0].a_type, A_LONG);
    EXPECT_EQ(buf[1].a_type, A_FLOAT);
    EXPECT_EQ(atom_getfloat(buf + 1), 2.5);
    EXPECT_EQ(atom_getsym(buf + 2), gensym("foo"));

    t_atom in[4];
    atom_setlong(in, 1);
    // A whole float is written with its point, as "2.", so that reading the text again gives a
    // float and not a long.
    atom_setfloat(in + 1, 2.0);
    atom_setsym(in + 2, gensym("foo"));
    xmltree_node_nodevalue(n, nullptr, 3, in);
    long size = 0;
    char *t = nullptr;
    ASSERT_EQ(xmltree_node_getnodevalasstring(n, &size, &t), 0);
    EXPECT_STREQ(t, "1 2. foo");
    // The size counts the terminator: eight characters and the zero.
    EXPECT_EQ(size, 9);
    sysmem_freeptr(t);
    char small[5];
    // A pointer to own memory together with its size makes the function fill that memory. Five
    // bytes hold four characters and the terminator, so the text is cut to "1 2.".
    t = small;
    size = 5;
    xmltree_node_getnodevalasstring(n, &size, &t);
    EXPECT_STREQ(small, "1 2.");
    EXPECT_EQ(size, 5);
    // A comma takes the space before it.
    t_atom c[3];
    atom_setsym(c, gensym("a"));
    c[1].a_type = A_COMMA;
    atom_setlong(c + 2, 7);
    char buf8[8192];
    xmltree_atoms_totext(buf8, 3, c);
    EXPECT_STREQ(buf8, "a, 7");
    // The "nodevalue" attribute goes through the same accessors.
    EXPECT_EQ(object_attr_getlong(n, gensym("nodevalue")), 1);
    xmltree_node_nodevalue_clear(n);
    EXPECT_EQ(xmltree_node_getnodevalue_long(n), 0);
    object_free(n);
}

TEST_F(XmlTree, CharacterDataEdits)
{
    auto *t = xmltree_document_createtextnode(doc, "abcdef");
    // Offset 1 and count 2 take out "bc".
    xmltree_charnode_deletedata(t, 1, 2);
    EXPECT_EQ(dataOf(&t->node), "adef");
    xmltree_charnode_replacedata(t, 0, 4, "abcdef");
    char *s = xmltree_charnode_substringdata(t, 2, 3);
    EXPECT_STREQ(s, "cde");
    sysmem_freeptr(s);
    // An offset beyond the end is moved back to the last character, so this gives "f" and not an
    // error.
    s = xmltree_charnode_substringdata(t, 99, 3);
    EXPECT_STREQ(s, "f");
    sysmem_freeptr(s);
    // A count of 0 still gives an allocated, empty text, which has to be freed.
    s = xmltree_charnode_substringdata(t, 0, 0);
    EXPECT_STREQ(s, "");
    sysmem_freeptr(s);
    // A count that is too large stops at the end, leaving "abc". Offset 3 is then the end of the
    // data, and the insertion there appends.
    xmltree_charnode_deletedata(t, 3, 99);
    xmltree_charnode_insertdata(t, 3, "XY");
    EXPECT_EQ(dataOf(&t->node), "abcXY");
    EXPECT_EQ(object_attr_getlong(t, gensym("length")), 5);
    long first = 0, last = 0, blank = 0;
    auto *x = xmltree_document_createtextnode(doc, "x");
    xmltree_charnode_analyze(x, &first, &last, &blank);
    EXPECT_EQ(blank, 0);
    auto *ws = xmltree_document_createtextnode(doc, " \t\n");
    xmltree_charnode_analyze(ws, &first, &last, &blank);
    EXPECT_EQ(blank, 1);
    auto *none = xmltree_document_createtextnode(doc, nullptr);
    // A node without data answers null, unlike the count of 0 above.
    EXPECT_EQ(xmltree_charnode_substringdata(none, 0, 1), nullptr);
    // None of these nodes was attached to the document, so TearDown would not reach them.
    for (auto *n : {t, x, ws, none})
        object_free(n);
}

TEST_F(XmlTree, TextSlurpCollapsesWhiteSpaceAndQuotes)
{
    ASSERT_EQ(parse("<r>one\n\t two<b>say \"hi\"</b></r>"), 0);
    char buf[64];
    // The limit of 63 is one less than the buffer and leaves room for the terminator.
    t_xml_textcollector c{buf, 63, 0};
    // The collector appends to what is there, so the buffer has to start as an empty text.
    buf[0] = 0;
    // A text node carries "text" as its name, so the search by tag name finds it. The list comes
    // in document order, which gives the order of the words.
    t_linklist *texts = xmltree_document_getelementsbytagname(doc, gensym("text"));
    linklist_funall(texts, reinterpret_cast<method>(xml_textslurp), &c);
    object_free(texts);
    // The line break, tab and space between the first words shrink to one space, a space separates
    // the two nodes, and double quotes become single ones.
    EXPECT_STREQ(buf, "one two say 'hi'");
}

TEST_F(XmlTree, PrintPostsTheOutline)
{
    ASSERT_EQ(parse("<r k=\"v\"><e/>t</r>"), 0);
    kivtest::PostCapture cap;
    xmltree_document_print(doc);
    // Attributes are shown with their values, but of a text node only its kind. An element with
    // children gets a closing line, one without is closed in its own line.
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"<r k=\"v\">", "    <e />", "    <text />", "</r>"}));
}

TEST_F(XmlTree, MessagesReachTheFunctions)
{
    const std::string path = kivtest::tempHome() + "/messages.xml";
    kivtest::writeFile(path, "<m><x/><x/></m>");
    t_atom a;
    atom_setsym(&a, gensym(path.c_str()));
    // typedmess passes its arguments as atoms and object_method passes them as they are, so the
    // messages here take both ways into the class.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(typedmess(&doc->node.ob, gensym("read"), 1, &a))), 0);
    auto *list = static_cast<t_linklist *>(object_method(doc, gensym("getelementsbytagname"), gensym("x")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(linklist_getsize(list), 2);
    object_free(list);
    const char more[] = "<n/>";
    // object_method takes pointer-sized arguments, so the length, 4 characters, has to be widened
    // before it is cast.
    object_method(doc, gensym("readbuffer"), more, reinterpret_cast<void *>(intptr_t(4)));
    EXPECT_EQ(doc->node.lastchild->name, gensym("n"));
    // The file was read by its full path, but the attribute keeps just the last part of it.
    EXPECT_EQ(object_attr_getsym(doc, gensym("filename")), gensym("messages.xml"));
    object_attr_setsym(doc, gensym("filename"), gensym("other.xml"));
    EXPECT_EQ(doc->filename, gensym("other.xml"));
    kivtest::PostCapture cap;
    typedmess(&doc->node.ob, gensym("print"), 0, nullptr);
    // The m element with its two x children takes four lines, and the n element added by
    // "readbuffer" the fifth.
    EXPECT_EQ(cap.texts().size(), 5u);
}

// ---- the classes' own functions ----

// The subtree as text: kind:data for character nodes, name[attrs](children)
// for the rest.
std::string outline(Node *n)
{
    // Makes a whole tree comparable in one string. The document's own name adds nothing, so its
    // outline starts with the bracket: an element r holding "ab" gives (r(text:ab)).
    const std::string type = n->type->name;
    if (type == "text" || type == "comment" || type == "cdata")
        return type + ":" + dataOf(n);
    std::string out = n->name->name;
    // Nodes without attributes may have no list at all, so the pointer is tested before its size
    // is asked.
    for (long i = 0; n->attributes && i < linklist_getsize(n->attributes); i++) {
        auto *a = static_cast<Node *>(linklist_getindex(n->attributes, i));
        out += std::string("[") + a->name->name + "=" + xmltree_element_getattribute_sym(n, a->name)->name + "]";
    }
    if (!n->firstchild)
        return out;
    out += "(";
    // Works through the children from left to right and calls itself for each, with a comma
    // wherever a sibling follows.
    for (Node *c = n->firstchild; c; c = c->nextsibling)
        out += outline(c) + (c->nextsibling ? "," : "");
    return out + ")";
}

TEST_F(XmlTree, EachClassIsMadeAndFreedByItsNamedFunctions)
{
    // One row for each class: its name, the type symbol its nodes carry, and the functions it must
    // be registered with. The document row has no make function to compare.
    const struct {
        const char *cls, *type;
        method make, free;
    } rows[] = {
        {"xmltree_element", "element", as_method(xmltree_element_new), as_method(xmltree_element_free)},
        {"xmltree_attribute", "attribute", as_method(xmltree_attribute_new), as_method(xmltree_attribute_free)},
        {"xmltree_text", "text", as_method(xmltree_text_new), as_method(xmltree_text_free)},
        {"xmltree_comment", "comment", as_method(xmltree_comment_new), as_method(xmltree_comment_free)},
        {"xmltree_cdata", "cdata", as_method(xmltree_cdata_new), as_method(xmltree_cdata_free)},
        {"xmltree_document", "document", nullptr, as_method(xmltree_document_free)},
    };
    for (const auto &r : rows) {
        t_class *c = class_findbyname(CLASS_NOBOX, gensym(r.cls));
        ASSERT_NE(c, nullptr) << r.cls;
        EXPECT_EQ(c->c_freefun, r.free) << r.cls;
        if (r.make)
            EXPECT_EQ(c->c_newmess->m_fun, r.make) << r.cls;
        // Made by name, the node is in its first state and frees whole.
        auto *n = static_cast<Node *>(object_new(CLASS_NOBOX, gensym(r.cls)));
        ASSERT_NE(n, nullptr) << r.cls;
        EXPECT_EQ(n->type, gensym(r.type)) << r.cls;
        // A node starts with its type as its name; the document is the exception.
        EXPECT_EQ(n->name, std::string(r.type) == "document" ? gensym("") : gensym(r.type)) << r.cls;
        EXPECT_EQ(n->childnodes, nullptr);
        EXPECT_EQ(n->valuekind, XMLTREE_VALUE_NONE);
        object_free(n);
    }
    Node *made = static_cast<Node *>(static_cast<void *>(xmltree_text_new(nullptr, 0, nullptr)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), gensym("xmltree_text"));
    object_free(made);
}

TEST_F(XmlTree, RecordFunctionsStartAndReleaseANode)
{
    // A node holding children, attributes, a value and data is left empty
    // and can be freed again.
    ASSERT_EQ(parse("<r a=\"1\"><c>x</c>tail</r>"), 0);
    Node *r = root();
    xmltree_node_setnodevalasstring(r, "v");
    // Releases what the node holds but not the node itself, which the document still lists.
    // TearDown will free it once more, so the function has to leave the pointers null and accept
    // an empty node.
    xmltree_node_free(r);
    EXPECT_EQ(r->childnodes, nullptr);
    EXPECT_EQ(r->firstchild, nullptr);
    EXPECT_EQ(r->attributes, nullptr);
    EXPECT_EQ(r->v_text, nullptr);
    EXPECT_EQ(r->valuekind, XMLTREE_VALUE_NONE);
    xmltree_node_free(r);

    t_xmltree_text *t = xmltree_document_createtextnode(doc, "data");
    xmltree_charnode_free(t);
    EXPECT_EQ(t->data, nullptr);
    EXPECT_EQ(t->length, 0);
    // Starting the emptied record again gives it a type but no owner document, even though the
    // document once made it. It is a full object still, so object_free can end it.
    xmltree_charnode_new(t, gensym("text"));
    EXPECT_EQ(t->node.type, gensym("text"));
    EXPECT_EQ(t->node.ownerdocument, nullptr);
    object_free(t);
    // A null node is accepted by each of these and nothing happens.
    xmltree_node_new(nullptr, gensym("x"));
    xmltree_node_free(nullptr);
    xmltree_charnode_free(nullptr);
}

TEST_F(XmlTree, AnOutsideClassTakesTheNodeInterfaces)
{
    // The static variable makes the class once in the process, so running the test again does not
    // register the name a second time. The record is a bare Node, which lets the node functions
    // work on it directly.
    static t_class *plain = [] {
        t_class *c = class_new("kivtestxmlnode", nullptr, as_method(xmltree_node_free), sizeof(Node), nullptr, 0);
        xmltree_node_addinterface(c);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    static t_class *chars = [] {
        t_class *c = class_new("kivtestxmlchars", nullptr, as_method(xmltree_charnode_free),
                               sizeof(t_xmltree_charnode), nullptr, 0);
        xmltree_charnode_addinterface(c);
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    auto *n = static_cast<Node *>(object_alloc(plain));
    // object_alloc gives an object without running a constructor, so the record has to be started
    // before the first use.
    xmltree_node_new(n, gensym("element"));
    auto *c = static_cast<t_xmltree_charnode *>(object_alloc(chars));
    xmltree_charnode_new(c, gensym("text"));
    xmltree_charnode_appenddata(c, "abc");
    // Both answer node messages and attributes; only the character form has
    // the data messages and "length".
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(n, gensym("appendchild"), &c->node))), 0);
    EXPECT_EQ(object_attr_getobj(n, gensym("firstchild")), &c->node);
    EXPECT_EQ(object_attr_getsym(n, gensym("nodetype")), gensym("element"));
    EXPECT_EQ(object_attr_getlong(c, gensym("length")), 3);
    // Offset 1 and count 2 of "abc" give "bc".
    char *sub = static_cast<char *>(object_method(c, gensym("substringdata"), reinterpret_cast<void *>(intptr_t(1)),
                                                  reinterpret_cast<void *>(intptr_t(2))));
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub, "bc");
    sysmem_freeptr(sub);
    // The plain class took the node interface alone, so neither the attribute nor the message of
    // character data may be found on it.
    EXPECT_EQ(class_attr_get(plain, gensym("length")), nullptr);
    EXPECT_EQ(zgetfn(&n->ob, gensym("substringdata")), nullptr);
    object_free(n); // frees the child too
}

TEST_F(XmlTree, FilenameSetterAndNameComparisons)
{
    t_atom a[2];
    atom_setsym(a, gensym("one.xml"));
    atom_setlong(a + 1, 4);
    const struct {
        long ac;
        t_atom *av;
        const char *want;
    } rows[] = {{1, a, "one.xml"}, {0, nullptr, ""}, {1, a + 1, ""}};
    // Besides a symbol the rows try no atom at all and an atom holding a number; each is accepted
    // with 0 and the name is set anew.
    for (const auto &r : rows) {
        EXPECT_EQ(xmltree_document_filename(doc, nullptr, r.ac, r.av), 0);
        EXPECT_EQ(doc->filename, gensym(r.want)) << r.want;
    }
    EXPECT_EQ(xmltree_document_filename(nullptr, nullptr, 1, a), -1);

    ASSERT_EQ(parse("<r a=\"1\" b=\"2\"><x/><y/><x/></r>"), 0);
    void *found = nullptr;
    // The list hands each entry and the wanted symbol to the comparison until it answers other
    // than 0. The b attribute is the second entry, so it is found at index 1.
    EXPECT_EQ(linklist_findfirst(root()->attributes, &found, xmltree_attr_symcompare, gensym("b")), 1);
    EXPECT_EQ(found, xmltree_element_getattributenode(root(), gensym("b")));
    EXPECT_EQ(linklist_findfirst(root()->childnodes, &found, xmltree_element_symcompare, gensym("y")), 1);
    EXPECT_EQ(found, root()->firstchild->nextsibling);
    EXPECT_EQ(xmltree_element_symcompare(root(), gensym("r")), 1);
    EXPECT_EQ(xmltree_element_symcompare(root(), gensym("x")), 0);
    // A null entry simply does not match.
    EXPECT_EQ(xmltree_attr_symcompare(nullptr, gensym("x")), 0);
}

TEST_F(XmlTree, ParseEventsCalledDirectlyBuildWhatAParseBuilds)
{
    t_xmltree_document *other = xmltree_document_new();
    const std::string text = "<r k=\"v\">ab<!--c--><![CDATA[d]]><e/></r>";
    ASSERT_EQ(xmltree_document_read_frombuffer(other, text.data(), long(text.size())), 0);

    // The form that expat uses: names and values in turn, ended by a null pointer.
    const char *atts[] = {"k", "v", nullptr};
    xmltree_document_xmlparse_doctype_start(doc, "r", nullptr, nullptr, 0);
    xmltree_document_xmlparse_doctype_end(doc);
    xmltree_document_xmlparse_element_start(doc, "r", atts);
    xmltree_document_xmlparse_characterdata(doc, "a", 1);
    // Two pieces in a row go into one text node, "ab".
    xmltree_document_xmlparse_characterdata(doc, "b", 1);
    // Text from the default event leaves no node, as the outline below shows; the same holds for
    // the two document type events.
    xmltree_document_xmlparse_default(doc, "<!x>", 4);
    xmltree_document_xmlparse_comment(doc, "c");
    // Between start and end the data goes into a cdata node and is not joined to text.
    xmltree_document_xmlparse_cdata_start(doc);
    xmltree_document_xmlparse_characterdata(doc, "d", 1);
    xmltree_document_xmlparse_cdata_end(doc);
    xmltree_document_xmlparse_element_start(doc, "e", nullptr);
    xmltree_document_xmlparse_element_end(doc, "e");
    xmltree_document_xmlparse_element_end(doc, "r");
    // An end with nothing open stays at the document.
    xmltree_document_xmlparse_element_end(doc, "r");
    xmltree_document_xmlparse_characterdata(doc, "z", 1);

    EXPECT_EQ(outline(&other->node), "(r[k=v](text:ab,comment:c,cdata:d,e))");
    // Equal to the parsed tree except for the "z", which the surplus end tag left to land at the
    // top level.
    EXPECT_EQ(outline(&doc->node), "(r[k=v](text:ab,comment:c,cdata:d,e),text:z)");
    EXPECT_EQ(doc->depth, 0);
    object_free(other);
    // Nodes left open and then freed are not added to afterwards.
    xmltree_document_xmlparse_element_start(doc, "a", nullptr);
    xmltree_document_xmlparse_element_start(doc, "b", nullptr);
    // The parser position still points at b, which is gone now. Later data must go to the document
    // instead of the freed node, and the depth must fall back to 0.
    xmltree_node_removeallchildren(&doc->node);
    xmltree_document_xmlparse_characterdata(doc, "y", 1);
    EXPECT_EQ(outline(&doc->node), "(text:y)");
    EXPECT_EQ(doc->depth, 0);

    // Events without a document are ignored.
    xmltree_document_xmlparse_element_start(nullptr, "r", atts);
    xmltree_document_xmlparse_characterdata(nullptr, "a", 1);
    xmltree_document_xmlparse_comment(nullptr, "c");
    xmltree_document_xmlparse_cdata_start(nullptr);
}

TEST_F(XmlTree, DocumentTypesAreSkippedAndTheirEntitiesStillExpand)
{
    ASSERT_EQ(parse("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x-y\">]>\n<r a=\"&e;\">&e;&amp;</r>\n"), 0);
    // The entity is expanded both in the attribute and in the text, where it joins with "&" into
    // one node. The document type and the line breaks outside the root leave no nodes.
    EXPECT_EQ(outline(&doc->node), "(r[a=x-y](text:x-y&))");
}

TEST_F(XmlTree, SplittingCdataAnswersNothing)
{
    t_xmltree_cdata *c = xmltree_document_createcdatasection(doc, "abc");
    // Asked by message or called directly, a cdata node gives no second node and keeps its data
    // whole.
    EXPECT_EQ(object_method(c, gensym("splittext"), reinterpret_cast<void *>(intptr_t(1))), nullptr);
    EXPECT_EQ(xmltree_cdata_splittext(c, 1), nullptr);
    EXPECT_EQ(dataOf(&c->node), "abc");
    object_free(c);
}

} // namespace

} // namespace KIV_TEST_UNIT
