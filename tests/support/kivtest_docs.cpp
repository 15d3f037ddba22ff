/*
 * Prepares what documentation tests need around a real run of the program: an application folder,
 * a patcher text and scratch folders, plus checks for the desktop and the database. Folders are
 * placed under the shared test home, so they go away with it. The database is looked for through
 * XDG_CONFIG_HOME, which must therefore still point at that home.
 */
#include "kivtest_docs.h"

#include <cstdlib>
#include <filesystem>

#include "kivtest.h"
#include "kivtest_paths.h"

namespace kivtest {

namespace fs = std::filesystem;

std::string docsAppFolder()
{
    // Each call gets its own folder, docsapp1, docsapp2 and so on, so one test's changes do not
    // reach another's.
    static int count = 0;
    const fs::path app = fs::path(tempHome()) / ("docsapp" + std::to_string(++count));
    fs::remove_all(app);
    // The class-information pages beside the fixture are not part of it.
    const fs::path fixture = fs::path(KIV_TEST_SOURCE_DIR) / "tests/docs";
    fs::create_directories(app);
    for (const auto &e : fs::directory_iterator(fixture))
        if (e.path().filename() != "classinfo")
            fs::copy(e.path(), app / e.path().filename(), fs::copy_options::recursive);
    // The fixture's doc-qlookup.json joins the shipped interface files.
    fs::copy(fs::path(KIV_BINARY).parent_path() / "interfaces", app / "interfaces",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    return app.string();
}

std::string docsDatabaseFile()
{
    const char *cfg = std::getenv("XDG_CONFIG_HOME");
    std::error_code ec;
    // A missing folder sets ec and gives an empty loop, so the answer is then an empty string.
    for (const auto &e : fs::directory_iterator(fs::path(cfg ? cfg : "") / "Orvanel", ec))
        if (e.path().extension() == ".db3")
            return e.path().string();
    return std::string();
}

std::string desktopMissing()
{
    const char *d = std::getenv("DISPLAY");
    // A variable that is set but empty counts as no display.
    if (!d || !*d)
        return "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        return "xdotool is not installed (scripts/setup.sh installs it)";
    return {};
}

// loadbang, then the message to the kiv object.
std::string kivMessagePatcher(const std::string &message)
{
    // The message is pasted into a JSON string as it stands, so quotes and backslashes in it must
    // come already escaped.
    return R"({"patcher":{"rect":[20,500,500,150],"boxes":[)"
           R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"t","text":"t 1","patching_rect":[10,40,60,22]}},)"
           R"({"box":{"kivclass":"newobj","id":"d","text":"if $i1 then send kiv )" +
           message +
           R"(","patching_rect":[10,70,240,22]}}],)"
           R"("lines":[{"patchline":{"source":["lb",0],"destination":["t",0]}},)"
           R"({"patchline":{"source":["t",0],"destination":["d",0]}}]}})";
}

std::string freshFolder(const std::string &name)
{
    const fs::path folder = fs::path(tempHome()) / name;
    // Lets a name be used again without files from its earlier use.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

} // namespace kivtest
