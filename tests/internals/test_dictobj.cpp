// Named dictionaries: the registry's reference counts, dictionary syntax to
// JSON (checked by an outside strict JSON checker too), the dict box's
// messages and errors, its JSON and YAML files, the editor protocol, coll
// exchange and the dictwrap scripting methods.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internals_probe.h"
#include "kivtest.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictobj.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using namespace kiv::probe;
namespace fs = std::filesystem;

// Reads the count from the kernel's own record without changing it. A null dictionary or one
// without a record gives -1, which no live count can equal.
t_int32 refcount(t_dictionary *d)
{
    t_obexrecord *r = d ? object_obex_record(d) : nullptr;
    return r ? r->refcount : -1;
}

std::string jsonOf(t_dictionary *d)
{
    char **h = nullptr;
    if (!d || dictionary_serializeblob(d, &h) != KERNEL_ERR_NONE || !h)
        return "<none>";
    // Compact: the whitespace outside strings goes.
    std::string s;
    bool quoted = false;
    for (const char *p = *h; *p; ++p) {
        // A quote flips the state unless a backslash comes before it, and the test for the first
        // character keeps p[-1] inside the text. Blanks between quotes stay: {"a" : "x y"} becomes
        // {"a":"x y"}.
        if (*p == '"' && (p == *h || p[-1] != '\\'))
            quoted = !quoted;
        if (quoted || (*p != ' ' && *p != '\t' && *p != '\n'))
            s += *p;
    }
    sysmem_freehandle(h);
    return s;
}

// The JSON text of dictionary syntax.
std::string jsonFromSyntax(const char *text)
{
    long size = 0;
    char *json = nullptr;
    EXPECT_EQ(dictobj_jsonfromstring(&size, &json, text), 0);
    std::string s = json ? json : "";
    // The reported size is the length of the text without its terminating zero.
    EXPECT_EQ(size_t(size), s.size());
    sysmem_freeptr(json);
    return s;
}

// Whether the outside strict checker accepts the text as JSON.
bool jsonVerifyAccepts(const std::string &text)
{
    const fs::path file = fs::path(kivtest::tempHome()) / "dictobj_verify.json";
    kivtest::writeFile(file.string(), text);
    const std::string cmd = "json_verify -q < '" + file.string() + "' > /dev/null 2>&1";
    // Only exit status 0 counts as accepted, so a json_verify program that is not installed reads
    // as a rejection and fails the test.
    return std::system(cmd.c_str()) == 0;
}

class DictObj : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        jsonreader_initclass();
        jsonwriter_initclass();
        dictobj_initclass();
        // The list is shared by every word recorder in the process, so lines from an earlier test
        // have to go.
        wordsHeard.clear();
    }

    // A dict box with word recorders on its outlets.
    t_object *dict(const std::string &args)
    {
        t_object *x = newBox("dict", args);
        // The recorders go to freedAfter and the box to `made`, so the box is freed while its
        // recorders still exist.
        if (x)
            hangWordRecorders(x);
        return x;
    }

    static void msg(t_object *x, const std::string &text)
    {
        // The first word is used as the selector without a check, so the text must start with a
        // word that does not read as a number: "set a 1" sends "set" with the atoms a and 1.
        std::vector<t_atom> av = atomsOf(text);
        typedmess(x, av[0].a_w.w_sym, long(av.size() - 1), av.size() > 1 ? av.data() + 1 : nullptr);
    }

    // "getvalueof" hands over an allocated array with one atom, freed here, that points to the
    // box's dictionary. No reference is added, so the result is valid only while someone else
    // holds it.
    static t_dictionary *dictOf(t_object *x)
    {
        long ac = 0;
        t_atom *av = nullptr;
        object_method(x, gensym("getvalueof"), &ac, &av);
        t_dictionary *d = ac == 1 ? static_cast<t_dictionary *>(atom_getobj(av)) : nullptr;
        sysmem_freeptr(av);
        return d;
    }

    // The new object is not put in `made`; the caller frees it or adds it there.
    static t_object *wrapper(const char *name)
    {
        t_atom a = symAtom(name);
        return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("dictwrap"), 1, &a));
    }

    // Captures from the construction of the fixture on, set-up included, so tests clear it just
    // before the lines they compare.
    kivtest::PostCapture posts;
};

// ---- dictionary syntax ----

TEST_F(DictObj, SyntaxConvertsToTheDictionaryItDescribes)
{
    // The rows include number forms that JSON lacks. 007, 1. and .5 are turned into proper
    // numbers, while nan, 0x10 and +1 stay words and come back as strings.
    struct Case {
        const char *syntax;
        const char *json; // the dictionary read back, written as compact JSON by the kernel
    } const cases[] = {
        {"a : 1 b : x y c : { d : 2 }", R"({"a":1,"b":["x","y"],"c":{"d":2}})"},
        {"{ a : 1 }", R"({"a":1})"},
        {"{ a : { b : { c : -2.5 } } }", R"({"a":{"b":{"c":-2.5}}})"},
        {"k :", R"({"k":"*"})"},
        {"k : { }", R"({"k":{}})"},
        {"\"a b\" : \"x : y\"", R"({"a b":"x : y"})"},
        {"n : 1. m : .5 o : 007 e : 1e3", R"({"n":1.0,"m":0.5,"o":7,"e":1000.0})"},
        {"n : nan i : inf j : -inf h : 0x10 p : +1", R"({"n":"nan","i":"inf","j":"-inf","h":"0x10","p":"+1"})"},
        {"list : 1 nan 2", R"({"list":[1,"nan",2]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.syntax);
        t_dictionary *d = nullptr;
        ASSERT_EQ(dictobj_dictionaryfromstring(&d, c.syntax, 0, nullptr), 0) << jsonFromSyntax(c.syntax);
        t_dictionary *want = nullptr;
        // The third argument picks the reader: 1 for JSON, 0 for dictionary syntax. The expected
        // text goes through the same writer as the result, so the way 1000.0 is printed cannot
        // cause a difference.
        ASSERT_EQ(dictobj_dictionaryfromstring(&want, c.json, 1, nullptr), 0);
        EXPECT_EQ(jsonOf(d), jsonOf(want));
        object_free(d);
        object_free(want);
    }
}

TEST_F(DictObj, SyntaxToJsonPassesAStrictOutsideChecker)
{
    // Many of these are broken on purpose: stray colons and braces, an open quote, bytes that are
    // not UTF-8. Each one still has to give valid JSON and a dictionary, never an error.
    const char *const inputs[] = {
        "",
        "   ",
        "no keys here",
        "a : \"quote\\\" b : back\\slash",
        "q : \"say \"hi\"\"",
        "n : nan i : inf x : -nan",
        "tab : \"a\tb\" nl : \"line\nbreak\"",
        "bad : \xff\xfe utf : \xc3\xa9t\xc3\xa9",
        "a : { b : { } } c : { : }",
        "{ { { : : : } } }",
        ": : :",
        "a : 1 } } }",
        "\"unterminated : quote",
        "n : 1. m : .5 o : -0 e : 1e5 f : 1e k : -",
    };
    for (const char *in : inputs) {
        SCOPED_TRACE(in);
        const std::string json = jsonFromSyntax(in);
        EXPECT_TRUE(jsonVerifyAccepts(json)) << json;
        t_dictionary *d = nullptr;
        EXPECT_EQ(dictobj_dictionaryfromstring(&d, in, 0, nullptr), 0) << json;
        EXPECT_NE(d, nullptr);
        object_free(d);
    }
    // Compared as raw text, since jsonOf would drop the newline at the end.
    EXPECT_EQ(jsonFromSyntax(""), "{}\n");
}

TEST_F(DictObj, AtomsRoundTripThroughDictionarySyntax)
{
    t_dictionary *d = nullptr;
    // Nested values, a symbol with a space in it and an empty array are the parts most easily lost
    // on the way to atoms and back.
    ASSERT_EQ(dictobj_dictionaryfromstring(
                  &d, R"({"a":1,"b":[2.5,"x y"],"c":{"d":"e","f":[]},"g":-7})", 1, nullptr),
              0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictobj_dictionarytoatoms(d, &ac, &av), 0);
    // The empty array under f is left out.
    EXPECT_EQ(atomsText(ac, av), "a : 1 b : 2.5 x y c : { d : e } g : -7");
    t_dictionary *back = nullptr;
    ASSERT_EQ(dictobj_dictionaryfromatoms(&back, ac, av), 0);
    // "x y" is still one symbol and c still a dictionary after the round trip; only the empty f is
    // missing.
    EXPECT_EQ(jsonOf(back), R"({"a":1,"b":[2.5,"x y"],"c":{"d":"e"},"g":-7})");
    sysmem_freeptr(av);
    object_free(back);
    object_free(d);

    // Nothing to convert: -1; a failed JSON parse reports its reason.
    t_dictionary *empty = dictionary_new();
    ac = 0, av = nullptr;
    EXPECT_EQ(dictobj_dictionarytoatoms(empty, &ac, &av), -1);
    object_free(empty);
    char *why = nullptr;
    t_dictionary *none = nullptr;
    EXPECT_NE(dictobj_dictionaryfromstring(&none, "{\"a\":", 1, &why), 0);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why), "");
    sysmem_freeptr(why);
    // Without a place to put the dictionary the call gives its own code, -2, apart from the
    // failures of parsing.
    EXPECT_EQ(dictobj_dictionaryfromstring(nullptr, "{}", 1, nullptr), -2);
}

TEST_F(DictObj, FileSuffixesChooseTheFormat)
{
    const t_fourcc JSON = KIV_FOURCC('J', 'S', 'O', 'N'), YAML = KIV_FOURCC('Y', 'A', 'M', 'L');
    // With type 0 the suffix decides, and an unknown one such as ".txt" gets ".json" added. With a
    // type given, a suffix that does not fit is kept and the right one added: "a.json" as YAML
    // becomes "a.json.yaml", while "a.yml" already fits.
    struct Case {
        const char *in;
        t_fourcc type;
        const char *out;
        t_fourcc outType;
    } const cases[] = {
        {"a", 0, "a.json", JSON},           {"a.json", 0, "a.json", JSON}, {"a.yml", 0, "a.yml", YAML},
        {"a.yaml", 0, "a.yaml", YAML},      {"a.txt", 0, "a.txt.json", JSON}, {"a.json", YAML, "a.json.yaml", YAML},
        {"a.yml", JSON, "a.yml.json", JSON}, {"a.yml", YAML, "a.yml", YAML},
    };
    for (const Case &c : cases) {
        // The name is changed in place, so the buffer needs room for the added suffix; the type is
        // written back through its pointer too.
        char name[2048];
        std::snprintf(name, sizeof name, "%s", c.in);
        t_fourcc type = c.type;
        dictobj_enforce_filesuffix(name, &type);
        EXPECT_STREQ(name, c.out) << c.in;
        EXPECT_EQ(type, c.outType) << c.in;
    }
}

// ---- registry ----

TEST_F(DictObj, RegistryReferencesBalance)
{
    t_object *a = newBox("dict", "kivtest_reg1");
    t_object *b = newBox("dict", "kivtest_reg1");
    ASSERT_TRUE(a && b);
    t_dictionary *d = dictOf(a);
    ASSERT_EQ(d, dictOf(b)) << "boxes of one name share one dictionary";
    // One reference for each box. The dictOf calls before this add none.
    EXPECT_EQ(refcount(d), 2);
    EXPECT_EQ(dictobj_namefromptr(d), gensym("kivtest_reg1"));

    t_dictionary *held = dictobj_findregistered_retain(gensym("kivtest_reg1"));
    EXPECT_EQ(held, d);
    EXPECT_EQ(refcount(d), 3);
    // A clone is a separate dictionary with no name in the registry, so it is freed with
    // object_free, while the retained one is given back with dictobj_release.
    t_dictionary *copy = dictobj_findregistered_clone(gensym("kivtest_reg1"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, d);
    EXPECT_EQ(refcount(d), 3) << "a clone leaves the counts";
    EXPECT_EQ(dictobj_namefromptr(copy), nullptr);
    object_free(copy);
    dictobj_release(held);
    EXPECT_EQ(refcount(d), 2);

    // Renaming lets go of the old name's dictionary.
    object_attr_setsym(b, gensym("name"), gensym("kivtest_reg2"));
    EXPECT_EQ(refcount(d), 1);
    EXPECT_NE(dictOf(b), d);
    object_free(a);
    // Box a was made first and so is at the front; without this TearDown would free it a second
    // time.
    made.erase(made.begin());
    EXPECT_EQ(object_findregistered(gensym("dictionary"), gensym("kivtest_reg1")), nullptr)
        << "the last holder's release ends the registration";
    EXPECT_EQ(dictobj_findregistered_retain(gensym("kivtest_reg1")), nullptr);
    EXPECT_EQ(dictobj_findregistered_clone(gensym("kivtest_reg1")), nullptr);

    // A name taken by another kind of object is refused, and d freed.
    t_object *other = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("linklist")));
    ASSERT_NE(other, nullptr);
    object_register(gensym("dictionary"), gensym("kivtest_regother"), other);
    symbol *name = gensym("kivtest_regother");
    // dictobj_register takes over the dictionary it is given even when it fails, so the test has
    // nothing left to free here.
    EXPECT_EQ(dictobj_register(dictionary_new(), &name), nullptr);
    object_free(other);

    // No name: a unique one, written back.
    symbol *fresh = nullptr;
    // The name is passed by address: a null one is filled in with the name under which the
    // dictionary was registered.
    t_dictionary *u = dictobj_register(dictionary_new(), &fresh);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(symbol_is_unique(fresh));
    EXPECT_EQ(dictobj_namefromptr(u), fresh);
    dictobj_release(u);
}

TEST_F(DictObj, ValidateMatchesPatternsByLeadingAtoms)
{
    auto parse = [](const char *json) {
        t_dictionary *d = nullptr;
        EXPECT_EQ(dictobj_dictionaryfromstring(&d, json, 1, nullptr), 0) << json;
        return d;
    };
    // The pattern's values must be the first values of the candidate's, type included: [1,2] fits
    // [1,2,3] but not 1, and 1 does not fit 1.0. "*" fits whatever the key holds, but the key must
    // exist. Extra keys in the candidate do not matter.
    struct Case {
        const char *pattern, *candidate;
        long ok;
    } const cases[] = {
        {R"({"a":1})", R"({"a":1,"b":2})", 1},
        {R"({"a":[1,2]})", R"({"a":[1,2,3]})", 1},
        {R"({"a":[1,2]})", R"({"a":1})", 0},
        {R"({"a":1})", R"({"a":1.0})", 0},
        {R"({"a":"*"})", R"({"a":"anything"})", 1},
        {R"({"a":"*"})", R"({"b":1})", 0},
        {R"({"a":1})", R"({"a":2})", 0},
    };
    for (const Case &c : cases) {
        t_dictionary *p = parse(c.pattern), *cand = parse(c.candidate);
        EXPECT_EQ(dictobj_validate(&p->d_obj, &cand->d_obj), c.ok) << c.pattern << " " << c.candidate;
        object_free(p);
        object_free(cand);
    }
    EXPECT_EQ(dictobj_validate(nullptr, nullptr), 0);
}

// ---- the box ----

TEST_F(DictObj, BoxMessagesAndTheirErrors)
{
    // The digit before each colon in heard is the outlet: 0 for the dictionary's name, 1 for
    // values and sizes, 2 for keys and "contains" answers. Indices start at 0 and may be written
    // in hex or with a leading zero, so notes[0x1] and notes[01] are both the second value.
    struct Case {
        const char *script; // messages separated by ";"
        const char *heard;  // what the outlets said
        const char *posts;  // console lines, joined by "|"
    } const cases[] = {
        {"set a::b 1", "", "no dictionary named a, cannot set value"},
        {"replace a::b 1; get a::b; getsize a", "1:a::b 1 1:a 1", ""},
        {"set notes 1 2 3; set notes[3] 5", "", "index out of range for key notes[3]"},
        {"set notes 1 2 3 4; set notes[3] 5; get notes", "1:notes 1 2 3 5", ""},
        {"set notes 1 2 3; set notes[0x1] 9; get notes[01]", "1:notes[01] 9", ""},
        {"set notes 1 2 3; set notes[-1] 5; get notes", "1:notes 1 2 3", "index out of range for key notes[-1]"},
        {"set notes 1 2 3; get notes[-1]; get notes[3]", "",
         "index out of range for key notes[-1]|index out of range for key notes[3]"},
        {"set notes 1 2; set notes[1] 5 6", "", "wrong number of values for setting array member notes[1]"},
        {"get nothing; getsize nothing", "1:nothing 0", "index out of range for key nothing"},
        {"get x::y", "", "no dictionary named x, cannot get value|index out of range for key x::y"},
        {"set k; getsize k; set 7 seven; get 7", "1:k 1 1:7 seven", ""},
        {"set b 2; set a 1; getkeys; getkeys 1", "2:b a 2:a b", ""},
        {"set a 1; contains a; contains z; contains q::r", "2:i 1 2:i 0 2:i 0", ""},
        {"set a 1; remove a; contains a; remove a", "2:i 0", "failed to remove key named 'a'"},
        {"append l 1; append l 2 3; get l; set s x; append s y; get s", "1:l 1 2 3 1:s x y", ""},
        {"set a 1; clear; getkeys; bang", "0:dictionary kivtest_box", ""},
        {"dictionary kivtest_box", "", "cannot clone dictionary 'kivtest_box' to itself."},
        {"replace a::b::c x; get a::b", "1:a::b dictionary (registered)", ""},
        {"set d dictionary kivtest_src; get d::s", "1:d::s from", ""},
    };
    // Lives through all the cases, since the last one copies it under a key. It stays first in
    // `made`, ahead of each case's box.
    t_object *src = newBox("dict", "kivtest_src");
    msg(src, "set s from");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Each case makes its box anew and frees it at the end, so the shared name starts every
        // time with an empty dictionary.
        t_object *x = dict("kivtest_box");
        ASSERT_NE(x, nullptr);
        wordsHeard.clear();
        posts.clear();
        std::string script = c.script;
        // Cuts the script at each semicolon. The blank after one needs no trimming, as msg splits
        // its text into words.
        for (size_t from = 0; from < script.size();) {
            size_t at = script.find(';', from);
            std::string one = script.substr(from, at == std::string::npos ? std::string::npos : at - from);
            from = at == std::string::npos ? script.size() : at + 1;
            msg(x, one);
        }
        std::string heard = joined(wordsHeard);
        // A nested dictionary goes out under the unique name it was given.
        if (size_t at = heard.find("dictionary u"); at != std::string::npos)
            heard = heard.substr(0, at) + "dictionary (registered)";
        EXPECT_EQ(heard, c.heard);
        std::string said;
        for (const std::string &t : posts.texts())
            said += (said.empty() ? "" : "|") + t;
        EXPECT_EQ(said, c.posts);
        object_free(x);
        // The case's box was the last one added to `made`. Box and recorders are freed by hand, so
        // both lists must forget them or TearDown would free them again.
        made.pop_back();
        for (t_object *r : freedAfter)
            object_free(r);
        freedAfter.clear();
    }
}

TEST_F(DictObj, BoxesOfOneNameSeeEachOthersChangesAndAreTold)
{
    t_object *a = dict("kivtest_twin");
    t_object *b = dict("kivtest_twin");
    t_object *c = dict("kivtest_other");
    msg(a, "set x 1");
    msg(b, "get x");
    EXPECT_EQ(joined(wordsHeard), "1:x 1");

    // The right inlet clones silently, the left one clones and sends.
    wordsHeard.clear();
    msg(c, "set y 2");
    // Called as a method, not sent as a message, to empty the shared dictionary before the clone;
    // x must be gone and only y come in.
    object_method(b, gensym("clear"));
    t_atom n = symAtom("kivtest_other");
    typedmess(b, gensym("clone"), 1, &n);
    msg(a, "get y");
    // This one line proves two things: a sees what was cloned through b, and "clone" itself sent
    // nothing.
    EXPECT_EQ(joined(wordsHeard), "1:y 2");
    wordsHeard.clear();
    typedmess(b, gensym("dictionary"), 1, &n);
    // The name sent is the box's own, not kivtest_other, because the contents were copied into its
    // dictionary.
    EXPECT_EQ(joined(wordsHeard), "0:dictionary kivtest_twin");

    // getnames lists a shared name once; unique names only when asked.
    newBox("dict", "");
    // The box made just before has no name argument and so a unique name starting with u, which
    // the two searches for " u" look for.
    wordsHeard.clear();
    msg(a, "getnames");
    std::string names = joined(wordsHeard);
    EXPECT_NE(names.find("kivtest_twin"), std::string::npos);
    // The first and the last place where the name is found are the same, so it is listed once
    // although two boxes share it.
    EXPECT_EQ(names.find("kivtest_twin"), names.rfind("kivtest_twin"));
    EXPECT_EQ(names.find(" u"), std::string::npos) << names;
    wordsHeard.clear();
    msg(a, "getnames 1");
    EXPECT_NE(joined(wordsHeard).find(" u"), std::string::npos);
}

// Notes every notice it hears: "SENDER-NAME message".
struct Listener {
    t_object ob;
    // Room for the kernel's extension record; class_obexoffset_set tells the class where it lies.
    void *obex;
};
t_class *s_listener = nullptr;
std::vector<std::string> s_notices;
// The sender's class is noted, not its name, since that is what tells the dictionary from the
// wrapper.
void *listener_notify(Listener *, symbol *, symbol *msg, void *sender, void *)
{
    s_notices.push_back(std::string(object_classname(sender)->name) + " " + msg->name);
    return nullptr;
}

TEST_F(DictObj, ChangesNotifyEveryInstanceOfTheName)
{
    // The class stays registered for the whole process, so it is made only the first time.
    if (!s_listener) {
        s_listener = class_new("kivtest_dictlistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_obexoffset_set(s_listener, long(offsetof(Listener, obex)));
        class_addmethod(s_listener, as_method(listener_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, s_listener);
    }
    t_object *a = newBox("dict", "kivtest_told");
    t_object *w = wrapper("kivtest_told");
    ASSERT_NE(w, nullptr);
    made.push_back(w);
    auto *l1 = static_cast<t_object *>(object_alloc(s_listener));
    auto *l2 = static_cast<t_object *>(object_alloc(s_listener));
    // Kept in freedAfter so that the listeners outlive the box and the wrapper they are attached
    // to.
    freedAfter.push_back(l1);
    freedAfter.push_back(l2);
    object_attach_byptr_register(l1, w, CLASS_NOBOX);
    object_attach_byptr_register(l2, dictOf(a), CLASS_NOBOX);
    s_notices.clear();
    msg(a, "set k 1");
    // One change through the box gives each listener one notice: the dictionary's comes first,
    // then that of the wrapper, which was not itself touched.
    EXPECT_EQ(joined(s_notices), "dictionary modified dictwrap modified");
}

TEST_F(DictObj, EmbeddedContentsSaveAndComeBack)
{
    t_object *x = newBox("dict", "kivtest_embed @embed 1");
    ASSERT_NE(x, nullptr);
    msg(x, "set a 1");
    t_dictionary *box = dictionary_new();
    // The box writes what it would save into the dictionary it is given; with embed on, the
    // contents go under "data". That entry belongs to the outer dictionary and is freed with it.
    object_method(x, gensym("appendtodictionary"), box);
    t_object *data = nullptr;
    ASSERT_EQ(dictionary_getdictionary(box, gensym("data"), &data), 0);
    EXPECT_EQ(jsonOf(reinterpret_cast<t_dictionary *>(data)), R"({"a":1})");

    // Loading binds the box dictionary to "#D".
    symbol *poundD = gensym("#D");
    t_object *saved = poundD->thing;
    // Bound only while the one box is made. If it stayed, later boxes would load this data as
    // well, and the symbol would point to freed memory once box is gone.
    poundD->thing = &box->d_obj;
    t_object *y = newBox("dict", "kivtest_embed2");
    poundD->thing = saved;
    EXPECT_EQ(jsonOf(dictOf(y)), R"({"a":1})");
    object_free(box);

    t_dictionary *none = dictionary_new();
    // With embed off the same call must leave out the "data" entry altogether.
    object_attr_setchar(x, gensym("embed"), 0);
    object_method(x, gensym("appendtodictionary"), none);
    EXPECT_FALSE(dictionary_hasentry(none, gensym("data")));
    object_free(none);
}

TEST_F(DictObj, JsonAndYamlFilesReadBackEqual)
{
    const fs::path dir = fs::path(kivtest::tempHome()) / "dictobj_files";
    fs::create_directories(dir);
    const short path = kivtest::pathIdOf(dir.string());
    ASSERT_NE(path, 0);
    // The files below are named without a folder, so the default path decides where they are
    // written and looked for.
    path_setdefault(path, 0);
    t_object *x = newBox("dict", "kivtest_files");
    // The largest signed 64-bit number: a double cannot hold it exactly, so it would change if the
    // writer or reader went through one.
    msg(x, "set i 9223372036854775807");
    msg(x, "set f 0.1");
    msg(x, "set l 1 two 3.5");
    msg(x, "replace n::m x y");
    const std::string want = jsonOf(dictOf(x));
    for (const char *file : {"out.json", "out.yml", "plain"}) {
        SCOPED_TRACE(file);
        posts.clear();
        t_atom a = symAtom(file);
        typedmess(x, gensym("write"), 1, &a);
        // Each file is read into a box with a name of its own; under the name of x the box would
        // share that dictionary and the comparison would prove nothing.
        t_object *y = newBox("dict", std::string("kivtest_back_") + file);
        typedmess(y, gensym("read"), 1, &a);
        EXPECT_EQ(jsonOf(dictOf(y)), want);
        EXPECT_TRUE(posts.texts().empty()) << posts.texts()[0];
    }
    // ".yml" writes YAML, a bare name JSON under ".json".
    EXPECT_NE(kivtest::readFile((dir / "out.yml").string()).substr(0, 1), "{");
    EXPECT_EQ(kivtest::readFile((dir / "plain.json").string()).substr(0, 1), "{");

    // A file named at creation is read.
    t_object *z = newBox("dict", "kivtest_atmake out.json");
    EXPECT_EQ(jsonOf(dictOf(z)), want);

    posts.clear();
    t_atom missing = symAtom("kivtest_missing");
    typedmess(x, gensym("read"), 1, &missing);
    // The suffix is added before the file is looked for, so the message names the file with
    // ".json" although only the bare name was given.
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "file not found: kivtest_missing.json");
    EXPECT_EQ(jsonOf(dictOf(x)), want) << "a failed read changes nothing";
}

// ---- editor ----

// A recording text editor: keeps its text and attributes, asks its owner
// "edclose" when freed.
struct Jed {
    t_object ob;
    void *obex;
    t_object *owner;
    // A pointer, because object_alloc runs no C++ constructors: jed_new creates the string and
    // jed_free deletes it.
    std::string *text;
    // This and the two chars below are written by the kernel through attributes that hold only an
    // offset and a type name, so the C types must match those given to attr_offset_new.
    symbol *title;
    char scratch;
    char visible;
};
t_class *s_jed = nullptr;
int s_jedMade = 0;

void *jed_new(t_object *owner, long)
{
    auto *x = static_cast<Jed *>(object_alloc(s_jed));
    x->owner = owner;
    x->text = new std::string;
    s_jedMade++;
    return x;
}
void jed_free(Jed *x)
{
    // The owner is asked before the text is deleted. It gets the address of a pointer to the text
    // and the length, both good only during the call; an owner without "edclose" is passed over.
    if (method m = zgetfn(x->owner, gensym("edclose"))) {
        char *h = const_cast<char *>(x->text->c_str());
        m(x->owner, &h, long(x->text->size()));
    }
    delete x->text;
}
long jed_settext(Jed *x, char *text, symbol *) { return *x->text = text, 0; }
// Hands out a copy that the caller has to free with the sysmem functions. The extra cleared byte
// ends the string, so the copy below leaves it out.
long jed_gettext(Jed *x, char **out)
{
    *out = reinterpret_cast<char *>(sysmem_newptrclear(t_ptr_size(x->text->size() + 1)));
    std::memcpy(*out, x->text->c_str(), x->text->size());
    return 0;
}

short s_alertAnswer = 1;
std::string s_alert;
// Takes the place of the dialog: it notes the message and both button texts and answers with
// s_alertAnswer. The explanation holds the parser's own words, so only its presence is noted, as
// "why".
long recordAlert(void *, const char *message, const char *explanation, const char *b1, const char *b2, const char *)
{
    s_alert = std::string(message) + " / " + b1 + " / " + b2 + " / " + (explanation && *explanation ? "why" : "");
    return s_alertAnswer;
}

TEST_F(DictObj, EditorOpensWithJsonAndClosesThroughItsOwner)
{
    if (!s_jed) {
        s_jed = class_new("jed", as_method(jed_new), as_method(jed_free), sizeof(Jed), nullptr, A_CANT, 0);
        class_obexoffset_set(s_jed, long(offsetof(Jed, obex)));
        class_addmethod(s_jed, as_method(jed_settext), "settext", A_CANT, 0);
        class_addmethod(s_jed, as_method(jed_gettext), "gettext", A_CANT, 0);
        class_addattr(s_jed, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, long(offsetof(Jed, title))));
        class_addattr(s_jed, attr_offset_new("scratch", gensym("char"), 0, nullptr, nullptr, long(offsetof(Jed, scratch))));
        class_addattr(s_jed, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr, long(offsetof(Jed, visible))));
        class_register(CLASS_NOBOX, s_jed);
    }
    // Installed for this test only and put back at the end, so that later tests do not get their
    // alerts answered from here.
    post_alert_handler oldAlert = post_setalerthandler(recordAlert);
    t_object *x = newBox("dict", "kivtest_ed");
    msg(x, "set a 1");
    s_jedMade = 0;
    msg(x, "edit");
    msg(x, "edit"); // the one editor is shown again
    ASSERT_EQ(s_jedMade, 1);
    t_object *ed = nullptr;
    {
        // The editor is the box's only "jed": find it through its title.
        long n = 0;
        symbol **names = nullptr;
        object_register_getnames(CLASS_NOBOX, &n, &names);
        for (long i = 0; i < n; i++) {
            // The kernel's nobox registry holds every kind of object, so the class name picks out
            // the editor. Only the array of names is the caller's to free.
            auto *o = static_cast<t_object *>(object_findregistered(CLASS_NOBOX, names[i]));
            if (o && object_classname(o) == gensym("jed"))
                ed = o;
        }
        sysmem_freeptr(names);
    }
    ASSERT_NE(ed, nullptr);
    auto *j = reinterpret_cast<Jed *>(ed);
    EXPECT_EQ(j->title, gensym("Dictionary Editor"));
    EXPECT_EQ(j->scratch, 1);
    EXPECT_EQ(j->visible, 1);
    t_dictionary *shown = nullptr;
    // The editor's text is parsed and compared in compact form, so its line breaks and indents are
    // free to change.
    ASSERT_EQ(dictobj_dictionaryfromstring(&shown, j->text->c_str(), 1, nullptr), 0) << *j->text;
    EXPECT_EQ(jsonOf(shown), R"({"a":1})");
    object_free(shown);
    method okclose = zgetfn(x, gensym("okclose"));
    ASSERT_NE(okclose, nullptr);
    short answer = 0;

    // Valid JSON: taken, close.
    *j->text = R"({"b":2})";
    // okclose takes the text from the editor itself, which is why each step changes *j->text
    // first. It writes its verdict to answer: 3 lets the window close, 4 keeps it open.
    okclose(x, "", &answer);
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(jsonOf(dictOf(x)), R"({"b":2})");

    // Bad JSON: the user keeps it open (4), or discards it (3, posted); no
    // answer (none shown, or one not asked for) keeps it too.
    *j->text = R"({"b":)";
    // 1 is the button for going back to fix the text. 0 and 2 match neither button and must be
    // treated the same way, so that edits are never dropped without a clear choice.
    for (int given : {1, 0, 2}) {
        SCOPED_TRACE(given);
        answer = 0, s_alertAnswer = short(given), s_alert.clear();
        posts.clear();
        okclose(x, "", &answer);
        EXPECT_EQ(answer, 4);
        EXPECT_EQ(s_alert, "Cannot Parse JSON: Please Fix The Errors / Stop and Fix Problem / Discard Changes and "
                           "Continue / why");
        EXPECT_TRUE(posts.texts().empty());
    }
    posts.clear();
    answer = 0, s_alertAnswer = 3;
    okclose(x, "", &answer);
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(posts.texts(), std::vector<std::string>{"unable to parse dictionary from the editor window"});
    // Discarding drops only the editor's text; the dictionary keeps what the last valid JSON gave
    // it.
    EXPECT_EQ(jsonOf(dictOf(x)), R"({"b":2})");

    // Empty text: no answer.
    j->text->clear();
    // Set to 0 first, so the check below can see that okclose left it alone.
    answer = 0;
    okclose(x, "", &answer);
    EXPECT_EQ(answer, 0);

    // Closed by its window: the box forgets it and makes a new one next time.
    object_free(ed);
    msg(x, "edit");
    EXPECT_EQ(s_jedMade, 2);
    // Freeing the box frees its editor.
    object_free(x);
    // The box was the first one made in this test; it is already freed, so TearDown must not find
    // it.
    made.erase(made.begin());
    post_setalerthandler(oldAlert);

    symbol *syntax = nullptr;
    t_object *y = newBox("dict", "");
    object_method(y, gensym("getsyntax"), &syntax);
    EXPECT_EQ(syntax, gensym(".js"));
}

// ---- coll exchange ----

// The data object as a coll keeps it, with room for its object extension.
struct CollData {
    // First member, so that a pointer to the object is also a t_dictobj_colldata pointer; the
    // extension record lies behind it.
    t_dictobj_colldata d;
    void *obex;
};
t_class *s_colldata = nullptr;
t_class *s_coll = nullptr;
std::vector<std::string> s_stored;
// Creation arguments and stored rows go into the same list, so the test sees that the coll is made
// before the first row arrives.
void *coll_new(symbol *, long ac, t_atom *av)
{
    s_stored.push_back("new " + atomsText(ac, av));
    return object_alloc(s_coll);
}
void coll_store(t_object *, symbol *, long ac, t_atom *av) { s_stored.push_back(atomsText(ac, av)); }

t_dictobj_collrow *row(short flags, t_atom_long ikey, const char *skey, const std::string &atoms)
{
    std::vector<t_atom> av = atomsOf(atoms);
    // Header and atoms share one block, sized for the number of words in the text. It comes from
    // sysmem because the list frees its rows as plain memory.
    auto *r = reinterpret_cast<t_dictobj_collrow *>(
        sysmem_newptrclear(t_ptr_size(sizeof(t_dictobj_collrow) + sizeof(t_atom) * av.size())));
    r->count = long(av.size());
    r->flags = flags;
    r->intkey = ikey;
    r->symkey = skey ? gensym(skey) : nullptr;
    std::copy(av.begin(), av.end(), r->atoms);
    return r;
}

TEST_F(DictObj, CollRowsComeInAndKeysGoOut)
{
    if (!s_colldata) {
        s_colldata = class_new("kivtest_colldata", nullptr, nullptr, sizeof(CollData), nullptr, 0);
        class_obexoffset_set(s_colldata, long(offsetof(CollData, obex)));
        class_register(CLASS_NOBOX, s_colldata);
        s_coll = class_new("coll", as_method(coll_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        class_addmethod(s_coll, as_method(coll_store), "store", A_GIMME, 0);
        class_register(CLASS_BOX, s_coll);
    }
    t_object *x = dict("kivtest_coll");
    symbol *name = gensym("kivtest_colldata");
    auto *data = static_cast<t_dictobj_colldata *>(object_alloc(s_colldata));
    data->rows = linklist_new();
    // Marks the rows as plain memory. Without the flag, freeing the list would treat them as
    // kernel objects.
    linklist_flags(data->rows, OBJ_FLAG_MEMORY);
    // The flags say which key counts: 1 the number, 2 the symbol. The row with 0 has neither and
    // must not turn up in the dictionary.
    linklist_append(data->rows, row(1, 5, nullptr, "1 2"));
    linklist_append(data->rows, row(2, 0, "sym", "x"));
    linklist_append(data->rows, row(0, 0, nullptr, "skipped"));
    data->name = name;

    posts.clear();
    t_atom a = symAtom("kivtest_colldata");
    // The name is not bound to anything yet, which gives a different message from a name bound to
    // an object that is not registered.
    typedmess(x, gensym("pull_from_coll"), 1, &a);
    EXPECT_EQ(posts.texts(), std::vector<std::string>{"kivtest_colldata is not an object reference"});

    // Bound but not registered: not taken for live.
    name->thing = &data->ob;
    posts.clear();
    typedmess(x, gensym("pull_from_coll"), 1, &a);
    EXPECT_EQ(posts.texts(), std::vector<std::string>{"kivtest_colldata is not a valid coll reference"});

    object_register(CLASS_NOBOX, symbol_unique(), data);
    posts.clear();
    typedmess(x, gensym("pull_from_coll"), 1, &a);
    EXPECT_TRUE(posts.texts().empty());
    EXPECT_EQ(jsonOf(dictOf(x)), R"({"5":[1,2],"sym":"x"})");

    // Freed: its registration ends with it, so the name's stale pointer is refused.
    object_free(data->rows);
    object_free(data);
    posts.clear();
    typedmess(x, gensym("pull_from_coll"), 1, &a);
    EXPECT_EQ(posts.texts(), std::vector<std::string>{"kivtest_colldata is not a valid coll reference"});
    // Takes away the pointer to the freed object before other code can follow it.
    name->thing = nullptr;

    t_object *other = newBox("dict", "kivtest_collsub");
    msg(other, "set q 1");
    msg(x, "set sub dictionary kivtest_collsub");
    msg(x, "set empty");
    s_stored.clear();
    t_atom c = symAtom("kivtest_target");
    typedmess(x, gensym("push_to_coll"), 1, &c);
    // A lower limit only: whether the key without a value gives a row of its own is left open.
    ASSERT_GE(s_stored.size(), 4u);
    // No coll of that name exists yet, so one is made with the name and a 1 as its arguments, and
    // the rows follow in the order of the keys.
    EXPECT_EQ(s_stored[0], "new kivtest_target 1");
    EXPECT_EQ(s_stored[1], "5 1 2");
    EXPECT_EQ(s_stored[2], "sym x");
    // Only the key is checked, because a nested dictionary goes out under a unique name that
    // cannot be known beforehand.
    EXPECT_EQ(s_stored[3].substr(0, 4), "sub ") << s_stored[3];
}

// ---- dictwrap ----

TEST_F(DictObj, WrapperAnswersWithValues)
{
    t_object *w = wrapper("kivtest_wrap");
    ASSERT_NE(w, nullptr);
    made.push_back(w);
    auto call = [&](const char *sel, const std::string &args, t_atom *rv) {
        std::vector<t_atom> av = atomsOf(args);
        // Overwrites the result of the call before, so a method that returns nothing cannot pass
        // with an old value.
        atom_setlong(rv, -99);
        return object_method_typed(w, gensym(sel), long(av.size()), av.empty() ? nullptr : av.data(), rv);
    };
    t_atom rv;
    call("set", "a 1 2", &rv);
    call("replace", "n::m 5", &rv);
    call("get", "a", &rv);
    ASSERT_EQ(rv.a_type, A_OBJ);
    auto *arr = static_cast<t_atomarray *>(atom_getobj(&rv));
    // Several values come back as a new atomarray that the caller frees; a single one, as for a[1]
    // below, comes back as a plain atom.
    EXPECT_EQ(atomsText(long(arr->ac), arr->av), "1 2");
    object_free(arr);
    call("get", "n", &rv);
    ASSERT_EQ(rv.a_type, A_OBJ);
    // A nested dictionary is answered with a wrapper of its own, so scripts can go on calling it.
    // The caller frees this one too.
    auto *sub = static_cast<t_object *>(atom_getobj(&rv));
    EXPECT_EQ(object_classname(sub), gensym("dictwrap"));
    t_atom inner;
    atom_setlong(&inner, 0);
    t_atom key = symAtom("m");
    object_method_typed(sub, gensym("get"), 1, &key, &inner);
    EXPECT_EQ(atomWord(inner), "5");
    object_free(sub);
    call("contains", "n::m", &rv);
    EXPECT_EQ(atomWord(rv), "1");
    call("get", "a[1]", &rv);
    EXPECT_EQ(atomWord(rv), "2");
    // A negative index is an error reported through the return value, not a count from the end.
    EXPECT_NE(call("get", "a[-1]", &rv), 0);
    call("getkeys", "1", &rv);
    arr = static_cast<t_atomarray *>(atom_getobj(&rv));
    EXPECT_EQ(atomsText(long(arr->ac), arr->av), "a n");
    object_free(arr);
}

TEST_F(DictObj, ObjectsInAListStayTheSenders)
{
    t_object *obj = kivtest::newCountedObject();
    ASSERT_NE(obj, nullptr);
    t_object *w = wrapper("kivtest_senders");
    ASSERT_NE(w, nullptr);
    // Reset after the object is made, so that only frees from here on are counted.
    kivtest::countedFrees() = 0;
    t_atom av[3];
    atom_setsym(av, gensym("k"));
    atom_setlong(av + 1, 1);
    atom_setobj(av + 2, obj);
    t_atom rv;
    object_method_typed(w, gensym("set"), 3, av, &rv);
    // Held only to look at what was stored. It is released before "clear", so the wrapper is the
    // last holder when it is freed.
    t_dictionary *d = dictobj_findregistered_retain(gensym("kivtest_senders"));
    ASSERT_NE(d, nullptr);
    long n = 0;
    t_atom *v = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("k"), &n, &v), KERNEL_ERR_NONE);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getobj(v + 1), obj);
    // Appended to a single object given before, to a list of numbers, to a
    // list holding it: still the sender's.
    atom_setsym(av, gensym("j"));
    atom_setobj(av + 1, obj);
    object_method_typed(w, gensym("set"), 2, av, &rv);
    atom_setlong(av + 1, 2);
    object_method_typed(w, gensym("append"), 2, av, &rv);
    atom_setsym(av, gensym("m"));
    // The temporary vector lives until the end of this statement, so its data is valid for the
    // whole call. It stores m with the values 2 2.
    object_method_typed(w, gensym("set"), 3, std::vector<t_atom>{av[0], av[1], av[1]}.data(), &rv);
    atom_setobj(av + 1, obj);
    object_method_typed(w, gensym("append"), 2, av, &rv);
    atom_setsym(av, gensym("k"));
    object_method_typed(w, gensym("append"), 2, av, &rv);
    for (const char *key : {"j", "m", "k"}) {
        ASSERT_EQ(dictionary_getatoms(d, gensym(key), &n, &v), KERNEL_ERR_NONE) << key;
        // j holds the object and 2, so two values; m holds 2 2 and the object; k holds 1 and the
        // object twice. The comparison takes one off for j.
        EXPECT_EQ(n, 3 - (key[0] == 'j')) << key;
    }
    dictobj_release(d);
    object_method_typed(w, gensym("clear"), 0, nullptr, &rv);
    // Clearing drops the object from all three lists, k's two places included, and none of them
    // may free it.
    EXPECT_EQ(kivtest::countedFrees(), 0) << "the dictionary freed an object it was only given";
    object_free(w);
    EXPECT_EQ(kivtest::countedFrees(), 0);
    object_free(obj);
    // Exactly one free, the sender's own; more would mean that the dictionary had freed the object
    // as well.
    EXPECT_EQ(kivtest::countedFrees(), 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
