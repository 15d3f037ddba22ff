/*
 * Checks a buffer that packs atoms into one handle: a type area with one byte per atom in front,
 * then eight bytes for each atom that carries a value. The tests build buffers from typed atoms,
 * run one operation and compare the contents as text, and some check the packed sizes too. Reading
 * goes by two cursors, an atom index and a value offset, which must advance together. The
 * evaluation tests bind receivers to symbols; these log what they get into g_got, which the
 * fixture empties before each test, while the receivers and their class stay for the whole
 * process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/kernel/binbuf_probe.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kivtest.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

using namespace bbtest;

namespace {

// A receiver that records every message as "name: selector args".
struct Recv {
    // Must stay first: a symbol's thing points at this member and is cast back to the whole Recv.
    t_object ob;
    // Only the pointer is kept, so the text must outlive the receiver. The callers pass string
    // literals.
    const char *name;
};
// One log for all receivers, so the order of messages across different receivers can be checked
// too.
std::vector<std::string> g_got;
// Made by the first make_receiver call; later also the mark by which a bound object is recognised
// as a Recv.
t_class *g_recvClass = nullptr;
void *g_appendTo = nullptr; // a buffer the "grow" message appends to

// Catches messages of all selectors, as it is registered under "anything" with A_GIMME, and logs
// each one before doing anything else. "grow" then changes the buffer while its evaluation is
// still running, provided that g_appendTo is set.
void *recv_anything(Recv *x, symbol *s, long ac, t_atom *av)
{
    std::string line = std::string(x->name) + ": " + s->name;
    for (long i = 0; i < ac; i++)
        line += " " + describe(av[i]);
    g_got.push_back(line);
    if (std::strcmp(s->name, "grow") == 0 && g_appendTo) {
        // 200 more atoms cannot fit the small type area of the test's buffer, so the values behind
        // it have to move.
        std::vector<t_atom> more(200, L(7));
        binbuf_append(g_appendTo, nullptr, static_cast<short>(more.size()), more.data());
    }
    return x;
}

// Returns the receiver bound to the name, creating it on first use. The binding lives in the
// symbol, so a second test asking for "bbt_r1" gets the same object.
Recv *make_receiver(const char *name)
{
    if (!g_recvClass) {
        g_recvClass = class_new("bbtest_recv", nullptr, nullptr, sizeof(Recv), nullptr, 0, 0);
        class_addmethod(g_recvClass, reinterpret_cast<method>(recv_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), g_recvClass);
    }
    // One receiver a name for the whole process: tests of a suite share it.
    symbol *s = gensym(name);
    // The class is checked before the cast, since a symbol's thing could be an object of another
    // kind.
    if (s->thing && object_class(s->thing) == g_recvClass)
        return reinterpret_cast<Recv *>(s->thing);
    auto *r = static_cast<Recv *>(object_alloc(g_recvClass));
    r->name = name;
    // This binding is what lets a message that starts with the name find its receiver.
    s->thing = &r->ob;
    return r;
}

// Only the log is reset between tests. Buffers are freed by the test that made them, and receivers
// stay bound.
class Binbuf : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        g_got.clear();
    }
};

TEST_F(Binbuf, NewBufferIsEmptyAndSized)
{
    auto *b = static_cast<t_binbuf *>(binbuf_new());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(binbuf_countatoms(b), 0);
    EXPECT_EQ(b->b_typesize, 8);
    // An empty buffer already has its 8-byte type area, which counts as used; there are no value
    // bytes behind it, and the first type byte is the 0 that ends the list.
    EXPECT_EQ(b->b_used, 8);
    EXPECT_EQ(sysmem_handlesize(b->b_storage), 8u);
    EXPECT_EQ((*b->b_storage)[0], 0);
    t_atom a;
    EXPECT_NE(binbuf_firstatom(b, &a), 0);
    EXPECT_EQ(text_of(b), "");
    EXPECT_STREQ(object_classname(b)->name, "binbuf");
    freeobject(b);
}

// Appending retypes symbols. "$3" becomes a dollar atom, "$1-x" a dollar symbol, and a lone ";" or
// "," a separator, while ";foo" stays a symbol. The two-digit forms differ: "$10" turns into a
// dollar symbol but "$12" stays as it is. A backslash is dropped and the character after it kept,
// and one at the very end just disappears.
TEST_F(Binbuf, SymbolConversionOnSetAndAppend)
{
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"$3", "D3"},         {"$1-x", "DS:1-x"},  {"$10", "DS:10"},    {"$12", "S:$12"},
        {"$0", "S:$0"},       {"$x", "S:$x"},      {"$", "S:$"},        {";", ";"},
        {",", ","},           {";foo", "S:;foo"},  {",x", "S:,x"},      {"a\\b", "S:ab"},
        {"a\\\\b", "S:a\\b"}, {"a\\", "S:a"},      {"$1\\;y", "DS:1;y"}, {"$x\\y", "S:$xy"},
        {"plain", "S:plain"},
    };
    for (const Case &c : cases) {
        void *b = binbuf_new();
        t_atom a = S(c.text);
        EXPECT_EQ(binbuf_append(b, nullptr, 1, &a), 0);
        EXPECT_EQ(listing(b), c.want) << c.text;
        // The conversion is written into the caller's own atom, which is why each case builds a
        // fresh one.
        EXPECT_EQ(describe(a), c.want) << "caller's atom converted: " << c.text;
        freeobject(b);
    }
    // The case of the reference: set replaces the contents.
    void *b = make({L(1), L(2)});
    std::vector<t_atom> in = {S("$1"), S(";"), S("a\\b"), S("$1-x")};
    EXPECT_EQ(binbuf_set(b, nullptr, 4, in.data()), 0);
    EXPECT_EQ(listing(b), "D1 ; S:ab DS:1-x");
    EXPECT_EQ(describe(in), "D1 ; S:ab DS:1-x");
    freeobject(b);
}

// Insert uses "#" where append uses "$", and differs in other ways: "#0" does become a dollar
// atom, backslashes stay, and ";" is stored as a plain symbol. A separator is added at the end, so
// the eight atoms become nine.
TEST_F(Binbuf, InsertAppendsOneMessageWithPoundConversion)
{
    void *b = binbuf_new();
    std::vector<t_atom> in = {S("#1"), L(5), S("#12"), S("#0"), S("#1-foo"), S("#a"), S("a\\b"), S(";")};
    EXPECT_EQ(binbuf_insert(b, nullptr, static_cast<short>(in.size()), in.data()), 0);
    EXPECT_EQ(listing(b), "D1 L5 S:#12 D0 DS:1-foo S:#a S:a\\b S:; ;");
    // Inserting nothing adds no separator either, so the count stays 9.
    EXPECT_EQ(binbuf_insert(b, nullptr, 0, in.data()), 0);
    EXPECT_EQ(binbuf_countatoms(b), 9);
    freeobject(b);

    kivtest::PostCapture cap;
    b = binbuf_new();
    // Of the 5000 atoms 4096 are kept, and the closing separator makes 4097. The rest is dropped
    // with a single post.
    std::vector<t_atom> big(5000, L(3));
    binbuf_insert(b, nullptr, 5000, big.data());
    EXPECT_EQ(binbuf_countatoms(b), 4097);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"message too long"});
    freeobject(b);
}

TEST_F(Binbuf, PackedLayoutAndTypeAreaGrowth)
{
    // The type area needs one byte per atom plus the ending 0, rounded up to a multiple of 8, and
    // append adds a reserve of 8 for each full 32 bytes. For 100 atoms: 101 rounds to 104, 104/32
    // gives 3, so 24 more make 128. For 7 and then 1, the ninth byte no longer fits 8, so the area
    // becomes 16.
    struct Case {
        int first;      // atoms appended first (with reserve)
        int second;     // atoms appended next
        bool reserve;   // second append with reserve (append) or not (set from empty)
        long typesize;  // type-area size afterwards
    } cases[] = {
        {0, 7, true, 8},    // 7 + 1 fits the first 8 bytes
        {0, 8, true, 16},   // next multiple of 8 above 8; reserve 8*(16/32) = 0
        {0, 30, true, 40},  // 32 + 8*(32/32)
        {0, 30, false, 32}, // set appends without reserve
        {0, 100, true, 128},
        {7, 1, true, 16},
    };
    for (const Case &c : cases) {
        auto *b = static_cast<t_binbuf *>(binbuf_new());
        std::vector<t_atom> one(c.first, L(1));
        if (c.first)
            binbuf_append(b, nullptr, static_cast<short>(one.size()), one.data());
        std::vector<t_atom> atoms;
        // Every third atom is a separator, which takes a type byte but no value. Without them a
        // mix-up of atom count and value count would go unnoticed.
        for (int i = 0; i < c.second; i++)
            atoms.push_back(i % 3 == 2 ? SEMI() : L(i));
        if (c.reserve)
            binbuf_append(b, nullptr, static_cast<short>(atoms.size()), atoms.data());
        else
            binbuf_set(b, nullptr, static_cast<short>(atoms.size()), atoms.data());
        long values = c.first;
        for (const t_atom &a : atoms)
            values += a.a_type != A_SEMI;
        EXPECT_EQ(b->b_typesize, c.typesize) << c.first << "+" << c.second;
        EXPECT_EQ(b->b_count, c.first + c.second);
        // The value area starts right after the whole type area, reserve included, and not after
        // the last type byte in use.
        EXPECT_EQ(b->b_used, b->b_typesize + 8 * values);
        EXPECT_GE(static_cast<long>(sysmem_handlesize(b->b_storage)), b->b_used);
        // The byte after the last type must be 0; this is the extra byte in the size calculation.
        EXPECT_EQ((*b->b_storage)[b->b_count], 0);
        // Values survive the move of the value area.
        std::vector<t_atom> got = atoms_of(b);
        // Fatal, because the loop below indexes got by position.
        ASSERT_EQ(got.size(), static_cast<size_t>(c.first + c.second));
        for (int i = 0; i < c.second; i++)
            EXPECT_EQ(describe(got[c.first + i]), describe(atoms[i]));
        freeobject(b);
    }
}

// Grows one buffer through 3000 small appends, so the values are moved many times. Every fifth
// pair ends in a separator, which keeps the two cursors out of step with each other.
TEST_F(Binbuf, ManyAppendsKeepEveryValue)
{
    void *b = binbuf_new();
    for (int i = 0; i < 3000; i++) {
        t_atom a[2] = {L(i), i % 5 == 4 ? SEMI() : S("s" + std::to_string(i))};
        binbuf_append(b, nullptr, 2, a);
    }
    std::vector<t_atom> got = atoms_of(b);
    ASSERT_EQ(got.size(), 6000u);
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(describe(got[2 * i]), "L" + std::to_string(i));
        ASSERT_EQ(describe(got[2 * i + 1]), i % 5 == 4 ? ";" : "S:s" + std::to_string(i));
    }
    freeobject(b);
}

TEST_F(Binbuf, DeleteRemovesAtomsAndValues)
{
    // The atom range and the byte range must describe the same atoms. Here a lies at bytes 0 to 8,
    // b at 8 to 16, the separator has none, 3 is at 16 to 24 and c at 24 to 32. Removing b and the
    // separator is therefore atoms 1 to 3 but only bytes 8 to 16.
    struct Case {
        long from, to, vfrom, vto;
        const char *want;
    } cases[] = {
        {1, 3, 8, 16, "S:a L3 S:c"},   // b and the semicolon: the type area shrinks by 2
        {0, 1, 0, 8, "S:b ; L3 S:c"},  // one atom: no shrink
        {0, 5, 0, 32, ""},             // all
        {4, 5, 24, 32, "S:a S:b ; L3"},
    };
    for (const Case &c : cases) {
        auto *b = static_cast<t_binbuf *>(make({S("a"), S("b"), SEMI(), L(3), S("c")}));
        t_int64 before = b->b_typesize;
        binbuf_delete(b, c.from, c.to, c.vfrom, c.vto);
        EXPECT_EQ(listing(b), c.want) << c.from << ".." << c.to;
        // The type area shrinks by an even number of bytes: removing one atom takes away 0,
        // removing two takes away 2. A buffer that ends up empty is left out of this check.
        long removed = c.to - c.from;
        if (b->b_count)
            EXPECT_EQ(b->b_typesize, before - (removed & ~1L));
        long values = 0;
        for (const t_atom &a : atoms_of(b))
            values += a.a_type != A_SEMI;
        // The floor of 8 is the used size of a new buffer, which applies once all atoms are gone.
        EXPECT_EQ(b->b_used, std::max<t_int64>(8, b->b_typesize + 8 * values));
        // Still appendable and readable after the shrink.
        t_atom z = S("z");
        binbuf_append(b, nullptr, 1, &z);
        std::string want = std::string(c.want) + (*c.want ? " " : "") + "S:z";
        EXPECT_EQ(listing(b), want);
        freeobject(b);
    }
    // A value range that does not match the atoms is refused.
    kivtest::PostCapture cap;
    void *b = make({S("a"), S("b"), L(3)});
    // Atom 0 is one symbol of 8 bytes, but 16 are given. Carrying this out would pair the
    // remaining types with the wrong values, so the buffer must stay as it was and a post must
    // appear.
    binbuf_delete(b, 0, 1, 0, 16);
    EXPECT_EQ(listing(b), "S:a S:b L3");
    EXPECT_FALSE(cap.texts().empty());
    freeobject(b);
}

TEST_F(Binbuf, ReadingHelpers)
{
    void *b = make({L(70000), SEMI(), S("x")});
    // Atom index and value offset, both moved by each read. After the long, the separator and the
    // symbol they stand at 3 and 16, because the separator moves only the index.
    long ti = 0, vo = 0;
    t_int32 v = 0;
    EXPECT_EQ(binbuf_getint32(b, &ti, &vo, &v), 0);
    // 70000 does not fit 16 bits, so a narrower read would show.
    EXPECT_EQ(v, 70000);
    EXPECT_EQ(binbuf_getsemi(b, &ti, &vo), 0);
    EXPECT_EQ(binbuf_getsemi(b, &ti, &vo), 1); // x is consumed
    EXPECT_EQ(binbuf_getsemi(b, &ti, &vo), 1); // the end
    EXPECT_EQ(ti, 3);
    EXPECT_EQ(vo, 16);
    // -1 keeps a null buffer apart from an empty one, which counts 0.
    EXPECT_EQ(binbuf_countatoms(nullptr), -1);
    freeobject(b);

    // The checks look at how the buffer starts: a number in front gives 0 for all of them, even
    // with kiv right after it. The two codes are independent, so "table 1" passes chkload with
    // misc 0, while "p" has misc 1 but does not pass chkload.
    struct Case {
        std::vector<t_atom> atoms;
        long chkload, misc;
        bool issymfoo;
    } cases[] = {
        {{S("kiv"), S("v2"), SEMI()}, 1, 2, false},
        {{S("#N"), S("vpatcher")}, 1, 0, false},
        {{S("new")}, 1, 0, false},
        {{S("table"), L(1)}, 1, 0, false},
        {{S("patcher"), COMMA()}, 0, 3, false},
        {{S("p")}, 0, 1, false},
        {{S("foo"), L(1)}, 0, 0, true},
        {{L(1), S("kiv")}, 0, 0, false},
        {{}, 0, 0, false},
    };
    for (const Case &c : cases) {
        void *x = make(c.atoms);
        EXPECT_EQ(binbuf_chkload(x), c.chkload) << describe(c.atoms);
        EXPECT_EQ(binbuf_misc(x), c.misc) << describe(c.atoms);
        EXPECT_EQ(binbuf_issym(x, gensym("foo")) != 0, c.issymfoo) << describe(c.atoms);
        freeobject(x);
    }
    EXPECT_EQ(binbuf_issym(nullptr, gensym("foo")), 0);
}

// The needle must occur as one unbroken run. "2.5 b" fails because a separator stands between the
// two in the searched buffer, and "2.5 $1 1" fails because the buffer ends after the dollar.
TEST_F(Binbuf, Subset)
{
    void *hay = make({S("a"), L(1), F(2.5), SEMI(), S("b"), L(1), F(2.5), D(1)});
    struct Case {
        std::vector<t_atom> needle;
        long want;
    } cases[] = {
        {{L(1), F(2.5), SEMI()}, 1}, {{S("b"), L(1), F(2.5), D(4)}, 1}, // dollars match by type
        {{F(2.5), S("b")}, 0},       {{L(1), F(2.5), S("a")}, 0},
        {{S("a")}, 1},               {{L(2)}, 0},
        {{F(2.5), D(1), L(1)}, 0},
    };
    for (const Case &c : cases) {
        void *needle = binbuf_new();
        std::vector<t_atom> n = c.needle;
        // Appended raw (dollars are already dollars).
        binbuf_append(needle, nullptr, static_cast<short>(n.size()), n.data());
        EXPECT_EQ(binbuf_subset(hay, needle), c.want) << describe(c.needle);
        freeobject(needle);
    }
    freeobject(hay);
}

TEST_F(Binbuf, CopyFromAPosition)
{
    void *b = make({S("a"), SEMI(), L(2), S("c")});
    long ti = 0, vo = 0;
    t_atom a;
    // These two reads only move the cursors past a and the separator, to index 2 and offset 8,
    // where the copy then starts.
    binbuf_getatom(b, &ti, &vo, &a);
    binbuf_getatom(b, &ti, &vo, &a);
    void *c = binbuf_copyfrom(b, ti, vo, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(listing(c), "L2 S:c");
    EXPECT_EQ(binbuf_countatoms(c), 2);
    freeobject(c);
    freeobject(b);
}

// An atom read back is set whole, a separator's value too: whoever passes it
// on (a binary file's writer) reads no leftover of the caller's.
TEST_F(Binbuf, AtomsAreReadBackWhole)
{
    void *b = make({S("a"), SEMI(), COMMA(), L(2)});
    long ti = 0, vo = 0;
    for (short type : {A_SYM, A_SEMI, A_COMMA, A_LONG}) {
        t_atom a;
        // The fill makes any value byte that the read leaves untouched show up as non-zero.
        std::memset(&a, 0xab, sizeof a);
        ASSERT_EQ(binbuf_getatom(b, &ti, &vo, &a), 0);
        EXPECT_EQ(a.a_type, type);
        if (type == A_SEMI || type == A_COMMA)
            EXPECT_EQ(a.a_w.w_long, 0) << type;
    }
    freeobject(b);
}

TEST_F(Binbuf, TableHandles)
{
    struct Case {
        std::vector<t_atom> atoms;
        short result;
        std::vector<t_int64> values;
        bool warns;
    } cases[] = {
        {{S("table"), L(1), L(-2), L(3)}, 0, {1, -2, 3}, false},
        {{S("table")}, 0, {}, false},
        {{S("table"), L(4), S("x"), L(5)}, 0, {4}, true},
        {{S("nottable"), L(1)}, 1, {}, false},
        {{}, 1, {}, false},
    };
    for (const Case &c : cases) {
        kivtest::PostCapture cap;
        void *b = make(c.atoms);
        t_handle h = nullptr;
        // Starts at -1 so that a count of 0 is known to have been written by the call.
        long n = -1;
        EXPECT_EQ(binbuf_gethandle(b, &h, &n, gensym("table")), c.result) << describe(c.atoms);
        if (c.result == 0) {
            // Even a bare "table" without numbers yields a real handle, which the caller then owns
            // and frees.
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(n, static_cast<long>(c.values.size()));
            for (long i = 0; i < n; i++)
                EXPECT_EQ(reinterpret_cast<t_int64 *>(*h)[i], c.values[i]);
            sysmem_freehandle(h);
        }
        EXPECT_EQ(!cap.texts().empty(), c.warns) << describe(c.atoms);
        if (c.warns)
            EXPECT_EQ(cap.texts()[0], "extra baggage after table");
        freeobject(b);
    }
}

TEST_F(Binbuf, InsHandleVersionAddsymAndFormats)
{
    void *b = binbuf_new();
    t_handle h = sysmem_newhandle(300 * 8);
    for (int i = 0; i < 300; i++)
        reinterpret_cast<t_int64 *>(*h)[i] = i * 1000003LL;
    EXPECT_EQ(binbuf_inshandle(b, h, 300), 0);
    // Freed before the values are read back, which shows that the buffer took its own copy.
    sysmem_freehandle(h);
    std::vector<t_atom> got = atoms_of(b);
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[299].a_w.w_long, 299 * 1000003LL);
    binbuf_clear(b);
    EXPECT_EQ(binbuf_countatoms(b), 0);

    binbuf_version(b);
    // addsym converts as append does: ";" arrives as a separator and "$2" as a dollar atom.
    binbuf_addsym(b, gensym(";"));
    binbuf_addsym(b, gensym("$2"));
    EXPECT_EQ(listing(b), "S:kiv S:v2 ; ; D2");
    binbuf_clear(b);

    int obj = 0;
    // Four arguments give five atoms, the last being a separator. obj is a plain int: its address
    // is only stored and compared here.
    binbuf_vinsert(b, "slfxo", gensym("#1"), -5, 0.1, reinterpret_cast<void *>(&obj));
    std::vector<t_atom> v = atoms_of(b);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(describe(v[0]), "D1");
    EXPECT_EQ(describe(v[1]), "L-5");
    EXPECT_EQ(v[2].a_type, A_FLOAT);
    // 0.1 has no exact binary form, so the trip through float changes it. Comparing with 0.1 as a
    // double would fail.
    EXPECT_EQ(v[2].a_w.w_float, static_cast<double>(0.1f)); // through single precision
    EXPECT_EQ(v[3].a_type, A_OBJ);
    EXPECT_EQ(v[3].a_w.w_obj, reinterpret_cast<t_object *>(&obj));
    EXPECT_EQ(v[4].a_type, A_SEMI);
    freeobject(b);
}

TEST_F(Binbuf, ClassMessagesAndAtomSetbinbuf)
{
    void *b = binbuf_new();
    t_atom in[3] = {S("x"), S(";"), L(4)};
    // Reaches set and append through the class's messages, and the symbols are converted just as
    // in the direct calls.
    typedmess(static_cast<t_object *>(b), gensym("set"), 3, in);
    t_atom more = S("$1");
    typedmess(static_cast<t_object *>(b), gensym("append"), 1, &more);
    EXPECT_EQ(listing(b), "S:x ; L4 D1");
    long ac = 0;
    t_atom *av = nullptr;
    // Starting from a null pointer, the call allocates the atoms, and the test frees them.
    EXPECT_EQ(atom_setbinbuf(&ac, &av, b), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(describe(std::vector<t_atom>(av, av + ac)), "S:x ; L4 D1");
    sysmem_freeptr(av);
    freeobject(b);
}

TEST_F(Binbuf, EvalSendsMessagesToNamedReceivers)
{
    make_receiver("bbt_r1");
    Recv *r2 = make_receiver("bbt_r2");
    void *b = binbuf_new();
    // With $1 as hello and $2 as bbt_r1: a semicolon ends a message and its receiver, while a
    // comma starts a new message to the same one. A message that begins with a number gets int,
    // float or list as its selector. The last one takes its receiver from $2 and its selector from
    // "$1-x", so bbt_r1 gets hello-x.
    std::vector<t_atom> in = {S("bbt_r1"), S("foo"), L(1), S("$1"), SEMI(), S("bbt_r2"), L(3),   COMMA(),
                              F(2.5),      COMMA(), L(1), F(2),    SEMI(), S("$2"),     S("$1-x"), SEMI()};
    binbuf_set(b, nullptr, static_cast<short>(in.size()), in.data());
    t_atom args[2] = {S("hello"), S("bbt_r1")};
    void *last = binbuf_eval(b, 2, args, nullptr);
    EXPECT_EQ(g_got, (std::vector<std::string>{"bbt_r1: foo L1 S:hello", "bbt_r2: int L3", "bbt_r2: float F2.5",
                                               "bbt_r2: list L1 F2", "bbt_r1: hello-x"}));
    EXPECT_NE(last, nullptr);

    // A given receiver gets the messages before the first semicolon.
    g_got.clear();
    void *c = binbuf_new();
    std::vector<t_atom> in2 = {S("hi"), L(9), SEMI(), S("bbt_r1"), S("bye")};
    binbuf_set(c, nullptr, static_cast<short>(in2.size()), in2.data());
    EXPECT_NE(binbuf_eval(c, 0, nullptr, r2), nullptr);
    EXPECT_EQ(g_got, (std::vector<std::string>{"bbt_r2: hi L9", "bbt_r1: bye"}));
    freeobject(c);
    freeobject(b);
}

TEST_F(Binbuf, EvalErrorsSkipOneMessage)
{
    make_receiver("bbt_r1");
    // Two kinds of failure. If the receiver cannot be found, everything up to the semicolon is
    // skipped and the next message still arrives. If only an argument is out of range, the message
    // is sent anyway with a symbol in its place, such as $7 or 7x.
    struct Case {
        std::vector<t_atom> atoms;
        std::vector<std::string> got;
        std::string error;
    } cases[] = {
        {{S("bbt_nobody"), S("a"), SEMI(), S("bbt_r1"), S("b")}, {"bbt_r1: b"}, "bbt_nobody: no such object"},
        {{D(5), S("a"), SEMI(), S("bbt_r1"), S("b")}, {"bbt_r1: b"}, "$5: argument out of range"},
        {{L(3), S("a"), SEMI(), S("bbt_r1"), S("b")}, {"bbt_r1: b"}, "3: not a symbol"},
        {{S("bbt_r1"), S("a"), D(7)}, {"bbt_r1: a S:$7"}, "\"$\" variable out of range"},
        {{S("bbt_r1"), S("a"), DS("7x")}, {"bbt_r1: a S:7x"}, "\"$\" variable out of range"},
    };
    for (const Case &c : cases) {
        g_got.clear();
        kivtest::PostCapture cap;
        void *b = binbuf_new();
        std::vector<t_atom> atoms = c.atoms;
        // Appended without conversion surprises: these are already typed.
        binbuf_append(b, nullptr, static_cast<short>(atoms.size()), atoms.data());
        binbuf_make(b, 0, nullptr, nullptr);
        EXPECT_EQ(g_got, c.got) << describe(c.atoms);
        bool found = false;
        // Searches all posts for a part of the text, so additional posts or words around it do no
        // harm.
        for (const std::string &t : cap.texts())
            found |= t.find(c.error) != std::string::npos;
        EXPECT_TRUE(found) << c.error;
        freeobject(b);
    }
}

TEST_F(Binbuf, EvalPadsArgumentsWithASerialNumber)
{
    make_receiver("bbt_r1");
    void *b = binbuf_new();
    std::vector<t_atom> in = {S("bbt_r1"), S("n"), S("$9"), S("$0-x")};
    binbuf_set(b, nullptr, static_cast<short>(in.size()), in.data());
    t_atom one = L(1);
    binbuf_eval(b, 1, &one, nullptr);
    binbuf_eval(b, 1, &one, nullptr);
    ASSERT_EQ(g_got.size(), 2u);
    // $9 is a padded 0; $0 is a per-evaluation serial number.
    EXPECT_EQ(g_got[0], "bbt_r1: n L0 S:$0-x"); // "$0-x" stays a symbol on set
    freeobject(b);

    g_got.clear();
    b = binbuf_new();
    // The atom is typed as a dollar symbol from the start, because the text "$0-x" would stay a
    // plain symbol, as the first half shows.
    t_atom raw[3] = {S("bbt_r1"), S("n"), DS("0-x")};
    binbuf_append(b, nullptr, 3, raw);
    binbuf_eval(b, 0, nullptr, nullptr);
    binbuf_eval(b, 0, nullptr, nullptr);
    ASSERT_EQ(g_got.size(), 2u);
    // Only the difference is checked, since the serial numbers depend on how many evaluations ran
    // before.
    EXPECT_NE(g_got[0], g_got[1]);
    freeobject(b);
}

TEST_F(Binbuf, EvalSurvivesTheBufferGrowingUnderIt)
{
    make_receiver("bbt_r1");
    void *b = binbuf_new();
    std::vector<t_atom> in = {S("bbt_r1"), S("grow"), SEMI(), S("bbt_r1"), S("after"), L(42), SEMI()};
    binbuf_set(b, nullptr, static_cast<short>(in.size()), in.data());
    kivtest::PostCapture cap;
    // Set just for this evaluation and cleared right after it; otherwise a later "grow" message
    // would append to a buffer that has been freed.
    g_appendTo = b;
    binbuf_eval(b, 0, nullptr, nullptr);
    g_appendTo = nullptr;
    // The appended longs follow a semicolon, so they name no receiver and
    // are skipped; the message after the growth still reads its own values.
    ASSERT_GE(g_got.size(), 2u);
    EXPECT_EQ(g_got[0], "bbt_r1: grow");
    EXPECT_EQ(g_got[1], "bbt_r1: after L42");
    freeobject(b);
}

TEST_F(Binbuf, EvalDynamicRoomLimitsAMessage)
{
    make_receiver("bbt_r1");
    kivtest::PostCapture cap;
    void *b = binbuf_new();
    std::vector<t_atom> in = {S("bbt_r1"), S("a"), L(1), L(2), L(3), SEMI(), S("bbt_r1"), S("b")};
    binbuf_set(b, nullptr, static_cast<short>(in.size()), in.data());
    // With room for 3, the message "a 1 2 3" is dropped as a whole and not cut short, and
    // evaluation goes on with b. In the second run 0 does not mean no room: both messages arrive.
    binbuf_eval_dynamic(b, 0, nullptr, nullptr, 3);
    EXPECT_EQ(g_got, std::vector<std::string>{"bbt_r1: b"});
    g_got.clear();
    binbuf_eval_dynamic(b, 0, nullptr, nullptr, 0);
    EXPECT_EQ(g_got, (std::vector<std::string>{"bbt_r1: a L1 L2 L3", "bbt_r1: b"}));
    freeobject(b);
}

TEST_F(Binbuf, LoadevalOfATableBuildsNothingHere)
{
    make_receiver("bbt_r1");
    void *b = make({S("table"), L(1), L(2)});
    EXPECT_EQ(binbuf_loadeval(b, 0, nullptr, nullptr), nullptr);
    freeobject(b);
    b = make({S("bbt_r1"), S("loaded")});
    // The call takes over the buffer, so unlike the other tests this one must not free it again.
    EXPECT_NE(binbuf_binload(b, "doc", 0, nullptr), nullptr); // frees b
    EXPECT_EQ(g_got, std::vector<std::string>{"bbt_r1: loaded"});
}

} // namespace

} // namespace KIV_TEST_UNIT
