// The code editor's fuzz case over its seeds and kept inputs, and over a
// few hundred inputs drawn here, so the checks run in every build.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzzcases_codeeditor.cpp"

namespace {

namespace fs = std::filesystem;

TEST(CodeEditorFuzzCases, SeedsAndKeptInputsHoldTheChecks)
{
    // Counted over both folders and checked after the loops, because a missing folder is skipped
    // without a failure and would otherwise let this test pass on no input at all.
    int files = 0;
    for (const char *dir : {"fuzz/corpus/codeeditor", "fuzz/regressions/codeeditor"}) {
        const fs::path folder = fs::path(KIV_TEST_SOURCE_DIR) / dir;
        if (!fs::is_directory(folder))
            continue;
        for (const auto &entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kivfuzz::codeEditorCase(bytes.data(), bytes.size()), "") << entry.path();
            ++files;
        }
    }
    EXPECT_GE(files, 5);
}

TEST(CodeEditorFuzzCases, DrawnInputsHoldTheChecks)
{
    // The fixed seed draws the same 200 inputs on each run, so the round number in a failure
    // message is enough to find the input again.
    std::mt19937 rng(65);
    const std::string alphabet = "ab1 \t\n\r(){}[]/*\"";
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes;
        // Each input is one random byte, a count from 1 to 12, eight alphabet characters for each
        // unit of that count, then 0 to 119 pairs of random bytes. A count of 3 thus puts 24
        // characters before the pairs.
        bytes.push_back((uint8_t)rng());
        const int words = 1 + (int)(rng() % 12);
        bytes.push_back((uint8_t)words);
        for (int i = 0; i < words * 8; ++i)
            bytes.push_back((uint8_t)alphabet[rng() % alphabet.size()]);
        const int commands = (int)(rng() % 120);
        for (int i = 0; i < commands * 2; ++i)
            bytes.push_back((uint8_t)rng());
        ASSERT_EQ(kivfuzz::codeEditorCase(bytes.data(), bytes.size()), "") << "round " << round;
    }
}

} // namespace
