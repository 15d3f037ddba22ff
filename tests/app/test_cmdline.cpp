// Reading the command line: which arguments name files, run options, and
// what opening reports.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/app/cmdline.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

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

namespace {

// The real program opening files named on its command line, headless.
TEST(CommandLineRun, EachNamedFileIsOpenedAndFailuresReachStandardErrorAndTheStatus)
{
    const std::string dir = kivtest::tempHome() + "/cmdfiles";
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string &name, const std::string &text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    const std::string empty = "{ \"patcher\" : { \"boxes\" : [ ], \"lines\" : [ ] } }\n";
    const std::string good = write("good.kivpat", empty);
    const std::string bad = write("bad.kivpat", "{ \"patcher\" : { \"boxes\" : [ \n");
    const std::string notes = write("notes.txt", "just words, no patcher\n");
    const std::string nopatcher = write("other.kivpat", "{ \"rows\" : [ 1, 2 ] }\n");
    const std::string self = write(
        "selfload.kivpat",
        "{ \"patcher\" : { \"boxes\" : [ { \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-1\", \"text\" : "
        "\"selfload\", \"patching_rect\" : [ 10.0, 10.0, 60.0, 22.0 ] } } ], \"lines\" : [ ] } }\n");
    const std::string missing = dir + "/missing.kivpat";
    const std::string oldtext = write("old.pat", "#N vpatcher 20 20 300 300;\n#P newex 10 10 50 196617 t b;\n#P pop;\n");

    struct Case {
        std::vector<std::string> files;
        int status; // -1: 0 or 1, as long as the run ends normally
        std::vector<std::string> err; // lines on standard error
        std::vector<std::string> out; // lines on standard output
    } cases[] = {
        {{good}, 0, {}, {}},
        {{missing}, 1, {"Kiv: unable to open " + missing}, {}},
        {{bad}, 1, {"Kiv: unable to open " + bad}, {"error: error parsing patcher file bad.kivpat"}},
        {{notes}, 1, {"Kiv: unable to open " + notes}, {"error: notes.txt: not a patcher file"}},
        {{nopatcher}, 1, {"Kiv: unable to open " + nopatcher}, {"error: patcher file other.kivpat missing patcher!"}},
        // The outer patcher loads; only the box that names its own file is refused.
        {{self}, 0, {}, {"error: patcher attempting to load itself: selfload.kivpat"}},
        // A failure does not keep the other files from opening.
        {{missing, good}, 1, {"Kiv: unable to open " + missing}, {}},
        // Older message text: whatever its last message answers, no crash.
        {{oldtext}, -1, {}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-nogui", "-time=0"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        auto r = kivtest::runKiv(args, 20000);
        const std::string what = ::testing::PrintToString(c.files);
        if (c.status < 0)
            EXPECT_TRUE(r.status == 0 || r.status == 1) << what << "\n" << r.out << r.err;
        else
            EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        for (const std::string &line : c.err)
            EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << what << ": " << line << " in\n" << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.err.find("unable to open"), std::string::npos) << what << "\n" << r.err;
        for (const std::string &line : c.out)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << what << ": " << line << " in\n" << r.out;
        // Nothing about opening files goes to the console when all went well.
        if (c.out.empty() && c.status >= 0)
            EXPECT_EQ(r.out.find("error:"), std::string::npos) << what << "\n" << r.out;
    }
}

TEST(CommandLineRun, TimeLimitCountsFromTheLastFileAndZeroEndsAtOnce)
{
    const std::string dir = kivtest::tempHome() + "/cmdfiles";
    std::filesystem::create_directories(dir);
    const std::string good = dir + "/quick.kivpat";
    std::ofstream(good) << "{ \"patcher\" : { \"boxes\" : [ ], \"lines\" : [ ] } }\n";
    auto started = std::chrono::steady_clock::now();
    auto r = kivtest::runKiv({"-nogui", "-time=0", good}, 20000);
    auto zero = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0) << r.err;
    started = std::chrono::steady_clock::now();
    r = kivtest::runKiv({"-nogui", "-time=1500", good}, 20000);
    auto longer = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(longer, std::chrono::milliseconds(1500));
    EXPECT_LT(zero, longer);
}

} // namespace

} // namespace KIV_TEST_UNIT
