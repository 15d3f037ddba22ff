// Test entry: every test process runs in the "C" locale with its home and
// configuration folders in a private temporary folder, never the real ones.
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "C");
    kivtest::isolateHome();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
