// The file-browser reveal service: the class "workspace" and the spawn of
// the desktop's opener, checked through the command that would be run.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/reveal.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// One entry for each command handed to recordSpawn, with its argument words in order. It outlives
// a single test, so SetUp empties it and the tests clear it again between cases.
std::vector<std::vector<std::string>> g_commands;

// Takes the place of the real spawn. It walks argv up to the closing null pointer, copies the
// words and answers 0, so the caller sees a successful start although no program ran.
int recordSpawn(const char *const *argv)
{
    std::vector<std::string> cmd;
    for (const char *const *a = argv; *a; ++a)
        cmd.emplace_back(*a);
    g_commands.push_back(cmd);
    return 0;
}

struct Reveal : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        g_commands.clear();
        // The hook is process-wide. The one it replaces is kept so that TearDown can put it back
        // for later tests.
        previous = kiv_spawn_setfn(recordSpawn);
        dir = fs::path(kivtest::tempHome()) / "reveal_folder";
        fs::create_directories(dir);
        std::ofstream(dir / "shown.txt") << "x";
        char file[MAX_FILENAME_CHARS] = "";
        ASSERT_EQ(path_frompathname(dir.c_str(), &id, file), 0);
        // The commands are compared with the canonical path, so a symbolic link somewhere above
        // the temporary folder makes no difference to the result.
        native = fs::canonical(dir).string();
    }
    void TearDown() override
    {
        kiv_spawn_setfn(previous);
        fs::remove_all(dir);
    }
    kiv_spawnfn previous = nullptr;
    fs::path dir;
    std::string native;
    short id = 0;
};

TEST_F(Reveal, WithoutTheClassNothingHappens)
{
    // Class registration lasts as long as the process. If another test has already registered
    // "workspace", the state this test needs cannot be had any more, so it skips.
    if (class_findbyname(CLASS_NOBOX, gensym("workspace")))
        GTEST_SKIP() << "the class was registered earlier in this process";
    kivtest::PostCapture capture;
    workspace_reveal(id, nullptr);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(Reveal, OpensTheFolderOfAPathOrOfAFileInIt)
{
    workspace_initclass();
    workspace_initclass(); // once only
    kivtest::PostCapture capture;
    const std::vector<std::string> expected{"xdg-open", native};
    // A file argument has to be a plain name that exists in the folder. "shown.txt" opens the
    // folder that holds it, not the file, while a missing name, "." or "..", or a name with a
    // slash runs no command at all.
    struct Case {
        const char *file; // null: the folder itself
        bool opens;
    } cases[] = {
        {nullptr, true},  {"", true},       {"shown.txt", true}, {"missing.txt", false},
        {"../shown.txt", false}, {"..", false}, {"sub/shown.txt", false}, {".", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(null)");
        g_commands.clear();
        // The null case passes a null symbol and the empty case a symbol with an empty name. They
        // are two separate inputs that must both mean the folder itself.
        workspace_reveal(id, c.file ? gensym(c.file) : nullptr);
        if (c.opens) {
            ASSERT_EQ(g_commands.size(), 1u);
            EXPECT_EQ(g_commands[0], expected);
        } else {
            EXPECT_TRUE(g_commands.empty());
        }
    }
    // A path ID that names no folder.
    g_commands.clear();
    workspace_reveal(32000, nullptr);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(Reveal, TheObjectIsMadeByNameAndAnswersRevealinfinder)
{
    workspace_initclass();
    auto *ws = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("workspace")));
    ASSERT_NE(ws, nullptr);
    // The path ID is a short, widened to long and carried in a pointer-sized argument of the
    // untyped message call.
    object_method(ws, gensym("revealinfinder"), reinterpret_cast<void *>(static_cast<long>(id)),
                  gensym("shown.txt"));
    // The object is freed before the assertions, because a failing ASSERT leaves the test at once
    // and would skip the call.
    object_free(ws);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0], (std::vector<std::string>{"xdg-open", native}));
}

TEST_F(Reveal, OpenerRefusesTargetsItWouldMisread)
{
    // Null, empty text and a leading dash are turned down before the spawn hook is reached, which
    // the empty command list below proves. The opener would take "--help" as an option instead of
    // a target.
    EXPECT_EQ(kiv_xdg_open(nullptr), -1);
    EXPECT_EQ(kiv_xdg_open(""), -1);
    EXPECT_EQ(kiv_xdg_open("--help"), -1);
    EXPECT_TRUE(g_commands.empty());
    // The space stays inside one argument: the recorded command has two words, not three.
    EXPECT_EQ(kiv_xdg_open("https://example.org/a b"), 0);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0], (std::vector<std::string>{"xdg-open", "https://example.org/a b"}));
    // An argument list without a program name is an error even while the recording hook is set,
    // and so is a null list.
    const char *none[] = {nullptr};
    EXPECT_EQ(kiv_spawn(none), -1);
    EXPECT_EQ(kiv_spawn(nullptr), -1);
}

// The real spawn: a program on PATH is started without a shell; a missing
// one is an error, not a success.
TEST(RevealSpawn, RealSpawnReportsItsResult)
{
    // Null selects the real spawn. The earlier hook is put back by hand at the end, since this
    // test runs without the fixture.
    kiv_spawnfn saved = kiv_spawn_setfn(nullptr);
    const char *ok[] = {"true", nullptr};
    EXPECT_EQ(kiv_spawn(ok), 0);
    const char *missing[] = {"kiv-no-such-program-here", nullptr};
    // The failure comes back as the errno value itself, not as -1.
    EXPECT_EQ(kiv_spawn(missing), ENOENT);
    // Shell syntax is a program name like any other.
    const char *shelly[] = {"true; touch /tmp/kiv-reveal-injected", nullptr};
    EXPECT_NE(kiv_spawn(shelly), 0);
    // A shell would have split the text at the semicolon and created this file.
    EXPECT_FALSE(fs::exists("/tmp/kiv-reveal-injected"));
    kiv_spawn_setfn(saved);
}

} // namespace

} // namespace KIV_TEST_UNIT
