/*
 * Checks the string object's text and its capacity, the bytes reserved for the text with its
 * terminator. Tests create strings, change them through the C functions or by message, and compare
 * both values after each step. Creating, setting, cloning and deserialising give a capacity that
 * just fits the text, while an append that does not fit adds room to spare. Several cases pass a
 * string its own text, since the source then lies in the memory being changed. Value texts, atom
 * arrays and handles that a string gives out are freed by the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

// There is no TearDown, so each test frees the strings it makes.
class KivString : public ::testing::Test {
protected:
    void SetUp() override { obex_init(); }
};

t_atom_long capacity(t_object *s) { return reinterpret_cast<t_string *>(s)->s_size; }
// Keeps a string without a block apart from one whose text is empty.
std::string text(t_object *s) { return string_getptr(s) ? string_getptr(s) : "<null>"; }

TEST_F(KivString, NewCopiesTextAndNullHasNoBlock)
{
    char src[] = "hello";
    t_object *s = string_new(src);
    // Changing the source afterwards shows that the string holds a copy.
    src[0] = 'j';
    EXPECT_EQ(text(s), "hello");
    EXPECT_EQ(capacity(s), 6);
    t_atom a;
    atom_setobj(&a, s);
    EXPECT_TRUE(atomisstring(&a));
    object_free(s);

    // A null text still gives an object, with a null pointer and a capacity of 0, so users of
    // string_getptr must expect null.
    t_object *n = string_new(nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(string_getptr(n), nullptr);
    EXPECT_EQ(capacity(n), 0);
    object_free(n);

    auto *byName = static_cast<t_object *>(object_new(gensym("nobox"), gensym("string"), "made by name"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(object_method(byName, gensym("getptr")))), "made by name");
    object_free(byName);
}

TEST_F(KivString, AppendGrowsByTheAppendedLengthPlus512)
{
    struct Case {
        const char *start; // null: a string without a block
        std::vector<const char *> appends;
        std::string result;
        t_atom_long capacity;
    };
    // An append resizes when the old length plus the added length reaches the capacity, as the
    // terminator needs a byte as well. "abc" has capacity 4: adding "" stays below it, "d" makes 3
    // + 1 = 4 and resizes to 4 + 1 + 512 = 517, and "e" then fits.
    const Case cases[] = {
        {"", {"abc"}, "abc", 1 + 3 + 512},
        {"ab", {"c"}, "abc", 3 + 1 + 512},          // 2 + 1 reaches the capacity of 3
        {"abc", {"", "d", "e"}, "abcde", 4 + 1 + 512}, // one resize, then room to spare
        {nullptr, {"xy"}, "xy", 0 + 2 + 512},
    };
    for (const Case &c : cases) {
        t_object *s = string_new(c.start);
        for (const char *a : c.appends)
            string_append(s, a);
        EXPECT_EQ(text(s), c.result);
        EXPECT_EQ(capacity(s), c.capacity) << c.result;
        object_free(s);
    }
}

TEST_F(KivString, AppendOfItsOwnText)
{
    t_object *s = string_new("abc");
    // Six characters do not fit in the capacity of 4, so the block is resized while the source
    // points into it. The source must still be readable after the move.
    string_append(s, string_getptr(s));
    EXPECT_EQ(text(s), "abcabc");
    // This time there is room and nothing moves, but the first character copied lands on the
    // terminator that ends the source. The length has to be taken before copying.
    string_append(s, string_getptr(s) + 4);
    EXPECT_EQ(text(s), "abcabcbc");
    object_free(s);
}

TEST_F(KivString, ReserveOnlyGrows)
{
    t_object *s = string_new("ab");
    string_reserve(s, 100);
    EXPECT_EQ(capacity(s), 100);
    EXPECT_EQ(text(s), "ab");
    string_reserve(s, 10);
    EXPECT_EQ(capacity(s), 100);
    object_free(s);
    t_object *n = string_new(nullptr);
    // Reserving on a string without a block gives it one, and its text turns from null to empty.
    string_reserve(n, 8);
    EXPECT_EQ(text(n), "");
    EXPECT_EQ(capacity(n), 8);
    string_append(n, "1234567");
    EXPECT_EQ(capacity(n), 8) << "seven characters and a terminator fit";
    // Eight characters and the terminator need 9 bytes, one more than was reserved.
    string_append(n, "8");
    EXPECT_EQ(text(n), "12345678");
    EXPECT_GT(capacity(n), 8);
    object_free(n);
}

TEST_F(KivString, Chop)
{
    struct Case {
        const char *start;
        long n;
        std::string result;
        long answer;
    };
    // The answer is the old length minus n, even when that is negative: 3 - 10 = -7. The text
    // itself stops at empty.
    const Case cases[] = {
        {"abc", 10, "", -7}, {"abc", 3, "", 0}, {"abc", 1, "ab", 2}, {"abc", 0, "abc", 3}, {"", 2, "", -2},
    };
    for (const Case &c : cases) {
        t_object *s = string_new(c.start);
        EXPECT_EQ(string_chop(s, c.n), c.answer) << c.start << " " << c.n;
        EXPECT_EQ(text(s), c.result);
        object_free(s);
    }
}

TEST_F(KivString, ValueText)
{
    t_object *s = string_new("abcdef");
    // A size of 0 with a null pointer asks for a new block. The size that comes back counts the
    // terminator, and the caller frees the block.
    long size = 0;
    char *out = nullptr;
    EXPECT_EQ(string_getvaluetext(s, &size, &out), 0);
    EXPECT_EQ(size, 7);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "abcdef");
    EXPECT_NE(out, string_getptr(s));
    sysmem_freeptr(out);

    // With a buffer of its own the caller gives the size, and the text is cut to three characters
    // and a terminator. The x filling would expose a missing terminator.
    char buf[4] = {'x', 'x', 'x', 'x'};
    char *bp = buf;
    size = 4;
    EXPECT_EQ(string_getvaluetext(s, &size, &bp), 0);
    EXPECT_STREQ(buf, "abc");

    EXPECT_EQ(string_setvaluetext(s, "new"), 0);
    EXPECT_EQ(text(s), "new");
    // Setting fits the capacity to the new text instead of keeping the earlier 7.
    EXPECT_EQ(capacity(s), 4);
    object_free(s);
}

TEST_F(KivString, SetptrAdoptsTheBlockAndAppendsStayInside)
{
    t_object *s = string_new("old");
    // The string takes this block over, so it comes from sysmem_newptr and the test does not free
    // it. The capacity is the block's size, 6, and the sixth character forces a resize.
    char *block = sysmem_newptr(6);
    std::strcpy(block, "12345");
    string_setptr(s, block);
    EXPECT_EQ(string_getptr(s), block);
    EXPECT_EQ(capacity(s), 6);
    string_append(s, "6");
    EXPECT_EQ(text(s), "123456");
    EXPECT_GE(capacity(s), 7);
    object_free(s);
}

TEST_F(KivString, AtomValues)
{
    t_object *s = string_new("1 2.5 foo");
    long ac = 0;
    t_atom *av = nullptr;
    // The text is parsed into atoms in a new array, which the caller frees. Setting turns the
    // atoms back into text joined by spaces.
    EXPECT_EQ(object_getvalueof(s, &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[0].a_type, A_LONG);
    EXPECT_EQ(av[1].a_type, A_FLOAT);
    EXPECT_EQ(atom_getsym(&av[2]), gensym("foo"));
    av[0].a_w.w_long = 7;
    EXPECT_EQ(object_setvalueof(s, ac, av), 0);
    EXPECT_EQ(text(s), "7 2.5 foo");
    sysmem_freeptr(av);
    string_append(s, " bar");
    EXPECT_EQ(text(s), "7 2.5 foo bar");
    // 9 characters and 4 more make 13, and the terminator makes 14.
    EXPECT_GE(capacity(s), 14);
    object_free(s);
}

TEST_F(KivString, CloneHasItsOwnText)
{
    t_object *s = string_new("abc");
    string_reserve(s, 64);
    auto *c = static_cast<t_object *>(object_clone(s));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(string_getptr(c), string_getptr(s));
    EXPECT_EQ(text(c), "abc");
    // The clone is sized for its text and does not take over the 64 reserved bytes.
    EXPECT_EQ(capacity(c), 4);
    string_append(c, "d");
    EXPECT_EQ(text(s), "abc");
    object_free(s);
    EXPECT_EQ(text(c), "abcd");
    object_free(c);
}

// Short texts are held inside the string and long ones in a block: both
// answer alike, also when given their own text back.
TEST_F(KivString, ShortAndLongTextsBehaveAlike)
{
    for (std::string t : {std::string(""), std::string("+ 1"), std::string(15, 'a'), std::string(16, 'b'),
                          std::string(40, 'c')}) {
        SCOPED_TRACE(t);
        const t_atom_long cap = t_atom_long(t.size()) + 1;
        t_object *s = string_new(t.c_str());
        EXPECT_EQ(text(s), t);
        EXPECT_EQ(capacity(s), cap);

        // The new text is the one being replaced, so it must not be released or overwritten before
        // it is copied.
        EXPECT_EQ(string_setvaluetext(s, string_getptr(s)), 0);
        EXPECT_EQ(text(s), t);
        // Handing back the string's own pointer must neither free the text nor lose it. The
        // capacity may come out larger, so just a lower bound is checked.
        string_setptr(s, const_cast<char *>(string_getptr(s)));
        EXPECT_EQ(text(s), t);
        EXPECT_GE(capacity(s), cap);

        auto *c = static_cast<t_object *>(object_clone(s));
        string_append(s, "xy");
        EXPECT_EQ(text(s), t + "xy");
        // The added 2 characters never fit, so each length resizes: for "+ 1" it is 4 + 2 + 512 =
        // 518.
        EXPECT_EQ(capacity(s), cap + 2 + 512);
        EXPECT_EQ(text(c), t);
        EXPECT_EQ(capacity(c), cap);
        string_reserve(c, 10);
        EXPECT_EQ(text(c), t);
        EXPECT_EQ(capacity(c), std::max<t_atom_long>(cap, 10));
        // For the empty text this is 0 - 1 = -1.
        EXPECT_EQ(string_chop(c, 1), long(t.size()) - 1);
        // The size counts the terminator: 6 bytes hold "hello" and a zero, and the rest of the
        // source is dropped.
        EXPECT_EQ(string_deserializeblob(c, 6, "hello world"), 0);
        EXPECT_EQ(text(c), "hello");
        EXPECT_EQ(capacity(c), 6);
        string_append(c, "!");
        EXPECT_EQ(text(c), "hello!");
        object_free(c);
        object_free(s);
    }
}

TEST_F(KivString, SerialiseAndDeserialise)
{
    t_object *s = string_new("some text");
    char **h = nullptr;
    EXPECT_EQ(string_serializeblob(s, &h), 0);
    ASSERT_NE(h, nullptr);
    // The handle holds the 9 characters and the terminator.
    EXPECT_EQ(sysmem_handlesize(h), 10u);
    EXPECT_STREQ(*h, "some text");
    EXPECT_EQ(string_serializeblob(s, nullptr), -1);

    t_object *d = string_new(nullptr);
    // Sent as a message, the size travels as a pointer-sized argument, hence the cast. The string
    // had no block before and gets one of 10 bytes.
    EXPECT_EQ((long)(intptr_t)object_method(d, gensym("deserializeblob"), (void *)10, *h), 0);
    EXPECT_EQ(text(d), "some text");
    EXPECT_EQ(capacity(d), 10);
    // The last of the 5 bytes becomes the terminator, which leaves "long", and the capacity drops
    // from 10 to 5.
    EXPECT_EQ(string_deserializeblob(d, 5, "longer text"), 0);
    EXPECT_EQ(text(d), "long");
    EXPECT_EQ(capacity(d), 5);
    sysmem_freehandle(h);
    object_free(d);
    object_free(s);
}

} // namespace

} // namespace KIV_TEST_UNIT
