/*
 * Checks the text, kind and object of posted lines, the error counter, and the alert functions
 * with their buttons and answers. Most tests hold a kivtest::PostCapture, which collects console
 * lines and log text separately; the alert tests hold an AlertCapture, which routes alerts to
 * recordAlert and so into g_alerts. The counter, the mirror flag and the alert globals are shared
 * by the whole process, so tests set them before use or put them back. The last test runs a JUCE
 * message loop so that alerts raised on another thread can be shown on the main one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Fills the constructor slot of the class; probeObject makes its instance with object_alloc
// instead.
void *newNothing(void *, ...) { return nullptr; }

t_object *probeObject()
{
    // Created on first use and shared by the tests that need an object with a class name. It is
    // null if the class could not be made, which is why callers check it.
    static t_object *o = [] {
        obex_init();
        t_class *c = class_new("postprobe", newNothing, nullptr, sizeof(t_object), nullptr, 0, 0);
        return c ? (t_object *)object_alloc(c) : nullptr;
    }();
    return o;
}

// Records alerts and answers with a chosen button.
struct AlertRecord {
    // Copies, because the handler's pointers need not outlive the call. A null argument is stored
    // as an empty string, so a missing button reads as "".
    std::string message, explanation, b1, b2, b3;
    bool onMain;
};
std::vector<AlertRecord> g_alerts;
// What recordAlert returns, that is, the button the imagined user presses. AlertCapture sets it
// back to 1.
long g_answer = 1;

long recordAlert(void *, const char *message, const char *explanation, const char *b1, const char *b2,
                 const char *b3)
{
    g_alerts.push_back({message ? message : "", explanation ? explanation : "", b1 ? b1 : "", b2 ? b2 : "",
                        b3 ? b3 : "", systhread_ismainthread() != 0});
    return g_answer;
}

// Installs recordAlert for the lifetime of the object and restores the previous handler in the
// destructor, so a test that leaves early through a failed ASSERT does not keep it installed.
struct AlertCapture {
    post_alert_handler prev;
    AlertCapture()
    {
        g_alerts.clear();
        g_answer = 1;
        prev = post_setalerthandler(recordAlert);
    }
    ~AlertCapture() { post_setalerthandler(prev); }
};

} // namespace

TEST(Posting, LinesReachTheConsoleSinkWithTheirKind)
{
    kivtest::PostCapture cap;
    post("hello %d", 5);
    kiv_error("bad %s", "thing");
    cpost("to the log\n");
    // Two lines from three calls: cpost writes to the log and not to the console.
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].text, "hello 5");
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_POST);
    EXPECT_EQ(cap.lines()[1].kind, POSTKIND_ERROR);
    EXPECT_EQ(cap.log(), "to the log\n");
}

TEST(Posting, EveryKindWithAndWithoutObjectPassesTextUnchanged)
{
    t_object *x = probeObject();
    ASSERT_NE(x, nullptr);
    // Were an already formatted text formatted a second time, its "%s" and "%d" would ask for
    // arguments that do not exist.
    kivtest::PostCapture cap;
    // A formatted text holding "%s" reaches the console as it is.
    const char *tricky = "100%s sure %d";
    post("%s", tricky);
    kiv_error("%s", tricky);
    kiv_warn("%s", tricky);
    bug("%s", tricky);
    object_post(x, "%s", tricky);
    object_error(x, "%s", tricky);
    object_warn(x, "%s", tricky);
    object_bug(x, "%s", tricky);
    poststring(tricky);
    // In the order of the calls above: four without an object, four with one, then poststring.
    const long kinds[] = {POSTKIND_POST, POSTKIND_ERROR, POSTKIND_WARNING, POSTKIND_BUG,
                          POSTKIND_POST, POSTKIND_ERROR, POSTKIND_WARNING, POSTKIND_BUG, POSTKIND_POST};
    ASSERT_EQ(cap.lines().size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(cap.lines()[i].text, tricky) << i;
        EXPECT_EQ(cap.lines()[i].kind, kinds[i]) << i;
        // Entries 4 to 7 come from the object_ functions and carry x; the others carry no object.
        EXPECT_EQ(cap.lines()[i].object, (i >= 4 && i < 8) ? (void *)x : nullptr) << i;
    }
}

TEST(Posting, NumbersAtomsAndFixedLines)
{
    kivtest::PostCapture cap;
    postlong(-42);
    postfloat(1.5);
    t_atom av[4];
    atom_setlong(&av[0], 1);
    atom_setfloat(&av[1], 2.5);
    atom_setsym(&av[2], gensym("foo"));
    av[3].a_type = A_SEMI; // writes no text: no line
    postatoms(4, av);
    xsetpost();
    post_displayrecent();
    // Each atom gets its own line with a trailing blank, so four atoms give three lines, the
    // A_SEMI giving none. The empty line comes from xsetpost.
    std::vector<std::string> expect = {"-42",        "1.500000", "1 ", "2.500000 ", "foo ", "",
                                       "post_displayrecent: deprecated and no longer supported"};
    EXPECT_EQ(cap.texts(), expect);
    EXPECT_EQ(cap.lines().back().kind, POSTKIND_BUG);
}

TEST(Posting, LongLinesAreCutAt2047)
{
    kivtest::PostCapture cap;
    // Longer than the limit, so both the console and the log path have to cut: 3000 characters go
    // in and the first 2047 come out.
    std::string longText(3000, 'x');
    post("%s", longText.c_str());
    cpost("%s", longText.c_str());
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, longText.substr(0, 2047));
    EXPECT_EQ(cap.log(), longText.substr(0, 2047));
}

TEST(Posting, ErrorCountCountsOnlyErrors)
{
    kivtest::PostCapture cap;
    // The counter belongs to the process, so the test gives it a known start. Warning, bug and
    // plain post leave it at 10; object_error, kiv_error and readerror bring it to 13.
    errorcount_set(10);
    object_warn(nullptr, "w");
    object_bug(nullptr, "b");
    post("p");
    EXPECT_EQ(errorcount_get(), 10);
    object_error(nullptr, "e");
    kiv_error("e");
    readerror("song.aif");
    EXPECT_EQ(errorcount_get(), 13);
    EXPECT_EQ(cap.texts().back(), "song.aif: read failed");
}

TEST(Posting, MirroringCopiesEachLineToTheLogOnce)
{
    kivtest::PostCapture cap;
    post("quiet");
    EXPECT_EQ(cap.log(), "");
    g_kiv_mirrortoconsole = 1;
    post("loud");
    object_error(nullptr, "bad");
    // Switched off before the check, since a flag left on would add posted lines to the log that
    // other tests compare.
    g_kiv_mirrortoconsole = 0;
    // The mirrored text carries a line end but no "error:" prefix.
    EXPECT_EQ(cap.log(), "loud\nbad\n");
}

TEST(Posting, HeadlessConsoleLineFormat)
{
    t_object *x = probeObject();
    ASSERT_NE(x, nullptr);
    // No PostCapture here, so the lines take their normal way to standard output. The kind comes
    // first, then the class name if there is an object, then the text; a plain post has no kind
    // prefix.
    testing::internal::CaptureStdout();
    post("plain %d", 1);
    object_error(x, "bad argument");
    kiv_warn("careful");
    object_bug(x, "inside");
    object_post(x, "hello");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "plain 1\n"
                   "error: postprobe: bad argument\n"
                   "warning: careful\n"
                   "bug: postprobe: inside\n"
                   "postprobe: hello\n");
}

TEST(Posting, ObtrusiveErrorWithoutPatcherIsAnErrorLine)
{
    t_object *x = probeObject();
    kivtest::PostCapture cap;
    // With no patcher to show the error in, it falls back to one console line, still formatted and
    // tied to the object.
    object_error_obtrusive(x, "value %.2f out of %s", 0.25, "range");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_ERROR);
    EXPECT_EQ(cap.lines()[0].object, (void *)x);
    EXPECT_EQ(cap.lines()[0].text, "value 0.25 out of range");
}

TEST(Posting, AlertsGiveTheirButtonsAndAnswers)
{
    AlertCapture alerts;
    // The handler's answer has to come back through the alert functions unchanged.
    g_answer = 2;
    EXPECT_EQ(wind_advise(nullptr, "Save changes to %s?", "a.kivpat"), 2); // "Don't Save"
    g_answer = 3;
    EXPECT_EQ(advise("Really %d?", 3), 3);
    // A null message gives 0 without showing an alert, so it adds nothing to g_alerts; index 2
    // below is the "note" alert.
    EXPECT_EQ(advise_explain(nullptr, "why", "A", "B", nullptr), 0);
    EXPECT_EQ(advise_explain("note", "why", "A", nullptr, nullptr), 3);
    ouchstring("plain %s", "trouble");
    memloadouch("big.wav");
    memwriteouch("out.wav");
    memouch();
    ASSERT_EQ(g_alerts.size(), 7u);
    EXPECT_EQ(g_alerts[0].message, "Save changes to a.kivpat?");
    EXPECT_EQ(g_alerts[0].b1 + "|" + g_alerts[0].b2 + "|" + g_alerts[0].b3, "Save|Cancel|Don't Save");
    EXPECT_EQ(g_alerts[1].message, "Really 3?");
    EXPECT_EQ(g_alerts[1].b1 + "|" + g_alerts[1].b2 + "|" + g_alerts[1].b3, "Yes|No|Cancel");
    EXPECT_EQ(g_alerts[2].explanation, "why");
    EXPECT_EQ(g_alerts[3].message, "plain trouble");
    EXPECT_EQ(g_alerts[3].b1 + "|" + g_alerts[3].b2, "OK|");
    EXPECT_EQ(g_alerts[4].message, "Not enough memory to open big.wav");
    EXPECT_EQ(g_alerts[5].message, "Not enough memory to write out.wav");
    EXPECT_EQ(g_alerts[6].message, "Out of memory");

    // Texts longer than the alert buffers are cut, not overrun.
    g_alerts.clear();
    std::string huge(5000, 'a');
    advise("%s", huge.c_str());
    wind_advise(nullptr, "%s", huge.c_str());
    ASSERT_EQ(g_alerts.size(), 2u);
    // The two functions have different limits: of 5000 characters, advise keeps 255 and
    // wind_advise 2047.
    EXPECT_EQ(g_alerts[0].message.size(), 255u);
    EXPECT_EQ(g_alerts[1].message.size(), 2047u);

    g_alerts.clear();
    stackouch();
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].message, "Stack overflow. Choose Resume to restart the scheduler");
}

TEST(Posting, AlertsAwayFromTheMainThreadWaitOneAtATime)
{
    ASSERT_TRUE(systhread_ismainthread());
    // Creates the message manager on this thread, which makes it the thread that runs the timer
    // callbacks.
    juce::MessageManager::getInstance();
    // The main tick serves the queue, as the application's event timer does.
    struct Tick : juce::Timer {
        void timerCallback() override { sched_dequeue(); }
    } tick;
    tick.startTimer(2);
    AlertCapture alerts;
    kivtest::PostCapture cap;
    // Starts at -1, so that the 0 stored by advise can be told from no answer at all.
    std::atomic<short> answer{-1};
    // Joined at once, while the main thread runs no message loop. Nothing can be shown in the
    // meantime, so the first alert is still waiting when the second is raised.
    std::thread([&] {
        ouchstring("first %d", 1);
        ouchstring("second %d", 2);
        answer = advise("blocking?");
    }).join();
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_EQ(answer.load(), 0); // advise cannot wait for the main thread here
    // The second alert and the blocking advise leave one BUG line between them.
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_BUG);

    // Served by the tick, however loaded the machine is.
    auto serveUntil = [](size_t count) {
        // Waits up to 250 rounds of 20 ms, about 5 seconds, but stops as soon as enough alerts
        // have come. The extra 50 ms afterwards gives a surplus alert time to appear and fail the
        // size check.
        for (int i = 0; i < 250 && g_alerts.size() < count; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    };
    serveUntil(1);
    // Just one alert, so "second" was dropped rather than kept for later.
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].message, "first 1");
    EXPECT_TRUE(g_alerts[0].onMain);

    // Once shown, the slot is free for the next one.
    std::thread([] { ouchstring("third"); }).join();
    serveUntil(2);
    ASSERT_EQ(g_alerts.size(), 2u);
    EXPECT_EQ(g_alerts[1].message, "third");
    // The timer is stopped before the message manager it depends on is deleted. Removing both JUCE
    // singletons leaves later tests without a message manager from this one.
    tick.stopTimer();
    juce::DeletedAtShutdown::deleteAll(); // the timer thread
    juce::MessageManager::deleteInstance();
}

} // namespace KIV_TEST_UNIT
