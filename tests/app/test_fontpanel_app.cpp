// The font lists across runs of the application: favourites named by an
// init script are written at quit beside the ones already there, and a run
// that never uses the font panel leaves both files as they were.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

std::string compact(std::string s)
{
    std::erase_if(s, [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
    return s;
}

// Runs the application headless with its own home and configuration folders.
kivtest::RunResult runIn(const fs::path &base)
{
    const char *oldHome = std::getenv("HOME");
    const char *oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedHome = oldHome ? oldHome : "", savedConfig = oldConfig ? oldConfig : "";
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100"}, 30000);
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    return r;
}

TEST(FontPanelApp, FavouritesAreWrittenAtQuitAndUntouchedListsStayAsTheyWere)
{
    const fs::path base = fs::path(kivtest::tempHome()) / "fontpanelapp";
    fs::remove_all(base);
    const fs::path prefs = base / "config" / "Orvanel";
    kivtest::writeFile((prefs / "favoritefonts.kivfonts").string(), "{ \"Arial\" : \"\" }\n");
    const fs::path init = base / "home" / "Documents" / "Kiv" / "Packages" / "fonts" / "init" / "fonts.txt";
    kivtest::writeFile(init.string(), "kiv favoritefont Courier;\nkiv favoritefont Arial;\n");
    kivtest::RunResult r = runIn(base);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(compact(kivtest::readFile((prefs / "favoritefonts.kivfonts").string())),
              R"({"Arial":"","Courier":""})");
    EXPECT_EQ(compact(kivtest::readFile((prefs / "recentfonts.kivfonts").string())), "{}");

    fs::remove_all(init.parent_path().parent_path());
    const std::string recent = "{ \"Times\" : \"\" }\n", favorites = "not a list\n";
    kivtest::writeFile((prefs / "recentfonts.kivfonts").string(), recent);
    kivtest::writeFile((prefs / "favoritefonts.kivfonts").string(), favorites);
    r = runIn(base);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kivtest::readFile((prefs / "recentfonts.kivfonts").string()), recent);
    EXPECT_EQ(kivtest::readFile((prefs / "favoritefonts.kivfonts").string()), favorites);
    fs::remove_all(base);
}

} // namespace

} // namespace KIV_TEST_UNIT
