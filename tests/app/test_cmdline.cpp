// Reading the command line: which arguments name files, run options, and
// what opening reports.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "kivtest.h"

namespace {

using Strings = std::vector<std::string>;

TEST(CommandLine, FilesNamedInOrder)
{
    struct Case {
        const char *line;
        Strings files;
    } cases[] = {
        {"", {}},
        {"/a/b.kivpat", {"/a/b.kivpat"}},
        // The system's process serial number and options are skipped.
        {"-psn_0_12345 /a/b.kivpat", {"/a/b.kivpat"}},
        {"-nogui -time=10 x.kivpat", {"x.kivpat"}},
        // Quotes keep blanks; the pair and surrounding blanks are removed.
        {"  \"/a b/c d.kivpat\"  /e.kivpat", {"/a b/c d.kivpat", "/e.kivpat"}},
        // The rest belongs to the object server.
        {"/sms 7400 /a/b.kivpat", {}},
        {"/a.kivpat /sms 7400 /b.kivpat", {"/a.kivpat"}},
        {"/a.kivpat kfl_123 /b.kivpat", {"/a.kivpat"}},
        // "kfl_" without a number is an ordinary name.
        {"kfl_x /b.kivpat", {"kfl_x", "/b.kivpat"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::cmdline_files(c.line), c.files) << "\"" << c.line << "\"";
}

TEST(CommandLine, RunOptions)
{
    struct Case {
        Strings args;
        bool nogui;
        long long timeMs;
    } cases[] = {
        {{}, false, -1},
        {{"-nogui"}, true, -1},
        {{"-time=100", "/a.kivpat"}, false, 100},
        {{"-nogui", "-time=0"}, true, 0},
        // Malformed limits are ignored rather than read as 0 (quit at once).
        {{"-time="}, false, -1},
        {{"-time=12x"}, false, -1},
        {{"-time=-5"}, false, -1},
        {{"-time=99999999999999999999"}, false, -1},
    };
    for (const Case &c : cases) {
        auto opts = kiv::cmdline_runoptions(c.args);
        EXPECT_EQ(opts.nogui, c.nogui) << ::testing::PrintToString(c.args);
        EXPECT_EQ(opts.timeMs, c.timeMs) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, JoinedForTheObjectServerWithoutQuoting)
{
    EXPECT_EQ(kiv::cmdline_join({}), "");
    EXPECT_EQ(kiv::cmdline_join({"/sms", "7400", "/a b.kivpat"}), "/sms 7400 /a b.kivpat");
}

TEST(CommandLine, RelativeNamesAreTakenFromTheWorkingFolder)
{
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(kiv::cmdline_fullpath("/a/b.kivpat"), "/a/b.kivpat");
    EXPECT_EQ(kiv::cmdline_fullpath("Linux:/a/b.kivpat"), "Linux:/a/b.kivpat");
    EXPECT_EQ(kiv::cmdline_fullpath("sub/../b.kivpat"), cwd + "/b.kivpat");
    // A colon later in a relative name is no volume.
    EXPECT_EQ(kiv::cmdline_fullpath("d/e:/f"), cwd + "/d/e:/f");
}

TEST(CommandLine, NamesOfNoFileAreLoggedAndCounted)
{
    kivtest::PostCapture capture;
    const std::string missing = kivtest::tempHome() + "/nothing here.kivpat";
    EXPECT_EQ(kiv::cmdline_open("-psn_0_1 \"" + missing + "\" /no/x.kivpat /sms /no/y.kivpat"), 2);
    EXPECT_EQ(capture.log(), "Kiv: unable to open " + missing + "\nKiv: unable to open /no/x.kivpat\n");
    // The console is not read by anyone this early.
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace
