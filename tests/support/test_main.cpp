// Test entry: every test process runs in the "C" locale with its home and
// configuration folders in a private temporary folder, never the real ones.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "kivtest_paths.h"
#include "system/macho/machoglue_internal.h"

// scripts/test.sh shares the display tests out among several displays:
// ctest names the one this test holds ("id:90,slots:1" for ":90").
static void takeAllocatedDisplay()
{
    const char *given = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAY");
    if (!given)
        return;
    std::string s(given);
    if (s.compare(0, 3, "id:") != 0)
        return;
    setenv("DISPLAY", (":" + s.substr(3, s.find(',') - 3)).c_str(), 1);
}

int main(int argc, char **argv)
{
    takeAllocatedDisplay();
    std::setlocale(LC_ALL, "C");
    kivtest::isolateHome();
    // As the application does at start-up, so that externals loaded by tests
    // reach the kernel: the build tree's framework, from the system place
    // (a test program's own folder has no private one).
    std::string framework = KIV_TEST_KIVAPI_FRAMEWORK;
    kiv::macho::setSystemPlace(framework.substr(0, framework.rfind("/KivAPI.framework/")));
    machoglue_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
