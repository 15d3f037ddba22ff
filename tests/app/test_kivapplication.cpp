// The application object: nested loops and quit, the event timer, focus
// changes, and the kernel's start-up and tick.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "core/app/kivapplication_juce.h"
#include "kiv/kivobject.h"
#include "kiv/atom.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sched.h"
#include "kiv/timer.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// The message loop lives for the whole test process and is torn down once.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { juce::initialiseJuce_GUI(); }
    void TearDown() override { juce::shutdownJuce_GUI(); }
};
[[maybe_unused]] auto *const g_juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

int g_quits = 0;
void countQuit() { ++g_quits; }

class KivApplicationObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        previous = kiv::setQuitAction(countQuit);
        g_quits = 0;
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        m_obj_init();
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        kivapplication_initclass();
        x = static_cast<t_kivapplication *>(object_new(CLASS_NOBOX, gensym("kivapplication")));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        kiv::setQuitAction(previous);
        if (!x)
            return;
        delete static_cast<KivApplicationTimer *>(x->timer);
        gensym("kivapplication")->thing = nullptr;
        object_free(x);
    }

    // Sets the kiv object's event interval, telling its observers or not.
    void setEventInterval(t_atom_long ms, bool tell)
    {
        t_atom a;
        atom_setlong(&a, ms);
        if (tell) {
            ASSERT_EQ(object_attr_setvalueof(kiv, gensym("eventinterval"), 1, &a), KERNEL_ERR_NONE);
            return;
        }
        void *attr = nullptr;
        long get = 0;
        auto set = reinterpret_cast<t_atom_long (*)(void *, void *, long, t_atom *)>(
            reinterpret_cast<void *>(object_attr_method(kiv, gensym("eventinterval"), &attr, &get)));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set(kiv, attr, 1, &a), 0);
    }

    kiv::QuitAction previous = nullptr;
    t_object *kiv = nullptr;
    t_kivapplication *x = nullptr;
};

void *run(t_kivapplication *x) { return object_method(x, gensym("run")); }
void *quit(t_kivapplication *x, long force)
{
    return object_method(x, gensym("quit"), reinterpret_cast<void *>(force));
}

TEST_F(KivApplicationObject, BoundToItsName)
{
    EXPECT_EQ(gensym("kivapplication")->thing, &x->ob);
    EXPECT_EQ(x->level, 0);
    EXPECT_EQ(object_class(x), class_findbyname(CLASS_NOBOX, gensym("kivapplication")));
}

// "run" and "quit" are for the program only: a message typed by a user
// cannot start a nested loop or end the application.
TEST_F(KivApplicationObject, RunAndQuitCannotBeTyped)
{
    kivtest::PostCapture capture;
    t_atom one;
    atom_setlong(&one, 1);
    typedmess(&x->ob, gensym("quit"), 1, &one);
    typedmess(&x->ob, gensym("run"), 0, nullptr);
    EXPECT_EQ(g_quits, 0);
    EXPECT_EQ(x->level, 0);
    EXPECT_FALSE(capture.lines().empty()) << "refusals are reported";
}

// The application's quit request goes through the kiv object, which ends
// with "quit" 1 to the application object.
TEST_F(KivApplicationObject, KivObjectQuitQuitsTheApplication)
{
    typedmess(kiv, gensym("quit"), 0, nullptr);
    EXPECT_EQ(g_quits, 1);
}

TEST_F(KivApplicationObject, FollowsTheKivObjectsEventInterval)
{
    kivapplication_setupeventtimer(x);
    setEventInterval(7, true);
    EXPECT_EQ(kivapplication_timerinterval(x), 7);

    // A silent change shows only when the right notification arrives.
    setEventInterval(9, false);
    void *eventinterval = object_attr_get(kiv, gensym("eventinterval"));
    ASSERT_NE(eventinterval, nullptr);
    // Answers "getname" with another name.
    t_method_object *other = method_object_new(reinterpret_cast<method>(reinterpret_cast<void *>(&nullfn)), "quitting", 0);
    ASSERT_NE(other, nullptr);
    struct Case {
        const char *what;
        void *sender;
        const char *msg;
        void *data;
        long interval;
    } cases[] = {
        {"another sender", eventinterval, "attr_modified", eventinterval, 7},
        {"another message", kiv, "attr_added", eventinterval, 7},
        {"another attribute", kiv, "attr_modified", other, 7},
        {"no data", kiv, "attr_modified", nullptr, 7},
        {"eventinterval", kiv, "attr_modified", eventinterval, 9},
    };
    for (const Case &c : cases) {
        kivapplication_notify(x, nullptr, gensym(c.msg), c.sender, c.data);
        EXPECT_EQ(kivapplication_timerinterval(x), c.interval) << c.what;
    }
    // Through the registry: the object observes the kiv object.
    setEventInterval(11, false);
    EXPECT_EQ(object_attr_touch(kiv, gensym("eventinterval")), KERNEL_ERR_NONE);
    EXPECT_EQ(kivapplication_timerinterval(x), 11);
    // A period of 0 or less would stop the timer: it runs as fast as it may.
    setEventInterval(0, true);
    EXPECT_EQ(kivapplication_timerinterval(x), 1);

    setEventInterval(2, true);
    object_free(other);
}

TEST_F(KivApplicationObject, NestedRunsReturnInnerThenOuter)
{
    std::vector<std::string> trace;
    juce::MessageManager::callAsync([&] {
        trace.push_back("outer level " + std::to_string(x->level));
        juce::MessageManager::callAsync([&] {
            trace.push_back("inner level " + std::to_string(x->level));
            quit(x, 0);
        });
        run(x);
        trace.push_back("inner returned at " + std::to_string(x->level));
        quit(x, 0);
    });
    run(x);
    trace.push_back("outer returned at " + std::to_string(x->level));
    EXPECT_EQ(trace, (std::vector<std::string>{"outer level 1", "inner level 2", "inner returned at 1",
                                               "outer returned at 0"}));

    // A step outside any nested loop cannot end the application.
    quit(x, 0);
    EXPECT_EQ(x->level, 0);
    EXPECT_EQ(g_quits, 0);
    quit(x, 1);
    EXPECT_EQ(g_quits, 1);
}

TEST_F(KivApplicationObject, ForcedQuitInsideANestedLoopOnlyLeavesIt)
{
    juce::MessageManager::callAsync([&] { quit(x, 1); });
    run(x);
    EXPECT_EQ(x->level, 0);
    EXPECT_EQ(g_quits, 0);
}

// Once the loop runs: leaves it when the event timer has ticked up to `until`.
void leaveLoopAtTick(t_kivapplication *x, t_int64 until)
{
    juce::MessageManager::callAsync([x, until] {
        struct Leave : juce::Timer {
            t_kivapplication *x;
            t_int64 until;
            void timerCallback() override
            {
                if (g_kiv_serialno >= until) {
                    stopTimer();
                    kivapplication_quit(x, 0);
                }
            }
        };
        static Leave leave;
        leave.x = x;
        leave.until = until;
        leave.startTimer(1);
    });
}

TEST_F(KivApplicationObject, EventTimerKeepsTickingInsideNestedLoops)
{
    kivapplication_setupeventtimer(x);
    EXPECT_EQ(kivapplication_timerinterval(x), 2); // the kiv object's default eventinterval
    const t_int64 before = g_kiv_serialno;
    leaveLoopAtTick(x, before + 5); // after a few ticks in here
    run(x);
    EXPECT_GE(g_kiv_serialno, before + 5);
    // Setting the timer up again reuses the one timer.
    void *timer = x->timer;
    kivapplication_setupeventtimer(x);
    EXPECT_EQ(x->timer, timer);
    static_cast<juce::Timer *>(x->timer)->stopTimer();
}

// The application starts its event timer after the first tick; a nested loop
// entered before that starts it, or nothing would tick in there.
TEST_F(KivApplicationObject, NestedLoopStartsTheEventTimerNotYetStarted)
{
    ASSERT_EQ(x->timer, nullptr);
    int application = 0; // only its address: the object belongs to an application
    x->app = &application;
    const t_int64 before = g_kiv_serialno;
    leaveLoopAtTick(x, before + 3);
    run(x);
    EXPECT_GE(g_kiv_serialno, before + 3);
    EXPECT_EQ(kivapplication_timerinterval(x), 2);
    // Once running, the deferred start leaves the timer alone.
    void *timer = x->timer;
    kiv::startEventTimerUnlessQuitting(x);
    EXPECT_EQ(x->timer, timer);
    static_cast<juce::Timer *>(x->timer)->stopTimer();
    x->app = nullptr;
}

TEST_F(KivApplicationObject, DeferredStartRunsTheEventTimer)
{
    kiv::startEventTimerUnlessQuitting(x);
    EXPECT_EQ(kivapplication_timerinterval(x), 2);
    static_cast<juce::Timer *>(x->timer)->stopTimer();
    kiv::startEventTimerUnlessQuitting(nullptr);
}

TEST(KivApplicationFocus, EachChangeIsReportedOnce)
{
    // Foreground states as focus changes arrive -> activity reported.
    struct Case {
        std::vector<bool> foreground;
        std::vector<int> reported;
    } cases[] = {
        {{true, true}, {}},
        {{false, false, true, true}, {0, 1}},
        {{false, true, false, true}, {0, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        bool inbackground = false;
        std::vector<int> reported;
        for (bool fg : c.foreground) {
            int r = kiv::focusChange(inbackground, fg);
            if (r >= 0)
                reported.push_back(r);
        }
        EXPECT_EQ(reported, c.reported);
    }
}

TEST(KernelLife, TickCountsServicedTicks)
{
    const t_int64 before = g_kiv_serialno;
    kiv_tick();
    kiv_tick();
    EXPECT_EQ(g_kiv_serialno, before + 2);
}

TEST(KernelLife, StartupLogsItsStepsInOrder)
{
    kivtest::PostCapture capture;
    EXPECT_EQ(kiv_startup(), 0);
    const std::string log = capture.log();
    size_t at = 0;
    for (const char *name :
         {"systhread_init", "mess_init", "utils_init", "defer_init", "obex_init", "charset_init",
          "filepreferences_initclass", "jsonreader_initclass", "jsonwriter_initclass", "fileformat_init", "path_init", "m_obj_init",
          "path_initprefs", "eventcontext_startup", "eventcontext_begin", "sched_init", "fileutils_init",
          "jpatcher_api_init", "sched_midiinit", "path_buildcache", "sched_start", "globalsymbol_initclass",
          "path_setdefault", "kernel_init", "eventreporter_init", "eventcontext_end"}) {
        size_t found = log.find(std::string("startup call: ") + name + "\n", at);
        ASSERT_NE(found, std::string::npos) << name << " in\n" << log;
        at = found;
    }
    // Option words for a plug-in host are set during start-up.
    t_int64 audio = 0, midi = 0;
    void *extra = &audio;
    plug_getoptions(&audio, &midi, &extra);
    EXPECT_EQ(audio, 1);
    EXPECT_EQ(midi, 1);
    EXPECT_EQ(extra, nullptr);
    // The object system is up and the kiv object can be observed.
    EXPECT_TRUE(obex_isinit());
    t_object *kiv = gensym("kiv")->thing;
    ASSERT_NE(kiv, nullptr);
    symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, kiv), KERNEL_ERR_NONE);
    EXPECT_EQ(ns, gensym("nobox"));

    // Every service class start-up sets up is found by name where objects ask for it.
    struct Want {
        const char *space, *name;
    } wanted[] = {
        {"nobox", "linklist"},   {"nobox", "hashtab"},       {"nobox", "dictionary"},
        {"nobox", "atomarray"},  {"nobox", "string"},        {"nobox", "jsonreader"},
        {"nobox", "jsonwriter"}, {"nobox", "charset_converter"}, {"nobox", "attribute"},
        {"nobox", "attr_offset"}, {"nobox", "jpatcher"},     {"nobox", "jpatchline"},
        {"nobox", "filekind"},   {"nobox", "packages"},      {"box", "newobj"},
        {"box", "jbogus"},       {"box", "juibogus"},
    };
    for (const Want &w : wanted)
        EXPECT_NE(class_findbyname(gensym(w.space), gensym(w.name)), nullptr) << w.space << " " << w.name;
    // Schedulers have their attributes, however early the first one was made.
    for (const char *attr : {"owner", "chaintoglobal"})
        EXPECT_NE(object_attr_get(scheduler_getglobal(0), gensym(attr)), nullptr) << attr;
    // The timer task keeps time once the scheduler has started.
    const double t0 = systimer_gettime();
    systhread_sleep(30);
    EXPECT_GT(systimer_gettime(), t0);
}

} // namespace

} // namespace KIV_TEST_UNIT
