// The regular-expression object: matches as atoms, substitution with group
// references, and the bounds that keep a pathological pattern from hanging
// or overflowing the stack.
#include <gtest/gtest.h>

#include <pcre.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/kivpcre.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

class Regex : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        kivpcre_init();
    }
    void TearDown() override
    {
        for (t_object *o : made)
            object_free(o);
    }
    t_object *make(const char *pattern, const char *substitution = nullptr)
    {
        auto *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivpcre"), pattern, substitution));
        EXPECT_NE(x, nullptr);
        made.push_back(x);
        return x;
    }
    std::vector<t_object *> made;
};

struct Outcome {
    t_atom_long rc = 0;
    std::string matches;     // rendered result array
    std::string substituted; // "<none>" when no string came back
};

std::string render(t_atomarray *arr);

std::string render(const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG:
        return std::to_string(a.a_w.w_long);
    case A_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "f%g", a.a_w.w_float);
        return buf;
    }
    case A_SYM:
        return "\"" + std::string(a.a_w.w_sym->name) + "\"";
    case A_OBJ:
        return render(reinterpret_cast<t_atomarray *>(a.a_w.w_obj));
    default:
        return "?" + std::to_string(a.a_type);
    }
}

std::string render(t_atomarray *arr)
{
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(arr, &ac, &av);
    std::string s = "[";
    for (long i = 0; i < ac; i++)
        s += (i ? " " : "") + render(av[i]);
    return s + "]";
}

Outcome execute(t_object *x, const char *text)
{
    Outcome r;
    t_atomarray *arr = nullptr;
    t_object *out = nullptr;
    r.rc = t_atom_long(object_method(x, gensym("execute"), text, &arr, &out));
    r.matches = arr ? render(arr) : "<none>";
    r.substituted = out ? string_getptr(out) : "<none>";
    if (arr)
        object_free(arr); // frees the group arrays it holds
    if (out)
        object_free(out);
    return r;
}

TEST_F(Regex, MatchesBecomeAtomsWithTheirGroups)
{
    const struct {
        const char *pattern, *text, *matches;
    } cases[] = {
        // No group took part in the second match: no group array follows it.
        {"a(b)?", "ab a", "[\"ab\" [\"b\"] \"a\"]"},
        // A group that took no part before one that did is the empty symbol.
        {"(a)?(b)", "b", "[\"b\" [\"\" \"b\"]]"},
        // Empty matches at 0, 1 and 2; none for the one at the end.
        {"x*", "abc", "[\"\" \"\" \"\"]"},
        {"(\\d+)", "a12b3", "[12 [12] 3 [3]]"},
        // The message reader's atom when it is the whole text, else the symbol.
        {"[^,]+", "1.5,a b,x,2 ", "[f1.5 \"a b\" \"x\" \"2 \"]"},
        // Characters, not bytes.
        {".", "é€", "[\"é\" \"€\"]"},
    };
    for (const auto &c : cases) {
        Outcome r = execute(make(c.pattern), c.text);
        EXPECT_EQ(r.rc, 0) << c.pattern;
        EXPECT_EQ(r.matches, c.matches) << c.pattern << " on " << c.text;
    }
}

TEST_F(Regex, NothingMatchedOrNothingCompiledIsMinusOne)
{
    for (t_object *x : {make("z"), make(nullptr)}) {
        Outcome r = execute(x, "abc");
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.matches, "<none>");
    }
    // Only an empty match at the very end: nothing recorded.
    EXPECT_EQ(execute(make("$"), "abc").rc, -1);
    // The library's own code for a text that is not UTF-8.
    EXPECT_EQ(execute(make("a"), "a\xff").rc, PCRE_ERROR_BADUTF8);
}

TEST_F(Regex, SubstitutionFillsGroupReferences)
{
    const struct {
        const char *pattern, *substitution, *text, *expected;
        size_t missing; // "only 1 backreferences" posts
    } cases[] = {
        {"(\\d+)", "<%1>", "a12b3", "a<12>b<3>", 0},
        {"(\\d+)", "[%0]", "a1", "a[]", 0},
        // A '%' before a reference keeps it, both characters stay.
        {"(\\d+)", "%%1", "a1", "a%%1", 0},
        // A match without groups gets the substitution as it is.
        {"a(b)?", "<%1>", "ab a", "<b> <%1>", 0},
        // Every empty match is replaced, the one at the end is not.
        {"x*", "-", "abc", "-a-b-c", 0},
        // The empty retry moves on by characters, and by a CR LF pair where
        // that is one newline.
        {"x*", "-", "éa", "-é-a", 0},
        {"x*", "-", "\r\n", "-\r-\n", 0},
        {"(*CRLF)x*", "-", "\r\n", "-\r\n", 0},
        // The group's own text, not a number's printed form.
        {"(\\d+\\.\\d+)", "<%1>", "x007.50", "x<007.50>", 0},
        // A missing group ends that replacement.
        {"(\\d+)", "<%2>", "a12b3", "a<b<", 2},
        // All the digits make the number, and none is copied again.
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "%12|%1", "abcdefghijkl", "l|a", 0},
        {"(\\d+)", "%12", "a1", "a", 1},
    };
    for (const auto &c : cases) {
        kivtest::PostCapture capture;
        Outcome r = execute(make(c.pattern, c.substitution), c.text);
        EXPECT_EQ(r.rc, 0) << c.pattern;
        EXPECT_EQ(r.substituted, c.expected) << c.pattern << " with " << c.substitution;
        EXPECT_EQ(capture.texts(), std::vector<std::string>(c.missing, "only 1 backreferences in result\n"))
            << c.pattern << " with " << c.substitution;
    }
}

TEST_F(Regex, SubstitutionIsKeptOnlyWithAPatternAndSetLater)
{
    t_object *x = make(nullptr, "<%1>");
    object_method(x, gensym("set"), "(b)");
    EXPECT_EQ(execute(x, "abc").substituted, "<none>");
    object_method(x, gensym("set_substitution_string"), "[%1]");
    EXPECT_EQ(execute(x, "abc").substituted, "a[b]c");
    // No pointer for the string: none is made, the matches still come back.
    t_atomarray *arr = nullptr;
    EXPECT_EQ(t_atom_long(object_method(x, gensym("execute"), "abc", &arr, nullptr)), 0);
    ASSERT_NE(arr, nullptr);
    object_free(arr);
}

TEST_F(Regex, APatternThatDoesNotCompileKeepsTheOldOne)
{
    t_object *x = make("b");
    kivtest::PostCapture capture;
    EXPECT_EQ(t_atom_long(object_method(x, gensym("set"), "(")), -1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text.rfind("PCRE compile error ", 0), 0u) << capture.lines()[0].text;
    EXPECT_EQ(execute(x, "abc").matches, "[\"b\"]");
}

TEST_F(Regex, MoreThan255GroupsArePostedAndCut)
{
    std::string pattern, text;
    for (int i = 0; i < 300; i++) {
        pattern += "(a)";
        text += "a";
    }
    kivtest::PostCapture capture;
    t_atomarray *arr = nullptr;
    EXPECT_EQ(t_atom_long(object_method(make(pattern.c_str()), gensym("execute"), text.c_str(), &arr, nullptr)), 0);
    ASSERT_NE(arr, nullptr);
    t_atom groups;
    ASSERT_EQ(atomarray_getindex(arr, 1, &groups), 0);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(groups.a_w.w_obj)), 255);
    object_free(arr);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines()[0].text, "too many substrings, max: 255\n");
}

// Catastrophic backtracking stops at the step bound.
TEST_F(Regex, BacktrackingIsBounded)
{
    const std::string text = std::string(40, 'a') + "!";
    EXPECT_EQ(execute(make("(a+)+$"), text.c_str()).rc, PCRE_ERROR_MATCHLIMIT);
}

// Deep recursion on a thread with a small stack gives up before the stack
// ends instead of overflowing it.
TEST_F(Regex, RecursionIsBoundedByTheStackLeft)
{
    struct Job {
        t_object *x;
        std::string text;
        t_atom_long rc;
    } job{make("(a)*b"), std::string(200000, 'a'), 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void *p) -> void * {
                      auto *j = static_cast<Job *>(p);
                      t_atomarray *arr = nullptr;
                      j->rc = t_atom_long(object_method(j->x, gensym("execute"), j->text.c_str(), &arr, nullptr));
                      if (arr)
                          object_free(arr);
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.rc, PCRE_ERROR_RECURSIONLIMIT);
}

} // namespace

} // namespace KIV_TEST_UNIT
