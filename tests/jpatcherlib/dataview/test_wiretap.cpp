// Watchpoints: what a watched cord records while tracing is on, the history
// ring and its texts, identifiers, breakpoints, and recording from another
// thread while the main thread reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/jbox.h"
#ifndef KIV_JRGBA_DEFINED
#define KIV_JRGBA_DEFINED
#endif
#ifndef KIV_RECT_DEFINED
#define KIV_RECT_DEFINED
#endif
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/wiretap_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/inout.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchline.h"
#include "kiv/legacycompat.h"
#include "kiv/linklist.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/wiretap.h"
#include "kivtest.h"
#include "patcher_json.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using namespace patcherprobe;

// Exercises the atom ring by itself, then loads a small patcher whose single cord carries a
// watchpoint, sends messages out of the source's outlet and reads back what the cord's wiretap
// kept. Recording needs both a watchpoint and tracing switched on, and freeing the last watchpoint
// switches tracing off, so tests create the watchpoint before calling trace_enable(1). Tracing,
// the identifiers in use, the sink's log and the object bound to "kivapplication" are shared by
// the whole process, which is why the fixture resets or releases them around each test.
symbol *K(const char *s) { return gensym(s); }

// ---- history ----

std::string text(long ac, const t_atom *av)
{
    long size = 0;
    char *t = nullptr;
    std::string out;
    // Size 0 and a null pointer ask atom_gettext to allocate the text, which is copied and then
    // freed below. An empty list skips the call and gives an empty string.
    if (ac > 0 && atom_gettext(ac, av, &size, &t, 0) == KERNEL_ERR_NONE && t)
        out = t;
    sysmem_freeptr(t);
    return out;
}

// Owns a ring filled with 1, 2, 3 and so on, so that an atom's value tells when it was appended.
struct History {
    t_history *h;
    explicit History(long capacity, long fill) : h(history_new(capacity))
    {
        for (long i = 1; i <= fill; ++i) {
            t_atom a;
            atom_setlong(&a, i);
            history_appendatom(h, &a);
        }
    }
    ~History() { object_free(h); }
    long at(long index)
    {
        t_atom a;
        // The stored values start at 1, so -1 can only mean that the index was refused.
        return history_getatom(h, index, &a) == 0 ? long(atom_getlong(&a)) : -1;
    }
    std::string recent(long n)
    {
        // Starts out as "x" so that an expected empty result proves the call wrote to the buffer.
        char buf[256] = "x";
        history_textrecent(h, n, sizeof buf, buf);
        return buf;
    }
    std::string all()
    {
        long size = 0;
        char *t = nullptr;
        history_totext(h, &size, &t);
        // Keeps a missing text apart from an empty one: an empty ring must give "", not a null
        // pointer.
        std::string out = t ? t : "<null>";
        EXPECT_EQ(size, long(out.size()));
        sysmem_freeptr(t);
        return out;
    }
};

class Wiretap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        wiretap_initclass();
        registerClasses();
        // The log is static and outlives the fixture, so it still holds the previous test's
        // messages.
        heard().clear();
    }
    // Freeing the patchers takes their cords' watchpoints along, which may already end tracing; it
    // is switched off here only if it is still on. The application symbol is cleared so that the
    // next test does not find an object from this one.
    void TearDown() override
    {
        patchers.freeAll();
        if (g_kiv_trace)
            trace_enable(0);
        K("kivapplication")->thing = nullptr;
    }

    // "taptest_src": one outlet; "taptest_sink": takes anything.
    struct Sink {
        t_object ob;
    };
    // Static because the sink's handlers are lambdas without captures, turned into plain function
    // pointers, and cannot reach the fixture.
    static std::vector<std::string> &heard()
    {
        static std::vector<std::string> h;
        return h;
    }
    static void registerClasses()
    {
        // Registered classes outlive a single test, so the second and later set-ups stop here.
        if (class_findbyname(CLASS_BOX, K("taptest_src")))
            return;
        t_class *src = class_new(
            "taptest_src", as_method(+[](symbol *, long, t_atom *) -> void * {
                // Looks its own class up by name at creation time, since a lambda without captures
                // cannot use the local src.
                auto *x = static_cast<t_object *>(object_alloc(class_findbyname(CLASS_BOX, K("taptest_src"))));
                outlet_new(x, nullptr);
                return x;
            }),
            nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        class_register(CLASS_BOX, src);
        t_class *sink = class_new(
            "taptest_sink", as_method(+[](symbol *, long, t_atom *) -> void * {
                return object_alloc(class_findbyname(CLASS_BOX, K("taptest_sink")));
            }),
            nullptr, sizeof(Sink), nullptr, A_GIMME, 0);
        auto any = +[](Sink *, symbol *s, long ac, t_atom *av) {
            heard().push_back(std::string(s->name) + (ac ? " " + text(ac, av) : ""));
        };
        class_addmethod(sink, as_method(any), "anything", A_GIMME, 0);
        class_addmethod(sink, as_method(any), "list", A_GIMME, 0);
        // The typed handlers log only their name. Tests count deliveries here and read the values
        // from the wiretap instead.
        class_addmethod(sink, as_method(+[](Sink *, t_atom_long) { heard().push_back("int"); }), "int", A_LONG, 0);
        class_addmethod(sink, as_method(+[](Sink *, double) { heard().push_back("float"); }), "float", A_FLOAT, 0);
        class_addmethod(sink, as_method(+[](Sink *) { heard().push_back("bang"); }), "bang", 0);
        class_register(CLASS_BOX, sink);
    }

    // A patcher whose cord from src to sink carries a watchpoint (id, flags).
    t_jpatchline *watchedCord(long id, long flags)
    {
        using kivtest::json::box;
        // In the tests' flags 1 means watch, 2 means break and 3 means both.
        std::string line = R"({"patchline":{"source":["obj-1",0],"destination":["obj-2",0],"watchpoint_id":)" +
                           std::to_string(id) + R"(,"watchpoint_flags":)" + std::to_string(flags) + "}}";
        std::string json = R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[)" +
                           box("obj-1", "taptest_src", 20, 20) + "," + box("obj-2", "taptest_sink", 20, 100) +
                           R"(],"lines":[)" + line + "]}}";
        t_object *p = patchers.load(json);
        if (!p)
            return nullptr;
        auto *lines = reinterpret_cast<t_jpatcher *>(p)->linelist;
        // Null when loading made no cord, which the callers assert on before using the result.
        return linklist_getsize(lines) ? static_cast<t_jpatchline *>(linklist_getindex(lines, 0)) : nullptr;
    }

    static std::string lastMessage(t_object *tap)
    {
        long ac = 0;
        t_atom *av = nullptr;
        std::string out;
        // The attribute call allocates the atoms and the caller frees them. A failed call and an
        // empty message both come out as an empty string.
        if (object_attr_getvalueof(tap, K("lastmessage"), &ac, &av) == KERNEL_ERR_NONE)
            out = text(ac, av);
        sysmem_freeptr(av);
        return out;
    }

    Patchers patchers;
};

TEST(WiretapHistory, TheRingKeepsTheNewestAtoms)
{
    obex_init();
    wiretap_initclass();
    History big(0, 3000);
    EXPECT_EQ(history_getcount(big.h), 2048) << "2,048 atoms when asked for none";
    // Appending 3000 atoms to 2048 places drops the first 952, so index 0 holds 953.
    EXPECT_EQ(big.at(0), 953) << "the oldest left is the 953rd";
    EXPECT_EQ(big.at(2047), 3000);
    EXPECT_EQ(big.at(2048), -1);
    EXPECT_EQ(big.at(-1), -1);

    // Recent text: the atoms before the newest, newest first.
    const struct {
        // With n 0 at most three atoms are given, and larger values are capped at 16. The newest
        // atom is left out, so a ring holding one atom gives nothing.
        long fill, n;
        const char *text;
    } recent[] = {
        {0, 0, ""}, {1, 0, ""}, {2, 0, "1"}, {5, 0, "4 3 2"}, {5, 2, "4 3"}, {5, 9, "4 3 2 1"},
        {30, 40, "29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14"}, // at most 16
    };
    for (const auto &c : recent) {
        History h(64, c.fill);
        EXPECT_EQ(h.recent(c.n), c.text) << c.fill << " atoms, n " << c.n;
    }

    // The whole ring, oldest first, also once it has wrapped.
    History small(4, 6);
    EXPECT_EQ(small.all(), "3 4 5 6");
    EXPECT_EQ(History(4, 3).all(), "1 2 3");
    EXPECT_EQ(History(4, 0).all(), "");
    // Wrapping is judged from the oldest atom's place: start + n >= capacity.
    EXPECT_EQ(history_wrapping(small.h, 2), 1);
    // Six atoms in four places put the oldest at place 2. 2 + 2 reaches the capacity of 4 and
    // wraps, while 2 + 1 does not.
    EXPECT_EQ(history_wrapping(small.h, 1), 0);
    EXPECT_EQ(history_wrapping(History(4, 3).h, 3), 0);
    // A caller's buffer is filled up to its size.
    char buf[4] = "";
    long size = sizeof buf;
    char *p = buf;
    history_totext(small.h, &size, &p);
    // Four bytes hold "3 4" and its terminator, so the text is cut there.
    EXPECT_STREQ(buf, "3 4");
}

TEST_F(Wiretap, AWatchedCordRecordsEachMessageWhileTracing)
{
    t_jpatchline *c = watchedCord(1, 1);
    ASSERT_NE(c, nullptr);
    t_object *tap = c->wiretap;
    ASSERT_NE(tap, nullptr) << "made when the cord connected";
    EXPECT_EQ(wiretap_get_id(tap), 1);
    EXPECT_EQ(wiretap_count(), 1);
    EXPECT_EQ(wiretap_getsenderclass(tap), K("taptest_src"));

    t_atom a[3];
    // Tracing off: nothing is counted.
    atom_setlong(a, 1), atom_setlong(a + 1, 2), atom_setlong(a + 2, 3);
    outlet_list(c->outlet, nullptr, 3, a);
    EXPECT_EQ(wiretap_getcount(tap), 0);
    EXPECT_EQ(lastMessage(tap), "");

    trace_enable(1);
    ASSERT_TRUE(g_kiv_trace);
    struct Case {
        const char *what;
        std::function<void()> send;
        const char *recorded;
    } cases[] = {
        {"list of ints", [&] { outlet_list(c->outlet, nullptr, 3, a); }, "1 2 3"},
        {"list from a symbol", [&] {
             t_atom l[2];
             atom_setsym(l, K("a")), atom_setlong(l + 1, 2);
             // A list that starts with a symbol is recorded with "list" in front; without it the
             // text would read like a message named a.
             outlet_list(c->outlet, nullptr, 2, l);
         }, "list a 2"},
        {"int", [&] { outlet_int(c->outlet, 5); }, "5"},
        {"float", [&] { outlet_float(c->outlet, 1.5); }, "1.5"},
        {"bang", [&] { outlet_bang(c->outlet); }, "bang"},
        {"anything", [&] {
             t_atom one;
             atom_setlong(&one, 7);
             outlet_anything(c->outlet, K("foo"), 1, &one);
         }, "foo 7"},
    };
    long count = 0;
    for (const Case &k : cases) {
        k.send();
        EXPECT_EQ(lastMessage(tap), k.recorded) << k.what;
        EXPECT_EQ(wiretap_getcount(tap), ++count) << k.what;
    }
    // The extra one is the list sent before tracing was on: it was delivered but not recorded.
    EXPECT_EQ(heard().size(), std::size(cases) + 1) << "every message was delivered too";
    char recent[256];
    wiretap_historytext(tap, sizeof recent, recent);
    EXPECT_STREQ(recent, "foo bang 1.5") << "before the newest atom (7), newest first";
    // The atoms of the recorded messages in order, with the word "list" counted as one and "foo 7"
    // as two.
    EXPECT_EQ(wiretap_historycount(tap), 3 + 3 + 1 + 1 + 1 + 2);

    // Switching tracing off keeps what was recorded.
    trace_enable(0);
    outlet_int(c->outlet, 9);
    EXPECT_EQ(wiretap_getcount(tap), count);
    EXPECT_EQ(lastMessage(tap), "foo 7");
    wiretap_resetcount(tap);
    EXPECT_EQ(wiretap_getcount(tap), 0);
}

TEST_F(Wiretap, IdentifiersAreUniqueAndTheLastOneGoneEndsTracing)
{
    std::vector<t_object *> taps;
    // Passes null for the arguments ahead of the id, so identifiers are tested without a patcher.
    // The objects are kept in taps because the test frees them itself.
    auto make = [&](long wanted) {
        taps.push_back(wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, wanted, 1));
        return long(wiretap_get_id(taps.back()));
    };
    const struct {
        // A wanted id is granted if it is free and in range; otherwise the lowest free one is
        // used. The second 5 gets 1, and 0, 1001 and -4 get 2, 3 and 4, while 1000 is still
        // accepted.
        long wanted, got;
    } ids[] = {{5, 5}, {5, 1}, {0, 2}, {1001, 3}, {-4, 4}, {1000, 1000}};
    for (const auto &c : ids)
        EXPECT_EQ(make(c.wanted), c.got) << "asked for " << c.wanted;
    EXPECT_EQ(wiretap_count(), long(std::size(ids)));
    EXPECT_EQ(wiretap_find(1000), taps.back());
    while (wiretap_count() < WIRETAP_MAXID)
        make(0);
    EXPECT_EQ(make(7), 0) << "none free: 0";
    object_free(taps.back()); // an id of 0 releases nothing
    taps.pop_back();
    // The second object asked for 5 and was given 1, so freeing it makes 1 the only free id.
    object_free(taps[1]);
    taps.erase(taps.begin() + 1);
    EXPECT_EQ(make(0), 1) << "a freed id is taken again";

    trace_enable(1);
    // Leaves exactly one watchpoint, so the two checks below sit on either side of the last one's
    // removal.
    while (taps.size() > 1) {
        object_free(taps.back());
        taps.pop_back();
    }
    EXPECT_TRUE(g_kiv_trace) << "watchpoints are left";
    object_free(taps.back());
    EXPECT_FALSE(g_kiv_trace) << "the last one gone switches tracing off";
    EXPECT_EQ(wiretap_count(), 0);
}

// The stepping loop's stand-in: the application's "run" returns at once.
struct FakeApp {
    t_object ob;
};
// The watchpoint id on top of the message stack at each stop, or -1 if the stack is empty.
std::vector<t_atom_long> s_stops;

TEST_F(Wiretap, ABreakOnTheCordStopsTheTracerAndStopsRecording)
{
    // Static, so the class is registered once for the process.
    static t_class *app = [] {
        t_class *k = class_new("taptest_app", nullptr, nullptr, sizeof(FakeApp), nullptr, 0);
        class_addmethod(k, as_method(+[](FakeApp *) -> void * {
                            t_msg_stack_node *n = msg_stack_top(msg_stack_current());
                            s_stops.push_back(n ? n->watchpoint : -1);
                            return nullptr;
                        }),
                        "run", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *fake = static_cast<t_object *>(object_alloc(app));
    K("kivapplication")->thing = fake;
    s_stops.clear();

    t_jpatchline *c = watchedCord(3, 1);
    ASSERT_TRUE(c && c->wiretap);
    t_object *tap = c->wiretap;
    trace_enable(1);
    outlet_int(c->outlet, 1);
    EXPECT_EQ(wiretap_getcount(tap), 1);
    EXPECT_TRUE(s_stops.empty()) << "watching does not stop";

    t_atom info[2];
    atom_setlong(info, 3), atom_setlong(info + 1, 2);
    // The attribute takes the id and the flags as a pair. Keeping id 3 and sending flags 2 changes
    // the existing watchpoint from watching to breaking.
    object_attr_setvalueof(c, K("wiretap_info"), 2, info);
    EXPECT_EQ(wiretap_get_flags(tap), 2);
    outlet_int(c->outlet, 2);
    EXPECT_EQ(s_stops, (std::vector<t_atom_long>{3})) << "stopped once, before delivery on that cord";
    EXPECT_EQ(wiretap_getcount(tap), 1) << "break alone records nothing";

    atom_setlong(info + 1, 3);
    object_attr_setvalueof(c, K("wiretap_info"), 2, info);
    outlet_int(c->outlet, 4);
    EXPECT_EQ(s_stops.size(), 2u);
    EXPECT_EQ(wiretap_getcount(tap), 2) << "break/watch records and stops";

    // 0 0 removes it; the monitor leaves the connection.
    atom_setlong(info, 0), atom_setlong(info + 1, 0);
    object_attr_setvalueof(c, K("wiretap_info"), 2, info);
    EXPECT_EQ(c->wiretap, nullptr);
    EXPECT_EQ(wiretap_count(), 0);
    EXPECT_FALSE(g_kiv_trace) << "the last watchpoint gone";
    // Tracing is switched on again so that the missing stop proves the cord no longer has a
    // watchpoint, not merely that tracing had ended.
    trace_enable(1);
    outlet_int(c->outlet, 5);
    EXPECT_EQ(s_stops.size(), 2u);
    object_free(fake);
}

// Run under TSan: a worker thread sends on a watched cord while the main
// thread reads what the window shows.
TEST_F(Wiretap, RecordingOnAnotherThreadIsLockedAgainstTheReader)
{
    t_jpatchline *c = watchedCord(1, 1);
    ASSERT_TRUE(c && c->wiretap);
    t_object *tap = c->wiretap;
    trace_enable(1);
    // Three atoms per message make 60000 in total, so the ring wraps many times while it is being
    // read.
    constexpr long kMessages = 20000;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        t_atom a[3];
        for (long i = 0; i < kMessages; ++i) {
            atom_setlong(a, i), atom_setlong(a + 1, i + 1), atom_setlong(a + 2, i + 2);
            outlet_list(c->outlet, nullptr, 3, a);
        }
        done = true;
    });
    long reads = 0;
    while (!done) {
        char recent[256];
        wiretap_historytext(tap, sizeof recent, recent);
        const std::string last = lastMessage(tap);
        if (!last.empty()) {
            // Each message is three integers and so has two spaces. A read that caught a
            // half-written message could show another number.
            EXPECT_EQ(std::count(last.begin(), last.end(), ' '), 2) << last;
        }
        (void)wiretap_getcount(tap);
        reads++;
    }
    // The exact totals below can be read only once the sender has finished.
    sender.join();
    EXPECT_EQ(wiretap_getcount(tap), kMessages);
    EXPECT_EQ(wiretap_historycount(tap), HISTORY_DEFAULTSIZE);
    EXPECT_GT(reads, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
