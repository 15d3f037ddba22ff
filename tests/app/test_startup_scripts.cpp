// A headless start runs a package's init script: class categories sent by
// "oblist" are listed by "findertest"; a package's prototypes are gathered.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

TEST(StartupScripts, OblistCategoriesAreListedSortedByFindertest)
{
    const std::string pkg = kivtest::tempHome() + "/Documents/Kiv/Packages/cats";
    kivtest::writeFile(pkg + "/init/cats.txt",
                       "kiv oblist Math abs;\nkiv oblist math +;\nkiv oblist Lists Zeta;\n"
                       "kiv oblist Lists alpha extra;\nkiv oblist Lists Beta;\nkiv findertest;\n");
    kivtest::writeFile(pkg + "/object-prototypes/toggle/red.kivproto", "{ \"box\" : { } }\n");
    const auto r = kivtest::runKiv({"-nogui", "-time=100"});
    fs::remove_all(pkg);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cat: Lists\n alpha\n Beta\n Zeta\ncat: Math\n abs\ncat: math\n +\n");
    EXPECT_NE(r.err.find("startup call: prototype_init5"), std::string::npos);
}

} // namespace

} // namespace KIV_TEST_UNIT
