// The text editor in the real application, as a new user meets it: a text
// file named on the command line opens in an editor window titled by the
// file, with its gutter and status line; typed text saved with Ctrl+S
// reaches the file with LF line ends and no byte-order mark, and a file
// holding NUL bytes is saved whole.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_x11.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivprocess.h"
#include "kivtest.h"
#include "window_harness.h"

long screenPixel(int x, int y); // x11_screen.cpp

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;
using apptest::runTool;

bool is(long rgb, int r, int g, int b) { return rgb == (long(r) << 16 | long(g) << 8 | long(b)); }

struct JedApp : ::testing::Test {
    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d || !apptest::haveDisplay())
            GTEST_SKIP() << "no display";
        display = d;
    }
    void TearDown() override
    {
        if (!started)
            return;
        kiv.signal(SIGTERM);
        kiv.finish(30000);
    }
    // The shown window with that title, once its geometry settles.
    apptest::TopWindow window(const std::string &title, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        apptest::TopWindow last;
        int steady = 0;
        do {
            kiv.readFor(50);
            apptest::TopWindow found;
            for (const auto &w : apptest::shownTopWindows(kiv.pid()))
                if (w.title == title)
                    found = w;
            steady = found.id && found.width == last.width && found.height == last.height && found.y == last.y
                         ? steady + 1
                         : 0;
            last = found;
        } while (steady < 3 && Clock::now() < deadline);
        return last;
    }
    template <typename Pred>
    bool until(Pred ok, int timeoutMs = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ok() && Clock::now() < deadline)
            kiv.readFor(20);
        return ok();
    }

    std::string display;
    apptest::KivProcess kiv;
    bool started = false;
};

TEST_F(JedApp, ATextFileOpensInAnEditorAndCtrlSSavesWhatWasTyped)
{
    const std::string dir = kivtest::tempHome() + "/jedapp";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/notes.txt";
    kivtest::writeFile(file, "hello\n");
    ASSERT_TRUE(kiv.start({file}, display));
    started = true;
    const apptest::TopWindow w = window("notes.txt");
    ASSERT_NE(w.id, 0u) << kiv.err();

    // The gutter at the left, the status line along the bottom.
    const int bottom = w.y + w.height;
    EXPECT_TRUE(until([&] { return is(screenPixel(w.x + 3, bottom - 60), 241, 241, 241); }))
        << std::hex << screenPixel(w.x + 3, bottom - 60);
    EXPECT_TRUE(until([&] { return is(screenPixel(w.x + w.width - 5, bottom - 10), 210, 210, 210); }))
        << std::hex << screenPixel(w.x + w.width - 5, bottom - 10);
    int ink = 0;
    for (int x = w.x + 10; x < w.x + 200; ++x)
        for (int y = bottom - 17; y < bottom - 3; ++y) {
            const long p = screenPixel(x, y);
            ink += p >= 0 && ((p >> 16) & 255) < 120 && ((p >> 8) & 255) < 120 && (p & 255) < 120;
        }
    EXPECT_GT(ink, 20) << "no text in the status line";

    // A click below the text puts the caret at its end; Return ends a line.
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(w.x + 200), std::to_string(w.y + 200),
                       "click", "1"}),
              0);
    const std::string id = std::to_string(w.id);
    ASSERT_EQ(runTool({"xdotool", "type", "--window", id, "ab"}), 0);
    ASSERT_EQ(runTool({"xdotool", "key", "--window", id, "Return", "c", "ctrl+s"}), 0);
    EXPECT_TRUE(until([&] { return kivtest::readFile(file) == "hello\nab\nc"; }))
        << "file holds: " << kivtest::readFile(file) << "\n"
        << kiv.err();
}

// A NUL byte cuts nothing: typed at the very end after Ctrl+End, the text
// is added to the whole file and the NUL saved back as it was.
TEST_F(JedApp, AFileHoldingANulIsEditedAndSavedWhole)
{
    const std::string dir = kivtest::tempHome() + "/jedapp";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/nul.txt";
    const std::string nul("\0", 1);
    kivtest::writeFile(file, "before nul" + nul + "after nul\nlast line\n");
    ASSERT_TRUE(kiv.start({file}, display));
    started = true;
    const apptest::TopWindow w = window("nul.txt");
    ASSERT_NE(w.id, 0u) << kiv.err();
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--sync", std::to_string(w.x + 200), std::to_string(w.y + 200),
                       "click", "1"}),
              0);
    ASSERT_EQ(runTool({"xdotool", "key", "--window", std::to_string(w.id), "ctrl+End", "Q", "ctrl+s"}), 0);
    const std::string want = "before nul" + nul + "after nul\nlast line\nQ";
    EXPECT_TRUE(until([&] { return kivtest::readFile(file) == want; }))
        << "file holds: " << kivtest::readFile(file) << "\n"
        << kiv.err();
}

} // namespace

} // namespace KIV_TEST_UNIT
