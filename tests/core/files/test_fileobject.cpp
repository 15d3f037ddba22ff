/*
 * Drives the "obfile" object through its messages and attributes: opening, access, line breaks,
 * byte order, typed reads and writes, position and end of file. Writes answer how many items they
 * stored; reads answer a symbol or an atom array, or A_NOTHING when there is nothing to give.
 * call() sends a message, and count(), atoms() and longs() unpack its answer. contents() reads the
 * file from disk while the object still has it open, so the tests also require that written data
 * is visible there at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/fileobject.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

t_atom sym(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
t_atom num(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}
t_atom flt(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}

// made_ owns the objects that make() creates and TearDown frees them, so the tests send "close"
// but never free an object themselves.
class FileObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        obfile_init();
        // The folder carries the name of the running test, which keeps tests that use the same
        // "data.bin" out of each other's files.
        dir_ = kivtest::tempHome() + "/obfile-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        for (t_object *o : made_)
            object_free(o);
    }
    // The name of a file in the test's folder as this system writes it.
    std::string pathName(const std::string &file)
    {
        char out[MAX_PATH_CHARS] = {};
        EXPECT_EQ(path_topotentialname(kivtest::pathIdOf(dir_), file.c_str(), out, 0), 0);
        return out;
    }
    t_object *make(std::vector<t_atom> args)
    {
        auto *o = static_cast<t_object *>(
            object_new_typed(CLASS_NOBOX, gensym("obfile"), static_cast<long>(args.size()), args.data()));
        EXPECT_NE(o, nullptr);
        if (o)
            made_.push_back(o);
        return o;
    }
    // A file object open on a new file holding bytes, for reading and writing.
    t_object *over(const std::string &bytes, const char *file = "data.bin")
    {
        // The bytes have to be on disk before the object is made, because an object given a name
        // opens its file while it is being created. Opening with "readwrite" keeps them.
        kivtest::writeFile(dir_ + "/" + file, bytes);
        return make({sym(pathName(file).c_str()), sym("readwrite")});
    }
    std::string contents(const char *file = "data.bin") { return kivtest::readFile(dir_ + "/" + file); }
    std::string dir_;

private:
    std::vector<t_object *> made_;
};

// Calls a returning method; the answer atom (A_NOTHING when none).
t_atom call(t_object *o, const char *msg, std::vector<t_atom> args = {})
{
    t_atom rv;
    // The answer is preset to A_NOTHING so that a method that answers nothing can be told from one
    // that answers 0.
    rv.a_type = A_NOTHING;
    rv.a_w.w_long = 0;
    EXPECT_EQ(object_method_typed(o, gensym(msg), static_cast<long>(args.size()), args.data(), &rv), 0) << msg;
    return rv;
}

t_atom_long count(t_object *o, const char *msg, std::vector<t_atom> args)
{
    t_atom rv = call(o, msg, std::move(args));
    EXPECT_EQ(rv.a_type, A_LONG) << msg;
    return atom_getlong(&rv);
}

// The atoms of an answered atom array (freed here); empty for no answer.
std::vector<t_atom> atoms(t_atom rv)
{
    std::vector<t_atom> out;
    if (rv.a_type != A_OBJ)
        return out;
    auto *arr = reinterpret_cast<t_atomarray *>(rv.a_w.w_obj);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(arr, &ac, &av);
    // The atoms are copied before the array is freed, since av may point into the array's own
    // storage.
    out.assign(av, av + ac);
    object_free(arr);
    return out;
}

std::vector<t_atom_long> longs(t_atom rv)
{
    std::vector<t_atom_long> out;
    // An atom of another type becomes -99999, so a wrong type fails the comparison instead of
    // being read as a number.
    for (auto &a : atoms(rv))
        out.push_back(a.a_type == A_LONG ? a.a_w.w_long : -99999);
    return out;
}

std::string symOf(t_object *o, const char *attr) { return object_attr_getsym(o, gensym(attr))->name; }

// A plain TEST, without the fixture: within this test obex_init is the sole set-up before the
// class is looked up.
TEST(FileObjectClass, SetUpByTheObjectSystem)
{
    EXPECT_EQ(obex_init(), 0);
    EXPECT_NE(class_findbyname(CLASS_NOBOX, gensym("obfile")), nullptr);
}

TEST_F(FileObject, MadeWithoutArgumentsIsClosedAndDoesNothing)
{
    t_object *o = make({});
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);
    EXPECT_EQ(object_attr_getlong(o, gensym("position")), 0);
    EXPECT_EQ(object_attr_getlong(o, gensym("eof")), 0);
    EXPECT_EQ(symOf(o, "filename"), "");
    EXPECT_EQ(symOf(o, "filetype"), "");
    EXPECT_EQ(symOf(o, "access"), "read");
    EXPECT_EQ(symOf(o, "byteorder"), "native");
    EXPECT_EQ(symOf(o, "linebreak"), "native");
    // On a closed object writes answer a count of 0 and reads answer nothing, but the messages
    // themselves succeed, as call() checks.
    EXPECT_EQ(count(o, "writebytes", {num(1), num(2)}), 0);
    EXPECT_EQ(count(o, "writeline", {sym("abc")}), 0);
    for (const char *m : {"readbytes", "readchars", "readint16", "readfloat64", "readstring", "readline"})
        EXPECT_EQ(call(o, m, {num(4)}).a_type, A_NOTHING) << m;
    EXPECT_EQ(object_method(o, gensym("open")), nullptr); // no name: no error, no file
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);
}

TEST_F(FileObject, SymbolAttributesKeepOnlyTheirKnownValues)
{
    t_object *o = make({});
    // An unknown value does not leave the old one standing but stores the default: byteorder is
    // "little" when "huge" arrives and reads "native" afterwards. For access the default is
    // "read".
    const struct {
        const char *attr, *given, *stored;
    } cases[] = {
        {"byteorder", "big", "big"},     {"byteorder", "little", "little"}, {"byteorder", "huge", "native"},
        {"linebreak", "dos", "dos"},     {"linebreak", "mac", "mac"},       {"linebreak", "unix", "unix"},
        {"linebreak", "crlf", "native"}, {"access", "write", "write"},      {"access", "readwrite", "readwrite"},
        {"access", "append", "read"},
    };
    for (const auto &c : cases) {
        object_attr_setsym(o, gensym(c.attr), gensym(c.given));
        EXPECT_EQ(symOf(o, c.attr), c.stored) << c.attr << " " << c.given;
    }
    // isopen reports a state, so setting it to 1 on a closed object must change nothing.
    object_attr_setlong(o, gensym("isopen"), 1);
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);
    symbol *types[] = {gensym("TEXT"), gensym("kivb")};
    EXPECT_EQ(object_attr_setsym_array(o, gensym("typelist"), 2, types), 0);
    symbol *back[4] = {};
    // Four slots are offered and the answer is the number filled, 2.
    ASSERT_EQ(object_attr_getsym_array(o, gensym("typelist"), 4, back), 2);
    EXPECT_EQ(back[1], gensym("kivb"));
}

TEST_F(FileObject, WriteLineEndsWithTheChosenBreak)
{
    const struct {
        const char *linebreak, *bytes;
    } cases[] = {{"dos", "abc\r\n"}, {"mac", "abc\r"}, {"unix", "abc\n"}, {"native", "abc\n"}};
    for (const auto &c : cases) {
        t_object *o = over("");
        object_attr_setsym(o, gensym("linebreak"), gensym(c.linebreak));
        // The answer counts the characters of the text without the break: 3, although "dos" puts 5
        // bytes in the file.
        EXPECT_EQ(count(o, "writeline", {sym("abc")}), 3) << c.linebreak;
        EXPECT_EQ(contents(), c.bytes) << c.linebreak;
        // The object lives until TearDown, so it is closed here before the next case writes the
        // same file anew.
        object_method(o, gensym("close"));
    }
}

TEST_F(FileObject, ReadLineTakesEveryKindOfBreak)
{
    // A max of 0 stands for sending no argument. With 2, the first read of "a\r\nbc" takes "a" and
    // the CR; the LF must then be skipped, or an empty line would appear before "bc". An empty
    // line in the middle is kept, while a break at the very end starts no further line.
    const struct {
        const char *bytes;
        long max;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\nc", 0, {"a", "b", "c"}},
        {"a\rb\r\n\nc\n", 0, {"a", "b", "", "c"}},
        // The CR is the last byte a read of two takes: its LF still belongs to it.
        {"a\r\nbc", 2, {"a", "bc"}},
        {"abcdef\n", 4, {"abcd", "ef"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        t_object *o = over(c.bytes);
        std::vector<std::string> got;
        // The bound stops the test if readline never reports the end; the longest case needs five
        // calls.
        for (int i = 0; i < 10; i++) {
            t_atom rv = call(o, "readline", c.max ? std::vector<t_atom>{num(c.max)} : std::vector<t_atom>{});
            if (rv.a_type == A_NOTHING)
                break;
            ASSERT_EQ(rv.a_type, A_SYM);
            got.push_back(rv.a_w.w_sym->name);
        }
        EXPECT_EQ(got, c.lines);
        object_method(o, gensym("close"));
    }
}

TEST_F(FileObject, NumbersFollowTheByteOrder)
{
    t_object *o = over("");
    object_attr_setsym(o, gensym("byteorder"), gensym("big"));
    EXPECT_EQ(count(o, "writeint32", {num(1)}), 1);
    object_attr_setsym(o, gensym("byteorder"), gensym("native"));
    EXPECT_EQ(count(o, "writeint32", {num(1)}), 1);
    object_attr_setsym(o, gensym("byteorder"), gensym("little"));
    // Stored low byte first: 0x1234 becomes 34 12, -2 becomes FE FF, and 0x12345 loses its upper
    // bits and becomes 45 23. The native 1 above is expected as 01 00 00 00, which holds on a
    // little-endian machine.
    EXPECT_EQ(count(o, "writeint16", {num(0x1234), num(-2), num(0x12345)}), 3); // low 16 bits
    EXPECT_EQ(contents(), std::string("\0\0\0\1\1\0\0\0\x34\x12\xfe\xff\x45\x23", 14));

    // Each width and order reads back what was written.
    for (const char *order : {"big", "little"}) {
        SCOPED_TRACE(order);
        // Cutting the file to nothing and going back to 0 starts each order afresh; otherwise the
        // writes would go on from where the previous ones stopped.
        object_attr_setlong(o, gensym("eof"), 0);
        object_attr_setlong(o, gensym("position"), 0);
        object_attr_setsym(o, gensym("byteorder"), gensym(order));
        EXPECT_EQ(count(o, "writeint16", {num(-300), num(300)}), 2);
        EXPECT_EQ(count(o, "writeint32", {num(-70000)}), 1);
        EXPECT_EQ(count(o, "writefloat32", {flt(0.5), num(3)}), 2);
        EXPECT_EQ(count(o, "writefloat64", {flt(-1.25e100)}), 1);
        EXPECT_EQ(object_attr_getlong(o, gensym("eof")), 2 * 2 + 4 + 2 * 4 + 8);
        object_attr_setlong(o, gensym("position"), 0);
        EXPECT_EQ(longs(call(o, "readint16", {num(2)})), (std::vector<t_atom_long>{-300, 300}));
        EXPECT_EQ(longs(call(o, "readint32", {num(1)})), (std::vector<t_atom_long>{-70000}));
        // 0.5 and 3 have exact 32-bit forms, so they survive the narrowing and can be compared for
        // equality.
        std::vector<t_atom> f = atoms(call(o, "readfloat32", {num(2)}));
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(atom_getfloat(&f[0]), 0.5);
        EXPECT_EQ(atom_getfloat(&f[1]), 3.0);
        // Five values are asked for, but 8 bytes are left, enough for one; the shorter answer is
        // no error.
        f = atoms(call(o, "readfloat64", {num(5)}));
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(atom_getfloat(&f[0]), -1.25e100);
    }
    // 1.0 is 3FF0000000000000 as a double and 3F800000 as a float. On a little-endian machine the
    // 3F lies last in memory, so finding it first shows that the bytes were reversed.
    double d = 1.0;
    unsigned char *b = reinterpret_cast<unsigned char *>(&d);
    byteorder_swap_pointer_64(&d);
    EXPECT_EQ(b[0], 0x3f);
    float fl = 1.0f;
    byteorder_swap_pointer_32(&fl);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&fl)[0], 0x3f);
}

TEST_F(FileObject, ReadsCountWholeValuesOnly)
{
    t_object *o = over(std::string("\1\0\2\0\3", 5));
    // Five bytes hold two 16-bit values and one byte over. The odd byte is left out of the answer,
    // yet the position ends at 5, so it is used up by the read.
    EXPECT_EQ(longs(call(o, "readint16", {num(3)})), (std::vector<t_atom_long>{1, 2}));
    EXPECT_EQ(object_attr_getlong(o, gensym("position")), 5);
    EXPECT_EQ(call(o, "readbytes", {num(3)}).a_type, A_NOTHING); // at the end
    object_attr_setlong(o, gensym("position"), 0);
    // The position is back at 0 with data ahead, so these empty answers come from the zero or
    // missing count and not from the end of the file.
    EXPECT_EQ(call(o, "readbytes", {num(0)}).a_type, A_NOTHING);
    EXPECT_EQ(call(o, "readbytes").a_type, A_NOTHING);
    EXPECT_EQ(longs(call(o, "readbytes", {num(9)})), (std::vector<t_atom_long>{1, 0, 2, 0, 3}));
}

TEST_F(FileObject, BytesCharactersAndStrings)
{
    t_object *o = over("");
    // Numbers are cut to their low 8 bits: 322 is 256 + 66 and stores "B", -1 stores FF.
    EXPECT_EQ(count(o, "writebytes", {num(65), num(322), num(-1)}), 3);
    // Of a symbol the first character alone is written; a number or an empty symbol writes a zero
    // byte. The string after it goes out without a terminator, which makes 3 + 3 + 8 = 14 bytes.
    EXPECT_EQ(count(o, "writechars", {sym("xyz"), num(5), sym("")}), 3);
    EXPECT_EQ(count(o, "writestring", {sym("hi there")}), 8);
    EXPECT_EQ(count(o, "writebytes", {}), 0);
    EXPECT_EQ(contents(), std::string("AB\xffx\0\0hi there", 14));

    object_attr_setlong(o, gensym("position"), 0);
    // Each byte comes back as a symbol of its own, and a zero byte as the empty symbol. Position 6
    // below is where the string starts, behind the three bytes and three characters.
    std::vector<t_atom> chars = atoms(call(o, "readchars", {num(5)}));
    ASSERT_EQ(chars.size(), 5u);
    const char *want[] = {"A", "B", "\xff", "x", ""};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(atom_getsym(&chars[i]), gensym(want[i])) << i;
    object_attr_setlong(o, gensym("position"), 6);
    t_atom s = call(o, "readstring", {num(100)});
    ASSERT_EQ(s.a_type, A_SYM);
    EXPECT_STREQ(s.a_w.w_sym->name, "hi there");
    // Setting eof cuts the file on disk straight away, while the object is still open.
    object_attr_setlong(o, gensym("eof"), 2);
    EXPECT_EQ(contents(), "AB");
    object_attr_setlong(o, gensym("eof"), -1); // ignored
    EXPECT_EQ(object_attr_getlong(o, gensym("eof")), 2);
    object_method(o, gensym("close"));
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);
    EXPECT_EQ(object_attr_getlong(o, gensym("eof")), 0);
}

TEST_F(FileObject, OpenForWritingCreatesTheFileInTheNamedFolder)
{
    std::filesystem::create_directories(dir_ + "/folder");
    const std::string name = pathName("folder") + "/x.txt";
    // After the name and the access come the types. The new file's filetype reads back as "abcd",
    // the first of the two.
    t_object *o = make({sym(name.c_str()), sym("write"), sym("abcd"), sym("TEXT")});
    ASSERT_EQ(object_attr_getlong(o, gensym("isopen")), 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/folder/x.txt"));
    EXPECT_EQ(symOf(o, "filename"), "x.txt");
    EXPECT_EQ(symOf(o, "filetype"), "abcd");
    EXPECT_EQ(symOf(o, "foldername"), pathName("folder"));
    EXPECT_EQ(count(o, "writestring", {sym("made")}), 4);

    // Closed and opened again: found in its folder, not made again.
    object_method(o, gensym("close"));
    // Opening again without an argument relies on the name and folder the object kept from before.
    // Reading "made" back shows that the contents survived.
    object_attr_setsym(o, gensym("access"), gensym("read"));
    EXPECT_EQ(object_method(o, gensym("open")), nullptr);
    ASSERT_EQ(object_attr_getlong(o, gensym("isopen")), 1);
    t_atom s = call(o, "readstring", {num(10)});
    EXPECT_EQ(atom_getsym(&s), gensym("made"));
}

TEST_F(FileObject, MissingFilesStayClosedAndNamesMayNotClimb)
{
    t_object *o = make({sym(pathName("missing.txt").c_str())});
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);
    // A non-null answer from "open" means failure and null means success, the other way round from
    // a pointer result. Creating the object with the same missing name still gives an object, just
    // a closed one.
    EXPECT_NE(object_method(o, gensym("open")), nullptr);
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);

    std::filesystem::create_directories(dir_ + "/inner");
    // "inner" exists and the path would lead to a writable place, dir_/escaped.txt, so it is the
    // ".." that has to be refused. The last check makes sure that no file was created on the way.
    const std::string climbing = pathName("inner") + "/../escaped.txt";
    o = make({sym(climbing.c_str()), sym("write")});
    EXPECT_EQ(object_attr_getlong(o, gensym("isopen")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/escaped.txt"));
}

} // namespace

} // namespace KIV_TEST_UNIT
