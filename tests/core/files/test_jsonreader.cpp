#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/jsonreader_internal.h"
#include "tests/core/files/json_probe.h"
#include "kiv/atom.h"
#include "kiv/dictfiles.h"
#include "kiv/pathname.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace jsontest;

namespace {

class JsonReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup();
        reader = jsonreader_new();
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override { object_free(reader); }

    // Parses text of the given length; 0 and the dump, or the error text.
    std::pair<long, std::string> parse(const std::string &text)
    {
        t_atom a;
        a.a_type = A_NOTHING;
        a.a_w.w_long = 0;
        long r = long(jsonreader_parse_len(reader, text.c_str(), t_atom_long(text.size()), &a));
        if (r == 0) {
            std::string d = dump(a);
            freeValue(a);
            return {r, d};
        }
        EXPECT_EQ(a.a_type, A_NOTHING) << "result written after a failure";
        return {r, errorText(text)};
    }
    std::string errorText(const std::string &text)
    {
        char *s = nullptr;
        EXPECT_EQ(jsonreader_errorstring(reader, text.c_str(), &s), 0);
        std::string out = s ? s : "";
        sysmem_freeptr(s);
        return out;
    }

    t_jsonreader *reader = nullptr;
};

TEST_F(JsonReader, ValuesBecomeContainersAndAtoms)
{
    struct Case {
        const char *text;
        const char *dump;
    } cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"[[1,2],[]]", "[[1,2],[]]"},
        {" [1, 1.0, -0, 2e3, 1.5E-1, 0e1, -12] ", "[1,1f,0,2000f,0.15f,0f,-12]"},
        {"[true, null, 3, false]", "[1,null,3,0]"},
        {"{\"a\":false,\"b\":true,\"c\":null}", "{a:0,b:1,c:null}"},
        {"{\"a\" : {\"b\" : [1, {\"c\" : \"x\"}]}, \"d\" : 2}", "{a:{b:[1,{c:\"x\"}]},d:2}"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "{a:3,b:2}"},
        {"{\"$1\":1,\";\":2,\"\":3}", "{$1:1,;:2,:3}"},
        // strings that message text reads as special atoms
        {"[\";\", \",\", \"$2\", \"$2x\", \"$21\", \"$10\", \"$1-foo\", \"\\u003b\", \"$\", \"x;\"]",
         "[;,,,$2,$sym:2x,\"$21\",$sym:10,$sym:1-foo,\";\",\"$\",\"x;\"]"},
        {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"\"\\/\b\f\n\r\t\"]"},
        {"[\"\\u00e9\\u20AC\"]", "[\"\xC3\xA9\xE2\x82\xAC\"]"},
        {"[\"\\ud834\\udd1e\"]", "[\"\xF0\x9D\x84\x9E\"]"},
        {"[\"\\ud800x\", \"\\udc00\", \"\\ud800\", \"\\ud800\\ud800\\udc00\"]",
         "[\"\xEF\xBF\xBDx\",\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\xF0\x90\x80\x80\"]"},
        // top-level scalars
        {"42", "42"},
        {" -0.5 ", "-0.5f"},
        {"\"x\"", "\"x\""},
        {"true", "1"},
        {"null", "null"},
        // integers beyond 64 bits become floats
        {"[9223372036854775807,-9223372036854775808,9223372036854775808]",
         "[9223372036854775807,-9223372036854775808,9223372036854775808f]"},
        {"[1e-400, 0.1e1]", "[0f,1f]"},
        // a number may end at its point, also before its exponent: a float
        {"[1., -0., 2.5]", "[1f,-0f,2.5f]"},
        {"{\"a\": -0., \"b\":[0.,12.e2,3.E-1 ,4.\n]}", "{a:-0f,b:[0f,1200f,0.3f,4f]}"},
        {"7.", "7f"},
        {"[12345678901234567890., 9007199254740993.]", "[12345678901234567168f,9007199254740992f]"},
        // control bytes inside strings and keys are kept; 0xA0 between tokens is a break
        {"[\"a\x0c" "b\x01\"]", "[\"a\x0c" "b\x01\"]"},
        {"{\"k\x1f\":\"\x7f\x1b[0m\\u00e9\x0b\", \"k\":1}", "{k\x1f:\"\x7f\x1b[0m\xC3\xA9\x0b\",k:1}"},
        {"[1,\xA0" "2]", "[1,2]"},
        {"[\"\xE2\x80\xA0\xC2\xA0\"]", "[\"\xE2\x80\xA0\xC2\xA0\"]"},
        {"[1]\x00", "[1]"},
        // literals and spaces around every kind of token
        {"[true,false,null]", "[1,0,null]"},
        {" \r\n\ttrue\r\n", "1"},
        {"[1 ,2\t,\n3\r]", "[1,2,3]"},
        {"{ \"a\" :\n\t[ 0 , -0.5e-3 ] ,\"b\":\"\" }", "{a:[0,-5e-04f],b:\"\"}"},
        {"[\"a\\u00e9\",\"\\\\\"]", "[\"a\xC3\xA9\",\"\\\"]"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        if (text == "[1]")
            text.push_back('\0'); // a terminator counted in the length
        auto [r, d] = parse(text);
        EXPECT_EQ(r, 0) << c.text << " -> " << d;
        EXPECT_EQ(d, c.dump) << c.text;
    }
    t_atom a;
    ASSERT_EQ(jsonreader_parse(reader, "[1e400,-1e400]", &a), 0);
    t_atom e;
    atomarray_getindex(reinterpret_cast<t_atomarray *>(a.a_w.w_obj), 0, &e);
    EXPECT_TRUE(std::isinf(e.a_w.w_float) && e.a_w.w_float > 0);
    freeValue(a);
}

TEST_F(JsonReader, FailuresNameTheirCause)
{
    const std::string longKey(5000, 'k');
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[01]", "syntax error in array: line=1, char=4, text='...[01'"},
        {"[1}", "'}' character unexpected: line=1, char=4, text='...[1}'"},
        {"[1,]", "value expected in array, possible extra comma or missing ']': line=1, char=5, text='...[1,]'"},
        {"{\"a\":1,}", "key expected, possible extra comma or missing '}': line=1, char=9, text='...{\"a\":1,}'"},
        {"x", "parsing object, possible missing initial '{' character: line=1, char=2, text='...x'"},
        {"{} x", "',' or ']' or '}' character expected: line=1, char=5, text='...{} x'"},
        {"{}{}", "',' or ']' or '}' character expected: line=1, char=4, text='...{}{'"},
        {"{\"a\":\"x\ny\"}", "parsing string, possible missing quote: line=2, char=1, text='...{\"a\":\"x '"},
        {"{\"a\n\":1}", "parsing key, possible missing quote: line=2, char=1, text='...{\"a '"},
        {"[\"a\tb\"]", "parsing string, possible missing quote: line=1, char=5, text='...[\"a '"},
        {"{\r\n\t\"a\":x}", "value expected for key 'a': line=2, char=7, text='...{ \"a\":x'"},
        {"{\"k\":1 x}", "',' or '}' character expected after value for key 'k': line=1, char=9, text='...{\"k\":1 x'"},
        {"{\"k\":-x}", "syntax error in value for key 'k': line=1, char=8, text='...{\"k\":-x'"},
        {"{\"a\" 1}", "':' character expected after key: line=1, char=7, text='...{\"a\" 1'"},
        {"[tru]", "parsing boolean: line=1, char=6, text='...[tru]'"},
        {"[nul]", "parsing null: line=1, char=6, text='...[nul]'"},
        {"[\"\\u12x4\"]", "parsing unicode escape: line=1, char=8, text='...[\"\\u12x'"},
        // a point needs a digit before it and takes one at most
        {"[.5]", "parsing array: line=1, char=3, text='...[.'"},
        {"[-.5]", "syntax error in array: line=1, char=4, text='...[-.'"},
        {"[1..]", "syntax error in array: line=1, char=5, text='...[1..'"},
        {"[1.e]", "syntax error in array: line=1, char=6, text='...[1.e]'"},
        {"{\"k\":1.x}", "syntax error in value for key 'k': line=1, char=9, text='...{\"k\":1.x'"},
        // a NUL escape would cut the text short: refused
        {"[\"a\\u0000b\"]", "parsing unicode escape: line=1, char=10, text='...[\"a\\u0000'"},
        {"[\x0c]", "parsing array: line=1, char=3, text='...[\x0c'"},
        {"[\"a\xA0\"]", "parsing string, possible missing quote: line=1, char=5, text='...[\"a\xA0'"},
        // texts that end without a whole value
        {"", "parsing object, possible missing initial '{' character: line=1, char=1, text='...'"},
        {"[1", "',' or ']' character expected in array: line=1, char=3, text='...[1'"},
        {"[1 ", "',' or ']' character expected in array: line=1, char=4, text='...[1 '"},
        {"{\"a\":\"b", "parsing string, possible missing quote: line=1, char=8, text='...{\"a\":\"b'"},
        {"-", "parsing number: line=1, char=2, text='...-'"},
        {"[1]\x00 ", "byte 0 in the text: line=1, char=5, text='...[1]'"},
        {"[truex]", "',' or ']' character expected in array: line=1, char=7, text='...[truex'"},
        {"[fals", "parsing boolean: line=1, char=6, text='...[fals'"},
        {"[nulL]", "parsing null: line=1, char=6, text='...[nulL'"},
        {"[1,\r\n\r\n  2,\n\t x]", "value expected in array, possible extra comma or missing ']': line=4, char=4, text='...[1, 2, x'"},
        {"[0 1]", "',' or ']' character expected in array: line=1, char=5, text='...[0 1'"},
        {"{\"a\":1.5}}", "',' or ']' or '}' character expected: line=1, char=11, text='...{\"a\":1.5}}'"},
        // the whole key, however long
        {"{\"" + longKey + "\":}", "value expected for key '" + longKey + "': line=1, char=" + std::to_string(5006) +
                                       ", text='..." + longKey.substr(0, 62) + "\":}'"},
    };
    cases[30].text = std::string("[1]\0 ", 5);
    ASSERT_EQ(cases[30].error, "byte 0 in the text: line=1, char=5, text='...[1]'");
    for (const Case &c : cases) {
        auto [r, e] = parse(c.text);
        EXPECT_NE(r, 0) << c.text;
        EXPECT_EQ(e, c.error) << c.text;
    }
}

TEST_F(JsonReader, ErrorStateDescribesOnlyTheLastParse)
{
    auto [r1, e1] = parse("[1,]");
    EXPECT_NE(r1, 0);
    auto [r2, d2] = parse("{\"ok\":1}");
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(errorText("{\"ok\":1}"), "error: none");
    EXPECT_EQ(reader->stack, nullptr);
    EXPECT_EQ(reader->token, nullptr);

    t_atom a;
    EXPECT_EQ(jsonreader_parse(nullptr, "{}", &a), -1);
    EXPECT_EQ(jsonreader_parse(reader, nullptr, &a), -1);
    EXPECT_EQ(jsonreader_parse(reader, "{}", nullptr), -1);
}

TEST_F(JsonReader, MadeByNameAndDrivenByMessages)
{
    auto *r = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("jsonreader")));
    ASSERT_NE(r, nullptr);
    t_atom a;
    a.a_type = A_NOTHING;
    EXPECT_EQ(t_ptr_int(object_method(r, gensym("parse"), "{\"a\":[1,2]}", &a)), 0);
    EXPECT_EQ(dump(a), "{a:[1,2]}");
    freeValue(a);
    object_free(r);
}

// Every number text gives what a full conversion of it gives, bit for bit:
// a long when it has no '.', 'e' or 'E' and fits 64 bits, else a double.
TEST_F(JsonReader, NumbersReadAsAFullConversionWould)
{
    std::mt19937_64 g(24);
    std::vector<std::string> texts = {"0", "-0", "-0.0", "0.0e0", "9007199254740993", "9007199254740993.0",
                                      "123456789012345678", "1234567890123456789", "-999999999999999999",
                                      "12345678901234567890", "0.1", "0.30000000000000004", "1.7976931348623157e308",
                                      "4.9e-324", "2.2250738585072014e-308", "1e22", "1e23", "1e-22", "1e-23",
                                      "123456789012345678901234567890e-10", "0.1234567890123456789e5", "5e-1"};
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; i++)
            d += char('0' + g() % 10);
        return d;
    };
    for (int i = 0; i < 4000; i++) {
        std::string t = g() % 3 == 0 ? "-" : "";
        const int whole = int(g() % 22);
        t += whole == 0 ? "0" : std::string(1, char('1' + g() % 9)) + digits(whole - 1);
        if (g() % 2)
            t += "." + digits(int(g() % 23));
        if (g() % 3 == 0)
            t += std::string(1, "eE"[g() % 2]) + (g() % 2 ? "-" : "+") + digits(1 + int(g() % 3));
        texts.push_back(t);
    }
    std::string doc = "[";
    for (const std::string &t : texts)
        doc += (doc.size() > 1 ? "," : "") + t;
    doc += "]";
    t_atom a;
    ASSERT_EQ(jsonreader_parse(reader, doc.c_str(), &a), 0);
    auto *arr = reinterpret_cast<t_atomarray *>(a.a_w.w_obj);
    ASSERT_EQ(atomarray_getsize(arr), t_atom_long(texts.size()));
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string &t = texts[i];
        t_atom e;
        atomarray_getindex(arr, long(i), &e);
        long long v = 0;
        if (t.find_first_of(".eE") == std::string::npos &&
            std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) {
            EXPECT_EQ(e.a_type, A_LONG) << t;
            EXPECT_EQ(e.a_w.w_long, v) << t;
            continue;
        }
        const double d = std::strtod(t.c_str(), nullptr);
        EXPECT_EQ(e.a_type, A_FLOAT) << t;
        EXPECT_EQ(std::memcmp(&e.a_w.w_float, &d, sizeof d), 0) << t << " read as " << e.a_w.w_float;
    }
    freeValue(a);
}

// Keys are the symbols of their whole text, however alike, and a key given
// again replaces its value in its place.
TEST_F(JsonReader, KeysStayApartAndRepeat)
{
    std::vector<std::string> keys = {"abcdefghXijklmnop", "abcdefghYijklmnop", "a", "ab", "abc", "", "ba",
                                     "abcdefgh", "abcdefgi", "abcd", "abce", "x\\u00e9"};
    for (int i = 0; i < 300; i++)
        keys.push_back("key" + std::to_string(i));
    std::string doc = "{", want = "{";
    for (size_t i = 0; i < keys.size(); i++) {
        doc += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
        want += (i ? "," : "") + (keys[i] == "x\\u00e9" ? std::string("x\xC3\xA9") : keys[i]) + ":" +
                std::to_string(i == 2 ? 1000 : i);
    }
    doc += ",\"a\":1000}";
    want += "}";
    auto [r, d] = parse(doc);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d, want);
}

// A key is kept whole up to the longest symbol name: the same key again
// finds its value. A longer one is refused by name, never cut (two keys that
// differ past the cut would merge and one value would be lost), however it
// is read: straight from the text, or gathered through an escape in it.
// A string value that reads as a dollar symbol too long for one stays a
// string, whole.
TEST_F(JsonReader, KeysLongerThanASymbolAreRefusedNotCut)
{
    const std::string longest(32767, 'k'), over(32768, 'k');
    {
        auto [r, d] = parse("{\"" + longest + "\":1,\"" + longest + "\":2}");
        ASSERT_EQ(r, 0);
        EXPECT_EQ(d, "{" + longest + ":2}");
    }
    const std::string refused = "key longer than 32767 bytes: line=1, char=";
    const std::string texts[] = {
        "{\"" + over + "a\":1,\"" + over + "b\":2}",
        "{\"a\":1,\"" + over + "\":2}",
        "{\"\\u0041" + over + "\":1}",
        "[{\"" + over + "\x0c\":1}]",
        "{\"x\":{\"" + longest + "\\n\":1}}",
    };
    for (const std::string &t : texts) {
        auto [r, e] = parse(t);
        EXPECT_NE(r, 0) << t.substr(0, 40);
        EXPECT_EQ(e.rfind(refused, 0), 0u) << e.substr(0, 200);
        // the same failure, read byte by byte
        t_atom a;
        atom_setobj(&a, nullptr);
        EXPECT_NE(jsonreader_parse_stepwise_internal(reader, t.c_str(), t_atom_long(t.size()), &a), 0);
        EXPECT_EQ(errorText(t).rfind(refused, 0), 0u);
    }
    const std::string dollar = "$1" + std::string(32767, 'x');
    auto [r, d] = parse("[\"" + dollar + "\", \"$1" + longest.substr(1) + "\"]");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(d, "[\"" + dollar + "\",$sym:1" + longest.substr(1) + "]");
}

TEST_F(JsonReader, SkipSection)
{
    const char *obj = "{\"a\":\"}\",\"b\":{}} rest";
    EXPECT_STREQ(json_skipobject(obj), " rest");
    EXPECT_STREQ(json_skiparray("[1,[2,\"]\"]]x"), "x");
    EXPECT_EQ(json_skipobject("{"), nullptr);
    EXPECT_EQ(json_skipobject("{\"a"), nullptr);
    EXPECT_EQ(json_skipobject(""), nullptr);
    EXPECT_EQ(json_skipobject(nullptr), nullptr);
    EXPECT_EQ(json_skipobject(" {}"), nullptr);
    EXPECT_EQ(json_skiparray("{}"), nullptr);
}

// JSONTestSuite: y_ accepted, n_ refused, i_ either, never a crash. Each file
// is handed over with a terminator, so a byte 0 inside it is seen. Read as a
// dictionary file, each gives what its bytes give here (its dictionary, no
// dictionary for another value, or an error and no dictionary), once a
// byte-order mark has said what they are.
TEST_F(JsonReader, ConformanceCorpus)
{
    const std::string dir = std::string(KIV_TEST_DATA_DIR) + "/json-conformance";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0)
            names.push_back(n);
    }
    closedir(d);
    ASSERT_GT(names.size(), 300u);
    // Valid JSON that holds a \u0000 escape: refused on purpose, since the
    // text of a key or string cannot hold a NUL.
    const std::set<std::string> nulEscapes = {"y_string_null_escape.json", "y_object_escaped_null_in_key.json"};
    // Numbers whose point no digit follows: read as floats on purpose, since
    // stored files hold them (a writer that puts an infinity as "0.").
    const std::map<std::string, std::string> pointEnded = {
        {"n_number_real_without_fractional_part.json", "[1f]"}, {"n_number_-2..json", "[-2f]"},
        {"n_number_2.e3.json", "[2000f]"}, {"n_number_2.e+3.json", "[2000f]"}, {"n_number_2.e-3.json", "[0.002f]"},
        {"n_number_0.e1.json", "[0f]"}};
    // The text of a UTF-16 file with its mark, as UTF-8.
    const std::map<std::string, std::string> decoded = {{"i_string_UTF-16LE_with_BOM.json", "[\"\xC3\xA9\"]"}};
    int checked = 0, pointsSeen = 0, decodedSeen = 0;
    kivtest::PostCapture posts; // the refusals' log lines
    for (const std::string &n : names) {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        t_atom a;
        a.a_type = A_NOTHING;
        a.a_w.w_long = 0;
        long r = long(jsonreader_parse_len(reader, text.c_str(), t_atom_long(text.size() + 1), &a));
        std::string err = errorText(text);
        const std::string value = r == 0 ? dump(a) : std::string();
        const bool isDict = r == 0 && a.a_type == A_OBJ && object_classname(a.a_w.w_obj) == gensym("dictionary");
        if (r == 0)
            freeValue(a);
        {
            // What the file path should give: the text path's answer for the
            // text after a byte-order mark.
            long want = r;
            std::string wantValue = isDict ? value : std::string();
            const bool utf16 = text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0;
            const bool utf8 = text.rfind("\xEF\xBB\xBF", 0) == 0;
            if (utf16 || utf8) {
                const auto dec = decoded.find(n);
                ASSERT_TRUE(utf8 || dec != decoded.end()) << n << ": a UTF-16 file the table lacks";
                decodedSeen += !utf8;
                const std::string after = utf8 ? text.substr(3) : dec->second;
                atom_setobj(&a, nullptr);
                want = long(jsonreader_parse_len(reader, after.c_str(), t_atom_long(after.size() + 1), &a));
                wantValue = want == 0 && a.a_type == A_OBJ && object_classname(a.a_w.w_obj) == gensym("dictionary")
                                ? dump(a)
                                : std::string();
                if (want == 0)
                    freeValue(a);
            }
            char canon[MAX_PATH_CHARS];
            ASSERT_EQ(path_fromsystempath((dir + "/" + n).c_str(), canon), 0);
            t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
            const t_atom_long fr = dictionary_read(canon, 0, &d);
            std::string got;
            if (d) {
                atom_setobj(&a, d);
                got = dump(a);
                object_free(d);
            }
            EXPECT_EQ(fr == 0, want == 0) << n;
            EXPECT_EQ(got, wantValue) << n;
        }
        if (const auto p = pointEnded.find(n); p != pointEnded.end()) {
            ++pointsSeen;
            EXPECT_EQ(r, 0) << n << ": " << err;
            EXPECT_EQ(value, p->second) << n;
        } else if (n[0] == 'y' && !nulEscapes.count(n)) {
            EXPECT_EQ(r, 0) << n << ": " << err;
        } else if (n[0] == 'n' || nulEscapes.count(n)) {
            EXPECT_NE(r, 0) << n;
            EXPECT_NE(err, "error: none") << n;
        }
        checked++;
    }
    EXPECT_EQ(checked, int(names.size()));
    EXPECT_EQ(pointsSeen, int(pointEnded.size()));
    EXPECT_EQ(decodedSeen, int(decoded.size()));
}

} // namespace

namespace {

// A number reads the same however it ends (the end of the text, a space, a
// line break, a comma or a closing bracket), and the bytes after it are
// counted as before: an error after numbers names the same line and column.
TEST_F(JsonReader, NumbersReadTheSameHoweverTheyEnd)
{
    const char *numbers[] = {"0", "-0", "7", "-12", "1.5", "-0.25", "1e3", "1E+3", "2.5e-3", "9007199254740993",
                             "12345678901234567890", "1.7976931348623157e309", "0.1234567890123456789e5",
                             "1.", "-0.", "2.e3", "12345678901234567890."};
    for (const char *t : numbers) {
        SCOPED_TRACE(t);
        auto alone = parse(t);
        ASSERT_EQ(alone.first, 0);
        const std::string forms[] = {std::string(" ") + t + " ", std::string(t) + "\n", "[" + std::string(t) + "]",
                                     "[" + std::string(t) + " ]", "[" + std::string(t) + ",0]",
                                     "{\"k\":" + std::string(t) + "}", "{\"k\":" + std::string(t) + "\r\n}"};
        for (const std::string &f : forms) {
            auto r = parse(f);
            ASSERT_EQ(r.first, 0) << f;
            EXPECT_NE(r.second.find(alone.second), std::string::npos) << f << " gave " << r.second;
        }
    }
    struct Bad {
        const char *text;
        const char *error;
    };
    const Bad bad[] = {
        {"[1,\n22,\r\n3x]", "syntax error in array: line=3, char=3"},
        {"[1,\n22 }", "',' or ']' character expected in array: line=2, char=5"},
        {"{\"a\":1]", "']' character unexpected: line=1, char=8"},
        {"[1,2}", "'}' character unexpected: line=1, char=6"},
        {"[01]", "syntax error in array: line=1, char=4"},
        {"[1.x]", "syntax error in array: line=1, char=5"},
        {"[1e]", "syntax error in array: line=1, char=5"},
    };
    for (const Bad &b : bad) {
        auto r = parse(b.text);
        EXPECT_NE(r.first, 0) << b.text;
        EXPECT_EQ(r.second.rfind(b.error, 0), 0u) << b.text << " gave " << r.second;
    }
}

} // namespace

namespace {

// What a parse gives and leaves in its reader (the fields the error text
// and the next parse read), either way through the text.
std::string outcomeOf(const std::string &text, bool stepwise)
{
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    a.a_type = A_NOTHING;
    a.a_w.w_long = 0;
    const t_atom_long err = stepwise ? jsonreader_parse_stepwise_internal(r, text.data(), t_atom_long(text.size()), &a)
                                     : jsonreader_parse_len(r, text.data(), t_atom_long(text.size()), &a);
    std::string out = std::to_string(err) + " pos=" + std::to_string(r->position) + " state=" + std::to_string(r->state) +
                      " line=" + std::to_string(r->line) + " char=" + std::to_string(r->charpos) +
                      " mode=" + std::to_string(r->modeatend) + " key=" + r->currentkey->name + " ";
    if (err == 0) {
        out += dump(a);
        freeValue(a);
    } else {
        char *s = nullptr;
        jsonreader_errorstring(r, text.c_str(), &s);
        out += s ? s : "";
        sysmem_freeptr(s);
    }
    object_free(r);
    return out;
}

// The reader takes a text in one direct pass where it can and leaves the
// rest (every error among it) to its byte-by-byte loop: both ways give the
// same value, error and reader state, here for the texts where the direct
// pass has paths of its own.
TEST_F(JsonReader, OnePassReadsAsTheByteByByteLoop)
{
    const std::string longText(100, 'x'), longKey(40, 'k'), deep(3000, '[');
    std::vector<std::string> texts = {
        // strings past the 16 bytes read at once, with escapes and dropped bytes at every place
        "[\"" + longText + "\",\"" + longText + "\\n" + longText + "\",\"" + longText + "\x01y\"]",
        "[\"0123456789abcde\\\"\",\"0123456789abcdef\\u00e9\",\"\\t0123456789abcdefg\"]",
        "[\"\\ud834\\udd1e" + longText + "\\ud834\",\"\\udd1e\\ud834\\ud834\\udd1e\",\"\\ud834\x02\\udd1e\"]",
        "[\"\xc2\xa0" + longText + "\xe2\x80\xa0\",\"x\xa0\"]", "[\xa0\"a\"\xa0]",
        "[\"\\u0000\"]", "[\"\\uD83D\\uDE00\\u00E9\\uabcd\"]", "[\"\\u12G4\"]", "[\"a\tb\"]",
        // keys: repeated shapes (one key changed at the same length), long, escaped, duplicated
        "[{\"kivclass\":1,\"id\":2},{\"kivclass\":3,\"id\":4},{\"kivclasz\":5,\"ie\":6},{\"kivclass\":7}]",
        "[{\"" + longKey + "\":1},{\"" + longKey + "\":2},{\"" + longKey + "x\":3}]",
        "{\"a\\u0062\":1,\"ab\":2,\"a\\\"\":3,\"\":4,\"\":5}", "{\"a\":1,\"b\":{},\"a\":[],\"a\":{\"c\":1}}",
        // numbers at the edges of the short way
        "[0,-0,0.0,-0.0,123456789012345678,1234567890123456789,12345678901234567890,-123456789012345678]",
        "[0.1234567890123456789,0.12345678901234567890,9007199254740993.5,9007199254740992.5,1.0000000000000000000001]",
        "[0.0000000000000000000001,0.00000000000000000000001,1e22,1e23,1.5e-3,00,01,1.,.5,-,-a,1.5.2,1e,2e+]",
        "[1.,-0.,2.e3,0.E-1,12345678901234567890.,1.e,1.x]", "[1. ,-0.\n,2.e3}", "1.", "-0.", "{\"a\":1.}",
        "[1.]", "[1.,2]", "{\"a\":1.e+2}",
        "12", "-0.25", "1.5\n", "[1]x", "[1 2]", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{,}", "[01]",
        // nesting, line breaks and the end of the text
        deep + std::string(3000, ']'), "{\"a\":{\"b\":{\"c\":[[{}],[]]}}}", "\r\n[1,\r\r\n\n2,\n\r\n3]\r\n",
        "  \t\n\n        \n\r {\"k\" :\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t[ ]\r\n}\n   ", "", " ", "[", "{\"a\":[1,{\"b\":",
        "[true,false,null,tru,nul]", "[truex]", "{\"a\":nullx}", std::string("[1]\0", 4), std::string("[\"a\0b\"]", 7),
    };
    for (const std::string &t : texts)
        EXPECT_EQ(outcomeOf(t, false), outcomeOf(t, true)) << t.substr(0, 120);
}

} // namespace

} // namespace KIV_TEST_UNIT
