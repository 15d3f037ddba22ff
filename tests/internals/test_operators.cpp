// The operator boxes driven through the kernel: results of every operator in
// both number kinds, hot and cold inlets, lists, "set", the division guards,
// creation errors, the class table and the assistance texts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/inout.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/operators.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
// The two ends of the 64-bit range feed the wraparound cases: kMax + 1 is expected to come out as
// kMin, and kMin - 2 as kMax - 1.
constexpr t_atom_long kMin = INT64_MIN;
constexpr t_atom_long kMax = INT64_MAX;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records what reaches it as "i:N" or "f:X" (X printed with %g; NaN as "nan").
struct Rec {
    // The header is the only member, so a Rec and its t_object share one address; the cast in
    // SetUp and the connection to an outlet rely on that.
    t_object ob;
};
// Filled by the first SetUp and kept for the whole process, because the class stays registered
// after a test ends. Only the recorder instance is made anew for each test.
t_class *s_rec = nullptr;
// Shared by every recorder, since the handlers ignore their instance pointer. It has to be emptied
// between cases, or output of an earlier box would count for a later one.
std::vector<std::string> s_got;

void rec_int(Rec *, t_atom_long n) { s_got.push_back("i:" + std::to_string(n)); }
void rec_float(Rec *, double f)
{
    char buf[64];
    // The text of a NaN from printf varies by platform and sign, for example "-nan", so it is
    // spelled out here. Infinities go through %g and give "inf" or "-inf", which the division
    // cases expect.
    if (std::isnan(f))
        snprintf(buf, sizeof buf, "f:nan");
    else
        snprintf(buf, sizeof buf, "f:%g", f);
    s_got.push_back(buf);
}
void *rec_new(symbol *, long, t_atom *) { return object_alloc(s_rec); }

// One message to an operator: at the left or right inlet, or a list.
struct Msg {
    // The first five kinds go to the box itself, the two Right kinds to its inlet object, and List
    // through stdlist; send() does the mapping.
    enum Kind { Int, Float, Bang, SetInt, SetFloat, RightInt, RightFloat, List } kind;
    t_atom_long i = 0;
    double f = 0;
    std::vector<t_atom> list = {};
};
Msg I(t_atom_long n) { return {Msg::Int, n}; }
// Msg is an aggregate filled in the order kind, i, f, list, so the float makers pass 0 for i to
// reach f. The order of the members must stay as it is.
Msg F(double f) { return {Msg::Float, 0, f}; }
Msg B() { return {Msg::Bang}; }
Msg SetI(t_atom_long n) { return {Msg::SetInt, n}; }
Msg SetF(double f) { return {Msg::SetFloat, 0, f}; }
Msg RI(t_atom_long n) { return {Msg::RightInt, n}; }
Msg RF(double f) { return {Msg::RightFloat, 0, f}; }
Msg L(std::vector<t_atom> atoms) { return {Msg::List, 0, 0, std::move(atoms)}; }
t_atom ai(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}
t_atom af(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}

// `out` is the complete output in order, not one entry per message: a message that only stores a
// value adds nothing. For "-" with argument 2, the messages RI(10), B(), I(15) are three, yet only
// "i:-10" and "i:5" come out.
struct Case {
    const char *op;
    std::vector<t_atom> args;
    std::vector<Msg> msgs;
    std::vector<std::string> out;
};

class Operators : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test, so within one process these calls are repeated and must
        // tolerate classes that already exist. They come before any class or object is made here.
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
        inout_init();
        obj2_init();
        if (!s_rec) {
            // A_GIMME makes the kernel call rec_new with a symbol, a count and an atom array,
            // which is the signature it has.
            s_rec = class_new("kivtest_oprec", as_method(rec_new), nullptr, sizeof(Rec), nullptr, A_GIMME, 0);
            class_addmethod(s_rec, as_method(rec_int), "int", A_LONG, 0);
            class_addmethod(s_rec, as_method(rec_float), "float", A_FLOAT, 0);
            class_register(CLASS_NOBOX, s_rec);
        }
        rec = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivtest_oprec")));
        ASSERT_NE(rec, nullptr);
        s_got.clear();
    }
    void TearDown() override
    {
        // The operators go before the recorder because their outlets are still connected to it.
        for (t_object *o : made)
            object_free(o);
        object_free(rec);
    }

    // An operator box's object made from its name and creation arguments,
    // its outlet connected to the recorder.
    t_binop *make(const char *op, std::vector<t_atom> args = {})
    {
        // Creation goes through the name alone, so the class behind it chooses between the integer
        // and the float kind by the type of the argument atoms: ai(4) and af(4.0) lead to
        // different classes.
        auto *x = static_cast<t_binop *>(
            object_new_typed(CLASS_BOX, gensym(op), long(args.size()), args.empty() ? nullptr : args.data()));
        // A refused creation is handed back as null and not stored, which the test of integer-only
        // operators depends on.
        if (x) {
            // From here TearDown owns the object; a test must not free it itself.
            made.push_back(&x->b_ob);
            outlet_add(outlet_nth(x, 0), rec);
        }
        return x;
    }

    // A new box from the case's arguments gets its messages; its outlet
    // sends `out`.
    void expectCase(const Case &c)
    {
        // Several cases run within one test, so the list starts empty for each. The box is new as
        // well, so no stored operand carries over from the case before.
        s_got.clear();
        t_binop *x = make(c.op, c.args);
        ASSERT_NE(x, nullptr);
        for (const Msg &m : c.msgs)
            send(x, m);
        // The whole sequence is compared, so a cold message that wrongly caused output would fail
        // here as an extra entry.
        EXPECT_EQ(s_got, c.out);
    }

    void send(t_binop *x, const Msg &m)
    {
        t_object *o = &x->b_ob;
        t_atom a;
        switch (m.kind) {
        case Msg::Int:
            a = ai(m.i);
            typedmess(o, gensym("int"), 1, &a);
            break;
        case Msg::Float:
            a = af(m.f);
            typedmess(o, gensym("float"), 1, &a);
            break;
        case Msg::Bang:
            typedmess(o, gensym("bang"), 0, nullptr);
            break;
        // Integer and float "set" share one message name and differ only in the type of the atom;
        // the class converts to its own kind, as in SetF(2.9) to an integer "+" storing 2.
        case Msg::SetInt:
            a = ai(m.i);
            typedmess(o, gensym("set"), 1, &a);
            break;
        case Msg::SetFloat:
            a = af(m.f);
            typedmess(o, gensym("set"), 1, &a);
            break;
        case Msg::RightInt:
        case Msg::RightFloat: {
            // The right operand is addressed by sending to the inlet object instead of the box,
            // which is how the operator can tell the two sides apart.
            auto *in = static_cast<t_object *>(rightInlet(x));
            ASSERT_NE(in, nullptr);
            if (m.kind == Msg::RightInt) {
                a = ai(m.i);
                typedmess(in, gensym("int"), 1, &a);
            } else {
                a = af(m.f);
                typedmess(in, gensym("float"), 1, &a);
            }
            break;
        }
        case Msg::List: {
            // The message is const while stdlist takes a mutable atom pointer, so it works on a
            // copy.
            std::vector<t_atom> atoms = m.list;
            stdlist(o, gensym("list"), short(atoms.size()), atoms.data());
            break;
        }
        }
    }

    // Walks the chain that starts at o_inlet and returns the first entry that inlet_isinlet
    // accepts, or null if there is none. The left side needs no lookup, as its messages go to the
    // box.
    static void *rightInlet(t_binop *x)
    {
        for (auto *in = reinterpret_cast<t_inlet *>(x->b_ob.o_inlet); in; in = in->i_next)
            if (inlet_isinlet(in))
                return in;
        return nullptr;
    }

    t_object *rec = nullptr;
    // Every operator created by make(), freed in order of creation at the end of the test.
    std::vector<t_object *> made;
};

// Integer results wrap modulo 2^64: kMax * 3 is 3 * 2^63 - 3, which leaves 2^63 - 3, or kMax - 2.
// Shift counts use their low six bits, so 64 acts as 0, 65 as 1 and -1 as 63; hence 1 << -1 is
// kMin and -8 >> -1 is -1. Right shifts keep the sign, so -7 >> 1 is -4.
TEST_F(Operators, ResultsOfEveryOperatorInBothKinds)
{
    // An integer divisor of 0 counts as 1, so 7 / 0 is 7 and 7 % 0 is 0, while a divisor of -1
    // must survive kMin, whose true quotient does not fit. Float division follows IEEE rules
    // instead, including the sign of a zero divisor. Float comparisons still send integers, and
    // with a NaN operand only "!=" gives 1.
    const std::vector<Case> cases = {
        // Integer classes.
        {"+", {}, {B()}, {"i:0"}},
        {"+", {ai(2)}, {I(5), F(1.9)}, {"i:7", "i:3"}},
        {"+", {ai(1)}, {I(kMax)}, {"i:" + std::to_string(kMin)}},
        {"-", {ai(2)}, {I(5), I(kMin)}, {"i:3", "i:" + std::to_string(kMax - 1)}},
        {"*", {ai(3)}, {I(-4), I(kMax)}, {"i:-12", "i:" + std::to_string(kMax - 2)}},
        {"/", {ai(3)}, {I(-7), I(7)}, {"i:-2", "i:2"}},
        {"/", {ai(0)}, {I(7)}, {"i:7"}},
        {"/", {ai(-1)}, {I(kMin), I(6)}, {"i:" + std::to_string(kMin), "i:-6"}},
        {"%", {ai(3)}, {I(-7)}, {"i:-1"}},
        {"%", {ai(-3)}, {I(7)}, {"i:1"}},
        {"%", {ai(0)}, {I(7)}, {"i:0"}},
        {"%", {ai(-1)}, {I(kMin), I(7)}, {"i:0", "i:0"}},
        {">", {ai(3)}, {I(4), I(3)}, {"i:1", "i:0"}},
        {">=", {ai(3)}, {I(3), I(2)}, {"i:1", "i:0"}},
        {"<", {ai(3)}, {I(2), I(3)}, {"i:1", "i:0"}},
        {"<=", {ai(3)}, {I(3), I(4)}, {"i:1", "i:0"}},
        {"==", {ai(3)}, {I(3), I(4)}, {"i:1", "i:0"}},
        {"!=", {ai(3)}, {I(3), I(4)}, {"i:0", "i:1"}},
        {"&&", {ai(2)}, {I(5), I(0)}, {"i:1", "i:0"}},
        {"&&", {}, {I(5)}, {"i:0"}},
        {"&", {ai(6)}, {I(3), I(-1)}, {"i:2", "i:6"}},
        {"||", {}, {I(0), I(-3)}, {"i:0", "i:1"}},
        {"|", {ai(4)}, {I(3)}, {"i:7"}},
        {">>", {ai(1)}, {I(-7)}, {"i:-4"}},
        {">>", {ai(63)}, {I(kMin), I(kMax)}, {"i:-1", "i:0"}},
        {">>", {ai(-1)}, {I(-8)}, {"i:-1"}},
        {"<<", {ai(64)}, {I(5)}, {"i:5"}},
        {"<<", {ai(-1)}, {I(1)}, {"i:" + std::to_string(kMin)}},
        {"<<", {ai(65)}, {I(3)}, {"i:6"}},
        // A symbol argument counts as 0; arguments after the first are ignored.
        {"+", {[] { t_atom a; atom_setsym(&a, gensym("x")); return a; }(), ai(9)}, {I(4)}, {"i:4"}},
        // Floats at the left of an integer class are truncated; NaN and values
        // beyond the range give the lowest value.
        {"+", {ai(0)}, {F(-2.9), F(kNaN), F(1e300)},
         {"i:-2", "i:" + std::to_string(kMin), "i:" + std::to_string(kMin)}},
        // Float classes.
        {"+", {af(2.5)}, {I(1), F(0.25)}, {"f:3.5", "f:2.75"}},
        {"-", {af(0.5)}, {F(2)}, {"f:1.5"}},
        {"*", {af(1.5)}, {I(3)}, {"f:4.5"}},
        {"/", {af(4.0)}, {F(2.0)}, {"f:0.5"}},
        {"/", {af(0.0)}, {F(1.0), F(0.0), F(-1.0)}, {"f:inf", "f:nan", "f:-inf"}},
        {"/", {af(-0.0)}, {F(1.0)}, {"f:-inf"}},
        {"%", {af(2.5)}, {F(7.0), RF(0.0), F(7.0)}, {"f:2", "f:nan"}},
        {"%", {af(0.0)}, {F(7.0)}, {"f:nan"}},
        {"%", {af(3.0)}, {F(-7.0)}, {"f:-1"}},
        {">", {af(1.5)}, {F(2.0), I(1)}, {"i:1", "i:0"}},
        {">=", {af(1.5)}, {F(1.5)}, {"i:1"}},
        {"<", {af(1.5)}, {I(1)}, {"i:1"}},
        {"<=", {af(1.5)}, {F(1.6)}, {"i:0"}},
        {"==", {af(1.0)}, {I(1)}, {"i:1"}},
        {"!=", {af(1.0)}, {F(kNaN)}, {"i:1"}},
        {"==", {af(1.0)}, {F(kNaN)}, {"i:0"}},
        {">", {af(1.0)}, {F(kNaN)}, {"i:0"}},
        {"<=", {af(kNaN)}, {F(1.0)}, {"i:0"}},
    };
    for (const Case &c : cases) {
        // The fallback "-" keeps c.out[0] from being read when a case expects no output.
        std::string label = std::string(c.op) + " case with " + std::to_string(c.args.size()) + " args, first out " +
                            (c.out.empty() ? "-" : c.out[0]);
        SCOPED_TRACE(label);
        // A fatal assertion leaves only the function it stands in, so this check is what stops the
        // loop when expectCase gives up.
        ASSERT_NO_FATAL_FAILURE(expectCase(c));
    }
}

// In the first case the left operand starts at 0, so after RI(10) the bang gives 0 - 10 = -10, and
// I(15) then gives 5. The argument 2 is replaced for good, not just for one calculation.
TEST_F(Operators, RightInletIsColdAndConvertsToTheClassKind)
{
    // The list 10, 4, 99 sent to "-" gives 10 - 4 = 6 and its third element is ignored. The RI(0)
    // that follows leaves the stored 10, so the bang gives 10 - 0 = 10: zero is replaced by 1 only
    // for "/" and "%". Each list element is truncated before the sum, so 2.7 and 1.9 give 2 + 1 =
    // 3.
    const std::vector<Case> cases = {
        // Right inlet stores only; bang then uses it.
        {"-", {ai(2)}, {RI(10), B(), I(15)}, {"i:-10", "i:5"}},
        {"*", {ai(1)}, {RF(2.9), I(5)}, {"i:10"}},
        {"+", {af(0.5)}, {RI(2), I(1)}, {"f:3"}},
        // Zero at the right of the integer "/" and "%" becomes 1.
        {"/", {ai(4)}, {RI(0), I(9)}, {"i:9"}},
        {"%", {ai(4)}, {RI(0), I(9)}, {"i:0"}},
        {"/", {af(2.0)}, {RF(4.0), F(2.0)}, {"f:0.5"}},
        // "set" stores the left operand without output.
        {"-", {ai(2)}, {SetI(5), B()}, {"i:3"}},
        {"-", {af(0.5)}, {SetF(2.0), B()}, {"f:1.5"}},
        {"+", {ai(1)}, {SetF(2.9), B()}, {"i:3"}},
        // A list: its second element at the right, then its first at the left.
        {"+", {}, {L({ai(3), ai(4)}), B()}, {"i:7", "i:7"}},
        {"-", {ai(1)}, {L({ai(10), ai(4), ai(99)}), RI(0), B()}, {"i:6", "i:10"}},
        {"*", {af(1.0)}, {L({ai(3), af(0.5)})}, {"f:1.5"}},
        {"+", {}, {L({af(2.7), af(1.9)})}, {"i:3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " first out " + (c.out.empty() ? "-" : c.out[0]));
        ASSERT_NO_FATAL_FAILURE(expectCase(c));
    }
}

TEST_F(Operators, FloatArgumentToAnIntegerOnlyOperatorMakesNothing)
{
    for (const char *op : {"&&", "&", "||", "|", ">>", "<<"}) {
        SCOPED_TRACE(op);
        // A new capture for each operator, so the count below covers just one refused creation.
        kivtest::PostCapture cap;
        EXPECT_EQ(make(op, {af(0.5)}), nullptr);
        // Must be fatal, as the next checks index the first line.
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].kind, 1);
        EXPECT_NE(cap.lines()[0].text.find("int only"), std::string::npos) << cap.lines()[0].text;
    }
}

TEST_F(Operators, RefusedMessagesChangeNothing)
{
    t_binop *x = make("-", {ai(2)});
    ASSERT_NE(x, nullptr);
    // Stored before the capture starts, giving a known state: left 5, right 2.
    send(x, SetI(5));
    kivtest::PostCapture cap;
    // Three refusals follow: "set" without a value, "set" with a symbol, and a message the class
    // does not have. Each has to post one line of its own.
    typedmess(&x->b_ob, gensym("set"), 0, nullptr);
    t_atom s;
    atom_setsym(&s, gensym("foo"));
    typedmess(&x->b_ob, gensym("set"), 1, &s);
    typedmess(&x->b_ob, gensym("foo"), 0, nullptr);
    EXPECT_EQ(cap.lines().size(), 3u);
    for (const auto &l : cap.lines())
        EXPECT_EQ(l.kind, 1) << l.text;
    EXPECT_TRUE(s_got.empty());
    // The bang reveals the stored operands: 5 - 2 = 3 shows that neither bad "set" overwrote the
    // left one, not even with 0.
    send(x, B());
    EXPECT_EQ(s_got, std::vector<std::string>{"i:3"});
}

// Both kinds of an operator share box name and file name but are separate classes, and a lookup by
// name finds only the integer one. The float outlet column shows that comparisons send integers in
// either kind, while arithmetic sends floats.
TEST_F(Operators, NamesResolveToTheIntegerClassesWithTheirFileNames)
{
    struct Name {
        const char *box, *file;
        bool floats;
        const char *floatOutlet;
    };
    const Name names[] = {
        {"+", "plus", true, "float"},          {"-", "minus", true, "float"},
        {"*", "times", true, "float"},         {"/", "div", true, "float"},
        {">", "greaterthan", true, "int"},     {">=", "greaterthaneq", true, "int"},
        {"<", "lessthan", true, "int"},        {"<=", "lessthaneq", true, "int"},
        {"==", "equals", true, "int"},         {"!=", "notequals", true, "int"},
        {"&&", "logand", false, nullptr},      {"&", "bitand", false, nullptr},
        {"||", "logor", false, nullptr},       {"|", "bitor", false, nullptr},
        {"%", "modulo", true, "float"},        {">>", "shiftright", false, nullptr},
        {"<<", "shiftleft", false, nullptr},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.box);
        t_class *c = class_findbyname(CLASS_BOX, gensym(n.box));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->c_filename, gensym(n.file));
        t_binop *xi = make(n.box, {ai(1)});
        ASSERT_NE(xi, nullptr);
        EXPECT_EQ(object_class(xi), c);
        EXPECT_EQ(outlet_nth(xi, 0)->o_type, gensym("int"));
        EXPECT_EQ(outlet_count(xi), 1);
        // Declared inside the loop and emptied, so a lookup that writes nothing cannot pass on the
        // name left by the previous operator.
        char file[NAMETAB_NAME_CHARS] = "", help[NAMETAB_NAME_CHARS] = "";
        EXPECT_EQ(nametab_filename(file, gensym(n.box)), 1);
        EXPECT_STREQ(file, n.file);
        EXPECT_EQ(nametab_helpname(help, gensym(n.box)), 1);
        EXPECT_STREQ(help, n.file);
        // Operators without a float class stop here; their floatOutlet is null and must not reach
        // gensym below.
        if (!n.floats)
            continue;
        t_binop *xf = make(n.box, {af(1.0)});
        ASSERT_NE(xf, nullptr);
        // The float class can be told from the integer one only by its pointer, as the two checks
        // that follow expect equal names.
        EXPECT_NE(object_class(xf), c);
        EXPECT_EQ(object_classname(xf), gensym(n.box));
        EXPECT_EQ(object_class(xf)->c_filename, gensym(n.file));
        EXPECT_EQ(outlet_nth(xf, 0)->o_type, gensym(n.floatOutlet));
    }
    // A second set-up call changes nothing.
    t_class *before = class_findbyname(CLASS_BOX, gensym("+"));
    obj2_init();
    EXPECT_EQ(class_findbyname(CLASS_BOX, gensym("+")), before);
}

TEST_F(Operators, RightInletIsCold)
{
    t_binop *x = make(">", {ai(1)});
    ASSERT_NE(x, nullptr);
    method info = object_getmethod(x, gensym("inletinfo"));
    ASSERT_NE(info, nullptr);
    char cold = 0;
    // object_getmethod returns an untyped method pointer, so it is cast to the real signature
    // before the call. The answer comes back through the char pointer: 1 for cold, 0 for hot.
    reinterpret_cast<void (*)(void *, void *, long, char *)>(info)(x, nullptr, 1, &cold);
    EXPECT_EQ(cold, 1);
    // Cleared so that the 1 from the right inlet cannot be taken for the answer about the left
    // one.
    cold = 0;
    reinterpret_cast<void (*)(void *, void *, long, char *)>(info)(x, nullptr, 0, &cold);
    EXPECT_EQ(cold, 0);
}

// An operator made directly has no object box around it, so the name as typed cannot be found. The
// outlet text then falls back to plain "Result", while the inlet texts do not depend on the name.
TEST_F(Operators, AssistanceWithoutABox)
{
    t_binop *x = make("+", {ai(1)});
    ASSERT_NE(x, nullptr);
    char text[ASSIST_STRING_MAX];
    binop_assist(x, nullptr, ASSIST_INLET, 0, text);
    EXPECT_STREQ(text, "Set Left Operand, Trigger the Calculation");
    binop_assist(x, nullptr, ASSIST_INLET, 1, text);
    EXPECT_STREQ(text, "Set Right Operand");
    // An inlet index past the last one has to leave an empty string, not the text of the earlier
    // call.
    binop_assist(x, nullptr, ASSIST_INLET, 2, text);
    EXPECT_STREQ(text, "");
    binop_assist(x, nullptr, ASSIST_OUTLET, 0, text);
    EXPECT_STREQ(text, "Result");
    char name[BINOP_OPNAME_MAX] = "untouched";
    // Only the failure code is checked; what the buffer holds afterwards is left open.
    EXPECT_EQ(binop_opname(x, name), -1);
}

// Operators made by object boxes of a loaded patcher.
class OperatorBoxes : public Operators {
protected:
    void SetUp() override
    {
        // The kernel and operator classes have to be set up before the patcher model and the boxes
        // that use them.
        Operators::SetUp();
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the patcher may still be
        // null. It is freed before the base class cleans up.
        if (patcher)
            object_free(patcher);
        Operators::TearDown();
    }
    void load(const std::string &json)
    {
        patcherprobe::fillFromJson(patcher, json);
    }
    // Operators found this way belong to the loaded patcher and never enter `made`, so they are
    // not freed twice.
    t_object *objectWithId(const char *id) { return patcherprobe::objectWithId(patcher, id); }
    t_object *patcher = nullptr;
};

// The name is taken without its arguments, so "+ 2.5" yields "+" although a float class stands
// behind it, and "<<" works with no argument at all. For ">= 3" the outlet text becomes "Result =
// Left >= Right".
TEST_F(OperatorBoxes, OutletAssistanceNamesTheOperatorAsTyped)
{
    load(R"({ "boxes" : [
        { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : ">= 3", "patching_rect" : [ 10, 10, 40, 22 ] } },
        { "box" : { "kivclass" : "newobj", "id" : "obj-2", "text" : "+ 2.5", "patching_rect" : [ 10, 50, 40, 22 ] } },
        { "box" : { "kivclass" : "newobj", "id" : "obj-3", "text" : "<<", "patching_rect" : [ 10, 90, 40, 22 ] } }
    ] })");
    struct Want {
        const char *id, *name;
    };
    for (const Want &w : {Want{"obj-1", ">="}, Want{"obj-2", "+"}, Want{"obj-3", "<<"}}) {
        SCOPED_TRACE(w.id);
        auto *x = reinterpret_cast<t_binop *>(objectWithId(w.id));
        ASSERT_NE(x, nullptr);
        // Starts empty for each box, so a name from the previous round cannot satisfy the
        // comparison.
        char name[BINOP_OPNAME_MAX] = "";
        EXPECT_EQ(binop_opname(x, name), 0);
        EXPECT_STREQ(name, w.name);
        char text[ASSIST_STRING_MAX];
        binop_assist(x, nullptr, ASSIST_OUTLET, 0, text);
        EXPECT_EQ(std::string(text), std::string("Result = Left ") + w.name + " Right");
    }
}

TEST_F(OperatorBoxes, IntOnlyErrorIsPostedAgainstTheBoxBeingMade)
{
    // The capture has to exist before load(), because the boxes create their objects while the
    // patcher is being filled.
    kivtest::PostCapture cap;
    load(R"({ "boxes" : [
        { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "&& 0.5", "patching_rect" : [ 10, 10, 40, 22 ] } }
    ] })");
    bool found = false;
    // Searches all lines instead of expecting exactly one, so other posts during loading do not
    // matter. The matching line must carry an object, unlike a bare console message.
    for (const auto &l : cap.lines())
        if (l.kind == 1 && l.text.find("int only") != std::string::npos) {
            found = true;
            EXPECT_NE(l.object, nullptr);
        }
    EXPECT_TRUE(found);
    t_object *obj = objectWithId("obj-1");
    // Either outcome is accepted, no object at all or one of another class in its place, as long
    // as no "&&" operator was made.
    EXPECT_TRUE(obj == nullptr || object_classname(obj) != gensym("&&"));
}

} // namespace

} // namespace KIV_TEST_UNIT
