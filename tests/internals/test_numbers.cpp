// The number and state boxes driven through the kernel: scripts of messages
// at each inlet against what each outlet sends, creation arguments and
// errors, "send" to a named object, the random generator's sequences, and
// the assistance texts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/numbers.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::atomsOf;
using kiv::probe::joined;

// Records what reaches it as "TAG:iN", "TAG:fX" (%.10g) or "TAG:b".
using kiv::probe::Rec;
t_class *s_rec = nullptr;
// All recorders append to this one log, so it also fixes the order in which different outlets
// fired.
std::vector<std::string> s_got;

void rec_push(Rec *r, const std::string &what) { s_got.push_back(kiv::probe::tagged(r->tag, what)); }
// The letter in front of the value keeps an int 5 and a float 5 apart, which the rows on integer
// and float modes need.
void rec_int(Rec *r, t_atom_long n) { rec_push(r, "i" + std::to_string(n)); }
void rec_float(Rec *r, double f)
{
    char buf[64];
    // Ten significant digits are enough to tell 16777216 from 16777217, which the single precision
    // case needs; plain %g would round both to the same text.
    snprintf(buf, sizeof buf, "f%.10g", f);
    rec_push(r, buf);
}
void rec_bang(Rec *r) { rec_push(r, "b"); }
void *rec_new(symbol *, long, t_atom *) { return object_alloc(s_rec); }

using Case = kiv::probe::ScriptCase;

class Numbers : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        if (HasFatalFailure())
            return;
        int_initclass();
        abs_initclass();
        accum_initclass();
        change_initclass();
        random_initclass();
        bangbang_initclass();
        bag_initclass();
        if (!s_rec)
            s_rec = kiv::probe::recorderClass("kivtest_numrec", as_method(rec_new), sizeof(Rec),
                                              {as_method(rec_bang), as_method(rec_int), as_method(rec_float)});
        s_got.clear();
    }
    void TearDown() override
    {
        KernelTest::TearDown();
        // The symbol outlives the test, but the recorder bound to it belongs to one test only. A
        // binding left here would lead the next test to an old object.
        gensym("kivtest_numfoo")->thing = nullptr;
    }

    Rec *recorder(long tag)
    {
        auto *r = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym("kivtest_numrec")));
        if (r) {
            r->tag = tag;
            // Putting the recorder in the list hands it to the fixture along with the boxes; the
            // caller must not free it.
            made.push_back(&r->ob);
        }
        return r;
    }

    // "NAME args": a box class, or a name of the new-object table; every
    // outlet goes to a recorder tagged with the outlet's number.
    t_object *make(const std::string &text)
    {
        std::vector<t_atom> words = atomsOf(text);
        // The first word is read as a symbol without a check, so the text must not be empty and
        // must begin with a name.
        symbol *name = words[0].a_w.w_sym;
        std::vector<t_atom> args(words.begin() + 1, words.end());
        t_atom *av = args.empty() ? nullptr : args.data();
        void *x = nullptr;
        // These names are looked up through newinstance instead of as box classes, so the rows for
        // float and swap cover the new-object table too.
        if (name == gensym("f") || name == gensym("float") || name == gensym("swap") || name == gensym("fswap"))
            x = newinstance(name, short(args.size()), av);
        else
            x = object_new_typed(CLASS_BOX, name, long(args.size()), av);
        auto *o = static_cast<t_object *>(x);
        if (!o)
            return nullptr;
        // From here on outlet k logs under tag k, counted from the left, which is the number in
        // front of the colon in every expected string.
        hangRecorders(o, "kivtest_numrec");
        return o;
    }

    // Each case: a new box gets the script; its outlets send `out`.
    void expectCases(const std::vector<Case> &cases)
    {
        expectScriptCases(cases, s_got, [this](const std::string &t) { return make(t); }, run);
    }

public:
    // Steps separated by ";": "INLET SELECTOR ARGS"; "list" is spread by the
    // kernel's list handling.
    static void run(t_object *x, const std::string &script)
    {
        // This is public and static because draws(), which is not part of the fixture, calls it
        // too.
        std::istringstream steps(script);
        std::string step;
        while (std::getline(steps, step, ';')) {
            std::vector<t_atom> w = atomsOf(step);
            // An empty step is skipped, so an empty script does nothing; draws() relies on this
            // when it has no messages to send first.
            if (w.size() < 2)
                continue;
            auto *dest = static_cast<t_object *>(inlet_nth(x, long(w[0].a_w.w_long)));
            ASSERT_NE(dest, nullptr) << step;
            symbol *sel = w[1].a_w.w_sym;
            std::vector<t_atom> args(w.begin() + 2, w.end());
            t_atom *av = args.empty() ? nullptr : args.data();
            // Going through stdlist spreads a list over the inlets: "0 list 1 9" on an int box
            // sends 1 and stores 9 or 1 depending on nothing else than the order, and the rows
            // show 1 on the next bang.
            if (sel == gensym("list"))
                stdlist(dest, sel, short(args.size()), av);
            else
                typedmess(dest, sel, long(args.size()), av);
        }
    }
};

TEST_F(Numbers, MessagesAgainstOutlets)
{
    // In the accum rows, three additions of 1 times 0.5 make 1.5, which goes out as 2, and -2.5
    // goes out as -3. At the adding inlet an integer accum cuts floats first, so 2.4 followed by
    // 1.9 gives 3 and not 4. With the float argument 2.5 nothing is cut: (2.5 + 0.5) * 2 = 6. For
    // abs, the lowest 64-bit integer comes back unchanged because its positive counterpart does
    // not fit.
    const std::vector<Case> cases = {
        // int: hot left, cold right, set, float truncation, list spread, alias.
        {"int", "0 bang; 0 int 5; 0 float 2.9; 1 int 7; 0 bang; 0 set 3; 0 bang; 1 float 4.8; 0 bang",
         "0:i0 0:i5 0:i2 0:i7 0:i3 0:i4"},
        {"int", "0 list 1 9; 0 bang", "0:i1 0:i1"},
        {"int", "0 list 1 9; 0 set 2; 1 int 6; 0 in1 8; 0 bang", "0:i1 0:i8"},
        {"i 4", "0 bang; 0 float -1.5", "0:i4 0:i-1"},
        // float (through the new-object table under both names).
        {"f 1.5", "0 bang; 0 int 3; 0 float 0.25; 1 int 2; 0 bang; 0 set 7.5; 0 bang", "0:f1.5 0:f3 0:f0.25 0:f2 0:f7.5"},
        {"float", "0 bang; 0 list 1 2.5; 0 bang", "0:f0 0:f1 0:f1"},
        // abs.
        {"abs", "0 int -5; 0 int -9223372036854775807; 0 int -9223372036854775808; 0 float -2.7; 0 float 3.2",
         "0:i5 0:i9223372036854775807 0:i-9223372036854775808 0:i2 0:i3"},
        {"abs 1.", "0 float -0.0; 0 int -3; 0 float -1.5; 0 float 2", "0:f0 0:f3 0:f1.5 0:f2"},
        // accum: the integer mode keeps fractions and rounds half away from 0.
        {"accum", "1 int 1; 1 int 1; 1 int 1; 2 float 0.5; 0 bang; 0 set -2.5; 0 bang", "0:i2 0:i-3"},
        {"accum 3", "0 float 2.4; 1 float 1.9; 0 bang; 2 float -1; 0 bang; 0 set; 0 bang", "0:i2 0:i3 0:i-3 0:i0"},
        {"accum 2.5", "1 float 0.5; 2 float 2; 0 bang; 0 int 4; 0 set 1.25; 0 bang", "0:f6 0:f4 0:f1.25"},
        // change: transitions right to left before the number.
        {"change", "0 int 0; 0 int 5; 0 int 5; 0 int 0", "1:i1 0:i5 2:i1 0:i0"},
        {"change +", "0 int 3; 0 int 2; 0 int 4", "1:i1 0:i1 0:i1"},
        {"change -", "0 int 5; 0 int 3; 0 int 3; 0 int 7", "1:i1 0:i-1"},
        {"change 1.5", "0 float 1.5; 0 float 2.7; 0 int 2", "0:f2.7 0:i2"},
        {"change 0 +", "0 int 1; 0 mode; 0 int 2", "1:i1 0:i1 0:i2"},
        {"change", "0 set 4; 0 int 4; 0 mode +; 0 int 2; 0 mode; 0 int 0; 0 float 2.9", "2:i1 0:i0 1:i1 0:i2"},
        {"change 2.", "0 int 2; 0 float nan; 0 int 0", "2:i1 0:i0"},
        // swap and fswap.
        {"swap 3", "0 int 7; 1 int 4; 0 float 2.9; 0 bang", "1:i7 0:i3 1:i2 0:i4 1:i2 0:i4"},
        {"fswap", "0 int 7; 0 float 2.5", "1:f7 0:i0 1:f2.5 0:i0"},
        {"swap 1.5", "0 int 2; 1 float 2.25; 0 bang", "1:i2 0:f1.5 1:i2 0:f2.25"},
        {"swap", "0 list 1 2", "1:i1 0:i2"},
        // bangbang: any message, rightmost first.
        {"bangbang 3", "0 int 5; 0 foo 1", "2:b 1:b 0:b 2:b 1:b 0:b"},
        {"b", "0 bang; 0 float 1.5", "1:b 0:b 1:b 0:b"},
        // bag.
        {"bag", "1 int 1; 0 int 5; 0 int 5; 0 int 7; 0 bang; 0 length; 1 int 0; 0 int 5; 0 cut; 0 length; 0 cut",
         "0:i7 0:i5 0:i2 0:i7 0:i0"},
        {"bag dup", "1 int 1; 0 int 5; 0 int 5; 0 length; 0 float 3.9; 0 bang; 1 int 0; 0 int 5; 0 bang; 0 clear; 0 length",
         "0:i2 0:i3 0:i5 0:i5 0:i3 0:i5 0:i0"},
        {"bag", "0 list 4 1; 0 list 6 1; 0 int 9; 0 bang; 0 cut; 0 bang", "0:i9 0:i6 0:i4 0:i4 0:i9 0:i6"},
    };
    // In the bag rows the right inlet chooses between adding (1) and removing (0), and the choice
    // stays in force for later numbers. A bang sends the newest item first, while cut sends and
    // removes the oldest: after 4, 6 and 9 the bang gives 9 6 4 and cut gives 4. A repeated 5 is
    // kept just with "dup", where removing 5 takes out one copy. Cutting an empty bag sends
    // nothing.
    expectCases(cases);
}

TEST_F(Numbers, SendPassesTheValueToTheNamedObject)
{
    // Tag 9 is no outlet number of the boxes used here, so an entry "9:" can only have come by way
    // of the name.
    Rec *target = recorder(9);
    symbol *foo = gensym("kivtest_numfoo");
    foo->thing = &target->ob;
    // 16777217 is 2^24 + 1, the first whole number single precision cannot hold, so it arrives as
    // 16777216. For the bag, a name alone passes on the items, "length" passes on their count, and
    // an unknown word such as "other" passes on nothing.
    const std::vector<Case> cases = {
        // int: a second integer argument is stored first; a float one is not.
        {"int 3", "0 send kivtest_numfoo; 0 send kivtest_numfoo 9; 0 send kivtest_numfoo 2.5; 0 bang",
         "9:i3 9:i9 9:i9 0:i9"},
        // float: integers go through single precision.
        {"f", "0 send kivtest_numfoo 16777217; 0 send kivtest_numfoo 0.5; 0 send kivtest_numfoo", "9:f16777216 9:f0.5 9:f0.5"},
        {"bag", "1 int 1; 0 int 2; 0 int 3; 0 send kivtest_numfoo; 0 send kivtest_numfoo length; 0 send kivtest_numfoo other",
         "9:i3 9:i2 9:i2"},
        // An unbound name does nothing.
        {"int 4", "0 send kivtest_numnobody; 0 bang", "0:i4"},
        {"bag", "1 int 1; 0 int 2; 0 send kivtest_numnobody", ""},
    };
    expectCases(cases);
    // A fatal failure inside expectCases only leaves that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure())
        return;
    // A name bound to something that is not an object is left alone.
    static int64_t junk[8] = {};
    // The words are all zero, so nothing in them marks an object. A box that sent to this address
    // unchecked would treat plain memory as one.
    gensym("kivtest_numjunk")->thing = reinterpret_cast<t_object *>(junk);
    s_got.clear();
    for (const char *box : {"int 2", "f 2", "bag"})
        run(make(box), "1 int 1; 0 send kivtest_numjunk 5");
    // The symbol stays in the table after the test, so the false binding has to be taken off
    // before other code can look it up.
    gensym("kivtest_numjunk")->thing = nullptr;
    EXPECT_EQ(joined(s_got), "");
}

TEST_F(Numbers, SendWithoutATargetIsAnError)
{
    for (const char *box : {"int", "f", "bag"}) {
        SCOPED_TRACE(box);
        t_object *x = make(box);
        ASSERT_NE(x, nullptr);
        // The capture starts after the box is made, so only what the two send messages post is
        // counted.
        kivtest::PostCapture cap;
        // Both steps must fail: the first has no name at all, the second has a number where the
        // name should be, and the name behind it is not used instead.
        run(x, "0 send; 0 send 5 kivtest_numfoo");
        ASSERT_EQ(cap.lines().size(), 2u);
        for (const auto &l : cap.lines()) {
            EXPECT_EQ(l.kind, 1);
            // The message carries the box that posted it, not just a text.
            EXPECT_EQ(l.object, x);
            EXPECT_NE(l.text.find("missing or incorrect arguments to send"), std::string::npos) << l.text;
        }
    }
}

TEST_F(Numbers, CreationArgumentsAndErrors)
{
    {
        kivtest::PostCapture cap;
        EXPECT_EQ(make("accum foo"), nullptr);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].kind, 1);
        EXPECT_NE(cap.lines()[0].text.find("accum: bad input arg"), std::string::npos);
    }
    {
        kivtest::PostCapture cap;
        t_object *x = make("swap 1 2");
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(cap.lines().size(), 1u);
        // Kind 2 goes with a box that is made all the same, unlike kind 1 above, where creation
        // gives null. The surplus 2 is dropped and the first argument kept, so 5 comes out on the
        // right and the stored 1 on the left.
        EXPECT_EQ(cap.lines()[0].kind, 2);
        EXPECT_NE(cap.lines()[0].text.find("swap: too many arguments"), std::string::npos);
        s_got.clear();
        run(x, "0 int 5");
        EXPECT_EQ(joined(s_got), "1:i5 0:i1");
    }
    // Outlet and inlet counts.
    const struct {
        const char *box;
        long outlets, inlets;
    } shapes[] = {{"int", 1, 2},     {"f", 1, 2},       {"abs", 1, 1},           {"accum", 1, 3},
                  {"accum 1.5", 1, 3}, {"change", 3, 1}, {"swap", 2, 2},          {"random", 1, 2},
                  {"bangbang", 2, 1}, {"bangbang 0", 2, 1}, {"bangbang -3", 2, 1}, {"bangbang 7", 7, 1},
                  {"bangbang 50", 40, 1}, {"bag", 1, 2}};
    // The bangbang shapes show its limits: 0 and -3 give the same two outlets as no argument, 7 is
    // taken as it is, and 50 is held at 40. The argument of accum changes its number type but not
    // its inlets.
    for (const auto &s : shapes) {
        SCOPED_TRACE(s.box);
        t_object *x = make(s.box);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), s.outlets);
        EXPECT_EQ(inlet_count(x), s.inlets);
    }
    // The aliases are the same classes.
    for (const char *alias : {"i", "b"})
        EXPECT_NE(class_findbyname(CLASS_BOX, gensym(alias)), nullptr) << alias;
}

// The draws of a random box made with the arguments.
std::vector<t_atom_long> draws(t_object *x, int n, const char *before = "")
{
    Numbers::run(x, before);
    // Whatever the preparing script sent is thrown away, so the result holds exactly the draws
    // from the bangs below.
    s_got.clear();
    for (int i = 0; i < n; i++)
        Numbers::run(x, "0 bang");
    std::vector<t_atom_long> v;
    // Three characters, "0:i", come before the number. This holds as long as the box sends
    // integers from its outlet 0.
    for (const auto &s : s_got)
        v.push_back(std::stoll(s.substr(3)));
    return v;
}

TEST_F(Numbers, RandomSequencesFollowTheSeed)
{
    t_object *a = make("random 10 1");
    t_object *b = make("random 10 1");
    std::vector<t_atom_long> first = draws(a, 50);
    // Each box keeps its own generator state: the 50 draws already taken from a do not shift the
    // sequence of b.
    EXPECT_EQ(draws(b, 50), first);
    for (t_atom_long v : first) {
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 10);
    }
    EXPECT_EQ(draws(a, 50, "0 seed 1"), first);
    // The sign of the seed does not count, so -1 restarts the same sequence as 1.
    EXPECT_EQ(draws(a, 50, "0 seed -1"), first);
    EXPECT_NE(draws(a, 50, "0 seed 2"), first);

    // The reference generator with seed 1: small ranges scale the draw, large
    // ones take the remainder.
    auto reference = [](t_atom_long range, int n) {
        // The state starts at the negated seed, and the table and last value at zero. All three
        // must live outside the loop, since ran1s carries its sequence on through them.
        t_int32 state = -1, last = 0, table[32] = {};
        std::vector<t_atom_long> v;
        for (int i = 0; i < n; i++) {
            int64_t r = ran1s(&state, table, &last);
            // For range 10 the largest remainder, 32766, gives 327660 >> 15 = 9, so the range
            // itself is never reached. A remainder of 20000 gives 200000 >> 15 = 6. From 32767
            // upwards the plain remainder of the division by the range is used.
            v.push_back(range > 32766 ? r % range : (range * (r % 32767)) >> 15);
        }
        return v;
    };
    EXPECT_EQ(first, reference(10, 50));
    EXPECT_EQ(draws(make("random 40000 1"), 50), reference(40000, 50));
    // Setting the range through the right inlet uses up no draw, so the box matches a reference
    // that had 40000 from the start.
    EXPECT_EQ(draws(make("random 0 1"), 5, "1 int 40000"), reference(40000, 5));
    // With range 1 the scaled draw is at most 32766 >> 15 = 0, whatever the seed. The next line
    // shows that a negative range also gives zeros.
    EXPECT_EQ(draws(make("random 1 7"), 20), std::vector<t_atom_long>(20, 0));
    EXPECT_EQ(draws(make("random 10 7"), 20, "1 int -4"), std::vector<t_atom_long>(20, 0));
    // A range past 32 bits is held at the limit: never negative.
    for (t_atom_long v : draws(make("random 0 3"), 50, "1 int 6442450949")) // 2^32 + 2^31 + 5
        EXPECT_GE(v, 0);
    // Seed 0 draws from the tick count: still in range.
    for (t_atom_long v : draws(make("random 6"), 50, "0 seed 0"))
        EXPECT_TRUE(v >= 0 && v < 6) << v;
}

TEST_F(Numbers, AssistanceTexts)
{
    const struct {
        const char *box;
        long kind, index;
        const char *text;
    } cases[] = {
        {"int", ASSIST_INLET, 0, " bang Outputs Value, int Sets and Outputs Value"},
        {"int", ASSIST_INLET, 1, " Set Value Without Output"},
        {"f", ASSIST_OUTLET, 0, " Value"},
        {"abs", ASSIST_INLET, 0, " Input for Absolute Value"},
        {"abs", ASSIST_OUTLET, 0, " Absolute Value of Input"},
        {"accum", ASSIST_INLET, 0, " int Sets and Outputs Value, bang Outputs Value"},
        {"accum", ASSIST_INLET, 2, " Multiplies Current Value by Input"},
        {"accum", ASSIST_OUTLET, 0, " Accumulator Output"},
        {"change", ASSIST_OUTLET, 2, " 1 for Logical Transition from Non-Zero to 0"},
        {"swap", ASSIST_INLET, 1, " Sets Value for Left Outlet"},
        {"swap", ASSIST_OUTLET, 0, " Value From Right Inlet"},
        {"random", ASSIST_INLET, 1, " Set the Random Number Range"},
        {"bangbang 3", ASSIST_INLET, 0, "Any Message, Repeated as One or More bangs"},
        {"bangbang 3", ASSIST_OUTLET, 2, "First bang Output"},
        {"bangbang 3", ASSIST_OUTLET, 1, "bang Output After Right Outlet"},
        {"bangbang 3", ASSIST_OUTLET, 0, "Last bang Output"},
        {"bag", ASSIST_INLET, 0, " list Adds Items, bang Dumps Items"},
        {"bag", ASSIST_OUTLET, 0, " Output for Items When bang is Received"},
    };
    // Outlets count from the left but fire from the right, so for "bangbang 3" outlet 2 is
    // described as the first bang and outlet 0 as the last.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.box) + " " + std::to_string(c.kind) + " " + std::to_string(c.index));
        t_object *x = make(c.box);
        ASSERT_NE(x, nullptr);
        method m = zgetfn(x, gensym("assist"));
        ASSERT_NE(m, nullptr);
        char text[ASSIST_STRING_MAX] = "";
        // The method pointer is cast to its full signature so that the two long arguments and the
        // buffer are passed with their real types.
        reinterpret_cast<void (*)(void *, void *, long, long, char *)>(m)(x, nullptr, c.kind, c.index, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(Numbers, BagSurvivesChangesWhileItSends)
{
    // The outlet feeds "clear" back to the bag while it dumps its items.
    t_object *x = make("bag");
    run(x, "1 int 1; 0 int 1; 0 int 2; 0 int 3");
    struct Cutter {
        t_object ob;
    };
    // Both are static because the lambdas below become plain function pointers, which rules out
    // capturing local variables.
    static t_object *s_bag = nullptr;
    static t_class *s_cutter = nullptr;
    // The class is registered once per process, so running this test again reuses it.
    if (!s_cutter) {
        s_cutter = class_new("kivtest_numcutter", as_method(+[](symbol *, long, t_atom *) -> void * {
                                 return object_alloc(s_cutter);
                             }),
                             nullptr, sizeof(Cutter), nullptr, A_GIMME, 0);
        class_addmethod(s_cutter, as_method(+[](Cutter *, t_atom_long) { typedmess(s_bag, gensym("clear"), 0, nullptr); }),
                        "int", A_LONG, 0);
        class_register(CLASS_NOBOX, s_cutter);
    }
    // This has to be set before the bang, because the cutter sends its "clear" to whatever s_bag
    // points at.
    s_bag = x;
    auto *cutter = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("kivtest_numcutter")));
    ASSERT_NE(cutter, nullptr);
    made.push_back(cutter);
    // The outlet already has the recorder that make() attached, so each item now reaches both the
    // log and the cutter.
    outlet_add(outlet_nth(x, 0), cutter);
    s_got.clear();
    run(x, "0 bang");
    // The dump goes on with the items it started with.
    EXPECT_EQ(joined(s_got), "0:i3 0:i2 0:i1");
    s_got.clear();
    // The length of 0 shows that the clear did take effect during the dump and was not lost.
    run(x, "0 length");
    EXPECT_EQ(joined(s_got), "0:i0");
}

} // namespace

} // namespace KIV_TEST_UNIT
