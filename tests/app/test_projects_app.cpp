// Opening a project file in the application: its top-level patchers run and
// find the project's own copy of an abstraction before the search path's.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

TEST(ProjectsApp, TopLevelPatchersRunWithTheProjectsAbstraction)
{
    const fs::path home = kivtest::tempHome();
    const fs::path pkg = home / "Documents/Kiv/Packages/projglobal";
    const fs::path src = fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects";
    fs::create_directories(pkg / "patchers");
    fs::copy_file(src / "global/myabs.kivpat", pkg / "patchers/myabs.kivpat", fs::copy_options::overwrite_existing);
    const fs::path scratch = home / "projapp";
    fs::remove_all(scratch);
    fs::create_directories(scratch / "alone");
    fs::copy(src / "twotop", scratch / "twotop", fs::copy_options::recursive);
    fs::copy_file(src / "twotop/patchers/main1.kivpat", scratch / "alone/main1.kivpat");
    const std::string file = (scratch / "twotop/twotop.kivproj").string();

    // Opened twice: one project, each top-level patcher once.
    auto r = kivtest::runKiv({"-nogui", "-time=1500", file, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one: bang\ntwo: bang\n"
                     "project: openactions.txt of project twotop not run: no one to ask\n");
    // The same patcher outside the project takes the search path's copy.
    r = kivtest::runKiv({"-nogui", "-time=1500", (scratch / "alone/main1.kivpat").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "global: bang\n");
    fs::remove_all(scratch);
    fs::remove_all(pkg);
}

// A zipped project opened in the application unpacks into the projects
// folder and runs, without its open actions; opened again, its folder is
// there already and nothing is replaced.
TEST(ProjectsApp, AZippedProjectUnpacksAndRunsButNotItsOpenActions)
{
    const fs::path home = kivtest::tempHome();
    const fs::path pkg = home / "Documents/Kiv/Packages/projglobal";
    const fs::path src = fs::path(KIV_TEST_SOURCE_DIR) / "tests/projects";
    fs::create_directories(pkg / "patchers");
    fs::copy_file(src / "global/myabs.kivpat", pkg / "patchers/myabs.kivpat", fs::copy_options::overwrite_existing);
    const fs::path scratch = home / "projzip";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::copy(src / "twotop", scratch / "twotop", fs::copy_options::recursive);
    const std::string archive = (scratch / "twotop.kivzip").string();
    const std::string cmd = "python3 -c \"import shutil,os; os.rename(shutil.make_archive('" +
                            (scratch / "packed").string() + "', 'zip', '" + scratch.string() +
                            "', 'twotop'), '" + archive + "')\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::remove_all(scratch / "twotop");

    auto r = kivtest::runKiv({"-nogui", "-time=1500", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    // Said on the scheduler's next pass, after its patchers' load-time output.
    EXPECT_EQ(r.out, "one: bang\ntwo: bang\n"
                     "project: openactions.txt of project twotop not run: the project was just unpacked\n");
    fs::path unpacked;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == "twotop.kivproj")
            unpacked = it->path().parent_path();
    ASSERT_FALSE(unpacked.empty());
    EXPECT_EQ(unpacked.parent_path().filename(), "Projects");
    EXPECT_TRUE(fs::exists(unpacked / "patchers/main1.kivpat"));

    r = kivtest::runKiv({"-nogui", "-time=500", archive});
    EXPECT_NE(r.out.find(archive), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("already exists"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bang"), std::string::npos) << r.out;
    fs::remove_all(unpacked);
    fs::remove_all(scratch);
    fs::remove_all(pkg);
}

// The default projects folder set during a run is in the preferences saved
// at quit, and the next run reads it and saves it again.
TEST(ProjectsApp, TheDefaultProjectsFolderSetDuringARunIsSavedAtQuit)
{
    const fs::path home = kivtest::tempHome();
    const fs::path mine = home / "myprojects";
    fs::create_directories(mine / "Projects");
    kivtest::writeFile((mine / "Projects/keep.txt").string(), "x"); // an empty default folder is removed at quit
    const fs::path patcher = home / "setprojects.kivpat";
    kivtest::writeFile(patcher.string(),
                       R"({"patcher": {"fileversion": 1, "boxes": [)"
                       R"({"box": {"kivclass": "newobj", "id": "lb", "text": "loadbang", "patching_rect": [20, 20, 60, 22]}},)"
                       R"({"box": {"kivclass": "newobj", "id": "t", "text": "t 1", "patching_rect": [20, 50, 60, 22]}},)"
                       R"({"box": {"kivclass": "newobj", "id": "s", "text": "if $i1 then send kiv defaultprojectsfolder )" +
                           (mine / "Projects").string() + R"(", "patching_rect": [20, 80, 300, 22]}}],)"
                       R"( "lines": [{"patchline": {"source": ["lb", 0], "destination": ["t", 0]}},)"
                       R"({"patchline": {"source": ["t", 0], "destination": ["s", 0]}}]}})");
    const std::string prefs = home.string() + "/.config/Orvanel/kivpreferences.kivpref";
    const std::string saved = "myprojects/Projects\"";
    auto r = kivtest::runKiv({"-nogui", "-time=300", patcher.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(kivtest::readFile(prefs).find(saved), std::string::npos) << kivtest::readFile(prefs);
    r = kivtest::runKiv({"-nogui", "-time=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(kivtest::readFile(prefs).find(saved), std::string::npos) << kivtest::readFile(prefs);
    fs::remove(patcher);
}

} // namespace

} // namespace KIV_TEST_UNIT
