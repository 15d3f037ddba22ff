// The patcher control boxes driven through the kernel, with a stand-in
// patcher class that records what reaches it: thispatcher's pass-through,
// deferral and answer cells, "#Q", pcontrol's subpatcher walk, opened's
// file offers and active.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/fileformat.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pcontrol.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "internals_probe.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// The shared log of both recording classes, one "tag:text" entry per message in arrival order.
// Tests compare the whole vector, so an extra, missing or reordered message fails them; they clear
// it before each step they want to check alone.
std::vector<std::string> s_got;

// Puts a space in front of each atom rather than between them, so the result can be appended
// straight to a selector: "ask" with x and 3 gives "ask x 3", and an empty list adds nothing.
std::string atomsText(long ac, t_atom *av)
{
    std::string t;
    for (long i = 0; i < ac; i++)
        t += " " + kiv::probe::atomWord(av[i]);
    return t;
}

// A stand-in patcher: records messages; "ask" answers through the
// thispatcher cells, as the patcher's query methods do.
struct FakePatcher {
    t_object ob;
    long tag;
};
t_class *s_fake = nullptr;
t_class *s_other = nullptr;

// The symbol's binding is the address of an outlet pointer, not the outlet itself, hence the two
// steps. Null comes back both when nothing is bound and when the bound cell is empty, so a caller
// cannot tell these apart.
t_outlet *cell(const char *name)
{
    auto **p = reinterpret_cast<t_outlet **>(gensym(name)->thing);
    return p ? *p : nullptr;
}

// Serves as the "anything" method of both classes, which works only while FakePatcher and Rec
// share the same layout. It logs before answering, so the "ask" entry precedes whatever the
// outlets deliver. The cells are read at the moment of the call: if thispatcher has not filled
// them, no answer is sent.
void fake_anything(FakePatcher *x, symbol *s, long ac, t_atom *av)
{
    s_got.push_back(kiv::probe::tagged(x->tag, s->name + atomsText(ac, av)));
    if (s == gensym("ask")) {
        if (t_outlet *o = cell(THISPATCHER_OUT_NAME))
            outlet_int(o, 1);
        if (t_outlet *o = cell(THISPATCHER_OUT2_NAME))
            outlet_int(o, 2);
    }
}
void fake_dblclick(FakePatcher *x) { s_got.push_back(kiv::probe::tagged(x->tag, "dblclick")); }
void fake_wclose(FakePatcher *x) { s_got.push_back(kiv::probe::tagged(x->tag, "wclose")); }
// Takes the atom count first and the array second, unlike the usual selector, count, array order.
// The count is logged as well: two atoms 0 and 0 read "setrock 2 0 0".
void fake_setrock(FakePatcher *x, intptr_t n, t_atom *av)
{
    s_got.push_back(kiv::probe::tagged(x->tag, "setrock " + std::to_string(n) + atomsText(n, av)));
}

// A plain box that records what reaches it, under a tag; also the patcher
// thispatcher talks to (it answers "ask" through the cells).
struct Rec {
    // The members must match FakePatcher's in type and order, because fake_anything reads the tag
    // of a Rec through a FakePatcher pointer.
    t_object ob;
    long tag;
};
void rec_int(Rec *r, t_atom_long n) { s_got.push_back(kiv::probe::tagged(r->tag, "i " + std::to_string(n))); }
void rec_dblclick(Rec *r) { s_got.push_back(kiv::probe::tagged(r->tag, "dblclick")); }

// Fixture that registers the classes, creates and tracks the objects, and puts the global "#P" and
// "#Q" bindings back. A test that frees a tracked object itself must also erase it from the
// tracking list, or TearDown would free it a second time.
class PatcherControl : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so its failure has to
        // be tested here before the kernel is used.
        if (HasFatalFailure())
            return;
        thispatcher_initclass();
        pcontrol_initclass();
        active_initclass();
        // The class pointers are static and outlive the fixture, so the registration runs for the
        // first test only and later tests reuse both classes.
        if (!s_fake) {
            s_fake = class_new("kivtest_pcpatcher", nullptr, nullptr, sizeof(FakePatcher), nullptr, 0);
            class_addmethod(s_fake, as_method(fake_anything), "anything", A_GIMME, 0);
            class_addmethod(s_fake, as_method(fake_dblclick), "dblclick", A_CANT, 0);
            class_addmethod(s_fake, as_method(fake_wclose), "wclose", A_CANT, 0);
            class_addmethod(s_fake, as_method(fake_setrock), "setrock", A_CANT, 0);
            class_register(CLASS_NOBOX, s_fake);
            s_other = class_new("kivtest_pcrec", nullptr, nullptr, sizeof(Rec), nullptr, 0);
            class_addmethod(s_other, as_method(rec_int), "int", A_LONG, 0);
            class_addmethod(s_other, as_method(fake_anything), "anything", A_GIMME, 0);
            class_addmethod(s_other, as_method(rec_dblclick), "dblclick", A_CANT, 0);
            class_register(CLASS_NOBOX, s_other);
        }
        sched_dequeue(); // leftovers of earlier tests
        // Cleared after the queue has run, since a leftover task could still write to the log.
        s_got.clear();
        // Symbol bindings belong to the whole process, so their values from before the test are
        // kept for TearDown.
        savedP = gensym("#P")->thing;
        savedQ = gensym("#Q")->thing;
    }
    void TearDown() override
    {
        // Cords go first: a freed destination must never be left on a live outlet.
        for (t_object *o : made)
            for (long n = 0, count = outlet_count(o); n < count; ++n) {
                t_outlet *out = outlet_nth(o, n);
                // The destinations are copied out first because outlet_rm changes the very list
                // being walked. Connections already marked dead are left alone.
                std::vector<void *> dests;
                for (t_dll *d = out ? out->o_dll : nullptr; d; d = d->d_next)
                    if (!d->d_dead)
                        dests.push_back(d->d_x1);
                for (void *d : dests)
                    outlet_rm(out, d);
            }
        // Newest first, so a box is freed before the patcher it was made in.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            object_free(*it);
        // Restored after the objects are gone, because freeing a thispatcher can itself change
        // "#Q".
        gensym("#P")->thing = savedP;
        gensym("#Q")->thing = savedQ;
    }

    t_object *patcher(long tag)
    {
        auto *p = static_cast<FakePatcher *>(object_alloc(s_fake));
        p->tag = tag;
        made.push_back(&p->ob);
        return &p->ob;
    }
    t_object *rec(long tag)
    {
        auto *r = static_cast<Rec *>(object_alloc(s_other));
        r->tag = tag;
        made.push_back(&r->ob);
        return &r->ob;
    }
    // A box object made while p is the patcher being built.
    t_object *box(const char *cls, t_object *p)
    {
        // The constructor finds its patcher through "#P", so the binding is needed only during the
        // call and is put back at once. A null p makes a box outside any patcher. A failed
        // creation is returned as null and not tracked.
        gensym("#P")->thing = p;
        auto *x = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym(cls), 0, nullptr));
        gensym("#P")->thing = savedP;
        if (x)
            made.push_back(x);
        return x;
    }

    t_object *savedP = nullptr, *savedQ = nullptr;
};

t_atom L(t_atom_long n) { return kiv::probe::longAtom(n); }
t_atom S(const char *s) { return kiv::probe::symAtom(s); }

TEST_F(PatcherControl, ThispatcherPassesMessagesAndTheAnswersLeaveByItsOutlets)
{
    t_object *p = rec(7);
    t_object *tp = box("thispatcher", p);
    ASSERT_NE(tp, nullptr);
    ASSERT_EQ(outlet_count(tp), 2);
    outlet_add(outlet_nth(tp, 0), rec(0));
    outlet_add(outlet_nth(tp, 1), rec(1));

    // Main thread: at once, with the answers out of left and right outlets;
    // the cells are empty again afterwards.
    send(tp, "ask", {S("x"), L(3)});
    send(tp, "script", {S("sendbox"), S("a")});
    // The answers fall between the two messages, which shows that they left during "ask" itself
    // and not from the queue.
    EXPECT_EQ(s_got, (std::vector<std::string>{"7:ask x 3", "0:i 1", "1:i 2", "7:script sendbox a"}));
    EXPECT_EQ(cell(THISPATCHER_OUT_NAME), nullptr);
    EXPECT_EQ(cell(THISPATCHER_OUT2_NAME), nullptr);

    // Replacing, closing and new patchers wait for the queue; "window" runs at
    // once only while "#Q" names this object (the lines of its own load).
    struct Case {
        const char *sel;
        bool later;
    };
    const std::vector<Case> cases = {
        {"replace", true}, {"patcher", true}, {"wclose", true}, {"window", false}, {"dirty", false}};
    // The check before the queue runs tells immediate messages from waiting ones. The check after
    // it wants exactly one entry either way, so an immediate message must not be delivered again
    // by the queue.
    for (const Case &c : cases) {
        s_got.clear();
        send(tp, c.sel, {L(1)});
        EXPECT_EQ(s_got.empty(), c.later) << c.sel;
        sched_dequeue();
        EXPECT_EQ(s_got, (std::vector<std::string>{std::string("7:") + c.sel + " 1"})) << c.sel;
    }
    // Takes the object off "#Q", after which the same "window" message has to wait. Whatever "end"
    // itself logged is discarded.
    send(tp, "end");
    s_got.clear();
    send(tp, "window", {S("flags")});
    EXPECT_TRUE(s_got.empty());
    sched_dequeue();
    EXPECT_EQ(s_got, (std::vector<std::string>{"7:window flags"}));

    // A freed thispatcher never runs its pending messages.
    s_got.clear();
    send(tp, "wclose");
    object_free(tp);
    // The object is already freed, so TearDown must not see it again.
    made.erase(std::find(made.begin(), made.end(), tp));
    sched_dequeue();
    EXPECT_TRUE(s_got.empty());
}

TEST_F(PatcherControl, PoundQNamesTheNewestThispatcherAndNeverAFreedOne)
{
    t_object *p = patcher(1);
    t_object *a = box("thispatcher", p);
    EXPECT_EQ(gensym("#Q")->thing, a);
    t_object *b = box("thispatcher", p);
    EXPECT_EQ(gensym("#Q")->thing, b);
    // Freeing one that "#Q" does not name leaves it.
    object_free(a);
    made.erase(std::find(made.begin(), made.end(), a));
    EXPECT_EQ(gensym("#Q")->thing, b);
    // This one is named by "#Q", so freeing it must empty the binding instead of leaving a
    // dangling pointer or going back to an older object.
    object_free(b);
    made.erase(std::find(made.begin(), made.end(), b));
    EXPECT_EQ(gensym("#Q")->thing, nullptr);
    t_object *c = box("thispatcher", p);
    send(c, "end");
    EXPECT_EQ(gensym("#Q")->thing, nullptr);
}

TEST_F(PatcherControl, ThispatcherSavesItsLinesAndAssistance)
{
    t_object *tp = box("thispatcher", patcher(1));
    // Sends 0 and then 5. The line must be missing for 0, and for 5 it must read "savewindow 1":
    // the flag is saved as on or off, not with the number sent.
    for (long flag : {0, 1}) {
        send(tp, "savewindow", {L(flag ? 5 : 0)});
        void *b = binbuf_new();
        ASSERT_NE(b, nullptr);
        object_method(tp, gensym("save"), b);
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        ASSERT_EQ(binbuf_totext(b, h, &size), 0);
        // The length comes from the reported size, so the text needs no terminator in the handle.
        std::string text(*h, size);
        sysmem_freehandle(h);
        freeobject(static_cast<t_object *>(b));
        EXPECT_NE(text.find("#N thispatcher;"), std::string::npos) << text;
        EXPECT_EQ(text.find("#Q savewindow 1;") != std::string::npos, flag == 1) << text;
        EXPECT_NE(text.find("#Q end;"), std::string::npos) << text;
    }
    char buf[512];
    // A msg of 1 asks about an inlet and 2 about an outlet; n is the index, counted from 0 at the
    // left.
    struct A {
        long msg, n;
        const char *text;
    };
    for (const A &a : {A{1, 0, " Messages (write,dispose,etc.) to Send to Patcher"},
                       A{2, 0, " Output From window info Messages"}, A{2, 1, " Pathname If patcher Is a File"}}) {
        // Emptied each round so that text left by the previous case cannot satisfy the comparison.
        buf[0] = 0;
        // The untyped call hands its arguments on as pointers, so both integers are widened to
        // pointer size first.
        object_method(tp, gensym("assist"), nullptr, (void *)(intptr_t)a.msg, (void *)(intptr_t)a.n, buf);
        EXPECT_STREQ(buf, a.text);
    }
}

TEST_F(PatcherControl, PcontrolReachesOnlyConnectedSubpatchersAndLater)
{
    t_object *pc = box("pcontrol", patcher(1));
    ASSERT_NE(pc, nullptr);
    // Cords end at inlets: a subpatcher box's inlet belongs to its patcher.
    outlet_add(outlet_nth(pc, 0), inlet_new(patcher(2), nullptr));
    outlet_add(outlet_nth(pc, 0), inlet_new(rec(3), nullptr)); // some other box
    struct Case {
        const char *sel;
        std::vector<t_atom> args;
        std::vector<std::string> got;
    };
    // "open" ignores its argument. "enable" passes on two atoms, filling a missing second one with
    // 0, so "enable 0" arrives as "setrock 2 0 0". Tag 3 never appears although that box has a
    // dblclick method too, which proves that non-patchers are skipped.
    const std::vector<Case> cases = {
        {"open", {L(9)}, {"2:dblclick"}},
        {"close", {}, {"2:wclose"}},
        {"enable", {L(0)}, {"2:setrock 2 0 0"}},
        {"enable", {L(1), L(4)}, {"2:setrock 2 1 4"}},
        // Loads without a name do nothing.
        {"load", {}, {}},
        {"load", {L(4), S("x")}, {}},
        {"shroud", {}, {}},
        {"help", {S("print")}, {}},
    };
    // Nothing may arrive before the queue runs, not even for the messages that do have an effect.
    for (const Case &c : cases) {
        s_got.clear();
        send(pc, c.sel, c.args);
        EXPECT_TRUE(s_got.empty()) << c.sel;
        sched_dequeue();
        EXPECT_EQ(s_got, c.got) << c.sel;
    }
    // Outside a patcher there are no subpatchers to reach.
    t_object *lone = box("pcontrol", nullptr);
    // The cord leads to a real patcher object, so the silence below comes from the missing owner
    // and not from a missing connection.
    outlet_add(outlet_nth(lone, 0), inlet_new(patcher(4), nullptr));
    s_got.clear();
    send(lone, "open");
    sched_dequeue();
    EXPECT_TRUE(s_got.empty());
}

TEST_F(PatcherControl, OpenedTakesFilesOfItsTypeAndReportsRightToLeft)
{
    // Starts capturing before the objects are made, so the complaint about the absent patcher is
    // caught whenever it is posted.
    kivtest::PostCapture cap;
    auto *any = static_cast<t_object *>(opened_new(gensym(""), gensym("")));
    auto *text = static_cast<t_object *>(opened_new(gensym("TEXT"), gensym("")));
    auto *missing = static_cast<t_object *>(opened_new(gensym("WAV"), gensym("kivtest_no_such_patcher")));
    ASSERT_TRUE(any && text && missing);
    made.push_back(any);
    made.push_back(text);
    made.push_back(missing);
    // Tags encode object and outlet: tens for the object (1 any, 2 TEXT, 3 the one with a missing
    // patcher), units for the outlet. Tag 21 is the middle outlet of the TEXT object.
    for (long k = 0; k < 3; k++) {
        outlet_add(outlet_nth(any, k), rec(10 + k));
        outlet_add(outlet_nth(text, k), rec(20 + k));
        outlet_add(outlet_nth(missing, k), rec(30 + k));
    }
    short tmp = path_tempfolder();
    char full[MAX_PATH_CHARS];
    ASSERT_EQ(path_topotentialname(tmp, "a.json", full, 0), 0);
    // The kernel's path has a volume name and a colon in front, while the stream needs only the
    // part after the colon.
    const char *colon = std::strchr(full, ':');
    ASSERT_NE(colon, nullptr);
    std::ofstream(colon + 1) << "{}";

    struct Case {
        t_fourcc type;
        short taken;
        std::vector<long> reporters;
    };
    const std::vector<Case> cases = {
        {KIV_FOURCC('J', 'S', 'O', 'N'), 1, {10}},
        {KIV_FOURCC('T', 'E', 'X', 'T'), 1, {10, 20}},
        {KIV_FOURCC('W', 'A', 'V', ' '), 1, {10, 30}},
    };
    for (const Case &c : cases) {
        s_got.clear();
        // The result says whether some object took the file, not how many: the TEXT case has two
        // reporters and still returns 1.
        EXPECT_EQ(opened_load("a.json", tmp, c.type), c.taken);
        EXPECT_TRUE(s_got.empty()); // reported from the queue
        sched_dequeue();
        std::vector<std::string> want;
        // Unpacks the code from the high byte down and adds a terminator. 'WAV ' keeps its
        // trailing space in the expected report, although the object was made with the
        // three-letter "WAV".
        char code[5] = {char(c.type >> 24), char(c.type >> 16), char(c.type >> 8), char(c.type), 0};
        // Newest first: the object that waits for a patcher, then TEXT, then any.
        for (long r : {30L, 20L, 10L}) {
            if (std::find(c.reporters.begin(), c.reporters.end(), r) == c.reporters.end())
                continue;
            want.push_back(std::to_string(r + 2) + ":symbol " + code);
            want.push_back(std::to_string(r + 1) + ":symbol a.json");
            want.push_back(std::to_string(r) + ":symbol " + full);
        }
        EXPECT_EQ(s_got, want);
    }
    EXPECT_NE(std::find(cap.texts().begin(), cap.texts().end(), std::string("can't open kivtest_no_such_patcher")),
              cap.texts().end());

    // "bang" repeats the last report; a freed object takes no more files.
    s_got.clear();
    // The last file offered was of type WAV, so repeating the TEXT report shows that files an
    // object does not take leave its stored report alone.
    send(text, "bang");
    EXPECT_EQ(s_got, (std::vector<std::string>{"22:symbol TEXT", "21:symbol a.json", std::string("20:symbol ") + full}));
    object_free(any);
    made.erase(std::find(made.begin(), made.end(), any));
    // With the untyped object gone, neither of the remaining two accepts JSON, so the offer is
    // refused.
    EXPECT_EQ(opened_load("b", tmp, KIV_FOURCC('J', 'S', 'O', 'N')), 0);
}

TEST_F(PatcherControl, ActiveSendsOneOrZero)
{
    t_object *a = box("active", patcher(1));
    ASSERT_NE(a, nullptr);
    outlet_add(outlet_nth(a, 0), rec(0));
    // A nonzero number, negative ones included, counts as on: -3 gives 1.
    for (t_atom_long n : {1, 0, -3})
        send(a, "int", {L(n)});
    EXPECT_EQ(s_got, (std::vector<std::string>{"0:i 1", "0:i 0", "0:i 1"}));
    char buf[512];
    // The inlet and the outlet share one text.
    for (long msg : {1, 2}) {
        buf[0] = 0;
        object_method(a, gensym("assist"), nullptr, (void *)(intptr_t)msg, nullptr, buf);
        EXPECT_STREQ(buf, " 1 When Window Active, O When Window Inactive");
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
