/*
 * Checks the conversions between atoms and other forms: to text and back, from arguments described
 * by format letters, into variables, and from the values of objects and attributes. The helpers
 * text and parse wrap the two text directions and free the blocks they receive, and same compares
 * atoms by type and value. Most calls share one convention: a zero count with a null pointer asks
 * for an allocated block, while a nonzero count with a pointer describes the room in the caller's
 * own array. Two small object classes supply or withhold text and values, so that the fallbacks
 * can be seen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/kernel/atom_makers.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/obex_probe.h"

namespace KIV_TEST_UNIT {

using namespace atommake;

namespace {

// Lets atom_gettext allocate the text, copies it into a string and frees the block. A failure
// becomes a marker that matches none of the expected texts, so it shows up in the comparison.
std::string text(const std::vector<t_atom> &atoms, long flags = 0)
{
    long size = 0;
    char *t = nullptr;
    if (atom_gettext((long)atoms.size(), atoms.data(), &size, &t, flags) != 0 || !t)
        return "<failed>";
    std::string s(t);
    // The reported size includes the closing zero: the text "1." has a size of 3.
    EXPECT_EQ(size, (long)s.size() + 1);
    sysmem_freeptr(t);
    return s;
}

// Copies the parsed atoms into a vector before freeing the block. Symbols in them are pointers to
// interned names, not into that block, so they remain usable.
std::vector<t_atom> parse(const char *s)
{
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setparse(&ac, &av, s), 0);
    std::vector<t_atom> out(av, av + ac);
    sysmem_freeptr(av);
    return out;
}

// Same type and value (symbols by identity).
bool same(const t_atom &a, const t_atom &b)
{
    // The type is compared first, so a long 1 and a float 1.0 differ even though their values
    // agree numerically.
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    // Exact equality, without tolerance, which suits the test values as they must come back
    // unchanged.
    case A_FLOAT: return a.a_w.w_float == b.a_w.w_float;
    case A_SEMI:
    case A_COMMA: return true;
    // Comparing the word as an integer covers longs and dollar numbers as well as symbol and
    // object pointers, which are equal when they are the same address.
    default: return a.a_w.w_long == b.a_w.w_long;
    }
}

// An object that answers "getvaluetext" as the string class does, one that
// gives its value through "getvalueof", and one that gives neither.
struct Textual {
    // The object header has to come first, so that a pointer to the struct and a pointer to its
    // header are interchangeable.
    t_object ob;
    // Borrowed text that the object does not free; null makes it decline to give a text.
    const char *text;
};

// Delivers its result through the two outputs. The text is put in a fresh sysmem block which the
// receiver must free, and the size counts the closing zero. The return value carries no
// information.
void *textual_getvaluetext(Textual *x, long *size, char **text)
{
    // Leaves both outputs untouched, which is how the caller can tell that no text was given.
    if (!x->text)
        return nullptr;
    long len = (long)std::strlen(x->text);
    *text = sysmem_newptr((t_ptr_size)len + 1);
    std::memcpy(*text, x->text, (size_t)len + 1);
    *size = len + 1;
    return nullptr;
}

void *textual_getvalueof(Textual *, long *ac, t_atom **av)
{
    // Allocates when the count or the pointer is zero; otherwise it writes into the supplied
    // array, which must have room for two atoms.
    if (!*ac || !*av)
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
    *ac = 2;
    atom_setlong(*av, 7);
    atom_setsym(*av + 1, gensym("seven"));
    return nullptr;
}

t_class *textualClass()
{
    obex_init();
    // The static initialiser runs once, so the class is registered a single time however many
    // tests ask for it. obex_init comes before it because the class is built inside.
    static t_class *c = [] {
        // No constructor is given, so the tests create instances with object_alloc and set the
        // text themselves.
        t_class *k = class_new("atomtext_textual", nullptr, nullptr, sizeof(Textual), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(textual_getvaluetext), "getvaluetext", A_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(textual_getvalueof), "getvalueof", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A class without any methods, so asking its objects for text or a value finds nothing and the
// fallback is used.
t_class *silentClass()
{
    obex_init();
    static t_class *c = [] {
        t_class *k = class_new("atomtext_silent", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

TEST(AtomText, GetTextForms)
{
    gensym("");
    // One row of atoms, flags and expected text. Whole floats keep a trailing point, so 1.0 is
    // written "1." and cannot be read back as an integer.
    struct Case {
        std::vector<t_atom> atoms;
        // Compare rows with equal atoms to see a flag's effect: 0x8 puts a comma after every atom
        // but the last, 0x2 leaves out quotes and backslashes, and 0x4 puts quotes around a symbol
        // that would otherwise be escaped.
        long flags;
        // With flags 0, a symbol containing white space is quoted as a whole and its semicolon
        // stays bare, while one without white space has the special characters escaped singly. A
        // comma atom joins the word before it, but a semicolon atom stands apart.
        const char *want;
    } cases[] = {
        {{L(1), F(2.5), S("foo")}, 0, "1 2.5 foo"},
        {{L(1), F(2.5), S("foo")}, 0x8, "1, 2.5, foo"},
        {{L(1), F(2.5), S("foo")}, 0x10, "1 2.500000 foo"},
        {{L(-9223372036854775807LL - 1)}, 0, "-9223372036854775808"},
        {{F(1.0)}, 0, "1."},
        {{F(0.0)}, 0, "0."},
        {{F(100.0)}, 0, "100."},
        {{F(-0.25)}, 0, "-0.25"},
        {{F(1e20)}, 0, "100000000000000000000."},
        {{F(0.1234567)}, 0, "0.123457"},
        {{F(1.5)}, 0x40, "1.5"},
        {{F(2.0)}, 0x40, "2."},
        {{F(1.5)}, 0x50, "1.50"},
        {{F(0.1)}, 0x20, "0.1"},
        {{F(0.1234567)}, 0x60, "0.1234567"},
        {{F(1.0)}, 0x20, "1."},
        {{F(1.0)}, 0x30, "1.0"},
        {{F(1e20)}, 0x20, "100000000000000000000."},
        {{S("hello world")}, 0, "\"hello world\""},
        {{S("a;b")}, 0, "a\\;b"},
        {{S("$1")}, 0, "\\$1"},
        {{S("a,b")}, 0, "a\\,b"},
        {{S("a\"b\\c")}, 0, "a\\\"b\\\\c"},
        {{S("x \"y\" z;")}, 0, "\"x \\\"y\\\" z;\""},
        {{S("tab\there")}, 0, "\"tab\there\""},
        {{S("hello world"), S("a;b"), S("$1")}, 0x2, "hello world a;b $1"},
        {{S("a;b")}, 0x4, "\"a;b\""},
        {{S("a;b")}, 0x6, "\"a;b\""},
        {{S(nullptr)}, 0, "<unknown>"},
        {{S(nullptr)}, 0x4, "<unknown>"},
        {{DS("1-x")}, 0, "$1-x"},
        {{DS("1 x")}, 0, "\"$1 x\""},
        {{T(A_DOLLAR, 2)}, 0, "$2"},
        {{S("foo"), T(A_COMMA), S("bar")}, 0, "foo, bar"},
        {{S("foo"), T(A_SEMI), S("bar")}, 0, "foo ; bar"},
        {{S("foo"), T(A_COMMA), S("bar")}, 0x8, "foo,, bar"},
        {{S("foo"), T(A_COMMA)}, 0, "foo,"},
        {{S("x"), S(""), S("y")}, 0, "x  y"},
        {{T(A_NOTHING), T(99)}, 0, "<unknown> <unknown>"},
        {{O(nullptr)}, 0, "<nogood_object>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.atoms, c.flags), c.want) << "flags " << c.flags << " want " << c.want;
}

TEST(AtomText, GetTextIntoCallerBlockAndErrors)
{
    t_atom n = L(12345);
    char buf[4] = {'x', 'x', 'x', 'x'};
    char *p = buf;
    // The size of a caller's block is its capacity including the closing zero, so 12345 is cut to
    // three digits and the size stays 4.
    long size = 4;
    ASSERT_EQ(atom_gettext(1, &n, &size, &p, 0), 0);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(p, buf);
    EXPECT_EQ(size, 4);

    // No atoms: a caller's block is emptied; otherwise an empty text is
    // allocated and the size becomes 0.
    buf[0] = 'x';
    EXPECT_EQ(atom_gettext(0, nullptr, &size, &p, 0), 0);
    EXPECT_EQ(buf[0], 0);
    char *q = nullptr;
    long qsize = 99;
    ASSERT_EQ(atom_gettext(0, nullptr, &qsize, &q, 0), 0);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "");
    EXPECT_EQ(qsize, 0);
    sysmem_freeptr(q);

    q = nullptr;
    qsize = 0;
    // A positive count without atoms, a negative count and a missing output are all refused with
    // -1, and nothing is allocated, as the null check at the end shows.
    EXPECT_EQ(atom_gettext(1, nullptr, &qsize, &q, 0), -1);
    EXPECT_EQ(atom_gettext(-1, &n, &qsize, &q, 0), -1);
    EXPECT_EQ(atom_gettext(1, &n, nullptr, &q, 0), -1);
    EXPECT_EQ(atom_gettext(1, &n, &qsize, nullptr, 0), -1);
    EXPECT_EQ(q, nullptr);
}

TEST(AtomText, GetTextOfObjects)
{
    auto *t = static_cast<Textual *>(object_alloc(textualClass()));
    auto *silent = static_cast<t_object *>(object_alloc(silentClass()));
    ASSERT_TRUE(t && silent);
    t->text = "some text; here";
    struct {
        t_object ob;
    } foreign{};
    // This object lives on the stack and its header was not set up by object_alloc. The wrong mark
    // makes the text function write a placeholder instead of using it.
    foreign.ob.o_magic = 12345;

    // Texts given by objects are never quoted or escaped.
    EXPECT_EQ(text({O(t), O(silent)}), "some text; here atomtext_silent");
    EXPECT_EQ(text({O(t)}, 0x4), "some text; here");
    EXPECT_EQ(text({O(&foreign.ob)}), "<nogood_object>");
    // Without a text the class name is written. The object could still answer getvalueof, but "7
    // seven" is not used as its text.
    t->text = nullptr;
    EXPECT_EQ(text({O(t)}), "atomtext_textual");
    object_free(t);
    object_free(silent);
}

TEST(AtomText, ParseFillsAllocatedOrCallerArray)
{
    std::vector<t_atom> got = parse("foo 1 2.5 ; $1 $2-x , \"a b\"");
    // A lone $1 becomes a dollar atom with the number 1, whereas $2-x becomes a dollar symbol that
    // keeps the rest of the word. The quotes hold "a b" together as one symbol.
    std::vector<t_atom> want = {S("foo"), L(1), F(2.5), T(A_SEMI), T(A_DOLLAR, 1), DS("2-x"), T(A_COMMA), S("a b")};
    // Stops the test on a wrong count, because the loop below indexes both vectors together.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same(got[i], want[i])) << i;

    // Nothing to read: count 0 (the pointer is not touched).
    for (const char *empty : {"", "   \t\n ", (const char *)nullptr}) {
        // A nonzero count shows that it is really reset, and the null pointer shows that nothing
        // is allocated.
        long ac = 5;
        t_atom *av = nullptr;
        EXPECT_EQ(atom_setparse(&ac, &av, empty), 0);
        EXPECT_EQ(ac, 0);
        EXPECT_EQ(av, nullptr);
    }

    // A caller's array is filled up to its capacity.
    t_atom arr[3];
    t_atom *pa = arr;
    // The capacity on entry: of five words the first three are stored and the count remains 3.
    long ac = 3;
    EXPECT_EQ(atom_setparse(&ac, &pa, "a b c d e"), 0);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(pa, arr);
    EXPECT_EQ(arr[2].a_w.w_sym, gensym("c"));

    // Missing out-pointers: nothing happens.
    EXPECT_EQ(atom_setparse(nullptr, &pa, "a"), 0);
    EXPECT_EQ(atom_setparse(&ac, nullptr, "a"), 0);
}

// What atom_gettext writes with flags 0 reads back as the same atoms.
TEST(AtomText, TextReadsBackAsTheSameAtoms)
{
    // Chosen for values that could be confused in text: the symbol "$1" must not come back as a
    // dollar atom, nor the float 1.0 as a long, nor the symbol "a;b" as three atoms.
    std::vector<t_atom> atoms = {S("hello world"), S("a;b"), S("$1"),     S("a,b"),        S("a\"b\\c"),
                                 S("x \"y\" z;"),  S("tab\there"), S("nl\nx"), DS("1-x"),   T(A_DOLLAR, 3),
                                 F(0.5),           F(1.0),      F(-2.25),     L(-17),        T(A_SEMI),
                                 S("end"),         T(A_COMMA),  S("last")};
    std::string t = text(atoms);
    std::vector<t_atom> back = parse(t.c_str());
    ASSERT_EQ(back.size(), atoms.size()) << t;
    for (size_t i = 0; i < atoms.size(); ++i)
        EXPECT_TRUE(same(back[i], atoms[i])) << i << " in " << t;
}

TEST(AtomText, SetFormatLetters)
{
    kivtest::PostCapture cap;
    auto *t = static_cast<Textual *>(object_alloc(textualClass()));
    obextest::Thing *thing = obextest::newThing();
    obextest::Attr *attr = obextest::newAttr("level");
    ASSERT_TRUE(t && thing && attr);
    // Once added, the attribute is reached through the object; the test frees only the object and
    // not the attribute.
    ASSERT_EQ(object_addattr(thing, &attr->ob), 0);
    thing->value = 42;

    t_atom one = S("copied");
    // Holds both ends of the byte range, since 255 must arrive as 255 and not as -1.
    unsigned char bytes[] = {0, 255};
    double doubles[] = {0.5};
    float floats[] = {0.25f};
    t_atom_long longs[] = {-1, 1LL << 40};
    void *objs[] = {t};
    t_symbol *syms[] = {gensym("s1")};
    // The null entry checks that a missing text becomes the symbol <NULL> instead of being
    // dropped, which keeps the positions of the entries.
    const char *texts[] = {"t1", nullptr};
    t_atom arr[] = {L(8), L(9)};

    long ac = 0;
    t_atom *av = nullptr;
    // In this format lowercase letters take single arguments and uppercase ones a count followed
    // by an array. Some letters yield several atoms: p parses "p1 2" into two, and v adds both
    // values of the object. The @ letter takes an attribute name and then the object, and gives
    // 42.
    ASSERT_EQ(atom_setformat(&ac, &av, "a a c l x d f s z z o p v @ A C D F X O S Z", &one, (t_atom *)nullptr,
                             'A', -5, (t_atom_long)1 << 40, 1.5, 2.5f, gensym("sym"), "ztext", (const char *)nullptr,
                             (void *)t, "p1 2", (void *)t, gensym("level"), (void *)thing, 2, arr, 2, bytes, 1,
                             doubles, 1, floats, 2, longs, 1, objs, 1, syms, 2, texts),
              0);
    // The second entry is the long 0 that stands in for the null atom pointer given to the second
    // letter.
    std::vector<t_atom> want = {S("copied"),  L(0),      L('A'),    L(-5),   L(1LL << 40), F(1.5),
                                F(2.5),       S("sym"),  S("ztext"), S("<NULL>"), O(t),     S("p1"),
                                L(2),         L(7),      S("seven"), L(42),   L(8),         L(9),
                                L(0),         L(255),    F(0.5),    F(0.25), L(-1),        L(1LL << 40),
                                O(t),         S("s1"),   S("t1"),   S("<NULL>")};
    ASSERT_EQ(ac, (long)want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same(av[i], want[i])) << i;
    sysmem_freeptr(av);
    // None of the letters used above is ambiguous, so nothing may have been posted.
    EXPECT_TRUE(cap.texts().empty());

    // 'L' warns at every use; a null array of 'Z' still gives its entries.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(atom_setformat(&ac, &av, "LLZ", 1, longs, 1, longs, 2, (const char **)nullptr), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(av[1].a_w.w_long, -1);
    EXPECT_EQ(av[3].a_w.w_sym, gensym("<NULL>"));
    sysmem_freeptr(av);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"atom_setformat: warning! 'L' is ambiguous!",
                                                       "atom_setformat: warning! 'L' is ambiguous!"}));

    object_free(t);
    object_free(thing);
}

TEST(AtomText, SetFormatLimitsAndEmptyResults)
{
    // The blank is skipped and takes no argument.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(atom_setformat(&ac, &av, "sl f", gensym("foo"), 3, 0.5), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_TRUE(same(av[2], F(0.5)));
    sysmem_freeptr(av);

    // A caller's array: arrays are cut to the room left and the rest of the
    // format is ignored.
    t_atom arr[3];
    t_atom *pa = arr;
    ac = 3;
    t_atom_long longs[] = {1, 2, 3, 4};
    // Room for three: the first l stores 0, X has four longs but only two fit, and the last l
    // finds no room for its 9. The array ends as 0, 1, 2.
    ASSERT_EQ(atom_setformat(&ac, &pa, "lXl", 0, 4, longs, 9), 0);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(pa, arr);
    EXPECT_EQ(arr[2].a_w.w_long, 2);

    // No atoms: count 0 and the pointer left as it was. Values that cannot
    // be had (no object, no such method, no such attribute, no message
    // buffer) add nothing.
    auto *silent = static_cast<t_object *>(object_alloc(silentClass()));
    // An address used purely as a mark and never read as an atom. With the count at 0 it is not
    // taken for a caller's array, so finding it unchanged proves that no block was assigned.
    t_atom *marker = reinterpret_cast<t_atom *>(&ac);
    for (const char *fmt : {"", "  ", "Xp", "v", "@", "b"}) {
        ac = 0;
        av = marker;
        kivtest::PostCapture cap;
        // The arguments have to match the letters, so each kind of format gets its own call. The
        // last branch serves the blank formats, which take none, and "Xp", which gets an array of
        // zero longs and a text of blanks.
        if (fmt[0] == 'v')
            ASSERT_EQ(atom_setformat(&ac, &av, fmt, (void *)nullptr), 0);
        else if (fmt[0] == '@')
            ASSERT_EQ(atom_setformat(&ac, &av, fmt, gensym("nothing"), (void *)silent), 0);
        else if (fmt[0] == 'b')
            ASSERT_EQ(atom_setformat(&ac, &av, fmt, (void *)nullptr), 0);
        else
            ASSERT_EQ(atom_setformat(&ac, &av, fmt, 0, longs, "   "), 0);
        EXPECT_EQ(ac, 0) << fmt;
        EXPECT_EQ(av, marker) << fmt;
    }
    object_free(silent);
    // A missing count is an error here, unlike in atom_setparse, which accepts it and returns 0.
    EXPECT_EQ(atom_setformat(nullptr, &av, "l", 1), KERNEL_ERR_INVALID_PTR);
}

TEST(AtomText, GetFormatReadsIntoVariables)
{
    kivtest::PostCapture cap;
    // One list serves all the reads below, which start at different places: index 5 is the symbol
    // seven and index 6 begins 1, 2, 3.
    std::vector<t_atom> in = {L(300), F(2.5), S("name"), L(4), F(1.5), S("seven"), L(1), L(2), L(3)};
    char c = 0;
    t_atom_long l = 0;
    float f = 0;
    double d = 0;
    t_symbol *s = nullptr;
    const char *z = nullptr;
    t_atom a;
    // '#' and blanks are skipped; a null pointer still consumes its atom.
    EXPECT_EQ(atom_getformat((long)in.size(), in.data(), "c f# z l d s a", &c, &f, &z, (t_atom_long *)nullptr, &d, &s,
                             &a),
              0);
    // A char keeps the low eight bits of the long: 300 is 256 + 44, so 44 is stored.
    EXPECT_EQ(c, (char)(300 & 0xff));
    EXPECT_EQ(f, 2.5f);
    EXPECT_STREQ(z, "name");
    // The double receives 1.5 and not 4, which shows that the null pointer before it used up the
    // atom 4.
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(s, gensym("seven"));
    EXPECT_TRUE(same(a, L(1)));

    // Arrays take at most the atoms left; the format stops with the atoms.
    t_atom_long longs[4] = {0, 0, 0, -9};
    const char *texts[2] = {nullptr, nullptr};
    // Four atoms are left from index 5. Z takes one, X asks for four but gets the remaining three,
    // and l has nothing to read. The -9 and the 0 set beforehand therefore stay as they were.
    EXPECT_EQ(atom_getformat(4, in.data() + 5, "Z X l", 1, texts, 4, longs, &l), 0);
    EXPECT_STREQ(texts[0], "seven");
    EXPECT_EQ(longs[0], 1);
    EXPECT_EQ(longs[2], 3);
    EXPECT_EQ(longs[3], -9);
    EXPECT_EQ(l, 0);

    // Two integer letters over three atoms: the third is ignored.
    t_atom_long x = 0, y = 0;
    EXPECT_EQ(atom_getformat(3, in.data() + 6, "ll", &x, &y), 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(cap.texts().empty());

    // A non-symbol read as text is the empty text; 'L' warns.
    EXPECT_EQ(atom_getformat(2, in.data(), "zL", &z, 1, longs), 0);
    EXPECT_STREQ(z, "");
    // The second atom is the float 2.5, which loses its fraction when read as an integer.
    EXPECT_EQ(longs[0], 2);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"atom_getformat: warning! 'L' is ambiguous!"});
}

TEST(AtomText, ValuesOfObjectsAndAttributes)
{
    auto *t = static_cast<Textual *>(object_alloc(textualClass()));
    obextest::Thing *thing = obextest::newThing();
    obextest::Attr *attr = obextest::newAttr("level");
    ASSERT_EQ(object_addattr(thing, &attr->ob), 0);
    thing->value = -3;

    long ac = 0;
    t_atom *av = nullptr;
    // With no array supplied, the object's own getvalueof method allocates the two atoms, and the
    // test frees them as the caller.
    ASSERT_EQ(atom_setobjval(&ac, &av, &t->ob), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(av[1].a_w.w_sym, gensym("seven"));
    sysmem_freeptr(av);

    ac = 0;
    av = nullptr;
    // Reads the named attribute of the object, which reflects its value field, as a single atom.
    ASSERT_EQ(atom_setattrval(&ac, &av, gensym("level"), &thing->ob), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].a_w.w_long, -3);
    sysmem_freeptr(av);
    // An attribute the object does not have gives -1, while the @ letter of atom_setformat merely
    // adds nothing.
    EXPECT_EQ(atom_setattrval(&ac, &av, gensym("nothing"), &thing->ob), -1);

    // Message buffers: nothing to read gives count 0.
    ac = 7;
    av = nullptr;
    EXPECT_EQ(atom_setbinbuf(&ac, &av, nullptr), 0);
    // The count was 7 before the call, so 0 shows that it is written even when there is no buffer.
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(atom_setbinbuf(nullptr, &av, nullptr), 0);

    object_free(t);
    object_free(thing);
}

} // namespace KIV_TEST_UNIT
