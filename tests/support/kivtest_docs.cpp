#include "kivtest_docs.h"

#include <cstdlib>
#include <filesystem>

#include "kivtest.h"
#include "kivtest_paths.h"

namespace kivtest {

namespace fs = std::filesystem;

std::string docsAppFolder()
{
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
    for (const auto &e : fs::directory_iterator(fs::path(cfg ? cfg : "") / "Orvanel", ec))
        if (e.path().extension() == ".db3")
            return e.path().string();
    return std::string();
}

} // namespace kivtest
