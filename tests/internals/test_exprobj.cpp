// The expr and if boxes driven through the kernel, the named-table access
// they read through, the picture holder of old files and the stubs of
// interfaces that are gone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/expr.h"
#include "kiv/exprobj.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/picture.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/table.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using kiv::probe::atomsOf;

// ---- a recorder per outlet, noting "OUTLET:TEXT" ----
std::vector<std::string> &s_got = kiv::probe::wordsHeard;

// ---- a stand-in table object of the outside class "tabledata" ----

struct TestTable {
    // The header has to stay first, because the kernel and the fixture handle a TestTable through
    // a t_object pointer.
    t_object ob;
    // This is a handle, a pointer to the pointer to the block, so elements are reached as
    // (*values)[i]. The object owns it, and testtable_free releases it.
    t_atom_long **values;
    // Counted in elements, not in bytes.
    long size;
};
t_class *s_table = nullptr;
// Both accessors answer through an out pointer instead of a return value. They are registered
// below under the selectors "gettabhandle" and "getsize", and their signatures must match what the
// caller of those selectors passes.
void table_gethandle(TestTable *x, t_atom_long ***out) { *out = x->values; }
void table_getsize(TestTable *x, long *out) { *out = x->size; }
void *testtable_new(symbol *, long, t_atom *) { return object_alloc(s_table); }
void testtable_free(TestTable *x)
{
    // An object whose values were never filled in has no handle to free.
    if (x->values)
        sysmem_freehandle(reinterpret_cast<t_handle>(x->values));
}

// A client that hears the notifications of what it is attached to.
struct Watcher {
    t_object ob;
    // The vector belongs to the test. watcher_notify writes through this pointer without a null
    // check, so it must be set before the watcher is attached to anything.
    std::vector<std::string> *heard;
};
t_class *s_watcher = nullptr;
// Only the name of the message is kept; sender and data are ignored.
void watcher_notify(Watcher *x, symbol *, symbol *msg, void *, void *) { x->heard->push_back(msg->name); }
void *watcher_new(symbol *, long, t_atom *) { return object_alloc(s_watcher); }

class ExprObj : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before any class is set up on a kernel that isn't ready.
        if (HasFatalFailure())
            return;
        proxy_initclass();
        expr_initclass();
        ifthen_initclass();
        picture_initclass();
        // The class pointers are static and outlive each test, so the two helper classes are made
        // and registered once per process. Testing s_table alone is enough because both are
        // created in the same block.
        if (!s_table) {
            s_table = class_new("tabledata", as_method(testtable_new), as_method(testtable_free), sizeof(TestTable),
                                nullptr, A_GIMME, 0);
            class_addmethod(s_table, as_method(table_gethandle), "gettabhandle", A_CANT, 0);
            class_addmethod(s_table, as_method(table_getsize), "getsize", A_CANT, 0);
            class_register(CLASS_NOBOX, s_table);
            s_watcher = class_new("kivtest_tablewatcher", as_method(watcher_new), nullptr, sizeof(Watcher), nullptr,
                                  A_GIMME, 0);
            class_addmethod(s_watcher, as_method(watcher_notify), "notify", A_CANT, 0);
            class_register(CLASS_NOBOX, s_watcher);
        }
        // s_got refers to a vector shared with the probe code, so words heard in an earlier test
        // would otherwise still be in it.
        s_got.clear();
    }
    void TearDown() override
    {
        // Symbols outlive the test, so the names bound here are cleared before the base class
        // tears down. A later lookup of the same name then can't find an object from this test.
        for (symbol *s : bound)
            s->thing = nullptr;
        KernelTest::TearDown();
    }

    // A box from its class and argument text, each outlet hung on a recorder
    // tagged with the outlet's number.
    t_object *make(const char *cls, const std::string &args)
    {
        // The result may be null, and that is passed on: the tests of boxes that are not made
        // depend on it. Recorders are hung only on a box that exists.
        t_object *o = newBox(cls, args);
        if (o)
            hangWordRecorders(o);
        return o;
    }

    // A table of the given values bound to name.
    void makeTable(const char *name, std::vector<t_atom_long> values)
    {
        auto *t = static_cast<TestTable *>(object_new(CLASS_NOBOX, gensym("tabledata")));
        ASSERT_NE(t, nullptr);
        t->size = long(values.size());
        // One cleared element more than needed is allocated, so an empty list of values still asks
        // for a block of non-zero size. The size field doesn't count the spare element.
        t->values = reinterpret_cast<t_atom_long **>(sysmem_newhandleclear((values.size() + 1) * sizeof(t_atom_long)));
        std::copy(values.begin(), values.end(), *t->values);
        // Once on this list the table is the fixture's to free, so a test must not free it itself.
        freedAfter.push_back(&t->ob);
        bind(name, &t->ob);
    }

    void bind(const char *name, t_object *o)
    {
        // Binding means storing the object in the symbol's thing field. Every name bound this way
        // is remembered so that TearDown can clear it.
        gensym(name)->thing = o;
        bound.push_back(gensym(name));
    }

    // "N>message" goes to inlet N, a plain message to the object.
    static void sendTo(t_object *x, long inlet, const std::string &msg)
    {
        // The first atom picks the selector. "in1 4" is sent as message in1 with the argument 4,
        // "3" as int, "2.7" as float and "2.5 3" as a list of two. The ASSERTs leave only this
        // helper, so the calling test runs on after a failure.
        auto *dest = static_cast<t_object *>(inlet_nth(x, inlet));
        ASSERT_NE(dest, nullptr) << "no inlet " << inlet;
        std::vector<t_atom> av = atomsOf(msg);
        ASSERT_FALSE(av.empty());
        if (av[0].a_type == A_SYM)
            typedmess(dest, av[0].a_w.w_sym, long(av.size() - 1), av.data() + 1);
        else if (av.size() == 1)
            typedmess(dest, gensym(av[0].a_type == A_LONG ? "int" : "float"), 1, av.data());
        else
            typedmess(dest, gensym("list"), long(av.size()), av.data());
    }

    static std::string assist(t_object *x, long msg, long arg)
    {
        // The buffer starts out zeroed, so a box that writes nothing gives an empty string and not
        // leftover bytes.
        char buf[ASSIST_STRING_MAX] = {0};
        object_method(x, gensym("assist"), nullptr, (void *)msg, (void *)arg, buf);
        return buf;
    }

    std::vector<symbol *> bound;
};

bool hasLine(const kivtest::PostCapture &cap, const std::string &text)
{
    // The whole line must match, but it may stand anywhere among the captured lines, so other
    // posts before or after it do no harm.
    auto t = cap.texts();
    return std::find(t.begin(), t.end(), text) != t.end();
}

std::string joined(const kivtest::PostCapture &cap)
{
    // Used for failure messages only, to show everything that was posted in one string.
    std::string all;
    for (const auto &t : cap.texts())
        all += t + "|";
    return all;
}

// ---- expr ----

TEST_F(ExprObj, ExprConvertsInputsToTheirSlotKindAndSendsTheResult)
{
    struct Case {
        const char *text;
        std::vector<std::pair<long, std::string>> msgs; // (inlet, message)
        std::vector<std::string> want;
    } cases[] = {
        {"$f1*2", {{0, "3"}}, {"0:f 6"}},
        {"$i1*2", {{0, "2.7"}}, {"0:i 4"}},
        {"$i1+$i2*3", {{1, "4"}, {0, "2"}}, {"0:i 14"}},
        {"$i1+$i2", {{1, "2.9"}, {0, "1"}}, {"0:i 3"}},   // a float into an integer inlet is truncated
        {"$f1+$f2", {{1, "2"}, {0, "0.5"}}, {"0:f 2.5"}}, // an int into a float inlet becomes a float
        {"7/2.", {{0, "bang"}}, {"0:f 3.5"}},
        {"$i1", {{0, "5"}, {0, "bang"}}, {"0:i 5", "0:i 5"}}, // inputs are kept
        {"$i1+1", {{0, "in1 4"}, {0, "bang"}}, {"0:i 1"}},     // in1 is the second slot: not used here
    };
    for (const Case &c : cases) {
        s_got.clear();
        t_object *x = make("expr", c.text);
        ASSERT_NE(x, nullptr) << c.text;
        for (const auto &[inlet, msg] : c.msgs)
            sendTo(x, inlet, msg);
        EXPECT_EQ(s_got, c.want) << c.text;
    }
}

TEST_F(ExprObj, ExprInletsMatchTheNumbersInTheText)
{
    struct Case {
        const char *text;
        long inlets;
    } cases[] = {{"$i1+$i3", 3}, {"1+2", 1}, {"$f2", 2}, {"$i9", 9}, {"$s2[0]", 2}};
    for (const Case &c : cases) {
        t_object *x = make("expr", c.text);
        ASSERT_NE(x, nullptr) << c.text;
        EXPECT_EQ(inlet_count(x), c.inlets) << c.text;
        EXPECT_EQ(outlet_count(x), 1) << c.text;
    }
    // The middle inlet of $i1+$i3 takes integers for a slot the text ignores.
    kivtest::PostCapture cap;
    t_object *x = make("expr", "$i1+$i3");
    s_got.clear();
    // The 5 lands in a slot that the text never reads, and the result stays 1+2 = 3. The check on
    // the capture shows that this is accepted without a complaint.
    sendTo(x, 1, "5");
    sendTo(x, 2, "2");
    sendTo(x, 0, "1");
    EXPECT_EQ(s_got, std::vector<std::string>{"0:i 3"});
    EXPECT_TRUE(cap.texts().empty()) << joined(cap);
}

TEST_F(ExprObj, ExprRefusesWhatItsSlotsDoNotTake)
{
    // The slots are integer, integer, float and symbol, in that order. The selectors in, ft and sm
    // count from 0 while the error texts count from 1, so "in3 5" aims at $s4 and is reported as
    // inlet 4, and "in9 3" as inlet 10.
    t_object *x = make("expr", "$i1+$i2+$f3+$s4[0]");
    ASSERT_NE(x, nullptr);
    struct Case {
        long inlet;
        const char *msg;
        const char *error; // null: ignored quietly
    } cases[] = {
        {0, "in9 3", "expr_integer: inlet out of range 10"},
        {0, "ft9 3.5", "expr_flt: inlet out of range 10"},
        {0, "sm9 foo", "list: inlet out of range 10"},
        {0, "in3 5", "expr_integer: bad type for inlet 4"},
        {0, "ft3 2.5", "expr_flt: bad type for inlet 4"},
        {0, "sm1 foo", "expr: list: bad type for inlet 2"},
        {0, "sm3 7", "list: inlet 4 expects a symbol"},
        {0, "set foo", nullptr}, // slot 1 takes no symbol: ignored at the left inlet
    };
    for (const Case &c : cases) {
        kivtest::PostCapture cap;
        sendTo(x, c.inlet, c.msg);
        // A null error demands complete silence, which is stricter than merely not finding a
        // certain line.
        if (c.error)
            EXPECT_TRUE(hasLine(cap, c.error)) << c.msg << " -> " << joined(cap);
        else
            EXPECT_TRUE(cap.texts().empty()) << c.msg << " -> " << joined(cap);
    }
}

TEST_F(ExprObj, ExprReadsTablesNamedInItsInputs)
{
    makeTable("kivtest_etab", {5, 10, 20});
    t_object *x = make("expr", "$s1[$i2]");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 2);
    // The index 2 is stored first, so the symbol arriving at the left inlet evaluates at once and
    // reads element 2, which is 20. "in1 1" then changes the index without output, and the bang
    // reads element 1, which is 10.
    sendTo(x, 1, "2");
    sendTo(x, 0, "symbol kivtest_etab");
    sendTo(x, 0, "in1 1");
    sendTo(x, 0, "bang");
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:i 20", "0:i 10"}));

    // "set" stores without evaluating; a non-symbol is refused at the left inlet too.
    s_got.clear();
    kivtest::PostCapture cap;
    sendTo(x, 0, "set 4");
    EXPECT_TRUE(hasLine(cap, "list: inlet 1 expects a symbol")) << joined(cap);
    EXPECT_TRUE(s_got.empty());
}

TEST_F(ExprObj, ExprEvaluationFailuresSendNothing)
{
    kivtest::PostCapture cap;
    // The box is made although nothing is bound to the name. The table is looked up when the
    // expression is evaluated, so the error shows up at the bang and not at creation.
    t_object *missing = make("expr", "kivtest_notable[0]");
    ASSERT_NE(missing, nullptr);
    sendTo(missing, 0, "bang");
    EXPECT_TRUE(s_got.empty());
    EXPECT_TRUE(hasLine(cap, "no such table \"kivtest_notable\"")) << joined(cap);

    // A read at -1 answers the table's symbol, which no outlet sends.
    makeTable("kivtest_etab2", {1, 2});
    t_object *sym = make("expr", "kivtest_etab2[-1]");
    ASSERT_NE(sym, nullptr);
    // Cleared so that the next check can't be met by lines from the first box.
    cap.clear();
    sendTo(sym, 0, "bang");
    EXPECT_TRUE(s_got.empty());
    EXPECT_TRUE(hasLine(cap, "bang: unrecognized result 7")) << joined(cap);
}

TEST_F(ExprObj, ExprBoxesThatAreNotMade)
{
    struct Case {
        const char *text;
        // A null error here means only that something must be posted, whatever its text; no row
        // may fail silently.
        const char *error;
    } cases[] = {{"", "missing an expression"}, {"1 2", "missing operation"}, {"$i1 + $f1", nullptr}};
    for (const Case &c : cases) {
        kivtest::PostCapture cap;
        EXPECT_EQ(make("expr", c.text), nullptr) << c.text;
        if (c.error)
            EXPECT_TRUE(hasLine(cap, c.error)) << c.text << " -> " << joined(cap);
        EXPECT_FALSE(cap.texts().empty()) << c.text;
    }
}

TEST_F(ExprObj, ExprAssistanceAndInletInfo)
{
    t_object *x = make("expr", "$i1+$f2");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(assist(x, ASSIST_INLET, 0), " Evaluate Expression, int $i1, float $f1, table $s1");
    EXPECT_EQ(assist(x, ASSIST_INLET, 1), "int $i2, float $f2, table $s2");
    EXPECT_EQ(assist(x, ASSIST_OUTLET, 0), " Expression Result");
    // info is set to 0 before each call. The 1 for the right inlet must therefore have been
    // written by the box, while the left inlet must leave the value at 0.
    char info = 0;
    object_method(x, gensym("inletinfo"), nullptr, (void *)1, &info);
    EXPECT_EQ(info, 1);
    info = 0;
    object_method(x, gensym("inletinfo"), nullptr, (void *)0, &info);
    EXPECT_EQ(info, 0);
}

// ---- if ----

TEST_F(ExprObj, IfSendsThenOrElseThroughTheirOutlets)
{
    // Naming out2 is what gives the box its second outlet. 3 > 2 sends the bang from the first
    // one. 1 fails the test, and so does 2.9, which is cut to 2 before the comparison; both send 0
    // from the second.
    t_object *x = make("if", "$i1 > 2 then bang else out2 0");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 2);
    EXPECT_EQ(inlet_count(x), 1);
    sendTo(x, 0, "3");
    sendTo(x, 0, "1");
    sendTo(x, 0, "2.9"); // truncated for an integer input
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:bang", "1:i 0", "1:i 0"}));

    // Dollar arguments of the messages, an input that only the message names.
    t_object *y = make("if", "$i1 == 1 then $i2 else out2 $f3 foo");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(inlet_count(y), 3);
    s_got.clear();
    // "set 1 5" fills the first two inputs without evaluating, and the bang then sends 5. With 2.5
    // stored on the right, a 0 at the left takes the else branch and sends the list "2.5 foo".
    // Finally 7.8 is stored as 7, and the 1 sends it.
    sendTo(y, 0, "set 1 5");
    EXPECT_TRUE(s_got.empty());
    sendTo(y, 0, "bang");
    sendTo(y, 2, "2.5");
    sendTo(y, 0, "0");
    sendTo(y, 1, "7.8"); // integer inlet: truncated
    sendTo(y, 0, "1");
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:i 5", "1:list 2.5 foo", "0:i 7"}));
}

TEST_F(ExprObj, IfSendFormGoesToTheNamedObjectWithoutOutlets)
{
    // The tag 9 marks words that reached the named object, so they can't be taken for output from
    // an outlet of the box.
    t_object *dest = keptWordRecorder(9);
    bind("kivtest_ifdest", dest);
    t_object *x = make("if", "$i1 then send kivtest_ifdest $i1 done");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 0);
    // With no else part, a 0 sends nothing. The 4 passes the test and goes out as a list because
    // the message starts with a number.
    sendTo(x, 0, "0");
    sendTo(x, 0, "4");
    EXPECT_EQ(s_got, std::vector<std::string>{"9:list 4 done"});
}

TEST_F(ExprObj, IfTestsTheRawResultWord)
{
    t_object *x = make("if", "$f1 then 1");
    ASSERT_NE(x, nullptr);
    sendTo(x, 0, "0.");
    EXPECT_TRUE(s_got.empty());
    // -0.0 compares equal to 0.0, but its sign bit is set, so the stored word isn't zero and the
    // condition holds. The atom is built directly so that exactly this value arrives. The
    // temporary vector lives until the call has returned, which keeps its data pointer valid.
    typedmess(x, gensym("float"), 1, std::vector<t_atom>{kiv::probe::floatAtom(-0.0)}.data());
    EXPECT_EQ(s_got, std::vector<std::string>{"0:i 1"});
}

TEST_F(ExprObj, IfStoresByInputKind)
{
    // A lone out2 still gives two outlets, and the first one stays unused.
    t_object *x = make("if", "$i1 then out2 $i1 $f2");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 2);
    kivtest::PostCapture cap;
    sendTo(x, 0, "symbol foo");
    EXPECT_TRUE(hasLine(cap, "type conflict, 0, if 1, in 3")) << joined(cap);
    EXPECT_TRUE(s_got.empty()); // the argument keeps 0
    // The 2.5 is stored as 2 for $i1 and the 3 as a float for $f2. The single list expected at the
    // end also proves that neither this set nor "in9 5" evaluates the box.
    sendTo(x, 0, "set 2.5 3");   // integer input truncates, float input widens
    sendTo(x, 0, "bang");
    sendTo(x, 0, "in9 5"); // past the last argument: nothing stored
    EXPECT_EQ(s_got, std::vector<std::string>{"1:list 2 3"});
}

TEST_F(ExprObj, IfBoxesThatAreNotMade)
{
    struct Case {
        const char *text;
        // The last row has a proper "then", but its condition "1 2" doesn't compile, so the
        // expression compiler's own error must come through.
        const char *error;
    } cases[] = {{"1 else 2", "if: missing then"}, {"then 1", nullptr}, {"", "if: missing then"},
                 {"1 2 then 3", "missing operation"}};
    for (const Case &c : cases) {
        kivtest::PostCapture cap;
        EXPECT_EQ(make("if", c.text), nullptr) << c.text;
        if (c.error)
            EXPECT_TRUE(hasLine(cap, c.error)) << c.text << " -> " << joined(cap);
        EXPECT_FALSE(cap.texts().empty()) << c.text;
    }
}

TEST_F(ExprObj, IfAssistance)
{
    t_object *x = make("if", "$i1 then 1 else out2 2");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(assist(x, ASSIST_INLET, 0), "int = $i1, float = $f1");
    EXPECT_EQ(assist(x, ASSIST_OUTLET, 0), " Message Following \"then\" or \"else\"");
    EXPECT_EQ(assist(x, ASSIST_OUTLET, 1), " Message if \"out2\" Follows then or else");
}

// ---- tables ----

TEST_F(ExprObj, TableAccessAnswersOnlyForTableObjects)
{
    makeTable("kivtest_tab", {3, 4, 5});
    t_atom_long **h = nullptr;
    // Starts at a value no table can have, so the 3 read below must have been written by
    // table_get.
    long size = -7;
    EXPECT_EQ(table_get(gensym("kivtest_tab"), &h, &size), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(size, 3);
    EXPECT_EQ((*h)[2], 5);

    // Bound to another kind of object, or to nothing: -1, outputs untouched.
    bind("kivtest_nottab", keptWordRecorder(0));
    for (const char *name : {"kivtest_nottab", "kivtest_unbound"}) {
        // An address that is easy to recognise and never dereferenced. It and the 99 show that a
        // failed lookup leaves both outputs alone, so a caller has to check the return value
        // before using them.
        t_atom_long **h2 = reinterpret_cast<t_atom_long **>(&size);
        long size2 = 99;
        EXPECT_EQ(table_get(gensym(name), &h2, &size2), -1) << name;
        EXPECT_EQ(h2, reinterpret_cast<t_atom_long **>(&size)) << name;
        EXPECT_EQ(size2, 99) << name;
        EXPECT_EQ(table_dirty(gensym(name)), -1) << name;
    }
    EXPECT_EQ(table_get(nullptr, &h, &size), -1);

    // table_dirty reaches the table's observers.
    std::vector<std::string> heard;
    auto *w = static_cast<Watcher *>(object_new(CLASS_NOBOX, gensym("kivtest_tablewatcher")));
    w->heard = &heard;
    // Put at the front of the list, ahead of the table it watches.
    freedAfter.insert(freedAfter.begin(), &w->ob);
    ASSERT_EQ(object_attach_byptr_register(w, gensym("kivtest_tab")->thing, CLASS_NOBOX), 0);
    EXPECT_EQ(table_dirty(gensym("kivtest_tab")), 0);
    // Searched for rather than compared as a whole, because the watcher may hear other
    // notifications too.
    EXPECT_NE(std::find(heard.begin(), heard.end(), "modified"), heard.end());
    // The heard vector is local to this test, so the watcher is detached before the vector goes
    // away; a later notification would write into a dead vector.
    object_detach_byptr(w, gensym("kivtest_tab")->thing);
}

TEST_F(ExprObj, StoreWritesThroughTableAccess)
{
    makeTable("kivtest_stab", {1, 2, 3});
    // The index -3 lands on element 0 of this three-element table. store answers the value
    // written, and the read on the right must already see it: 7+7 = 14. Reading before the write
    // would give 7+1 = 8.
    t_object *x = make("expr", "store(\"kivtest_stab\",-3,7)+kivtest_stab[0]");
    ASSERT_NE(x, nullptr);
    sendTo(x, 0, "bang");
    EXPECT_EQ(s_got, std::vector<std::string>{"0:i 14"});
}

// ---- picture holder ----

TEST_F(ExprObj, PictureHolderConvertsOnceTheLastWordArrives)
{
    auto *p = static_cast<t_object *>(qpicture_new(gensym("picture"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    // Creation binds the new object to the symbol #K, where later messages can find it.
    EXPECT_EQ(gensym("#K")->thing, p);
    EXPECT_STREQ(object_classname(p)->name, "picture");
    t_handle h = nullptr;
    // Preset to -1 so that the 0 below must come from the object.
    long count = -1;
    object_method(p, gensym("getpictdata"), &h, &count);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(count, 0);

    auto sendAtoms = [&](const char *sel, std::vector<t_atom> av) {
        typedmess(p, gensym(sel), long(av.size()), av.data());
    };
    using kiv::probe::longAtom;
    // "replace" announces four words. In each "set" the first atom is the index of the first word
    // to fill, and the data follows it.
    sendAtoms("replace", {longAtom(4)});
    // Big-endian 32-bit words as a little-endian machine reads them.
    sendAtoms("set", {longAtom(0), longAtom(0x01000000), longAtom(0xfeffffff)});
    object_method(p, gensym("getpictdata"), &h, &count);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(count, 4);
    // Each 32-bit word sits in a 64-bit cell, so after the bytes are swapped the sign must be
    // extended too: 0xfeffffff becomes 0xfffffffe, which is -2.
    auto *w = reinterpret_cast<int64_t *>(*h);
    EXPECT_EQ(w[0], 0x01000000); // not yet converted
    // Filling indexes 2 and 3 completes the four words and sets off the conversion of all of them;
    // 0x00010000 turns into 256. The 12345 lies past the announced count. w isn't fetched again,
    // so the conversion has to happen in place.
    sendAtoms("set", {longAtom(2), longAtom(0x00010000), longAtom(0xffffffff), longAtom(12345)});
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], -2);
    EXPECT_EQ(w[2], 256);
    EXPECT_EQ(w[3], -1);

    EXPECT_EQ(object_method(p, gensym("getpictsurface")), nullptr);
    object_free(p);
    // Freeing the holder must also clear #K, or the symbol would keep pointing at freed memory.
    EXPECT_EQ(gensym("#K")->thing, nullptr);
}

TEST_F(ExprObj, PictureIsMadeThroughTheNewObjectTable)
{
    std::vector<t_atom> none;
    void *p = nullptr;
    // The table's "picture" entry answers with the holder.
    typedmess(g_kiv_qnewobj, gensym("picture"), 0, none.data());
    p = gensym("#K")->thing;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(object_classname(p)->name, "picture");
    object_free(p);
}

// ---- legacy stubs ----

TEST_F(ExprObj, LegacyStubsOnlyReportThatTheyAreGone)
{
    kivtest::PostCapture cap;
    // Null pointers are enough for these calls, since a stub posts its line and, where it returns
    // a pointer, answers null.
    EXPECT_EQ(patchbox(nullptr, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(ed_new(nullptr), nullptr);
    ed_vis(nullptr);
    ed_settext(nullptr, nullptr, 0);
    ed_open(nullptr);
    ed_binbuf(nullptr, nullptr);
    ed_openfile(nullptr, "x", 0);
    EXPECT_EQ(off_new(nullptr), nullptr);
    off_size(nullptr, nullptr);
    off_maxrect(nullptr, nullptr);
    off_tooff(nullptr, nullptr, nullptr, nullptr);
    off_copyrect(nullptr, nullptr, nullptr, nullptr);
    off_copy(nullptr, nullptr);
    off_free(nullptr);
    // The rows stand in the order of the calls above and are compared as one list, so a call added
    // or moved needs its row in the same place. The kind matters as well: the first four report an
    // error, the rest a bug.
    const std::vector<std::pair<long, std::string>> want = {
        {POSTKIND_ERROR, "patchbox: no longer supported!"}, {POSTKIND_ERROR, "ed_new: no longer supported"},
        {POSTKIND_ERROR, "ed_vis: no longer supported"},    {POSTKIND_ERROR, "ed_settext: no longer supported"},
        {POSTKIND_BUG, "ed_open: need to implement"},       {POSTKIND_BUG, "ed_binbuf: need to implement"},
        {POSTKIND_BUG, "ed_openfile: need to implement"},   {POSTKIND_BUG, "off_new: not supported"},
        {POSTKIND_BUG, "off_size: not supported"},          {POSTKIND_BUG, "off_maxrect: not supported"},
        {POSTKIND_BUG, "off_tooff: not supported"},         {POSTKIND_BUG, "off_copyrect: not supported"},
        {POSTKIND_BUG, "off_copy: not supported"},          {POSTKIND_BUG, "off_free: not supported"},
    };
    std::vector<std::pair<long, std::string>> lines;
    for (const auto &l : cap.lines())
        lines.emplace_back(l.kind, l.text);
    EXPECT_EQ(lines, want);
}

} // namespace

} // namespace KIV_TEST_UNIT
