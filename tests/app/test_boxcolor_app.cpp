// A box colour saved by one run of the application is in the user's file and
// is the colour the next run starts with.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "kivtest_text.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// The helpers build patcher files as JSON text, and runIn runs kiv on one of them with a home and
// configuration folder of its own. The test asks for colour 3, saves a new one, asks again in the
// same folders and finally asks in different ones. That order matters: the first answer must come
// before the save and the third run depends on the file the second wrote. Text is inserted without
// escaping, so it must hold no quotes or backslashes.
std::string box(const char *id, const std::string &text, int y)
{
    return "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"" + std::string(id) + "\", \"text\" : \"" + text +
           "\", \"patching_rect\" : [ 20.0, " + std::to_string(y) + ".0, 300.0, 22.0 ] } }";
}

// Both indexes are fixed at 0, so a cord joins the first outlet of one box to the first inlet of
// the other.
std::string cord(const char *from, const char *to)
{
    return "{ \"patchline\" : { \"source\" : [ \"" + std::string(from) + "\", 0 ], \"destination\" : [ \"" + to +
           "\", 0 ] } }";
}

// Both arguments are the insides of JSON arrays: the caller puts the commas between items, and an
// empty string gives an empty array.
std::string patcher(const std::string &boxes, const std::string &lines)
{
    return "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + boxes + " ], \"lines\" : [ " + lines +
           " ] } }\n";
}

// A run of kiv whose home and configuration folder are under base.
kivtest::RunResult runIn(const fs::path &base, const fs::path &file)
{
    const char *oldHome = std::getenv("HOME");
    const char *oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may invalidate the pointers getenv returned.
    const std::string savedHome = oldHome ? oldHome : "", savedConfig = oldConfig ? oldConfig : "";
    // Only the home is made here; the configuration folder is left for the application to create
    // when it saves.
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", file.string()}, 30000);
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    return r;
}

TEST(BoxColorApp, SavedColourIsWrittenAndReadAtTheNextStart)
{
    const fs::path base = fs::path(kivtest::tempHome()) / "boxcolorapp";
    // A colour file left by an earlier run would make the first answer red already.
    fs::remove_all(base);
    const fs::path setter = base / "set.kivpat", getter = base / "get.kivpat";
    // The loadbang makes "t 1" send a 1, so $i1 is true and the message goes to kiv without any
    // user action.
    kivtest::writeFile(setter.string(),
                       patcher(box("lb", "loadbang", 20) + ", " + box("t", "t 1", 50) + ", " +
                                   box("s", "if $i1 then send kiv boxcolor 3 255 0 0 1", 80),
                               cord("lb", "t") + ", " + cord("t", "s")));
    // No cord joins "g" and "r": the answer travels by the name boxcolorapp_answer, and print puts
    // "colour3: " before it.
    kivtest::writeFile(getter.string(),
                       patcher(box("lb", "loadbang", 20) + ", " + box("t", "t 1", 50) + ", " +
                                   box("g", "if $i1 then send kiv getboxcolor 3 boxcolorapp_answer", 80) + ", " +
                                   box("r", "r boxcolorapp_answer", 110) + ", " + box("p", "print colour3", 140),
                               cord("lb", "t") + ", " + cord("t", "g") + ", " + cord("r", "p")));
    const fs::path saved = base / "config" / "Orvanel" / "kivboxcolors.txt";

    // Before any save the palette's own colour answers.
    kivtest::RunResult before = runIn(base, getter);
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out.find("colour3: 255 0 0"), std::string::npos) << before.out;
    // Without this check a run that gave no answer at all would pass the one above.
    EXPECT_NE(before.out.find("colour3: "), std::string::npos) << before.out << before.err;

    kivtest::RunResult first = runIn(base, setter);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string written = kivtest::readFile(saved.string());
    const std::vector<std::string> table = kivtest::lines(written);
    ASSERT_EQ(table.size(), 16u) << written;
    EXPECT_EQ(table[3], "kiv boxcolor 3 255 0 0 0;");
    EXPECT_EQ(table[0].rfind("kiv boxcolor 0 ", 0), 0u) << table[0];

    // The next start reads the colour back; reading does not write the file.
    kivtest::RunResult second = runIn(base, getter);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("colour3: 255 0 0\n"), std::string::npos) << second.out << second.err;
    EXPECT_EQ(kivtest::readFile(saved.string()), written);

    // Another user's folder keeps the palette's own colour.
    kivtest::RunResult other = runIn(base / "other", getter);
    EXPECT_EQ(other.out.find("colour3: 255 0 0"), std::string::npos) << other.out;
    fs::remove_all(base);
}

} // namespace

} // namespace KIV_TEST_UNIT
