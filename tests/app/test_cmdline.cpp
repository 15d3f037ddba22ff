// Reading the command line: which arguments name files, run options, and
// what opening reports.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/app/cmdline.h"
#include "kivprocess.h"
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

// The process's own arguments are names as given: nothing is split, trimmed
// or unquoted.
TEST(CommandLine, ArgumentsNameFilesAsGiven)
{
    struct Case {
        Strings args, files;
    } cases[] = {
        {{"/d/a\tb.kivpat", "/d/line\nbreak.kivpat"}, {"/d/a\tb.kivpat", "/d/line\nbreak.kivpat"}},
        {{" lead.kivpat", "trail.kivpat ", "/d/x y.kivpat"}, {" lead.kivpat", "trail.kivpat ", "/d/x y.kivpat"}},
        {{"\"quoted.kivpat\"", "it's.kivpat"}, {"\"quoted.kivpat\"", "it's.kivpat"}},
        {{"-nogui", "-time=5", "", "/a.kivpat", "-psn_0_1"}, {"/a.kivpat"}},
        {{"/a.kivpat", "/sms", "7400", "/b.kivpat"}, {"/a.kivpat"}},
        {{"/a.kivpat", "kfl_12", "/b.kivpat"}, {"/a.kivpat"}},
        // Only the whole argument "/sms" ends the list.
        {{"/sms 7400", "x"}, {"/sms 7400", "x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::cmdline_files(c.args), c.files) << ::testing::PrintToString(c.args);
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
        {{"-time=+5"}, false, -1},
        {{"-time= 5"}, false, -1},
        {{"-time=99999999999999999999"}, false, -1},
    };
    for (const Case &c : cases) {
        auto opts = kiv::cmdline_runoptions(c.args);
        EXPECT_EQ(opts.nogui, c.nogui) << ::testing::PrintToString(c.args);
        EXPECT_EQ(opts.timeMs, c.timeMs) << ::testing::PrintToString(c.args);
    }
}

// Help, the version and bad option values are answered before anything
// starts; everything else starts the application.
TEST(CommandLine, WhatIsAnsweredBeforeTheStart)
{
    const std::string usage = kiv::cmdline_usage();
    const std::string version = kiv::cmdline_version();
    auto refused = [](const std::string &arg) { return "kiv: " + arg + ": not a whole number of milliseconds\n"; };
    const std::string noValue = "kiv: -time: write the limit as -time=MS, MS a whole number of milliseconds\n";
    struct Case {
        Strings args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, -1, "", ""},
        {{"-nogui", "-time=0", "-time=250", "x.kivpat", "-psn_0_1", "-x", "--helpful", "-timer", "--time"}, -1, "", ""},
        {{"--help"}, 0, usage, ""},
        {{"-h", "x.kivpat"}, 0, usage, ""},
        {{"x.kivpat", "--version"}, 0, version, ""},
        // The first of them answers; either comes before a bad value.
        {{"--version", "--help"}, 0, version, ""},
        {{"-time=abc", "-h"}, 0, usage, ""},
        {{"-time=abc"}, 2, "", refused("-time=abc")},
        {{"-time=-1"}, 2, "", refused("-time=-1")},
        {{"-time=1.5"}, 2, "", refused("-time=1.5")},
        {{"-time="}, 2, "", refused("-time=")},
        {{"-time=+5"}, 2, "", refused("-time=+5")},
        {{"-time=5 "}, 2, "", refused("-time=5 ")},
        // A good value does not make up for a bad one.
        {{"-time=5", "-nogui", "-time=x"}, 2, "", refused("-time=x")},
        {{"-time=99999999999999999999"},
         2,
         "",
         "kiv: -time=99999999999999999999: too large a number of milliseconds\n"},
        // What is quoted back stays one line, with no control a terminal obeys.
        {{"-time=1\n2"}, 2, "", refused("-time=1 2")},
        {{"-time=\xC2\x9B" "31m"}, 2, "", refused("-time= 31m")},
        {{"-time=\x9B" "31m"}, 2, "", refused("-time= 31m")},
        {{"-time=1\xE2\x80\xA8" "2"}, 2, "", refused("-time=1 2")},
        // Without "=" the value would be taken for a file and the run never end.
        {{"-nogui", "-time", "300", "x.kivpat"}, 2, "", noValue},
        {{"-time"}, 2, "", noValue},
        {{"-time", "-time=5"}, 2, "", noValue},
        {{"-time=5", "-time"}, 2, "", noValue},
        {{"-time", "--version"}, 0, version, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const kiv::EarlyAnswer a = kiv::cmdline_early(c.args);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.out, c.out);
        EXPECT_EQ(a.err, c.err);
    }
    // The usage names what a user can give, the version is the about box's.
    for (const char *word : {"FILE", "-nogui", "-time=MS", "/sms PORT", "KIV_LOG", "--help", "--version"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_EQ(version, "Kiv 6.1.6 (f0a4364)\n");
}

TEST(CommandLine, ReasonsForSystemErrors)
{
    EXPECT_EQ(kiv::cmdline_errnoreason(ENOENT), "no such file");
    EXPECT_EQ(kiv::cmdline_errnoreason(ENOTDIR), "no such file");
    EXPECT_EQ(kiv::cmdline_errnoreason(EACCES), "permission denied");
    EXPECT_EQ(kiv::cmdline_errnoreason(EPERM), "permission denied");
    EXPECT_EQ(kiv::cmdline_errnoreason(EISDIR), "is a folder");
    // Others in the system's words.
    EXPECT_EQ(kiv::cmdline_errnoreason(ELOOP), "too many levels of symbolic links");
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
    EXPECT_EQ(capture.log(),
              "Kiv: unable to open " + missing + ": no such file\nKiv: unable to open /no/x.kivpat: no such file\n");
    // The console is not read by anyone this early.
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// What the GUI library itself writes in a debug build (the sanitized tree):
// its version at start, and at exit its leak detector on the look and feel
// Kiv keeps for the life of the process. A release build writes none of it.
std::string withoutDebugBuildLines(const std::string &err)
{
#ifdef NDEBUG
    return err;
#else
    std::string out, line;
    std::istringstream in(err);
    while (std::getline(in, line))
        if (line.rfind("JUCE v", 0) != 0 && line.rfind("*** Leaked objects detected", 0) != 0 &&
            line.rfind("JUCE Assertion failure in juce_LeakedObjectDetector.h", 0) != 0)
            out += line + "\n";
    return out;
#endif
}

// The real program as a user runs it: the log goes to the machine's log, so
// standard error carries only trouble (KIV_LOG empty) unless log is set.
Outcome runQuietly(const std::vector<std::string> &args, const std::string &display = "",
               std::vector<std::string> env = {}, const std::string &log = "", bool unprivileged = false)
{
    env.push_back("KIV_LOG=" + log);
    apptest::KivProcess kiv;
    if (unprivileged)
        kiv.runUnprivileged();
    Outcome r;
    if (!kiv.start(args, display, env))
        return r;
    r.status = kiv.finish(30000);
    r.out = kiv.out();
    r.err = withoutDebugBuildLines(kiv.err());
    return r;
}

// The real program opening files named on its command line, headless: each
// failure is one line on standard error saying why, and nothing on the
// console (standard output) says it again.
TEST(CommandLineRun, EachNamedFileIsOpenedAndFailuresSayWhyOnStandardError)
{
    const std::string dir = kivtest::tempHome() + "/cmdfiles";
    std::filesystem::create_directories(dir + "/adir");
    auto write = [&](const std::string &name, const std::string &text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    const std::string empty = "{ \"patcher\" : { \"boxes\" : [ ], \"lines\" : [ ] } }\n";
    const std::string good = write("good.kivpat", empty);
    const std::string bad = write("bad.kivpat", "{ \"patcher\" : { \"boxes\" : [ \n");
    const std::string notes = write("notes.txt", "just words, no patcher\n");
    const std::string nopatcher = write("other.kivpat", "{ \"rows\" : [ 1, 2 ] }\n");
    const std::string png = write("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const std::string self = write(
        "selfload.kivpat",
        "{ \"patcher\" : { \"boxes\" : [ { \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"obj-1\", \"text\" : "
        "\"selfload\", \"patching_rect\" : [ 10.0, 10.0, 60.0, 22.0 ] } } ], \"lines\" : [ ] } }\n");
    const std::string missing = dir + "/missing.kivpat";
    const std::string oldtext = write("old.pat", "#N vpatcher 20 20 300 300;\n#P newex 10 10 50 196617 t b;\n#P pop;\n");
    const std::string latin1 = write("caf\xE9.kivpat", empty);
    const std::string big = dir + "/big.kivpat";
    std::filesystem::remove(big);
    std::ofstream(big).close();
    std::filesystem::resize_file(big, (uintmax_t(256) << 20) + 1); // sparse: no disk used
    auto unable = [](const std::string &file, const std::string &why) {
        return "error: Kiv: unable to open " + file + ": " + why + "\n";
    };

    struct Case {
        std::vector<std::string> files;
        int status; // -1: 0 or 1, as long as the run ends normally
        std::string err; // all of standard error
        std::vector<std::string> out; // lines on standard output
    } cases[] = {
        {{good}, 0, "", {}},
        {{missing}, 1, unable(missing, "no such file"), {}},
        {{dir + "/adir"}, 1, unable(dir + "/adir", "is a folder"), {}},
        {{dir + "/adir/"}, 1, unable(dir + "/adir/", "is a folder"), {}},
        {{png}, 1, unable(png, "not a patcher file"), {}},
        {{notes}, 1, unable(notes, "not a patcher file"), {}},
        {{nopatcher}, 1, unable(nopatcher, "not a patcher file"), {}},
        {{big}, 1, unable(big, "larger than 256 MB, not read"), {}},
        {{bad},
         1,
         unable(bad, "error parsing patcher file: parsing array: line=2, char=1, text='...{ \"patcher\" : { "
                     "\"boxes\" : [ '"),
         {}},
        // The outer patcher loads; only the box that names its own file is refused.
        {{self}, 0, "", {"error: patcher attempting to load itself: selfload.kivpat"}},
        // A failure does not keep the other files from opening.
        {{missing, good}, 1, unable(missing, "no such file"), {}},
        {{png, dir + "/adir"}, 1, unable(png, "not a patcher file") + unable(dir + "/adir", "is a folder"), {}},
        // Older message text: whatever its last message answers, no crash.
        {{oldtext}, -1, "", {}},
        // A name that is no UTF-8 is refused (nothing past here could show
        // it); what is said of a name has no byte a terminal would obey.
        {{latin1}, 1, unable(dir + "/caf .kivpat", "not a UTF-8 name"), {}},
        {{dir + "/esc\xC2\x9B" "2J\xE2\x80\xA8.kivpat"}, 1, unable(dir + "/esc 2J .kivpat", "no such file"), {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-nogui", "-time=0"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const Outcome r = runQuietly(args);
        SCOPED_TRACE(::testing::PrintToString(c.files) + "\n" + r.out + r.err);
        if (c.status < 0) {
            EXPECT_TRUE(r.status == 0 || r.status == 1);
            continue;
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        for (const std::string &line : c.out)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line;
        // The console does not repeat what standard error says.
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
    }
}

// A file the user may not read says so. Root reads any file, so its run
// goes without that privilege: the same file with read permission opens.
TEST(CommandLineRun, AFileThatMayNotBeReadSaysSo)
{
    const std::string file = kivtest::tempHome() + "/cmdfiles/locked.kivpat";
    struct Case {
        mode_t mode;
        int status;
        std::string err;
    } cases[] = {
        {0644, 0, ""},
        {0, 1, "error: Kiv: unable to open " + file + ": permission denied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.mode));
        kivtest::writeFile(file, "{ \"patcher\" : { \"boxes\" : [ ], \"lines\" : [ ] } }\n");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        const Outcome r = runQuietly({"-nogui", "-time=0", file}, "", {}, "", true);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Help and the version are answered before anything starts, with a display
// or without: no start-up step is logged even with the whole log asked for,
// and no preference folder is made.
TEST(CommandLineRun, HelpAndVersionAnswerBeforeAnythingStarts)
{
    apptest::Xvfb xvfb;
    std::vector<std::string> displays{""};
    if (!xvfb.display().empty())
        displays.push_back(xvfb.display());
    for (const std::string &display : displays) {
        for (const std::string arg : {"--help", "-h", "--version"}) {
            SCOPED_TRACE(arg + " display=" + display);
            const std::string home = kivtest::tempHome() + "/answer-home";
            std::filesystem::remove_all(home);
            std::filesystem::create_directories(home);
            const Outcome r = runQuietly({arg, "/no/such.kivpat"}, display,
                                     {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"}, "stderr");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, arg == "--version" ? kiv::cmdline_version() : kiv::cmdline_usage());
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was written in the home";
        }
    }
}

// A time limit that is not a whole number of milliseconds is refused before
// anything loads, rather than ignored (a run meant to end would never end).
TEST(CommandLineRun, ABadTimeLimitIsRefusedBeforeAnythingLoads)
{
    const std::string file = kivtest::tempHome() + "/cmdfiles/loud.kivpat";
    kivtest::writeFile(file,
                       R"({"patcher":{"boxes":[)"
                       R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[20,20,60,22]}},)"
                       R"({"box":{"kivclass":"newobj","id":"pr","text":"print loaded","patching_rect":[20,60,80,22]}}],)"
                       R"("lines":[{"patchline":{"source":["lb",0],"destination":["pr",0]}}]}})");
    const std::string noValue = "kiv: -time: write the limit as -time=MS, MS a whole number of milliseconds\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-nogui", "-time=abc", file}, "kiv: -time=abc: not a whole number of milliseconds\n"},
        {{"-nogui", "-time=-1", file}, "kiv: -time=-1: not a whole number of milliseconds\n"},
        {{"-nogui", "-time=1.5", file}, "kiv: -time=1.5: not a whole number of milliseconds\n"},
        {{"-nogui", "-time=", file}, "kiv: -time=: not a whole number of milliseconds\n"},
        // A blank for the "=": the value is no file, and the run ends.
        {{"-nogui", "-time", "300", file}, noValue},
        {{"-nogui", file, "-time"}, noValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome r = runQuietly(c.args, "", {}, "stderr");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The same file with a good value loads.
    const Outcome r = runQuietly({"-nogui", "-time=0", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loaded: bang\n");
}

// Each file is opened by its argument as given: names with tabs, line
// breaks, quotes and blanks anywhere open, in order.
TEST(CommandLineRun, FilesOpenWhateverTheirNamesHold)
{
    const std::string dir = kivtest::tempHome() + "/cmdnames";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a\tb.kivpat", "tab"},
        {"line\nbreak.kivpat", "newline"},
        {"\"quoted\".kivpat", "quoted"},
        {" two  blanks.kivpat", "blanks"},
        {"it's.kivpat", "apostrophe"},
    };
    std::vector<std::string> args = {"-nogui", "-time=0"};
    std::string expected;
    for (const auto &[name, word] : files) {
        kivtest::writeFile(
            dir + "/" + name,
            R"({"patcher":{"boxes":[)"
            R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[20,20,60,22]}},)"
            R"({"box":{"kivclass":"newobj","id":"pr","text":"print )" + word + R"(","patching_rect":[20,60,80,22]}}],)"
            R"("lines":[{"patchline":{"source":["lb",0],"destination":["pr",0]}}]}})");
        args.push_back(dir + "/" + name);
        expected += word + ": bang\n";
    }
    const Outcome r = runQuietly(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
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
