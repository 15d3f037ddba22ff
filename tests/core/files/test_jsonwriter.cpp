/*
 * Checks the text the JSON writer produces, largely by comparing it byte for byte with literals,
 * and checks that the reader gets the same values back. One-line builders make atoms, and a shared
 * fixture gives each test a fresh writer whose output grows with every call. Tests on single atoms
 * or strings use that writer, while whole dictionaries mostly go through a helper with a writer of
 * its own. Later tests add generated input, judged by std::to_chars, by a round trip or by a
 * pinned hash.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/core/files/json_probe.h"
#include "kiv/linklist.h"
#include "kivtest.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

using namespace jsontest;

namespace {

t_atom L(t_atom_long v) { t_atom a; a.a_type = A_LONG; a.a_w.w_long = v; return a; }
t_atom F(double v) { t_atom a; a.a_type = A_FLOAT; a.a_w.w_float = v; return a; }
t_atom S(const char *s) { t_atom a; a.a_type = A_SYM; a.a_w.w_sym = gensym(s); return a; }
t_atom O(void *o) { t_atom a; a.a_type = A_OBJ; a.a_w.w_obj = static_cast<t_object *>(o); return a; }
// Fills only the long member, whatever the type. An atom whose type uses the symbol member needs
// that member set separately, as AtomForms does for its A_SYM case.
t_atom T(short type, t_atom_long v = 0) { t_atom a; a.a_type = type; a.a_w.w_long = v; return a; }

class JsonWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup();
        w = jsonwriter_new();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override { object_free(w); }

    // The recorded length sets the end of the text, so resetting w->length to 0 is enough to make
    // old bytes disappear from view.
    std::string text() const { return std::string(*w->output, size_t(w->length)); }
    // Returns only what this one call appended, so a test can write many atoms to the same writer.
    // With "null" already there, before is 4; writing 1.0 brings the length to 7 and the result is
    // "1.0".
    std::string atomText(const t_atom &a, long *result = nullptr)
    {
        t_atom_long before = w->length;
        long r = long(jsonwriter_writeatom(w, &a));
        if (result)
            *result = r;
        return text().substr(size_t(before));
    }
    // A new writer per call means earlier output or a changed level cannot leak into the text. The
    // dictionary stays with the caller, who still has to free it.
    static std::string write(t_dictionary *d)
    {
        t_jsonwriter *x = jsonwriter_new();
        jsonwriter_writedictionary(x, d);
        std::string s(*x->output, size_t(x->length));
        object_free(x);
        return s;
    }

    t_jsonwriter *w = nullptr;
};

TEST_F(JsonWriter, DictionaryLayout)
{
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, gensym("d"), 2);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    dictionary_appendstring(d, gensym("b"), "x");
    dictionary_appendobject(d, gensym("c"), &inner->d_obj);
    dictionary_appendobject(d, gensym("e"), &dictionary_new()->d_obj);
    // A dictionary inside an array is indented one level deeper than one placed directly under a
    // key: two tabs before its brace here, against one for "c" and "e".
    t_atom arr[] = {L(1), O(dictionary_new())};
    dictionary_appendatoms(d, gensym("f"), 2, arr);
    EXPECT_EQ(write(d), "{\n"
                        "\t\"a\" : 1,\n"
                        "\t\"b\" : \"x\",\n"
                        "\t\"c\" : \t{\n"
                        "\t\t\"d\" : 2\n"
                        "\t}\n"
                        ",\n"
                        "\t\"e\" : \t{\n"
                        "\n"
                        "\t}\n"
                        ",\n"
                        "\t\"f\" : [ 1, \t\t{\n"
                        "\n"
                        "\t\t}\n"
                        " ]\n"
                        "}\n");
    object_free(d);

    // The line break after the opening brace and the one before the closing brace are both written
    // without entries, which leaves a blank line between them.
    t_dictionary *empty = dictionary_new();
    EXPECT_EQ(write(empty), "{\n\n}\n");
    object_free(empty);
}

TEST_F(JsonWriter, ArrayLayout)
{
    t_atom items[] = {L(1), F(2.5), S("x")};
    t_atomarray *a = atomarray_new(3, items);
    t_atomarray *e = atomarray_new(0, nullptr);
    EXPECT_EQ(jsonwriter_writeatomarray(w, a), 0);
    // The bar separates the two results in the shared output. The empty array keeps the inner
    // space of both brackets, hence two spaces between them.
    jsonwriter_write(w, "|");
    EXPECT_EQ(jsonwriter_writeatomarray(w, e), 0);
    EXPECT_EQ(text(), "[ 1, 2.5, \"x\" ]|[  ]");
    object_free(a);
    object_free(e);
}

TEST_F(JsonWriter, AtomForms)
{
    t_object *str = string_new("q\"s");
    // A string object holding a lone ";" has its character escaped, but ";;" does not. A dollar
    // followed by a single digit is escaped in "$2" and "$2x", while "$21" stays as it is.
    t_object *strs[] = {string_new(";"), string_new("$2"), string_new("$2x"), string_new("$21"), string_new(";;")};
    t_linklist *other = linklist_new();
    // Text is expected even where the result is -1: an object of another class gives its class
    // name, and a semicolon, comma or dollar atom gives its plain character. The same characters
    // held in a symbol are escaped and return 0, which keeps the two kinds apart in the text.
    struct Case {
        t_atom atom;
        const char *json;
        long result;
    } cases[] = {
        {T(A_NOTHING), "null", 0},
        {L(-9223372036854775807LL - 1), "-9223372036854775808", 0},
        {F(1.0), "1.0", 0},
        {F(-0.25), "-0.25", 0},
        {F(1e-7), "0.0000001", 0},
        {F(1e20), "100000000000000000000.0", 0},
        {F(0.1), "0.1", 0},
        {F(1.0 / 3), "0.3333333333333333", 0},
        {F(-0.0), "-0.0", 0},
        {F(123456789.125), "123456789.125", 0},
        {S(";"), "\"\\u003b\"", 0},
        {S(","), "\"\\u002c\"", 0},
        {S("$"), "\"\\u0024\"", 0},
        {S("$1"), "\"$1\"", 0},
        {S(""), "\"\"", 0},
        {T(A_SYM), "\"\"", 0},
        {O(str), "\"q\\\"s\"", 0},
        {O(other), "\"linklist\"", -1},
        {T(A_SEMI), "\";\"", -1},
        {T(A_COMMA), "\",\"", -1},
        {T(A_DOLLAR, 3), "\"$3\"", -1},
        {S("foo"), "\"foo\"", 0},
        // string objects never read back as special atoms
        {O(strs[0]), "\"\\u003b\"", 0},
        {O(strs[1]), "\"\\u00242\"", 0},
        {O(strs[2]), "\"\\u00242x\"", 0},
        {O(strs[3]), "\"$21\"", 0},
        {O(strs[4]), "\";;\"", 0},
    };
    // Index 15 is the T(A_SYM) row, which must have a null symbol. Adding or removing a row above
    // it means changing this index too.
    cases[15].atom.a_w.w_sym = nullptr;
    for (const Case &c : cases) {
        long r = 99;
        EXPECT_EQ(atomText(c.atom, &r), c.json);
        EXPECT_EQ(r, c.result) << c.json;
    }
    t_atom ds;
    ds.a_type = A_DOLLSYM;
    // The symbol of an A_DOLLSYM atom is stored without its dollar; the writer puts it in front,
    // so "1-foo" comes out as "$1-foo".
    ds.a_w.w_sym = gensym("1-foo");
    long r = 0;
    EXPECT_EQ(atomText(ds, &r), "\"$1-foo\"");
    EXPECT_EQ(r, -1);
    object_free(str);
    object_free(other);
    // Writing an atom leaves its object alone, so the test still has to free each one.
    for (t_object *o : strs)
        object_free(o);
}

TEST_F(JsonWriter, FloatsReadBackExactly)
{
    // The limits of the double range are here along with 0.1 + 0.2, which needs 17 significant
    // digits, and 2^52 + 1, a whole number that must still come back as a float.
    const double values[] = {1e-7, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1 + 0.2, -1e-300,
                             3.141592653589793, 4503599627370497.0};
    t_jsonreader *r = jsonreader_new();
    for (double v : values) {
        // The brackets make the parsed value an array, from which the number is then taken as
        // element 0.
        std::string s = "[" + atomText(F(v)) + "]";
        EXPECT_EQ(s.find_first_of("eE"), std::string::npos) << s;
        // The point is what tells a float from a long when the text is read back.
        EXPECT_NE(s.find('.'), std::string::npos) << s;
        t_atom a;
        ASSERT_EQ(jsonreader_parse(r, s.c_str(), &a), 0) << s;
        t_atom e;
        atomarray_getindex(reinterpret_cast<t_atomarray *>(a.a_w.w_obj), 0, &e);
        EXPECT_EQ(e.a_type, A_FLOAT);
        EXPECT_EQ(e.a_w.w_float, v) << s;
        freeValue(a);
    }
    object_free(r);
}

// A float is written as the shortest fixed-point text that reads back as
// it (with ".0" when that text has no point), whichever way it is found.
TEST_F(JsonWriter, FloatTextIsTheShortestFixedForm)
{
    std::mt19937_64 g(5);
    std::vector<double> values = {0.5, -0.5, 22.0, 103.25, 1e15, 1e16, 4503599627370495.5, 9007199254740991.0,
                                  0.1 + 0.2, 123456.789, 1e-5, 5e-7, 2.5e-8, 1.0 / 3, 2.0 / 3, 100.1, 1e17 + 8};
    for (int i = 0; i < 20000; i++) {
        // Three kinds of value are mixed: decimals with up to 11 places, quotients that rarely end
        // early, and integers scaled by 2^-60 to 2^19.
        values.push_back(double(int64_t(g() % 20000000) - 10000000) / std::pow(10.0, double(g() % 12)));
        values.push_back(double(int64_t(g() % 2000000) - 1000000) / double(1 + g() % 100000));
        values.push_back(std::ldexp(double(g() % 10000000), int(g() % 80) - 60));
        // Random bit patterns reach very large, very small and subnormal values. Infinities and
        // NaNs are dropped because the writer replaces them with 0.0.
        uint64_t bits = g();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d))
            values.push_back(d);
    }
    for (double v : values) {
        // Fixed notation gets long at the ends of the range: 5e-324 takes 326 characters and the
        // largest double 309 digits, so 400 is enough.
        char buf[400];
        // Without a precision argument, to_chars gives the shortest text that reads back exactly.
        // It adds no terminator, so the string is built from the returned end pointer.
        auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
        std::string want(buf, r.ptr);
        if (want.find('.') == std::string::npos)
            want += ".0";
        // Rewinds the writer for each of the roughly 80,000 values. Otherwise the output would
        // keep growing, and atomText copies all of it on each call.
        w->length = 0;
        ASSERT_EQ(atomText(F(v)), want);
    }
}

TEST_F(JsonWriter, OutOfRangeValuesStayValidJson)
{
    // Has to exist before the first write, since it collects the messages. Each of the three bad
    // atoms posts one line, in call order, so lines[2] belongs to type 99.
    kivtest::PostCapture cap;
    EXPECT_EQ(atomText(F(std::numeric_limits<double>::infinity())), "0.0");
    EXPECT_EQ(atomText(F(std::nan(""))), "0.0");
    long r = 0;
    EXPECT_EQ(atomText(T(99), &r), "null");
    EXPECT_EQ(r, -1);
    auto lines = cap.texts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0"),
              std::string::npos);
    EXPECT_NE(lines[2].find("jsonwriter_writeatom: unsupported atom type: 99"), std::string::npos);
}

TEST_F(JsonWriter, StringEscapes)
{
    jsonwriter_writestring(w, "a\tb\"c\fd\\e/f\x01\x1f\n\r\b\xC3\xA9\x7f");
    // A null pointer is written as an empty string, which accounts for the last two quotes in the
    // expected text.
    jsonwriter_writestring(w, nullptr);
    EXPECT_EQ(text(), "\"a\\tb\\\"c\\fd\\\\e/f\\u0001\\u001f\\n\\r\\b\xC3\xA9\x7f\"\"\"");

    // long texts cross the escape buffer's edge
    std::string longText;
    // Each five-character group escapes to 12 bytes, so 15,000 characters become 36,000.
    for (int i = 0; i < 3000; i++)
        longText += "ab\"\n\x02";
    t_jsonwriter *x = jsonwriter_new();
    t_atom items[] = {O(string_new(longText.c_str()))};
    t_atomarray *arr = atomarray_new(1, items);
    // The string object is held only by this array, so the flag hands its release to the array's
    // own free.
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    jsonwriter_writeatomarray(x, arr);
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    ASSERT_EQ(jsonreader_parse(r, *x->output, &a), 0);
    EXPECT_EQ(dump(a), "[\"" + longText + "\"]");
    freeValue(a);
    object_free(r);
    object_free(arr);
    object_free(x);
}

// Keys and texts longer than the writer's escape pieces come out whole.
TEST_F(JsonWriter, LongKeysAndTexts)
{
    std::string key, escapedKey;
    for (int i = 0; i < 9000; i++) {
        // Six characters repeat 1500 times, and each round grows to 14 bytes when escaped, 21,000
        // in all. Escapes of two and six bytes mixed with plain letters make the piece boundaries
        // fall at varied places.
        const char c = "ab\"\\\t\x01"[i % 6];
        key += c;
        escapedKey += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\x01' ? "\\u0001" : std::string(1, c);
    }
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym(key.c_str()), gensym(key.c_str()));
    t_atom ds;
    ds.a_type = A_DOLLSYM;
    ds.a_w.w_sym = gensym(key.c_str());
    dictionary_appendatom(d, gensym("b"), &ds);
    // The key starts with "a", so the string begins "$1a" and its dollar must be escaped. The
    // dollar symbol under "b" keeps a plain dollar.
    t_object *str = string_new(("$1" + key).c_str());
    dictionary_appendobject(d, gensym("c"), str);
    // Starting at level 1 shifts the whole dictionary: one tab before its braces and two before
    // its entries.
    w->level = 1;
    jsonwriter_writedictionary(w, d);
    EXPECT_EQ(text(), "\t{\n\t\t\"" + escapedKey + "\" : \"" + escapedKey + "\",\n\t\t\"b\" : \"$" + escapedKey +
                          "\",\n\t\t\"c\" : \"\\u00241" + escapedKey + "\"\n\t}\n");
    object_free(d);
}

TEST_F(JsonWriter, IndentStopsAt511Tabs)
{
    w->level = 600;
    jsonwriter_writeindent(w);
    EXPECT_EQ(text(), std::string(511, '\t'));
    // A negative level counts as no indentation. The output still holds the 511 tabs from before,
    // so only "x" and a line break are added.
    w->level = -3;
    jsonwriter_writeline(w, "x");
    EXPECT_EQ(text(), std::string(511, '\t') + "x\n");
}

TEST_F(JsonWriter, OutputHandleOwnership)
{
    // Creates and drives the writer by class and message name, unlike the other tests, which call
    // the functions directly.
    auto *x = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonwriter")));
    ASSERT_NE(x, nullptr);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 1);
    EXPECT_EQ(t_ptr_int(object_method(x, gensym("writedictionary"), d)), 0);
    t_handle h = nullptr;
    EXPECT_EQ(t_ptr_int(object_method(x, gensym("getoutput"), &h)), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(*h, "{\n\t\"a\" : 1\n}\n");
    // The handle is sized to the text plus its terminator: 13 characters, 14 bytes.
    EXPECT_EQ(sysmem_handlesize(h), strlen(*h) + 1);
    // Must come before the writer is freed, because the handle is read afterwards. From here on
    // the test owns it and releases it with sysmem_freehandle.
    object_method(x, gensym("detachoutput"), reinterpret_cast<void *>(1));
    object_free(x);
    EXPECT_STREQ(*h, "{\n\t\"a\" : 1\n}\n"); // still alive after the writer
    sysmem_freehandle(h);
    object_free(d);
}

// Whatever a dictionary holds, writing what was read gives the same text.
TEST_F(JsonWriter, RoundTrip)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("long"), -42);
    dictionary_appendfloat(d, gensym("tiny"), 1e-7);
    dictionary_appendfloat(d, gensym("whole"), 3.0);
    dictionary_appendfloat(d, gensym("big"), 1e300);
    dictionary_appendstring(d, gensym("text"), "tab\there \"quoted\" \xE2\x82\xAC \x0c \x01 \\ /");
    dictionary_appendsym(d, gensym("semi"), gensym(";"));
    dictionary_appendsym(d, gensym("$1"), gensym("$1"));
    // The A_SEMI atom is written as a plain ";" and the symbol under "semi" as an escaped one, so
    // the second pass has to keep them distinct to give equal text.
    t_atom specials[] = {T(A_SEMI), T(A_COMMA), T(A_DOLLAR, 4), T(A_NOTHING), L(7), S("x")};
    specials[3].a_type = A_NOTHING;
    dictionary_appendatoms(d, gensym("specials"), 6, specials);
    t_dictionary *inner = dictionary_new();
    dictionary_appendobject(inner, gensym("empty"), &dictionary_new()->d_obj);
    dictionary_appendobject(inner, gensym("none"), &atomarray_new(0, nullptr)->ob);
    dictionary_appendobject(d, gensym("inner"), &inner->d_obj);

    std::string first = write(d);
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    ASSERT_EQ(jsonreader_parse(r, first.c_str(), &a), 0) << first;
    ASSERT_EQ(a.a_type, A_OBJ);
    auto *back = reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
    EXPECT_EQ(write(back), first);
    double tiny = 0;
    // The dump shows only a rounded 1e-07, so the exact value is checked separately.
    EXPECT_EQ(dictionary_getfloat(back, gensym("tiny"), &tiny), 0);
    EXPECT_EQ(tiny, 1e-7);
    EXPECT_EQ(dump(a).substr(0, 60), "{long:-42,tiny:1e-07f,whole:3f,big:1e+300f,text:\"tab\there \"q");
    // Frees the dictionary that back points to as well, since both refer to the same object.
    freeValue(a);
    object_free(r);
    object_free(d);
}

// A seeded tree of every value kind, dictionaries of up to 300 entries and
// arrays of dictionaries nested eight deep, written to the same bytes as
// ever: its length and FNV-1a hash are those of the writer's first version.
TEST_F(JsonWriter, VariedTreeWritesTheSameBytes)
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // Every draw changes the shared seed, so adding, removing or reordering one alters the rest of
    // the tree and the pinned totals. The argument must not be zero, as it is used as a divisor.
    auto next = [&seed](uint64_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed % n;
    };
    const char *texts[] = {"", "a", "metro 1 @active 1", "q\"t\\b", "tab\there", "\x01\x1f\x7f", "caf\xC3\xA9",
                           ";", ",", "$1", "$1x", "$12", "x$1"};
    std::function<t_atom(int)> value = [&](int depth) -> t_atom {
        // Below depth 8, draws 8 and 9 make arrays and 10 and 11 dictionaries. At depth 8 only the
        // leaf cases 0 to 7 remain, which ends the recursion.
        switch (next(depth < 8 ? 12 : 8)) {
        case 0: return L(t_atom_long(next(1u << 31)) - (1 << 30));
        case 1: return F(double(t_atom_long(next(2000000)) - 1000000) / double(1 + next(1000)));
        case 2: return S(texts[next(std::size(texts))]);
        case 3: return O(string_new(texts[next(std::size(texts))]));
        case 4: return T(A_NOTHING);
        case 5: return T(A_SEMI);
        case 6: return T(A_DOLLAR, t_atom_long(next(20)));
        case 7: {
            t_atom a = S(texts[next(std::size(texts))]);
            a.a_type = A_DOLLSYM;
            return a;
        }
        case 8:
        case 9: {
            std::vector<t_atom> items(next(6));
            for (t_atom &i : items)
                i = value(depth + 1);
            t_atomarray *a = atomarray_new(long(items.size()), items.data());
            atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
            return O(a);
        }
        default: {
            t_dictionary *d = dictionary_new();
            // The extra draw happens only at depths 0 and 1, because && stops early. One time in
            // eight it then allows 0 to 299 entries; otherwise there are 0 to 5.
            const uint64_t n = depth < 2 && next(8) == 0 ? next(300) : next(6);
            for (uint64_t i = 0; i < n; i++) {
                char key[32];
                // The longest text has 17 characters and the index at most three digits, so 32
                // bytes suffice. Keys can repeat: "$1" with index 23 and "$12" with index 3 both
                // give "$123".
                snprintf(key, sizeof key, "%s%llu", texts[next(std::size(texts))], (unsigned long long)i);
                t_atom v = value(depth + 1);
                dictionary_appendatom(d, gensym(key), &v);
            }
            return O(d);
        }
        }
    };
    uint64_t hash = 0xcbf29ce484222325ull;
    size_t length = 0;
    for (int round = 0; round < 40; round++) {
        t_dictionary *d = dictionary_new();
        for (int i = 0; i < 6; i++) {
            t_atom v = value(0);
            dictionary_appendatom(d, gensym(texts[i]), &v);
        }
        // The bytes are read as unsigned char because a signed value above 0x7f would be
        // sign-extended and change the hash.
        for (unsigned char c : write(d))
            hash = (hash ^ c) * 0x100000001b3ull, length++;
        object_free(d);
    }
    // Any change to layout, escaping or number text shows up here. The hash also catches changes
    // that leave the length the same.
    EXPECT_EQ(length, 455573u);
    EXPECT_EQ(hash, 14350817984710762359ull);
}

} // namespace

} // namespace KIV_TEST_UNIT
