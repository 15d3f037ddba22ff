// Dictionary files and the geometry and colour helpers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/boxcolor.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/files/json_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// Each test works in a fresh folder of its own. Bytes go in through put and come out through get
// and files, which use plain streams and readdir, so what dictionary_write leaves on disk is
// judged without the reader. Only name gives a path in the form dictionary_read and
// dictionary_write take here.
class DictFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal. It is copied to dir only once the folder
        // exists.
        char tmpl[] = "/tmp/kivdictfilesXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // unlink removes files but not folders, and rmdir needs an empty folder. A test that makes
        // a subfolder therefore has to remove it itself before it ends.
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        chmod(dir.c_str(), 0700);
        rmdir(dir.c_str());
    }
    // The canonical name of a file of the folder (path 0 takes it whole).
    std::string name(const char *leaf)
    {
        char canon[MAX_PATH_CHARS];
        // A fatal ASSERT can't be used in a function that returns a value, so a failed conversion
        // is only recorded and the test goes on.
        EXPECT_EQ(path_fromsystempath((dir + "/" + leaf).c_str(), canon), 0);
        return canon;
    }
    void put(const char *leaf, const std::string &text)
    {
        // Binary mode and a std::string carry each byte through, byte 0 included. The unnamed
        // stream closes at the end of the statement, so the file is complete before a test reads
        // it.
        std::ofstream(dir + "/" + leaf, std::ios::binary) << text;
    }
    std::string get(const char *leaf)
    {
        std::ifstream in(dir + "/" + leaf, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Names that start with a dot are left out, which drops the two folder entries but also hidden
    // files. The order is whatever readdir gives, so comparing with a fixed list is sound only for
    // one entry.
    std::vector<std::string> files()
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
    std::string dir;
};

TEST_F(DictFiles, WrittenFileReadsBackAndReplacesTheOldOne)
{
    // None of the keys or values written below contains an x, so a single x found afterwards would
    // be a tail of the old text that was not cut off.
    put("a.json", std::string(5000, 'x')); // longer than the new text
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("n"), 7);
    // The carriage return must survive the round trip although the file may not hold it as a raw
    // byte: the writer has to put it in another form and the reader has to turn it back.
    dictionary_appendstring(d, gensym("s"), "line\rbreak");
    t_dictionary *inner = dictionary_new();
    dictionary_appendfloat(inner, gensym("f"), 0.5);
    // The inner dictionary is handed over here. From now on the test frees only the outer one.
    dictionary_appenddictionary(d, gensym("inner"), &inner->d_obj);
    ASSERT_EQ(dictionary_write(d, name("a.json").c_str(), 0), 0);
    object_free(d);

    std::string text = get("a.json");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('x'), std::string::npos);
    // The text has to end without a terminating zero: a byte 0 after the closing brace makes
    // dictionary_read fail, as the nulafter.json case below shows.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(files(), std::vector<std::string>{"a.json"}); // no temporary file left

    t_dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read(name("a.json").c_str(), 0, &back), 0);
    ASSERT_NE(back, nullptr);
    t_atom_long n = 0;
    EXPECT_EQ(dictionary_getlong(back, gensym("n"), &n), KERNEL_ERR_NONE);
    EXPECT_EQ(n, 7);
    const char *s = nullptr;
    dictionary_getstring(back, gensym("s"), &s);
    EXPECT_STREQ(s, "line\rbreak");
    EXPECT_TRUE(dictionary_entryisdictionary(back, gensym("inner")));
    object_free(back);
}

TEST_F(DictFiles, ReadingTellsEveryFailureApart)
{
    put("array.json", "[1, 2, 3]");
    put("broken.json", "{ \"a\" : [1, 2 }");
    put("bom.json", "\xEF\xBB\xBF{ \"k\" : \"v\" }");
    kivtest::PostCapture posts;
    // The pointer starts as a non-null dummy, so finding null after the first read proves that
    // dictionary_read stored it. It must never be followed or freed.
    t_dictionary *d = reinterpret_cast<t_dictionary *>(1);

    // An array is valid JSON but no dictionary: the result is 0 and the pointer null. A caller has
    // to check the pointer as well as the result.
    EXPECT_EQ(dictionary_read(name("array.json").c_str(), 0, &d), 0);
    EXPECT_EQ(d, nullptr);

    EXPECT_NE(dictionary_read(name("broken.json").c_str(), 0, &d), 0);
    EXPECT_EQ(d, nullptr);
    std::string log = posts.log();
    EXPECT_NE(log.find("dictionary_read error in "), std::string::npos) << log;
    EXPECT_NE(log.find("broken.json"), std::string::npos) << log;

    // The three bytes EF BB BF are the UTF-8 byte-order mark. It is skipped and does not become
    // part of the text.
    EXPECT_EQ(dictionary_read(name("bom.json").c_str(), 0, &d), 0);
    ASSERT_NE(d, nullptr);
    symbol *v = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("k"), &v), KERNEL_ERR_NONE);
    EXPECT_STREQ(v->name, "v");
    object_free(d);

    // The line about broken.json is still captured and would spoil the check for silence. A
    // missing file gives a negative result without posting, unlike a file that fails to parse.
    posts.clear();
    EXPECT_LT(dictionary_read(name("missing.json").c_str(), 0, &d), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(posts.texts().empty());
    // With nowhere to store the dictionary the answer is -1, even for a file that gave 0 above.
    EXPECT_EQ(dictionary_read(name("array.json").c_str(), 0, nullptr), -1);
}

// A file reads to what its bytes give the JSON reader: bytes that are not
// UTF-8 stay as they are, and so do control bytes; a byte 0, a key too long
// to keep whole or text that is not what its byte-order mark says is an
// error that the log names, and no dictionary, never 0.
TEST_F(DictFiles, AFileGivesWhatItsBytesGiveOrAnErrorThatSaysWhy)
{
    using namespace std::string_literals;
    // Widens ASCII to UTF-16 behind the matching mark: an opening brace (7B) becomes 00 7B in
    // big-endian order and 7B 00 in little-endian order.
    auto utf16 = [](const std::string &ascii, bool be) {
        std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : ascii)
            out += be ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    // One byte more than the 32767 that the error text names as the longest key.
    const std::string over(32768, 'k');
    // Rows with a byte 0 need the s suffix, because a plain literal converted to std::string would
    // end there. A literal is split after \x0C because the b that follows is a hex digit and would
    // be read into the escape. In leodd.json the mark and nine characters make 20 bytes and the
    // extra x makes 21, which can't be whole UTF-16 units; lonesurrogate.json has D800 with no low
    // surrogate after it.
    struct Case {
        const char *leaf;
        std::string bytes;
        std::string value; // the dictionary, or empty for an error
        const char *why;   // in the log line of an error
    } cases[] = {
        {"nul.json", "[\0]"s, "", "byte 0 in the text"},
        {"nulstring.json", "{\"a\":[\"a\0a\"]}"s, "", "byte 0 in the text"},
        {"nulafter.json", "{\"a\":1}\0"s, "", "byte 0 in the text"},
        // odd lengths with a byte 0 that once made them pass for UTF-16
        {"oddnul.json", "{\"a\":\"b\0\"}"s, "", "byte 0 in the text"},
        {"oddnul2.json", "{\"a\":1}\0\0\0"s, "", "byte 0 in the text"},
        // not UTF-8: the bytes as they are, the valid characters untouched
        {"stray.json", "{\"v\":[\"\xE6\x97\xA5\xD1\x88\xFA\"]}", "{v:[\"\xE6\x97\xA5\xD1\x88\xFA\"]}", nullptr},
        {"latin1.json", "{\"v\":\"\xE9\"}", "{v:\"\xE9\"}", nullptr},
        {"latin1key.json", "{\"\xE9\":1,\"\xC3\xA9\":2}", "{\xE9:1,\xC3\xA9:2}", nullptr},
        {"bomstray.json", "\xEF\xBB\xBF{\"v\":\"\xE9\"}", "{v:\"\xE9\"}", nullptr},
        {"control.json", "{\"v\":\"a\x0C" "b\",\"k\x01\":1}", "{v:\"a\x0C" "b\",k\x01:1}", nullptr},
        {"longkey.json", "{\"" + over + "\":1}", "", "key longer than 32767 bytes"},
        {"longkeys.json", "{\"" + over + "a\":1,\"" + over + "b\":2}", "", "key longer than 32767 bytes"},
        {"empty.json", "", "", "parsing object"},
        // a UTF-16 byte-order mark is followed
        {"le.json", utf16("{\"a\":[1]}", false), "{a:[1]}", nullptr},
        {"be.json", utf16("{\"a\":[1]}", true), "{a:[1]}", nullptr},
        {"leodd.json", utf16("{\"a\":[1]}", false) + "x", "", "its byte-order mark says UTF-16"},
        {"lonesurrogate.json", "\xFF\xFE\x00\xD8{\0}\0"s, "", "its byte-order mark says UTF-16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        put(c.leaf, c.bytes);
        kivtest::PostCapture posts;
        t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
        const t_atom_long r = dictionary_read(name(c.leaf).c_str(), 0, &d);
        // An empty value marks an expected error, and such a row must also give why, since
        // searching the log for a null pointer is undefined.
        if (c.value.empty()) {
            EXPECT_NE(r, 0);
            EXPECT_EQ(d, nullptr);
            const std::string log = posts.log();
            EXPECT_NE(log.find("dictionary_read error in "), std::string::npos) << log;
            EXPECT_NE(log.find(c.leaf), std::string::npos) << log;
            EXPECT_NE(log.find(c.why), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(r, 0) << posts.log();
        ASSERT_NE(d, nullptr);
        t_atom a;
        // The atom refers to the same dictionary that is freed below through d, so it must not be
        // used after that.
        atom_setobj(&a, d);
        EXPECT_EQ(jsontest::dump(a), c.value);
        object_free(d);
    }
}

// A FIFO would hold the read forever and a huge file would fill memory:
// both are refused by name before any byte is read.
TEST_F(DictFiles, AFifoOrAFileTooBigIsRefusedUnread)
{
    // Opening a FIFO for reading normally waits for a writer and there is none here, so a broken
    // check would show as a hanging test and not as a failed one.
    ASSERT_EQ(mkfifo((dir + "/pipe.json").c_str(), 0600), 0);
    {
        std::ofstream big(dir + "/big.json", std::ios::binary);
        // Seeking to 268435457 and writing one byte makes the file 268435458 bytes long, just over
        // 256 MB. File systems that support holes store hardly any of it.
        big.seekp((std::streamoff(256) << 20) + 1);
        big << ' ';
    }
    struct Case {
        const char *leaf, *text;
    } cases[] = {
        {"pipe.json", "pipe.json: not a regular file"},
        {"big.json", "big.json: larger than 256 MB, not read"},
    };
    for (const Case &c : cases) {
        kivtest::PostCapture posts;
        t_dictionary *d = nullptr;
        EXPECT_NE(dictionary_read(name(c.leaf).c_str(), 0, &d), 0) << c.leaf;
        EXPECT_EQ(d, nullptr);
        // Comparing the whole list also proves that one line is posted and that it begins with the
        // bare file name, not the full path.
        EXPECT_EQ(posts.texts(), std::vector<std::string>{c.text});
    }
}

TEST_F(DictFiles, AFileThatCannotBeMadeIsReportedAndTheTargetStays)
{
    // A file can't replace a folder, so this write fails at the target's name. The second case
    // fails because its parent folder does not exist.
    ASSERT_EQ(mkdir((dir + "/taken.json").c_str(), 0700), 0); // a folder under the target's name
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("n"), 1);
    struct Case {
        std::string name;
    } cases[] = {{name("taken.json")}, {name("nofolder") + "/x.json"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::PostCapture posts;
        EXPECT_NE(dictionary_write(d, c.name.c_str(), 0), 0);
        // This has to be fatal, because the next line reads the first entry.
        ASSERT_EQ(posts.texts().size(), 1u);
        EXPECT_NE(posts.texts()[0].find("writing"), std::string::npos);
    }
    object_free(d);
    struct stat st;
    ASSERT_EQ(stat((dir + "/taken.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(files(), std::vector<std::string>{"taken.json"}); // no temporary file left
    rmdir((dir + "/taken.json").c_str());
}

TEST(DictValues, PointsRectanglesAndColours)
{
    t_dictionary *d = dictionary_new();
    t_pt pt{1.5, -2};
    t_rect r{1, 2, 3, 4};
    t_jrgba c{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(dictionary_appendtpt(d, gensym("pt"), &pt), 0);
    EXPECT_EQ(dictionary_appendtrect(d, gensym("r"), &r), 0);
    EXPECT_EQ(dictionary_appendjrgba(d, gensym("c"), &c), 0);
    // Lists of one, two and three values try the getters with too few and too many numbers. The
    // symbol in third place is never needed as a coordinate.
    t_atom one[1], two[2], three[3];
    atom_setlong(one, 5);
    atom_setfloat(two, 0.25), atom_setlong(two + 1, 1);
    atom_setlong(three, 1), atom_setlong(three + 1, 2), atom_setsym(three + 2, gensym("z"));
    dictionary_appendatoms(d, gensym("one"), 1, one);
    dictionary_appendatoms(d, gensym("two"), 2, two);
    dictionary_appendatoms(d, gensym("three"), 3, three);

    t_pt p{9, 9};
    EXPECT_EQ(dictionary_gettpt(d, gensym("pt"), &p), 0);
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, -2);
    p = {9, 9};
    // One value is too few for a point: the result is -1 and p keeps its 9. Three are accepted,
    // with x and y taken from the first two.
    EXPECT_EQ(dictionary_gettpt(d, gensym("one"), &p), -1);
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(dictionary_gettpt(d, gensym("three"), &p), 0);
    EXPECT_EQ(p.y, 2);
    EXPECT_NE(dictionary_gettpt(d, gensym("absent"), &p), 0);

    t_rect q{9, 9, 9, 9};
    // A rectangle made from three values is refused whole, so q.x stays 9 although a first value
    // was there.
    EXPECT_EQ(dictionary_gettrect(d, gensym("three"), &q), -1);
    EXPECT_EQ(q.x, 9);
    EXPECT_EQ(dictionary_gettrect(d, gensym("r"), &q), 0);
    EXPECT_EQ(q.height, 4);

    t_jrgba def{0.9, 0.8, 0.7, 0.6}, out{};
    // A short colour is filled up with blue 0 and alpha 1, not with the 0.7 and 0.6 of the
    // default. The default counts only when the key is absent, and then the result is nonzero
    // although out has been filled.
    EXPECT_EQ(dictionary_getdefjrgba(d, gensym("two"), &out, &def), 0);
    EXPECT_EQ(out.red, 0.25);
    EXPECT_EQ(out.green, 1);
    EXPECT_EQ(out.blue, 0);
    EXPECT_EQ(out.alpha, 1);
    EXPECT_NE(dictionary_getdefjrgba(d, gensym("absent"), &out, &def), 0);
    EXPECT_EQ(out.alpha, 0.6);
    EXPECT_EQ(dictionary_getdefjrgba(d, gensym("c"), &out, &def), 0);
    EXPECT_EQ(out.alpha, 0.4);
    object_free(d);

    atomstojrgba(0, nullptr, &out);
    EXPECT_EQ(out.red + out.green + out.blue, 0);
    EXPECT_EQ(out.alpha, 1);

    t_atom four[4];
    jrgbatoatoms(&c, four);
    EXPECT_EQ(atom_getfloat(four + 3), 0.4);
    t_jrgba set{};
    // Three values are refused before anything is stored, so red stays 0.
    EXPECT_EQ(jrgba_attr_set(&set, 3, four), -1);
    EXPECT_EQ(set.red, 0);
    EXPECT_EQ(jrgba_attr_set(&set, 4, four), 0);
    EXPECT_EQ(set.blue, 0.3);

    // A zero count and a null pointer ask the getter to allocate the array, which the caller then
    // frees with sysmem_freeptr.
    long n = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(jrgba_attr_get(&c, &n, &av), 0);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(av + 1), 0.2);
    sysmem_freeptr(av);
    t_atom small[2];
    // The caller's own array has room for two atoms where four are needed: the call fails and
    // leaves the count at 2.
    long sn = 2;
    t_atom *sp = small;
    EXPECT_NE(jrgba_attr_get(&c, &sn, &sp), 0);
    EXPECT_EQ(sn, 2);
}

// The helpers read the application's colour tables: an entry's own colour
// finds its number again, a colour off by less than the rounding still
// does, alpha is ignored, and palette entries come back as fractions.
TEST(DictValues, ColourTableHelpersReadTheTables)
{
    boxcolor_init();
    for (long i : {0L, 5L, 15L}) {
        t_kivrgbcolor k{};
        ASSERT_EQ(box_getcolor(nullptr, i, &k), 0);
        t_jrgba c{k.red / 65535., k.green / 65535., k.blue / 65535., 0.25};
        long found = get_boxcolor_index_from_jrgba(&c);
        ASSERT_GE(found, 0);
        // The number found may be lower than i when an earlier entry has the same colour, so the
        // colours are compared below and not the numbers.
        ASSERT_LE(found, i);
        t_kivrgbcolor f{};
        box_getcolor(nullptr, found, &f);
        EXPECT_EQ(f.red, k.red);
        EXPECT_EQ(f.blue, k.blue);
        // A fifth of one 16-bit step, less than the half step at which rounding would reach the
        // next value.
        c.red += 0.2 / 65535.;
        EXPECT_EQ(get_boxcolor_index_from_jrgba(&c), found);
    }
    t_jrgba none{0.123, 0.456, 0.789, 1};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&none), -1);
    EXPECT_EQ(get_boxcolor_index_from_jrgba(nullptr), -1);

    t_kivrgbcolor p{};
    ASSERT_EQ(palette_getcolor(nullptr, 7, &p), 0);
    t_jrgba out{};
    set_jrgba_from_palette_index(7, &out);
    EXPECT_DOUBLE_EQ(out.red, p.red / 65535.);
    EXPECT_DOUBLE_EQ(out.green, p.green / 65535.);
    EXPECT_DOUBLE_EQ(out.blue, p.blue / 65535.);
    EXPECT_EQ(out.alpha, 1);
}

TEST(DictValues, VersionClipboardAndHelpPostNothing)
{
    kivtest::PostCapture posts;
    EXPECT_EQ(jpatcher_get_currentfileversion(), 1);
    // Only the lowest five bits may be set; which of them are set is left open.
    EXPECT_EQ(jclipboard_datatypes() & ~31L, 0);
    classname_openhelp("print");
    classname_openrefpage("print");
    openhelp("print");
    object_openhelp(nullptr);
    EXPECT_TRUE(posts.texts().empty());
}

} // namespace

} // namespace KIV_TEST_UNIT
