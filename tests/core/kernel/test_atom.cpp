/*
 * Checks how atoms are converted, compared, printed, parsed, allocated and filled in from argument
 * lists. Many of the tests walk a table of inputs and expected results, and add the input or the
 * case index to the failure message. The atoms come from the short makers in atommake, and symbols
 * are compared by pointer because gensym gives one symbol per name. Buffers and arrays are often
 * filled with a marker value first, so that a write past the limit, or a missing write, shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/atom_makers.h"
#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace atommake;

namespace {

// Only fills the constructor slot of class_new; objectOfClass allocates directly and never runs
// it.
void *newNothing(void *, ...) { return nullptr; }

// An instance of a (never registered) class of the given name.
t_object *objectOfClass(const char *name)
{
    obex_init();
    t_class *c = class_new(name, newNothing, nullptr, sizeof(t_object), nullptr, 0, 0);
    // The caller owns both the object and its class, and must free the object first.
    return c ? (t_object *)object_alloc(c) : nullptr;
}

} // namespace

TEST(Atom, SettersRefuseNullAndGettersHandleEveryType)
{
    EXPECT_EQ(atom_setlong(nullptr, 1), KERNEL_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setfloat(nullptr, 1), KERNEL_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setsym(nullptr, nullptr), KERNEL_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setobj(nullptr, nullptr), KERNEL_ERR_INVALID_PTR);

    t_atom l = L(-7), f = F(-3.9), s = S("foo"), semi = T(A_SEMI);
    EXPECT_EQ(atom_getlong(&l), -7);
    // Truncation goes toward zero: -3.9 gives -3, not -4.
    EXPECT_EQ(atom_getlong(&f), -3);
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_getfloat(&l), -7.0);
    EXPECT_EQ(atom_getsym(&s), gensym("foo"));
    EXPECT_EQ(atom_getsym(&l), gensym(""));
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));
    EXPECT_EQ(atom_getobj(&s), nullptr);
    EXPECT_EQ(atom_gettype(nullptr), A_NOTHING);
    EXPECT_EQ(atom_gettype(&semi), A_SEMI);
    EXPECT_EQ(atom_toint(&f), -3);
    EXPECT_EQ(atom_toint(&s), 0);
    EXPECT_EQ(atom_tofloat(&l), -7.0);

    // NaN and floats beyond the 64-bit range give the lowest 64-bit integer,
    // as every other float-to-integer conversion does; the edges truncate.
    const struct {
        double f;
        t_atom_long expect;
    } edges[] = {
        {1e300, INT64_MIN},
        {-1e300, INT64_MIN},
        {std::nan(""), INT64_MIN},
        {HUGE_VAL, INT64_MIN},
        {9223372036854775808.0, INT64_MIN},
        {-9223372036854775808.0, INT64_MIN},
        {9223372036854774784.0, 9223372036854774784LL},
        {-0.99, 0},
    };
    // Doubles just below 2^63 are 1024 apart, so 9223372036854774784 is the largest that still
    // fits and 9223372036854775808 is the first that doesn't. -2^63 fits exactly, so its result is
    // a true conversion that happens to equal the out-of-range value.
    for (const auto &e : edges) {
        t_atom a = F(e.f);
        EXPECT_EQ(atom_getlong(&a), e.expect) << e.f;
        EXPECT_EQ(atom_toint(&a), e.expect) << e.f;
    }
    t_atom huge = F(1e300), nan = F(std::nan("")), minusHuge = F(-1e300);
    EXPECT_EQ(atom_getcharfix(&huge), 255);
    EXPECT_EQ(atom_getcharfix(&nan), 0);
    EXPECT_EQ(atom_getcharfix(&minusHuge), 0);
}

// A symbol is read from its leading number, so "-12abc" gives -12 without a warning. Only text
// with no number at the start gives 0 and a warning.
TEST(Atom, NumbersReadFromSymbols)
{
    struct Case {
        const char *text;
        t_atom_long asLong;
        bool warns;
    } cases[] = {{"3.9", 3, false}, {"-12abc", -12, false}, {"  42", 42, false}, {"abc", 0, true}, {"", 0, true}};
    for (const auto &c : cases) {
        // A new capture for each case keeps the warnings of earlier rows out of the count.
        kivtest::PostCapture cap;
        t_atom a = S(c.text);
        EXPECT_EQ(atom_getlong(&a), c.asLong) << c.text;
        if (c.warns) {
            ASSERT_EQ(cap.lines().size(), 1u) << c.text;
            EXPECT_EQ(cap.lines()[0].kind, POSTKIND_WARNING);
            EXPECT_EQ(cap.lines()[0].text, std::string(c.text) + ": bad number");
        } else {
            EXPECT_TRUE(cap.lines().empty()) << c.text;
        }
    }
    kivtest::PostCapture cap;
    t_atom tenth = S("0.1"), bad = S("x1");
    // The value read from a symbol passes through single precision, so it equals 0.1f widened to
    // double and not the double 0.1.
    EXPECT_EQ(atom_getfloat(&tenth), (double)0.1f);
    EXPECT_EQ(atom_getfloat(&bad), 0.0);
    // The list holds one entry, which also shows that reading "0.1" posted nothing.
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"x1: bad number"});
}

// Floats are scaled by 255 and truncated, so 0.5 becomes 127.5 and then 127, while 2.0 becomes 510
// and is clamped to 255. Integers are clamped without scaling, and a symbol gives 0 even if its
// text is a number.
TEST(Atom, CharFixClamps)
{
    struct Case {
        t_atom a;
        long expect;
    } cases[] = {{F(0.5), 127}, {F(2.0), 255}, {L(-5), 0}, {L(300), 255}, {L(17), 17}, {S("9"), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(atom_getcharfix(&c.a), c.expect);
    EXPECT_EQ(atom_getcharfix(nullptr), 0);
}

// An integer equals a float that lies slightly further from zero: 2 matches 2.0005 and -2 matches
// -2.0005. The tolerance is one-sided, so 2.9995 matches neither 2 nor 3. Since atom_getlong turns
// 1e300 and NaN into INT64_MIN, comparing converted values alone would make those rows equal.
// Separators hold no value to compare, so two semicolons are not equal.
TEST(Atom, Equality)
{
    struct Case {
        t_atom a, b;
        long equal;
    } cases[] = {
        {L(2), F(2.0005), 1},  {F(2.0005), L(2), 1}, {L(-2), F(-2.0005), 1}, {L(2), F(2.5), 0},
        {L(2), F(2.9995), 0},  {L(3), F(2.9995), 0}, {F(2.0), F(2.0), 1},    {F(std::nan("")), F(std::nan("")), 0},
        {S("a"), S("a"), 1},   {S("a"), S("b"), 0},  {L(5), L(5), 1},        {L(5), S("5"), 0},
        {T(A_SEMI), T(A_SEMI), 0},
        // A float beyond the range equals no integer, not even the lowest.
        {L(INT64_MIN), F(1e300), 0}, {F(std::nan("")), L(INT64_MIN), 0}, {L(INT64_MIN), F(-9223372036854775808.0), 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(atom_equal(&cases[i].a, &cases[i].b), cases[i].equal) << "case " << i;
}

TEST(Atom, ClassPredicatesAndObjectTexts)
{
    // The predicates go by the class name, so bare, unregistered classes with the right names are
    // enough here.
    t_object *str = objectOfClass("string");
    t_object *arr = objectOfClass("atomarray");
    t_object *dict = objectOfClass("dictionary");
    t_object *other = objectOfClass("atomtestthing");
    ASSERT_TRUE(str && arr && dict && other);
    // The atom made from a null object still has the object type; the predicates must answer 0 for
    // it, and its text is "NULL".
    t_atom as = O(str), aa = O(arr), ad = O(dict), ao = O(other), an = O(nullptr), foo = S("atomtestthing");
    EXPECT_EQ(atomisstring(&as), 1);
    EXPECT_EQ(atomisstring(&aa), 0);
    EXPECT_EQ(atomisstring(&an), 0);
    EXPECT_EQ(atomisatomarray(&aa), 1);
    EXPECT_EQ(atomisdictionary(&ad), 1);
    EXPECT_EQ(atomisdictionary(&ao), 0);
    EXPECT_EQ(atomisstring(nullptr), 0);
    EXPECT_EQ(atom_getobj(&ao), other);
    EXPECT_EQ(atom_equal(&foo, &as), 0);
    EXPECT_STREQ(atom_string(&ao), "atomtestthing");
    EXPECT_STREQ(atom_string(&an), "NULL");
    char buf[64] = "";
    appendatom(&ao, buf, sizeof buf);
    // appendatom puts a space after the text, ready for the next atom.
    EXPECT_STREQ(buf, "atomtestthing ");
    for (t_object *o : {str, arr, dict, other}) {
        // The class must be fetched before object_free, as the object can't be asked for it
        // afterwards.
        t_class *c = object_class(o); // never registered: nobody else frees it
        object_free(o);
        class_free(c);
    }
}

TEST(Atom, ArgumentHelpersKeepTheDefault)
{
    t_atom av[2] = {L(4), F(2.5)};
    t_atom_long l = 99;
    // Valid indexes for two atoms are 0 and 1. Index 2, index -1 and an empty list all fail and
    // leave the 99 in place, so a caller can preload its default and ignore the error.
    EXPECT_EQ(atom_arg_getlong(&l, 2, 2, av), KERNEL_ERR_GENERIC);
    EXPECT_EQ(l, 99);
    EXPECT_EQ(atom_arg_getlong(&l, -1, 2, av), KERNEL_ERR_GENERIC);
    EXPECT_EQ(atom_arg_getlong(&l, 0, 0, av), KERNEL_ERR_GENERIC);
    // A successful read does convert: 2.5 arrives as the integer 2.
    EXPECT_EQ(atom_arg_getlong(&l, 1, 2, av), KERNEL_ERR_NONE);
    EXPECT_EQ(l, 2);
    float f = 0;
    double d = 0;
    t_symbol *s = gensym("default");
    EXPECT_EQ(atom_arg_getfloat(&f, 1, 2, av), KERNEL_ERR_NONE);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(atom_arg_getdouble(&d, 0, 2, av), KERNEL_ERR_NONE);
    EXPECT_EQ(d, 4.0);
    // The count says two atoms but the array is null, which must fail without touching the
    // default.
    EXPECT_EQ(atom_arg_getsym(&s, 0, 2, nullptr), KERNEL_ERR_GENERIC);
    EXPECT_EQ(s, gensym("default"));
}

TEST(Atom, AllocationFollowsTheCountAndPointerConvention)
{
    // Caller's array.
    t_atom local[4];
    t_atom *av = local;
    long ac = 4;
    // Neither 0 nor 1, so the checks below prove that the flag was written.
    char alloc = 9;
    EXPECT_EQ(atom_alloc(&ac, &av, &alloc), KERNEL_ERR_NONE);
    EXPECT_EQ(alloc, 0);
    EXPECT_EQ(av, local);
    // Five atoms don't fit in the caller's four, so the call fails and leaves the count alone.
    // Asking for three succeeds and lowers the count to three.
    EXPECT_EQ(atom_alloc_array(5, &ac, &av, &alloc), KERNEL_ERR_GENERIC);
    EXPECT_EQ(ac, 4);
    EXPECT_EQ(atom_alloc_array(3, &ac, &av, &alloc), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 3);

    // Allocated blocks.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_alloc(&ac, &av, &alloc), KERNEL_ERR_NONE);
    EXPECT_EQ(alloc, 1);
    EXPECT_EQ(ac, 1);
    ASSERT_NE(av, nullptr);
    sysmem_freeptr(av);
    // Both must be reset, or the old count and the freed pointer would be taken for a caller's
    // array.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_alloc_array(6, &ac, &av, &alloc), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 6);
    EXPECT_GE(sysmem_ptrsize(av), 6 * sizeof(t_atom));
    sysmem_freeptr(av);

    t_atom src[3] = {L(1), L(2), L(3)};
    EXPECT_EQ(copyatoms(3, src, nullptr, &av), KERNEL_ERR_GENERIC);
    // Three atoms go into room for two: the copy is cut short, yet this counts as success, unlike
    // the oversized request to atom_alloc_array above. The caller has to look at the count.
    ac = 2;
    av = local;
    EXPECT_EQ(copyatoms(3, src, &ac, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(local[1].a_w.w_long, 2);
    ac = 0;
    av = nullptr;
    EXPECT_EQ(copyatoms(3, src, &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[2].a_w.w_long, 3);
    sysmem_freeptr(av);

    EXPECT_EQ(atom_dynamic_start(local, 4, 4), local);
    // Five atoms don't fit in the local four, so a separate block is returned; writing index 4
    // uses its fifth place.
    t_atom *big = atom_dynamic_start(local, 4, 5);
    ASSERT_NE(big, local);
    big[4] = L(1);
    // The end call takes both pointers because a difference between them is what tells it to free
    // the block.
    atom_dynamic_end(local, big);
    atom_dynamic_end(local, local); // never frees the local array
}

TEST(Atom, TypedArraysWriteNoMoreThanTheSmallerCount)
{
    t_atom atoms[4];
    for (auto &a : atoms)
        a = S("untouched");
    const t_atom_long vals[3] = {10, 20, 30};
    // The error means that the source is longer than the destination: three values for two atoms.
    // The first two are still written. Fewer values than atoms, as in the float case below, is a
    // success.
    EXPECT_EQ(atom_setlong_array(2, atoms, 3, vals), KERNEL_ERR_GENERIC);
    EXPECT_EQ(atoms[1].a_w.w_long, 20);
    EXPECT_EQ(atoms[2].a_type, A_SYM);

    t_atom_long out[3] = {0, 0, -1};
    // The third output keeps its -1, since only two places were offered.
    EXPECT_EQ(atom_getlong_array(3, atoms, 2, out), KERNEL_ERR_GENERIC);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], -1);

    EXPECT_EQ(atom_setlong_array(0, atoms, 3, vals), KERNEL_ERR_GENERIC); // computed though nothing written
    EXPECT_EQ(atom_setlong_array(3, nullptr, 2, vals), KERNEL_ERR_NONE);

    t_atom bytes[2] = {L(0x1FF), F(2.7)};
    unsigned char c[2];
    // Floats are truncated here, so 2.7 gives 2; atom_getcharfix would scale it and clamp to 255.
    EXPECT_EQ(atom_getchar_array(2, bytes, 2, c), KERNEL_ERR_NONE);
    EXPECT_EQ(c[0], 0xFF);
    EXPECT_EQ(c[1], 2);

    // Both values are exact in single and double precision, so the test can compare them without a
    // tolerance.
    const float fl[2] = {0.5f, 1.25f};
    EXPECT_EQ(atom_setfloat_array(4, atoms, 2, fl), KERNEL_ERR_NONE);
    EXPECT_EQ(atoms[1].a_type, A_FLOAT);
    EXPECT_EQ(atoms[1].a_w.w_float, 1.25);

    t_symbol *syms[2];
    t_atom sa[2] = {S("x"), L(1)};
    EXPECT_EQ(atom_getsym_array(2, sa, 2, syms), KERNEL_ERR_NONE);
    EXPECT_EQ(syms[0], gensym("x"));
    EXPECT_EQ(syms[1], gensym(""));
}

TEST(Atom, ShortTexts)
{
    struct Case {
        t_atom a;
        const char *text;
    } cases[] = {{T(A_NOTHING), "(end)"}, {L(-5), "-5"},       {F(0.5), "0.50"},   {S("foo"), "foo"},
                 {T(A_SEMI), ";"},         {T(A_COMMA), ","},   {T(A_DOLLAR, 3), "$3"}, {DS("1-x"), "$1-x"},
                 {T(99), "?"}};
    // atom_string and attostr must agree on each type, including the unknown type 99, which prints
    // as "?". Floats have two decimals here but six in atomprint.
    for (const auto &c : cases) {
        EXPECT_STREQ(atom_string(&c.a), c.text);
        EXPECT_STREQ(attostr(c.a.a_type, &c.a.a_w), c.text);
    }
    EXPECT_STREQ(atom_string(nullptr), "(end)");

    char buf[32];
    struct PrintCase {
        t_atom a;
        const char *text;
    } prints[] = {{T(A_NOTHING), "None"}, {L(7), "7"}, {F(1.5), "1.500000"}, {S("s"), "s"}, {T(A_SEMI), "keep"}};
    for (const auto &p : prints) {
        // atomprint writes nothing for a semicolon, so the text placed here must survive that
        // case.
        std::strcpy(buf, "keep");
        atomprint(&p.a, buf, sizeof buf);
        EXPECT_STREQ(buf, p.text);
    }
}

TEST(Atom, ShortTextBuffersBelongToTheirThread)
{
    t_atom mine = S("main-thread-text");
    const char *text = atom_string(&mine);
    // The pointer from atom_string refers to a reused buffer. A thousand calls on another thread
    // would overwrite it if it were shared, even as a rotating set of buffers. Joining before the
    // check means the comparison never runs alongside those calls.
    std::thread([] {
        t_atom other = S("other-thread-text");
        for (int i = 0; i < 1000; ++i)
            atom_string(&other);
    }).join();
    EXPECT_STREQ(text, "main-thread-text");
}

TEST(Atom, AtomsToTextIsBounded)
{
    t_atom av[5] = {L(1), F(2.5), S("foo"), T(A_SEMI), T(A_DOLLAR, 2)};
    char buf[64];
    // The text has 14 characters and the result is 15, one more than its length.
    EXPECT_EQ(atoms_totext(buf, 3, av, sizeof buf), 15);
    EXPECT_STREQ(buf, "1 2.500000 foo");
    EXPECT_EQ(atoms_totext(buf, 5, av, sizeof buf), 18); // the semicolon writes nothing
    EXPECT_STREQ(buf, "1 2.500000 foo $2");

    // The four extra bytes lie beyond the size passed in, and the 'Z' in them shows any overrun.
    char small[8 + 4];
    std::memset(small, 'Z', sizeof small);
    // The result is still 15, the same as with the large buffer, so a caller can detect the cut.
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(atoms_totext(small, 3, av, 8), 15);
    EXPECT_STREQ(small, "1 2.500");
    EXPECT_EQ(small[8], 'Z');

    char one[6] = "ab";
    // "abfoo" and its terminator fill all six bytes, so the trailing space is dropped. The next
    // append finds no room and changes nothing.
    appendatom(&av[2], one, sizeof one);
    EXPECT_STREQ(one, "abfoo");
    appendatom(&av[0], one, sizeof one);
    EXPECT_STREQ(one, "abfoo");
}

TEST(Atom, TextToAtomsStopsAtCapacity)
{
    t_atom av[8];
    short ac = -1;
    // Separators end a token without needing a space, and the quotes keep "x y" together as one
    // symbol, which makes seven atoms.
    EXPECT_EQ(text_toatoms("a 12 1.5;$1 \"x y\",", &ac, av, 8), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 7);
    const short types[7] = {A_SYM, A_LONG, A_FLOAT, A_SEMI, A_DOLLAR, A_SYM, A_COMMA};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(av[i].a_type, types[i]) << i;
    EXPECT_EQ(av[1].a_w.w_long, 12);
    EXPECT_EQ(av[5].a_w.w_sym, gensym("x y"));

    t_atom two[3];
    // Lies just past the capacity of two given below, to catch a third write.
    two[2] = S("guard");
    EXPECT_EQ(textToAtoms("1 2 3 4", &ac, two, 2), KERNEL_ERR_GENERIC);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(two[2].a_w.w_sym, gensym("guard"));

    EXPECT_EQ(text_toatoms("   ", &ac, av, 8), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 0);
}

TEST(Atom, ReplaceArguments)
{
    // Argument vectors keep slot 0 for "#0"; "#1" and "$1" read slot 1.
    t_atom s0 = S("slot0"), seven = L(7), half = F(0.5), word = S("w");
    // A lone placeholder takes on the argument with its type, so "#1" becomes the integer 7; with
    // text after it the result is a symbol, such as "7-x". Slot 2 is out of range with two
    // arguments: it becomes 0, or stays as a placeholder if keep is set, written with '#' even
    // when the marker is '$'. The call returns 1 in those cases too, so the result says that a
    // placeholder was recognised, not that an argument was found. A placeholder counts only at the
    // start of the text.
    struct Case {
        t_atom in;
        std::vector<t_atom> args;
        char marker;
        long keep;
        long replaced;
        t_atom out;
    } cases[] = {
        {S("#2"), {s0, seven}, '#', 1, 1, S("#2")},
        {S("#2"), {s0, seven}, '#', 0, 1, L(0)},
        {S("#1"), {s0, seven}, '#', 0, 1, L(7)},
        {S("#0"), {s0, seven}, '#', 0, 1, S("slot0")},
        {S("#1-x"), {s0, seven}, '#', 0, 1, S("7-x")},
        {S("#1-x"), {s0, half}, '#', 0, 1, S("0.50-x")},
        {S("#3-x"), {s0, seven}, '#', 0, 1, S("0-x")},
        {S("#3-x"), {s0, seven}, '#', 1, 1, S("#3-x")},
        {S("$2-y"), {s0, seven}, '$', 1, 1, S("#2-y")},
        {S("#x"), {s0, seven}, '#', 0, 0, S("#x")},
        {S("x#1"), {s0, seven}, '#', 0, 0, S("x#1")},
        {L(5), {s0, seven}, '#', 0, 0, L(5)},
        {T(A_DOLLAR, 1), {s0, seven}, '#', 0, 0, T(A_DOLLAR, 1)},
        {T(A_DOLLAR, 1), {s0, seven}, '$', 0, 1, L(7)},
        {T(A_DOLLAR, 4), {s0, seven}, '$', 1, 1, S("#4")},
        {T(A_DOLLAR, -1), {s0, seven}, '$', 0, 1, L(0)},
        {DS("1-z"), {s0, word}, '$', 0, 1, S("w-z")},
        {DS("3-z"), {s0, word}, '$', 0, 1, S("0-z")},
        {DS("3-z"), {s0, word}, '$', 1, 1, S("#3-z")},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        auto &c = cases[i];
        t_atom a = c.in;
        EXPECT_EQ(atom_replacearg(&a, (long)c.args.size(), c.args.data(), c.marker, c.keep, 0), c.replaced)
            << "case " << i;
        EXPECT_EQ(a.a_type, c.out.a_type) << "case " << i;
        // Symbols are covered as well, since their pointer shares storage with w_long.
        EXPECT_EQ(a.a_w.w_long, c.out.a_w.w_long) << "case " << i << ": " << atom_string(&a);
    }

    // A long text after the placeholder stays within the text limit.
    std::string longText = "#1" + std::string(40000, 'q');
    t_atom a = S(longText.c_str());
    // The temporary vector lives until the end of the full expression, so its data stays valid
    // during the call.
    EXPECT_EQ(atom_replacearg(&a, 2, std::vector<t_atom>{s0, seven}.data(), '#', 0, 0), 1);
    EXPECT_LE(std::strlen(a.a_w.w_sym->name), 32767u);
    // The lower bound shows that the long tail was cut and not dropped.
    EXPECT_GT(std::strlen(a.a_w.w_sym->name), 32000u);
    EXPECT_EQ(a.a_w.w_sym->name[0], '7');
}

} // namespace KIV_TEST_UNIT
