// Event contexts, user gestures, the desktop's listener list and the event
// reporter.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/eventcontext_desktop.h"
#include "tests/core/kernel/inout_probe.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/objsys.h"
#include "kiv/post.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Drives the calling thread's chain of event contexts and the callbacks hung on gestures,
// listeners and the reporter. Beginning a context links a new record to the previous one and makes
// it current; ending steps back to the previous one, so the tests unwind in reverse order. The
// fixture clears the chain around each test, since a leftover context would become the previous
// one of the next test. Callback tests append strings to one list and compare it whole, which
// checks order and absence as well as content.
class EventContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        // This only detaches whatever was current and ends nothing, unlike the loop in TearDown.
        eventcontext_set(nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test with contexts still open. Ending them one by one hands
        // pool records back, which setting the current context to null would not do.
        while (eventcontext_get())
            eventcontext_end();
    }
};

TEST_F(EventContext, NestingPoolAndHeap)
{
    // Pool records are marked claimed; the 33rd context of one thread comes
    // from the heap.
    std::vector<t_eventcontext *> ecs;
    // The index goes into the variant and index + 100 into the data, so each record can be told
    // apart when unwinding. The data is a number cast to a pointer and must not be dereferenced.
    for (long i = 0; i < 33; i++) {
        t_eventcontext *ec = eventcontext_begin(4, i, reinterpret_cast<void *>(i + 100), nullptr);
        ASSERT_NE(ec, nullptr);
        // The first context has no predecessor. The condition also keeps back() from being called
        // on the empty vector.
        EXPECT_EQ(ec->ec_previous, i ? ecs.back() : nullptr);
        EXPECT_EQ(eventcontext_get(), ec);
        ecs.push_back(ec);
    }
    for (long i = 0; i < 32; i++)
        EXPECT_EQ(ecs[i]->ec_claimed, 1) << i;
    // Index 32 is the 33rd record, the first one beyond the pool, and so carries no claimed mark.
    EXPECT_EQ(ecs[32]->ec_claimed, 0);
    // The last one begun must be current first: i = 32 expects variant 32 and data 132, and each
    // end then uncovers the record before it.
    for (long i = 32; i >= 0; i--) {
        t_eventcontext *ec = eventcontext_get();
        ASSERT_EQ(ec, ecs[i]);
        EXPECT_EQ(ec->ec_variant, i);
        EXPECT_EQ(ec->ec_data, reinterpret_cast<void *>(i + 100));
        eventcontext_end();
    }
    EXPECT_EQ(eventcontext_get(), nullptr);
    // Every pool record came back cleared.
    for (long i = 0; i < 32; i++) {
        // Reading a record after its end works here because pool memory stays in place. The loop
        // stops at 31 because ecs[32] came from the heap and must not be touched any more.
        EXPECT_EQ(ecs[i]->ec_claimed, 0) << i;
        // Every context was begun with class 4, so a zero here shows that the record was wiped and
        // not merely unmarked.
        EXPECT_EQ(ecs[i]->ec_class, 0) << i;
        EXPECT_EQ(ecs[i]->ec_previous, nullptr) << i;
    }
    // An end with no current context is harmless.
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), nullptr);
}

TEST_F(EventContext, SetAnswersTheOldOneAndThreadsAreSeparate)
{
    t_eventcontext *a = eventcontext_begin(1, 0, nullptr, nullptr);
    // Swapping in null answers a, and swapping a back in answers null. The record itself stays
    // open in between, so it still needs its own end.
    EXPECT_EQ(eventcontext_set(nullptr), a);
    EXPECT_EQ(eventcontext_get(), nullptr);
    EXPECT_EQ(eventcontext_set(a), nullptr);

    // Starting from a rather than null means that the null checked below can only have been stored
    // by the other thread.
    t_eventcontext *seen = a;
    std::thread([&] { seen = eventcontext_get(); }).join();
    EXPECT_EQ(seen, nullptr);
    eventcontext_end();
}

TEST_F(EventContext, ThreadsShareThePoolWithoutSharingRecords)
{
    // Each thread checks that nobody else wrote into its records while they
    // were its own.
    constexpr int kThreads = 8, kDepth = 6, kRounds = 3000;
    // Workers count mismatches here, and the main thread checks the total once after the joins.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Eight threads with six levels each can have 48 contexts open at once, more than the 32 pool
    // records, so the run can also mix pool and heap records.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t, &bad] {
            for (int r = 0; r < kRounds; r++) {
                // Thread number and depth serve as class and variant, which gives each open
                // context a distinct pair.
                for (int d = 0; d < kDepth; d++)
                    eventcontext_begin(t, d, nullptr, nullptr);
                for (int d = kDepth - 1; d >= 0; d--) {
                    t_eventcontext *ec = eventcontext_get();
                    // A wrong class points to a record shared with another thread, a wrong variant
                    // to a broken order within this one. The null test comes first so that a
                    // missing context is counted, not dereferenced.
                    if (!ec || ec->ec_class != t || ec->ec_variant != d)
                        bad++;
                    eventcontext_end();
                }
                // Six ends must undo six begins; a leftover would sit beneath the contexts of the
                // next round.
                if (eventcontext_get())
                    bad++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(EventContext, Names)
{
    // Each number goes through both lookups, though it makes sense as a class or as a variant.
    // Classes outside 0 to 8, -1 included, fall back to class_other; unlisted nonzero variants
    // such as 2305 fall back to variant_other.
    const struct {
        long value;
        const char *cls, *variant;
    } cases[] = {
        {0, "class_unknown", "variant_none"},     {1, "class_startup", "variant_other"},
        {2, "class_ui", "variant_other"},         {3, "class_queue", "variant_other"},
        {4, "class_scheduler", "variant_other"},  {5, "class_sysqueue", "variant_other"},
        {6, "class_audio", "variant_other"},      {7, "class_midi", "variant_other"},
        {8, "class_loading", "variant_other"},    {9, "class_other", "variant_other"},
        {-1, "class_other", "variant_other"},     {256, "class_other", "variant_command"},
        {512, "class_other", "variant_mouse"},    {768, "class_other", "variant_keyboard"},
        {769, "class_other", "variant_entertext"}, {770, "class_other", "variant_paint"},
        {771, "class_other", "variant_window"},   {1024, "class_other", "variant_construction"},
        {1025, "class_other", "variant_loadbang"}, {2305, "class_other", "variant_other"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(eventcontext_classname(c.value), c.cls) << c.value;
        EXPECT_STREQ(eventcontext_variantname(c.value), c.variant) << c.value;
    }
}

// Shared by both subscribers and filled in call order; the test empties it before each part.
std::vector<std::string> g_gestureCalls;
void subscriberA(void *data) { g_gestureCalls.push_back(std::string("a:") + static_cast<const char *>(data)); }
void subscriberB(void *data) { g_gestureCalls.push_back(std::string("b:") + static_cast<const char *>(data)); }

TEST_F(EventContext, UserGestures)
{
    g_gestureCalls.clear();
    static char one[] = "1", two[] = "2";
    // No gesture: nothing to subscribe to, nothing to end.
    EXPECT_EQ(usergesture_add_host_undo_subscriber(subscriberA, one), 0);
    usergesture_end();
    EXPECT_EQ(usergesture_get(), nullptr);

    t_usergesture *g = usergesture_begin(1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, 1);
    EXPECT_EQ(g->subscribers, nullptr);
    EXPECT_EQ(usergesture_add_host_undo_subscriber(subscriberB, one), 1);
    EXPECT_EQ(usergesture_add_host_undo_subscriber(subscriberA, one), 1);
    // The same function with the same data is refused as a duplicate, while the next line passes
    // with other data. What counts is the pair of function and data, not the function alone.
    EXPECT_EQ(usergesture_add_host_undo_subscriber(subscriberB, one), 0);
    EXPECT_EQ(usergesture_add_host_undo_subscriber(subscriberB, two), 1);
    // Gestures are per thread.
    long otherThread = -1;
    // The worker has no gesture of its own, so it gets 0 even though this thread's gesture is
    // open. The start value -1 shows that the 0 came from the call.
    std::thread([&] { otherThread = usergesture_add_host_undo_subscriber(subscriberA, two); }).join();
    EXPECT_EQ(otherThread, 0);
    usergesture_end();
    // Ending runs the subscribers in the order they were added. The refused duplicate and the
    // worker's attempt leave no entry.
    EXPECT_EQ(g_gestureCalls, (std::vector<std::string>{"b:1", "a:1", "b:2"}));
    EXPECT_EQ(usergesture_get(), nullptr);

    // A replaced gesture is not ended: its subscribers are never called.
    g_gestureCalls.clear();
    usergesture_begin(1);
    usergesture_add_host_undo_subscriber(subscriberA, one);
    usergesture_begin(2);
    EXPECT_EQ(usergesture_get()->kind, 2);
    usergesture_end();
    // The gesture ended here is the one of kind 2, which never had a subscriber.
    EXPECT_TRUE(g_gestureCalls.empty());
}

// Writes its calls under its own name into a log it does not own. Two listeners can share one log,
// which makes the order between them visible.
struct RecordingListener : kiv::EventContextListener {
    std::vector<std::string> *log;
    std::string name;
    RecordingListener(std::vector<std::string> *l, std::string n) : log(l), name(std::move(n)) {}
    void eventContextBegin(kiv::EventContextType type, void *data) override
    {
        // The type is written as a number, so eventContextPaint shows up as 3. The data must be a
        // C string.
        log->push_back(name + " begin " + std::to_string(type) + " " + static_cast<const char *>(data));
    }
    void eventContextEnd() override { log->push_back(name + " end"); }
};

TEST_F(EventContext, DesktopListeners)
{
    using D = kiv::DesktopEventContext;
    std::vector<std::string> log;
    RecordingListener a(&log, "a"), b(&log, "b");
    // Counting from the present number keeps the test independent of listeners registered
    // elsewhere.
    size_t before = D::numListeners();
    D::addEventContextListener(&a);
    // A second add of the same listener and an add of null are both ignored: the count rises by
    // one, and a single remove brings it back.
    D::addEventContextListener(&a);
    D::addEventContextListener(nullptr);
    EXPECT_EQ(D::numListeners(), before + 1);
    D::removeEventContextListener(&a);
    EXPECT_EQ(D::numListeners(), before);

    D::addEventContextListener(&a);
    D::addEventContextListener(&b);
    static char comp[] = "comp";
    D::notifyBeginEventContext(kiv::eventContextPaint, comp);
    D::notifyEndEventContext();
    // The listeners are locals, so they have to leave the list before the function returns.
    D::removeEventContextListener(&a);
    D::removeEventContextListener(&b);
    // One notification reaches all listeners before the next starts, in the order they were added,
    // for ends as well as begins.
    EXPECT_EQ(log, (std::vector<std::string>{"a begin 3 comp", "b begin 3 comp", "a end", "b end"}));
}

TEST_F(EventContext, ReporterSaysWhatIsBeingHandled)
{
    using namespace iotest;
    eventreporter_init();
    t_object *rep = static_cast<t_object *>(object_new(gensym("box"), gensym("eventreporter")));
    ASSERT_NE(rep, nullptr);
    // Connected to the reporter's first outlet, so that what the reporter sends can be read from
    // trail().
    Probe *sink = make(probeClass("ectest_sink", {"anything"}), 1);
    t_outlet *out = outlet_nth(rep, 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(outlet_add(out, sink), 0);
    // An object of a class of its own, in no patcher.
    Probe *owner = make(probeClass("ectest_owner", {}), 2);
    static char component[64] = {};

    // A row with begin false opens no context at all. The third reported value is the data pointer
    // as a number: null gives 0, and 42 gives 42.
    const struct {
        bool begin;
        long cls, variant;
        void *data;
        t_object *object;
        const char *expected;
    } cases[] = {
        {false, 0, 0, nullptr, nullptr, "1.event:<none> <none> 0 <none> <none> <none>"},
        {true, 4, 0, nullptr, &owner->ob, "1.event:class_scheduler variant_none 0 ectest_owner <none> <none>"},
        {true, 2, 512, nullptr, reinterpret_cast<t_object *>(component),
         "1.event:class_ui variant_mouse 0 <none> <none> <none>"},
        {true, 12, 77, reinterpret_cast<void *>(42), nullptr, "1.event:class_other variant_other 42 <none> <none> <none>"},
    };
    for (auto &c : cases) {
        trail().clear();
        // Lives for one row only, so a post made in an earlier row cannot satisfy the check below.
        kivtest::PostCapture cap;
        if (c.begin)
            eventcontext_begin(c.cls, c.variant, c.data, c.object);
        object_method(rep, gensym("bang"));
        if (c.begin)
            eventcontext_end();
        // The list must hold exactly one entry, so a second message from the same bang would fail
        // too.
        EXPECT_EQ(trail(), (std::vector<std::string>{c.expected}));
        bool posted = false;
        for (auto &t : cap.texts())
            posted = posted || t == "no event context";
        // The notice is expected exactly when no context was opened, so a row with a context also
        // fails if it is posted.
        EXPECT_EQ(posted, !c.begin) << c.expected;
    }
    destroy(rep);
    destroy(sink);
    destroy(owner);
}

} // namespace

} // namespace KIV_TEST_UNIT
