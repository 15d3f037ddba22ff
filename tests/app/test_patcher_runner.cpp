// Every patcher file of tests/patchers that has a sibling .expected is run by
// the real executable, headless for 100 ms; its standard output must equal the
// .expected file exactly.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

fs::path patcherDir() { return fs::path(KIV_TEST_SOURCE_DIR) / "tests" / "patchers"; }

std::vector<std::string> patchersWithExpectations()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(patcherDir(), ec)) {
        const fs::path &p = e.path();
        // Patcher files, and legacy text patchers (".pat").
        if ((p.extension() == ".kivpat" || p.extension() == ".pat") &&
            fs::exists(fs::path(p).replace_extension(".expected")))
            names.push_back(p.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    if (!text.empty() && text.back() != '\n')
        lines.back() += "  (no newline at end)";
    return lines;
}

// A line diff (longest common subsequence): " " kept, "-" expected only,
// "+" produced only.
std::string lineDiff(const std::string &expected, const std::string &actual)
{
    std::vector<std::string> a = splitLines(expected), b = splitLines(actual);
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> lcs(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::string out;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out += "  " + a[i++] + "\n";
            ++j;
        } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
            out += "+ " + b[j++] + "\n";
        } else {
            out += "- " + a[i++] + "\n";
        }
    }
    return out;
}

// Standard error without the start-up trace, for failure messages.
std::string errorLines(const std::string &err)
{
    std::string out;
    for (const std::string &line : splitLines(err))
        if (line.rfind("startup call: ", 0) != 0)
            out += line + "\n";
    return out;
}

class PatcherRunner : public ::testing::TestWithParam<std::string> {};

TEST_P(PatcherRunner, StandardOutputMatchesExpected)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow call stack (64Ki frames) is shorter than the
    // main thread's 8 MB of deliveries that the overflow guard lets run.
    if (GetParam() == "overflow_loop.kivpat")
        GTEST_SKIP() << "a runaway loop on the main thread outgrows the sanitizer's call stack";
#endif
    const fs::path file = patcherDir() / GetParam();
    const std::string expected = kivtest::readFile(fs::path(file).replace_extension(".expected"));
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", file.string()}, 30000);
    EXPECT_EQ(r.status, 0) << file << "\nstandard error:\n" << errorLines(r.err);
    if (r.out != expected)
        ADD_FAILURE() << file << ": standard output differs (- expected, + produced):\n"
                      << lineDiff(expected, r.out) << "standard error:\n"
                      << errorLines(r.err);
}

std::string testName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param;
    if (fs::path(name).extension() == ".kivpat")
        name = fs::path(name).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PatcherRunner);
INSTANTIATE_TEST_SUITE_P(Files, PatcherRunner, ::testing::ValuesIn(patchersWithExpectations()), testName);

} // namespace

} // namespace KIV_TEST_UNIT
