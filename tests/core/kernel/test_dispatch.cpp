// Message dispatch: typed messages with checked and converted arguments,
// calls by name, decorators, the value protocol and message-list evaluation.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kiv/atom.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/objsys_testclass.h"

namespace KIV_TEST_UNIT {

using namespace objtest;

namespace {

// Fixture that hands the tests a new Rec in x and an empty call log. A failed ASSERT_NE in SetUp
// stops the test body from running, so the bodies use x without checking it.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup();
        // The log is shared between tests. Clearing it keeps a check on calls.back() from matching
        // an entry left by an earlier test.
        log().calls.clear();
        x = make();
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { object_free(x); }
    Rec *x = nullptr;
};

// Compares whole strings, so a prefix such as "objtest: " has to be part of the wanted text; a
// substring does not count.
bool contains(const std::vector<std::string> &texts, const std::string &want)
{
    for (auto &t : texts)
        if (t == want)
            return true;
    return false;
}

} // namespace

TEST_F(Dispatch, TypedArgumentsAreCheckedAndConverted)
{
    // One message and its expected outcome. l and f are compared only when called is true, and f
    // only for "foo", so the zeros in the other rows are fillers.
    struct Case {
        const char *sel;
        std::vector<t_atom> args;
        bool called;
        t_atom_long l;
        double f;
        const char *post; // expected console text, or null for none
    };
    // Conversion to long cuts toward zero: 3.7 arrives as 3 and -3.7 as -3, where rounding down
    // would give -4. "foo" needs its first argument but fills a missing second with 0.0. Symbols
    // such as "#1" are accepted and arrive as zero, while "abc" is refused.
    const Case cases[] = {
        {"foo", {L(3)}, true, 3, 0.0, nullptr},
        {"foo", {F(3.7), L(2)}, true, 3, 2.0, nullptr},
        {"foo", {F(-3.7), F(0.5)}, true, -3, 0.5, nullptr},
        {"foo", {S("#1"), S("#2")}, true, 0, 0.0, nullptr},
        {"foo", {}, false, 0, 0, "missing arguments for message \"foo\""},
        {"foo", {S("abc")}, false, 0, 0, "bad arguments for message \"foo\""},
        {"one", {L(1), L(2)}, true, 1, 0, "objtest: extra arguments for message \"one\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sel);
        kivtest::PostCapture cap;
        // 99 appears in no expected value, so a field the method failed to write shows up as a
        // mismatch.
        x->l = 99;
        x->f = 99;
        x->calls = 0;
        // The table is const, so the call gets its own mutable copy of the atoms.
        std::vector<t_atom> args = c.args;
        typedmess(&x->ob, gensym(c.sel), (long)args.size(), args.data());
        EXPECT_EQ(x->calls, c.called ? 1 : 0);
        if (c.called) {
            EXPECT_EQ(x->l, c.l);
            if (std::string(c.sel) == "foo") {
                EXPECT_DOUBLE_EQ(x->f, c.f);
            }
        }
        if (c.post)
            EXPECT_TRUE(contains(cap.texts(), c.post)) << (cap.texts().empty() ? "" : cap.texts()[0]);
        else
            EXPECT_TRUE(cap.texts().empty());
    }
}

TEST_F(Dispatch, ObjectArgumentsResolveThroughSymbols)
{
    Rec *y = make();
    symbol *bound = gensym("dispatch_bound_name");
    symbol *unbound = gensym("dispatch_unbound_name");
    // An object argument is sent as a symbol and looked up through that symbol's thing pointer.
    // One name leads to y; the other is explicitly null to force the failure path.
    bound->thing = &y->ob;
    unbound->thing = nullptr;
    {
        t_atom a = S("dispatch_bound_name");
        typedmess(&x->ob, gensym("obj"), 1, &a);
        EXPECT_EQ(x->o, &y->ob);
    }
    {
        kivtest::PostCapture cap;
        t_atom a = S("dispatch_unbound_name");
        x->calls = 0;
        typedmess(&x->ob, gensym("obj"), 1, &a);
        EXPECT_EQ(x->calls, 0);
        auto t = cap.texts();
        // A failed lookup posts twice, in order: first the name that could not be resolved, then
        // the refusal of the whole message. The method itself is not run.
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0], "dispatch_unbound_name: no such object");
        EXPECT_EQ(t[1], "bad arguments for message \"obj\"");
    }
    // The symbol outlives this test, so its pointer is cleared before y is freed; otherwise the
    // name would still lead to released memory.
    bound->thing = nullptr;
    object_free(y);
}

TEST_F(Dispatch, UnknownSelectorsGoToAnythingOrAreReported)
{
    Rec *any = make("objtestany");
    t_atom a = L(7);
    typedmess(&any->ob, gensym("zork"), 1, &a);
    // The trailing 1 is the argument count, not the value, which was 7.
    EXPECT_EQ(log().calls.back(), "anything zork 1");

    kivtest::PostCapture cap;
    x->calls = 0;
    EXPECT_EQ(typedmess(&x->ob, gensym("zork"), 1, &a), nullptr);
    EXPECT_EQ(x->calls, 0);
    EXPECT_TRUE(contains(cap.texts(), "doesn't understand \"zork\""));
    object_free(any);
}

TEST_F(Dispatch, CorruptReceiversAreRefused)
{
    kivtest::PostCapture cap;
    // A hand-filled header that belongs to no class. The typed call answers null, while both
    // lookups answer nullfn. zgetfn therefore treats a corrupt object differently from a merely
    // missing method, for which it answers null.
    t_object fake = {nullptr, 1234, nullptr, nullptr};
    EXPECT_EQ(typedmess(&fake, gensym("foo"), 0, nullptr), nullptr);
    EXPECT_EQ(getfn(&fake, gensym("foo")), (method)nullfn);
    EXPECT_EQ(zgetfn(&fake, gensym("foo")), (method)nullfn);
    auto t = cap.texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "typedmess: foo: corrupt object");
    EXPECT_EQ(t[1], "getfn (foo): corrupt object");
    EXPECT_EQ(t[2], "zgetfn (foo): corrupt object");
}

TEST_F(Dispatch, LookupFunctionsDifferOnlyInWhatTheyAnswerWhenMissing)
{
    kivtest::PostCapture cap;
    EXPECT_EQ(getfn(&x->ob, gensym("foo")), M(rec_foo));
    // The two silent lookups come first because they share the capture with getfn, whose miss does
    // post. egetfn answers a callable nullfn, zgetfn a null the caller must test for.
    EXPECT_EQ(egetfn(&x->ob, gensym("nope")), (method)nullfn);
    EXPECT_EQ(zgetfn(&x->ob, gensym("nope")), nullptr);
    EXPECT_TRUE(cap.texts().empty());
    EXPECT_EQ(getfn(&x->ob, gensym("nope")), (method)nullfn);
    EXPECT_TRUE(contains(cap.texts(), "doesn't understand \"nope\""));
}

TEST_F(Dispatch, TypedCallsByNameHonourMethodKinds)
{
    t_atom rv;
    t_atom args[] = {L(6)};
    // gimmeback fills the result atom; without one the call is refused.
    EXPECT_EQ(object_method_typed(x, gensym("back"), 1, args, &rv), 0);
    EXPECT_EQ(rv.a_type, A_LONG);
    EXPECT_EQ(rv.a_w.w_long, 36);
    // Reset once for both refusals below: neither the missing result atom nor the cant method may
    // move the counter from 0.
    x->calls = 0;
    EXPECT_EQ(object_method_typed(x, gensym("back"), 1, args, nullptr), -1);
    EXPECT_EQ(x->calls, 0);
    // cant methods are for direct calls only.
    EXPECT_EQ(object_method_typed(x, gensym("cant"), 0, nullptr, &rv), -1);
    EXPECT_EQ(x->calls, 0);
    // Deferred kinds are called like gimme.
    EXPECT_EQ(object_method_typed(x, gensym("deferred"), 1, args, nullptr), 0);
    EXPECT_EQ(log().calls.back(), "defer deferred 1");
    // Typed methods get converted arguments.
    t_atom two[] = {F(4.9), L(5)};
    EXPECT_EQ(object_method_typed(x, gensym("foo"), 2, two, nullptr), 0);
    EXPECT_EQ(x->l, 4);
    EXPECT_DOUBLE_EQ(x->f, 5.0);
}

TEST_F(Dispatch, NullSelectorTakesTheFirstSymbolOrList)
{
    Rec *any = make("objtestany");
    // A list starting with a number is sent whole as "list". When it starts with a symbol, that
    // symbol becomes the selector and is taken off the arguments, so the three atoms in named
    // arrive as gim with 2.
    t_atom nums[] = {L(1), L(2), L(3)};
    EXPECT_EQ(object_method_typed(any, nullptr, 3, nums, nullptr), 0);
    EXPECT_EQ(log().calls.back(), "list 1 2 3");
    t_atom named[] = {S("gim"), L(1), L(2)};
    EXPECT_EQ(object_method_typed(any, nullptr, 3, named, nullptr), 0);
    EXPECT_EQ(log().calls.back(), "gimme gim 2");
    object_free(any);
}

TEST_F(Dispatch, ObjectMethodCallsAndRefusesInvalidCalls)
{
    // The method returns its second argument, so getting 77 back shows that untyped pointers pass
    // through unconverted.
    EXPECT_EQ(object_method(x, gensym("cant"), (void *)1, (void *)77), (void *)77);
    EXPECT_EQ(object_method(x, gensym("nosuch")), nullptr);
    EXPECT_EQ(object_method(x, gensym("classname")), gensym("objtest"));
    // Opened only after the "nosuch" call, so that whatever that call may post cannot disturb the
    // exact count of two below.
    kivtest::PostCapture cap;
    EXPECT_EQ(object_method(x, nullptr), nullptr);
    EXPECT_EQ(object_method(nullptr, gensym("foo")), nullptr);
    auto t = cap.texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "trying to call NULL method");
    EXPECT_EQ(t[1], "method foo called on invalid object");
    EXPECT_EQ(object_method_typed(nullptr, gensym("foo"), 0, nullptr, nullptr), -1);
}

TEST_F(Dispatch, GetvalueofDefaultNamesTheClass)
{
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_getvalueof(x, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(av[0].a_w.w_sym, gensym("object (objtest)"));
    // With a zero count and a null pointer passed in, the atom array is allocated for the caller,
    // who has to release it.
    sysmem_freeptr(av);
    EXPECT_EQ(object_getvalueof(x, nullptr, &av), -2);
    EXPECT_EQ(object_setvalueof(x, 0, nullptr), -2);
}

// ---- decorators ----

namespace {

// The object header comes first so that a Deco pointer can also be used as a t_object pointer.
struct Deco {
    t_object ob;
    void *target;
};

void *deco_decorator(Deco *d, symbol *s) { return d->target; }

// The static initialiser runs once, so repeated calls share one registered class instead of
// registering the name again.
t_class *decoClass()
{
    static t_class *c = [] {
        setup();
        t_class *k = class_new("objtestdeco", nullptr, nullptr, sizeof(Deco), nullptr, 0);
        class_addmethod(k, M(deco_decorator), "decorator", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

} // namespace

TEST_F(Dispatch, DecoratorsForwardAndLoopsAreStopped)
{
    auto *d = static_cast<Deco *>(object_alloc(decoClass()));
    d->target = x;
    // Deco has no "cant" method of its own; the call is passed on to the object its decorator
    // method returns. The two lookups below expose that same resolution, giving x and its
    // function.
    EXPECT_EQ(object_method(d, gensym("cant"), nullptr, (void *)5), (void *)5);
    EXPECT_EQ(object_method_direct_getobject(&d->ob, gensym("cant")), x);
    EXPECT_EQ(object_method_direct_getmethod(&d->ob, gensym("cant")), M(rec_cant));

    // Two decorators naming each other, and one naming itself.
    auto *e = static_cast<Deco *>(object_alloc(decoClass()));
    // Now d leads to e and e back to d, so following targets without a limit would never end. The
    // call gives up with null and one post, as does the self-reference set up next, which makes
    // two posts in total.
    d->target = e;
    e->target = d;
    kivtest::PostCapture cap;
    EXPECT_EQ(object_method(d, gensym("cant")), nullptr);
    e->target = e;
    EXPECT_EQ(object_method(e, gensym("cant")), nullptr);
    EXPECT_EQ(cap.texts().size(), 2u);
    object_free(d);
    object_free(e);
}

// ---- class chains ----

namespace {

struct Chain {
    t_object ob;
    std::string *trail;
};

void *grand_hit(Chain *x) { *x->trail += "G"; return nullptr; }
// Adds its letter before passing the call up, so the trail reads in call order.
// object_super_method gets only the object and the selector, so it has to continue from the class
// whose method is running. Starting from the object's own class, the leaf, would find mid_hit
// again and never reach the top.
void *mid_hit(Chain *x) { *x->trail += "M"; return object_super_method(&x->ob, gensym("hit")); }
void *leaf_hit(Chain *x) { *x->trail += "L"; return object_super_method(&x->ob, gensym("hit")); }
// Restarts the lookup at the object's own class, so the leaf's "hit" runs first and the walk up
// follows: "oLMG".
void *leaf_other(Chain *x) { *x->trail += "o"; return object_this_method(&x->ob, gensym("hit")); }

// Leaves the class unregistered so that the caller can add more methods first, as the test does
// with "other".
t_class *chain(const char *name, method hit, t_class *super)
{
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Chain), nullptr, 0);
    if (super)
        class_subclass(super, c);
    class_addmethod(c, hit, "hit", A_CANT, 0);
    return c;
}

} // namespace

TEST_F(Dispatch, SuperMethodWalksTheWholeChain)
{
    t_class *g = chain("objtestgrand", M(grand_hit), nullptr);
    t_class *m = chain("objtestmid", M(mid_hit), g);
    t_class *l = chain("objtestleaf", M(leaf_hit), m);
    class_addmethod(l, M(leaf_other), "other", A_CANT, 0);
    for (t_class *c : {g, m, l})
        class_register(CLASS_NOBOX, c);
    auto *obj = static_cast<Chain *>(object_alloc(l));
    std::string trail;
    obj->trail = &trail;
    object_method(obj, gensym("hit"));
    EXPECT_EQ(trail, "LMG");
    // The record of running classes must be empty again once the outermost call has returned.
    EXPECT_EQ(object_class_stack_get(&obj->ob), nullptr);
    trail.clear();
    object_method(obj, gensym("other"));
    EXPECT_EQ(trail, "oLMG");
    kivtest::PostCapture cap;
    auto *top = static_cast<Chain *>(object_alloc(g));
    EXPECT_EQ(object_super_method(&top->ob, gensym("hit")), nullptr);
    EXPECT_TRUE(contains(cap.texts(), "object_super_method: no super class or method for hit"));
    object_free(obj);
    object_free(top);
}

// ---- message lists ----

TEST_F(Dispatch, MessageListsReachTheirReceivers)
{
    Rec *recv = make("objtestany");
    Rec *other = make("objtestany");
    gensym("aeval_recv")->thing = &recv->ob;
    gensym("aeval_other")->thing = &other->ob;
    // A comma ends a message but keeps the receiver, so 3 also goes to aeval_recv. A semicolon
    // ends the receiver too, and the next symbol names a new one. The lists give "list 1 2", then
    // 3 and 4 as "int".
    t_atom list[] = {S("aeval_recv"), L(1), L(2), Sep(A_COMMA), L(3), Sep(A_SEMI), S("aeval_other"), L(4)};
    log().calls.clear();
    aeval(8, list, 0, nullptr, nullptr);
    ASSERT_EQ(log().calls.size(), 3u);
    EXPECT_EQ(log().calls[0], "list 1 2");
    EXPECT_EQ(log().calls[1], "int");
    EXPECT_EQ(recv->l, 3);
    EXPECT_EQ(log().calls[2], "int");
    EXPECT_EQ(other->l, 4);

    // $3 with two arguments (argv[0] is never read by a placeholder).
    t_atom args[] = {L(0), L(10), L(20)};
    // The receiver is passed in directly here, so the leading gim is the selector and not an
    // object name. Dollar(1) reads args[1], which is 10. Dollar(3) would need args[3], past the
    // three given; it is reported, yet the message still goes out with two arguments.
    t_atom withDollar[] = {S("gim"), Dollar(1), Dollar(3)};
    kivtest::PostCapture cap;
    log().calls.clear();
    aeval(3, withDollar, 3, args, &recv->ob);
    EXPECT_EQ(log().calls.back(), "gimme gim 2");
    EXPECT_TRUE(contains(cap.texts(), "\"$\" variable out of range (3)"));

    gensym("aeval_recv")->thing = nullptr;
    gensym("aeval_other")->thing = nullptr;
    object_free(recv);
    object_free(other);
}

namespace {

struct OneArg {
    t_object ob;
    std::string got;
};

void *one_none(OneArg *x) { x->got = "none"; return nullptr; }
void *one_float(OneArg *x, double f) { x->got = "float " + std::to_string(f); return nullptr; }
void *one_long(OneArg *x, t_atom_long l) { x->got = "long " + std::to_string(l); return nullptr; }
// The one method here that returns something other than null, which lets the test check that the
// typed call hands the answer back.
void *one_sym(OneArg *x, symbol *s) { x->got = std::string("sym ") + s->name; return x; }

} // namespace

// Methods of no or one declared argument, each kind of atom given, called
// the way the typed call calls them; the answer comes back.
TEST(DispatchOneArgument, ValuesArriveConvertedInTheirRegisters)
{
    setup();
    static t_class *c = [] {
        t_class *k = class_new("dispatch_onearg", nullptr, nullptr, sizeof(OneArg), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(one_none), "none", 0);
        // The cast to method hides the real signature from the compiler, so the type list must
        // match it. A double and an integer are commonly passed in different registers, and a
        // wrong type would make the method read the wrong one.
        class_addmethod(k, reinterpret_cast<method>(one_float), "f", A_FLOAT, 0);
        class_addmethod(k, reinterpret_cast<method>(one_long), "l", A_LONG, 0);
        class_addmethod(k, reinterpret_cast<method>(one_sym), "s", A_SYM, 0);
        class_addmethod(k, reinterpret_cast<method>(one_float), "df", A_DEFFLOAT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *x = static_cast<OneArg *>(object_alloc(c));
    // object_alloc hands out raw memory and runs no C++ constructor, so the string is built in
    // place here and destroyed by hand before object_free.
    new (&x->got) std::string;
    struct Case {
        const char *sel;
        std::vector<t_atom> args;
        std::string want;
    };
    // An empty want means the method must not run. 1LL << 40 does not fit in 32 bits, so it would
    // expose a narrowed long. "df" without arguments gets 0, where "l" without arguments is
    // refused.
    const Case cases[] = {
        {"none", {}, "none"},
        {"f", {F(2.5)}, "float 2.500000"},
        {"f", {L(-7)}, "float -7.000000"},
        {"l", {F(-2.9)}, "long -2"},
        {"l", {L(1LL << 40)}, "long 1099511627776"},
        {"s", {S("abc")}, "sym abc"},
        {"df", {}, "float 0.000000"},
        {"df", {L(3)}, "float 3.000000"},
        {"l", {S("#x")}, "long 0"},
        {"l", {}, ""},                  // missing: not called
        {"f", {S("abc")}, ""},          // bad: not called
        {"none", {L(1)}, "none"},       // extra arguments are dropped
        {"l", {L(4), L(5)}, "long 4"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.sel);
        x->got.clear();
        std::vector<t_atom> args = cs.args;
        void *r = typedmess(&x->ob, gensym(cs.sel), long(args.size()), args.data());
        EXPECT_EQ(x->got, cs.want);
        EXPECT_EQ(r, std::string(cs.sel) == "s" ? static_cast<void *>(x) : nullptr);
    }
    x->got.~basic_string();
    object_free(x);
}

// Method lists of every length up to past the point where the methods table
// takes over: each selector reaches its own method, and an unknown one is
// reported.
namespace {
struct Slot {
    t_object ob;
    long hit;
};
// One separate function per index, so that the stored number tells exactly which method was
// reached.
template <int I>
void *slot_hit(Slot *x)
{
    x->hit = I;
    return nullptr;
}
template <int... I>
constexpr std::array<method, sizeof...(I)> slotMethods(std::integer_sequence<int, I...>)
{
    return {reinterpret_cast<method>(slot_hit<I>)...};
}
} // namespace

TEST(DispatchLookup, EveryEntryOfListsOfEveryLengthIsFound)
{
    setup();
    static const auto methods = slotMethods(std::make_integer_sequence<int, 26>{});
    for (int n = 1; n <= 26; n++) {
        SCOPED_TRACE(n);
        std::string name = "dispatch_len" + std::to_string(n);
        t_class *c = class_new(name.c_str(), nullptr, nullptr, sizeof(Slot), nullptr, 0);
        for (int i = 0; i < n; i++)
            class_addmethod(c, methods[i], ("m" + std::to_string(i)).c_str(), 0);
        class_register(CLASS_NOBOX, c);
        auto *x = static_cast<Slot *>(object_alloc(c));
        for (int i = 0; i < n; i++) {
            // No method stores -1, so a call that reaches nothing cannot pass for slot 0.
            x->hit = -1;
            typedmess(&x->ob, gensym(("m" + std::to_string(i)).c_str()), 0, nullptr);
            EXPECT_EQ(x->hit, i);
            // Checks the class lookup directly as well, since the call above shows only which
            // function ran in the end.
            EXPECT_EQ(class_fastmess(c, gensym(("m" + std::to_string(i)).c_str()))->m_fun, methods[i]);
        }
        kivtest::PostCapture cap;
        x->hit = -1;
        // With n methods the names run from m0 to m(n-1), so "m" plus n is the first unused one:
        // for n = 3 that is m3.
        EXPECT_EQ(typedmess(&x->ob, gensym(("m" + std::to_string(n)).c_str()), 0, nullptr), nullptr);
        EXPECT_EQ(x->hit, -1);
        EXPECT_TRUE(contains(cap.texts(), "doesn't understand \"m" + std::to_string(n) + "\""));
        object_free(x);
    }
}

} // namespace KIV_TEST_UNIT
