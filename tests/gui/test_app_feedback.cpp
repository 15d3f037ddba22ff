// What a user sees when a start does not go as planned, with the console
// closed at start-up: a file that is not there leaves the console open with
// the error rather than no window at all; a file that is no patcher of ours
// (a Pd patch) opens as text without a flood of errors.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;

TEST(AppFeedback, AStartThatOpensNothingShowsWhyAndAForeignPatchOpensAsText)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    const std::string dir = kivtest::tempHome() + "/feedback";
    const std::string missing = dir + "/nope.kivpat";
    const std::string pd = dir + "/synth.pd";
    kivtest::writeFile(pd, "#N canvas 0 50 450 300 12;\n#X obj 30 27 osc~ 440;\n#X obj 30 60 dac~;\n"
                           "#X connect 0 0 1 0;\n#X connect 0 0 1 1;\n");
    struct Case {
        std::string file, window;
        int status;
        std::string why; // said in the console and on standard error
    } cases[] = {
        {missing, "Kiv", 1, "no such file"},
        {dir, "Kiv", 1, "is a folder"},
        {pd, "synth.pd", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start({c.file}, d));
        bool shown = false;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!shown && Clock::now() < deadline) {
            kiv.readFor(50);
            for (const auto &w : apptest::shownTopWindows(kiv.pid()))
                shown = shown || w.title == c.window;
        }
        EXPECT_TRUE(shown) << kiv.out() << kiv.err();
        // Console lines go to standard output too.
        const std::string said = c.why.empty() ? "" : "error: unable to open " + c.file + ": " + c.why + "\n";
        if (!said.empty()) {
            while (kiv.out().find(said) == std::string::npos && Clock::now() < deadline)
                kiv.readFor(50);
            EXPECT_NE(kiv.out().find(said), std::string::npos) << kiv.out();
        }
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), c.status) << kiv.err();
        if (!c.why.empty()) {
            const std::string logged = "Kiv: unable to open " + c.file + ": " + c.why + "\n";
            const size_t at = kiv.err().find(logged);
            EXPECT_NE(at, std::string::npos) << kiv.err();
            EXPECT_EQ(kiv.err().find(logged, at + 1), std::string::npos) << "said once\n" << kiv.err();
        }
        if (said.empty())
            EXPECT_EQ(kiv.out().find("error:"), std::string::npos) << kiv.out();
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
