// Binary message files: the exact bytes written, reading back, refused and
// damaged data, safe replacement of files, the loaders and the tool file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/kernel/binfile_internal.h"
#include "kiv/atom.h"
#include "kiv/binfile.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/objsys_testclass.h"

namespace KIV_TEST_UNIT {

using namespace objtest;

namespace {

using Bytes = std::vector<unsigned char>;

// Looks for the wanted text anywhere inside a message, so callers can give just the telling part.
bool contains(const std::vector<std::string> &texts, const std::string &want)
{
    for (const auto &t : texts)
        if (t.find(want) != std::string::npos)
            return true;
    return false;
}

// Takes the text without its leading dollar sign: "1-x" stands for $1-x.
t_atom DollSym(const char *s)
{
    t_atom a;
    a.a_type = A_DOLLSYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

// Copies the bytes out, so the result stays valid after the handle is freed.
Bytes handleBytes(t_handle h)
{
    return Bytes(reinterpret_cast<unsigned char *>(*h), reinterpret_cast<unsigned char *>(*h) + sysmem_handlesize(h));
}

// Everything bf_putatom writes for the atoms, header included.
Bytes encode(const std::vector<t_atom> &atoms)
{
    t_handle h = sysmem_newhandle(0);
    // The writer is shared state: bf_putatom is not told where to write, so one write has to be
    // closed before the next is opened.
    EXPECT_EQ(bf_writetohandle(h), 0);
    for (const auto &a : atoms)
        bf_putatom(&a, nullptr);
    // Closing comes before the bytes are copied, because buffered data may not have reached the
    // handle until then.
    EXPECT_EQ(bf_closewrite(), 0);
    Bytes b = handleBytes(h);
    sysmem_freehandle(h);
    return b;
}

t_handle toHandle(const Bytes &b)
{
    t_handle h = sysmem_newhandle(b.size());
    if (!b.empty())
        std::memcpy(*h, b.data(), b.size());
    return h;
}

// Decodes bytes (header included) with the reader; the atoms until the end.
std::vector<t_atom> decode(const Bytes &b, short *openResult = nullptr)
{
    std::vector<t_atom> out;
    t_handle h = toHandle(b);
    t_toolfile *tf = toolfile_fromhandle(h, static_cast<long>(b.size()));
    short r = bf_openfromtoolfile(tf, 1);
    if (openResult)
        *openResult = r;
    // Once opened, the reader owns the tool file and bf_closeread ends it. After a refused open
    // the caller still owns it and must free it. In both cases the handle stays with this function
    // and is freed last.
    if (r == 0) {
        t_atom a;
        // Any result other than 0 ends the loop, so damaged data and a normal end look the same to
        // callers. They tell them apart by the atoms and the console text.
        while (bf_getatom(&a) == 0)
            out.push_back(a);
        EXPECT_EQ(a.a_type, A_NOTHING);
        bf_closeread();
    } else {
        freeobject(tf);
    }
    sysmem_freehandle(h);
    return out;
}

// Puts the four bytes that start each valid binary file in front of the body, so the cases can
// list atoms only.
Bytes withHeader(Bytes body)
{
    Bytes b = {0x02, 0x00, 0x00, 0x00};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::string tempDir()
{
    std::string t = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/kivbfXXXXXX");
    // mkdtemp writes the final name into its argument, so it needs a changeable buffer with a
    // closing zero.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data());
}

// Lists hidden names too, so a leftover temporary file can't escape the counts in the tests. The
// folder must exist.
std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Gives no bytes for a file that can't be opened, the same as for an empty one.
Bytes fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Gives each test a fresh folder with a unique name, so exact listings of it are possible.
class BinFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup();
        dir = tempDir();
    }
    void TearDown() override
    {
        // Removes files only. A test that makes a subfolder has to remove it itself, or the final
        // rmdir fails because the folder isn't empty.
        for (const auto &n : listDir(dir))
            unlink((dir + "/" + n).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

// ---- the format, byte for byte ----

TEST_F(BinFile, AtomsAreWrittenByteForByte)
{
    struct Case {
        const char *what;
        std::vector<t_atom> atoms;
        Bytes body;
    };
    // Symbols are numbered in order of first use. Indexes 0 to 15 fit in the low half of the
    // leading byte, so the seventeenth symbol, index 16, is the first to need a byte of its own.
    std::vector<t_atom> seventeen;
    for (int i = 0; i < 17; i++)
        seventeen.push_back(S(("s" + std::to_string(i)).c_str()));
    Bytes seventeenBody;
    for (int i = 0; i < 17; i++) {
        if (i < 16)
            seventeenBody.push_back(static_cast<unsigned char>(0x70 + i));
        else
            seventeenBody.insert(seventeenBody.end(), {0x31, 0x10});
        // A symbol's text follows its index only on first use and ends with a zero byte.
        std::string t = "s" + std::to_string(i);
        seventeenBody.insert(seventeenBody.end(), t.begin(), t.end());
        seventeenBody.push_back(0);
    }
    // The high half of each leading byte is the kind, the low half a small value, an index or a
    // byte count. Longs take the shortest form: 15 is 5F, 16 is 11 10, and 256 is 12 00 01 with
    // the low byte first. The one-byte form is unsigned, so 255 fits it but -1 needs two bytes, 12
    // FF FF. In the shared table "a" has index 0 and the dollar symbol 1-x index 1, hence 91 and
    // later 70.
    const Case cases[] = {
        {"kiv v2;", {S("kiv"), S("v2"), Sep(A_SEMI)},
         {0x70, 0x6B, 0x69, 0x76, 0x00, 0x71, 0x76, 0x32, 0x00, 0xA0}},
        {"integer sizes",
         {L(15), L(16), L(255), L(256), L(32767), L(32768), L(-32768), L(-32769)},
         {0x5F, 0x11, 0x10, 0x11, 0xFF, 0x12, 0x00, 0x01, 0x12, 0xFF, 0x7F, 0x14, 0x00, 0x80, 0x00, 0x00, 0x12, 0x00,
          0x80, 0x14, 0xFF, 0x7F, 0xFF, 0xFF}},
        {"more longs", {L(7), L(200), L(-1), L(70000), L(0)},
         {0x57, 0x11, 0xC8, 0x12, 0xFF, 0xFF, 0x14, 0x70, 0x11, 0x01, 0x00, 0x50}},
        {"float", {F(0.5)}, {0x24, 0x00, 0x00, 0x00, 0x3F}},
        {"symbol text once", {S("abc"), S("abc")}, {0x70, 0x61, 0x62, 0x63, 0x00, 0x70}},
        {"separators and dollars", {Sep(A_COMMA), Sep(A_SEMI), Dollar(3), Dollar(0)}, {0xB0, 0xA0, 0xC3, 0xC0}},
        {"dollar symbols share the table", {S("a"), DollSym("1-x"), DollSym("1-x"), S("a")},
         {0x70, 0x61, 0x00, 0x91, 0x31, 0x2D, 0x78, 0x00, 0x91, 0x70}},
        {"17th new symbol", seventeen, seventeenBody},
        {"empty symbol", {S("")}, {0x70, 0x00}},
    };
    // Each case starts again at index 0, so the symbol table must not outlive a single write.
    for (const auto &c : cases)
        EXPECT_EQ(encode(c.atoms), withHeader(c.body)) << c.what;
}

TEST_F(BinFile, DollarSymbolIndexesUseTheirOwnKinds)
{
    // With 16 symbols known, the next dollar symbol needs the sized kind 13.
    std::vector<t_atom> atoms;
    // Uses up the indexes 0 to 15 that fit in the leading byte.
    for (int i = 0; i < 16; i++)
        atoms.push_back(S(("t" + std::to_string(i)).c_str()));
    atoms.push_back(DollSym("1z"));
    Bytes b = encode(atoms);
    const Bytes tail = {0xD1, 0x10, '1', 'z', 0x00};
    // The tail is cut off with iterators counted back from the end, which needs at least that many
    // bytes.
    ASSERT_GE(b.size(), tail.size());
    EXPECT_EQ(Bytes(b.end() - 5, b.end()), tail);
    auto back = decode(b);
    ASSERT_EQ(back.size(), 17u);
    EXPECT_EQ(back[16].a_type, A_DOLLSYM);
    EXPECT_STREQ(back[16].a_w.w_sym->name, "1z");
}

TEST_F(BinFile, ValuesThatDoNotFitWarn)
{
    struct Case {
        t_atom atom;
        Bytes body;
        const char *warning;
    };
    // A value that is too large is cut down and still written. 4294967301 keeps its low 32 bits,
    // which are 5, and then takes the shortest form, 55. -4294967298 becomes -2 in the same way.
    // Dollar 17 keeps its low four bits, giving 1, and 1e300 becomes infinity as a 32-bit float.
    const Case cases[] = {
        {L(4294967296LL + 5), {0x55}, "value too big for binbuf"},
        {L(-4294967296LL - 2), {0x12, 0xFE, 0xFF}, "value too small for binbuf"},
        {Dollar(17), {0xC1}, "$17"},
        {F(1e300), {0x24, 0x00, 0x00, 0x80, 0x7F}, "too big for binbuf"},
    };
    for (const auto &c : cases) {
        kivtest::PostCapture cap;
        EXPECT_EQ(encode({c.atom}), withHeader(c.body)) << c.warning;
        // Exactly one message is expected, and the next line reads the first entry, so the count
        // has to be right before going on.
        ASSERT_EQ(cap.lines().size(), 1u) << c.warning;
        EXPECT_EQ(cap.lines()[0].kind, 2);
        EXPECT_TRUE(contains(cap.texts(), c.warning)) << c.warning;
    }
    kivtest::PostCapture quiet;
    // The limits of a 32-bit long still fit. 0.1 loses precision as a 32-bit float, but that alone
    // gives no warning.
    encode({L(2147483647), L(-2147483647 - 1), F(0.1), Dollar(9)});
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(BinFile, ObjectsAreNotWritten)
{
    kivtest::PostCapture cap;
    t_atom o;
    atom_setobj(&o, this);
    // The object leaves no bytes at all, and the atom after it is written as usual.
    EXPECT_EQ(encode({o, L(1)}), withHeader({0x51}));
    EXPECT_TRUE(contains(cap.texts(), "bf_putatom"));
}

// ---- reading ----

TEST_F(BinFile, WrittenAtomsReadBack)
{
    std::string longText(10000, 'q'); // the reader keeps the whole text
    // One different letter in the middle shows whether the long text came back in the right order
    // as well as in the right length.
    longText[5000] = 'Z';
    std::vector<t_atom> atoms = {S("kiv"), L(-32769), L(4000), L(255), F(0.1), F(-2.5), Sep(A_COMMA),
                                 S(longText.c_str()), Dollar(4), DollSym("2-y"), S("kiv"), Sep(A_SEMI)};
    // kiv, the long text and 2-y already hold indexes 0 to 2, so n0 gets 3 and n253 is the first
    // at 256.
    for (int i = 0; i < 300; i++)
        atoms.push_back(S(("n" + std::to_string(i)).c_str())); // indexes past 255
    // Both names are known by now and are written by index alone: n7 is 10, which fits in the
    // leading byte, and n299 is 302, which needs two bytes.
    atoms.push_back(S("n7"));
    atoms.push_back(S("n299"));
    auto back = decode(encode(atoms));
    // The loop below indexes both lists together, so their sizes must agree first.
    ASSERT_EQ(back.size(), atoms.size());
    for (size_t i = 0; i < atoms.size(); i++) {
        ASSERT_EQ(back[i].a_type, atoms[i].a_type) << i;
        switch (atoms[i].a_type) {
        case A_FLOAT:
            // Floats are stored in 32 bits, so 0.1 comes back rounded. The expected value goes
            // through the same rounding.
            EXPECT_EQ(back[i].a_w.w_float, static_cast<double>(static_cast<float>(atoms[i].a_w.w_float))) << i;
            break;
        case A_SYM:
        case A_DOLLSYM:
            // Comparing pointers is enough, because gensym gives the same symbol for the same
            // text.
            EXPECT_EQ(back[i].a_w.w_sym, atoms[i].a_w.w_sym) << i;
            break;
        case A_LONG:
        case A_DOLLAR:
            EXPECT_EQ(back[i].a_w.w_long, atoms[i].a_w.w_long) << i;
            break;
        }
    }
}

TEST_F(BinFile, HeadersAreChecked)
{
    struct Case {
        Bytes bytes;
        short result;
    };
    // The third row is the right header with its bytes reversed, and the last two are shorter than
    // a header. All of these are refused.
    const Case cases[] = {
        {{0x02, 0x00, 0x00, 0x00, 0x51}, 0},
        {{0x01, 0x00, 0x00, 0x00, 0x51}, 1},
        {{0x00, 0x00, 0x00, 0x02, 0x51}, 1},
        {{0x02, 0x00, 0x00}, 1},
        {{}, 1},
    };
    for (const auto &c : cases) {
        // Starts at a value no case expects, so a result that was never stored can't pass.
        short r = -9;
        decode(c.bytes, &r);
        EXPECT_EQ(r, c.result);
    }
}

TEST_F(BinFile, DamagedDataEndsTheListOrFallsBack)
{
    struct Case {
        const char *what;
        Bytes body;
        std::vector<std::string> atoms; // atom_string of each atom read
        const char *message;            // expected console text, or ""
    };
    // Only an unknown kind stops the list: after 40 the following 52 is not read. Other damage
    // gives a substitute and reading goes on. A long of size 3 counts as 0, index 9 in a table of
    // one symbol gives that symbol, and an index into an empty table gives the empty symbol. A
    // float marked with size 2 still takes four bytes. Data that ends too early ends the list
    // without a message, and a text cut short keeps what was there.
    const Case cases[] = {
        {"bad kind", {0x51, 0x40, 0x52}, {"1"}, "bad file byte 64"},
        {"kind 15", {0xF0}, {}, "bad file byte 240"},
        {"bad long size", {0x13, 0x52}, {"0", "2"}, "bf_getlong: data size error 3"},
        {"long cut short", {0x51, 0x14, 0x01, 0x02}, {"1"}, ""},
        {"unknown index gives the first symbol", {0x70, 'a', 0, 0x79}, {"a", "a"}, ""},
        {"index before any symbol", {0x75, 0x51}, {"", "1"}, ""},
        {"text cut short", {0x70, 'a', 'b'}, {"ab"}, ""},
        {"float size", {0x22, 0x00, 0x00, 0x00, 0x3F}, {"0.5"}, "unknown floating-point size"},
    };
    for (const auto &c : cases) {
        kivtest::PostCapture cap;
        auto back = decode(withHeader(c.body));
        std::vector<std::string> got;
        // std::to_string gives 0.500000, and the first three characters are enough for the table.
        for (auto &a : back)
            got.push_back(a.a_type == A_FLOAT ? std::to_string(a.a_w.w_float).substr(0, 3) : atom_string(&a));
        EXPECT_EQ(got, c.atoms) << c.what;
        if (*c.message)
            EXPECT_TRUE(contains(cap.texts(), c.message)) << c.what;
        else
            EXPECT_TRUE(cap.lines().empty()) << c.what;
    }
}

TEST_F(BinFile, ReadingWithoutBinaryModeIsRefused)
{
    Bytes b = withHeader({0x51});
    t_handle h = toHandle(b);
    t_toolfile *tf = toolfile_fromhandle(h, 5);
    // Opening without binary mode succeeds; the refusal comes with the first atom.
    ASSERT_EQ(bf_openfromtoolfile(tf, 0), 0);
    kivtest::PostCapture cap;
    t_atom a;
    EXPECT_EQ(bf_getatom(&a), -1);
    // The atom is set to nothing on failure, so a caller that ignores the result doesn't use an
    // old value.
    EXPECT_EQ(a.a_type, A_NOTHING);
    EXPECT_TRUE(contains(cap.texts(), "no text yet"));
    bf_closeread();
    sysmem_freehandle(h);
}

// ---- files ----

TEST_F(BinFile, FileIsWrittenThroughATemporaryFileBesideIt)
{
    std::string target = dir + "/doc.kivb";
    // The old contents and the unusual mode are both checked later: the contents must last until
    // the close, the mode beyond it.
    writeFile(target, {'o', 'l', 'd'});
    chmod(target.c_str(), 0640);

    ASSERT_EQ(bf_opentowrite(target.c_str(), 0, 1), 0);
    t_atom atoms[] = {S("kiv"), S("v2"), Sep(A_SEMI)};
    for (auto &a : atoms)
        bf_putatom(&a, nullptr);
    // While writing, the target is untouched and the data goes to a second
    // file in the same folder.
    EXPECT_EQ(fileBytes(target), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(listDir(dir).size(), 2u);
    // Closing is the step that puts the new file in place of the old one. Until then a reader of
    // the target sees the old data.
    EXPECT_EQ(bf_closewrite(), 0);
    EXPECT_EQ(g_kiv_file_error, 0);

    EXPECT_EQ(listDir(dir), std::vector<std::string>({"doc.kivb"}));
    EXPECT_EQ(fileBytes(target), withHeader({0x70, 0x6B, 0x69, 0x76, 0x00, 0x71, 0x76, 0x32, 0x00, 0xA0}));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The new file takes over the mode of the one it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Read back through the file reader.
    ASSERT_EQ(bf_opentoread(target.c_str(), 0, 1), 0);
    t_atom a;
    std::vector<std::string> got;
    while (bf_getatom(&a) == 0)
        got.push_back(atom_string(&a));
    bf_closeread();
    EXPECT_EQ(got, std::vector<std::string>({"kiv", "v2", ";"}));
}

TEST_F(BinFile, TemporaryNamesNeverReplaceOtherFiles)
{
    // Files named like the next temporary names are skipped, never opened.
    std::string target = dir + "/n";
    // A temporary name is the target's name followed by this number, so the test can occupy the
    // next three names in advance.
    long long seq = kiv::binfile::next_temp_sequence();
    for (long long i = 0; i < 3; i++)
        writeFile(target + std::to_string(seq + i), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(bf_opentowrite(target.c_str(), 0, 1), 0);
    EXPECT_EQ(bf_closewrite(), 0);
    for (long long i = 0; i < 3; i++)
        EXPECT_EQ(fileBytes(target + std::to_string(seq + i)), Bytes({'k', 'e', 'e', 'p'}));
    // No atoms were written, yet the file has its header, so an empty document is still a valid
    // one.
    EXPECT_EQ(fileBytes(target), withHeader({}));
    // The three files made above plus the target; the temporary file is gone.
    EXPECT_EQ(listDir(dir).size(), 4u);
}

TEST_F(BinFile, FailuresLeaveTheTargetIntact)
{
    kivtest::PostCapture cap;
    std::string missing = dir + "/nofolder/x.kivb";
    // The failure shows at opening, before any atom is put, because the temporary file needs the
    // same folder.
    EXPECT_EQ(bf_opentowrite(missing.c_str(), 0, 1), 1);
    EXPECT_TRUE(contains(cap.texts(), missing + ": error -43 creating file"));

    EXPECT_EQ(bf_opentowrite("whatever", 7, 1), 1); // an ID without a folder
    EXPECT_TRUE(contains(cap.texts(), "whatever: error -43 creating file"));

    // A target that cannot be replaced (a folder of that name): the error is
    // returned and remembered; the written copy stays beside it.
    std::string folderTarget = dir + "/sub";
    ASSERT_EQ(mkdir(folderTarget.c_str(), 0700), 0);
    ASSERT_EQ(bf_opentowrite(folderTarget.c_str(), 0, 1), 0);
    t_atom one = L(1);
    bf_putatom(&one, nullptr);
    // Opening worked because the temporary file only needs the parent folder. The clash with the
    // folder appears when the copy is to take its place.
    EXPECT_NE(bf_closewrite(), 0);
    EXPECT_NE(g_kiv_file_error, 0);
    // The folder is still empty and can go, which leaves the written copy as the one entry.
    // TearDown couldn't remove a folder.
    rmdir(folderTarget.c_str());
    EXPECT_EQ(listDir(dir).size(), 1u);
}

TEST_F(BinFile, WriteErrorsAreNotLost)
{
    // Every write to /dev/full fails: the first full buffer reports it.
    t_toolfile *w = toolfile_new("/dev/full", 0, 'TEXT');
    ASSERT_NE(w, nullptr);
    long firstFailure = -1;
    for (long i = 0; i < 600 && firstFailure < 0; i++)
        if (toolfile_putc(w, 'x') != 0)
            firstFailure = i;
    // The first TOOLFILE_BUFSIZE bytes only fill the buffer and succeed. The next one forces it
    // out, and since i counts from 0, that call has the index TOOLFILE_BUFSIZE. The 600 tries are
    // enough only while the buffer is smaller than that.
    EXPECT_EQ(firstFailure, TOOLFILE_BUFSIZE);
    // The error is remembered in the tool file, so it can also be asked for after the failing
    // call.
    EXPECT_EQ(toolfile_error(w), -1);
    freeobject(w);
}

TEST_F(BinFile, FileTypesAreTold)
{
    struct Case {
        Bytes bytes;
        short newformat;
    };
    // Of these, only the header 00 00 00 01 counts as the old format. Plain text is reported as
    // new, so a flag of 1 does not mean the data is binary.
    const Case cases[] = {
        {{0x02, 0, 0, 0}, 1},
        {{0x00, 0, 0, 0x01, 0x55}, 0},
        {{'k', 'i', 'v', ' '}, 1},
    };
    std::string path = dir + "/t";
    for (const auto &c : cases) {
        writeFile(path, c.bytes);
        short flag = -1;
        EXPECT_EQ(bf_newformat(path.c_str(), 0, &flag), 0);
        EXPECT_EQ(flag, c.newformat);
        // Reset so that the answer of the previous call can't pass for this one.
        flag = -1;
        // The type check hands back an open tool file that the caller must free.
        t_toolfile *tf = bf_chktype(path.c_str(), 0, &flag);
        ASSERT_NE(tf, nullptr);
        EXPECT_EQ(flag, c.newformat);
        EXPECT_EQ(toolfile_getc(tf), c.bytes[0]); // back at the start
        freeobject(tf);
        t_handle h = toHandle(c.bytes);
        EXPECT_EQ(bin_chktype(h, &flag), c.newformat);
        sysmem_freehandle(h);
    }
    kivtest::PostCapture cap;
    writeFile(path, {0x02, 0});
    short flag;
    // Two bytes are too few to tell the type, so there is no tool file to free.
    EXPECT_EQ(bf_chktype(path.c_str(), 0, &flag), nullptr);
    EXPECT_TRUE(contains(cap.texts(), path + ": error -39 reading file"));
    EXPECT_EQ(bf_newformat((dir + "/none").c_str(), 0, &flag), 1);
    EXPECT_TRUE(contains(cap.texts(), dir + "/none: error -43 opening file"));
}

// ---- loaders ----

TEST_F(BinFile, DocumentsLoadAndEvaluate)
{
    Rec *recv = make("objtestany");
    // Messages find their receiver through the symbol's thing, so this name now leads to the
    // recording object.
    gensym("bf_recv")->thing = &recv->ob;
    std::string path = dir + "/doc";
    // bf_recv $1; bf_recv 9 8; caf\x8e 1 -- the last name in MacRoman.
    Bytes body = {0x70, 'b', 'f', '_', 'r', 'e', 'c', 'v', 0, 0xC1, 0xA0, 0x70, 0x59, 0x58, 0xA0,
                  0x71, 'c', 'a', 'f', 0x8e, 0, 0x51};
    writeFile(path, withHeader(body));
    t_atom args[] = {L(0), L(42)};
    // Drops anything recorded while the object was made, so the counts below cover only the loaded
    // messages.
    log().calls.clear();
    kivtest::PostCapture cap;
    bf_fastload(path.c_str(), 0, 1, 2, args);
    ASSERT_EQ(log().calls.size(), 2u);
    EXPECT_EQ(log().calls[0], "int");
    EXPECT_EQ(log().calls[1], "list 9 8");
    // The last message has no closing semicolon and is still evaluated. Its name arrives in UTF-8:
    // the MacRoman byte 8E became C3 A9.
    EXPECT_TRUE(contains(cap.texts(), "caf\xc3\xa9: no such object"));

    // The same block in memory; the handle is taken and freed.
    log().calls.clear();
    // The byte 80 tests the sign: read as unsigned it gives 128, and as signed it would be -128.
    Bytes mem = withHeader({0x70, 'b', 'f', '_', 'r', 'e', 'c', 'v', 0, 0x11, 0x80});
    t_handle h = toHandle(mem);
    bf_singlefast(h, static_cast<long>(mem.size()), 0, nullptr);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(recv->l, 128);

    // Unbinds the name before the object goes, or the symbol would point to freed memory.
    gensym("bf_recv")->thing = nullptr;
    object_free(recv);
}

TEST_F(BinFile, LoadFailuresAreReported)
{
    kivtest::PostCapture cap;
    std::string bad = dir + "/bad";
    // The wrong first byte makes this a header error, reported differently from the missing file
    // below.
    writeFile(bad, {0x01, 0, 0, 0, 0x51});
    EXPECT_EQ(bf_fastload(bad.c_str(), 0, 1, 0, nullptr), nullptr);
    EXPECT_TRUE(contains(cap.texts(), bad + ": can't open, bad header."));
    std::string none = dir + "/none";
    EXPECT_EQ(bf_fastload(none.c_str(), 0, 1, 0, nullptr), nullptr);
    EXPECT_TRUE(contains(cap.texts(), none + ": can't open, error -43"));

    Bytes badmem = {0x00, 0, 0, 0x02, 0x51};
    // The handle is made in place and not kept, because the loader takes it over.
    EXPECT_EQ(bf_singlefast(toHandle(badmem), 5, 0, nullptr), nullptr);

    // A table document builds nothing and evaluates nothing.
    std::string table = dir + "/table";
    writeFile(table, withHeader({0x70, 't', 'a', 'b', 'l', 'e', 0, 0x51, 0x52}));
    // Null is also the result for a table, so null alone doesn't mean that loading failed.
    EXPECT_EQ(bf_fastload(table.c_str(), 0, 1, 0, nullptr), nullptr);
}

TEST_F(BinFile, FilesAreNamedByFolderIdAndName)
{
    // The ID stands for the test's folder, so the calls below can use plain names.
    short id = kivtest::pathIdOf(dir);
    ASSERT_LT(id, 0);
    ASSERT_EQ(bf_opentowrite("doc.kivb", id, 1), 0);
    t_atom atoms[] = {S("kiv"), L(7), Sep(A_SEMI)};
    for (auto &a : atoms)
        bf_putatom(&a, nullptr);
    ASSERT_EQ(bf_closewrite(), 0);
    EXPECT_EQ(listDir(dir), std::vector<std::string>({"doc.kivb"}));
    EXPECT_EQ(fileBytes(dir + "/doc.kivb"), withHeader({0x70, 'k', 'i', 'v', 0, 0x57, 0xA0}));

    // Gives an empty list if the file can't be opened, which then differs from the wanted atoms.
    auto readBack = [](const char *name, short path) {
        std::vector<std::string> got;
        if (bf_opentoread(name, path, 1) != 0)
            return got;
        t_atom a;
        while (bf_getatom(&a) == 0)
            got.push_back(atom_string(&a));
        bf_closeread();
        return got;
    };
    const std::vector<std::string> want = {"kiv", "7", ";"};
    EXPECT_EQ(readBack("doc.kivb", id), want);
    short flag = 0;
    EXPECT_EQ(bf_newformat("doc.kivb", id, &flag), 0);
    EXPECT_EQ(flag, 1);
    t_toolfile *tf = toolfile_new("doc.kivb", id, 0);
    ASSERT_NE(tf, nullptr);
    // Four header bytes, five for the symbol kiv with its index and closing zero, and one each for
    // 7 and the semicolon make 11.
    EXPECT_EQ(toolfile_length(tf), 11);
    freeobject(tf);

    // Path 0 is the default folder for a plain name, a full path name otherwise.
    path_setdefault(id, 0);
    EXPECT_EQ(readBack("doc.kivb", 0), want);
    EXPECT_EQ(readBack((dir + "/doc.kivb").c_str(), 0), want);

    // A name under a folder ID stays in that folder.
    kivtest::PostCapture cap;
    // Parent names, subfolders and the empty name are all refused when a folder ID is given.
    for (const char *bad : {"../doc.kivb", "..", "sub/doc.kivb", ""})
        EXPECT_EQ(bf_opentowrite(bad, id, 1), 1) << bad;
    EXPECT_EQ(toolfile_new("../doc.kivb", id, 'TEXT'), nullptr);
    // None of the refused calls left a file behind, not even a temporary one.
    EXPECT_EQ(listDir(dir), std::vector<std::string>({"doc.kivb"}));
}

// ---- the tool file ----

TEST_F(BinFile, ToolFileBuffersFilesAcrossBlocks)
{
    std::string path = dir + "/tool";
    t_toolfile *w = toolfile_new(path.c_str(), 0, 'TEXT');
    ASSERT_NE(w, nullptr);
    // 1500 bytes don't divide evenly into the 512-byte blocks, so the last block is only partly
    // full.
    Bytes data(1500);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(toolfile_fwrite(w, data.data(), 1500), 1500);
    // Position and length include bytes that are still in the buffer, since the file is not
    // flushed until the object is freed.
    EXPECT_EQ(toolfile_tell(w), 1500);
    EXPECT_EQ(toolfile_length(w), 1500);
    EXPECT_EQ(toolfile_error(w), 0);
    freeobject(w);
    EXPECT_EQ(fileBytes(path), data);

    t_toolfile *r = toolfile_new(path.c_str(), 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(toolfile_length(r), 1500);
    Bytes got(1500);
    EXPECT_EQ(toolfile_fread(r, got.data(), 600), 600);
    // 600 bytes need two blocks of 512, and the position told is the end of the second.
    EXPECT_EQ(toolfile_tell(r), 1024); // the file position runs ahead by the buffer
    // Seeking has to drop the buffered block, or the next bytes would come from the old place.
    EXPECT_EQ(toolfile_seek(r, 1498), 0);
    EXPECT_EQ(toolfile_getc(r), data[1498]);
    EXPECT_EQ(toolfile_getc(r), data[1499]);
    EXPECT_EQ(toolfile_getc(r), -1);
    // Going back after the end has been reached makes reading possible again.
    EXPECT_EQ(toolfile_seek(r, 2), 0);
    short be = 0;
    EXPECT_EQ(toolfile_shortfrombigendian(r, &be, 1), 1);
    // data[2] is 14 and data[3] is 21, so the big-endian value is 0E15.
    EXPECT_EQ(static_cast<unsigned short>(be), (data[2] << 8) | data[3]);
    // The rest goes to memory; the file is closed.
    EXPECT_EQ(toolfile_burp(r), 0);
    EXPECT_EQ(r->tf_file, nullptr);
    // The position starts again at 0, because the memory holds only what was not yet read. Four
    // bytes were used, so data[4] comes next and 1496 bytes remain.
    EXPECT_EQ(toolfile_tell(r), 0);
    EXPECT_EQ(toolfile_getc(r), data[4]);
    EXPECT_EQ(toolfile_length(r), 1496);
    freeobject(r); // frees the burped data

    EXPECT_EQ(toolfile_new((dir + "/none").c_str(), 0, 0), nullptr);
}

TEST_F(BinFile, ToolFileOnHandles)
{
    t_handle out = sysmem_newhandle(10);
    t_toolfile *w = toolfile_tohandle(out);
    ASSERT_NE(w, nullptr);
    // The handle came with 10 bytes, which are dropped on opening so that old contents can't stay
    // at the end.
    EXPECT_EQ(sysmem_handlesize(out), 0u);
    for (int i = 0; i < 1300; i++)
        EXPECT_EQ(toolfile_putc(w, i & 0xff), 0);
    freeobject(w); // flushes; the handle stays its owner's
    // The size is right only after the object is freed, since the last part of the data was still
    // in the buffer.
    ASSERT_EQ(sysmem_handlesize(out), 1300u);
    EXPECT_EQ(static_cast<unsigned char>((*out)[1299]), 1299 & 0xff);

    // Reading only the given length; the lock state is given back.
    for (long locked = 0; locked < 2; locked++) {
        sysmem_lockhandle(out, locked);
        // Limits reading to the bytes 0 to 5 of a handle that holds 1300.
        t_toolfile *r = toolfile_fromhandle(out, 6);
        ASSERT_NE(r, nullptr);
        t_int32 le = 0;
        EXPECT_EQ(toolfile_longfromlittleendian(r, &le, 1), 1);
        // The bytes are 00 01 02 03 with the lowest first.
        EXPECT_EQ(le, 0x03020100);
        t_int32 two[2];
        // Two longs need 8 bytes. The result counts whole values, so it is 0, but the 2 remaining
        // bytes are used up and the position ends at 6.
        EXPECT_EQ(toolfile_longfrombigendian(r, two, 2), 0); // only 2 bytes left
        EXPECT_EQ(toolfile_getc(r), -1);
        EXPECT_EQ(toolfile_tell(r), 6);
        freeobject(r);
        // sysmem_lockhandle returns the state before the call, so this line checks the restored
        // lock and unlocks the handle at once.
        EXPECT_EQ(sysmem_lockhandle(out, 0) != 0, locked != 0);
    }
    sysmem_freehandle(out);

    // A null tool file is answered with an error value.
    EXPECT_EQ(toolfile_check(nullptr, 2), -1);
    toolfile_initclass();
    // Setting up the class makes it findable by name among the box classes.
    EXPECT_NE(class_findbyname(gensym("box"), gensym("toolfile")), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
