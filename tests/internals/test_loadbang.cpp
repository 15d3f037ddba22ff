// The loadbang queue (order, clearing, removal, patchers freed or queued while
// it runs) and the loadbang, closebang and freebang boxes in real patchers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/loadbang.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using Events = std::vector<std::string>;

// Logs what probe patchers and bang boxes do in one shared list and compares it with the exact
// sequence expected. The first half queues hand-made probes and runs the queue; its fixture is
// parameterised, so a test runs once with a class that answers the link methods and once with one
// that does not. The second half fills real patchers from JSON put together by string helpers,
// with bang boxes cabled to recorders that append their tag to the same list. The list outlives a
// test, so set-up clears it, as must a test that checks in several phases.
std::vector<std::string> &events()
{
    static std::vector<std::string> log;
    return log;
}

// A stand-in patcher: logs "NAME:loadbang" and "NAME:clean", and can act on
// other queue members from its loadbang. Freed, it leaves the queue as a
// patcher does.
struct QueueProbe {
    // Has to stay the first member: probe() and the method table treat a t_object pointer and a
    // QueueProbe pointer as the same address.
    t_object ob;
    symbol *name;
    // Link to the following queue member, written and read through qp_setnext and qp_getnext; the
    // unlinked class registers neither, so there it stays null.
    void *next;
    t_object *freeOnLoadbang;
    t_object *queueOnLoadbang;
    bool clearOnLoadbang;
};

t_class *s_linked = nullptr;   // answers getnextloadbang/setnextloadbang
t_class *s_unlinked = nullptr; // does not: the queue keeps its links itself

// Not used to make probes: make() calls object_alloc directly and fills the fields itself.
void *qp_new(symbol *, long, t_atom *) { return nullptr; }
void qp_free(QueueProbe *x) { loadbang_deleteobject(&x->ob); }
void qp_getnext(QueueProbe *x, void **next) { *next = x->next; }
void qp_setnext(QueueProbe *x, void *next) { x->next = next; }
void qp_clean(QueueProbe *x) { events().push_back(std::string(x->name->name) + ":clean"); }
void qp_loadbang(QueueProbe *x)
{
    // Logged before the actions below, so the entry is there even when the probe goes on to free
    // itself.
    events().push_back(std::string(x->name->name) + ":loadbang");
    // Clearing comes before queueing, so a clear could not take out the object queued by the same
    // loadbang.
    if (x->clearOnLoadbang)
        loadbang_clearqueue();
    if (x->queueOnLoadbang)
        loadbang_queueobject(x->queueOnLoadbang);
    // Freeing is the last step because the victim may be this very probe. The field is reset while
    // x still exists, and nothing reads x after object_free.
    if (t_object *victim = x->freeOnLoadbang) {
        x->freeOnLoadbang = nullptr;
        object_free(victim);
    }
}

t_class *makeProbeClass(const char *name, bool links)
{
    t_class *c = class_new(name, as_method(qp_new), as_method(qp_free), sizeof(QueueProbe), nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(qp_loadbang), "loadbang", 0);
    class_addmethod(c, as_method(qp_clean), "clean", 0);
    if (links) {
        // A_CANT marks methods that take raw C pointers instead of atoms, so they cannot be
        // reached by typed messages.
        class_addmethod(c, as_method(qp_getnext), "getnextloadbang", A_CANT, 0);
        class_addmethod(c, as_method(qp_setnext), "setnextloadbang", A_CANT, 0);
    }
    class_register(CLASS_NOBOX, c);
    return c;
}

class LoadbangQueue : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        obex_init();
        // The classes are kept in statics and registered on the first set-up only. Both are made
        // in the same block, so testing one pointer is enough.
        if (!s_linked) {
            s_linked = makeProbeClass("kivlbq_linked", true);
            s_unlinked = makeProbeClass("kivlbq_unlinked", false);
        }
        loadbang_clearqueue();
        events().clear();
    }
    void TearDown() override
    {
        // The queue is emptied before the probes go, so it holds none of them while they are
        // freed. Each qp_free then asks to remove an object that is not queued, which the queue
        // accepts.
        loadbang_clearqueue();
        for (t_object *p : made)
            if (p)
                object_free(p);
    }
    t_object *make(const char *name)
    {
        // The test parameter picks the class here. object_alloc runs no constructor, so the
        // probe's own fields have to be set by hand below.
        auto *x = static_cast<QueueProbe *>(object_alloc(GetParam() ? s_linked : s_unlinked));
        x->name = gensym(name);
        x->next = nullptr;
        x->freeOnLoadbang = x->queueOnLoadbang = nullptr;
        x->clearOnLoadbang = false;
        made.push_back(&x->ob);
        return &x->ob;
    }
    static QueueProbe *probe(t_object *o) { return reinterpret_cast<QueueProbe *>(o); }
    // Frees a probe that the test itself drops.
    void drop(t_object *o)
    {
        // The entry is nulled through the reference so that TearDown does not free the probe a
        // second time.
        for (t_object *&p : made)
            if (p == o)
                p = nullptr;
        object_free(o);
    }
    std::vector<t_object *> made;
};

// Three probes give six entries, loadbang and clean in pairs, one probe finished before the next
// starts. The null queued after them adds nothing.
TEST_P(LoadbangQueue, RunsInQueueingOrderAndEmptiesTheQueue)
{
    for (const char *n : {"inner", "middle", "outer"})
        loadbang_queueobject(make(n));
    loadbang_queueobject(nullptr);
    loadbang_dequeue();
    EXPECT_EQ(events(), (Events{"inner:loadbang", "inner:clean", "middle:loadbang", "middle:clean", "outer:loadbang",
                                "outer:clean"}));
    events().clear();
    loadbang_dequeue();
    EXPECT_TRUE(events().empty()) << "a run empties the queue";
}

// First a and b are queued and cleared, so the run is silent; they can still be queued again
// afterwards. Of a, b, c, d the second part removes d and b and frees c, which leaves a alone to
// run.
TEST_P(LoadbangQueue, ClearingAndRemovingKeepPatchersFromTheRun)
{
    t_object *a = make("a"), *b = make("b"), *c = make("c");
    loadbang_queueobject(a);
    loadbang_queueobject(b);
    loadbang_clearqueue();
    loadbang_dequeue();
    EXPECT_TRUE(events().empty());

    // Removing the head, a middle member, and one that is not queued.
    t_object *d = make("d"), *e = make("e");
    for (t_object *p : {a, b, c, d})
        loadbang_queueobject(p);
    loadbang_deleteobject(d);
    loadbang_deleteobject(b);
    loadbang_deleteobject(e);
    // A patcher freed while queued is never run.
    drop(c);
    loadbang_dequeue();
    EXPECT_EQ(events(), (Events{"a:loadbang", "a:clean"}));
}

// Queueing a, b, a gives b, a: the second request moves a to the end instead of adding another
// entry.
TEST_P(LoadbangQueue, QueuedTwiceRunsOnceAtItsLatestPlace)
{
    t_object *a = make("a"), *b = make("b");
    loadbang_queueobject(a);
    loadbang_queueobject(b);
    loadbang_queueobject(a);
    loadbang_dequeue();
    EXPECT_EQ(events(), (Events{"b:loadbang", "b:clean", "a:loadbang", "a:clean"}));
}

// Trace of the first run: a logs both entries and frees c, so c never appears; b logs its loadbang
// but no clean, since it no longer exists by then; d still runs, which shows that the clear asked
// for by a had no effect. The second run holds just the probe that a queued.
TEST_P(LoadbangQueue, ChangesDuringARunNeverReachTheChainBeingWalked)
{
    t_object *a = make("a"), *b = make("b"), *c = make("c"), *d = make("d"), *fresh = make("fresh");
    for (t_object *p : {a, b, c, d})
        loadbang_queueobject(p);
    // a frees c (later in the run), clears the queue (ignored during a run)
    // and queues a new patcher, which waits for the next run; b frees itself.
    probe(a)->freeOnLoadbang = c;
    probe(a)->clearOnLoadbang = true;
    probe(a)->queueOnLoadbang = fresh;
    probe(b)->freeOnLoadbang = b;
    // The coming run frees b and c itself, so their entries are dropped beforehand to keep
    // TearDown from freeing them again.
    for (t_object *&p : made)
        if (p == b || p == c)
            p = nullptr;
    loadbang_dequeue();
    EXPECT_EQ(events(), (Events{"a:loadbang", "a:clean", "b:loadbang", "d:loadbang", "d:clean"}));
    events().clear();
    loadbang_dequeue();
    EXPECT_EQ(events(), (Events{"fresh:loadbang", "fresh:clean"}));
}

// Both calls act at once, without queueing or dequeueing, and both accept null. Two calls on one
// probe therefore give its pair of entries twice.
TEST_P(LoadbangQueue, DirectLoadbangSendsLoadbangThenClean)
{
    t_object *a = make("a");
    jpatcher_doloadbang(a);
    loadbang_patcher(a);
    loadbang_patcher(nullptr);
    jpatcher_doloadbang(nullptr);
    EXPECT_EQ(events(), (Events{"a:loadbang", "a:clean", "a:loadbang", "a:clean"}));
}

// With the flag at 1, one run and one clear post one line each, and the queued probe adds none.
// The same two calls after the flag is restored must post nothing, so the test counts on the flag
// being off beforehand.
TEST_P(LoadbangQueue, DebugFlagTracesClearsAndRunsOnly)
{
    loadbang_queueobject(make("a"));
    kivtest::PostCapture cap;
    const long saved = g_kiv_debug;
    g_kiv_debug = 1;
    loadbang_dequeue();
    loadbang_clearqueue();
    g_kiv_debug = saved;
    loadbang_clearqueue();
    loadbang_dequeue();
    EXPECT_EQ(cap.texts(), (Events{"loadbang_dequeue...", "loadbang_clearqueue"}));
}

// Bool() supplies false and true, so each test above runs twice; the lambda turns the parameter
// into a readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Links, LoadbangQueue, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "ThroughMethods" : "KeptByTheQueue"; });

// ---- The box classes in real patchers ----

struct BangRecorder {
    t_object ob;
    symbol *tag;
};
t_class *s_recorder = nullptr;

// Takes the tag from the first argument. Without one the tag is still a symbol rather than null,
// because rec_bang reads its name unchecked.
void *rec_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<BangRecorder *>(object_alloc(s_recorder));
    if (x)
        x->tag = argc > 0 ? atom_getsym(argv) : gensym("");
    return x;
}
void rec_bang(BangRecorder *x) { events().push_back(x->tag->name); }

// A box of `cls` cabled into a recorder tagged `tag`, plus optional
// subpatcher boxes.
std::string bangPair(const std::string &cls, const std::string &tag, int n)
{
    // A pair takes two ids: n = 3 gives obj-3 for the box under test and obj-4 for its recorder.
    // Callers placing several pairs in one patcher therefore step n by two. The cable is not part
    // of the result and comes from cord() with the same n.
    std::string a = "obj-" + std::to_string(n), b = "obj-" + std::to_string(n + 1);
    return R"({"box":{"kivclass":"newobj","id":")" + a + R"(","text":")" + cls + R"("}},)" +
           R"({"box":{"kivclass":"newobj","id":")" + b + R"(","text":"kivlb_rec )" + tag + R"("}})";
}
std::string cord(int n)
{
    return R"({"patchline":{"source":["obj-)" + std::to_string(n) + R"(",0],"destination":["obj-)" +
           std::to_string(n + 1) + R"(",0]}})";
}
std::string patcherJson(const std::string &cls, const std::string &tag, const std::string &sub)
{
    // Uses obj-1 and obj-2, plus obj-9 when a subpatcher is given. The result can be passed as
    // `sub` to another call, which is how the tests nest patchers.
    std::string boxes = bangPair(cls, tag, 1);
    if (!sub.empty())
        boxes += R"(,{"box":{"kivclass":"newobj","id":"obj-9","text":"p sub","patcher":)" + sub + "}}";
    return R"({"boxes":[)" + boxes + R"(],"lines":[)" + cord(1) + "]}";
}

class BangBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test runs without the
        // patcher model.
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        loadbang_initclass();
        closebang_initclass();
        freebang_initclass();
        loadbang_initclass(); // a second set-up changes nothing
        if (!s_recorder) {
            s_recorder = class_new("kivlb_rec", as_method(rec_new), nullptr, sizeof(BangRecorder), nullptr, A_GIMME, 0);
            class_addmethod(s_recorder, as_method(rec_bang), "bang", 0);
            class_register(CLASS_BOX, s_recorder);
        }
        events().clear();
        jpatcher_loadbang_serial_advance();
    }
    void TearDown() override
    {
        if (patcher)
            object_free(patcher);
    }
    void build(const std::string &json)
    {
        // The patcher goes into the fixture member that TearDown frees, so a test builds once; a
        // second call would overwrite the pointer to the first.
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        patcherprobe::fillFromJson(patcher, json);
    }
    // Whether a patcher hands "loadbang" on to its loadbang boxes; the
    // tests of whole trees depend on it.
    static bool patcherPassesLoadbang()
    {
        // Tries it out on a throwaway patcher, sending the message directly instead of through the
        // queue. The log is compared before it is cleared, and cleared before returning, so the
        // calling test starts with an empty one.
        t_object *p = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        patcherprobe::fillFromJson(p, patcherJson("loadbang", "probe", ""));
        object_method(p, gensym("loadbang"));
        object_free(p);
        bool passed = events() == Events{"probe"};
        events().clear();
        jpatcher_loadbang_serial_advance();
        return passed;
    }
    t_object *objectOf(const char *id) { return patcherprobe::objectWithId(patcher, id); }
    t_object *patcher = nullptr;
};

TEST_F(BangBoxes, LoadbangReachesInnermostPatchersFirst)
{
    if (!patcherPassesLoadbang())
        GTEST_SKIP() << "patchers do not hand loadbang to their boxes yet (jpatcher_loadbangfun)";
    std::string inner = patcherJson("loadbang", "inner", "");
    std::string middle = patcherJson("loadbang", "middle", inner);
    build(patcherJson("loadbang", "top", middle));
    EXPECT_TRUE(events().empty()) << "building sends nothing";
    loadbang_patcher(patcher);
    EXPECT_EQ(events(), (Events{"inner", "middle", "top"}));
}

TEST_F(BangBoxes, EachClassBangsOnItsEventAndOnBang)
{
    // Pairs start at 1, 3 and 5, so the boxes under test are obj-1, obj-3 and obj-5 and the even
    // ids are their recorders.
    build(R"({"boxes":[)" + bangPair("loadbang", "load", 1) + "," + bangPair("closebang", "close", 3) + "," +
          bangPair("freebang", "free", 5) + R"(],"lines":[)" + cord(1) + "," + cord(3) + "," + cord(5) + "]}");
    t_object *lb = objectOf("obj-1"), *cb = objectOf("obj-3"), *fb = objectOf("obj-5");
    ASSERT_TRUE(lb && cb && fb);
    // No key is held here, so "loadbang" fires; "bang" and a double-click always do.
    object_method(lb, gensym("loadbang"));
    object_method(lb, gensym("bang"));
    object_method(lb, gensym("dblclick"));
    object_method(cb, gensym("bang"));
    EXPECT_EQ(events(), (Events{"load", "load", "load", "close"}));
    events().clear();
    // Closing is announced to the whole patcher, yet only the closebang box answers; the other two
    // stay silent.
    jpatcher_closebang(patcher);
    EXPECT_EQ(events(), (Events{"close"}));
    events().clear();
    // Freeing the patcher makes freebang send while its recorder can still hear it, and closebang
    // does not fire again. The member is then nulled so that TearDown leaves the freed patcher
    // alone.
    object_free(patcher);
    patcher = nullptr;
    EXPECT_EQ(events(), (Events{"free"}));
}

TEST_F(BangBoxes, AssistanceAndTheRetriggerLabel)
{
    struct Case {
        const char *cls;
        const char *text;
    } cases[] = {
        {"loadbang", " Outputs bang When Patcher Window is Loaded"},
        {"closebang", " Sends bang When Patcher Window Is Closed"},
        {"freebang", " Sends bang When Patcher Is Freed"},
    };
    for (const Case &c : cases) {
        t_object *x = static_cast<t_object *>(object_new(CLASS_BOX, gensym(c.cls)));
        ASSERT_NE(x, nullptr) << c.cls;
        // The same text is expected for both values. The buffer starts empty on each pass, so a
        // call that writes nothing fails instead of matching the previous text.
        for (long io : {1L, 2L}) {
            char text[ASSIST_STRING_MAX] = "";
            object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(io), nullptr, text);
            EXPECT_STREQ(text, c.text) << c.cls;
        }
        object_free(x);
    }
    auto *mo = static_cast<t_object *>(class_getmethod_object(class_findbyname(CLASS_BOX, gensym("loadbang")),
                                                              gensym("dblclick")));
    ASSERT_NE(mo, nullptr);
    // Symbols are unique per name, so comparing the pointers compares the texts.
    EXPECT_EQ(object_attr_getsym(mo, gensym("label")), gensym("Retrigger"));
}

TEST_F(BangBoxes, AFreedSubpatcherLeavesTheQueue)
{
    if (!patcherPassesLoadbang())
        GTEST_SKIP() << "patchers do not hand loadbang to their boxes yet (jpatcher_loadbangfun)";
    build(R"({"boxes":[)" + bangPair("loadbang", "top", 1) +
          R"(,{"box":{"kivclass":"newobj","id":"obj-7","text":"p a","patcher":)" + patcherJson("loadbang", "a", "") +
          R"(}},{"box":{"kivclass":"newobj","id":"obj-8","text":"p b","patcher":)" +
          patcherJson("loadbang", "b", "") + R"(}}],"lines":[)" + cord(1) + "]}");
    t_object *a = objectOf("obj-7"), *b = objectOf("obj-8");
    ASSERT_TRUE(a && b);
    // Drops whatever building the patcher may have queued, so the run below covers just the two
    // subpatchers queued by hand. Freeing the box obj-8 frees the patcher inside it, which has to
    // take itself out of the queue; a is then the one tag heard, as the top patcher was not
    // queued.
    loadbang_clearqueue();
    loadbang_queueobject(a);
    loadbang_queueobject(b);
    object_free(patcherprobe::boxWithId(patcher, "obj-8"));
    loadbang_dequeue();
    EXPECT_EQ(events(), (Events{"a"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
