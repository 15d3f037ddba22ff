// trigger, pack and unpack driven through the kernel: what every outlet sends
// and in which order, hot and cold inlets, "send", "nth", "preset", the
// assistance texts, the new-object table's unpack, and lists longer than an
// outlet call takes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/lists.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Records what reaches it as "K:text", K its tag (the outlet it hangs on).
using kiv::probe::Rec;
t_class *s_rec = nullptr;
std::vector<std::string> s_got;

// Gives each atom type its own look so a wrong conversion shows up: the integer 2 reads "2", the
// float 2.0 reads "2.", 2.5 reads "2.5.", and the empty symbol reads '' instead of vanishing.
std::string atomText(const t_atom &a)
{
    char buf[64];
    switch (a.a_type) {
    case A_LONG:
        return std::to_string(a.a_w.w_long);
    case A_FLOAT:
        snprintf(buf, sizeof buf, "%g.", a.a_w.w_float);
        return buf;
    case A_SYM:
        return std::string("'") + a.a_w.w_sym->name + "'";
    default:
        return "?";
    }
}

void record(Rec *x, const std::string &text) { s_got.push_back(kiv::probe::tagged(x->tag, text)); }
void rec_bang(Rec *x) { record(x, "bang"); }
void rec_int(Rec *x, t_atom_long n) { record(x, std::to_string(n)); }
// Goes through an atom so that a lone float is written just like one inside a list.
void rec_float(Rec *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    record(x, atomText(a));
}
// Serves both lists and other selectors. The word list stays unquoted while other selectors are
// quoted, so a list message and a message led by a symbol can't be confused; the empty selector
// shows as ''.
void rec_anything(Rec *x, symbol *s, long ac, t_atom *av)
{
    std::string t = s == gensym("list") ? "list" : std::string("'") + s->name + "'";
    for (long i = 0; i < ac; i++)
        t += " " + atomText(av[i]);
    record(x, t);
}
void *rec_new(symbol *, long, t_atom *) { return object_alloc(s_rec); }

t_atom I(t_atom_long n) { return kiv::probe::longAtom(n); }
t_atom F(double f) { return kiv::probe::floatAtom(f); }
t_atom S(const char *s) { return kiv::probe::symAtom(s); }

// One message: a selector and arguments at an inlet.
struct Msg {
    long inlet;
    const char *sel;
    // Defaults to empty so that a message without arguments can be written as {0, "bang"}.
    std::vector<t_atom> args = {};
};

class Lists : public kiv::probe::KernelTest {
public:
    void SetUp() override
    {
        KernelTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one has to
        // stop by itself before using the kernel.
        if (HasFatalFailure())
            return;
        proxy_initclass();
        trigger_initclass();
        pack_initclass();
        unpack_initclass();
        if (!s_rec)
            s_rec = kiv::probe::recorderClass("kivtest_listrec", as_method(rec_new), sizeof(Rec),
                                              {as_method(rec_bang), as_method(rec_int), as_method(rec_float),
                                               as_method(rec_anything), as_method(rec_anything)});
        s_got.clear();
    }

    // A box's object from its class name and arguments, each outlet hung
    // with a recorder tagged with the outlet's index.
    t_object *make(const char *cls, std::vector<t_atom> args = {})
    {
        auto *x = static_cast<t_object *>(
            object_new_typed(CLASS_BOX, gensym(cls), long(args.size()), args.empty() ? nullptr : args.data()));
        if (x)
            hangRecorders(x, "kivtest_listrec");
        return x;
    }

    // An ASSERT here leaves only this helper, so the test goes on after a missing inlet. The
    // arguments are copied because typedmess takes a non-const pointer and m is const.
    static void send(t_object *x, const Msg &m)
    {
        auto *to = static_cast<t_object *>(inlet_nth(x, m.inlet));
        ASSERT_NE(to, nullptr) << "inlet " << m.inlet;
        std::vector<t_atom> args = m.args;
        typedmess(to, gensym(m.sel), long(args.size()), args.empty() ? nullptr : args.data());
    }
};

struct Case {
    const char *cls;
    std::vector<t_atom> args;
    std::vector<Msg> msgs;
    // Everything expected from all the messages together, in order of arrival; empty means the box
    // must stay silent.
    std::vector<std::string> out;
};

// Each case: a new object gets the messages; the recorders see the output.
void runCases(Lists *t, const std::vector<Case> &cases)
{
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        t_object *x = t->make(c.cls, c.args);
        ASSERT_NE(x, nullptr) << "case " << i;
        // Cleared after the box is made, so only output caused by the messages is compared.
        s_got.clear();
        for (const Msg &m : c.msgs)
            Lists::send(x, m);
        // Compares the whole log, so extra output or a different order fails just as missing
        // output does.
        EXPECT_EQ(s_got, c.out) << "case " << i << " (" << c.cls << ")";
    }
}

TEST_F(Lists, TriggerConvertsPerOutletRightToLeft)
{
    // Without arguments there are two int outlets. Floats are cut toward zero, 3.7 to 3 and -2.5
    // to -2. A bang reads as 0 on number outlets and stays a bang on the others. A number reaching
    // an "s" outlet sends the empty symbol, and a list led by a number goes out there whole behind
    // that empty symbol. An outlet made by "#1" passes a single value through, but takes just the
    // first element of a list led by a number.
    const std::vector<Case> cases = {
        {"t", {}, {{0, "int", {I(5)}}}, {"1:5", "0:5"}},
        {"t", {S("b"), S("i")}, {{0, "float", {F(3.7)}}}, {"1:3", "0:bang"}},
        {"trigger", {I(1), S("foo"), F(2.5)}, {{0, "anything", {}}}, {"2:2.5.", "1:'foo'", "0:1"}},
        {"t", {S("l")}, {{0, "list", {I(1), I(2), I(3)}}}, {"0:list 1 2 3"}},
        {"t", {S("i")}, {{0, "list", {I(1), I(2), I(3)}}, {0, "foo", {I(1)}}}, {"0:1", "0:0"}},
        // Every input kind through every conversion, one outlet each.
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1"), S("b")},
         {{0, "int", {I(-4)}}},
         {"5:bang", "4:-4", "3:-4", "2:''", "1:-4.", "0:-4"}},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1")},
         {{0, "float", {F(-2.5)}}},
         {"4:-2.5.", "3:-2.5.", "2:''", "1:-2.5.", "0:-2"}},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1")},
         {{0, "bang"}},
         {"4:bang", "3:bang", "2:bang", "1:0.", "0:0"}},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1")},
         {{0, "list", {F(1.5), S("x")}}},
         {"4:1.5.", "3:list 1.5. 'x'", "2:'' 1.5. 'x'", "1:1.5.", "0:1"}},
        // A list led by a symbol: numbers read 0, pass-through acts as "s".
        {"t", {S("i"), S("f"), S("#2")},
         {{0, "list", {S("x"), I(2)}}},
         {"2:'' 'x' 2", "1:0.", "0:0"}},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1")},
         {{0, "foo", {I(1), S("a")}}, {0, "bar"}},
         {"4:'foo' 1 'a'", "3:'foo' 1 'a'", "2:'foo' 1 'a'", "1:0.", "0:0", "4:'bar'", "3:'bar'", "2:'bar'", "1:0.",
          "0:0"}},
        // An empty list sends nothing, not even the constants.
        {"t", {I(7), S("b")}, {{0, "list", {}}}, {}},
        // A symbol beginning with "get" is still a constant.
        {"t", {S("getstate"), S("go")}, {{0, "bang"}}, {"1:'go'", "0:'getstate'"}},
    };
    runCases(this, cases);
}

TEST_F(Lists, PackStoresColdAndSendsHot)
{
    // The left inlet stores and sends, the others only store, and "set" stores silently. "nth"
    // counts from 1: with two elements, 0 and 3 send nothing and 2 gives the 6 stored just before.
    // In the four-element case the list a, b, 8.5, 1 enters at inlet 1: the float element takes a
    // as 0., the symbol takes b, the last int takes 8, and the leftover 1 is dropped. A result
    // whose first element is a symbol goes out with it as the selector.
    const std::vector<Case> cases = {
        {"pack", {}, {{1, "int", {I(4)}}, {0, "int", {I(3)}}}, {"0:list 3 4"}},
        {"pack", {I(0), I(0)}, {{0, "list", {I(7), I(8), I(9)}}, {0, "set", {I(1), I(2)}}, {0, "bang"}},
         {"0:list 7 8", "0:list 1 2"}},
        {"pack", {S("s"), I(0)}, {{0, "foo", {I(5)}}, {0, "int", {I(3)}}}, {"0:'foo' 5", "0:'' 5"}},
        {"list", {S("f"), I(0)}, {{0, "int", {I(2)}}}, {"0:list 2. 0"}},
        {"pack", {I(0), I(0)}, {{0, "nth", {I(0)}}, {0, "nth", {I(3)}}, {1, "int", {I(6)}}, {0, "nth", {I(2)}}},
         {"0:6"}},
        // Conversions into each element type, and lists at a right inlet.
        {"pack", {S("i"), S("f"), S("sym"), I(9)},
         {{1, "int", {I(2)}},
          {2, "float", {F(1.5)}},
          {3, "symbol", {S("z")}},
          {0, "float", {F(-3.9)}},
          {1, "list", {S("a"), S("b"), F(8.5), I(1)}},
          {0, "bang"},
          {2, "bang"}},
         {"0:list -3 2. '' 0", "0:list -3 0. 'b' 8"}},
        // Any other message at a right inlet: element k takes the selector.
        {"pack", {I(1), S("x"), I(2)}, {{1, "hi", {I(5), I(6)}}, {0, "bang"}, {1, "list", {S("y")}}, {0, "bang"}},
         {"0:list 1 'hi' 5", "0:list 1 'y' 5"}},
        {"pack", {I(1), I(2)}, {{0, "foo", {I(3)}}}, {"0:list 0 3"}},
        {"pack", {F(1.5), S("s")}, {{0, "nth", {I(1)}}, {0, "nth", {I(2)}}, {1, "set", {I(4)}}, {0, "bang"}},
         {"0:1.5.", "0:'s'", "0:list 1.5. ''"}},
    };
    runCases(this, cases);
}

TEST_F(Lists, UnpackSplitsRightToLeft)
{
    // A value sent is also stored, so a bang repeats it: after 1 2 3 it gives 2 and 1 again, the 3
    // having no outlet. A short list leaves the remaining outlets silent and their values
    // unchanged. A number meant for a symbol outlet sends nothing, unlike pack, which stores the
    // empty symbol; a symbol meant for a number outlet sends 0.
    const std::vector<Case> cases = {
        {"unpack", {}, {{0, "list", {I(1), I(2), I(3)}}, {0, "bang"}}, {"1:2", "0:1", "1:2", "0:1"}},
        {"unpack", {I(0), S("s")}, {{0, "list", {I(5), I(7)}}}, {"0:5"}},
        {"unpack", {S("f"), I(0)}, {{0, "foo", {I(3)}}}, {"1:3", "0:0."}},
        {"unpack", {S("i"), F(2.5), S("sym")},
         {{0, "bang"}, {0, "list", {F(9.9), I(4)}}, {0, "float", {F(-1.5)}}, {0, "bang"}},
         {"2:'sym'", "1:2.5.", "0:0", "1:4.", "0:9", "0:-1", "2:'sym'", "1:4.", "0:-1"}},
        {"unpack", {S("s"), S("s")}, {{0, "list", {S("a"), F(1.5)}}, {0, "bar", {S("b"), S("c")}}, {0, "int", {I(1)}}},
         {"0:'a'", "1:'b'", "0:'bar'"}},
    };
    runCases(this, cases);
}

TEST_F(Lists, NewObjectTableMakesUnpack)
{
    // The table is reached through the object bound to the symbol #N, and takes the class name as
    // the message selector.
    t_object *table = gensym("#N")->thing;
    ASSERT_NE(table, nullptr);
    t_atom args[] = {S("f"), S("s")};
    // The message's return value is the new object itself, hence the cast from a call that
    // otherwise just delivers a message.
    auto *x = static_cast<t_object *>(typedmess(table, gensym("unpack"), 2, args));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("unpack"));
    // This box did not come from make(), so its recorders have to be hung here.
    hangRecorders(x, "kivtest_listrec");
    send(x, {0, "list", {I(2), S("q")}});
    EXPECT_EQ(s_got, (std::vector<std::string>{"1:'q'", "0:2."}));
}

TEST_F(Lists, AssistanceTexts)
{
    struct A {
        const char *cls;
        std::vector<t_atom> args;
        long kind, index;
        const char *text;
    };
    // Output order counts from the right, since the rightmost outlet fires first: outlet count
    // minus index, so outlet 4 of 6 is order 2. Constants show their value, type letters the name
    // of their type. In pack only the left inlet is described as causing output.
    const std::vector<A> cases = {
        {"t", {I(3), F(0.5), S("foo"), S("i"), S("f"), S("s"), S("l"), S("#1"), S("b")}, ASSIST_INLET, 0,
         "Message to be Fanned to Multiple Outputs"},
        {"t", {I(3), F(0.5), S("foo")}, ASSIST_OUTLET, 0, "Output Order 3 (3)"},
        {"t", {I(3), F(0.5), S("foo")}, ASSIST_OUTLET, 1, "Output Order 2 (0.500000)"},
        {"t", {I(3), F(0.5), S("foo")}, ASSIST_OUTLET, 2, "Output Order 1 (foo)"},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1"), S("b")}, ASSIST_OUTLET, 4, "Output Order 2 (anything)"},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1"), S("b")}, ASSIST_OUTLET, 2, "Output Order 4 (symbol)"},
        {"t", {S("i"), S("f"), S("s"), S("l"), S("#1"), S("b")}, ASSIST_OUTLET, 5, "Output Order 1 (bang)"},
        {"pack", {I(1), F(2), S("x")}, ASSIST_INLET, 0, "int to be Element 1 In List, Causes Output"},
        {"pack", {I(1), F(2), S("x")}, ASSIST_INLET, 1, "float to be Element 2 In List"},
        {"pack", {I(1), F(2), S("x")}, ASSIST_INLET, 2, "symbol to be Element 3 In List"},
        {"pack", {}, ASSIST_OUTLET, 0, "Combined list from Inputs"},
        {"unpack", {}, ASSIST_INLET, 0, "List to be Unpacked"},
        {"unpack", {}, ASSIST_OUTLET, 1, "Element 2 of List"},
    };
    for (const A &c : cases) {
        t_object *x = make(c.cls, c.args);
        ASSERT_NE(x, nullptr);
        // Refilled for each case, so a call that writes nothing fails instead of matching the text
        // of the case before.
        char text[ASSIST_STRING_MAX] = "unset";
        object_method(x, gensym("assist"), nullptr, (void *)c.kind, (void *)c.index, text);
        EXPECT_STREQ(text, c.text) << c.cls << " " << c.kind << "/" << c.index;
    }
    // A constant longer than the text buffer is cut, not overrun.
    std::string big(3 * ASSIST_STRING_MAX, 'w');
    t_object *x = make("t", {S(big.c_str())});
    ASSERT_NE(x, nullptr);
    // The extra 64 bytes of '#' lie past the size the method may use, so an overrun lands inside
    // the vector and can be seen.
    std::vector<char> text(ASSIST_STRING_MAX + 64, '#');
    object_method(x, gensym("assist"), nullptr, (void *)long(ASSIST_OUTLET), (void *)0L, text.data());
    // One less than the buffer size, as the terminating zero takes the last place; the check below
    // sees that the byte right after it is still '#'.
    EXPECT_EQ(strlen(text.data()), size_t(ASSIST_STRING_MAX - 1));
    EXPECT_EQ(text[ASSIST_STRING_MAX], '#');
}

TEST_F(Lists, TriggerSkipsArgumentsOfNoValueKind)
{
    t_atom args[3] = {I(1), {}, S("b")};
    // Gives the middle argument a type that is neither number nor symbol.
    atom_setobj(&args[1], this);
    t_object *x = make("trigger", {args[0], args[1], args[2]});
    ASSERT_NE(x, nullptr);
    // Three arguments but two outlets: the skipped one leaves no gap, so "b" becomes outlet 1 and
    // fires first, ahead of the constant 1 at outlet 0.
    EXPECT_EQ(outlet_count(x), 2);
    send(x, {0, "int", {I(9)}});
    EXPECT_EQ(s_got, (std::vector<std::string>{"1:bang", "0:1"}));
}

// "send" hands the elements to the object bound to a name.
TEST_F(Lists, PackSendToNamedObject)
{
    kivtest::PostCapture cap;
    auto *target = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym("kivtest_listrec")));
    ASSERT_NE(target, nullptr);
    // This recorder hangs on no outlet; 9 sets its entries apart from those of the packs' own
    // recorders, which must stay silent here.
    target->tag = 9;
    made.push_back(&target->ob);
    symbol *name = gensym("kivtest_pack_dest");
    // Binding the object to the symbol is what lets "send" find it by name.
    name->thing = &target->ob;
    t_object *nums = make("pack", {I(1), F(2.5)});
    t_object *syms = make("pack", {S("go"), I(4)});
    send(nums, {0, "send", {S("kivtest_pack_dest")}});
    send(syms, {0, "send", {S("kivtest_pack_dest")}});
    send(syms, {1, "send", {S("kivtest_pack_dest")}});   // right inlet: nothing
    send(syms, {0, "send", {S("kivtest_pack_nobody")}}); // unbound: nothing
    // A number in front makes the elements a list message, while the symbol go in front becomes
    // the selector with 4 as its argument. Only two entries appear, so neither pack also sent from
    // its own outlet.
    EXPECT_EQ(s_got, (std::vector<std::string>{"9:list 1 2.5.", "9:'go' 4"}));
    // Checked before the faulty calls below, to show that an unbound name and a right inlet are
    // ignored without a post.
    EXPECT_TRUE(cap.texts().empty());
    send(nums, {0, "send", {}});
    send(nums, {0, "send", {I(3)}});
    // Symbols outlive the test, so the binding must go before the target does, or the name would
    // keep a dangling pointer.
    name->thing = nullptr;
    auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const auto &t : texts)
        EXPECT_NE(t.find("missing or incorrect arguments to send"), std::string::npos) << t;
    // The post names the pack that received the message, so a user can find the box at fault.
    EXPECT_EQ(cap.lines()[0].object, nums);
    EXPECT_EQ(cap.lines()[0].kind, 1);
}

// Any number of elements reaches the preset buffer; a list longer than an
// outlet call takes is cut at the outlet's limit instead of wrapping.
TEST_F(Lists, LongListsNeverOverflow)
{
    std::vector<t_atom> many(300);
    for (size_t i = 0; i < many.size(); i++)
        many[i] = I(t_atom_long(i));
    t_object *p = make("pack", many);
    ASSERT_NE(p, nullptr);
    void *buf = binbuf_new();
    ASSERT_NE(buf, nullptr);
    symbol *preset = gensym("_preset");
    // A buffer bound to _preset is what marks a preset as in progress; the box appends its state
    // there.
    preset->thing = static_cast<t_object *>(buf);
    object_method(p, gensym("preset"));
    // Unbound before the buffer is freed, and also needed by the last preset call, which tests the
    // case with no buffer bound.
    preset->thing = nullptr;
    std::vector<t_atom> av;
    // The reading position, which binbuf_getatom advances at each call; both must start at 0 and
    // be kept between calls.
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(buf, &ti, &vo, &a) == 0)
        av.push_back(a);
    // Three leading atoms (the object, its class name and the selector list), the 300 elements,
    // and a closing semicolon: 304.
    ASSERT_EQ(av.size(), size_t(3 + 300 + 1));
    EXPECT_EQ(av[0].a_type, A_OBJ);
    EXPECT_EQ(av[0].a_w.w_obj, p);
    EXPECT_EQ(av[1].a_w.w_sym, gensym("pack"));
    EXPECT_EQ(av[2].a_w.w_sym, gensym("list"));
    // Element i sits at index i + 3, so the last one, 299, is at 302.
    EXPECT_EQ(av[302].a_w.w_long, 299);
    EXPECT_EQ(av[303].a_type, A_SEMI);
    freeobject(buf);
    // No preset in progress: nothing happens.
    object_method(p, gensym("preset"));

    // More than 32767, the largest signed 16-bit count; kept in 16 bits, 40000 would wrap to a
    // negative number.
    std::vector<t_atom> huge(40000, I(1));
    t_object *t = make("t", {S("l")});
    t_object *u = make("unpack", {});
    s_got.clear();
    send(t, {0, "list", huge});
    ASSERT_EQ(s_got.size(), 1u);
    // The recorder writes one space before each argument, so counting spaces counts the atoms that
    // arrived.
    EXPECT_EQ(std::count(s_got[0].begin(), s_got[0].end(), ' '), 32767);
    s_got.clear();
    send(u, {0, "list", huge});
    // With its two default outlets, unpack uses the first two of the 40000 elements and ignores
    // the rest.
    EXPECT_EQ(s_got, (std::vector<std::string>{"1:1", "0:1"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
