// The real application: the console window opens where the preferences put
// it, with their font and the saved column widths, and quitting writes them
// back for the next start.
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

// Both the seeding and the checks after quitting go through this path, which lies inside the
// test's temporary home.
fs::path prefsFolder() { return fs::path(kivtest::tempHome()) / ".config" / "Orvanel"; }

// A file that cannot be opened gives an empty string, so the searches on the result fail as
// ordinary expectations.
std::string readAll(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A patcher that asks for the console as it loads.
const char *kOpener = R"({"patcher":{"fileversion":1,"rect":[40,40,200,120],"boxes":[
 {"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},
 {"box":{"kivclass":"newobj","id":"t","text":"t 1","patching_rect":[10,40,60,22]}},
 {"box":{"kivclass":"newobj","id":"s","text":"if $i1 then send kiv kivwindow","patching_rect":[10,70,180,22]}}],
 "lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},
          {"patchline":{"source":["t",0],"destination":["s",0]}}]}})";

// The window holds the canvas below its tool bar: its left edge and width
// are the canvas's.
bool consoleAt(apptest::KivProcess &kiv, int x, int width, int timeoutMs)
{
    // The do-while looks at least once, even with a timeout of 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        kiv.readFor(50);
        // The first window titled "Kiv" settles the result, match or not; only its absence keeps
        // the loop polling until the deadline.
        for (const auto &w : apptest::shownTopWindows(kiv.pid()))
            if (w.title == "Kiv")
                return w.x == x && w.width == width;
    } while (Clock::now() < deadline);
    return false;
}

// One launch is enough: the seeded files stand for what an earlier session saved, and the files
// left after quitting are what the next start would read.
TEST(KivWindowApp, PlaceFontAndColumnWidthsSurviveARestart)
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d || !apptest::haveDisplay())
        GTEST_SKIP() << "no display";
    fs::create_directories(prefsFolder());
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // process starts. In the rectangle, 310 is the left edge and 420 the width expected of the
    // window below.
    std::ofstream(prefsFolder() / "kivpreferences.kivpref")
        << R"({"preferences": {"kivwindow_rect": [310, 170, 420, 260], "kivwindow_fontname": "Liberation Mono",)"
        << R"( "kivwindow_fontsize": 15}})";
    std::ofstream(prefsFolder() / "kivwindow.kivpref") << R"({"order": 0, "object": 123, "message": 250})";
    const std::string patcher = kivtest::tempHome() + "/console_opener.kivpat";
    kivtest::writeFile(patcher, kOpener);

    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({patcher}, d));
    EXPECT_TRUE(consoleAt(kiv, 310, 420, 20000)) << kiv.err();
    // The files are read only after the process has ended, since quitting is what writes them.
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << kiv.err();

    const std::string prefs = readAll(prefsFolder() / "kivpreferences.kivpref");
    // The space before the colon matters: the seed has none, so a match shows that the application
    // rewrote the file.
    EXPECT_NE(prefs.find(R"("kivwindow_fontname" : "Liberation Mono")"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find(R"("kivwindow_fontsize" : 15)"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("310"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("170"), std::string::npos) << prefs;
    const std::string layout = readAll(prefsFolder() / "kivwindow.kivpref");
    EXPECT_NE(layout.find(R"("object" : 123)"), std::string::npos) << layout;
    fs::remove(prefsFolder() / "kivpreferences.kivpref");
    fs::remove(prefsFolder() / "kivwindow.kivpref");
}

} // namespace

} // namespace KIV_TEST_UNIT
