// Typed method calls built from plain values, arrays, text, formats and
// other objects' values: by message, directly, and to create objects.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// What record got in its latest call. The atoms are copied, so they can be read after the caller's
// array is gone. The call count shows a message delivered twice.
struct Seen {
    int calls = 0;
    void *x = nullptr;
    symbol *s = nullptr;
    std::vector<t_atom> atoms;
};
Seen g_seen;

// Answers through two channels with different values: 7 as the return value and the atom count in
// rv. A caller that mixes them up is noticed unless it sends exactly seven atoms.
t_atom_long record(void *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    g_seen.calls++;
    g_seen.x = x;
    g_seen.s = s;
    g_seen.atoms.assign(av, av + ac);
    if (rv)
        atom_setlong(rv, ac);
    return 7;
}

// A value source: its value is the longs 3 and 4.
t_atom_long source_getvalueof(void *, long *ac, t_atom **av)
{
    // Without a buffer from the caller, one for two atoms is allocated and handed over through av.
    // A buffer that is passed in must have room for two atoms, and its count is left as it came.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
        *ac = 2;
    }
    atom_setlong(*av, 3);
    atom_setlong(*av + 1, 4);
    return 0;
}

// The arguments of the latest made_new call, kept apart from g_seen because they arrive while an
// object is being created.
std::vector<t_atom> g_newargs;
// Set in SetUpTestSuite before any object of the class is created, since made_new needs it to
// allocate.
t_class *g_made = nullptr;
void *made_new(symbol *, long ac, t_atom *av)
{
    g_newargs.assign(av, av + ac);
    return object_alloc(g_made);
}

// Each test gets a fresh receiver x and value source src, while the three classes are registered
// once and shared by the suite.
struct TypedMethod : ::testing::Test {
    t_object *x = nullptr;
    t_object *src = nullptr;
    symbol *rec = gensym("rec");
    t_atom rv{};

    // Runs once before the first test of the suite. obex_init comes first because the class calls
    // below build on it.
    static void SetUpTestSuite()
    {
        obex_init();
        t_class *c = class_new("legacytest_typed", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        // With A_GIMMEBACK the method takes the result atom as its fifth parameter, which is how
        // record can fill rv.
        class_addmethod(c, as_method(record), "rec", A_GIMMEBACK, 0);
        class_register(CLASS_NOBOX, c);
        t_class *s = class_new("legacytest_valuesource", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        // A_CANT marks a method whose arguments can't be typed as atoms. This one takes pointers
        // to a count and to an atom array.
        class_addmethod(s, as_method(source_getvalueof), "getvalueof", A_CANT, 0);
        class_register(CLASS_NOBOX, s);
        g_made = class_new("legacytest_typedmade", as_method(made_new), nullptr, sizeof(t_object), nullptr,
                           A_GIMME, 0);
        class_register(CLASS_NOBOX, g_made);
    }
    void SetUp() override
    {
        x = static_cast<t_object *>(object_alloc(class_findbyname(CLASS_NOBOX, gensym("legacytest_typed"))));
        src = static_cast<t_object *>(
            object_alloc(class_findbyname(CLASS_NOBOX, gensym("legacytest_valuesource"))));
        // Both pointers are needed by nearly every call in the tests, so a failed allocation ends
        // the test here.
        ASSERT_NE(x, nullptr);
        ASSERT_NE(src, nullptr);
        g_seen = Seen{};
    }
    void TearDown() override
    {
        object_free(x);
        object_free(src);
    }
};

// Writes atoms as one line for comparison. Floats get an f and six decimals, so the long 3 ("3")
// and the float 3 ("f3.000000") differ. Objects appear as "obj", since their address changes from
// run to run.
std::string text_of(const std::vector<t_atom> &atoms)
{
    std::string out;
    for (const t_atom &a : atoms) {
        if (!out.empty())
            out += ' ';
        switch (a.a_type) {
        case A_LONG:
            out += std::to_string(a.a_w.w_long);
            break;
        case A_FLOAT:
            out += "f" + std::to_string(a.a_w.w_float);
            break;
        case A_SYM:
            out += a.a_w.w_sym->name;
            break;
        case A_OBJ:
            out += "obj";
            break;
        default:
            out += "?";
        }
    }
    return out;
}

// Runs each typed call twice, through message lookup on x and straight into record, and expects
// the same atoms, object, selector and results both ways.
TEST_F(TypedMethod, SingleValuesAndTextsByMessageAndDirectly)
{
    struct Case {
        const char *what;
        std::function<t_atom_long(method)> direct; // null fn: by message
        std::string atoms;
    };
    t_object *o = src;
    symbol *s = rec;
    t_atom *r = &rv;
    // The fractions used here are exact in binary, so widening a float to a double does not change
    // the printed text.
    const std::vector<double> d = {0.5, -1.0};
    const std::vector<float> f = {1.5f};
    const std::vector<unsigned char> ch = {0, 200, 255};
    // 200 and 255 lie above the signed char range. Read as signed bytes they would arrive as -56
    // and -1.
    const std::vector<t_atom_long> l = {1, -2};
    symbol *syms[] = {gensym("a"), gensym("b")};
    void *objs[] = {o};
    // Takes both variants as lambdas so that just the chosen one runs: a null fn sends the
    // message, any other fn is called directly. Running both would bring g_seen.calls to 2.
    auto pick = [&](method fn, auto bymsg, auto direct) -> t_atom_long {
        return fn ? direct(fn) : bymsg();
    };
    // The lambdas capture the locals above by reference, so the table must not outlive this test
    // body. The expected text is the same for both ways of calling.
    const std::vector<Case> cases = {
        {"long", [&](method fn) { return pick(fn, [&] { return (t_atom_long)object_method_long(x, s, -5, r); },
                                              [&](method m) { return call_method_long(m, x, s, -5, r); }); },
         "-5"},
        {"char", [&](method fn) { return pick(fn, [&] { return (t_atom_long)object_method_char(x, s, 200, r); },
                                              [&](method m) { return call_method_char(m, x, s, 200, r); }); },
         "200"},
        {"float", [&](method fn) { return pick(fn, [&] { return (t_atom_long)object_method_float(x, s, 1.5f, r); },
                                               [&](method m) { return call_method_float(m, x, s, 1.5f, r); }); },
         "f1.500000"},
        {"double", [&](method fn) { return pick(fn, [&] { return (t_atom_long)object_method_double(x, s, 0.25, r); },
                                                [&](method m) { return call_method_double(m, x, s, 0.25, r); }); },
         "f0.250000"},
        {"sym", [&](method fn) { return pick(fn, [&] { return (t_atom_long)object_method_sym(x, s, syms[0], r); },
                                             [&](method m) { return call_method_sym(m, x, s, syms[0], r); }); },
         "a"},
        {"obj", [&](method fn) { return pick(fn, [&] { return (t_atom_long)object_method_obj(x, s, o, r); },
                                             [&](method m) { return call_method_obj(m, x, s, o, r); }); },
         "obj"},
        {"long array", [&](method fn) {
             return pick(fn, [&] { return (t_atom_long)object_method_long_array(x, s, 2, l.data(), r); },
                         [&](method m) { return call_method_long_array(m, x, s, 2, l.data(), r); }); },
         "1 -2"},
        {"char array", [&](method fn) {
             return pick(fn, [&] { return (t_atom_long)object_method_char_array(x, s, 3, ch.data(), r); },
                         [&](method m) { return call_method_char_array(m, x, s, 3, ch.data(), r); }); },
         "0 200 255"},
        {"float array", [&](method fn) {
             return pick(fn, [&] { return (t_atom_long)object_method_float_array(x, s, 1, f.data(), r); },
                         [&](method m) { return call_method_float_array(m, x, s, 1, f.data(), r); }); },
         "f1.500000"},
        {"double array", [&](method fn) {
             return pick(fn, [&] { return (t_atom_long)object_method_double_array(x, s, 2, d.data(), r); },
                         [&](method m) { return call_method_double_array(m, x, s, 2, d.data(), r); }); },
         "f0.500000 f-1.000000"},
        {"sym array", [&](method fn) {
             return pick(fn, [&] { return (t_atom_long)object_method_sym_array(x, s, 2, syms, r); },
                         [&](method m) { return call_method_sym_array(m, x, s, 2, syms, r); }); },
         "a b"},
        {"obj array", [&](method fn) {
             return pick(fn, [&] { return (t_atom_long)object_method_obj_array(x, s, 1, objs, r); },
                         [&](method m) { return call_method_obj_array(m, x, s, 1, objs, r); }); },
         "obj"},
        {"parse", [&](method fn) {
             // The text is split at the spaces and each piece gets its own type: foo becomes a
             // symbol, 1 a long and 2.5 a float.
             return pick(fn, [&] { return (t_atom_long)object_method_parse(x, s, "foo 1 2.5", r); },
                         [&](method m) { return call_method_parse(m, x, s, "foo 1 2.5", r); }); },
         "foo 1 f2.500000"},
        {"format", [&](method fn) {
             // The result atom comes before the format because the variable arguments have to be
             // last. In "sl d", s takes the symbol b, l takes 3, the space takes nothing and d
             // takes 0.5.
             return pick(fn, [&] { return (t_atom_long)object_method_format(x, s, r, "sl d", syms[1], 3, 0.5); },
                         [&](method m) { return call_method_format(m, x, s, r, "sl d", syms[1], 3, 0.5); }); },
         "b 3 f0.500000"},
        {"objval", [&](method fn) {
             // Here o is not sent as an object. Its getvalueof method is asked for its value, and
             // the longs 3 and 4 it delivers become the arguments.
             return pick(fn, [&] { return (t_atom_long)object_method_objval(x, s, o, r); },
                         [&](method m) { return call_method_objval(m, x, s, o, r); }); },
         "3 4"},
    };
    for (const Case &k : cases) {
        for (bool direct : {false, true}) {
            // Cleared before each of the two ways, so that a call count of 1 belongs to this call
            // alone.
            g_seen = Seen{};
            // No atom count is negative, so a leftover -1 shows that the method never received rv.
            atom_setlong(&rv, -1);
            t_atom_long result = k.direct(direct ? as_method(record) : nullptr);
            EXPECT_EQ(g_seen.calls, 1) << k.what << (direct ? " direct" : "");
            EXPECT_EQ(text_of(g_seen.atoms), k.atoms) << k.what << (direct ? " direct" : "");
            EXPECT_EQ(g_seen.x, x);
            EXPECT_EQ(g_seen.s, rec);
            // The method's result comes back unchanged; the result atom is the method's.
            EXPECT_EQ(result, 7) << k.what;
            // record stores the number of atoms it got, so the "format" case leaves 3 here and
            // "long" leaves 1.
            EXPECT_EQ(atom_getlong(&rv), (t_atom_long)g_seen.atoms.size()) << k.what;
        }
    }
}

// Sends arrays at, just above and far above 2048 elements, by message and directly, and expects
// one call that carries all of them rather than several partial ones.
TEST_F(TypedMethod, LargeArraysAreSentWhole)
{
    for (long n : {2048L, 2049L, 3000L}) {
        std::vector<t_atom_long> vals(n);
        // The values grow with the index, so the last one tells whether the end of the array
        // arrived. For n = 3000 it is 2999 * 3 = 8997.
        for (long i = 0; i < n; i++)
            vals[i] = i * 3;
        g_seen = Seen{};
        object_method_long_array(x, rec, n, vals.data(), &rv);
        // Has to stop the test on a mismatch, since back() on an empty vector is undefined.
        ASSERT_EQ((long)g_seen.atoms.size(), n);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.atoms.back().a_w.w_long, (n - 1) * 3);
        std::vector<double> dv(n, 0.5);
        g_seen = Seen{};
        EXPECT_EQ(call_method_double_array(as_method(record), x, rec, n, dv.data(), &rv), 7);
        ASSERT_EQ((long)g_seen.atoms.size(), n);
        EXPECT_EQ(g_seen.atoms[n - 1].a_type, A_FLOAT);
    }
}

// The direct calls answer -2 for a null function, which can't be confused with the 7 that record
// returns.
TEST_F(TypedMethod, NullFunctionCallsNothingAndAnswersMinusTwo)
{
    const t_atom_long l[] = {1, 2};
    // Everything but the function is valid in these calls, including arrays, text and a real value
    // source, so the -2 can come from nothing else.
    const std::vector<std::function<t_atom_long()>> calls = {
        [&] { return call_method_typed(nullptr, x, rec, 0, nullptr, &rv); },
        [&] { return call_method_long(nullptr, x, rec, 1, &rv); },
        [&] { return call_method_long_array(nullptr, x, rec, 2, l, &rv); },
        [&] { return call_method_parse(nullptr, x, rec, "a b c", &rv); },
        [&] { return call_method_format(nullptr, x, rec, &rv, "ll", 1, 2); },
        [&] { return call_method_objval(nullptr, x, rec, src, &rv); },
    };
    for (const auto &c : calls)
        EXPECT_EQ(c(), -2);
    // SetUp cleared g_seen, so this also shows that no call fell back to sending the rec message
    // to x.
    EXPECT_EQ(g_seen.calls, 0);
}

// Atoms that are ready made need no conversion: a symbol and a long arrive in the same order and
// with their types kept.
TEST_F(TypedMethod, CallMethodTypedPassesAtomsThrough)
{
    t_atom a[2];
    atom_setsym(a, gensym("q"));
    atom_setlong(a + 1, 9);
    EXPECT_EQ(call_method_typed(as_method(record), x, rec, 2, a, &rv), 7);
    EXPECT_EQ(text_of(g_seen.atoms), "q 9");
}

// Covers the three ways to build creation arguments: parsed text, a format with values, and the
// value of another object. made_new records what reaches the constructor.
TEST_F(TypedMethod, ObjectsAreCreatedFromTextFormatsAndValues)
{
    struct Case {
        const char *what;
        std::function<void *()> make;
        std::string args;
    };
    symbol *ns = CLASS_NOBOX, *name = gensym("legacytest_typedmade");
    // Empty text has to create the object with no arguments at all, not with one empty symbol. In
    // the format case l takes 5 and s takes y.
    const std::vector<Case> cases = {
        {"parse", [&] { return object_new_parse(ns, name, "x 1"); }, "x 1"},
        {"empty parse", [&] { return object_new_parse(ns, name, ""); }, ""},
        {"format", [&] { return object_new_format(ns, name, "ls", 5, gensym("y")); }, "5 y"},
        {"objval", [&] { return object_new_objval(ns, name, src); }, "3 4"},
    };
    for (const Case &k : cases) {
        // Three atoms are put in place first. If the constructor did not run, they would stay and
        // the text would not match, which matters most for the empty case.
        g_newargs.assign(3, t_atom{});
        void *made = k.make();
        // Ends the test on null, because the object's class is read and the object freed just
        // below.
        ASSERT_NE(made, nullptr) << k.what;
        EXPECT_EQ(object_class(made), g_made);
        EXPECT_EQ(text_of(g_newargs), k.args) << k.what;
        object_free(made);
    }
    // A class name that was not registered yields null instead of an object.
    EXPECT_EQ(object_new_parse(ns, gensym("legacytest_typednosuch"), "1"), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
