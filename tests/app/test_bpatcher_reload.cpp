// A bpatcher's held file rewritten on disk while kiv runs: the file watcher
// reloads it and the new contents run.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivprocess.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// The word ends up in the print box, so heldPatcher("first") prints "first: bang" as soon as it
// loads. The test starts kiv on a parent that holds this file, waits for that line, replaces the
// file with one using another word and waits for the new line.
std::string heldPatcher(const std::string &word)
{
    return R"({"patcher": {"fileversion": 1, "rect": [0, 0, 400, 300], "boxes": [)"
           R"({"box": {"id": "obj-1", "patching_rect": [20, 20, 60, 22], "kivclass": "newobj", "text": "loadbang"}},)"
           R"({"box": {"id": "obj-2", "patching_rect": [20, 50, 80, 22], "kivclass": "newobj", "text": "print )" +
           word + R"("}}], "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";
}

bool waitForOut(apptest::KivProcess &kiv, const std::string &text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search covers all output since the start, so each awaited text must be one that has not
    // appeared before.
    while (kiv.out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kiv.readFor(100);
    }
    return true;
}

TEST(BpatcherReload, RewritingTheHeldFileWhileRunningReloadsIt)
{
    const std::string dir = kivtest::tempHome() + "/bpreload";
    kivtest::writeFile(dir + "/held.kivpat", heldPatcher("first"));
    kivtest::writeFile(dir + "/parent.kivpat",
                       R"({"patcher": {"fileversion": 1, "rect": [0, 0, 400, 300], "boxes": [)"
                       R"({"box": {"id": "obj-1", "patching_rect": [20, 20, 200, 100], "kivclass": "bpatcher",)"
                       R"( "name": "held.kivpat"}}], "lines": []}})");
    apptest::KivProcess kiv;
    ASSERT_TRUE(kiv.start({"-nogui", "-time=60000", dir + "/parent.kivpat"}));
    // Replacing the file before this line appears could let the first load pick up the new
    // contents, and the test would pass without a reload.
    ASSERT_TRUE(waitForOut(kiv, "first: bang", 30000)) << kiv.out() << kiv.err();

    // As editors save: a new file renamed over the old one.
    kivtest::writeFile(dir + "/held.kivpat.new", heldPatcher("second"));
    // The rename swaps the file in one step, so kiv cannot read it half written.
    std::filesystem::rename(dir + "/held.kivpat.new", dir + "/held.kivpat");
    EXPECT_TRUE(waitForOut(kiv, "second: bang", 30000)) << kiv.out() << kiv.err();
    kiv.signal(SIGTERM);
    kiv.finish(10000);
}

} // namespace

} // namespace KIV_TEST_UNIT
