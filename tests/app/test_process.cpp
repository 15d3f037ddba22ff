// The real executable: headless runs, time limit, quit signals, files named
// on the command line, and a run with a display.
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

TEST(KivProcess, HeadlessTimeLimitEndsWithStatusZero)
{
    auto r = kivtest::runKiv({"-nogui", "-time=100"}, 20000);
    EXPECT_EQ(r.status, 0) << r.err;
    // Start-up reached the log, in order; none of it reached the console.
    auto sys = r.err.find("startup call: systhread_init\n");
    auto mess = r.err.find("startup call: mess_init\n");
    ASSERT_NE(sys, std::string::npos) << r.err;
    ASSERT_NE(mess, std::string::npos) << r.err;
    EXPECT_LT(sys, mess);
    EXPECT_EQ(r.out.find("startup call"), std::string::npos);
    // Views, windows and text fields need a GUI: a headless run registers none.
    for (const char *gui : {"patcherview_initclass", "jwind_initclass", "textfield_initclass"})
        EXPECT_EQ(r.err.find(std::string("startup call: ") + gui + "\n"), std::string::npos) << gui;
    EXPECT_NE(r.err.find("startup call: jnewobj_initclass"), std::string::npos);
}

TEST(KivProcess, FilesThatCannotBeOpenedEndWithStatusOne)
{
    const std::string dir = kivtest::tempHome();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> logged;
    } cases[] = {
        {{"-nogui", "-time=50", dir + "/missing.kivpat"},
         1,
         {"Kiv: unable to open " + dir + "/missing.kivpat: no such file\n"}},
        // The other arguments are still processed after a failure.
        {{"-nogui", "-time=50", "/no/a.kivpat", "-psn_0_1234", "/no/b.kivpat"},
         1,
         {"Kiv: unable to open /no/a.kivpat: no such file\n", "Kiv: unable to open /no/b.kivpat: no such file\n"}},
        // Everything after "/sms" belongs to the object server: nothing opened, no failure.
        {{"-nogui", "-time=50", "/sms", "7400", "/no/c.kivpat"}, 0, {}},
    };
    for (const Case &c : cases) {
        auto r = kivtest::runKiv(c.args, 20000);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        for (const std::string &line : c.logged)
            EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
        if (c.logged.empty()) {
            EXPECT_EQ(r.err.find("unable to open"), std::string::npos) << r.err;
        }
    }
}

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

// The system log goes to the machine's log: a run leaves the terminal quiet
// unless it fails or KIV_LOG=stderr asks for the whole log there. A log line
// that reports an error is logged as one, so the terminal gets it too.
TEST(KivProcess, StandardErrorCarriesOnlyTroubleUnlessTheLogIsAskedFor)
{
    apptest::Xvfb xvfb;
    // A home whose preference file is cut short: reading it is an error.
    const std::string damaged = kivtest::tempHome() + "/damaged-home";
    std::filesystem::remove_all(damaged);
    kivtest::writeFile(damaged + "/.config/Orvanel/kivpreferences.kivpref", "{ \"preferences\" : { \"setslop\" : ");
    struct Case {
        std::vector<std::string> args;
        std::string display, log, expected; // expected empty: nothing at all
        int status;
        std::string home;
    } cases[] = {
        {{"-nogui", "-time=0"}, "", "", "", 0, ""},
        {{"-nogui", "-time=0"}, "", "stderr", "startup call: mess_init\n", 0, ""},
        {{"-nogui", "-time=0", "/no/such.kivpat"},
         "",
         "",
         "Kiv: unable to open /no/such.kivpat: no such file\n",
         1,
         ""},
        {{"-time=0"}, xvfb.display(), "", "", 0, ""},
        {{"-nogui", "-time=0"}, "", "", "error: dictionary_read error in kivpreferences.kivpref: ", 0, damaged},
    };
    for (const Case &c : cases) {
        if (c.args[0] != "-nogui" && c.display.empty())
            continue; // no Xvfb here
        SCOPED_TRACE(c.args.back() + " KIV_LOG=" + c.log + " " + c.home);
        std::vector<std::string> env{"KIV_LOG=" + c.log};
        if (!c.home.empty())
            env.insert(env.end(), {"HOME=" + c.home, "XDG_CONFIG_HOME=" + c.home + "/.config"});
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start(c.args, c.display, env));
        EXPECT_EQ(kiv.finish(20000), c.status) << kiv.err();
        if (c.expected.empty())
            EXPECT_EQ(withoutDebugBuildLines(kiv.err()), "") << kiv.err();
        else
            EXPECT_NE(kiv.err().find(c.expected), std::string::npos) << kiv.err();
    }
}

// A home of its own whose preference file only keeps the console closed: a
// quit writes the whole file anew (nothing else writes it).
constexpr const char *kSeedPreferences = R"({ "preferences" : { "kivatstartup" : 0 } })";

std::string seededHome(const std::string &name)
{
    const std::string home = kivtest::tempHome() + "/" + name;
    std::filesystem::remove_all(home);
    kivtest::writeFile(home + "/.config/Orvanel/kivpreferences.kivpref", kSeedPreferences);
    return home;
}

std::vector<std::string> homeEnv(const std::string &home)
{
    return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
}

bool quitSaved(const std::string &home)
{
    const std::string saved = kivtest::readFile(home + "/.config/Orvanel/kivpreferences.kivpref");
    return !saved.empty() && saved != kSeedPreferences;
}

// Quits by signal once start-up is under way; the quit signals take the
// normal quit path, so the process exits 0 instead of dying of the signal,
// and its state is saved.
void quitsBySignal(int sig, const std::string &display, const std::vector<std::string> &args)
{
    const std::string home = seededHome("quit-by-signal");
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start(args, display, homeEnv(home)));
    ASSERT_TRUE(kiv.waitForErr("startup call: ", 20000)) << kiv.err();
    kiv.signal(sig);
    EXPECT_EQ(kiv.finish(20000), 0) << kiv.err();
    EXPECT_TRUE(quitSaved(home));
}

TEST(KivProcess, QuitSignalsEndHeadlessRunsCleanly)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        quitsBySignal(sig, "", {"-nogui"});
        quitsBySignal(sig, "", {}); // no display at all is headless too
    }
}

TEST(KivProcess, RunsWithADisplayAndQuitsTheSameWay)
{
    apptest::Xvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    {
        apptest::KivProcess kiv;
        ASSERT_TRUE(kiv.start({"-time=200"}, xvfb.display()));
        EXPECT_EQ(kiv.finish(20000), 0) << kiv.err();
        // With a GUI the view classes are registered, right after the patcher's.
        const auto patcher = kiv.err().find("startup call: jpatcher_initclass\n");
        const auto view = kiv.err().find("startup call: patcherview_initclass\n");
        ASSERT_NE(view, std::string::npos) << kiv.err();
        EXPECT_LT(patcher, view);
        const auto wind = kiv.err().find("startup call: jwind_initclass\n");
        ASSERT_NE(wind, std::string::npos) << kiv.err();
        EXPECT_LT(view, wind);
        EXPECT_NE(kiv.err().find("startup call: textfield_initclass\n"), std::string::npos);
    }
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        quitsBySignal(sig, xvfb.display(), {});
    }
}

// A terminal that closes sends SIGHUP and takes the output with it. With a
// display the quit closes the patcher's window, and its closebang prints as
// it goes: the quit survives those writes failing, whether the output was
// the terminal or a pipe whose reader went.
TEST(KivProcess, AHangUpQuitsCleanlyWithItsOutputGone)
{
    apptest::Xvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    const std::string patcher = std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/quit_prints.kivpat";
    struct Case {
        const char *name;
        bool display, terminal, outputGone;
    } cases[] = {
        {"output kept, SIGHUP", true, false, false},
        {"output's reader gone, then SIGHUP", true, false, true},
        {"terminal closed", true, true, true},
        {"terminal closed, headless", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = seededHome("hang-up");
        const std::string display = c.display ? xvfb.display() : "";
        apptest::KivProcess kiv;
        ASSERT_TRUE(c.terminal ? kiv.startOnTerminal({patcher}, display, homeEnv(home))
                               : kiv.start({patcher}, display, homeEnv(home)));
        ASSERT_TRUE(kiv.waitForOut("loaded: bang", 20000)) << kiv.out() << kiv.err();
        if (c.outputGone)
            kiv.closeOut();
        if (!c.terminal)
            kiv.signal(SIGHUP); // a terminal's close sends it itself
        EXPECT_EQ(kiv.finish(20000), 0) << kiv.out() << kiv.err();
        EXPECT_TRUE(quitSaved(home));
        if (!c.outputGone)
            EXPECT_NE(kiv.out().find("closing: bang"), std::string::npos) << "the quit writes to the output";
    }
}

// The signal masks of a running process, from the kernel's account of it.
unsigned long long signalMask(pid_t pid, const std::string &field)
{
    std::istringstream status(kivtest::readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

// A run started to outlive its terminal (nohup: SIGHUP ignored) keeps
// SIGHUP ignored; any other run takes it as a quit.
TEST(KivProcess, SIGHUPIgnoredAtStartStaysIgnored)
{
    const unsigned long long hangUp = 1ull << (SIGHUP - 1);
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "started ignoring SIGHUP" : "started with SIGHUP's default");
        apptest::KivProcess kiv;
        kiv.hangUpIgnored = ignored;
        ASSERT_TRUE(kiv.start({"-nogui"}));
        // The quit signals are caught before start-up begins.
        ASSERT_TRUE(kiv.waitForErr("startup call: ", 20000)) << kiv.err();
        EXPECT_EQ((signalMask(kiv.pid(), "SigIgn") & hangUp) != 0, ignored);
        EXPECT_EQ((signalMask(kiv.pid(), "SigCgt") & hangUp) != 0, !ignored);
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(20000), 0) << kiv.err();
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
