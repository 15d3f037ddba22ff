// The console's post queue headless, with a console record of a test class
// and a viewer holding a real data view: line assembly, early posts, the
// flood cut, posters freed early, posts from other threads and the race
// with the console's freeing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/jdataview.h"
#include "kiv/kivapplication.h"
#include "kiv/legacycompat.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Registered once for the suite and shared by its tests, while the objects made from them are new
// for each test.
t_class *s_consoleClass = nullptr;
t_class *s_viewerClass = nullptr;
t_class *s_posterClass = nullptr;

// Has no data or methods of its own; the queue needs only its address and its class name, which
// becomes the name in the row.
struct Poster {
    t_object ob;
};

// A copy of a console row with its own strings, so it stays readable after the row or its poster
// is freed.
struct Row {
    t_object *object;
    std::string name;
    std::string text;
    long kind;
    t_int64 order;
    // The order isn't compared, so expected rows can carry 0 there; tests that care check it
    // separately.
    bool operator==(const Row &o) const
    {
        return object == o.object && name == o.name && text == o.text && kind == o.kind;
    }
};

std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << "{" << r.object << " " << r.name << " \"" << r.text << "\" " << r.kind << "}";
}

class ConsolePost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        obex_init();
        jdataview_initclass();
        postrow_initclass();
        // The size is that of the real console record, so the queue functions find their fields,
        // while no constructor runs and no window opens.
        s_consoleClass = class_new("kivtestconsole", nullptr, nullptr, sizeof(t_jkivwindow), nullptr, 0);
        class_register(gensym("nobox"), s_consoleClass);
        s_viewerClass = class_new("kivtestviewer", nullptr, nullptr, sizeof(t_kivviewer), nullptr, 0);
        class_register(gensym("nobox"), s_viewerClass);
        s_posterClass = class_new("kivtestposter", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_register(gensym("nobox"), s_posterClass);
    }

    void SetUp() override
    {
        // Earlier tests in this program may leave elements queued, and a
        // dequeue runs only the first few: the passes here must come first.
        for (int i = 0; i < 1000 && !kiv::clocks::lowQueueEmpty(); ++i)
            sched_dequeue();
        // The loop above gives up after 1,000 passes, so a queue that keeps filling fails here
        // instead of hanging.
        ASSERT_TRUE(kiv::clocks::lowQueueEmpty());
        // Headless keeps no early posts, so it must be off before a test posts.
        kivapp_setheadless(0);
        kiv::console::earlyclear();
        // Allocation alone fills in no fields, so the row list and the data view are added by
        // hand.
        viewer = static_cast<t_kivviewer *>(object_alloc(s_viewerClass));
        viewer->rows = linklist_new();
        viewer->dv = jdataview_new();
        console = static_cast<t_jkivwindow *>(object_alloc(s_consoleClass));
        ASSERT_EQ(jkivwindow_initqueue(console), 0);
        // Set before the console is published, since the passes write their rows to this viewer.
        console->viewer = viewer;
        a = newPoster();
        b = newPoster();
    }

    void TearDown() override
    {
        // The console goes first, so that no pass can reach a viewer that is being freed.
        freeConsole();
        // The view holds pointers to the rows, so it goes before the list that owns them.
        object_free(viewer->dv);
        object_free(viewer->rows);
        object_free(viewer);
        // A test that frees a poster itself sets its pointer to null, and it is skipped here.
        for (t_object *p : {a, b})
            if (p)
                object_free(p);
        kiv::console::earlyclear();
        kivapp_setheadless(1);
        // Reset here too, so that tracing can't stay on for the next test.
        g_kiv_trace = 0;
    }

    // Frees and remakes everything, the posters included: pointers to a or b taken before the call
    // are no longer valid after it.
    void reset()
    {
        TearDown();
        SetUp();
    }

    static t_object *newPoster() { return static_cast<t_object *>(object_alloc(s_posterClass)); }

    void freeConsole()
    {
        // Lets a test free the console itself and TearDown call this again.
        if (!console)
            return;
        // The queue is shut down while its record still exists; the record is freed only then.
        jkivwindow_freequeue(console);
        object_free(console);
        console = nullptr;
    }

    // Publishes the console: from now on posts go to its ring.
    void open() { prepost_empty(console); }

    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        for (t_atom_long i = 0; i < linklist_getsize(viewer->rows); ++i) {
            // The poster is asked for through the row's getter, which gives null once the poster
            // is freed. A row without text reads as "".
            auto *r = static_cast<t_postrow *>(linklist_getindex(viewer->rows, i));
            out.push_back({postrow_getobject(r), r->name->name, r->text ? r->text : "", long(r->kind), r->order});
        }
        return out;
    }

    t_kivviewer *viewer = nullptr;
    t_jkivwindow *console = nullptr;
    t_object *a = nullptr;
    t_object *b = nullptr;
    kivtest::PostCapture capture; // keeps standard output quiet
};

struct Post {
    int who; // 0 none, 1 a, 2 b
    // Bits as the cases use them: 1 starts a new row, 2 adds the text, 8 first closes the line of
    // a different poster. So 7 twice gives two rows, while 6 after 6 extends one.
    long flags;
    std::string text;
    long kind = 0;
};
// The poster is a number and not a pointer, because reset makes new posters for each case.
struct Expected {
    int who;
    std::string text;
    long kind = 0;
};

TEST_F(ConsolePost, LinesAreAssembledFromTheFlagsOfThePosts)
{
    const std::string longText(3000, 'x');
    // Cuts, worked out: 2,000 a's, a space and 48 of the 100 b's make 2,049. With 2,047 a's and
    // the space, one byte is left; the next character needs two, so it is dropped whole.
    const struct Case {
        const char *name;
        std::vector<Post> posts;
        std::vector<Expected> rows;
    } cases[] = {
        {"a whole line", {{1, 7, "hello", 1}}, {{1, "hello", 1}}},
        {"whole lines stay apart", {{1, 7, "one"}, {1, 7, "two"}}, {{1, "one"}, {1, "two"}}},
        {"2, 2, 6 then 6 extend one row",
         {{1, 2, "one"}, {1, 2, "two"}, {1, 6, "three"}, {1, 6, "four"}},
         {{1, "one two three four"}}},
        {"4 adds no text of its own", {{1, 2, "a"}, {1, 4, "ignored"}}, {{1, "a"}}},
        {"4 alone makes nothing", {{1, 4, "ignored"}}, {}},
        {"8 closes the line of another poster", {{1, 2, "a"}, {2, 8 | 2 | 4, "b"}}, {{1, "a"}, {2, "b"}}},
        {"8 keeps the line of the same poster", {{1, 2, "a"}, {1, 8 | 2, "b"}, {1, 4, ""}}, {{1, "a b"}}},
        {"a lone newline makes no row", {{1, 7, "\n"}}, {}},
        {"an empty post makes no row", {{0, 7, ""}}, {}},
        {"one of two trailing newlines stays", {{1, 7, "x\n\n"}}, {{1, "x\n"}}},
        {"a line is cut at 2,049 characters", {{0, 7, longText}}, {{0, std::string(2049, 'x')}}},
        {"joined text is cut at 2,049 characters",
         {{0, 2, std::string(2000, 'a')}, {0, 2, std::string(100, 'b')}, {0, 4, ""}},
         {{0, std::string(2000, 'a') + " " + std::string(48, 'b')}}},
        {"a cut never splits a character",
         {{0, 2, std::string(2047, 'a')}, {0, 6, "\xc3\xa9\xc3\xa9"}},
         {{0, std::string(2047, 'a') + " "}}},
    };
    // The rows must be the same whether the posts are taken together or one by one, so an open
    // line has to carry over from one pass to the next.
    for (bool passEach : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (passEach ? ", a pass after each post" : ", one pass"));
            reset();
            open();
            // Read after reset, which has just replaced both posters.
            t_object *who[] = {nullptr, a, b};
            for (const Post &p : c.posts) {
                object_poststring(who[p.who], p.kind, p.flags, p.text.c_str());
                if (passEach)
                    jkivwindow_qfn(console);
            }
            // Takes all the posts in the first round; in the second they are already taken, and
            // the extra pass must change nothing.
            jkivwindow_qfn(console);
            std::vector<Row> want;
            for (const Expected &e : c.rows)
                want.push_back({who[e.who], e.who ? "kivtestposter" : "", e.text, e.kind, 0});
            EXPECT_EQ(rows(), want);
            EXPECT_EQ(jdataview_getnumrows(viewer->dv), long(want.size())) << "every row reached the data view";
        }
    }
}

TEST_F(ConsolePost, EarlyPostsComeFirstAndHeadlessKeepsNone)
{
    // The console isn't published yet, so these posts wait in the early store.
    object_poststring(a, 0, 7, "early 1");
    object_poststring(nullptr, 1, 7, "early 2");
    EXPECT_EQ(kiv::console::earlycount(), 2);
    open();
    EXPECT_EQ(kiv::console::earlycount(), 0);
    object_poststring(b, 0, 7, "late");
    sched_dequeue(); // the update element set when the early posts moved
    ASSERT_EQ(rows(), (std::vector<Row>{{a, "kivtestposter", "early 1", 0, 0},
                                        {nullptr, "", "early 2", 1, 0},
                                        {b, "kivtestposter", "late", 0, 0}}));
    // The order counts from 0 and goes on over the early posts, so the third row has 2.
    EXPECT_EQ(rows()[2].order, 2);

    freeConsole();
    object_poststring(a, 0, 7, "after the console is gone");
    EXPECT_EQ(kiv::console::earlycount(), 0) << "after quit only standard output";
    kivapp_setheadless(1);
    // Kept in the fixture's pointer, so TearDown frees this second console like the first.
    jkivwindow_initqueue(console = static_cast<t_jkivwindow *>(object_alloc(s_consoleClass)));
    object_poststring(a, 0, 7, "headless");
    EXPECT_EQ(kiv::console::earlycount(), 0);
    EXPECT_EQ(capture.texts().back(), "headless") << "standard output still gets it";
}

TEST_F(ConsolePost, AFloodKeepsTenThousandPostsAndSaysSoOnce)
{
    // The early store and the console's ring have the same limit, so one set of checks serves
    // both.
    for (bool early : {true, false}) {
        SCOPED_TRACE(early ? "posted before the console" : "posted to the console");
        reset();
        if (!early)
            open();
        // Runs to KIVWINDOW_RINGSIZE inclusive: 10,001 posts numbered 0 to 10000, one more than
        // fits.
        for (int i = 0; i <= KIVWINDOW_RINGSIZE; ++i)
            object_poststring(nullptr, 0, 7, std::to_string(i).c_str());
        if (early) {
            EXPECT_EQ(kiv::console::earlycount(), KIVWINDOW_RINGSIZE);
            open();
        }
        EXPECT_EQ(console->count, KIVWINDOW_RINGSIZE);
        jkivwindow_qfn(console);
        EXPECT_EQ(linklist_getsize(viewer->rows), KIVWINDOW_RINGSIZE) << "one pass takes at most 10,000";
        // The first pass used up its 10,000 rows, so the notice needs a second one.
        jkivwindow_qfn(console);
        std::vector<Row> got = rows();
        // The 10,000 kept posts and one notice. The last kept text is "9999", so it is the newest
        // post that was dropped.
        ASSERT_EQ(got.size(), size_t(KIVWINDOW_RINGSIZE + 1));
        EXPECT_EQ(got[KIVWINDOW_RINGSIZE - 1].text, "9999");
        EXPECT_EQ(got.back().kind, 1);
        EXPECT_EQ(got.back().text,
                  "Too many lines (more than 10000) were posted to the Kiv Window at once; output truncated.");
        object_poststring(nullptr, 0, 7, "after");
        jkivwindow_qfn(console);
        EXPECT_EQ(rows().back().text, "after") << "the ring takes posts again once drained";
    }
}

TEST_F(ConsolePost, APosterFreedEarlyLeavesItsNameAndNoReference)
{
    open();
    t_object *gone = newPoster();
    object_poststring(gone, 0, 7, "freed before the pass");
    // Freed between the post and the pass: the row must get its name without touching the object.
    object_free(gone);
    // Two rows of the same poster, since freeing it has to clear the reference in both and not
    // just in one.
    object_poststring(a, 0, 7, "first of a");
    object_poststring(a, 0, 7, "second of a");
    jkivwindow_qfn(console);
    std::vector<Row> got = rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Row{nullptr, "kivtestposter", "freed before the pass", 0, 0}));
    EXPECT_EQ(got[1].object, a);
    EXPECT_EQ(got[2].object, a);
    object_free(a);
    // Keeps TearDown from freeing it a second time.
    a = nullptr;
    for (const Row &r : rows())
        EXPECT_EQ(r.object, nullptr) << r.text;
    EXPECT_EQ(rows()[1].name, "kivtestposter");
    // A row freed after its poster is freed, and a new poster at work.
    t_rowref second = linklist_getindex(viewer->rows, 1);
    // The row leaves the data view first, then the list, which gives it up without freeing it, and
    // is freed last. In another order the view or the list would hold a dead pointer.
    jdataview_deleterows(viewer->dv, 1, &second);
    linklist_chuckindex(viewer->rows, 1);
    object_free(second);
    object_poststring(b, 0, 7, "b");
    jkivwindow_qfn(console);
    EXPECT_EQ(rows().back().object, b);
}

TEST_F(ConsolePost, RowsReachTheDataViewInBatchesOf128)
{
    // One row short of a batch: 127 rows are in the list and none in the view.
    for (int i = 0; i < KIVWINDOW_BATCH - 1; ++i)
        kivviewer_addrow(viewer, nullptr, gensym("x"), "row", 0);
    EXPECT_EQ(jdataview_getnumrows(viewer->dv), 0);
    // The 128th row fills the batch, and all of them go to the view at once. The name passed is
    // "jpatcher", but the row shows "patcher".
    t_postrow *last = kivviewer_addrow(viewer, a, gensym("jpatcher"), "row", 0);
    EXPECT_EQ(jdataview_getnumrows(viewer->dv), KIVWINDOW_BATCH);
    EXPECT_EQ(last->order, KIVWINDOW_BATCH - 1);
    EXPECT_STREQ(last->name->name, "patcher");
    // The 129th row starts a new batch and waits, so the count stays at 128.
    t_postrow *r = kivviewer_addrow(viewer, nullptr, gensym("x"), "open", 0);
    EXPECT_EQ(jdataview_getnumrows(viewer->dv), KIVWINDOW_BATCH);
    kivviewer_appendtorow(viewer, r, "more");
    EXPECT_EQ(jdataview_getnumrows(viewer->dv), KIVWINDOW_BATCH + 1) << "appending puts the row in first";
    EXPECT_STREQ(r->text, "open more");
    // The order counts the rows in the list, so a cleared list starts at 0.
    jdataview_clear(viewer->dv);
    // Emptied after the view, which would otherwise still point at the freed rows.
    linklist_clear(viewer->rows);
    EXPECT_EQ(kivviewer_addrow(viewer, nullptr, gensym("x"), "again", 0)->order, 0);
}

TEST_F(ConsolePost, APostFromAWorkerShowsAtTheNextPassWithItsName)
{
    open();
    // Joined at once, so the post is finished before the checks and only the missing pass keeps
    // the row back.
    std::thread([this] { object_poststring(a, 2, 7, "from a worker"); }).join();
    EXPECT_EQ(rows().size(), 0u) << "no row on the posting thread";
    sched_dequeue();
    EXPECT_EQ(rows(), (std::vector<Row>{{a, "kivtestposter", "from a worker", 2, 0}}));

    // While tracing, passes run through the system queue.
    g_kiv_trace = 1;
    object_poststring(nullptr, 0, 7, "traced");
    // The interval is made tiny and the sleep outlasts it, so the next dequeue is due to run the
    // element. The call returns the former interval, which is put back afterwards.
    double interval = sysqelem_setflushinterval(1e-6);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sysqelem_dequeue();
    sysqelem_setflushinterval(interval);
    EXPECT_EQ(rows().back().text, "traced");
}

// Four threads post while the main thread runs passes: every post arrives
// once, each thread's in order. Run under ThreadSanitizer.
TEST_F(ConsolePost, FourThreadsPostWhileThePassRuns)
{
    open();
    // 8,000 posts in all, under the ring's 10,000: none can be dropped, even if the passes fall
    // far behind.
    constexpr int kThreads = 4, kEach = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                object_poststring(nullptr, 0, 7, (std::to_string(t) + " " + std::to_string(i)).c_str());
            done.fetch_add(1);
        });
    // The passes go on until the last thread has counted itself done, so posting and taking really
    // overlap.
    while (done.load() < kThreads)
        jkivwindow_qfn(console);
    for (std::thread &t : threads)
        t.join();
    // Takes posts that came in after the last pass of the loop.
    jkivwindow_qfn(console);
    std::vector<Row> got = rows();
    ASSERT_EQ(got.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const Row &r : got) {
        // The text "2 17" reads as thread 2, post 17; the first conversion stops at the space.
        int t = std::stoi(r.text), i = std::stoi(r.text.substr(r.text.find(' ') + 1));
        // next[t] is the number due from thread t, so a lost, doubled or swapped post fails at the
        // first row out of step.
        ASSERT_EQ(i, next[t]++) << "thread " << t;
    }
}

// Posts racing the console's freeing at quit touch nothing freed. Run under
// AddressSanitizer.
TEST_F(ConsolePost, PostsRacingTheConsoleFreeingTouchNothingFreed)
{
    open();
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                // No poster is given, so the race is over the console alone.
                object_poststring(nullptr, 0, 7, "racing");
                posted.fetch_add(1);
            }
        });
    // Waits until posting is well under way, so the freeing falls in the middle of it.
    while (posted.load() < 1000)
        std::this_thread::yield();
    freeConsole();
    // Read after the freeing: a further 1,000 posts then run against a console that is already
    // gone, not just against one that is going.
    long after = posted.load();
    while (posted.load() < after + 1000)
        std::this_thread::yield();
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(kiv::console::earlycount(), 0) << "after quit, posts go to standard output only";
    // With no current console left, a late post finds nothing to write to.
    EXPECT_EQ(jkivwindow_current(), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
