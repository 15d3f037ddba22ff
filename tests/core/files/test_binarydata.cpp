// Binary data kept in dictionaries as text in a 64-character alphabet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binarydata.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

// Gives each test its own dictionary, made after obex_init and freed at the end. An entry in it is
// an array of three atoms: the byte count, a type symbol and a string object holding the text.
struct BinaryData : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        d = dictionary_new();
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override { object_free(d); }

    // The array stays the dictionary's own: the tests read it and leave the freeing to TearDown.
    t_object *entry(const char *key)
    {
        t_object *o = nullptr;
        dictionary_getatomarray(d, gensym(key), &o);
        return o;
    }
    // Reads the string object in the third atom; an entry with fewer atoms gives a text no case
    // expects, so the comparison fails instead of reading past the array.
    std::string textOf(const char *key)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(entry(key)), &ac, &av);
        return ac >= 3 ? string_getptr(static_cast<t_object *>(atom_getobj(av + 2))) : "<none>";
    }
    t_dictionary *d = nullptr;
};

TEST_F(BinaryData, EncodesInTheAlphabetAndDecodesBack)
{
    // Six-bit groups are taken low bits first, '.' standing for 0, 'A' for 1 and '+' for 63. The
    // byte 0xFF gives 63 and a remainder of 3, hence +C; the bytes 1, 2, 3 give the groups 1, 8,
    // 48 and 0, which are A, H, v and a dot.
    const struct {
        std::vector<unsigned char> bytes;
        const char *text;
    } cases[] = {
        {{0xFF}, "+C"},
        {{1, 2, 3}, "AHv."},
        {{}, ""},
        {{0, 0, 0, 0}, "......"},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string key = "k" + std::to_string(i++);
        ASSERT_EQ(binarydata_appendtodictionary(c.bytes.data(), long(c.bytes.size()), gensym(key.c_str()),
                                                gensym("blob"), d),
                  0);
        EXPECT_EQ(textOf(key.c_str()), c.text);
        char *data = nullptr;
        // Starts at -1 so that the empty case proves a size of 0 was written.
        long size = -1;
        t_symbol *type = nullptr;
        ASSERT_EQ(atomarray_decodebinarydata(entry(key.c_str()), &data, &size, &type), 0) << c.text;
        EXPECT_EQ(size, long(c.bytes.size()));
        EXPECT_EQ(std::vector<unsigned char>(data, data + size), c.bytes);
        EXPECT_EQ(type, gensym("blob"));
        sysmem_freeptr(data);
    }
    // Every byte value, at every offset of the 6-bit groups.
    std::vector<unsigned char> all(256);
    for (int b = 0; b < 256; b++)
        all[size_t(b)] = static_cast<unsigned char>(b);
    ASSERT_EQ(binarydata_appendtodictionary(all.data(), 256, gensym("all"), gensym("t"), d), 0);
    // 2048 bits round up to 342 characters: 341 full groups and one for the last two bits.
    EXPECT_EQ(textOf("all").size(), (8u * 256 + 5) / 6);
    char *data = nullptr;
    long size = 0;
    t_symbol *type = nullptr;
    ASSERT_EQ(atomarray_decodebinarydata(entry("all"), &data, &size, &type), 0);
    EXPECT_EQ(std::vector<unsigned char>(data, data + size), all);
    sysmem_freeptr(data);
}

t_atomarray *entryOf(t_atom_long size, const char *text, bool withString = true)
{
    t_atom av[3];
    atom_setlong(av, size);
    atom_setsym(av + 1, gensym("t"));
    atom_setobj(av + 2, string_new(text));
    // With a count of 2 the string stays outside the array, which then cannot free it, so it is
    // freed by hand below.
    t_atomarray *aa = atomarray_new(withString ? 3 : 2, av);
    atomarray_flags(aa, ATOMARRAY_FLAG_FREECHILDREN);
    if (!withString)
        object_free(atom_getobj(av + 2));
    return aa;
}

TEST_F(BinaryData, BadEntriesAreRefused)
{
    // Three bytes need (24 + 5) / 6 = 4 characters, so the two of AH are too few.
    const struct {
        t_atom_long size;
        const char *text;
        bool withString;
    } cases[] = {
        {1, "/C", true},            // outside the alphabet
        {1, "+=", true},
        {3, "AH", true},            // shorter than the size needs
        {1000000000000LL, "AB", true}, // a huge size the text does not cover
        {-1, "", true},
        {1, "+C", false},           // two atoms
    };
    for (const auto &c : cases) {
        t_atomarray *aa = entryOf(c.size, c.text, c.withString);
        // Neither null nor zero, so the checks below show that a refusal clears both outputs.
        char *data = reinterpret_cast<char *>(1);
        long size = 7;
        t_symbol *type = gensym("x");
        EXPECT_EQ(atomarray_decodebinarydata(reinterpret_cast<t_object *>(aa), &data, &size, &type), -1) << c.text;
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        object_free(aa);
    }
    EXPECT_EQ(atomarray_decodebinarydata(nullptr, nullptr, nullptr, nullptr), -1);
    // Extra characters are ignored.
    t_atomarray *aa = entryOf(1, "+C.....");
    char *data = nullptr;
    long size = 0;
    t_symbol *type = nullptr;
    // One byte needs two characters, so the five dots after +C are left over.
    ASSERT_EQ(atomarray_decodebinarydata(reinterpret_cast<t_object *>(aa), &data, &size, &type), 0);
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xFF);
    sysmem_freeptr(data);
    object_free(aa);
}

// With no menu given, lookups by name and by command answer -1 and loading still reports 0.
TEST_F(BinaryData, TemplatesWithoutAMenuLeaveNothingFound)
{
    templates_enumerate(nullptr, nullptr);
    EXPECT_EQ(templates_fromname(gensym("anything")), -1);
    EXPECT_EQ(templates_fromcmd(1), -1);
    EXPECT_EQ(templates_load(), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
