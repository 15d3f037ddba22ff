/*
 * Checks the table that links file-name suffixes to four-character types, and the sniffing that
 * picks a type from leading bytes. Tests build on a fixture that starts the object system and the
 * table; a derived one adds a temporary folder for calls that work on real files. Cases mostly sit
 * in local arrays that a loop feeds to the calls. Records and sniffers added by one test stay for
 * later ones, so such tests use suffixes and type codes of their own and leave the exact lists
 * expected elsewhere intact. The last test uses no fixture, because it needs the table to be the
 * first thing started.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

const t_fourcc TEXT = KIV_FOURCC('T', 'E', 'X', 'T');
const t_fourcc KIVB = KIV_FOURCC('k', 'i', 'v', 'b');
const t_fourcc JSON = KIV_FOURCC('J', 'S', 'O', 'N');
const t_fourcc MIDI = KIV_FOURCC('M', 'i', 'd', 'i');
const t_fourcc WAVE = KIV_FOURCC('W', 'A', 'V', 'E');
const t_fourcc ILAX = KIV_FOURCC('i', 'L', 'a', 'X');

// Gives the type as exactly four characters, padding included, so a failed comparison prints
// readable text instead of an integer.
std::string typeText(t_fourcc t)
{
    char s[5];
    return fileformat_typetostring(t, s);
}

// The call takes no capacity, so the array must have FILEFORMAT_MAX_SUFFIXES entries. With n
// starting at -1, a call that left it alone would give an empty vector rather than read unset
// symbols.
std::vector<std::string> suffixesOf(t_fourcc t)
{
    symbol *s[FILEFORMAT_MAX_SUFFIXES];
    short n = -1;
    fileformat_typetosuffix(t, s, &n);
    std::vector<std::string> out;
    for (short i = 0; i < n; ++i)
        out.push_back(s[i]->name);
    return out;
}

// SetUp runs before each test, so both init calls repeat within one process. The exact suffix
// lists below hold only if a repeat adds no second copy of a record.
class FileFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        fileformat_init();
    }
};

// An unknown suffix and a missing one differ: "a.zzz" returns 1 and sets the type to 0, while
// "noext" returns 0 and leaves the 0xDEAD placed in t. Only the last suffix counts, so "a.b.kvo"
// is looked up as ".kvo". Suffixes with two records, such as ".pat", give the first, here KIVB.
TEST_F(FileFormat, TypeOfNameFollowsFirstRecordIgnoringCase)
{
    struct Case {
        const char *name;
        short result;
        t_fourcc type;
    } cases[] = {
        {"a.KIVPAT", 1, JSON}, {"a.txt", 1, TEXT}, {"a.pat", 1, KIVB},  {"x.Help", 1, KIVB},
        {".strings", 1, TEXT}, {"a.zzz", 1, 0},     {"noext", 0, 0xDEAD}, {"a.b.kvo", 1, ILAX},
    };
    for (const Case &c : cases) {
        t_fourcc t = 0xDEAD;
        EXPECT_EQ(fileformat_type(c.name, &t), c.result) << c.name;
        EXPECT_EQ(t, c.type) << c.name;
    }
}

TEST_F(FileFormat, SuffixesOfATypeComeInRegistrationOrder)
{
    // ".pat" and ".help" belong to both TEXT and KIVB, so one suffix may appear under several
    // types. These lists are exact: another record for one of these types, added by a test that
    // ran earlier, would break them.
    EXPECT_EQ(suffixesOf(TEXT), (std::vector<std::string>{".txt", ".pat", ".help", ".strings"}));
    EXPECT_EQ(suffixesOf(KIVB), (std::vector<std::string>{".pat", ".kvb", ".help"}));
    EXPECT_EQ(suffixesOf(JSON), (std::vector<std::string>{".kivpat", ".kivhelp"}));
    EXPECT_TRUE(suffixesOf(KIV_FOURCC('n', 'o', 'n', 'e')).empty());

    symbol *first = nullptr;
    fileformat_typetofirstsuffix(JSON, &first);
    EXPECT_STREQ(first->name, ".kivpat");
    // first still holds ".kivpat" from the call before, so this also shows that an unknown type
    // overwrites the output.
    fileformat_typetofirstsuffix(KIV_FOURCC('n', 'o', 'n', 'e'), &first);
    // Symbols are compared by pointer, which works because gensym gives the same symbol for the
    // same name.
    EXPECT_EQ(first, gensym(""));

    // The bounded form never writes past its array.
    symbol *two[2] = {nullptr, nullptr};
    short n = 0;
    fileformat_typetosuffix_n(TEXT, two, 2, &n);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(two[1]->name, ".pat");
}

// Short names are padded with spaces and long ones cut to four characters, so "ab" comes back
// unchanged but "TEXTX" returns as "TEXT". The symbol form drops the padding, whereas the string
// form keeps it.
TEST_F(FileFormat, FourCharTypesAndSymbolsRoundTrip)
{
    struct Case {
        const char *in;
        t_fourcc type;
        const char *back;
    } cases[] = {
        {"ab", KIV_FOURCC('a', 'b', ' ', ' '), "ab"},
        {"", KIV_FOURCC(' ', ' ', ' ', ' '), ""},
        {"TEXTX", TEXT, "TEXT"},
        {"kv@c", KIV_FOURCC('k', 'v', '@', 'c'), "kv@c"},
    };
    for (const Case &c : cases) {
        t_fourcc out = 0;
        EXPECT_EQ(fileformat_symtofiletype(gensym(c.in), &out), c.type) << c.in;
        EXPECT_EQ(out, c.type);
        symbol *s = nullptr;
        EXPECT_EQ(fileformat_filetypetosym(c.type, &s), gensym(c.back));
        EXPECT_EQ(s, gensym(c.back));
    }
    EXPECT_EQ(typeText(KIV_FOURCC('a', 'b', ' ', ' ')), "ab  ");
}

// A leading dot is treated differently by the calls: for ".hidden", fileformat_suffix returns the
// whole name, but fileformat_splitsuffix keeps it all as the base. A double suffix needs two dots,
// so "trail." has none, though its single suffix is ".".
TEST_F(FileFormat, SuffixSplitting)
{
    struct Case {
        const char *name, *suffix, *dbl, *base, *split;
    } cases[] = {
        {"a.b.c", ".c", ".b.c", "a.b", ".c"},
        {".hidden", ".hidden", "", ".hidden", ""},
        {"plain", "", "", "plain", ""},
        {"x.kivref.xml", ".xml", ".kivref.xml", "x.kivref", ".xml"},
        {"trail.", ".", "", "trail", "."},
    };
    for (const Case &c : cases) {
        char suffix[64], dbl[64], base[64], split[64];
        fileformat_suffix(c.name, suffix);
        fileformat_doublesuffix(c.name, dbl);
        fileformat_splitsuffix(c.name, base, split);
        EXPECT_STREQ(suffix, c.suffix) << c.name;
        EXPECT_STREQ(dbl, c.dbl) << c.name;
        EXPECT_STREQ(base, c.base) << c.name;
        EXPECT_STREQ(split, c.split) << c.name;
    }
}

TEST_F(FileFormat, SuffixQueries)
{
    EXPECT_EQ(fileformat_suffixtotype(gensym(".KVB")), KIVB);
    EXPECT_EQ(fileformat_suffixtotype(gensym(".nope")), 0u);
    EXPECT_EQ(fileformat_suffixtodesc(gensym(".app")), gensym("Application"));
    // A known suffix without a description gives the empty symbol and an unknown one gives
    // nullptr, so callers must check for null before using the result.
    EXPECT_EQ(fileformat_suffixtodesc(gensym(".txt")), gensym(""));
    EXPECT_EQ(fileformat_suffixtodesc(gensym(".nope")), nullptr);
    EXPECT_EQ(fileformat_subok(gensym(".kvb")), 1);
    EXPECT_EQ(fileformat_subok(gensym(".help")), 0);
    EXPECT_EQ(fileformat_subok(gensym(".kivhelp")), 0);
    EXPECT_EQ(fileformat_subok(gensym(".nope")), 0);

    // Any record of the suffix counts, not just the first: "x.PAT" could be TEXT although its
    // first record is KIVB. A name with no suffix could be of any type asked for, but one with an
    // unregistered suffix could not.
    struct Map {
        const char *name;
        t_fourcc type;
        long could;
    } maps[] = {{"x", KIVB, 1}, {"x.PAT", TEXT, 1}, {"x.kvb", TEXT, 0}, {"x.zzz", KIVB, 0}};
    for (const Map &m : maps)
        EXPECT_EQ(fileformat_suffixcouldmap(m.name, m.type), m.could) << m.name;

    char base[64] = "";
    t_fourcc t = 0;
    t_fourcc both[] = {JSON, TEXT};
    EXPECT_EQ(fileformat_match("song.pat", both, 2, base, &t), 1);
    EXPECT_STREQ(base, "song");
    EXPECT_EQ(t, TEXT); // the second ".pat" record is the one of a wanted type
    // ".kvb" is registered for KIVB only, which is not among the wanted types, so nothing matches.
    EXPECT_EQ(fileformat_match("song.kvb", both, 2, base, &t), 0);
    EXPECT_STREQ(base, "song");
}

TEST_F(FileFormat, StrippingAndTypeSuffixes)
{
    const t_fourcc REF = KIV_FOURCC('T', 'r', 'e', 'f');
    // Registers a suffix with two dots. It must match as a whole, so "a.tstref.xml" is stripped to
    // "a" while "a.other.xml" and "a.xml" stay as they are.
    fileformat_add(gensym(".tstref.xml"), gensym("Tref"), 0, nullptr, gensym(""));
    // typesuffix reports ".help" whatever allowHelp says; the flag only decides whether it is
    // stripped. The suffix comes back in its registered spelling, so "foo.KVB" gives ".kvb". An
    // empty type list accepts nothing here, unlike in sniffing, where it leaves the choice open.
    struct Case {
        const char *name;
        std::vector<t_fourcc> types;
        long allowHelp;
        const char *stripped;
        const char *typesuffix;
    } cases[] = {
        {"foo.kvb", {KIVB}, 0, "foo", ".kvb"},
        {"foo.KVB", {KIVB}, 0, "foo", ".kvb"},
        {"foo.help", {KIVB}, 0, "foo.help", ".help"},
        {"foo.help", {KIVB}, 1, "foo", ".help"},
        {"foo.txt", {KIVB}, 0, "foo.txt", ""},
        {"foo.pat", {TEXT}, 0, "foo", ".pat"},
        {"foo.kvb", {}, 0, "foo.kvb", ""},
        {"a.tstref.xml", {REF}, 0, "a", ".tstref.xml"},
        {"a.other.xml", {REF}, 0, "a.other.xml", ""},
        {"a.xml", {REF}, 0, "a.xml", ""},
        {"plain", {KIVB}, 0, "plain", ""},
    };
    for (const Case &c : cases) {
        char name[128], suffix[128];
        snprintf(name, sizeof name, "%s", c.name);
        fileformat_typesuffix(c.name, suffix, c.types.data(), long(c.types.size()));
        EXPECT_STREQ(suffix, c.typesuffix) << c.name;
        fileformat_stripsuffixnosub(name, c.types.data(), long(c.types.size()), c.allowHelp);
        EXPECT_STREQ(name, c.stripped) << c.name << " help " << c.allowHelp;
        // fileformat_stripsuffix has no help argument and must act like the other call with
        // allowHelp 0. Stripping edits name in place, so it is filled again first.
        if (!c.allowHelp) {
            snprintf(name, sizeof name, "%s", c.name);
            fileformat_stripsuffix(name, c.types.data(), long(c.types.size()));
            EXPECT_STREQ(name, c.stripped) << c.name;
        }
    }
}

TEST_F(FileFormat, ReRegisteringChangesDescriptionAndMarksAmbiguity)
{
    fileformat_add(gensym(".dq1"), gensym("DQa"), 1, gensym("one"), gensym(""));
    // The same suffix and type update the existing record instead of adding one: the description
    // becomes "two" and the type still lists a single suffix.
    fileformat_add(gensym(".dq1"), gensym("DQa"), 0, gensym("two"), gensym(""));
    EXPECT_EQ(fileformat_suffixtodesc(gensym(".dq1")), gensym("two"));
    EXPECT_EQ(fileformat_subok(gensym(".dq1")), 0); // the help flag stays
    EXPECT_EQ(suffixesOf(KIV_FOURCC('D', 'Q', 'a', ' ')).size(), 1u);

    fileformat_add(gensym(".am1"), gensym("AMa"), 0, nullptr, gensym(""));
    // Differs from ".am1" only in case but has another type, so both records become ambiguous
    // while each keeps its own spelling in the list. ".dq1", registered twice for one type, does
    // not.
    fileformat_add(gensym(".AM1"), gensym("AMb"), 0, nullptr, gensym(""));
    kivtest::PostCapture cap;
    fileformat_printlist();
    auto lines = cap.texts();
    // Looks for a substring, so a line may carry other text around the record. The space after
    // "AMa" is the padding of the four-character type.
    auto has = [&](const std::string &want) {
        for (const std::string &l : lines)
            if (l.find(want) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has(".txt -> TEXT, nosub 0, ambiguous 0"));
    EXPECT_TRUE(has(".pat -> kivb, nosub 0, ambiguous 1"));
    EXPECT_TRUE(has(".help -> TEXT, nosub 1, ambiguous 1"));
    EXPECT_TRUE(has(".am1 -> AMa , nosub 0, ambiguous 1"));
    EXPECT_TRUE(has(".AM1 -> AMb , nosub 0, ambiguous 1"));
    EXPECT_TRUE(has(".dq1 -> DQa , nosub 1, ambiguous 0"));
}

TEST_F(FileFormat, SniffingData)
{
    // Binary cases pass an explicit length because a plain literal would end at its first zero
    // byte. The "FORM" literal is split before "AIFF" since the A and F would otherwise be read as
    // part of the hex escape. When several types fit, the order of the list decides: "MThd" is
    // MIDI or TEXT depending on which comes first.
    struct Case {
        std::string bytes;
        std::vector<t_fourcc> types;
        short found;
        t_fourcc type;
    } cases[] = {
        {"", {}, 1, TEXT},
        {"MT", {MIDI}, 0, 0}, // a pattern needs all of its bytes
        {std::string("MThd\0\0\0\6", 8), {MIDI}, 1, MIDI},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), {}, 1, WAVE},
        {"RIFFabcdWAVE", {}, 1, TEXT}, // all printable: text comes first
        {"RIFFabcdWAVE", {WAVE}, 1, WAVE},
        {std::string("\x02\x00\x05\x07", 4), {}, 1, KIVB},
        {std::string("\x02", 1), {KIVB}, 0, 0},
        {std::string("GIF89a\x01\x00", 8), {}, 1, KIV_FOURCC('G', 'I', 'F', 'f')},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), {}, 1, KIV_FOURCC('J', 'P', 'E', 'G')},
        {std::string("\x00\x00\x00\x20moov", 8), {}, 1, KIV_FOURCC('M', 'o', 'o', 'V')},
        {std::string("FORM\x00\x00\x00\x10" "AIFF", 12), {}, 1, KIV_FOURCC('A', 'I', 'F', 'F')},
        {std::string("kv@c\x00", 5), {}, 1, KIV_FOURCC('k', 'v', '@', 'c')},
        {"MThd", {MIDI, TEXT}, 1, MIDI},
        {"MThd", {TEXT, MIDI}, 1, TEXT},
        {std::string("\x01\x02", 2), {}, 0, 0},
    };
    for (const Case &c : cases) {
        t_fourcc t = 0;
        EXPECT_EQ(fileformat_sniffdata(c.bytes.data(), long(c.bytes.size()), &t, c.types.data(),
                                       long(c.types.size())),
                  c.found)
            << typeText(c.type) << " / " << c.bytes.size();
        if (c.found)
            EXPECT_EQ(typeText(t), typeText(c.type)) << c.bytes.size();
    }
}

// Starts at -1 so that a sniffer that was never called cannot look like one given some count.
long s_seenCount = -1;
// Test sniffers answer only for their own marker bytes: the table is shared
// by every test of the process.
long recordCount(void *, const unsigned char *data, long, long count, t_atom_long, void *)
{
    s_seenCount = count;
    // count is tested first, so an empty buffer is never read.
    return count > 0 && data[0] == 0xAB;
}
long markerQ(void *, const unsigned char *data, long, long count, t_atom_long, void *)
{
    return count > 0 && data[0] == 0xFE;
}

TEST_F(FileFormat, DefinedAndInstalledSniffers)
{
    const t_fourcc ZQ = KIV_FOURCC('Z', 'q', '1', ' ');
    // The first atom names the type and the rest describe one byte each: a number is that byte
    // value, "*" accepts any byte, and a one-letter symbol is that character. Here that means 1,
    // anything, then 'x'.
    t_atom av[4];
    atom_setsym(av, gensym("Zq1"));
    atom_setlong(av + 1, 1);
    atom_setsym(av + 2, gensym("*"));
    atom_setsym(av + 3, gensym("x"));
    EXPECT_EQ(fileformat_definesniffer(nullptr, gensym("definesniffer"), 4, av), 0);
    // The first sniffer for a type stays.
    fileformat_installsniffer(ZQ, markerQ, 4, nullptr);

    // Bytes after the pattern are ignored, but a buffer shorter than it fails. The 0xFE case would
    // satisfy markerQ, so its 0 shows that the pattern defined first is the one in use.
    struct Case {
        std::string bytes;
        short found;
    } cases[] = {{"\x01\x09x", 1}, {"\x01\xFFxyz", 1}, {"\x01\x09y", 0}, {"\x01\x09", 0}, {"\xFE\x09x", 0}};
    for (const Case &c : cases) {
        t_fourcc t = 0;
        EXPECT_EQ(fileformat_sniffdata(c.bytes.data(), long(c.bytes.size()), &t, &ZQ, 1), c.found) << c.bytes;
    }

    // A first atom that is not a symbol installs nothing.
    const t_fourcc ZQ2 = KIV_FOURCC('Z', 'q', '2', ' ');
    atom_setlong(av, 5);
    fileformat_definesniffer(nullptr, nullptr, 2, av);
    fileformat_installsniffer(ZQ2, markerQ, 1, nullptr);
    t_fourcc t = 0;
    EXPECT_EQ(fileformat_sniffdata("\xFE", 1, &t, &ZQ2, 1), 1); // the later sniffer was not shadowed

    // A pattern of no bytes is refused rather than matching every file.
    const t_fourcc ZQ3 = KIV_FOURCC('Z', 'q', '3', ' ');
    atom_setsym(av, gensym("Zq3"));
    // With a count of 1 only the type is passed, so the pattern is empty.
    fileformat_definesniffer(nullptr, nullptr, 1, av);
    EXPECT_EQ(fileformat_sniffdata("abc", 3, &t, &ZQ3, 1), 0);

    // A sniffer never sees more than the buffer holds.
    const t_fourcc BIG = KIV_FOURCC('B', 'i', 'g', 'q');
    // Asks for 1000 bytes and the test supplies 300, yet the count handed to the sniffer is held
    // to FILEFORMAT_SNIFF_MAX.
    fileformat_installsniffer(BIG, recordCount, 1000, nullptr);
    std::string lots(300, '\xAB');
    EXPECT_EQ(fileformat_sniffdata(lots.data(), long(lots.size()), &t, &BIG, 1), 1);
    EXPECT_EQ(s_seenCount, FILEFORMAT_SNIFF_MAX);
}

// Gives each test a fresh folder on disk, reached by dir for plain file calls and by id for the
// fileformat calls. A failed ASSERT in SetUp keeps the test body from running without them.
class FileFormatFiles : public FileFormat {
protected:
    void SetUp() override
    {
        FileFormat::SetUp();
        std::string t = kivtest::tempHome() + "/ffXXXXXX";
        // mkdtemp replaces the X's in place, so t holds the real folder name only after this call.
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        t_fsref ref;
        snprintf(ref.path, sizeof ref.path, "%s", dir.c_str());
        id = path_fromfsref(&ref);
        ASSERT_LT(id, 0);
    }
    void write(const std::string &name, const std::string &bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the next call reads them. Binary mode keeps them unchanged.
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
    std::string dir;
    short id = 0;
};

TEST_F(FileFormatFiles, TypesOfFilesInAFolder)
{
    write("empty", "");
    write("mt", "MT");
    write("wav", std::string("RIFF\x10\0\0\0WAVEfmt \x01\x02", 18));
    write("text.pat", "max v2;\n");
    write("bin.pat", std::string("\x02\x00\x01\x01", 4));
    write("a.zzz", std::string("\x01\x02", 2));
    write("noext", "hello");
    mkdir((dir + "/sub").c_str(), 0755);
    mkdir((dir + "/thing.kvo").c_str(), 0755);

    // With sniffing on, contents outrank the suffix: "text.pat" is TEXT, but KIVB when only its
    // name is used. "a.zzz" succeeds with type 0 by name alone and fails once its bytes are
    // sniffed and not recognized. A folder with a registered suffix takes that type; a plain one
    // gets 'fold'.
    struct Case {
        const char *name;
        std::vector<t_fourcc> types;
        long sniff;
        short result;
        t_fourcc type;
    } cases[] = {
        {"empty", {}, 1, 1, TEXT},
        {"mt", {MIDI}, 1, 0, 0},
        {"wav", {}, 1, 1, WAVE},
        {"text.pat", {}, 1, 1, TEXT},
        {"text.pat", {}, 0, 1, KIVB},
        {"bin.pat", {}, 1, 1, KIVB},
        {"a.zzz", {}, 0, 1, 0},
        {"a.zzz", {}, 1, 0, 0},
        {"noext", {}, 0, 0, 0},
        {"noext", {}, 1, 1, TEXT},
        {"sub", {}, 1, 1, KIV_FOURCC('f', 'o', 'l', 'd')},
        {"thing.kvo", {}, 1, 1, ILAX},
        {"missing", {}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        t_fourcc t = 0xDEAD;
        EXPECT_EQ(fileformat_filetype(c.name, id, &t, c.types.data(), long(c.types.size()), c.sniff), c.result)
            << c.name << " sniff " << c.sniff;
        if (c.result)
            EXPECT_EQ(typeText(t), typeText(c.type)) << c.name << " sniff " << c.sniff;
    }

    char suffix[32] = "";
    t_fourcc t = 1;
    EXPECT_EQ(fileformat_ispkg("thing.kvo", id, suffix, &t), 1);
    EXPECT_STREQ(suffix, ".kvo");
    EXPECT_EQ(t, ILAX);
    EXPECT_EQ(fileformat_ispkg("sub", id, suffix, &t), 0);
    EXPECT_EQ(t, 0u);
    // The suffix alone does not make a package: an ordinary file named ".kvo" is refused, unlike
    // the folder above. The suffix output may be null.
    write("file.kvo", "x");
    EXPECT_EQ(fileformat_ispkg("file.kvo", id, nullptr, &t), 0);

    t_fourcc midi[] = {MIDI};
    EXPECT_EQ(fileformat_sniff("wav", id, &t, midi, 1), 0);
    EXPECT_EQ(fileformat_sniff("wav", id, &t, nullptr, 0), 1);
    EXPECT_EQ(t, WAVE);
}

} // namespace

// The format table makes attribute-carrying classes: used before the object
// system has started, it must start it rather than wait on itself.
TEST(FileFormatStartup, FirstUseBeforeTheObjectSystemDoesNotHang)
{
    // The threadsafe style runs the test program again for the child, so it starts without the
    // state that earlier tests set up. A plain fork would inherit an object system already
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If init hangs, the alarm ends the child by signal after 20 seconds, which fails the exit
    // code check instead of stalling the run. _Exit leaves without running exit handlers or static
    // destructors, so only init is tested.
    EXPECT_EXIT(
        {
            alarm(20);
            fileformat_init();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace KIV_TEST_UNIT
