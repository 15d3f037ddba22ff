// Dictionaries as YAML: what a written dictionary reads back as, how plain
// scalars are read, and the bounds on nesting and aliases.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "core/files/yaml_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivpcre.h"
#include "kiv/obj.h"
#include "kiv/pathname.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Each test gets its own directory under /tmp, created before it runs and removed after it, so
// files from one test never meet another's. `name` gives the path in the form the dictionary calls
// take, while `get` reads the same leaf straight from the system path.
class Yaml : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Run before each test: the helpers below create a JSON reader and writer, and those
        // classes are set up here.
        obex_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kivyamlXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (DIR *d = opendir(dir.c_str())) {
            // Skipping names with a leading dot keeps "." and ".." out of the loop. rmdir only
            // removes an empty directory, so tests should write plain files without a leading dot.
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    std::string name(const char *leaf)
    {
        char canon[MAX_PATH_CHARS];
        EXPECT_EQ(path_fromsystempath((dir + "/" + leaf).c_str(), canon), 0);
        return canon;
    }
    std::string get(const char *leaf)
    {
        // Binary mode keeps the bytes as written, so line ends compare exactly. A file that cannot
        // be opened gives an empty string.
        std::ifstream in(dir + "/" + leaf, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

// The JSON text of a dictionary: it tells numbers from texts, 1 from 1.0,
// lists from single values, and keeps the order of keys.
std::string json(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    EXPECT_EQ(jsonwriter_writedictionary(w, d), 0);
    t_handle h = nullptr;
    EXPECT_EQ(jsonwriter_getoutput(w, &h), 0);
    std::string s = h && *h ? *h : "";
    object_free(w);
    return s;
}

// Reads YAML text without going through a file. A failure becomes text that starts with "error",
// so a comparison shows the reason, and a caller can test the prefix to tell failure from success.
std::string json(const std::string &yaml)
{
    t_dictionary *d = nullptr;
    std::string why;
    if (kiv::yaml::read(yaml.data(), yaml.size(), &d, why) != 0)
        return "error: " + why;
    std::string s = json(d);
    object_free(d);
    return s;
}

// The JSON writer's text of a JSON text.
std::string canonical(const char *text)
{
    // Expected texts go through the same writer as the results, so spacing and number format
    // cannot cause a mismatch: 1000.0 in a case compares in whatever form the writer gives that
    // float.
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    // Starting from a null object means a parse that stores nothing ends in the "<no dictionary>"
    // branch instead of reading an unset atom.
    atom_setobj(&a, nullptr);
    EXPECT_EQ(jsonreader_parse(r, text, &a), 0) << text;
    object_free(r);
    auto *d = reinterpret_cast<t_dictionary *>(atom_getobj(&a));
    if (!d)
        return "<no dictionary>";
    std::string s = json(d);
    object_free(d);
    return s;
}

// The flag makes the array free the objects in it, so a dictionary or array passed in through `O`
// must not be freed by the caller as well.
t_object *array(std::initializer_list<t_atom> atoms)
{
    t_atomarray *a = atomarray_new(long(atoms.size()), atoms.begin());
    atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    return &a->ob;
}

// `L` and `F` keep whole numbers and floats apart, which matters because the JSON text shows 1 and
// 1.0 differently.
t_atom L(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}
t_atom F(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}
t_atom S(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
t_atom O(void *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// Compares the JSON text from before writing with that of the dictionary read back, so values,
// types, nesting and key order are checked together. What JSON text cannot show is checked
// separately at the end.
TEST_F(Yaml, AWrittenDictionaryReadsBackEqual)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("int"), 42);
    dictionary_appendlong(d, gensym("min"), LLONG_MIN);
    dictionary_appendlong(d, gensym("max"), LLONG_MAX);
    dictionary_appendfloat(d, gensym("one"), 1.0);
    dictionary_appendfloat(d, gensym("tenth"), 0.1);
    dictionary_appendfloat(d, gensym("tiny"), -2.5e-300);
    dictionary_appendfloat(d, gensym("inf"), -HUGE_VAL);
    // Texts that would read as something else written plain.
    for (const char *t : {"12", "-1.5", "1e3", "0x1F", ".inf", "true", "null", "~", "", " lead", "a: b", "- x",
                          "#c", "[1]", "line\nbreak", "é"})
        dictionary_appendsym(d, gensym((std::string("s") + t).c_str()), gensym(t));
    dictionary_appendstring(d, gensym("string"), "007");
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, gensym("deep"), 1);
    t_dictionary *innermost = dictionary_new();
    dictionary_appendsym(innermost, gensym("x"), gensym("y"));
    dictionary_appenddictionary(inner, gensym("more"), &innermost->d_obj);
    dictionary_appenddictionary(d, gensym("nested"), &inner->d_obj);
    dictionary_appenddictionary(d, gensym("emptymap"), &dictionary_new()->d_obj);
    dictionary_appendatomarray(d, gensym("emptylist"), array({}));
    t_atom list[] = {L(1), F(2.5), S("3"), S("three")};
    dictionary_appendatoms(d, gensym("list"), 4, list);
    t_dictionary *item = dictionary_new();
    dictionary_appendlong(item, gensym("k"), 5);
    dictionary_appendatomarray(d, gensym("mixed"),
                               array({O(item), O(array({L(1), O(array({}))})), O(dictionary_new()), S("end")}));
    // Taken now because `d` is freed before the file is read back.
    const std::string before = json(d);

    ASSERT_EQ(dictionary_write_yaml(d, name("d.yaml").c_str(), 0), 0);
    object_free(d);
    t_dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read_yaml(name("d.yaml").c_str(), 0, &back), 0) << get("d.yaml");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(json(back), before) << get("d.yaml");
    // Numbers came back as numbers, number-like texts as texts.
    t_atom_long n = 0;
    // LLONG_MAX is 2^63 - 1, which a double cannot hold exactly. A reader that went through
    // floating point would not return this value.
    EXPECT_EQ(dictionary_getlong(back, gensym("max"), &n), 0);
    EXPECT_EQ(n, LLONG_MAX);
    EXPECT_TRUE(dictionary_entryisstring(back, gensym("s12")));
    // (The JSON text writes infinities as 0.)
    double inf = 0;
    EXPECT_EQ(dictionary_getfloat(back, gensym("inf"), &inf), 0);
    EXPECT_EQ(inf, -HUGE_VAL);
    object_free(back);
}

// Each case reads YAML and compares it with JSON. Prefixes set the base, so 0x1F is 31 and 0o17 is
// 15, while 0x without digits stays text, as does yes. Quotes or !!str keep a number-like scalar
// as text, and twenty nines do not fit 64 bits, so they become a float.
TEST_F(Yaml, PlainScalarsFollowTheCoreSchema)
{
    const struct {
        const char *yaml, *json;
    } cases[] = {
        {"a: 12\nb: -3\nc: 0x1F\nd: 0o17\ne: +7", R"({ "a" : 12, "b" : -3, "c" : 31, "d" : 15, "e" : 7 })"},
        {"a: 1.5\nb: 1e3\nc: .5\nd: 2.", R"({ "a" : 1.5, "b" : 1000.0, "c" : 0.5, "d" : 2.0 })"},
        {"a: true\nb: False\nc: ~\nd: null\ne:", R"({ "a" : 1, "b" : 0, "c" : null, "d" : null, "e" : null })"},
        {"a: '12'\nb: \"1.5\"\nc: !!str 7\nd: 12a\ne: 0x\nf: yes",
         R"({ "a" : "12", "b" : "1.5", "c" : "7", "d" : "12a", "e" : "0x", "f" : "yes" })"},
        {"a: 99999999999999999999", R"({ "a" : 1e+20 })"},
        // An alias stands for a copy of what its anchor names.
        {"a: &x [1, {b: 2}]\nc: *x", R"({ "a" : [ 1, { "b" : 2 } ], "c" : [ 1, { "b" : 2 } ] })"},
        {"{}", R"({  })"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json(c.yaml), canonical(c.json)) << c.yaml;
}

TEST_F(Yaml, WhatIsNotADictionaryOrBreaksABoundIsRefused)
{
    // The lists sit inside the root mapping, so `nest(n)` has n + 1 collections within each other.
    // `nest(2)` is "a: [[]]".
    auto nest = [](int levels) {
        return "a: " + std::string(size_t(levels), '[') + std::string(size_t(levels), ']');
    };
    // Each level of aliases nine times the one below: 9^9 nodes spelled out.
    std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    // Line i refers nine times to the anchor of the line before it. a0 holds 9 scalars, a1 stands
    // for 81 and a2 for 729, while the source grows by only one short line each time.
    for (int i = 1; i <= 9; i++) {
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 9; j++)
            laughs += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
        laughs += "]\n";
    }
    // An alias inside nesting of its own: deeper than what is spelled out.
    std::string deep = "a: &d " + std::string(200, '[') + std::string(200, ']') + "\nb: " + std::string(100, '[') +
                       "*d" + std::string(100, ']');
    // An empty `why` accepts any message as long as there is one. In the `deep` case no more than
    // 200 lists are nested in the source, but expanding the alias puts those 200 inside 100
    // others; it tests alias depth only while the bound lies between the two. In "a: &s [*s]" the
    // alias stands inside the very list it names, and is expected to be reported as having no
    // anchor.
    const struct {
        std::string yaml;
        const char *why;
    } cases[] = {
        {"- 1\n- 2", "the document is not a mapping"},
        {"", "no document"},
        {"a: [1, 2", ""},
        {"? [1]\n: 2", "a key that is not a scalar"},
        {"a: *nowhere", "an alias to no anchor: nowhere"},
        {"a: &s [*s]", "an alias to no anchor: s"},
        {laughs, "aliases make the document too large"},
        {nest(kiv::yaml::kMaxDepth), "nested too deep"},
        {deep, "nested too deep"},
    };
    for (const auto &c : cases) {
        // A non-null marker that is never dereferenced. It shows that a failed read sets the
        // result to null itself and does not merely leave it alone.
        t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
        std::string why;
        EXPECT_EQ(kiv::yaml::read(c.yaml.data(), c.yaml.size(), &d, why), -1) << c.yaml.substr(0, 80);
        EXPECT_EQ(d, nullptr);
        if (*c.why)
            EXPECT_EQ(why, c.why) << c.yaml.substr(0, 80);
        else
            EXPECT_FALSE(why.empty());
    }
    // One level less than refused still reads.
    EXPECT_EQ(json(nest(kiv::yaml::kMaxDepth - 1)).rfind("error", 0), std::string::npos);
}

// Both failing writes aim at the same existing file, and its content is compared once after the
// second, so that one check covers both.
TEST_F(Yaml, AFailedWriteLeavesTheOldFile)
{
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the first write is tried.
    std::ofstream(dir + "/keep.yaml") << "old: 1\n";
    // Not UTF-8: libyaml writes UTF-8 only.
    t_dictionary *d = dictionary_new();
    // The bytes 0xFF and 0xFE never occur in valid UTF-8.
    dictionary_appendsym(d, gensym("bad"), gensym("\xff\xfe"));
    kivtest::PostCapture capture;
    EXPECT_EQ(dictionary_write_yaml(d, name("keep.yaml").c_str(), 0), -1);
    object_free(d);
    // A dictionary that holds itself ends at the depth bound.
    t_dictionary *self = dictionary_new();
    dictionary_appendobject_flags(self, gensym("me"), &self->d_obj, 1);
    EXPECT_EQ(dictionary_write_yaml(self, name("keep.yaml").c_str(), 0), -1);
    object_free(self);
    EXPECT_EQ(get("keep.yaml"), "old: 1\n");
    // A file that is not there: the file error.
    t_dictionary *none = reinterpret_cast<t_dictionary *>(1);
    // Only the sign of the error is checked here, unlike the exact -1 expected from the writes.
    // The marker in `none` again shows that the result is set to null.
    EXPECT_LT(dictionary_read_yaml(name("missing.yaml").c_str(), 0, &none), 0);
    EXPECT_EQ(none, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
