// The application reads its interface definition at start-up, after the
// legacy menu layer, and says nothing about it when it is sound.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

TEST(AppCommandsApp, StartUpReadsTheInterfaceDefinitionSilently)
{
    const std::string patcher = (fs::path(KIV_TEST_SOURCE_DIR) / "tests" / "patchers" / "buses_value.kivpat").string();
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", patcher});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t menus = r.err.find("startup call: sysmenu_init\n");
    const size_t interface = r.err.find("startup call: interface_init\n");
    ASSERT_NE(menus, std::string::npos) << r.err;
    ASSERT_NE(interface, std::string::npos) << r.err;
    EXPECT_LT(menus, interface);
    EXPECT_LT(interface, r.err.find("startup call: prototype_init5\n"));
    for (const char *bad : {"no interfaces folder", "jmenu:", "duplicate command", "doesn't understand"}) {
        EXPECT_EQ(r.err.find(bad), std::string::npos) << bad << "\n" << r.err;
        EXPECT_EQ(r.out.find(bad), std::string::npos) << bad << "\n" << r.out;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
