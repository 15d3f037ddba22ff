// Test entry: every test process runs in the "C" locale with its home and
// configuration folders in a private temporary folder, never the real ones.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "kivtest_paths.h"
#include "system/macho/machoglue_internal.h"

int main(int argc, char **argv)
{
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
