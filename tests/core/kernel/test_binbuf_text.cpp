/*
 * These tests check how a message buffer turns into text or binary data and back again. Small
 * helpers build a buffer from exact atoms, and each case then compares the buffer's text form, its
 * listing after parsing, or the bytes of a file written from it. Round trips compare listings,
 * which show kind and value together, so a symbol that came back as a number would be noticed. The
 * fixture gives each test its own folder and resets the global float switch, the one setting that
 * tests here change for each other.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/core/kernel/binbuf_probe.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace bbtest;

namespace {

// Shared ground for the tests: an initialised object system, float correction on, and a folder
// named after the running test.
class BinbufText : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        g_kiv_floatcorrect = 1;
        // One folder per test: file listings must not see other tests' files.
        dir = kivtest::tempHome() + "/binbuf_text_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0700);
    }
    // FloatTidying ends with the switch at 0, so it is set back to 1 for whatever runs next in
    // this process.
    void TearDown() override { g_kiv_floatcorrect = 1; }
    std::string dir;
};

// Reads in binary mode so that line ends are compared exactly as stored. A file that can't be
// opened gives an empty string, just like an empty file.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// Skips names that start with a dot, which drops the two folder entries but also hidden files. A
// folder that can't be opened gives an empty list, and the order is whatever readdir returns.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// A buffer holding exactly these atoms: symbols are put in after the
// append, so that no conversion touches them.
void *raw(std::vector<t_atom> atoms)
{
    void *b = binbuf_new();
    // The append works on a copy in which each symbol is a harmless placeholder; the caller's
    // atoms stay unchanged for the second pass. The count is passed as a short, so a list must
    // stay within 32767 atoms.
    std::vector<t_atom> copy = atoms;
    for (t_atom &a : copy)
        if (a.a_type == A_SYM)
            a = S("x");
    binbuf_append(b, nullptr, static_cast<short>(copy.size()), copy.data());
    auto *bb = static_cast<t_binbuf *>(b);
    long vo = 0;
    for (const t_atom &a : atoms) {
        // Separators have a type but no value in the storage, so they must not advance the value
        // offset. For {L(1), SEMI(), S("a")} the values lie at offsets 0 and 8, not 0 and 16.
        if (a.a_type == A_SEMI || a.a_type == A_COMMA)
            continue;
        // Values start b_typesize bytes into the storage, behind the types. The field is read
        // after the append, when it matches the final contents.
        std::memcpy(*bb->b_storage + bb->b_typesize + vo, &a.a_w, 8);
        vo += 8;
    }
    return b;
}

// Stores each text as a symbol even if it looks like a number or a separator, which parsing or a
// plain append might change.
void *with_symbols(const std::vector<std::string> &texts)
{
    std::vector<t_atom> atoms;
    for (const std::string &t : texts)
        atoms.push_back(S(t));
    return raw(atoms);
}

TEST_F(BinbufText, TextFormOfTheReferenceAtoms)
{
    void *b = raw({L(1), F(2.5), S("a b"), S("1.5"), S("x;y"), D(2), SEMI()});
    // The symbol 1.5 is quoted to keep it apart from a float, and the semicolon inside x;y is
    // escaped to keep it apart from a separator. A real separator follows its neighbour without a
    // space and brings a carriage return.
    EXPECT_EQ(text_of(b), "1 2.5 \"a b\" \"1.5\" x\\;y $2;\r");
    freeobject(b);
    b = raw({S("a"), S("b"), COMMA(), S("c"), SEMI(), S("d")});
    EXPECT_EQ(text_of(b), "a b, c;\rd");
    freeobject(b);
}

TEST_F(BinbufText, SymbolItems)
{
    // A text with a blank or tab is quoted, and inside the quotes only the double quote still gets
    // a backslash here. Without blanks, the special characters are escaped one by one. Texts that
    // would read as numbers are quoted too, while 1.2.3 and 1-2 are not numbers and stay plain. A
    // dollar is escaped before a digit, so $1 changes and $x does not.
    struct Case {
        const char *sym;
        const char *text;
    } cases[] = {
        {"plain", "plain"},
        {"12", "\"12\""},
        {"-1.5", "\"-1.5\""},
        {"3.", "\"3.\""},
        {"-", "-"},
        {".", "."},
        {"1.2.3", "1.2.3"},
        {"1-2", "1-2"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a,b", "a\\,b"},
        {"$1", "\\$1"},
        {"$1;x", "\\$1\\;x"}, // reads back as one symbol
        {"$x", "$x"},
        {"a b", "\"a b\""},
        {"a;b c", "\"a;b c\""},
        {"a\"b c", "\"a\\\"b c\""},
        {"$1 x", "\"$1 x\""},
        {";", "\\;"},
        // Texts the tokenizer would otherwise read differently.
        {"", "\"\""},
        {"a\tb", "\"a\tb\""},
        {"0x10", "\"0x10\""},
        {"$0", "\\$0"},
    };
    for (const Case &c : cases) {
        void *b = with_symbols({c.sym});
        EXPECT_EQ(text_of(b), c.text) << "[" << c.sym << "]";
        freeobject(b);
    }
}

TEST_F(BinbufText, OtherItems)
{
    void *self = binbuf_new();
    void *b = raw({D(3), DS("1-x"), DS("1;y"), COMMA(), SEMI(), L(-42)});
    // A dollar symbol is stored without its dollar sign, which the text form puts back. A comma
    // directly before a semicolon gets no space on either side.
    EXPECT_EQ(text_of(b), "$3 $1-x $1\\;y,;\r-42");
    freeobject(b);
    t_atom o;
    atom_setobj(&o, static_cast<t_object *>(self));
    b = raw({o});
    EXPECT_EQ(text_of(b), "(binbuf)");
    // The buffer holds a pointer to self, so self is freed after it.
    freeobject(b);
    freeobject(self);
}

TEST_F(BinbufText, FloatTidying)
{
    // Each row gives the value, then its text with correction on and with it off. Text has at most
    // six decimals with trailing zeros removed but the point kept, so 0.0000001 becomes "0." in
    // both modes. Correction turns 2.129999 into 2.13, yet 1.999999 and -1.999999 are expected to
    // stay as they are.
    struct Case {
        double v;
        const char *on;
        const char *off;
    } cases[] = {
        {2.0, "2.", "2."},
        {0.5, "0.5", "0.5"},
        {0.0, "0.", "0."},
        {-0.25, "-0.25", "-0.25"},
        {2.999999, "3.", "2.999999"},
        {-7.999998, "-8.", "-7.999998"},
        {1.999999, "1.999999", "1.999999"},
        {-1.999999, "-1.999999", "-1.999999"},
        {2.499999, "2.5", "2.499999"},
        {2.129999, "2.13", "2.129999"},
        {2.129998, "2.13", "2.129998"},
        {2.129799, "2.129799", "2.129799"},
        {2.120099, "2.12", "2.120099"},
        {2.000001, "2.", "2.000001"},
        {2.100001, "2.1", "2.100001"},
        {2.120001, "2.12", "2.120001"},
        {2.123456, "2.123456", "2.123456"},
        {2.1234, "2.1234", "2.1234"},
        {1e20, "100000000000000000000.", "100000000000000000000."},
        {0.0000001, "0.", "0."},
    };
    for (const Case &c : cases) {
        void *b = raw({F(c.v)});
        // One buffer is turned into text twice, which shows that the switch acts when text is made
        // and leaves the stored value alone.
        g_kiv_floatcorrect = 1;
        EXPECT_EQ(text_of(b), c.on) << c.v;
        g_kiv_floatcorrect = 0;
        EXPECT_EQ(text_of(b), c.off) << c.v;
        freeobject(b);
    }
}

TEST_F(BinbufText, ReadingText)
{
    void *b = binbuf_new();
    EXPECT_EQ(parse(b, "kiv v2;"), 0);
    EXPECT_EQ(listing(b), "S:kiv S:v2 ;");
    // The extra argument adds to the contents; without it, as in the next parse, the old contents
    // are replaced.
    EXPECT_EQ(parse(b, "a, b", true), 0);
    EXPECT_EQ(listing(b), "S:kiv S:v2 ; S:a S:, S:b");
    EXPECT_EQ(parse(b, "1 2.5 \"a b\" \"1.5\" x\\;y $2 $1-x;\r"), 0);
    EXPECT_EQ(listing(b), "L1 F2.5 S:a b S:1.5 S:x;y D2 DS:1-x ;");
    // Empty text is no error, but it still clears what the previous parse left behind.
    EXPECT_EQ(parse(b, ""), 0);
    EXPECT_EQ(binbuf_countatoms(b), 0);
    EXPECT_EQ(parse(b, "  \n\t "), 0);
    EXPECT_EQ(binbuf_countatoms(b), 0);
    freeobject(b);
}

TEST_F(BinbufText, MacRomanTextIsConverted)
{
    // The literals below are split because a hex escape takes in all hex digits that follow, so
    // the letter a would become part of it.
    void *b = binbuf_new();
    // D4 and D5 are the curly single quotes, 8A is a-diaeresis in MacRoman.
    EXPECT_EQ(parse(b, "\xD4" "a b" "\xD5" " \x8A" " \xD2" "q" "\xD3"), 0);
    // The curly single quotes work as quoting marks and vanish, joining a and b into one symbol.
    // The curly double quotes stay in the symbol as UTF-8.
    EXPECT_EQ(listing(b), "S:a b S:\xC3\xA4 S:\xE2\x80\x9Cq\xE2\x80\x9D");
    freeobject(b);
}

TEST_F(BinbufText, LongTextArrivesInBatches)
{
    // Every tenth number is followed by a semicolon: 5000 numbers and 500 separators make 5500
    // atoms, the last two being 4999 and its semicolon.
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += std::to_string(i) + (i % 10 == 9 ? ";\n" : " ");
    void *b = binbuf_new();
    EXPECT_EQ(parse(b, text), 0);
    std::vector<t_atom> got = atoms_of(b);
    ASSERT_EQ(got.size(), 5500u);
    EXPECT_EQ(describe(got[5498]), "L4999");
    EXPECT_EQ(describe(got[5499]), ";");
    freeobject(b);
}

TEST_F(BinbufText, TextRoundTrip)
{
    // These symbols are the ones most easily misread. The 20000 semicolons each need a backslash,
    // so that one symbol takes 40000 characters of text.
    std::vector<std::string> syms = {"plain", "a b", "12", "x;y", "a,b", "a\"b", "back\\slash", "$1",
                                     "$2-x",  ";",   ",",  ";foo", "",    "a\tb", "0x1F",        "$0",
                                     "-3",    "1.", "\xC3\xA4\xE2\x82\xAC", std::string(32767, 'k'),
                                     std::string(20000, ';')};
    void *b = with_symbols(syms);
    // The last long needs more than 32 bits and must survive the text form whole.
    std::vector<t_atom> extra = {L(-7), F(2.5), D(4), DS("1-x"), SEMI(), COMMA(), L(0x7fffffffffffLL)};
    binbuf_append(b, nullptr, static_cast<short>(extra.size()), extra.data());
    std::string before = listing(b);
    std::string text = text_of(b);
    void *c = binbuf_new();
    ASSERT_EQ(parse(c, text), 0);
    EXPECT_EQ(listing(c), before);
    freeobject(c);
    freeobject(b);
}

TEST_F(BinbufText, TextFileWriteAndRead)
{
    std::string path = dir + "/doc.txt";
    void *b = raw({S("kiv"), S("v2"), SEMI(), S("#N"), S("vpatcher"), L(10), L(20), SEMI()});
    EXPECT_EQ(binbuf_write(b, path.c_str(), 0, 0), 0);
    // The file has newlines where the text form in memory has carriage returns.
    EXPECT_EQ(slurp(path), "kiv v2;\n#N vpatcher 10 20;\n");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"doc.txt"}); // no temporary left behind
    // Overwriting replaces the whole file.
    void *small = raw({S("x")});
    EXPECT_EQ(binbuf_write(small, path.c_str(), 0, 0), 0);
    EXPECT_EQ(slurp(path), "x");
    // A replaced file keeps its mode.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(binbuf_write(b, path.c_str(), 0, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Starts with other contents, so the comparison also proves that reading replaces them.
    void *c = raw({L(99)});
    EXPECT_EQ(binbuf_read(c, path.c_str(), 0, 0), 0);
    EXPECT_EQ(listing(c), listing(b));
    freeobject(c);
    freeobject(small);
    freeobject(b);

    // CR and CRLF files read as well.
    spit(path, "a 1;\r\nb 2;\rc");
    c = binbuf_new();
    EXPECT_EQ(binbuf_read(c, path.c_str(), 0, 0), 0);
    EXPECT_EQ(listing(c), "S:a L1 ; S:b L2 ; S:c");
    t_handle h = nullptr;
    long n = 0;
    EXPECT_EQ(readtohandle(path.c_str(), 0, &h, &n), 0);
    // The handle gets plain newlines for both CRLF and a lone CR, so its length is smaller than
    // the file's.
    EXPECT_EQ(std::string(*h, n), "a 1;\nb 2;\nc");
    sysmem_freehandle(h);
    freeobject(c);
}

TEST_F(BinbufText, FileErrors)
{
    // Captures from here on, since the final check compares all messages in order.
    kivtest::PostCapture cap;
    std::string missing = dir + "/missing.txt";
    void *b = raw({S("keep")});
    EXPECT_EQ(binbuf_read(b, missing.c_str(), 0, 0), -1);
    // The buffer is emptied even though the read failed, so "keep" is gone.
    EXPECT_EQ(binbuf_countatoms(b), 0);
    std::string nodir = dir + "/nodir/x.txt";
    // Appending no atoms with a null pointer is allowed.
    binbuf_append(b, nullptr, 0, nullptr);
    t_atom a = S("x");
    binbuf_append(b, nullptr, 1, &a);
    EXPECT_EQ(binbuf_write(b, nodir.c_str(), 0, 0), 1);
    t_handle h = nullptr;
    long n = 0;
    EXPECT_EQ(readtohandle(missing.c_str(), 0, &h, &n), 1);
    // An ID without a folder finds nothing.
    EXPECT_EQ(binbuf_write(b, (dir + "/here.txt").c_str(), 0, 0), 0);
    // The file exists by now, so only the folder ID can be the cause of the failure.
    EXPECT_EQ(binbuf_read(b, "here.txt", 7, 0), -1);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{missing + ": can't load, error -43",
                                                     nodir + ": error -43 creating file", missing + ": can't open",
                                                     "here.txt: can't load, error -43"}));
    freeobject(b);
}

TEST_F(BinbufText, FilesByFolderIdAndName)
{
    short id = kivtest::pathIdOf(dir);
    // Folder IDs are negative here, which keeps them apart from path 0 used for full names.
    ASSERT_LT(id, 0);
    void *b = raw({S("kiv"), S("v2"), SEMI()});
    for (short binary : {0, 1}) {
        const char *name = binary ? "byid.kivb" : "byid.txt";
        EXPECT_EQ(binbuf_write(b, name, id, binary), 0) << name;
        void *c = binbuf_new();
        EXPECT_EQ(binbuf_read(c, name, id, binary), 0) << name;
        EXPECT_EQ(listing(c), listing(b)) << name;
        freeobject(c);
    }
    EXPECT_EQ(slurp(dir + "/byid.txt"), "kiv v2;\n");
    t_handle h = nullptr;
    long n = 0;
    ASSERT_EQ(readtohandle("byid.txt", id, &h, &n), 0);
    EXPECT_EQ(std::string(*h, n), "kiv v2;\n");
    sysmem_freehandle(h);
    // Path 0 with a plain name: the default folder.
    path_setdefault(id, 0);
    void *d = binbuf_new();
    EXPECT_EQ(binbuf_read(d, "byid.kivb", 0, 1), 0);
    EXPECT_EQ(listing(d), listing(b));
    freeobject(d);
    // Names under a folder ID never leave it.
    kivtest::PostCapture cap;
    EXPECT_EQ(binbuf_write(b, "../escaped.txt", id, 0), 1);
    // This name leads back into the same folder, to a file that exists. It is still refused, so
    // the name itself decides and not where it ends up.
    EXPECT_EQ(readtohandle("../binbuf_text_FilesByFolderIdAndName/byid.txt", id, &h, &n), 1);
    EXPECT_EQ(binbuf_write(b, "../escaped.txt", 0, 0), 1);
    freeobject(b);
}

TEST_F(BinbufText, BinaryFileRoundTrip)
{
    std::string path = dir + "/doc.kivb";
    // The binary form must carry a symbol of 100000 characters and, below, a long that doesn't fit
    // in 16 bits.
    std::string longsym(100000, 'q');
    void *b = with_symbols({"kiv", "v2", longsym, "a b"});
    std::vector<t_atom> extra = {SEMI(), L(70000), F(0.5), D(3), DS("1-x"), COMMA(), L(-1)};
    binbuf_append(b, nullptr, static_cast<short>(extra.size()), extra.data());
    EXPECT_EQ(binbuf_write(b, path.c_str(), 0, 1), 0);
    void *c = binbuf_new();
    EXPECT_EQ(binbuf_read(c, path.c_str(), 0, 1), 0);
    EXPECT_EQ(listing(c), listing(b));
    freeobject(c);
    freeobject(b);
}

TEST_F(BinbufText, OldBinaryFormatIsRefused)
{
    std::string path = dir + "/old.kivb";
    // The length is given because the data starts with zero bytes, which would otherwise end the
    // string at once.
    spit(path, std::string("\x00\x00\x00\x01\x57\x57", 6));
    kivtest::PostCapture cap;
    void *b = raw({S("keep")});
    // The refused format returns 1, unlike the -1 of a missing file, and the buffer is emptied
    // here too.
    EXPECT_EQ(binbuf_read(b, path.c_str(), 0, 1), 1);
    EXPECT_EQ(binbuf_countatoms(b), 0);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{path + ": can't read old format files"});
    freeobject(b);
}

} // namespace

} // namespace KIV_TEST_UNIT
