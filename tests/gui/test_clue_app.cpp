// The real application: the clue window opens at start-up when it was open
// at the last quit, and quitting with it open keeps that.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path prefsFile() { return fs::path(kivtest::tempHome()) / ".config" / "Orvanel" / "kivpreferences.kivpref"; }

bool clueShown(apptest::KivProcess &kiv, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        kiv.readFor(50);
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title == "Clue")
                return true;
    } while (Clock::now() < deadline);
    return false;
}

TEST(ClueApp, OpensAtStartWhenItWasOpenAtTheLastQuit)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    struct Case {
        int startup;
        bool shown;
    } cases[] = {{1, true}, {0, false}};
    for (const Case &c : cases) {
        fs::create_directories(prefsFile().parent_path());
        std::ofstream(prefsFile()) << R"({"preferences": {"cluewindow_startup": )" << c.startup << "}}";
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start({}, d));
        EXPECT_EQ(clueShown(kiv, c.shown ? 20000 : 3000), c.shown) << "startup " << c.startup << "\n" << kiv.err();
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();
        // Quitting with the window open keeps it for the next start.
        std::ifstream in(prefsFile());
        std::stringstream text;
        text << in.rdbuf();
        const std::string want = std::string("\"cluewindow_startup\" : ") + (c.shown ? "1" : "0");
        EXPECT_NE(text.str().find(want), std::string::npos) << text.str();
    }
    fs::remove(prefsFile());
}

} // namespace

} // namespace KIV_TEST_UNIT
