// The user's search-path slots outlive the run: what "setsearchpath" records
// is saved at shut-down and built into the search path at the next start.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// Builds one object box as JSON, 200 by 22 at x 20 and the given y. Quotes and backslashes in the
// text get a backslash, so \"flat folder\" in a message survives as part of the JSON string
// instead of ending it.
std::string box(const char *id, const std::string &text, int y)
{
    std::string escaped;
    for (char c : text) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"" + std::string(id) + "\", \"text\" : \"" + escaped +
           "\", \"patching_rect\" : [ 20.0, " + std::to_string(y) + ".0, 200.0, 22.0 ] } }";
}

// Joins an outlet of one box to the first inlet, number 0, of another. Both ids must be those
// given to box().
std::string cord(const char *from, int outlet, const char *to)
{
    return "{ \"patchline\" : { \"source\" : [ \"" + std::string(from) + "\", " + std::to_string(outlet) +
           " ], \"destination\" : [ \"" + to + "\", 0 ] } }";
}

// Both arguments are the insides of JSON arrays, so the caller puts the commas between elements.
// An empty string gives an empty array.
std::string patcher(const std::string &boxes, const std::string &lines)
{
    return "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + boxes + " ], \"lines\" : [ " + lines +
           " ] } }\n";
}

// Runs kiv with its preferences in config.
kivtest::RunResult runWithPrefs(const fs::path &config, const fs::path &file)
{
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // A copy, since the setenv below may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", file.string()}, 30000);
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    return r;
}

TEST(UserSearchPaths, SlotsSetBySetsearchpathAreThereAfterARestart)
{
    const fs::path base = fs::path(kivtest::tempHome()) / "userpaths";
    fs::remove_all(base);
    // The child patcher goes into lib, away from the set and use folders of the patchers that are
    // run. The flat folder stays empty because only its path is recorded.
    const fs::path lib = base / "lib", flat = base / "flat", config = base / "config";
    fs::create_directories(flat);
    // Found only through the user's folder.
    kivtest::writeFile((lib / "userpaths_child.kivpat").string(),
                       patcher(box("lb", "loadbang", 20) + ", " + box("p", "print userpaths_child", 50),
                               cord("lb", 0, "p")));
    const fs::path setter = base / "set" / "set.kivpat";
    // The loadbang fires the t box, whose two outlets each feed one "if" box with a 1. The
    // condition then holds and each box sends its message to kiv, so the slots are set without any
    // user action.
    kivtest::writeFile(setter.string(),
                       patcher(box("lb", "loadbang", 20) + ", " + box("t", "t 1 1", 50) + ", " +
                                   box("a", "if $i1 then send kiv setsearchpath " + lib.string(), 80) + ", " +
                                   box("b",
                                       "if $i1 then send kiv setsearchpath_nonrecursive 3 " + flat.string() +
                                           " \"flat folder\"",
                                       110),
                               cord("lb", 0, "t") + ", " + cord("t", 1, "a") + ", " + cord("t", 0, "b")));
    const fs::path user = base / "use" / "use.kivpat";
    kivtest::writeFile(user.string(), patcher(box("c", "userpaths_child", 20), ""));

    kivtest::RunResult first = runWithPrefs(config, setter);
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path saved = config / "Orvanel" / "kivsearchpaths.txt";
    // Kept whole, as the second run must leave exactly this text behind.
    const std::string written = kivtest::readFile(saved.string());
    // The message named no slot, and the file shows it under slot 1. The other message asked for
    // slot 3 and keeps its quoted name.
    EXPECT_NE(written.find("setsearchpath 1 " + lib.string()), std::string::npos) << written;
    EXPECT_NE(written.find("setsearchpath_nonrecursive 3 " + flat.string() + " \"flat folder\""), std::string::npos)
        << written;

    // The next start builds the folder into the search path again, and saves
    // the slots as they were read.
    kivtest::RunResult second = runWithPrefs(config, user);
    EXPECT_EQ(second.status, 0) << second.err;
    // The box in use.kivpat has only the name of the child patcher. The line is printed by the
    // child's own loadbang, so it appears only if the file was found in lib.
    EXPECT_EQ(second.out, "userpaths_child: bang\n") << second.err;
    EXPECT_EQ(kivtest::readFile(saved.string()), written);

    // Without the saved slots nothing finds the file.
    kivtest::RunResult fresh = runWithPrefs(base / "otherconfig", user);
    EXPECT_EQ(fresh.out.find("userpaths_child: bang"), std::string::npos) << fresh.out;
    fs::remove_all(base);
}

} // namespace

} // namespace KIV_TEST_UNIT
