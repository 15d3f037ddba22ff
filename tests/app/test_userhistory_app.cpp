// The typed-text history file across runs of the application: a run that
// never uses the history leaves the user's file as it was.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// Plants a history with one entry, runs a patcher that has nothing to do with it and compares the
// file byte for byte. Rewriting the same entry with other spacing would fail too.
TEST(UserHistoryApp, ARunLeavesTheHistoryFileAsItWas)
{
    const fs::path base = fs::path(kivtest::tempHome()) / "userhistoryapp";
    fs::remove_all(base);
    // The run gets base/config as XDG_CONFIG_HOME, so this is the history file of its preferences
    // folder.
    const fs::path file = base / "config" / "Orvanel" / "userhistory.kivpref";
    const std::string history = "{ \"newobj\": [ { \"kind\": \"object\", \"date\": 3775000000, \"text\": \"metro\" } ] }\n";
    kivtest::writeFile(file.string(), history);
    const fs::path patcher = base / "p.kivpat";
    // One print box and no cords: nothing in the patcher sends it a message.
    kivtest::writeFile(patcher.string(), "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ { \"box\" : { \"kivclass\" "
                                         ": \"newobj\", \"id\" : \"a\", \"text\" : \"print x\", \"patching_rect\" : "
                                         "[ 20.0, 20.0, 60.0, 22.0 ] } } ], \"lines\" : [ ] } }\n");

    const char *oldHome = std::getenv("HOME");
    const char *oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied into strings before the setenv calls below, which may invalidate the pointers from
    // getenv.
    const std::string savedHome = oldHome ? oldHome : "", savedConfig = oldConfig ? oldConfig : "";
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", patcher.string()}, 30000);
    // This comes before the ASSERT, which leaves the test at once when it fails.
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(base / "config" / "Orvanel")) << "the run used this configuration folder";
    EXPECT_EQ(kivtest::readFile(file.string()), history);
    fs::remove_all(base);
}

} // namespace

} // namespace KIV_TEST_UNIT
